// The HD display controller's register block, its frame period and its line conversion. Writes
// are visible to reads at once and collect in pendingChanges; their effect on the frame, the DMA
// range and the interrupt waits for applyPendingChanges (at reset and before each frame).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace board {

class VxdspRegisters
{
public:
    enum : uint32_t
    {
        Version = 0x000,
        IntRawStat = 0x010,
        IntClear = 0x014,
        IntMask = 0x018,
        IntStatus = 0x01C,
        UserOut = 0x020,
        FbBase = 0x100,
        FbLineLength = 0x104,
        FbLineCount = 0x108,
        FbLinePitch = 0x10C,
        BusOptions = 0x110,
        VSync = 0x200,
        VBackPorch = 0x204,
        VData = 0x208,
        VFrontPorch = 0x20C,
        HSync = 0x210,
        HBackPorch = 0x214,
        HData = 0x218,
        HFrontPorch = 0x21C,
        Polarities = 0x220,
        Command = 0x230,
        PixelFormat = 0x240,
        RedSelect = 0x244,
        GreenSelect = 0x248,
        BlueSelect = 0x24C,
    };

    // Interrupt line: true while a raw status bit is enabled by the mask.
    std::function<void(bool)> driveInterrupt;
    // COMMAND written: true arms the frame timer for one tick, false cancels it.
    std::function<void(bool)> frameTimerEnable;
    // Warnings and information, without the controller's name.
    std::function<void(int severity, const std::string&)> message;
    // The frame buffer range the DMA reader is to watch (base, size in bytes).
    std::function<void(uint64_t, uint64_t)> mapFrameBuffer;

    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);
    void applyPendingChanges();
    void updateInterrupt();
    void reset();

    // Bytes in one frame: active width x active height x bytes per pixel, never wrapping.
    uint64_t frameBytes() const { return uint64_t(hData) * vData * bytesPerPixel; }
    // Ticks of the pixel clock to the next frame: with forceFrameRate 0 one frame of the
    // programmed timings, else the clock divided by the rate, rounded. At least 1.
    uint32_t frameTicks(uint64_t clockHz, uint32_t forceFrameRate) const;

    uint32_t intRawStatus = 0, intMask = 0, userOut = 0;
    uint32_t fbBase = 0, fbLineLength = 0, fbLineCount = 0, fbLinePitch = 0, busOptions = 0;
    uint32_t vSync = 0, vBackPorch = 0, vData = 0, vFrontPorch = 0;
    uint32_t hSync = 0, hBackPorch = 0, hData = 0, hFrontPorch = 0, polarities = 0;
    uint32_t command = 0;
    bool enabled = false;
    uint32_t pixelFormat = 0, redSelect = 0, greenSelect = 0, blueSelect = 0;
    uint32_t pendingChanges = 0;

    // Derived by applyPendingChanges.
    struct Channel
    {
        uint8_t defaultValue = 0, offset = 0, size = 0;
    };
    bool bigEndian = false;
    uint32_t bytesPerPixel = 1, bitsPerPixel = 8;
    Channel red, green, blue;
    bool redBeforeBlue = false, formatChanged = false, frameDirty = false, dmaRemapNeeded = true;
    bool interruptLine = false;
};

// Destination channel positions of a 32-bit raster pixel.
struct VxdspRasterLayout
{
    uint32_t redShift = 16, greenShift = 8, blueShift = 0;
};

// Converts one line of pixels of 1 to 4 bytes into 32-bit raster pixels. Pixels are packed: pixel
// i takes bytes i x n to i x n + n - 1, little-endian unless the pixel format is big-endian, and
// nothing past lineBytes is read. Pixels that the line does not hold whole are left as they are.
void vxdspConvertLine(uint32_t* dest, const uint8_t* src, uint64_t lineBytes, uint32_t pixels,
                      uint32_t bytesPerPixel, const VxdspRegisters& regs, const VxdspRasterLayout& layout);

} // namespace board
