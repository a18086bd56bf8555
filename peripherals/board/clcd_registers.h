// The colour LCD controller's register block, as the older controller (identification 0x10) or
// the one with a hardware cursor (0x11). Writes collect in pendingChanges and take effect when
// applyPendingChanges runs: at reset and before each frame.
#pragma once

#include <cstdint>
#include <functional>

namespace board {

class ClcdRegisters
{
public:
    enum : uint32_t
    {
        LCDTiming0 = 0x00,
        LCDTiming1 = 0x04,
        LCDTiming2 = 0x08,
        LCDTiming3 = 0x0C,
        LCDUPBASE = 0x10,
        LCDLPBASE = 0x14,
        LCDRIS = 0x20,
        LCDMIS = 0x24,
        LCDICR = 0x28,
        LCDUPCURR = 0x2C,
        LCDLPCURR = 0x30,
        LCDPalette = 0x200,
        CursorImage = 0x800,
        ClcdCrsrCtrl = 0xC00,
        ClcdCrsrConfig = 0xC04,
        ClcdCrsrPalette0 = 0xC08,
        ClcdCrsrPalette1 = 0xC0C,
        ClcdCrsrXY = 0xC10,
        ClcdCrsrClip = 0xC14,
        ClcdCrsrIMSC = 0xC20,
        ClcdCrsrICR = 0xC24,
        ClcdCrsrRIS = 0xC28,
        ClcdCrsrMIS = 0xC2C,
    };

    // Pending change bits, one per written register group.
    enum : uint32_t
    {
        kTiming0 = 0x1,
        kTiming1 = 0x2,
        kTiming2 = 0x4,
        kTiming3 = 0x8,
        kUpperBase = 0x10,
        kLowerBase = 0x20,
        kControl = 0x80,
        kPalette = 0x100,
        kCursorControl = 0x200,
        kCursorConfig = 0x400,
        kCursorPalette0 = 0x800,
        kCursorPalette1 = 0x1000,
        kCursorPosition = 0x2000,
        kCursorClip = 0x4000,
        kCursorMask = 0x8000,
        kCursorClear = 0x10000,
        kCursorImage = 0x80000,
    };

    explicit ClcdRegisters(bool cursorVariant = true) : cursorVariant(cursorVariant) {}

    // The interrupt line, told on every update.
    std::function<void(bool)> driveInterrupt;
    // A control value was stored (the frame timer follows its enable bit).
    std::function<void(uint32_t)> controlWritten;

    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);
    void applyPendingChanges();
    void updateInterrupt();
    void reset();

    uint32_t controlOffset() const { return cursorVariant ? 0x18 : 0x1C; }
    uint32_t maskOffset() const { return cursorVariant ? 0x1C : 0x18; }

    bool cursorVariant;
    // 16-bit format chosen outside the controller for code 4: 2 selects 5:6:5 RGB, 3 5:6:5 BGR.
    int32_t externalFormat = 0;

    uint32_t timing[4] = {};
    uint32_t upBase = 0, lpBase = 0, control = 0, imsc = 0, ris = 0;
    uint32_t palette[128] = {};
    uint32_t cursorImage[256] = {};
    uint32_t crsrCtrl = 0, crsrConfig = 0, crsrPalette0 = 0, crsrPalette1 = 0, crsrXY = 0, crsrClip = 0;
    uint32_t crsrImsc = 0, crsrIcr = 0, crsrRis = 0;
    uint32_t pendingChanges = 0;

    // Derived by applyPendingChanges.
    uint32_t pixelsPerLine = 16, linesPerPanel = 1, bytesPerLine = 0, bitsPerPixel = 1;
    int32_t formatCode = 0; // 16-bit layout: 1 1:5:5:5, 2 5:6:5, 3 4:4:4; 4 for 24 bits
    uint32_t clockDivisor = 2, clocksPerLine = 1, clocksPerFrame = 1;
    bool bypassDivisor = false;
    uint32_t lcdVComp = 0;
    bool bepo = false, bebo = false, bgr = false, lcdDual = false, lcdMono8 = false, lcdTft = false, lcdBw = false;
    uint32_t frameBase = 0, frameBytes = 0;
    // Cursor: image number 0-3, size 32 or 64, position, clip, visible window and the image as
    // one 2-bit code a byte (64 x 64, or four 32 x 32 images of 1024 codes).
    uint32_t cursorImageNumber = 0, cursorSize = 32, cursorX = 0, cursorY = 0, cursorClipX = 0, cursorClipY = 0;
    uint32_t cursorVisibleWidth = 32, cursorVisibleHeight = 32, cursorWindowX = 0, cursorWindowY = 0;
    uint8_t cursorCodes[4096] = {};
    bool frameDirty = false, paletteDirty = false, formatChanged = false, cursorPaletteDirty = false;
    // Something other than the cursor's place changed: every line is drawn again. A moved cursor
    // only redraws the lines under its old and new places.
    bool frameRedraw = false;

private:
    void recomputeLineBytes();
    void recomputeCursorWindow();
    void unpackCursorImage();
};

} // namespace board
