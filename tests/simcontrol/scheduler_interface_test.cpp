/*
 * These tests pin down the default methods of the scheduler interface, which offers its time
 * operations in two forms: ticks, and seconds or clock cycles. Two stub schedulers each override
 * one side of such pairs and record what arrives, so a call to the other side shows how the base
 * class converts and forwards it. The conversion helpers are also tested directly, with their
 * rounding and their limits. An implementation must override at least one side of a pair, since
 * the defaults lean on each other.
 */
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace mn::v1_scheduler;

// The frequency never changes, so there is nothing to tell observers and those methods stay empty.
struct FixedSource : FrequencySource
{
    explicit FixedSource(double f) : f(f) {}
    double f;
    const char* getName() override { return "fixed"; }
    void addObserver(FrequencyObserver*) override {}
    void removeObserver(FrequencyObserver*) override {}
    double getFrequency() override { return f; }
    void notifyObservers() override {}
};

// Overrides the tick form of every pair, as the SystemC mapping does; records what arrives.
struct TickScheduler : SchedulerInterfaceForComponents
{
    std::vector<uint64_t> waits;
    // Values are in ticks. The setters below fill the first three, while now and next are written
    // directly by the test.
    uint64_t quantum = 0, latency = 0, hint = 0, now = 0, next = 0;
    // One tick is a picosecond, so a cycle at 1 GHz is 1000 ticks.
    double resolution = 1e-12;

    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    Timer* createTimer(const char*, TimerCallback*) override { return nullptr; }
    ThreadSignal* createThreadSignal(const char*) override { return nullptr; }
    using SchedulerInterfaceForComponents::wait;
    // The using declaration keeps the base's other wait overloads visible. Without it these
    // overrides would hide them, and a call with cycles and a frequency source would not compile.
    void wait(ThreadSignal*) override {}
    void wait(uint64_t ticks) override { waits.push_back(ticks); }
    using SchedulerInterfaceForComponents::setGlobalQuantum;
    void setGlobalQuantum(uint64_t ticks) override { quantum = ticks; }
    using SchedulerInterfaceForComponents::getGlobalQuantum;
    // The argument carries no value that matters here: it selects the tick getter, as C++ cannot
    // overload on the return type alone and the seconds getter takes no argument.
    uint64_t getGlobalQuantum(uintptr_t) override { return quantum; }
    using SchedulerInterfaceForComponents::setMinSyncLatency;
    void setMinSyncLatency(uint64_t ticks) override { latency = ticks; }
    using SchedulerInterfaceForComponents::getMinSyncLatency;
    uint64_t getMinSyncLatency(uintptr_t) override { return latency; }
    using SchedulerInterfaceForComponents::setSyncHint;
    void setSyncHint(uint64_t ticks) override { hint = ticks; }
    using SchedulerInterfaceForComponents::getNextSyncPoint;
    uint64_t getNextSyncPoint(uintptr_t) override { return next; }
    void addCallback(SchedulerCallback*) override {}
    void removeCallback(SchedulerCallback*) override {}
    using SchedulerInterfaceForComponents::getCurrentSimulatedTime;
    uint64_t getCurrentSimulatedTime(uintptr_t) override { return now; }
    double getSimulatedTimeResolution() override { return resolution; }
    SchedulerThread* createThread(const char*, SchedulerRunnable*) override { return nullptr; }
    void stopRequest() override {}
    void stopAcknowledge(SchedulerRunnable*) override {}
};

// Overrides the other member of every pair: the seconds getters and the cycles setters.
struct SecondsScheduler : SchedulerInterfaceForComponents
{
    // Holds the cycle count and the frequency that came with it, in hertz.
    std::vector<std::pair<uint64_t, double>> waits;
    double quantum = 0;

    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    Timer* createTimer(const char*, TimerCallback*) override { return nullptr; }
    ThreadSignal* createThreadSignal(const char*) override { return nullptr; }
    using SchedulerInterfaceForComponents::wait;
    void wait(ThreadSignal*) override {}
    // A missing source is recorded as -1, which sets it apart from a source that reports zero.
    void wait(uint64_t cycles, FrequencySource* s) override { waits.emplace_back(cycles, s ? s->getFrequency() : -1); }
    using SchedulerInterfaceForComponents::getGlobalQuantum;
    double getGlobalQuantum() override { return quantum; }
    void addCallback(SchedulerCallback*) override {}
    void removeCallback(SchedulerCallback*) override {}
    SchedulerThread* createThread(const char*, SchedulerRunnable*) override { return nullptr; }
    void stopRequest() override {}
    void stopAcknowledge(SchedulerRunnable*) override {}
};

TEST(SchedulerInterface, CycleToTickConversionRoundsHalvesUp)
{
    // At 2e12 / 3 Hz a cycle lasts 1.5 ps, which puts one cycle exactly on a half tick. At 1e4 Hz
    // a cycle is 1e8 ticks, so the largest cycle count goes far past 64 bits.
    FixedSource ghz(1e9), three(3e9), zero(0.0), negative(-5.0), odd(2e12 / 3), slow(1e4);
    struct Case { uint64_t cycles; FrequencySource* src; uint64_t ticks; };
    const Case cases[] = {
        {3, &ghz, 3000},      // 3 ns at 1 ps per tick
        {1, &three, 333},     // 333.33 + 0.5 truncated
        {2, &three, 667},     // 666.67 + 0.5 truncated
        {1, &odd, 2},         // 1.5 ticks rounds up
        {100, &zero, 0},
        {100, &negative, 0},
        {100, nullptr, 0},
        {0, &ghz, 0},
        // Past 2^64 - 1 ticks a wait is "never": the count stays at the top, it does not wrap.
        {UINT64_MAX, &slow, UINT64_MAX},
        {UINT64_MAX / 2, &ghz, UINT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SchedulerInterfaceForComponents::cyclesToTicks(c.cycles, c.src, 1e-12), c.ticks)
            << c.cycles << " cycles";
    EXPECT_EQ(SchedulerInterfaceForComponents::secondsToTicks(1e-10, 1e-12), 100u);
    // 1e10 s would be 1e22 ticks, above the 64-bit maximum of about 1.8e19, so the result stops at
    // that maximum. A negative time gives 0 instead of wrapping to a huge count.
    EXPECT_EQ(SchedulerInterfaceForComponents::secondsToTicks(1e10, 1e-12), UINT64_MAX);
    EXPECT_EQ(SchedulerInterfaceForComponents::secondsToTicks(-1.0, 1e-12), 0u);
    EXPECT_DOUBLE_EQ(SchedulerInterfaceForComponents::ticksToSeconds(100, 1e-12), 1e-10);
}

TEST(SchedulerInterface, DefaultsRouteCyclesAndSecondsThroughTickForms)
{
    TickScheduler s;
    FixedSource ghz(1e9), none(0.0);
    // Three cycles at 1 GHz are 3 ns, which reach the tick override as 3000. The uint64_t cast
    // makes the argument match the parameter type exactly.
    s.wait(uint64_t(3), &ghz);
    s.wait(uint64_t(100), &none);  // an unknown frequency is zero time: one delta cycle
    s.wait(uint64_t(100), nullptr);
    EXPECT_EQ(s.waits, (std::vector<uint64_t>{3000, 0, 0}));

    s.setGlobalQuantum(uint64_t(5), &ghz);
    EXPECT_EQ(s.quantum, 5000u);
    // The seconds getter is the base default: it reads the 5000 ticks back through the override
    // and multiplies by the resolution.
    EXPECT_DOUBLE_EQ(s.getGlobalQuantum(), 5000 * 1e-12);
    s.setMinSyncLatency(uint64_t(100));
    EXPECT_DOUBLE_EQ(s.getMinSyncLatency(), 1e-10);
    s.setSyncHint(uint64_t(7), &ghz);
    EXPECT_EQ(s.hint, 7000u);

    s.next = 250;
    s.now = 12;
    EXPECT_DOUBLE_EQ(s.getNextSyncPoint(), 250e-12);
    EXPECT_DOUBLE_EQ(s.getCurrentSimulatedTime(), 12e-12);
    uint64_t lat = 0, nxt = 0;
    // The window combines two separate getters: the latency is still the 100 ticks set above, and
    // the next sync point is the 250 stored in next. The overload taking doubles gives the same
    // pair in seconds.
    s.getSyncWindow(&lat, &nxt);
    EXPECT_EQ(lat, 100u);
    EXPECT_EQ(nxt, 250u);
    double dlat = 0, dnxt = 0;
    s.getSyncWindow(&dlat, &dnxt);
    EXPECT_DOUBLE_EQ(dlat, 1e-10);
    EXPECT_DOUBLE_EQ(dnxt, 250e-12);
    // TickScheduler does not override getCurrentThread, so the null is the base's own answer.
    EXPECT_EQ(s.getCurrentThread(), nullptr);
}

TEST(SchedulerInterface, DefaultsRouteTicksThroughTheGlobalFrequencySource)
{
    SecondsScheduler s;  // base resolution: 1e-12
    EXPECT_DOUBLE_EQ(s.getSimulatedTimeResolution(), 1e-12);
    // Only the cycles form is overridden, so the base passes the ticks on as cycles of a source
    // running at 1 / resolution, here 1 / 1e-12 = 1e12 Hz. The count of 42 therefore arrives
    // unchanged.
    s.wait(uint64_t(42));
    ASSERT_EQ(s.waits.size(), 1u);
    EXPECT_EQ(s.waits[0].first, 42u);
    EXPECT_DOUBLE_EQ(s.waits[0].second, 1e12);  // one cycle per tick
    s.quantum = 3.3e-9;
    // The tick getter falls back on the seconds override: 3.3e-9 s / 1e-12 s per tick = 3300
    // ticks.
    EXPECT_EQ(s.getGlobalQuantum(uintptr_t(0)), 3300u);
    s.setSimulatedTimeResolution(1e-9);  // the base ignores it
    EXPECT_DOUBLE_EQ(s.getSimulatedTimeResolution(), 1e-12);
}

TEST(SchedulerInterface, NamesAndRevisions)
{
    // Components are looked up with these strings and revision numbers through ObtainInterface, so
    // changing one breaks callers that ask for the old value.
    EXPECT_STREQ(SchedulerInterfaceForComponents::IFNAME(), "mn.SchedulerInterfaceForComponents");
    EXPECT_EQ(SchedulerInterfaceForComponents::IFREVISION(), 1u);
    EXPECT_STREQ(mn::ComponentRegistry::IFNAME(), "mn.ComponentRegistry");
    EXPECT_EQ(mn::ComponentRegistry::IFREVISION(), 0u);
    SchedulerInterfaceForComponents::GlobalFrequencySource g(5.0);
    EXPECT_STREQ(g.getName(), "mn.GlobalFrequencySource");
    EXPECT_EQ(g.getKnownFrequency(), 5.0);
    // The path is an empty string and not null, so it can be used as a C string without a check.
    EXPECT_STREQ(g.getPath(), "");
}

} // namespace
