// The sum of two products a*c + b*d: special operands decided here, then either the object's
// own multiply and add, or a fused core that cuts each product to the format's precision and
// rounds the sum once without flags.
#pragma once

#include <cstdint>

#include "fp/vfp_quiet_round.h"
#include "fp/vfp_sum_of_products.h"

namespace kt {
namespace vfp {

template <class F, bool DN, bool FZ, int RM, bool Trap, class Mul, class Add>
inline typename F::T dot2_slot(VFP_Context* ctx, typename F::T a, typename F::T b,
                               typename F::T c, typename F::T d, bool fused, bool raise_invalid,
                               Mul mul, Add add) {
  using U = unpacked_t<F>;
  U v[4] = {U::unpack(a), U::unpack(b), U::unpack(c), U::unpack(d)};
  if (fused && (FZ ? (ctx->fiz || !ctx->ah) : ctx->fiz))
    for (U& u : v)
      if (u.is_subnormal()) u.significand = 0;
  const U *nan = nullptr;
  for (const U& u : v)
    if (u.is_signalling_nan()) {
      nan = &u;
      break;
    }
  if (!nan)
    for (const U& u : v)
      if (u.is_nan()) {
        nan = &u;
        break;
      }
  if (nan) return process_nan<F, DN, Trap>(ctx, nan->pack(), raise_invalid);
  const U &x1 = v[0], &y1 = v[2], &x2 = v[1], &y2 = v[3];
  const uint8_t s1 = x1.sign ^ y1.sign, s2 = x2.sign ^ y2.sign;
  const bool inf1 = x1.is_infinity() || y1.is_infinity();
  const bool inf2 = x2.is_infinity() || y2.is_infinity();
  const bool zero1 = x1.is_zero() || y1.is_zero();
  const bool zero2 = x2.is_zero() || y2.is_zero();
  if ((inf1 && zero1) || (inf2 && zero2) || (inf1 && inf2 && s1 != s2)) {
    // Invalid products and sums may request the trap in the vector flavour too; only the
    // signalling-NaN invalid above follows the flavour.
    if (raise_invalid) raise_code<true>(ctx, EXC_INVALID);
    return F::default_nan(ctx->ah);
  }
  if (inf1) return F::infinity(s1);
  if (inf2) return F::infinity(s2);
  if (zero1 && zero2 && s1 == s2) return U::zero(s1).pack();
  if (!fused) {
    // The products in their own statements: each raises on the sink, a*c first.
    const typename F::T first = mul(a, c);
    const typename F::T second = mul(b, d);
    return add(first, second);
  }
  U out;
  sum_of_products_unpacked<F, RM, QuietStepRounder<F, RM, FZ>>(ctx, out, v[0], v[1], v[2], v[3]);
  return out.pack();
}

}  // namespace vfp
}  // namespace kt
