// The HD display controller's frame copy: once per frame the frame buffer is read line by line
// through the frame reader, compared with the copy of the last frame, and the lines that changed
// are converted into the display's raster. The frame interrupts (DMA end, vertical sync) are
// raised after every frame, drawn or not.
#pragma once

#include "peripherals/board/clcd_frame_renderer.h"
#include "peripherals/board/vxdsp_registers.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pv {
class StreamingTransactionGenerator;
}

namespace board {

class VxdspFrameBlit
{
public:
    explicit VxdspFrameBlit(VxdspRegisters& registers) : regs_(registers) {}

    // Warnings, without the controller's name.
    std::function<void(const std::string&)> warn;

    void blit(pv::StreamingTransactionGenerator* source, const ClcdDisplay& display);
    // Forgets the screen: the next frame draws every line.
    void reset();
    // The next frame draws every line (the display lost its picture).
    void forceRedraw() { redraw_ = true; }

private:
    void finishFrame();
    void drawLine(const VisRasterLayout& layout, uint32_t row, const uint8_t* line, uint64_t lineBytes);

    VxdspRegisters& regs_;
    std::vector<uint8_t> previous_; // the frame buffer as last read
    std::vector<uint8_t> line_;     // one line gathered from the reader
    std::vector<uint32_t> pixels_;  // one converted line, before packing into the raster
    bool redraw_ = true;
};

} // namespace board
