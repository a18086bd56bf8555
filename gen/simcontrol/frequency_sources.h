// Concrete frequency sources of the clock library: the observer-keeping base, the constant
// 1 Hz source of a master clock, the multiplier that every clock divider gives out, and the
// trace record ("rate", "frequency") of a divider.
#pragma once

#include "debug/zumo/zumo_trace_stub.h"
#include "framework/component/scheduler_interface.h"
#include "trace/component_trace.h"
#include "trace/trace_source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace mn {

class Component;
class SimulationContext;

class FrequencySourceWithObservers : public v1_scheduler::FrequencySource
{
public:
    FrequencySourceWithObservers() : cursor_(observers_.end()) {}
    // Tells every observer frequencySourceDestroyed once.
    ~FrequencySourceWithObservers() override;

    void addObserver(v1_scheduler::FrequencyObserver* observer) override;
    void removeObserver(v1_scheduler::FrequencyObserver* observer) override;
    // In ascending order of observer address; an observer may remove itself or others.
    void notifyObservers() override;

    size_t observerCount() const { return observers_.size(); }

private:
    using Set = std::set<v1_scheduler::FrequencyObserver*>;
    Set observers_;
    Set::iterator cursor_;
    bool destroying_ = false;
};

class FrequencyConstant1Hz : public FrequencySourceWithObservers
{
public:
    explicit FrequencyConstant1Hz(const std::string& name) : name_(name) {}
    const char* getName() override { return name_.c_str(); }
    const char* getPath() override { return name_.c_str(); }
    double getFrequency() override { return 1.0; }

private:
    std::string name_;
};

// The trace record of one clock divider.
struct clock_trace_sources_t
{
    class rate_t : public trace_source_t<void(uint64_t, uint64_t, uint64_t)>
    {
    public:
        void declareFields() override;
    };
    class frequency_base_t : public trace_source_t<void(uint64_t, uint64_t, uint64_t, bool)>
    {
    public:
        void declareFields() override;
    };
    class frequency_t : public frequency_base_t
    {
    public:
        // Runs whenever the source becomes active or inactive.
        std::function<void()> activity_hook;

    protected:
        void activityChanged(bool) override
        {
            if (activity_hook)
                activity_hook();
        }
    };

    clock_trace_sources_t(SimulationContext* context, const std::string& instanceName, Component* component,
                          v1_scheduler::SchedulerInterfaceForComponents* scheduler);
    ~clock_trace_sources_t();
    clock_trace_sources_t(const clock_trace_sources_t&) = delete;
    clock_trace_sources_t& operator=(const clock_trace_sources_t&) = delete;

    rate_t rate;
    frequency_t frequency;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler;
    // The divider's component-debug object, target "ClockDivider": its component trace holds
    // the two sources, and it is the divider's own entry in its component-debug map.
    std::unique_ptr<kt::ZumoTraceStub> stub;
    Component* component;
    std::string instanceName;
};

class FrequencyMultiplier : public FrequencySourceWithObservers, public v1_scheduler::FrequencyObserver
{
public:
    FrequencyMultiplier(const std::string& name, double ratio);
    ~FrequencyMultiplier() override;

    const char* getName() override { return name_.c_str(); }
    double getFrequency() override { return output_frequency; }
    // -1.0 while the input is missing or advertises an unknown frequency.
    double getKnownFrequency() override { return input_valid ? output_frequency : -1.0; }
    // Valid until the next call.
    const char* getPath() override;

    void setSource(v1_scheduler::FrequencySource* source);
    void setRatio(double ratio);
    double getRatio() const { return ratio; }
    v1_scheduler::FrequencySource* getSource() const { return input_; }

    void frequencyChanged(v1_scheduler::FrequencySource* source) override;
    void frequencySourceDestroyed(v1_scheduler::FrequencySource* source) override;

    void emitFrequencyTrace();

    clock_trace_sources_t* trace_sources = nullptr;

private:
    friend void attachClockTraceSources(FrequencyMultiplier*, clock_trace_sources_t*);

    std::string name_;
    std::string path_text;
    v1_scheduler::FrequencySource* input_ = nullptr;
    double output_frequency = 0.0;
    double ratio;
    double input_frequency = 0.0;
    bool input_valid = false;
};

// Links the record (may be null) with the multiplier: a consumer that starts listening to
// "frequency" gets the current state at once.
void attachClockTraceSources(FrequencyMultiplier* multiplier, clock_trace_sources_t* record);

// Different, with a NaN on either side counting as a difference.
inline bool frequencyDiffers(double a, double b)
{
    return a != b || a != a || b != b;
}

} // namespace mn
