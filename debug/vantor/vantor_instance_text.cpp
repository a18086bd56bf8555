// Instance selection by text, and resources read and written as text, on the instance core.
#include "debug/vantor/vantor_instance.h"

#include "debug/vantor/vantor_resource.h"
#include "debug/vantor/vantor_selection.h"
#include "debug/vantor/vantor_services.h"

#include <cstdlib>

namespace vantor {
namespace r0main {

namespace {

[[noreturn]] void raise(const VantorCallContext& call) {
    throw VantorErrorExceptionString(call.errorCode, call.errorMessage, "");
}

}  // namespace

std::vector<InstanceInfo> VantorInstance::selectInstances(const std::string& selector) {
    std::vector<InstanceInfo> all;
    VantorErrorCode rc = client_.instanceRegistryGetList(all, std::string(), true);
    if (rc != E_ok) throw VantorErrorExceptionString(rc, "Failed to list the instances.", "");
    return r0main::selectInstances(all, selector);
}

InstanceInfo VantorInstance::selectInstance(const std::string& selector) {
    std::vector<InstanceInfo> found = selectInstances(selector);
    if (found.empty())
        throw VantorErrorExceptionString(E_unknown_instance_name, "No instance matched the pattern '" + selector + "'", "");
    if (found.size() > 1)
        throw VantorErrorExceptionString(E_unknown_instance_name,
                                         "More than one instance matched the pattern '" + selector + "'", "");
    return found[0];
}

std::vector<EventSourceInfo> VantorInstance::selectEventSources(const std::string& selector) {
    std::vector<EventSourceInfo> sources;
    for (const InstanceInfo& inst : selectInstances(selector)) {
        VantorCallContext call;
        call.beginRequest("event_getEventSources", inst.instId);
        // An instance without an event service has no sources to list.
        if (!client_.callAndWait(call)) continue;
        std::vector<EventSourceInfo> listed;
        VantorU64JsonReader r = call.result;
        readTypedValue(r, listed);
        for (EventSourceInfo& s : listed) {
            s.instanceInfo = inst;
            sources.push_back(std::move(s));
        }
    }
    return sources;
}

uint64_t VantorInstance::selectMemorySpace(uint64_t instId, const std::string& selector) {
    VantorCallContext call;
    call.beginRequest("memory_getMemorySpaces", instId);
    if (!client_.callAndWait(call)) raise(call);
    std::vector<MemorySpaceInfo> spaces;
    VantorU64JsonReader r = call.result;
    readTypedValue(r, spaces);
    char* end = nullptr;
    unsigned long long number = std::strtoull(selector.c_str(), &end, 0);
    const bool isNumber = !selector.empty() && end == selector.c_str() + selector.size();
    const uint64_t canonical = canonicalMemorySpaceNumber(selector);
    for (const MemorySpaceInfo& m : spaces)
        if ((isNumber && m.spaceId == number) || m.name == selector)
            return m.spaceId;
    if (canonical != ~uint64_t(0))
        for (const MemorySpaceInfo& m : spaces)
            if (m.canonicalMsn == canonical) return m.spaceId;
    return ~uint64_t(0);
}

std::string VantorInstance::readResourceText(uint64_t instId, const ResourceInfo& info) {
    VantorCallContext call;
    ResourceReadResult result;
    if (client_.resourceRead(call, instId, result, std::vector<uint64_t>{info.rscId}) != E_ok) raise(call);
    std::string error = ResourceReadResult::errorTextFor(result.error, info.rscId);
    if (!error.empty()) return error;
    if (info.isString()) return result.strings.empty() ? std::string() : result.strings[0];
    return info.valueToString(result.data);
}

void VantorInstance::writeResourceText(uint64_t instId, const ResourceInfo& info, const std::string& text) {
    std::vector<uint64_t> data;
    std::vector<std::string> strings;
    if (info.isString())
        strings.push_back(text);
    else if (!info.isNoValue())
        info.strToNumeric(text, data);
    VantorCallContext call;
    call.beginRequest("resource_write", instId);
    call.encoder.params().addMember("rscIds").putU64Array(std::vector<uint64_t>{info.rscId});
    call.encoder.params().addMember("data").putU64Array(data);
    if (!strings.empty()) putTypedValue(call.encoder.params().addMember("strings"), strings);
    call.encoder.finishMessage();
    if (!client_.callAndWait(call)) raise(call);
    ResourceWriteResult written;
    VantorU64JsonReader r = call.result;
    fromU64Json(r, written);
    VantorErrorCode code = ResourceReadResult::errorCodeFor(written.error, info.rscId);
    if (code != E_ok)
        throw VantorErrorExceptionString(code,
                                         "resource_write() succeeded but returned an error result for the written "
                                         "resource",
                                         "");
}

}  // namespace r0main
}  // namespace vantor
