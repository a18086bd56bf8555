// Finding the scheduler interface by name from a simulation context, and conversions between
// cycles, seconds and scheduler ticks.
#pragma once

#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"

#include <cstdint>
#include <string>

namespace mn {

typedef v1_scheduler::SchedulerInterfaceForComponents SchedulerInterface;

// The lookup chain context -> global interface registry -> "mn.ComponentRegistry" ->
// "scheduler" -> "mn.SchedulerInterfaceForComponents"; a failing step prints its message
// (naming callerName and instanceName) to standard output and gives null.
SchedulerInterface* obtainSchedulerInterface(SimulationContext* context, const char* callerName,
                                             const char* instanceName);

// The same chain without messages.
SchedulerInterface* findSchedulerInterface(SimulationContext* context);

// Results beyond 2^64 - 1 saturate; NaN and negative results give 0.
uint64_t cyclesToSchedulerTicks(SchedulerInterface* scheduler, uint64_t cycles, double frequency);
uint64_t cyclesToSchedulerTicks(SchedulerInterface* scheduler, uint64_t cycles,
                                v1_scheduler::FrequencySource* source);
uint64_t secondsToSchedulerTicks(SchedulerInterface* scheduler, double seconds);
double schedulerTicksToSeconds(SchedulerInterface* scheduler, uint64_t ticks);
std::string schedulerTicksToText(SchedulerInterface* scheduler, uint64_t ticks);
uint64_t schedulerTicksToCycles(SchedulerInterface* scheduler, uint64_t ticks, double frequency);
uint64_t schedulerTicksToCycles(SchedulerInterface* scheduler, uint64_t ticks,
                                v1_scheduler::FrequencySource* source);
// "fs", "ps", "ns", "us", "ms", "s" for exact powers, else (and without scheduler) "tic".
std::string schedulerResolutionUnit(SchedulerInterface* scheduler);

// The same, with the resolution of the scheduler found silently once for the process (the
// first context that has one); a failed lookup is tried again next time.
uint64_t cyclesToSchedulerTicks(SimulationContext* context, uint64_t cycles, double frequency);
uint64_t cyclesToSchedulerTicks(SimulationContext* context, uint64_t cycles,
                                v1_scheduler::FrequencySource* source);
uint64_t secondsToSchedulerTicks(SimulationContext* context, double seconds);
double schedulerTicksToSeconds(SimulationContext* context, uint64_t ticks);
std::string schedulerTicksToText(SimulationContext* context, uint64_t ticks);
uint64_t schedulerTicksToCycles(SimulationContext* context, uint64_t ticks, double frequency);
uint64_t schedulerTicksToCycles(SimulationContext* context, uint64_t ticks,
                                v1_scheduler::FrequencySource* source);

} // namespace mn
