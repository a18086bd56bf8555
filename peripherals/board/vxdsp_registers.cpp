/*
 * Holds the display controller's registers and converts frame buffer lines to raster pixels. Most
 * writes only store a masked value and set a bit in pendingChanges; applyPendingChanges later
 * decodes the pixel format and channel selects, maps the frame buffer and updates the interrupt,
 * so a group of writes takes effect together. Clearing interrupts and the enable command act at
 * once. vxdspConvertLine then uses the decoded channels, through lookup tables that are rebuilt
 * only when the channels or the raster layout change.
 */
#include "peripherals/board/vxdsp_registers.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace board {

namespace {

// Pending change bits, one per stored register.
enum : uint32_t
{
    kRawStat = 0x1,
    kMask = 0x2,
    kUserOut = 0x4,
    kFbBase = 0x8,
    kFbLineLength = 0x10,
    kFbLineCount = 0x20,
    kFbLinePitch = 0x40,
    kBusOptions = 0x80,
    kVSync = 0x100,
    kVBackPorch = 0x200,
    kVData = 0x400,
    kVFrontPorch = 0x800,
    kHSync = 0x1000,
    kHBackPorch = 0x2000,
    kHData = 0x4000,
    kHFrontPorch = 0x8000,
    kPolarities = 0x10000,
    kCommand = 0x20000,
    kPixelFormat = 0x40000,
    kRedSelect = 0x80000,
    kGreenSelect = 0x100000,
    kBlueSelect = 0x200000,
};

const uint8_t kIds[8] = {0x70, 0xB3, 0x0B, 0x00, 0x0D, 0xF0, 0x05, 0xB1};

// Splits a select register into bit offset (bits 0 to 4), field size (bits 8 to 11) and default
// (bits 16 to 23): 0xFF0810 means 8 bits from bit 16, with default 0xFF.
VxdspRegisters::Channel decodeSelect(uint32_t v)
{
    VxdspRegisters::Channel c;
    c.defaultValue = static_cast<uint8_t>(v >> 16);
    c.offset = static_cast<uint8_t>(v & 0x1F);
    c.size = static_cast<uint8_t>((v >> 8) & 0xF);
    return c;
}

// One channel of a source word as 8 bits: its field scaled up by repeating its top bits (or its
// top 8 bits of a wider field), or the channel's default when it has no bits.
inline uint32_t channelValue(uint32_t w, const VxdspRegisters::Channel& c)
{
    if (c.size == 0)
        return c.defaultValue;
    // The size has four bits, so it is at most 15 and the mask's shift stays within the word.
    const uint32_t field = (w >> c.offset) & ((1u << c.size) - 1);
    if (c.size >= 8)
        return field >> (c.size - 8);
    uint32_t v = 0;
    // Copies of the field are laid one below the other until 8 bits are filled. The 5-bit field
    // 0x15 gives 0xA8 at shift 3 and 0x05 at shift -2, together 0xAD; a full field thus becomes
    // 0xFF and an empty one 0.
    for (int shift = 8 - c.size; shift > -c.size; shift -= c.size)
        v |= shift >= 0 ? field << shift : field >> -shift;
    return v & 0xFF;
}

} // namespace

uint32_t VxdspRegisters::read(uint32_t offset) const
{
    switch (offset) {
    case Version: return 0x1CDC0000;
    case IntRawStat: return intRawStatus;
    case IntClear: return 0;
    case IntMask: return intMask;
    case IntStatus: return intRawStatus & intMask;
    case UserOut: return userOut;
    case FbBase: return fbBase;
    case FbLineLength: return fbLineLength;
    // Kept as the real number of lines, one more than the register value, so the read takes the
    // one off again.
    case FbLineCount: return fbLineCount - 1;
    case FbLinePitch: return fbLinePitch;
    case BusOptions: return busOptions;
    case VSync: return vSync;
    case VBackPorch: return vBackPorch;
    case VData: return vData;
    case VFrontPorch: return vFrontPorch;
    case HSync: return hSync;
    case HBackPorch: return hBackPorch;
    case HData: return hData;
    case HFrontPorch: return hFrontPorch;
    case Polarities: return polarities;
    case Command: return command;
    case PixelFormat: return pixelFormat;
    case RedSelect: return redSelect;
    case GreenSelect: return greenSelect;
    case BlueSelect: return blueSelect;
    default:
        if (offset >= 0xFE0 && offset <= 0xFFC && (offset & 3) == 0)
            return kIds[(offset - 0xFE0) / 4];
        return 0;
    }
}

void VxdspRegisters::write(uint32_t offset, uint32_t value)
{
    // Marks the register as changed even when the value is the same, so rewriting a register also
    // makes the next frame dirty.
    auto store = [this](uint32_t& reg, uint32_t v, uint32_t bit) {
        reg = v;
        pendingChanges |= bit;
    };
    switch (offset) {
    // Unlike a write to IntClear, this moves the interrupt line only when the pending changes are
    // applied.
    case IntRawStat: store(intRawStatus, value & 0xF, kRawStat); break;
    case IntClear:
        intRawStatus &= ~(value & 0xF);
        updateInterrupt();
        break;
    case IntMask: store(intMask, value & 0xF, kMask); break;
    case UserOut: store(userOut, value, kUserOut); break;
    // The low three bits are dropped, which keeps the address a multiple of 8: 0x1007 is stored as
    // 0x1000.
    case FbBase: store(fbBase, value & ~7u, kFbBase); break;
    case FbLineLength: store(fbLineLength, value & ~7u, kFbLineLength); break;
    case FbLineCount: store(fbLineCount, (value & 0xFFF) + 1, kFbLineCount); break;
    case FbLinePitch: store(fbLinePitch, value & ~7u, kFbLinePitch); break;
    case BusOptions: store(busOptions, value & 0xFFF, kBusOptions); break;
    case VSync: store(vSync, value & 0xFFF, kVSync); break;
    case VBackPorch: store(vBackPorch, value & 0xFFF, kVBackPorch); break;
    // The register holds the size less one, so 479 means 480 lines. A written value is therefore
    // at least 1, and 0 can only mean not written since reset, which the enable command relies on.
    case VData: store(vData, (value & 0xFFF) + 1, kVData); break;
    case VFrontPorch: store(vFrontPorch, value & 0xFFF, kVFrontPorch); break;
    case HSync: store(hSync, value & 0xFFF, kHSync); break;
    case HBackPorch: store(hBackPorch, value & 0xFFF, kHBackPorch); break;
    case HData: store(hData, (value & 0xFFF) + 1, kHData); break;
    case HFrontPorch: store(hFrontPorch, value & 0xFFF, kHFrontPorch); break;
    case Polarities: store(polarities, value & 0x1F, kPolarities); break;
    case Command:
        command = value & 1;
        // command keeps the bit as written, while enabled may be refused below when a frame size
        // has not been set.
        enabled = (value & 1) != 0;
        if (enabled) {
            if (vData == 0) {
                enabled = false;
                if (message)
                    message(0, "VXDSP_ENABLE: not enabling because v_data uninitialised\n");
            }
            if (hData == 0) {
                enabled = false;
                if (message)
                    message(0, "VXDSP_ENABLE: not enabling because h_data uninitialised\n");
            }
        }
        // Told after the checks, so a refused enable reaches the timer as a disable.
        if (frameTimerEnable)
            frameTimerEnable(enabled);
        pendingChanges |= kCommand;
        break;
    case PixelFormat: store(pixelFormat, value & 0x80000018u, kPixelFormat); break;
    case RedSelect: store(redSelect, value & 0xFF0F1F, kRedSelect); break;
    case GreenSelect: store(greenSelect, value & 0xFF0F1F, kGreenSelect); break;
    case BlueSelect: store(blueSelect, value & 0xFF0F1F, kBlueSelect); break;
    default: break;
    }
}

void VxdspRegisters::applyPendingChanges()
{
    // Taken and cleared before any hook runs, so a register write made from inside a hook stays
    // pending for the next call.
    const uint32_t changes = pendingChanges;
    pendingChanges = 0;
    if (changes != 0)
        frameDirty = true;
    bool formatRan = false;
    if (changes & kPixelFormat) {
        bigEndian = (pixelFormat & 0x80000000u) != 0;
        // Bits 3 and 4 hold the bytes per pixel less one: 0x18 gives 4 bytes and 32 bits, 0 gives
        // 1 byte and 8 bits.
        bytesPerPixel = ((pixelFormat >> 3) & 3) + 1;
        bitsPerPixel = 8 * bytesPerPixel;
        formatChanged = formatRan = true;
    }
    if (changes & kRedSelect) {
        red = decodeSelect(redSelect);
        formatChanged = formatRan = true;
    }
    if (changes & kGreenSelect) {
        green = decodeSelect(greenSelect);
        formatChanged = formatRan = true;
    }
    if (changes & kBlueSelect) {
        blue = decodeSelect(blueSelect);
        formatChanged = formatRan = true;
    }
    // Waits until both selects are decoded, as comparing a new offset with an old one would give a
    // wrong order.
    if (formatRan)
        redBeforeBlue = red.offset < blue.offset;
    // Comes after the format step, so the message reports the bits per pixel that were just
    // decoded.
    if (changes & kFbBase) {
        const uint64_t size = frameBytes();
        if (message) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "engaging DMA for range %10" PRIx64 ":%10" PRIx64 "\nbuffer is %u by %u by %ubpp\n",
                          uint64_t(fbBase), uint64_t(fbBase) + size, hData, vData, bitsPerPixel);
            message(1, text);
        }
        if (mapFrameBuffer)
            mapFrameBuffer(fbBase, size);
        dmaRemapNeeded = false;
    }
    if (changes & (kRawStat | kMask))
        updateInterrupt();
}

void VxdspRegisters::updateInterrupt()
{
    // The hook is called every time, even when the level stays the same.
    interruptLine = (intRawStatus & intMask) != 0;
    if (driveInterrupt)
        driveInterrupt(interruptLine);
}

void VxdspRegisters::reset()
{
    intRawStatus = intMask = userOut = 0;
    fbBase = fbLineLength = fbLinePitch = 0;
    fbLineCount = 1; // reads 0
    busOptions = 0x408;
    vSync = vBackPorch = vData = vFrontPorch = 0;
    hSync = hBackPorch = hData = hFrontPorch = 0;
    polarities = 7;
    command = 0;
    enabled = false;
    pixelFormat = redSelect = greenSelect = blueSelect = 0;
    red = green = blue = Channel();
    // Marks all registers but the frame buffer base as changed: the formats are decoded again and
    // the interrupt is driven low, but no frame buffer is mapped at address 0.
    pendingChanges = 0xFFFFFFFFu & ~kFbBase;
    applyPendingChanges();
}

// The length of a frame in clock ticks. Without a forced rate it is the total lines times the
// total pixels per line, blanking included, and clockHz plays no part. With one it is the clock
// divided by the rate, rounded to nearest: 25000000 at 60 gives 416667.
uint32_t VxdspRegisters::frameTicks(uint64_t clockHz, uint32_t forceFrameRate) const
{
    uint64_t ticks;
    if (forceFrameRate == 0)
        ticks = (uint64_t(vSync) + vBackPorch + vData + vFrontPorch) * (uint64_t(hSync) + hBackPorch + hData + hFrontPorch);
    else
        ticks = (clockHz + forceFrameRate / 2) / forceFrameRate;
    // The result stays between 1 and the largest 32-bit value, so timings still at 0 after a reset
    // do not give a delay of 0.
    if (ticks == 0)
        return 1;
    return ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ticks);
}

namespace {

// Per channel: where its field sits, how far to drop it to 8 bits, and its 8-bit values already
// at their raster position, kept for the last selects and layout seen.
struct ChannelTables
{
    VxdspRegisters::Channel channel[3];
    // Shifts no usable raster has, so the first prepare finds a difference and fills the tables.
    VxdspRasterLayout layout{~0u, ~0u, ~0u};
    uint32_t shift[3] = {}, mask[3] = {}, drop[3] = {}; // shift: to the field's top 8 bits
    uint32_t place[3] = {}; // the value's bit position in the raster pixel
    uint32_t value[3][256];
    // Every channel's value is its field's bits moved to their raster place: no table needed.
    bool straight = false;

    // Must run before the tables are used; it returns early when the channels and the layout equal
    // those of the last call.
    void prepare(const VxdspRegisters& regs, const VxdspRasterLayout& to)
    {
        const VxdspRegisters::Channel* c[3] = {&regs.red, &regs.green, &regs.blue};
        const uint32_t at[3] = {to.redShift, to.greenShift, to.blueShift};
        bool same = layout.redShift == to.redShift && layout.greenShift == to.greenShift &&
                    layout.blueShift == to.blueShift;
        for (int k = 0; k < 3 && same; ++k)
            same = channel[k].defaultValue == c[k]->defaultValue && channel[k].offset == c[k]->offset &&
                   channel[k].size == c[k]->size;
        if (same)
            return;
        layout = to;
        straight = true;
        for (int k = 0; k < 3; ++k) {
            channel[k] = *c[k];
            const uint32_t size = c[k]->size;
            shift[k] = c[k]->offset;
            // An index never exceeds 0xFF, so 256 entries are enough for any field size. A 10-bit
            // field at bit 20 gets drop 2, shift 22 and mask 0xFF, which picks its top 8 bits. A
            // channel without bits gets mask 0 and always looks up entry 0, its default.
            mask[k] = size == 0 ? 0 : size >= 8 ? 0xFF : (1u << size) - 1;
            drop[k] = size > 8 ? size - 8 : 0;
            // One shift to the field's top 8 bits; a field wholly above the word reads as 0.
            if (shift[k] + drop[k] >= 32)
                shift[k] = mask[k] = 0;
            else
                shift[k] += drop[k];
            for (uint32_t v = 0; v < 256; ++v) {
                // The field value v (its top 8 bits when wider) as the channel rule widens it.
                const uint32_t field = size > 8 ? v << (size - 8) : v;
                // Entries above the mask can never be looked up and are just filled with 0. The
                // offset passed is 0 because v is already the bare field.
                value[k][v] = (size == 0 || v <= mask[k] ? channelValue(field, VxdspRegisters::Channel{
                                                                                    c[k]->defaultValue, 0, c[k]->size})
                                                         : 0)
                              << at[k];
            }
            place[k] = at[k];
            // Holds for 8-bit and wider fields, and for empty ones with default 0. A 5-bit field
            // fails at v = 1, which widens to 0x08. The limit of 24 keeps all 8 bits inside the
            // pixel.
            for (uint32_t v = 0; v <= mask[k] && straight; ++v)
                straight = at[k] <= 24 && value[k][v] == v << at[k];
        }
    }
};

} // namespace

// Converts as many pixels as both the line's bytes and the pixel count allow; dest needs room for
// that many words, and words beyond them are left as they were.
void vxdspConvertLine(uint32_t* dest, const uint8_t* src, uint64_t lineBytes, uint32_t pixels,
                      uint32_t bytesPerPixel, const VxdspRegisters& regs, const VxdspRasterLayout& layout)
{
    // Also keeps the division below from dividing by 0.
    if (bytesPerPixel < 1 || bytesPerPixel > 4)
        return;
    // One set of tables per thread, so threads need no lock; converting for two different formats
    // in turn on one thread rebuilds them each time.
    thread_local ChannelTables t;
    t.prepare(regs, layout);
    // Only whole pixels count: 10 bytes at 4 bytes per pixel give 2, and the last 2 bytes are
    // ignored.
    const uint64_t whole = lineBytes / bytesPerPixel;
    const uint32_t n = whole < pixels ? static_cast<uint32_t>(whole) : pixels;
    const uint32_t* r = t.value[0];
    const uint32_t* g = t.value[1];
    const uint32_t* b = t.value[2];
    auto pixel = [&](uint32_t w) {
        return r[(w >> t.shift[0]) & t.mask[0]] | g[(w >> t.shift[1]) & t.mask[1]] | b[(w >> t.shift[2]) & t.mask[2]];
    };
    // The quickest path: with straight channels, shifts and masks give the same result as the
    // tables without any memory lookup.
    if (bytesPerPixel == 4 && !regs.bigEndian && t.straight) {
        const uint32_t s0 = t.shift[0], s1 = t.shift[1], s2 = t.shift[2];
        const uint32_t m0 = t.mask[0], m1 = t.mask[1], m2 = t.mask[2];
        const uint32_t a0 = t.place[0], a1 = t.place[1], a2 = t.place[2];
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t w;
            std::memcpy(&w, src + uint64_t(i) * 4, 4); // the host is little-endian
            dest[i] = ((w >> s0) & m0) << a0 | ((w >> s1) & m1) << a1 | ((w >> s2) & m2) << a2;
        }
        return;
    }
    if (bytesPerPixel == 4 && !regs.bigEndian) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* p = src + uint64_t(i) * 4;
            dest[i] = pixel(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        }
        return;
    }
    // Remaining formats build the word byte by byte. The bytes 0x12 0x34 become 0x1234 when
    // big-endian and 0x3412 otherwise, where the loop runs from the last byte down.
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = src + uint64_t(i) * bytesPerPixel;
        uint32_t w = 0;
        if (regs.bigEndian)
            for (uint32_t k = 0; k < bytesPerPixel; ++k)
                w = w << 8 | p[k];
        else
            for (uint32_t k = bytesPerPixel; k-- > 0;)
                w = w << 8 | p[k];
        dest[i] = pixel(w);
    }
}

} // namespace board
