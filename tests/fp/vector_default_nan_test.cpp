// Every NaN-producing operation family of the vector objects: a NaN operand in any position
// gives the default NaN (negative under alternate handling, payload and sign dropped), and
// invalid is raised, never trapped, only for a signalling operand in the families that raise.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_test_support.h"
#include "vector_objects.h"

using namespace fptest;

namespace {

struct Kind {
  uint64_t one, quiet_nan, signalling_nan, default_nan, sign;
};
constexpr Kind kD{0x3FF0000000000000, 0x7FF8000000000123, 0x7FF0000000000123,
                  0x7FF8000000000000, 0x8000000000000000};
constexpr Kind kS{0x3F800000, 0x7FC00123, 0x7F800123, 0x7FC00000, 0x80000000};
constexpr Kind kH{0x3C00, 0x7E12, 0x7C12, 0x7E00, 0x8000};
constexpr Kind kB{0x3F80, 0x7FC1, 0x7F81, 0x7FC0, 0x8000};

// How a family reports a signalling operand.
enum class Signals { invalid, never, invalid_unless_ah };

using Op = VFP_Operations_ADVSIMD;
using Call = std::function<uint64_t(Op*, const uint64_t*)>;

struct Family {
  std::string name;
  const Kind* kind;
  int operands;
  Signals signals;
  Call call;
};

std::vector<Family> families() {
  std::vector<Family> f;
  auto add3 = [&](const std::string& op, int n, Signals s, Call d, Call sg, Call h) {
    f.push_back({op + "_double", &kD, n, s, d});
    f.push_back({op + "_single", &kS, n, s, sg});
    f.push_back({op + "_half", &kH, n, s, h});
  };
  const Signals inv = Signals::invalid;
#define KT_T3(expr_d, expr_s, expr_h)                                            \
  [](Op* o, const uint64_t* x) -> uint64_t { return expr_d; },                   \
      [](Op* o, const uint64_t* x) -> uint64_t {                                 \
        using T = uint32_t;                                                      \
        return expr_s;                                                           \
      },                                                                         \
      [](Op* o, const uint64_t* x) -> uint64_t {                                 \
        using T = uint16_t;                                                      \
        return expr_h;                                                           \
      }
  add3("add", 2, inv, KT_T3(o->add_double(x[0], x[1]), o->add_single(T(x[0]), T(x[1])),
                            o->add_half(T(x[0]), T(x[1]))));
  add3("subtract", 2, inv,
       KT_T3(o->subtract_double(x[0], x[1]), o->subtract_single(T(x[0]), T(x[1])),
             o->subtract_half(T(x[0]), T(x[1]))));
  add3("mul", 2, inv, KT_T3(o->mul_double(x[0], x[1]), o->mul_single(T(x[0]), T(x[1])),
                            o->mul_half(T(x[0]), T(x[1]))));
  add3("mulx", 2, inv, KT_T3(o->mulx_double(x[0], x[1]), o->mulx_single(T(x[0]), T(x[1])),
                             o->mulx_half(T(x[0]), T(x[1]))));
  add3("fma", 3, inv,
       KT_T3(o->fma_double(x[0], x[1], x[2]), o->fma_single(T(x[0]), T(x[1]), T(x[2])),
             o->fma_half(T(x[0]), T(x[1]), T(x[2]))));
  add3("div", 2, inv, KT_T3(o->div_double(x[0], x[1]), o->div_single(T(x[0]), T(x[1])),
                            o->div_half(T(x[0]), T(x[1]))));
  add3("sqrt", 1, inv,
       KT_T3(o->sqrt_double(x[0]), o->sqrt_single(T(x[0])), o->sqrt_half(T(x[0]))));
  add3("scale", 1, inv,
       KT_T3(o->scale_double(x[0], 3), o->scale_single(T(x[0]), 3), o->scale_half(T(x[0]), 3)));
  add3("recip_step", 2, inv,
       KT_T3(o->recip_step_double(x[0], x[1]), o->recip_step_single(T(x[0]), T(x[1])),
             o->recip_step_half(T(x[0]), T(x[1]))));
  add3("rsqrt_step", 2, inv,
       KT_T3(o->rsqrt_step_double(x[0], x[1]), o->rsqrt_step_single(T(x[0]), T(x[1])),
             o->rsqrt_step_half(T(x[0]), T(x[1]))));
  // The fused steps signal only while AH is clear.
  add3("recip_step_fused", 2, Signals::invalid_unless_ah,
       KT_T3(o->recip_step_fused_double(x[0], x[1]), o->recip_step_fused_single(T(x[0]), T(x[1])),
             o->recip_step_fused_half(T(x[0]), T(x[1]))));
  add3("rsqrt_step_fused", 2, Signals::invalid_unless_ah,
       KT_T3(o->rsqrt_step_fused_double(x[0], x[1]), o->rsqrt_step_fused_single(T(x[0]), T(x[1])),
             o->rsqrt_step_fused_half(T(x[0]), T(x[1]))));
  add3("trig_start_multiply", 1, inv,
       KT_T3(o->trig_start_multiply_double(x[0], 1), o->trig_start_multiply_single(T(x[0]), 1),
             o->trig_start_multiply_half(T(x[0]), 1)));
  add3("trig_multiply_add", 2, inv,
       KT_T3(o->trig_multiply_add_double(3, x[0], x[1]),
             o->trig_multiply_add_single(3, T(x[0]), T(x[1])),
             o->trig_multiply_add_half(3, T(x[0]), T(x[1]))));
  for (bool fused : {false, true})
    add3(fused ? "dot2_fused" : "dot2_unfused", 4, inv,
         fused ? Call([](Op* o, const uint64_t* x) -> uint64_t {
           return o->dot2_double(x[0], x[1], x[2], x[3], true, true);
         })
               : Call([](Op* o, const uint64_t* x) -> uint64_t {
                   return o->dot2_double(x[0], x[1], x[2], x[3], false, true);
                 }),
         [fused](Op* o, const uint64_t* x) -> uint64_t {
           return o->dot2_single(uint32_t(x[0]), uint32_t(x[1]), uint32_t(x[2]), uint32_t(x[3]),
                                 fused, true);
         },
         [fused](Op* o, const uint64_t* x) -> uint64_t {
           return o->dot2_half(uint16_t(x[0]), uint16_t(x[1]), uint16_t(x[2]), uint16_t(x[3]),
                               fused, true);
         });
  for (int rounding = 0; rounding < 5; ++rounding)
    for (bool quiet : {false, true})
      add3("round_to_integral/" + std::to_string(rounding) + (quiet ? "q" : ""), 1, inv,
           [=](Op* o, const uint64_t* x) -> uint64_t {
             return o->round_to_integral_double(x[0], rounding, quiet);
           },
           [=](Op* o, const uint64_t* x) -> uint64_t {
             return o->round_to_integral_single(uint32_t(x[0]), rounding, quiet);
           },
           [=](Op* o, const uint64_t* x) -> uint64_t {
             return o->round_to_integral_half(uint16_t(x[0]), rounding, quiet);
           });
#undef KT_T3
  f.push_back({"bf16_widening_fma", &kS, 3, Signals::invalid_unless_ah,
               [](Op* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_widening_fma(uint32_t(x[0]), uint32_t(x[1]), uint32_t(x[2]));
               }});
  f.push_back({"bf16_widening_add", &kS, 2, Signals::never,
               [](Op* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_widening_add(uint32_t(x[0]), uint32_t(x[1]));
               }});
  f.push_back({"bf16_widening_mul", &kS, 2, Signals::never,
               [](Op* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_widening_mul(uint32_t(x[0]), uint32_t(x[1]));
               }});
  f.push_back({"bf16_add", &kB, 2, inv, [](Op* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_add(uint16_t(x[0]), uint16_t(x[1]));
               }});
  f.push_back({"bf16_sub", &kB, 2, inv, [](Op* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_sub(uint16_t(x[0]), uint16_t(x[1]));
               }});
  f.push_back({"bf16_mul", &kB, 2, inv, [](Op* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_mul(uint16_t(x[0]), uint16_t(x[1]));
               }});
  f.push_back({"bf16_fma", &kB, 3, inv, [](Op* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_fma(uint16_t(x[0]), uint16_t(x[1]), uint16_t(x[2]));
               }});
  f.push_back({"bf16_scale", &kB, 1, inv, [](Op* o, const uint64_t* x) -> uint64_t {
                 return o->bf16_scale(uint16_t(x[0]), -2);
               }});
  f.push_back({"scaled_fma_single", &kS, 3, Signals::never,
               [](Op* o, const uint64_t* x) -> uint64_t {
                 return o->scaled_fma_single(uint32_t(x[0]), uint32_t(x[1]), uint32_t(x[2]));
               }});
  f.push_back({"scaled_fma_half", &kH, 3, Signals::never,
               [](Op* o, const uint64_t* x) -> uint64_t {
                 return o->scaled_fma_half(uint16_t(x[0]), uint16_t(x[1]), uint16_t(x[2]));
               }});
  // Scaled dot products: the N pairs' p elements, then q elements (single patterns), then c.
  for (const auto& [n, half] : {std::pair<int, bool>{2, false}, {4, false}, {8, false}, {2, true},
                                {4, true}})
    f.push_back({"scaled_dot" + std::to_string(n) + (half ? "_half" : "_single"),
                 half ? &kH : &kS, 2 * n + 1, Signals::never,
                 [n = n, half = half](Op* o, const uint64_t* x) { return scaled_dot(o, n, half, x); }});
  return f;
}

}  // namespace

TEST(VectorDefaultNaN, EveryFamilyEveryOperandPositionEveryObject) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  ctx.trap_enables = 0x9f;
  for (const Family& fam : families()) {
    const bool dot_half = fam.name.rfind("scaled_dot", 0) == 0 && fam.kind == &kH;
    for (const VectorObject& v : vector_objects(ctx))
      for (bool ah : {false, true})
        for (int pos = 0; pos < fam.operands; ++pos)
          for (int which = 0; which < 4; ++which) {
            const bool signalling = which & 1, negative = which & 2;
            // The scaled dot products' elements are single patterns whatever the result format.
            const Kind& k = (dot_half && pos < fam.operands - 1) ? kS : *fam.kind;
            uint64_t x[17];
            for (int i = 0; i < fam.operands; ++i) {
              const Kind& ki = (dot_half && i < fam.operands - 1) ? kS : *fam.kind;
              x[i] = ki.one;
            }
            x[pos] = (signalling ? k.signalling_nan : k.quiet_nan) | (negative ? k.sign : 0);
            ctx.set_ah(ah);
            sink.clear();
            const uint64_t got = fam.call(v.ops, x);
            const uint64_t want = fam.kind->default_nan | (ah ? fam.kind->sign : 0);
            const bool raises = signalling && (fam.signals == Signals::invalid ||
                                               (fam.signals == Signals::invalid_unless_ah && !ah));
            SCOPED_TRACE(fam.name + " " + v.name + " rm=" + std::to_string(v.rm) +
                         " ah=" + std::to_string(ah) + " operand " + std::to_string(pos) + " " +
                         hex(x[pos]));
            ASSERT_EQ(hex(got), hex(want));
            ASSERT_EQ(sink.flags(), raises ? uint32_t(FLAG_IOC) : 0u);
            ASSERT_EQ(sink.trapped(), 0u);
          }
  }
}

// The scalar objects with DN clear keep a quiet NaN's payload where the vector objects cannot.
TEST(VectorDefaultNaN, ScalarObjectOfTheSameModeKeepsThePayload) {
  RecordingSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_Operations* scalar = ctx.ops_table[0][1][1][0];
  VFP_Operations_ADVSIMD* vector = ctx.advsimd_table[1][0];
  EXPECT_EQ(scalar->round_to_integral_double(0xFFF8000000000123, 0, false), 0xFFF8000000000123u);
  EXPECT_EQ(vector->round_to_integral_double(0xFFF8000000000123, 0, false), 0x7FF8000000000000u);
  EXPECT_EQ(scalar->add_half(0x7E12, 0x3C00), 0x7E12);
  EXPECT_EQ(vector->add_half(0x7E12, 0x3C00), 0x7E00);
  EXPECT_EQ(scalar->bf16_mul(0x7F81, 0x3F80), 0x7FC1);
  EXPECT_EQ(vector->bf16_mul(0x7F81, 0x3F80), 0x7FC0);
  EXPECT_EQ(sink.flags(), FLAG_IOC);
}
