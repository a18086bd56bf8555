// The expected result of a floating-point far atomic, computed without the floating-point
// library: sums by the host unit (SSE under fesetround with MXCSR FTZ and DAZ for single and
// double; half and bfloat16 through the exact float sum, narrowed by F16C and by MPFR), maximum
// and minimum by the NaN and signed-zero rules written out as a table.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace fp_oracle {

enum class Format { Half, Single, Double, BFloat16 };

const char* nameOf(Format f);
unsigned bytesOf(Format f);
uint64_t defaultNaN(Format f);
// The format a code computes in at an access of the given width; false when the executor has no
// such operation (bfloat16 codes above 16 bits, every one-byte access, codes outside 17 to 26).
bool formatOf(uint8_t code, unsigned bytes, Format& format);

// Control value bits.
constexpr uint32_t kFIZ = 1u << 0;
constexpr uint32_t kFZ16 = 1u << 19;
constexpr uint32_t kFZ = 1u << 24;
constexpr uint32_t rounding(unsigned mode) { return (mode & 3u) << 22; } // 0 RN, 1 RP, 2 RM, 3 RZ

// The new memory value of code (17 to 26) on memory value a and operand b.
uint64_t expected(uint8_t code, Format f, uint64_t a, uint64_t b, uint32_t control);

bool hostHasF16C();

// Operands of every class: signed zeros, smallest, largest and middle subnormals, smallest and
// largest normals, ones, infinities, quiet and signalling NaNs of either sign.
std::vector<uint64_t> edgeValues(Format f);
// A random pattern: often an edge value, often a value near other (for cancellation and ties),
// otherwise any bits.
uint64_t randomValue(std::mt19937_64& rng, Format f, uint64_t other);

} // namespace fp_oracle
