// The host-time timer on a running kernel: expiries measured on the host's monotonic clock,
// cancels and re-sets that overtake a pending expiry, re-arming from the callback, the accuracy
// warning, frequency changes, and the life of its worker thread (named, never two, never
// outliving the timer).
#include "timer_test_support.h"

#include "gen/simcontrol/async_signal.h"
#include "peripherals/timers/realtime_clock_timer.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

namespace {

using namespace timertest;

uint64_t hostNs() { return mn::monotonicNanoseconds(); }

// The timer's owner: answers queued intervals in turn (then 0) and notes the host time of each call.
struct Owner
{
    mn::TimerCallback64Port callback;
    std::deque<uint64_t> answers;
    std::vector<uint64_t> calls;
    std::unique_ptr<RealtimeClockTimer> timer;
    explicit Owner(const std::string& name = "rtc")
    {
        kernel();
        timer.reset(new RealtimeClockTimer("top:" + name, context()));
        callback.signal.bindBehaviour<&Owner::signal>(this);
        callback.connect(&timer->timer_callback);
        timer->controlPort().init();
    }
    uint64_t signal()
    {
        calls.push_back(hostNs());
        if (answers.empty())
            return 0;
        const uint64_t n = answers.front();
        answers.pop_front();
        return n;
    }
};

// Does what starts a count and waits until the worker has handed its expiry to the simulation
// thread (queued, not yet delivered).
void handedOver(Owner& o, const std::function<void()>& start)
{
    const uint64_t before = o.timer->asyncSignal().requestsQueued();
    start();
    ASSERT_TRUE(kt_test::WaitUntil([&] { return o.timer->asyncSignal().requestsQueued() > before; }))
        << "the worker never handed the expiry over";
}

TEST(RealtimeClockTimer, AFirstSetAtFrequencyZeroCountsAt100MHz)
{
    Owner o;
    EXPECT_EQ(o.timer->frequency(), 0u);
    const uint64_t t0 = hostNs();
    EXPECT_TRUE(o.timer->set(100));
    EXPECT_EQ(o.timer->frequency(), 100000000u);
    EXPECT_TRUE(o.timer->isSet());
    ASSERT_TRUE(runUntil([&] { return !o.calls.empty(); }, 30));
    EXPECT_GE(o.calls[0] - t0, 1000u) << "100 ticks at 100 MHz";
    EXPECT_FALSE(o.timer->isSet());

    // Later sets keep 100 MHz: 5,000,000 ticks are 50 ms.
    const uint64_t t1 = hostNs();
    o.timer->set(5000000);
    ASSERT_TRUE(runUntil([&] { return o.calls.size() == 2; }, 30));
    EXPECT_GE(o.calls[1] - t1, 50000000u);
    EXPECT_LT(o.calls[1] - t1, 5000000000u) << "a generous bound on a loaded machine";
}

TEST(RealtimeClockTimer, EverySetWarnsWhenTheFrequencyDoesNotDivideASecond)
{
    Owner o;
    struct Case
    {
        uint64_t hz;
        bool warns;
    } cases[] = {{3000000, true}, {1000000, false}, {100000000, false}, {7, true}};
    for (const Case& c : cases) {
        o.timer->setFrequency(c.hz);
        testing::internal::CaptureStdout();
        o.timer->set(1000000000);
        o.timer->set(1000000000);
        o.timer->cancel();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string line = "top.rtc: accuracy problem - frequency should be a divisor of 10^9";
        const size_t first = out.find(line);
        if (c.warns) {
            ASSERT_NE(first, std::string::npos) << c.hz << ": " << out;
            EXPECT_NE(out.find(line, first + 1), std::string::npos) << "at every set";
        } else {
            EXPECT_EQ(first, std::string::npos) << c.hz << ": " << out;
        }
    }
}

TEST(RealtimeClockTimer, ACancelBeforeTheDeadlineOrBeforeTheCallbackDropsTheExpiry)
{
    Owner o;
    o.timer->setFrequency(1000000000);
    o.timer->set(20000000); // 20 ms
    o.timer->cancel();
    EXPECT_FALSE(o.timer->isSet());
    EXPECT_FALSE(runUntil([&] { return !o.calls.empty(); }, 0.1));

    // The worker has already handed the expiry over when the cancel comes.
    handedOver(o, [&] { o.timer->set(0); });
    o.timer->cancel();
    EXPECT_FALSE(runUntil([&] { return !o.calls.empty(); }, 0.1));
    EXPECT_TRUE(o.calls.empty());
}

TEST(RealtimeClockTimer, AnExpiryOvertakenByALaterSetIsNotDeliveredEarly)
{
    Owner o;
    o.timer->setFrequency(1000000000);
    handedOver(o, [&] { o.timer->set(0); }); // the expiry is on its way
    const uint64_t t = hostNs();
    o.timer->set(200000000); // 200 ms from now
    ASSERT_TRUE(runUntil([&] { return !o.calls.empty(); }, 30));
    ASSERT_EQ(o.calls.size(), 1u);
    EXPECT_GE(o.calls[0] - t, 200000000u);
}

TEST(RealtimeClockTimer, RemainingFollowsTheHostClock)
{
    Owner o;
    o.timer->setFrequency(1000000000);
    EXPECT_EQ(o.timer->remaining(), 0u) << "not set";
    o.timer->set(1000);
    EXPECT_LE(o.timer->remaining(), 1000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(o.timer->remaining(), 0u) << "past the deadline, callback not yet run";
    EXPECT_TRUE(o.timer->isSet());

    // Long counts are exact: a full 64-bit count reads back whole, far beyond 2^63 ns.
    o.timer->setFrequency(100000000);
    o.timer->set(~uint64_t(0));
    const uint64_t left = o.timer->remaining();
    EXPECT_LE(left, ~uint64_t(0));
    EXPECT_GT(left, ~uint64_t(0) - 100000000u) << "within a second of ticks";

    // A frequency change keeps the time left and scales the ticks it holds: at 200 MHz, 10 ms less
    // what the host took since the set (ticks held unscaled would read 5 ms less).
    const uint64_t before = hostNs();
    o.timer->set(1000000); // 10 ms at 100 MHz
    o.timer->setFrequency(200000000);
    const uint64_t doubled = o.timer->remaining();
    const uint64_t took = hostNs() - before;
    EXPECT_LE(doubled, 2000000u);
    const uint64_t least = took < 10000000u ? (10000000u - took) / 5 : 0;
    EXPECT_GE(doubled + 1, least) << "the set and the change took " << took << " ns";
}

TEST(RealtimeClockTimer, TheCallbacksAnswerSetsTheTimerAgain)
{
    Owner o;
    o.timer->setFrequency(1000000);
    o.answers = {500, 0};
    const uint64_t t0 = hostNs();
    o.timer->set(1000); // 1 ms, then 500 us
    ASSERT_TRUE(runUntil([&] { return o.calls.size() == 2; }, 30));
    EXPECT_GE(o.calls[0] - t0, 1000000u);
    EXPECT_GE(o.calls[1] - o.calls[0], 500000u);
    EXPECT_FALSE(o.timer->isSet());
    EXPECT_FALSE(runUntil([&] { return o.calls.size() > 2; }, 0.05)) << "the 0 answer leaves it idle";
}

TEST(RealtimeClockTimer, OneNamedWorkerThatNeverOutlivesItsTimer)
{
    Owner o;
    EXPECT_EQ(threadsNamed("KY RTC Worker"), 0);
    o.timer->controlPort().terminate(); // no set yet: nothing to join
    EXPECT_FALSE(o.timer->workerRunning());

    // The worker takes its name just after it starts, and one joined leaves /proc just after the
    // join: each count is read once it settles, and a second worker that stays still shows.
    o.timer->set(1000000000);
    EXPECT_EQ(threadsNamedSettled("KY RTC Worker", 1), 1);
    // A second run: init marks the worker as not started; the next set must not add a second.
    o.timer->controlPort().init();
    o.timer->set(1000000000);
    EXPECT_EQ(threadsNamedSettled("KY RTC Worker", 1), 1);
    o.timer->controlPort().terminate();
    EXPECT_EQ(threadsNamedSettled("KY RTC Worker", 0), 0);
    EXPECT_FALSE(o.timer->isSet());

    // A set after terminate starts a fresh worker, and destruction without terminate joins it.
    o.timer->set(1000000000);
    EXPECT_EQ(threadsNamedSettled("KY RTC Worker", 1), 1);
    o.timer.reset();
    EXPECT_EQ(threadsNamedSettled("KY RTC Worker", 0), 0);

    // The factory lists the one type.
    mn::ComponentFactory* f = RealtimeClockTimer_GetFactory();
    ASSERT_EQ(f->getEntryCount(), 1);
    const rezoza::ZumoTargetInfo_t* info = f->getEntry(0)->targetInfo;
    EXPECT_STREQ(info->targetName, "RealtimeClockTimer");
    EXPECT_STREQ(info->version, "unreleased");
    EXPECT_STREQ(info->description, "Host Time Based Timer Module for Generic Timers");
    EXPECT_STREQ(info->componentType, "Peripheral");
    EXPECT_EQ(f->getEntry(0)->parameterCount, 0u);
    mn::ComponentBase* made = f->instantiate("top:made", context(), mn::Params());
    EXPECT_NE(dynamic_cast<RealtimeClockTimer*>(made), nullptr);
    mn::ZumoTargetMap map;
    static_cast<mn::Component*>(made)->controlPort().populateZumoMap(map, "");
    EXPECT_EQ(map.count("made"), 1u); // under its own name
    delete made;
    f->release();
}

} // namespace
