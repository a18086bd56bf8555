// The counter protocol between a system counter (master end) and the timers and watchdogs that
// compare against its count (slave ends). A slave never keeps the count: it reads it when it
// needs it and asks to be called back once the count reaches a value; requests are never
// withdrawn, so a slave re-evaluates all its conditions at every callback.
#pragma once

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace mn {

class CounterInterface : public Port
{
public:
    CounterInterface();
    ~CounterInterface() override;

    // Implemented by the counter.
    MasterConnector<uint64_t()> getCounterValue;
    MasterConnector<void(uint64_t)> requestSignalUpdate;
    // Implemented by the timer or watchdog.
    SlaveConnector<void()> signalUpdate;
    SlaveConnector<void(bool)> setEnabled;
    // A second request queue of the counter, with its own callback.
    MasterConnector<void(uint64_t)> requestEventUpdate;
    SlaveConnector<void()> eventUpdate;
};

// Whether a call of the connector reaches at least one implementation bound by a peer, not
// only a default: outputs are driven only when someone listens.
inline bool hasListener(ConnectorBase& connector)
{
    BehaviourList* list = connector.getActiveBehaviourList();
    return list != nullptr && !list->empty();
}

} // namespace mn
