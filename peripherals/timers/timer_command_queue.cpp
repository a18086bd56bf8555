#include "peripherals/timers/timer_command_queue.h"

#include "framework/host/host_queries.h"

#include <algorithm>
#include <chrono>

namespace {

// The longest single wait: deadlines far in the future are waited for in steps, so that no
// duration overflows the clock's arithmetic.
const double kLongestWaitNs = 1e15;

} // namespace

TimerCommandQueue::TimerCommandQueue(uint64_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

TimerCommandQueue::~TimerCommandQueue() = default;

void TimerCommandQueue::push(const TimerCommand& command)
{
    std::lock_guard<std::mutex> lock(mutex_);
    while (items_.size() >= capacity_)
        items_.pop_front();
    items_.push_back(command);
    notEmpty_.notify_one();
}

TimerCommand TimerCommandQueue::pop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [this] { return !items_.empty(); });
    TimerCommand c = items_.front();
    items_.pop_front();
    return c;
}

TimerCommand TimerCommandQueue::popUntil(double deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!items_.empty()) {
            TimerCommand c = items_.front();
            items_.pop_front();
            return c;
        }
        // The same clock as the deadlines: the condition variable's steady clock is the host's
        // monotonic clock, but the time left is measured here.
        const double now = static_cast<double>(mn::monotonicNanoseconds());
        if (!(deadline > now))
            return TimerCommand{TimerCommandKind::Expired, 0};
        const double left = std::min(deadline - now, kLongestWaitNs);
        notEmpty_.wait_for(lock, std::chrono::nanoseconds(static_cast<int64_t>(left) + 1));
    }
}

void TimerCommandQueue::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
}

size_t TimerCommandQueue::size()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}
