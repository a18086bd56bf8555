// Slot bodies of the integer and fixed-point conversions and of rounding to integral, generic
// over the format with the object's modes fixed at compile time. Pure integer arithmetic.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "fp/unpacked.h"

namespace kt {
namespace vfp {

// Whether a subnormal operand of a conversion or a round to integral is read as zero. Double and
// single: FIZ silently, or the object's FZ with AH clear, raising IDC. Half: the context's FZ16
// under AH, else the object's FZ16, silently.
template <class F, bool FZ, bool Trap>
inline bool flush_conversion_operand(VFP_Context* ctx) {
  if (std::is_same<F, fp_half>::value) return ctx->ah ? ctx->fz16 : FZ;
  if (FZ && !ctx->ah) {
    raise_code<Trap>(ctx, EXC_INPUT_DENORMAL);
    return true;
  }
  return ctx->fiz;
}

// value x 2^-fraction_bits for an unsigned magnitude; `negative` steers the directed roundings,
// a flushed zero and overflow, and sets the sign. Any fraction_bits is accepted: the exponent is
// kept far enough outside the format's range that clamping changes no result.
template <class F, int RM, bool FZ, bool Trap>
inline typename F::T from_fixed_magnitude(VFP_Context* ctx, uint64_t magnitude, int fraction_bits,
                                          bool negative) {
  using T = typename F::T;
  using U = unpacked_t<F>;
  constexpr int W = U::W;
  constexpr int P = F::precision;
  if (magnitude == 0) return 0;
  const int top = 63 - count_leading_zeros64(magnitude);
  int64_t e = int64_t(top) - fraction_bits + F::bias;
  if (e < -100000) e = -100000;
  if (e > 100000) e = 100000;
  const uint64_t n = magnitude << (63 - top);
  U v;
  v.sign = negative ? 1 : 0;
  v.exponent = int32_t(e);
  v.significand = T(n >> (64 - P));
  const uint64_t rest = n << P;  // P <= 53: the bits below the significand, left-aligned
  T x;
  if constexpr (W == 64)
    x = T(rest);
  else
    x = T(T(rest >> (64 - W)) | T((rest << W) != 0 ? 1 : 0));
  U out;
  round_and_pack<F, RM, FZ, Trap>(ctx, out, v, x, true);
  return out.pack();
}

template <class F, int RM, bool FZ, bool Trap, typename I>
inline typename F::T from_fixed_slot(VFP_Context* ctx, I value, int fraction_bits) {
  using UI = std::make_unsigned_t<I>;
  if (std::is_signed<I>::value && value < 0)
    return from_fixed_magnitude<F, RM, FZ, Trap>(ctx, uint64_t(UI(UI(0) - UI(value))),
                                                 fraction_bits, true);
  return from_fixed_magnitude<F, RM, FZ, Trap>(ctx, uint64_t(UI(value)), fraction_bits, false);
}

// Operand x 2^fraction_bits rounded to an integer of type I in mode RM (5: round to odd),
// saturating with IOC. Only the low 16 bits of fraction_bits take part.
template <class F, int RM, bool FZ, bool Trap, typename I>
inline I to_fixed_slot(VFP_Context* ctx, typename F::T a, int fraction_bits) {
  using u128 = unsigned __int128;
  constexpr bool is_signed = std::is_signed<I>::value;
  constexpr int N = int(sizeof(I) * 8);
  constexpr I lo = std::numeric_limits<I>::min();
  constexpr I hi = std::numeric_limits<I>::max();
  const F n(a);
  const bool negative = n.sign() != 0;
  int exp_field = int(n.exponent());
  uint64_t S = n.fraction();
  if (n.is_denormal()) {
    // The signed targets keep a trappable input-denormal exception in every flavour.
    if (flush_conversion_operand<F, FZ, Trap || is_signed>(ctx)) return 0;
    exp_field = 1;
  } else if (exp_field == F::all_ones) {
    raise_code<Trap>(ctx, EXC_INVALID);
    if (S != 0) return 0;
    return negative ? lo : hi;
  } else if (exp_field == 0) {
    return 0;
  } else {
    S |= uint64_t(1) << F::M;
  }
  const int k = int(int16_t(fraction_bits)) + exp_field - (F::bias + F::M);
  u128 mag;
  bool inexact = false;
  if (k >= 0) {
    if (k >= 64) {  // at least 2^64: beyond every target
      raise_code<Trap>(ctx, EXC_INVALID);
      return negative ? (is_signed ? lo : I(0)) : hi;
    }
    mag = u128(S) << k;
  } else {
    const int r = -k;
    uint64_t q;
    bool above_half, at_half;
    if (r >= 64) {  // S < 2^54: the dropped part is nonzero and below one half
      q = 0;
      inexact = true;
      above_half = at_half = false;
    } else {
      q = S >> r;
      const uint64_t f = S & ((uint64_t(1) << r) - 1);
      const uint64_t half = uint64_t(1) << (r - 1);
      inexact = f != 0;
      above_half = f > half;
      at_half = f == half;
    }
    bool up = false;
    if (inexact) {
      switch (RM) {
        case 0:
          up = above_half || (at_half && (q & 1));
          break;
        case 1:
          up = !negative;
          break;
        case 2:
          up = negative;
          break;
        case 4:
          up = above_half || at_half;
          break;
        default:
          break;
      }
    }
    mag = u128(q) + (up ? 1 : 0);
    // Round to odd: the truncated value with its last bit marking that bits were dropped.
    if (RM == 5 && inexact) mag |= 1;
  }
  if (negative) {
    const u128 limit = is_signed ? (u128(1) << (N - 1)) : u128(0);
    if (mag > limit) {
      raise_code<Trap>(ctx, EXC_INVALID);
      return is_signed ? lo : I(0);
    }
    if (inexact) raise_code<Trap>(ctx, EXC_INEXACT);
    return I(std::make_unsigned_t<I>(0) - std::make_unsigned_t<I>(mag));
  }
  if (mag > u128(std::make_unsigned_t<I>(hi))) {
    raise_code<Trap>(ctx, EXC_INVALID);
    return hi;
  }
  if (inexact) raise_code<Trap>(ctx, EXC_INEXACT);
  return I(mag);
}

// Truncation toward zero keeping the low 32 bits; the exactness (4 exact, 0 not) goes to the
// sink unless the sink takes the result over.
template <class F, bool FZ, bool Trap>
inline int32_t to_s32_modular_slot(VFP_Context* ctx, typename F::T a, int fraction_bits) {
  const F n(a);
  const bool negative = n.sign() != 0;
  int exp_field = int(n.exponent());
  uint64_t S = n.fraction();
  uint32_t result = 0;
  bool exact = false;
  if (exp_field == F::all_ones) {
    raise_code<Trap>(ctx, EXC_INVALID);
  } else if (n.is_denormal() && flush_conversion_operand<F, FZ, Trap>(ctx)) {
    // a flushed operand converts to 0, not exactly
  } else if (n.is_zero()) {
    exact = !negative;
  } else {
    if (exp_field == 0)
      exp_field = 1;
    else
      S |= uint64_t(1) << F::M;
    const int k = int(int16_t(fraction_bits)) + exp_field - (F::bias + F::M);
    const uint64_t limit = negative ? 0x80000000u : 0x7fffffffu;
    if (k < 0) {
      const int r = -k;
      if (r > F::M + 1) {
        raise_code<Trap>(ctx, EXC_INEXACT);
      } else {
        const uint64_t q = S >> r;
        result = negative ? uint32_t(0u - uint32_t(q)) : uint32_t(q);
        if (q > limit)
          raise_code<Trap>(ctx, EXC_INVALID);
        else if (S & ((uint64_t(1) << r) - 1))
          raise_code<Trap>(ctx, EXC_INEXACT);
        else
          exact = true;
      }
    } else if (k >= 32) {
      raise_code<Trap>(ctx, EXC_INVALID);
    } else {
      const unsigned __int128 V = (unsigned __int128)S << k;
      result = negative ? uint32_t(0u - uint32_t(uint64_t(V))) : uint32_t(uint64_t(V));
      if (V > limit)
        raise_code<Trap>(ctx, EXC_INVALID);
      else
        exact = true;
    }
  }
  if (!ctx->conversion_result_overridden()) ctx->report_result(exact ? 4 : 0);
  return int32_t(result);
}

// Rounding to an integral value of the same format in the given rounding (0-4; others are
// clamped into that range as the context clamps its mode).
template <class F, bool DN, bool FZ, bool Trap>
inline typename F::T round_to_integral_slot(VFP_Context* ctx, typename F::T a, int rounding,
                                            bool quiet_inexact) {
  using T = typename F::T;
  const F n(a);
  if (n.is_nan()) return process_nan<F, DN, Trap>(ctx, a, true);
  if (n.is_infinity() || n.is_zero()) return a;
  const T sign_bit = T(a & F::sign_mask);
  const bool negative = sign_bit != 0;
  const int rm = rounding < 0 ? 0 : (rounding > 4 ? 4 : rounding);
  int exp_field = int(n.exponent());
  T S = n.fraction();
  if (n.is_denormal()) {
    if (flush_conversion_operand<F, FZ, Trap>(ctx)) return sign_bit;
    exp_field = 1;
  } else {
    S = T(S | F::hidden_bit);
  }
  const int nb = (F::bias + F::M) - exp_field;
  if (nb <= 0) return a;
  const T one = T(T(F::bias) << F::M);
  if (nb >= F::M + 1) {
    if (!quiet_inexact) raise_code<Trap>(ctx, EXC_INEXACT);
    // S x 2^-nb: at least a half exactly when nb is M + 1 (S carries its hidden bit then).
    const bool at_least_half = nb == F::M + 1;
    const bool exactly_half = at_least_half && S == F::hidden_bit;
    bool to_one;
    switch (rm) {
      case 0:
        to_one = at_least_half && !exactly_half;
        break;
      case 1:
        to_one = !negative;
        break;
      case 2:
        to_one = negative;
        break;
      case 4:
        to_one = at_least_half;
        break;
      default:
        to_one = false;
        break;
    }
    return to_one ? T(sign_bit | one) : sign_bit;
  }
  const T low_mask = T((T(1) << nb) - 1);
  const T f = T(S & low_mask);
  if (f == 0) return a;
  if (!quiet_inexact) raise_code<Trap>(ctx, EXC_INEXACT);
  const T half = T(T(1) << (nb - 1));
  bool up;
  switch (rm) {
    case 0:
      up = f > half || (f == half && ((S >> nb) & 1));
      break;
    case 1:
      up = !negative;
      break;
    case 2:
      up = negative;
      break;
    case 4:
      up = f >= half;
      break;
    default:
      up = false;
      break;
  }
  T s = T(S & T(~low_mask));
  if (up) s = T(s + (T(1) << nb));
  // Subnormals never get here (they are below one half), so s keeps its hidden bit.
  if (s >> (F::M + 1)) {
    s = T(s >> 1);
    ++exp_field;
  }
  return T(sign_bit | T(T(exp_field) << F::M) | T(s & F::fraction_mask));
}

// -2^(width-1) in the format. Half cannot hold -2^15 and beyond; it gets its most negative
// finite value, -65504, an integral value like the other formats' answer.
template <class F>
constexpr typename F::T most_negative_integer(int width) {
  using T = typename F::T;
  const int e = width - 1 + F::bias;
  if (e >= F::all_ones) return F::largest_normal(true);
  return T(F::sign_mask | T(T(e) << F::M));
}

// Round to integral, then require the value to fit a signed integer of `width` bits (1 to 64;
// others clamped); else -2^(width-1) with IOC. `rounded` is the object's own slot 115-117.
template <class F, bool FZ, bool Trap, class RoundFn>
inline typename F::T round_to_integral_range_slot(VFP_Context* ctx, typename F::T a, int rounding,
                                                  int width, RoundFn rounded) {
  using T = typename F::T;
  if (width < 1) width = 1;
  if (width > 64) width = 64;
  const F n(a);
  if (n.is_zero()) return a;
  if (n.is_denormal() && flush_conversion_operand<F, FZ, Trap>(ctx)) return T(a & F::sign_mask);
  const T most_negative = most_negative_integer<F>(width);
  if (n.exponent() == unsigned(F::all_ones)) {
    raise_code<Trap>(ctx, EXC_INVALID);
    return most_negative;
  }
  const T c = rounded(a, rounding);
  const F rc(c);
  const bool in_range =
      rc.is_zero() || int(rc.exponent()) < F::bias + width - 1 || c == most_negative;
  if (in_range) {
    if (c != a) raise_code<Trap>(ctx, EXC_INEXACT);
    return c;
  }
  raise_code<Trap>(ctx, EXC_INVALID);
  return most_negative;
}

}  // namespace vfp
}  // namespace kt
