#include "gen/platform/component_shells.h"

#include <cinttypes>
#include <cstring>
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
    if (!proxy)
        return 1;
    rezoza::ZumoParameterInfo_t info;
    if (proxy->ZumoGetParameterInfo("cache_state_modelled", &info) != rezoza::ZUMO_STATUS_OK)
        return 1;
    rezoza::ZumoParameterValue_t value;
    std::memset(&value, 0, sizeof value);
    value.parameterID = info.id;
    value.dataType = info.dataType;
    value.intValue = static_cast<int64_t>(written);
    char text[64];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(written));
    rezoza::copyZumoText(value.stringValue, sizeof value.stringValue, text);
    rezoza::ZumoFactoryErrorMessage_t error;
    return proxy->ZumoSetParameters(1, &value, &error) == rezoza::ZUMO_STATUS_OK ? 0 : 1;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
