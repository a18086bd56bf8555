// The audio codec interface's register block: four channels of control, status and interrupt
// registers (only channel 1 transmits), the codec command and status slots with the codec's own
// register file behind them, and the conversion of written sample words into 16-bit stereo
// frames for the audio output.
#pragma once

#include <cstdint>
#include <functional>

class PVAudioBuffer;

namespace board {

class AaciRegisters
{
public:
    static const uint32_t kFifoDepth = 512; // frames, halved in stereo

    // The audio output; null: no sound, and the FIFO reads as empty.
    PVAudioBuffer* output = nullptr;
    // The interrupt line, driven when its level changes.
    std::function<void(bool)> driveInterrupt;
    // The frame timer: set to a period in ticks, or cancelled with 0.
    std::function<void(uint32_t)> setFrameTimer;
    // While the frame timer idles (timerIdle: the output held nothing at its last tick), frames
    // taken into the output or a new period call this, so that its ticks come again.
    std::function<void()> wakeFrameTimer;
    bool timerIdle = false;

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);
    void reset();
    // From the output's fill level: FIFO bits of channel 1.
    void updateStatus();
    void updateInterrupt();
    uint32_t framePeriod() const { return period_; }
    // Nothing queued in the output (or no output): until a frame is written, nothing a tick looks
    // at can change.
    bool outputEmpty() const;
    uint16_t codecRegister(uint32_t index) const;

    // Frames the output had no room for (dropped).
    uint64_t droppedFrames = 0;

    uint32_t rxcr[4] = {}, txcr[4] = {}, sr[4] = {}, isr[4] = {}, ie[4] = {};
    uint32_t sl1rx = 0, sl1tx = 0, sl2rx = 0, sl2tx = 0, sl12rx = 0, sl12tx = 0;
    uint32_t lsfr = 0, slistat = 0, slien = 0, maincr = 0, resetReg = 0, syncReg = 0, mainfr = 0;
    bool stereo = false, compact = false, formatValid = false, running = false;
    bool interruptLine = false;

private:
    void transmitControl(uint32_t value);
    void sample(uint32_t value);
    void append(uint32_t frame);
    void codecAccess();
    void codecReset();
    bool codecWrite(uint32_t index, uint16_t value);
    bool codecRead(uint32_t index, uint16_t& value) const;

    uint32_t depth_ = 0, half_ = 0, period_ = 0;
    uint16_t left_ = 0;
    bool leftHeld_ = false;
    // Codec registers kept as values.
    uint16_t master_ = 0x8000, lineMono_ = 0x8000, beep_ = 0, phone_ = 0x8008, mic_ = 0x8008;
    uint16_t inputs_[5] = {0x8808, 0x8808, 0x8808, 0x8808, 0x8808};
    uint16_t recordSelect_ = 0, recordGain_ = 0x8000, generalPurpose_ = 0, powerdown_ = 0x000F;
    uint16_t extStatus_ = 0, adcRate_ = 48000;
};

} // namespace board
