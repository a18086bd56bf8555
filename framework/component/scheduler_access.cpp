/*
 * Turns a simulation context into a scheduler pointer and converts between cycles, seconds, ticks
 * and text with that scheduler's time resolution. One helper walks the chain of interfaces; the
 * two public finders differ only in whether a failure is printed. The arithmetic sits in the
 * overloads that take a scheduler, and those that take a context fetch a cached scheduler and
 * forward to them. A missing scheduler counts as a resolution of 0.0, which makes the conversions
 * give 0.
 */
#include "framework/component/scheduler_access.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace mn {

namespace {

// Not owned. Once it is set, silentScheduler() no longer looks at its context argument, so the
// scheduler must outlive later calls through the context overloads.
SchedulerInterface* cachedScheduler = nullptr;

// The chain without messages; step is the number of the failing step (0 on success).
SchedulerInterface* lookUp(SimulationContext* context, int& step)
{
    // Set before each check, so that an early return leaves the number of the link that failed.
    step = 1;
    if (!context)
        return nullptr;
    step = 2;
    rezoza::CAInterface* registry = context->getGlobalInterface();
    if (!registry)
        return nullptr;
    step = 3;
    auto* components = static_cast<ComponentRegistry*>(
        registry->ObtainInterface(ComponentRegistry::IFNAME(), ComponentRegistry::IFREVISION(), nullptr));
    if (!components)
        return nullptr;
    step = 4;
    rezoza::CAInterface* scheduler = components->findComponent("scheduler");
    if (!scheduler)
        return nullptr;
    step = 5;
    auto* result = static_cast<SchedulerInterface*>(
        scheduler->ObtainInterface(SchedulerInterface::IFNAME(), SchedulerInterface::IFREVISION(), nullptr));
    if (result)
        step = 0;
    return result;
}

SchedulerInterface* silentScheduler(SimulationContext* context)
{
    if (!cachedScheduler) {
        int step;
        cachedScheduler = lookUp(context, step);
    }
    return cachedScheduler;
}

double resolutionOf(SchedulerInterface* scheduler)
{
    // 0.0 stands for no scheduler. Code that multiplies by it gets 0 by itself; code that divides
    // by it has to test first.
    return scheduler ? scheduler->getSimulatedTimeResolution() : 0.0;
}

// Rounds half up and keeps the result inside u64: past 2^64 - 1 means "never", not a wrap.
uint64_t toTicks(double value)
{
    double rounded = value + 0.5;
    // NaN fails the comparisons below and needs its own test. Values under 0.5 end here: 0.4
    // becomes 0.9 and gives 0, while 0.5 becomes 1.0 and gives 1.
    if (std::isnan(rounded) || rounded < 1.0)
        return 0;
    // The limit is 2^64, which a double holds exactly. Casting a value this large, or infinity, to
    // uint64_t is undefined, so it must be caught first.
    if (rounded >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(rounded);
}

double frequencyOf(v1_scheduler::FrequencySource* source) { return source ? source->getFrequency() : 0.0; }

} // namespace

SchedulerInterface* obtainSchedulerInterface(SimulationContext* context, const char* callerName,
                                             const char* instanceName)
{
    // Indexed by the step number from lookUp(), so a new step there needs a message at the same
    // position.
    static const char* const messages[] = {
        nullptr,
        "Fatal internal error: %s(instance=%s): simulation context may not be NULL!\n",
        "Fatal internal error: %s(instance=%s): global interface registry not available!\n",
        "Fatal internal error: %s(instance=%s): global component registry not available!\n",
        "Fatal internal error: %s(instance=%s): global 'scheduler' component not available!\n",
        "Fatal internal error: %s(instance=%s): SchedulerInterfaceForComponents not available!\n",
    };
    int step = 0;
    SchedulerInterface* scheduler = lookUp(context, step);
    if (!scheduler) {
        std::printf(messages[step], callerName ? callerName : "", instanceName ? instanceName : "");
        std::fflush(stdout);
    }
    return scheduler;
}

SchedulerInterface* findSchedulerInterface(SimulationContext* context)
{
    int step;
    return lookUp(context, step);
}

uint64_t cyclesToSchedulerTicks(SchedulerInterface* scheduler, uint64_t cycles, double frequency)
{
    double resolution = resolutionOf(scheduler);
    // A zero divisor would give infinity, which toTicks() turns into UINT64_MAX, not 0. Example:
    // 1000 cycles at 1e9 Hz are 1e-6 s, and at 1e-12 s per tick that is 1000000 ticks.
    if (cycles == 0 || frequency == 0.0 || resolution == 0.0)
        return 0;
    return toTicks(static_cast<double>(cycles) / frequency / resolution);
}

uint64_t cyclesToSchedulerTicks(SchedulerInterface* scheduler, uint64_t cycles,
                                v1_scheduler::FrequencySource* source)
{
    return cyclesToSchedulerTicks(scheduler, cycles, frequencyOf(source));
}

uint64_t secondsToSchedulerTicks(SchedulerInterface* scheduler, double seconds)
{
    double resolution = resolutionOf(scheduler);
    if (resolution == 0.0)
        return 0;
    return toTicks(seconds / resolution);
}

double schedulerTicksToSeconds(SchedulerInterface* scheduler, uint64_t ticks)
{
    return static_cast<double>(ticks) * resolutionOf(scheduler);
}

std::string schedulerTicksToText(SchedulerInterface* scheduler, uint64_t ticks)
{
    std::ostringstream os;
    // With neither fixed nor scientific set, the precision counts significant digits: 1500000
    // ticks of 1e-12 s read "1.5e-06".
    os.unsetf(std::ios::floatfield);
    os.precision(9);
    os << schedulerTicksToSeconds(scheduler, ticks);
    return os.str();
}

uint64_t schedulerTicksToCycles(SchedulerInterface* scheduler, uint64_t ticks, double frequency)
{
    // No zero test is needed, since nothing is divided. Example: 2700 ticks of 1e-12 s at 1e9 Hz
    // are 2.7 cycles, rounded to 3.
    return toTicks(resolutionOf(scheduler) * static_cast<double>(ticks) * frequency);
}

uint64_t schedulerTicksToCycles(SchedulerInterface* scheduler, uint64_t ticks,
                                v1_scheduler::FrequencySource* source)
{
    return toTicks(frequencyOf(source) * (resolutionOf(scheduler) * static_cast<double>(ticks)));
}

std::string schedulerResolutionUnit(SchedulerInterface* scheduler)
{
    double r = resolutionOf(scheduler);
    if (!scheduler)
        return "tic";
    // Exact comparison suits a resolution given as the same literal; 1e-11, or a computed value
    // slightly off, falls through to "tic".
    if (r == 1e-15)
        return "fs";
    if (r == 1e-12)
        return "ps";
    if (r == 1e-9)
        return "ns";
    if (r == 1e-6)
        return "us";
    if (r == 1e-3)
        return "ms";
    if (r == 1.0)
        return "s";
    return "tic";
}

uint64_t cyclesToSchedulerTicks(SimulationContext* context, uint64_t cycles, double frequency)
{
    // The returned pointer type selects the scheduler overload; a null from a failed lookup passes
    // through and yields 0.
    return cyclesToSchedulerTicks(silentScheduler(context), cycles, frequency);
}

uint64_t cyclesToSchedulerTicks(SimulationContext* context, uint64_t cycles,
                                v1_scheduler::FrequencySource* source)
{
    return cyclesToSchedulerTicks(silentScheduler(context), cycles, source);
}

uint64_t secondsToSchedulerTicks(SimulationContext* context, double seconds)
{
    return secondsToSchedulerTicks(silentScheduler(context), seconds);
}

double schedulerTicksToSeconds(SimulationContext* context, uint64_t ticks)
{
    return schedulerTicksToSeconds(silentScheduler(context), ticks);
}

std::string schedulerTicksToText(SimulationContext* context, uint64_t ticks)
{
    return schedulerTicksToText(silentScheduler(context), ticks);
}

uint64_t schedulerTicksToCycles(SimulationContext* context, uint64_t ticks, double frequency)
{
    return schedulerTicksToCycles(silentScheduler(context), ticks, frequency);
}

uint64_t schedulerTicksToCycles(SimulationContext* context, uint64_t ticks,
                                v1_scheduler::FrequencySource* source)
{
    return schedulerTicksToCycles(silentScheduler(context), ticks, source);
}

} // namespace mn
