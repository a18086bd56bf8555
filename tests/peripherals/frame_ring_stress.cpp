// The frame ring between a real producer thread and a real consumer thread (also run under
// ThreadSanitizer): every frame arrives whole, in order, and exactly once, while the ring
// fills up, wraps and recycles its chunks.
#include "peripherals/network/frame_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

uint32_t lengthOf(uint32_t n)
{
    const uint32_t pick = (n * 2654435761u) >> 28;  // 0..15
    return pick < 8 ? 60 + n % 64 : pick < 15 ? 1514 - n % 7 : 1 + (n * 40503u) % FrameRing::kMaxPayload;
}

uint8_t byteOf(uint32_t n, uint32_t i) { return static_cast<uint8_t>(n ^ (i * 31) ^ (i >> 9)); }

TEST(FrameRingStress, TwoThreadsPassEveryFrameWholeAndInOrder)
{
    constexpr uint32_t kFrames = 60000;
    FrameRing ring;
    std::atomic<bool> failed{false};
    std::thread producer([&] {
        for (uint32_t n = 0; n < kFrames && !failed.load();) {
            const uint32_t length = lengthOf(n);
            uint8_t* room = ring.reserve(length);
            if (!room) {
                std::this_thread::yield();
                continue;
            }
            for (uint32_t i = 0; i < length; ++i)
                room[i] = byteOf(n, i);
            ring.commit(length);
            ++n;
        }
    });
    uint32_t next = 0;
    std::string problem;
    while (next < kFrames && problem.empty()) {
        ring.drain([&](const uint8_t* p, uint32_t length) {
            if (!problem.empty())
                return;
            if (length != lengthOf(next)) {
                problem = "frame " + std::to_string(next) + " has length " + std::to_string(length);
                return;
            }
            for (uint32_t i = 0; i < length; ++i)
                if (p[i] != byteOf(next, i)) {
                    problem = "frame " + std::to_string(next) + " differs at byte " + std::to_string(i);
                    return;
                }
            ++next;
        });
    }
    failed.store(!problem.empty());
    producer.join();
    EXPECT_EQ(problem, "");
    EXPECT_EQ(next, kFrames);
    EXPECT_TRUE(ring.empty());
    EXPECT_LE(ring.allocatedChunks(), FrameRing::kChunks);
}

} // namespace
