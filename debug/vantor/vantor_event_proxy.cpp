// Proxy event sources of the event service: sources that another instance implements, whose
// streams live in that instance under an esId common to both, and the stream functions that
// sources may support (flush, counter, state, action), passed on for proxy streams.
#include "debug/vantor/vantor_services.h"

#include "debug/vantor/vantor_instance.h"

#include <algorithm>

namespace vantor {
namespace r0main {

// ---- the stream functions a source may support ----

void VantorInstanceEvent::answerTarget(VantorReceivedRequest& request, const VantorCallContext& call) {
    request.respondError(call.errorCode, call.errorMessage);
}

VantorInstanceEvent::ProxyTarget VantorInstanceEvent::getProxyTarget(const EventStream& stream) const {
    if (!stream.IsProxyForOtherInstance())
        throw VantorInternalError(
            "Internal Error: Not a proxy event source. Call IsProxyForOtherInstance() function before calling this.");
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string& name = sources_.at(std::size_t(stream.getEvSrcId())).name;
    auto it = byName_.find(name);
    if (it == byName_.end())
        throw VantorInternalError(
            "Internal Error: Event stream has unknown event source name in this Vantor instance. Vantor instance = " +
            (instance_ ? instance_->getInstanceName() : std::string()) + " Event name = " + name);
    return proxies_[std::size_t(it->second)];
}

bool VantorInstanceEvent::forwardedToTarget(VantorReceivedRequest& request, const std::shared_ptr<EventStream>& stream) {
    if (!stream->IsProxyForOtherInstance()) return false;
    const ProxyTarget target = getProxyTarget(*stream);
    const uint64_t esId = stream->getEsId();
    VantorClient& client = instance_->client();
    VantorCallContext call;
    const std::string& method = request.getMethodName();
    if (method == "eventStream_enable") {
        client.eventStreamEnable(call, target.targetInstId, esId);
    } else if (method == "eventStream_disable") {
        client.eventStreamDisable(call, target.targetInstId, esId);
    } else if (method == "eventStream_flush") {
        client.eventStreamFlush(call, target.targetInstId, esId);
    } else if (method == "eventStream_setOptions") {
        VantorValueMap options;
        request.getArg(VantorU64JsonKey("options"), options);
        client.eventStreamSetOptions(call, target.targetInstId, esId, options);
    } else if (method == "eventStream_setTraceRanges") {
        std::vector<uint64_t> ranges;
        std::string aspect;
        request.getArg(VantorU64JsonKey("ranges"), ranges);
        request.getArg(VantorU64JsonKey("aspect"), aspect);
        client.eventStreamSetTraceRanges(call, target.targetInstId, esId, ranges, aspect);
    } else if (method == "eventStream_action") {
        BreakpointAction action;
        request.getArg(VantorU64JsonKey("action"), action);
        client.eventStreamAction(call, target.targetInstId, esId, action);
    } else if (method == "eventStream_getCounter") {
        uint64_t value = 0;
        if (client.eventStreamGetCounter(call, target.targetInstId, esId, value) == E_ok) {
            request.beginResponse().putU64(value);
            request.sendResponse();
            return true;
        }
    } else if (method == "eventStream_getState") {
        VantorValueMap state;
        if (client.eventStreamGetState(call, target.targetInstId, esId, state) == E_ok) {
            request.beginResponse().putObject(state);
            request.sendResponse();
            return true;
        }
    } else {
        throw VantorInternalError("VantorInstanceEvent: no proxy branch for " + method);
    }
    // The target's failure is the caller's answer: nothing is made up in its place.
    if (call.errorCode != E_ok)
        answerTarget(request, call);
    else
        request.respondVoid();
    return true;
}

void VantorInstanceEvent::handleStreamFlush(VantorReceivedRequest& request) {
    if (std::shared_ptr<EventStream> s = localStreamOf(request))
        answerStreamOperation(request, s->flush(), "Failed to flush event stream.");
}

void VantorInstanceEvent::handleStreamGetCounter(VantorReceivedRequest& request) {
    std::shared_ptr<EventStream> s = localStreamOf(request);
    if (!s) return;
    uint64_t value = 0;
    VantorErrorCode rc = s->getCounter(value);
    if (rc != E_ok) {
        request.respondError(rc, "Failed to get the event counter.");
        return;
    }
    request.beginResponse().putU64(value);
    request.sendResponse();
}

void VantorInstanceEvent::handleStreamGetState(VantorReceivedRequest& request) {
    std::shared_ptr<EventStream> s = localStreamOf(request);
    if (!s) return;
    VantorValueMap state;
    VantorErrorCode rc = s->getState(state);
    if (rc != E_ok) {
        request.respondError(rc, "Failed to get the event stream state.");
        return;
    }
    request.beginResponse().putObject(state);
    request.sendResponse();
}

void VantorInstanceEvent::handleStreamAction(VantorReceivedRequest& request) {
    std::shared_ptr<EventStream> s = localStreamOf(request);
    if (!s) return;
    BreakpointAction action;
    request.getArg(VantorU64JsonKey("action"), action);
    answerStreamOperation(request, s->action(action), "Failed to perform the event stream action.");
}

// ---- proxy sources ----

void VantorInstanceEvent::handleRegisterProxySource(VantorReceivedRequest& request) {
    std::string name;
    request.getArg(VantorU64JsonKey("name"), name);
    uint64_t target = request.getCallerInstanceId();
    request.getOptionalArg(VantorU64JsonKey("targetInstId"), target);
    const std::string taken = "Event already registered with instance Id = " + std::to_string(instance_->getInstanceId());
    if (findEventSource(name)) {
        request.respondError(E_event_source_already_registered, taken);
        return;
    }
    // A source the target cannot describe is not offered: the target's failure is the answer.
    VantorCallContext query;
    query.beginRequest("event_getEventSource", target);
    query.encoder.params().addMember("name").putString(name);
    query.encoder.finishMessage();
    if (!instance_->client().callAndWait(query)) {
        answerTarget(request, query);
        return;
    }
    EventSourceInfo info;
    VantorU64JsonReader r = query.result;
    fromU64Json(r, info);
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The query was a call of its own: the name may have been taken meanwhile.
        if (!byName_.count(name)) {
            sources_.emplace_back();
            valid_.push_back(true);
            proxies_.emplace_back();
            EventSourceInfo& s = sources_.back();
            s.evSrcId = sources_.size() - 1;
            s.name = name;
            s.description = info.description;
            s.fields = info.fields;
            s.counter = info.counter;
            s.hasSideEffects = info.hasSideEffects;
            s.options = info.options;
            byName_[name] = s.evSrcId;
            ProxyTarget& p = proxies_.back();
            p.isProxy = true;
            p.targetInstId = target;
            p.targetEvSrcId = info.evSrcId;
            added = true;
        }
    }
    if (!added) {
        request.respondError(E_event_source_already_registered, taken);
        return;
    }
    request.respondVoid();
}

void VantorInstanceEvent::createProxyStream(VantorReceivedRequest& request, uint64_t evSrcId) {
    uint64_t ecInstId = 0;
    request.getArg(VantorU64JsonKey("ecInstId"), ecInstId);
    std::vector<std::string> fields;
    bool hasFields = request.getOptionalArg(VantorU64JsonKey("fields"), fields);
    std::string ecFunc;
    request.getOptionalArg(VantorU64JsonKey("ecFunc"), ecFunc);
    bool syncEc = false, counter = false, disable = false;
    request.getOptionalArg(VantorU64JsonKey("syncEc"), syncEc);
    request.getOptionalArg(VantorU64JsonKey("counter"), counter);
    request.getOptionalArg(VantorU64JsonKey("disable"), disable);
    uint64_t startVal = 0, minEsId = 0;
    request.getOptionalArg(VantorU64JsonKey("startVal"), startVal);
    request.getOptionalArg(VantorU64JsonKey("minEsId"), minEsId);
    EventCounterMode counterMode;
    bool hasCounterMode = request.getOptionalArg(VantorU64JsonKey("counterMode"), counterMode);
    VantorValueMap options;
    bool hasOptions = request.getOptionalArg(VantorU64JsonKey("options"), options);

    ProxyTarget target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        target = proxies_[std::size_t(evSrcId)];
    }
    VantorClient& client = instance_->client();
    uint64_t m = std::max<uint64_t>(minEsId, streamTableSize());
    for (uint64_t retries = 0;; ++retries) {
        uint64_t e = ~uint64_t(0);
        VantorCallContext made;
        VantorErrorCode rc = client.eventStreamCreate(made, target.targetInstId, e, target.targetEvSrcId, ecInstId,
                                                      hasFields ? &fields : nullptr, ecFunc, counter, startVal,
                                                      hasCounterMode ? &counterMode : nullptr, disable, syncEc,
                                                      hasOptions ? &options : nullptr, m, true);
        // No stream was made: the target's answer is the caller's.
        if (rc != E_ok) {
            answerTarget(request, made);
            return;
        }
        if (takeEsIdExactly(e)) {
            std::shared_ptr<EventStream> stream = std::make_shared<VantorEventStream>();
            stream->setProxyForOtherInstance(true);
            stream->setup(instance_, evSrcId, ecInstId, ecFunc, e, syncEc);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                streams_[std::size_t(e)] = stream;
                proxies_[std::size_t(evSrcId)].esIds.push_back(e);
            }
            VantorU64JsonWriter& w = request.beginResponse();
            {
                VantorU64JsonWriter::ObjectScope o(w);
                o.addMember("esId").putU64(e);
            }
            request.sendResponse();
            return;
        }
        client.eventStreamDestroy(target.targetInstId, e);
        // An esId far beyond this instance's table would have it grow at the target's word.
        if (e > streamTableSize() + kMaxEsIdAhead || e >= kMaxStreamTable) {
            request.respondError(E_internal_error, "Error: eventStream_create() got esId " + std::to_string(e) +
                                                       ", too far beyond the event stream table.");
            return;
        }
        if (retries == 10) {
            request.respondError(E_internal_error, "Error: eventStream_create() failed to find a common esId in 10 tries.");
            return;
        }
        m = std::max<uint64_t>(m + retries, streamTableSize());
    }
}

void VantorInstanceEvent::handleUnregisterProxySource(VantorReceivedRequest& request) {
    std::string name;
    request.getArg(VantorU64JsonKey("name"), name);
    const std::string me = std::to_string(instance_->getInstanceId());
    std::vector<uint64_t> esIds;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = byName_.find(name);
        if (it == byName_.end()) {
            request.respondError(E_unknown_event_source, "Event is unknown to instance ID = " + me);
            return;
        }
        const ProxyTarget& p = proxies_[std::size_t(it->second)];
        if (!p.isProxy) {
            request.respondError(E_unknown_event_source, "Event is not registered with instance ID = " + me);
            return;
        }
        esIds = p.esIds;
    }
    // Each stream goes through this instance's own eventStream_destroy, which destroys its twin.
    VantorErrorCode remembered = E_ok;
    std::string text;
    for (uint64_t esId : esIds) {
        VantorCallContext call;
        try {
            instance_->client().eventStreamDestroy(call, instance_->getInstanceId(), esId);
            if (call.errorCode != E_ok) {
                remembered = call.errorCode;
                text = call.errorMessage;
            }
        } catch (const VantorErrorException& e) {
            remembered = e.getErrorCode();
            text = e.getMessage();
        }
    }
    deleteEventSource(name);
    if (remembered != E_ok) {
        request.respondError(remembered, text);
        return;
    }
    request.respondVoid();
}

}  // namespace r0main
}  // namespace vantor
