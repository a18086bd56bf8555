#include "peripherals/network/host_bridge.h"

#include "framework/component/system_version.h"
#include "framework/host/environment.h"
#include "framework/params/params.h"
#include "gen/simcontrol/true_text.h"
#include "peripherals/network/user_net.h"
#include "peripherals/network/vep_tun.h"

#include <cstdint>

namespace {

constexpr uint32_t kParameterCount = 5;
constexpr size_t kPortsTextLimit = 255;  // what the debug view shows of the forward list

const rezoza::ZumoParameterInfo_t* parameterTable()
{
    static const rezoza::ZumoParameterInfo_t* table = new rezoza::ZumoParameterInfo_t[kParameterCount]{
        {0, "interfaceName", 1, "Host Interface", 0, 0, 0, 0, ""},
        {1, "userNetworking", 2, "Enable user-mode networking", 0, 0, 1, 0, ""},
        {2, "userNetSubnet", 1, "Virtual subnet for user-mode networking", 0, 0, 0, 0, "172.20.51.0/24"},
        {3, "userNetPorts", 1, "Listening ports to expose in user-mode networking", 0, 0, 0, 0, ""},
        {4, "userNetOptions", 1, "Control options for UserNet TCP/IP (for internal use only, please do not use)", 0,
         0, 0, 0, ""},
    };
    return table;
}

mn::FactoryEntry* makeEntry(const char* version)
{
    auto* info = new rezoza::ZumoTargetInfo_t(0, "HostBridge", "", version, "Host Socket Interface Component",
                                              "Peripheral", kParameterCount, false, 0, "", 0, "", false);
    auto* e = new mn::FactoryEntry();
    e->targetInfo = info;
    e->parameterCount = kParameterCount;
    e->parameterInfos = parameterTable();
    return e;
}

// The factory lists the component as unreleased; its debug adapter names the product version.
const mn::FactoryEntry& factoryEntry()
{
    static const mn::FactoryEntry* entry = makeEntry("unreleased");
    return *entry;
}

const mn::FactoryEntry& adapterEntry()
{
    static const mn::FactoryEntry* entry = makeEntry(mn::kSystemVersionText);
    return *entry;
}

} // namespace

// ---------------------------------------------------------------- debug view

HostBridgeComponentZumo::HostBridgeComponentZumo(HostBridgeComponent& bridge, const std::string& instanceName,
                                                 mn::SimulationContext* context)
    : kt::ZumoInterface(instanceName.c_str(), context), bridge_(bridge)
{
}

AccessFuncResult HostBridgeComponentZumo::readText(void* self, uint32_t, void* value, bool)
{
    std::string text = static_cast<HostBridgeComponentZumo*>(self)->bridge_.actualUserNetPortsText();
    if (text.size() > kPortsTextLimit)
        text.resize(kPortsTextLimit);
    *static_cast<std::string*>(value) = text;
    return 0;
}

// ---------------------------------------------------------------- component

HostBridgeComponent::HostBridgeComponent(const std::string& instanceName, mn::SimulationContext* context,
                                         const mn::Params& params, mn::Component* owner)
    : mn::Component(instanceName, context), owner_(owner)
{
    zumo_.reset(new HostBridgeComponentZumo(*this, instanceName, context));

    const uint32_t offload = mn::ParameterLookup(params, "offload").u32OrZero();
    mn::ParameterLookup(params, "userNetworking").getBool(userNetworking_);
    mn::ParameterLookup(params, "interfaceName").getText(interfaceName_);

    if (userNetworking_) {
        std::string checks;
        if (mn::readEnvironmentVariable("KELTRA_DETERMINISM_CHECKS", checks) && mn::isTrueText(checks))
            warningStream() << "Non-deterministic option (" << instanceName << ".userNetworking=1)" << std::flush;
        const std::string subnet = mn::getParameterText(params, "userNetSubnet", "172.20.51.0/24");
        backend_.reset(new UserNet(context, *this, subnet, mn::getParameterTextOrEmpty(params, "userNetPorts"),
                                   mn::getParameterTextOrEmpty(params, "userNetOptions"), eth,
                                   static_cast<int32_t>(offload)));
    } else if (!interfaceName_.empty()) {
        backend_.reset(new VEPTun(context, *this, interfaceName_, eth, static_cast<int32_t>(offload)));
    }

    publishPort("eth", &eth);
    publishPort("state", &state);

    eth.sendToSlave.bindBehaviour<&HostBridgeComponent::transmitFrame>(this);
    eth.canSend.bindBehaviour<&HostBridgeComponent::roomToSend>(this);
    eth.receiveReady.bindBehaviour<&HostBridgeComponent::deviceHasRoom>(this);
    state.getValue.bindBehaviour<&HostBridgeComponent::readState>(this);
    state.setValue.bindBehaviour<&HostBridgeComponent::writeState>(this);
    controlPort().configure.bindBehaviour<&HostBridgeComponent::configureBackend>(this);
    controlPort().init.bindBehaviour<&HostBridgeComponent::addZumoRegisters>(this);
    controlPort().terminate.bindBehaviour<&HostBridgeComponent::terminateBackend>(this);
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);

    rezoza::CAInterface* view = zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr);
    if (owner_)
        owner_->addZumoTarget("hostbridge", view);
    else
        addZumoTarget("", view);
    zumo_->setTargetInfo(adapterEntry(), params);
}

HostBridgeComponent::~HostBridgeComponent()
{
    sayFramesLost();
    backend_.reset();
    if (owner_)
        owner_->removeZumoTarget("hostbridge");
    else
        removeZumoTarget("");
    zumo_.reset();
}

std::string HostBridgeComponent::instancePath() const
{
    const std::string name = getFullName();
    const size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// A device that asks roomToSend first hands over only frames the backend takes: a frame is lost
// here only when the host side has gone (or the device did not ask). The first loss is said with
// its reason, the total once, at the end of the run.
void HostBridgeComponent::transmitFrame(EthernetFrame* frame)
{
    if (!backendReady())
        return;
    if (frame->length <= 0) {
        warningStream() << instancePath() << ": Failed to send ethernet frame, size=" << frame->length << std::flush;
        return;
    }
    if (backend_->sendFrame(frame->data, static_cast<uint32_t>(frame->length), nullptr))
        return;
    if (lostFrames_++ == 0)
        warningStream() << instancePath() << ": A frame of " << frame->length << " bytes the guest sent was lost: "
                        << backend_->sendFailure() << "; later losses are counted and told at the end of the run"
                        << std::flush;
    lostBytes_ += static_cast<uint64_t>(frame->length);
}

// No backend (none configured, or one that failed to open): frames are dropped at once, never
// waited for.
bool HostBridgeComponent::roomToSend(uint32_t length) { return !backend_ || backend_->sendRoom(length); }

void HostBridgeComponent::sayFramesLost()
{
    if (lostFrames_ > 1 && !lostSaid_)
        warningStream() << instancePath() << ": " << lostFrames_ << " frames the guest sent (" << lostBytes_
                        << " bytes) were lost in all" << std::flush;
    lostSaid_ = true;
}

void HostBridgeComponent::deviceHasRoom()
{
    if (backend_)
        backend_->drainReceived();
}

bool HostBridgeComponent::backendReady()
{
    if (backend_)
        return true;
    if (!userNetworking_ && interfaceName_.empty() && !warnedNoInterface_) {
        warnedNoInterface_ = true;
        warningStream() << instancePath() << ": No TAP device is specified" << std::flush;
    }
    return false;
}

void HostBridgeComponent::writeState(uint64_t value)
{
    if (stateSelector_ == 0) {
        if (value >= RunState && value <= AddressOverride)
            stateSelector_ = static_cast<int32_t>(value);
        else
            warningStream() << instancePath() << ": Specify invalid state #" << value << std::flush;
        return;
    }
    const int32_t selected = stateSelector_;
    stateSelector_ = 0;
    if (!backendReady())
        return;
    if (selected == RunState && value == 1)
        backend_->stop();
    else if (selected == RunState && value == 2)
        backend_->start();
    else if (selected == Offload) {
        if (static_cast<int64_t>(value) != backend_->offload())
            backend_->setOffload(static_cast<int>(value));
    } else
        warningStream() << instancePath() << ": Ignore setting on state #" << selected << std::flush;
}

uint64_t HostBridgeComponent::readState()
{
    const bool ready = backendReady();
    const int32_t selected = stateSelector_;
    stateSelector_ = 0;
    switch (selected) {
    case RunState:
        return !ready ? 0 : backend_->running() ? 2 : 1;
    case Offload:
        return ready ? static_cast<uint64_t>(static_cast<int64_t>(backend_->offload())) : 0;
    case FramePrefixLength:
        return ready ? backend_->readState3() : 0;
    case AddressOverride:
        return ready ? backend_->readState4() : 0;
    default:
        warningStream() << instancePath() << ": Retrieve invalid state #" << selected << std::flush;
        return 0;
    }
}

void HostBridgeComponent::configureBackend(const mn::Params&)
{
    if (backend_ && !backend_->open())
        backend_.reset();
}

void HostBridgeComponent::addZumoRegisters()
{
    zumo_->beginRegisterGroup("Default", {zumo_.get(), &HostBridgeComponentZumo::readText}, {}, 0);
    zumo_->addStringRegister("actualUserNetPorts", 0, (kPortsTextLimit + 1) * 8,
                             "Listening ports exposed in user-mode networking.", rezoza::ZUMO_REG_READ_ONLY);
}

void HostBridgeComponent::terminateBackend()
{
    sayFramesLost();
    backend_.reset();
}

std::string HostBridgeComponent::actualUserNetPortsText()
{
    if (!userNetworking_)
        return "Only valid for user-mode networking";
    if (auto* userNet = dynamic_cast<UserNet*>(backend_.get()))
        return userNet->actualPorts();
    return std::string();
}

// ---------------------------------------------------------------- factory

HostBridgeComponentFactory::HostBridgeComponentFactory(mn::Component* owner) : owner_(owner)
{
    addEntry(factoryEntry(), "");
}

mn::ComponentBase* HostBridgeComponentFactory::instantiate(const std::string& instanceName,
                                                           mn::SimulationContext* context, const mn::Params& params)
{
    return new HostBridgeComponent(instanceName, context, params, owner_);
}

mn::ComponentFactory* HostBridge_GetFactory() { return new HostBridgeComponentFactory(nullptr); }
mn::ComponentFactory* HostBridge_GetFactory(mn::Component* owner) { return new HostBridgeComponentFactory(owner); }
