// The two-product sum, the brain-float operations and the scaled operations of the vector
// objects. Modes 0-4 compute exactly as the scalar default-NaN object of the same numbers, with
// every flag untrapped except the two-product sum's invalid products; round to odd is checked
// against the toward-zero and away-from-zero results of the scalar objects: the toward-zero
// result when both agree (exact), else that result with its last bit set.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_test_support.h"
#include "vector_objects.h"

using namespace fptest;

namespace {

// One slot of these families with its operand formats; the scaled dot products take 2N single
// elements and an addend of the result format.
struct Slot {
  std::string name;
  const Format* result;
  std::vector<const Format*> operands;
  bool single_rounding;  // one rounding of one exact or cut value (round-to-odd relation holds)
  std::function<uint64_t(VFP_Operations*, const uint64_t*)> call;
};

std::vector<Slot> slots() {
  using O = VFP_Operations;
  std::vector<Slot> s;
  const Format *D = &kDouble, *S = &kSingle, *H = &kHalf, *B = &kBf16;
  for (bool fused : {true, false})
    for (bool raise : {true, false}) {
      const std::string tag = std::string(fused ? "fused" : "unfused") + (raise ? "" : "/quiet");
      s.push_back({"dot2_double/" + tag, D, {D, D, D, D}, fused, [=](O* o, const uint64_t* x) {
                     return o->dot2_double(x[0], x[1], x[2], x[3], fused, raise);
                   }});
      s.push_back({"dot2_single/" + tag, S, {S, S, S, S}, fused,
                   [=](O* o, const uint64_t* x) -> uint64_t {
                     return o->dot2_single(uint32_t(x[0]), uint32_t(x[1]), uint32_t(x[2]),
                                           uint32_t(x[3]), fused, raise);
                   }});
      s.push_back({"dot2_half/" + tag, H, {H, H, H, H}, fused,
                   [=](O* o, const uint64_t* x) -> uint64_t {
                     return o->dot2_half(uint16_t(x[0]), uint16_t(x[1]), uint16_t(x[2]),
                                         uint16_t(x[3]), fused, raise);
                   }});
    }
  s.push_back({"bf16_widening_fma", S, {S, S, S}, true, [](O* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_widening_fma(uint32_t(x[0]), uint32_t(x[1]), uint32_t(x[2]));
               }});
  s.push_back({"bf16_widening_add", S, {S, S}, true, [](O* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_widening_add(uint32_t(x[0]), uint32_t(x[1]));
               }});
  s.push_back({"bf16_widening_mul", S, {S, S}, true, [](O* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_widening_mul(uint32_t(x[0]), uint32_t(x[1]));
               }});
  s.push_back({"bf16_add", B, {B, B}, true, [](O* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_add(uint16_t(x[0]), uint16_t(x[1]));
               }});
  s.push_back({"bf16_sub", B, {B, B}, true, [](O* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_sub(uint16_t(x[0]), uint16_t(x[1]));
               }});
  s.push_back({"bf16_mul", B, {B, B}, true, [](O* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_mul(uint16_t(x[0]), uint16_t(x[1]));
               }});
  s.push_back({"bf16_fma", B, {B, B, B}, true, [](O* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_fma(uint16_t(x[0]), uint16_t(x[1]), uint16_t(x[2]));
               }});
  s.push_back({"bf16_scale", B, {B, D}, true, [](O* o, const uint64_t* x) -> uint64_t {
                 // The second operand picks a power from -300 to 300.
                 return o->bf16_scale(uint16_t(x[0]), int64_t(x[1] % 601) - 300);
               }});
  s.push_back({"scaled_fma_single", S, {S, S, S}, true, [](O* o, const uint64_t* x) -> uint64_t {
                 return o->scaled_fma_single(uint32_t(x[0]), uint32_t(x[1]), uint32_t(x[2]));
               }});
  s.push_back({"scaled_fma_half", H, {H, H, H}, true, [](O* o, const uint64_t* x) -> uint64_t {
                 return o->scaled_fma_half(uint16_t(x[0]), uint16_t(x[1]), uint16_t(x[2]));
               }});
  for (const auto& [n, half] : {std::pair<int, bool>{2, false}, {4, false}, {8, false}, {2, true},
                                {4, true}}) {
    std::vector<const Format*> ops(size_t(2 * n), S);
    ops.push_back(half ? H : S);
    s.push_back({"scaled_dot" + std::to_string(n) + (half ? "_half" : "_single"), half ? H : S, ops,
                 true,
                 [n = n, half = half](O* o, const uint64_t* x) { return scaled_dot(o, n, half, x); }});
  }
  return s;
}

struct Call {
  uint64_t bits;
  std::vector<uint32_t> raises;  // cumulative words in order
  uint32_t trapped;
  std::vector<uint32_t> reports;
};

Call call(RecordingSink& sink, const Slot& slot, VFP_Operations* o, const uint64_t* x) {
  sink.clear();
  Call c;
  c.bits = slot.call(o, x);
  for (const auto& r : sink.raises) c.raises.push_back(r.cumulative);
  c.trapped = sink.trapped();
  c.reports = sink.reports;
  return c;
}

// Operands: edge patterns, random patterns, and for a product's second factor often a value
// close to the first one's reciprocal or to a cancelling partner, so sums land near ties.
void operands(std::mt19937_64& rng, const Slot& slot, uint64_t* x) {
  for (size_t i = 0; i < slot.operands.size(); ++i) {
    const Format& f = *slot.operands[i];
    if (rng() % 4 == 0) {
      const auto edges = edge_values(f);
      x[i] = edges[rng() % edges.size()];
    } else {
      x[i] = random_value(rng, f);
    }
  }
  if (slot.name.rfind("dot2", 0) == 0 && rng() % 3 == 0) {
    const uint64_t sign = uint64_t(1) << (slot.result->width() - 1);
    x[1] = x[0] ^ sign;
    x[3] = x[2] + rng() % 3;
  }
}

// A vector object's context bytes drawn at random (alternate handling, input flush, EBF, the
// context's FZ16 byte, overflow saturation and the product scale).
void random_modes(std::mt19937_64& rng, VFP_Context& ctx) {
  ctx.ah = rng() & 1;
  ctx.fiz = rng() & 1;
  ctx.ebf = rng() & 1;
  ctx.fz16 = rng() & 1;
  ctx.osm = rng() & 1;
  ctx.lscale = uint32_t(rng() % 4 == 0 ? rng() % 64 : rng() % 4);
}

// Whether the two-product sum's invalid IOC (zero times infinity, opposite infinities) can be
// what it raises: no NaN operand and an infinite one (with an infinite operand the evaluation
// itself, whose own invalid never traps in the vector flavour, is never reached).
bool invalid_product_case(const Slot& slot, const uint64_t* x) {
  if (slot.name.rfind("dot2", 0) != 0) return false;
  const Format& f = *slot.result;
  const uint64_t inf = ((uint64_t(1) << f.ebits) - 1) << f.fbits();
  const uint64_t magnitude = (uint64_t(1) << (f.width() - 1)) - 1;
  bool infinite = false;
  for (int i = 0; i < 4; ++i) {
    if (is_nan_bits(f, x[i])) return false;
    infinite |= (x[i] & magnitude) == inf;
  }
  return infinite;
}

}  // namespace

TEST(VectorProducts, ModesZeroToFourComputeAsTheScalarDefaultNaNObject) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  ctx.trap_enables = 0x9f;
  std::mt19937_64 rng(2801);
  uint64_t x[17];
  for (const Slot& slot : slots())
    for (const VectorObject& v : vector_objects(ctx)) {
      if (v.rm == 5) continue;
      VFP_Operations* scalar = ctx.ops_table[1][v.fz][v.fz16][v.rm];
      for (int i = 0; i < 120; ++i) {
        operands(rng, slot, x);
        random_modes(rng, ctx);
        const Call want = call(sink, slot, scalar, x);
        const Call got = call(sink, slot, v.ops, x);
        // Only the invalid product or sum of the two-product sum may request its trap.
        const uint32_t trapped =
            invalid_product_case(slot, x) ? want.trapped & (FLAG_IOC << 8) : 0;
        std::string where = slot.name + " " + v.name + " rm=" + std::to_string(v.rm) +
                            " ah=" + std::to_string(ctx.ah) + " fiz=" + std::to_string(ctx.fiz) +
                            " ebf=" + std::to_string(ctx.ebf) + " ops";
        for (size_t k = 0; k < slot.operands.size(); ++k) where += " " + hex(x[k]);
        ASSERT_EQ(hex(got.bits), hex(want.bits)) << where;
        ASSERT_EQ(got.raises, want.raises) << where;
        ASSERT_EQ(got.reports, want.reports) << where;
        ASSERT_EQ(hex(got.trapped), hex(trapped)) << where;
      }
    }
}

TEST(VectorProducts, RoundToOddIsTruncationWithTheLastBitSetWhenInexact) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  ctx.trap_enables = 0x9f;
  VFP_Operations* odd = ctx.round_to_odd_ops.get();
  // The scalar default-NaN objects with both flush numbers set, as the round-to-odd object has.
  VFP_Operations* up = ctx.ops_table[1][1][1][1];
  VFP_Operations* down = ctx.ops_table[1][1][1][2];
  VFP_Operations* zero = ctx.ops_table[1][1][1][3];
  std::mt19937_64 rng(2802);
  uint64_t x[17];
  for (const Slot& slot : slots()) {
    if (!slot.single_rounding) continue;
    const Format& f = *slot.result;
    const uint64_t sign = uint64_t(1) << (f.width() - 1);
    const uint64_t exp_mask = ((uint64_t(1) << f.ebits) - 1) << f.fbits();
    for (int i = 0; i < 3000; ++i) {
      operands(rng, slot, x);
      random_modes(rng, ctx);
      const Call z = call(sink, slot, zero, x);
      const Call got = call(sink, slot, odd, x);
      const uint64_t away = call(sink, slot, (z.bits & sign) ? down : up, x).bits;
      const bool special = (z.bits & ~sign) == 0 || (z.bits & exp_mask) == exp_mask;
      const uint64_t want = (special || away == z.bits) ? z.bits : (z.bits | 1);
      const bool invalid_product = invalid_product_case(slot, x);
      std::string where = slot.name + " ah=" + std::to_string(ctx.ah) +
                          " ebf=" + std::to_string(ctx.ebf) + " osm=" + std::to_string(ctx.osm) +
                          " scale=" + std::to_string(ctx.lscale) + " ops";
      for (size_t k = 0; k < slot.operands.size(); ++k) where += " " + hex(x[k]);
      ASSERT_EQ(hex(got.bits), hex(want)) << where;
      ASSERT_EQ(got.raises, z.raises) << where;
      ASSERT_EQ(got.reports, z.reports) << where;
      ASSERT_EQ(hex(got.trapped), hex(invalid_product ? z.trapped & (FLAG_IOC << 8) : 0)) << where;
    }
  }
}

// The unfused two-product sum is the object's own multiplies and add, rounded to odd each.
TEST(VectorProducts, UnfusedTwoProductSumRoundsEachStepToOdd) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_Operations* odd = ctx.round_to_odd_ops.get();
  // 1 x (1 + 2^-23) + 2^-30 x 1.5: the second product is exact, the sum sets the last bit.
  EXPECT_EQ(odd->dot2_single(0x3F800000, 0x30800000, 0x3F800001, 0x3FC00000, false, true),
            0x3F800001u);
  EXPECT_EQ(sink.flags(), FLAG_IXC);
  // (1 + 2^-23)^2 cut to odd is 1 + 2^-22 + 2^-23, and adding 2^-24 exactly cannot change it.
  sink.clear();
  EXPECT_EQ(odd->dot2_single(0x3F800001, 0x33800000, 0x3F800001, 0x3F800000, false, true),
            0x3F800003u);
  EXPECT_EQ(odd->dot2_single(0x3F800001, 0x33800000, 0x3F800001, 0x3F800000, true, true),
            0x3F800003u);
}

TEST(VectorProducts, NamedCases) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  ctx.trap_enables = 0x9f;
  VFP_Operations* odd = ctx.round_to_odd_ops.get();
  VFP_Operations* v0 = ctx.advsimd_table[1][0];
  const uint32_t one = 0x3F800000, inf = 0x7F800000;

  // Two-product sum: an invalid product traps like the scalar one; a signalling NaN does not.
  for (bool ah : {false, true}) {
    ctx.set_ah(ah);
    sink.clear();
    EXPECT_EQ(v0->dot2_single(inf, one, 0, one, true, true), ah ? 0xFFC00000u : 0x7FC00000u);
    EXPECT_EQ(sink.flags(), FLAG_IOC);
    EXPECT_EQ(sink.trapped(), FLAG_IOC << 8);
    sink.clear();
    EXPECT_EQ(v0->dot2_single(inf, inf, one, 0xBF800000, false, true),
              ah ? 0xFFC00000u : 0x7FC00000u);
    EXPECT_EQ(sink.trapped(), FLAG_IOC << 8);
    sink.clear();
    EXPECT_EQ(v0->dot2_single(inf, one, 0, one, true, false), ah ? 0xFFC00000u : 0x7FC00000u);
    EXPECT_TRUE(sink.raises.empty());
    sink.clear();
    EXPECT_EQ(v0->dot2_single(0x7F800001, one, one, one, true, true),
              ah ? 0xFFC00000u : 0x7FC00000u);
    EXPECT_EQ(sink.flags(), FLAG_IOC);
    EXPECT_EQ(sink.trapped(), 0u);
  }
  ctx.set_ah(false);
  sink.clear();
  EXPECT_EQ(v0->dot2_single(0x7FC00001, one, one, one, true, true), 0x7FC00000u);
  EXPECT_EQ(odd->dot2_single(one, 0x33800000, one, one, true, true), 0x3F800001u);
  EXPECT_EQ(v0->dot2_single(one, 0x33800000, one, one, true, true), 0x3F800000u);
  EXPECT_EQ(odd->dot2_double(0x3FF0000000000000, 0x3FF0000000000000, 0x3FF0000000000000,
                             0xBFF0000000000000, true, true),
            0u);
  EXPECT_EQ(odd->dot2_half(0x7BFF, 0x7BFF, 0x3C00, 0x3C00, true, true), 0x7BFF);

  // Brain-float-rule add and multiply: nothing raised, overflow keeps the largest finite number
  // (round to odd truncates), tiny results are zeros also with AH and EBF set.
  EXPECT_EQ(odd->bf16_widening_add(one, 0x33800000), 0x3F800001u);
  EXPECT_EQ(odd->bf16_widening_mul(0x7F7FFFFF, 0x40000000), 0x7F7FFFFFu);
  EXPECT_EQ(odd->bf16_widening_mul(0x00800000, 0x3F000000), 0u);
  ctx.set_ah(true);
  ctx.ebf = true;
  EXPECT_EQ(odd->bf16_widening_mul(0x00800000, 0x3F000000), 0u);
  EXPECT_EQ(odd->bf16_widening_mul(0x80800000, 0x3F000000), 0x80000000u);
  // The widening multiply-add under AH: 1 + 2^-22 + 2^-46 to odd, silently.
  EXPECT_EQ(odd->bf16_widening_fma(0x3F800001, 0x3F800001, 0), 0x3F800003u);
  EXPECT_TRUE(sink.raises.empty());
  ctx.set_ah(false);
  ctx.ebf = false;
  EXPECT_EQ(odd->bf16_widening_fma(0x3F800001, 0x3F800001, 0), 0x3F800003u);
  EXPECT_EQ(sink.flags(), FLAG_IXC);
  EXPECT_EQ(sink.trapped(), 0u);

  // Brain-float arithmetic.
  sink.clear();
  EXPECT_EQ(odd->bf16_add(0x3F80, 0x3F80), 0x4000);
  EXPECT_TRUE(sink.raises.empty());
  EXPECT_EQ(odd->bf16_add(0xFF7F, 0xFF7F), 0xFF7F);
  EXPECT_EQ(sink.flags(), FLAG_OFC | FLAG_IXC);
  EXPECT_EQ(sink.trapped(), 0u);
  ctx.set_ah(true);
  sink.clear();
  EXPECT_EQ(odd->bf16_sub(0x7FA0, 0x3F80), 0xFFC0);
  EXPECT_EQ(sink.flags(), FLAG_IOC);
  EXPECT_EQ(sink.trapped(), 0u);
  ctx.set_ah(false);
  EXPECT_EQ(odd->bf16_fma(0x3F80, 0x3F80, 0x3B80), 0x3F81);
  EXPECT_EQ(odd->bf16_scale(0x3F81, 127), 0x7F01);
  EXPECT_EQ(odd->bf16_scale(0x3F81, 128), 0x7F7F);

  // Scaled operations: never a flag; round to odd sets the last bit, overflow keeps the
  // largest finite number with or without saturation, tiny results are signed zeros.
  sink.clear();
  ctx.lscale = 0;
  EXPECT_EQ(odd->scaled_fma_single(one, one, 0x30800000), 0x3F800001u);
  {
    const uint32_t p[2] = {0x43800000, 0}, q[2] = {0x43800000, 0};  // 256 x 256
    EXPECT_EQ(odd->scaled_dot2_half(p, q, 0), 0x7BFF);
    ctx.osm = true;
    EXPECT_EQ(odd->scaled_dot2_half(p, q, 0), 0x7BFF);
    EXPECT_EQ(v0->scaled_dot2_half(p, q, 0), 0x7BFF);
    ctx.osm = false;
    EXPECT_EQ(v0->scaled_dot2_half(p, q, 0), 0x7C00);
  }
  {
    const uint32_t p[2] = {one, 0}, q[2] = {0xBF800000, 0}, q2[2] = {one, 0};
    EXPECT_EQ(odd->scaled_dot2_single(p, q, 0x62800000), 0x627FFFFFu);
    EXPECT_EQ(odd->scaled_dot2_single(p, q2, 0x62800000), 0x62800001u);
  }
  for (bool ah : {false, true}) {
    ctx.set_ah(ah);
    EXPECT_EQ(odd->scaled_fma_single(0x00800000, 0xBF000000, 0), 0x80000000u);
    EXPECT_EQ(odd->scaled_fma_half(0x0400, 0x3800, 0), 0x0000);
  }
  EXPECT_TRUE(sink.raises.empty());
}
