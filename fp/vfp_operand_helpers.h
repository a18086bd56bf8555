// Operand tests, NaN making and constants used around the arithmetic of the operation
// templates: tests on unpacked operands (none reads the sign), tests and constants on packed
// encodings, and the NaN and policy decisions that read the mode context.
#pragma once

#include <cstdint>
#include <type_traits>

#include "fp/unpacked.h"

namespace kt {
namespace vfp {

// The IEEE format of a raw word width (16 bits: half).
template <typename T>
struct ieee_format;
template <>
struct ieee_format<uint16_t> {
  using type = fp_half;
};
template <>
struct ieee_format<uint32_t> {
  using type = fp_single;
};
template <>
struct ieee_format<uint64_t> {
  using type = fp_double;
};
template <typename T>
using ieee_format_t = typename ieee_format<T>::type;

// ---- Unpacked operands --------------------------------------------------------------------

template <class F, class... More>
inline bool any_denormal(const unpacked_t<F>& a, const More&... more) {
  static_assert((std::is_same<More, unpacked_t<F>>::value && ...), "operands of one format");
  return a.is_subnormal() || (... || more.is_subnormal());
}
template <class F, class... More>
inline bool any_nan(const unpacked_t<F>& a, const More&... more) {
  static_assert((std::is_same<More, unpacked_t<F>>::value && ...), "operands of one format");
  return a.is_nan() || (... || more.is_nan());
}

// The operand quieted (quiet bit and infinity exponent set, sign kept); invalid when `signal`.
// Callers pass NaNs.
template <class F, bool Trap>
inline void quiet_nan_operand(VFP_Context* ctx, unpacked_t<F>& out, const unpacked_t<F>& a,
                              bool signal) {
  out = a;
  out.make_quiet_nan();
  if (signal) raise_code<Trap>(ctx, EXC_INVALID);
}

// A signalling NaN gets its quiet bit (and, with `signal`, raises invalid); every other value,
// quiet NaNs included, passes unchanged.
template <class F, bool Trap>
inline void quiet_signalling_nan(VFP_Context* ctx, typename F::T& out, typename F::T value,
                                 bool signal) {
  const F n(value);
  out = value;
  if (!n.is_signalling_nan()) return;
  out = typename F::T(value | F::quiet_bit);
  if (signal) raise_code<Trap>(ctx, EXC_INVALID);
}

// The input-denormal decision of an operation object: writes the flag byte and returns the
// answer, by the object's flush setting (FZ16 for half) and the context's AH, FIZ and FZ16.
template <class F, bool FZ>
inline bool input_denormal_policy(const VFP_Context* ctx, uint8_t& flag) {
  constexpr bool half = std::is_same<F, fp_half>::value;
  if (ctx->ah) {
    flag = 1;
    return half ? ctx->fz16 : ctx->fiz;
  }
  flag = FZ ? 0 : 1;
  if (FZ) return true;
  return half ? false : ctx->fiz;
}

// ---- Packed encodings ---------------------------------------------------------------------

template <class F>
constexpr bool either_nan(typename F::T a, typename F::T b) {
  return F(a).is_nan() || F(b).is_nan();
}
template <class F>
constexpr bool either_denormal(typename F::T a, typename F::T b) {
  return F(a).is_denormal() || F(b).is_denormal();
}
template <typename T>
constexpr bool signs_differ(T a, T b) {
  static_assert(std::is_unsigned<T>::value, "raw words only");
  return ((a ^ b) >> (sizeof(T) * 8 - 1)) != 0;
}

// Whether the value, before any rounding, lies in the range of a signed n-bit integer
// [-2^(n-1), 2^(n-1)); zeros and denormals do, infinities and NaNs do not.
template <class F>
constexpr bool fits_signed_integer(typename F::T value, int n) {
  const F v(value);
  if (v.exponent() == 0) return true;
  if (v.exponent() == unsigned(F::all_ones)) return false;
  const int e = v.unbiased_exponent();
  if (e < n - 1) return true;
  return v.sign() && e == n - 1 && v.fraction() == 0;
}

// The exponent of the value's last place plus k (a denormal counts as exponent field 1).
template <class F>
constexpr int last_place_exponent(typename F::T value, int k) {
  const F v(value);
  const int e = v.is_denormal() ? 1 : int(v.exponent());
  return k + e - (F::bias + F::M);
}

template <class F>
constexpr typename F::T significand_with_hidden_bit(typename F::T value) {
  return typename F::T(F(value).fraction() | F::hidden_bit);
}
// The significand as stored: a denormal's fraction alone, otherwise with the hidden bit (so
// a zero gives the hidden bit).
template <class F>
constexpr typename F::T significand_of(typename F::T value) {
  const F v(value);
  return v.is_denormal() ? v.fraction() : typename F::T(v.fraction() | F::hidden_bit);
}

template <class F>
constexpr std::make_signed_t<typename F::T> unbiased_exponent(typename F::T value) {
  return std::make_signed_t<typename F::T>(int(F(value).exponent()) - F::bias);
}
template <class F>
inline void set_unbiased_exponent(typename F::T& value, int32_t e) {
  F v(value);
  v.set_unbiased_exponent(e);
  value = v.raw();
}
template <class F>
inline void set_quiet_bit(typename F::T& value) {
  F v(value);
  v.set_quiet_bit();
  value = v.raw();
}

// -2^(n-1): the exponent field is written from the low bits of n + bias - 1 and the sign then
// overrides the top one, as the integer conversions expect for n up to the integer width.
template <class F>
inline void negative_power_of_two(typename F::T& out, int32_t n) {
  using T = typename F::T;
  out = T(T(T(uint64_t(int64_t(n) + F::bias - 1)) << F::M) | F::sign_mask);
}

template <class F>
inline void constant_zero(typename F::T& out, bool negative) {
  out = negative ? F::sign_mask : typename F::T(0);
}
template <class F>
inline void constant_one(typename F::T& out, bool negative) {
  out = typename F::T(typename F::T(typename F::T(F::bias) << F::M) |
                      (negative ? F::sign_mask : typename F::T(0)));
}
template <class F>
inline void constant_one_and_half(typename F::T& out, bool negative) {
  constant_one<F>(out, negative);
  out = typename F::T(out | F::quiet_bit);
}
template <class F>
inline void constant_two(typename F::T& out, bool negative) {
  out = typename F::T(typename F::T(typename F::T(F::bias + 1) << F::M) |
                      (negative ? F::sign_mask : typename F::T(0)));
}

}  // namespace vfp
}  // namespace kt
