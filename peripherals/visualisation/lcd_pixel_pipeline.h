// Frame-buffer lines to host pixels for the LCD controllers: the line converters, the hardware
// cursor's span builder and overlay writer, and the channel unpackers of the HD controller.
// The owning controller fills the tables whenever the pixel format, palette or host layout
// changes; the routines only read them and never allocate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt_vis {

struct LcdPixelPipeline
{
    static constexpr size_t kExpansionBytes = 256 * 1024;
    static constexpr size_t kByteEntryBytes = 32;
    // Up to 3 alignment codes, a 64-pixel cursor row and padding to the next multiple of 4.
    static constexpr size_t kLineCodeCapacity = 72;

    // Byte-indexed (modes 0, 1): 256 entries of 32 bytes, entry v = the destination bytes of every
    // pixel the source byte v holds. 16-bit-indexed (modes 2, 3): 65536 32-bit pixels.
    alignas(16) uint8_t expansion[kExpansionBytes];
    // One 64x64 image, or four 32x32 images (image n starts at code 1024 x n).
    uint8_t cursorImage[4096];
    uint8_t lineCodes[kLineCodeCapacity];
    // Entry i: channel value i reduced to the destination width, at the destination position.
    uint32_t channel[3][256];
    uint32_t cursorColour0 = 0;
    uint32_t cursorColour1 = 0;
    // 0/1 byte-indexed (1: the bytes of each 32-bit word reversed), 2/3 16-bit-indexed, 4/5
    // three-channel (4: bytes 0,1,2 are channels 0,1,2; 5: channels 2,1,0). Others draw nothing.
    int32_t mode = -1;
    // Size of one destination pixel; the doubled converter repeats units of this size in the
    // byte-indexed modes, where one source byte may expand to several pixels.
    uint32_t destinationPixelBytes = 4;

    // Cursor state in pixels, kept by the controller.
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    int32_t cursorVisibleWidth = 0;
    int32_t cursorClipX = 0;
    int32_t cursorClipY = 0;
    int32_t cursorSize = 32; // 32 or 64
    int32_t cursorImageNumber = 0; // 0 to 3, for a 32-pixel cursor
    int32_t sourceBpp = 8; // 24 means 4 source bytes per pixel

    uint8_t* byteEntry(unsigned v) { return expansion + kByteEntryBytes * v; }
    const uint8_t* byteEntry(unsigned v) const { return expansion + kByteEntryBytes * v; }
    uint32_t* wideEntries() { return reinterpret_cast<uint32_t*>(expansion); }
    const uint32_t* wideEntries() const { return reinterpret_cast<const uint32_t*>(expansion); }
};

// Converts n source bytes into dst, k destination bytes per source unit (a byte in modes 0/1,
// else a pixel: k is 1 to 4 there). Whole groups of four source bytes first, then the tail per
// pixel; a partial pixel at the end is not read. A null source (a line outside the frame) only
// advances dst by what a conversion would write. Returns dst past the last byte written.
uint8_t* convertLcdLine(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src, size_t n, unsigned k);
// The same, each destination unit written twice in a row: the line comes out twice as wide.
uint8_t* convertLcdLineDoubled(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src, size_t n,
                               unsigned k);

// Prepares the cursor codes of one row's span [spanStart, spanStart + spanLength) into
// p.lineCodes and moves *dst and *src to the first pixel they cover (at most 3 pixels before the
// cursor, to keep groups of four, never before the span). Returns the number of codes: 0 when
// the cursor misses the span or row; a multiple of 4 unless the span's end cuts the padding.
using LcdCursorSpanBuilder = unsigned (*)(LcdPixelPipeline& p, uint8_t** dst, const uint8_t** src,
                                          int32_t spanLength, int32_t spanStart, int32_t row);
// Writes the codes' pixels over dst: cursor colour 0 or 1, the frame pixel (code 2), its inverse
// (code 3), 0 for any other code.
using LcdCursorOverlayWriter = void (*)(const LcdPixelPipeline& p, uint8_t* dst, const uint8_t* src,
                                        unsigned count);

// The instance for a mode, destination size (1, 2 or 4) and normal or doubled output; null for
// a mode above 5 or another size.
LcdCursorSpanBuilder lcdCursorSpanBuilder(int32_t mode, unsigned destinationBytes, bool doubled);
LcdCursorOverlayWriter lcdCursorOverlayWriter(int32_t mode, unsigned destinationBytes, bool doubled);

// HD controller pixels: per channel, the source bit position and width (0: the default value).
struct LcdChannelDescriptor
{
    struct Channel
    {
        uint32_t shift;
        uint32_t width;
        uint8_t defaultValue;
    } channel[3];
};

// Shifts of channels 0, 1, 2 in the 32-bit destination pixel.
struct LcdDestinationShifts
{
    uint32_t shift[3];
};

// One source pixel to 8-bit channels (widths below 8 widened by one step of bit replication,
// widths above 8 keep their top 8 bits), packed at the destination shifts.
uint32_t unpackLcdPixel(const LcdChannelDescriptor& d, uint32_t s, const LcdDestinationShifts& layout);
void unpackLcdChannels8(const LcdChannelDescriptor& d, uint32_t* dst, const uint8_t* src, size_t count,
                        const LcdDestinationShifts& layout);
void unpackLcdChannels16(const LcdChannelDescriptor& d, uint32_t* dst, const uint16_t* src, size_t count,
                         const LcdDestinationShifts& layout);

} // namespace kt_vis
