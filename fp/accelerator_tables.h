// Constant tables of the accelerator operations.
#pragma once

#include <cstdint>

namespace kt {
namespace vfp {

// Entries 0-7 sine-series coefficients, 8-15 cosine-series coefficients, as bit patterns.
extern const uint64_t trig_coefficient_double[16];
extern const uint32_t trig_coefficient_single[16];
extern const uint16_t trig_coefficient_half[16];

// Fraction fields of 2^(i/64) (double, single) and 2^(i/32) (half).
extern const uint64_t exp_fraction_double[64];
extern const uint32_t exp_fraction_single[64];
extern const uint16_t exp_fraction_half[32];

}  // namespace vfp
}  // namespace kt
