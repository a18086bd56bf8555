// Trigonometric and exponential accelerators; the exponential tables against MPFR.
#include <gtest/gtest.h>

#include <functional>

#include "fp/accelerator_tables.h"
#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_test_support.h"

using namespace fptest;

TEST(Accelerators, ExponentialTablesAreRoundedPowersOfTwo) {
  mpfr_t x;
  mpfr_init2(x, 128);
  struct {
    int n, fbits;
    std::function<uint64_t(int)> entry;
  } tables[] = {{64, 52, [](int i) { return exp_fraction_double[i]; }},
                {64, 23, [](int i) { return uint64_t(exp_fraction_single[i]); }},
                {32, 10, [](int i) { return uint64_t(exp_fraction_half[i]); }}};
  for (const auto& t : tables)
    for (int i = 0; i < t.n; ++i) {
      // (2^(i/n) - 1) * 2^fbits, rounded to nearest.
      mpfr_set_ui(x, unsigned(i), MPFR_RNDN);
      mpfr_div_ui(x, x, unsigned(t.n), MPFR_RNDN);
      mpfr_ui_pow(x, 2, x, MPFR_RNDN);
      mpfr_sub_ui(x, x, 1, MPFR_RNDN);
      mpfr_mul_2si(x, x, t.fbits, MPFR_RNDN);
      mpfr_rint(x, x, MPFR_RNDN);
      EXPECT_EQ(hex(t.entry(i)), hex(mpfr_get_ui(x, MPFR_RNDN))) << t.fbits << " " << i;
    }
  mpfr_clear(x);
}

TEST(Accelerators, Operations) {
  RecordingSink sink;
  VFP_Context c(&sink, true, true, true);
  VFP_Operations* o = c.current_ops;
  EXPECT_EQ(o->trig_start_multiply_double(0x3FF8000000000000, 1), 0xC002000000000000u);
  EXPECT_EQ(o->trig_start_multiply_double(0xBFF8000000000000, 0), 0x4002000000000000u);
  sink.clear();
  EXPECT_EQ(o->trig_start_multiply_double(0x7FF0000000000001, 1), 0x7FF8000000000001u);
  EXPECT_EQ(sink.flags(), FLAG_IOC);
  EXPECT_EQ(o->trig_select_coefficient_single(0x12345678, 1), 0x3F800000u);
  EXPECT_EQ(o->trig_select_coefficient_single(0x12345678, 3), 0xBF800000u);
  EXPECT_EQ(o->trig_select_coefficient_half(0x1234, 3), 0xBC00);
  EXPECT_EQ(o->trig_select_coefficient_single(0x40000000, 2), 0xC0000000u);
  EXPECT_EQ(o->trig_select_coefficient_single(0x7FC00000, 2), 0xFFC00000u);
  c.set_ah(true);
  EXPECT_EQ(o->trig_select_coefficient_single(0x7FC00000, 2), 0x7FC00000u);
  c.set_ah(false);
  // index 1 with a negative b uses entry 9 (-0.5): 1.0 * 0.25 - 0.5.
  EXPECT_EQ(o->trig_multiply_add_double(1, 0x3FF0000000000000, 0xBFD0000000000000),
            0xBFD0000000000000u);
  EXPECT_EQ(o->trig_multiply_add_double(9, 0x3FF0000000000000, 0xBFD0000000000000),
            0xBFD0000000000000u);
  EXPECT_EQ(o->trig_multiply_add_single(0, 0x40000000, 0x40000000), 0x40A00000u);
  EXPECT_EQ(o->exp_accelerator_double(0xFFC0), 0x3FF0000000000000u);
  EXPECT_EQ(o->exp_accelerator_double(0xFFE0), 0x3FF6A09E667F3BCDu);
  EXPECT_EQ(o->exp_accelerator_double(0x3ffu << 6), 0x3FF0000000000000u);
  EXPECT_EQ(o->exp_accelerator_double(0), 0u);
  EXPECT_EQ(o->exp_accelerator_single(0x1FE0), 0x3FB504F3u);
  EXPECT_EQ(o->exp_accelerator_half(0x1F0), 0x3DA8);
}
