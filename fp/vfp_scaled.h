// The scaled multiply-add c + a*b*2^-s and the scaled dot products: no flag of any kind, inputs
// never flushed, one rounding by a flag-free step that may saturate on overflow.
#pragma once

#include <cstdint>
#include <type_traits>

#include "fp/vfp_arith.h"
#include "fp/vfp_quiet_round.h"

namespace kt {
namespace vfp {

// The flag-free rounding step: with the flush number set, tiny values are flushed before
// rounding when AH is clear and after it when AH is set; overflow saturates under `osm`.
template <class F, int RM, bool FZ>
struct ScaledRounder {
  static KT_VFP_INLINE void round(VFP_Context* ctx, unpacked_t<F>& out, const unpacked_t<F>& v,
                                  typename F::T x, bool) {
    out = round_finish_quiet<F, RM, QuietOverflow::osm,
                             FZ ? QuietTiny::flush_if_ah : QuietTiny::denormalise>(ctx, v, x);
  }
};

// The special operands of the fused multiply-add, decided without raising anything; false when
// all three operands are finite.
template <class F, bool DN>
inline bool fma_special_without_flags(VFP_Context* ctx, typename F::T& out,
                                      const unpacked_t<F>& x, const unpacked_t<F>& y,
                                      const unpacked_t<F>& z) {
  using U = unpacked_t<F>;
  if (x.exponent != F::all_ones && y.exponent != F::all_ones && z.exponent != F::all_ones)
    return false;
  const bool ah = ctx->ah;
  auto quieted = [&](const U& v) {
    return DN ? F::default_nan(ah) : typename F::T(v.pack() | F::quiet_bit);
  };
  const bool xn = x.is_nan(), yn = y.is_nan(), zn = z.is_nan();
  const bool inf_times_zero = U::is_infinity_times_zero(x, y);
  if (ah && int(xn) + int(yn) + int(zn) >= 2) {
    out = quieted(xn ? x : y);
  } else if (z.is_signalling_nan()) {
    out = quieted(z);
  } else if (x.is_signalling_nan()) {
    out = quieted(x);
  } else if (y.is_signalling_nan()) {
    out = quieted(y);
  } else if (zn) {
    out = (inf_times_zero && !ah) ? F::default_nan(ah) : quieted(z);
  } else if (xn || yn) {
    out = quieted(xn ? x : y);
  } else if (inf_times_zero) {
    out = F::default_nan(ah);
  } else if (x.is_infinity() || y.is_infinity()) {
    const uint8_t sign = x.sign ^ y.sign;
    out = (z.is_infinity() && z.sign != sign) ? F::default_nan(ah) : F::infinity(sign);
  } else {
    out = z.pack();
  }
  return true;
}

template <class F, bool DN, bool FZ, int RM>
inline typename F::T scaled_fma_slot(VFP_Context* ctx, typename F::T a, typename F::T b,
                                     typename F::T c) {
  using U = unpacked_t<F>;
  U x = U::unpack(a), y = U::unpack(b), z = U::unpack(c);
  typename F::T special;
  if (fma_special_without_flags<F, DN>(ctx, special, x, y, z)) return special;
  const int32_t s = int32_t(F::width == 16 ? (ctx->lscale & 0xf) : ctx->lscale);
  if (s && x.significand && y.significand) {
    // The fused core sees only the sum of the factors' exponents: lower it by s. Normalised
    // factors must keep their exponents off 0, which the core would read as a subnormal.
    x.normalise();
    y.normalise();
    const int32_t total = x.exponent + y.exponent - s;
    x.exponent = total == 1 ? 2 : 1;
    y.exponent = total - x.exponent;
  }
  U out;
  ArithCore<F, DN, RM, false, ScaledRounder<F, RM, FZ>>::fma_finite(ctx, out, x, y, z, false);
  return out.pack();
}


// Exact sum of scaled single products in 128-bit fixed point: bit k is worth 2^(k-64).
// Products and addends whose bits would pass bit 127 (magnitudes of 2^64 and more) cannot be
// held; the accumulator then records an overflow of that sign instead of wrapping, and the
// result is the overflow result of the rounding step, never a wrong finite value.
struct dot_accumulator {
  using u128 = unsigned __int128;
  uint8_t sign = 0;
  u128 magnitude = 0;
  bool overflow = false;
  uint8_t overflow_sign = 0;

  bool is_zero() const { return magnitude == 0; }

  void mark_overflow(uint8_t s) {
    if (!overflow) overflow_sign = s;
    overflow = true;
  }

  void add(const unpacked_t<fp_single>& v) {
    if (v.significand == 0) {
      if (is_zero() && sign != v.sign) sign = 0;
      return;
    }
    const int32_t k = v.exponent - 86;
    u128 shifted;
    if (k < 0) {
      const int32_t r = -k;
      if (r >= 128) {
        shifted = 1;  // everything shifted out: the sticky bit alone
      } else {
        shifted = u128(v.significand) >> r;
        if ((u128(v.significand) << (128 - r)) != 0) shifted |= 1;
      }
    } else if (k + 24 > 128) {
      mark_overflow(v.sign);
      return;
    } else {
      shifted = u128(v.significand) << k;
    }
    if (is_zero()) {
      magnitude = shifted;
      sign = v.sign;
    } else if (sign == v.sign) {
      const u128 sum = magnitude + shifted;
      if (sum < magnitude) mark_overflow(sign);
      magnitude = sum;
    } else if (magnitude == shifted) {
      magnitude = 0;
      sign = 0;
    } else if (magnitude > shifted) {
      magnitude -= shifted;
    } else {
      magnitude = shifted - magnitude;
      sign = v.sign;
    }
  }

  int top_bit() const {
    const uint64_t hi = uint64_t(magnitude >> 64), lo = uint64_t(magnitude);
    return hi ? 127 - count_leading_zeros64(hi) : 63 - count_leading_zeros64(lo);
  }

  // The magnitude as a record of P significand bits with its exponent lowered by s; returns the
  // extension word (the next bit on top, the OR of the rest below it).
  template <class F>
  typename F::T to_record(unpacked_t<F>& out, int32_t s) const {
    using T = typename F::T;
    constexpr int P = F::precision;
    constexpr int W = int(sizeof(T) * 8);
    out.sign = sign;
    if (is_zero()) {
      out.exponent = 0;
      out.significand = 0;
      return 0;
    }
    const int m = top_bit();
    out.exponent = m - 64 + F::bias - s;
    if (m <= P - 1) {
      out.significand = T(uint64_t(magnitude) << (P - 1 - m));
      return 0;
    }
    out.significand = T(uint64_t(magnitude >> (m - (P - 1))));
    const int next = m - P;  // the bit just below the significand
    const bool half = (magnitude >> next) & 1;
    const bool rest = next > 0 && (magnitude & ((u128(1) << next) - 1)) != 0;
    return T((half ? T(1) << (W - 1) : T(0)) | (rest ? T(1) << (W - 2) : T(0)));
  }
};

// Result format R (single or half) of c + 2^-s * sum(p[i] * q[i]).
template <class R, bool FZ, int RM, int N>
inline typename R::T scaled_dot_slot(VFP_Context* ctx, const uint32_t* p, const uint32_t* q,
                                     uint32_t c_bits) {
  using US = unpacked_t<fp_single>;
  using UR = unpacked_t<R>;
  using RT = typename R::T;
  const bool half_result = std::is_same<R, fp_half>::value;
  const int32_t s = int32_t(half_result ? (ctx->lscale & 0xf) : ctx->lscale);
  const RT default_nan = R::default_nan(ctx->ah);
  US c = US::unpack(c_bits);
  if (c.is_nan()) return default_nan;
  bool pos_inf = c.is_infinity() && !c.sign, neg_inf = c.is_infinity() && c.sign;
  bool all_zero = c.is_zero();
  for (int i = 0; i < N; ++i) {
    const US x = US::unpack(p[i]), y = US::unpack(q[i]);
    const uint8_t ps = x.sign ^ y.sign;
    if (x.is_nan() || y.is_nan()) return default_nan;
    if (US::is_infinity_times_zero(x, y)) return default_nan;
    if (x.is_infinity() || y.is_infinity()) {
      (ps ? neg_inf : pos_inf) = true;
      if (pos_inf && neg_inf) return default_nan;
    }
    if (!((x.is_zero() || y.is_zero()) && ps == c.sign)) all_zero = false;
  }
  if (pos_inf) return R::infinity(false);
  if (neg_inf) return R::infinity(true);
  if (all_zero) return RT(c.sign ? R::sign_mask : RT(0));

  dot_accumulator acc;
  for (int i = 0; i < N; ++i) {
    US x = US::unpack(p[i]), y = US::unpack(q[i]);
    US prod;
    prod.sign = x.sign ^ y.sign;
    if (!x.is_zero() && !y.is_zero()) {
      x.normalise();
      y.normalise();
      const uint64_t pr = uint64_t(x.significand) * y.significand;
      const bool top = (pr >> 47) & 1;
      prod.significand = uint32_t(pr >> (top ? 24 : 23));
      prod.exponent = x.exponent + y.exponent - 127 + (top ? 1 : 0);
    }
    if (i == 0) acc.sign = prod.sign;
    acc.add(prod);
  }
  const bool c_zero = c.significand == 0;
  if (acc.is_zero() && !acc.overflow && c_zero)
    return RT((acc.sign && c.sign) ? R::sign_mask : RT(0));

  UR value;
  RT x = 0;
  if (half_result || c_zero) {
    if (!c_zero) {
      c.normalise();
      c.exponent += s;
      acc.add(c);
    }
    x = acc.template to_record<R>(value, s);
  } else if (acc.is_zero() && !acc.overflow) {
    c.normalise();
    value.sign = c.sign;
    value.exponent = c.exponent;
    value.significand = RT(c.significand);
  } else {
    c.normalise();
    const int32_t u = c.exponent + s - 127;
    if (u >= -64 && u <= 63) {
      c.exponent += s;
      acc.add(c);
      x = acc.template to_record<R>(value, s);
    } else if (u > 63) {
      value.sign = c.sign;
      value.exponent = c.exponent;
      value.significand = RT(c.significand);
      if (acc.sign == c.sign) {
        x = RT(0x40000000u);
      } else {
        x = RT(0xC0000000u);
        value.significand = RT(value.significand - 1);
        if (!(value.significand & R::hidden_bit)) {
          value.significand = RT((value.significand << 1) | 1);
          --value.exponent;
        }
      }
    } else {
      if (acc.sign == c.sign) {
        x = acc.template to_record<R>(value, s);
        x = RT(x | RT(0x40000000u));
      } else {
        acc.magnitude -= 1;
        x = acc.template to_record<R>(value, s);
      }
    }
  }
  if (acc.overflow) {
    value.sign = acc.overflow_sign;
    value.exponent = R::all_ones + 1;
    value.significand = R::hidden_bit;
    x = 0;
  }
  UR out;
  ScaledRounder<R, RM, FZ>::round(ctx, out, value, x, true);
  return out.pack();
}

}  // namespace vfp
}  // namespace kt
