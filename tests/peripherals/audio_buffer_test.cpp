// The host audio buffer: its pacing driven by a test clock, the silent sink without a device,
// and the device through SDL2's dummy audio driver.
#include "peripherals/visualisation/audio_buffer.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using kt_vis::PVSdlAudioBuffer;

const uint64_t kMs = 1000000; // clock ticks (ns) per millisecond
const uint64_t kBlock = PVSdlAudioBuffer::kBlockFrames; // frames a device callback asks for
const uint64_t kPeriod = (kBlock * kMs + 47) / 48; // the clock ticks a block plays for, at 48 frames a ms
const uint64_t kCushion = PVSdlAudioBuffer::kFirstCushion;

// A buffer without a device, drained only by the test's calls, on the test's clock.
struct NoDevice
{
    NoDevice() { setenv("SDL_AUDIODRIVER", "no-such-driver", 1); }
};

struct Paced : NoDevice
{
    uint64_t now = 1000 * kMs;
    PVSdlAudioBuffer buffer;

    Paced() : buffer([this] { return now; }, false) {}
    // One device callback of a block of frames, frames back as words.
    std::vector<uint32_t> pull(uint64_t frames = kBlock)
    {
        std::vector<uint32_t> out(frames, 0xDEADBEEF);
        buffer.callback(reinterpret_cast<uint8_t*>(out.data()), static_cast<int32_t>(frames * 4));
        return out;
    }
    void write(uint32_t first, uint64_t count)
    {
        std::vector<uint32_t> f(count);
        for (uint64_t i = 0; i < count; ++i)
            f[i] = first + static_cast<uint32_t>(i);
        ASSERT_EQ(buffer.writeFrames(f.data(), count), count);
    }
    // Plays until priming is over: each callback a period later adds a block to the cushion.
    void prime()
    {
        while (buffer.priming()) {
            now += kPeriod;
            std::vector<uint32_t> out = pull();
            for (uint32_t w : out)
                ASSERT_EQ(w, 0u) << "a priming callback plays only silence";
        }
    }
};

bool allZero(const std::vector<uint32_t>& v, size_t from = 0)
{
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] != 0)
            return false;
    return true;
}

TEST(AudioBuffer, PrimingPlaysSilenceUntilTheCushionIsBuiltThenCopiesFrames)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    Paced p;
    EXPECT_FALSE(p.buffer.deviceOpen());
    p.write(1, 20000);
    // Not playing: silence, and the read index stays.
    EXPECT_TRUE(allZero(p.pull()));
    EXPECT_EQ(p.buffer.readIndex.load(), 0u);
    p.buffer.start();
    uint64_t primingCalls = 0;
    while (p.buffer.priming()) {
        p.now += kPeriod; // a block's frames at 48 per ms
        EXPECT_TRUE(allZero(p.pull()));
        EXPECT_EQ(p.buffer.readIndex.load(), 0u);
        ++primingCalls;
    }
    // The callback in which the cushion reaches its size still plays silence.
    EXPECT_EQ(primingCalls, (kCushion + kBlock - 1) / kBlock);
    EXPECT_EQ(p.buffer.cushion(), primingCalls * kBlock);
    // The next callback copies frames, in order, from the start of the ring.
    p.now += kPeriod;
    std::vector<uint32_t> out = p.pull();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i + 1) << i;
    EXPECT_EQ(p.buffer.readIndex.load(), kBlock);
    EXPECT_EQ(p.buffer.underruns(), 0u);
}

// The codec's way of feeding the buffer: every millisecond of host time it tops the fill level up
// to its FIFO's depth, each frame holding the millisecond it was written at. The device calls back
// once a period. The first frame is heard within 30 ms of the start, every frame within 30 ms of
// being written, and nothing underruns.
TEST(AudioBuffer, FramesAreHeardWithin30MillisecondsOfBeingWrittenWithoutUnderruns)
{
    Paced p;
    const uint32_t fifo = 256; // frames the codec interface holds in stereo
    const uint64_t start = p.now;
    p.buffer.start();
    uint64_t heardFrom = 0, worst = 0, silentBeforeFirst = 0;
    bool first = false;
    uint64_t callbacks = 0;
    for (uint64_t ms = 1; ms <= 3000; ++ms) {
        p.now = start + ms * kMs;
        while (p.buffer.getFillLevel() < fifo) {
            const uint32_t stamp = static_cast<uint32_t>(ms);
            ASSERT_EQ(p.buffer.writeFrames(&stamp, 1), 1u);
        }
        // The device asks for the next block once the last one has played.
        if (ms * kMs < (callbacks + 1) * kPeriod)
            continue;
        ++callbacks;
        // This block sounds from now on, frame k at now + k / 48 ms.
        const std::vector<uint32_t> out = p.pull();
        for (size_t k = 0; k < out.size(); ++k) {
            if (out[k] == 0) {
                EXPECT_TRUE(!first) << "a silent frame at " << ms << " ms, after the sound began";
                silentBeforeFirst += !first;
                continue;
            }
            first = true;
            const uint64_t heardAt = ms + k / 48;
            worst = std::max(worst, heardAt - out[k]);
            if (!heardFrom)
                heardFrom = heardAt;
        }
    }
    EXPECT_TRUE(first);
    EXPECT_LE(heardFrom, 30u) << "the first frame is heard at " << heardFrom << " ms";
    EXPECT_LE(silentBeforeFirst, 30u * 48);
    EXPECT_LE(worst, 30u) << "a frame was heard " << worst << " ms after it was written";
    EXPECT_EQ(p.buffer.underruns(), 0u);
}

TEST(AudioBuffer, FillLevelFallsWithWallClockTimeWhilePlaying)
{
    Paced p;
    p.write(0, 30000);
    EXPECT_EQ(p.buffer.getFillLevel(), 30000u);
    p.buffer.start();
    p.now += 10 * kMs;
    EXPECT_EQ(p.buffer.getFillLevel(), 30000u - 480);
    p.now += 90 * kMs;
    EXPECT_EQ(p.buffer.getFillLevel(), 30000u - 4800);
    // Stopped, the level no longer falls.
    p.buffer.stop();
    p.now += 100 * kMs;
    EXPECT_EQ(p.buffer.getFillLevel(), 30000u - 4800);
    // Playing again from now; the estimate never passes what is queued.
    p.buffer.start();
    p.now += 700 * kMs; // 33600 frames' worth
    EXPECT_EQ(p.buffer.getFillLevel(), 0u);
}

TEST(AudioBuffer, UnderrunCopiesWhatIsQueuedStartsPrimingAgainAndDoublesTheCushion)
{
    Paced p;
    p.write(1, 12000);
    p.buffer.start();
    p.prime(); // the cushion built; nothing read yet
    ASSERT_EQ(p.buffer.readIndex.load(), 0u);
    const uint64_t built = p.buffer.cushion();
    // Half a period later a block is asked for: half of it comes out of the cushion.
    p.now += kPeriod / 2;
    std::vector<uint32_t> out = p.pull();
    ASSERT_EQ(out.front(), 1u);
    ASSERT_EQ(out.back(), kBlock);
    const uint64_t cushion = p.buffer.cushion();
    ASSERT_EQ(cushion, built - (kBlock - kPeriod / 2 * 48 / kMs));
    const uint64_t rate = p.buffer.rate();
    // At once another: more than estimate and cushion together, an underrun.
    out = p.pull();
    for (uint64_t i = 0; i < cushion; ++i)
        ASSERT_EQ(out[i], kBlock + 1 + i);
    EXPECT_TRUE(allZero(out, cushion));
    EXPECT_TRUE(p.buffer.priming());
    EXPECT_EQ(p.buffer.rate(), rate + 1);
    EXPECT_EQ(p.buffer.cushion(), 0u);
    EXPECT_EQ(p.buffer.underruns(), 1u);
    // A host that falls behind gets a larger cushion each time, up to the most.
    EXPECT_EQ(p.buffer.targetCushion(), 2 * kCushion);
    for (int i = 0; i < 6; ++i) {
        const uint64_t before = p.buffer.underruns();
        p.write(1, PVSdlAudioBuffer::kMostCushion + 2 * kBlock);
        p.prime();
        for (int k = 0; k < 100 && p.buffer.underruns() == before; ++k)
            p.pull(); // no time passes: the cushion alone plays
        ASSERT_EQ(p.buffer.underruns(), before + 1);
    }
    EXPECT_EQ(p.buffer.targetCushion(), PVSdlAudioBuffer::kMostCushion);
    EXPECT_EQ(p.buffer.underruns(), 7u);
}

TEST(AudioBuffer, FramesWrappingPastTheEndAreCopiedInOrder)
{
    Paced p;
    // Move both indices near the end of the ring.
    const uint64_t near = PVSdlAudioBuffer::kCapacity - kBlock / 3;
    std::vector<uint32_t> filler(near, 0);
    ASSERT_EQ(p.buffer.writeFrames(filler.data(), filler.size()), filler.size());
    p.buffer.readIndex = near;
    p.write(100, 12000); // frames to the end of the ring, then from its start
    EXPECT_EQ(p.buffer.writeIndex.load(), 12000u - (PVSdlAudioBuffer::kCapacity - near));
    p.buffer.start();
    p.prime();
    std::vector<uint32_t> out = p.pull();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 100 + i) << i;
    EXPECT_EQ(p.buffer.readIndex.load(), (near + kBlock) % PVSdlAudioBuffer::kCapacity);
}

// clear() empties the ring but keeps the cushion: the callbacks after it must not play what
// lies in the ring from before, nor move the read index past the write index.
TEST(AudioBuffer, AfterClearNothingStaleIsPlayed)
{
    Paced p;
    p.write(1, 12000);
    p.buffer.start();
    p.prime();
    ASSERT_GE(p.buffer.cushion(), kCushion);
    p.buffer.clear();
    // The cushion held went with the frames: the level is 0, not a wrapped difference, and the
    // pacing starts over.
    EXPECT_EQ(p.buffer.getFillLevel(), 0u);
    EXPECT_EQ(p.buffer.cushion(), 0u);
    EXPECT_TRUE(p.buffer.priming());
    for (int i = 0; i < 3; ++i) {
        p.now += 10 * kMs;
        EXPECT_TRUE(allZero(p.pull()));
        EXPECT_EQ(p.buffer.pendingFrames(), 0u);
        EXPECT_EQ(p.buffer.readIndex.load(), 0u);
        EXPECT_EQ(p.buffer.getFillLevel(), 0u);
    }
    // Fresh frames are primed afresh, then play from the start of the ring in order.
    p.write(500, 12000);
    EXPECT_EQ(p.buffer.getFillLevel(), 12000u - p.buffer.cushion());
    p.prime();
    EXPECT_EQ(p.buffer.readIndex.load(), 0u);
    p.now += 21 * kMs;
    std::vector<uint32_t> out = p.pull(1000);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 500 + i) << i;
}

TEST(AudioBuffer, ResetDropsTheCushionAndPrimesAgain)
{
    Paced p;
    p.write(1, 12000);
    p.buffer.start();
    p.prime();
    ASSERT_FALSE(p.buffer.priming());
    p.buffer.reset();
    EXPECT_EQ(p.buffer.getFillLevel(), 0u);
    EXPECT_EQ(p.buffer.cushion(), 0u);
    EXPECT_TRUE(p.buffer.priming());
    p.write(7, 100);
    EXPECT_EQ(p.buffer.getFillLevel(), 100u) << "stopped by the reset: nothing held back";
}

TEST(AudioBuffer, TheProducerCannotOverrunQueuedFrames)
{
    Paced p;
    std::vector<uint32_t> many(50000, 7);
    EXPECT_EQ(p.buffer.writeFrames(many.data(), many.size()), 40959u);
    EXPECT_EQ(p.buffer.writeFrames(many.data(), 1), 0u);
    EXPECT_EQ(p.buffer.pendingFrames(), 40959u);
}

TEST(AudioBuffer, WithoutADeviceTheFirstStartWarnsOnceAndStartsOneSink)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    PVSdlAudioBuffer buffer;
    EXPECT_FALSE(buffer.deviceOpen());
    testing::internal::CaptureStderr();
    buffer.start();
    buffer.start();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Warning: SDL audio could not be opened; no audio will play\n");
    EXPECT_TRUE(buffer.sinkRunning());
    // The sink runs the callback every period: the cushion builds and priming ends.
    std::vector<uint32_t> f(20000, 0x00010001);
    buffer.writeFrames(f.data(), f.size());
    EXPECT_TRUE(kt_test::WaitUntil([&] { return !buffer.priming(); }))
        << "the silent sink never ran the callback";
}

TEST(AudioBuffer, DummyDriverOpensTheDeviceAndTheDevicePlays)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    PVSdlAudioBuffer buffer;
    ASSERT_TRUE(buffer.deviceOpen()) << "SDL2 with its dummy audio driver should open a device";
    EXPECT_FALSE(buffer.sinkRunning());
    testing::internal::CaptureStderr();
    buffer.start();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::vector<uint32_t> f(30000, 0x00020002);
    buffer.writeFrames(f.data(), f.size());
    // SDL2's own audio thread runs the callback: priming ends and frames are taken.
    EXPECT_TRUE(kt_test::WaitUntil([&] { return buffer.readIndex.load() != 0; }))
        << "the device took no frame";
}

// Frames the program played and the device had not taken yet when the buffer goes (here all of
// them: the device is still priming) reach the host before the device closes, in order.
TEST(AudioBuffer, FramesStillQueuedWhenTheBufferGoesAreHandedToTheDevice)
{
    char name[] = "/tmp/kt_audio_drain_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", name, 1);
    std::vector<uint32_t> played(4800);
    for (size_t i = 0; i < played.size(); ++i)
        played[i] = 0x00010001u + static_cast<uint32_t>(i);
    {
        PVSdlAudioBuffer buffer;
        if (!buffer.deviceOpen()) {
            std::remove(name);
            GTEST_SKIP() << "SDL2's disk audio driver is not there";
        }
        buffer.start();
        ASSERT_EQ(buffer.writeFrames(played.data(), played.size()), played.size());
    }
    std::ifstream file(name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(name);
    std::vector<uint32_t> heard;
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        uint32_t frame;
        std::memcpy(&frame, bytes.data() + at, 4);
        if (frame != 0)
            heard.push_back(frame);
    }
    EXPECT_EQ(heard, played);
}

} // namespace
