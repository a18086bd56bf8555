// One instance of the instance debug interface: its registration with the global instance, its
// properties, its function table, its client for calls to other instances, and its services.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_function_decoder.h"
#include "debug/vantor/vantor_interface.h"
#include "debug/vantor/vantor_logger.h"
#include "debug/vantor/vantor_text.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {

class VantorInstanceBuilder;
class VantorInstanceEvent;
class VantorEventBuffers;
struct EventSourceInfo;
struct ResourceInfo;

// An object published in process through "instance_getCppInterface<Name>".
struct CppInterfacePointer {
    uint64_t pointer = 0;
    std::string typeidName;
    uint64_t typeidHashCode = 0;
    uint64_t sizeofType = 0;
    uint64_t pid = 0;
};
void toU64Json(VantorU64JsonWriter& w, const CppInterfacePointer& p);
void fromU64Json(VantorU64JsonReader& r, CppInterfacePointer& p);

class VANTOR_VISIBLE VantorInstance {
public:
    enum Flags : uint32_t {
        // Asks the registry to make the name unique when it is taken.
        MakeNameUnique = 1,
        // A failed registration raises instead of only keeping the code.
        ThrowOnRegistrationFailure = 2,
    };

    VantorInstance(VantorInterface* transport, const std::string& name, uint32_t flags = 0);
    // The global instance itself: id 0, registered by no one.
    struct GlobalInstanceTag {};
    VantorInstance(VantorInterface* transport, const std::string& name, GlobalInstanceTag);
    VantorInstance(const VantorInstance&) = delete;
    VantorInstance& operator=(const VantorInstance&) = delete;
    virtual ~VantorInstance();

    static constexpr uint64_t kNoId = ~uint64_t(0);
    uint64_t getInstanceId() const { return id_; }
    const std::string& getInstanceName() const { return name_; }
    // E_ok after a registration that succeeded, else the code it failed with.
    VantorErrorCode getRegistrationError() const { return registrationError_; }
    bool isRegistered() const { return registrationError_ == E_ok; }

    VantorValueMap& properties() { return properties_; }
    std::mutex& mutex() { return mutex_; }
    VantorLogger& logger() { return logger_; }
    VantorClient& client() { return client_; }
    VantorFunctionDecoder& decoder() { return decoder_; }
    VantorInterface* getTransport() const { return transport_; }
    // Set by the framework for the instances of components.
    bool isComponentInstance() const { return componentInstance_; }
    void setComponentInstance(bool flag) { componentInstance_ = flag; }

    // Never null for a live instance; created on first use and deleted with the instance.
    VantorInstanceBuilder* getBuilder();
    void setEventService(VantorInstanceEvent* service) { eventService_ = service; }
    VantorInstanceEvent* getEventService() const { return eventService_; }

    // Publishes object under "instance_getCppInterface<name>"; null publishes nothing.
    template <class T>
    void setCppInterface(const std::string& interfaceName, T* object, const std::string& description) {
        if (!object) return;
        decoder_.registerFunction(this, "instance_getCppInterface" + interfaceName,
                                  &VantorInstance::handleGetCppInterface, cppInterfaceFunctionInfo(description),
                                  "VantorInstance");
        CppInterfacePointer& p = cppInterfaces_[interfaceName];
        p.pointer = uint64_t(reinterpret_cast<uintptr_t>(object));
        p.typeidName = typeid(T).name();
        p.typeidHashCode = uint64_t(typeid(T).hash_code());
        p.sizeofType = sizeof(T);
        p.pid = getProcessId();
    }
    const std::map<std::string, CppInterfacePointer>& cppInterfaces() const { return cppInterfaces_; }

    // Serves the messages waiting in the connection's queue for this thread; nothing without one.
    void processPendingMessages();
    // Hands a finished message to the transport; dropped when the instance has none.
    void sendMessage(const uint64_t* message);
    void notifyStateChanged() {}

    // The instance's event buffers, made (with their functions) on first use.
    VantorEventBuffers* getEventBuffers();

    // Whether simulation time runs, as the global simulation-time event last reported.
    bool isSimulationTimeRunning();
    void setPendingSyncStep(uint64_t requestId, bool stateToRestore);
    // One synchronous step per instance at a time: true claims the slot for the caller, false
    // when another step holds it. The slot is freed when the pending step is answered or when
    // setPendingSyncStep stores no request (kNoId).
    bool claimSyncStep();
    // All ones (no buffer) or the id of an existing event buffer; false stores nothing.
    bool setSyncStepEventBuffer(uint64_t eventBufferId);
    uint64_t getSyncStepEventBuffer() const { return syncStepEventBuffer_; }
    // Answers a step that waited for simulation time to stop.
    void answerPendingSyncStep();

    // ---- selection and values as text (vantor_instance_text.cpp) ----
    // The registered instances, with their properties, that the selector picks (see
    // selectInstances in vantor_selection.h; "help" raises its E_help_message).
    std::vector<InstanceInfo> selectInstances(const std::string& selector);
    // Exactly one instance: else VantorErrorExceptionString E_unknown_instance_name "No instance
    // matched the pattern '<p>'" or "More than one instance matched the pattern '<p>'".
    InstanceInfo selectInstance(const std::string& selector);
    // The event sources of the instances picked ("all": every instance's), each carrying the
    // InstanceInfo of its instance.
    std::vector<EventSourceInfo> selectEventSources(const std::string& selector);
    // The id of a memory space of instId named by the selector: its id as a number, its name,
    // or a canonical name matching its canonicalMsn; all ones when none matches.
    uint64_t selectMemorySpace(uint64_t instId, const std::string& selector);
    // The resource's value as text (valueToString, the string of a "string" resource), or the
    // name of its read error. A failed call raises its code and message.
    std::string readResourceText(uint64_t instId, const ResourceInfo& info);
    // Writes the value given as JSON text (the text itself for a "string" resource). A failed
    // call raises its code and message; an error the write reports for the resource raises
    // that code with "resource_write() succeeded but returned an error result for the written
    // resource".
    void writeResourceText(uint64_t instId, const ResourceInfo& info, const std::string& text);

    // Adds up the first instruction counter (a resource tagged isInstructionCounter in the group
    // "Simulation") of every registered instance; the number of counters found goes to count.
    uint64_t sumInstructionCounters(uint32_t* count = nullptr);

    // A readable name for an instance id (for messages).
    std::string instanceIdToName(uint64_t id);

private:
    class Receiver;
    class SimulationTimeListener;
    void construct(uint32_t flags);
    void registerInstanceFunctions();
    void handleMessage(const uint64_t* message);
    void handleGetCppInterface(VantorReceivedRequest& request);
    void handleGetProperties(VantorReceivedRequest& request);
    static std::string cppInterfaceFunctionInfo(const std::string& description);
    void simulationTimeChanged(bool running);

    uint64_t id_ = kNoId;
    std::string name_;
    VantorLogger logger_;
    VantorValueMap properties_;
    VantorClient client_;
    VantorFunctionDecoder decoder_;
    VantorInterface* transport_;
    VantorInterface* connection_ = nullptr;
    std::unique_ptr<Receiver> receiver_;
    std::unique_ptr<VantorInstanceBuilder> builder_;
    std::unique_ptr<VantorEventBuffers> eventBuffers_;
    VantorInstanceEvent* eventService_ = nullptr;
    std::map<std::string, CppInterfacePointer> cppInterfaces_;
    bool componentInstance_ = false;
    VantorErrorCode registrationError_ = E_not_connected;
    std::mutex mutex_;
    std::mutex simTimeMutex_;
    std::unique_ptr<SimulationTimeListener> simTimeListener_;
    bool simTimeRunning_ = false;
    uint64_t pendingSyncStepId_ = kNoId;
    bool pendingSyncStepRestore_ = true;
    bool syncStepClaimed_ = false;
    uint64_t syncStepEventBuffer_ = kNoId;
};

}  // namespace r0main
}  // namespace vantor
