// The debug half of the generated component base: the component's debug adapter, the hand-over
// of its generated tables, its trace sources and its reduced debug interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "debug/zumo/zumo_base.h"
#include "framework/records/kept_parameter_info.h"
#include "framework/component/mandrel_component.h"

namespace vantor {
namespace r0main {
class VantorInstance;
}
} // namespace vantor

namespace mn {

class EventSourceBase;

class MandrelDebugComponent : public MandrelComponent
{
public:
    MandrelDebugComponent(const char* constructionName, SimulationContext* context, const Params& params,
                          const MandrelProperty* properties);
    MandrelDebugComponent(const char* constructionName, SimulationContext* context, const Params& params,
                          std::shared_ptr<const PropertyMap> properties);
    ~MandrelDebugComponent() override;

    // The adapter answering for this component (not owned); its parameter port is joined to this
    // component's debug protocol port, so the adapter's parameter and application calls reach
    // the component.
    void setDebugObject(ZumoBase* adapter);
    ZumoBase* getDebugObject() const { return debugObject_; }
    // Further adapters by name (sub-targets), filled by the generated code.
    std::map<std::string, ZumoBase*>& debugObjects() { return debugObjects_; }

    // Hands the generated tables to the debug object, which must exist (later calls change
    // nothing there), then registers the debug instance as registerDebugInstance does.
    void initDebugInterfaces(const RegisterTableEntry* registers, uint32_t registerCount,
                             const RegisterAccessFunctions* registerAccess, int ignored,
                             const ZumoParameterAccess* parameterAccess, uint32_t parameterAccessCount,
                             const rezoza::ZumoParameterInfo_t* parameterInfos, uint32_t parameterInfoCount);
    // The generated builders' form: the parameter descriptions are the component's own list.
    // The access count (registers and the sentinel) is not used.
    void initDebugInterfaces(const RegisterTableEntry* registers, uint32_t registerCount,
                             const RegisterAccessEntry* registerAccess, uint32_t accessCount,
                             const ParameterAccessEntry* parameterAccess, uint32_t parameterCount)
    {
        const std::vector<rezoza::ZumoParameterInfo_t> descriptions = rezoza::fixedRecords(parameterDescriptions_);
        initDebugInterfaces(registers, registerCount, registerAccess, static_cast<int>(accessCount), parameterAccess,
                            parameterCount, descriptions.data(), static_cast<uint32_t>(descriptions.size()));
    }
    // Registers this component as "component.<full name>" with the process's instance debug
    // transport and publishes its descriptive properties. Without a transport there is no
    // instance. A non-numeric "executes_software" raises std::invalid_argument, one out of range
    // std::out_of_range.
    void registerDebugInstance();
    // The component's own parameter records, in its factory's order; filled by the constructor.
    const std::vector<rezoza::KeptParameterInfo>& parameterDescriptions() const { return parameterDescriptions_; }
    // The source becomes owned by the debug object's component trace; without one the caller
    // keeps it.
    void addTraceSource(EventSourceBase* source);
    // The debug object's reduced interface; null without debug object.
    rezoza::Zumo* getZumoInterface();
    void signalBreakpointHit(uint32_t bptNumber);
    // Null until initDebugInterfaces ran, and without a transport.
    vantor::r0main::VantorInstance* getVantorInstance() const { return vantorInstance_.get(); }

protected:
    std::vector<rezoza::KeptParameterInfo> parameterDescriptions_;

private:
    ZumoBase* debugObject_ = nullptr;
    std::map<std::string, ZumoBase*> debugObjects_;
    std::unique_ptr<vantor::r0main::VantorInstance> vantorInstance_;
};

} // namespace mn
