// What the F and D extensions give for the operations of programs/float_rules.c, written from
// their rules: single-precision operands NaN-boxed or read as the canonical NaN, results boxed,
// fmin/fmax preferring the number to a NaN with invalid raised by a signalling NaN, NaN results
// canonical, the sign-injections, comparisons and classes bit by bit. The arithmetic itself is the
// host's SSE unit (IEEE, to nearest, tininess after rounding as RISC-V detects it), with its flags.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace floatrules {

constexpr uint32_t kNV = 0x10, kDZ = 0x08, kOF = 0x04, kUF = 0x02, kNX = 0x01;
constexpr uint64_t kBox = 0xFFFFFFFF00000000ull;
constexpr uint32_t kQuietS = 0x7FC00000u;
constexpr uint64_t kQuietD = 0x7FF8000000000000ull;

struct Result
{
    uint64_t bits = 0;
    uint32_t flags = 0;
};

inline uint32_t unbox(uint64_t r) { return (r & kBox) == kBox ? static_cast<uint32_t>(r) : kQuietS; }
inline bool nanS(uint32_t v) { return (v & 0x7F800000u) == 0x7F800000u && (v & 0x7FFFFFu); }
inline bool snanS(uint32_t v) { return nanS(v) && !(v & 0x400000u); }
inline bool nanD(uint64_t v) { return (v & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (v & 0xFFFFFFFFFFFFFull); }
inline bool snanD(uint64_t v) { return nanD(v) && !(v & 0x8000000000000ull); }
// A value's bits as the other type of the same width (float and uint32_t, double and uint64_t).
template <class To, class From>
To reinterpret(From v)
{
    static_assert(sizeof(To) == sizeof(From), "same width");
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}
inline float asFloat(uint32_t v) { return reinterpret<float>(v); }
inline uint32_t ofFloat(float f) { return reinterpret<uint32_t>(f); }
inline double asDouble(uint64_t v) { return reinterpret<double>(v); }
inline uint64_t ofDouble(double d) { return reinterpret<uint64_t>(d); }

inline uint32_t hostFlags()
{
    uint32_t f = 0;
    if (std::fetestexcept(FE_INVALID))
        f |= kNV;
    if (std::fetestexcept(FE_DIVBYZERO))
        f |= kDZ;
    if (std::fetestexcept(FE_OVERFLOW))
        f |= kOF;
    if (std::fetestexcept(FE_UNDERFLOW))
        f |= kUF;
    if (std::fetestexcept(FE_INEXACT))
        f |= kNX;
    return f;
}

// One host operation with its flags, any NaN result the canonical one, boxed.
template <class F>
Result hostSingle(F operation)
{
    std::feclearexcept(FE_ALL_EXCEPT);
    volatile float r = operation();
    Result out;
    out.flags = hostFlags();
    const uint32_t bits = ofFloat(r);
    out.bits = kBox | (nanS(bits) ? kQuietS : bits);
    return out;
}

// fmin and fmax of one width over sign-and-magnitude bits (T, fraction width M).
template <class T, int M>
T minMax(T a, T b, bool max, uint32_t& flags)
{
    const T sign = T(1) << (sizeof(T) * 8 - 1), frac = (T(1) << M) - 1, exp = T(~T(0) >> 1) & ~frac;
    auto nan = [&](T v) { return (v & exp) == exp && (v & frac); };
    auto signalling = [&](T v) { return nan(v) && !(v & (T(1) << (M - 1))); };
    if (signalling(a) || signalling(b))
        flags |= kNV;
    if (nan(a) && nan(b))
        return exp | (T(1) << (M - 1));
    if (nan(a))
        return b;
    if (nan(b))
        return a;
    auto value = [&](T v) { return (v & sign) ? -static_cast<long double>(v & ~sign) : static_cast<long double>(v); };
    if ((a & ~sign) == 0 && (b & ~sign) == 0) // zeros: -0 is the smaller
        return ((a & sign) != 0) == !max ? a : b;
    // Sign-magnitude bits order the values of one sign by magnitude.
    const bool aSmaller = value(a) < value(b);
    return aSmaller != max ? a : b;
}

inline Result binary(const std::string& op, uint64_t ra, uint64_t rb)
{
    Result r;
    if (op == "fmin.d" || op == "fmax.d") {
        r.bits = minMax<uint64_t, 52>(ra, rb, op == "fmax.d", r.flags);
        return r;
    }
    const uint32_t a = unbox(ra), b = unbox(rb);
    if (op == "fmin.s" || op == "fmax.s") {
        r.bits = kBox | minMax<uint32_t, 23>(a, b, op == "fmax.s", r.flags);
        return r;
    }
    if (op == "fsgnj.s")
        return {kBox | (a & 0x7FFFFFFFu) | (b & 0x80000000u), 0};
    if (op == "fsgnjn.s")
        return {kBox | (a & 0x7FFFFFFFu) | (~b & 0x80000000u), 0};
    if (op == "fsgnjx.s")
        return {kBox | (a ^ (b & 0x80000000u)), 0};
    if (op == "feq.s" || op == "flt.s" || op == "fle.s") {
        // feq is quiet (invalid only for a signalling NaN), flt and fle signal on any NaN.
        const bool unordered = nanS(a) || nanS(b);
        if ((op == "feq.s" && (snanS(a) || snanS(b))) || (op != "feq.s" && unordered))
            r.flags = kNV;
        const float x = asFloat(a), y = asFloat(b);
        r.bits = !unordered && (op == "feq.s" ? x == y : op == "flt.s" ? x < y : x <= y);
        return r;
    }
    volatile float x = asFloat(a), y = asFloat(b);
    if (op == "fadd.s")
        return hostSingle([&] { return x + y; });
    if (op == "fsub.s")
        return hostSingle([&] { return x - y; });
    if (op == "fmul.s")
        return hostSingle([&] { return x * y; });
    return hostSingle([&] { return x / y; }); // fdiv.s
}

inline Result fusedMultiplyAdd(uint64_t ra, uint64_t rb, uint64_t rc)
{
    const uint32_t a = unbox(ra), b = unbox(rb), c = unbox(rc);
    const bool infTimesZero = ((a & 0x7FFFFFFFu) == 0x7F800000u && (b & 0x7FFFFFFFu) == 0) ||
                              ((a & 0x7FFFFFFFu) == 0 && (b & 0x7FFFFFFFu) == 0x7F800000u);
    // Infinity times zero is invalid even with a quiet NaN to add.
    if (infTimesZero)
        return {kBox | kQuietS, kNV};
    volatile float x = asFloat(a), y = asFloat(b), z = asFloat(c);
    return hostSingle([&] { return std::fmaf(x, y, z); });
}

inline uint64_t classify(uint32_t v)
{
    const bool negative = v >> 31;
    const uint32_t exp = (v >> 23) & 0xFF, frac = v & 0x7FFFFF;
    if (exp == 0xFF)
        return frac == 0 ? (negative ? 1u << 0 : 1u << 7) : (frac & 0x400000) ? 1u << 9 : 1u << 8;
    if (exp == 0)
        return frac == 0 ? (negative ? 1u << 3 : 1u << 4) : (negative ? 1u << 2 : 1u << 5);
    return negative ? 1u << 1 : 1u << 6;
}

inline Result unary(const std::string& op, uint64_t ra)
{
    const uint32_t a = unbox(ra);
    if (op == "fsqrt.s") {
        volatile float x = asFloat(a);
        return hostSingle([&] { return std::sqrt(x); });
    }
    if (op == "fclass.s")
        return {classify(a), 0};
    if (op == "fcvt.d.s") {
        if (nanS(a))
            return {kQuietD, snanS(a) ? kNV : 0};
        return {ofDouble(static_cast<double>(asFloat(a))), 0};
    }
    if (op == "fcvt.w.s") { // toward zero, saturating, NaN as the largest
        const float x = asFloat(a);
        if (nanS(a) || x >= 2147483648.0f)
            return {0x7FFFFFFFull, kNV};
        if (x < -2147483648.0f)
            return {0xFFFFFFFF80000000ull, kNV};
        const int32_t i = static_cast<int32_t>(x);
        return {static_cast<uint64_t>(static_cast<int64_t>(i)), static_cast<float>(i) != x ? kNX : 0};
    }
    // The moves and stores take the low bits whatever is above them.
    if (op == "fmv.x.w")
        return {static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ra))), 0};
    if (op == "fsw")
        return {ra & 0xFFFFFFFFu, 0};
    if (op == "flw")
        return {kBox | (ra & 0xFFFFFFFFu), 0};
    if (op == "fmv.w.x")
        return {kBox | (ra & 0xFFFFFFFFu), 0};
    if (op == "fcvt.s.l") {
        volatile int64_t i = static_cast<int64_t>(ra);
        return hostSingle([&] { return static_cast<float>(i); });
    }
    // fcvt.s.d
    if (nanD(ra))
        return {kBox | kQuietS, snanD(ra) ? kNV : 0};
    volatile double d = asDouble(ra);
    return hostSingle([&] { return static_cast<float>(d); });
}

} // namespace floatrules
