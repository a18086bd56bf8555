// The mode context: construction of every mode object, control-value decoding, pointer
// selection, and the guards on values that would select an object that does not exist.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "fp/vfp_context.h"
#include "fp/vfp_general.h"
#include "fp_test_support.h"
#include "slot_table.h"

using namespace fptest;

namespace {

// Checks that the context's object pointers follow its mode fields through construction, control
// loads and single setters. This helper works out each expected pointer from the fields
// themselves, so tests call it after a change to catch a pointer that was not reselected. It also
// fixes the fallbacks: ties-away uses column 0 of the ebf table, and without ebf the round-to-odd
// object serves bf16. It cannot notice a wrongly decoded field, so the tests check fields
// separately. A last test sorts the slots into built and unbuilt.
void expect_invariant(const VFP_Context& c) {
  EXPECT_EQ(c.current_ops, c.ops_table[c.dn][c.fz][c.fz16][c.rmode]);
  EXPECT_EQ(c.dn_forced_ops, c.ops_table[1][c.fz][c.fz16][c.rmode]);
  EXPECT_EQ(c.advsimd_ops, c.advsimd_table[c.fz16][0]);
  EXPECT_EQ(c.standard_ops, c.ops_table[1][0][0][0]);
  if (c.ebf)
    EXPECT_EQ(c.bf16_ops, c.ebf_table[c.fz][c.rmode == 4 ? 0 : c.rmode].get());
  else
    EXPECT_EQ(c.bf16_ops, c.round_to_odd_ops.get());
}

}  // namespace

TEST(Context, BuildsEveryModeObject) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, true);
  // Collects addresses from all the tables, so an object shared between two entries would lower
  // the final count.
  std::set<const void*> seen;
  for (auto& d : c.ops_table)
    for (auto& z : d)
      for (auto& h : z)
        for (auto* op : h) {
          ASSERT_NE(op, nullptr);
          EXPECT_FALSE(op->is_advsimd());
          seen.insert(op);
        }
  for (auto& h : c.advsimd_table)
    for (auto* op : h) {
      ASSERT_NE(op, nullptr);
      EXPECT_TRUE(op->is_advsimd());
      seen.insert(op);
    }
  for (auto& z : c.ebf_table)
    for (auto& op : z) {
      ASSERT_NE(op, nullptr);
      EXPECT_TRUE(op->is_advsimd());
      seen.insert(op.get());
    }
  ASSERT_NE(c.round_to_odd_ops, nullptr);
  EXPECT_TRUE(c.round_to_odd_ops->is_advsimd());
  seen.insert(c.round_to_odd_ops.get());
  // 40 scalar objects (2 x 2 x 2 x 5), 10 in advsimd_table (2 x 5), 8 in ebf_table (2 x 4) and the
  // single round-to-odd object.
  EXPECT_EQ(seen.size(), 59u);
  ASSERT_NE(c.general, nullptr);
  EXPECT_EQ(c.general->context, &c);
  expect_invariant(c);
}

TEST(Context, WithoutHalfSupportTheFz16RowIsAbsentAndNeverSelected) {
  RecordingSink sink;
  VFP_Context c(&sink, false, false, false);
  // z[1] is the fz16 row. Its entries stay null without half support, so selecting one would leave
  // current_ops null.
  for (auto& d : c.ops_table)
    for (auto& z : d)
      for (auto* op : z[1]) EXPECT_EQ(op, nullptr);
  for (auto& h : c.advsimd_table)
    for (auto* op : h) EXPECT_NE(op, nullptr);
  // Bit 19 requests fz16. Both loads and the setter must refuse it, because each could otherwise
  // index the null row.
  c.load_fpcr(1u << 19, true, false);
  EXPECT_FALSE(c.fz16);
  c.load_standard_value(1u << 19);
  EXPECT_FALSE(c.fz16);
  c.set_fz16(true);  // would select a missing object
  EXPECT_FALSE(c.fz16);
  ASSERT_NE(c.current_ops, nullptr);
  // Calls through the pointer as well, 1 + 1 = 2, to show that the selected object works.
  EXPECT_EQ(c.current_ops->add_single(0x3F800000, 0x3F800000), 0x40000000u);
  expect_invariant(c);
}

TEST(Context, LoadFpcrDecodesEveryField) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, true);
  // Sets many fields at once: bits 0 to 2 are fiz, ah and nep, the trap enables start at bit 8,
  // ebf is bit 13, fz16 bit 19, rounding starts at bit 22, then fz, dn and ahp.
  const uint32_t all = 0x7 | (0x9fu << 8) | (1u << 13) | (1u << 14) | (1u << 19) | (2u << 22) |
                       (1u << 24) | (1u << 25) | (1u << 26);
  c.load_fpcr(all, true, false);
  EXPECT_EQ(c.trap_enables, 0x9fu);
  EXPECT_TRUE(c.underflow_trap_effective);
  EXPECT_TRUE(c.fiz && c.ah && c.nep && c.ebf && c.fz16 && c.fz && c.dn && c.ahp);
  EXPECT_EQ(c.rmode, 2);
  expect_invariant(c);
  EXPECT_EQ(c.bf16_ops, c.ebf_table[1][2].get());

  // The same value is loaded again on the same context, so a field that the load forgot to clear
  // would keep its old true.
  c.load_fpcr(all, false, false);  // no extended controls
  EXPECT_FALSE(c.fiz || c.ah || c.nep || c.ebf);
  EXPECT_EQ(c.bf16_ops, c.round_to_odd_ops.get());
  c.load_fpcr(all, true, true);  // restricted
  // Restricted mode drops nep and the effective underflow trap, yet leaves trap_enables as
  // written, so the two trap fields must not be treated as one.
  EXPECT_FALSE(c.nep || c.underflow_trap_effective);
  EXPECT_EQ(c.trap_enables, 0x9fu);
  EXPECT_TRUE(c.fiz && c.ah);
  expect_invariant(c);
}

TEST(Context, StandardValueForcesDefaultNaNAndFlushFromFizOrFz) {
  RecordingSink sink;
  VFP_Context c(&sink, true, true, true);
  struct {
    // Either FIZ or FZ in the control turns on both fields. The last case, 0x9f03, also carries
    // trap enables and the AH bit, which must be ignored.
    uint32_t control;
    bool fz, fiz;
  } cases[] = {{1, true, true}, {1u << 24, true, true}, {0, false, false}, {0x9f03u, true, true}};
  for (auto k : cases) {
    // Adds rounding mode 3 and fz16 to each case, the settings that the standard value takes over
    // from the control.
    c.load_standard_value(k.control | (3u << 22) | (1u << 19));
    EXPECT_EQ(c.fz, k.fz) << std::hex << k.control;
    EXPECT_EQ(c.fiz, k.fiz) << std::hex << k.control;
    EXPECT_TRUE(c.dn);
    EXPECT_FALSE(c.ah);
    EXPECT_EQ(c.trap_enables, 0u);
    EXPECT_FALSE(c.underflow_trap_effective);
    EXPECT_EQ(c.rmode, 3);
    EXPECT_TRUE(c.fz16);
    // Spells out the indices, since expect_invariant would accept a pointer that matches wrongly
    // decoded fields.
    EXPECT_EQ(c.current_ops, c.ops_table[1][k.fz][1][3]);
    expect_invariant(c);
  }
}

TEST(Context, RoundingModeArgumentsAreClampedAndEbfTiesAwayIsDefined) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, true);
  // rmode indexes the tables, so out-of-range values are pulled to the nearest end, 7 to 4 and -1
  // to 0.
  c.set_rmode(7);
  EXPECT_EQ(c.rmode, 4);
  c.set_rmode(-1);
  EXPECT_EQ(c.rmode, 0);
  EXPECT_EQ(c.advsimd_ops_for(2), c.advsimd_table[0][2]);
  EXPECT_EQ(c.advsimd_ops_for(99), c.advsimd_table[0][4]);
  EXPECT_EQ(c.advsimd_ops_for(-5), c.advsimd_table[0][0]);
  // advsimd_ops_for only looks up a column; asking for others must not move the current pointer.
  EXPECT_EQ(c.advsimd_ops, c.advsimd_table[0][0]);
  c.set_ebf(true);
  c.set_fz(true);
  // The ebf table has no column for mode 4, so column 0 is used, while mode 2 keeps its own.
  c.set_rmode(4);
  EXPECT_EQ(c.bf16_ops, c.ebf_table[1][0].get());
  c.set_rmode(2);
  EXPECT_EQ(c.bf16_ops, c.ebf_table[1][2].get());
  c.set_ebf(false);  // reselects at once
  EXPECT_EQ(c.bf16_ops, c.round_to_odd_ops.get());
  expect_invariant(c);
}

TEST(Context, EbfIsIgnoredWithoutItsObjects) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, false);
  // Bit 13 asks for ebf. A load, a standard-value load and the setter must each leave it off here,
  // or bf16_ops would point at an absent object.
  c.load_fpcr(1u << 13, true, false);
  EXPECT_FALSE(c.ebf);
  c.load_standard_value(1u << 13);
  EXPECT_FALSE(c.ebf);
  c.set_ebf(true);
  EXPECT_FALSE(c.ebf);
  EXPECT_EQ(c.bf16_ops, c.round_to_odd_ops.get());
}

TEST(Context, LoadFpmrDecodesScalesAndFormats) {
  RecordingSink sink;
  VFP_Context c(&sink, true, false, true);
  struct Answer1 : VFP_FormatResolver {
    uint32_t resolve(uint32_t) const override { return 1; }
  } resolver;
  // The format fields at bits 0, 3 and 6 hold 0, 1 and 5. The last two scales need 64-bit
  // literals, as a 32-bit one cannot be shifted by 32.
  const uint64_t v = 0 | (1u << 3) | (5u << 6) | (1u << 14) | (1u << 15) | (0x55u << 16) |
                     (0xF3ull << 24) | (0x2Aull << 32);
  c.load_fpmr(v, nullptr);
  EXPECT_EQ(c.f8s1, E5M2);
  EXPECT_EQ(c.f8s2, E4M3);
  // Code 5 has no format of its own and decodes to other without a resolver. With one, its answer
  // is decoded instead, so 1 becomes E4M3.
  EXPECT_EQ(c.f8d, other);
  EXPECT_TRUE(c.osm && c.osc);
  EXPECT_EQ(c.lscale, 0x55u);
  EXPECT_EQ(c.nscale, 0xF3u);
  EXPECT_EQ(c.lscale2, 0x2Au);
  c.load_fpmr(v, &resolver);
  EXPECT_EQ(c.f8d, E4M3);
  EXPECT_EQ(decode_fp8_format(v, 8, 6, nullptr), other);
  c.load_standard_value(0);
  // A standard-value load also resets the formats and scales left by load_fpmr.
  EXPECT_EQ(c.f8d, E5M2);
  EXPECT_EQ(c.lscale, 0u);
}

TEST(Context, RequiresASink) {
  EXPECT_THROW(VFP_Context(nullptr, true, true, true), std::invalid_argument);
}

// Slots of later operation groups fail loudly with their own name; this list shrinks as they
// are built, so none can be forgotten.
TEST(Context, SlotsNotYetBuiltFailLoudly) {
  RecordingSink sink;
  VFP_Context c(&sink, true, true, true);
  // A set, because a slot that throws on both objects must count once.
  std::set<std::string> not_built;
  for (VFP_Operations* ops :
       {c.ops_table[0][0][0][0], static_cast<VFP_Operations*>(c.round_to_odd_ops.get())}) {
    for (const auto& slot : all_slots()) {
      try {
        slot.call(ops);
      } catch (const std::logic_error& e) {
        // The spaces around the name force a whole-word match; otherwise a message about
        // scaled_fma_single would pass for fma_single.
        EXPECT_NE(std::string(e.what()).find(std::string(" ") + slot.name + " "), std::string::npos)
            << e.what();
        not_built.insert(slot.name);
      }
    }
  }
  std::set<std::string> built = {"bf16_add", "bf16_sub", "bf16_mul", "bf16_scale"};
  for (const char* op : {"add",
                         "subtract",
                         "mul",
                         "mulx",
                         "fma",
                         "div",
                         "logb",
                         "sqrt",
                         "scale",
                         "compare_quiet",
                         "compare_signalling",
                         "compare_equal",
                         "compare_greater_equal",
                         "compare_greater",
                         "recip_step",
                         "rsqrt_step",
                         "recip_step_fused",
                         "rsqrt_step_fused",
                         "trig_start_multiply",
                         "trig_select_coefficient",
                         "trig_multiply_add",
                         "exp_accelerator"})
    for (const char* fmt : {"_double", "_single", "_half"}) built.insert(std::string(op) + fmt);
  // Integer and fixed-point conversions, modular truncation, rounding to integral.
  built.insert({"bf16_widening_add", "bf16_widening_mul", "bf16_widening_fma", "bf16_fma",
                "dot2_double", "dot2_single", "dot2_half", "scaled_fma_single", "scaled_fma_half",
                "scaled_dot2_single", "scaled_dot4_single", "scaled_dot8_single",
                "scaled_dot2_half", "scaled_dot4_half"});
  for (const char* fmt : {"_double", "_single", "_half"}) {
    // Conversions from integers exist for 64 and 32 bits only, while those to fixed point below
    // also take 16 bits.
    for (const char* i : {"s64", "u64", "s32", "u32"}) {
      built.insert(std::string("from_") + i + fmt);
      built.insert(std::string("from_fixed_") + i + fmt);
    }
    for (const char* i : {"s64", "u64", "s32", "u32", "s16", "u16"})
      built.insert(std::string("to_fixed_") + i + fmt);
    for (const char* op : {"to_s32_modular", "round_to_integral", "round_to_integral_range"})
      built.insert(std::string(op) + fmt);
  }
  // With the disjointness check below, this splits the slots into built and unbuilt. A slot that
  // stops throwing leaves not_built, and the sum falls short until its name joins the built list.
  EXPECT_EQ(not_built.size() + built.size(), all_slots().size());
  for (const auto& name : built) EXPECT_EQ(not_built.count(name), 0u) << name;
  EXPECT_EQ(c.general->recip_estimate_single(0x3F800000, true), 0x3F7F8000u);
}
