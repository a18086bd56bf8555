// The bounded queue that carries commands from the simulation thread to the worker of a host-time
// timer. A push never blocks: when the queue is full the oldest command goes, so the worker
// always acts on the latest one. When the worker waits with a deadline and it passes with
// nothing queued, the queue itself answers Expired.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

enum class TimerCommandKind : int32_t
{
    Set = 0,     // wait until the deadline
    Cancel = 1,  // wait without a deadline
    Expired = 2, // made by popUntil when the deadline passed with nothing queued
    Stop = 3     // the worker ends
};

struct TimerCommand
{
    TimerCommandKind kind = TimerCommandKind::Cancel;
    double deadline = 0; // Set: nanoseconds of the host's monotonic clock; 0 for the other kinds
};

class TimerCommandQueue
{
public:
    TimerCommandQueue() : TimerCommandQueue(1) {}
    // A capacity of 0 holds one command, as a queue that holds none would lose every push.
    explicit TimerCommandQueue(uint64_t capacity);
    // No thread may still wait in pop or popUntil.
    ~TimerCommandQueue();
    TimerCommandQueue(const TimerCommandQueue&) = delete;
    TimerCommandQueue& operator=(const TimerCommandQueue&) = delete;

    void push(const TimerCommand& command);
    // Blocks until a command is queued; removes and returns the oldest.
    TimerCommand pop();
    // The oldest command, waiting for one at most until the deadline (monotonic nanoseconds); a
    // queued command is returned even when the deadline has passed. Expired only after it.
    TimerCommand popUntil(double deadline);
    void clear();

    uint64_t capacity() const { return capacity_; }
    size_t size();

    // The names the host-time timer's users know the queue by.
    void post(const TimerCommand& command) { push(command); }
    TimerCommand take() { return pop(); }
    TimerCommand takeUntil(double deadline) { return popUntil(deadline); }

private:
    const uint64_t capacity_;
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::deque<TimerCommand> items_;
};

using Mailbox = TimerCommandQueue;
