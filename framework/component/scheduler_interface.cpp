/*
 * Supplies default bodies for the scheduler interface, so that an implementation can work in ticks
 * or in cycles and seconds and get the other form from here. The members of a pair call each
 * other: setters convert cycles to ticks one way and pass ticks with a matching source the other
 * way, while getters convert between ticks and seconds. If an implementation overrides neither
 * member of a pair, the two defaults call each other without end.
 */
#include "framework/component/scheduler_interface.h"

#include <cmath>

namespace mn {
namespace v1_scheduler {

namespace {

// Rounds half up and keeps the result inside u64: past 2^64 - 1 means "never", not a wrap.
uint64_t roundedTicks(double value)
{
    const double rounded = value + 0.5;
    if (std::isnan(rounded) || rounded < 1.0)
        return 0;
    // Also takes infinity, as from a division by a resolution of 0, which the cast below could not
    // convert.
    if (rounded >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(rounded);
}

} // namespace

uint64_t SchedulerInterfaceForComponents::cyclesToTicks(uint64_t cycles, FrequencySource* source, double resolution)
{
    if (!source)
        return 0;
    double f = source->getFrequency();
    // Negated so that NaN is refused along with 0 and negative values.
    if (!(f > 0.0))
        return 0;
    // Example: 3 cycles at 2e9 Hz are 1.5e-9 s, which at 1e-12 s per tick makes 1500 ticks.
    return roundedTicks(static_cast<double>(cycles) / f / resolution);
}

uint64_t SchedulerInterfaceForComponents::secondsToTicks(double seconds, double resolution)
{
    return roundedTicks(seconds / resolution);
}

double SchedulerInterfaceForComponents::ticksToSeconds(uint64_t ticks, double resolution)
{
    return static_cast<double>(ticks) * resolution;
}

// One source per default operation, made on first use from the resolution of the scheduler
// it is first used on, and kept until the program ends.
FrequencySource* SchedulerInterfaceForComponents::globalSource(int which)
{
    // Static, so shared by all scheduler objects. Slot 0 serves wait, 1 the quantum, 2 the sync
    // latency and 3 the sync hint; the index must stay below 4.
    static GlobalFrequencySource* sources[4] = {};
    // The inverse of the resolution makes one cycle last one tick: at 1e-12 s per tick the source
    // runs at 1e12 Hz, and 5000 ticks pass as 5000 cycles.
    if (!sources[which])
        sources[which] = new GlobalFrequencySource(1.0 / getSimulatedTimeResolution());
    return sources[which];
}

void SchedulerInterfaceForComponents::wait(uint64_t cycles, FrequencySource* source)
{
    wait(cyclesToTicks(cycles, source, getSimulatedTimeResolution()));
}

void SchedulerInterfaceForComponents::wait(uint64_t ticks)
{
    wait(ticks, globalSource(0));
}

void SchedulerInterfaceForComponents::setGlobalQuantum(uint64_t cycles, FrequencySource* source)
{
    setGlobalQuantum(cyclesToTicks(cycles, source, getSimulatedTimeResolution()));
}

void SchedulerInterfaceForComponents::setGlobalQuantum(uint64_t ticks)
{
    setGlobalQuantum(ticks, globalSource(1));
}

double SchedulerInterfaceForComponents::getGlobalQuantum()
{
    // The argument only picks the tick overload, since C++ cannot overload on return type alone;
    // the defaults ignore its value.
    return ticksToSeconds(getGlobalQuantum(uintptr_t(0)), getSimulatedTimeResolution());
}

uint64_t SchedulerInterfaceForComponents::getGlobalQuantum(uintptr_t)
{
    return secondsToTicks(getGlobalQuantum(), getSimulatedTimeResolution());
}

void SchedulerInterfaceForComponents::setMinSyncLatency(uint64_t cycles, FrequencySource* source)
{
    setMinSyncLatency(cyclesToTicks(cycles, source, getSimulatedTimeResolution()));
}

void SchedulerInterfaceForComponents::setMinSyncLatency(uint64_t ticks)
{
    setMinSyncLatency(ticks, globalSource(2));
}

double SchedulerInterfaceForComponents::getMinSyncLatency()
{
    return ticksToSeconds(getMinSyncLatency(uintptr_t(0)), getSimulatedTimeResolution());
}

uint64_t SchedulerInterfaceForComponents::getMinSyncLatency(uintptr_t)
{
    return secondsToTicks(getMinSyncLatency(), getSimulatedTimeResolution());
}

void SchedulerInterfaceForComponents::setSyncHint(uint64_t cycles, FrequencySource* source)
{
    setSyncHint(cyclesToTicks(cycles, source, getSimulatedTimeResolution()));
}

void SchedulerInterfaceForComponents::setSyncHint(uint64_t ticks)
{
    setSyncHint(ticks, globalSource(3));
}

double SchedulerInterfaceForComponents::getNextSyncPoint()
{
    return ticksToSeconds(getNextSyncPoint(uintptr_t(0)), getSimulatedTimeResolution());
}

uint64_t SchedulerInterfaceForComponents::getNextSyncPoint(uintptr_t)
{
    return secondsToTicks(getNextSyncPoint(), getSimulatedTimeResolution());
}

void SchedulerInterfaceForComponents::getSyncWindow(uint64_t* minSyncLatency, uint64_t* nextSyncPoint)
{
    // Either pointer may be null when the caller wants only one value.
    if (minSyncLatency)
        *minSyncLatency = getMinSyncLatency(uintptr_t(0));
    if (nextSyncPoint)
        *nextSyncPoint = getNextSyncPoint(uintptr_t(0));
}

void SchedulerInterfaceForComponents::getSyncWindow(double* minSyncLatency, double* nextSyncPoint)
{
    if (minSyncLatency)
        *minSyncLatency = getMinSyncLatency();
    if (nextSyncPoint)
        *nextSyncPoint = getNextSyncPoint();
}

double SchedulerInterfaceForComponents::getCurrentSimulatedTime()
{
    // A double holds tick counts exactly up to 2^53, about 9007 s at 1e-12 s per tick; later times
    // are rounded.
    return ticksToSeconds(getCurrentSimulatedTime(uintptr_t(0)), getSimulatedTimeResolution());
}

uint64_t SchedulerInterfaceForComponents::getCurrentSimulatedTime(uintptr_t)
{
    return secondsToTicks(getCurrentSimulatedTime(), getSimulatedTimeResolution());
}

double SchedulerInterfaceForComponents::getSimulatedTimeResolution()
{
    return 1e-12;
}

// The default ignores the request, so a caller learns the resolution in force from
// getSimulatedTimeResolution().
void SchedulerInterfaceForComponents::setSimulatedTimeResolution(double)
{
}

SchedulerThread* SchedulerInterfaceForComponents::getCurrentThread()
{
    return nullptr;
}

} // namespace v1_scheduler
} // namespace mn
