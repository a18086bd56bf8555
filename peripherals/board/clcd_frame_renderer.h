// One frame of the colour LCD controller into the board window's raster: reads the frame buffer
// line by line through a streaming generator, converts the lines that changed (twice the size for
// narrow frames), overlays the hardware cursor, asks the window to redraw and raises the frame
// interrupt, also for a frame that could not be drawn.
#pragma once

#include "peripherals/board/clcd_registers.h"
#include "peripherals/visualisation/lcd_pixel_pipeline.h"
#include "peripherals/visualisation/visualisation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pv {
class StreamingTransactionGenerator;
}

namespace board {

// The window side, as the controller's "display" port offers it; unset calls are skipped.
struct ClcdDisplay
{
    std::function<void(int32_t width, int32_t height, int32_t bitsPerPixel)> setPreferredLayout;
    std::function<const VisRasterLayout*()> lock;
    std::function<void()> unlock;
    std::function<void(int32_t x, int32_t y, int32_t width, int32_t height)> update;
};

class ClcdFrameRenderer
{
public:
    explicit ClcdFrameRenderer(ClcdRegisters& registers);

    // Frames narrower than this are shown at twice their size.
    uint32_t pixelDoubleLimit = 300;
    // Told once per frame whose frame buffer could not be read.
    std::function<void(const std::string&)> warn;

    void renderFrame(pv::StreamingTransactionGenerator* source, const ClcdDisplay& display);
    // Forgets what is on screen: the next frame converts every line.
    void reset();

    // Raster pixel of an 8-bit-per-channel colour (red in bits 7:0) through the channel tables.
    uint32_t rasterColour(uint32_t rgb) const;
    const kt_vis::LcdPixelPipeline& pipeline() const { return *pipe_; }

private:
    void rebuildChannelTables(const VisRasterLayout& layout);
    void rebuildPixelTable(uint32_t rasterBytes);
    uint32_t paletteColour(uint32_t index) const;
    void prepareCursor(const VisRasterLayout& layout);
    void overlayCursor(uint8_t* row, const uint8_t* source, uint32_t firstPixel, uint32_t pixels, int32_t line,
                       uint32_t rasterBytes);
    void finishFrame();

    struct PipelineRelease
    {
        void operator()(kt_vis::LcdPixelPipeline* p) const;
    };

    ClcdRegisters& regs_;
    std::unique_ptr<kt_vis::LcdPixelPipeline, PipelineRelease> pipe_;
    std::vector<uint8_t> previous_; // the frame buffer bytes last shown, to find changed pieces
    uint32_t unitBytes_ = 0;        // raster bytes per source unit
    bool zoomed_ = false, dirty_ = false, force_ = true, pixelTableDirty_ = true, cursorColoursDirty_ = true;
    bool tablesBuilt_ = false;
    int32_t tableBytes_ = 0; // raster pixel size the tables were built for
    uint32_t prevCursorX_ = 0, prevCursorY_ = 0, prevClipX_ = 0, prevClipY_ = 0, prevVisibleLines_ = 0;
};

} // namespace board
