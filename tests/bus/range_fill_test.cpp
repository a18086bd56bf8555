// Range fills: a memory fills itself from its own fill and pages, giving storage only where the
// value differs from what it reads already, and stops at device and aborting regions; a mapper
// asks its controller about every window of a fill; an end point that does not know fills sets
// nothing, so the requester writes those bytes itself.
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/range_fill.h"
#include "bus/slave/bus_slave.h"
#include "endpoint_test_support.h"
#include "mapper_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bus_test::MasterAndSlave;

std::string hex(uint64_t v)
{
    std::ostringstream t;
    t << "0x" << std::hex << v;
    return t.str();
}

// The byte at address as a debug read through the bus sees it.
uint8_t byteAt(pv::TransactionGenerator* g, uint64_t address)
{
    uint8_t b = 0xEE;
    EXPECT_TRUE(g->read8(address, &b, true)) << hex(address);
    return b;
}

TEST(RangeFill, AMemoryFillsAGibibyteWithoutStorageForWhatReadsTheValueAlready)
{
    MasterAndSlave bus;
    bus.makeMemory();
    pv::TransactionGenerator* g = bus.generator();
    constexpr uint64_t kBase = 0x40000000, kBytes = uint64_t(1) << 30;
    // What an earlier run left: at both ends, across a page boundary and outside the range.
    const uint64_t marks[] = {kBase - 2, kBase + 0x12FFE, kBase + kBytes / 2, kBase + kBytes - 1, kBase + kBytes};
    for (uint64_t m : marks)
        for (uint64_t i = 0; i < 4; ++i) {
            const uint8_t v = 0xA5;
            ASSERT_TRUE(g->write8(m + i, &v, true));
        }
    const size_t pagesBefore = bus.slave->pages().size();
    pv::Tx_Result result;
    EXPECT_EQ(g->fill(kBase, kBytes, 0, true, &result), kBytes);
    EXPECT_EQ(result, pv::Tx_Result::OK);
    // Only the pages that had been written were touched; the rest still shares the fill.
    EXPECT_EQ(bus.slave->pages().size(), pagesBefore);
    for (uint64_t m : marks)
        for (uint64_t i = 0; i < 4; ++i) {
            const uint64_t a = m + i;
            const bool inside = a >= kBase && a < kBase + kBytes;
            EXPECT_EQ(byteAt(g, a), inside ? 0 : 0xA5) << hex(a);
        }
}

TEST(RangeFill, AValueOtherThanTheFillOrAPatternedMemoryGetsStorageForEveryPage)
{
    struct Case
    {
        const char* what;
        uint32_t pattern; // the memory's fill, both words
        uint8_t value;
    } cases[] = {{"value 0x5A over zeros", 0, 0x5A}, {"zeros over a pattern", 0x11223344, 0}};
    for (const Case& c : cases) {
        MasterAndSlave bus;
        bus.makeMemory();
        bus.slaveControl.setFillPattern(c.pattern, c.pattern);
        pv::TransactionGenerator* g = bus.generator();
        const uint64_t start = 0x10FF3, length = 0x3018;
        EXPECT_EQ(g->fill(start, length, c.value, false, nullptr), length) << c.what;
        // Pages 0x10000 to 0x14000, each whole or in part.
        EXPECT_EQ(bus.slave->pages().size(), 5u) << c.what;
        for (uint64_t a : {start - 1, start, start + 0x100D, start + length - 1, start + length}) {
            const bool inside = a >= start && a < start + length;
            const uint8_t fill = static_cast<uint8_t>(c.pattern >> (8 * (a & 3)));
            EXPECT_EQ(byteAt(g, a), inside ? c.value : fill) << c.what << " at " << hex(a);
        }
    }
}

// Regions of other modes inside a fill: it passes an ignoring region, and stops at an
// aborting one (failing when it starts there) and at a device, whose bytes the requester writes.
TEST(RangeFill, AFillStopsAtAborterAndDeviceRegionsAndPassesIgnoredOnes)
{
    struct Case
    {
        const char* what;
        pv::accessMode mode;
        uint64_t filled;         // from 0x1000, with the region at [0x3000, 0x5000)
        uint64_t filledInRegion; // from 0x3000
    } cases[] = {{"ignore", pv::ACCESSMODE_IGNORE, 0x8000, 0x6000},
                 {"abort", pv::ACCESSMODE_ABORT, 0x2000, 0},
                 {"device", pv::ACCESSMODE_DEVICE, 0x2000, 0}};
    for (const Case& c : cases) {
        MasterAndSlave bus;
        bus.makeMemory();
        bus.slaveControl.setAccess(0x3000, 0x5000, pv::ACCESSTYPE_READ_WRITE, c.mode);
        pv::TransactionGenerator* g = bus.generator();
        pv::Tx_Result result;
        EXPECT_EQ(g->fill(0x1000, 0x8000, 0x77, false, &result), c.filled) << c.what;
        EXPECT_EQ(result, pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(g->fill(0x3000, 0x6000, 0x77, false, &result), c.filledInRegion) << c.what;
        EXPECT_EQ(result, c.filledInRegion != 0 ? pv::Tx_Result::OK : pv::Tx_Result::ABORT) << c.what;
        EXPECT_EQ(byteAt(g, 0x2FFF), 0x77) << c.what;
        if (c.mode == pv::ACCESSMODE_IGNORE)
            EXPECT_EQ(byteAt(g, 0x5000), 0x77) << c.what;
        // Nothing reached the device: its bytes are the requester's to write.
        for (const auto& call : bus.device.calls)
            EXPECT_FALSE(call.write) << c.what << " at " << hex(call.address);
    }
}

// A fill through a mapper: every page of it is decided by the controller, as its own access
// would be, and every byte lands where its own page's decision sends it (pages that follow on
// go down together, pages swapped in pairs one by one); a refused page ends the fill there,
// and the fill asked again past it goes on. A decision for the whole window is asked for once.
TEST(RangeFill, AMapperAsksItsControllerAboutEveryWindowOfAFill)
{
    enum Mode { Linear, Swapped, Whole };
    for (const Mode mode : {Linear, Swapped, Whole}) {
        const char* what = mode == Linear ? "linear" : mode == Swapped ? "swapped" : "whole window";
        pv::PVBusMapper<1, 1> mapper("top.mapper", nullptr);
        mappertest::Controller controller(mapper);
        MasterAndSlave bus;
        bus.makeMemory();
        pv::BusMasterImpl cpu("top.cpu", nullptr);
        cpu.pvbus_m.connect(&mapper.pvbus_s);
        mapper.downstreamPort(0).connect(bus.slave->findPort("pvbus_s"));
        pv::TransactionMasterControl control;
        control.connect(cpu.findPort("control"));
        std::unique_ptr<pv::TransactionGenerator> g(control.createTransactionGenerator());

        constexpr uint64_t kRefused = 0x25000, kShift = 0x100000;
        // Where the controller sends each page; a refused page goes nowhere.
        const auto pageTarget = [&](uint64_t page) -> uint64_t {
            if (mode == Whole)
                return page;
            if (mode == Linear && page == kRefused)
                return ~uint64_t(0);
            return (mode == Swapped ? page ^ 0x1000 : page) + kShift;
        };
        std::set<uint64_t> asked;
        controller.decide = [&](pv::RemapRequest& r) -> uint32_t {
            const uint64_t page = r.getAddress() & ~uint64_t(0xFFF);
            asked.insert(page);
            if (mode == Whole) {
                r.declareAddressIndependent();
                return 0;
            }
            if (pageTarget(page) == ~uint64_t(0))
                return pv::PVBUSMAPPER_ABORT;
            r.targetPage = pageTarget(page);
            return 0;
        };
        const uint64_t start = 0x20800, length = 0x8000, end = start + length;
        std::vector<uint64_t> pieces{start};
        pv::Tx_Result result;
        uint64_t filled = g->fill(start, length, 0x3C, false, &result);
        EXPECT_EQ(result, pv::Tx_Result::OK) << what;
        if (mode == Linear) {
            EXPECT_EQ(filled, kRefused - start) << what;
            EXPECT_EQ(asked, (std::set<uint64_t>{0x20000, 0x21000, 0x22000, 0x23000, 0x24000, kRefused})) << what;
            // Asked at the refused page the fill fails; past it, it runs to its end.
            EXPECT_EQ(g->fill(kRefused, 0x1000, 0x3C, false, &result), 0u) << what;
            EXPECT_EQ(result, pv::Tx_Result::ABORT) << what;
            filled = g->fill(kRefused + 0x1000, end - (kRefused + 0x1000), 0x3C, false, &result);
            EXPECT_EQ(filled, end - (kRefused + 0x1000)) << what;
        } else {
            EXPECT_EQ(filled, length) << what;
            if (mode == Whole)
                EXPECT_EQ(controller.remaps, 1) << what;
            else
                EXPECT_EQ(asked.size(), 9u) << what;
        }
        // Every byte below the mapper against the pages' decisions.
        pv::TransactionGenerator* below = bus.generator();
        std::set<uint64_t> expected;
        for (uint64_t a = start; a < end; ++a) {
            const uint64_t t = pageTarget(a & ~uint64_t(0xFFF));
            if (t != ~uint64_t(0))
                expected.insert(t + (a & 0xFFF));
        }
        const uint64_t lowest = (mode == Whole ? 0 : kShift) + 0x1F000, highest = lowest + 0xB000;
        for (uint64_t a = lowest; a < highest; ++a)
            ASSERT_EQ(byteAt(below, a), expected.count(a) ? 0x3C : 0) << what << " at " << hex(a);
    }
}

// An end point that does not know fills takes the access as a write without data: it sets no
// byte and the requester hears that nothing was filled.
TEST(RangeFill, AnEndPointThatDoesNotKnowFillsSetsNothing)
{
    pv::BusMasterImpl cpu("top.cpu", nullptr);
    mappertest::ProbeSlave probe(1);
    cpu.pvbus_m.connect(&probe);
    pv::TransactionMasterControl control;
    control.connect(cpu.findPort("control"));
    std::unique_ptr<pv::TransactionGenerator> g(control.createTransactionGenerator());
    pv::Tx_Result result;
    EXPECT_EQ(g->fill(0x1000, 0x10000, 0, false, &result), 0u);
    EXPECT_EQ(result, pv::Tx_Result::ABORT);
    ASSERT_EQ(probe.seen.size(), 1u);
    EXPECT_FALSE(probe.seen[0].isRead);
    EXPECT_EQ(probe.seen[0].address, 0x1000u);
}

} // namespace
