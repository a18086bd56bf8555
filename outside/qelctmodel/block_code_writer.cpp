#include "outside/qelctmodel/block_code_writer.h"

#include "outside/qelctmodel/block_translator.h"
#include "outside/qelctmodel/machine_instructions.h"
#include "outside/qelctmodel/program_interpreter.h"
#include "outside/qelctmodel/x86_assembler.h"

#include <algorithm>
#include <cstddef>

namespace qelct {

namespace {

using namespace x86;

// The state's address, the instructions left and the count of stores stay in these for the
// whole run; rax, rcx and rdx are every operation's scratch.
constexpr Reg kState = RBX, kLeft = R15, kStores = R14;
// The host registers that take guest registers.
constexpr Reg kPool[] = {RSI, RDI, RBP, R8, R9, R10, R11, R12, R13};
constexpr int kPoolSize = sizeof kPool / sizeof kPool[0];
// A loop that reads more registers than the pool holds keeps its most used ones for the whole
// round and takes the others as it needs them (an operation needs at most four at once).
constexpr int kKeptInLoops = kPoolSize - 4;

Mem field(size_t offset) { return at(kState, static_cast<int32_t>(offset)); }
Mem guestSlot(uint32_t g) { return field(offsetof(HostState, x) + 8 * g); }

uint64_t bit(uint32_t g) { return g == 0 || g >= kSink ? 0 : uint64_t(1) << g; }

// The guest registers an operation reads and writes (x0 and the sink left out).
struct Access
{
    uint64_t reads = 0, writes = 0;
};

Access accessOf(const DecodedOperation& o)
{
    const uint8_t k = o.kind;
    if (k <= kRemuw)
        return {bit(o.rs1) | bit(o.rs2), bit(o.rd)};
    if ((k >= kAddi && k <= kSraiw) || k == kSextw || (k >= kLb && k <= kLwu))
        return {bit(o.rs1), bit(o.rd)};
    if (k == kLui || k == kAuipc || k == kJal)
        return {0, bit(o.rd)};
    if ((k >= kSb && k <= kSd) || (k >= kBeq && k <= kBgeu))
        return {bit(o.rs1) | bit(o.rs2), 0};
    switch (k) {
    case kJalr: return {bit(o.rs1), bit(o.rd)};
    case kMv: return {bit(o.rs2), bit(o.rd)};
    case kLuiAddi: return {0, bit(o.rd) | bit(o.rd2)};
    case kShiftAdd:
    case kAddiAddi: return {bit(o.rs1) | bit(o.rs2), bit(o.rd) | bit(o.rd2)};
    case kLwCopy: return {bit(o.rs1), bit(o.rd) | bit(o.rd2)};
    case kFlw:
    case kFld:
    case kFsw:
    case kFsd: return {bit(o.rs1), 0}; // the f register is the state's
    case kFloat: return {bit(o.rs1), bit(o.rd)}; // its x registers, where it has them
    case kLoopLeave: {
        const CountedLoop l = CountedLoop::unpacked(static_cast<uint16_t>(o.imm));
        return {bit(l.counter) | bit(l.bound), 0};
    }
    default: break;
    }
    if (k >= kBeqConstant && k <= kBgeuConstant)
        return {bit(o.rs2), bit(o.rd)};
    return {};
}

// The condition with its operands swapped: a < b where b > a.
Cond mirror(Cond c)
{
    switch (c) {
    case kL: return kG;
    case kG: return kL;
    case kGe: return kLe;
    case kLe: return kGe;
    case kB: return kA;
    case kA: return kB;
    case kAe: return kBe;
    case kBe: return kAe;
    default: return c;
    }
}

// A branch's condition, by its kind's place from beq (and from beqConstant).
constexpr Cond kBranchConditions[] = {kE, kNe, kL, kGe, kB, kAe};

bool holds(Cond c, uint64_t a, uint64_t b)
{
    const int64_t sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
    switch (c) {
    case kE: return a == b;
    case kNe: return a != b;
    case kL: return sa < sb;
    case kGe: return sa >= sb;
    case kB: return a < b;
    default: return a >= b;
    }
}

uint64_t signedImm(int64_t v) { return static_cast<uint64_t>(v); }

class Writer
{
public:
    Writer(const DecodedBlock& b, const BlockCodePlace& place) : b_(b), place_(place), a_(place.origin) {}
    bool write(BlockCode& out);

private:
    // An operand: a host register holding a guest register, or x0.
    struct Src
    {
        bool reg;
        Reg r;
    };
    struct Spill
    {
        Reg host;
        uint8_t guest;
    };
    struct Stub
    {
        Assembler::Label label;
        std::vector<Spill> spills;
        HostExit kind;
        uint32_t op;
    };

    Src src(uint32_t g) { return g == 0 ? Src{false, RAX} : Src{true, use(g)}; }
    Reg use(uint32_t g);
    Reg def(uint32_t g);
    int allocate();
    uint32_t nextRead(uint32_t g) const;
    void move(Reg d, Src s);
    std::vector<Spill> dirty(bool kept) const;
    void spill(bool kept);
    Assembler::Label exitAt(HostExit kind, std::vector<Spill> spills);
    Assembler::Label exitHere() { return exitAt(HostExit::Operation, dirty(true)); }
    void address(Reg to, Src base, int32_t offset);
    void directAddress(const DecodedOperation& o, bool write);

    void operation(const DecodedOperation& o);
    void alu(Alu op, const DecodedOperation& o, bool word);
    void aluImm(Alu op, const DecodedOperation& o);
    void addImm(uint8_t rd, uint8_t rs1, int64_t imm, bool word);
    void shift(Shift op, const DecodedOperation& o, bool word);
    void shiftImm(Shift op, uint8_t rd, uint8_t rs1, uint32_t count, bool word);
    void compareSet(Cond c, const DecodedOperation& o, bool immediate);
    void multiply(const DecodedOperation& o, bool word);
    void multiplyHigh(const DecodedOperation& o);
    void divide(const DecodedOperation& o, bool isSigned, bool remainder, bool word);
    void load(const DecodedOperation& o, uint32_t size, bool signExtend);
    void store(const DecodedOperation& o, uint32_t size);
    void floatAccess(const DecodedOperation& o, uint32_t size, bool write);
    bool floatOperation(const DecodedOperation& o);
    void branch(const DecodedOperation& o);
    void close(int taken, Cond c);
    void roundAgain();
    void jumpIndirect(const DecodedOperation& o);
    void loopLeave(const DecodedOperation& o);
    void stubs();

    const DecodedBlock& b_;
    const BlockCodePlace& place_;
    Assembler a_;
    int8_t hostOf_[33];
    int8_t guestOf_[kPoolSize];
    bool dirty_[kPoolSize] = {}, kept_[kPoolSize] = {};
    uint32_t pinned_ = 0; // by the operation being written
    uint32_t at_ = 0;     // its number
    bool ended_ = false;  // no operation after it is written
    bool failed_ = false;
    std::vector<Access> access_;
    uint64_t written_ = 0; // every register the block writes
    bool loop_ = false;    // its end goes back to its start
    std::vector<Stub> stubs_;
    Assembler::Label body_ = 0, roundsLeft_ = 0, chains_[2] = {};
    bool chained_[2] = {};
};

Reg Writer::use(uint32_t g)
{
    int i = hostOf_[g];
    if (i < 0) {
        i = allocate();
        a_.load(kPool[i], guestSlot(g), 8, false);
        hostOf_[g] = static_cast<int8_t>(i);
        guestOf_[i] = static_cast<int8_t>(g);
        dirty_[i] = false;
    }
    pinned_ |= 1u << i;
    return kPool[i];
}

Reg Writer::def(uint32_t g)
{
    int i = hostOf_[g];
    if (i < 0) {
        i = allocate();
        hostOf_[g] = static_cast<int8_t>(i);
        guestOf_[i] = static_cast<int8_t>(g);
    }
    dirty_[i] = true;
    pinned_ |= 1u << i;
    return kPool[i];
}

uint32_t Writer::nextRead(uint32_t g) const
{
    for (uint32_t j = at_; j < access_.size(); ++j)
        if (access_[j].reads & bit(g))
            return j - at_;
    return ~uint32_t(0);
}

// A free register, else the one whose guest is read again last (a clean one before a dirty one
// where both are never read again), put back first where it was written.
int Writer::allocate()
{
    int best = -1;
    uint64_t bestScore = 0;
    for (int i = 0; i < kPoolSize; ++i) {
        if (guestOf_[i] < 0)
            return i;
        if ((pinned_ >> i) & 1 || kept_[i])
            continue;
        const uint64_t score = (uint64_t(nextRead(static_cast<uint32_t>(guestOf_[i]))) << 1) | (dirty_[i] ? 0 : 1);
        if (best < 0 || score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    if (best < 0) {
        // Never: an operation pins at most four, a loop keeps the rest.
        failed_ = true;
        return 0;
    }
    const uint32_t g = static_cast<uint32_t>(guestOf_[best]);
    if (dirty_[best])
        a_.store(guestSlot(g), kPool[best], 8);
    hostOf_[g] = -1;
    guestOf_[best] = -1;
    dirty_[best] = false;
    return best;
}

void Writer::move(Reg d, Src s)
{
    if (!s.reg)
        a_.movImm(d, 0);
    else if (s.r != d)
        a_.mov(d, s.r);
}

// The registers to put back where the code leaves: those written since taken, and in a loop
// the kept ones it writes (an earlier round may have).
std::vector<Writer::Spill> Writer::dirty(bool kept) const
{
    std::vector<Spill> out;
    for (int i = 0; i < kPoolSize; ++i) {
        const int g = guestOf_[i];
        if (g < 0)
            continue;
        if (kept_[i] ? kept && (dirty_[i] || (written_ & bit(static_cast<uint32_t>(g)))) : dirty_[i])
            out.push_back(Spill{kPool[i], static_cast<uint8_t>(g)});
    }
    return out;
}

// Stores the registers written (the kept ones too where kept), with moves alone: the flags of a
// compare before stay for its jump.
void Writer::spill(bool kept)
{
    for (const Spill& s : dirty(kept)) {
        a_.store(guestSlot(s.guest), s.host, 8);
        dirty_[hostOf_[s.guest]] = false;
    }
}

Assembler::Label Writer::exitAt(HostExit kind, std::vector<Spill> spills)
{
    stubs_.push_back(Stub{a_.label(), std::move(spills), kind, at_});
    return stubs_.back().label;
}

void Writer::address(Reg to, Src base, int32_t offset)
{
    if (base.reg)
        a_.lea(to, at(base.r, offset));
    else
        a_.movImm(to, signedImm(offset));
}

void Writer::alu(Alu op, const DecodedOperation& o, bool word)
{
    if (o.rd == kSink)
        return;
    const Src a = src(o.rs1), b = src(o.rs2);
    const Reg d = def(o.rd);
    auto with = [&](Src s) {
        if (s.reg)
            a_.alu(op, d, s.r);
        else if (op == Alu::And)
            a_.movImm(d, 0);
    };
    if (b.reg && b.r == d && !(a.reg && a.r == d)) {
        if (op == Alu::Sub) {
            a_.unary(Unary::Neg, d);
            if (a.reg)
                a_.alu(Alu::Add, d, a.r);
        } else {
            with(a);
        }
    } else {
        move(d, a);
        with(b);
    }
    if (word)
        a_.movsxd(d, d);
}

void Writer::aluImm(Alu op, const DecodedOperation& o)
{
    if (o.rd == kSink)
        return;
    const Src a = src(o.rs1);
    const Reg d = def(o.rd);
    move(d, a);
    a_.aluImm(op, d, o.imm);
}

void Writer::addImm(uint8_t rd, uint8_t rs1, int64_t imm, bool word)
{
    if (rd == kSink)
        return;
    const Src a = src(rs1);
    const Reg d = def(rd);
    if (!a.reg) {
        a_.movImm(d, signedImm(word ? static_cast<int32_t>(imm) : imm));
        return;
    }
    if (a.r != d)
        a_.lea(d, at(a.r, static_cast<int32_t>(imm)));
    else if (imm != 0)
        a_.aluImm(Alu::Add, d, static_cast<int32_t>(imm));
    if (word)
        a_.movsxd(d, d);
}

void Writer::shift(Shift op, const DecodedOperation& o, bool word)
{
    if (o.rd == kSink)
        return;
    const Src a = src(o.rs1), b = src(o.rs2);
    if (b.reg)
        a_.mov(RCX, b.r, false); // the count, before the destination may take its register
    const Reg d = def(o.rd);
    move(d, a);
    if (b.reg)
        a_.shiftCl(op, d, !word);
    if (word)
        a_.movsxd(d, d);
}

void Writer::shiftImm(Shift op, uint8_t rd, uint8_t rs1, uint32_t count, bool word)
{
    if (rd == kSink)
        return;
    const Src a = src(rs1);
    const Reg d = def(rd);
    move(d, a);
    if (count != 0)
        a_.shiftImm(op, d, static_cast<uint8_t>(count), !word);
    if (word)
        a_.movsxd(d, d);
}

void Writer::compareSet(Cond c, const DecodedOperation& o, bool immediate)
{
    if (o.rd == kSink)
        return;
    const Src a = src(o.rs1);
    const Src b = immediate ? Src{false, RAX} : src(o.rs2);
    Reg left = a.r;
    if (!a.reg) {
        left = RCX;
        a_.movImm(RCX, 0);
    }
    a_.movImm(RAX, 0); // before the compare: it clears the flags
    if (immediate)
        a_.aluImm(Alu::Cmp, left, o.imm);
    else if (b.reg)
        a_.alu(Alu::Cmp, left, b.r);
    else
        a_.aluImm(Alu::Cmp, left, 0);
    a_.setcc(c, RAX);
    a_.mov(def(o.rd), RAX);
}

void Writer::multiply(const DecodedOperation& o, bool word)
{
    if (o.rd == kSink)
        return;
    const Src a = src(o.rs1), b = src(o.rs2);
    const Reg d = def(o.rd);
    if (!a.reg || !b.reg) {
        a_.movImm(d, 0);
        return;
    }
    if (b.r == d && a.r != d) {
        a_.imul(d, a.r);
    } else {
        move(d, a);
        a_.imul(d, b.r);
    }
    if (word)
        a_.movsxd(d, d);
}

void Writer::multiplyHigh(const DecodedOperation& o)
{
    if (o.rd == kSink)
        return;
    const Src a = src(o.rs1), b = src(o.rs2);
    if (!a.reg || !b.reg) {
        a_.movImm(def(o.rd), 0);
        return;
    }
    a_.mov(RAX, a.r);
    a_.unary(o.kind == kMulh ? Unary::Imul : Unary::Mul, b.r);
    if (o.kind == kMulhsu) {
        // A negative first operand takes the second once from the unsigned product's high half.
        a_.mov(RCX, a.r);
        a_.shiftImm(Shift::RightSigned, RCX, 63);
        a_.alu(Alu::And, RCX, b.r);
        a_.alu(Alu::Sub, RDX, RCX);
    }
    a_.mov(def(o.rd), RDX);
}

// Division as the instruction set has it: by zero all ones (the remainder the dividend), the
// most negative number by -1 itself (the remainder 0), where the host's would trap.
void Writer::divide(const DecodedOperation& o, bool isSigned, bool remainder, bool word)
{
    if (o.rd == kSink)
        return;
    const bool wide = !word;
    const Src a = src(o.rs1), b = src(o.rs2);
    if (a.reg)
        a_.mov(RAX, a.r, wide);
    else
        a_.movImm(RAX, 0);
    if (b.reg)
        a_.mov(RCX, b.r, wide);
    else
        a_.movImm(RCX, 0);
    const Assembler::Label zero = a_.label(), minusOne = a_.label(), done = a_.label();
    a_.test(RCX, RCX, wide);
    a_.jcc(kE, zero);
    if (isSigned) {
        a_.aluImm(Alu::Cmp, RCX, -1, wide);
        a_.jcc(kE, minusOne);
        if (wide)
            a_.cqo();
        else
            a_.cdq();
        a_.unary(Unary::Idiv, RCX, wide);
    } else {
        a_.movImm(RDX, 0);
        a_.unary(Unary::Div, RCX, wide);
    }
    a_.jmp(done);
    if (isSigned) {
        a_.place(minusOne);
        if (remainder)
            a_.movImm(RDX, 0);
        else
            a_.unary(Unary::Neg, RAX, wide);
        a_.jmp(done);
    }
    a_.place(zero);
    if (remainder)
        a_.mov(RDX, RAX);
    else
        a_.movImm(RAX, ~uint64_t(0));
    a_.place(done);
    const Reg result = remainder ? RDX : RAX;
    const Reg d = def(o.rd);
    if (word)
        a_.movsxd(d, result);
    else
        a_.mov(d, result);
}

// The host address of the access o makes in RCX, the interpreter's from here where it falls
// outside the direct memory of loads (or of stores).
void Writer::directAddress(const DecodedOperation& o, bool write)
{
    address(RCX, src(o.rs1), o.imm);
    a_.alu(Alu::Sub, RCX, field(write ? offsetof(HostState, writeLow) : offsetof(HostState, readLow)));
    a_.alu(Alu::Cmp, RCX, field(write ? offsetof(HostState, writeSpan) : offsetof(HostState, readSpan)));
    a_.jcc(kAe, exitHere());
    a_.alu(Alu::Add, RCX, field(write ? offsetof(HostState, writeHost) : offsetof(HostState, readHost)));
}

void Writer::load(const DecodedOperation& o, uint32_t size, bool signExtend)
{
    directAddress(o, false);
    if (o.rd == kSink)
        return;
    const Reg d = def(o.rd);
    a_.load(d, at(RCX), size, signExtend);
    if (o.kind == kLwCopy)
        a_.mov(def(o.rd2), d);
}

void Writer::store(const DecodedOperation& o, uint32_t size)
{
    const Src value = src(o.rs2);
    directAddress(o, true);
    if (value.reg)
        a_.store(at(RCX), value.r, size);
    else
        a_.storeImm(at(RCX), 0, size);
}

// A floating-point load or store, the f register in the state: once the run holds the f registers
// (else the interpreter takes them there), within the direct memory; a single loaded is NaN-boxed.
void Writer::floatAccess(const DecodedOperation& o, uint32_t size, bool write)
{
    const Mem reg = field(offsetof(HostState, floats) + offsetof(FloatRegisters, f) + 8 * size_t(o.rs2));
    a_.aluImm(Alu::Cmp, field(offsetof(HostState, floatsReady)), 0);
    a_.jcc(kE, exitHere());
    directAddress(o, write);
    if (write) {
        a_.load(RAX, reg, 8, false);
        a_.store(at(RCX), RAX, size);
        return;
    }
    a_.load(RAX, at(RCX), size, false);
    if (size == 4) {
        a_.movImm(RDX, kNanBox);
        a_.alu(Alu::Or, RAX, RDX);
    }
    a_.store(reg, RAX, 8);
    a_.storeImm(field(offsetof(HostState, floatsWritten)), 1, 8);
}

// The double-precision instructions host code performs, on the f registers in the state.
// Arithmetic (add, subtract, multiply, divide, the fused multiply-adds) once the run holds the
// host's control word for the instruction's rounding mode, whose flags gather in it (the run
// holds it only after taking the f registers, and lets it go before giving them back): the
// host's instruction the interpreter would perform, its NaN made the canonical one. Sign
// injections, moves to and from an x register and conversions from a 32-bit integer (exact:
// nothing to round, no flag) once the run holds the f registers. Anything else (another mode
// held, none held yet, a rounding mode refused, a NaN to add, which the rules make invalid after
// an infinite times zero product where a host might not) is the interpreter's from here. false:
// not one of these.
bool Writer::floatOperation(const DecodedOperation& o)
{
    const uint32_t w = static_cast<uint32_t>(o.imm);
    if (!hostCodePerformsFloat(w))
        return false;
    const uint32_t opcode = w & 0x7F, rd = (w >> 7) & 31, f3 = (w >> 12) & 7, rs1 = (w >> 15) & 31,
                   rs2 = (w >> 20) & 31, top = w >> 27;
    const bool fused = opcode != 0x53;
    const auto reg = [](uint32_t f) {
        return field(offsetof(HostState, floats) + offsetof(FloatRegisters, f) + 8 * size_t(f));
    };
    constexpr uint64_t kTwiceInfinity = 0xFFE0000000000000ull;
    // The flags above (ja) where the value in r (doubled there) is a NaN.
    const auto compareNan = [this](Reg r) {
        a_.alu(Alu::Add, r, r);
        a_.movImm(RCX, kTwiceInfinity);
        a_.alu(Alu::Cmp, r, RCX);
    };
    constexpr uint64_t kSign = uint64_t(1) << 63;
    // The x source taken before the exit: every way out leaves the registers alike.
    const Src x = src(o.rs1);
    const Assembler::Label exit = exitHere();
    if (!fused && top > 3) {
        a_.aluImm(Alu::Cmp, field(offsetof(HostState, floatsReady)), 0);
        a_.jcc(kE, exit);
        switch (top) {
        case 0x04: // fsgnj, fsgnjn, fsgnjx
            a_.load(RAX, reg(rs1), 8, false);
            a_.load(RDX, reg(rs2), 8, false);
            if (f3 == 1)
                a_.unary(Unary::Not, RDX);
            else if (f3 == 2)
                a_.alu(Alu::Xor, RDX, RAX);
            a_.movImm(RCX, kSign);
            a_.alu(Alu::And, RDX, RCX);
            a_.unary(Unary::Not, RCX);
            a_.alu(Alu::And, RAX, RCX);
            a_.alu(Alu::Or, RAX, RDX);
            break;
        case 0x1A: // fcvt.d.w, fcvt.d.wu
            if (f3 == 7) {
                a_.aluImm(Alu::Cmp, field(offsetof(HostState, dynamicControl)), int32_t(kNoFloatControl), false);
                a_.jcc(kE, exit);
            }
            move(RAX, x);
            if (rs2 == 1)
                a_.mov(RAX, RAX, false); // the upper half cleared
            a_.convertSigned(0, RAX, rs2 == 1);
            a_.movqFrom(RAX, 0);
            break;
        case 0x1C: // fmv.x.d
            if (o.rd != kSink)
                a_.load(def(o.rd), reg(rs1), 8, false);
            return true;
        default: // 0x1E: fmv.d.x
            move(RAX, x);
            break;
        }
    } else {
        const Mem loaded = field(offsetof(HostState, floatMode) + offsetof(HostFloatMode, loaded));
        if (f3 == 7) {
            a_.load(RAX, field(offsetof(HostState, dynamicControl)), 4, false);
            a_.alu(Alu::Cmp, RAX, loaded, false);
        } else {
            a_.aluImm(Alu::Cmp, loaded, static_cast<int32_t>(floatControlFor(f3, 0)), false);
        }
        a_.jcc(kNe, exit);
        if (fused) {
            a_.load(RAX, reg(top), 8, false);
            compareNan(RAX);
            a_.jcc(kA, exit);
            static const Fused kFused[] = {Fused::Add, Fused::Sub, Fused::NegatedAdd, Fused::NegatedSub};
            a_.loadDouble(0, reg(top));
            a_.loadDouble(1, reg(rs1));
            a_.fused(kFused[(opcode >> 2) & 3], 0, 1, reg(rs2));
        } else {
            static const Scalar kScalar[] = {Scalar::Add, Scalar::Sub, Scalar::Mul, Scalar::Div};
            a_.loadDouble(0, reg(rs1));
            a_.scalar(kScalar[top], 0, reg(rs2));
        }
        a_.movqFrom(RAX, 0);
        a_.mov(RDX, RAX);
        compareNan(RDX);
        const Assembler::Label number = a_.label();
        a_.jcc(kBe, number);
        a_.movImm(RAX, kCanonicalDoubleNan);
        a_.place(number);
    }
    a_.store(reg(rd), RAX, 8);
    a_.storeImm(field(offsetof(HostState, floatsWritten)), 1, 8);
    return true;
}

// The block's end by a branch: taken (1), not (0) or as c holds on the flags (-1).
void Writer::close(int taken, Cond c)
{
    if (!loop_) {
        spill(true);
        if (taken >= 0) {
            chained_[taken ? 0 : 1] = true;
            a_.jmpThrough(place_.slots[taken ? 0 : 1]);
            return;
        }
        const Assembler::Label other = a_.label();
        a_.jcc(c, other);
        chained_[1] = chained_[0] = true;
        a_.jmpThrough(place_.slots[1]);
        a_.place(other);
        a_.jmpThrough(place_.slots[0]);
        return;
    }
    // Another round keeps the kept registers where they are; the others go back to the state,
    // where the round takes them from.
    spill(false);
    if (taken == 1) {
        roundAgain();
        return;
    }
    const Assembler::Label again = a_.label();
    if (taken < 0)
        a_.jcc(c, again);
    spill(true);
    chained_[1] = true;
    a_.jmpThrough(place_.slots[1]);
    a_.place(again);
    if (taken < 0)
        roundAgain();
}

void Writer::roundAgain()
{
    a_.aluImm(Alu::Sub, kLeft, b_.count);
    a_.jcc(kB, roundsLeft_);
    if (b_.stores)
        a_.aluImm(Alu::Add, kStores, b_.stores);
    a_.jmp(body_);
}

void Writer::branch(const DecodedOperation& o)
{
    const bool constant = o.kind >= kBeqConstant && o.kind <= kBgeuConstant;
    Cond c = kBranchConditions[constant ? o.kind - kBeqConstant : o.kind - kBeq];
    if (constant) {
        // The constant's register is written, then compared with: imm c rs2.
        const Src b = src(o.rs2);
        a_.movImm(def(o.rd), signedImm(o.imm));
        if (!b.reg)
            return close(holds(c, signedImm(o.imm), 0), c);
        a_.aluImm(Alu::Cmp, b.r, o.imm);
        return close(-1, mirror(c));
    }
    const Src a = src(o.rs1), b = src(o.rs2);
    if (a.reg && b.reg)
        a_.alu(Alu::Cmp, a.r, b.r);
    else if (a.reg)
        a_.aluImm(Alu::Cmp, a.r, 0);
    else if (b.reg) {
        a_.aluImm(Alu::Cmp, b.r, 0);
        c = mirror(c);
    } else {
        return close(holds(c, 0, 0), c);
    }
    close(-1, c);
}

// The target found by pc among the indirect jumps' targets the interpreter gave (else it finds
// it): the state's jumps, two words an entry, by the pc's halfword bits.
void Writer::jumpIndirect(const DecodedOperation& o)
{
    address(RAX, src(o.rs1), o.imm);
    a_.aluImm(Alu::And, RAX, -2);
    if (o.rd != kSink)
        a_.movImm(def(o.rd), b_.end);
    spill(true);
    a_.store(field(offsetof(HostState, exitPc)), RAX, 8);
    a_.mov(RCX, RAX, false);
    a_.aluImm(Alu::And, RCX, static_cast<int32_t>((HostState::kJumps - 1) << 1), false);
    const int32_t jumps = static_cast<int32_t>(offsetof(HostState, jumps));
    a_.alu(Alu::Cmp, RAX, at(kState, RCX, 3, jumps));
    const Assembler::Label unknown = a_.label();
    a_.jcc(kNe, unknown);
    a_.jmp(at(kState, RCX, 3, jumps + 8));
    a_.place(unknown);
    a_.movImm(RAX, static_cast<uint64_t>(HostExit::Jump));
    a_.jmpTo(place_.exit);
}

// The interpreter's own check, in host code: it leaves the block to the interpreter only where
// the interpreter hands the run back before it.
void Writer::loopLeave(const DecodedOperation& o)
{
    const CountedLoop l = CountedLoop::unpacked(static_cast<uint16_t>(o.imm));
    const Assembler::Label on = a_.label();
    const Src counter = src(l.counter), bound = src(l.bound);
    a_.aluImm(Alu::Cmp, field(offsetof(HostState, leaveLoops)), 0);
    a_.jcc(kE, on);
    a_.movImm(RAX, b_.pc);
    a_.alu(Alu::Cmp, RAX, field(offsetof(HostState, startedAt)));
    a_.jcc(kE, on);
    const Src from = l.down ? counter : bound, to = l.down ? bound : counter;
    move(RAX, from);
    if (to.reg)
        a_.alu(Alu::Sub, RAX, to.r);
    a_.test(RAX, RAX);
    a_.jcc(kE, on);
    if (l.stepLog2) {
        a_.mov(RCX, RAX);
        a_.aluImm(Alu::And, RCX, static_cast<int32_t>((1u << l.stepLog2) - 1));
        a_.jcc(kNe, on);
        a_.shiftImm(Shift::Right, RAX, l.stepLog2);
    }
    a_.aluImm(Alu::Cmp, RAX, static_cast<int32_t>(CountedLoop::kWorthRunningAtOnce));
    a_.jcc(kAe, exitHere());
    a_.place(on);
}

void Writer::operation(const DecodedOperation& o)
{
    const uint8_t k = o.kind;
    switch (k) {
    case kAdd: return alu(Alu::Add, o, false);
    case kSub: return alu(Alu::Sub, o, false);
    case kXor: return alu(Alu::Xor, o, false);
    case kOr: return alu(Alu::Or, o, false);
    case kAnd: return alu(Alu::And, o, false);
    case kAddw: return alu(Alu::Add, o, true);
    case kSubw: return alu(Alu::Sub, o, true);
    case kSll: return shift(Shift::Left, o, false);
    case kSrl: return shift(Shift::Right, o, false);
    case kSra: return shift(Shift::RightSigned, o, false);
    case kSllw: return shift(Shift::Left, o, true);
    case kSrlw: return shift(Shift::Right, o, true);
    case kSraw: return shift(Shift::RightSigned, o, true);
    case kSlt: return compareSet(kL, o, false);
    case kSltu: return compareSet(kB, o, false);
    case kSlti: return compareSet(kL, o, true);
    case kSltiu: return compareSet(kB, o, true);
    case kMul: return multiply(o, false);
    case kMulw: return multiply(o, true);
    case kMulh:
    case kMulhsu:
    case kMulhu: return multiplyHigh(o);
    case kDiv: return divide(o, true, false, false);
    case kDivu: return divide(o, false, false, false);
    case kRem: return divide(o, true, true, false);
    case kRemu: return divide(o, false, true, false);
    case kDivw: return divide(o, true, false, true);
    case kDivuw: return divide(o, false, false, true);
    case kRemw: return divide(o, true, true, true);
    case kRemuw: return divide(o, false, true, true);
    case kAddi: return addImm(o.rd, o.rs1, o.imm, false);
    case kAddiw: return addImm(o.rd, o.rs1, o.imm, true);
    case kXori: return aluImm(Alu::Xor, o);
    case kOri: return aluImm(Alu::Or, o);
    case kAndi: return aluImm(Alu::And, o);
    case kSlli: return shiftImm(Shift::Left, o.rd, o.rs1, static_cast<uint32_t>(o.imm), false);
    case kSrli: return shiftImm(Shift::Right, o.rd, o.rs1, static_cast<uint32_t>(o.imm), false);
    case kSrai: return shiftImm(Shift::RightSigned, o.rd, o.rs1, static_cast<uint32_t>(o.imm), false);
    case kSlliw: return shiftImm(Shift::Left, o.rd, o.rs1, static_cast<uint32_t>(o.imm), true);
    case kSrliw: return shiftImm(Shift::Right, o.rd, o.rs1, static_cast<uint32_t>(o.imm), true);
    case kSraiw: return shiftImm(Shift::RightSigned, o.rd, o.rs1, static_cast<uint32_t>(o.imm), true);
    case kLui:
        if (o.rd != kSink)
            a_.movImm(def(o.rd), signedImm(o.imm));
        return;
    case kAuipc:
        if (o.rd != kSink)
            a_.movImm(def(o.rd), b_.pc + 2 * uint64_t(o.half) + signedImm(o.imm));
        return;
    case kMv:
        if (o.rd != kSink) {
            const Src s = src(o.rs2);
            move(def(o.rd), s);
        }
        return;
    case kSextw:
        if (o.rd != kSink) {
            const Src s = src(o.rs1);
            const Reg d = def(o.rd);
            if (s.reg)
                a_.movsxd(d, s.r);
            else
                a_.movImm(d, 0);
        }
        return;
    case kLb: return load(o, 1, true);
    case kLh: return load(o, 2, true);
    case kLw:
    case kLwCopy: return load(o, 4, true);
    case kLd: return load(o, 8, false);
    case kLbu: return load(o, 1, false);
    case kLhu: return load(o, 2, false);
    case kLwu: return load(o, 4, false);
    case kSb: return store(o, 1);
    case kSh: return store(o, 2);
    case kSw: return store(o, 4);
    case kSd: return store(o, 8);
    case kFlw: return floatAccess(o, 4, false);
    case kFld: return floatAccess(o, 8, false);
    case kFsw: return floatAccess(o, 4, true);
    case kFsd: return floatAccess(o, 8, true);
    case kFloat:
        if (floatOperation(o))
            return;
        break;
    case kJal:
        if (o.rd != kSink)
            a_.movImm(def(o.rd), b_.end);
        ended_ = true;
        return close(1, kE);
    case kJalr:
        ended_ = true;
        return jumpIndirect(o);
    case kNop:
    case kIncrementWord: // its three instructions follow
    case kIncrementDouble: return;
    case kLuiAddi:
        a_.movImm(def(o.rd), signedImm(o.imm));
        if (o.rd2 != kSink)
            a_.movImm(def(o.rd2), signedImm(int64_t(o.imm) + o.imm2));
        return;
    case kAddiAddi:
        addImm(o.rd, o.rs1, o.imm, false);
        return addImm(o.rd2, o.rs2, o.imm2, false);
    case kShiftAdd: {
        shiftImm(Shift::Left, o.rd, o.rs1, static_cast<uint32_t>(o.imm), false);
        DecodedOperation sum = o;
        sum.rd = o.rd2;
        sum.rs1 = o.rd;
        return alu(Alu::Add, sum, false);
    }
    case kLoopLeave: return loopLeave(o);
    case kEnd:
        ended_ = true;
        spill(true);
        chained_[1] = true;
        a_.jmpThrough(place_.slots[1]);
        return;
    default:
        break;
    }
    if ((k >= kBeq && k <= kBgeu) || (k >= kBeqConstant && k <= kBgeuConstant)) {
        ended_ = true;
        return branch(o);
    }
    // Atomics, control registers and the stops: the interpreter's from here.
    ended_ = true;
    a_.jmp(exitHere());
}

void Writer::stubs()
{
    for (const Stub& s : stubs_) {
        a_.place(s.label);
        for (const Spill& spill : s.spills)
            a_.store(guestSlot(spill.guest), spill.host, 8);
        if (s.kind == HostExit::Budget)
            a_.aluImm(Alu::Add, kLeft, b_.count);
        a_.storeImm(field(offsetof(HostState, exitTranslation)), static_cast<int32_t>(place_.translation), 4);
        a_.storeImm(field(offsetof(HostState, exitOperation)), static_cast<int32_t>(s.op), 4);
        a_.movImm(RAX, static_cast<uint64_t>(s.kind));
        a_.jmpTo(place_.exit);
    }
    const uint64_t targets[2] = {b_.taken, b_.end};
    for (int k = 0; k < 2; ++k) {
        if (!chained_[k])
            continue;
        a_.place(chains_[k]);
        a_.movImm(RAX, targets[k]);
        a_.store(field(offsetof(HostState, exitPc)), RAX, 8);
        a_.leaRip(RAX, place_.slots[k]);
        a_.store(field(offsetof(HostState, exitSlot)), RAX, 8);
        a_.movImm(RAX, static_cast<uint64_t>(HostExit::Chain));
        a_.jmpTo(place_.exit);
    }
}

bool Writer::write(BlockCode& out)
{
    const DecodedOperation* ops = b_.ops;
    if (b_.count == 0 || b_.opCount == 0 || ops[0].kind == kCopyLoop || ops[0].kind == kCountedFill ||
        ops[0].kind == kBoundedFill)
        return false;
    std::fill(std::begin(hostOf_), std::end(hostOf_), int8_t(-1));
    std::fill(std::begin(guestOf_), std::end(guestOf_), int8_t(-1));
    uint32_t uses[32] = {};
    for (uint32_t i = 0; i < b_.opCount; ++i) {
        access_.push_back(accessOf(ops[i]));
        written_ |= access_.back().writes;
        for (uint32_t g = 1; g < 32; ++g)
            uses[g] += ((access_.back().reads | access_.back().writes) >> g) & 1;
    }
    const uint8_t last = ops[b_.opCount - 1].kind;
    loop_ = b_.taken == b_.pc && (last == kJal || (last >= kBeq && last <= kBgeu) ||
                                  (last >= kBeqConstant && last <= kBgeuConstant));
    body_ = a_.label();
    roundsLeft_ = a_.label();
    chains_[0] = a_.label();
    chains_[1] = a_.label();

    // Enough instructions left for the whole block, or none of it runs.
    a_.aluImm(Alu::Sub, kLeft, b_.count);
    a_.jcc(kB, exitAt(HostExit::Budget, {}));
    if (b_.stores)
        a_.aluImm(Alu::Add, kStores, b_.stores);
    if (loop_) {
        uint32_t order[32];
        uint32_t distinct = 0;
        for (uint32_t g = 1; g < 32; ++g)
            if (uses[g])
                order[distinct++] = g;
        std::stable_sort(order, order + distinct, [&](uint32_t x, uint32_t y) { return uses[x] > uses[y]; });
        const uint32_t keep = distinct <= uint32_t(kPoolSize) ? distinct : uint32_t(kKeptInLoops);
        for (uint32_t i = 0; i < keep; ++i) {
            use(order[i]);
            kept_[hostOf_[order[i]]] = true;
        }
        pinned_ = 0;
        // A round that the instructions left cannot take puts back what the rounds before wrote.
        stubs_.push_back(Stub{roundsLeft_, dirty(true), HostExit::Budget, 0});
    }
    a_.place(body_);
    for (at_ = 0; at_ < b_.opCount && !ended_; ++at_) {
        pinned_ = 0;
        operation(ops[at_]);
    }
    stubs();
    if (failed_ || !a_.whole())
        return false;
    out.bytes = a_.bytes();
    for (int k = 0; k < 2; ++k)
        out.unchained[k] = chained_[k] ? a_.addressOf(chains_[k]) : 0;
    return true;
}

} // namespace

bool hostCodePerformsFloat(uint32_t word)
{
    const uint32_t opcode = word & 0x7F, f3 = (word >> 12) & 7, rs2 = (word >> 20) & 31, top = word >> 27;
    const bool fused = opcode == 0x43 || opcode == 0x47 || opcode == 0x4B || opcode == 0x4F;
    const bool rounds = f3 <= 3 || f3 == 7;
    if (((word >> 25) & 3) != 1 || (!fused && opcode != 0x53))
        return false;
    if (fused || top <= 3)
        return rounds;
    switch (top) {
    case 0x04: return f3 <= 2;
    case 0x1A: return rs2 <= 1 && rounds;
    case 0x1C:
    case 0x1E: return f3 == 0 && rs2 == 0;
    default: return false;
    }
}

bool writeBlockCode(const DecodedBlock& block, const BlockCodePlace& place, BlockCode& out)
{
    Writer w(block, place);
    return w.write(out);
}

} // namespace qelct
