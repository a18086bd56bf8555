// The exact significand product of unpacked operands and its rounding word, checked against
// the exact MPFR product and, after the library's rounding step, against the host multiplier.
#include <gtest/gtest.h>

#include <random>

#include "fp/unpacked.h"
#include "fp/vfp_general.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// The value out.significand.word x 2^(exponent - bias - M) (word bits below the last place).
template <class F>
void record_value(mpfr_t v, const unpacked_t<F>& out, typename F::T word) {
  constexpr int W = int(sizeof(typename F::T) * 8);
  mpfr_t w;
  mpfr_init2(w, 128);
  mpfr_set_ui_2exp(w, 0, 0, MPFR_RNDN);
  mpfr_set_uj(v, out.significand, MPFR_RNDN);
  mpfr_set_uj(w, word, MPFR_RNDN);
  mpfr_div_2si(w, w, W, MPFR_RNDN);
  mpfr_add(v, v, w, MPFR_RNDN);
  mpfr_mul_2si(v, v, long(out.exponent) - F::bias - F::M, MPFR_RNDN);
  if (out.sign) mpfr_neg(v, v, MPFR_RNDN);
  mpfr_clear(w);
}

// Exact value of a finite unpacked record (subnormals by their significand alone).
template <class F>
void unpacked_value(mpfr_t v, const unpacked_t<F>& a) {
  mpfr_set_uj(v, a.significand, MPFR_RNDN);
  mpfr_mul_2si(v, v, long(a.exponent == 0 ? 1 : a.exponent) - F::bias - F::M, MPFR_RNDN);
  if (a.sign) mpfr_neg(v, v, MPFR_RNDN);
}

template <class F>
void check_products_exact(const Format& fmt, uint64_t seed) {
  using U = unpacked_t<F>;
  using T = typename F::T;
  std::mt19937_64 rng(seed);
  mpfr_t x, y, want, got;
  mpfr_inits2(256, x, y, want, got, (mpfr_ptr)0);
  auto values = edge_values(fmt);
  for (int i = 0; i < 4000; ++i) values.push_back(random_value(rng, fmt));
  for (size_t i = 0; i < values.size(); ++i) {
    const T a = T(values[i]), b = T(values[(i * 7 + 3) % values.size()]);
    const U ua = U::unpack(a), ub = U::unpack(b);
    if (ua.exponent == F::all_ones || ub.exponent == F::all_ones) continue;
    U out;
    const T word = U::multiply_finite(out, ua, ub);
    unpacked_value(x, ua);
    unpacked_value(y, ub);
    mpfr_mul(want, x, y, MPFR_RNDN);  // exact at 256 bits
    record_value(got, out, word);
    ASSERT_TRUE(mpfr_equal_p(want, got) && mpfr_signbit(want) == mpfr_signbit(got))
        << hex(a) << " * " << hex(b);
    if (out.significand != 0) {
      // The product keeps exactly P significant bits with the hidden bit on top.
      ASSERT_EQ(out.significand >> F::M, 1u) << hex(a) << " * " << hex(b);
    } else {
      EXPECT_EQ(out.exponent, 0);
      EXPECT_EQ(word, 0u);
    }
  }
  mpfr_clears(x, y, want, got, (mpfr_ptr)0);
}

TEST(UnpackedMultiply, ProductAndWordHoldTheExactProduct) {
  check_products_exact<fp_half>(kHalf, 1);
  check_products_exact<fp_single>(kSingle, 2);
  check_products_exact<fp_double>(kDouble, 3);
}

TEST(UnpackedMultiply, WorkedCases) {
  using H = unpacked_t<fp_half>;
  using S = unpacked_t<fp_single>;
  H out;
  // 1.0 x 1.0: no normalising shift.
  EXPECT_EQ(H::multiply(out, H(0, 15, 0x400), H(0, 15, 0x400)), 0);
  EXPECT_EQ(out.significand, 0x400);
  EXPECT_EQ(out.exponent, 15);
  // 1.5 x 1.5 = 2.25: the product reaches 2 and is shifted once.
  EXPECT_EQ(H::multiply(out, H(0, 15, 0x600), H(1, 15, 0x600)), 0);
  EXPECT_EQ(out.significand, 0x480);
  EXPECT_EQ(out.exponent, 16);
  EXPECT_EQ(out.sign, 1);
  // The bit shifted out by the normalising step becomes the word's top bit.
  EXPECT_EQ(H::multiply(out, H(0, 15, 0x7FF), H(0, 15, 0x7FF)), 0x0020);
  EXPECT_EQ(out.significand, 0x7FE);
  EXPECT_EQ(out.exponent, 16);
  // Smallest single subnormal x 1.0: normalised to exponent -22 first; the result stays tiny.
  S s;
  EXPECT_EQ(S::multiply_finite(s, S(0, 0, 1), S(0, 127, 0x800000)), 0u);
  EXPECT_EQ(s.significand, 0x800000u);
  EXPECT_EQ(s.exponent, -22);
  // A zero factor wins over an infinity: a zero of the product's sign, word 0.
  EXPECT_EQ(S::multiply_finite(s, S(1, 0, 0), S(0, 255, 0x800000)), 0u);
  EXPECT_EQ(s.significand, 0u);
  EXPECT_EQ(s.exponent, 0);
  EXPECT_EQ(s.sign, 1);
}

TEST(UnpackedMultiply, InfinityTimesZero) {
  using H = unpacked_t<fp_half>;
  using D = unpacked_t<fp_double>;
  const H inf(0, 31, 0x400), zero(1, 0, 0), nan(0, 31, 0x401), one(0, 15, 0x400);
  // A zero with an exponent below 31 is still a zero; exponent 31 with significand 0 is not.
  const H zero_exp30(0, 30, 0), not_zero(0, 31, 0);
  struct Case {
    H a, b;
    bool want;
  } cases[] = {{inf, zero, true},  {zero, inf, true},       {inf, zero_exp30, true},
               {inf, inf, false},  {zero, zero, false},     {nan, zero, false},
               {inf, one, false},  {inf, not_zero, false},  {nan, nan, false}};
  for (const auto& c : cases) EXPECT_EQ(H::is_infinity_times_zero(c.a, c.b), c.want);
  EXPECT_TRUE(D::is_infinity_times_zero(D::unpack(0xFFF0000000000000), D::unpack(0)));
  EXPECT_FALSE(D::is_infinity_times_zero(D::unpack(0xFFF0000000000001), D::unpack(0)));
}

// Product then the library's rounding step, against the host multiplier in every directed
// mode (alternate handling: the host detects tininess after rounding).
template <class F>
void check_against_host(const Format& fmt, uint64_t seed) {
  using U = unpacked_t<F>;
  using T = typename F::T;
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  ctx.set_ah(true);
  const auto pairs = binary_pairs(fmt, 20000, seed);
  for (int rm = 0; rm < 4; ++rm) {
    for (const auto& p : pairs) {
      const U a = U::unpack(T(p.first)), b = U::unpack(T(p.second));
      if (a.exponent == F::all_ones || b.exponent == F::all_ones) continue;
      U v, out;
      const T word = U::multiply_finite(v, a, b);
      sink.clear();
      if (v.significand == 0) {
        out = v;
      } else {
        switch (rm) {
          case 0: round_and_pack<F, 0, false, true>(&ctx, out, v, word, true); break;
          case 1: round_and_pack<F, 1, false, true>(&ctx, out, v, word, true); break;
          case 2: round_and_pack<F, 2, false, true>(&ctx, out, v, word, true); break;
          default: round_and_pack<F, 3, false, true>(&ctx, out, v, word, true); break;
        }
      }
      const HostResult h = fmt.width() == 32
                               ? host_op32(HostOp::mul, uint32_t(p.first), uint32_t(p.second),
                                           make_mxcsr(rm, false, false))
                               : host_op64(HostOp::mul, p.first, p.second, make_mxcsr(rm, false, false));
      ASSERT_EQ(hex(out.pack()), hex(h.bits)) << hex(p.first) << " * " << hex(p.second) << " rm " << rm;
      // The host reports denormal operands; the rounding step only sees the product.
      ASSERT_EQ(sink.flags(), h.flags & ~FLAG_IDC) << hex(p.first) << " * " << hex(p.second) << " rm " << rm;
    }
  }
}

TEST(UnpackedMultiply, RoundedProductMatchesHost) {
  check_against_host<fp_single>(kSingle, 11);
  check_against_host<fp_double>(kDouble, 12);
}

}  // namespace
