/*
 * Turns a tick count into a deadline on the host's monotonic clock and lets a worker thread wait
 * for it. A set posts the deadline to the mailbox; when it passes, the worker requests an
 * asynchronous callback, which runs expired, and expired calls the owner and arms again if the
 * answer is non-zero. The worker touches only the mailbox and the asynchronous signal, so
 * pending_, deadline_ and the tick fields stay with the callers' side.
 */
#include "peripherals/timers/realtime_clock_timer.h"

#include "framework/host/host_queries.h"
#include "framework/host/mutex.h"
#include "gen/simcontrol/async_signal.h"

#include <algorithm>

namespace {

const uint64_t kNsPerSecond = 1000000000ull;
// Deadlines beyond this are handed to the worker as this: it only waits, in steps.
const double kFarDeadlineNs = 9223372036854775808.0; // 2^63

// Rounds up so that a deadline never falls before the full tick count: one tick at 3 Hz gives
// 333333334 ns, not 333333333. The divisor must not be zero.
unsigned __int128 ceilDiv(unsigned __int128 a, unsigned __int128 b) { return (a + b - 1) / b; }

} // namespace

RealtimeClockTimer::RealtimeClockTimer(const std::string& instanceName, mn::SimulationContext* context,
                                       const mn::Params& params)
    : mn::Component(instanceName, context)
{
    async_signal_handler.reset(new mn::AsyncSignal(instanceName + ":async_signal_handler", context));
    async_signal_handler->async_callback.signal.bindBehaviour<&RealtimeClockTimer::expired>(this);

    publishPort("set_frequency", &set_frequency);
    publishPort("timer_control", &timer_control);
    publishPort("timer_callback", &timer_callback);
    set_frequency.setValue.bindBehaviour<&RealtimeClockTimer::setFrequency>(this);
    timer_control.cancel.bindBehaviour<&RealtimeClockTimer::cancel>(this);
    timer_control.set.bindBehaviour<&RealtimeClockTimer::arm>(this);
    timer_control.isSet.bindBehaviour<&RealtimeClockTimer::isSet>(this);
    timer_control.remaining.bindBehaviour<&RealtimeClockTimer::remaining>(this);
    // With no owner connected the callback answers 0, which means no further count, so an expiry
    // simply ends.
    timer_callback.signal.ConnectorBase::setDefaultBehaviour(
        mn::Binding::make(this, +[](void*) -> uint64_t { return 0; }));

    controlPort().init.bindBehaviour<&RealtimeClockTimer::init>(this);
    controlPort().terminate.bindBehaviour<&RealtimeClockTimer::terminate>(this);
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);

    zumo_.reset(new kt::ZumoInterface("RealtimeClockTimer", context));
    zumo_->setTargetInfo(*kt_peripherals::describedOnce<RealtimeClockTimerDescription>().entry(), params);
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
}

RealtimeClockTimer::~RealtimeClockTimer()
{
    // The worker calls the asynchronous signal: it ends before anything it uses goes.
    pending_ = false;
    stopWorker();
    async_signal_handler->close();
    removeZumoTarget("");
}

uint64_t RealtimeClockTimer::nowNs() const { return mn::monotonicNanoseconds(); }

void RealtimeClockTimer::setFrequency(uint64_t hz)
{
    if (pending_) {
        // The time left stays; the ticks it holds follow the new frequency.
        const uint64_t now = nowNs();
        // The worker need not be told, because the deadline does not move. With 500 ns left, a
        // change to 50 MHz gives 25 ticks counted from now.
        const unsigned __int128 left = deadline_ > now ? deadline_ - now : 0;
        const unsigned __int128 t = left * hz / kNsPerSecond;
        // Saturates instead of wrapping when the count at the new frequency exceeds 64 bits.
        ticks_ = t > ~uint64_t(0) ? ~uint64_t(0) : static_cast<uint64_t>(t);
        start_ = now;
    }
    frequency_ = hz;
    ticksPerNs_ = static_cast<double>(hz) / 1e9;
}

bool RealtimeClockTimer::set(uint64_t ticks)
{
    // Must come before the division below. The default of 100 MHz makes a tick 10 ns.
    if (frequency_ == 0)
        frequency_ = kDefaultFrequency;
    else if (kNsPerSecond % frequency_ != 0)
        messagef(0, "%s: accuracy problem - frequency should be a divisor of 10^9\n", getFullName().c_str());
    ticksPerNs_ = static_cast<double>(frequency_) / 1e9;

    const uint64_t now = nowNs();
    start_ = now;
    ticks_ = ticks;
    // The product needs 128 bits, as ticks times 10^9 soon passes 2^64. At 100 MHz, 250 ticks put
    // the deadline 2500 ns from now.
    deadline_ = now + ceilDiv(static_cast<unsigned __int128>(ticks) * kNsPerSecond, frequency_);
    pending_ = true;
    const double deadline = deadline_ >= static_cast<unsigned __int128>(kFarDeadlineNs)
                                ? kFarDeadlineNs
                                : static_cast<double>(static_cast<uint64_t>(deadline_));
    // A running worker just takes the new deadline in place of its old one.
    if (workerStarted_ && worker_.joinable()) {
        mailbox_.push(TimerCommand{TimerCommandKind::Set, deadline});
        return true;
    }
    // A worker of an earlier run is stopped first: never two workers on one queue. After a
    // terminate the next set starts a fresh one.
    stopWorker();
    // stopWorker posts a Stop even when no worker is there to take it; left in the queue, it would
    // end the new worker at once.
    mailbox_.clear();
    workerStarted_ = true;
    mailbox_.push(TimerCommand{TimerCommandKind::Set, deadline});
    worker_ = std::thread(&RealtimeClockTimer::workerLoop, this);
    const pthread_t handle = worker_.native_handle();
    mn::setThreadName(&handle, "KY RTC Worker");
    return true;
}

void RealtimeClockTimer::cancel()
{
    if (!pending_)
        return;
    // Cleared before the worker hears of it, so an expiry already on its way is discarded in
    // expired.
    pending_ = false;
    mailbox_.push(TimerCommand{TimerCommandKind::Cancel, 0});
}

uint64_t RealtimeClockTimer::remaining()
{
    if (!pending_)
        return 0;
    const uint64_t now = nowNs();
    if (now >= deadline_)
        return 0;
    // Elapsed ticks round down, so a tick counts as left until it has fully passed: 255 ns into
    // 1000 ticks at 100 MHz leaves 975.
    const unsigned __int128 elapsed = static_cast<unsigned __int128>(now - start_) * frequency_ / kNsPerSecond;
    return elapsed >= ticks_ ? 0 : ticks_ - static_cast<uint64_t>(elapsed);
}

void RealtimeClockTimer::init()
{
    // A frequency set before init is lost; the next set then uses the default unless setFrequency
    // is called again.
    frequency_ = 0;
    ticksPerNs_ = 0;
    workerStarted_ = false;
}

void RealtimeClockTimer::terminate()
{
    cancel();
    stopWorker();
}

void RealtimeClockTimer::stopWorker()
{
    mailbox_.push(TimerCommand{TimerCommandKind::Stop, 0});
    // A thread cannot join itself, hence the check of the caller's id. A second call finds nothing
    // to join.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

void RealtimeClockTimer::expired()
{
    // An expiry overtaken by a cancel, or by a set to a later deadline, is not this timer's.
    if (!pending_ || nowNs() < deadline_)
        return;
    // Cleared before the call so that the owner sees the timer as idle and may set it from inside
    // the callback. A non-zero answer then arms it anew, replacing such a set.
    pending_ = false;
    const uint64_t next = timer_callback.signal();
    if (next != 0)
        set(next);
}

void RealtimeClockTimer::workerLoop()
{
    double deadline = 0; // 0: none
    for (;;) {
        // With no deadline the worker blocks until a command comes; otherwise it waits until the
        // deadline at most, and its passing shows up as an Expired command.
        const TimerCommand c = deadline == 0 ? mailbox_.pop() : mailbox_.popUntil(deadline);
        switch (c.kind) {
        case TimerCommandKind::Set:
            deadline = c.deadline;
            break;
        case TimerCommandKind::Cancel:
            deadline = 0;
            break;
        case TimerCommandKind::Expired:
            async_signal_handler->requestCallback();
            // Without this the passed deadline would expire again at once.
            deadline = 0;
            break;
        case TimerCommandKind::Stop:
            return;
        }
    }
}

void RealtimeClockTimerDescription::describe()
{
    setPeripheral("RealtimeClockTimer", "Host Time Based Timer Module for Generic Timers", nullptr);
}

mn::ComponentFactory* RealtimeClockTimer_GetFactory() { return new RealtimeClockTimerComponentFactory(); }
