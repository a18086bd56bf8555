// The board's system registers reached through their bus slave: the register table, narrow
// accesses at their byte lanes, the two counters against simulated time, card detect, the
// configuration requests of SYS_CFGCTRL and the reboot's reset pulse.
#include "timer_test_support.h"

#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace timertest;
using namespace Dorn_Kestr_Plxv8R_NMS;

// Byte offsets from the start of the bus slave. SYS_PROCID1 has no name here and is written as
// SYS_PROCID0 + 4.
const uint32_t SYS_ID = 0x00, SYS_SW = 0x04, SYS_LED = 0x08, SYS_100HZ = 0x24, SYS_FLAGS = 0x30,
               SYS_FLAGSCLR = 0x34, SYS_NVFLAGS = 0x38, SYS_NVFLAGSCLR = 0x3C, SYS_MCI = 0x48, SYS_FLASH = 0x4C,
               SYS_CFGSW = 0x58, SYS_24MHZ = 0x5C, SYS_MISC = 0x60, SYS_DMA = 0x64, SYS_PROCID0 = 0x84,
               SYS_PROCID2 = 0x8C, SYS_CFGDATA = 0xA0, SYS_CFGCTRL = 0xA4, SYS_CFGSTAT = 0xA8;

// Builds a SYS_CFGCTRL value that starts a request: bit 31 starts it, bit 30 marks a write, the
// function begins at bit 20, the site at bit 16 and the device at bit 0. For example cfg(true, 1,
// 0, 2) is 0xC0100002. The arguments are not masked, so one that is too large would spill into the
// next field.
uint32_t cfg(bool write, uint32_t function, uint32_t site, uint32_t device)
{
    return 1u << 31 | (write ? 1u << 30 : 0) | function << 20 | site << 16 | device;
}

// The far ends of the ports the registers drive or answer.
struct CardDetect
{
    // Works both ways: the registers ask it through getValue, and a test pushes a change to them
    // with setValue. A push leaves state as it was.
    StateSignal_39 port;
    mn::Signal::State state = mn::Signal::Set; // a card is in
    CardDetect() { port.getValue.bindBehaviour<&CardDetect::get>(this); }
    mn::Signal::State get() { return state; }
};

// Records the rates the registers set on clock_CLCD as multiplier and divisor. The latest entry is
// the one in force, so the tests look at back().
struct RateProbe
{
    ClockRateControl_39 port;
    std::vector<std::pair<uint32_t, uint32_t>> rates;
    RateProbe() { port.set.bindBehaviour<&RateProbe::set>(this); }
    void set(uint32_t mul, uint32_t div) { rates.push_back({mul, div}); }
};

// Stands in for a daughterboard behind cb[0], which the configuration requests address as site 1.
struct Daughterboard
{
    VxCBProtocol_39 port;
    std::vector<std::vector<uint32_t>> writes;
    bool answer = true;
    Daughterboard()
    {
        port.read.bindBehaviour<&Daughterboard::read>(this);
        port.write.bindBehaviour<&Daughterboard::write>(this);
    }
    // The value is made from the request itself, so a test sees that function and device arrived
    // intact: function 4, device 6 gives 0xD0040006. Reads are not recorded, unlike writes.
    bool read(uint8_t f, uint16_t d, uint32_t* v)
    {
        *v = 0xD0000000u | uint32_t(f) << 16 | d;
        return answer;
    }
    bool write(uint8_t f, uint16_t d, uint32_t v)
    {
        writes.push_back({f, d, v});
        return answer;
    }
};

struct Display
{
    LCD_39 port;
    std::vector<std::vector<uint32_t>> updates;
    // Locks minus unlocks, so 0 means the LCD is free and a lost or doubled unlock shows at once.
    int locks = 0;
    long token = 0; // stands for the LCD's raster layout, which the registers only pass on
    // The pointer is compared and never followed; the address of token just makes it non-null and
    // particular to this display.
    const VisRasterLayout* layout() const { return reinterpret_cast<const VisRasterLayout*>(&token); }
    Display()
    {
        port.update.bindBehaviour<&Display::update>(this);
        port.lock.bindBehaviour<&Display::lock>(this);
        port.unlock.bindBehaviour<&Display::unlock>(this);
    }
    void update(int x, int y, uint32_t w, uint32_t h) { updates.push_back({uint32_t(x), uint32_t(y), w, h}); }
    const VisRasterLayout* lock()
    {
        ++locks;
        return layout();
    }
    void unlock() { --locks; }
};

// The component with its bus, clocks and probes, brought up as far as the first reset. regs is
// declared after the clocks and before the probes, so it is destroyed between them.
struct SysRegsRig
{
    // Members are initialised in declaration order, so kernel() is called before the clocks and
    // the component are built.
    hob::scheduler_mapping* m = kernel();
    ClockSource c24, c100;
    std::unique_ptr<Component_Vx_SysRegs> regs;
    std::unique_ptr<BusMaster> bus;
    CardDetect card;
    RateProbe osc;
    SignalProbe reset;
    Daughterboard site1;
    Display lcd;
    LCD_39 source[3];
    // The parameters reach the component when it is instantiated, so a test that needs other
    // values builds another rig. withCard = false leaves the card port unconnected, and SYS_MCI
    // then reads 0.
    explicit SysRegsRig(mn::Params params = {}, bool withCard = true)
        : c24(24000000, "sys24"), c100(100, "sys100")
    {
        FactoryHold f(Vx_SysRegs_GetFactory());
        // The cast yields null for a component of another type, and the next line already uses the
        // result.
        regs.reset(dynamic_cast<Component_Vx_SysRegs*>(f->instantiate("sysregs", context(), params)));
        bus = std::make_unique<BusMaster>(*regs->findPort("pvbus"), "sysregs_bus");
        if (withCard) {
            // Connected from the card towards the registers, the reverse of the clock and reset
            // probes below, because here the registers are the receiving side.
            EXPECT_TRUE(card.port.connect(regs->findPort("mmc_card_present")));
        }
        EXPECT_TRUE(regs->findPort("clock_CLCD")->connect(&osc.port));
        EXPECT_TRUE(regs->findPort("system_reset")->connect(&reset.port));
        EXPECT_TRUE(regs->findPort("cb[0]")->connect(&site1.port));
        EXPECT_TRUE(regs->findPort("lcd")->connect(&lcd.port));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(source[i].connect(regs->findPort("mmb[" + std::to_string(i) + "]")));
        // The clocks are connected and started before the first reset, from which the counters
        // count.
        c24.drive(*regs->findPort("clock_24Mhz"));
        c100.drive(*regs->findPort("clock_100Hz"));
        c24.start();
        c100.start();
        regs->control_configure({});
        regs->control_interconnect();
        regs->control_init();
        // The reset loads the values the tests start from. It also asks the card for its state and
        // puts the oscillator at 23750000.
        regs->control_reset(0);
    }
    // Runs before any member is destroyed, so the component ends while its clocks, bus and probes
    // still exist.
    ~SysRegsRig() { regs->control_terminate(); }
};

TEST(SysRegs, ResetValuesFollowTheParameters)
{
    // expect pairs an offset with the value a 32-bit read must give straight after the reset.
    struct Case
    {
        mn::Params params;
        bool card;
        std::vector<std::pair<uint32_t, uint32_t>> expect;
    };
    // In the second case revision 3 lands in bits 31:28 and variant 0xF in bits 15:12 of SYS_ID,
    // giving 0x3020F100, and the missing tile sets bit 12 of SYS_MISC. Offsets without a register,
    // such as 0x0C, read 0xDEADDEAD.
    const Case cases[] = {
        {{}, true,
         {{SYS_ID, 0x00201100}, {SYS_SW, 0}, {SYS_LED, 0}, {SYS_MCI, 1}, {SYS_MISC, 0x302000},
          {SYS_PROCID0, 0x0C000000}, {SYS_PROCID0 + 4, 0xFF000000}, {SYS_CFGSTAT, 0}, {SYS_FLAGSCLR, 0},
          {SYS_24MHZ, 0}, {SYS_100HZ, 0}, {0x0C, 0xDEADDEAD}, {0xFC, 0xDEADDEAD}}},
        {{{"sys_id_revision", "3"}, {"sys_id_variant", "0xF"}, {"user_switches_value", "0x1234"},
          {"tilePresent", "false"}, {"sys_proc_id2", "0x12345678"}},
         false,
         {{SYS_ID, 0x3020F100}, {SYS_SW, 0x1234}, {SYS_MCI, 0}, {SYS_MISC, 0x303000}, {SYS_PROCID2, 0x12345678}}},
    };
    for (const Case& c : cases) {
        SysRegsRig r(c.params, c.card);
        for (const auto& [offset, value] : c.expect)
            EXPECT_EQ(r.bus->read32(offset), value) << "offset 0x" << std::hex << offset;
        // The default oscillator rate is sent out at start, without a configuration request.
        EXPECT_EQ(r.osc.rates.back(), (std::pair<uint32_t, uint32_t>{23750000, 1}));
    }
}

TEST(SysRegs, WritesChangeWhatTheTableSays)
{
    SysRegsRig r;
    // offset and value are the write, reads is the register looked at afterwards. They differ for
    // the clear registers, whose effect shows in the matching flags register.
    struct Step
    {
        uint32_t offset, value, reads, expect;
    };
    // The steps share one rig and build on each other: SYS_FLAGS goes from 0x0F to 0xFF by the
    // second write, and clearing 0x3C leaves 0xC3. In SYS_MISC the all-ones write fills bits
    // 27:19, which is 0x0FF80000, and bit 13 stays set from the reset value, so 0x0FF82000 is
    // read.
    const Step steps[] = {
        {SYS_ID, 0xFFFFFFFF, SYS_ID, 0xF0201100},       // only the revision
        {SYS_SW, 0xABCD, SYS_SW, 0xCD},                 // bits 7:0
        {SYS_LED, 0x1FF, SYS_LED, 0xFF},
        {SYS_FLAGS, 0x0F, SYS_FLAGS, 0x0F},
        {SYS_FLAGS, 0xF0, SYS_FLAGS, 0xFF},             // set adds
        {SYS_FLAGSCLR, 0x3C, SYS_FLAGS, 0xC3},
        {SYS_NVFLAGS, 0x81, SYS_NVFLAGS, 0x81},
        {SYS_NVFLAGSCLR, 0x01, SYS_NVFLAGS, 0x80},
        {SYS_MCI, 0, SYS_MCI, 1},                       // read-only
        {SYS_FLASH, 0x3, SYS_FLASH, 1},
        {SYS_CFGSW, 0x1A5, SYS_CFGSW, 0xA5},
        {SYS_MISC, 0xFFFFFFFF, SYS_MISC, 0x0FF82000},   // bits 27:19 replaced
        {SYS_DMA, 7, SYS_DMA, 0},
        {SYS_PROCID0, 0x11, SYS_PROCID0, 0x11},
        {SYS_PROCID2, 0x22, SYS_PROCID2, 0xFF000000},   // ignored
        {SYS_CFGSTAT, 7, SYS_CFGSTAT, 3},
        {0x0C, 5, 0x0C, 0xDEADDEAD},
    };
    for (const Step& s : steps) {
        r.bus->write32(s.offset, s.value);
        EXPECT_EQ(r.bus->read32(s.reads), s.expect) << "write 0x" << std::hex << s.value << " at 0x" << s.offset;
    }
}

// Narrow accesses take and give their own byte lanes; others abort and change nothing.
TEST(SysRegs, NarrowAccessesUseTheirLanes)
{
    // Four different bytes, so that the value read tells which lanes it came from. A parameter
    // fills the whole register, while a bus write changes just bits 7:0.
    SysRegsRig r(mn::Params{{"user_switches_value", "0xA1B2C3D4"}});
    uint64_t v = 0;
    // Lane 3 is the top byte, 0xA1, and it comes back in the low bits of v.
    EXPECT_EQ(r.bus->read(SYS_SW + 3, 1, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0xA1u);
    EXPECT_EQ(r.bus->read(SYS_SW + 2, 2, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0xA1B2u);
    // A halfword at an odd offset is refused, and so is an access wider than the register.
    EXPECT_EQ(r.bus->read(SYS_SW + 1, 2, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.bus->read(SYS_SW, 8, v), pv::Tx_Result::ABORT);
    // A byte into lane 1 of SYS_FLAGS adds those bits only; lane 0's bits stay.
    r.bus->write32(SYS_FLAGS, 0x000000FF);
    // 0x81 in lane 1 means 0x8100, and added to 0xFF it gives 0x81FF. If the missing lanes counted
    // as written data, a register that replaces its value would lose them; the SYS_CFGDATA check
    // below covers that case.
    EXPECT_EQ(r.bus->write(SYS_FLAGS + 1, 1, 0x81), pv::Tx_Result::OK);
    EXPECT_EQ(r.bus->read32(SYS_FLAGS), 0x81FFu);
    EXPECT_EQ(r.bus->write(SYS_FLAGSCLR, 1, 0x0F), pv::Tx_Result::OK);
    EXPECT_EQ(r.bus->read32(SYS_FLAGS), 0x81F0u);
    // A halfword into the upper half of SYS_CFGDATA keeps the lower half.
    r.bus->write32(SYS_CFGDATA, 0x11223344);
    EXPECT_EQ(r.bus->write(SYS_CFGDATA + 2, 2, 0xBEEF), pv::Tx_Result::OK);
    EXPECT_EQ(r.bus->read32(SYS_CFGDATA), 0xBEEF3344u);
    // The refused write carries 0, so a partial effect would show as cleared bytes in the next
    // read.
    EXPECT_EQ(r.bus->write(SYS_CFGDATA + 1, 2, 0), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.bus->read32(SYS_CFGDATA), 0xBEEF3344u);
}

// The counters count their clocks from the reset: 24 per microsecond and one per 10 ms, through
// their reloads and, the 24 MHz one, through its wrap at 2^32 (about 179 s).
TEST(SysRegs, CountersFollowSimulatedTime)
{
    SysRegsRig r;
    // now() counts picoseconds. The samples are taken relative to this point because simulated
    // time may already have advanced.
    const uint64_t start = now();
    std::vector<std::pair<uint32_t, uint32_t>> got;
    // Runs half a second past the last sample, so the lambda finishes before the run ends.
    runFor(sc_core::sc_time(1000001, sc_core::SC_SEC), [&] {
        for (double t : {0.000001, 0.25, 0.75, 1.0, 2.25, 44.0, 44.25, 200.0, 1000000.5}) {
            // The times in the list are absolute, so this waits for the rest of the way to t. The
            // loop therefore does not add up errors from one wait to the next.
            sc_core::wait(sc_core::sc_time(t, sc_core::SC_SEC) - sc_core::sc_time(double(now() - start), sc_core::SC_PS));
            got.push_back({r.bus->read32(SYS_24MHZ), r.bus->read32(SYS_100HZ)});
        }
    });
    // After 200 s the fast counter has passed 4800000000, which less 2^32 is 505032704. The slow
    // one has reached 20000 and does not wrap even after 1000000.5 s.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {24, 0},           {6000000, 25},      {18000000, 75},    {24000000, 100},          {54000000, 225},
        {1056000000, 4400}, {1062000000, 4425}, {505032704, 20000}, {4029717248, 100000050}};
    EXPECT_EQ(got, expected);
}

TEST(SysRegs, CardDetectFollowsTheCard)
{
    SysRegsRig r;
    EXPECT_EQ(r.bus->read32(SYS_MCI), 1u);
    // A pushed change is seen at once, without a reset and without the registers asking.
    r.card.port.setValue(mn::Signal::Clear);
    EXPECT_EQ(r.bus->read32(SYS_MCI), 0u);
    r.card.port.setValue(mn::Signal::Set);
    EXPECT_EQ(r.bus->read32(SYS_MCI), 1u);
    // Changes the answer silently: nothing is pushed, so the registers can learn of it just by
    // asking, which the reset makes them do.
    r.card.state = mn::Signal::Clear;
    r.regs->control_reset(0);
    EXPECT_EQ(r.bus->read32(SYS_MCI), 0u) << "a reset asks the card again";
}

TEST(SysRegs, ConfigurationRequests)
{
    SysRegsRig r;
    struct Step
    {
        uint32_t data, control;
        uint32_t status;   // SYS_CFGSTAT afterwards
        uint32_t dataOut;  // SYS_CFGDATA afterwards
    };
    // Status 1 is a finished request and 3 a finished one with an error. The steps share one rig:
    // the third reads back the rate that the second wrote, and a failed request leaves SYS_CFGDATA
    // as the step set it.
    const Step steps[] = {
        {0, cfg(false, 1, 0, 1), 1, 23750000},          // oscillator read
        {25000000, cfg(true, 1, 0, 1), 1, 25000000},    // oscillator write
        {0, cfg(false, 1, 0, 1), 1, 25000000},
        {5, cfg(true, 1, 0, 2), 3, 5},                  // no such oscillator
        {5, cfg(true, 3, 0, 0), 3, 5},                  // no such function
        {5, cfg(true, 1, 3, 1), 3, 5},                  // no site 3
        {0x42, cfg(true, 7, 0, 0), 1, 0x42},            // display mode
        {0x99, cfg(true, 4, 1, 6), 1, 0x99},            // daughterboard 1 write
        {0, cfg(false, 4, 1, 6), 1, 0xD0040006},        // daughterboard 1 read
        {7, cfg(true, 4, 2, 6), 3, 7},                  // daughterboard 2: nothing there
        {7, cfg(true, 8, 0, 1), 1, 7},                  // shutdown of another device: nothing
        {7, cfg(false, 8, 0, 0), 1, 7},                 // a read of the shutdown: nothing
    };
    for (const Step& s : steps) {
        // The data goes first, because the write to SYS_CFGCTRL carries out the request at once
        // and takes its operand from here.
        r.bus->write32(SYS_CFGDATA, s.data);
        r.bus->write32(SYS_CFGCTRL, s.control);
        EXPECT_EQ(r.bus->read32(SYS_CFGSTAT), s.status) << std::hex << s.control;
        EXPECT_EQ(r.bus->read32(SYS_CFGDATA), s.dataOut) << std::hex << s.control;
        EXPECT_EQ(r.bus->read32(SYS_CFGCTRL), s.control & 0x7FFFFFFF) << "the start bit reads clear";
    }
    // Still the rate from the second step: the 5 meant for oscillator 2 did not reach this one.
    EXPECT_EQ(r.osc.rates.back(), (std::pair<uint32_t, uint32_t>{25000000, 1}));
    EXPECT_EQ(r.regs->dviMode(), 0x42);
    // Exactly one write arrived. The request for site 2 and the refused ones did not end up at
    // daughterboard 1.
    EXPECT_EQ(r.site1.writes, (std::vector<std::vector<uint32_t>>{{4, 6, 0x99}}));
    // Without the start bit the fields are kept and the status is left alone.
    r.bus->write32(SYS_CFGSTAT, 2);
    // Bit 30, function 7, site 1 and device 5, with bit 31 clear. The status was set to 2 first, a
    // value none of the requests above leaves behind, so any change to it would be seen.
    r.bus->write32(SYS_CFGCTRL, 0x40710005);
    EXPECT_EQ(r.bus->read32(SYS_CFGCTRL), 0x40710005u);
    EXPECT_EQ(r.bus->read32(SYS_CFGSTAT), 2u);
    // Covers the two shutdown steps that must do nothing, and also shows that the rig's own reset
    // does not drive the reset line.
    EXPECT_TRUE(r.reset.edges.empty());
}

// A reboot holds the system reset for a microsecond, then releases it and resets the registers.
TEST(SysRegs, RebootPulsesTheSystemReset)
{
    SysRegsRig r;
    const uint64_t start = now();
    runFor(sc_core::sc_time(10, sc_core::SC_US), [&] {
        // A marker: it is gone at the end if the registers were really reset.
        r.bus->write32(SYS_LED, 0x55);
        // Function 9 at site 0, device 0. The status can still be read as 1 right after it,
        // because the registers are reset when the pulse ends.
        r.bus->write32(SYS_CFGCTRL, cfg(true, 9, 0, 0));
        EXPECT_EQ(r.bus->read32(SYS_CFGSTAT), 1u);
    });
    ASSERT_EQ(r.reset.edges.size(), 2u);
    EXPECT_EQ(r.reset.edges[0].state, mn::Signal::Set);
    // The line goes up at the very time of the write, before any simulated time passes.
    EXPECT_EQ(r.reset.edges[0].time, start);
    EXPECT_EQ(r.reset.edges[1].state, mn::Signal::Clear);
    // Times are in picoseconds, so 1000000 is one microsecond.
    EXPECT_EQ(r.reset.edges[1].time - start, 1000000u);
    EXPECT_EQ(r.bus->read32(SYS_LED), 0u);
    EXPECT_EQ(r.bus->read32(SYS_CFGSTAT), 0u);
}

// Only the selected display source reaches the LCD.
TEST(SysRegs, OnlyTheSelectedSourceDraws)
{
    // The parameter selects source 1 from the start, without a configuration request.
    SysRegsRig r(mn::Params{{"mmbSiteDefault", "1"}});
    r.source[0].update(1, 2, 3, 4);
    EXPECT_TRUE(r.lcd.updates.empty());
    r.source[1].update(5, 6, 7, 8);
    EXPECT_EQ(r.lcd.updates, (std::vector<std::vector<uint32_t>>{{5, 6, 7, 8}}));
    // A source that is not selected gets a null pointer in place of the layout, so whoever draws
    // has to check the result of lock.
    EXPECT_EQ(r.source[2].lock(), nullptr);
}

// Software switches the display source while the old one holds the LCD: its unlock still
// reaches the LCD, and from then on only the new source draws.
TEST(SysRegs, SwitchingTheSourceKeepsTheLockPaired)
{
    SysRegsRig r(mn::Params{{"mmbSiteDefault", "1"}});
    // Source 1 receives the LCD's own pointer, passed on unchanged, and from here on holds the
    // lock.
    ASSERT_EQ(r.source[1].lock(), r.lcd.layout());
    EXPECT_EQ(r.lcd.locks, 1);
    r.bus->write32(SYS_CFGDATA, 0);
    // Function 7 with 0 in SYS_CFGDATA makes source 0 the selected one while source 1 is still
    // between lock and unlock.
    r.bus->write32(SYS_CFGCTRL, cfg(true, 7, 0, 0));
    EXPECT_EQ(r.regs->displaySource(), 0);
    // Source 0 is selected but never locked. Passing its unlock on would free the LCD under source
    // 1 and leave the count wrong when that one unlocks.
    r.source[0].unlock();
    EXPECT_EQ(r.lcd.locks, 1) << "source 0 holds no lock";
    // The unlock follows the holder of the lock, not the selection; otherwise the LCD would stay
    // locked for good.
    r.source[1].unlock();
    EXPECT_EQ(r.lcd.locks, 0);
    r.source[1].update(1, 1, 1, 1);
    r.source[0].update(2, 2, 2, 2);
    EXPECT_EQ(r.lcd.updates, (std::vector<std::vector<uint32_t>>{{2, 2, 2, 2}}));
    // The new source can take the lock normally, so nothing is left over from the switch.
    ASSERT_EQ(r.source[0].lock(), r.lcd.layout());
    r.source[0].unlock();
    EXPECT_EQ(r.lcd.locks, 0);
}

// The debugger's view: the bus handlers by table index, side effects included; read-only
// registers refuse writes before the handlers run.
TEST(SysRegs, DebuggerSeesWhatTheBusSees)
{
    // With this parameter off, the shutdown request near the end re-initialises the registers and
    // the test can go on.
    SysRegsRig r(mn::Params{{"exit_on_shutdown", "false"}});
    mn::ZumoBase& z = *r.regs->debugAdapter();
    std::string etfr;
    const uint32_t rw = 0, ro = 1, wo = 2;
    // The position in this list is the index debugRead and debugWrite take, so the order matters
    // as much as the names.
    const std::vector<ListedRegister> expected = {
        {"SYS_ID", 32, rw},      {"SYS_SW", 32, rw},         {"SYS_LED", 32, rw},      {"SYS_100HZ", 32, ro},
        {"SYS_FLAGS", 32, rw},   {"SYS_FLAGSCLR", 32, wo},   {"SYS_NVFLAGS", 32, rw},  {"SYS_NVFLAGSCLR", 32, wo},
        {"SYS_MCI", 32, ro},     {"SYS_FLASH", 32, rw},      {"SYS_CFGSW", 32, rw},    {"SYS_24MHZ", 32, ro},
        {"SYS_MISC", 32, rw},    {"SYS_DMA", 32, rw},        {"SYS_PROCID0", 32, rw},  {"SYS_PROCID1", 32, rw},
        {"SYS_PROCID2", 32, rw}, {"SYS_PROCID3", 32, rw},    {"SYS_CFGDATA", 32, rw},  {"SYS_CFGCTRL", 32, rw},
        {"SYS_CFGSTAT", 32, rw}};
    EXPECT_EQ(listedRegisters(z, &etfr), expected);
    EXPECT_EQ(etfr, "ExtendedTargetFeatureRegisterGroup 21");
    // Must keep the order of the list above. ETFR follows the 21 registers as index 21, the entry
    // of the feature register group.
    enum { ID, SW, LED, HZ100, FLAGS, FLAGSCLR, NVFLAGS, NVFLAGSCLR, MCI, FLASH, CFGSW, MHZ24, MISC, DMA, PROCID0,
           PROCID1, PROCID2, PROCID3, CFGDATA, CFGCTRL, CFGSTAT, ETFR };
    // Written through the debugger and read back over the bus, which shows that both reach the
    // same state. Where the two registers differ, the effect is expected elsewhere, as with
    // FLAGSCLR and SYS_FLAGS.
    struct Step
    {
        uint32_t reg;
        uint32_t written;
        rezoza::ZumoReturn_t status;
        uint32_t busOffset, reads; // the bus read afterwards
    };
    // The steps depend on each other: clearing 4 from the 5 in FLAGS leaves 1. Near the end,
    // 0x80030000 names site 3 and ends with status 3, and 0x00100001 has no start bit, so that
    // status stays.
    const Step steps[] = {
        {ID, 0xFFFFFFFF, rezoza::ZUMO_STATUS_OK, SYS_ID, 0xF0201100},
        {LED, 0x1234, rezoza::ZUMO_STATUS_OK, SYS_LED, 0x34},
        {FLAGS, 5, rezoza::ZUMO_STATUS_OK, SYS_FLAGS, 5},
        {FLAGSCLR, 4, rezoza::ZUMO_STATUS_OK, SYS_FLAGS, 1},
        {NVFLAGS, 0x30, rezoza::ZUMO_STATUS_OK, SYS_NVFLAGS, 0x30},
        {NVFLAGSCLR, 0x10, rezoza::ZUMO_STATUS_OK, SYS_NVFLAGS, 0x20},
        {FLASH, 3, rezoza::ZUMO_STATUS_OK, SYS_FLASH, 1},
        {MISC, 0xFFFFFFFF, rezoza::ZUMO_STATUS_OK, SYS_MISC, 0x0FF82000},
        {HZ100, 7, rezoza::ZUMO_STATUS_PermissionDenied, SYS_100HZ, 0},
        {MCI, 0, rezoza::ZUMO_STATUS_PermissionDenied, SYS_MCI, 1},
        {MHZ24, 7, rezoza::ZUMO_STATUS_PermissionDenied, SYS_24MHZ, 0},
        {PROCID0, 0xABCD, rezoza::ZUMO_STATUS_OK, SYS_PROCID0, 0xABCD},
        {PROCID2, 0xABCD, rezoza::ZUMO_STATUS_OK, SYS_PROCID2, 0xFF000000},
        {CFGDATA, 2, rezoza::ZUMO_STATUS_OK, SYS_CFGDATA, 2},
        {CFGCTRL, 0x80700000, rezoza::ZUMO_STATUS_OK, SYS_CFGCTRL, 0x00700000},
        {CFGCTRL, 0x80030000, rezoza::ZUMO_STATUS_OK, SYS_CFGSTAT, 3},
        {CFGCTRL, 0x00100001, rezoza::ZUMO_STATUS_OK, SYS_CFGSTAT, 3},
        {CFGSTAT, 0xFF, rezoza::ZUMO_STATUS_OK, SYS_CFGSTAT, 3},
    };
    // A refused write is followed by a bus read as well, to show that the register kept its value.
    for (const Step& s : steps) {
        EXPECT_EQ(debugWrite(z, s.reg, s.written), s.status) << expected[s.reg].name;
        EXPECT_EQ(r.bus->read32(s.busOffset), s.reads) << expected[s.reg].name;
    }
    // Every register but the counters reads as on the bus.
    const uint32_t offsets[] = {0x00, 0x04, 0x08, 0x24, 0x30, 0x34, 0x38, 0x3C, 0x48, 0x4C, 0x58,
                                0x5C, 0x60, 0x64, 0x84, 0x88, 0x8C, 0x90, 0xA0, 0xA4, 0xA8};
    for (uint32_t i = 0; i < 21; ++i)
        if (i != HZ100 && i != MHZ24) {
            EXPECT_EQ(debugRead(z, i), r.bus->read32(offsets[i])) << expected[i].name;
        }
    // A write-only register gives the debugger 0 and no error.
    EXPECT_EQ(debugRead(z, FLAGSCLR), 0u);
    EXPECT_EQ(r.regs->displaySource(), 2) << "function 7 selects the display source";
    EXPECT_EQ(r.bus->read32(SYS_CFGCTRL), 0x00100001u) << "fields kept without the start bit";

    // A debugger's shutdown request is a whole configuration transfer.
    r.bus->write32(SYS_LED, 0x55);
    // 0xC0800000 is start, write, function 8, site 0 and device 0, the same as cfg(true, 8, 0, 0).
    EXPECT_EQ(debugWrite(z, CFGCTRL, 0xC0800000), rezoza::ZUMO_STATUS_OK);
    // The request's status survives although SYS_CFGCTRL and SYS_LED are back at 0, so the
    // re-initialisation comes before the result is stored or leaves it alone.
    EXPECT_EQ(r.bus->read32(SYS_CFGSTAT), 1u);
    EXPECT_EQ(r.bus->read32(SYS_CFGCTRL), 0u);
    EXPECT_EQ(r.bus->read32(SYS_CFGDATA), 2u) << "kept across the re-initialisation";
    EXPECT_EQ(r.bus->read32(SYS_LED), 0u);
    ASSERT_FALSE(r.reset.edges.empty());
    // No simulated time is run after the request, so the last edge seen is the line going up.
    EXPECT_EQ(r.reset.edges.back().state, mn::Signal::Set);
    EXPECT_EQ(debugWrite(z, ETFR, 1), rezoza::ZUMO_STATUS_PermissionDenied);
}

// The counters through the debugger run on as on the bus, across an expiry of their timer.
TEST(SysRegs, DebuggerCountersRunOn)
{
    SysRegsRig r;
    mn::ZumoBase& z = *r.regs->debugAdapter();
    std::vector<std::pair<uint64_t, uint64_t>> got;
    runFor(sc_core::sc_time(1.5, sc_core::SC_SEC), [&] {
        // These are waits one after the other, giving samples at 0.5, 1.0 and 1.25 s; the run of
        // 1.5 s leaves room for the last.
        for (double t : {0.5, 0.5, 0.25}) {
            sc_core::wait(sc_core::sc_time(t, sc_core::SC_SEC));
            // 11 and 3 are the debugger's indices of SYS_24MHZ and SYS_100HZ. After 0.5 s they
            // give 12000000 and 50.
            got.push_back({debugRead(z, 11), debugRead(z, 3)});
        }
    });
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {{12000000, 50}, {24000000, 100}, {30000000, 125}};
    EXPECT_EQ(got, expected);
}

} // namespace
