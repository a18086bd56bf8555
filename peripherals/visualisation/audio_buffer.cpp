#include "peripherals/visualisation/audio_buffer.h"

#include "framework/host/environment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

uint64_t PVAudioBuffer::pendingFrames() const
{
    const uint64_t r = readIndex.load(), w = writeIndex.load();
    return w >= r ? w - r : w + capacity - r;
}

uint64_t PVAudioBuffer::writeFrames(const uint32_t* source, uint64_t count)
{
    // One slot stays free, so a full ring is not taken for an empty one.
    const uint64_t room = capacity - 1 - pendingFrames();
    const uint64_t n = std::min(count, room);
    uint64_t w = writeIndex.load();
    const uint64_t first = std::min(n, capacity - w);
    std::memcpy(frames + w, source, first * 4);
    std::memcpy(frames, source + first, (n - first) * 4);
    w += n;
    if (w >= capacity)
        w -= capacity;
    writeIndex.store(w);
    return n;
}

namespace kt_vis {

namespace {
const uint64_t kStartRate = 48;
} // namespace

PVSdlAudioBuffer::PVSdlAudioBuffer(Clock clock, bool silentSink) : clock_(std::move(clock)), silentSink_(silentSink)
{
    capacity = kCapacity;
    blockFrames = kBlockFrames;
    frames = new uint32_t[kCapacity]();
    // The host's sound server, unless SDL_AUDIODRIVER names a driver.
    drivers_ = {"pulseaudio"};
    ticksPerMs_ = 1000000; // steady clock nanoseconds
}

bool PVSdlAudioBuffer::deviceOpen()
{
    chooseDevice();
    return deviceOpen_;
}

void PVSdlAudioBuffer::chooseDevice()
{
    if (chosen_)
        return;
    chosen_ = true;
    sdl_.reset(new SDLLibrary());
    std::string chosen;
    if (mn::readEnvironmentVariable("SDL_AUDIODRIVER", chosen, false)) {
        attempt();
    } else {
        for (const std::string& name : drivers_) {
            mn::setEnvironmentVariable("SDL_AUDIODRIVER", name);
            attempt();
            if (deviceOpen_)
                break;
        }
    }
    if (!deviceOpen_ && silentSink_) {
        sinkWake_.reset(new mn::Event(true, false));
        sinkPeriodMs_ = static_cast<uint32_t>(kBlockFrames * 1000 / kFrequency);
        sinkScratch_.assign(kBlockFrames * 2 * kChannels, 0);
    }
}

void PVSdlAudioBuffer::attempt()
{
    // A start of an earlier attempt whose device did not open is given back first.
    if (sdlAudioInitialised_)
        sdl_->quitSubSystem(kInitAudioFlags);
    sdlAudioInitialised_ = false;
    // Every entry point of the audio path must be there before any is called.
    for (SDLLibrary::Entry e : {SDLLibrary::Init, SDLLibrary::QuitSubSystem, SDLLibrary::OpenAudio,
                                SDLLibrary::CloseAudio, SDLLibrary::PauseAudio})
        if (!sdl_->has(e))
            return;
    // A failed start gives back what it took by itself; ending the subsystem here as well would
    // take a share of the events subsystem that a board window's video holds.
    if (sdl_->init(kInitAudioFlags) != 0)
        return;
    sdlAudioInitialised_ = true;
    SdlAudioSpec requested{};
    requested.freq = kFrequency;
    requested.format = kFormat;
    requested.channels = kChannels;
    requested.samples = static_cast<uint16_t>(kBlockFrames);
    requested.callback = &PVSdlAudioBuffer::deviceCallback;
    requested.userdata = this;
    SdlAudioSpec obtained{};
    if (sdl_->openAudio(&requested, &obtained) != 0)
        return;
    if (obtained.freq == requested.freq && obtained.format == requested.format &&
        obtained.channels == requested.channels && obtained.samples == requested.samples)
        deviceOpen_ = true;
    else
        sdl_->closeAudio();
}

PVSdlAudioBuffer::~PVSdlAudioBuffer()
{
    // The consumer stops before the ring goes; what the program played and the device has not
    // taken yet is handed over first, for at most the time it takes to play and a second more.
    if (sdlAudioInitialised_) {
        if (deviceOpen_ && startedOnce_ && playing_) {
            uint64_t pending;
            {
                mn::MutexLocker lock(mutex_);
                draining_ = true;
                pending = pendingFrames();
            }
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(1000 + pending * 1000 / kFrequency);
            while (pendingFrames() != 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (deviceOpen_) {
            sdl_->pauseAudio(1);
            sdl_->closeAudio();
        }
        sdl_->quitSubSystem(kInitAudioFlags);
    }
    if (sinkWake_) {
        sinkWake_->set();
        if (sinkThread_.joinable())
            sinkThread_.join();
    }
    delete[] frames;
}

uint64_t PVSdlAudioBuffer::nowTicks() const
{
    if (clock_)
        return clock_();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void PVSdlAudioBuffer::start()
{
    // Before the mutex: the device opens paused, so no callback comes until it is unpaused.
    chooseDevice();
    bool unpause = false;
    {
        mn::MutexLocker lock(mutex_);
        playing_ = true;
        if (!startedOnce_) {
            startedOnce_ = true;
            if (deviceOpen_) {
                unpause = true;
            } else {
                std::fprintf(stderr, "Warning: SDL audio could not be opened; no audio will play\n");
                std::fflush(stderr);
                if (sinkWake_)
                    sinkThread_ = std::thread([this] { sinkLoop(); });
            }
        }
        lastCallback_ = nowTicks();
        estimate_ = 0;
    }
    // Outside the mutex: the device's own lock, which this takes, is held around every callback,
    // and the callback takes the mutex.
    if (unpause)
        sdl_->pauseAudio(0);
}

void PVSdlAudioBuffer::stop() { playing_ = false; }

uint32_t PVSdlAudioBuffer::getFillLevel()
{
    mn::MutexLocker lock(mutex_);
    const uint64_t pending = updateEstimate();
    const uint64_t held = cushion_ + estimate_;
    return pending > held ? static_cast<uint32_t>(pending - held) : 0;
}

void PVSdlAudioBuffer::reset()
{
    mn::MutexLocker lock(mutex_);
    playing_ = false;
    readIndex = 0;
    writeIndex = 0;
    restartPacing();
}

void PVSdlAudioBuffer::clear()
{
    mn::MutexLocker lock(mutex_);
    readIndex = 0;
    writeIndex = 0;
    restartPacing();
}

void PVSdlAudioBuffer::restartPacing()
{
    // The cushion and the estimate were frames of the ring just emptied: new frames are primed
    // afresh.
    cushion_ = 0;
    estimate_ = 0;
    priming_ = true;
}

uint64_t PVSdlAudioBuffer::updateEstimate()
{
    const uint64_t pending = pendingFrames();
    if (!playing_)
        return pending;
    const uint64_t now = nowTicks();
    const uint64_t played = (now > lastCallback_ ? now - lastCallback_ : 0) * rate_ / ticksPerMs_;
    if (played > capacity)
        return pending;
    estimate_ = std::max(estimate_, played);
    if (pending < cushion_ + estimate_)
        estimate_ = pending > cushion_ ? pending - cushion_ : 0;
    return pending;
}

void PVSdlAudioBuffer::deviceCallback(void* self, uint8_t* output, int32_t length)
{
    static_cast<PVSdlAudioBuffer*>(self)->callback(output, length);
}

void PVSdlAudioBuffer::takeFrames(uint8_t* output, uint64_t taken)
{
    const uint64_t r = readIndex.load();
    const uint64_t first = std::min(taken, capacity - r);
    std::memcpy(output, frames + r, first * 4);
    std::memcpy(output + first * 4, frames, (taken - first) * 4);
    uint64_t next = r + taken;
    if (next >= capacity)
        next -= capacity;
    readIndex = next;
}

void PVSdlAudioBuffer::callback(uint8_t* output, int32_t length)
{
    mn::MutexLocker lock(mutex_);
    const uint64_t bytes = length > 0 ? static_cast<uint64_t>(length) : 0;
    const uint64_t pending = updateEstimate();
    uint64_t taken = 0;
    if (draining_) {
        taken = std::min(pendingFrames(), bytes / 4);
        takeFrames(output, taken);
    } else if (priming_) {
        rate_ = kStartRate;
        if (playing_) {
            // Frames already queued count at once: the first period after a start need not pass
            // in silence to build the cushion.
            cushion_ = std::max(cushion_ + estimate_, std::min(pending, targetCushion_));
            if (cushion_ >= targetCushion_)
                priming_ = false;
        } else {
            cushion_ = 0;
        }
    } else {
        const uint64_t requested = bytes / 4;
        taken = requested;
        if (requested < estimate_) {
            cushion_ += estimate_ - requested;
            if (cushion_ > targetCushion_)
                --rate_;
        } else if (requested > estimate_) {
            if (requested - estimate_ < cushion_) {
                cushion_ -= requested - estimate_;
                if (cushion_ < targetCushion_)
                    ++rate_;
            } else {
                // Underrun: what is there plays, then silence while a larger cushion builds.
                priming_ = true;
                ++rate_;
                taken = estimate_ + cushion_;
                cushion_ = 0;
                if (playing_) {
                    ++underruns_;
                    targetCushion_ = std::min(2 * targetCushion_, kMostCushion);
                }
            }
        }
        // Never more than is queued or than the output holds.
        taken = std::min({taken, pendingFrames(), requested});
        takeFrames(output, taken);
    }
    std::memset(output + taken * 4, 0, bytes - taken * 4);
    estimate_ = 0;
    lastCallback_ = nowTicks();
}

void PVSdlAudioBuffer::sinkLoop()
{
    mn::setThreadName(nullptr, "KY Audio Sink");
    // A time-out is a period gone; the wake event ends the thread.
    while (sinkWake_->waitFor(sinkPeriodMs_))
        callback(sinkScratch_.data(), static_cast<int32_t>(sinkScratch_.size()));
}

} // namespace kt_vis

PVAudioBuffer* createPVAudioBuffer(uint32_t) { return new kt_vis::PVSdlAudioBuffer(); }

void destroyPVAudioBuffer(PVAudioBuffer* buffer) { delete buffer; }
