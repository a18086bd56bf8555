#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_instance.h"
#include "debug/vantor/vantor_resource.h"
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
    bool present = false;
    o.readOptionalMember(VantorU64JsonKey("symbol"), e.symbol, &present, std::string());
    o.readOptionalMember(VantorU64JsonKey("description"), e.description, &present, std::string());
    o.close();
    out = std::move(e);
}

namespace {

template <class T>
void readOptional(VantorU64JsonObjectReader& o, const char* key, T& out, const T& def) {
    bool present = false;
    o.readOptionalMember(VantorU64JsonKey(key), out, &present, def);
}

void readParameterInfo(VantorU64JsonReader& r, ResourceParameterInfo& p) {
    VantorU64JsonObjectReader o = r.openObject();
    readOptional(o, "defaultData", p.defaultData, std::vector<uint64_t>());
    readOptional(o, "defaultString", p.defaultString, std::string());
    readOptional(o, "min", p.min, std::vector<uint64_t>());
    readOptional(o, "max", p.max, std::vector<uint64_t>());
    readOptional(o, "initOnly", p.initOnly, false);
    readOptional(o, "topology", p.topology, false);
}

void readRegisterInfo(VantorU64JsonReader& r, ResourceRegisterInfo& g) {
    VantorU64JsonObjectReader o = r.openObject();
    g.hasCanonicalRn = o.findMember(VantorU64JsonKey("canonicalRn"));
    readOptional(o, "canonicalRn", g.canonicalRn, uint64_t(0));
    readOptional(o, "lsbOffset", g.lsbOffset, ~uint64_t(0));
    readOptional(o, "writeMask", g.writeMask, std::vector<uint64_t>());
    readOptional(o, "resetData", g.resetData, std::vector<uint64_t>());
    readOptional(o, "resetString", g.resetString, std::string());
    g.hasAddressOffset = o.findMember(VantorU64JsonKey("addressOffset"));
    readOptional(o, "addressOffset", g.addressOffset, uint64_t(0));
    readOptional(o, "breakpointSupport", g.breakpointSupport, std::string("?"));
}

// A type mismatch inside a member names that member.
template <class F>
void inMember(const char* key, F&& f) {
    try {
        f();
    } catch (VantorErrorTypeMismatch& e) {
        e.addMemberContext(key);
        throw;
    }
}

}  // namespace

void fromU64Json(VantorU64JsonReader& r, ResourceInfo& out) {
    ResourceInfo info;
    VantorU64JsonObjectReader o = r.openObject();
    readOptional(o, "rscId", info.rscId, ~uint64_t(0));
    o.readMember(VantorU64JsonKey("name"), info.name);
    o.readMember(VantorU64JsonKey("cname"), info.cname);
    readOptional(o, "description", info.description, std::string());
    o.readMember(VantorU64JsonKey("bitWidth"), info.bitWidth);
    readOptional(o, "type", info.type, std::string());
    if (o.findMember(VantorU64JsonKey("enums")))
        inMember("enums", [&] {
            VantorU64JsonArrayReader a = r.openArray();
            while (!a.atEnd()) {
                info.enums.emplace_back();
                fromU64Json(r, info.enums.back());
            }
        });
    readOptional(o, "rwMode", info.rwMode, std::string());
    readOptional(o, "subRscId", info.subRscId, ~uint64_t(0));
    if (o.findMember(VantorU64JsonKey("tags")))
        inMember("tags", [&] {
            VantorU64JsonObjectReader t = r.openObject();
            std::string name;
            VantorValue value;
            while (t.readNextMember(name, value)) info.tags[name] = value;
        });
    readOptional(o, "parentRscId", info.parentRscId, ~uint64_t(0));
    if (o.findMember(VantorU64JsonKey("parameterInfo"))) {
        info.isParameter = true;
        inMember("parameterInfo", [&] { readParameterInfo(r, info.parameterInfo); });
    }
    if (o.findMember(VantorU64JsonKey("registerInfo"))) {
        info.isRegister = true;
        inMember("registerInfo", [&] { readRegisterInfo(r, info.registerInfo); });
    }
    o.close();
    out = std::move(info);
}

void fromU64Json(VantorU64JsonReader& r, ResourceGroupInfo& out) {
    ResourceGroupInfo g;
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("name"), g.name);
    o.readMember(VantorU64JsonKey("cname"), g.cname);
    readOptional(o, "description", g.description, std::string());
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
    VantorU64JsonArrayReader a = r.openArray();
    while (!a.atEnd()) {
        list.emplace_back();
        fromU64Json(r, list.back());
    }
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

void VantorClient::decodeResult(VantorCallContext& ctx, std::vector<InstanceInfo>& out) {
    VantorU64JsonReader r = ctx.result;
    std::vector<InstanceInfo> list;
    VantorU64JsonArrayReader a = r.openArray();
    while (!a.atEnd()) {
        list.emplace_back();
        fromU64Json(r, list.back());
    }
    out.swap(list);
}

void VantorClient::decodeResult(VantorCallContext& ctx, uint64_t& out) {
    VantorU64JsonReader r = ctx.result;
    out = r.readNumberU64();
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
