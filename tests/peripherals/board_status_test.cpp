// Pieces of the board window's status panel that need no window: the shutdown pixel read from a
// locked raster at 16 and 32 bits per pixel, the elapsed-time text, and the rate limiter's
// slack and sleeps.
#include "peripherals/visualisation/board_widgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace kt_vis;

namespace {

// Fills bytes with a padded test surface and returns a layout that points into it. The vector must
// outlive the layout, and a second call on the same vector leaves the first layout describing the
// wrong rows.
VisRasterLayout layout(std::vector<uint8_t>& bytes, int32_t bpp, int32_t w, int32_t h)
{
    VisRasterLayout l{};
    l.pixels = bytes.data();
    // The padding makes the pitch differ from width times pixel size: 10 pixels at 4 bytes give
    // 48, at 2 bytes 28. Code that steps rows by width alone lands on the wrong bytes.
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
    // The 0xEE fill makes a read of a neighbouring or padding byte show up as a wrong colour
    // instead of passing as zero.
    bytes.assign(static_cast<size_t>(l.pitch) * h + 4, 0xEE);
    // assign may move the vector's storage, so the pointer has to be taken again after it.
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
    // Row 2 starts at 2 * 48 = 96 and pixel 3 lies 12 bytes further on, so the offset is 108.
    EXPECT_EQ(rasterPixelAddress(l, 3, 2) - bytes.data(), 2 * l.pitch + 12);

    // At 16 bits only two bytes are read: the neighbour's bytes (0xEE) do not take part.
    l = layout(bytes, 2, 10, 5);
    const uint16_t white = 0xFFFF, red = 0xF800, blue = 0x001F;
    std::memcpy(const_cast<uint8_t*>(rasterPixelAddress(l, 9, 4)), &white, 2);
    std::memcpy(const_cast<uint8_t*>(rasterPixelAddress(l, 0, 0)), &red, 2);
    std::memcpy(const_cast<uint8_t*>(rasterPixelAddress(l, 1, 0)), &blue, 2);
    // Each field is shifted to the top of its byte and the low bits stay zero: 31 becomes 0xF8 and
    // the six-bit 63 becomes 0xFC. Full white at 16 bits therefore does not read as 0xFFFFFF.
    EXPECT_EQ(rasterPixelRGB(l, rasterPixelAddress(l, 9, 4)), 0xF8FCF8u);
    EXPECT_EQ(rasterPixelRGB(l, rasterPixelAddress(l, 0, 0)), 0xF80000u);
    EXPECT_EQ(rasterPixelRGB(l, rasterPixelAddress(l, 1, 0)), 0x0000F8u);
}

TEST(BoardStatus, ElapsedTimeTexts)
{
    // The cases sit on both sides of each change of format. Below a day the minutes and seconds
    // after a larger unit have two digits, and a one-digit hour gets a leading space; from one day
    // on nothing is padded, so 90061 = 86400 + 3600 + 60 + 1 gives "1d, 1:1:1".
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
    // Slack carries over between calls: 60 + 100 - 40 = 120. The checks below depend on this
    // running total, so their order matters.
    EXPECT_EQ(r.tick(40), 120u);
    // A host that caught up (the sleep made the interval long) brings the slack back down.
    EXPECT_EQ(r.tick(220), 0u);
    EXPECT_EQ(r.slack(), 0);
    // Never more than 500 ms at a time, never more than 1000 ms owed.
    for (int i = 0; i < 20; ++i)
        EXPECT_LE(r.tick(0), 500u);
    // Twenty calls would add 2000 ms, but the slack stops at 500.
    EXPECT_EQ(r.slack(), 500);
    r.reset();
    EXPECT_EQ(r.tick(5000), 0u);
    // 100 - 1000 = -900; uncapped, the 5000 ms interval would have given -4900.
    EXPECT_EQ(r.slack(), -900) << "a host interval counts at most 1000 ms";
    EXPECT_EQ(r.tick(1000), 0u);
    // -900 + 100 - 1000 would be -1800, so the lower limit of -1000 takes hold. The next call
    // climbs from there to -900 and still asks for no sleep.
    EXPECT_EQ(r.slack(), -1000);
    EXPECT_EQ(r.tick(0), 0u);
    EXPECT_EQ(r.slack(), -900);
}

} // namespace

namespace {

// A render region over a plain pixel array: colours are 0xRRGGBB, text is kept with its place.
class PixelRegion : public VisRenderRegion
{
public:
    static constexpr int32_t W = 200, H = 40;
    // Indexed row first, as pixels[y][x]; zero means never painted, which the gap and edge checks
    // rely on.
    uint32_t pixels[H][W] = {};
    struct Text
    {
        // Held as a string so that the record stays valid when the widget reuses its buffer.
        std::string text;
        int32_t x, y;
        uint32_t fg, bg;
    };
    std::vector<Text> texts;
    int updates = 0;

    void setVisible(bool) override {}
    void setArea(int32_t, int32_t, int32_t, int32_t) override {}
    const VisRasterLayout* lock() override { return nullptr; }
    void unlock() override {}
    void update(int32_t, int32_t, int32_t, int32_t) override { ++updates; }
    // Only records the call and paints nothing, so the pixel checks see fillRect alone.
    int32_t drawString(uint32_t fg, uint32_t bg, const char* text, int32_t x, int32_t y) override
    {
        texts.push_back({text, x, y, fg, bg});
        return 0;
    }
    // A fixed 6 pixels per character keeps label widths and justified positions computable by
    // hand.
    int32_t getStringWidth(const char* text) override { return 6 * static_cast<int32_t>(strlen(text)); }
    void blit(const VisBitmap*, int32_t, int32_t) override {}
    uint32_t mapRGB(uint8_t r, uint8_t g, uint8_t b) override { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }
    void fillRect(uint32_t colour, int32_t x, int32_t y, int32_t w, int32_t h) override
    {
        // Clipped to the array on all four sides, so a widget drawing past the edge cannot write
        // outside pixels.
        for (int32_t j = std::max(y, 0); j < std::min(y + h, H); ++j)
            for (int32_t i = std::max(x, 0); i < std::min(x + w, W); ++i)
                pixels[j][i] = colour;
    }
};

} // namespace

TEST(BoardWidgets, LedsAndButtonsDrawTheirShades)
{
    PixelRegion r;
    Cled leds(&r, 10, 5, 6, 0x05, 4);
    EXPECT_EQ(leds.width, 6 * 5 + 1);
    EXPECT_EQ(leds.height, 8);
    EXPECT_EQ(r.updates, 0) << "LEDs are not drawn until asked";
    EXPECT_TRUE(leds.setState(0x05)) << "a widget never drawn draws even an unchanged state";
    // State 0x05 lights LEDs 0 and 2. The hues repeat every four LEDs (red, yellow, orange,
    // green), and an unlit LED has each channel at a quarter, so 0xFF becomes 0x3F.
    const uint32_t expect[6] = {0xFF0000, 0x3F3F00, 0xFF8040, 0x003F00, 0x3F0000, 0x3F3F00};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(r.pixels[5][10 + i * 5], expect[i]) << "LED " << i;
        EXPECT_EQ(r.pixels[8][13 + i * 5], expect[i]) << "LED " << i;
        EXPECT_EQ(r.pixels[5][14 + i * 5], 0u) << "gap after LED " << i;
        EXPECT_EQ(r.pixels[9][10 + i * 5], 0u) << "below LED " << i;
    }
    EXPECT_FALSE(leds.setState(0x05));
    EXPECT_TRUE(leds.setState(0x02));
    EXPECT_EQ(r.pixels[5][10], 0x3F0000u);
    EXPECT_EQ(r.pixels[5][15], 0xFFFF00u);

    struct Case
    {
        unsigned colour;
        uint32_t off, on;
    } cases[] = {{0, 0x3F0000, 0xFF0000}, {1, 0x3F3F00, 0xFFFF00}, {2, 0x3F2010, 0xFF8040},
                 {3, 0x003F00, 0x00FF00}, {9, 0x3F3F3F, 0xFFFFFF}};
    for (const Case& c : cases) {
        // Every button covers the same pixels, so from the second pass on the off check starts
        // over the previous button's lit shade and fails unless the first setState paints.
        Cbutton b(&r, 100, 0, 3, 2, false, c.colour);
        EXPECT_TRUE(b.setState(false)) << "a fresh button draws its off shade";
        EXPECT_EQ(r.pixels[1][102], c.off) << c.colour;
        EXPECT_FALSE(b.setState(false));
        EXPECT_TRUE(b.setState(true));
        EXPECT_EQ(r.pixels[0][100], c.on) << c.colour;
        EXPECT_EQ(r.pixels[2][100], 0u) << "outside the button";
    }

    Cseparateline line(&r, 0, 30, 50, 1);
    line.redraw();
    EXPECT_EQ(r.pixels[30][49], 0xFFFFFFu);
    EXPECT_EQ(r.pixels[31][0], 0u);
}

TEST(BoardWidgets, SwitchKnobsFollowClicks)
{
    PixelRegion r;
    Cdipswitch sw(&r, 20, 2, 4, 0x1, 8);
    EXPECT_EQ(sw.width, 37);
    EXPECT_EQ(sw.height, 16);
    EXPECT_EQ(r.updates, 1) << "a switch bank draws at once";
    EXPECT_EQ(r.pixels[2][20], 0xC8C8C8u) << "switch 0 up";
    EXPECT_EQ(r.pixels[10][20], 0u);
    EXPECT_EQ(r.pixels[10][29], 0xC8C8C8u) << "switch 1 down";
    EXPECT_EQ(r.pixels[2][29], 0u);

    // The switch is the x offset divided by the 9-pixel spacing, 10 / 9 = 1; a y offset in the
    // upper 8 pixels sets its bit, one in the lower half clears it.
    EXPECT_TRUE(sw.isHit(20 + 10, 2 + 2));
    EXPECT_EQ(sw.getState(), 0x3u);
    EXPECT_EQ(r.pixels[2][29], 0xC8C8C8u) << "switch 1 now up";
    EXPECT_EQ(r.pixels[10][29], 0u);
    int before = r.updates;
    EXPECT_TRUE(sw.isHit(20 + 10, 2 + 2));
    EXPECT_EQ(r.updates, before) << "an unchanged knob is not redrawn";
    EXPECT_TRUE(sw.isHit(20 + 10, 2 + 12));
    EXPECT_EQ(sw.getState(), 0x1u);
    EXPECT_TRUE(sw.isHit(20 + 37, 2)) << "the right edge is inside";
    // Offset 37 / 9 = 4, one past the last switch.
    EXPECT_EQ(sw.getState(), 0x11u) << "and sets bit 4, which has no knob";
    EXPECT_TRUE(sw.isHit(20, 2 + 16)) << "the bottom edge is inside and clears";
    EXPECT_EQ(sw.getState(), 0x10u);

    // Points one pixel beyond each edge, then extreme coordinates, where subtracting the origin
    // could overflow.
    const int outside[][2] = {{19, 2}, {58, 2}, {20, 1}, {20, 19}, {INT32_MIN, INT32_MIN}, {INT32_MAX, 2}};
    for (const auto& p : outside) {
        EXPECT_FALSE(sw.isHit(p[0], p[1])) << p[0] << "," << p[1];
        EXPECT_EQ(sw.getState(), 0x10u);
    }
    EXPECT_FALSE(sw.setState(0x10));
    EXPECT_TRUE(sw.setState(0x0F));
    EXPECT_EQ(r.pixels[2][20 + 3 * 9], 0xC8C8C8u);
}

TEST(BoardWidgets, LabelsAndCounters)
{
    PixelRegion r;
    Clabel abc(&r, 10, 4, 6);
    EXPECT_EQ(abc.getLength(), 10u);
    EXPECT_EQ(abc.width, 60);
    EXPECT_EQ(abc.height, 14);
    abc.setRightJustify();
    abc.setLabel("abc");
    ASSERT_FALSE(r.texts.empty());
    EXPECT_EQ(r.texts.back().text, "abc");
    // Three characters take 18 of the 60 pixels, so right-justified text starts 42 pixels in.
    EXPECT_EQ(r.texts.back().x, 4 + 42);
    EXPECT_EQ(r.texts.back().fg, 0xC0C0C0u);
    abc.setLeftJustify();
    abc.setLabel("a much longer text");
    EXPECT_EQ(r.texts.back().text, "a much lon") << "cut to the label's length";
    EXPECT_EQ(r.texts.back().x, 4);
    abc.setLabelChar(0, 'A');
    abc.setLabelChar(10, 'Z'); // beyond the text: ignored
    abc.redraw();
    EXPECT_EQ(r.texts.back().text, "A much lon");

    Clabel fixed(&r, "Time", 0, 20);
    EXPECT_EQ(fixed.getLength(), 4u);
    EXPECT_EQ(r.texts.back().text, "Time") << "a label with text draws at once";

    // The length is the digits plus a comma for each full group of three below the leading one: 7
    // + 2 = 9, 20 + 6 = 26. Larger values keep their lowest digits, so 12345 in four digits shows
    // 2,345; smaller ones are not padded.
    struct Case
    {
        int digits;
        uint64_t value;
        const char* shown;
        unsigned length;
    } cases[] = {
        {7, 1234567, "1,234,567", 9}, {7, 1234, "1,234", 9},  {3, 12345, "345", 3},
        {4, 12345, "2,345", 5},       {7, 0, "0", 9},         {1, 98, "8", 1},
        {0, 5, "", 0},                {20, UINT64_MAX, "18,446,744,073,709,551,615", 26},
    };
    for (const Case& c : cases) {
        Cicount count(&r, 0, 0, c.digits);
        EXPECT_EQ(count.getLength(), c.length) << c.digits;
        // Taken after construction, so that only draws made by setCount are counted.
        size_t texts = r.texts.size();
        EXPECT_TRUE(count.setCount(c.value)) << "the first count always draws";
        ASSERT_EQ(r.texts.size(), texts + 1);
        EXPECT_EQ(r.texts.back().text, c.shown) << c.digits << " digits of " << c.value;
        EXPECT_FALSE(count.setCount(c.value));
        EXPECT_EQ(r.texts.size(), texts + 1);
    }
}
