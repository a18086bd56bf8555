// The GUI poll on a real kernel: callbacks about every delay_ms of host time while the
// simulation runs (through the asynchronous signal) and while it stands (through idle), never
// piling up behind a slow callback, none without a GUI, and one thread that terminate ends.
#include "gen/platform/gui_poll.h"

#include "framework/host/host_queries.h"
#include "tests/peripherals/timer_test_support.h"
#include "tests/tools/program_bound.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>
#include <memory>
#include <thread>

namespace {

struct Owner
{
    GUIPollCallbackPort callback; // stands for the window's side
    std::unique_ptr<GUIPoll> poll;
    std::atomic<int> calls{0};
    std::function<void()> slow;
    int inCallback = 0;
    int overlapped = 0;

    explicit Owner(const mn::Params& params)
    {
        timertest::kernel();
        poll.reset(new GUIPoll("top:idler", timertest::context(), params));
        poll->gui_callback.gui_callback.bindBehaviour<&Owner::polled>(this);
    }
    void polled()
    {
        overlapped += inCallback;
        ++inCallback;
        ++calls;
        if (slow)
            slow();
        --inCallback;
    }
};

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(GUIPoll, RunningItCallsAboutTwentyTimesASecond)
{
    Owner o(mn::Params{{"delay_ms", "50"}});
    EXPECT_EQ(o.poll->delayMs(), 50u);
    o.poll->controlPort().init();
    EXPECT_EQ(timertest::threadsNamed("KY GUI"), 1);
    const auto start = std::chrono::steady_clock::now();
    // A second and five calls at least, however late a busy machine runs the thread.
    EXPECT_TRUE(timertest::runUntil([&] { return secondsSince(start) >= 1.0 && o.calls >= 5; }, 10));
    const double s = secondsSince(start);
    EXPECT_LE(o.calls.load(), static_cast<int>(s * 20) + 2) << "over " << s << " s";
    EXPECT_EQ(o.overlapped, 0);
    o.poll->controlPort().terminate();
    EXPECT_EQ(timertest::threadsNamed("KY GUI"), 0);
}

TEST(GUIPoll, StoppedItPollsThroughIdleAtMostOncePerPeriod)
{
    Owner o(mn::Params{{"delay_ms", "50"}});
    o.poll->init();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(kt_test::WaitUntil([&] { return secondsSince(start) >= 1.0 && o.calls >= 5; }, [&] {
        o.poll->controlPort().idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    const double s = secondsSince(start);
    EXPECT_LE(o.calls.load(), static_cast<int>(s * 20) + 2) << "over " << s << " s";
    o.poll->terminate();
}

TEST(GUIPoll, ASlowCallbackDelaysOnlyItself)
{
    // Five callbacks of 100 ms at a period of 10 ms: requests are not queued meanwhile, so once
    // they are over the calls come one period apart again, never back to back.
    Owner o(mn::Params{{"delay_ms", "10"}});
    std::vector<std::pair<double, double>> spans; // start and end of each call, host seconds
    std::atomic<size_t> made{0};
    const auto start = std::chrono::steady_clock::now();
    o.slow = [&] {
        const double begin = secondsSince(start);
        if (spans.size() < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        spans.emplace_back(begin, secondsSince(start));
        ++made;
    };
    o.poll->init();
    EXPECT_TRUE(timertest::runUntil([&] { return secondsSince(start) >= 1.0 && made.load() >= 7; }, 10));
    o.poll->terminate();
    const double s = secondsSince(start);
    ASSERT_GE(spans.size(), 7u);
    int backToBack = 0;
    for (size_t i = 6; i < spans.size(); ++i)
        backToBack += spans[i].first - spans[i - 1].second < 0.001;
    // A poll thread woken late on a loaded host may find the next period already due; a
    // backlog of requests queued during the slow calls would run nearly all of them back to back.
    EXPECT_LE(backToBack, std::max<int>(1, static_cast<int>(spans.size() / 10))) << spans.size() << " calls";
    EXPECT_LE(spans.size(), 5u + static_cast<size_t>(s * 100) + 2u);
    EXPECT_EQ(o.overlapped, 0);
}

TEST(GUIPoll, WithoutAGuiThereIsNoThreadAndNoCall)
{
    Owner o(mn::Params{{"has_gui", "0"}});
    EXPECT_FALSE(o.poll->hasGui());
    o.poll->init();
    EXPECT_FALSE(o.poll->threadRunning());
    const auto start = std::chrono::steady_clock::now();
    timertest::runUntil([&] { return secondsSince(start) >= 0.2; }, 10);
    for (int i = 0; i < 20; ++i)
        o.poll->idle();
    EXPECT_EQ(o.calls.load(), 0);
    EXPECT_EQ(timertest::threadsNamed("KY GUI"), 0);
}

TEST(GUIPoll, TerminateThenDestructionJoinsOnceAndAnUnboundCallIsHarmless)
{
    auto poll = std::unique_ptr<GUIPoll>(new GUIPoll("top:lone", (timertest::kernel(), timertest::context())));
    poll->init();
    poll->init();
    EXPECT_EQ(timertest::threadsNamed("KY GUI"), 1) << "never two threads";
    const auto start = std::chrono::steady_clock::now();
    timertest::runUntil([&] { return secondsSince(start) >= 0.2; }, 10);
    poll->terminate();
    poll->terminate();
    EXPECT_FALSE(poll->threadRunning());
    poll.reset();
    EXPECT_EQ(timertest::threadsNamed("KY GUI"), 0);
}

} // namespace
