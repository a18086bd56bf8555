#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_instance.h"
#include "debug/vantor/vantor_resource.h"
#include "debug/vantor/vantor_services.h"
#include "debug/vantor/vantor_text.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>

namespace vantor {
namespace r0main {

// ---- decoders ----

void fromU64Json(VantorU64JsonReader& r, EnumElementInfo& out) {
    EnumElementInfo e;
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("value"), e.value);
    o.readOptionalMember(VantorU64JsonKey("symbol"), e.symbol, nullptr, std::string());
    o.readOptionalMember(VantorU64JsonKey("description"), e.description, nullptr, std::string());
    o.close();
    out = std::move(e);
}

void fromU64Json(VantorU64JsonReader& r, ResourceParameterInfo& p) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readOptionalMember(VantorU64JsonKey("defaultData"), p.defaultData, nullptr, std::vector<uint64_t>());
    o.readOptionalMember(VantorU64JsonKey("defaultString"), p.defaultString, nullptr, std::string());
    o.readOptionalMember(VantorU64JsonKey("min"), p.min, nullptr, std::vector<uint64_t>());
    o.readOptionalMember(VantorU64JsonKey("max"), p.max, nullptr, std::vector<uint64_t>());
    o.readOptionalMember(VantorU64JsonKey("initOnly"), p.initOnly, nullptr, false);
    o.readOptionalMember(VantorU64JsonKey("topology"), p.topology, nullptr, false);
}

void fromU64Json(VantorU64JsonReader& r, ResourceRegisterInfo& g) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readOptionalMember(VantorU64JsonKey("canonicalRn"), g.canonicalRn, &g.hasCanonicalRn, uint64_t(0));
    o.readOptionalMember(VantorU64JsonKey("lsbOffset"), g.lsbOffset, nullptr, ~uint64_t(0));
    o.readOptionalMember(VantorU64JsonKey("writeMask"), g.writeMask, nullptr, std::vector<uint64_t>());
    o.readOptionalMember(VantorU64JsonKey("resetData"), g.resetData, nullptr, std::vector<uint64_t>());
    o.readOptionalMember(VantorU64JsonKey("resetString"), g.resetString, nullptr, std::string());
    o.readOptionalMember(VantorU64JsonKey("addressOffset"), g.addressOffset, &g.hasAddressOffset, uint64_t(0));
    o.readOptionalMember(VantorU64JsonKey("breakpointSupport"), g.breakpointSupport, nullptr, std::string("?"));
}

void fromU64Json(VantorU64JsonReader& r, ResourceInfo& out) {
    ResourceInfo info;
    VantorU64JsonObjectReader o = r.openObject();
    o.readOptionalMember(VantorU64JsonKey("rscId"), info.rscId, nullptr, ~uint64_t(0));
    o.readMember(VantorU64JsonKey("name"), info.name);
    o.readMember(VantorU64JsonKey("cname"), info.cname);
    o.readOptionalMember(VantorU64JsonKey("description"), info.description);
    o.readMember(VantorU64JsonKey("bitWidth"), info.bitWidth);
    o.readOptionalMember(VantorU64JsonKey("type"), info.type);
    o.readOptionalMember(VantorU64JsonKey("enums"), info.enums);
    o.readOptionalMember(VantorU64JsonKey("rwMode"), info.rwMode);
    o.readOptionalMember(VantorU64JsonKey("subRscId"), info.subRscId);
    o.readOptionalMember(VantorU64JsonKey("tags"), info.tags);
    o.readOptionalMember(VantorU64JsonKey("parentRscId"), info.parentRscId);
    info.isParameter = o.readOptionalMember(VantorU64JsonKey("parameterInfo"), info.parameterInfo);
    info.isRegister = o.readOptionalMember(VantorU64JsonKey("registerInfo"), info.registerInfo);
    o.close();
    out = std::move(info);
}

void fromU64Json(VantorU64JsonReader& r, ResourceGroupInfo& out) {
    ResourceGroupInfo g;
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("name"), g.name);
    o.readMember(VantorU64JsonKey("cname"), g.cname);
    o.readOptionalMember(VantorU64JsonKey("description"), g.description);
    o.readMember(VantorU64JsonKey("resourceList"), g.resourceList);
    o.close();
    out = std::move(g);
}

// ---- client calls ----

VantorErrorCode VantorClient::resourceGetList(uint64_t instId, std::vector<ResourceInfo>& out, uint64_t rscId,
                                              const std::string& group, bool append) {
    VantorCallContext ctx;
    ctx.beginRequest("resource_getList", instId);
    if (rscId != ~uint64_t(0)) ctx.encoder.params().addMember("rscId").putU64(rscId);
    if (!group.empty()) ctx.encoder.params().addMember("group").putString(group);
    ResourceInfoListTarget target{append, &out};
    tryCallAndRead(ctx, target);
    return ctx.errorCode;
}

VantorErrorCode VantorClient::resourceGetList(VantorCallContext& ctx, uint64_t instId, std::vector<ResourceInfo>& out,
                                              uint64_t rscId, const std::string& group) {
    if (ctx.beginRequest("resource_getList", instId)) {
        if (rscId != ~uint64_t(0)) ctx.encoder.params().addMember("rscId").putU64(rscId);
        if (!group.empty()) ctx.encoder.params().addMember("group").putString(group);
    }
    ResourceInfoListTarget target{false, &out};
    tryCallAndRead(ctx, target);
    return ctx.errorCode;
}

VantorErrorCode VantorClient::resourceRead(VantorCallContext& ctx, uint64_t instId, ResourceReadResult& out,
                                           uint64_t rscId) {
    return resourceRead(ctx, instId, out, std::vector<uint64_t>{rscId});
}

VantorErrorCode VantorClient::resourceRead(VantorCallContext& ctx, uint64_t instId, ResourceReadResult& out,
                                           const std::vector<uint64_t>& rscIds) {
    if (ctx.beginRequest("resource_read", instId)) ctx.encoder.params().addMember("rscIds").putU64Array(rscIds);
    tryCallAndRead(ctx, out);
    return ctx.errorCode;
}

VantorErrorCode VantorClient::resourceRead(uint64_t instId, ResourceReadResult& out, uint64_t rscId) {
    VantorCallContext ctx;
    return resourceRead(ctx, instId, out, std::vector<uint64_t>{rscId});
}

bool VantorClient::resourceHasTag(const std::map<std::string, VantorValue>& tags, const std::string& pattern) {
    auto exact = tags.find(pattern);
    if (exact != tags.end()) return exact->second.getAsBool(false);
    for (const auto& t : tags)
        if (matchWildcard(pattern, t.first) && t.second.getAsBool(false)) return true;
    return false;
}

void VantorClient::decodeResult(VantorCallContext& ctx, ResourceInfoListTarget& out) {
    VantorU64JsonReader r = ctx.result;
    std::vector<ResourceInfo> list;
    readTypedValue(r, list);
    if (out.append)
        out.list->insert(out.list->begin(), list.begin(), list.end());
    else
        out.list->swap(list);
}

void VantorClient::decodeResult(VantorCallContext& ctx, ResourceReadResult& out) {
    VantorU64JsonReader r = ctx.result;
    fromU64Json(r, out);
}

void VantorClient::decodeResult(VantorCallContext& ctx, VantorValueMap& out) {
    VantorU64JsonReader r = ctx.result;
    VantorU64JsonObjectReader o = r.openObject();
    std::string name;
    VantorValue value;
    while (o.readNextMember(name, value)) out[name] = value;
}

// Decoding goes into a fresh list, so a malformed result leaves the destination as it was.
void VantorClient::decodeResult(VantorCallContext& ctx, std::vector<InstanceInfo>& out) {
    VantorU64JsonReader r = ctx.result;
    std::vector<InstanceInfo> list;
    readTypedValue(r, list);
    out.swap(list);
}

void VantorClient::decodeResult(VantorCallContext& ctx, uint64_t& out) {
    VantorU64JsonReader r = ctx.result;
    out = r.readNumberU64();
}

void VantorClient::decodeResult(VantorCallContext& ctx, EventSourceInfo& out) {
    VantorU64JsonReader r = ctx.result;
    EventSourceInfo info;
    fromU64Json(r, info);
    info.streamCreation = out.streamCreation;
    out = std::move(info);
}

// ---- instruction-count total and host clocks ----

uint64_t VantorInstance::sumInstructionCounters(uint32_t* count) {
    std::vector<InstanceInfo> list;
    if (client_.instanceRegistryGetList(list) != E_ok) return 0;
    uint64_t total = 0;
    uint32_t counters = 0;
    for (const InstanceInfo& inst : list) {
        std::vector<ResourceInfo> resources;
        if (client_.resourceGetList(inst.instId, resources, ~uint64_t(0), "Simulation") != E_ok) continue;
        for (const ResourceInfo& r : resources) {
            if (!VantorClient::resourceHasTag(r.tags, "isInstructionCounter")) continue;
            ResourceReadResult value;
            // A counter whose delegate failed answers with an error entry: it counts as not read.
            if (client_.resourceRead(inst.instId, value, r.rscId) == E_ok && value.error.empty() &&
                !value.data.empty()) {
                total += value.data[0];
                ++counters;
            }
            break;
        }
    }
    if (count) *count = counters;
    return total;
}

int32_t hostTimeMicroseconds(uint64_t* microseconds) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *microseconds = uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
    return 0;
}

int32_t processCpuTimes(uint64_t* userAndKernelMicroseconds) {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return int32_t(errno);
    userAndKernelMicroseconds[0] = uint64_t(ru.ru_utime.tv_sec) * 1000000u + uint64_t(ru.ru_utime.tv_usec);
    userAndKernelMicroseconds[1] = uint64_t(ru.ru_stime.tv_sec) * 1000000u + uint64_t(ru.ru_stime.tv_usec);
    return 0;
}

}  // namespace r0main
}  // namespace vantor
