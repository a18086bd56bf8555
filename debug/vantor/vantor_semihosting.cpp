#include "debug/vantor/vantor_semihosting.h"

#include "debug/vantor/vantor_instance.h"

#include <thread>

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
    if (enabled_) return E_ok;
    if (!owner_) return E_error_enabling_event_stream;
    if (kind_ != CallExtension) {
        owner_->streams_[kind_].addStream(this);
        enabled_ = true;
        return E_ok;
    }
    if (!isSyncEc()) return E_error_enabling_event_stream;
    std::lock_guard<std::mutex> lock(owner_->callLock_);
    if (owner_->callState_ != Idle) return E_error_enabling_event_stream;
    owner_->streams_[kind_].addStream(this);
    enabled_ = true;
    return E_ok;
}

VantorErrorCode VantorInstanceSemihosting::SemihostingEventStream::disable() {
    if (!enabled_) return E_ok;
    if (!owner_) {
        enabled_ = false;
        return E_ok;
    }
    if (kind_ != CallExtension) {
        owner_->streams_[kind_].removeStream(this);
        enabled_ = false;
        return E_ok;
    }
    std::lock_guard<std::mutex> lock(owner_->callLock_);
    if (owner_->callState_ != Idle) return E_error_disabling_event_stream;
    owner_->streams_[kind_].removeStream(this);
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
    if (!owner_) return;
    owner_->created_.erase(this);
    if (!enabled_) return;
    if (kind_ != CallExtension) {
        owner_->streams_[kind_].removeStream(this);
        return;
    }
    // Whatever the call state: a destroyed stream must never be walked by a call. A call in
    // progress skips streams that left the set.
    std::lock_guard<std::mutex> lock(owner_->callLock_);
    owner_->streams_[kind_].removeStream(this);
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
        while (set.hasStreams()) {
            EventStream* s = *set.streams().begin();
            set.removeStream(s);
            static_cast<SemihostingEventStream*>(s)->detach();
        }
    }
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
    created_.insert(s);
    out = s;
    return E_ok;
}

void VantorInstanceSemihosting::processMessages() {
    if (instance_) instance_->processPendingMessages();
    // Without a message queue on this thread the answer comes from another thread: let it run.
    std::this_thread::yield();
}

// ---- console input and output ----

std::vector<uint8_t> VantorInstanceSemihosting::readInput(uint64_t fDes, uint64_t maxSize, uint64_t flags) {
    std::vector<uint8_t> result;
    const bool raw = (flags & ReadRaw) != 0;
    const bool nonBlocking = (flags & ReadNonBlocking) != 0;
    bool requested = false;
    std::unique_lock<std::mutex> lock(inputLock_);
    PendingInput* entry = &pendingInput_[fDes];
    VantorEventEmitterBase& requests = streams_[InputRequest];
    if (entry->bytes.empty() && !(flags & ReadBufferedOnly) && requests.hasStreams()) {
        requests.beginEvent(0);
        requests.addFieldU64(VantorU64JsonKey("FDES"), fDes);
        if (nonBlocking) requests.addFieldBool(VantorU64JsonKey("NONBLOCK"), true);
        if (raw) requests.addFieldBool(VantorU64JsonKey("RAW"), true);
        requests.addFieldU64(VantorU64JsonKey("SIZEHINT"), maxSize);
        requested = true;
        lock.unlock();
        requests.emitEvent();
        lock.lock();
        entry = &pendingInput_[fDes];
        if (!nonBlocking) {
            unblockRequested_.exchange(0);
            while (entry->bytes.empty()) {
                lock.unlock();
                processMessages();
                lock.lock();
                entry = &pendingInput_[fDes];
                if (entry->endOfInput) {
                    entry->endOfInput = false;
                    break;
                }
                if (unblockRequested_.exchange(0)) break;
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
    std::lock_guard<std::mutex> lock(inputLock_);
    unblockRequested_.store(1);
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
    request.respondVoid();
}

bool VantorInstanceSemihosting::writeOutput(uint64_t fDes, const uint8_t* data, uint64_t size) {
    VantorEventEmitterBase& out = streams_[Output];
    if (!out.hasStreams()) return false;
    if (size == 0) return true;
    out.beginEvent(0);
    std::vector<uint64_t> words;
    for (EventStream* s : out.streams()) {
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
    // a copy and skip streams that left the set.
    std::vector<EventStream*> extension(streams_[CallExtension].streams().begin(),
                                        streams_[CallExtension].streams().end());
    try {
        for (EventStream* s : extension) {
            if (!streams_[CallExtension].hasStream(s)) continue;
            callState_ = WaitingForClient;
            s->beginEvent(0);
            s->addFieldU64(VantorU64JsonKey("OPERATION"), operation);
            s->addFieldU64(VantorU64JsonKey("PARAMETER"), parameter);
            lock.unlock();
            s->finishEvent(true);
            lock.lock();
            while (callState_ == WaitingForClient) {
                lock.unlock();
                processMessages();
                lock.lock();
            }
            state = callState_;
            if (state == NoExtension || state == Idle)
                throw VantorInternalError("Unexpected semihosting state transition.");
            if (state == Returned) break;
        }
    } catch (...) {
        // The call is over either way: later calls must not find it in progress.
        if (callState_ != NoExtension) callState_ = Idle;
        throw;
    }
    result.handled = callState_ == Returned;
    result.value = result.handled ? returnValue_ : 0;
    callState_ = Idle;
    return result;
}

void VantorInstanceSemihosting::answerCall(VantorReceivedRequest& request, bool returned) {
    std::unique_lock<std::mutex> lock(callLock_);
    if (callState_ != WaitingForClient) {
        lock.unlock();
        request.respondError(E_invalid_context, returned ? "Unprompted semihosting_return() call."
                                                         : "Unprompted semihosting_notImplemented() call.");
        return;
    }
    if (returned) {
        callState_ = Returned;
        returnValue_ = 0;
        request.getArg(VantorU64JsonKey("retval"), returnValue_);
    } else {
        callState_ = NotImplemented;
    }
    lock.unlock();
    request.respondVoid();
}

void VantorInstanceSemihosting::handleReturn(VantorReceivedRequest& request) { answerCall(request, true); }

void VantorInstanceSemihosting::handleNotImplemented(VantorReceivedRequest& request) { answerCall(request, false); }

}  // namespace r0main
}  // namespace vantor
