// Brain-float add, subtract, multiply and scale through the operation slots, against the MPFR
// reference in every mode combination, and the cases that pin the special rules.
#include <gtest/gtest.h>

#include <random>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_reference_ops.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// Drives the bf16 add, subtract, multiply and scale slots and compares both the result bits and
// the flags raised. Two sweeps take their expected values from reference functions, while the
// later tests use literal patterns. Each test owns a fresh fixture, and the sink is declared
// before the context because the context is built with its address. Every check keeps one order:
// load the modes, go through current_ops, clear the sink, call the slot, then read the flags.
struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
};

// The full cross product of edge values comes first and the n random pairs follow. The arithmetic
// sweep relies on that order to recognise an edge pair by its index alone.
std::vector<std::pair<uint16_t, uint16_t>> bf16_pairs(uint64_t seed, size_t n) {
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  const auto edges = edge_values(kBf16);
  for (uint64_t a : edges)
    for (uint64_t b : edges) pairs.push_back({uint16_t(a), uint16_t(b)});
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t a = uint16_t(random_value(rng, kBf16));
    uint16_t b = uint16_t(random_value(rng, kBf16));
    // Every third pair sets b to within two units of -a, so that sums cancel almost completely.
    // With a = 0x3F80 and a draw of 4, b is 0xBF80 + 4 - 2 = 0xBF82. The cast wraps at the ends: a
    // = 0x8000 with a draw of 0 gives 0xFFFE, a NaN.
    if (i % 3 == 0) b = uint16_t((a ^ 0x8000) + (rng() % 5) - 2);
    pairs.push_back({a, b});
  }
  return pairs;
}

// Reads combo as mixed-radix digits, base 5 for the rounding mode and base 2 for the five
// switches, so 0 to 159 covers each setting once. For example 57 = 2 + 5 + 10 + 40 gives rm 2 with
// dn, fz and ah on, fiz and ufe off.
Modes modes_of(int combo) {
  Modes m;
  m.rm = combo % 5;
  m.dn = (combo / 5) & 1;
  m.fz = (combo / 10) & 1;
  m.fiz = (combo / 20) & 1;
  m.ah = (combo / 40) & 1;
  m.ufe = (combo / 80) & 1;
  return m;
}

}  // namespace

TEST(Bf16, ArithmeticMatchesReferenceInEveryModeCombination) {
  Fixture fx;
  const auto pairs = bf16_pairs(21, 300);
  // Must equal the number of leading edge pairs that bf16_pairs emits, or the thinning below would
  // also drop random pairs.
  const size_t edge_pairs = edge_values(kBf16).size() * edge_values(kBf16).size();
  for (int combo = 0; combo < 160; ++combo) {
    const Modes m = modes_of(combo);
    apply_modes(fx.ctx, m, false);
    // Fetched after apply_modes, since loading modes can move current_ops to another object.
    VFP_Operations* ops = fx.ctx.current_ops;
    for (RefOp op : {RefOp::add, RefOp::sub, RefOp::mul})
      for (size_t k = 0; k < pairs.size(); ++k) {
        // Each combination sees a third of the edge pairs (all edge classes), rotating so that
        // every pair meets every residue of the combinations; random pairs run everywhere.
        if (k < edge_pairs && (k + combo) % 3 != 0) continue;
        const auto [a, b] = pairs[k];
        fx.sink.clear();
        const uint16_t got = op == RefOp::add   ? ops->bf16_add(a, b)
                             : op == RefOp::sub ? ops->bf16_sub(a, b)
                                                : ops->bf16_mul(a, b);
        const Expect want = ref_binary(kBf16, op, a, b, m, false);
        if (got != want.bits || fx.sink.flags() != want.flags)
          FAIL() << "op=" << int(op) << " rm=" << m.rm << " dn=" << m.dn << " fz=" << m.fz
                 << " fiz=" << m.fiz << " ah=" << m.ah << " ufe=" << m.ufe << " a=" << hex(a)
                 << " b=" << hex(b) << " got " << hex(got) << "/" << hex(fx.sink.flags())
                 << " want " << hex(want.bits) << "/" << hex(want.flags);
      }
  }
}

TEST(Bf16, ScaleMatchesReferenceInEveryModeCombination) {
  Fixture fx;
  // Chosen around the exponent limits: from 1.0, -126 reaches the smallest normal, -133 the
  // smallest subnormal and -134 half of that, a rounding tie. The INT64 ends catch an exponent sum
  // that overflows.
  const int64_t shifts[] = {0,   1,   -1,   7,   -7,   126,   -126,      -133,     -134,
                            127, 254, -300, 300, 1000, -1000, INT64_MIN, INT64_MAX};
  std::vector<uint16_t> values;
  for (uint64_t v : edge_values(kBf16)) values.push_back(uint16_t(v));
  std::mt19937_64 rng(4);
  for (int i = 0; i < 200; ++i) values.push_back(uint16_t(random_value(rng, kBf16)));
  for (int combo = 0; combo < 160; ++combo) {
    const Modes m = modes_of(combo);
    apply_modes(fx.ctx, m, false);
    for (uint16_t a : values)
      for (int64_t n : shifts) {
        fx.sink.clear();
        const uint16_t got = fx.ctx.current_ops->bf16_scale(a, n);
        const Expect want = ref_scale(kBf16, a, n, m, false);
        if (got != want.bits || fx.sink.flags() != want.flags)
          FAIL() << "rm=" << m.rm << " dn=" << m.dn << " fz=" << m.fz << " fiz=" << m.fiz
                 << " ah=" << m.ah << " a=" << hex(a) << " n=" << n << " got " << hex(got) << "/"
                 << hex(fx.sink.flags()) << " want " << hex(want.bits) << "/" << hex(want.flags);
      }
  }
}

TEST(Bf16, SpecialCases) {
  Fixture fx;
  VFP_Context& c = fx.ctx;
  // Literal patterns worked out independently of the reference. 0x3F80 is 1.0 and 0x3B80 is 2^-8,
  // half of its last place, so nearest-even keeps 0x3F80 and upward gives 0x3F81. Quieting a
  // signalling NaN sets bit 6, which turns 0x7FA0 into 0x7FE0.
  struct Case {
    const char* what;
    uint32_t control;  // loaded with extended controls
    int op;            // 0 add, 1 sub, 2 mul
    uint16_t a, b, want;
    uint32_t flags;
  } cases[] = {
      {"1 + 2^-8 ties to even", 0, 0, 0x3F80, 0x3B80, 0x3F80, FLAG_IXC},
      {"1 + 2^-8 upward", 1u << 22, 0, 0x3F80, 0x3B80, 0x3F81, FLAG_IXC},
      {"1 + 3*2^-9", 0, 0, 0x3F80, 0x3BC0, 0x3F81, FLAG_IXC},
      {"overflow", 0, 0, 0x7F7F, 0x7F7F, 0x7F80, FLAG_IXC | FLAG_OFC},
      {"overflow toward zero", 3u << 22, 0, 0x7F7F, 0x7F7F, 0x7F7F, FLAG_IXC | FLAG_OFC},
      {"x - x", 0, 1, 0x3F80, 0x3F80, 0x0000, 0},
      {"x - x downward", 2u << 22, 1, 0x3F80, 0x3F80, 0x8000, 0},
      {"-0 + -0", 0, 0, 0x8000, 0x8000, 0x8000, 0},
      {"signalling NaN subtrahend keeps its sign", 0, 1, 0x3F80, 0x7FA0, 0x7FE0, FLAG_IOC},
      {"same, default NaN", 1u << 25, 1, 0x3F80, 0x7FA0, 0x7FC0, FLAG_IOC},
      {"AH: first NaN wins", 2, 0, 0x7FC1, 0xFF81, 0x7FC1, FLAG_IOC},
      {"no AH: signalling wins", 0, 0, 0x7FC1, 0xFF81, 0xFFC1, FLAG_IOC},
      {"inf - inf", 0, 0, 0x7F80, 0xFF80, 0x7FC0, FLAG_IOC},
      {"inf - inf under AH", 2, 0, 0x7F80, 0xFF80, 0xFFC0, FLAG_IOC},
      {"inf * 0", 0, 2, 0x7F80, 0x8000, 0x7FC0, FLAG_IOC},
      {"inf * -1", 0, 2, 0x7F80, 0xBF80, 0xFF80, 0},
      {"exact subnormal product", 0, 2, 0x0080, 0x3F00, 0x0040, 0},
      {"flushed product", 1u << 24, 2, 0x0080, 0x3F00, 0x0000, FLAG_UFC},
      {"tiny operand kept", 0, 0, 0x0001, 0x3F80, 0x3F80, FLAG_IXC},
      {"tiny operand flushed by FIZ", 1, 0, 0x0001, 0x3F80, 0x3F80, 0},
      {"tiny operand flushed by FZ", 1u << 24, 0, 0x0001, 0x3F80, 0x3F80, FLAG_IDC},
      {"tiny operand under AH", 2, 0, 0x0001, 0x3F80, 0x3F80, FLAG_IDC | FLAG_IXC},
  };
  for (const auto& k : cases) {
    // The second argument enables the extended controls; without it bits 0 and 1 (FIZ and AH)
    // would have no effect.
    c.load_fpcr(k.control, true, false);
    fx.sink.clear();
    VFP_Operations* o = c.current_ops;
    const uint16_t got = k.op == 0   ? o->bf16_add(k.a, k.b)
                         : k.op == 1 ? o->bf16_sub(k.a, k.b)
                                     : o->bf16_mul(k.a, k.b);
    EXPECT_EQ(hex(got), hex(k.want)) << k.what;
    EXPECT_EQ(hex(fx.sink.flags()), hex(k.flags)) << k.what;
  }
  c.load_fpcr(0, true, false);
  // Both shifts overflow to the same infinity, so a large shift must saturate and not wrap.
  EXPECT_EQ(c.current_ops->bf16_scale(0x3F80, 1000), c.current_ops->bf16_scale(0x3F80, 300));
  EXPECT_EQ(c.current_ops->bf16_scale(0x3F80, -1000), 0x0000);
  EXPECT_EQ(c.current_ops->bf16_scale(0x0001, 1), 0x0002);
  EXPECT_EQ(c.current_ops->bf16_scale(0x7F80, -5), 0x7F80);
  EXPECT_EQ(c.current_ops->bf16_scale(0xFFA0, 3), 0xFFE0);
  c.load_fpcr(1u << 22, true, false);
  // Rounding upward, a positive result far below the range becomes the smallest subnormal instead
  // of zero.
  EXPECT_EQ(c.current_ops->bf16_scale(0x3F80, -1000), 0x0001);
  c.load_fpcr(3, true, false);
  fx.sink.clear();
  // Control 3 sets FIZ and AH together. The operand is flushed before scaling, keeping its sign
  // and raising nothing; unflushed, -2^-133 times 2^10 would be a normal number.
  EXPECT_EQ(c.current_ops->bf16_scale(0x8001, 10), 0x8000);
  EXPECT_EQ(fx.sink.flags(), 0u);
}

// The far-atomic path: a standard-value load followed by the add slots.
TEST(Bf16, StandardValueLoadThenAdd) {
  Fixture fx;
  fx.ctx.load_standard_value(1u << 24);
  fx.sink.clear();
  EXPECT_EQ(fx.ctx.current_ops->bf16_add(0x0001, 0x3F80), 0x3F80);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  // The standard value forces the default NaN, so the payload and the quieted form 0x7FE0 are
  // dropped.
  EXPECT_EQ(fx.ctx.current_ops->bf16_add(0x7FA0, 0x3F80), 0x7FC0);
  fx.ctx.load_standard_value(0);
  EXPECT_EQ(fx.ctx.current_ops->add_single(0x7F800001, 0x3F800000), 0x7FC00000u);
}
