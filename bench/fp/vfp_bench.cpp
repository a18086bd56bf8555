// Floating-point library: operations through the mode objects' slots, a mode switch with one
// operation, and context construction; the host unit's own operations as the ceilings.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fp/vfp_context.h"
#include "fp/vfp_exception_sink.h"
#include "fp/vfp_general.h"
#include "fp/vfp_operations.h"

using namespace kt::vfp;

namespace {

struct NullSink : VFP_ExceptionSink {
  void set_result_flags(uint32_t) override {}
  void raise(uint32_t, uint32_t) override {}
  void report(uint32_t) override {}
  bool before_compare_result() override { return false; }
  bool override_conversion_result() override { return false; }
  bool override_compare_result() override { return false; }
};

constexpr size_t kPairs = 4096;

// Normal operands of mixed signs and nearby exponents: the common path of real programs.
template <typename T, int E, int M>
std::vector<T> operands(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> v(kPairs * 2);
  const int bias = (1 << (E - 1)) - 1;
  for (auto& x : v) {
    const uint64_t e = uint64_t(bias - 8 + int(rng() % 17));
    x = T((uint64_t(rng() & 1) << (E + M)) | (e << M) | (rng() & ((uint64_t(1) << M) - 1)));
  }
  return v;
}

template <typename T, typename Op>
void run(benchmark::State& state, const std::vector<T>& v, Op op) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(op(v[i], v[i + 1]));
    i = (i + 2) & (kPairs * 2 - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_vfp_add_double(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  ctx.load_standard_value(uint32_t(state.range(0)) << 22);
  VFP_Operations* ops = ctx.current_ops;
  const auto v = operands<uint64_t, 11, 52>(1);
  run(state, v, [ops](uint64_t a, uint64_t b) { return ops->add_double(a, b); });
}
BENCHMARK(BM_vfp_add_double)->DenseRange(0, 3);

void BM_vfp_subtract_double(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_Operations* ops = ctx.current_ops;
  const auto v = operands<uint64_t, 11, 52>(2);
  run(state, v, [ops](uint64_t a, uint64_t b) { return ops->subtract_double(a, b); });
}
BENCHMARK(BM_vfp_subtract_double);

void BM_vfp_add_single(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  ctx.load_standard_value(uint32_t(state.range(0)) << 22);
  VFP_Operations* ops = ctx.current_ops;
  const auto v = operands<uint32_t, 8, 23>(3);
  run(state, v, [ops](uint32_t a, uint32_t b) { return ops->add_single(a, b); });
}
BENCHMARK(BM_vfp_add_single)->DenseRange(0, 3);

void BM_vfp_subtract_single(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_Operations* ops = ctx.current_ops;
  const auto v = operands<uint32_t, 8, 23>(4);
  run(state, v, [ops](uint32_t a, uint32_t b) { return ops->subtract_single(a, b); });
}
BENCHMARK(BM_vfp_subtract_single);

void BM_vfp_add_half(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_Operations* ops = ctx.current_ops;
  const auto v = operands<uint16_t, 5, 10>(5);
  run(state, v, [ops](uint16_t a, uint16_t b) { return ops->add_half(a, b); });
}
BENCHMARK(BM_vfp_add_half);

void BM_vfp_add_bf16(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_Operations* ops = ctx.current_ops;
  const auto v = operands<uint16_t, 8, 7>(6);
  run(state, v, [ops](uint16_t a, uint16_t b) { return ops->bf16_add(a, b); });
}
BENCHMARK(BM_vfp_add_bf16);

// The fused multiply-add's addend: a's sign and exponent with b's fraction, a normal number
// near the product's magnitude, so additions and cancellations both occur.
template <int M, typename T>
T addend(T a, T b) {
  constexpr T fraction = T((T(1) << M) - 1);
  return T((a & T(~fraction)) | (b & fraction));
}

// Multiply, fused multiply-add, divide and square root in each rounding mode (argument),
// double and single.
template <typename T, int E, int M, typename Slot>
void run_binary(benchmark::State& state, uint64_t seed, Slot slot) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  ctx.load_standard_value(uint32_t(state.range(0)) << 22);
  VFP_Operations* ops = ctx.current_ops;
  const auto v = operands<T, E, M>(seed);
  run(state, v, [ops, slot](T a, T b) { return slot(ops, a, b); });
}

void BM_vfp_mul_double(benchmark::State& state) {
  run_binary<uint64_t, 11, 52>(
      state, 7, [](VFP_Operations* o, uint64_t a, uint64_t b) { return o->mul_double(a, b); });
}
BENCHMARK(BM_vfp_mul_double)->DenseRange(0, 3);

void BM_vfp_mul_single(benchmark::State& state) {
  run_binary<uint32_t, 8, 23>(
      state, 15, [](VFP_Operations* o, uint32_t a, uint32_t b) { return o->mul_single(a, b); });
}
BENCHMARK(BM_vfp_mul_single)->DenseRange(0, 3);

void BM_vfp_fma_double(benchmark::State& state) {
  run_binary<uint64_t, 11, 52>(state, 16, [](VFP_Operations* o, uint64_t a, uint64_t b) {
    return o->fma_double(a, b, addend<52>(a, b));
  });
}
BENCHMARK(BM_vfp_fma_double)->DenseRange(0, 3);

void BM_vfp_fma_single(benchmark::State& state) {
  run_binary<uint32_t, 8, 23>(state, 17, [](VFP_Operations* o, uint32_t a, uint32_t b) {
    return o->fma_single(a, b, addend<23>(a, b));
  });
}
BENCHMARK(BM_vfp_fma_single)->DenseRange(0, 3);

void BM_vfp_div_double(benchmark::State& state) {
  run_binary<uint64_t, 11, 52>(
      state, 18, [](VFP_Operations* o, uint64_t a, uint64_t b) { return o->div_double(a, b); });
}
BENCHMARK(BM_vfp_div_double)->DenseRange(0, 3);

void BM_vfp_div_single(benchmark::State& state) {
  run_binary<uint32_t, 8, 23>(
      state, 19, [](VFP_Operations* o, uint32_t a, uint32_t b) { return o->div_single(a, b); });
}
BENCHMARK(BM_vfp_div_single)->DenseRange(0, 3);

// Square root of the absolute value; the random exponents give both parities.
void BM_vfp_sqrt_double(benchmark::State& state) {
  run_binary<uint64_t, 11, 52>(state, 20, [](VFP_Operations* o, uint64_t a, uint64_t) {
    return o->sqrt_double(a & ~(uint64_t(1) << 63));
  });
}
BENCHMARK(BM_vfp_sqrt_double)->DenseRange(0, 3);

void BM_vfp_sqrt_single(benchmark::State& state) {
  run_binary<uint32_t, 8, 23>(state, 21, [](VFP_Operations* o, uint32_t a, uint32_t) {
    return o->sqrt_single(a & ~(uint32_t(1) << 31));
  });
}
BENCHMARK(BM_vfp_sqrt_single)->DenseRange(0, 3);

// The far-atomic pattern: load a standard mode value, then one add, alternating modes.
void BM_vfp_mode_switch_add_double(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  const auto v = operands<uint64_t, 11, 52>(8);
  const uint32_t controls[4] = {0, 1u << 24, 1u << 22, (3u << 22) | 1};
  size_t i = 0;
  for (auto _ : state) {
    ctx.load_standard_value(controls[(i >> 1) & 3]);
    benchmark::DoNotOptimize(ctx.current_ops->add_double(v[i], v[i + 1]));
    i = (i + 2) & (kPairs * 2 - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_vfp_mode_switch_add_double);

void BM_general_max_single(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_General_Implementations* g = ctx.general;
  const int variant = int(state.range(0));
  const auto v = operands<uint32_t, 8, 23>(9);
  run(state, v,
      [g, variant](uint32_t a, uint32_t b) { return g->max_single(a, b, variant, true); });
}
BENCHMARK(BM_general_max_single)->DenseRange(0, 3);

// The vector objects: nearest-even with flush, and round to odd.
void BM_vfp_vector_add_double(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_Operations* ops = state.range(0) ? static_cast<VFP_Operations*>(ctx.round_to_odd_ops.get())
                                       : ctx.advsimd_ops;
  const auto v = operands<uint64_t, 11, 52>(10);
  run(state, v, [ops](uint64_t a, uint64_t b) { return ops->add_double(a, b); });
}
BENCHMARK(BM_vfp_vector_add_double)->DenseRange(0, 1);

void BM_vfp_vector_fma_single(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_Operations* ops = ctx.round_to_odd_ops.get();
  const auto v = operands<uint32_t, 8, 23>(11);
  run(state, v, [ops](uint32_t a, uint32_t b) { return ops->fma_single(a, b, a); });
}
BENCHMARK(BM_vfp_vector_fma_single);

void BM_general_recip_estimate_single(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_General_Implementations* g = ctx.general;
  const auto v = operands<uint32_t, 8, 23>(12);
  run(state, v, [g](uint32_t a, uint32_t) { return g->recip_estimate_single(a, true); });
}
BENCHMARK(BM_general_recip_estimate_single);

void BM_general_rsqrt_estimate_double(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_General_Implementations* g = ctx.general;
  const auto v = operands<uint64_t, 11, 52>(13);
  run(state, v, [g](uint64_t a, uint64_t) {
    return g->rsqrt_estimate_double(a & ~(uint64_t(1) << 63), true);
  });
}
BENCHMARK(BM_general_rsqrt_estimate_double);

void BM_general_recip_step_single(benchmark::State& state) {
  NullSink sink;
  VFP_Context ctx(&sink, true, true, true);
  VFP_General_Implementations* g = ctx.general;
  const auto v = operands<uint32_t, 8, 23>(14);
  run(state, v, [g](uint32_t a, uint32_t b) { return g->recip_step_single(a, b); });
}
BENCHMARK(BM_general_recip_step_single);

void BM_context_construction(benchmark::State& state) {
  NullSink sink;
  for (auto _ : state) {
    VFP_Context ctx(&sink, true, true, true);
    benchmark::DoNotOptimize(ctx.current_ops);
  }
}
BENCHMARK(BM_context_construction);

// Ceilings: the host unit's own operations on the same operand streams.
#define KT_HOST_BINARY(name, insn, mov, T, E, M, seed)                                  \
  void BM_host_##name(benchmark::State& state) {                                        \
    const auto v = operands<T, E, M>(seed);                                              \
    run(state, v, [](T a, T b) {                                                         \
      T r;                                                                               \
      asm(mov " %1, %%xmm0\n\t" mov " %2, %%xmm1\n\t" insn " %%xmm1, %%xmm0\n\t" mov \
          " %%xmm0, %0"                                                                  \
          : "=r"(r)                                                                      \
          : "r"(a), "r"(b)                                                               \
          : "xmm0", "xmm1");                                                             \
      return r;                                                                          \
    });                                                                                  \
  }                                                                                      \
  BENCHMARK(BM_host_##name)

KT_HOST_BINARY(add_double, "addsd", "movq", uint64_t, 11, 52, 1);
KT_HOST_BINARY(add_single, "addss", "movd", uint32_t, 8, 23, 3);
KT_HOST_BINARY(mul_double, "mulsd", "movq", uint64_t, 11, 52, 7);
KT_HOST_BINARY(mul_single, "mulss", "movd", uint32_t, 8, 23, 15);
KT_HOST_BINARY(div_double, "divsd", "movq", uint64_t, 11, 52, 18);
KT_HOST_BINARY(div_single, "divss", "movd", uint32_t, 8, 23, 19);

#define KT_HOST_SQRT(name, insn, mov, T, E, M, seed)                                     \
  void BM_host_##name(benchmark::State& state) {                                        \
    const auto v = operands<T, E, M>(seed);                                              \
    run(state, v, [](T a, T) {                                                           \
      const T x = T(a & ~(T(1) << (E + M)));                                             \
      T r;                                                                               \
      asm(mov " %1, %%xmm0\n\txorps %%xmm1, %%xmm1\n\t" insn " %%xmm0, %%xmm1\n\t" mov  \
          " %%xmm1, %0"                                                                  \
          : "=r"(r)                                                                      \
          : "r"(x)                                                                       \
          : "xmm0", "xmm1");                                                             \
      return r;                                                                          \
    });                                                                                  \
  }                                                                                      \
  BENCHMARK(BM_host_##name)

KT_HOST_SQRT(sqrt_double, "sqrtsd", "movq", uint64_t, 11, 52, 20);
KT_HOST_SQRT(sqrt_single, "sqrtss", "movd", uint32_t, 8, 23, 21);

// The host fused multiply-add needs the FMA extension; without it the entry reports an error.
#define KT_HOST_FMA(name, insn, mov, T, E, M, seed)                                      \
  void BM_host_##name(benchmark::State& state) {                                        \
    if (!__builtin_cpu_supports("fma")) {                                                \
      state.SkipWithError("host has no fused multiply-add");                             \
      return;                                                                            \
    }                                                                                    \
    const auto v = operands<T, E, M>(seed);                                              \
    run(state, v, [](T a, T b) {                                                         \
      const T c = addend<M>(a, b);                                                       \
      T r;                                                                               \
      asm(mov " %1, %%xmm0\n\t" mov " %2, %%xmm1\n\t" mov " %3, %%xmm2\n\t" insn          \
          " %%xmm2, %%xmm1, %%xmm0\n\t" mov " %%xmm0, %0"                                 \
          : "=r"(r)                                                                      \
          : "r"(a), "r"(b), "r"(c)                                                       \
          : "xmm0", "xmm1", "xmm2");                                                     \
      return r;                                                                          \
    });                                                                                  \
  }                                                                                      \
  BENCHMARK(BM_host_##name)

KT_HOST_FMA(fma_double, "vfmadd213sd", "vmovq", uint64_t, 11, 52, 16);
KT_HOST_FMA(fma_single, "vfmadd213ss", "vmovd", uint32_t, 8, 23, 17);

}  // namespace

BENCHMARK_MAIN();
