// The frame ring on one thread against a plain queue: exact chunk fills, padding at a chunk's
// end, the entry refused because the ring would look empty, chunk recycling, size limits, and
// random runs whose every frame must come out whole and in order.
#include "peripherals/network/frame_ring.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t C = FrameRing::kChunkSize;
constexpr uint32_t kBig = FrameRing::kMaxPayload;  // an entry of 65584 bytes: two fill a chunk to 131168

Bytes frame(uint32_t length, uint32_t seed)
{
    Bytes b(length);
    for (uint32_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>(seed * 131 + i * 7 + (i >> 8));
    return b;
}

std::vector<Bytes> drainAll(FrameRing& ring)
{
    std::vector<Bytes> out;
    ring.drain([&](const uint8_t* p, uint32_t n) { out.emplace_back(p, p + n); });
    return out;
}

// Two big frames and a 16-byte one fill a chunk exactly.
void fillChunkExactly(FrameRing& ring, uint32_t seed)
{
    ASSERT_TRUE(ring.push(frame(kBig, seed).data(), kBig));
    ASSERT_TRUE(ring.push(frame(kBig, seed + 1).data(), kBig));
    ASSERT_TRUE(ring.push(frame(16, seed + 2).data(), 16));
}

TEST(FrameRing, AnEntryThatFillsItsChunkExactlyStaysThereAndTheNextStartsTheNextChunk)
{
    FrameRing ring;
    fillChunkExactly(ring, 1);
    EXPECT_EQ(ring.writePosition(), C);
    EXPECT_EQ(ring.allocatedChunks(), 1u);
    ASSERT_TRUE(ring.push(frame(40, 9).data(), 40));
    EXPECT_EQ(ring.writePosition(), C + 16 + 48);
    EXPECT_EQ(ring.allocatedChunks(), 2u);
    const std::vector<Bytes> got = drainAll(ring);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2], frame(16, 3));
    EXPECT_EQ(got[3], frame(40, 9));
    EXPECT_TRUE(ring.empty());
}

TEST(FrameRing, AnEntryThatDoesNotFitLeavesPaddingTheConsumerSkips)
{
    FrameRing ring;
    ASSERT_TRUE(ring.push(frame(kBig, 1).data(), kBig));
    ASSERT_TRUE(ring.push(frame(kBig, 2).data(), kBig));
    EXPECT_EQ(ring.writePosition(), C - 32);
    ASSERT_TRUE(ring.push(frame(100, 3).data(), 100));  // needs 128 bytes, 32 are left
    EXPECT_EQ(ring.writePosition(), C + 128);
    const std::vector<Bytes> got = drainAll(ring);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], frame(kBig, 1));
    EXPECT_EQ(got[1], frame(kBig, 2));
    EXPECT_EQ(got[2], frame(100, 3));
    EXPECT_EQ(ring.readPosition(), C + 128);
}

TEST(FrameRing, AFullRingRefusesWhatWouldMakeItLookEmptyAndRecyclesAllSixteenChunks)
{
    FrameRing ring;
    fillChunkExactly(ring, 0);
    ASSERT_EQ(drainAll(ring).size(), 3u);
    ASSERT_EQ(ring.readPosition(), C);  // the reader waits at the very start of chunk 1
    for (uint32_t chunk = 1; chunk < 16; ++chunk)
        fillChunkExactly(ring, chunk * 3);
    EXPECT_EQ(ring.writePosition(), 0u);
    ASSERT_TRUE(ring.push(frame(kBig, 100).data(), kBig));
    ASSERT_TRUE(ring.push(frame(kBig, 101).data(), kBig));
    EXPECT_EQ(ring.allocatedChunks(), 16u);
    // Exactly filling chunk 0 would move the writer onto the reader; so would padding.
    EXPECT_EQ(ring.reserve(16), nullptr);
    EXPECT_EQ(ring.reserve(1), nullptr);
    EXPECT_EQ(ring.reserve(100), nullptr);

    const std::vector<Bytes> got = drainAll(ring);
    ASSERT_EQ(got.size(), 15u * 3 + 2);
    EXPECT_EQ(got.front(), frame(kBig, 3));
    EXPECT_EQ(got.back(), frame(kBig, 101));
    // With the reader gone past, the same entry fits and the chunks are reused, not added.
    EXPECT_TRUE(ring.push(frame(16, 7).data(), 16));
    EXPECT_EQ(ring.writePosition(), C);
    EXPECT_EQ(ring.allocatedChunks(), 16u);
}

TEST(FrameRing, ChunksBehindTheReaderAreReusedInsteadOfAllocated)
{
    FrameRing ring;
    for (uint32_t i = 0; i < 200; ++i) {
        ASSERT_TRUE(ring.push(frame(kBig, i).data(), kBig));
        const std::vector<Bytes> got = drainAll(ring);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0], frame(kBig, i));
    }
    // 200 big frames take 100 chunks: the run went round the ring six times.
    EXPECT_LE(ring.allocatedChunks(), 2u);
}

TEST(FrameRing, PayloadSizesOutsideOneTo65568AreRefused)
{
    FrameRing ring;
    struct Case
    {
        uint32_t length;
        bool taken;
    } cases[] = {{0, false}, {1, true}, {65568, true}, {65569, false}, {0xFFFFFFFFu, false}};
    for (const Case& c : cases)
        EXPECT_EQ(ring.reserve(c.length) != nullptr, c.taken) << c.length;
    // Reserving again without a commit reuses the same place.
    uint8_t* first = ring.reserve(64);
    EXPECT_EQ(ring.reserve(64), first);
    ring.commit(64);
    EXPECT_EQ(ring.writePosition(), 80u);
}

TEST(FrameRing, RandomRunsDeliverEveryAcceptedFrameWholeAndInOrder)
{
    std::mt19937 random(71);
    for (int run = 0; run < 3; ++run) {
        FrameRing ring;
        std::deque<Bytes> expected;
        uint32_t seed = 0;
        for (int round = 0; round < 120; ++round) {
            const int pushes = static_cast<int>(random() % 40);
            for (int i = 0; i < pushes; ++i) {
                const uint32_t pick = random() % 10;
                const uint32_t length = pick < 5 ? 1 + random() % 128 : pick < 9 ? 1 + random() % 1514 : 1 + random() % kBig;
                const Bytes b = frame(length, ++seed);
                if (ring.push(b.data(), length))
                    expected.push_back(b);
                else
                    ASSERT_FALSE(ring.empty()) << "an empty ring refused " << length << " bytes";
            }
            for (const Bytes& got : drainAll(ring)) {
                ASSERT_FALSE(expected.empty());
                ASSERT_EQ(got, expected.front());
                expected.pop_front();
            }
            ASSERT_TRUE(expected.empty());
        }
        ring.clear();
        EXPECT_EQ(ring.allocatedChunks(), 0u);
        EXPECT_TRUE(ring.empty());
    }
}

} // namespace
