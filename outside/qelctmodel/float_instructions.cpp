#include "outside/qelctmodel/float_instructions.h"

#include "outside/qelctmodel/machine_instructions.h"

#include <cstring>

namespace qelct {

#if defined(__x86_64__)
namespace {

constexpr uint32_t kNx = 1, kUf = 2, kOf = 4, kDz = 8, kNv = 16;
constexpr uint64_t kSign = uint64_t(1) << 63;
constexpr uint32_t kSingleSign = 1u << 31;

// The same bits as another type of their size.
template <typename To, typename From> To bitCast(From v)
{
    static_assert(sizeof(To) == sizeof(From), "of one size");
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

bool isNan(uint64_t v) { return (v & ~kSign) > 0x7FF0000000000000ull; }
bool isNan(uint32_t v) { return (v & ~kSingleSign) > 0x7F800000u; }
bool isSignalling(uint64_t v) { return isNan(v) && !((v >> 51) & 1); }
bool isSignalling(uint32_t v) { return isNan(v) && !((v >> 22) & 1); }

// A result as the instruction leaves it: any NaN the canonical one, a single boxed.
uint64_t resultOf(double d)
{
    const uint64_t v = bitCast<uint64_t>(d);
    return isNan(v) ? kCanonicalDoubleNan : v;
}
uint64_t resultOf(float f)
{
    const uint32_t v = bitCast<uint32_t>(f);
    return kNanBox | (isNan(v) ? kCanonicalSingleNan : v);
}

// The host's exception flags (MXCSR's low six bits) as the instruction's; the host's denormal
// operand flag has no counterpart.
uint32_t flagsOf(uint32_t mxcsr)
{
    return ((mxcsr & 1) ? kNv : 0) | ((mxcsr & 4) ? kDz : 0) | ((mxcsr & 8) ? kOf : 0) | ((mxcsr & 16) ? kUf : 0) |
           ((mxcsr & 32) ? kNx : 0);
}

// The host's control word for a rounding mode (0 to 3 as the instruction gives it): every exception
// masked, flags clear, subnormals kept. The host detects tininess after rounding, as the
// instruction does.
uint32_t controlFor(uint32_t rm)
{
    static const uint32_t kRounding[4] = {0, 3, 1, 2}; // nearest, toward zero, down, up
    return 0x1F80u | kRounding[rm] << 13;
}

uint32_t hostControl()
{
    uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
}

void loadControl(uint32_t v) { asm volatile("ldmxcsr %0" : : "m"(v)); }

// The host's control word for the instruction's rounding mode in place: loaded unless it is
// already, the flags gathered under the one before taken into s first.
void holdMode(HostFloatMode& mode, FloatRegisters& s, uint32_t control)
{
    if (!mode.held) {
        mode.host = hostControl();
        mode.held = true;
    } else if (mode.loaded == control) {
        return;
    } else {
        s.fflags |= flagsOf(hostControl());
    }
    loadControl(control);
    mode.loaded = control;
}

// One host instruction in the held mode, its operands in xmm registers. volatile, as the loads and
// stores of the control word are, so that it stays between them.
#define IN_MODE(insn, ...) asm volatile(insn : __VA_ARGS__)

template <typename T> struct Ops;

// The host's instructions of one precision (suffix sd or ss) on values of type T.
#define HOST_OPERATIONS(T, suffix)                                                                                  \
    static T binary(uint32_t op, T a, T b)                                                                          \
    {                                                                                                               \
        switch (op) {                                                                                               \
        case 0: IN_MODE("add" suffix " %[b], %[a]", [a] "+x"(a) : [b] "x"(b)); break;                                \
        case 1: IN_MODE("sub" suffix " %[b], %[a]", [a] "+x"(a) : [b] "x"(b)); break;                                \
        case 2: IN_MODE("mul" suffix " %[b], %[a]", [a] "+x"(a) : [b] "x"(b)); break;                                \
        default: IN_MODE("div" suffix " %[b], %[a]", [a] "+x"(a) : [b] "x"(b)); break;                               \
        }                                                                                                           \
        return a;                                                                                                   \
    }                                                                                                               \
    static T sqrt(T a)                                                                                              \
    {                                                                                                               \
        IN_MODE("sqrt" suffix " %[a], %[a]", [a] "+x"(a));                                                          \
        return a;                                                                                                   \
    }                                                                                                               \
    /* c + a * b, rounded once */                                                                                   \
    static T fused(T a, T b, T c)                                                                                   \
    {                                                                                                               \
        IN_MODE("vfmadd231" suffix " %[b], %[a], %[c]", [c] "+x"(c) : [a] "x"(a), [b] "x"(b));                       \
        return c;                                                                                                   \
    }                                                                                                               \
    static T fromSigned(int64_t v)                                                                                  \
    {                                                                                                               \
        T d = 0;                                                                                                    \
        IN_MODE("cvtsi2" suffix "q %[v], %[d]", [d] "+x"(d) : [v] "r"(v));                                           \
        return d;                                                                                                   \
    }                                                                                                               \
    /* exact: no unsigned 64-bit value comes near overflow */                                                       \
    static T twice(T d) { return d + d; }

template <> struct Ops<double>
{
    using Bits = uint64_t;
    static double value(uint64_t reg) { return bitCast<double>(reg); }
    static uint64_t bits(uint64_t reg) { return reg; }
    HOST_OPERATIONS(double, "sd")
};

template <> struct Ops<float>
{
    using Bits = uint32_t;
    static float value(uint64_t reg) { return bitCast<float>(unboxSingle(reg)); }
    static uint32_t bits(uint64_t reg) { return unboxSingle(reg); }
    HOST_OPERATIONS(float, "ss")
};

#undef HOST_OPERATIONS

float narrowed(double d)
{
    float f = 0;
    IN_MODE("cvtsd2ss %[d], %[f]", [f] "+x"(f) : [d] "x"(d));
    return f;
}

// The integral value nearest d in the mode (d a number), raising nothing (inexact is suppressed).
double integralOf(double d)
{
    IN_MODE("roundsd $0xC, %[d], %[d]", [d] "+x"(d));
    return d;
}

#undef IN_MODE

// An integer from a value (exact in a double): rounded in the mode, saturated with invalid where
// out of range or NaN; to is 0 w, 1 wu, 2 l, 3 lu. A 32-bit result is sign-extended.
uint64_t toInteger(double v, bool nan, uint32_t to, uint32_t& flags)
{
    static const double kLow[4] = {-2147483648.0, 0.0, -9223372036854775808.0, 0.0};
    static const double kHighExclusive[4] = {2147483648.0, 4294967296.0, 9223372036854775808.0,
                                             18446744073709551616.0};
    static const uint64_t kMin[4] = {0xFFFFFFFF80000000ull, 0, kSign, 0};
    static const uint64_t kMax[4] = {0x7FFFFFFF, ~uint64_t(0), kSign - 1, ~uint64_t(0)};
    if (nan) {
        flags |= kNv;
        return kMax[to];
    }
    const double r = integralOf(v);
    if (r < kLow[to]) {
        flags |= kNv;
        return kMin[to];
    }
    if (r >= kHighExclusive[to]) {
        flags |= kNv;
        return kMax[to];
    }
    if (r != v)
        flags |= kNx;
    switch (to) {
    case 0: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(r)));
    case 1: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(r))));
    case 2: return static_cast<uint64_t>(static_cast<int64_t>(r));
    default: return static_cast<uint64_t>(r);
    }
}

// A value of the type from an integer x (from as toInteger's to), rounded in the mode.
template <typename T> T fromInteger(uint64_t x, uint32_t from)
{
    switch (from) {
    case 0: return Ops<T>::fromSigned(static_cast<int32_t>(x));
    case 1: return Ops<T>::fromSigned(static_cast<uint32_t>(x));
    case 2: return Ops<T>::fromSigned(static_cast<int64_t>(x));
    default:
        if (!(x & kSign))
            return Ops<T>::fromSigned(static_cast<int64_t>(x));
        // Halved with the lost bit kept as a sticky one, which lies below any rounding place:
        // rounded once as the whole value would be, then doubled exactly.
        return Ops<T>::twice(Ops<T>::fromSigned(static_cast<int64_t>(x >> 1 | (x & 1))));
    }
}

template <typename Bits> uint32_t classOf(Bits v)
{
    constexpr int kFraction = sizeof(Bits) == 8 ? 52 : 23;
    constexpr Bits kExponent = ((Bits(1) << (sizeof(Bits) * 8 - 1 - kFraction)) - 1) << kFraction;
    const bool negative = v >> (sizeof(Bits) * 8 - 1);
    const Bits exponent = v & kExponent, fraction = v & ((Bits(1) << kFraction) - 1);
    if (exponent == kExponent) {
        if (fraction == 0)
            return negative ? 1u << 0 : 1u << 7;
        return (fraction >> (kFraction - 1)) & 1 ? 1u << 9 : 1u << 8;
    }
    if (exponent == 0)
        return fraction == 0 ? (negative ? 1u << 3 : 1u << 4) : (negative ? 1u << 2 : 1u << 5);
    return negative ? 1u << 1 : 1u << 6;
}

// The rounding mode an instruction with an rm field runs in, or false where it is refused.
bool roundingOf(uint32_t word, const FloatRegisters& s, uint32_t& rm)
{
    rm = (word >> 12) & 7;
    if (rm == 7)
        rm = s.frm;
    return rm < 4;
}

// An instruction of one precision (T), with its operands as it reads them.
template <typename T>
bool perform(uint32_t word, FloatRegisters& s, uint64_t xs1, uint64_t& xOut, HostFloatMode& mode)
{
    using O = Ops<T>;
    using Bits = typename O::Bits;
    const uint32_t opcode = word & 0x7F, rd = (word >> 7) & 31, f3 = (word >> 12) & 7, rs1 = (word >> 15) & 31,
                   rs2 = (word >> 20) & 31, op = word >> 27;
    const uint64_t r1 = s.f[rs1], r2 = s.f[rs2];
    uint32_t rm = 0, flags = 0;
    auto rounded = [&](auto run) {
        if (!roundingOf(word, s, rm))
            return false;
        holdMode(mode, s, controlFor(rm));
        run();
        return true;
    };
    uint64_t result = 0;
    bool toF = true;
    if (opcode != 0x53) {
        // Fused multiply-add: fmadd, fmsub, fnmsub, fnmadd (rs1 * rs2 negated or not, rs3 added
        // or subtracted).
        const uint64_t r3 = s.f[word >> 27];
        const bool negateProduct = opcode == 0x4B || opcode == 0x4F, negateAddend = opcode == 0x47 || opcode == 0x4F;
        const T a = O::value(r1), b = O::value(r2), c = O::value(r3);
        if (fusedInvalidWithQuietNan(sizeof(T) == 8, O::bits(r1), O::bits(r2), O::bits(r3)))
            flags |= kNv;
        T out = 0;
        if (!rounded([&] { out = O::fused(negateProduct ? -a : a, b, negateAddend ? -c : c); }))
            return false;
        result = resultOf(out);
    } else {
        switch (op) {
        case 0x00: case 0x01: case 0x02: case 0x03: {
            T out = 0;
            if (!rounded([&] { out = O::binary(op, O::value(r1), O::value(r2)); }))
                return false;
            result = resultOf(out);
            break;
        }
        case 0x0B: {
            T out = 0;
            if (!rounded([&] { out = O::sqrt(O::value(r1)); }))
                return false;
            result = resultOf(out);
            break;
        }
        case 0x04: {
            const Bits a = O::bits(r1), b = O::bits(r2);
            constexpr Bits kTop = Bits(1) << (sizeof(Bits) * 8 - 1);
            const Bits sign = f3 == 0 ? b & kTop : f3 == 1 ? ~b & kTop : (a ^ b) & kTop;
            const Bits v = (a & ~kTop) | sign;
            result = sizeof(T) == 8 ? uint64_t(v) : kNanBox | v;
            break;
        }
        case 0x05: {
            FloatMinMaxAccess a;
            a.isDouble = sizeof(T) == 8;
            a.max = f3 == 1;
            bool invalid = false;
            result = floatMinMaxResult(a, r1, r2, invalid);
            if (invalid)
                flags |= kNv;
            break;
        }
        case 0x08: {
            // fcvt.s.d (to this precision from the other) and fcvt.d.s.
            if (!roundingOf(word, s, rm))
                return false;
            if (sizeof(T) == 4) {
                holdMode(mode, s, controlFor(rm));
                result = resultOf(narrowed(bitCast<double>(r1)));
            } else {
                const uint32_t v = unboxSingle(r1);
                if (isSignalling(v))
                    flags |= kNv;
                result = isNan(v) ? kCanonicalDoubleNan : bitCast<uint64_t>(static_cast<double>(bitCast<float>(v)));
            }
            break;
        }
        case 0x14: {
            const Bits a = O::bits(r1), b = O::bits(r2);
            const bool nan = isNan(a) || isNan(b);
            if (f3 == 2 ? isSignalling(a) || isSignalling(b) : nan)
                flags |= kNv;
            const T x = O::value(r1), y = O::value(r2);
            xOut = !nan && (f3 == 2 ? x == y : f3 == 1 ? x < y : x <= y);
            toF = false;
            break;
        }
        case 0x18: {
            if (!roundingOf(word, s, rm))
                return false;
            const Bits v = O::bits(r1);
            holdMode(mode, s, controlFor(rm));
            xOut = toInteger(isNan(v) ? 0.0 : static_cast<double>(O::value(r1)), isNan(v), rs2, flags);
            toF = false;
            break;
        }
        case 0x1A: {
            T out = 0;
            if (!rounded([&] { out = fromInteger<T>(xs1, rs2); }))
                return false;
            result = resultOf(out);
            break;
        }
        case 0x1C:
            if (f3 == 0)
                xOut = sizeof(T) == 8 ? r1 : static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(r1)));
            else
                xOut = classOf<Bits>(O::bits(r1));
            toF = false;
            break;
        default: // 0x1E: fmv.w.x, fmv.d.x
            result = sizeof(T) == 8 ? xs1 : kNanBox | static_cast<uint32_t>(xs1);
            break;
        }
    }
    if (toF)
        s.f[rd] = result;
    s.fflags |= flags;
    return true;
}

} // namespace
#endif

FloatShape floatShape(uint32_t w)
{
    FloatShape shape;
#if defined(__x86_64__)
    const uint32_t opcode = w & 0x7F, f3 = (w >> 12) & 7, op = w >> 27;
    const bool fused = opcode == 0x43 || opcode == 0x47 || opcode == 0x4B || opcode == 0x4F;
    // The forms as the core reads them; loads and stores are the decoder's own kinds.
    if ((opcode != 0x53 && !fused) || !floatEffects(w).floating)
        return shape;
    // Where there is a rounding mode, the reserved ones are the emulator's to trap.
    const bool rounds = fused || op <= 0x03 || op == 0x0B || op == 0x08 || op == 0x18 || op == 0x1A;
    shape.valid = (!rounds || (f3 != 5 && f3 != 6)) && (!fused || __builtin_cpu_supports("fma"));
    shape.readsX = !fused && (op == 0x1A || op == 0x1E);
    shape.writesX = !fused && (op == 0x14 || op == 0x18 || op == 0x1C);
#else
    (void)w; // performed on the host's unit: another host's are left to the emulator
#endif
    return shape;
}

bool floatCsrAccess(uint32_t word, uint64_t operand, FloatRegisters& s, uint64_t& old, HostFloatMode& mode)
{
    // The flags raised so far read, and those a write clears not raised again once it is held.
    letGoFloatMode(mode, s);
    const CsrAccess a = decodeCsr(word);
    switch (a.csr) {
    case 1: old = s.fflags; break;
    case 2: old = s.frm; break;
    case 3: old = s.fcsr(); break;
    default: return false;
    }
    if (a.writes()) {
        const uint64_t v = a.written(old, operand);
        if (a.csr == 1)
            s.fflags = static_cast<uint32_t>(v) & 31;
        else if (a.csr == 2)
            s.frm = static_cast<uint32_t>(v) & 7;
        else
            s.setFcsr(v & 0xFF);
    }
    return true;
}

bool performFloat(uint32_t word, FloatRegisters& s, uint64_t xs1, uint64_t& xOut, HostFloatMode& mode)
{
#if defined(__x86_64__)
    return ((word >> 25) & 3) == 1 ? perform<double>(word, s, xs1, xOut, mode)
                                   : perform<float>(word, s, xs1, xOut, mode);
#else
    (void)word, (void)s, (void)xs1, (void)xOut, (void)mode;
    return false;
#endif
}

uint32_t floatControlFor(uint32_t rm, uint32_t frm)
{
#if defined(__x86_64__)
    if (rm == 7)
        rm = frm;
    return rm < 4 ? controlFor(rm) : kNoFloatControl;
#else
    (void)rm, (void)frm;
    return kNoFloatControl;
#endif
}

void letGoFloatMode(HostFloatMode& mode, FloatRegisters& s)
{
#if defined(__x86_64__)
    if (!mode.held)
        return;
    s.fflags |= flagsOf(hostControl());
    loadControl(mode.host);
    mode.held = false;
    mode.loaded = 0;
#else
    (void)mode, (void)s;
#endif
}

} // namespace qelct
