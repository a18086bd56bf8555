// Packed-format helpers and the exact half-to-single widening.
#include <gtest/gtest.h>

#include "fp/uint128.h"
#include "fp/unpacked.h"
#include "fp/vfp_number.h"
#include "fp_test_support.h"

using namespace fptest;

// Pins the bit-field helpers and the two-word integer to literal patterns at their boundaries, and
// runs the half-to-single widening over all 65536 inputs. Finite halves are compared with the
// host's own conversion instruction, the all-ones exponent with a pattern built by hand. The tests
// share no state, so their order is free.
TEST(Number, FieldAccessAndClassification) {
  fp_half h(0x8001);
  EXPECT_TRUE(h.flush_denormal());
  EXPECT_EQ(h.raw(), 0x8000);
  fp_half n(0x0400);
  EXPECT_FALSE(n.flush_denormal());
  EXPECT_EQ(n.raw(), 0x0400);
  EXPECT_FALSE(fp_e4m3(0x7e).is_nan());
  EXPECT_TRUE(fp_e4m3(0xff).is_nan());
  for (unsigned v = 0; v < 256; ++v) EXPECT_FALSE(fp_e4m3(uint8_t(v)).is_infinity());
  EXPECT_TRUE(fp_e5m2(0x7c).is_infinity());
  EXPECT_TRUE(fp_e5m2(0x7e).is_quiet_nan());
  EXPECT_TRUE(fp_e5m2(0x7d).is_signalling_nan());
  fp_half e(0x8123);
  e.set_exponent(0x3f);
  EXPECT_EQ(e.raw(), 0xfd23);
  // A negative count shifts left (0x0123 by -3 is 0x0918) and a positive one right; a count of the
  // full width gives 0 either way.
  EXPECT_EQ((signed_shift<uint16_t>(0x0123, -3)), 0x0918);
  EXPECT_EQ((signed_shift<uint16_t>(0x0123, 4)), 0x0012);
  EXPECT_EQ((signed_shift<uint16_t>(0x0123, 16)), 0);
  EXPECT_EQ((signed_shift<uint16_t>(0x0123, -16)), 0);
  EXPECT_TRUE(fp_single::greater(0x00000000, 0x80000000));
  EXPECT_TRUE(fp_single::less(0x80000000, 0x00000000));
  EXPECT_TRUE(fp_single::equal_or_both_zero(0x00000000, 0x80000000));
  EXPECT_TRUE(fp_double::greater(0xBFF0000000000000, 0xC000000000000000));
  EXPECT_EQ(fp_bf16::default_nan(true), 0xffc0);
  EXPECT_EQ(fp_e4m3::largest_normal(true), 0xfe);
  EXPECT_EQ(fp_double::largest_normal(false), 0x7fefffffffffffffu);
  EXPECT_EQ((field_mask<uint16_t>(7, 4)), 0x00f0);
  EXPECT_EQ((extract_field<uint32_t>(0x12345678, 15, 8)), 0x56u);
  // Both bounds are inclusive, high bit first: clearing bits 3 to 1 of 0xff leaves 0xf1.
  EXPECT_EQ((insert_field<uint8_t>(0xff, 3, 1, 0)), 0xf1);
}

namespace {
// Call only after host_has_f16c(): elsewhere the instruction is illegal. The movd zeroes the upper
// lanes, so only the low half is converted.
__attribute__((target("f16c"))) uint32_t host_widen(uint16_t h) {
  uint32_t r, w = h;
  asm volatile("movd %1, %%xmm0\n\tvcvtph2ps %%xmm0, %%xmm0\n\tmovd %%xmm0, %0"
               : "=&r"(r)
               : "r"(w)
               : "xmm0");
  return r;
}
}  // namespace

TEST(Number, HalfToSingleIsExactForEveryPattern) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const uint32_t s = half_to_single_bits(uint16_t(h));
    // The host instruction would quiet a signalling NaN, so this group needs its own expectation:
    // 0x7c01 must give 0x7f802000.
    if ((h & 0x7c00) == 0x7c00) {
      // Infinities and NaNs keep their fraction: a signalling NaN stays signalling.
      ASSERT_EQ(s, ((h & 0x8000u) << 16) | 0x7f800000u | ((h & 0x3ffu) << 13)) << hex(h);
    } else if (host_has_f16c()) {
      ASSERT_EQ(s, host_widen(uint16_t(h))) << hex(h);
    }
  }
}

TEST(Number, Uint128ShiftsAndMixedArithmetic) {
  // The low word comes first in the constructor, so the high word here is 0x8000000000000001.
  const uint128_t v(0x0123456789abcdefull, 0x8000000000000001ull);
  EXPECT_EQ((v >> 64).low, 0x8000000000000001ull);
  EXPECT_EQ((v >> 64).high, 0u);
  EXPECT_EQ((v >> 127).low, 1u);
  EXPECT_EQ((v >> 128).low | (v >> 128).high, 0u);
  EXPECT_EQ((v >> 200).low | (v >> 200).high, 0u);
  EXPECT_EQ((v << 0).low, v.low);
  EXPECT_EQ((v >> 0).high, v.high);
  EXPECT_EQ((v << 4).high, 0x0000000000000010ull);
  EXPECT_EQ((v << 64).high, v.low);
  EXPECT_EQ((v << 128).high, 0u);
  const uint128_t ones(~0ull, ~0ull);
  // A plain int is sign-extended across both words, so -1 means all 128 bits set.
  EXPECT_TRUE(ones == -1);
  EXPECT_FALSE(uint128_t(~0ull, 0) == -1);
  EXPECT_TRUE(uint128_t() == 0);
  const uint128_t d = uint128_t(0, 5) - 1;
  EXPECT_EQ(d.low, ~0ull);
  EXPECT_EQ(d.high, 4u);
  EXPECT_EQ((uint128_t(uint16_t(7)) - -1).low, 8u);
  uint128_t z;
  const uint128_t before = z--;
  EXPECT_TRUE(before == 0);
  EXPECT_TRUE(z == -1);
  EXPECT_FALSE(ones < uint128_t(uint16_t(3)));
  EXPECT_TRUE(uint128_t(~0ull, 0) < uint128_t(0, 1));
  uint128_t w = ones;
  w += uint128_t(uint16_t(1));
  EXPECT_TRUE(w == 0);
  uint128_t o;
  o |= 1;
  EXPECT_EQ(o.low, 1u);
  o |= -1;
  EXPECT_TRUE(o == -1);
  EXPECT_EQ(count_leading_zeros16(1), 15);
  EXPECT_EQ(count_leading_zeros16(0x8000), 0);
  // Zero has a defined answer here, the full width.
  EXPECT_EQ(count_leading_zeros16(0), 16);
  EXPECT_EQ(count_leading_zeros64(1), 63);
  EXPECT_EQ(count_leading_zeros64(0), 64);
}
