// The vector operation objects: default NaN always, exceptions that never trap, and the
// round-to-odd object, checked against the MPFR reference (round toward zero, then the last
// bit set when inexact) with every trap enabled.
#include <gtest/gtest.h>

#include <random>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_reference_ops.h"
#include "fp_test_support.h"
#include "vector_objects.h"

using namespace fptest;

namespace {

struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
  Fixture() { ctx.trap_enables = 0x9f; }
};

uint64_t run(VFP_Operations* o, const Format& f, RefOp op, uint64_t a, uint64_t b) {
  if (f.width() == 64) {
    switch (op) {
      case RefOp::add: return o->add_double(a, b);
      case RefOp::sub: return o->subtract_double(a, b);
      case RefOp::mul: return o->mul_double(a, b);
      default: return o->div_double(a, b);
    }
  }
  if (f.width() == 32) {
    switch (op) {
      case RefOp::add: return o->add_single(uint32_t(a), uint32_t(b));
      case RefOp::sub: return o->subtract_single(uint32_t(a), uint32_t(b));
      case RefOp::mul: return o->mul_single(uint32_t(a), uint32_t(b));
      default: return o->div_single(uint32_t(a), uint32_t(b));
    }
  }
  switch (op) {
    case RefOp::add: return o->add_half(uint16_t(a), uint16_t(b));
    case RefOp::sub: return o->subtract_half(uint16_t(a), uint16_t(b));
    case RefOp::mul: return o->mul_half(uint16_t(a), uint16_t(b));
    default: return o->div_half(uint16_t(a), uint16_t(b));
  }
}

uint64_t run_fma(VFP_Operations* o, const Format& f, uint64_t a, uint64_t b, uint64_t c) {
  if (f.width() == 64) return o->fma_double(a, b, c);
  if (f.width() == 32) return o->fma_single(uint32_t(a), uint32_t(b), uint32_t(c));
  return o->fma_half(uint16_t(a), uint16_t(b), uint16_t(c));
}

Modes modes_for(const VectorObject& v, bool half, bool ah, bool fiz) {
  Modes m;
  m.rm = v.rm;
  m.dn = true;
  m.fz = half ? v.fz16 : v.fz;
  m.fiz = fiz;
  m.ah = ah;
  m.ctx_fz16 = ah && v.fz16;  // the context byte read for half under alternate handling
  return m;
}

}  // namespace

TEST(VectorFlavour, HalfSqrtEveryInputInRoundToOddAndSampledElsewhere) {
  Fixture fx;
  for (const VectorObject& v : vector_objects(fx.ctx))
    for (bool ah : {false, true}) {
      const Modes m = modes_for(v, true, ah, false);
      fx.ctx.set_ah(ah);
      fx.ctx.set_fz16(m.ctx_fz16);
      // Every input for round to odd; an odd stride (which meets every class) for the others.
      const uint32_t stride = v.rm == 5 ? 1 : 5;
      for (uint32_t a = 0; a < 0x10000; a += stride) {
        fx.sink.clear();
        const uint16_t got = v.ops->sqrt_half(uint16_t(a));
        const Expect want = ref_sqrt(kHalf, a, m, true);
        if (got != want.bits || fx.sink.flags() != want.flags || fx.sink.trapped() != 0)
          FAIL() << v.name << " rm=" << v.rm << " ah=" << ah << " a=" << hex(a) << " got "
                 << hex(got) << "/" << hex(fx.sink.flags()) << " trapped "
                 << hex(fx.sink.trapped()) << " want " << hex(want.bits) << "/"
                 << hex(want.flags);
      }
    }
}

TEST(VectorFlavour, ArithmeticMatchesReferenceWithoutTraps) {
  Fixture fx;
  for (const Format* f : {&kHalf, &kSingle, &kDouble}) {
    const bool half = f->width() == 16;
    const auto pairs = binary_pairs(*f, 300, 71 + f->p);
    std::mt19937_64 rng(81 + f->p);
    for (const VectorObject& v : vector_objects(fx.ctx)) {
      // The FZ16 0 objects share their single and double layers with the FZ16 1 ones.
      if (!half && !v.fz16) continue;
      for (int variant = 0; variant < 3; ++variant) {
        const bool ah = variant != 0, fiz = variant == 2;
        const Modes m = modes_for(v, half, ah, fiz);
        fx.ctx.set_ah(ah);
        fx.ctx.set_fiz(fiz);
        fx.ctx.set_fz16(m.ctx_fz16);
        for (size_t k = 0; k < pairs.size(); ++k) {
          // Edge pairs rotate over the objects; the random pairs run everywhere.
          if (k < pairs.size() - 300 && (k + size_t(v.rm) + size_t(variant)) % 4 != 0) continue;
          const auto [a, b] = pairs[k];
          for (RefOp op : {RefOp::add, RefOp::sub, RefOp::mul, RefOp::div}) {
            fx.sink.clear();
            const uint64_t got = run(v.ops, *f, op, a, b);
            const Expect want = ref_binary(*f, op, a, b, m, half);
            if (got != want.bits || fx.sink.flags() != want.flags || fx.sink.trapped() != 0)
              FAIL() << v.name << " w=" << f->width() << " rm=" << v.rm << " ah=" << ah
                     << " fiz=" << fiz << " op=" << int(op) << " a=" << hex(a) << " b=" << hex(b)
                     << " got " << hex(got) << "/" << hex(fx.sink.flags()) << " trapped "
                     << hex(fx.sink.trapped()) << " want " << hex(want.bits) << "/"
                     << hex(want.flags);
          }
          const uint64_t c = random_value(rng, *f);
          fx.sink.clear();
          const uint64_t got = run_fma(v.ops, *f, a, b, c);
          const Expect want = ref_fma(*f, a, b, c, m, half);
          if (got != want.bits || fx.sink.flags() != want.flags || fx.sink.trapped() != 0)
            FAIL() << "fma " << v.name << " w=" << f->width() << " rm=" << v.rm << " ah=" << ah
                   << " a=" << hex(a) << " b=" << hex(b) << " c=" << hex(c) << " got " << hex(got)
                   << "/" << hex(fx.sink.flags()) << " want " << hex(want.bits) << "/"
                   << hex(want.flags);
        }
      }
    }
  }
}

TEST(VectorFlavour, RoundToOddCases) {
  Fixture fx;
  VFP_Context& c = fx.ctx;
  VFP_Operations_ADVSIMD* odd = c.round_to_odd_ops.get();
  EXPECT_TRUE(odd->is_advsimd());
  EXPECT_FALSE(c.current_ops->is_advsimd());
  // 1 + 2^-60 sets the last bit and is inexact; 1 + 2^-52 is exact.
  EXPECT_EQ(odd->add_double(0x3FF0000000000000, 0x3C30000000000000), 0x3FF0000000000001u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IXC);
  fx.sink.clear();
  EXPECT_EQ(odd->add_double(0x3FF0000000000000, 0x3CB0000000000000), 0x3FF0000000000001u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  EXPECT_EQ(odd->fma_double(0x3FF0000000000000, 0x3FF0000000000000, 0x3C30000000000000),
            0x3FF0000000000001u);
  EXPECT_EQ(odd->fma_single(0x3F800000, 0xBF800000, 0x3F800000), 0u);
  fx.sink.clear();
  // Overflow truncates to the largest finite number, which is odd: OFC and IXC, untrapped.
  EXPECT_EQ(odd->add_single(0x7F7FFFFF, 0x7F7FFFFF), 0x7F7FFFFFu);
  EXPECT_EQ(odd->add_single(0xFF7FFFFF, 0xFF7FFFFF), 0xFF7FFFFFu);
  EXPECT_EQ(odd->bf16_add(0x7F7F, 0x7F7F), 0x7F7F);
  EXPECT_EQ(fx.sink.flags(), FLAG_OFC | FLAG_IXC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  EXPECT_EQ(odd->bf16_add(0x3F80, 0x3B80), 0x3F81);
  EXPECT_EQ(odd->bf16_sub(0x3F80, 0x3F80), 0x0000);
  // Tiny results become signed zeros: UFC only with AH clear; UFC, IXC and the notice with AH.
  fx.sink.clear();
  EXPECT_EQ(odd->bf16_mul(0x0080, 0x3F00), 0x0000);
  EXPECT_EQ(fx.sink.flags(), FLAG_UFC);
  c.set_ah(true);
  fx.sink.clear();
  EXPECT_EQ(odd->bf16_mul(0x0080, 0x3F00), 0x0000);
  EXPECT_EQ(fx.sink.flags(), FLAG_UFC | FLAG_IXC);
  EXPECT_EQ(fx.sink.reports, std::vector<uint32_t>{8});
  // A signalling NaN gives the default NaN, negative under alternate handling.
  EXPECT_EQ(odd->add_single(0x3F800000, 0x7F800001), 0xFFC00000u);
  c.set_ah(false);
  fx.sink.clear();
  EXPECT_EQ(odd->add_single(0x3F800000, 0x7F800001), 0x7FC00000u);
  EXPECT_EQ(odd->bf16_sub(0x7FA0, 0x3F80), 0x7FC0);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  // A subnormal operand is flushed with an untrapped IDC.
  fx.sink.clear();
  EXPECT_EQ(odd->bf16_add(0x0001, 0x3F80), 0x3F80);
  EXPECT_EQ(odd->add_single(0x00000001, 0x3F800000), 0x3F800000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  // The step operations and the accelerators round through the object's own slots.
  fx.sink.clear();
  EXPECT_EQ(odd->recip_step_fused_single(0x40400000, 0x3EAAAAAB), 0x3F7FFFFFu);
  EXPECT_EQ(c.advsimd_table[1][0]->recip_step_fused_single(0x40400000, 0x3EAAAAAB), 0x3F800000u);
  EXPECT_EQ(odd->recip_step_fused_single(0x40000000, 0x3F800000), 0u);
  EXPECT_EQ(odd->sqrt_single(0x40000000), 0x3FB504F3u);
  EXPECT_EQ(odd->trig_start_multiply_double(0x3FF0000000000001, 0), 0x3FF0000000000003u);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  fx.sink.clear();
  EXPECT_EQ(c.advsimd_table[1][0]->recip_step_fused_single(0x7FC00001, 0x3F800000), 0x7FC00000u);
  EXPECT_EQ(c.advsimd_table[1][0]->recip_step_single(0x3F800000, 0x7F800001), 0x7FC00000u);
  EXPECT_EQ(c.advsimd_table[1][0]->mulx_single(0x7F800000, 0x80000000), 0xC0000000u);
  EXPECT_EQ(c.advsimd_table[1][0]->div_single(0x3F800000, 0), 0x7F800000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC | FLAG_DZC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  // The FZ 0 vector object keeps subnormal brain-float results.
  EXPECT_EQ(c.ebf_table[0][0]->bf16_mul(0x0080, 0x3F00), 0x0040);
  // Round toward minus infinity: an exact zero difference is -0.
  EXPECT_EQ(c.advsimd_table[0][2]->subtract_single(0x40200000, 0x40200000), 0x80000000u);
}

TEST(VectorFlavour, ComparisonsAndNaNsNeverRequestTraps) {
  Fixture fx;
  VFP_Context& c = fx.ctx;
  VFP_Operations_ADVSIMD* v = c.advsimd_table[1][0];
  v->compare_quiet_single(0x7F800001, 0x3F800000);
  EXPECT_EQ(fx.sink.results, std::vector<uint32_t>{0x3});
  EXPECT_EQ(v->compare_greater_equal_double(0x7FF8000000000000, 0), 0u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
  // The scalar object of the same mode asks for the trap.
  fx.sink.clear();
  c.ops_table[1][1][1][0]->compare_quiet_single(0x7F800001, 0x3F800000);
  EXPECT_EQ(fx.sink.trapped(), FLAG_IOC << 8);
  // Fused steps: the default NaN whatever the first operand's sign, negative under AH, no IOC
  // for a quiet NaN.
  fx.sink.clear();
  EXPECT_EQ(v->recip_step_fused_single(0xFFC00001, 0x3F800000), 0x7FC00000u);
  c.set_ah(true);
  EXPECT_EQ(v->recip_step_fused_single(0x7FC00001, 0x3F800000), 0xFFC00000u);
  EXPECT_EQ(v->mul_single(0x7F800001, 0x3F800000), 0xFFC00000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  EXPECT_EQ(fx.sink.trapped(), 0u);
}
