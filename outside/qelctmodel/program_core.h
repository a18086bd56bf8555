// A core that runs 64-bit RISC-V bare-metal programs on the Unicorn CPU emulator, in machine mode.
// It knows nothing of the simulation: its owner hands it a memory (direct storage for RAM, whole
// accesses for devices), runs it in slices of an exact instruction count and raises its interrupt
// lines. Traps are entered here, with the machine CSRs, not by the emulator.
#pragma once

#include "outside/qelctmodel/machine_instructions.h"
#include "outside/qelctmodel/recall_table.h"

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

struct uc_struct;
struct uc_context;

namespace qelct {

struct EmulatorLibrary;
class ProgramInterpreter;
struct FloatRegisters;
struct InterpreterRegion;

// Host storage behind a window of addresses [low, high].
struct DirectMemory
{
    uint8_t* pointer = nullptr; // byte at low
    uint64_t low = 1, high = 0;
    bool readable = false, writable = false;
};

// What a core needs of its surroundings. Device accesses are whole (1, 2, 4 or 8 bytes); false
// means the access was refused and becomes an access fault.
class CoreMemory
{
public:
    virtual ~CoreMemory() = default;
    virtual bool directMemory(uint64_t address, DirectMemory& out) = 0;
    virtual bool deviceRead(uint64_t address, uint32_t size, uint64_t& value) = 0;
    virtual bool deviceWrite(uint64_t address, uint32_t size, uint64_t value) = 0;
};

// The console's input, one for all the cores: the bytes that wait, taken as a program reads them.
class ConsoleInput
{
public:
    virtual ~ConsoleInput() = default;
    // Waits for input and gives what waits (nothing once the input has ended). false when the
    // wait gave up for the simulation's sake (a signal's end, work from another thread): the
    // program's call is made again.
    virtual bool wait(const char*& data, size_t& length) = 0;
    virtual void take(size_t bytes) = 0;
};

// Machine interrupt-pending bits.
constexpr uint64_t kMachineSoftware = 1u << 3, kMachineTimer = 1u << 7, kMachineExternal = 1u << 11;

enum class SliceEnd : uint8_t {
    Budget,    // ran the whole count
    Wfi,       // stopped after a wfi; the core waits for an enabled pending interrupt
    Exit,      // the program ended through semihosting; exitCode holds its code
    Stopped,   // requestStop, or an interrupt line changed by the core's own access
    Breakpoint, // the pc reached a breakpoint; its instruction has not run
    Failed,    // the emulator cannot go on; error says why
};

// Addresses [start, start + size); the size counts up to 2^64 - start.
struct AddressRange
{
    uint64_t start = 0;
    uint64_t size = 0;
};

struct SliceResult
{
    uint64_t executed = 0;
    SliceEnd end = SliceEnd::Budget;
    int32_t exitCode = 0;
    // It ended at a block's start short of its budget by at most the slack it was given.
    bool withinSlack = false;
};

// Register numbers of the debug view: x0..x31 are 0..31, pc 32, then the machine CSRs.
enum CoreRegister : uint32_t {
    kRegPc = 32,
    kRegMstatus,
    kRegMisa,
    kRegMie,
    kRegMtvec,
    kRegMscratch,
    kRegMepc,
    kRegMcause,
    kRegMtval,
    kRegMip,
    kRegMhartid,
    kRegisterCount
};
const char* coreRegisterName(uint32_t reg);


class ProgramCore
{
public:
    ProgramCore(CoreMemory& memory, uint32_t hartId, bool semihosting);
    ~ProgramCore();
    ProgramCore(const ProgramCore&) = delete;
    ProgramCore& operator=(const ProgramCore&) = delete;

    // A fresh emulator with nothing mapped, starting at pc. false with error() on failure.
    bool reset(uint64_t pc);
    // Takes a pending enabled interrupt first, then runs at most budget instructions. Past
    // firstPart (when budget is larger) the slice goes on only through code the block-counting
    // emulator runs on direct memory, and ends before anything else (a device access, a system
    // instruction, a breakpoint to watch for); a device access before firstPart ends it there.
    // The instructions past firstPart touch nothing the rest of the simulation sees. A slice that
    // ends with its budget between a load-reserved and its store-conditional goes on, one
    // instruction at a time and for a few dozen at most, until the core holds no reservation
    // (unless wholeSequences is false: a debugger's step), so that no other core's store or
    // device's write falls between the two. With slack, a slice whose block-counting emulator
    // stops before a block that would pass the budget, at most slack instructions short of it,
    // ends there (its budget as given: not lowered by endSliceWithin or the like): the owner
    // runs the rest in a later slice, and the one by one run of the last instructions is saved.
    SliceResult run(uint64_t budget, uint64_t firstPart = ~uint64_t(0), bool wholeSequences = true,
                    uint64_t slack = 0);
    // Ends the running slice once the current instruction is complete (callable from memory
    // callbacks: the access that asks is made once).
    void requestStop();
    // Ends the running slice once it has run this many more instructions after the current one
    // (0: right after it), when it would otherwise run longer.
    void endSliceWithin(uint64_t instructions);
    // Any thread: work from another thread waits for the running slice to end (a frame the
    // program may be polling memory for). The slice ends before its next block, or the next
    // instruction where the core counts them one by one, once it has run one; later slices do
    // the same until hostWorkDone(). Costs the slice nothing while no work waits.
    void hostWorkWaiting();
    // Between slices, by the owner: the work waiting has been served.
    void hostWorkDone();
    // Direct mappings overlapping [low, high] are dropped (after the running slice ends).
    void invalidate(uint64_t low, uint64_t high);
    // Translated code is dropped, for memory changed behind the emulator's back.
    void flushCode();
    void flushCode(uint64_t low, uint64_t high);

    // Interrupt lines, as machine interrupt-pending bits.
    void setInterruptLines(uint64_t bits);
    uint64_t interruptLines() const { return lines_; }
    // An interrupt is pending and enabled in mie (what ends a wfi, whatever mstatus.MIE says).
    bool wakeable();
    // Between slices: takes a pending interrupt that mstatus and mie let in, as a slice does before
    // its first instruction. true when one was taken: the pc is then the handler's first
    // instruction, not yet run, and nothing has been counted.
    bool enterInterrupt();
    // Between slices: whether the pc stands where a breakpoint stops the core (a debugger's step
    // ended there). The core is then stopped at it: the next slice passes it, as one resuming
    // from a hit does.
    bool atBreakpoint();
    // Program breakpoints: a slice ends before an instruction at one of them runs, except the
    // first instruction of a slice that resumes at a breakpoint it stopped at. A range stops the
    // core the same way before any instruction inside it (the pc entered it).
    void setBreakpoints(std::vector<uint64_t> addresses, std::vector<AddressRange> ranges = {});
    // Instructions run so far in the current slice (0 between slices).
    uint64_t executedInSlice() const { return executed_; }
    // Instructions run since the last reset, the running slice's included.
    uint64_t retired() const { return retired_ + executed_; }
    // Instructions the block-counting emulator ran since the last reset, counted a block at a
    // time (the rest were counted one by one or interpreted).
    uint64_t countedInBlocks() const { return countedInBlocks_; }
    // Rounds of counted loops that ran uncounted and were counted at once (in countedInBlocks).
    uint64_t countedLoopRounds() const { return loopRounds_; }
    // Translated blocks described since the last reset: once each, unless code changed or the
    // table had no room for it.
    uint64_t blocksDescribed() const { return blocksDescribed_; }
    // Instructions counted one at a time since the last reset (the rest were counted in blocks).
    uint64_t countedOneByOne() const { return countedOneByOne_; }
    // Whether the block-counting emulator has been made (at the first slice long enough for it).
    bool blockCountingMade() const { return fast_ != nullptr; }
    // Instructions the interpreter ran since the last reset.
    uint64_t interpreted() const { return interpreted_; }
    // The interpreter takes the block-counting emulator's code only where stores are frequent, as
    // where it makes no host code: that emulator's own road, for checks of it.
    void interpreterForStoresOnly() { interpreterTranslates_ = 0; }
    // Blocks the interpreter decoded since it was made (once each, unless code changed or its
    // table had no room).
    uint64_t interpreterBlocksDecoded() const;

    uint64_t readRegister(uint32_t reg);
    void writeRegister(uint32_t reg, uint64_t value);
    // An f register (0 to 31), and the floating-point status (fcsr) whatever mstatus.FS says.
    uint64_t floatRegister(uint32_t reg);
    uint64_t floatStatus() { return home_ ? floatStatus(home_) : 0; }
    // What reset(pc) puts in register reg (pc, mstatus, the hart number in a0 and mhartid; 0
    // elsewhere): how a core that has not started yet reads.
    uint64_t resetValue(uint32_t reg, uint64_t pc) const;
    const std::string& error() const { return error_; }
    uint32_t hartId() const { return hartId_; }

    // Where the program's standard output (stream 1) and error (2) go first. The receiver answers
    // false when no one takes the program's output, and the bytes go to the simulator's own
    // streams; otherwise it sets how many of them it took.
    using HostOutput = std::function<bool(uint32_t stream, const char* data, size_t length, size_t& taken)>;
    void setHostOutput(HostOutput output) { hostOutput_ = std::move(output); }
    // The machine's clock as the running instruction reads it (mtime), ticking hz times a second:
    // the time CSR and the semihosting clock calls read it. Without one they are refused.
    using MachineClock = std::function<uint64_t()>;
    void setMachineClock(MachineClock now, uint64_t hz)
    {
        machineClock_ = std::move(now);
        clockRate_ = hz;
    }
    // What SYS_HEAPINFO tells the program (all 0 unless set: unknown).
    struct HeapInfo
    {
        uint64_t heapBase = 0, heapLimit = 0, stackBase = 0, stackLimit = 0;
    };
    void setHeapInfo(const HeapInfo& info) { heapInfo_ = info; }
    // Where the console's reads (SYS_READC, SYS_READ of ":tt") come from; without one the console
    // input is at its end.
    void setConsoleInput(ConsoleInput* input) { consoleInput_ = input; }

private:
    struct Shadow;
    friend struct EmulatorHooks;

    struct DirectRun
    {
        uint64_t first = 0, last = 0;
        uint8_t* host = nullptr;
        bool writable = false;
    };
    bool directRun(uint64_t address, uint64_t low, uint64_t high, DirectRun& run);
    bool mapOnTouch(uint64_t address, bool fetch);
    void joinMappings();
    bool mapCopy(uint64_t page);
    // A fetch from a page mapped as a device window, which may have become memory since it was
    // mapped (a flash bank back in its read-array state): the device mapping goes and the page is
    // mapped for the fetch as a page first touched by one. false when the page is no such window.
    bool remapDeviceForFetch(uint64_t address);
    void takeTrap(uint64_t cause, uint64_t tval, uint64_t epc);
    void takeDataTrap(uint64_t cause, uint64_t tval, uint64_t epc);
    bool takeInterrupt();
    bool semihostingCall(uint64_t pc, SliceResult& result);
    // SYS_READC, and SYS_READ of the console, whose block is given.
    void readConsole(uint64_t pc, uint64_t op, const uint64_t* block, SliceResult& result);
    // The number of bytes written: fewer when the program's memory cannot be read or the
    // receiver takes less.
    // Where a write's bytes have come from so far: granted memory, or memory read otherwise.
    enum class WriteSource : uint8_t { Unknown, Granted, Other };
    uint64_t stringLength(uint64_t address, uint64_t limit);
    uint64_t writeToHost(uint64_t handle, uint64_t address, uint64_t length);
    uint64_t writeToHost(uint64_t handle, uint64_t address, uint64_t length, WriteSource& source);
    size_t putToHost(uint64_t handle, const char* data, size_t length);
    // Instructions the core performs itself (machine_instructions.h), found by scanning each code
    // page once, when it first runs.
    bool performedHere(uint64_t address);
    // A device refused the access of the instruction at lastPc_: the slice ends with its trap.
    void deviceFault(uc_struct* uc, bool write, uint64_t address);
    // The destination of a floating-point load a device refused, and its value before the load.
    struct RefusedFloatLoad
    {
        bool pending = false;
        uint32_t reg = 0;
        uint64_t value = 0;
    } refusedFloatLoad_;
    // A misaligned store refused in its first page goes on into the next one byte by byte in the
    // emulator: the bytes it covers there, as they were, go back with the trap.
    struct RefusedStoreRest
    {
        uint64_t address = 0;
        uint32_t length = 0; // 0: none
        bool saved = false;
        uint8_t bytes[8] = {};
    } refusedStoreRest_;
    void keepRefusedStoreRest(uc_struct* uc);
    // Device window accesses, with the halves of an 8-byte one joined again.
    uint64_t windowRead(uc_struct* uc, uint64_t address, unsigned size);
    void windowWrite(uc_struct* uc, uint64_t address, unsigned size, uint64_t value);
    // The bytes the load, store or atomic at lastPc_ accesses (0 for another instruction).
    uint32_t accessWidth();
    // The emulator hands a device window an 8-byte access as two 4-byte halves, low half first:
    // the device sees the one 8-byte access the instruction made (an aligned one; others arrive
    // as the emulator splits them).
    bool wideAccess() { return accessWidth() == 8; }
    struct HalfAccess
    {
        bool pending = false;
        bool write = false;
        uint64_t address = 0; // where the second half comes
        uint64_t value = 0;   // the read's high half, or the write's low half
    };
    HalfAccess half_;
    void perform(uint64_t address);
    // mret's effect on the core's registers: machine mode again, MIE from MPIE, the pc from mepc.
    void returnFromTrap();
    bool performCsr(uint64_t address, uint32_t word);
    static bool coreCsr(uint32_t number);
    static bool interpretedCsr(uint32_t word);
    bool csrAccess(const CsrAccess& a, uint64_t operand, uint64_t& old);
    void performAmo(uint64_t address, uint32_t word);
    bool interpretedAtomic(uint32_t word) const;
    bool handsReservations() const;
    void takeInterpreterReservation();
    static bool interpreterReservation(void* self, uint64_t& address, uint64_t& value);
    // The f registers and status for an interpreter run, while mstatus.FS is dirty; and those it
    // left, put back.
    static bool interpreterFloats(void* self, FloatRegisters* load);
    void takeInterpreterFloats(const FloatRegisters& floats);
    void handOverBefore(uc_struct* uc, uint64_t address, bool briefly);
    void performFloatMinMax(uint64_t address, uint32_t word);
    // With mstatus.FS off the instruction is illegal: the emulator traps most such instructions
    // as they stand, the core those it runs regardless (MachineInstruction::FloatUnchecked). FS
    // goes to or from off only by a write of mstatus (the emulator marks it dirty, never off).
    bool floatEnabled() const { return floatOn_; }
    // The emulator reads single-precision operands from the low 32 bits whatever is above them
    // and writes single-precision results unboxed: an operand that is not NaN-boxed is swapped
    // for the canonical NaN while the instruction runs, and the result is boxed once it has run
    // (at the next instruction, or where the emulator stopped).
    void unboxOperands(uint64_t address, uint32_t word, const FloatEffects& effects);
    void finishSingle(bool ran);
    struct SingleFix
    {
        uint64_t pc = ~uint64_t(0); // the instruction, while one is running
        uint32_t count = 0;         // the operands swapped, and what they held
        uint32_t regs[3] = {};
        uint64_t values[3] = {};
        bool boxes = false;  // its result is a single, to be boxed
        uint32_t writes = 0; // the f register it writes (a mask)
        bool raisesInvalid = false;
    };
    void raiseInvalid();
    // Sets the upper halves of f registers (a mask) to all ones.
    void boxRegisters(uc_struct* uc, uint32_t regs);
    void setFloatRegister(uint32_t reg, uint64_t value);
    uint64_t counter(uint32_t csr);
    void setCounter(uint32_t which, uint64_t value);
    void inhibitCounters(uint64_t bits);
    bool guestWord(uint64_t address, bool write, uint32_t& value);
    void forgetScans(uint64_t low, uint64_t high);
    uint64_t semihostingOperation(uint64_t op, uint64_t param, bool& exited, int32_t& code);
    bool readGuest(uint64_t address, void* out, size_t size);
    Shadow* shadowAt(uint64_t address);
    bool deviceWindow(uint64_t address);
    bool writeGuest(uint64_t address, const void* in, size_t size);
    uint32_t instructionAt(uint64_t pc, uint32_t& length);
    // The grants taken back since the last look go from the emulators (looked at twice a slice).
    void dropMappings()
    {
        if (shedPages_ || !pendingInvalidations_.empty())
            dropTakenBack();
    }
    void dropTakenBack();
    void close();

    // Counting per translated block. A second emulator on the same memory runs the program
    // between the instructions that need an exact count: its block hook adds a block's
    // instruction count when the block starts and stops before a block that would pass the
    // slice's end or that holds an instruction this core must see (system instructions, atomics,
    // blocks whose memory accesses could not be told apart); device windows and copied pages are
    // not mapped there, so an access to one stops it, and the instruction that made it is found
    // from the block's decoded accesses. The core (uc_) then runs on from that instruction with
    // its hook on every instruction, for a stint, before the fast emulator takes over again.
    struct alignas(32) Block
    {
        uint64_t start = ~uint64_t(0);
        uint32_t size = 0;
        uint16_t instructions = 0;
        uint16_t loop = 0;       // a counted loop's round, CountedLoop::packed() (0: none)
        uint32_t generation = 0; // blocks of another generation are described again
        // Runs on the core itself (kOnCore), or on the interpreter, held back from the fast
        // emulator only by its atomic memory operations, which the interpreter makes (kAtomics),
        // by accesses the interpreter makes through the core, a device's or a control
        // register's, which it runs briefly (kBrief), or by accesses a fault could not be placed
        // among (kTangled); 0: none of these.
        uint8_t exact = 0;
        static constexpr uint8_t kOnCore = 1, kAtomics = 2, kBrief = 3, kTangled = 4;
        bool floats = false;     // holds floating-point instructions (its FloatBlock describes it)
        uint16_t stores = 0;     // its stores
        // size, generation and whether the block leaves the common path, in one word that the
        // path every block takes compares with one test (seal() keeps it).
        uint64_t shape = ~uint64_t(0);
        static uint64_t shapeOf(uint32_t size, uint32_t generation, bool unusual)
        {
            return size | uint64_t(generation) << 32 | uint64_t(unusual) << 63;
        }
        void seal() { shape = shapeOf(size, generation, exact || floats || loop); }
    };
    static_assert(sizeof(Block) == 32, "a block's description is half a cache line");
    // Generations stay below bit 31, the shape's bit 63 being the mark of an unusual block.
    static constexpr uint32_t kLastBlockGeneration = 0x7fffffff;
    // A block's f registers (masks, floatEffects): those it reads as singles or as 64 bits before
    // writing them, and what it leaves in those it writes (unboxed singles, boxed values).
    struct FloatBlock
    {
        uint32_t singleIn = 0, wideIn = 0, singleOut = 0, boxedOut = 0, written = 0;
    };
    // The f-register effects of a block's first count instructions; false where the block must
    // run on the core (fmin or fmax, a fused multiply-add, whose invalid flag for zero times
    // infinity with a quiet NaN to add the emulator misses, or boxing that only the core can keep
    // within the block).
    static bool floatEffectsOf(const uint8_t* bytes, uint32_t size, uint32_t count, bool& floats,
                               FloatBlock& out);
    struct RanFloats
    {
        bool pending = false;
        uint64_t start = 0, base = 0; // where it is, and the count before it
        uint32_t size = 0, instructions = 0;
        FloatBlock effects;
    };
    bool enterFloatBlock(const Block& block, const FloatBlock& floats);
    // The last block with floating-point instructions ran: whole, or as far as the count shows
    // where the fast emulator stopped inside it.
    void countInFloats()
    {
        if (!ranFloats_.pending)
            return;
        ranFloats_.pending = false;
        const FloatBlock& e = ranFloats_.effects;
        if (executed_ - ranFloats_.base < ranFloats_.instructions)
            return countInPartFloats();
        fastBoxed_ = (fastBoxed_ & ~e.written) | e.boxedOut;
        fastUnboxed_ = (fastUnboxed_ & ~e.written) | e.singleOut;
    }
    void countInPartFloats();
    enum class Fast : uint8_t { Continue, Failed };
    Fast runFastFloats();
    bool fastUsable() const;
    // The block-counting emulator, made at its first use (false where it cannot be).
    bool openFast() { return fast_ ? true : !fastFailed_ && makeFast(); }
    bool makeFast();
    Fast runFast();
    void describeBlock(Block& block, uint64_t start, uint32_t size);
    Fast runFastEmulator();
    bool placeFault(uint64_t& index, uint64_t& pc);
    bool placeInstruction(uint64_t pc, uint64_t& index);
    bool mapFast(uint64_t address);
    struct DirectMapping;
    bool directMappingAt(uint64_t address, uint64_t& first, uint64_t& last, DirectMapping& mapping);
    // True when the whole machine state moved; else only what the fast emulator runs with.
    bool moveRegisters(uc_struct* from, uc_struct* to);
    // The whole machine state, or nothing moved (false).
    bool moveWhole(uc_struct* from, uc_struct* to);
    uint64_t floatStatus(uc_struct* uc);
    void putFloatStatus(uc_struct* uc, uint64_t fcsr);
    // The state moved to the core's emulator, which runs next.
    void stateOnCore();
    void forgetBlocks();
    // The pages each emulator may hold translated code from, since its translations were last
    // dropped: every page it ran an instruction of or started or stopped at, each with the page
    // after it, where a block may run on. A fence.i drops these pages' translations only.
    std::set<uint64_t> corePages_, fastPages_;
    uint64_t lastCorePage_ = ~uint64_t(0); // the page of the core's last instruction, noted
    uint64_t lastFastPage_ = ~uint64_t(0); // the fast emulator's page noted last
    void noteFastPage(uint64_t address);
    static void notePages(std::set<uint64_t>& pages, uint64_t address, uint64_t size);
    void dropTranslations(uc_struct* uc, std::set<uint64_t>& pages);
    // What an emulator has translated since its translations were last flushed whole, as an
    // estimate of the host code it holds; full: to be flushed before the emulator runs again.
    struct TranslatedCode
    {
        uint64_t bytes = 0;
        bool full = false;
    };
    TranslatedCode coreCode_, fastCode_, loopCode_;
    // The block-counting emulator's blocks as it translated them, one a block set: where each
    // starts, the size it gives and its instruction count.
    struct GeneratedBlock
    {
        uint64_t start = ~uint64_t(0);
        uint32_t size = 0, instructions = 0;
    };
    std::unique_ptr<GeneratedBlock[]> generated_;
    void flushWhenFull(uc_struct* uc, TranslatedCode& code, std::set<uint64_t>& pages);
    uc_struct* fast_ = nullptr;
    uc_context* context_ = nullptr; // the machine state on its way between the two
    // The core's saved state, read for its reservation and for the interpreter's registers: where
    // in it the reserved address stands (0: not known, and slices end wherever their budget does).
    uc_context* reservationState_ = nullptr;
    size_t reservationAt_ = 0;
    // Where x0 (the x registers in order after it) and the pc stand in that state, found with the
    // reservation: the interpreter takes them from it and gives them back in one copy each way.
    static constexpr size_t kNowhere = ~size_t(0);
    size_t registersAt_ = kNowhere, pcAt_ = 0;
    void findStatePlaces();
    void lookForPlaces(size_t size, uint64_t mark, bool marked);
    bool reservation(uint64_t& address, uint64_t& value);
    // A slice's run-on to the end of a sequence: instructions it may still run, and the count
    // at its last step (no progress since ends it).
    static constexpr uint32_t kSequenceRunOn = 64;
    bool wholeSequences_ = true;
    uint32_t sequenceLeft_ = 0;
    uint64_t slack_ = 0;        // run()'s
    bool slackEnd_ = false;     // the slice ends short of its budget within slack_
    uint64_t givenBudget_ = 0;  // the budget run() was given
    uint64_t sequenceAt_ = ~uint64_t(0);
    struct LongReservation
    {
        bool held = false;
        uint64_t address = 0, value = 0;
    } longReservation_;
    // Whether the core may hold a reservation: only its own emulator and the interpreter make
    // one (the block-counting emulator runs no atomics), so a slice the fast emulator alone ran
    // since a look found none need not save the machine state to look again.
    bool mayHoldReservation_ = true;
    bool goOnInSequence();
    bool fastFailed_ = false; // it could not be made: the core runs alone
    std::map<uint64_t, uint64_t> fastMapped_; // low -> high of the fast emulator's mappings
    // Four ways a set, way w of set s at s * kBlockWays + w, the set (start / 2) % kBlockSlots:
    // blocks whose starts are a multiple of 8 KiB apart (functions called in turn, as a large
    // program's can be) do not put each other out. The common path looks at the first way
    // without a call, the second with one.
    static constexpr uint32_t kBlockSlots = 4096, kBlockWays = 4;
    static uint32_t blockSet(uint64_t start) { return (start / 2) % kBlockSlots; }
    // Whether the block described at start (in this generation) runs on the core itself.
    bool coreBlockAt(uint64_t start) const;
    std::unique_ptr<Block[]> blocks_;
    // The slot holding the block that starts at start with size bytes, else the slot in its set
    // its description is to go in.
    Block& slotFor(uint32_t set, uint64_t start, uint32_t size);
    Block* describedBlock(uint64_t start, uint32_t size);
    uint32_t victim_ = 0;
    uint64_t blocksDescribed_ = 0;
    // Every block described in this generation, for when its set has let it go (code that runs
    // more blocks than the table holds).
    struct alignas(64) Recalled // one cache line
    {
        Block block;
        FloatBlock floats;
        static uint64_t key(const Recalled& r) { return r.block.start; }
        static uint32_t generation(const Recalled& r) { return r.block.generation; }
    };
    RecallTable<Recalled, Recalled> recalled_{4096, 1u << 18};
    const Recalled* recall(uint64_t start, uint32_t size) const;
    uint32_t blockGeneration_ = 1;
    uint64_t blockShape_ = uint64_t(1) << 32; // the generation as a block's shape holds it
    uint64_t blockStart_ = ~uint64_t(0); // the block the fast emulator ran last, its size and
    uint32_t blockSize_ = 0;             // the count before it, once it has stopped
    uint64_t blockBase_ = 0;
    Block* lastBlock_ = nullptr;         // while it runs: the last block's slot, or lastKept_ (null after)
    Block lastKept_;                     // its description, where its slot was taken since
    // The block lastBlock_ counted on the common path, while no other block has run since.
    struct Repeat
    {
        uint64_t start = ~uint64_t(0);
        uint64_t size = 0, instructions = 0;
    } repeat_;
    void keepLastBlock(Block* slot);
    uint64_t fastStop_ = ~uint64_t(0);   // the block the fast emulator stopped before
    bool fastAtBudget_ = false;          // because it would pass the slice's end
    bool fastFault_ = false;             // an access it could not make
    bool fastFetchMapped_ = false;       // a fetch it was refused once its page was mapped
    bool fastFaultWrite_ = false;
    uint64_t fastFaultAddress_ = 0;
    uint64_t stintEnd_ = ~uint64_t(0);   // the count at which the core hands back to it
    uint64_t countedInBlocks_ = 0;
    uint64_t countedOneByOne_ = 0;

    // Counted loops (CountedLoop, program_interpreter.h): the rounds their two registers tell are
    // left run on a third emulator on the same memory, one without the block hook, and counted at
    // once. A loop's block leaves the common path when the loop is
    // entered, which asks the block hook to look again after kLoopLook rounds (a lower block
    // limit); a loop still running then stops the fast emulator before its next round, and the
    // rounds up to the slice's limits run on the loop emulator, from the state the fast
    // emulator had, and the state goes back. The loop emulator's mappings and translations go
    // whenever the fast emulator's do (loopStale()).
    struct LoopWatch
    {
        uint64_t start = ~uint64_t(0);
        bool armed = false;   // the lower limit set for it
        bool looked = false;  // the limit reached at the loop's block: the hook decides now
    } loopWatch_;
    struct LoopRun
    {
        bool pending = false;
        uint64_t start = 0, rounds = 0, all = 0; // the rounds to run, and those the loop has left
        uint32_t size = 0, instructions = 0;
        uint16_t loop = 0;
        uint64_t counter = 0, bound = 0;         // their values before the rounds
    } loopRun_;
    void loopEntered(Block& block, uint64_t after);
    bool loopWanted(uc_struct* uc, const Block& block, uint64_t address);
    void runCountedLoop();
    bool openLoopEmulator();
    bool mapLoop(uint64_t address, bool touched);
    void loopStale() { loopStale_ = true; }
    uc_struct* loop_ = nullptr;
    bool loopFailed_ = false;  // the loop emulator could not be made: loops run counted
    bool loopStale_ = false;   // its mappings and translations are to go before its next run
    bool loopFault_ = false;   // its run stopped on an exception or memory it cannot map
    std::map<uint64_t, uint64_t> loopMapped_;
    std::set<uint64_t> loopPages_;
    std::set<uint64_t> loopRefused_; // loops whose rounds could not run there: they run counted
    std::unique_ptr<uint8_t[]> loopMisses_; // by block slot: entries that ended before the look
    uint64_t loopRounds_ = 0;
    uint64_t stint_ = 0;                 // the length of the core's next stint
    uint64_t fastAgainAt_ = 0;           // the count (retired()) at which it ends

    // Stores in the emulator library each take its code-invalidation path: where they are
    // frequent, the interpreter runs the code the fast emulator would, from a block with a store
    // on until stores are rare again (program_interpreter.h). Their share in the fast emulator's
    // code is looked at over a window of its blocks now and then (every block of the window
    // leaves the block hook's common path, which counts nothing), and while they are frequent
    // the fast emulator hands over at the next block with a store.
    // Where the interpreter makes host code of the blocks it runs often, that code runs any code
    // it takes faster than the fast emulator with its block hook: the look hands over at once,
    // stores or none, and the interpreter keeps the code until an instruction it leaves.
    enum class Stores : uint8_t { Rare, Looking, Frequent };
    // The interpreter, made at its first use.
    ProgramInterpreter& interpreter() { return interpreter_ ? *interpreter_ : makeInterpreter(); }
    ProgramInterpreter& makeInterpreter();
    bool interpreterTranslates();
    bool runInterpreter();
    // Before a block the fast emulator runs, while stores are looked at or frequent: false when
    // it stopped there to hand over.
    bool watchStores(uc_struct* uc, const Block& block, uint64_t address);
    void storesAre(Stores share);
    // blockLimit_ for the share of stores and the slice's budget.
    void limitBlocks();
    static bool interpreterRegion(void* self, uint64_t address, InterpreterRegion& out);
    // Whether the page of address is one of the device windows (not a copy of memory).
    bool deviceWindowAt(uint64_t address);
    uint64_t devicePage_ = ~uint64_t(0); // the one last found
    std::unique_ptr<ProgramInterpreter> interpreter_;
    int8_t interpreterTranslates_ = -1; // unknown until first asked
    Stores stores_ = Stores::Rare;
    bool interpreting_ = false;          // the next stretch of fast code goes to the interpreter
    bool handOver_ = false;              // the fast emulator stopped to hand over to it
    uint64_t lookAt_ = 0;                // the count (retired()) at which the next look starts
    uint64_t lookFrom_ = 0;              // where the look (or the fast run) began, in executed_
    uint64_t lookCount_ = 0, lookStores_ = 0; // the window's instructions before this run, its stores
    uint64_t noHandOverAt_ = ~uint64_t(0); // a block the fast emulator runs itself once
    uint64_t interpreted_ = 0;
    // What it ran since the fast emulator last handed over, across the slices' ends and the core's
    // accesses between: a slice that ends just before an instruction it leaves is no short run.
    uint64_t handedRun_ = 0;
    bool handedBriefly_ = false; // for a block's device or control-register accesses: it leaves quiet code
    bool coreReached_ = false;   // the interpreter's run made an access through the core
    // x1 to x31 and the pc as the interpreter's last run left them, held here rather than put
    // back in home_ (parked_): busy cores' slices that run on the interpreter from one to the
    // next copy no state out and in. readRegister() and writeRegister() use them; anything that
    // runs an emulator or moves its state puts them back first (unpark(); stateSaved: the core's
    // state saved last is its own still, and they go into it without saving it again).
    bool parked_ = false;
    uint64_t parkedX_[32] = {};
    uint64_t parkedPc_ = 0;
    void unpark(bool stateSaved = false);

    const EmulatorLibrary* lib_ = nullptr; // from the first reset
    CoreMemory& memory_;
    uint32_t hartId_;
    bool semihosting_;
    HostOutput hostOutput_;
    MachineClock machineClock_;
    uint64_t clockRate_ = 0;
    HeapInfo heapInfo_;
    ConsoleInput* consoleInput_ = nullptr;
    uint64_t semihostingErrno_ = 0; // SYS_ERRNO: the host's errno of the last call that failed
    uc_struct* uc_ = nullptr;
    // The emulator holding the core's state between runs (registers, control registers, the
    // reservation): the core's, or the fast one after a run it took the whole state for.
    uc_struct* home_ = nullptr;
    std::string error_;

    // Per slice.
    uint64_t executed_ = 0;
    uint64_t budget_ = 0;
    // The count below which a block of the fast emulator needs no more than counting: budget_,
    // less while stores are to be looked at (limitBlocks(), kept by watch()).
    uint64_t blockLimit_ = 0;
    uint64_t firstPart_ = ~uint64_t(0); // the count the core itself runs to at most
    // A device is about to be reached: the slice ends at its first part.
    void reachingDevice();
    // From the hooks, before an instruction or block runs: true when work from another thread
    // waits and the slice has run something, the slice then ending here.
    bool endForHostWork();
    // Set by hostWorkWaiting() with blockLimit_ and watchLimit_ lowered to 0, which the simulation
    // thread then keeps at 0. Both threads store the limits atomically; the hooks read them as plain
    // aligned words, as GCC folds no atomic load into a comparison (a third more block hook).
    std::atomic<bool> hostWaiting_{false};
    void setLimit(uint64_t& limit, uint64_t value);
    // While no code of the core runs, its limits are stored plainly and read by nobody: one
    // fence as code starts, then the mark, puts them in order with hostWorkWaiting() (a full
    // fence at each of a slice's several stores cost its switch more than the rest of watch()).
    bool codeRunning_ = false;
    class CodeRun
    {
    public:
        explicit CodeRun(ProgramCore& core);
        ~CodeRun() { core_.codeRunning_ = was_; }
        CodeRun(const CodeRun&) = delete;
        CodeRun& operator=(const CodeRun&) = delete;

    private:
        ProgramCore& core_;
        bool was_;
    };
    template <class Run> auto runningCode(Run&& run)
    {
        const CodeRun running(*this);
        return run();
    }
    uint64_t lastPc_ = 0;
    bool inSlice_ = false;
    bool stopRequested_ = false;
    int64_t pendingException_ = -1; // cause from the emulator's interrupt hook
    bool accessFault_ = false;      // a device refused an access
    bool faultIsWrite_ = false;
    uint64_t faultAddress_ = 0;
    uint64_t faultPc_ = 0;

    uint64_t lines_ = 0;
    std::vector<uint64_t> breakpoints_; // sorted
    std::vector<AddressRange> ranges_;  // none empty
    bool inRange(uint64_t address) const;
    uint64_t resumeAt_ = ~uint64_t(0);  // a breakpoint stopped at, passed by the next instruction
    bool watching_ = false;             // breakpoints or resumeAt_ to look for
    // The count below which an instruction needs no more than counting: budget_, or 0 while
    // watching_ or while a single-precision instruction is to be finished. watch() keeps it.
    uint64_t watchLimit_ = 0;
    void watch();
    bool stopsAt(uint64_t address);
    bool breakpointHit_ = false;
    bool hookFailed_ = false;        // an instruction the core performs cannot go on: error_ says why
    bool codeWritten_ = false;       // fence.i ran: translations are dropped once the emulator stops
    // A fetch mapped the page it touched: the emulator was refused the fetch and starts the same
    // block again (a block it translated on from a page it found unmapped would escape every
    // later drop of the page's translations).
    bool fetchMapped_ = false;
    uint64_t retired_ = 0;           // instructions run since reset before the running slice
    uint64_t counterOffset_[2] = {}; // mcycle, minstret: what a write added to the count
    // mcountinhibit (CY and IR only) and what a stopped counter holds.
    static constexpr uint64_t kInhibitBit[2] = {1, 4};
    uint64_t countInhibit_ = 0;
    uint64_t heldCount_[2] = {};
    // Per scanned code page, the halfwords where an instruction performed here starts.
    using Marks = std::bitset<2048>;
    std::unordered_map<uint64_t, std::unique_ptr<Marks>> scanned_;
    // The pages last looked up, by their low address bits: code that calls between a few pages
    // finds their marks without a search (page 1: none).
    struct ScanSlot
    {
        uint64_t page = 1;
        const Marks* marks = nullptr;
    };
    static constexpr uint32_t kScanSlots = 16;
    ScanSlot scanSlots_[kScanSlots];
    void forgetScanSlots();
    std::map<uint64_t, uint64_t> mapped_; // low -> high of every mapping
    // The mappings of direct memory, by low: the host byte there and whether it takes stores.
    struct DirectMapping
    {
        uint8_t* host = nullptr;
        bool writable = false;
    };
    std::map<uint64_t, DirectMapping> direct_;
    bool joinDue_ = false; // a direct mapping was added since neighbours were last joined
    std::vector<std::unique_ptr<Shadow>> shadows_;
    // Set when the pages reached through the bus are to go before the next slice.
    bool shedPages_ = false;
    void addingPageThroughTheBus();
    void dropPagesThroughTheBus();
    std::vector<std::pair<uint64_t, uint64_t>> pendingInvalidations_;
    // Counts each change to the mappings, device pages and copies: the interpreter keeps the
    // regions it found from one run to the next while this stays as its last run saw it.
    uint64_t mappingChanges_ = 0;
    uint64_t interpreterSawMappings_ = ~uint64_t(0);
    bool holds(uint64_t low, uint64_t high) const;
    // Set while mapOnTouch asks the bus for grants it has not recorded yet.
    bool gatheringGrants_ = false;
    struct GatheringGrants
    {
        bool& flag;
        bool was;
        explicit GatheringGrants(bool& f) : flag(f), was(f) { flag = true; }
        ~GatheringGrants() { flag = was; }
    };
    // The semihosting features file: open handles and their read positions.
    std::map<uint64_t, uint64_t> openFeatureFiles_;
    uint64_t nextHandle_ = 1;

    // Floating-point state, kept apart from the counting fields the hooks use on every block.
    SingleFix singleFix_;
    std::unique_ptr<FloatBlock[]> floatBlocks_; // beside blocks_, slot for slot
    // The fast emulator's f registers as NaN-boxing goes (masks): known to be boxed, or holding
    // a single the emulator left unboxed (boxed before anything reads it as 64 bits, and when the
    // core takes over); the last block with floating-point instructions that it ran, whose
    // writes are counted in when the next one comes or the fast emulator stops.
    uint32_t fastBoxed_ = 0, fastUnboxed_ = 0;
    RanFloats ranFloats_;
    bool fastFloatOn_ = false;
    bool floatOn_ = false; // mstatus.FS is not off
    struct PerformedWord
    {
        uint64_t address = ~uint64_t(0);
        uint32_t word = 0;
        MachineInstruction kind = MachineInstruction::None;
        FloatEffects floats;
    };
    static constexpr uint32_t kPerformedWords = 64;
    PerformedWord performedWords_[kPerformedWords];
    // A SYS_WRITE longer than one piece, served a piece per slice so that the simulation (and a
    // signal's end) goes on between the pieces. A call is known by its ebreak, its parameter block
    // and what the block holds: an interrupt taken between pieces may make calls of its own (at the
    // same ebreak too), which are calls apart, and the interrupted one goes on where it was when
    // the handler returns to it.
    struct PendingWrite
    {
        uint64_t pc = 0;
        uint64_t param = 0;   // the parameter block's address
        uint64_t handle = 0;
        uint64_t start = 0;   // the buffer and length the block gives
        uint64_t length = 0;
        uint64_t address = 0;
        uint64_t left = 0;    // bytes still to write
        uint64_t missed = 0;  // bytes the host did not take, or that memory could not give
        WriteSource source = WriteSource::Unknown;
    };
    // Calls under way, the latest last; those abandoned (a handler that never returned) make way,
    // oldest first, beyond this many.
    static constexpr size_t kPendingWrites = 8;
    std::vector<PendingWrite> pendingWrites_;
};

// A program's state at its exit, as the differential tests compare it: "exit CODE", then x1 to
// x31 and pc, one "NAME HEX" line each, then "memory LOW HIGH HASH" over the bytes the reader
// gives (FNV-1a, 64 bits).
std::string exitReport(ProgramCore& core, int32_t code, uint64_t low, uint64_t high,
                       uint8_t (*readByte)(void* context, uint64_t address), void* context);

} // namespace qelct
