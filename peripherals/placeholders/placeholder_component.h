// Stand-ins for library components whose own issues have not landed: a component with a
// "$control" port and the parameter records the platform names for it, made by a factory with
// the real factory function's name. Ports come with the top platform's wiring; each row of the
// table is replaced by the real factory when it lands (see the README's placeholder list).
#pragma once

#include "debug/zumo/zumo_types.h"
#include "framework/component.h"
#include "framework/component_factory.h"

#include <cstdint>
#include <string>

namespace kt_placeholders {

struct PlaceholderType
{
    const char* targetName;  // the component's name in its factory entry
    const char* componentType;
    const char* description;
    const rezoza::ZumoParameterInfo_t* parameters;
    uint32_t parameterCount;
    bool listsEntry; // false: the factory lists no entries, as bus slaves and modifiers do
};

// Holds the parameter map it was made with; behaves as a component that does nothing.
class PlaceholderComponent : public mn::Component
{
public:
    PlaceholderComponent(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params,
                         const PlaceholderType& type);
    const PlaceholderType& type() const { return *type_; }
    const mn::Params& parameters() const { return params_; }

private:
    const PlaceholderType* type_;
    mn::Params params_;
};

class PlaceholderFactory : public mn::KTComponentFactory
{
public:
    explicit PlaceholderFactory(const PlaceholderType& type);
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;

private:
    const PlaceholderType& type_;
};

} // namespace kt_placeholders
