#include "gen/platform/component_shells.h"
#include "gen/platform/platform_composites.h"

#include <cinttypes>
#include <cstdio>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {
const uint32_t kCacheStateModelledId = 0x10000001; // cache_state_modelled of the interconnect
} // namespace

Component__Lattice4::Component__Lattice4(const char* instanceName, mn::SimulationContext* context,
                                         const mn::Params& params)
    : GeneratedComponent(Lattice4_description, instanceName, context, params)
{
    construct(false);
}

uint32_t Component__Lattice4::afterParameterWrite(uint32_t id, uint64_t written)
{
    if (id != kCacheStateModelledId)
        return 0;
    // The interconnect's proxy exists once the debug map was populated.
    const int k = subInstanceIndex("latticeinterconnect");
    ZumoParameterProxy* proxy = k < 0 ? nullptr : parameterProxy(static_cast<uint32_t>(k));
    char text[64];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(written));
    return writeZumoParameter(proxy, "cache_state_modelled", static_cast<int64_t>(written), text) ? 0 : 1;
}

mn::ZumoBase* Component__Dorn_Kestr_Plxv8R::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__Dorn_Kestr_Plxv8R_Zumo(this, engine);
}

mn::ZumoBase* Component__Lattice4::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__Lattice4_Zumo(this, engine);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
