// Integer reciprocal and reciprocal-square-root estimates of a fixed-point fraction in [0, 1)
// (top bit worth one half): nine significant bits in the top of the word, all ones when the
// operand is below the estimate's range. Pure functions of the operand.
#pragma once

#include <cstdint>

namespace kt {
namespace vfp {

uint32_t unsigned_recip_estimate(uint32_t operand);
uint64_t unsigned_recip_estimate(uint64_t operand);
uint32_t unsigned_rsqrt_estimate(uint32_t operand);
uint64_t unsigned_rsqrt_estimate(uint64_t operand);

}  // namespace vfp
}  // namespace kt
