// The general object's format conversions: special operands settled in the slot, the rest
// through the conversion cores; compared with the host unit (cvtsd2ss, cvtss2sd and the F16C
// conversions) for ordinary values and with fixed cases for the special ones.
#include <gtest/gtest.h>

#include <random>

#include "fp/vfp_context.h"
#include "fp/vfp_general.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// Feeds raw bit patterns to the conversion methods of ctx.general and checks both the result bits
// and the flags gathered by a recording sink. In the two sweeps the expected values come from
// inline assembly that loads MXCSR, runs one conversion instruction and reads the sticky flags
// back. Operands on which host and library may differ are skipped or masked there, and special
// operands get fixed expectations in the last two tests. Each fetch of the object through g()
// clears the sink, so flags() reports what was raised since the latest g().
constexpr uint32_t kDefaultMxcsr = 0x1f80;
constexpr uint32_t kFlagMask = FLAG_IOC | FLAG_DZC | FLAG_OFC | FLAG_UFC | FLAG_IXC | FLAG_IDC;

// The sink must be declared before ctx: members are initialised in declaration order, and the
// context is built with the sink's address.
struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
  // Clearing happens here rather than in the tests, so two conversions in a row leave just the
  // second one's flags to be read. Keeping the returned pointer for several calls would let their
  // flags add up.
  VFP_General_Implementations* g() {
    sink.clear();
    return ctx.general;
  }
  uint32_t flags() const { return sink.flags() & kFlagMask; }
};

HostResult host_double_to_single(uint64_t a, uint32_t mxcsr) {
  uint32_t r, out, in = mxcsr, restore = kDefaultMxcsr;
  // MXCSR is set, used, saved and restored inside one asm statement, so no compiler-generated
  // floating-point code can run under the tested rounding mode. The result is early-clobber
  // because it is written while the addresses of out and restore may still be needed in registers.
  asm volatile("ldmxcsr %[in]\n\tmovq %[a], %%xmm0\n\tcvtsd2ss %%xmm0, %%xmm0\n\t"
               "movd %%xmm0, %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[restore]"
               : [r] "=&r"(r), [out] "=m"(out)
               : [in] "m"(in), [a] "r"(a), [restore] "m"(restore)
               : "xmm0");
  return {r, mxcsr_to_flags(out)};
}

HostResult host_single_to_double(uint32_t a, uint32_t mxcsr) {
  uint64_t r;
  uint32_t out, in = mxcsr, restore = kDefaultMxcsr;
  asm volatile("ldmxcsr %[in]\n\tmovd %[a], %%xmm0\n\tcvtss2sd %%xmm0, %%xmm0\n\t"
               "movq %%xmm0, %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[restore]"
               : [r] "=&r"(r), [out] "=m"(out)
               : [in] "m"(in), [a] "r"(a), [restore] "m"(restore)
               : "xmm0");
  return {r, mxcsr_to_flags(out)};
}

// vcvtps2ph with rounding taken from MXCSR (immediate bit 2).
__attribute__((target("f16c"))) HostResult host_single_to_half(uint32_t a, uint32_t mxcsr) {
  uint32_t r, out, in = mxcsr, restore = kDefaultMxcsr;
  // movd zeroes the upper three lanes, so they convert +0 and add no flags of their own. The low
  // 32 bits read back hold lanes 0 and 1, hence the 16-bit mask on return.
  asm volatile("ldmxcsr %[in]\n\tmovd %[a], %%xmm0\n\tvcvtps2ph $4, %%xmm0, %%xmm0\n\t"
               "movd %%xmm0, %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[restore]"
               : [r] "=&r"(r), [out] "=m"(out)
               : [in] "m"(in), [a] "r"(a), [restore] "m"(restore)
               : "xmm0");
  return {r & 0xffff, mxcsr_to_flags(out)};
}

// The 500 extra doubles have unbiased exponents from -150 to -121. Their results therefore run
// from normal singles (2^-126 and up) through denormal ones (down to 2^-149) to values below the
// smallest denormal, where rounding mode decides between zero and that denormal.
TEST(GeneralConversion, DoubleSingleMatchHostInEveryHostMode) {
  Fixture fx;
  std::mt19937_64 rng(81);
  auto dvals = edge_values(kDouble);
  for (int i = 0; i < 3000; ++i) dvals.push_back(random_value(rng, kDouble));
  // Values around the single range's ends.
  for (int i = 0; i < 500; ++i)
    dvals.push_back((uint64_t(rng() & 1) << 63) | (uint64_t(1023 - 150 + rng() % 30) << 52) |
                    (rng() & 0xFFFFFFFFFFFFFull));
  for (int rm = 0; rm < 4; ++rm)
    for (uint64_t a : dvals) {
      // A denormal double would set the host's denormal flag, which this comparison does not mask
      // out, so it is left to the fixed cases.
      if (is_nan_bits(kDouble, a) || is_subnormal_bits(kDouble, a)) continue;
      // The rounding mode is given both in the context and as an argument. Keep the two equal, so
      // that the comparison holds whichever one a path reads.
      fx.ctx.set_rmode(rm);
      uint32_t got = 0;
      fx.g()->double_to_single(&got, a, rm, true);
      const HostResult h = host_double_to_single(a, make_mxcsr(rm, false, false));
      ASSERT_EQ(got, uint32_t(h.bits)) << hex(a) << " rm " << rm;
      ASSERT_EQ(fx.flags(), h.flags) << hex(a) << " rm " << rm;
    }
  auto svals = edge_values(kSingle);
  for (int i = 0; i < 2000; ++i) svals.push_back(random_value(rng, kSingle));
  for (uint64_t a : svals) {
    if (is_nan_bits(kSingle, a)) continue;
    uint64_t got = 0;
    // One rounding mode is enough for widening: every single value is exactly representable as a
    // double. Denormal singles stay in this sweep.
    fx.g()->single_to_double(&got, uint32_t(a), 0, true);
    const HostResult h = host_single_to_double(uint32_t(a), make_mxcsr(0, false, false));
    ASSERT_EQ(got, h.bits) << hex(a);
    // The host flags a denormal operand; without flushing the library does not.
    ASSERT_EQ(fx.flags(), h.flags & ~FLAG_IDC) << hex(a);
  }
}

TEST(GeneralConversion, SingleToHalfMatchesHost) {
  // Without F16C the vcvtps2ph instruction would fault, so the test has to leave before the first
  // host call.
  if (!host_has_f16c()) GTEST_SKIP() << "host has no F16C";
  Fixture fx;
  std::mt19937_64 rng(82);
  auto svals = edge_values(kSingle);
  // Unbiased exponents run from -28 to 17. That crosses the half format's smallest denormal
  // (2^-24), its smallest normal (2^-14) and its overflow bound (2^16), so each kind of rounding
  // and overflow is reached.
  for (int i = 0; i < 4000; ++i)
    svals.push_back((uint32_t(rng() & 1) << 31) | (uint32_t(127 - 28 + rng() % 46) << 23) |
                    uint32_t(rng() & 0x7FFFFF));
  for (int rm = 0; rm < 4; ++rm)
    for (uint64_t a : svals) {
      if (is_nan_bits(kSingle, a) || is_subnormal_bits(kSingle, a)) continue;
      fx.ctx.set_rmode(rm);
      uint16_t got = 0;
      fx.g()->single_to_half(&got, uint32_t(a), rm, true);
      const HostResult h = host_single_to_half(uint32_t(a), make_mxcsr(rm, false, false));
      ASSERT_EQ(got, uint16_t(h.bits)) << hex(a) << " rm " << rm;
      ASSERT_EQ(fx.flags(), h.flags) << hex(a) << " rm " << rm;
    }
}

TEST(GeneralConversion, EightBitSpecialOperands) {
  Fixture fx;
  uint8_t b8 = 0;
  // E4M3 has no infinity encoding, so with osc clear an infinite source becomes the NaN pattern
  // 0x7F, without a flag.
  fx.ctx.osc = false;
  fx.g()->half_to_e4m3(&b8, 0x7C00);
  EXPECT_EQ(b8, 0x7F);
  EXPECT_EQ(fx.flags(), 0u);
  // With osc set, infinities saturate to the largest finite magnitude and keep their sign: 0xFE is
  // -448 in E4M3, 0x7B is 57344 in E5M2.
  fx.ctx.osc = true;
  fx.g()->half_to_e4m3(&b8, 0xFC00);
  EXPECT_EQ(b8, 0xFE);
  fx.g()->single_to_e5m2(&b8, 0x7F800000);
  EXPECT_EQ(b8, 0x7B);
  fx.ctx.osc = false;
  fx.g()->bf16_to_e5m2(&b8, 0xFF80);
  EXPECT_EQ(b8, 0xFC);
  fx.g()->half_to_e4m3(&b8, 0x7E00);
  EXPECT_EQ(b8, 0x7F);
  EXPECT_EQ(fx.flags(), 0u);
  // Under ah the NaN results carry a set sign bit although both sources are positive. Only the
  // signalling source raises invalid.
  fx.ctx.ah = true;
  fx.g()->half_to_e4m3(&b8, 0x7D00);  // signalling
  EXPECT_EQ(b8, 0xFF);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  fx.g()->single_to_e5m2(&b8, 0x7FC00000);
  EXPECT_EQ(b8, 0xFE);
  fx.ctx.ah = false;
  // Finite values go through the core with the context's scale: 1.0 x 2^3 = 8.0 in E4M3.
  fx.ctx.nscale = 3;
  // 8.0 has the exponent field 7 + 3 = 10 and a zero fraction in E4M3, which gives 0x50.
  fx.g()->single_to_e4m3(&b8, 0x3F800000);
  EXPECT_EQ(b8, 0x50);
  fx.ctx.nscale = 0x1D;  // low five bits sign-extended: -3 for half sources
  fx.g()->half_to_e4m3(&b8, 0x4800);  // 8.0 x 2^-3 = 1.0
  EXPECT_EQ(b8, 0x38);
  fx.ctx.nscale = 0;
  uint16_t h = 0;
  // The E4M3 NaN raises invalid like a signalling one. E5M2 can tell the two apart by the top
  // fraction bit: 0x7E is quiet and silent, 0x7D is signalling.
  fx.g()->e4m3_to_half(&h, 0x7F, 0);
  EXPECT_EQ(h, 0x7E00);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  fx.g()->e5m2_to_half(&h, 0x7E, 0);
  EXPECT_EQ(h, 0x7E00);
  EXPECT_EQ(fx.flags(), 0u);
  fx.g()->e5m2_to_bf16(&h, 0x7D, 0);
  EXPECT_EQ(h, 0x7FC0);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  fx.g()->e5m2_to_bf16(&h, 0xFC, 0);
  EXPECT_EQ(h, 0xFF80);
  fx.g()->e4m3_to_half(&h, 0x38, 1);  // 1.0 x 2^-1
  EXPECT_EQ(h, 0x3800);
  EXPECT_EQ(fx.flags(), 0u);
}

TEST(GeneralConversion, NaNsAlternativeHalfAndDenormalInputs) {
  Fixture fx;
  uint16_t h = 0;
  // The payload keeps its top ten fraction bits: 0x402000 >> 13 = 0x201, which with sign and
  // exponent gives 0xFE01. In the signalling case below 0x002000 >> 13 = 1, and the quiet bit
  // 0x200 is added.
  fx.g()->single_to_half(&h, 0xFFC02000u, 0, false);  // quiet NaN with payload
  EXPECT_EQ(h, 0xFE01);
  EXPECT_EQ(fx.flags(), 0u);
  fx.g()->single_to_half(&h, 0x7F802000u, 0, true);  // signalling: quieted, IOC
  EXPECT_EQ(h, 0x7E01);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  // The alternative format encodes neither NaN nor infinity. A NaN becomes a zero of its sign and
  // an infinity the largest magnitude, 0x7FFF = 131008, both with invalid.
  fx.ctx.ahp = true;
  fx.g()->single_to_half(&h, 0xFFC00000u, 0, false);
  EXPECT_EQ(h, 0x8000);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  fx.g()->double_to_half(&h, 0x7FF0000000000000ull, 0, false);
  EXPECT_EQ(h, 0x7FFF);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  fx.g()->single_to_half(&h, 0x47800000u, 0, false);  // 65536 fits the alternative format
  EXPECT_EQ(h, 0x7C00);
  EXPECT_EQ(fx.flags(), 0u);
  uint32_t s = 0;
  fx.g()->half_to_single(&s, 0x7C00, 0, false);  // alternative source: 65536
  EXPECT_EQ(s, 0x47800000u);
  // With the last argument true the same bits read as infinity, even though ahp is still set.
  fx.g()->half_to_single(&s, 0x7C00, 0, true);
  EXPECT_EQ(s, 0x7F800000u);
  fx.ctx.ahp = false;
  uint64_t d = 0;
  // The fraction 0x101 moves up by 42 bits to 0x0004040000000000, and quieting adds
  // 0x0008000000000000.
  fx.g()->half_to_double(&d, 0x7D01, 0, true);
  EXPECT_EQ(d, 0x7FFC040000000000ull);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  // The default NaN replaces sign and payload alike, so a negative source gives a positive result.
  fx.ctx.set_dn(true);
  fx.g()->half_to_double(&d, 0xFD01, 0, true);
  EXPECT_EQ(d, 0x7FF8000000000000ull);
  fx.ctx.set_dn(false);
  // Denormal double source: FZ flushes with IDC, FIZ silently, AH keeps it with IDC.
  const uint64_t tiny = 0x8000000000000001ull;
  fx.ctx.set_fz(true);
  fx.g()->double_to_single(&s, tiny, 0, true);
  EXPECT_EQ(s, 0x80000000u);
  EXPECT_EQ(fx.flags(), FLAG_IDC);
  fx.ctx.set_fz(false);
  fx.ctx.fiz = true;
  fx.g()->double_to_single(&s, tiny, 0, true);
  EXPECT_EQ(s, 0x80000000u);
  EXPECT_EQ(fx.flags(), 0u);
  fx.ctx.fiz = false;
  fx.ctx.ah = true;
  fx.g()->double_to_single(&s, tiny, 0, true);
  EXPECT_EQ(s, 0x80000000u);
  // The kept operand, -2^-1074, is far below the single range and rounds to -0, hence underflow
  // and inexact beside the denormal flag.
  EXPECT_EQ(fx.flags(), FLAG_IDC | FLAG_UFC | FLAG_IXC);
  // Single to bfloat16 under alternate handling: nothing raised, denormal results flushed.
  fx.g()->single_to_bf16(&h, 0x7F800001u, 2, true);
  EXPECT_EQ(h, 0x7FC0);
  EXPECT_TRUE(fx.sink.raises.empty());
  // 2^-127 would fit bfloat16 exactly as the denormal 0x0040, so the zero comes from flushing and
  // not from rounding.
  fx.g()->single_to_bf16(&h, 0x00400000u, 0, true);
  EXPECT_EQ(h, 0x0000);
  fx.g()->single_to_bf16(&h, 0x3F808001u, 2, true);  // rounding 0 whatever the argument says
  EXPECT_EQ(h, 0x3F81);
  EXPECT_TRUE(fx.sink.raises.empty());
  fx.ctx.ah = false;
  // The discarded half 0x8001 lies just above the midpoint 0x8000, so nearest gave 0x3F81 above.
  // With ah clear, argument 3 is obeyed: the tail is dropped and inexact is raised.
  fx.g()->single_to_bf16(&h, 0x3F808001u, 3, true);
  EXPECT_EQ(h, 0x3F80);
  EXPECT_EQ(fx.flags(), FLAG_IXC);
}

}  // namespace
