// The memory-mapped generic timer against a real system counter on a real kernel: the instants
// at which each frame's interrupt is driven (computed here from the register values), re-arming
// and cancelling, the interrupt state machine, the control frame's security and access control,
// the frames' access rules and their messages, and the refused configurations.
#include "timer_test_support.h"

#include "peripherals/timers/memory_mapped_counter_module.h"
#include "peripherals/timers/memory_mapped_generic_timer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {

using namespace timertest;
using sc_core::sc_time;
using sc_core::SC_NS;
using sc_core::SC_US;
using Timer = MemoryMappedGenericTimer_NS::MemoryMappedGenericTimer;

const uint32_t CNTFRQ = 0x000, CNTNSAR = 0x004, CNTTIDR = 0x008, CNTACR0 = 0x040;
const uint32_t CNTPCT = 0x00, CNTPCT_H = 0x04, CNTVCT = 0x08, CNTVCT_H = 0x0C, F_CNTFRQ = 0x10, CNTEL0ACR = 0x14,
               CVAL = 0x20, CVAL_H = 0x24, TVAL = 0x28, CTL = 0x2C, AIVAL = 0x40, AIVAL_H = 0x44, RELOAD = 0x48,
               AIVAL_CTL = 0x4C, CNTP_CFG = 0x50;

// A system counter on its own clock, a generic timer on its counter port, a probe on every
// interrupt output and a bus master on the control frame and on both views of each frame.
struct Rig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource clock;
    MemoryMappedCounterModule counter;
    Timer timer;
    MessageSink messages;
    BusMaster cnt;
    BusMaster ctl;
    std::vector<std::unique_ptr<BusMaster>> base, el0;
    SignalProbe irq[8];

    explicit Rig(mn::Params params = mn::Params(), uint64_t hz = 100000000, const std::string& name = "t",
                 mn::Params counterParams = mn::Params(), bool bindIrq = true)
        : clock(hz, name), counter("top:" + name + "_cnt", context(), counterParams),
          timer("top:" + name, context(), params), cnt(counter.pvbus_control_s, name + "_cntctl"),
          ctl(timer.pvbus_ctlbase_s, name + "_ctl")
    {
        clock.drive(counter.clk_in);
        clock.start();
        counter.cntvalueb.connect(&timer.cntvalueb);
        timer.controlPort().message.bindBehaviour<&MessageSink::take>(&messages);
        for (int n = 0; n < 8; ++n) {
            base.emplace_back(new BusMaster(timer.pvbus_base_s[n], name + "_b" + std::to_string(n)));
            el0.emplace_back(new BusMaster(timer.pvbus_el0base_s[n], name + "_e" + std::to_string(n)));
            if (bindIrq)
                timer.cntpsirq[n].connect(&irq[n].port);
        }
        counter.controlPort().init();
        counter.controlPort().reset(0);
        timer.controlPort().init();
    }
    // Starts the counter and grants frame n every register group.
    void start(uint32_t scale = 0)
    {
        if (scale)
            cnt.write32(0x010, scale);
        cnt.write32(0x000, scale ? 5 : 1);
    }
    void grant(uint32_t n) { ctl.write32(CNTACR0 + 4 * n, 0x3F); }
};

// Every interrupt instant follows from the register values: the raw tick at which the (scaled)
// count first reaches the compare value, at the clock's period.
TEST(GenericTimer, InterruptsAreDrivenWhenTheCountReachesTheCompareValue)
{
    enum Mode
    {
        Cval,
        Tval,
        AutoIncrement
    };
    struct Frame
    {
        Mode mode;
        uint64_t value;
    };
    struct Case
    {
        uint64_t hz;
        uint32_t scale; // 0: scaling off
        uint64_t start; // the count when the counter is started
        std::vector<Frame> frames;
    };
    const Case cases[] = {
        {100000000, 0, 0, {{Cval, 1}, {Tval, 250}, {AutoIncrement, 777}}},
        {24000000, 0, 1000, {{Cval, 5000}, {Tval, 1}, {AutoIncrement, 24000}}},
        {1000000, 0, 0xFFFFFF00ull, {{Cval, 0x100000010ull}, {Tval, 0x300}, {AutoIncrement, 0x100}}},
        {100000000, 0x02000000, 0, {{Cval, 9}, {Tval, 1000}, {AutoIncrement, 31}}},
        {50000000, 0x00800000, 0, {{Cval, 101}, {Tval, 7}, {AutoIncrement, 2500}}},
        {33000000, 0x01800000, 12, {{Cval, 12}, {Tval, 3333}, {AutoIncrement, 1}}}, // CVAL already reached
    };
    std::vector<std::unique_ptr<Rig>> rigs;
    for (const Case& c : cases) {
        mn::Params cp;
        if (c.scale)
            cp["has_counter_scaling"] = "1";
        rigs.emplace_back(
            new Rig({{"num_timers", "3"}}, c.hz, "t" + std::to_string(rigs.size()), cp));
        Rig& r = *rigs.back();
        r.cnt.write32(0x008, static_cast<uint32_t>(c.start));
        r.cnt.write32(0x00C, static_cast<uint32_t>(c.start >> 32));
        r.start(c.scale);
        for (uint32_t n = 0; n < c.frames.size(); ++n) {
            const Frame& f = c.frames[n];
            r.grant(n);
            BusMaster& b = *r.base[n];
            // As a driver arms a frame: the compare value first, then the enable (with CVAL still
            // 0 an unmasked enable would fire at once).
            switch (f.mode) {
            case Cval:
                b.write(CVAL, 8, f.value);
                b.write32(CTL, 1);
                break;
            case Tval:
                b.write32(TVAL, static_cast<uint32_t>(f.value));
                b.write32(CTL, 1);
                break;
            case AutoIncrement:
                b.write32(RELOAD, static_cast<uint32_t>(f.value));
                b.write32(CTL, 3);
                b.write32(AIVAL_CTL, 1);
                b.write32(CTL, 1);
                break;
            }
        }
    }
    sc_core::sc_start(sc_time(20, sc_core::SC_MS));
    for (size_t k = 0; k < rigs.size(); ++k) {
        const Case& c = cases[k];
        Rig& r = *rigs[k];
        const uint64_t s = c.scale ? c.scale : MemoryMappedCounterModule::kUnitScale;
        // The count at the start: the scaled start value (writes happened at time 0).
        const uint64_t count0 = c.scale ? static_cast<uint64_t>((static_cast<unsigned __int128>(s) * c.start) >> 24)
                                        : c.start;
        for (uint32_t n = 0; n < c.frames.size(); ++n) {
            SCOPED_TRACE("case " + std::to_string(k) + " frame " + std::to_string(n));
            const Frame& f = c.frames[n];
            const uint64_t target = f.mode == Cval ? f.value : count0 + f.value;
            const unsigned __int128 need = ((static_cast<unsigned __int128>(target) << 24) + s - 1) / s;
            const uint64_t raw = c.scale ? static_cast<uint64_t>(need) : target;
            const uint64_t expected = raw <= c.start ? 0 : psOf(raw - c.start, c.hz);
            ASSERT_EQ(r.irq[n].assertions().size(), 1u);
            EXPECT_EQ(r.irq[n].assertions()[0], expected);
            EXPECT_EQ(r.base[n]->read32(CTL), 5u); // ENABLE and ISTATUS
            if (f.mode == AutoIncrement) {
                EXPECT_EQ(r.base[n]->read64(AIVAL), target);
            }
        }
    }
}

TEST(GenericTimer, ReArmingMovesTheInterruptAndDisablingRemovesIt)
{
    Rig r(mn::Params{{"num_timers", "4"}});
    r.start();
    for (uint32_t n = 0; n < 4; ++n) {
        r.grant(n);
        r.base[n]->write(CVAL, 8, 1000); // 10 us at 100 MHz
        r.base[n]->write32(CTL, 1);
    }
    runFor(sc_time(100, SC_US), [&] {
        sc_core::wait(sc_time(5, SC_US));
        r.base[0]->write32(CVAL, 2000);       // later: moves to 20 us
        r.base[1]->write32(TVAL, 100);        // earlier than before: 5 us + 1 us
        r.base[2]->write32(CTL, 0);           // disabled before it fires
        r.base[3]->write32(CVAL_H, 1);        // the high half alone: 2^32 + 1000, far away
        sc_core::wait(sc_time(20, SC_US));    // 25 us
        r.base[2]->write32(CTL, 1);           // enabled after its compare value passed: fires now
        EXPECT_TRUE(r.irq[2].asserted());
        sc_core::wait(sc_time(10, SC_US));    // 35 us
        r.base[0]->write32(TVAL, 0xFFFFFFFF); // CVAL = count - 1: answered before the write returns
        EXPECT_TRUE(r.irq[0].asserted());
    });
    EXPECT_EQ(r.irq[0].assertions(), (std::vector<uint64_t>{20000000, 35000000}));
    EXPECT_EQ(r.irq[1].assertions(), (std::vector<uint64_t>{6000000}));
    // Frame 2's callback at 10 us came while it was disabled; enabled at 25 us, it fires then.
    EXPECT_EQ(r.irq[2].assertions(), (std::vector<uint64_t>{25000000}));
    EXPECT_TRUE(r.irq[3].assertions().empty());
    EXPECT_EQ(r.base[3]->read64(CVAL), (1ull << 32) + 1000);
    // The TVAL write at 35 us first deasserted frame 0 (a compare update), then the immediate
    // request asserted it again.
    ASSERT_GE(r.irq[0].edges.size(), 3u);
    EXPECT_EQ(r.irq[0].edges[r.irq[0].edges.size() - 2].state, mn::Signal::Clear);
    EXPECT_EQ(r.base[0]->read64(CVAL), 3500u - 1);
}

// A compare value moved later 3,000 times leaves the counter more targets than it keeps: the
// latest, the frame's own, is given up at first, and the frame asks for it again when an earlier
// one comes. It still fires exactly at its compare value, once; so does a frame whose value was
// written while it was disabled and that is enabled later.
TEST(GenericTimer, ACompareValueMovedLaterAndLaterFiresAtItsTime)
{
    Rig r(mn::Params{{"num_timers", "2"}});
    r.start();
    r.grant(0);
    r.grant(1);
    r.base[0]->write(CVAL, 8, 1000);
    r.base[0]->write32(CTL, 1);
    for (uint64_t k = 1; k < 3000; ++k)
        r.base[0]->write(CVAL, 8, 1000 + 10 * k);   // the last: 30,990 counts, 309.9 us
    r.base[1]->write(CVAL, 8, 40000);               // 400 us, written while disabled
    runFor(sc_time(600, SC_US), [&] {
        sc_core::wait(sc_time(350, SC_US));
        r.base[1]->write32(CTL, 1);
    });
    EXPECT_EQ(r.irq[0].assertions(), (std::vector<uint64_t>{309900000}));
    EXPECT_EQ(r.irq[1].assertions(), (std::vector<uint64_t>{400000000}));
}

// A frame whose compare value the count has reached while it was disabled fires when it is
// enabled, at that instant: ISTATUS set, the line raised unless masked. A frame enabled before
// its compare value waits for it.
TEST(GenericTimer, AFrameEnabledLateFiresAtOnce)
{
    enum Write
    {
        Tval,
        Cval
    };
    const struct
    {
        const char* name;
        Write reg;          // written at 2 us (count 200), the frame disabled
        uint64_t value;
        uint32_t ctl;       // written at 5 us
        uint32_t ctlAfter;  // CNTP_CTL read back just after
        std::vector<uint64_t> assertions;
    } cases[] = {
        {"TVAL 0", Tval, 0, 1, 5, {5000000}},
        {"TVAL -1", Tval, 0xFFFFFFFF, 1, 5, {5000000}},
        {"CVAL 1", Cval, 1, 1, 5, {5000000}},
        {"callback at 3 us while disabled", Tval, 100, 1, 5, {5000000}},
        {"masked", Tval, 0, 3, 7, {}},
        {"ahead: fires at 12 us", Tval, 1000, 1, 1, {12000000}},
    };
    std::vector<std::unique_ptr<Rig>> rigs;
    for (const auto& c : cases) {
        rigs.emplace_back(new Rig({{"num_timers", "2"}}, 100000000, "late" + std::to_string(&c - cases)));
        rigs.back()->start();
        rigs.back()->grant(0);
    }
    runFor(sc_time(20, SC_US), [&] {
        sc_core::wait(sc_time(2, SC_US));
        for (size_t k = 0; k < rigs.size(); ++k) {
            BusMaster& b = *rigs[k]->base[0];
            if (cases[k].reg == Tval)
                b.write32(TVAL, static_cast<uint32_t>(cases[k].value));
            else
                b.write(CVAL, 8, cases[k].value);
            EXPECT_EQ(b.read32(CTL), 0u) << cases[k].name;
        }
        sc_core::wait(sc_time(3, SC_US));
        for (size_t k = 0; k < rigs.size(); ++k) {
            rigs[k]->base[0]->write32(CTL, cases[k].ctl);
            EXPECT_EQ(rigs[k]->irq[0].asserted(), cases[k].ctlAfter == 5) << cases[k].name;
            EXPECT_EQ(rigs[k]->base[0]->read32(CTL), cases[k].ctlAfter) << cases[k].name;
        }
    });
    for (size_t k = 0; k < rigs.size(); ++k)
        EXPECT_EQ(rigs[k]->irq[0].assertions(), cases[k].assertions) << cases[k].name;
}

TEST(GenericTimer, MaskedFramesSetIstatusAndUncoverTheInterruptWhenUnmasked)
{
    Rig r(mn::Params{{"num_timers", "2"}});
    r.start();
    r.grant(0);
    r.base[0]->write(CVAL, 8, 100);
    r.base[0]->write32(CTL, 3); // enabled, masked
    runFor(sc_time(10, SC_US), [&] {
        sc_core::wait(sc_time(2, SC_US));
        EXPECT_EQ(r.base[0]->read32(CTL), 7u);
        EXPECT_TRUE(r.irq[0].assertions().empty());
        r.base[0]->write32(CTL, 1); // unmask: asserted at once
        EXPECT_TRUE(r.irq[0].asserted());
        r.base[0]->write32(CTL, 0); // disabled: deasserted, ISTATUS kept
        EXPECT_FALSE(r.irq[0].asserted());
        EXPECT_EQ(r.base[0]->read32(CTL), 4u);
        r.base[0]->write32(CTL, 1); // enabled again: asserted again
        EXPECT_TRUE(r.irq[0].asserted());
        r.base[0]->write32(CVAL_H, 1); // a compare update clears ISTATUS and the line
        EXPECT_FALSE(r.irq[0].asserted());
        EXPECT_EQ(r.base[0]->read32(CTL), 1u);
        r.base[0]->write32(CVAL_H, 0); // asks for 100 again, already passed: fires at once
        EXPECT_TRUE(r.irq[0].asserted());
    });
    EXPECT_EQ(r.irq[0].assertions(), (std::vector<uint64_t>{2000000, 2000000, 2000000}));
    EXPECT_EQ(r.base[0]->read32(CTL), 5u);
}

TEST(GenericTimer, AutoIncrementStaysSignalledUntilClearedOrRestarted)
{
    Rig r;
    r.start();
    r.grant(0);
    r.base[0]->write32(RELOAD, 500);
    r.base[0]->write32(AIVAL_CTL, 1); // ENABLE clear: stored, no period started
    EXPECT_EQ(r.base[0]->read32(AIVAL_CTL), 1u);
    EXPECT_EQ(r.base[0]->read64(AIVAL), 0u);
    runFor(sc_time(30, SC_US), [&] {
        sc_core::wait(sc_time(1, SC_US));
        r.base[0]->write32(CTL, 1); // no period started: the value 0 is reached, it fires at once
        EXPECT_TRUE(r.irq[0].asserted());
        r.base[0]->write32(AIVAL_CTL, 1); // cleared; a period from count 100: fires at 600 (6 us)
        EXPECT_FALSE(r.irq[0].asserted());
        sc_core::wait(sc_time(10, SC_US));
        EXPECT_TRUE(r.irq[0].asserted());
        r.base[0]->write32(AIVAL_CTL, 1); // bit 1 clear and bit 0 set: cleared, new period from 1100
        sc_core::wait(sc_time(10, SC_US));
        r.base[0]->write32(AIVAL_CTL, 0); // cleared, auto-increment off; ISTATUS stays
        EXPECT_FALSE(r.irq[0].asserted());
        EXPECT_EQ(r.base[0]->read32(CTL), 5u);
    });
    EXPECT_EQ(r.irq[0].assertions(), (std::vector<uint64_t>{1000000, 6000000, 16000000}));
    // Writes to the auto-increment value are refused.
    r.base[0]->write32(AIVAL, 1);
    EXPECT_EQ(r.messages.texts().back(), "t: CNTBase0 access(write) error: register 0x40 () is read-only");
}

TEST(GenericTimer, ControlFrameSecurityAndAccessControl)
{
    Rig two({{"num_timers", "2"}, {"frame_security", "NX"}}, 100000000, "nx");
    EXPECT_EQ(two.ctl.read32(CNTNSAR), 0x1u);
    EXPECT_EQ(two.ctl.read32(CNTTIDR), 0x11u);
    two.ctl.write32(CNTNSAR, 0xFFFFFFFF);
    EXPECT_EQ(two.ctl.read32(CNTNSAR), 0x3u);
    two.ctl.write32(CNTNSAR, 0);
    EXPECT_EQ(two.ctl.read32(CNTNSAR), 0x1u);
    // CNTACR1 from Non-secure: ignored and read as 0 while its CNTNSAR bit is clear.
    two.ctl.write32(CNTACR0 + 4, 0x21, true);
    EXPECT_EQ(two.ctl.read32(CNTACR0 + 4), 0u);
    two.ctl.write32(CNTNSAR, 2);
    EXPECT_EQ(two.ctl.read32(CNTACR0 + 4, true), 0u);
    two.ctl.write32(CNTACR0 + 4, 0x21, true);
    EXPECT_EQ(two.ctl.read32(CNTACR0 + 4, true), 0x21u);
    two.ctl.write32(CNTACR0 + 8, 0x3F); // frame 2 does not exist
    EXPECT_EQ(two.ctl.read32(CNTACR0 + 8), 0u);
    two.ctl.write32(CNTACR0, 0xFFFFFFFF);
    EXPECT_EQ(two.ctl.read32(CNTACR0), 0x3Fu);

    Rig r({{"num_timers", "3"}}, 100000000, "plain");
    EXPECT_EQ(r.ctl.read32(CNTNSAR), 0u);
    EXPECT_EQ(r.ctl.read32(CNTTIDR), 0x111u);
    r.ctl.write32(CNTNSAR, 0xFF);
    EXPECT_EQ(r.ctl.read32(CNTNSAR), 0x7u); // every implemented frame writable
    r.ctl.write32(CNTFRQ, 0x12345678);
    r.ctl.write32(CNTFRQ, 1, true); // refused with a warning
    r.ctl.write32(CNTNSAR, 0, true);
    r.ctl.write32(CNTTIDR, 0);
    EXPECT_EQ(r.messages.texts(), (std::vector<std::string>{"plain: attempt to write CNTFRQ from non-secure mode",
                                                            "plain: attempt to write CNTNSAR from non-secure mode",
                                                            "plain: Attempt to write read-only register CNTTIDR"}));
    EXPECT_EQ(r.ctl.read32(CNTFRQ, true), 0u);
    EXPECT_EQ(r.ctl.read32(CNTNSAR), 0x7u);
    struct Read
    {
        uint32_t offset;
        unsigned bytes;
        pv::Tx_Result result;
        uint64_t value;
    };
    const Read reads[] = {
        {0x002, 2, pv::Tx_Result::OK, 0x5678},     // the low bits: no byte lanes
        {0x000, 8, pv::Tx_Result::OK, 0x12345678}, // zero-extended
        {0xFE1, 1, pv::Tx_Result::OK, 0xA0},
        {0xFD0, 4, pv::Tx_Result::OK, 0x04},
        {0xFFC, 4, pv::Tx_Result::OK, 0xB1},
        {0x080, 4, pv::Tx_Result::OK, 0},          // no CNTVOFF
        {0x002, 4, pv::Tx_Result::ABORT, 0},
        {0x004, 8, pv::Tx_Result::ABORT, 0},
    };
    for (const Read& rd : reads) {
        uint64_t v = 0xDEAD;
        EXPECT_EQ(r.ctl.read(rd.offset, rd.bytes, v), rd.result) << std::hex << rd.offset;
        if (rd.result == pv::Tx_Result::OK) {
            EXPECT_EQ(v, rd.value) << std::hex << rd.offset;
        }
    }
    EXPECT_EQ(r.ctl.write(CNTFRQ, 2, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.ctl.write(CNTFRQ, 8, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.ctl.read32(CNTFRQ), 0x12345678u);
    EXPECT_EQ(r.messages.all.size(), 3u); // nothing more at diagnostics 0
}

TEST(GenericTimer, FrameAccessRules)
{
    Rig r({{"num_timers", "2"}, {"cntel0acr_implemented", "1"}, {"diagnostics", "1"}});
    r.cnt.write32(0x008, 0x89ABCDEF);
    r.cnt.write32(0x00C, 0x01234567);
    r.ctl.write32(CNTFRQ, 24000000);
    BusMaster& f = *r.base[0];
    // Non-secure access to a frame whose CNTNSAR bit is clear: zero and OK, before any check.
    uint64_t v = 1;
    EXPECT_EQ(f.read(CNTPCT + 2, 16, v, true), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0u);
    // No CNTACR: the gated registers read 0, the rest as ever.
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.read64(CNTPCT), 0u);
    EXPECT_EQ(f.read32(F_CNTFRQ), 0u);
    EXPECT_EQ(f.read32(CTL), 0u);
    EXPECT_EQ(f.read32(AIVAL_CTL), 0u);
    EXPECT_EQ(f.read32(CNTP_CFG), 1u);
    EXPECT_EQ(f.read32(0xFE0), 0xA2u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "t: CNTBase0.cntpctl read blocked by cntacr0\n");
    r.ctl.write32(CNTACR0, 0x27); // PCT, VCT, FRQ, physical timer
    EXPECT_EQ(f.read64(CNTPCT), 0x0123456789ABCDEFull);
    EXPECT_EQ(f.read64(CNTVCT), 0x0123456789ABCDEFull);
    EXPECT_EQ(f.read32(CNTVCT_H), 0x01234567u);
    EXPECT_EQ(f.read32(CNTPCT_H), 0x01234567u);
    EXPECT_EQ(f.read32(F_CNTFRQ), 24000000u);
    f.write(CVAL, 8, 0x0123456789ABCDEFull + 5);
    EXPECT_EQ(f.read32(TVAL), 5u);
    f.write32(TVAL, 0xFFFFFFF0); // -16
    EXPECT_EQ(f.read64(CVAL), 0x0123456789ABCDEFull - 16);
    EXPECT_EQ(f.read64(TVAL), 0xFFFFFFFFFFFFFFF0ull); // sign-extended
    EXPECT_EQ(f.read32(TVAL), 0xFFFFFFF0u);
    EXPECT_EQ(f.write(CTL, 2, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(f.write(CTL, 8, 1), pv::Tx_Result::ABORT);
    uint64_t b = 0;
    EXPECT_EQ(f.read(CTL + 1, 1, b), pv::Tx_Result::OK);
    r.messages.all.clear();
    f.write32(CNTPCT, 1);
    f.write32(CNTVCT_H, 1);
    f.write32(AIVAL_H, 1);
    f.write32(0x18, 1);
    f.write32(0x30, 1);
    uint64_t w = 0;
    EXPECT_EQ(f.read(0x38, 4, w), pv::Tx_Result::OK);
    EXPECT_EQ(r.messages.texts(),
              (std::vector<std::string>{"t: CNTBase0 access(write) error: register 0x0 (CNTPCT_L) is read-only",
                                        "t: CNTBase0 access(write) error: register 0xc (CNTVCT_H) is read-only",
                                        "t: CNTBase0 access(write) error: register 0x44 () is read-only",
                                        "t: CNTBase0 access(write) error: invalid address 0x18",
                                        "t: CNTBase0 access(write) error: invalid address 0x30",
                                        "t: CNTBase0 access(read) error: invalid address 0x38"}));
    // The EL0 view: CNTEL0ACR is written through the full view and always reads 0 through EL0.
    BusMaster& e = *r.el0[0];
    EXPECT_EQ(e.read32(F_CNTFRQ), 0u);
    f.write32(CNTEL0ACR, 0xFFFFFFFF);
    EXPECT_EQ(f.read32(CNTEL0ACR), 0x303u);
    EXPECT_EQ(e.read32(CNTEL0ACR), 0u);
    f.write32(CNTEL0ACR, 0x2); // EL0VCTEN only
    EXPECT_EQ(e.read32(F_CNTFRQ), 24000000u);
    EXPECT_EQ(e.read64(CNTPCT), 0u);
    EXPECT_EQ(e.read64(CNTVCT), 0x0123456789ABCDEFull);
    e.write32(CVAL, 7); // EL0PTEN clear: ignored silently
    EXPECT_EQ(f.read32(CVAL), static_cast<uint32_t>(0x0123456789ABCDEFull - 16));
    f.write32(CNTEL0ACR, 0x200);
    e.write32(CVAL, 7);
    EXPECT_EQ(f.read32(CVAL), 7u);
    // Frame 1 has no CNTEL0ACR: the write is ignored.
    r.base[1]->write32(CNTEL0ACR, 0x3);
    EXPECT_EQ(r.base[1]->read32(CNTEL0ACR), 0u);
    // bypass_ctlbase waives CNTACR and CNTNSAR, not CNTEL0ACR.
    Rig by({{"bypass_ctlbase", "true"}}, 100000000, "by");
    by.ctl.write32(CNTFRQ, 50);
    EXPECT_EQ(by.base[0]->read32(F_CNTFRQ, true), 50u);
    EXPECT_EQ(by.el0[0]->read32(F_CNTFRQ), 0u);
}

TEST(GenericTimer, ResetsReturnEveryRegisterAndLowerTheLine)
{
    Rig r(mn::Params{{"num_timers", "2"}});
    r.start();
    r.grant(0);
    r.base[0]->write32(CVAL, 50); // a request the reset does not withdraw
    r.base[0]->write32(CTL, 1);
    r.grant(1);
    r.ctl.write32(CNTFRQ, 77);
    r.base[1]->write32(TVAL, 0);
    r.base[1]->write32(CTL, 1);
    EXPECT_TRUE(r.irq[1].asserted());
    // A pulse resets once, on the assertion.
    mn::Signal driver;
    driver.connect(&r.timer.timer_reset);
    driver.setValue(mn::Signal::Set);
    EXPECT_FALSE(r.irq[1].asserted());
    EXPECT_EQ(r.ctl.read32(CNTFRQ), 0u);
    EXPECT_EQ(r.ctl.read32(CNTACR0 + 4), 0u);
    r.grant(1);
    r.ctl.write32(CNTFRQ, 5);
    driver.setValue(mn::Signal::Clear);
    EXPECT_EQ(r.ctl.read32(CNTFRQ), 5u);
    EXPECT_EQ(r.base[1]->read32(CTL), 0u);
    EXPECT_EQ(r.base[1]->read64(CVAL), 0u);
    // The stale request still reaches the timer after the reset and changes nothing.
    r.timer.controlPort().reset(0);
    sc_core::sc_start(sc_time(1, SC_US));
    EXPECT_EQ(r.irq[1].assertions().size(), 1u);
    EXPECT_TRUE(r.irq[0].assertions().empty());
}

TEST(GenericTimer, AFrameWithoutAListenerNeverFires)
{
    Rig r(mn::Params(), 100000000, "t", mn::Params(), false);
    r.start();
    r.grant(0);
    r.base[0]->write32(CTL, 1);
    r.base[0]->write32(TVAL, 0);
    sc_core::sc_start(sc_time(1, SC_US));
    EXPECT_EQ(r.base[0]->read32(CTL), 1u); // no ISTATUS
}

TEST(GenericTimer, DiagnosticsTraceTheFiring)
{
    Rig r(mn::Params{{"diagnostics", "4"}});
    r.start();
    r.grant(0);
    r.base[0]->write32(CVAL_H, 1);
    r.base[0]->write32(CTL, 1);
    testing::internal::CaptureStdout();
    r.base[0]->write32(TVAL, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("t: CNTBase0 4-byte write of 0x0 at offset 0x28\n"), std::string::npos) << out;
    EXPECT_NE(out.find("t: CNTBase0: compare value updated to 0x0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("t: CounterInterface::signalUpdate: counter value 0x0\n==> CNTBase0 compare value 0x0\n"
                       "t: CNTBase0 timer firing\nt: CNTBase0 interrupt fired\n"),
              std::string::npos)
        << out;
}

TEST(GenericTimer, RefusedConfigurations)
{
    kernel();
    // The length is checked at init, the characters at every reset; both are fatal.
    struct Case
    {
        const char* numTimers;
        const char* security;
        const char* text;
    };
    const Case cases[] = {
        {"1", "NX",
         "bp.bad: frame_security parameter specified, but the value doesn't define N/S/X security for precisely 1 frames"},
        {"2", "ns", "bp.bad: unexpected character 'n' in frame_security std::string ns"},
    };
    for (const Case& c : cases) {
        Timer t("top.bp:bad", context(), {{"num_timers", c.numTimers}, {"frame_security", c.security}});
        MessageSink m;
        t.controlPort().message.bindBehaviour<&MessageSink::take>(&m);
        t.controlPort().init();
        ASSERT_FALSE(m.all.empty()) << c.security;
        EXPECT_EQ(m.all[0].first, c.text);
        EXPECT_EQ(m.all[0].second, -2);
    }
    // Without a message sink the fatal report is printed on standard output (here the child's
    // standard error, which the death test reads) and ends the program.
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            Timer t("top.bp:bad", context(), {{"num_timers", "1"}, {"frame_security", "NX"}});
            t.controlPort().init();
        },
        testing::KilledBySignal(SIGABRT),
        "FATAL ERROR: bp.bad: frame_security parameter specified, but the value doesn't define N/S/X security");
    // A frame count the eight frames cannot hold never reaches them.
    for (const char* n : {"0", "9", "0x100000001"}) {
        try {
            Timer t("top.bp:many", context(), {{"num_timers", n}});
            ADD_FAILURE() << n << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("num_timers"), std::string::npos);
        }
    }
}

TEST(GenericTimer, FactoryListsTheParametersInOrder)
{
    mn::ComponentFactory* f = MemoryMappedGenericTimer_GetFactory();
    ASSERT_EQ(f->getEntryCount(), 1);
    const mn::FactoryEntry* e = f->getEntry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->targetInfo->targetName, "MemoryMappedGenericTimer");
    EXPECT_STREQ(e->targetInfo->componentType, "Peripheral");
    const char* names[] = {"diagnostics", "num_timers", "cntel0acr_implemented", "bypass_ctlbase", "frame_security"};
    ASSERT_EQ(e->parameterCount, 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_STREQ(e->parameterInfos[i].name, names[i]);
    EXPECT_EQ(e->parameterInfos[1].minValue, 1);
    EXPECT_EQ(e->parameterInfos[1].maxValue, 8);
    f->release();
}

} // namespace
