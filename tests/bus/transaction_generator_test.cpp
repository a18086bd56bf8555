// Transaction generators as devices use them: kept channels and when they are dropped, the
// attribute bits, the 4 KiB rule, multi-beat and payload forms, direct-access probes, metadata
// writes and the bus-deadlock report; and the channel bus master's page guard and payloads.
#include "endpoint_test_support.h"

#include "bus/far_atomic_request.h"
#include "bus/master/channel_bus_master.h"
#include "bus/metadata/metadata_op.h"
#include "framework/host/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <functional>
#include <vector>

namespace {

using bus_test::RangeObserver;
using bus_test::BareContext;
using bus_test::MasterAndSlave;
using bus_test::TraceRecorder;

pv::TransactionGeneratorImpl* impl(pv::TransactionGenerator* g) { return static_cast<pv::TransactionGeneratorImpl*>(g); }

TEST(TransactionGenerator, StartsWithTheDefaultAttributesAndRecord)
{
    MasterAndSlave bench;
    pv::TransactionGeneratorImpl* g = impl(bench.generator());
    EXPECT_EQ(g->attributes().flags, 0u);
    EXPECT_EQ(g->attributes().masterId, 0xFFFFFFFFu);
    EXPECT_EQ(g->lastAccess().operation, ACE::Default);
    EXPECT_EQ(g->lastAccess().beatCount, 1u);
    EXPECT_EQ(g->lastAccess().beatLog2, -1);
    EXPECT_FALSE(g->hasStorageGrant());
}

TEST(TransactionGenerator, AttributeSettersWriteTheirBits)
{
    MasterAndSlave bench;
    pv::TransactionGeneratorImpl* g = impl(bench.generator());
    struct Case
    {
        const char* what;
        std::function<void()> set;
        uint32_t flags;
    } cases[] = {
        {"privileged", [&] { g->setPrivileged(true); }, 1u << 10},
        {"non-secure", [&] { g->setNonSecure(true); }, 1u << 11},
        {"instruction", [&] { g->setInstruction(true); }, 1u << 12},
        {"exclusive", [&] { g->setExclusive(true); }, 1u << 17},
        {"locked", [&] { g->setLocked(true); }, 1u << 20},
        {"address space 3", [&] { g->setAddressSpace(3); }, (1u << 11) | (1u << 28)},
        {"address space 6", [&] { g->setAddressSpace(6); }, (1u << 28) | (1u << 29)},
    };
    for (const Case& c : cases) {
        g->setMemoryAttributes(pv::MemoryAttributes());
        c.set();
        EXPECT_EQ(g->attributes().flags, c.flags) << c.what;
    }
    g->setManagerId64(0x1234567800000009ull);
    EXPECT_EQ(g->attributes().extendedManagerId, 0x12345678u);
    g->setMasterId(5);
    EXPECT_EQ(g->attributes().masterId, 5u);
    EXPECT_EQ(g->attributes().extendedManagerId, 0u);
    g->setUserFlags(0xABCD);
    EXPECT_EQ(g->getUserFlags(), 0xABCDu);
}

TEST(TransactionGenerator, KeptChannelsFollowTheAttributes)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::TransactionGeneratorImpl* g = impl(bench.generator());
    uint32_t v = 0;
    ASSERT_TRUE(g->read32(0x100, &v));
    ASSERT_TRUE(g->write32(0x100, &v));
    pv::Channel<pv::AccessRead>* read = g->storedReadChannel();
    ASSERT_NE(read, nullptr);
    ASSERT_NE(g->storedWriteChannel(), nullptr);
    g->setPrivileged(true);
    EXPECT_EQ(g->storedReadChannel(), nullptr);
    EXPECT_EQ(g->storedWriteChannel(), nullptr);
    ASSERT_TRUE(g->read32(0x100, &v));
    pv::Channel<pv::AccessRead>* privileged = g->storedReadChannel();
    g->setPrivileged(true); // the value it holds: the channel stays
    EXPECT_EQ(g->storedReadChannel(), privileged);
    // A debug read after a plain one drops both and resolves anew.
    ASSERT_TRUE(g->write32(0x100, &v));
    ASSERT_TRUE(g->read32(0x100, &v, true));
    EXPECT_NE(g->storedReadChannel(), privileged);
    EXPECT_EQ(g->storedWriteChannel(), nullptr);
    // A revoked channel is forgotten, never used.
    bench.slave->pvbus_s.busMapChanged(0, 0x1000);
    EXPECT_EQ(g->storedReadChannel(), nullptr);
    ASSERT_TRUE(g->read32(0x100, &v, true));
}

TEST(TransactionGenerator, AccessesAcrossAPageBoundaryAreRefusedWhicheverChannelHoldsThem)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::TransactionGeneratorImpl* g = impl(bench.generator());
    uint8_t data[16] = {};
    uint8_t responses[4] = {};
    EXPECT_FALSE(g->read(0xFFC, 3, data, false, responses));
    EXPECT_EQ(responses[0], pv::Tx_Result::ABORT);
    EXPECT_EQ(g->lastAccess().beatsDone, 1u);
    // With a kept channel covering the start of the access.
    ASSERT_TRUE(g->read(0xFF0, 2, data, false, responses));
    ASSERT_NE(g->storedReadChannel(), nullptr);
    EXPECT_FALSE(g->readBeats(0xFF8, data, 2, 4, false, responses));
    EXPECT_EQ(responses[3], pv::Tx_Result::ABORT);
    EXPECT_TRUE(g->read(0xFFC, 2, data, false, responses)); // ends exactly at the boundary
    EXPECT_FALSE(g->writeBeats(0xFF8, data, 2, 4, false, responses));
    EXPECT_TRUE(bench.device.calls.empty());
}

TEST(TransactionGenerator, BeatFormsLeaveTheRecordAtOneBeat)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::TransactionGeneratorImpl* g = impl(bench.generator());
    const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t responses[4] = {};
    ASSERT_TRUE(g->writeBeats(0x200, data, 2, 4, false, responses));
    EXPECT_EQ(g->lastAccess().beatCount, 1u);
    uint8_t back[16] = {};
    ASSERT_TRUE(g->readBeats(0x200, back, 2, 4, false, responses));
    EXPECT_EQ(0, std::memcmp(back, data, 16));
    EXPECT_EQ(g->lastAccess().beatCount, 1u);
    uint64_t v64 = 0;
    ASSERT_TRUE(g->read64(0x200, &v64));
    EXPECT_EQ(v64, 0x0807060504030201ull);
    const uint64_t w64 = 0x1122334455667788ull;
    ASSERT_TRUE(g->write64(0x208, &w64));
    ASSERT_TRUE(g->read64(0x208, &v64));
    EXPECT_EQ(v64, w64);
    // A failed typed read leaves the value alone.
    bench.slave->setAccess(0x300, 0x400, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    uint16_t keep = 0x4242;
    EXPECT_FALSE(g->read16(0x300, &keep));
    EXPECT_EQ(keep, 0x4242);
}

// A metadata operation that records what it was asked.
class CountingOp : public pv::MetaData::MetaDataOpInterface
{
public:
    uint32_t isPending(const pv::MetaData::TagView&, uint64_t, uint64_t, uint64_t) override { return 0; }
    uint8_t preCheck(const pv::MetaData::MetaDataAccessContext&) override { return 0; }
    pv::Tx_Result applyToBuffer(const pv::MetaData::TagView&, pv::Tx_Result r) override { return r; }
    pv::Tx_Result applyViaDMI(const pv::MetaData::MetaDataAccessContext&, pv::Tx_Result r) override { return r; }
};

TEST(TransactionGenerator, PayloadForms)
{
    MasterAndSlave bench;
    pv::TransactionGeneratorImpl* g = impl(bench.generator());
    CountingOp op;
    const pv::MetaData::MetaDataOpInterface* seen = nullptr;
    bench.device.hook = [&](uint64_t, bool) { seen = g->lastAccess().metaDataOp; };
    // Without a buffer the read lands in scratch room and still carries the operation.
    EXPECT_TRUE(g->readWithPayload(0x10, 3, nullptr, nullptr, &op));
    EXPECT_EQ(seen, &op);
    EXPECT_EQ(g->lastAccess().metaDataOp, nullptr);
    // More than one scratch beat cannot be given without a buffer.
    EXPECT_FALSE(g->readWithPayload(0x10, 7, nullptr, nullptr, &op));
    // Never a debug access.
    uint8_t b = 0;
    ASSERT_TRUE(g->read(0x10, 0, &b, true, nullptr));
    EXPECT_TRUE(g->readWithPayload(0x10, 0, &b, nullptr, &op));
    EXPECT_FALSE(g->attributes().isDebug());
    // Nothing to write and no operation: nothing is issued.
    const size_t calls = bench.device.calls.size();
    EXPECT_FALSE(g->writeWithPayload(0x10, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(bench.device.calls.size(), calls);
    EXPECT_TRUE(g->writeWithPayload(0x10, 0, &b, nullptr, &op));
}

TEST(TransactionGenerator, AMetadataOnlyWriteTravelsAsAPayload)
{
    MasterAndSlave bench;
    pv::TransactionGeneratorImpl* g = impl(bench.generator());
    pv::slave_config_t config;
    config.enableOption4(); // payload accesses reach the device, which plays the tag store
    bench.slave->configure(&config);
    CountingOp op;
    pv::MemoryAttributes seen;
    bool perform = true;
    bench.device.accessHook = [&](pv::bus_access_t* access, const pv::MemoryAttributes* attributes) {
        seen = *attributes;
        EXPECT_EQ(access->metaDataOp, &op);
        ASSERT_NE(access->userPayload, nullptr);
        auto* record = static_cast<pv::metadata_write_payload_t*>(access->userPayload->payload);
        if (perform) {
            record->performed = 1;
            record->result = pv::Tx_Result::OK;
        } else {
            record->result = 0;
        }
    };
    pv::MemoryAttributes a;
    a.flags |= pv::MemoryAttributes::kNonAddressRouted;
    pv::Tx_Result result;
    EXPECT_EQ(bench.master->channelMaster().writeMetaData(&a, 0x40, &result, &op, 0), 1);
    EXPECT_EQ(result, pv::Tx_Result::OK);
    EXPECT_EQ(seen.payloadKind(), pv::PayloadMetaData);
    EXPECT_FALSE(seen.isNonAddressRouted());
    perform = false;
    EXPECT_EQ(bench.master->channelMaster().writeMetaData(&a, 0x40, &result, &op, 0), 0);
    EXPECT_EQ(result, pv::Tx_Result::ABORT);
    // Through a generator: the write without data.
    perform = true;
    EXPECT_TRUE(g->writeWithPayload(0x80, 0, nullptr, nullptr, &op));
}

TEST(TransactionGenerator, AMetadataOnlyWriteAsAnAtomicWhenAsked)
{
    ASSERT_TRUE(mn::setEnvironmentVariable("KELTRA_METADATA_AS_ATOMIC", ""));
    MasterAndSlave bench;
    bench.makeMemory();
    EXPECT_FALSE(bench.master->channelMaster().useMetaDataKind);
    pv::slave_config_t config;
    config.enableOption5(); // far atomics at memory
    bench.slave->configure(&config);
    CountingOp op;
    pv::Tx_Result result;
    pv::MemoryAttributes a;
    EXPECT_EQ(bench.master->channelMaster().writeMetaData(&a, 0x40, &result, &op, 0), 1);
    EXPECT_EQ(result, pv::Tx_Result::OK);
}

TEST(TransactionGenerator, TwoPayloadAccessesCarryTheUserDataWordOn)
{
    MasterAndSlave bench;
    bench.makeMemory();
    std::vector<uint8_t> storage(0x1000);
    bench.slave->provideStorage(0, 0x1000, storage.data(), pv::StorageProvision::ReadWrite, 5, 5);
    pv::ChannelBusMaster& cm = bench.master->channelMaster();
    EXPECT_EQ(cm.payloadUserData, 0u);
    pv::MemoryAttributes a;
    int payload = 0;
    // Grant-only accesses add no latency; the word is carried over unchanged but kept.
    cm.payloadUserData = 77;
    EXPECT_TRUE(cm.userPayloadAccess(sizeof payload, &payload, a, 0x10, nullptr, 0));
    EXPECT_EQ(cm.payloadUserData, 77u);
}

TEST(TransactionGenerator, AProbeFindsTheGrantAndItsRights)
{
    MasterAndSlave bench;
    bench.makeMemory();
    std::vector<uint8_t> buffer(0x1000);
    bench.slave->provideStorage(0x6000, 0x7000, buffer.data(), pv::StorageProvision::ReadWrite, 2, 3);
    pv::TransactionGeneratorImpl* g = impl(bench.generator());
    pv::DMIDescriptor d;
    pv::access_head_t head;
    ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, 0x6123, &d));
    EXPECT_EQ(d.low, 0x6000u);
    EXPECT_EQ(d.high, 0x6FFFu);
    EXPECT_EQ(d.pointer, buffer.data());
    EXPECT_EQ(d.rights, 3u);
    EXPECT_EQ(d.readLatency, 2u);
    EXPECT_EQ(d.writeLatency, 3u);
    bench.slave->setAccess(0x8000, 0x9000, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_ABORT);
    ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, 0x8000, &d));
    EXPECT_EQ(d.rights, 1u);
    EXPECT_FALSE(g->acquireDMI(false, nullptr, &head, 0x8000, &d));
    EXPECT_EQ(d.pointer, nullptr);
    EXPECT_EQ(d.rights, 2u); // the right asked for, not granted
    EXPECT_EQ(d.readLatency, 0u);
    EXPECT_EQ(d.writeLatency, 0u);
    // The probe's head goes back to the caller.
    head.flags = 0x0C;
    g->acquireDMI(true, nullptr, &head, 0x6000, &d);
    EXPECT_EQ(head.operation, ACE::Default);
    // Device regions grant nothing.
    bench.slave->setAccess(0xA000, 0xB000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    EXPECT_FALSE(g->acquireDMI(true, nullptr, &head, 0xA000, &d));
}

// The storage behind a grant is the memory the bus reaches: a byte written through the pointer
// is read on the bus and the other way round.
void expectGrantIsTheMemory(pv::TransactionGenerator* g, const pv::DMIDescriptor& d, uint64_t address, uint8_t& value)
{
    d.pointer[address - d.low] = ++value;
    uint8_t back = 0;
    ASSERT_TRUE(g->read8(address, &back));
    EXPECT_EQ(back, value);
    ++value;
    ASSERT_TRUE(g->write8(address, &value));
    EXPECT_EQ(d.pointer[address - d.low], value);
}

// A write probe on a page of plain memory, written or not, grants the whole page both ways, the
// slave's last page to its last byte; a read probe grants the whole page at least for reading.
TEST(TransactionGenerator, ProbesGrantWholePagesUpToTheSlavesLastByte)
{
    MasterAndSlave bench(0x10000);
    bench.makeMemory(0, 0x10000);
    pv::TransactionGenerator* g = bench.generator();
    const struct
    {
        uint64_t address;
        bool forRead;
    } cases[] = {
        {0xF000, false}, {0xFFFF, true}, // last page, never written: the write probe first
        {0xEFF8, true},  {0xE000, false}, // the page before it, never written: the read probe first
        {0x0800, false}, {0x0000, true},
    };
    uint8_t value = 0x40;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address << (c.forRead ? " read" : " write"));
        pv::DMIDescriptor d;
        pv::access_head_t head;
        ASSERT_TRUE(g->acquireDMI(c.forRead, nullptr, &head, c.address, &d));
        const uint64_t page = c.address & ~uint64_t(0xFFF);
        EXPECT_EQ(d.low, page);
        EXPECT_EQ(d.high, page + 0xFFF);
        if (!c.forRead || d.rights == 3) {
            EXPECT_EQ(d.rights, 3u);
            expectGrantIsTheMemory(g, d, page + 0xFFF, value);
        } else {
            // Never written: the page reads as the fill pattern until a write gives it storage.
            EXPECT_EQ(d.rights, 1u);
            EXPECT_EQ(d.pointer[c.address - d.low], 0);
        }
    }
}

// On a page that memory shares with device bytes the slave splits it into small blocks; a
// probe grants the whole run of memory around the address, not the one block written so far.
TEST(TransactionGenerator, ProbesOnAPageSharedWithDeviceBytesGrantTheWholeMemoryRun)
{
    MasterAndSlave bench(0x10000);
    bench.makeMemory(0, 0xFFFF); // the slave's last byte stays a device byte
    bench.slaveControl.setAccess(0xD800, 0xD801, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    pv::TransactionGenerator* g = bench.generator();
    const struct
    {
        uint64_t address;
        bool forRead;
        uint64_t low, high;
        uint32_t rights;
    } cases[] = {
        {0xF800, false, 0xF000, 0xFFFE, 3}, // never written
        {0xF000, true, 0xF000, 0xFFFE, 3},
        {0xD100, false, 0xD000, 0xD7FF, 3}, // below the device byte, never written
        {0xDA00, true, 0xD801, 0xDFFF, 1},  // above it, never written: read only
        {0xDFFF, false, 0xD801, 0xDFFF, 3},
        {0xD900, true, 0xD801, 0xDFFF, 3},
    };
    uint8_t value = 0x70;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address << (c.forRead ? " read" : " write"));
        pv::DMIDescriptor d;
        pv::access_head_t head;
        ASSERT_TRUE(g->acquireDMI(c.forRead, nullptr, &head, c.address, &d));
        EXPECT_EQ(d.low, c.low);
        EXPECT_EQ(d.high, c.high);
        EXPECT_EQ(d.rights, c.rights);
        if (d.rights == 3) {
            expectGrantIsTheMemory(g, d, c.low, value);
            expectGrantIsTheMemory(g, d, c.high, value);
        }
    }
    // The device bytes still reach the device.
    bench.device.calls.clear();
    uint8_t byte = 5;
    EXPECT_TRUE(g->write8(0xFFFF, &byte));
    EXPECT_TRUE(g->write8(0xD800, &byte));
    ASSERT_EQ(bench.device.calls.size(), 2u);
    EXPECT_EQ(bench.device.calls[0].address, 0xFFFFu);
    EXPECT_EQ(bench.device.calls[1].address, 0xD800u);
}

TEST(TransactionGenerator, TheObserverHearsOfRevokedGrantsAndCanBeRemoved)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::TransactionGeneratorImpl* g = impl(bench.generator());
    RangeObserver o;
    g->setBusMasterObserver(&o);
    pv::DMIDescriptor d;
    pv::access_head_t head;
    ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, 0x1000, &d));
    bench.slave->setAccess(0x1000, 0x2000, pv::ACCESSTYPE_READ, pv::ACCESSMODE_ABORT);
    ASSERT_FALSE(o.ranges.empty());
    EXPECT_EQ(o.ranges.back(), std::make_pair(uint64_t(0x1000), uint64_t(0x1FFF)));
    g->setBusMasterObserver(nullptr);
    for (auto& entry : bench.master->channelMaster().readMap.addressMapFor(pv::MemoryAttributes()).channels)
        EXPECT_EQ(entry.second->busMasterObservers.size(), 0u);
}

TEST(TransactionGenerator, DeadlockReportsReachTheMastersTraceSource)
{
    BareContext context;
    MasterAndSlave bench(0, 6, &context);
    pv::TransactionGenerator* g = bench.generator();
    g->reportBusDeadlock(true, false, true); // nobody listens: nothing happens
    TraceRecorder events(bench.master->channelMaster().deadlockTrace);
    g->reportBusDeadlock(false, true, true);
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].fields[0], std::vector<uint8_t>({0}));
    EXPECT_EQ(events.events[0].fields[1], std::vector<uint8_t>({1}));
    EXPECT_EQ(events.events[0].fields[2], std::vector<uint8_t>({1}));
    EXPECT_STREQ(bench.master->channelMaster().deadlockTrace.GetName(), "ArchMsg.Warning.BusDeadlockDetected");
}

TEST(TransactionGenerator, AGeneratorWithoutFactoryGoesQuietly)
{
    MasterAndSlave bench;
    pv::TransactionGeneratorImpl* lone = new pv::TransactionGeneratorImpl(nullptr, &bench.master->channelMaster());
    uint8_t v;
    EXPECT_TRUE(lone->read8(0x10, &v));
    delete lone;
}

TEST(ChannelBusMaster, ThePageGuardRefusesOnlyWhatRunsPastThePage)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::ChannelBusMaster& cm = bench.master->channelMaster();
    pv::MemoryAttributes a;
    uint8_t data[64];
    uint8_t responses[4] = {};
    pv::bus_access_t r;
    r.data = data;
    r.beatLog2 = 2;
    r.beatCount = 1;
    EXPECT_EQ(cm.read(4092, r, a).result, pv::Tx_Result::OK);
    EXPECT_EQ(cm.read(4093, r, a).result, pv::Tx_Result::ABORT);
    r.responses = responses;
    r.beatCount = 4;
    r.beatsDone = 0;
    auto refused = cm.read(4093, r, a);
    EXPECT_EQ(refused.result, pv::Tx_Result::ABORT);
    EXPECT_EQ(refused.channel, nullptr);
    for (uint8_t resp : responses)
        EXPECT_EQ(resp, pv::Tx_Result::ABORT);
    EXPECT_EQ(r.beatsDone, 4u);
    pv::bus_access_t none;
    none.beatLog2 = -1;
    none.beatCount = 4;
    EXPECT_NE(cm.read(0xFFF, none, a).result, pv::Tx_Result::ABORT);
    pv::bus_access_t huge;
    huge.beatLog2 = 31;
    huge.beatCount = 1;
    EXPECT_EQ(cm.write(0, huge, a).result, pv::Tx_Result::ABORT);
}

TEST(ChannelBusMaster, InvalidationNoticesForFastRam)
{
    MasterAndSlave bench;
    pv::ChannelBusMaster& cm = bench.master->channelMaster();
    cm.invalidateWriteDMI(0x1000, 0x100); // no observer: nothing
    RangeObserver o;
    cm.setObserver(&o);
    cm.invalidateReadDMI(0x1000, 0x100);
    cm.invalidateWriteDMI(~uint64_t(0), 2);
    ASSERT_EQ(o.ranges.size(), 2u);
    EXPECT_EQ(o.ranges[0], std::make_pair(uint64_t(0x1000), uint64_t(0x10FF)));
    EXPECT_EQ(o.ranges[1], std::make_pair(uint64_t(1), uint64_t(0)));
    cm.setObserver(nullptr);
}

TEST(ChannelBusMaster, DirectAccessToStorageForFastRam)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::ChannelBusMaster& cm = bench.master->channelMaster();
    uint8_t* expected = bench.slave->getWriteStorage(0x3000, nullptr);
    EXPECT_EQ(cm.getDMI(0x3000, 0x1000, nullptr), expected);
    bench.slave->setAccess(0x4000, 0x5000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    EXPECT_EQ(cm.getDMI(0x4000, 0x1000, nullptr), nullptr);
    pv::MetaData::TagView view;
    EXPECT_NE(cm.getDMI(0x3000, 0x1000, &view), nullptr);
    EXPECT_EQ(view.tags, nullptr); // this slave holds no tags
}

} // namespace

namespace {

// Sizes no master should send: refused, never a crash or a copy beyond a page.
TEST(TransactionGenerator, HostileBeatSizesAndCountsAreRefused)
{
    bus_test::MasterAndSlave bench;
    bench.makeMemory();
    pv::TransactionGeneratorImpl* g = impl(bench.generator());
    std::unique_ptr<pv::RandomContextTransactionGenerator> r(bench.control.createRandomContextTransactionGenerator());
    std::vector<uint8_t> buffer(0x2000, 0x5A);
    uint8_t responses[4] = {};
    for (int32_t log2 : {13, 31, 63, 100}) {
        EXPECT_FALSE(g->read(0x40, log2, buffer.data(), false, responses)) << log2;
        EXPECT_FALSE(g->write(0x40, log2, buffer.data(), false, responses)) << log2;
        pv::transaction_context_t context;
        context.log2BeatSize = log2;
        context.beats = 1;
        context.data = buffer.data();
        pv::MemoryAttributes a;
        pv::access_head_t head;
        EXPECT_NE(r->read(&a, &head, 0x40, &context), pv::Tx_Result::OK) << log2;
    }
    EXPECT_FALSE(g->readBeats(0, buffer.data(), 6, 0xFFFFFFFF, false, nullptr));
    EXPECT_FALSE(g->writeBeats(0, buffer.data(), 0, 4097, false, nullptr));
    // A 4 KiB beat fits only at the start of a page.
    EXPECT_FALSE(g->read(0x40, 12, buffer.data(), false, responses));
    EXPECT_TRUE(g->read(0x1000, 12, buffer.data(), false, responses));
    // Nothing arrived at the slave's memory.
    uint64_t v = 1;
    ASSERT_TRUE(g->read64(0x40, &v));
    EXPECT_EQ(v, 0u);
    // A beat size that is no size at all moves nothing: a failure, with every response ABORT.
    for (int32_t log2 : {-1, -5}) {
        std::fill(std::begin(responses), std::end(responses), 0);
        EXPECT_FALSE(g->read(0x40, log2, buffer.data(), false, responses)) << log2;
        EXPECT_EQ(responses[0], pv::Tx_Result(pv::Tx_Result::ABORT).asResponseByte()) << log2;
        EXPECT_FALSE(g->write(0x40, log2, buffer.data(), false, responses)) << log2;
        std::fill(std::begin(responses), std::end(responses), 0);
        EXPECT_FALSE(g->readBeats(0x40, buffer.data(), log2, 4, false, responses)) << log2;
        for (uint8_t response : responses)
            EXPECT_EQ(response, pv::Tx_Result(pv::Tx_Result::ABORT).asResponseByte()) << log2;
        EXPECT_FALSE(g->writeBeats(0x40, buffer.data(), log2, 2, false, nullptr)) << log2;
    }
}

} // namespace

namespace {

// A device that hands every access's record to its hook, reads and writes alike.
struct RecordDevice
{
    RecordDevice()
    {
        port.read.bindBehaviour<&RecordDevice::read>(this);
        port.write.bindBehaviour<&RecordDevice::write>(this);
        port.debugRead.bindBehaviour<&RecordDevice::read>(this);
        port.debugWrite.bindBehaviour<&RecordDevice::write>(this);
    }
    pv::Tx_Result read(pv::ReadTransaction tx)
    {
        hook(tx.access);
        std::memset(tx.getData(), 0x5A, tx.getAccessByteWidth());
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result write(pv::WriteTransaction tx)
    {
        hook(tx.access);
        return pv::Tx_Result::OK;
    }

    pv::Device port;
    std::function<void(pv::bus_access_t*)> hook;
};

// A generator of a master whose bus ends at one slave that hands every access to a RecordDevice.
struct RecordRig
{
    RecordRig()
    {
        master.pvbus_m.connect(slave.findPort("pvbus_s"));
        slave.findPort("device")->connect(&device.port);
        control.connect(master.findPort("control"));
        generator.reset(control.createTransactionGenerator());
        g = impl(generator.get());
    }
    RecordDevice device;
    pv::BusSlave slave{"top.mem", nullptr, 0, 6, 0, 0};
    pv::BusMasterImpl master{"top.cpu[0].pvbusmaster", nullptr};
    pv::TransactionMasterControl control;
    std::unique_ptr<pv::TransactionGenerator> generator;
    pv::TransactionGeneratorImpl* g = nullptr;
};

} // namespace

// A slave may leave grant words and a tag view in the generator's record when nothing cleans
// them after it (a reset during the access). The next access of either direction still starts
// with no grant in its own direction and an empty tag view; after an access that ended
// normally the record is cleaned, and the next one sees the same.
TEST(TransactionGenerator, AnAccessNeverStartsWithAGrantOrTagViewAnEarlierOneLeft)
{
    struct Case
    {
        bool firstRead, firstResets, secondRead;
        // An attribute set between the two (the kept channels are dropped with it).
        bool privilegedBetween = false;
        // The first is resolved afresh, its kept channel dropped by an attribute set before it.
        bool firstAfresh = false;
    };
    const Case cases[] = {
        {true, true, true},        {true, true, false},       {false, true, true},  {false, true, false},
        {true, false, true},       {true, false, false},      {false, false, true}, {false, false, false},
        {true, true, true, true},  {false, true, false, true}, {true, false, false, true},
        {true, true, true, false, true}, {false, true, false, false, true}, {true, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << (c.firstRead ? "read" : "write") << (c.firstResets ? ", reset" : "")
                                        << ", second " << (c.secondRead ? "read" : "write")
                                        << (c.privilegedBetween ? " after an attribute change" : "")
                                        << (c.firstAfresh ? ", first afresh" : ""));
        RecordRig rig;
        RecordDevice& device = rig.device;
        pv::BusSlave& slave = rig.slave;
        pv::TransactionGeneratorImpl* g = rig.g;
        uint8_t tags[4] = {};
        uint8_t host[64] = {};
        std::vector<pv::bus_access_t> seen;
        bool scribble = false;
        device.hook = [&](pv::bus_access_t* access) {
            seen.push_back(*access);
            if (!scribble)
                return;
            access->readGrant = host;
            access->writeGrant = host;
            access->grantFirst = 0x100;
            access->grantLast = 0x13F;
            access->tagView = pv::MetaData::TagView(tags, 0x100, 0x13F, 3);
            if (c.firstResets)
                slave.reset();
        };
        uint32_t word = 0x11223344;
        auto access = [&](bool read, uint64_t address) {
            return read ? g->read32(address, &word) : g->write32(address, &word);
        };
        // Both directions keep their channels before the access that scribbles.
        access(true, 0x100);
        access(false, 0x100);
        ASSERT_NE(g->storedReadChannel(), nullptr);
        ASSERT_NE(g->storedWriteChannel(), nullptr);
        if (c.firstAfresh) {
            g->setInstruction(true);
            ASSERT_EQ(g->storedReadChannel(), nullptr);
            ASSERT_EQ(g->storedWriteChannel(), nullptr);
        }
        scribble = true;
        EXPECT_EQ(access(c.firstRead, 0x104), !c.firstResets);
        scribble = false;
        ASSERT_EQ(g->lastAccess().readGrant != nullptr, c.firstResets);
        if (c.privilegedBetween)
            g->setPrivileged(true);
        EXPECT_TRUE(access(c.secondRead, 0x108));
        ASSERT_EQ(seen.size(), 4u);
        const pv::bus_access_t& second = seen.back();
        EXPECT_EQ(c.secondRead ? second.readGrant : second.writeGrant, nullptr);
        EXPECT_EQ(second.readGranted, 0);
        EXPECT_EQ(second.writeGranted, 0);
        EXPECT_EQ(second.tagView.tags, nullptr);
        EXPECT_TRUE(second.tagView.isEmpty());
        EXPECT_EQ(second.tagView.first, 1u);
        EXPECT_EQ(second.tagView.last, 0u);
        EXPECT_EQ(second.tagView.rights, 0u);
        // The other direction's grant is the record's business, not the access's: it stays as
        // the earlier access left it.
        const uint8_t* other = c.secondRead ? second.writeGrant : second.readGrant;
        EXPECT_EQ(other, c.firstResets ? host : nullptr);
        EXPECT_EQ(second.grantFirst, c.firstResets ? 0x100u : 1u);
        EXPECT_EQ(second.grantLast, c.firstResets ? 0x13Fu : 0u);
        // The first access of all saw an empty tag view too, not the record's first one.
        EXPECT_EQ(seen.front().tagView.rights, 0u);
    }
}

// A slave that throws ends the generator's access: the next one is not taken for an access made
// from inside it. It is served on the generator's own record, as before the throw, whether it
// comes through the quick entry or the one that changes the debug flag first.
TEST(TransactionGenerator, AnAccessAfterAThrowIsNotTakenForANestedOne)
{
    struct Thrown
    {
    };
    for (bool read : {true, false})
        for (bool debugThrow : {false, true}) {
            SCOPED_TRACE(testing::Message() << (read ? "read" : "write") << (debugThrow ? ", debug throw" : ""));
            RecordRig rig;
            pv::TransactionGeneratorImpl* g = rig.g;
            std::vector<const pv::bus_access_t*> seen;
            bool fail = false;
            rig.device.hook = [&](pv::bus_access_t* access) {
                seen.push_back(access);
                if (fail)
                    throw Thrown();
            };
            uint32_t word = 0x11223344;
            auto access = [&](uint64_t address, bool debug) {
                return read ? g->read32(address, &word, debug) : g->write32(address, &word, debug);
            };
            ASSERT_TRUE(access(0x100, false));
            ASSERT_EQ(seen.size(), 1u);
            const pv::bus_access_t* own = seen.front();
            fail = true;
            EXPECT_THROW(access(0x104, debugThrow), Thrown);
            fail = false;
            for (bool debug : {false, true, false}) {
                EXPECT_TRUE(access(0x108, debug));
                EXPECT_EQ(seen.back(), own) << "served on a copy, as a nested access";
            }
            EXPECT_EQ(seen.size(), 5u);
        }
}
