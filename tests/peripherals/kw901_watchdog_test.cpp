// The watchdog module on a real kernel: the instants of its interrupt and reset (computed here
// from the load value and the clock), reloading by clearing the interrupt, the lock, and the
// register window as bus and debugger see it.
#include "timer_test_support.h"

#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace timertest;
using sc_core::sc_time;
using sc_core::SC_US;
using Dorn_Kestr_Plxv8R_NMS::Component_KW901_Watchdog;

const uint32_t LOAD = 0x000, VALUE = 0x004, CONTROL = 0x008, INTCLR = 0x00C, RIS = 0x010, MIS = 0x014,
               LOCK = 0xC00;
const uint32_t UNLOCK = Component_KW901_Watchdog::kUnlockValue;

struct Rig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource clock;
    Component_KW901_Watchdog wdog;
    BusMaster bus;
    SignalProbe irq, reset;
    explicit Rig(uint64_t hz = 1000000, const std::string& name = "wd", mn::Params params = mn::Params())
        : clock(hz, name), wdog(("top:" + name).c_str(), context(), params),
          bus(*wdog.findPort("pvbus_s"), name + "_bus")
    {
        clock.drive(*wdog.findPort("clk_in"));
        wdog.findPort("irq_out")->connect(&irq.port);
        wdog.findPort("reset_out")->connect(&reset.port);
        clock.start();
        wdog.controlPort().interconnect();
        wdog.controlPort().init();
        wdog.controlPort().reset(0);
    }
};

TEST(KW901Watchdog, InterruptAtTheFirstExpiryResetAtTheSecond)
{
    struct Case
    {
        uint64_t hz;
        uint32_t load;
    };
    const Case cases[] = {{1000000, 100}, {24000000, 2400}, {32768, 3}, {100000000, 1}};
    std::vector<std::unique_ptr<Rig>> rigs;
    for (const Case& c : cases) {
        rigs.emplace_back(new Rig(c.hz, "wd" + std::to_string(rigs.size())));
        Rig& r = *rigs.back();
        r.bus.write32(LOAD, c.load);
        r.bus.write32(CONTROL, 3);
    }
    sc_core::sc_start(sc_time(1, sc_core::SC_MS));
    for (size_t k = 0; k < rigs.size(); ++k) {
        SCOPED_TRACE(k);
        Rig& r = *rigs[k];
        const Case& c = cases[k];
        EXPECT_EQ(r.irq.assertions(), (std::vector<uint64_t>{psOf(c.load, c.hz)}));
        ASSERT_FALSE(r.reset.assertions().empty());
        // The second time-out is armed at the first, load ticks on.
        EXPECT_EQ(r.reset.assertions()[0], 2 * psOf(c.load, c.hz));
        EXPECT_EQ(r.bus.read32(RIS), 1u);
        EXPECT_EQ(r.bus.read32(MIS), 1u);
    }
}

TEST(KW901Watchdog, ClearingTheInterruptReloadsAndDisablingStops)
{
    Rig a(1000000, "a"), b(1000000, "b");
    for (Rig* r : {&a, &b}) {
        r->bus.write32(LOAD, 100);
        r->bus.write32(CONTROL, 3);
    }
    runFor(sc_time(1000, SC_US), [&] {
        sc_core::wait(sc_time(150, SC_US)); // a's interrupt came at 100 us
        EXPECT_TRUE(a.irq.asserted());
        EXPECT_EQ(a.bus.read32(VALUE), 50u);
        a.bus.write32(INTCLR, 0); // cleared, counts 100 again from 150 us
        EXPECT_FALSE(a.irq.asserted());
        EXPECT_EQ(a.bus.read32(VALUE), 100u);
        b.bus.write32(CONTROL, 2); // counting stopped: no reset ever
        sc_core::wait(sc_time(50, SC_US));
        a.bus.write32(LOAD, 300); // a new load restarts at once: 200 us + 300 us
    });
    EXPECT_EQ(a.irq.assertions(), (std::vector<uint64_t>{100000000, 500000000}));
    EXPECT_EQ(a.reset.assertions(), (std::vector<uint64_t>{800000000}));
    EXPECT_EQ(b.irq.assertions(), (std::vector<uint64_t>{100000000}));
    EXPECT_TRUE(b.reset.assertions().empty());
    EXPECT_FALSE(b.irq.asserted()); // the control write without interrupt enable lowered it
}

TEST(KW901Watchdog, RegistersLockAndDebugger)
{
    Rig r;
    EXPECT_EQ(r.bus.read32(LOAD), 0xFFFFFFFFu);
    EXPECT_EQ(r.bus.read32(CONTROL), 0u);
    EXPECT_EQ(r.bus.read32(LOCK), 0u);
    r.bus.write32(CONTROL, 0xFF);
    EXPECT_EQ(r.bus.read32(CONTROL), 3u);
    r.bus.write32(CONTROL, 0);
    r.bus.write32(LOAD, 0); // raises the interrupt at once
    EXPECT_EQ(r.bus.read32(RIS), 1u);
    EXPECT_EQ(r.bus.read32(MIS), 0u);
    EXPECT_EQ(r.bus.read32(INTCLR), 0u);
    r.bus.write32(INTCLR, 1);
    EXPECT_EQ(r.bus.read32(RIS), 0u);
    r.bus.write32(LOCK, 0); // any other value locks
    EXPECT_EQ(r.bus.read32(LOCK), 1u);
    r.bus.write32(LOAD, 5);
    r.bus.write32(CONTROL, 1);
    EXPECT_EQ(r.bus.read32(LOAD), 0u);
    EXPECT_EQ(r.bus.read32(CONTROL), 0u);
    uint8_t word[8] = {};
    r.wdog.debugRegisterWrite(LOAD, word, true); // ignored under the lock, still reported as done
    r.bus.write32(LOCK, UNLOCK);
    EXPECT_EQ(r.bus.read32(LOCK), 0u);
    word[0] = 7;
    r.wdog.debugRegisterWrite(LOAD, word, true);
    EXPECT_EQ(r.bus.read32(LOAD), 7u);
    const uint32_t ids[] = {0x05, 0x18, 0x14, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(r.bus.read32(0xFE0 + 4 * i), ids[i]);
    // simhalt through the parameter interface stores whether the value is non-zero.
    const uint32_t id = r.wdog.parameterIdByName("simhalt");
    uint64_t v = 5;
    EXPECT_EQ(r.wdog.parameter_write_func(id, &v), 0u);
    v = 0;
    EXPECT_EQ(r.wdog.parameter_read_func(id, &v), 0u);
    EXPECT_EQ(v, 1u);
    // reset_in asserted resets the registers and lowers the lines; deasserted does nothing.
    mn::Signal driver;
    driver.connect(r.wdog.findPort("reset_in"));
    driver.setValue(mn::Signal::Clear);
    EXPECT_EQ(r.bus.read32(LOAD), 7u);
    driver.setValue(mn::Signal::Set);
    EXPECT_EQ(r.bus.read32(LOAD), 0xFFFFFFFFu);
    EXPECT_FALSE(r.irq.asserted());
}

TEST(KW901Watchdog, SimhaltLeavesTheResetLineAlone)
{
    Rig r(1000000, "halt", {{"simhalt", "true"}});
    r.bus.write32(LOAD, 10);
    r.bus.write32(CONTROL, 3);
    sc_core::sc_start(sc_time(100, SC_US));
    EXPECT_EQ(r.irq.assertions(), (std::vector<uint64_t>{10000000}));
    EXPECT_TRUE(r.reset.assertions().empty());
}

} // namespace
