#include "debug/vantor/vantor_client.h"

#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_interface.h"

#include <thread>

namespace vantor {
namespace r0main {

using namespace u64json;

// ---- call context ----

void VantorCallContext::setRequestId(uint64_t id) {
    requestId = id;
    encoder.setRequestId(id);
}

const uint64_t* VantorCallContext::finishRequest() {
    encoder.finishMessage();
    return request.data();
}

void VantorCallContext::readResponse() {
    result = VantorU64JsonReader();
    errorData = VantorU64JsonReader();
    errorDataCopy = VantorU64JsonReader();
    errorMessage.clear();
    if (!response) throw VantorInternalError("VantorCallContext::readResponse() called without a response");
    VantorU64JsonReader r(*response);
    VantorU64JsonResponseReader resp = r.openResponse();
    if (resp.isError()) {
        int32_t code = 0;
        bool hasData = resp.getError(code, errorMessage);
        errorCode = VantorErrorCode(code);
        if (hasData) {
            errorData = resp.getErrorData();
            errorDataCopy = errorData;
        }
    } else {
        errorCode = E_ok;
        result = resp.getResult();
    }
}

// ---- pending set ----

void VantorPendingRequestSet::registerPending(VantorCallContext* context) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.emplace(context->requestId, context);
}

bool VantorPendingRequestSet::removePending(VantorCallContext* context) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    auto it = pending_.find(context->requestId);
    if (it == pending_.end() || it->second != context) return false;
    pending_.erase(it);
    return true;
}

std::size_t VantorPendingRequestSet::size() {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    return pending_.size();
}

void VantorPendingRequestSet::vantorHandleMessage(const uint64_t* response) {
    if (!response || topByte(response[0]) != 0xE2)
        throw VantorInternalError("VantorPendingRequestSet::vantorHandleMessage() must only be called with responses.");
    uint64_t size = response[0] & kLow48;
    if (size < 5) throw VantorErrorU64JsonEncodingError("Malformatted response.");
    uint64_t id = response[1];
    VantorCallContext* context = nullptr;
    long long remaining = 0;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        auto it = pending_.find(id);
        if (it != pending_.end()) {
            context = it->second;
            pending_.erase(it);
        }
        remaining = (long long)pending_.size();
    }
    if (!context) {
        logger_.error("VantorPendingRequestSet: Received response with request id 0x%016llx but no such request is "
                      "waiting for a response (numPendingRequests=%lld).\n",
                      (unsigned long long)id, remaining);
        return;
    }
    std::unique_ptr<std::vector<uint64_t>> words(new std::vector<uint64_t>(response, response + size));
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        context->response = std::move(words);
    }
    cond_.notify_all();
}

bool VantorPendingRequestSet::hasResponse(VantorCallContext* context) {
    std::lock_guard<std::mutex> lock(waitMutex_);
    return context->response != nullptr;
}

bool VantorPendingRequestSet::waitForResponse(VantorCallContext* context, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    if (cond_.wait_until(lock, deadline, [&] { return context->response != nullptr; })) return true;
    lock.unlock();
    if (removePending(context)) return false;
    // Taken out of the set by the receiving side: its response is on the way.
    lock.lock();
    cond_.wait(lock, [&] { return context->response != nullptr; });
    return true;
}

// ---- instance information ----

void toU64Json(VantorU64JsonWriter& w, const InstanceInfo& info) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("instId").putU64(info.instId);
    o.addMember("instName").putString(info.instName);
    if (!info.connectionInfo.empty()) o.addMember("connectionInfo").putString(info.connectionInfo);
    if (!info.properties.empty()) o.addMember("properties").putObject(info.properties);
}

void fromU64Json(VantorU64JsonReader& r, InstanceInfo& info) {
    VantorU64JsonObjectReader o = r.openObject();
    InstanceInfo out;
    o.readMember(VantorU64JsonKey("instId"), out.instId);
    o.readMember(VantorU64JsonKey("instName"), out.instName);
    o.readOptionalMember(VantorU64JsonKey("connectionInfo"), out.connectionInfo);
    o.readOptionalMember(VantorU64JsonKey("properties"), out.properties);
    o.close();
    info = std::move(out);
}

// ---- client ----

VantorClient::VantorClient(VantorLogger& logger, bool throwOnError)
    : logger_(logger), throwOnError_(throwOnError), pending_(logger) {}

uint64_t VantorClient::nextRequestId() {
    uint32_t n = counter_.fetch_add(1);
    return uint64_t(n) | callerIdPart_.load();
}

bool VantorClient::callAndWait(VantorCallContext& context) {
    if (!context.expectsResponse) {
        const uint64_t* words = context.finishRequest();
        if (connection_) connection_->vantorHandleMessage(words);
        return false;
    }
    if (context.response) {
        context.readResponse();
    } else {
        context.setRequestId(nextRequestId());
        const uint64_t* words = context.finishRequest();
        if (!hasInstanceId() || !connection_) {
            // Answered here, so the caller sees the same error form as for a remote failure.
            VantorU64JsonWriter w;
            VantorU64JsonWriter::MessageScope scope(w, context.requestId >> 32);
            scope.setRequestId(context.requestId);
            scope.setError(E_not_connected,
                           hasInstanceId() ? "Instance has no connection to send calls through."
                                           : "Calling instance has no instId yet. instanceRegistry_registerInstance() "
                                             "must be called before calling Vantor functions.");
            scope.close();
            context.response.reset(new std::vector<uint64_t>(w.data(), w.data() + w.size()));
        } else {
            pending_.registerPending(&context);
            connection_->vantorHandleMessage(words);
            if (context.noWait) return false;
            // Served while waiting when the thread has a queue of its own.
            auto deadline = std::chrono::steady_clock::now() + timeout_;
            while (!pending_.hasResponse(&context)) {
                VantorErrorCode rc = connection_->vantorProcessMessages(false);
                if (rc == E_current_thread_does_not_have_a_message_queue) break;
                if (rc != E_ok) {
                    pending_.removePending(&context);
                    throw VantorErrorException(rc);
                }
                if (std::chrono::steady_clock::now() >= deadline) break;
                std::this_thread::yield();
            }
            if (!pending_.waitForResponse(&context, deadline)) {
                VantorU64JsonWriter w;
                VantorU64JsonWriter::MessageScope scope(w, context.requestId >> 32);
                scope.setRequestId(context.requestId);
                scope.setError(E_timeout, "No response arrived within " + std::to_string(timeout_.count()) + " ms.");
                scope.close();
                context.response.reset(new std::vector<uint64_t>(w.data(), w.data() + w.size()));
            }
        }
        context.readResponse();
    }
    if (context.errorCode == E_ok) return true;
    std::string data;
    if (context.errorData.remaining()) data = u64JsonToString(context.errorData.cur(), context.errorData.remaining(), Compact);
    uint64_t target = context.request.size() > 2 ? context.request[2] : kNoInstanceId;
    VantorErrorExceptionRequest e(context.errorCode, context.errorMessage, data, context.request.toVector(),
                                  logger_.getName(), logger_.instanceIdToName(target));
    if (throwOnError_) throw e;
    std::lock_guard<std::mutex> lock(lastErrorMutex_);
    lastError_ = e.toString();
    return false;
}

VantorErrorCode VantorClient::call(VantorCallContext& context, uint64_t instId, const std::string& method,
                                   const VantorValueMap& params) {
    if (context.beginRequest(method, instId)) {
        for (const auto& p : params) context.encoder.params().addMember(p.first).putValue(p.second);
        context.encoder.finishMessage();
    }
    callAndWait(context);
    return context.errorCode;
}

VantorErrorCode VantorClient::instanceGetProperties(VantorCallContext& context, uint64_t instId, VantorValueMap& out) {
    context.beginRequest("instance_getProperties", instId);
    if (!callAndWait(context)) return context.errorCode;
    VantorU64JsonReader r = context.result;
    VantorU64JsonObjectReader o = r.openObject();
    std::string name;
    VantorValue value;
    // Into a fresh map, so a malformed result leaves the caller's map as it was.
    VantorValueMap properties;
    while (o.readNextMember(name, value)) properties[name] = value;
    out.swap(properties);
    return context.errorCode;
}

VantorErrorCode VantorClient::perInstanceExecutionSetState(uint64_t instId, bool enable, bool& oldState) {
    VantorCallContext context;
    if (context.beginRequest("perInstanceExecution_setState", instId)) {
        context.encoder.params().addMember("enable").putBool(enable);
        context.encoder.finishMessage();
    }
    if (!callAndWait(context)) return context.errorCode;
    VantorU64JsonReader r = context.result;
    VantorU64JsonObjectReader o = r.openObject();
    bool answer = false;
    o.readMember(VantorU64JsonKey("oldState"), answer);
    oldState = answer;
    return context.errorCode;
}

VantorErrorCode VantorClient::instanceGetProperties(uint64_t instId, VantorValueMap& out) {
    VantorCallContext context;
    return instanceGetProperties(context, instId, out);
}

VantorErrorCode VantorClient::instanceRegistryGetList(std::vector<InstanceInfo>& out, const std::string& prefix,
                                                      bool getProperties) {
    out.clear();
    VantorErrorCode rc = E_ok;
    {
        VantorCallContext context;
        context.beginRequest("instanceRegistry_getList", 0);
        if (!prefix.empty()) context.encoder.params().addMember("prefix").putString(prefix);
        if (getProperties) context.encoder.params().addMember("getProperties").putTrue();
        if (getProperties && throwOnError_) {
            // A registry that does not know the argument is asked again below, not reported.
            try {
                tryCallAndRead(context, out);
            } catch (const VantorErrorExceptionRequest& e) {
                if (e.getErrorCode() != E_unsupported_argument_name) throw;
            }
        } else {
            tryCallAndRead(context, out);
        }
        rc = context.errorCode;
    }
    if (!getProperties) return rc;
    if (rc == E_unsupported_argument_name) {
        rc = instanceRegistryGetList(out, prefix, false);
        if (rc != E_ok) return rc;
    } else if (rc != E_ok || out.empty() || !out.front().properties.empty()) {
        return rc;
    }
    for (InstanceInfo& info : out) {
        VantorCallContext context;
        rc = instanceGetProperties(context, info.instId, info.properties);
        if (rc != E_ok) return rc;
    }
    return E_ok;
}

VantorErrorCode VantorClient::storeResponse(VantorCallContext& context, const uint64_t* words, std::size_t count) {
    // The head must be a response counting exactly the words there are; the count is checked
    // before the copy is allocated, so a peer's claim never sizes an allocation.
    if (!words || count < 5 || topByte(words[0]) != 0xE2 || (words[0] & kLow48) != count)
        return E_malformatted_response;
    context.response.reset(new std::vector<uint64_t>(words, words + count));
    return E_ok;
}

}  // namespace r0main
}  // namespace vantor
