// Integer reciprocal and reciprocal-square-root estimates of a fixed-point fraction in [0, 1)
// (top bit worth one half): nine significant bits in the top of the word, all ones when the
// operand is below the estimate's range. Pure functions of the operand.
#pragma once

#include <cstdint>

namespace kt {
namespace vfp {

// Reciprocal table entry for an interval start a of a 9- or 12-bit table: (2^k / (2a + 1) + 1) / 2.
constexpr uint16_t recip_table_entry(uint32_t a, unsigned k) {
  return uint16_t(((uint64_t(1) << k) / (2 * uint64_t(a) + 1) + 1) / 2);
}

// Reciprocal-square-root table entry: b is the smallest integer not below `floor_b` with
// a' (b + 1)^2 >= 2^k, where a' is 2a + 1 below `threshold` and 2((a & ~1) + 1) from it on
// (the lowest bit of a is dropped there); the entry is (b + 1) / 2.
constexpr uint16_t rsqrt_table_entry(uint32_t a, uint32_t threshold, uint64_t floor_b, unsigned k) {
  const uint64_t ap = a < threshold ? 2 * uint64_t(a) + 1 : 2 * (uint64_t(a & ~1u) + 1);
  const uint64_t bound = uint64_t(1) << k;
  uint64_t b = floor_b;
  while (ap * (b + 1) * (b + 1) < bound) ++b;
  return uint16_t((b + 1) / 2);
}

uint32_t unsigned_recip_estimate(uint32_t operand);
uint64_t unsigned_recip_estimate(uint64_t operand);
uint32_t unsigned_rsqrt_estimate(uint32_t operand);
uint64_t unsigned_rsqrt_estimate(uint64_t operand);

}  // namespace vfp
}  // namespace kt
