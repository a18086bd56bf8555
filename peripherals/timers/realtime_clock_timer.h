// A 64-bit one-shot timer that counts host time: a tick count set through timer_control expires
// once that much wall-clock time has passed on the host's monotonic clock, whatever the speed of
// the simulation. A worker thread ("KY RTC Worker") sleeps until the deadline and hands the
// expiry to the simulation thread through an asynchronous signal; there the owner is called
// back and may answer a further tick count.
#pragma once

#include "debug/zumo/peripheral_debug_adapter.h"
#include "framework/connect/clock_ports.h"
#include "framework/component/component.h"
#include "framework/connect/signal_port.h"
#include "peripherals/common/peripheral_factory.h"
#include "peripherals/timers/timer_command_queue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace mn {
class AsyncSignal;
}

class RealtimeClockTimer : public mn::Component
{
public:
    static constexpr uint64_t kDefaultFrequency = 100000000; // taken by a set at frequency 0

    RealtimeClockTimer(const std::string& instanceName, mn::SimulationContext* context,
                       const mn::Params& params = mn::Params());
    // Stops and joins the worker when terminate did not.
    ~RealtimeClockTimer() override;

    mn::ValuePort64 set_frequency;
    mn::TimerControl64 timer_control;
    mn::TimerCallback64Port timer_callback;

    // The behaviours of the ports, callable directly by an owner that holds the timer.
    void setFrequency(uint64_t hz);
    bool set(uint64_t ticks);
    void cancel();
    bool isSet() const { return pending_; }
    uint64_t remaining();
    void init();
    void terminate();

    uint64_t frequency() const { return frequency_; }
    bool workerRunning() const { return worker_.joinable(); }
    mn::AsyncSignal& asyncSignal() { return *async_signal_handler; }

private:
    // timer_control's set, which answers nothing.
    void arm(uint64_t ticks) { set(ticks); }
    void expired();
    void workerLoop();
    void stopWorker();
    uint64_t nowNs() const;

    std::unique_ptr<mn::AsyncSignal> async_signal_handler;
    TimerCommandQueue mailbox_;
    std::thread worker_;
    bool workerStarted_ = false;
    uint64_t frequency_ = 0;
    double ticksPerNs_ = 0;
    bool pending_ = false;
    // The pending count: started at start_ with ticks_ ticks at the frequency then in force;
    // due at deadline_ (nanoseconds, can lie beyond 2^64). A frequency change re-bases it.
    uint64_t start_ = 0;
    uint64_t ticks_ = 0;
    unsigned __int128 deadline_ = 0;
    std::unique_ptr<kt::ZumoInterface> zumo_;
};

class RealtimeClockTimerDescription : public kt_peripherals::PeripheralDescription
{
public:
    RealtimeClockTimerDescription() : PeripheralDescription("unreleased") {}
    void describe() override;
};

// The factory of real-time clock timers: one entry, no parameters.
class RealtimeClockTimerComponentFactory
    : public kt_peripherals::PeripheralFactory<RealtimeClockTimer, RealtimeClockTimerDescription>
{
};

mn::ComponentFactory* RealtimeClockTimer_GetFactory();
