// The system counter counting host time (use_real_time): over two seconds its count follows the
// host's monotonic clock, and no update is delivered before the count has reached its target.
#include "timer_test_support.h"

#include "peripherals/timers/memory_mapped_counter_module.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace timertest;

TEST(CounterRealTime, TheCountFollowsTheHostClockAndUpdatesAreNeverEarly)
{
    hob::scheduler_mapping* m = simtest::setUpKernel();
    m->releaseKernel();
    const uint64_t hz = 100000000;
    MemoryMappedCounterModule counter("top:counter", context(), {{"use_real_time", "1"}});
    CounterClient client;
    counter.cntvalueb.connect(&client.port);
    BusMaster ctl(counter.pvbus_control_s, "ctl");
    counter.controlPort().init();
    counter.controlPort().reset(0);

    ctl.write32(0x000, 1);
    const uint64_t h0a = mn::monotonicNanoseconds();
    const uint64_t c0 = client.port.getCounterValue();
    const uint64_t h0b = mn::monotonicNanoseconds();

    // Targets every 200 ms; at each update the raw count (frozen for the callback) is noted.
    std::vector<uint64_t> targets, rawAtUpdate;
    for (uint64_t k = 1; k <= 9; ++k)
        targets.push_back(c0 + k * hz / 5);
    client.onUpdate = [&] { rawAtUpdate.push_back(counter.runningCount()); };
    for (uint64_t t : targets)
        client.port.requestSignalUpdate(t);

    // One quantum of the platform (10000 ticks of 10 ns) beside the 5 ms.
    const double toleranceNs = 5e6 + 1e5;
    int samples = 0;
    uint64_t nextSample = h0b + 100000000;
    ASSERT_TRUE(runUntil(
        [&] {
            const uint64_t ha = mn::monotonicNanoseconds();
            if (ha >= nextSample) {
                const uint64_t c = client.port.getCounterValue();
                const uint64_t hb = mn::monotonicNanoseconds();
                const double countNs = static_cast<double>(c - c0) * 1e9 / static_cast<double>(hz);
                // The count was taken somewhere in [ha, hb], the start somewhere in [h0a, h0b].
                EXPECT_GE(countNs, static_cast<double>(ha - h0b) - toleranceNs) << "sample " << samples;
                EXPECT_LE(countNs, static_cast<double>(hb - h0a) + toleranceNs) << "sample " << samples;
                ++samples;
                nextSample += 100000000;
            }
            return rawAtUpdate.size() == targets.size() && mn::monotonicNanoseconds() - h0a >= 2000000000u;
        },
        60));
    EXPECT_GE(samples, 19);
    ASSERT_EQ(client.updates.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        EXPECT_GE(rawAtUpdate[i], targets[i]) << "update " << i << " came early";
        EXPECT_GE(client.counts[i], targets[i]);
    }

    // A frequency change retunes the host-time counting at once: the count keeps its time left
    // and runs on at the new rate.
    ctl.write32(0x020, 200000000);
    const uint64_t c1 = client.port.getCounterValue();
    const uint64_t h1 = mn::monotonicNanoseconds();
    client.port.requestSignalUpdate(c1 + 20000000); // 100 ms at 200 MHz
    ASSERT_TRUE(runUntil([&] { return client.updates.size() == targets.size() + 1; }, 30));
    EXPECT_GE(rawAtUpdate.back(), c1 + 20000000);
    const double elapsed = static_cast<double>(mn::monotonicNanoseconds() - h1);
    EXPECT_GE(elapsed, 100e6 - toleranceNs);
    counter.controlPort().terminate();
}

} // namespace
