// The system controller through its bus slave: the timer channels' clocks chosen in SCCTRL, the
// remap latch, and the identification registers.
#include "timer_test_support.h"

#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace timertest;
using namespace Dorn_Kestr_Plxv8R_NMS;

using Rate = std::pair<uint32_t, uint32_t>;

// Stands in for a timer on one clock output. Every pair sent is kept in order, so back() is the
// rate in force. The port is bound to this object's address, so a probe has to stay where it was
// constructed.
struct RateProbe
{
    ClockRateControl_39 port;
    std::vector<Rate> rates;
    RateProbe() { port.set.bindBehaviour<&RateProbe::set>(this); }
    void set(uint32_t mul, uint32_t div) { rates.push_back({mul, div}); }
};

// Keeps the whole history rather than the last state, so a test can tell no signal from one and
// one from two.
struct RemapProbe
{
    StateSignal_39 port;
    std::vector<mn::Signal::State> states;
    RemapProbe() { port.setValue.bindBehaviour<&RemapProbe::set>(this); }
    void set(mn::Signal::State s) { states.push_back(s); }
};

// Members are destroyed in reverse order: the probes and the bus master go before the controller
// they are connected to.
struct SysCtrlRig
{
    hob::scheduler_mapping* m = kernel();
    std::unique_ptr<Component_KS110_SysCtrl> ctrl;
    std::unique_ptr<BusMaster> bus;
    RateProbe timer[4];
    RemapProbe remap;
    // The probes are connected before configure, interconnect, init and reset run, so whatever
    // those steps send is recorded. ResetValuesAndIdentification relies on this when it reads
    // back() straight after construction.
    explicit SysCtrlRig(mn::Params params = {})
    {
        FactoryHold f(KS110_SysCtrl_GetFactory());
        ctrl.reset(dynamic_cast<Component_KS110_SysCtrl*>(f->instantiate("sysctrl", context(), params)));
        bus = std::make_unique<BusMaster>(*ctrl->findPort("pvbus"), "sysctrl_bus");
        for (int n = 0; n < 4; ++n)
            EXPECT_TRUE(ctrl->findPort("timer_clk_en[" + std::to_string(n) + "]")->connect(&timer[n].port));
        EXPECT_TRUE(ctrl->findPort("remap_clear")->connect(&remap.port));
        ctrl->control_configure({});
        ctrl->control_interconnect();
        ctrl->control_init();
        ctrl->control_reset(0);
    }
    // Runs while the bus master and the probes still exist, since members are destroyed only after
    // this body.
    ~SysCtrlRig() { ctrl->control_terminate(); }
};

TEST(SysCtrl, ResetValuesAndIdentification)
{
    SysCtrlRig r(mn::Params{{"sysid", "0x12345678"}});
    EXPECT_EQ(r.bus->read32(0x000), 0x209u) << "9, and the remap latch reads held";
    EXPECT_EQ(r.bus->read32(0x02C), 0xFFFFFFFFu);
    const uint32_t ids[8] = {0x10, 0x18, 0x04, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(r.bus->read32(0xFE0 + 4 * i), ids[i]);
    // Each register holds one byte of sysid, lowest first: 0x78, 0x56, 0x34, 0x12.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(r.bus->read32(0xEE0 + 4 * i), (0x12345678u >> (8 * i)) & 0xFF);
    // back() needs at least one entry, so bring-up itself must have sent a rate to all four
    // channels.
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(r.timer[n].rates.back(), (Rate{32768, 35000000})) << n;
    EXPECT_TRUE(r.remap.states.empty());
    // Identification bits are only ever added.
    r.bus->write32(0xEE4, 0x81);
    // 0x56 from sysid OR 0x81 is 0xD7.
    EXPECT_EQ(r.bus->read32(0xEE4), 0xD7u);
    // The other registers: stored, read as 0, or ignored.
    const std::pair<uint32_t, uint32_t> stored[] = {{0x004, 0x11}, {0x008, 0x22}, {0x010, 0x33}, {0x014, 0x44},
                                                    {0x018, 0x55}, {0x01C, 0x66}, {0x020, 0x77}};
    for (const auto& [offset, value] : stored) {
        r.bus->write32(offset, value);
        EXPECT_EQ(r.bus->read32(offset), value) << std::hex << offset;
    }
    r.bus->write32(0x00C, 5);
    // 5 reads back as 1: the register keeps a flag, not the value written.
    EXPECT_EQ(r.bus->read32(0x00C), 1u);
    for (uint32_t offset : {0x024u, 0x028u, 0x100u}) {
        r.bus->write32(offset, 0xFF);
        EXPECT_EQ(r.bus->read32(offset), 0u) << std::hex << offset;
    }
    r.bus->write32(0x02C, 0);
    EXPECT_EQ(r.bus->read32(0x02C), 0xFFFFFFFFu);
}

TEST(SysCtrl, TimerClocksFollowTheirBits)
{
    SysCtrlRig r;
    struct Case
    {
        uint32_t scctrl;
        Rate expect[4];
    };
    // Multiplier and divider pairs. Applied to a 35 MHz clock they would give 32768 Hz, 1 MHz and
    // the clock unchanged.
    const Rate ref{32768, 35000000}, mhz{1, 35}, bus{1, 1};
    // Channel n has its select bit at 15 + 2n and its override bit at 16 + 2n. Bits 17 and 21
    // therefore select the 1/35 rate for channels 1 and 3, and bits 20 and 22 override channels 2
    // and 3.
    const Case cases[] = {
        {0, {ref, ref, ref, ref}},
        {1u << 15, {mhz, ref, ref, ref}},
        {(1u << 16) | (1u << 15), {bus, ref, ref, ref}},   // the override wins
        {(1u << 17) | (1u << 21), {ref, mhz, ref, mhz}},
        {(1u << 22) | (1u << 20), {ref, ref, bus, bus}},
    };
    // One rig serves all rows, so each row also checks that channels chosen by the row before fall
    // back to the reference rate.
    for (const Case& c : cases) {
        r.bus->write32(0x000, c.scctrl);
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(r.timer[n].rates.back(), c.expect[n]) << std::hex << c.scctrl << " timer " << n;
            EXPECT_EQ(r.ctrl->timerOverride(n), ((c.scctrl >> (16 + 2 * n)) & 1) != 0);
        }
    }
}

TEST(SysCtrl, RemapClearIsLatched)
{
    SysCtrlRig r;
    r.bus->write32(0xEE4, 0x34);
    r.bus->write32(0xEE4, 0x12);
    // 0x34 OR 0x12 is 0x36: the second write adds bit 1 and drops nothing.
    EXPECT_EQ(r.bus->read32(0xEE4), 0x36u);
    r.bus->write32(0x000, 0x100);
    EXPECT_EQ(r.remap.states, std::vector<mn::Signal::State>{mn::Signal::Set});
    EXPECT_EQ(r.bus->read32(0x000), 0x100u) << "bit 9 clear once remap is cleared";
    r.bus->write32(0x000, 0);
    // Bit 9 reads as the inverse of bit 8, so it comes back here although no second signal goes
    // out.
    EXPECT_EQ(r.bus->read32(0x000), 0x200u);
    EXPECT_EQ(r.remap.states.size(), 1u) << "clearing bit 8 does not undo the remap";
}

// The debugger's view: every register by table index, through the bus handlers; narrow
// registers merge the written low bits into what the handler read.
TEST(SysCtrl, DebuggerSeesWhatTheBusSees)
{
    SysCtrlRig r(mn::Params{{"sysid", "0x12345678"}});
    mn::ZumoBase& z = *r.ctrl->debugAdapter();
    std::string etfr;
    const std::vector<ListedRegister> listed = listedRegisters(z, &etfr);
    ASSERT_EQ(listed.size(), 32u);
    EXPECT_EQ(etfr, "ExtendedTargetFeatureRegisterGroup 32");
    const std::pair<const char*, uint32_t> widths[] = {
        {"SCCTRL", 32}, {"SCIMCTRL", 8}, {"SCIMSTAT", 8}, {"SCSysID0", 8}, {"SCITCR", 8}, {"SCITIR0", 16},
        {"SCITIR1", 32}, {"SCITOR", 16}, {"SCCNTCTRL", 8}, {"SCPeriphID3", 8}, {"SCTaymID3", 8}};
    for (const auto& w : widths) {
        auto it =
            std::find_if(listed.begin(), listed.end(), [&](const ListedRegister& l) { return l.name == w.first; });
        ASSERT_NE(it, listed.end()) << w.first;
        EXPECT_EQ(it->bits, w.second) << w.first;
        EXPECT_EQ(it->attribute, 0u) << w.first;
    }
    // These are positions in the debugger's table, not bus offsets. ETFR is 32, one past the last
    // of the 32 listed registers.
    enum { SCCTRL = 0, SCIMCTRL = 2, SCIMSTAT = 3, SCPEREN = 9, SCPERCLKEN = 11, SCSysID0 = 13, SCITIR0 = 18,
           SCPeriphID0 = 24, SCTaymID3 = 31, ETFR = 32 };
    // Reads equal bus reads.
    for (uint32_t i = 0; i < 32; ++i) {
        // Entry i must be the bus offset of table register i: index 13 is 0xEE0 and index 24 is
        // 0xFE0. A register added to the table needs its offset at the same position here.
        const uint32_t offsets[] = {0x000, 0x004, 0x008, 0x00C, 0x010, 0x014, 0x018, 0x01C, 0x020, 0x024, 0x028,
                                    0x02C, 0x030, 0xEE0, 0xEE4, 0xEE8, 0xEEC, 0xF00, 0xF04, 0xF08, 0xF0C, 0xF10,
                                    0xF14, 0xF18, 0xFE0, 0xFE4, 0xFE8, 0xFEC, 0xFF0, 0xFF4, 0xFF8, 0xFFC};
        // Width 32 is handled apart because shifting a 32-bit 1 by 32 is undefined. Width 8 gives
        // 0xFF.
        const uint64_t mask = listed[i].bits == 32 ? 0xFFFFFFFFu : (1u << listed[i].bits) - 1;
        EXPECT_EQ(debugRead(z, i), r.bus->read32(offsets[i]) & mask) << listed[i].name;
    }
    EXPECT_EQ(debugRead(z, SCSysID0), 0x78u);
    EXPECT_EQ(debugRead(z, SCSysID0 + 3), 0x12u);
    // Identification bits are only added; writing 0 changes nothing.
    EXPECT_EQ(debugWrite(z, SCSysID0, 0x01), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(debugRead(z, SCSysID0), 0x79u);
    EXPECT_EQ(debugWrite(z, SCSysID0, 0), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(r.bus->read32(0xEE0), 0x79u);
    // An 8-bit register keeps the stored bits above its width; a bus write replaces them.
    r.bus->write32(0x008, 0x100);
    EXPECT_EQ(debugWrite(z, SCIMCTRL, 0x5A), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(r.bus->read32(0x008), 0x15Au);
    r.bus->write32(0x008, 0x5A);
    EXPECT_EQ(r.bus->read32(0x008), 0x5Au);
    // The flag follows the low 8 bits written.
    EXPECT_EQ(debugWrite(z, SCIMSTAT, 1), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(r.bus->read32(0x00C), 1u);
    // 0x100 has its low 8 bits clear, so the flag drops to 0 although the value is not zero.
    EXPECT_EQ(debugWrite(z, SCIMSTAT, 0x100), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(r.bus->read32(0x00C), 0u);
    // Registers that keep nothing accept writes and keep their values.
    for (uint32_t i : {uint32_t(SCPEREN), uint32_t(SCPERCLKEN), uint32_t(SCITIR0), uint32_t(SCPeriphID0),
                       uint32_t(SCTaymID3)}) {
        const uint64_t before = debugRead(z, i);
        EXPECT_EQ(debugWrite(z, i, 0xFFFF), rezoza::ZUMO_STATUS_OK) << listed[i].name;
        EXPECT_EQ(debugRead(z, i), before) << listed[i].name;
    }
    // SCCTRL from the debugger runs the same update as a bus write: channel 2 on the bus clock.
    EXPECT_EQ(debugWrite(z, SCCTRL, 9u | 1u << 20), rezoza::ZUMO_STATUS_OK);
    // Bit 20 is 16 + 2 * 2, the override of channel 2.
    EXPECT_EQ(r.timer[2].rates.back(), (Rate{1, 1}));
    EXPECT_TRUE(r.ctrl->timerOverride(2));
    EXPECT_EQ(debugWrite(z, ETFR, 1), rezoza::ZUMO_STATUS_PermissionDenied);
}

} // namespace
