// The ports the models publish beyond the framework's own signal, clock and bus ports: the
// counter and tick-count ports the platform binds, and the two links that join models inside
// this library (interrupt delivery to a core, cross-trigger events).
#pragma once

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace qelct {

// The slave end of the system counter's value port.
class CounterPort : public mn::Port
{
public:
    CounterPort()
    {
        addBehaviour("getCounterValue", &getCounterValue);
        addBehaviour("requestSignalUpdate", &requestSignalUpdate);
        addBehaviour("signalUpdate", &signalUpdate);
        addBehaviour("setEnabled", &setEnabled);
        addBehaviour("requestEventUpdate", &requestEventUpdate);
        addBehaviour("eventUpdate", &eventUpdate);
    }
    mn::MasterConnector<uint64_t()> getCounterValue;
    mn::MasterConnector<void(uint64_t)> requestSignalUpdate;
    mn::SlaveConnector<void()> signalUpdate;
    mn::SlaveConnector<void(bool)> setEnabled;
    mn::MasterConnector<void(uint64_t)> requestEventUpdate;
    mn::SlaveConnector<void()> eventUpdate;
};

// A core's executed-command count and run state: 0 in reset or absent, 1 running, 2 halted,
// 5 waiting for an interrupt.
class TickCountPort : public mn::Port
{
public:
    TickCountPort()
    {
        addBehaviour("getValue", &getValue);
        addBehaviour("getRunState", &getRunState);
    }
    mn::MasterConnector<uint64_t()> getValue;
    mn::MasterConnector<uint32_t()> getRunState;
};

// Distributor to core: the core takes deliveries, the distributor answers acknowledge (the
// interrupt taken, 1023 when none) and end of interrupt.
class RedistributorPort : public mn::Port
{
public:
    RedistributorPort()
    {
        addBehaviour("deliver", &deliver);
        addBehaviour("acknowledge", &acknowledge);
        addBehaviour("endOfInterrupt", &endOfInterrupt);
    }
    mn::SlaveConnector<void(uint32_t, bool)> deliver;
    mn::MasterConnector<uint32_t()> acknowledge;
    mn::MasterConnector<void(uint32_t)> endOfInterrupt;
};

class CrossTriggerPort : public mn::Port
{
public:
    CrossTriggerPort() { addBehaviour("trigger", &trigger); }
    mn::PeerConnector<void(uint32_t)> trigger;
};

constexpr uint32_t kNoInterrupt = 1023;

} // namespace qelct
