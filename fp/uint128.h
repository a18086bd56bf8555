// The library's 128-bit unsigned integer: modular arithmetic, shifts that give 0 at 128 or more,
// and mixed operations with signed 32-bit integers widened by sign extension.
#pragma once

#include <cstdint>

namespace kt {
namespace vfp {

class uint128_t {
 public:
  uint64_t low = 0;
  uint64_t high = 0;

  constexpr uint128_t() = default;
  constexpr explicit uint128_t(uint16_t v) : low(v) {}
  constexpr uint128_t(uint64_t lo, uint64_t hi) : low(lo), high(hi) {}

  constexpr uint128_t operator>>(uint32_t n) const {
    if (n >= 128) return {};
    if (n >= 64) return {high >> (n - 64), 0};
    if (n == 0) return *this;
    return {(low >> n) | (high << (64 - n)), high >> n};
  }
  constexpr uint128_t operator<<(uint32_t n) const {
    if (n >= 128) return {};
    if (n >= 64) return {0, low << (n - 64)};
    if (n == 0) return *this;
    return {low << n, (high << n) | (low >> (64 - n))};
  }
  constexpr bool operator==(int32_t v) const {
    const uint128_t w = widen(v);
    return low == w.low && high == w.high;
  }
  constexpr bool operator!=(int32_t v) const { return !(*this == v); }
  constexpr bool operator<(const uint128_t& o) const {
    return high != o.high ? high < o.high : low < o.low;
  }
  constexpr uint128_t operator-(int32_t v) const {
    const uint128_t w = widen(v);
    const uint64_t borrow = low < w.low ? 1 : 0;
    return {low - w.low, high - borrow - w.high};
  }
  constexpr uint128_t operator&(const uint128_t& o) const { return {low & o.low, high & o.high}; }
  constexpr uint128_t operator&(uint32_t v) const { return {low & v, 0}; }
  constexpr uint128_t operator&(uint16_t v) const { return {low & v, 0}; }
  uint128_t& operator|=(int32_t v) {
    const uint128_t w = widen(v);
    low |= w.low;
    high |= w.high;
    return *this;
  }
  uint128_t& operator+=(const uint128_t& o) {
    const uint64_t lo = low + o.low;
    high += o.high + (lo < low ? 1 : 0);
    low = lo;
    return *this;
  }
  uint128_t& operator-=(const uint128_t& o) {
    const uint64_t borrow = low < o.low ? 1 : 0;
    low -= o.low;
    high -= o.high + borrow;
    return *this;
  }
  uint128_t& operator&=(const uint128_t& o) {
    low &= o.low;
    high &= o.high;
    return *this;
  }
  uint128_t& operator|=(const uint128_t& o) {
    low |= o.low;
    high |= o.high;
    return *this;
  }
  uint128_t& operator--() {
    if (low-- == 0) --high;
    return *this;
  }
  uint128_t operator--(int) {
    const uint128_t before = *this;
    --*this;
    return before;
  }

 private:
  static constexpr uint128_t widen(int32_t v) {
    return {uint64_t(int64_t(v)), v < 0 ? ~uint64_t(0) : 0};
  }
};

}  // namespace vfp
}  // namespace kt
