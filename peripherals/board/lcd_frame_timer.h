// The colour LCD controller's frame timer switch: the LCD enable bit (bit 0 of the control
// register) starts the frame timer once and stops it once. Writes that leave the bit as it is
// neither restart nor re-arm the timer. The controller supplies the frame step (renders a frame
// and answers the ticks to the next one) and its timer's set and cancel.
#pragma once

#include <cstdint>
#include <functional>

namespace board {

class LcdFrameTimer
{
public:
    std::function<uint32_t()> frameStep;
    std::function<void(uint32_t)> setTimer;
    std::function<void()> cancelTimer;

    // After a new control value was stored: follows its enable bit.
    void update(uint32_t control);
    void reset()
    {
        control = 0;
        displayEnabled = 0;
        running = 0;
        frameLength = 0;
    }

    uint32_t control = 0;     // the control register value last looked at
    uint8_t displayEnabled = 0;
    uint32_t running = 0;     // the frame timer runs
    uint32_t frameLength = 0; // panel clocks per frame; the frame step computes it
};

} // namespace board
