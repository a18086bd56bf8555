// Addition, subtraction and multiplication through the operation slots, against the host SSE/F16C
// unit and the MPFR reference, over edge and random vectors in every mode combination.
#include <gtest/gtest.h>

#include <random>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_reference_ops.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
};

const HostOp kOps[] = {HostOp::add, HostOp::sub, HostOp::mul};

RefOp ref_op(HostOp op) {
  return op == HostOp::add ? RefOp::add : op == HostOp::sub ? RefOp::sub : RefOp::mul;
}

uint64_t run_slot(VFP_Operations* ops, const Format& f, HostOp op, uint64_t a, uint64_t b) {
  if (f.width() == 64)
    return op == HostOp::add   ? ops->add_double(a, b)
           : op == HostOp::sub ? ops->subtract_double(a, b)
                               : ops->mul_double(a, b);
  if (f.width() == 32) {
    const uint32_t x = uint32_t(a), y = uint32_t(b);
    return op == HostOp::add   ? ops->add_single(x, y)
           : op == HostOp::sub ? ops->subtract_single(x, y)
                               : ops->mul_single(x, y);
  }
  const uint16_t x = uint16_t(a), y = uint16_t(b);
  return op == HostOp::add   ? ops->add_half(x, y)
         : op == HostOp::sub ? ops->subtract_half(x, y)
                             : ops->mul_half(x, y);
}

}  // namespace

// With alternate handling the host unit follows the same rules bit for bit: tininess after
// rounding, FTZ after rounding with UE|PE, DAZ as FIZ, DE as IDC, negative default NaN and
// first-operand NaN priority.
TEST(Arith, MatchesHostUnitUnderAlternateHandling) {
  Fixture fx;
  for (const Format* f : {&kSingle, &kDouble}) {
    const auto pairs = binary_pairs(*f, 6000, 11 + f->p);
    for (int rm = 0; rm < 4; ++rm)
      for (int ftz = 0; ftz < 2; ++ftz)
        for (int daz = 0; daz < 2; ++daz) {
          Modes m;
          m.rm = rm;
          m.fz = ftz;
          m.fiz = daz;
          m.ah = true;
          apply_modes(fx.ctx, m, false);
          const uint32_t mxcsr = make_mxcsr(rm, ftz, daz);
          for (HostOp op : kOps)
            for (auto [a, b] : pairs) {
              fx.sink.clear();
              const uint64_t got = run_slot(fx.ctx.current_ops, *f, op, a, b);
              const HostResult want = f->width() == 64
                                          ? host_op64(op, a, b, mxcsr)
                                          : host_op32(op, uint32_t(a), uint32_t(b), mxcsr);
              if (got != want.bits || fx.sink.flags() != want.flags)
                FAIL() << "p=" << f->p << " rm=" << rm << " ftz=" << ftz << " daz=" << daz
                       << " op=" << int(op) << " a=" << hex(a) << " b=" << hex(b) << " got "
                       << hex(got) << "/" << hex(fx.sink.flags()) << " want " << hex(want.bits)
                       << "/" << hex(want.flags);
            }
        }
  }
}

// Half precision through float arithmetic and F16C rounding: every half value against a
// spread of partners in each rounding mode the host has.
TEST(Arith, HalfMatchesHostF16c) {
  if (!host_has_f16c()) GTEST_SKIP() << "host has no F16C";
  Fixture fx;
  std::mt19937_64 rng(5);
  const auto edges = edge_values(kHalf);
  for (int rm = 0; rm < 4; ++rm) {
    Modes m;
    m.rm = rm;
    m.ah = true;
    apply_modes(fx.ctx, m, true);
    for (HostOp op : kOps)
      for (uint32_t a = 0; a < 0x10000; ++a)
        for (int k = 0; k < 3; ++k) {
          const uint16_t b =
              k < 1 ? uint16_t(edges[rng() % edges.size()]) : uint16_t(random_value(rng, kHalf));
          fx.sink.clear();
          const uint64_t got = run_slot(fx.ctx.current_ops, kHalf, op, a, b);
          const HostResult want = host_op16(op, uint16_t(a), b, rm);
          if (got != want.bits || fx.sink.flags() != want.flags)
            FAIL() << "rm=" << rm << " op=" << int(op) << " a=" << hex(a) << " b=" << hex(b)
                   << " got " << hex(got) << "/" << hex(fx.sink.flags()) << " want "
                   << hex(want.bits) << "/" << hex(want.flags);
        }
  }
}

// Every mode combination (all five rounding modes, DN, FZ, FIZ, AH, UFE) against MPFR.
static void check_against_reference(const Format* f) {
  Fixture fx;
  {
    const bool half = f->width() == 16;
    const auto pairs = binary_pairs(*f, 400, 3 + f->p);
    const size_t edge_pairs = edge_values(*f).size() * edge_values(*f).size();
    for (int combo = 0; combo < 5 * 32; ++combo) {
      Modes m;
      m.rm = combo % 5;
      m.dn = (combo / 5) & 1;
      m.fz = (combo / 10) & 1;
      m.fiz = (combo / 20) & 1;
      m.ah = (combo / 40) & 1;
      m.ufe = (combo / 80) & 1;
      m.ctx_fz16 = m.fz;
      apply_modes(fx.ctx, m, half);
      for (HostOp op : kOps)
        for (size_t k = 0; k < pairs.size(); ++k) {
          // Each combination sees a third of the edge pairs (all edge classes), rotating so that
          // every pair meets every residue of the combinations; random pairs run everywhere.
          if (k < edge_pairs && (k + combo) % 3 != 0) continue;
          const auto [a, b] = pairs[k];
          fx.sink.clear();
          const uint64_t got = run_slot(fx.ctx.current_ops, *f, op, a, b);
          const Expect want = ref_binary(*f, ref_op(op), a, b, m, half);
          if (got != want.bits || fx.sink.flags() != want.flags)
            FAIL() << "p=" << f->p << " rm=" << m.rm << " dn=" << m.dn << " fz=" << m.fz
                   << " fiz=" << m.fiz << " ah=" << m.ah << " ufe=" << m.ufe << " op=" << int(op)
                   << " a=" << hex(a) << " b=" << hex(b) << " got " << hex(got) << "/"
                   << hex(fx.sink.flags()) << " want " << hex(want.bits) << "/" << hex(want.flags);
        }
    }
  }
}

TEST(Arith, HalfMatchesReferenceInEveryModeCombination) { check_against_reference(&kHalf); }
TEST(Arith, SingleMatchesReferenceInEveryModeCombination) { check_against_reference(&kSingle); }
TEST(Arith, DoubleMatchesReferenceInEveryModeCombination) { check_against_reference(&kDouble); }

struct AddCase {
  const char* what;
  int rm;
  bool sub;
  uint64_t a, b, want;
  uint32_t flags;
};

TEST(Arith, DoubleCases) {
  const AddCase cases[] = {
      {"tie keeps even", 0, false, 0x3FF0000000000000, 0x3CA0000000000000, 0x3FF0000000000000,
       FLAG_IXC},
      {"above tie rounds up", 0, false, 0x3FF0000000000000, 0x3CA8000000000000, 0x3FF0000000000001,
       FLAG_IXC},
      {"far operand truncates toward zero", 3, true, 0x3FF0000000000000, 0x0000000000000001,
       0x3FEFFFFFFFFFFFFF, FLAG_IXC},
      {"overflow to infinity", 0, false, 0x7FEFFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF, 0x7FF0000000000000,
       FLAG_IXC | FLAG_OFC},
      {"overflow toward zero", 3, false, 0x7FEFFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF,
       FLAG_IXC | FLAG_OFC},
      {"NaN second operand keeps its sign", 0, true, 0x3FF0000000000000, 0x7FF8000000000123,
       0x7FF8000000000123, 0},
      {"0 - 0", 0, true, 0, 0, 0, 0},
      {"0 - 0 toward minus infinity", 2, true, 0, 0, 0x8000000000000000, 0},
      {"-0 - +0", 0, true, 0x8000000000000000, 0, 0x8000000000000000, 0},
      {"inf - inf", 0, true, 0x7FF0000000000000, 0x7FF0000000000000, 0x7FF8000000000000, FLAG_IOC},
  };
  Fixture fx;
  for (const auto& c : cases) {
    fx.ctx.set_rmode(c.rm);
    fx.sink.clear();
    const uint64_t got = c.sub ? fx.ctx.current_ops->subtract_double(c.a, c.b)
                               : fx.ctx.current_ops->add_double(c.a, c.b);
    EXPECT_EQ(hex(got), hex(c.want)) << c.what;
    EXPECT_EQ(fx.sink.flags(), c.flags) << c.what;
  }
}

TEST(Arith, SingleCasesAndTrappedSubsets) {
  Fixture fx;
  VFP_Operations* ops = fx.ctx.current_ops;
  fx.ctx.set_rmode(2);
  EXPECT_EQ(fx.ctx.current_ops->subtract_single(0x3F800000, 0x3F800000), 0x80000000u);
  fx.ctx.set_rmode(0);
  EXPECT_EQ(ops->subtract_single(0x3F800000, 0x3F800000), 0u);
  // Subnormal sum is exact; with FZ the operands flush and IDC is raised (trappable).
  fx.sink.clear();
  EXPECT_EQ(ops->add_single(1, 1), 2u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  fx.ctx.load_fpcr((1u << 24) | (1u << 15), false, false);
  fx.sink.clear();
  EXPECT_EQ(fx.ctx.current_ops->add_single(1, 1), 0u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
  EXPECT_EQ(fx.sink.trapped(), 0x8000u);
  // AH with FIZ clear: no IDC beside a NaN, IDC beside a number.
  fx.ctx.load_fpcr(2, true, false);
  fx.sink.clear();
  EXPECT_EQ(fx.ctx.current_ops->add_single(1, 0x7FC00000), 0x7FC00000u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  fx.sink.clear();
  fx.ctx.current_ops->add_single(1, 0x3F800000);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC | FLAG_IXC);
  // DN 0, AH: a quiet first operand beats a signalling second one.
  fx.ctx.load_fpcr(2, true, false);
  fx.sink.clear();
  EXPECT_EQ(fx.ctx.current_ops->add_double(0xFFF8000000000001, 0x7FF0000000000002),
            0xFFF8000000000001u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  fx.ctx.load_fpcr(0, true, false);
  fx.sink.clear();
  EXPECT_EQ(fx.ctx.current_ops->add_double(0xFFF8000000000001, 0x7FF0000000000002),
            0x7FF8000000000002u);
  // Vector flavour: the same exceptions never trap.
  fx.ctx.load_fpcr(0x9f00, false, false);
  fx.sink.clear();
  EXPECT_EQ(fx.ctx.advsimd_ops->add_single(0x3F800000, 0x7F800001), 0x7FC00000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  fx.sink.clear();
  fx.ctx.current_ops->add_single(0x3F800000, 0x7F800001);
  EXPECT_EQ(fx.sink.trapped(), 0x100u);
}

// Results never depend on the host's own rounding and flush modes.
TEST(Arith, MultiplyExtended) {
  Fixture fx;
  VFP_Operations* o = fx.ctx.current_ops;
  EXPECT_EQ(o->mulx_double(0, 0xFFF0000000000000), 0xC000000000000000u);
  EXPECT_EQ(o->mulx_single(0x7F800000, 0x80000000), 0xC0000000u);
  EXPECT_EQ(o->mulx_single(0xFF800000, 0x80000000), 0x40000000u);
  EXPECT_EQ(o->mulx_half(0x7C00, 0x0000), 0x4000);
  fx.sink.clear();
  EXPECT_EQ(o->mulx_single(0x7F800001, 0x7FC00000), 0x7FC00001u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  EXPECT_EQ(o->mulx_single(0x40400000, 0x40000000), 0x40C00000u);
  fx.sink.clear();
  EXPECT_EQ(o->mul_single(0x7F800000, 0x80000000), 0x7FC00000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  fx.ctx.set_rmode(1);
  EXPECT_EQ(fx.ctx.current_ops->mul_single(0x80000000, 0x40400000), 0x80000000u);
}

TEST(Arith, IndependentOfHostFloatingPointModes) {
  Fixture fx;
  const auto pairs = binary_pairs(kDouble, 2000, 99);
  std::vector<uint64_t> baseline;
  for (auto [a, b] : pairs) baseline.push_back(fx.ctx.current_ops->add_double(a, b));
  const uint32_t hostile = make_mxcsr(3, true, true);
  uint32_t saved;
  asm volatile("stmxcsr %0" : "=m"(saved));
  asm volatile("ldmxcsr %0" : : "m"(hostile));
  std::vector<uint64_t> again;
  for (auto [a, b] : pairs) again.push_back(fx.ctx.current_ops->add_double(a, b));
  asm volatile("ldmxcsr %0" : : "m"(saved));
  EXPECT_EQ(baseline, again);
}
