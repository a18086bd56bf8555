/*
 * Makes the factories through which the clock components are created. Each getter returns a new
 * factory, which is given back through release(), where it deletes itself. Most types use a
 * template that needs just a name and a context; the divider has a class of its own because it
 * also takes parameters and publishes a description of them. That description is built once per
 * process and shared by the divider factories, whose entries point into it.
 */
#include "gen/clock_factories.h"

#include "framework/system_version.h"
#include "gen/async_signal.h"
#include "gen/clock_components.h"
#include "gen/clock_timer.h"

namespace mn {

ClockDividerFactory::ThisTargetInfo::ThisTargetInfo()
    : target(0, "ClockDivider", "", kSystemVersionText,
             "A ClockDivider is a library component that takes a ClockSignal on its input port (which could come "
             "from the output of a MasterClock, or from another ClockDivider), and generates a new ClockSignal on "
             "its output port, representing a clock frequency that is related to the input clock by the ratio of "
             "the multiply and divide parameters.",
             "Peripheral", 2, false, 0, "", 0, "", false),
      // The all-ones maximum reads as -1 in the signed field: an unbounded unsigned range.
      parameters{{0, "mul", rezoza::ZUMO_PARAM_INT,
                  "Clock Rate Multiplier. This parameter is not exposed via Zumo and can only be set in Parl", 0, 0,
                  static_cast<int64_t>(~uint64_t(0)), 1, ""},
                 {1, "div", rezoza::ZUMO_PARAM_INT,
                  "Clock Rate Divider. This parameter is not exposed via Zumo and can only be set in Parl", 0, 0,
                  static_cast<int64_t>(~uint64_t(0)), 1, ""}}
{
}

// The object is never deleted, so the pointers held by factory entries stay valid even while
// static objects are destroyed at exit.
const ClockDividerFactory::ThisTargetInfo& ClockDividerFactory::description()
{
    static const ThisTargetInfo* info = new ThisTargetInfo(); // thread-safe once; lives to exit
    return *info;
}

ClockDividerFactory::ClockDividerFactory()
{
    const ThisTargetInfo& d = description();
    // The entry stores addresses inside the shared description, not copies. The count must equal
    // the length of the parameters array: "mul" and "div".
    FactoryEntry entry;
    entry.targetInfo = &d.target;
    entry.parameterCount = 2;
    entry.parameterInfos = d.parameters;
    addEntry(entry, "");
}

// Passes the parameters on to the component, where the template factory drops them. The new object
// belongs to the caller.
ComponentBase* ClockDividerFactory::instantiate(const std::string& instanceName, SimulationContext* context,
                                                const Params& params)
{
    return new ClockDivider(instanceName, context, params);
}

ComponentFactory* MasterClock_GetFactory() { return new SchedulerComponentFactory0<MasterClock>(); }
ComponentFactory* ClockTimer_GetFactory() { return new SchedulerComponentFactory0<ClockTimer>(); }
ComponentFactory* ClockTimer64_GetFactory() { return new SchedulerComponentFactory0<ClockTimer64>(); }
ComponentFactory* AsyncSignal_GetFactory() { return new SchedulerComponentFactory0<AsyncSignal>(); }
ComponentFactory* ClockDivider_GetFactory() { return new ClockDividerFactory(); }

} // namespace mn
