/*
 * Counts clock cycles on top of a scheduler timer that works in scheduler ticks. set() converts a
 * count at the current frequency and arms the timer; on expiry the owner's callback supplies the
 * next count, which is returned to the scheduler as the next delay. Counts above 2^30 cycles run
 * in chunks, with the rest held in outstanding_ticks, and a nonzero count without a running clock
 * waits in pending_ticks until frequencyChanged() re-arms it.
 */
#include "gen/simcontrol/clock_timer.h"

#include "framework/host/environment.h"
#include "framework/params/text_to_bool.h"

#include <algorithm>

namespace mn {

using v1_scheduler::FrequencySource;

// ---- one-shot at time 0 ----

TimerAt0::TimerAt0(SchedulerInterface* scheduler, const std::string& name, Time0Callback* callback)
    : name_(name + "_at_0"), callback_(callback)
{
    if (scheduler != nullptr)
        timer_.reset(scheduler->createTimer(name_.c_str(), this));
    if (timer_)
        timer_->set(0);
}

TimerAt0::~TimerAt0() = default;

uint64_t TimerAt0::timerExpired()
{
    if (callback_ != nullptr)
        callback_->timeZero();
    return 0;
}

// ---- shared 64-bit implementation ----

namespace {

const int kLocalTimeProperty = 7;

bool localTimeFromEnvironment()
{
    std::string value;
    return readEnvironmentVariable("KELTRA_ENABLE_TIMER_LOCAL_TIME", value) && textToBool(value);
}

} // namespace

ClockTimer64_Impl::ClockTimer64_Impl(ComponentWithSchedulerAccess* component)
    : name_(component->getFullName()), scheduler_(component->getScheduler())
{
    at0_.reset(new TimerAt0(scheduler_, name_, this));
    local_time_enabled = localTimeFromEnvironment();
    if (scheduler_ != nullptr)
        timer_.reset(scheduler_->createTimer(name_.c_str(), this));
}

ClockTimer64_Impl::~ClockTimer64_Impl()
{
    if (clock_ != nullptr)
        clock_->removeObserver(this);
    clock_ = nullptr;
    at0_.reset();
    timer_.reset();
}

uint64_t ClockTimer64_Impl::c2t(uint64_t cycles) { return cyclesToSchedulerTicks(scheduler_, cycles, clock_); }

// Uses the stored frequency, not the clock's present one, so frequencyChanged() can still convert
// time that was armed at the old rate.
uint64_t ClockTimer64_Impl::t2c(uint64_t ticks) { return schedulerTicksToCycles(scheduler_, ticks, clock_frequency); }

uint64_t ClockTimer64_Impl::localTimeOffset()
{
    if (!local_time_enabled || scheduler_ == nullptr)
        return 0;
    v1_scheduler::SchedulerThread* thread = scheduler_->getCurrentThread();
    v1_scheduler::SchedulerRunnable* runnable = thread != nullptr ? thread->getRunnable() : nullptr;
    uint64_t value = 0;
    if (runnable == nullptr || !runnable->getThreadProperty(kLocalTimeProperty, &value))
        return 0;
    return value;
}

bool ClockTimer64_Impl::set(uint64_t n)
{
    if (!timer_)
        return false;
    zeroWithoutClock_ = false;
    // The timer counts from the scheduler's time, so a thread running ahead of it must add its
    // lead or the expiry would come early.
    const uint64_t offset = localTimeOffset();
    if (clock_ != nullptr && clock_frequency != 0.0) {
        // A count of 2^30 + 5 arms 2^30 cycles now and leaves 5 outstanding, which timerExpired()
        // arms later without calling the owner.
        if (n > max_chunk_ticks) {
            outstanding_ticks = n - max_chunk_ticks;
            timer_->set(offset + c2t(max_chunk_ticks));
        } else {
            outstanding_ticks = 0;
            timer_->set(offset + c2t(n));
        }
    } else if (n == 0) {
        zeroWithoutClock_ = clock_ == nullptr;
        timer_->set(offset);
    } else {
        pending_ticks = n;
        pending_ = true;
        outstanding_ticks = 0;
    }
    return isSet();
}

void ClockTimer64_Impl::cancel()
{
    outstanding_ticks = 0;
    pending_ = false;
    if (timer_)
        timer_->cancel();
}

bool ClockTimer64_Impl::isSet() { return pending_ || (timer_ && timer_->isSet()); }

uint64_t ClockTimer64_Impl::remaining()
{
    if (pending_)
        return pending_ticks;
    if (clock_ == nullptr || !timer_)
        return 0;
    uint64_t t = timer_->remaining();
    const uint64_t offset = localTimeOffset();
    // The clamp stops an unsigned wrap: 500 ticks left with a lead of 600 gives 0.
    t = t > offset ? t - offset : 0;
    return t2c(t) + outstanding_ticks;
}

uint64_t ClockTimer64_Impl::timerExpired()
{
    if (clock_ == nullptr) {
        // A zero count asked for without a clock still ends with the callback; its answer
        // waits for a clock. Any other expiry without a clock just stops.
        if (!zeroWithoutClock_ || outstanding_ticks != 0)
            return 0;
        zeroWithoutClock_ = false;
        const uint64_t n = signalCallback();
        // A count that the callback itself parked through set() wins over the callback's answer.
        if (n != 0 && !pending_) {
            pending_ticks = n;
            pending_ = true;
        }
        return 0;
    }
    zeroWithoutClock_ = false;
    uint64_t chunk;
    if (outstanding_ticks != 0) {
        chunk = std::min(outstanding_ticks, max_chunk_ticks);
        outstanding_ticks -= chunk;
    } else {
        const uint64_t n = signalCallback();
        chunk = std::min(n, max_chunk_ticks);
        outstanding_ticks = n - chunk;
    }
    // No delay can be computed at 0 Hz, so the whole count is parked: set(0) on a stopped clock,
    // answered with 10, leaves 10 pending.
    if (clock_frequency == 0.0 && chunk != 0) {
        pending_ticks = chunk + outstanding_ticks;
        pending_ = true;
        outstanding_ticks = 0;
        return 0;
    }
    return c2t(chunk);
}

void ClockTimer64_Impl::setClock(FrequencySource* source)
{
    if (clock_ != nullptr)
        clock_->removeObserver(this);
    // Must precede the call below, which reads clock_ and ignores its argument; with a null clock_
    // it returns at once.
    clock_ = source;
    frequencyChanged(source);
    if (source != nullptr)
        source->addObserver(this);
}

void ClockTimer64_Impl::frequencyChanged(FrequencySource*)
{
    if (clock_ == nullptr)
        return;
    const double f = clock_->getFrequency();
    // A pending count must be armed even at an unchanged rate: after a 100 Hz clock is destroyed,
    // clock_frequency stays 100, and a count set meanwhile would otherwise keep waiting when
    // another 100 Hz clock is connected.
    if (f == clock_frequency && !pending_)
        return;
    // Read before the state is cleared and the new frequency stored: 100 cycles left stay 100
    // cycles, and only their length in scheduler ticks changes.
    const uint64_t rem = remaining();
    const bool was = (timer_ && timer_->isSet()) || pending_;
    outstanding_ticks = 0;
    pending_ = false;
    if (timer_)
        timer_->cancel();
    clock_frequency = clock_->getFrequency();
    if (was)
        set(rem);
}

// Losing the source drops the count, where a change to 0 Hz would park it. Clearing clock_ keeps
// the destructor from calling into the dead source.
void ClockTimer64_Impl::frequencySourceDestroyed(FrequencySource*)
{
    clock_ = nullptr;
    outstanding_ticks = 0;
    pending_ = false;
    if (timer_)
        timer_->cancel();
}

void ClockTimer64_Impl::timeZero()
{
    // 0 Hz alone does not count as missing: a multiplier with ratio 0 on a valid input reports a
    // known 0, while one without input reports -1.
    clockMissingAtZero_ = clock_ == nullptr || (clock_->getFrequency() == 0.0 && clock_->getKnownFrequency() == -1.0);
    clockPathAtZero_ = clock_ != nullptr ? clock_->getPath() : "<unconnected>";
}

// ---- components ----

ClockTimer64::ClockTimer64(const std::string& instanceName, SimulationContext* context)
    : ComponentWithSchedulerAccess(instanceName, context)
{
    impl_.reset(new Impl(this));
    publishPort("clk_in", &clk_in);
    publishPort("timer_callback", &timer_callback);
    publishPort("timer_control", &timer_control);
    clk_in.setClock.bindBehaviour<&ClockTimer64_Impl::setClock>(static_cast<ClockTimer64_Impl*>(impl_.get()));
    timer_control.cancel.bindBehaviour<&ClockTimer64_Impl::cancel>(static_cast<ClockTimer64_Impl*>(impl_.get()));
    timer_control.set.bindBehaviour<&ClockTimer64::arm>(this);
    timer_control.isSet.bindBehaviour<&ClockTimer64_Impl::isSet>(static_cast<ClockTimer64_Impl*>(impl_.get()));
    timer_control.remaining.bindBehaviour<&ClockTimer64_Impl::remaining>(static_cast<ClockTimer64_Impl*>(impl_.get()));
    timer_callback.signal.ConnectorBase::setDefaultBehaviour(Binding::make(this, &ClockTimer64::noCallback));
}

ClockTimer64::~ClockTimer64()
{
    clk_in.disconnectAll();
    // The timers go before the ports that their expiries call.
    impl_.reset();
}

ClockTimer::ClockTimer(const std::string& instanceName, SimulationContext* context)
    : ComponentWithSchedulerAccess(instanceName, context)
{
    impl_.reset(new Impl(this));
    publishPort("clk_in", &clk_in);
    publishPort("timer_callback", &timer_callback);
    publishPort("timer_control", &timer_control);
    clk_in.setClock.bindBehaviour<&ClockTimer64_Impl::setClock>(static_cast<ClockTimer64_Impl*>(impl_.get()));
    timer_control.cancel.bindBehaviour<&ClockTimer::cancel>(this);
    // The 32-bit port goes through the component's own members; a count can still reach 2^32 - 1
    // and so run in chunks.
    timer_control.set.bindBehaviour<&ClockTimer::arm>(this);
    timer_control.isSet.bindBehaviour<&ClockTimer::isSet>(this);
    timer_control.remaining.bindBehaviour<&ClockTimer::remaining>(this);
    timer_callback.signal.ConnectorBase::setDefaultBehaviour(Binding::make(this, &ClockTimer::noCallback));
}

ClockTimer::~ClockTimer()
{
    // setClock is bound to impl_, so the clock must be disconnected while impl_ still exists.
    clk_in.disconnectAll();
    impl_.reset();
}

} // namespace mn
