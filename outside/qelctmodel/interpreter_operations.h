// What the program interpreter decodes code into: the kinds of its operations, an instruction as
// decoded, the operations of a block and the block itself. The interpreter runs them, the block
// translator makes host code of them.
#pragma once

#include <cstdint>

namespace qelct {

constexpr uint32_t kLongestBlock = 64; // instructions
// Operations a block can take: one an instruction, one for each three that run as one as well
// (before the three, which run where the one cannot), and its closing one.
constexpr uint32_t kMostOps = kLongestBlock + kLongestBlock / 3 + 1;
constexpr uint8_t kSink = 32; // writes to x0 go here
// Each operation in four forms: its first and second source read from the register file or taken
// from the value the operation before it left at hand (bit 0, bit 1).
constexpr uint32_t kOperandForms = 4;

enum Kind : uint8_t {
    kAdd, kSub, kSll, kSlt, kSltu, kXor, kSrl, kSra, kOr, kAnd,
    kMul, kMulh, kMulhsu, kMulhu, kDiv, kDivu, kRem, kRemu,
    kAddw, kSubw, kSllw, kSrlw, kSraw, kMulw, kDivw, kDivuw, kRemw, kRemuw,
    kAddi, kSlti, kSltiu, kXori, kOri, kAndi, kSlli, kSrli, kSrai,
    kAddiw, kSlliw, kSrliw, kSraiw,
    kLui, kAuipc,
    kLb, kLh, kLw, kLd, kLbu, kLhu, kLwu,
    kSb, kSh, kSw, kSd,
    kBeq, kBne, kBlt, kBge, kBltu, kBgeu, kJal, kJalr,
    kNop,
    kMv, kSextw, // add with x0, addiw of 0
    // Pairs run as one: lui (or li) then addi of it; li then a branch comparing with it.
    kLuiAddi, kBeqConstant, kBneConstant, kBltConstant, kBgeConstant, kBltuConstant, kBgeuConstant,
    kIncrementWord, kIncrementDouble, // before the three instructions they stand for
    kShiftAdd, // slli then add of it: an index scaled
    kLwCopy,   // lw then sext.w of it into another register
    kCopyLoop, // a byte copy loop's rounds at once (before the block's own operations)
    // A fill loop's rounds at once, as kCopyLoop: counted down to zero, or up to an end address.
    kCountedFill, kBoundedFill,
    // A counted loop without stores (CountedLoop): with many rounds left the run hands back before
    // it (before the block's own operations).
    kLoopLeave,
    kAddiAddi, // two addi one after the other, as loops step their pointers and counts
    // Atomic memory operations, the operation in imm; load-reserved and store-conditional.
    kAmoWord, kAmoDouble, kLrWord, kLrDouble, kScWord, kScDouble,
    kCsr, // a control-register instruction the owner makes, its whole word in imm
    // Floating-point loads and stores (the f register in rs2), and any other F or D instruction
    // performed here (its whole word in imm; rd and rs1 its x registers, where it has them).
    kFlw, kFld, kFsw, kFsd, kFloat,
    // Closing a block that ends without a jump: on at the next address, stop before an
    // instruction run elsewhere, stop before one that cannot be fetched, stop at the budget.
    kEnd, kStopInstruction, kStopFetch, kBudgetEnd,
};

// One decoded instruction: what it is, its registers (rd already kSink for x0) and immediate.
struct InterpretedInstruction
{
    uint8_t kind = kStopInstruction;
    uint8_t rd = 0, rs1 = 0, rs2 = 0;
    int32_t imm = 0;
    bool jumps = false; // ends its block
};

struct DecodedOperation
{
    void* handler; // where the interpreter's run() performs it
    int32_t imm;
    uint8_t rd, rs1, rs2;
    uint8_t half;  // where the instruction starts in its block, in halfwords
    uint8_t index; // instructions of the block before it
    uint8_t rd2;   // a pair's second destination and immediate
    int16_t imm2;
    uint8_t length; // of a load's or store's instruction, in bytes
    uint8_t kind;
    uint8_t form; // which sources the handler takes from the value at hand (kOperandForms)
    uint8_t held; // the register whose value is at hand before it (0: none)
};

struct DecodedBlock
{
    uint64_t pc = 1;    // no block starts at an odd address
    uint64_t taken = 0; // where its closing branch or jump goes
    uint64_t end = 0;   // the address after its last instruction
    // The blocks last gone to from here, checked before use.
    DecodedBlock* takenBlock = nullptr;
    DecodedBlock* endBlock = nullptr;
    DecodedBlock* jumpBlock = nullptr;
    DecodedOperation* ops = nullptr;
    // Its host code (the translator's, of the translator's generation hostGeneration), and how
    // often it was entered without.
    const void* host = nullptr;
    uint32_t hostGeneration = 0;
    uint32_t generation = 0;
    uint16_t count = 0; // instructions, the closing operation not counted
    uint16_t stores = 0;
    uint16_t opCount = 0; // operations, the closing one counted
    uint16_t runs = 0;
};

} // namespace qelct
