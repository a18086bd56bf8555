// The in-process transport of the instance debug interface: it carries messages between the
// instances of this process, holds the global instance (id 0, "framework.GlobalInstance") with
// the instance registry, and reports the global simulation-time state.
//
// Registry functions of the global instance (params after "instId" 0):
//   instanceRegistry_registerInstance (instName: String, makeUnique: Boolean?)
//       registers the calling instance (the caller id of the request) under the name; with
//       makeUnique a taken name gets "_<n>" appended (n = 1, 2, ...). Result {"instId", "instName"}.
//       E_invalid_instName for an empty name, E_instance_already_registered for a taken name or
//       an instance registered before.
//   instanceRegistry_unregisterInstance ()
//       unregisters the calling instance; E_unknown_instance_id when it is not registered.
//   instanceRegistry_getList (prefix: String?, getProperties: Boolean?)
//       InstanceInfo[] {"instId", "instName", "properties"?} of the registered instances whose
//       names begin with prefix, in id order.
// Instance 1 is the simulation-time instance (hob_simulation_time.h).
// A request for an instance that is not (or no longer) registered is answered by the transport
// with E_unknown_instance_id, so no caller waits for a response that cannot come.
#pragma once

#include "debug/vantor/vantor_instance.h"
#include "debug/vantor/vantor_interface.h"
#include "framework/registry/ca_vantor_interface.h"
#include "outside/hobframework/hob_simulation_time.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#define HOB_VANTOR_API __attribute__((visibility("default")))

namespace hob {

class HOB_VANTOR_API vantor_transport : public vantor::r0main::VantorInterface
{
public:
    static const char* globalInstanceName() { return "framework.GlobalInstance"; }

    vantor_transport();
    ~vantor_transport() override;
    vantor_transport(const vantor_transport&) = delete;
    vantor_transport& operator=(const vantor_transport&) = delete;

    // A message sent from outside any instance (its responses cannot come back).
    void vantorHandleMessage(const uint64_t* message) override;
    vantor::r0main::VantorErrorCode vantorProcessMessages(bool wait) override;
    vantor::r0main::VantorInterface* vantorConnect(vantor::r0main::VantorInterface* receiver,
                                                   uint64_t* connectionId) override;
    void vantorDisconnect(vantor::r0main::VantorInterface* connection) override;
    bool vantorSubscribeSimulationTime(vantor::r0main::VantorSimulationTimeListener* listener) override;
    void vantorUnsubscribeSimulationTime(vantor::r0main::VantorSimulationTimeListener* listener) override;

    // The global simulation-time event: listeners hear every change of "RUNNING".
    void setSimulationTimeRunning(bool running);
    bool isSimulationTimeRunning();
    vantor::r0main::VantorInstance& globalInstance() { return *global_; }
    // Instance 1, through which clients run simulation time.
    simulation_time_instance& simulationTime() { return *simulationTime_; }

private:
    class connection;
    struct entry
    {
        std::shared_ptr<connection> conn;
        std::string name;
        bool registered = false;
    };

    void route(const uint64_t* message);
    void handleRegister(vantor::r0main::VantorReceivedRequest& request);
    void handleUnregister(vantor::r0main::VantorReceivedRequest& request);
    void handleGetList(vantor::r0main::VantorReceivedRequest& request);

    std::mutex mutex_;
    std::condition_variable delivered_;
    std::map<uint64_t, entry> entries_;
    std::map<std::string, uint64_t> names_;
    uint64_t nextId_ = 0;
    std::set<vantor::r0main::VantorSimulationTimeListener*> listeners_;
    bool running_ = false;
    std::unique_ptr<vantor::r0main::VantorInstance> global_;
    std::unique_ptr<simulation_time_instance> simulationTime_;
};

// Offers a transport in a global interface registry under "mn.CAVantorInterface".
class HOB_VANTOR_API ca_vantor_interface : public mn::CAVantorInterface
{
public:
    explicit ca_vantor_interface(vantor::r0main::VantorInterface* transport) : transport_(transport) {}
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    vantor::r0main::VantorInterface* getVantorInterface() override { return transport_; }

private:
    vantor::r0main::VantorInterface* transport_;
};

// The process's transport, made on first use and never destroyed.
HOB_VANTOR_API vantor_transport* hob_get_vantor_transport();

} // namespace hob
