#include "outside/qelctmodel/program_core.h"

#include "outside/qelctmodel/emulator_library.h"
#include "framework/registry/run_end_request.h"
#include "outside/qelctmodel/machine_instructions.h"
#include "outside/qelctmodel/program_interpreter.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qelct {

namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint32_t kWfi = 0x10500073;
constexpr uint32_t kEbreak = 0x00100073;
// The semihosting call is an ebreak between these two no-ops.
constexpr uint32_t kSemihostingEntry = 0x01f01013; // slli x0, x0, 0x1f
constexpr uint32_t kSemihostingExit = 0x40705013;  // srai x0, x0, 7

constexpr uint64_t kMstatusMie = 1u << 3, kMstatusMpie = 1u << 7, kMstatusMpp = 3u << 11, kMstatusFs = 3u << 13,
                   kMstatusFsInitial = 1u << 13;
constexpr uint64_t kInvalidFlag = 0x10; // fflags.NV
// mie's machine software, timer and external enables.
constexpr uint64_t kMieMachine = (1u << 3) | (1u << 7) | (1u << 11);
constexpr uint64_t kInterruptFlag = uint64_t(1) << 63;
// Blocks longer than this run on the core itself.
constexpr uint32_t kLongestBlock = 4096;
// Direct memory touched for the first time is mapped by the aligned block of this size around it;
// a block that runs on from a direct mapping just below it (memory touched in order) is twice
// as long as that mapping, up to the rest of its join window: a run of first touches costs a
// mapping per doubling, each of which the emulator pays for by the number of mappings it holds,
// and later windows are mapped whole, with nothing to join. What is mapped ahead of the touches
// is at most as much as they touched.
constexpr uint64_t kTouchBlock = 0x200000;
// Blocks that together fill an aligned window of this size are joined into one mapping.
constexpr uint64_t kJoinWindow = 0x4000000;
// Pages the core reaches through the bus one at a time (device windows, copies of memory that
// grants no direct access), at most: the emulator gives up with the whole process past about
// 4,096 regions, and rebuilds its whole map with each one added, so past this many they are all
// let go between slices and mapped again as touched.
constexpr size_t kMostPagesThroughTheBus = 256;
// Instructions the core runs with its hook on every instruction before the fast emulator takes
// over again: kStint, longer, up to the most, while the fast emulator gives back at once (code
// that keeps needing the core), shorter, down to the shortest, while it runs further than a
// stint's length between (an interrupt's handler now and then); and the fewest left in a slice
// worth handing over for.
constexpr uint64_t kStint = 1024, kShortestStint = 16, kLongestStint = 64 * 1024, kGaveBackAtOnce = 16,
                   kFastLeast = 64;
// The core's first instructions after a reset are its own: a program that ends within them (or
// a core that only starts others) never makes the second emulator, which costs a millisecond and
// a megabyte to start.
constexpr uint64_t kFirstStint = 8192;
// The fast emulator looks at the share of stores over a window of kLookWindow instructions or
// more every kLookEvery instructions, and hands blocks with stores to the interpreter once one
// instruction in kManyStores or more stored; it takes them back (stores are rare) once it runs a
// window without a store, or when the interpreter hands back at once (fewer than kShortRun)
// before an instruction only the emulator runs. After the interpreter the core's stint is short.
constexpr uint64_t kLookWindow = 512, kLookEvery = 256 * 1024, kManyStores = 64, kShortRun = 64,
                   kInterpreterStint = 16;
// A counted loop is looked at again after kLoopLook rounds; it runs on the loop emulator when at
// least kLeastLoopRounds rounds are left to run in the slice (moving the state there and back
// costs some microseconds, a round's call of the block hook a nanosecond or two), at most
// kMostLoopInstructions at a time (work from another thread waits no longer). A loop whose entries
// end before the look kLoopMisses times in a row is not looked at again.
constexpr uint64_t kLoopLook = 1024, kLeastLoopRounds = 4096, kMostLoopInstructions = uint64_t(1) << 20;
static_assert(kLoopLook + kLeastLoopRounds == CountedLoop::kWorthRunningAtOnce, "the interpreter leaves such loops");
constexpr uint8_t kLoopMisses = 8;

// The emulator library translates code into a buffer of host code of its own (1 GiB), and its own
// flush of a full buffer takes the process down: each emulator's translations are flushed whole
// once an estimate of what they take passes a quarter of it. The estimate is at least twice what
// the costliest instructions measured take, with the hook on every instruction: some 400 bytes
// for a block of one instruction, some 280 an instruction for atomics.
constexpr uint64_t kTranslationBudget = 256u << 20, kBytesPerTranslatedBlock = 1024,
                   kBytesPerTranslatedInstruction = 512;

// Causes of synchronous traps.
constexpr uint64_t kFetchFault = 1, kIllegalInstruction = 2, kBreakpoint = 3, kLoadMisaligned = 4, kLoadFault = 5,
                   kStoreMisaligned = 6, kStoreFault = 7, kMachineEcall = 11;
constexpr uint32_t kAmoOpcode = 0x2F;
// The emulator reports an environment call as the user-mode one; the core is in machine mode.
constexpr uint32_t kEmulatorUserEcall = 8;

// Semihosting operations and the one file offered.
constexpr uint64_t kSysOpen = 0x01, kSysClose = 0x02, kSysWriteC = 0x03, kSysWrite0 = 0x04, kSysWrite = 0x05,
                   kSysRead = 0x06, kSysReadC = 0x07, kSysIsTty = 0x09, kSysSeek = 0x0A, kSysFlen = 0x0C,
                   kSysClock = 0x10, kSysTime = 0x11, kSysErrno = 0x13, kSysHeapInfo = 0x16, kSysExit = 0x18,
                   kSysExitExtended = 0x20, kSysElapsed = 0x30, kSysTickFreq = 0x31;
// The console, ":tt": opened for writing it is standard output (or standard error, opened for
// appending), for reading the console input (setConsoleInput). Files get handles from kFirstFile.
constexpr uint64_t kStdout = 1, kStderr = 2, kStdin = 3, kFirstFile = 4;
const char kConsoleName[] = ":tt";
// A SYS_WRITE is served this much per slice: a length the guest gives (up to 2^64) holds the
// simulation no longer than one piece takes.
constexpr uint64_t kWritePiece = 64u << 20;
// A string printed through SYS_WRITE0 that has no end within this is cut there, with a warning.
constexpr uint64_t kLongestString = 16u << 20;
constexpr uint64_t kApplicationExit = 0x20026;
constexpr uint64_t kElapsedTicksPerSecond = 1000000;
const char kFeaturesName[] = ":semihosting-features";
// Magic, then the feature byte: extended exit only.
const uint8_t kFeatures[] = {'S', 'H', 'F', 'B', 0x01};

int unicornRegister(uint32_t reg)
{
    if (reg < 32)
        return UC_RISCV_REG_X0 + static_cast<int>(reg);
    switch (reg) {
    case kRegPc: return UC_RISCV_REG_PC;
    case kRegMstatus: return UC_RISCV_REG_MSTATUS;
    case kRegMisa: return UC_RISCV_REG_MISA;
    case kRegMie: return UC_RISCV_REG_MIE;
    case kRegMtvec: return UC_RISCV_REG_MTVEC;
    case kRegMscratch: return UC_RISCV_REG_MSCRATCH;
    case kRegMepc: return UC_RISCV_REG_MEPC;
    case kRegMcause: return UC_RISCV_REG_MCAUSE;
    case kRegMtval: return UC_RISCV_REG_MTVAL;
    case kRegMip: return UC_RISCV_REG_MIP;
    case kRegMhartid: return UC_RISCV_REG_MHARTID;
    default: return UC_RISCV_REG_INVALID;
    }
}

// What counting per block needs to know of an instruction: its length, the x register it may
// write (over-approximated: 32 also stands for x1 besides rd), the memory access it makes, and
// whether it must run on the core that hooks every instruction.
struct Decoded
{
    uint32_t length = 4;
    uint32_t writes = 0;       // 0: none
    bool writesLink = false;   // x1 as well
    bool access = false;
    bool write = false;
    uint32_t base = 0;
    int64_t offset = 0;
    uint32_t width = 0;
    bool exact = false;
};

Decoded decodeForBlocks(uint32_t word)
{
    Decoded d;
    if ((word & 3) == 3) {
        const uint32_t opcode = word & 0x7F, rd = (word >> 7) & 31, f3 = (word >> 12) & 7;
        const int64_t immI = static_cast<int32_t>(word) >> 20;
        // Signed throughout: a store's negative offset (the pointer moved before it) stays negative.
        const int64_t immS = (static_cast<int32_t>(word & 0xFE000000u) >> 20) | static_cast<int32_t>((word >> 7) & 31);
        auto access = [&](bool write, int64_t offset, uint32_t width) {
            d.access = true;
            d.write = write;
            d.base = (word >> 15) & 31;
            d.offset = offset;
            d.width = width;
        };
        switch (opcode) {
        case 0x03: // loads
            if (f3 == 7)
                d.exact = true;
            access(false, immI, 1u << (f3 & 3));
            d.writes = rd;
            break;
        case 0x07: // floating-point loads
            if (f3 != 2 && f3 != 3)
                d.exact = true;
            access(false, immI, f3 == 2 ? 4 : 8);
            break;
        case 0x23: // stores
            if (f3 > 3)
                d.exact = true;
            access(true, immS, 1u << (f3 & 3));
            break;
        case 0x27: // floating-point stores
            if (f3 != 2 && f3 != 3)
                d.exact = true;
            access(true, immS, f3 == 2 ? 4 : 8);
            break;
        case 0x2F: // atomics
        case 0x73: // system: environment calls, wfi, mret, CSRs
            d.exact = true;
            break;
        case 0x0F: // fence.i
            d.exact = f3 != 0;
            break;
        case 0x63: // branches and the fused multiply-adds write no x register
        case 0x43:
        case 0x47:
        case 0x4B:
        case 0x4F: break;
        case 0x13:
        case 0x17:
        case 0x1B:
        case 0x33:
        case 0x37:
        case 0x3B:
        case 0x53:
        case 0x67:
        case 0x6F: d.writes = rd; break;
        default: d.exact = true; // custom and reserved opcodes: the emulator refuses them
        }
        return d;
    }
    d.length = 2;
    const uint32_t h = word & 0xFFFF, f3 = h >> 13, rd = (h >> 7) & 31;
    const uint32_t rdShort = 8 + ((h >> 2) & 7), rs1Short = 8 + ((h >> 7) & 7);
    const uint32_t wordOffset = (((h >> 10) & 7) << 3) | (((h >> 6) & 1) << 2) | (((h >> 5) & 1) << 6);
    const uint32_t doubleOffset = (((h >> 10) & 7) << 3) | (((h >> 5) & 3) << 6);
    const uint32_t doubleSpLoad = (((h >> 12) & 1) << 5) | (((h >> 5) & 3) << 3) | (((h >> 2) & 7) << 6);
    const uint32_t doubleSpStore = (((h >> 10) & 7) << 3) | (((h >> 7) & 7) << 6);
    auto access = [&](bool write, uint32_t base, uint32_t offset, uint32_t width) {
        d.access = true;
        d.write = write;
        d.base = base;
        d.offset = offset;
        d.width = width;
    };
    if (h == 0 || classifyCompressed(h) == MachineInstruction::Reserved) {
        d.exact = true; // the illegal instruction, and reserved shapes the core traps
        return d;
    }
    switch (h & 3) {
    case 0:
        switch (f3) {
        case 0: d.writes = rdShort; break;                                // c.addi4spn
        case 1: access(false, rs1Short, doubleOffset, 8); break;          // c.fld
        case 2: access(false, rs1Short, wordOffset, 4); d.writes = rdShort; break; // c.lw
        case 3: access(false, rs1Short, doubleOffset, 8); d.writes = rdShort; break; // c.ld
        case 5: access(true, rs1Short, doubleOffset, 8); break;           // c.fsd
        case 6: access(true, rs1Short, wordOffset, 4); break;             // c.sw
        case 7: access(true, rs1Short, doubleOffset, 8); break;           // c.sd
        default: d.exact = true;
        }
        break;
    case 1:
        if (f3 <= 3)
            d.writes = rd; // c.addi, c.addiw, c.li, c.lui and c.addi16sp
        else if (f3 == 4)
            d.writes = rs1Short;
        d.writesLink = f3 == 1; // c.jal where it still exists
        break;
    default:
        switch (f3) {
        case 0: d.writes = rd; break;                                     // c.slli
        case 1: access(false, 2, doubleSpLoad, 8); break;                 // c.fldsp
        case 2:                                                           // c.lwsp
            access(false, 2, (((h >> 12) & 1) << 5) | (((h >> 4) & 7) << 2) | (((h >> 2) & 3) << 6), 4);
            d.writes = rd;
            break;
        case 3: access(false, 2, doubleSpLoad, 8); d.writes = rd; break;  // c.ldsp
        case 4:
            if (h == 0x9002)
                d.exact = true; // c.ebreak
            d.writes = rd;     // c.mv, c.add
            d.writesLink = true; // c.jalr
            break;
        case 5: access(true, 2, doubleSpStore, 8); break;                 // c.fsdsp
        case 6: access(true, 2, (((h >> 9) & 15) << 2) | (((h >> 7) & 3) << 6), 4); break; // c.swsp
        default: access(true, 2, doubleSpStore, 8); break;                // c.sdsp
        }
    }
    return d;
}

bool writesRegister(const Decoded& d, uint32_t reg)
{
    return reg != 0 && (d.writes == reg || (d.writesLink && reg == 1));
}

std::string hexText(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

} // namespace

const char* coreRegisterName(uint32_t reg)
{
    static const char* const names[kRegisterCount] = {
        "x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",      "x10",      "x11",
        "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21",     "x22",      "x23",
        "x24", "x25", "x26", "x27", "x28", "x29", "x30", "x31", "pc",  "mstatus", "misa",     "mie",
        "mtvec", "mscratch", "mepc", "mcause", "mtval", "mip", "mhartid"};
    return reg < kRegisterCount ? names[reg] : "";
}

std::string exitReport(ProgramCore& core, int32_t code, uint64_t low, uint64_t high,
                       uint8_t (*readByte)(void* context, uint64_t address), void* context)
{
    std::string text = "exit " + std::to_string(code) + "\n";
    char line[64];
    for (uint32_t r = 1; r <= kRegPc; ++r) {
        std::snprintf(line, sizeof line, "%s %llx\n", coreRegisterName(r),
                      static_cast<unsigned long long>(core.readRegister(r)));
        text += line;
    }
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint64_t a = low;; ++a) {
        hash = (hash ^ readByte(context, a)) * 0x100000001b3ull;
        if (a == high)
            break;
    }
    std::snprintf(line, sizeof line, "memory %llx %llx %llx\n", static_cast<unsigned long long>(low),
                  static_cast<unsigned long long>(high), static_cast<unsigned long long>(hash));
    return text + line;
}

// A page of the emulator's map that is not the program's memory itself: a device window, whose
// loads and stores the emulator hands to the device, or a copy of memory the bus grants no direct
// access to, whose stores go on to the bus.
struct ProgramCore::Shadow
{
    ProgramCore* core = nullptr;
    uint64_t page = 0;
    bool writeThrough = false; // a copy of memory, not a device window
    uc_hook hook = 0;          // the copy's store hook
    alignas(4096) uint8_t bytes[kPage] = {};
};

struct EmulatorHooks
{
    // Runs before every instruction, so its common path is one comparison, a count and a look at
    // the marks of a recent page; what needs more (the slice's end, breakpoints, pages not at hand,
    // the instructions performed here) is called from its tail, so the common path saves nothing.
    static void code(uc_engine* uc, uint64_t address, uint32_t size, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        // Noted first: an instruction the core stops before is translated all the same.
        if (__builtin_expect((address & ~(kPage - 1)) != c.lastCorePage_, 0))
            notedPage(c, address, size);
        if (__builtin_expect(c.executed_ >= c.watchLimit_, 0))
            return watched(uc, address, size, c);
        counted(c, address, size);
    }

    // The slice's count is reached, there are breakpoints to look for, or work from another
    // thread waits.
    [[gnu::noinline]] static void watched(uc_engine* uc, uint64_t address, uint32_t size, ProgramCore& c)
    {
        if (c.singleFix_.pc != ~uint64_t(0))
            c.finishSingle(true);
        if (c.executed_ >= c.budget_ || c.executed_ >= c.firstPart_ || c.endForHostWork() || c.coreCode_.full) {
            c.lib_->emuStop(uc);
            return;
        }
        if (c.watching_ && c.stopsAt(address)) {
            c.lib_->emuStop(uc);
            return;
        }
        if (c.executed_ >= c.stintEnd_ && !c.watching_) {
            // The fast emulator goes on from here.
            c.lib_->emuStop(uc);
            return;
        }
        counted(c, address, size);
    }

    static inline void counted(ProgramCore& c, uint64_t address, uint32_t size)
    {
        ++c.executed_;
        ++c.countedOneByOne_;
        c.lastPc_ = address;
        // The marks of the pages the code last ran in are at hand; others are looked up.
        const ProgramCore::ScanSlot& slot = c.scanSlots_[(address / kPage) % ProgramCore::kScanSlots];
        if (slot.page != (address & ~(kPage - 1)))
            return lookedUp(c, address);
        if ((*slot.marks)[(address & (kPage - 1)) / 2])
            return performed(c, address);
    }

    // The emulator gives the size of an instruction it refuses as 0 (16 bits) or -4 (32 bits).
    [[gnu::noinline]] static void notedPage(ProgramCore& c, uint64_t address, uint32_t size)
    {
        c.lastCorePage_ = address & ~(kPage - 1);
        ProgramCore::notePages(c.corePages_, address, std::min<uint32_t>(size, 4));
    }

    [[gnu::noinline]] static void lookedUp(ProgramCore& c, uint64_t address)
    {
        if (c.performedHere(address))
            c.perform(address);
    }

    [[gnu::noinline]] static void performed(ProgramCore& c, uint64_t address) { c.perform(address); }

    // Each emulator's new translations, before they run: once their estimate is full, the
    // emulator stops before its next block (its next instruction) and is flushed.
    static void translated(uc_engine* uc, uc_tb* block, uc_tb*, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        if (uc == c.fast_)
            c.generated_[ProgramCore::blockSet(block->pc)] =
                ProgramCore::GeneratedBlock{block->pc, block->size, block->icount};
        ProgramCore::TranslatedCode& t = uc == c.uc_ ? c.coreCode_ : uc == c.fast_ ? c.fastCode_ : c.loopCode_;
        t.bytes += kBytesPerTranslatedBlock + kBytesPerTranslatedInstruction * block->icount;
        if (!t.full && t.bytes >= kTranslationBudget) {
            t.full = true;
            c.watch();
        }
    }

    static void interrupt(uc_engine* uc, uint32_t number, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        c.pendingException_ = number;
        c.lib_->emuStop(uc);
    }

    // A store to a copied page: the copy keeps it and the bus gets it.
    static void copyWrite(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t value, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        c.reachingDevice();
        if (!c.memory_.deviceWrite(address, static_cast<uint32_t>(size), static_cast<uint64_t>(value)))
            c.deviceFault(uc, true, address);
    }

    // Device windows are the emulator's own I/O regions: memory hooks would send every access of
    // the program, not only these, through the emulator's slow path.
    static uint64_t deviceRead(uc_engine* uc, uint64_t offset, unsigned size, void* window)
    {
        ProgramCore::Shadow& w = *static_cast<ProgramCore::Shadow*>(window);
        return w.core->windowRead(uc, w.page + offset, size);
    }

    static void deviceWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* window)
    {
        ProgramCore::Shadow& w = *static_cast<ProgramCore::Shadow*>(window);
        w.core->windowWrite(uc, w.page + offset, size, value);
    }
    // The interpreter's control-register instructions on the core's registers, made at the count
    // of their instruction as the core makes them.
    static ProgramInterpreter::Device interpreterCsr(void* self, uint32_t word, uint64_t operand, uint64_t before,
                                                     uint64_t& budget, uint64_t& value)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        const uint64_t start = c.executed_;
        if (c.stopRequested_ || start + before >= c.firstPart_ || !ProgramCore::interpretedCsr(word))
            return ProgramInterpreter::Device::Refused;
        c.executed_ = start + before + 1;
        const bool made = c.csrAccess(decodeCsr(word), operand, value);
        // A write may end the slice sooner (an interrupt it enables is taken next).
        budget = c.budget_ - start;
        c.executed_ = start;
        return made ? ProgramInterpreter::Device::Made : ProgramInterpreter::Device::Refused;
    }
    // The interpreter's device accesses, made as the core's emulator makes them: in the slice's
    // first part, at the count of their instruction, to pages the core holds as device windows.
    static ProgramInterpreter::Device interpreterDevice(void* self, uint64_t address, uint32_t size, bool write,
                                                        uint64_t& value, uint64_t before, uint64_t& budget,
                                                        InterpreterRegion& window)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        const uint64_t start = c.executed_;
        if (c.stopRequested_ || !c.pendingInvalidations_.empty() || start + before >= c.firstPart_ ||
            !c.deviceWindowAt(address))
            return ProgramInterpreter::Device::Refused;
        window.low = address & ~(kPage - 1);
        window.high = window.low + (kPage - 1);
        c.executed_ = start + before + 1;
        c.half_.pending = false;
        c.reachingDevice();
        const bool made = write ? c.memory_.deviceWrite(address, size, value) : c.memory_.deviceRead(address, size, value);
        // The access may end the slice sooner (an interrupt raised, the run-on given up).
        budget = c.budget_ - start;
        c.executed_ = start;
        if (made)
            return ProgramInterpreter::Device::Made;
        c.faultIsWrite_ = write;
        c.faultAddress_ = address;
        return ProgramInterpreter::Device::Failed;
    }

    static bool unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        c.faultAddress_ = address;
        // The emulator tries the access again once the page is there: a device window's
        // first load or store reaches the device through its region. A fetch is refused even
        // so and its block started again: the emulator would keep what it translated from the
        // page it found unmapped apart from the page, where no drop of the page's translations
        // (fence.i, a debugger's write, a device's) reaches it, and run it for ever after.
        if (type != UC_MEM_FETCH_UNMAPPED)
            return c.mapOnTouch(address, false);
        c.fetchMapped_ = c.mapOnTouch(address, true);
        return false;
    }

    // The fast emulator's hooks. The block hook runs before every block, so its common path (a
    // block described already that fits in the slice, not to be handed over) saves nothing and
    // calls nothing. It starts a cache line of its own: where code elsewhere in the file moved it
    // across one, two busy cores took 2 % longer.
    [[gnu::aligned(64)]] static void block(uc_engine* uc, uint64_t address, uint32_t size, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        // The block counted last running again at once (a loop of one block): its slot is the
        // last one already, and its figures are at hand.
        const uint64_t again = c.executed_ + c.repeat_.instructions;
        if (__builtin_expect(address == c.repeat_.start && size == c.repeat_.size && again <= c.blockLimit_, 1)) {
            c.executed_ = again;
            return;
        }
        ProgramCore::Block& b = c.blocks_[(address / 2) % ProgramCore::kBlockSlots * ProgramCore::kBlockWays];
        const uint64_t after = c.executed_ + b.instructions;
        if (__builtin_expect(b.start != address || b.shape != (size | c.blockShape_) || after > c.blockLimit_, 0))
            return otherWay(uc, address, size, c, b);
        counted(c, b, after);
        c.repeat_.start = address;
        c.repeat_.size = size;
        c.repeat_.instructions = b.instructions;
    }

    // The set's second way, as cheaply: two blocks of one set run in turn.
    [[gnu::noinline]] static void otherWay(uc_engine* uc, uint64_t address, uint32_t size, ProgramCore& c,
                                           ProgramCore::Block& first)
    {
        // A block of the common path that would pass the slice's end, as the slice of a busy core
        // beside others ends: it stops before it without the search for its slot.
        if (first.start == address && first.shape == (size | c.blockShape_) && !c.loopWatch_.armed &&
            c.executed_ + first.instructions > c.budget_)
            return stopBefore(uc, c, address, true);
        // A counted loop's block, described and of the common path but for being one: the loop is
        // entered.
        if (first.loop && first.start == address && first.size == size && first.generation == c.blockGeneration_ &&
            !first.exact && !first.floats) {
            const uint64_t after = c.executed_ + first.instructions;
            if (after <= c.blockLimit_)
                return c.loopEntered(first, after);
        }
        const uint32_t set = static_cast<uint32_t>(&first - c.blocks_.get()) / ProgramCore::kBlockWays;
        ProgramCore::Block& b = (&first)[1];
        const uint64_t after = c.executed_ + b.instructions;
        c.repeat_.start = ~uint64_t(0);
        if (b.start != address || b.shape != (size | c.blockShape_) || after > c.blockLimit_)
            return unusualBlock(uc, address, size, c, set);
        counted(c, b, after);
    }

    // The block's slot stands for where it starts, its size and the count before it, read only
    // where the fast emulator stops inside it: one store here instead of three.
    static inline void counted(ProgramCore& c, ProgramCore::Block& b, uint64_t after)
    {
        c.lastBlock_ = &b;
        c.executed_ = after;
    }

    // Stopped here, the block does not run (the emulator's pc is not kept up to date here).
    static void stopBefore(uc_engine* uc, ProgramCore& c, uint64_t address, bool atBudget)
    {
        // The block was translated, whether or not it was described.
        c.noteFastPage(address);
        c.fastStop_ = address;
        c.fastAtBudget_ = atBudget;
        c.lib_->emuStop(uc);
    }

    // A block not described yet, one to stop before, one while stores are looked at or
    // frequent, one with floating-point instructions, or any while work from another thread waits.
    [[gnu::noinline]] static void unusualBlock(uc_engine* uc, uint64_t address, uint32_t size, ProgramCore& c,
                                               uint32_t set)
    {
        if (c.endForHostWork())
            return stopBefore(uc, c, address, true);
        if (c.fastCode_.full)
            return stopBefore(uc, c, address, false);
        // The limit set to look at a loop again is reached: the limits are as they were, and the
        // loop, where it still runs, is looked at below.
        if (c.loopWatch_.armed) {
            c.loopWatch_.armed = false;
            c.limitBlocks();
            c.loopWatch_.looked = address == c.loopWatch_.start;
        }
        ProgramCore::Block& b = c.slotFor(set, address, size);
        if (b.start != address || b.size != size || b.generation != c.blockGeneration_) {
            c.keepLastBlock(&b);
            ProgramCore::FloatBlock& floats = c.floatBlocks_[&b - c.blocks_.get()];
            if (const ProgramCore::Recalled* r = c.recall(address, size)) {
                b = r->block;
                floats = r->floats;
                c.loopMisses_[&b - c.blocks_.get()] = 0;
            } else {
                c.describeBlock(b, address, size);
                b.seal();
                c.recalled_.put(ProgramCore::Recalled{b, floats}, c.blockGeneration_);
            }
        }
        const uint64_t after = c.executed_ + b.instructions;
        // Device and control-register accesses only in the slice's first part, as the core makes them.
        const bool interpreted = b.exact == ProgramCore::Block::kAtomics || b.exact == ProgramCore::Block::kTangled ||
                                 (b.exact == ProgramCore::Block::kBrief && c.executed_ < c.firstPart_);
        if (interpreted && after <= c.budget_) {
            // Unless the interpreter gave it back at once (it starts with an instruction the
            // interpreter leaves to the emulators): then the core runs it.
            if (address != c.noHandOverAt_) {
                c.noteFastPage(address);
                return c.handOverBefore(uc, address, b.exact == ProgramCore::Block::kBrief);
            }
            c.noHandOverAt_ = ~uint64_t(0);
        }
        // A device or control-register block past the slice's first part waits for the next
        // slice, which starts fast again: only the first part's end stopped it.
        if (b.exact || after > c.budget_)
            return stopBefore(uc, c, address, !b.exact || (b.exact == ProgramCore::Block::kBrief && !interpreted));
        if (after > c.blockLimit_ && !c.watchStores(uc, b, address))
            return;
        if (b.floats && !c.enterFloatBlock(b, c.floatBlocks_[&b - c.blocks_.get()]))
            return stopBefore(uc, c, address, false);
        if (b.loop && after <= c.blockLimit_) {
            if (!c.loopWatch_.looked)
                return c.loopEntered(b, after);
            c.loopWatch_.looked = false;
            c.loopMisses_[&b - c.blocks_.get()] = 0;
            if (c.loopWanted(uc, b, address))
                return stopBefore(uc, c, address, false);
            // Too few rounds left here: the loop goes on on the common path.
            counted(c, b, after);
            c.repeat_ = {address, size, b.instructions};
            return;
        }
        counted(c, b, after);
    }

    // The loop emulator's exceptions and the memory it cannot map end its run, which is given up.
    static void loopInterrupt(uc_engine* uc, uint32_t, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        c.loopFault_ = true;
        c.lib_->emuStop(uc);
    }
    static bool loopUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        if (type == UC_MEM_READ_UNMAPPED && c.mapLoop(address, true))
            return true;
        c.loopFault_ = true;
        return false;
    }

    static bool fastUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        if ((type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED) && c.mapFast(address))
            return true;
        // A fetch is refused once its page is mapped, as on the core's emulator, and the block
        // started again.
        if (type == UC_MEM_FETCH_UNMAPPED && c.mapFast(address)) {
            c.fastFetchMapped_ = true;
            return false;
        }
        c.fastFault_ = true;
        c.fastFaultWrite_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        c.fastFaultAddress_ = address;
        return false;
    }

    static void fastInterrupt(uc_engine* uc, uint32_t number, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        c.pendingException_ = number;
        c.lib_->emuStop(uc);
    }
};

ProgramCore::ProgramCore(CoreMemory& memory, uint32_t hartId, bool semihosting)
    : memory_(memory), hartId_(hartId), semihosting_(semihosting)
{
}

ProgramCore::~ProgramCore() { close(); }

void ProgramCore::close()
{
    if (uc_)
        lib_->close(uc_);
    uc_ = home_ = nullptr;
    if (fast_)
        lib_->close(fast_);
    fast_ = nullptr;
    if (loop_)
        lib_->close(loop_);
    loop_ = nullptr;
    loopMapped_.clear();
    loopPages_.clear();
    loopRefused_.clear();
    loopStale_ = false;
    loopMisses_.reset();
    loopWatch_ = LoopWatch();
    loopRun_ = LoopRun();
    coreCode_ = fastCode_ = loopCode_ = TranslatedCode();
    if (context_)
        lib_->contextFree(context_);
    context_ = nullptr;
    if (reservationState_)
        lib_->contextFree(reservationState_);
    reservationState_ = nullptr;
    reservationAt_ = 0;
    registersAt_ = kNowhere;
    fastMapped_.clear();
    blocks_.reset();
    generated_.reset();
    floatBlocks_.reset();
    interpreter_.reset();
    mapped_.clear();
    direct_.clear();
    joinDue_ = false;
    shadows_.clear();
    shedPages_ = false;
    devicePage_ = ~uint64_t(0);
    pendingInvalidations_.clear();
    openFeatureFiles_.clear();
    pendingWrites_.clear();
    scanned_.clear();
    forgetScanSlots();
}

bool ProgramCore::reset(uint64_t pc)
{
    close();
    error_.clear();
    lib_ = &emulatorLibrary();
    if (!lib_->error.empty()) {
        error_ = lib_->error;
        return false;
    }
    uc_err e = lib_->open(UC_ARCH_RISCV, UC_MODE_RISCV64, &uc_);
    if (e != UC_ERR_OK) {
        uc_ = nullptr;
        error_ = std::string("cannot start the emulator: ") + lib_->strerror(e);
        return false;
    }
    home_ = uc_;
    lib_->useExits(uc_);
    uc_hook h;
    // Every instruction counts, so that a slice ends at an exact count wherever it stops.
    e = lib_->hookAdd(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&EmulatorHooks::code), this, 1, 0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&EmulatorHooks::interrupt), this, 1, 0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&EmulatorHooks::unmapped), this, 1,
                        0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(uc_, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(&EmulatorHooks::translated),
                          this, 1, 0);
    if (e != UC_ERR_OK) {
        error_ = std::string("cannot hook the emulator: ") + lib_->strerror(e);
        close();
        return false;
    }
    // The block-counting emulator is made when a slice first wants it: a core that only ever runs
    // short slices (or none) never pays for a second engine.
    fastFailed_ = false;
    loopFailed_ = false;
    findStatePlaces();
    longReservation_.held = false;
    for (const uint32_t reg : {uint32_t(kRegPc), uint32_t(kRegMstatus), uint32_t(kRegMhartid), 10u})
        writeRegister(reg, resetValue(reg, pc));
    lines_ = 0;
    nextHandle_ = kFirstFile;
    retired_ = 0;
    countedInBlocks_ = 0;
    loopRounds_ = 0;
    blocksDescribed_ = 0;
    countedOneByOne_ = 0;
    stint_ = kStint;
    fastAgainAt_ = kFirstStint;
    interpreting_ = handOver_ = false;
    storesAre(Stores::Rare);
    lookAt_ = 0; // the first fast run looks
    noHandOverAt_ = ~uint64_t(0);
    interpreted_ = handedRun_ = 0;
    counterOffset_[0] = counterOffset_[1] = 0;
    countInhibit_ = 0;
    semihostingErrno_ = 0;
    hookFailed_ = false;
    resumeAt_ = ~uint64_t(0);
    half_ = HalfAccess();
    watch();
    return true;
}

// The emulator keeps a core's reservation as the reserved address (all ones for none) right
// after the pc in its saved state, and says nothing of it otherwise. Where that is, is found once
// per engine: the pc set to a mark, the state saved, the mark looked for, and a fresh engine's
// "none" expected beside it. Anything else leaves the place unknown. The x registers' places are
// found the same way, each with a mark of its own.
void ProgramCore::findStatePlaces()
{
    reservationAt_ = 0;
    registersAt_ = kNowhere;
    if (!lib_->contextSize || lib_->contextAlloc(uc_, &reservationState_) != UC_ERR_OK) {
        reservationState_ = nullptr;
        return;
    }
    const size_t size = lib_->contextSize(uc_);
    constexpr uint64_t kMark = 0x7E5E7A7105C0DE00ull;
    uint64_t mark = kMark;
    // The x registers each with a mark of its own as well (x1's, x2's, ... from kMark + 1), so
    // that their places are found too.
    int ids[31];
    uint64_t values[31];
    void* pointers[31];
    for (int i = 0; i < 31; ++i) {
        ids[i] = UC_RISCV_REG_X1 + i;
        values[i] = kMark + 1 + static_cast<uint64_t>(i);
        pointers[i] = &values[i];
    }
    const bool marked = lib_->regWriteBatch(uc_, ids, pointers, 31) == UC_ERR_OK;
    if (lib_->regWrite(uc_, UC_RISCV_REG_PC, &mark) == UC_ERR_OK &&
        lib_->contextSave(uc_, reservationState_) == UC_ERR_OK)
        lookForPlaces(size, kMark, marked);
    // The marks go whether or not they were found: the program starts with its x registers 0.
    for (uint64_t& v : values)
        v = 0;
    lib_->regWriteBatch(uc_, ids, pointers, 31);
}

// The places of the marks findStatePlaces() wrote, in the state it saved: the pc's mark, x1's
// mark + 1 and the others' after it.
void ProgramCore::lookForPlaces(size_t size, uint64_t mark, bool marked)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(reservationState_);
    auto word = [bytes](size_t at) {
        uint64_t w = 0;
        std::memcpy(&w, bytes + at, 8);
        return w;
    };
    size_t found = 0, x1 = 0;
    unsigned marks = 0, firsts = 0;
    for (size_t at = 0; at + 16 <= size; at += 8) {
        if (word(at) == mark) {
            found = at;
            ++marks;
        }
        if (word(at) == mark + 1) {
            x1 = at;
            ++firsts;
        }
    }
    if (marks == 1 && word(found + 8) == ~uint64_t(0))
        reservationAt_ = found + 8;
    // x0, always 0, before x1, and x31 last; the pc's place is the mark's.
    bool inOrder = marked && marks == 1 && firsts == 1 && x1 >= 8 && x1 + 31 * 8 <= size && word(x1 - 8) == 0;
    for (int i = 1; inOrder && i < 31; ++i)
        inOrder = word(x1 + 8 * static_cast<size_t>(i)) == mark + 1 + static_cast<uint64_t>(i);
    if (inOrder) {
        registersAt_ = x1 - 8;
        pcAt_ = found;
    }
}

bool ProgramCore::reservation(uint64_t& address, uint64_t& value)
{
    if (!reservationAt_ || lib_->contextSave(home_, reservationState_) != UC_ERR_OK)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(reservationState_) + reservationAt_;
    std::memcpy(&address, bytes, 8);
    std::memcpy(&value, bytes + 8, 8);
    return address != ~uint64_t(0);
}

uint64_t ProgramCore::resetValue(uint32_t reg, uint64_t pc) const
{
    switch (reg) {
    case kRegPc: return pc;
    case kRegMstatus: return kMstatusMpp;
    // The hart number in a0 as well: the emulator's mhartid is fixed.
    case kRegMhartid:
    case 10: return hartId_;
    default: return 0;
    }
}

uint64_t ProgramCore::readRegister(uint32_t reg)
{
    if (reg == 0 || !home_)
        return 0;
    if (reg == kRegMhartid)
        return hartId_;
    const int id = unicornRegister(reg);
    uint64_t v = 0;
    if (id != UC_RISCV_REG_INVALID)
        lib_->regRead(home_, id, &v);
    if (reg == kRegMip)
        v |= lines_;
    // Machine mode only: misa offers no other mode and every trap returns to machine mode.
    if (reg == kRegMisa)
        v &= kMisaOffered;
    if (reg == kRegMstatus)
        v |= kMstatusMpp;
    return v;
}

void ProgramCore::writeRegister(uint32_t reg, uint64_t value)
{
    if (reg == 0 || !home_)
        return;
    if (reg == kRegMstatus) {
        value |= kMstatusMpp;
        floatOn_ = (value & kMstatusFs) != 0;
    }
    // Only the machine-mode enables exist, for the program's writes and a debugger's alike: the
    // supervisor's and the hypervisor's read 0.
    if (reg == kRegMie)
        value &= kMieMachine;
    const int id = unicornRegister(reg);
    if (id != UC_RISCV_REG_INVALID)
        lib_->regWrite(home_, id, &value);
}

void ProgramCore::setBreakpoints(std::vector<uint64_t> addresses, std::vector<AddressRange> ranges)
{
    std::sort(addresses.begin(), addresses.end());
    breakpoints_ = std::move(addresses);
    // Empty ranges never stop the core.
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const AddressRange& r) { return r.size == 0; }),
                 ranges.end());
    ranges_ = std::move(ranges);
    watch();
}

bool ProgramCore::inRange(uint64_t address) const
{
    for (const AddressRange& r : ranges_)
        if (address >= r.start && address - r.start < r.size)
            return true;
    return false;
}

void ProgramCore::watch()
{
    watching_ = !breakpoints_.empty() || !ranges_.empty() || resumeAt_ != ~uint64_t(0);
    setLimit(watchLimit_, watching_ || singleFix_.pc != ~uint64_t(0) || coreCode_.full
                              ? 0
                              : std::min(std::min(budget_, firstPart_), stintEnd_));
    limitBlocks();
}

// Stored, then the mark read, as hostWorkWaiting() stores the mark, then the limits (all
// sequentially consistent): one of the two sides leaves the limit at 0 while work waits.
void ProgramCore::setLimit(uint64_t& limit, uint64_t value)
{
    __atomic_store_n(&limit, value, __ATOMIC_SEQ_CST);
    if (value != 0 && hostWaiting_.load())
        __atomic_store_n(&limit, 0, __ATOMIC_SEQ_CST);
}

void ProgramCore::hostWorkWaiting()
{
    hostWaiting_.store(true);
    __atomic_store_n(&watchLimit_, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&blockLimit_, 0, __ATOMIC_SEQ_CST);
}

// The next slice works its limits out as it starts.
void ProgramCore::hostWorkDone() { hostWaiting_.store(false); }

bool ProgramCore::endForHostWork()
{
    if (!inSlice_ || executed_ == 0 || !hostWaiting_.load(std::memory_order_relaxed))
        return false;
    budget_ = executed_;
    watch();
    return true;
}

void ProgramCore::reachingDevice()
{
    if (inSlice_ && budget_ > firstPart_) {
        budget_ = std::max(firstPart_, executed_);
        watch();
    }
}

// Whether the instruction at address stops the slice as a breakpoint before it runs.
bool ProgramCore::stopsAt(uint64_t address)
{
    if (address == resumeAt_) {
        resumeAt_ = ~uint64_t(0);
        watch();
        return false;
    }
    if (!std::binary_search(breakpoints_.begin(), breakpoints_.end(), address) && !inRange(address))
        return false;
    breakpointHit_ = true;
    resumeAt_ = address;
    watch();
    return true;
}

void ProgramCore::requestStop()
{
    stopRequested_ = true;
    // The code hook ends the slice before the next instruction. Stopping the emulator from
    // inside an access would abandon the instruction after its device access was made: the
    // next slice would run it, and the access, again.
    if (inSlice_) {
        budget_ = executed_;
        watch();
    }
}

void ProgramCore::endSliceWithin(uint64_t instructions)
{
    if (!inSlice_ || budget_ <= executed_ || budget_ - executed_ <= instructions)
        return;
    budget_ = executed_ + instructions;
    watch();
}

void ProgramCore::setInterruptLines(uint64_t bits)
{
    const uint64_t raised = bits & ~lines_;
    lines_ = bits;
    if (raised && inSlice_)
        requestStop();
}

// The emulator hands a device window an 8-byte access as two 4-byte halves, low half first: the
// device sees the one 8-byte access the instruction made (an aligned one; others arrive as the
// emulator splits them).
bool ProgramCore::wideAccess()
{
    uint32_t length = 0;
    const uint32_t word = instructionAt(lastPc_, length);
    if (length == 4) {
        const uint32_t opcode = word & 0x7F, width = (word >> 12) & 7;
        // ld, sd, fld, fsd and the doubleword atomics
        return width == 3 && (opcode == 0x03 || opcode == 0x23 || opcode == 0x07 || opcode == 0x27 || opcode == 0x2F);
    }
    // c.fld, c.ld, c.fsd, c.sd and their stack-pointer forms
    const uint32_t quadrant = word & 3, funct3 = (word >> 13) & 7;
    return length == 2 && (quadrant == 0 || quadrant == 2) && (funct3 & 1) == 1;
}

uint64_t ProgramCore::windowRead(uc_engine* uc, uint64_t address, unsigned size)
{
    if (half_.pending && !half_.write && size == 4 && address == half_.address) {
        half_.pending = false;
        return half_.value;
    }
    half_.pending = false;
    reachingDevice();
    const bool wide = size == 4 && (address & 7) == 0 && wideAccess();
    uint64_t v = 0;
    if (!memory_.deviceRead(address, wide ? 8 : size, v)) {
        deviceFault(uc, false, address);
        v = 0;
    }
    if (wide) {
        half_ = HalfAccess{true, false, address + 4, v >> 32};
        return v & 0xFFFFFFFFu;
    }
    return v;
}

void ProgramCore::windowWrite(uc_engine* uc, uint64_t address, unsigned size, uint64_t value)
{
    if (half_.pending && half_.write && size == 4 && address == half_.address) {
        half_.pending = false;
        if (!memory_.deviceWrite(address - 4, 8, half_.value | (value << 32)))
            deviceFault(uc, true, address - 4);
        return;
    }
    half_.pending = false;
    reachingDevice();
    if (size == 4 && (address & 7) == 0 && wideAccess()) {
        half_ = HalfAccess{true, true, address + 4, value & 0xFFFFFFFFu};
        return;
    }
    if (!memory_.deviceWrite(address, size, value))
        deviceFault(uc, true, address);
}

void ProgramCore::deviceFault(uc_engine* uc, bool write, uint64_t address)
{
    if (accessFault_)
        return;
    accessFault_ = true;
    faultIsWrite_ = write;
    faultAddress_ = address;
    faultPc_ = lastPc_;
    // A refused load leaves its destination as it was, but the emulator writes a floating-point
    // load's all the same: its value now, before the write, goes back with the trap.
    refusedFloatLoad_ = RefusedFloatLoad();
    uint32_t length = 0;
    const uint32_t word = write ? 0 : instructionAt(lastPc_, length);
    const uint32_t h = word & 0xFFFF;
    if (length == 4 && (word & 0x7F) == 0x07 && ((word >> 12) & 7) >= 2 && ((word >> 12) & 7) <= 3)
        refusedFloatLoad_.reg = (word >> 7) & 31; // flw, fld
    else if (length == 2 && (h & 0xE003) == 0x2000)
        refusedFloatLoad_.reg = 8 + ((h >> 2) & 7); // c.fld
    else if (length == 2 && (h & 0xE003) == 0x2002)
        refusedFloatLoad_.reg = (h >> 7) & 31; // c.fldsp
    else
        refusedFloatLoad_.reg = ~uint32_t(0);
    if (refusedFloatLoad_.reg != ~uint32_t(0)) {
        refusedFloatLoad_.pending = true;
        lib_->regRead(uc, UC_RISCV_REG_F0 + static_cast<int>(refusedFloatLoad_.reg), &refusedFloatLoad_.value);
    }
    lib_->emuStop(uc);
}

bool ProgramCore::wakeable() { return (lines_ & readRegister(kRegMie)) != 0; }

bool ProgramCore::enterInterrupt() { return uc_ && !inSlice_ && takeInterrupt(); }

bool ProgramCore::atBreakpoint()
{
    if (!uc_ || inSlice_ || (breakpoints_.empty() && ranges_.empty()))
        return false;
    const uint64_t pc = readRegister(kRegPc);
    if (!std::binary_search(breakpoints_.begin(), breakpoints_.end(), pc) && !inRange(pc))
        return false;
    resumeAt_ = pc;
    watch();
    return true;
}

void ProgramCore::flushCode()
{
    if (uc_)
        lib_->ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
    coreCode_ = TranslatedCode();
    corePages_.clear();
    lastCorePage_ = ~uint64_t(0);
    dropTranslations(fast_, fastPages_);
    forgetScans(0, ~uint64_t(0));
}

void ProgramCore::notePages(std::set<uint64_t>& pages, uint64_t address, uint64_t size)
{
    const uint64_t first = address & ~(kPage - 1);
    const uint64_t last = (address + std::max<uint64_t>(size, 1) - 1) & ~(kPage - 1);
    for (uint64_t page = first; page - first <= last - first + kPage; page += kPage)
        pages.insert(page);
}

// An emulator's translations, run by run of the pages it may hold them from: a whole flush costs
// tens of milliseconds, seconds in an emulator that has not run yet, and the library's drop of
// a range costs about a thousand host instructions for every page in it, code or not.
// The fast emulator starts and stops in a few pages at every slice: the last one noted is not
// looked up in the set again.
void ProgramCore::noteFastPage(uint64_t address)
{
    const uint64_t page = address & ~(kPage - 1);
    if (page == lastFastPage_)
        return;
    lastFastPage_ = page;
    notePages(fastPages_, address, 4);
}

void ProgramCore::dropTranslations(uc_engine* uc, std::set<uint64_t>& pages)
{
    if (uc == uc_)
        lastCorePage_ = ~uint64_t(0);
    if (&pages == &fastPages_)
        lastFastPage_ = ~uint64_t(0);
    if (!uc) {
        pages.clear();
        return;
    }
    for (auto it = pages.begin(); it != pages.end();) {
        const uint64_t low = *it;
        uint64_t high = low;
        for (++it; it != pages.end() && *it == high + kPage; ++it)
            high = *it;
        const uint64_t end = high + kPage;
        lib_->removeCache(uc, low, end == 0 ? ~uint64_t(0) : end);
    }
    pages.clear();
}

// Between runs only: the library flushes nothing that a running block may still go to.
void ProgramCore::flushWhenFull(uc_struct* uc, TranslatedCode& code, std::set<uint64_t>& pages)
{
    if (!code.full)
        return;
    lib_->ctl(uc, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
    code = TranslatedCode();
    pages.clear();
    if (uc == uc_)
        lastCorePage_ = ~uint64_t(0);
    watch();
}

void ProgramCore::flushCode(uint64_t low, uint64_t high)
{
    if (uc_)
        lib_->removeCache(uc_, low, high == ~uint64_t(0) ? high : high + 1);
    if (fast_)
        lib_->removeCache(fast_, low, high == ~uint64_t(0) ? high : high + 1);
    forgetScans(low, high);
}

// The last block counted keeps its description when its slot is about to be overwritten (by
// another block's, or cleared when slot is null).
void ProgramCore::keepLastBlock(Block* slot)
{
    repeat_.start = ~uint64_t(0);
    if (lastBlock_ && lastBlock_ != &lastKept_ && (!slot || slot == lastBlock_)) {
        lastKept_ = *lastBlock_;
        lastBlock_ = &lastKept_;
    }
}

// Code changed (or may have): every block is described again when it next runs.
void ProgramCore::forgetBlocks()
{
    repeat_.start = ~uint64_t(0);
    loopStale();
    if (++blockGeneration_ > kLastBlockGeneration) {
        blockGeneration_ = 1;
        keepLastBlock(nullptr);
        recalled_.clear();
        if (blocks_)
            for (uint32_t i = 0; i < kBlockWays * kBlockSlots; ++i)
                blocks_[i] = Block();
    }
    blockShape_ = Block::shapeOf(0, blockGeneration_, false);
    if (interpreter_)
        interpreter_->forgetCode();
}

void ProgramCore::forgetScans(uint64_t low, uint64_t high)
{
    if (low == 0 && high == ~uint64_t(0)) {
        scanned_.clear();
    } else {
        for (auto it = scanned_.begin(); it != scanned_.end();)
            it = it->first + kPage - 1 < low || it->first > high ? std::next(it) : scanned_.erase(it);
    }
    forgetScanSlots();
    forgetBlocks();
}

// Code pages are scanned when they first run, at every halfword: a mark where no instruction
// starts is never reached, and the word is decoded again when one is. Code the program changes
// after it ran keeps the marks of its first scan (a debugger's writes and a reset forget them).
void ProgramCore::forgetScanSlots()
{
    for (ScanSlot& slot : scanSlots_)
        slot = ScanSlot();
    for (PerformedWord& w : performedWords_)
        w = PerformedWord();
}

bool ProgramCore::performedHere(uint64_t address)
{
    const uint64_t page = address & ~(kPage - 1);
    auto it = scanned_.find(page);
    if (it == scanned_.end()) {
        std::unique_ptr<Marks> marks(new Marks());
        uint8_t bytes[kPage + 2] = {};
        if (lib_->memRead(uc_, page, bytes, kPage) == UC_ERR_OK) {
            // The last halfword may start an instruction that ends on the next page.
            lib_->memRead(uc_, page + kPage, bytes + kPage, 2);
            for (uint32_t o = 0; o < kPage; o += 2) {
                uint32_t word;
                std::memcpy(&word, bytes + o, 4);
                if (((word & 3) == 3 ? classifyInstruction(word) : classifyCompressed(word)) != MachineInstruction::None)
                    marks->set(o / 2);
            }
        }
        it = scanned_.emplace(page, std::move(marks)).first;
    }
    scanSlots_[(address / kPage) % kScanSlots] = ScanSlot{page, it->second.get()};
    return it->second->test((address & (kPage - 1)) / 2);
}

// From the code hook, after the instruction was counted: the emulator goes on at the pc written
// here, so the instruction itself does not run.
void ProgramCore::perform(uint64_t address)
{
    // The floating-point words performed last, by their address: a loop over a few of them reads
    // and decodes each once (code the program changes without fence.i keeps its first reading,
    // as its marks do). Other words are read each time.
    PerformedWord& seen = performedWords_[(address / 4) % kPerformedWords];
    if (seen.address != address) {
        uint32_t length = 0;
        const uint32_t read = instructionAt(address, length);
        if (length == 0)
            return;
        seen = PerformedWord{address, read,
                             length == 4 ? classifyInstruction(read) : classifyCompressed(read), floatEffects(read)};
        if (seen.kind != MachineInstruction::SingleFloat && seen.kind != MachineInstruction::FloatMinMax &&
            seen.kind != MachineInstruction::FloatUnchecked)
            seen.address = ~uint64_t(0);
    }
    const uint32_t word = seen.word;
    switch (seen.kind) {
    case MachineInstruction::Csr:
        performCsr(address, word);
        return;
    case MachineInstruction::Mret:
        returnFromTrap();
        return;
    case MachineInstruction::Supervisor:
    case MachineInstruction::Reserved:
        takeTrap(kIllegalInstruction, word, address);
        return;
    case MachineInstruction::FloatUnchecked:
        if (!floatEnabled())
            takeTrap(kIllegalInstruction, word, address);
        return;
    case MachineInstruction::AmoMinMax:
        performAmo(address, word);
        return;
    case MachineInstruction::FenceI:
        // Each emulator sees only its own stores to code, not another core's or a device's.
        // This one drops its translations, and the core what it read of the code, at once: the
        // pc written here restarts the emulator past the stop asked for, which takes effect only
        // where it next stops (the end of its stint, a trap), and it would meanwhile run what it
        // translated before the stores (a function it called before another core wrote it anew,
        // called right after this fence.i) and perform instructions as first read. The
        // block-counting emulator drops its own once this one stops (a single hart needs nothing
        // else of fence.i).
        dropTranslations(uc_, corePages_);
        forgetScans(0, ~uint64_t(0));
        writeRegister(kRegPc, address + 4);
        codeWritten_ = true;
        lib_->emuStop(uc_);
        return;
    case MachineInstruction::FloatMinMax:
        performFloatMinMax(address, word);
        return;
    case MachineInstruction::SingleFloat:
        unboxOperands(address, word, seen.floats);
        return;
    case MachineInstruction::None:
        return;
    }
}

uint64_t ProgramCore::floatRegister(uint32_t reg)
{
    uint64_t v = 0;
    lib_->regRead(home_, UC_RISCV_REG_F0 + static_cast<int>(reg), &v);
    return v;
}

void ProgramCore::setFloatRegister(uint32_t reg, uint64_t value)
{
    lib_->regWrite(home_, UC_RISCV_REG_F0 + static_cast<int>(reg), &value);
}

// With mstatus.FS off the instruction is illegal: the emulator traps most such instructions as they
// stand, the core those it runs regardless (MachineInstruction::FloatUnchecked). FS goes to or from
// off only by a write of mstatus (the emulator marks it dirty, never off).
bool ProgramCore::floatEnabled() { return floatOn_; }

void ProgramCore::performFloatMinMax(uint64_t address, uint32_t word)
{
    if (!floatEnabled())
        return;
    const FloatMinMaxAccess a = decodeFloatMinMax(word);
    bool invalid = false;
    setFloatRegister(a.rd, floatMinMaxResult(a, floatRegister(a.rs1), floatRegister(a.rs2), invalid));
    if (invalid)
        raiseInvalid();
    writeRegister(kRegMstatus, readRegister(kRegMstatus) | kMstatusFs);
    writeRegister(kRegPc, address + 4);
}

void ProgramCore::unboxOperands(uint64_t address, uint32_t word, const FloatEffects& e)
{
    if (!floatEnabled())
        return;
    // Filled in place: the fix is read field by field once the instruction has run.
    SingleFix& fix = singleFix_;
    fix.count = 0;
    fix.boxes = e.written == FloatEffects::Written::Single;
    fix.writes = e.writes;
    fix.raisesInvalid = false;
    if (e.fused) {
        const bool isDouble = e.wideReads != 0;
        uint64_t in[3];
        const uint32_t regs[3] = {(word >> 15) & 31, (word >> 20) & 31, word >> 27};
        for (int i = 0; i < 3; ++i)
            in[i] = isDouble ? floatRegister(regs[i]) : unboxSingle(floatRegister(regs[i]));
        fix.raisesInvalid = fusedInvalidWithQuietNan(isDouble, in[0], in[1], in[2]);
    }
    for (uint32_t regs = e.singleReads; regs; regs &= regs - 1) {
        const uint32_t r = static_cast<uint32_t>(__builtin_ctz(regs));
        const uint64_t v = floatRegister(r);
        if ((v & kNanBox) == kNanBox)
            continue;
        fix.regs[fix.count] = r;
        fix.values[fix.count++] = v;
        setFloatRegister(r, kNanBox | kCanonicalSingleNan);
    }
    if (fix.count == 0 && !fix.boxes && !fix.raisesInvalid)
        return;
    fix.pc = address;
    watch();
}

// ran: the instruction completed (false: it trapped, and every register is as before it).
void ProgramCore::finishSingle(bool ran)
{
    SingleFix& fix = singleFix_;
    fix.pc = ~uint64_t(0);
    watch();
    for (uint32_t i = 0; i < fix.count; ++i)
        if (!ran || !(fix.writes >> fix.regs[i] & 1))
            setFloatRegister(fix.regs[i], fix.values[i]);
    if (ran && fix.boxes)
        boxRegisters(home_, fix.writes);
    if (ran && fix.raisesInvalid)
        raiseInvalid();
}

void ProgramCore::raiseInvalid()
{
    uint64_t flags = 0;
    lib_->regRead(home_, UC_RISCV_REG_FFLAGS, &flags);
    flags |= kInvalidFlag;
    lib_->regWrite(home_, UC_RISCV_REG_FFLAGS, &flags);
}

void ProgramCore::boxRegisters(uc_struct* uc, uint32_t regs)
{
    for (uint32_t r = 0; regs; ++r, regs >>= 1) {
        if (!(regs & 1))
            continue;
        const int id = UC_RISCV_REG_F0 + static_cast<int>(r);
        uint64_t v = 0;
        lib_->regRead(uc, id, &v);
        v |= kNanBox;
        lib_->regWrite(uc, id, &v);
    }
}

// The two counters count the instructions before the reading one, one cycle each; a write sets
// what the next instruction reads. One that mcountinhibit stops reads what it held when stopped.
uint64_t ProgramCore::counter(uint32_t which)
{
    if (countInhibit_ & kInhibitBit[which])
        return heldCount_[which];
    return retired() - 1 + counterOffset_[which];
}

// The count the instruction after the running one reads, whether the counter is stopped or not.
void ProgramCore::setCounter(uint32_t which, uint64_t value)
{
    heldCount_[which] = value;
    counterOffset_[which] = value - retired();
}

void ProgramCore::inhibitCounters(uint64_t bits)
{
    for (uint32_t which = 0; which < 2; ++which) {
        const uint64_t bit = kInhibitBit[which];
        if ((bits & bit) != (countInhibit_ & bit))
            setCounter(which, (countInhibit_ & bit) ? heldCount_[which] : retired() + counterOffset_[which]);
    }
    countInhibit_ = bits & (kInhibitBit[0] | kInhibitBit[1]);
}

bool ProgramCore::performCsr(uint64_t address, uint32_t word)
{
    const CsrAccess a = decodeCsr(word);
    const uint64_t operand = a.immediate ? a.source : readRegister(a.source);
    // Read-only registers (the user counters, mhartid) refuse writes.
    if (a.writes() && (a.csr >> 10) == 3) {
        takeTrap(kIllegalInstruction, word, address);
        return false;
    }
    uint64_t old = 0;
    if (!csrAccess(a, operand, old))
        return false;
    if (a.rd)
        writeRegister(a.rd, old);
    writeRegister(kRegPc, address + 4);
    return true;
}

// The control registers the core keeps itself (the others are the emulator's own).
bool ProgramCore::coreCsr(uint32_t number) { return coreKeptCsr(number); }

// A control-register instruction the interpreter runs, the core making its access: one of the
// core's registers, and no write to a read-only one (whose trap the core takes).
bool ProgramCore::interpretedCsr(uint32_t word)
{
    if ((word & 0x7F) != 0x73 || !(((word >> 12) & 7) & 3))
        return false;
    const CsrAccess a = decodeCsr(word);
    return coreCsr(a.csr) && !(a.writes() && (a.csr >> 10) == 3);
}

// The access to one of the core's control registers at the count of the instruction (counted):
// old is the value before; false for a register of the emulator's own.
bool ProgramCore::csrAccess(const CsrAccess& a, uint64_t operand, uint64_t& old)
{
    switch (a.csr) {
    case csr::kMstatus: old = readRegister(kRegMstatus); break;
    case csr::kMisa: old = readRegister(kRegMisa); break;
    case csr::kMip: old = readRegister(kRegMip); break;
    case csr::kMcycle:
    case csr::kCycle: old = counter(0); break;
    case csr::kMinstret:
    case csr::kInstret: old = counter(1); break;
    case csr::kMhartid: old = hartId_; break;
    case csr::kMie: old = readRegister(kRegMie); break;
    case csr::kMcountinhibit: old = countInhibit_; break;
    case csr::kMconfigptr: old = 0; break; // no configuration structure
    case csr::kTime:
        // Without a machine clock the emulator takes it, as an illegal instruction.
        if (!machineClock_)
            return false;
        old = machineClock_();
        break;
    default: return false;
    }
    if (a.writes()) {
        const uint64_t value = a.written(old, operand);
        switch (a.csr) {
        case csr::kMstatus:
            writeRegister(kRegMstatus, value);
            // An interrupt waiting for MIE is taken before the next instruction.
            if ((value & kMstatusMie) && !(old & kMstatusMie) && wakeable())
                requestStop();
            break;
        case csr::kMie:
            writeRegister(kRegMie, value);
            // An interrupt the write enables is taken before the next instruction, as one that
            // MIE enables.
            if ((readRegister(kRegMstatus) & kMstatusMie) && lines_)
                requestStop();
            break;
        case csr::kMcycle: setCounter(0, value); break;
        case csr::kMinstret: setCounter(1, value); break;
        case csr::kMcountinhibit: inhibitCounters(value); break;
        default: break; // misa and mip: nothing there to change
        }
    }
    return true;
}

// An atomic memory operation the interpreter makes: load-reserved and store-conditional too
// where their reservation can be handed between it and the core's emulator.
bool ProgramCore::interpretedAtomic(uint32_t word) const
{
    if ((word & 0x7F) != kAmoOpcode || ((word >> 12) & 7) < 2 || ((word >> 12) & 7) > 3)
        return false;
    const uint32_t funct5 = word >> 27;
    if (isAmoOperation(funct5))
        return true;
    if (funct5 == amo::kLoadReserved)
        return ((word >> 20) & 31) == 0 && handsReservations();
    return funct5 == amo::kStoreConditional && handsReservations();
}

bool ProgramCore::handsReservations() const { return reservationAt_ && lib_->contextRestore; }

bool ProgramCore::interpreterReservation(void* self, uint64_t& address, uint64_t& value)
{
    return static_cast<ProgramCore*>(self)->reservation(address, value);
}

// The reservation an interpreter run left, made the core's emulator's.
void ProgramCore::takeInterpreterReservation()
{
    uint64_t address = ~uint64_t(0), value = 0;
    if (!interpreter_->reservationLeft(address, value))
        address = ~uint64_t(0);
    mayHoldReservation_ = true;
    if (lib_->contextSave(home_, reservationState_) != UC_ERR_OK)
        return;
    auto* bytes = reinterpret_cast<unsigned char*>(reservationState_) + reservationAt_;
    std::memcpy(bytes, &address, 8);
    std::memcpy(bytes + 8, &value, 8);
    lib_->contextRestore(home_, reservationState_);
}

// The fast emulator stops before a block, and the interpreter runs on from there: for frequent
// stores, atomics or accesses it cannot place, or briefly, for a block's device or control-register
// accesses.
void ProgramCore::handOverBefore(uc_engine* uc, uint64_t address, bool briefly)
{
    handOver_ = true;
    handedBriefly_ = briefly;
    fastStop_ = address;
    fastAtBudget_ = false;
    lib_->emuStop(uc);
}

void ProgramCore::returnFromTrap()
{
    // MPP holds machine mode whatever was written: mret returns to machine mode.
    const uint64_t status = readRegister(kRegMstatus);
    uint64_t next = (status & ~kMstatusMie) | kMstatusMpie | kMstatusMpp;
    if (status & kMstatusMpie)
        next |= kMstatusMie;
    writeRegister(kRegMstatus, next);
    writeRegister(kRegPc, readRegister(kRegMepc) & ~uint64_t(1));
    if ((next & kMstatusMie) && wakeable())
        requestStop();
}

void ProgramCore::performAmo(uint64_t address, uint32_t word)
{
    const AmoAccess a = decodeAmo(word);
    const uint64_t target = readRegister(a.rs1);
    const uint64_t operand = readRegister(a.rs2);
    if (target & 3) {
        takeTrap(kStoreMisaligned, target, address);
        return;
    }
    uint32_t old = 0;
    if (!guestWord(target, false, old)) {
        takeTrap(kStoreFault, target, address);
        return;
    }
    uint32_t next = amoMinMaxResult(a.funct5, old, operand);
    if (!guestWord(target, true, next)) {
        takeTrap(kStoreFault, target, address);
        return;
    }
    if (a.rd)
        writeRegister(a.rd, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(old))));
    writeRegister(kRegPc, address + 4);
}

// One aligned word of the program's memory, as one whole access where it is a device.
bool ProgramCore::guestWord(uint64_t address, bool write, uint32_t& value)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        Shadow* s = shadowAt(address);
        if (s && !s->writeThrough) {
            if (write)
                return memory_.deviceWrite(address, 4, value);
            uint64_t v = 0;
            if (!memory_.deviceRead(address, 4, v))
                return false;
            value = static_cast<uint32_t>(v);
            return true;
        }
        const uc_err e = write ? lib_->memWrite(uc_, address, &value, 4) : lib_->memRead(uc_, address, &value, 4);
        if (e == UC_ERR_OK)
            return !(write && s && !memory_.deviceWrite(address, 4, value));
        if (!mapOnTouch(address, false))
            return false;
    }
    return false;
}

void ProgramCore::invalidate(uint64_t low, uint64_t high)
{
    // A range the core holds nothing of (a slave taken down revokes each page of a mapping
    // dropped at its first) needs no stop; while grants are being gathered any may be stale.
    if (!gatheringGrants_ && !holds(low, high))
        return;
    pendingInvalidations_.emplace_back(low, high);
    if (inSlice_)
        requestStop();
    else
        dropMappings();
}

// Whether a mapping or a scanned code page of either emulator overlaps [low, high].
bool ProgramCore::holds(uint64_t low, uint64_t high) const
{
    auto overlaps = [low, high](const std::map<uint64_t, uint64_t>& ranges) {
        auto it = ranges.upper_bound(high);
        return it != ranges.begin() && std::prev(it)->second >= low;
    };
    if (overlaps(mapped_) || overlaps(fastMapped_))
        return true;
    // A slave taken down revokes page by page: look those pages up rather than walk every
    // scanned page for each of them.
    const uint64_t first = low & ~(kPage - 1);
    if (first <= high && (high - first) / kPage < scanned_.size()) {
        for (uint64_t page = first;; page += kPage) {
            if (scanned_.count(page))
                return true;
            if (high - page < kPage)
                return false;
        }
    }
    for (const auto& page : scanned_)
        if (page.first <= high && page.first + kPage - 1 >= low)
            return true;
    return false;
}

void ProgramCore::dropMappings()
{
    if (uc_ && shedPages_)
        dropPagesThroughTheBus();
    if (!uc_ || pendingInvalidations_.empty())
        return;
    for (const auto& range : pendingInvalidations_) {
        forgetScans(range.first, range.second);
        for (auto it = mapped_.begin(); it != mapped_.end();) {
            if (it->second < range.first || it->first > range.second) {
                ++it;
                continue;
            }
            // Only the code translated from the range goes: a whole flush costs milliseconds.
            lib_->removeCache(uc_, it->first, it->second == ~uint64_t(0) ? it->second : it->second + 1);
            lib_->memUnmap(uc_, it->first, it->second - it->first + 1);
            for (auto s = shadows_.begin(); s != shadows_.end(); ++s)
                if ((*s)->page == it->first) {
                    if ((*s)->hook)
                        lib_->hookDel(uc_, (*s)->hook);
                    shadows_.erase(s);
                    devicePage_ = ~uint64_t(0);
                    break;
                }
            direct_.erase(it->first);
            it = mapped_.erase(it);
        }
        for (auto it = fastMapped_.begin(); it != fastMapped_.end();) {
            if (it->second < range.first || it->first > range.second) {
                ++it;
                continue;
            }
            lib_->removeCache(fast_, it->first, it->second == ~uint64_t(0) ? it->second : it->second + 1);
            lib_->memUnmap(fast_, it->first, it->second - it->first + 1);
            it = fastMapped_.erase(it);
        }
    }
    pendingInvalidations_.clear();
}

void ProgramCore::dropPagesThroughTheBus()
{
    shedPages_ = false;
    for (const auto& s : shadows_) {
        forgetScans(s->page, s->page + kPage - 1);
        lib_->removeCache(uc_, s->page, s->page + kPage);
        if (s->hook)
            lib_->hookDel(uc_, s->hook);
        lib_->memUnmap(uc_, s->page, kPage);
        mapped_.erase(s->page);
    }
    shadows_.clear();
    devicePage_ = ~uint64_t(0);
}

// A page reached through the bus is being added: once there are as many as the emulator can
// bear, they go at the end of the slice (which ends now), none while the emulator is inside one.
void ProgramCore::addingPageThroughTheBus()
{
    if (shadows_.size() + 1 < kMostPagesThroughTheBus || shedPages_)
        return;
    shedPages_ = true;
    if (inSlice_)
        requestStop();
    else
        dropPagesThroughTheBus();
}

// The direct grant of the page at address, whole pages of it within [low, high]: the run
// [first, last] and the host byte of first. false where nothing grants the page direct reads.
bool ProgramCore::directRun(uint64_t address, uint64_t low, uint64_t high, DirectRun& run)
{
    const uint64_t page = address & ~(kPage - 1);
    DirectMemory d;
    if (!memory_.directMemory(address, d) || !d.pointer || !d.readable || d.low > page ||
        d.high < page + kPage - 1)
        return false;
    run.first = std::max(low, (d.low + kPage - 1) & ~(kPage - 1));
    const uint64_t end = d.high == ~uint64_t(0) ? ~uint64_t(0) : ((d.high + 1) & ~(kPage - 1)) - 1;
    run.last = std::min(high, end);
    run.host = d.pointer + (run.first - d.low);
    run.writable = d.writable;
    return true;
}

bool ProgramCore::mapOnTouch(uint64_t address, bool fetch)
{
    const uint64_t page = address & ~(kPage - 1);
    // Room between the neighbouring mappings.
    uint64_t low = 0, high = ~uint64_t(0);
    uint64_t below = 0; // the length of a direct mapping that ends just below the page's block
    auto next = mapped_.upper_bound(page);
    if (next != mapped_.end())
        high = next->first - 1;
    if (next != mapped_.begin()) {
        auto previous = std::prev(next);
        if (previous->second >= page)
            return false; // mapped already: a protection fault, not ours to mend
        low = previous->second + 1;
        if (low == (page & ~(kTouchBlock - 1)) && direct_.count(previous->first))
            below = previous->second - previous->first + 1;
    }
    DirectRun run;
    GatheringGrants gathering(gatheringGrants_);
    if (directRun(address, low, high, run)) {
        // The grants of the rest of the aligned block around the page, as far as their storage
        // runs on from this one's with the same rights: memory touched for the first time costs
        // one mapping per block, and neighbouring blocks are joined between slices.
        const uint64_t blockFirst = std::max(low, page & ~(kTouchBlock - 1));
        const uint64_t length = std::min(std::max(2 * below, kTouchBlock), kJoinWindow);
        // Within the join window, so that the window is still joined whole.
        const uint64_t windowLast = blockFirst | (kJoinWindow - 1);
        const uint64_t blockLast = std::min(high, blockFirst + std::min(length - 1, windowLast - blockFirst));
        DirectRun more;
        while (run.last < blockLast && directRun(run.last + 1, run.last + 1, blockLast, more) &&
               more.first == run.last + 1 && more.host == run.host + (more.first - run.first) &&
               more.writable == run.writable)
            run.last = more.last;
        while (run.first > blockFirst && directRun(run.first - 1, blockFirst, run.first - 1, more) &&
               more.last == run.first - 1 && more.host + (run.first - more.first) == run.host &&
               more.writable == run.writable) {
            run.host = more.host;
            run.first = more.first;
        }
        const uint32_t perms = UC_PROT_READ | UC_PROT_EXEC | (run.writable ? UC_PROT_WRITE : 0);
        if (lib_->memMapPtr(uc_, run.first, run.last - run.first + 1, perms, run.host) == UC_ERR_OK) {
            mapped_[run.first] = run.last;
            direct_[run.first] = DirectMapping{run.host, run.writable};
            joinDue_ = true;
            return true;
        }
    }
    if (fetch)
        return mapCopy(page);
    addingPageThroughTheBus();
    std::unique_ptr<Shadow> shadow(new Shadow());
    shadow->core = this;
    shadow->page = page;
    if (lib_->mmioMap(uc_, page, kPage, &EmulatorHooks::deviceRead, shadow.get(), &EmulatorHooks::deviceWrite,
                    shadow.get()) != UC_ERR_OK)
        return false;
    mapped_[page] = page + kPage - 1;
    shadows_.push_back(std::move(shadow));
    return true;
}

// Memory the bus reaches but grants no direct access to: code runs from a copy read through
// the bus, whose stores go on to the bus as well. Other masters' writes to the page are not seen.
bool ProgramCore::mapCopy(uint64_t page)
{
    std::unique_ptr<Shadow> copy(new Shadow());
    copy->core = this;
    copy->page = page;
    copy->writeThrough = true;
    addingPageThroughTheBus();
    reachingDevice();
    for (uint64_t offset = 0; offset < kPage; offset += 8) {
        uint64_t word = 0;
        if (!memory_.deviceRead(page + offset, 8, word))
            return false;
        std::memcpy(copy->bytes + offset, &word, 8);
    }
    if (lib_->memMapPtr(uc_, page, kPage, UC_PROT_ALL, copy->bytes) != UC_ERR_OK)
        return false;
    if (lib_->hookAdd(uc_, &copy->hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&EmulatorHooks::copyWrite), this,
                    page, page + kPage - 1) != UC_ERR_OK) {
        lib_->memUnmap(uc_, page, kPage);
        return false;
    }
    mapped_[page] = page + kPage - 1;
    shadows_.push_back(std::move(copy));
    return true;
}

bool ProgramCore::remapDeviceForFetch(uint64_t address)
{
    const uint64_t page = address & ~(kPage - 1);
    auto s = std::find_if(shadows_.begin(), shadows_.end(),
                          [page](const std::unique_ptr<Shadow>& x) { return x->page == page && !x->writeThrough; });
    if (s == shadows_.end())
        return false;
    forgetScans(page, page + kPage - 1);
    lib_->removeCache(uc_, page, page + kPage);
    if ((*s)->hook)
        lib_->hookDel(uc_, (*s)->hook);
    lib_->memUnmap(uc_, page, kPage);
    shadows_.erase(s);
    devicePage_ = ~uint64_t(0);
    mapped_.erase(page);
    return mapOnTouch(address, true);
}

// The emulator reports a misaligned or refused atomic memory operation by its read, as a load
// trap without the address. An atomic other than a load-reserved is a store to the architecture
// (store/AMO address misaligned, store/AMO access fault), as the core's own minimum and maximum
// operations report it, and a misaligned one names the address it was given.
void ProgramCore::takeDataTrap(uint64_t cause, uint64_t tval, uint64_t epc)
{
    uint32_t length = 0;
    const uint32_t word = instructionAt(epc, length);
    if (length == 4 && (word & 0x7F) == kAmoOpcode) {
        const AmoAccess a = decodeAmo(word);
        if (a.funct5 != amo::kLoadReserved) {
            if (cause == kLoadMisaligned)
                cause = kStoreMisaligned;
            else if (cause == kLoadFault)
                cause = kStoreFault;
        }
        if (cause == kLoadMisaligned || cause == kStoreMisaligned)
            tval = readRegister(a.rs1);
    }
    takeTrap(cause, tval, epc);
}

void ProgramCore::takeTrap(uint64_t cause, uint64_t tval, uint64_t epc)
{
    const uint64_t status = readRegister(kRegMstatus);
    uint64_t next = status & ~(kMstatusMie | kMstatusMpie | kMstatusMpp);
    if (status & kMstatusMie)
        next |= kMstatusMpie;
    next |= kMstatusMpp; // from machine mode, the only one there is
    writeRegister(kRegMstatus, next);
    writeRegister(kRegMepc, epc);
    writeRegister(kRegMcause, cause);
    writeRegister(kRegMtval, tval);
    const uint64_t vector = readRegister(kRegMtvec);
    uint64_t pc = vector & ~uint64_t(3);
    if ((vector & 3) == 1 && (cause & kInterruptFlag))
        pc += 4 * (cause & ~kInterruptFlag);
    writeRegister(kRegPc, pc);
}

bool ProgramCore::takeInterrupt()
{
    // No line raised, nothing to read: each read of a control register is a call into the emulator.
    if (!lines_ || !(readRegister(kRegMstatus) & kMstatusMie))
        return false;
    const uint64_t pending = lines_ & readRegister(kRegMie);
    if (!pending)
        return false;
    // External before software before timer.
    const uint64_t code = (pending & kMachineExternal) ? 11 : (pending & kMachineSoftware) ? 3 : 7;
    takeTrap(kInterruptFlag | code, 0, readRegister(kRegPc));
    return true;
}

uint32_t ProgramCore::instructionAt(uint64_t pc, uint32_t& length)
{
    uint32_t word = 0;
    length = 0;
    // Within one page the four bytes come in one read (each costs the emulator a lookup); a
    // halfword at a page's end is read alone, as the next page may be missing.
    if ((pc & (kPage - 1)) <= kPage - 4) {
        if (lib_->memRead(uc_, pc, &word, 4) != UC_ERR_OK)
            return 0;
        length = (word & 3) == 3 ? 4 : 2;
        return length == 4 ? word : word & 0xFFFF;
    }
    if (lib_->memRead(uc_, pc, &word, 2) != UC_ERR_OK)
        return 0;
    length = 2;
    if ((word & 3) == 3) {
        if (lib_->memRead(uc_, pc, &word, 4) != UC_ERR_OK)
            return 0;
        length = 4;
    }
    return word;
}

// The semihosting calls' view of memory: device windows through the device, byte by byte.
bool ProgramCore::readGuest(uint64_t address, void* out, size_t size)
{
    uint8_t* to = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < size; ++i) {
        const uint64_t a = address + i;
        if (deviceWindow(a)) {
            uint64_t v = 0;
            if (!memory_.deviceRead(a, 1, v))
                return false;
            to[i] = static_cast<uint8_t>(v);
        } else if (lib_->memRead(uc_, a, to + i, 1) != UC_ERR_OK &&
                   (!mapOnTouch(a, false) || !readGuest(a, to + i, 1))) {
            return false;
        }
    }
    return true;
}

bool ProgramCore::writeGuest(uint64_t address, const void* in, size_t size)
{
    const uint8_t* from = static_cast<const uint8_t*>(in);
    for (size_t i = 0; i < size; ++i) {
        const uint64_t a = address + i;
        if (deviceWindow(a)) {
            if (!memory_.deviceWrite(a, 1, from[i]))
                return false;
        } else if (lib_->memWrite(uc_, a, from + i, 1) != UC_ERR_OK) {
            if (!mapOnTouch(a, false) || !writeGuest(a, from + i, 1))
                return false;
        } else if (Shadow* copy = shadowAt(a)) {
            // A copied page passes stores on.
            if (copy->writeThrough && !memory_.deviceWrite(a, 1, from[i]))
                return false;
        }
    }
    return true;
}

ProgramCore::Shadow* ProgramCore::shadowAt(uint64_t address)
{
    const uint64_t page = address & ~(kPage - 1);
    for (auto& s : shadows_)
        if (s->page == page)
            return s.get();
    return nullptr;
}

bool ProgramCore::deviceWindow(uint64_t address)
{
    Shadow* s = shadowAt(address);
    return s && !s->writeThrough;
}

// To the receiver of the program's output when one takes it, else to the simulator's own stream.
size_t ProgramCore::putToHost(uint64_t handle, const char* data, size_t length)
{
    const uint32_t stream = handle == kStderr ? 2 : 1;
    size_t taken = 0;
    if (hostOutput_ && hostOutput_(stream, data, length, taken))
        return std::min(taken, length);
    FILE* out = stream == 2 ? stderr : stdout;
    taken = std::fwrite(data, 1, length, out);
    std::fflush(out);
    return taken;
}

// The bytes before the first zero from address, at most limit: searched in the bus's grants,
// elsewhere byte by byte, and no further than memory the guest can read. A signal's end stops the
// search.
uint64_t ProgramCore::stringLength(uint64_t address, uint64_t limit)
{
    uint64_t length = 0;
    DirectMemory grant;
    while (length < limit && !mn::runEndRequested()) {
        const uint64_t a = address + length;
        if (!deviceWindow(a) && memory_.directMemory(a, grant) && grant.pointer && grant.readable && grant.low <= a &&
            a <= grant.high) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>({limit - length, grant.high - a + 1, kPage}));
            const uint8_t* from = grant.pointer + (a - grant.low);
            if (const void* zero = std::memchr(from, 0, n))
                return length + static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - from);
            length += n;
            continue;
        }
        uint8_t c = 0;
        if (!readGuest(a, &c, 1) || c == 0)
            break;
        ++length;
    }
    return length;
}

// Standard output or error, from the memory that holds address: straight from the bus's grant
// when it grants one (asked once per grant, not per page), else a page at a time as readGuest
// reads. A buffer that starts in granted memory ends where that memory ends: what lies beyond
// (a flash, devices) is no part of it. A signal's end stops the write between pieces.
uint64_t ProgramCore::writeToHost(uint64_t handle, uint64_t address, uint64_t length, WriteSource& source)
{
    char piece[kPage];
    uint64_t written = 0;
    DirectMemory grant;
    while (length && !mn::runEndRequested()) {
        const char* from = piece;
        size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof piece));
        const bool inGrant = grant.pointer && grant.low <= address && address <= grant.high;
        if (inGrant || (!deviceWindow(address) && memory_.directMemory(address, grant) && grant.pointer &&
                        grant.readable && grant.low <= address && address <= grant.high)) {
            if (source == WriteSource::Unknown)
                source = WriteSource::Granted;
            // A receiver (a debugger's output window) takes a page at a time, as it always has.
            const uint64_t most = hostOutput_ ? kPage : uint64_t(1) << 20;
            n = static_cast<size_t>(std::min<uint64_t>({length, grant.high - address + 1, most}));
            from = reinterpret_cast<const char*>(grant.pointer + (address - grant.low));
        } else {
            grant = DirectMemory();
            if (source == WriteSource::Granted)
                break;
            source = WriteSource::Other;
            n = static_cast<size_t>(std::min<uint64_t>(n, kPage - (address & (kPage - 1))));
            if (!readGuest(address, piece, n))
                break;
        }
        const size_t taken = putToHost(handle, from, n);
        written += taken;
        if (taken < n)
            break;
        address += n;
        length -= n;
    }
    return written;
}

uint64_t ProgramCore::writeToHost(uint64_t handle, uint64_t address, uint64_t length)
{
    WriteSource source = WriteSource::Unknown;
    return writeToHost(handle, address, length, source);
}

bool ProgramCore::semihostingCall(uint64_t pc, SliceResult& result)
{
    if (!semihosting_)
        return false;
    uint32_t before = 0, call = 0, after = 0;
    if (!readGuest(pc - 4, &before, 4) || !readGuest(pc, &call, 4) || !readGuest(pc + 4, &after, 4))
        return false;
    if (before != kSemihostingEntry || call != kEbreak || after != kSemihostingExit)
        return false;
    const uint64_t param = readRegister(11);
    uint64_t block[3] = {};
    const uint64_t op = readRegister(10);
    if (op == kSysReadC || (op == kSysRead && readGuest(param, block, sizeof block) && block[0] == kStdin)) {
        readConsole(pc, op, block, result);
        return true;
    }
    if (op == kSysWrite && readGuest(param, block, sizeof block) && (block[0] == kStdout || block[0] == kStderr)) {
        auto same = [&](const PendingWrite& w) {
            return w.pc == pc && w.param == param && w.handle == block[0] && w.start == block[1] &&
                   w.length == block[2];
        };
        auto found = std::find_if(pendingWrites_.rbegin(), pendingWrites_.rend(), same);
        PendingWrite fresh;
        fresh.pc = pc;
        fresh.param = param;
        fresh.handle = block[0];
        fresh.start = fresh.address = block[1];
        fresh.length = fresh.left = block[2];
        PendingWrite& w = found != pendingWrites_.rend() ? *found : fresh;
        // One piece now; a call with more to write stays at its ebreak and goes on in the next
        // slice. Bytes that memory cannot give, or the host does not take, end it: the rest counts
        // as not written.
        const uint64_t n = std::min(w.left, kWritePiece);
        const uint64_t written = writeToHost(w.handle, w.address, n, w.source);
        w.address += written;
        w.left -= written;
        if (written < n) {
            w.missed += w.left;
            w.left = 0;
        }
        if (w.left != 0) {
            if (&w == &fresh) {
                if (pendingWrites_.size() >= kPendingWrites)
                    pendingWrites_.erase(pendingWrites_.begin());
                pendingWrites_.push_back(fresh);
            }
            writeRegister(kRegPc, pc);
            result.end = SliceEnd::Stopped;
            return true;
        }
        writeRegister(10, w.missed);
        writeRegister(kRegPc, pc + 4);
        if (&w != &fresh)
            pendingWrites_.erase(std::next(found).base());
        return true;
    }
    bool exited = false;
    int32_t code = 0;
    const uint64_t answer = semihostingOperation(readRegister(10), readRegister(11), exited, code);
    if (exited) {
        result.end = SliceEnd::Exit;
        result.exitCode = code;
        writeRegister(kRegPc, pc + 8);
        return true;
    }
    writeRegister(10, answer);
    writeRegister(kRegPc, pc + 4);
    return true;
}

void ProgramCore::readConsole(uint64_t pc, uint64_t op, const uint64_t* block, SliceResult& result)
{
    const char* data = nullptr;
    size_t waiting = 0;
    // A read of nothing waits for nothing.
    if ((op == kSysReadC || block[2] != 0) && consoleInput_ && !consoleInput_->wait(data, waiting)) {
        // The call is made again in the next slice.
        writeRegister(kRegPc, pc);
        result.end = SliceEnd::Stopped;
        return;
    }
    if (op == kSysReadC) {
        // The call answers a byte and has no answer for the end of the input: picolibc's stdin
        // would read every answer as a character and the program would read on for ever.
        if (waiting == 0) {
            error_ = "the program read its console with SYS_READC past the end of the console input "
                     "(the simulator's standard input), which that call cannot report: the run ends "
                     "(SYS_READ of \":tt\" reports the end of the input)";
            result.end = SliceEnd::Failed;
            return;
        }
        writeRegister(10, static_cast<uint8_t>(data[0]));
        consoleInput_->take(1);
        writeRegister(kRegPc, pc + 4);
        return;
    }
    // What waits, as far as the buffer takes it: the answer is the bytes not read (all of them at
    // the end of the input). Bytes the program's memory does not take stay for the next read.
    const size_t most = static_cast<size_t>(std::min<uint64_t>(block[2], waiting));
    size_t read = 0;
    while (read < most && writeGuest(block[1] + read, data + read, 1))
        ++read;
    if (read)
        consoleInput_->take(read);
    if (read == 0 && most != 0) {
        semihostingErrno_ = EFAULT;
        writeRegister(10, ~uint64_t(0));
    } else {
        writeRegister(10, block[2] - read);
    }
    writeRegister(kRegPc, pc + 4);
}

uint64_t ProgramCore::semihostingOperation(uint64_t op, uint64_t param, bool& exited, int32_t& code)
{
    const uint64_t failed = ~uint64_t(0);
    uint64_t block[3] = {};
    // A call that fails answers -1 and leaves the host's reason for SYS_ERRNO.
    auto fail = [&](int reason) {
        semihostingErrno_ = static_cast<uint64_t>(reason);
        return failed;
    };
    auto args = [&](size_t n) { return readGuest(param, block, n * 8); };
    switch (op) {
    case kSysExit:
    case kSysExitExtended:
        if (!args(2))
            return fail(EFAULT);
        exited = true;
        // An application's own exit passes its code; any other reason is a failure.
        code = block[0] == kApplicationExit ? static_cast<int32_t>(block[1]) : 1;
        return 0;
    case kSysWriteC: {
        uint8_t c = 0;
        if (!readGuest(param, &c, 1))
            return fail(EFAULT);
        putToHost(kStdout, reinterpret_cast<const char*>(&c), 1);
        return 0;
    }
    case kSysWrite0: {
        const uint64_t length = stringLength(param, kLongestString);
        writeToHost(kStdout, param, length);
        if (length == kLongestString)
            std::fprintf(stderr, "semihosting: the string at %s has no end within %llu bytes: printed that far\n",
                         hexText(param).c_str(), static_cast<unsigned long long>(kLongestString));
        return 0;
    }
    case kSysWrite:
        if (!args(3))
            return fail(EFAULT);
        if (block[0] != kStdout && block[0] != kStderr)
            return fail(EBADF);
        // The bytes not written.
        return block[2] - writeToHost(block[0], block[1], block[2]);
    case kSysOpen: {
        if (!args(3))
            return fail(EFAULT);
        if (block[2] == sizeof kConsoleName - 1) {
            char name[sizeof kConsoleName] = {};
            if (readGuest(block[0], name, sizeof kConsoleName - 1) && std::strcmp(name, kConsoleName) == 0)
                return block[1] < 4 ? kStdin : block[1] < 8 ? kStdout : kStderr;
        }
        if (block[2] != sizeof kFeaturesName - 1)
            return fail(ENOENT);
        char name[sizeof kFeaturesName] = {};
        if (!readGuest(block[0], name, sizeof kFeaturesName - 1) || std::strcmp(name, kFeaturesName) != 0)
            return fail(ENOENT);
        const uint64_t handle = nextHandle_++;
        openFeatureFiles_[handle] = 0;
        return handle;
    }
    case kSysClose:
        if (!args(1))
            return fail(EFAULT);
        if ((block[0] >= kFirstFile && !openFeatureFiles_.erase(block[0])) || block[0] == 0)
            return fail(EBADF);
        return 0;
    case kSysFlen:
        if (!args(1))
            return fail(EFAULT);
        if (!openFeatureFiles_.count(block[0]))
            return fail(EBADF);
        return sizeof kFeatures;
    case kSysSeek:
        if (!args(2))
            return fail(EFAULT);
        if (!openFeatureFiles_.count(block[0]))
            return fail(EBADF);
        if (block[1] > sizeof kFeatures)
            return fail(EINVAL);
        openFeatureFiles_[block[0]] = block[1];
        return 0;
    case kSysIsTty:
        if (!args(1))
            return fail(EFAULT);
        if (block[0] >= 1 && block[0] < kFirstFile)
            return 1;
        return openFeatureFiles_.count(block[0]) ? 0 : fail(EBADF);
    case kSysRead: {
        if (!args(3))
            return fail(EFAULT);
        if (!openFeatureFiles_.count(block[0]))
            return fail(EBADF);
        uint64_t& position = openFeatureFiles_[block[0]];
        const uint64_t n = std::min<uint64_t>(block[2], sizeof kFeatures - position);
        if (n && !writeGuest(block[1], kFeatures + position, n))
            return fail(EFAULT);
        position += n;
        return block[2] - n; // bytes not read
    }
    case kSysErrno:
        return semihostingErrno_;
    case kSysClock:
    case kSysTime:
    case kSysTickFreq:
    case kSysElapsed: {
        // The simulation's own time, so that a run is repeatable: the machine clock in
        // microseconds (SYS_ELAPSED, whose ticks picolibc's clock() gives against its
        // CLOCKS_PER_SEC of a million), hundredths of a second (SYS_CLOCK) and seconds counted
        // from the epoch at the clock's start (SYS_TIME).
        if (!machineClock_ || clockRate_ == 0)
            return fail(ENOSYS);
        if (op == kSysTickFreq)
            return kElapsedTicksPerSecond;
        auto in = [&](uint64_t perSecond) {
            return static_cast<uint64_t>(static_cast<unsigned __int128>(machineClock_()) * perSecond / clockRate_);
        };
        if (op == kSysClock)
            return in(100);
        if (op == kSysTime)
            return in(1);
        // The count goes to the doubleword the parameter points at.
        const uint64_t ticks = in(kElapsedTicksPerSecond);
        if (!writeGuest(param, &ticks, sizeof ticks))
            return fail(EFAULT);
        return 0;
    }
    case kSysHeapInfo: {
        // The parameter points at the address of the four-field block; a null address there is
        // read as the block being at the parameter itself (the form picolibc calls with), never
        // as a block at address 0.
        uint64_t at = 0;
        if (!readGuest(param, &at, sizeof at))
            return fail(EFAULT);
        const uint64_t fields[4] = {heapInfo_.heapBase, heapInfo_.heapLimit, heapInfo_.stackBase,
                                    heapInfo_.stackLimit};
        if (!writeGuest(at ? at : param, fields, sizeof fields))
            return fail(EFAULT);
        return 0;
    }
    default:
        return fail(ENOSYS);
    }
}


bool ProgramCore::openFast()
{
    if (fast_)
        return true;
    if (fastFailed_)
        return false;
    uc_hook h;
    uc_err e = lib_->open(UC_ARCH_RISCV, UC_MODE_RISCV64, &fast_);
    if (e != UC_ERR_OK)
        fast_ = nullptr;
    else
        lib_->useExits(fast_);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(fast_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&EmulatorHooks::block), this, 1, 0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(fast_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&EmulatorHooks::fastInterrupt), this, 1,
                        0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(fast_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                        reinterpret_cast<void*>(&EmulatorHooks::fastUnmapped), this, 1, 0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(fast_, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(&EmulatorHooks::translated),
                          this, 1, 0);
    if (e != UC_ERR_OK) {
        // The core runs on alone, counting every instruction: slower, not wrong.
        if (fast_)
            lib_->close(fast_);
        fast_ = nullptr;
        fastFailed_ = true;
        return false;
    }
    blocks_.reset(new Block[kBlockWays * kBlockSlots]);
    loopMisses_.reset(new uint8_t[kBlockWays * kBlockSlots]());
    generated_.reset(new GeneratedBlock[kBlockSlots]);
    if (lib_->contextAlloc(fast_, &context_) != UC_ERR_OK)
        context_ = nullptr;
    floatBlocks_.reset(new FloatBlock[kBlockWays * kBlockSlots]);
    return true;
}

bool ProgramCore::fastUsable() const
{
    return (fast_ || !fastFailed_) && !watching_ && !stopRequested_ && budget_ - executed_ >= kFastLeast &&
           pendingInvalidations_.empty();
}

// An emulator's floating-point status, whatever mstatus.FS says: the emulator reads it as 0 and
// takes no write of it while FS is off, and marks FS dirty with a write while FS is on.
uint64_t ProgramCore::floatStatus(uc_engine* uc)
{
    uint64_t status = 0, fcsr = 0;
    lib_->regRead(uc, UC_RISCV_REG_MSTATUS, &status);
    if (status & kMstatusFs) {
        lib_->regRead(uc, UC_RISCV_REG_FCSR, &fcsr);
        return fcsr;
    }
    uint64_t on = status | kMstatusFsInitial;
    lib_->regWrite(uc, UC_RISCV_REG_MSTATUS, &on);
    lib_->regRead(uc, UC_RISCV_REG_FCSR, &fcsr);
    lib_->regWrite(uc, UC_RISCV_REG_MSTATUS, &status);
    return fcsr;
}

// Written with FS on: mstatus is the caller's to put back (its FS dirty now).
void ProgramCore::putFloatStatus(uc_engine* uc, uint64_t fcsr)
{
    uint64_t status = 0;
    lib_->regRead(uc, UC_RISCV_REG_MSTATUS, &status);
    if (!(status & kMstatusFs)) {
        status |= kMstatusFsInitial;
        lib_->regWrite(uc, UC_RISCV_REG_MSTATUS, &status);
    }
    lib_->regWrite(uc, UC_RISCV_REG_FCSR, &fcsr);
}

bool ProgramCore::moveRegisters(uc_engine* from, uc_engine* to)
{
    // The whole machine state at once (a copy, where register by register costs a call each),
    // and the floating-point status apart, first: its exception flags are not part of that
    // state, and the state's mstatus then holds FS as it was.
    const uint64_t fcsr = floatStatus(from);
    if (context_ && lib_->contextSave(from, context_) == UC_ERR_OK) {
        putFloatStatus(to, fcsr);
        if (lib_->contextRestore(to, context_) == UC_ERR_OK)
            return true;
    }
    // The x and f registers, the floating-point status, mstatus (its FS field) and the pc: what
    // the fast emulator runs with. It takes no traps, reads no CSRs and leaves reservations alone.
    static constexpr int kCount = 31 + 32 + 2;
    int ids[kCount];
    uint64_t values[kCount];
    void* pointers[kCount];
    int n = 0;
    for (int i = 0; i < 31; ++i)
        ids[n++] = UC_RISCV_REG_X1 + i;
    for (int i = 0; i < 32; ++i)
        ids[n++] = UC_RISCV_REG_F0 + i;
    ids[n++] = UC_RISCV_REG_PC;
    ids[n++] = UC_RISCV_REG_MSTATUS;
    for (int i = 0; i < kCount; ++i)
        pointers[i] = &values[i];
    lib_->regReadBatch(from, ids, pointers, kCount);
    putFloatStatus(to, fcsr);
    lib_->regWriteBatch(to, ids, pointers, kCount);
    return false;
}

bool ProgramCore::moveWhole(uc_engine* from, uc_engine* to)
{
    // The copy is made from a saved state: a failure to save leaves the other side untouched.
    if (!context_ || lib_->contextSave(from, context_) != UC_ERR_OK)
        return false;
    uint64_t status = 0;
    lib_->regRead(to, UC_RISCV_REG_MSTATUS, &status);
    putFloatStatus(to, floatStatus(from));
    if (lib_->contextRestore(to, context_) == UC_ERR_OK)
        return true;
    lib_->regWrite(to, UC_RISCV_REG_MSTATUS, &status);
    return false;
}

void ProgramCore::stateOnCore()
{
    if (home_ == uc_)
        return;
    moveRegisters(fast_, uc_);
    home_ = uc_;
}

bool ProgramCore::coreBlockAt(uint64_t start) const
{
    const Block* ways = &blocks_[blockSet(start) * kBlockWays];
    for (uint32_t way = 0; way < kBlockWays; ++way)
        if (ways[way].start == start && ways[way].generation == blockGeneration_)
            return ways[way].exact == Block::kOnCore;
    return false;
}

ProgramCore::Block& ProgramCore::slotFor(uint32_t set, uint64_t start, uint32_t size)
{
    Block* ways[kBlockWays];
    for (uint32_t way = 0; way < kBlockWays; ++way) {
        ways[way] = &blocks_[set * kBlockWays + way];
        if (ways[way]->start == start && ways[way]->size == size && ways[way]->generation == blockGeneration_)
            return *ways[way];
    }
    // The same start described at another size, or else a way whose block is of an older
    // generation (or none), takes the new description; else one of the later ways does in
    // turn, and the first, the one the common path looks at, keeps what it holds.
    for (Block* b : ways)
        if (b->start == start)
            return *b;
    for (Block* b : ways)
        if (b->generation != blockGeneration_)
            return *b;
    return *ways[1 + victim_++ % (kBlockWays - 1)];
}

ProgramCore::Block* ProgramCore::describedBlock(uint64_t start, uint32_t size)
{
    for (uint32_t way = 0; way < kBlockWays; ++way) {
        Block& b = blocks_[blockSet(start) * kBlockWays + way];
        if (b.start == start && b.size == size && b.generation == blockGeneration_)
            return &b;
    }
    return nullptr;
}

const ProgramCore::Recalled* ProgramCore::recall(uint64_t start, uint32_t size) const
{
    const Recalled* r = recalled_.find(start, blockGeneration_);
    return r && r->block.size == size ? r : nullptr;
}

// A block seen for the first time: its instruction count, and whether it runs on the core itself:
// it holds an instruction the core must see, or its accesses could not be told apart should one
// of them stop the fast emulator (an earlier access whose base register changes before a later
// one could have been the access that stopped it).
void ProgramCore::describeBlock(Block& block, uint64_t start, uint32_t size)
{
    ++blocksDescribed_;
    // The emulator gives a block of one instruction it refuses a size of -4.
    notePages(fastPages_, start, size <= kLongestBlock ? size : 4);
    block = Block();
    block.start = start;
    block.size = size;
    block.generation = blockGeneration_;
    block.exact = Block::kOnCore;
    if (loopMisses_)
        loopMisses_[&block - blocks_.get()] = 0;
    std::vector<uint8_t> bytes(size + 4, 0);
    // The emulator gives no size for a block that ends in an instruction it refuses.
    if (size == 0 || size > kLongestBlock || lib_->memRead(fast_, start, bytes.data(), size) != UC_ERR_OK)
        return;
    std::vector<Decoded> decoded;
    bool atomics = false, csrs = false;
    for (uint32_t o = 0; o < size;) {
        uint32_t word = 0;
        std::memcpy(&word, bytes.data() + o, 4);
        decoded.push_back(decodeForBlocks(word));
        if (decoded.back().exact) {
            // A handler's closing mret: the interpreter runs the body and the core returns from
            // the trap itself (runInterpreter()), as briefly as for a control register.
            if (interpretedCsr(word) || (classifyInstruction(word) == MachineInstruction::Mret && o + 4 == size))
                csrs = true;
            else if (interpretedAtomic(word))
                atomics = true;
            else
                return;
        }
        o += decoded.back().length;
        if (o > size)
            return;
    }
    // A block that ends in an instruction the emulator refuses holds more than the size it gives
    // (the four bytes before that instruction go unmentioned): the core runs it.
    const GeneratedBlock& generated = generated_[blockSet(start)];
    if (generated.start == start && generated.size == size && generated.instructions > decoded.size())
        return;
    if (atomics || csrs) {
        // The interpreter makes atomic memory operations as stores, and the core's control
        // registers through the core: a block held back only by those runs there, as far as the
        // rest of it allows (briefly for control registers, read and written now and then).
        block.exact = csrs ? Block::kBrief : Block::kAtomics;
        return;
    }
    for (size_t first = 0; first < decoded.size(); ++first) {
        if (!decoded[first].access || decoded[first].base == 0)
            continue;
        // No later access may follow a change of this access's base register: the interpreter,
        // which needs no such placing, runs the block instead (walking a list, a tree).
        bool changed = false;
        for (size_t i = first; i < decoded.size(); ++i) {
            if (changed && decoded[i].access) {
                block.exact = Block::kTangled;
                return;
            }
            changed = changed || writesRegister(decoded[i], decoded[first].base);
        }
    }
    FloatBlock& floats = floatBlocks_[&block - blocks_.get()];
    floats = FloatBlock();
    if (!floatEffectsOf(bytes.data(), size, ~uint32_t(0), block.floats, floats))
        return;
    block.instructions = static_cast<uint16_t>(decoded.size());
    block.stores = static_cast<uint16_t>(
        std::count_if(decoded.begin(), decoded.end(), [](const Decoded& d) { return d.access && d.write; }));
    block.exact = 0;
    CountedLoop loop;
    if (block.stores == 0 && !block.floats && countedLoopOf(bytes.data(), size, loop))
        block.loop = loop.packed();
}

bool ProgramCore::floatEffectsOf(const uint8_t* bytes, uint32_t size, uint32_t count, bool& floats,
                                 FloatBlock& out)
{
    using W = FloatEffects::Written;
    uint32_t single = 0, boxed = 0, other = 0; // the block's last writes so far
    for (uint32_t o = 0, n = 0; o < size && n < count; ++n) {
        uint32_t word = 0;
        std::memcpy(&word, bytes + o, std::min<uint32_t>(4, size - o));
        o += (word & 3) == 3 ? 4 : 2;
        const FloatEffects e = floatEffects(word);
        if (!e.floating)
            continue;
        floats = true;
        // A single the emulator left unboxed read as 64 bits, or a value of unknown boxing read
        // as a single, within the block: only the core sees each instruction.
        if (e.minMax || (e.wideReads & single) || (e.singleReads & other))
            return false;
        const uint32_t written = single | boxed | other;
        out.singleIn |= e.singleReads & ~written;
        out.wideIn |= e.wideReads & ~written;
        single &= ~e.writes;
        boxed &= ~e.writes;
        other &= ~e.writes;
        (e.written == W::Single ? single : e.written == W::Boxed ? boxed : other) |= e.writes;
    }
    out.singleOut = single;
    out.boxedOut = boxed;
    out.written = single | boxed | other;
    return true;
}

// Before a block with floating-point instructions runs on the fast emulator: false (it runs on
// the core) while mstatus.FS is off, where they trap, or where a single it reads is not boxed.
bool ProgramCore::enterFloatBlock(const Block& block, const FloatBlock& floats)
{
    if (!fastFloatOn_)
        return false;
    countInFloats();
    const uint32_t unknown = floats.singleIn & ~(fastBoxed_ | fastUnboxed_);
    for (uint32_t regs = unknown, r = 0; regs; ++r, regs >>= 1) {
        uint64_t v = 0;
        if (regs & 1)
            lib_->regRead(fast_, UC_RISCV_REG_F0 + static_cast<int>(r), &v);
        if ((regs & 1) && (v & kNanBox) != kNanBox)
            return false;
    }
    fastBoxed_ |= unknown;
    const uint32_t box = floats.wideIn & fastUnboxed_;
    if (box) {
        boxRegisters(fast_, box);
        fastBoxed_ |= box;
        fastUnboxed_ &= ~box;
    }
    // Field by field: a whole temporary would be written and read again through the stack.
    ranFloats_.pending = true;
    ranFloats_.start = block.start;
    ranFloats_.base = executed_;
    ranFloats_.size = block.size;
    ranFloats_.instructions = block.instructions;
    ranFloats_.effects = floats;
    return true;
}

// The last block with floating-point instructions stopped inside (countInFloats): the effects of
// the instructions that ran.
void ProgramCore::countInPartFloats()
{
    const uint64_t ran = executed_ - ranFloats_.base;
    std::vector<uint8_t> bytes(ranFloats_.size, 0);
    lib_->memRead(fast_, ranFloats_.start, bytes.data(), ranFloats_.size);
    bool floats = false;
    FloatBlock part;
    floatEffectsOf(bytes.data(), ranFloats_.size, static_cast<uint32_t>(ran), floats, part);
    fastBoxed_ = (fastBoxed_ & ~part.written) | part.boxedOut;
    fastUnboxed_ = (fastUnboxed_ & ~part.written) | part.singleOut;
}

// The fast emulator, the core's f registers afterwards as the core keeps them: every single
// boxed.
ProgramCore::Fast ProgramCore::runFastFloats()
{
    fastBoxed_ = fastUnboxed_ = 0;
    ranFloats_ = RanFloats();
    fastFloatOn_ = floatEnabled();
    const Fast result = runFast();
    countInFloats();
    if (fastUnboxed_)
        boxRegisters(home_, fastUnboxed_);
    fastUnboxed_ = 0;
    return result;
}

// The fast emulator stopped at an access it could not make, in the block it was running: the
// instructions before that access have run, the access has not, and the registers are those it
// saw. The access is the first of the block that matches (an earlier one that matched would
// have stopped it first: its base register did not change in between).
bool ProgramCore::placeFault(uint64_t& index, uint64_t& pc)
{
    if (blockStart_ == ~uint64_t(0) || blockSize_ > kLongestBlock)
        return false;
    std::vector<uint8_t> bytes(blockSize_ + 4, 0);
    if (lib_->memRead(fast_, blockStart_, bytes.data(), blockSize_) != UC_ERR_OK)
        return false;
    uint64_t n = 0;
    for (uint32_t o = 0; o < blockSize_; ++n) {
        uint32_t word = 0;
        std::memcpy(&word, bytes.data() + o, 4);
        const Decoded d = decodeForBlocks(word);
        if (d.access && d.write == fastFaultWrite_) {
            uint64_t base = 0;
            if (d.base)
                lib_->regRead(fast_, UC_RISCV_REG_X0 + static_cast<int>(d.base), &base);
            const uint64_t address = base + static_cast<uint64_t>(d.offset);
            if (fastFaultAddress_ - address < d.width) {
                index = n;
                pc = blockStart_ + o;
                return true;
            }
        }
        o += d.length;
    }
    return false;
}

// The index in the block the fast emulator was running of the instruction at pc.
bool ProgramCore::placeInstruction(uint64_t pc, uint64_t& index)
{
    if (blockStart_ == ~uint64_t(0) || blockSize_ > kLongestBlock)
        return false;
    // The block's size falls short of an instruction the emulator refused.
    uint64_t at = blockStart_;
    for (index = 0; at <= pc && at - blockStart_ < kLongestBlock; ++index) {
        if (at == pc)
            return true;
        uint32_t length = 0;
        instructionAt(at, length);
        if (length == 0)
            return false;
        at += length;
    }
    return false;
}

// The direct mapping holding address, made on first touch where the bus grants direct access
// there: false for device windows, copied pages and memory without a grant.
bool ProgramCore::directMappingAt(uint64_t address, uint64_t& first, uint64_t& last, DirectMapping& mapping)
{
    const uint64_t page = address & ~(kPage - 1);
    auto at = [&]() {
        auto it = mapped_.upper_bound(page);
        if (it == mapped_.begin())
            return mapped_.end();
        --it;
        return it->second >= page ? it : mapped_.end();
    };
    auto it = at();
    if (it == mapped_.end()) {
        DirectMemory probe;
        if (!memory_.directMemory(address, probe) || !probe.pointer || !mapOnTouch(address, false))
            return false;
        it = at();
        if (it == mapped_.end())
            return false;
    }
    auto direct = direct_.find(it->first);
    if (direct == direct_.end())
        return false;
    first = it->first;
    last = it->second;
    mapping = direct->second;
    return true;
}

// Memory the core maps directly is mapped in the fast emulator the same way; device windows and
// copied pages are not.
bool ProgramCore::mapFast(uint64_t address)
{
    uint64_t first = 0, last = 0;
    DirectMapping direct;
    if (!directMappingAt(address, first, last, direct))
        return false;
    const uint32_t perms = UC_PROT_READ | UC_PROT_EXEC | (direct.writable ? UC_PROT_WRITE : 0);
    if (lib_->memMapPtr(fast_, first, last - first + 1, perms, direct.host) != UC_ERR_OK)
        return false;
    fastMapped_[first] = last;
    return true;
}

uint64_t ProgramCore::interpreterBlocksDecoded() const { return interpreter_ ? interpreter_->decoded() : 0; }

bool ProgramCore::interpreterRegion(void* self, uint64_t address, InterpreterRegion& out)
{
    ProgramCore& c = *static_cast<ProgramCore*>(self);
    // Memory the bus takes back, or a stop asked for, while it runs: the interpreter stops at the
    // access and the core ends the slice before the next instruction.
    if (c.stopRequested_ || !c.pendingInvalidations_.empty())
        return false;
    DirectMapping direct;
    if (!c.directMappingAt(address, out.low, out.high, direct))
        return false;
    out.host = direct.host;
    out.writable = direct.writable;
    return true;
}

bool ProgramCore::deviceWindowAt(uint64_t address)
{
    const uint64_t page = address & ~(kPage - 1);
    if (page == devicePage_)
        return true;
    for (const auto& s : shadows_)
        if (s->page == page && !s->writeThrough) {
            devicePage_ = page;
            return true;
        }
    return false;
}

void ProgramCore::limitBlocks()
{
    // While stores are looked at or frequent every block leaves the common path.
    setLimit(blockLimit_, stores_ != Stores::Rare || fastCode_.full ? 0
                          : lookAt_ > retired_                    ? std::min(budget_, lookAt_ - retired_)
                                                                  : 0);
}

void ProgramCore::storesAre(Stores share)
{
    stores_ = share;
    lookFrom_ = executed_;
    lookCount_ = lookStores_ = 0;
    if (share == Stores::Rare)
        lookAt_ = retired() + kLookEvery;
    limitBlocks();
}

bool ProgramCore::watchStores(uc_engine* uc, const Block& block, uint64_t address)
{
    if (stores_ == Stores::Rare) {
        if (retired() + block.instructions <= lookAt_)
            return true;
        storesAre(Stores::Looking);
    }
    const uint64_t window = lookCount_ + (executed_ - lookFrom_) + block.instructions;
    if (stores_ == Stores::Looking) {
        lookStores_ += block.stores;
        if (window < kLookWindow)
            return true;
        storesAre(lookStores_ * kManyStores >= window ? Stores::Frequent : Stores::Rare);
        if (stores_ == Stores::Rare)
            return true;
    } else if (!block.stores) {
        // Frequent, yet a window's worth without a store.
        if (window >= kLookWindow)
            storesAre(Stores::Rare);
        return true;
    }
    if (!block.stores)
        return true;
    if (address == noHandOverAt_) {
        noHandOverAt_ = ~uint64_t(0);
        return true;
    }
    handOverBefore(uc, address, false);
    return false;
}

// Runs the interpreter from the core's pc, the registers taken from the emulator holding the
// core's state and put back there: true when the fast emulator is to go on from where it stopped.
bool ProgramCore::runInterpreter()
{
    if (!interpreter_) {
        interpreter_.reset(
            new ProgramInterpreter(&ProgramCore::interpreterRegion, this, &EmulatorHooks::interpreterDevice,
                                   &EmulatorHooks::interpreterCsr));
        interpreter_->leaveWhen(&hostWaiting_);
    }
    int ids[32];
    void* pointers[32];
    uint64_t x[32] = {}, pc = 0;
    for (int i = 0; i < 31; ++i) {
        ids[i] = UC_RISCV_REG_X1 + i;
        pointers[i] = &x[i + 1];
    }
    ids[31] = UC_RISCV_REG_PC;
    pointers[31] = &pc;
    // The registers from the core's saved state where their places in it are known: one copy,
    // where each costs the emulator library a call.
    auto* state = reinterpret_cast<unsigned char*>(reservationState_);
    const bool whole = registersAt_ != kNowhere && lib_->contextSave(home_, reservationState_) == UC_ERR_OK;
    if (whole) {
        std::memcpy(&x[1], state + registersAt_ + 8, 31 * 8);
        std::memcpy(&pc, state + pcAt_, 8);
    } else {
        lib_->regReadBatch(home_, ids, pointers, 32);
    }
    // Mappings change between slices (joined, dropped): they are asked for again.
    interpreter_->forgetMemory();
    interpreter_->takeReservations(handsReservations() ? &ProgramCore::interpreterReservation : nullptr);
    const ProgramInterpreter::Result r = interpreter_->run(x, pc, budget_ - executed_, true, handedBriefly_);
    // Saved again first: the interpreter's control-register and device accesses change the
    // core's state through the core.
    if (whole && lib_->contextSave(home_, reservationState_) == UC_ERR_OK) {
        std::memcpy(state + registersAt_ + 8, &x[1], 31 * 8);
        std::memcpy(state + pcAt_, &pc, 8);
        lib_->contextRestore(home_, reservationState_);
    } else {
        lib_->regWriteBatch(home_, ids, pointers, 32);
    }
    if (interpreter_->reservationTouched())
        takeInterpreterReservation();
    executed_ += r.executed;
    interpreted_ += r.executed;
    handedRun_ += r.executed;
    switch (r.stop) {
    case ProgramInterpreter::Stop::Left: endForHostWork(); return false;
    case ProgramInterpreter::Stop::Budget:
    case ProgramInterpreter::Stop::Access: return false; // the core makes the access
    case ProgramInterpreter::Stop::Fault:
        takeDataTrap(faultIsWrite_ ? kStoreFault : kLoadFault, faultAddress_, pc);
        return false;
    case ProgramInterpreter::Stop::FewStores:
        interpreting_ = false;
        storesAre(Stores::Rare);
        return true;
    case ProgramInterpreter::Stop::Instruction: break;
    }
    uint32_t length = 0;
    const uint32_t word = instructionAt(pc, length);
    // A handler's mret, counted and made here: the fast emulator goes on where it returns to,
    // where the core would run it and a stint after it with its hook on every instruction.
    if (length == 4 && classifyInstruction(word) == MachineInstruction::Mret && executed_ < budget_ &&
        !stopRequested_) {
        ++executed_;
        ++handedRun_;
        returnFromTrap();
        interpreting_ = false;
        return !stopRequested_;
    }
    if (length == 0 || decodeForBlocks(word).exact)
        return false;
    // Floating point and the like: the fast emulator runs the block from here, and runs on
    // alone for a while when the interpreter gave back at once.
    interpreting_ = false;
    noHandOverAt_ = pc;
    if (handedRun_ < kShortRun)
        storesAre(Stores::Rare);
    else
        storesAre(Stores::Frequent); // a window from here without a store gives them back
    return true;
}

// Direct mappings that together cover an aligned window of kJoinWindow, their storage running on
// from one to the next, are joined into one, in the core's emulator at once and in the fast one
// when it next touches it, while neither runs: the emulator's cost of each mapping grows with the
// number it holds, and taking mappings apart costs by their size, so each piece is joined once.
void ProgramCore::joinMappings()
{
    if (!joinDue_ || !uc_)
        return;
    joinDue_ = false;
    auto unmap = [this](uc_engine* uc, std::map<uint64_t, uint64_t>& mappings, uint64_t low, uint64_t high) {
        for (auto it = mappings.lower_bound(low); it != mappings.end() && it->first <= high;) {
            lib_->removeCache(uc, it->first, it->second + 1);
            lib_->memUnmap(uc, it->first, it->second - it->first + 1);
            it = mappings.erase(it);
        }
    };
    for (auto it = direct_.begin(); it != direct_.end();) {
        const uint64_t window = it->first & ~(kJoinWindow - 1), windowLast = window + (kJoinWindow - 1);
        auto last = it;
        bool whole = it->first == window;
        while (whole && mapped_[last->first] < windowLast) {
            auto next = std::next(last);
            whole = next != direct_.end() && next->first == mapped_[last->first] + 1 &&
                    next->second.writable == it->second.writable &&
                    next->second.host == it->second.host + (next->first - window);
            if (whole)
                last = next;
        }
        if (!whole || last == it || mapped_[last->first] != windowLast) {
            it = direct_.upper_bound(windowLast);
            continue;
        }
        std::map<uint64_t, uint64_t> pieces;
        for (auto p = it;; ++p) {
            pieces[p->first] = mapped_[p->first];
            if (p == last)
                break;
        }
        const uint32_t perms = UC_PROT_READ | UC_PROT_EXEC | (it->second.writable ? UC_PROT_WRITE : 0);
        std::map<uint64_t, uint64_t> unmapped = pieces;
        unmap(uc_, unmapped, window, windowLast);
        if (lib_->memMapPtr(uc_, window, kJoinWindow, perms, it->second.host) != UC_ERR_OK) {
            // The pieces again, as they were.
            for (const auto& piece : pieces)
                lib_->memMapPtr(uc_, piece.first, piece.second - piece.first + 1, perms,
                               it->second.host + (piece.first - window));
            it = direct_.upper_bound(windowLast);
            continue;
        }
        if (fast_)
            unmap(fast_, fastMapped_, window, windowLast);
        loopStale();
        for (const auto& piece : pieces)
            if (piece.first != window) {
                mapped_.erase(piece.first);
                direct_.erase(piece.first);
            }
        mapped_[window] = windowLast;
        it = direct_.upper_bound(windowLast);
    }
}

// A loop's block at the loop's entry: counted, the rounds after it on the common path, and the
// block hook asked to look again after kLoopLook rounds. A loop whose entries keep ending before
// that, or whose rounds could not run on the loop emulator, is a block as any other from then on.
void ProgramCore::loopEntered(Block& block, uint64_t after)
{
    EmulatorHooks::counted(*this, block, after);
    repeat_ = {block.start, block.size, block.instructions};
    uint8_t& misses = loopMisses_[&block - blocks_.get()];
    const bool missed = loopWatch_.armed && loopWatch_.start == block.start;
    if (loopWatch_.armed) {
        loopWatch_.armed = false;
        limitBlocks();
    }
    if ((missed && ++misses >= kLoopMisses) || loopFailed_ || loopRefused_.count(block.start)) {
        block.loop = 0;
        block.seal();
        return;
    }
    const uint64_t look = after + (kLoopLook - 1) * block.instructions;
    if (look >= blockLimit_)
        return;
    loopWatch_.start = block.start;
    loopWatch_.armed = true;
    loopWatch_.looked = false;
    setLimit(blockLimit_, look);
}

// The loop looked at again is still running: its rounds run on the loop emulator when enough
// of them are left in the slice (not past the block limit, which also stands for the slice's end
// and the next look at stores).
bool ProgramCore::loopWanted(uc_struct* uc, const Block& block, uint64_t address)
{
    if (!context_ || loopFailed_ || hostWaiting_.load(std::memory_order_relaxed) || loopRefused_.count(address))
        return false;
    const CountedLoop l = CountedLoop::unpacked(block.loop);
    uint64_t counter = 0, bound = 0;
    if (lib_->regRead(uc, UC_RISCV_REG_X0 + l.counter, &counter) != UC_ERR_OK ||
        (l.bound && lib_->regRead(uc, UC_RISCV_REG_X0 + l.bound, &bound) != UC_ERR_OK))
        return false;
    const uint64_t all = l.roundsLeft(counter, bound);
    const uint64_t limit = std::min(budget_, blockLimit_);
    if (all == 0 || limit <= executed_)
        return false;
    const uint64_t rounds = std::min({all, (limit - executed_) / block.instructions,
                                      kMostLoopInstructions / block.instructions});
    if (rounds < kLeastLoopRounds)
        return false;
    loopRun_.pending = true;
    loopRun_.start = address;
    loopRun_.rounds = rounds;
    loopRun_.all = all;
    loopRun_.size = block.size;
    loopRun_.instructions = block.instructions;
    loopRun_.loop = block.loop;
    loopRun_.counter = counter;
    loopRun_.bound = bound;
    return true;
}

bool ProgramCore::openLoopEmulator()
{
    if (loop_)
        return true;
    if (loopFailed_)
        return false;
    uc_hook h;
    uc_err e = lib_->open(UC_ARCH_RISCV, UC_MODE_RISCV64, &loop_);
    if (e != UC_ERR_OK)
        loop_ = nullptr;
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(loop_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&EmulatorHooks::loopInterrupt), this, 1,
                          0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(loop_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                          reinterpret_cast<void*>(&EmulatorHooks::loopUnmapped), this, 1, 0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(loop_, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(&EmulatorHooks::translated),
                          this, 1, 0);
    if (e != UC_ERR_OK) {
        // Loops run counted: slower, not wrong.
        if (loop_)
            lib_->close(loop_);
        loop_ = nullptr;
        loopFailed_ = true;
        return false;
    }
    return true;
}

// Direct memory around address mapped in the loop emulator, read-only (the loops it runs make no
// store; one would end the run). With touched, true only where this maps it.
bool ProgramCore::mapLoop(uint64_t address, bool touched)
{
    auto it = loopMapped_.upper_bound(address);
    if (it != loopMapped_.begin() && std::prev(it)->second >= address)
        return !touched;
    uint64_t first = 0, last = 0;
    DirectMapping direct;
    if (!directMappingAt(address, first, last, direct))
        return false;
    it = loopMapped_.lower_bound(first);
    if ((it != loopMapped_.end() && it->first <= last) || (it != loopMapped_.begin() && std::prev(it)->second >= first))
        return false;
    if (lib_->memMapPtr(loop_, first, last - first + 1, UC_PROT_READ | UC_PROT_EXEC, direct.host) != UC_ERR_OK)
        return false;
    loopMapped_[first] = last;
    return true;
}

// The rounds loopWanted() chose, on the loop emulator: the machine state goes there, the bound
// (or the counter) is moved so that the branch falls through after them, and where it did, the
// state comes back with the register as the rounds leave it and the pc at the next round (or past
// the loop), and the rounds are counted. Anything else (an exception, memory it cannot map, the
// state that cannot move whole) gives the run up, the fast emulator's state untouched, and the
// loop runs counted from then on.
void ProgramCore::runCountedLoop()
{
    const LoopRun r = loopRun_;
    const CountedLoop l = CountedLoop::unpacked(r.loop);
    if (home_ != fast_ || !openLoopEmulator()) {
        loopRefused_.insert(r.start);
        return;
    }
    if (loopStale_) {
        loopStale_ = false;
        dropTranslations(loop_, loopPages_);
        for (const auto& m : loopMapped_)
            lib_->memUnmap(loop_, m.first, m.second - m.first + 1);
        loopMapped_.clear();
        loopRefused_.clear();
    }
    const int counterId = UC_RISCV_REG_X0 + l.counter, boundId = UC_RISCV_REG_X0 + l.bound;
    const uint64_t end = l.after(r.counter, r.rounds);
    uint64_t moved = l.moveCounter ? r.bound - (end - r.counter) : end;
    flushWhenFull(loop_, loopCode_, loopPages_);
    notePages(loopPages_, r.start, r.size);
    loopFault_ = false;
    // The page the loop leaves to, where it ends a page (the run stops before anything there).
    mapLoop(r.start + r.size, false);
    bool ran = moveWhole(fast_, loop_) && mapLoop(r.start, false) && mapLoop(r.start + r.size - 1, false) &&
               lib_->regWrite(loop_, l.moveCounter ? counterId : boundId, &moved) == UC_ERR_OK &&
               lib_->emuStart(loop_, r.start, r.start + r.size, 0, 0) == UC_ERR_OK && !loopFault_;
    uint64_t pc = 0, counter = 0;
    ran = ran && lib_->regRead(loop_, UC_RISCV_REG_PC, &pc) == UC_ERR_OK &&
          lib_->regRead(loop_, counterId, &counter) == UC_ERR_OK && pc == r.start + r.size &&
          counter == (l.moveCounter ? r.bound : end);
    if (!ran || !moveWhole(loop_, fast_)) {
        loopRefused_.insert(r.start);
        return;
    }
    uint64_t kept = l.moveCounter ? end : r.bound;
    lib_->regWrite(fast_, l.moveCounter ? counterId : boundId, &kept);
    writeRegister(kRegPc, r.rounds == r.all ? r.start + r.size : r.start);
    const uint64_t instructions = r.rounds * r.instructions;
    executed_ += instructions;
    countedInBlocks_ += instructions;
    loopRounds_ += r.rounds;
}

// Runs the fast emulator from the core's pc, and the interpreter where it hands over; the core
// takes over again with its registers at the instruction where they stopped and the count of the
// instructions before it. fastAtBudget_: only the slice's end stopped them.
ProgramCore::Fast ProgramCore::runFast()
{
    for (;;) {
        if (executed_ >= budget_) {
            fastAtBudget_ = true;
            return Fast::Continue;
        }
        if (interpreting_) {
            fastAtBudget_ = false;
            if (!runInterpreter()) {
                fastAtBudget_ = executed_ >= budget_;
                return Fast::Continue;
            }
            continue;
        }
        const Fast f = runFastEmulator();
        // It stopped to have its translations flushed: it goes on from there.
        if (fastCode_.full && f == Fast::Continue && !handOver_ && !loopRun_.pending && fastStop_ != ~uint64_t(0))
            continue;
        if (loopRun_.pending) {
            // It stopped before a counted loop's round: the rounds run at once, then it goes on.
            loopRun_.pending = false;
            if (f == Fast::Continue && !handOver_ && readRegister(kRegPc) == loopRun_.start) {
                runCountedLoop();
                continue;
            }
        }
        if (!handOver_)
            return f;
        // The blocks before it ran whole.
        countInFloats();
        interpreting_ = true;
        handedRun_ = 0;
        if (interpreter_)
            interpreter_->handedOver();
    }
}

ProgramCore::Fast ProgramCore::runFastEmulator()
{
    const uint64_t start = readRegister(kRegPc);
    // A block described as the core's where the fast emulator would start (one that ends in wfi
    // or an environment call): its hook would stop before it at once, so nothing is moved to the
    // fast emulator and back.
    if (coreBlockAt(start) && !endForHostWork()) {
        fastStop_ = start;
        fastAtBudget_ = handOver_ = fastFault_ = false;
        pendingException_ = -1;
        blockStart_ = ~uint64_t(0);
        blockSize_ = 0;
        blockBase_ = 0;
        return Fast::Continue;
    }
    // The state stays in the fast emulator after its run when all of it went there: the traps,
    // returns and control-register accesses made between its runs are made there, and it moves
    // only when the core's emulator runs.
    flushWhenFull(fast_, fastCode_, fastPages_);
    const bool whole = home_ == fast_ || moveRegisters(uc_, fast_);
    lookFrom_ = executed_;
    limitBlocks();
    loopWatch_.armed = loopWatch_.looked = false;
    loopRun_.pending = false;
    fastStop_ = ~uint64_t(0);
    fastAtBudget_ = false;
    handOver_ = false;
    fastFault_ = false;
    pendingException_ = -1;
    lastBlock_ = nullptr;
    repeat_.start = ~uint64_t(0);
    fastFetchMapped_ = false;
    noteFastPage(start);
    const uint64_t before = executed_;
    uc_err e = lib_->emuStart(fast_, start, ~uint64_t(0), 0, 0);
    uint64_t stoppedAt = 0;
    lib_->regRead(fast_, UC_RISCV_REG_PC, &stoppedAt);
    noteFastPage(stoppedAt);
    // A fetch refused once its page was mapped: nothing of the block ran, and it goes on there.
    while (e == UC_ERR_FETCH_UNMAPPED && fastFetchMapped_ && !fastFault_ && pendingException_ < 0 &&
           fastStop_ == ~uint64_t(0)) {
        fastFetchMapped_ = false;
        uint64_t pc = 0;
        lib_->regRead(fast_, UC_RISCV_REG_PC, &pc);
        e = lib_->emuStart(fast_, pc, ~uint64_t(0), 0, 0);
        lib_->regRead(fast_, UC_RISCV_REG_PC, &stoppedAt);
        noteFastPage(stoppedAt);
    }
    blockStart_ = lastBlock_ ? lastBlock_->start : ~uint64_t(0);
    blockSize_ = lastBlock_ ? lastBlock_->size : 0;
    blockBase_ = lastBlock_ ? executed_ - lastBlock_->instructions : 0;
    lastBlock_ = nullptr; // a slot only while the fast emulator runs
    countedInBlocks_ += executed_ - std::min(before, executed_);
    if (whole)
        home_ = fast_;
    else
        moveRegisters(fast_, uc_);
    // A window goes on in the next run.
    lookCount_ += executed_ - std::min(lookFrom_, executed_);
    if (e == UC_ERR_OK && fastStop_ != ~uint64_t(0) && pendingException_ < 0) {
        writeRegister(kRegPc, fastStop_);
        return Fast::Continue;
    }
    handOver_ = false;
    uint64_t index = 0, pc = 0;
    const bool accessFault = fastFault_ && (e == UC_ERR_READ_UNMAPPED || e == UC_ERR_WRITE_UNMAPPED ||
                                            e == UC_ERR_READ_PROT || e == UC_ERR_WRITE_PROT);
    // An instruction it refused (a reserved or custom encoding no block description marks)
    // stopped it as an access it could not make does: the core runs it and takes the trap. The
    // emulator leaves its pc 4 past such an instruction, whatever its length, and gives the
    // block's size short of it.
    const bool refused = e == UC_ERR_OK && pendingException_ >= 0;
    if (refused)
        pc = readRegister(kRegPc) - 4;
    if ((accessFault && placeFault(index, pc)) || (refused && placeInstruction(pc, index))) {
        executed_ = blockBase_ + index;
        writeRegister(kRegPc, pc);
        // The block runs on the core from now on; one that reached a device, on the interpreter
        // where it can (the core's emulator makes a device access through its hook on every
        // instruction and its own slow path).
        if (Block* b = describedBlock(blockStart_, blockSize_)) {
            b->exact = accessFault && !b->floats ? Block::kBrief : Block::kOnCore;
            b->seal();
            recalled_.put(Recalled{*b, floatBlocks_[b - blocks_.get()]}, blockGeneration_);
        }
        return Fast::Continue;
    }
    if (e == UC_ERR_FETCH_UNMAPPED || e == UC_ERR_FETCH_PROT) {
        // Between blocks, at the pc the last one went to: the core fetches there itself.
        return Fast::Continue;
    }
    error_ = "the block-counting emulator stopped where the core cannot take over (" +
             std::string(lib_->strerror(e)) + " near " + hexText(blockStart_) + ")";
    return Fast::Failed;
}

// The slice's budget is spent while the core holds a reservation: it runs one more instruction,
// as long as each makes progress and the run-on allows. Another core's store to the reserved
// word, made between the two, would go unseen: the emulator's store-conditional only compares
// the word with the value the load-reserved found. A reservation the run-on did not see end
// (a wait between the two, or one a compare left behind that no store-conditional ends) is not
// run on again while it stands.
bool ProgramCore::goOnInSequence()
{
    if (!wholeSequences_ || executed_ == sequenceAt_)
        return false;
    uint64_t address = 0, value = 0;
    if (!mayHoldReservation_ || !reservation(address, value)) {
        longReservation_.held = false;
        mayHoldReservation_ = false;
        return false;
    }
    if (longReservation_.held && longReservation_.address == address && longReservation_.value == value)
        return false;
    if (!sequenceLeft_) {
        longReservation_ = {true, address, value};
        return false;
    }
    --sequenceLeft_;
    sequenceAt_ = executed_;
    budget_ = firstPart_ = executed_ + 1;
    stintEnd_ = ~uint64_t(0);
    watch();
    return true;
}

SliceResult ProgramCore::run(uint64_t budget, uint64_t firstPart, bool wholeSequences, uint64_t slack)
{
    SliceResult result;
    if (!uc_) {
        result.end = SliceEnd::Failed;
        if (error_.empty())
            error_ = "the core has not been reset";
        return result;
    }
    dropMappings();
    takeInterrupt();
    // Passing a breakpoint holds only where the core stopped at it.
    if (resumeAt_ != ~uint64_t(0) && readRegister(kRegPc) != resumeAt_)
        resumeAt_ = ~uint64_t(0);
    executed_ = 0;
    budget_ = givenBudget_ = budget;
    slack_ = slack;
    firstPart_ = std::min(firstPart, budget);
    stintEnd_ = ~uint64_t(0);
    watch();
    inSlice_ = true;
    stopRequested_ = false;
    hookFailed_ = false;
    codeWritten_ = false;
    fetchMapped_ = false;
    uint32_t fetchFaults = 0;
    uint64_t executedAtFault = 0;
    wholeSequences_ = wholeSequences;
    sequenceLeft_ = kSequenceRunOn;
    sequenceAt_ = ~uint64_t(0);
    for (;;) {
        joinMappings();
        if (executed_ >= budget_) {
            if (!stopRequested_ && goOnInSequence())
                continue;
            result.end = stopRequested_ ? SliceEnd::Stopped : SliceEnd::Budget;
            break;
        }
        if (executed_ >= firstPart_) {
            // Past the first part only the block-counting emulator goes on, and the slice ends
            // wherever it stops.
            if (fastUsable() && openFast() && runFastFloats() == Fast::Failed) {
                result.end = SliceEnd::Failed;
                break;
            }
            if (!stopRequested_ && goOnInSequence())
                continue;
            result.end = stopRequested_ ? SliceEnd::Stopped : SliceEnd::Budget;
            break;
        }
        if (fastUsable() && retired() >= fastAgainAt_ && openFast()) {
            const uint64_t before = executed_;
            if (runFastFloats() == Fast::Failed) {
                result.end = SliceEnd::Failed;
                break;
            }
            const uint64_t ran = executed_ - before;
            if (fastAtBudget_) {
                // Fewer instructions than a block are left (none after the interpreter): the core
                // runs them and the next slice starts fast again. A run that went far is no
                // give-back at once: the stint one would lengthen is made shorter.
                fastAgainAt_ = retired();
                if (ran >= kGaveBackAtOnce)
                    stint_ = interpreting_ ? kInterpreterStint : std::max(stint_ / 4, kShortestStint);
                if (executed_ != 0 && budget_ == givenBudget_ && budget_ - executed_ <= slack_) {
                    budget_ = executed_;
                    watch();
                }
                if (executed_ >= budget_)
                    continue;
                stintEnd_ = ~uint64_t(0);
            } else {
                // The core goes on for a stint (across slices), then hands back: a short one
                // after the interpreter, which costs little to go back to; else longer while the
                // fast emulator gives back at once (code that keeps needing the core), shorter
                // while it runs far between (an interrupt's handler now and then).
                stint_ = ran < kGaveBackAtOnce ? std::min(2 * stint_, kLongestStint)
                         : interpreting_       ? kInterpreterStint
                         : ran < kStint        ? kStint
                                               : std::max(stint_ / 4, kShortestStint);
                fastAgainAt_ = retired() + stint_;
                if (executed_ >= budget_)
                    continue;
                stintEnd_ = executed_ + stint_;
            }
        } else if (fastUsable()) {
            stintEnd_ = executed_ + (fastAgainAt_ - retired());
        } else {
            stintEnd_ = ~uint64_t(0);
        }
        watch();
        pendingException_ = -1;
        accessFault_ = false;
        refusedFloatLoad_.pending = false;
        lastPc_ = ~uint64_t(0);
        stateOnCore();
        const uint64_t start = readRegister(kRegPc);
        breakpointHit_ = false;
        flushWhenFull(uc_, coreCode_, corePages_);
        // A block the emulator translated and left before its first instruction is where it
        // started or stopped.
        notePages(corePages_, start, 4);
        mayHoldReservation_ = true;
        const uc_err e = lib_->emuStart(uc_, start, ~uint64_t(0), 0, 0);
        notePages(corePages_, readRegister(kRegPc), 4);
        // A single-precision instruction the emulator stopped right after, or at (its trap).
        if (singleFix_.pc != ~uint64_t(0))
            finishSingle(!(pendingException_ >= 0 && lastPc_ == singleFix_.pc));
        if (codeWritten_) {
            codeWritten_ = false;
            dropTranslations(uc_, corePages_);
            dropTranslations(fast_, fastPages_);
            forgetScans(0, ~uint64_t(0));
        }
        if (hookFailed_) {
            result.end = SliceEnd::Failed;
            break;
        }
        if (e == UC_ERR_OK && breakpointHit_) {
            writeRegister(kRegPc, resumeAt_);
            result.end = SliceEnd::Breakpoint;
            break;
        }
        if (e == UC_ERR_OK) {
            if (accessFault_) {
                if (refusedFloatLoad_.pending)
                    setFloatRegister(refusedFloatLoad_.reg, refusedFloatLoad_.value);
                takeDataTrap(faultIsWrite_ ? kStoreFault : kLoadFault, faultAddress_, faultPc_);
            } else if (pendingException_ >= 0) {
                const uint32_t number = static_cast<uint32_t>(pendingException_);
                uint32_t length = 0;
                const uint64_t tval = number == kIllegalInstruction ? instructionAt(lastPc_, length) : 0;
                if (number >= kLoadMisaligned && number <= kStoreFault)
                    takeDataTrap(number, tval, lastPc_);
                else
                    takeTrap(number == kEmulatorUserEcall ? kMachineEcall : number, tval, lastPc_);
            } else {
                // The pc first: it costs the emulator less than the instruction's bytes.
                uint32_t length = 0;
                const bool wfi = lastPc_ != ~uint64_t(0) && readRegister(kRegPc) == lastPc_ + 4 &&
                                 instructionAt(lastPc_, length) == kWfi;
                if (wfi) {
                    result.end = SliceEnd::Wfi;
                    break;
                }
            }
            if (stopRequested_) {
                result.end = SliceEnd::Stopped;
                break;
            }
            continue;
        }
        if (e == UC_ERR_INSN_INVALID) {
            // ebreak: a semihosting call or a breakpoint.
            const uint64_t pc = lastPc_ != ~uint64_t(0) ? lastPc_ : start;
            if (semihostingCall(pc, result)) {
                // An exit, a call that goes on in the next slice, or one the program cannot go on
                // after.
                if (result.end == SliceEnd::Exit || result.end == SliceEnd::Stopped || result.end == SliceEnd::Failed)
                    break;
                continue;
            }
            takeTrap(kBreakpoint, pc, pc);
            continue;
        }
        if (e == UC_ERR_READ_UNMAPPED || e == UC_ERR_READ_PROT) {
            takeDataTrap(kLoadFault, faultAddress_, lastPc_);
            continue;
        }
        if (e == UC_ERR_WRITE_UNMAPPED || e == UC_ERR_WRITE_PROT) {
            takeTrap(kStoreFault, faultAddress_, lastPc_);
            continue;
        }
        if (e == UC_ERR_FETCH_UNMAPPED && fetchMapped_) {
            // The page is mapped now: the block starts again (nothing of it ran).
            fetchMapped_ = false;
            continue;
        }
        if (e == UC_ERR_FETCH_UNMAPPED || e == UC_ERR_FETCH_PROT) {
            const uint64_t pc = readRegister(kRegPc);
            // A page the program read or wrote as a device window runs as any page the bus grants
            // nothing for, also when it has become memory since (the block starts again). An
            // instruction may reach into the next page.
            if (remapDeviceForFetch(pc) || ((pc & (kPage - 1)) == kPage - 2 && remapDeviceForFetch(pc + 2)))
                continue;
            // A trap vector that cannot be fetched either would fault for ever.
            if (fetchFaults++ && executed_ == executedAtFault) {
                error_ = "no instructions at " + hexText(pc) + " (nothing grants direct access there)";
                result.end = SliceEnd::Failed;
                break;
            }
            executedAtFault = executed_;
            takeTrap(kFetchFault, pc, pc);
            continue;
        }
        error_ = std::string("the emulator stopped: ") + lib_->strerror(e);
        result.end = SliceEnd::Failed;
        break;
    }
    inSlice_ = false;
    stintEnd_ = ~uint64_t(0);
    firstPart_ = ~uint64_t(0);
    watch();
    result.executed = executed_;
    retired_ += executed_;
    executed_ = 0;
    dropMappings();
    return result;
}

} // namespace qelct
