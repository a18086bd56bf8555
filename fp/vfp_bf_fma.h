// Brain-float fused multiply-adds: the single-precision fused core ending in the brain-float
// rounding, and the widening form whose alternate-handling rules flush and raise nothing.
#pragma once

#include <cstdint>

#include "fp/vfp_arith.h"
#include "fp/vfp_quiet_round.h"

namespace kt {
namespace vfp {

// Rounding of a single-precision record that raises nothing and never gives a subnormal: all
// that the first rounding leaves below the normal range becomes a signed zero.
template <int RM>
struct FlushWithoutFlagsRounder {
  static KT_VFP_INLINE void round(VFP_Context* ctx, unpacked_t<fp_single>& out,
                                  const unpacked_t<fp_single>& v, uint32_t x, bool) {
    out = round_finish_quiet<fp_single, RM, QuietOverflow::fixed, QuietTiny::flush>(ctx, v, x);
  }
};

template <bool DN, bool FZ, int RM, bool Trap>
inline uint16_t bf16_fma_slot(VFP_Context* ctx, uint16_t a, uint16_t b, uint16_t c) {
  using U = unpacked_t<fp_single>;
  U ops[3] = {U::unpack(uint32_t(a) << 16), U::unpack(uint32_t(b) << 16),
              U::unpack(uint32_t(c) << 16)};
  screen_operands<fp_single, FZ, Trap>(ctx, ops, 3);
  U out;
  ArithCore<fp_single, DN, RM, Trap, Bf16Rounder<RM, FZ, Trap>>::fused_multiply_add(
      ctx, out, ops[0], ops[1], ops[2], false);
  return uint16_t(out.pack() >> 16);
}

template <bool DN, bool FZ, int RM, bool Trap>
inline uint32_t bf16_widening_fma_slot(VFP_Context* ctx, uint32_t a, uint32_t b, uint32_t c) {
  if (!ctx->ah) return fma_slot<fp_single, DN, FZ, RM, Trap>(ctx, a, b, c);
  using U = unpacked_t<fp_single>;
  U x = U::unpack(a), y = U::unpack(b), z = U::unpack(c);
  for (U* v : {&x, &y, &z})
    if (v->is_subnormal()) v->significand = 0;
  const uint32_t default_nan = fp_single::default_nan(true);
  auto quieted = [&](const U& v) { return DN ? default_nan : (v.pack() | fp_single::quiet_bit); };
  const bool xn = x.is_nan(), yn = y.is_nan(), zn = z.is_nan();
  if (int(xn) + int(yn) + int(zn) >= 2) return quieted(xn ? x : y);
  for (const U* v : {&z, &x, &y})
    if (v->is_signalling_nan()) return quieted(*v);
  if (zn) return quieted(z);
  if (xn || yn) return quieted(xn ? x : y);
  const uint8_t sign = x.sign ^ y.sign;
  const bool product_inf = x.is_infinity() || y.is_infinity();
  if (U::is_infinity_times_zero(x, y)) return default_nan;
  if (product_inf) {
    if (z.is_infinity() && z.sign != sign) return default_nan;
    return fp_single::infinity(sign);
  }
  if (z.is_infinity()) return z.pack();
  U out;
  ArithCore<fp_single, DN, RM, Trap, FlushWithoutFlagsRounder<RM>>::fma_finite(ctx, out, x, y, z,
                                                                              false);
  return out.pack();
}

}  // namespace vfp
}  // namespace kt
