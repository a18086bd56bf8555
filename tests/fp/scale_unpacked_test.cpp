// a * 2^n on unpacked operands: every rounding mode, both tininess rules and output flush
// against the MPFR reference rounder, the directed modes against the host's ldexp with its
// exception flags, and the NaN policies of the operation objects.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "fp/vfp_scale.h"
#include "fp_test_support.h"
#include "mode_object_access.h"

using namespace fptest;

namespace {

// Works on packed values: unpack, scale, pack. The rounding mode and the flush are template
// arguments, so scale_mode is needed to choose them at run time.
template <class F, int RM, bool FZ>
typename F::T scale_with(VFP_Context* ctx, typename F::T a, int64_t n) {
  unpacked_t<F> out;
  scale_unpacked<F, false, FZ, RM, true>(ctx, out, unpacked_t<F>::unpack(a), n);
  return out.pack();
}

// The index is twice the rounding mode plus the flush bit, so mode 3 with flush is case 7. The
// default stands for index 9, and rm must lie in 0 to 4.
template <class F>
typename F::T scale_mode(VFP_Context* ctx, int rm, bool fz, typename F::T a, int64_t n) {
  switch (rm * 2 + (fz ? 1 : 0)) {
    case 0: return scale_with<F, 0, false>(ctx, a, n);
    case 1: return scale_with<F, 0, true>(ctx, a, n);
    case 2: return scale_with<F, 1, false>(ctx, a, n);
    case 3: return scale_with<F, 1, true>(ctx, a, n);
    case 4: return scale_with<F, 2, false>(ctx, a, n);
    case 5: return scale_with<F, 2, true>(ctx, a, n);
    case 6: return scale_with<F, 3, false>(ctx, a, n);
    case 7: return scale_with<F, 3, true>(ctx, a, n);
    case 8: return scale_with<F, 4, false>(ctx, a, n);
    default: return scale_with<F, 4, true>(ctx, a, n);
  }
}

// Operands and scales aimed at the overflow threshold, the subnormal range and the clamp.
template <class F>
std::vector<std::pair<uint64_t, int64_t>> scale_cases(const Format& fmt, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const int64_t bound = scale_clamp_bound<F>();
  std::vector<uint64_t> values = edge_values(fmt);
  for (int i = 0; i < 300; ++i) values.push_back(random_value(rng, fmt));
  std::vector<std::pair<uint64_t, int64_t>> cases;
  for (uint64_t v : values) {
    // The biased exponent field of the operand, from which the scales below are worked out so that
    // the result lands near a chosen boundary.
    const int64_t e = int64_t((v >> fmt.fbits()) & ((uint64_t(1) << fmt.ebits) - 1));
    std::vector<int64_t> ns = {0, 1, -1, bound, -bound, bound + 1, -bound - 1,
                               std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max(),
                               int64_t(rng() % uint64_t(2 * bound + 1)) - bound};
    // The exponent field of a normal operand becomes 1 - k. For single 1.0 the field is 127: k = 0
    // gives the scale -126 and the smallest normal, k = 24 gives -150 and half the smallest
    // subnormal.
    for (int k = -2; k <= fmt.p + 2; ++k) ns.push_back(1 - e - k);       // into the subnormals
    // With k = 0 a normal operand lands in the highest finite exponent and with k = 1 just past
    // it. For single 1.0 these are the scales 127 and 128.
    for (int k = -1; k <= 1; ++k) ns.push_back((1 << fmt.ebits) - 2 - e + k);  // overflow edge
    for (int64_t n : ns) cases.push_back({v, n});
  }
  return cases;
}

template <class F>
void check_against_reference(const Format& fmt, uint64_t seed) {
  using T = typename F::T;
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  mpfr_t x;
  // The precision of the format itself, so that a finite operand is held without rounding.
  mpfr_init2(x, fmt.p);
  const int64_t bound = scale_clamp_bound<F>();
  const auto cases = scale_cases<F>(fmt, seed);
  for (int rm = 0; rm < 5; ++rm)
    for (int ah = 0; ah < 2; ++ah)
      for (int fz = 0; fz < 2; ++fz) {
        ctx.ah = ah;
        for (const auto& c : cases) {
          const T a = T(c.first);
          const F na(a);
          // NaN results depend on the policy of the operation object, so they are tested apart
          // from the rounding.
          if (na.is_nan()) continue;
          sink.clear();
          const T got = scale_mode<F>(&ctx, rm, fz, a, c.second);
          // Infinities and zeros keep this initial value: the operand unchanged and no flags.
          RefResult want{a, 0};
          if (!na.is_infinity() && !na.is_zero()) {
            ref_set_bits(x, fmt, a);
            // The limit that scale_clamp_bound gives for the format is applied to the reference
            // too, which also brings the extreme 64-bit scales into the range of the long that
            // MPFR takes.
            const int64_t n = c.second < -bound ? -bound : (c.second > bound ? bound : c.second);
            mpfr_mul_2si(x, x, long(n), MPFR_RNDN);  // exact: only the exponent moves
            want = ref_round(x, fmt, RefMode{rm, bool(ah), bool(fz), false});
          }
          // The case is described only when it fails: formatting it for every case cost more
          // than the case.
          if (uint64_t(got) != want.bits || sink.flags() != want.flags)
            FAIL() << hex(a) << " * 2^" << c.second << " rm " << rm << " ah " << ah << " fz " << fz
                   << ": got " << hex(got) << "/" << hex(sink.flags()) << " want "
                   << hex(want.bits) << "/" << hex(want.flags);
        }
      }
  mpfr_clear(x);
}

TEST(ScaleUnpacked, MatchesReferenceInEveryMode) {
  check_against_reference<fp_half>(kHalf, 21);
  check_against_reference<fp_single>(kSingle, 22);
  check_against_reference<fp_double>(kDouble, 23);
}

// Translates the host's sticky flags into the bits used by the sink. Divide by zero is not mapped,
// as scaling has no divisor.
uint32_t fenv_flags() {
  uint32_t f = 0;
  if (std::fetestexcept(FE_INVALID)) f |= FLAG_IOC;
  if (std::fetestexcept(FE_OVERFLOW)) f |= FLAG_OFC;
  if (std::fetestexcept(FE_UNDERFLOW)) f |= FLAG_UFC;
  if (std::fetestexcept(FE_INEXACT)) f |= FLAG_IXC;
  return f;
}

// The host's ldexp detects tininess after rounding, as alternate handling does.
template <class F, typename Host>
void check_against_ldexp(const Format& fmt, uint64_t seed) {
  using T = typename F::T;
  // The bits are copied between the two types with memcpy, which needs equal sizes.
  static_assert(sizeof(Host) == sizeof(T), "host type of the format's width");
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  ctx.ah = true;
  // The order follows the rounding numbers 0 to 3. Mode 4, ties away from zero, has no counterpart
  // here, so the loop stops before it.
  static const int host_mode[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  const int64_t bound = scale_clamp_bound<F>();
  const auto cases = scale_cases<F>(fmt, seed);
  for (int rm = 0; rm < 4; ++rm) {
    for (const auto& c : cases) {
      const T a = T(c.first);
      if (F(a).is_nan()) continue;
      // Clamped before the narrowing to int; otherwise the smallest 64-bit scale would lose its
      // high bits and become 0.
      const int n = int(c.second < -bound ? -bound : (c.second > bound ? bound : c.second));
      Host ha;
      std::memcpy(&ha, &a, sizeof a);
      // Volatile forces a real load here and a real store of the result, so the call cannot be
      // evaluated at compile time, where the rounding mode set below would have no effect.
      volatile Host in = ha;
      std::fesetround(host_mode[rm]);
      std::feclearexcept(FE_ALL_EXCEPT);
      volatile Host r = std::ldexp(static_cast<Host>(in), n);
      // The flags are read straight after the call, before other arithmetic can add to them. The
      // rounding mode is then put back to nearest so that it does not leak into the code that
      // follows.
      const uint32_t host_flags = fenv_flags();
      std::fesetround(FE_TONEAREST);
      const Host hr = r;
      T host_bits;
      std::memcpy(&host_bits, &hr, sizeof host_bits);
      sink.clear();
      const T got = scale_mode<F>(&ctx, rm, false, a, c.second);
      ASSERT_EQ(hex(got), hex(host_bits)) << hex(a) << " * 2^" << n << " rm " << rm;
      ASSERT_EQ(sink.flags(), host_flags) << hex(a) << " * 2^" << n << " rm " << rm;
    }
  }
}

TEST(ScaleUnpacked, MatchesHostLdexpInDirectedModes) {
  // Modes start at 0, so rounding to nearest is compared with the host as well as the directed
  // modes. Half is left to the reference test.
  check_against_ldexp<fp_single, float>(kSingle, 31);
  check_against_ldexp<fp_double, double>(kDouble, 32);
}

TEST(ScaleUnpacked, WorkedCases) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  using H = unpacked_t<fp_half>;
  H out;
  // 1.0 * 2^1000 clamps to 2^60: infinity, or the largest normal where the mode saturates.
  scale_unpacked<fp_half, false, false, 0, true>(&ctx, out, H::unpack(0x3C00), 1000);
  EXPECT_EQ(out.pack(), 0x7C00);
  EXPECT_EQ(sink.flags(), uint32_t(FLAG_OFC | FLAG_IXC));
  scale_unpacked<fp_half, false, false, 3, true>(&ctx, out, H::unpack(0x3C00), 1000);
  EXPECT_EQ(out.pack(), 0x7BFF);
  // Single 1.0 * 2^-1000: zero, or the smallest subnormal rounding upward.
  using S = unpacked_t<fp_single>;
  S s;
  sink.clear();
  scale_unpacked<fp_single, false, false, 0, true>(&ctx, s, S::unpack(0x3F800000), -1000);
  EXPECT_EQ(s.pack(), 0u);
  EXPECT_EQ(sink.flags(), uint32_t(FLAG_UFC | FLAG_IXC));
  scale_unpacked<fp_single, false, false, 1, true>(&ctx, s, S::unpack(0x3F800000), -1000);
  EXPECT_EQ(s.pack(), 1u);
  // The smallest subnormal half with scale 0 comes back unchanged, without flags.
  sink.clear();
  scale_unpacked<fp_half, false, false, 0, true>(&ctx, out, H::unpack(0x0001), 0);
  EXPECT_EQ(out.pack(), 0x0001);
  EXPECT_TRUE(sink.raises.empty());
  // Infinities and zeros pass unchanged for every scale.
  for (int64_t n : {int64_t(0), int64_t(-5), int64_t(77)}) {
    scale_unpacked<fp_half, false, false, 0, true>(&ctx, out, H::unpack(0xFC00), n);
    EXPECT_EQ(out.pack(), 0xFC00);
    scale_unpacked<fp_half, false, false, 0, true>(&ctx, out, H::unpack(0x8000), n);
    EXPECT_EQ(out.pack(), 0x8000);
  }
  // The sink was last cleared before the subnormal case, so this covers the six calls of the loop.
  EXPECT_TRUE(sink.raises.empty());
}

TEST(ScaleUnpacked, NanPoliciesOfTheObjects) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  // All traps are enabled so that the zero expected from the vector object below comes from its
  // flavour and not from the settings.
  ctx.trap_enables = 0xff;
  auto* prop = scalar_object<0, 0, 0, 0>(ctx);
  auto* dn = scalar_object<1, 0, 0, 0>(ctx);
  auto* vec = vector_object<1, 0>(ctx);
  using H = unpacked_t<fp_half>;
  using S = unpacked_t<fp_single>;
  using D = unpacked_t<fp_double>;
  H h;
  S s;
  D d;
  struct Case {
    bool ah;
    uint64_t in;
    uint64_t want_propagate, want_default;
    bool invalid;
  };
  // A signalling NaN raises invalid once; a quiet one raises nothing.
  for (const Case& c : {Case{false, 0x7D01, 0x7F01, 0x7E00, true}, Case{true, 0x7D01, 0x7F01, 0xFE00, true},
                        Case{false, 0xFE01, 0xFE01, 0x7E00, false}}) {
    ctx.ah = c.ah;
    sink.clear();
    prop->scale_unpacked(h, H::unpack(uint16_t(c.in)), 3);
    // Propagation sets the quiet bit and keeps the payload, so 0x7D01 becomes 0x7F01. The exponent
    // must stay 31: the scale of 3 may not be added to a NaN.
    EXPECT_EQ(h.pack(), c.want_propagate);
    EXPECT_EQ(h.exponent, 31);
    EXPECT_EQ(sink.flags(), c.invalid ? uint32_t(FLAG_IOC) : 0u);
    EXPECT_EQ(sink.raises.size(), c.invalid ? 1u : 0u);
    sink.clear();
    dn->scale_unpacked(h, H::unpack(uint16_t(c.in)), 3);
    // The default NaN replaces the payload, and alternate handling turns its sign, giving 0xFE00
    // instead of 0x7E00.
    EXPECT_EQ(h.pack(), c.want_default);
    // A trap shows up as the enable bit, eight places above the cumulative one, so invalid, 1,
    // becomes 0x100.
    EXPECT_EQ(sink.trapped(), c.invalid ? 0x100u : 0u);
    sink.clear();
    vec->scale_unpacked(h, H::unpack(uint16_t(c.in)), 3);
    EXPECT_EQ(h.pack(), c.want_default);
    EXPECT_EQ(sink.flags(), c.invalid ? uint32_t(FLAG_IOC) : 0u);
    EXPECT_EQ(sink.trapped(), 0u);  // the vector flavour never traps
  }
  ctx.ah = false;
  sink.clear();
  prop->scale_unpacked(s, S::unpack(0xFF800001u), -4);
  EXPECT_EQ(s.pack(), 0xFFC00001u);
  dn->scale_unpacked(d, D::unpack(0x7FF0000000000001u), 9);
  EXPECT_EQ(d.pack(), 0x7FF8000000000000u);
  // One raise from each of the two signalling operands, the single and the double.
  EXPECT_EQ(sink.raises.size(), 2u);
  // The object's own modes: the DN object rounds to nearest without flush.
  dn->scale_unpacked(s, S::unpack(0x3F800000u), 2);
  EXPECT_EQ(s.pack(), 0x40800000u);
}

}  // namespace
