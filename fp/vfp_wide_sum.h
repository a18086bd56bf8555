// The wide signed-magnitude sum of unpacked singles: the scaled dot products' 128-bit
// fixed-point accumulator (bit k worth 2^(k-64)) with the helpers the operation families use
// around it. Magnitudes that do not fit are recorded as an overflow, never wrapped.
#pragma once

#include <cstdint>

#include "fp/unpacked.h"
#include "fp/vfp_scaled.h"

namespace kt {
namespace vfp {

struct wide_sum_t : dot_accumulator {
  wide_sum_t() = default;
  // A zero keeps its own sign (an empty accumulator would turn a lone -0 positive).
  explicit wide_sum_t(const unpacked_t<fp_single>& v) {
    if (v.exponent < fp_single::all_ones && v.significand == 0)
      sign = v.sign;
    else
      add(v);
  }

  uint64_t low() const { return uint64_t(magnitude); }
  uint64_t high() const { return uint64_t(magnitude >> 64); }

  void clear() { *this = wide_sum_t(); }

  void accumulate(const unpacked_t<fp_single>& v) { add(v); }
  // Adds v * 2^s; a subnormal v is normalised first so the exponent can move freely.
  void accumulate_scaled(unpacked_t<fp_single> v, int32_t s) {
    v.normalise();
    // Far outside the window every exponent behaves alike; clamping keeps the sum in range.
    const int64_t e = int64_t(v.exponent) + s;
    v.exponent = int32_t(e < -100000 ? -100000 : (e > 100000 ? 100000 : e));
    add(v);
  }
  // Whether v * 2^s lies wholly inside the fixed-point window (its top bit from bit 0 to 127).
  static bool fits_window(unpacked_t<fp_single> v, int32_t s) {
    v.normalise();
    return uint64_t(int64_t(s) + v.exponent - 63) <= 127u;
  }
  // The unbiased-exponent bound that callers test an operand against when it does not fit.
  static int32_t upper_exponent_limit(int32_t s) { return 34 - s; }
};

template <class F>
inline void unpacked_t<F>::add_magnitudes(wide_sum_t& sum, const unpacked_t& v) {
  static_assert(std::is_same<F, fp_single>::value, "the wide sum adds singles");
  sum.add(v);
}

}  // namespace vfp
}  // namespace kt
