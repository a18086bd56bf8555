// The NOR flash through its bus port as target software drives it: the command protocol against
// the identifier and query tables, program, erase, buffered writes and block locking, the read
// routing between memory and device, a random command sequence against the test's own model of
// the flash, and the debug adapter's view of storage.
#include "device_test_support.h"

#include "peripherals/flash/nor_flash.h"
#include "peripherals/flash/nor_flash_debug.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using namespace devicetest;
using Flash = IntelStrataFlashJ3_NS::IntelStrataFlashJ3;

const uint64_t kBlock = 0x40000;

struct FlashRig
{
    Flash flash;
    MessageLog log;
    BusMaster bus;
    explicit FlashRig(mn::Params params = mn::Params(), const std::string& name = "top:flash0")
        : flash(name, context(), params), log(flash), bus(flash.pvbus, "m_" + name.substr(name.find(':') + 1))
    {
        flash.controlPort().init();
    }
    uint32_t read32(uint64_t a) { return bus.read32(a); }
    void write32(uint64_t a, uint32_t v) { bus.write32(a, v); }
    uint64_t read(uint64_t a, unsigned bytes)
    {
        uint64_t v = 0;
        EXPECT_EQ(bus.read(a, bytes, v), pv::Tx_Result::OK);
        return v;
    }
    void write(uint64_t a, unsigned bytes, uint64_t v) { EXPECT_EQ(bus.write(a, bytes, v), pv::Tx_Result::OK); }
};

mn::Params sized(uint64_t size, mn::Params more = mn::Params())
{
    more["size"] = std::to_string(size);
    return more;
}

TEST(NorFlash, NeverWrittenStorageReadsTheFillPatternAndAnEightByteReadJoinsTwoWords)
{
    FlashRig r;
    EXPECT_EQ(r.flash.numBlocks(), 1u);
    EXPECT_EQ(r.read32(0), 0xE7FF0010u);
    EXPECT_EQ(r.read32(4), 0xE800E800u);
    EXPECT_EQ(r.read32(kBlock - 8), 0xE7FF0010u);
    EXPECT_EQ(r.read(0, 8), 0xE800E800E7FF0010ull);
    EXPECT_EQ(r.read(2, 2), 0xE7FFu);
    EXPECT_EQ(r.read(7, 1), 0xE8u);
    // In query state an 8-byte read is the 4-byte answer at A (low half) and at A + 4 (high).
    r.write32(0, 0x98);
    EXPECT_EQ(r.read(0x40, 8), 0x0052005200510051ull);
}

// The query and identifier answers of the whole table, for two sizes.
TEST(NorFlash, QueryAndIdentifierAnswersFollowTheTable)
{
    const std::map<uint32_t, uint8_t> fixed = {
        {0x10, 0x51}, {0x11, 0x52}, {0x12, 0x59}, {0x13, 0x01}, {0x15, 0x31}, {0x1B, 0x27}, {0x1C, 0x36},
        {0x1F, 0x07}, {0x20, 0x07}, {0x21, 0x0A}, {0x23, 0x04}, {0x24, 0x04}, {0x25, 0x04}, {0x28, 0x02},
        {0x2A, 0x05}, {0x2C, 0x01}, {0x30, 0x02}, {0x31, 0x50}, {0x32, 0x52}, {0x33, 0x49}, {0x34, 0x31},
        {0x35, 0x31}, {0x3D, 0x50}, {0x3E, 0x50}};
    struct Case
    {
        uint64_t size;
        uint8_t sizeExponent, blocksLow, blocksHigh;
    } cases[] = {{0x40000, 0x11, 0x00, 0x00}, {0x4000000, 0x19, 0xFF, 0x00}};
    for (const Case& c : cases) {
        FlashRig r(sized(c.size), "top:flash_" + std::to_string(c.size));
        r.write32(0, 0x98);
        for (uint32_t i = 0; i < 64; ++i) {
            uint32_t expected = fixed.count(i) ? fixed.at(i) : 0;
            if (i == 0)
                expected = 0x89;
            if (i == 1)
                expected = 0x18;
            if (i == 0x27)
                expected = c.sizeExponent;
            if (i == 0x2D)
                expected = c.blocksLow;
            if (i == 0x2E)
                expected = c.blocksHigh;
            EXPECT_EQ(r.read32(4 * i), expected * 0x10001u) << "index 0x" << std::hex << i << " size " << c.size;
        }
        // The last block too, once addressed; 16-bit reads take the low half; offsets from 0x100 up
        // answer 0.
        const uint64_t last = c.size - kBlock;
        r.write32(last, 0x98);
        EXPECT_EQ(r.read32(last + 0x40), 0x00510051u);
        EXPECT_EQ(r.read(last + 0x40, 2), 0x51u);
        EXPECT_EQ(r.read32(last + 0x100), 0u);
        EXPECT_EQ(r.read32(last + 0x1000), 0u);

        r.write32(0, 0x90);
        EXPECT_EQ(r.read32(0), 0x00890089u);
        EXPECT_EQ(r.read32(4), 0x00180018u);
        EXPECT_EQ(r.read32(8), 0u);
    }
}

TEST(NorFlash, ProgramCommandStoresTheDataAndLeavesTheBlockAnsweringStatus)
{
    FlashRig r(sized(0x200000));
    r.write32(0x40000, 0x40);
    r.write32(0x40010, 0x1234);
    EXPECT_EQ(r.read32(0x40010), 0x00800080u);  // program verify: status
    EXPECT_EQ(r.read32(0x80000), 0xE7FF0010u);  // other blocks still read their data
    r.write32(0x40000, 0xFF);
    EXPECT_EQ(r.read32(0x40010), 0x1234u);      // answered by the device, which gives the block back
    EXPECT_EQ(r.read32(0x40010), 0x1234u);      // and now from memory
    EXPECT_EQ(r.flash.editState(), 0xFFu);

    // The data write must go to the block that took the command: elsewhere it is a command.
    r.write32(2 * kBlock, 0x40);
    r.write32(5 * kBlock, 0x70);
    EXPECT_EQ(r.flash.editState(), 0x70u);
    EXPECT_EQ(r.read32(5 * kBlock), 0x00800080u);
    EXPECT_EQ(r.read32(2 * kBlock), 0xE7FF0010u); // block 2 went back to memory reads
    r.write32(5 * kBlock, 0xFF);
    EXPECT_EQ(r.read32(5 * kBlock), 0xE7FF0010u);
}

TEST(NorFlash, WithoutUnphysicalWritesProgrammingOnlyClearsBits)
{
    FlashRig r(sized(0x40000, {{"unphysical_writes", "false"}}));
    r.write32(0, 0x20);
    r.write(0x100, 2, 0x40);
    r.write(0x100, 2, 0x0F0F);
    r.write(0x100, 2, 0x40);
    r.write(0x100, 2, 0x00FF);
    r.write32(0, 0xFF);
    EXPECT_EQ(r.read(0x100, 2), 0x000Fu);
}

TEST(NorFlash, BlockEraseTakesEffectOnlyInTheBlocksFirstFourBytes)
{
    FlashRig r(sized(0x80000));
    r.write32(0x40000, 0x40);
    r.write32(0x40000, 0);
    r.write32(0x40000, 0x20 | 0x0800); // erase setup at offset 0 (only the low byte is the command)
    r.write32(0x40000, 0xFF);
    EXPECT_EQ(r.read32(0x40000), 0xFFFFFFFFu);
    EXPECT_EQ(r.read32(0x7FFFC), 0xFFFFFFFFu);
    EXPECT_EQ(r.read32(0), 0xE7FF0010u); // the other block keeps its pattern

    r.write32(0x40000, 0x40);
    r.write32(0x40004, 0x12345678);
    r.write32(0x40008, 0x20); // offset 8: no erase
    r.write32(0x40008, 0xD0);
    r.write32(0x40000, 0xFF);
    EXPECT_EQ(r.read32(0x40004), 0x12345678u);
}

TEST(NorFlash, BufferedWritesEndAfterTheirCountOrOutsideTheirWindow)
{
    FlashRig r;
    r.write32(0x1000, 0xE8);
    EXPECT_EQ(r.read32(0x1000), 0x00800080u);
    r.write32(0x1000, 7); // eight words
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r.flash.editState(), 0xE8u) << i;
        r.write32(0x1000 + 4 * i, 0xA0 + i);
    }
    EXPECT_EQ(r.flash.editState(), 0x00D000D0u);
    EXPECT_EQ(r.read32(0x1000), 0x00800080u);
    r.write32(0x1000, 0xFF);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(r.read32(0x1000 + 4 * i), 0xA0 + i);

    // A count of 0 is one 32-bit word: one 4-byte write or two 2-byte writes.
    r.write32(0x2000, 0xE8);
    r.write32(0x2000, 0);
    r.write32(0x2000, 0x11111111);
    EXPECT_EQ(r.flash.editState(), 0x00D000D0u);
    r.write32(0x2000, 0xE8);
    r.write32(0x2000, 0);
    r.write(0x2004, 2, 0x2222);
    EXPECT_EQ(r.flash.editState(), 0xE8u);
    r.write(0x2006, 2, 0x3333);
    EXPECT_EQ(r.flash.editState(), 0x00D000D0u);
    // A 2-byte write then a 4-byte one over a one-word count still ends the buffer.
    r.write32(0x2100, 0xE8);
    r.write32(0x2100, 0);
    r.write(0x2100, 2, 0x4444);
    r.write32(0x2104, 0x55555555);
    EXPECT_EQ(r.flash.editState(), 0x00D000D0u);

    // A data word beyond 128 bytes of the start is refused and ends the buffer.
    r.log.clear();
    r.write32(0x3000, 0xE8);
    r.write32(0x3000, 0x3F);
    r.write32(0x3000, 0x77);
    r.write32(0x3080, 0x88);
    EXPECT_EQ(r.flash.editState(), 0x00D000D0u);
    r.write32(0x3000, 0xFF);
    EXPECT_EQ(r.read32(0x3000), 0x77u);
    EXPECT_EQ(r.read32(0x3080), 0xE7FF0010u);
    // The error is reported only from diagnostics 1 on.
    EXPECT_TRUE(r.log.all().empty());

    FlashRig d(sized(0x80000, {{"diagnostics", "1"}}), "top:flash_d");
    d.write32(0x3000, 0xE8);
    d.write32(0x3000, 1);
    d.write32(0x3000, 0x77);
    d.write32(0x3090, 0x88);
    EXPECT_EQ(d.log.texts(Error), std::vector<std::string>(
                                      {"top.flash_d: flash_d: block write overrun; setting edit_state to "
                                       "NOR_FLASH_PROGRAM_VERIFY"}));
}

TEST(NorFlash, StatesWithoutAReadAnswerReadDeadDead)
{
    FlashRig r(sized(0x40000, {{"diagnostics", "1"}}));
    r.write32(0x100, 0x33);
    EXPECT_EQ(r.log.texts(Error),
              std::vector<std::string>({"top.flash0: flash0: write has set state machine to an unknown state 33"}));
    EXPECT_EQ(r.read32(0x100), 0xDEADDEADu);
    EXPECT_EQ(Flash::editStateName(0x33), "Unknown command 0x00000033");
    r.log.clear();
    r.write32(0x100, 0x50);
    EXPECT_EQ(r.read32(0x100), 0xDEADDEADu);
    EXPECT_EQ(r.log.texts(Error),
              std::vector<std::string>({"top.flash0: flash0: in unknown read mode 80(0x50): returning 0xdeaddead"}));
    r.write32(0x100, 0x70);
    EXPECT_EQ(r.read32(0x100), 0x00800080u);
}

TEST(NorFlash, LockedBlocksRefuseProgramCyclesUntilUnlocked)
{
    FlashRig r(sized(0x80000, {{"model_blocklock", "true"}, {"diagnostics", "2"}}));
    EXPECT_EQ(r.flash.blockState(0), Flash::Locked);
    EXPECT_EQ(r.flash.blockState(1), Flash::Locked);
    r.write32(0x40000, 0x40);
    r.write32(0x40000, 0);
    EXPECT_EQ(r.read32(0x40000), 0x00820082u); // ready, and the locked-block bit
    r.write32(0x40000, 0xFF);
    EXPECT_EQ(r.read32(0x40000), 0xE7FF0010u);
    EXPECT_TRUE(r.log.contains("attempt to write to locked block at 40000"));

    // A buffered write into a locked block stores nothing either, and its status says so too.
    r.write32(0x40000, 0x50);
    r.write32(0x40000, 0xE8);
    r.write32(0x40000, 1);
    r.write32(0x40000, 0);
    EXPECT_EQ(r.read32(0x40000), 0x00820082u);
    r.write32(0x40004, 0);
    EXPECT_EQ(r.read32(0x40000), 0x00820082u);
    r.write32(0x40000, 0xFF);
    EXPECT_EQ(r.read32(0x40000), 0xE7FF0010u);
    EXPECT_EQ(r.read32(0x40004), 0xE800E800u);

    // The unlock acts on the block its second cycle addresses, and leaves read-status state.
    r.write32(0, 0x60);
    r.write32(0x40000, 0xD0);
    EXPECT_EQ(r.flash.blockState(1), Flash::Unlocked);
    EXPECT_EQ(r.flash.blockState(0), Flash::Locked);
    EXPECT_EQ(r.flash.editState(), 0x70707070u);
    r.write32(0x40000, 0x50);
    r.write32(0x40000, 0x40);
    r.write32(0x40000, 0);
    r.write32(0x40000, 0xFF);
    EXPECT_EQ(r.read32(0x40000), 0u);

    // Identifier mode shows the addressed block's state at offset 8.
    r.write32(0, 0x90);
    EXPECT_EQ(r.read32(8), 0x00010001u);
    r.write32(0x40000, 0x90);
    EXPECT_EQ(r.read32(0x40008), 0u);

    // Locked down: no state change until init, which locks every block again.
    r.log.clear();
    r.write32(0x40000, 0x60);
    r.write32(0x40000, 0x2F);
    r.write32(0x40000, 0x60);
    r.write32(0x40000, 0xD0);
    EXPECT_EQ(r.flash.blockState(1), Flash::LockedDown);
    EXPECT_EQ(r.read32(0x40000), 0x00900090u);
    EXPECT_EQ(r.log.texts(Warning), std::vector<std::string>(
                                        {"top.flash0: flash0: attempt to change state of locked-down block at "
                                         "0x40000"}));
    r.flash.controlPort().reset(0);
    EXPECT_EQ(r.flash.blockState(1), Flash::Locked);
    EXPECT_EQ(r.read32(0x40000), 0u); // storage survives the reset

    // An unknown second cycle changes nothing and still ends in read-status state.
    r.write32(0x40000, 0x60);
    r.write32(0x40000, 0x55);
    EXPECT_EQ(r.flash.blockState(1), Flash::Locked);
    EXPECT_EQ(r.flash.editState(), 0x70707070u);
}

// Erasing honours the locks as programming does: a locked or locked-down block keeps its data
// and the erase fails with the lock and erase error bits (0x22) until the status is cleared.
TEST(NorFlash, BlockEraseRefusesLockedAndLockedDownBlocks)
{
    const struct
    {
        const char* name;
        bool modelLocks;
        uint32_t secondCycle; // of the lock command before the erase; 0: none
        bool erased;
    } cases[] = {{"unlocked", true, 0xD0, true},
                 {"locked after reset", true, 0, false},
                 {"locked again", true, 0x01, false},
                 {"locked down", true, 0x2F, false},
                 {"locks not modelled", false, 0x01, true}};
    for (const auto& c : cases) {
        FlashRig r(sized(0x80000, {{"model_blocklock", c.modelLocks ? "true" : "false"}, {"diagnostics", "1"}}),
                   std::string("top:erase") + std::to_string(&c - cases));
        // Data in block 1 (unlocked for the program, then put in the case's state).
        r.write32(kBlock, 0x60);
        r.write32(kBlock, 0xD0);
        r.write32(kBlock + 0x40, 0x40);
        r.write32(kBlock + 0x40, 0x12345678);
        if (c.secondCycle != 0) {
            r.write32(kBlock, 0x60);
            r.write32(kBlock, c.secondCycle);
        } else {
            r.flash.controlPort().reset(0);
        }
        r.write32(kBlock, 0x50);
        r.log.clear();
        r.write32(kBlock, 0x20);
        r.write32(kBlock, 0xD0);
        EXPECT_EQ(r.read32(kBlock), (c.erased ? 0x80u : 0xA2u) * 0x10001u) << c.name;
        r.write32(kBlock, 0xFF);
        EXPECT_EQ(r.read32(kBlock + 0x40), c.erased ? 0xFFFFFFFFu : 0x12345678u) << c.name;
        EXPECT_EQ(r.read32(kBlock + 0x44), c.erased ? 0xFFFFFFFFu : 0xE800E800u) << c.name;
        EXPECT_EQ(r.read32(0), 0xE7FF0010u) << c.name; // the other block is never touched
        const std::string name = std::string("erase") + std::to_string(&c - cases);
        EXPECT_EQ(r.log.texts(Error),
                  c.erased ? std::vector<std::string>()
                           : std::vector<std::string>({"top." + name + ": " + name +
                                                       ": attempt to erase locked block at 0x40000"}))
            << c.name;
        // Clear status takes the error bits away.
        r.write32(kBlock, 0x50);
        r.write32(kBlock, 0x70);
        EXPECT_EQ(r.read32(kBlock), 0x00800080u) << c.name;
    }
}

TEST(NorFlash, WithoutBlockLockModellingLockCommandsChangeNothing)
{
    FlashRig r;
    r.write32(0, 0x60);
    r.write32(0, 0x01);
    EXPECT_EQ(r.flash.blockState(0), Flash::Unlocked);
    EXPECT_EQ(r.read32(0), 0x00800080u);
    r.write32(0, 0x40);
    r.write32(0, 0xCAFE);
    r.write32(0, 0x90);
    EXPECT_EQ(r.read32(8), 0u);
    r.write32(0, 0xFF);
    EXPECT_EQ(r.read32(0), 0xCAFEu);
}

TEST(NorFlash, TrappedWritesAbortAndUnalignedAccessesAbort)
{
    FlashRig t(sized(0x40000, {{"trapwrite", "true"}, {"diagnostics", "1"}}), "top:rom");
    EXPECT_EQ(t.bus.write(0, 4, 0x98), pv::Tx_Result::ABORT);
    EXPECT_EQ(t.flash.editState(), 0x00FF00FFu);
    EXPECT_EQ(t.read32(0), 0xE7FF0010u);
    EXPECT_EQ(t.log.texts(Error), std::vector<std::string>({"top.rom: rom: write to flash-memory-used-as-ROM trapped"}));

    FlashRig r(sized(0x40000, {{"diagnostics", "1"}}));
    uint64_t v = 0;
    r.write32(0, 0x70); // reads reach the device, where alignment is checked
    EXPECT_EQ(r.bus.read(2, 4, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.bus.write(1, 2, 0xFF), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.log.texts(Error), std::vector<std::string>({"top.flash0: flash0: unaligned read - aborting",
                                                            "top.flash0: flash0: unaligned write - aborting"}));
}

TEST(NorFlash, ReadStatusLogicRoutesEveryReadToTheStatus)
{
    struct Case
    {
        const char* logic;
        uint32_t otherBlock;
    } cases[] = {{"false", 0xE7FF0010u}, {"true", 0x00800080u}};
    for (const Case& c : cases) {
        FlashRig r(sized(0x200000, {{"enable_read_status_logic", c.logic}}), std::string("top:f_") + c.logic);
        EXPECT_EQ(r.read32(4 * kBlock), 0xE7FF0010u); // a decision taken before the command
        r.write32(3 * kBlock, 0x70);
        EXPECT_EQ(r.read32(3 * kBlock), 0x00800080u);
        EXPECT_EQ(r.read32(4 * kBlock), c.otherBlock) << c.logic;
        r.write32(3 * kBlock, 0xFF);
        EXPECT_EQ(r.read32(4 * kBlock), 0xE7FF0010u);
        EXPECT_EQ(r.read32(3 * kBlock), 0xE7FF0010u);
    }
}

// Target software's view against the test's own model: random commands (program, buffered
// write, erase, lock, status, query, read array) over four blocks, each read checked.
TEST(NorFlash, RandomCommandSequencesMatchAModelOfTheFlash)
{
    const uint64_t size = 4 * kBlock;
    FlashRig r(sized(size, {{"model_blocklock", "true"}}));
    std::vector<uint8_t> mem(size);
    for (uint64_t a = 0; a < size; a += 4) {
        const uint32_t w = (a & 4) ? 0xE800E800u : 0xE7FF0010u;
        for (int i = 0; i < 4; ++i)
            mem[a + i] = static_cast<uint8_t>(w >> (8 * i));
    }
    uint32_t locks[4] = {1, 1, 1, 1};
    uint32_t status = 0x80; // bit 1: a program or erase hit a locked block; bit 5: an erase did
    std::mt19937 rng(20240613);
    auto word = [&](uint64_t a) {
        return uint32_t(mem[a]) | uint32_t(mem[a + 1]) << 8 | uint32_t(mem[a + 2]) << 16 | uint32_t(mem[a + 3]) << 24;
    };
    auto put = [&](uint64_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            mem[a + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Addresses in the first 1 KiB of each block, so that programs and reads meet.
    auto address = [&]() { return (rng() % 4) * kBlock + 4 * (rng() % 256); };
    for (int step = 0; step < 3000; ++step) {
        const uint64_t a = address();
        const uint32_t block = static_cast<uint32_t>(a / kBlock);
        switch (rng() % 7) {
        case 0: { // single program
            const uint32_t v = rng();
            r.write32(a, 0x40);
            r.write32(a, v);
            if (locks[block] == 0)
                put(a, v);
            else
                status |= 0x02;
            EXPECT_EQ(r.read32(a), status * 0x10001u) << step;
            r.write32(a, 0xFF);
            break;
        }
        case 1: { // buffered write of up to four words
            const uint32_t n = 1 + rng() % 4;
            r.write32(a, 0xE8);
            r.write32(a, n - 1);
            const uint64_t start = a & ~uint64_t(0xF);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t v = rng();
                r.write32(start + 4 * i, v);
                if (locks[block] == 0)
                    put(start + 4 * i, v);
                else
                    status |= 0x02;
            }
            EXPECT_EQ(r.read32(a), status * 0x10001u) << step;
            r.write32(a, 0xFF);
            break;
        }
        case 2: // erase, refused on a locked block
            if (rng() % 8 == 0) {
                r.write32(block * kBlock, 0x20);
                r.write32(block * kBlock, 0xD0);
                if (locks[block] == 0)
                    std::fill(mem.begin() + block * kBlock, mem.begin() + (block + 1) * kBlock, 0xFF);
                else
                    status |= 0x22;
                EXPECT_EQ(r.read32(block * kBlock), status * 0x10001u) << step;
                r.write32(a, 0xFF);
            }
            break;
        case 3: { // lock or unlock
            const uint32_t code = rng() % 2 ? 0xD0 : 0x01;
            r.write32(a, 0x60);
            r.write32(a, code);
            locks[block] = code == 0xD0 ? 0 : 1;
            EXPECT_EQ(r.read32(a), status * 0x10001u) << step;
            r.write32(a, 0xFF);
            break;
        }
        case 4: // status
            r.write32(a, 0x70);
            EXPECT_EQ(r.read32(a), status * 0x10001u) << step;
            if (rng() % 2) {
                r.write32(a, 0x50);
                status = 0x80;
            }
            r.write32(a, 0xFF);
            break;
        case 5: // identifier: the lock state of the addressed block
            r.write32(a, 0x90);
            EXPECT_EQ(r.read32(block * kBlock + 8), locks[block] * 0x10001u) << step;
            r.write32(a, 0xFF);
            break;
        default: // reads, 4 and 2 bytes
            ASSERT_EQ(r.read32(a), word(a)) << "step " << step << " address 0x" << std::hex << a;
            ASSERT_EQ(r.read(a + 2, 2), word(a) >> 16) << "step " << step;
            break;
        }
    }
    for (uint64_t a = 0; a < size; a += 0x400)
        for (uint64_t o = 0; o < 0x400; o += 0x40)
            ASSERT_EQ(r.read32(a + o), word(a + o)) << std::hex << a + o;
}

TEST(NorFlash, TheDebuggerSeesAndChangesStorageDirectly)
{
    FlashRig r(sized(0x40000, {{"model_blocklock", "true"}}));
    IntelStrataFlashJ3_NS::IntelStrataFlashJ3_Zumo& z = *r.flash.zumo();
    rezoza::ZumoAddress_t at{};
    uint8_t bytes[8] = {};
    uint32_t n = 0;

    // Query mode on the bus; the debugger still sees the array.
    r.write32(0, 0x98);
    ASSERT_EQ(z.ZumoMemRead(at, 4, 1, bytes, &n, 0), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>({0x10, 0x00, 0xFF, 0xE7}));

    // Writing into a locked block changes storage.
    const uint8_t data[4] = {1, 2, 3, 4};
    at.location.addr = 0x3FFFE;
    ASSERT_EQ(z.ZumoMemWrite(at, 2, 1, data, &n, 0), rezoza::ZUMO_STATUS_OK);
    at.location.addr = 0;
    ASSERT_EQ(z.ZumoMemWrite(at, 2, 1, data + 2, &n, 0), rezoza::ZUMO_STATUS_OK);
    r.write32(0, 0xFF);
    EXPECT_EQ(r.read32(0x3FFFC), 0x0201E800u);

    // Four bytes from two before the end: the last two, then the first two.
    at.location.addr = 0x3FFFE;
    ASSERT_EQ(z.ZumoMemRead(at, 4, 1, bytes, &n, 0), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>({1, 2, 3, 4}));
    // Beyond the size the addresses wrap.
    at.location.addr = 0x40000;
    ASSERT_EQ(z.ZumoMemRead(at, 1, 4, bytes, &n, 0), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>({3, 4, 0xFF, 0xE7}));
    n = 7;
    ASSERT_EQ(z.ZumoMemRead(at, 0, 1, bytes, &n, 0), rezoza::ZUMO_STATUS_OK);
}

TEST(NorFlash, DebugBusAccessesSeeWhatTargetSoftwareSeesAndWriteStorageDirectly)
{
    FlashRig r(sized(0x40000, {{"model_blocklock", "true"}}));
    r.write32(0, 0x70);
    // A debug write stores bytes even in a locked block and in a command state.
    pv::MemoryAttributes debug;
    debug.flags |= pv::MemoryAttributes::kDebug;
    Flash& f = r.flash;
    uint8_t out[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    pv::bus_access_t access;
    access.data = out;
    access.beatLog2 = 2;
    EXPECT_EQ(f.mem_port.debugWrite(pv::WriteTransaction(0x10, &access, &debug)), pv::Tx_Result::OK);
    uint8_t in[4] = {};
    access.data = in;
    EXPECT_EQ(f.mem_port.debugRead(pv::ReadTransaction(0x10, &access, &debug)), pv::Tx_Result::OK);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 4), std::vector<uint8_t>({0x80, 0, 0x80, 0})); // status, as on the bus
    r.write32(0, 0xFF);
    EXPECT_EQ(r.read32(0x10), 0xDDCCBBAAu);
    access.beatLog2 = 4; // 16 bytes: refused
    EXPECT_EQ(f.mem_port.debugWrite(pv::WriteTransaction(0x10, &access, &debug)), pv::Tx_Result::ABORT);
}

TEST(NorFlash, SizesAndParametersAsTheDebuggerSetsThem)
{
    // Reported while constructing, before a message behaviour can be bound: on the console.
    context();
    testing::internal::CaptureStdout();
    FlashRig small(sized(0x1000, {{"diagnostics", "2"}}), "top_small");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: top_small: : size of flash device (0x1000 bytes) is less then the minimum of 0x40000. "
              "Setting to the minimum size.\n");
    EXPECT_EQ(small.flash.config().size, 0x40000u);
    // A name holding no '.' gives an empty display name after the full name.
    small.write32(0, 0x33);
    EXPECT_EQ(small.log.texts(Error),
              std::vector<std::string>({"top_small: : write has set state machine to an unknown state 33"}));
    uint64_t v = 0;

    FlashRig r;
    EXPECT_EQ(r.flash.setParameter(1, 5), 0);
    ASSERT_TRUE(r.flash.parameterValue(1, v));
    EXPECT_EQ(v, 4u);
    EXPECT_EQ(r.flash.setParameter(0, 5), 1);
    EXPECT_EQ(r.flash.setParameter(6, 5), 2);
    ASSERT_TRUE(r.flash.parameterValue(4, v));
    EXPECT_EQ(v, 1u); // unphysical_writes defaults to true
    EXPECT_FALSE(r.flash.parameterValue(6, v));

    // A size that is no whole number of blocks is fatal at init.
    Flash odd("top:odd", context(), sized(0x50000));
    MessageLog log(odd);
    odd.controlPort().init();
    EXPECT_EQ(log.texts(Fatal),
              std::vector<std::string>({"top.odd: odd: size of flash device (0x50000 bytes) must be a whole number of "
                                        "0x40000-byte blocks"}));
}

TEST(NorFlash, FactoryListsItsSubInstancesEntriesBeforeItsOwn)
{
    mn::ComponentFactory* f = IntelStrataFlashJ3_GetFactory();
    std::vector<std::string> paths;
    for (int i = 0; i < f->getEntryCount(); ++i)
        paths.push_back(f->getEntry(i)->instancePath);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), "");
    for (size_t i = 0; i + 1 < paths.size(); ++i)
        EXPECT_TRUE(paths[i].rfind("mbs", 0) == 0 || paths[i].rfind("rmbs", 0) == 0 || paths[i].rfind("map", 0) == 0)
            << paths[i];
    const mn::FactoryEntry* own = f->findEntry("");
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->targetInfo->targetName, "IntelStrataFlashJ3");
    EXPECT_STREQ(own->targetInfo->componentType, "Peripheral");
    EXPECT_EQ(own->parameterCount, 6u);
    f->release();
}

} // namespace
