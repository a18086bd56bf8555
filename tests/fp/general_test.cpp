// The general object's maximum, minimum and comparisons, with the mode read at each call.
#include <gtest/gtest.h>

#include <random>

#include "fp/vfp_context.h"
#include "fp/vfp_general.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// Calls the general object's maximum, minimum and comparison methods on raw bit patterns, then
// checks the returned bits and what the sink recorded. Tests switch modes through the context
// between calls and may keep one object pointer throughout, because the new mode must take effect
// on the object already held. Fetching the object clears nothing here: flags pile up until a test
// clears the sink, which it must do before checking the flags of a single call. The third argument
// of maximum and minimum selects the variant that decides how NaNs, zeros and signs are treated.
struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
  VFP_General_Implementations* g() { return ctx.general; }
};

}  // namespace

TEST(General, MaxMinSelectionAndZeros) {
  Fixture fx;
  auto* g = fx.g();
  // With AH clear the zeros are ordered by sign, so operand order does not matter: maximum gives
  // +0 and minimum gives -0.
  EXPECT_EQ(g->max_single(0x00000000, 0x80000000, 1, true), 0x00000000u);
  EXPECT_EQ(g->max_single(0x80000000, 0x00000000, 1, true), 0x00000000u);
  EXPECT_EQ(g->min_single(0x00000000, 0x80000000, 1, true), 0x80000000u);
  // Under AH variant 1 returns the second operand when both are zeros, so swapping them changes
  // the result. Variant 2 still picks +0 by sign.
  fx.ctx.set_ah(true);
  EXPECT_EQ(g->max_single(0x80000000, 0x00000000, 1, true), 0x00000000u);
  EXPECT_EQ(g->max_single(0x00000000, 0x80000000, 1, true), 0x80000000u);
  EXPECT_EQ(g->max_single(0x00000000, 0x80000000, 2, true), 0x00000000u);
  fx.ctx.set_ah(false);
  // Absolute variant: magnitudes, no flush and no flag for a denormal.
  EXPECT_EQ(g->max_double(0xC008000000000000, 0x4000000000000000, 3, true), 0x4008000000000000u);
  fx.ctx.set_fz(true);
  fx.sink.clear();
  EXPECT_EQ(g->max_single(0x00000001, 0x80000000, 3, true), 0x00000001u);
  EXPECT_EQ(fx.sink.raises.size(), 0u);
  // Variant 1 flushes the denormal to +0 first, and +0 then wins over -0. No earlier call since
  // the clear has raised anything, so IDC belongs to this one.
  EXPECT_EQ(g->max_single(0x00000001, 0x80000000, 1, true), 0x00000000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
  fx.ctx.set_fz(false);
  EXPECT_EQ(g->max_half(0x3C00, 0xBC00, 1, true), 0x3C00);
  EXPECT_EQ(g->min_half(0x3C00, 0xBC00, 1, true), 0xBC00);
  EXPECT_EQ(g->max_bf16(0x3F80, 0x4000, 1), 0x4000);
  EXPECT_EQ(g->min_bf16(0xFF80, 0x4000, 1), 0xFF80);
}

TEST(General, MaxMinNaNVariants) {
  Fixture fx;
  auto* g = fx.g();
  const uint64_t qnan = 0x7FF8000000000001, qnan2 = 0x7FF8000000000002, snan = 0x7FF0000000000001,
                 one = 0x3FF0000000000000;
  fx.sink.clear();
  // Variant 2 treats a lone quiet NaN as missing and returns the number, whichever side the NaN is
  // on.
  EXPECT_EQ(g->max_double(qnan, one, 2, true), one);
  EXPECT_EQ(fx.sink.raises.size(), 0u);
  EXPECT_EQ(g->min_double(one, qnan, 2, true), one);
  fx.sink.clear();
  // A signalling NaN is not skipped even in variant 2: it comes back quieted, with its payload 1
  // kept.
  EXPECT_EQ(g->max_double(snan, one, 2, true), 0x7FF8000000000001u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  // With the last argument false the default NaN is returned, so neither payload survives.
  EXPECT_EQ(g->max_double(qnan, qnan2, 2, false), 0x7FF8000000000000u);
  // The variant alone decides the rest: 0 gives the default NaN, 1 passes the operand's payload
  // on, and 7 gives plain zero when an operand is a NaN.
  EXPECT_EQ(g->max_double(qnan, one, 0, true), 0x7FF8000000000000u);
  EXPECT_EQ(g->max_double(one, qnan2, 1, true), qnan2);
  EXPECT_EQ(g->max_double(one, qnan2, 7, true), 0u);
  // Half, propagating: the NaN itself, or under AH the second operand with invalid.
  fx.sink.clear();
  EXPECT_EQ(g->max_half(0x3C00, 0x7E05, 1, true), 0x7E05);
  EXPECT_EQ(fx.sink.raises.size(), 0u);
  fx.ctx.set_ah(true);
  EXPECT_EQ(g->max_half(0x7E05, 0x3C00, 1, true), 0x3C00);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  // AH, signalling operand, propagating: invalid raised twice.
  fx.sink.clear();
  EXPECT_EQ(g->max_single(0x7F800001, 0x3F800000, 1, true), 0x3F800000u);
  // The number of raises is checked because the gathered flags look the same after one raise or
  // two.
  EXPECT_EQ(fx.sink.raises.size(), 2u);
  fx.ctx.set_ah(false);
  // With default NaN on, the payload 1 is dropped and the result is 0x7FC00000.
  fx.ctx.set_dn(true);
  EXPECT_EQ(g->max_single(0x7F800001, 0x3F800000, 1, true), 0x7FC00000u);
}

// Under alternate handling, variant 1 is what the host's maxss/minss do: the second operand
// for NaNs and equal zeros, DE for denormals, DAZ as FIZ.
TEST(General, MaxMinMatchHostUnderAlternateHandling) {
  Fixture fx;
  std::vector<uint64_t> v = edge_values(kSingle);
  std::mt19937_64 rng(8);
  // Each ordered pair is tried, so keep this list short: the work grows with the square of its
  // length. Both orders are needed because the second operand has a special role.
  for (int i = 0; i < 150; ++i) v.push_back(random_value(rng, kSingle));
  for (int daz = 0; daz < 2; ++daz) {
    // Bit 1 of the control word is AH and bit 0 is FIZ, so daz switches input flushing on the
    // library side just as it does in the host's MXCSR.
    fx.ctx.load_fpcr(2 | uint32_t(daz), true, false);
    for (uint64_t a : v)
      for (uint64_t b : v)
        for (bool is_max : {true, false}) {
          // The flags must match exactly, so leftovers of the previous pair would show up as a
          // false mismatch.
          fx.sink.clear();
          const uint32_t got = is_max ? fx.g()->max_single(uint32_t(a), uint32_t(b), 1, true)
                                      : fx.g()->min_single(uint32_t(a), uint32_t(b), 1, true);
          const HostResult want =
              host_max32(uint32_t(a), uint32_t(b), is_max, make_mxcsr(0, false, daz));
          if (got != want.bits || fx.sink.flags() != want.flags)
            FAIL() << "daz=" << daz << " max=" << is_max << " a=" << hex(a) << " b=" << hex(b)
                   << " got " << hex(got) << "/" << hex(fx.sink.flags()) << " want "
                   << hex(want.bits) << "/" << hex(want.flags);
        }
  }
}

TEST(General, MaxMinRepackFlushesADenormalResult) {
  Fixture fx;
  fx.ctx.load_fpcr(1u << 24, false, false);  // FZ, AH off
  fx.sink.clear();
  // Inputs are flushed first (IDC); the selected zero passes unchanged.
  EXPECT_EQ(fx.g()->max_single(0x00000005, 0x80000000, 1, true), 0u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
  // Without FZ the denormal result is exact: underflow only with the trap enabled.
  fx.ctx.load_fpcr(1u << 11, false, false);
  fx.sink.clear();
  // Bit 11 enables the underflow trap. The operand 5 is not flushed, beats -0 and is returned as
  // it is; the tiny exact result then reports underflow, and the trapped mask 0x800 is that same
  // bit 11.
  EXPECT_EQ(fx.g()->max_single(0x00000005, 0x80000000, 1, true), 5u);
  EXPECT_EQ(fx.sink.flags(), FLAG_UFC);
  EXPECT_EQ(fx.sink.trapped(), 0x800u);
}

TEST(General, Comparisons) {
  Fixture fx;
  auto* g = fx.g();
  fx.sink.clear();
  // The result is -1, 0 or 1 for less, equal and greater, and 2 for unordered. This comparison
  // raises invalid even for a quiet NaN, while the unordered test below does so only for a
  // signalling one.
  EXPECT_EQ(g->compare_single(0x3F800000, 0x7FC00000, true), 2);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  fx.sink.clear();
  EXPECT_TRUE(g->unordered_single(0x3F800000, 0x7FC00000));
  EXPECT_EQ(fx.sink.raises.size(), 0u);
  EXPECT_TRUE(g->unordered_single(0x3F800000, 0x7F800001));
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  EXPECT_FALSE(g->unordered_double(0, 0x8000000000000000));
  // Equality gives a mask, all ones or zero. Zeros of opposite sign are equal, and a NaN is not
  // equal even to itself.
  EXPECT_EQ(g->compare_equal_single(0x80000000, 0x00000000, true), 0xFFFFFFFFu);
  fx.sink.clear();
  EXPECT_EQ(g->compare_equal_single(0x7FC00000, 0x7FC00000, true), 0u);
  EXPECT_EQ(fx.sink.raises.size(), 0u);
  EXPECT_EQ(g->compare_equal_half(0x7C01, 0x3C00, true), 0);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  // The rows cover what a plain integer comparison of the bits would get wrong: negative values
  // order in reverse (-1 is above -2), both zeros are equal, and denormals of opposite sign are
  // ordered by value because FZ is clear.
  struct {
    uint32_t a, b;
    int want;
  } order[] = {{0x3F800000, 0x40000000, -1}, {0x40000000, 0x3F800000, 1},
               {0xBF800000, 0xC0000000, 1},  {0xC0000000, 0xBF800000, -1},
               {0x80000000, 0x00000000, 0},  {0xFF800000, 0x7F800000, -1},
               {0x00000001, 0x80000001, 1},  {0x3F800000, 0x3F800000, 0}};
  for (auto k : order) EXPECT_EQ(g->compare_single(k.a, k.b, true), k.want) << std::hex << k.a;
  EXPECT_EQ(g->compare_double(0x3FF0000000000000, 0xBFF0000000000000, true), 1);
  EXPECT_EQ(g->compare_half(0x8001, 0x0001, true), -1);
  // Denormal operands: FZ with controlled flushes and may trap; the standard form never traps.
  fx.ctx.load_fpcr((1u << 24) | (1u << 15), false, false);
  fx.sink.clear();
  // The denormal is flushed, so the operands compare equal. Trapped 0x8000 is bit 15, the enable
  // set just above.
  EXPECT_EQ(g->compare_single(0x00000001, 0x00000000, true), 0);
  EXPECT_EQ(fx.sink.trapped(), 0x8000u);
  fx.ctx.load_fpcr(1u << 15, false, false);
  fx.sink.clear();
  // FZ is clear now, yet the call with false still flushes and records IDC. The trap enable is
  // left on to show that it has no effect here.
  EXPECT_EQ(g->compare_single(0x00000001, 0x00000000, false), 0);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  fx.sink.clear();
  // With true and FZ clear nothing is flushed: the smallest denormal is greater than zero, and no
  // flag is raised.
  EXPECT_EQ(g->compare_single(0x00000001, 0x00000000, true), 1);
  EXPECT_EQ(fx.sink.raises.size(), 0u);
}
