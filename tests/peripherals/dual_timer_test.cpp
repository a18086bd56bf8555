// The dual timer on a real kernel, clocked through its dividers: the instants of each counter's
// interrupts in periodic, one-shot and free-running modes with every prescale (computed here from
// the register values), a scaled load above 32 bits run in chunks, reloading and stopping, and
// the register window as bus and debugger see it.
#include "timer_test_support.h"

#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace timertest;
using sc_core::sc_time;
using sc_core::SC_MS;
using sc_core::SC_US;
using Dorn_Kestr_Plxv8R_NMS::Component_KN801_Timer;

const uint32_t LOAD = 0x00, VALUE = 0x04, CONTROL = 0x08, INTCLR = 0x0C, RIS = 0x10, MIS = 0x14, BGLOAD = 0x18;
const uint32_t EN = 0x80, PERIODIC = 0x40, INTEN = 0x20, SIZE32 = 0x02, ONESHOT = 0x01;

struct Rig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource clock;
    Component_KN801_Timer timer;
    BusMaster bus;
    SignalProbe irq[2];
    explicit Rig(uint64_t hz = 1000000, const std::string& name = "dt")
        : clock(hz, name), timer(("top:" + name).c_str(), context(), mn::Params()),
          bus(*timer.findPort("pvbus"), name + "_bus")
    {
        clock.drive(*timer.findPort("clock"));
        timer.findPort("irq_out0")->connect(&irq[0].port);
        timer.findPort("irq_out1")->connect(&irq[1].port);
        clock.start();
        timer.controlPort().interconnect();
        timer.controlPort().init();
        timer.controlPort().reset(0);
    }
    // Counter k's register.
    uint32_t read(uint32_t k, uint32_t reg) { return bus.read32(0x20 * k + reg); }
    void write(uint32_t k, uint32_t reg, uint32_t v) { bus.write32(0x20 * k + reg, v); }
};

TEST(DualTimer, InterruptsComeAtTheEndOfEachScaledPeriod)
{
    struct Case
    {
        uint64_t hz;
        uint32_t load;
        uint32_t control; // enable is added
        uint32_t shift;   // of the prescale field
        std::vector<uint64_t> periodTicks; // clock ticks from the start to each interrupt
    };
    const uint32_t P = PERIODIC | INTEN | SIZE32, O = ONESHOT | INTEN | SIZE32, F = INTEN;
    const Case cases[] = {
        {1000000, 100, P, 0, {100, 200, 300}},
        {1000000, 50, O | (1 << 2), 4, {800}},
        {1000000, 3, P | (2 << 2), 8, {768, 1536}},
        {1000000, 3, P | (3 << 2), 8, {768, 1536}}, // prescale 3 divides as 2 does
        {24000000, 10, F, 0, {10, 10 + 0xFFFF}},   // free-running 16-bit: then whole wraps
        {24000000, 7, F | SIZE32 | (1 << 2), 4, {112}},
    };
    std::vector<std::unique_ptr<Rig>> rigs;
    for (const Case& c : cases) {
        rigs.emplace_back(new Rig(c.hz, "dt" + std::to_string(rigs.size())));
        Rig& r = *rigs.back();
        r.write(1, LOAD, c.load);
        r.write(1, CONTROL, c.control | EN);
    }
    sc_core::sc_start(sc_time(10, SC_MS));
    for (size_t k = 0; k < rigs.size(); ++k) {
        SCOPED_TRACE(k);
        const Case& c = cases[k];
        Rig& r = *rigs[k];
        std::vector<uint64_t> expected;
        for (uint64_t t : c.periodTicks)
            expected.push_back(psOf(t, c.hz));
        std::vector<uint64_t> got = r.irq[1].assertions();
        got.resize(std::min(got.size(), expected.size()));
        EXPECT_EQ(got, expected);
        if (c.control & ONESHOT) {
            EXPECT_EQ(r.irq[1].assertions().size(), 1u);
        }
        EXPECT_TRUE(r.irq[0].assertions().empty()); // counter 1 never touched counter 0
        EXPECT_EQ(r.read(1, RIS), 1u);
        EXPECT_EQ(r.read(1, MIS), 1u);
    }
}

TEST(DualTimer, AScaledLoadAbove32BitsRunsInChunksAndCountsThePendingPart)
{
    // 0x20000000 << 8 = 0x2000000000 ticks: 137.44 s at 1 GHz, run as 32-bit chunks.
    Rig r(1000000000);
    r.write(0, LOAD, 0x20000000);
    r.write(0, CONTROL, EN | PERIODIC | INTEN | SIZE32 | (2 << 2));
    EXPECT_EQ(r.read(0, VALUE), 0x20000000u);
    runFor(sc_time(140, sc_core::SC_SEC), [&] {
        sc_core::wait(sc_time(50, sc_core::SC_SEC)); // 5e10 ticks into the period
        const uint64_t left = 0x2000000000ull - 50000000000ull;
        EXPECT_EQ(r.read(0, VALUE), static_cast<uint32_t>(left >> 8));
        EXPECT_TRUE(r.irq[0].assertions().empty());
    });
    EXPECT_EQ(r.irq[0].assertions(), (std::vector<uint64_t>{psOf(0x2000000000ull, 1000000000)}));
}

TEST(DualTimer, ReloadingStoppingAndClearing)
{
    Rig r;
    r.write(0, LOAD, 100);
    r.write(0, CONTROL, EN | PERIODIC | INTEN | SIZE32);
    r.write(1, LOAD, 100);
    r.write(1, CONTROL, EN | PERIODIC | INTEN | SIZE32);
    runFor(sc_time(1, SC_MS), [&] {
        sc_core::wait(sc_time(40, SC_US));
        EXPECT_EQ(r.read(0, VALUE), 60u);
        r.write(0, LOAD, 200);   // restarts now: next at 240 us, then every 200 us
        r.write(1, BGLOAD, 300); // the running period goes on: 100 us, then every 300 us
        EXPECT_EQ(r.read(0, VALUE), 200u);
        EXPECT_EQ(r.read(1, VALUE), 60u);
        EXPECT_EQ(r.read(1, LOAD), 300u);
        sc_core::wait(sc_time(300, SC_US)); // 340 us
        EXPECT_EQ(r.read(0, RIS), 1u);
        r.write(0, INTCLR, 0);
        EXPECT_EQ(r.read(0, RIS), 0u);
        EXPECT_EQ(r.read(0, MIS), 0u);
        EXPECT_FALSE(r.irq[0].asserted());
        r.write(1, CONTROL, PERIODIC | INTEN | SIZE32); // stopped: the count shows the load
        EXPECT_EQ(r.read(1, VALUE), 300u);
    });
    EXPECT_EQ(r.irq[0].assertions(), (std::vector<uint64_t>{240000000, 440000000, 640000000, 840000000}));
    EXPECT_EQ(r.irq[1].assertions(), (std::vector<uint64_t>{100000000}));
    // Interrupts disabled: the raw status still rises, the line stays quiet.
    Rig q(1000000, "quiet");
    q.write(0, LOAD, 10);
    q.write(0, CONTROL, EN | ONESHOT | SIZE32);
    sc_core::sc_start(sc_time(20, SC_US));
    EXPECT_EQ(q.read(0, RIS), 1u);
    EXPECT_EQ(q.read(0, MIS), 0u);
    EXPECT_TRUE(q.irq[0].assertions().empty());
    EXPECT_EQ(q.read(0, VALUE), 0u);
}

// The interrupt output is the masked status at every moment: enabling interrupts on a counter
// whose raw status is set raises the line, disabling them drops it, and the line always agrees
// with what MIS reads; the other counter's line is never touched.
TEST(DualTimer, TheInterruptLineFollowsTheMaskedStatusWhenTheEnableChanges)
{
    Rig r;
    r.write(0, LOAD, 10);
    r.write(0, CONTROL, EN | ONESHOT | SIZE32); // interrupts masked
    runFor(sc_time(100, SC_US), [&] {
        sc_core::wait(sc_time(20, SC_US));
        ASSERT_EQ(r.read(0, RIS), 1u);
        EXPECT_FALSE(r.irq[0].asserted());
        struct Step
        {
            uint32_t control;
            bool line;
        };
        const Step steps[] = {
            {ONESHOT | SIZE32 | INTEN, true},  // unmasked, stopped: the pending interrupt comes out
            {ONESHOT | SIZE32, false},         // masked again: the line drops with MIS
            {EN | ONESHOT | SIZE32 | INTEN, true},
            {EN | ONESHOT | SIZE32, false},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.control);
            r.write(0, CONTROL, s.control);
            EXPECT_EQ(r.irq[0].asserted(), s.line);
            EXPECT_EQ(r.read(0, MIS), s.line ? 1u : 0u);
        }
        sc_core::wait(sc_time(20, SC_US)); // the re-enabled count ran out masked
        r.write(0, CONTROL, ONESHOT | SIZE32 | INTEN);
        EXPECT_TRUE(r.irq[0].asserted());
        r.write(0, INTCLR, 0);
        EXPECT_FALSE(r.irq[0].asserted());
        r.write(0, CONTROL, ONESHOT | SIZE32); // masking with nothing raised drives nothing
    });
    EXPECT_EQ(r.irq[0].assertions().size(), 3u);
    EXPECT_TRUE(r.irq[1].assertions().empty());
}

// A load of 0 in an enabled counter expires at once: one interrupt at the instant of the write,
// in each mode; a one-shot or periodic counter then stays at 0, a free-running one wraps.
TEST(DualTimer, ALoadOfZeroInterruptsAtOnce)
{
    const uint32_t modes[] = {ONESHOT, PERIODIC, 0};
    std::vector<std::unique_ptr<Rig>> rigs;
    for (uint32_t mode : modes) {
        rigs.emplace_back(new Rig(1000000, "zero" + std::to_string(rigs.size())));
        rigs.back()->write(0, LOAD, 50);
        rigs.back()->write(0, CONTROL, EN | INTEN | SIZE32 | mode);
    }
    runFor(sc_time(20, SC_US), [&] {
        sc_core::wait(sc_time(5, SC_US));
        for (auto& r : rigs)
            r->write(0, LOAD, 0);
    });
    for (size_t k = 0; k < rigs.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rigs[k]->irq[0].assertions(), (std::vector<uint64_t>{5000000}));
        EXPECT_EQ(rigs[k]->read(0, RIS), 1u);
    }
    EXPECT_EQ(rigs[0]->read(0, VALUE), 0u);
    EXPECT_EQ(rigs[1]->read(0, VALUE), 0u);
    EXPECT_EQ(rigs[2]->read(0, VALUE), 0xFFFFFFFFu - 15); // 15 ticks into the wrapped count
}

// Each counter drives its clock timer through its own timer_control; a port connected there
// from outside reaches the same timer: it sees the count the registers set, and what it sets
// or cancels is what the counter counts.
TEST(DualTimer, TimerControlConnectedFromOutsideReachesTheCountersTimer)
{
    Rig r;
    Dorn_Kestr_Plxv8R_NMS::TimerControl_39 outside;
    ASSERT_TRUE(outside.connect(r.timer.counter(0)->findPort("timer_control")));
    r.write(0, LOAD, 100);
    r.write(0, CONTROL, EN | PERIODIC | INTEN | SIZE32);
    runFor(sc_time(1, SC_MS), [&] {
        sc_core::wait(sc_time(40, SC_US));
        EXPECT_TRUE(outside.isSet());
        EXPECT_EQ(outside.remaining(), 60u);
        EXPECT_EQ(r.read(0, VALUE), 60u);
        sc_core::wait(sc_time(100, SC_US)); // 140 us: one interrupt at 100 us, re-armed
        EXPECT_EQ(outside.remaining(), 60u);
        outside.cancel(); // the counter stops where it is
        EXPECT_FALSE(outside.isSet());
        sc_core::wait(sc_time(300, SC_US)); // 440 us
        outside.set(7);                     // one expiry 7 ticks on, then periodic again
    });
    EXPECT_EQ(r.irq[0].assertions(), (std::vector<uint64_t>{100000000, 447000000, 547000000, 647000000,
                                                             747000000, 847000000, 947000000}));
}

TEST(DualTimer, RegisterWindowAsBusAndDebuggerSeeIt)
{
    Rig r;
    EXPECT_EQ(r.read(0, CONTROL), 0x20u); // after reset: interrupt enable
    EXPECT_EQ(r.read(1, CONTROL), 0x20u);
    EXPECT_EQ(r.read(0, LOAD), 0u);
    EXPECT_EQ(r.read(0, VALUE), 0xFFFFFFFFu);
    EXPECT_EQ(r.read(0, INTCLR), 0xFFu);
    EXPECT_EQ(r.read(1, INTCLR), 0xFFu);
    r.write(0, CONTROL, 0xFF); // enables with load 0; switched off before it expires
    EXPECT_EQ(r.read(0, CONTROL), 0xEFu);
    EXPECT_EQ(r.read(1, CONTROL), 0x20u);
    r.write(0, CONTROL, 0);
    const uint32_t ids[] = {0x04, 0x18, 0x14, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(r.bus.read32(0xFE0 + 4 * i), ids[i]);
    EXPECT_EQ(r.bus.read32(0x1C), 0u);
    EXPECT_EQ(r.bus.read32(0x40), 0u);
    // Byte reads take their lanes; only aligned words can be written.
    uint64_t v = 0;
    EXPECT_EQ(r.bus.read(0xFE5, 1, v), pv::Tx_Result::OK);
    EXPECT_EQ(r.bus.write(LOAD, 2, 5), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.read(0, LOAD), 0u);
    // The debugger reaches the same handlers: a write of Timer2Load is a bus write of it, reads
    // change nothing, and the value and status registers ignore writes.
    uint8_t word[8] = {};
    word[0] = 0x34;
    word[1] = 0x12;
    r.timer.debugRegisterWrite(0x20, word, true);
    EXPECT_EQ(r.read(1, LOAD), 0x1234u);
    for (uint32_t reg : {0x24u, 0x30u, 0x34u}) {
        word[0] = 0x55;
        r.timer.debugRegisterWrite(reg, word, true);
    }
    EXPECT_EQ(r.read(1, VALUE), 0x1234u);
    EXPECT_EQ(r.read(1, RIS), 0u);
    uint8_t out[8] = {};
    r.timer.debugRegisterRead(0x0C, out, true);
    EXPECT_EQ(out[0], 0xFF);
}

} // namespace
