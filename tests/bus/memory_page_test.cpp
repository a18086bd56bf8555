// Memory pages as masters meet them: width and block splits, the operation and payload filters,
// grants and their revocation, tracked memory, exclusives, far atomics in each mode, and the
// bounds of every copy.
#include "endpoint_test_support.h"

#include "bus/far_atomic_request.h"
#include "bus/master/channel_bus_master.h"
#include "bus/slave/bus_slave_zumo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bus_test::RangeObserver;
using bus_test::BareContext;
using bus_test::MasterAndSlave;
using bus_test::TraceRecorder;

// An access record as a generator builds one.
pv::bus_access_t record(int32_t log2, uint32_t beats, uint8_t* data, uint8_t* responses)
{
    // Fields not set here keep the defaults of the record. A caller that wants a grant or another
    // operation sets it on the returned copy.
    pv::bus_access_t r;
    r.operation = ACE::Default;
    // The beat size is a power of two: 2 stands for 4 bytes. With -1 and zero beats the record
    // asks for no data.
    r.beatLog2 = log2;
    r.beatCount = beats;
    r.data = data;
    r.responses = responses;
    r.tagView = pv::MetaData::TagView(nullptr, 1, 0, 3);
    return r;
}

TEST(MemoryPage, WideBeatsReachTheDeviceSplitToTheSlavesWidth)
{
    MasterAndSlave bench(0, 2); // 4-byte maximum
    pv::TransactionGenerator* g = bench.generator();
    for (int i = 0; i < 16; ++i)
        bench.device.bytes[0x100 + i] = static_cast<uint8_t>(i);
    // The hook runs before the device answers and picks the answer by address, so the third of the
    // four parts, at 0x108, aborts while the others succeed.
    bench.device.hook = [&](uint64_t address, bool) { bench.device.answer = address == 0x108 ? pv::Tx_Result::ABORT : pv::Tx_Result::OK; };
    uint8_t data[16] = {};
    uint8_t responses[1] = {};
    EXPECT_FALSE(g->read(0x100, 4, data, false, responses));
    // The 16-byte beat becomes calls at 0x100, 0x104, 0x108 and 0x10C. The fourth is still made
    // after the third has aborted.
    ASSERT_EQ(bench.device.calls.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bench.device.calls[i].width, 4u);
        EXPECT_EQ(bench.device.calls[i].address, 0x100u + 4 * i);
    }
    EXPECT_EQ(responses[0], pv::Tx_Result::ABORT); // the highest of the four parts
}

TEST(MemoryPage, AnAccessAcrossBlocksIsCarriedOutInPartsAsBytesWhenMisaligned)
{
    MasterAndSlave bench;
    bench.slave->setAccess(0, 0x800, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    bench.slave->setAccess(0x800, 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    // Two device regions with one boundary: the page is split into 2 KiB blocks.
    bench.slave->provideStorage(0x800, 0x1000, nullptr, pv::StorageProvision::ReadWrite, 1, 1);
    pv::TransactionGenerator* g = bench.generator();
    for (int i = 0; i < 8; ++i)
        bench.device.bytes[0x7FC + i] = static_cast<uint8_t>(0x10 + i);
    uint8_t data[8] = {};
    uint8_t responses[1] = {};
    // The 8-byte beat covers 0x7FC to 0x803, four bytes on each side of the boundary at 0x800. It
    // is not aligned, so the device sees eight calls of one byte, and their answers fold into the
    // single response of the beat.
    ASSERT_TRUE(g->read(0x7FC, 3, data, false, responses));
    EXPECT_TRUE(bench.slave->findPage(0)->isSplit());
    ASSERT_EQ(bench.device.calls.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(bench.device.calls[i].width, 1u);
        EXPECT_EQ(data[i], 0x10 + i);
    }
    EXPECT_EQ(responses[0], pv::Tx_Result::OK);
}

TEST(MemoryPage, ByteResponsesOfASplitBeatLetAnExclusiveAbortYieldToOtherFailures)
{
    MasterAndSlave bench;
    // Two device regions meeting at 0x800: a beat across it is carried out as bytes.
    bench.slave->provideStorage(0x800, 0x1000, nullptr, pv::StorageProvision::ReadWrite, 1, 1);
    pv::TransactionGenerator* g = bench.generator();
    // The beat of 4 bytes covers 0x7FE to 0x801. The hook gives the first answer to 0x7FE and the
    // second to the three bytes after it.
    struct Case
    {
        pv::Tx_Result at7FE, at7FF, expected;
    } cases[] = {
        {pv::Tx_Result::EXCLUSIVEABORT, pv::Tx_Result::ABORT, pv::Tx_Result::ABORT},
        {pv::Tx_Result::ABORT, pv::Tx_Result::EXCLUSIVEABORT, pv::Tx_Result::ABORT},
        {pv::Tx_Result::OK, pv::Tx_Result::EXCLUSIVEABORT, pv::Tx_Result::EXCLUSIVEABORT},
        {pv::Tx_Result::DECODEABORT, pv::Tx_Result::OK, pv::Tx_Result::DECODEABORT},
    };
    // A plain abort wins in either order: it replaces an earlier exclusive abort and is not
    // replaced by a later one. An exclusive abort does win over OK, and a decode abort on the
    // first byte survives the OKs that follow.
    for (const Case& c : cases) {
        bench.device.hook = [&](uint64_t address, bool) { bench.device.answer = address == 0x7FE ? c.at7FE : c.at7FF; };
        uint8_t data[4] = {};
        uint8_t responses[1] = {};
        EXPECT_FALSE(g->read(0x7FE, 2, data, false, responses));
        EXPECT_EQ(responses[0], c.expected.asResponseByte());
    }
}

TEST(MemoryPage, AnOperationOutsideTheMaskMovesNoData)
{
    MasterAndSlave bench;
    bench.makeMemory();
    // Writes go straight to the storage through this pointer, so the expected value is in place
    // without an access that the operation mask could affect.
    uint8_t* storage = bench.slave->getWriteStorage(0x40, nullptr);
    storage[0] = 0x99;
    pv::slave_config_t config;
    // Clears the bit of one operation and leaves the others accepted.
    config.accepted_operations &= ~(1u << ACE::ReadNoSnoop);
    bench.slave->configure(&config);
    uint8_t data[1] = {0x11};
    pv::bus_access_t r = record(0, 1, data, nullptr);
    r.operation = ACE::ReadOnce; // non-shareable: treated as ReadNoSnoop
    pv::MemoryAttributes a;
    // The refused read still ends with OK; that no data moved shows only in the buffer, which
    // keeps its 0x11.
    EXPECT_EQ(bench.slave->findPage(0)->handleRead(a, r, 0x40), pv::Tx_Result::OK);
    EXPECT_EQ(data[0], 0x11);
    // The same read with the default operation does fetch 0x99, so the first result was due to the
    // operation and not to the address or the storage.
    r.operation = ACE::Default;
    EXPECT_EQ(bench.slave->findPage(0)->handleRead(a, r, 0x40), pv::Tx_Result::OK);
    EXPECT_EQ(data[0], 0x99);
}

// The same for a read cut to the slave's width on a page split into blocks, which stages each
// beat: the requester's bytes stay as they were.
TEST(MemoryPage, AWidthCutReadOfAnOperationOutsideTheMaskMovesNoData)
{
    // The slave takes beats of at most 4 bytes, so the 16-byte read below is cut into parts.
    MasterAndSlave bench(0, 2);
    bench.makeMemory();
    // A device region at the end of the page is enough to split it into blocks. The bytes under
    // test at 0x40 stay ordinary memory.
    bench.slaveControl.setAccess(0xF00, 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    uint8_t* storage = bench.slave->getWriteStorage(0x40, nullptr);
    std::memset(storage, 0x99, 16);
    pv::slave_config_t config;
    config.accepted_operations &= ~(1u << ACE::ReadNoSnoop);
    bench.slave->configure(&config);
    pv::MemoryPage* page = bench.slave->findPage(0);
    ASSERT_TRUE(page->isSplit());
    uint8_t data[16];
    std::memset(data, 0x11, sizeof data);
    // A start value that is not the OK byte: the response has to be written even though no data
    // is.
    uint8_t responses[1] = {0xEE};
    pv::bus_access_t r = record(4, 1, data, responses);
    r.operation = ACE::ReadOnce; // non-shareable: treated as ReadNoSnoop
    pv::MemoryAttributes a;
    EXPECT_EQ(page->handleRead(a, r, 0x40), pv::Tx_Result::OK);
    EXPECT_EQ(responses[0], pv::Tx_Result(pv::Tx_Result::OK).asResponseByte());
    for (uint8_t b : data)
        EXPECT_EQ(b, 0x11);
    // A new record with the default operation: the same path now has to deliver all 16 bytes,
    // which shows that the staging itself works.
    r = record(4, 1, data, responses);
    EXPECT_EQ(page->handleRead(a, r, 0x40), pv::Tx_Result::OK);
    for (uint8_t b : data)
        EXPECT_EQ(b, 0x99);
}

TEST(MemoryPage, ZeroBeatRequestsOfDeviceRegions)
{
    MasterAndSlave bench;
    pv::MemoryPage* page = bench.slave->getOrCreatePage(0);
    pv::MemoryAttributes a;
    // No beats, no size and no buffers: the request transfers nothing, and what matters is whether
    // the device hears of it.
    pv::bus_access_t r = record(-1, 0, nullptr, nullptr);
    // By default the page answers for the device region itself, and the device is not called.
    EXPECT_EQ(page->handleRead(a, r, 0x10), pv::Tx_Result::WONTPREFETCH);
    EXPECT_TRUE(bench.device.calls.empty());
    pv::slave_config_t config;
    // With this option on, the same record goes through to the device, which is called once and
    // whose OK becomes the result.
    config.enableOption6();
    bench.slave->configure(&config);
    EXPECT_EQ(page->handleRead(a, r, 0x10), pv::Tx_Result::OK);
    EXPECT_EQ(bench.device.calls.size(), 1u);
}

TEST(MemoryPage, AGrantedReadCarriesTheRunAndItsLatencies)
{
    MasterAndSlave bench;
    bench.makeMemory();
    std::vector<uint8_t> buffer(0x1000);
    bench.slave->provideStorage(0x2000, 0x3000, buffer.data(), pv::StorageProvision::ReadWrite, 4, 6);
    // Turns the last 1 KiB of the page into an abort region. The run that can be granted then ends
    // at 0x2BFF instead of 0x2FFF.
    bench.slave->setAccess(0x2C00, 0x3000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    pv::MemoryPage* page = bench.slave->getOrCreatePage(0x2000);
    uint8_t data[4];
    pv::bus_access_t r = record(2, 1, data, nullptr);
    // Without this request the read would be served and the grant fields left unset.
    r.grantRequested = 1;
    pv::MemoryAttributes a;
    ASSERT_EQ(page->handleRead(a, r, 0x2404), pv::Tx_Result::OK);
    EXPECT_EQ(r.page, page);
    // The grant covers the whole run around the address, not just the four bytes read.
    EXPECT_EQ(r.grantFirst, 0x2000u);
    EXPECT_EQ(r.grantLast, 0x2BFFu);
    // The pointer belongs to grantFirst and not to the address accessed: the byte for 0x2404 lies
    // at offset 0x404 from it.
    EXPECT_EQ(r.readGrant, buffer.data());
    EXPECT_EQ(r.writeGrant, buffer.data()); // writable over the same run
    // The latencies are the ones given with the storage, 4 for reads and 6 for writes.
    EXPECT_EQ(r.readLatency, 4u);
    EXPECT_EQ(r.writeLatency, 6u);
    EXPECT_TRUE(r.readGranted);
}

// Exclusive accesses to memory without a monitor fail on every path and get no grant.
TEST(MemoryPage, ExclusivesToUnmonitoredMemoryNeverSucceed)
{
    BareContext context;
    MasterAndSlave bench(0, 6, &context);
    bench.makeMemory();
    // Attached before the accesses, so that it records each warning they raise.
    TraceRecorder warnings(bench.slave->debugAdapter()->unmonitoredExclusive);
    pv::TransactionGenerator* g = bench.generator();
    const uint32_t v = 0x11111111;
    // Stored while exclusives are off, as the value that has to survive the refused writes.
    ASSERT_TRUE(g->write32(0x80, &v));
    g->setExclusive(true);
    g->setNonSecure(true);
    const uint32_t w = 0x22222222;
    uint8_t responses[4] = {};
    // Three writes follow, of one beat, of four beats and of one beat with the bool argument set,
    // and then a read. Each of the four must fail and raise its own warning.
    EXPECT_FALSE(g->write(0x80, 2, reinterpret_cast<const uint8_t*>(&w), false, responses));
    EXPECT_EQ(responses[0], pv::Tx_Result::EXCLUSIVEABORT);
    const uint32_t four[4] = {w, w, w, w};
    EXPECT_FALSE(g->writeBeats(0x80, reinterpret_cast<const uint8_t*>(four), 2, 4, false, responses));
    EXPECT_FALSE(g->writeBeats(0x80, reinterpret_cast<const uint8_t*>(four), 2, 1, true, responses));
    uint32_t r = 0;
    EXPECT_FALSE(g->read32(0x80, &r));
    auto* generator = static_cast<pv::TransactionGeneratorImpl*>(g);
    // A grant would let later accesses reach the storage without passing the page, and so without
    // the check for exclusives.
    EXPECT_FALSE(generator->hasStorageGrant());
    ASSERT_EQ(warnings.events.size(), 4u);
    EXPECT_EQ(warnings.events[0].u(0), 0x80u);
    EXPECT_EQ(warnings.events[0].u(1), 1u);
    EXPECT_EQ(warnings.events[0].u(2), 0u); // write
    EXPECT_EQ(warnings.events[3].u(2), 1u); // read
    g->setExclusive(false);
    // The first value is still there, so none of the three failed writes stored anything.
    ASSERT_TRUE(g->read32(0x80, &r));
    EXPECT_EQ(r, 0x11111111u);
    // With exclusives passed to the device, the device decides.
    pv::slave_config_t config;
    config.enableOption7();
    bench.slave->configure(&config);
    g->setExclusive(true);
    EXPECT_TRUE(g->write32(0x80, &w));
    EXPECT_EQ(bench.device.calls.size(), 1u);
}

TEST(MemoryPage, FarAtomicsInAbortAndIgnoreRegions)
{
    MasterAndSlave bench;
    // The page at 0 ignores accesses and the page at 0x1000 aborts them; the loop sends the same
    // atomic to an address in each.
    bench.slave->setAccess(0, 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_IGNORE);
    bench.slave->setAccess(0x1000, 0x2000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    pv::slave_config_t config;
    config.enableOption5();
    bench.slave->configure(&config);
    pv::MemoryAttributes a;
    // The payload kind in the attributes is what marks the user payload as a far atomic request.
    a.setPayloadKind(pv::PayloadFarAtomic);
    const uint8_t operand[8] = {1};
    for (uint64_t address : {uint64_t(0x40), uint64_t(0x1040)}) {
        far_atomic::far_atomic_request_t request(far_atomic::atomic_swap, false, true, operand, 8, 0);
        // Filled with a value other than zero, so that the zero expected later must have been
        // written while the request was handled.
        std::memset(request.oldValue, 0x5A, sizeof request.oldValue);
        // The request object itself travels as the payload, by address and size, and comes back
        // carrying the result and the old value.
        bench.master->channelMaster().userPayloadAccess(sizeof request, &request, a, address, nullptr, 0);
        // Handled means that the slave took the request, also where it ends in an abort; the
        // result is a separate matter.
        EXPECT_TRUE(request.handled()) << address;
        // In the ignored region the swap reports success and an old value of zero; in the abort
        // region it reports the abort.
        if (address < 0x1000) {
            EXPECT_EQ(request.get_result(), pv::Tx_Result::OK);
            EXPECT_TRUE(request.oldValueCaptured);
            EXPECT_EQ(request.oldValue[0], 0);
        } else {
            EXPECT_EQ(request.get_result(), pv::Tx_Result::ABORT);
        }
    }
}

TEST(MemoryPage, AFarAtomicThatWouldLeaveItsBlockTouchesNoMemory)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::slave_config_t config;
    config.enableOption5();
    bench.slave->configure(&config);
    pv::MemoryAttributes a;
    a.setPayloadKind(pv::PayloadFarAtomic);
    // All ones, so even a partial store would be visible against memory that reads as zero.
    uint8_t operand[32];
    std::memset(operand, 0xFF, sizeof operand);
    far_atomic::far_atomic_request_t request(far_atomic::atomic_swap, false, true, operand, 16, 0);
    // The 16 bytes from 0x1FF8 run to 0x2007, eight of them past the page boundary at 0x2000. The
    // request is refused as a whole instead of being carried out up to the boundary.
    bench.master->channelMaster().userPayloadAccess(sizeof request, &request, a, 0x1FF8, nullptr, 0);
    EXPECT_TRUE(request.handled());
    EXPECT_EQ(request.get_result(), pv::Tx_Result::ABORT);
    // Starts at 1, so the zeros must come from the reads. Both sides of the boundary are checked.
    uint64_t v = 1;
    pv::TransactionGenerator* g = bench.generator();
    ASSERT_TRUE(g->read64(0x1FF8, &v));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(g->read64(0x2000, &v));
    EXPECT_EQ(v, 0u);
}

TEST(MemoryPage, TrackedMemoryWarnsOfNeverWrittenBytes)
{
    BareContext context;
    MasterAndSlave bench(0, 6, &context);
    bench.makeMemory();
    pv::slave_config_t config;
    config.tracked_memory = 1;
    bench.slave->configure(&config);
    TraceRecorder warnings(bench.slave->debugAdapter()->uninitializedRead);
    pv::TransactionGenerator* g = bench.generator();
    uint32_t v;
    // Four bytes that were never written: the read succeeds, and one warning gives the address,
    // the width of 32 bits and a mask with every byte marked.
    ASSERT_TRUE(g->read32(0x100, &v));
    ASSERT_EQ(warnings.events.size(), 1u);
    EXPECT_EQ(warnings.events[0].u(0), 0x100u);
    EXPECT_EQ(warnings.events[0].u(1), 32u);
    EXPECT_EQ(warnings.events[0].u(2), 0xFFFFFFFFu);
    EXPECT_EQ(warnings.events[0].u(3), 0u);
    EXPECT_EQ(warnings.events[0].fields[4].size(), 4u);
    const uint16_t half = 7;
    // Writes the bytes at 0x102 and 0x103. The next read of the word warns about the lower two
    // bytes alone, mask 0x0000FFFF.
    ASSERT_TRUE(g->write16(0x102, &half));
    ASSERT_TRUE(g->read32(0x100, &v));
    ASSERT_EQ(warnings.events.size(), 2u);
    EXPECT_EQ(warnings.events[1].u(2), 0x0000FFFFu);
    // Now the whole word has been written, and the read after it adds no warning.
    ASSERT_TRUE(g->write16(0x100, &half));
    ASSERT_TRUE(g->read32(0x100, &v));
    EXPECT_EQ(warnings.events.size(), 2u);
    // A 16-bit read whose second byte was never written.
    const uint8_t b = 1;
    // The byte at 0x200 is written and the one at 0x201 is not, so the 16-bit read has mask
    // 0xFF00. The byte list holds the same mask in address order, 0x00 and then 0xFF.
    ASSERT_TRUE(g->write8(0x200, &b));
    uint16_t h;
    ASSERT_TRUE(g->read16(0x200, &h));
    ASSERT_EQ(warnings.events.size(), 3u);
    EXPECT_EQ(warnings.events[2].u(2), 0xFF00u);
    EXPECT_EQ(warnings.events[2].fields[4], std::vector<uint8_t>({0x00, 0xFF}));
    // Tracked memory is never granted: every read must reach the page to be checked.
    pv::DMIDescriptor d;
    pv::access_head_t head;
    EXPECT_FALSE(g->acquireDMI(true, nullptr, &head, 0x100, &d));
    // A refused request leaves the descriptor without a pointer.
    EXPECT_EQ(d.pointer, nullptr);
}

// Grants come with a CLEAR per block revoked; only the blocks overlapped are cleared.
TEST(MemoryPage, RevokingPartOfAPageClearsOnlyItsBlocks)
{
    BareContext context;
    MasterAndSlave bench(0, 6, &context);
    bench.makeMemory();
    pv::MemoryPage* page = bench.slave->getOrCreatePage(0x3000);
    page->splitBlocks(10); // four 1 KiB blocks
    // Marks the page as granted directly, without a master having to ask for it.
    page->markReadGranted(page->pageRange());
    EXPECT_EQ(page->blockLog2(), 10);
    // Attached after the marking, so the events counted below come from the revocation.
    TraceRecorder dmi(bench.slave->debugAdapter()->dmi);
    // The range 0x3300 to 0x3500 is not aligned to blocks. It overlaps the blocks at 0x3000 and
    // 0x3400, and each is taken back as a whole, with an event giving its base and its size of
    // 0x400.
    page->revokeReadGrants(pv::AddressRange{0x3300, 0x3500});
    ASSERT_EQ(dmi.events.size(), 2u);
    EXPECT_EQ(dmi.events[0].u(0), 4u);
    EXPECT_EQ(dmi.events[0].u(1), 0x3000u);
    EXPECT_EQ(dmi.events[0].u(2), 0x400u);
    EXPECT_EQ(dmi.events[1].u(1), 0x3400u);
    EXPECT_FALSE(page->blockAt(0x000).flags & pv::MemoryPage::kReadGranted);
    EXPECT_FALSE(page->blockAt(0x400).flags & pv::MemoryPage::kReadGranted);
    // The third block lies outside the range and keeps its grant.
    EXPECT_TRUE(page->blockAt(0x800).flags & pv::MemoryPage::kReadGranted);
    // A whole-page page reports one CLEAR.
    pv::MemoryPage* whole = bench.slave->getOrCreatePage(0x5000);
    dmi.events.clear();
    // A range of one address still reports the full 0x1000 bytes, because the page is a single
    // block. The event comes although this page was not marked as granted here.
    whole->revokeReadGrants(pv::AddressRange{0x5100, 0x5100});
    EXPECT_EQ(dmi.events.size(), 1u);
    EXPECT_EQ(dmi.events[0].u(2), 0x1000u);
}

TEST(MemoryPage, RevokingAChannelRange)
{
    pv::Channel<pv::AccessRead>* c = pv::Channel<pv::AccessRead>::create();
    c->initialise(pv::MemoryAttributes(), nullptr);
    // The upstream window 0x4000 to 0x4FFF lies 0x3000 above its downstream addresses.
    c->narrowWindow(0x4000, 0x4FFF, 0x1000); // upstream 0x4000.., downstream 0x1000..
    RangeObserver o;
    c->addBusMasterObserver(&o);
    // Sets by hand the three things a grant leaves on a channel, so that the test can see which of
    // them a revocation takes away.
    c->storageGranted = true;
    c->directStorage[0] = 0x1234;
    c->masterFlag = true;
    // The range is given in downstream addresses and the observer is told upstream ones: 0x1100 to
    // 0x11FF becomes 0x4100 to 0x41FF.
    pv::revokeChannelRange(c, 0x1100, 0x11FF);
    ASSERT_EQ(o.ranges.size(), 1u);
    EXPECT_EQ(o.ranges[0], std::make_pair(uint64_t(0x4100), uint64_t(0x41FF)));
    EXPECT_TRUE(c->storageGranted); // only part of the window
    // The direct pointer and the master's flag go even when part of the window stays granted, so
    // the next access cannot use the old pointer.
    EXPECT_EQ(c->directStorage[0], 0u);
    EXPECT_FALSE(c->masterFlag);
    // A range over the whole space is cut to the window before the observer hears of it, and this
    // time the grant itself ends.
    pv::revokeChannelRange(c, 0, ~uint64_t(0));
    EXPECT_FALSE(c->storageGranted);
    EXPECT_EQ(o.ranges.back(), std::make_pair(uint64_t(0x4000), uint64_t(0x4FFF)));
    pv::revokeChannelRange(c, 0, ~uint64_t(0)); // nothing granted: no notice
    EXPECT_EQ(o.ranges.size(), 2u);
    c->release();
}

// Storage provided without a host pointer for reads reads the fill pattern until written.
TEST(MemoryPage, ReadStorageWithoutAHostPointerReadsThePattern)
{
    MasterAndSlave bench;
    bench.makeMemory();
    // The first word fills the lower four bytes of each 8-byte group and the second the upper
    // four, which gives 0x0202020201010101 for an aligned 64-bit read.
    bench.slave->setFillPattern(0x01010101, 0x02020202);
    bench.slave->provideStorage(0x1000, 0x2000, nullptr, pv::StorageProvision::Read, 0, 0);
    // Covers the upper half of its page only, so the pattern is also checked on a page where
    // storage was provided for a part.
    bench.slave->provideStorage(0x2800, 0x3000, nullptr, pv::StorageProvision::ReadWrite, 0, 0);
    pv::TransactionGenerator* g = bench.generator();
    uint64_t v = 0;
    ASSERT_TRUE(g->read64(0x1008, &v));
    EXPECT_EQ(v, 0x0202020201010101ull);
    ASSERT_TRUE(g->read64(0x2808, &v));
    EXPECT_EQ(v, 0x0202020201010101ull);
    const uint8_t b = 0xAB;
    // A one-byte write at 0x2809 must leave the seven bytes around it with their pattern, so the
    // pattern has to be in the storage before the byte is stored.
    ASSERT_TRUE(g->write8(0x2809, &b));
    ASSERT_TRUE(g->read64(0x2808, &v));
    EXPECT_EQ(v, 0x020202020101AB01ull);
}

// New storage for a region of a split page takes the old grants back first.
TEST(MemoryPage, ProvidingStorageToPartOfAPageRevokesItsGrants)
{
    MasterAndSlave bench;
    bench.makeMemory();
    std::vector<uint8_t> a(0x1000, 0xA), b(0x800, 0xB);
    bench.slave->provideStorage(0x1000, 0x2000, a.data(), pv::StorageProvision::ReadWrite, 0, 0);
    // Writes to the upper half are now ignored, so the two halves differ for writes while reads of
    // both still come from the same buffer.
    bench.slave->setAccess(0x1800, 0x2000, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_IGNORE);
    pv::TransactionGenerator* g = bench.generator();
    RangeObserver o;
    g->setBusMasterObserver(&o);
    pv::DMIDescriptor d;
    pv::access_head_t head;
    // Asks for read access. The pointer returned belongs to d.low, which is the start of the page
    // and not the address asked for.
    ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, 0x1900, &d));
    EXPECT_EQ(d.low, 0x1000u); // the read run spans both blocks
    EXPECT_EQ(d.pointer, a.data());
    // Replaces the storage under a grant that is still held. The observer must be told of a range
    // that holds 0x1900, or the master would go on reading the old buffer.
    bench.slave->provideStorage(0x1800, 0x2000, b.data(), pv::StorageProvision::ReadWrite, 0, 0);
    ASSERT_FALSE(o.ranges.empty());
    EXPECT_LE(o.ranges.back().first, 0x1900u);
    EXPECT_GE(o.ranges.back().second, 0x1900u);
    uint8_t v = 0;
    ASSERT_TRUE(g->read8(0x1900, &v));
    // The old buffer holds 0xA here and the new one 0xB, so the value shows which storage
    // answered.
    EXPECT_EQ(v, 0xB);
    // The observer is destroyed before the bench, being declared after it, so it is taken off the
    // generator first.
    g->setBusMasterObserver(nullptr);
}

// The page never serves bytes beyond its end, whoever calls it.
TEST(MemoryPage, AnAccessRunningPastThePageIsRefusedWhole)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::MemoryPage* page = bench.slave->getOrCreatePage(0x1000);
    uint8_t data[64] = {};
    uint8_t responses[8] = {};
    // Eight beats of 8 bytes are 0x40 bytes. From offset 0xFC8 they end at 0x1008, eight bytes
    // past the page; the last offset that would fit is 0xFC0. Offset 0xFFF leaves a single byte
    // inside.
    for (uint64_t offset : {uint64_t(0xFC8), uint64_t(0xFFF)}) {
        pv::bus_access_t r = record(3, 8, data, responses);
        EXPECT_EQ(page->handleWrite(pv::MemoryAttributes(), r, 0x1000 + offset), pv::Tx_Result::ABORT);
        // The response of the last beat is filled in too, though no beat was carried out.
        EXPECT_EQ(responses[7], pv::Tx_Result::ABORT);
    }
    // A single beat of 2 to the power of 40 bytes: a size calculated in 32 bits would wrap to zero
    // and pass the bounds check.
    pv::bus_access_t huge = record(40, 1, data, responses);
    EXPECT_EQ(page->handleRead(pv::MemoryAttributes(), huge, 0x1000), pv::Tx_Result::ABORT);
}

// One rule on every path: a beat's bytes are the bytes at its own address.
TEST(MemoryPage, MisalignedBeatsReadBackWhatWasWritten)
{
    MasterAndSlave bench;
    bench.makeMemory();
    pv::TransactionGenerator* g = bench.generator();
    const uint8_t pattern[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    for (int32_t log2 = 1; log2 <= 4; ++log2) {
        // The low bits are 3 for every size, so no beat is aligned, and the step of 0x40 keeps the
        // sizes apart from each other.
        const uint64_t address = 0x2003 + 0x40 * log2;
        ASSERT_TRUE(g->write(address, log2, pattern, false, nullptr));
        uint8_t back[16] = {};
        ASSERT_TRUE(g->read(address, log2, back, false, nullptr));
        EXPECT_EQ(0, std::memcmp(back, pattern, size_t(1) << log2)) << log2;
        // The byte just before the beat must still be zero; it would not be if the write had been
        // rounded down to an aligned address.
        uint8_t before = 0xFF;
        ASSERT_TRUE(g->read8(address - 1, &before));
        EXPECT_EQ(before, 0) << log2;
        // And as two beats.
        ASSERT_TRUE(g->writeBeats(address + 0x20, pattern, log2, 2, false, nullptr));
        // The second beat starts right after the first, at the misaligned address plus the beat
        // size, so both together read back as one unbroken stretch of the pattern.
        uint8_t two[32] = {};
        ASSERT_TRUE(g->readBeats(address + 0x20, two, log2, 2, false, nullptr));
        EXPECT_EQ(0, std::memcmp(two, pattern, size_t(2) << log2)) << log2;
    }
}

// Plain beats (one beat of plain data in a page of one block, no grant asked for) are served
// ahead of the page's general path. The same seeded accesses reach, through the pages' end
// points, a page of one block and a page that a device region at its end splits into blocks,
// which takes the general path: for every operation, shareability, beat size and configuration
// (accepted operations, tracked memory, widest beat, latencies, storage) both end alike: result,
// bytes, responses, the record, the uninitialised-read warnings and the memory left behind.
TEST(MemoryPage, PlainBeatsEndAsTheGeneralPathEndsThem)
{
    // A fixed seed gives the same accesses on each run, so a failing round and step can be
    // reproduced.
    uint64_t seed = 0x9A6E5EEDull;
    // A linear congruential generator. The result is taken from the high bits, since the low bits
    // of such a generator repeat after short periods. The argument must not be zero.
    auto next = [&seed](uint64_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % n;
    };
    constexpr uint64_t kPlainEnd = 0xF00; // the split page's device region starts here
    for (int round = 0; round < 120; ++round) {
        // About a third of the rounds use a random operation mask, a third the default with one
        // bit flipped, and a third the default itself.
        pv::slave_config_t config;
        if (next(3) == 0)
            config.accepted_operations = static_cast<uint32_t>(next(1ull << 32));
        else if (next(2) == 0)
            config.accepted_operations ^= 1u << next(32);
        config.tracked_memory = next(4) == 0 ? 1 : 0;
        // Runs from -1 to 6, where -1 sets no limit on the width of a beat.
        const int32_t maxLog2 = static_cast<int32_t>(next(8)) - 1;
        const uint64_t readLatency = next(4), writeLatency = next(4);
        const bool provided = next(2) == 0;
        SCOPED_TRACE(testing::Message() << "round " << round << " operations 0x" << std::hex
                                        << config.accepted_operations << std::dec << " tracked "
                                        << int(config.tracked_memory) << " max log2 " << maxLog2
                                        << (provided ? " provided" : " own"));
        // One slave with all it needs. The context and the storage are declared before the slave
        // and so outlive it, while the recorder attached to the slave goes first.
        struct Side
        {
            BareContext context;
            std::vector<uint8_t> storage = std::vector<uint8_t>(0x1000);
            std::unique_ptr<pv::BusSlave> slave;
            std::unique_ptr<TraceRecorder> warnings;
            pv::MemoryPage* page = nullptr;
        } sides[2];
        for (int k = 0; k < 2; ++k) {
            Side& side = sides[k];
            // The slave's own latencies are one higher than those given with provided storage, so
            // a page that charges from the wrong source ends with a different number.
            side.slave.reset(new pv::BusSlave(k == 0 ? "top.plain" : "top.split", &side.context, 0, maxLog2,
                                              readLatency + 1, writeLatency + 1));
            side.slave->setAccess(0, 0xFFFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
            // The one difference between the two sides: the region at 0xF00 forces the second page
            // into blocks of 256 bytes.
            if (k == 1)
                side.slave->setAccess(kPlainEnd, 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
            for (size_t i = 0; i < side.storage.size(); ++i)
                side.storage[i] = static_cast<uint8_t>(i * 7 + round);
            if (provided)
                side.slave->provideStorage(0, 0x1000, side.storage.data(), pv::StorageProvision::ReadWrite,
                                           readLatency, writeLatency);
            side.slave->configure(&config);
            side.warnings.reset(new TraceRecorder(side.slave->debugAdapter()->uninitializedRead));
            side.page = side.slave->getOrCreatePage(0);
        }
        ASSERT_FALSE(sides[0].page->isSplit());
        ASSERT_EQ(sides[1].page->blockLog2(), 8); // no access below kPlainEnd crosses a block
        // The random draws of a step are made before the loop over the sides, so both pages get
        // exactly the same access.
        for (int step = 0; step < 24; ++step) {
            const bool isRead = next(2) == 0;
            // One step in three takes an arbitrary operation number below 34; the others use the
            // ordinary operation of their direction.
            const ACE::ace_operation_t op =
                next(3) == 0 ? static_cast<ACE::ace_operation_t>(next(34)) : isRead ? ACE::ReadNoSnoop : ACE::Default;
            const int32_t log2 = static_cast<int32_t>(next(9)) - 1; // -1 (no data) to 7
            const uint32_t beats = next(6) == 0 ? 2 : 1;
            const uint64_t bytes = log2 < 0 ? 0 : uint64_t(beats) << log2;
            const uint64_t block = next(kPlainEnd >> 8) << 8;
            // The offset leaves room for the whole access within its 256-byte block. An access of
            // 256 bytes, two beats of 128, can only start at offset 0; one of 8 bytes can start
            // anywhere from 0 to 0xF8.
            const uint64_t address = block + next(0x100 - bytes + 1);
            pv::MemoryAttributes attributes;
            attributes.flags |= static_cast<uint32_t>(next(4)) << pv::MemoryAttributes::kShareabilityShift;
            if (next(12) == 0)
                attributes.flags |= pv::MemoryAttributes::kExclusive;
            if (next(12) == 0)
                attributes.setPayloadKind(pv::PayloadMetaData);
            // A beat wider than the slave takes is cut to its width, on a split page beat by beat:
            // never plain, and not the same cut on both pages.
            const bool withResponses = next(3) != 0 && !(maxLog2 >= 0 && maxLog2 < log2);
            // A requester may hand over no buffer at all: nothing is copied to or from it.
            const bool withData = next(8) != 0;
            SCOPED_TRACE(testing::Message() << "step " << step << (isRead ? " read" : " write")
                                            << (withData ? "" : " without a buffer") << " op " << op
                                            << " 0x" << std::hex << address << std::dec << " " << beats << "x2^"
                                            << log2 << " flags 0x" << std::hex << attributes.flags);
            // The data array holds the largest access, two beats of 128 bytes.
            struct Outcome
            {
                pv::Tx_Result result;
                std::array<uint8_t, 256> data;
                std::array<uint8_t, 2> responses;
                pv::bus_access_t access;
            } outcomes[2];
            // Serves as the data of a write and as the previous content of a read buffer, so bytes
            // that a read should leave alone are compared as well.
            std::array<uint8_t, 256> pattern;
            for (auto& b : pattern)
                b = static_cast<uint8_t>(next(256));
            const uint64_t userData = next(1000);
            for (int k = 0; k < 2; ++k) {
                Outcome& o = outcomes[k];
                // Each side gets its own copy before the record takes a pointer into it; sharing
                // one buffer would let the first side's read hide what the second did.
                o.data = pattern;
                o.responses = {0xEE, 0xEE};
                o.access = record(log2, beats, withData ? o.data.data() : nullptr,
                                  withResponses ? o.responses.data() : nullptr);
                o.access.operation = op;
                o.access.userData = userData;
                if (isRead) {
                    // A new channel for each access carries the attributes to the end point, so no
                    // grant or revocation from an earlier step can influence this one.
                    pv::Channel<pv::AccessRead>* channel = pv::Channel<pv::AccessRead>::create();
                    channel->initialise(attributes, nullptr);
                    pv::DownstreamRequest<pv::AccessRead> request(address, &o.access, channel);
                    o.result = sides[k].page->readEndPoint().handleRequest(&request);
                    channel->release();
                } else {
                    pv::Channel<pv::AccessWrite>* channel = pv::Channel<pv::AccessWrite>::create();
                    channel->initialise(attributes, nullptr);
                    pv::DownstreamRequest<pv::AccessWrite> request(address, &o.access, channel);
                    o.result = sides[k].page->writeEndPoint().handleRequest(&request);
                    channel->release();
                }
            }
            const Outcome &a = outcomes[0], &b = outcomes[1];
            EXPECT_EQ(a.result, b.result);
            EXPECT_EQ(a.data, b.data);
            EXPECT_EQ(a.responses, b.responses);
            EXPECT_EQ(a.access.operation, b.access.operation);
            EXPECT_EQ(a.access.flags, b.access.flags);
            EXPECT_EQ(a.access.beatsDone, b.access.beatsDone);
            EXPECT_EQ(a.access.beatCount, b.access.beatCount);
            EXPECT_EQ(a.access.beatLog2, b.access.beatLog2);
            // The two records point into different buffers, so the distance each pointer has moved
            // is compared, not the pointer.
            if (withData)
                EXPECT_EQ(a.access.data - a.data.data(), b.access.data - b.data.data());
            else
                EXPECT_TRUE(a.access.data == nullptr && b.access.data == nullptr);
            EXPECT_EQ(a.access.readGranted, b.access.readGranted);
            EXPECT_EQ(a.access.writeGranted, b.access.writeGranted);
            // No grant was asked for, so neither path may hand out a pointer.
            EXPECT_EQ(a.access.readGrant, nullptr);
            EXPECT_EQ(b.access.readGrant, nullptr);
            EXPECT_EQ(a.access.writeGrant, nullptr);
            EXPECT_EQ(b.access.writeGrant, nullptr);
            EXPECT_EQ(a.access.grantFirst, b.access.grantFirst);
            EXPECT_EQ(a.access.grantLast, b.access.grantLast);
            EXPECT_EQ(a.access.userData, b.access.userData);
            EXPECT_EQ(a.access.readLatency, b.access.readLatency);
            EXPECT_EQ(a.access.writeLatency, b.access.writeLatency);
            EXPECT_EQ(a.access.furtherFlag, b.access.furtherFlag);
            // The counts have to agree before the loop pairs the warnings by index. The lists grow
            // over the steps of a round.
            ASSERT_EQ(sides[0].warnings->events.size(), sides[1].warnings->events.size());
            for (size_t i = 0; i < sides[0].warnings->events.size(); ++i)
                EXPECT_EQ(sides[0].warnings->events[i].fields, sides[1].warnings->events[i].fields) << "warning " << i;
            // Stops at the first step that differs: after it the two memories may no longer match,
            // and the traces of this step name the cause.
            if (HasFailure())
                return;
        }
        // The memory left behind, and which of its bytes tracked memory counts as written.
        for (uint64_t offset = 0; offset < kPlainEnd; ++offset) {
            // Compared up to the start of the device region; beyond it the split page is not
            // memory.
            ASSERT_EQ(*sides[0].page->readSourceAt(offset), *sides[1].page->readSourceAt(offset)) << offset;
            const uint8_t* mapA = sides[0].page->unwrittenMap();
            const uint8_t* mapB = sides[1].page->unwrittenMap();
            ASSERT_EQ(mapA == nullptr, mapB == nullptr);
            if (mapA != nullptr) {
                // The map has one bit for each byte of the page: offset 0x0B is bit 3 of byte 1.
                // Either both pages have a map or neither has.
                ASSERT_EQ((mapA[offset >> 3] >> (offset & 7)) & 1, (mapB[offset >> 3] >> (offset & 7)) & 1) << offset;
            }
        }
    }
}

} // namespace

// The plain path serves a beat wider than the slave's widest beat only when the access takes no
// responses; with responses the general path cuts it to the slave's width, which leaves the
// record's beat count done as it came. Every width of slave and beat, both directions.
TEST(MemoryPage, ABeatPastTheSlavesWidthWithResponsesIsCutWhateverTheWidths)
{
    for (int32_t maxLog2 = -1; maxLog2 <= 6; ++maxLog2)
        for (int32_t log2 = 0; log2 <= 6; ++log2)
            for (int withResponses = 0; withResponses < 2; ++withResponses)
                for (int isRead = 0; isRead < 2; ++isRead) {
                    SCOPED_TRACE(testing::Message() << "widest " << maxLog2 << " beat " << log2
                                                    << (withResponses ? " responses" : "") << (isRead ? " read" : " write"));
                    BareContext context;
                    // The latencies 3 and 5 differ, so the charge checked below also shows that
                    // the right one was used for the direction.
                    pv::BusSlave slave("top.s", &context, 0, maxLog2, 3, 5);
                    slave.setAccess(0, 0xFFFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
                    pv::MemoryPage* page = slave.getOrCreatePage(0);
                    // The plain path is open to a page of one block, so a split page would make
                    // the test pass without reaching it.
                    ASSERT_FALSE(page->isSplit());
                    const uint64_t bytes = uint64_t(1) << log2;
                    uint8_t pattern[64], data[64];
                    // Values 1 to 64, with no zero among them, so a zero read from fresh memory
                    // cannot be mistaken for a byte left alone.
                    for (int i = 0; i < 64; ++i)
                        pattern[i] = data[i] = static_cast<uint8_t>(i + 1);
                    uint8_t responses[2] = {0x77, 0x77};
                    pv::bus_access_t access;
                    access.operation = isRead ? ACE::ReadNoSnoop : ACE::Default;
                    access.beatCount = 1;
                    access.beatLog2 = log2;
                    access.data = data;
                    access.responses = withResponses ? responses : nullptr;
                    const pv::MemoryAttributes attributes;
                    const pv::Tx_Result r = isRead ? page->handleRead(attributes, access, 0x40)
                                                   : page->handleWrite(attributes, access, 0x40);
                    // For example, a 16-byte beat on a slave of 4 bytes is cut when responses are
                    // asked for and ends with beatsDone 0. Without responses it is served in one
                    // piece and ends with 1.
                    const bool cut = withResponses && maxLog2 >= 0 && maxLog2 < log2;
                    EXPECT_EQ(r, pv::Tx_Result::OK);
                    EXPECT_EQ(access.beatsDone, cut ? 0u : 1u);
                    EXPECT_EQ(access.beatCount, 1u);
                    // The charge is made per byte and does not depend on the cut: 16 bytes cost 48
                    // for a read and 80 for a write.
                    EXPECT_EQ(access.userData, bytes * (isRead ? 3 : 5));
                    // Without a response buffer the array is not handed over, so its first byte
                    // must keep 0x77. The second byte has no beat of its own and stays in both
                    // cases.
                    EXPECT_EQ(responses[0], withResponses ? pv::Tx_Result(pv::Tx_Result::OK).asResponseByte() : 0x77);
                    EXPECT_EQ(responses[1], 0x77);
                    if (isRead) {
                        // Fresh memory reads as zeros; the bytes past the beat stay.
                        for (uint64_t i = 0; i < 64; ++i)
                            ASSERT_EQ(data[i], i < bytes ? 0 : pattern[i]) << i;
                    } else {
                        uint8_t back[64] = {};
                        // Reads all 64 bytes as one beat without responses, so by the rule above
                        // it is not cut. Bytes past the written beat must still be zero.
                        pv::bus_access_t readBack;
                        readBack.operation = ACE::ReadNoSnoop;
                        readBack.beatCount = 1;
                        readBack.beatLog2 = 6;
                        readBack.data = back;
                        ASSERT_EQ(page->handleRead(attributes, readBack, 0x40), pv::Tx_Result::OK);
                        for (uint64_t i = 0; i < 64; ++i)
                            ASSERT_EQ(back[i], i < bytes ? pattern[i] : 0) << i;
                    }
                }
}

namespace {

// The kernel's flags of the host mapping holding p ("" where none does).
std::string hostMappingFlags(const void* p)
{
    // The kernel lists each mapping as a header line with its address range followed by lines of
    // fields, one of which holds the flags.
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long low = 0, high = 0;
        // A header has its first colon in the device number, after the first space, while a field
        // line has it right after the name. Each header decides anew whether the lines after it
        // belong to the mapping that holds p; the upper bound is exclusive.
        if (std::sscanf(line.c_str(), "%llx-%llx ", &low, &high) == 2 && line.find(':') > line.find(' '))
            inside = low <= at && at < high;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    // Also the result when the list cannot be opened, since the loop then reads no line.
    return "";
}

// The flag hg marks a mapping advised to use large pages. The space before it matches the flag as
// the start of a word, and an empty answer counts as not shared.
bool sharesLargePages(const void* p) { return hostMappingFlags(p).find(" hg") != std::string::npos; }

} // namespace

// Fresh pattern memory a master asks direct write access to takes one large host page for its
// 2 MiB (the cores grant and fill the whole 2 MiB): its storage lies 2 MiB aligned and advised so.
// Memory first written without a grant, and memory whose pattern is zero (granted storage stays
// untouched there), keep their pages resident one by one.
TEST(MemoryPage, OnlyGrantedPatternStorageSharesALargeHostPage)
{
    // Without this kernel file large pages are not available, so the advice could not show up in
    // the flags and the test is skipped.
    if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0)
        GTEST_SKIP() << "the host kernel has no large anonymous pages";
    MasterAndSlave patterned;
    patterned.makeMemory();
    // The pattern must not be zero here: filling it in touches the storage, which is the case
    // where a large page is used.
    patterned.slaveControl.setFillPattern(0x11223344, 0x55667788);
    pv::TransactionGenerator* g = patterned.generator();
    pv::access_head_t head;
    pv::DMIDescriptor d;
    // Asks for write access to memory that nothing has touched yet; this first request decides how
    // the 2 MiB around it are kept.
    ASSERT_TRUE(g->acquireDMI(false, nullptr, &head, 0x205000, &d));
    ASSERT_EQ(d.rights, 3u);
    // The pointer belongs to d.low, so the distance from there to the page has to be added.
    const uint8_t* page = d.pointer + (0x205000 - d.low);
    uint32_t word;
    std::memcpy(&word, page + 8, 4);
    EXPECT_EQ(word, 0x11223344u); // the pattern, copied in
    // The page 0x205000 lies 0x5000 into its 2 MiB, which start at 0x200000. The host address of
    // that start must itself be a multiple of 2 MiB.
    const uint8_t* blockStart = page - 0x5000;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blockStart) % 0x200000, 0u);
    EXPECT_TRUE(sharesLargePages(page)) << hostMappingFlags(page);
    // The last byte of the same 2 MiB: the advice covers the whole of it and not just the page
    // granted.
    EXPECT_TRUE(sharesLargePages(blockStart + 0x1FFFFF));
    EXPECT_FALSE(sharesLargePages(blockStart + 0x200000)) << "the next 2 MiB was never touched";

    // A plain write first: its 2 MiB stays in small pages, also for a later grant there.
    const uint32_t v = 0xCAFEF00D;
    ASSERT_TRUE(g->write32(0x400010, &v));
    pv::MemoryPage* written = patterned.slave->findPage(0x400000);
    ASSERT_NE(written, nullptr);
    ASSERT_NE(written->writeStorageAt(0), nullptr);
    EXPECT_FALSE(sharesLargePages(written->writeStorageAt(0)));
    // A neighbouring page in the same 2 MiB, granted after the plain write: the choice made by the
    // first touch stands.
    ASSERT_TRUE(g->acquireDMI(false, nullptr, &head, 0x401000, &d));
    EXPECT_FALSE(sharesLargePages(d.pointer + (0x401000 - d.low)));
    // The word written before the grant must still be there, so granting the neighbour has not
    // replaced the storage of this page.
    std::memcpy(&word, written->readStorageAt(0x10), 4);
    EXPECT_EQ(word, v);

    MasterAndSlave zeroed;
    zeroed.makeMemory();
    // With a pattern of zero the storage needs no filling, and a grant on fresh memory leaves it
    // in small pages.
    zeroed.slaveControl.setFillPattern(0, 0);
    pv::TransactionGenerator* z = zeroed.generator();
    ASSERT_TRUE(z->acquireDMI(false, nullptr, &head, 0x5000, &d));
    EXPECT_FALSE(sharesLargePages(d.pointer + (0x5000 - d.low)));
}
