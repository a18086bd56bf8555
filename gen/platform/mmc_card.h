// The multimedia card: its parameters, the thread-backed timer that paces its block transfers,
// clocked from "clk_in", and the timer's callback port. The card itself (its commands, presence
// and the image behind it) is not modelled yet: "mmc" and "card_present" serve nothing, so a
// card interface sees no card.
#pragma once

#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

namespace Dorn_Kestr_Plxv8R_NMS {

class Component__MMC : public GeneratedComponent
{
public:
    Component__MMC(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return MMC_description; }

    Component__ClockTimerThread& timer() const { return *timer_; }

protected:
    void connectSubInstancePorts() override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    TimerCallback_39 timerCallback_; // internal: the timer's expiries
    Component__ClockTimerThread* timer_ = nullptr;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
