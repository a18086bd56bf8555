/*
 * Provides a constant 1 Hz clock and a divider that scales an incoming clock by mul/div. Both hand
 * out a raw pointer to a frequency source they own, at interconnect and again at reset, and
 * compute tick counts on demand from simulated time. In the divider, rate changes and input clock
 * changes both end in multiplier_, which holds the resulting frequency, while the trace records
 * sit beside it and are detached at terminate.
 */
#include "gen/simcontrol/clock_components.h"

#include <ostream>

namespace mn {

using v1_scheduler::FrequencySource;

// ---- master clock ----

MasterClock::MasterClock(const std::string& instanceName, SimulationContext* context)
    : ComponentWithSchedulerAccess(instanceName, context)
{
    publishPort("clk_out", &clk_out);
    clk_out.rateInHz.bindBehaviour<&MasterClock::rateInHz>(this);
    clk_out.getClock.bindBehaviour<&MasterClock::getClock>(this);
    clk_out.currentTicks.bindBehaviour<&MasterClock::currentTicks>(this);
    controlPort().interconnect.bindBehaviour<&MasterClock::handOut>(this);
    controlPort().reset.bindBehaviour<&MasterClock::reset>(this);
    controlPort().populateZumoMap.bindBehaviour<&Component::populateZumoMap>(static_cast<Component*>(this));
    source_.reset(new FrequencyConstant1Hz(getFullName()));
}

MasterClock::~MasterClock()
{
    // Connections go first, since receivers were handed a raw pointer to source_.
    clk_out.disconnectAll();
    source_.reset();
}

double MasterClock::rateInHz() { return source_->getFrequency(); }

uint64_t MasterClock::currentTicks()
{
    if (scheduler_ == nullptr)
        return 0;
    // The 1.0 matches the rate of the constant 1 Hz source, so the two must change together.
    return schedulerTicksToCycles(scheduler_, scheduler_->getCurrentSimulatedTime(uintptr_t(0)), 1.0);
}

FrequencySource* MasterClock::getClock() { return source_.get(); }

void MasterClock::handOut()
{
    // The source is the same object each time; without the null in between, a receiver that
    // compares pointers would see no change at reset.
    clk_out.setClock(nullptr);
    clk_out.setClock(source_.get());
}

void MasterClock::reset(int) { handOut(); }

// ---- clock divider ----

namespace {

uint64_t u64Parameter(const Params& params, const char* name)
{
    // Preset to 1, so a lookup that leaves it untouched gives a neutral factor and not a zero
    // divisor.
    uint64_t value = 1;
    ParameterLookup(params, name).getU64(value);
    return value;
}

} // namespace

ClockDivider::ClockDivider(const std::string& instanceName, SimulationContext* context, const Params& params)
    : ComponentWithSchedulerAccess(instanceName, context)
{
    const uint64_t mul = u64Parameter(params, "mul");
    const uint64_t div = u64Parameter(params, "div");
    publishPort("clk_in", &clk_in);
    publishPort("clk_out", &clk_out);
    publishPort("rate", &rate);
    clk_in.setClock.bindBehaviour<&ClockDivider::setClock>(this);
    clk_out.rateInHz.bindBehaviour<&ClockDivider::rateInHz>(this);
    clk_out.currentTicks.bindBehaviour<&ClockDivider::currentTicks>(this);
    clk_out.getClock.bindBehaviour<&ClockDivider::getOutputClock>(this);
    rate.set.bindBehaviour<&ClockDivider::set32>(this);
    rate.set64.bindBehaviour<&ClockDivider::setRate>(this);
    controlPort().interconnect.bindBehaviour<&ClockDivider::handOut>(this);
    controlPort().reset.bindBehaviour<&ClockDivider::reset>(this);
    controlPort().terminate.bindBehaviour<&ClockDivider::terminate>(this);
    current_.reset(new clock_trace_sources_t(context, getFullName(), this, scheduler_));
    multiplier_.reset(new FrequencyMultiplier(getFullName(), 1.0));
    attachClockTraceSources(multiplier_.get(), current_.get());
    // Runs last because setRate uses multiplier_ unchecked. With mul=3 and div=2 the ratio moves
    // from the initial 1.0 to 1.5.
    setRate(mul, div);
}

ClockDivider::~ClockDivider()
{
    clk_in.disconnectAll();
    clk_out.disconnectAll();
    // The records outlive the multiplier: nothing may reach it through their hooks.
    if (current_)
        current_->frequency.activity_hook = nullptr;
    if (parked_)
        parked_->frequency.activity_hook = nullptr;
    multiplier_.reset();
    parked_.reset();
    current_.reset();
}

void ClockDivider::setClock(FrequencySource* source) { multiplier_->setSource(source); }

double ClockDivider::rateInHz() { return multiplier_->getFrequency(); }

uint64_t ClockDivider::currentTicks()
{
    if (scheduler_ == nullptr)
        return 0;
    return schedulerTicksToCycles(scheduler_, scheduler_->getCurrentSimulatedTime(uintptr_t(0)),
                                  multiplier_->getFrequency());
}

void ClockDivider::set32(uint32_t mul, uint32_t div) { setRate(mul, div); }

void ClockDivider::setRate(uint64_t mul, uint64_t div)
{
    if (div == 0) {
        const std::string name = getFullName();
        if (mul != 0)
            messagef(0,
                     "%s: ClockDivider::setRate(mul=%llu, div=0): div=0 implies inifinite frequency which is not "
                     "supported. Generating 0 Hz clock.\n",
                     name.c_str(), static_cast<unsigned long long>(mul));
        else
            messagef(0,
                     "%s: ClockDivider::setRate(mul=0, div=0): mul=0 and div=0 is undefined and is not supported. "
                     "Generating 0 Hz clock.\n",
                     name.c_str());
        // With 0/1 the division below gives 0.0 rather than infinity or NaN, and the rate trace
        // reports the replaced values too.
        mul = 0;
        div = 1;
    }
    // current_ is empty after terminate, hence the check. The trace fires even if the ratio stays
    // the same: going from 1/2 to 2/4 is reported here but leaves the multiplier alone.
    if (current_ && current_->rate.isEnabled()) {
        const uint64_t now = scheduler_ != nullptr ? scheduler_->getCurrentSimulatedTime(uintptr_t(0)) : 0;
        current_->rate.fire(now, mul, div);
    }
    const double r = static_cast<double>(mul) / static_cast<double>(div);
    if (frequencyDiffers(r, multiplier_->getRatio()))
        multiplier_->setRatio(r);
}

// Fetches the input clock on demand, for a caller that asks before setClock has delivered one. A
// ratio of 0 also leads here; the frequency then stays 0 and the multiplier is returned all the
// same.
FrequencySource* ClockDivider::getOutputClock()
{
    const double f = multiplier_->getFrequency();
    if (f <= 0.0) {
        multiplier_->setSource(clk_in.getClock());
        const double now = multiplier_->getFrequency();
        // Zero passes without a warning, as a stopped clock is a valid result of setRate.
        if (now < 0.0)
            warningStream() << "Clock port " << clk_in.getFullName() << " is connected to a clock signal of frequency "
                            << now << " less than 0Hz" << std::endl;
    }
    return multiplier_.get();
}

void ClockDivider::handOut()
{
    clk_out.setClock(nullptr);
    clk_out.setClock(multiplier_.get());
}

void ClockDivider::reset(int)
{
    handOut();
    multiplier_->emitFrequencyTrace();
}

// Parks the trace records instead of freeing them, so they last until the destructor or another
// terminate. From then on setRate finds current_ empty and skips its trace, and the multiplier no
// longer points at the records.
void ClockDivider::terminate()
{
    parked_.reset();
    parked_ = std::move(current_);
    multiplier_->trace_sources = nullptr;
}

} // namespace mn
