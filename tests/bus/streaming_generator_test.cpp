// The streaming generator: a window read block by block through direct page pointers or bounce
// buffers, checked byte for byte against what plain reads of the same memory give; the window's
// edges, refused accesses, revocations and the region chain's lifetime.
#include "bus/master/streaming_generator.h"
#include "endpoint_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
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
