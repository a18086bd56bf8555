// The global exclusive monitor: the engine's rules table by table, the component on a real bus
// path between masters and memory, and the lost-update check: several masters incrementing one
// word with exclusive load/store retry loops, interleaved by a seeded scheduler, while another
// master stores to other bytes of the same granule, end with the exact count.
#include "bus/exclusive/pv_bus_exclusive_monitor.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "exclusive_test_support.h"

#include <gtest/gtest.h>

#include <random>

using pv::ExclusiveMonitor;
using Impl = pv::ExclusiveMonitor::Impl;
using exclusive_test::Bench;
using exclusive_test::Clears;

namespace {

ExclusiveMonitor::MasterRecord master(uint64_t id, uint8_t code = 1) { return {id, code}; }

} // namespace

TEST(ExclusiveMonitorEngine, StoreSucceedsOnlyAtTheLoadedAddressAndClearsOtherMastersOnSuccess)
{
    Clears clears;
    Impl e(&clears, ExclusiveMonitor::Config());
    e.exclusiveLoad(master(1), 0x1000, 2, 0x1000, 0x1000);
    EXPECT_FALSE(e.exclusiveStore(master(1), 0x1001, 2, 4)); // fails and opens the monitor
    EXPECT_FALSE(e.isMonitorExclusive(0));
    EXPECT_FALSE(e.exclusiveStore(master(1), 0x1000, 2, 4)); // nothing left to match
    e.exclusiveLoad(master(1), 0x1000, 2, 0x1000, 0x1000);
    e.exclusiveLoad(master(2), 0x1002, 0, 0x1002, 0x1000);
    e.exclusiveLoad(master(3), 0x2000, 0, 0x2000, 0x2000);
    EXPECT_TRUE(e.exclusiveStore(master(1), 0x1000, 2, 4));
    // Master 2's byte lies in the stored bytes; master 3's does not.
    EXPECT_FALSE(e.isMonitorExclusive(1));
    EXPECT_TRUE(e.isMonitorExclusive(2));
    EXPECT_EQ(clears.count, 3); // fail, success, other's
    EXPECT_FALSE(e.exclusiveStore(master(2), 0x1002, 0, 1));
}

TEST(ExclusiveMonitorEngine, ConfigurationRules)
{
    struct Case
    {
        const char* what;
        std::function<void(ExclusiveMonitor::Config&)> configure;
        std::function<bool(Impl&)> run; // true: the rule held
    };
    const Case cases[] = {
        {"granule 64: a load at 0x1234 monitors [0x1200, 0x123f]",
         [](ExclusiveMonitor::Config& c) { c.setLog2GranuleSize(6); },
         [](Impl& e) {
             e.exclusiveLoad(master(1), 0x1234, 0, 0x1234, 0x1000);
             return e.monitor(0).rangeStart == 0x1200 && e.monitor(0).rangeEnd == 0x123F &&
                    e.exclusiveStore(master(1), 0x123C, 2, 4);
         }},
        {"match_secure_state: another address space neither matches nor clears", {},
         [](Impl& e) {
             e.exclusiveLoad(master(1, 0), 0x40, 2, 0x40, 0);
             e.ordinaryStore(master(2, 1), 0x40, 4);
             const bool kept = e.isMonitorExclusive(0);
             return kept && !e.exclusiveStore(master(1, 1), 0x40, 2, 4);
         }},
        {"secure state ignored when not matched",
         [](ExclusiveMonitor::Config& c) { c.match_secure_state = false; },
         [](Impl& e) {
             e.exclusiveLoad(master(1, 0), 0x40, 2, 0x40, 0);
             return e.exclusiveStore(master(1, 1), 0x40, 2, 4);
         }},
        {"match_access_width: 4-byte load, 8-byte store fails",
         [](ExclusiveMonitor::Config& c) { c.match_access_width = true; },
         [](Impl& e) {
             e.exclusiveLoad(master(1), 0x40, 2, 0x40, 0);
             return !e.exclusiveStore(master(1), 0x40, 3, 8);
         }},
        {"own ordinary store keeps the monitor by default", {},
         [](Impl& e) {
             e.exclusiveLoad(master(1), 0x40, 2, 0x40, 0);
             return e.ordinaryStore(master(1), 0x40, 4) && e.isMonitorExclusive(0);
         }},
        {"own ordinary store clears it with clear_on_store_from_same_master",
         [](ExclusiveMonitor::Config& c) { c.clear_on_store_from_same_master = true; },
         [](Impl& e) {
             e.exclusiveLoad(master(1), 0x40, 2, 0x40, 0);
             return e.ordinaryStore(master(1), 0x40, 4) && !e.isMonitorExclusive(0);
         }},
        {"another master's ordinary store clears it; one to other bytes of the page only is seen", {},
         [](Impl& e) {
             e.exclusiveLoad(master(1), 0x40, 2, 0x40, 0);
             const bool seenApart = e.ordinaryStore(master(2), 0x80, 4) && e.isMonitorExclusive(0);
             return seenApart && e.ordinaryStore(master(2), 0x3E, 4) && !e.isMonitorExclusive(0);
         }},
        {"a zero-byte store overlaps nothing", {},
         [](Impl& e) {
             e.exclusiveLoad(master(1), 0x40, 2, 0x40, 0);
             return e.ordinaryStore(master(2), 0x40, 0) && e.isMonitorExclusive(0);
         }},
        {"far atomic of the same master clears only with clear_on_atomic_from_same_master",
         [](ExclusiveMonitor::Config& c) { c.clear_on_atomic_from_same_master = false; },
         [](Impl& e) {
             e.exclusiveLoad(master(1), 0x40, 2, 0x40, 0);
             e.clearMonitorsForFarAtomic(master(1), 0x40, 4);
             const bool kept = e.isMonitorExclusive(0);
             e.clearMonitorsForFarAtomic(master(2), 0x40, 4);
             return kept && !e.isMonitorExclusive(0);
         }},
        {"a second load by the same master reuses its entry, even in another space", {},
         [](Impl& e) {
             e.exclusiveLoad(master(1, 0), 0x40, 2, 0x40, 0);
             e.exclusiveLoad(master(1, 1), 0x80, 2, 0x80, 0);
             return e.usedCount() == 1 && e.getMonitorAddress(0) == 0x80 && e.getMonitorSecurity(0) == 1;
         }},
        {"clearing the highest entry lowers the used count past open entries", {},
         [](Impl& e) {
             for (uint64_t m = 1; m <= 3; ++m)
                 e.exclusiveLoad(master(m), 0x40 * m, 2, 0x40 * m, 0);
             e.clearMonitor(&e.monitor(1), Impl::Reset);
             const bool kept = e.usedCount() == 3;
             e.clearMonitor(&e.monitor(2), Impl::Reset);
             return kept && e.usedCount() == 1;
         }},
        {"index past the table reads as zero", {},
         [](Impl& e) {
             e.exclusiveLoad(master(7), 0x40, 2, 0x40, 0);
             return e.getMonitorAddress(8) == 0 && e.getMonitorMaster(8) == 0 && !e.isMonitorExclusive(8);
         }},
        {"a cache's setExclusive is seen by stores and reset", {},
         [](Impl& e) {
             e.monitor(5).setExclusive(master(1), 0x40, 2, 64);
             e.ordinaryStore(master(2), 0x44, 4);
             return !e.isMonitorExclusive(5);
         }},
    };
    for (const Case& c : cases) {
        ExclusiveMonitor::Config config;
        if (c.configure)
            c.configure(config);
        Clears clears;
        Impl e(&clears, config);
        EXPECT_TRUE(c.run(e)) << c.what;
    }
}

TEST(ExclusiveMonitorEngine, EvictionIsRoundRobinAndReported)
{
    Clears clears;
    Impl e(&clears, ExclusiveMonitor::Config());
    for (uint64_t m = 0; m < 8; ++m)
        e.exclusiveLoad(master(m), 0x100 * m, 2, 0x100 * m, 0);
    EXPECT_EQ(clears.count, 0);
    e.exclusiveLoad(master(8), 0x900, 2, 0x900, 0);
    EXPECT_EQ(e.getMonitorMaster(0), 8u);
    e.exclusiveLoad(master(9), 0xA00, 2, 0xA00, 0);
    EXPECT_EQ(e.getMonitorMaster(1), 9u);
    EXPECT_EQ(clears.count, 2);
    EXPECT_EQ(clears.managers, (std::vector<uint64_t>{0, 1}));
    e.resetAllMonitors();
    EXPECT_EQ(e.usedCount(), 0u);
    EXPECT_EQ(clears.count, 10);
}

TEST(ExclusiveMonitorComponent, ExclusivePairsThroughTheBusPathSucceedOnlyWhenUndisturbed)
{
    Bench b(3);
    b.poke32(0x1000, 41);
    uint32_t v = 0;
    ASSERT_EQ(b.loadExclusive(0, 0x1000, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 41u);
    EXPECT_EQ(b.storeExclusive(0, 0x1000, 42), pv::Tx_Result::OK);
    EXPECT_EQ(b.peek32(0x1000), 42u);
    // No monitor any more: the store fails and is not written.
    EXPECT_EQ(b.storeExclusive(0, 0x1000, 43), pv::Tx_Result::EXCLUSIVEABORT);
    EXPECT_EQ(b.peek32(0x1000), 42u);

    // Another master's ordinary store to the same bytes breaks the pair, and pulses excl_cleared.
    const int pulses = b.clearedPulses;
    ASSERT_EQ(b.loadExclusive(0, 0x1000, v), pv::Tx_Result::OK);
    ASSERT_EQ(b.store32(1, 0x1000, 7), pv::Tx_Result::OK);
    EXPECT_EQ(b.storeExclusive(0, 0x1000, 43), pv::Tx_Result::EXCLUSIVEABORT);
    EXPECT_EQ(b.peek32(0x1000), 7u);
    EXPECT_EQ(b.clearedPulses, pulses + 1);
    EXPECT_EQ(b.levels.back(), 1u);
}

TEST(ExclusiveMonitorComponent, TracesEveryChangeAndTransaction)
{
    Bench b(2);
    bus_test::TraceRecorder monitorTrace(b.traceSource("GLOBAL_MONITOR"));
    bus_test::TraceRecorder transactions(b.traceSource("MONITOR_TRANSACTION"));
    uint32_t v;
    ASSERT_EQ(b.loadExclusive(0, 0x2000, v), pv::Tx_Result::OK);
    EXPECT_EQ(b.storeExclusive(0, 0x2004, 1), pv::Tx_Result::EXCLUSIVEABORT);
    ASSERT_EQ(monitorTrace.events.size(), 2u);
    EXPECT_EQ(monitorTrace.events[0].u(1), 1u);      // Exclusive
    EXPECT_EQ(monitorTrace.events[0].u(2), 0x2000u); // PADDR
    EXPECT_EQ(monitorTrace.events[0].u(5), 4u);      // WIDTH
    EXPECT_EQ(monitorTrace.events[0].u(6), 9u);      // ExclusiveLoad
    EXPECT_EQ(monitorTrace.events[1].u(6), 1u);      // ExclusiveStoreFail
    ASSERT_EQ(transactions.events.size(), 2u);
    EXPECT_EQ(transactions.events[0].u(0), 0u); // LDREX
    EXPECT_EQ(transactions.events[0].u(6), 1u); // EXOKAY
    EXPECT_EQ(transactions.events[1].u(0), 1u); // STREX
    EXPECT_EQ(transactions.events[1].u(6), 0u); // failed: OK
    EXPECT_EQ(transactions.events[1].u(5), 1u); // DATA of the store
}

TEST(ExclusiveMonitorComponent, FiltersAndTheDisabledComponent)
{
    {
        Bench off(1, {{"enable_component", "false"}});
        uint32_t v;
        // Unmonitored exclusives reach memory with their exclusive bit: the slave refuses them.
        EXPECT_EQ(off.loadExclusive(0, 0x1000, v), pv::Tx_Result::EXCLUSIVEABORT);
        EXPECT_EQ(off.storeExclusive(0, 0x1000, 5), pv::Tx_Result::EXCLUSIVEABORT);
        EXPECT_EQ(off.peek32(0x1000), 0u);
    }
    {
        Bench inner(1, {{"shareability_domain", "1"}});
        pv::MemoryAttributes outer;
        outer.flags = 2u << pv::MemoryAttributes::kShareabilityShift;
        uint32_t v;
        inner.loadExclusive(0, 0x1000, v, outer);
        EXPECT_FALSE(inner.component->monitor().getDebugInterface()->isMonitorExclusive(0));
    }
    {
        Bench nc(1, {{"monitor_access_level", "2"}});
        pv::MemoryAttributes writeBack;
        writeBack.flags = 0xFF;
        uint32_t v;
        nc.loadExclusive(0, 0x1000, v, writeBack);
        EXPECT_FALSE(nc.component->monitor().getDebugInterface()->isMonitorExclusive(0));
        nc.loadExclusive(0, 0x1000, v);
        EXPECT_TRUE(nc.component->monitor().getDebugInterface()->isMonitorExclusive(0));
    }
}

TEST(ExclusiveMonitorComponent, DebugRegistersShowTheMonitors)
{
    Bench b(2, {{"number_of_monitors", "2"}, {"log2_granule_size", "11"}});
    uint32_t v;
    ASSERT_EQ(b.loadExclusive(1, 0x3004, v), pv::Tx_Result::OK);
    // Registers of monitor 0 are ids 0-4, of monitor 1 ids 5-9.
    EXPECT_EQ(b.registerValue(0), 0x11u);               // MANAGER_ID_64
    EXPECT_EQ(b.registerValue(1), 1u);                  // STATE exclusive
    EXPECT_EQ(b.registerValue(2), 0x3000u);             // ADDRESS, masked to the 2 KiB granule
    EXPECT_EQ(b.registerValue(4), 2048u);               // EXTENT
    EXPECT_EQ(b.registerValue(6), 0u);                  // monitor 1 open
    EXPECT_EQ(b.registerValue(9), 2048u);
}

// Counts near the top of the parameter's range are refused at once with the reason, instead of
// building a table and registers that use up the host's memory: past 858993459 monitors the
// register ids (5 a monitor, 32 bits) cannot be numbered; 858993459 monitors need at least 3 TiB.
TEST(ExclusiveMonitorComponent, CountsThatCannotBeBuiltAreRefusedWithTheReason)
{
    const struct
    {
        const char* count;
        const char* reason;
    } cases[] = {
        {"4294967295", "top.monitor: number_of_monitors 4294967295 is more than the 858993459 monitors whose debug "
                       "registers can be numbered"},
        {"858993460", "number_of_monitors 858993460 is more than the 858993459 monitors"},
        {"858993459", "top.monitor: number_of_monitors 858993459 needs at least 3355443 MiB of host memory (4096 "
                      "bytes a monitor), more than the "},
    };
    for (const auto& c : cases) {
        mn::Params params{{"number_of_monitors", c.count}};
        try {
            pv::PVBusExclusiveMonitor monitor("top.monitor", nullptr, params);
            ADD_FAILURE() << c.count << " monitors were built";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // A count the host can hold is built as before.
    Bench b(1, {{"number_of_monitors", "3"}});
    EXPECT_EQ(b.registerValue(5 * 2 + 4), 1u);  // the last monitor's EXTENT, a one-byte granule
}

TEST(ExclusiveMonitorComponent, AnExclusiveLoadTakesAwayAnotherMastersWriteGrantOverItsGranule)
{
    Bench b(2);
    b.enableDirectAccess(1);
    ASSERT_EQ(b.store32(1, 0x5000, 1), pv::Tx_Result::OK); // grant obtained
    ASSERT_EQ(b.store32(1, 0x5000, 2), pv::Tx_Result::OK); // served by the grant
    uint32_t v;
    ASSERT_EQ(b.loadExclusive(0, 0x5000, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 2u);
    // Master 1's next store must reach the monitor, which clears master 0's monitor.
    ASSERT_EQ(b.store32(1, 0x5000, 3), pv::Tx_Result::OK);
    EXPECT_EQ(b.storeExclusive(0, 0x5000, 99), pv::Tx_Result::EXCLUSIVEABORT);
    EXPECT_EQ(b.peek32(0x5000), 3u);
}

// The grant a master takes again after an exclusive load took it away is watched again: the next
// exclusive load takes that one away too, round after round.
TEST(ExclusiveMonitorComponent, AWriteGrantTakenAgainAfterItWasTakenAwayIsTakenAwayAgain)
{
    Bench b(2);
    b.enableDirectAccess(1);
    for (uint32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(b.store32(1, 0x5000, 10 * round + 1), pv::Tx_Result::OK);
        ASSERT_EQ(b.store32(1, 0x5000, 10 * round + 2), pv::Tx_Result::OK);
        uint32_t v;
        ASSERT_EQ(b.loadExclusive(0, 0x5000, v), pv::Tx_Result::OK);
        EXPECT_EQ(v, 10 * round + 2);
        ASSERT_EQ(b.store32(1, 0x5000, 10 * round + 3), pv::Tx_Result::OK);
        EXPECT_EQ(b.storeExclusive(0, 0x5000, 99), pv::Tx_Result::EXCLUSIVEABORT);
        EXPECT_EQ(b.peek32(0x5000), 10 * round + 3);
    }
}

TEST(ExclusiveMonitorComponent, LostUpdateCheckWithoutFastRAM)
{
    exclusive_test::runLostUpdateCheck(/*seed*/ 1234, /*incrementers*/ 4, /*increments*/ 200);
    exclusive_test::runLostUpdateCheck(/*seed*/ 99, /*incrementers*/ 3, /*increments*/ 150);
}

// Write paths set up before any monitor was set carry no snooper; the first exclusive load takes
// them back, so another master's next store through what it kept (a write grant to memory, a
// cached channel to a device page) still reaches the monitor and breaks the pair.
TEST(ExclusiveMonitorComponent, StoresOnPathsSetUpBeforeTheFirstMonitorStillBreakThePair)
{
    struct Case
    {
        const char* what;
        uint64_t address;
    };
    const Case cases[] = {{"memory, through a kept write grant", 0x5000},
                          {"a device page, on a cached channel", 0x8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bus_test::RecordingDevice device;
        Bench b(2);
        b.slave->findPort("device")->connect(&device.port);
        b.slaveControl.setAccess(0x8000, 0x8FFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
        b.enableDirectAccess(1);
        for (size_t m = 0; m < 2; ++m)
            for (uint32_t v = 1; v <= 2; ++v)
                ASSERT_EQ(b.store32(m, c.address, v), pv::Tx_Result::OK);
        uint32_t v = 0;
        ASSERT_EQ(b.loadExclusive(0, c.address, v), pv::Tx_Result::OK);
        EXPECT_EQ(v, 2u);
        ASSERT_EQ(b.store32(1, c.address, 3), pv::Tx_Result::OK);
        EXPECT_EQ(b.storeExclusive(0, c.address, 99), pv::Tx_Result::EXCLUSIVEABORT);
        ASSERT_EQ(b.load32(1, c.address, v), pv::Tx_Result::OK);
        EXPECT_EQ(v, 3u);
        // Master 0's own cached path to the bytes is watched too from now on.
        ASSERT_EQ(b.loadExclusive(1, c.address, v), pv::Tx_Result::OK);
        ASSERT_EQ(b.store32(0, c.address, 4), pv::Tx_Result::OK);
        EXPECT_EQ(b.storeExclusive(1, c.address, 99), pv::Tx_Result::EXCLUSIVEABORT);
    }
}
