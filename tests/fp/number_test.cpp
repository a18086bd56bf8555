// Packed-format helpers and the exact half-to-single widening.
#include <gtest/gtest.h>

#include "fp/unpacked.h"
#include "fp/vfp_number.h"
#include "fp_test_support.h"

using namespace fptest;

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
  EXPECT_EQ((insert_field<uint8_t>(0xff, 3, 1, 0)), 0xf1);
}

namespace {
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
    if ((h & 0x7c00) == 0x7c00) {
      // Infinities and NaNs keep their fraction: a signalling NaN stays signalling.
      ASSERT_EQ(s, ((h & 0x8000u) << 16) | 0x7f800000u | ((h & 0x3ffu) << 13)) << hex(h);
    } else if (host_has_f16c()) {
      ASSERT_EQ(s, host_widen(uint16_t(h))) << hex(h);
    }
  }
}
