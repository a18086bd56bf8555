// The context's format conversion cores: every rounding mode (round to odd included), both
// tininess rules and the flush, against the MPFR reference and the format-specific cases.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "fp/vfp_context.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// Three significant bits, the implicit one included, and five exponent bits, so kHalf's exponent
// range with only two stored fraction bits.
constexpr Format kE5M2{3, 5};

// The sink has to be declared first: members are constructed in order, and the context is handed
// its address.
struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
};

using Convert = std::function<uint32_t(VFP_Context&, uint64_t& out, bool alt, bool ftz, bool ah,
                                       uint64_t v, uint32_t rm)>;

// Finite source values around the destination's range.
std::vector<uint64_t> sources(const Format& src, const Format& dst, uint64_t seed) {
  // Both filters matter: the first drops NaNs, the second anything with an all-ones exponent,
  // which also removes the infinities.
  std::vector<uint64_t> v;
  for (uint64_t e : edge_values(src))
    if (!is_nan_bits(src, e) &&
        ((e >> src.fbits()) & ((1u << src.ebits) - 1)) != (uint64_t(1) << src.ebits) - 1)
      v.push_back(e);
  std::mt19937_64 rng(seed);
  // The exponents run from below half the smallest subnormal to past the overflow threshold. For
  // half (bias 15, p 11) that is -28 to 17, around a smallest subnormal of 2^-24 and a top binade
  // of 2^15.
  const long lo = 1 - dst.bias() - dst.p - 3, hi = dst.bias() + 2;
  for (int i = 0; i < 3000; ++i) {
    const long ue = lo + long(rng() % uint64_t(hi - lo + 1));
    const uint64_t e = uint64_t(ue + src.bias());
    uint64_t frac = rng() & ((uint64_t(1) << src.fbits()) - 1);
    // Every fourth value gets a run of ones reaching down to bit 0, so that rounding up carries
    // through many bits and near-ties turn up far more often than in random fractions.
    if (i % 4 == 0) frac |= ((uint64_t(1) << src.fbits()) - 1) >> (rng() % src.fbits());
    v.push_back((uint64_t(rng() & 1) << (src.width() - 1)) | (e << src.fbits()) | frac);
  }
  return v;
}

// Converts each source value under six rounding modes and eight control settings and compares both
// the bits and the returned code. The code's low byte holds the cumulative flags, its high byte
// the flags that may trap. The first mismatch returns from this helper only, so a test that calls
// it twice still runs the second pair.
void check_against_reference(const Format& src, const Format& dst, const Convert& conv) {
  Fixture fx;
  const auto vals = sources(src, dst, uint64_t(src.p * 100 + dst.p));
  mpfr_t x, lim;
  // 64 bits hold a double's 53-bit significand exactly, so x carries no rounding of its own.
  mpfr_init2(x, 64);
  mpfr_init2(lim, 64);
  // The destination's smallest normal number, 2^-14 for half.
  mpfr_set_ui_2exp(lim, 1, 1 - dst.bias(), MPFR_RNDN);
  for (uint32_t rm = 0; rm < 6; ++rm)
    for (int bits = 0; bits < 8; ++bits) {
      const bool ftz = bits & 1, ah = bits & 2, ufe = bits & 4;
      // Unlike the other controls this one is no argument of the conversion, so it is set on the
      // context.
      fx.ctx.underflow_trap_effective = ufe;
      for (uint64_t v : vals) {
        fx.sink.clear();
        uint64_t got = 0;
        const uint32_t code = conv(fx.ctx, got, false, ftz, ah, v, rm);
        ref_set_bits(x, src, v);
        uint64_t want_bits;
        uint32_t want_code;
        const uint64_t sign = (v >> (src.width() - 1)) << (dst.width() - 1);
        // Zero must be settled before the flush test: it is below the limit too, but converts
        // exactly and raises nothing.
        if (mpfr_zero_p(x)) {
          want_bits = sign;
          want_code = 0;
        } else if (ftz && mpfr_cmpabs(x, lim) < 0) {
          want_bits = sign;
          want_code = ah ? 0x1018 : 0x008;
        } else {
          const RefResult r = ref_round(x, dst, RefMode{int(rm), ah, false, ufe, true});
          want_bits = r.bits;
          // Without a flush every flag raised may also trap, so the byte is repeated: overflow
          // with inexact, 0x14, becomes 0x1414.
          want_code = r.flags | (r.flags << 8);
        }
        if (got != want_bits || code != want_code)
          FAIL() << "rm=" << rm << " ftz=" << ftz << " ah=" << ah << " ufe=" << ufe
                 << " v=" << hex(v) << " got " << hex(got) << "/" << hex(code) << " want "
                 << hex(want_bits) << "/" << hex(want_code);
        // Only a flush gives unequal bytes here, so 0x1018 identifies the case in which the sink
        // must also receive exactly one report of value 8.
        if (ftz && ah && want_code == 0x1018 && fx.sink.reports != std::vector<uint32_t>{8})
          FAIL() << "flush notice missing for " << hex(v);
      }
    }
  mpfr_clears(x, lim, (mpfr_ptr)0);
}

}  // namespace

TEST(Conversion, DoubleToSingleMatchesReference) {
  // The lambda widens the result to 64 bits so that one Convert signature serves every destination
  // width.
  check_against_reference(
      kDouble, kSingle,
      [](VFP_Context& c, uint64_t& o, bool alt, bool f, bool ah, uint64_t v, uint32_t rm) {
        uint32_t d;
        const uint32_t code = c.convert_double_to_single(d, alt, f, ah, v, rm);
        o = d;
        return code;
      });
}

TEST(Conversion, NarrowingToHalfMatchesReference) {
  check_against_reference(
      kSingle, kHalf,
      [](VFP_Context& c, uint64_t& o, bool alt, bool f, bool ah, uint64_t v, uint32_t rm) {
        uint16_t d;
        const uint32_t code = c.convert_single_to_half(d, alt, f, ah, uint32_t(v), rm);
        o = d;
        return code;
      });
  check_against_reference(
      kDouble, kHalf,
      [](VFP_Context& c, uint64_t& o, bool alt, bool f, bool ah, uint64_t v, uint32_t rm) {
        uint16_t d;
        const uint32_t code = c.convert_double_to_half(d, alt, f, ah, v, rm);
        o = d;
        return code;
      });
}

TEST(Conversion, NarrowingToBfloat16AndE5M2MatchesReference) {
  check_against_reference(
      kSingle, kBf16,
      [](VFP_Context& c, uint64_t& o, bool alt, bool f, bool ah, uint64_t v, uint32_t rm) {
        uint16_t d;
        const uint32_t code = c.convert_single_to_bf16(d, alt, f, ah, uint32_t(v), rm);
        o = d;
        return code;
      });
  check_against_reference(
      kHalf, kE5M2,
      [](VFP_Context& c, uint64_t& o, bool alt, bool f, bool ah, uint64_t v, uint32_t rm) {
        uint8_t d;
        const uint32_t code = c.convert_half_to_e5m2(d, alt, f, ah, uint16_t(v), rm, 0);
        o = d;
        return code;
      });
}

// The cases share one context, so each control switched on is switched off again before the next
// group, and FZ is set only at the end.
TEST(Conversion, FormatCases) {
  Fixture fx;
  VFP_Context& c = fx.ctx;
  uint16_t h;
  // 65520 lies halfway between the largest half, 65504, and 65536. Ties to even goes up and
  // overflows; toward zero and round to odd stop at 65504, which is inexact but no overflow.
  EXPECT_EQ(c.convert_single_to_half(h, false, false, false, 0x477FF000, 0), 0x1414u);
  EXPECT_EQ(h, 0x7C00);
  EXPECT_EQ(c.convert_single_to_half(h, false, false, false, 0x477FF000, 3), 0x1010u);
  EXPECT_EQ(h, 0x7BFF);
  EXPECT_EQ(c.convert_single_to_half(h, false, false, false, 0x477FF000, 5), 0x1010u);
  EXPECT_EQ(h, 0x7BFF);
  EXPECT_EQ(c.convert_single_to_half(h, false, false, false, 0x47800000, 5), 0x1414u);
  EXPECT_EQ(h, 0x7BFF);  // round to odd never reaches infinity
  // 131072 is above the alternative format's maximum of 131008, so the result saturates with
  // invalid operation as the only flag.
  EXPECT_EQ(c.convert_single_to_half(h, true, false, false, 0x48000000, 0), 0x101u);
  EXPECT_EQ(h, 0x7FFF);
  EXPECT_EQ(c.convert_single_to_half(h, true, false, false, 0x477FF000, 0), 0x1010u);
  EXPECT_EQ(h, 0x7C00);  // a normal number in the alternative format
  // 2^-25 is half the smallest half subnormal: the tie goes to even zero, while rounding upward
  // gives 1.
  EXPECT_EQ(c.convert_double_to_half(h, false, false, false, 0x3E60000000000000, 0), 0x1818u);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(c.convert_double_to_half(h, false, false, false, 0x3E60000000000000, 1), 0x1818u);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(c.convert_double_to_half(h, false, true, false, 0x3E60000000000000, 0), 0x008u);
  // Reports pile up across calls, so earlier ones must go before the exact comparison.
  fx.sink.clear();
  EXPECT_EQ(c.convert_double_to_half(h, false, true, true, 0x3E60000000000000, 0), 0x1018u);
  EXPECT_EQ(fx.sink.reports, std::vector<uint32_t>{8});
  // Just below the smallest normal half, rounding up to it.
  const uint32_t below_11 = 0x387FF000;  // 1023.75 subnormal units: dropped bits 1 1
  const uint32_t below_10 = 0x387FE800;  // 1023.625 subnormal units: dropped bits 1 0 1
  // With AH clear tininess is judged before rounding: 1023.75 is below 1024, so underflow is
  // raised although the result is the smallest normal.
  EXPECT_EQ(c.convert_single_to_half(h, false, false, false, below_11, 0), 0x1818u);
  EXPECT_EQ(h, 0x0400);
  // With AH set the value is first rounded to 11 bits with no exponent limit, where the neighbours
  // are 1023.5 and 1024. The tie at 1023.75 goes to 1024, which is not tiny; 1023.625 goes to
  // 1023.5, which is.
  EXPECT_EQ(c.convert_single_to_half(h, false, false, true, below_11, 0), 0x1010u);
  EXPECT_EQ(c.convert_single_to_half(h, false, false, true, below_10, 0), 0x1818u);
  // Ties away follows the same tininess rule: still tiny at unbounded precision.
  EXPECT_EQ(c.convert_single_to_half(h, false, false, true, below_10, 4), 0x1818u);
  EXPECT_EQ(h, 0x0400);
  EXPECT_EQ(c.convert_single_to_half(h, false, false, true, below_11, 4), 0x1010u);
  // Exact tiny results.
  EXPECT_EQ(c.convert_single_to_half(h, false, false, false, 0x33800000, 0), 0u);
  EXPECT_EQ(h, 1);
  // 2^-24 is exact as a half, so it underflows only while the underflow trap is effective, and
  // then without inexact.
  c.underflow_trap_effective = true;
  EXPECT_EQ(c.convert_single_to_half(h, false, false, false, 0x33800000, 0), 0x808u);
  c.underflow_trap_effective = false;
  EXPECT_EQ(c.convert_single_to_half(h, false, true, true, 0x80000000, 0), 0u);
  EXPECT_EQ(h, 0x8000);
  // 8-bit formats and their saturation control.
  uint8_t b;
  // 480 would need the pattern 0x7F, which is E4M3's NaN, so it overflows; with osc set it
  // saturates to 448, 0x7E.
  EXPECT_EQ(c.convert_single_to_e4m3(b, false, false, false, 0x43F00000, 0, 0), 0x1414u);
  EXPECT_EQ(b, 0x7F);
  c.osc = true;
  EXPECT_EQ(c.convert_single_to_e4m3(b, false, false, false, 0x43F00000, 0, 0), 0x1414u);
  EXPECT_EQ(b, 0x7E);
  c.osc = false;
  // 464 is halfway between 448 and 480 and goes to the even 448, so this is inexact without
  // overflow.
  EXPECT_EQ(c.convert_single_to_e4m3(b, false, false, false, 0x43E80000, 0, 0), 0x1010u);
  EXPECT_EQ(b, 0x7E);
  // The no-infinity request does not apply to E4M3: its own overflow rule holds.
  EXPECT_EQ(c.convert_single_to_e4m3(b, true, false, false, 0x43F00000, 0, 0), 0x1414u);
  EXPECT_EQ(b, 0x7F);
  EXPECT_EQ(c.convert_half_to_e4m3(b, true, false, false, 0xFBFF, 0, 0), 0x1414u);
  EXPECT_EQ(b, 0xFF);
  // 65504 is past 61440, the midpoint between E5M2's largest value 57344 and 65536, so it
  // overflows to infinity, or to 57344 under osc.
  EXPECT_EQ(c.convert_half_to_e5m2(b, false, false, false, 0x7BFF, 0, 0), 0x1414u);
  EXPECT_EQ(b, 0x7C);
  c.osc = true;
  EXPECT_EQ(c.convert_half_to_e5m2(b, false, false, false, 0x7BFF, 0, 0), 0x1414u);
  EXPECT_EQ(b, 0x7B);
  c.osc = false;
  EXPECT_EQ(c.convert_single_to_e4m3(b, false, false, false, 0x3F800000, 0, 3), 0u);
  EXPECT_EQ(b, 0x50);  // 1.0 * 2^3
  // Widening divides by the scale where narrowing multiplied, so 8.0 comes back as 1.0.
  EXPECT_EQ(c.convert_e4m3_to_half(h, false, false, false, 0x50, 0, 3), 0u);
  EXPECT_EQ(h, 0x3C00);
  EXPECT_EQ(c.convert_e4m3_to_bf16(h, false, false, false, 0x01, 0, 0), 0u);
  EXPECT_EQ(h, 0x3B00);  // 2^-9
  uint64_t d;
  EXPECT_EQ(c.convert_half_to_double(d, false, false, false, 0x0001, 0), 0u);
  EXPECT_EQ(d, 0x3E70000000000000u);
  EXPECT_EQ(c.repack_double(d, 0x0000000000000001), 0u);
  EXPECT_EQ(d, 1u);
  // The same subnormal pattern passed unchanged above; with FZ on it becomes a zero that keeps its
  // sign.
  c.set_fz(true);
  EXPECT_EQ(c.repack_double(d, 0x8000000000000001), 0x008u);
  EXPECT_EQ(d, 0x8000000000000000u);
}
