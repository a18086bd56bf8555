#include "peripherals/timers/counter_interface.h"

namespace mn {

CounterInterface::CounterInterface()
{
    addBehaviour("getCounterValue", &getCounterValue);
    addBehaviour("requestSignalUpdate", &requestSignalUpdate);
    addBehaviour("signalUpdate", &signalUpdate);
    addBehaviour("setEnabled", &setEnabled);
    addBehaviour("requestEventUpdate", &requestEventUpdate);
    addBehaviour("eventUpdate", &eventUpdate);
}

CounterInterface::~CounterInterface() = default;

} // namespace mn
