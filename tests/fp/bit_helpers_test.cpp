// Sign, bit and packing functions, the exponential fraction lookup (against MPFR's 2^x) and
// the exponent range tests.
#include <gtest/gtest.h>

#include "fp/vfp_bit_helpers.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// Checks small stateless helpers, mostly against literal patterns at the edges of each width. The
// power-of-two lookup is instead compared with MPFR over a sweep of exponents and indices, and the
// range predicates are compared with plain integer comparisons. The format types passed as
// template arguments supply the storage type, bias and exponent limit, so the same checks serve
// several formats. The tests share no state and can run in any order.
TEST(BitHelpers, NegateKeepsNanOnlyWhenAsked) {
  struct Case {
    uint16_t in;
    bool keep;
    uint16_t want;
  } cases[] = {{0x7E00, true, 0x7E00},  {0x7E00, false, 0xFE00}, {0x7C00, true, 0xFC00},
               {0x7C00, false, 0xFC00}, {0x7C01, true, 0x7C01},  {0x8000, true, 0x0000},
               {0x0001, true, 0x8001}};
  // Infinity is not a NaN, so 0x7C00 changes sign even with keep set, while 0x7C01, one unit above
  // it, is left alone.
  for (const auto& c : cases) EXPECT_EQ(negate_keep_nan<fp_half>(c.in, c.keep), c.want) << hex(c.in);
  EXPECT_EQ(negate_keep_nan<fp_single>(0xFFC00000u, true), 0xFFC00000u);
  EXPECT_EQ(negate_keep_nan<fp_single>(0xFF800000u, true), 0x7F800000u);
  EXPECT_EQ(negate_keep_nan<fp_double>(0x7FF0000000000001u, true), 0x7FF0000000000001u);
  EXPECT_EQ(negate_keep_nan<fp_double>(0x7FF0000000000001u, false), 0xFFF0000000000001u);
}

TEST(BitHelpers, MasksAndSingleBitEdits) {
  EXPECT_EQ(bit_mask<uint32_t>(0), 1u);
  EXPECT_EQ(bit_mask<uint32_t>(31), 0x80000000u);
  EXPECT_EQ(bit_mask<uint32_t>(33), 2u);  // modulo 32
  EXPECT_EQ(bit_mask<uint16_t>(15), 0x8000);
  // The count is reduced modulo 32, not 16: 16 yields 0x10000, which the narrow type cuts to 0,
  // while 32 wraps round to bit 0.
  EXPECT_EQ(bit_mask<uint16_t>(16), 0);  // shifted past the 16-bit width
  EXPECT_EQ(bit_mask<uint16_t>(32), 1);

  EXPECT_EQ(set_bit(uint16_t(0x0001), 20), 0x00100001u);  // widened before the bit is set
  EXPECT_EQ(set_bit(uint32_t(0), 31), 0x80000000u);
  EXPECT_EQ(set_bit(uint64_t(1), 63), 0x8000000000000001u);

  EXPECT_TRUE(test_bit(uint16_t(0x8000), 15));
  EXPECT_FALSE(test_bit(uint16_t(0x8000), 14));
  EXPECT_FALSE(test_bit(uint16_t(0xFFFF), 16));

  uint16_t h = 0x00F0;
  // The variable is updated in place, but the return value is the one with the bit cleared and not
  // yet set. They differ only when a one is assigned: here h ends as 0x00F1 and 0x00F0 comes back.
  EXPECT_EQ(assign_bit(true, 0, h), 0x00F0);
  EXPECT_EQ(h, 0x00F1);
  EXPECT_EQ(assign_bit(false, 4, h), 0x00E1);
  EXPECT_EQ(h, 0x00E1);
  uint32_t w = 0x80000000u;
  EXPECT_EQ(assign_bit(true, 31, w), 0u);  // the returned value has the bit clear
  EXPECT_EQ(w, 0x80000000u);

  EXPECT_TRUE(is_non_negative(uint16_t(0x7FFF)));
  EXPECT_FALSE(is_non_negative(uint16_t(0x8000)));
  EXPECT_FALSE(is_non_negative(uint32_t(0x80000000u)));
  EXPECT_TRUE(is_non_negative(uint64_t(0x7FFFFFFFFFFFFFFFu)));
  EXPECT_FALSE(is_non_negative(uint64_t(0x8000000000000000u)));
}

TEST(BitHelpers, PackBitsDoesNotMaskTheFields) {
  uint32_t s = 0;
  pack_bits<fp_single>(s, 1, 127, 0);
  EXPECT_EQ(s, 0xBF800000u);
  // The target is overwritten, not merged, so the sign left by the previous call must vanish.
  pack_bits<fp_single>(s, 0, 1, 0x7FFFFF);
  EXPECT_EQ(s, 0x00FFFFFFu);
  // Unmasked: a fraction carrying into the exponent field stays there.
  pack_bits<fp_single>(s, 0, 126, 0x800000);
  EXPECT_EQ(s, 0x3F800000u);
  uint16_t h = 0;
  pack_bits<fp_half>(h, 0, 0x3F, 0);  // six exponent bits: the sixth lands on the sign
  EXPECT_EQ(h, 0xFC00);
  pack_bits<fp_half>(h, 2, 15, 0x200);  // any nonzero sign sets the sign bit
  EXPECT_EQ(h, 0xBE00);
  uint64_t d = 0;
  pack_bits<fp_double>(d, 1, 0x7FF, 1);
  EXPECT_EQ(d, 0xFFF0000000000001u);
}

// The lookup result read as a number is 2^(e - bias + i/N) rounded to the format.
template <class F>
void check_exp2(const Format& fmt, int index_bits, uint64_t step) {
  using T = typename F::T;
  // want has exactly the format's precision, so the power is rounded once, straight to the format.
  // The 256-bit exact holds e - bias + i/N without error because N is a power of two.
  mpfr_t want, got;
  mpfr_inits2(fmt.p, want, got, (mpfr_ptr)0);
  mpfr_t exact;
  mpfr_init2(exact, 256);
  const uint64_t n = uint64_t(1) << index_bits;
  // Exponent 0 and the all-ones exponent are left out, so each expected value is a normal number.
  // In single, e = 127 and i = 32 make x = 8160, which stands for 2^0.5.
  for (uint64_t e = 1; e < uint64_t(F::all_ones); e += step) {
    for (uint64_t i = 0; i < n; ++i) {
      const T x = T((e << index_bits) | i);
      const T r = exp2_fraction<F>(x);
      mpfr_set_ui(exact, unsigned(i), MPFR_RNDN);
      mpfr_div_ui(exact, exact, unsigned(n), MPFR_RNDN);
      mpfr_add_si(exact, exact, long(e) - F::bias, MPFR_RNDN);
      mpfr_ui_pow(want, 2, exact, MPFR_RNDN);
      ref_set_bits(got, fmt, r);
      ASSERT_TRUE(mpfr_equal_p(want, got)) << "x " << hex(x) << " gave " << hex(r);
    }
  }
  mpfr_clears(want, got, exact, (mpfr_ptr)0);
}

TEST(BitHelpers, Exp2FractionIsTheRoundedPowerOfTwo) {
  check_exp2<fp_half>(kHalf, 5, 1);
  check_exp2<fp_single>(kSingle, 6, 1);
  // Stepping by 7 samples the 2046 double exponents to keep the run short; the other two formats
  // are covered in full.
  check_exp2<fp_double>(kDouble, 6, 7);
  // With a zero exponent field only the table fraction is returned, so index 0 gives 0 and index 1
  // the bare fraction of 2^(1/64).
  EXPECT_EQ(exp2_fraction<fp_single>(0), 0u);
  EXPECT_EQ(exp2_fraction<fp_single>(64), 0x00800000u);
  EXPECT_EQ(exp2_fraction<fp_single>(1), 0x000164D2u);
  EXPECT_EQ(exp2_fraction<fp_half>(1), 0x0016);
  EXPECT_EQ(exp2_fraction<fp_double>(1), 0x2C9A3E778061u);
  // Bits above the exponent field are ignored.
  EXPECT_EQ(exp2_fraction<fp_half>(uint16_t(0xFC00 | (15 << 5) | 1)), 0x3C16);
}

TEST(BitHelpers, FormatConstants) {
  EXPECT_EQ(format_constant(), 0);
  EXPECT_EQ(format_constant<fp_half>(), 9);
  EXPECT_EQ(format_constant<fp_single>(), 22);
  EXPECT_EQ(format_constant<fp_double>(), 51);
}

TEST(BitHelpers, RangePredicatesReadTheLowSixteenBitsSigned) {
  // Each predicate in its fixed order: (strict, bound).
  const struct {
    bool greater;
    int bound;
  } order[18] = {{true, 4},   {false, -8},  {false, -37}, {true, 5},   {false, -7},
                 {false, -36}, {true, 20},  {true, 7},    {false, -21}, {true, 21},
                 {true, 8},   {false, -20}, {true, 52},   {false, 40}, {true, 10},
                 {true, 53},  {true, 40},   {true, 11}};
  // k indexes both lists, so reordering the predicates fails here even if each one is still
  // correct.
  for (int k = 0; k < 18; ++k) {
    const auto pred = exponent_range_predicates[k];
    // Bounds run from -37 to 53, so this range crosses each of them on both sides.
    for (int v = -70; v <= 70; ++v) {
      const bool want = order[k].greater ? v > order[k].bound : v >= order[k].bound;
      // Narrowing first keeps the sign extension out of the top half: -8 becomes 0x0000FFF8.
      const uint32_t low = uint32_t(uint16_t(int16_t(v)));
      EXPECT_EQ(pred(low), want) << k << " " << v;
      EXPECT_EQ(pred(low | 0xABCD0000u), want) << k << " " << v;  // top half ignored
    }
    EXPECT_FALSE(pred(0x8000)) << k;  // -32768 is below every bound listed
  }
  // The low half is 4, which is not above 4; reading all 32 bits would answer true.
  EXPECT_FALSE(exponent_greater<4>(0x10004));
  EXPECT_TRUE(exponent_greater<4>(0x10005));
  EXPECT_TRUE(exponent_greater<24>(25));
  EXPECT_FALSE(exponent_greater<24>(24));
}

}  // namespace
