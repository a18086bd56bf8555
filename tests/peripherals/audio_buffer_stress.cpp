// The audio buffer's ring and pacing state under two real threads: the simulation side writes
// numbered frames and asks for the fill level while the device side runs the callback in a
// tight loop. Every frame that plays must come once, in order, with only silence between.
#include "peripherals/visualisation/audio_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

TEST(AudioBufferStress, FramesPlayOnceAndInOrderWhileBothSidesRun)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    kt_vis::PVSdlAudioBuffer buffer(kt_vis::PVSdlAudioBuffer::Clock(), false);
    ASSERT_FALSE(buffer.deviceOpen());
    buffer.start();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> written{0};
    std::thread producer([&] {
        std::vector<uint32_t> chunk(700);
        uint32_t next = 1; // 0 is silence
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
        while (std::chrono::steady_clock::now() < end) {
            for (size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = next + static_cast<uint32_t>(i);
            const uint64_t taken = buffer.writeFrames(chunk.data(), chunk.size());
            next += static_cast<uint32_t>(taken);
            written = next - 1;
            (void)buffer.getFillLevel();
            if (taken == 0)
                std::this_thread::yield();
        }
        done = true;
    });
    std::vector<uint32_t> out(2048);
    uint32_t expected = 1;
    uint64_t played = 0;
    bool inOrder = true;
    while (!done || buffer.pendingFrames() > 0) {
        buffer.callback(reinterpret_cast<uint8_t*>(out.data()), static_cast<int32_t>(out.size() * 4));
        for (uint32_t f : out) {
            if (f == 0)
                continue;
            inOrder = inOrder && f == expected;
            expected = f + 1;
            ++played;
        }
        if (done && played + buffer.pendingFrames() == written && buffer.priming())
            break; // what is left waits for a cushion that no producer will fill
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_GT(played, 0u);
    EXPECT_EQ(played + buffer.pendingFrames(), written.load());
}

} // namespace
