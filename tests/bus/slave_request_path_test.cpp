// The end of an access at a bus slave: folding by the slave's size, channels narrowed to a page
// and ended at its page handler, operation translation, the end point's channel list, resets
// during an access and revocation by the device.
#include "endpoint_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bus_test::RangeObserver;
using bus_test::MasterAndSlave;

// A read channel set up the way a master sets one up, with its first access at address.
struct FirstAccess
{
    FirstAccess(pv::BusSlave& slave, uint64_t address, pv::MemoryAttributes attributes = pv::MemoryAttributes())
        : channel(pv::Channel<pv::AccessRead>::create())
    {
        channel->initialise(attributes, nullptr);
        record.operation = ACE::Default;
        record.beatLog2 = 0;
        record.beatCount = 1;
        record.data = &byte;
        request = pv::DownstreamRequest<pv::AccessRead>(address, &record, channel);
        channel->addReference();
        result = slave.doReadAccess(&request);
        channel->release();
    }
    ~FirstAccess() { channel->release(); }

    pv::Channel<pv::AccessRead>* channel;
    pv::bus_access_t record;
    uint8_t byte = 0;
    pv::DownstreamRequest<pv::AccessRead> request;
    pv::Tx_Result result;
};

TEST(SlaveRequestPath, AddressesFoldIntoTheSlaveAndTheChannelNarrowsToOnePage)
{
    pv::BusSlave slave("top.mem", nullptr, 0x10000, 3, 0, 0);
    slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    FirstAccess a(slave, 0x12345);
    EXPECT_EQ(a.result, pv::Tx_Result::OK);
    EXPECT_EQ(a.request.address, 0x2345u);
    EXPECT_NE(slave.findPage(0x2000), nullptr);
    EXPECT_EQ(a.channel->upstreamLow, 0x12000u);
    EXPECT_EQ(a.channel->upstreamHigh, 0x12FFFu);
    EXPECT_EQ(a.channel->downstreamLow, 0x2000u);
    EXPECT_EQ(a.channel->downstreamHigh, 0x2FFFu);
    EXPECT_EQ(a.channel->endPoint(), &slave.findPage(0x2000)->readEndPoint());

    pv::BusSlave unbounded("top.mem2", nullptr, 0, 3, 0, 0);
    unbounded.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    FirstAccess b(unbounded, 0xFFFFF00000000123ull);
    EXPECT_NE(unbounded.findPage(0xFFFFF00000000000ull), nullptr);
}

// A size that is not a whole number of pages folds each address exactly: what lies beyond the
// size in a page repeats from address 0.
TEST(SlaveRequestPath, ASizeOffThePageGridFoldsEveryAddressExactly)
{
    MasterAndSlave bench(0x1800);
    bench.makeMemory();
    pv::TransactionGenerator* g = bench.generator();
    const uint8_t first = 0x11, late = 0x22;
    ASSERT_TRUE(g->write8(0x0, &first));
    ASSERT_TRUE(g->write8(0x800, &late));
    uint8_t v = 0;
    ASSERT_TRUE(g->read8(0x1800, &v));
    EXPECT_EQ(v, 0x11);
    ASSERT_TRUE(g->read8(0x2000, &v)); // 0x2000 mod 0x1800 = 0x800
    EXPECT_EQ(v, 0x22);
    ASSERT_TRUE(g->read8(0x17FF, &v));
    ASSERT_TRUE(g->read8(0x1800 + 0x17FF, &v));
}

TEST(SlaveRequestPath, TheOperationIsRestoredAfterTheChannelsTranslation)
{
    pv::BusSlave slave("top.mem", nullptr, 0, 3, 0, 0);
    slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    pv::slave_config_t config;
    // Only ReadNoSnoop is served; Default would be answered OK without data.
    config.accepted_operations = 1u << ACE::ReadNoSnoop;
    slave.configure(&config);
    uint8_t table[ACE::kOperationCount];
    for (uint32_t i = 0; i < ACE::kOperationCount; ++i)
        table[i] = static_cast<uint8_t>(ACE::ReadOnce); // keep bits 0: response bits 2 and 3 cleared
    *slave.getWriteStorage(0x10, nullptr) = 0x77;

    pv::Channel<pv::AccessRead>* channel = pv::Channel<pv::AccessRead>::create();
    channel->initialise(pv::MemoryAttributes(), nullptr);
    channel->operationTable = table;
    pv::bus_access_t record;
    uint8_t byte = 0;
    record.operation = ACE::Default;
    record.flags = 0x0C;
    record.beatLog2 = 0;
    record.beatCount = 1;
    record.data = &byte;
    pv::DownstreamRequest<pv::AccessRead> request(0x10, &record, channel);
    channel->addReference();
    EXPECT_EQ(slave.doReadAccess(&request), pv::Tx_Result::OK);
    EXPECT_EQ(byte, 0x77); // presented as ReadOnce, which a non-shareable access treats as ReadNoSnoop
    EXPECT_EQ(record.operation, ACE::Default);
    EXPECT_EQ(record.flags & 0x0C, 0);
    channel->release();
    channel->release();
}

TEST(SlaveRequestPath, AnEndPointListsItsChannelsBeyondFour)
{
    pv::BusSlave slave("top.mem", nullptr, 0, 3, 0, 0);
    slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    std::vector<std::unique_ptr<FirstAccess>> accesses;
    for (uint32_t i = 0; i < 5; ++i) {
        pv::MemoryAttributes a;
        a.masterId = i;
        accesses.emplace_back(new FirstAccess(slave, 0x40, a));
    }
    auto& channels = slave.findPage(0)->readEndPoint().channels;
    ASSERT_EQ(channels.size(), 5u);
    pv::Channel<pv::AccessRead>* fifth = accesses[4]->channel;
    accesses[1]->channel->revoke(); // the end point forgets it
    ASSERT_EQ(channels.size(), 4u);
    EXPECT_EQ(channels.at(1), fifth);
}

TEST(SlaveRequestPath, DestroyingTheSlaveRevokesItsChannels)
{
    std::unique_ptr<pv::BusSlave> slave(new pv::BusSlave("top.mem", nullptr, 0, 3, 0, 0));
    slave->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    pv::Channel<pv::AccessRead>* channel;
    {
        FirstAccess a(*slave, 0x40);
        channel = a.channel;
        channel->addReference();
    }
    EXPECT_TRUE(channel->isLive());
    slave.reset();
    EXPECT_TRUE(channel->isRevoked());
    channel->release();
}

// A reset arriving while an access is in flight makes that access report it; state 1 does not.
TEST(SlaveRequestPath, AResetDuringAnAccessEndsItWithResetOccurred)
{
    MasterAndSlave bench;
    mn::Signal line;
    line.connect(bench.slave->findPort("reset"));
    pv::TransactionGenerator* g = bench.generator();
    uint8_t v;
    ASSERT_TRUE(g->read8(0x10, &v)); // the channel now ends at the page
    mn::Signal::State state = mn::Signal::State(1);
    bench.device.hook = [&](uint64_t, bool) { line.setValue(state); };
    uint8_t data[1];
    EXPECT_TRUE(g->read(0x10, 0, data, false, nullptr));
    state = mn::Signal::State(0);
    EXPECT_FALSE(g->read(0x10, 0, data, false, nullptr));
    auto* generator = static_cast<pv::TransactionGeneratorImpl*>(g);
    EXPECT_EQ(generator->storedReadChannel()->resetGeneration >> 32 & 0xFFFF, 1u);
}

TEST(SlaveRequestPath, ADeviceRevokesWhatWasGranted)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::TransactionGenerator* g = bench.generator();
    RangeObserver o;
    g->setBusMasterObserver(&o);
    pv::DMIDescriptor d;
    pv::access_head_t head;
    ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, 0x1010, &d));
    ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, 0x5010, &d));
    // No token: every page, each over its whole page, whatever the range.
    bench.device.port.revokePrefetch(nullptr, mn::range_t<uint64_t>{0x100, 0x1FF});
    ASSERT_EQ(o.ranges.size(), 2u);
    EXPECT_EQ(o.ranges[0], std::make_pair(uint64_t(0x1000), uint64_t(0x1FFF)));
    EXPECT_EQ(o.ranges[1], std::make_pair(uint64_t(0x5000), uint64_t(0x5FFF)));
    // With a page as token, only that page over the range.
    ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, 0x1010, &d));
    o.ranges.clear();
    bench.device.port.revokePrefetch(bench.slave->findPage(0x1000), mn::range_t<uint64_t>{0x1100, 0x11FF});
    ASSERT_EQ(o.ranges.size(), 1u);
    EXPECT_EQ(o.ranges[0], std::make_pair(uint64_t(0x1000), uint64_t(0x1FFF)));
    g->setBusMasterObserver(nullptr);
}

TEST(SlaveRequestPath, AccessSizesToLog2)
{
    const uint32_t sizes[] = {1, 2, 4, 8, 16, 32, 64, 0, 3, 128};
    const uint32_t expected[] = {0, 1, 2, 3, 4, 5, 6, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i)
        EXPECT_EQ(pv::log2_of_access_size(sizes[i]), expected[i]) << sizes[i];
}

} // namespace
