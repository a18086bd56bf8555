#include "peripherals/visualisation/lcd_pixel_pipeline.h"

#include <algorithm>
#include <cstring>

namespace kt_vis {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "destination pixels are stored as their low bytes");

namespace {

// Stores the low k bytes of a destination pixel (k is a compile-time 1, 2 or 4 on the fast paths).
template <unsigned K>
inline void storeLow(uint8_t* dst, uint32_t v)
{
    if constexpr (K == 1)
        *dst = static_cast<uint8_t>(v);
    else if constexpr (K == 2)
    {
        uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(dst, &h, 2);
    }
    else
        std::memcpy(dst, &v, K);
}

inline uint16_t load16(const uint8_t* src)
{
    uint16_t v;
    std::memcpy(&v, src, 2);
    return v;
}

inline uint32_t threeChannel(const LcdPixelPipeline& p, const uint8_t* s, bool reversed)
{
    return reversed ? (p.channel[2][s[0]] | p.channel[1][s[1]] | p.channel[0][s[2]])
                    : (p.channel[0][s[0]] | p.channel[1][s[1]] | p.channel[2][s[2]]);
}

// Writes one destination unit of k bytes, twice when doubled; unit is the repeated size.
template <bool Doubled>
inline uint8_t* putBytes(uint8_t* dst, const uint8_t* bytes, unsigned k, unsigned unit)
{
    if constexpr (!Doubled)
    {
        std::memcpy(dst, bytes, k);
        return dst + k;
    }
    else
    {
        for (unsigned i = 0; i < k; i += unit)
        {
            std::memcpy(dst, bytes + i, unit);
            std::memcpy(dst + unit, bytes + i, unit);
            dst += 2 * unit;
        }
        return dst;
    }
}

template <bool Doubled, unsigned K>
inline uint8_t* putPixel(uint8_t* dst, uint32_t v)
{
    storeLow<K>(dst, v);
    if constexpr (Doubled)
    {
        storeLow<K>(dst + K, v);
        return dst + 2 * K;
    }
    return dst + K;
}

// Byte-indexed modes with a compile-time unit size.
template <bool Doubled, unsigned K>
uint8_t* convertBytesFixed(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src, size_t n, bool reversed)
{
    size_t whole = n & ~size_t(3);
    for (size_t i = 0; i < whole; i += 4)
    {
        const uint8_t* g = src + i;
        uint8_t b0 = g[0], b1 = g[1], b2 = g[2], b3 = g[3];
        if (reversed)
        {
            std::swap(b0, b3);
            std::swap(b1, b2);
        }
        uint32_t v0, v1, v2, v3;
        std::memcpy(&v0, p.byteEntry(b0), 4);
        std::memcpy(&v1, p.byteEntry(b1), 4);
        std::memcpy(&v2, p.byteEntry(b2), 4);
        std::memcpy(&v3, p.byteEntry(b3), 4);
        dst = putPixel<Doubled, K>(dst, v0);
        dst = putPixel<Doubled, K>(dst, v1);
        dst = putPixel<Doubled, K>(dst, v2);
        dst = putPixel<Doubled, K>(dst, v3);
    }
    // A partial last word: only its present bytes, in the mode's order.
    size_t tail = n - whole;
    for (size_t j = 0; j < tail; ++j)
    {
        uint32_t v;
        std::memcpy(&v, p.byteEntry(src[whole + (reversed ? tail - 1 - j : j)]), 4);
        dst = putPixel<Doubled, K>(dst, v);
    }
    return dst;
}

template <bool Doubled>
uint8_t* convertBytesGeneral(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src, size_t n, unsigned k,
                             bool reversed)
{
    unsigned unit = p.destinationPixelBytes;
    if (unit == 0 || unit > k || k % unit != 0)
        unit = k;
    size_t whole = n & ~size_t(3);
    for (size_t i = 0; i < whole; i += 4)
        for (unsigned j = 0; j < 4; ++j)
            dst = putBytes<Doubled>(dst, p.byteEntry(src[i + (reversed ? 3 - j : j)]), k, unit);
    size_t tail = n - whole;
    for (size_t j = 0; j < tail; ++j)
        dst = putBytes<Doubled>(dst, p.byteEntry(src[whole + (reversed ? tail - 1 - j : j)]), k, unit);
    return dst;
}

template <bool Doubled, unsigned K>
uint8_t* convertWide(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src, size_t n)
{
    const uint32_t* table = p.wideEntries();
    size_t whole = n & ~size_t(3);
    for (size_t i = 0; i < whole; i += 4)
    {
        uint32_t a = table[load16(src + i)], b = table[load16(src + i + 2)];
        dst = putPixel<Doubled, K>(dst, a);
        dst = putPixel<Doubled, K>(dst, b);
    }
    if (n - whole >= 2)
        dst = putPixel<Doubled, K>(dst, table[load16(src + whole)]);
    return dst;
}

template <bool Doubled, unsigned K>
uint8_t* convertChannels(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src, size_t n, bool reversed)
{
    size_t whole = n & ~size_t(3);
    for (size_t i = 0; i < whole; i += 4)
        dst = putPixel<Doubled, K>(dst, threeChannel(p, src + i, reversed));
    return dst;
}

// Destination sizes 1 to 4 for the pixel modes (3 goes through the general store).
template <bool Doubled>
uint8_t* convertPixels(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src, size_t n, unsigned k)
{
    bool wide = p.mode == 2 || p.mode == 3;
    bool reversed = p.mode == 5;
    switch (k)
    {
    case 1:
        return wide ? convertWide<Doubled, 1>(p, dst, src, n) : convertChannels<Doubled, 1>(p, dst, src, n, reversed);
    case 2:
        return wide ? convertWide<Doubled, 2>(p, dst, src, n) : convertChannels<Doubled, 2>(p, dst, src, n, reversed);
    case 3:
        return wide ? convertWide<Doubled, 3>(p, dst, src, n) : convertChannels<Doubled, 3>(p, dst, src, n, reversed);
    case 4:
        return wide ? convertWide<Doubled, 4>(p, dst, src, n) : convertChannels<Doubled, 4>(p, dst, src, n, reversed);
    default:
        return dst;
    }
}

template <bool Doubled>
uint8_t* convertLine(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src, size_t n, unsigned k)
{
    int32_t mode = p.mode;
    if (mode < 0 || mode > 5 || k == 0)
        return dst;
    bool byteIndexed = mode <= 1;
    if (byteIndexed ? k > LcdPixelPipeline::kByteEntryBytes : k > 4)
        return dst;
    size_t factor = Doubled ? 2 : 1;
    if (src == nullptr)
    {
        size_t units = byteIndexed ? n : (mode <= 3 ? n / 2 : n / 4);
        return dst + units * k * factor;
    }
    if (!byteIndexed)
        return convertPixels<Doubled>(p, dst, src, n, k);
    bool reversed = mode == 1;
    switch (k)
    {
    case 1:
        return convertBytesFixed<Doubled, 1>(p, dst, src, n, reversed);
    case 2:
        return convertBytesFixed<Doubled, 2>(p, dst, src, n, reversed);
    case 4:
        if (!Doubled || p.destinationPixelBytes == 4)
            return convertBytesFixed<Doubled, 4>(p, dst, src, n, reversed);
        [[fallthrough]];
    default:
        return convertBytesGeneral<Doubled>(p, dst, src, n, k, reversed);
    }
}

// Mode groups for the cursor routines: the 16-bit-indexed modes read 2 source bytes a pixel.
template <unsigned K, bool Wide, bool Doubled>
unsigned buildSpan(LcdPixelPipeline& p, uint8_t** dst, const uint8_t** src, int32_t spanLength, int32_t spanStart,
                   int32_t row)
{
    int64_t b = spanStart, end = int64_t(spanStart) + spanLength;
    int64_t d = p.cursorX;
    int64_t cursorEnd = int64_t(p.cursorX) + p.cursorVisibleWidth;
    if (spanLength <= 0 || cursorEnd < b || d >= end)
        return 0;
    if (p.cursorSize != 32 && p.cursorSize != 64)
        return 0;
    int64_t cursorRow = int64_t(row) + p.cursorClipY - p.cursorY;
    if (cursorRow < 0 || cursorRow >= p.cursorSize)
        return 0;
    if (d < b)
        d = b;
    int64_t sourceUnit = Wide ? 2 : (p.sourceBpp == 24 ? 4 : 1);
    int64_t destUnit = int64_t(K) * (Doubled ? 2 : 1);
    // Back to the start of the group of four, never before the span.
    int64_t a = std::min<int64_t>(d & 3, d - b);
    *dst += (d - b - a) * destUnit;
    *src += (d - b - a) * sourceUnit;

    int64_t column = d + p.cursorClipX - p.cursorX;
    int64_t visible = std::min(cursorEnd, end) - d;
    int64_t imageBase = cursorRow * p.cursorSize;
    if (p.cursorSize == 32)
        imageBase += 1024 * int64_t(p.cursorImageNumber & 3);
    // The visible columns never run past the cursor's own row.
    visible = std::max<int64_t>(0, std::min(visible, int64_t(p.cursorSize) - column));
    if (column < 0)
        visible = 0;

    unsigned n = 0;
    for (int64_t i = 0; i < a; ++i)
        p.lineCodes[n++] = 2;
    for (int64_t i = 0; i < visible; ++i)
        p.lineCodes[n++] = p.cursorImage[imageBase + column + i];
    // Pad to whole groups of four, but not past the span's end.
    unsigned limit = static_cast<unsigned>(std::min<int64_t>(end - (d - a), LcdPixelPipeline::kLineCodeCapacity));
    while ((n & 3) != 0 && n < limit)
        p.lineCodes[n++] = 2;
    return n;
}

template <unsigned K, bool Wide, bool Doubled>
void writeOverlay(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src, unsigned count)
{
    int32_t mode = p.mode;
    if (Wide ? (mode != 2 && mode != 3) : (mode < 0 || mode > 5 || mode == 2 || mode == 3))
        return;
    count = std::min<unsigned>(count, LcdPixelPipeline::kLineCodeCapacity);
    for (unsigned i = 0; i < count; ++i)
    {
        uint32_t frame;
        if constexpr (Wide)
            frame = p.wideEntries()[load16(src + 2 * i)];
        else if (mode == 0)
            std::memcpy(&frame, p.byteEntry(src[i]), 4);
        else if (mode == 1)
            std::memcpy(&frame, p.byteEntry(src[(i & ~3u) + 3 - (i & 3)]), 4);
        else
            frame = threeChannel(p, src + 4 * i, mode == 5);
        uint32_t v;
        switch (p.lineCodes[i])
        {
        case 0:
            v = p.cursorColour0;
            break;
        case 1:
            v = p.cursorColour1;
            break;
        case 2:
            v = frame;
            break;
        case 3:
            v = ~frame;
            break;
        default:
            v = 0;
            break;
        }
        dst = putPixel<Doubled, K>(dst, v);
    }
}

template <bool Wide, bool Doubled>
LcdCursorSpanBuilder spanBySize(unsigned k)
{
    switch (k)
    {
    case 1:
        return &buildSpan<1, Wide, Doubled>;
    case 2:
        return &buildSpan<2, Wide, Doubled>;
    case 4:
        return &buildSpan<4, Wide, Doubled>;
    default:
        return nullptr;
    }
}

template <bool Wide, bool Doubled>
LcdCursorOverlayWriter overlayBySize(unsigned k)
{
    switch (k)
    {
    case 1:
        return &writeOverlay<1, Wide, Doubled>;
    case 2:
        return &writeOverlay<2, Wide, Doubled>;
    case 4:
        return &writeOverlay<4, Wide, Doubled>;
    default:
        return nullptr;
    }
}

inline uint32_t channelValue(const LcdChannelDescriptor::Channel& c, uint32_t s)
{
    if (c.width == 0)
        return c.defaultValue;
    uint32_t w = std::min<uint32_t>(c.width, 32);
    uint64_t field = c.shift >= 32 ? 0 : (uint64_t(s) >> c.shift) & ((uint64_t(1) << w) - 1);
    if (w >= 8)
        return static_cast<uint32_t>(field >> (w - 8));
    uint32_t v = static_cast<uint32_t>(field << (8 - w)) & 0xFF;
    return v | ((v & (0xFFu << w)) >> w);
}

inline uint32_t shifted(uint32_t v, uint32_t shift)
{
    return shift >= 32 ? 0 : v << shift;
}

} // namespace

uint8_t* convertLcdLine(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src, size_t n, unsigned k)
{
    return convertLine<false>(p, dst, src, n, k);
}

uint8_t* convertLcdLineDoubled(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src, size_t n, unsigned k)
{
    return convertLine<true>(p, dst, src, n, k);
}

LcdCursorSpanBuilder lcdCursorSpanBuilder(int32_t mode, unsigned destinationBytes, bool doubled)
{
    if (mode < 0 || mode > 5)
        return nullptr;
    bool wide = mode == 2 || mode == 3;
    if (wide)
        return doubled ? spanBySize<true, true>(destinationBytes) : spanBySize<true, false>(destinationBytes);
    return doubled ? spanBySize<false, true>(destinationBytes) : spanBySize<false, false>(destinationBytes);
}

LcdCursorOverlayWriter lcdCursorOverlayWriter(int32_t mode, unsigned destinationBytes, bool doubled)
{
    if (mode < 0 || mode > 5)
        return nullptr;
    bool wide = mode == 2 || mode == 3;
    if (wide)
        return doubled ? overlayBySize<true, true>(destinationBytes) : overlayBySize<true, false>(destinationBytes);
    return doubled ? overlayBySize<false, true>(destinationBytes) : overlayBySize<false, false>(destinationBytes);
}

uint32_t unpackLcdPixel(const LcdChannelDescriptor& d, uint32_t s, const LcdDestinationShifts& layout)
{
    return shifted(channelValue(d.channel[0], s), layout.shift[0]) |
           shifted(channelValue(d.channel[1], s), layout.shift[1]) |
           shifted(channelValue(d.channel[2], s), layout.shift[2]);
}

void unpackLcdChannels8(const LcdChannelDescriptor& d, uint32_t* dst, const uint8_t* src, size_t count,
                        const LcdDestinationShifts& layout)
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = unpackLcdPixel(d, src[i], layout);
}

void unpackLcdChannels16(const LcdChannelDescriptor& d, uint32_t* dst, const uint16_t* src, size_t count,
                         const LcdDestinationShifts& layout)
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = unpackLcdPixel(d, src[i], layout);
}

} // namespace kt_vis
