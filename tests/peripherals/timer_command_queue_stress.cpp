// The host-time timer's command queue under a producer and a consumer hammering it, as the
// simulation thread and the timer's worker do: commands arrive in order (a replaced one is
// skipped, never reordered), the last command is never lost, and Expired never comes before
// its deadline.
#include "peripherals/timers/timer_command_queue.h"

#include "framework/host/host_queries.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Kind = TimerCommandKind;

TEST(TimerCommandQueueStressTest, LatestCommandWinsAndExpiryIsNeverEarly)
{
    for (uint64_t capacity : {1u, 4u}) {
        TimerCommandQueue q(capacity);
        const int kRounds = 200000;
        std::vector<double> seen;
        int early = 0;
        int expired = 0;
        std::thread consumer([&] {
            double deadline = 0;
            for (;;) {
                // A deadline a few microseconds ahead, so expiries and commands interleave.
                const TimerCommand c =
                    deadline == 0 ? q.pop() : q.popUntil(deadline);
                if (c.kind == Kind::Stop)
                    return;
                if (c.kind == Kind::Expired) {
                    ++expired;
                    if (static_cast<double>(mn::monotonicNanoseconds()) < deadline)
                        ++early;
                    deadline = 0;
                    continue;
                }
                seen.push_back(c.deadline);
                deadline = static_cast<double>(mn::monotonicNanoseconds()) + 2000;
            }
        });
        for (int i = 1; i <= kRounds; ++i) {
            q.push({i % 3 ? Kind::Set : Kind::Cancel, double(i)});
            if (i % 1000 == 0)
                std::this_thread::yield();
        }
        q.push({Kind::Stop, 0});
        consumer.join(); // the last command, Stop, arrived: otherwise this never returns
        EXPECT_EQ(early, 0);
        ASSERT_FALSE(seen.empty());
        for (size_t i = 1; i < seen.size(); ++i)
            ASSERT_LT(seen[i - 1], seen[i]) << "capacity " << capacity << " at " << i;
        EXPECT_LE(seen.back(), double(kRounds));
        EXPECT_EQ(q.size(), 0u);
        (void)expired;
    }
}

} // namespace
