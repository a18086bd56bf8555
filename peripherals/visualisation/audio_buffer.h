// The sink the simulated audio codec interface writes its sound into: a ring of stereo frames
// (left then right, signed 16-bit little-endian) filled by the simulation and drained by SDL2's
// audio callback at the host's playback rate. The simulation does not run in real time, so the
// buffer paces its producer by wall-clock time: the fill level it reports drops at the playback
// rate even while frames are still queued, and the buffer tunes its estimate of that rate to keep
// a cushion of queued frames. Without an audio device a silent sink thread drains the frames at
// the same pace, so the simulated hardware behaves alike with or without sound.
#pragma once

#include "framework/host/mutex.h"
#include "peripherals/visualisation/sdl_library.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class PVAudioBuffer
{
public:
    virtual ~PVAudioBuffer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Frames the producer may still count on being queued: pending less cushion and the
    // estimate of what played since the last device callback, as a 32-bit value.
    virtual uint32_t getFillLevel() = 0;
    virtual void reset() = 0;
    virtual void clear() = 0;

    // Appends up to count frames at the write index; never overruns the frames not yet played.
    // Answers how many were taken. The producer's side of the single-producer ring.
    uint64_t writeFrames(const uint32_t* source, uint64_t count);
    // Frames between the read and the write index.
    uint64_t pendingFrames() const;

    uint32_t* frames = nullptr;
    std::atomic<uint64_t> readIndex{0};
    uint64_t unused = 0;
    std::atomic<uint64_t> writeIndex{0};
    uint64_t capacity = 0;
    uint64_t blockFrames = 0;
};

namespace kt_vis {

class PVSdlAudioBuffer : public PVAudioBuffer
{
public:
    static constexpr uint64_t kCapacity = 40960;
    // Some 10 ms a device callback, as a sound card's period (a power of two, which the drivers
    // take as it is): the first frame is heard some 20 ms after the program starts playing.
    static constexpr uint64_t kBlockFrames = 512;
    // The cushion of queued frames the pacing keeps: half a period to begin with, doubled after
    // each underrun up to the most.
    static constexpr uint64_t kFirstCushion = kBlockFrames / 2;
    static constexpr uint64_t kMostCushion = 6144;
    static const int32_t kFrequency = 48000;
    static const uint16_t kFormat = 0x8010; // signed 16-bit little-endian samples
    static const uint8_t kChannels = 2;
    static const uint32_t kInitAudioFlags = 0x100010; // audio, no parachute

    // Host time in nanoseconds.
    using Clock = std::function<uint64_t()>;

    // clock: the host's steady clock unless given. silentSink false: without a device nothing
    // drains the ring by itself and the owner calls callback() (a test's own pacing).
    explicit PVSdlAudioBuffer(Clock clock = Clock(), bool silentSink = true);
    ~PVSdlAudioBuffer() override;

    void start() override;
    void stop() override;
    uint32_t getFillLevel() override;
    void reset() override;
    void clear() override;

    // The device callback: fills length bytes of output. SDL2's audio thread or the silent
    // sink calls it; tests may too.
    void callback(uint8_t* output, int32_t length);

    // Whether the device opened with the exact format. The device is chosen (SDL2 loaded, the
    // drivers tried) at the first start, or here when asked before.
    bool deviceOpen();
    bool sinkRunning() const { return sinkThread_.joinable(); }
    // Pacing state, for inspection; read under the mutex, as the consumer's thread writes it.
    uint64_t rate() const { return locked(rate_); }
    uint64_t cushion() const { return locked(cushion_); }
    bool priming() const { return locked(priming_); }
    uint64_t targetCushion() const { return locked(targetCushion_); }
    // Device callbacks that found fewer frames than they had to play while playing.
    uint64_t underruns() const { return locked(underruns_); }

private:
    template <typename T>
    T locked(const T& field) const
    {
        mn::MutexLocker lock(mutex_);
        return field;
    }
    static void deviceCallback(void* self, uint8_t* output, int32_t length);
    // The device choice, once: a run that never plays loads nothing of SDL2.
    void chooseDevice();
    void attempt();
    // Pending frames; the estimate updated when playing. Under the mutex.
    uint64_t updateEstimate();
    // Empty ring: no cushion, no estimate, priming again. Under the mutex.
    void restartPacing();
    uint64_t nowTicks() const;
    void sinkLoop();
    // Copies the next `taken` queued frames to output and moves the read index past them.
    void takeFrames(uint8_t* output, uint64_t taken);

    Clock clock_;
    bool silentSink_ = true;
    bool chosen_ = false;
    std::unique_ptr<SDLLibrary> sdl_;
    std::atomic<bool> playing_{false};
    mutable mn::Mutex mutex_;
    bool sdlAudioInitialised_ = false;
    bool deviceOpen_ = false;
    bool startedOnce_ = false;
    std::vector<std::string> drivers_;
    // The silent sink: its wake event, period and scratch output.
    std::unique_ptr<mn::Event> sinkWake_;
    std::thread sinkThread_;
    uint32_t sinkPeriodMs_ = 0;
    std::vector<uint8_t> sinkScratch_;
    uint64_t ticksPerMs_ = 0;
    uint64_t lastCallback_ = 0;
    uint64_t rate_ = 48; // frames per millisecond
    uint64_t estimate_ = 0;
    bool priming_ = true;
    // Set while the buffer goes: the device takes what is queued as fast as it asks, without the
    // pacing, so that the last frames played reach the host before the device closes.
    bool draining_ = false;
    uint64_t cushion_ = 0;
    uint64_t targetCushion_ = kFirstCushion;
    uint64_t underruns_ = 0;
};

} // namespace kt_vis

// A new buffer; the rate argument has no effect (the output is always 48000 Hz stereo 16-bit).
PVAudioBuffer* createPVAudioBuffer(uint32_t rate);
// Deletes the buffer; null is ignored.
void destroyPVAudioBuffer(PVAudioBuffer* buffer);
