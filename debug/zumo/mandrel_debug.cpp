#include "debug/zumo/mandrel_debug.h"

#include <mutex>
#include <string>
#include <utility>

#include "debug/vantor/vantor_instance.h"
#include "framework/registry/ca_vantor_interface.h"
#include "framework/component/simulation_context.h"

#include "trace/component_trace.h"
#include "trace/event_source_base.h"

namespace mn {

MandrelDebugComponent::MandrelDebugComponent(const char* constructionName, SimulationContext* context,
                                             const Params& params, const MandrelProperty* properties)
    : MandrelComponent(constructionName, context, params, properties)
{
}

MandrelDebugComponent::MandrelDebugComponent(const char* constructionName, SimulationContext* context,
                                             const Params& params, std::shared_ptr<const PropertyMap> properties)
    : MandrelComponent(constructionName, context, params, std::move(properties))
{
}

MandrelDebugComponent::~MandrelDebugComponent() = default;

void MandrelDebugComponent::setDebugObject(ZumoBase* adapter)
{
    debugObject_ = adapter;
    if (adapter)
        adapter->parameterPort().connect(&debugProtocolPort());
}

void MandrelDebugComponent::initDebugInterfaces(const RegisterTableEntry* registers, uint32_t registerCount,
                                                const RegisterAccessFunctions* registerAccess, int,
                                                const ZumoParameterAccess* parameterAccess,
                                                uint32_t parameterAccessCount,
                                                const rezoza::ZumoParameterInfo_t* parameterInfos,
                                                uint32_t parameterInfoCount)
{
    if (!debugObject_) {
        messagef(-1, "%s: debug tables given before the component's debug object exists", getFullName().c_str());
        return;
    }
    debugObject_->addComponentTables(registers, registerCount, registerAccess, parameterAccess, parameterAccessCount,
                                     parameterInfos, parameterInfoCount);
    registerDebugInstance();
}

void MandrelDebugComponent::registerDebugInstance()
{
    SimulationContext* context = getSimulationContext();
    vantor::r0main::VantorInterface* transport =
        context ? getVantorInterface(context->getGlobalInterface()) : nullptr;
    // The old instance goes first so that its name is free again for the new registration.
    vantorInstance_.reset();
    obtainScheduler();
    // A registration that must succeed cannot without a transport: the component then runs
    // without an instance.
    if (!transport)
        return;
    vantorInstance_.reset(new vantor::r0main::VantorInstance(transport, "component." + getFullName(),
                                                             vantor::r0main::VantorInstance::ThrowOnRegistrationFailure));

    static const struct {
        const char* instanceName;
        const char* key;
    } textProperties[] = {
        {"componentName", "component_name"},       {"componentType", "component_type"},
        {"version", "version"},                    {"description", "description"},
        {"documentationFile", "documentation_file"}, {"loadfileExtension", "loadfile_extension"},
    };
    const std::map<std::string, std::string>& properties = getProperties();
    // Requests from other instances may read the table from the transport's thread.
    std::lock_guard<std::mutex> lock(vantorInstance_->mutex());
    vantor::r0main::VantorValueMap& out = vantorInstance_->properties();
    for (const auto& p : textProperties) {
        auto it = properties.find(p.key);
        if (it != properties.end())
            out[p.instanceName].setString(it->second);
    }
    auto it = properties.find("executes_software");
    if (it != properties.end())
        out["executesSoftware"].setU64(std::stoull(it->second, nullptr, 0));
}

void MandrelDebugComponent::addTraceSource(EventSourceBase* source)
{
    if (!source)
        return;
    ComponentTrace* trace = nullptr;
    if (debugObject_)
        trace = static_cast<ComponentTrace*>(debugObject_->ObtainInterface("mn.ComponentTrace", 0, nullptr));
    if (trace)
        trace->addOwnedTraceSource(source);
}

rezoza::Zumo* MandrelDebugComponent::getZumoInterface()
{
    return debugObject_ ? static_cast<rezoza::Zumo*>(debugObject_->ObtainInterface("rezoza.SZumo2", 0, nullptr))
                        : nullptr;
}

void MandrelDebugComponent::signalBreakpointHit(uint32_t bptNumber)
{
    if (debugObject_)
        debugObject_->signalBreakpointHit(bptNumber);
}

} // namespace mn
