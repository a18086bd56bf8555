/*
 * Turns changes of the control value's bit 0 into timer calls, with running holding the last state
 * so that a repeated value does nothing.
 */
#include "peripherals/board/lcd_frame_timer.h"

namespace board {

void LcdFrameTimer::update(uint32_t value)
{
    control = value;
    const bool enable = (value & 1) != 0;
    if (enable && !running) {
        // Set before the frame step, which thus already finds the display enabled.
        running = 1;
        displayEnabled = 1;
        const uint32_t delay = frameStep ? frameStep() : 0;
        if (setTimer)
            setTimer(delay);
    } else if (!enable && running) {
        if (cancelTimer)
            cancelTimer();
        running = 0;
        frameLength = 0;
        displayEnabled = 0;
    }
}

} // namespace board
