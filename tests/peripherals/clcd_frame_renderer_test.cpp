// Colour LCD frames into a raster: every source format against colours computed from the
// register rules per pixel, narrow frames doubled, the cursor, unchanged frames, and frames that
// cannot be drawn or read; frames read from a real bus memory that other masters write.
#include "peripherals/board/clcd_frame_renderer.h"

#include "bus/master/bus_master.h"
#include "bus/master/streaming_generator.h"
#include "bus/slave/bus_slave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using board::ClcdDisplay;
using board::ClcdFrameRenderer;
using board::ClcdRegisters;

// Page aligned (the low 12 bits are zero) and below 4 GiB. The page-sized accesses of BusRig start
// from it, and the casts to uint32_t for register 0x10 lose nothing.
const uint64_t kBase = 0x80100000;

// Guest memory read in pieces of an odd size, so lines arrive in several blocks.
class MemoryStream : public pv::StreamingTransactionGenerator
{
public:
    std::vector<uint8_t> memory;
    uint64_t position = 0;
    // A 1280-byte line asked for in one go would come back as twelve blocks of 100 bytes and one
    // of 80.
    uint32_t piece = 100;
    // An absolute address, not an offset. The default leaves the end of memory as the limit; a
    // lower value makes reads fail partway through a frame.
    uint64_t readableEnd = ~0ull;

    void setWindow(uint64_t, uint64_t) override {}
    void seek(uint64_t address) override { position = address; }
    // length goes in as the size wanted and comes out as the size given, which may be smaller, so
    // the caller has to loop. The block points straight into memory and is valid until that vector
    // is resized.
    bool nextBlock(const uint8_t*& block, uint32_t& length) override
    {
        uint64_t end = std::min<uint64_t>(kBase + memory.size(), readableEnd);
        if (position < kBase || position >= end)
        {
            block = nullptr;
            length = 0;
            return false;
        }
        // The test above guarantees end > position, so the subtraction cannot wrap and a
        // successful call gives at least one byte when at least one was asked for.
        length = uint32_t(std::min<uint64_t>({length, piece, end - position}));
        block = memory.data() + (position - kBase);
        position += length;
        return true;
    }
    void setMemoryAttributes(pv::MemoryAttributes) override {}
    void setUnprotectedGrants(bool) override {}
};

// A host picture buffer with the layout that describes it. layout.pixels points into the object's
// own vector, so pixels must not be resized, and a copied Raster would still point at the source's
// buffer.
struct Raster
{
    // The 0xCC fill makes pixels that were never drawn stand out when they are compared with the
    // model. Two bytes a pixel selects 5-6-5 fields; any other size gets 8-8-8 with red on top.
    Raster(int32_t w, int32_t h, int32_t bytes) : pixels(size_t(w) * h * bytes, 0xCC)
    {
        layout.width = w;
        layout.height = h;
        layout.pitch = w * bytes;
        layout.bytesPerPixel = bytes;
        if (bytes == 2)
            layout.redBits = 5, layout.greenBits = 6, layout.blueBits = 5, layout.redShift = 11,
            layout.greenShift = 5, layout.blueShift = 0;
        else
            layout.redBits = layout.greenBits = layout.blueBits = 8, layout.redShift = 16, layout.greenShift = 8,
            layout.blueShift = 0;
        layout.fullRedraw = false;
        layout.visualisationDisabled = false;
        layout.pixels = pixels.data();
    }
    uint32_t at(int32_t x, int32_t y) const
    {
        // Starts at zero because a 2-byte pixel fills just the low half; the upper half must be
        // zero to compare equal with pack().
        uint32_t v = 0;
        std::memcpy(&v, pixels.data() + size_t(y) * layout.pitch + size_t(x) * layout.bytesPerPixel,
                    layout.bytesPerPixel);
        return v;
    }
    // Takes 8-bit components and drops the low bits that the raster has no room for. In 5-6-5,
    // pack(0xFF, 0x80, 0x08) gives 0x1F << 11 | 0x20 << 5 | 1 = 0xFC01.
    uint32_t pack(uint32_t r, uint32_t g, uint32_t b) const
    {
        return (r >> (8 - layout.redBits)) << layout.redShift | (g >> (8 - layout.greenBits)) << layout.greenShift |
               (b >> (8 - layout.blueBits)) << layout.blueShift;
    }
    std::vector<uint8_t> pixels;
    VisRasterLayout layout{};
};

// Stands in for the display and counts the calls it gets. The callbacks built by display() capture
// this object's address, so it has to stay in place while they are in use.
struct Screen
{
    Raster* raster = nullptr;
    int updates = 0, locks = 0, unlocks = 0;
    int32_t preferredW = 0, preferredH = 0;
    ClcdDisplay display()
    {
        ClcdDisplay d;
        d.setPreferredLayout = [this](int32_t w, int32_t h, int32_t) { preferredW = w, preferredH = h; };
        // The call is counted even when it returns null, so locks can exceed unlocks when there is
        // no raster.
        d.lock = [this]() -> VisRasterLayout* {
            ++locks;
            return raster ? &raster->layout : nullptr;
        };
        d.unlock = [this] { ++unlocks; };
        d.update = [this](int32_t, int32_t, int32_t, int32_t) { ++updates; };
        return d;
    }
};

uint32_t widen(uint32_t v, uint32_t bits)
{
    // Callers shift a field down without masking it; the bits above the field are dropped here.
    v &= (1u << bits) - 1;
    // Bit replication: the value scaled to 8 bits with its top bits repeated below.
    uint32_t out = v << (8 - bits);
    // For 5 bits, 22 becomes 22 << 3 = 0xB0, and 0xB0 >> 5 = 5 fills the low bits, giving 0xB5.
    // Full scale 31 thus becomes 0xFF rather than 0xF8.
    out |= out >> bits;
    out |= out >> (2 * bits);
    return out & 0xFF;
}

// The colour of frame pixel x on line y from the frame buffer bytes, by the register rules.
void modelColour(const ClcdRegisters& r, const std::vector<uint8_t>& mem, uint32_t x, uint32_t y, uint32_t& red,
                 uint32_t& green, uint32_t& blue)
{
    const uint8_t* line = mem.data() + size_t(y) * r.bytesPerLine;
    uint32_t bpp = r.bitsPerPixel;
    if (bpp <= 8)
    {
        uint32_t bit = x * bpp;
        uint32_t byte = bit / 8;
        // Big-endian byte order mirrors the byte number inside its 32-bit word: byte 5 becomes 4 +
        // 3 - 1 = 6.
        if (r.bebo)
            byte = (byte & ~3u) + 3 - (byte & 3);
        uint32_t within = bit % 8;
        // bepo counts pixels from the top of the byte. At 2 bits a pixel, x = 5 starts at bit 10,
        // so byte 1, bit 2: the shift is 4 with bepo and 2 without. At 8 bits a pixel both ways
        // give 0.
        uint32_t shift = r.bepo ? 8 - within - bpp : within;
        uint32_t index = (line[byte] >> shift) & ((1u << bpp) - 1);
        // A palette word holds two 16-bit entries, the even index in the low half: index 5 is the
        // upper half of palette[2]. The top bit of an entry takes no part in the colour.
        uint32_t entry = (r.palette[index / 2] >> (16 * (index & 1))) & 0x7FFF;
        red = widen(entry, 5), green = widen(entry >> 5, 5), blue = widen(entry >> 10, 5);
    }
    else if (bpp == 16)
    {
        uint32_t v = line[2 * x] | line[2 * x + 1] << 8;
        // Code 2 is 5-6-5, code 3 is 4-4-4 and the rest are read as 5-5-5, with red in the lowest
        // bits throughout.
        if (r.formatCode == 2)
            red = widen(v, 5), green = widen(v >> 5, 6), blue = widen(v >> 11, 5);
        else if (r.formatCode == 3)
            red = widen(v, 4), green = widen(v >> 4, 4), blue = widen(v >> 8, 4);
        else
            red = widen(v, 5), green = widen(v >> 5, 5), blue = widen(v >> 10, 5);
    }
    else
        red = line[4 * x], green = line[4 * x + 1], blue = line[4 * x + 2];
    // Swapped last, on the finished components, so it applies alike to palette, 16-bit and 32-bit
    // sources.
    if (r.bgr)
        std::swap(red, blue);
}

// A controller, its memory stream, a display and the renderer under test, wired for one frame size
// and format. regs is declared ahead of renderer because members are built in declaration order
// and the renderer takes regs.
struct Rig
{
    Rig(uint32_t pixels, uint32_t lines, uint32_t control, int32_t rasterBytes, uint32_t seed,
        int32_t externalFormat = 0)
        : raster(int32_t(pixels < 300 ? 2 * pixels : pixels), int32_t(pixels < 300 ? 2 * lines : lines), rasterBytes),
          renderer(regs)
    {
        regs.reset();
        regs.externalFormat = externalFormat;
        // The width is coded in units of 16 pixels less one: 320 gives 19 << 2. A width that is
        // not a multiple of 16 would be rounded down.
        regs.write(0x00, ((pixels / 16 - 1) << 2));
        regs.write(0x04, lines - 1);
        regs.write(0x10, uint32_t(kBase));
        regs.write(0x18, control);
        // A fixed seed gives the same palette and frame bytes on each run, so a failure can be
        // repeated.
        std::mt19937 rng(seed);
        for (uint32_t i = 0; i < 128; ++i)
            regs.write(0x200 + 4 * i, rng());
        // The register writes are applied before the buffer is sized, since the next line reads
        // bytesPerLine.
        regs.applyPendingChanges();
        stream.memory.resize(size_t(regs.bytesPerLine) * lines);
        for (auto& b : stream.memory)
            b = uint8_t(rng());
        screen.raster = &raster;
    }
    void frame()
    {
        regs.applyPendingChanges();
        renderer.renderFrame(&stream, screen.display());
    }
    // Every raster pixel equals the model's colour (2 x 2 blocks when doubled).
    void expectPicture()
    {
        uint32_t zoom = regs.pixelsPerLine < renderer.pixelDoubleLimit ? 2 : 1;
        for (uint32_t y = 0; y < regs.linesPerPanel; ++y)
            for (uint32_t x = 0; x < regs.pixelsPerLine; ++x)
            {
                uint32_t r, g, b;
                modelColour(regs, stream.memory, x, y, r, g, b);
                uint32_t want = raster.pack(r, g, b);
                for (uint32_t dy = 0; dy < zoom; ++dy)
                    for (uint32_t dx = 0; dx < zoom; ++dx)
                        ASSERT_EQ(raster.at(int32_t(x * zoom + dx), int32_t(y * zoom + dy)), want)
                            << "pixel " << x << "," << y;
            }
    }
    ClcdRegisters regs;
    MemoryStream stream;
    Raster raster;
    Screen screen;
    ClcdFrameRenderer renderer;
};

TEST(ClcdFrameRenderer, EveryFormatAndOrderMatchesTheRegisterRules)
{
    const uint32_t tft = 0x20, enable = 1, bgr = 0x100, bebo = 0x200, bepo = 0x400;
    // Depth code in bits 1 to 3 plus the order flags. The byte and bit order flags appear with
    // palette depths alone, as the model ignores them for 16 and 32 bits. The external format is
    // varied on code 4, giving the 5-6-5 and 4-4-4 layouts.
    const struct
    {
        uint32_t control;
        int32_t externalFormat;
    } formats[] = {
        {0 << 1, 0},        {1 << 1 | bepo, 0}, {2 << 1, 0},     {2 << 1 | bepo, 0},  {3 << 1, 0},
        {3 << 1 | bebo, 0}, {3 << 1 | bgr, 0},  {4 << 1, 0},     {4 << 1 | bgr, 0},   {4 << 1, 2},
        {4 << 1, 3},        {6 << 1, 0},        {7 << 1 | bgr, 0}, {5 << 1, 0},       {5 << 1 | bgr, 0},
    };
    for (const auto& f : formats)
        for (int32_t rasterBytes : {4, 2})
            for (uint32_t width : {320u, 240u})
            {
                SCOPED_TRACE(testing::Message() << "control 0x" << std::hex << f.control << std::dec << " external "
                                                << f.externalFormat << " raster " << rasterBytes << " width " << width);
                // The raster depth is left out of the seed, so both rasters are drawn from the
                // same source bytes.
                Rig rig(width, 24, enable | tft | f.control, rasterBytes, f.control + width, f.externalFormat);
                rig.frame();
                EXPECT_EQ(rig.screen.preferredW, int32_t(width < 300 ? 2 * width : width));
                EXPECT_EQ(rig.screen.updates, 1);
                rig.expectPicture();
                // Stops at the first bad combination; otherwise a broken renderer would report a
                // failure for each of the 60 rigs.
                if (HasFatalFailure())
                    return;
            }
}

TEST(ClcdFrameRenderer, UnchangedFramesDrawNothingButStillInterrupt)
{
    Rig rig(320, 16, 1 | 0x20 | 5 << 1, 4, 7);
    std::vector<bool> line;
    rig.regs.driveInterrupt = [&](bool v) { line.push_back(v); };
    rig.regs.write(0x1C, 8);
    rig.frame();
    rig.expectPicture();
    EXPECT_EQ(rig.screen.updates, 1);

    // Paint over the raster: an unchanged frame must not touch it nor ask for a redraw.
    std::fill(rig.raster.pixels.begin(), rig.raster.pixels.end(), 0x3C);
    // Clears the bit left by the first frame, so that the one read from 0x20 below has to come
    // from the second.
    rig.regs.write(0x28, 8);
    rig.frame();
    EXPECT_EQ(rig.screen.updates, 1);
    EXPECT_TRUE(std::all_of(rig.raster.pixels.begin(), rig.raster.pixels.end(), [](uint8_t b) { return b == 0x3C; }));
    EXPECT_EQ(rig.regs.read(0x20) & 8, 8u);
    // back() on an empty vector is undefined, hence an ASSERT here and not an EXPECT.
    ASSERT_FALSE(line.empty());
    EXPECT_TRUE(line.back());

    // One changed pixel: its piece of the line is converted again, nothing else.
    rig.stream.memory[5 * rig.regs.bytesPerLine + 4 * 7] ^= 0xFF;
    rig.frame();
    EXPECT_EQ(rig.screen.updates, 2);
    uint32_t r, g, b;
    modelColour(rig.regs, rig.stream.memory, 7, 5, r, g, b);
    EXPECT_EQ(rig.raster.at(7, 5), rig.raster.pack(r, g, b));
    // The pixel below still holds the painted fill, which shows that the neighbouring line was not
    // converted again.
    EXPECT_EQ(rig.raster.at(7, 6), 0x3C3C3C3Cu);
}

TEST(ClcdFrameRenderer, FramesThatCannotBeDrawnOrReadStillRaiseTheFrameInterrupt)
{
    Rig rig(320, 16, 1 | 0x20 | 5 << 1, 4, 9);
    rig.regs.write(0x1C, 8);
    // Each case sets one obstacle and resets the others, so the result can be put down to that
    // obstacle.
    const struct
    {
        const char* what;
        bool noRaster, disabled, noLock;
    } cases[] = {{"no raster", true, false, false}, {"disabled", false, true, false}, {"no lock", false, false, true}};
    for (const auto& c : cases)
    {
        rig.regs.write(0x28, 8);
        rig.screen.raster = c.noRaster ? nullptr : &rig.raster;
        rig.raster.layout.visualisationDisabled = c.disabled;
        // A local copy, so that removing lock for one case does not carry over to the next.
        ClcdDisplay d = rig.screen.display();
        if (c.noLock)
            d.lock = nullptr;
        int locks = rig.screen.locks, unlocks = rig.screen.unlocks;
        rig.regs.applyPendingChanges();
        rig.renderer.renderFrame(&rig.stream, d);
        // Compares the whole register: the frame interrupt must be set and no other bit with it.
        EXPECT_EQ(rig.regs.read(0x24), 8u) << c.what;
        EXPECT_EQ(rig.screen.updates, 0) << c.what;
        // A layout handed out is given back; a null one is not.
        EXPECT_EQ(rig.screen.unlocks - unlocks, c.noRaster ? 0 : rig.screen.locks - locks) << c.what;
    }

    // A frame buffer that ends inside the frame: one warning, the lines before it drawn.
    rig.screen.raster = &rig.raster;
    rig.raster.layout.visualisationDisabled = false;
    std::vector<std::string> warnings;
    rig.renderer.warn = [&](const std::string& text) { warnings.push_back(text); };
    rig.stream.readableEnd = kBase + 3 * rig.regs.bytesPerLine + 40;
    rig.regs.write(0x28, 8);
    rig.frame();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("DMA failed"), std::string::npos);
    EXPECT_NE(warnings[0].find("80100f28"), std::string::npos) << warnings[0];
    EXPECT_EQ(rig.regs.read(0x24), 8u);
    uint32_t r, g, b;
    modelColour(rig.regs, rig.stream.memory, 100, 2, r, g, b);
    EXPECT_EQ(rig.raster.at(100, 2), rig.raster.pack(r, g, b));
}

TEST(ClcdFrameRenderer, CursorIsDrawnAndMovedOverEveryDepth)
{
    const uint32_t depths[] = {0 << 1, 1 << 1, 2 << 1, 3 << 1, 4 << 1, 5 << 1};
    for (uint32_t depth : depths)
        for (uint32_t size : {32u, 64u})
            for (uint32_t width : {320u, 240u})
            {
                SCOPED_TRACE(testing::Message() << "depth code " << (depth >> 1) << " size " << size << " width "
                                                << width);
                Rig rig(width, 80, 1 | 0x20 | depth, 4, depth + size);
                std::mt19937 rng(size);
                // 256 words hold 4096 two-bit codes: one 64 x 64 image or four of 32 x 32.
                for (uint32_t i = 0; i < 256; ++i)
                    rig.regs.write(0x800 + 4 * i, rng());
                // The small cursor uses image 2, which starts at code 2 * 1024 = 2048, the offset
                // used in the lookup below. A renderer that took image 0 regardless would fail.
                rig.regs.write(0xC00, 1 | (size == 32 ? 2u << 4 : 0));
                rig.regs.write(0xC04, size == 64 ? 1 : 0);
                rig.regs.write(0xC08, 0x0000FF);
                rig.regs.write(0xC0C, 0x00FF00);
                // The last place lies past the first line chunk's pixels at every depth.
                for (uint32_t pos : {0x00050009u, 0x000B0031u, 0x00140100u})
                {
                    rig.regs.write(0xC10, pos);
                    // Clips 2 columns on the left and 3 rows at the top. The visible part starts
                    // that much later, while its far edges stay where they were.
                    rig.regs.write(0xC14, 0x0302);
                    // The frame bytes do not change between positions, so the renderer has to
                    // restore the pixels under the old cursor by itself; comparing the whole
                    // picture catches any left behind.
                    rig.frame();
                    uint32_t zoom = width < 300 ? 2 : 1;
                    uint32_t cx = (pos & 0x3FF) + 2, cy = (pos >> 16) + 3;
                    for (uint32_t y = 0; y < 80; ++y)
                        for (uint32_t x = 0; x < width; ++x)
                        {
                            uint32_t r, g, b;
                            modelColour(rig.regs, rig.stream.memory, x, y, r, g, b);
                            uint32_t frame = rig.raster.pack(r, g, b), want = frame;
                            if (x >= cx && x < cx + size - 2 && y >= cy && y < cy + size - 3)
                            {
                                // The clipped part is skipped in the image too: the first visible
                                // pixel shows column 2, row 3, not the image's corner.
                                uint32_t col = x - cx + 2, row = y - cy + 3;
                                uint32_t code =
                                    rig.regs.cursorCodes[(size == 32 ? 2048 : 0) + row * size + col];
                                // Colour 0 was written as 0x0000FF and shows as 0xFF0000, as the
                                // register keeps red in its low byte. Inversion covers all 32
                                // bits, so the unused top byte of the raster pixel becomes 0xFF.
                                want = code == 0 ? 0xFF0000 : code == 1 ? 0x00FF00 : code == 2 ? frame : ~frame;
                            }
                            for (uint32_t dy = 0; dy < zoom; ++dy)
                                for (uint32_t dx = 0; dx < zoom; ++dx)
                                    ASSERT_EQ(rig.raster.at(int32_t(x * zoom + dx), int32_t(y * zoom + dy)), want)
                                        << "pixel " << x << "," << y << " cursor at " << std::hex << pos;
                        }
                }
            }
}

// A frame buffer in a real bus memory that the controller reads through its own bus master
// while a core (stores through its direct-access cache) and a DMA engine write it.
struct BusRig
{
    BusRig(uint32_t pixels, uint32_t lines, uint32_t control)
        : memory(new pv::BusSlave("top.dram", nullptr, 0, 6, 0, 0)),
          lcdMaster(new pv::BusMasterImpl("top.clcd.busmaster", nullptr)),
          coreMaster(new pv::BusMasterImpl("top.core.pvbusmaster", nullptr)),
          dmaMaster(new pv::BusMasterImpl("top.dma.busmaster", nullptr)),
          raster(int32_t(pixels < 300 ? 2 * pixels : pixels), int32_t(pixels < 300 ? 2 * lines : lines), 4),
          renderer(regs)
    {
        memory->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        for (pv::BusMasterImpl* m : {lcdMaster.get(), coreMaster.get(), dmaMaster.get()})
            m->pvbus_m.connect(memory->findPort("pvbus_s"));
        lcdControl.connect(lcdMaster->findPort("control"));
        coreControl.connect(coreMaster->findPort("control"));
        dmaControl.connect(dmaMaster->findPort("control"));
        stream.reset(lcdControl.createStreamingTransactionGenerator());
        core.reset(coreControl.createRandomContextTransactionGenerator());
        core->enableDirectAccess();
        dma.reset(dmaControl.createTransactionGenerator());
        regs.reset();
        regs.write(0x00, ((pixels / 16 - 1) << 2));
        regs.write(0x04, lines - 1);
        regs.write(0x10, uint32_t(kBase));
        regs.write(0x18, control);
        std::mt19937 rng(control);
        for (uint32_t i = 0; i < 128; ++i)
            regs.write(0x200 + 4 * i, rng());
        // Must come before the buffer below is sized from bytesPerLine.
        regs.applyPendingChanges();
        // Twice the frame, so that a moved base finds other bytes.
        std::vector<uint8_t> bytes(2 * size_t(regs.bytesPerLine) * lines);
        for (auto& b : bytes)
            b = uint8_t(rng());
        // The loop writes whole pages, so the buffer must be a multiple of 0x1000 bytes long: 2 *
        // 1280 * 40 = 102400 is exactly 25 pages.
        for (size_t at = 0; at < bytes.size(); at += 0x1000) // no access crosses a page end
            EXPECT_TRUE(dma->writeBeats(kBase + at, bytes.data() + at, 0, 0x1000, true, nullptr));
        screen.raster = &raster;
    }
    ~BusRig()
    {
        // The generators go before the masters whose controls created them, and the memory last,
        // as the masters' ports are connected to it.
        stream.reset();
        core.reset();
        dma.reset();
        lcdMaster.reset();
        coreMaster.reset();
        dmaMaster.reset();
        memory.reset();
    }
    void frame()
    {
        regs.applyPendingChanges();
        renderer.renderFrame(stream.get(), screen.display());
    }
    // The frame buffer as a debugger reads it now.
    std::vector<uint8_t> frameBytes()
    {
        // Sized from the current registers, so it follows changes of depth, width and line count.
        std::vector<uint8_t> bytes(size_t(regs.bytesPerLine) * regs.linesPerPanel);
        for (size_t at = 0; at < bytes.size();)
        {
            const uint64_t address = regs.frameBase + at;
            // Cuts each read at the page end. A frame of 51200 bytes from an aligned base takes 12
            // full pages and one read of 2048 bytes.
            const size_t n = std::min<size_t>(bytes.size() - at, 0x1000 - (address & 0xFFF));
            EXPECT_TRUE(dma->readBeats(address, bytes.data() + at, 0, uint32_t(n), true, nullptr));
            at += n;
        }
        return bytes;
    }
    // Compares against the bytes now in the bus memory and does not know the cursor, so it fits
    // frames without one. For a doubled frame it looks at the top left pixel of each 2 x 2 block.
    void expectPicture()
    {
        const std::vector<uint8_t> bytes = frameBytes();
        uint32_t zoom = regs.pixelsPerLine < renderer.pixelDoubleLimit ? 2 : 1;
        for (uint32_t y = 0; y < regs.linesPerPanel; ++y)
            for (uint32_t x = 0; x < regs.pixelsPerLine; ++x)
            {
                uint32_t r, g, b;
                modelColour(regs, bytes, x, y, r, g, b);
                ASSERT_EQ(raster.at(int32_t(x * zoom), int32_t(y * zoom)), raster.pack(r, g, b))
                    << "pixel " << x << "," << y;
            }
    }
    // A frame after a change: drawn, and equal to the model; the frame after it draws nothing.
    void expectChangeShown(const char* what)
    {
        SCOPED_TRACE(what);
        const int before = screen.updates;
        frame();
        EXPECT_EQ(screen.updates, before + 1);
        expectPicture();
        frame();
        EXPECT_EQ(screen.updates, before + 1) << "an unchanged frame asked for a redraw";
    }

    std::unique_ptr<pv::BusSlave> memory;
    std::unique_ptr<pv::BusMasterImpl> lcdMaster, coreMaster, dmaMaster;
    pv::TransactionMasterControl lcdControl, coreControl, dmaControl;
    std::unique_ptr<pv::StreamingTransactionGenerator> stream;
    std::unique_ptr<pv::RandomContextTransactionGenerator> core;
    std::unique_ptr<pv::TransactionGenerator> dma;
    ClcdRegisters regs;
    Raster raster;
    Screen screen;
    ClcdFrameRenderer renderer;
};

TEST(ClcdFrameRenderer, EveryWriterOfTheFrameBufferShowsInTheNextFrame)
{
    const uint32_t tft = 0x20, enable = 1;
    BusRig rig(320, 40, enable | tft | 5 << 1); // 1280 bytes a line: lines cross page ends
    const uint64_t line = rig.regs.bytesPerLine;
    // Each writer stores the complement of what is there, so that every store changes the frame.
    auto flipped = [](BusRig& r, uint64_t address) {
        uint8_t v = 0;
        // Read with the debug flag set, as in frameBytes().
        EXPECT_TRUE(r.dma->read8(address, &v, true));
        return uint8_t(~v);
    };
    const struct
    {
        const char* who;
        std::function<void(BusRig&)> write;
    } writers[] = {
        {"a core's pixel store", [&](BusRig& r) {
             const uint64_t at = kBase + 7 * line + 4 * 100;
             // Red, green and blue are complemented; the fourth byte is stored as zero, which the
             // model ignores. Size 2 in the store means 1 << 2 = 4 bytes.
             uint32_t pixel = flipped(r, at) | uint32_t(flipped(r, at + 1)) << 8 | uint32_t(flipped(r, at + 2)) << 16;
             pv::MemoryAttributes a;
             EXPECT_EQ(r.core->writeBeat(&a, at, reinterpret_cast<uint8_t*>(&pixel), 2), pv::Tx_Result::OK);
         }},
        {"a core's byte store on a line crossing a page end", [&](BusRig& r) {
             const uint64_t at = kBase + 0x1000 + 1;
             uint8_t v = flipped(r, at);
             pv::MemoryAttributes a;
             EXPECT_EQ(r.core->writeBeat(&a, at, &v, 0), pv::Tx_Result::OK);
         }},
        {"a DMA burst", [&](BusRig& r) {
             const uint64_t at = kBase + 30 * line + 64;
             std::vector<uint8_t> data(64);
             for (size_t i = 0; i < data.size(); ++i)
                 data[i] = flipped(r, at + i);
             EXPECT_TRUE(r.dma->writeBeats(at, data.data(), 3, 8, false, nullptr));
         }},
        {"a debugger's memory write", [&](BusRig& r) {
             // The blue of the last pixel. The very last byte of the line is the unused fourth
             // one, and changing that would not alter the picture.
             const uint64_t at = kBase + 39 * line + line - 2;
             uint8_t v = flipped(r, at);
             EXPECT_TRUE(r.dma->write8(at, &v, true));
         }},
        {"the memory's own debug view", [&](BusRig& r) {
             uint64_t limit = 0;
             // The byte is changed through a host pointer, with no bus transaction at the moment
             // of the store. It is the green of pixel 0.
             uint8_t* host = r.memory->getWriteStorage(kBase + 1, &limit);
             ASSERT_NE(host, nullptr);
             *host = uint8_t(~*host);
         }},
    };
    // Settles the picture first, so that each later update can be put down to the writer just run.
    rig.expectChangeShown("the first frame");
    // Each writer twice: once when it holds no grant, once when it wrote just before.
    for (int round = 0; round < 2; ++round)
        for (const auto& w : writers)
        {
            w.write(rig);
            rig.expectChangeShown(w.who);
            if (HasFatalFailure())
                return;
        }
}

TEST(ClcdFrameRenderer, RegisterChangesRedrawFromTheBusMemory)
{
    const uint32_t tft = 0x20, enable = 1;
    BusRig rig(320, 40, enable | tft | 5 << 1);
    rig.expectChangeShown("the first frame");
    // The new frame ends at 0x2000 + 51200 = 59392, still inside the 102400 bytes filled by the
    // rig.
    rig.regs.write(0x10, uint32_t(kBase + 0x2000));
    rig.expectChangeShown("a moved base");
    // Halved before the width is: the 160-pixel frame below is doubled, and 20 lines then take
    // exactly the 40 rows of the raster.
    rig.regs.write(0x04, 20 - 1);
    rig.expectChangeShown("fewer lines");
    rig.regs.write(0x00, ((160 / 16 - 1) << 2));
    rig.expectChangeShown("a narrower frame");
    rig.regs.write(0x18, enable | tft | 3 << 1);
    rig.expectChangeShown("8 bits a pixel");
    // Sets entries 14 and 15: 0x03E0 is full green, 0x7C1F full red and blue.
    rig.regs.write(0x200 + 4 * 7, 0x7C1F03E0);
    rig.expectChangeShown("a palette entry");
    // The cursor: its image and its colours show over the unchanged frame.
    rig.regs.write(0xC00, 1);
    rig.regs.write(0xC08, 0x0000FF);
    rig.regs.write(0xC10, 0x00040005);
    // Drawn with frame() instead of expectChangeShown(), whose model leaves out the cursor.
    rig.frame();
    const int32_t zoom = 2;
    // The position register says x 5, y 4, and the doubled frame puts that at raster pixel (10,
    // 8).
    EXPECT_EQ(rig.raster.at(5 * zoom, 4 * zoom), rig.raster.pack(0xFF, 0, 0)); // code 0: colour 0
    const int updates = rig.screen.updates;
    for (uint32_t i = 0; i < 256; ++i)
        rig.regs.write(0x800 + 4 * i, 0xFFFFFFFF); // code 3: the frame's colour inverted
    rig.frame();
    // The 256 image writes lead to one redraw, made by the next frame.
    EXPECT_EQ(rig.screen.updates, updates + 1);
    const std::vector<uint8_t> bytes = rig.frameBytes();
    uint32_t r, g, b;
    modelColour(rig.regs, bytes, 5, 4, r, g, b);
    EXPECT_EQ(rig.raster.at(5 * zoom, 4 * zoom), ~rig.raster.pack(r, g, b));
    // Zeroes the first 16 codes, so the cursor's corner shows colour 0 again; with the new colour
    // it must turn green within one redraw.
    rig.regs.write(0x800, 0);
    rig.regs.write(0xC08, 0x00FF00);
    rig.frame();
    EXPECT_EQ(rig.screen.updates, updates + 2);
    EXPECT_EQ(rig.raster.at(5 * zoom, 4 * zoom), rig.raster.pack(0, 0xFF, 0));
}

} // namespace
