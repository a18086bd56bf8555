// Thread-backed clock timers: a clock timer whose expiry wakes a scheduler thread of the
// component's own, which calls the user's timer callback there (so the callback may wait on the
// scheduler) and re-arms the timer with the interval it answers. Built from a scheduler thread
// and a wake-up event, each a small component of its own.
#pragma once

#include "framework/connect/clock_ports.h"
#include "framework/component/scheduler_interface.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

#include <memory>
#include <string>
#include <vector>

namespace mn {
// What a thread is started with: its stack size in bytes first.
struct SchedulerThreadParameters
{
    uint64_t stackSize;
};
} // namespace mn

namespace Dorn_Kestr_Plxv8R_NMS {

// Runs "threadProc" of its control port once on a scheduler thread of its own, started at init;
// "waitTicks" waits clock cycles of its "clk_in" on the scheduler.
class Component_SchedulerThread : public GeneratedComponent
{
public:
    Component_SchedulerThread(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Component_SchedulerThread() override;
    static const ComponentDescription& description() { return SchedulerThread_description; }

    void setupThread(uint32_t id, void* argument, const mn::SchedulerThreadParameters* parameters);
    void waitTicks(uint64_t cycles);

    static const uint64_t kDefaultStackSize = 0x200000;

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void bindPortBehaviours() override;
    void behaviour_init() override;

private:
    class Runnable;
    void deleteFinished();

    std::vector<std::unique_ptr<Runnable>> running_;
    std::vector<Runnable*> finished_;
};

// The wake-up event of a thread: an auto-reset condition, so a notify before the wait wakes the
// next wait.
class Component_SchedulerThreadEvent : public GeneratedComponent
{
public:
    Component_SchedulerThreadEvent(const char* instanceName, mn::SimulationContext* context,
                                    const mn::Params& params);
    static const ComponentDescription& description() { return SchedulerThreadEvent_description; }
    void wait();
    void notify();

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void bindPortBehaviours() override;
    void behaviour_init() override;

private:
    mn::v1_scheduler::ThreadSignal* signal_ = nullptr;
};

class Component_ClockTimerThread64 : public GeneratedComponent
{
public:
    Component_ClockTimerThread64(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return ClockTimerThread64_description; }

    // "timer_control", passed to the inner clock timer.
    void cancel();
    void set(uint64_t ticks);
    bool isSet();
    uint64_t remaining();

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;

private:
    uint64_t expired();
    void threadProc(uint32_t id, void* argument);

    SchedulerThreadControl_39 threadControl_;
    SchedulerThreadEventControl_39 eventControl_;
    TimerCallback64_39 timerCallbackHandler_;
    TimerControl64_39 innerTimerControl_;
    Component_SchedulerThreadEvent* event_ = nullptr;
    bool woken_ = false;
};

class Component_ClockTimerThread : public GeneratedComponent
{
public:
    Component_ClockTimerThread(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return ClockTimerThread_description; }

    void cancel();
    void set(uint32_t ticks);
    bool isSet();
    uint32_t remaining();

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;

private:
    uint64_t expired();

    TimerCallback64_39 timerCallbackHandler_;
    Component_ClockTimerThread64* timer_ = nullptr;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
