// Clock, rate, timer and asynchronous-callback ports: fallbacks of unconnected ends, one
// call reaching every connected consumer, and refused connections between the 32-bit and
// 64-bit timer controls.
#include "framework/connect/clock_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mn::v1_scheduler::FrequencyObserver;
using mn::v1_scheduler::FrequencySource;

// Checks clock, rate and timer ports by binding small objects to their behaviours and calling
// those behaviours from the other end of a connection. Each object binds its own this in its
// constructor, so it stays in place as a local for as long as its port is used. A call on a
// connected port reaches the bound function, whose record or return value is compared; a call on
// an unconnected port shows the fallback or the report.
struct Fixed : FrequencySource
{
    const char* getName() override { return "fixed"; }
    void addObserver(FrequencyObserver*) override {}
    void removeObserver(FrequencyObserver*) override {}
    double getFrequency() override { return 5.0; }
    void notifyObservers() override {}
};

// Keeps each pointer it receives in call order, null included, so a call that passes null can be
// told from no call at all.
struct Consumer
{
    mn::ClockSignal clk_in;
    std::vector<FrequencySource*> seen;
    Consumer() { clk_in.setClock.bindBehaviour<&Consumer::setClock>(this); }
    void setClock(FrequencySource* s) { seen.push_back(s); }
};

struct Source
{
    mn::ClockSignal clk_out;
    Fixed fixed;
    Source() { clk_out.getClock.bindBehaviour<&Source::getClock>(this); }
    FrequencySource* getClock() { return &fixed; }
};

TEST(ClockPorts, UnconnectedEndsUseTheirFallbacks)
{
    mn::ClockSignal in;
    // Both streams are captured because these two behaviours fall back silently: text on either
    // one fails the test. A stream's capture must be read before that stream can be captured
    // again.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(in.getClock(), nullptr);
    in.setClock(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Behaviours without a fallback reach the undefined-behaviour report and answer zero.
    testing::internal::CaptureStderr();
    EXPECT_EQ(in.rateInHz(), 0.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:"), std::string::npos);

    mn::TimerControl64 tc;
    testing::internal::CaptureStderr();
    // set returns nothing, so the report is its only visible effect here. The one search below
    // covers the output of all three calls together.
    tc.set(5);
    EXPECT_FALSE(tc.isSet());
    EXPECT_EQ(tc.remaining(), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:"), std::string::npos);
}

TEST(ClockPorts, OneOutputReachesEveryConnectedInput)
{
    Source src;
    Consumer a, b;
    ASSERT_TRUE(src.clk_out.connect(&a.clk_in));
    ASSERT_TRUE(src.clk_out.connect(&b.clk_in));
    src.clk_out.setClock(&src.fixed);
    EXPECT_EQ(a.seen, std::vector<FrequencySource*>{&src.fixed});
    EXPECT_EQ(b.seen, std::vector<FrequencySource*>{&src.fixed});
    // Either input pulls the source, not the fallback's null.
    EXPECT_EQ(a.clk_in.getClock(), &src.fixed);
    EXPECT_EQ(b.clk_in.getClock(), &src.fixed);
    // Once disconnected, an input falls back again.
    b.clk_in.disconnectAll();
    EXPECT_EQ(b.clk_in.getClock(), nullptr);
    // Null is delivered like any other clock: a goes from one entry to two, while the disconnected
    // b stays at one.
    src.clk_out.setClock(nullptr);
    EXPECT_EQ(a.seen.size(), 2u);
    EXPECT_EQ(b.seen.size(), 1u);
}

TEST(ClockPorts, BehaviourNamesAndOrder)
{
    // Copies the names in the order behaviours() yields them; comparing whole vectors makes order
    // and count part of the check.
    auto names = [](const mn::Port& p) {
        std::vector<std::string> n;
        for (const auto& b : p.behaviours())
            n.push_back(b.first);
        return n;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(mn::ClockSignal()), (V{"rateInHz", "currentTicks", "getClock", "setClock"}));
    EXPECT_EQ(names(mn::ClockRateControl()), (V{"set", "set64"}));
    EXPECT_EQ(names(mn::TimerControl()), (V{"cancel", "set", "isSet", "remaining"}));
    EXPECT_EQ(names(mn::TimerControl64()), (V{"cancel", "set", "isSet", "remaining"}));
    EXPECT_EQ(names(mn::TimerCallbackPort()), V{"signal"});
    EXPECT_EQ(names(mn::TimerCallback64Port()), V{"signal"});
    EXPECT_EQ(names(mn::AsyncControl()), V{"signal"});
    EXPECT_EQ(names(mn::AsyncCallback()), V{"signal"});
}

TEST(ClockPorts, TimerControlWidthsRefuseToConnect)
{
    // The block runs in a child process, so the exit with code 1 that connect causes does not end
    // the test run. The empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            mn::TimerControl narrow;
            mn::TimerControl64 wide;
            narrow.connect(&wide);
        },
        testing::ExitedWithCode(1), "");
    // Same widths connect; a slave behaviour is served by the end that binds it.
    struct Timer
    {
        mn::TimerControl64 control;
        uint64_t armed = 0;
        // Only set is bound, which is enough because user.set is the one behaviour called across
        // this connection.
        Timer() { control.set.bindBehaviour<&Timer::set>(this); }
        void set(uint64_t n) { armed = n; }
    } timer;
    mn::TimerControl64 user;
    ASSERT_TRUE(user.connect(&timer.control));
    user.set(77);
    EXPECT_EQ(timer.armed, 77u);
}

TEST(ClockPorts, RateControlCarriesBothWidths)
{
    struct Divider
    {
        mn::ClockRateControl rate;
        std::vector<std::pair<uint64_t, uint64_t>> calls;
        Divider()
        {
            rate.set.bindBehaviour<&Divider::set32>(this);
            rate.set64.bindBehaviour<&Divider::set64>(this);
        }
        void set32(uint32_t m, uint32_t d) { calls.emplace_back(m, d); }
        void set64(uint64_t m, uint64_t d) { calls.emplace_back(m, d); }
    } div;
    mn::ClockRateControl user;
    ASSERT_TRUE(user.connect(&div.rate));
    // The largest 32-bit value must arrive as 4294967295 once widened, which a sign extension
    // would break. The next call passes 2^40, which does not fit in 32 bits and so arrives whole
    // only through the 64-bit path.
    user.set(0xFFFFFFFFu, 3);
    user.set64(uint64_t(1) << 40, 7);
    ASSERT_EQ(div.calls.size(), 2u);
    EXPECT_EQ(div.calls[0], (std::pair<uint64_t, uint64_t>(0xFFFFFFFFu, 3)));
    EXPECT_EQ(div.calls[1], (std::pair<uint64_t, uint64_t>(uint64_t(1) << 40, 7)));
}

} // namespace
