// Differential driver for the floating-point library: random and edge operands through the
// arithmetic, conversion and comparison slots in every mode object, checked against an
// independent model (values from MPFR, rounding and flags modelled here) and, for single and
// double precision to nearest, against the host's SSE/FMA unit. Covers addition, subtraction,
// multiplication, division, square root and fused multiply-add in the scalar and vector objects,
// conversions to and from integers and fixed point, rounding to integral, comparisons, the
// general object's maximum and minimum and its conversions between formats (bfloat16 included),
// in every rounding mode with DN, FZ, FIZ, AH and UFE drawn at random. Prints each disagreement
// (FPDIFF_PRINT=N prints up to N) and ends with status 1 when there was one.
//
//   fp_diff_driver [operands per format] [seed] [families: arith,conv,cmp,minmax,fmt,host]
#include <gmp.h>
#include <mpfr.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fp/vfp_context.h"
#include "fp/vfp_general.h"
#include "fp/vfp_exception_sink.h"
#include "fp/vfp_operations.h"
#include "../fp/fp_test_support.h"

using namespace kt::vfp;

namespace {

// Collects what the library reports during one call. The checks call clear() before each library
// call and read the fields right after it. Flags are OR-ed together, so a flag raised twice looks
// like one raised once, while comparison results are kept in a list so that a missing or doubled
// report shows.
struct Sink : VFP_ExceptionSink {
  uint32_t flags = 0, trapped = 0;
  std::vector<uint32_t> results;
  void set_result_flags(uint32_t c) override { results.push_back(c); }
  void raise(uint32_t c, uint32_t t) override {
    flags |= c;
    trapped |= t;
  }
  void report(uint32_t) override {}
  bool before_compare_result() override { return false; }
  bool override_conversion_result() override { return false; }
  bool override_compare_result() override { return false; }
  void clear() {
    flags = trapped = 0;
    results.clear();
  }
};

// A binary format described by its precision p, hidden bit included, and its exponent width eb.
// Since the hidden bit is not stored, its place pays for the sign and the width is simply p + eb.
// For H{11, 5}: width 16, bias 15, emin -14, sign bit 0x8000, exponent mask 0x7c00, fraction mask
// 0x3ff, quiet bit 0x200.
struct Fmt {
  int p, eb;
  int w() const { return p + eb; }
  int bias() const { return (1 << (eb - 1)) - 1; }
  int emin() const { return 1 - bias(); }
  uint64_t sbit() const { return uint64_t(1) << (w() - 1); }
  uint64_t emask() const { return ((uint64_t(1) << eb) - 1) << (p - 1); }
  uint64_t fmask() const { return (uint64_t(1) << (p - 1)) - 1; }
  uint64_t qbit() const { return uint64_t(1) << (p - 2); }
  bool nan(uint64_t v) const { return (v & emask()) == emask() && (v & fmask()); }
  // A NaN is signalling when the top fraction bit is clear, so the payload has to be nonzero below
  // that bit.
  bool snan(uint64_t v) const { return nan(v) && !(v & qbit()); }
  bool inf(uint64_t v) const { return (v & ~sbit()) == emask(); }
  bool zero(uint64_t v) const { return (v & ~sbit()) == 0; }
  bool sub(uint64_t v) const { return (v & emask()) == 0 && (v & fmask()); }
  bool neg(uint64_t v) const { return v & sbit(); }
  // Under AH the default NaN carries the sign bit: 0xfe00 instead of 0x7e00 for half.
  uint64_t dnan(bool ah) const { return (ah ? sbit() : 0) | emask() | qbit(); }
  uint64_t infv(bool s) const { return (s ? sbit() : 0) | emask(); }
  // Takes one from the all-ones exponent field and fills the fraction: 0x7c00 - 0x400 | 0x3ff =
  // 0x7bff for half.
  uint64_t maxv(bool s) const { return (s ? sbit() : 0) | (emask() - (uint64_t(1) << (p - 1))) | fmask(); }
};
const Fmt H{11, 5}, S{24, 8}, D{53, 11};

// The modes of one check, read by the reference and, through Harness::apply, by the library. rm is
// 0 nearest-even, 1 up, 2 down, 3 toward zero, 4 nearest with ties away. In checks on half
// operands fz stands for the half-precision flush (FZ16), and main sets ctx_fz16 equal to it. For
// the wider formats ctx_fz16 is drawn on its own.
struct Modes {
  int rm = 0;
  bool dn = false, fz = false, fiz = false, ah = false, ufe = false, ctx_fz16 = false;
};

struct Res {
  uint64_t bits;
  uint32_t flags;
  bool flushed_ufc = false;  // UFC came from a flush (never trapped)
};

// Sets x exactly to the finite pattern v.
void set_bits(mpfr_t x, const Fmt& f, uint64_t v) {
  // The value is m * 2^ex. Single 1.0 has e = 127, so m gains the hidden bit 2^23 and ex is 127 -
  // 127 - 23 = -23. A subnormal has no hidden bit but shares the exponent of field value 1. The
  // top exponent is not treated specially, so infinities and NaNs must be dealt with by the
  // caller.
  uint64_t e = (v & f.emask()) >> (f.p - 1), m = v & f.fmask();
  if (e) m |= uint64_t(1) << (f.p - 1);
  long ex = (e ? long(e) : 1) - f.bias() - (f.p - 1);
  mpfr_set_ui_2exp(x, 0, 0, MPFR_RNDN);
  // Made once: the driver sets millions of operands, and under the sanitizers each allocation
  // costs more than the conversion it serves.
  static fptest::ScratchIntegers<1> scratch;
  mpz_ptr z = scratch.z[0];
  mpz_import(z, 1, 1, sizeof(uint64_t), 0, 0, &m);
  mpfr_set_z_2exp(x, z, ex, MPFR_RNDN);
  // Negating after the conversion also gives -0 for a negative zero, which the sign of a zero sum
  // depends on.
  if (f.neg(v)) mpfr_neg(x, x, MPFR_RNDN);
}

// Wide enough that a product of two doubles (106 bits) or a 64-bit integer is exact. A sum of
// operands with distant exponents, a quotient or a root may not fit, and the part cut off is then
// carried on as the sticky flag.
const int kQ = 200;  // working precision of the truncated exact value

// Rounds the value x (nonzero finite, truncated toward zero at kQ bits; sticky = bits below
// were dropped) into the format with the library's documented rules.
Res round_ref(const Fmt& f, const Modes& m, const mpfr_t x, bool sticky, bool carry_underflow = true) {
  Res r{0, 0};
  bool sign = mpfr_signbit(x);
  // The integers are static and reused between calls, and each run of round_at overwrites kept and
  // rem. Anything needed from the first rounding must be read before the second.
  static fptest::ScratchIntegers<4> scratch;
  mpz_ptr mant = scratch.z[0], kept = scratch.z[1], rem = scratch.z[2], halfv = scratch.z[3];
  long e2 = mpfr_get_z_2exp(mant, x);
  mpz_abs(mant, mant);
  long nb = long(mpz_sizeinbase(mant, 2));
  // With at least kQ bits in mant, the shift s in round_at is at least kQ - p, 147 for double, so
  // s - 1 is a valid shift and kept never asks for bits below mant.
  if (nb < kQ) {  // widen to kQ bits
    mpz_mul_2exp(mant, mant, kQ - nb);
    e2 -= kQ - nb;
    nb = kQ;
  }
  long ev = e2 + nb - 1;  // value in [2^ev, 2^(ev+1))
  // Rounds the magnitude to a multiple of 2^qe: kept is the quotient, rem what lies below. Both
  // come from the absolute value, so the directed modes have to look at the sign: up adds one for
  // a positive value, down for a negative one.
  auto round_at = [&](long qe, bool& inexact) -> bool {  // sets kept; returns incremented
    long s = qe - e2;
    mpz_tdiv_q_2exp(kept, mant, s);
    mpz_tdiv_r_2exp(rem, mant, s);
    mpz_set_ui(halfv, 1);
    mpz_mul_2exp(halfv, halfv, s - 1);
    int c = mpz_cmp(rem, halfv);
    // A remainder of exactly half with sticky set means the true value lies just above half, so it
    // is no tie. A remainder below half stays below, because the part cut off is less than one
    // unit of rem.
    bool gt = c > 0 || (c == 0 && sticky);
    bool eq = c == 0 && !sticky;
    inexact = mpz_sgn(rem) != 0 || sticky;
    bool up = false;
    switch (m.rm) {
      // On a tie the even neighbour wins: kept 5 becomes 6 and kept 4 stays 4. Mode 4 takes both
      // up, to 6 and 5.
      case 0: up = gt || (eq && mpz_odd_p(kept)); break;
      case 1: up = inexact && !sign; break;
      case 2: up = inexact && sign; break;
      case 3: up = false; break;
      case 4: up = gt || eq; break;
    }
    if (up) mpz_add_ui(kept, kept, 1);
    return up;
  };
  // Tininess after rounding at full precision with an unbounded exponent.
  bool ix;
  round_at(ev - (f.p - 1), ix);
  // One bit more than p means the rounding carried into the next power of two, as when 1.11...1
  // becomes 10.0. A value just under the smallest normal can therefore be tiny before rounding and
  // not tiny after it.
  long ev_after = ev + (long(mpz_sizeinbase(kept, 2)) > f.p ? 1 : 0);
  bool tiny_before = ev < f.emin();
  bool tiny_after = ev_after < f.emin();
  const uint64_t sb = sign ? f.sbit() : 0;
  // Without AH the flush is decided on the unrounded value, so even one that would round up to the
  // smallest normal becomes a signed zero. It raises UFC alone, without IXC.
  if (m.fz && !m.ah && tiny_before) {
    r.bits = sb;
    r.flags = FLAG_UFC;
    r.flushed_ufc = true;
  } else {
    // The spacing of the result: p significant bits for a normal value, but never finer than the
    // subnormal spacing. In single the floor is -126 - 23 = -149, so 2^-130 is rounded at -149
    // rather than -153 and kept becomes 2^19.
    long qe = std::max(ev - (f.p - 1), long(f.emin() - (f.p - 1)));
    bool inexact;
    round_at(qe, inexact);
    long kb = long(mpz_sizeinbase(kept, 2));
    // mpz_sizeinbase gives 1 for zero, so a result rounded down to nothing needs its bit count set
    // by hand.
    if (mpz_sgn(kept) == 0) kb = 0;
    // A carry leaves kept equal to 2^p. Halving it is exact, and qe rises to keep the value the
    // same.
    if (kb > f.p) {
      mpz_tdiv_q_2exp(kept, kept, 1);
      qe++;
      kb--;
    }
    // Fewer than p bits means a subnormal, whose field is 0. A subnormal that rounds up to 2^(p-1)
    // has p bits and gets field emin + bias = 1, the smallest normal, with no extra case.
    long biased = (kb == f.p) ? qe + (f.p - 1) + f.bias() : 0;
    if (biased >= (1L << f.eb) - 1) {
      // Overflow goes to infinity when the mode rounds away from zero for this sign or to nearest,
      // otherwise to the largest finite value. Rounding down, a positive overflow gives maxv and a
      // negative one gives -infinity.
      bool to_inf = m.rm == 0 || m.rm == 4 || (m.rm == 1 && !sign) || (m.rm == 2 && sign);
      r.bits = to_inf ? f.infv(sign) : f.maxv(sign);
      r.flags = FLAG_OFC | FLAG_IXC;
    } else if (m.fz && m.ah && tiny_after) {
      r.bits = sb;
      r.flags = FLAG_UFC | FLAG_IXC;
      r.flushed_ufc = true;
    } else {
      uint64_t frac = mpz_get_ui(kept) & f.fmask();
      if (kb == 0) frac = 0;
      r.bits = sb | (uint64_t(biased) << (f.p - 1)) | frac;
      if (inexact) r.flags |= FLAG_IXC;
      // Tininess counts before rounding without AH and after it with AH. UFC then needs a loss of
      // accuracy too, except with ufe set, where an exact subnormal result raises it as well. With
      // carry_underflow false, a result that was rounded up to a normal number does not count as
      // tiny.
      bool tiny = m.ah ? tiny_after : tiny_before;
      if (!m.ah && tiny_before && biased >= 1 && !carry_underflow) tiny = false;
      if (tiny && (inexact || m.ufe)) r.flags |= FLAG_UFC;
    }
  }
  return r;
}

// An exact zero sum of operands with opposite signs is -0 when rounding down and +0 in the other
// modes. The nonzero results are rounded by round_ref and do not use this.
mpfr_rnd_t zero_sign_mode(int rm) { return rm == 2 ? MPFR_RNDD : MPFR_RNDN; }

// Input screening of a group of operands; returns IDC or 0.
uint32_t screen(const Fmt& f, const Modes& m, std::initializer_list<uint64_t*> ops) {
  // The whole group is examined before anything is changed, because one NaN among the operands
  // decides whether an unflushed subnormal raises IDC. The operands are rewritten through the
  // pointers, so the caller goes on with the flushed values.
  bool any_sub = false, any_nan = false;
  for (auto* v : ops) {
    any_sub |= f.sub(*v);
    any_nan |= f.nan(*v);
  }
  if (!any_sub) return 0;
  bool flush;
  uint32_t fl = 0;
  // Half precision flushes silently. The wider formats flush under FZ with IDC, or under FIZ alone
  // without it.
  if (f.p == 11) {
    flush = m.ah ? m.ctx_fz16 : m.fz;
  } else if (!m.ah) {
    flush = m.fz || m.fiz;
    if (m.fz) fl = FLAG_IDC;
  } else {
    // With AH, FZ has no say over inputs: FIZ flushes without a flag, and a subnormal that is left
    // in place raises IDC unless an operand is a NaN.
    flush = m.fiz;
    if (!m.fiz && !any_nan) fl = FLAG_IDC;
  }
  if (flush)
    for (auto* v : ops)
      if (f.sub(*v)) *v &= f.sbit();
  return fl;
}

// The conversions' flush rule for a subnormal input: whether it is taken as zero (IDC added to
// flags where the rule raises it).
bool conversionFlushes(const Fmt& f, const Modes& m, uint32_t& flags) {
  if (f.p == 11)
    return m.ah ? m.ctx_fz16 : m.fz;
  if (m.fz && !m.ah) {
    flags |= FLAG_IDC;
    return true;
  }
  // Unlike in screen, a subnormal that AH leaves in place raises no IDC here.
  return m.fiz;
}

uint64_t quiet(const Fmt& f, uint64_t v) { return v | f.qbit(); }

// Two-operand NaN choice; returns false when neither is a NaN.
bool nans2(const Fmt& f, const Modes& m, uint64_t a, uint64_t b, Res& r) {
  if (!f.nan(a) && !f.nan(b)) return false;
  // Any signalling operand raises IOC, even when the other one is chosen or DN replaces both.
  bool sig = f.snan(a) || f.snan(b);
  r.flags |= sig ? static_cast<int>(FLAG_IOC) : 0;
  if (m.dn) {
    // The order of the branches is the rule. With a quiet and b signalling, AH returns a, while
    // the ordinary rule prefers the signalling one and returns b quieted.
    r.bits = f.dnan(m.ah);
  } else if (m.ah && f.nan(a)) {
    r.bits = quiet(f, a);
  } else if (f.snan(a)) {
    r.bits = quiet(f, a);
  } else if (f.snan(b)) {
    r.bits = quiet(f, b);
  } else if (f.nan(a)) {
    r.bits = a;
  } else {
    r.bits = b;
  }
  return true;
}

enum class Op { add, sub, mul, div, sqrt, fma };
const char* op_name(Op o) {
  static const char* n[] = {"add", "sub", "mul", "div", "sqrt", "fma"};
  return n[int(o)];
}

Res ref_arith(const Fmt& f, const Modes& m, Op op, uint64_t a, uint64_t b, uint64_t c) {
  Res r{0, 0};
  // Screening comes first, so the special cases below see a flushed subnormal as a zero: a
  // subnormal times infinity is then invalid. Only the operands the operation really uses are
  // passed, since an unused subnormal would raise IDC.
  if (op == Op::sqrt)
    r.flags = screen(f, m, {&a});
  else if (op == Op::fma)
    r.flags = screen(f, m, {&a, &b, &c});
  else
    r.flags = screen(f, m, {&a, &b});
  // Subtraction is done as addition of -b. A NaN keeps its sign, because it may be returned as the
  // result. The signs sa and sb must be taken after this flip, or infinity - infinity would not be
  // seen as invalid.
  if (op == Op::sub && !f.nan(b)) b ^= f.sbit();
  const bool sa = f.neg(a), sb = f.neg(b);
  switch (op) {
    case Op::add:
    case Op::sub:
      if (nans2(f, m, a, b, r)) return r;
      if (f.inf(a) && f.inf(b) && sa != sb) {
        r.bits = f.dnan(m.ah);
        r.flags |= FLAG_IOC;
        return r;
      }
      if (f.inf(a)) return r.bits = a, r;
      if (f.inf(b)) return r.bits = b, r;
      break;
    case Op::mul:
      if (nans2(f, m, a, b, r)) return r;
      if ((f.inf(a) && f.zero(b)) || (f.zero(a) && f.inf(b))) {
        r.bits = f.dnan(m.ah);
        r.flags |= FLAG_IOC;
        return r;
      }
      if (f.inf(a) || f.inf(b)) return r.bits = f.infv(sa != sb), r;
      if (f.zero(a) || f.zero(b)) return r.bits = (sa != sb) ? f.sbit() : 0, r;
      break;
    case Op::div:
      if (nans2(f, m, a, b, r)) return r;
      if ((f.inf(a) && f.inf(b)) || (f.zero(a) && f.zero(b))) {
        r.bits = f.dnan(m.ah);
        r.flags |= FLAG_IOC;
        return r;
      }
      // Infinity divided by zero is an exact infinity and raises nothing. DZC is for a finite
      // nonzero dividend, as 0/0 has already been taken as invalid.
      if (f.inf(a) || f.zero(b)) {
        if (f.zero(b) && !f.inf(a)) r.flags |= FLAG_DZC;
        return r.bits = f.infv(sa != sb), r;
      }
      if (f.inf(b) || f.zero(a)) return r.bits = (sa != sb) ? f.sbit() : 0, r;
      break;
    case Op::sqrt:
      if (f.nan(a)) {
        if (f.snan(a)) r.flags |= FLAG_IOC;
        r.bits = m.dn ? f.dnan(m.ah) : quiet(f, a);
        return r;
      }
      // Zero is tested before the sign, so the root of -0 is -0 and not an invalid operation. The
      // same goes for a negative subnormal that screening flushed.
      if (f.zero(a)) return r.bits = a, r;
      if (sa) {
        r.bits = f.dnan(m.ah);
        r.flags |= FLAG_IOC;
        return r;
      }
      if (f.inf(a)) return r.bits = a, r;
      break;
    case Op::fma: {
      const bool infzero = (f.inf(a) && f.zero(b)) || (f.zero(a) && f.inf(b));
      int nn = f.nan(a) + f.nan(b) + f.nan(c);
      bool anysig = f.snan(a) || f.snan(b) || f.snan(c);
      uint64_t pick = 0;
      bool have = false;
      // With two or more NaNs AH takes the first in the order a, b, c, whether quiet or
      // signalling. If a is not a NaN then b must be one, so c needs no test.
      if (m.ah && nn >= 2) {
        pick = f.nan(a) ? a : b;
        have = true;
        if (anysig) r.flags |= FLAG_IOC;
      } else if (f.snan(c) || f.snan(a) || f.snan(b)) {
        // The addend comes first here: with both c and a signalling, c is returned.
        pick = f.snan(c) ? c : (f.snan(a) ? a : b);
        have = true;
        r.flags |= FLAG_IOC;
      } else if (f.nan(c)) {
        // A quiet NaN addend does not hide an invalid product without AH: infinity * 0 + NaN gives
        // the default NaN and IOC. With AH the addend is passed on and IOC stays clear.
        if (infzero && !m.ah) {
          r.bits = f.dnan(false);
          r.flags |= FLAG_IOC;
          return r;
        }
        pick = c;
        have = true;
      } else if (f.nan(a) || f.nan(b)) {
        pick = f.nan(a) ? a : b;
        have = true;
      }
      if (have) {
        r.bits = m.dn ? f.dnan(m.ah) : quiet(f, pick);
        return r;
      }
      if (infzero) {
        r.bits = f.dnan(m.ah);
        r.flags |= FLAG_IOC;
        return r;
      }
      // An infinite product clashes only with an infinity of the other sign in c. Any finite c is
      // absorbed.
      if (f.inf(a) || f.inf(b)) {
        bool ps = sa != sb;
        if (f.inf(c) && f.neg(c) != ps) {
          r.bits = f.dnan(m.ah);
          r.flags |= FLAG_IOC;
          return r;
        }
        return r.bits = f.infv(ps), r;
      }
      if (f.inf(c)) return r.bits = c, r;
      break;
    }
  }
  // Shared by all calls and built on the first one, to spare an allocation per operand. It makes
  // the function unfit for use by several threads at once.
  static struct Numbers {
    mpfr_t x, y, z, t;
    Numbers() { mpfr_inits2(kQ, x, y, z, t, nullptr); }
    ~Numbers() { mpfr_clears(x, y, z, t, nullptr); }
  } numbers;
  mpfr_ptr x = numbers.x, y = numbers.y, z = numbers.z, t = numbers.t;
  // All three are set for every operation, even when b or c is unused and may hold an infinity or
  // NaN pattern. set_bits turns that into some finite number which compute then never reads.
  set_bits(x, f, a);
  set_bits(y, f, b);
  set_bits(z, f, c);
  int tern = 0;
  auto compute = [&](mpfr_rnd_t rnd) {
    switch (op) {
      case Op::add:
      case Op::sub: tern = mpfr_add(t, x, y, rnd); break;
      case Op::mul: tern = mpfr_mul(t, x, y, rnd); break;
      case Op::div: tern = mpfr_div(t, x, y, rnd); break;
      case Op::sqrt: tern = mpfr_sqrt(t, x, rnd); break;
      case Op::fma: tern = mpfr_fma(t, x, y, z, rnd); break;
    }
  };
  // Truncation plus the nonzero ternary value tells round_ref all it needs: the leading kQ bits
  // and whether anything lies below them. Rounding to nearest here would round twice and could
  // turn a near-tie into a tie.
  compute(MPFR_RNDZ);
  if (mpfr_zero_p(t)) {
    // The result is an exact zero, and just its sign depends on the mode, so the operation is
    // repeated: 1 + (-1) gives +0 to nearest and -0 rounding down.
    compute(zero_sign_mode(m.rm));
    r.bits = mpfr_signbit(t) ? f.sbit() : 0;
  } else {
    Res q = round_ref(f, m, t, tern != 0, !(op == Op::add || op == Op::sub));
    r.bits = q.bits;
    // Merged rather than assigned, to keep an IDC raised by the screening.
    r.flags |= q.flags;
    r.flushed_ufc = q.flushed_ufc;
  }
  return r;
}

// ---- operand generation ----------------------------------------------------------------

std::vector<uint64_t> edges(const Fmt& f) {
  std::vector<uint64_t> v;
  uint64_t one = uint64_t(f.bias()) << (f.p - 1);
  // Patterns around each border of the encoding: zero, the smallest subnormals, both sides of the
  // smallest normal (fmask and fmask + 1), one and its neighbours, the largest finite values,
  // infinity, and quiet and signalling NaNs. The powers 2^p and 2^-p sit where one operand falls
  // just outside the other's precision. The loop below adds each with the sign set.
  uint64_t base[] = {0, 1, 2, 3, f.fmask(), f.fmask() - 1, f.fmask() + 1, f.fmask() + 2,
                     one, one + 1, one - 1, one + (uint64_t(1) << (f.p - 1)), f.maxv(false),
                     f.maxv(false) - 1, f.emask(), f.emask() | 1, f.emask() | f.qbit(),
                     f.emask() | f.qbit() | 5, f.emask() | (f.qbit() >> 1), f.emask() | f.fmask(),
                     one + f.qbit(), one - f.qbit(), (one + (uint64_t(1) << (f.p - 1))) | f.qbit(),
                     (uint64_t(f.bias() + f.p) << (f.p - 1)), (uint64_t(f.bias() - f.p) << (f.p - 1)),
                     (uint64_t(f.bias() - 1) << (f.p - 1)) | f.fmask(), uint64_t(2) << (f.p - 1)};
  for (uint64_t b : base) {
    v.push_back(b);
    v.push_back(b | f.sbit());
  }
  return v;
}

uint64_t rnd_val(std::mt19937_64& g, const Fmt& f, const std::vector<uint64_t>& ev) {
  uint64_t emax = (uint64_t(1) << f.eb) - 1;
  uint64_t s = (g() & 1) ? f.sbit() : 0;
  uint64_t e, m;
  // Uniform patterns would seldom hit the hard cases, so half of the draws go to chosen regions:
  // the edge list, the bottom and top exponents, values near one, and zero or all-ones exponents.
  switch (g() % 10) {
    case 0: return ev[g() % ev.size()];
    case 1: e = g() % 3; break;                           // subnormal and small normals
    case 2: e = emax - 1 - g() % 3; break;                // near overflow
    case 3: e = f.bias() + (int64_t(g() % 7) - 3); break;  // near one
    case 4: e = (g() % 2) ? 0 : emax; break;
    default: e = g() % (emax + 1);
  }
  // Half of the fractions are shaped: all ones, which carry on rounding, a single bit, or a run of
  // low ones. The rest are random.
  switch (g() % 6) {
    case 0: m = f.fmask(); break;
    case 1: m = uint64_t(1) << (g() % (f.p - 1)); break;
    case 2: m = f.fmask() >> (g() % (f.p - 1)); break;
    default: m = g() & f.fmask();
  }
  // A single set bit turns half of the infinities into signalling NaNs.
  if (e == emax && m == 0 && (g() & 1)) m = 1;
  return s | (e << (f.p - 1)) | (m & f.fmask());
}

// b near a: close exponent, for cancellation and halfway cases.
uint64_t near_val(std::mt19937_64& g, const Fmt& f, uint64_t a) {
  int64_t e = int64_t((a & f.emask()) >> (f.p - 1));
  int64_t emax = (int64_t(1) << f.eb) - 1;
  // The offset runs from -(p + 2) to p + 2, that is -26 to 26 for single. It reaches past the
  // precision, so the smaller operand may overlap the larger, be its halfway bit or count merely
  // as sticky.
  e += int64_t(g() % (2 * f.p + 5)) - (f.p + 2);
  if (e < 0) e = 0;
  // Clamped below the all-ones exponent, so the result is finite even when a is an infinity or a
  // NaN.
  if (e >= emax) e = emax - 1;
  // One time in three the fraction is that of a with one bit flipped, so that at equal exponents
  // and opposite signs nearly everything cancels.
  uint64_t m = (g() % 3) ? (g() & f.fmask()) : ((a & f.fmask()) ^ (uint64_t(1) << (g() % (f.p - 1))));
  return ((a & f.sbit()) ^ ((g() & 1) ? f.sbit() : 0)) | (uint64_t(e) << (f.p - 1)) | (m & f.fmask());
}

// ---- calls into the library ----------------------------------------------------------

uint64_t call_arith(VFP_Operations* o, const Fmt& f, Op op, uint64_t a, uint64_t b, uint64_t c) {
  // The precision alone picks the slot: 53 is double, 24 is single, and anything else goes to
  // half. B16 therefore must not be passed here.
  if (f.p == 53) {
    switch (op) {
      case Op::add: return o->add_double(a, b);
      case Op::sub: return o->subtract_double(a, b);
      case Op::mul: return o->mul_double(a, b);
      case Op::div: return o->div_double(a, b);
      case Op::sqrt: return o->sqrt_double(a);
      case Op::fma: return o->fma_double(a, b, c);
    }
  } else if (f.p == 24) {
    switch (op) {
      case Op::add: return o->add_single(a, b);
      case Op::sub: return o->subtract_single(a, b);
      case Op::mul: return o->mul_single(a, b);
      case Op::div: return o->div_single(a, b);
      case Op::sqrt: return o->sqrt_single(a);
      case Op::fma: return o->fma_single(a, b, c);
    }
  } else {
    switch (op) {
      case Op::add: return o->add_half(a, b);
      case Op::sub: return o->subtract_half(a, b);
      case Op::mul: return o->mul_half(a, b);
      case Op::div: return o->div_half(a, b);
      case Op::sqrt: return o->sqrt_half(a);
      case Op::fma: return o->fma_half(a, b, c);
    }
  }
  return 0;
}

long g_fail = 0, g_checks = 0;
// Read once, before main. Text that is no number counts as 0 and prints nothing.
const long kMaxPrint = getenv("FPDIFF_PRINT") ? atol(getenv("FPDIFF_PRINT")) : 60;

void report(const char* what, const Fmt& f, const Modes& m, uint64_t a, uint64_t b, uint64_t c,
            uint64_t got, uint32_t gf, uint64_t want, uint32_t wf) {
  // Disagreements past the print limit are still counted, so the final total and the exit status
  // do not depend on it.
  if (++g_fail > kMaxPrint) return;
  std::printf("FAIL %s w%d rm%d dn%d fz%d fiz%d ah%d ufe%d fz16b%d a=%" PRIx64 " b=%" PRIx64
              " c=%" PRIx64 " got %" PRIx64 "/%02x want %" PRIx64 "/%02x\n",
              what, f.w(), m.rm, m.dn, m.fz, m.fiz, m.ah, m.ufe, m.ctx_fz16, a, b, c, got, gf,
              want, wf);
}

// The context holds a pointer to sink, so sink has to be declared first: it is then built before
// ctx and destroyed after it.
struct Harness {
  Sink sink;
  VFP_Context ctx{&sink, true, false, true};
  void apply(const Modes& m, bool half) {
    ctx.set_rmode(m.rm);
    ctx.set_dn(m.dn);
    // For half operands m.fz is handed to FZ16 and FZ is switched off, so that a slot which
    // wrongly obeyed FZ for half would show up. The wider formats get FZ from m.fz and FZ16 from
    // ctx_fz16.
    ctx.set_fz(half ? false : m.fz);
    ctx.set_fz16(half ? m.fz : m.ctx_fz16);
    ctx.set_fiz(m.fiz);
    ctx.set_ah(m.ah);
    // The traps stay enabled in every mode set. check_arith relies on that and expects each raised
    // flag to be reported as trapped too.
    ctx.underflow_trap_effective = m.ufe;
    ctx.trap_enables = 0x9f;
  }
};

void check_arith(Harness& h, const Fmt& f, const Modes& m, Op op, uint64_t a, uint64_t b,
                 uint64_t c) {
  h.sink.clear();
  // The caller must have applied the same m to the context, otherwise library and reference run
  // under different modes.
  uint64_t got = call_arith(h.ctx.current_ops, f, op, a, b, c);
  Res want = ref_arith(f, m, op, a, b, c);
  ++g_checks;
  // The trapped mask has the flags eight bits higher. Apart from a UFC that came from a flush, the
  // flags raised and trapped must be the same.
  uint32_t wt = want.flags & ~(want.flushed_ufc ? FLAG_UFC : 0u);
  if (got != want.bits || h.sink.flags != want.flags || (h.sink.trapped >> 8) != wt) {
    std::string w = std::string(op_name(op)) + ((h.sink.trapped >> 8) != wt && got == want.bits && h.sink.flags == want.flags ? "/trap" : "");
    report(w.c_str(), f, m, a, b, c, got, h.sink.flags, want.bits, want.flags);
  }
}

// The vector object of the rounding mode: DN and FZ on, traps never requested.
void check_vector(Harness& h, const Fmt& f, Modes m, Op op, uint64_t a, uint64_t b, uint64_t c) {
  // m is a copy, but apply changes the shared context, so the caller has to apply its own modes
  // again before using current_ops. For half, fz stays as drawn because it selects the table's
  // first index.
  m.dn = true;
  if (f.p != 11) m.fz = true;
  h.apply(m, f.p == 11);
  VFP_Operations* o = h.ctx.advsimd_table[f.p == 11 ? m.fz : m.ctx_fz16][m.rm];
  h.sink.clear();
  uint64_t got = call_arith(o, f, op, a, b, c);
  Res want = ref_arith(f, m, op, a, b, c);
  ++g_checks;
  // Any trap at all is a disagreement here, although the context has traps enabled.
  if (got != want.bits || h.sink.flags != want.flags || h.sink.trapped != 0) {
    std::string w = std::string("vec-") + op_name(op) + (h.sink.trapped ? "/trap" : "");
    report(w.c_str(), f, m, a, b, c, got, h.sink.flags, want.bits, want.flags);
  }
}

// ---- conversions to integers -------------------------------------------------------------

struct IntT {
  const char* name;
  bool sgn;
  int bits;
};
// The position in this table is the k of call_to_fixed and ref_to_fixed, and the first four also
// serve the conversions from integers. The order must match the switch cases there.
const IntT kInts[] = {{"s64", true, 64}, {"u64", false, 64}, {"s32", true, 32},
                      {"u32", false, 32}, {"s16", true, 16}, {"u16", false, 16}};

uint64_t call_to_fixed(VFP_Operations* o, const Fmt& f, int k, uint64_t a, int fb) {
  if (f.p == 53) {
    switch (k) {
      case 0: return uint64_t(o->to_fixed_s64_double(a, fb));
      case 1: return o->to_fixed_u64_double(a, fb);
      // Signed results narrower than 64 bits pass through the unsigned type of their own width, so
      // -1 becomes 0xffffffff and is not sign-extended. The reference masks its value the same
      // way.
      case 2: return uint32_t(o->to_fixed_s32_double(a, fb));
      case 3: return o->to_fixed_u32_double(a, fb);
      case 4: return uint16_t(o->to_fixed_s16_double(a, fb));
      case 5: return o->to_fixed_u16_double(a, fb);
    }
  } else if (f.p == 24) {
    switch (k) {
      case 0: return uint64_t(o->to_fixed_s64_single(a, fb));
      case 1: return o->to_fixed_u64_single(a, fb);
      case 2: return uint32_t(o->to_fixed_s32_single(a, fb));
      case 3: return o->to_fixed_u32_single(a, fb);
      case 4: return uint16_t(o->to_fixed_s16_single(a, fb));
      case 5: return o->to_fixed_u16_single(a, fb);
    }
  } else {
    switch (k) {
      case 0: return uint64_t(o->to_fixed_s64_half(a, fb));
      case 1: return o->to_fixed_u64_half(a, fb);
      case 2: return uint32_t(o->to_fixed_s32_half(a, fb));
      case 3: return o->to_fixed_u32_half(a, fb);
      case 4: return uint16_t(o->to_fixed_s16_half(a, fb));
      case 5: return o->to_fixed_u16_half(a, fb);
    }
  }
  return 0;
}

Res ref_to_fixed(const Fmt& f, const Modes& m, int k, uint64_t a, int fb) {
  const IntT& t = kInts[k];
  Res r{0, 0};
  uint64_t mask = t.bits == 64 ? ~uint64_t(0) : ((uint64_t(1) << t.bits) - 1);
  // A flushed input gives 0 without IXC. The return stands before the integers are initialised, so
  // there is nothing to clear.
  if (f.sub(a) && conversionFlushes(f, m, r.flags)) return r;
  mpz_t lo, hi;
  mpz_inits(lo, hi, nullptr);
  // The range of the target type, such as -2^15 to 2^15 - 1 for s16 and 0 to 2^16 - 1 for u16.
  if (t.sgn) {
    mpz_set_si(lo, -1);
    mpz_mul_2exp(lo, lo, t.bits - 1);
    mpz_set_ui(hi, 1);
    mpz_mul_2exp(hi, hi, t.bits - 1);
    mpz_sub_ui(hi, hi, 1);
  } else {
    mpz_set_ui(lo, 0);
    mpz_set_ui(hi, 1);
    mpz_mul_2exp(hi, hi, t.bits);
    mpz_sub_ui(hi, hi, 1);
  }
  auto from_z = [&](mpz_t z) {
    mpz_t u;
    mpz_init(u);
    // The floor remainder modulo 2^64 is the two's complement pattern: -1 becomes all ones, and
    // the mask cuts it to 0xffff for 16 bits. mpz_export writes no word for zero, so v has to
    // start at 0.
    mpz_fdiv_r_2exp(u, z, 64);
    uint64_t v = 0;
    size_t cnt = 0;
    mpz_export(&v, &cnt, -1, sizeof(v), 0, 0, u);
    mpz_clear(u);
    return v & mask;
  };
  // A NaN converts to 0 with IOC, while an infinity below takes the nearer end of the range.
  if (f.nan(a)) {
    r.flags |= FLAG_IOC;
    mpz_clears(lo, hi, nullptr);
    return r;
  }
  if (f.inf(a)) {
    r.flags |= FLAG_IOC;
    r.bits = from_z(f.neg(a) ? lo : hi);
    mpz_clears(lo, hi, nullptr);
    return r;
  }
  mpfr_t x;
  mpfr_init2(x, 256);
  set_bits(x, f, a);
  // Scaling by 2^fb changes just the exponent, so it is exact, and the result is rounded once.
  mpfr_mul_2si(x, x, int16_t(fb), MPFR_RNDN);
  mpz_t q;
  mpz_init(q);
  mpfr_rnd_t rnd = m.rm == 0 ? MPFR_RNDN : m.rm == 1 ? MPFR_RNDU : m.rm == 2 ? MPFR_RNDD : m.rm == 3 ? MPFR_RNDZ : MPFR_RNDN;
  bool inexact = !mpfr_integer_p(x);
  // MPFR_RNDN breaks ties to even, so ties away needs mpfr_round: 2.5 gives 3 here and 2 in mode
  // 0.
  if (m.rm == 4) {
    mpfr_t y;
    mpfr_init2(y, 256);
    mpfr_round(y, x);  // ties away
    mpfr_get_z(q, y, MPFR_RNDN);
    mpfr_clear(y);
  } else {
    mpfr_get_z(q, x, rnd);
  }
  // The range is tested after rounding. For s16 to nearest, 32767.25 gives 32767 with IXC, while
  // 32767.5 rounds to 32768 and saturates to 32767 with IOC and no IXC. For an unsigned target,
  // -0.25 rounds to 0 and is merely inexact.
  if (mpz_cmp(q, lo) < 0) {
    r.bits = from_z(lo);
    r.flags |= FLAG_IOC;
  } else if (mpz_cmp(q, hi) > 0) {
    r.bits = from_z(hi);
    r.flags |= FLAG_IOC;
  } else {
    r.bits = from_z(q);
    if (inexact) r.flags |= FLAG_IXC;
  }
  mpz_clear(q);
  mpfr_clear(x);
  mpz_clears(lo, hi, nullptr);
  return r;
}

// ---- conversions from integers -------------------------------------------------------------

uint64_t call_from_fixed(VFP_Operations* o, const Fmt& f, int k, uint64_t v, int fb) {
  if (f.p == 53) {
    switch (k) {
      case 0: return o->from_fixed_s64_double(int64_t(v), fb);
      case 1: return o->from_fixed_u64_double(v, fb);
      // The 32-bit cases use the low half of v, and ref_from_fixed makes the same casts.
      case 2: return o->from_fixed_s32_double(int32_t(v), fb);
      case 3: return o->from_fixed_u32_double(uint32_t(v), fb);
    }
  } else if (f.p == 24) {
    switch (k) {
      case 0: return o->from_fixed_s64_single(int64_t(v), fb);
      case 1: return o->from_fixed_u64_single(v, fb);
      case 2: return o->from_fixed_s32_single(int32_t(v), fb);
      case 3: return o->from_fixed_u32_single(uint32_t(v), fb);
    }
  } else {
    switch (k) {
      case 0: return o->from_fixed_s64_half(int64_t(v), fb);
      case 1: return o->from_fixed_u64_half(v, fb);
      case 2: return o->from_fixed_s32_half(int32_t(v), fb);
      case 3: return o->from_fixed_u32_half(uint32_t(v), fb);
    }
  }
  return 0;
}

Res ref_from_fixed(const Fmt& f, const Modes& m, int k, uint64_t v, int fb) {
  mpfr_t x;
  mpfr_init2(x, kQ);
  switch (k) {
    case 0: mpfr_set_sj(x, int64_t(v), MPFR_RNDN); break;
    case 1: mpfr_set_uj(x, v, MPFR_RNDN); break;
    case 2: mpfr_set_si(x, int32_t(v), MPFR_RNDN); break;
    case 3: mpfr_set_ui(x, uint32_t(v), MPFR_RNDN); break;
  }
  Res r{0, 0};
  // round_ref needs a nonzero value, so zero is answered here as +0 without flags.
  if (mpfr_zero_p(x)) {
    mpfr_clear(x);
    return r;
  }
  // Divides by 2^fb. The 64-bit integer fits in kQ bits, so the value is exact and sticky is
  // false. Tiny results do occur for half: 1 with fb = 30 is 2^-30, below its smallest subnormal
  // 2^-24.
  mpfr_mul_2si(x, x, -fb, MPFR_RNDN);
  r = round_ref(f, m, x, false);
  mpfr_clear(x);
  return r;
}

// ---- comparisons ---------------------------------------------------------------------------

uint32_t ref_compare(const Fmt& f, const Modes& m, uint64_t a, uint64_t b, bool signalling,
                     uint32_t& flags) {
  // Assigned, not merged, so the caller may pass an uninitialised variable.
  flags = screen(f, m, {&a, &b});
  if (f.nan(a) || f.nan(b)) {
    // A signalling comparison raises IOC for any NaN, a quiet one just for a signalling NaN. The
    // result is the unordered 0x3 either way.
    if (signalling || f.snan(a) || f.snan(b)) flags |= FLAG_IOC;
    return 0x3;
  }
  mpfr_t x, y;
  mpfr_inits2(64, x, y, nullptr);
  // set_bits would read an infinity as a large finite number, so it is set separately.
  if (f.inf(a))
    mpfr_set_inf(x, f.neg(a) ? -1 : 1);
  else
    set_bits(x, f, a);
  if (f.inf(b))
    mpfr_set_inf(y, f.neg(b) ? -1 : 1);
  else
    set_bits(y, f, b);
  int c = mpfr_cmp(x, y);
  mpfr_clears(x, y, nullptr);
  // Less is 0x8, equal 0x6 and greater 0x2. mpfr_cmp takes -0 and +0 as equal.
  return c < 0 ? 0x8 : c == 0 ? 0x6 : 0x2;
}

void do_compare(VFP_Operations* o, const Fmt& f, uint64_t a, uint64_t b, bool sig) {
  // The slots' answer comes back through Sink::set_result_flags, which main reads from the sink.
  if (f.p == 53)
    sig ? o->compare_signalling_double(a, b) : o->compare_quiet_double(a, b);
  else if (f.p == 24)
    sig ? o->compare_signalling_single(a, b) : o->compare_quiet_single(a, b);
  else
    sig ? o->compare_signalling_half(a, b) : o->compare_quiet_half(a, b);
}

// ---- round to integral ---------------------------------------------------------------------

uint64_t call_rint(VFP_Operations* o, const Fmt& f, uint64_t a, int rm, bool q) {
  // The rounding mode is an argument of its own here and may differ from the one set in the
  // context. q asks for no IXC.
  if (f.p == 53) return o->round_to_integral_double(a, rm, q);
  if (f.p == 24) return o->round_to_integral_single(a, rm, q);
  return o->round_to_integral_half(a, rm, q);
}

Res ref_rint(const Fmt& f, const Modes& m, uint64_t a, int rm, bool q) {
  Res r{0, 0};
  // A flushed input becomes a signed zero and leaves by the zero case below, with the IDC the rule
  // may have raised.
  if (f.sub(a) && conversionFlushes(f, m, r.flags)) a &= f.sbit();
  if (f.nan(a)) {
    if (f.snan(a)) r.flags |= FLAG_IOC;
    r.bits = m.dn ? f.dnan(m.ah) : quiet(f, a);
    return r;
  }
  if (f.inf(a) || f.zero(a)) return r.bits = a, r;
  mpfr_t x, y;
  mpfr_inits2(kQ, x, y, nullptr);
  set_bits(x, f, a);
  switch (rm) {
    case 0: mpfr_rint(y, x, MPFR_RNDN); break;
    case 1: mpfr_rint(y, x, MPFR_RNDU); break;
    case 2: mpfr_rint(y, x, MPFR_RNDD); break;
    case 3: mpfr_rint(y, x, MPFR_RNDZ); break;
    case 4: mpfr_round(y, x); break;
  }
  bool inexact = !mpfr_equal_p(x, y);
  // A value that rounds to zero keeps the operand's sign, so -0.25 to nearest gives -0. round_ref
  // could not take this zero.
  if (mpfr_zero_p(y)) {
    r.bits = f.neg(a) ? f.sbit() : 0;
  } else {
    // y is already an integer that fits the format, so round_ref merely encodes it. The mode has
    // no effect and its flags are dropped; inexactness was judged by comparing x with y.
    Modes mm = m;
    mm.rm = 0;
    r.bits = round_ref(f, mm, y, false).bits;
  }
  if (inexact && !q) r.flags |= FLAG_IXC;
  mpfr_clears(x, y, nullptr);
  return r;
}

// ---- conversions between formats (general object) ------------------------------------------

const Fmt B16{8, 8};

// Rounds a finite nonzero exact value into dst by the conversion rules: flush on the exponent
// before rounding, tininess by AH, round to odd as mode 5.
Res conv_round(const Fmt& d, int rm, bool fz, bool ah, bool ufe, const mpfr_t x) {
  Res r{0, 0};
  bool sign = mpfr_signbit(x);
  uint64_t sb = sign ? d.sbit() : 0;
  // MPFR keeps the significand in [1/2, 1), hence the one taken off: for 1.0 it gives exponent 1
  // and ev is 0.
  long ev = mpfr_get_exp(x) - 1;  // x in [2^ev, 2^(ev+1))
  // This flush looks at the unrounded exponent with and without AH, unlike the one in round_ref.
  // The Modes built below leave fz false, so round_ref does not flush a second time.
  if (fz && ev < d.emin()) {
    r.bits = sb;
    r.flags = ah ? (FLAG_UFC | FLAG_IXC) : FLAG_UFC;
    r.flushed_ufc = true;
    return r;
  }
  Modes m;
  // Round to odd is truncation with the lowest bit set when anything was lost, so kept ...10 with
  // a remainder becomes ...11. A later rounding to a narrower format can then still tell that the
  // value was no exact tie.
  m.rm = rm == 5 ? 3 : rm;
  m.ah = ah;
  m.ufe = ufe;
  Res q = round_ref(d, m, x, false);
  if (rm == 5 && (q.flags & FLAG_IXC)) {
    if (q.flags & FLAG_OFC)
      q.bits = d.maxv(sign);
    else
      q.bits |= 1;
  }
  // Under AH tininess is judged after rounding with an unbounded exponent in every mode (the
  // library's rule; it also counts a ties-away carry to the smallest normal as tiny when the
  // unbounded rounding stays below it).
  return q;
}

Res ref_fmt_conv(const Fmt& s, const Fmt& d, Modes m, uint64_t a, int rm, bool half_target) {
  Res r{0, 0};
  // Subnormal half inputs are neither flushed nor flagged in a format conversion. For the wider
  // sources the rule is that of screen with one operand.
  if (s.sub(a) && s.p != 11) {
    bool flush;
    if (!m.ah) {
      flush = m.fz || m.fiz;
      if (m.fz) r.flags |= FLAG_IDC;
    } else {
      flush = m.fiz;
      if (!m.fiz) r.flags |= FLAG_IDC;
    }
    if (flush) return r.bits = s.neg(a) ? d.sbit() : 0, r;
  }
  if (s.nan(a)) {
    if (s.snan(a)) r.flags |= FLAG_IOC;
    if (m.dn) return r.bits = d.dnan(m.ah), r;
    uint64_t fr = a & s.fmask();
    // The payload stays aligned at the top. Double to single drops the lowest 53 - 24 = 29 bits
    // and single to double shifts left by 29. The quiet bit is set afterwards, which also keeps
    // the fraction nonzero when the whole payload is shifted out.
    fr = d.p > s.p ? fr << (d.p - s.p) : fr >> (s.p - d.p);
    r.bits = (s.neg(a) ? d.sbit() : 0) | d.emask() | d.qbit() | (fr & d.fmask());
    return r;
  }
  if (s.inf(a)) return r.bits = d.infv(s.neg(a)), r;
  if (s.zero(a)) return r.bits = s.neg(a) ? d.sbit() : 0, r;
  mpfr_t x;
  mpfr_init2(x, kQ);
  set_bits(x, s, a);
  // FZ does not flush half results, but it does flush single, double and bfloat16 ones.
  Res q = conv_round(d, rm, half_target ? false : m.fz, m.ah, m.ufe, x);
  mpfr_clear(x);
  q.flags |= r.flags;
  return q;
}

void check_fmt_conv(Harness& h, std::mt19937_64& g, const Modes& m0) {
  static const std::vector<uint64_t> es = edges(S), ed = edges(D), eh = edges(H);
  Modes m = m0;
  h.apply(m, false);
  h.ctx.set_fz16(m.ctx_fz16);
  h.ctx.set_ahp(false);
  // The conversions take the mode as an argument, and 5, round to odd, exists in addition to the
  // usual five.
  int rm = int(g() % 6);
  uint64_t d = rnd_val(g, D, ed), s = rnd_val(g, S, es), hv = rnd_val(g, H, eh);
  if (g() % 2) {  // a double near the single or half range boundaries
    // Biased exponents 873 to 952 are 2^-150 to 2^-71, around single's subnormals and smallest
    // normal. With 112 added they are 2^-38 to 2^41, which covers half from below its smallest
    // subnormal to past its overflow.
    int64_t e = int64_t(g() % 80) + 1023 - 150 + (g() % 2 ? 0 : 112);
    d = (d & (D.sbit() | D.fmask())) | (uint64_t(e) << 52);
  }
  auto* G = h.ctx.general;
  struct Case {
    const char* name;
    const Fmt *src, *dst;
    uint64_t in;
    bool half_target;
  } cases[] = {{"d2s", &D, &S, d, false}, {"d2h", &D, &H, d, true},  {"s2h", &S, &H, s, true},
               {"s2d", &S, &D, s, false}, {"h2s", &H, &S, hv, false}, {"h2d", &H, &D, hv, false},
               {"s2bf", &S, &B16, s, false}};
  for (auto& c : cases) {
    if (c.dst == &B16 && m.ah) continue;  // bf16 under alternate handling: its own rules
    h.sink.clear();
    uint64_t got = 0;
    std::string n = c.name;
    // Each slot writes into a variable of its own result width, and that is widened to got, so the
    // upper bits are zero for the comparison.
    if (n == "d2s") { uint32_t o; G->double_to_single(&o, c.in, rm, true); got = o; }
    if (n == "d2h") { uint16_t o; G->double_to_half(&o, c.in, rm, true); got = o; }
    if (n == "s2h") { uint16_t o; G->single_to_half(&o, uint32_t(c.in), rm, true); got = o; }
    if (n == "s2d") { uint64_t o; G->single_to_double(&o, uint32_t(c.in), rm, true); got = o; }
    if (n == "h2s") { uint32_t o; G->half_to_single(&o, uint16_t(c.in), rm, true); got = o; }
    if (n == "h2d") { uint64_t o; G->half_to_double(&o, uint16_t(c.in), rm, true); got = o; }
    if (n == "s2bf") { uint16_t o; G->single_to_bf16(&o, uint32_t(c.in), rm, true); got = o; }
    Res want = ref_fmt_conv(*c.src, *c.dst, m, c.in, rm, c.half_target);
    ++g_checks;
    if (got != want.bits || h.sink.flags != want.flags)
      report((n + " r" + std::to_string(rm)).c_str(), *c.dst, m, c.in, 0, 0, got, h.sink.flags, want.bits, want.flags);
  }
}

// ---- maximum and minimum (general object) ---------------------------------------------------

Res ref_minmax(const Fmt& f, const Modes& m, uint64_t a, uint64_t b, bool is_max, int variant,
               bool controlled) {
  Res r{0, 0};
  bool ah = m.ah;
  // Variant 3 leaves subnormal operands as they are and raises nothing for them. Half flushes
  // under FZ16 without a flag.
  if (variant != 3) {
    if (f.p == 11) {
      if (m.ctx_fz16) {
        if (f.sub(a)) a &= f.sbit();
        if (f.sub(b)) b &= f.sbit();
      }
    } else {
      // An uncontrolled operation behaves as if FZ were on. With AH, whether inputs are flushed
      // depends on FIZ alone.
      bool flush = controlled ? m.fz : true;
      bool any = f.sub(a) || f.sub(b);
      if (!ah) {
        if ((flush || m.fiz) && any) {
          if (f.sub(a)) a &= f.sbit();
          if (f.sub(b)) b &= f.sbit();
          if (flush) r.flags |= FLAG_IDC;
        }
      } else if (any) {
        if (m.fiz) {
          if (f.sub(a)) a &= f.sbit();
          if (f.sub(b)) b &= f.sbit();
        } else if (!f.nan(a) && !f.nan(b)) {
          r.flags |= FLAG_IDC;
        }
      }
    }
  }
  const bool ah_nan = ah;  // the NaN rules read the byte for every variant
  if (variant == 3) ah = false;
  // Variant 2 may be turned into variant 1 further down, and the NaN rule there still has to tell
  // the two apart.
  const int variant0 = variant;
  if (!f.nan(a) && !f.nan(b)) {
    // Variant 3 works on magnitudes, so its result is positive. This is done just when neither
    // operand is a NaN.
    if (variant == 3) {
      a &= ~f.sbit();
      b &= ~f.sbit();
    }
    uint64_t sel;
    // Two zeros under AH give the second operand whatever the signs: the maximum of +0 and -0 is
    // -0. Otherwise the order below puts -0 under +0.
    if (ah && f.zero(a) && f.zero(b) && variant != 2) {
      sel = b;
    } else {
      bool a_wins;
      // Compares the patterns as integers. Of two negative values the larger pattern is the
      // smaller number. In the other cases flipping the sign bit puts positives above negatives:
      // in single, 1.0 becomes 0xbf800000 and -2.0 becomes 0x40000000.
      if (f.neg(a) && f.neg(b))
        a_wins = is_max ? a < b : a > b;
      else {
        uint64_t fa = a ^ f.sbit(), fb = b ^ f.sbit();
        a_wins = is_max ? fa > fb : fa < fb;
      }
      sel = a_wins ? a : b;
    }
    r.bits = sel;
    // A subnormal result means the inputs were not flushed. Without AH, FZ has already zeroed them
    // above, so the flush here concerns variant 2 under AH. Where nothing is flushed, ufe makes
    // even this exact tiny result raise UFC.
    if (variant != 3 && !f.inf(sel) && f.sub(sel)) {
      bool fz = f.p == 11 ? false : ((ah && variant != 2) ? false : m.fz);
      if (fz) {
        r.bits = sel & f.sbit();
        r.flags |= ah ? (FLAG_UFC | FLAG_IXC) : FLAG_UFC;
      } else if (m.ufe) {
        r.flags |= FLAG_UFC;
      }
    }
    return r;
  }
  bool any_sig = f.snan(a) || f.snan(b);
  if (variant == 2) {
    if (ah && f.nan(a) && f.nan(b)) {
      if (any_sig) r.flags |= FLAG_IOC;
      if (f.snan(a)) r.flags |= FLAG_IOC;
      r.bits = (m.dn || !controlled) ? f.dnan(ah) : quiet(f, a);
      return r;
    }
    // A lone quiet NaN is replaced by the infinity that loses to every number, -infinity for a
    // maximum, and the function calls itself. Without a NaN in the group, a subnormal partner can
    // then raise the IDC that the outer call held back under AH.
    uint64_t ninf = is_max ? f.infv(true) : f.infv(false);
    if (f.nan(a) && !f.snan(a) && !f.nan(b)) {
      Modes mm = m;
      Res q = ref_minmax(f, mm, ninf, b, is_max, 2, controlled);
      q.flags |= r.flags;
      return q;
    }
    if (f.nan(b) && !f.snan(b) && !f.nan(a)) {
      Res q = ref_minmax(f, m, a, ninf, is_max, 2, controlled);
      q.flags |= r.flags;
      return q;
    }
    if (!controlled) {
      r.bits = f.dnan(ah);
      if (any_sig) r.flags |= FLAG_IOC;
      return r;
    }
    // What remains is a signalling NaN or two quiet ones in a controlled operation, which follow
    // the usual choice of NaN.
    variant = 1;
  }
  if (variant == 0) {
    r.bits = f.dnan(ah_nan);
  } else if (variant == 1 || variant == 3) {
    // Under AH any NaN, quiet ones included, raises IOC and returns b as it stands: maximum(NaN,
    // 1.0) is 1.0, and maximum(1.0, NaN) is the NaN, not quieted.
    if (ah_nan && variant0 != 2) {
      r.flags |= FLAG_IOC;
      r.bits = b;
    } else if (m.dn) {
      r.bits = f.dnan(ah_nan);
    } else {
      // Signalling before quiet, and a before b within each kind.
      r.bits = quiet(f, f.snan(a) ? a : f.snan(b) ? b : f.nan(a) ? a : b);
    }
  }
  if (any_sig) r.flags |= FLAG_IOC;
  return r;
}

void check_minmax(Harness& h, const Fmt& f, const Modes& m, uint64_t a, uint64_t b, std::mt19937_64& g) {
  h.apply(m, f.p == 11);
  // For half, FZ is set at random although the reference ignores it, so a dependence on it would
  // show as a disagreement. The context is left changed; the families that main runs after this
  // one apply their own modes.
  h.ctx.set_fz(f.p == 11 ? (g() & 1) : m.fz);
  auto* G = h.ctx.general;
  for (int mx = 0; mx < 2; ++mx)
    for (int variant = 0; variant < 4; ++variant)
      for (int controlled = 0; controlled < 2; ++controlled) {
        h.sink.clear();
        uint64_t got;
        if (f.p == 53)
          got = mx ? G->max_double(a, b, variant, controlled) : G->min_double(a, b, variant, controlled);
        else if (f.p == 24)
          got = mx ? G->max_single(uint32_t(a), uint32_t(b), variant, controlled) : G->min_single(uint32_t(a), uint32_t(b), variant, controlled);
        else
          got = mx ? G->max_half(uint16_t(a), uint16_t(b), variant, controlled) : G->min_half(uint16_t(a), uint16_t(b), variant, controlled);
        Res want = ref_minmax(f, m, a, b, mx, variant, controlled);
        ++g_checks;
        if (got != want.bits || h.sink.flags != want.flags)
          report((std::string(mx ? "max" : "min") + " v" + std::to_string(variant) + " c" + std::to_string(controlled)).c_str(), f, m, a, b, 0, got, h.sink.flags, want.bits, want.flags);
      }
}

// ---- host oracle -------------------------------------------------------------------------

void check_host(Harness& h, const Fmt& f, Op op, uint64_t a, uint64_t b, uint64_t c) {
  using namespace fptest;
  Modes m;
  // The other modes keep their defaults, so the host is compared in round to nearest without
  // flushing, whatever main drew.
  m.ah = true;  // tininess after rounding, as the host detects it
  h.apply(m, false);
  h.sink.clear();
  uint64_t got = call_arith(h.ctx.current_ops, f, op, a, b, c);
  uint32_t mx = make_mxcsr(0, false, false);
  HostResult hr{};
  if (op == Op::fma) {
    // Without a fused multiply-add unit there is nothing to compare with, and the call is not
    // counted as a check.
    if (!host_has_fma()) return;
    hr = f.p == 24 ? host_fma32(uint32_t(a), uint32_t(b), uint32_t(c), mx) : host_fma64(a, b, c, mx);
  } else {
    HostOp ho = op == Op::add ? HostOp::add : op == Op::sub ? HostOp::sub : op == Op::mul ? HostOp::mul : op == Op::div ? HostOp::div : HostOp::sqrt;
    uint64_t hb = op == Op::sqrt ? a : b;
    hr = f.p == 24 ? host_op32(ho, uint32_t(a), uint32_t(hb), mx) : host_op64(ho, a, hb, mx);
  }
  ++g_checks;
  // IDC is left out on both sides, and for NaN results it is enough that both are NaNs, because
  // the host has its own rules for choosing one.
  uint32_t gf = h.sink.flags & ~FLAG_IDC, hf = hr.flags & ~FLAG_IDC;
  bool nan_g = f.nan(got), nan_h = f.nan(hr.bits);
  bool same = nan_g || nan_h ? (nan_g == nan_h) : got == hr.bits;
  if (!same || gf != hf) {
    std::string w = std::string("host-") + op_name(op);
    report(w.c_str(), f, m, a, b, c, got, gf, hr.bits, hf);
  }
}

}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? std::atol(argv[1]) : 20000;
  // Base 0 also accepts a seed in hexadecimal with 0x. The same seed, count and families repeat
  // the run exactly.
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 1;
  // Families are found by substring, and an empty text selects all. Some families draw further
  // random numbers, so leaving one out changes the operands that later rounds see for the same
  // seed.
  const char* only = argc > 3 ? argv[3] : "";
  std::mt19937_64 g(seed);
  Harness h;
  const Fmt* fmts[] = {&H, &S, &D};
  const Op ops[] = {Op::add, Op::sub, Op::mul, Op::div, Op::sqrt, Op::fma};
  for (const Fmt* fp : fmts) {
    const Fmt& f = *fp;
    auto ev = edges(f);
    for (long i = 0; i < count; ++i) {
      Modes m;
      m.rm = int(g() % 5);
      m.dn = g() & 1;
      m.fz = g() & 1;
      m.fiz = (g() % 4) == 0;
      m.ah = g() & 1;
      m.ufe = (g() % 4) == 0;
      m.ctx_fz16 = f.p == 11 ? m.fz : (g() & 1);  // for half the byte selects the object
      // The conversion and comparison checks below use current_ops as set here, so the modes must
      // still be in force when they run.
      h.apply(m, f.p == 11);
      uint64_t a = rnd_val(g, f, ev);
      uint64_t b = (g() % 2) ? near_val(g, f, a) : rnd_val(g, f, ev);
      uint64_t c = (g() % 2) ? near_val(g, f, a) : rnd_val(g, f, ev);
      if (!*only || std::strstr(only, "arith")) {
        for (Op op : ops) check_arith(h, f, m, op, a, b, c);
        for (Op op : ops) check_vector(h, f, m, op, a, b, c);
        // check_vector left DN, and for the wider formats FZ, switched on in the context.
        h.apply(m, f.p == 11);
        // fma with c near the product, for cancellation
        {
          mpfr_t x, y, pr;
          mpfr_inits2(kQ, x, y, pr, nullptr);
          if (!f.nan(a) && !f.inf(a) && !f.nan(b) && !f.inf(b)) {
            set_bits(x, f, a);
            set_bits(y, f, b);
            // The product is exact at kQ bits. Rounding it to p bits and negating it gives an
            // addend that cancels all but the rounding error, which a multiply-add that rounds
            // twice would lose. In single, with a = b = 1 + 2^-23, c is -(1 + 2^-22) and the right
            // answer is 2^-46.
            mpfr_mul(pr, x, y, MPFR_RNDN);
            mpfr_prec_round(pr, f.p, MPFR_RNDN);
            double dummy = 0;
            (void)dummy;
            // Rebuild the nearby pattern from the rounded product when it is in range.
            long e;
            if (!mpfr_zero_p(pr)) {
              mpz_t z;
              mpz_init(z);
              e = mpfr_get_z_2exp(z, pr);
              mpz_abs(z, z);
              long nb = long(mpz_sizeinbase(z, 2));
              long ev2 = e + nb - 1;
              long be = ev2 + f.bias();
              // Only products in the normal range are rebuilt, since the pattern below assumes a
              // hidden bit.
              if (be >= 1 && be < (1L << f.eb) - 1) {
                mpz_mul_2exp(z, z, f.p - nb);
                uint64_t mm = mpz_get_ui(z) & f.fmask();
                uint64_t cc = (mpfr_signbit(pr) ? 0 : f.sbit()) | (uint64_t(be) << (f.p - 1)) | mm;
                // One time in three the two lowest bits are disturbed, so that the cancellation is
                // not always as deep as it can be.
                cc ^= (g() % 3) == 0 ? (g() % 4) : 0;
                check_arith(h, f, m, Op::fma, a, b, cc);
              }
              mpz_clear(z);
            }
          }
          mpfr_clears(x, y, pr, nullptr);
        }
      }
      if (!*only || std::strstr(only, "conv")) {
        // Two thirds of the draws are plain integer conversions. The others reach 69 fraction
        // bits, more than the widest integer has.
        int fb = (g() % 3) ? 0 : int(g() % 70);
        for (int k = 0; k < 6; ++k) {
          h.sink.clear();
          uint64_t got = call_to_fixed(h.ctx.current_ops, f, k, a, fb);
          Res want = ref_to_fixed(f, m, k, a, fb);
          ++g_checks;
          if (got != want.bits || h.sink.flags != want.flags)
            report((std::string("to_fixed_") + kInts[k].name + " fb" + std::to_string(fb)).c_str(), f, m, a, 0, 0, got, h.sink.flags, want.bits, want.flags);
        }
        uint64_t iv = g();
        // Shapes the integer: a random length, a power of two and its neighbours, a run of ones at
        // either end, or a few bits with an optional top bit. The remaining case keeps all 64
        // random bits.
        switch (g() % 5) {
          case 0: iv >>= g() % 64; break;
          case 1: iv = (uint64_t(1) << (g() % 64)) + (g() % 3) - 1; break;
          case 2: iv = (g() & 1) ? ~uint64_t(0) >> (g() % 64) : (~uint64_t(0) << (g() % 64)); break;
          case 3: iv = (uint64_t(g() % 4096) << (g() % 52)) | ((g() & 1) ? uint64_t(1) << 63 : 0); break;
        }
        for (int k = 0; k < 4; ++k) {
          h.sink.clear();
          uint64_t got = call_from_fixed(h.ctx.current_ops, f, k, iv, fb);
          Res want = ref_from_fixed(f, m, k, iv, fb);
          ++g_checks;
          if (got != want.bits || h.sink.flags != want.flags)
            report((std::string("from_fixed_") + kInts[k].name + " fb" + std::to_string(fb)).c_str(), f, m, iv, 0, 0, got, h.sink.flags, want.bits, want.flags);
        }
        int rrm = int(g() % 5);
        bool q = g() & 1;
        h.sink.clear();
        uint64_t got = call_rint(h.ctx.current_ops, f, a, rrm, q);
        Res want = ref_rint(f, m, a, rrm, q);
        ++g_checks;
        if (got != want.bits || h.sink.flags != want.flags)
          report((std::string("rint r") + std::to_string(rrm) + " q" + std::to_string(q)).c_str(), f, m, a, 0, 0, got, h.sink.flags, want.bits, want.flags);
      }
      if (!*only || std::strstr(only, "cmp")) {
        for (int sig = 0; sig < 2; ++sig) {
          h.sink.clear();
          do_compare(h.ctx.current_ops, f, a, b, sig);
          uint32_t wf;
          uint32_t want = ref_compare(f, m, a, b, sig, wf);
          ++g_checks;
          // Exactly one result must have been reported. Otherwise 0xff stands in, which is no
          // value of ref_compare and so counts as a disagreement.
          uint32_t got = h.sink.results.size() == 1 ? h.sink.results[0] : 0xff;
          if (got != want || h.sink.flags != wf)
            report(sig ? "cmp_sig" : "cmp_quiet", f, m, a, b, 0, got, h.sink.flags, want, wf);
        }
      }
      if (!*only || std::strstr(only, "minmax")) check_minmax(h, f, m, a, b, g);
      // The format conversions draw operands for all formats themselves, so one of the three
      // passes is enough to run them.
      if ((!*only || std::strstr(only, "fmt")) && f.p == 53) check_fmt_conv(h, g, m);
      if ((!*only || std::strstr(only, "host")) && f.p != 11) {
        for (Op op : ops) check_host(h, f, op, a, b, c);
      }
    }
  }
  std::printf("%ld checks, %ld disagreements\n", g_checks, g_fail);
  return g_fail ? 1 : 0;
}
