// Arithmetic cores shared by every mode object, generic over the format, the modes fixed at
// compile time (DN, FZ, RMode) and the flavour (whether raises may trap).
#pragma once

#include <cstdint>
#include <utility>

#include "fp/unpacked.h"

namespace kt {
namespace vfp {

// The final rounding step an arithmetic core hands its exact result to.
template <class F, int RM, bool FZ, bool Trap>
struct FormatRounder {
  static KT_VFP_INLINE void round(VFP_Context* ctx, unpacked_t<F>& out, const unpacked_t<F>& v,
                                  typename F::T x, bool carry_underflow) {
    round_and_pack<F, RM, FZ, Trap>(ctx, out, v, x, carry_underflow);
  }
};

template <int RM, bool FZ, bool Trap>
struct Bf16Rounder {
  static KT_VFP_INLINE void round(VFP_Context* ctx, unpacked_t<fp_single>& out,
                                  const unpacked_t<fp_single>& v, uint32_t x,
                                  bool carry_underflow) {
    round_and_pack_bf16<RM, FZ, Trap>(ctx, out, v, x, carry_underflow);
  }
};

template <class F, bool DN, int RM, bool Trap, class Rounder>
struct ArithCore {
  using T = typename F::T;
  using U = unpacked_t<F>;
  static constexpr int W = U::W;
  static constexpr int P = F::precision;

  static KT_VFP_INLINE void order(U& a, U& b) {
    if (a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand))
      std::swap(a, b);
  }

  static KT_VFP_INLINE void add_same_sign(VFP_Context* ctx, U& out, U a, U b) {
    order(a, b);
    if (b.significand == 0) {
      if (a.exponent >= 1) {
        out = a;
        return;
      }
      a.normalise();
      Rounder::round(ctx, out, a, 0, false);
      return;
    }
    a.normalise();
    b.normalise();
    const int32_t d = a.exponent - b.exponent;
    T x = 0;
    if (d <= P - 1) {
      a.significand = T(a.significand + T(b.significand >> d));
      if (d) x = T(b.significand << (W - d));
    } else if (d < W) {
      x = T(b.significand << (W - d));
    } else {
      x = b.significand;
    }
    if (a.significand >> P) {
      x = T(T(x >> 1) | T(T(a.significand & 1) << (W - 1)));
      a.significand = T(a.significand >> 1);
      ++a.exponent;
    }
    Rounder::round(ctx, out, a, x, false);
  }

  static U exact_zero() { return U::zero(RM == 2 ? 1 : 0); }

  static KT_VFP_INLINE void add_opposite_sign(VFP_Context* ctx, U& out, U a, U b) {
    order(a, b);
    if (b.significand == 0) {
      if (a.significand == 0) {
        out = exact_zero();
      } else if (a.exponent >= 1) {
        out = a;
      } else {
        a.normalise();
        Rounder::round(ctx, out, a, 0, false);
      }
      return;
    }
    a.normalise();
    b.normalise();
    const int32_t d = a.exponent - b.exponent;
    T t;
    if (d <= P - 1) {
      a.significand = T(a.significand - T(b.significand >> d));
      t = d ? T(b.significand & T((T(1) << d) - 1)) : T(0);
    } else {
      t = b.significand;
    }
    if (t) a.significand = T(a.significand - 1);
    if (a.significand == 0 && t == 0) {
      out = exact_zero();
      return;
    }
    T x = 0;
    if (d >= W)
      x = T(~T(0));
    else if (t)
      x = T(T(0) - T(t << (W - d)));  // d >= 1 whenever t is nonzero
    if (a.significand < F::hidden_bit) {
      // Cancellation: pull the word's leading bits up into the significand.
      const int shift = count_leading_zeros64(a.significand) - (64 - P);
      a.significand = T(T(a.significand << shift) | T(x >> (W - shift)));
      x = T(x << shift);
      a.exponent -= shift;
    }
    Rounder::round(ctx, out, a, x, false);
  }

  // Special cases first; both records screened (and the second negated for subtraction).
  static KT_VFP_INLINE void add_unpacked(VFP_Context* ctx, U& out, const U& a, const U& b) {
    if (KT_VFP_LIKELY(a.exponent != F::all_ones && b.exponent != F::all_ones)) {
      if (a.sign == b.sign)
        add_same_sign(ctx, out, a, b);
      else
        add_opposite_sign(ctx, out, a, b);
      return;
    }
    T r = 0;
    if (process_nans<F, DN, Trap>(ctx, r, a.pack(), b.pack(), true)) {
      out = U::unpack(r);
      return;
    }
    if (a.is_infinity()) {
      if (b.is_infinity() && b.sign != a.sign)
        make_default_nan<F, Trap>(ctx, out, true);
      else
        out = a;
      return;
    }
    out = b;
  }

  // Product of two finite records (screened, not yet normalised); special cases are settled.
  static KT_VFP_INLINE void multiply_finite(VFP_Context* ctx, U& out, U a, U b) {
    const uint8_t sign = a.sign ^ b.sign;
    if (a.significand == 0 || b.significand == 0) {
      out = U::zero(sign);
      return;
    }
    a.normalise();
    b.normalise();
    U v;
    v.sign = sign;
    v.exponent = a.exponent + b.exponent - F::bias;
    T x;
    if constexpr (P * 2 <= 64) {
      const uint64_t prod = uint64_t(a.significand) * uint64_t(b.significand);
      if (prod >> (2 * P - 1)) {
        v.significand = T(prod >> P);
        x = T((prod & ((uint64_t(1) << P) - 1)) << (W - P));
        ++v.exponent;
      } else {
        v.significand = T(prod >> (P - 1));
        x = T((prod & ((uint64_t(1) << (P - 1)) - 1)) << (W - P + 1));
      }
    } else {
      const unsigned __int128 prod =
          (unsigned __int128)uint64_t(a.significand) * uint64_t(b.significand);
      const unsigned __int128 one = 1;
      if (prod >> (2 * P - 1)) {
        v.significand = T(prod >> P);
        x = T(uint64_t(prod & ((one << P) - 1)) << (W - P));
        ++v.exponent;
      } else {
        v.significand = T(prod >> (P - 1));
        x = T(uint64_t(prod & ((one << (P - 1)) - 1)) << (W - P + 1));
      }
    }
    Rounder::round(ctx, out, v, x, true);
  }

  static void multiply_unpacked(VFP_Context* ctx, U& out, const U& a, const U& b) {
    if (a.exponent == F::all_ones || b.exponent == F::all_ones) {
      const uint8_t sign = a.sign ^ b.sign;
      if (a.is_nan() || b.is_nan()) {
        T r = 0;
        process_nans<F, DN, Trap>(ctx, r, a.pack(), b.pack(), true);
        out = U::unpack(r);
        return;
      }
      if (a.is_zero() || b.is_zero()) {
        make_default_nan<F, Trap>(ctx, out, true);
        return;
      }
      out = U::infinity(sign);
      return;
    }
    multiply_finite(ctx, out, a, b);
  }
};

// Slot bodies shared by the layers.

template <class F, bool DN, bool FZ, int RM, bool Trap>
KT_VFP_INLINE typename F::T add_slot(VFP_Context* ctx, typename F::T a, typename F::T b,
                                     bool subtract) {
  using U = unpacked_t<F>;
  U ops[2] = {U::unpack(a), U::unpack(b)};
  screen_operands<F, FZ, Trap>(ctx, ops, 2);
  if (subtract && !ops[1].is_nan()) ops[1].sign ^= 1;
  U out;
  ArithCore<F, DN, RM, Trap, FormatRounder<F, RM, FZ, Trap>>::add_unpacked(ctx, out, ops[0],
                                                                           ops[1]);
  return out.pack();
}

// Multiply; `extended` gives 2.0 (sign XOR) for infinity times zero instead of invalid.
template <class F, bool DN, bool FZ, int RM, bool Trap>
inline typename F::T mul_slot(VFP_Context* ctx, typename F::T a, typename F::T b, bool extended) {
  using U = unpacked_t<F>;
  using T = typename F::T;
  U ops[2] = {U::unpack(a), U::unpack(b)};
  screen_operands<F, FZ, Trap>(ctx, ops, 2);
  using Core = ArithCore<F, DN, RM, Trap, FormatRounder<F, RM, FZ, Trap>>;
  U out;
  if (extended && (ops[0].exponent == F::all_ones || ops[1].exponent == F::all_ones)) {
    T r = 0;
    if (process_nans<F, DN, Trap>(ctx, r, ops[0].pack(), ops[1].pack(), true)) return r;
    const uint8_t sign = ops[0].sign ^ ops[1].sign;
    if (ops[0].is_zero() || ops[1].is_zero())
      return T(T(T(F::bias + 1) << F::M) | (sign ? F::sign_mask : T(0)));
    return U::infinity(sign).pack();
  }
  Core::multiply_unpacked(ctx, out, ops[0], ops[1]);
  return out.pack();
}

template <bool DN, bool FZ, int RM, bool Trap>
inline uint16_t bf16_add_slot(VFP_Context* ctx, uint16_t a, uint16_t b, bool subtract) {
  using U = unpacked_t<fp_single>;
  U ops[2] = {U::unpack(uint32_t(a) << 16), U::unpack(uint32_t(b) << 16)};
  screen_operands<fp_single, FZ, Trap>(ctx, ops, 2);
  if (subtract && !ops[1].is_nan()) ops[1].sign ^= 1;
  U out;
  ArithCore<fp_single, DN, RM, Trap, Bf16Rounder<RM, FZ, Trap>>::add_unpacked(ctx, out, ops[0],
                                                                              ops[1]);
  return uint16_t(out.pack() >> 16);
}

template <bool DN, bool FZ, int RM, bool Trap>
inline uint16_t bf16_mul_slot(VFP_Context* ctx, uint16_t a, uint16_t b) {
  using U = unpacked_t<fp_single>;
  U ops[2] = {U::unpack(uint32_t(a) << 16), U::unpack(uint32_t(b) << 16)};
  screen_operands<fp_single, FZ, Trap>(ctx, ops, 2);
  U out;
  ArithCore<fp_single, DN, RM, Trap, Bf16Rounder<RM, FZ, Trap>>::multiply_unpacked(ctx, out, ops[0],
                                                                                   ops[1]);
  return uint16_t(out.pack() >> 16);
}

template <bool DN, bool FZ, int RM, bool Trap>
inline uint16_t bf16_scale_slot(VFP_Context* ctx, uint16_t a, int64_t n) {
  using U = unpacked_t<fp_single>;
  const uint32_t bits = uint32_t(a) << 16;
  U v = U::unpack(bits);
  if (v.is_subnormal()) {
    if (!ctx->ah) {
      if (FZ || ctx->fiz) v.significand = 0;
      if (FZ) raise_code<Trap>(ctx, EXC_INPUT_DENORMAL);
    } else if (ctx->fiz) {
      return uint16_t(a & 0x8000u);
    } else {
      raise_code<Trap>(ctx, EXC_INPUT_DENORMAL);
    }
  }
  if (v.is_nan()) return uint16_t(process_nan<fp_single, DN, Trap>(ctx, bits, true) >> 16);
  if (v.exponent == fp_single::all_ones || v.significand == 0) return uint16_t(v.pack() >> 16);
  const int32_t k = n < -300 ? -300 : (n > 300 ? 300 : int32_t(n));
  v.normalise();
  v.exponent += k;
  U out;
  round_and_pack_bf16<RM, FZ, Trap>(ctx, out, v, 0, true);
  return uint16_t(out.pack() >> 16);
}

}  // namespace vfp
}  // namespace kt
