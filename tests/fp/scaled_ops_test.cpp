// The scaled multiply-add and the scaled dot products: exact MPFR sums rounded once with the
// flag-free step's flush and saturation rules; never a flag.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// Compares the scaled multiply-add and the scaled dot products bit for bit with a reference
// computed in MPFR, then pins special operands and limits with fixed encodings. Each case starts
// from ops(), which writes ah, lscale and osm into the shared context, empties the sink and picks
// the object for dn, fz and rm. The random tests feed the same operands to that object and to wide
// MPFR arithmetic, and round_scaled turns the exact value into the expected bits. Because context
// and sink are shared, an operation has to run before the next ops() call.
struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
  VFP_Operations* ops(int rm, bool dn, bool fz, bool ah, uint32_t scale, bool osm = false) {
    ctx.ah = ah;
    ctx.lscale = scale;
    ctx.osm = osm;
    // A later check that raises is empty covers only the calls made since the latest ops().
    sink.clear();
    // fz fills both flush indexes, so the two are switched together here.
    return ctx.ops_table[dn][fz][fz][rm];
  }
};

// Rounds the exact value r (nonzero) into f with the flag-free step's rules.
uint64_t round_scaled(const mpfr_t r, const Format& f, int rm, bool fz, bool ah, bool osm) {
  uint64_t bits = ref_round(r, f, RefMode{rm, ah, fz, false, true}).bits;
  const uint64_t sign = uint64_t(1) << (f.width() - 1);
  // All exponent bits set over a zero fraction, 0x7F800000 for single; one less is the largest
  // finite number, 0x7F7FFFFF.
  const uint64_t inf = ((uint64_t(1) << f.ebits) - 1) << f.fbits();
  // r is finite, so an infinity here can only come from overflow; osm replaces it with the largest
  // finite value of the same sign.
  if (osm && (bits & ~sign) == inf) bits = (bits & sign) | (inf - 1);
  return bits;
}

TEST(ScaledFma, MatchesExactReferenceInEveryMode) {
  Fixture fx;
  std::mt19937_64 rng(101);
  mpfr_t x, y, z, r;
  // Wide enough to keep each step exact: a single product lies below 2^256 and its lowest possible
  // bit is 2^-298, or 2^-425 after scaling by 127, a span of under 700 bits.
  mpfr_inits2(1024, x, y, z, r, nullptr);
  const Format* formats[] = {&kSingle, &kHalf};
  for (const Format* f : formats)
    for (int rm = 0; rm < 5; ++rm)
      for (int mode = 0; mode < 8; ++mode) {
        const bool fz = mode & 1, ah = mode & 2, osm = mode & 4;
        for (int i = 0; i < 200; ++i) {
          uint64_t v[3];
          for (uint64_t& e : v) {
            // Draws again on NaN or infinity. An all-ones exponent field plus one is a multiple of
            // 2^ebits whatever the sign: 0xFF800000 >> 23 is 0x1FF, and 0x200 % 256 is 0.
            do e = random_value(rng, *f);
            while (is_nan_bits(*f, e) || ((e >> f->fbits()) + 1) % (uint64_t(1) << f->ebits) == 0);
          }
          // Half draws scales up to 31 although four bits count, so the ignored fifth bit is
          // exercised too.
          const uint32_t scale = uint32_t(rng() % (f->width() == 16 ? 32 : 128));
          VFP_Operations* o = fx.ops(rm, false, fz, ah, scale, osm);
          const uint64_t got = f->width() == 32
                                   ? o->scaled_fma_single(uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]))
                                   : o->scaled_fma_half(uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2]));
          ref_set_bits(x, *f, v[0]);
          ref_set_bits(y, *f, v[1]);
          ref_set_bits(z, *f, v[2]);
          mpfr_mul(r, x, y, MPFR_RNDN);
          // The product's zero state and sign must be read now, because r is overwritten by the
          // sum and the zero rule below needs both.
          const bool prod_zero = mpfr_zero_p(r);
          const bool prod_neg = mpfr_signbit(r);
          // Only the product is scaled; z is added afterwards at full size.
          mpfr_mul_2si(r, r, -long(f->width() == 16 ? scale & 0xf : scale), MPFR_RNDN);
          mpfr_add(r, r, z, MPFR_RNDN);
          uint64_t want;
          const uint64_t sign = uint64_t(1) << (f->width() - 1);
          // A zero sum has two origins. Zeros of equal sign keep that sign; zeros of unlike sign,
          // or a nonzero product cancelled by z, give +0 except in mode 2, which gives -0.
          if (mpfr_zero_p(r)) {
            const bool z_neg = (v[2] & sign) != 0;
            want = (prod_zero && prod_neg == z_neg) ? (z_neg ? sign : 0) : (rm == 2 ? sign : 0);
          } else {
            want = round_scaled(r, *f, rm, fz, ah, osm);
          }
          ASSERT_EQ(got, want) << "w" << f->width() << " " << hex(v[0]) << " " << hex(v[1]) << " "
                               << hex(v[2]) << " s " << scale << " rm " << rm << " mode " << mode;
          ASSERT_TRUE(fx.sink.raises.empty());
        }
      }
  mpfr_clears(x, y, z, r, nullptr);
}

TEST(ScaledFma, EdgeCases) {
  Fixture fx;
  VFP_Operations* o = fx.ops(0, false, false, false, 0);
  EXPECT_EQ(o->scaled_fma_single(0x40000000, 0x40400000, 0x3F800000), 0x40E00000u);
  // 2 x 3 is halved before the addition: 6 / 2 + 1 = 4, where scale 0 gave 7.
  o = fx.ops(0, false, false, false, 1);
  EXPECT_EQ(o->scaled_fma_single(0x40000000, 0x40400000, 0x3F800000), 0x40800000u);
  // Half uses the low four bits of the scale, so 17 acts as 1 and the result is again 4.
  o = fx.ops(0, false, false, false, 17);
  EXPECT_EQ(o->scaled_fma_half(0x4000, 0x4200, 0x3C00), 0x4400u);
  // 1 x 2^-127 is subnormal in single: kept as 0x00400000 without flushing, zero with it,
  // whichever way ah is set.
  o = fx.ops(0, false, false, false, 127);
  EXPECT_EQ(o->scaled_fma_single(0x3F800000, 0x3F800000, 0), 0x00400000u);
  for (bool ah : {false, true}) {
    o = fx.ops(0, false, true, ah, 127);
    EXPECT_EQ(o->scaled_fma_single(0x3F800000, 0x3F800000, 0), 0u);
  }
  o = fx.ops(0, false, false, false, 15);
  EXPECT_EQ(o->scaled_fma_half(0x3C00, 0x3C00, 0), 0x0200u);
  // Twice the largest finite number overflows. Nearest gives infinity, while osm, mode 3 (toward
  // zero) and mode 1 on a negative result stop at the largest finite magnitude.
  o = fx.ops(0, false, false, false, 0);
  EXPECT_EQ(o->scaled_fma_single(0x7F7FFFFF, 0x40000000, 0), 0x7F800000u);
  o = fx.ops(0, false, false, false, 0, true);
  EXPECT_EQ(o->scaled_fma_single(0x7F7FFFFF, 0x40000000, 0), 0x7F7FFFFFu);
  o = fx.ops(3, false, false, false, 0);
  EXPECT_EQ(o->scaled_fma_single(0x7F7FFFFF, 0x40000000, 0), 0x7F7FFFFFu);
  o = fx.ops(1, false, false, false, 0);
  EXPECT_EQ(o->scaled_fma_single(0x7F7FFFFF, 0xC0000000, 0), 0xFF7FFFFFu);
  // A signaling NaN is quieted with its payload kept; with dn set the default NaN replaces it.
  o = fx.ops(0, false, false, false, 0);
  EXPECT_EQ(o->scaled_fma_single(0x7F800001, 0x3F800000, 0x3F800000), 0x7FC00001u);
  o = fx.ops(0, true, false, false, 0);
  EXPECT_EQ(o->scaled_fma_single(0x7F800001, 0x3F800000, 0x3F800000), 0x7FC00000u);
  // Infinity times zero yields the default NaN, whose sign bit is set when ah is on.
  o = fx.ops(0, false, false, false, 0);
  EXPECT_EQ(o->scaled_fma_single(0x7F800000, 0, 0x3F800000), 0x7FC00000u);
  o = fx.ops(0, false, false, true, 0);
  EXPECT_EQ(o->scaled_fma_single(0x7F800000, 0, 0x3F800000), 0xFFC00000u);
  o = fx.ops(0, false, false, false, 0);
  EXPECT_EQ(o->scaled_fma_single(0x3F800000, 0xBF800000, 0x3F800000), 0u);
  o = fx.ops(2, false, false, false, 0);
  EXPECT_EQ(o->scaled_fma_single(0x3F800000, 0xBF800000, 0x3F800000), 0x80000000u);
  o = fx.ops(0, false, true, false, 0);
  EXPECT_EQ(o->scaled_fma_single(0x00000001, 0x40000000, 0), 0u);
  // Flush number set with AH: kept when the first rounding reaches the smallest normal.
  o = fx.ops(0, false, true, true, 0);
  // The exact product is 2^-126 x (1 - 2^-46), just below the smallest normal; rounding to 24 bits
  // lifts it to 2^-126.
  EXPECT_EQ(o->scaled_fma_single(0x3F7FFFFE, 0x00800001, 0x00000000), 0x00800000u);
  for (int rm = 0; rm < 5; ++rm)  // (2^24 - 1) x 2^-150 stays below after the first rounding
    EXPECT_EQ(fx.ops(rm, false, true, true, 0)->scaled_fma_single(0x3F7FFFFF, 0x00800000, 0), 0u);
  // With AH clear the same product is judged before rounding, where it is still below 2^-126, so
  // it is flushed.
  o = fx.ops(0, false, true, false, 0);
  EXPECT_EQ(o->scaled_fma_single(0x3F7FFFFE, 0x00800001, 0x00000000), 0u);
  EXPECT_TRUE(fx.sink.raises.empty());
}

// ---- Scaled dot products -----------------------------------------------------------------

// An element of the exact range: a multiple of 2^-16 below 2^16 with at most 12 bits.
uint32_t exact_range_element(std::mt19937_64& rng) {
  if (rng() % 8 == 0) return (rng() & 1) ? 0x80000000u : 0;
  // Forcing the low bit keeps m nonzero; zeros come only from the branch above.
  const uint32_t m = uint32_t(rng() % 4096) | 1;
  const int shift = int(rng() % 20) - 16;  // m * 2^shift, m < 2^12
  mpfr_t v;
  // 24 bits hold the 12-bit m exactly, so neither the setting nor the conversion to float rounds.
  mpfr_init2(v, 24);
  mpfr_set_ui_2exp(v, m, shift, MPFR_RNDN);
  if (rng() & 1) mpfr_neg(v, v, MPFR_RNDN);
  const float f = mpfr_get_flt(v, MPFR_RNDN);
  mpfr_clear(v);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Elements are single precision even for the half forms; only c and the result are half. The half
// path has two-way and four-way calls, so N must be 2 or 4 there.
template <int N>
uint64_t run_dot(VFP_Operations* o, bool half, const uint32_t* p, const uint32_t* q, uint32_t c) {
  if (half) return N == 2 ? o->scaled_dot2_half(p, q, uint16_t(c)) : o->scaled_dot4_half(p, q, uint16_t(c));
  return N == 2 ? o->scaled_dot2_single(p, q, c)
                : N == 4 ? o->scaled_dot4_single(p, q, c) : o->scaled_dot8_single(p, q, c);
}

template <int N>
void check_dot_products(Fixture& fx, bool half) {
  std::mt19937_64 rng(102 + N + (half ? 10 : 0));
  const Format& f = half ? kHalf : kSingle;
  mpfr_t sum, t, a, b;
  // Products are multiples of 2^-32, or 2^-159 after the largest scale, and c stays below 2^128,
  // so 512 bits keep the sum exact.
  mpfr_inits2(512, sum, t, a, b, nullptr);
  for (int rm = 0; rm < 5; ++rm)
    for (int mode = 0; mode < 8; ++mode) {
      const bool fz = mode & 1, ah = mode & 2, osm = mode & 4;
      for (int i = 0; i < 60; ++i) {
        uint32_t p[N], q[N];
        for (int k = 0; k < N; ++k) p[k] = exact_range_element(rng), q[k] = exact_range_element(rng);
        uint64_t c;
        // Besides NaN and infinity this rejects both zeros, so a zero total can only mean that c
        // cancelled the scaled products.
        do c = random_value(rng, f);
        while (is_nan_bits(f, c) || ((c >> f.fbits()) + 1) % (uint64_t(1) << f.ebits) == 0 ||
               (c & ((uint64_t(1) << (f.width() - 1)) - 1)) == 0);
        const uint32_t scale = uint32_t(rng() % (half ? 16 : 128));
        VFP_Operations* o = fx.ops(rm, false, fz, ah, scale, osm);
        const uint64_t got = run_dot<N>(o, half, p, q, uint32_t(c));
        mpfr_set_zero(sum, 1);
        for (int k = 0; k < N; ++k) {
          ref_set_bits(a, kSingle, p[k]);
          ref_set_bits(b, kSingle, q[k]);
          mpfr_mul(t, a, b, MPFR_RNDN);
          mpfr_add(sum, sum, t, MPFR_RNDN);
        }
        // The scale applies once to the finished sum of products, and c joins unscaled.
        mpfr_mul_2si(sum, sum, -long(scale), MPFR_RNDN);
        ref_set_bits(t, f, c);
        mpfr_add(sum, sum, t, MPFR_RNDN);
        // round_scaled needs a nonzero value; the signs of zero results are pinned by fixed cases
        // in the next test.
        if (mpfr_zero_p(sum)) continue;
        const uint64_t want = round_scaled(sum, f, rm, fz, ah, osm);
        ASSERT_EQ(got, want) << "N " << N << " half " << half << " c " << hex(c) << " s " << scale
                             << " rm " << rm << " mode " << mode;
        ASSERT_TRUE(fx.sink.raises.empty());
      }
    }
  mpfr_clears(sum, t, a, b, nullptr);
}

TEST(ScaledDot, ExactRangeMatchesReferenceInEveryMode) {
  Fixture fx;
  check_dot_products<2>(fx, false);
  check_dot_products<4>(fx, false);
  check_dot_products<8>(fx, false);
  check_dot_products<2>(fx, true);
  check_dot_products<4>(fx, true);
}

TEST(ScaledDot, SpecialOperandsAndEdgeCases) {
  Fixture fx;
  const uint32_t one = 0x3F800000, mone = 0xBF800000, inf = 0x7F800000;
  {
    // (2 x 4 + 3 x 5) / 2 + 1 = 12.5; the half form reads scale 17 as 1.
    const uint32_t p[2] = {0x40000000, 0x40400000}, q[2] = {0x40800000, 0x40A00000};
    EXPECT_EQ(fx.ops(0, false, false, false, 1)->scaled_dot2_single(p, q, one), 0x41480000u);
    EXPECT_EQ(fx.ops(0, false, false, false, 17)->scaled_dot2_half(p, q, 0x3C00), 0x4A40u);
  }
  {
    // Products that cancel among themselves give +0 in all five modes, even mode 2 and even with c
    // = -0, unlike the multiply-add above.
    const uint32_t p[2] = {one, one}, q[2] = {one, mone};
    for (int rm = 0; rm < 5; ++rm) {
      EXPECT_EQ(fx.ops(rm, false, false, false, 0)->scaled_dot2_single(p, q, 0), 0u);
      EXPECT_EQ(fx.ops(rm, false, false, false, 0)->scaled_dot2_single(p, q, 0x80000000), 0u);
    }
  }
  {
    // Both products are -0, so the result is -0 only when c is -0 as well.
    const uint32_t p[2] = {0x80000000, 0}, q[2] = {one, mone};
    EXPECT_EQ(fx.ops(0, false, false, false, 0)->scaled_dot2_single(p, q, 0x80000000), 0x80000000u);
    EXPECT_EQ(fx.ops(0, false, false, false, 0)->scaled_dot2_single(p, q, 0), 0u);
  }
  {
    const uint32_t p[2] = {0x7FC00000, one}, q[2] = {one, one};
    EXPECT_EQ(fx.ops(0, false, false, false, 0)->scaled_dot2_single(p, q, one), 0x7FC00000u);
    EXPECT_EQ(fx.ops(0, true, false, true, 0)->scaled_dot2_single(p, q, inf), 0xFFC00000u);
    EXPECT_EQ(fx.ops(0, false, false, false, 0)->scaled_dot2_half(p, q, 0x3C00), 0x7E00u);
    const uint32_t p2[2] = {one, one};
    EXPECT_EQ(fx.ops(0, false, false, true, 0)->scaled_dot2_half(p2, q, 0x7E00), 0xFE00u);
  }
  {
    // Three invalid sums follow: infinity times zero, infinities of opposite sign in the products,
    // and an infinite product against an opposite infinite c. With a finite c the infinity
    // survives.
    const uint32_t p[2] = {inf, one}, q[2] = {0, one};
    EXPECT_EQ(fx.ops(0, false, false, false, 0)->scaled_dot2_single(p, q, one), 0x7FC00000u);
    const uint32_t p2[2] = {inf, 0xFF800000}, q2[2] = {one, one};
    EXPECT_EQ(fx.ops(0, false, false, false, 0)->scaled_dot2_single(p2, q2, one), 0x7FC00000u);
    const uint32_t p3[2] = {inf, one}, q3[2] = {one, one};
    EXPECT_EQ(fx.ops(0, false, false, false, 0)->scaled_dot2_single(p3, q3, 0xFF800000), 0x7FC00000u);
    EXPECT_EQ(fx.ops(0, false, false, false, 0)->scaled_dot2_single(p3, q3, 0x40A00000), inf);
  }
  {
    // The square is 1 + 2^-22 + 2^-46. Rounding that up would give 0x3F800003, so the expected
    // 0x3F800002 shows the 2^-46 tail is dropped before rounding; random elements are kept short
    // to avoid such tails.
    const uint32_t p[2] = {0x3F800001, 0}, q[2] = {0x3F800001, 0};
    EXPECT_EQ(fx.ops(1, false, false, false, 0)->scaled_dot2_single(p, q, 0), 0x3F800002u);
  }
  {
    // Against c = 2^70 a product sum of 1 is far below the last place, yet it must still steer
    // directed rounding: one step down in mode 3, one step up in mode 1.
    const uint32_t p[2] = {one, 0}, q[2] = {mone, 0}, q2[2] = {one, 0};
    EXPECT_EQ(fx.ops(0, false, false, false, 0)->scaled_dot2_single(p, q, 0x62800000), 0x62800000u);
    EXPECT_EQ(fx.ops(3, false, false, false, 0)->scaled_dot2_single(p, q, 0x62800000), 0x627FFFFFu);
    EXPECT_EQ(fx.ops(1, false, false, false, 0)->scaled_dot2_single(p, q2, 0x62800000), 0x62800001u);
  }
  {
    // Products of 2^64 and more cannot be held: the overflow result, never a wrapped value.
    const uint32_t p[2] = {0x5F800000, 0x3F800000}, q[2] = {0x3F800000, 0x3F800000};  // 2^64, 1
    EXPECT_EQ(fx.ops(0, false, false, false, 0)->scaled_dot2_single(p, q, 0), inf);
    EXPECT_EQ(fx.ops(3, false, false, false, 0)->scaled_dot2_single(p, q, 0), 0x7F7FFFFFu);
    // Each product fits on its own, but their sum reaches 2^64 and overflows; the negative case
    // with osm saturates to the lowest finite value.
    const uint32_t p2[2] = {0x5F000000, 0x5F000000}, q2[2] = {0x3F800000, 0x3F800000};  // 2^63 twice
    EXPECT_EQ(fx.ops(0, false, false, false, 0)->scaled_dot2_single(p2, q2, 0), inf);
    const uint32_t q3[2] = {0xBF800000, 0xBF800000};
    EXPECT_EQ(fx.ops(0, false, false, false, 0, true)->scaled_dot2_single(p2, q3, 0), 0xFF7FFFFFu);
  }
  EXPECT_TRUE(fx.sink.raises.empty());
}

}  // namespace
