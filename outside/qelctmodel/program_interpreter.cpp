#include "outside/qelctmodel/program_interpreter.h"

#include "outside/qelctmodel/machine_instructions.h"

#include <algorithm>
#include <cstring>

namespace qelct {

namespace {

// Decoded blocks, direct-mapped by their start, and the pool their operations come from (all of
// it is dropped when it runs out).
constexpr uint32_t kBlockSets = 2048, kBlockWays = 4;
constexpr uint32_t kLongestBlock = 64; // instructions
// Operations a block can take: one an instruction, one for each three that run as one as well
// (before the three, which run where the one cannot), and its closing one.
constexpr uint32_t kMostOps = kLongestBlock + kLongestBlock / 3 + 1;
constexpr uint32_t kPoolOps = 64 * 1024, kPools = 8;
constexpr uint8_t kSink = 32; // writes to x0 go here
// Each operation in four forms: its first and second source read from the register file or taken
// from the value the operation before it left at hand (bit 0, bit 1).
constexpr uint32_t kOperandForms = 4;
// The interpreter hands back where fewer than one instruction in kFewStores stored, over the last
// kLook or more instructions: the emulator runs other code faster.
constexpr uint64_t kLook = 16384, kFewStores = 256;
// A run handed a few accesses the owner makes (a device's, a control register's) hands back once
// kQuiet instructions or more have run without a store or such an access.
constexpr uint64_t kQuiet = 256;
constexpr uint64_t kCopyRound = 6; // instructions of a byte copy loop's round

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

// A word as a load-reserved of a word gives it (sign-extended), a doubleword as it is: what a
// store-conditional compares with the value its load-reserved found.
inline uint64_t asLoaded(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }
inline uint64_t asLoaded(uint64_t v) { return v; }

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

// A 32-bit instruction; kStopInstruction for anything not run here (floating point, system
// instructions, fence.i, reserved encodings).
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
    case 0x73:
        if (f3 & 3)
            return make(kCsr, rd, rs1, 0, static_cast<int32_t>(w)); // rs1: the register or the immediate
        break;
    case 0x2F: {
        // One hart runs at a time: an atomic operation is its load and its store. The ordering
        // bits (aq, rl) ask for nothing more here.
        const uint32_t operation = w >> 27;
        if (f3 != 2 && f3 != 3)
            break;
        if (isAmoOperation(operation))
            return make(f3 == 2 ? kAmoWord : kAmoDouble, rd, rs1, rs2, static_cast<int32_t>(operation));
        if (operation == amo::kLoadReserved && rs2 == 0)
            return make(f3 == 2 ? kLrWord : kLrDouble, rd, rs1, 0, 0);
        if (operation == amo::kStoreConditional)
            return make(f3 == 2 ? kScWord : kScDouble, rd, rs1, rs2, 0);
        break;
    }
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

// A byte copy counted down to zero, as a C library's smallest memcpy is: lb or lbu t, 0(s); sb t,
// 0(d); s and d stepped by 1 and c by -1 (addi, in any order); bnez c back to the load.
bool isCopyLoop(const Decoded* ds, uint32_t n)
{
    if (n != 6 || (ds[0].kind != kLb && ds[0].kind != kLbu) || ds[0].imm != 0 || ds[1].kind != kSb ||
        ds[1].imm != 0 || ds[5].kind != kBne || ds[5].rs2 != 0)
        return false;
    const uint32_t t = ds[0].rd, s = ds[0].rs1, d = ds[1].rs1, c = ds[5].rs1;
    if (ds[1].rs2 != t || t == kSink || !s || !d || !c || t == s || t == d || t == c || s == d || s == c || d == c)
        return false;
    uint32_t stepped = 0;
    for (uint32_t i = 2; i < 5; ++i) {
        const Decoded& e = ds[i];
        if (e.kind != kAddi || e.rd != e.rs1)
            return false;
        stepped |= e.rd == s && e.imm == 1 ? 1u : e.rd == d && e.imm == 1 ? 2u : e.rd == c && e.imm == -1 ? 4u : 8u;
    }
    return stepped == 7;
}

// A fill loop: a store of one register's value, its address register stepped by the store's
// size, on until a count stepped by -1 reaches zero (as a C library's smallest memset: sb v, 0(d);
// addi d, d, 1 and addi c, c, -1 in either order; bnez c back) or until the address register
// reaches another register's value (s{b,h,w,d} v, o(p); addi p, p, size; bne p, e back, either
// way round). Zero where the block is no such loop, else kCountedFill or kBoundedFill; count is
// the register counted down or compared with.
struct FillLoop
{
    uint8_t kind = 0, count = 0;
};

FillLoop fillLoop(const Decoded* ds, uint32_t n)
{
    if ((n != 3 && n != 4) || ds[0].kind < kSb || ds[0].kind > kSd)
        return FillLoop();
    const Decoded& store = ds[0];
    const int32_t size = 1 << (store.kind - kSb);
    const uint32_t p = store.rs1, v = store.rs2;
    const Decoded& close = ds[n - 1];
    if (!p || v == p || close.kind != kBne)
        return FillLoop();
    if (n == 3) {
        const Decoded& step = ds[1];
        const uint32_t e = close.rs1 == p ? close.rs2 : close.rs2 == p ? close.rs1 : p;
        if (step.kind != kAddi || step.rd != p || step.rs1 != p || step.imm != size || e == p)
            return FillLoop();
        return FillLoop{kBoundedFill, static_cast<uint8_t>(e)};
    }
    const uint32_t c = close.rs1;
    if (close.rs2 != 0 || !c || c == p || c == v)
        return FillLoop();
    uint32_t stepped = 0;
    for (uint32_t i = 1; i < 3; ++i) {
        const Decoded& e = ds[i];
        if (e.kind != kAddi || e.rd != e.rs1)
            return FillLoop();
        stepped |= e.rd == p && e.imm == size ? 1u : e.rd == c && e.imm == -1 ? 2u : 4u;
    }
    return stepped == 3 ? FillLoop{kCountedFill, static_cast<uint8_t>(c)} : FillLoop();
}

// Rounds of a fill loop's store at once: value's low size bytes at target, rounds times.
[[gnu::noinline]] void fill(uint8_t* target, uint64_t value, uint32_t size, uint64_t rounds)
{
    if (size == 1) {
        std::memset(target, static_cast<int>(value & 0xFF), rounds);
        return;
    }
    // The first value, then what is written so far copied on after itself.
    const uint64_t bytes = rounds * size;
    std::memcpy(target, &value, size);
    for (uint64_t done = size; done < bytes;) {
        const uint64_t more = std::min(done, bytes - done);
        std::memcpy(target + done, target, more);
        done += more;
    }
}

// The loop of n decoded instructions, the last (a branch) `last` bytes after the first.
bool countedLoopIn(const Decoded* ds, uint32_t n, uint32_t last, CountedLoop& out)
{
    if (n < 2)
        return false;
    const Decoded branch = ds[n - 1];
    if (branch.kind != kBne || branch.imm != -static_cast<int32_t>(last))
        return false;
    const Decoded* const begin = ds;
    const Decoded* const end = ds + n - 1;
    uint32_t writes[33] = {}, reads[33] = {};
    for (const Decoded* p = begin; p != end; ++p) {
        const Decoded& d = *p;
        // Register operations and loads: each reads rs1 and rs2 (x0 where it has none).
        if (!(d.kind <= kLwu || d.kind == kNop || d.kind == kMv || d.kind == kSextw))
            return false;
        ++writes[d.rd];
        ++reads[d.rs1];
        ++reads[d.rs2];
    }
    for (int side = 0; side < 2; ++side) {
        const uint8_t counter = side ? branch.rs2 : branch.rs1, bound = side ? branch.rs1 : branch.rs2;
        if (counter == 0 || counter == bound || writes[counter] != 1 || writes[bound] != 0)
            continue;
        const Decoded* step = nullptr;
        for (const Decoded* p = begin; p != end; ++p)
            if (p->rd == counter)
                step = p;
        if (step->kind != kAddi || step->rs1 != counter || step->imm == 0)
            continue;
        const uint32_t magnitude = static_cast<uint32_t>(step->imm < 0 ? -step->imm : step->imm);
        if (magnitude & (magnitude - 1))
            continue;
        CountedLoop l;
        l.counter = counter;
        l.bound = bound;
        l.down = step->imm < 0;
        l.stepLog2 = static_cast<uint8_t>(__builtin_ctz(magnitude));
        if (bound != 0 && reads[bound] == 0)
            l.moveCounter = false;
        else if (reads[counter] == 1) // its addi's
            l.moveCounter = true;
        else
            continue;
        out = l;
        return true;
    }
    return false;
}

} // namespace

bool countedLoopOf(const uint8_t* code, uint32_t size, CountedLoop& out)
{
    std::vector<Decoded> ops;
    uint32_t last = 0;
    for (uint32_t o = 0; o < size;) {
        if (size - o < 2)
            return false;
        uint32_t word = code[o] | uint32_t(code[o + 1]) << 8;
        const uint32_t length = (word & 3) == 3 ? 4 : 2;
        if (o + length > size)
            return false;
        if (length == 4)
            word |= uint32_t(code[o + 2]) << 16 | uint32_t(code[o + 3]) << 24;
        last = o;
        ops.push_back(length == 4 ? decodeFull(word) : decodeCompressed(word));
        o += length;
    }
    return countedLoopIn(ops.data(), static_cast<uint32_t>(ops.size()), last, out);
}

struct ProgramInterpreter::Op
{
    void* handler; // where run() performs it
    int32_t imm;
    uint8_t rd, rs1, rs2;
    uint8_t half;  // where the instruction starts in its block, in halfwords
    uint8_t index; // instructions of the block before it
    uint8_t rd2;   // a pair's second destination and immediate
    int16_t imm2;
    uint8_t length = 0; // of a load's or store's instruction, in bytes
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
    uint16_t opCount = 0; // operations, the closing one counted
};

ProgramInterpreter::ProgramInterpreter(Regions regions, void* context, Devices devices, Csrs csrs)
    : regions_(regions), devices_(devices), csrs_(csrs), context_(context), recalled_(4096, 1u << 17)
{
}

ProgramInterpreter::~ProgramInterpreter() = default;

void ProgramInterpreter::forgetCode()
{
    if (++generation_ == 0) {
        generation_ = 1;
        if (blocks_)
            for (uint32_t i = 0; i < kBlockWays * kBlockSets; ++i)
                blocks_[i] = Block();
        recalled_.clear();
    }
    pool_ = 0;
    opsUsed_ = 0;
    codeRegion_ = InterpreterRegion();
}

void ProgramInterpreter::forgetMemory()
{
    readSpan_ = writeSpan_ = deviceSpan_ = 0;
    codeRegion_ = InterpreterRegion();
    forgetSpareRegions();
}

void ProgramInterpreter::forgetSpareRegions()
{
    lastRegion_ = InterpreterRegion();
    for (auto& spare : spareRegions_)
        spare = InterpreterRegion();
}

bool ProgramInterpreter::region(uint64_t address, uint32_t size, bool write)
{
    const uint64_t last = address + size - 1;
    if (last < address)
        return false;
    auto holds = [&](const InterpreterRegion& r) {
        return r.host && address >= r.low && last <= r.high && (!write || r.writable);
    };
    // The last region's last bytes, which the quick test in run() leaves out.
    InterpreterRegion r = lastRegion_;
    if (!holds(r)) {
        int found = 0;
        while (found < kSpareRegions && !holds(spareRegions_[found]))
            ++found;
        if (found < kSpareRegions) {
            r = spareRegions_[found];
        } else {
            if (!regions_(context_, address, r) || !holds(r))
                return false;
            found = kSpareRegions - 1;
        }
        // The region in use goes to the front of the spares, in place of the one taken.
        for (int i = found; i > 0; --i)
            spareRegions_[i] = spareRegions_[i - 1];
        spareRegions_[0] = lastRegion_;
        lastRegion_ = r;
    }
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

ProgramInterpreter::Device ProgramInterpreter::device(uint64_t address, uint32_t size, bool write, uint64_t& value,
                                                       uint64_t before, uint64_t& budget)
{
    if (!devices_ || address % size)
        return Device::Refused;
    InterpreterRegion window;
    const Device made = devices_(context_, address, size, write, value, before, budget, window);
    if (made != Device::Refused && window.low <= address && address <= window.high) {
        deviceLow_ = window.low;
        deviceSpan_ = window.high - window.low + 1;
    }
    return made;
}

ProgramInterpreter::Block* ProgramInterpreter::find(uint64_t pc)
{
    // Four ways a set (way w of set s at w * kBlockSets + s), the set from a hash of all of pc's
    // bits: blocks whose starts share a set, as functions called in turn can, keep their
    // decoding side by side.
    const uint32_t set = static_cast<uint32_t>((pc * 0x9E3779B97F4A7C15ull) >> 53) % kBlockSets;
    for (uint32_t way = 0; way < kBlockWays; ++way) {
        Block& b = blocks_[way * kBlockSets + set];
        if (b.pc == pc && b.generation == generation_)
            return &b;
    }
    if (const Block* r = recalled_.find(pc, generation_)) {
        Block& b = blocks_[wayFor(set) * kBlockSets + set];
        b = *r;
        return &b;
    }
    if (opsUsed_ + kMostOps > kPoolOps) {
        if (pool_ + 1 == pools_.size() && pools_.size() < kPools)
            pools_.emplace_back(new Op[kPoolOps]);
        if (pool_ + 1 < pools_.size()) {
            ++pool_;
            opsUsed_ = 0;
        } else {
            forgetCode();
        }
    }
    Block& b = blocks_[wayFor(set) * kBlockSets + set];
    ++decoded_;
    b.ops = &pools_[pool_][opsUsed_];
    decode(b, pc, kLongestBlock);
    opsUsed_ += b.opCount;
    Block kept = b;
    kept.takenBlock = kept.endBlock = kept.jumpBlock = nullptr;
    recalled_.put(kept, generation_);
    return &b;
}

// A way of another generation (or empty) takes a block, else each way in turn.
uint32_t ProgramInterpreter::wayFor(uint32_t set)
{
    for (uint32_t way = 0; way < kBlockWays; ++way)
        if (blocks_[way * kBlockSets + set].generation != generation_)
            return way;
    return victim_++ % kBlockWays;
}

uint64_t ProgramInterpreter::BlockKeys::key(const Block& b) { return b.pc; }
uint32_t ProgramInterpreter::BlockKeys::generation(const Block& b) { return b.generation; }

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
    // The register the operation before wrote (0: none), whose value run() also holds at hand:
    // an operand that is that register is taken from there.
    uint32_t lastWritten = 0;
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
    // The instructions first, then their operations: some pairs become one.
    Decoded ds[kLongestBlock];
    uint8_t halves[kLongestBlock], lengths[kLongestBlock];
    uint8_t closing = kEnd;
    bool jumps = false; // the last instruction closes the block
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
        Decoded d = length == 4 ? decodeFull(word) : decodeCompressed(word);
        if (d.kind == kCsr && !csrs_)
            d.kind = kStopInstruction;
        if (d.kind == kStopInstruction) {
            closing = kStopInstruction;
            break;
        }
        ds[n] = d;
        halves[n] = static_cast<uint8_t>((at - pc) / 2);
        lengths[n] = static_cast<uint8_t>(length);
        ++n;
        b.stores += (d.kind >= kSb && d.kind <= kSd) || d.kind == kAmoWord || d.kind == kAmoDouble ||
                    d.kind == kScWord || d.kind == kScDouble;
        if (d.jumps) {
            b.taken = at + static_cast<uint64_t>(static_cast<int64_t>(d.imm));
            jumps = true;
            at += length;
            break;
        }
        at += length;
    }
    Op* o = b.ops;
    if (jumps && b.taken == pc) {
        if (isCopyLoop(ds, n)) {
            *o++ = Op{handlers_[kOperandForms * kCopyLoop], ds[0].kind == kLb, ds[0].rd, ds[0].rs1, ds[1].rs1, 0, 0,
                      ds[5].rs1, 0};
        } else if (const FillLoop f = fillLoop(ds, n); f.kind) {
            // The store's offset, its registers, the round's instructions and the store's size.
            *o++ = Op{handlers_[kOperandForms * f.kind], ds[0].imm, 0, ds[0].rs1, ds[0].rs2, 0, 0, f.count,
                      static_cast<int16_t>(n), static_cast<uint8_t>(1u << (ds[0].kind - kSb))};
        } else if (CountedLoop l; b.stores == 0 && countedLoopIn(ds, n, 2u * halves[n - 1], l)) {
            *o++ = Op{handlers_[kOperandForms * kLoopLeave], l.packed(), 0, 0, 0, 0, 0, 0, 0, 0};
        }
    }
    // Registers known to hold a 32-bit value sign-extended (x0 always), so that sext.w of one is
    // nothing to do.
    uint64_t words = 1;
    auto isWord = [&](uint32_t reg) { return reg < kSink && ((words >> reg) & 1); };
    for (uint32_t i = 0; i < n; ++i) {
        const Decoded& d = ds[i];
        const bool writes = d.rd != kSink;
        const uint8_t index = static_cast<uint8_t>(i);
        auto form = [&](uint32_t rs1, uint32_t rs2) {
            return (rs1 != 0 && rs1 == lastWritten ? 1u : 0u) | (rs2 != 0 && rs2 == lastWritten ? 2u : 0u);
        };
        if (d.kind == kLui && writes && i + 1 < n) {
            const Decoded& e = ds[i + 1];
            if (e.kind == kAddi && e.rs1 == d.rd) {
                // A constant built in two: both registers written by one operation.
                *o++ = Op{handlers_[kOperandForms * kLuiAddi], d.imm, d.rd, 0, 0, halves[i], index, e.rd,
                          static_cast<int16_t>(e.imm)};
                const int64_t value = int64_t(d.imm) + e.imm;
                words |= uint64_t(1) << d.rd;
                if (e.rd != kSink)
                    words = value == int32_t(value) ? words | uint64_t(1) << e.rd : words & ~(uint64_t(1) << e.rd);
                lastWritten = e.rd == kSink ? 0 : e.rd;
                ++i;
                continue;
            }
            if (e.kind >= kBeq && e.kind <= kBgeu && e.rs1 == d.rd && e.rs2 != d.rd) {
                // A constant and the branch that compares with it.
                *o++ = Op{handlers_[kOperandForms * (kBeqConstant + (e.kind - kBeq)) + form(0, e.rs2)], d.imm, d.rd, 0,
                          e.rs2, halves[i], index, 0, 0};
                ++i;
                continue;
            }
        }
        if (d.kind == kAddi && i + 1 < n && ds[i + 1].kind == kAddi) {
            const Decoded& e = ds[i + 1];
            *o++ = Op{handlers_[kOperandForms * kAddiAddi + form(d.rs1, 0)], d.imm, d.rd, d.rs1, e.rs1, halves[i], index,
                      e.rd, static_cast<int16_t>(e.imm)};
            words &= ~(uint64_t(1) << d.rd | uint64_t(1) << e.rd);
            lastWritten = e.rd == kSink ? 0 : e.rd;
            ++i;
            continue;
        }
        if (d.kind == kSextw && writes && d.rs1 == d.rd && isWord(d.rd))
            continue; // counted, nothing to do
        if (d.kind == kLw && writes && i + 1 < n) {
            const Decoded& e = ds[i + 1];
            if (e.kind == kSextw && e.rs1 == d.rd && e.rd != d.rd && e.rd != kSink) {
                // The word loaded is sign-extended already: sext.w copies it.
                *o++ = Op{handlers_[kOperandForms * kLwCopy + form(d.rs1, 0)], d.imm, d.rd, d.rs1, 0, halves[i], index,
                          e.rd, 0};
                words |= uint64_t(1) << d.rd | uint64_t(1) << e.rd;
                lastWritten = e.rd;
                ++i;
                continue;
            }
        }
        if (d.kind == kSlli && writes && i + 1 < n) {
            const Decoded& e = ds[i + 1];
            if (e.kind == kAdd && (e.rs1 == d.rd) != (e.rs2 == d.rd)) {
                const uint32_t other = e.rs1 == d.rd ? e.rs2 : e.rs1;
                *o++ = Op{handlers_[kOperandForms * kShiftAdd + form(d.rs1, other)], d.imm, d.rd, d.rs1,
                          static_cast<uint8_t>(other), halves[i], index, e.rd, 0};
                words &= ~(uint64_t(1) << d.rd);
                if (e.rd != kSink)
                    words &= ~(uint64_t(1) << e.rd);
                lastWritten = e.rd == kSink ? 0 : e.rd;
                ++i;
                continue;
            }
        }
        if ((d.kind == kLw || d.kind == kLd) && writes && d.rs1 != d.rd && i + 2 < n) {
            // A variable in memory incremented (lw, addiw, sw; ld, addi, sd): one operation where
            // the memory is writable, else the three after it.
            const Decoded& e = ds[i + 1];
            const Decoded& f = ds[i + 2];
            const bool word = d.kind == kLw;
            if (e.kind == (word ? kAddiw : kAddi) && e.rd == d.rd && e.rs1 == d.rd &&
                f.kind == (word ? kSw : kSd) && f.rs1 == d.rs1 && f.rs2 == d.rd && f.imm == d.imm)
                *o++ = Op{handlers_[kOperandForms * (word ? kIncrementWord : kIncrementDouble) + form(d.rs1, 0)], d.imm,
                          d.rd, d.rs1, 0, halves[i], index, 0, static_cast<int16_t>(e.imm)};
        }
        *o++ = Op{handlers_[kOperandForms * d.kind + form(d.rs1, d.rs2)], d.imm, d.rd, d.rs1, d.rs2, halves[i], index,
                  0, 0, lengths[i]};
        const bool store = d.kind >= kSb && d.kind <= kSd;
        // Stores and fences write no register and leave the value at hand as it was.
        if (store || d.kind == kNop || d.jumps)
            continue;
        lastWritten = writes ? d.rd : 0;
        if (writes) {
            const bool word = (d.kind >= kAddw && d.kind <= kRemuw) || (d.kind >= kAddiw && d.kind <= kSraiw) ||
                              d.kind == kSextw || d.kind == kLui || (d.kind >= kLb && d.kind <= kLw) ||
                              d.kind == kLbu || d.kind == kLhu || d.kind == kSlt || d.kind == kSltu ||
                              d.kind == kSlti || d.kind == kSltiu || d.kind == kAmoWord || d.kind == kLrWord ||
                              d.kind == kScWord || d.kind == kScDouble ||
                              ((d.kind == kAnd || d.kind == kOr || d.kind == kXor) && isWord(d.rs1) && isWord(d.rs2)) ||
                              ((d.kind == kAndi || d.kind == kOri || d.kind == kXori) && isWord(d.rs1)) ||
                              (d.kind == kMv && isWord(d.rs2));
            words = word ? words | uint64_t(1) << d.rd : words & ~(uint64_t(1) << d.rd);
        }
    }
    if (!jumps)
        *o++ = Op{handlers_[kOperandForms * closing], 0, 0, 0, 0, static_cast<uint8_t>((at - pc) / 2),
                  static_cast<uint8_t>(n), 0, 0};
    b.opCount = static_cast<uint16_t>(o - b.ops);
    b.end = at;
    b.count = static_cast<uint16_t>(n);
    return &b;
}

ProgramInterpreter::Result ProgramInterpreter::run(uint64_t (&x)[32], uint64_t& pcInOut, uint64_t budget,
                                                   bool leaveWhenFewStores, bool leaveWhenQuiet)
{
    if (!blocks_) {
        blocks_.reset(new Block[kBlockWays * kBlockSets]);
        pools_.emplace_back(new Op[kPoolOps]);
        partial_.reset(new Block());
        partialOps_.reset(new Op[kMostOps]);
        partial_->ops = partialOps_.get();
    }
    // In the order of Kind, each in its kOperandForms forms.
#define FORM_LABELS(name) &&name##_0, &&name##_1, &&name##_2, &&name##_3
    static void* const labels[] = {
        FORM_LABELS(add), FORM_LABELS(sub), FORM_LABELS(sll), FORM_LABELS(slt), FORM_LABELS(sltu),
        FORM_LABELS(xor_), FORM_LABELS(srl), FORM_LABELS(sra), FORM_LABELS(or_), FORM_LABELS(and_),
        FORM_LABELS(mul), FORM_LABELS(mulh), FORM_LABELS(mulhsu), FORM_LABELS(mulhu), FORM_LABELS(div),
        FORM_LABELS(divu), FORM_LABELS(rem), FORM_LABELS(remu),
        FORM_LABELS(addw), FORM_LABELS(subw), FORM_LABELS(sllw), FORM_LABELS(srlw), FORM_LABELS(sraw),
        FORM_LABELS(mulw), FORM_LABELS(divw), FORM_LABELS(divuw), FORM_LABELS(remw), FORM_LABELS(remuw),
        FORM_LABELS(addi), FORM_LABELS(slti), FORM_LABELS(sltiu), FORM_LABELS(xori), FORM_LABELS(ori),
        FORM_LABELS(andi), FORM_LABELS(slli), FORM_LABELS(srli), FORM_LABELS(srai),
        FORM_LABELS(addiw), FORM_LABELS(slliw), FORM_LABELS(srliw), FORM_LABELS(sraiw),
        FORM_LABELS(lui), FORM_LABELS(auipc),
        FORM_LABELS(lb), FORM_LABELS(lh), FORM_LABELS(lw), FORM_LABELS(ld), FORM_LABELS(lbu), FORM_LABELS(lhu),
        FORM_LABELS(lwu),
        FORM_LABELS(sb), FORM_LABELS(sh), FORM_LABELS(sw), FORM_LABELS(sd),
        FORM_LABELS(beq), FORM_LABELS(bne), FORM_LABELS(blt), FORM_LABELS(bge), FORM_LABELS(bltu),
        FORM_LABELS(bgeu), FORM_LABELS(jal), FORM_LABELS(jalr),
        FORM_LABELS(nop), FORM_LABELS(mv), FORM_LABELS(sextw),
        FORM_LABELS(luiAddi), FORM_LABELS(beqConstant), FORM_LABELS(bneConstant), FORM_LABELS(bltConstant),
        FORM_LABELS(bgeConstant), FORM_LABELS(bltuConstant), FORM_LABELS(bgeuConstant),
        FORM_LABELS(incrementWord), FORM_LABELS(incrementDouble), FORM_LABELS(shiftAdd),
        FORM_LABELS(lwCopy), FORM_LABELS(copyLoop), FORM_LABELS(countedFill), FORM_LABELS(boundedFill),
        FORM_LABELS(loopLeave), FORM_LABELS(addiAddi), FORM_LABELS(amoWord),
        FORM_LABELS(amoDouble), FORM_LABELS(lrWord), FORM_LABELS(lrDouble), FORM_LABELS(scWord),
        FORM_LABELS(scDouble), FORM_LABELS(csr),
        FORM_LABELS(end), FORM_LABELS(stopInstruction), FORM_LABELS(stopFetch), FORM_LABELS(budgetEnd),
    };
#undef FORM_LABELS
    static_assert(sizeof labels / sizeof labels[0] == kOperandForms * (kBudgetEnd + 1), "the forms of each kind");
    handlers_ = labels;
    reservationHeld_ = reservationTouched_ = false;

    uint64_t* const r = regs_;
    std::memcpy(r, x, sizeof x);
    r[0] = 0;
    uint64_t pc = pcInOut;
    const uint64_t startedAt = pc;
    uint64_t executed = 0;
    Stop stop = Stop::Budget;
    Block* b = nullptr;
    Block* n = find(pc);
    Block** slot = nullptr;
    const Op* op = nullptr;
    // The last operation's result, kept out of memory: most code uses it at once.
    uint64_t t = 0;
    // The regions of loads and stores, kept here: a store through the host pointer could be to
    // anything, so members would be read again after each.
    uint64_t rLow = readLow_, rSpan = readSpan_, wLow = writeLow_, wSpan = writeSpan_;
    uint8_t* rHost = readHost_;
    uint8_t* wHost = writeHost_;
    // The share of stores is looked at once executed - lookFrom reaches kLook (lookFrom may wrap
    // below 0: a window goes on from the last run). A block that ends by limit (the budget or the
    // look) runs the common path; the others go by way of the checks.
    uint64_t lookFrom = 0 - sinceLook_, stores = storesSinceLook_;
    // With a flag to leave by, the checks come at least this often.
    const uint64_t leaveEvery = leave_ ? kLeaveEvery : ~uint64_t(0);
    uint64_t limit = std::min({budget, sinceLook_ >= kLook ? 0 : kLook - sinceLook_, leaveEvery});
    // Quiet from quietAt on unless stores have moved on from storesAtQuiet by then (both shifted
    // alike where the look above starts its count again); a stretch goes on from the last run.
    uint64_t quietAt = ~uint64_t(0), storesAtQuiet = stores - storesSinceQuiet_;
    if (leaveWhenQuiet)
        quietAt = quietFor_ >= kQuiet ? 0 : kQuiet - quietFor_;
    limit = std::min(limit, quietAt);

#define NEXT goto*(++op)->handler
#define RD r[op->rd]
#define SET(v)                                                                                                      \
    {                                                                                                               \
        t = (v);                                                                                                    \
        RD = t;                                                                                                     \
        NEXT;                                                                                                       \
    }
#define IMM static_cast<uint64_t>(static_cast<int64_t>(op->imm))
#define SIGNED(v) static_cast<uint64_t>(static_cast<int64_t>(v))
#define WORD(v) SIGNED(static_cast<int32_t>(static_cast<uint32_t>(v)))
#define REGIONS_AGAIN                                                                                               \
    rLow = readLow_, rSpan = readSpan_, wLow = writeLow_, wSpan = writeSpan_, rHost = readHost_, wHost = writeHost_
// An operation's four forms; A and B are its sources wherever they come from.
#define FORMS(name, ...)                                                                                            \
    name##_0 : {                                                                                                    \
        const uint64_t A = r[op->rs1], B = r[op->rs2];                                                              \
        (void)A, (void)B;                                                                                           \
        __VA_ARGS__                                                                                                 \
    }                                                                                                               \
    name##_1 : {                                                                                                    \
        const uint64_t A = t, B = r[op->rs2];                                                                       \
        (void)A, (void)B;                                                                                           \
        __VA_ARGS__                                                                                                 \
    }                                                                                                               \
    name##_2 : {                                                                                                    \
        const uint64_t A = r[op->rs1], B = t;                                                                       \
        (void)A, (void)B;                                                                                           \
        __VA_ARGS__                                                                                                 \
    }                                                                                                               \
    name##_3 : {                                                                                                    \
        const uint64_t A = t, B = t;                                                                                \
        (void)A, (void)B;                                                                                           \
        __VA_ARGS__                                                                                                 \
    }
// A device access by the operation's instruction, alone in its operation; on to the next one, or
// stopped after it where the budget came back lower.
#define DEVICE(write, value)                                                                                        \
    switch (device(a, sizeof v, write, value, executed - b->count + op->index, budget)) {                           \
    case Device::Refused: goto stopAccess;                                                                          \
    case Device::Failed: goto stopFault;                                                                            \
    case Device::Made: ++stores; break; /* as costly to the emulator as a store */                                   \
    }
// A loop's rounds run at once (this one counted already, each storing once): on after the loop
// where it ended, else back to its start.
#define AFTER_ROUNDS(rounds, round, ended)                                                                          \
    {                                                                                                               \
        executed += ((rounds) - 1) * (round);                                                                       \
        stores += (rounds) - 1;                                                                                     \
        if (ended) {                                                                                                \
            pc = b->end;                                                                                            \
            slot = &b->endBlock;                                                                                    \
        } else {                                                                                                    \
            pc = b->taken;                                                                                          \
            slot = &b->takenBlock;                                                                                  \
        }                                                                                                           \
        goto next;                                                                                                  \
    }
#define LOAD(type) LOAD_THEN(type, , true)
// A load, then what else its operation does with the value (t).
#define LOAD_THEN(type, then, alone)                                                                                \
    {                                                                                                               \
        const uint64_t a = A + IMM;                                                                                 \
        type v;                                                                                                     \
        if (__builtin_expect(a - rLow < rSpan, 1)) {                                                                \
            std::memcpy(&v, rHost + (a - rLow), sizeof v);                                                          \
        } else if (a - deviceLow_ >= deviceSpan_ && region(a, sizeof v, false)) {                                   \
            REGIONS_AGAIN;                                                                                          \
            std::memcpy(&v, rHost + (a - rLow), sizeof v);                                                          \
        } else if (alone) {                                                                                         \
            uint64_t value = 0;                                                                                     \
            DEVICE(false, value)                                                                                    \
            v = static_cast<type>(value);                                                                           \
            t = static_cast<uint64_t>(v);                                                                           \
            RD = t;                                                                                                 \
            if (executed > budget)                                                                                  \
                goto stopAfter;                                                                                     \
            limit = std::min(limit, budget);                                                                        \
            NEXT;                                                                                                   \
        } else {                                                                                                    \
            goto stopAccess;                                                                                        \
        }                                                                                                           \
        t = static_cast<uint64_t>(v);                                                                               \
        RD = t;                                                                                                     \
        then;                                                                                                       \
        NEXT;                                                                                                       \
    }
#define STORE(type)                                                                                                 \
    {                                                                                                               \
        const uint64_t a = A + IMM;                                                                                 \
        const type v = static_cast<type>(B);                                                                        \
        if (__builtin_expect(a - wLow < wSpan, 1)) {                                                                \
            std::memcpy(wHost + (a - wLow), &v, sizeof v);                                                          \
        } else if (a - deviceLow_ >= deviceSpan_ && region(a, sizeof v, true)) {                                    \
            REGIONS_AGAIN;                                                                                          \
            std::memcpy(wHost + (a - wLow), &v, sizeof v);                                                          \
        } else {                                                                                                    \
            uint64_t value = v;                                                                                     \
            DEVICE(true, value)                                                                                     \
            if (executed > budget)                                                                                  \
                goto stopAfter;                                                                                     \
            limit = std::min(limit, budget);                                                                        \
        }                                                                                                           \
        NEXT;                                                                                                       \
    }
// An atomic's access at a: aligned, in direct memory (writable where write), or the core makes it
// (a device's, or the misaligned address's trap).
#define ATOMIC_ACCESS(type, low, span, write)                                                                       \
    if (a % sizeof(type) != 0)                                                                                      \
        goto stopAccess;                                                                                            \
    if (__builtin_expect(a - low >= span, 0)) {                                                                     \
        if (a - deviceLow_ < deviceSpan_ || !region(a, sizeof(type), write))                                        \
            goto stopAccess;                                                                                        \
        REGIONS_AGAIN;                                                                                              \
    }
// An atomic operation; the register gets the old value.
#define AMO(type, result)                                                                                           \
    {                                                                                                               \
        const uint64_t a = A;                                                                                       \
        const type operand = static_cast<type>(B);                                                                  \
        ATOMIC_ACCESS(type, wLow, wSpan, true)                                                                      \
        type old;                                                                                                   \
        std::memcpy(&old, wHost + (a - wLow), sizeof old);                                                          \
        const type stored = amoResult<type>(static_cast<uint32_t>(op->imm), old, operand);                                                 \
        std::memcpy(wHost + (a - wLow), &stored, sizeof stored);                                                    \
        SET(result)                                                                                                 \
    }
// A load-reserved, where the owner takes reservations (else the core makes it): this run holds
// the reservation from here.
#define LOAD_RESERVED(type)                                                                                         \
    {                                                                                                               \
        const uint64_t a = A;                                                                                       \
        if (!ownersReservation_)                                                                                    \
            goto stopAccess;                                                                                        \
        ATOMIC_ACCESS(type, rLow, rSpan, false)                                                                     \
        type v;                                                                                                     \
        std::memcpy(&v, rHost + (a - rLow), sizeof v);                                                              \
        reservationHeld_ = reservationTouched_ = true;                                                              \
        reservedAt_ = a;                                                                                            \
        reservedValue_ = SIGNED(v);                                                                                 \
        SET(SIGNED(v))                                                                                              \
    }
// A store-conditional, as the emulator makes it: it stores where this hart's reservation is of the
// address and the memory still holds the value the load-reserved found, gives 0 then and 1
// otherwise, and ends the reservation (the owner's, where this run made none).
#define STORE_CONDITIONAL(type)                                                                                     \
    {                                                                                                               \
        const uint64_t a = A;                                                                                       \
        const type value = static_cast<type>(B);                                                                    \
        if (!reservationTouched_) {                                                                                 \
            if (!ownersReservation_)                                                                                \
                goto stopAccess;                                                                                    \
            reservationHeld_ = ownersReservation_(context_, reservedAt_, reservedValue_);                           \
            reservationTouched_ = true;                                                                             \
        }                                                                                                           \
        uint64_t failed = 1;                                                                                        \
        if (reservationHeld_ && a == reservedAt_) {                                                                 \
            ATOMIC_ACCESS(type, wLow, wSpan, true)                                                                  \
            type now;                                                                                               \
            std::memcpy(&now, wHost + (a - wLow), sizeof now);                                                      \
            if (asLoaded(now) == reservedValue_) {                                                                  \
                std::memcpy(wHost + (a - wLow), &value, sizeof value);                                              \
                failed = 0;                                                                                         \
            }                                                                                                       \
        }                                                                                                           \
        reservationHeld_ = false;                                                                                   \
        SET(failed)                                                                                                 \
    }
// On writable memory the three instructions at once, past their own operations; else those.
#define INCREMENT(type, result)                                                                                     \
    {                                                                                                               \
        const uint64_t a = A + IMM;                                                                                 \
        if (__builtin_expect(a - wLow < wSpan, 1)) {                                                                \
            type v;                                                                                                 \
            std::memcpy(&v, wHost + (a - wLow), sizeof v);                                                          \
            t = result;                                                                                             \
            RD = t;                                                                                                 \
            const type stored = static_cast<type>(t);                                                               \
            std::memcpy(wHost + (a - wLow), &stored, sizeof stored);                                                \
            op += 3;                                                                                                \
        }                                                                                                           \
        NEXT;                                                                                                       \
    }
// A block that loops to itself goes round again at once: it is the one running, so neither
// looked up nor checked.
#define BRANCH(condition)                                                                                           \
    if (condition) {                                                                                                \
        pc = b->taken;                                                                                              \
        if (pc == b->pc && executed + b->count <= limit) {                                                          \
            executed += b->count;                                                                                   \
            stores += b->stores;                                                                                    \
            op = b->ops;                                                                                            \
            goto* op->handler;                                                                                      \
        }                                                                                                           \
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
    if (__builtin_expect(executed + n->count > limit, 0)) {
        if (executed == budget)
            goto done;
        if (executed != 0 && leave_ && leave_->load(std::memory_order_relaxed)) {
            stop = Stop::Left;
            goto done;
        }
        if (budget - executed < n->count)
            n = decode(*partial_, pc, static_cast<uint32_t>(budget - executed));
        if (executed >= quietAt) {
            if (stores == storesAtQuiet && executed != 0) {
                stop = Stop::FewStores;
                goto done;
            }
            quietAt = executed + kQuiet;
            storesAtQuiet = stores;
        }
        if (executed - lookFrom >= kLook) {
            const bool few = stores * kFewStores < executed - lookFrom;
            lookFrom = executed;
            storesAtQuiet -= stores;
            stores = 0;
            if (few && leaveWhenFewStores) {
                stop = Stop::FewStores;
                goto done;
            }
        }
        limit = executed + std::min({budget - executed, kLook - (executed - lookFrom), leaveEvery});
        limit = std::min(limit, quietAt);
    }
    executed += n->count;
    stores += n->stores;
    b = n;
    op = b->ops;
    goto* op->handler;

    FORMS(add, SET(A + B))
    FORMS(sub, SET(A - B))
    FORMS(sll, SET(A << (B & 63)))
    FORMS(slt, SET(static_cast<int64_t>(A) < static_cast<int64_t>(B)))
    FORMS(sltu, SET(A < B))
    FORMS(xor_, SET(A ^ B))
    FORMS(srl, SET(A >> (B & 63)))
    FORMS(sra, SET(SIGNED(static_cast<int64_t>(A) >> (B & 63))))
    FORMS(or_, SET(A | B))
    FORMS(and_, SET(A & B))
    FORMS(mul, SET(A * B))
    FORMS(mulh, SET(static_cast<uint64_t>((static_cast<__int128>(static_cast<int64_t>(A)) *
                                           static_cast<__int128>(static_cast<int64_t>(B))) >> 64)))
    FORMS(mulhsu, SET(static_cast<uint64_t>((static_cast<__int128>(static_cast<int64_t>(A)) *
                                             static_cast<__int128>(B)) >> 64)))
    FORMS(mulhu, SET(static_cast<uint64_t>((static_cast<unsigned __int128>(A) * B) >> 64)))
    FORMS(div, {
        const int64_t s = static_cast<int64_t>(A), d = static_cast<int64_t>(B);
        SET(d == 0 ? ~uint64_t(0) : (d == -1 ? 0 - A : SIGNED(s / d)));
    })
    FORMS(divu, SET(B == 0 ? ~uint64_t(0) : A / B))
    FORMS(rem, {
        const int64_t s = static_cast<int64_t>(A), d = static_cast<int64_t>(B);
        SET(d == 0 ? A : (d == -1 ? 0 : SIGNED(s % d)));
    })
    FORMS(remu, SET(B == 0 ? A : A % B))
    FORMS(addw, SET(WORD(A + B)))
    FORMS(subw, SET(WORD(A - B)))
    FORMS(sllw, SET(WORD(static_cast<uint32_t>(A) << (B & 31))))
    FORMS(srlw, SET(WORD(static_cast<uint32_t>(A) >> (B & 31))))
    FORMS(sraw, SET(SIGNED(static_cast<int32_t>(static_cast<uint32_t>(A)) >> (B & 31))))
    FORMS(mulw, SET(WORD(A * B)))
    FORMS(divw, {
        const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(A)), d = static_cast<int32_t>(static_cast<uint32_t>(B));
        SET(d == 0 ? ~uint64_t(0) : (d == -1 ? WORD(0u - static_cast<uint32_t>(s)) : SIGNED(s / d)));
    })
    FORMS(divuw, {
        const uint32_t s = static_cast<uint32_t>(A), d = static_cast<uint32_t>(B);
        SET(d == 0 ? ~uint64_t(0) : WORD(s / d));
    })
    FORMS(remw, {
        const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(A)), d = static_cast<int32_t>(static_cast<uint32_t>(B));
        SET(d == 0 ? SIGNED(s) : (d == -1 ? 0 : SIGNED(s % d)));
    })
    FORMS(remuw, {
        const uint32_t s = static_cast<uint32_t>(A), d = static_cast<uint32_t>(B);
        SET(d == 0 ? WORD(s) : WORD(s % d));
    })
    FORMS(addi, SET(A + IMM))
    FORMS(slti, SET(static_cast<int64_t>(A) < static_cast<int64_t>(IMM)))
    FORMS(sltiu, SET(A < IMM))
    FORMS(xori, SET(A ^ IMM))
    FORMS(ori, SET(A | IMM))
    FORMS(andi, SET(A & IMM))
    FORMS(slli, SET(A << op->imm))
    FORMS(srli, SET(A >> op->imm))
    FORMS(srai, SET(SIGNED(static_cast<int64_t>(A) >> op->imm)))
    FORMS(addiw, SET(WORD(A + IMM)))
    FORMS(slliw, SET(WORD(static_cast<uint32_t>(A) << op->imm)))
    FORMS(srliw, SET(WORD(static_cast<uint32_t>(A) >> op->imm)))
    FORMS(sraiw, SET(SIGNED(static_cast<int32_t>(static_cast<uint32_t>(A)) >> op->imm)))
    FORMS(lui, SET(IMM))
    FORMS(auipc, SET(b->pc + 2 * uint64_t(op->half) + IMM))
    FORMS(lb, LOAD(int8_t))
    FORMS(lh, LOAD(int16_t))
    FORMS(lw, LOAD(int32_t))
    FORMS(ld, LOAD(uint64_t))
    FORMS(lbu, LOAD(uint8_t))
    FORMS(lhu, LOAD(uint16_t))
    FORMS(lwu, LOAD(uint32_t))
    FORMS(sb, STORE(uint8_t))
    FORMS(sh, STORE(uint16_t))
    FORMS(sw, STORE(uint32_t))
    FORMS(sd, STORE(uint64_t))
    FORMS(beq, BRANCH(A == B))
    FORMS(bne, BRANCH(A != B))
    FORMS(blt, BRANCH(static_cast<int64_t>(A) < static_cast<int64_t>(B)))
    FORMS(bge, BRANCH(static_cast<int64_t>(A) >= static_cast<int64_t>(B)))
    FORMS(bltu, BRANCH(A < B))
    FORMS(bgeu, BRANCH(A >= B))
    FORMS(jal, {
        RD = b->end;
        pc = b->taken;
        slot = &b->takenBlock;
        goto next;
    })
    FORMS(jalr, {
        const uint64_t target = (A + IMM) & ~uint64_t(1);
        RD = b->end;
        pc = target;
        slot = &b->jumpBlock;
        goto next;
    })
    FORMS(nop, NEXT;)
    FORMS(mv, SET(B))
    FORMS(sextw, SET(WORD(A)))
    FORMS(luiAddi, {
        RD = IMM;
        t = IMM + SIGNED(op->imm2);
        r[op->rd2] = t;
        NEXT;
    })
    FORMS(beqConstant, RD = IMM; BRANCH(IMM == B))
    FORMS(bneConstant, RD = IMM; BRANCH(IMM != B))
    FORMS(bltConstant, RD = IMM; BRANCH(static_cast<int64_t>(IMM) < static_cast<int64_t>(B)))
    FORMS(bgeConstant, RD = IMM; BRANCH(static_cast<int64_t>(IMM) >= static_cast<int64_t>(B)))
    FORMS(bltuConstant, RD = IMM; BRANCH(IMM < B))
    FORMS(bgeuConstant, RD = IMM; BRANCH(IMM >= B))
    FORMS(incrementWord, INCREMENT(int32_t, WORD(v + SIGNED(op->imm2))))
    FORMS(incrementDouble, INCREMENT(uint64_t, v + SIGNED(op->imm2)))
    FORMS(lwCopy, LOAD_THEN(int32_t, r[op->rd2] = t, false))
    FORMS(amoWord, AMO(uint32_t, WORD(old)))
    FORMS(amoDouble, AMO(uint64_t, old))
    FORMS(lrWord, LOAD_RESERVED(int32_t))
    FORMS(lrDouble, LOAD_RESERVED(int64_t))
    FORMS(scWord, STORE_CONDITIONAL(uint32_t))
    FORMS(scDouble, STORE_CONDITIONAL(uint64_t))
    FORMS(addiAddi, {
        // The second reads its source after the first wrote.
        RD = A + IMM;
        t = r[op->rs2] + SIGNED(op->imm2);
        r[op->rd2] = t;
        NEXT;
    })
    FORMS(shiftAdd, {
        const uint64_t shifted = A << op->imm;
        RD = shifted;
        t = shifted + B;
        r[op->rd2] = t;
        NEXT;
    })
    FORMS(copyLoop, {
        // This round and as many more as the count, the budget and both regions allow, at once;
        // else the block's own operations, which look the regions up again or stop.
        const uint64_t from = r[op->rs1], to = r[op->rs2], count = r[op->rd2];
        const uint64_t f = from - rLow, d = to - wLow;
        if (f >= rSpan || d >= wSpan)
            NEXT;
        // A count of 0 at the start runs 2^64 rounds.
        const uint64_t rounds =
            std::min({count - 1, (budget - executed) / kCopyRound, rSpan - f - 1, wSpan - d - 1}) + 1;
        if (rounds < 2)
            NEXT;
        uint8_t* const target = wHost + d;
        const uint8_t* const source = rHost + f;
        uint8_t last;
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(source);
        if (ahead != 0 && ahead < rounds) {
            // The target starts inside what is still to be read: byte by byte, as the loop does.
            last = 0;
            for (uint64_t i = 0; i < rounds; ++i)
                target[i] = last = source[i];
        } else {
            last = source[rounds - 1];
            std::memmove(target, source, rounds);
        }
        r[op->rd] = op->imm ? SIGNED(static_cast<int8_t>(last)) : last;
        r[op->rs1] = from + rounds;
        r[op->rs2] = to + rounds;
        r[op->rd2] = count - rounds;
        AFTER_ROUNDS(rounds, kCopyRound, count == rounds)
    })
    FORMS(countedFill, {
        // As the copy loop: this round and as many more as the count, the budget and the region
        // allow, else the block's own operations.
        const uint64_t to = r[op->rs1], count = r[op->rd2], size = op->length, round = uint64_t(op->imm2);
        const uint64_t d = to + IMM - wLow;
        if (d >= wSpan || wSpan - d < size)
            NEXT;
        const uint64_t rounds = std::min({count - 1, (budget - executed) / round, (wSpan - d) / size - 1}) + 1;
        if (rounds < 2)
            NEXT;
        fill(wHost + d, B, static_cast<uint32_t>(size), rounds);
        r[op->rs1] = to + rounds * size;
        r[op->rd2] = count - rounds;
        AFTER_ROUNDS(rounds, round, count == rounds)
    })
    FORMS(loopLeave, {
        // With many rounds left the emulator runs the loop faster (its owner runs them at once):
        // the run hands back before the block, nothing of it run, unless it started there (then
        // it runs the loop, so that a loop the owner hands over again goes on).
        if (leaveWhenFewStores && b->pc != startedAt) {
            const CountedLoop l = CountedLoop::unpacked(static_cast<uint16_t>(op->imm));
            if (l.roundsLeft(r[l.counter], r[l.bound]) < CountedLoop::kWorthRunningAtOnce)
                NEXT;
            executed -= b->count;
            stores -= b->stores;
            pc = b->pc;
            stop = Stop::FewStores;
            goto done;
        }
        NEXT;
    })
    FORMS(boundedFill, {
        // The rounds until the address register reaches the end, where it does so exactly (else
        // the loop runs on through the whole address space, one store at a time).
        const uint64_t to = r[op->rs1], size = op->length, round = uint64_t(op->imm2);
        const uint64_t ahead = r[op->rd2] - to, d = to + IMM - wLow;
        if (ahead % size != 0 || ahead == 0 || d >= wSpan || wSpan - d < size)
            NEXT;
        const uint64_t rounds = std::min({ahead / size, (budget - executed) / round + 1, (wSpan - d) / size});
        if (rounds < 2)
            NEXT;
        fill(wHost + d, B, static_cast<uint32_t>(size), rounds);
        r[op->rs1] = to + rounds * size;
        AFTER_ROUNDS(rounds, round, rounds == ahead / size)
    })
    FORMS(end, {
        pc = b->end;
        slot = &b->endBlock;
        goto next;
    })
    FORMS(csr, {
        // Its operand is a register's value or the instruction's 5-bit immediate.
        const uint32_t word = static_cast<uint32_t>(op->imm);
        const uint64_t operand = (word >> 14) & 1 ? op->rs1 : A;
        uint64_t value = 0;
        switch (csrs_(context_, word, operand, executed - b->count + op->index, budget, value)) {
        case Device::Refused: goto stopBefore;
        case Device::Failed: goto stopFault;
        case Device::Made: ++stores; break; // as costly to the emulator as a store
        }
        t = value;
        RD = t;
        if (executed > budget)
            goto stopAfter;
        limit = std::min(limit, budget);
        NEXT;
    })
    FORMS(stopInstruction, {
        pc = b->end;
        stop = Stop::Instruction;
        goto done;
    })
    FORMS(stopFetch, {
        pc = b->end;
        stop = Stop::Access;
        goto done;
    })
    FORMS(budgetEnd, {
        pc = b->end;
        goto done;
    })
stopAccess:
    // This instruction and the rest of its block did not run.
    executed -= b->count - static_cast<uint64_t>(op->index);
    pc = b->pc + 2 * uint64_t(op->half);
    stop = Stop::Access;
    goto done;
stopBefore:
    // As stopAccess, before an instruction the owner makes itself.
    executed -= b->count - static_cast<uint64_t>(op->index);
    pc = b->pc + 2 * uint64_t(op->half);
    stop = Stop::Instruction;
    goto done;
stopFault:
    // This instruction counts; the rest of its block did not run.
    executed -= b->count - static_cast<uint64_t>(op->index) - 1;
    pc = b->pc + 2 * uint64_t(op->half);
    stop = Stop::Fault;
    goto done;
stopAfter:
    executed -= b->count - static_cast<uint64_t>(op->index) - 1;
    pc = b->pc + 2 * uint64_t(op->half) + op->length;
    goto done;

#undef NEXT
#undef RD
#undef SET
#undef IMM
#undef SIGNED
#undef WORD
#undef REGIONS_AGAIN
#undef FORMS
#undef DEVICE
#undef AFTER_ROUNDS
#undef LOAD
#undef LOAD_THEN
#undef STORE
#undef BRANCH
#undef INCREMENT
#undef ATOMIC_ACCESS
#undef AMO
#undef LOAD_RESERVED
#undef STORE_CONDITIONAL

done:
    sinceLook_ = executed - lookFrom;
    storesSinceLook_ = stores;
    if (leaveWhenQuiet) {
        quietFor_ = executed + kQuiet - quietAt;
        storesSinceQuiet_ = stores - storesAtQuiet;
    }
    std::memcpy(x, r, sizeof x);
    x[0] = 0;
    pcInOut = pc;
    return Result{executed, stop};
}

} // namespace qelct
