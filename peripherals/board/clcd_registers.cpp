/*
 * Stores what the guest writes to the display controller and later decodes it into the geometry,
 * format and cursor fields used for drawing. A write masks and stores the raw value and sets a bit
 * in pendingChanges; applyPendingChanges then recomputes just the groups whose bits are set and
 * leaves dirty flags for the renderer to clear. The main interrupt mask and status skip this delay
 * and act at once. Reads return stored raw values and change nothing.
 */
#include "peripherals/board/clcd_registers.h"

namespace board {

namespace {

// Both tables are indexed by bits 3:1 of control. Codes 4, 6 and 7 are all 16 bits deep and differ
// only in the format code: 1, 2 and 3.
const uint32_t kBitsPerPixel[8] = {1, 2, 4, 8, 16, 24, 16, 16};
const int32_t kFormatCode[8] = {0, 0, 0, 0, 1, 4, 2, 3};

} // namespace

// Unknown offsets, and cursor registers on the older variant, read as 0.
uint32_t ClcdRegisters::read(uint32_t offset) const
{
    // The byte offset becomes a word index with the low two bits dropped, so 0x204 to 0x207 all
    // give palette[1].
    if (offset >= LCDPalette && offset < LCDPalette + 0x200)
        return palette[(offset - LCDPalette) / 4];
    if (offset >= CursorImage && offset < CursorImage + 0x400)
        return cursorVariant ? cursorImage[(offset - CursorImage) / 4] : 0;
    if (offset >= 0xFE0 && offset <= 0xFFC)
    {
        static const uint32_t ids[8] = {0x10, 0x11, 0x04, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
        uint32_t i = (offset - 0xFE0) / 4;
        // Only the first identification value differs between the variants.
        return i == 0 && cursorVariant ? 0x11 : ids[i];
    }
    // Control and mask trade offsets between the variants, so they are compared at run time and
    // cannot be case labels.
    if (offset == controlOffset())
        return control;
    if (offset == maskOffset())
        return imsc;
    switch (offset)
    {
    case LCDTiming0:
    case LCDTiming1:
    case LCDTiming2:
    case LCDTiming3:
        return timing[offset / 4];
    case LCDUPBASE:
        return upBase;
    case LCDLPBASE:
        return lpBase;
    case LCDRIS:
        return ris;
    case LCDMIS:
        return ris & imsc;
    default:
        break;
    }
    if (!cursorVariant)
        return 0;
    switch (offset)
    {
    case ClcdCrsrCtrl:
        return crsrCtrl;
    case ClcdCrsrConfig:
        return crsrConfig;
    case ClcdCrsrPalette0:
        return crsrPalette0;
    case ClcdCrsrPalette1:
        return crsrPalette1;
    case ClcdCrsrXY:
        return crsrXY;
    case ClcdCrsrClip:
        return crsrClip;
    case ClcdCrsrIMSC:
        return crsrImsc;
    case ClcdCrsrRIS:
        return crsrRis;
    case ClcdCrsrMIS:
        return crsrRis & crsrImsc;
    default:
        return 0;
    }
}

// Values are stored at once and can be read back before they take effect. Writes to read-only or
// unknown offsets are ignored.
void ClcdRegisters::write(uint32_t offset, uint32_t value)
{
    if (offset >= LCDPalette && offset < LCDPalette + 0x200)
    {
        palette[(offset - LCDPalette) / 4] = value;
        pendingChanges |= kPalette;
        return;
    }
    if (offset >= CursorImage && offset < CursorImage + 0x400)
    {
        if (cursorVariant)
        {
            cursorImage[(offset - CursorImage) / 4] = value;
            pendingChanges |= kCursorImage;
        }
        return;
    }
    if (offset == controlOffset())
    {
        control = value;
        pendingChanges |= kControl;
        // Called straight away with the raw value, before bitsPerPixel and the other decoded
        // fields follow it.
        if (controlWritten)
            controlWritten(value);
        return;
    }
    if (offset == maskOffset())
    {
        // Masking takes effect immediately, so the line may drop or rise without waiting for a
        // frame.
        imsc = value & 0x1E;
        updateInterrupt();
        return;
    }
    switch (offset)
    {
    case LCDTiming0:
        timing[0] = value & ~3u;
        pendingChanges |= kTiming0;
        return;
    case LCDTiming1:
        timing[1] = value;
        pendingChanges |= kTiming1;
        return;
    case LCDTiming2:
        timing[2] = value & ~0x8000u;
        pendingChanges |= kTiming2;
        return;
    case LCDTiming3:
        timing[3] = value & 0x1007F;
        pendingChanges |= kTiming3;
        return;
    case LCDUPBASE:
        upBase = value & ~3u;
        pendingChanges |= kUpperBase;
        return;
    case LCDLPBASE:
        lpBase = value & ~3u;
        pendingChanges |= kLowerBase;
        return;
    case LCDRIS:
        // The older variant clears status by writing ones to the status register itself; the other
        // one uses LCDICR. With ris at 0x0C, writing 0x04 leaves 0x08.
        if (!cursorVariant)
        {
            ris &= ~(value & 0x1E);
            updateInterrupt();
        }
        return;
    case LCDICR:
        if (cursorVariant)
        {
            ris &= ~(value & 0x1E);
            updateInterrupt();
        }
        return;
    default:
        break;
    }
    if (!cursorVariant)
        return;
    switch (offset)
    {
    case ClcdCrsrCtrl:
        crsrCtrl = value;
        pendingChanges |= kCursorControl;
        break;
    case ClcdCrsrConfig:
        crsrConfig = value;
        pendingChanges |= kCursorConfig;
        break;
    case ClcdCrsrPalette0:
        crsrPalette0 = value;
        pendingChanges |= kCursorPalette0;
        break;
    case ClcdCrsrPalette1:
        crsrPalette1 = value;
        pendingChanges |= kCursorPalette1;
        break;
    case ClcdCrsrXY:
        crsrXY = value;
        pendingChanges |= kCursorPosition;
        break;
    case ClcdCrsrClip:
        crsrClip = value;
        pendingChanges |= kCursorClip;
        break;
    case ClcdCrsrIMSC:
        crsrImsc = value;
        pendingChanges |= kCursorMask;
        break;
    case ClcdCrsrICR:
        // Just remembered here; the matching crsrRis bits are cleared by applyPendingChanges.
        crsrIcr = value;
        pendingChanges |= kCursorClear;
        break;
    default:
        break;
    }
}

// Depends on both width and depth, so it is called when either changes. Multiplying first keeps
// depths below 8 bits from rounding to 0: 320 pixels at 4 bits are 160 bytes. A 24-bit pixel takes
// a full 4-byte word.
void ClcdRegisters::recomputeLineBytes()
{
    if (bitsPerPixel <= 16)
        bytesPerLine = bitsPerPixel * pixelsPerLine / 8;
    else if (bitsPerPixel == 24)
        bytesPerLine = pixelsPerLine * 4;
    else
        bytesPerLine = 0;
}

// Size 32, position 100 and clip 4 leave 28 columns starting at 104. A clip of 40 leaves 0, where
// a plain unsigned subtraction would wrap.
void ClcdRegisters::recomputeCursorWindow()
{
    // The clip hides the image's first columns and rows; what is left is shown from the
    // position plus the clip on.
    cursorVisibleWidth = cursorClipX < cursorSize ? cursorSize - cursorClipX : 0;
    cursorVisibleHeight = cursorClipY < cursorSize ? cursorSize - cursorClipY : 0;
    cursorWindowX = cursorX + cursorClipX;
    cursorWindowY = cursorY + cursorClipY;
}

void ClcdRegisters::unpackCursorImage()
{
    // Four 2-bit codes a byte from its high bits down, bytes in address order.
    size_t n = 0;
    // Fills all 4096 codes, 16 from each of 256 words. A first word of 0x000000E4 begins with
    // codes 3, 2, 1, 0.
    for (uint32_t word : cursorImage)
        for (int b = 0; b < 4; ++b)
        {
            uint8_t byte = static_cast<uint8_t>(word >> (8 * b));
            for (int shift = 6; shift >= 0; shift -= 2)
                cursorCodes[n++] = (byte >> shift) & 3;
        }
}

// The order matters: width, line count and depth are decoded before the values derived from them,
// such as clocksPerFrame and frameBytes.
void ClcdRegisters::applyPendingChanges()
{
    uint32_t changes = pendingChanges;
    if (changes != 0)
        frameDirty = true;
    // Cursor moves and cursor interrupt writes don't force a full redraw; other changes do.
    if (changes & ~(kCursorPosition | kCursorClip | kCursorMask | kCursorClear))
        frameRedraw = true;
    if (changes & kTiming0)
    {
        // The field counts groups of 16 pixels less one: a field of 19 gives 320 pixels.
        pixelsPerLine = (((timing[0] >> 2) & 0x3F) + 1) * 16;
        recomputeLineBytes();
    }
    if (changes & kTiming1)
        linesPerPanel = (timing[1] & 0x3FF) + 1;
    // A new line count alone also changes clocksPerFrame, so kTiming1 is tested here too.
    if (changes & (kTiming2 | kTiming1))
    {
        bypassDivisor = (timing[2] >> 26) & 1;
        // The divisor is split: bits 31:27 sit above bits 4:0. 0x08000003 gives (1 << 5 | 3) + 2 =
        // 37.
        clockDivisor = (((timing[2] >> 27) << 5) | (timing[2] & 0x1F)) + 2;
        clocksPerLine = ((timing[2] >> 16) & 0x3FF) + 1;
        clocksPerFrame = clocksPerLine * linesPerPanel;
    }
    if (changes & kControl)
    {
        lcdVComp = (control >> 12) & 3;
        bepo = (control >> 10) & 1;
        bebo = (control >> 9) & 1;
        bgr = (control >> 8) & 1;
        lcdDual = (control >> 7) & 1;
        lcdMono8 = (control >> 6) & 1;
        lcdTft = (control >> 5) & 1;
        lcdBw = (control >> 4) & 1;
        uint32_t b = (control >> 1) & 7;
        // An external format replaces code 4 by the 5:6:5 code and also overrides the bgr bit just
        // decoded from control.
        if (b == 4 && (externalFormat == 2 || externalFormat == 3))
        {
            bgr = externalFormat == 3;
            b = 6;
        }
        bitsPerPixel = kBitsPerPixel[b];
        formatCode = kFormatCode[b];
        recomputeLineBytes();
        formatChanged = true;
    }
    if (changes & kPalette)
        paletteDirty = true;
    // The renderer reads from frameBase, so a new upper base written in mid-frame waits until this
    // point.
    if (changes & (kTiming0 | kTiming1 | kUpperBase | kControl))
    {
        frameBase = upBase;
        frameBytes = bytesPerLine * linesPerPanel;
    }
    if (changes & kCursorControl)
        cursorImageNumber = (crsrCtrl >> 4) & 3;
    // The window combines size, position and clip, so a change to one of them decodes all three.
    if (changes & (kCursorConfig | kCursorPosition | kCursorClip))
    {
        cursorSize = (crsrConfig & 1) ? 64 : 32;
        cursorX = crsrXY & 0x3FF;
        cursorY = (crsrXY >> 16) & 0x3FF;
        cursorClipX = crsrClip & 0x3F;
        cursorClipY = (crsrClip >> 8) & 0x3F;
        recomputeCursorWindow();
    }
    if (changes & (kCursorPalette0 | kCursorPalette1))
        cursorPaletteDirty = true;
    if (changes & kCursorClear)
        crsrRis &= ~crsrIcr;
    if (changes & kCursorImage)
        unpackCursorImage();
    // Set on each call, even with nothing pending, and before updateInterrupt so that the line
    // reflects it.
    ris |= 4;
    pendingChanges = 0;
    updateInterrupt();
}

// Has to follow each change to ris or imsc. It reports the current level, even when that is the
// same as before.
void ClcdRegisters::updateInterrupt()
{
    if (driveInterrupt)
        driveInterrupt((imsc & ris) != 0);
}

// Clears the guest-visible registers but keeps cursorVariant, externalFormat and the callbacks.
// controlWritten is not called for the cleared control value.
void ClcdRegisters::reset()
{
    for (auto& t : timing)
        t = 0;
    upBase = lpBase = control = imsc = ris = 0;
    for (auto& p : palette)
        p = 0;
    for (auto& c : cursorImage)
        c = 0;
    crsrCtrl = crsrConfig = crsrPalette0 = crsrPalette1 = crsrXY = crsrClip = crsrImsc = crsrIcr = crsrRis = 0;
    // Everything is derived afresh from the cleared registers.
    pendingChanges = 0xFFFFFFFFu & ~(kCursorClear | kCursorMask);
    // Leaves a geometry of 16 pixels by 1 line at 1 bit, so 2 bytes per line. Status bit 4 is set
    // again by this call, but imsc is 0, so the interrupt line is driven low.
    applyPendingChanges();
}

} // namespace board
