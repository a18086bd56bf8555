// Diagnostic text of a single- or double-precision bit pattern: sign, class or binary
// significand with its power of two, and the raw bits.
#pragma once

#include <cstdint>
#include <string>

namespace kt {
namespace vfp {

std::string format_single_bits(const uint32_t& bits);
std::string format_double_bits(const uint64_t& bits);

}  // namespace vfp
}  // namespace kt
