// Arithmetic cores shared by every mode object, generic over the format, the modes fixed at
// compile time (DN, FZ, RMode) and the flavour (whether raises may trap).
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "fp/unpacked.h"
#include "fp/vfp_scale.h"

namespace kt {
namespace vfp {

// The final rounding step an arithmetic core hands its exact result to.
template <class F, int RM, bool FZ, bool Trap>
struct FormatRounder {
  static KT_VFP_INLINE void round(VFP_Context* ctx, unpacked_t<F>& out, const unpacked_t<F>& v,
                                  typename F::T x, bool carry_underflow) {
    round_and_pack<F, RM, FZ, Trap>(ctx, out, v, x, carry_underflow);
  }
};

template <class F, int RM, bool FZ, bool Trap>
struct QuietRounder {
  static KT_VFP_INLINE void round(VFP_Context* ctx, unpacked_t<F>& out, const unpacked_t<F>& v,
                                  typename F::T x, bool carry_underflow) {
    round_and_pack<F, RM, FZ, Trap, true>(ctx, out, v, x, carry_underflow);
  }
};

template <int RM, bool FZ, bool Trap>
struct Bf16Rounder {
  static KT_VFP_INLINE void round(VFP_Context* ctx, unpacked_t<fp_single>& out,
                                  const unpacked_t<fp_single>& v, uint32_t x,
                                  bool carry_underflow) {
    round_and_pack_bf16<RM, FZ, Trap>(ctx, out, v, x, carry_underflow);
  }
};

// Significand cores of multiply, divide and square root. Each leaves a P-bit significand
// (hidden bit set) and a 64-bit extension word whose top bit weighs half a unit in the last
// place and whose bit 0 is sticky, the form both the fast finish and the rounding engine take.

using wide_t = unsigned __int128;

inline int count_leading_zeros128(wide_t v) {
  const uint64_t hi = uint64_t(v >> 64);
  return hi ? __builtin_clzll(hi) : 64 + count_leading_zeros64(uint64_t(v));
}

// (hi:lo) / d and the remainder; the quotient must fit 64 bits (hi < d).
KT_VFP_INLINE uint64_t divide_128_by_64(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& rem) {
#if defined(__x86_64__)
  uint64_t q;
  asm("divq %4" : "=a"(q), "=d"(rem) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  return q;
#else
  const wide_t n = (wide_t(hi) << 64) | lo;
  rem = uint64_t(n % d);
  return uint64_t(n / d);
#endif
}

// Product of two normalised P-bit significands; `carry` is 1 when it is 2 or more.
template <int P>
KT_VFP_INLINE void multiply_significands(uint64_t a, uint64_t b, uint64_t& sig, uint64_t& x,
                                         int& carry) {
  if constexpr (2 * P <= 64) {
    const uint64_t p = a * b;
    carry = int(p >> (2 * P - 1));
    const uint64_t n = p << (64 - 2 * P + 1 - carry);
    sig = n >> (64 - P);
    x = n << P;
  } else {
    const wide_t p = wide_t(a) * b;
    carry = int(uint64_t(p >> (2 * P - 1)));
    const wide_t n = p << (128 - 2 * P + 1 - carry);
    const uint64_t hi = uint64_t(n >> 64);
    sig = hi >> (64 - P);
    x = (hi << P) | uint64_t(uint64_t(n) != 0);
  }
}

// Quotient of two normalised P-bit significands; `borrow` is 1 when it is below 1.
template <int P>
KT_VFP_INLINE void divide_significands(uint64_t a, uint64_t b, uint64_t& sig, uint64_t& x,
                                       int& borrow) {
  uint64_t q, rem;
  if constexpr (P <= 32) {
    const uint64_t n = a << (64 - P);
    q = n / b;
    rem = n % b;
  } else {
    // a * 2^63 / b with the divisor's top bit set: 63 or 64 quotient bits.
    q = divide_128_by_64(a << (63 - P), 0, b << (64 - P), rem);
  }
  const int lz = count_leading_zeros64(q);
  borrow = P <= 32 ? lz - (P - 1) : lz;
  const uint64_t n = q << lz;
  sig = n >> (64 - P);
  x = (n << P) | uint64_t(rem != 0);
}

// 1/sqrt over [1/4, 1) in 30-bit fixed point, linear on each of 192 equal steps: the value
// y at the step's midpoint and the slope's magnitude y^3/8 scaled by 2^32, for a 32-bit
// fraction. The seed of the square root's Newton iteration, good to about 15 bits.
struct RootSeedTable {
  uint32_t y[192] = {};
  uint32_t slope[192] = {};
  static constexpr uint64_t isqrt(uint64_t v) {
    uint64_t r = 0;
    for (uint64_t bit = uint64_t(1) << 62; bit; bit >>= 2) {
      if (v >= r + bit) {
        v -= r + bit;
        r = (r >> 1) + bit;
      } else {
        r >>= 1;
      }
    }
    return r;
  }
  constexpr RootSeedTable() {
    for (int i = 0; i < 192; ++i) {
      const uint64_t y30 = isqrt(uint64_t((wide_t(1) << 69) / uint64_t(2 * (64 + i) + 1)));
      y[i] = uint32_t(y30);
      slope[i] = uint32_t((wide_t(y30) * y30 * y30) >> 61);
    }
  }
};
inline constexpr RootSeedTable root_seed{};

// Root of a normalised P-bit significand m whose unbiased exponent has parity `odd`: the
// integer root r of X = m << (P + 3 + odd), which lies in [2^(P+1), 2^(P+2)), from a Newton
// estimate corrected to be exact; r's low two bits and the remainder form the extension word.
template <int P>
KT_VFP_INLINE void root_significand(uint64_t m, int odd, uint64_t& sig, uint64_t& x) {
  // X's top 32 bits as a fraction a in [1/4, 1), then 1/sqrt(a) in Q.30 by one Newton step.
  uint64_t a;
  if constexpr (P > 31)
    a = m >> (P - 31 - odd);
  else
    a = m << (31 - P + odd);
  const uint64_t step = (a >> 24) - 64;
  const int64_t offset = int64_t(a & 0xffffff) - (int64_t(1) << 23);  // from the midpoint
  uint64_t y = uint64_t(int64_t(root_seed.y[step]) -
                        ((int64_t(root_seed.slope[step]) * offset) >> 32));
  const uint64_t u = (a * ((y * y) >> 30)) >> 32;
  y = (y * ((uint64_t(3) << 30) - u)) >> 31;
  const uint64_t s = (a * y) >> 30;  // sqrt(a) in Q.32
  uint64_t r;
  if constexpr (P > 30) {
    // One Newton step on the root, its division by 2r done as a product with 1/sqrt(a). X and
    // the estimate's square agree in their top bits, so the residual is a 64-bit word:
    // X - r^2 = ((m << (63 - P + odd)) - s^2) << (2P - 60), the word exact modulo 2^64.
    const int64_t residual = int64_t((m << (63 - P + odd)) - s * s);
    r = (s << (P - 30)) + uint64_t(int64_t((__int128(residual) * int64_t(y)) >> (93 - P)));
  } else {
    r = s >> (30 - P);
  }
  // The remainder X - r^2 is small, so its low 64 bits are exact.
  int64_t rem = int64_t((m << (P + 3 + odd)) - r * r);
  while (rem < 0) {
    rem += int64_t(2 * r - 1);
    --r;
  }
  while (rem > int64_t(2 * r)) {
    ++r;
    rem -= int64_t(2 * r - 1);
  }
  sig = r >> 2;
  x = (r << 62) | uint64_t(rem != 0);
}

// An extension word narrowed to the format's width, the dropped bits kept as sticky.
template <typename T>
KT_VFP_INLINE T narrow_word(uint64_t x) {
  constexpr int drop = 64 - int(sizeof(T) * 8);
  if constexpr (drop == 0)
    return x;
  else
    return T((x >> drop) | uint64_t((x & ((uint64_t(1) << drop) - 1)) != 0));
}

template <class F, bool DN, int RM, bool Trap, class Rounder>
struct ArithCore {
  using T = typename F::T;
  using U = unpacked_t<F>;
  static constexpr int W = U::W;
  static constexpr int P = F::precision;

  // Larger magnitude first (subnormals compare by significand); written to compile to
  // conditional moves, as the order of random operands is unpredictable.
  static KT_VFP_INLINE void order(U& a, U& b) {
    const uint64_t ka = (uint64_t(uint32_t(a.exponent)) << P) | uint64_t(a.significand);
    const uint64_t kb = (uint64_t(uint32_t(b.exponent)) << P) | uint64_t(b.significand);
    const bool swap = ka < kb;
    const U x = swap ? b : a;
    const U y = swap ? a : b;
    a = x;
    b = y;
  }

  static KT_VFP_INLINE void add_same_sign(VFP_Context* ctx, U& out, U a, U b) {
    order(a, b);
    if (b.significand == 0) {
      if (a.exponent >= 1) {
        out = a;
        return;
      }
      a.normalise();
      Rounder::round(ctx, out, a, 0, false);
      return;
    }
    a.normalise();
    b.normalise();
    const int32_t d = a.exponent - b.exponent;
    T x = 0;
    if (d <= P - 1) {
      a.significand = T(a.significand + T(b.significand >> d));
      if (d) x = T(b.significand << (W - d));
    } else if (d < W) {
      x = T(b.significand << (W - d));
    } else {
      x = b.significand;
    }
    if (a.significand >> P) {
      x = T(T(x >> 1) | T(T(a.significand & 1) << (W - 1)));
      a.significand = T(a.significand >> 1);
      ++a.exponent;
    }
    Rounder::round(ctx, out, a, x, false);
  }

  static U exact_zero() { return U::zero(RM == 2 ? 1 : 0); }

  static KT_VFP_INLINE void add_opposite_sign(VFP_Context* ctx, U& out, U a, U b) {
    order(a, b);
    if (b.significand == 0) {
      if (a.significand == 0) {
        out = exact_zero();
      } else if (a.exponent >= 1) {
        out = a;
      } else {
        a.normalise();
        Rounder::round(ctx, out, a, 0, false);
      }
      return;
    }
    a.normalise();
    b.normalise();
    const int32_t d = a.exponent - b.exponent;
    T t;
    if (d <= P - 1) {
      a.significand = T(a.significand - T(b.significand >> d));
      t = d ? T(b.significand & T((T(1) << d) - 1)) : T(0);
    } else {
      t = b.significand;
    }
    if (t) a.significand = T(a.significand - 1);
    if (a.significand == 0 && t == 0) {
      out = exact_zero();
      return;
    }
    T x = 0;
    if (d >= W)
      x = T(~T(0));
    else if (t)
      x = T(T(0) - T(t << (W - d)));  // d >= 1 whenever t is nonzero
    if (a.significand < F::hidden_bit) {
      // Cancellation: pull the word's leading bits up into the significand.
      const int shift = count_leading_zeros64(a.significand) - (64 - P);
      a.significand = T(T(a.significand << shift) | T(x >> (W - shift)));
      x = T(x << shift);
      a.exponent -= shift;
    }
    Rounder::round(ctx, out, a, x, false);
  }

  // Special cases first; both records screened (and the second negated for subtraction).
  static KT_VFP_INLINE void add_unpacked(VFP_Context* ctx, U& out, const U& a, const U& b) {
    if (KT_VFP_LIKELY(a.exponent != F::all_ones && b.exponent != F::all_ones)) {
      if (a.sign == b.sign)
        add_same_sign(ctx, out, a, b);
      else
        add_opposite_sign(ctx, out, a, b);
      return;
    }
    T r = 0;
    if (process_nans<F, DN, Trap>(ctx, r, a.pack(), b.pack(), true)) {
      out = U::unpack(r);
      return;
    }
    if (a.is_infinity()) {
      if (b.is_infinity() && b.sign != a.sign)
        make_default_nan<F, Trap>(ctx, out, true);
      else
        out = a;
      return;
    }
    out = b;
  }

  // x*y + z (halved when asked) with one rounding; operands screened, not normalised.
  static void fused_multiply_add(VFP_Context* ctx, U& out, U x, U y, U z, bool halve) {
    const bool special =
        x.exponent == F::all_ones || y.exponent == F::all_ones || z.exponent == F::all_ones;
    if (KT_VFP_UNLIKELY(special)) {
      fma_special(ctx, out, x, y, z);
      return;
    }
    fma_finite(ctx, out, x, y, z, halve);
  }

  static void fma_special(VFP_Context* ctx, U& out, const U& x, const U& y, const U& z) {
    const bool ah = ctx->ah;
    auto propagate = [&](const U& v) {
      if (DN) {
        make_default_nan<F, Trap>(ctx, out, false);
      } else {
        out = v;
        out.significand = T(out.significand | F::quiet_bit);
      }
    };
    const bool xn = x.is_nan(), yn = y.is_nan(), zn = z.is_nan();
    const bool any_snan = x.is_signalling_nan() || y.is_signalling_nan() || z.is_signalling_nan();
    if (ah && int(xn) + int(yn) + int(zn) >= 2) {
      if (any_snan) raise_code<Trap>(ctx, EXC_INVALID);
      propagate(xn ? x : y);
      return;
    }
    for (const U* v : {&z, &x, &y})
      if (v->is_signalling_nan()) {
        raise_code<Trap>(ctx, EXC_INVALID);
        propagate(*v);
        return;
      }
    const bool inf_times_zero = U::is_infinity_times_zero(x, y);
    if (zn) {
      if (inf_times_zero && !ah)
        make_default_nan<F, Trap>(ctx, out, true);
      else
        propagate(z);
      return;
    }
    if (xn || yn) {
      propagate(xn ? x : y);
      return;
    }
    if (inf_times_zero) {
      make_default_nan<F, Trap>(ctx, out, true);
      return;
    }
    if (x.is_infinity() || y.is_infinity()) {
      const uint8_t sign = x.sign ^ y.sign;
      if (z.is_infinity() && z.sign != sign)
        make_default_nan<F, Trap>(ctx, out, true);
      else
        out = U::infinity(sign);
      return;
    }
    out = z;
  }

  // The finite part on a frame of p significand bits over a w-bit extension word.
  static void fma_finite(VFP_Context* ctx, U& out, U x, U y, U z, bool halve) {
    using wide = unsigned __int128;
    constexpr int FRAME = P + W;
    struct Term {
      uint8_t sign;
      int32_t exponent;
      wide frame;
      T sig() const { return T(frame >> W); }
    } prod{uint8_t(x.sign ^ y.sign), 0, 0}, add{z.sign, 0, 0};
    if (x.significand != 0 && y.significand != 0) {
      x.normalise();
      y.normalise();
      const wide p = wide(uint64_t(x.significand)) * uint64_t(y.significand);
      prod.exponent = x.exponent + y.exponent - F::bias;
      if (p >> (2 * P - 1)) {
        prod.frame = p << (W - P);
        ++prod.exponent;
      } else {
        prod.frame = p << (W - P + 1);
      }
    }
    if (z.significand != 0) {
      z.normalise();
      add.exponent = z.exponent;
      add.frame = wide(uint64_t(z.significand)) << W;
    }
    const bool prod_larger =
        prod.exponent > add.exponent || (prod.exponent == add.exponent && prod.sig() >= add.sig());
    Term L = prod_larger ? prod : add, S = prod_larger ? add : prod;
    if (halve) {
      --L.exponent;
      --S.exponent;
    }
    auto finish = [&](const Term& t) {
      U v;
      v.sign = t.sign;
      v.exponent = t.exponent;
      v.significand = T(t.frame >> W);
      Rounder::round(ctx, out, v, T(t.frame), true);
    };
    auto zero = [&](uint8_t sign) { out = U::zero(sign); };
    if (S.frame == 0) {
      if (L.frame == 0) {
        zero(L.sign == S.sign ? L.sign : uint8_t(RM == 2 ? 1 : 0));
        return;
      }
      finish(L);
      return;
    }
    if (L.frame == 0) {
      finish(S);
      return;
    }
    const int64_t d = int64_t(L.exponent) - S.exponent;
    wide aligned;
    bool dropped;
    if (d >= 128) {
      aligned = 0;
      dropped = true;
    } else {
      aligned = S.frame >> d;
      dropped = d > 0 && (S.frame & ((wide(1) << d) - 1)) != 0;
    }
    Term r = L;
    if (L.sign == S.sign) {
      r.frame = L.frame + aligned;
      if (dropped) r.frame |= 1;
      while (r.frame >> FRAME) {
        r.frame = (r.frame >> 1) | (r.frame & 1);
        ++r.exponent;
      }
    } else {
      r.frame = L.frame - aligned;
      if (dropped) r.frame = (r.frame - 1) | 1;
      if (r.frame == 0) {
        zero(RM == 2 ? 1 : 0);
        return;
      }
      const int shift = count_leading_zeros128(r.frame) - (128 - FRAME);
      r.frame <<= shift;
      r.exponent -= shift;
    }
    finish(r);
  }

  // Quotient of the significands with its exact sticky remainder.
  static void divide_finite(VFP_Context* ctx, U& out, U a, U b) {
    a.normalise();
    b.normalise();
    uint64_t sig, x;
    int borrow;
    divide_significands<P>(uint64_t(a.significand), uint64_t(b.significand), sig, x, borrow);
    U v;
    v.sign = a.sign ^ b.sign;
    v.exponent = a.exponent - b.exponent + F::bias - borrow;
    v.significand = T(sig);
    Rounder::round(ctx, out, v, narrow_word<T>(x), true);
  }

  // Root of a positive finite record.
  static void sqrt_finite(VFP_Context* ctx, U& out, U a) {
    a.normalise();
    const int32_t e = a.exponent - F::bias;
    uint64_t sig, x;
    root_significand<P>(uint64_t(a.significand), e & 1, sig, x);
    U v;
    v.sign = 0;
    v.exponent = (e >> 1) + F::bias;
    v.significand = T(sig);
    Rounder::round(ctx, out, v, narrow_word<T>(x), true);
  }

  // Product of two finite records (screened, not yet normalised); special cases are settled.
  static KT_VFP_INLINE void multiply_finite(VFP_Context* ctx, U& out, U a, U b) {
    const uint8_t sign = a.sign ^ b.sign;
    if (a.significand == 0 || b.significand == 0) {
      out = U::zero(sign);
      return;
    }
    a.normalise();
    b.normalise();
    uint64_t sig, x;
    int carry;
    multiply_significands<P>(uint64_t(a.significand), uint64_t(b.significand), sig, x, carry);
    U v;
    v.sign = sign;
    v.exponent = a.exponent + b.exponent - F::bias + carry;
    v.significand = T(sig);
    Rounder::round(ctx, out, v, narrow_word<T>(x), true);
  }

  static void multiply_unpacked(VFP_Context* ctx, U& out, const U& a, const U& b) {
    if (a.exponent == F::all_ones || b.exponent == F::all_ones) {
      const uint8_t sign = a.sign ^ b.sign;
      if (a.is_nan() || b.is_nan()) {
        T r = 0;
        process_nans<F, DN, Trap>(ctx, r, a.pack(), b.pack(), true);
        out = U::unpack(r);
        return;
      }
      if (a.is_zero() || b.is_zero()) {
        make_default_nan<F, Trap>(ctx, out, true);
        return;
      }
      out = U::infinity(sign);
      return;
    }
    multiply_finite(ctx, out, a, b);
  }
};

// The common case of addition: two normal operands and a normal result. Alignment keeps a
// sticky bit, the signs meet in one two's-complement add, one shift normalises and the rounding
// increment goes onto the packed word, so a carry out of the significand steps the exponent.
// Returns false, having raised nothing, when the general path must decide.
template <class F, int RM, bool Trap>
KT_VFP_INLINE bool add_normal_fast(VFP_Context* ctx, typename F::T a, typename F::T b,
                                   bool subtract, typename F::T& result) {
  using T = typename F::T;
  using Wt = std::conditional_t<(F::precision > 24), uint64_t, uint32_t>;
  constexpr int WW = int(sizeof(Wt) * 8);
  constexpr int GUARD = WW - 3 - F::M;         // the hidden bit two below the top
  constexpr int DROP = WW - 1 - F::precision;  // bits under the significand, top bit at WW - 2
  constexpr Wt HALF = Wt(1) << (DROP - 1);
  constexpr Wt LOW = (Wt(1) << DROP) - 1;
  constexpr T MAG = T(~F::sign_mask);
  if (subtract) b = T(b ^ F::sign_mask);
  // Larger magnitude first, by masks: the order of real operands is unpredictable.
  const T ma = T(a & MAG), mb = T(b & MAG);
  const T swap = T(T(0) - T(ma < mb));
  const T mx = T(ma ^ T((ma ^ mb) & swap));
  const T my = T(mb ^ T((ma ^ mb) & swap));
  const unsigned ex = unsigned(mx >> F::M);
  const unsigned ey = unsigned(my >> F::M);
  // |x| >= |y|: y has the smaller exponent, x the larger.
  if (KT_VFP_UNLIKELY(ey == 0 || ex == unsigned(F::all_ones))) return false;
  const T sign = T(T(a ^ T((a ^ b) & swap)) & F::sign_mask);
  unsigned d = ex - ey;
  d = d > unsigned(WW - 1) ? unsigned(WW - 1) : d;
  const Wt sx = Wt(Wt(mx & F::fraction_mask) | F::hidden_bit) << GUARD;
  const Wt sy = Wt(Wt(my & F::fraction_mask) | F::hidden_bit) << GUARD;
  const Wt neg = Wt(0) - Wt(T(a ^ b) >> (F::width - 1));  // all ones when the signs differ
  const Wt aligned = Wt(sy >> d) | Wt((sy & ((Wt(1) << d) - 1)) != 0);
  const Wt r = sx + Wt((aligned ^ neg) - neg);
  if (KT_VFP_UNLIKELY(r == 0)) {  // exact cancellation
    result = RM == 2 ? F::sign_mask : T(0);
    return true;
  }
  const int lz = WW == 64 ? __builtin_clzll(uint64_t(r)) : __builtin_clz(uint32_t(r));
  // The biased exponent less one; tiny results and the top binade (which may overflow) go to
  // the general path, so rounding cannot leave the normal range.
  const int32_t em1 = int32_t(ex) + 1 - lz;
  if (KT_VFP_UNLIKELY(unsigned(em1) >= unsigned(F::all_ones - 2))) return false;
  const Wt n = Wt(r << (lz - 1));
  const Wt rem = n & LOW;
  const Wt top = Wt(uint32_t(em1)) << F::M;  // the hidden bit adds the last one
  Wt packed;
  if (RM == 5) {
    packed = (top + (n >> DROP)) | Wt(rem != 0);
  } else {
    const Wt negative = Wt(0) - Wt(sign >> (F::width - 1));
    Wt add;
    switch (RM) {
      case 0: add = (HALF - 1) + ((n >> DROP) & 1); break;
      case 1: add = LOW & ~negative; break;
      case 2: add = LOW & negative; break;
      case 3: add = 0; break;
      default: add = HALF; break;
    }
    packed = top + ((n + add) >> DROP);
  }
  result = T(T(packed) | sign);
  if (rem) raise_code<Trap>(ctx, EXC_INEXACT);
  return true;
}

// The fast finish of multiply, divide, square root and fused multiply-add: a result in the
// normal range before rounding (biased exponent e of at least 1), rounded on the packed word
// so a carry out of the significand steps the exponent. Returns false, having raised nothing,
// when the result is tiny or overflows; the general path then decides.
template <class F, int RM, bool Trap>
KT_VFP_INLINE bool finish_normal(VFP_Context* ctx, typename F::T sign, int32_t e, uint64_t sig,
                                 uint64_t x, typename F::T& result) {
  constexpr uint64_t half = uint64_t(1) << 63;
  if (KT_VFP_UNLIKELY(uint32_t(e - 1) >= uint32_t(F::all_ones - 1))) return false;
  uint64_t packed = (uint64_t(uint32_t(e - 1)) << F::M) + sig;
  switch (RM) {
    case 0:
      packed += uint64_t((x > half) | ((x == half) & (sig & 1)));
      break;
    case 1:
      packed += uint64_t((x != 0) & (sign == 0));
      break;
    case 2:
      packed += uint64_t((x != 0) & (sign != 0));
      break;
    case 3:
      break;
    case 4:
      packed += x >> 63;
      break;
    default:
      packed |= uint64_t(x != 0);
      break;
  }
  if (KT_VFP_UNLIKELY((packed >> F::M) >= uint64_t(F::all_ones))) return false;
  result = typename F::T(typename F::T(packed) | sign);
  if (x) raise_code<Trap>(ctx, EXC_INEXACT);
  return true;
}

template <class F>
KT_VFP_INLINE bool is_normal_bits(typename F::T v) {
  return uint32_t(((v & F::exponent_mask) >> F::M) - 1) < uint32_t(F::all_ones - 1);
}
template <class F>
KT_VFP_INLINE int32_t exponent_bits(typename F::T v) {
  return int32_t((v & F::exponent_mask) >> F::M);
}
template <class F>
KT_VFP_INLINE uint64_t significand_bits(typename F::T v) {
  return uint64_t(v & F::fraction_mask) | uint64_t(F::hidden_bit);
}

// Normal operands: nothing to screen and no special case, so only the result's range can send
// a product or a quotient to the general path.
template <class F, int RM, bool Trap, bool Divide>
KT_VFP_INLINE bool product_normal_fast(VFP_Context* ctx, typename F::T a, typename F::T b,
                                       typename F::T& result) {
  if (KT_VFP_UNLIKELY(!is_normal_bits<F>(a) || !is_normal_bits<F>(b))) return false;
  uint64_t sig, x;
  int adjust;
  int32_t e;
  if constexpr (Divide) {
    divide_significands<F::precision>(significand_bits<F>(a), significand_bits<F>(b), sig, x,
                                      adjust);
    e = exponent_bits<F>(a) - exponent_bits<F>(b) + F::bias - adjust;
  } else {
    multiply_significands<F::precision>(significand_bits<F>(a), significand_bits<F>(b), sig, x,
                                        adjust);
    e = exponent_bits<F>(a) + exponent_bits<F>(b) - F::bias + adjust;
  }
  return finish_normal<F, RM, Trap>(ctx, typename F::T((a ^ b) & F::sign_mask), e, sig, x, result);
}

// A positive normal operand: its root is always normal.
template <class F, int RM, bool Trap>
KT_VFP_INLINE bool sqrt_normal_fast(VFP_Context* ctx, typename F::T a, typename F::T& result) {
  if (KT_VFP_UNLIKELY((a & F::sign_mask) || !is_normal_bits<F>(a))) return false;
  const int32_t e = exponent_bits<F>(a) - F::bias;
  uint64_t sig, x;
  root_significand<F::precision>(significand_bits<F>(a), e & 1, sig, x);
  return finish_normal<F, RM, Trap>(ctx, 0, (e >> 1) + F::bias, sig, x, result);
}

// a*b + c for normal operands whose exponents are far apart: product and addend on a 128-bit
// frame whose bit 124 carries each one's exponent, the one with the smaller exponent aligned
// (its trailing zeros tell whether the shift drops anything, kept as a sticky bit).
template <class F, int RM, bool Trap>
inline bool fma_far_fast(VFP_Context* ctx, typename F::T a, typename F::T b, typename F::T c,
                         typename F::T& result) {
  using T = typename F::T;
  constexpr int P = F::precision;
  constexpr int PS = 126 - 2 * P, CS = 125 - P;  // frame shifts of the product and the addend
  const uint64_t ma = significand_bits<F>(a), mb = significand_bits<F>(b);
  const uint64_t mc = significand_bits<F>(c);
  const int32_t ep = exponent_bits<F>(a) + exponent_bits<F>(b) - F::bias;
  const int32_t ec = exponent_bits<F>(c);
  const int32_t e = ep > ec ? ep : ec;
  const int32_t dp = e - ep > 127 ? 127 : e - ep, dc = e - ec > 127 ? 127 : e - ec;
  const int32_t zp = PS + __builtin_ctzll(ma) + __builtin_ctzll(mb);
  const int32_t zc = CS + __builtin_ctzll(mc);
  const wide_t prod = ((wide_t(ma) * mb) << PS >> dp) | wide_t(dp > zp);
  const wide_t add = (wide_t(mc) << CS >> dc) | wide_t(dc > zc);
  const wide_t flip = wide_t(0) - wide_t(((a ^ b ^ c) & F::sign_mask) != 0);
  wide_t sum = prod + ((add ^ flip) - flip);
  const wide_t negative = wide_t(0) - (sum >> 127);  // the addend leading with the other sign
  sum = (sum ^ negative) - negative;
  const T sign = T(((a ^ b) ^ T(negative)) & F::sign_mask);
  const uint64_t hi = uint64_t(sum >> 64), lo = uint64_t(sum);
  const int lz = __builtin_clzll(hi);  // 2 to 4: the larger term keeps the top word
  const uint64_t top = (hi << lz) | (lo >> (64 - lz));
  const uint64_t x = (top << P) | uint64_t((lo << lz) != 0);
  return finish_normal<F, RM, Trap>(ctx, sign, e + 3 - lz, top >> (64 - P), x, result);
}

// a*b + c for normal operands. While the addend's exponent is within reach of the product's,
// the product and the shifted addend sum exactly in 128 bits; the signs meet in one
// two's-complement add and one shift normalises. A sum that cancels into the low word goes to
// the general path.
template <class F, int RM, bool Trap>
KT_VFP_INLINE bool fma_normal_fast(VFP_Context* ctx, typename F::T a, typename F::T b,
                                   typename F::T c, typename F::T& result) {
  using T = typename F::T;
  constexpr int P = F::precision;
  if (KT_VFP_UNLIKELY(!is_normal_bits<F>(a) || !is_normal_bits<F>(b) || !is_normal_bits<F>(c)))
    return false;
  // Narrow products start in the high word, so that the sum is normalised from there.
  constexpr int PRE = 2 * P <= 64 ? 64 : 0;
  const int32_t ep = exponent_bits<F>(a) + exponent_bits<F>(b) - F::bias;
  // The addend's hidden bit s places above the product's bit 0, whose bit 2P - 2 weighs 2^ep.
  const int32_t s = P - 1 + exponent_bits<F>(c) - ep;
  if (KT_VFP_UNLIKELY(uint32_t(s) > uint32_t(126 - P - PRE)))
    return fma_far_fast<F, RM, Trap>(ctx, a, b, c, result);
  const wide_t prod = (wide_t(significand_bits<F>(a)) * significand_bits<F>(b)) << PRE;
  const wide_t add = wide_t(significand_bits<F>(c)) << (s + PRE);
  const wide_t flip = wide_t(0) - wide_t(((a ^ b ^ c) & F::sign_mask) != 0);
  wide_t sum = prod + ((add ^ flip) - flip);
  const wide_t negative = wide_t(0) - (sum >> 127);
  sum = (sum ^ negative) - negative;
  const T sign = T(((a ^ b) ^ T(negative)) & F::sign_mask);
  const uint64_t hi = uint64_t(sum >> 64), lo = uint64_t(sum);
  if (KT_VFP_UNLIKELY(hi == 0)) return false;
  const int lz = __builtin_clzll(hi);  // 1 to 63: the sum is below 2^127
  const uint64_t top = (hi << lz) | (lo >> (64 - lz));
  const uint64_t x = (top << P) | uint64_t((lo << lz) != 0);
  return finish_normal<F, RM, Trap>(ctx, sign, ep + 129 - 2 * P - PRE - lz, top >> (64 - P), x,
                                    result);
}

// Out of line so that the common path keeps a small frame.
template <class F, bool DN, bool FZ, int RM, bool Trap>
__attribute__((noinline)) typename F::T add_general(VFP_Context* ctx, typename F::T a,
                                                    typename F::T b, bool subtract) {
  using U = unpacked_t<F>;
  U ops[2] = {U::unpack(a), U::unpack(b)};
  screen_operands<F, FZ, Trap>(ctx, ops, 2);
  if (subtract && !ops[1].is_nan()) ops[1].sign ^= 1;
  U out;
  ArithCore<F, DN, RM, Trap, FormatRounder<F, RM, FZ, Trap>>::add_unpacked(ctx, out, ops[0],
                                                                           ops[1]);
  return out.pack();
}

template <class F, bool DN, bool FZ, int RM, bool Trap>
KT_VFP_INLINE typename F::T add_slot(VFP_Context* ctx, typename F::T a, typename F::T b,
                                     bool subtract) {
  typename F::T fast;
  if (KT_VFP_LIKELY((add_normal_fast<F, RM, Trap>(ctx, a, b, subtract, fast)))) return fast;
  return add_general<F, DN, FZ, RM, Trap>(ctx, a, b, subtract);
}

// Multiply; `extended` gives 2.0 (sign XOR) for infinity times zero instead of invalid. Like
// fused multiply-add, divide and square root, the slot is the inline fast path for normal
// operands and an out-of-line general path for the rest.
template <class F, bool DN, bool FZ, int RM, bool Trap>
__attribute__((noinline)) typename F::T mul_general(VFP_Context* ctx, typename F::T a,
                                                    typename F::T b, bool extended) {
  using U = unpacked_t<F>;
  using T = typename F::T;
  U ops[2] = {U::unpack(a), U::unpack(b)};
  screen_operands<F, FZ, Trap>(ctx, ops, 2);
  using Core = ArithCore<F, DN, RM, Trap, FormatRounder<F, RM, FZ, Trap>>;
  U out;
  if (extended && (ops[0].exponent == F::all_ones || ops[1].exponent == F::all_ones)) {
    T r = 0;
    if (process_nans<F, DN, Trap>(ctx, r, ops[0].pack(), ops[1].pack(), true)) return r;
    const uint8_t sign = ops[0].sign ^ ops[1].sign;
    if (ops[0].is_zero() || ops[1].is_zero())
      return T(T(T(F::bias + 1) << F::M) | (sign ? F::sign_mask : T(0)));
    return U::infinity(sign).pack();
  }
  Core::multiply_unpacked(ctx, out, ops[0], ops[1]);
  return out.pack();
}

template <class F, bool DN, bool FZ, int RM, bool Trap>
KT_VFP_INLINE typename F::T mul_slot(VFP_Context* ctx, typename F::T a, typename F::T b,
                                     bool extended) {
  typename F::T fast;
  if (KT_VFP_LIKELY((product_normal_fast<F, RM, Trap, false>(ctx, a, b, fast)))) return fast;
  return mul_general<F, DN, FZ, RM, Trap>(ctx, a, b, extended);
}

template <bool DN, bool FZ, int RM, bool Trap>
__attribute__((noinline)) uint16_t bf16_add_general(VFP_Context* ctx, uint16_t a, uint16_t b,
                                                    bool subtract) {
  using U = unpacked_t<fp_single>;
  U ops[2] = {U::unpack(uint32_t(a) << 16), U::unpack(uint32_t(b) << 16)};
  screen_operands<fp_single, FZ, Trap>(ctx, ops, 2);
  if (subtract && !ops[1].is_nan()) ops[1].sign ^= 1;
  U out;
  ArithCore<fp_single, DN, RM, Trap, Bf16Rounder<RM, FZ, Trap>>::add_unpacked(ctx, out, ops[0],
                                                                              ops[1]);
  return uint16_t(out.pack() >> 16);
}

template <bool DN, bool FZ, int RM, bool Trap>
inline uint16_t bf16_add_slot(VFP_Context* ctx, uint16_t a, uint16_t b, bool subtract) {
  // Normal bfloat16 operands and result: the same rounding as the binary format of that layout.
  uint16_t fast;
  if (KT_VFP_LIKELY((add_normal_fast<fp_bf16, RM, Trap>(ctx, a, b, subtract, fast)))) return fast;
  return bf16_add_general<DN, FZ, RM, Trap>(ctx, a, b, subtract);
}

template <bool DN, bool FZ, int RM, bool Trap>
inline uint16_t bf16_mul_slot(VFP_Context* ctx, uint16_t a, uint16_t b) {
  using U = unpacked_t<fp_single>;
  U ops[2] = {U::unpack(uint32_t(a) << 16), U::unpack(uint32_t(b) << 16)};
  screen_operands<fp_single, FZ, Trap>(ctx, ops, 2);
  U out;
  ArithCore<fp_single, DN, RM, Trap, Bf16Rounder<RM, FZ, Trap>>::multiply_unpacked(ctx, out, ops[0],
                                                                                   ops[1]);
  return uint16_t(out.pack() >> 16);
}

template <bool DN, bool FZ, int RM, bool Trap>
inline uint16_t bf16_scale_slot(VFP_Context* ctx, uint16_t a, int64_t n) {
  using U = unpacked_t<fp_single>;
  const uint32_t bits = uint32_t(a) << 16;
  U v = U::unpack(bits);
  if (v.is_subnormal()) {
    if (!ctx->ah) {
      if (FZ || ctx->fiz) v.significand = 0;
      if (FZ) raise_code<Trap>(ctx, EXC_INPUT_DENORMAL);
    } else if (ctx->fiz) {
      return uint16_t(a & 0x8000u);
    } else {
      raise_code<Trap>(ctx, EXC_INPUT_DENORMAL);
    }
  }
  if (v.is_nan()) return uint16_t(process_nan<fp_single, DN, Trap>(ctx, bits, true) >> 16);
  if (v.exponent == fp_single::all_ones || v.significand == 0) return uint16_t(v.pack() >> 16);
  const int32_t k = n < -300 ? -300 : (n > 300 ? 300 : int32_t(n));
  v.normalise();
  v.exponent += k;
  U out;
  round_and_pack_bf16<RM, FZ, Trap>(ctx, out, v, 0, true);
  return uint16_t(out.pack() >> 16);
}

// Screening of one operand (logb, scale, sqrt).
template <class F, bool FZ, bool Trap>
KT_VFP_INLINE void screen_one(VFP_Context* ctx, unpacked_t<F>& a) {
  screen_operands<F, FZ, Trap>(ctx, &a, 1);
}

template <class F, bool FZ, bool Trap>
inline std::make_signed_t<typename F::T> logb_slot(VFP_Context* ctx, typename F::T bits) {
  using U = unpacked_t<F>;
  using I = std::make_signed_t<typename F::T>;
  U a = U::unpack(bits);
  screen_one<F, FZ, Trap>(ctx, a);
  if (a.is_nan() || a.is_zero()) {
    raise_code<Trap>(ctx, EXC_INVALID);
    return std::numeric_limits<I>::min();
  }
  if (a.is_infinity()) return std::numeric_limits<I>::max();
  a.normalise();
  return I(a.exponent - F::bias);
}

template <class F, bool DN, bool FZ, int RM, bool Trap>
inline typename F::T scale_slot(VFP_Context* ctx, typename F::T bits, int64_t n) {
  using U = unpacked_t<F>;
  U a = U::unpack(bits);
  screen_one<F, FZ, Trap>(ctx, a);
  U out;
  scale_unpacked<F, DN, FZ, RM, Trap>(ctx, out, a, n);
  return out.pack();
}

template <class F, bool DN, bool FZ, int RM, bool Trap>
__attribute__((noinline)) typename F::T fma_general(VFP_Context* ctx, typename F::T a,
                                                    typename F::T b, typename F::T c) {
  using U = unpacked_t<F>;
  U ops[3] = {U::unpack(a), U::unpack(b), U::unpack(c)};
  screen_operands<F, FZ, Trap>(ctx, ops, 3);
  U out;
  ArithCore<F, DN, RM, Trap, FormatRounder<F, RM, FZ, Trap>>::fused_multiply_add(
      ctx, out, ops[0], ops[1], ops[2], false);
  return out.pack();
}

template <class F, bool DN, bool FZ, int RM, bool Trap>
KT_VFP_INLINE typename F::T fma_slot(VFP_Context* ctx, typename F::T a, typename F::T b,
                                     typename F::T c) {
  typename F::T fast;
  if (KT_VFP_LIKELY((fma_normal_fast<F, RM, Trap>(ctx, a, b, c, fast)))) return fast;
  return fma_general<F, DN, FZ, RM, Trap>(ctx, a, b, c);
}

template <class F, bool DN, bool FZ, int RM, bool Trap>
__attribute__((noinline)) typename F::T div_general(VFP_Context* ctx, typename F::T a,
                                                    typename F::T b) {
  using U = unpacked_t<F>;
  using T = typename F::T;
  U ops[2] = {U::unpack(a), U::unpack(b)};
  screen_operands<F, FZ, Trap>(ctx, ops, 2);
  const U& x = ops[0];
  const U& y = ops[1];
  const uint8_t sign = x.sign ^ y.sign;
  U out;
  if (x.exponent == F::all_ones || y.exponent == F::all_ones) {
    T r = 0;
    if (process_nans<F, DN, Trap>(ctx, r, x.pack(), y.pack(), true)) return r;
    if (x.is_infinity()) {
      if (y.is_infinity()) {
        make_default_nan<F, Trap>(ctx, out, true);
        return out.pack();
      }
      return U::infinity(sign).pack();
    }
    return U::zero(sign).pack();
  }
  if (x.significand == 0) {
    if (y.significand == 0) {
      make_default_nan<F, Trap>(ctx, out, true);
      return out.pack();
    }
    return U::zero(sign).pack();
  }
  if (y.significand == 0) {
    raise_code<Trap>(ctx, EXC_DIVIDE_BY_ZERO);
    return U::infinity(sign).pack();
  }
  ArithCore<F, DN, RM, Trap, FormatRounder<F, RM, FZ, Trap>>::divide_finite(ctx, out, x, y);
  return out.pack();
}

template <class F, bool DN, bool FZ, int RM, bool Trap>
KT_VFP_INLINE typename F::T div_slot(VFP_Context* ctx, typename F::T a, typename F::T b) {
  typename F::T fast;
  if (KT_VFP_LIKELY((product_normal_fast<F, RM, Trap, true>(ctx, a, b, fast)))) return fast;
  return div_general<F, DN, FZ, RM, Trap>(ctx, a, b);
}

template <class F, bool DN, bool FZ, int RM, bool Trap>
__attribute__((noinline)) typename F::T sqrt_general(VFP_Context* ctx, typename F::T bits) {
  using U = unpacked_t<F>;
  U a = U::unpack(bits);
  screen_one<F, FZ, Trap>(ctx, a);
  U out;
  if (a.is_nan()) return process_nan<F, DN, Trap>(ctx, a.pack(), true);
  if (a.significand == 0 && a.exponent != F::all_ones) return a.pack();  // signed zero
  if (a.sign) {
    make_default_nan<F, Trap>(ctx, out, true);
    return out.pack();
  }
  if (a.is_infinity()) return a.pack();
  ArithCore<F, DN, RM, Trap, FormatRounder<F, RM, FZ, Trap>>::sqrt_finite(ctx, out, a);
  return out.pack();
}

template <class F, bool DN, bool FZ, int RM, bool Trap>
KT_VFP_INLINE typename F::T sqrt_slot(VFP_Context* ctx, typename F::T bits) {
  typename F::T fast;
  if (KT_VFP_LIKELY((sqrt_normal_fast<F, RM, Trap>(ctx, bits, fast)))) return fast;
  return sqrt_general<F, DN, FZ, RM, Trap>(ctx, bits);
}

// Condition-code comparison: the NZCV code goes to the sink unless it takes the result over.
template <class F, bool FZ, bool Trap>
inline void compare_slot(VFP_Context* ctx, typename F::T a, typename F::T b, bool signalling) {
  using U = unpacked_t<F>;
  U ops[2] = {U::unpack(a), U::unpack(b)};
  screen_operands<F, FZ, Trap>(ctx, ops, 2);
  const typename F::T x = ops[0].pack(), y = ops[1].pack();
  const F nx(x), ny(y);
  uint32_t code;
  if (nx.is_nan() || ny.is_nan()) {
    if (signalling || nx.is_signalling_nan() || ny.is_signalling_nan())
      raise_code<Trap>(ctx, EXC_INVALID);
    code = 0x3;
  } else if (F::equal_or_both_zero(x, y)) {
    code = 0x6;
  } else {
    code = F::less(x, y) ? 0x8 : 0x2;
  }
  ctx->before_compare_result();
  if (ctx->compare_result_overridden()) return;
  ctx->report_result(code);
}

// Masks: no screening. kind 0 equal, 1 greater or equal, 2 greater.
template <class F, bool Trap>
inline typename F::T compare_mask_slot(VFP_Context* ctx, typename F::T a, typename F::T b,
                                       int kind) {
  using T = typename F::T;
  const F na(a), nb(b);
  if (na.is_nan() || nb.is_nan()) {
    if (kind != 0 || na.is_signalling_nan() || nb.is_signalling_nan())
      raise_code<Trap>(ctx, EXC_INVALID);
    return 0;
  }
  const bool eq = F::equal_or_both_zero(a, b);
  const bool r =
      kind == 0 ? eq : (kind == 1 ? (eq || F::greater(a, b)) : (!eq && F::greater(a, b)));
  return r ? T(~T(0)) : T(0);
}

// Newton-Raphson steps composed from the object's own fused multiply-add and divide slots:
// 2 - a*b, or (3 - a*b) / 2 when `rsqrt`.
template <class F, bool DN, bool FZ, bool Trap, class Fma, class Div>
inline typename F::T step_slot(VFP_Context* ctx, typename F::T a, typename F::T b, bool rsqrt,
                               Fma fma, Div div) {
  using U = unpacked_t<F>;
  using T = typename F::T;
  U ops[2] = {U::unpack(a), U::unpack(b)};
  screen_operands<F, FZ, Trap>(ctx, ops, 2);
  T x = ops[0].pack(), y = ops[1].pack();
  T r = 0;
  if (process_nans<F, DN, Trap>(ctx, r, x, y, true)) return r;
  const F nx(x), ny(y);
  if ((nx.is_infinity() && ny.is_zero()) || (nx.is_zero() && ny.is_infinity())) {
    x = 0;
    y = 0;
  } else {
    y = T(y ^ F::sign_mask);
  }
  const T two = T(T(F::bias + 1) << F::M);
  const T three = T(two | (F::hidden_bit >> 1));
  if (!rsqrt) return fma(x, y, two);
  return div(fma(x, y, three), two);
}

// The fused steps: one rounding; under alternate handling no flag at all and the first
// operand's NaN keeps its sign.
template <class F, bool DN, bool FZ, int RM, bool Trap>
inline typename F::T fused_step_slot(VFP_Context* ctx, typename F::T a, typename F::T b,
                                     bool rsqrt) {
  using U = unpacked_t<F>;
  using T = typename F::T;
  const bool ah = ctx->ah;
  T x = (ah && F(a).is_nan()) ? a : T(a ^ F::sign_mask);
  T y = b;
  F nx(x), ny(y);
  if (nx.is_denormal() || ny.is_denormal()) {
    bool flush;
    if (std::is_same<F, fp_half>::value)
      flush = FZ;
    else
      flush = FZ || ah || ctx->fiz;
    if (flush) {
      nx.flush_denormal();
      ny.flush_denormal();
      if (!std::is_same<F, fp_half>::value && FZ && !ah) raise_code<Trap>(ctx, EXC_INPUT_DENORMAL);
      x = nx.raw();
      y = ny.raw();
    }
  }
  T r = 0;
  if (process_nans<F, DN, Trap>(ctx, r, x, y, !ah)) return r;
  const T two = T(T(F::bias + 1) << F::M);
  const T one_and_half = T(T(F::bias) << F::M | (F::hidden_bit >> 1));
  const uint8_t sign = uint8_t((nx.sign() ^ ny.sign()) & 1);
  if (nx.is_infinity())
    return ny.is_zero() ? (rsqrt ? one_and_half : two) : U::infinity(sign).pack();
  if (ny.is_infinity())
    return nx.is_zero() ? (rsqrt ? one_and_half : two) : U::infinity(sign).pack();
  U z;
  z.sign = 0;
  z.exponent = F::bias + 1;
  z.significand = rsqrt ? T(F::hidden_bit | (F::hidden_bit >> 1)) : F::hidden_bit;
  U out;
  if (ah)
    ArithCore<F, DN, RM, Trap, QuietRounder<F, RM, FZ, Trap>>::fma_finite(ctx, out, U::unpack(x),
                                                                          U::unpack(y), z, rsqrt);
  else
    ArithCore<F, DN, RM, Trap, FormatRounder<F, RM, FZ, Trap>>::fma_finite(ctx, out, U::unpack(x),
                                                                           U::unpack(y), z, rsqrt);
  return out.pack();
}

// Accelerators. Start multiply: the object's own a*a with the sign taken from select bit 0.
template <class F, class Mul>
inline typename F::T trig_start_multiply_slot(typename F::T a, typename F::T select, Mul mul) {
  using T = typename F::T;
  const T p = mul(a, a);
  if (F(p).is_nan()) return p;
  return T((p & T(~F::sign_mask)) | ((select & 1) ? F::sign_mask : T(0)));
}

template <class F>
inline typename F::T trig_select_coefficient_slot(VFP_Context* ctx, typename F::T a,
                                                  typename F::T select) {
  using T = typename F::T;
  const T negate = (select & 2) ? F::sign_mask : T(0);
  if (select & 1) return T(T(T(F::bias) << F::M) | negate);
  if (ctx->ah && F(a).is_nan()) return a;
  return T(a ^ negate);
}

template <class F, class Fma>
inline typename F::T trig_multiply_add_slot(VFP_Context* ctx, uint32_t index, typename F::T a,
                                            typename F::T b, const typename F::T* table, Fma fma) {
  using T = typename F::T;
  const unsigned j = (index & 7) + ((b & F::sign_mask) ? 8 : 0);
  const T bb = (ctx->ah && F(b).is_nan()) ? b : T(b & T(~F::sign_mask));
  return fma(a, bb, table[j]);
}

// 2 to a fractional power: exponent field from the upper bits of a, fraction from the table.
template <class F>
inline typename F::T exp_accelerator_slot(typename F::T a, const typename F::T* table,
                                          int index_bits) {
  using T = typename F::T;
  const T index = T(a & T((T(1) << index_bits) - 1));
  const T e = T((a >> index_bits) & T(F::all_ones));
  return T(T(e << F::M) | table[index]);
}

}  // namespace vfp
}  // namespace kt
