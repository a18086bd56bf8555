// The host-time timer's command queue: the latest command wins, deadlines on the monotonic
// clock, Expired only once a deadline has passed, and blocking takes.
#include "peripherals/timers/timer_command_queue.h"

#include "framework/host/host_queries.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Kind = TimerCommandKind;

double nowNs() { return static_cast<double>(mn::monotonicNanoseconds()); }

TEST(TimerCommandQueue, ALaterCommandReplacesOneNotYetTaken)
{
    TimerCommandQueue q;
    EXPECT_EQ(q.capacity(), 1u);
    q.push({Kind::Set, 5});
    q.push({Kind::Cancel, 0});
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.pop().kind, Kind::Cancel);

    q.push({Kind::Set, 5});
    q.push({Kind::Set, 7});
    TimerCommand c = q.pop();
    EXPECT_EQ(c.kind, Kind::Set);
    EXPECT_EQ(c.deadline, 7);

    // A larger queue drops its oldest; a capacity of 0 is taken as 1.
    TimerCommandQueue three(3);
    for (int i = 1; i <= 5; ++i)
        three.post({Kind::Set, double(i)});
    EXPECT_EQ(three.take().deadline, 3);
    EXPECT_EQ(three.take().deadline, 4);
    EXPECT_EQ(three.take().deadline, 5);
    TimerCommandQueue none(0);
    EXPECT_EQ(none.capacity(), 1u);
    none.push({Kind::Stop, 0});
    EXPECT_EQ(none.pop().kind, Kind::Stop);
}

TEST(TimerCommandQueue, PopUntilAnswersExpiredOnlyAfterTheDeadline)
{
    TimerCommandQueue q;
    // A deadline in the past: Expired at once when empty, the queued command otherwise.
    TimerCommand c = q.popUntil(nowNs() - 1000);
    EXPECT_EQ(c.kind, Kind::Expired);
    EXPECT_EQ(c.deadline, 0);
    q.push({Kind::Cancel, 0});
    EXPECT_EQ(q.popUntil(nowNs() - 1000).kind, Kind::Cancel);

    for (double wait : {1e5, 2e6, 2e7}) {
        const double deadline = nowNs() + wait;
        c = q.takeUntil(deadline);
        const double back = nowNs();
        EXPECT_EQ(c.kind, Kind::Expired);
        EXPECT_GE(back, deadline) << "waited " << wait;
    }

    // A command pushed during the wait ends it early: the wait's deadline is the end of the test
    // program's bound, and the program is still within it.
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        q.push({Kind::Set, 42});
    });
    c = q.popUntil(nowNs() + std::chrono::duration<double, std::nano>(kt_test::ProgramBoundLeft()).count());
    producer.join();
    EXPECT_EQ(c.kind, Kind::Set);
    EXPECT_EQ(c.deadline, 42);
    EXPECT_TRUE(kt_test::WithinProgramBound()) << "the wait ran to its deadline";
}

TEST(TimerCommandQueue, AfterClearPopBlocksUntilTheNextPush)
{
    TimerCommandQueue q;
    q.push({Kind::Set, 1});
    q.clear();
    EXPECT_EQ(q.size(), 0u);
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pushed = true;
        q.push({Kind::Stop, 0});
    });
    EXPECT_EQ(q.pop().kind, Kind::Stop);
    EXPECT_TRUE(pushed.load());
    producer.join();
}

} // namespace
