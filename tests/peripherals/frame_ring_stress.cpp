// The frame ring between a real producer thread and a real consumer thread (also run under
// ThreadSanitizer): every frame arrives whole, in order, and exactly once, while the ring
// fills up, wraps and recycles its chunks, and while the consumer holds frames back.
#include "peripherals/network/frame_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// The producer as the packet backends drive it, keeping each frame while the ring is full. The
// consumer refuses some frames once, as a device without room does, and now and then stops until
// the producer has found the ring full, so the ring is full many times and its positions wrap
// round the end of its space.
TEST(FrameRingStress, AFullRingKeepsFramesUntilTheConsumerTakesThemAndHeldFramesComeBackFirst)
{
    constexpr uint32_t kFrames = 60000;
    constexpr uint32_t kStopEvery = 1500;  // the consumer waits for a full ring this often
    std::mt19937 random(20260117);
    std::vector<uint32_t> lengths(kFrames), starts(kFrames);
    for (uint32_t n = 0; n < kFrames; ++n) {
        const uint32_t pick = random() % 32;
        lengths[n] = pick < 12 ? 1 + random() % 64 : pick < 26 ? 1514 : pick < 31 ? 9000 : FrameRing::kMaxPayload - random() % 2;
        starts[n] = (n * 16411u) % (1u << 18);  // a different start for every frame
    }
    // Frame n is the bytes of a random pool from starts[n] on.
    std::vector<uint8_t> pool((1u << 18) + FrameRing::kMaxPayload);
    for (uint8_t& b : pool)
        b = static_cast<uint8_t>(random());
    const auto bytesOf = [&](uint32_t n) { return pool.data() + starts[n]; };
    FrameRing ring;
    std::atomic<bool> stop{false}, producerDone{false}, producerFailed{false};
    std::atomic<uint32_t> fullSeen{0};  // times the producer found no room
    std::string producerProblem;        // read after the join
    std::thread producer([&] {
        for (uint32_t n = 0; n < kFrames && !stop.load();) {
            const uint32_t length = lengths[n];
            // Runs of frames come alternately the receiving backends' way (roomFor, then push)
            // and the sending one's (reserve and commit until the ring refuses).
            const bool askFirst = (n / 64) % 2 == 0;
            if (askFirst && !ring.roomFor(length)) {
                fullSeen.fetch_add(1);
                std::this_thread::yield();
                continue;
            }
            if (askFirst) {
                if (!ring.push(bytesOf(n), length)) {
                    producerProblem = "frame " + std::to_string(n) + " refused after roomFor said yes";
                    producerFailed.store(true);
                    break;
                }
                ++n;
                continue;
            }
            uint8_t* room = ring.reserve(length);
            if (!room) {
                fullSeen.fetch_add(1);
                std::this_thread::yield();
                continue;
            }
            std::memcpy(room, bytesOf(n), length);
            ring.commit(length);
            ++n;
        }
        producerDone.store(true);
    });

    uint32_t next = 0, wraps = 0, refusals = 0, stops = 0, fullStops = 0;
    uint32_t lastRead = ring.readPosition();
    bool heldOnce = false;  // the frame `next` was refused once already
    std::string problem;
    while (next < kFrames && problem.empty() && !producerFailed.load()) {
        if (next / kStopEvery > stops) {
            // Let the producer run into a full ring before taking anything more.
            ++stops;
            const uint32_t before = fullSeen.load();
            while (fullSeen.load() == before && !producerDone.load())
                std::this_thread::yield();
            fullStops += fullSeen.load() != before;
        }
        ring.drain([&](const uint8_t* p, uint32_t length) {
            if (!problem.empty())
                return false;
            if (length != lengths[next]) {
                problem = "frame " + std::to_string(next) + " has length " + std::to_string(length);
                return false;
            }
            if (std::memcmp(p, bytesOf(next), length) != 0) {
                problem = "frame " + std::to_string(next) + " differs";
                return false;
            }
            if (!heldOnce && (next * 2654435761u) % 41 == 0) {
                heldOnce = true;  // offered again on the next drain, before any later frame
                ++refusals;
                return false;
            }
            heldOnce = false;
            ++next;
            return true;
        });
        const uint32_t read = ring.readPosition();
        wraps += read < lastRead;
        lastRead = read;
    }
    stop.store(true);
    producer.join();
    EXPECT_EQ(producerProblem, "");
    EXPECT_EQ(problem, "");
    EXPECT_EQ(next, kFrames);
    EXPECT_TRUE(ring.empty());
    // The run really went through a full ring and round the end of the ring's space.
    EXPECT_GE(fullStops + 1, stops);
    EXPECT_GE(wraps, 2u);
    EXPECT_GT(refusals, 0u);
}

} // namespace
