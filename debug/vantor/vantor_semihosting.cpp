#include "debug/vantor/vantor_semihosting.h"

#include "debug/vantor/vantor_instance.h"


namespace vantor {
namespace r0main {

namespace {

const char* const kProvideInputDataInfo =
    "{\"args\": {\"data\": {\"description\": \"Bytes to be provided to the file descriptor 'fDes' as input data. This "
    "must not be empty.\", \"type\": \"ByteArray\"}, \"fDes\": {\"description\": \"File descriptor number used for "
    "input. This is usually 0, meaning stdin. This value should be passed to the semihosting_provideInputData() "
    "function when passing data.\", \"type\": \"NumberU64\"}, \"instId\": {\"description\": \"Opaque number uniquely "
    "identifying the target instance to which the input data should be sent.\", \"type\": \"NumberU64\"}}, "
    "\"description\": \"Feeds user input as a sequence of bytes into the model for a semihosted read.\", \"errors\": "
    "[\"E_unknown_instance_id\", \"E_unknown_file_descriptor\", \"E_data_size_error\"], \"retval\": {\"description\": "
    "\"Function has no return value.\", \"type\": \"Null\"}}";
const char* const kReturnInfo =
    "{\"args\": {\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance to which the "
    "return value should be sent. This must be the instId argument of the current ec_FOO() callback.\", \"type\": "
    "\"NumberU64\"}, \"retval\": {\"description\": \"Return value of the function being called. The semantics depend "
    "on the function being called.\", \"type\": \"NumberU64\"}}, \"description\": \"Returns a value from a "
    "semihosting override function. Must be called from within the event callback of the "
    "VANTOR_SEMIHOSTING_CALL_EXTENSION event, before that callback returns, and from no other event callback; "
    "otherwise it yields E_invalid_context.\", \"errors\": [\"E_unknown_instance_id\", \"E_invalid_context\"], "
    "\"retval\": {\"description\": \"Function has no return value.\", \"type\": \"Null\"}}";
const char* const kNotImplementedInfo =
    "{\"args\": {\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance. This must be "
    "the instId argument of the current ec_FOO() callback.\", \"type\": \"NumberU64\"}}, \"description\": \"Called "
    "instead of semihosting_return from within the ec_FOO() callback of the VANTOR_SEMIHOSTING_CALL_EXTENSION event "
    "by a client that overrides only some semihosting functions: this function was not executed and is to be "
    "handled by another client or by the built-in implementation.\", \"errors\": [\"E_unknown_instance_id\", "
    "\"E_invalid_context\"], \"retval\": {\"description\": \"Function has no return value.\", \"type\": \"Null\"}}";

const char* const kFdesInputText =
    "File descriptor number used for input. This is usually 0, meaning stdin. This value should be passed to the "
    "semihosting_provideInputData() function when passing data.";
const char* const kOperationText = "Value of the semihosting 2.0 OPERATION NUMBER REGISTER.";
const char* const kParameterText = "Value of the semihosting 2.0 PARAMETER REGISTER.";

const char* const kSourceNames[] = {"VANTOR_SEMIHOSTING_INPUT_REQUEST", "VANTOR_SEMIHOSTING_INPUT_UNBLOCKED",
                                    "VANTOR_SEMIHOSTING_OUTPUT", "VANTOR_SEMIHOSTING_CALL",
                                    "VANTOR_SEMIHOSTING_CALL_EXTENSION"};

// The words of a byte string, eight to a word, least significant byte first.
std::vector<uint64_t> packBytes(const uint8_t* data, uint64_t size) {
    std::vector<uint64_t> words(std::size_t((size + 7) / 8), 0);
    for (uint64_t i = 0; i < size; ++i) words[std::size_t(i / 8)] |= uint64_t(data[i]) << (i % 8 * 8);
    return words;
}

}  // namespace

// ---- streams ----

VantorErrorCode VantorInstanceSemihosting::SemihostingEventStream::enable() {
    std::lock_guard<std::mutex> state(stateMutex_);
    if (enabled_) return E_ok;
    VantorInstanceSemihosting* owner = owner_;
    if (!owner) return E_error_enabling_event_stream;
    if (kind_ != CallExtension) {
        owner->streams_[kind_].addStream(this);
        enabled_ = true;
        return E_ok;
    }
    if (!isSyncEc()) return E_error_enabling_event_stream;
    std::lock_guard<std::mutex> lock(owner->callLock_);
    if (owner->callState_ != Idle) return E_error_enabling_event_stream;
    owner->streams_[kind_].addStream(this);
    enabled_ = true;
    return E_ok;
}

VantorErrorCode VantorInstanceSemihosting::SemihostingEventStream::disable() {
    std::lock_guard<std::mutex> state(stateMutex_);
    if (!enabled_) return E_ok;
    VantorInstanceSemihosting* owner = owner_;
    if (!owner) {
        enabled_ = false;
        return E_ok;
    }
    if (kind_ != CallExtension) {
        owner->streams_[kind_].removeStream(this);
        enabled_ = false;
        return E_ok;
    }
    std::lock_guard<std::mutex> lock(owner->callLock_);
    if (owner->callState_ != Idle) return E_error_disabling_event_stream;
    owner->streams_[kind_].removeStream(this);
    enabled_ = false;
    return E_ok;
}

VantorErrorCode VantorInstanceSemihosting::SemihostingEventStream::setOptions(const VantorValueMap& options,
                                                                              std::string& errorText) {
    for (const auto& o : options) {
        if (o.first != "useByteArray") {
            errorText = "Unknown option '" + o.first + "'";
            return E_unsupported_option_name;
        }
        setUseByteArray(o.second.getAsBool(false));
    }
    return E_ok;
}

VantorInstanceSemihosting::SemihostingEventStream::~SemihostingEventStream() {
    VantorInstanceSemihosting* owner = owner_;
    if (!owner) return;
    {
        std::lock_guard<std::mutex> lock(owner->createdLock_);
        owner->created_.erase(this);
    }
    // An enabled stream that a set keeps alive cannot get here; one owned by its maker can.
    if (!enabled_) return;
    if (kind_ != CallExtension) {
        owner->streams_[kind_].removeStream(this);
        return;
    }
    // Whatever the call state: a destroyed stream must never be walked by a call. A call in
    // progress skips streams that left the set.
    std::lock_guard<std::mutex> lock(owner->callLock_);
    owner->streams_[kind_].removeStream(this);
}

// ---- set-up ----

VantorInstanceSemihosting::VantorInstanceSemihosting(VantorInstance* instance, VantorInstanceEvent* eventService)
    : logger_(std::string()) {
    if (!instance) return;
    attachToInstance(instance);
    if (eventService) attachToEventService(eventService);
}

VantorInstanceSemihosting::~VantorInstanceSemihosting() {
    // The event service still owns the streams and outlives this service: cut them loose.
    for (VantorEventEmitterBase& set : streams_) {
        std::shared_ptr<const VantorEventEmitterBase::StreamList> attached = set.streams();
        for (const auto& s : *attached) {
            set.removeStream(s.get());
            static_cast<SemihostingEventStream*>(s.get())->detach();
        }
    }
    std::lock_guard<std::mutex> lock(createdLock_);
    for (SemihostingEventStream* s : created_) s->detach();
}

void VantorInstanceSemihosting::attachToInstance(VantorInstance* instance) {
    instance_ = instance;
    logger_.setName(instance->getInstanceName());
    instance->decoder().registerFunction(this, "semihosting_provideInputData",
                                         &VantorInstanceSemihosting::handleProvideInputData, kProvideInputDataInfo,
                                         "VantorInstanceSemihosting");
}

void VantorInstanceSemihosting::declareSource(SemihostingEventKind kind) {
    EventSourceInfo& s = eventService_->addEventSource(kSourceNames[kind]);
    switch (kind) {
    case InputRequest:
        s.addField("FDES", "uint", 8, kFdesInputText);
        s.addField("NONBLOCK", "bool", 1,
                   "If true this request stems from a non-blocking read operation.If false the target instance is "
                   "stuck in a blocking read until it receives enough data.");
        s.addField("RAW", "bool", 1,
                   "If true, all following user input is to be fed into the model as soon as it is available, as "
                   "with a terminal in raw mode. If false, input is fed in when the user presses the return key "
                   "(cooked mode) and the user interface may let the user edit the line first. The mode stays until "
                   "the next VANTOR_SEMIHOSTING_INPUT_REQUEST or VANTOR_SEMIHOSTING_INPUT_UNBLOCKED event for the "
                   "same descriptor.");
        s.addField("SIZEHINT", "uint", 8, "Number of bytes which the model will consume immediately.");
        s.hasSideEffects = true;
        break;
    case InputUnblocked:
        s.addField("FDES", "uint", 8, "File descriptor number used for input. This is usually 0, meaning stdin.");
        s.hasSideEffects = true;
        break;
    case Output:
        s.addField("DATA", "uint", 0, "Characters (bytes) which are written to the file descriptor.");
        s.addField("SIZE", "uint", 8, "Number of bytes in DATA (redundant when useByteArrays==true).");
        s.addField("FDES", "uint", 8,
                   "File descriptor number used for input. This is usually 1, meaning stdout or 2 meaning stderr. "
                   "Other values have target instance or target application specific semantics.");
        s.addOption("useByteArray", "bool", VantorValue(true), true,
                    "Use byte array type for DATA (true, default) or use uint64_t[] array for DATA and use SIZE as "
                    "size (false).");
        break;
    case Call:
    case CallExtension:
        s.addField("OPERATION", "uint", 8, kOperationText);
        s.addField("PARAMETER", "uint", 8, kParameterText);
        s.hasSideEffects = kind == CallExtension;
        break;
    }
    s.streamCreation = EventSourceInfo::StreamCreation::fromMember<VantorInstanceSemihosting,
                                                                   &VantorInstanceSemihosting::createEventStream>(this);
    kindBySource_[s.evSrcId] = kind;
}

void VantorInstanceSemihosting::attachToEventService(VantorInstanceEvent* eventService) {
    eventService_ = eventService;
    for (SemihostingEventKind k : {InputRequest, InputUnblocked, Output, Call}) declareSource(k);
}

void VantorInstanceSemihosting::enableCallExtension() {
    if (callState_ != NoExtension) return;
    std::lock_guard<std::mutex> lock(callLock_);
    callState_ = Idle;
    if (eventService_) declareSource(CallExtension);
    if (instance_) {
        VantorFunctionDecoder& d = instance_->decoder();
        d.registerFunction(this, "semihosting_return", &VantorInstanceSemihosting::handleReturn, kReturnInfo,
                           "VantorInstanceSemihosting");
        d.registerFunction(this, "semihosting_notImplemented", &VantorInstanceSemihosting::handleNotImplemented,
                           kNotImplementedInfo, "VantorInstanceSemihosting");
    }
}

VantorErrorCode VantorInstanceSemihosting::createEventStream(const EventSourceInfo& source, EventStream*& out) {
    auto it = kindBySource_.find(source.evSrcId);
    if (it == kindBySource_.end()) return E_unknown_event_source;
    SemihostingEventStream* s = new SemihostingEventStream(this, it->second);
    {
        std::lock_guard<std::mutex> lock(createdLock_);
        created_.insert(s);
    }
    out = s;
    return E_ok;
}

namespace {

// How long a waiting call sleeps between looks at its thread's messages, and how often it asks
// whether its clients are still there.
constexpr std::chrono::milliseconds kPollInterval(10);
constexpr std::chrono::milliseconds kPresenceInterval(100);

}  // namespace

bool VantorInstanceSemihosting::anyClientPresent(const std::vector<uint64_t>& clients) {
    if (!instance_) return false;
    for (uint64_t id : clients) {
        VantorCallContext probe;
        VantorErrorCode rc = instance_->client().call(probe, id, "instance_getProperties");
        // A client that is there answers; one that is gone is refused by the transport.
        if (rc != E_unknown_instance_id && rc != E_not_connected) return true;
    }
    return false;
}

bool VantorInstanceSemihosting::waitForClients(std::unique_lock<std::mutex>& lock, std::condition_variable& cond,
                                               const std::vector<uint64_t>& clients,
                                               std::chrono::steady_clock::time_point& nextCheck) {
    lock.unlock();
    if (instance_) instance_->processPendingMessages();
    bool present = true;
    if (std::chrono::steady_clock::now() >= nextCheck) {
        present = anyClientPresent(clients);
        nextCheck = std::chrono::steady_clock::now() + kPresenceInterval;
    }
    lock.lock();
    if (present) cond.wait_for(lock, kPollInterval);
    return present;
}

// ---- console input and output ----

std::vector<uint8_t> VantorInstanceSemihosting::readInput(uint64_t fDes, uint64_t maxSize, uint64_t flags) {
    std::vector<uint8_t> result;
    const bool raw = (flags & ReadRaw) != 0;
    const bool nonBlocking = (flags & ReadNonBlocking) != 0;
    bool requested = false;
    VantorEventEmitterBase& requests = streams_[InputRequest];
    std::unique_lock<std::mutex> lock(inputLock_);
    PendingInput* entry = &pendingInput_[fDes];
    if (entry->bytes.empty() && !(flags & ReadBufferedOnly) && requests.hasStreams()) {
        requests.beginEvent(0);
        requests.addFieldU64(VantorU64JsonKey("FDES"), fDes);
        if (nonBlocking) requests.addFieldBool(VantorU64JsonKey("NONBLOCK"), true);
        if (raw) requests.addFieldBool(VantorU64JsonKey("RAW"), true);
        requests.addFieldU64(VantorU64JsonKey("SIZEHINT"), maxSize);
        std::vector<uint64_t> asked;
        for (const auto& s : requests.eventStreams()) asked.push_back(s->getEcInstId());
        requested = !asked.empty();
        lock.unlock();
        requests.emitEvent();
        lock.lock();
        entry = &pendingInput_[fDes];
        if (requested && !nonBlocking) {
            unblockRequested_.exchange(0);
            auto nextCheck = std::chrono::steady_clock::now() + kPresenceInterval;
            while (entry->bytes.empty()) {
                if (entry->endOfInput) {
                    entry->endOfInput = false;
                    break;
                }
                if (unblockRequested_.exchange(0)) break;
                // Every client asked has gone: nobody will type anything.
                if (!waitForClients(lock, inputCond_, asked, nextCheck)) break;
                entry = &pendingInput_[fDes];
            }
        }
    }
    while (!entry->bytes.empty() && (maxSize == 0 || result.size() < maxSize)) {
        uint8_t b = entry->bytes.front();
        entry->bytes.pop_front();
        result.push_back(b);
        if (!raw && b == 10) break;
    }
    lock.unlock();
    VantorEventEmitterBase& unblocked = streams_[InputUnblocked];
    if (requested && unblocked.hasStreams()) {
        unblocked.beginEvent(0);
        unblocked.addFieldU64(VantorU64JsonKey("FDES"), fDes);
        unblocked.emitEvent();
    }
    return result;
}

void VantorInstanceSemihosting::unblockInput() {
    {
        std::lock_guard<std::mutex> lock(inputLock_);
        unblockRequested_.store(1);
    }
    inputCond_.notify_all();
}

void VantorInstanceSemihosting::handleProvideInputData(VantorReceivedRequest& request) {
    uint64_t fDes = 0;
    std::vector<uint8_t> data;
    request.getArg(VantorU64JsonKey("fDes"), fDes);
    request.getArgBytes(VantorU64JsonKey("data"), data);
    uint64_t size = 0;
    if (request.getOptionalArg(VantorU64JsonKey("size"), size) && size < data.size()) data.resize(std::size_t(size));
    {
        std::lock_guard<std::mutex> lock(inputLock_);
        PendingInput& entry = pendingInput_[fDes];
        if (data.empty())
            entry.endOfInput = true;
        else
            entry.bytes.insert(entry.bytes.end(), data.begin(), data.end());
    }
    inputCond_.notify_all();
    request.respondVoid();
}

bool VantorInstanceSemihosting::writeOutput(uint64_t fDes, const uint8_t* data, uint64_t size) {
    VantorEventEmitterBase& out = streams_[Output];
    if (!out.hasStreams()) return false;
    if (size == 0) return true;
    out.beginEvent(0);
    std::vector<uint64_t> words;
    for (const auto& s : out.eventStreams()) {
        if (s->useByteArray()) {
            s->addField("DATA", data, std::size_t(size));
        } else {
            if (words.empty()) words = packBytes(data, size);
            s->addField("DATA", words);
        }
        s->addFieldU64(VantorU64JsonKey("SIZE"), size);
        s->addFieldU64(VantorU64JsonKey("FDES"), fDes);
    }
    out.emitEvent();
    return true;
}

// ---- calls ----

void VantorInstanceSemihosting::emitCallEvent(uint64_t operation, uint64_t parameter) {
    VantorEventEmitterBase& calls = streams_[Call];
    if (!calls.hasStreams()) return;
    calls.beginEvent(0);
    calls.addFieldU64(VantorU64JsonKey("OPERATION"), operation);
    calls.addFieldU64(VantorU64JsonKey("PARAMETER"), parameter);
    calls.emitEvent();
}

VantorInstanceSemihosting::SemihostingCallResult VantorInstanceSemihosting::performSemihostingCall(
    uint64_t operation, uint64_t parameter) {
    static const char* const kInProgress =
        "Cannot perform a semihosting call while another semihosting call is in progress.";
    SemihostingCallResult result;
    // Declared before the lock: the list may hold the last reference to a stream, whose
    // destructor may take callLock.
    std::shared_ptr<const VantorEventEmitterBase::StreamList> extension;
    std::unique_lock<std::mutex> lock(callLock_);
    SemihostingCallState state = callState_;
    if (state == WaitingForClient || state == Returned || state == NotImplemented || callStarting_)
        throw VantorInternalError(kInProgress);
    // The call event goes out with callLock released, so that a client answering or switching
    // streams from within its callback on this thread does not lock against itself.
    if (state == NoExtension) {
        lock.unlock();
        emitCallEvent(operation, parameter);
        return result;
    }
    callStarting_ = true;
    lock.unlock();
    try {
        emitCallEvent(operation, parameter);
    } catch (...) {
        lock.lock();
        callStarting_ = false;
        throw;
    }
    lock.lock();
    callStarting_ = false;
    returnValue_ = 0;
    // The set cannot change while the state is not Idle, except by a stream's destruction: walk
    // the list taken now and skip streams that left the set.
    extension = streams_[CallExtension].streams();
    try {
        for (const auto& s : *extension) {
            if (!streams_[CallExtension].hasStream(s.get())) continue;
            callState_ = WaitingForClient;
            s->beginEvent(0);
            s->addFieldU64(VantorU64JsonKey("OPERATION"), operation);
            s->addFieldU64(VantorU64JsonKey("PARAMETER"), parameter);
            lock.unlock();
            bool delivered = s->finishEvent(true);
            lock.lock();
            // An event its client never saw (out of its ranges, or the client gone) is no
            // answer to wait for: that client does not implement the call.
            if (!delivered && callState_ == WaitingForClient) callState_ = NotImplemented;
            const std::vector<uint64_t> client{s->getEcInstId()};
            auto nextCheck = std::chrono::steady_clock::now() + kPresenceInterval;
            while (callState_ == WaitingForClient) {
                if (!waitForClients(lock, callCond_, client, nextCheck) && callState_ == WaitingForClient)
                    callState_ = NotImplemented;
            }
            state = callState_;
            if (state == NoExtension || state == Idle)
                throw VantorInternalError("Unexpected semihosting state transition.");
            if (state == Returned) break;
        }
    } catch (...) {
        // The call is over either way: later calls must not find it in progress.
        if (!lock.owns_lock()) lock.lock();
        if (callState_ != NoExtension) callState_ = Idle;
        lock.unlock();
        throw;
    }
    result.handled = callState_ == Returned;
    result.value = result.handled ? returnValue_ : 0;
    callState_ = Idle;
    lock.unlock();
    return result;
}

void VantorInstanceSemihosting::answerCall(VantorReceivedRequest& request, bool returned) {
    // The value is read before anything changes: a request that fails leaves the call waiting.
    uint64_t value = 0;
    if (returned) request.getArg(VantorU64JsonKey("retval"), value);
    std::unique_lock<std::mutex> lock(callLock_);
    if (callState_ != WaitingForClient) {
        lock.unlock();
        request.respondError(E_invalid_context, returned ? "Unprompted semihosting_return() call."
                                                         : "Unprompted semihosting_notImplemented() call.");
        return;
    }
    if (returned) {
        callState_ = Returned;
        returnValue_ = value;
    } else {
        callState_ = NotImplemented;
    }
    lock.unlock();
    callCond_.notify_all();
    request.respondVoid();
}

void VantorInstanceSemihosting::handleReturn(VantorReceivedRequest& request) { answerCall(request, true); }

void VantorInstanceSemihosting::handleNotImplemented(VantorReceivedRequest& request) { answerCall(request, false); }

}  // namespace r0main
}  // namespace vantor
