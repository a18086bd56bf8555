// a * 2^n on an unpacked operand: NaNs by the object's NaN policy, infinities and zeros
// unchanged, the scale clamped to a bound past which every result is already decided, one
// rounding by the format's round and pack.
#pragma once

#include <cstdint>

#include "fp/unpacked.h"
#include "fp/vfp_operand_helpers.h"

namespace kt {
namespace vfp {

template <class F>
constexpr int64_t scale_clamp_bound() {
  return F::E == 11 ? 3000 : (F::E == 8 ? 300 : 60);
}

template <class F, bool DN, bool FZ, int RM, bool Trap>
KT_VFP_INLINE void scale_unpacked(VFP_Context* ctx, unpacked_t<F>& out, const unpacked_t<F>& a,
                                  int64_t n) {
  if (KT_VFP_UNLIKELY(a.is_nan())) {
    const bool signalling = !(a.significand & F::quiet_bit);
    if (DN)
      make_default_nan<F, Trap>(ctx, out, signalling);
    else
      quiet_nan_operand<F, Trap>(ctx, out, a, signalling);
    return;
  }
  if (a.exponent == F::all_ones || a.significand == 0) {
    out = a;
    return;
  }
  constexpr int64_t bound = scale_clamp_bound<F>();
  unpacked_t<F> v = a;
  v.normalise();
  v.exponent += int32_t(n < -bound ? -bound : (n > bound ? bound : n));
  round_and_pack<F, RM, FZ, Trap>(ctx, out, v, 0, true);
}

}  // namespace vfp
}  // namespace kt
