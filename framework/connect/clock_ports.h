// Port protocols of clocks, clock-rate control, timers and callbacks onto the simulation
// thread. Behaviour names, kinds, signatures and order are what generated ports of the same
// protocols repeat, so that the two connect.
#pragma once

#include "framework/connect/port.h"
#include "framework/component/scheduler_interface.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace mn {

// A clock: its rate, its tick count and its frequency source. An unconnected end answers
// getClock with null and ignores setClock.
class ClockSignal : public Port
{
public:
    ClockSignal();
    ~ClockSignal() override;

    PeerConnector<double()> rateInHz;
    PeerConnector<uint64_t()> currentTicks;
    PeerConnector<v1_scheduler::FrequencySource*()> getClock;
    PeerConnector<void(v1_scheduler::FrequencySource*)> setClock;

private:
    static v1_scheduler::FrequencySource* noClock(void*) { return nullptr; }
    static void ignoreClock(void*, v1_scheduler::FrequencySource*) {}
};

// Multiplier and divider of a clock divider.
class ClockRateControl : public Port
{
public:
    ClockRateControl();
    ~ClockRateControl() override;

    PeerConnector<void(uint32_t, uint32_t)> set;
    PeerConnector<void(uint64_t, uint64_t)> set64;
};

// set arms the timer and answers nothing, as the generated timer-control ports of the same
// protocol do: ports whose signatures differ refuse to connect. isSet tells whether it is armed.
class TimerControl : public Port
{
public:
    TimerControl();
    ~TimerControl() override;

    SlaveConnector<void()> cancel;
    SlaveConnector<void(uint32_t)> set;
    SlaveConnector<bool()> isSet;
    SlaveConnector<uint32_t()> remaining;
};

class TimerControl64 : public Port
{
public:
    TimerControl64();
    ~TimerControl64() override;

    SlaveConnector<void()> cancel;
    SlaveConnector<void(uint64_t)> set;
    SlaveConnector<bool()> isSet;
    SlaveConnector<uint64_t()> remaining;
};

// Called at expiry; answers the clock periods to the next expiry, 0 to stop.
class TimerCallbackPort : public Port
{
public:
    TimerCallbackPort();
    ~TimerCallbackPort() override;

    PeerConnector<uint32_t()> signal;
};

class TimerCallback64Port : public Port
{
public:
    TimerCallback64Port();
    ~TimerCallback64Port() override;

    PeerConnector<uint64_t()> signal;
};

// Asks for a callback on the simulation thread; the one behaviour callable from any thread.
class AsyncControl : public Port
{
public:
    AsyncControl();
    ~AsyncControl() override;

    SlaveConnector<void()> signal;
};

// The callback on the simulation thread.
class AsyncCallback : public Port
{
public:
    AsyncCallback();
    ~AsyncCallback() override;

    SlaveConnector<void()> signal;
};

} // namespace mn
