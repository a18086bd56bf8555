#include "gen/platform/mmc_card.h"

#include "gen/platform/port_wiring.h"

namespace Dorn_Kestr_Plxv8R_NMS {

Component__MMC::Component__MMC(const char* instanceName, mn::SimulationContext* context, const mn::Params& params)
    : GeneratedComponent(MMC_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component__MMC::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__MMC_Zumo(this, engine);
}

void Component__MMC::connectSubInstancePorts()
{
    timer_ = &childAs<Component__ClockTimerThread>(*this, "timer");
    PortWiring w(*this, {{"timer_callback_handler", &timerCallback_}});
    w.connect("self.clk_in", "timer.clk_in");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.finish();
}

} // namespace Dorn_Kestr_Plxv8R_NMS
