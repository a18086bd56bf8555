/*
 * Computes nine-bit estimates of 1/x and 1/sqrt(x) for 32- and 64-bit fixed-point fractions by
 * table lookup. The tables are filled at compile time from the entry rules, and static_asserts
 * check their ends. One template per operation turns the operand's leading bits into an index and
 * puts the entry at the top of the word; the public overloads only choose the width.
 */
#include "fp/vfp_estimates.h"

#include <array>
#include <cstddef>

namespace kt {
namespace vfp {
namespace {

// The nine-bit estimates of 1/x for x = a / 512, 256 <= a <= 511, and of 1/sqrt(x),
// 128 <= a <= 511.
constexpr uint16_t recip_rule(uint32_t a) { return recip_table_entry(a, 19); }
constexpr uint16_t rsqrt_rule(uint32_t a) { return rsqrt_table_entry(a, 256, 512, 28); }

template <std::size_t N, class Fn>
constexpr std::array<uint16_t, N> make_table(Fn fn) {
  std::array<uint16_t, N> t{};
  for (std::size_t i = 0; i < N; ++i) t[i] = fn(uint32_t(i));
  return t;
}

constexpr auto kRecipTable = make_table<256>([](uint32_t i) { return recip_rule(256 + i); });
constexpr auto kRsqrtLowTable = make_table<128>([](uint32_t i) { return rsqrt_rule(128 + i); });
constexpr auto kRsqrtHighTable =
    make_table<128>([](uint32_t i) { return rsqrt_rule(256 + 2 * i); });

static_assert(kRecipTable[0] == 511 && kRecipTable[255] == 256, "reciprocal table ends");
static_assert(kRsqrtLowTable[0] == 511 && kRsqrtLowTable[127] == 362, "low square-root table");
static_assert(kRsqrtHighTable[0] == 361 && kRsqrtHighTable[127] == 256, "high square-root table");

template <typename T>
T recip_estimate(T operand) {
  constexpr int N = int(sizeof(T) * 8);
  // Below one half the index would fall under 256 and the subtraction would wrap, so this test
  // comes first.
  if (!(operand >> (N - 1))) return T(~T(0));
  const uint32_t a = uint32_t(operand >> (N - 9));
  return T(T(kRecipTable[a - 256]) << (N - 9));
}

template <typename T>
T rsqrt_estimate(T operand) {
  constexpr int N = int(sizeof(T) * 8);
  const uint32_t top = uint32_t(operand >> (N - 2));
  if (top == 0) return T(~T(0));
  // From one half up, one entry serves two values of a, so eight leading bits are enough; below it
  // nine are read. Both then run from 128 to 255: 0x40000000 gives 128, entry 511 and result
  // 0xFF800000.
  const uint16_t r = (top & 2) ? kRsqrtHighTable[uint32_t(operand >> (N - 8)) - 128]
                               : kRsqrtLowTable[uint32_t(operand >> (N - 9)) - 128];
  return T(T(r) << (N - 9));
}

}  // namespace

uint32_t unsigned_recip_estimate(uint32_t operand) { return recip_estimate(operand); }
uint64_t unsigned_recip_estimate(uint64_t operand) { return recip_estimate(operand); }
uint32_t unsigned_rsqrt_estimate(uint32_t operand) { return rsqrt_estimate(operand); }
uint64_t unsigned_rsqrt_estimate(uint64_t operand) { return rsqrt_estimate(operand); }

}  // namespace vfp
}  // namespace kt
