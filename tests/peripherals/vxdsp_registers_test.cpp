// The HD display controller's register block, frame period and line conversion.
#include "peripherals/board/vxdsp_registers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using board::VxdspRegisters;

// These tests drive a display controller's registers by offset, then check what reads back, which
// changes are marked pending, and what reaches the callbacks for interrupt, frame timer,
// frame-buffer mapping and messages. Many writes are only stored and flagged until
// applyPendingChanges acts on them, so the tests call it before expecting a mapping or converting
// a line, while a command write or interrupt clear acts at once. The converter tests set pixel
// format and channel selects through those registers, then compare vxdspConvertLine's output with
// hand-worked pixels or a slow per-pixel rule.
TEST(VxdspRegisters, WritesAreMaskedStoredAndCollectedAsPendingChanges)
{
    struct Case
    {
        // readBack is the written value after masking, plus one for the two data sizes; pending is
        // the exact change mask after that single write.
        uint32_t offset, written, readBack, pending;
    };
    // HData shows both steps: 0x477F keeps its low 12 bits, 0x77F, and reads back one higher as
    // 0x780. GreenSelect shows a mask with gaps: 0x12345678 & 0xFF0F1F is 0x340618.
    const Case cases[] = {
        {VxdspRegisters::IntRawStat, 0xFFFFFFFF, 0xF, 0x1},
        {VxdspRegisters::IntMask, 0xFFFFFFF5, 0x5, 0x2},
        {VxdspRegisters::UserOut, 0xDEADBEEF, 0xDEADBEEF, 0x4},
        {VxdspRegisters::FbBase, 0x8000000F, 0x80000008, 0x8},
        {VxdspRegisters::FbLineLength, 0x1237, 0x1230, 0x10},
        {VxdspRegisters::FbLineCount, 0xFFFFF437, 0x437, 0x20},
        {VxdspRegisters::FbLinePitch, 0xFFFFFFFF, 0xFFFFFFF8, 0x40},
        {VxdspRegisters::BusOptions, 0xFFFFFFFF, 0xFFF, 0x80},
        {VxdspRegisters::VSync, 0xFFFFF005, 0x005, 0x100},
        {VxdspRegisters::VBackPorch, 0x1234, 0x234, 0x200},
        // Sizes read back one more than the field; all ones is 4096, never a wrap to 0.
        {VxdspRegisters::VData, 0xFFFFFFFF, 0x1000, 0x400},
        {VxdspRegisters::VFrontPorch, 0x2, 0x2, 0x800},
        {VxdspRegisters::HSync, 0x3, 0x3, 0x1000},
        {VxdspRegisters::HBackPorch, 0x4, 0x4, 0x2000},
        {VxdspRegisters::HData, 0x0000477F, 0x780, 0x4000},
        {VxdspRegisters::HFrontPorch, 0x5, 0x5, 0x8000},
        {VxdspRegisters::Polarities, 0xFF, 0x1F, 0x10000},
        {VxdspRegisters::PixelFormat, 0xFFFFFFFF, 0x80000018, 0x40000},
        {VxdspRegisters::RedSelect, 0xFFFFFFFF, 0xFF0F1F, 0x80000},
        {VxdspRegisters::GreenSelect, 0x12345678, 0x340618, 0x100000},
        {VxdspRegisters::BlueSelect, 0x00AB0807, 0xAB0807, 0x200000},
    };
    for (const Case& c : cases) {
        // A fresh block per case keeps bits from earlier writes out of pendingChanges, so the
        // comparison can be exact.
        VxdspRegisters r;
        r.write(c.offset, c.written);
        EXPECT_EQ(r.read(c.offset), c.readBack) << std::hex << c.offset;
        EXPECT_EQ(r.pendingChanges, c.pending) << std::hex << c.offset;
    }
    VxdspRegisters r;
    const uint32_t ids[8] = {0x70, 0xB3, 0x0B, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(r.read(0xFE0 + 4 * i), ids[i]);
    EXPECT_EQ(r.read(VxdspRegisters::Version), 0x1CDC0000u);
    for (uint32_t reserved : {0x004u, 0x024u, 0x114u, 0x224u, 0x250u, 0xFDCu}) {
        r.write(reserved, 0xFFFFFFFF);
        EXPECT_EQ(r.read(reserved), 0u) << std::hex << reserved;
    }
    // Neither the reserved offsets written above nor Version may mark a change, so this block's
    // mask is still zero.
    r.write(VxdspRegisters::Version, 1);
    EXPECT_EQ(r.pendingChanges, 0u);
}

TEST(VxdspRegisters, InterruptFollowsMaskAtApplyAndClearAtOnce)
{
    VxdspRegisters r;
    std::vector<bool> line;
    // Records each call, not just the latest level, so the comparisons below also fail on a
    // repeated or extra call.
    r.driveInterrupt = [&](bool on) { line.push_back(on); };
    r.write(VxdspRegisters::IntMask, 0x4);
    r.write(VxdspRegisters::IntRawStat, 0x5);
    EXPECT_TRUE(line.empty()) << "raw status and mask wait for the next frame";
    // The status is worked out on reading, 0x5 & 0x4 = 0x4, even though the line has not been
    // driven yet.
    EXPECT_EQ(r.read(VxdspRegisters::IntStatus), 0x4u);
    r.applyPendingChanges();
    EXPECT_EQ(line, std::vector<bool>{true});
    // Clearing bit 2 leaves raw status 0x5 & ~0x4 = 0x1, which the mask 0x4 hides, so the line
    // drops without another apply.
    r.write(VxdspRegisters::IntClear, 0x4);
    EXPECT_EQ(line, (std::vector<bool>{true, false}));
    EXPECT_EQ(r.read(VxdspRegisters::IntRawStat), 0x1u);
    EXPECT_EQ(r.read(VxdspRegisters::IntClear), 0u);
}

TEST(VxdspRegisters, EnableNeedsBothSizesAndDrivesTheFrameTimer)
{
    VxdspRegisters r;
    std::vector<std::string> messages;
    std::vector<bool> timer;
    r.message = [&](int, const std::string& m) { messages.push_back(m); };
    r.frameTimerEnable = [&](bool on) { timer.push_back(on); };
    // Neither size has been written, so the enable is refused with one message for each. The
    // command bit still reads back as 1, so read r.enabled, not Command, to learn whether the
    // display runs.
    r.write(VxdspRegisters::Command, 1);
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.read(VxdspRegisters::Command), 1u);
    EXPECT_EQ(messages, (std::vector<std::string>{"VXDSP_ENABLE: not enabling because v_data uninitialised\n",
                                                  "VXDSP_ENABLE: not enabling because h_data uninitialised\n"}));
    r.write(VxdspRegisters::VData, 0); // one line: written, so no longer uninitialised
    // The 12-bit field is zero here, which means one pixel. What counts is that the register was
    // written, not that its value is non-zero.
    r.write(VxdspRegisters::HData, 0xFFFFF000);
    // Bit 1 is not kept: 3 enables the display and reads back as 1.
    r.write(VxdspRegisters::Command, 3);
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.read(VxdspRegisters::Command), 1u);
    r.write(VxdspRegisters::Command, 0);
    EXPECT_FALSE(r.enabled);
    // One timer call per command write: false for the refused enable, then true, then false.
    EXPECT_EQ(timer, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(messages.size(), 2u);
}

TEST(VxdspRegisters, FramePeriodAndFrameSizeNeverWrap)
{
    VxdspRegisters r;
    EXPECT_EQ(r.frameTicks(24000000, 50), 480000u);
    // 25000000 / 60 is 416666.67, so truncating would give 416666.
    EXPECT_EQ(r.frameTicks(25000000, 60), 416667u) << "rounded to the nearest tick";
    EXPECT_EQ(r.frameTicks(0, 50), 1u) << "a stopped clock never asks for a zero-tick (stopping) period";
    EXPECT_EQ(r.frameTicks(24000000, 0), 1u) << "no timings yet";
    r.write(VxdspRegisters::HData, 639);
    r.write(VxdspRegisters::VData, 479);
    // A rate of 0 takes the period from the timing registers instead: (639 + 1) * (479 + 1) =
    // 307200. The first argument does not enter into it, as the calls with 1 below also show.
    EXPECT_EQ(r.frameTicks(24000000, 0), 307200u);
    r.write(VxdspRegisters::HSync, 44);
    r.write(VxdspRegisters::HBackPorch, 148);
    r.write(VxdspRegisters::HFrontPorch, 88);
    r.write(VxdspRegisters::VSync, 5);
    r.write(VxdspRegisters::VBackPorch, 36);
    r.write(VxdspRegisters::VFrontPorch, 4);
    // The totals are 920 by 525, or 483000 ticks. Only the data sizes gain one over the written
    // value; syncs and porches count as written.
    EXPECT_EQ(r.frameTicks(1, 0), (44u + 148 + 640 + 88) * (5u + 36 + 480 + 4));
    for (uint32_t off : {VxdspRegisters::HSync, VxdspRegisters::HBackPorch, VxdspRegisters::HData,
                         VxdspRegisters::HFrontPorch, VxdspRegisters::VSync, VxdspRegisters::VBackPorch,
                         VxdspRegisters::VData, VxdspRegisters::VFrontPorch})
        r.write(off, 0xFFFFFFFF);
    // With all fields at their largest, each total is 16381 and the product 268337161, which still
    // fits in 32 bits.
    EXPECT_EQ(r.frameTicks(1, 0), (4095u * 3 + 4096) * (4095u * 3 + 4096));

    std::vector<std::pair<uint64_t, uint64_t>> mapped;
    std::string info;
    r.mapFrameBuffer = [&](uint64_t base, uint64_t size) { mapped.push_back({base, size}); };
    r.message = [&](int severity, const std::string& m) {
        if (severity == 1)
            info += m;
    };
    // The format sits in bits 3 and 4: a value of 3 gives four bytes per pixel, and 2 gives three
    // in the packed test further down.
    r.write(VxdspRegisters::PixelFormat, 3 << 3);
    // Chosen so that base plus size, 0xFC000000 + 0x4000000, is exactly 0x100000000, one more than
    // 32 bits can hold.
    r.write(VxdspRegisters::FbBase, 0xFC000000);
    r.applyPendingChanges();
    EXPECT_EQ(r.bytesPerPixel, 4u);
    EXPECT_EQ(r.frameBytes(), 4096ull * 4096 * 4);
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0], (std::pair<uint64_t, uint64_t>{0xFC000000, 0x4000000}));
    EXPECT_EQ(info, "engaging DMA for range   fc000000: 100000000\nbuffer is 4096 by 4096 by 32bpp\n")
        << "the end of the range is past 4 GiB, not wrapped";
}

// A 32-bit raster pixel from 8-bit channels in the default layout.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

TEST(VxdspLineConverter, ChannelsScaleUpAndTakeDefaults)
{
    VxdspRegisters r;
    r.write(VxdspRegisters::PixelFormat, 3 << 3);
    r.write(VxdspRegisters::RedSelect, 0x0511);    // 5 bits at 17
    r.write(VxdspRegisters::GreenSelect, 0x0C00);  // 12 bits at 0: the top 8 kept
    r.write(VxdspRegisters::BlueSelect, 0x5A001F); // no bits: default 0x5A
    r.applyPendingChanges();
    // A 5-bit field is widened by repeating its bits from the top: 0x10 is 10000, giving 10000100
    // or 0x84, and 0x01 gives 00001000 or 0x08. Green 0xABC just loses its low four bits and
    // becomes 0xAB.
    const uint32_t words[4] = {0x1Fu << 17, 0x10u << 17 | 0xABC, 0x01u << 17 | 0xFFF, 0};
    auto src = std::make_unique<uint8_t[]>(16);
    // Stores each word least significant byte first, the order in which the converter assembles a
    // pixel.
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            src[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    uint32_t dest[4] = {};
    board::vxdspConvertLine(dest, src.get(), 16, 4, 4, r, {});
    EXPECT_EQ(dest[0], rgb(0xFF, 0x00, 0x5A));
    EXPECT_EQ(dest[1], rgb(0x84, 0xAB, 0x5A));
    EXPECT_EQ(dest[2], rgb(0x08, 0xFF, 0x5A));
    EXPECT_EQ(dest[3], rgb(0x00, 0x00, 0x5A));

    // One-bit channels reach full intensity; the layout places each channel.
    r.write(VxdspRegisters::RedSelect, 0x0100);
    r.write(VxdspRegisters::GreenSelect, 0x0101);
    r.write(VxdspRegisters::BlueSelect, 0x0202);
    r.applyPendingChanges();
    // Blue's two bits, 10, repeat to 10101010 or 0xAA, and this layout puts blue on top and red at
    // the bottom.
    const uint8_t bits[4] = {0x0B, 0, 0, 0}; // red 1, green 1, blue 0b10
    board::vxdspConvertLine(dest, bits, 4, 1, 4, r, {0, 8, 16});
    EXPECT_EQ(dest[0], 0xAAFFFFu);
}

// Three-byte pixels are packed in the line; only whole pixels inside the line are read and
// converted (the source ends exactly at the line, so a read past it is an error under ASan).
TEST(VxdspLineConverter, PackedThreeBytePixelsStayInsideTheLine)
{
    VxdspRegisters r;
    r.write(VxdspRegisters::PixelFormat, 2 << 3);
    r.write(VxdspRegisters::RedSelect, 0x0810);
    r.write(VxdspRegisters::GreenSelect, 0x0808);
    r.write(VxdspRegisters::BlueSelect, 0x0800);
    r.applyPendingChanges();
    ASSERT_EQ(r.bytesPerPixel, 3u);
    // A 14-byte line holds four whole pixels and two spare bytes. Five pixels are asked for, and
    // the fifth must be left alone; the 1-byte line converts none.
    for (uint32_t lineBytes : {1u, 3u, 14u, 15u, 5760u}) {
        auto src = std::make_unique<uint8_t[]>(lineBytes);
        for (uint32_t i = 0; i < lineBytes; ++i)
            src[i] = static_cast<uint8_t>(i * 7 + 1);
        const uint32_t pixels = (lineBytes + 2) / 3; // asks for a partial last pixel too
        // The fill value marks untouched pixels, and the extra element catches a write past the
        // requested count.
        std::vector<uint32_t> dest(pixels + 1, 0xEEEEEEEE);
        board::vxdspConvertLine(dest.data(), src.get(), lineBytes, pixels, 3, r, {});
        for (uint32_t i = 0; i < pixels + 1; ++i) {
            const uint32_t want = 3 * i + 3 <= lineBytes ? rgb(src[3 * i + 2], src[3 * i + 1], src[3 * i]) : 0xEEEEEEEE;
            ASSERT_EQ(dest[i], want) << "line of " << lineBytes << " bytes, pixel " << i;
        }
    }
}


// The channel rule for one pixel word, written out per pixel: no select, the default; 8 bits or
// more, the field's top 8 bits; fewer, the field's bits repeated down to 8.
uint32_t referenceChannel(uint32_t word, uint32_t select)
{
    const uint32_t def = (select >> 16) & 0xFF, offset = select & 0x1F, size = (select >> 8) & 0xF;
    if (size == 0)
        return def;
    // A field reaching past bit 31 gets zeros for the missing bits, because the word is shifted
    // down before masking.
    const uint32_t field = (word >> offset) & ((1u << size) - 1);
    if (size >= 8)
        return field >> (size - 8);
    uint32_t v = 0;
    // Walks down from bit 7, starting again at the field's top bit when its bits run out: five
    // bits 4,3,2,1,0 are followed by 4,3,2.
    for (int bit = 7; bit >= 0; --bit)
        v |= ((field >> ((size - 1) - (7 - bit) % size)) & 1u) << bit;
    return v;
}

// Seeded random selects and raster layouts, many of them plain 8-bit fields (the common case the
// converter takes without tables), against the rule pixel by pixel.
TEST(VxdspLineConverter, RandomSelectsAndLayoutsAgreeWithTheChannelRule)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(1190);
    // In the last layout the 8-bit channels overlap, so the converter must combine them with OR,
    // as the expected value does.
    const board::VxdspRasterLayout layouts[] = {{16, 8, 0}, {0, 8, 16}, {24, 16, 8}, {11, 5, 0}};
    for (int round = 0; round < 400; ++round) {
        VxdspRegisters r;
        r.write(VxdspRegisters::PixelFormat, 3 << 3);
        uint32_t selects[3];
        for (uint32_t& sel : selects) {
            const bool plain = rng() % 2 == 0;
            // The plain branch gives 8 to 16, and the mask below turns 16 into 0, so it also
            // covers channels that take their default.
            const uint32_t size = plain ? 8 + rng() % 9 % 9 : rng() % 16;
            sel = (rng() & 0xFF) << 16 | (size & 0xF) << 8 | (plain ? (rng() % 3) * 8 : rng() % 32);
        }
        r.write(VxdspRegisters::RedSelect, selects[0]);
        r.write(VxdspRegisters::GreenSelect, selects[1]);
        r.write(VxdspRegisters::BlueSelect, selects[2]);
        r.applyPendingChanges();
        const board::VxdspRasterLayout& to = layouts[rng() % 4];
        // Varying lengths from 1 to 70 cover short lines and odd remainders.
        const uint32_t pixels = 1 + rng() % 70;
        std::vector<uint8_t> src(4 * pixels);
        for (uint8_t& b : src)
            b = static_cast<uint8_t>(rng());
        std::vector<uint32_t> dest(pixels);
        board::vxdspConvertLine(dest.data(), src.data(), src.size(), pixels, 4, r, to);
        for (uint32_t i = 0; i < pixels; ++i) {
            uint32_t w;
            // Reads the word in host byte order, which agrees with the converter on a
            // little-endian host.
            std::memcpy(&w, &src[4 * i], 4);
            const uint32_t want = referenceChannel(w, selects[0]) << to.redShift |
                                  referenceChannel(w, selects[1]) << to.greenShift |
                                  referenceChannel(w, selects[2]) << to.blueShift;
            ASSERT_EQ(dest[i], want) << std::hex << "selects " << selects[0] << " " << selects[1] << " "
                                     << selects[2] << " pixel " << i;
        }
    }
}

} // namespace
