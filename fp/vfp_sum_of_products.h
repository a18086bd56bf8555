// a*c + b*d on finite unpacked records with each product cut (not rounded) to the format's
// precision before the sum; only the sum is tracked to the last bit and rounded once by the
// given rounder. NaN and infinite operands are settled by the caller.
#pragma once

#include <cstdint>
#include <utility>

#include "fp/unpacked.h"

namespace kt {
namespace vfp {

// The product of two finite records, truncated to p significand bits with an unbounded exponent.
template <class F>
unpacked_t<F> truncated_product(unpacked_t<F> x, unpacked_t<F> y) {
  using U = unpacked_t<F>;
  using T = typename F::T;
  constexpr int P = F::precision;
  U p;
  p.sign = uint8_t(x.sign ^ y.sign);
  if (x.significand == 0 || y.significand == 0) return p;  // zero, exponent 0
  x.normalise();
  y.normalise();
  const unsigned __int128 prod = (unsigned __int128)uint64_t(x.significand) * uint64_t(y.significand);
  if (prod >> (2 * P - 1)) {
    p.significand = T(prod >> P);
    p.exponent = x.exponent + y.exponent - F::bias + 1;
  } else {
    p.significand = T(prod >> (P - 1));
    p.exponent = x.exponent + y.exponent - F::bias;
  }
  return p;
}

// Rounder as in ArithCore (FormatRounder raises, QuietRounder does not); the rounding is asked
// to report a tiny result that the first rounding carried to the smallest normal.
template <class F, int RM, class Rounder>
void sum_of_products_unpacked(VFP_Context* ctx, unpacked_t<F>& out, const unpacked_t<F>& a,
                              const unpacked_t<F>& b, const unpacked_t<F>& c,
                              const unpacked_t<F>& d) {
  using U = unpacked_t<F>;
  using T = typename F::T;
  constexpr int P = F::precision;
  constexpr int W = U::W;
  U X = truncated_product<F>(a, c);
  U Y = truncated_product<F>(b, d);
  if (X.exponent < Y.exponent || (X.exponent == Y.exponent && X.significand < Y.significand))
    std::swap(X, Y);
  T word = 0;
  if (Y.significand == 0) {
    if (X.significand == 0 && X.sign != Y.sign) {
      out = U::zero(RM == 2 ? 1 : 0);
      return;
    }
    Rounder::round(ctx, out, X, 0, true);
    return;
  }
  if (X.significand == 0) {
    Rounder::round(ctx, out, Y, 0, true);
    return;
  }
  const int64_t k = int64_t(X.exponent) - Y.exponent;
  if (X.sign == Y.sign) {
    if (k <= P - 1) {
      X.significand = T(X.significand + T(Y.significand >> k));
      if (k) word = T(Y.significand << (W - k));
    } else if (k < W) {
      word = T(Y.significand << (W - k));
    } else {
      word = Y.significand;  // a sticky mark below one half
    }
    while (X.significand >> P) {
      word = T(T(T(X.significand & 1) << (W - 1)) | T(word >> 1));
      X.significand = T(X.significand >> 1);
      ++X.exponent;
    }
  } else {
    T t;
    if (k <= P - 1) {
      t = k ? T(Y.significand & T((T(1) << k) - 1)) : T(0);
      X.significand = T(X.significand - T(Y.significand >> k));
    } else {
      t = Y.significand;
    }
    if (t) X.significand = T(X.significand - 1);
    if (X.significand == 0 && t == 0) {
      out = U::zero(RM == 2 ? 1 : 0);
      return;
    }
    if (k >= W)
      word = T(~T(0));
    else if (t)
      word = T(T(0) - T(t << (W - k)));
    while (X.significand < F::hidden_bit) {
      X.significand = T(T(X.significand << 1) | T(word >> (W - 1)));
      word = T(word << 1);
      --X.exponent;
    }
  }
  Rounder::round(ctx, out, X, word, true);
}

}  // namespace vfp
}  // namespace kt
