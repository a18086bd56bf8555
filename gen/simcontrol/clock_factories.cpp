/*
 * Creates the clock library's components by instance name and context. The master clock, the
 * timers and the async signal take no parameters and share one template, while the divider has its
 * own factory, which publishes a process-wide description of mul and div and hands the parameter
 * map on to the component. A factory comes from plain new and is given back through release(),
 * which deletes it.
 */
#include "gen/simcontrol/clock_factories.h"

#include "gen/simcontrol/async_signal.h"
#include "gen/simcontrol/clock_components.h"
#include "gen/simcontrol/clock_timer.h"

namespace mn {

void ClockDividerFactory::ThisTargetInfo::describe()
{
    setPeripheral("ClockDivider",
                  "A ClockDivider is a library component that takes a ClockSignal on its input port (which could "
                  "come from the output of a MasterClock, or from another ClockDivider), and generates a new "
                  "ClockSignal on its output port, representing a clock frequency that is related to the input "
                  "clock by the ratio of the multiply and divide parameters.",
                  nullptr);
    // The all-ones maximum reads as -1 in the signed field: an unbounded unsigned range.
    const int64_t unbounded = static_cast<int64_t>(~uint64_t(0));
    addIntParameter("mul", 0, unbounded, 1, false,
                    "Clock Rate Multiplier. This parameter is not exposed via Zumo and can only be set in Parl");
    addIntParameter("div", 0, unbounded, 1, false,
                    "Clock Rate Divider. This parameter is not exposed via Zumo and can only be set in Parl");
}

ClockDividerFactory::ThisTargetInfo& ClockDividerFactory::description()
{
    // Built whole under the static's one-time guard: later readers only read it.
    static ThisTargetInfo* info = [] {
        ThisTargetInfo* d = new ThisTargetInfo(); // lives to exit
        // The result is dropped; the call is made inside the guard so that the first request for
        // the entry cannot come from two threads at once.
        d->getFactoryEntry();
        return d;
    }();
    return *info;
}

// Takes the entry from the shared description, so a second divider factory does not run the
// static's initialiser again.
ClockDividerFactory::ClockDividerFactory() { addEntry(*description().getFactoryEntry(), ""); }

// Ownership of the new divider passes to the caller; the factory keeps no pointer to it.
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
