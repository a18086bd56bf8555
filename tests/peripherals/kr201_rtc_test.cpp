// The real-time clock on a real kernel with a 1 Hz clock: the data register starts at the host's
// time of day (or the reset value) and advances one per simulated second once started, the
// match interrupt comes at the second the test computes, and the registers as bus and debugger
// see them.
#include "timer_test_support.h"

#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace timertest;
using sc_core::sc_time;
using sc_core::SC_SEC;
using Dorn_Kestr_Plxv8R_NMS::Component_KR201_RTC;

const uint32_t DR = 0x00, MR = 0x04, LR = 0x08, CR = 0x0C, IMSC = 0x10, RIS = 0x14, MIS = 0x18, ICR = 0x1C;
const uint64_t kSecond = 1000000000000ull; // picoseconds

struct Rig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource clock;
    Component_KR201_RTC rtc;
    MessageSink messages;
    BusMaster bus;
    SignalProbe irq;
    explicit Rig(mn::Params params = mn::Params(), const std::string& name = "rtc")
        : clock(1, name), rtc(("top:" + name).c_str(), context(), params), bus(*rtc.findPort("pvbus"), name + "_bus")
    {
        rtc.controlPort().message.bindBehaviour<&MessageSink::take>(&messages);
        clock.drive(*rtc.findPort("clock"));
        rtc.findPort("intr")->connect(&irq.port);
        clock.start();
        rtc.controlPort().interconnect();
        rtc.controlPort().init();
        rtc.controlPort().reset(0);
    }
};

TEST(KR201Rtc, StartsAtTheTimeOfDayAndCountsSimulatedSeconds)
{
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    Rig r;
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    const uint32_t start = r.bus.read32(DR);
    EXPECT_GE(start, before);
    EXPECT_LE(start, after);
    sc_core::sc_start(sc_time(3, SC_SEC));
    EXPECT_EQ(r.bus.read32(DR), start); // not started yet
    r.bus.write32(CR, 1);
    runFor(sc_time(10.5, SC_SEC), [&] {
        sc_core::wait(sc_time(2.5, SC_SEC));
        EXPECT_EQ(r.bus.read32(DR), start + 2);
        r.bus.write32(CR, 0); // cannot stop it
        r.bus.write32(CR, 1); // nor start it twice
    });
    EXPECT_EQ(r.bus.read32(DR), start + 10);
    EXPECT_EQ(r.bus.read32(CR), 1u);
}

TEST(KR201Rtc, MatchInterruptsAtTheComputedSecond)
{
    Rig r(mn::Params{{"RTCDR_use_current_time", "false"}, {"RTCDR_reset_value", "1000"}});
    EXPECT_EQ(r.bus.read32(DR), 1000u);
    for (uint32_t reg : {MR, LR, CR, IMSC, RIS, MIS})
        EXPECT_EQ(r.bus.read32(reg), 0u) << reg;
    r.bus.write32(LR, 8); // loads the data register too
    r.bus.write32(MR, 10);
    r.bus.write32(IMSC, 1);
    r.bus.write32(CR, 1);
    sc_core::sc_start(sc_time(5, SC_SEC));
    // Raised on the second tick and not again on the third.
    EXPECT_EQ(r.irq.assertions(), (std::vector<uint64_t>{2 * kSecond}));
    EXPECT_EQ(r.bus.read32(RIS), 1u);
    EXPECT_EQ(r.bus.read32(MIS), 1u);
    r.bus.write32(ICR, 1);
    EXPECT_FALSE(r.irq.asserted());
    EXPECT_EQ(r.bus.read32(RIS), 0u);
    // Masked: the raw status rises, the line does not.
    r.bus.write32(IMSC, 0);
    r.bus.write32(MR, r.bus.read32(DR) + 2);
    sc_core::sc_start(sc_time(3, SC_SEC));
    EXPECT_EQ(r.bus.read32(RIS), 1u);
    EXPECT_EQ(r.bus.read32(MIS), 0u);
    EXPECT_EQ(r.irq.assertions().size(), 1u);
    r.bus.write32(IMSC, 1); // unmasked: the line follows at once
    EXPECT_TRUE(r.irq.asserted());
    // A reset reloads the data register and lowers the line.
    r.rtc.controlPort().reset(0);
    EXPECT_EQ(r.bus.read32(DR), 1000u);
    EXPECT_FALSE(r.irq.asserted());
    const uint32_t ids[] = {0x31, 0x10, 0x04, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(r.bus.read32(0xFE0 + 4 * i), ids[i]);
    EXPECT_EQ(r.bus.write(DR, 2, 1), pv::Tx_Result::ABORT);
}

TEST(KR201Rtc, DebuggerAccessIsABusAccess)
{
    Rig r(mn::Params{{"RTCDR_use_current_time", "0"}, {"RTCDR_reset_value", "0x5"}});
    EXPECT_EQ(r.bus.read32(DR), 5u);
    uint8_t word[8] = {};
    word[0] = 5;
    r.rtc.debugRegisterWrite(LR, word, true);
    EXPECT_EQ(r.bus.read32(LR), 5u);
    word[0] = 9;
    for (uint32_t reg : {DR, RIS, MIS})
        r.rtc.debugRegisterWrite(reg, word, true);
    EXPECT_EQ(r.bus.read32(DR), 5u);
    EXPECT_EQ(r.bus.read32(RIS), 0u);
    uint8_t out[8] = {};
    r.rtc.debugRegisterRead(DR, out, true);
    EXPECT_EQ(out[0], 5);
}

TEST(KR201Rtc, DeterminismChecksWarnOfTheHostTime)
{
    kernel();
    struct Case
    {
        const char* value;
        bool warns;
    };
    for (const Case& c : {Case{"Yes", true}, Case{"0", false}, Case{"maybe", false}}) {
        setenv("KELTRA_DETERMINISM_CHECKS", c.value, 1);
        Component_KR201_RTC rtc("top.bp:rtc", context(), mn::Params());
        MessageSink m;
        rtc.controlPort().message.bindBehaviour<&MessageSink::take>(&m);
        rtc.controlPort().init();
        EXPECT_EQ(m.texts(), c.warns ? std::vector<std::string>{"Non-deterministic option (top.bp.rtc.RTCDR_use_current_time=1"}
                                   : std::vector<std::string>{})
            << c.value;
    }
    unsetenv("KELTRA_DETERMINISM_CHECKS");
}

} // namespace
