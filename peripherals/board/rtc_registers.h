// The real-time clock's register block: the counter value, match and load registers, the start
// bit, and a one-bit interrupt with mask, raw and masked status. What the block does outside
// itself (drive the interrupt, start the 1 Hz clock) goes through hooks.
#pragma once

#include <cstdint>
#include <functional>

namespace board {

class RtcRegisters
{
public:
    enum : uint32_t
    {
        RTCDR = 0x00,
        RTCMR = 0x04,
        RTCLR = 0x08,
        RTCCR = 0x0C,
        RTCIMSC = 0x10,
        RTCRIS = 0x14,
        RTCMIS = 0x18,
        RTCICR = 0x1C,
    };

    // Drives the interrupt: true asserted. Called at every update, changed or not.
    std::function<void(bool)> driveInterrupt;
    // Starts the clock that advances the counter, with a first tick after the given count.
    std::function<void(uint32_t)> startClock;

    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);
    // The counter starts at the given value; everything else clears and the interrupt updates.
    void reset(uint32_t counterValue);

    uint32_t data = 0, match = 0, load = 0, control = 0, imsc = 0, ris = 0, mis = 0;

private:
    void updateInterrupt();
};

} // namespace board
