// An interpreter of the 64-bit base integer instructions with multiplication, the compressed forms
// and (float_instructions.h) the F and D instructions, for the code the emulator library runs
// slowly: each of its stores to RAM takes the library's code-invalidation path, where here a store
// is a host store. It runs on direct memory,
// on the device windows and control registers its owner makes accesses to, counts every
// instruction and stops before anything else (an instruction of another kind, an access to other
// memory) with the instructions before it run.
#pragma once

#include "outside/qelctmodel/block_translator.h"
#include "outside/qelctmodel/float_instructions.h"
#include "outside/qelctmodel/recall_table.h"

#include <atomic>
#include <cstdint>

#include <memory>
#include <vector>

namespace qelct {

struct DecodedOperation;
struct DecodedBlock;

// Direct memory: addresses [low, high] held at host.
struct InterpreterRegion
{
    uint64_t low = 1, high = 0;
    uint8_t* host = nullptr;
    bool writable = false;
};

// One round of a counted loop, as the block holding it tells: straight-line register operations
// and loads (no store, jump, floating-point, control-register or atomic instruction), then a bne
// back to the block's start comparing a counter, stepped by one addi of its own by a power of two,
// with a bound the block does not write. The rounds left follow from the two registers alone, so
// that the rounds can run uncounted: with the bound moved for the run where the branch alone reads
// it, else with the counter moved where nothing but its addi and the branch reads it.
struct CountedLoop
{
    // The fewest rounds left for which a loop's owner runs them at once (a look of 1,024 rounds,
    // then at least 4,096).
    static constexpr uint64_t kWorthRunningAtOnce = 5120;
    uint8_t counter = 0, bound = 0; // x registers (the bound may be x0)
    bool moveCounter = false;
    uint8_t stepLog2 = 0;           // the step is 1 << stepLog2, or minus that
    bool down = false;
    // Packed in 16 bits, 0 for none (the counter is never x0).
    uint16_t packed() const
    {
        return static_cast<uint16_t>(counter | bound << 5 | uint32_t(moveCounter) << 10 | uint32_t(down) << 11 |
                                     uint32_t(stepLog2) << 12);
    }
    static CountedLoop unpacked(uint16_t v)
    {
        CountedLoop l;
        l.counter = v & 31;
        l.bound = (v >> 5) & 31;
        l.moveCounter = (v >> 10) & 1;
        l.down = (v >> 11) & 1;
        l.stepLog2 = static_cast<uint8_t>(v >> 12);
        return l;
    }
    // The rounds from one with the counter at counter (its value before the round's addi) until
    // the branch falls through; 0 where that never comes (the counter steps past the bound).
    uint64_t roundsLeft(uint64_t counterValue, uint64_t boundValue) const
    {
        const uint64_t distance = down ? counterValue - boundValue : boundValue - counterValue;
        if (distance == 0 || (distance & ((uint64_t(1) << stepLog2) - 1)) != 0)
            return 0;
        return distance >> stepLog2;
    }
    // The counter after rounds rounds.
    uint64_t after(uint64_t counterValue, uint64_t rounds) const
    {
        const uint64_t moved = rounds << stepLog2;
        return down ? counterValue - moved : counterValue + moved;
    }
};
// The block's loop (size bytes of code), or false when it is not one.
bool countedLoopOf(const uint8_t* code, uint32_t size, CountedLoop& out);

class ProgramInterpreter
{
public:
    // The direct memory holding address; false where there is none (a device, nothing mapped).
    using Regions = bool (*)(void* context, uint64_t address, InterpreterRegion& out);
    enum class Device : uint8_t {
        Refused, // not a device access the owner makes here: the interpreter stops before it
        Made,
        Failed, // no device answered: the instruction counts and the owner takes the trap
    };
    // A load (value out) or store (value in) of size bytes, aligned, to address, by the instruction
    // after `before` instructions of this run; budget (the rest of the run's, counted from its
    // start) may come back lower, at least before + 1. Made or failed, window is the device window
    // around address (its host unused), which holds no direct memory while the run lasts.
    using Devices = Device (*)(void* context, uint64_t address, uint32_t size, bool write, uint64_t& value,
                               uint64_t before, uint64_t& budget, InterpreterRegion& window);
    // A control-register instruction (word) with its operand (the source register's value or the
    // immediate), by the instruction after `before` instructions of this run: made, value is what
    // its destination register gets; refused, the interpreter stops before it. budget as above.
    using Csrs = Device (*)(void* context, uint32_t word, uint64_t operand, uint64_t before, uint64_t& budget,
                            uint64_t& value);

    enum class Stop : uint8_t {
        Budget,      // ran the whole count
        Instruction, // the next instruction is not one this interpreter runs (or its owner makes)
        Access,      // the next instruction reaches memory that is not direct (or fetches from it)
        FewStores,   // stores have become rare: the next instruction is better run by the emulator
        Fault,       // the instruction at pc reached no device: counted, its registers as they were
        Left,        // the flag of leaveWhen was raised: pc is the next instruction's
    };
    struct Result
    {
        uint64_t executed = 0;
        Stop stop = Stop::Budget;
        bool withinSlack = false; // Budget: stopped short before a block, within the slack
    };

    ProgramInterpreter(Regions regions, void* context, Devices devices = nullptr, Csrs csrs = nullptr);
    ~ProgramInterpreter();
    ProgramInterpreter(const ProgramInterpreter&) = delete;
    ProgramInterpreter& operator=(const ProgramInterpreter&) = delete;

    // Runs at most budget instructions from pc on the registers x (x[0] reads 0); pc is then the
    // next instruction's. leaveWhenFewStores lets it stop once stores are rare; leaveWhenQuiet,
    // once a stretch of code makes neither a store nor an access through the owner (a device's, a
    // control register's); both stop with FewStores. A run that has run something and comes to a
    // block longer than what is left, where that is at most slack, stops before the block (Budget,
    // short of budget) instead of running part of it.
    Result run(uint64_t (&x)[32], uint64_t& pc, uint64_t budget, bool leaveWhenFewStores = true,
               bool leaveWhenQuiet = false, uint64_t slack = 0);
    // A flag another thread may raise: a run that has run something ends at the start of a block
    // within kLeaveEvery instructions of seeing it raised (null: none). A run of at most
    // kShortRun instructions is over soon enough: it need not look before its end.
    void leaveWhen(const std::atomic<bool>* flag) { leave_ = flag; }
    static constexpr uint64_t kLeaveEvery = 4096, kShortRun = 4 * kLeaveEvery;
    // Handed code with a few accesses to make: a quiet stretch (leaveWhenQuiet) counts from here.
    void handedOver() { quietFor_ = storesSinceQuiet_ = 0; }
    // Code may have changed: what was decoded goes.
    void forgetCode();
    // The regions may have changed: they are asked again.
    void forgetMemory();
    // The owner's reservation (false: none), asked for by a store-conditional a run reaches
    // before any load-reserved of its own. Without it load-reserved and store-conditional are
    // left to the owner; with it the owner takes the reservation a run leaves (reservationLeft)
    // where it keeps it.
    using Reservation = bool (*)(void* context, uint64_t& address, uint64_t& value);
    void takeReservations(Reservation owners) { ownersReservation_ = owners; }
    // After a run: whether it made or ended a reservation; if so, the one it left (false: none).
    bool reservationTouched() const { return reservationTouched_; }
    bool reservationLeft(uint64_t& address, uint64_t& value) const
    {
        address = reservedAt_;
        value = reservedValue_;
        return reservationHeld_;
    }
    // The owner's f registers and floating-point status, where the floating-point instructions
    // run here now (mstatus.FS dirty: their writes leave it so): loaded into load where it is not
    // null, asked again with null after each control-register write. False: the instruction and
    // those after it are left to the owner.
    using Floats = bool (*)(void* context, FloatRegisters* load);
    void takeFloats(Floats owners) { floats_ = owners; }
    // After a run: the f registers and status it changed, for the owner to take (null: none).
    const FloatRegisters* floatsLeft() const { return host_.floatsWritten ? &host_.floats : nullptr; }
    // Blocks decoded so far (each once, unless code changed or the table had no room for it).
    uint64_t decoded() const { return decoded_; }
    // Blocks entered runs times are made host code (0: none is), which runs them from then on.
    static constexpr uint32_t kTranslateAfter = 16;
    void translateAfter(uint16_t runs) { translateAfter_ = runs; }
    // Blocks made host code so far.
    uint64_t translated() const { return translator_.translated(); }
    // Whether the blocks it runs often become host code (this host has the code memory).
    bool translates() { return translateAfter_ && translator_.available(); }

private:
    using Op = DecodedOperation;
    using Block = DecodedBlock;
    void makeTables();
    void startRun(void* const* handlers);
    // A run's limit and what its checks there look at (run() keeps them in locals between).
    struct Pace
    {
        uint64_t limit, lookFrom, stores, quietAt, storesAtQuiet;
    };
    bool paced(Pace& p, uint64_t executed, uint64_t budget, uint64_t leaveEvery, bool leaveWhenFewStores);
    bool translate(Block* b);
    Block* runTranslated(Block* n, const Op*& resume);
    Block* find(uint64_t pc);
    uint32_t wayFor(uint32_t set);
    Block* decode(Block& block, uint64_t pc, uint32_t most);
    bool region(uint64_t address, uint32_t size, bool write);
    void forgetSpareRegions();
    Device device(uint64_t address, uint32_t size, bool write, uint64_t& value, uint64_t before, uint64_t& budget);
    bool floatsUp();
    void startOver();

    Regions regions_;
    Devices devices_;
    Csrs csrs_;
    void* context_;
    const std::atomic<bool>* leave_ = nullptr;
    void* const* handlers_ = nullptr; // by kind of operation, from run()
    uint32_t generation_ = 1;
    std::unique_ptr<Block[]> blocks_;
    // The decoded operations: pools of kPoolOps, up to kPools of them, filled one after the
    // other and all reused once code changes (or the last is full); a block's operations stay
    // where they are until then.
    std::vector<std::unique_ptr<Op[]>> pools_;
    uint32_t pool_ = 0;   // the one being filled
    uint32_t opsUsed_ = 0; // in it
    // Every block decoded in this generation, for when its set has let it go, by pc; what comes
    // back goes on to no block yet (the blocks it went to may have gone from their sets since).
    struct BlockKeys
    {
        static uint64_t key(const Block& b);
        static uint32_t generation(const Block& b);
    };
    RecallTable<Block, BlockKeys> recalled_; // made in the constructor, where Block is whole
    uint64_t decoded_ = 0;
    uint32_t victim_ = 0; // the way the next block of a full set takes
    std::unique_ptr<Block> partial_; // a block cut short by the budget, decoded for one run
    std::unique_ptr<Op[]> partialOps_;
    // The region last found, and those found before it (most recent first): code moving between
    // mappings (its data in one, its stack in another) takes them up again without asking the
    // core. Forgotten with the mappings, as the regions above are: a device access that makes
    // the core take memory back ends the run after it.
    static constexpr int kSpareRegions = 3;
    InterpreterRegion lastRegion_;
    InterpreterRegion spareRegions_[kSpareRegions];
    InterpreterRegion codeRegion_;
    uint64_t deviceLow_ = 0, deviceSpan_ = 0; // the device window last reached (span 0: none)
    // How many instructions and stores ran since the share of stores was last looked at.
    uint64_t sinceLook_ = 0, storesSinceLook_ = 0;
    // How many instructions and stores ran since the quiet stretch was last looked at.
    uint64_t quietFor_ = 0, storesSinceQuiet_ = 0;
    // The registers (x0..x31, then where writes to x0 go), the regions last used by loads and
    // stores (as offsets from low below span, span - 7, so that any access that starts below it
    // ends inside) and what else host code shares with run().
    HostState host_;
    BlockTranslator translator_{host_};
    uint16_t translateAfter_ = kTranslateAfter;
    Floats floats_ = nullptr;
    bool floatsLoaded_ = false; // in this run (host_ says whether they are ready and written)
    // The host's rounding mode held between floating-point instructions (host_.floatMode, which
    // host code reads): let go, with the flags raised under it taken, before the owner is called
    // and as a run ends.
    void letGoFloats() { letGoFloatMode(host_.floatMode, host_.floats); }
    Reservation ownersReservation_ = nullptr;
    bool reservationHeld_ = false, reservationTouched_ = false;
    uint64_t reservedAt_ = 0, reservedValue_ = 0; // the value as the load-reserved gave it
};

} // namespace qelct
