// The audio codec interface on a real kernel, reached through its bus slave and its debug view:
// 35 registers in offset order, reads equal to bus reads, writes with a bus write's effect.
#include "timer_test_support.h"

#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace timertest;
using namespace Dorn_Kestr_Plxv8R_NMS;

TEST(KA301Aaci, DebuggerSeesWhatTheBusSees)
{
    hob::scheduler_mapping* m = kernel();
    (void)m;
    ClockSource clock(24000000, "aaci");
    Component__KA301_AACI aaci("top:aaci", context(), {});
    BusMaster bus(*aaci.findPort("pvbus"), "aaci_bus");
    SignalProbe irq;
    clock.drive(*aaci.findPort("clk_in_ref"));
    aaci.findPort("irq")->connect(&irq.port);
    clock.start();
    aaci.controlPort().interconnect();
    aaci.controlPort().init();
    aaci.controlPort().reset(0);

    aaci.control_configure({});
    mn::ZumoBase& z = *aaci.debugAdapter();
    std::string etfr;
    const std::vector<ListedRegister> listed = listedRegisters(z, &etfr);
    ASSERT_EQ(listed.size(), 35u);
    EXPECT_EQ(etfr, "ExtendedTargetFeatureRegisterGroup 35");
    EXPECT_EQ(listed[0], (ListedRegister{"RXCR1", 32, 0}));
    EXPECT_EQ(listed[19], (ListedRegister{"IE4", 32, 0}));
    EXPECT_EQ(listed[34], (ListedRegister{"MAINFR", 32, 0}));

    // Codec access through the slots: vendor ID 1 in SL2RX.
    bus.write32(0x78, 1 | 1 << 3 | 1 << 4 | 1 << 5 | 1 << 6);
    bus.write32(0x54, 1u << 19 | 0x7Cu << 12);
    bus.write32(0x10, 0x3);
    for (uint32_t i = 0; i < 35; ++i)
        EXPECT_EQ(debugRead(z, i), bus.read32(i < 20 ? 0x14 * (i / 5) + 4 * (i % 5) : 0x50 + 4 * (i - 20)))
            << listed[i].name;
    EXPECT_EQ(debugRead(z, 22), 0x4E530u); // SL2RX
    // A debugger write of IE1 works as a bus write: without an output the FIFO reads empty, so
    // its empty and half-empty interrupts pend once enabled, and cleared again with IE1.
    EXPECT_EQ(debugWrite(z, 4, 0x7F), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(bus.read32(0x10), 0x7Fu);
    EXPECT_EQ(bus.read32(0x0C), 0x05u);
    EXPECT_TRUE(irq.asserted());
    EXPECT_EQ(debugWrite(z, 4, 0), rezoza::ZUMO_STATUS_OK);
    EXPECT_FALSE(irq.asserted());
}

} // namespace
