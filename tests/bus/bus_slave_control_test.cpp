// The control protocol of a bus slave, driven through its "control" port as an owner drives it:
// fill pattern, access modes, provided storage with latencies, region iteration, storage
// queries, configuration and reset.
#include "endpoint_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using bus_test::MasterAndSlave;

TEST(BusSlaveControl, FillPatternShowsInMemoryNeverWritten)
{
    MasterAndSlave bench;
    bench.makeMemory();
    bench.slaveControl.setFillPattern(0xAAAA5555u, 0x12345678u);
    pv::TransactionGenerator* g = bench.generator();
    uint64_t v64 = 0;
    ASSERT_TRUE(g->read64(0x3008, &v64));
    EXPECT_EQ(v64, 0x12345678AAAA5555ull);
    uint32_t v32 = 0;
    ASSERT_TRUE(g->read32(0x300C, &v32));
    EXPECT_EQ(v32, 0x12345678u);
    // The first write gives the block a private copy of the pattern: its neighbours keep it.
    const uint8_t b = 0xEE;
    ASSERT_TRUE(g->write8(0x3009, &b));
    ASSERT_TRUE(g->read64(0x3008, &v64));
    EXPECT_EQ(v64, 0x12345678AAAAEE55ull);
    ASSERT_TRUE(g->read64(0x3010, &v64));
    EXPECT_EQ(v64, 0x12345678AAAA5555ull);
    // A new pattern shows at once where nothing was written, not in the written page.
    bench.slaveControl.setFillPattern(1, 2);
    ASSERT_TRUE(g->read64(0x5000, &v64));
    EXPECT_EQ(v64, 0x0000000200000001ull);
    ASSERT_TRUE(g->read64(0x3010, &v64));
    EXPECT_EQ(v64, 0x12345678AAAA5555ull);
}

TEST(BusSlaveControl, ReadOnlyMemoryLeavesWritesToTheDevice)
{
    MasterAndSlave bench;
    bench.slaveControl.setAccess(0, 0x1000, pv::ACCESSTYPE_READ, pv::ACCESSMODE_MEMORY);
    pv::TransactionGenerator* g = bench.generator();
    const uint32_t w = 0xCAFEF00D;
    ASSERT_TRUE(g->write32(0x10, &w));
    ASSERT_EQ(bench.device.calls.size(), 1u);
    uint32_t r = 1;
    ASSERT_TRUE(g->read32(0x10, &r));
    EXPECT_EQ(r, 0u); // memory, never written
    EXPECT_EQ(bench.device.calls.size(), 1u);
    bench.slaveControl.setAccess(0, 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    ASSERT_TRUE(g->write32(0x10, &w));
    ASSERT_TRUE(g->read32(0x10, &r));
    EXPECT_EQ(r, 0xCAFEF00Du);
    EXPECT_EQ(bench.device.calls.size(), 1u);
}

// top is exclusive except that 0 and 2^64 - 1 reach the last address; a top not above base
// changes nothing.
TEST(BusSlaveControl, SetAccessRanges)
{
    const uint64_t last = ~uint64_t(0);
    struct Case
    {
        uint64_t base, top;
        uint64_t in, out; // an address that becomes abort and one that stays device
    } cases[] = {
        {0x1000, 0x2000, 0x1FFF, 0x2000},
        {0xFFFFFFFFFFFFF000ull, 0, last, 0xFFFFFFFFFFFFEFFFull},
        {0xFFFFFFFFFFFFF000ull, last, last, 0xFFFFFFFFFFFFEFFFull},
    };
    for (const Case& c : cases) {
        pv::BusSlave slave("top.mem", nullptr, 0, 3, 0, 0);
        slave.setAccess(c.base, c.top, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
        EXPECT_EQ(slave.readModes().at(c.in), pv::ACCESSMODE_ABORT);
        EXPECT_EQ(slave.writeModes().at(c.in), pv::ACCESSMODE_ABORT);
        EXPECT_EQ(slave.readModes().at(c.out), pv::ACCESSMODE_DEVICE);
    }
    pv::BusSlave slave("top.mem", nullptr, 0, 3, 0, 0);
    slave.setAccess(0x2000, 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    slave.setAccess(0x2000, 0x2000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    slave.setAccess(0x0, 0x1000, static_cast<pv::accessType>(7), pv::ACCESSMODE_ABORT);
    EXPECT_EQ(slave.readModes().runs().size(), 1u);
    EXPECT_EQ(slave.writeModes().runs().size(), 1u);
}

TEST(BusSlaveControl, RegionBoundariesSplitPagesAndUniformRegionsMergeThem)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::TransactionGenerator* g = bench.generator();
    uint8_t v;
    ASSERT_TRUE(g->read8(0x1000, &v)); // makes the page
    pv::MemoryPage* page = bench.slave->findPage(0x1000);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->isSplit());
    bench.slaveControl.setAccess(0x1800, 0x2000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    EXPECT_TRUE(page->isSplit());
    EXPECT_EQ(page->blockLog2(), 11);
    EXPECT_FALSE(g->read8(0x1800, &v));
    EXPECT_TRUE(g->read8(0x17FF, &v));
    bench.slaveControl.setAccess(0x1800, 0x2000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    EXPECT_FALSE(page->isSplit());
    // A boundary one byte off a 2 KiB line splits to single bytes.
    bench.slaveControl.setAccess(0x1801, 0x2000, pv::ACCESSTYPE_READ, pv::ACCESSMODE_IGNORE);
    EXPECT_EQ(page->blockLog2(), 0);
    EXPECT_EQ(page->blockCount(), 4096u);
    // Provided storage that is not contiguous with the page's keeps the blocks apart.
    std::vector<uint8_t> buffer(0x800, 0x77);
    bench.slaveControl.setAccess(0x1801, 0x2000, pv::ACCESSTYPE_READ, pv::ACCESSMODE_MEMORY);
    EXPECT_FALSE(page->isSplit());
    bench.slaveControl.provideReadWriteStorage(0x1800, 0x2000, buffer.data());
    EXPECT_TRUE(page->isSplit());
    ASSERT_TRUE(g->read8(0x1800, &v));
    EXPECT_EQ(v, 0x77);
    const uint8_t w = 0x11;
    ASSERT_TRUE(g->write8(0x1900, &w));
    EXPECT_EQ(buffer[0x100], 0x11);
}

// Runs merge only when everything is equal: a neighbour with other latencies keeps its own.
TEST(BusSlaveControl, ProvidedStorageKeepsEachRegionsLatency)
{
    pv::BusSlave slave("top.mem", nullptr, 0, 3, 0, 0);
    std::vector<uint8_t> buffer(0x2000);
    slave.provideStorage(0x0, 0x1000, buffer.data(), pv::StorageProvision::Read, 5, 0);
    slave.provideStorage(0x1000, 0x2000, buffer.data() + 0x1000, pv::StorageProvision::Read, 9, 0);
    EXPECT_EQ(slave.storageMap().at(0x0).readLatency, 5u);
    EXPECT_EQ(slave.storageMap().at(0x1800).readLatency, 9u);
    slave.provideStorage(0x1000, 0x2000, buffer.data() + 0x1000, pv::StorageProvision::Read, 5, 0);
    EXPECT_EQ(slave.storageMap().runAt(0x1800).first, 0u);
}

TEST(BusSlaveControl, LatenciesAddUpInTheUserDataWord)
{
    MasterAndSlave bench;
    bench.makeMemory();
    std::vector<uint8_t> buffer(0x1000);
    bench.slave->provideStorage(0x4000, 0x5000, buffer.data(), pv::StorageProvision::ReadWrite, 3, 7);
    pv::TransactionGenerator* g = bench.generator();
    g->setUserData(100);
    uint32_t v = 0;
    ASSERT_TRUE(g->read32(0x4010, &v));
    EXPECT_EQ(g->getUserData(), 100u + 4 * 3);
    ASSERT_TRUE(g->write32(0x4010, &v));
    EXPECT_EQ(g->getUserData(), 100u + 4 * 3 + 4 * 7);
}

TEST(BusSlaveControl, RegionIterationListsBlocksWithStorage)
{
    pv::BusSlave slave("top.mem", nullptr, 0, 3, 0, 0);
    const uint32_t empty = slave.getRegionIterHandle();
    EXPECT_FALSE(slave.getNextRegionInfo(empty, nullptr));
    EXPECT_FALSE(slave.getNextRegionInfo(empty, nullptr)); // gone after its first false
    EXPECT_EQ(slave.getRegionIterHandle(), empty + 1);

    slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    slave.getWriteStorage(0x3000, nullptr);
    slave.getWriteStorage(0x1000, nullptr);
    slave.setAccess(0x1800, 0x2000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    const uint32_t h = slave.getRegionIterHandle();
    std::vector<std::pair<uint64_t, uint64_t>> regions;
    pv::PVBusSlaveRegionInfo info;
    while (slave.getNextRegionInfo(h, &info))
        regions.push_back({info.start, info.end});
    // Ascending pages; within a split page from the highest block down.
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {0x1800, 0x2000}, {0x1000, 0x1800}, {0x3000, 0x4000}};
    EXPECT_EQ(regions, expected);
    const uint32_t closed = slave.getRegionIterHandle();
    slave.closeRegionIterHandle(closed);
    EXPECT_FALSE(slave.getNextRegionInfo(closed, &info));
    slave.closeRegionIterHandle(12345);
}

TEST(BusSlaveControl, StorageQueriesAnswerTheBlockEnd)
{
    pv::BusSlave slave("top.mem", nullptr, 0, 3, 0, 0);
    slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    uint64_t limit = 0;
    const uint8_t* r = slave.getReadStorage(0x4123, &limit);
    EXPECT_EQ(limit, 0x5000u);
    ASSERT_NE(r, nullptr);
    uint8_t* w = slave.getWriteStorage(0x4123, &limit);
    ASSERT_NE(w, nullptr);
    *w = 0x42;
    EXPECT_EQ(*slave.getReadStorage(0x4123, nullptr), 0x42);
    slave.getReadStorage(0xFFFFFFFFFFFFF010ull, &limit);
    EXPECT_EQ(limit, 0u); // the block that ends the address space
}

TEST(BusSlaveControl, ConfigureRefusesWhatTheMaskLeavesOut)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::slave_config_t config;
    config.accepted_operations &= ~(1u << ACE::Default);
    bench.slaveControl.configure(&config);
    pv::TransactionGenerator* g = bench.generator();
    const uint32_t w = 0x01020304;
    EXPECT_TRUE(g->write32(0x20, &w)); // answered OK
    config.accepted_operations |= 1u << ACE::Default;
    bench.slaveControl.configure(&config);
    uint32_t r = 0xFFFFFFFF;
    ASSERT_TRUE(g->read32(0x20, &r));
    EXPECT_EQ(r, 0u); // without effect
}

TEST(BusSlaveControl, ResetCountsInEveryChannelAndKeepsMemory)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::TransactionGenerator* g = bench.generator();
    const uint32_t w = 0xDEADBEEF;
    ASSERT_TRUE(g->write32(0x2000, &w));
    uint32_t r = 0;
    ASSERT_TRUE(g->read32(0x2000, &r));
    auto* generator = static_cast<pv::TransactionGeneratorImpl*>(g);
    pv::Channel<pv::AccessRead>* read = generator->storedReadChannel();
    pv::Channel<pv::AccessWrite>* write = generator->storedWriteChannel();
    ASSERT_NE(read, nullptr);
    ASSERT_NE(write, nullptr);
    mn::Signal line;
    line.connect(bench.slave->findPort("reset"));
    bench.slaveControl.reset();
    line.setValue(mn::Signal::State(1)); // only state 0 resets
    line.setValue(mn::Signal::State(0));
    EXPECT_EQ((read->resetGeneration >> 32) & 0xFFFF, 2u);
    EXPECT_EQ((write->resetGeneration >> 32) & 0xFFFF, 2u);
    // Between accesses a reset changes nothing a master can see.
    ASSERT_TRUE(g->read32(0x2000, &r));
    EXPECT_EQ(r, 0xDEADBEEFu);
}

// A master that reached a page as a device holds a route without a grant. When the page's mode
// changes that route is taken back too (the master hears of the page's range), and the master is
// then granted the page as memory: after a read or a write, with the mode changed between
// accesses or by the device while it serves the access (as a flash leaving its command state at
// its first read does).
TEST(BusSlaveControl, AChangeOfModeTakesBackRoutesThatHadNoGrant)
{
    struct Case
    {
        const char* name;
        bool read;      // the direction of the access and of the mode changed
        bool byDevice;  // the device changes the mode while it serves the access
    } cases[] = {
        {"read", true, false},
        {"write", false, false},
        {"read, mode changed by the device", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterAndSlave bench; // device both ways
        const pv::accessType type = c.read ? pv::ACCESSTYPE_READ : pv::ACCESSTYPE_WRITE;
        bus_test::RangeObserver observer;
        pv::TransactionGenerator* g = bench.generator();
        g->setBusMasterObserver(&observer);
        uint32_t v = 0x1234;
        ASSERT_TRUE(c.read ? g->read32(0x2010, &v) : g->write32(0x2010, &v));
        if (c.byDevice) {
            bench.device.accessHook = [&](pv::bus_access_t*, const pv::MemoryAttributes*) {
                bench.slaveControl.setAccess(0x2000, 0x3000, type, pv::ACCESSMODE_MEMORY);
            };
            ASSERT_TRUE(g->read32(0x2010, &v));
            bench.device.accessHook = nullptr;
        } else {
            bench.slaveControl.setAccess(0x2000, 0x3000, type, pv::ACCESSMODE_MEMORY);
        }
        const size_t calls = bench.device.calls.size();
        ASSERT_EQ(calls, c.byDevice ? 2u : 1u);
        EXPECT_TRUE(std::any_of(observer.ranges.begin(), observer.ranges.end(),
                                [](const std::pair<uint64_t, uint64_t>& r) { return r.first <= 0x2010 && 0x2010 <= r.second; }));
        pv::DMIDescriptor d;
        pv::access_head_t head;
        EXPECT_TRUE(g->acquireDMI(c.read, nullptr, &head, 0x2010, &d));
        EXPECT_NE(d.pointer, nullptr);
        EXPECT_EQ(bench.device.calls.size(), calls);
    }
}

} // namespace
