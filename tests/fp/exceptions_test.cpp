// Exception delivery to the sink and the NaN rules of the general object and the operations.
#include <gtest/gtest.h>

#include "fp/unpacked.h"
#include "fp/vfp_context.h"
#include "fp/vfp_general.h"
#include "fp_test_support.h"

using namespace fptest;

// The low byte of a code always reaches the sink as cumulative flags. The high byte is reported as
// trapped only where it meets an enabled trap and the second argument allows trapping: 0x1414 with
// only bit 12 enabled leaves 0x1000.
TEST(Exceptions, RaiseSplitsCumulativeAndTrappedFlags) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, false);
  c.load_fpcr(1u << 12, false, false);  // inexact trap only
  c.general->raise(0x1414, true);
  c.general->raise(0x1414, false);
  c.general->raise(0x8080, true);
  // Fatal on purpose, since the lines below index the vector.
  ASSERT_EQ(sink.raises.size(), 3u);
  EXPECT_EQ(sink.raises[0].cumulative, 0x14u);
  EXPECT_EQ(sink.raises[0].trapped, 0x1000u);
  EXPECT_EQ(sink.raises[1].trapped, 0u);
  EXPECT_EQ(sink.raises[2].cumulative, 0x80u);
  EXPECT_EQ(sink.raises[2].trapped, 0u);
  // Bit 15 enables the input denormal trap, so the code that trapped nothing before now does.
  c.load_fpcr(1u << 15, false, false);
  c.general->raise(0x8080, true);
  EXPECT_EQ(sink.raises.back().trapped, 0x8000u);
}

TEST(Exceptions, UnderflowOfAFlushedResult) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, false);
  c.load_fpcr((1u << 11) | (1u << 12), true, false);
  c.raise_underflow(true);
  ASSERT_EQ(sink.raises.size(), 1u);
  EXPECT_EQ(sink.raises[0].cumulative, 0x08u);
  EXPECT_EQ(sink.raises[0].trapped, 0u);  // never trapped, even with the trap enabled
  EXPECT_TRUE(sink.reports.empty());
  sink.clear();
  // Bit 1 turns on alternate handling. The flush then arrives as two raises, the untrappable
  // underflow first and a trappable inexact second, plus a report, which matches the 0x1018 that
  // conversions return.
  c.load_fpcr((1u << 11) | (1u << 12) | 2, true, false);
  c.raise_underflow(true);
  ASSERT_EQ(sink.raises.size(), 2u);
  EXPECT_EQ(sink.raises[1].cumulative, 0x10u);
  EXPECT_EQ(sink.raises[1].trapped, 0x1000u);
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0], 8u);
}

TEST(Exceptions, GeneralNaNProcessing) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, false);
  // A false use_value asks for the default NaN whatever the operand. The signal field permits
  // invalid operation, but only a signalling operand raises it; quieting sets bit 22 either way,
  // as 0x7f800001 to 0x7fc00001 shows.
  struct Case {
    bool dn, ah;
    uint32_t value;
    bool use_value, signal;
    uint32_t want;
    size_t raises;
  } cases[] = {
      {false, false, 0x7f800001, true, true, 0x7fc00001, 1},
      {true, false, 0x7f800001, true, true, 0x7fc00000, 1},
      {true, true, 0x7f800001, true, true, 0xffc00000, 1},
      {false, false, 0x7f800001, true, false, 0x7fc00001, 0},
      {false, false, 0xffc00005, true, true, 0xffc00005, 0},
      {false, false, 0x7fc00005, false, true, 0x7fc00000, 0},
  };
  for (const auto& k : cases) {
    c.set_dn(k.dn);
    c.set_ah(k.ah);
    sink.clear();
    EXPECT_EQ(c.general->process_nan_single(k.value, k.use_value, k.signal), k.want)
        << std::hex << k.value;
    // Counting raises also catches a needless delivery with no flags in it.
    EXPECT_EQ(sink.raises.size(), k.raises) << std::hex << k.value;
  }
  c.set_dn(false);
  c.set_ah(false);
  sink.clear();
  // The general object keeps the first NaN even when the second is signalling, yet still raises
  // invalid for the second. The operations choose differently with AH clear.
  EXPECT_EQ(c.general->process_nans_half(0x7e01, 0x7c01, true), 0x7e01);
  EXPECT_EQ(sink.flags(), FLAG_IOC);
  sink.clear();
  EXPECT_EQ(c.general->process_nans_half(0x7e01, 0x7e02, true), 0x7e01);
  EXPECT_EQ(sink.raises.size(), 0u);
  EXPECT_EQ(c.general->process_nan_double(0x7ff0000000000001, false, true), 0x7ff8000000000000u);
}

// The operations' NaN choice for two operands (first operand wins under AH).
TEST(Exceptions, OperationNaNChoice) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, false);
  // With AH clear a signalling NaN wins from either position; with AH set the first NaN wins, and
  // a signalling loser still raises invalid. Default NaN replaces the result but not the flag.
  struct Case {
    bool dn, ah, signal;
    uint32_t a, b, want;
    bool ioc;
  } cases[] = {
      {false, false, true, 0x7fc00001, 0x7f800002, 0x7fc00002, true},
      {false, false, true, 0x7f800002, 0x7fc00001, 0x7fc00002, true},
      {false, true, true, 0xffc00001, 0x7f800002, 0xffc00001, true},
      {false, true, true, 0x7f800001, 0x40000000, 0x7fc00001, true},
      {false, true, true, 0x40000000, 0x7fc00003, 0x7fc00003, false},
      {false, false, false, 0x7f800002, 0x7fc00001, 0x7fc00002, false},
      {true, false, true, 0x40000000, 0x7fc00003, 0x7fc00000, false},
      {true, true, true, 0x7f800001, 0x40000000, 0xffc00000, true},
  };
  for (const auto& k : cases) {
    c.set_ah(k.ah);
    sink.clear();
    uint32_t out = 0;
    // DN is a template argument here, so the table selects an instantiation, while AH is read from
    // the context.
    const bool any = k.dn ? process_nans<fp_single, true, true>(&c, out, k.a, k.b, k.signal)
                          : process_nans<fp_single, false, true>(&c, out, k.a, k.b, k.signal);
    EXPECT_TRUE(any);
    EXPECT_EQ(out, k.want) << std::hex << k.a << " " << k.b;
    EXPECT_EQ(sink.flags() == FLAG_IOC, k.ioc) << std::hex << k.a << " " << k.b;
  }
  // Infinities are not NaNs: the call must return false and leave the 7 in place. The extra
  // parentheses keep the template commas from splitting the macro's arguments.
  uint32_t out = 7;
  EXPECT_FALSE((process_nans<fp_single, false, true>(&c, out, 0x7f800000, 0xff800000, true)));
  EXPECT_EQ(out, 7u);
  EXPECT_EQ((process_nan<fp_half, false, true>(&c, 0x7c01, true)), 0x7e01);
  // A NaN that is already quiet keeps its sign and payload.
  EXPECT_EQ((process_nan<fp_half, false, true>(&c, 0xfe05, true)), 0xfe05);
}
