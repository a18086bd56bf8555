// The host bridge: the host end of an Ethernet frame port. Frames the device sends go to a
// packet backend (a host TAP interface, or the user-mode network); the backend's frames come
// back through the same port. Its owner starts and stops the backend through the state port:
// write a state number, then write or read its value.
#pragma once

#include "debug/zumo/peripheral_debug_adapter.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "framework/connect/signal_port.h"
#include "peripherals/network/ethernet_frame.h"
#include "peripherals/network/vep_backend.h"

#include <memory>
#include <string>

class HostBridgeComponent;

class HostBridgeComponentZumo : public kt::ZumoInterface
{
public:
    HostBridgeComponentZumo(HostBridgeComponent& bridge, const std::string& instanceName,
                            mn::SimulationContext* context);
    static AccessFuncResult readText(void* self, uint32_t id, void* value, bool doSideEffects);

private:
    HostBridgeComponent& bridge_;
};

class HostBridgeComponent : public mn::Component
{
public:
    enum State : int32_t
    {
        RunState = 1,
        Offload = 2,
        FramePrefixLength = 3,
        AddressOverride = 4,
    };

    HostBridgeComponent(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params,
                        mn::Component* owner);
    ~HostBridgeComponent() override;

    std::string actualUserNetPortsText();
    VEPBackend* backend() { return backend_.get(); }
    std::string instancePath() const;

    VirtualEthernet eth;
    mn::ValueStatePort64 state;

private:
    void transmitFrame(EthernetFrame* frame);
    bool roomToSend(uint32_t length);
    void deviceHasRoom();
    void sayFramesLost();
    void writeState(uint64_t value);
    uint64_t readState();
    void configureBackend(const mn::Params& params);
    void addZumoRegisters();
    void terminateBackend();
    bool backendReady();

    std::unique_ptr<HostBridgeComponentZumo> zumo_;
    mn::Component* owner_;
    int32_t stateSelector_ = 0;
    bool userNetworking_ = false;
    std::string interfaceName_;
    bool warnedNoInterface_ = false;
    uint64_t lostFrames_ = 0;   // frames from the device the backend did not take; the first is said
    uint64_t lostBytes_ = 0;
    bool lostSaid_ = false;     // the total has been said (at the end of the run)
    std::unique_ptr<VEPBackend> backend_;
};

class HostBridgeComponentFactory : public mn::KTComponentFactory
{
public:
    explicit HostBridgeComponentFactory(mn::Component* owner);
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;

private:
    mn::Component* owner_;
};

mn::ComponentFactory* HostBridge_GetFactory();
mn::ComponentFactory* HostBridge_GetFactory(mn::Component* owner);
