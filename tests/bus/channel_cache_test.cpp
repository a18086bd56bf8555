// A master's channel caches: one address map per attribute record, hits and misses by window,
// the direct-pointer fast path and when it may not be used, grant recording, invalidation of
// cached and pending channels, resets, observers, and re-entrant hooks.
#include "endpoint_test_support.h"

#include "bus/master/channel_bus_master.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/master/random_context_transaction_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using bus_test::RangeObserver;
using bus_test::MasterAndSlave;

// One 8-byte read through a generator: its result, value, latency and whether a grant served it.
struct Read
{
    pv::Tx_Result result;
    uint64_t value, latency;
    bool granted;
};

Read Read8(pv::RandomContextTransactionGenerator& g, const pv::MemoryAttributes& attributes, uint64_t address)
{
    uint64_t v = 0;
    pv::transaction_context_t context;
    context.log2BeatSize = 3;
    context.beats = 1;
    context.data = reinterpret_cast<uint8_t*>(&v);
    context.userData = 100;
    const pv::Tx_Result result = g.read(&attributes, nullptr, address, &context);
    return Read{result, v, context.userData - 100, context.grantReceived};
}

struct CacheBench : MasterAndSlave
{
    CacheBench()
    {
        makeMemory();
        cm = &master->channelMaster();
    }
    pv::bus_access_t record(int32_t log2, uint32_t beats, uint8_t* data, uint8_t* responses = nullptr)
    {
        pv::bus_access_t r;
        r.beatLog2 = log2;
        r.beatCount = beats;
        r.data = data;
        r.responses = responses;
        return r;
    }
    // Direct access on in both directions, and the page at 0x3000 holding 1 to 16 at 0x3010.
    uint8_t* directOverNumberedStorage()
    {
        cm->readMap.enableDirectAccess();
        cm->writeMap.enableDirectAccess();
        uint8_t* storage = slave->getWriteStorage(0x3000, nullptr);
        for (int i = 0; i < 16; ++i)
            storage[0x10 + i] = static_cast<uint8_t>(i + 1);
        return storage;
    }
    // What the bus says when its map changed over [base, base + size - 1].
    void pvbusChanged(uint64_t base, uint64_t size) { slave->pvbus_s.busMapChanged(base, size); }
    pv::ChannelBusMaster* cm;
};

TEST(ChannelCache, EachAttributeRecordHasItsOwnChannels)
{
    CacheBench b;
    uint8_t v;
    pv::bus_access_t r = b.record(0, 1, &v);
    pv::MemoryAttributes plain, other;
    other.masterId = 3;
    auto first = b.cm->read(0x1000, r, plain);
    auto second = b.cm->read(0x1000, r, other);
    ASSERT_NE(first.channel, nullptr);
    ASSERT_NE(second.channel, nullptr);
    EXPECT_NE(first.channel, second.channel);
    EXPECT_EQ(b.cm->readMap.addressMapCount(), 2u);
    EXPECT_EQ(b.cm->readMap.cachedChannelCount(), 2u);
    // The last address of a window hits it; one above misses.
    EXPECT_EQ(b.cm->read(0x1FFF, r, plain).channel, first.channel);
    auto above = b.cm->read(0x2000, r, plain);
    EXPECT_NE(above.channel, first.channel);
    EXPECT_EQ(b.cm->readMap.cachedChannelCount(), 3u);
}

TEST(ChannelCache, TheDirectPathCopiesWithinTheGrantOnly)
{
    CacheBench b;
    b.directOverNumberedStorage();
    pv::MemoryAttributes a;
    uint8_t data[16] = {};
    uint8_t responses[4] = {};
    pv::bus_access_t r = b.record(2, 4, data, responses);
    auto miss = b.cm->read(0x3010, r, a);
    ASSERT_NE(miss.channel, nullptr);
    EXPECT_NE(miss.channel->directStorage[0], 0u);
    // Served by the copy: latency added, beats done, responses OK, no page visited.
    b.slave->provideStorage(0, 0, nullptr, pv::StorageProvision::None, 0, 0);
    std::memset(data, 0, sizeof data);
    std::memset(responses, 0, sizeof responses);
    miss.channel->directStorage[3] = 2;
    r = b.record(2, 4, data, responses);
    r.userData = 10;
    auto hit = b.cm->read(0x3010, r, a);
    EXPECT_EQ(hit.result, pv::Tx_Result::OK);
    EXPECT_EQ(hit.channel, miss.channel);
    EXPECT_EQ(data[15], 16);
    EXPECT_EQ(r.userData, 10u + 16 * 2);
    EXPECT_EQ(r.beatsDone, 4u);
    EXPECT_EQ(responses[3], pv::Tx_Result::OK);
    EXPECT_EQ(r.readGrant, reinterpret_cast<uint8_t*>(miss.channel->directStorage[0]));
    // A single beat leaves beats done and responses alone.
    uint8_t one = 0;
    uint8_t response = 0x55;
    pv::bus_access_t single = b.record(0, 1, &one, &response);
    b.cm->read(0x3011, single, a);
    EXPECT_EQ(one, 2);
    EXPECT_EQ(single.beatsDone, 0u);
    EXPECT_EQ(response, 0x55);
}

// An access handed over without a buffer, as memory itself takes it: on a channel with granted
// storage it moves no bytes to or from that storage, answers as memory does and leaves memory whole.
TEST(ChannelCache, AnAccessWithoutABufferNeverTakesTheCopy)
{
    CacheBench b;
    uint8_t* storage = b.directOverNumberedStorage();
    pv::MemoryAttributes a;
    uint8_t data[16] = {};
    pv::bus_access_t first = b.record(2, 4, data);
    auto granted = b.cm->read(0x3010, first, a);
    ASSERT_NE(granted.channel, nullptr);
    ASSERT_NE(granted.channel->directStorage[0], 0u);
    for (const bool isRead : {true, false}) {
        SCOPED_TRACE(isRead ? "read" : "write");
        uint8_t responses[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        pv::bus_access_t r = b.record(2, 4, nullptr, responses);
        const pv::Tx_Result result = isRead ? b.cm->read(0x3010, r, a).result : b.cm->write(0x3010, r, a).result;
        EXPECT_EQ(result, pv::Tx_Result::OK);
        EXPECT_EQ(r.data, nullptr);
        for (uint8_t response : responses)
            EXPECT_EQ(response, pv::Tx_Result(pv::Tx_Result::OK).asResponseByte());
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(storage[0x10 + i], i + 1) << i;
    }
}

// A device's generator copies to and from granted storage on its own; it must answer exactly as
// the caches' copy of the same access does, and route afresh once the bus map changed.
TEST(ChannelCache, TheGeneratorsCopyFromGrantedStorageAnswersAsTheCachesCopy)
{
    struct Case
    {
        bool isRead;
        int32_t log2;
        uint32_t beats;
        bool responses;
        uint64_t address;
    };
    const Case cases[] = {
        {true, 3, 1, false, 0x3010}, {true, 2, 4, true, 0x3020},  {true, 0, 1, true, 0x3FFF},
        {true, 6, 64, true, 0x3000}, {false, 3, 1, true, 0x3FF8}, {false, 2, 3, true, 0x3104},
        {false, 6, 2, false, 0x3040},
    };
    CacheBench b;
    std::unique_ptr<pv::RandomContextTransactionGenerator> g(b.control.createRandomContextTransactionGenerator());
    g->enableDirectAccess();
    uint8_t* storage = b.slave->getWriteStorage(0x3000, nullptr);
    ASSERT_NE(storage, nullptr);
    auto fill = [&] {
        for (int i = 0; i < 0x1000; ++i)
            storage[i] = static_cast<uint8_t>(i * 7 + 1);
    };
    const pv::MemoryAttributes a;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.isRead ? "read " : "write ") << std::hex << c.address << " log2 "
                                        << c.log2 << " beats " << c.beats);
        const size_t bytes = size_t(c.beats) << c.log2;
        // The first access of the page takes the grant; the latency shows in userData after.
        uint8_t prime[8] = {};
        pv::bus_access_t first = b.record(0, 1, prime);
        pv::Channel<pv::AccessRead>* readChannel = nullptr;
        if (c.isRead)
            readChannel = b.cm->read(c.address, first, a).channel;
        else
            b.cm->write(c.address, first, a).channel->directStorage[3] = 3;
        if (c.isRead) {
            ASSERT_NE(readChannel, nullptr);
            ASSERT_NE(readChannel->directStorage[0], 0u);
            readChannel->directStorage[3] = 3;
        }

        fill();
        std::vector<uint8_t> cacheData(bytes), cacheResponses(c.beats, 0x55);
        for (size_t i = 0; i < bytes; ++i)
            cacheData[i] = static_cast<uint8_t>(0xA0 + i);
        pv::bus_access_t r = b.record(c.log2, c.beats, cacheData.data(), c.responses ? cacheResponses.data() : nullptr);
        r.userData = 7;
        const pv::Tx_Result cacheResult = c.isRead ? b.cm->read(c.address, r, a).result : b.cm->write(c.address, r, a).result;
        const std::vector<uint8_t> cacheStorage(storage, storage + 0x1000);
        const bool cacheGranted = c.isRead ? r.readGranted != 0 : r.writeGranted != 0;

        fill();
        std::vector<uint8_t> data(bytes), responses(c.beats, 0x55);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(0xA0 + i);
        pv::transaction_context_t context;
        context.log2BeatSize = c.log2;
        context.beats = c.beats;
        context.data = data.data();
        context.response = c.responses ? responses.data() : nullptr;
        context.userData = 7;
        pv::access_head_t head;
        head.operation = ACE::ReadShared;
        head.headWord1 = 0x1234;
        head.flags = 0x0C;
        const pv::Tx_Result result =
            c.isRead ? g->read(&a, &head, c.address, &context) : g->write(&a, &head, c.address, &context);

        EXPECT_EQ(result, cacheResult);
        EXPECT_EQ(cacheResult, pv::Tx_Result::OK);
        EXPECT_EQ(data, cacheData);
        EXPECT_EQ(responses, cacheResponses);
        EXPECT_EQ(context.userData, r.userData);
        EXPECT_EQ(context.userData, 7u + bytes * 3);
        EXPECT_EQ(context.grantReceived, cacheGranted);
        EXPECT_TRUE(context.grantReceived);
        EXPECT_TRUE(std::equal(cacheStorage.begin(), cacheStorage.end(), storage));
        EXPECT_EQ(head.operation, ACE::ReadShared);
        EXPECT_EQ(head.headWord1, 0x1234u);
        EXPECT_EQ(head.flags, 0x0C);
    }

    // The page turns to aborting memory: the bus map changes and the copy must not outlive it.
    uint64_t v = 0;
    pv::transaction_context_t context;
    context.log2BeatSize = 3;
    context.beats = 1;
    context.data = reinterpret_cast<uint8_t*>(&v);
    ASSERT_EQ(g->read(&a, nullptr, 0x3010, &context), pv::Tx_Result::OK);
    ASSERT_TRUE(context.grantReceived);
    b.slaveControl.setAccess(0x3000, 0x4000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    EXPECT_EQ(g->read(&a, nullptr, 0x3010, &context), pv::Tx_Result::ABORT);
    EXPECT_FALSE(context.grantReceived);
    EXPECT_EQ(g->write(&a, nullptr, 0x3010, &context), pv::Tx_Result::ABORT);
    g.reset();
}

// The generator goes straight to the channel its last copy used; it must copy only where the
// master's own lookup would, and route afresh once the grant, the map or the attributes differ.
// A copy adds 3 to userData per byte (the latency set on the channels cached here); a routed
// access adds the slave's 0, and takes the grant again.
TEST(ChannelCache, TheGeneratorsKeptChannelCopiesOnlyWhereTheMastersLookupWould)
{
    CacheBench b;
    std::unique_ptr<pv::RandomContextTransactionGenerator> g(b.control.createRandomContextTransactionGenerator());
    g->enableDirectAccess();
    for (uint64_t page : {0x3000u, 0x4000u}) {
        uint8_t* storage = b.slave->getWriteStorage(page, nullptr);
        ASSERT_NE(storage, nullptr);
        for (int i = 0; i < 0x1000; ++i)
            storage[i] = static_cast<uint8_t>((page >> 12) * 16 + i);
    }
    pv::MemoryAttributes a, other;
    other.masterId = 9;
    auto read = [&](const pv::MemoryAttributes& attributes, uint64_t address) {
        return Read8(*g, attributes, address);
    };
    auto expected = [](uint64_t address) {
        uint64_t v = 0;
        for (uint64_t i = 0; i < 8; ++i)
            v |= uint64_t(static_cast<uint8_t>(((address + i) >> 12) * 16 + ((address + i) & 0xFFF))) << (8 * i);
        return v;
    };
    // Routed, then copied through the cache (which the generator keeps), then through the kept one.
    auto prime = [&](const pv::MemoryAttributes& attributes, uint64_t page) {
        ASSERT_EQ(read(attributes, page + 0x10).result, pv::Tx_Result::OK);
        pv::Channel<pv::AccessRead>* c = b.cm->readMap.addressMapFor(attributes).find(page + 0x10);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->directStorage[0], 0u);
        c->directStorage[3] = 3;
        for (uint64_t offset : {0x18u, 0x20u}) {
            const Read r = read(attributes, page + offset);
            EXPECT_EQ(r.value, expected(page + offset));
            EXPECT_EQ(r.latency, 24u);
            EXPECT_TRUE(r.granted);
        }
    };
    struct Case
    {
        const char* what;
        std::function<void()> change; // after priming 0x3000 under a
        const pv::MemoryAttributes* attributes;
        uint64_t address;
        pv::Tx_Result result;
        uint64_t latency;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, &a, 0x3FF8, pv::Tx_Result::OK, 24},
        {"another page", [] {}, &a, 0x4010, pv::Tx_Result::OK, 0},
        // Page by page: the first half copied through the cache, the second routed.
        {"an access past the page", [] {}, &a, 0x3FFC, pv::Tx_Result::OK, 12},
        {"other attributes", [] {}, &other, 0x3010, pv::Tx_Result::OK, 0},
        {"the grant withdrawn", [&] { b.device.port.revokePrefetch(nullptr, mn::range_t<uint64_t>{0x3000, 0x3FFF}); },
         &a, 0x3010, pv::Tx_Result::OK, 0},
        {"the map changed", [&] { b.pvbusChanged(0x3000, 0x1000); }, &a, 0x3010, pv::Tx_Result::OK, 0},
        {"the page aborting",
         [&] { b.slaveControl.setAccess(0x3000, 0x4000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT); }, &a,
         0x3010, pv::Tx_Result::ABORT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.makeMemory();
        prime(a, 0x3000);
        c.change();
        const Read r = read(*c.attributes, c.address);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.latency, c.latency);
        if (c.result == pv::Tx_Result::OK) {
            EXPECT_EQ(r.value, expected(c.address));
            EXPECT_TRUE(r.granted);
        }
        // Drop every cached channel, so that the next case starts from nothing.
        b.pvbusChanged(0, ~0ull);
    }
    g.reset();
}

// The generator holds the grant of the channel its last copy used: whatever its channel's
// storage words or window become, the next access answers as the channel itself now would.
// Copies through the kept grant add 3 per byte, as above; a routed access adds 0.
TEST(ChannelCache, TheGeneratorsKeptGrantFollowsItsChannelsStorageAndWindow)
{
    CacheBench b;
    std::unique_ptr<pv::RandomContextTransactionGenerator> g(b.control.createRandomContextTransactionGenerator());
    g->enableDirectAccess();
    uint8_t* pages[2] = {};
    for (uint64_t page : {0x3000u, 0x4000u}) {
        uint8_t* storage = b.slave->getWriteStorage(page, nullptr);
        ASSERT_NE(storage, nullptr);
        pages[page == 0x4000u] = storage;
        for (int i = 0; i < 0x1000; ++i)
            storage[i] = static_cast<uint8_t>((page >> 12) * 16 + i);
    }
    const pv::MemoryAttributes a;
    auto read = [&](uint64_t address) { return Read8(*g, a, address); };
    auto bytesOf = [](uint64_t address) {
        uint64_t v = 0;
        for (uint64_t i = 0; i < 8; ++i)
            v |= uint64_t(static_cast<uint8_t>(((address + i) >> 12) * 16 + ((address + i) & 0xFFF))) << (8 * i);
        return v;
    };
    struct Case
    {
        const char* what;
        std::function<void(pv::Channel<pv::AccessRead>*)> change; // of the kept channel over 0x3000
        uint64_t address;
        uint64_t valueOf; // the address whose bytes the read returns
        uint64_t latency;
    };
    const Case cases[] = {
        {"nothing changed", [](pv::Channel<pv::AccessRead>*) {}, 0x3020, 0x3020, 24},
        {"a new latency",
         [](pv::Channel<pv::AccessRead>* c) {
             c->directStorage[3] = 5;
             c->storageChanged();
         },
         0x3020, 0x3020, 40},
        {"storage elsewhere",
         [&](pv::Channel<pv::AccessRead>* c) {
             c->directStorage[0] = reinterpret_cast<uint64_t>(pages[1] + (c->directStorage[1] & 0xFFF));
             c->storageChanged();
         },
         0x3020, 0x4020, 24},
        {"the storage cleared",
         [](pv::Channel<pv::AccessRead>* c) {
             c->directStorage[0] = 0;
             c->directStorage[1] = 1;
             c->directStorage[2] = 0;
             c->directStorage[3] = 0;
             c->storageChanged();
         },
         0x3020, 0x3020, 0},
        // Windows only narrow: the lower half is routed afresh, the upper still copied.
        {"the window narrowed past the address",
         [](pv::Channel<pv::AccessRead>* c) { c->narrowWindow(0x3800, 0x3FFF, 0x3800); }, 0x3020, 0x3020, 0},
        {"the window narrowed around the address",
         [](pv::Channel<pv::AccessRead>* c) { c->narrowWindow(0x3800, 0x3FFF, 0x3800); }, 0x3820, 0x3820, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.makeMemory();
        ASSERT_EQ(read(0x3010).result, pv::Tx_Result::OK);
        pv::Channel<pv::AccessRead>* kept = b.cm->readMap.addressMapFor(a).find(0x3010);
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(kept->directStorage[0], 0u);
        kept->directStorage[3] = 3;
        ASSERT_EQ(read(0x3018).latency, 24u); // copied through the cache, whose channel is kept
        c.change(kept);
        const Read r = read(c.address);
        EXPECT_EQ(r.result, pv::Tx_Result::OK);
        EXPECT_EQ(r.value, bytesOf(c.valueOf));
        EXPECT_EQ(r.latency, c.latency);
        b.pvbusChanged(0, ~0ull);
    }
    g.reset();
}

// The cache keeps a channel under the end its window had when it was cached; a window narrowed
// since (here to the page's lower half, moved up by 0x100 downstream) no longer holds an address
// above it. A one-beat access there, short form and context form, read and write, must be routed
// afresh: the device sees it at the address a fresh bench routes it to, not through the narrowed
// channel's translation.
TEST(ChannelCache, ABeatPastItsCachedChannelsNarrowedWindowIsRoutedAfresh)
{
    enum Form { Short, Context };
    auto beat = [](pv::RandomContextTransactionGenerator& g, Form form, bool isRead, uint64_t address,
                   uint8_t* data) {
        const pv::MemoryAttributes a;
        if (form == Short)
            return isRead ? g.readBeat(&a, address, data, 1) : g.writeBeat(&a, address, data, 1);
        pv::transaction_context_t context;
        context.log2BeatSize = 1;
        context.beats = 1;
        context.data = data;
        return isRead ? g.read(&a, nullptr, address, &context) : g.write(&a, nullptr, address, &context);
    };
    for (Form form : {Short, Context}) {
        for (bool isRead : {false, true}) {
            SCOPED_TRACE(std::string(form == Short ? "short form " : "context form ") + (isRead ? "read" : "write"));
            // Where the access lands when nothing was cached or narrowed before.
            uint64_t expected = 0;
            {
                CacheBench fresh;
                fresh.slave->setAccess(0x5000, 0x6000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
                std::unique_ptr<pv::RandomContextTransactionGenerator> g(
                    fresh.control.createRandomContextTransactionGenerator());
                uint8_t data[2] = {1, 2};
                ASSERT_EQ(beat(*g, form, isRead, 0x5820, data), pv::Tx_Result::OK);
                ASSERT_EQ(fresh.device.calls.size(), 1u);
                expected = fresh.device.calls[0].address;
            }
            CacheBench b;
            b.slave->setAccess(0x5000, 0x6000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
            std::unique_ptr<pv::RandomContextTransactionGenerator> g(b.control.createRandomContextTransactionGenerator());
            uint8_t data[2] = {1, 2};
            ASSERT_EQ(beat(*g, form, isRead, 0x5010, data), pv::Tx_Result::OK);
            const pv::MemoryAttributes a;
            pv::Channel<pv::AccessRead>* readChannel = b.cm->readMap.addressMapFor(a).find(0x5010);
            pv::Channel<pv::AccessWrite>* writeChannel = b.cm->writeMap.addressMapFor(a).find(0x5010);
            if (isRead) {
                ASSERT_NE(readChannel, nullptr);
                readChannel->narrowWindow(readChannel->downstreamLow, readChannel->downstreamLow + 0x7FF,
                                          readChannel->downstreamLow + 0x100);
                ASSERT_EQ(readChannel->upstreamHigh, 0x57FFu);
            } else {
                ASSERT_NE(writeChannel, nullptr);
                writeChannel->narrowWindow(writeChannel->downstreamLow, writeChannel->downstreamLow + 0x7FF,
                                           writeChannel->downstreamLow + 0x100);
                ASSERT_EQ(writeChannel->upstreamHigh, 0x57FFu);
            }
            b.device.calls.clear();
            ASSERT_EQ(beat(*g, form, isRead, 0x5820, data), pv::Tx_Result::OK);
            ASSERT_EQ(b.device.calls.size(), 1u);
            EXPECT_EQ(b.device.calls[0].address, expected);
            EXPECT_EQ(b.device.calls[0].write, !isRead);
            g.reset();
        }
    }
}

TEST(ChannelCache, AGrantNarrowerThanTheWindowIsRefusedAndRouted)
{
    CacheBench b;
    b.cm->readMap.enableDirectAccess();
    b.slave->setAccess(0x5800, 0x6000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    pv::MemoryAttributes a;
    uint8_t v;
    pv::bus_access_t r = b.record(0, 1, &v);
    auto first = b.cm->read(0x5010, r, a);
    ASSERT_NE(first.channel, nullptr);
    EXPECT_TRUE(first.channel->masterFlag); // refused: the grant covers half the page
    EXPECT_EQ(first.channel->directStorage[0], 0u);
    const size_t calls = b.device.calls.size();
    pv::bus_access_t again = b.record(0, 1, &v);
    b.cm->read(0x5810, again, a);
    EXPECT_EQ(b.device.calls.size(), calls + 1); // routed, to the device half
    EXPECT_FALSE(again.grantRequested);          // a refused channel never asks again
}

TEST(ChannelCache, ExclusivesAndPayloadsNeverTakeTheCopy)
{
    CacheBench b;
    b.cm->readMap.enableDirectAccess();
    b.cm->writeMap.enableDirectAccess();
    pv::MemoryAttributes a;
    uint32_t v = 0;
    pv::bus_access_t r = b.record(2, 1, reinterpret_cast<uint8_t*>(&v));
    ASSERT_NE(b.cm->write(0x7000, r, a).channel->directStorage[0], 0u);
    pv::MemoryAttributes exclusive = a;
    exclusive.setExclusive(true);
    pv::bus_access_t w = b.record(2, 1, reinterpret_cast<uint8_t*>(&v));
    EXPECT_EQ(b.cm->write(0x7000, w, exclusive).result, pv::Tx_Result::EXCLUSIVEABORT);
}

TEST(ChannelCache, BusMapChangesRevokeOverlappingChannelsAndTellTheObserver)
{
    CacheBench b;
    RangeObserver o;
    b.cm->setObserver(&o);
    pv::MemoryAttributes a, other;
    other.masterId = 9;
    uint8_t v;
    pv::bus_access_t r = b.record(0, 1, &v);
    pv::Channel<pv::AccessRead>* c1 = b.cm->read(0x1000, r, a).channel;
    pv::Channel<pv::AccessRead>* c2 = b.cm->read(0x2000, r, a).channel;
    pv::Channel<pv::AccessRead>* c3 = b.cm->read(0x3000, r, a).channel;
    b.cm->read(0x9000, r, other);
    c3->addReference();
    c1->addReference();
    b.pvbusChanged(0x1800, 0x1000);
    EXPECT_TRUE(c1->isRevoked());
    EXPECT_TRUE(c3->isLive());
    EXPECT_EQ(b.cm->readMap.cachedChannelCount(), 2u);
    // Once per address map, also for the map where nothing overlapped.
    EXPECT_EQ(o.ranges.size(), 2u);
    EXPECT_EQ(o.ranges[0], std::make_pair(uint64_t(0x1800), uint64_t(0x27FF)));
    c1->release();
    c3->release();
    (void)c2;
    // Size 0 is the empty range.
    o.ranges.clear();
    b.pvbusChanged(0x1000, 0);
    ASSERT_FALSE(o.ranges.empty());
    EXPECT_EQ(o.ranges[0], std::make_pair(uint64_t(1), uint64_t(0)));
    b.cm->setObserver(nullptr);
}

// The address map remembers the channel it found last; a bus map change over that channel must
// leave nothing to find, whether the channel was found by search or through the page table.
TEST(ChannelCache, AChannelFoundLastIsNotFoundAfterABusMapChange)
{
    for (bool throughTable : {false, true}) {
        SCOPED_TRACE(throughTable ? "found through the page table" : "found by search");
        CacheBench b;
        pv::MemoryAttributes a;
        uint8_t v;
        pv::bus_access_t r = b.record(0, 1, &v);
        pv::Channel<pv::AccessRead>* first = b.cm->read(0x1000, r, a).channel;
        ASSERT_NE(first, nullptr);
        pv::ChannelAddressMap<pv::AccessRead>& map = b.cm->readMap.addressMapFor(a);
        if (throughTable) {
            // Another page found since, so the next find of the first comes from the table.
            pv::bus_access_t other = b.record(0, 1, &v);
            ASSERT_NE(b.cm->read(0x5000, other, a).channel, nullptr);
        }
        ASSERT_EQ(map.find(0x1010), first);
        first->addReference(); // alive, so that a memo left behind would hand it out
        b.pvbusChanged(0x1000, 0x1000);
        EXPECT_TRUE(first->isRevoked());
        EXPECT_EQ(map.find(0x1010), nullptr);
        pv::bus_access_t again = b.record(0, 1, &v);
        const auto fresh = b.cm->read(0x1010, again, a);
        EXPECT_EQ(fresh.result, pv::Tx_Result::OK);
        EXPECT_NE(fresh.channel, nullptr);
        EXPECT_NE(fresh.channel, first);
        first->release();
    }
}

TEST(ChannelCache, AResetCountsInCachedChannelsOnly)
{
    CacheBench b;
    pv::MemoryAttributes a;
    uint8_t v;
    pv::bus_access_t r = b.record(0, 1, &v);
    pv::Channel<pv::AccessRead>* c = b.cm->read(0x1000, r, a).channel;
    b.cm->resetChannels();
    b.cm->resetChannels();
    EXPECT_EQ(c->resetGeneration & 0xFFFF, 2u);
    EXPECT_EQ(b.cm->read(0x1000, r, a).result, pv::Tx_Result::OK);
}

// A reset while an access is in flight through a cached channel: RESET_OCCURRED, and the observer
// is told which counter moved.
TEST(ChannelCache, AResetDuringAnAccessIsReported)
{
    CacheBench b;
    b.slave->setAccess(0x2000, 0x3000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    RangeObserver o;
    b.cm->setObserver(&o);
    pv::MemoryAttributes a;
    uint8_t v;
    pv::bus_access_t r = b.record(0, 1, &v);
    ASSERT_NE(b.cm->read(0x2000, r, a).channel, nullptr);
    b.device.hook = [&](uint64_t, bool) { b.cm->resetChannels(); };
    EXPECT_EQ(b.cm->read(0x2000, r, a).result, pv::Tx_Result::RESET_OCCURRED);
    ASSERT_EQ(o.resets.size(), 1u);
    EXPECT_EQ(o.resets[0], (std::array<bool, 3>{true, false, false}));
    b.cm->setObserver(nullptr);
}

TEST(ChannelCache, ReplacingTheObserverMovesEveryCachedChannel)
{
    CacheBench b;
    RangeObserver first, second;
    b.cm->setObserver(&first);
    pv::MemoryAttributes a;
    uint8_t v;
    pv::bus_access_t r = b.record(0, 1, &v);
    pv::Channel<pv::AccessRead>* c = b.cm->read(0x1000, r, a).channel;
    ASSERT_EQ(c->busMasterObservers.size(), 1u);
    EXPECT_EQ(c->busMasterObservers.at(0), &first);
    b.cm->setObserver(&second);
    ASSERT_EQ(c->busMasterObservers.size(), 1u);
    EXPECT_EQ(c->busMasterObservers.at(0), &second);
    b.cm->setObserver(nullptr);
    EXPECT_EQ(c->busMasterObservers.size(), 0u);
}

// A bus-map change during a channel's first access: the channel is revoked and never cached.
TEST(ChannelCache, AChannelInvalidatedWhilePendingIsNotCached)
{
    CacheBench b;
    b.slave->setAccess(0x4000, 0x5000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    pv::MemoryAttributes a;
    uint8_t v;
    pv::bus_access_t r = b.record(0, 1, &v);
    b.device.hook = [&](uint64_t, bool) { b.pvbusChanged(0, 0x100000); };
    auto result = b.cm->read(0x4000, r, a);
    EXPECT_EQ(result.result, pv::Tx_Result::OK);
    EXPECT_EQ(result.channel, nullptr);
    EXPECT_EQ(b.cm->readMap.cachedChannelCount(), 0u);
    EXPECT_EQ(b.cm->readMap.pendingCount(), 0u);
}

// An access whose slave throws leaves nothing behind: a fresh channel is neither pending nor
// cached nor kept alive (the leak check sees it), a cached one keeps its references and no access
// in flight, and the next access to the address is served as usual.
TEST(ChannelCache, AThrowThroughAChannelLeavesNoCountBehind)
{
    struct Thrown
    {
    };
    for (bool write : {false, true})
        for (bool cachedFirst : {false, true}) {
            const std::string where = std::string(write ? "write" : "read") + (cachedFirst ? ", cached" : ", fresh");
            CacheBench b;
            b.slave->setAccess(0x4000, 0x5000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
            pv::MemoryAttributes a;
            uint8_t v = 0x5A;
            bool fail = false;
            b.device.hook = [&](uint64_t, bool) {
                if (fail)
                    throw Thrown();
            };
            const pv::ChannelAttributeMap<pv::AccessRead>& reads = b.cm->readMap;
            const pv::ChannelAttributeMap<pv::AccessWrite>& writes = b.cm->writeMap;
            // The access's result, and the in-flight count and references of the channel it used.
            uint32_t inFlight = 0, references = 0;
            auto access = [&] {
                pv::bus_access_t r = b.record(0, 1, &v);
                if (write) {
                    const auto w = b.cm->write(0x4000, r, a);
                    if (w.channel != nullptr)
                        inFlight = w.channel->accessesInFlight(), references = w.channel->references();
                    return w.result;
                }
                const auto rd = b.cm->read(0x4000, r, a);
                if (rd.channel != nullptr)
                    inFlight = rd.channel->accessesInFlight(), references = rd.channel->references();
                return rd.result;
            };
            const pv::Channel<pv::AccessRead>* readChannel = nullptr;
            const pv::Channel<pv::AccessWrite>* writeChannel = nullptr;
            if (cachedFirst) {
                ASSERT_EQ(access(), pv::Tx_Result::OK) << where;
                pv::bus_access_t r = b.record(0, 1, &v);
                if (write)
                    writeChannel = b.cm->write(0x4000, r, a).channel;
                else
                    readChannel = b.cm->read(0x4000, r, a).channel;
                ASSERT_TRUE(readChannel != nullptr || writeChannel != nullptr) << where;
            }
            const uint32_t referencesBefore = references;
            fail = true;
            EXPECT_THROW(access(), Thrown) << where;
            EXPECT_EQ(reads.pendingCount() + writes.pendingCount(), 0u) << where;
            EXPECT_EQ(reads.cachedChannelCount() + writes.cachedChannelCount(), cachedFirst ? 1u : 0u) << where;
            if (readChannel != nullptr) {
                EXPECT_EQ(readChannel->accessesInFlight(), 0u) << where;
                EXPECT_EQ(readChannel->references(), referencesBefore) << where;
            }
            if (writeChannel != nullptr) {
                EXPECT_EQ(writeChannel->accessesInFlight(), 0u) << where;
                EXPECT_EQ(writeChannel->references(), referencesBefore) << where;
            }
            fail = false;
            EXPECT_EQ(access(), pv::Tx_Result::OK) << where;
            EXPECT_EQ(inFlight, 0u) << where;
            EXPECT_EQ(write ? writes.cachedChannelCount() : reads.cachedChannelCount(), 1u) << where;
        }
}

// A nested access from inside the first access caches the channel first: the outer one uses it.
TEST(ChannelCache, ANestedAccessThatCachedTheAddressWins)
{
    CacheBench b;
    b.slave->setAccess(0x4000, 0x5000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    pv::MemoryAttributes a;
    uint8_t v, w;
    pv::bus_access_t outer = b.record(0, 1, &v);
    pv::Channel<pv::AccessRead>* nested = nullptr;
    bool once = true;
    b.device.hook = [&](uint64_t, bool) {
        if (!once)
            return;
        once = false;
        pv::bus_access_t inner = b.record(0, 1, &w);
        nested = b.cm->read(0x4004, inner, a).channel;
    };
    auto result = b.cm->read(0x4000, outer, a);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(result.channel, nested);
    EXPECT_EQ(b.cm->readMap.cachedChannelCount(), 1u);
}

class Hooks : public pv::ChannelAccessObserver
{
public:
    void before(const pv::MemoryAttributes&, uint64_t* context) override
    {
        EXPECT_EQ(*context, 0u);
        *context = 42;
        ++befores;
        if (dropFirst)
            dropFirst();
    }
    void direct(const pv::MemoryAttributes&, const uint64_t* latency) override { ++directs; }
    void after(const pv::MemoryAttributes&, uint64_t* context) override
    {
        EXPECT_EQ(*context, 42u);
        ++afters;
    }
    int befores = 0, directs = 0, afters = 0;
    std::function<void()> dropFirst;
};

TEST(ChannelCache, HooksSeeRoutedAndDirectAccessesAndMayDropTheChannel)
{
    CacheBench b;
    b.cm->readMap.enableDirectAccess();
    pv::MemoryAttributes a;
    uint8_t v;
    Hooks hooks;
    pv::bus_access_t r = b.record(0, 1, &v);
    auto first = b.cm->readMap.access(0x1000, r, a, static_cast<pv::Channel<pv::AccessRead>::Handler*>(b.cm), &hooks);
    ASSERT_NE(first.channel, nullptr);
    EXPECT_EQ(hooks.befores, 1);
    EXPECT_EQ(hooks.afters, 1);
    b.cm->readMap.access(0x1000, r, a, static_cast<pv::Channel<pv::AccessRead>::Handler*>(b.cm), &hooks);
    EXPECT_EQ(hooks.directs, 1);
    // A hook that drops the cached channel: the access is routed anew.
    pv::bus_access_t other = b.record(0, 1, &v);
    pv::MemoryAttributes m2;
    m2.masterId = 2;
    b.cm->readMap.access(0x8000, other, m2, static_cast<pv::Channel<pv::AccessRead>::Handler*>(b.cm), nullptr);
    hooks.dropFirst = [&] { b.pvbusChanged(0x8000, 0x1000); };
    auto again = b.cm->readMap.access(0x8000, other, m2, static_cast<pv::Channel<pv::AccessRead>::Handler*>(b.cm), &hooks);
    EXPECT_EQ(again.result, pv::Tx_Result::OK);
    EXPECT_NE(again.channel, nullptr);
}

} // namespace

namespace {

// Routes everything to output 0; grants pass only when the decision allows them.
struct Routing
{
    uint32_t remap(pv::RemapRequest& r)
    {
        r.allowStorageGrants = allowGrants ? 1 : 0;
        return 0;
    }
    bool allowGrants = true;
};

TEST(ChannelCache, AGrantPassesARouterThatAllowsIt)
{
    for (bool allow : {true, false}) {
        std::unique_ptr<pv::BusSlave> slave(new pv::BusSlave("top.mem", nullptr, 0, 6, 0, 0));
        pv::BusMasterImpl master("top.cpu[0].pvbusmaster", nullptr);
        mn::ComponentFactory* f = pv::PVBusMapper_GetFactory();
        std::unique_ptr<mn::Component> router(
            static_cast<mn::Component*>(f->instantiate("top.router", nullptr, mn::Params())));
        f->release();
        master.pvbus_m.connect(router->findPort("pvbus_s"));
        router->findPortIndexed("pvbus_m", 0)->connect(slave->findPort("pvbus_s"));
        pv::PVBusMapperControl control;
        Routing routing;
        routing.allowGrants = allow;
        router->findPort("control")->connect(&control);
        control.remap.bindBehaviour<&Routing::remap>(&routing);
        slave->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        master.channelMaster().readMap.enableDirectAccess();
        uint64_t v = 0;
        pv::bus_access_t r;
        r.beatLog2 = 3;
        r.beatCount = 1;
        r.data = reinterpret_cast<uint8_t*>(&v);
        auto result = master.channelMaster().read(0x10000, r, pv::MemoryAttributes());
        EXPECT_EQ(result.result, pv::Tx_Result::OK);
        ASSERT_NE(result.channel, nullptr);
        EXPECT_EQ(result.channel->upstreamLow, 0x10000u);
        EXPECT_EQ(result.channel->upstreamHigh, 0x10FFFu);
        EXPECT_EQ(result.channel->directStorage[0] != 0, allow);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(result.channel->directStorage[0]),
                  allow ? slave->findPage(0x10000)->readStorageAt(0) : nullptr);
        router.reset();
    }
}

} // namespace
