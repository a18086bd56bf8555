// The streaming generator: a window read block by block through direct page pointers or bounce
// buffers, checked byte for byte against what plain reads of the same memory give; the window's
// edges, refused accesses, revocations and the region chain's lifetime.
#include "bus/master/streaming_generator.h"
#include "endpoint_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

using bus_test::MasterAndSlave;

namespace {

struct StreamBench
{
    explicit StreamBench(pv::accessMode mode = pv::ACCESSMODE_MEMORY)
    {
        bench.slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, mode);
        stream.reset(bench.control.createStreamingTransactionGenerator());
        impl = dynamic_cast<pv::StreamingTransactionGeneratorImpl*>(stream.get());
    }
    // A known pattern over [base, base + size), written through a plain generator.
    void fill(uint64_t base, uint64_t size, uint32_t seed)
    {
        std::mt19937 random(seed);
        pv::TransactionGenerator* g = bench.generator();
        for (uint64_t a = base; a < base + size; a += 8) {
            uint64_t v = (uint64_t(random()) << 32) | random();
            ASSERT_TRUE(g->write(a, 3, reinterpret_cast<uint8_t*>(&v), false, nullptr));
            expected[a] = v;
        }
    }
    uint8_t expectedByte(uint64_t a) { return static_cast<uint8_t>(expected[a & ~uint64_t(7)] >> (8 * (a & 7))); }

    MasterAndSlave bench;
    std::unique_ptr<pv::StreamingTransactionGenerator> stream;
    pv::StreamingTransactionGeneratorImpl* impl;
    std::map<uint64_t, uint64_t> expected;
};

} // namespace

TEST(StreamingGenerator, AFreshOrMisplacedStreamDeliversNothing)
{
    StreamBench b;
    const uint8_t* block = reinterpret_cast<const uint8_t*>(1);
    uint32_t length = 16;
    EXPECT_FALSE(b.stream->nextBlock(block, length));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0u);
    b.stream->setWindow(0x1000, 0x2000);
    b.stream->seek(0x3000); // outside
    length = 16;
    EXPECT_FALSE(b.stream->nextBlock(block, length));
    EXPECT_EQ(length, 0u);
}

TEST(StreamingGenerator, AWindowIsDeliveredPageByPageWithTheRightBytes)
{
    for (pv::accessMode mode : {pv::ACCESSMODE_MEMORY, pv::ACCESSMODE_DEVICE}) {
        StreamBench b(mode);
        if (mode == pv::ACCESSMODE_DEVICE) {
            for (uint64_t a = 0x1000; a < 0x3000; ++a)
                b.bench.device.bytes[a] = static_cast<uint8_t>(a * 7 + 3);
            for (uint64_t a = 0x1000; a < 0x3000; a += 8) {
                uint64_t v;
                std::memcpy(&v, &b.bench.device.bytes[a], 8);
                b.expected[a] = v;
            }
        } else {
            b.fill(0x1000, 0x2000, 5);
        }
        b.stream->setWindow(0x1000, 0x2000);
        b.stream->seek(0x1800);
        const uint8_t* block;
        uint32_t length = 0x10000;
        ASSERT_TRUE(b.stream->nextBlock(block, length)) << mode;
        EXPECT_EQ(length, 0x800u); // the rest of the page
        for (uint32_t i = 0; i < length; ++i)
            ASSERT_EQ(block[i], b.expectedByte(0x1800 + i)) << mode << " at " << i;
        length = 0x10000;
        ASSERT_TRUE(b.stream->nextBlock(block, length));
        EXPECT_EQ(length, 0x1000u);
        for (uint32_t i = 0; i < length; ++i)
            ASSERT_EQ(block[i], b.expectedByte(0x2000 + i)) << mode << " at " << i;
        length = 0x10000;
        EXPECT_FALSE(b.stream->nextBlock(block, length)); // the end of the window
        // Small blocks across a page end: the rest of the page, then on.
        b.stream->seek(0x1FF0);
        length = 0x100;
        ASSERT_TRUE(b.stream->nextBlock(block, length));
        EXPECT_EQ(length, 16u);
        EXPECT_EQ(block[0], b.expectedByte(0x1FF0));
        length = 0x100;
        ASSERT_TRUE(b.stream->nextBlock(block, length));
        EXPECT_EQ(length, 0x100u);
        EXPECT_EQ(block[0xFF], b.expectedByte(0x20FF));
        // A zero-length block delivers nothing and does not move.
        length = 0;
        ASSERT_TRUE(b.stream->nextBlock(block, length));
        EXPECT_EQ(length, 0u);
        length = 1;
        ASSERT_TRUE(b.stream->nextBlock(block, length));
        EXPECT_EQ(block[0], b.expectedByte(0x2100));
    }
}

TEST(StreamingGenerator, ALongStreamMatchesPlainReads)
{
    StreamBench b;
    b.fill(0x10000, 0x10000, 9);
    b.stream->setWindow(0x10003, 0xFFF0);
    b.stream->seek(0x10003);
    std::mt19937 random(3);
    uint64_t at = 0x10003;
    const uint8_t* block;
    uint32_t length;
    for (;;) {
        length = 1 + random() % 3000;
        if (!b.stream->nextBlock(block, length))
            break;
        for (uint32_t i = 0; i < length; ++i)
            ASSERT_EQ(block[i], b.expectedByte(at + i)) << std::hex << at + i;
        at += length;
    }
    EXPECT_EQ(at, 0x10003u + 0xFFF0);
}

TEST(StreamingGenerator, RefusedReadsAreFailuresAndRevokedPagesAreReadAgain)
{
    StreamBench b;
    b.fill(0x4000, 0x2000, 1);
    b.bench.slaveControl.setAccess(0x5000, 0x6000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    b.stream->setWindow(0x4000, 0x2000);
    b.stream->seek(0x4F00);
    const uint8_t* block;
    uint32_t length = 0x100;
    ASSERT_TRUE(b.stream->nextBlock(block, length));
    length = 0x100;
    EXPECT_FALSE(b.stream->nextBlock(block, length)); // the aborting page: never "true with nothing"
    EXPECT_EQ(block, nullptr);
    length = 0x100;
    EXPECT_FALSE(b.stream->nextBlock(block, length)); // nor on a retry
    // Making the page memory again revokes what was held; the stream reads afresh.
    b.bench.slaveControl.setAccess(0x4000, 0x6000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    b.fill(0x5000, 0x1000, 2);
    length = 0x100;
    ASSERT_TRUE(b.stream->nextBlock(block, length));
    EXPECT_EQ(block[0], b.expectedByte(0x5000));
    b.stream->seek(0x4000);
    length = 8;
    ASSERT_TRUE(b.stream->nextBlock(block, length));
    EXPECT_EQ(block[7], b.expectedByte(0x4007));
}

TEST(StreamingGenerator, TheRegionChainLivesUntilTheWindowOrAttributesChange)
{
    StreamBench b;
    b.fill(0, 0x4000, 4);
    b.stream->setWindow(0, 0x4000);
    b.stream->seek(0x2000);
    const uint8_t* block;
    uint32_t length = 16;
    ASSERT_TRUE(b.stream->nextBlock(block, length));
    const size_t regions = b.impl->regionCount();
    EXPECT_GE(regions, 1u);
    b.stream->setWindow(0, 0x4000); // the same window
    EXPECT_EQ(b.impl->regionCount(), regions);
    b.stream->setWindow(0, 0x3000);
    EXPECT_EQ(b.impl->regionCount(), 0u);
    b.stream->seek(0x10);
    length = 16;
    ASSERT_TRUE(b.stream->nextBlock(block, length));
    EXPECT_EQ(block[0], b.expectedByte(0x10));
    pv::MemoryAttributes a;
    a.masterId = 7;
    b.stream->setMemoryAttributes(a);
    EXPECT_EQ(b.impl->regionCount(), 0u);
    b.stream->seek(0x10);
    length = 16;
    ASSERT_TRUE(b.stream->nextBlock(block, length));
    EXPECT_EQ(block[15], b.expectedByte(0x1F));
    b.stream->setUnprotectedGrants(true);
    EXPECT_EQ(b.impl->regionCount(), 0u);
}

namespace {

// A window read through once: the bytes delivered and, by block start, each block's length and
// whether the stream vouched for it.
struct Pass
{
    std::vector<uint8_t> bytes;
    std::map<uint64_t, bool> unchangedAt;
    std::map<uint64_t, uint32_t> lengthAt;
};

Pass readWindow(pv::StreamingTransactionGenerator& stream, uint64_t base, uint64_t size, uint32_t piece)
{
    Pass pass;
    stream.setWindow(base, size);
    stream.seek(base);
    uint64_t at = base;
    while (at < base + size) {
        const uint8_t* block = nullptr;
        uint32_t length = piece;
        bool unchanged = true;
        if (!stream.nextTrackedBlock(block, length, unchanged))
            break;
        pass.unchangedAt[at] = unchanged;
        pass.lengthAt[at] = length;
        pass.bytes.insert(pass.bytes.end(), block, block + length);
        at += length;
    }
    return pass;
}

// Some block of the pass overlapping [first, last] was vouched for.
bool anyVouched(const Pass& pass, uint64_t first, uint64_t last)
{
    for (const auto& b : pass.unchangedAt)
        if (b.second && b.first <= last && b.first + pass.lengthAt.at(b.first) > first)
            return true;
    return false;
}

} // namespace

TEST(StreamingGenerator, HeldPagesAreVouchedForUntilAnyWriterTouchesThem)
{
    constexpr uint64_t kBase = 0x8000, kSize = 0x3000;
    constexpr uint32_t kPiece = 0x300; // blocks that cross page ends
    // Each writer changes bytes around 0x8FFE..0x9001 or a single byte; first and last give the
    // range it writes.
    struct Writer
    {
        const char* name;
        uint64_t first, last;
        std::function<void(StreamBench&, pv::RandomContextTransactionGenerator&, uint8_t)> write;
    };
    const std::vector<Writer> writers = {
        {"a core's store through its direct-access cache", 0x9004, 0x9007,
         [](StreamBench&, pv::RandomContextTransactionGenerator& core, uint8_t v) {
             uint32_t word = 0x01010101u * v;
             pv::MemoryAttributes a;
             ASSERT_EQ(core.writeBeat(&a, 0x9004, reinterpret_cast<uint8_t*>(&word), 2), pv::Tx_Result::OK);
         }},
        {"a plain byte store", 0xA7FF, 0xA7FF,
         [](StreamBench& b, pv::RandomContextTransactionGenerator&, uint8_t v) {
             ASSERT_TRUE(b.bench.generator()->write8(0xA7FF, &v));
         }},
        {"a transfer in bursts either side of a page end", 0x8FF0, 0x900F,
         [](StreamBench& b, pv::RandomContextTransactionGenerator&, uint8_t v) {
             std::vector<uint8_t> data(16, v);
             pv::TransactionGenerator* dma = b.bench.generator();
             ASSERT_TRUE(dma->writeBeats(0x8FF0, data.data(), 2, 4, false, nullptr));
             ASSERT_TRUE(dma->writeBeats(0x9000, data.data(), 2, 4, false, nullptr));
         }},
        {"a debug write", 0x8000, 0x8000,
         [](StreamBench& b, pv::RandomContextTransactionGenerator&, uint8_t v) {
             ASSERT_TRUE(b.bench.generator()->write8(0x8000, &v, true));
         }},
        {"the memory's own debug view", 0xAFFF, 0xAFFF,
         [](StreamBench& b, pv::RandomContextTransactionGenerator&, uint8_t v) {
             uint64_t limit = 0;
             uint8_t* host = b.bench.slave->getWriteStorage(0xAFFF, &limit);
             ASSERT_NE(host, nullptr);
             *host = v;
         }},
        {"a fill", 0x9800, 0x98FF,
         [](StreamBench& b, pv::RandomContextTransactionGenerator&, uint8_t v) {
             pv::Tx_Result r(pv::Tx_Result::ABORT);
             ASSERT_EQ(b.bench.generator()->fill(0x9800, 0x100, v, false, &r), 0x100u);
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        StreamBench b;
        b.fill(kBase, kSize, 11);
        // The core: a second master on the same memory whose stores go through granted storage.
        pv::BusMasterImpl coreMaster("top.core.pvbusmaster", nullptr);
        coreMaster.pvbus_m.connect(b.bench.slave->findPort("pvbus_s"));
        pv::TransactionMasterControl coreControl;
        coreControl.connect(coreMaster.findPort("control"));
        std::unique_ptr<pv::RandomContextTransactionGenerator> core(
            coreControl.createRandomContextTransactionGenerator());
        core->enableDirectAccess();
        w.write(b, *core, 0x5A); // writers hold their grants before the stream takes its own

        const Pass first = readWindow(*b.stream, kBase, kSize, kPiece);
        ASSERT_EQ(first.bytes.size(), kSize);
        EXPECT_FALSE(anyVouched(first, kBase, kBase + kSize - 1)) << "nothing was delivered before";
        const Pass second = readWindow(*b.stream, kBase, kSize, kPiece);
        EXPECT_EQ(second.bytes, first.bytes);
        for (const auto& block : second.unchangedAt)
            EXPECT_TRUE(block.second) << std::hex << block.first;

        w.write(b, *core, 0xC3);
        const Pass third = readWindow(*b.stream, kBase, kSize, kPiece);
        ASSERT_EQ(third.bytes.size(), kSize);
        for (uint64_t a = w.first; a <= w.last; ++a)
            EXPECT_EQ(third.bytes[a - kBase], 0xC3) << std::hex << a;
        EXPECT_FALSE(anyVouched(third, w.first, w.last));
        // Pages the writer left alone are still vouched for; the bytes the stream gives equal a
        // debug read of the memory everywhere.
        const uint64_t pageFirst = w.first & ~uint64_t(0xFFF), pageLast = w.last | 0xFFF;
        for (const auto& block : third.unchangedAt)
            if (block.first + third.lengthAt.at(block.first) <= pageFirst || block.first > pageLast) {
                EXPECT_TRUE(block.second) << std::hex << block.first;
            }
        std::vector<uint8_t> memory(kSize);
        pv::TransactionGenerator* debugger = b.bench.generator();
        for (uint64_t a = 0; a < kSize; ++a)
            ASSERT_TRUE(debugger->read8(kBase + a, &memory[a], true));
        EXPECT_EQ(third.bytes, memory);
        // And once read again, the written page is vouched for once more.
        const Pass fourth = readWindow(*b.stream, kBase, kSize, kPiece);
        EXPECT_EQ(fourth.bytes, memory);
        for (const auto& block : fourth.unchangedAt)
            EXPECT_TRUE(block.second) << std::hex << block.first;
    }
}

TEST(StreamingGenerator, NothingIsVouchedForWithoutAProtectedDirectPointer)
{
    // Device memory comes through bounce buffers; unprotected grants do not stop writers.
    for (bool device : {true, false}) {
        SCOPED_TRACE(device ? "device memory" : "unprotected grants");
        StreamBench b(device ? pv::ACCESSMODE_DEVICE : pv::ACCESSMODE_MEMORY);
        if (!device) {
            b.fill(0x1000, 0x2000, 3);
            b.stream->setUnprotectedGrants(true);
        }
        for (int pass = 0; pass < 3; ++pass) {
            const Pass p = readWindow(*b.stream, 0x1000, 0x2000, 0x1000);
            EXPECT_EQ(p.bytes.size(), 0x2000u);
            EXPECT_FALSE(anyVouched(p, 0x1000, 0x2FFF)) << pass;
        }
    }
    // A window moved over the same memory starts afresh; a revoked page is not vouched for.
    StreamBench b;
    b.fill(0, 0x4000, 8);
    readWindow(*b.stream, 0x1000, 0x2000, 0x800);
    EXPECT_TRUE(anyVouched(readWindow(*b.stream, 0x1000, 0x2000, 0x800), 0x1000, 0x2FFF));
    EXPECT_FALSE(anyVouched(readWindow(*b.stream, 0x1000, 0x3000, 0x800), 0x1000, 0x3FFF));
    b.bench.slaveControl.setAccess(0x2000, 0x3000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    const Pass p = readWindow(*b.stream, 0x1000, 0x3000, 0x800);
    EXPECT_TRUE(anyVouched(p, 0x1000, 0x1FFF));
    EXPECT_FALSE(anyVouched(p, 0x2000, 0x2FFF));
    // A pass that stopped half way: only what it delivered is vouched for the next time.
    readWindow(*b.stream, 0x1000, 0x3000, 0x800); // the same window: the pages stay held
    b.bench.slaveControl.setAccess(0x2000, 0x4000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    b.stream->seek(0x2000);
    for (int i = 0; i < 2; ++i) {
        const uint8_t* block;
        uint32_t length = 0x800;
        bool unchanged = true;
        ASSERT_TRUE(b.stream->nextTrackedBlock(block, length, unchanged));
        EXPECT_FALSE(unchanged);
    }
    const Pass after = readWindow(*b.stream, 0x1000, 0x3000, 0x800);
    EXPECT_TRUE(anyVouched(after, 0x1000, 0x2FFF));
    EXPECT_FALSE(anyVouched(after, 0x3000, 0x3FFF));
    EXPECT_TRUE(after.unchangedAt.at(0x1000) && after.unchangedAt.at(0x2000) && after.unchangedAt.at(0x2800));
}
