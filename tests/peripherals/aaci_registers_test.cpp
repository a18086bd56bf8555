// The audio codec interface's registers: sample words into stereo frames for every size and
// packing, the transmit format and start, the FIFO status following the output's fill level,
// frames dropped when the output is full, and the codec's registers behind the slots.
#include "peripherals/board/aaci_registers.h"
#include "peripherals/visualisation/audio_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An output ring of its own size; the fill level is the frames queued in it.
struct Output : PVAudioBuffer
{
    std::vector<uint32_t> ring;
    bool playing = false;
    int resets = 0;
    explicit Output(uint64_t size = 1024) : ring(size)
    {
        frames = ring.data();
        capacity = size;
    }
    void start() override { playing = true; }
    void stop() override { playing = false; }
    uint32_t getFillLevel() override { return static_cast<uint32_t>(pendingFrames()); }
    void reset() override { ++resets; }
    void clear() override { readIndex.store(writeIndex.load()); }
    std::vector<uint32_t> queued() const
    {
        std::vector<uint32_t> out;
        for (uint64_t i = readIndex.load(); i != writeIndex.load(); i = (i + 1) % capacity)
            out.push_back(ring[i]);
        return out;
    }
};

const uint32_t TXCR1 = 0x04, SR1 = 0x08, ISR1 = 0x0C, IE1 = 0x10, IE2 = 0x24, SL1RX = 0x50, SL1TX = 0x54,
               SL2RX = 0x58, SL2TX = 0x5C, LSFR = 0x68, MAINCR = 0x78, DR1 = 0x90;
const uint32_t kEnable = 1, kSlot1 = 1 << 1, kSlot3 = 1 << 3, kSlot4 = 1 << 4, kCompact = 1 << 15;
const uint32_t kSize18 = 1 << 13, kSize20 = 2 << 13, kSize12 = 3 << 13;

struct Rig
{
    Output out;
    board::AaciRegisters regs;
    std::vector<bool> levels;
    std::vector<uint32_t> timer;
    Rig()
    {
        regs.output = &out;
        regs.driveInterrupt = [this](bool level) { levels.push_back(level); };
        regs.setFrameTimer = [this](uint32_t ticks) { timer.push_back(ticks); };
        regs.reset();
    }
};

struct SampleCase
{
    const char* name;
    uint32_t txcr;
    std::vector<uint32_t> writes;
    std::vector<uint32_t> frames; // right << 16 | left
};

TEST(AaciRegisters, SampleWordsBecomeStereoFrames)
{
    const SampleCase cases[] = {
        {"stereo 16 bits: pairs, an odd one held", kSlot3 | kSlot4, {0x1111, 0x2222, 0x3333}, {0x22221111}},
        {"stereo 20 bits", kSlot3 | kSlot4 | kSize20, {0x12345, 0xABCDE}, {0xABCD1234}},
        {"stereo compact 16 bits", kSlot3 | kSlot4 | kCompact, {0xBBBBAAAA, 0x00020001}, {0xBBBBAAAA, 0x00020001}},
        {"stereo compact 12 bits", kSlot3 | kSlot4 | kCompact | kSize12, {0xFABCF123}, {0xABC01230}},
        {"stereo compact 20 bits: nothing", kSlot3 | kSlot4 | kCompact | kSize20, {0x12345678}, {}},
        {"mono 18 bits", kSlot3 | kSize18, {0x3FFFC, 0x4}, {0xFFFFFFFF, 0x00010001}},
        {"mono 12 bits", kSlot4 | kSize12, {0xFFF, 0x801}, {0xFFF0FFF0, 0x80108010}},
        {"mono compact 16 bits", kSlot3 | kCompact, {0x22221111}, {0x11111111, 0x22222222}},
        {"mono compact 18 bits: nothing", kSlot3 | kCompact | kSize18, {0x22221111}, {}},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.regs.write(TXCR1, c.txcr | kEnable);
        ASSERT_TRUE(r.regs.running);
        for (size_t i = 0; i < c.writes.size(); ++i)
            r.regs.write(DR1 + 4 * (i % 8), c.writes[i]);
        EXPECT_EQ(r.out.queued(), c.frames);
        EXPECT_EQ(r.regs.droppedFrames, 0u);
    }
}

TEST(AaciRegisters, TransmitStartsOnlyInAValidFormat)
{
    Rig r;
    r.regs.write(TXCR1, kSlot1 | kSlot3 | kSlot4 | kEnable); // a codec slot with the samples: refused
    EXPECT_FALSE(r.regs.running);
    EXPECT_FALSE(r.out.playing);
    EXPECT_TRUE(r.timer.empty());
    r.regs.write(TXCR1, 0);
    r.regs.write(TXCR1, kSlot3 | kSlot4 | kEnable);
    EXPECT_TRUE(r.regs.running);
    EXPECT_TRUE(r.out.playing);
    // Stereo: 256 frames deep, the FIFO timer every 256 / 64 x 520 ticks.
    EXPECT_EQ(r.timer, std::vector<uint32_t>{2080});
    r.regs.write(TXCR1, kSlot3 | kSlot4);
    EXPECT_FALSE(r.regs.running);
    EXPECT_FALSE(r.out.playing);
    EXPECT_EQ(r.timer, (std::vector<uint32_t>{2080, 0}));
    // Enabling the interface resets the output.
    r.regs.write(MAINCR, 1);
    r.regs.write(MAINCR, 1);
    EXPECT_EQ(r.out.resets, 1);
}

TEST(AaciRegisters, FifoBitsAndInterruptFollowTheFillLevel)
{
    Rig r;
    r.regs.write(TXCR1, kSlot3 | kSlot4 | kCompact | kEnable); // 256 frames deep, half 128
    r.regs.write(IE1, 1 << 2);                                 // half-empty interrupt
    struct Step
    {
        uint32_t fill, sr, isr;
        bool line;
    } steps[] = {
        {0, 0x0A, 0x04, true}, {100, 0x08, 0x04, true}, {128, 0x00, 0x00, false},
        {255, 0x00, 0x00, false}, {256, 0x20, 0x00, false},
    };
    uint32_t queued = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.fill);
        for (; queued < s.fill; ++queued)
            r.regs.write(DR1, queued);
        EXPECT_EQ(r.regs.read(SR1) & 0x2A, s.sr);
        EXPECT_EQ(r.regs.read(ISR1), s.isr);
        r.regs.updateInterrupt();
        EXPECT_EQ(r.regs.interruptLine, s.line);
    }
    // Channel 2's enable is kept but changes nothing until channel 1's status moves.
    const size_t changes = r.levels.size();
    r.regs.write(IE2, 0xFF);
    EXPECT_EQ(r.levels.size(), changes);
    EXPECT_EQ(r.regs.read(IE2), 0xFFu);
}

// Without an output (the codec's host side disabled) nothing is ever pending: the FIFO reads empty
// and half empty, before and after samples, so a driver that waits for it to drain goes on.
TEST(AaciRegisters, WithoutAnOutputTheFifoReadsEmpty)
{
    Rig r;
    r.regs.output = nullptr;
    r.regs.reset();
    EXPECT_EQ(r.regs.read(SR1) & 0x2A, 0x0Au);
    r.regs.write(TXCR1, kSlot3 | kSlot4 | kEnable);
    for (uint32_t i = 0; i < 2000; ++i)
        r.regs.write(DR1, i);
    EXPECT_EQ(r.regs.read(SR1) & 0x2A, 0x0Au);
    r.regs.write(IE1, 1 << 0); // the empty interrupt
    EXPECT_EQ(r.regs.read(ISR1), 0x01u);
    EXPECT_TRUE(r.regs.interruptLine);
}

TEST(AaciRegisters, AFullOutputDropsAndCountsFrames)
{
    Rig r;
    Output small(5); // room for 4
    r.regs.output = &small;
    r.regs.write(TXCR1, kSlot3 | kEnable);
    for (uint32_t i = 1; i <= 7; ++i)
        r.regs.write(DR1, i);
    EXPECT_EQ(small.queued(), (std::vector<uint32_t>{0x00010001, 0x00020002, 0x00030003, 0x00040004}));
    EXPECT_EQ(r.regs.droppedFrames, 3u);
}

TEST(AaciRegisters, CodecRegistersBehindTheSlots)
{
    Rig r;
    auto codecRead = [&](uint32_t index) {
        r.regs.write(SL1TX, 1u << 19 | index << 12);
        return r.regs.read(SL2RX);
    };
    auto codecWrite = [&](uint32_t index, uint32_t value) {
        r.regs.write(SL2TX, value << 4);
        r.regs.write(SL1TX, index << 12);
    };
    // Slot 1 transmit off: nothing answers.
    EXPECT_EQ(codecRead(0x7C), 0u);
    EXPECT_EQ(r.regs.read(LSFR), 0u);
    r.regs.write(MAINCR, 1 | 1 << 3 | 1 << 4 | 1 << 5 | 1 << 6);
    EXPECT_EQ(codecRead(0x7C), 0x4E530u);
    EXPECT_EQ(r.regs.read(SL1RX), 0x7Cu << 12);
    EXPECT_EQ(r.regs.read(LSFR), (1u << 6) | (1u << 7) | (1u << 8));
    EXPECT_EQ(codecRead(0x7E), 0x43490u);
    EXPECT_EQ(codecRead(0x00), 0x0D400u);
    EXPECT_EQ(codecRead(0x2C), uint32_t(48000) << 4);
    codecWrite(0x02, 0x1234);
    EXPECT_EQ(codecRead(0x02), 0x12340u);
    codecWrite(0x06, 0x0F0F); // line-level and mono share one value
    EXPECT_EQ(codecRead(0x04), 0x0F0F0u);
    codecWrite(0x2C, 0x1111); // read-only
    EXPECT_EQ(codecRead(0x2C), uint32_t(48000) << 4);
    codecWrite(0x00, 0); // the codec's reset
    EXPECT_EQ(codecRead(0x02), 0x80000u);
    EXPECT_EQ(codecRead(0x04), 0x80000u);
    // An index the codec lacks: read as 0 with the data flag; a write leaves no trace.
    EXPECT_EQ(codecRead(0x40), 0u);
    EXPECT_EQ(r.regs.read(LSFR) & (1u << 8), 1u << 8);
    codecWrite(0x42, 0x5555);
    EXPECT_EQ(r.regs.read(LSFR) & (1u << 6), 0u);
    EXPECT_EQ(r.regs.read(SL1RX), 0x40u << 12);
}

} // namespace
