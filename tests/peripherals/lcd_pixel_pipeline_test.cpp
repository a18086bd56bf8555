// The LCD line converters, cursor routines and channel unpackers against a per-pixel model of
// the same formats. Sources sit at the end of their own heap block, so a read past a line's
// last byte is caught by the address sanitizer; destinations carry a guard band.
#include "peripherals/visualisation/lcd_pixel_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using kt_vis::LcdPixelPipeline;

// The same seed gives the same tables on every run, so a failure can be repeated. Cursor geometry,
// image number, sourceBpp and destinationPixelBytes are not set here; callers set those their case
// depends on.
std::unique_ptr<LcdPixelPipeline> randomPipeline(int32_t mode, uint32_t seed)
{
    auto p = std::make_unique<LcdPixelPipeline>();
    std::mt19937 rng(seed);
    // Fills four bytes a step, so the size of expansion must stay a multiple of four or the last
    // copy would run past its end.
    for (size_t i = 0; i < sizeof p->expansion; i += 4)
    {
        uint32_t v = rng();
        std::memcpy(p->expansion + i, &v, 4);
    }
    for (auto& c : p->cursorImage)
        c = static_cast<uint8_t>(rng() % 5); // 4 is an undefined code: drawn as 0
    for (auto& table : p->channel)
        for (auto& e : table)
            e = rng();
    p->cursorColour0 = rng();
    p->cursorColour1 = rng();
    p->mode = mode;
    return p;
}

// A line's source bytes, never a null pointer, even for an empty line.
std::unique_ptr<uint8_t[]> randomSource(size_t n, uint32_t seed)
{
    // The block is exactly n bytes, with one byte for an empty line. To the converters a null
    // source means a line outside the frame, which is a different case.
    std::unique_ptr<uint8_t[]> b(new uint8_t[n == 0 ? 1 : n]);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(rng());
    return b;
}

// Appends the low k bytes of v, lowest first, and repeats the whole unit when doubled: 0x11223344
// with k = 2 gives 44 33 44 33. k may not exceed 4, since a larger shift would leave the 32-bit
// value.
void appendLow(std::vector<uint8_t>& out, uint32_t v, unsigned k, bool doubled)
{
    for (int r = 0; r < (doubled ? 2 : 1); ++r)
        for (unsigned i = 0; i < k; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reversed order swaps the tables of the first and third byte. The fourth byte of the source pixel
// plays no part.
uint32_t channels(const LcdPixelPipeline& p, const uint8_t* s, bool reversed)
{
    return reversed ? p.channel[2][s[0]] | p.channel[1][s[1]] | p.channel[0][s[2]]
                    : p.channel[0][s[0]] | p.channel[1][s[1]] | p.channel[2][s[2]];
}

// Source byte of pixel j in the byte-indexed modes: mode 1 reverses each word, and the present
// bytes of a partial last word.
size_t byteIndex(int32_t mode, size_t j, size_t n)
{
    if (mode != 1)
        return j;
    // With n = 6, pixels 0 to 3 read bytes 3, 2, 1, 0, and pixels 4 and 5 read bytes 5 and 4,
    // because only two bytes of the last word are present.
    size_t word = j & ~size_t(3);
    size_t inWord = (n - word >= 4) ? 4 : n - word;
    return word + inWord - 1 - (j - word);
}

// The frame pixel at source pixel j, as the low 32 bits of the destination unit (pixel modes).
uint32_t framePixel(const LcdPixelPipeline& p, const uint8_t* src, size_t j)
{
    // Mode 1 is not reversed here: the caller passes j through byteIndex first.
    switch (p.mode)
    {
    case 0:
    case 1:
    {
        uint32_t v;
        std::memcpy(&v, p.byteEntry(src[j]), 4);
        return v;
    }
    case 2:
    case 3:
        // The low byte comes first: bytes 0x34, 0x12 pick entry 0x1234.
        return p.wideEntries()[src[2 * j] | src[2 * j + 1] << 8];
    default:
        return channels(p, src + 4 * j, p.mode == 5);
    }
}

// In modes 0 and 1 an entry may hold several destination pixels, so k bytes are copied straight
// from it; the other modes build one value per pixel and append its low bytes.
std::vector<uint8_t> referenceLine(const LcdPixelPipeline& p, const uint8_t* src, size_t n, unsigned k, bool doubled)
{
    std::vector<uint8_t> out;
    if (p.mode <= 1)
    {
        for (size_t j = 0; j < n; ++j)
        {
            const uint8_t* entry = p.byteEntry(src[byteIndex(p.mode, j, n)]);
            // Doubling repeats each destination pixel, not the whole entry: k = 8 with 4-byte
            // pixels gives bytes 0-3, 0-3, 4-7, 4-7. If k is not a whole number of pixels, the
            // entry is repeated as one unit.
            unsigned unit = doubled && p.destinationPixelBytes <= k && k % p.destinationPixelBytes == 0
                                ? p.destinationPixelBytes
                                : k;
            for (unsigned u = 0; u < k; u += unit)
                for (int r = 0; r < (doubled ? 2 : 1); ++r)
                    out.insert(out.end(), entry + u, entry + u + unit);
        }
        return out;
    }
    // Bytes that do not fill a source pixel are dropped: 7 bytes give 3 pixels in modes 2 and 3,
    // and 1 in modes 4 and 5.
    size_t pixels = p.mode <= 3 ? n / 2 : n / 4;
    for (size_t j = 0; j < pixels; ++j)
        appendLow(out, framePixel(p, src, j), k, doubled);
    return out;
}

struct LineCase
{
    int32_t mode;
    // Destination bytes for one source pixel before doubling; in modes 0 and 1 a source pixel is
    // one byte.
    unsigned k;
    unsigned pixelBytes; // destination pixel size in the byte-indexed modes
};

// Each case runs plain and doubled against referenceLine, then again with a null source, which
// must return the same distance without touching the buffer.
TEST(LcdLineConverter, EveryModeAndSizeMatchesThePixelModelIncludingTails)
{
    const LineCase cases[] = {
        {0, 1, 1}, {0, 2, 2}, {0, 4, 4}, {0, 3, 3}, {0, 8, 4},  {0, 32, 4}, {0, 16, 2},
        {1, 1, 1}, {1, 2, 2}, {1, 4, 4}, {1, 8, 4}, {1, 32, 4}, {2, 1, 1},  {2, 2, 2},
        {2, 3, 3}, {2, 4, 4}, {3, 4, 4}, {4, 1, 1}, {4, 2, 2},  {4, 4, 4},  {5, 2, 2},
        {5, 3, 3}, {5, 4, 4},
    };
    // Lengths in source bytes. 1 to 3, 5 to 7, 13 and 1279 end in a partial word, and 0 is an
    // empty line.
    const size_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 13, 640, 1279};
    for (const auto& c : cases)
    {
        auto p = randomPipeline(c.mode, 11 * c.mode + c.k);
        // Must be set before referenceLine and the converter run, as the model takes its doubling
        // unit from it.
        p->destinationPixelBytes = c.pixelBytes;
        for (size_t n : lengths)
            for (bool doubled : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "mode " << c.mode << " k " << c.k << " n " << n << " doubled "
                                                << doubled);
                auto src = randomSource(n, static_cast<uint32_t>(n + c.k));
                std::vector<uint8_t> want = referenceLine(*p, src.get(), n, c.k, doubled);
                const size_t guard = 64;
                std::vector<uint8_t> dst(want.size() + guard, 0xA5);
                uint8_t* end = doubled ? kt_vis::convertLcdLineDoubled(*p, dst.data(), src.get(), n, c.k)
                                       : kt_vis::convertLcdLine(*p, dst.data(), src.get(), n, c.k);
                // The length is checked first, so that the comparison and the guard loop below
                // look at the right bytes.
                ASSERT_EQ(static_cast<size_t>(end - dst.data()), want.size());
                ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.begin()));
                for (size_t i = want.size(); i < dst.size(); ++i)
                    ASSERT_EQ(dst[i], 0xA5) << "written past the line at " << i;

                // A line outside the frame moves as far and writes nothing.
                std::vector<uint8_t> untouched(want.size() + guard, 0x5A);
                uint8_t* skipped = doubled ? kt_vis::convertLcdLineDoubled(*p, untouched.data(), nullptr, n, c.k)
                                           : kt_vis::convertLcdLine(*p, untouched.data(), nullptr, n, c.k);
                ASSERT_EQ(skipped - untouched.data(), end - dst.data());
                for (uint8_t b : untouched)
                    ASSERT_EQ(b, 0x5A);
            }
    }
}

TEST(LcdLineConverter, ReversedWordsAndUnknownModesOrSizes)
{
    auto p = randomPipeline(1, 3);
    // Only the first byte of each entry matters with k = 1. Source values 1 to 4 map to 7, 14, 21
    // and 28, so the expected output is 28, 21, 14, 7.
    for (unsigned v = 0; v < 256; ++v)
        p->byteEntry(v)[0] = static_cast<uint8_t>(v * 7);
    const uint8_t src[4] = {1, 2, 3, 4};
    uint8_t dst[4] = {};
    kt_vis::convertLcdLine(*p, dst, src, 4, 1);
    EXPECT_EQ(dst[0], 4 * 7);
    EXPECT_EQ(dst[1], 3 * 7);
    EXPECT_EQ(dst[2], 2 * 7);
    EXPECT_EQ(dst[3], 1 * 7);

    // Modes outside 0 to 5 and sizes no mode can hold write nothing and do not move.
    const struct
    {
        int32_t mode;
        unsigned k;
    } refused[] = {{6, 4}, {-1, 4}, {0, 33}, {2, 5}, {4, 8}, {0, 0}};
    // The limits differ by mode: mode 0 takes k up to 32, while 5 is already too much in mode 2
    // and 8 in mode 4. A k of 0 is refused as well.
    for (const auto& r : refused)
    {
        p->mode = r.mode;
        uint8_t out[64];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(kt_vis::convertLcdLine(*p, out, src, 4, r.k), out) << r.mode << " " << r.k;
        // The null source shows that the refusal comes before the skip: an accepted line would
        // still have moved the pointer.
        EXPECT_EQ(kt_vis::convertLcdLineDoubled(*p, out, nullptr, 4, r.k), out) << r.mode << " " << r.k;
        for (uint8_t b : out)
            ASSERT_EQ(b, 0xEE);
    }
}

// One row of the frame with the cursor drawn over it, pixel by pixel, from the cursor state.
std::vector<uint8_t> referenceCursorRow(const LcdPixelPipeline& p, const uint8_t* src, size_t pixels, unsigned k,
                                        bool doubled, int32_t row)
{
    std::vector<uint8_t> out;
    int32_t cursorRow = row + p.cursorClipY - p.cursorY;
    for (size_t x = 0; x < pixels; ++x)
    {
        // The frame pixel is fetched even under the cursor, because codes 2 and 3 need it.
        uint32_t frame = framePixel(p, src, p.mode == 1 ? byteIndex(1, x, pixels) : x);
        // The clip values are the image columns and rows cut off at the left and top. With cursorX
        // 0 and clipX 20, pixel 0 shows column 20. The 64-bit sum keeps the subtraction signed, so
        // pixels left of the cursor give a negative column.
        int64_t col = int64_t(x) + p.cursorClipX - p.cursorX;
        // Both the visible width and the image bounds limit the cursor. With clipX 20 and a
        // visible width of 32 at x = 0, pixels 0 to 11 show columns 20 to 31, and from pixel 12
        // the frame shows again.
        bool covered = int64_t(x) >= p.cursorX && int64_t(x) < int64_t(p.cursorX) + p.cursorVisibleWidth &&
                       cursorRow >= 0 && cursorRow < p.cursorSize && col >= 0 && col < p.cursorSize;
        uint32_t v = frame;
        if (covered)
        {
            // A 32 by 32 image takes 1024 bytes, one per pixel, so image 3 starts at 3072. A 64 by
            // 64 cursor starts at 0 whatever the image number.
            size_t base = p.cursorSize == 32 ? 1024 * size_t(p.cursorImageNumber) : 0;
            uint8_t code = p.cursorImage[base + cursorRow * p.cursorSize + col];
            // Code 3 inverts all 32 bits, and appendLow then keeps the low k bytes, so the
            // inversion happens at destination width.
            v = code == 0 ? p.cursorColour0 : code == 1 ? p.cursorColour1 : code == 2 ? frame : code == 3 ? ~frame : 0;
        }
        appendLow(out, v, k, doubled);
    }
    return out;
}

struct CursorCase
{
    int32_t mode;
    unsigned k;
    // visible is the width in pixels left after clipping, and row is the frame row being drawn.
    // Row 73 with y = 10 is image row 63, the last of a 64-row cursor.
    int32_t size, image, x, y, clipX, clipY, visible, row;
    size_t pixels;
};

// The row is converted first. The span builder then fills lineCodes and moves both pointers to the
// first pixel to redraw, and the overlay writer draws that many codes from there. The writer
// depends on the codes the builder left, so the order is fixed.
TEST(LcdCursor, SpanAndOverlayDrawTheCursorOverTheConvertedRow)
{
    const CursorCase cases[] = {
        // mode k size image x y clipX clipY visible row pixels
        {0, 4, 32, 0, 6, 0, 0, 0, 32, 0, 64},      {0, 1, 64, 0, 0, 10, 0, 0, 64, 73, 80},
        {0, 2, 32, 3, 33, 5, 0, 0, 32, 36, 96},    {1, 4, 32, 1, 17, 0, 0, 0, 32, 31, 64},
        {1, 1, 64, 0, 61, 0, 0, 0, 3, 5, 64},      {2, 2, 32, 2, 9, 2, 0, 0, 32, 20, 48},
        {3, 4, 64, 0, 1, 0, 0, 0, 64, 63, 72},     {4, 4, 32, 0, 2, 0, 0, 0, 32, 7, 40},
        {5, 1, 64, 0, 30, 0, 0, 0, 34, 0, 64},     {5, 4, 32, 0, 0, 0, 20, 7, 12, 3, 40},
        {4, 2, 32, 0, 37, 0, 0, 0, 32, 0, 41},     {2, 4, 32, 1, 0, 0, 31, 31, 1, 0, 8},
        {0, 4, 32, 0, 62, 0, 0, 0, 32, 0, 66}, // padding cut by the row's end
        {0, 4, 32, 3, 0, 0, 20, 0, 32, 31, 40}, // a visible width past the image's own row
    };
    for (const auto& c : cases)
        for (bool doubled : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " k " << c.k << " x " << c.x << " row " << c.row
                                            << " doubled " << doubled);
            auto p = randomPipeline(c.mode, static_cast<uint32_t>(c.x * 31 + c.row));
            p->destinationPixelBytes = c.k;
            p->cursorSize = c.size;
            p->cursorImageNumber = c.image;
            p->cursorX = c.x;
            p->cursorY = c.y;
            p->cursorClipX = c.clipX;
            p->cursorClipY = c.clipY;
            p->cursorVisibleWidth = c.visible;
            // Modes 4 and 5 carry 24 bits of colour in a 4-byte source pixel, so the depth here
            // and sourceUnit below differ on purpose.
            p->sourceBpp = c.mode >= 4 ? 24 : (c.mode >= 2 ? 16 : 8);
            size_t sourceUnit = c.mode >= 4 ? 4 : (c.mode >= 2 ? 2 : 1);
            size_t n = c.pixels * sourceUnit;
            auto src = randomSource(n, static_cast<uint32_t>(c.pixels));
            std::vector<uint8_t> want = referenceCursorRow(*p, src.get(), c.pixels, c.k, doubled, c.row);

            std::vector<uint8_t> dst(want.size() + 64, 0xA5);
            uint8_t* end = doubled ? kt_vis::convertLcdLineDoubled(*p, dst.data(), src.get(), n, c.k)
                                   : kt_vis::convertLcdLine(*p, dst.data(), src.get(), n, c.k);
            ASSERT_EQ(static_cast<size_t>(end - dst.data()), want.size());
            auto build = kt_vis::lcdCursorSpanBuilder(c.mode, c.k, doubled);
            auto write = kt_vis::lcdCursorOverlayWriter(c.mode, c.k, doubled);
            // Both lookups return null for a mode and size they do not support, so this check must
            // come before the calls.
            ASSERT_TRUE(build && write);
            uint8_t* d = dst.data();
            const uint8_t* s = src.get();
            unsigned codes = build(*p, &d, &s, static_cast<int32_t>(c.pixels), 0, c.row);
            ASSERT_GE(d, dst.data());
            ASSERT_GE(s, src.get());
            size_t firstPixel = static_cast<size_t>(s - src.get()) / sourceUnit;
            // Both pointers must move by the same number of pixels, or the overlay would draw
            // frame pixels from the wrong column.
            ASSERT_EQ(static_cast<size_t>(d - dst.data()), firstPixel * c.k * (doubled ? 2 : 1));
            ASSERT_LE(firstPixel + codes, c.pixels);
            // Codes come in groups of four unless the row ends first. With the cursor at 62 in a
            // 66-pixel row, a start at pixel 60 leaves room for only 6.
            if (firstPixel + codes < c.pixels) {
                EXPECT_EQ(codes % 4, 0u);
            }
            write(*p, d, s, codes);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin()));
            for (size_t i = want.size(); i < dst.size(); ++i)
                ASSERT_EQ(dst[i], 0xA5);
        }
}

TEST(LcdCursor, AlignmentStaysInsideTheSpanAndMissesReturnNothing)
{
    auto p = randomPipeline(0, 5);
    p->cursorSize = 32;
    p->cursorVisibleWidth = 32;
    auto build = kt_vis::lcdCursorSpanBuilder(0, 4, false);
    std::vector<uint8_t> dst(256);
    std::vector<uint8_t> src(64);

    // Cursor at 6 over a span from 0: two alignment codes, drawing from pixel 4.
    p->cursorX = 6;
    // The builder moves both pointers, so they are set back to the start before every call.
    uint8_t* d = dst.data();
    const uint8_t* s = src.data();
    unsigned codes = build(*p, &d, &s, 64, 0, 0);
    // Pixel 6 rounds down to 4, and four pixels of four bytes are 16 destination bytes.
    EXPECT_EQ(d - dst.data(), 4 * 4);
    EXPECT_EQ(s - src.data(), 4);
    // Code 2 keeps the frame pixel, so the padding over pixels 4 and 5 leaves the picture as it
    // was.
    EXPECT_EQ(p->lineCodes[0], 2);
    EXPECT_EQ(p->lineCodes[1], 2);
    EXPECT_EQ(codes % 4, 0u);

    // A span starting at 2 with the cursor at 3: no step back before the span.
    p->cursorX = 3;
    d = dst.data();
    s = src.data();
    codes = build(*p, &d, &s, 40, 2, 0);
    // Rounding 3 down to a multiple of four would give 0, before the span's start at 2, so the
    // pointers stay put.
    EXPECT_EQ(d, dst.data());
    EXPECT_EQ(s, src.data());
    EXPECT_GT(codes, 0u);

    // Cursor past the span, cursor row outside the image: nothing prepared, nothing moved.
    const struct
    {
        // x = 64 is the first pixel after the span, and at x = -40 a 32-pixel cursor ends before
        // pixel 0. Rows 32 and -1 lie just outside the image.
        int32_t x, row;
    } misses[] = {{64, 0}, {200, 0}, {-40, 0}, {0, 32}, {0, -1}};
    for (const auto& m : misses)
    {
        p->cursorX = m.x;
        d = dst.data();
        s = src.data();
        EXPECT_EQ(build(*p, &d, &s, 64, 0, m.row), 0u) << m.x << " " << m.row;
        EXPECT_EQ(d, dst.data());
    }
    EXPECT_EQ(kt_vis::lcdCursorSpanBuilder(6, 4, false), nullptr);
    // The line converter accepts k = 3 doubled in mode 0, but there is no overlay writer for it.
    EXPECT_EQ(kt_vis::lcdCursorOverlayWriter(0, 3, true), nullptr);
}

TEST(LcdCursor, InvertedCodeAndTransparentCodeInChannelMode)
{
    auto p = randomPipeline(0, 9);
    p->byteEntry(0x40)[0] = 0x12;
    // The code is placed by hand, so the writer is tested without the span builder.
    p->lineCodes[0] = 3;
    uint8_t src = 0x40, out = 0;
    kt_vis::lcdCursorOverlayWriter(0, 1, false)(*p, &out, &src, 1);
    // The inverse of 0x12 in eight bits is 0xED.
    EXPECT_EQ(out, 0xED);

    p->mode = 4;
    const uint8_t px[4] = {0x10, 0x80, 0xF3, 0x77};
    uint32_t plain = 0, overlaid = 0;
    kt_vis::convertLcdLine(*p, reinterpret_cast<uint8_t*>(&plain), px, 4, 4);
    p->lineCodes[0] = 2;
    kt_vis::lcdCursorOverlayWriter(4, 4, false)(*p, reinterpret_cast<uint8_t*>(&overlaid), px, 1);
    // A transparent code must give exactly what the line converter gives for the same source
    // pixel, including the merge of the three channel tables.
    EXPECT_EQ(overlaid, plain);
    EXPECT_EQ(plain, p->channel[0][0x10] | p->channel[1][0x80] | p->channel[2][0xF3]);
}

TEST(LcdChannelUnpacker, WidthsShiftsAndDefaults)
{
    using kt_vis::LcdChannelDescriptor;
    // The destination shift of each channel in turn: the first lands in bits 16 to 23, the last in
    // bits 0 to 7.
    const kt_vis::LcdDestinationShifts rgb{{16, 8, 0}};
    // Each channel is given as shift, width and default. Narrow fields are widened by repeating
    // their top bits below: 5-bit 10000 becomes 10000100, 0x84, and 6-bit 100000 becomes 0x82. The
    // repeat happens once, which is why a single set bit gives 0xC0 and not 0xFF.
    const struct
    {
        LcdChannelDescriptor d;
        uint32_t source, want;
    } cases[] = {
        // 5:6:5, white, a mid grey and a pure colour per channel
        {{{{11, 5, 0}, {5, 6, 0}, {0, 5, 0}}}, 0xFFFF, 0xFFFFFF},
        {{{{11, 5, 0}, {5, 6, 0}, {0, 5, 0}}}, 0x8410, 0x848284},
        {{{{11, 5, 0}, {5, 6, 0}, {0, 5, 0}}}, 0xF800, 0xFF0000},
        {{{{11, 5, 0}, {5, 6, 0}, {0, 5, 0}}}, 0x07E0, 0x00FF00},
        // 1-bit channels become 0x00 or 0xC0
        {{{{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}}, 0x5, 0xC000C0},
        // width 0: the default, whatever the source holds
        {{{{0, 0, 0x12}, {8, 8, 0}, {0, 0, 0x34}}}, 0xFFFFFFFF, 0x12FF34},
        // 8-bit channels unchanged; a wider field keeps its top bits
        {{{{16, 8, 0}, {8, 8, 0}, {0, 8, 0}}}, 0xAB12CD, 0xAB12CD},
        {{{{0, 10, 0}, {0, 0, 0}, {0, 0, 0}}}, 0x3FC, 0xFF0000},
        // a shift off the word reads 0
        {{{{40, 8, 0}, {0, 0, 0}, {0, 0, 0}}}, 0xFFFFFFFF, 0x000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kt_vis::unpackLcdPixel(c.d, c.source, rgb), c.want) << std::hex << c.source;

    // The 8- and 16-bit unpackers agree with the single pixel for every source value.
    const LcdChannelDescriptor d444{{{8, 4, 0}, {4, 4, 0}, {0, 4, 0}}};
    // The reverse of rgb, so a mix-up between source channel order and destination order shows.
    const kt_vis::LcdDestinationShifts bgr{{0, 8, 16}};
    std::vector<uint16_t> wide(65536);
    std::vector<uint8_t> narrow(256);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<uint16_t>(i);
    for (size_t i = 0; i < narrow.size(); ++i)
        narrow[i] = static_cast<uint8_t>(i);
    std::vector<uint32_t> out(65536);
    kt_vis::unpackLcdChannels16(d444, out.data(), wide.data(), wide.size(), bgr);
    for (uint32_t i = 0; i < 65536; ++i)
    {
        uint32_t r = (i >> 8) & 15, g = (i >> 4) & 15, b = i & 15;
        // Repeating a 4-bit value is the same as multiplying it by 17: 0xA becomes 0xAA.
        ASSERT_EQ(out[i], (r * 17) | (g * 17) << 8 | (b * 17) << 16) << i;
    }
    // An 8-bit source has no bits at shift 8, so the first channel comes out as 0 for all 256
    // values.
    kt_vis::unpackLcdChannels8(d444, out.data(), narrow.data(), narrow.size(), bgr);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(out[i], kt_vis::unpackLcdPixel(d444, i, bgr));
}

} // namespace
