// Special operands of half-precision addition and division in the three kinds of object that
// carry them: scalar propagating, scalar default-NaN and vector (default NaN, never trapping).
#include <gtest/gtest.h>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// Runs one table of half-precision additions and divisions through three operation objects taken
// from the same context. Each row gives one result for the propagating object and one shared by
// the default-NaN and vector objects, while the cumulative flags must be equal in all three. The
// objects also differ in trapping, which is checked by enabling the traps and comparing the
// trapped mask. Bit 0x0200 separates the quiet NaN from the signalling one.
constexpr uint16_t kQNaN = 0x7E01, kSNaN = 0x7C02, kInf = 0x7C00, kNegInf = 0xFC00;
constexpr uint16_t kOne = 0x3C00, kZero = 0x0000, kNegZero = 0x8000;

enum Kind { propagate, default_nan, vector };

struct Case {
  const char* what;
  bool divide;
  uint16_t a, b;
  bool ah;
  uint16_t propagate_result, dn_result;  // the vector objects give the default-NaN result
  uint32_t flags;
};

// In the NaN rows without AH the signalling operand wins and is quieted: 0x7C02 | 0x0200 = 0x7E02.
// With AH the first NaN operand wins, and the default NaN has its sign set, 0xFE00. Infinity
// divided by zero is exact, so it raises no divide-by-zero.
const Case kCases[] = {
    {"inf - inf", false, kInf, kNegInf, false, 0x7E00, 0x7E00, FLAG_IOC},
    {"inf - inf, AH", false, kInf, kNegInf, true, 0xFE00, 0xFE00, FLAG_IOC},
    {"inf + inf", false, kInf, kInf, false, kInf, kInf, 0},
    {"finite + -inf", false, kOne, kNegInf, false, kNegInf, kNegInf, 0},
    {"qNaN + sNaN", false, kQNaN, kSNaN, false, 0x7E02, 0x7E00, FLAG_IOC},
    {"qNaN + sNaN, AH", false, kQNaN, kSNaN, true, kQNaN, 0xFE00, FLAG_IOC},
    {"qNaN + 1", false, 0xFE05, kOne, false, 0xFE05, 0x7E00, 0},
    {"1 + qNaN, AH", false, kOne, kQNaN, true, kQNaN, 0xFE00, 0},
    {"1 / 0", true, kOne, kNegZero, false, kNegInf, kNegInf, FLAG_DZC},
    {"0 / 0", true, kZero, kNegZero, false, 0x7E00, 0x7E00, FLAG_IOC},
    {"inf / inf", true, kInf, kInf, true, 0xFE00, 0xFE00, FLAG_IOC},
    {"inf / 0", true, kNegInf, kZero, false, kNegInf, kNegInf, 0},
    {"0 / inf", true, kNegZero, kInf, false, kNegZero, kNegZero, 0},
    {"qNaN / sNaN", true, kQNaN, kSNaN, false, 0x7E02, 0x7E00, FLAG_IOC},
    {"qNaN / sNaN, AH", true, kQNaN, kSNaN, true, kQNaN, 0xFE00, FLAG_IOC},
    {"1 / 3", true, kOne, 0x4200, false, 0x3555, 0x3555, FLAG_IXC},
    {"3 / 2", true, 0x4200, 0x4000, false, 0x3E00, 0x3E00, 0},
};

}  // namespace

TEST(HalfSpecialOperands, AddAndDivideInEveryKindOfObject) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  // Bits 0 to 4 and 7 enable a trap for each flag the table uses, so a scalar object must report
  // exactly the flags shifted left by 8.
  ctx.trap_enables = 0x9f;
  for (const Case& t : kCases)
    for (Kind k : {propagate, default_nan, vector}) {
      VFP_Operations* o = k == vector ? static_cast<VFP_Operations*>(ctx.advsimd_table[0][0])
                                      : ctx.ops_table[k == default_nan][0][0][0];
      // AH is set after the object has been picked, so the object has to follow the context at the
      // time of the call.
      ctx.set_ah(t.ah);
      sink.clear();
      const uint16_t got = t.divide ? o->div_half(t.a, t.b) : o->add_half(t.a, t.b);
      SCOPED_TRACE(std::string(t.what) + " kind " + std::to_string(int(k)));
      EXPECT_EQ(got, k == propagate ? t.propagate_result : t.dn_result) << hex(got);
      EXPECT_EQ(sink.flags(), t.flags);
      // Only the scalar objects ask for traps.
      EXPECT_EQ(sink.trapped(), k == vector ? 0u : (t.flags << 8));
    }
}
