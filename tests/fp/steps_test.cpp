// Newton-Raphson step operations: composed through the object's own slots, and fused with the
// flag-free form under alternate handling.
#include <gtest/gtest.h>

#include <random>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_reference_ops.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// Checks the reciprocal step 2 - a*b and the reciprocal square root step (3 - a*b) / 2 in their
// composed and fused forms. Fixed cases pin exact zeros, infinity times zero, NaN signs, overflow
// and the flags recorded by the sink, and a random test compares both reciprocal forms with one
// fused reference. Mode changes go through the shared context, after which current_ops has to be
// read again. The pointer taken at the start of a fixed-case test serves rounding mode 0 and is
// used only while that mode is set.
struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
};

}  // namespace

TEST(Steps, ComposedStepCases) {
  Fixture fx;
  VFP_Context& c = fx.ctx;
  VFP_Operations* o = c.current_ops;
  // 2 - 2 x 1 and (3 - 3 x 1) / 2 cancel exactly: +0 in nearest mode, -0 in mode 2.
  EXPECT_EQ(o->recip_step_single(0x40000000, 0x3F800000), 0u);
  EXPECT_EQ(o->rsqrt_step_single(0x40400000, 0x3F800000), 0u);
  c.set_rmode(2);
  EXPECT_EQ(c.current_ops->recip_step_single(0x40000000, 0x3F800000), 0x80000000u);
  EXPECT_EQ(c.current_ops->rsqrt_step_single(0x40400000, 0x3F800000), 0x80000000u);
  c.set_rmode(0);
  fx.sink.clear();
  // Infinity times zero is not invalid here: whatever the signs, the steps return 2.0 and 1.5 and
  // raise nothing.
  EXPECT_EQ(o->recip_step_single(0x7F800000, 0x80000000), 0x40000000u);
  EXPECT_EQ(o->recip_step_single(0, 0xFF800000), 0x40000000u);
  EXPECT_EQ(o->rsqrt_step_single(0x7F800000, 0x80000000), 0x3FC00000u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  // An infinite product is subtracted, so the result has the opposite sign to a*b.
  EXPECT_EQ(o->recip_step_single(0x7F800000, 0x40400000), 0xFF800000u);
  EXPECT_EQ(o->recip_step_single(0xFF800000, 0x40400000), 0x7F800000u);
  EXPECT_EQ(o->recip_step_double(0x3FF0000000000000, 0x3FF0000000000000), 0x3FF0000000000000u);
  EXPECT_EQ(o->rsqrt_step_double(0x3FF0000000000000, 0x3FF0000000000000), 0x3FF0000000000000u);
  fx.sink.clear();
  EXPECT_EQ(o->recip_step_single(0x3F800000, 0x7F800001), 0x7FC00001u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  EXPECT_EQ(o->recip_step_half(0x7C00, 0x0000), 0x4000);
  EXPECT_EQ(o->rsqrt_step_half(0x7C00, 0x0000), 0x3E00);
}

TEST(Steps, FusedStepCases) {
  Fixture fx;
  VFP_Context& c = fx.ctx;
  VFP_Operations* o = c.current_ops;
  EXPECT_EQ(o->recip_step_fused_single(0x40000000, 0x3F800000), 0u);
  EXPECT_EQ(o->rsqrt_step_fused_single(0x40400000, 0x3F800000), 0u);
  c.set_rmode(2);
  EXPECT_EQ(c.current_ops->recip_step_fused_single(0x40000000, 0x3F800000), 0x80000000u);
  c.set_rmode(0);
  fx.sink.clear();
  EXPECT_EQ(o->recip_step_fused_single(0x7F800000, 0x80000000), 0x40000000u);
  EXPECT_EQ(o->recip_step_fused_single(0x80000000, 0x7F800000), 0x40000000u);
  EXPECT_EQ(o->rsqrt_step_fused_single(0x7F800000, 0), 0x3FC00000u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  EXPECT_EQ(o->recip_step_fused_single(0x7F800000, 0x40400000), 0xFF800000u);
  EXPECT_EQ(o->recip_step_fused_single(0xFF800000, 0xC0400000), 0xFF800000u);
  EXPECT_EQ(o->recip_step_fused_double(0x3FF0000000000000, 0x3FF0000000000000),
            0x3FF0000000000000u);
  EXPECT_EQ(o->rsqrt_step_fused_double(0x3FF0000000000000, 0x3FF0000000000000),
            0x3FF0000000000000u);
  fx.sink.clear();
  // With AH clear the fused form negates its first operand even when that is a NaN, so 0x7FC00001
  // comes back with the sign bit set. The AH block below expects the sign untouched.
  EXPECT_EQ(o->recip_step_fused_single(0x7FC00001, 0x3F800000), 0xFFC00001u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  EXPECT_EQ(o->recip_step_fused_single(0x7F800001, 0x3F800000), 0xFFC00001u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  // Tiny first operand: rounds in the object's mode with AH clear, flushed silently with AH.
  fx.sink.clear();
  // The exact value is 2 - 2^-149: nearest returns 2.0 with only the inexact flag, and mode 3
  // returns the number just below, 0x3FFFFFFF.
  EXPECT_EQ(o->recip_step_fused_single(1, 0x3F800000), 0x40000000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IXC);
  c.set_rmode(3);
  EXPECT_EQ(c.current_ops->recip_step_fused_single(1, 0x3F800000), 0x3FFFFFFFu);
  c.set_rmode(0);
  c.set_ah(true);
  fx.sink.clear();
  EXPECT_EQ(o->recip_step_fused_single(0x7FC00001, 0x3F800000), 0x7FC00001u);
  EXPECT_EQ(o->recip_step_fused_single(0x7F800001, 0x3F800000), 0x7FC00001u);
  EXPECT_EQ(o->recip_step_fused_single(0x3F800000, 0x7F800002), 0x7FC00002u);
  EXPECT_EQ(o->recip_step_fused_single(1, 0x3F800000), 0x40000000u);
  // Overflow still gives infinity under AH but leaves no record; the same operands raise overflow
  // and inexact once AH is cleared.
  EXPECT_EQ(o->recip_step_fused_single(0x7F7FFFFF, 0x40000000), 0xFF800000u);
  EXPECT_EQ(fx.sink.raises.size(), 0u);
  c.set_rmode(3);
  // Mode 3 would turn any remainder into 0x3FFFFFFF, so 2.0 proves that the tiny operand became
  // zero. In half, 2 - 2^-24 is truncated to 0x3FFF.
  EXPECT_EQ(c.current_ops->recip_step_fused_single(1, 0x3F800000), 0x40000000u);  // flushed
  EXPECT_EQ(c.current_ops->recip_step_fused_half(0x0001, 0x3C00), 0x3FFF);        // half keeps it
  EXPECT_EQ(fx.sink.raises.size(), 0u);
  c.set_rmode(0);
  c.set_ah(false);
  fx.sink.clear();
  EXPECT_EQ(o->recip_step_fused_single(0x7F7FFFFF, 0x40000000), 0xFF800000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IXC | FLAG_OFC);
  c.set_rmode(3);
  EXPECT_EQ(c.current_ops->recip_step_fused_single(0x7F7FFFFF, 0x40000000), 0xFF7FFFFFu);
  // Bit 24 of FPCR is FZ; the other bits are zero, so this also returns rounding to nearest.
  c.load_fpcr(1u << 24, false, false);
  fx.sink.clear();
  EXPECT_EQ(c.current_ops->recip_step_fused_single(1, 0x80000001), 0x40000000u);
  // Both operands are denormal and flushed, yet they are reported in a single raise. The remaining
  // 2 - 0 is exact, so no inexact flag joins it.
  EXPECT_EQ(fx.sink.raises.size(), 1u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
}

// Away from the special cases both forms are one fused evaluation of 2 - a*b; the composed
// rsqrt step adds the divide's rounding, the fused one halves exactly.
TEST(Steps, MatchReferenceFusedEvaluation) {
  Fixture fx;
  for (const Format* f : {&kHalf, &kSingle, &kDouble}) {
    const uint64_t sign = uint64_t(1) << (f->width() - 1);
    // 2.0 has exponent field bias + 1 and a zero fraction, 0x40000000 for single.
    const uint64_t two = uint64_t(f->bias() + 1) << f->fbits();
    std::mt19937_64 rng(77 + f->p);
    for (int rm = 0; rm < 5; ++rm) {
      Modes m;
      m.rm = rm;
      // The modes must be applied before current_ops is read, or o would belong to the previous
      // rounding mode.
      apply_modes(fx.ctx, m, f->width() == 16);
      VFP_Operations* o = fx.ctx.current_ops;
      for (int i = 0; i < 3000; ++i) {
        const uint64_t a = random_value(rng, *f), b = random_value(rng, *f);
        uint64_t got, got_fused;
        if (f->width() == 64) {
          got = o->recip_step_double(a, b);
          got_fused = o->recip_step_fused_double(a, b);
        } else if (f->width() == 32) {
          got = o->recip_step_single(uint32_t(a), uint32_t(b));
          got_fused = o->recip_step_fused_single(uint32_t(a), uint32_t(b));
        } else {
          got = o->recip_step_half(uint16_t(a), uint16_t(b));
          got_fused = o->recip_step_fused_half(uint16_t(a), uint16_t(b));
        }
        // Flipping the sign of b turns the reference multiply-add into 2 - a*b with one rounding.
        // Both forms must match its bits; flags are not compared in this loop.
        const Expect want = ref_fma(*f, a, b ^ sign, two, m, f->width() == 16);
        ASSERT_EQ(hex(got), hex(want.bits)) << "rm=" << rm << " " << hex(a) << " " << hex(b);
        ASSERT_EQ(hex(got_fused), hex(want.bits)) << "rm=" << rm << " " << hex(a) << " " << hex(b);
      }
    }
  }
}
