#include "framework/connect/clock_ports.h"

namespace mn {

// The connectors are members: each leaves its group or its peers in its own destructor, which
// runs before the Port base goes, in reverse order of declaration.

ClockSignal::ClockSignal()
{
    addBehaviour("rateInHz", &rateInHz);
    addBehaviour("currentTicks", &currentTicks);
    addBehaviour("getClock", &getClock);
    addBehaviour("setClock", &setClock);
    getClock.ConnectorBase::setDefaultBehaviour(Binding::make(this, &ClockSignal::noClock));
    setClock.ConnectorBase::setDefaultBehaviour(Binding::make(this, &ClockSignal::ignoreClock));
}

ClockSignal::~ClockSignal() = default;

ClockRateControl::ClockRateControl()
{
    addBehaviour("set", &set);
    addBehaviour("set64", &set64);
}

ClockRateControl::~ClockRateControl() = default;

TimerControl::TimerControl()
{
    addBehaviour("cancel", &cancel);
    addBehaviour("set", &set);
    addBehaviour("isSet", &isSet);
    addBehaviour("remaining", &remaining);
}

TimerControl::~TimerControl() = default;

TimerControl64::TimerControl64()
{
    addBehaviour("cancel", &cancel);
    addBehaviour("set", &set);
    addBehaviour("isSet", &isSet);
    addBehaviour("remaining", &remaining);
}

TimerControl64::~TimerControl64() = default;

TimerCallbackPort::TimerCallbackPort() { addBehaviour("signal", &signal); }
TimerCallbackPort::~TimerCallbackPort() = default;

TimerCallback64Port::TimerCallback64Port() { addBehaviour("signal", &signal); }
TimerCallback64Port::~TimerCallback64Port() = default;

AsyncControl::AsyncControl() { addBehaviour("signal", &signal); }
AsyncControl::~AsyncControl() = default;

AsyncCallback::AsyncCallback() { addBehaviour("signal", &signal); }
AsyncCallback::~AsyncCallback() = default;

} // namespace mn
