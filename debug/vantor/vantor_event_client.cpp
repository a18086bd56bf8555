// Client calls of the event functions of other instances.
#include "debug/vantor/vantor_client.h"

#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_services.h"

namespace vantor {
namespace r0main {

namespace {

// Starts the request on esId unless the context holds one; params adds the further members.
template <class Params>
void beginStreamCall(VantorCallContext& context, const char* method, uint64_t instId, uint64_t esId, Params params) {
    // When the context already holds a request, the method, ids and params given here are not used
    // and the held request is the one callAndWait sends.
    if (!context.beginRequest(method, instId)) return;
    context.encoder.params().addMember("esId").putU64(esId);
    // Further members have to be added before finishMessage closes the message.
    params(context.encoder.params());
    context.encoder.finishMessage();
}

// For the calls whose one argument is esId.
void noParams(VantorU64JsonWriter::ObjectScope&) {}

}  // namespace

// Looks up an event source by name. The result is decoded into a local first, so out keeps its old
// value if the call fails or decoding throws.
VantorErrorCode VantorClient::eventGetEventSource(uint64_t instId, EventSourceInfo& out, const std::string& name) {
    VantorCallContext context;
    if (context.beginRequest("event_getEventSource", instId)) {
        context.encoder.params().addMember("name").putString(name);
        context.encoder.finishMessage();
    }
    if (!callAndWait(context)) return context.errorCode;
    EventSourceInfo info;
    VantorU64JsonReader r = context.result;
    fromU64Json(r, info);
    out = std::move(info);
    return E_ok;
}

// Taking the context from the caller leaves the error text readable afterwards, as
// VantorEventBuffers::create does with errorMessage. A request already begun in the context is
// sent as it is, without the arguments given here.
VantorErrorCode VantorClient::eventStreamCreate(VantorCallContext& context, uint64_t instId, uint64_t& esId,
                                                uint64_t evSrcId, uint64_t ecInstId,
                                                const std::vector<std::string>* fields, const std::string& ecFunc,
                                                bool counter, uint64_t startVal, const EventCounterMode* counterMode,
                                                bool disable, bool syncEc, const VantorValueMap* options,
                                                uint64_t minEsId, bool isProxy) {
    if (context.beginRequest("eventStream_create", instId)) {
        VantorU64JsonWriter::ObjectScope& p = context.encoder.params();
        p.addMember("evSrcId").putU64(evSrcId);
        p.addMember("ecInstId").putU64(ecInstId);
        // Null and empty differ: a null pointer leaves the member out, while a pointer to an empty
        // vector sends an empty list.
        if (fields) putTypedValue(p.addMember("fields"), *fields);
        if (!ecFunc.empty()) p.addMember("ecFunc").putString(ecFunc);
        // From here on, false flags and zero numbers are left out of the message instead of being
        // sent, so the receiver's defaults apply to them. A startVal of 0 and an absent one
        // therefore look the same on the wire.
        if (counter) p.addMember("counter").putTrue();
        if (startVal != 0) p.addMember("startVal").putU64(startVal);
        if (counterMode) toU64Json(p.addMember("counterMode"), *counterMode);
        if (disable) p.addMember("disable").putTrue();
        if (syncEc) p.addMember("syncEc").putTrue();
        if (options) p.addMember("options").putObject(*options);
        if (minEsId != 0) p.addMember("minEsId").putU64(minEsId);
        if (isProxy) p.addMember("isProxy").putTrue();
        context.encoder.finishMessage();
    }
    if (!callAndWait(context)) return context.errorCode;
    VantorU64JsonReader r = context.result;
    // Read into a local so that esId changes only once the answer has been decoded.
    uint64_t id = 0;
    r.openObject().readMember(VantorU64JsonKey("esId"), id);
    esId = id;
    return E_ok;
}

// For callers that need just the error code: the context, and with it the error text, ends with
// this call.
VantorErrorCode VantorClient::eventStreamCreate(uint64_t instId, uint64_t& esId, uint64_t evSrcId, uint64_t ecInstId,
                                                const std::vector<std::string>* fields, const std::string& ecFunc,
                                                bool counter, uint64_t startVal, const EventCounterMode* counterMode,
                                                bool disable, bool syncEc, const VantorValueMap* options,
                                                uint64_t minEsId, bool isProxy) {
    VantorCallContext context;
    return eventStreamCreate(context, instId, esId, evSrcId, ecInstId, fields, ecFunc, counter, startVal, counterMode,
                             disable, syncEc, options, minEsId, isProxy);
}

// Defines two overloads per name: one on the caller's context, and one that makes a context of its
// own and forwards to the first. It fits methods that send nothing but esId and have no result to
// decode; success and failure both come back through context.errorCode.
#define KT_STREAM_CALL(Name, method)                                                                \
    VantorErrorCode VantorClient::Name(VantorCallContext& context, uint64_t instId, uint64_t esId) { \
        beginStreamCall(context, method, instId, esId, noParams);                                   \
        callAndWait(context);                                                                        \
        return context.errorCode;                                                                    \
    }                                                                                                \
    VantorErrorCode VantorClient::Name(uint64_t instId, uint64_t esId) {                             \
        VantorCallContext context;                                                                   \
        return Name(context, instId, esId);                                                          \
    }
// Stands in for eight member functions, so a search for the definition of eventStreamDestroy or
// eventStreamEnable ends at these lines. VantorEventBuffers uses those two to tear down and start
// its streams.
KT_STREAM_CALL(eventStreamDestroy, "eventStream_destroy")
KT_STREAM_CALL(eventStreamEnable, "eventStream_enable")
KT_STREAM_CALL(eventStreamDisable, "eventStream_disable")
KT_STREAM_CALL(eventStreamFlush, "eventStream_flush")
#undef KT_STREAM_CALL

VantorErrorCode VantorClient::eventStreamGetCounter(VantorCallContext& context, uint64_t instId, uint64_t esId,
                                                    uint64_t& value) {
    // The value returned by beginRequest is not needed here: whether the request is new or was
    // already in the context, the next step is to send it and wait.
    beginStreamCall(context, "eventStream_getCounter", instId, esId, noParams);
    if (!callAndWait(context)) return context.errorCode;
    VantorU64JsonReader r = context.result;
    // The answer is a bare number rather than an object, so it is read without opening one. On
    // failure value is left untouched by the return above.
    value = r.readNumberU64();
    return E_ok;
}

// Runs on a context that lives for this one call; use the overload above to see the error text.
VantorErrorCode VantorClient::eventStreamGetCounter(uint64_t instId, uint64_t esId, uint64_t& value) {
    VantorCallContext context;
    return eventStreamGetCounter(context, instId, esId, value);
}

VantorErrorCode VantorClient::eventStreamGetState(VantorCallContext& context, uint64_t instId, uint64_t esId,
                                                  VantorValueMap& state) {
    beginStreamCall(context, "eventStream_getState", instId, esId, noParams);
    if (!callAndWait(context)) return context.errorCode;
    // Decoded into a fresh map and swapped in at the end: state is replaced as a whole, not
    // merged, and stays as it was if the call fails or decoding throws.
    VantorValueMap read;
    VantorU64JsonReader r = context.result;
    readTypedValue(r, read);
    state.swap(read);
    return E_ok;
}

VantorErrorCode VantorClient::eventStreamGetState(uint64_t instId, uint64_t esId, VantorValueMap& state) {
    VantorCallContext context;
    return eventStreamGetState(context, instId, esId, state);
}

VantorErrorCode VantorClient::eventStreamSetOptions(VantorCallContext& context, uint64_t instId, uint64_t esId,
                                                    const VantorValueMap& options) {
    // Capturing options by reference is sound because beginStreamCall runs the lambda before it
    // returns and does not keep it.
    beginStreamCall(context, "eventStream_setOptions", instId, esId,
                    [&](VantorU64JsonWriter::ObjectScope& p) { p.addMember("options").putObject(options); });
    // The bool is not needed, as there is no result to decode and errorCode carries the outcome.
    callAndWait(context);
    return context.errorCode;
}

VantorErrorCode VantorClient::eventStreamSetOptions(uint64_t instId, uint64_t esId, const VantorValueMap& options) {
    VantorCallContext context;
    return eventStreamSetOptions(context, instId, esId, options);
}

VantorErrorCode VantorClient::eventStreamSetTraceRanges(VantorCallContext& context, uint64_t instId, uint64_t esId,
                                                        const std::vector<uint64_t>& ranges, const std::string& aspect) {
    // Both members are sent whatever they hold, so empty ranges go out as an empty array and not
    // as a missing argument.
    beginStreamCall(context, "eventStream_setTraceRanges", instId, esId, [&](VantorU64JsonWriter::ObjectScope& p) {
        p.addMember("ranges").putU64Array(ranges);
        p.addMember("aspect").putString(aspect);
    });
    callAndWait(context);
    return context.errorCode;
}

VantorErrorCode VantorClient::eventStreamSetTraceRanges(uint64_t instId, uint64_t esId,
                                                        const std::vector<uint64_t>& ranges, const std::string& aspect) {
    // A new context holds no request yet, so the ranges and aspect given here are the ones sent.
    VantorCallContext context;
    return eventStreamSetTraceRanges(context, instId, esId, ranges, aspect);
}

VantorErrorCode VantorClient::eventStreamAction(VantorCallContext& context, uint64_t instId, uint64_t esId,
                                                const BreakpointAction& action) {
    // The action is encoded as a nested object under "action", beside esId.
    beginStreamCall(context, "eventStream_action", instId, esId,
                    [&](VantorU64JsonWriter::ObjectScope& p) { toU64Json(p.addMember("action"), action); });
    callAndWait(context);
    return context.errorCode;
}

VantorErrorCode VantorClient::eventStreamAction(uint64_t instId, uint64_t esId, const BreakpointAction& action) {
    // The context, and any error text in it, is gone on return; the error code is what remains.
    VantorCallContext context;
    return eventStreamAction(context, instId, esId, action);
}

}  // namespace r0main
}  // namespace vantor
