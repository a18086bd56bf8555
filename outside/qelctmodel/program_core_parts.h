// What the program core's files share: its constants, the decoding of instructions for counting
// per block, and the pages of the emulator's map that are not the program's memory itself. Only
// the core's own files include it.
#pragma once

#include "outside/qelctmodel/program_core.h"

#include "outside/qelctmodel/emulator_library.h"
#include "outside/qelctmodel/machine_instructions.h"
#include "outside/qelctmodel/program_interpreter.h"

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>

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

// The semihosting files' first handle (the console's are below it), where a reset starts them.
constexpr uint64_t kFirstFile = 4;

} // namespace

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

Decoded decodeForBlocks(uint32_t word);
bool writesRegister(const Decoded& d, uint32_t reg);
std::string hexText(uint64_t v);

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

} // namespace qelct
