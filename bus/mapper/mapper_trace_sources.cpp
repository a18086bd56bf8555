/*
 * Gives the mapper's two diagnostic trace sources their default names and descriptions, keeping
 * any set beforehand, and declares the deadlock source's three fields in the order in which
 * onPathReset fires them. The mapper's construct runs both declareFields.
 */
#include "bus/mapper/mapper_trace_sources.h"

namespace pv {

void bus_active_during_reset_t::declareFields()
{
    if (!*GetName())
        setName("ArchMsg.Error.BusActiveDuringReset");
    if (!*GetDescription())
        setDescription("Transactions recieved at the bus slave port whilst reset was asserted");
}

void bus_deadlock_trace_t::declareFields()
{
    if (!*GetName())
        setName("ArchMsg.Warning.BusDeadlockDetected");
    if (!*GetDescription())
        setDescription("A potential bus deadlock has been detected");
    declareField<0>("INTERMEDIARY_RESET", "Bus mapper intermediary reset");
    declareField<1>("INTERCONNECT_RESET", "Downstream bus interconnect reset");
    declareField<2>("SLAVE_RESET", "Downstream bus slave reset");
}

} // namespace pv
