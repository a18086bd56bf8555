// A program core alone over flat memory: program breakpoints end a slice before their
// instruction runs, and the next slice passes the breakpoint it stopped at once; a device access
// that ends the slice is made once, its instruction completes and is counted once; slices of any
// size run their exact count; registers written from outside keep to the bits the core has.
#include "outside/qelctmodel/program_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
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

// A debugger writes machine registers as a program would: mie keeps only the machine enables
// (software, timer, external), mstatus.MPP stays machine mode, x0 stays zero.
TEST(ProgramCoreRegisters, WritesFromOutsideKeepToTheBitsTheCoreHas)
{
    FlatMemory memory;
    memory.put(0x0, 0x0000006f); // j 0
    qelct::ProgramCore core(memory, 0, false);
    ASSERT_TRUE(core.reset(0)) << core.error();
    const struct
    {
        uint32_t reg;
        uint64_t written, read;
    } cases[] = {
        {qelct::kRegMie, ~uint64_t(0), 0x888},
        {qelct::kRegMie, 0x222, 0},
        {qelct::kRegMie, 0x080, 0x080},
        {qelct::kRegMstatus, 0, 0x1800},
        {0, 5, 0},
    };
    for (const auto& c : cases) {
        core.writeRegister(c.reg, c.written);
        EXPECT_EQ(core.readRegister(c.reg), c.read) << "register " << c.reg << " written " << std::hex << c.written;
    }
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
        if (c.access == 0x0002a583) {
            EXPECT_EQ(core.readRegister(11), 0x55u);
        } // a1
        // The next slice goes on after the access (machine interrupts are off).
        memory.action = nullptr;
        r = core.run(10);
        EXPECT_EQ(r.end, qelct::SliceEnd::Budget);
        EXPECT_EQ(r.executed, 10u);
        EXPECT_EQ(memory.accesses, 1);
        EXPECT_EQ(core.readRegister(10), 5u); // a0: five rounds of the loop
    }
}

// Memory granted a page at a time: code at 0, data pages at 0x2000 and 0x3000 whose storage runs
// on, so the core joins them into one mapping. Asked for the second page, it can move the first
// page's storage elsewhere and take its grant back, as a bus does when it reorganises storage.
struct PagedMemory : qelct::CoreMemory
{
    std::vector<uint8_t> code = std::vector<uint8_t>(0x1000, 0);
    std::vector<uint8_t> data = std::vector<uint8_t>(0x2000, 0x11);
    std::vector<uint8_t> moved = std::vector<uint8_t>(0x1000, 0x22);
    uint8_t* first = data.data();
    qelct::ProgramCore* core = nullptr;
    bool moveOnSecond = false;
    bool directMemory(uint64_t address, qelct::DirectMemory& out) override
    {
        const uint64_t page = address & ~uint64_t(0xFFF);
        if (page == 0)
            out.pointer = code.data();
        else if (page == 0x2000)
            out.pointer = first;
        else if (page == 0x3000) {
            out.pointer = data.data() + 0x1000;
            if (moveOnSecond) {
                moveOnSecond = false;
                first = moved.data();
                core->invalidate(0x2000, 0x2fff);
            }
        } else
            return false;
        out.low = page;
        out.high = page + 0xFFF;
        out.readable = out.writable = true;
        return true;
    }
    bool deviceRead(uint64_t, uint32_t, uint64_t&) override { return false; }
    bool deviceWrite(uint64_t, uint32_t, uint64_t) override { return false; }
};

// A revoke of memory the core holds nothing of leaves the slice running; one of a grant the core
// has been given but not yet mapped (taken back while it gathers the grants around it) still
// drops the mapping made of it, so the next slice reads the memory where it lies now.
TEST(ProgramCoreRevokes, EndTheSliceOnlyForMemoryTheCoreHolds)
{
    {
        SCOPED_TRACE("a range nothing maps");
        DeviceMemory memory;
        memory.put(0x0, 0x000022b7); // lui t0, 0x2
        memory.put(0x4, 0x0002a583); // lw a1, 0(t0)
        memory.put(0x8, 0xffdff06f); // j 0x4
        qelct::ProgramCore core(memory, 0, false);
        ASSERT_TRUE(core.reset(0)) << core.error();
        memory.action = [&] { core.invalidate(0x5000, 0x5fff); };
        const qelct::SliceResult r = core.run(100);
        EXPECT_EQ(r.end, qelct::SliceEnd::Budget);
        EXPECT_EQ(r.executed, 100u);
        EXPECT_EQ(memory.accesses, 50);
    }
    {
        SCOPED_TRACE("a grant taken back while the core gathers its neighbours");
        PagedMemory memory;
        const uint32_t program[] = {0x000022b7, 0x0002a583, 0xffdff06f}; // lui t0, 0x2; lw a1, 0(t0); j 0x4
        std::memcpy(memory.code.data(), program, sizeof program);
        qelct::ProgramCore core(memory, 0, false);
        memory.core = &core;
        memory.moveOnSecond = true;
        ASSERT_TRUE(core.reset(0)) << core.error();
        qelct::SliceResult r = core.run(100);
        EXPECT_EQ(r.end, qelct::SliceEnd::Stopped);
        EXPECT_FALSE(memory.moveOnSecond);
        r = core.run(10);
        EXPECT_EQ(r.end, qelct::SliceEnd::Budget);
        EXPECT_EQ(core.readRegister(11), 0x22222222u); // a1, from the page's new storage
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

// A program over RAM and a device window whose reads give the core's count at the reading
// instruction: RAM and device accesses in one block, a CSR read, a loop whose accesses move their
// base between them, a refused device access, an illegal instruction and timer interrupts (raised
// between slices and by the program's own device writes). Counting per block must give what
// counting every instruction gives: the same accesses at the same counts, the same registers and
// memory, whatever the slices.
struct CountingDevice : qelct::CoreMemory
{
    static constexpr uint64_t kWindow = 0x2000, kRefused = 0x2100, kClear = 0x200c, kRaise = 0x2004;
    std::vector<uint8_t> ram = std::vector<uint8_t>(kWindow, 0);
    qelct::ProgramCore* core = nullptr;
    std::string log;
    uint64_t raises = 0;
    bool directMemory(uint64_t address, qelct::DirectMemory& out) override
    {
        if (address >= kWindow)
            return false;
        out.pointer = ram.data();
        out.low = 0;
        out.high = kWindow - 1;
        out.readable = out.writable = true;
        return true;
    }
    void note(const char* what, uint64_t address, uint64_t value)
    {
        log += std::string(what) + " " + std::to_string(address) + " " + std::to_string(value) + " at " +
               std::to_string(core->retired()) + "\n";
    }
    bool deviceRead(uint64_t address, uint32_t, uint64_t& value) override
    {
        if (address < kWindow || address >= kWindow + 0x1000)
            return false;
        if (address == kRefused) {
            note("refused", address, 0);
            return false;
        }
        value = core->retired();
        note("read", address, value);
        return true;
    }
    bool deviceWrite(uint64_t address, uint32_t, uint64_t value) override
    {
        if (address < kWindow || address >= kWindow + 0x1000)
            return false;
        note("write", address, value);
        if (address == kClear)
            core->setInterruptLines(0);
        if (address == kRaise && ++raises % 37 == 0)
            core->setInterruptLines(qelct::kMachineTimer);
        return true;
    }
};

struct CountedRun
{
    std::string outcome;
    uint64_t countedInBlocks = 0;
    uint64_t interpreted = 0;
    uint64_t countedOneByOne = 0;
    uint64_t loopRounds = 0;
    bool blockCountingMade = false;
};

struct Placed
{
    uint32_t at, word, length;
};

// storesOnly: the block-counting emulator runs what stores rarely, the interpreter only code that
// stores often (that emulator's own road, where the core would take the interpreter's host code).
CountedRun runPlacedProgram(const std::vector<Placed>& program, uint64_t sliceSize, bool everyInstruction,
                            uint64_t runLength, bool storesOnly = false);

const std::vector<Placed>& countingProgram()
{
    static const std::vector<Placed> program = {
        {0x0, 0x00000297, 4},   // auipc t0, 0
        {0x4, 0x0f028293, 4},   // addi t0, t0, 240 (the handler)
        {0x8, 0x30529073, 4},   // csrw mtvec, t0
        {0xc, 0x08000293, 4},   // li t0, 128
        {0x10, 0x30429073, 4},  // csrw mie, t0
        {0x14, 0x30046073, 4},  // csrsi mstatus, 8
        {0x18, 0x00002437, 4},  // lui s0, 0x2 (the device window)
        {0x1c, 0x000024b7, 4},  // lui s1, 0x2
        {0x20, 0x8004849b, 4},  // addiw s1, s1, -2048 (RAM at 0x1800)
        {0x24, 0x12c00913, 4},  // li s2, 300
        {0x28, 0x0004b283, 4},  // loop: ld t0, 0(s1)
        {0x2c, 0x00328293, 4},  // addi t0, t0, 3
        {0x30, 0x0054b023, 4},  // sd t0, 0(s1)
        {0x34, 0x0054ac23, 4},  // sw t0, 24(s1)
        {0x38, 0x0585, 2},      // c.addi a1, 1
        {0x3a, 0x0585, 2},      // c.addi a1, 1
        {0x3c, 0x00797e13, 4},  // andi t3, s2, 7
        {0x40, 0x000e1c63, 4},  // bnez t3, skip
        {0x44, 0x0184be83, 4},  // ld t4, 24(s1)
        {0x48, 0x00042303, 4},  // lw t1, 0(s0): the count
        {0x4c, 0x00650533, 4},  // add a0, a0, t1
        {0x50, 0x0064a423, 4},  // sw t1, 8(s1)
        {0x54, 0x00a42223, 4},  // sw a0, 4(s0): every 37th raises the timer line
        {0x58, 0xfff90913, 4},  // skip: addi s2, s2, -1
        {0x5c, 0xfc0916e3, 4},  // bnez s2, loop
        {0x60, 0xb00023f3, 4},  // csrr t2, mcycle
        {0x64, 0x00760633, 4},  // add a2, a2, t2
        {0x68, 0x19000b13, 4},  // li s6, 400
        {0x6c, 0xfffb0b13, 4},  // 1: addi s6, s6, -1
        {0x70, 0x0364b023, 4},  // sd s6, 32(s1)
        {0x74, 0xfe0b1ce3, 4},  // bnez s6, 1b
        {0x78, 0x02048a93, 4},  // addi s5, s1, 32
        {0x7c, 0x000aa303, 4},  // lw t1, 0(s5): RAM
        {0x80, 0x00040a93, 4},  // mv s5, s0
        {0x84, 0x000aa303, 4},  // lw t1, 0(s5): the count, through a base register changed since
        {0x88, 0x00650533, 4},  // add a0, a0, t1
        {0x8c, 0x19000b13, 4},  // li s6, 400
        {0x90, 0xfffb0b13, 4},  // 1: addi s6, s6, -1
        {0x94, 0x0364b023, 4},  // sd s6, 32(s1)
        {0x98, 0xfe0b1ce3, 4},  // bnez s6, 1b
        {0x9c, 0x00168693, 4},  // addi a3, a3, 1
        {0xa0, 0x00d4b823, 4},  // sd a3, 16(s1)
        {0xa4, 0x10042f03, 4},  // lw t5, 256(s0): refused
        {0xa8, 0x00170713, 4},  // addi a4, a4, 1
        {0xac, 0x19000b13, 4},  // li s6, 400
        {0xb0, 0xfffb0b13, 4},  // 1: addi s6, s6, -1
        {0xb4, 0x0364b023, 4},  // sd s6, 32(s1)
        {0xb8, 0xfe0b1ce3, 4},  // bnez s6, 1b
        {0xbc, 0x00170713, 4},  // addi a4, a4, 1
        {0xc0, 0x0000000b, 4},  // an illegal instruction
        {0xc4, 0x00178793, 4},  // addi a5, a5, 1
        {0xc8, 0x000029b7, 4},  // lui s3, 0x2
        {0xcc, 0x9009899b, 4},  // addiw s3, s3, -1792
        {0xd0, 0x04000a13, 4},  // li s4, 64
        {0xd4, 0x0149b023, 4},  // walk: sd s4, 0(s3)
        {0xd8, 0x00898993, 4},  // addi s3, s3, 8
        {0xdc, 0x0149b023, 4},  // sd s4, 0(s3)
        {0xe0, 0x00042303, 4},  // lw t1, 0(s0)
        {0xe4, 0xfffa0a13, 4},  // addi s4, s4, -1
        {0xe8, 0xfe0a16e3, 4},  // bnez s4, walk
        {0xec, 0xf15ff06f, 4},  // j 0
        {0xf0, 0x34202ff3, 4},  // handler: csrr t6, mcause
        {0xf4, 0x01f42623, 4},  // sw t6, 12(s0): clears the timer line
        {0xf8, 0x000fc863, 4},  // bltz t6, 1f
        {0xfc, 0x34102ff3, 4},  // csrr t6, mepc
        {0x100, 0x004f8f93, 4}, // addi t6, t6, 4
        {0x104, 0x341f9073, 4}, // csrw mepc, t6
        {0x108, 0x30200073, 4}, // 1: mret
    };
    return program;
}

// A loop placed from 0x1c with the counting program's start (its trap handler, the timer enabled,
// s0 the device window, s1 RAM at 0x1800) and its handler around it.
std::vector<Placed> aroundTheCountingProgram(std::vector<Placed> loop)
{
    for (const Placed& p : countingProgram())
        if (p.at <= 0x18 || p.at >= 0xf0)
            loop.push_back(p);
    return loop;
}

CountedRun runCountingProgram(uint64_t sliceSize, bool everyInstruction)
{
    return runPlacedProgram(countingProgram(), sliceSize, everyInstruction, 30000);
}

// The program run for runLength instructions in slices of sliceSize.
CountedRun runPlacedProgram(const std::vector<Placed>& program, uint64_t sliceSize, bool everyInstruction,
                            uint64_t runLength, bool storesOnly)
{
    constexpr uint64_t kTimerEvery = 1500;
    CountingDevice memory;
    for (const auto& i : program)
        std::memcpy(&memory.ram[i.at], &i.word, i.length);
    qelct::ProgramCore core(memory, 0, false);
    memory.core = &core;
    CountedRun run;
    EXPECT_TRUE(core.reset(0)) << core.error();
    if (storesOnly)
        core.interpreterForStoresOnly();
    // A breakpoint never reached keeps the core counting every instruction.
    if (everyInstruction)
        core.setBreakpoints({0x1ffc});
    uint64_t total = 0;
    while (total < runLength) {
        const qelct::SliceResult r = core.run(std::min(sliceSize, runLength - total));
        if (r.end != qelct::SliceEnd::Budget && r.end != qelct::SliceEnd::Stopped) {
            ADD_FAILURE() << "slice ended " << int(r.end) << " after " << total << ": " << core.error();
            return run;
        }
        if ((total + r.executed) / kTimerEvery != total / kTimerEvery)
            core.setInterruptLines(core.interruptLines() | qelct::kMachineTimer);
        total += r.executed;
    }
    std::string& text = run.outcome;
    text = memory.log;
    for (uint32_t reg = 1; reg <= qelct::kRegPc; ++reg)
        text += std::string(qelct::coreRegisterName(reg)) + " " + std::to_string(core.readRegister(reg)) + "\n";
    text += "retired " + std::to_string(core.retired()) + "\n";
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : memory.ram)
        hash = (hash ^ b) * 0x100000001b3ull;
    text += "ram " + std::to_string(hash) + "\n";
    run.countedInBlocks = core.countedInBlocks();
    run.interpreted = core.interpreted();
    run.countedOneByOne = core.countedOneByOne();
    run.loopRounds = core.countedLoopRounds();
    run.blockCountingMade = core.blockCountingMade();
    return run;
}

TEST(ProgramCoreSlices, CountingPerBlockMatchesCountingEveryInstruction)
{
    for (uint64_t size : {1, 5, 64, 1000, 100000}) {
        SCOPED_TRACE("slices of " + std::to_string(size));
        const CountedRun every = runCountingProgram(size, true);
        const CountedRun blocks = runCountingProgram(size, false);
        EXPECT_EQ(every.countedInBlocks, 0u);
        EXPECT_EQ(every.interpreted, 0u);
        // Long slices go fast: blocks counted whole, or the interpreter of store-heavy code.
        if (size >= 1000) {
            EXPECT_TRUE(blocks.countedInBlocks > 1000 || blocks.interpreted > 1000)
                << blocks.countedInBlocks << " counted in blocks, " << blocks.interpreted << " interpreted";
        }
        // The second engine is made only where a slice can use it: never while debugging, never
        // for slices too short for it.
        EXPECT_FALSE(every.blockCountingMade);
        EXPECT_EQ(blocks.blockCountingMade, size >= 64);
        // The program does what it is meant to: reads of the count, refused accesses, illegal
        // instructions, load faults and timer interrupts taken.
        for (const char* seen : {"read 8192 ", "refused 8448 ", "write 8204 2 ", "write 8204 5 ",
                                 "write 8204 7 "})
            EXPECT_NE(every.outcome.find(seen), std::string::npos) << seen;
        ASSERT_EQ(blocks.outcome, every.outcome);
    }
}

// A loop of one block without stores (a summing loop over RAM, as a client sums a reply) runs
// again and again as the same translated block; between its passes the program reads the count
// from the device into the summed words and writes its running total to the device. Counting per
// block must give what counting every instruction gives, whatever the slices.
TEST(ProgramCoreSlices, ALoopOfOneBlockIsCountedAsEveryInstructionCountsIt)
{
    const std::vector<Placed> loop = {
        {0x1c, 0x000014b7, 4}, // lui s1, 0x1 (the summed words: the page after the code's)
        {0x20, 0x00000013, 4}, // nop
        {0x24, 0x00048793, 4}, // pass: mv a5, s1
        {0x28, 0x000026b7, 4}, // lui a3, 0x2 (their end)
        {0x2c, 0x00000013, 4}, // nop
        {0x30, 0x6398, 2},     // sum: c.ld a4, 0(a5)
        {0x32, 0x07a1, 2},     // c.addi a5, 8
        {0x34, 0x963a, 2},     // c.add a2, a4
        {0x36, 0xfed79de3, 4}, // bne a5, a3, sum
        {0x3a, 0x00042303, 4}, // lw t1, 0(s0): the count
        {0x3e, 0x0064b023, 4}, // sd t1, 0(s1)
        {0x42, 0x00c50533, 4}, // add a0, a0, a2
        {0x46, 0x00a42223, 4}, // sw a0, 4(s0): every 37th raises the timer line
        {0x4a, 0xfdbff06f, 4}, // j pass
    };
    const std::vector<Placed> summing = aroundTheCountingProgram(loop);
    for (uint64_t size : {1, 7, 64, 1000, 4099, 100000}) {
        SCOPED_TRACE("slices of " + std::to_string(size));
        const CountedRun every = runPlacedProgram(summing, size, true, 300000);
        const CountedRun blocks = runPlacedProgram(summing, size, false, 300000, true);
        const CountedRun chosen = runPlacedProgram(summing, size, false, 300000);
        EXPECT_NE(every.outcome.find("write 8196 "), std::string::npos);
        EXPECT_NE(every.outcome.find("write 8204 7 "), std::string::npos); // a timer interrupt taken
        if (size >= 1000) {
            EXPECT_GT(blocks.countedInBlocks, 50000u);
        }
        ASSERT_EQ(blocks.outcome, every.outcome);
        ASSERT_EQ(chosen.outcome, every.outcome);
    }
}

// Loops of one block whose rounds follow from a counter and a bound, long enough to run
// uncounted and be counted at once: summing by an index that a mask keeps in one page (the bound
// only compared with), and counting down to zero (the counter only counted); between passes the
// program reads the count from the device into the summed words and writes its running total to
// the device. And one that walks on from RAM into the device window, whose rounds cannot all run
// uncounted: it reads the window as counting every instruction reads it. Each must give what
// counting every instruction gives, whatever the slices.
TEST(ProgramCoreSlices, CountedLoopsRunAtOnceAsCountingEveryInstructionRunsThem)
{
    const struct
    {
        const char* name;
        std::vector<Placed> loop;
        bool atOnce; // some rounds ran uncounted in long slices
    } cases[] = {
        {"summing by an index",
         {
             {0x1c, 0x7f800b93, 4}, // li s7, 2040 (the mask)
             {0x20, 0x00000793, 4}, // pass: li a5, 0
             {0x24, 0x0003d6b7, 4}, // lui a3, 0x3d (31,232 rounds)
             {0x28, 0x0177f333, 4}, // sum: and t1, a5, s7
             {0x2c, 0x00930333, 4}, // add t1, t1, s1
             {0x30, 0x00033703, 4}, // ld a4, 0(t1)
             {0x34, 0x00e60633, 4}, // add a2, a2, a4
             {0x38, 0x00878793, 4}, // addi a5, a5, 8
             {0x3c, 0xfed796e3, 4}, // bne a5, a3, sum
             {0x40, 0x00042303, 4}, // lw t1, 0(s0): the count
             {0x44, 0x0064b023, 4}, // sd t1, 0(s1)
             {0x48, 0x00c50533, 4}, // add a0, a0, a2
             {0x4c, 0x00a42223, 4}, // sw a0, 4(s0): every 37th raises the timer line
             {0x50, 0xfd1ff06f, 4}, // j pass
         },
         true},
        {"counting down",
         {
             {0x1c, 0x00005b37, 4}, // pass: lui s6, 0x5 (20,480 rounds)
             {0x20, 0x0084b703, 4}, // mix: ld a4, 8(s1)
             {0x24, 0x00e60633, 4}, // add a2, a2, a4
             {0x28, 0x00765393, 4}, // srli t2, a2, 7
             {0x2c, 0x00764633, 4}, // xor a2, a2, t2
             {0x30, 0xfffb0b13, 4}, // addi s6, s6, -1
             {0x34, 0xfe0b16e3, 4}, // bnez s6, mix
             {0x38, 0x00042303, 4}, // lw t1, 0(s0): the count
             {0x3c, 0x0064b423, 4}, // sd t1, 8(s1)
             {0x40, 0x00c50533, 4}, // add a0, a0, a2
             {0x44, 0x00a42223, 4}, // sw a0, 4(s0)
             {0x48, 0xfd5ff06f, 4}, // j pass
         },
         true},
        {"walking into the device window",
         {
             {0x1c, 0x20000793, 4}, // pass: li a5, 512
             {0x20, 0x000026b7, 4}, // lui a3, 0x2
             {0x24, 0x10068693, 4}, // addi a3, a3, 256 (the window's first 256 bytes too)
             {0x28, 0x0007c703, 4}, // walk: lbu a4, 0(a5)
             {0x2c, 0x00e60633, 4}, // add a2, a2, a4
             {0x30, 0x00178793, 4}, // addi a5, a5, 1
             {0x34, 0xfed79ae3, 4}, // bne a5, a3, walk
             {0x38, 0x00c50533, 4}, // add a0, a0, a2
             {0x3c, 0x00a42223, 4}, // sw a0, 4(s0)
             {0x40, 0xfddff06f, 4}, // j pass
         },
         false},
    };
    constexpr uint64_t kRun = 1000000;
    for (const auto& c : cases) {
        const std::vector<Placed> program = aroundTheCountingProgram(c.loop);
        for (uint64_t size : {1, 64, 4099, 100000, 1000000}) {
            SCOPED_TRACE(std::string(c.name) + ", slices of " + std::to_string(size));
            const CountedRun every = runPlacedProgram(program, size, true, kRun);
            const CountedRun blocks = runPlacedProgram(program, size, false, kRun, true);
            const CountedRun chosen = runPlacedProgram(program, size, false, kRun);
            ASSERT_EQ(chosen.outcome, every.outcome);
            EXPECT_NE(every.outcome.find("write 8196 "), std::string::npos);
            EXPECT_EQ(every.loopRounds, 0u);
            if (c.atOnce && size >= 100000) {
                EXPECT_GT(blocks.loopRounds, kRun / 20);
            }
            if (!c.atOnce) {
                EXPECT_NE(every.outcome.find("read 8192 "), std::string::npos);
                EXPECT_EQ(blocks.loopRounds, 0u);
            }
            ASSERT_EQ(blocks.outcome, every.outcome);
        }
    }
}

// Loops the block-counting emulator cannot run: one polling a device (a status register, a timer's
// count), as drivers and delays do, and now and then writing to it; one walking a list, whose loads
// follow a pointer the block has just loaded, so that a fault could not be placed among them; one
// reading the cycle count and the hart's number and turning interrupts off and on around an update,
// as timed and critical sections do. Each device read and count is made at the count of its
// instruction, as counting every instruction makes it, interrupts are taken where they were, and
// the loops run on the interpreter, not one instruction at a time.
TEST(ProgramCoreSlices, LoopsTheFastEmulatorCannotRunGoAsCountingEveryInstructionWithoutCountingOneByOne)
{
    std::vector<Placed> list = {
        {0x1c, 0x000017b7, 4}, // lui a5, 0x1 (the list's first node)
        {0x20, 0x0007b683, 4}, // walk: ld a3, 0(a5)
        {0x24, 0x0006b783, 4}, // ld a5, 0(a3)
        {0x28, 0x0086b603, 4}, // ld a2, 8(a3)
        {0x2c, 0x00c585b3, 4}, // add a1, a1, a2
        {0x30, 0xff1ff06f, 4}, // j walk
    };
    // 128 nodes of a next pointer and a value, in a ring out of order.
    for (uint32_t i = 0; i < 128; ++i) {
        list.push_back({0x1000 + 16 * i, 0x1000 + 16 * ((i * 37 + 1) % 128), 4});
        list.push_back({0x1008 + 16 * i, i * 3 + 1, 4});
    }
    const struct
    {
        const char* name;
        std::vector<Placed> loop;
        bool writes; // to the device, the timer's line among them
    } cases[] = {
        {"polling",
         {
             {0x1c, 0x00042303, 4}, // poll: lw t1, 0(s0): the count
             {0x20, 0x0585, 2},     // c.addi a1, 1
             {0x22, 0x0ff37393, 4}, // andi t2, t1, 255
             {0x26, 0xfe039be3, 4}, // bnez t2, poll
             {0x2a, 0x00b42223, 4}, // sw a1, 4(s0): every 37th raises the timer line
             {0x2e, 0xfefff06f, 4}, // j poll
         },
         true},
        {"walking a list", list, false},
        {"timed critical sections",
         {
             {0x1c, 0xb0002373, 4}, // timed: csrr t1, mcycle
             {0x20, 0xf14023f3, 4}, // csrr t2, mhartid
             {0x24, 0x30047073, 4}, // csrci mstatus, 8
             {0x28, 0x006585b3, 4}, // add a1, a1, t1
             {0x2c, 0x0605, 2},     // c.addi a2, 1
             {0x2e, 0x30046073, 4}, // csrsi mstatus, 8: a timer interrupt waiting is taken here
             {0x32, 0x007585b3, 4}, // add a1, a1, t2
             {0x36, 0x03f67393, 4}, // andi t2, a2, 63
             {0x3a, 0xfe0391e3, 4}, // bnez t2, timed
             {0x3e, 0x00b42223, 4}, // sw a1, 4(s0): every 37th raises the timer line
             {0x42, 0xfdbff06f, 4}, // j timed
         },
         true},
    };
    constexpr uint64_t kRun = 300000;
    for (const auto& c : cases) {
        const std::vector<Placed> program = aroundTheCountingProgram(c.loop);
        for (uint64_t size : {1, 7, 64, 1000, 4099, 100000}) {
            SCOPED_TRACE(std::string(c.name) + ", slices of " + std::to_string(size));
            const CountedRun every = runPlacedProgram(program, size, true, kRun);
            const CountedRun blocks = runPlacedProgram(program, size, false, kRun);
            if (c.writes) {
                EXPECT_NE(every.outcome.find("write 8196 "), std::string::npos);
                EXPECT_NE(every.outcome.find("write 8204 7 "), std::string::npos); // a timer interrupt taken
            }
            if (size >= 1000) {
                EXPECT_GT(blocks.interpreted, kRun / 2);
                EXPECT_LT(blocks.countedOneByOne, kRun / 10);
            }
            ASSERT_EQ(blocks.outcome, every.outcome);
        }
    }
}

// Computing code taking a timer interrupt every 1,500 instructions, its handler run on the core (it
// reads and writes the emulator's own control registers and returns with mret): after each handler
// the core hands the code back to the fast emulator within a short stint, instead of counting the
// next thousand instructions one by one, and the run is the one counting every instruction gives.
TEST(ProgramCoreSlices, CodeBetweenInterruptsGoesBackToTheFastEmulatorSoon)
{
    const std::vector<Placed> program = aroundTheCountingProgram({
        {0x1c, 0x00158593, 4}, // loop: addi a1, a1, 1
        {0x20, 0x00b64633, 4}, // xor a2, a2, a1
        {0x24, 0x00c686b3, 4}, // add a3, a3, a2
        {0x28, 0x070d, 2},     // c.addi a4, 3
        {0x2a, 0xff3ff06f, 4}, // j loop
    });
    constexpr uint64_t kRun = 300000;
    for (uint64_t size : {64, 1000, 4099}) {
        SCOPED_TRACE("slices of " + std::to_string(size));
        const CountedRun every = runPlacedProgram(program, size, true, kRun);
        const CountedRun blocks = runPlacedProgram(program, size, false, kRun);
        EXPECT_NE(every.outcome.find("write 8204 7 "), std::string::npos); // timer interrupts taken
        EXPECT_LT(blocks.countedOneByOne, kRun / 10);
        ASSERT_EQ(blocks.outcome, every.outcome);
    }
}

// A slice's run-on (past its first part) ends before the first device access, which has not
// been made and comes first in the next slice; a device access within the first part is made
// and ends the slice at the first part's end; a breakpoint to watch for keeps the slice to its
// first part; with nothing in the way the run-on goes to the budget.
TEST(ProgramCoreSlices, ARunOnEndsBeforeItsFirstDeviceAccess)
{
    const struct
    {
        const char* name;
        uint64_t budget, firstPart;
        bool watch;
        uint64_t executed;    // the slice's count on the block-counting emulator
        uint64_t interpreted; // and where the interpreter's host code runs the loop
        bool accessed;        // the device read was made in the slice
    } cases[] = {
        // li, 500 rounds of two, then the read as the 1002nd instruction.
        {"the read past the first part", 100000, 100, false, 1001, 1001, false},
        {"the read in the first part", 100000, 1100, false, 1100, 1100, true},
        {"the read right at the first part's end", 100000, 1001, false, 1001, 1001, false},
        {"the read as the first part's last", 100000, 1002, false, 1002, 1002, true},
        {"a breakpoint to watch for", 100000, 100, true, 100, 100, false},
        {"no run-on", 600, 600, false, 600, 600, false},
        // Whole blocks only on the emulator: the run-on stops before the round that would pass
        // the budget; the interpreter's code counts to the budget.
        {"a run-on short of the read", 900, 100, false, 899, 900, false},
    };
    // Each case on the block-counting emulator, then on the road the core chooses.
    for (size_t k = 0; k < 2 * std::size(cases); ++k) {
        const auto& c = cases[k / 2];
        const bool storesOnly = k % 2 == 0;
        SCOPED_TRACE(std::string(c.name) +
                     (storesOnly ? ", on the block-counting emulator" : ", on the road chosen"));
        CountingDevice memory;
        const uint32_t program[] = {
            0x1f400293, // li t0, 500
            0xfff28293, // 1: addi t0, t0, -1
            0xfe029ee3, // bnez t0, 1b
            0x00042303, // lw t1, 0(s0): the device
            0xff1ff06f, // j 0
        };
        std::memcpy(memory.ram.data(), program, sizeof program);
        qelct::ProgramCore core(memory, 0, false);
        memory.core = &core;
        ASSERT_TRUE(core.reset(0)) << core.error();
        if (storesOnly)
            core.interpreterForStoresOnly();
        core.writeRegister(8, CountingDevice::kWindow);
        if (c.watch)
            core.setBreakpoints({0x1ffc});
        const qelct::SliceResult r = core.run(c.budget, c.firstPart);
        EXPECT_EQ(r.end, qelct::SliceEnd::Budget) << core.error();
        EXPECT_EQ(r.executed, storesOnly ? c.executed : c.interpreted);
        EXPECT_EQ(memory.log.empty(), !c.accessed) << memory.log;
        if (!c.accessed && c.executed == 1001) {
            EXPECT_EQ(core.readRegister(qelct::kRegPc), 0xcu);
            // The read comes first in the next slice, at its place in the count.
            const qelct::SliceResult next = core.run(10);
            EXPECT_EQ(next.executed, 10u);
            EXPECT_EQ(memory.log, "read 8192 1002 at 1002\n");
        }
        if (c.accessed) {
            EXPECT_EQ(memory.log, "read 8192 1002 at 1002\n");
        }
    }
}

// A slice that ends inside a loop leaves the core fewer instructions than a block to count one by
// one; the next slice goes on counting per block from its start, however short the slices (two
// busy cores end one every quantum).
TEST(ProgramCoreSlices, EachSliceCountsPerBlockFromItsStart)
{
    constexpr uint64_t kSlices = 200, kBlock = 3;
    for (uint64_t size : {uint64_t(1000), uint64_t(10000), uint64_t(10007)}) {
        SCOPED_TRACE("slices of " + std::to_string(size));
        CountingDevice memory;
        const uint32_t program[] = {
            0x00000293, // li t0, 0
            0x00128293, // 1: addi t0, t0, 1
            0x00a28333, // add t1, t0, a0
            0xfe029ce3, // bnez t0, 1b
        };
        std::memcpy(memory.ram.data(), program, sizeof program);
        qelct::ProgramCore core(memory, 0, false);
        memory.core = &core;
        ASSERT_TRUE(core.reset(0)) << core.error();
        // The core's own first instructions after the reset come before.
        uint64_t before = 0;
        for (uint64_t i = 0; i < 2 * kSlices; ++i) {
            if (i == kSlices)
                before = core.countedOneByOne();
            const qelct::SliceResult r = core.run(size);
            ASSERT_EQ(r.end, qelct::SliceEnd::Budget) << core.error();
            ASSERT_EQ(r.executed, size);
        }
        EXPECT_EQ(core.retired(), 2 * kSlices * size);
        EXPECT_EQ(core.readRegister(5), (2 * kSlices * size + 1) / kBlock); // t0: the rounds begun
        EXPECT_LT(core.countedOneByOne() - before, kSlices * kBlock) << "of " << kSlices * size;
    }
}

// A slice that may end short (another busy core waits, slack) ends at the start of the block that
// would pass its budget, on either road, and the count goes on exactly from there; without slack
// every slice runs its whole budget.
TEST(ProgramCoreSlices, ASliceWithSlackEndsAtABlocksStart)
{
    constexpr uint64_t kBlock = 3, kBudget = 1000, kSlices = 300;
    for (uint64_t slack : {uint64_t(0), uint64_t(16)})
        for (bool storesOnly : {true, false}) {
            SCOPED_TRACE("slack " + std::to_string(slack) + (storesOnly ? ", block-counting" : ", road chosen"));
            FlatMemory memory;
            memory.put(0x0, 0x00000293); // li t0, 0
            memory.put(0x4, 0x00128293); // 1: addi t0, t0, 1
            memory.put(0x8, 0x00a28333); // add t1, t0, a0
            memory.put(0xc, 0xfe029ce3); // bnez t0, 1b
            qelct::ProgramCore core(memory, 0, false);
            ASSERT_TRUE(core.reset(0)) << core.error();
            if (storesOnly)
                core.interpreterForStoresOnly();
            ASSERT_EQ(core.run(40000).executed, 40000u); // past the core's own first instructions
            uint64_t shortSlices = 0;
            for (uint64_t i = 0; i < kSlices; ++i) {
                const qelct::SliceResult r = core.run(kBudget, kBudget, true, slack);
                ASSERT_EQ(r.end, qelct::SliceEnd::Budget) << core.error();
                ASSERT_LE(r.executed, kBudget);
                ASSERT_GE(r.executed + slack, kBudget);
                if (r.executed < kBudget) {
                    ++shortSlices;
                    EXPECT_EQ(core.readRegister(qelct::kRegPc), 0x4u) << "slice " << i;
                }
            }
            EXPECT_EQ(core.readRegister(5), (core.retired() + 1) / kBlock); // t0: the rounds begun
            if (slack)
                EXPECT_GT(shortSlices, kSlices / 2);
            else
                EXPECT_EQ(shortSlices, 0u);
        }
}

// A core's first instructions after a reset are its own: a program that ends within them never
// makes the block-counting emulator (a millisecond and a megabyte), one that runs on does.
TEST(ProgramCoreSlices, AShortRunNeverMakesTheBlockCountingEmulator)
{
    FlatMemory memory;
    memory.put(0x0, 0x00150513); // 1: addi a0, a0, 1
    memory.put(0x4, 0xffdff06f); // j 1b
    qelct::ProgramCore core(memory, 0, false);
    ASSERT_TRUE(core.reset(0)) << core.error();
    ASSERT_EQ(core.run(4000).executed, 4000u);
    EXPECT_FALSE(core.blockCountingMade());
    EXPECT_EQ(core.countedInBlocks(), 0u);
    ASSERT_EQ(core.run(40000).executed, 40000u);
    EXPECT_TRUE(core.blockCountingMade());
    // Counted in blocks, or by the interpreter the block-counting emulator hands the loop to.
    EXPECT_GT(core.countedInBlocks() + core.interpreted(), 20000u);
    EXPECT_EQ(core.readRegister(10), 22000u); // a0
}

// Floating-point exception flags raised by loops the block-counting emulator runs are there
// when the program reads them: a division by zero, then an inexact one added to it. A loop that
// only counts comes before each, long enough for the core's own stint (after its reset, after a
// CSR access) to end.
TEST(ProgramCoreSlices, FloatingPointFlagsRaisedInBlocksReachTheProgram)
{
    for (bool everyInstruction : {true, false}) {
        SCOPED_TRACE(everyInstruction ? "counting every instruction" : "counting per block");
        FlatMemory memory;
        std::vector<uint32_t> program = {
            0x000062b7, // lui t0, 0x6
            0x3002a073, // csrs mstatus, t0: the floating-point unit on
            0x00101073, // fsflags zero
            0x00100313, // li t1, 1
            0xd2237053, // fcvt.d.l ft0, t1
            0xd22070d3, // fcvt.d.l ft1, zero
            0x00300313, // li t1, 3
            0xd2237253, // fcvt.d.l ft4, t1
        };
        // A loop that only counts, 300 divisions, then the flags read.
        auto divisions = [&](uint32_t divide, uint32_t readFlags) {
            const uint32_t words[] = {
                0x000019b7, // lui s3, 0x1
                0x7709899b, // addiw s3, s3, 1904 (6000)
                0xfff98993, // 1: addi s3, s3, -1
                0xfe099ee3, // bnez s3, 1b
                0x12c00913, // li s2, 300
                divide,     // 2: the division
                0xfff90913, // addi s2, s2, -1
                0xfe091ce3, // bnez s2, 2b
                readFlags,
            };
            program.insert(program.end(), std::begin(words), std::end(words));
        };
        divisions(0x1a107153, 0x00102573); // fdiv.d ft2, ft0, ft1 (by zero); frflags a0
        divisions(0x1a4072d3, 0x001025f3); // fdiv.d ft5, ft0, ft4 (by three); frflags a1
        program.push_back(0x0000006f);     // j .
        for (uint32_t i = 0; i < program.size(); ++i)
            memory.put(4 * i, program[i]);
        qelct::ProgramCore core(memory, 0, false);
        ASSERT_TRUE(core.reset(0)) << core.error();
        if (everyInstruction)
            core.setBreakpoints({0xffc});
        const qelct::SliceResult r = core.run(40000);
        ASSERT_EQ(r.end, qelct::SliceEnd::Budget) << core.error();
        EXPECT_EQ(core.readRegister(10), 0x08u); // DZ
        EXPECT_EQ(core.readRegister(11), 0x09u); // DZ and NX
        // Counting per block, the divisions ran on the block-counting emulator.
        if (!everyInstruction) {
            EXPECT_LT(core.countedOneByOne(), 40000u - 1800u);
        }
    }
}

// Code the program rewrites after running it, made visible by fence.i, runs as rewritten in
// either way of counting.
TEST(ProgramCoreSlices, RewrittenCodeRunsAfterFenceI)
{
    for (bool everyInstruction : {true, false}) {
        SCOPED_TRACE(everyInstruction ? "counting every instruction" : "counting per block");
        FlatMemory memory;
        const uint32_t program[] = {
            0x00000513, // li a0, 0
            0x0c800493, // li s1, 200
            0x044000ef, // 1: jal ra, target
            0xfff48493, // addi s1, s1, -1
            0xfe049ce3, // bnez s1, 1b
            0x00000297, // auipc t0, 0
            0x03828293, // addi t0, t0, 56 (target)
            0x06450337, // lui t1, 0x6450
            0x5133031b, // addiw t1, t1, 1299 (addi a0, a0, 100)
            0x0062a023, // sw t1, 0(t0)
            0x0000100f, // fence.i
            0x25800913, // li s2, 600: long enough for the rewritten code to run where the old ran
            0xfff90913, // 4: addi s2, s2, -1
            0xfe091ee3, // bnez s2, 4b
            0x0c800493, // li s1, 200
            0x010000ef, // 2: jal ra, target
            0xfff48493, // addi s1, s1, -1
            0xfe049ce3, // bnez s1, 2b
            0x0000006f, // 3: j 3b
            0x00150513, // target: addi a0, a0, 1
            0x00008067, // ret
        };
        for (uint32_t i = 0; i < sizeof program / 4; ++i)
            memory.put(4 * i, program[i]);
        qelct::ProgramCore core(memory, 0, false);
        ASSERT_TRUE(core.reset(0)) << core.error();
        if (everyInstruction)
            core.setBreakpoints({0xffc});
        const qelct::SliceResult r = core.run(8000);
        ASSERT_EQ(r.end, qelct::SliceEnd::Budget) << core.error();
        EXPECT_EQ(core.readRegister(10), 200u + 200u * 100u);
        EXPECT_EQ(core.readRegister(qelct::kRegPc), 0x48u);
    }
}

} // namespace

// Semihosting writes go to the core's output receiver when it takes them, to the simulator's own
// standard streams when it declines or there is none; the program learns how many bytes were not
// written (a receiver that takes fewer, a buffer that cannot be read, or read only in part), and
// long writes arrive whole, in order.
TEST(ProgramCoreOutput, SemihostingWritesGoToTheReceiverOrTheOwnStreams)
{
    enum Receiver { None, Declines, TakesAll, TakesThree };
    const struct
    {
        const char* name;
        Receiver receiver;
        uint64_t op;       // 3 WRITEC, 4 WRITE0, 5 WRITE
        uint64_t handle;   // for WRITE
        uint64_t at;       // the bytes' address
        uint64_t length;   // for WRITE
        uint64_t answer;   // a0 after the call
        size_t taken;      // bytes from `at` the receiver got
        std::string out, err; // what reached the simulator's streams
    } cases[] = {
        {"write to the receiver", TakesAll, 5, 2, 0x1000, 10, 0, 10, "", ""},
        {"write0 to the receiver", TakesAll, 4, 0, 0x1000, 0, 0, 16, "", ""},
        {"writec to the receiver", TakesAll, 3, 0, 0x1000, 0, 0, 1, "", ""},
        {"the receiver takes three", TakesThree, 5, 1, 0x1000, 10, 7, 3, "", ""},
        {"the receiver declines", Declines, 5, 2, 0x1000, 10, 0, 0, "", "0123456789"},
        {"no receiver", None, 5, 1, 0x1000, 10, 0, 0, "0123456789", ""},
        {"no receiver, write0", None, 4, 0, 0x1000, 0, 0, 0, "0123456789abcdef", ""},
        {"a buffer beyond memory", TakesAll, 5, 1, 0x800000, 10, 10, 0, "", ""},
        {"longer than a page", TakesAll, 5, 1, 0x1000, 0x2100, 0, 0x2100, "", ""},
        {"memory ends after a page", TakesAll, 5, 1, 0x3000, 0x1800, 0x800, 0x1000, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlatMemory memory;
        memory.bytes.resize(0x4000);
        memory.put(0x0, 0x01f01013); // slli zero, zero, 0x1f
        memory.put(0x4, 0x00100073); // ebreak
        memory.put(0x8, 0x40705013); // srai zero, zero, 7
        memory.put(0xc, 0x0000006f); // j .
        const char head[] = "0123456789abcdef";
        std::memcpy(&memory.bytes[0x1000], head, sizeof head);
        for (size_t i = 0x1000 + sizeof head; i < memory.bytes.size(); ++i)
            memory.bytes[i] = uint8_t('a' + i % 23);
        const uint64_t block[3] = {c.handle, c.at, c.length};
        std::memcpy(&memory.bytes[0x100], block, sizeof block);

        qelct::ProgramCore core(memory, 0, true);
        ASSERT_TRUE(core.reset(0)) << core.error();
        std::vector<std::pair<uint32_t, std::string>> received;
        if (c.receiver != None)
            core.setHostOutput([&](uint32_t stream, const char* bytes, size_t length, size_t& taken) {
                if (c.receiver == Declines)
                    return false;
                taken = c.receiver == TakesThree ? std::min<size_t>(3, length) : length;
                received.emplace_back(stream, std::string(bytes, taken));
                return true;
            });
        core.writeRegister(10, c.op);
        core.writeRegister(11, c.op == 5 ? 0x100 : c.at);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const qelct::SliceResult r = core.run(4);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(r.end, qelct::SliceEnd::Failed) << core.error();
        EXPECT_EQ(core.readRegister(10), c.answer);
        std::string got;
        for (const auto& piece : received) {
            EXPECT_EQ(piece.first, c.op == 5 && c.handle == 2 ? 2u : 1u);
            got += piece.second;
        }
        EXPECT_EQ(got, c.taken ? std::string(reinterpret_cast<const char*>(&memory.bytes[c.at]), c.taken) : "");
        if (c.taken > 0x1000) {
            EXPECT_GT(received.size(), 1u) << "written in pieces";
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}
