// The two-product sum and the brain-float multiply-adds: MPFR models of the cut products and
// of the single rounding, the object's own multiply and add for the unfused evaluation.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// Comparisons look at these six flags only; other bits that a raise carries are dropped.
constexpr uint32_t kFlagMask = FLAG_IOC | FLAG_DZC | FLAG_OFC | FLAG_UFC | FLAG_IXC | FLAG_IDC;

// Owns one sink and one context for a whole test. The sink is declared first so that it exists
// before the context receives its address, and outlives it.
struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
  // Sets the modes, empties the sink and picks the operations object. The modes ah, ebf, fiz and
  // ufe are not table indices but live in the shared context, so finish with one configuration
  // before asking for the next. Flags then accumulate until the next call or an explicit clear.
  VFP_Operations* ops(int rm, bool dn, bool fz, bool ah, bool ebf = false, bool fiz = false,
                      bool ufe = false) {
    ctx.ah = ah;
    ctx.ebf = ebf;
    ctx.fiz = fiz;
    ctx.fz16 = fz;
    ctx.underflow_trap_effective = ufe;
    sink.clear();
    return ctx.ops_table[dn][fz][fz][rm];
  }
  uint32_t flags() const { return sink.flags() & kFlagMask; }
};

// Chooses the entry point by width. The operands pair as a * c + b * d, not a * b + c * d. Width
// 16 means half here, so kBf16 must not be passed.
uint64_t dot2(VFP_Operations* o, const Format& f, uint64_t a, uint64_t b, uint64_t c, uint64_t d,
              bool fused, bool raise_invalid) {
  if (f.width() == 64) return o->dot2_double(a, b, c, d, fused, raise_invalid);
  if (f.width() == 32)
    return o->dot2_single(uint32_t(a), uint32_t(b), uint32_t(c), uint32_t(d), fused,
                          raise_invalid);
  return o->dot2_half(uint16_t(a), uint16_t(b), uint16_t(c), uint16_t(d), fused, raise_invalid);
}

// A finite nonzero pattern, normal or (rarely) subnormal; `short_sig` keeps half the precision
// so that products are exact.
uint64_t finite_value(std::mt19937_64& rng, const Format& f, bool short_sig) {
  uint64_t v;
  // Draws again for NaNs, infinities and both zeros, which the MPFR model does not cover.
  do v = random_value(rng, f);
  while (is_nan_bits(f, v) || ((v >> f.fbits()) & ((uint64_t(1) << f.ebits) - 1)) ==
                                  (uint64_t(1) << f.ebits) - 1 ||
         (v & ((uint64_t(1) << (f.width() - 1)) - 1)) == 0);
  // Leaves at most p/2 significant bits, so a product fits in p: half clears 6 of 10 fraction bits
  // and keeps 5 with the hidden one, for a product of at most 10 bits against 11. The sign bit is
  // kept.
  if (short_sig) v &= ~((uint64_t(1) << (f.fbits() - f.p / 2 + 1)) - 1) | (uint64_t(1) << f.fbits() << f.ebits);
  // A small subnormal may lose its only set bits above. Half 0x0003 becomes 0 and is replaced by
  // 0x3C00, or 1.0 with v's sign.
  if ((v & ((uint64_t(1) << (f.width() - 1)) - 1)) == 0) v |= uint64_t(f.bias()) << f.fbits();
  return v;
}

// The fused evaluation's model: each product cut to p bits (toward zero, unbounded exponent),
// the exact sum, one rounding with the quiet step's flush rule.
uint64_t model_fused(const Format& f, uint64_t a, uint64_t b, uint64_t c, uint64_t d, int rm,
                     bool fz, bool ah_and_ebf) {
  // The products live in p-bit variables, so multiplying with MPFR_RNDZ is itself the cut; the
  // operands and the sum are wide. Only bits are returned, because the fused form is expected to
  // raise nothing for finite operands.
  mpfr_t x, y, p1, p2, s;
  mpfr_inits2(4400, x, y, s, nullptr);
  mpfr_inits2(f.p, p1, p2, nullptr);
  ref_set_bits(x, f, a);
  ref_set_bits(y, f, c);
  mpfr_mul(p1, x, y, MPFR_RNDZ);
  ref_set_bits(x, f, b);
  ref_set_bits(y, f, d);
  mpfr_mul(p2, x, y, MPFR_RNDZ);
  mpfr_add(s, p1, p2, MPFR_RNDN);  // exact: 4400 bits span every double exponent
  uint64_t bits;
  if (mpfr_zero_p(s)) {
    // Two zero products of the same sign keep that sign. Any other zero sum is +0, or -0 when
    // rounding down.
    const bool n1 = mpfr_signbit(p1), n2 = mpfr_signbit(p2);
    bits = (n1 == n2 && mpfr_zero_p(p1)) ? uint64_t(n1) << (f.width() - 1)
                                         : (rm == 2 ? uint64_t(1) << (f.width() - 1) : 0);
  } else {
    // Tininess is judged after rounding only when AH and EBF are both set; AH alone keeps the test
    // before rounding.
    bits = ref_round(s, f, RefMode{rm, ah_and_ebf, fz, false, true}).bits;
  }
  mpfr_clears(x, y, p1, p2, s, nullptr);
  return bits;
}

TEST(Dot2, FusedMatchesCutProductModelInEveryMode) {
  Fixture fx;
  std::mt19937_64 rng(91);
  const Format* formats[] = {&kDouble, &kSingle, &kHalf};
  for (const Format* f : formats)
    for (int rm = 0; rm < 5; ++rm)
      for (int mode = 0; mode < 8; ++mode) {
        // The three bits of mode run through every combination of flush, AH and EBF.
        const bool fz = mode & 1, ah = mode & 2, ebf = mode & 4;
        for (int i = 0; i < 150; ++i) {
          // Every second round uses short operands with exact products, so the sum is also checked
          // where the cut changes nothing.
          const bool short_sig = i % 2;
          const uint64_t a = finite_value(rng, *f, short_sig), c = finite_value(rng, *f, short_sig);
          uint64_t b = finite_value(rng, *f, short_sig), d = finite_value(rng, *f, short_sig);
          if (i % 5 == 0) {  // near cancellation: b x d close to -(a x c)
            // b is -a and d is c plus 0, 1 or 2 units. With 0 the products cancel exactly and the
            // sign of zero is tested; otherwise few bits remain.
            b = a ^ (uint64_t(1) << (f->width() - 1));
            d = c + (rng() % 3);
          }
          // Subnormal operands stay unflushed here (FIZ clear, and with FZ only under AH).
          const bool subs = is_subnormal_bits(*f, a) || is_subnormal_bits(*f, b) ||
                            is_subnormal_bits(*f, c) || is_subnormal_bits(*f, d);
          if (subs && fz && !ah) continue;
          VFP_Operations* o = fx.ops(rm, false, fz, ah, ebf);
          const uint64_t got = dot2(o, *f, a, b, c, d, true, true);
          const uint64_t want = model_fused(*f, a, b, c, d, rm, fz, ah && ebf);
          ASSERT_EQ(got, want) << "w" << f->width() << " " << hex(a) << " " << hex(b) << " "
                               << hex(c) << " " << hex(d) << " rm " << rm << " mode " << mode;
          // Rounding, overflow and underflow stay silent in the fused form, although raise_invalid
          // is set.
          ASSERT_TRUE(fx.sink.raises.empty());
        }
      }
}

TEST(Dot2, UnfusedIsTheObjectsMultiplyAndAdd) {
  Fixture fx;
  std::mt19937_64 rng(92);
  const Format* formats[] = {&kDouble, &kSingle, &kHalf};
  for (const Format* f : formats)
    for (int rm = 0; rm < 5; ++rm)
      for (int i = 0; i < 300; ++i) {
        const uint64_t a = finite_value(rng, *f, false), b = finite_value(rng, *f, false),
                       c = finite_value(rng, *f, false), d = finite_value(rng, *f, false);
        const bool fz = i % 2;
        VFP_Operations* o = fx.ops(rm, false, fz, false);
        const uint64_t got = dot2(o, *f, a, b, c, d, false, true);
        const uint32_t got_flags = fx.flags();
        // The reference steps use the same sink, so the dot product's flags are saved and cleared
        // first.
        fx.sink.clear();
        uint64_t want;
        // The two products are function arguments, whose evaluation order is unspecified. That is
        // harmless here, since only the joined flags are compared; the next test checks the order.
        if (f->width() == 64)
          want = o->add_double(o->mul_double(a, c), o->mul_double(b, d));
        else if (f->width() == 32)
          want = o->add_single(o->mul_single(uint32_t(a), uint32_t(c)),
                               o->mul_single(uint32_t(b), uint32_t(d)));
        else
          want = o->add_half(o->mul_half(uint16_t(a), uint16_t(c)),
                             o->mul_half(uint16_t(b), uint16_t(d)));
        ASSERT_EQ(got, want) << hex(a);
        ASSERT_EQ(got_flags, fx.flags()) << hex(a);
      }
}

// The unfused sum raises what its own steps raise, in their order: a*c, then b*d, then the
// sum (a sink that takes the first trap sees the first product's).
TEST(Dot2, UnfusedRaisesItsStepsInOrder) {
  Fixture fx;
  const uint64_t third = 0x3FD5555555555555, huge = 0x7FE0000000000000;  // inexact; overflows
  struct Case {
    uint64_t a, b, c, d;
  } cases[] = {{third, huge, third, huge}, {huge, third, huge, third}};
  for (const Case& k : cases) {
    VFP_Operations* o = fx.ops(0, false, false, false);
    const uint64_t got = o->dot2_double(k.a, k.b, k.c, k.d, false, true);
    // Copied because the sink is cleared and refilled by the separate steps.
    const std::vector<RecordingSink::Raise> raised = fx.sink.raises;
    fx.sink.clear();
    // Separate statements force a * c before b * d, which nested calls would not.
    const uint64_t first = o->mul_double(k.a, k.c);
    const uint64_t second = o->mul_double(k.b, k.d);
    EXPECT_EQ(got, o->add_double(first, second));
    // Stops the test on a length mismatch, before the loop indexes both lists.
    ASSERT_EQ(raised.size(), fx.sink.raises.size()) << hex(k.a);
    for (size_t i = 0; i < raised.size(); ++i) {
      EXPECT_EQ(raised[i].cumulative, fx.sink.raises[i].cumulative) << hex(k.a) << " raise " << i;
      EXPECT_EQ(raised[i].trapped, fx.sink.raises[i].trapped) << hex(k.a) << " raise " << i;
    }
  }
}

TEST(Dot2, SpecialOperandsAndEdgeCases) {
  Fixture fx;
  const uint32_t one = 0x3F800000, two = 0x40000000, three = 0x40400000, inf = 0x7F800000;
  // Each row gives operands, evaluation form, modes, result and flags. Row three shows the cut: (1
  // + 2^-23) * (1.5 + 2^-23) is 1.5 plus slightly more than 2.5 units, cut to 0x3FC00002 without a
  // flag. Unfused, the same product rounds to 0x3FC00003 and is inexact.
  struct Case {
    uint32_t a, b, c, d;
    bool fused, raise;
    int rm;
    bool dn, ah;
    uint32_t want, flags;
  } cases[] = {
      {one, one, two, three, true, true, 0, false, false, 0x40A00000, 0},
      {one, one, two, three, false, true, 0, false, false, 0x40A00000, 0},
      {0x3F800001, 0, 0x3FC00001, 0, true, true, 0, false, false, 0x3FC00002, 0},
      {0x3F800001, 0, 0x3FC00001, 0, false, true, 0, false, false, 0x3FC00003, FLAG_IXC},
      {0, 0x80000000, one, one, true, true, 0, false, false, 0, 0},
      {0, 0x80000000, one, one, true, true, 2, false, false, 0x80000000, 0},
      {0x80000000, 0x80000000, one, one, true, true, 0, false, false, 0x80000000, 0},
      {inf, one, 0, one, true, true, 0, false, false, 0x7FC00000, FLAG_IOC},
      {inf, one, 0, one, true, false, 0, false, false, 0x7FC00000, 0},
      {inf, one, 0, one, false, true, 0, false, true, 0xFFC00000, FLAG_IOC},
      {inf, inf, one, 0xBF800000, true, true, 0, false, false, 0x7FC00000, FLAG_IOC},
      {inf, inf, one, one, true, true, 0, false, false, inf, 0},
      {0x7FC00001, 0x7F800002, one, one, true, true, 0, false, false, 0x7FC00002, FLAG_IOC},
      {0x7FC00001, 0x7F800002, one, one, true, true, 0, true, false, 0x7FC00000, FLAG_IOC},
      {0x7FC00001, 0, one, inf, true, true, 0, false, false, 0x7FC00001, 0},
      {0x00000001, 0, one, one, true, true, 0, false, false, 0x00000001, 0},
  };
  // Among the NaN rows, a signalling operand wins over an earlier quiet one and is quieted,
  // 0x7F800002 to 0x7FC00002. A quiet NaN wins over 0 * infinity without raising invalid. With
  // raise false, infinity * 0 still gives the default NaN, but silently.
  for (const Case& c : cases) {
    VFP_Operations* o = fx.ops(c.rm, c.dn, false, c.ah);
    EXPECT_EQ(o->dot2_single(c.a, c.b, c.c, c.d, c.fused, c.raise), c.want)
        << hex(c.a) << " " << hex(c.b) << " " << hex(c.c) << " " << hex(c.d);
    EXPECT_EQ(fx.flags(), c.flags) << hex(c.a) << " " << hex(c.b);
  }
  VFP_Operations* o = fx.ops(0, false, false, false, false, true);  // FIZ flushes the fused inputs
  EXPECT_EQ(o->dot2_single(0x00000001, 0, one, one, true, true), 0u);
  // 1 * 1 + 1 * -1 cancels exactly: +0 in nearest, and -0 when rounding down below.
  o = fx.ops(0, false, false, false);
  EXPECT_EQ(o->dot2_double(0x3FF0000000000000ull, 0x3FF0000000000000ull, 0x3FF0000000000000ull,
                           0xBFF0000000000000ull, true, true),
            0u);
  o = fx.ops(2, false, false, false);
  EXPECT_EQ(o->dot2_double(0x3FF0000000000000ull, 0x3FF0000000000000ull, 0x3FF0000000000000ull,
                           0xBFF0000000000000ull, true, true),
            0x8000000000000000ull);
  EXPECT_EQ(o->dot2_half(0x3C00, 0x3C00, 0x3C00, 0x3C00, true, true), 0x4000);
  // Covers the two calls since the last ops(), which emptied the sink.
  EXPECT_TRUE(fx.sink.raises.empty());
}

// ---- Brain-float multiply-adds -----------------------------------------------------------

TEST(Bf16Fma, MatchesReferenceInEveryModeCombination) {
  Fixture fx;
  std::mt19937_64 rng(93);
  mpfr_t x, y, z, r;
  mpfr_inits2(1024, x, y, z, r, nullptr);
  for (int rm = 0; rm < 5; ++rm)
    for (int mode = 0; mode < 8; ++mode) {
      // Here the third bit is the underflow trap, which decides whether an exact subnormal result
      // raises underflow.
      const bool fz = mode & 1, ah = mode & 2, ufe = mode & 4;
      for (int i = 0; i < 300; ++i) {
        uint16_t v[3];
        for (uint16_t& e : v) {
          // Normal operands only, so no input flush or NaN choice enters the comparison;
          // subnormals can still appear as results.
          do e = uint16_t(random_value(rng, kBf16));
          while (((e >> 7) & 0xFF) == 0xFF || ((e >> 7) & 0xFF) == 0);  // finite normal
        }
        if (i % 4 == 0) v[2] = uint16_t(v[2] ^ 0x8000);
        VFP_Operations* o = fx.ops(rm, false, fz, ah, false, false, ufe);
        const uint16_t got = o->bf16_fma(v[0], v[1], v[2]);
        ref_set_bits(x, kBf16, v[0]);
        ref_set_bits(y, kBf16, v[1]);
        ref_set_bits(z, kBf16, v[2]);
        mpfr_fma(r, x, y, z, MPFR_RNDN);  // exact: 1024 bits span the single exponent range
        RefResult want{0, 0};
        // The product of two normals is never zero, so a zero sum is an exact cancellation and its
        // sign depends on the rounding mode alone.
        if (mpfr_zero_p(r))
          want.bits = rm == 2 ? 0x8000 : 0;
        else
          want = ref_round(r, kBf16, RefMode{rm, ah, fz, ufe, true});
        ASSERT_EQ(got, want.bits) << hex(v[0]) << " " << hex(v[1]) << " " << hex(v[2]) << " rm "
                                  << rm << " mode " << mode;
        ASSERT_EQ(fx.flags(), want.flags) << hex(v[0]) << " " << hex(v[1]) << " " << hex(v[2])
                                          << " rm " << rm << " mode " << mode;
      }
    }
  mpfr_clears(x, y, z, r, nullptr);
}

TEST(Bf16Fma, WideningFormUnderAlternateHandlingFlushesSilently) {
  Fixture fx;
  std::mt19937_64 rng(94);
  mpfr_t x, y, z, r;
  mpfr_inits2(1024, x, y, z, r, nullptr);
  for (int rm = 0; rm < 5; ++rm)
    for (int i = 0; i < 600; ++i) {
      uint32_t v[3];
      for (uint32_t& e : v) {
        do e = uint32_t(random_value(rng, kSingle));
        while (is_nan_bits(kSingle, e) || ((e >> 23) & 0xFF) == 0xFF);
      }
      const bool fz = i % 2;
      VFP_Operations* o = fx.ops(rm, false, fz, true);
      const uint32_t got = o->bf16_widening_fma(v[0], v[1], v[2]);
      // The model receives subnormal inputs as zeros of the same sign, as the operation must treat
      // them under AH.
      for (uint32_t& e : v)
        if (is_subnormal_bits(kSingle, e)) e &= 0x80000000u;
      ref_set_bits(x, kSingle, v[0]);
      ref_set_bits(y, kSingle, v[1]);
      ref_set_bits(z, kSingle, v[2]);
      mpfr_fma(r, x, y, z, MPFR_RNDN);
      uint32_t want;
      if (mpfr_zero_p(r)) {
        // A zero sum keeps its sign only if the product and the addend are both zeros of that
        // sign. Otherwise it is +0, or -0 when rounding down.
        const bool pz = (v[0] & 0x7FFFFFFF) == 0 || (v[1] & 0x7FFFFFFF) == 0;
        const uint32_t ps = (v[0] ^ v[1]) & 0x80000000u;
        want = (pz && (v[2] & 0x7FFFFFFF) == 0 && ps == (v[2] & 0x80000000u))
                   ? ps
                   : (rm == 2 ? 0x80000000u : 0u);
      } else {
        // The model's flush is on whatever fz is, so both fz values must give the same flushed
        // result under AH.
        want = uint32_t(ref_round(r, kSingle, RefMode{rm, true, true, false, true}).bits);
      }
      ASSERT_EQ(got, want) << hex(v[0]) << " " << hex(v[1]) << " " << hex(v[2]) << " rm " << rm;
      ASSERT_TRUE(fx.sink.raises.empty());
      // With AH clear it is the single-precision fused multiply-add, flags and all.
      o = fx.ops(rm, false, fz, false);
      const uint32_t plain = o->bf16_widening_fma(v[0], v[1], v[2]);
      const auto plain_raises = fx.sink.raises.size();
      const uint32_t plain_flags = fx.flags();
      fx.sink.clear();
      ASSERT_EQ(plain, o->fma_single(v[0], v[1], v[2]));
      ASSERT_EQ(plain_flags, fx.flags());
      // The number of raises is compared as well, since equal joined flags could hide an extra or
      // missing raise.
      ASSERT_EQ(plain_raises, fx.sink.raises.size());
    }
  mpfr_clears(x, y, z, r, nullptr);
}

TEST(Bf16Fma, EdgeCases) {
  Fixture fx;
  VFP_Operations* o = fx.ops(0, false, false, false);
  // (1 + 2^-7)^2 is 1 + 2^-6 + 2^-14, and the addend is -2^-14, so the sum is exactly 0x3F82.
  // Rounding the product first would reach the same bits but leave an inexact flag.
  EXPECT_EQ(o->bf16_fma(0x3F81, 0x3F81, 0xB880), 0x3F82);
  EXPECT_EQ(fx.flags(), 0u);
  // 3 * 3 - 9 cancels to +0; rounding down gives 0x8000 further on.
  EXPECT_EQ(o->bf16_fma(0x4040, 0x4040, 0xC110), 0x0000);
  // The addend 2^-8 is half a unit at 1.0, a tie that goes to even. Rounding up takes the same
  // operands to 0x3F81.
  EXPECT_EQ(o->bf16_fma(0x3F80, 0x3F80, 0x3B80), 0x3F80);
  EXPECT_EQ(fx.flags(), FLAG_IXC);
  o = fx.ops(1, false, false, false);
  EXPECT_EQ(o->bf16_fma(0x3F80, 0x3F80, 0x3B80), 0x3F81);
  o = fx.ops(2, false, false, false);
  EXPECT_EQ(o->bf16_fma(0x4040, 0x4040, 0xC110), 0x8000);
  o = fx.ops(0, false, false, false);
  // Infinity * 0 with a quiet NaN addend returns that NaN and raises invalid; under AH the result
  // is the same but silent.
  EXPECT_EQ(o->bf16_fma(0x7F80, 0x0000, 0x7FC0), 0x7FC0);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  o = fx.ops(0, false, false, true);
  EXPECT_EQ(o->bf16_fma(0x7F80, 0x0000, 0x7FC0), 0x7FC0);
  EXPECT_EQ(fx.flags(), 0u);

  o = fx.ops(0, false, false, false);
  // 2^-126 * 0.5 is an exact subnormal: no flag here, underflow once the trap is enabled, and zero
  // under AH.
  EXPECT_EQ(o->bf16_widening_fma(0x00800000, 0x3F000000, 0), 0x00400000u);
  EXPECT_EQ(fx.flags(), 0u);
  o = fx.ops(0, false, false, false, false, false, true);
  EXPECT_EQ(o->bf16_widening_fma(0x00800000, 0x3F000000, 0), 0x00400000u);
  EXPECT_EQ(fx.flags(), FLAG_UFC);
  o = fx.ops(0, false, false, true);
  EXPECT_EQ(o->bf16_widening_fma(0x00800000, 0x3F000000, 0), 0u);
  // The exact product would be the normal 2^-126, yet the result is zero because the subnormal
  // input is flushed first. With AH clear the same operands give 0x00800000.
  EXPECT_EQ(o->bf16_widening_fma(0x00400000, 0x40000000, 0), 0u);
  EXPECT_EQ(o->bf16_widening_fma(0x7F800000, 0, 0x3F800000), 0xFFC00000u);
  // The signalling factor wins over the quiet addend and is returned quieted, with its payload
  // kept.
  EXPECT_EQ(o->bf16_widening_fma(0x7F800001, 0x3F800000, 0x7FC00000), 0x7FC00001u);
  EXPECT_EQ(o->bf16_widening_fma(0x7F7FFFFF, 0x40000000, 0), 0x7F800000u);
  EXPECT_EQ(o->bf16_widening_fma(0x3F800001, 0x3F800001, 0), 0x3F800002u);
  // None of the six calls above raised anything, though they include an overflow, an invalid
  // product and an inexact result.
  EXPECT_TRUE(fx.sink.raises.empty());
  o = fx.ops(3, false, false, true);
  // Toward zero, the same overflow stops at the largest finite number.
  EXPECT_EQ(o->bf16_widening_fma(0x7F7FFFFF, 0x40000000, 0), 0x7F7FFFFFu);
  EXPECT_TRUE(fx.sink.raises.empty());
  o = fx.ops(0, false, false, false);
  EXPECT_EQ(o->bf16_widening_fma(0x00400000, 0x40000000, 0), 0x00800000u);
  EXPECT_EQ(fx.flags(), 0u);
  // With AH clear the default NaN has its sign clear and invalid is raised, against the silent
  // 0xFFC00000 under AH.
  EXPECT_EQ(o->bf16_widening_fma(0x7F800000, 0, 0x3F800000), 0x7FC00000u);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  o = fx.ops(0, false, false, false);
  EXPECT_EQ(o->bf16_widening_fma(0x3F800001, 0x3F800001, 0), 0x3F800002u);
  EXPECT_EQ(fx.flags(), FLAG_IXC);
}

}  // namespace
