// Pieces of the board window's status panel that need no window: the shutdown pixel read from a
// locked raster at 16 and 32 bits per pixel, the elapsed-time text, and the rate limiter's
// slack and sleeps.
#include "peripherals/visualisation/board_widgets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kt_vis;

namespace {

VisRasterLayout layout(std::vector<uint8_t>& bytes, int32_t bpp, int32_t w, int32_t h)
{
    VisRasterLayout l{};
    l.pixels = bytes.data();
    l.pitch = w * bpp + 8; // rows padded, as window surfaces may be
    l.width = w;
    l.height = h;
    l.bytesPerPixel = bpp;
    if (bpp == 2) { // 5-6-5
        l.redBits = 5, l.greenBits = 6, l.blueBits = 5;
        l.redShift = 11, l.greenShift = 5, l.blueShift = 0;
    } else {
        l.redBits = l.greenBits = l.blueBits = 8;
        l.redShift = 16, l.greenShift = 8, l.blueShift = 0;
    }
    bytes.assign(static_cast<size_t>(l.pitch) * h + 4, 0xEE);
    l.pixels = bytes.data();
    return l;
}

TEST(BoardStatus, TheShutdownPixelReadsItsOwnBytesAsRGB)
{
    std::vector<uint8_t> bytes;
    VisRasterLayout l = layout(bytes, 4, 10, 5);
    ASSERT_NE(rasterPixelAddress(l, 9, 4), nullptr);
    EXPECT_EQ(rasterPixelAddress(l, 10, 0), nullptr);
    EXPECT_EQ(rasterPixelAddress(l, 0, 5), nullptr);
    EXPECT_EQ(rasterPixelAddress(l, 0xFFFFFFFFu, 0), nullptr) << "a negative x is outside";
    const uint32_t xrgb = 0xFF123456; // the unused top byte set, as some surfaces leave it
    std::memcpy(const_cast<uint8_t*>(rasterPixelAddress(l, 3, 2)), &xrgb, 4);
    EXPECT_EQ(rasterPixelRGB(l, rasterPixelAddress(l, 3, 2)), 0x123456u) << "the top byte never spoils a match";
    EXPECT_EQ(rasterPixelAddress(l, 3, 2) - bytes.data(), 2 * l.pitch + 12);

    // At 16 bits only two bytes are read: the neighbour's bytes (0xEE) do not take part.
    l = layout(bytes, 2, 10, 5);
    const uint16_t white = 0xFFFF, red = 0xF800, blue = 0x001F;
    std::memcpy(const_cast<uint8_t*>(rasterPixelAddress(l, 9, 4)), &white, 2);
    std::memcpy(const_cast<uint8_t*>(rasterPixelAddress(l, 0, 0)), &red, 2);
    std::memcpy(const_cast<uint8_t*>(rasterPixelAddress(l, 1, 0)), &blue, 2);
    EXPECT_EQ(rasterPixelRGB(l, rasterPixelAddress(l, 9, 4)), 0xF8FCF8u);
    EXPECT_EQ(rasterPixelRGB(l, rasterPixelAddress(l, 0, 0)), 0xF80000u);
    EXPECT_EQ(rasterPixelRGB(l, rasterPixelAddress(l, 1, 0)), 0x0000F8u);
}

TEST(BoardStatus, ElapsedTimeTexts)
{
    struct Case
    {
        uint64_t seconds;
        const char* text;
    } cases[] = {{0, "0s"},       {59, "59s"},         {60, "1m 00s"},         {3599, "59m 59s"},
                 {3600, " 1:00:00"}, {45296, "12:34:56"}, {86399, "23:59:59"}, {90061, "1d, 1:1:1"},
                 {86400 * 400 + 7, "400d, 0:0:7"}};
    for (const Case& c : cases)
        EXPECT_EQ(formatElapsed(c.seconds), c.text) << c.seconds;
}

TEST(BoardStatus, TheRateLimiterSleepsWhatSimulatedTimeIsAhead)
{
    RateLimiter r;
    // 100 ms simulated in 40 ms of host time: 60 ms ahead each call.
    EXPECT_EQ(r.tick(40), 60u);
    EXPECT_EQ(r.tick(40), 120u);
    // A host that caught up (the sleep made the interval long) brings the slack back down.
    EXPECT_EQ(r.tick(220), 0u);
    EXPECT_EQ(r.slack(), 0);
    // Never more than 500 ms at a time, never more than 1000 ms owed.
    for (int i = 0; i < 20; ++i)
        EXPECT_LE(r.tick(0), 500u);
    EXPECT_EQ(r.slack(), 500);
    r.reset();
    EXPECT_EQ(r.tick(5000), 0u);
    EXPECT_EQ(r.slack(), -900) << "a host interval counts at most 1000 ms";
    EXPECT_EQ(r.tick(1000), 0u);
    EXPECT_EQ(r.slack(), -1000);
    EXPECT_EQ(r.tick(0), 0u);
    EXPECT_EQ(r.slack(), -900);
}

} // namespace
