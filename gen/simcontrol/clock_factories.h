// Factories of the clock library components.
#pragma once

#include "framework/component/zumo_target_info.h"
#include "framework/component/component_factory.h"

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
    class ThisTargetInfo : public BasicTargetInfo
    {
    public:
        void describe() override;
    };

    ClockDividerFactory();
    void release() override { delete this; }
    ComponentBase* instantiate(const std::string& instanceName, SimulationContext* context,
                               const Params& params) override;

    static ThisTargetInfo& description();
};

ComponentFactory* MasterClock_GetFactory();
ComponentFactory* ClockTimer_GetFactory();
ComponentFactory* ClockTimer64_GetFactory();
ComponentFactory* AsyncSignal_GetFactory();
ComponentFactory* ClockDivider_GetFactory();

} // namespace mn
