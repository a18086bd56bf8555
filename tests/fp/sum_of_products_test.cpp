// The two-product sum on unpacked half records: each product truncated to 11 bits, the sum
// rounded once. Checked against MPFR (products rounded toward zero at 11 bits with an unbounded
// exponent, then the exact sum through the reference rounder).
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "fp/vfp_arith.h"
#include "fp/vfp_sum_of_products.h"
#include "fp_reference_ops.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

using U = unpacked_t<fp_half>;

// Checks the half-precision sum a*c + b*d against an MPFR model that truncates each product to 11
// bits before one final rounding. sop unpacks the operands, runs the operation and packs the
// result, and sop_mode maps run-time modes onto its template arguments. The random test sends each
// operand set through sop_mode and reference and compares result bits and flags, so the sink has
// to be cleared before each call. The operands pair first with third and second with fourth.
struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
};

template <int RM, bool FZ>
uint16_t sop(VFP_Context* ctx, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  U out;
  sum_of_products_unpacked<fp_half, RM, FormatRounder<fp_half, RM, FZ, true>>(
      ctx, out, U::unpack(a), U::unpack(b), U::unpack(c), U::unpack(d));
  return out.pack();
}

uint16_t sop_mode(VFP_Context* ctx, int rm, bool fz, uint16_t a, uint16_t b, uint16_t c,
                  uint16_t d) {
  // Rounding mode and flush combine into one index: mode 3 with flush is 3 * 2 + 1 = 7. Mode 5
  // with flush, index 11, lands in the default.
  switch (rm * 2 + fz) {
    case 0: return sop<0, false>(ctx, a, b, c, d);
    case 1: return sop<0, true>(ctx, a, b, c, d);
    case 2: return sop<1, false>(ctx, a, b, c, d);
    case 3: return sop<1, true>(ctx, a, b, c, d);
    case 4: return sop<2, false>(ctx, a, b, c, d);
    case 5: return sop<2, true>(ctx, a, b, c, d);
    case 6: return sop<3, false>(ctx, a, b, c, d);
    case 7: return sop<3, true>(ctx, a, b, c, d);
    case 8: return sop<4, false>(ctx, a, b, c, d);
    case 9: return sop<4, true>(ctx, a, b, c, d);
    case 10: return sop<5, false>(ctx, a, b, c, d);
    default: return sop<5, true>(ctx, a, b, c, d);
  }
}

Expect reference(uint16_t a, uint16_t b, uint16_t c, uint16_t d, int rm, bool fz, bool ah) {
  mpfr_t x, y, p, q, s;
  mpfr_inits2(64, x, y, (mpfr_ptr)0);
  // The 11-bit precision together with MPFR_RNDZ performs the truncation; a wider p or q would
  // keep bits that the operation drops.
  mpfr_inits2(11, p, q, (mpfr_ptr)0);
  // Half products lie between 2^-48 and 2^32, so 200 bits leave ample room for their sum.
  mpfr_init2(s, 200);
  ref_set_bits(x, kHalf, a);
  ref_set_bits(y, kHalf, c);
  mpfr_mul(p, x, y, MPFR_RNDZ);
  ref_set_bits(x, kHalf, b);
  ref_set_bits(y, kHalf, d);
  mpfr_mul(q, x, y, MPFR_RNDZ);
  mpfr_add(s, p, q, MPFR_RNDN);  // exact at 200 bits
  Expect e;
  if (mpfr_zero_p(s)) {
    // Products of equal sign can only sum to zero when both are zero, and they keep that sign.
    // Otherwise the zero is positive except in mode 2. No flags are expected either way.
    const bool same = mpfr_signbit(p) == mpfr_signbit(q);
    const bool neg = same ? mpfr_signbit(p) != 0 : rm == 2;
    e = {neg ? 0x8000u : 0u, 0};
  } else {
    const RefResult r = ref_round(s, kHalf, RefMode{rm, ah, fz, false, true});
    e = {r.bits, r.flags};
  }
  mpfr_clears(x, y, p, q, s, (mpfr_ptr)0);
  return e;
}

uint16_t random_finite(std::mt19937_64& rng) {
  for (;;) {
    const uint16_t v = uint16_t(random_value(rng, kHalf));
    // An all-ones exponent field marks infinity or NaN, so both are drawn again.
    if ((v & 0x7C00) != 0x7C00) return v;
  }
}

}  // namespace

TEST(SumOfProducts, DocumentedCases) {
  Fixture fx;
  VFP_Context* c = &fx.ctx;
  EXPECT_EQ((sop<0, false>(c, 0x3C00, 0x3C00, 0x3C00, 0x3C00)), 0x4000);
  EXPECT_EQ((sop<0, false>(c, 0x3C00, 0xBC00, 0x3C00, 0x3C00)), 0x0000);
  EXPECT_EQ((sop<2, false>(c, 0x3C00, 0xBC00, 0x3C00, 0x3C00)), 0x8000);
  // 0 x 5 plus -0 x 7 adds zeros of unlike sign, so the mode decides the sign; two -0 products
  // stay -0 even in nearest mode.
  EXPECT_EQ((sop<0, false>(c, 0x0000, 0x8000, 0x4500, 0x4700)), 0x0000);
  EXPECT_EQ((sop<2, false>(c, 0x0000, 0x8000, 0x4500, 0x4700)), 0x8000);
  EXPECT_EQ((sop<0, false>(c, 0x8000, 0x8000, 0x3C00, 0x3C00)), 0x8000);
  EXPECT_EQ(fx.sink.flags(), 0u);
  // 0x7FF * 0x7FF significands: the dropped product bits leave no trace, so no inexact.
  const uint16_t big = 0x3FFF;  // 2 - 2^-10
  // 0x7FF * 0x7FF = 0x3FF001; its top 11 bits are 0x7FE, which packs to 0x43FE, and the lost low
  // bit is not reported.
  EXPECT_EQ((sop<0, false>(c, big, 0x0000, big, 0x0000)), 0x43FE);
  EXPECT_EQ(fx.sink.flags(), 0u);
  // A second product far below only marks the result inexact.
  EXPECT_EQ((sop<0, false>(c, 0x3C00, 0x0400, 0x3C00, 0x0400)), 0x3C00);
  EXPECT_EQ(fx.sink.flags(), FLAG_IXC);
}

TEST(SumOfProducts, RandomAgainstTruncatedProductReference) {
  Fixture fx;
  std::mt19937_64 rng(97);
  std::vector<std::array<uint16_t, 4>> cases;
  for (int i = 0; i < 4000; ++i)
    cases.push_back({random_finite(rng), random_finite(rng), random_finite(rng), random_finite(rng)});
  // Cancellation: b*d close to -(a*c).
  for (int i = 0; i < 2000; ++i) {
    const uint16_t a = random_finite(rng), c = random_finite(rng);
    // b is a with its sign flipped and d is c, each with the low two fraction bits varied. The
    // exponent fields stay unchanged, so both remain finite, and the products cancel fully or
    // nearly so.
    const uint16_t b = uint16_t(a ^ 0x8000 ^ (rng() & 3)), d = uint16_t(c ^ (rng() & 3));
    cases.push_back({a, b, c, d});
  }
  for (int rm = 0; rm <= 5; ++rm)
    for (bool fz : {false, true})
      for (bool ah : {false, true}) {
        if (rm == 5 && !fz) continue;  // round to odd exists only with output flush
        fx.ctx.set_ah(ah);
        for (const auto& t : cases) {
          fx.sink.clear();
          const uint16_t got = sop_mode(&fx.ctx, rm, fz, t[0], t[1], t[2], t[3]);
          const Expect want = reference(t[0], t[1], t[2], t[3], rm, fz, ah);
          if (got != want.bits || fx.sink.flags() != want.flags)
            FAIL() << "rm=" << rm << " fz=" << fz << " ah=" << ah << " " << hex(t[0]) << " "
                   << hex(t[1]) << " " << hex(t[2]) << " " << hex(t[3]) << " got " << hex(got)
                   << "/" << hex(fx.sink.flags()) << " want " << hex(want.bits) << "/"
                   << hex(want.flags);
        }
      }
}
