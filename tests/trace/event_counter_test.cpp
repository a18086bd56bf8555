// Event counters: registered raw counters, the source's own event count, and counter
// observers that are told when they wrap to zero.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trace/event_source.h"
#include "trace_test_support.h"

namespace {

// A counter that appends its name to a log shared by several counters, so the log shows who was
// told and in what order. The log is not owned and must outlive the counter.
struct Overflows : mn::EventCounter
{
    Overflows(std::vector<std::string>* log, const char* name) : log_(log), name_(name) {}
    void overflow() override
    {
        // The name is logged before the hook runs, so whatever the hook detaches cannot change
        // this counter's own place in the log.
        log_->push_back(name_);
        if (onOverflow)
            onOverflow();
    }
    std::vector<std::string>* log_;
    std::string name_;
    std::function<void()> onOverflow;
};

class EventCounterTest : public ::testing::Test
{
protected:
    // An observer makes the source active; fire with no classes just counts.
    void fire(int n)
    {
        for (int i = 0; i < n; ++i)
            s.fire();
    }
    // Declared before s, so the environment setting is in place when the source is constructed.
    trace_test::ScopedEnv noBypass{"KY_TRACE_BYPASS", nullptr};
    mn::EventSource<> s{"s", ""};
    std::vector<std::string> log;
};

TEST_F(EventCounterTest, ACounterIsToldOnceWhenItWrapsToZero)
{
    mn::EventCounter spacer; // brings the event count to 100 first
    s.addCounterObserver(&spacer);
    fire(100);
    ASSERT_EQ(s.getEventCount(), 100u);
    Overflows c(&log, "c");
    // 0xFFFFFFF0 is 16 short of 2^32: 15 events bring the value to 0xFFFFFFFF and the 16th wraps
    // it to zero.
    c.setStartValue(0xFFFFFFF0u);
    c.setEnabled(true);
    s.addCounterObserver(&c);
    s.updateNextCounterTarget();
    // The 100 events fired before attaching do not show; the value is the start value plus the
    // events since attachment.
    EXPECT_EQ(c.getValue(), 0xFFFFFFF0u);
    fire(15);
    EXPECT_TRUE(log.empty());
    fire(1);
    EXPECT_EQ(log, std::vector<std::string>({"c"}));
    EXPECT_EQ(c.getValue(), 0u);
    fire(5);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(c.getValue(), 5u);
}

TEST_F(EventCounterTest, CountersWrappingTogetherAreToldInAttachOrderDisabledOnesNever)
{
    Overflows a(&log, "a"), b(&log, "b"), off(&log, "off");
    // Attach order (b, off, a) differs from declaration order, so the expected log can't come from
    // declaration order by accident.
    for (Overflows* c : {&b, &off, &a}) {
        // Three events from 0xFFFFFFFD reach 2^32, so all three counters wrap on the same event.
        c->setStartValue(0xFFFFFFFDu);
        c->setEnabled(c != &off);
        s.addCounterObserver(c);
    }
    s.updateNextCounterTarget();
    fire(3);
    EXPECT_EQ(log, std::vector<std::string>({"b", "a"}));
    EXPECT_EQ(off.getValue(), 0u); // it counted, it was not told
}

TEST_F(EventCounterTest, ACounterRemovedInsideAnotherOverflowIsNotTold)
{
    Overflows a(&log, "a"), b(&log, "b"), c(&log, "c");
    // Runs inside a's overflow call, while b has wrapped on the same event and is still waiting
    // for its turn.
    a.onOverflow = [&] { s.removeCounterObserver(&b); };
    for (Overflows* k : {&a, &b, &c}) {
        k->setStartValue(0xFFFFFFFFu);
        k->setEnabled(true);
        s.addCounterObserver(k);
    }
    s.updateNextCounterTarget();
    fire(1);
    EXPECT_EQ(log, std::vector<std::string>({"a", "c"}));
    EXPECT_EQ(s.getNumCounterObservers(), 2u); // compacted after the pass
    EXPECT_EQ(b.getSource(), nullptr);
    EXPECT_EQ(b.getValue(), 0u); // frozen at its value when removed
}

TEST_F(EventCounterTest, DetachingFreezesTheValueAndAttachingContinuesFromTheStartValue)
{
    mn::EventCounter c;
    c.setStartValue(10);
    s.addCounterObserver(&c);
    fire(7);
    EXPECT_EQ(c.getValue(), 17u);
    s.removeCounterObserver(&c);
    fire(3);
    EXPECT_EQ(c.getValue(), 17u);
    EXPECT_EQ(s.removeCounterObserver(&c), 0u); // not attached: nothing happens
    // The counter was the last thing keeping the source active, so the three events fired after
    // its removal are missing from the total of 7.
    EXPECT_FALSE(s.isActive());
    fire(3);
    EXPECT_EQ(s.getEventCount(), 7u); // inactive sources do not count
}

TEST_F(EventCounterTest, PluginUnregisterAllLeavesComponentCountersAttached)
{
    mn::EventCounter mine;
    s.addCounterObserver(&mine);
    uint32_t plugin32 = 0;
    uint64_t plugin64 = 0;
    s.RegisterCounter(&plugin32);
    s.RegisterCounter(&plugin64);
    fire(4);
    // Drops the two raw counters, which stay at 4, while the attached counter goes on to 4 + 2 =
    // 6.
    s.UnregisterAll();
    fire(2);
    EXPECT_EQ(plugin32, 4u);
    EXPECT_EQ(plugin64, 4u);
    EXPECT_EQ(mine.getSource(), &s);
    EXPECT_EQ(mine.getValue(), 6u);
}

TEST_F(EventCounterTest, CountersOutliveOrPrecedeTheirSourceSafely)
{
    // Declared outside the block so that it outlives the source; shortLived below covers the
    // opposite order.
    mn::EventCounter survivor;
    {
        mn::EventSource<> gone("gone", "");
        gone.addCounterObserver(&survivor);
        gone.fire();
        gone.fire();
        {
            mn::EventCounter shortLived;
            gone.addCounterObserver(&shortLived);
        } // leaves the source as it dies
        // Fired after shortLived is destroyed, so the source must no longer hold a pointer to it.
        gone.fire();
    }
    EXPECT_EQ(survivor.getSource(), nullptr);
    EXPECT_EQ(survivor.getValue(), 3u);
}

TEST_F(EventCounterTest, RawCountersCountEveryRegistrationAndWrapSilently)
{
    uint32_t c32 = 0xFFFFFFFFu;
    s.RegisterCounter(&c32);
    // Registering the same address again adds a second entry, so one event adds 2: 0xFFFFFFFF + 2
    // wraps to 1.
    s.RegisterCounter(&c32);
    fire(1);
    EXPECT_EQ(c32, 1u); // +2, wrapped
    // Removes one of the two entries; the next event therefore adds 1.
    EXPECT_EQ(s.UnregisterCounter(&c32), 0u);
    fire(1);
    EXPECT_EQ(c32, 2u);
    EXPECT_EQ(s.UnregisterCounter(&c32), 0u);
    // No entry is left, and 3 reports that, as it does below for an address that was never
    // registered.
    EXPECT_EQ(s.UnregisterCounter(&c32), 3u);
    uint64_t c64 = 0;
    EXPECT_EQ(s.UnregisterCounter(&c64), 3u);
    std::atomic<uint64_t> atomicCounter{0};
    // The atomic overloads return 1 and print a message, so standard output is captured to compare
    // the exact text.
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.RegisterCounter(&atomicCounter), 1u);
    EXPECT_EQ(s.UnregisterCounter(&atomicCounter), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "EventSourceBase::RegisterCounter(std::atomic<uint64_t>* counter) isn't supported at this time\n"
              "EventSourceBase::UnregisterCounter(std::atomic<uint64_t>* counter) isn't supported at this time\n");
}

TEST_F(EventCounterTest, NextTargetSkipsToTheNearestWrap)
{
    mn::EventCounter far, near;
    far.setStartValue(0xFFFFFF00u);
    near.setStartValue(0xFFFFFFF0u);
    // The farther counter is attached first, so the target must come from comparing distances
    // (0x100 against 0x10 events), not from taking the first observer.
    s.addCounterObserver(&far);
    s.addCounterObserver(&near);
    s.updateNextCounterTarget();
    EXPECT_EQ(s.getNextObserverTarget(), 0x10u);
    mn::EventSource<> lone("lone", "");
    lone.updateNextCounterTarget();
    EXPECT_EQ(lone.getNextObserverTarget(), 0xFFFFFFFFu); // no observer: n - 1
}

} // namespace
