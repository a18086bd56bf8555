// Small bit, sign and packing functions of the operation templates, the exponential
// accelerator's fraction lookup, and the signed 16-bit range tests on exponent values.
// Shift counts are reduced modulo the word width, so no count is undefined behaviour.
#pragma once

#include <cstdint>
#include <type_traits>

#include "fp/accelerator_tables.h"
#include "fp/vfp_arith.h"
#include "fp/vfp_number.h"

namespace kt {
namespace vfp {

// The encoding with its sign inverted; a NaN keeps its sign when `keep_nan` is set.
template <class F>
constexpr typename F::T negate_keep_nan(typename F::T bits, bool keep_nan) {
  return (keep_nan && F(bits).is_nan()) ? bits : typename F::T(bits ^ F::sign_mask);
}

// 1 << (n mod 32), truncated to T (so a 16-bit mask of 16-31 is 0).
template <typename T>
constexpr T bit_mask(unsigned n) {
  static_assert(std::is_same<T, uint16_t>::value || std::is_same<T, uint32_t>::value,
                "bit masks are 16 or 32 bits");
  return T(uint32_t(1) << (n & 31));
}

// value with bit n set; a 16-bit value is widened to 32 bits first. n is taken modulo the
// width of the result.
constexpr uint32_t set_bit(uint16_t value, unsigned n) { return uint32_t(value) | (1u << (n & 31)); }
constexpr uint32_t set_bit(uint32_t value, unsigned n) { return value | (1u << (n & 31)); }
constexpr uint64_t set_bit(uint64_t value, unsigned n) {
  return value | (uint64_t(1) << (n & 63));
}

// Bit n of a 16-bit value (0 for n of 16 or more).
constexpr bool test_bit(uint16_t value, unsigned n) { return n < 16 && ((value >> n) & 1u) != 0; }

// Clears bit n of value and sets it again when `flag` is set; returns the value with the bit
// clear. n is taken modulo the width.
template <typename T>
inline T assign_bit(bool flag, unsigned n, T& value) {
  static_assert(std::is_same<T, uint16_t>::value || std::is_same<T, uint32_t>::value,
                "assign_bit works on 16 or 32 bits");
  constexpr unsigned width = sizeof(T) * 8;
  const T bit = T(T(1) << (n & (width - 1)));
  const T cleared = T(value & T(~bit));
  value = flag ? T(cleared | bit) : cleared;
  return cleared;
}

template <typename T>
constexpr bool is_non_negative(T value) {
  static_assert(std::is_unsigned<T>::value, "raw words only");
  return (value >> (sizeof(T) * 8 - 1)) == 0;
}

// Assembles an encoding without masking either field: the exponent is shifted to the fraction
// width and OR-ed with the fraction, then the sign bit is set when `sign` is nonzero. Only the
// bits that fit T survive (for half, the exponent's low 6 bits).
template <class F>
inline void pack_bits(typename F::T& out, unsigned sign, uint32_t exponent,
                      typename F::T fraction) {
  using T = typename F::T;
  T bits = T(T(T(exponent) << F::M) | fraction);
  if (sign) bits = T(bits | F::sign_mask);
  out = bits;
}

// The exponential accelerator's lookup: the low index bits select 2^(i/N) - 1 from the table
// (N 32 for half, 64 otherwise), the bits above become the exponent field.
template <class F>
inline typename F::T exp2_fraction(typename F::T x) {
  if constexpr (std::is_same<F, fp_half>::value) {
    return exp_accelerator_slot<fp_half>(x, exp_fraction_half, 5);
  } else if constexpr (std::is_same<F, fp_single>::value) {
    return exp_accelerator_slot<fp_single>(x, exp_fraction_single, 6);
  } else {
    static_assert(std::is_same<F, fp_double>::value, "exponential tables exist for half, single and double");
    return exp_accelerator_slot<fp_double>(x, exp_fraction_double, 6);
  }
}

// The fraction width minus one of half, single and double; 0 for the generic form.
template <class F = void>
constexpr int format_constant() {
  if constexpr (std::is_same<F, fp_half>::value || std::is_same<F, fp_single>::value ||
                std::is_same<F, fp_double>::value)
    return F::M - 1;
  else
    return 0;
}

// Range tests on exponent values held in the low 16 bits of a word, read as signed.
template <int Bound>
constexpr bool exponent_greater(uint32_t value) {
  return int16_t(uint16_t(value)) > Bound;
}
template <int Bound>
constexpr bool exponent_at_least(uint32_t value) {
  return int16_t(uint16_t(value)) >= Bound;
}

using exponent_range_predicate = bool (*)(uint32_t);
// The operation templates' eighteen range tests, in their fixed order.
constexpr exponent_range_predicate exponent_range_predicates[18] = {
    exponent_greater<4>,   exponent_at_least<-8>,  exponent_at_least<-37>, exponent_greater<5>,
    exponent_at_least<-7>, exponent_at_least<-36>, exponent_greater<20>,   exponent_greater<7>,
    exponent_at_least<-21>, exponent_greater<21>,  exponent_greater<8>,    exponent_at_least<-20>,
    exponent_greater<52>,  exponent_at_least<40>,  exponent_greater<10>,   exponent_greater<53>,
    exponent_greater<40>,  exponent_greater<11>,
};

}  // namespace vfp
}  // namespace kt
