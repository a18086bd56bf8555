// The register blocks of the keyboard/mouse interface and the card interface on their own: what
// software reads back, and what each access tells the interrupt, clock, PS/2 device and card.
#include "peripherals/board/kmi_registers.h"
#include "peripherals/board/lcd_frame_timer.h"
#include "peripherals/board/mci_registers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using board::KmiRegisters;
using board::MciRegisters;

struct Kmi
{
    Kmi()
    {
        regs.setLineState = [this](uint8_t s) { lines.push_back(s); };
        regs.setClockRatio = [this](uint32_t m, uint32_t d) { ratios.push_back(std::to_string(m) + ":" + std::to_string(d)); };
        regs.driveInterrupt = [this](bool level) { drives.push_back(level); };
    }
    KmiRegisters regs;
    std::vector<int> lines;
    std::vector<std::string> ratios;
    std::vector<bool> drives;
};

TEST(KmiRegisters, ResetState)
{
    Kmi k;
    k.regs.reset();
    EXPECT_EQ(k.regs.stat, 0x40);
    EXPECT_EQ(k.regs.read(KmiRegisters::KMIIR), 0u); // the transmit interrupt pends, masked
    EXPECT_EQ(k.regs.irqStatus, 0x02);
    EXPECT_EQ(k.lines, (std::vector<int>{2})); // transmit empty, receive not full: device may send
    EXPECT_EQ(k.ratios, (std::vector<std::string>{"1:1"}));
    EXPECT_TRUE(k.drives.empty());
    // KMISTAT: stored bits with parity of the (zero) data and both lines high from KMICR 0.
    EXPECT_EQ(k.regs.read(KmiRegisters::KMISTAT), 0x40u | 0x4 | 0x2 | 0x1);
    const uint32_t ids[] = {0x50, 0x10, 0x14, 0x00};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(k.regs.read(0xFE0 + 4 * i), ids[i]);
}

TEST(KmiRegisters, ControlLineStates)
{
    struct Case
    {
        uint8_t stat;
        uint8_t cr;
        int line;
    };
    const Case cases[] = {
        {0x40, 0x01, 0}, // force clock low: inhibit
        {0x40, 0x02, 1}, // force data low: host has data
        {0x40, 0x03, 1},
        {0x40, 0x00, 2}, // transmit empty, receive free
        {0x50, 0x00, 0}, // receive full
        {0x00, 0x00, 1}, // transmitting
    };
    for (const Case& c : cases) {
        Kmi k;
        k.regs.stat = c.stat;
        k.regs.write(KmiRegisters::KMICR, c.cr);
        ASSERT_EQ(k.lines.size(), 1u);
        EXPECT_EQ(k.lines[0], c.line) << int(c.stat) << " " << int(c.cr);
    }
}

TEST(KmiRegisters, DataBothWaysWithInterrupts)
{
    Kmi k;
    k.regs.reset();
    k.lines.clear();
    k.regs.write(KmiRegisters::KMICR, 0x18); // both interrupts enabled: transmit pends
    EXPECT_EQ(k.drives, (std::vector<bool>{true}));
    EXPECT_EQ(k.regs.read(KmiRegisters::KMIIR), 2u);
    k.regs.write(KmiRegisters::KMIDATA, 0x1F4); // low byte only
    EXPECT_EQ(k.regs.txData, 0xF4);
    EXPECT_EQ(k.regs.stat & 0x60, 0x20); // busy, not empty
    EXPECT_EQ(k.drives, (std::vector<bool>{true, false}));
    k.regs.receive(0x07); // three one bits: odd parity
    EXPECT_EQ(k.drives, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(k.regs.read(KmiRegisters::KMISTAT) & 0x14, 0x10u);
    EXPECT_EQ(k.regs.peek(KmiRegisters::KMIDATA), 0x07u); // the debugger's read changes nothing
    EXPECT_EQ(k.regs.stat & 0x10, 0x10);
    EXPECT_EQ(k.regs.read(KmiRegisters::KMIDATA), 0x07u);
    EXPECT_EQ(k.regs.stat & 0x10, 0);
    EXPECT_EQ(k.drives, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(k.lines.back(), 1); // transmit not empty: host still has data
    EXPECT_EQ(k.regs.read(KmiRegisters::KMIDATA), 0x07u); // again: no side effects now
    EXPECT_EQ(k.drives.size(), 4u);
}

TEST(KmiRegisters, ClockDivisorReadsProgramTheClock)
{
    Kmi k;
    k.regs.write(KmiRegisters::KMICLKDIV, 0x1F);
    EXPECT_TRUE(k.ratios.empty());
    EXPECT_EQ(k.regs.read(KmiRegisters::KMICLKDIV), 0xFu);
    EXPECT_EQ(k.regs.read(KmiRegisters::KMICLKDIV), 0xFu);
    EXPECT_EQ(k.ratios, (std::vector<std::string>{"1:16", "1:16"}));
}

struct Mci
{
    Mci()
    {
        regs.sendCommand = [this](uint32_t index, uint32_t argument, uint32_t r[4]) {
            commands.push_back(index);
            for (int i = 0; i < 4; ++i)
                r[i] = 0x100 * index + i;
            return code;
        };
        regs.readBlockDone = [this] { ++readsDone; };
        regs.writeBlockDone = [this] { ++writesDone; };
        regs.driveInterrupt = [this](uint32_t line, bool level) { drives.push_back({line, level}); };
        regs.reset(16);
    }
    uint32_t dataPathBits() { return regs.read(MciRegisters::MCIStatus) & 0x3FF800; }
    MciRegisters regs;
    uint32_t code = 1;
    std::vector<uint32_t> commands;
    int readsDone = 0, writesDone = 0;
    std::vector<std::pair<uint32_t, bool>> drives;
};

TEST(MciRegisters, ResetAndPower)
{
    Mci m;
    const uint32_t ids[] = {0x80, 0x11, 0x04, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(m.regs.read(0xFE0 + 4 * i), ids[i]);
    EXPECT_EQ(m.regs.read(MciRegisters::MCIFIFO), 0xDEADDEADu);
    m.regs.write(MciRegisters::MCIPower, 0x1E); // power-up becomes power-on
    EXPECT_EQ(m.regs.read(MciRegisters::MCIPower), 0x1Fu);
    m.regs.write(MciRegisters::MCIClock, 0xFFFFF);
    EXPECT_EQ(m.regs.read(MciRegisters::MCIClock), 0xFFFu);
    EXPECT_EQ(m.regs.read(0x4C), 0u);
}

TEST(MciRegisters, CommandResponses)
{
    struct Case
    {
        uint32_t command; // the written value, enable bit included
        uint32_t code;
        uint32_t status;  // bits 10:0
        uint32_t respCmd;
    };
    const Case cases[] = {
        {0x400 | 0x00 | 2, 0, 1u << 7, 0},           // no response: sent
        {0x400 | 0x40 | 17, 1, 1u << 6, 17},         // short response
        {0x400 | 0x40 | 17, 0, 1u << 2, 0},          // short, no answer: time-out
        {0x400 | 0x40 | 17, 255, 1u << 2, 0},
        {0x400 | 0xC0 | 2, 128, 1u << 6, 2},         // long response
        {0x400 | 0xC0 | 2, 1, 1u << 2, 0},
    };
    for (const Case& c : cases) {
        Mci m;
        m.code = c.code;
        m.regs.write(MciRegisters::MCIArgument, 0xABC);
        m.regs.write(MciRegisters::MCICommand, c.command);
        EXPECT_EQ(m.regs.read(MciRegisters::MCIStatus) & 0x7FF, c.status) << std::hex << c.command;
        EXPECT_EQ(m.regs.read(MciRegisters::MCIRespCmd), c.respCmd);
        EXPECT_EQ(m.commands, (std::vector<uint32_t>{c.command & 0x3F}));
    }
    Mci m;
    m.regs.write(MciRegisters::MCICommand, 0xC2); // without the enable bit: stored only
    EXPECT_EQ(m.regs.read(MciRegisters::MCICommand), 0xC2u);
    EXPECT_TRUE(m.commands.empty());
    m.code = 128;
    m.regs.write(MciRegisters::MCICommand, 0x400 | 0xC0 | 9);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(m.regs.read(MciRegisters::MCIResponse0 + 4 * i), 0x900 + i);
    m.regs.write(MciRegisters::MCIClear, 1u << 6);
    EXPECT_EQ(m.regs.read(MciRegisters::MCIStatus), 0u);
}

TEST(MciRegisters, ReadTransferThroughTheFifo)
{
    Mci m;
    m.regs.write(MciRegisters::MCIMask0, 1u << 21); // receive data available
    m.regs.write(MciRegisters::MCIDataLength, 512);
    m.regs.write(MciRegisters::MCIDataCtrl, 3);
    EXPECT_EQ(m.dataPathBits(), (1u << 13) | (1u << 19)); // active, nothing in the FIFO yet
    EXPECT_EQ(m.regs.read(MciRegisters::MCIFifoCnt), 127u);
    EXPECT_EQ(m.regs.read(MciRegisters::MCIFifoCnt), 127u);
    std::vector<uint32_t> block(128);
    for (uint32_t i = 0; i < 128; ++i)
        block[i] = 0x1000 + i;
    m.regs.supplyReadBlock(block.data(), 128);
    EXPECT_EQ(m.drives, (std::vector<std::pair<uint32_t, bool>>{{0, true}}));
    for (uint32_t i = 0; i < 108; ++i)
        ASSERT_EQ(m.regs.read(MciRegisters::MCIFIFO), 0x1000 + i);
    // 20 words left: half full, full, data available
    EXPECT_EQ(m.dataPathBits(), (1u << 13) | (1u << 15) | (1u << 17) | (1u << 21));
    for (uint32_t i = 108; i < 128; ++i)
        ASSERT_EQ(m.regs.read(MciRegisters::MCIFIFO), 0x1000 + i);
    EXPECT_EQ(m.readsDone, 1);
    EXPECT_EQ(m.regs.read(MciRegisters::MCIDataCnt), 0u);
    EXPECT_EQ(m.regs.read(MciRegisters::MCIStatus) & 0x500, 0x500u); // data end, block end
    EXPECT_EQ(m.regs.read(MciRegisters::MCIFIFO), 0xDEADDEADu);
    EXPECT_EQ(m.drives.back(), (std::pair<uint32_t, bool>{0, false}));
    m.regs.write(MciRegisters::MCIDataCtrl, 2); // data path off: no data-path bits
    EXPECT_EQ(m.dataPathBits(), 0u);
}

// The card interface's receive path as its register rules state it, one step at a time: what a
// FIFO, status, count or counter read returns, and when the two interrupt lines change.
struct MciReference
{
    uint32_t depth, dataLength = 0, dataCtrl = 0, dataCnt = 0, fifoCnt = 0, mask0 = 0, mask1 = 0;
    bool active = false, dataEnd = false, blockEnd = false, lines[2] = {false, false};
    std::vector<uint32_t> block;
    uint32_t done = 0;
    int blocksDone = 0;
    std::vector<std::pair<uint32_t, bool>> drives;

    explicit MciReference(uint32_t fifoDepth) : depth(fifoDepth) {}
    uint32_t status() const
    {
        uint32_t v = (dataEnd ? 1u << 8 : 0) | (blockEnd ? 1u << 10 : 0);
        if (!(dataCtrl & 1))
            return v;
        if (active)
            v |= 1u << 13;
        const int32_t r = static_cast<int32_t>(block.size()) - static_cast<int32_t>(done);
        if ((dataCtrl & 2) && active) {
            if (r >= static_cast<int32_t>(depth / 2))
                v |= 1u << 15;
            if (r >= static_cast<int32_t>(depth))
                v |= 1u << 17;
            if (r > 0)
                v |= 1u << 21;
            if (r == 0)
                v |= 1u << 19;
        }
        return v;
    }
    void lineUpdate()
    {
        const uint32_t v = status();
        const bool level[2] = {(mask0 & v) != 0, (mask1 & v) != 0};
        for (uint32_t i = 0; i < 2; ++i)
            if (level[i] != lines[i]) {
                lines[i] = level[i];
                drives.push_back({i, level[i]});
            }
    }
    void control(uint32_t v)
    {
        dataCtrl = v & 0xFF;
        if (v & 1) {
            dataCnt = dataLength;
            fifoCnt = (dataLength + 3) >> 2;
            if (v & 2) {
                active = true;
                block.clear();
                done = 0;
            } else {
                // A write set up ends what the read had left.
                active = false;
                block.clear();
            }
        } else if (v & 2) {
            active = false;
            block.clear();
        }
        lineUpdate();
    }
    void supply(const std::vector<uint32_t>& words)
    {
        block = words;
        done = 0;
        active = true;
        lineUpdate();
    }
    uint32_t pop()
    {
        if (!active || block.empty())
            return 0xDEADDEAD;
        const uint32_t w = block[done++];
        blockEnd = false;
        if (dataCnt <= 4) {
            dataEnd = dataEnd || dataCnt == 4;
            dataCnt = 0;
        } else {
            dataCnt -= 4;
        }
        if (fifoCnt != 0)
            --fifoCnt;
        if (done == block.size()) {
            active = false;
            block.clear();
            blockEnd = true;
            ++blocksDone;
        }
        lineUpdate();
        return w;
    }
    uint32_t fifoCount()
    {
        if (fifoCnt != 0 && fifoCnt == ((dataLength + 3) >> 2))
            --fifoCnt;
        return fifoCnt;
    }
};

// Seeded random transfers through the FIFO, in both models at once: data lengths shorter and
// longer than the blocks, FIFO depths, masks, blocks of every size, status and counter reads and
// clears between the words.
TEST(MciRegisters, FifoReadsAgreeWithTheRegisterRulesWordByWord)
{
    std::mt19937 rng(601);
    for (int round = 0; round < 60; ++round) {
        const uint32_t depth = 16u << (rng() % 6); // 16 to 512
        Mci m;
        m.regs.reset(depth);
        MciReference ref(depth);
        std::vector<uint32_t> words;
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step));
            const uint32_t what = rng() % 100;
            if (what < 70) {
                ASSERT_EQ(m.regs.read(MciRegisters::MCIFIFO), ref.pop());
            } else if (what < 76) {
                ASSERT_EQ(m.regs.read(MciRegisters::MCIStatus) & 0x3FFFFF, ref.status());
            } else if (what < 79) {
                ASSERT_EQ(m.regs.read(MciRegisters::MCIDataCnt), ref.dataCnt);
            } else if (what < 81) {
                ASSERT_EQ(m.regs.read(MciRegisters::MCIFifoCnt), ref.fifoCount());
            } else if (what < 86) {
                words.resize(1 + rng() % 140);
                for (uint32_t& w : words)
                    w = rng();
                m.regs.supplyReadBlock(words.data(), static_cast<uint32_t>(words.size()));
                ref.supply(words);
            } else if (what < 89) {
                const uint32_t length = rng() % 3 ? rng() % 2048 : 0xFFFF;
                m.regs.write(MciRegisters::MCIDataLength, length);
                ref.dataLength = length;
            } else if (what < 93) {
                const uint32_t control = rng() % 4 ? 3 : rng() % 4;
                m.regs.write(MciRegisters::MCIDataCtrl, control);
                ref.control(control);
            } else if (what < 97) {
                const uint32_t mask = (rng() % 2 ? 1u << 21 : 0) | (rng() % 2 ? 1u << 15 : 0) |
                                      (rng() % 2 ? 1u << 17 : 0) | (rng() % 2 ? 1u << 19 : 0) |
                                      (rng() % 2 ? 1u << 8 : 0) | (rng() % 2 ? 1u << 10 : 0);
                const bool second = rng() % 2;
                m.regs.write(second ? MciRegisters::MCIMask1 : MciRegisters::MCIMask0, mask);
                (second ? ref.mask1 : ref.mask0) = mask;
                ref.lineUpdate();
            } else {
                m.regs.write(MciRegisters::MCIClear, 1u << 8 | 1u << 10);
                ref.dataEnd = ref.blockEnd = false;
                ref.lineUpdate();
            }
            ASSERT_EQ(m.drives, ref.drives);
            ASSERT_EQ(m.readsDone, ref.blocksDone);
        }
    }
}

TEST(MciRegisters, WriteTransferAndStopCommand)
{
    Mci m;
    m.regs.write(MciRegisters::MCIDataLength, 16);
    m.regs.write(MciRegisters::MCIDataCtrl, 1);
    std::vector<uint32_t> block(4, 0);
    m.regs.supplyWriteBlock(block.data(), 4);
    EXPECT_EQ(m.dataPathBits(), (1u << 12) | (1u << 14) | (1u << 18)); // sending, the FIFO empty
    for (uint32_t i = 0; i < 4; ++i)
        m.regs.write(MciRegisters::MCIFIFO, 0xA0 + i);
    EXPECT_EQ(block, (std::vector<uint32_t>{0xA0, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(m.writesDone, 1);
    m.regs.write(MciRegisters::MCIFIFO, 0xFF); // no transfer: ignored
    EXPECT_EQ(block[0], 0xA0u);
    // A stop command abandons a transfer in progress.
    m.regs.write(MciRegisters::MCIDataCtrl, 3);
    std::vector<uint32_t> more(8, 7);
    m.regs.supplyReadBlock(more.data(), 8);
    m.regs.write(MciRegisters::MCICommand, 0x400 | 0x40 | 12);
    EXPECT_EQ(m.regs.read(MciRegisters::MCIFIFO), 0xDEADDEADu);
    EXPECT_EQ(m.readsDone, 0);
}

// A writer that waits for room in the transmit FIFO, or for it to be half empty, finds it while
// the card wants words, in every FIFO depth and at any word of the block; words written while
// the card has no block to fill (a paced card between two blocks) wait in the FIFO, up to its
// depth and the data length, and fill the next block in order.
TEST(MciRegisters, TransmitFifoTakesWordsWhileTheCardWantsThem)
{
    for (uint32_t depth : {16u, 24u, 64u, 512u}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        Mci m;
        m.regs.reset(depth);
        std::vector<uint32_t> first(128);
        m.regs.write(MciRegisters::MCIDataLength, 3 * 512);
        m.regs.write(MciRegisters::MCIDataCtrl, 1);
        m.regs.supplyWriteBlock(first.data(), 128);
        for (uint32_t i = 0; i < 128; ++i) {
            const uint32_t s = m.regs.read(MciRegisters::MCIStatus);
            ASSERT_EQ(s & ((1u << 16) | (1u << 14) | (1u << 12)), (1u << 14) | (1u << 12)) << "word " << i;
            m.regs.write(MciRegisters::MCIFIFO, 0x100 + i);
        }
        EXPECT_EQ(m.writesDone, 1);
        // The second block is handed over later: the words written meanwhile wait for it.
        std::vector<uint32_t> later(128);
        const uint32_t early = std::min(depth, 40u);
        for (uint32_t i = 0; i < early; ++i)
            m.regs.write(MciRegisters::MCIFIFO, 0x200 + i);
        const uint32_t s = m.regs.read(MciRegisters::MCIStatus);
        EXPECT_EQ(s & ((1u << 12) | (1u << 20)), (1u << 12) | (1u << 20)); // sending, words waiting
        EXPECT_EQ((s >> 16) & 1, early == depth ? 1u : 0u);                 // full only at its depth
        m.regs.write(MciRegisters::MCIFIFO, 0xDEAD); // past the depth: lost when full
        m.regs.supplyWriteBlock(later.data(), 128);
        for (uint32_t i = early + (early == depth ? 0 : 1); i < 128; ++i)
            m.regs.write(MciRegisters::MCIFIFO, 0x200 + i);
        EXPECT_EQ(m.writesDone, 2);
        for (uint32_t i = 0; i < 128; ++i) {
            ASSERT_EQ(first[i], 0x100 + i);
            const uint32_t want = early != depth && i == early ? 0xDEADu : 0x200 + i;
            ASSERT_EQ(later[i], want) << "word " << i;
        }
        EXPECT_EQ(m.regs.read(MciRegisters::MCIDataCnt), 512u);
    }
}

// The data length bounds what waits: words past it are not kept for a block the card hands over
// later, and a stop command or a new block command drops what waits.
TEST(MciRegisters, TransmitFifoKeepsNoWordsPastTheDataLength)
{
    Mci m;
    std::vector<uint32_t> block(128, 0);
    m.regs.write(MciRegisters::MCIDataLength, 8);
    m.regs.write(MciRegisters::MCIDataCtrl, 1);
    for (uint32_t i = 0; i < 4; ++i)
        m.regs.write(MciRegisters::MCIFIFO, 0x10 + i);
    m.regs.supplyWriteBlock(block.data(), 128);
    EXPECT_EQ(block[0], 0x10u);
    EXPECT_EQ(block[1], 0x11u);
    EXPECT_EQ(block[2], 0u);
    m.regs.write(MciRegisters::MCICommand, 0x400 | 0x40 | 12); // that block abandoned
    m.regs.write(MciRegisters::MCIDataLength, 512);
    m.regs.write(MciRegisters::MCIDataCtrl, 1);
    m.regs.write(MciRegisters::MCIFIFO, 0x77);
    EXPECT_EQ(m.regs.read(MciRegisters::MCIStatus) & (1u << 12), 1u << 12); // a word waits
    m.regs.write(MciRegisters::MCICommand, 0x400 | 0x40 | 12);
    EXPECT_EQ(m.regs.read(MciRegisters::MCIStatus) & (1u << 12), 0u);
    std::vector<uint32_t> next(128, 0);
    m.regs.supplyWriteBlock(next.data(), 128);
    EXPECT_EQ(next[0], 0u);
    // Nor do words left waiting go into the first block of the next write command.
    m.regs.write(MciRegisters::MCICommand, 0x400 | 0x40 | 12);
    m.regs.write(MciRegisters::MCIDataCtrl, 1);
    m.regs.write(MciRegisters::MCIFIFO, 0x88);
    m.regs.write(MciRegisters::MCICommand, 0x400 | 0x40 | 24);
    std::vector<uint32_t> third(128, 0);
    m.regs.supplyWriteBlock(third.data(), 128);
    EXPECT_EQ(third[0], 0u);
}

// A transfer in one direction ends what the other left: a read whose command the card refused
// shows no longer as receiving once a write is set up, a write left half way no longer as
// sending once a read is, and a block handed over for writing before the data path was set up
// (a driver that starts the data after the command's response) stays.
TEST(MciRegisters, DataControlEndsTheOtherDirection)
{
    Mci m;
    m.regs.write(MciRegisters::MCIDataLength, 512);
    m.regs.write(MciRegisters::MCIDataCtrl, 3); // a read, whose command is then refused
    EXPECT_EQ(m.dataPathBits() & (1u << 13), 1u << 13);
    m.regs.write(MciRegisters::MCIDataCtrl, 1);
    EXPECT_EQ(m.dataPathBits() & ((1u << 13) | (1u << 12)), 0u);
    std::vector<uint32_t> block(128, 0);
    m.regs.supplyWriteBlock(block.data(), 128);
    m.regs.write(MciRegisters::MCIDataCtrl, 1); // set up after the command: the block stays
    EXPECT_EQ(m.dataPathBits() & (1u << 12), 1u << 12);
    m.regs.write(MciRegisters::MCIFIFO, 5);
    EXPECT_EQ(block[0], 5u);
    m.regs.write(MciRegisters::MCIDataCtrl, 3); // a read instead, the write left half way
    EXPECT_EQ(m.dataPathBits() & (1u << 12), 0u);
    m.regs.write(MciRegisters::MCIFIFO, 6);
    EXPECT_EQ(block[1], 0u);
}

} // namespace

namespace {

// The frame timer follows the LCD enable bit: started once, stopped once, and every start runs
// the frame step and arms the timer with the delay it answers.
TEST(LcdFrameTimer, EnableBitStartsAndStopsItOnce)
{
    board::LcdFrameTimer t;
    std::vector<std::string> calls;
    uint32_t frames = 0;
    t.frameStep = [&] {
        ++frames;
        t.frameLength = 1000;
        return 250u + frames;
    };
    t.setTimer = [&](uint32_t d) { calls.push_back("set " + std::to_string(d)); };
    t.cancelTimer = [&] { calls.push_back("cancel"); };
    t.update(0x828); // enable clear while stopped: no cancel
    EXPECT_TRUE(calls.empty());
    t.update(0x829);
    t.update(0x82B); // enable still set, other bits changed: neither restarted nor re-armed
    EXPECT_EQ(calls, (std::vector<std::string>{"set 251"}));
    EXPECT_EQ(t.displayEnabled, 1u);
    EXPECT_EQ(t.control, 0x82Bu);
    t.update(0x82A);
    EXPECT_EQ(t.running, 0u);
    EXPECT_EQ(t.frameLength, 0u);
    EXPECT_EQ(t.displayEnabled, 0u);
    t.update(0x82A);
    t.update(0x1);
    EXPECT_EQ(calls, (std::vector<std::string>{"set 251", "cancel", "set 252"}));
    EXPECT_EQ(frames, 2u);
}

} // namespace
