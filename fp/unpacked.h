// Unpacked numbers and the shared rounding engine: the first rounding at full precision, the
// second rounding of tiny results with the tie fix, overflow, output flush and the flags.
// Pure integer arithmetic; every operation of the library ends here.
#pragma once

#include <cstdint>
#include <type_traits>

#include "fp/vfp_context.h"
#include "fp/vfp_exception_sink.h"
#include "fp/vfp_general.h"
#include "fp/vfp_number.h"

namespace kt {
namespace vfp {

struct wide_sum_t;

template <class F>
struct unpacked_t {
  using T = typename F::T;
  static constexpr int W = int(sizeof(T) * 8);
  static constexpr T half = T(T(1) << (W - 1));

  T significand = 0;
  uint8_t sign = 0;
  int32_t exponent = 0;

  unpacked_t() = default;
  unpacked_t(uint8_t sign, int32_t exponent, T significand)
      : significand(significand), sign(sign), exponent(exponent) {}

  static unpacked_t unpack(T bits) {
    unpacked_t u;
    u.sign = (bits & F::sign_mask) ? 1 : 0;
    u.exponent = int32_t((bits & F::exponent_mask) >> F::M);
    u.significand = T(bits & F::fraction_mask);
    if (u.exponent) u.significand = T(u.significand | F::hidden_bit);
    return u;
  }
  T pack() const {
    return T((sign ? F::sign_mask : T(0)) | (T(T(uint32_t(exponent) & F::all_ones) << F::M)) |
             (significand & F::fraction_mask));
  }
  static unpacked_t zero(uint8_t s) {
    unpacked_t u;
    u.sign = s;
    return u;
  }
  static unpacked_t infinity(uint8_t s) {
    unpacked_t u;
    u.sign = s;
    u.exponent = F::all_ones;
    return u;
  }
  static unpacked_t largest_finite(uint8_t s) {
    unpacked_t u;
    u.sign = s;
    u.exponent = F::all_ones - 1;
    u.significand = T(F::hidden_bit | F::fraction_mask);
    return u;
  }

  bool is_zero() const { return exponent < F::all_ones && significand == 0; }
  bool is_subnormal() const { return exponent == 0 && significand != 0; }
  bool is_infinity() const { return exponent == F::all_ones && significand == F::hidden_bit; }
  bool is_nan() const { return exponent == F::all_ones && significand > F::hidden_bit; }
  bool is_signalling_nan() const { return is_nan() && !(significand & F::quiet_bit); }
  bool is_quiet_nan() const { return is_nan() && (significand & F::quiet_bit); }

  void normalise() {
    if (exponent != 0 || significand == 0) return;
    const int shift = count_leading_zeros64(significand) - (64 - F::precision);
    significand = T(significand << shift);
    exponent = 1 - shift;
  }

  // Callers pass NaNs; the exponent is written even when it already is all ones.
  void make_quiet_nan() {
    significand = T(significand | F::quiet_bit);
    exponent = F::all_ones;
  }
  int32_t unbiased_exponent() const { return exponent - F::bias; }

  // Exact product of two finite operands with normalised significands: the top P bits of the
  // product and its exponent go to out, the dropped bits come back left-aligned as the
  // rounding word (nothing is lost: at most P bits are dropped into a word of W >= P bits).
  static KT_VFP_INLINE T multiply(unpacked_t& out, const unpacked_t& a, const unpacked_t& b) {
    constexpr int P = F::precision;
    out.sign = uint8_t((a.sign != 0) != (b.sign != 0));
    out.exponent = a.exponent + b.exponent - F::bias;
    if constexpr (P * 2 <= 64) {
      const uint64_t prod = uint64_t(a.significand) * uint64_t(b.significand);
      if (prod >> (2 * P - 1)) {
        ++out.exponent;
        out.significand = T(prod >> P);
        return T((prod & ((uint64_t(1) << P) - 1)) << (W - P));
      }
      out.significand = T(prod >> (P - 1));
      return T((prod & ((uint64_t(1) << (P - 1)) - 1)) << (W - P + 1));
    } else {
      using wide = unsigned __int128;
      const wide prod = wide(uint64_t(a.significand)) * uint64_t(b.significand);
      if (prod >> (2 * P - 1)) {
        ++out.exponent;
        out.significand = T(prod >> P);
        return T(uint64_t(prod & ((wide(1) << P) - 1)) << (W - P));
      }
      out.significand = T(prod >> (P - 1));
      return T(uint64_t(prod & ((wide(1) << (P - 1)) - 1)) << (W - P + 1));
    }
  }
  // The same for any finite operands: a zero factor gives a zero of the product's sign (word
  // 0), subnormal factors are normalised first.
  static T multiply_finite(unpacked_t& out, unpacked_t a, unpacked_t b) {
    if ((a.significand == 0 && a.exponent < F::all_ones) ||
        (b.significand == 0 && b.exponent < F::all_ones)) {
      out = zero(uint8_t((a.sign != 0) != (b.sign != 0)));
      return 0;
    }
    a.normalise();
    b.normalise();
    return multiply(out, a, b);
  }
  static bool is_infinity_times_zero(const unpacked_t& a, const unpacked_t& b) {
    return (a.is_infinity() && b.is_zero()) || (a.is_zero() && b.is_infinity());
  }
  // Adds a single's exact value into a wide sum (defined with wide_sum_t).
  static void add_magnitudes(wide_sum_t& sum, const unpacked_t& v);

  // First rounding in mode RM by the extension word x; returns the rounding-error direction
  // (+1 magnitude increased, -1 bits dropped, 0 exact).
  template <int RM>
  KT_VFP_INLINE int round_by_word(T x) {
    if (x == 0) return 0;
    bool up;
    switch (RM) {
      case 0:
        up = x > half || (x == half && (significand & 1));
        break;
      case 1:
        up = sign == 0;
        break;
      case 2:
        up = sign != 0;
        break;
      case 3:
        up = false;
        break;
      case 4:
        up = x >= half;
        break;
      default:  // round to odd: never increments, marks inexactness in the last bit
        if (significand & 1) return -1;
        significand = T(significand | 1);
        return 1;
    }
    if (!up) return -1;
    significand = T(significand + 1);
    if (significand == T(F::hidden_bit << 1)) {
      significand = F::hidden_bit;
      ++exponent;
    }
    return 1;
  }
  int round_nearest_even(T x) { return round_by_word<0>(x); }
};

// Direction of a rounding in mode RM without performing it.
template <int RM, typename W>
int rounding_error_direction(uint8_t sign, W significand, W x) {
  constexpr W half = W(W(1) << (sizeof(W) * 8 - 1));
  if (x == 0) return 0;
  switch (RM) {
    case 0:
      return (x > half || (x == half && (significand & 1))) ? 1 : -1;
    case 1:
      return sign ? -1 : 1;
    case 2:
      return sign ? 1 : -1;
    case 3:
      return -1;
    case 4:
      return x >= half ? 1 : -1;
    default:
      return (significand & 1) ? -1 : 1;
  }
}

// Whether an overflowing value of the given sign goes to infinity in mode RM (round to odd
// truncates, so it keeps the largest finite number).
constexpr bool overflow_to_infinity(int rm, unsigned sign) {
  return rm == 0 || rm == 4 || (rm == 1 && !sign) || (rm == 2 && sign);
}

// Second-rounding decision for a tiny result's dropped word d.
template <typename W>
inline bool second_round_up(int rm, unsigned sign, W n, W d) {
  constexpr W half = W(W(1) << (sizeof(W) * 8 - 1));
  if (d == 0) return false;
  switch (rm) {
    case 0:
      return d > half || (d == half && (n & 1));
    case 1:
      return !sign;
    case 2:
      return sign != 0;
    case 4:
      return d >= half;
    default:
      return false;
  }
}

// Shifts a tiny rounded significand s right by k (k >= 1) into the subnormal position, applies
// the tie fix from the first rounding's direction r and rounds a second time. Returns the new
// significand; `dropped` tells whether bits were discarded by the shift.
template <typename W>
inline W denormalise(int rm, unsigned sign, W s, int64_t k, int r, bool& dropped) {
  constexpr int width = int(sizeof(W) * 8);
  constexpr W half = W(W(1) << (width - 1));
  W n, d;
  if (k >= width) {
    n = 0;
    d = 1;  // nonzero, below one half
  } else {
    n = W(s >> k);
    d = W(s << (width - k));
  }
  dropped = d != 0;
  if (d == half && r != 0) d = r < 0 ? W(half + 1) : W(half - 1);
  if (rm == 5) {
    if (d) n = W(n | 1);
  } else if (second_round_up<W>(rm, sign, n, d)) {
    n = W(n + 1);
  }
  return n;
}

// The general object's raise, inlined: the context creates exactly that class, whose raise
// hands the cumulative flags and the trapped subset to the sink.
template <bool Trap>
KT_VFP_INLINE void raise_code(VFP_Context* ctx, uint32_t code) {
  ctx->sink->raise(code & 0x9f, Trap ? code & (ctx->trap_enables << 8) : 0);
}

// Quiet: the same result without raising anything (the flag-free fused steps).
// Rounds v (normalised significand or zero, any exponent) with its extension word x in mode RM
// under output flush FZ, raises IXC/OFC/UFC and writes the finished record. carry_underflow:
// with tininess before rounding, whether a value carried to the smallest normal by the first
// rounding still signals underflow (true for everything except addition).
template <class F, int RM, bool FZ, bool Trap, bool Quiet = false>
KT_VFP_INLINE void round_and_pack(VFP_Context* ctx, unpacked_t<F>& out, unpacked_t<F> v,
                                  typename F::T x, bool carry_underflow) {
  using U = unpacked_t<F>;
  using T = typename F::T;
  const bool tiny_before = v.exponent < 1 && v.significand != 0;
  if (FZ && tiny_before && !ctx->ah) {
    out = U::zero(v.sign);
    if (!Quiet) ctx->raise_underflow(Trap);
    return;
  }
  const int r = v.template round_by_word<RM>(x);
  if (v.exponent > F::all_ones - 1) {
    out = overflow_to_infinity(RM, v.sign) ? U::infinity(v.sign) : U::largest_finite(v.sign);
    if (Quiet) return;
    raise_code<Trap>(ctx, EXC_INEXACT);
    raise_code<Trap>(ctx, EXC_OVERFLOW);
    if (x) raise_code<Trap>(ctx, EXC_INEXACT);
    return;
  }
  if (v.significand == 0) {
    out = U::zero(v.sign);
    return;
  }
  if (v.exponent >= 1) {
    out = v;
    if (x && !Quiet) {
      raise_code<Trap>(ctx, EXC_INEXACT);
      if (!ctx->ah && tiny_before && carry_underflow) raise_code<Trap>(ctx, EXC_UNDERFLOW);
    }
    return;
  }
  // Tiny after the first rounding (and, with flush, only reached under alternate handling).
  if (FZ) {
    out = U::zero(v.sign);
    if (!Quiet) ctx->raise_underflow(Trap);
    return;
  }
  bool dropped;
  const T n = denormalise<T>(RM, v.sign, v.significand, int64_t(1) - v.exponent, r, dropped);
  out.sign = v.sign;
  out.significand = n;
  out.exponent = (n & F::hidden_bit) ? 1 : 0;
  if (Quiet) return;
  if (dropped || r != 0) {
    raise_code<Trap>(ctx, EXC_INEXACT);
    raise_code<Trap>(ctx, EXC_UNDERFLOW);
  } else if (ctx->underflow_trap_effective) {
    raise_code<Trap>(ctx, EXC_UNDERFLOW);
  }
}

// Rounds a single-precision record to bfloat16 precision over the single exponent range; the
// result keeps the single layout (bits 15-0 of the significand zero).
template <int RM, bool FZ, bool Trap>
inline void round_and_pack_bf16(VFP_Context* ctx, unpacked_t<fp_single>& out,
                                const unpacked_t<fp_single>& v, uint32_t x, bool carry_underflow) {
  unpacked_t<fp_bf16> b;
  b.sign = v.sign;
  b.exponent = v.exponent;
  b.significand = uint16_t(v.significand >> 16);
  const uint16_t word = uint16_t(((v.significand >> 15) & 1u) << 15) |
                        uint16_t(((v.significand & 0x7fffu) != 0 || x != 0) ? 0x4000u : 0u);
  unpacked_t<fp_bf16> r;
  round_and_pack<fp_bf16, RM, FZ, Trap>(ctx, r, b, word, carry_underflow);
  out.sign = r.sign;
  out.exponent = r.exponent;
  out.significand = uint32_t(r.significand) << 16;
}

// The default NaN record (negative under alternate handling); IOC when `signal`.
template <class F, bool Trap>
inline void make_default_nan(VFP_Context* ctx, unpacked_t<F>& out, bool signal) {
  out.significand = F::quiet_bit;
  out.exponent = F::all_ones;
  out.sign = ctx->ah ? 1 : 0;
  if (signal) raise_code<Trap>(ctx, EXC_INVALID);
}

// Subnormal operands under alternate handling: flushed silently with FIZ, otherwise kept and
// reported unless an operand is a NaN.
template <class F, bool Trap>
KT_VFP_INLINE void alternate_denormal_rule(VFP_Context* ctx, unpacked_t<F>* ops, int count) {
  if (ctx->fiz) {
    for (int i = 0; i < count; ++i)
      if (ops[i].is_subnormal()) ops[i].significand = 0;
    return;
  }
  for (int i = 0; i < count; ++i)
    if (ops[i].is_nan()) return;
  raise_code<Trap>(ctx, EXC_INPUT_DENORMAL);
}

// Input screening of subnormal operands for the arithmetic operations.
template <class F, bool FZ, bool Trap>
KT_VFP_INLINE void screen_operands(VFP_Context* ctx, unpacked_t<F>* ops, int count) {
  bool any = false;
  for (int i = 0; i < count; ++i) any |= ops[i].is_subnormal();
  if (!any) return;
  if (std::is_same<F, fp_half>::value) {
    // Half precision never raises IDC; under alternate handling the context's FZ16 decides.
    if (ctx->ah ? ctx->fz16 : FZ)
      for (int i = 0; i < count; ++i)
        if (ops[i].is_subnormal()) ops[i].significand = 0;
    return;
  }
  if (!ctx->ah) {
    if (FZ || ctx->fiz)
      for (int i = 0; i < count; ++i)
        if (ops[i].is_subnormal()) ops[i].significand = 0;
    if (FZ) raise_code<Trap>(ctx, EXC_INPUT_DENORMAL);
    return;
  }
  alternate_denormal_rule<F, Trap>(ctx, ops, count);
}

// NaN processing of one operand (a must be a NaN).
template <class F, bool DN, bool Trap>
inline typename F::T process_nan(VFP_Context* ctx, typename F::T a, bool signal) {
  const F n(a);
  if (signal && n.is_signalling_nan()) raise_code<Trap>(ctx, EXC_INVALID);
  if (DN) return F::default_nan(ctx->ah);
  return typename F::T(a | F::quiet_bit);
}

// NaN choice for two operands; false when neither is a NaN (out untouched).
template <class F, bool DN, bool Trap>
inline bool process_nans(VFP_Context* ctx, typename F::T& out, typename F::T a, typename F::T b,
                         bool signal) {
  using T = typename F::T;
  const F na(a), nb(b);
  const bool a_nan = na.is_nan(), b_nan = nb.is_nan();
  if (!a_nan && !b_nan) return false;
  const bool any_snan = na.is_signalling_nan() || nb.is_signalling_nan();
  if (DN) {
    if (signal && any_snan) raise_code<Trap>(ctx, EXC_INVALID);
    out = F::default_nan(ctx->ah);
    return true;
  }
  if (ctx->ah && a_nan && b_nan) {
    if (signal && any_snan) raise_code<Trap>(ctx, EXC_INVALID);
    out = T(a | F::quiet_bit);
    return true;
  }
  if (na.is_signalling_nan()) {
    if (signal) raise_code<Trap>(ctx, EXC_INVALID);
    out = T(a | F::quiet_bit);
  } else if (nb.is_signalling_nan()) {
    if (signal) raise_code<Trap>(ctx, EXC_INVALID);
    out = T(b | F::quiet_bit);
  } else {
    out = a_nan ? a : b;
  }
  return true;
}

// Exact widening of a half pattern to single (a signalling NaN stays signalling).
inline uint32_t half_to_single_bits(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000u) << 16;
  const uint32_t e = (h >> 10) & 0x1f;
  uint32_t f = h & 0x3ffu;
  if (e == 0x1f) return sign | 0x7f800000u | (f << 13);
  if (e == 0) {
    if (f == 0) return sign;
    int shift = count_leading_zeros16(uint16_t(f)) - 5;  // bring bit 10 to the top
    f = (f << shift) & 0x3ffu;
    return sign | (uint32_t(1 - shift - 15 + 127) << 23) | (f << 13);
  }
  return sign | ((e - 15 + 127) << 23) | (f << 13);
}

}  // namespace vfp
}  // namespace kt
