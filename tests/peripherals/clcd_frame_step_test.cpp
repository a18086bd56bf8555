// The colour LCD frame step: the 50 Hz floor of each controller's own clock, the stop, and the
// frame drawn after the pending changes were applied.
#include "peripherals/board/clcd_frame_step.h"

#include <gtest/gtest.h>

namespace {

using board::ClcdFrameStep;
using board::ClcdRegisters;

// Both fields hold their value less one, so 1000 clocks by 400 lines is stored as 999 and 399.
// Neither argument may be 0, since the subtraction would wrap.
void setLines(ClcdRegisters& r, uint32_t clocksPerLine, uint32_t lines)
{
    r.write(0x04, lines - 1);
    r.write(0x08, (clocksPerLine - 1) << 16);
}

TEST(ClcdFrameStep, FrameLengthIsTheLargerOfTheTimingAndTheClocksFloor)
{
    // The expected length is the larger of clocks times lines and hz / 50. At 24 MHz the floor is
    // 480000, which beats 1000 x 400 but loses to 1000 x 800. The last two rows pin the rounding:
    // 480000.2 goes down, 480000.5 goes up.
    const struct
    {
        uint64_t hz;
        uint32_t clocksPerLine, lines, want;
    } cases[] = {
        {24000000, 1000, 400, 480000}, {24000000, 1000, 800, 800000}, {10000000, 1000, 100, 200000},
        {25, 1, 1, 1},                 {0, 1, 1, 1},                  {0, 1000, 600, 600000},
        {24000010, 1, 1, 480000},      {24000025, 1, 1, 480001},
    };
    for (const auto& c : cases)
    {
        ClcdRegisters r;
        r.reset();
        ClcdFrameStep step(r);
        uint64_t hz = c.hz;
        step.clockFrequency = [&] { return hz; };
        step.running = true;
        setLines(r, c.clocksPerLine, c.lines);
        EXPECT_EQ(step.frameTick(), c.want) << c.hz << " Hz, " << c.clocksPerLine << " x " << c.lines;
    }
}

TEST(ClcdFrameStep, EachControllerFollowsItsOwnClockAndStopsWhenDisabled)
{
    ClcdRegisters a, b;
    a.reset();
    b.reset();
    ClcdFrameStep first(a), second(b);
    uint64_t hzA = 24000000, hzB = 10000000;
    first.clockFrequency = [&] { return hzA; };
    second.clockFrequency = [&] { return hzB; };
    int drawnA = 0;
    bool appliedBeforeDraw = false;
    first.drawFrame = [&] {
        ++drawnA;
        appliedBeforeDraw = a.pendingChanges == 0 && a.pixelsPerLine == 640;
    };
    first.running = second.running = true;
    a.write(0x00, (640 / 16 - 1) << 2);
    EXPECT_EQ(first.frameTick(), 480000u);
    EXPECT_EQ(drawnA, 1);
    EXPECT_TRUE(appliedBeforeDraw);
    EXPECT_EQ(second.frameTick(), 200000u);
    // The clock is reprogrammed: the next frame follows it.
    hzA = 50000000;
    EXPECT_EQ(first.frameTick(), 1000000u);

    // 1000 x 1000 equals the 50 MHz floor, so the result stays at 1000000.
    setLines(a, 1000, 1000);
    EXPECT_EQ(first.frameTick(), 1000000u);
    hzA = 24000000;
    first.running = false;
    EXPECT_EQ(first.frameTick(), 0u);
    EXPECT_EQ(drawnA, 3) << "a stopped controller draws nothing";
    EXPECT_EQ(first.timerArmed, 1);
    EXPECT_EQ(a.clocksPerFrame, 0u);
    first.running = true;
    // The stop zeroed clocksPerFrame and no timing write followed, so the earlier 1000 x 1000 no
    // longer counts and the 24 MHz floor decides.
    EXPECT_EQ(first.frameTick(), 480000u);
}

} // namespace
