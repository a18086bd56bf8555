/*
 * Registers each port's connector members by name; the do-nothing defaults absorb setValue calls
 * when no implementation is bound.
 */
#include "framework/connect/signal_port.h"

namespace mn {

Signal::Signal() {
    setProtocolName(getProtocolNameStatic());
    addBehaviour("setValue", &setValue);
    // Driving an unconnected wire is not an error.
    setValue.ConnectorBase::setDefaultBehaviour(Binding::make(this, &Signal::ignore));
}

ValuePort64::ValuePort64() {
    addBehaviour("setValue", &setValue);
    setValue.ConnectorBase::setDefaultBehaviour(Binding::make(this, &ValuePort64::ignore));
}

// The base constructor has already registered setValue, so getValue comes second.
ValueStatePort64::ValueStatePort64() { addBehaviour("getValue", &getValue); }

} // namespace mn
