// The general object's reciprocal and reciprocal-square-root estimates, the reciprocal exponent
// and the Newton-Raphson steps. Their modes are read from the context at each call; the tables
// are built once by integer rules.
#include <array>
#include <cstdint>

#include "fp/vfp_context.h"
#include "fp/vfp_exception_sink.h"
#include "fp/vfp_general.h"
#include "fp/vfp_estimates.h"
#include "fp/vfp_number.h"
#include "fp/vfp_operations.h"

namespace kt {
namespace vfp {
namespace {

// Tables shared by all formats. Plain entries have 9 significant bits and precise ones 13, the
// leading one included. Odd and even refer to the operand's biased exponent.
struct EstimateTables {
  std::array<uint16_t, 256> recip;
  std::array<uint16_t, 2048> recip_precise;
  std::array<uint16_t, 128> rsqrt_odd, rsqrt_even;
  std::array<uint16_t, 1024> rsqrt_odd_precise, rsqrt_even_precise;

  EstimateTables() {
    // Entry i covers operands scaled to start at (256 + i) / 512, so the entries fall from 511 to
    // 256.
    for (uint32_t i = 0; i < 256; ++i) recip[i] = recip_table_entry(256 + i, 19);
    for (uint32_t i = 0; i < 2048; ++i) recip_precise[i] = recip_table_entry(2048 + i, 26);
    for (uint32_t i = 0; i < 128; ++i) {
      // An odd exponent scales the operand into [1/4, 1/2), an even one into [1/2, 1). The even
      // table steps a by 2 because the entry rule ignores the lowest bit from the threshold on.
      rsqrt_odd[i] = rsqrt_table_entry(128 + i, 256, 512, 28);
      rsqrt_even[i] = rsqrt_table_entry(256 + 2 * i, 256, 512, 28);
    }
    for (uint32_t i = 0; i < 1024; ++i) {
      // The same split with three more index bits.
      rsqrt_odd_precise[i] = rsqrt_table_entry(1024 + i, 2048, 8192, 39);
      rsqrt_even_precise[i] = rsqrt_table_entry(2048 + 2 * i, 2048, 8192, 39);
    }
  }
};

const EstimateTables& tables() {
  // A function-local static is built on first use, and the language makes that initialisation
  // thread-safe; afterwards it is only read.
  static const EstimateTables t;
  return t;
}

template <class F>
constexpr bool is_half() {
  // Compares field sizes and not the width, because bfloat16 is 16 bits wide as well.
  return F::E == 5 && F::M == 10;
}

template <class F>
typename F::T nan_one(VFP_General_Implementations* g, typename F::T v, bool use_value,
                      bool signal) {
  // Goes through the virtual method of the matching width, so the NaN rules stay in one place.
  if constexpr (F::width == 16)
    return g->process_nan_half(v, use_value, signal);
  else if constexpr (F::width == 32)
    return g->process_nan_single(v, use_value, signal);
  else
    return g->process_nan_double(v, use_value, signal);
}

template <class F>
typename F::T nan_two(VFP_General_Implementations* g, typename F::T a, typename F::T b) {
  // `use_value` is false, so the result is the default NaN and the operands matter only for the
  // invalid exception.
  if constexpr (F::width == 16)
    return g->process_nans_half(a, b, false);
  else if constexpr (F::width == 32)
    return g->process_nans_single(a, b, false);
  else
    return g->process_nans_double(a, b, false);
}

// How an estimate treats denormal operands and whether it raises anything.
struct EstimateMode {
  bool flush;        // a denormal operand is flushed
  bool raise_idc;    // a flush raises input denormal
  bool signal;       // exceptions are raised at all
  bool out_flush;    // the output-flush condition of large operands
  bool zero_tiny;    // a denormal result becomes a signed zero
  int rmode;         // rounding mode for the overflow choice
};

template <class F>
EstimateMode estimate_mode(const VFP_Context* ctx, bool denormal, bool controlled) {
  EstimateMode m{};
  if (is_half<F>()) {
    // Half has its own switch and never reports input denormal. This branch returns before the
    // common lines at the end, so it has to set every field itself.
    m.flush = ctx->fz16;
    m.raise_idc = false;
    m.signal = !(controlled && ctx->ah);
    m.out_flush = ctx->fz16;
    m.zero_tiny = false;
    m.rmode = controlled ? ctx->rmode : 0;
    return m;
  }
  if (controlled && ctx->ah) {
    // Alternate handling flushes operands and results and raises nothing.
    m.flush = true;
    m.raise_idc = false;
    m.signal = false;
    m.out_flush = true;
    m.zero_tiny = true;
  } else if (controlled) {
    // fiz is enough to flush, but input denormal is raised only when fz is set too.
    if (ctx->fiz) {
      m.flush = true;
      m.raise_idc = ctx->fz;
    } else {
      m.flush = ctx->fz;
      m.raise_idc = ctx->fz;
    }
    m.signal = true;
    m.out_flush = ctx->fz;
    m.zero_tiny = false;
  } else {
    // Uncontrolled operation has fixed modes: flush, report, round to nearest.
    m.flush = true;
    m.raise_idc = true;
    m.signal = true;
    m.out_flush = true;
    m.zero_tiny = false;
  }
  m.raise_idc = m.raise_idc && denormal;
  m.rmode = controlled ? ctx->rmode : 0;
  return m;
}

// An estimate moved to bit position `shift` of the fraction (never negative for the formats and
// tables that meet; the guard keeps the other template instances well-defined).
template <class T>
T place(uint32_t estimate, int shift) {
  return shift >= 0 ? T(T(estimate) << shift) : T(estimate >> -shift);
}

template <class F>
bool precise_tables(const VFP_Context* ctx, bool controlled) {
  // The 13-bit tables serve single only, and need controlled operation, alternate handling and
  // increased precision together.
  return F::width == 32 && controlled && ctx->ah && ctx->increased_precision_estimates;
}

// Settles special operands, then both ends of the range, and only then looks up the leading
// fraction bits. For single 1.0, e is 127 and the fraction is 0: entry 511, result exponent 253 -
// 127 = 126 and fraction 255 << 15 give 0x3F7F8000, about 0.998.
template <class F>
typename F::T recip_estimate(VFP_General_Implementations* g, typename F::T a, bool controlled) {
  using T = typename F::T;
  VFP_Context* ctx = g->context;
  F n(a);
  const EstimateMode m = estimate_mode<F>(ctx, n.is_denormal(), controlled);
  const bool negative = n.sign() != 0;
  if (n.is_nan()) return nan_one<F>(g, a, controlled, m.signal);
  if (n.is_infinity()) return F(T(a & F::sign_mask)).raw();
  const bool flushed = n.is_denormal() && m.flush;
  if (n.is_zero() || flushed) {
    // A flushed denormal counts as zero, so it raises divide by zero and, where the mode asks for
    // it, input denormal as well.
    if (m.signal) g->raise(EXC_DIVIDE_BY_ZERO, true);
    if (flushed && m.raise_idc) g->raise(EXC_INPUT_DENORMAL, controlled);
    return F::infinity(negative);
  }
  T fraction = n.fraction();
  const T top_two = T(T(3) << (F::M - 2));
  // With both top fraction bits clear the operand is below 2^-(bias + 1), 2^-128 for single, so
  // its reciprocal lies beyond the largest normal.
  if (n.is_denormal() && (fraction & top_two) == 0) {
    const bool ah = controlled && ctx->ah;
    // Overflow gives infinity when rounding to nearest or towards the infinity of the result's
    // sign, and the largest normal otherwise. Alternate handling takes infinity in every mode.
    const bool to_infinity = ah || m.rmode == 0 || (m.rmode == 1 && !negative) ||
                             (m.rmode == 2 && negative);
    if (m.signal) {
      g->raise(EXC_OVERFLOW, true);
      g->raise(EXC_INEXACT, true);
    }
    return to_infinity ? F::infinity(negative) : F::largest_normal(negative);
  }
  int e = int(n.exponent());
  // From here on the result exponent 2 * bias - 1 - e is zero or less and the result would be
  // denormal; for single that means e of 253 or 254.
  if (m.out_flush && e >= 2 * F::bias - 1) {
    if (m.signal) ctx->raise_underflow(true);
    return T(a & F::sign_mask);
  }
  if (e == 0) {
    // Normalises a denormal. Its leading one is in one of the top two fraction bits, since smaller
    // ones were answered above; the mask drops that one, and e ends as 0 or -1.
    if (fraction & (T(1) << (F::M - 1))) {
      fraction = T(T(fraction << 1) & F::fraction_mask);
    } else {
      fraction = T(T(fraction << 2) & F::fraction_mask);
      e = -1;
    }
  }
  uint32_t estimate;
  int bits;  // significant bits of the estimate, the leading one included
  // The leading one is implied, so the top 11 or 8 fraction bits alone index the 2048 or 256
  // entries.
  if (precise_tables<F>(ctx, controlled)) {
    estimate = tables().recip_precise[signed_shift<T>(fraction, F::M - 11) & 0x7FF];
    bits = 13;
  } else {
    estimate = tables().recip[fraction >> (F::M - 8)];
    bits = 9;
  }
  int result_exp = 2 * F::bias - 1 - e;
  T result_fraction;
  // A normal result drops the estimate's leading one, which becomes the hidden bit. At result
  // exponent 0 or -1 there is no hidden bit, so the leading one is kept and placed in the top
  // fraction bit or the one below. e is at most 2 * bias, so -1 is the lowest case.
  if (result_exp >= 1) {
    result_fraction = place<T>(estimate & ((1u << (bits - 1)) - 1), F::M - (bits - 1));
  } else if (result_exp == 0) {
    result_fraction = place<T>(estimate, F::M - bits);
  } else {
    result_fraction = place<T>(estimate, F::M - bits - 1);
    result_exp = 0;
  }
  F r(T(a & F::sign_mask));
  r.set_exponent(unsigned(result_exp));
  r.set_fraction(result_fraction);
  if (m.zero_tiny && r.is_denormal()) r.make_zero_keep_sign();
  return r.raw();
}

template <class F>
typename F::T rsqrt_estimate(VFP_General_Implementations* g, typename F::T a, bool controlled) {
  using T = typename F::T;
  VFP_Context* ctx = g->context;
  F n(a);
  const EstimateMode m = estimate_mode<F>(ctx, n.is_denormal(), controlled);
  const bool negative = n.sign() != 0;
  if (n.is_nan()) return nan_one<F>(g, a, controlled, m.signal);
  const bool flushed = n.is_denormal() && m.flush;
  // Zero is tested before the sign, so -0 gives -infinity and not a NaN.
  if (n.is_zero() || flushed) {
    if (m.signal) g->raise(EXC_DIVIDE_BY_ZERO, true);
    if (flushed && m.raise_idc) g->raise(EXC_INPUT_DENORMAL, controlled);
    return F::infinity(negative);
  }
  // Also catches negative infinity, because the infinity test comes after this one.
  if (negative) {
    if (m.signal) g->raise(EXC_INVALID, true);
    return F::default_nan(ctx->ah);
  }
  if (n.is_infinity()) return 0;
  T fraction = n.fraction();
  int e = int(n.exponent());
  if (e == 0) {
    // Ends because a zero fraction was answered above. Each shift lowers e by one, so e may go
    // well below zero and its parity stays right for the table choice.
    while (!(fraction & (T(1) << (F::M - 1)))) {
      fraction = T(fraction << 1);
      --e;
    }
    fraction = T(T(fraction << 1) & F::fraction_mask);
  }
  // Only an even power of two has an exact root, so the leftover factor of two is built into the
  // choice of table.
  const bool odd = (e & 1) != 0;
  uint32_t estimate;
  int bits;
  if (precise_tables<F>(ctx, controlled)) {
    const uint32_t i = uint32_t(signed_shift<T>(fraction, F::M - 10)) & 0x3FF;
    estimate = odd ? tables().rsqrt_odd_precise[i] : tables().rsqrt_even_precise[i];
    bits = 13;
  } else {
    const uint32_t i = uint32_t(fraction >> (F::M - 7));
    estimate = odd ? tables().rsqrt_odd[i] : tables().rsqrt_even[i];
    bits = 9;
  }
  // For single 1.0, e = 127 is odd, (380 - 127) / 2 = 126 and entry 511 give 0x3F7F8000. For 4.0,
  // e = 129 gives 125 and 0x3EFF8000, just under one half.
  const int result_exp = (3 * F::bias - 1 - e) / 2;
  F r(0);
  r.set_exponent(unsigned(result_exp));
  r.set_fraction(place<T>(estimate & ((1u << (bits - 1)) - 1), F::M - (bits - 1)));
  if (m.zero_tiny && r.is_denormal()) r.make_zero_keep_sign();
  return r.raw();
}

template <class F>
typename F::T recip_exponent(VFP_General_Implementations* g, typename F::T a) {
  using T = typename F::T;
  VFP_Context* ctx = g->context;
  F n(a);
  // Flushing does not alter the result, since a denormal and a zero both have exponent field 0;
  // these branches decide whether input denormal is raised.
  if (n.is_denormal()) {
    if (is_half<F>()) {
      if (ctx->fz16) n.flush_denormal();
    } else if (ctx->ah) {
      n.flush_denormal();
    } else if (ctx->fiz) {
      n.flush_denormal();
      if (ctx->fz) g->raise(EXC_INPUT_DENORMAL, true);
    } else if (ctx->fz) {
      n.flush_denormal();
      g->raise(EXC_INPUT_DENORMAL, true);
    }
  }
  if (n.is_nan()) return nan_one<F>(g, n.raw(), true, !ctx->ah);
  F r(T(n.raw() & F::sign_mask));
  if (n.is_infinity()) return r.raw();
  const unsigned e = n.exponent();
  // Inverting the exponent field turns 127 into 128 for single, so 1.0 gives 2.0. Zeros and
  // denormals take the largest finite exponent, because inverting 0 would give the field of an
  // infinity.
  r.set_exponent(e ? (e ^ unsigned(F::all_ones)) : unsigned(F::all_ones - 1));
  return r.raw();
}

// 2 - a*b, or (3 - a*b) / 2 when `rsqrt`, through the context's current vector object.
template <class F>
typename F::T step(VFP_General_Implementations* g, typename F::T a, typename F::T b, bool rsqrt) {
  using T = typename F::T;
  VFP_Context* ctx = g->context;
  F na(a), nb(b);
  // Single and double denormals are flushed whatever the context says, with the cumulative flag
  // but no trap; half follows fz16 silently.
  if (na.is_denormal() || nb.is_denormal()) {
    if (!is_half<F>()) {
      na.flush_denormal();
      nb.flush_denormal();
      g->raise(EXC_INPUT_DENORMAL, false);
    } else if (ctx->fz16) {
      na.flush_denormal();
      nb.flush_denormal();
    }
  }
  a = na.raw();
  b = nb.raw();
  if (na.is_nan() || nb.is_nan()) return nan_two<F>(g, a, b);
  // The constants are built from fields: exponent bias + 1 is 2.0, the top fraction bit makes it
  // 3.0, and the same bit with exponent bias is 1.5.
  const T two = T(T(F::bias + 1) << F::M);
  const T three = T(two | (F::hidden_bit >> 1));
  const T one_and_half = T(T(T(F::bias) << F::M) | (F::hidden_bit >> 1));
  // Infinity times zero would be an invalid operation in the multiplication; a step takes the
  // product as 0 instead, which leaves 3 / 2 or 2.
  if ((na.is_infinity() && nb.is_zero()) || (na.is_zero() && nb.is_infinity()))
    return rsqrt ? one_and_half : two;
  // Product, difference and quotient are separate operations, each with its own rounding, so the
  // result can differ from a fused step.
  VFP_Operations_ADVSIMD* v = ctx->advsimd_ops;
  if constexpr (F::width == 16) {
    const T p = v->mul_half(a, b);
    return rsqrt ? v->div_half(v->subtract_half(three, p), two) : v->subtract_half(two, p);
  } else if constexpr (F::width == 32) {
    const T p = v->mul_single(a, b);
    return rsqrt ? v->div_single(v->subtract_single(three, p), two) : v->subtract_single(two, p);
  } else {
    const T p = v->mul_double(a, b);
    return rsqrt ? v->div_double(v->subtract_double(three, p), two) : v->subtract_double(two, p);
  }
}

}  // namespace

// Of these wrappers only the single versions can reach the precise tables.
uint64_t VFP_General_Implementations::recip_estimate_double(uint64_t a, bool c) {
  return recip_estimate<fp_double>(this, a, c);
}
uint32_t VFP_General_Implementations::recip_estimate_single(uint32_t a, bool c) {
  return recip_estimate<fp_single>(this, a, c);
}
uint16_t VFP_General_Implementations::recip_estimate_half(uint16_t a, bool c) {
  return recip_estimate<fp_half>(this, a, c);
}
uint64_t VFP_General_Implementations::rsqrt_estimate_double(uint64_t a, bool c) {
  return rsqrt_estimate<fp_double>(this, a, c);
}
uint32_t VFP_General_Implementations::rsqrt_estimate_single(uint32_t a, bool c) {
  return rsqrt_estimate<fp_single>(this, a, c);
}
uint16_t VFP_General_Implementations::rsqrt_estimate_half(uint16_t a, bool c) {
  return rsqrt_estimate<fp_half>(this, a, c);
}
uint64_t VFP_General_Implementations::recip_exponent_double(uint64_t a) {
  return recip_exponent<fp_double>(this, a);
}
uint32_t VFP_General_Implementations::recip_exponent_single(uint32_t a) {
  return recip_exponent<fp_single>(this, a);
}
uint16_t VFP_General_Implementations::recip_exponent_half(uint16_t a) {
  return recip_exponent<fp_half>(this, a);
}
// Newton-Raphson factor for 1/sqrt(d): with a = d * x and b = x, x times the result is the next
// estimate. At the exact root a * b is 1 and so is the factor.
uint64_t VFP_General_Implementations::rsqrt_step_double(uint64_t a, uint64_t b) {
  return step<fp_double>(this, a, b, true);
}
uint32_t VFP_General_Implementations::rsqrt_step_single(uint32_t a, uint32_t b) {
  return step<fp_single>(this, a, b, true);
}
uint16_t VFP_General_Implementations::rsqrt_step_half(uint16_t a, uint16_t b) {
  return step<fp_half>(this, a, b, true);
}
uint64_t VFP_General_Implementations::recip_step_double(uint64_t a, uint64_t b) {
  return step<fp_double>(this, a, b, false);
}
uint32_t VFP_General_Implementations::recip_step_single(uint32_t a, uint32_t b) {
  return step<fp_single>(this, a, b, false);
}
uint16_t VFP_General_Implementations::recip_step_half(uint16_t a, uint16_t b) {
  return step<fp_half>(this, a, b, false);
}

}  // namespace vfp
}  // namespace kt
