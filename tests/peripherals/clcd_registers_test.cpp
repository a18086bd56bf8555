// The colour LCD controller's registers: both variants' maps, the values derived when pending
// changes are applied, the interrupt and the cursor image.
#include "peripherals/board/clcd_registers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using board::ClcdRegisters;

TEST(ClcdRegisters, VariantsSwapControlAndMaskAndIdentifyThemselves)
{
    for (bool cursor : {false, true})
    {
        SCOPED_TRACE(cursor ? "cursor variant" : "older variant");
        ClcdRegisters r(cursor);
        std::vector<bool> line;
        std::vector<uint32_t> controls;
        r.driveInterrupt = [&](bool v) { line.push_back(v); };
        r.controlWritten = [&](uint32_t v) { controls.push_back(v); };
        r.reset();
        // The two variants exchange these offsets, so the same writes below must land in the same
        // registers through different addresses.
        const uint32_t controlAt = cursor ? 0x18 : 0x1C, maskAt = cursor ? 0x1C : 0x18;
        r.write(controlAt, 0x82B);
        r.write(maskAt, 0xFF);
        EXPECT_EQ(r.read(controlAt), 0x82Bu);
        // The mask keeps bits 1 to 4, so 0xFF reads back as 0x1E.
        EXPECT_EQ(r.read(maskAt), 0x1Eu);
        // The callback was installed before the reset, so a single entry shows that neither the
        // reset nor the mask write reports a control value.
        ASSERT_EQ(controls, std::vector<uint32_t>{0x82B});
        EXPECT_EQ(r.pendingChanges, uint32_t(ClcdRegisters::kControl));
        // The reset's applied changes left the base-update bit raised: the mask lets it through.
        EXPECT_EQ(r.read(0x20), 4u);
        // 0x20 gives the raw status and 0x24 the status under the mask; bit 2 is set in both
        // because 0x1E includes it.
        EXPECT_EQ(r.read(0x24), 4u);
        ASSERT_FALSE(line.empty());
        EXPECT_TRUE(line.back());
        // Each variant clears through its own register only.
        r.write(cursor ? 0x20 : 0x28, 4);
        // The write went to the other variant's clear offset, so the bit must survive; the next
        // write uses the right one and also drops the interrupt line.
        EXPECT_EQ(r.read(0x20), 4u);
        r.write(cursor ? 0x28 : 0x20, 4);
        EXPECT_EQ(r.read(0x20), 0u);
        EXPECT_FALSE(line.back());
        EXPECT_EQ(r.read(0x28), 0u);

        // The identification bytes differ between the variants in the first one alone.
        const uint32_t ids[][2] = {{0xFE0, cursor ? 0x11u : 0x10u}, {0xFE4, 0x11}, {0xFE8, 0x04}, {0xFEC, 0x00},
                                   {0xFF0, 0x0D}, {0xFF4, 0xF0}, {0xFF8, 0x05}, {0xFFC, 0xB1}};
        for (const auto& id : ids)
            EXPECT_EQ(r.read(id[0]), id[1]) << std::hex << id[0];

        // Cursor registers exist in the cursor variant only.
        r.write(0xC10, 0x00200030);
        r.write(0x800, 0x12345678);
        // The older variant drops both writes and reads 0 at these offsets.
        EXPECT_EQ(r.read(0xC10), cursor ? 0x00200030u : 0u);
        EXPECT_EQ(r.read(0x800), cursor ? 0x12345678u : 0u);
        EXPECT_EQ(r.read(0x2C), 0u);
        EXPECT_EQ(r.read(0x400), 0u);
    }
}

TEST(ClcdRegisters, AppliedTimingAndControlGiveTheFrameGeometry)
{
    // Pixels are 16 * ((timing0 >> 2) + 1), so 0x9C gives 16 * 40 = 640; lines are timing1 + 1.
    // Control bits 1 to 3 choose the depth and bit 8 the BGR order. A 24-bit pixel takes four
    // bytes in memory, hence 1024 * 4 = 4096 a line, while one bit a pixel packs 640 into 80
    // bytes. In these rows externalFormat changes the format code of depth code 4: 0 gives 1,
    // while 2 and 3 give 2.
    const struct
    {
        uint32_t timing0, timing1, control;
        int32_t externalFormat;
        uint32_t pixels, lines, bpp, lineBytes;
        int32_t format;
        bool bgr;
    } cases[] = {
        {0x3C, 0xEF, 3 << 1, 0, 256, 240, 8, 256, 0, false},
        {0xFC, 0x1DF, 5 << 1, 0, 1024, 480, 24, 4096, 4, false},
        {0x9C, 0x1DF, 4 << 1, 0, 640, 480, 16, 1280, 1, false},
        {0x9C, 0x1DF, 4 << 1, 2, 640, 480, 16, 1280, 2, false},
        {0x9C, 0x1DF, 4 << 1 | 0x100, 3, 640, 480, 16, 1280, 2, true},
        {0x9C, 0x1DF, 7 << 1 | 0x100, 0, 640, 480, 16, 1280, 3, true},
        {0x9C, 0x1DF, 0 << 1, 0, 640, 480, 1, 80, 0, false},
        {0x9C, 0x1DF, 2 << 1, 0, 640, 480, 4, 320, 0, false},
    };
    for (const auto& c : cases)
    {
        ClcdRegisters r;
        r.reset();
        r.externalFormat = c.externalFormat;
        // The two low bits are set on purpose: the register drops them at the write, as the read
        // below shows.
        r.write(0x00, c.timing0 | 3);
        r.write(0x04, c.timing1);
        r.write(0x18, c.control);
        // The frame base is word aligned, so the low bits 3 are gone once it is applied.
        r.write(0x10, 0x80000003);
        EXPECT_EQ(r.read(0x00), c.timing0);
        // 16 is what the reset leaves: a timing field of 0 still means one unit of 16 pixels.
        EXPECT_EQ(r.pixelsPerLine, 16u) << "nothing takes effect before the next frame";
        r.applyPendingChanges();
        EXPECT_EQ(r.pixelsPerLine, c.pixels);
        EXPECT_EQ(r.linesPerPanel, c.lines);
        EXPECT_EQ(r.bitsPerPixel, c.bpp);
        EXPECT_EQ(r.bytesPerLine, c.lineBytes);
        EXPECT_EQ(r.formatCode, c.format);
        EXPECT_EQ(r.bgr, c.bgr);
        EXPECT_EQ(r.frameBase, 0x80000000u);
        EXPECT_EQ(r.frameBytes, c.lineBytes * c.lines);
        EXPECT_TRUE(r.formatChanged && r.frameDirty);
    }

    ClcdRegisters r;
    r.reset();
    // The divisor is split: its upper five bits sit at 31:27 and its lower five at 4:0. Bit 26 is
    // the bypass and the field from bit 16 holds the clocks per line less one. Bit 15 is written
    // as 1 here but is not kept.
    r.write(0x08, 0xF83F8000 | 0x04000000 | 0x13);
    EXPECT_EQ(r.read(0x08) & 0x8000, 0u);
    r.write(0x04, 99);
    r.write(0x0C, 0xFFFFFFFF);
    EXPECT_EQ(r.read(0x0C), 0x1007Fu);
    r.applyPendingChanges();
    EXPECT_TRUE(r.bypassDivisor);
    // 0x1F << 5 is 992, plus 0x13 is 1011, and the fixed 2 makes 1013.
    EXPECT_EQ(r.clockDivisor, ((0x1Fu << 5) | 0x13) + 2);
    EXPECT_EQ(r.clocksPerLine, 0x3Fu + 1);
    EXPECT_EQ(r.clocksPerFrame, 64u * 100);
}

TEST(ClcdRegisters, PaletteAndCursorTakeEffectAtTheNextApply)
{
    ClcdRegisters r;
    r.reset();
    // Lowered by hand so that the checks below see what the palette write raises, not what was
    // left from before.
    r.paletteDirty = r.frameDirty = r.formatChanged = false;
    r.write(0x204, 0x7FFF001F);
    EXPECT_EQ(r.pendingChanges, uint32_t(ClcdRegisters::kPalette));
    EXPECT_EQ(r.read(0x204), 0x7FFF001Fu);
    r.applyPendingChanges();
    EXPECT_TRUE(r.paletteDirty);
    EXPECT_FALSE(r.formatChanged);

    // Cursor image: four codes a byte from its high bits, bytes in address order.
    r.write(0x800, 0x1B00E4FF);
    // The image number comes from bit 4 upwards, giving 2, and the 1 at 0xC04 selects the 64-pixel
    // size. The codes still start at 0x800 despite image number 2.
    r.write(0xC00, 0x21);
    r.write(0xC04, 1);
    r.write(0xC10, 0x00400010);
    r.write(0xC14, 0x0305);
    r.applyPendingChanges();
    // Low byte first: 0xFF is 3 3 3 3, 0xE4 is 3 2 1 0, 0x00 is 0 0 0 0 and 0x1B is 0 1 2 3.
    const uint8_t want[16] = {3, 3, 3, 3, 3, 2, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(r.cursorCodes[i], want[i]) << i;
    EXPECT_EQ(r.cursorImageNumber, 2u);
    EXPECT_EQ(r.cursorSize, 64u);
    EXPECT_EQ(r.cursorX, 0x10u);
    EXPECT_EQ(r.cursorY, 0x40u);
    // The clip at 0xC14 (5 across, 3 down) moves the window's corner from 0x10, 0x40 to 0x15, 0x43
    // and shortens the visible part to 64 - 5 = 59 by 64 - 3 = 61.
    EXPECT_EQ(r.cursorWindowX, 0x15u);
    EXPECT_EQ(r.cursorWindowY, 0x43u);
    EXPECT_EQ(r.cursorVisibleWidth, 59u);
    EXPECT_EQ(r.cursorVisibleHeight, 61u);
}

} // namespace
