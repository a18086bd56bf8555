// Rounding finishes that raise nothing, for operations that must not report floating-point
// exceptions, and the brain-float-rule single-precision add and multiply built on them.
#pragma once

#include <cstdint>

#include "fp/vfp_arith.h"

namespace kt {
namespace vfp {

// Overflow rule: fixed by the mode, or the context's `osm` turning every infinity into the
// largest finite number.
enum class QuietOverflow { fixed, osm };
// What becomes of a result below the normal range: kept as a subnormal, or flushed to a signed
// zero; the conditional flushes flush before rounding when their condition (AH, or AH and EBF)
// is false, and after the first rounding otherwise.
enum class QuietTiny { denormalise, flush, flush_if_ah, flush_if_ah_ebf };

// Rounds v (significand 0 or normalised, any exponent) by its extension word x in mode RM and
// finishes it without raising or reporting anything.
template <class F, int RM, QuietOverflow O, QuietTiny Tiny>
KT_VFP_INLINE unpacked_t<F> round_finish_quiet(VFP_Context* ctx, unpacked_t<F> v,
                                               typename F::T x) {
  using U = unpacked_t<F>;
  using T = typename F::T;
  if (Tiny == QuietTiny::flush_if_ah || Tiny == QuietTiny::flush_if_ah_ebf) {
    const bool late = Tiny == QuietTiny::flush_if_ah ? ctx->ah : (ctx->ah && ctx->ebf);
    if (!late && v.exponent < 1 && v.significand != 0) return U::zero(v.sign);
  }
  const int r = v.template round_by_word<RM>(x);
  if (v.exponent > F::all_ones - 1) {
    const bool inf = overflow_to_infinity(RM, v.sign) && !(O == QuietOverflow::osm && ctx->osm);
    return inf ? U::infinity(v.sign) : U::largest_finite(v.sign);
  }
  if (v.significand == 0) return U::zero(v.sign);
  if (v.exponent >= 1) return v;
  if (Tiny != QuietTiny::denormalise) return U::zero(v.sign);
  bool dropped;
  U out;
  out.sign = v.sign;
  out.significand = denormalise<T>(RM, v.sign, v.significand, int64_t(1) - v.exponent, r, dropped);
  out.exponent = (out.significand & F::hidden_bit) ? 1 : 0;
  return out;
}

// The quiet rounding step of the non-IEEE operations: flush number 1 flushes a tiny value at
// once unless AH and EBF are both set, and then flushes whatever is still tiny after rounding.
template <class F, int RM, bool FZ>
KT_VFP_INLINE void round_quietly(VFP_Context* ctx, unpacked_t<F>& out, const unpacked_t<F>& v,
                                 typename F::T x) {
  out = round_finish_quiet<F, RM, QuietOverflow::fixed,
                           FZ ? QuietTiny::flush_if_ah_ebf : QuietTiny::denormalise>(ctx, v, x);
}

// Unlike round_and_pack's quiet form, the flush follows AH and EBF together, as the brain-float
// rules and the two-product sum require.
template <class F, int RM, bool FZ>
struct QuietStepRounder {
  static KT_VFP_INLINE void round(VFP_Context* ctx, unpacked_t<F>& out, const unpacked_t<F>& v,
                                  typename F::T x, bool) {
    round_quietly<F, RM, FZ>(ctx, out, v, x);
  }
};

// Single-precision add under the brain-float rules: default NaN always, subnormal operands
// flushed unless EBF is set and FIZ clear, no flag of any kind.
template <int RM, bool FZ>
inline uint32_t bf16_widening_add_slot(VFP_Context* ctx, uint32_t a, uint32_t b) {
  using U = unpacked_t<fp_single>;
  using Core = ArithCore<fp_single, true, RM, false, QuietStepRounder<fp_single, RM, FZ>>;
  U x = U::unpack(a), y = U::unpack(b);
  if (!ctx->ebf || ctx->fiz) {
    if (x.is_subnormal()) x.significand = 0;
    if (y.is_subnormal()) y.significand = 0;
  }
  if (x.exponent == fp_single::all_ones || y.exponent == fp_single::all_ones) {
    if (x.is_nan() || y.is_nan() || (x.is_infinity() && y.is_infinity() && x.sign != y.sign))
      return fp_single::default_nan(ctx->ah);
    return x.is_infinity() ? x.pack() : y.pack();
  }
  U out;
  if (x.sign == y.sign)
    Core::add_same_sign(ctx, out, x, y);
  else
    Core::add_opposite_sign(ctx, out, x, y);
  return out.pack();
}

// Single-precision multiply under the brain-float rules: subnormal operands always flushed.
template <int RM, bool FZ>
inline uint32_t bf16_widening_mul_slot(VFP_Context* ctx, uint32_t a, uint32_t b) {
  using U = unpacked_t<fp_single>;
  using Core = ArithCore<fp_single, true, RM, false, QuietStepRounder<fp_single, RM, FZ>>;
  U x = U::unpack(a), y = U::unpack(b);
  if (x.is_subnormal()) x.significand = 0;
  if (y.is_subnormal()) y.significand = 0;
  const uint8_t sign = x.sign ^ y.sign;
  if (x.is_nan() || y.is_nan()) return fp_single::default_nan(ctx->ah);
  if (x.is_infinity() || y.is_infinity()) {
    if (x.is_zero() || y.is_zero()) return fp_single::default_nan(ctx->ah);
    return fp_single::infinity(sign);
  }
  U out;
  Core::multiply_finite(ctx, out, x, y);
  return out.pack();
}

}  // namespace vfp
}  // namespace kt
