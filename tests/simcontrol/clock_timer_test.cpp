// Clock timers on the running kernel. Expiry instants are checked against a raw SystemC
// clock's rising edges, and against exact integer arithmetic where the clock changes in the
// middle of an interval; plus the waiting states at 0 Hz and without a clock, chunked long
// counts, the local-time offset and the 32-bit form.
#include "clock_test_support.h"
#include "kernel_fixture.h"

#include "gen/simcontrol/clock_components.h"
#include "gen/simcontrol/clock_timer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>

namespace {

using namespace simtest;
using namespace clocktest;
using sc_core::sc_time;
using sc_core::SC_MS;
using sc_core::SC_NS;
using sc_core::SC_PS;

mn::SimulationContext* context() { return hob::hob_get_simulation_context(); }

// The timer's user: answers the queued intervals in turn (then 0) and notes when it is called.
struct User
{
    mn::TimerCallback64Port callback;
    mn::TimerControl64 control;
    std::deque<uint64_t> answers;
    std::vector<uint64_t> calls;
    User() { callback.signal.bindBehaviour<&User::signal>(this); }
    void attach(mn::ClockTimer64& t)
    {
        callback.connect(&t.timer_callback);
        control.connect(&t.timer_control);
    }
    uint64_t signal()
    {
        calls.push_back(now());
        if (answers.empty())
            return 0;
        uint64_t n = answers.front();
        answers.pop_front();
        return n;
    }
};

// round(cycles * 10^12 / hz), exactly: the picoseconds of a count at an integer frequency.
uint64_t psOf(uint64_t cycles, uint64_t hz)
{
    const unsigned __int128 num = static_cast<unsigned __int128>(cycles) * 1000000000000ull;
    return static_cast<uint64_t>((2 * num + hz) / (2 * static_cast<unsigned __int128>(hz)));
}

// round(ps * hz / 10^12), exactly.
uint64_t cyclesOf(uint64_t ps, uint64_t hz)
{
    const unsigned __int128 num = static_cast<unsigned __int128>(ps) * hz;
    const unsigned __int128 den = 1000000000000ull;
    return static_cast<uint64_t>((2 * num + den) / (2 * den));
}

// master (1 Hz) -> divider (mul = hz) -> timer
struct Chain
{
    mn::MasterClock master{"master", context()};
    mn::ClockDivider div;
    mn::ClockTimer64 timer{"timer", context()};
    User user;
    explicit Chain(uint64_t hz) : div("div", context(), {{"mul", std::to_string(hz)}})
    {
        master.clk_out.connect(&div.clk_in);
        div.clk_out.connect(&timer.clk_in);
        user.attach(timer);
        master.controlPort().interconnect();
        div.controlPort().interconnect();
    }
};

TEST(ClockTimer, ExpiriesFallOnTheEdgesOfAnEqualSystemCClock)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    Chain c(25000000);  // 40 ns
    sc_core::sc_clock ref("ref", sc_time(40, SC_NS));
    std::vector<uint64_t> edges;
    sc_core::sc_spawn_options o;
    o.spawn_method();
    o.dont_initialize();
    o.set_sensitivity(&ref.posedge_event());
    sc_core::sc_spawn([&] { edges.push_back(now()); }, "edges", &o);

    const std::vector<uint64_t> intervals = {5, 7, 1, 13, 1000, 3};
    c.user.answers.assign(intervals.begin() + 1, intervals.end());
    spawnThread([&] {
        // Armed on an edge (the first one comes at 0 and is seen by the method above).
        sc_core::wait(ref.posedge_event());
        c.user.control.set(intervals[0]);
        EXPECT_TRUE(c.user.control.isSet());
        EXPECT_EQ(c.user.control.remaining(), intervals[0]);
    });
    sc_core::sc_start(sc_time(50, sc_core::SC_US));
    ASSERT_EQ(c.user.calls.size(), intervals.size());
    size_t edge = 1;  // armed at the edge after the one at 0
    for (size_t i = 0; i < intervals.size(); ++i) {
        edge += intervals[i];
        ASSERT_LT(edge - 1, edges.size());
        EXPECT_EQ(c.user.calls[i], edges[edge - 1]) << "expiry " << i;
    }
    EXPECT_FALSE(c.user.control.isSet());  // the last answer was 0
}

TEST(ClockTimer, OneMegahertzTable)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    Chain c(1000000);
    c.user.answers = {500, 0};
    spawnThread([&] {
        c.user.control.set(1000);
        EXPECT_TRUE(c.user.control.isSet());
        sc_core::wait(sc_time(400, sc_core::SC_US));
        EXPECT_EQ(c.user.control.remaining(), 600u);
    });
    sc_core::sc_start(sc_time(5, SC_MS));
    EXPECT_EQ(c.user.calls, (std::vector<uint64_t>{1000000000u, 1500000000u}));
}

// A divider's rate changes while the timer runs: the clock ticks left at the old rate start
// again at the new one.
TEST(ClockTimer, FrequencyChangesMidIntervalAgainstExactArithmetic)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    struct Case
    {
        uint64_t hz1, count, changeAtPs, hz2;
    };
    const Case cases[] = {
        {1000, 10, 5000000000ull, 2000},          // the 7.5 ms example
        {1000000, 1000, 300000000ull, 3000000},   // 700 ticks at 3 MHz: not a whole ps
        {7, 3, 100000000000ull, 11},              // odd frequencies, change at 0.1 s
        {3000000, 1000, 123456789ull, 7000000},   // change between two clock edges
        {1000000000, uint64_t(3) << 30, 1000000000ull, 2000000000},  // a chunked count
    };
    std::vector<std::unique_ptr<Chain>> chains;
    for (const Case& k : cases)
        chains.emplace_back(new Chain(k.hz1));
    for (size_t i = 0; i < chains.size(); ++i) {
        Chain* ch = chains[i].get();
        const Case k = cases[i];
        spawnThread([ch, k] {
            ch->user.control.set(k.count);
            sc_core::wait(sc_time::from_value(k.changeAtPs));
            ch->div.setRate(k.hz2, 1);
        });
    }
    sc_core::sc_start(sc_time(10, sc_core::SC_SEC));
    for (size_t i = 0; i < chains.size(); ++i) {
        const Case k = cases[i];
        // What was left, in clock ticks at the old rate, then that count at the new rate, in
        // chunks of at most 2^30 ticks, each rounded to whole picoseconds.
        const uint64_t firstChunk = std::min<uint64_t>(k.count, uint64_t(1) << 30);
        const uint64_t leftPs = psOf(firstChunk, k.hz1) - k.changeAtPs;
        uint64_t left = cyclesOf(leftPs, k.hz1) + (k.count - firstChunk);
        uint64_t expect = k.changeAtPs;
        while (left > 0) {
            const uint64_t chunk = std::min<uint64_t>(left, uint64_t(1) << 30);
            expect += psOf(chunk, k.hz2);
            left -= chunk;
        }
        ASSERT_EQ(chains[i]->user.calls.size(), 1u) << i;
        EXPECT_EQ(chains[i]->user.calls[0], expect) << "case " << i;
    }
    EXPECT_EQ(chains[0]->user.calls[0], 7500000000ull);
}

TEST(ClockTimer, LongCountsRunInChunks)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    Chain c(1000000000);
    const uint64_t n = uint64_t(1) << 31;
    spawnThread([&] {
        c.user.control.set(n);
        EXPECT_EQ(c.user.control.remaining(), n);
        EXPECT_EQ(c.timer.impl().outstandingTicks(), uint64_t(1) << 30);
        sc_core::wait(sc_time::from_value((uint64_t(1) << 30) * 1000 + 5000));
        EXPECT_EQ(c.timer.impl().outstandingTicks(), 0u);
        EXPECT_EQ(c.user.control.remaining(), (uint64_t(1) << 30) - 5);
        EXPECT_TRUE(c.user.calls.empty());
    });
    sc_core::sc_start(sc_time(3, sc_core::SC_SEC));
    EXPECT_EQ(c.user.calls, std::vector<uint64_t>{n * 1000});
}

TEST(ClockTimer, CountsWaitForAClockAndForANonZeroFrequency)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    mn::ClockTimer64 early("early", context()), paused("paused", context());
    User ue, up;
    ue.attach(early);
    up.attach(paused);
    SettableSource src(1000.0);
    paused.setClock(&src);
    spawnThread([&] {
        // No clock yet: the count waits.
        ue.control.set(5);
        EXPECT_TRUE(ue.control.isSet());
        EXPECT_EQ(ue.control.remaining(), 5u);
        // Running at 1 kHz, stopped at 4 ms with 6 ticks left, resumed at 2 kHz at 10 ms.
        up.control.set(10);
        sc_core::wait(sc_time(2, SC_MS));
        early.setClock(&src);  // 5 ms from now
        sc_core::wait(sc_time(2, SC_MS));
        src.set(0.0);
        EXPECT_TRUE(up.control.isSet());
        EXPECT_EQ(up.control.remaining(), 6u);
        EXPECT_TRUE(paused.impl().isPending());
        sc_core::wait(sc_time(6, SC_MS));
        src.set(2000.0);
        EXPECT_FALSE(paused.impl().isPending());
    });
    sc_core::sc_start(sc_time(20, SC_MS));
    EXPECT_EQ(up.calls, std::vector<uint64_t>{13000000000ull});
    // The early timer was counting when the clock stopped at 4 ms (3 ticks left), and
    // restarted at 10 ms at 2 kHz.
    EXPECT_EQ(ue.calls, std::vector<uint64_t>{11500000000ull});
}

TEST(ClockTimer, ZeroCountsCallBackAfterZeroTimeWithOrWithoutAClock)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    Chain c(1000);
    mn::ClockTimer64 bare("bare", context());
    User ub;
    ub.attach(bare);
    ub.answers = {4};  // waits: no clock
    c.user.answers = {0};
    spawnThread([&] {
        sc_core::wait(sc_time(3, SC_PS));
        c.user.control.set(0);
        ub.control.set(0);
        sc_core::wait(sc_time(1, SC_PS));
        EXPECT_EQ(ub.control.remaining(), 4u);
        EXPECT_TRUE(ub.control.isSet());
    });
    sc_core::sc_start(sc_time(1, SC_NS));
    EXPECT_EQ(c.user.calls, std::vector<uint64_t>{3});
    EXPECT_EQ(ub.calls, std::vector<uint64_t>{3});
}

TEST(ClockTimer, DestroyedClockStopsTheTimerAndAnUnconnectedCallbackStopsAfterOneExpiry)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    auto src = std::make_unique<SettableSource>(1000.0);
    mn::ClockTimer64 t("t", context());
    User u;
    u.attach(t);
    t.setClock(src.get());
    mn::ClockTimer64 lonely("lonely", context());  // nothing on timer_callback
    lonely.setClock(src.get());
    std::vector<uint64_t> lonelyExpired;
    spawnThread([&] {
        t.set(10);
        lonely.set(2);
        sc_core::wait(sc_time(5, SC_MS));
        EXPECT_FALSE(lonely.isSet());  // expired at 2 ms; the default answer 0 stopped it
        src.reset();
        EXPECT_FALSE(t.isSet());
        EXPECT_EQ(t.remaining(), 0u);
    });
    sc_core::sc_start(sc_time(20, SC_MS));
    EXPECT_TRUE(u.calls.empty());
}

// A runnable that tells its local time through thread property 7.
struct AheadRunnable : SchedulerRunnable
{
    std::function<void()> body;
    uint64_t ahead = 100;
    const char* getName() override { return "ahead"; }
    void threadProc() override { body(); }
    bool stopRequest() override { return false; }
    void clearStopRequest() override {}
    bool getThreadProperty(int property, uint64_t* value) override
    {
        if (property != 7)
            return false;
        *value = ahead;
        return true;
    }
};

TEST(ClockTimer, LocalTimeOffsetFollowsTheEnvironment)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    struct Case
    {
        const char* value;  // null: absent
        uint64_t offset;
    };
    const Case cases[] = {{"YES", 100}, {"true", 100}, {"2", 0}, {nullptr, 0}};
    std::vector<std::unique_ptr<mn::ClockTimer64>> timers;
    std::vector<std::unique_ptr<User>> users;
    SettableSource src(1000000000.0);  // 1 GHz: 1000 ps per clock tick
    for (const Case& c : cases) {
        if (c.value)
            setenv("KELTRA_ENABLE_TIMER_LOCAL_TIME", c.value, 1);
        else
            unsetenv("KELTRA_ENABLE_TIMER_LOCAL_TIME");
        timers.emplace_back(new mn::ClockTimer64("t" + std::to_string(timers.size()), context()));
        users.emplace_back(new User());
        users.back()->attach(*timers.back());
        timers.back()->setClock(&src);
    }
    unsetenv("KELTRA_ENABLE_TIMER_LOCAL_TIME");
    std::vector<uint64_t> remainingSeen;
    AheadRunnable r;
    r.body = [&] {
        for (auto& u : users) {
            u->control.set(3);
            remainingSeen.push_back(u->control.remaining());
        }
    };
    std::unique_ptr<SchedulerThread> th(m->createThread("ahead", &r));
    th->start();
    sc_core::sc_start(sc_time(10, SC_NS));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(users[i]->calls, std::vector<uint64_t>{3000 + cases[i].offset}) << i;
        EXPECT_EQ(remainingSeen[i], 3u) << i;
    }
    // Outside a thread that tells its local time there is no offset.
    EXPECT_EQ(timers[0]->impl().localTimeOffset(), 0u);
}

TEST(ClockTimer, ThirtyTwoBitFormWidensAndTruncates)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    SettableSource src(1000000.0);
    mn::ClockTimer t("t32", context());
    t.setClock(&src);
    struct User32
    {
        mn::TimerCallbackPort callback;
        mn::TimerControl control;
        std::vector<uint64_t> calls;
        uint32_t next = 0;
        User32() { callback.signal.bindBehaviour<&User32::signal>(this); }
        uint32_t signal()
        {
            calls.push_back(now());
            uint32_t n = next;
            next = 0;
            return n;
        }
    } u;
    u.callback.connect(&t.timer_callback);
    u.control.connect(&t.timer_control);
    u.next = 0xFFFFFFFFu;  // widened, not sign-extended: 4294.967295 s later
    spawnThread([&] {
        u.control.set(3);
        EXPECT_TRUE(u.control.isSet());
        EXPECT_EQ(u.control.remaining(), 3u);
        sc_core::wait(sc_time(4, sc_core::SC_US));
        EXPECT_EQ(t.impl().remaining(), 0xFFFFFFFEull);  // re-armed at 3 us, one tick gone
        t.impl().set((uint64_t(1) << 32) + 9);
        EXPECT_EQ(u.control.remaining(), 9u);  // the low 32 bits
        u.control.cancel();
        EXPECT_FALSE(u.control.isSet());
        u.control.set(2);
    });
    sc_core::sc_start(sc_time(1, SC_MS));
    EXPECT_EQ(u.calls, (std::vector<uint64_t>{3000000, 6000000}));
}

} // namespace
