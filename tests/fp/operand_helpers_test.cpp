// Operand tests, NaN making, packed constants, the policy queries of the operation objects, the
// context queries and the wide signed-magnitude sum.
#include <gtest/gtest.h>

#include <random>

#include "fp/vfp_implementation.h"
#include "fp/vfp_operand_helpers.h"
#include "fp/vfp_wide_sum.h"
#include "fp_test_support.h"
#include "mode_object_access.h"

using namespace fptest;

namespace {

using H = unpacked_t<fp_half>;
using S = unpacked_t<fp_single>;
using D = unpacked_t<fp_double>;

TEST(OperandHelpers, UnpackedClassification) {
  // Exponent 31 with significand 0 is a built infinity, not a zero; exponent 30 is a zero.
  EXPECT_FALSE(H(0, 31, 0).is_zero());
  EXPECT_TRUE(H(0, 30, 0).is_zero());
  EXPECT_FALSE(any_nan(H(0, 31, 0x400)));
  EXPECT_TRUE(any_nan(H(0, 31, 0x401)));
  EXPECT_TRUE(any_nan(H(0, 15, 0x400), H(0, 15, 0x400), H(1, 31, 0x600)));
  EXPECT_FALSE(any_nan(S::unpack(0x7F800000), S::unpack(0xFF800000)));
  EXPECT_TRUE(any_denormal(D::unpack(0), D::unpack(1)));
  EXPECT_FALSE(any_denormal(D::unpack(0), D::unpack(0x0010000000000000)));
  EXPECT_TRUE(any_denormal(S::unpack(0x3F800000), S::unpack(0), S::unpack(0x807FFFFF)));
  EXPECT_FALSE(any_denormal(H::unpack(0x8000)));
  EXPECT_TRUE(H::unpack(0x7C01).is_signalling_nan());
  EXPECT_TRUE(S::unpack(0xFFC00000).is_quiet_nan());
  EXPECT_EQ(S::unpack(0x3F800000).unbiased_exponent(), 0);
  EXPECT_EQ(S::unpack(0x00000001).unbiased_exponent(), -127);  // before normalising
  H n(1, 0, 0x0001);
  n.normalise();
  EXPECT_EQ(n.significand, 0x400);
  EXPECT_EQ(n.exponent, -9);
  // The pack masks the hidden bit off; the quieted NaN keeps its sign and payload.
  H q = H::unpack(0xFD55);
  q.make_quiet_nan();
  EXPECT_EQ(q.pack(), 0xFF55);
  D qd(0, 5, 1);  // quiet_nan_operand and make_quiet_nan set the exponent unconditionally
  qd.make_quiet_nan();
  EXPECT_EQ(qd.pack(), 0x7FF8000000000001u);
}

TEST(OperandHelpers, PackedTests) {
  EXPECT_TRUE((either_nan<fp_half>(0x3C00, 0xFC01)));
  EXPECT_FALSE((either_nan<fp_half>(0x7C00, 0xFC00)));
  EXPECT_TRUE((either_denormal<fp_single>(0x3F800000, 0x80000001)));
  EXPECT_FALSE((either_denormal<fp_double>(0x8000000000000000, 0x0010000000000000)));
  EXPECT_TRUE(signs_differ(uint16_t(0x8000), uint16_t(0x0000)));
  EXPECT_FALSE(signs_differ(uint64_t(0x8000000000000000), uint64_t(0xFFF0000000000000)));

  // Range of a signed 16-bit integer, on singles: [-32768, 32768).
  struct Fits {
    uint32_t v;
    bool want;
  } fits[] = {{0xC7000000, true},  {0x47000000, false}, {0x46FFFF80, true},
              {0xC7000080, false}, {0x7FC00000, false}, {0xFF800000, false},
              {0x00000001, true},  {0x807FFFFF, true},  {0x80000000, true}};
  for (const auto& f : fits) EXPECT_EQ(fits_signed_integer<fp_single>(f.v, 16), f.want) << hex(f.v);
  EXPECT_TRUE(fits_signed_integer<fp_double>(0xC3E0000000000000, 64));   // -2^63
  EXPECT_FALSE(fits_signed_integer<fp_double>(0x43E0000000000000, 64));  // +2^63

  EXPECT_EQ(last_place_exponent<fp_single>(0x3F800000, 0), -23);
  EXPECT_EQ(last_place_exponent<fp_single>(0x00000001, 0), -149);
  EXPECT_EQ(last_place_exponent<fp_single>(0x00000000, 0), -150);
  EXPECT_EQ(last_place_exponent<fp_half>(0x3C00, 3), 3 + 15 - 25);
  EXPECT_EQ(last_place_exponent<fp_double>(0x3FF0000000000000, 0), -52);

  EXPECT_EQ(significand_of<fp_half>(0x0000), 0x400);
  EXPECT_EQ(significand_of<fp_half>(0x0001), 0x001);
  EXPECT_EQ(significand_of<fp_half>(0x3C00), 0x400);
  EXPECT_EQ(significand_with_hidden_bit<fp_half>(0x0001), 0x401);
  EXPECT_EQ(significand_of<fp_double>(0x800FFFFFFFFFFFFF), 0xFFFFFFFFFFFFFu);

  EXPECT_EQ(unbiased_exponent<fp_half>(0x3C00), 0);
  EXPECT_EQ(unbiased_exponent<fp_half>(0x0001), -15);
  EXPECT_EQ(unbiased_exponent<fp_half>(0xFC00), 16);
  uint32_t s = 0xBF812345;
  set_unbiased_exponent<fp_single>(s, 3);
  EXPECT_EQ(s, 0xC1012345u);
  set_unbiased_exponent<fp_single>(s, 129);  // (129 + 127) mod 256 = 0
  EXPECT_EQ(s, 0x80012345u);
  uint16_t h = 0x7C01;
  set_quiet_bit<fp_half>(h);
  EXPECT_EQ(h, 0x7E01);
  h = 0x3C00;
  set_quiet_bit<fp_half>(h);  // no test: any value gets the bit
  EXPECT_EQ(h, 0x3E00);
}

TEST(OperandHelpers, PackedConstants) {
  uint16_t h;
  uint32_t s;
  uint64_t d;
  // -2^(n-1) for the integer widths the conversions use.
  negative_power_of_two<fp_single>(s, 32);
  EXPECT_EQ(s, 0xCF000000u);
  negative_power_of_two<fp_double>(d, 64);
  EXPECT_EQ(d, 0xC3E0000000000000u);
  negative_power_of_two<fp_half>(h, 16);
  EXPECT_EQ(h, 0xF800);  // -32768
  negative_power_of_two<fp_half>(h, 32);  // six bits of 46, the top one overridden by the sign
  EXPECT_EQ(h, 0xB800);
  constant_one<fp_half>(h, false);
  EXPECT_EQ(h, 0x3C00);
  constant_one<fp_single>(s, true);
  EXPECT_EQ(s, 0xBF800000u);
  constant_one<fp_double>(d, true);
  EXPECT_EQ(d, 0xBFF0000000000000u);
  constant_one_and_half<fp_half>(h, true);
  EXPECT_EQ(h, 0xBE00);
  constant_two<fp_half>(h, false);
  EXPECT_EQ(h, 0x4000);
  constant_two<fp_half>(h, true);
  EXPECT_EQ(h, 0xC000);
  constant_zero<fp_double>(d, true);
  EXPECT_EQ(d, 0x8000000000000000u);
  constant_zero<fp_half>(h, false);
  EXPECT_EQ(h, 0);
}

struct Objects {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
  // Scalar objects with and without flush to zero (FZ16 the same), and a vector object.
  decltype(scalar_object<0, 1, 1, 0>(ctx)) flush = scalar_object<0, 1, 1, 0>(ctx);
  decltype(scalar_object<0, 0, 0, 0>(ctx)) no_flush = scalar_object<0, 0, 0, 0>(ctx);
  decltype(vector_object<1, 0>(ctx)) vector = vector_object<1, 0>(ctx);
  Objects() { ctx.trap_enables = 0xff; }
};

TEST(OperandHelpers, NanMembersOfTheObjects) {
  Objects o;
  H h;
  o.flush->default_nan(h);
  EXPECT_EQ(h.significand, 0x200);
  EXPECT_EQ(h.exponent, 31);
  EXPECT_EQ(h.sign, 0);
  o.ctx.ah = true;
  o.flush->default_nan(h);
  EXPECT_EQ(h.sign, 1);
  D d;
  o.flush->default_nan(d);
  EXPECT_EQ(d.pack(), 0xFFF8000000000000u);
  EXPECT_TRUE(o.sink.raises.empty());

  S s;
  o.no_flush->quiet_nan_operand(s, S::unpack(0xFF800001), true);
  EXPECT_EQ(s.pack(), 0xFFC00001u);
  EXPECT_EQ(o.sink.trapped(), 0x100u);
  o.sink.clear();
  o.no_flush->quiet_nan_operand(s, S::unpack(0x7FC00002), false);
  EXPECT_EQ(s.pack(), 0x7FC00002u);
  EXPECT_TRUE(o.sink.raises.empty());

  // Only a signalling NaN changes, and only it raises (when asked).
  struct Case {
    uint16_t in, want;
    bool signal, raises;
  } cases[] = {{0x7C01, 0x7E01, true, true},   {0x7C01, 0x7E01, false, false},
               {0x7E00, 0x7E00, true, false},  {0x7C00, 0x7C00, true, false},
               {0x0001, 0x0001, true, false},  {0xFDFF, 0xFFFF, true, true}};
  for (const auto& c : cases) {
    o.sink.clear();
    uint16_t r = 0;
    o.flush->quiet_signalling_nan(r, c.in, c.signal);
    EXPECT_EQ(r, c.want) << hex(c.in);
    EXPECT_EQ(o.sink.flags(), c.raises ? uint32_t(FLAG_IOC) : 0u) << hex(c.in);
  }
  o.sink.clear();
  uint64_t r64 = 0;
  o.vector->quiet_signalling_nan(r64, 0xFFF0000000000001u, true);
  EXPECT_EQ(r64, 0xFFF8000000000001u);
  EXPECT_EQ(o.sink.flags(), uint32_t(FLAG_IOC));
  EXPECT_EQ(o.sink.trapped(), 0u);
}

TEST(OperandHelpers, PolicyAndContextQueries) {
  Objects o;
  struct Case {
    bool ah, fiz, fz16;
    // (flag, answer) for single FZ, single no-FZ, half FZ, half no-FZ.
    int want[4][2];
  } cases[] = {
      {false, false, false, {{0, 1}, {1, 0}, {0, 1}, {1, 0}}},
      {false, true, true, {{0, 1}, {1, 1}, {0, 1}, {1, 0}}},
      {true, false, true, {{1, 0}, {1, 0}, {1, 1}, {1, 1}}},
      {true, true, false, {{1, 1}, {1, 1}, {1, 0}, {1, 0}}},
  };
  for (const auto& c : cases) {
    o.ctx.ah = c.ah;
    o.ctx.fiz = c.fiz;
    o.ctx.fz16 = c.fz16;
    uint8_t flag = 7;
    bool got[4][2];
    got[0][1] = o.flush->input_denormal_policy<fp_single>(flag);
    got[0][0] = flag;
    got[1][1] = o.no_flush->input_denormal_policy<fp_double>(flag);
    got[1][0] = flag;
    got[2][1] = o.flush->input_denormal_policy<fp_half>(flag);
    got[2][0] = flag;
    got[3][1] = o.no_flush->input_denormal_policy<fp_half>(flag);
    got[3][0] = flag;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(got[k][0], bool(c.want[k][0])) << k << " ah " << c.ah << " fiz " << c.fiz;
      EXPECT_EQ(got[k][1], bool(c.want[k][1])) << k << " ah " << c.ah << " fiz " << c.fiz;
    }
    EXPECT_EQ(o.flush->alternate_handling(), c.ah);
    EXPECT_EQ(o.flush->half_flush_to_zero(), c.fz16);
  }

  o.ctx.ah = true;
  o.ctx.set_ebf(false);
  EXPECT_FALSE(o.ctx.ebf_alternate_handling());
  o.ctx.set_ebf(true);
  EXPECT_TRUE(o.ctx.ebf_alternate_handling());
  o.ctx.ah = false;
  EXPECT_FALSE(o.ctx.ebf_alternate_handling());

  o.ctx.load_fpmr(uint64_t(0x35) << 16, nullptr);
  EXPECT_EQ(o.ctx.product_scale(), 0x35u);
  EXPECT_EQ(o.ctx.product_scale_half(), 0x5u);
  o.ctx.osm = true;
  EXPECT_TRUE(o.ctx.overflow_saturation());

  o.sink.clear();
  o.ctx.raise_underflow_trappable(true);
  o.ctx.raise_underflow_trappable(false);
  ASSERT_EQ(o.sink.raises.size(), 2u);
  EXPECT_EQ(o.sink.raises[0].cumulative, uint32_t(FLAG_UFC));
  EXPECT_EQ(o.sink.raises[0].trapped, 0x800u);
  EXPECT_EQ(o.sink.raises[1].trapped, 0u);
}

// The exact value of a wide sum (bit k worth 2^(k-64)).
void sum_value(mpfr_t v, const wide_sum_t& s) {
  mpfr_set_uj(v, s.high(), MPFR_RNDN);
  mpfr_mul_2si(v, v, 64, MPFR_RNDN);
  mpfr_t lo;
  mpfr_init2(lo, 64);
  mpfr_set_uj(lo, s.low(), MPFR_RNDN);
  mpfr_add(v, v, lo, MPFR_RNDN);
  mpfr_clear(lo);
  mpfr_mul_2si(v, v, -64, MPFR_RNDN);
  if (s.sign) mpfr_neg(v, v, MPFR_RNDN);
}

TEST(WideSum, ExactSumsInsideTheWindow) {
  std::mt19937_64 rng(41);
  mpfr_t want, got, term;
  mpfr_inits2(400, want, got, term, (mpfr_ptr)0);
  for (int round = 0; round < 400; ++round) {
    wide_sum_t sum;
    mpfr_set_zero(want, 1);
    for (int i = 0; i < 8; ++i) {
      // Singles whose every bit lands inside the window: 2^-40 to 2^40.
      const uint32_t e = 127 - 40 + uint32_t(rng() % 60);
      const uint32_t bits = uint32_t(rng() & 0x807FFFFFu) | (e << 23);
      const S v = S::unpack(bits);
      ASSERT_TRUE(wide_sum_t::fits_window(v, 0));
      if (i == 0)
        sum = wide_sum_t(v);
      else if (i % 2)
        sum.accumulate(v);
      else
        S::add_magnitudes(sum, v);
      ref_set_bits(term, kSingle, bits);
      mpfr_add(want, want, term, MPFR_RNDN);
    }
    sum_value(got, sum);
    ASSERT_TRUE(mpfr_equal_p(want, got)) << round;
    ASSERT_EQ(sum.is_zero(), mpfr_zero_p(want) != 0);
  }
  mpfr_clears(want, got, term, (mpfr_ptr)0);
}

TEST(WideSum, SignsZerosAndScaledTerms) {
  // A lone negative zero keeps its sign; added to an empty sum it would not.
  wide_sum_t z(S::unpack(0x80000000));
  EXPECT_EQ(z.sign, 1);
  EXPECT_TRUE(z.is_zero());
  wide_sum_t e;
  e.accumulate(S::unpack(0x80000000));
  EXPECT_EQ(e.sign, 0);
  // Equal magnitudes of opposite sign leave an empty positive sum.
  wide_sum_t c(S::unpack(0xC0400000));
  c.accumulate(S::unpack(0x40400000));
  EXPECT_TRUE(c.is_zero());
  EXPECT_EQ(c.sign, 0);
  // 1.0 is bit 64; bits below 2^-64 set the lowest bit (sticky).
  wide_sum_t t(S::unpack(0x3F800000));
  t.accumulate(S::unpack(0x1F000001));  // 2^-65 (1 + 2^-23)
  EXPECT_EQ(t.high(), 1u);
  EXPECT_EQ(t.low(), 1u);
  // A denormal is normalised before scaling: 2^-149 * 2^149 = 1.0.
  wide_sum_t s;
  s.accumulate_scaled(S::unpack(0x00000001), 149);
  EXPECT_EQ(s.high(), 1u);
  EXPECT_EQ(s.low(), 0u);
  s.clear();
  EXPECT_TRUE(s.is_zero());
  EXPECT_EQ(s.sign, 0);
  // The window: exponent 127 with scale -64 sits at its lower edge.
  EXPECT_TRUE(wide_sum_t::fits_window(S::unpack(0x3F800000), -64));
  EXPECT_FALSE(wide_sum_t::fits_window(S::unpack(0x3F800000), -65));
  EXPECT_TRUE(wide_sum_t::fits_window(S::unpack(0x3F800000), 63));
  EXPECT_FALSE(wide_sum_t::fits_window(S::unpack(0x3F800000), 64));
  EXPECT_TRUE(wide_sum_t::fits_window(S::unpack(0x00000001), 63 + 22));
  EXPECT_EQ(wide_sum_t::upper_exponent_limit(5), 29);
  // A term past bit 127 is recorded as an overflow of its sign, never wrapped.
  wide_sum_t big;
  big.accumulate(S::unpack(0x5F800000));  // 2^64
  EXPECT_TRUE(big.overflow);
  EXPECT_EQ(big.overflow_sign, 0);
  wide_sum_t copy = t;
  EXPECT_EQ(copy.low(), t.low());
  EXPECT_EQ(copy.high(), t.high());
}

}  // namespace
