#include "peripherals/placeholders/placeholder_component.h"

#include <map>
#include <mutex>

namespace kt_placeholders {

namespace {

// One target record per type for the life of the process: factory entries point to it.
const rezoza::ZumoTargetInfo_t* targetRecord(const PlaceholderType& t)
{
    static std::mutex lock;
    static auto* records = new std::map<const PlaceholderType*, const rezoza::ZumoTargetInfo_t*>();
    std::lock_guard<std::mutex> guard(lock);
    const rezoza::ZumoTargetInfo_t*& r = (*records)[&t];
    if (!r)
        r = new rezoza::ZumoTargetInfo_t(0, t.targetName, "", "unreleased", t.description, t.componentType,
                                         t.parameterCount, false, 0, "", 0, "", false);
    return r;
}

} // namespace

PlaceholderComponent::PlaceholderComponent(const std::string& instanceName, mn::SimulationContext* context,
                                           const mn::Params& params, const PlaceholderType& type)
    : mn::Component(instanceName, context), type_(&type), params_(params)
{
}

PlaceholderFactory::PlaceholderFactory(const PlaceholderType& type) : type_(type)
{
    if (!type.listsEntry)
        return;
    mn::FactoryEntry own;
    own.targetInfo = targetRecord(type);
    own.parameterCount = type.parameterCount;
    own.parameterInfos = type.parameterCount ? type.parameters : nullptr;
    addEntry(own, "");
}

mn::ComponentBase* PlaceholderFactory::instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                                   const mn::Params& params)
{
    return new PlaceholderComponent(instanceName, context, params, type_);
}

} // namespace kt_placeholders
