// The instructions a program core performs itself instead of leaving them to the emulator: the
// control registers whose emulator values would be wrong for a machine-mode-only core counting
// instructions (counters, mip, misa, mstatus, mhartid) or that the emulator lacks (time,
// mcountinhibit, mconfigptr), mret (back to machine mode, MPP holding it),
// the 32-bit minimum/maximum atomics the emulator gets wrong, fence.i, after which code the
// program wrote must run as written, the floating-point rules the emulator does not keep
// (fmin/fmax with signalling NaNs, NaN-boxed single-precision values), and the illegal
// instructions the emulator runs: reserved compressed shapes, and floating-point forms it runs
// with mstatus.FS off.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qelct {

enum class MachineInstruction : uint8_t {
    None,
    Csr,      // a csrr* of one of the registers below
    Mret,
    Supervisor, // sret, sfence.vma and the supervisor and hypervisor registers: no such modes here, illegal
    AmoMinMax, // amomin.w, amomax.w, amominu.w, amomaxu.w
    FenceI,
    FloatMinMax, // fmin.s, fmax.s, fmin.d, fmax.d
    SingleFloat, // another instruction with single-precision operands or result, or a fused
                 // multiply-add (floatEffects)
    Reserved,    // a reserved encoding the emulator runs as a no-op: illegal
    FloatUnchecked // a floating-point form the emulator runs whatever mstatus.FS says: illegal with FS off
};

namespace csr {
constexpr uint32_t kMstatus = 0x300, kMisa = 0x301, kMie = 0x304, kMcountinhibit = 0x320, kMip = 0x344,
                   kMcycle = 0xB00, kMinstret = 0xB02, kCycle = 0xC00, kTime = 0xC01, kInstret = 0xC02,
                   kMhartid = 0xF14, kMconfigptr = 0xF15;
}

// The control registers the core keeps itself (the emulator's would be wrong or missing).
bool coreKeptCsr(uint32_t number);

// misa without the supervisor and user extensions, which the core does not offer.
constexpr uint64_t kMisaOffered = ~((uint64_t(1) << ('S' - 'A')) | (uint64_t(1) << ('U' - 'A')));

// Which of these a 32-bit instruction word is (None for every other word).
MachineInstruction classifyInstruction(uint32_t word);
// The same for a 16-bit instruction (its halfword): Reserved, FloatUnchecked or None.
MachineInstruction classifyCompressed(uint32_t halfword);

struct CsrAccess
{
    uint32_t csr = 0;
    uint32_t rd = 0;
    uint32_t operation = 0; // 1 write, 2 set bits, 3 clear bits
    bool immediate = false;
    uint32_t source = 0;    // rs1, or the immediate
    // csrrs and csrrc with x0 (or a zero immediate) read without writing.
    bool writes() const { return operation == 1 || source != 0; }
    uint64_t written(uint64_t old, uint64_t operand) const
    {
        return operation == 1 ? operand : operation == 2 ? old | operand : old & ~operand;
    }
};
CsrAccess decodeCsr(uint32_t word);

// The register fields of an R-type instruction.
struct RegisterFields
{
    uint32_t rd = 0, rs1 = 0, rs2 = 0;
};
RegisterFields registerFields(uint32_t word);

struct AmoAccess : RegisterFields
{
    uint32_t funct5 = 0;
};
AmoAccess decodeAmo(uint32_t word);

// The atomic instructions by their funct5.
namespace amo {
constexpr uint32_t kAdd = 0x00, kSwap = 0x01, kLoadReserved = 0x02, kStoreConditional = 0x03, kXor = 0x04,
                   kOr = 0x08, kAnd = 0x0C, kMin = 0x10, kMax = 0x14, kMinu = 0x18, kMaxu = 0x1C;
}

// An atomic memory operation: a load, an operation and a store (not lr or sc).
constexpr bool isAmoOperation(uint32_t funct5)
{
    return funct5 == amo::kAdd || funct5 == amo::kSwap || funct5 == amo::kXor || funct5 == amo::kOr ||
           funct5 == amo::kAnd || funct5 == amo::kMin || funct5 == amo::kMax || funct5 == amo::kMinu ||
           funct5 == amo::kMaxu;
}

// What an atomic memory operation stores, of the old value in memory and the operand, at the
// width of T.
template <typename T> T amoResult(uint32_t funct5, T old, T operand)
{
    using S = std::make_signed_t<T>;
    switch (funct5) {
    case amo::kAdd: return static_cast<T>(old + operand);
    case amo::kSwap: return operand;
    case amo::kXor: return old ^ operand;
    case amo::kOr: return old | operand;
    case amo::kAnd: return old & operand;
    case amo::kMin: return static_cast<S>(old) < static_cast<S>(operand) ? old : operand;
    case amo::kMax: return static_cast<S>(old) > static_cast<S>(operand) ? old : operand;
    case amo::kMinu: return old < operand ? old : operand;
    default: return old > operand ? old : operand; // amo::kMaxu
    }
}

// The value an amomin/max[u].w stores: the 32-bit memory word against the low 32 bits of rs2.
uint32_t amoMinMaxResult(uint32_t funct5, uint32_t memory, uint64_t rs2);

// A single-precision value in a 64-bit floating-point register is NaN-boxed (its upper 32 bits
// all ones); read as a single-precision operand, any other register value is the canonical NaN.
constexpr uint64_t kNanBox = 0xFFFFFFFF00000000ull;
constexpr uint32_t kCanonicalSingleNan = 0x7FC00000u;
constexpr uint64_t kCanonicalDoubleNan = 0x7FF8000000000000ull;
inline uint32_t unboxSingle(uint64_t reg)
{
    return (reg & kNanBox) == kNanBox ? static_cast<uint32_t>(reg) : kCanonicalSingleNan;
}

// What an F or D instruction (32-bit, or compressed in the low 16 bits) does with the f
// registers as far as NaN-boxing goes, each a mask of register numbers: those it reads as
// single-precision operands, those it reads as 64 bits (double precision, moves and stores of
// doubles), and the one it writes, with what: a single-precision result the emulator leaves
// unboxed, a value the emulator boxes itself (flw), or any other value. fmv.x.w and fsw take the
// low 32 bits as they are, boxed or not: they read nothing here.
struct FloatEffects
{
    enum class Written : uint8_t { None, Single, Boxed, Other };
    uint32_t singleReads = 0;
    uint32_t wideReads = 0;
    uint32_t writes = 0; // at most one register
    Written written = Written::None;
    bool floating = false; // an F or D instruction: illegal while mstatus.FS is off
    bool minMax = false;   // fmin or fmax, which the core performs itself
    bool fused = false;    // a fused multiply-add, single or double
};
FloatEffects floatEffects(uint32_t word);

// A fused multiply-add of infinity and zero raises invalid even with a quiet NaN to add (which
// the emulator misses); operands as they are read (singles unboxed, in the low 32 bits).
inline bool fusedInvalidWithQuietNan(bool isDouble, uint64_t a, uint64_t b, uint64_t c)
{
    const uint64_t magnitude = isDouble ? ~(uint64_t(1) << 63) : 0x7FFFFFFFu;
    const uint64_t infinity = isDouble ? 0x7FF0000000000000ull : 0x7F800000u;
    const uint64_t quietNan = isDouble ? 0x7FF8000000000000ull : 0x7FC00000u;
    a &= magnitude;
    b &= magnitude;
    return ((a == infinity && b == 0) || (a == 0 && b == infinity)) && (c & quietNan) == quietNan;
}

// fmin and fmax, single (operands as unboxSingle gives them, result boxed) or double: a NaN
// operand gives the other one, two NaNs the canonical NaN, -0 is below +0, and a signalling NaN
// operand raises invalid (NV) whatever the result.
struct FloatMinMaxAccess : RegisterFields
{
    bool isDouble = false;
    bool max = false;
};
FloatMinMaxAccess decodeFloatMinMax(uint32_t word);
uint64_t floatMinMaxResult(const FloatMinMaxAccess& a, uint64_t rs1, uint64_t rs2, bool& invalid);

} // namespace qelct
