// A program core alone over flat memory: program breakpoints end a slice before their
// instruction runs, and the next slice passes the breakpoint it stopped at once; a device access
// that ends the slice is made once, its instruction completes and is counted once; slices of any
// size run their exact count.
#include "outside/qelctmodel/program_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct FlatMemory : qelct::CoreMemory
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x1000, 0);
    bool directMemory(uint64_t address, qelct::DirectMemory& out) override
    {
        if (address >= bytes.size())
            return false;
        out.pointer = bytes.data();
        out.low = 0;
        out.high = bytes.size() - 1;
        out.readable = out.writable = true;
        return true;
    }
    bool deviceRead(uint64_t, uint32_t, uint64_t&) override { return false; }
    bool deviceWrite(uint64_t, uint32_t, uint64_t) override { return false; }
    void put(uint64_t at, uint32_t word) { std::memcpy(&bytes[at], &word, 4); }
};

TEST(ProgramCoreBreakpoints, StopBeforeTheInstructionAndArePassedOnceWhenResumed)
{
    FlatMemory memory;
    memory.put(0x0, 0x00150513); // addi a0, a0, 1
    memory.put(0x4, 0x00258593); // addi a1, a1, 2
    memory.put(0x8, 0xff9ff06f); // j 0
    qelct::ProgramCore core(memory, 0, false);
    ASSERT_TRUE(core.reset(0)) << core.error();
    core.setBreakpoints({0x4});
    const uint32_t a0 = 10, a1 = 11;

    qelct::SliceResult r = core.run(100);
    EXPECT_EQ(r.end, qelct::SliceEnd::Breakpoint);
    EXPECT_EQ(r.executed, 1u);
    EXPECT_EQ(core.readRegister(qelct::kRegPc), 0x4u);
    EXPECT_EQ(core.readRegister(a0), 1u);
    EXPECT_EQ(core.readRegister(a1), 0u); // not run

    // Resumed at the breakpoint: it runs, then the loop comes round to it again.
    r = core.run(100);
    EXPECT_EQ(r.end, qelct::SliceEnd::Breakpoint);
    EXPECT_EQ(r.executed, 3u);
    EXPECT_EQ(core.readRegister(qelct::kRegPc), 0x4u);
    EXPECT_EQ(core.readRegister(a0), 2u);
    EXPECT_EQ(core.readRegister(a1), 2u);

    // A one-instruction slice at the breakpoint (a single step) runs it.
    r = core.run(1);
    EXPECT_EQ(r.end, qelct::SliceEnd::Budget);
    EXPECT_EQ(r.executed, 1u);
    EXPECT_EQ(core.readRegister(qelct::kRegPc), 0x8u);

    // Without breakpoints the budget is run whole.
    core.setBreakpoints({});
    r = core.run(30);
    EXPECT_EQ(r.end, qelct::SliceEnd::Budget);
    EXPECT_EQ(r.executed, 30u);
}

// Ranges stop the core before the first instruction that lies inside one of them: a jump into
// a range, a call out of the stepped code, a fall-through, a range reaching the top of the address
// space; an empty range never stops it.
TEST(ProgramCoreBreakpoints, RangesStopWhereThePcEntersThem)
{
    FlatMemory memory;
    memory.put(0x0, 0x00150513);  // addi a0, a0, 1
    memory.put(0x4, 0x00c000ef);  // jal ra, 0x10
    memory.put(0x8, 0x00258593);  // addi a1, a1, 2
    memory.put(0xc, 0xff5ff06f);  // j 0
    memory.put(0x10, 0x00008067); // ret
    struct Case
    {
        const char* name;
        std::vector<qelct::AddressRange> ranges;
        uint64_t stopPc; // ~0: the budget runs out
        uint64_t executed;
    } cases[] = {
        {"the called function", {{0x10, 4}}, 0x10, 2},
        {"after the return, among others", {{0x40, 0x10}, {0x8, 4}}, 0x8, 3},
        {"the loop's jump", {{0xc, 1}}, 0xc, 4},
        {"everything above the call", {{0x8, ~uint64_t(0) - 7}}, 0x10, 2},
        {"empty", {{0x10, 0}}, ~uint64_t(0), 50},
        {"where no code runs", {{0x14, 0x100}}, ~uint64_t(0), 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qelct::ProgramCore core(memory, 0, false);
        ASSERT_TRUE(core.reset(0)) << core.error();
        core.setBreakpoints({}, c.ranges);
        const qelct::SliceResult r = core.run(50);
        if (c.stopPc == ~uint64_t(0)) {
            EXPECT_EQ(r.end, qelct::SliceEnd::Budget);
        } else {
            EXPECT_EQ(r.end, qelct::SliceEnd::Breakpoint);
            EXPECT_EQ(core.readRegister(qelct::kRegPc), c.stopPc);
        }
        EXPECT_EQ(r.executed, c.executed);
    }

    // Resumed inside a range, the core runs its first instruction and stops at the next one
    // still inside; once the range is gone it runs on.
    qelct::ProgramCore core(memory, 0, false);
    ASSERT_TRUE(core.reset(0)) << core.error();
    core.setBreakpoints({}, {{0x8, 8}});
    qelct::SliceResult r = core.run(50);
    ASSERT_EQ(r.end, qelct::SliceEnd::Breakpoint);
    EXPECT_EQ(core.readRegister(qelct::kRegPc), 0x8u);
    r = core.run(50);
    EXPECT_EQ(r.end, qelct::SliceEnd::Breakpoint);
    EXPECT_EQ(r.executed, 1u);
    EXPECT_EQ(core.readRegister(qelct::kRegPc), 0xcu);
    core.setBreakpoints({}, {});
    r = core.run(50);
    EXPECT_EQ(r.end, qelct::SliceEnd::Budget);
    EXPECT_EQ(core.readRegister(11), 22u); // a1: ten more rounds of five instructions
}

// A device window at 0x2000 that counts its accesses and runs an action inside each.
struct DeviceMemory : FlatMemory
{
    bool deviceRead(uint64_t address, uint32_t, uint64_t& value) override
    {
        value = 0x55;
        return touched(address);
    }
    bool deviceWrite(uint64_t address, uint32_t, uint64_t) override { return touched(address); }
    bool touched(uint64_t address)
    {
        ++accesses;
        if (action)
            action();
        return address - 0x2000 < 0x1000;
    }
    int accesses = 0;
    std::function<void()> action;
};

TEST(ProgramCoreStops, AnAccessThatEndsTheSliceIsMadeOnceAndItsInstructionCompletes)
{
    struct Case
    {
        const char* name;
        uint32_t access;
        bool raiseLine; // else the access takes back the window's mapping
    } cases[] = {
        {"store raising a line", 0x00a2a023, true},  // sw a0, 0(t0)
        {"load raising a line", 0x0002a583, true},   // lw a1, 0(t0)
        {"store changing the map", 0x00a2a023, false},
        {"load changing the map", 0x0002a583, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceMemory memory;
        memory.put(0x0, 0x000022b7); // lui t0, 0x2
        memory.put(0x4, c.access);
        memory.put(0x8, 0x00150513); // addi a0, a0, 1
        memory.put(0xc, 0xffdff06f); // j 0x8
        qelct::ProgramCore core(memory, 0, false);
        ASSERT_TRUE(core.reset(0)) << core.error();
        memory.action = [&] {
            if (c.raiseLine)
                core.setInterruptLines(qelct::kMachineExternal);
            else
                core.invalidate(0x2000, 0x2fff);
        };
        qelct::SliceResult r = core.run(100);
        EXPECT_EQ(r.end, qelct::SliceEnd::Stopped);
        EXPECT_EQ(r.executed, 2u);
        EXPECT_EQ(core.readRegister(qelct::kRegPc), 0x8u);
        EXPECT_EQ(memory.accesses, 1);
        if (c.access == 0x0002a583)
            EXPECT_EQ(core.readRegister(11), 0x55u); // a1
        // The next slice goes on after the access (machine interrupts are off).
        memory.action = nullptr;
        r = core.run(10);
        EXPECT_EQ(r.end, qelct::SliceEnd::Budget);
        EXPECT_EQ(r.executed, 10u);
        EXPECT_EQ(memory.accesses, 1);
        EXPECT_EQ(core.readRegister(10), 5u); // a0: five rounds of the loop
    }
}

// However a run is cut into slices, and whether or not breakpoints are watched for (one here is
// never reached), every slice runs its exact count and the program sees the same instruction
// count: a loop adds mcycle (the instructions before its read) into a0, with a compressed
// instruction among the others. After 4000 instructions, 1000 rounds: a0 = 4 * (0 + ... + 999).
TEST(ProgramCoreSlices, EndAtTheirExactCountAndAddUpToTheSameRun)
{
    constexpr uint64_t kRun = 4000, kRounds = kRun / 4;
    const uint64_t sizes[] = {1, 2, 3, 7, 1000, kRun};
    for (bool watched : {false, true}) {
        for (uint64_t size : sizes) {
            SCOPED_TRACE(std::string(watched ? "watched, " : "") + "slices of " + std::to_string(size));
            FlatMemory memory;
            memory.put(0x0, 0xb00025f3); // csrr a1, mcycle
            memory.put(0x4, 0x00b50533); // add a0, a0, a1
            memory.bytes[0x8] = 0x05;    // c.addi a2, 1
            memory.bytes[0x9] = 0x06;
            memory.put(0xa, 0xff7ff06f); // j 0
            qelct::ProgramCore core(memory, 0, false);
            ASSERT_TRUE(core.reset(0)) << core.error();
            if (watched)
                core.setBreakpoints({0x800});
            uint64_t total = 0;
            while (total < kRun) {
                const uint64_t budget = std::min(size, kRun - total);
                const qelct::SliceResult r = core.run(budget);
                ASSERT_EQ(r.end, qelct::SliceEnd::Budget) << "after " << total;
                ASSERT_EQ(r.executed, budget) << "after " << total;
                total += r.executed;
            }
            EXPECT_EQ(core.retired(), kRun);
            EXPECT_EQ(core.readRegister(qelct::kRegPc), 0x0u);
            EXPECT_EQ(core.readRegister(12), kRounds);                     // a2
            EXPECT_EQ(core.readRegister(11), 4 * (kRounds - 1));           // a1: the last read
            EXPECT_EQ(core.readRegister(10), 2 * kRounds * (kRounds - 1)); // a0
        }
    }
}

} // namespace
