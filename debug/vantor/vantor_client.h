// Calls from one instance to another: the call context of one call, the set of calls waiting
// for their responses, and the client that sends a call and waits for its answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_logger.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {

class VantorInterface;
struct ResourceInfo;
struct ResourceReadResult;
struct EventSourceInfo;
struct MemoryWriteResult;
struct FunctionInfo;
struct BreakpointAction;
struct EventCounterMode;

// Where a resource list result goes: replacing the list, or in front of its entries (append).
struct ResourceInfoListTarget {
    bool append = false;
    std::vector<ResourceInfo>* list = nullptr;
};

class VantorCallContext {
public:
    VantorCallContext() = default;
    VantorCallContext(const VantorCallContext&) = delete;
    VantorCallContext& operator=(const VantorCallContext&) = delete;
    ~VantorCallContext() { encoder.attach(nullptr); }

    // Starts the request (method, destination, params {"instId": instId}) unless one is held.
    // Returns false when the context already holds a request, which is then sent unchanged.
    bool beginRequest(const std::string& method, uint64_t instId) { return begin(method, instId); }
    bool beginRequest(const char* method, uint64_t instId) { return begin(method, instId); }
    bool beginRequest(const VantorU64JsonKey& method, uint64_t instId) { return begin(method, instId); }
    // The same for a call that expects no response (sent without waiting, reported as failed).
    bool beginNotification(const std::string& method, uint64_t instId) {
        expectsResponse = false;
        return beginRequest(method, instId);
    }
    // A parameter of the request begun above.
    template <class Key, class T>
    void addParam(const Key& key, const T& value) {
        encoder.addParam(key, value);
    }
    void setRequestId(uint64_t id);
    const uint64_t* finishRequest();
    // Parses the response words into errorCode, errorMessage, result and errorData.
    void readResponse();

    std::unique_ptr<std::vector<uint64_t>> response;
    VantorU64JsonReader result;
    VantorU64JsonReader errorData;
    VantorU64JsonReader errorDataCopy;
    VantorU64JsonWriter request;
    VantorU64JsonEncoder encoder;
    VantorErrorCode errorCode = E_no_response_yet;
    std::string errorMessage;
    bool expectsResponse = true;
    bool noWait = false;
    uint64_t requestId = ~uint64_t(0);

private:
    template <class Method>
    bool begin(const Method& method, uint64_t instId) {
        if (!request.empty()) return false;
        encoder = VantorU64JsonWriter::beginRequest(request, method, instId);
        encoder.finishMessage();
        return true;
    }
};

// The call record under the names generated component code uses.
using VantorClientCall = VantorCallContext;
using VantorClientRequest = VantorCallContext;

// Calls of one instance waiting for their responses.
class VantorPendingRequestSet {
public:
    explicit VantorPendingRequestSet(VantorLogger& logger) : logger_(logger) {}

    // Inserts the context unless it is already there.
    void registerPending(VantorCallContext* context);
    // Takes the context out; false when it is no longer there (its response is being stored).
    bool removePending(VantorCallContext* context);
    std::size_t size();
    bool hasResponse(VantorCallContext* context);
    // Stores a response in the context waiting for it and wakes the waiting callers.
    void vantorHandleMessage(const uint64_t* response);
    // Sleeps until the context holds its response or the time-out passes; on a time-out the
    // context leaves the set and false is returned. A response already being stored is waited for.
    bool waitForResponse(VantorCallContext* context, std::chrono::steady_clock::time_point deadline);

private:
    VantorLogger& logger_;
    std::mutex pendingMutex_;
    std::map<uint64_t, VantorCallContext*> pending_;
    std::mutex waitMutex_;
    std::condition_variable cond_;
};

struct InstanceInfo {
    uint64_t instId = ~uint64_t(0);
    std::string instName;
    std::string connectionInfo;
    VantorValueMap properties;

    // ---- selection (vantor_selection.cpp) ----
    // A component instance ("component.") whose "executesSoftware" property reads as true.
    bool isCore() const;
    VantorValue getProperty(const std::string& name, const VantorValue& defaultValue = VantorValue()) const;
    bool getPropertyBool(const std::string& name, bool defaultValue) const;
    // One selector word: a number (strtoull base 0, whole word) is the id; "all", "components",
    // "cores"; "core" the first core of a selection (firstCoreTaken carries that across one
    // selection); anything else a wildcard pattern on the name.
    bool matchesSelector(const std::string& word, bool& firstCoreTaken) const;
    bool matchesSelector(const std::string& word) const;
    // "<id, 5 wide> <name>[ (core)][ {properties}]".
    std::string toString(bool withId = true, bool withProperties = false) const;
};
void toU64Json(VantorU64JsonWriter& w, const InstanceInfo& info);
// Required: instId, instName.
void fromU64Json(VantorU64JsonReader& r, InstanceInfo& info);

class VantorClient {
public:
    // The caller id part of a client whose instance has no id yet.
    static constexpr uint64_t kNoInstanceId = 0xE000000000000000ull;

    VantorClient(VantorLogger& logger, bool throwOnError);
    VantorClient(const VantorClient&) = delete;
    VantorClient& operator=(const VantorClient&) = delete;

    void setConnection(VantorInterface* connection) { connection_ = connection; }
    VantorInterface* getConnection() const { return connection_; }
    void setInstanceId(uint64_t id) { callerIdPart_ = id << 32; }
    void clearInstanceId() { callerIdPart_ = kNoInstanceId; }
    bool hasInstanceId() const { return (callerIdPart_.load() >> 32) != 0xE0000000u; }
    uint64_t nextRequestId();
    void setRequestCounter(uint32_t value) { counter_ = value; }
    bool getThrowOnError() const { return throwOnError_; }
    void setThrowOnError(bool flag) { throwOnError_ = flag; }
    // How long a call waits for its response before it fails with E_timeout.
    void setResponseTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds getResponseTimeout() const { return timeout_; }
    // The text of the last error kept (calls from several threads each replace it).
    std::string getLastError() const {
        std::lock_guard<std::mutex> lock(lastErrorMutex_);
        return lastError_;
    }
    VantorPendingRequestSet& pending() { return pending_; }
    void registerPending(VantorCallContext* context) { pending_.registerPending(context); }
    // False when the response timeout passed first (the context then left the pending set).
    bool waitForResponse(VantorCallContext* context) {
        return pending_.waitForResponse(context, std::chrono::steady_clock::now() + timeout_);
    }
    VantorLogger& logger() { return logger_; }

    // Sends the context's request and waits for its response (see the call context for the
    // outcome). True for a success response; an error response raises VantorErrorExceptionRequest
    // when throw-on-error is set, else it is kept as the last error and false is returned.
    bool callAndWait(VantorCallContext& context);

    // Calls method on instId with params {"instId": instId} plus the given members; the result
    // (or the error) is left in the context.
    VantorErrorCode call(VantorCallContext& context, uint64_t instId, const std::string& method,
                         const VantorValueMap& params = VantorValueMap());

    VantorErrorCode instanceGetProperties(VantorCallContext& context, uint64_t instId, VantorValueMap& out);
    // "perInstanceExecution_setState" on instId; oldState takes the answer's required "oldState"
    // only when the call succeeded.
    VantorErrorCode perInstanceExecutionSetState(uint64_t instId, bool enable, bool& oldState);
    VantorErrorCode instanceGetProperties(uint64_t instId, VantorValueMap& out);
    // The instances whose names begin with prefix; out is cleared first. With getProperties each
    // instance also carries its properties: a registry that does not know the argument
    // (E_unsupported_argument_name) is asked again without it, and when the list comes back
    // without properties every instance is asked for its own, in order, until the first failure
    // (instances before it keep theirs, those after it stay without).
    VantorErrorCode instanceRegistryGetList(std::vector<InstanceInfo>& out, const std::string& prefix = std::string(),
                                            bool getProperties = false);
    // The function information of instId's functions beginning with prefix ("prefix" is sent
    // only when not empty); out is replaced only on success.
    VantorErrorCode instanceGetFunctionInfo(uint64_t instId, std::map<std::string, FunctionInfo>& out,
                                            const std::string& prefix = std::string());
    VantorErrorCode instanceGetFunctionInfo(VantorCallContext& context, uint64_t instId,
                                            std::map<std::string, FunctionInfo>& out,
                                            const std::string& prefix = std::string());

    VantorErrorCode resourceGetList(uint64_t instId, std::vector<ResourceInfo>& out, uint64_t rscId = ~uint64_t(0),
                                    const std::string& group = std::string(), bool append = false);
    // The same on the caller's call (a request it already holds is sent unchanged); on success
    // the list replaces out's contents.
    VantorErrorCode resourceGetList(VantorCallContext& context, uint64_t instId, std::vector<ResourceInfo>& out,
                                    uint64_t rscId = ~uint64_t(0), const std::string& group = std::string());
    VantorErrorCode resourceRead(VantorCallContext& context, uint64_t instId, ResourceReadResult& out,
                                 uint64_t rscId);
    VantorErrorCode resourceRead(VantorCallContext& context, uint64_t instId, ResourceReadResult& out,
                                 const std::vector<uint64_t>& rscIds);
    VantorErrorCode resourceRead(uint64_t instId, ResourceReadResult& out, uint64_t rscId);
    // "memory_write" on instId; result.error takes the result's optional "error" list (emptied
    // when absent) whenever a result came back. The byte form sends byteWidth 1 and a count of
    // bytes, packed eight to a word, first byte lowest.
    VantorErrorCode memoryWrite(uint64_t instId, MemoryWriteResult& result, uint64_t spaceId, uint64_t address,
                                uint64_t byteWidth, uint64_t count, const std::vector<uint64_t>& data,
                                const VantorValueMap* attributes = nullptr);
    VantorErrorCode memoryWrite(uint64_t instId, MemoryWriteResult& result, uint64_t spaceId, uint64_t address,
                                const std::vector<uint8_t>& bytes, const VantorValueMap* attributes = nullptr);
    // "image_loadDataRead" on instId ("end" only when set); data takes the answer's bytes only
    // when the call succeeded.
    VantorErrorCode imageLoadDataRead(uint64_t instId, uint64_t tag, uint64_t position, uint64_t size, bool end,
                                      std::vector<uint8_t>& data);

    // ---- event sources and streams ----
    // Each call sends "instId" and the members named; the optional ones only when given (a
    // pointer that is not null, a flag that is set, a text or number that is not empty or 0).
    // Results are stored only on success; the call's code is returned.
    VantorErrorCode eventGetEventSource(uint64_t instId, EventSourceInfo& out, const std::string& name);
    VantorErrorCode eventStreamCreate(VantorCallContext& context, uint64_t instId, uint64_t& esId, uint64_t evSrcId,
                                      uint64_t ecInstId, const std::vector<std::string>* fields = nullptr,
                                      const std::string& ecFunc = std::string(), bool counter = false,
                                      uint64_t startVal = 0, const EventCounterMode* counterMode = nullptr,
                                      bool disable = false, bool syncEc = false,
                                      const VantorValueMap* options = nullptr, uint64_t minEsId = 0,
                                      bool isProxy = false);
    VantorErrorCode eventStreamCreate(uint64_t instId, uint64_t& esId, uint64_t evSrcId, uint64_t ecInstId,
                                      const std::vector<std::string>* fields = nullptr,
                                      const std::string& ecFunc = std::string(), bool counter = false,
                                      uint64_t startVal = 0, const EventCounterMode* counterMode = nullptr,
                                      bool disable = false, bool syncEc = false,
                                      const VantorValueMap* options = nullptr, uint64_t minEsId = 0,
                                      bool isProxy = false);
    VantorErrorCode eventStreamDestroy(VantorCallContext& context, uint64_t instId, uint64_t esId);
    VantorErrorCode eventStreamDestroy(uint64_t instId, uint64_t esId);
    VantorErrorCode eventStreamEnable(VantorCallContext& context, uint64_t instId, uint64_t esId);
    VantorErrorCode eventStreamEnable(uint64_t instId, uint64_t esId);
    VantorErrorCode eventStreamDisable(VantorCallContext& context, uint64_t instId, uint64_t esId);
    VantorErrorCode eventStreamDisable(uint64_t instId, uint64_t esId);
    VantorErrorCode eventStreamFlush(VantorCallContext& context, uint64_t instId, uint64_t esId);
    VantorErrorCode eventStreamFlush(uint64_t instId, uint64_t esId);
    VantorErrorCode eventStreamGetCounter(VantorCallContext& context, uint64_t instId, uint64_t esId, uint64_t& value);
    VantorErrorCode eventStreamGetCounter(uint64_t instId, uint64_t esId, uint64_t& value);
    VantorErrorCode eventStreamGetState(VantorCallContext& context, uint64_t instId, uint64_t esId,
                                        VantorValueMap& state);
    VantorErrorCode eventStreamGetState(uint64_t instId, uint64_t esId, VantorValueMap& state);
    VantorErrorCode eventStreamSetOptions(VantorCallContext& context, uint64_t instId, uint64_t esId,
                                          const VantorValueMap& options);
    VantorErrorCode eventStreamSetOptions(uint64_t instId, uint64_t esId, const VantorValueMap& options);
    VantorErrorCode eventStreamSetTraceRanges(VantorCallContext& context, uint64_t instId, uint64_t esId,
                                              const std::vector<uint64_t>& ranges, const std::string& aspect);
    VantorErrorCode eventStreamSetTraceRanges(uint64_t instId, uint64_t esId, const std::vector<uint64_t>& ranges,
                                              const std::string& aspect);
    VantorErrorCode eventStreamAction(VantorCallContext& context, uint64_t instId, uint64_t esId,
                                      const BreakpointAction& action);
    VantorErrorCode eventStreamAction(uint64_t instId, uint64_t esId, const BreakpointAction& action);

    // The tag of that name, else any tag the glob pattern matches, read as a boolean.
    static bool resourceHasTag(const std::map<std::string, VantorValue>& tags, const std::string& pattern);

    // Typed calls: the destination is written only when the call succeeded.
    template <class T>
    bool tryCallAndRead(VantorCallContext& context, T& destination) {
        if (!callAndWait(context)) return false;
        decodeResult(context, destination);
        return true;
    }
    template <class T>
    void callAndRead(VantorCallContext& context, T& destination) {
        tryCallAndRead(context, destination);
    }
    bool tryCall(VantorCallContext& context) { return callAndWait(context); }

    // Keeps an owned copy of the count response words received in the call. The words must hold
    // exactly one response message whose head counts count words; anything else answers
    // E_malformatted_response and leaves the call as it was, before anything is allocated.
    static VantorErrorCode storeResponse(VantorCallContext& context, const uint64_t* words, std::size_t count);

    static void decodeResult(VantorCallContext& context, ResourceInfoListTarget& out);
    static void decodeResult(VantorCallContext& context, ResourceReadResult& out);
    static void decodeResult(VantorCallContext& context, VantorValueMap& out);
    static void decodeResult(VantorCallContext& context, std::vector<InstanceInfo>& out);
    static void decodeResult(VantorCallContext& context, uint64_t& out);
    static void decodeResult(VantorCallContext& context, EventSourceInfo& out);

private:
    VantorLogger& logger_;
    bool throwOnError_;
    std::atomic<uint64_t> callerIdPart_{kNoInstanceId};
    std::atomic<uint32_t> counter_{0};
    VantorInterface* connection_ = nullptr;
    VantorPendingRequestSet pending_;
    std::chrono::milliseconds timeout_{60000};
    mutable std::mutex lastErrorMutex_;
    std::string lastError_;
};

// Host system time in microseconds (for elapsed times); always 0.
int32_t hostTimeMicroseconds(uint64_t* microseconds);
// User then kernel CPU time of this process in microseconds; 0, or the host's error code with
// the destination unchanged.
int32_t processCpuTimes(uint64_t* userAndKernelMicroseconds);

}  // namespace r0main
}  // namespace vantor
