#include "debug/vantor/vantor_system_component.h"

#include "framework/component/zumo_target_info.h"
#include "framework/registry/ca_vantor_interface.h"
#include "framework/component/simulation_context.h"

namespace mn {

using namespace vantor::r0main;

VantorSystemComponent::VantorSystemComponent(SimulationContext* context, const std::string& componentInstanceName,
                                             const std::string& componentTypeName)
    : instanceName_("component." + componentInstanceName)
{
    VantorInterface* transport = context ? getVantorInterface(context->getGlobalInterface()) : nullptr;
    instance_.reset(new VantorInstance(transport, instanceName_, VantorInstance::ThrowOnRegistrationFailure));
    if (!componentTypeName.empty())
        instance_->properties()["componentName"].setString(componentTypeName);
    instance_->setCppInterface("VantorSystemComponent", this, "VantorSystemComponent Interface");
    builder_ = instance_->getBuilder();
}

VantorSystemComponent::~VantorSystemComponent()
{
    registerEmitters_.clear();
    instance_.reset();
}

void VantorSystemComponent::addParameterResources(const std::vector<Parameter>& parameters, const ReadDelegate& read,
                                                  const WriteDelegate& write)
{
    if (parameters.empty())
        return;
    builder_->beginResourceGroup("Parameters", "Group containing parameters of this component.", ~uint64_t(0), "");
    builder_->setDefaultReadDelegate(read);
    builder_->setDefaultWriteDelegate(write);
    for (const Parameter& p : parameters) {
        const rezoza::ZumoParameterInfo_t& info = p.info;
        std::string name = fixedFieldText(info.name);
        std::string description = fixedFieldText(info.description);
        bool initOnly = info.isRunTime == 0;
        switch (info.dataType) {
        case rezoza::ZUMO_PARAM_STRING:
            builder_->addStringParameter(name, description)
                .setSubRscId(p.userTag)
                .setInitOnly(initOnly)
                .setDefaultString(fixedFieldText(info.defaultString));
            break;
        case rezoza::ZUMO_PARAM_BOOL:
            builder_->addParameter(name, 1, description)
                .setSubRscId(p.userTag)
                .setInitOnly(initOnly)
                .setMin(0)
                .setMax(1)
                .setDefault(uint64_t(info.defaultValue));
            break;
        case rezoza::ZUMO_PARAM_INT: {
            auto b = builder_->addParameter(name, 64, description).setSubRscId(p.userTag).setInitOnly(initOnly);
            if (info.minValue < 0)
                b.setType("numericSigned");
            b.setMin(uint64_t(info.minValue)).setMax(uint64_t(info.maxValue)).setDefault(uint64_t(info.defaultValue));
            break;
        }
        default:
            break;
        }
    }
    parametersPending_ = false;
}

void VantorSystemComponent::addParameterResources(BasicTargetInfo& description, const ReadDelegate& read,
                                                  const WriteDelegate& write)
{
    description.ensureDescribed();
    // Records of a few kilobytes each: room for all of them at once, not grown by doubling.
    std::vector<Parameter> list;
    list.reserve(description.parameters().size());
    for (const DescribedParameter& p : description.parameters())
        list.push_back(Parameter{p.info.record(), uint64_t(p.userTag)});
    addParameterResources(list, read, write);
}

void VantorSystemComponent::finalizeRegisterEvents()
{
    builder_->finalizeRegisterReadEvents();
    builder_->finalizeRegisterUpdateEvents();
    registerEmitters_ = builder_->registerEmitters();
    registerEventsPending_ = false;
}

void VantorSystemComponent::clearRegisterEvents()
{
    builder_->clearRegisterReadEvent();
    builder_->clearRegisterUpdateEvent();
}

} // namespace mn
