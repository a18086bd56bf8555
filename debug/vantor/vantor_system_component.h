// How a hand-written component appears on the instance debug interface: it owns one of these,
// which gives it an instance named "component.<name>" registered with the global instance and
// publishes its parameters as resources.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_instance.h"
#include "framework/records/zumo_types.h"

class BasicTargetInfo;

namespace mn {

class SimulationContext;

class VantorSystemComponent
{
public:
    using ReadDelegate = vantor::r0main::VantorInstanceResource::ReadDelegate;
    using WriteDelegate = vantor::r0main::VantorInstanceResource::WriteDelegate;
    // One parameter of the component's description with the tag its delegates tell it by.
    struct Parameter
    {
        rezoza::ZumoParameterInfo_t info;
        uint64_t userTag = ~uint64_t(0);
    };

    // Raises when the instance cannot be registered (also without a simulation context).
    VantorSystemComponent(SimulationContext* context, const std::string& componentInstanceName,
                          const std::string& componentTypeName);
    ~VantorSystemComponent();
    VantorSystemComponent(const VantorSystemComponent&) = delete;
    VantorSystemComponent& operator=(const VantorSystemComponent&) = delete;

    vantor::r0main::VantorInstance& instance() { return *instance_; }
    vantor::r0main::VantorInstanceBuilder& builder() { return *builder_; }
    const std::string& instanceName() const { return instanceName_; }

    // The group "Parameters" with one resource per string, bool and int parameter; nothing for
    // an empty list.
    void addParameterResources(const std::vector<Parameter>& parameters, const ReadDelegate& read,
                               const WriteDelegate& write);
    // The parameters of the component's description (described first when it was not yet).
    void addParameterResources(BasicTargetInfo& description, const ReadDelegate& read, const WriteDelegate& write);
    void finalizeRegisterEvents();
    void clearRegisterEvents();
    bool registerEventsPending() const { return registerEventsPending_; }
    bool parametersPending() const { return parametersPending_; }
    const std::map<uint64_t, vantor::r0main::VantorInstanceBuilder::RegisterEmitters>& registerEmitters() const
    {
        return registerEmitters_;
    }

private:
    std::string instanceName_;
    std::unique_ptr<vantor::r0main::VantorInstance> instance_;
    vantor::r0main::VantorInstanceBuilder* builder_ = nullptr;
    std::map<uint64_t, vantor::r0main::VantorInstanceBuilder::RegisterEmitters> registerEmitters_;
    bool registerEventsPending_ = true;
    bool parametersPending_ = true;
};

using ComponentVantorAdapter = VantorSystemComponent;

} // namespace mn
