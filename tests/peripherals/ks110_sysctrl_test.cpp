// The system controller through its bus slave: the timer channels' clocks chosen in SCCTRL, the
// remap latch, and the identification registers.
#include "timer_test_support.h"

#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace timertest;
using namespace Dorn_Kestr_Plxv8R_NMS;

using Rate = std::pair<uint32_t, uint32_t>;

struct RateProbe
{
    ClockRateControl_39 port;
    std::vector<Rate> rates;
    RateProbe() { port.set.bindBehaviour<&RateProbe::set>(this); }
    void set(uint32_t mul, uint32_t div) { rates.push_back({mul, div}); }
};

struct RemapProbe
{
    StateSignal_39 port;
    std::vector<mn::Signal::State> states;
    RemapProbe() { port.setValue.bindBehaviour<&RemapProbe::set>(this); }
    void set(mn::Signal::State s) { states.push_back(s); }
};

struct SysCtrlRig
{
    hob::scheduler_mapping* m = kernel();
    std::unique_ptr<Component__KS110_SysCtrl> ctrl;
    std::unique_ptr<BusMaster> bus;
    RateProbe timer[4];
    RemapProbe remap;
    explicit SysCtrlRig(mn::Params params = {})
    {
        FactoryHold f(KS110_SysCtrl_GetFactory());
        ctrl.reset(dynamic_cast<Component__KS110_SysCtrl*>(f->instantiate("sysctrl", context(), params)));
        bus = std::make_unique<BusMaster>(*ctrl->findPort("pvbus"), "sysctrl_bus");
        for (int n = 0; n < 4; ++n)
            EXPECT_TRUE(ctrl->findPort("timer_clk_en[" + std::to_string(n) + "]")->connect(&timer[n].port));
        EXPECT_TRUE(ctrl->findPort("remap_clear")->connect(&remap.port));
        ctrl->control_configure({});
        ctrl->control_interconnect();
        ctrl->control_init();
        ctrl->control_reset(0);
    }
    ~SysCtrlRig() { ctrl->control_terminate(); }
};

TEST(SysCtrl, ResetValuesAndIdentification)
{
    SysCtrlRig r({{"sysid", "0x12345678"}});
    EXPECT_EQ(r.bus->read32(0x000), 0x209u) << "9, and the remap latch reads held";
    EXPECT_EQ(r.bus->read32(0x02C), 0xFFFFFFFFu);
    const uint32_t ids[8] = {0x10, 0x18, 0x04, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(r.bus->read32(0xFE0 + 4 * i), ids[i]);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(r.bus->read32(0xEE0 + 4 * i), (0x12345678u >> (8 * i)) & 0xFF);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(r.timer[n].rates.back(), (Rate{32768, 35000000})) << n;
    EXPECT_TRUE(r.remap.states.empty());
    // Identification bits are only ever added.
    r.bus->write32(0xEE4, 0x81);
    EXPECT_EQ(r.bus->read32(0xEE4), 0xD7u);
    // The other registers: stored, read as 0, or ignored.
    const std::pair<uint32_t, uint32_t> stored[] = {{0x004, 0x11}, {0x008, 0x22}, {0x010, 0x33}, {0x014, 0x44},
                                                    {0x018, 0x55}, {0x01C, 0x66}, {0x020, 0x77}};
    for (const auto& [offset, value] : stored) {
        r.bus->write32(offset, value);
        EXPECT_EQ(r.bus->read32(offset), value) << std::hex << offset;
    }
    r.bus->write32(0x00C, 5);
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
    const Rate ref{32768, 35000000}, mhz{1, 35}, bus{1, 1};
    const Case cases[] = {
        {0, {ref, ref, ref, ref}},
        {1u << 15, {mhz, ref, ref, ref}},
        {(1u << 16) | (1u << 15), {bus, ref, ref, ref}},   // the override wins
        {(1u << 17) | (1u << 21), {ref, mhz, ref, mhz}},
        {(1u << 22) | (1u << 20), {ref, ref, bus, bus}},
    };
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
    EXPECT_EQ(r.bus->read32(0xEE4), 0x36u);
    r.bus->write32(0x000, 0x100);
    EXPECT_EQ(r.remap.states, std::vector<mn::Signal::State>{mn::Signal::Set});
    EXPECT_EQ(r.bus->read32(0x000), 0x100u) << "bit 9 clear once remap is cleared";
    r.bus->write32(0x000, 0);
    EXPECT_EQ(r.bus->read32(0x000), 0x200u);
    EXPECT_EQ(r.remap.states.size(), 1u) << "clearing bit 8 does not undo the remap";
}

} // namespace
