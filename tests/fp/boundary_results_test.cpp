// Multiply, divide, square root and fused multiply-add on operands built so that the exact
// result lies on a rounding boundary or within a sticky bit of one (halfway products,
// representable quotients and roots, remainders of one unit), in every rounding mode, against
// the MPFR reference. Result exponents are spread over the normal range and both of its ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_reference_ops.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

using wide = unsigned __int128;

struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
};

int bit_length(wide v) {
  int n = 0;
  while (v) {
    v >>= 1;
    ++n;
  }
  return n;
}

// A random odd integer of exactly n bits (n >= 1).
uint64_t odd_of_bits(std::mt19937_64& rng, int n) {
  const uint64_t top = uint64_t(1) << (n - 1);
  return n == 1 ? 1 : (top | (rng() & (top - 1)) | 1);
}

// The pattern whose significand is s (at most p bits, nonzero), normalised, with the leading
// bit's biased exponent e (1 to all-ones minus 1).
uint64_t make(const Format& f, unsigned sign, int e, uint64_t s) {
  const int len = bit_length(s);
  const uint64_t sig = s << (f.p - len);
  return (uint64_t(sign) << (f.width() - 1)) | (uint64_t(e) << f.fbits()) |
         (sig & ((uint64_t(1) << f.fbits()) - 1));
}

int max_exp(const Format& f) { return (1 << f.ebits) - 2; }

// Biased exponent of a result: mostly mid-range, sometimes at the subnormal end (down to p
// below it) or at the overflow end.
int result_exp(std::mt19937_64& rng, const Format& f) {
  switch (rng() % 8) {
    case 0:
      return 2 - int(rng() % (f.p + 3));
    case 1:
      return max_exp(f) - 1 + int(rng() % 3);
    default:
      return f.bias() - 20 + int(rng() % 41);
  }
}

// Splits a target exponent t (of a product, as ea + eb - bias) over two operand exponents.
std::pair<int, int> split_product_exp(std::mt19937_64& rng, const Format& f, int t) {
  const int lo = std::max(1, t + f.bias() - max_exp(f));
  const int hi = std::min(max_exp(f), t + f.bias() - 1);
  const int ea = lo + int(rng() % uint64_t(hi - lo + 1));
  return {ea, t + f.bias() - ea};
}

// Products whose significand is exactly p + 1 or p + 2 bits long: halfway and quarter points.
std::pair<uint64_t, uint64_t> boundary_product(std::mt19937_64& rng, const Format& f) {
  const int k = 1 + int(rng() % uint64_t(f.p));
  const int m = f.p + 2 - k > f.p ? f.p : f.p + 2 - k;
  const uint64_t sa = odd_of_bits(rng, k), sb = odd_of_bits(rng, m);
  const auto [ea, eb] = split_product_exp(rng, f, result_exp(rng, f));
  return {make(f, rng() & 1, ea, sa), make(f, rng() & 1, eb, sb)};
}

// A p-bit significand, top bit set.
uint64_t full_sig(std::mt19937_64& rng, const Format& f) {
  return (uint64_t(1) << (f.p - 1)) | (rng() & ((uint64_t(1) << (f.p - 1)) - 1));
}

// Products of two p-bit significands whose twelve bits just below the result's last place
// read as exactly zero or exactly one half while lower bits are not zero: only a sticky bit
// from the far end of the product tells them from an exact or halfway product.
std::pair<uint64_t, uint64_t> sticky_only_product(std::mt19937_64& rng, const Format& f) {
  for (;;) {
    const uint64_t sa = full_sig(rng, f), sb = full_sig(rng, f);
    const wide prod = wide(sa) * sb;
    const int below = bit_length(prod) - f.p;  // bits under the last place
    const wide low = prod & ((wide(1) << below) - 1);
    const wide window = low >> (below - 12);
    if ((window != 0 && window != (wide(1) << 11)) || (low & ((wide(1) << (below - 12)) - 1)) == 0)
      continue;
    const auto [ea, eb] = split_product_exp(rng, f, result_exp(rng, f));
    return {make(f, rng() & 1, ea, sa), make(f, rng() & 1, eb, sb)};
  }
}

// Dividend and divisor whose quotient lies within 2^-(p + 22) (relative) of a halfway point or
// of a representable value without being either, so that only the final remainder tells it
// from them. Built backwards: for an odd divisor b and a small r, the p + 1-bit v with
// b * v = r (mod 2^p) makes a = floor(b * v / 2^p) (or the next one up, for -r) such a
// dividend; v is odd, a halfway point, exactly when r is.
std::pair<uint64_t, uint64_t> sticky_only_quotient(std::mt19937_64& rng, const Format& f) {
  const uint64_t mask = (uint64_t(1) << f.p) - 1;
  for (;;) {
    const uint64_t sb = full_sig(rng, f) | 1;
    uint64_t inverse = sb;  // b^-1 modulo 2^64 by Newton steps, each doubling the good bits
    for (int k = 0; k < 5; ++k) inverse *= 2 - sb * inverse;
    const uint64_t r = 1 + rng() % ((uint64_t(1) << (f.p - 22)) - 1);
    const bool above = rng() & 1;
    const uint64_t v = (((above ? 0 - r : r) * inverse) & mask) | (uint64_t(1) << f.p);
    const uint64_t sa = uint64_t((wide(sb) * v) >> f.p) + (above ? 1 : 0);
    if (bit_length(sa) > f.p) continue;
    const int eb = 1 + int(rng() % uint64_t(max_exp(f)));
    const int eq = result_exp(rng, f);
    const int ea = eq + eb - f.bias() + bit_length(sa) - bit_length(sb);
    if (ea < 1 || ea > max_exp(f)) continue;
    return {make(f, rng() & 1, ea, sa), make(f, rng() & 1, eb, sb)};
  }
}

struct Checker {
  Fixture fx;
  const Format& f;
  explicit Checker(const Format& fmt) : f(fmt) {}

  // Every rounding mode of the scalar objects, plus round to odd; alternate handling too, where
  // tininess and the flush differ.
  template <typename Run, typename Want>
  void check(const char* what, uint64_t a, uint64_t b, uint64_t c, Run run, Want want) {
    for (int rm = 0; rm < 6; ++rm)
      for (bool ah : {false, true}) {
        Modes m;
        m.rm = rm;
        m.ah = ah;
        VFP_Operations* o;
        if (rm == 5) {
          m.dn = true;
          m.fz = true;
          fx.ctx.set_ah(ah);
          o = fx.ctx.round_to_odd_ops.get();
        } else {
          apply_modes(fx.ctx, m, false);
          o = fx.ctx.current_ops;
        }
        fx.sink.clear();
        const uint64_t got = run(o);
        const Expect e = want(m);
        if (got != e.bits || fx.sink.flags() != e.flags)
          FAIL() << what << " p=" << f.p << " rm=" << rm << " ah=" << ah << " a=" << hex(a)
                 << " b=" << hex(b) << " c=" << hex(c) << " got " << hex(got) << "/"
                 << hex(fx.sink.flags()) << " want " << hex(e.bits) << "/" << hex(e.flags);
      }
  }

  uint64_t mul(VFP_Operations* o, uint64_t a, uint64_t b) const {
    return f.width() == 64 ? o->mul_double(a, b) : o->mul_single(uint32_t(a), uint32_t(b));
  }
  uint64_t div(VFP_Operations* o, uint64_t a, uint64_t b) const {
    return f.width() == 64 ? o->div_double(a, b) : o->div_single(uint32_t(a), uint32_t(b));
  }
  uint64_t sqrt(VFP_Operations* o, uint64_t a) const {
    return f.width() == 64 ? o->sqrt_double(a) : o->sqrt_single(uint32_t(a));
  }
  uint64_t fma(VFP_Operations* o, uint64_t a, uint64_t b, uint64_t c) const {
    return f.width() == 64 ? o->fma_double(a, b, c)
                           : o->fma_single(uint32_t(a), uint32_t(b), uint32_t(c));
  }

  void check_mul(uint64_t a, uint64_t b) {
    check(
        "mul", a, b, 0, [&](VFP_Operations* o) { return mul(o, a, b); },
        [&](const Modes& m) { return ref_binary(f, RefOp::mul, a, b, m, false); });
  }
  void check_div(uint64_t a, uint64_t b) {
    check(
        "div", a, b, 0, [&](VFP_Operations* o) { return div(o, a, b); },
        [&](const Modes& m) { return ref_binary(f, RefOp::div, a, b, m, false); });
  }
  void check_sqrt(uint64_t a) {
    check(
        "sqrt", a, 0, 0, [&](VFP_Operations* o) { return sqrt(o, a); },
        [&](const Modes& m) { return ref_sqrt(f, a, m, false); });
  }
  void check_fma(uint64_t a, uint64_t b, uint64_t c) {
    check(
        "fma", a, b, c, [&](VFP_Operations* o) { return fma(o, a, b, c); },
        [&](const Modes& m) { return ref_fma(f, a, b, c, m, false); });
  }
};

const Format* const kFormats[] = {&kSingle, &kDouble};

}  // namespace

// Products exactly halfway between two neighbours (and at the quarter points), where
// nearest-even, nearest-away and round to odd part ways and the product's low bits decide.
TEST(BoundaryResults, HalfwayProducts) {
  for (const Format* f : kFormats) {
    Checker ck(*f);
    std::mt19937_64 rng(101 + f->p);
    for (int i = 0; i < 600; ++i) {
      const auto [a, b] = boundary_product(rng, *f);
      ck.check_mul(a, b);
      const auto [c, d] = sticky_only_product(rng, *f);
      ck.check_mul(c, d);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Quotients that are representable (no flag at all), quotients one unit of the dividend away
// from that, and quotients a hair from a halfway point or a representable value, where only
// the last remainder's sticky bit tells them apart.
TEST(BoundaryResults, ExactAndNearlyExactQuotients) {
  for (const Format* f : kFormats) {
    Checker ck(*f);
    std::mt19937_64 rng(103 + f->p);
    for (int i = 0; i < 600; ++i) {
      const int kq = 1 + int(rng() % uint64_t(f->p - 1));
      const int kb = 1 + int(rng() % uint64_t(f->p - kq));
      const uint64_t q = odd_of_bits(rng, kq), sb = odd_of_bits(rng, kb);
      const uint64_t sa = q * sb;  // at most p bits: a is exactly q times b
      const int eq = result_exp(rng, *f);
      const int eb = 1 + int(rng() % uint64_t(max_exp(*f)));
      // The dividend's exponent makes a/b carry the quotient exponent eq.
      const int ea = eq + eb - f->bias() + (bit_length(sa) - bit_length(q) - bit_length(sb) + 1);
      if (ea < 1 || ea > max_exp(*f)) continue;
      const uint64_t a = make(*f, rng() & 1, ea, sa), b = make(*f, rng() & 1, eb, sb);
      ck.check_div(a, b);
      const uint64_t mag = (uint64_t(1) << (f->width() - 1)) - 1;
      if ((a & mag) > (uint64_t(1) << f->fbits())) ck.check_div(a - 1, b);
      ck.check_div(a + 1, b);
      const auto [c, d] = sticky_only_quotient(rng, *f);
      ck.check_div(c, d);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Perfect squares, their neighbours one unit away (a remainder of one unit must still be
// inexact) and operands whose root is within a hair of a halfway point.
TEST(BoundaryResults, SquaresAndNearHalfwayRoots) {
  for (const Format* f : kFormats) {
    Checker ck(*f);
    std::mt19937_64 rng(107 + f->p);
    for (int i = 0; i < 500; ++i) {
      const int kr = 1 + int(rng() % uint64_t(f->p / 2));
      const uint64_t r = odd_of_bits(rng, kr);
      const int e = 1 + int(rng() % uint64_t(max_exp(*f)));
      const uint64_t a = make(*f, 0, e, r * r);
      ck.check_sqrt(a);
      ck.check_sqrt(a + 1);
      ck.check_sqrt(a - 1);
      // (2s + 1)^2 / 4 for a p-bit s: the root is halfway between s and s + 1 units; its p
      // leading bits (and the neighbours) give roots just beside the midpoint.
      const uint64_t s = (uint64_t(1) << (f->p - 1)) | (rng() & ((uint64_t(1) << (f->p - 1)) - 1));
      const wide t = wide(2 * s + 1) * (2 * s + 1);
      const uint64_t lead = uint64_t(t >> (bit_length(t) - f->p));
      const uint64_t h = make(*f, 0, e, lead);
      for (int d = -1; d <= 1; ++d) ck.check_sqrt(h + uint64_t(int64_t(d)));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Fused multiply-add: a halfway product nudged by a far smaller addend of either sign (the
// addend survives only as a sticky bit and decides the rounding), the product's own rounding
// error recovered by cancelling the rounded product, and addends cancelling most of the
// product's leading bits.
TEST(BoundaryResults, FusedStickyAndCancellation) {
  for (const Format* f : kFormats) {
    Checker ck(*f);
    std::mt19937_64 rng(109 + f->p);
    const uint64_t sign = uint64_t(1) << (f->width() - 1);
    for (int i = 0; i < 400; ++i) {
      const auto [a, b] = boundary_product(rng, *f);
      const int ep = int((a >> f->fbits()) & ((1u << f->ebits) - 1)) +
                     int((b >> f->fbits()) & ((1u << f->ebits) - 1)) - f->bias();
      // A tiny addend of either sign, p + 2 or more binades below the product, often far enough
      // that nothing of it but a sticky bit survives alignment.
      const int ec = ep - f->p - 2 - int(rng() % uint64_t(3 * f->p));
      if (ec >= 1) {
        const uint64_t c = make(*f, rng() & 1, ec, odd_of_bits(rng, 1 + int(rng() % f->p)));
        ck.check_fma(a, b, c);
        ck.check_fma(a, b, c ^ sign);
      }
      // Minus the rounded product (nearest-even, taken from the library's own multiply): the
      // exact result is the product's rounding error.
      apply_modes(ck.fx.ctx, Modes{}, false);
      const uint64_t p = ck.mul(ck.fx.ctx.current_ops, a, b);
      const uint64_t exp_mask = ((uint64_t(1) << f->ebits) - 1) << f->fbits();
      if ((p & exp_mask) != exp_mask) ck.check_fma(a, b, p ^ sign);
      // An addend sharing the product's exponent and leading bits, opposite in sign.
      if (ep >= 1 && ep <= max_exp(*f)) {
        const uint64_t c = (uint64_t(ep) << f->fbits()) | ((p & ~exp_mask & ~sign) ^ (rng() & 0xff));
        ck.check_fma(a, b, c | ((p & sign) ^ sign));
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}
