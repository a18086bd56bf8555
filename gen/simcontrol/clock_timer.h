// Clock timers: count ticks of the clock on clk_in and call back through timer_callback; the
// callback's answer is the next interval (0 stops). Frequency changes re-arm the running
// count; a count waits while the clock stands at 0 Hz or is missing.
#pragma once

#include "framework/connect/clock_ports.h"
#include "framework/component/component_with_scheduler_access.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mn {

// A one-shot scheduler timer at time 0.
class TimerAt0 : public v1_scheduler::TimerCallback
{
public:
    class Time0Callback
    {
    public:
        virtual ~Time0Callback() {}
        virtual void timeZero() = 0;
    };

    TimerAt0(SchedulerInterface* scheduler, const std::string& name, Time0Callback* callback);
    ~TimerAt0() override;

    const char* getName() override { return name_.c_str(); }
    uint64_t timerExpired() override;

private:
    std::unique_ptr<v1_scheduler::Timer> timer_;
    std::string name_;
    Time0Callback* callback_;
};

class ClockTimer64_Impl : public v1_scheduler::TimerCallback,
                          public TimerAt0::Time0Callback,
                          public v1_scheduler::FrequencyObserver
{
public:
    static constexpr uint64_t kMaxChunkTicks = uint64_t(1) << 30;

    explicit ClockTimer64_Impl(ComponentWithSchedulerAccess* component);
    ~ClockTimer64_Impl() override;

    const char* getName() override { return name_.c_str(); }
    uint64_t timerExpired() override;
    // The owner's callback: the next interval in clock ticks.
    virtual uint64_t signalCallback() = 0;

    // True when the timer is armed afterwards (running or waiting for its clock).
    bool set(uint64_t ticks);
    void cancel();
    bool isSet();
    uint64_t remaining();
    void setClock(v1_scheduler::FrequencySource* source);

    void frequencyChanged(v1_scheduler::FrequencySource* source) override;
    void frequencySourceDestroyed(v1_scheduler::FrequencySource* source) override;
    void timeZero() override;

    // Ticks by which the calling scheduler thread runs ahead of the scheduler's time.
    uint64_t localTimeOffset();

    bool isPending() const { return pending_; }
    uint64_t outstandingTicks() const { return outstanding_ticks; }
    // What the start-of-simulation check found: the clock's path, or "<unconnected>".
    const std::string& clockPathAtZero() const { return clockPathAtZero_; }
    bool clockMissingAtZero() const { return clockMissingAtZero_; }

private:
    uint64_t c2t(uint64_t cycles);
    uint64_t t2c(uint64_t ticks);

    uint64_t max_chunk_ticks = kMaxChunkTicks;
    std::string name_;
    SchedulerInterface* scheduler_;
    std::unique_ptr<v1_scheduler::Timer> timer_;
    v1_scheduler::FrequencySource* clock_ = nullptr;
    std::unique_ptr<TimerAt0> at0_;
    double clock_frequency = 0.0;
    uint64_t outstanding_ticks = 0;
    uint64_t pending_ticks = 0;
    bool pending_ = false;
    bool local_time_enabled = false;
    bool zeroWithoutClock_ = false; // armed by set(0) while no clock was connected
    std::string clockPathAtZero_;
    bool clockMissingAtZero_ = false;
};

class ClockTimer64 : public ComponentWithSchedulerAccess
{
public:
    ClockTimer64(const std::string& instanceName, SimulationContext* context);
    ~ClockTimer64() override;

    void cancel() { impl_->cancel(); }
    bool set(uint64_t ticks) { return impl_->set(ticks); }
    bool isSet() { return impl_->isSet(); }
    uint64_t remaining() { return impl_->remaining(); }
    void setClock(v1_scheduler::FrequencySource* source) { impl_->setClock(source); }
    ClockTimer64_Impl& impl() { return *impl_; }

    class Impl : public ClockTimer64_Impl
    {
    public:
        explicit Impl(ClockTimer64* owner) : ClockTimer64_Impl(owner), owner_(owner) {}
        uint64_t signalCallback() override { return owner_->timer_callback.signal(); }

    private:
        ClockTimer64* owner_;
    };

    ClockSignal clk_in;
    TimerCallback64Port timer_callback;
    TimerControl64 timer_control;

private:
    static uint64_t noCallback(void*) { return 0; }
    // timer_control's set, which answers nothing.
    void arm(uint64_t ticks) { impl_->set(ticks); }

    std::unique_ptr<Impl> impl_;
};

class ClockTimer : public ComponentWithSchedulerAccess
{
public:
    ClockTimer(const std::string& instanceName, SimulationContext* context);
    ~ClockTimer() override;

    void cancel() { impl_->cancel(); }
    bool set(uint32_t ticks) { return impl_->set(ticks); }
    bool isSet() { return impl_->isSet(); }
    // The low 32 bits of the count left.
    uint32_t remaining() { return static_cast<uint32_t>(impl_->remaining()); }
    void setClock(v1_scheduler::FrequencySource* source) { impl_->setClock(source); }
    ClockTimer64_Impl& impl() { return *impl_; }

    class Impl : public ClockTimer64_Impl
    {
    public:
        explicit Impl(ClockTimer* owner) : ClockTimer64_Impl(owner), owner_(owner) {}
        uint64_t signalCallback() override { return owner_->timer_callback.signal(); }

    private:
        ClockTimer* owner_;
    };

    ClockSignal clk_in;
    TimerCallbackPort timer_callback;
    TimerControl timer_control;

private:
    static uint32_t noCallback(void*) { return 0; }
    // timer_control's set, which answers nothing.
    void arm(uint32_t ticks) { impl_->set(ticks); }

    std::unique_ptr<Impl> impl_;
};

} // namespace mn
