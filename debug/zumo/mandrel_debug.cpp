#include "debug/zumo/mandrel_debug.h"

#include "trace/component_trace.h"
#include "trace/event_source_base.h"

namespace mn {

MandrelDebugComponent::MandrelDebugComponent(const char* constructionName, SimulationContext* context,
                                             const Params& params, const MandrelProperty* properties)
    : MandrelComponent(constructionName, context, params, properties)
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
