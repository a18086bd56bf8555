/*
 * Copies the frame buffer to the display once per call of blit. Each line is gathered in line_
 * from the blocks the reader delivers, compared with its copy in previous_, and passed to drawLine
 * if it differs or a full redraw is due. The raster is only touched between the display's lock and
 * unlock. Both ways out of blit end in finishFrame, which clears the registers' change flags and
 * raises the frame interrupts.
 */
#include "peripherals/board/vxdsp_frame_blit.h"

#include "bus/master/streaming_generator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace board {

void VxdspFrameBlit::reset()
{
    previous_.clear();
    redraw_ = true;
}

void VxdspFrameBlit::finishFrame()
{
    regs_.frameDirty = regs_.formatChanged = false;
    // DMA end and vertical sync come after every frame, drawn or not: a guest waiting for them
    // must not wait for ever.
    regs_.intRawStatus |= 5;
    // The raw status was changed directly, not by a register write, so the line has to be brought
    // up to date here.
    regs_.updateInterrupt();
}

void VxdspFrameBlit::drawLine(const VisRasterLayout& layout, uint32_t row, const uint8_t* line, uint64_t lineBytes)
{
    // Pixels beyond the raster's width are cut off, so a line cannot run into the next one.
    const uint32_t n = std::min<uint32_t>(regs_.hData, uint32_t(layout.width));
    uint8_t* dst = layout.pixels + size_t(row) * size_t(layout.pitch);
    // Only an aligned raster with four-byte pixels and 8 bits per colour can take the converted
    // words as they are; other rasters go through pixels_.
    const bool direct = layout.bytesPerPixel == 4 && layout.redBits == 8 && layout.greenBits == 8 &&
                        layout.blueBits == 8 && reinterpret_cast<uintptr_t>(dst) % alignof(uint32_t) == 0;
    if (direct) {
        VxdspRasterLayout shifts{uint32_t(layout.redShift), uint32_t(layout.greenShift), uint32_t(layout.blueShift)};
        vxdspConvertLine(reinterpret_cast<uint32_t*>(dst), line, lineBytes, n, regs_.bytesPerPixel, regs_, shifts);
        return;
    }
    if (pixels_.size() < n)
        pixels_.resize(n);
    vxdspConvertLine(pixels_.data(), line, lineBytes, n, regs_.bytesPerPixel, regs_, VxdspRasterLayout{});
    const uint32_t bytes = uint32_t(layout.bytesPerPixel);
    auto scale = [](uint32_t c, int32_t bits, int32_t shift) {
        // Keeps a colour's top bits and moves them into place: red 0xFF with 5 bits at shift 11
        // becomes 0x1F, then 0xF800.
        return bits <= 0 ? 0u : (bits >= 8 ? c : c >> (8 - bits)) << shift;
    };
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = pixels_[i];
        const uint32_t p = scale(c >> 16 & 0xFF, layout.redBits, layout.redShift) |
                           scale(c >> 8 & 0xFF, layout.greenBits, layout.greenShift) |
                           scale(c & 0xFF, layout.blueBits, layout.blueShift);
        // Pixels are stored lowest byte first, for any pixel size from 1 to 4 bytes.
        for (uint32_t b = 0; b < bytes; ++b)
            dst[size_t(i) * bytes + b] = uint8_t(p >> (8 * b));
    }
}

void VxdspFrameBlit::blit(pv::StreamingTransactionGenerator* source, const ClcdDisplay& display)
{
    const uint32_t width = regs_.hData, height = regs_.vData;
    if (display.setPreferredLayout)
        display.setPreferredLayout(int32_t(width), int32_t(height), 24);
    const VisRasterLayout* layout = display.lock ? display.lock() : nullptr;
    if (layout == nullptr || layout->visualisationDisabled || layout->pixels == nullptr || layout->width <= 0 ||
        layout->height <= 0 || layout->bytesPerPixel < 1 || layout->bytesPerPixel > 4 || width == 0 || height == 0) {
        // A null layout means nothing was locked, so only a layout that was handed out is given
        // back.
        if (layout != nullptr && display.unlock)
            display.unlock();
        finishFrame();
        return;
    }
    const uint64_t lineBytes = uint64_t(width) * regs_.bytesPerPixel;
    // Lines from here on are still read and compared, which keeps previous_ complete, but are not
    // drawn.
    const uint32_t drawn = std::min<uint32_t>(regs_.fbLineCount, uint32_t(layout->height));
    bool force = redraw_ || regs_.frameDirty || regs_.formatChanged || layout->fullRedraw;
    // A frame of another size makes the old copy useless. The zeros that replace it could equal
    // real black lines, so drawing must be forced as well.
    if (previous_.size() != lineBytes * height) {
        previous_.assign(lineBytes * height, 0);
        force = true;
    }
    bool changed = force;
    if (line_.size() < lineBytes)
        line_.resize(lineBytes);
    bool readable = source != nullptr;
    if (readable) {
        // The reader only delivers bytes inside its window: this frame.
        source->setWindow(regs_.fbBase, lineBytes * height);
        source->seek(regs_.fbBase);
    }
    for (uint32_t i = 0; i < height && readable; ++i) {
        uint64_t sum = 0;
        // A block may be shorter than a line, so blocks are joined: a line of 2560 bytes may
        // arrive as 2048 and then 512.
        while (sum < lineBytes) {
            const uint8_t* block = nullptr;
            uint32_t delivered = uint32_t(std::min<uint64_t>(lineBytes - sum, 0xFFFFFFFFu));
            if (!source->nextBlock(block, delivered) || block == nullptr || delivered == 0) {
                if (warn) {
                    char text[80];
                    std::snprintf(text, sizeof text, "DMA failed in VXDSP blit (fb_base=0x%08x)", regs_.fbBase);
                    warn(text);
                }
                readable = false;
                break;
            }
            // A block longer than asked for must not write past the end of line_.
            delivered = uint32_t(std::min<uint64_t>(delivered, lineBytes - sum));
            std::memcpy(line_.data() + sum, block, delivered);
            sum += delivered;
        }
        if (!readable)
            break;
        uint8_t* kept = previous_.data() + size_t(i) * lineBytes;
        const bool lineChanged = std::memcmp(kept, line_.data(), lineBytes) != 0;
        if (lineChanged)
            std::memcpy(kept, line_.data(), lineBytes);
        changed = changed || lineChanged;
        // With force set, lines equal to their copy are drawn too, since the raster may no longer
        // hold them.
        if (i < drawn && (lineChanged || force))
            drawLine(*layout, i, line_.data(), lineBytes);
    }
    if (display.unlock)
        display.unlock();
    if (changed && display.update)
        display.update(0, 0, int32_t(width), int32_t(height));
    // Lines a failed read left undrawn are drawn by the next frame that reads them.
    redraw_ = !readable;
    finishFrame();
}

} // namespace board
