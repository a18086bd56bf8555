// The program interpreter's fast tier: its decoded blocks made into x86-64 host code, which runs
// on the interpreter's registers and direct memory and leaves to the interpreter for everything
// else. A block's code counts its instructions at its start (a block the count left cannot take
// does not start), makes loads and stores within the direct memory the interpreter last used and
// leaves at any other access before it, with the count and registers exact; its end goes on to
// the next block's code through a slot the interpreter fills once it has it. Code memory is
// written, then made executable and no longer writable.
#pragma once

#include "outside/qelctmodel/float_instructions.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qelct {

struct DecodedBlock;
struct DecodedOperation;

// What host code and the interpreter share, at fixed places the code reaches from one register.
struct HostState
{
    uint64_t x[33] = {}; // x0 (always 0), x1..x31 and the sink of writes to x0
    // Instructions left before the interpreter's next checks, and its count of stores.
    uint64_t remaining = 0, stores = 0;
    // The direct memory of loads and stores: an address a is at host + (a - low) where
    // a - low < span (span leaves room for the widest access at its end).
    uint64_t readLow = 0, readSpan = 0;
    uint8_t* readHost = nullptr;
    uint64_t writeLow = 0, writeSpan = 0;
    uint8_t* writeHost = nullptr;
    // Counted loops with many rounds left are left to the owner (where the run may leave for
    // few stores), except at the run's start.
    uint64_t leaveLoops = 0, startedAt = 0;
    // Where the code left: the next pc and the slot that would have taken it there (chains),
    // the translation and the operation the interpreter goes on with.
    uint64_t exitPc = 0;
    void** exitSlot = nullptr;
    uint32_t exitTranslation = 0, exitOperation = 0;
    // The f registers and status while a run of the interpreter holds them: floatsReady once it
    // took them (the floating-point loads and stores of host code go on only then), floatsWritten
    // once any changed.
    uint64_t floatsReady = 0, floatsWritten = 0;
    FloatRegisters floats;
    // The host's floating-point control word while the run holds it, and the one an instruction
    // of the dynamic rounding mode runs under (kNoFloatControl for a mode refused): host code
    // performs the arithmetic where the one held is the one it needs.
    HostFloatMode floatMode;
    uint32_t dynamicControl = kNoFloatControl;
    // The host code of indirect jumps' targets, by pc.
    static constexpr uint32_t kJumps = 1024;
    struct Jump
    {
        uint64_t pc;
        const void* code;
    };
    alignas(64) Jump jumps[kJumps] = {};
};

// How host code leaves for the interpreter (the value it gives back).
enum class HostExit : uint32_t {
    Chain,     // to exitPc by exitSlot, not filled yet
    Jump,      // to exitPc, an indirect jump's target the code does not know
    Budget,    // before the translation exitTranslation: the instructions left are fewer
    Operation, // at exitOperation of the translation exitTranslation, the interpreter's to run
};

class BlockTranslator
{
public:
    explicit BlockTranslator(HostState& state);
    ~BlockTranslator();
    BlockTranslator(const BlockTranslator&) = delete;
    BlockTranslator& operator=(const BlockTranslator&) = delete;

    // False where no host code can be made here (another host, no executable memory).
    bool available();
    // Host code for block (true), stored in it with this generation; false where it has none
    // (its first operation is one only the interpreter runs). Making room may drop every
    // translation first (the generation moves on).
    bool translate(DecodedBlock& block);
    // Every translation goes (code changed, or its decoded operations).
    void drop();
    // Translations made in this generation are current (a block's hostGeneration).
    uint32_t generation() const { return generation_; }

    // Runs code until it leaves; the state's remaining and stores count on.
    HostExit run(const void* code);
    // The block of the translation the code left in (its copy, kept with its code), and the
    // operation to go on at.
    DecodedBlock& exitBlock();
    const DecodedOperation* exitOperation();
    // The code left by exitSlot goes straight on to code from now on; an indirect jump to pc,
    // to code.
    void chain(void** slot, const void* code);
    void remember(uint64_t pc, const void* code);
    uint64_t translated() const { return translated_; }

private:
    struct Translation;
    bool allocate();
    void writeEntry();
    bool place(const uint8_t* bytes, size_t size, uint64_t at);

    HostState& state_;
    bool tried_ = false;
    uint8_t* memory_ = nullptr;   // the code, then the translations' records
    uint64_t codeUsed_ = 0;       // bytes of code written
    uint64_t firstCode_ = 0;      // where translations start, after the entry and the exit
    uint32_t records_ = 0;        // translations made in this generation
    uint32_t generation_ = 1;
    uint64_t translated_ = 0;
    using Entry = uint32_t (*)(HostState* state, const void* code);
    Entry entry_ = nullptr;
    uint64_t exit_ = 0; // the address of the code every exit ends in
};

} // namespace qelct
