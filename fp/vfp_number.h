// Packed binary floating-point formats and the bit utilities the operation code is written with.
// Everything works on raw integer patterns; nothing here touches host floating point.
#pragma once

#include <cstdint>
#include <type_traits>

// Hot-path helpers are forced inline so each mode object's slot is one straight function.
#define KT_VFP_INLINE inline __attribute__((always_inline))
#define KT_VFP_LIKELY(x) __builtin_expect(!!(x), 1)
#define KT_VFP_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace kt {
namespace vfp {

// One binary format: storage type T, E exponent bits, M fraction bits, sign at bit E + M.
// E4M3 (E 4, M 3) departs from the IEEE layout: no infinities, NaN only when exponent and
// fraction are all ones.
template <typename T_, int E_, int M_>
struct VFP_number {
  using T = T_;
  static constexpr int E = E_;
  static constexpr int M = M_;
  static constexpr int width = E + M + 1;
  static constexpr int precision = M + 1;
  static constexpr bool e4m3 = (E == 4 && M == 3);
  static constexpr T sign_mask = T(T(1) << (E + M));
  static constexpr T fraction_mask = T((T(1) << M) - 1);
  static constexpr T exponent_mask = T(((T(1) << E) - 1) << M);
  static constexpr int all_ones = (1 << E) - 1;
  static constexpr int bias = (1 << (E - 1)) - 1;
  static constexpr T hidden_bit = T(T(1) << M);
  static constexpr T quiet_bit = T(T(1) << (M - 1));
  static constexpr T default_nan_bits = e4m3 ? T(0x7f) : T(exponent_mask | quiet_bit);
  static constexpr T largest_normal_bits =
      e4m3 ? T(0x7e) : T((T(all_ones - 1) << M) | fraction_mask);
  static constexpr T infinity_bits = exponent_mask;

  T bits = 0;

  constexpr VFP_number() = default;
  constexpr explicit VFP_number(T raw) : bits(raw) {}

  constexpr T raw() const { return bits; }
  void set_raw(T raw) { bits = raw; }

  constexpr unsigned sign() const { return (bits & sign_mask) ? 1u : 0u; }
  constexpr bool is_positive() const { return (bits & sign_mask) == 0; }
  constexpr unsigned exponent() const { return unsigned((bits & exponent_mask) >> M); }
  constexpr T fraction() const { return T(bits & fraction_mask); }
  constexpr int unbiased_exponent() const { return int(exponent()) - bias; }

  void set_exponent(unsigned e) {
    bits = T((bits & T(~exponent_mask)) | (T(T(e) << M) & exponent_mask));
  }
  void set_unbiased_exponent(int e) { set_exponent(unsigned(e + bias)); }
  void set_fraction(T f) { bits = T((bits & T(~fraction_mask)) | (f & fraction_mask)); }
  void set_sign(bool negative) { bits = negative ? T(bits | sign_mask) : T(bits & T(~sign_mask)); }
  void set_sign_bit() { bits = T(bits | sign_mask); }
  void clear_sign_bit() { bits = T(bits & T(~sign_mask)); }

  void make_zero_keep_sign() { bits = T(bits & sign_mask); }
  void make_infinity_keep_sign() {
    static_assert(!e4m3, "E4M3 has no infinity");
    bits = T((bits & sign_mask) | exponent_mask);
  }
  void make_nan_e4m3() { bits = T(bits | 0x7f); }
  void make_largest_normal_keep_sign() { bits = T((bits & sign_mask) | largest_normal_bits); }
  void set_quiet_bit() { bits = T(bits | quiet_bit); }

  static constexpr T default_nan(bool negative) {
    return T(default_nan_bits | (negative ? sign_mask : T(0)));
  }
  static constexpr T largest_normal(bool negative) {
    return T(largest_normal_bits | (negative ? sign_mask : T(0)));
  }
  static constexpr T infinity(bool negative) {
    return T(infinity_bits | (negative ? sign_mask : T(0)));
  }

  constexpr bool is_zero() const { return (bits & T(~sign_mask)) == 0; }
  constexpr bool is_denormal() const {
    return (bits & exponent_mask) == 0 && (bits & fraction_mask) != 0;
  }
  constexpr bool is_infinity() const { return !e4m3 && (bits & T(~sign_mask)) == exponent_mask; }
  constexpr bool is_nan() const {
    return e4m3 ? (bits & 0x7f) == 0x7f
                : ((bits & exponent_mask) == exponent_mask && (bits & fraction_mask) != 0);
  }
  constexpr bool is_quiet_nan() const { return !e4m3 && is_nan() && (bits & quiet_bit); }
  constexpr bool is_signalling_nan() const { return !e4m3 && is_nan() && !(bits & quiet_bit); }

  // Turns a denormal into the zero of its sign; reports whether it did.
  bool flush_denormal() {
    if (!is_denormal()) return false;
    make_zero_keep_sign();
    return true;
  }

  static constexpr bool equal_or_both_zero(T a, T b) {
    return a == b || T((a | b) & T(~sign_mask)) == 0;
  }
  // Ordering of two non-NaN patterns; -0 orders below +0.
  static constexpr bool greater(T a, T b) {
    if ((a & sign_mask) && (b & sign_mask)) return a < b;
    return T(a ^ sign_mask) > T(b ^ sign_mask);
  }
  static constexpr bool less(T a, T b) { return greater(b, a); }
};

using fp_e4m3 = VFP_number<uint8_t, 4, 3>;
using fp_e5m2 = VFP_number<uint8_t, 5, 2>;
using fp_half = VFP_number<uint16_t, 5, 10>;
using fp_bf16 = VFP_number<uint16_t, 8, 7>;
using fp_single = VFP_number<uint32_t, 8, 23>;
using fp_double = VFP_number<uint64_t, 11, 52>;

// Free bit utilities over raw words.
constexpr bool test_bit(uint8_t x, unsigned n) { return n < 8 && (x & (1u << n)) != 0; }
template <typename T>
constexpr T field_mask(unsigned hi, unsigned lo) {
  using U = std::make_unsigned_t<T>;
  const unsigned w = sizeof(U) * 8;
  const U upto = (hi + 1 >= w) ? U(~U(0)) : U((U(1) << (hi + 1)) - 1);
  return T(upto & U(U(~U(0)) << lo));
}
template <typename T>
constexpr T extract_field(T x, unsigned hi, unsigned lo) {
  return T((x & field_mask<T>(hi, lo)) >> lo);
}
template <typename T>
constexpr T insert_field(T x, unsigned hi, unsigned lo, T v) {
  const T m = field_mask<T>(hi, lo);
  return T((x & T(~m)) | (T(v << lo) & m));
}
// Shift right by s (left by -s); shifting by the word width or more gives 0.
template <typename T>
constexpr T signed_shift(T x, int s) {
  const int w = int(sizeof(T) * 8);
  if (s >= w || s <= -w) return 0;
  return s >= 0 ? T(x >> s) : T(x << -s);
}

inline int count_leading_zeros64(uint64_t x) { return x ? __builtin_clzll(x) : 64; }
inline int count_leading_zeros16(uint16_t x) { return x ? __builtin_clz(x) - 16 : 16; }

}  // namespace vfp
}  // namespace kt
