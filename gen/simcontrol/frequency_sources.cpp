/*
 * Passes clock frequencies down a chain of sources and observers. A multiplier observes its input
 * and is itself a source: when told of a change it recomputes its output, tells its own observers
 * if the result or its validity differs, and then fires a trace event if the trace is enabled.
 * Observers are kept as raw pointers, so an observer must take itself out before it dies, while a
 * dying source tells those still registered.
 */
#include "gen/simcontrol/frequency_sources.h"

#include "framework/component/component.h"

namespace mn {

using v1_scheduler::FrequencyObserver;
using v1_scheduler::FrequencySource;

FrequencySourceWithObservers::~FrequencySourceWithObservers()
{
    // From here addObserver() refuses newcomers, so the loop ends even if an observer tries to
    // register again.
    destroying_ = true;
    while (!observers_.empty()) {
        FrequencyObserver* o = *observers_.begin();
        // Out of the set before it is told, so that its own removeObserver finds nothing.
        observers_.erase(observers_.begin());
        // The erase may have invalidated cursor_, which removeObserver() compares against.
        cursor_ = observers_.end();
        o->frequencySourceDestroyed(this);
    }
}

void FrequencySourceWithObservers::addObserver(FrequencyObserver* observer)
{
    if (observer == nullptr || destroying_)
        return;
    // The set keeps one entry per observer, so adding twice still needs just one removal.
    observers_.insert(observer);
}

void FrequencySourceWithObservers::removeObserver(FrequencyObserver* observer)
{
    auto it = observers_.find(observer);
    if (it == observers_.end())
        return;
    // Steps off the entry before it is erased: if A removes B while being told, cursor_ moves from
    // B to C and the pass goes on there.
    if (it == cursor_)
        ++cursor_;
    observers_.erase(it);
}

void FrequencySourceWithObservers::notifyObservers()
{
    cursor_ = observers_.begin();
    while (cursor_ != observers_.end()) {
        FrequencyObserver* o = *cursor_;
        // Advanced before the call so that o may remove itself. A nested pass started inside the
        // call begins again at the first observer and leaves cursor_ at the end, which also
        // finishes this one.
        ++cursor_;
        o->frequencyChanged(this);
    }
}

// ---- trace record ----

void clock_trace_sources_t::rate_t::declareFields()
{
    if (!*GetName())
        setName("rate");
    setDescription("Notify when the rate of a ClockDivider has been changed.");
    declareField<0>("current_time_in_simulator_ticks", "The current time in simulator ticks (and not clock ticks).");
    declareField<1>("mul", "Frequency Multiplier");
    declareField<2>("div", "Frequency Divider");
}

void clock_trace_sources_t::frequency_base_t::declareFields()
{
    if (!*GetName())
        setName("frequency");
    setDescription("Notify when changes of frequency occur.");
    declareField<0>("current_time_in_simulator_ticks", "The current time in simulator ticks (and not clock ticks).");
    declareField<1>("input_frequency_Hz", "The input frequency for this clock source (truncated to an integer).");
    declareField<2>("output_frequency_Hz", "The output frequency of this clock source (truncated to an integer).");
    declareField<3>("known_invalid_frequency",
                    "The input frequency was known to be invalid and so the output frequency is too.\n"
                    "Not all frequency sources will provide information on the validity of the\n"
                    "frequency it advertises.");
}

clock_trace_sources_t::clock_trace_sources_t(SimulationContext* context, const std::string& instanceName,
                                             Component* component,
                                             v1_scheduler::SchedulerInterfaceForComponents* scheduler)
    : scheduler(scheduler),
      stub(new kt::ZumoTraceStub(context, "ClockDivider", instanceName.c_str(), component)),
      component(component), instanceName(instanceName)
{
    rate.declareFields();
    stub->getComponentTrace().addTraceSource(&rate);
    frequency.declareFields();
    stub->getComponentTrace().addTraceSource(&frequency);
}

clock_trace_sources_t::~clock_trace_sources_t()
{
    // Cleared before the removals, so that an activity change they cause cannot call into the
    // multiplier.
    frequency.activity_hook = nullptr;
    stub->getComponentTrace().removeTraceSource(&frequency);
    stub->getComponentTrace().removeTraceSource(&rate);
}

// ---- multiplier ----

FrequencyMultiplier::FrequencyMultiplier(const std::string& name, double ratio) : name_(name), ratio(ratio) {}

FrequencyMultiplier::~FrequencyMultiplier()
{
    if (input_ != nullptr)
        input_->removeObserver(this);
    input_ = nullptr;
    trace_sources = nullptr;
}

const char* FrequencyMultiplier::getPath()
{
    // For a source clk feeding a, which feeds b, the path of b is clk/a/b; the text is rebuilt on
    // each call, so it follows a new input.
    path_text = input_ != nullptr ? std::string(input_->getPath()) + "/" : std::string("<unconnected>/");
    path_text += name_;
    return path_text.c_str();
}

void FrequencyMultiplier::setSource(FrequencySource* source)
{
    if (input_ != nullptr)
        input_->removeObserver(this);
    if (source != nullptr)
        source->addObserver(this);
    input_ = source;
    frequencyChanged(source);
}

void FrequencyMultiplier::setRatio(double r)
{
    if (!frequencyDiffers(r, ratio))
        return;
    ratio = r;
    frequencyChanged(input_);
}

void FrequencyMultiplier::frequencyChanged(FrequencySource*)
{
    const double oldOutput = output_frequency;
    const bool oldValid = input_valid;
    if (input_ != nullptr) {
        const double k = input_->getKnownFrequency();
        if (k == -1.0) {
            input_valid = false;
            input_frequency = 0.0;
        } else {
            input_valid = true;
            input_frequency = k;
        }
    } else {
        input_valid = false;
        input_frequency = 0.0;
    }
    output_frequency = input_frequency * ratio;
    // Validity counts too: an input going from unknown to a known 0 Hz leaves the output at 0 but
    // moves getKnownFrequency() from -1 to 0.
    if (frequencyDiffers(output_frequency, oldOutput) || input_valid != oldValid)
        notifyObservers();
    emitFrequencyTrace();
}

void FrequencyMultiplier::frequencySourceDestroyed(FrequencySource*)
{
    input_ = nullptr;
    frequencyChanged(nullptr);
}

namespace {

// Truncation towards zero, with what a double cannot hold as an unsigned count kept in range.
uint64_t truncatedHz(double f)
{
    // NaN fails these comparisons and gives 0, as does -0.5; -3.7 becomes -3 and is stored as 2^64
    // - 3. The lower bound keeps the signed cast defined.
    if (!(f > 0.0))
        return f <= -1.0 && f >= -9.2233720368547758e18 ? static_cast<uint64_t>(static_cast<int64_t>(f)) : 0;
    // 2^64 is the first double out of range; UINT64_MAX itself has no exact double to compare
    // with.
    if (f >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(f);
}

} // namespace

void FrequencyMultiplier::emitFrequencyTrace()
{
    if (trace_sources == nullptr || input_ == nullptr || !trace_sources->frequency.isEnabled())
        return;
    v1_scheduler::SchedulerInterfaceForComponents* s = trace_sources->scheduler;
    const uint64_t now = s != nullptr ? s->getCurrentSimulatedTime(uintptr_t(0)) : 0;
    // The field names an input known to be invalid.
    trace_sources->frequency.fire(now, truncatedHz(input_frequency), truncatedHz(output_frequency), !input_valid);
}

void attachClockTraceSources(FrequencyMultiplier* multiplier, clock_trace_sources_t* record)
{
    multiplier->trace_sources = record;
    // The hook holds the multiplier by plain pointer, so it must not run once the multiplier is
    // gone.
    if (record != nullptr)
        record->frequency.activity_hook = [multiplier] { multiplier->emitFrequencyTrace(); };
}

} // namespace mn
