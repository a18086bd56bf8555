#include "gen/platform/board_composites.h"

#include "framework/connect/clock_ports.h"
#include "gen/platform/port_wiring.h"

#include <cstring>
#include <map>

namespace Dorn_Kestr_Plxv8R_NMS {

WiredComposite::WiredComposite(const ComponentDescription& description, const char* instanceName,
                               mn::SimulationContext* context, const mn::Params& params, const Row* rows,
                               size_t rowCount)
    : GeneratedComponent(description, instanceName, context, params), rows_(rows), rowCount_(rowCount)
{
}

void WiredComposite::addTimerCallbackHandler(const char* name)
{
    addInternal<TimerCallback_39>(name).signal.bindBehaviour(this, &WiredComposite::timerStopped);
}

void WiredComposite::fixSubInstanceParameters(uint32_t k, mn::Params& child)
{
    const char* name = description().subInstances[k].name;
    if (std::strcmp(name, "busslave") == 0)
        mn::ParameterValue(child, "size").assign(int64_t(4096));
    // The colour LCD shell always holds the controller with the hardware cursor.
    if (std::strcmp(name, "kl50x_clcd") == 0)
        mn::ParameterValue(child, "kl50x_behavior").assign(int64_t(1));
}

void WiredComposite::connectSubInstancePorts()
{
    std::map<std::string, mn::Port*> internal;
    for (auto& p : internal_)
        internal[p.first] = p.second.get();
    if (devicePort())
        internal["device"] = devicePort();
    PortWiring w(*this, std::move(internal));
    for (size_t i = 0; i < rowCount_; ++i)
        w.connect(rows_[i].from, rows_[i].to);
    w.finish();
}

namespace {

#define KT_ROWS(list) list, sizeof list / sizeof list[0]

const WiredComposite::Row clcdShellRows[] = {
    {"self.clk_in", "kl50x_clcd.clk_in"},   {"self.control", "kl50x_clcd.control"},
    {"self.pvbus", "kl50x_clcd.pvbus"},     {"kl50x_clcd.display", "self.display"},
    {"kl50x_clcd.intr", "self.intr"},       {"kl50x_clcd.pvbus_m", "self.pvbus_m"},
};

} // namespace

Component__KL501_CLCD::Component__KL501_CLCD(const char* instanceName, mn::SimulationContext* context,
                                             const mn::Params& params)
    : WiredComposite(KL501_CLCD_description, instanceName, context, params, KT_ROWS(clcdShellRows))
{
    construct(true);
}

#undef KT_ROWS

} // namespace Dorn_Kestr_Plxv8R_NMS
