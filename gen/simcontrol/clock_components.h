// The clock tree: a master clock gives out a constant 1 Hz source; each clock divider gives
// out its input frequency times mul / div, changeable at run time.
#pragma once

#include "framework/connect/clock_ports.h"
#include "framework/component/component_with_scheduler_access.h"
#include "framework/params/params.h"
#include "gen/simcontrol/frequency_sources.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mn {

class MasterClock : public ComponentWithSchedulerAccess
{
public:
    MasterClock(const std::string& instanceName, SimulationContext* context);
    ~MasterClock() override;

    ClockSignal clk_out;

    v1_scheduler::FrequencySource* getSource() const { return source_.get(); }

private:
    double rateInHz();
    uint64_t currentTicks();
    v1_scheduler::FrequencySource* getClock();
    void handOut();
    void reset(int level);

    std::unique_ptr<FrequencyConstant1Hz> source_;
};

class ClockDivider : public ComponentWithSchedulerAccess
{
public:
    ClockDivider(const std::string& instanceName, SimulationContext* context, const Params& params);
    ~ClockDivider() override;

    // div = 0 warns and gives 0 Hz.
    void setRate(uint64_t mul, uint64_t div);
    // Pulls the source from clk_in while the output frequency is not yet positive.
    v1_scheduler::FrequencySource* getOutputClock();
    // Parks the trace record: no "rate" or "frequency" events from now on.
    void terminate();

    FrequencyMultiplier* getMultiplier() const { return multiplier_.get(); }
    clock_trace_sources_t* getTraceSources() const { return current_.get(); }

    ClockSignal clk_in;
    ClockSignal clk_out;
    ClockRateControl rate;

private:
    void setClock(v1_scheduler::FrequencySource* source);
    double rateInHz();
    uint64_t currentTicks();
    void set32(uint32_t mul, uint32_t div);
    void handOut();
    void reset(int level);

    std::unique_ptr<clock_trace_sources_t> parked_;
    std::unique_ptr<clock_trace_sources_t> current_;
    std::unique_ptr<FrequencyMultiplier> multiplier_;
};

} // namespace mn
