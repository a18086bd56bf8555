#include "outside/qelctmodel/program_interpreter.h"

#include <cstring>

namespace qelct {

namespace {

// Decoded blocks, direct-mapped by their start, and the pool their operations come from (all of
// it is dropped when it runs out).
constexpr uint32_t kBlockSlots = 4096;
constexpr uint32_t kLongestBlock = 64; // instructions
constexpr uint32_t kPoolOps = 64 * 1024;
constexpr uint8_t kSink = 32; // writes to x0 go here
// The interpreter hands back where fewer than one instruction in kFewStores stored, over the last
// kLook or more instructions: the emulator runs other code faster.
constexpr uint64_t kLook = 16384, kFewStores = 256;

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
    // Closing a block that ends without a jump: on at the next address, stop before an
    // instruction run elsewhere, stop before one that cannot be fetched, stop at the budget.
    kEnd, kStopInstruction, kStopFetch, kBudgetEnd,
};

// One decoded instruction: what it is, its registers (rd already kSink for x0) and immediate.
struct Decoded
{
    uint8_t kind = kStopInstruction;
    uint8_t rd = 0, rs1 = 0, rs2 = 0;
    int32_t imm = 0;
    bool jumps = false; // ends its block
};

uint8_t dest(uint32_t rd) { return rd == 0 ? kSink : static_cast<uint8_t>(rd); }

int32_t signExtend(uint32_t value, unsigned bits)
{
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ m) - m);
}

Decoded make(uint8_t kind, uint32_t rd, uint32_t rs1, uint32_t rs2, int32_t imm)
{
    // The commonest moves and sign extensions as operations of their own.
    if (kind == kAdd && (rs1 == 0 || rs2 == 0)) {
        kind = kMv;
        rs2 = rs1 | rs2;
    } else if (kind == kAddi && rs1 == 0) {
        kind = kLui;
    } else if (kind == kAddiw && imm == 0) {
        kind = kSextw;
    }
    Decoded d;
    d.kind = kind;
    d.rd = dest(rd);
    d.rs1 = static_cast<uint8_t>(rs1);
    d.rs2 = static_cast<uint8_t>(rs2);
    d.imm = imm;
    d.jumps = (kind >= kBeq && kind <= kJalr);
    return d;
}

// A 32-bit instruction; kStopInstruction for anything not run here (floating point, atomics,
// system instructions, fence.i, reserved encodings).
Decoded decodeFull(uint32_t w)
{
    const uint32_t opcode = w & 0x7F, rd = (w >> 7) & 31, f3 = (w >> 12) & 7, rs1 = (w >> 15) & 31,
                   rs2 = (w >> 20) & 31, f7 = w >> 25;
    const int32_t immI = static_cast<int32_t>(w) >> 20;
    const int32_t immS = (static_cast<int32_t>(w & 0xFE000000u) >> 20) | static_cast<int32_t>((w >> 7) & 31);
    const int32_t immB = (static_cast<int32_t>(w & 0x80000000u) >> 19) | static_cast<int32_t>((w & 0x80) << 4) |
                         static_cast<int32_t>((w >> 20) & 0x7E0) | static_cast<int32_t>((w >> 7) & 0x1E);
    const int32_t immU = static_cast<int32_t>(w & 0xFFFFF000u);
    const int32_t immJ = (static_cast<int32_t>(w & 0x80000000u) >> 11) | static_cast<int32_t>(w & 0xFF000) |
                         static_cast<int32_t>((w >> 9) & 0x800) | static_cast<int32_t>((w >> 20) & 0x7FE);
    switch (opcode) {
    case 0x37: return make(kLui, rd, 0, 0, immU);
    case 0x17: return make(kAuipc, rd, 0, 0, immU);
    case 0x6F: return make(kJal, rd, 0, 0, immJ);
    case 0x67:
        if (f3 == 0)
            return make(kJalr, rd, rs1, 0, immI);
        break;
    case 0x63:
        if (f3 != 2 && f3 != 3) {
            static const uint8_t kinds[8] = {kBeq, kBne, 0, 0, kBlt, kBge, kBltu, kBgeu};
            return make(kinds[f3], 0, rs1, rs2, immB);
        }
        break;
    case 0x03:
        if (f3 != 7) {
            static const uint8_t kinds[7] = {kLb, kLh, kLw, kLd, kLbu, kLhu, kLwu};
            return make(kinds[f3], rd, rs1, 0, immI);
        }
        break;
    case 0x23:
        if (f3 <= 3) {
            static const uint8_t kinds[4] = {kSb, kSh, kSw, kSd};
            return make(kinds[f3], 0, rs1, rs2, immS);
        }
        break;
    case 0x13: {
        const uint32_t shamt = (w >> 20) & 63, f6 = w >> 26;
        switch (f3) {
        case 0: return make(kAddi, rd, rs1, 0, immI);
        case 2: return make(kSlti, rd, rs1, 0, immI);
        case 3: return make(kSltiu, rd, rs1, 0, immI);
        case 4: return make(kXori, rd, rs1, 0, immI);
        case 6: return make(kOri, rd, rs1, 0, immI);
        case 7: return make(kAndi, rd, rs1, 0, immI);
        case 1:
            if (f6 == 0)
                return make(kSlli, rd, rs1, 0, static_cast<int32_t>(shamt));
            break;
        default:
            if (f6 == 0)
                return make(kSrli, rd, rs1, 0, static_cast<int32_t>(shamt));
            if (f6 == 0x10)
                return make(kSrai, rd, rs1, 0, static_cast<int32_t>(shamt));
        }
        break;
    }
    case 0x1B:
        if (f3 == 0)
            return make(kAddiw, rd, rs1, 0, immI);
        if (f3 == 1 && f7 == 0)
            return make(kSlliw, rd, rs1, 0, static_cast<int32_t>(rs2));
        if (f3 == 5 && f7 == 0)
            return make(kSrliw, rd, rs1, 0, static_cast<int32_t>(rs2));
        if (f3 == 5 && f7 == 0x20)
            return make(kSraiw, rd, rs1, 0, static_cast<int32_t>(rs2));
        break;
    case 0x33: {
        static const uint8_t base[8] = {kAdd, kSll, kSlt, kSltu, kXor, kSrl, kOr, kAnd};
        static const uint8_t multiply[8] = {kMul, kMulh, kMulhsu, kMulhu, kDiv, kDivu, kRem, kRemu};
        if (f7 == 0)
            return make(base[f3], rd, rs1, rs2, 0);
        if (f7 == 1)
            return make(multiply[f3], rd, rs1, rs2, 0);
        if (f7 == 0x20 && (f3 == 0 || f3 == 5))
            return make(f3 == 0 ? kSub : kSra, rd, rs1, rs2, 0);
        break;
    }
    case 0x3B:
        if (f7 == 0 && (f3 == 0 || f3 == 1 || f3 == 5))
            return make(f3 == 0 ? kAddw : f3 == 1 ? kSllw : kSrlw, rd, rs1, rs2, 0);
        if (f7 == 0x20 && (f3 == 0 || f3 == 5))
            return make(f3 == 0 ? kSubw : kSraw, rd, rs1, rs2, 0);
        if (f7 == 1 && (f3 == 0 || f3 >= 4)) {
            static const uint8_t kinds[8] = {kMulw, 0, 0, 0, kDivw, kDivuw, kRemw, kRemuw};
            return make(kinds[f3], rd, rs1, rs2, 0);
        }
        break;
    case 0x0F:
        if (f3 == 0)
            return make(kNop, 0, 0, 0, 0); // fence: one hart on its own memory
        break;
    default: break;
    }
    return Decoded();
}

// A compressed instruction, as the 32-bit one it stands for; hints and reserved encodings are
// left to the emulator.
Decoded decodeCompressed(uint32_t h)
{
    const uint32_t f3 = (h >> 13) & 7, rd = (h >> 7) & 31, rs2 = (h >> 2) & 31;
    const uint32_t rdShort = 8 + ((h >> 2) & 7), rs1Short = 8 + ((h >> 7) & 7);
    const uint32_t wordOffset = (((h >> 10) & 7) << 3) | (((h >> 6) & 1) << 2) | (((h >> 5) & 1) << 6);
    const uint32_t doubleOffset = (((h >> 10) & 7) << 3) | (((h >> 5) & 3) << 6);
    const int32_t imm6 = signExtend((((h >> 12) & 1) << 5) | ((h >> 2) & 31), 6);
    const uint32_t shamt = (((h >> 12) & 1) << 5) | ((h >> 2) & 31);
    switch (h & 3) {
    case 0:
        switch (f3) {
        case 0: {
            const uint32_t nzuimm = (((h >> 6) & 1) << 2) | (((h >> 5) & 1) << 3) | (((h >> 11) & 3) << 4) |
                                    (((h >> 7) & 15) << 6);
            if (nzuimm)
                return make(kAddi, rdShort, 2, 0, static_cast<int32_t>(nzuimm));
            break;
        }
        case 2: return make(kLw, rdShort, rs1Short, 0, static_cast<int32_t>(wordOffset));
        case 3: return make(kLd, rdShort, rs1Short, 0, static_cast<int32_t>(doubleOffset));
        case 6: return make(kSw, 0, rs1Short, rdShort, static_cast<int32_t>(wordOffset));
        case 7: return make(kSd, 0, rs1Short, rdShort, static_cast<int32_t>(doubleOffset));
        default: break;
        }
        break;
    case 1:
        switch (f3) {
        case 0: return make(kAddi, rd, rd, 0, imm6); // c.addi, c.nop
        case 1:
            if (rd)
                return make(kAddiw, rd, rd, 0, imm6);
            break;
        case 2:
            if (rd)
                return make(kAddi, rd, 0, 0, imm6); // c.li
            break;
        case 3:
            if (rd == 2) {
                const uint32_t v = (((h >> 12) & 1) << 9) | (((h >> 6) & 1) << 4) | (((h >> 5) & 1) << 6) |
                                   (((h >> 3) & 3) << 7) | (((h >> 2) & 1) << 5);
                if (v)
                    return make(kAddi, 2, 2, 0, signExtend(v, 10));
            } else if (rd && imm6) {
                return make(kLui, rd, 0, 0, static_cast<int32_t>(static_cast<uint32_t>(imm6) << 12));
            }
            break;
        case 4: {
            const uint32_t rs2Short = 8 + ((h >> 2) & 7);
            switch ((h >> 10) & 3) {
            case 0:
                if (shamt)
                    return make(kSrli, rs1Short, rs1Short, 0, static_cast<int32_t>(shamt));
                break;
            case 1:
                if (shamt)
                    return make(kSrai, rs1Short, rs1Short, 0, static_cast<int32_t>(shamt));
                break;
            case 2: return make(kAndi, rs1Short, rs1Short, 0, imm6);
            default: {
                static const uint8_t kinds[8] = {kSub, kXor, kOr, kAnd, kSubw, kAddw, 0, 0};
                const uint32_t which = (((h >> 12) & 1) << 2) | ((h >> 5) & 3);
                if (which < 6)
                    return make(kinds[which], rs1Short, rs1Short, rs2Short, 0);
            }
            }
            break;
        }
        case 5: {
            const uint32_t v = (((h >> 12) & 1) << 11) | (((h >> 11) & 1) << 4) | (((h >> 9) & 3) << 8) |
                               (((h >> 8) & 1) << 10) | (((h >> 7) & 1) << 6) | (((h >> 6) & 1) << 7) |
                               (((h >> 3) & 7) << 1) | (((h >> 2) & 1) << 5);
            return make(kJal, 0, 0, 0, signExtend(v, 12));
        }
        default: {
            const uint32_t v = (((h >> 12) & 1) << 8) | (((h >> 10) & 3) << 3) | (((h >> 5) & 3) << 6) |
                               (((h >> 3) & 3) << 1) | (((h >> 2) & 1) << 5);
            return make(f3 == 6 ? kBeq : kBne, 0, rs1Short, 0, signExtend(v, 9));
        }
        }
        break;
    default:
        switch (f3) {
        case 0:
            if (rd && shamt)
                return make(kSlli, rd, rd, 0, static_cast<int32_t>(shamt));
            break;
        case 2:
            if (rd)
                return make(kLw, rd, 2, 0,
                            static_cast<int32_t>((((h >> 12) & 1) << 5) | (((h >> 4) & 7) << 2) | (((h >> 2) & 3) << 6)));
            break;
        case 3:
            if (rd)
                return make(kLd, rd, 2, 0,
                            static_cast<int32_t>((((h >> 12) & 1) << 5) | (((h >> 5) & 3) << 3) | (((h >> 2) & 7) << 6)));
            break;
        case 4:
            if (!((h >> 12) & 1)) {
                if (rs2 == 0 && rd)
                    return make(kJalr, 0, rd, 0, 0); // c.jr
                if (rs2 && rd)
                    return make(kAdd, rd, 0, rs2, 0); // c.mv
            } else {
                if (rs2 == 0 && rd)
                    return make(kJalr, 1, rd, 0, 0); // c.jalr
                if (rs2 && rd)
                    return make(kAdd, rd, rd, rs2, 0);
            }
            break;
        case 6: return make(kSw, 0, 2, rs2, static_cast<int32_t>((((h >> 9) & 15) << 2) | (((h >> 7) & 3) << 6)));
        case 7: return make(kSd, 0, 2, rs2, static_cast<int32_t>((((h >> 10) & 7) << 3) | (((h >> 7) & 7) << 6)));
        default: break;
        }
    }
    return Decoded();
}

} // namespace

struct ProgramInterpreter::Op
{
    void* handler; // where run() performs it
    int32_t imm;
    uint8_t rd, rs1, rs2;
    uint8_t half; // where the instruction starts in its block, in halfwords
};

struct ProgramInterpreter::Block
{
    uint64_t pc = 1;    // no block starts at an odd address
    uint64_t taken = 0; // where its closing branch or jump goes
    uint64_t end = 0;   // the address after its last instruction
    // The blocks last gone to from here, checked before use.
    Block* takenBlock = nullptr;
    Block* endBlock = nullptr;
    Block* jumpBlock = nullptr;
    Op* ops = nullptr;
    uint32_t generation = 0;
    uint16_t count = 0; // instructions, the closing operation not counted
    uint16_t stores = 0;
};

ProgramInterpreter::ProgramInterpreter(Regions regions, void* context) : regions_(regions), context_(context) {}

ProgramInterpreter::~ProgramInterpreter() = default;

void ProgramInterpreter::forgetCode()
{
    if (++generation_ == 0) {
        generation_ = 1;
        if (blocks_)
            for (uint32_t i = 0; i < kBlockSlots; ++i)
                blocks_[i] = Block();
    }
    opsUsed_ = 0;
    codeRegion_ = InterpreterRegion();
}

void ProgramInterpreter::forgetMemory()
{
    readSpan_ = writeSpan_ = 0;
    codeRegion_ = InterpreterRegion();
}

bool ProgramInterpreter::region(uint64_t address, uint32_t size, bool write)
{
    InterpreterRegion r;
    const uint64_t last = address + size - 1;
    if (last < address || !regions_(context_, address, r) || !r.host || address < r.low || last > r.high ||
        (write && !r.writable))
        return false;
    const uint64_t top = r.high - r.low;
    const uint64_t span = top >= 7 ? top - 6 : 0;
    readLow_ = r.low;
    readHost_ = r.host;
    readSpan_ = span;
    if (r.writable) {
        writeLow_ = r.low;
        writeHost_ = r.host;
        writeSpan_ = span;
    }
    return true;
}

ProgramInterpreter::Block* ProgramInterpreter::find(uint64_t pc)
{
    Block& b = blocks_[((pc >> 1) ^ (pc >> 13)) % kBlockSlots];
    if (b.pc == pc && b.generation == generation_)
        return &b;
    if (opsUsed_ + kLongestBlock + 1 > kPoolOps)
        forgetCode();
    b.ops = &ops_[opsUsed_];
    decode(b, pc, kLongestBlock);
    opsUsed_ += b.count + 1;
    return &b;
}

// Decodes at most `most` instructions from pc into block.ops (room for most + 1); a block ended
// by `most` alone goes on at the next address, or, for a block shorter than the whole one (cut by
// the budget), stops there.
ProgramInterpreter::Block* ProgramInterpreter::decode(Block& b, uint64_t pc, uint32_t most)
{
    b.pc = pc;
    b.generation = generation_;
    b.takenBlock = b.endBlock = b.jumpBlock = nullptr;
    b.stores = 0;
    uint32_t n = 0;
    uint64_t at = pc;
    auto fetch = [&](uint64_t address, uint32_t size, uint32_t& word) {
        const uint64_t last = address + size - 1;
        if (address < codeRegion_.low || last > codeRegion_.high || last < address) {
            if (!regions_(context_, address, codeRegion_) || !codeRegion_.host || address < codeRegion_.low ||
                last > codeRegion_.high || last < address) {
                codeRegion_ = InterpreterRegion();
                return false;
            }
        }
        std::memcpy(&word, codeRegion_.host + (address - codeRegion_.low), size);
        return true;
    };
    uint8_t closing = kEnd;
    for (;;) {
        if (n == most) {
            closing = most == kLongestBlock ? kEnd : kBudgetEnd;
            break;
        }
        uint32_t word = 0;
        if (!fetch(at, 2, word)) {
            closing = kStopFetch;
            break;
        }
        const uint32_t length = (word & 3) == 3 ? 4 : 2;
        if (length == 4 && !fetch(at, 4, word)) {
            closing = kStopFetch;
            break;
        }
        const Decoded d = length == 4 ? decodeFull(word) : decodeCompressed(word);
        if (d.kind == kStopInstruction) {
            closing = kStopInstruction;
            break;
        }
        b.ops[n] = Op{handlers_[d.kind], d.imm, d.rd, d.rs1, d.rs2, static_cast<uint8_t>((at - pc) / 2)};
        ++n;
        b.stores += d.kind >= kSb && d.kind <= kSd;
        if (d.jumps) {
            b.taken = at + static_cast<uint64_t>(static_cast<int64_t>(d.imm));
            b.end = at + length;
            b.count = static_cast<uint16_t>(n);
            return &b;
        }
        at += length;
    }
    b.ops[n] = Op{handlers_[closing], 0, 0, 0, 0, static_cast<uint8_t>((at - pc) / 2)};
    b.end = at;
    b.count = static_cast<uint16_t>(n);
    return &b;
}

ProgramInterpreter::Result ProgramInterpreter::run(uint64_t (&x)[32], uint64_t& pcInOut, uint64_t budget,
                                                   bool leaveWhenFewStores)
{
    if (!blocks_) {
        blocks_.reset(new Block[kBlockSlots]);
        ops_.reset(new Op[kPoolOps]);
        partial_.reset(new Block());
        partialOps_.reset(new Op[kLongestBlock + 1]);
        partial_->ops = partialOps_.get();
    }
    // In the order of Kind.
    static void* const labels[] = {
        &&add, &&sub, &&sll, &&slt, &&sltu, &&xor_, &&srl, &&sra, &&or_, &&and_,
        &&mul, &&mulh, &&mulhsu, &&mulhu, &&div, &&divu, &&rem, &&remu,
        &&addw, &&subw, &&sllw, &&srlw, &&sraw, &&mulw, &&divw, &&divuw, &&remw, &&remuw,
        &&addi, &&slti, &&sltiu, &&xori, &&ori, &&andi, &&slli, &&srli, &&srai,
        &&addiw, &&slliw, &&srliw, &&sraiw,
        &&lui, &&auipc,
        &&lb, &&lh, &&lw, &&ld, &&lbu, &&lhu, &&lwu,
        &&sb, &&sh, &&sw, &&sd,
        &&beq, &&bne, &&blt, &&bge, &&bltu, &&bgeu, &&jal, &&jalr,
        &&nop, &&mv, &&sextw,
        &&end, &&stopInstruction, &&stopFetch, &&budgetEnd,
    };
    static_assert(sizeof labels / sizeof labels[0] == kBudgetEnd + 1, "a label per kind");
    handlers_ = labels;

    uint64_t* const r = regs_;
    std::memcpy(r, x, sizeof x);
    r[0] = 0;
    uint64_t pc = pcInOut;
    uint64_t executed = 0;
    Stop stop = Stop::Budget;
    Block* b = nullptr;
    Block* n = find(pc);
    Block** slot = nullptr;
    const Op* op = nullptr;

#define NEXT goto*(++op)->handler
#define RS1 r[op->rs1]
#define RS2 r[op->rs2]
#define RD r[op->rd]
#define IMM static_cast<uint64_t>(static_cast<int64_t>(op->imm))
#define SIGNED(v) static_cast<uint64_t>(static_cast<int64_t>(v))
#define WORD(v) SIGNED(static_cast<int32_t>(static_cast<uint32_t>(v)))
#define LOAD(type)                                                                                                  \
    {                                                                                                               \
        const uint64_t a = RS1 + IMM;                                                                               \
        type v;                                                                                                     \
        if (__builtin_expect(a - readLow_ < readSpan_, 1))                                                          \
            std::memcpy(&v, readHost_ + (a - readLow_), sizeof v);                                                  \
        else if (region(a, sizeof v, false))                                                                        \
            std::memcpy(&v, readHost_ + (a - readLow_), sizeof v);                                                  \
        else                                                                                                        \
            goto stopAccess;                                                                                        \
        RD = static_cast<uint64_t>(v);                                                                              \
        NEXT;                                                                                                       \
    }
#define STORE(type)                                                                                                 \
    {                                                                                                               \
        const uint64_t a = RS1 + IMM;                                                                               \
        const type v = static_cast<type>(RS2);                                                                      \
        if (__builtin_expect(a - writeLow_ < writeSpan_, 1))                                                        \
            std::memcpy(writeHost_ + (a - writeLow_), &v, sizeof v);                                                \
        else if (region(a, sizeof v, true))                                                                         \
            std::memcpy(writeHost_ + (a - writeLow_), &v, sizeof v);                                                \
        else                                                                                                        \
            goto stopAccess;                                                                                        \
        NEXT;                                                                                                       \
    }
#define BRANCH(condition)                                                                                           \
    if (condition) {                                                                                                \
        pc = b->taken;                                                                                              \
        slot = &b->takenBlock;                                                                                      \
    } else {                                                                                                        \
        pc = b->end;                                                                                                \
        slot = &b->endBlock;                                                                                        \
    }                                                                                                               \
    goto next;

    goto enter;
next:
    n = *slot;
    if (!n || n->pc != pc || n->generation != generation_) {
        n = find(pc);
        *slot = n;
    }
enter:
    if (executed == budget)
        goto done;
    if (budget - executed < n->count)
        n = decode(*partial_, pc, static_cast<uint32_t>(budget - executed));
    if (sinceLook_ >= kLook) {
        const bool few = storesSinceLook_ * kFewStores < sinceLook_;
        sinceLook_ = storesSinceLook_ = 0;
        if (few && leaveWhenFewStores) {
            stop = Stop::FewStores;
            goto done;
        }
    }
    sinceLook_ += n->count;
    storesSinceLook_ += n->stores;
    executed += n->count;
    b = n;
    op = b->ops;
    goto* op->handler;

add: RD = RS1 + RS2; NEXT;
sub: RD = RS1 - RS2; NEXT;
sll: RD = RS1 << (RS2 & 63); NEXT;
slt: RD = static_cast<int64_t>(RS1) < static_cast<int64_t>(RS2); NEXT;
sltu: RD = RS1 < RS2; NEXT;
xor_: RD = RS1 ^ RS2; NEXT;
srl: RD = RS1 >> (RS2 & 63); NEXT;
sra: RD = SIGNED(static_cast<int64_t>(RS1) >> (RS2 & 63)); NEXT;
or_: RD = RS1 | RS2; NEXT;
and_: RD = RS1 & RS2; NEXT;
mul: RD = RS1 * RS2; NEXT;
mulh:
    RD = static_cast<uint64_t>((static_cast<__int128>(static_cast<int64_t>(RS1)) *
                                static_cast<__int128>(static_cast<int64_t>(RS2))) >> 64);
    NEXT;
mulhsu:
    RD = static_cast<uint64_t>((static_cast<__int128>(static_cast<int64_t>(RS1)) * static_cast<__int128>(RS2)) >>
                               64);
    NEXT;
mulhu: RD = static_cast<uint64_t>((static_cast<unsigned __int128>(RS1) * RS2) >> 64); NEXT;
div: {
    const int64_t a = static_cast<int64_t>(RS1), d = static_cast<int64_t>(RS2);
    RD = d == 0 ? ~uint64_t(0) : (d == -1 ? 0 - RS1 : SIGNED(a / d));
    NEXT;
}
divu: RD = RS2 == 0 ? ~uint64_t(0) : RS1 / RS2; NEXT;
rem: {
    const int64_t a = static_cast<int64_t>(RS1), d = static_cast<int64_t>(RS2);
    RD = d == 0 ? RS1 : (d == -1 ? 0 : SIGNED(a % d));
    NEXT;
}
remu: RD = RS2 == 0 ? RS1 : RS1 % RS2; NEXT;
addw: RD = WORD(RS1 + RS2); NEXT;
subw: RD = WORD(RS1 - RS2); NEXT;
sllw: RD = WORD(static_cast<uint32_t>(RS1) << (RS2 & 31)); NEXT;
srlw: RD = WORD(static_cast<uint32_t>(RS1) >> (RS2 & 31)); NEXT;
sraw: RD = SIGNED(static_cast<int32_t>(static_cast<uint32_t>(RS1)) >> (RS2 & 31)); NEXT;
mulw: RD = WORD(RS1 * RS2); NEXT;
divw: {
    const int32_t a = static_cast<int32_t>(static_cast<uint32_t>(RS1)), d = static_cast<int32_t>(static_cast<uint32_t>(RS2));
    RD = d == 0 ? ~uint64_t(0) : (d == -1 ? WORD(0u - static_cast<uint32_t>(a)) : SIGNED(a / d));
    NEXT;
}
divuw: {
    const uint32_t a = static_cast<uint32_t>(RS1), d = static_cast<uint32_t>(RS2);
    RD = d == 0 ? ~uint64_t(0) : WORD(a / d);
    NEXT;
}
remw: {
    const int32_t a = static_cast<int32_t>(static_cast<uint32_t>(RS1)), d = static_cast<int32_t>(static_cast<uint32_t>(RS2));
    RD = d == 0 ? SIGNED(a) : (d == -1 ? 0 : SIGNED(a % d));
    NEXT;
}
remuw: {
    const uint32_t a = static_cast<uint32_t>(RS1), d = static_cast<uint32_t>(RS2);
    RD = d == 0 ? WORD(a) : WORD(a % d);
    NEXT;
}
addi: RD = RS1 + IMM; NEXT;
slti: RD = static_cast<int64_t>(RS1) < static_cast<int64_t>(IMM); NEXT;
sltiu: RD = RS1 < IMM; NEXT;
xori: RD = RS1 ^ IMM; NEXT;
ori: RD = RS1 | IMM; NEXT;
andi: RD = RS1 & IMM; NEXT;
slli: RD = RS1 << op->imm; NEXT;
srli: RD = RS1 >> op->imm; NEXT;
srai: RD = SIGNED(static_cast<int64_t>(RS1) >> op->imm); NEXT;
addiw: RD = WORD(RS1 + IMM); NEXT;
slliw: RD = WORD(static_cast<uint32_t>(RS1) << op->imm); NEXT;
srliw: RD = WORD(static_cast<uint32_t>(RS1) >> op->imm); NEXT;
sraiw: RD = SIGNED(static_cast<int32_t>(static_cast<uint32_t>(RS1)) >> op->imm); NEXT;
lui: RD = IMM; NEXT;
auipc: RD = b->pc + 2 * uint64_t(op->half) + IMM; NEXT;
lb: LOAD(int8_t)
lh: LOAD(int16_t)
lw: LOAD(int32_t)
ld: LOAD(uint64_t)
lbu: LOAD(uint8_t)
lhu: LOAD(uint16_t)
lwu: LOAD(uint32_t)
sb: STORE(uint8_t)
sh: STORE(uint16_t)
sw: STORE(uint32_t)
sd: STORE(uint64_t)
beq: BRANCH(RS1 == RS2)
bne: BRANCH(RS1 != RS2)
blt: BRANCH(static_cast<int64_t>(RS1) < static_cast<int64_t>(RS2))
bge: BRANCH(static_cast<int64_t>(RS1) >= static_cast<int64_t>(RS2))
bltu: BRANCH(RS1 < RS2)
bgeu: BRANCH(RS1 >= RS2)
jal:
    RD = b->end;
    pc = b->taken;
    slot = &b->takenBlock;
    goto next;
jalr: {
    const uint64_t target = (RS1 + IMM) & ~uint64_t(1);
    RD = b->end;
    pc = target;
    slot = &b->jumpBlock;
    goto next;
}
nop: NEXT;
mv: RD = RS2; NEXT;
sextw: RD = WORD(RS1); NEXT;
end:
    pc = b->end;
    slot = &b->endBlock;
    goto next;
stopInstruction:
    pc = b->end;
    stop = Stop::Instruction;
    goto done;
stopFetch:
    pc = b->end;
    stop = Stop::Access;
    goto done;
budgetEnd:
    pc = b->end;
    goto done;
stopAccess:
    // This instruction and the rest of its block did not run.
    executed -= b->count - static_cast<uint64_t>(op - b->ops);
    pc = b->pc + 2 * uint64_t(op->half);
    stop = Stop::Access;
    goto done;

#undef NEXT
#undef RS1
#undef RS2
#undef RD
#undef IMM
#undef SIGNED
#undef WORD
#undef LOAD
#undef STORE
#undef BRANCH

done:
    std::memcpy(x, r, sizeof x);
    x[0] = 0;
    pcInOut = pc;
    return Result{executed, stop};
}

} // namespace qelct
