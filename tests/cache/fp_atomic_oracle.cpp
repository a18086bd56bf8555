#include "fp_atomic_oracle.h"

#include <gmp.h>
#include <mpfr.h>

#include <cfenv>
#include <cpuid.h>
#include <cstring>
#include <immintrin.h>
#include <stdexcept>
#include <xmmintrin.h>

namespace fp_oracle {

namespace {

struct Layout
{
    unsigned fraction;
    unsigned exponent;
    unsigned width() const { return 1 + exponent + fraction; }
    uint64_t signBit() const { return uint64_t(1) << (width() - 1); }
    uint64_t exponentMask() const { return ((uint64_t(1) << exponent) - 1) << fraction; }
    uint64_t fractionMask() const { return (uint64_t(1) << fraction) - 1; }
    uint64_t quietBit() const { return uint64_t(1) << (fraction - 1); }
};

Layout layoutOf(Format f)
{
    switch (f) {
    case Format::Half: return {10, 5};
    case Format::Single: return {23, 8};
    case Format::Double: return {52, 11};
    default: return {7, 8};
    }
}

bool isNaN(const Layout& l, uint64_t v) { return (v & l.exponentMask()) == l.exponentMask() && (v & l.fractionMask()) != 0; }
bool isQuietNaN(const Layout& l, uint64_t v) { return isNaN(l, v) && (v & l.quietBit()) != 0; }
bool isSubnormal(const Layout& l, uint64_t v) { return (v & l.exponentMask()) == 0 && (v & l.fractionMask()) != 0; }
bool isZero(const Layout& l, uint64_t v) { return (v & ~l.signBit()) == 0; }

// Whether the control value flushes this format's subnormals: FZ16 for half, FZ or FIZ else.
bool flushes(Format f, uint32_t control)
{
    return f == Format::Half ? (control & kFZ16) != 0 : (control & (kFZ | kFIZ)) != 0;
}

uint64_t flushed(const Layout& l, uint64_t v, bool flush) { return flush && isSubnormal(l, v) ? (v & l.signBit()) : v; }

int hostRounding(unsigned mode)
{
    static const int modes[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    return modes[mode & 3];
}

// The host's floating-point environment for one operation, put back afterwards.
class HostMode
{
public:
    HostMode(unsigned mode, bool flushToZero)
        : savedRounding_(std::fegetround()), savedCsr_(_mm_getcsr())
    {
        std::fesetround(hostRounding(mode));
        const unsigned ftzDaz = 0x8040; // FTZ (bit 15) and DAZ (bit 6)
        _mm_setcsr(flushToZero ? (_mm_getcsr() | ftzDaz) : (_mm_getcsr() & ~ftzDaz));
    }
    ~HostMode()
    {
        _mm_setcsr(savedCsr_);
        std::fesetround(savedRounding_);
    }

private:
    int savedRounding_;
    unsigned savedCsr_;
};

__attribute__((noinline)) float hostAdd(float a, float b, unsigned mode, bool flush)
{
    volatile float x = a, y = b, r;
    HostMode m(mode, flush);
    r = x + y;
    return r;
}

__attribute__((noinline)) double hostAdd(double a, double b, unsigned mode, bool flush)
{
    volatile double x = a, y = b, r;
    HostMode m(mode, flush);
    r = x + y;
    return r;
}

__attribute__((target("f16c"))) float halfToFloat(uint16_t h) { return _cvtsh_ss(h); }

// F16C's own rounding field: 0 nearest, 1 down, 2 up, 3 toward zero.
__attribute__((target("f16c"))) uint16_t floatToHalf(float f, unsigned mode)
{
    HostMode plain(0, false); // no FTZ or DAZ around the conversion: flushing is the rule's
    switch (mode & 3) {
    case 0: return _cvtss_sh(f, 0);
    case 1: return _cvtss_sh(f, 2);
    case 2: return _cvtss_sh(f, 1);
    default: return _cvtss_sh(f, 3);
    }
}

float bitsToFloat(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

uint32_t floatBits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

double bitsToDouble(uint64_t v)
{
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

uint64_t doubleBits(double d)
{
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}

// bfloat16 keeps float's exponent range with 8 significant bits: values from 2^-133 (MPFR's
// exponent -132) to below 2^128 (exponent 128).
uint16_t floatToBFloat16(float f, unsigned mode)
{
    static const mpfr_rnd_t modes[4] = {MPFR_RNDN, MPFR_RNDU, MPFR_RNDD, MPFR_RNDZ};
    struct Narrower
    {
        Narrower() { mpfr_init2(x, 8); }
        ~Narrower() { mpfr_clear(x); }
        mpfr_t x;
    };
    static thread_local Narrower n;
    const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
    mpfr_set_emin(-132);
    mpfr_set_emax(128);
    int t = mpfr_set_flt(n.x, f, modes[mode & 3]);
    t = mpfr_subnormalize(n.x, t, modes[mode & 3]);
    const float narrowed = mpfr_get_flt(n.x, MPFR_RNDN); // exact: 8 bits fit a float
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    return static_cast<uint16_t>(floatBits(narrowed) >> 16);
}

// The operand's exact value (after flushing).
double valueOf(Format f, uint64_t v)
{
    switch (f) {
    case Format::Half: return halfToFloat(static_cast<uint16_t>(v));
    case Format::Single: return bitsToFloat(static_cast<uint32_t>(v));
    case Format::Double: return bitsToDouble(v);
    default: return bitsToFloat(static_cast<uint32_t>(v) << 16);
    }
}

uint64_t add(Format f, uint64_t a, uint64_t b, uint32_t control)
{
    const Layout l = layoutOf(f);
    const unsigned mode = (control >> 22) & 3;
    const bool flush = flushes(f, control);
    if (isNaN(l, a) || isNaN(l, b))
        return defaultNaN(f);
    uint64_t r;
    switch (f) {
    case Format::Single:
        r = floatBits(hostAdd(bitsToFloat(static_cast<uint32_t>(a)), bitsToFloat(static_cast<uint32_t>(b)), mode, flush));
        break;
    case Format::Double:
        r = doubleBits(hostAdd(bitsToDouble(a), bitsToDouble(b), mode, flush));
        break;
    case Format::Half: {
        // The float sum of two halves is rounded once more to half in the same direction; with
        // 24 >= 2 x 11 + 2 bits the two roundings give the correctly rounded sum.
        const float x = halfToFloat(static_cast<uint16_t>(flushed(l, a, flush)));
        const float y = halfToFloat(static_cast<uint16_t>(flushed(l, b, flush)));
        r = floatToHalf(hostAdd(x, y, mode, false), mode);
        break;
    }
    default: {
        const float x = bitsToFloat(static_cast<uint32_t>(flushed(l, a, flush)) << 16);
        const float y = bitsToFloat(static_cast<uint32_t>(flushed(l, b, flush)) << 16);
        r = floatToBFloat16(hostAdd(x, y, mode, false), mode);
        break;
    }
    }
    if (isNaN(l, r))
        return defaultNaN(f);
    // A sum below the normal range is exact, so flushing before or after rounding agree.
    return flushed(l, r, flush);
}

uint64_t maxMin(Format f, uint64_t a, uint64_t b, uint32_t control, bool isMax, bool numberPreferring)
{
    const Layout l = layoutOf(f);
    // Number-preferring: a quiet NaN against a number (not a signalling NaN) stands back as the
    // infinity that loses.
    const uint64_t losingInfinity = isMax ? (l.signBit() | l.exponentMask()) : l.exponentMask();
    if (numberPreferring) {
        if (isQuietNaN(l, a) && !isNaN(l, b))
            a = losingInfinity;
        else if (isQuietNaN(l, b) && !isNaN(l, a))
            b = losingInfinity;
    }
    if (isNaN(l, a) || isNaN(l, b))
        return defaultNaN(f);
    const bool flush = flushes(f, control);
    a = flushed(l, a, flush);
    b = flushed(l, b, flush);
    if (isZero(l, a) && isZero(l, b)) {
        const bool negative = isMax ? ((a & b & l.signBit()) != 0) : (((a | b) & l.signBit()) != 0);
        return negative ? l.signBit() : 0;
    }
    const double x = valueOf(f, a), y = valueOf(f, b);
    if (isMax)
        return x >= y ? a : b;
    return x <= y ? a : b;
}

} // namespace

const char* nameOf(Format f)
{
    switch (f) {
    case Format::Half: return "half";
    case Format::Single: return "single";
    case Format::Double: return "double";
    default: return "bfloat16";
    }
}

unsigned bytesOf(Format f) { return f == Format::Single ? 4 : f == Format::Double ? 8 : 2; }

uint64_t defaultNaN(Format f)
{
    switch (f) {
    case Format::Half: return 0x7E00;
    case Format::Single: return 0x7FC00000;
    case Format::Double: return 0x7FF8000000000000ull;
    default: return 0x7FC0;
    }
}

bool formatOf(uint8_t code, unsigned bytes, Format& format)
{
    if (code < 17 || code > 26)
        return false;
    if (code >= 22) {
        format = Format::BFloat16;
        return bytes == 2;
    }
    switch (bytes) {
    case 2: format = Format::Half; return true;
    case 4: format = Format::Single; return true;
    case 8: format = Format::Double; return true;
    default: return false;
    }
}

uint64_t expected(uint8_t code, Format f, uint64_t a, uint64_t b, uint32_t control)
{
    switch ((code - 17) % 5) {
    case 0: return add(f, a, b, control);
    case 1: return maxMin(f, a, b, control, true, false);
    case 2: return maxMin(f, a, b, control, false, false);
    case 3: return maxMin(f, a, b, control, true, true);
    default: return maxMin(f, a, b, control, false, true);
    }
}

bool hostHasF16C()
{
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
}

std::vector<uint64_t> edgeValues(Format f)
{
    const Layout l = layoutOf(f);
    const uint64_t s = l.signBit(), e = l.exponentMask(), m = l.fractionMask();
    const uint64_t exponentOne = uint64_t((1u << (l.exponent - 1)) - 1) << l.fraction; // 1.0
    const uint64_t minNormal = uint64_t(1) << l.fraction;
    std::vector<uint64_t> positive = {
        0,                          // zero
        1,                          // smallest subnormal
        m,                          // largest subnormal
        l.quietBit() | 1,           // a middle subnormal
        minNormal,                  // smallest normal
        minNormal | 1,              // just above it
        exponentOne,                // 1.0
        exponentOne | 1,            // 1 + ulp
        exponentOne | l.quietBit(), // 1.5
        e - minNormal + m,          // largest normal
        e,                          // infinity
        e | l.quietBit(),           // quiet NaN
        e | l.quietBit() | 5,       // quiet NaN with a payload
        e | 1,                      // signalling NaN
    };
    std::vector<uint64_t> all;
    for (uint64_t v : positive) {
        all.push_back(v);
        all.push_back(v | s);
    }
    return all;
}

uint64_t randomValue(std::mt19937_64& rng, Format f, uint64_t other)
{
    const Layout l = layoutOf(f);
    const uint64_t mask = l.width() == 64 ? ~uint64_t(0) : (uint64_t(1) << l.width()) - 1;
    switch (rng() % 8) {
    case 0: {
        static thread_local std::vector<uint64_t> edges[4];
        std::vector<uint64_t>& e = edges[static_cast<int>(f)];
        if (e.empty())
            e = edgeValues(f);
        return e[rng() % e.size()];
    }
    case 1:
    case 2:
        // Near other, either sign: sums that cancel, round at a tie or carry.
        return ((other & ~l.signBit()) ^ (rng() & 0xF) ^ ((rng() & 1) ? l.signBit() : 0)) & mask;
    case 3:
        // Exponent a few steps from other's: partial alignment.
        return (other ^ ((rng() % 8) << l.fraction) ^ (rng() & l.fractionMask())) & mask;
    case 4:
        // Small values: subnormals and the bottom of the normal range.
        return (rng() & (l.fractionMask() | (uint64_t(3) << l.fraction) | l.signBit())) & mask;
    default: return rng() & mask;
    }
}

} // namespace fp_oracle
