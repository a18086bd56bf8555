// The context's 8-bit conversion cores over every finite half and bfloat16 input (narrowing)
// and every finite 8-bit input (widening), in each rounding mode 0-5, against MPFR: the scaled
// value rounded to the destination's precision, with the cores' flush before rounding, the
// largest normal or NaN of the 8-bit overflow rules and the saturation setting.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "fp/vfp_context.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

constexpr Format kE4M3{4, 4};
constexpr Format kE5M2{3, 5};

struct Settings {
  int rm;
  bool flush, ah, osc, ufe, alt;
  int32_t scale;
};

struct Want {
  uint64_t bits;
  uint32_t flags;
  bool notice;  // the flush notice (report code 8)
};

uint64_t magnitude_mask(const Format& f) { return (uint64_t(1) << (f.width() - 1)) - 1; }

// Exact rounding of the finite pattern a of `src` times 2^scale into `dst` by the cores' rules.
Want reference(const Format& src, uint64_t a, const Format& dst, const Settings& s) {
  const bool neg = (a >> (src.width() - 1)) & 1;
  const uint64_t sign = uint64_t(neg) << (dst.width() - 1);
  if ((a & magnitude_mask(src)) == 0) return {sign, 0, false};
  const bool e4m3 = dst.p == 4 && dst.ebits == 4;
  // Made once: a sweep calls this for every input, and under the sanitizers each
  // allocation costs more than the rounding it serves.
  static struct Numbers {
    mpfr_t x, y, lim;
    Numbers() { mpfr_inits2(64, x, y, lim, (mpfr_ptr)0); }
    ~Numbers() { mpfr_clears(x, y, lim, (mpfr_ptr)0); }
  } numbers;
  mpfr_ptr x = numbers.x, y = numbers.y, lim = numbers.lim;
  mpfr_set_prec(y, dst.p);
  ref_set_bits(x, src, a);
  // Past every exponent of these formats a larger scale changes nothing (and the whole 32-bit
  // range would leave MPFR's default exponent range).
  mpfr_mul_2si(x, x, s.scale < -4000 ? -4000 : (s.scale > 4000 ? 4000 : s.scale), MPFR_RNDN);
  Want w{0, 0, false};
  mpfr_set_ui_2exp(lim, 1, 1 - dst.bias(), MPFR_RNDN);
  const int tern = round_p(y, x, s.rm);
  // Patterns of an exponent the IEEE-style reference cannot form: E4M3 exponent 15 and the
  // alternative layout's exponent 31 are finite numbers there.
  auto top_binade = [&](unsigned exponent_field) {
    mpz_t z;
    mpz_init(z);
    mpfr_get_z_2exp(z, y);
    mpz_abs(z, z);
    const uint64_t frac = mpz_get_ui(z) - (uint64_t(1) << (dst.p - 1));
    mpz_clear(z);
    return sign | (uint64_t(exponent_field) << dst.fbits()) | frac;
  };
  if (s.flush && mpfr_cmpabs(x, lim) < 0) {
    // Flushed on the exponent before rounding, whatever AH says.
    w = {sign, s.ah ? uint32_t(FLAG_UFC | FLAG_IXC) : uint32_t(FLAG_UFC), s.ah};
  } else if (e4m3 && mpfr_cmpabs_ui(y, 448) > 0) {
    w = {sign | ((!to_infinity(s.rm, neg) || s.osc) ? 0x7Eu : 0x7Fu),
         uint32_t(FLAG_OFC | FLAG_IXC), false};
  } else if (e4m3 && mpfr_cmpabs_ui(y, 256) >= 0) {
    w = {top_binade(15), tern ? uint32_t(FLAG_IXC) : 0u, false};
  } else if (!e4m3 && s.alt && mpfr_cmpabs_ui(y, 1u << 17) >= 0) {
    w = {sign | 0x7F, uint32_t(FLAG_IOC), false};
  } else if (!e4m3 && s.alt && mpfr_cmpabs_ui(y, 1u << 16) >= 0) {
    w = {top_binade(31), tern ? uint32_t(FLAG_IXC) : 0u, false};
  } else {
    const RefResult r = ref_round(x, dst, RefMode{s.rm, s.ah, false, s.ufe, true});
    w = {r.bits, r.flags, false};
    const uint64_t inf = ((uint64_t(1) << dst.ebits) - 1) << dst.fbits();
    // E5M2 saturates instead of giving infinity when the saturation setting is on.
    if (dst.width() == 8 && s.osc && (w.bits & magnitude_mask(dst)) == inf)
      w.bits = sign | (inf - 1);
  }
  return w;
}

bool finite(const Format& f, uint64_t v) {
  const uint64_t emask = ((uint64_t(1) << f.ebits) - 1) << f.fbits();
  if (f.p == 4 && f.ebits == 4) return (v & 0x7F) != 0x7F;  // E4M3: only 0x7F is not finite
  return (v & emask) != emask;
}

int exponent_of(const Format& f, uint64_t v) {
  const int e = int((v >> f.fbits()) & ((uint64_t(1) << f.ebits) - 1));
  return (e ? e : 1) - f.bias();
}

constexpr int32_t kScales[] = {0,    0,    1,   -1,  7,   -9,      16,      -20,   40,
                               -60,  127,  -127, 300, -300, 100000, -100000, INT32_MAX, INT32_MIN};
constexpr int kScaleCount = int(sizeof kScales / sizeof kScales[0]);

std::string describe(const Settings& s, uint64_t a) {
  return "rm=" + std::to_string(s.rm) + " flush=" + std::to_string(s.flush) +
         " ah=" + std::to_string(s.ah) + " osc=" + std::to_string(s.osc) +
         " ufe=" + std::to_string(s.ufe) + " alt=" + std::to_string(s.alt) +
         " scale=" + std::to_string(s.scale) + " a=" + hex(a);
}

class Fp8Sweep : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(Fp8Sweep, NarrowingEveryHalfAndBf16Input) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  const int rm = GetParam();
  for (const Format* src : {&kHalf, &kBf16})
    for (const Format* dst : {&kE4M3, &kE5M2})
      for (uint32_t a = 0; a < 0x10000; ++a) {
        if (!finite(*src, a)) continue;
        for (int j = 0; j < 2; ++j) {
          Settings s;
          s.rm = rm;
          s.flush = j != 0 ? !((a >> 1) & 1) : ((a >> 1) & 1);
          s.ah = (a >> 2) & 1;
          s.osc = ((a >> 3) ^ uint32_t(j)) & 1;
          s.ufe = (a >> 5) & 1;
          // The alternative layout is asked of E5M2 destinations only (no caller asks it of
          // E4M3, which has no infinity to give up).
          s.alt = dst == &kE5M2 && (((a >> 7) ^ a) & 1);
          // One absolute scale, and one that brings the input near the destination's range.
          s.scale = j == 0 ? kScales[(a * 7) % kScaleCount]
                           : dst->bias() - exponent_of(*src, a) + int32_t(a % 23) - 12;
          ctx.osc = s.osc;
          ctx.underflow_trap_effective = s.ufe;
          sink.clear();
          uint8_t got = 0xAA;
          uint32_t code;
          const bool half = src == &kHalf;
          if (dst == &kE4M3)
            code = half ? ctx.convert_half_to_e4m3(got, s.alt, s.flush, s.ah, uint16_t(a), rm, s.scale)
                        : ctx.convert_bf16_to_e4m3(got, s.alt, s.flush, s.ah, uint16_t(a), rm, s.scale);
          else
            code = half ? ctx.convert_half_to_e5m2(got, s.alt, s.flush, s.ah, uint16_t(a), rm, s.scale)
                        : ctx.convert_bf16_to_e5m2(got, s.alt, s.flush, s.ah, uint16_t(a), rm, s.scale);
          const Want w = reference(*src, a, *dst, s);
          const bool notice = sink.reports.size() == 1 && sink.reports[0] == 8;
          if (got != w.bits || (code & 0xFF) != w.flags || notice != w.notice ||
              (!w.notice && !sink.reports.empty()))
            FAIL() << (half ? "half" : "bf16") << " to " << (dst == &kE4M3 ? "e4m3 " : "e5m2 ")
                   << describe(s, a) << " got " << hex(got) << "/" << hex(code) << " want "
                   << hex(w.bits) << "/" << hex(w.flags) << (w.notice ? " with notice" : "");
        }
      }
}

TEST_P(Fp8Sweep, WideningEveryEightBitInput) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  const int rm = GetParam();
  for (const Format* src : {&kE4M3, &kE5M2})
    for (const Format* dst : {&kHalf, &kBf16})
      for (uint32_t a = 0; a < 0x100; ++a) {
        if (!finite(*src, a)) continue;
        for (int32_t scale = -150; scale <= 150; ++scale) {
          // Every scale that moves these values across half's range, and bfloat16's edges.
          if (std::abs(scale) > 45 && std::abs(scale) < 110) continue;
          Settings s{rm, bool(scale & 1), bool((scale >> 1) & 1), false, bool((a ^ scale) & 4),
                     false, scale};
          // Widening takes 2^-scale: name the scale the cores see, and the reference its effect.
          ctx.underflow_trap_effective = s.ufe;
          sink.clear();
          uint16_t got = 0xAAAA;
          uint32_t code;
          const bool e4 = src == &kE4M3;
          if (dst == &kHalf)
            code = e4 ? ctx.convert_e4m3_to_half(got, false, s.flush, s.ah, uint8_t(a), rm, scale)
                      : ctx.convert_e5m2_to_half(got, false, s.flush, s.ah, uint8_t(a), rm, scale);
          else
            code = e4 ? ctx.convert_e4m3_to_bf16(got, false, s.flush, s.ah, uint8_t(a), rm, scale)
                      : ctx.convert_e5m2_to_bf16(got, false, s.flush, s.ah, uint8_t(a), rm, scale);
          Settings r = s;
          r.scale = -scale;
          const Want w = reference(*src, a, *dst, r);
          const bool notice = sink.reports.size() == 1 && sink.reports[0] == 8;
          if (got != w.bits || (code & 0xFF) != w.flags || notice != w.notice)
            FAIL() << (e4 ? "e4m3" : "e5m2") << " to " << (dst == &kHalf ? "half " : "bf16 ")
                   << describe(s, a) << " got " << hex(got) << "/" << hex(code) << " want "
                   << hex(w.bits) << "/" << hex(w.flags) << (w.notice ? " with notice" : "");
        }
      }
}

INSTANTIATE_TEST_SUITE_P(Rounding, Fp8Sweep, ::testing::Values(0, 1, 2, 3, 4, 5),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "rm" + std::to_string(i.param);
                         });
