// Quiet rounding finishes, the brain-float-rule single add and multiply, the integer estimate
// helpers and value printing: rounding against MPFR and the host unit, never a flag.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fp/vfp_context.h"
#include "fp/vfp_estimates.h"
#include "fp/vfp_operations.h"
#include "fp/vfp_print.h"
#include "fp/vfp_quiet_round.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// Checks roundings and single operations that must leave the recording sink empty, then the
// integer estimates and the printed text, which need no context. One Fixture serves a whole test:
// ops() writes ah, ebf and fiz into the shared context, clears the sink and picks the prebuilt
// object for rm, dn and fz. An object obtained earlier therefore sees the new context settings
// too, so callers ask again before each change of mode. The sink is declared ahead of the context,
// which takes its address and so must not outlive it. The expected results come from literals,
// from MPFR or from the host unit.
struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
  VFP_Operations* ops(int rm, bool dn, bool fz, bool ah, bool ebf, bool fiz) {
    ctx.ah = ah;
    ctx.ebf = ebf;
    ctx.fiz = fiz;
    sink.clear();
    return ctx.ops_table[dn][fz][0][rm];
  }
};

using US = unpacked_t<fp_single>;

// Fills the fields as given, with no normalising. The exponent is biased and the significand
// carries its hidden bit, so (0, 255, 0x800000) stands for 2^128, one step past the largest single
// exponent.
US rec(uint8_t sign, int32_t e, uint32_t s) {
  US u;
  u.sign = sign;
  u.exponent = e;
  u.significand = s;
  return u;
}

// Rounds and packs in one step. x holds the bits below the last place, left-aligned: for a single,
// 0x80000000 is exactly half of the last place and 0x80000001 just over half.
template <int RM, bool FZ, class F = fp_single>
typename F::T quiet(VFP_Context& ctx, unpacked_t<F> v, typename F::T x) {
  unpacked_t<F> out;
  round_quietly<F, RM, FZ>(&ctx, out, v, x);
  return out.pack();
}

TEST(QuietRound, OverflowSubnormalAndFlushCases) {
  Fixture fx;
  VFP_Context& c = fx.ctx;
  // RM runs 0 nearest even, 1 toward plus infinity, 2 toward minus infinity, 3 toward zero, 4
  // nearest with ties away. An overflow gives infinity only when the mode rounds away from zero
  // for that sign; otherwise it stops at the largest finite value.
  EXPECT_EQ((quiet<0, false>(c, rec(0, 255, 0x800000), 0)), 0x7F800000u);
  EXPECT_EQ((quiet<3, false>(c, rec(0, 255, 0x800000), 0)), 0x7F7FFFFFu);
  EXPECT_EQ((quiet<1, false>(c, rec(1, 255, 0x800000), 0)), 0xFF7FFFFFu);
  EXPECT_EQ((quiet<2, false>(c, rec(0, 255, 0x800000), 0)), 0x7F7FFFFFu);
  EXPECT_EQ((quiet<0, false>(c, rec(0, 0, 0x800002), 0)), 0x00400001u);
  // Biased exponent 0 costs one right shift, which turns 0xFFFFFF into 0x7FFFFF and an exact half.
  // The tie goes to even, and the carry makes the smallest normal.
  EXPECT_EQ((quiet<0, false>(c, rec(0, 0, 0xFFFFFF), 0)), 0x00800000u);
  // The shift pushes out the whole significand, but its trace must survive as sticky bits:
  // rounding up then gives the smallest subnormal, while nearest gives zero.
  EXPECT_EQ((quiet<1, false>(c, rec(0, -40, 0x800000), 0)), 0x00000001u);
  EXPECT_EQ((quiet<0, false>(c, rec(0, -40, 0x800000), 0)), 0x00000000u);
  // Flush number 1: early flush unless AH and EBF are both set.
  c.ah = true;
  c.ebf = false;
  EXPECT_EQ((quiet<0, true>(c, rec(0, 0, 0xFFFFFF), 0x80000001u)), 0u);
  // With AH and EBF both set, the flush is judged after rounding at full precision. 0xFFFFFF with
  // just over half below it carries to the smallest normal and is kept.
  c.ebf = true;
  EXPECT_EQ((quiet<0, true>(c, rec(0, 0, 0xFFFFFF), 0x80000001u)), 0x00800000u);
  // With nothing below the last place there is no carry at full precision, so the value is still
  // tiny and is flushed, although denormalising it first would have reached the smallest normal as
  // above.
  EXPECT_EQ((quiet<0, true>(c, rec(0, 0, 0xFFFFFF), 0)), 0u);
  EXPECT_EQ((quiet<1, true>(c, rec(0, 0, 0xFFFFFF), 0)), 0u);
  EXPECT_EQ((quiet<4, true>(c, rec(1, 0, 0xFFFFFF), 0)), 0x80000000u);
  c.ah = c.ebf = false;
  {
    unpacked_t<fp_double> v;
    v.exponent = 0;
    v.significand = 0x1FFFFFFFFFFFFFull;
    EXPECT_EQ((quiet<0, false, fp_double>(c, v, 0)), 0x0010000000000000ull);
  }
  {
    unpacked_t<fp_half> v;
    v.exponent = 0;
    v.significand = 0x7FF;
    EXPECT_EQ((quiet<4, false, fp_half>(c, v, 0)), 0x0400u);
  }
  // Overflows, inexact results and flushes have all happened by now, and none of them may have
  // reached the sink.
  EXPECT_TRUE(fx.sink.raises.empty());
  EXPECT_TRUE(fx.sink.reports.empty());
}

TEST(QuietRound, FinishMembersOverflowSaturationAndFlush) {
  Fixture fx;
  VFP_Context& c = fx.ctx;
  using QO = QuietOverflow;
  using QT = QuietTiny;
  // The QO::osm policy reads ctx.osm at run time, so the same instantiation gives infinity or the
  // largest finite value as the flag changes.
  auto rp = [&](US v) { return round_finish_quiet<fp_single, 1, QO::osm, QT::denormalise>(&c, v, 0).pack(); };
  EXPECT_EQ(rp(rec(0, 255, 0x800000)), 0x7F800000u);
  c.osm = true;
  EXPECT_EQ(rp(rec(0, 255, 0x800000)), 0x7F7FFFFFu);
  EXPECT_EQ(rp(rec(1, 255, 0x800000)), 0xFF7FFFFFu);
  c.osm = false;
  // Rounding toward plus infinity already stops a negative overflow at the largest finite value,
  // so osm makes no difference for this sign.
  EXPECT_EQ(rp(rec(1, 255, 0x800000)), 0xFF7FFFFFu);
  unpacked_t<fp_half> h;
  h.exponent = 31;
  h.significand = 0x400;
  auto hz = round_finish_quiet<fp_half, 3, QO::fixed, QT::denormalise>(&c, h, 0);
  // The result is still an unpacked record: the largest half is exponent 30 with significand
  // 0x7FF, hidden bit included.
  EXPECT_EQ(hz.exponent, 30);
  EXPECT_EQ(hz.significand, 0x7FFu);
  h.exponent = -20;
  h.significand = 0x555;
  h.sign = 1;
  hz = round_finish_quiet<fp_half, 3, QO::fixed, QT::denormalise>(&c, h, 0);
  EXPECT_EQ(hz.pack(), 0x8000u);
  // Ties-away flush member: a value carried to the smallest normal stays, one below flushes.
  auto rna = [&](US v, uint32_t x) {
    return round_finish_quiet<fp_single, 4, QO::fixed, QT::flush>(&c, v, x).pack();
  };
  EXPECT_EQ(rna(rec(0, 0, 0xFFFFFF), 0x80000000u), 0x00800000u);
  EXPECT_EQ(rna(rec(0, 0, 0xFFFFFE), 0x7FFFFFFFu), 0u);
  // A zero significand with a positive exponent leaves as a zero.
  EXPECT_EQ((round_finish_quiet<fp_single, 0, QO::fixed, QT::denormalise>(&c, rec(1, 7, 0), 0).pack()),
            0x80000000u);
  EXPECT_TRUE(fx.sink.raises.empty());
}

// ---- Brain-float-rule add and multiply ---------------------------------------------------

uint32_t flush_if(uint32_t v, bool flush) {
  // A flushed operand keeps its sign, which later decides the sign of zero results.
  return (flush && is_subnormal_bits(kSingle, v)) ? (v & 0x80000000u) : v;
}

// Expected bits: the flushed operands, the rules' special cases, MPFR for the value and
// ref_round for its rounding (its flush condition is this step's with AH := AH and EBF).
uint32_t expect_bf_rule(bool mul, uint32_t a, uint32_t b, int rm, bool fz, bool ah, bool ebf,
                        bool fiz) {
  // Multiplication always flushes subnormal inputs; addition keeps them only with EBF set and FIZ
  // clear. FZ plays no part on the input side. This must come before the special cases, because a
  // flushed operand has to count as zero there.
  const bool flush_in = mul || !ebf || fiz;
  a = flush_if(a, flush_in);
  b = flush_if(b, flush_in);
  // A NaN operand is never propagated: the result is the default NaN, whose sign follows AH.
  const uint32_t dnan = ah ? 0xFFC00000u : 0x7FC00000u;
  if (is_nan_bits(kSingle, a) || is_nan_bits(kSingle, b)) return dnan;
  const bool ia = (a & 0x7FFFFFFF) == 0x7F800000, ib = (b & 0x7FFFFFFF) == 0x7F800000;
  const bool za = (a & 0x7FFFFFFF) == 0, zb = (b & 0x7FFFFFFF) == 0;
  const uint32_t sa = a & 0x80000000u, sb = b & 0x80000000u;
  if (mul) {
    if ((ia && zb) || (ib && za)) return dnan;
    if (ia || ib) return (sa ^ sb) | 0x7F800000u;
    if (za || zb) return sa ^ sb;
  } else {
    if (ia && ib && sa != sb) return dnan;
    if (ia) return a;
    if (ib) return b;
    // Two zeros of equal sign keep it. Opposite signs give +0, or -0 when rounding toward minus
    // infinity.
    if (za && zb) return sa == sb ? sa : (rm == 2 ? 0x80000000u : 0u);
  }
  mpfr_t x, y, r;
  // 64 bits hold a product of two 24-bit significands (48 bits) exactly, so ref_round does the
  // only rounding.
  mpfr_inits2(64, x, y, r, nullptr);
  ref_set_bits(x, kSingle, a);
  ref_set_bits(y, kSingle, b);
  if (mul)
    mpfr_mul(r, x, y, MPFR_RNDN);
  else
    mpfr_add(r, x, y, MPFR_RNDN);  // exact at 64 bits only when exponents are close: checked below
  uint32_t want;
  // Zero operands of a product and pairs of zeros have returned already, so a zero here means
  // exact cancellation, whose sign depends on the rounding mode alone.
  if (mpfr_zero_p(r)) {
    want = rm == 2 ? 0x80000000u : 0u;
  } else {
    want = uint32_t(ref_round(r, kSingle, RefMode{rm, ah && ebf, fz, false, true}).bits);
  }
  mpfr_clears(x, y, r, nullptr);
  return want;
}

TEST(BfRule, AddAndMultiplyMatchReferenceWithoutFlags) {
  Fixture fx;
  std::mt19937_64 rng(61);
  auto edges = edge_values(kSingle);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint64_t a : edges)
    for (uint64_t b : edges) pairs.push_back({uint32_t(a), uint32_t(b)});
  for (int i = 0; i < 1500; ++i) {
    const uint32_t a = uint32_t(random_value(rng, kSingle));
    uint32_t b = uint32_t(random_value(rng, kSingle));
    // b becomes -a moved by -2 to +2 in its bit pattern, so most leading bits cancel. The unsigned
    // wrap of the subtraction is harmless, since the sum is taken modulo 2^32.
    if (i % 3 == 0) b = (a ^ 0x80000000u) + uint32_t(rng() % 5) - 2;  // cancellation
    // Same sign and exponent with a fresh fraction, so the sum carries out by one place. The
    // remaining third of the pairs stays independent.
    if (i % 3 == 1) b = (a & 0xFF800000u) | uint32_t(rng() & 0x7FFFFF);
    pairs.push_back({a, b});
  }
  for (int rm = 0; rm < 5; ++rm)
    for (int mode = 0; mode < 16; ++mode) {
      const bool fz = mode & 1, ah = mode & 2, ebf = mode & 4, fiz = mode & 8;
      for (int dn = 0; dn < 2; ++dn) {
        if (dn && mode != 0) continue;  // DN plays no part; one check suffices
        for (auto [a, b] : pairs) {
          // A 64-bit MPFR sum is exact only for operands less than 40 binades apart.
          const int ea = int((a >> 23) & 0xFF), eb = int((b >> 23) & 0xFF);
          // At the widest gap let through, 37, the sum needs at most 24 + 37 + 1 = 62 bits. The
          // limit concerns the additions; products are checked for every pair.
          const bool sum_exact = std::abs(ea - eb) < 38;
          for (int mul = 0; mul < 2; ++mul) {
            if (!mul && !sum_exact) continue;
            // Fetched anew for each operation because this also clears the sink, so the checks
            // below speak for this one call.
            VFP_Operations* o = fx.ops(rm, dn, fz, ah, ebf, fiz);
            const uint32_t got = mul ? o->bf16_widening_mul(a, b) : o->bf16_widening_add(a, b);
            const uint32_t want = expect_bf_rule(mul, a, b, rm, fz, ah, ebf, fiz);
            ASSERT_EQ(got, want) << (mul ? "mul " : "add ") << hex(a) << " " << hex(b) << " rm "
                                 << rm << " mode " << mode;
            ASSERT_TRUE(fx.sink.raises.empty()) << hex(a) << " " << hex(b);
            ASSERT_TRUE(fx.sink.reports.empty());
          }
        }
      }
    }
}

// Far-apart sums round by the sticky word: the host unit (no flush, no NaNs) is the oracle.
TEST(BfRule, AddMatchesHostForFarApartOperands) {
  Fixture fx;
  std::mt19937_64 rng(62);
  // The host unit has no ties-away mode, so RM 4 is left out.
  for (int rm = 0; rm < 4; ++rm)
    for (int i = 0; i < 3000; ++i) {
      uint32_t a = uint32_t(random_value(rng, kSingle)), b = uint32_t(random_value(rng, kSingle));
      // The host would pass on a quieted operand NaN where this addition gives the default NaN.
      if (is_nan_bits(kSingle, a) || is_nan_bits(kSingle, b)) continue;
      // EBF on with FIZ off makes the addition keep subnormal operands, as the host does with its
      // own flushing off.
      VFP_Operations* o = fx.ops(rm, false, false, false, true, false);
      const HostResult h = host_op32(HostOp::add, a, b, make_mxcsr(rm, false, false));
      ASSERT_EQ(o->bf16_widening_add(a, b), uint32_t(h.bits)) << hex(a) << " " << hex(b);
    }
}

TEST(BfRule, EdgeCases) {
  Fixture fx;
  VFP_Operations* o = fx.ops(0, false, false, false, false, false);
  EXPECT_EQ(o->bf16_widening_add(0x3F800000, 0x3F800000), 0x40000000u);
  EXPECT_EQ(o->bf16_widening_add(0x3F800000, 0xBF800000), 0u);
  EXPECT_EQ(o->bf16_widening_add(0x7F800001, 0x3F800000), 0x7FC00000u);
  EXPECT_EQ(o->bf16_widening_add(0x7F800000, 0xFF800000), 0x7FC00000u);
  EXPECT_EQ(o->bf16_widening_add(0x7F800000, 0x7F800000), 0x7F800000u);
  // With EBF clear both subnormals are flushed before the addition; the same operands give
  // 0x00000002 further down once EBF is set.
  EXPECT_EQ(o->bf16_widening_add(0x00000001, 0x00000001), 0u);
  EXPECT_EQ(o->bf16_widening_add(0x7F7FFFFF, 0x7F7FFFFF), 0x7F800000u);
  // The square is 1 + 2^-22 + 2^-46, and the last term lies far below half a place.
  EXPECT_EQ(o->bf16_widening_mul(0x3F800001, 0x3F800001), 0x3F800002u);
  EXPECT_EQ(o->bf16_widening_mul(0x7F800000, 0x80000000), 0x7FC00000u);
  EXPECT_EQ(o->bf16_widening_mul(0x7F800000, 0xBF800000), 0xFF800000u);
  EXPECT_EQ(o->bf16_widening_mul(0x00000001, 0x3F800000), 0u);
  // The subnormal has become zero by the time the special cases are tested, so this is zero times
  // infinity.
  EXPECT_EQ(o->bf16_widening_mul(0x00000001, 0x7F800000), 0x7FC00000u);
  // Only the inputs are flushed without FZ: 2^-126 * 0.5 gives the subnormal 2^-127, which stays.
  EXPECT_EQ(o->bf16_widening_mul(0x00800000, 0x3F000000), 0x00400000u);
  // Has to come before the next fx.ops call, which clears the sink.
  EXPECT_TRUE(fx.sink.raises.empty());
  o = fx.ops(2, false, false, false, false, false);
  EXPECT_EQ(o->bf16_widening_add(0x3F800000, 0xBF800000), 0x80000000u);
  o = fx.ops(3, false, false, false, false, false);
  EXPECT_EQ(o->bf16_widening_add(0x7F7FFFFF, 0x7F7FFFFF), 0x7F7FFFFFu);
  o = fx.ops(0, false, false, true, false, false);
  EXPECT_EQ(o->bf16_widening_add(0x7F800001, 0x3F800000), 0xFFC00000u);
  o = fx.ops(0, false, false, false, true, false);
  EXPECT_EQ(o->bf16_widening_add(0x00000001, 0x00000001), 0x00000002u);
  o = fx.ops(0, false, false, false, true, true);
  EXPECT_EQ(o->bf16_widening_add(0x00000001, 0x00000001), 0u);
  o = fx.ops(0, false, true, false, false, false);
  EXPECT_EQ(o->bf16_widening_mul(0x00800000, 0x3F000000), 0u);
  o = fx.ops(0, false, true, true, true, false);
  EXPECT_EQ(o->bf16_widening_mul(0x00800000, 0x3F000000), 0u);  // still subnormal: flushed
  EXPECT_TRUE(fx.sink.raises.empty());
}

// ---- Integer estimates -------------------------------------------------------------------

TEST(Estimates, TablesAndWidths) {
  // The operand is read as a fraction of 2^32 and the estimate as nine bits worth 1/256 each: 0.5
  // gives 511/256, just under 2. An operand below 0.5 would need an estimate of more than 2, so it
  // gives all ones.
  EXPECT_EQ(unsigned_recip_estimate(0x80000000u), 0xFF800000u);
  EXPECT_EQ(unsigned_recip_estimate(0x7FFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(unsigned_recip_estimate(0xFFFFFFFFu), 0x80000000u);
  EXPECT_EQ(unsigned_rsqrt_estimate(0x40000000u), 511u << 23);
  // The square root form accepts operands from 0.25 up and gives all ones below that.
  EXPECT_EQ(unsigned_rsqrt_estimate(0x3FFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(unsigned_rsqrt_estimate(0x80000000u), 361u << 23);
  // From 0.5 up the table steps by 1 << 24, so bit 23 has no effect and this operand shares the
  // entry of 0x80000000.
  EXPECT_EQ(unsigned_rsqrt_estimate(0x80800000u), 361u << 23);
  EXPECT_EQ(unsigned_recip_estimate(uint64_t(0x8000000000000000ull)), 0xFF80000000000000ull);
  EXPECT_EQ(unsigned_recip_estimate(uint64_t(0x7FFFFFFFFFFFFFFFull)), ~uint64_t(0));
  EXPECT_EQ(unsigned_rsqrt_estimate(uint64_t(0x3FFFFFFFFFFFFFFFull)), ~uint64_t(0));
  const uint32_t recip_head[] = {511, 509, 507, 505, 503, 501, 499, 497};
  const uint32_t low_head[] = {511, 509, 507, 505, 503, 501, 499, 498};
  const uint32_t high_head[] = {361, 360, 359, 357, 356, 355, 353, 352};
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(unsigned_recip_estimate((256 + i) << 23) >> 23, recip_head[i]) << i;
    EXPECT_EQ(unsigned_rsqrt_estimate((128 + i) << 23) >> 23, low_head[i]) << i;
    EXPECT_EQ(unsigned_rsqrt_estimate((128 + i) << 24) >> 23, high_head[i]) << i;
  }
  std::mt19937_64 rng(71);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t v = rng();
    // Every estimate lies in range, sits in the top nine bits, and is within about one part in
    // 256 of the real value; the 64-bit form is the 32-bit one of the top word.
    const uint32_t top = uint32_t(v >> 32);
    const uint64_t r64 = unsigned_recip_estimate(v), q64 = unsigned_rsqrt_estimate(v);
    ASSERT_EQ(r64, top >> 31 ? uint64_t(unsigned_recip_estimate(top)) << 32 : ~uint64_t(0));
    ASSERT_EQ(q64, top >> 30 ? uint64_t(unsigned_rsqrt_estimate(top)) << 32 : ~uint64_t(0));
    const double x = double(v) / 18446744073709551616.0;
    if (top >> 31) {
      // Shifting by 55 leaves the nine estimate bits. For x = 0.5 they are 511, so est is 1/256
      // below the true 2.0.
      const double est = double(r64 >> 55) / 256.0;
      ASSERT_NEAR(est, 1.0 / x, 2.5 / 256) << v;
      ASSERT_EQ(r64 & ((uint64_t(1) << 55) - 1), 0u);
    }
    if (top >> 30) {
      const double est = double(q64 >> 55) / 256.0;
      ASSERT_NEAR(est, 1.0 / std::sqrt(x), 4.0 / 256) << v;
      ASSERT_GE(q64 >> 55, 256u);
    }
  }
}

// ---- Printing ----------------------------------------------------------------------------

TEST(Print, SingleAndDoubleText) {
  // The 23 fraction bits print as a group of three and four groups of five, followed by the
  // unbiased exponent and the raw bits.
  EXPECT_EQ(format_single_bits(0x3f800000u), "+1.000 00000 00000 00000 00000 * 2^0 [0x3f800000]");
  EXPECT_EQ(format_single_bits(0x80000000u), "-0.0 [0x80000000]");
  // A subnormal prints a leading 0 and the fixed exponent -126 instead of being normalised.
  EXPECT_EQ(format_single_bits(0x00000001u), "+0.000 00000 00000 00000 00001 * 2^-126 [0x00000001]");
  EXPECT_EQ(format_single_bits(0x7fc00000u), "+QNaN [0x7fc00000]");
  EXPECT_EQ(format_single_bits(0xff800001u), "-SNaN [0xff800001]");
  EXPECT_EQ(format_single_bits(0x7f800000u), "+Infinity [0x7f800000]");
  EXPECT_EQ(format_single_bits(0xc0490fdbu), "-1.100 10010 00011 11110 11011 * 2^1 [0xc0490fdb]");
  // 52 fraction bits make a group of two and ten groups of five.
  std::string two = "+1.00 ";
  for (int i = 0; i < 10; ++i) two += "00000 ";
  EXPECT_EQ(format_double_bits(0x4000000000000000ull), two + "* 2^1 [0x4000000000000000]");
  const std::string d = format_double_bits(0x0000000000000003ull);
  EXPECT_EQ(d.substr(0, 3), "+0.");
  EXPECT_NE(d.find("00011 * 2^-1022 [0x0000000000000003]"), std::string::npos) << d;
  EXPECT_EQ(format_double_bits(0xfff0000000000000ull), "-Infinity [0xfff0000000000000]");
}

}  // namespace
