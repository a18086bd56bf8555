#include "peripherals/board/clcd_frame_step.h"

#include <algorithm>

namespace board {

uint32_t ClcdFrameStep::frameFloor(uint64_t hz)
{
    return static_cast<uint32_t>(std::min<uint64_t>((hz + 25) / 50, UINT32_MAX));
}

uint32_t ClcdFrameStep::frameTick()
{
    if (!running)
    {
        timerArmed = 1;
        regs_.clocksPerFrame = 0;
        return 0;
    }
    regs_.applyPendingChanges();
    if (drawFrame)
        drawFrame();
    // The floor follows this controller's clock as it is now; a timer never waits 0 ticks.
    uint32_t floor = frameFloor(clockFrequency ? clockFrequency() : 0);
    return std::max<uint32_t>({regs_.clocksPerFrame, floor, 1});
}

} // namespace board
