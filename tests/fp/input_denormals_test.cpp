// Input-denormal handling of the operation objects: every variant, operand count, operand form
// and flag combination against a direct statement of the flush rule, plus worked cases.
#include <gtest/gtest.h>

#include <vector>

#include "fp/vfp_input_denormals.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

using V = denormal_variant;

// Holds what a call should leave behind: the operands after flushing, and whether the denormal
// flag was raised. rule() computes it from the context's flags, apply() runs the real function on
// the same operands, and sweep() compares the two over each operand set and flag combination.
struct Expect {
  std::vector<uint64_t> ops;
  bool raised;
};

// The rule written out: flush setting and alternate handling chosen by the variant.
template <class F>
Expect rule(V v, const VFP_Context& c, std::vector<uint64_t> ops) {
  auto den = [](uint64_t x) { return F(typename F::T(x)).is_denormal(); };
  auto nan = [](uint64_t x) { return F(typename F::T(x)).is_nan(); };
  // Masking with the sign bit alone turns a denormal into a zero of the same sign; other operands
  // are left alone.
  auto flush = [&] {
    for (auto& x : ops)
      if (den(x)) x &= F::sign_mask;
  };
  bool any = false, any_nan = false;
  for (auto x : ops) any |= den(x), any_nan |= nan(x);
  if (std::is_same<F, fp_half>::value) {
    // The plain kind looks at fz16 only, and the gated kind needs ah as well. The remaining
    // variants flush a half unless ah is set with fz16 clear. No half path raises, so raised is
    // false in each case.
    const bool do_flush = v == V::half_plain   ? c.fz16
                          : v == V::half_gated ? (c.ah && c.fz16)
                                               : (c.ah ? c.fz16 : true);
    if (do_flush) flush();
    return {ops, false};
  }
  // The alternate variant acts as if ah were set, whatever the context says. The flush setting
  // likewise comes from the variant, not from a context flag.
  const bool alt = v == V::alternate ? true : c.ah;
  const bool flush_setting = v == V::flush_to_zero;
  if (!any) return {ops, false};
  if (!alt) {
    // Flushing by the variant raises even when fiz is set too; flushing by fiz alone is silent.
    if (!flush_setting && !c.fiz) return {ops, false};
    flush();
    return {ops, flush_setting};
  }
  // Under alternate handling fiz comes first: it flushes silently, also in the flush-to-zero
  // variant.
  if (c.fiz) {
    flush();
    return {ops, false};
  }
  // Nothing is flushed here, and a NaN among the operands suppresses the flag: (0x00000001,
  // 0x3F800000) raises, (0x00000001, 0x7FC00000) does not.
  return {ops, !any_nan};
}

template <class F, V Var, bool Trap>
std::vector<uint64_t> apply(VFP_Context* ctx, std::vector<uint64_t> ops, bool packed) {
  using T = typename F::T;
  using U = unpacked_t<F>;
  if (packed) {
    // The zero in b is just a filler for the one-operand case; it is neither passed on nor copied
    // back.
    T a = T(ops[0]), b = ops.size() > 1 ? T(ops[1]) : T(0);
    if (ops.size() == 1) flush_input_denormals<F, Var, Trap>(ctx, a);
    else flush_input_denormals<F, Var, Trap>(ctx, a, b);
    ops[0] = a;
    if (ops.size() > 1) ops[1] = b;
    return ops;
  }
  U u[3];
  for (size_t i = 0; i < ops.size(); ++i) u[i] = U::unpack(T(ops[i]));
  if (ops.size() == 1) flush_input_denormals<F, Var, Trap>(ctx, u[0]);
  if (ops.size() == 2) flush_input_denormals<F, Var, Trap>(ctx, u[0], u[1]);
  if (ops.size() == 3) flush_input_denormals<F, Var, Trap>(ctx, u[0], u[1], u[2]);
  // Repacking lets both operand forms be compared as bits. It relies on unpack and pack returning
  // untouched operands unchanged, signalling NaNs included.
  for (size_t i = 0; i < ops.size(); ++i) ops[i] = u[i].pack();
  return ops;
}

template <class F, V Var, bool Trap>
void sweep(const std::vector<uint64_t>& classes) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  // Traps are enabled for the non-trapping flavour as well; otherwise its zero trapped mask would
  // prove nothing.
  ctx.trap_enables = 0xff;
  std::vector<std::vector<uint64_t>> operand_sets;
  for (auto a : classes) {
    // All ordered sets of one, two and three operands are built, repeats included. Six classes
    // give 6 + 36 + 216 = 258 sets, each run under eight flag combinations.
    operand_sets.push_back({a});
    for (auto b : classes) {
      operand_sets.push_back({a, b});
      for (auto c : classes) operand_sets.push_back({a, b, c});
    }
  }
  for (int flags = 0; flags < 8; ++flags) {
    ctx.ah = flags & 1;
    ctx.fiz = (flags >> 1) & 1;
    ctx.fz16 = (flags >> 2) & 1;
    for (const auto& ops : operand_sets) {
      for (bool packed : {false, true}) {
        // apply() handles at most two packed operands, so three are tested in unpacked form only.
        if (packed && ops.size() == 3) continue;
        sink.clear();
        const auto got = apply<F, Var, Trap>(&ctx, ops, packed);
        const Expect want = rule<F>(Var, ctx, ops);
        std::string what = "variant " + std::to_string(int(Var)) + " flags " +
                           std::to_string(flags) + (packed ? " packed" : " unpacked");
        for (auto x : ops) what += " " + hex(x);
        ASSERT_EQ(got, want.ops) << what;
        if (want.raised) {
          // One raise is expected however many operands are denormal. This must be an ASSERT,
          // since the next lines read the first entry.
          ASSERT_EQ(sink.raises.size(), 1u) << what;
          EXPECT_EQ(sink.raises[0].cumulative, FLAG_IDC) << what;
          EXPECT_EQ(sink.raises[0].trapped, Trap ? 0x8000u : 0u) << what;
        } else {
          ASSERT_TRUE(sink.raises.empty()) << what;
        }
      }
    }
  }
}

// Two denormals of opposite sign, a normal value, a quiet and a signalling NaN, and a negative
// zero, whose sign must survive. A class added here multiplies the three-operand sets.
const std::vector<uint64_t> kSingleClasses = {0x00000001, 0x80400000, 0x3F800000,
                                              0x7FC00000, 0x7F800001, 0x80000000};
const std::vector<uint64_t> kDoubleClasses = {0x0000000000000001, 0x800FFFFFFFFFFFFF,
                                              0xBFF0000000000000, 0xFFF8000000000000,
                                              0x7FF0000000000000};
const std::vector<uint64_t> kHalfClasses = {0x0001, 0x83FF, 0x3C00, 0x7C01, 0x0000};

TEST(InputDenormals, SingleAndDoubleVariantsFollowTheRule) {
  sweep<fp_single, V::flush_to_zero, true>(kSingleClasses);
  sweep<fp_single, V::without_flush, true>(kSingleClasses);
  sweep<fp_single, V::alternate, true>(kSingleClasses);
  sweep<fp_double, V::flush_to_zero, true>(kDoubleClasses);
  sweep<fp_double, V::without_flush, true>(kDoubleClasses);
  sweep<fp_double, V::alternate, true>(kDoubleClasses);
}

TEST(InputDenormals, VectorFlavourNeverTraps) {
  sweep<fp_single, V::flush_to_zero, false>(kSingleClasses);
  sweep<fp_single, V::alternate, false>(kSingleClasses);
  sweep<fp_double, V::without_flush, false>(kDoubleClasses);
}

TEST(InputDenormals, HalfKindsNeverRaise) {
  sweep<fp_half, V::half_plain, true>(kHalfClasses);
  sweep<fp_half, V::half_gated, true>(kHalfClasses);
  // A half with a variant from the single and double set takes the last branch of the rule, where
  // ah decides whether fz16 is consulted.
  sweep<fp_half, V::flush_to_zero, true>(kHalfClasses);
}

TEST(InputDenormals, WorkedCases) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  using U = unpacked_t<fp_single>;
  // Flush-to-zero variant, AH clear: (denormal, NaN) flushes the first and raises.
  U a = U::unpack(0x80000005), b = U::unpack(0x7FC00000);
  flush_input_denormals<fp_single, V::flush_to_zero>(&ctx, a, b);
  EXPECT_EQ(a.pack(), 0x80000000u);
  EXPECT_EQ(b.pack(), 0x7FC00000u);
  EXPECT_EQ(sink.flags(), uint32_t(FLAG_IDC));
  // AH set, FIZ clear: the NaN suppresses the raise; with 1.0 the denormal stays and raises.
  ctx.ah = true;
  sink.clear();
  a = U::unpack(0x00000005);
  // b still holds the quiet NaN of the first case, which is what keeps this call silent.
  flush_input_denormals<fp_single, V::flush_to_zero>(&ctx, a, b);
  EXPECT_EQ(a.pack(), 0x00000005u);
  EXPECT_TRUE(sink.raises.empty());
  b = U::unpack(0x3F800000);
  flush_input_denormals<fp_single, V::flush_to_zero>(&ctx, a, b);
  EXPECT_EQ(a.pack(), 0x00000005u);
  EXPECT_EQ(sink.flags(), uint32_t(FLAG_IDC));
  // Three operands, alternate variant, FIZ set: all denormals become signed zeros, silently.
  ctx.ah = false;
  ctx.fiz = true;
  sink.clear();
  using D = unpacked_t<fp_double>;
  D x = D::unpack(0x8000000000000001), y = D::unpack(0x0000000000000002),
    z = D::unpack(0x0008000000000000);
  // ah is clear, so it is the variant that selects alternate handling, and fiz then flushes all
  // three without a flag.
  flush_input_denormals<fp_double, V::alternate>(&ctx, x, y, z);
  EXPECT_EQ(x.pack(), 0x8000000000000000u);
  EXPECT_EQ(y.pack(), 0u);
  EXPECT_EQ(z.pack(), 0u);
  EXPECT_TRUE(sink.raises.empty());
  // Half, gated kind, AH clear and FZ16 set: the denormal stays.
  ctx.fz16 = true;
  uint16_t h = 0x0003;
  flush_input_denormals<fp_half, V::half_gated>(&ctx, h);
  EXPECT_EQ(h, 0x0003);
  // The gated call left h at 0x0003, so this one still starts from a denormal. The plain kind
  // needs fz16 alone and flushes it.
  flush_input_denormals<fp_half, V::half_plain>(&ctx, h);
  EXPECT_EQ(h, 0x0000);
}

}  // namespace
