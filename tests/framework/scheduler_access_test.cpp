/*
 * Tests how code reaches the scheduler through a simulation context and how it converts between
 * cycles, seconds and scheduler ticks. The stubs form the lookup chain: Context hands out an
 * interface registry, which holds Components, which maps the name "scheduler" to an object that
 * must offer the scheduler interface. The conversions depend on the scheduler only through its
 * time resolution, so a fixed value makes each expected number computable by hand. The context
 * forms also keep the first scheduler they find, which outlasts a single context.
 */
#include "framework/component/scheduler_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

using mn::v1_scheduler::FrequencySource;
using mn::v1_scheduler::SchedulerInterfaceForComponents;

// Scheduler stub whose one meaningful answer is the length of a tick in seconds. The remaining
// scheduler calls do nothing or return null, so a test that needs timers or threads cannot use it.
class FixedScheduler : public SchedulerInterfaceForComponents
{
public:
    explicit FixedScheduler(double resolution) : resolution_(resolution) {}
    rezoza::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) override
    {
        // A request for a newer revision than this one is refused like an unknown name. In both
        // cases the caller's rev is left unwritten.
        if (std::string(name) != IFNAME() || minRev > IFREVISION())
            return nullptr;
        if (rev)
            *rev = IFREVISION();
        return this;
    }
    double getSimulatedTimeResolution() override { return resolution_; }
    mn::v1_scheduler::Timer* createTimer(const char*, mn::v1_scheduler::TimerCallback*) override { return nullptr; }
    mn::v1_scheduler::ThreadSignal* createThreadSignal(const char*) override { return nullptr; }
    void wait(mn::v1_scheduler::ThreadSignal*) override {}
    void addCallback(mn::v1_scheduler::SchedulerCallback*) override {}
    void removeCallback(mn::v1_scheduler::SchedulerCallback*) override {}
    mn::v1_scheduler::SchedulerThread* createThread(const char*, mn::v1_scheduler::SchedulerRunnable*) override
    {
        return nullptr;
    }
    void stopRequest() override {}
    void stopAcknowledge(mn::v1_scheduler::SchedulerRunnable*) override {}

private:
    double resolution_;
};

// Component table keyed by name. Registering a name twice replaces the earlier pointer, and a
// lookup of an unknown name gives null.
class Components : public mn::ComponentRegistry
{
public:
    std::map<std::string, rezoza::CAInterface*> entries;
    rezoza::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override
    {
        return std::string(name) == IFNAME() ? this : nullptr;
    }
    rezoza::CAInterface* findComponent(const char* name) override
    {
        auto it = entries.find(name);
        return it == entries.end() ? nullptr : it->second;
    }
    void registerComponent(const char* name, rezoza::CAInterface* c) override { entries[name] = c; }
    void unregisterComponent(const char* name) override { entries.erase(name); }
    void visitComponents(ComponentListVisitor*) override {}
};

// Context stub with one switch: clearing withRegistry makes the global interface null, which
// breaks the lookup chain at its second link.
class Context : public mn::SimulationContext
{
public:
    rezoza::CAInterfaceRegistry registry{"global"};
    Components components;
    bool withRegistry = true;
    // The component table has to be registered under its interface name, since the lookup asks the
    // global registry for it by that name.
    Context() { registry.registerInterface(Components::IFNAME(), 0, &components); }
    mn::SimulationEngine* getSimulationEngine() override { return nullptr; }
    rezoza::CAInterface* getGlobalInterface() override { return withRegistry ? &registry : nullptr; }
    mn::Component* getSimulationEngineComponent() override { return nullptr; }
    void requestHalt() override {}
};

// Frequency source with a constant rate, used to show that the overloads taking a source agree
// with those taking plain hertz.
class Clock : public FrequencySource
{
public:
    explicit Clock(double hz) : hz_(hz) {}
    const char* getName() override { return "clock"; }
    void addObserver(mn::v1_scheduler::FrequencyObserver*) override {}
    void removeObserver(mn::v1_scheduler::FrequencyObserver*) override {}
    double getFrequency() override { return hz_; }
    void notifyObservers() override {}

private:
    double hz_;
};

TEST(SchedulerAccess, LookupChainMessages)
{
    Context context;
    FixedScheduler scheduler(1e-12);
    // A component that exists under the right name but offers no scheduler interface, as step 4
    // needs.
    rezoza::CAInterfaceRegistry noScheduler("plain");
    struct Case
    {
        const char* expected;
    } cases[] = {
        {"Fatal internal error: F(instance=I): simulation context may not be NULL!\n"},
        {"Fatal internal error: F(instance=I): global interface registry not available!\n"},
        {"Fatal internal error: F(instance=I): global component registry not available!\n"},
        {"Fatal internal error: F(instance=I): global 'scheduler' component not available!\n"},
        {"Fatal internal error: F(instance=I): SchedulerInterfaceForComponents not available!\n"},
    };
    // Each step breaks the chain one link further on: 0 passes no context, 1 has no global
    // interface, 2 lacks the component registry, 3 has no "scheduler" entry, and 4 has an entry of
    // the wrong type. The order must match the cases table.
    for (int step = 0; step < 5; ++step) {
        Context c;
        c.withRegistry = step != 1;
        if (step == 2)
            c.registry.unregisterInterface(Components::IFNAME());
        if (step == 4)
            c.components.registerComponent("scheduler", &noScheduler);
        testing::internal::CaptureStdout();
        EXPECT_EQ(mn::obtainSchedulerInterface(step == 0 ? nullptr : &c, "F", "I"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), cases[step].expected);
    }
    context.components.registerComponent("scheduler", &scheduler);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mn::obtainSchedulerInterface(&context, "F", "I"), &scheduler);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SchedulerAccess, ConversionsTable)
{
    FixedScheduler ps(1e-12);
    Clock clock(1e8);
    // Three cycles at 1e8 Hz last 3e-8 s, which is 30000 ticks of 1e-12 s.
    EXPECT_EQ(mn::cyclesToSchedulerTicks(&ps, 3, 1e8), 30000u);
    EXPECT_EQ(mn::cyclesToSchedulerTicks(&ps, 3, &clock), 30000u);
    // One cycle at 3 GHz lasts 333.3 ticks, and the result is the whole number 333.
    EXPECT_EQ(mn::cyclesToSchedulerTicks(&ps, 1, 3e9), 333u);
    // A zero frequency answers 0 instead of dividing by it.
    EXPECT_EQ(mn::cyclesToSchedulerTicks(&ps, 1, 0.0), 0u);
    EXPECT_EQ(mn::cyclesToSchedulerTicks(&ps, 0, 1e8), 0u);
    // The cast selects the scheduler overload, because a bare null would also fit the context
    // form.
    EXPECT_EQ(mn::cyclesToSchedulerTicks(static_cast<mn::SchedulerInterface*>(nullptr), 5, 1e8), 0u);
    EXPECT_EQ(mn::secondsToSchedulerTicks(&ps, 1e-9), 1000u);
    EXPECT_DOUBLE_EQ(mn::schedulerTicksToSeconds(&ps, 2000), 2e-9);
    EXPECT_EQ(mn::schedulerTicksToCycles(&ps, 30000, 1e8), 3u);
    EXPECT_EQ(mn::schedulerTicksToCycles(&ps, 30000, &clock), 3u);
    // All seven digits survive, which the default stream precision of six would have cut to
    // 1.23457e-06.
    EXPECT_EQ(mn::schedulerTicksToText(&ps, 1234567), "1.234567e-06");
    EXPECT_EQ(mn::schedulerTicksToText(&ps, 1000000000000ULL), "1");
    EXPECT_EQ(mn::schedulerTicksToText(static_cast<mn::SchedulerInterface*>(nullptr), 5), "0");
}

// Results past 2^64 - 1 mean "never": they saturate instead of wrapping or being undefined.
TEST(SchedulerAccess, HugeAndInvalidResultsSaturate)
{
    FixedScheduler ps(1e-12);
    // At 1 Hz this many cycles would be about 1.8e31 ticks, far above the 64-bit limit of about
    // 1.8e19.
    EXPECT_EQ(mn::cyclesToSchedulerTicks(&ps, UINT64_MAX, 1.0), UINT64_MAX);
    EXPECT_EQ(mn::secondsToSchedulerTicks(&ps, 1e30), UINT64_MAX);
    // NaN and negative times have no tick count, so they give 0 and not the saturated maximum.
    EXPECT_EQ(mn::secondsToSchedulerTicks(&ps, std::nan("")), 0u);
    EXPECT_EQ(mn::secondsToSchedulerTicks(&ps, -1.0), 0u);
    EXPECT_EQ(mn::schedulerTicksToCycles(&ps, UINT64_MAX, 1e30), UINT64_MAX);
    // 2^63 and above are kept as unsigned values.
    EXPECT_EQ(mn::secondsToSchedulerTicks(&ps, 9223372036854775808.0 * 1e-12), 9223372036854775808ULL);
}

TEST(SchedulerAccess, ResolutionUnits)
{
    struct Case
    {
        double resolution;
        // Only exact powers with a known unit get its name. 2e-12 and 0.5 fall between units and
        // use the neutral "tic", as does a missing scheduler.
        const char* unit;
    } cases[] = {{1e-15, "fs"}, {1e-12, "ps"}, {2e-12, "tic"}, {1e-9, "ns"},
                 {1e-6, "us"},  {1e-3, "ms"},  {1.0, "s"},    {0.5, "tic"}};
    for (const auto& c : cases) {
        FixedScheduler s(c.resolution);
        EXPECT_EQ(mn::schedulerResolutionUnit(&s), c.unit) << c.resolution;
    }
    EXPECT_EQ(mn::schedulerResolutionUnit(nullptr), "tic");
}

// The context forms find the scheduler silently, retry after a failure, then keep it.
TEST(SchedulerAccess, ContextFormsCacheTheScheduler)
{
    Context context;
    testing::internal::CaptureStdout();
    // No scheduler is registered yet, so the answer is 0 and the failure is not remembered. This
    // expects that no earlier call in the process has already found one through a context.
    EXPECT_EQ(mn::cyclesToSchedulerTicks(&context, 3, 1e8), 0u);
    FixedScheduler ps(1e-12);
    context.components.registerComponent("scheduler", &ps);
    EXPECT_EQ(mn::cyclesToSchedulerTicks(&context, 3, 1e8), 30000u);
    Context other;
    // The second context has no scheduler of its own, so 1000 ticks can only come from the one
    // kept earlier.
    EXPECT_EQ(mn::secondsToSchedulerTicks(&other, 1e-9), 1000u) << "the first scheduler found is kept";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
