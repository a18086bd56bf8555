/*
 * Sorts RISC-V instruction words by the special handling they need, splits them into fields and
 * computes the results of the minimum and maximum operations. classifyInstruction comes first and
 * depends on floatEffects for the floating-point cases; the decode functions then pull out the
 * operands, and amoMinMaxResult and floatMinMaxResult work on the values a caller has read. The
 * decoders don't check the instruction's kind, so they are meaningful only after the matching
 * classification. Each function depends on its arguments alone.
 */
#include "outside/qelctmodel/machine_instructions.h"

namespace qelct {

namespace {

constexpr uint32_t kSystem = 0x73, kAmo = 0x2F;
constexpr uint32_t kMret = 0x30200073, kSret = 0x10200073;
// sfence.vma with any registers.
constexpr uint32_t kSfenceVmaMask = 0xFE007FFF, kSfenceVma = 0x12000073;
constexpr uint32_t kMedeleg = 0x302, kMideleg = 0x303;
constexpr uint32_t kOpFp = 0x53, kFloatMinMax = 0x05;
// fsgnj.d with any registers: the emulator runs it (and the compiler's fmv.d) with FS off.
constexpr uint32_t kSignInjectDoubleMask = 0xFE00707F, kSignInjectDouble = 0x22000053;

bool fusedMultiplyAdd(uint32_t opcode) { return opcode == 0x43 || opcode == 0x47 || opcode == 0x4B || opcode == 0x4F; }

// fmin/fmax of one width: T holds the format's bits, M its fraction's width.
template <class T, int M>
T minMax(T a, T b, bool max, bool& invalid)
{
    // For single precision (M = 23) these are sign 0x80000000, exponent 0x7F800000 and quiet
    // 0x00400000, so exponent | quiet below is the canonical NaN 0x7FC00000.
    constexpr T sign = T(1) << (sizeof(T) * 8 - 1), exponent = T(~T(0) >> 1) & ~((T(1) << M) - 1);
    constexpr T quiet = T(1) << (M - 1);
    auto nan = [&](T v) { return (v & exponent) == exponent && (v & ((T(1) << M) - 1)) != 0; };
    // Set before any return, because a signalling NaN counts even when the other operand is the
    // result. It is assigned rather than accumulated, so a caller keeping sticky flags must merge
    // it itself.
    invalid = (nan(a) && !(a & quiet)) || (nan(b) && !(b & quiet));
    if (nan(a) && nan(b))
        return exponent | quiet;
    if (nan(a))
        return b;
    if (nan(b))
        return a;
    // Sign and magnitude as one ordered key, -0 below +0.
    auto key = [&](T v) { return (v & sign) ? T(~v) : T(v | sign); };
    // Negative values are inverted and the others get the top bit: -0 becomes 0x7FFFFFFF and +0
    // becomes 0x80000000, so the minimum of the two is -0 and the maximum +0. Equal keys mean
    // equal bits, so either operand will do then.
    return (key(a) < key(b)) != max ? a : b;
}

// Registers of the modes the core does not have: the supervisor's and the hypervisor's (bits 9:8
// of the number 1 and 2), and the delegation registers, which only a core with them has.
bool absentCsr(uint32_t csr)
{
    // Number 0x180 gives mode 1 and is absent. The delegation registers, 0x302 and 0x303, give
    // mode 3 like the machine's own, hence their separate tests.
    const uint32_t mode = (csr >> 8) & 3;
    return mode == 1 || mode == 2 || csr == kMedeleg || csr == kMideleg;
}

} // namespace

// A number listed here makes classifyInstruction answer Csr for each access to it. One that is
// neither here nor covered by absentCsr comes out as None.
bool coreKeptCsr(uint32_t number)
{
    switch (number) {
    case csr::kMstatus:
    case csr::kMisa:
    case csr::kMie:
    case csr::kMcountinhibit:
    case csr::kMip:
    case csr::kMcycle:
    case csr::kMinstret:
    case csr::kCycle:
    case csr::kTime:
    case csr::kInstret:
    case csr::kMhartid:
    case csr::kMconfigptr: return true;
    default: return false;
    }
}

MachineInstruction classifyInstruction(uint32_t word)
{
    const uint32_t opcode = word & 0x7F;
    const uint32_t funct3 = (word >> 12) & 7;
    if (opcode == kSystem) {
        if (word == kMret)
            return MachineInstruction::Mret;
        if (word == kSret || (word & kSfenceVmaMask) == kSfenceVma)
            return MachineInstruction::Supervisor;
        // funct3 values 0 and 4 are not control register accesses, so the top twelve bits are no
        // register number there.
        if (funct3 != 0 && funct3 != 4 && coreKeptCsr(word >> 20))
            return MachineInstruction::Csr;
        if (funct3 != 0 && funct3 != 4 && absentCsr(word >> 20))
            return MachineInstruction::Supervisor;
        return MachineInstruction::None;
    }
    if (opcode == 0x0F && funct3 == 1)
        return MachineInstruction::FenceI;
    // The mask covers funct3, so only the plain sign injection matches, not its negating or xor
    // forms. Without this test the word would end as None, since floatEffects reports nothing for
    // it that the later checks look for.
    if ((word & kSignInjectDoubleMask) == kSignInjectDouble)
        return MachineInstruction::FloatUnchecked;
    const FloatEffects floats = floatEffects(word);
    // Must precede the single-precision test: fmin.s and fmax.s also read singles and would
    // otherwise come out as SingleFloat.
    if (floats.minMax)
        return MachineInstruction::FloatMinMax;
    if (floats.singleReads || floats.written == FloatEffects::Written::Single || floats.fused)
        return MachineInstruction::SingleFloat;
    // funct3 2 is the 32-bit width, so the 64-bit atomics fall through to None. The shift by 27
    // drops the acquire and release bits.
    if (opcode == kAmo && funct3 == 2) {
        const uint32_t funct5 = word >> 27;
        if (funct5 == amo::kMin || funct5 == amo::kMax || funct5 == amo::kMinu || funct5 == amo::kMaxu)
            return MachineInstruction::AmoMinMax;
    }
    return MachineInstruction::None;
}

MachineInstruction classifyCompressed(uint32_t halfword)
{
    // Upper bits are cut off first, as f3 would otherwise pick them up. For the test below, 0x9C41
    // is reserved while 0x9C01, a c.subw, is not.
    const uint32_t h = halfword & 0xFFFF, quadrant = h & 3, f3 = h >> 13;
    // Quadrant 0's function 4, and quadrant 1's c.subw/c.addw space past those two (RV64C).
    if ((quadrant == 0 && f3 == 4) || (quadrant == 1 && (h & 0xFC40) == 0x9C40))
        return MachineInstruction::Reserved;
    // c.fld, c.fsd, c.fldsp, c.fsdsp
    if ((quadrant == 0 || quadrant == 2) && (f3 == 1 || f3 == 5))
        return MachineInstruction::FloatUnchecked;
    return MachineInstruction::None;
}

CsrAccess decodeCsr(uint32_t word)
{
    CsrAccess a;
    a.csr = word >> 20;
    a.rd = (word >> 7) & 31;
    const uint32_t funct3 = (word >> 12) & 7;
    // The low two bits are the same for the register and immediate forms. The word 0x300022F3
    // gives csr 0x300, rd 5, operation 2 and source 0, a read without a write.
    a.operation = funct3 & 3;
    a.immediate = (funct3 & 4) != 0;
    a.source = (word >> 15) & 31;
    return a;
}

RegisterFields registerFields(uint32_t word)
{
    RegisterFields f;
    f.rd = (word >> 7) & 31;
    f.rs1 = (word >> 15) & 31;
    f.rs2 = (word >> 20) & 31;
    return f;
}

AmoAccess decodeAmo(uint32_t word)
{
    AmoAccess a;
    // Assigns only the inherited register fields, leaving funct5 for the next line.
    static_cast<RegisterFields&>(a) = registerFields(word);
    a.funct5 = word >> 27;
    return a;
}

uint32_t amoMinMaxResult(uint32_t funct5, uint32_t memory, uint64_t rs2)
{
    // The cases are listed because amoResult treats an unknown funct5 as an unsigned maximum; here
    // it leaves memory as it was. For memory 5 and an rs2 whose low half is 0xFFFFFFFF, kMin
    // stores 0xFFFFFFFF and kMinu stores 5.
    switch (funct5) {
    case amo::kMin:
    case amo::kMax:
    case amo::kMinu:
    case amo::kMaxu: return amoResult<uint32_t>(funct5, memory, static_cast<uint32_t>(rs2));
    default: return memory;
    }
}

FloatEffects floatEffects(uint32_t word)
{
    using W = FloatEffects::Written;
    FloatEffects e;
    auto bit = [](uint32_t r) { return uint32_t(1) << r; };
    auto writes = [&](uint32_t r, W what) {
        e.writes = bit(r);
        e.written = what;
    };
    if ((word & 3) != 3) {
        // c.fld, c.fsd, c.fldsp, c.fsdsp: the doubles of RV64C.
        const uint32_t h = word & 0xFFFF, quadrant = h & 3, f3 = h >> 13;
        e.floating = (quadrant == 0 || quadrant == 2) && (f3 == 1 || f3 == 5);
        if (quadrant == 0 && f3 == 1)
            writes(8 + ((h >> 2) & 7), W::Other);
        else if (quadrant == 0 && f3 == 5)
            e.wideReads = bit(8 + ((h >> 2) & 7));
        else if (quadrant == 2 && f3 == 1)
            writes((h >> 7) & 31, W::Other);
        else if (quadrant == 2 && f3 == 5)
            e.wideReads = bit((h >> 2) & 31);
        return e;
    }
    const uint32_t opcode = word & 0x7F, rd = (word >> 7) & 31, f3 = (word >> 12) & 7, rs1 = (word >> 15) & 31,
                   rs2 = (word >> 20) & 31, fmt = (word >> 25) & 3, funct5 = word >> 27;
    if (opcode == 0x07 || opcode == 0x27) { // flw, fld, fsw, fsd (other widths are vector accesses)
        e.floating = f3 == 2 || f3 == 3;
        if (opcode == 0x07 && e.floating)
            writes(rd, f3 == 2 ? W::Boxed : W::Other);
        if (opcode == 0x27 && f3 == 3)
            e.wideReads = bit(rs2);
        return e;
    }
    if (fmt > 1 || (opcode != kOpFp && !fusedMultiplyAdd(opcode)))
        return e;
    e.floating = true;
    const bool single = fmt == 0;
    // Later cases fill whichever mask fits the format through this reference; only the conversion
    // between widths bypasses it.
    uint32_t& reads = single ? e.singleReads : e.wideReads;
    const W result = single ? W::Single : W::Other;
    if (fusedMultiplyAdd(opcode)) {
        // The third source register occupies the top five bits, where other instructions have
        // funct5.
        reads = bit(rs1) | bit(rs2) | bit(funct5);
        writes(rd, result);
        e.fused = true;
        return e;
    }
    switch (funct5) {
    case 0x00: // add, sub, mul, div
    case 0x01:
    case 0x02:
    case 0x03: reads = bit(rs1) | bit(rs2); writes(rd, result); break;
    case 0x04: // sign injection
        // Undefined forms return a fresh FloatEffects instead of e, whose floating flag is already
        // set.
        if (f3 > 2)
            return FloatEffects();
        reads = bit(rs1) | bit(rs2);
        writes(rd, result);
        break;
    case kFloatMinMax:
        if (f3 > 1)
            return FloatEffects();
        e.minMax = true;
        reads = bit(rs1) | bit(rs2);
        writes(rd, result);
        break;
    case 0x0B: // sqrt
        if (rs2 != 0)
            return FloatEffects();
        reads = bit(rs1);
        writes(rd, result);
        break;
    case 0x08: // fcvt.s.d, fcvt.d.s: the source of the other width
        // rs2 names the source format: fcvt.s.d has format 0 and rs2 1, so it reads 64 bits and
        // writes a single.
        if (rs2 != (single ? 1u : 0u))
            return FloatEffects();
        (single ? e.wideReads : e.singleReads) = bit(rs1);
        writes(rd, result);
        break;
    case 0x14: // comparisons, to an x register
        if (f3 > 2)
            return FloatEffects();
        reads = bit(rs1) | bit(rs2);
        break;
    case 0x18: // conversions to integers
        if (rs2 > 3)
            return FloatEffects();
        reads = bit(rs1);
        break;
    case 0x1A: // conversions from integers
        if (rs2 > 3)
            return FloatEffects();
        writes(rd, result);
        break;
    case 0x1C: // fclass, and fmv.x.w / fmv.x.d
        if (rs2 != 0 || f3 > 1)
            return FloatEffects();
        if (f3 == 1 || !single)
            reads = bit(rs1);
        break;
    case 0x1E: // fmv.w.x, fmv.d.x
        if (rs2 != 0 || f3 != 0)
            return FloatEffects();
        writes(rd, result);
        break;
    default: return FloatEffects();
    }
    return e;
}

FloatMinMaxAccess decodeFloatMinMax(uint32_t word)
{
    FloatMinMaxAccess a;
    static_cast<RegisterFields&>(a) = registerFields(word);
    a.isDouble = ((word >> 25) & 3) == 1;
    a.max = ((word >> 12) & 7) == 1;
    return a;
}

uint64_t floatMinMaxResult(const FloatMinMaxAccess& a, uint64_t rs1, uint64_t rs2, bool& invalid)
{
    if (a.isDouble)
        return minMax<uint64_t, 52>(rs1, rs2, a.max, invalid);
    // An unboxed operand turns into the quiet canonical NaN, so the other operand wins without
    // raising invalid. The result is boxed again by setting the upper half.
    return kNanBox | minMax<uint32_t, 23>(unboxSingle(rs1), unboxSingle(rs2), a.max, invalid);
}

} // namespace qelct
