// Every half and bfloat16 input of the one-operand operations and of the half estimates, in
// every rounding mode that applies, against exact references: MPFR for square root, scaling and
// exponent extraction; for the estimates, the reciprocal of the midpoint of the operand's table
// interval rounded to nine bits, and the reciprocal square root of that midpoint rounded up to
// ten bits and halved, placed at the operand's binade (thirteen-bit forms for the single
// precision's increased-precision tables, swept over every table interval). One case per
// rounding mode keeps each well inside the per-test budget under the sanitizers.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fp/vfp_context.h"
#include "fp/vfp_general.h"
#include "fp/vfp_operations.h"
#include "fp_reference_ops.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
};

// The object's flush number, AH and UFE from bits 0-2 of `combo`. DN (which only shapes NaN
// results) and FIZ (which only touches subnormal operands of the formats that read it) ride
// along as the parity of the three, so each meets every flush and AH setting both ways; the
// context's FZ16 byte follows the flush number.
Modes combination(int rm, int combo) {
  Modes m;
  m.rm = rm;
  m.fz = combo & 1;
  m.ah = (combo >> 1) & 1;
  m.ufe = (combo >> 2) & 1;
  m.dn = m.fiz = (m.fz ^ m.ah ^ m.ufe) != 0;
  m.ctx_fz16 = m.fz;
  return m;
}

std::string where(const Modes& m, uint64_t a) {
  return "rm=" + std::to_string(m.rm) + " dn=" + std::to_string(m.dn) +
         " fz=" + std::to_string(m.fz) + " fiz=" + std::to_string(m.fiz) +
         " ah=" + std::to_string(m.ah) + " ufe=" + std::to_string(m.ufe) + " a=" + hex(a);
}

class PerRoundingMode : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(PerRoundingMode, HalfSqrtEveryInput) {
  Fixture fx;
  // No half square root is tiny, so UFE cannot matter: flush number and AH only.
  for (int combo = 0; combo < 4; ++combo) {
    const Modes m = combination(GetParam(), combo);
    apply_modes(fx.ctx, m, true);
    VFP_Operations* o = fx.ctx.current_ops;
    for (uint32_t a = 0; a < 0x10000; ++a) {
      fx.sink.clear();
      const uint16_t got = o->sqrt_half(uint16_t(a));
      const Expect want = ref_sqrt(kHalf, a, m, true);
      if (got != want.bits || fx.sink.flags() != want.flags)
        FAIL() << where(m, a) << " got " << hex(got) << "/" << hex(fx.sink.flags()) << " want "
               << hex(want.bits) << "/" << hex(want.flags);
    }
  }
}

// Each input meets one power per combination, the list rotating over inputs and combinations
// so that every power meets every input class.
constexpr int64_t kPowers[] = {0,   1,    -1,  9,   -9,    14,  -14,       24,       -24,
                               25,  -25,  31,  -31, 40,    -40, 61,        -61,      200,
                               -200, 301, -301, 1000, -5000, INT64_MIN, INT64_MAX};
constexpr int kPowerCount = int(sizeof kPowers / sizeof kPowers[0]);

// Half or brain-float (which screens like single precision, so FIZ counts) scaling of every
// input in the parameter's rounding mode.
static void scale_sweep(const Format& f, int rm) {
  Fixture fx;
  const bool half = f.ebits == 5;
  for (int combo = 0; combo < 8; ++combo) {
    const Modes m = combination(rm, combo);
    apply_modes(fx.ctx, m, half);
    VFP_Operations* o = fx.ctx.current_ops;
    for (uint32_t a = 0; a < 0x10000; ++a) {
      const int64_t n = kPowers[(a + uint32_t(combo) * (half ? 7 : 5)) % kPowerCount];
      fx.sink.clear();
      const uint16_t got = half ? o->scale_half(uint16_t(a), n) : o->bf16_scale(uint16_t(a), n);
      const Expect want = ref_scale(f, a, n, m, half);
      if (got != want.bits || fx.sink.flags() != want.flags)
        FAIL() << where(m, a) << " n=" << n << " got " << hex(got) << "/"
               << hex(fx.sink.flags()) << " want " << hex(want.bits) << "/" << hex(want.flags);
    }
  }
}

TEST_P(PerRoundingMode, HalfScaleEveryInput) { scale_sweep(kHalf, GetParam()); }
TEST_P(PerRoundingMode, Bf16ScaleEveryInput) { scale_sweep(kBf16, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Sweep, PerRoundingMode, ::testing::Values(0, 1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "rm" + std::to_string(i.param);
                         });

// The round-to-odd object (default NaN, both flush numbers set) with AH clear and set.
TEST(ExhaustiveUnary, RoundToOddScaleEveryInput) {
  Fixture fx;
  fx.ctx.trap_enables = 0x9f;
  VFP_Operations* odd = fx.ctx.round_to_odd_ops.get();
  for (int combo = 0; combo < 4; ++combo) {
    Modes m;
    m.rm = 5;
    m.dn = m.fz = m.ctx_fz16 = true;
    m.ah = combo & 1;
    m.ufe = (combo >> 1) & 1;
    m.fiz = m.ah != m.ufe;
    apply_modes(fx.ctx, m, true);
    for (uint32_t a = 0; a < 0x10000; ++a) {
      const int64_t n = kPowers[(a + uint32_t(combo) * 3) % kPowerCount];
      fx.sink.clear();
      const uint16_t h = odd->scale_half(uint16_t(a), n);
      const uint32_t hf = fx.sink.flags();
      const Expect wh = ref_scale(kHalf, a, n, m, true);
      fx.sink.clear();
      const uint16_t b = odd->bf16_scale(uint16_t(a), n);
      const uint32_t bf = fx.sink.flags();
      const Expect wb = ref_scale(kBf16, a, n, m, false);
      if (h != wh.bits || hf != wh.flags || b != wb.bits || bf != wb.flags)
        FAIL() << where(m, a) << " n=" << n << " half " << hex(h) << "/" << hex(hf) << " want "
               << hex(wh.bits) << "/" << hex(wh.flags) << "; bf16 " << hex(b) << "/" << hex(bf)
               << " want " << hex(wb.bits) << "/" << hex(wb.flags);
      ASSERT_EQ(fx.sink.trapped(), 0u);
    }
  }
}

TEST(ExhaustiveUnary, HalfExponentEveryInput) {
  Fixture fx;
  for (int combo = 0; combo < 8; ++combo) {
    Modes m;
    m.fz = combo & 1;
    m.ah = (combo >> 1) & 1;
    m.ctx_fz16 = combo >> 2;  // read under alternate handling, whatever the object's number
    fx.ctx.set_fz16(m.fz);
    fx.ctx.set_ah(m.ah);
    VFP_Operations* o = fx.ctx.current_ops;
    fx.ctx.fz16 = m.ctx_fz16;
    for (uint32_t a = 0; a < 0x10000; ++a) {
      fx.sink.clear();
      const int16_t got = o->logb_half(uint16_t(a));
      const Expect want = ref_logb(kHalf, a, m, true);
      if (uint16_t(got) != want.bits || fx.sink.flags() != want.flags)
        FAIL() << where(m, a) << " got " << got << "/" << hex(fx.sink.flags()) << " want "
               << int16_t(want.bits) << "/" << hex(want.flags);
    }
  }
}

// ---- Half estimates ------------------------------------------------------------------------

namespace {

// The estimate of a positive finite nonzero x of format f as an exact pattern of f, from x's
// binade 2^E <= x < 2^(E+1) and its table interval, independent of the table layout. The
// ordinary tables give nine significant bits, the increased-precision ones thirteen.
uint64_t estimate_value(const Format& f, uint64_t x, bool rsqrt, bool precise = false) {
  // Made once per thread: the estimate sweeps ask for every input.
  static thread_local ScratchNumbers<2> numbers;
  static thread_local ScratchIntegers<3> integers;
  mpfr_ptr v = numbers.n[0], t = numbers.n[1];
  mpfr_set_prec(v, 128);
  mpfr_set_prec(t, 128);
  ref_set_bits(v, f, x);
  const long e = long(mpfr_get_exp(v)) - 1;  // x = X * 2^e, 1 <= X < 2
  mpz_ptr k = integers.z[0];
  long value_exp;
  if (!rsqrt) {
    // Interval [a, a + 1) / 2^n of X; estimate = nearest integer to 2^(bits-1) / midpoint.
    const int n = precise ? 11 : 8, bound_exp = precise ? 25 : 18;
    mpfr_mul_2si(t, v, n - e, MPFR_RNDN);
    const unsigned long a = mpfr_get_ui(t, MPFR_RNDZ);
    mpfr_set_ui_2exp(t, 1, bound_exp, MPFR_RNDN);
    mpfr_div_ui(t, t, 2 * a + 1, MPFR_RNDN);
    mpfr_get_z(k, t, MPFR_RNDNA);
    value_exp = n + 1 - bound_exp - e;
  } else {
    // Even-exponent binade pair: x = X * 2^e2, 1 <= X < 4. Interval width 2^-n below 2, twice
    // that above; m2 = 2^(n+1) x midpoint; estimate = ceil(2^(bound/2) / sqrt(m2)) (at least
    // the table's floor plus one), halved.
    const int n = precise ? 10 : 7, bound_exp = precise ? 39 : 28;
    const unsigned long floor_b = precise ? 8192 : 512;
    const long e2 = e - (e & 1);
    mpfr_mul_2si(t, v, n - e2, MPFR_RNDN);
    const unsigned long i = mpfr_get_ui(t, MPFR_RNDZ);  // 2^n * X truncated
    const unsigned long m2 = i < (2ul << n) ? 2 * i + 1 : 2 * ((i & ~1ul) + 1);
    mpfr_set_ui_2exp(t, 1, bound_exp, MPFR_RNDN);
    mpfr_div_ui(t, t, m2, MPFR_RNDU);
    mpfr_sqrt(t, t, MPFR_RNDU);
    mpfr_get_z(k, t, MPFR_RNDU);
    // The upward roundings may pass an exact integer root by one: settle k^2 * m2 >= bound.
    mpz_ptr sq = integers.z[1], bound = integers.z[2];
    mpz_ui_pow_ui(bound, 2, unsigned(bound_exp));
    for (;;) {
      mpz_sub_ui(sq, k, 1);
      mpz_mul(sq, sq, sq);
      mpz_mul_ui(sq, sq, m2);
      if (mpz_cmp(sq, bound) < 0) break;
      mpz_sub_ui(k, k, 1);
    }
    if (mpz_cmp_ui(k, floor_b + 1) < 0) mpz_set_ui(k, floor_b + 1);
    mpz_fdiv_q_2exp(k, k, 1);
    value_exp = -(bound_exp - n - 3) / 2 - e2 / 2;
  }
  mpfr_set_z_2exp(t, k, value_exp, MPFR_RNDN);
  const RefResult r = ref_round(t, f, RefMode{0, false, false, false, true});
  EXPECT_EQ(r.flags, 0u) << "estimate of " << hex(x) << " is not a value of the format";
  return r.bits;
}

struct EstimateModes {
  bool controlled, ah, fz16, dn;
  int rm;
};

bool signals(const EstimateModes& m) { return !(m.controlled && m.ah); }

uint16_t nan_result(const EstimateModes& m, uint16_t a, uint32_t& flags) {
  if (!(a & 0x200) && signals(m)) flags |= FLAG_IOC;
  return (!m.dn && m.controlled) ? uint16_t(a | 0x200) : uint16_t(m.ah ? 0xFE00 : 0x7E00);
}

Expect ref_recip_estimate(const EstimateModes& m, uint16_t a, uint16_t estimate) {
  uint32_t flags = 0;
  const uint16_t sign = a & 0x8000, mag = a & 0x7FFF;
  if (mag > 0x7C00) return {nan_result(m, a, flags), flags};
  if (mag == 0x7C00) return {sign, 0};
  if (mag == 0 || (mag < 0x400 && m.fz16))
    return {uint16_t(sign | 0x7C00), signals(m) ? uint32_t(FLAG_DZC) : 0u};
  if (mag < 0x100) {  // below 2^-16: the estimate overflows
    const int rm = m.controlled ? m.rm : 0;
    const bool inf = (m.controlled && m.ah) || rm == 0 || (rm == 1 && !sign) || (rm == 2 && sign);
    return {uint16_t(sign | (inf ? 0x7C00 : 0x7BFF)),
            signals(m) ? uint32_t(FLAG_OFC | FLAG_IXC) : 0u};
  }
  if (m.fz16 && mag >= 0x7400)  // 2^14 and above flush the result
    return {sign, signals(m) ? uint32_t(m.ah ? FLAG_UFC | FLAG_IXC : FLAG_UFC) : 0u};
  return {uint16_t(sign | estimate), 0};
}

Expect ref_rsqrt_estimate(const EstimateModes& m, uint16_t a, uint16_t estimate) {
  uint32_t flags = 0;
  const uint16_t sign = a & 0x8000, mag = a & 0x7FFF;
  if (mag > 0x7C00) return {nan_result(m, a, flags), flags};
  if (mag == 0 || (mag < 0x400 && m.fz16))
    return {uint16_t(sign | 0x7C00), signals(m) ? uint32_t(FLAG_DZC) : 0u};
  if (sign) return {uint16_t(m.ah ? 0xFE00 : 0x7E00), signals(m) ? uint32_t(FLAG_IOC) : 0u};
  if (mag == 0x7C00) return {0, 0};
  return {estimate, 0};
}

}  // namespace

TEST(ExhaustiveUnary, HalfEstimatesEveryInputEveryMode) {
  std::vector<uint16_t> recip(0x7C00), rsqrt(0x7C00);
  for (uint32_t x = 1; x < 0x7C00; ++x) {
    recip[x] = x >= 0x100 ? uint16_t(estimate_value(kHalf, x, false)) : 0;
    rsqrt[x] = uint16_t(estimate_value(kHalf, x, true));
  }
  // Spot values of the rules: 1/2 -> 511/512 (0x3BFC), 1/sqrt(4) -> 511/1024 (0x37FC),
  // 1/sqrt(2) -> 361/512 (0x39A4).
  EXPECT_EQ(recip[0x4000], 0x37FC);
  EXPECT_EQ(rsqrt[0x4400], 0x37FC);
  EXPECT_EQ(rsqrt[0x4000], 0x39A4);
  Fixture fx;
  VFP_General_Implementations* g = fx.ctx.general;
  // Every input under each (controlled, AH, FZ16); the rounding mode (which only chooses the
  // overflow result) and DN (which only shapes NaNs) then over the inputs they can affect.
  for (int combo = 0; combo < 8 * 10; ++combo) {
    EstimateModes m{bool(combo & 1), bool(combo & 2), bool(combo & 4), (combo / 8) % 2 == 1,
                    combo / 16};
    fx.ctx.set_rmode(m.rm);
    fx.ctx.set_dn(m.dn);
    fx.ctx.set_fz16(m.fz16);
    fx.ctx.set_ah(m.ah);
    for (uint32_t a = 0; a < 0x10000; ++a) {
      const uint16_t mag = a & 0x7FFF;
      if (combo >= 8 && mag >= 0x100 && mag <= 0x7C00) continue;
      const uint16_t e1 = mag && mag < 0x7C00 ? recip[mag] : 0;
      const uint16_t e2 = mag && mag < 0x7C00 ? rsqrt[mag] : 0;
      fx.sink.clear();
      const uint16_t r = g->recip_estimate_half(uint16_t(a), m.controlled);
      const uint32_t rf = fx.sink.flags();
      fx.sink.clear();
      const uint16_t q = g->rsqrt_estimate_half(uint16_t(a), m.controlled);
      const uint32_t qf = fx.sink.flags();
      const Expect wr = ref_recip_estimate(m, uint16_t(a), e1);
      const Expect wq = ref_rsqrt_estimate(m, uint16_t(a), e2);
      if (r != wr.bits || rf != wr.flags || q != wq.bits || qf != wq.flags)
        FAIL() << "controlled=" << m.controlled << " ah=" << m.ah << " fz16=" << m.fz16
               << " dn=" << m.dn << " rm=" << m.rm << " a=" << hex(a) << " recip " << hex(r) << "/"
               << hex(rf) << " want " << hex(wr.bits) << "/" << hex(wr.flags) << "; rsqrt "
               << hex(q) << "/" << hex(qf) << " want " << hex(wq.bits) << "/" << hex(wq.flags);
    }
  }
}

// Single precision: every interval of the increased-precision tables (and so of the ordinary
// ones), with random low fraction bits, at exponents from the bottom to the top of the range,
// in each combination of the controls that pick the tables and the flushes.
TEST(ExhaustiveUnary, SingleEstimatesEveryTableInterval) {
  const uint32_t exponents[] = {1, 2, 3, 64, 125, 126, 127, 128, 129, 200, 252, 253, 254};
  constexpr uint32_t kExponentCount = sizeof exponents / sizeof exponents[0];
  for (bool increased : {false, true}) {
    RecordingSink sink;
    VFP_Context ctx(&sink, true, increased, true);
    std::mt19937_64 rng(2809);
    for (int combo = 0; combo < 8; ++combo) {
      const bool controlled = combo & 1, ah = combo & 2, fz = combo & 4;
      ctx.set_fz(fz);
      ctx.set_ah(ah);
      const bool precise = increased && controlled && ah;
      const bool signals = !(controlled && ah);
      const bool out_flush = !controlled || ah || fz;
      for (uint32_t idx = 0; idx < 4096; ++idx) {
        const uint32_t e = exponents[(idx + uint32_t(combo) * 5) % kExponentCount];
        const uint32_t sign = uint32_t(rng() & 1) << 31;
        const uint32_t x = sign | (e << 23) | (idx << 11) | uint32_t(rng() & 0x7FF);
        const uint32_t mag = x & 0x7FFFFFFF;
        Expect recip, rsqrt;
        if (out_flush && e >= 253)  // 2^126 and above: the reciprocal is flushed
          recip = {sign, signals ? uint32_t(ah ? FLAG_UFC | FLAG_IXC : FLAG_UFC) : 0u};
        else
          recip = {sign | estimate_value(kSingle, mag, false, precise), 0};
        if (sign)
          rsqrt = {ah ? 0xFFC00000u : 0x7FC00000u, signals ? uint32_t(FLAG_IOC) : 0u};
        else
          rsqrt = {estimate_value(kSingle, mag, true, precise), 0};
        sink.clear();
        const uint32_t r = ctx.general->recip_estimate_single(x, controlled);
        const uint32_t rf = sink.flags();
        sink.clear();
        const uint32_t q = ctx.general->rsqrt_estimate_single(x, controlled);
        const uint32_t qf = sink.flags();
        if (r != recip.bits || rf != recip.flags || q != rsqrt.bits || qf != rsqrt.flags)
          FAIL() << "increased=" << increased << " controlled=" << controlled << " ah=" << ah
                 << " fz=" << fz << " x=" << hex(x) << " recip " << hex(r) << "/" << hex(rf)
                 << " want " << hex(recip.bits) << "/" << hex(recip.flags) << "; rsqrt "
                 << hex(q) << "/" << hex(qf) << " want " << hex(rsqrt.bits) << "/"
                 << hex(rsqrt.flags);
      }
    }
  }
}
