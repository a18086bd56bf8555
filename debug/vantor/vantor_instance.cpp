#include "debug/vantor/vantor_instance.h"

#include "debug/vantor/u64json.h"
#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_event_buffer.h"

#include <cstring>

namespace vantor {
namespace r0main {

using namespace u64json;

namespace {

const char* const kGetPropertiesInfo =
    "{\"description\": \"The properties of this instance (name, id, component type and others).\","
    " \"args\": {\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\","
    " \"type\": \"NumberU64\"}}, \"errors\": [\"E_unknown_instance_id\"],"
    " \"retval\": {\"description\": \"Property name to value.\", \"type\": \"Map[String]Value\"}}";

const char* const kCppInterfaceTail =
    "\nIf this function is present it always returns a non-null pointer.\nThe caller of this function must make sure "
    "that the caller and callee use the same C++ interface class layout and run in the same process. This effectively "
    "means that they both must be compiled using the same compiler using the same header files. The returned pointer "
    "is only meaningful if caller and callee run in the same process.\nThe meta-information provided alongside the "
    "returned pointer in CppInterfacePointer can (and should) be used to do minimal compatibility checking between "
    "caller and callee, see 'CppInterfacePointer::isCompatibleWith()' in 'VantorObjects'.";

const std::size_t kCppInterfacePrefixLength = std::strlen("instance_getCppInterface");

}  // namespace

void toU64Json(VantorU64JsonWriter& w, const CppInterfacePointer& p) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("pointer").putU64(p.pointer);
    o.addMember("typeidName").putString(p.typeidName);
    o.addMember("typeidHashCode").putU64(p.typeidHashCode);
    o.addMember("sizeof").putU64(p.sizeofType);
    o.addMember("pid").putU64(p.pid);
}

void fromU64Json(VantorU64JsonReader& r, CppInterfacePointer& p) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("pointer"), p.pointer);
    o.readMember(VantorU64JsonKey("typeidName"), p.typeidName);
    o.readMember(VantorU64JsonKey("typeidHashCode"), p.typeidHashCode);
    o.readMember(VantorU64JsonKey("sizeof"), p.sizeofType);
    o.readMember(VantorU64JsonKey("pid"), p.pid);
}

// What the transport delivers to: requests go to the function table, responses to the calls
// waiting for them.
class VantorInstance::Receiver : public VantorInterface {
public:
    explicit Receiver(VantorInstance& owner) : owner_(owner) {}
    void vantorHandleMessage(const uint64_t* message) override { owner_.handleMessage(message); }
    VantorErrorCode vantorProcessMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }
    VantorInterface* vantorConnect(VantorInterface*, uint64_t*) override { return nullptr; }
    void vantorDisconnect(VantorInterface*) override {}
    bool vantorSubscribeSimulationTime(VantorSimulationTimeListener*) override { return false; }
    void vantorUnsubscribeSimulationTime(VantorSimulationTimeListener*) override {}

private:
    VantorInstance& owner_;
};

class VantorInstance::SimulationTimeListener : public VantorSimulationTimeListener {
public:
    explicit SimulationTimeListener(VantorInstance& owner) : owner_(owner) {}
    void simulationTimeRunningChanged(bool running) override { owner_.simulationTimeChanged(running); }

private:
    VantorInstance& owner_;
};

VantorInstance::VantorInstance(VantorInterface* transport, const std::string& name, uint32_t flags)
    : name_(name), logger_(name), client_(logger_, false), decoder_(this), transport_(transport) {
    construct(flags);
}

VantorInstance::VantorInstance(VantorInterface* transport, const std::string& name, GlobalInstanceTag)
    : name_(name), logger_(name), client_(logger_, false), decoder_(this), transport_(transport) {
    logger_.setInstanceIdToName([this](uint64_t id) { return instanceIdToName(id); });
    registerInstanceFunctions();
    if (!transport_) throw VantorInternalError("The global instance needs a transport.");
    receiver_.reset(new Receiver(*this));
    uint64_t id = kNoId;
    connection_ = transport_->vantorConnect(receiver_.get(), &id);
    if (!connection_ || id != 0) {
        if (connection_) transport_->vantorDisconnect(connection_);
        connection_ = nullptr;
        throw VantorInternalError("The global instance must be the first connection of its transport.");
    }
    id_ = 0;
    client_.setConnection(connection_);
    client_.setInstanceId(0);
    registrationError_ = E_ok;
    properties_["instName"].setString(name_);
    properties_["instId"].setU64(id_);
}

void VantorInstance::construct(uint32_t flags) {
    logger_.setInstanceIdToName([this](uint64_t id) { return instanceIdToName(id); });
    registerInstanceFunctions();
    const std::string requested = name_;
    if (transport_) {
        receiver_.reset(new Receiver(*this));
        uint64_t connectionId = kNoId;
        connection_ = transport_->vantorConnect(receiver_.get(), &connectionId);
        if (connection_) {
            client_.setConnection(connection_);
            // The connection's id lets the registration request carry a caller; it becomes the
            // instance id only when the registry accepts the name.
            client_.setInstanceId(connectionId);
            VantorCallContext context;
            context.beginRequest("instanceRegistry_registerInstance", 0);
            context.encoder.params().addMember("instName").putString(requested);
            if (flags & MakeNameUnique) context.encoder.params().addMember("makeUnique").putTrue();
            context.encoder.finishMessage();
            if (client_.callAndWait(context)) {
                try {
                    VantorU64JsonReader r = context.result;
                    VantorU64JsonObjectReader o = r.openObject();
                    o.readMember(VantorU64JsonKey("instId"), id_);
                    o.readMember(VantorU64JsonKey("instName"), name_);
                    registrationError_ = E_ok;
                } catch (const VantorErrorException& e) {
                    registrationError_ = e.getErrorCode();
                }
            } else {
                registrationError_ = context.errorCode;
            }
            if (registrationError_ != E_ok) {
                id_ = kNoId;
                client_.clearInstanceId();
                client_.setConnection(nullptr);
                transport_->vantorDisconnect(connection_);
                connection_ = nullptr;
                if (flags & ThrowOnRegistrationFailure)
                    throw VantorErrorExceptionString(registrationError_,
                                                     "Failed to register instance '" + requested + "'.");
                return;
            }
        }
    }
    if (!connection_) {
        registrationError_ = E_not_connected;
        if (flags & ThrowOnRegistrationFailure)
            throw VantorErrorExceptionString(E_not_connected,
                                             "Failed to register instance '" + requested + "' (no connection interface).");
        return;
    }
    client_.setInstanceId(id_);
    logger_.setName(name_);
    decoder_.logger().setName(name_);
    properties_["instName"].setString(name_);
    properties_["instId"].setU64(id_);
}

VantorInstance::~VantorInstance() {
    if (simTimeListener_ && transport_) transport_->vantorUnsubscribeSimulationTime(simTimeListener_.get());
    // The buffers' streams are destroyed through calls, while the instance is still reachable.
    eventBuffers_.reset();
    if (connection_) {
        if (id_ != 0 && registrationError_ == E_ok) {
            VantorCallContext context;
            context.beginRequest("instanceRegistry_unregisterInstance", 0);
            try {
                client_.callAndWait(context);
            } catch (const VantorErrorException& e) {
                logger_.error("Unregistering failed: %s\n", e.what());
            }
        }
        transport_->vantorDisconnect(connection_);
        connection_ = nullptr;
    }
    builder_.reset();
}

void VantorInstance::registerInstanceFunctions() {
    static const VantorValue* const info =
        VantorFunctionDecoder::sharedFunctionInfo("instance_getProperties", kGetPropertiesInfo, "VantorInstance");
    decoder_.registerFunction(this, "instance_getProperties", &VantorInstance::handleGetProperties, info);
}

VantorEventBuffers* VantorInstance::getEventBuffers() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!eventBuffers_) eventBuffers_.reset(new VantorEventBuffers(this));
    return eventBuffers_.get();
}

VantorInstanceBuilder* VantorInstance::getBuilder() {
    if (!builder_) builder_.reset(new VantorInstanceBuilder(this));
    return builder_.get();
}

std::string VantorInstance::instanceIdToName(uint64_t id) {
    if (id == 0) return "framework.GlobalInstance";
    if (id == id_) return name_;
    return "instId=" + std::to_string(id);
}

void VantorInstance::handleMessage(const uint64_t* message) {
    uint64_t head = message[0];
    std::size_t size = std::size_t(head & kLow48);
    if (topByte(head) == 0xE2) {
        try {
            client_.pending().vantorHandleMessage(message);
        } catch (const VantorErrorException& e) {
            logger_.error("Dropped a response: %s\n", e.what());
        }
        return;
    }
    VantorReceivedRequest request(this);
    try {
        request.parse(message, size);
    } catch (const VantorErrorException& e) {
        if (topByte(head) == 0xE0 && size >= 3) {
            VantorU64JsonWriter w;
            VantorU64JsonWriter::MessageScope scope(w, message[1] >> 32);
            scope.setRequestId(message[1]);
            scope.setError(e.getErrorCode(), e.getMessage());
            scope.close();
            sendMessage(w.data());
        } else {
            logger_.error("Dropped a malformed notification: %s\n", e.what());
        }
        return;
    }
    decoder_.vantorHandleRequest(request);
}

void VantorInstance::processPendingMessages() {
    if (connection_) connection_->vantorProcessMessages(false);
}

void VantorInstance::sendMessage(const uint64_t* message) {
    if (connection_) connection_->vantorHandleMessage(message);
}

void VantorInstance::handleGetProperties(VantorReceivedRequest& request) {
    VantorValueMap copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = properties_;
    }
    request.beginResponse().putObject(copy);
    request.sendResponse();
}

void VantorInstance::handleGetCppInterface(VantorReceivedRequest& request) {
    const std::string& method = request.getMethodName();
    auto it = cppInterfaces_.find(method.size() >= kCppInterfacePrefixLength ? method.substr(kCppInterfacePrefixLength)
                                                                            : std::string());
    if (it == cppInterfaces_.end()) {
        request.respondError(E_function_not_supported_by_instance, "instance does not support this function");
        return;
    }
    toU64Json(request.beginResponse(), it->second);
    request.sendResponse();
}

std::string VantorInstance::cppInterfaceFunctionInfo(const std::string& description) {
    return "{    \"description\": " + toJsonStringLiteral(description + kCppInterfaceTail) +
           ",    \"args\": {        \"instId\": {            \"description\": \"Opaque number uniquely identifying the "
           "target instance.\",            \"type\": \"NumberU64\"        }    },    \"errors\": [        "
           "\"E_unknown_instance_id\"    ],    \"retval\": {        \"description\": \"Pointer to the requested C++ "
           "interface (and associated meta-information) of this instance. Use 'CppInterfacePointer::isCompatibleWith()' "
           "to do a minimal compatibility check before using the pointer.\",        \"type\": \"CppInterfacePointer\"    "
           "}}";
}

bool VantorInstance::isSimulationTimeRunning() {
    std::lock_guard<std::mutex> lock(simTimeMutex_);
    if (!simTimeListener_ && transport_) {
        simTimeListener_.reset(new SimulationTimeListener(*this));
        simTimeRunning_ = transport_->vantorSubscribeSimulationTime(simTimeListener_.get());
    }
    return simTimeRunning_;
}

void VantorInstance::simulationTimeChanged(bool running) {
    {
        std::lock_guard<std::mutex> lock(simTimeMutex_);
        simTimeRunning_ = running;
    }
    if (!running) answerPendingSyncStep();
}

void VantorInstance::setPendingSyncStep(uint64_t requestId, bool stateToRestore) {
    std::lock_guard<std::mutex> lock(mutex_);
    pendingSyncStepId_ = requestId;
    pendingSyncStepRestore_ = stateToRestore;
    if (requestId == kNoId) syncStepClaimed_ = false;
}

bool VantorInstance::claimSyncStep() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (syncStepClaimed_) return false;
    syncStepClaimed_ = true;
    return true;
}

bool VantorInstance::setSyncStepEventBuffer(uint64_t eventBufferId) {
    if (eventBufferId != kNoId && !getEventBuffers()->exists(eventBufferId)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    syncStepEventBuffer_ = eventBufferId;
    return true;
}

void VantorInstance::answerPendingSyncStep() {
    uint64_t requestId;
    bool restore;
    uint64_t buffer;
    VantorEventBuffers* buffers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pendingSyncStepId_ == kNoId) return;
        requestId = pendingSyncStepId_;
        restore = pendingSyncStepRestore_;
        pendingSyncStepId_ = kNoId;
        syncStepClaimed_ = false;
        buffer = syncStepEventBuffer_;
        buffers = eventBuffers_.get();
    }
    if (!restore) {
        VantorCallContext context;
        VantorValueMap params;
        params["enable"].setBool(false);
        client_.call(context, id_, "perInstanceExecution_setState", params);
    }
    // The waiting step always gets its answer: the events its buffer recorded (the buffer is
    // emptied), or the empty object when it has no buffer.
    VantorU64JsonWriter w;
    VantorU64JsonWriter::MessageScope scope(w, requestId >> 32);
    scope.setRequestId(requestId);
    SyncStepResult recorded;
    if (buffer != kNoId && buffers && buffers->read(buffer, recorded, true)) {
        toU64Json(scope.beginResult(), recorded);
    } else {
        VantorU64JsonWriter::ObjectScope o(scope.beginResult());
    }
    scope.close();
    sendMessage(w.data());
}

}  // namespace r0main
}  // namespace vantor
