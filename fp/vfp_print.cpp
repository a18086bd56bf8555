#include "fp/vfp_print.h"

#include <cinttypes>
#include <cstdio>

namespace kt {
namespace vfp {
namespace {

// Body of the text: class name, or the significand bits grouped by five from the bottom and the
// power of two.
template <typename T, int E, int M, int Bias>
std::string format_bits(T bits) {
  const bool negative = (bits >> (E + M)) & 1;
  const unsigned exponent = unsigned((bits >> M) & ((T(1) << E) - 1));
  const T fraction = T(bits & ((T(1) << M) - 1));
  std::string s = negative ? "-" : "+";
  if (exponent == (1u << E) - 1) {
    if (fraction == 0)
      s += "Infinity";
    else
      s += ((fraction >> (M - 1)) & 1) ? "QNaN" : "SNaN";
  } else if (exponent == 0 && fraction == 0) {
    s += "0.0";
  } else {
    s += exponent ? "1." : "0.";
    for (int i = M - 1; i >= 0; --i) {
      s += ((fraction >> i) & 1) ? '1' : '0';
      if (i % 5 == 0) s += ' ';
    }
    char power[32];
    std::snprintf(power, sizeof power, "* 2^%d", exponent ? int(exponent) - Bias : 1 - Bias);
    s += power;
  }
  return s;
}

}  // namespace

std::string format_single_bits(const uint32_t& bits) {
  char raw[24];
  std::snprintf(raw, sizeof raw, " [0x%08" PRIx32 "]", bits);
  return format_bits<uint32_t, 8, 23, 127>(bits) + raw;
}

std::string format_double_bits(const uint64_t& bits) {
  char raw[32];
  std::snprintf(raw, sizeof raw, " [0x%016" PRIx64 "]", bits);
  return format_bits<uint64_t, 11, 52, 1023>(bits) + raw;
}

}  // namespace vfp
}  // namespace kt
