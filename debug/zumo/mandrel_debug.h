// The debug half of the generated component base: the component's debug adapter, the hand-over
// of its generated tables, its trace sources and its reduced debug interface.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "debug/zumo/zumo_base.h"
#include "framework/mandrel_component.h"

namespace mn {

class EventSourceBase;

class MandrelDebugComponent : public MandrelComponent
{
public:
    MandrelDebugComponent(const char* constructionName, SimulationContext* context, const Params& params,
                          const MandrelProperty* properties);
    ~MandrelDebugComponent() override;

    // The adapter answering for this component (not owned); its parameter port is joined to this
    // component's debug protocol port, so the adapter's parameter and application calls reach
    // the component.
    void setDebugObject(ZumoBase* adapter);
    ZumoBase* getDebugObject() const { return debugObject_; }
    // Further adapters by name (sub-targets), filled by the generated code.
    std::map<std::string, ZumoBase*>& debugObjects() { return debugObjects_; }

    // Hands the generated tables to the debug object, which must exist; later calls change nothing.
    void initDebugInterfaces(const RegisterTableEntry* registers, uint32_t registerCount,
                             const RegisterAccessFunctions* registerAccess, int ignored,
                             const ZumoParameterAccess* parameterAccess, uint32_t parameterAccessCount,
                             const rezoza::ZumoParameterInfo_t* parameterInfos, uint32_t parameterInfoCount);
    // The source becomes owned by the debug object's component trace; without one the caller
    // keeps it.
    void addTraceSource(EventSourceBase* source);
    // The debug object's reduced interface; null without debug object.
    rezoza::Zumo* getZumoInterface();
    void signalBreakpointHit(uint32_t bptNumber);

private:
    ZumoBase* debugObject_ = nullptr;
    std::map<std::string, ZumoBase*> debugObjects_;
};

} // namespace mn
