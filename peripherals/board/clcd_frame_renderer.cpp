/*
 * Turns one frame of the guest's frame buffer into raster pixels, redoing just the pieces whose
 * bytes, colours or cursor changed. Colours pass through two levels of lookup: channel tables
 * place each 8-bit channel in the raster's pixel layout, and the pixel table built on top of them
 * maps source bytes or half-words to finished pixels. renderFrame drives everything: it locks the
 * raster, rebuilds stale tables, compares each delivered block with previous_, converts, overlays
 * the cursor, unlocks and requests an update. The dirty flags in the registers object are consumed
 * here, so applyPendingChanges has to run before a frame for new register values to show.
 */
#include "peripherals/board/clcd_frame_renderer.h"

#include "bus/master/streaming_generator.h"
#include "framework/host/virtual_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace board {

namespace {

// Narrow channels widened to 8 bits by repeating their top bits, so full scale stays full scale.
uint32_t widen(uint32_t v, uint32_t bits)
{
    // The mask lets callers pass a shifted word without isolating the field first.
    v &= (1u << bits) - 1;
    uint32_t out = 0;
    // For 5 bits the shifts are 3 and -2, so 0x10 gives 0x80 | 0x04 = 0x84 and 0x1F gives 0xFF.
    for (int32_t shift = 8 - int32_t(bits); shift > -int32_t(bits); shift -= int32_t(bits))
        out |= shift >= 0 ? v << shift : v >> -shift;
    return out & 0xFF;
}

void storePixel(uint8_t* dst, uint32_t v, uint32_t bytes)
{
    // memcpy keeps this valid for 3-byte pixels and unaligned addresses; on a little-endian host
    // the low bytes of v are the ones stored.
    std::memcpy(dst, &v, bytes);
}

uint32_t loadPixel(const uint8_t* src, uint32_t bytes)
{
    // Bytes beyond the pixel size stay zero, as memcpy fills just the first ones.
    uint32_t v = 0;
    std::memcpy(&v, src, bytes);
    return v;
}

} // namespace

namespace {

// Fresh pages, zeroed as value-initialisation would leave them: the tables take no resident
// memory until a frame is drawn (most runs never draw one).
kt_vis::LcdPixelPipeline* makeZeroedPipeline()
{
    void* memory = mn::allocateVirtualMemory(sizeof(kt_vis::LcdPixelPipeline), 2);
    if (!memory)
        throw std::bad_alloc();
    return new (memory) kt_vis::LcdPixelPipeline; // default-initialised: the zeros stay, initialisers apply
}

} // namespace

// The object was made by placement new in pages of its own, so plain delete would not fit: the
// destructor runs by hand, then the pages go back.
void ClcdFrameRenderer::PipelineRelease::operator()(kt_vis::LcdPixelPipeline* p) const
{
    p->~LcdPixelPipeline();
    mn::freeVirtualMemory(p);
}

// The registers are held by reference and must outlive the renderer. No table is built yet; the
// first frame that gets a usable raster does that.
ClcdFrameRenderer::ClcdFrameRenderer(ClcdRegisters& registers) : regs_(registers), pipe_(makeZeroedPipeline()) {}

void ClcdFrameRenderer::reset()
{
    // An empty copy no longer matches the frame's size, so renderFrame allocates a new one and
    // forces a full conversion.
    previous_.clear();
    force_ = pixelTableDirty_ = cursorColoursDirty_ = true;
    dirty_ = false;
    prevCursorX_ = prevCursorY_ = prevClipX_ = prevClipY_ = prevVisibleLines_ = 0;
}

// Needs the channel tables built. The three entries occupy separate bit fields, so OR joins them;
// with bgr set, red and blue trade places before the lookup.
uint32_t ClcdFrameRenderer::rasterColour(uint32_t rgb) const
{
    uint32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    if (regs_.bgr)
        std::swap(r, b);
    return pipe_->channel[0][r] | pipe_->channel[1][g] | pipe_->channel[2][b];
}

uint32_t ClcdFrameRenderer::paletteColour(uint32_t index) const
{
    // Each palette word holds two entries, the even index in the low half: index 5 reads the upper
    // half of palette[2]. The top bit of an entry is dropped, leaving 5 bits per channel.
    uint32_t entry = (regs_.palette[(index >> 1) & 127] >> (16 * (index & 1))) & 0x7FFF;
    uint32_t r = widen(entry, 5), g = widen(entry >> 5, 5), b = widen(entry >> 10, 5);
    return rasterColour(r | g << 8 | b << 16);
}

// Keeps the top bits of each 8-bit value and moves them to the channel's place: with 5 bits at
// shift 11, 0xFF becomes 31 << 11 = 0xF800. A channel with no width or an unusable shift yields 0,
// which also avoids an undefined shift.
void ClcdFrameRenderer::rebuildChannelTables(const VisRasterLayout& layout)
{
    const int32_t bits[3] = {layout.redBits, layout.greenBits, layout.blueBits};
    const int32_t shifts[3] = {layout.redShift, layout.greenShift, layout.blueShift};
    for (int c = 0; c < 3; ++c)
    {
        int32_t width = std::clamp(bits[c], 0, 8);
        for (uint32_t i = 0; i < 256; ++i)
            pipe_->channel[c][i] =
                width == 0 || shifts[c] < 0 || shifts[c] > 31 ? 0 : (i >> (8 - width)) << shifts[c];
    }
}

// Must follow rebuildChannelTables when the raster layout changed, since the entries are made by
// rasterColour. Also sets the converter's mode and unitBytes_, which have to agree with the
// table's shape.
void ClcdFrameRenderer::rebuildPixelTable(uint32_t rasterBytes)
{
    kt_vis::LcdPixelPipeline& p = *pipe_;
    p.destinationPixelBytes = rasterBytes;
    uint32_t bpp = regs_.bitsPerPixel;
    if (bpp <= 8)
    {
        p.mode = regs_.bebo ? 1 : 0;
        // One source byte expands to several finished pixels: at 2 bits per pixel and 4 raster
        // bytes, perByte is 4 and a unit is 16 bytes.
        uint32_t perByte = 8 / bpp, mask = (1u << bpp) - 1;
        unitBytes_ = perByte * rasterBytes;
        for (uint32_t v = 0; v < 256; ++v)
        {
            uint8_t* entry = p.byteEntry(v);
            for (uint32_t j = 0; j < perByte; ++j)
            {
                // bepo puts the leftmost pixel in the high bits. Byte 0x1B at 2 bits per pixel
                // gives indexes 0, 1, 2, 3 with it and 3, 2, 1, 0 without.
                uint32_t shift = regs_.bepo ? 8 - (j + 1) * bpp : j * bpp;
                storePixel(entry + j * rasterBytes, paletteColour((v >> shift) & mask), rasterBytes);
            }
        }
    }
    else if (bpp == 16)
    {
        p.mode = regs_.bgr ? 3 : 2;
        unitBytes_ = rasterBytes;
        uint32_t* table = p.wideEntries();
        for (uint32_t v = 0; v < 65536; ++v)
        {
            uint32_t r, g, b;
            // Red sits in the lowest bits in all three layouts, so 0xF800 in 5:6:5 is full blue
            // before any bgr swap.
            switch (regs_.formatCode)
            {
            case 2: // 5:6:5
                r = widen(v, 5), g = widen(v >> 5, 6), b = widen(v >> 11, 5);
                break;
            case 3: // 4:4:4
                r = widen(v, 4), g = widen(v >> 4, 4), b = widen(v >> 8, 4);
                break;
            default: // 1:5:5:5
                r = widen(v, 5), g = widen(v >> 5, 5), b = widen(v >> 10, 5);
                break;
            }
            table[v] = rasterColour(r | g << 8 | b << 16);
        }
    }
    else
    {
        // No lookup table is filled for 24 bits; just the mode and the unit, one raster pixel per
        // source pixel, are set.
        p.mode = regs_.bgr ? 5 : 4;
        unitBytes_ = rasterBytes;
    }
    pixelTableDirty_ = false;
    // The source bytes may equal the kept ones while their colours differ, so comparison alone
    // would leave old colours on screen.
    force_ = true;
}

// Copies the cursor state afresh for each frame with the cursor on. Coordinates become signed so
// that differences in overlayCursor can go negative; cursorX and cursorY receive the window
// position, which already includes the clip.
void ClcdFrameRenderer::prepareCursor(const VisRasterLayout& layout)
{
    kt_vis::LcdPixelPipeline& p = *pipe_;
    std::memcpy(p.cursorImage, regs_.cursorCodes, sizeof p.cursorImage);
    p.cursorX = int32_t(regs_.cursorWindowX);
    p.cursorY = int32_t(regs_.cursorWindowY);
    p.cursorClipX = int32_t(regs_.cursorClipX);
    p.cursorClipY = int32_t(regs_.cursorClipY);
    p.cursorVisibleWidth = int32_t(regs_.cursorVisibleWidth);
    p.cursorSize = int32_t(regs_.cursorSize);
    p.cursorImageNumber = int32_t(regs_.cursorImageNumber);
    p.sourceBpp = int32_t(regs_.bitsPerPixel);
    (void)layout;
}

// Draws the part of one cursor row that falls in the given piece of a line. source points at the
// piece, while row is the start of the whole raster line, so firstPixel is added to row alone. The
// caller repeats the call for the second row of a doubled line.
void ClcdFrameRenderer::overlayCursor(uint8_t* row, const uint8_t* source, uint32_t firstPixel, uint32_t pixels,
                                      int32_t line, uint32_t rasterBytes)
{
    kt_vis::LcdPixelPipeline& p = *pipe_;
    uint32_t zoom = zoomed_ ? 2 : 1;
    if (regs_.bitsPerPixel >= 8)
    {
        // Both functions depend on mode, raster pixel size and doubling; where either has no
        // variant, the cursor is left out.
        auto build = kt_vis::lcdCursorSpanBuilder(p.mode, rasterBytes, zoomed_);
        auto write = kt_vis::lcdCursorOverlayWriter(p.mode, rasterBytes, zoomed_);
        if (build == nullptr || write == nullptr)
            return;
        uint8_t* dst = row + size_t(firstPixel) * rasterBytes * zoom;
        const uint8_t* src = source;
        // dst and src go by address, so write starts from the positions build leaves in them. A
        // result of 0 means there is nothing to write.
        unsigned codes = build(p, &dst, &src, int32_t(pixels), int32_t(firstPixel), line);
        if (codes == 0)
            return;
        write(p, dst, src, codes);
        return;
    }
    // Below a byte per pixel the source cannot be addressed per pixel: the cursor is drawn over
    // the pixels already converted into the raster.
    if (rasterBytes < 1 || rasterBytes > 4)
        return;
    int64_t cursorRow = int64_t(line) + p.cursorClipY - p.cursorY;
    if (cursorRow < 0 || cursorRow >= p.cursorSize)
        return;
    // Limits the loop to pixels in both the visible cursor and this piece, so pieces of one line
    // don't draw the same cursor pixel twice.
    int64_t from = std::max<int64_t>(p.cursorX, firstPixel);
    int64_t to = std::min<int64_t>(int64_t(p.cursorX) + p.cursorVisibleWidth, int64_t(firstPixel) + pixels);
    // A 32-pixel cursor picks one of four images of 1024 codes: row 3 of image 2 starts at 3 * 32
    // + 2048 = 2144. A 64-pixel image fills the array and has no such offset.
    size_t base = size_t(cursorRow) * size_t(p.cursorSize) + (p.cursorSize == 32 ? 1024u * (p.cursorImageNumber & 3) : 0);
    for (int64_t x = from; x < to; ++x)
    {
        int64_t column = x + p.cursorClipX - p.cursorX;
        if (column < 0 || column >= p.cursorSize)
            continue;
        uint8_t* at = row + size_t(x) * rasterBytes * zoom;
        uint32_t frame = loadPixel(at, rasterBytes);
        uint8_t code = p.cursorImage[base + size_t(column)];
        // Codes 0 and 1 are the cursor colours, 2 keeps the picture and 3 inverts it. Inversion
        // relies on the picture pixel having just been converted; a second pass would undo it.
        uint32_t v = code == 0 ? p.cursorColour0 : code == 1 ? p.cursorColour1 : code == 2 ? frame : code == 3 ? ~frame : 0;
        for (uint32_t z = 0; z < zoom; ++z)
            storePixel(at + z * rasterBytes, v, rasterBytes);
    }
}

// Remembers where the cursor was, so the next frame can repair the lines it leaves, and clears the
// per-frame flags.
void ClcdFrameRenderer::finishFrame()
{
    prevCursorX_ = regs_.cursorWindowX;
    prevCursorY_ = regs_.cursorWindowY;
    prevClipX_ = regs_.cursorClipX;
    prevClipY_ = regs_.cursorClipY;
    prevVisibleLines_ = regs_.cursorVisibleHeight;
    dirty_ = force_ = cursorColoursDirty_ = false;
    // The frame interrupt comes whether or not the frame could be drawn: a guest waiting for it
    // must not wait for ever.
    regs_.ris |= 8;
    regs_.updateInterrupt();
}

void ClcdFrameRenderer::renderFrame(pv::StreamingTransactionGenerator* source, const ClcdDisplay& display)
{
    const uint32_t width = regs_.pixelsPerLine, height = regs_.linesPerPanel, bpp = regs_.bitsPerPixel;
    zoomed_ = width < pixelDoubleLimit;
    const uint32_t zoom = zoomed_ ? 2 : 1;
    // The wanted size is announced before locking, because everything below works with the raster
    // that lock returns.
    if (display.setPreferredLayout)
        display.setPreferredLayout(int32_t(width * zoom), int32_t(height * zoom), int32_t(bpp));
    const VisRasterLayout* layout = display.lock ? display.lock() : nullptr;
    if (layout == nullptr || layout->visualisationDisabled || layout->pixels == nullptr || layout->width <= 0 ||
        layout->height <= 0 || layout->bytesPerPixel < 1 || layout->bytesPerPixel > 4)
    {
        // unlock is paired only with a lock that returned a layout.
        if (layout != nullptr && display.unlock)
            display.unlock();
        // The register flags have not been consumed yet, so format, palette and redraw changes
        // still reach the next drawable frame.
        finishFrame();
        return;
    }
    const uint32_t rasterBytes = uint32_t(layout->bytesPerPixel);
    const bool cursorOn = regs_.cursorVariant && (regs_.crsrCtrl & 1) != 0;

    if (layout->fullRedraw || regs_.formatChanged || !tablesBuilt_ || tableBytes_ != layout->bytesPerPixel)
    {
        // Channel tables come first: both the cursor colours and the pixel table are computed
        // through them.
        rebuildChannelTables(*layout);
        cursorColoursDirty_ = true;
        regs_.formatChanged = false;
        tablesBuilt_ = true;
        tableBytes_ = layout->bytesPerPixel;
        rebuildPixelTable(rasterBytes);
    }
    else if (pixelTableDirty_ || regs_.paletteDirty)
        rebuildPixelTable(rasterBytes);
    // Either branch above has rebuilt the pixel table if the palette changed, so the flag can go.
    regs_.paletteDirty = false;
    if (cursorColoursDirty_ || regs_.cursorPaletteDirty)
    {
        pipe_->cursorColour0 = rasterColour(regs_.crsrPalette0);
        pipe_->cursorColour1 = rasterColour(regs_.crsrPalette1);
        regs_.cursorPaletteDirty = false;
    }
    if (cursorOn)
        prepareCursor(*layout);
    // Register changes (geometry, base, cursor image) redraw the whole frame.
    if (regs_.frameRedraw)
        force_ = true;
    dirty_ = dirty_ || regs_.frameDirty;
    regs_.frameDirty = regs_.frameRedraw = false;

    // A 24-bit pixel takes 4 bytes in memory. Below 8 bits this is 0, so the next value is
    // computed from bits instead.
    const uint64_t sourceBytesPerPixel = bpp == 24 ? 4 : bpp / 8;
    const uint64_t rasterSourceBytes = bpp >= 8 ? uint64_t(layout->width) * sourceBytesPerPixel
                                                : uint64_t(layout->width) * bpp / 8;
    const uint64_t lineBytes = regs_.bytesPerLine;
    // Source bytes that fit across the raster: 640 raster pixels at 16 bits hold 1280 bytes, or
    // 640 when each pixel is doubled.
    const uint64_t clip = std::min<uint64_t>(lineBytes, rasterSourceBytes / zoom);
    const uint32_t lines = std::min<uint32_t>(height, uint32_t(layout->height) / zoom);
    dirty_ = dirty_ || force_;
    if (previous_.size() != lineBytes * lines)
    {
        // The new copy is all zeros, so black or zero-filled lines would compare equal; forcing
        // the frame makes them drawn too.
        previous_.assign(lineBytes * lines, 0);
        force_ = dirty_ = true;
    }
    bool readable = source != nullptr && lineBytes != 0;
    if (readable)
    {
        // The reader only delivers bytes inside its window: the frame this time.
        source->setWindow(regs_.frameBase, lineBytes * lines);
        source->seek(regs_.frameBase);
    }
    const bool cursorMoved = regs_.cursorWindowX != prevCursorX_ || regs_.cursorWindowY != prevCursorY_ ||
                             regs_.cursorClipX != prevClipX_ || regs_.cursorClipY != prevClipY_;

    for (uint32_t i = 0; i < lines && readable; ++i)
    {
        uint8_t* row = layout->pixels + size_t(i) * zoom * size_t(layout->pitch);
        uint8_t* dst = row;
        uint64_t sum = 0;
        // Lines the cursor used to cover are converted again to remove it, even if their bytes are
        // the same. The 64-bit sum cannot wrap.
        const bool underOldCursor = cursorMoved && i >= prevCursorY_ && i < uint64_t(prevCursorY_) + prevVisibleLines_;
        const bool carriesCursor = cursorOn && i >= regs_.cursorWindowY &&
                                   i < uint64_t(regs_.cursorWindowY) + regs_.cursorVisibleHeight;
        while (sum < lineBytes)
        {
            const uint8_t* block = nullptr;
            uint32_t delivered = uint32_t(std::min<uint64_t>(lineBytes - sum, 0xFFFFFFFFu));
            bool unchanged = false;
            // delivered goes in as the size wanted and comes back as the size obtained, so a line
            // may take several blocks.
            if (!source->nextTrackedBlock(block, delivered, unchanged) || block == nullptr || delivered == 0)
            {
                if (warn)
                    warn("DMA failed reading the frame buffer at 0x" + [](uint64_t a) {
                        char text[24];
                        snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(a));
                        return std::string(text);
                    }(regs_.frameBase + uint64_t(i) * lineBytes + sum));
                // Ends the outer loop as well, hence one warning per frame; the remaining lines
                // keep their earlier picture.
                readable = false;
                break;
            }
            // A block longer than the rest of the line must not run past this line's kept bytes.
            delivered = uint32_t(std::min<uint64_t>(delivered, lineBytes - sum));
            uint8_t* kept = previous_.data() + size_t(i) * lineBytes + sum;
            // Bytes the reader vouches for were compared and kept when first delivered; a forced
            // frame may have a fresh kept copy and compares all.
            bool changed = false;
            if (!unchanged || force_)
            {
                changed = std::memcmp(kept, block, delivered) != 0;
                if (changed)
                    std::memcpy(kept, block, delivered);
            }
            changed = changed || underOldCursor || (carriesCursor && cursorMoved);
            dirty_ = dirty_ || changed;
            // Bytes beyond the raster's width are still compared and kept, but not converted.
            if (sum < clip)
            {
                uint64_t n = std::min<uint64_t>(delivered, clip - sum);
                // An unchanged piece passes null, yet the call is still made because its result is
                // where the next piece starts.
                const uint8_t* from = changed || force_ ? block : nullptr;
                uint8_t* start = dst;
                if (zoomed_)
                {
                    dst = kt_vis::convertLcdLineDoubled(*pipe_, start, from, n, unitBytes_);
                    if (from != nullptr)
                        kt_vis::convertLcdLineDoubled(*pipe_, start + layout->pitch, from, n, unitBytes_);
                }
                else
                    dst = kt_vis::convertLcdLine(*pipe_, start, from, n, unitBytes_);
                if (from != nullptr && carriesCursor)
                {
                    // At 2 bits per pixel, byte 40 is pixel 160. For 24 bits the 4-byte pixels
                    // need the separate division below.
                    uint32_t firstPixel = uint32_t(sum * 8 / bpp);
                    uint32_t pixels = uint32_t(n * 8 / bpp);
                    if (bpp == 24)
                        firstPixel = uint32_t(sum / 4), pixels = uint32_t(n / 4);
                    overlayCursor(row, block, firstPixel, pixels, int32_t(i), rasterBytes);
                    if (zoomed_)
                        overlayCursor(row + layout->pitch, block, firstPixel, pixels, int32_t(i), rasterBytes);
                }
            }
            sum += delivered;
        }
    }
    if (display.unlock)
        display.unlock();
    // One changed piece is enough to request the whole frame area, and only after the raster is
    // unlocked.
    if (dirty_ && display.update)
        display.update(0, 0, int32_t(width * zoom), int32_t(height * zoom));
    finishFrame();
}

} // namespace board
