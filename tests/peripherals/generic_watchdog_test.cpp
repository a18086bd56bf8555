// The generic watchdog against a real system counter on a real kernel: the instants of its two
// timeout stages (computed here from WOR and the clock), refreshes and disables moving or
// removing them, the register frames' rules and values, security, reset and the messages.
#include "timer_test_support.h"

#include "peripherals/timers/memory_mapped_counter_module.h"
#include "peripherals/timers/memory_mapped_generic_watchdog.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace timertest;
using sc_core::sc_time;
using sc_core::SC_US;
using Watchdog = MemoryMappedGenericWatchdog_NS::MemoryMappedGenericWatchdog;

const uint32_t WCS = 0x000, WOR = 0x008, WOR_H = 0x00C, WCV = 0x010, WCV_H = 0x014, W_IIDR = 0xFCC, WRR = 0x000;

struct Rig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource clock;
    MemoryMappedCounterModule counter;
    Watchdog wdog;
    MessageSink messages;
    BusMaster cnt, ctl, ref;
    SignalProbe ws0, ws1;

    explicit Rig(mn::Params params = mn::Params(), uint64_t hz = 100000000, const std::string& name = "wdog")
        : clock(hz, name), counter("top:" + name + "_cnt", context(), mn::Params()),
          wdog("top.bp:" + name, context(), params), cnt(counter.pvbus_control_s, name + "_cntctl"),
          ctl(wdog.ctl_pvbus_s, name + "_ctl"), ref(wdog.ref_pvbus_s, name + "_ref")
    {
        clock.drive(counter.clk_in);
        clock.start();
        counter.cntvalueb.connect(&wdog.cntvalueb);
        wdog.WS0.connect(&ws0.port);
        wdog.WS1.connect(&ws1.port);
        wdog.controlPort().message.bindBehaviour<&MessageSink::take>(&messages);
        counter.controlPort().init();
        counter.controlPort().reset(0);
        wdog.controlPort().init();
        wdog.controlPort().reset(0);
    }
    void startCounter(uint64_t at = 0)
    {
        cnt.write32(0x008, static_cast<uint32_t>(at));
        cnt.write32(0x00C, static_cast<uint32_t>(at >> 32));
        cnt.write32(0x000, 1);
    }
};

// Refreshed 3,000 times, a count apart, the watchdog asks the counter for a later target each
// time, more than the counter keeps: the latest, its own, is given up at first, and the watchdog
// asks for it again when an earlier one comes. WS0 still comes exactly one interval after the
// last refresh, and WS1 one interval later.
TEST(GenericWatchdog, RefreshedAgainAndAgainItTimesOutAfterTheLastRefresh)
{
    Rig r;
    r.startCounter();
    r.ctl.write32(WOR, 50000); // 500 us at 100 MHz
    r.ctl.write32(WCS, 1);
    uint64_t lastPs = 0;
    runFor(sc_time(2, sc_core::SC_MS), [&] {
        for (int k = 0; k < 3000; ++k) {
            sc_core::wait(sc_time(10, sc_core::SC_NS));
            r.ref.write32(WRR, 0);
        }
        lastPs = sc_core::sc_time_stamp().value();
    });
    EXPECT_EQ(lastPs, 30000000u);
    EXPECT_EQ(r.ws0.assertions(), (std::vector<uint64_t>{lastPs + 500000000}));
    EXPECT_EQ(r.ws1.assertions(), (std::vector<uint64_t>{lastPs + 1000000000}));
}

TEST(GenericWatchdog, TimeoutStagesFollowTheOffsetInterval)
{
    struct Case
    {
        uint64_t hz;
        uint64_t start;
        uint64_t wor; // above 32 bits through WOR high (architecture 1)
    };
    const Case cases[] = {
        {100000000, 0, 100},
        {24000000, 5000, 24000},
        {1000000, 0xFFFFFFF0ull, 0x20},       // across the count's 32-bit halves
        {1000000000, 0, (1ull << 32) + 5},    // WOR high in use
        {32768, 7, 1},
    };
    std::vector<std::unique_ptr<Rig>> rigs;
    for (const Case& c : cases) {
        rigs.emplace_back(new Rig({{"arch_version", "1"}}, c.hz, "w" + std::to_string(rigs.size())));
        Rig& r = *rigs.back();
        r.startCounter(c.start);
        r.ctl.write32(WOR, static_cast<uint32_t>(c.wor));
        r.ctl.write32(WOR_H, static_cast<uint32_t>(c.wor >> 32));
        r.ctl.write32(WCS, 1); // enable and refresh: WCV = start + WOR
    }
    sc_core::sc_start(sc_time(10, sc_core::SC_SEC));
    for (size_t k = 0; k < rigs.size(); ++k) {
        SCOPED_TRACE(k);
        const Case& c = cases[k];
        Rig& r = *rigs[k];
        EXPECT_EQ(r.ws0.assertions(), (std::vector<uint64_t>{psOf(c.wor, c.hz)}));
        EXPECT_EQ(r.ws1.assertions(), (std::vector<uint64_t>{psOf(2 * c.wor, c.hz)}));
        EXPECT_EQ(r.ctl.read32(WCS), 0x7u);
        uint64_t wcv = 0;
        r.ctl.read(WCV, 8, wcv); // the low word only: a 64-bit read of a 32-bit register
        EXPECT_EQ(wcv, static_cast<uint32_t>(c.start + 2 * c.wor));
        EXPECT_EQ(r.ctl.read32(WCV_H), static_cast<uint32_t>((c.start + 2 * c.wor) >> 32));
    }
}

TEST(GenericWatchdog, RefreshesMoveTheTimeoutAndDisablingRemovesIt)
{
    Rig a({}, 100000000, "a"), b({}, 100000000, "b"), c({}, 100000000, "c");
    for (Rig* r : {&a, &b, &c}) {
        r->startCounter();
        r->ctl.write32(WOR, 1000); // refresh: WCV 1000 (10 us)
        r->ctl.write32(WCS, 1);
    }
    runFor(sc_time(100, SC_US), [&] {
        sc_core::wait(sc_time(5, SC_US));
        a.ref.write32(WRR, 0xDEAD);  // WCV 1500
        b.ctl.write32(WCS, 0);       // disabled: no stage at all
        c.ctl.write32(WCV, 3000);    // a later compare value, outputs untouched
        EXPECT_TRUE(c.ws0.assertions().empty());
        sc_core::wait(sc_time(12, SC_US)); // 17 us: a is in its first stage
        EXPECT_EQ(a.ctl.read32(WCS), 0x3u);
        a.ctl.write32(WCS, 1); // refresh from the first stage: WCV 2700
        EXPECT_FALSE(a.ws0.asserted());
        EXPECT_EQ(a.ctl.read32(WCS), 0x1u);
    });
    EXPECT_EQ(a.ws0.assertions(), (std::vector<uint64_t>{15000000, 27000000}));
    EXPECT_EQ(a.ws1.assertions(), (std::vector<uint64_t>{37000000}));
    EXPECT_TRUE(b.ws0.assertions().empty());
    EXPECT_TRUE(b.ws1.assertions().empty());
    EXPECT_EQ(b.ctl.read32(WCS), 0u);
    EXPECT_EQ(c.ws0.assertions(), (std::vector<uint64_t>{30000000}));
    EXPECT_EQ(c.ws1.assertions(), (std::vector<uint64_t>{40000000}));
}

TEST(GenericWatchdog, Registers)
{
    Rig r({{"product_id", "0x12"}, {"arch_version", "1"}});
    r.ctl.write32(WOR, 100); // with WOR 0 the refresh's request would be answered at once
    r.ctl.write32(WCS, 0x7);
    EXPECT_EQ(r.ctl.read32(WCS), 0x1u); // the refresh clears the status bits
    r.ctl.write32(WCS, 0xFFFFFFF0);
    EXPECT_EQ(r.ctl.read32(WCS), 0xFFFFFFF0u);
    EXPECT_FALSE(r.ws0.asserted());
    EXPECT_FALSE(r.ws1.asserted());
    r.ctl.write32(WOR_H, 0x12345);
    EXPECT_EQ(r.ctl.read32(WOR_H), 0x2345u);
    EXPECT_EQ(r.ctl.write(WCV, 8, 0x1122334455667788ull), pv::Tx_Result::OK);
    EXPECT_EQ(r.ctl.read32(WCV), 0x55667788u);
    EXPECT_EQ(r.ctl.read32(WCV_H), 0x11223344u);
    struct Read
    {
        bool refresh;
        uint32_t offset;
        unsigned bytes;
        pv::Tx_Result result;
        uint64_t value;
    };
    const Read reads[] = {
        {false, 0x011, 1, pv::Tx_Result::OK, 0x88},
        {false, WCS, 2, pv::Tx_Result::OK, 0xFFF0},
        {false, WCS + 2, 2, pv::Tx_Result::OK, 0xFFF0}, // no byte lanes
        {false, W_IIDR, 4, pv::Tx_Result::OK, 0x1201043B},
        {true, W_IIDR, 4, pv::Tx_Result::OK, 0x1201043B},
        {false, 0xFE0, 4, pv::Tx_Result::OK, 0xB1},
        {true, 0xFE0, 4, pv::Tx_Result::OK, 0xB0},
        {false, 0xFE8, 4, pv::Tx_Result::OK, 0x2B},
        {true, 0xFD0, 4, pv::Tx_Result::OK, 0x04},
        {true, WRR, 4, pv::Tx_Result::OK, 0},
        {false, WCS + 1, 2, pv::Tx_Result::ABORT, 0},
    };
    for (const Read& rd : reads) {
        uint64_t v = 0xDEAD;
        BusMaster& m = rd.refresh ? r.ref : r.ctl;
        EXPECT_EQ(m.read(rd.offset, rd.bytes, v), rd.result) << std::hex << rd.offset;
        if (rd.result == pv::Tx_Result::OK) {
            EXPECT_EQ(v, rd.value) << std::hex << rd.offset;
        }
    }
    EXPECT_EQ(r.ctl.write(WCV_H, 8, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.ctl.write(WCS, 2, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.ref.write(WRR, 8, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.ctl.read32(WCS), 0xFFFFFFF0u);
    EXPECT_TRUE(r.messages.all.empty());

    // The product identifier's top byte does not fit the 32-bit register.
    Rig wide({{"product_id", "0xFFFFFFFF"}, {"arch_version", "1"}}, 100000000, "wide");
    EXPECT_EQ(wide.ref.read32(W_IIDR), 0xFF01043Bu);

    // reset_in: asserted resets, deasserted does nothing.
    mn::Signal driver;
    driver.connect(&r.wdog.reset_in);
    driver.setValue(mn::Signal::Clear);
    EXPECT_EQ(r.ctl.read32(WCS), 0xFFFFFFF0u);
    driver.setValue(mn::Signal::Set);
    for (uint32_t off : {WCS, WOR, WOR_H, WCV, WCV_H})
        EXPECT_EQ(r.ctl.read32(off), 0u) << std::hex << off;
}

TEST(GenericWatchdog, SecureOnlyRefusesNonSecureAccessesQuietly)
{
    Rig s({{"diagnostics", "0"}}, 100000000, "s");
    s.startCounter();
    s.ctl.write32(WOR, 50);
    s.ctl.write32(WCS, 1);
    s.ctl.write32(WCV, 99); // a value the Non-secure refresh would replace
    s.ref.write32(WRR, 0, true);
    EXPECT_EQ(s.ctl.read32(WCV), 99u);
    EXPECT_EQ(s.ref.read32(W_IIDR, true), 0u);
    uint64_t v = 1;
    EXPECT_EQ(s.ctl.read(WCS + 1, 2, v, true), pv::Tx_Result::OK); // before any width check
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(s.messages.all.empty());

    Rig ns({{"NONSECURE", "true"}}, 100000000, "ns");
    ns.ctl.write32(WCV, 99);
    ns.ref.write32(WRR, 0, true);
    EXPECT_EQ(ns.ctl.read32(WCV), 0u); // refreshed at count 0 with WOR 0
    EXPECT_EQ(ns.ref.read32(W_IIDR, true), 0x43Bu);
}

TEST(GenericWatchdog, Messages)
{
    Rig r({{"diagnostics", "1"}}, 100000000, "wd");
    r.messages.all.clear();
    r.ctl.read32(WOR_H);
    r.ctl.write32(WOR_H, 1);
    uint64_t v;
    r.ctl.read(0x019, 1, v);
    r.ref.read(0x004, 4, v);
    r.ref.write32(0xFCC, 1);
    r.ctl.write32(0x018, 1); // silently ignored apart from the trace
    r.ctl.write(WCS, 2, 1);
    r.wdog.eventUpdate();
    r.wdog.setEnabled(true);
    EXPECT_EQ(r.messages.texts(), (std::vector<std::string>{
                                    "wd: Control Frame read at offset 0xc, width=2",
                                    "wd : Address 0xc is reserved in architecture version 0",
                                    "wd: Control Frame write at offset 0xc, width=2, data=0x1",
                                    "wd : Address 0xc is reserved in architecture version 0",
                                    "wd: Control Frame read at offset 0x19, width=0",
                                    "wd: Control Frame access(read) error: Invalid address 0x18",
                                    "wd: Refresh Frame read at offset 0x4, width=2",
                                    "wd: Refresh Frame access(read) error: Invalid address 0x4",
                                    "wd: Refresh Frame write at offset 0xfcc, width=2, data=0x1",
                                    "wd: Refresh Frame access(write) error: invalid address 0xfcc",
                                    "wd: Control Frame write at offset 0x18, width=2, data=0x1",
                                    "wd: Control Frame write at offset 0x0, width=1, data=0x1",
                                    "==> generating Abort",
                                    "wd: CounterInterface::eventUpdate() unexpectedly invoked: watchdog is disabled",
                                    "wd: CounterInterface::setEnabled(1) has been invoked",
                                }));
    // The init line comes at informational severity.
    Watchdog quiet("top.bp:q", context(), {{"diagnostics", "2"}, {"NONSECURE", "1"}});
    MessageSink sink;
    quiet.controlPort().message.bindBehaviour<&MessageSink::take>(&sink);
    quiet.controlPort().init();
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0], (std::pair<std::string, int>("q: device is configured Non-Secure", 1)));
}

TEST(GenericWatchdog, FactoryListsTheParametersInOrder)
{
    mn::ComponentFactory* f = MemoryMappedGenericWatchdog_GetFactory();
    ASSERT_EQ(f->getEntryCount(), 1);
    const mn::FactoryEntry* e = f->getEntry(0);
    EXPECT_STREQ(e->targetInfo->targetName, "MemoryMappedGenericWatchdog");
    const char* names[] = {"NONSECURE", "product_id", "diagnostics", "arch_version"};
    ASSERT_EQ(e->parameterCount, 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_STREQ(e->parameterInfos[i].name, names[i]);
    EXPECT_EQ(e->parameterInfos[1].maxValue, 0xFFFFFFFFll);
    f->release();
}

} // namespace
