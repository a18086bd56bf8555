// The rounding engine: first rounding, overflow, tiny results with the tie fix, output flush
// and the exact order of the raises.
#include <gtest/gtest.h>

#include "fp/unpacked.h"
#include "fp/vfp_context.h"
#include "fp_test_support.h"

using namespace fptest;
using D = unpacked_t<fp_double>;
using S = unpacked_t<fp_single>;

namespace {

// The exponent is the biased one and the significand carries its leading one explicitly at bit 52,
// so 1.0 is exponent 1023 with 0x10000000000000. An exponent of 0 or below is allowed and means a
// value under the normal range, not a stored subnormal.
D dbl(uint8_t sign, int32_t exponent, uint64_t significand) {
  D v;
  v.sign = sign;
  v.exponent = exponent;
  v.significand = significand;
  return v;
}

// x is the word just below the last place of v, so 0x8000000000000000 is exactly half a unit. The
// carry flag matters for tiny values: with true, a result that was tiny before the first rounding
// still counts as tiny even when that rounding carries it to normal.
template <int RM, bool FZ>
uint64_t rp_double(VFP_Context& c, const D& v, uint64_t x, bool carry = true) {
  D out;
  round_and_pack<fp_double, RM, FZ, true>(&c, out, v, x, carry);
  return out.pack();
}

// The operand has the 24-bit significand of a single, with the leading one at bit 23. Its top 8
// bits survive the rounding and the low 16, followed by x, are the part rounded away. The result
// is packed as a single, whose upper half is the bf16 pattern.
template <int RM, bool FZ>
uint16_t rp_bf16(VFP_Context& c, uint8_t sign, int32_t e, uint32_t s, uint32_t x = 0,
                 bool carry = true) {
  S v, out;
  v.sign = sign;
  v.exponent = e;
  v.significand = s;
  round_and_pack_bf16<RM, FZ, true>(&c, out, v, x, carry);
  return uint16_t(out.pack() >> 16);
}

// Keeps the order and the repeats of the raises, which the combined word from flags() cannot show.
std::vector<uint32_t> sequence(const RecordingSink& s) {
  std::vector<uint32_t> v;
  for (auto& r : s.raises) v.push_back(r.cumulative);
  return v;
}

}  // namespace

TEST(Rounding, RoundByWordAndDirection) {
  D v = dbl(0, 1023, 0x1FFFFFFFFFFFFF);
  EXPECT_EQ(v.round_by_word<0>(0), 0);
  // The return value speaks of the magnitude: 1 when it grew, -1 when bits were cut off, 0 when
  // exact. Here the all-ones significand becomes 0x20000000000000, which is shifted back to
  // 0x10000000000000 with the exponent one higher.
  EXPECT_EQ(v.round_by_word<1>(1), 1);  // carry out of the significand
  EXPECT_EQ(v.significand, 0x10000000000000u);
  EXPECT_EQ(v.exponent, 1024);
  D even = dbl(0, 1023, 0x10000000000000), odd = dbl(0, 1023, 0x10000000000001);
  EXPECT_EQ(even.round_by_word<0>(0x8000000000000000), -1);
  EXPECT_EQ(even.significand, 0x10000000000000u);
  EXPECT_EQ(odd.round_by_word<0>(0x8000000000000000), 1);
  EXPECT_EQ(odd.significand, 0x10000000000002u);
  D neg = dbl(1, 1023, 0x10000000000000);
  // Rounding upward shrinks the magnitude of a negative number, hence -1, and rounding downward
  // grows it. The calls change neg in place, so the later ones start from the significand
  // 0x10000000000001.
  EXPECT_EQ(neg.round_by_word<1>(5), -1);
  EXPECT_EQ(neg.round_by_word<2>(5), 1);
  EXPECT_EQ(neg.significand, 0x10000000000001u);
  EXPECT_EQ(neg.round_by_word<3>(~0ull), -1);
  EXPECT_EQ(neg.round_by_word<4>(0x8000000000000000), 1);
  unpacked_t<fp_bf16> b;
  b.significand = 0xFF;
  b.exponent = 5;
  EXPECT_EQ(b.round_by_word<1>(1), 1);
  EXPECT_EQ(b.significand, 0x80);
  EXPECT_EQ(b.exponent, 6);
  // The second argument supplies the parity that settles a tie: 2 is even and stays, 3 is odd and
  // goes up.
  EXPECT_EQ((rounding_error_direction<0, uint32_t>(0, 2, 0x80000000u)), -1);
  EXPECT_EQ((rounding_error_direction<0, uint32_t>(0, 3, 0x80000000u)), 1);
  EXPECT_EQ((rounding_error_direction<2, uint16_t>(1, 0, 1)), 1);
  EXPECT_EQ((rounding_error_direction<1, uint16_t>(1, 0, 1)), -1);
  EXPECT_EQ((rounding_error_direction<4, uint64_t>(0, 0, 0)), 0);
}

TEST(Rounding, DoubleOverflowResultsAndRaiseOrder) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, false);
  const D big = dbl(0, 2046, 0x1FFFFFFFFFFFFF);
  // The tie on an odd significand rounds up and carries into exponent 2047, so the result is
  // infinity. The exact operand in the next case raises just 0x10 and 0x04, so the trailing 0x10
  // here comes from the dropped bits.
  EXPECT_EQ((rp_double<0, false>(c, big, 0x8000000000000000)), 0x7FF0000000000000u);
  EXPECT_EQ(sequence(sink), (std::vector<uint32_t>{0x10, 0x04, 0x10}));
  sink.clear();
  EXPECT_EQ((rp_double<3, false>(c, dbl(0, 2047, 0x10000000000000), 0)), 0x7FEFFFFFFFFFFFFFu);
  EXPECT_EQ(sequence(sink), (std::vector<uint32_t>{0x10, 0x04}));
  // A mode that points away from the infinity of the operand's sign stops at the largest finite
  // number: upward for negative values, downward for positive ones.
  EXPECT_EQ((rp_double<1, false>(c, dbl(1, 2047, 0x10000000000000), 0)), 0xFFEFFFFFFFFFFFFFu);
  EXPECT_EQ((rp_double<2, false>(c, dbl(0, 2047, 0x10000000000000), 0)), 0x7FEFFFFFFFFFFFFFu);
}

TEST(Rounding, DoubleTinyResults) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, false);
  // The value is 2^-1022 - 2^-1075, midway between the largest subnormal and the smallest normal.
  // Halving the significand leaves the odd 0xFFFFFFFFFFFFF and an exact half, so nearest goes up
  // to 0x0010000000000000. It fits 53 bits, so it is tiny both before and after rounding and UFC
  // comes with either setting of ah.
  const D halfway = dbl(0, 0, 0x1FFFFFFFFFFFFF);
  for (bool ah : {false, true}) {
    c.set_ah(ah);
    sink.clear();
    EXPECT_EQ((rp_double<0, false>(c, halfway, 0)), 0x0010000000000000u);
    EXPECT_EQ(sink.flags(), FLAG_IXC | FLAG_UFC) << ah;
  }
  c.set_ah(false);
  sink.clear();
  // With output flush the same value becomes zero instead of rounding up to the smallest normal.
  // UFC is raised alone, and alternate handling adds IXC after it.
  EXPECT_EQ((rp_double<0, true>(c, halfway, 0)), 0u);
  EXPECT_EQ(sequence(sink), (std::vector<uint32_t>{0x08}));
  EXPECT_EQ(sink.trapped(), 0u);
  c.set_ah(true);
  sink.clear();
  EXPECT_EQ((rp_double<0, true>(c, halfway, 0)), 0u);
  EXPECT_EQ(sequence(sink), (std::vector<uint32_t>{0x08, 0x10}));
  EXPECT_EQ(sink.reports, std::vector<uint32_t>{8});
  c.set_ah(false);
  // Exact subnormal: UFC only when the underflow trap is enabled.
  sink.clear();
  EXPECT_EQ((rp_double<0, false>(c, dbl(0, 0, 0x10000000000002), 0)), 0x0008000000000001u);
  EXPECT_EQ(sink.raises.size(), 0u);
  c.underflow_trap_effective = true;
  EXPECT_EQ((rp_double<0, false>(c, dbl(0, 0, 0x10000000000002), 0)), 0x0008000000000001u);
  EXPECT_EQ(sequence(sink), (std::vector<uint32_t>{0x08}));
  c.underflow_trap_effective = false;
  // Far below the subnormal range.
  sink.clear();
  // The operand is 2^-1223. Rounding upward must still leave a positive result, hence the smallest
  // subnormal, while the negative twin goes to minus zero.
  EXPECT_EQ((rp_double<1, false>(c, dbl(0, -200, 0x10000000000000), 0)), 1u);
  EXPECT_EQ(sink.flags(), FLAG_IXC | FLAG_UFC);
  EXPECT_EQ((rp_double<1, false>(c, dbl(1, -200, 0x10000000000000), 0)), 0x8000000000000000u);
  // Tiny before rounding, carried to normal by the first rounding.
  sink.clear();
  EXPECT_EQ((rp_double<0, false>(c, halfway, 0x9000000000000000, true)), 0x0010000000000000u);
  EXPECT_EQ(sink.flags(), FLAG_IXC | FLAG_UFC);
  sink.clear();
  EXPECT_EQ((rp_double<0, false>(c, halfway, 0x9000000000000000, false)), 0x0010000000000000u);
  EXPECT_EQ(sink.flags(), FLAG_IXC);
  // Single far below: zero with IXC and UFC.
  sink.clear();
  S s, out;
  s.exponent = -40;
  s.significand = 0x800000;
  round_and_pack<fp_single, 0, false, true>(&c, out, s, 0, true);
  EXPECT_EQ(out.pack(), 0u);
  EXPECT_EQ(sink.flags(), FLAG_IXC | FLAG_UFC);
}

TEST(Rounding, Bfloat16Cases) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, false);
  // 1 + 2^-8: halfway between 0x3F80 and 0x3F81.
  EXPECT_EQ((rp_bf16<0, false>(c, 0, 127, 0x808000)), 0x3F80);
  EXPECT_EQ((rp_bf16<1, false>(c, 0, 127, 0x808000)), 0x3F81);
  EXPECT_EQ((rp_bf16<2, false>(c, 0, 127, 0x808000)), 0x3F80);
  EXPECT_EQ((rp_bf16<3, false>(c, 0, 127, 0x808000)), 0x3F80);
  EXPECT_EQ((rp_bf16<4, false>(c, 0, 127, 0x808000)), 0x3F81);
  // The dropped part 0xC000 is above the half 0x8000. In the next case the part is exactly half,
  // but x = 1 puts it above the tie, so both round up.
  EXPECT_EQ((rp_bf16<0, false>(c, 0, 127, 0x80C000)), 0x3F81);
  EXPECT_EQ((rp_bf16<0, false>(c, 0, 127, 0x808000, 1)), 0x3F81);
  sink.clear();
  EXPECT_EQ((rp_bf16<0, false>(c, 0, 255, 0xFF0000)), 0x7F80);
  EXPECT_EQ(sequence(sink), (std::vector<uint32_t>{0x10, 0x04}));
  EXPECT_EQ((rp_bf16<2, false>(c, 0, 255, 0xFF0000)), 0x7F7F);
  EXPECT_EQ((rp_bf16<1, false>(c, 1, 255, 0xFF0000)), 0xFF7F);
  EXPECT_EQ((rp_bf16<4, false>(c, 1, 255, 0xFF0000)), 0xFF80);
  sink.clear();
  // The kept byte 0xFF rounds up to 0x100 and the carry moves the exponent from 254 to 255, so the
  // overflow appears after rounding. Exponent 255 in the cases above had overflowed before it.
  EXPECT_EQ((rp_bf16<0, false>(c, 0, 254, 0xFFC000)), 0x7F80);
  EXPECT_EQ(sequence(sink), (std::vector<uint32_t>{0x10, 0x04, 0x10}));
  EXPECT_EQ((rp_bf16<3, false>(c, 0, 254, 0xFFC000)), 0x7F7F);
  // 2^-127 exactly.
  sink.clear();
  EXPECT_EQ((rp_bf16<0, false>(c, 0, 0, 0x800000)), 0x0040);
  EXPECT_EQ(sink.raises.size(), 0u);
  EXPECT_EQ((rp_bf16<0, true>(c, 0, 0, 0x800000)), 0x0000);
  EXPECT_EQ(sequence(sink), (std::vector<uint32_t>{0x08}));
  // Tie fix: first rounding up then exact half gives 0x7F; dropped bits then half rounds up.
  sink.clear();
  // The first rounding turns 0xFE plus 0xC000 into 0xFF, and the subnormal shift leaves 0x7F and
  // an apparent half. Since that rounding went up, the true value lies below the half and the
  // result stays 0x7F; a plain tie to even would give 0x80.
  EXPECT_EQ((rp_bf16<0, false>(c, 0, 0, 0xFEC000)), 0x007F);
  EXPECT_EQ(sink.flags(), FLAG_IXC | FLAG_UFC);
  EXPECT_EQ((rp_bf16<0, false>(c, 0, 0, 0xFF4000)), 0x0080);
  c.set_ah(true);
  sink.clear();
  // The first rounding carries 0xFF to 0x100, a normal number. Alternate handling judges tininess
  // after rounding, so UFC is absent.
  EXPECT_EQ((rp_bf16<0, false>(c, 0, 0, 0xFF8000)), 0x0080);
  EXPECT_EQ(sink.flags(), FLAG_IXC);
  c.set_ah(false);
  sink.clear();
  EXPECT_EQ((rp_bf16<0, false>(c, 0, 0, 0xFF8000, 0, false)), 0x0080);
  EXPECT_EQ(sink.flags(), FLAG_IXC);
  EXPECT_EQ((rp_bf16<0, false>(c, 0, -20, 0x800000)), 0x0000);
  EXPECT_EQ((rp_bf16<1, false>(c, 0, -20, 0x800000)), 0x0001);
  EXPECT_EQ((rp_bf16<1, false>(c, 1, -20, 0x800000)), 0x8000);
  EXPECT_EQ((rp_bf16<2, false>(c, 1, -20, 0x800000)), 0x8001);
}

// Round to odd (vector flavour): the sticky bit lands in the last place; overflow keeps the
// largest finite number, as truncation would.
TEST(Rounding, RoundToOdd) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, false);
  D out;
  round_and_pack<fp_double, 5, true, false>(&c, out, dbl(0, 1023, 0x10000000000000), 1, true);
  EXPECT_EQ(out.pack(), 0x3FF0000000000001u);
  EXPECT_EQ(sink.flags(), FLAG_IXC);
  EXPECT_EQ(sink.trapped(), 0u);
  round_and_pack<fp_double, 5, true, false>(&c, out, dbl(0, 2046, 0x1FFFFFFFFFFFFF), 1, true);
  EXPECT_EQ(out.pack(), 0x7FEFFFFFFFFFFFFFu);
  EXPECT_EQ(c.round_to_odd_ops->add_single(0x7F7FFFFF, 0x7F7FFFFF), 0x7F7FFFFFu);
  // The addend is 2^-60, far below the last place of 1.0, so it survives only as the odd last bit.
  // The next addend, 2^-52, gives the same bits exactly and therefore no flag.
  EXPECT_EQ(c.round_to_odd_ops->add_double(0x3FF0000000000000, 0x3C30000000000000),
            0x3FF0000000000001u);
  sink.clear();
  EXPECT_EQ(c.round_to_odd_ops->add_double(0x3FF0000000000000, 0x3CB0000000000000),
            0x3FF0000000000001u);
  EXPECT_EQ(sink.flags(), 0u);
}
