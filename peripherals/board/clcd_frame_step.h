// The colour LCD controller's frame step, run by its frame timer: applies the pending register
// changes, draws a frame and answers the ticks to the next frame, at most 50 frames a second of
// the controller's own clock.
#pragma once

#include "peripherals/board/clcd_registers.h"

#include <cstdint>
#include <functional>

namespace board {

class ClcdFrameStep
{
public:
    explicit ClcdFrameStep(ClcdRegisters& registers) : regs_(registers) {}

    std::function<void()> drawFrame;
    // The controller's clock now, in Hz (it can be reprogrammed while the platform runs).
    std::function<uint64_t()> clockFrequency;

    // Ticks until the next frame; 0 stops the timer (the controller was disabled).
    uint32_t frameTick();
    // Ticks of the shortest frame at a clock: a fiftieth of a second, rounded.
    static uint32_t frameFloor(uint64_t hz);

    bool running = false;
    int32_t timerArmed = 0;

private:
    ClcdRegisters& regs_;
};

} // namespace board
