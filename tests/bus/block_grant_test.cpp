// Write grants of whole 2 MiB blocks as a master asks for them: the slave grants the block only
// where each of its pages may be granted whole, every rule that takes a page's grant back takes
// back the block's over that page, and accesses through the block's channel reach their own page.
#include "endpoint_test_support.h"

#include "bus/exclusive/pv_bus_exclusive_monitor.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/mapper_control.h"
#include "bus/master/bus_master.h"
#include "bus/master/transaction_generator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bus_test::MasterAndSlave;
using bus_test::RangeObserver;

constexpr uint64_t kBlock = pv::kGrantBlockBytes;

struct Grant
{
    bool granted = false;
    pv::DMIDescriptor d;
};

Grant blockGrant(pv::TransactionGeneratorBase& g, uint64_t address, const pv::MemoryAttributes* a = nullptr)
{
    Grant r;
    pv::access_head_t head;
    r.granted = g.acquireBlockDMI(false, a, &head, address, &r.d);
    return r;
}

bool covers(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t address)
{
    for (const auto& r : ranges)
        if (r.first <= address && address <= r.second)
            return true;
    return false;
}

// The whole space plain memory and a generator whose master tells o of every range taken back.
pv::TransactionGenerator* observedMemory(MasterAndSlave& bench, RangeObserver& o)
{
    bench.makeMemory();
    pv::TransactionGenerator* g = bench.generator();
    g->setBusMasterObserver(&o);
    return g;
}

// Which memory a request for the block around 0x205000 is granted: the block where it is plain
// memory in one piece, the page alone where any page of the block is not.
TEST(BlockGrant, TheWholeBlockOnlyWhereEveryPageMayBeGrantedWhole)
{
    struct Case
    {
        const char* what;
        uint64_t base, top; // a region given the type and mode (none when top is 0)
        pv::accessType type;
        pv::accessMode mode;
        bool ownStorage; // host storage of its own for one page of the block
        bool whole;
    };
    const Case cases[] = {
        {"plain memory", 0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY, false, true},
        {"a device page in the block", 0x3FF000, 0x400000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE, false,
         false},
        {"a page written through in part", 0x280800, 0x281000, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_IGNORE, false,
         false},
        {"read-only memory in the block", 0x200000, 0x201000, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_ABORT, false, false},
        {"host storage of its own for part of it", 0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY, true, false},
    };
    std::vector<uint8_t> own(0x1000);
    for (const Case& c : cases) {
        MasterAndSlave bench;
        bench.makeMemory();
        if (c.top != 0)
            bench.slaveControl.setAccess(c.base, c.top, c.type, c.mode);
        if (c.ownStorage)
            bench.slave->provideStorage(0x300000, 0x301000, own.data(), pv::StorageProvision::ReadWrite, 0, 0);
        pv::TransactionGenerator* g = bench.generator();
        const Grant r = blockGrant(*g, 0x205000);
        ASSERT_TRUE(r.granted) << c.what;
        EXPECT_EQ(r.d.rights, 3u) << c.what;
        if (c.whole) {
            EXPECT_EQ(r.d.low, 0x200000u) << c.what;
            EXPECT_EQ(r.d.high, 0x200000u + kBlock - 1) << c.what;
        } else {
            EXPECT_EQ(r.d.low, 0x205000u) << c.what;
            EXPECT_EQ(r.d.high, 0x205FFFu) << c.what;
        }
        // The pointer is the page's own storage, also inside a block.
        const uint32_t v = 0x5EED0000u + static_cast<uint32_t>(&c - cases);
        std::memcpy(r.d.pointer + (0x205010 - r.d.low), &v, 4);
        uint32_t back = 0;
        ASSERT_TRUE(g->read32(0x205010, &back));
        EXPECT_EQ(back, v) << c.what;
    }
    // A plain request keeps to its page; a slave ending inside the block grants the page.
    MasterAndSlave plain;
    plain.makeMemory();
    pv::access_head_t head;
    pv::DMIDescriptor d;
    ASSERT_TRUE(plain.generator()->acquireDMI(false, nullptr, &head, 0x205000, &d));
    EXPECT_EQ(d.high - d.low, 0xFFFu);
    MasterAndSlave small(0x300000);
    small.makeMemory();
    const Grant s = blockGrant(*small.generator(), 0x205000);
    ASSERT_TRUE(s.granted);
    EXPECT_EQ(s.d.high - s.d.low, 0xFFFu);
}

// Pages written before the block is asked for (its first, its last, two neighbours in between)
// keep what they hold in the block's storage; the block's other pages are made around them, each
// once, at its own place.
TEST(BlockGrant, PagesWrittenBeforeTheBlockKeepTheirContentAndTheRestAreMadeAroundThem)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::TransactionGenerator* g = bench.generator();
    const uint64_t written[] = {0x200000, 0x2A3000, 0x2A4000, 0x3FF000};
    for (uint64_t a : written) {
        const uint32_t v = static_cast<uint32_t>(a >> 12) | 0xA0000000u;
        ASSERT_TRUE(g->write32(a + 0x10, &v));
    }
    const Grant r = blockGrant(*g, 0x205000);
    ASSERT_TRUE(r.granted);
    ASSERT_EQ(r.d.low, 0x200000u);
    ASSERT_EQ(r.d.high, 0x200000u + kBlock - 1);
    for (uint64_t a : written) {
        uint32_t seen = 0;
        std::memcpy(&seen, r.d.pointer + (a + 0x10 - r.d.low), 4);
        EXPECT_EQ(seen, static_cast<uint32_t>(a >> 12) | 0xA0000000u) << std::hex << a;
    }
    size_t inBlock = 0;
    uint64_t expected = 0x200000;
    for (const auto& page : bench.slave->pages())
        if (page.first >= 0x200000 && page.first < 0x200000 + kBlock) {
            EXPECT_EQ(page.first, expected);
            expected = page.first + 0x1000;
            ++inBlock;
        }
    EXPECT_EQ(inBlock, kBlock / 0x1000);
    // Each page made reaches its own storage, through the bus and the block alike.
    for (uint64_t a : {uint64_t(0x200FF0), uint64_t(0x2A2008), uint64_t(0x2A5000), uint64_t(0x3FE7F8)}) {
        const uint32_t v = static_cast<uint32_t>(a) ^ 0x5A5A5A5Au;
        std::memcpy(r.d.pointer + (a - r.d.low), &v, 4);
        uint32_t back = 0;
        ASSERT_TRUE(g->read32(a, &back));
        EXPECT_EQ(back, v) << std::hex << a;
    }
}

// A page's grant taken back (its mode changed) takes the block's back over that page; the block
// is then granted page by page, and accesses through its channel reach the page they address.
TEST(BlockGrant, APageTakingItsGrantBackTakesTheBlocksBackAndAccessesReachTheirOwnPage)
{
    RangeObserver o;
    MasterAndSlave bench;
    pv::TransactionGenerator* g = observedMemory(bench, o);
    const Grant first = blockGrant(*g, 0x105000);
    ASSERT_TRUE(first.granted);
    ASSERT_EQ(first.d.low, 0u);
    ASSERT_EQ(first.d.high, kBlock - 1);
    uint8_t* const host = first.d.pointer;

    bench.slaveControl.setAccess(0x8000, 0x9000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    ASSERT_TRUE(covers(o.ranges, 0x8000)) << "the holder was not told";
    const Grant again = blockGrant(*g, 0x105000);
    ASSERT_TRUE(again.granted);
    EXPECT_EQ(again.d.low, 0x105000u);
    EXPECT_EQ(again.d.high, 0x105FFFu);

    // Through the block's channel: the device page reaches the device, other pages their storage.
    const uint32_t toDevice = 0xD0D0D0D0, toMemory = 0x12345678;
    const size_t callsBefore = bench.device.calls.size();
    ASSERT_TRUE(g->write32(0x8020, &toDevice));
    ASSERT_EQ(bench.device.calls.size(), callsBefore + 1);
    EXPECT_EQ(bench.device.calls.back().address, 0x8020u);
    ASSERT_TRUE(g->write32(0x1C0040, &toMemory));
    uint32_t seen = 0;
    std::memcpy(&seen, host + 0x1C0040, 4);
    EXPECT_EQ(seen, toMemory);
    std::memcpy(&seen, host + 0x105040, 4);
    EXPECT_NE(seen, toMemory) << "written into the page the block was asked for";
    std::memcpy(&seen, host + 0x40, 4);
    EXPECT_NE(seen, toMemory) << "written into the block's first page";
    g->setBusMasterObserver(nullptr);
}

// A reset of the slave is counted once in a block's channel, which every page of it lists.
TEST(BlockGrant, ASlaveResetCountsOnceInTheBlocksChannel)
{
    MasterAndSlave bench;
    bench.makeMemory();
    ASSERT_EQ(blockGrant(*bench.generator(), 0x205000).d.low, 0x200000u);
    std::vector<pv::Channel<pv::AccessWrite>*> listed;
    for (uint64_t p : {uint64_t(0x200000), uint64_t(0x3FF000)})
        bench.slave->findPage(p)->writeEndPoint().forEachChannel(
            [&](pv::Channel<pv::AccessWrite>* c) { listed.push_back(c); });
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_EQ(listed[0], listed[1]);
    const uint64_t before = listed[0]->resetGeneration;
    bench.slave->reset();
    EXPECT_EQ(listed[0]->resetGeneration - before, pv::Channel<pv::AccessWrite>::kSlaveReset);
}

// The slave going away takes every block's grant back whole, once.
TEST(BlockGrant, TheSlaveGoingAwayTakesTheBlockBackWhole)
{
    RangeObserver o;
    {
        MasterAndSlave bench;
        pv::TransactionGenerator* g = observedMemory(bench, o);
        ASSERT_EQ(blockGrant(*g, 0x605000).d.low, 0x600000u);
        bench.generators.clear();
        bench.slave.reset();
    }
    size_t whole = 0;
    for (const auto& r : o.ranges)
        whole += r.first <= 0x600000 && r.second >= 0x600000 + kBlock - 1 ? 1 : 0;
    EXPECT_GE(whole, 1u);
    EXPECT_TRUE(covers(o.ranges, 0x7FF000));
}

// Routes everything to output 0 as the platform's interconnects do: grants pass, and the
// decision holds for every block.
struct KeepingGrants
{
    uint32_t remap(pv::RemapRequest& r)
    {
        r.setSecondDecisionFlag();
        r.declareBlockIndependent();
        return 0;
    }
};

// Two masters joined, an exclusive monitor behind them, memory behind it.
struct MonitorBench
{
    MonitorBench()
        : slave("top.mem", nullptr, 0, 6, 0, 0),
          join("top.join", nullptr,
               mn::Params{{"handling_of_dvm_messages_from_upstream", "terminate"},
                          {"handling_of_dvm_messages_from_downstream", "terminate"},
                          {"handling_of_upstream_snoop_requests", "terminate"}})
    {
        slaveControl.connect(slave.findPort("control"));
        slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        monitor.reset(new pv::PVBusExclusiveMonitor("top.monitor", nullptr, mn::Params()));
        monitor->findPort("pvbus_m")->connect(slave.findPort("pvbus_s"));
        join.control.connect(&joinControl);
        joinControl.remap.bindBehaviour<&KeepingGrants::remap>(&keep);
        join.downstreamPort(0).connect(monitor->findPort("pvbus_s"));
        for (uint32_t i = 0; i < 2; ++i) {
            masters[i].reset(new pv::BusMasterImpl("top.cpu" + std::to_string(i) + ".pvbusmaster", nullptr));
            masters[i]->pvbus_m.connect(&join.upstreamPort(i));
            controls[i].connect(masters[i]->findPort("control"));
            generators[i].reset(controls[i].createRandomContextTransactionGenerator());
        }
    }
    ~MonitorBench()
    {
        for (auto& g : generators)
            g.reset();
        for (auto& m : masters)
            m.reset();
        monitor.reset();
    }
    pv::MemoryAttributes attributes(uint32_t i, bool exclusive) const
    {
        pv::MemoryAttributes a;
        a.masterId = 0x10 + i;
        a.setExclusive(exclusive);
        return a;
    }
    pv::Tx_Result access(uint32_t i, bool read, bool exclusive, uint64_t address, uint32_t& v)
    {
        pv::transaction_context_t ctx;
        ctx.log2BeatSize = 2;
        ctx.beats = 1;
        ctx.data = reinterpret_cast<uint8_t*>(&v);
        uint8_t response = 0;
        ctx.response = &response;
        pv::access_head_t head;
        const pv::MemoryAttributes a = attributes(i, exclusive);
        return read ? generators[i]->read(&a, &head, address, &ctx) : generators[i]->write(&a, &head, address, &ctx);
    }
    Grant grant(uint32_t i, uint64_t address)
    {
        const pv::MemoryAttributes a = attributes(i, false);
        return blockGrant(*generators[i], address, &a);
    }

    pv::BusSlave slave;
    pv::BusSlaveControl slaveControl;
    std::unique_ptr<pv::PVBusExclusiveMonitor> monitor;
    KeepingGrants keep;
    pv::PVBusMapper<2, 1> join;
    pv::PVBusMapperControl joinControl;
    std::unique_ptr<pv::BusMasterImpl> masters[2];
    pv::TransactionMasterControl controls[2];
    std::unique_ptr<pv::RandomContextTransactionGenerator> generators[2];
};

TEST(BlockGrant, AMonitorSetInTheBlockTakesItBackAndKeepsItToPagesWhileItWatches)
{
    MonitorBench bench;
    RangeObserver o;
    bench.generators[0]->setBusMasterObserver(&o);
    const Grant first = bench.grant(0, 0x205000);
    ASSERT_TRUE(first.granted);
    ASSERT_EQ(first.d.low, 0x200000u) << "the join and the monitor kept the block";
    ASSERT_EQ(first.d.high, 0x200000u + kBlock - 1);

    // Another master's exclusive load inside the block: the grant goes over its granule.
    uint32_t v = 0;
    ASSERT_EQ(bench.access(1, true, true, 0x3A0040, v), pv::Tx_Result::OK);
    ASSERT_TRUE(covers(o.ranges, 0x3A0040)) << "the block's holder kept direct access to a watched granule";
    // While it watches, the block is granted page by page, and not the watched page.
    const Grant again = bench.grant(0, 0x205000);
    ASSERT_TRUE(again.granted);
    EXPECT_EQ(again.d.low, 0x205000u);
    EXPECT_EQ(again.d.high, 0x205FFFu);
    EXPECT_FALSE(bench.grant(0, 0x3A0000).granted);
    // The holder's store through the bus still reaches the monitor: the other's store fails.
    uint32_t seven = 7, eight = 8;
    ASSERT_EQ(bench.access(0, false, false, 0x3A0040, seven), pv::Tx_Result::OK);
    EXPECT_EQ(bench.access(1, false, true, 0x3A0040, eight), pv::Tx_Result::EXCLUSIVEABORT);
    uint32_t back = 0;
    ASSERT_EQ(bench.access(1, true, false, 0x3A0040, back), pv::Tx_Result::OK);
    EXPECT_EQ(back, 7u);

    // A fresh block where a monitor watches already: pages only.
    ASSERT_EQ(bench.access(1, true, true, 0x4C0000, v), pv::Tx_Result::OK);
    const Grant fresh = bench.grant(0, 0x405000);
    ASSERT_TRUE(fresh.granted);
    EXPECT_EQ(fresh.d.high - fresh.d.low, 0xFFFu);
    // Elsewhere blocks again.
    EXPECT_EQ(bench.grant(0, 0x605000).d.low, 0x600000u);
    bench.generators[0]->setBusMasterObserver(nullptr);
}

// Routes everything to its one output without saying for which addresses the decision holds.
struct Decider
{
    uint32_t remap(pv::RemapRequest& r)
    {
        r.setSecondDecisionFlag();
        return 0;
    }
};

// A mapper whose decision is not known to hold for the whole block narrows to the page.
TEST(BlockGrant, AnInterconnectDecidingPageByPageKeepsTheGrantToThePage)
{
    pv::BusSlave slave("top.mem", nullptr, 0, 6, 0, 0);
    pv::BusSlaveControl slaveControl;
    slaveControl.connect(slave.findPort("control"));
    slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    Decider decider;
    pv::PVBusMapper<1, 1> mapper("top.decider", nullptr,
                                 mn::Params{{"handling_of_dvm_messages_from_upstream", "terminate"},
                                            {"handling_of_dvm_messages_from_downstream", "terminate"},
                                            {"handling_of_upstream_snoop_requests", "terminate"}});
    pv::PVBusMapperControl control;
    mapper.control.connect(&control);
    control.remap.bindBehaviour<&Decider::remap>(&decider);
    mapper.downstreamPort(0).connect(slave.findPort("pvbus_s"));
    pv::BusMasterImpl master("top.cpu.pvbusmaster", nullptr);
    master.pvbus_m.connect(&mapper.upstreamPort(0));
    pv::TransactionMasterControl masterControl;
    masterControl.connect(master.findPort("control"));
    std::unique_ptr<pv::TransactionGenerator> g(masterControl.createTransactionGenerator());
    const Grant r = blockGrant(*g, 0x205000);
    ASSERT_TRUE(r.granted);
    EXPECT_EQ(r.d.low, 0x205000u);
    EXPECT_EQ(r.d.high, 0x205FFFu);
}

} // namespace
