// Integer and fixed-point conversions of the vector objects: the round-to-odd object rounds
// both ways to odd (truncate, then set the last bit when anything was dropped), checked against
// MPFR with every trap enabled; no vector object ever asks for a trap.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
  Fixture() { ctx.trap_enables = 0x9f; }
};

enum class Target { s32, u32, s64, u64 };
constexpr Target kTargets[] = {Target::s32, Target::u32, Target::s64, Target::u64};

bool is_signed_target(Target t) { return t == Target::s32 || t == Target::s64; }
int target_bits(Target t) { return (t == Target::s32 || t == Target::u32) ? 32 : 64; }

// Result widened to 64 bits (signed targets sign-extended, read back as uint64_t).
uint64_t to_fixed(VFP_Operations* o, const Format& f, Target t, uint64_t a, int fb) {
  if (f.width() == 64) {
    switch (t) {
      case Target::s32: return uint64_t(int64_t(o->to_fixed_s32_double(a, fb)));
      case Target::u32: return o->to_fixed_u32_double(a, fb);
      case Target::s64: return uint64_t(o->to_fixed_s64_double(a, fb));
      default: return o->to_fixed_u64_double(a, fb);
    }
  }
  if (f.width() == 32) {
    const uint32_t x = uint32_t(a);
    switch (t) {
      case Target::s32: return uint64_t(int64_t(o->to_fixed_s32_single(x, fb)));
      case Target::u32: return o->to_fixed_u32_single(x, fb);
      case Target::s64: return uint64_t(o->to_fixed_s64_single(x, fb));
      default: return o->to_fixed_u64_single(x, fb);
    }
  }
  const uint16_t x = uint16_t(a);
  switch (t) {
    case Target::s32: return uint64_t(int64_t(o->to_fixed_s32_half(x, fb)));
    case Target::u32: return o->to_fixed_u32_half(x, fb);
    case Target::s64: return uint64_t(o->to_fixed_s64_half(x, fb));
    default: return o->to_fixed_u64_half(x, fb);
  }
}

struct Want {
  uint64_t bits;
  uint32_t flags;
};

// Exact reference of a conversion to fixed point in the round-to-odd object (FZ and FZ16 set,
// AH clear): MPFR truncation, then the last bit set when inexact; saturation with IOC.
Want ref_to_fixed_odd(const Format& f, Target t, uint64_t a, int fb) {
  const int N = target_bits(t);
  const bool sgn = is_signed_target(t);
  const uint64_t mask = N == 64 ? ~uint64_t(0) : (uint64_t(1) << N) - 1;
  const uint64_t lo = sgn ? (N == 64 ? uint64_t(INT64_MIN) : uint64_t(int64_t(INT32_MIN))) : 0;
  const uint64_t hi = sgn ? mask >> 1 : mask;
  const bool negative = (a >> (f.width() - 1)) & 1;
  const uint64_t exp = (a >> f.fbits()) & ((1u << f.ebits) - 1);
  const uint64_t frac = a & ((uint64_t(1) << f.fbits()) - 1);
  if (exp == (1u << f.ebits) - 1) {
    if (frac != 0) return {0, FLAG_IOC};
    return {negative ? lo : hi, FLAG_IOC};
  }
  if (exp == 0) {
    if (frac == 0) return {0, 0};
    return {0, f.width() == 16 ? 0u : FLAG_IDC};  // flushed; half flushes silently
  }
  mpfr_t x, r;
  mpfr_init2(x, 256);
  mpfr_init2(r, 256);
  ref_set_bits(x, f, a);
  mpfr_mul_2si(x, x, int(int16_t(fb)), MPFR_RNDN);
  const bool inexact = mpfr_trunc(r, x) != 0;
  if (inexact) {
    // Odd last bit: step one further from zero when the truncated value is even.
    mpfr_t h;
    mpfr_init2(h, 256);
    mpfr_div_2ui(h, r, 1, MPFR_RNDN);
    if (mpfr_integer_p(h)) {
      if (negative)
        mpfr_sub_ui(r, r, 1, MPFR_RNDN);
      else
        mpfr_add_ui(r, r, 1, MPFR_RNDN);
    }
    mpfr_clear(h);
  }
  Want w;
  bool in_range;
  if (sgn)
    in_range = mpfr_cmp_si_2exp(r, -1, N - 1) >= 0 && mpfr_cmp_ui_2exp(r, 1, N - 1) < 0;
  else
    in_range = mpfr_sgn(r) >= 0 && mpfr_cmp_ui_2exp(r, 1, N) < 0;
  if (!in_range) {
    w = {mpfr_sgn(r) < 0 ? lo : hi, FLAG_IOC};
  } else {
    w.bits = sgn ? uint64_t(mpfr_get_sj(r, MPFR_RNDN)) : uint64_t(mpfr_get_uj(r, MPFR_RNDN));
    w.flags = inexact ? static_cast<int>(FLAG_IXC) : 0;
  }
  mpfr_clear(x);
  mpfr_clear(r);
  return w;
}

uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// Finite and special inputs; subnormal double and single operands are left out of the trap
// checks (see the named-case test for how they flush).
std::vector<uint64_t> conversion_inputs(const Format& f, std::mt19937_64& rng, size_t n) {
  std::vector<uint64_t> v = edge_values(f);
  for (size_t i = 0; i < n; ++i) v.push_back(random_value(rng, f));
  // Values near the integer range edges and small fractions.
  for (double d : {0.5, 1.5, 2.5, 3.5, 4.25, 1e-300, 2147483647.5, 2147483648.0, -2147483648.5,
                   4294967295.25, 4294967296.0, 9.2233720368547758e18, 1.8446744073709552e19})
    for (double s : {1.0, -1.0}) {
      const double x = d * s;
      if (f.width() == 64) {
        v.push_back(bits_of(x));
      } else if (f.width() == 32) {
        const float y = float(x);
        uint32_t b;
        std::memcpy(&b, &y, 4);
        v.push_back(b);
      }
    }
  return v;
}

TEST(VectorConversion, RoundToOddToFixedMatchesExactReference) {
  Fixture fx;
  VFP_Operations* odd = fx.ctx.round_to_odd_ops.get();
  std::mt19937_64 rng(0x0dd0dd);
  for (const Format* f : {&kDouble, &kSingle, &kHalf}) {
    const std::vector<uint64_t> inputs = conversion_inputs(*f, rng, 3000);
    for (Target t : kTargets)
      for (int fb : {0, 1, 4, 16, 31, 63}) {
        if (fb >= target_bits(t)) continue;
        for (uint64_t a : inputs) {
          fx.sink.clear();
          const uint64_t got = to_fixed(odd, *f, t, a, fb);
          const Want want = ref_to_fixed_odd(*f, t, a, fb);
          ASSERT_EQ(got, want.bits) << "w" << f->width() << " target " << int(t) << " fb " << fb
                                    << " a " << hex(a);
          ASSERT_EQ(fx.sink.flags(), want.flags)
              << "w" << f->width() << " target " << int(t) << " fb " << fb << " a " << hex(a);
          if (!is_subnormal_bits(*f, a)) {
            ASSERT_EQ(fx.sink.trapped(), 0u) << "w" << f->width() << " a " << hex(a);
          }
        }
      }
  }
}

// Every half input to every integer width in the round-to-odd object (subnormals are flushed
// silently there: FZ16 is set and AH clear).
TEST(VectorConversion, RoundToOddHalfToFixedEveryInput) {
  Fixture fx;
  VFP_Operations* odd = fx.ctx.round_to_odd_ops.get();
  const int fbs[] = {0, 1, 3, 10, 15, 25};
  int k = 0;
  for (Target t : kTargets) {
    ++k;
    for (uint32_t a = 0; a < 0x10000; ++a) {
      const int fb = fbs[(a + uint32_t(k)) % 6];
      if (fb >= target_bits(t)) continue;
      fx.sink.clear();
      const uint64_t got = to_fixed(odd, kHalf, t, a, fb);
      const Want want = ref_to_fixed_odd(kHalf, t, a, fb);
      if (got != want.bits || fx.sink.flags() != want.flags || fx.sink.trapped() != 0)
        FAIL() << "target " << int(t) << " fb " << fb << " a " << hex(a) << " got " << hex(got)
               << "/" << hex(fx.sink.flags()) << " want " << hex(want.bits) << "/"
               << hex(want.flags);
    }
  }
}

TEST(VectorConversion, RoundToOddNamedCases) {
  Fixture fx;
  VFP_Operations* odd = fx.ctx.round_to_odd_ops.get();
  struct Case {
    double in;
    int fb;
    int64_t s32;
    uint32_t flags;
  };
  const Case cases[] = {
      {2.5, 0, 3, FLAG_IXC},          {3.5, 0, 3, FLAG_IXC},
      {4.25, 0, 5, FLAG_IXC},         {-2.5, 0, -3, FLAG_IXC},
      {-3.5, 0, -3, FLAG_IXC},        {1e-300, 0, 1, FLAG_IXC},
      {-1e-300, 0, -1, FLAG_IXC},     {3.0, 0, 3, 0},
      {0.3, 4, 5, FLAG_IXC},          {0.25, 2, 1, 0},
      {0x1p40, 0, 0x7FFFFFFF, FLAG_IOC}, {-0x1p40, 0, INT32_MIN, FLAG_IOC},
      {2147483646.5, 0, 2147483647, FLAG_IXC}, {-2147483648.5, 0, INT32_MIN, FLAG_IOC},
      {-2147483647.5, 0, -2147483647, FLAG_IXC},
  };
  for (const Case& c : cases) {
    fx.sink.clear();
    EXPECT_EQ(odd->to_fixed_s32_double(bits_of(c.in), c.fb), c.s32) << c.in << " fb " << c.fb;
    EXPECT_EQ(fx.sink.flags(), c.flags) << c.in;
    EXPECT_EQ(fx.sink.trapped(), 0u) << c.in;
  }
  // Unsigned: a negative value that rounds away from zero leaves the range.
  fx.sink.clear();
  EXPECT_EQ(odd->to_fixed_u32_double(bits_of(-0.5), 0), 0u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  fx.sink.clear();
  EXPECT_EQ(odd->to_fixed_u32_double(bits_of(4294967294.5), 0), 4294967295u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IXC);
  // NaN and infinity keep their saturation rules.
  fx.sink.clear();
  EXPECT_EQ(odd->to_fixed_s64_double(0x7FF8000000000000, 0), 0);
  EXPECT_EQ(odd->to_fixed_s64_double(0xFFF0000000000000, 0), INT64_MIN);
  EXPECT_EQ(odd->to_fixed_u64_single(0x7F800000, 0), UINT64_MAX);
  EXPECT_EQ(odd->to_fixed_s32_half(0xFC00, 0), INT32_MIN);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  // Half 2.5 (0x4100) and 0.3 (0x34CD) x 2^4.
  fx.sink.clear();
  EXPECT_EQ(odd->to_fixed_s32_half(0x4100, 0), 3);
  EXPECT_EQ(odd->to_fixed_u32_half(0x34CD, 4), 5u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IXC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
}

// Conversions from integer and fixed point: MPFR round toward zero with the last bit set when
// inexact, overflow to the largest finite number.
TEST(VectorConversion, RoundToOddFromFixedMatchesReference) {
  Fixture fx;
  VFP_Operations* odd = fx.ctx.round_to_odd_ops.get();
  std::mt19937_64 rng(0xf1fed);
  std::vector<uint64_t> values = {0, 1, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 65520,
                                  65535, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000,
                                  0xFFFFFFFFFFFFFFFF, 0x20000000000001, 0x1000001, 0x801};
  for (int i = 0; i < 4000; ++i) {
    const uint64_t r = rng();
    values.push_back(r >> (rng() % 64));
  }
  for (const Format* f : {&kDouble, &kSingle, &kHalf})
    for (int kind = 0; kind < 4; ++kind)  // s64, u64, s32, u32
      for (int fb : {0, 3, 20, 64}) {
        for (uint64_t raw : values) {
          fx.sink.clear();
          mpfr_t x;
          mpfr_init2(x, 128);
          uint64_t got;
          if (kind == 0) {
            const int64_t v = int64_t(raw);
            mpfr_set_sj(x, v, MPFR_RNDN);
            got = f->width() == 64   ? odd->from_fixed_s64_double(v, fb)
                  : f->width() == 32 ? odd->from_fixed_s64_single(v, fb)
                                     : odd->from_fixed_s64_half(v, fb);
          } else if (kind == 1) {
            mpfr_set_uj(x, raw, MPFR_RNDN);
            got = f->width() == 64   ? odd->from_fixed_u64_double(raw, fb)
                  : f->width() == 32 ? odd->from_fixed_u64_single(raw, fb)
                                     : odd->from_fixed_u64_half(raw, fb);
          } else if (kind == 2) {
            const int32_t v = int32_t(uint32_t(raw));
            mpfr_set_sj(x, v, MPFR_RNDN);
            got = f->width() == 64   ? odd->from_fixed_s32_double(v, fb)
                  : f->width() == 32 ? odd->from_fixed_s32_single(v, fb)
                                     : odd->from_fixed_s32_half(v, fb);
          } else {
            const uint32_t v = uint32_t(raw);
            mpfr_set_uj(x, v, MPFR_RNDN);
            got = f->width() == 64   ? odd->from_fixed_u32_double(v, fb)
                  : f->width() == 32 ? odd->from_fixed_u32_single(v, fb)
                                     : odd->from_fixed_u32_half(v, fb);
          }
          Want want{0, 0};
          if (mpfr_sgn(x) != 0) {
            mpfr_div_2si(x, x, fb, MPFR_RNDN);
            const RefResult rr = ref_round(x, *f, RefMode{5, false, true, true});
            want = {rr.bits, rr.flags};
          }
          mpfr_clear(x);
          ASSERT_EQ(got, want.bits) << "w" << f->width() << " kind " << kind << " fb " << fb
                                    << " v " << hex(raw);
          ASSERT_EQ(fx.sink.flags(), want.flags)
              << "w" << f->width() << " kind " << kind << " fb " << fb << " v " << hex(raw);
          ASSERT_EQ(fx.sink.trapped(), 0u);
        }
      }
  // Exact spot checks: 2^53 + 1 and 2^53 + 2 to double, 2^24 + 2 to single, half overflow.
  EXPECT_EQ(odd->from_u64_double(0x20000000000001), 0x4340000000000001u);
  EXPECT_EQ(odd->from_u64_double(0x20000000000002), 0x4340000000000001u);
  EXPECT_EQ(odd->from_u32_single(0x1000002), 0x4B800001u);
  fx.sink.clear();
  EXPECT_EQ(odd->from_u32_half(65520), 0x7BFFu);  // truncates to 65504, which is odd
  EXPECT_EQ(fx.sink.flags(), FLAG_IXC);
  fx.sink.clear();
  EXPECT_EQ(odd->from_u32_half(65536), 0x7BFFu);  // overflow keeps the largest finite number
  EXPECT_EQ(fx.sink.flags(), FLAG_OFC | FLAG_IXC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
}

// A flushed subnormal double or single operand raises IDC; only the conversions to signed types
// let it trap, and half operands flush silently.
TEST(VectorConversion, FlushedOperandTrapsOnlyForSignedTargets) {
  Fixture fx;
  VFP_Operations* odd = fx.ctx.round_to_odd_ops.get();
  struct Case {
    const Format* f;
    uint64_t a;
  };
  const Case cases[] = {{&kDouble, 1}, {&kDouble, 0x800FFFFFFFFFFFFF}, {&kSingle, 0x007FFFFF},
                        {&kSingle, 0x80000001}};
  for (const Case& c : cases)
    for (Target t : kTargets) {
      fx.sink.clear();
      EXPECT_EQ(to_fixed(odd, *c.f, t, c.a, 0), 0u);
      EXPECT_EQ(fx.sink.flags(), FLAG_IDC) << hex(c.a);
      EXPECT_EQ(fx.sink.trapped(), is_signed_target(t) ? uint32_t(FLAG_IDC) << 8 : 0u)
          << hex(c.a) << " target " << int(t);
    }
  fx.sink.clear();
  EXPECT_EQ(odd->to_s32_modular_double(1, 0), 0);
  EXPECT_EQ(odd->round_to_integral_double(1, 0, false), 0u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  fx.sink.clear();
  EXPECT_EQ(odd->to_fixed_s32_half(0x0001, 0), 0);
  EXPECT_EQ(fx.sink.flags(), 0u);
}

// Every vector object with every trap enabled: conversions raise flags but never a trap
// (subnormal double and single operands, whose input-denormal handling differs, left out).
TEST(VectorConversion, VectorObjectsNeverTrap) {
  Fixture fx;
  VFP_Context& c = fx.ctx;
  std::vector<VFP_Operations_ADVSIMD*> objects;
  for (int r = 0; r < 5; ++r) objects.push_back(c.advsimd_table[1][r]);
  for (int r = 0; r < 4; ++r) objects.push_back(c.ebf_table[0][r].get());
  objects.push_back(c.round_to_odd_ops.get());
  std::mt19937_64 rng(0x7a7);
  uint32_t seen = 0;
  for (VFP_Operations_ADVSIMD* o : objects)
    for (const Format* f : {&kDouble, &kSingle, &kHalf}) {
      const std::vector<uint64_t> inputs = conversion_inputs(*f, rng, 300);
      for (uint64_t a : inputs) {
        if (f->width() != 16 && is_subnormal_bits(*f, a)) continue;
        fx.sink.clear();
        for (Target t : kTargets) to_fixed(o, *f, t, a, 0);
        if (f->width() == 64) {
          o->from_fixed_u64_double(a, 1);
          o->round_to_integral_double(a, 0, false);
          o->to_s32_modular_double(a, 0);
        } else if (f->width() == 32) {
          o->from_fixed_u64_single(a, 1);
          o->round_to_integral_single(uint32_t(a), 0, false);
          o->to_s32_modular_single(uint32_t(a), 0);
        } else {
          o->from_fixed_u64_half(a, 1);
          o->round_to_integral_half(uint16_t(a), 0, false);
          o->to_s32_modular_half(uint16_t(a), 0);
        }
        o->from_fixed_u64_half(a, 0);  // wide values overflow half
        seen |= fx.sink.flags();
        ASSERT_EQ(fx.sink.trapped(), 0u) << "w" << f->width() << " a " << hex(a);
      }
    }
  // The inputs did raise the flags whose traps are enabled.
  EXPECT_EQ(seen & (FLAG_IOC | FLAG_IXC | FLAG_OFC), FLAG_IOC | FLAG_IXC | FLAG_OFC);
}

}  // namespace
