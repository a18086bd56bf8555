/*
 * Claims the kernel's fixed event numbers with Qt, once per process, and remembers the result.
 */
#include "ZumoTools/Vistrel/GUI/kernel_events.h"

bool RegisterKernelEventTypes()
{
    static const int types[] = {ConsoleControlEvent,    SimShutdownAnnouncedEvent,
                                LeaveApplicationEvent,  KillInterfaceEventType,
                                SimAskedShutdownEvent,  SimulationMessageEvent,
                                SimulationKilledEvent};
    static bool done = false;
    static bool ok = true;
    if (done)
        return ok;
    // Qt hands out each number once, so a second pass would find our own numbers taken and report
    // failure.
    done = true;
    for (int t : types)
        if (QEvent::registerEventType(t) != t) {
            qWarning("event type %d is taken already", t);
            ok = false;
        }
    return ok;
}
