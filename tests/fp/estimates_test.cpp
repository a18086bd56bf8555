// The general object's reciprocal and reciprocal-square-root estimates, reciprocal exponent and
// Newton-Raphson steps: documented cases bit for bit, and every half-precision input against
// an MPFR accuracy bound.
#include <gtest/gtest.h>

#include <random>

#include "fp/vfp_context.h"
#include "fp/vfp_general.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
  VFP_General_Implementations* g() { return ctx.general; }
};

// |x * r - 1| (recip) or |x * r^2 - 1| (rsqrt) for patterns x and r, exactly in MPFR.
double relative_error(uint64_t x, uint64_t r, bool rsqrt, const Format& f = kHalf) {
  mpfr_t a, b, p;
  mpfr_inits2(200, a, b, p, (mpfr_ptr)0);
  ref_set_bits(a, f, x);
  ref_set_bits(b, f, r);
  mpfr_mul(p, a, b, MPFR_RNDN);
  if (rsqrt) mpfr_mul(p, p, b, MPFR_RNDN);
  mpfr_sub_ui(p, p, 1, MPFR_RNDN);
  const double e = mpfr_get_d(p, MPFR_RNDN);
  mpfr_clears(a, b, p, (mpfr_ptr)0);
  return e < 0 ? -e : e;
}

}  // namespace

TEST(Estimates, DocumentedCases) {
  Fixture fx;
  auto* g = fx.g();
  VFP_Context& c = fx.ctx;
  EXPECT_EQ(g->recip_estimate_single(0x40000000, true), 0x3EFF8000u);
  EXPECT_EQ(g->rsqrt_estimate_single(0x40800000, true), 0x3EFF8000u);
  EXPECT_EQ(g->rsqrt_estimate_single(0x7F800000, true), 0u);
  EXPECT_EQ(g->recip_estimate_half(0xFC00, true), 0x8000);
  EXPECT_EQ(fx.sink.flags(), 0u);

  EXPECT_EQ(g->recip_estimate_half(0x0000, true), 0x7C00);
  EXPECT_EQ(fx.sink.flags(), FLAG_DZC);
  fx.sink.clear();

  // 2^-130: a denormal whose two top fraction bits are clear overflows.
  const uint32_t tiny = 0x00080000;
  c.set_rmode(3);
  EXPECT_EQ(g->recip_estimate_single(tiny, true), 0x7F7FFFFFu);
  EXPECT_EQ(fx.sink.flags(), FLAG_OFC | FLAG_IXC);
  c.set_rmode(0);
  EXPECT_EQ(g->recip_estimate_single(tiny, true), 0x7F800000u);
  c.set_rmode(1);
  EXPECT_EQ(g->recip_estimate_single(tiny | 0x80000000u, true), 0xFF7FFFFFu);
  c.set_rmode(0);
  fx.sink.clear();

  c.set_fz(true);
  EXPECT_EQ(g->recip_estimate_single(0x7F000000, true), 0u);
  EXPECT_EQ(fx.sink.flags(), FLAG_UFC);
  c.set_fz(false);
  fx.sink.clear();

  EXPECT_EQ(g->rsqrt_estimate_single(0xBF800000, true), 0x7FC00000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  fx.sink.clear();
  c.set_ah(true);
  EXPECT_EQ(g->rsqrt_estimate_single(0xBF800000, true), 0xFFC00000u);
  EXPECT_EQ(fx.sink.flags(), 0u);
}

TEST(Estimates, IncreasedPrecisionOnlyWhenAllThreeHold) {
  // 1/1.5 and 1/sqrt(1.25): 8 fraction bits from the small tables, 12 from the large ones.
  for (bool increased : {false, true})
    for (bool ah : {false, true})
      for (bool controlled : {false, true}) {
        RecordingSink sink;
        VFP_Context ctx(&sink, true, increased, true);
        ctx.set_ah(ah);
        const bool precise = increased && ah && controlled;
        SCOPED_TRACE(std::to_string(increased) + std::to_string(ah) + std::to_string(controlled));
        EXPECT_EQ(ctx.general->recip_estimate_single(0x3FC00000, controlled),
                  precise ? 0x3F2AA000u : 0x3F2A8000u);
        EXPECT_EQ(ctx.general->rsqrt_estimate_single(0x3FA00000, controlled),
                  precise ? 0x3F64F000u : 0x3F648000u);
        // Double never uses the large tables.
        EXPECT_EQ(ctx.general->recip_estimate_double(0x3FF8000000000000, controlled),
                  0x3FE5500000000000u);
      }
}

TEST(Estimates, ExhaustiveHalfWithinTableAccuracy) {
  for (bool fz16 : {false, true}) {
    Fixture fx;
    fx.ctx.set_fz16(fz16);
    auto* g = fx.g();
    for (uint32_t x = 0; x < 0x10000; ++x) {
      const uint16_t h = uint16_t(x);
      const uint16_t mag = h & 0x7FFF;
      const bool neg = (h & 0x8000) != 0;
      if (mag > 0x7C00) continue;  // NaNs are covered by the case tables
      fx.sink.clear();
      const uint16_t r = g->recip_estimate_half(h, true);
      const uint16_t q = g->rsqrt_estimate_half(h, true);
      SCOPED_TRACE(hex(h) + " -> " + hex(r) + ", " + hex(q));
      ASSERT_EQ(r & 0x8000, h & 0x8000);
      const bool sub = mag < 0x400;
      if (mag == 0 || (sub && fz16)) {
        ASSERT_EQ(r & 0x7FFF, 0x7C00);
        ASSERT_EQ(q, neg ? 0xFC00 : 0x7C00);
        continue;
      }
      if (mag == 0x7C00) {
        ASSERT_EQ(r & 0x7FFF, 0);
        ASSERT_EQ(q, neg ? 0x7E00 : 0x0000);
        continue;
      }
      if (neg) {
        ASSERT_EQ(q, 0x7E00);
      } else {
        ASSERT_LT(relative_error(h, q, true), 1.0 / 128);
      }
      if (sub && mag < 0x100) {
        ASSERT_EQ(r & 0x7FFF, 0x7C00);  // round to nearest: overflow to infinity
        continue;
      }
      if (fz16 && mag >= 0x7400) {  // 2^14 and above flush to zero
        ASSERT_EQ(r & 0x7FFF, 0);
        ASSERT_EQ(fx.sink.flags() & FLAG_UFC, FLAG_UFC);
        continue;
      }
      ASSERT_LT(relative_error(mag, r & 0x7FFF, false), 1.0 / 256);
      // Nine significant bits at most: the estimate is exactly a 9-bit table value.
      uint32_t sig = (r & 0x3FF) | ((r & 0x7C00) ? 0x400u : 0u);
      while (sig && !(sig & 1)) sig >>= 1;
      ASSERT_LT(sig, 0x200u);
    }
  }
}

TEST(Estimates, ReciprocalExponentExhaustiveHalf) {
  Fixture fx;
  auto* g = fx.g();
  for (uint32_t x = 0; x < 0x10000; ++x) {
    const uint16_t h = uint16_t(x);
    const uint16_t mag = h & 0x7FFF;
    const uint16_t r = g->recip_exponent_half(h);
    SCOPED_TRACE(hex(h) + " -> " + hex(r));
    if (mag > 0x7C00) {
      ASSERT_EQ(r, 0x7E00 | (h & 0x8000) | (h & 0x3FF));
      continue;
    }
    ASSERT_EQ(r & 0x8000, h & 0x8000);
    ASSERT_EQ(r & 0x3FF, 0);  // a power of two or zero
    if (mag == 0x7C00) {
      ASSERT_EQ(r & 0x7FFF, 0);
    } else if (mag < 0x400) {
      ASSERT_EQ(r & 0x7FFF, 30 << 10);
    } else {
      // x * r lies in [2, 4): r is the power of two that brings x's exponent to 1.
      mpfr_t a, b;
      mpfr_inits2(64, a, b, (mpfr_ptr)0);
      ref_set_bits(a, kHalf, mag);
      ref_set_bits(b, kHalf, r & 0x7FFF);
      mpfr_mul(a, a, b, MPFR_RNDN);
      ASSERT_GE(mpfr_cmp_ui(a, 2), 0);
      ASSERT_LT(mpfr_cmp_ui(a, 4), 0);
      mpfr_clears(a, b, (mpfr_ptr)0);
    }
  }
  // Single: a signalling NaN is quieted and raises invalid unless alternate handling is on.
  fx.sink.clear();
  EXPECT_EQ(g->recip_exponent_single(0x7F800001), 0x7FC00001u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  fx.sink.clear();
  fx.ctx.set_ah(true);
  EXPECT_EQ(g->recip_exponent_single(0x00000001), 0x7F000000u);
  EXPECT_EQ(g->recip_exponent_single(0x7F800001), 0x7FC00001u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  fx.ctx.set_ah(false);
  fx.ctx.set_fz(true);
  EXPECT_EQ(g->recip_exponent_double(0x8000000000000001), 0xFFE0000000000000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
}

TEST(Estimates, StepsFlushComputeAndNeverTrap) {
  Fixture fx;
  auto* g = fx.g();
  fx.ctx.trap_enables = 0x9f;
  // 2 - 0.5*3 and (3 - 1*2) / 2.
  EXPECT_EQ(g->recip_step_single(0x3F000000, 0x40400000), 0x3F000000u);
  EXPECT_EQ(g->rsqrt_step_single(0x3F800000, 0x40000000), 0x3F000000u);
  EXPECT_EQ(g->recip_step_double(0x7FF0000000000000, 0x8000000000000000), 0x4000000000000000u);
  EXPECT_EQ(g->rsqrt_step_half(0x0000, 0xFC00), 0x3E00);
  EXPECT_EQ(fx.sink.flags(), 0u);
  // A denormal operand of single precision is always flushed, with an untrappable IDC: the
  // product then is infinity times zero.
  EXPECT_EQ(g->recip_step_single(0x00000001, 0x7F800000), 0x40000000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  fx.sink.clear();
  // NaNs give the default NaN whatever DN says; a signalling one raises invalid.
  EXPECT_EQ(g->recip_step_single(0x7F800001, 0x3F800000), 0x7FC00000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  fx.sink.clear();
  // Inexact arithmetic goes through the vector object: the flags accumulate, nothing traps.
  EXPECT_EQ(g->recip_step_single(0x3F800001, 0x3F800001), 0x3F7FFFFCu);
  EXPECT_EQ(g->rsqrt_step_single(0x3F800001, 0x3F800001), 0x3F7FFFFEu);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  // Half denormals are kept unless FZ16 is set.
  fx.sink.clear();
  EXPECT_EQ(g->recip_step_half(0x0001, 0x3C00), 0x4000);
  EXPECT_EQ(fx.sink.flags(), FLAG_IXC);
  fx.ctx.set_fz16(true);
  fx.sink.clear();
  EXPECT_EQ(g->recip_step_half(0x0001, 0x7C00), 0x4000);
  EXPECT_EQ(fx.sink.flags(), 0u);
}

TEST(Estimates, SingleAndDoubleWithinTableAccuracy) {
  // Random positive finite operands, subnormals included, whose estimate is a normal number;
  // nothing is flushed (FZ and AH clear), so every such estimate must be within the bound.
  Fixture fx;
  auto* g = fx.g();
  std::mt19937_64 rng(23);
  for (const Format* f : {&kSingle, &kDouble}) {
    const bool dbl = f->width() == 64;
    const uint64_t sign = uint64_t(1) << (f->width() - 1);
    const uint64_t fmask = (uint64_t(1) << f->fbits()) - 1;
    const uint64_t emask = ((uint64_t(1) << f->ebits) - 1) << f->fbits();
    for (int i = 0; i < 20000; ++i) {
      const uint64_t x = random_value(rng, *f) & ~sign;
      if ((x & emask) == emask || x == 0) continue;
      const uint64_t q = dbl ? g->rsqrt_estimate_double(x, true)
                             : g->rsqrt_estimate_single(uint32_t(x), true);
      SCOPED_TRACE(hex(x) + " -> " + hex(q));
      ASSERT_LT(relative_error(x, q, true, *f), 1.0 / 128);
      ASSERT_EQ(q & (fmask >> 8), 0u);  // eight fraction bits
      const uint64_t r = dbl ? g->recip_estimate_double(x, true)
                             : g->recip_estimate_single(uint32_t(x), true);
      SCOPED_TRACE(hex(r));
      if ((r & emask) == 0 || (r & emask) == emask) continue;  // subnormal or overflowed
      ASSERT_LT(relative_error(x, r, false, *f), 1.0 / 256);
      ASSERT_EQ(r & (fmask >> 8), 0u);
    }
  }
}
