// Factories of the clock library components.
#pragma once

#include "framework/component_factory.h"

namespace mn {

// A component type without parameters: no entries; instantiate ignores the parameter map.
template <typename T>
class SchedulerComponentFactory0 : public BasicComponentFactory
{
public:
    void release() override { delete this; }
    ComponentBase* instantiate(const std::string& instanceName, SimulationContext* context, const Params&) override
    {
        return new T(instanceName, context);
    }
};

// One entry describing the divider and its parameters "mul" and "div".
class ClockDividerFactory : public BasicComponentFactory
{
public:
    // The description shared by every divider factory of the process.
    struct ThisTargetInfo
    {
        rezoza::ZumoTargetInfo_t target;
        rezoza::ZumoParameterInfo_t parameters[2];
        ThisTargetInfo();
    };

    ClockDividerFactory();
    void release() override { delete this; }
    ComponentBase* instantiate(const std::string& instanceName, SimulationContext* context,
                               const Params& params) override;

    static const ThisTargetInfo& description();
};

ComponentFactory* MasterClock_GetFactory();
ComponentFactory* ClockTimer_GetFactory();
ComponentFactory* ClockTimer64_GetFactory();
ComponentFactory* AsyncSignal_GetFactory();
ComponentFactory* ClockDivider_GetFactory();

} // namespace mn
