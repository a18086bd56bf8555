/*
 * Carries out NaN processing, maximum and minimum, and comparisons on raw half, single and double
 * encodings, and passes exceptions on to the sink. The max/min and comparison templates flush
 * denormal inputs first, then settle NaNs, and only then order the bits. They call back through
 * the object's virtual methods, so an override takes part in these paths. Modes are read from the
 * context during the call; with `controlled` false the templates ask for input flushing whatever
 * fz says.
 */
#include "fp/vfp_general.h"

#include "fp/vfp_context.h"
#include "fp/vfp_exception_sink.h"
#include "fp/vfp_number.h"
#include "fp/vfp_operations.h"

namespace kt {
namespace vfp {
namespace {

// Input flushing of two operands by the run-time mode: half by FZ16 without a flag; single and
// double by `flush` (or FIZ), or under alternate handling by FIZ with IDC otherwise.
template <class F>
void flush_inputs(VFP_Context* ctx, typename F::T& a, typename F::T& b, bool flush, bool alt,
                  bool traps_allowed) {
  F na(a), nb(b);
  if (!na.is_denormal() && !nb.is_denormal()) return;
  // Half is told apart by its field sizes; here it depends on fz16 alone.
  if (F::E == 5 && F::M == 10) {
    if (ctx->fz16) {
      na.flush_denormal();
      nb.flush_denormal();
    }
  } else if (!alt) {
    // FIZ without `flush` flushes silently; with `flush` set, input denormal is raised as well.
    if (!flush && !ctx->fiz) return;
    na.flush_denormal();
    nb.flush_denormal();
    if (flush) ctx->general->raise(EXC_INPUT_DENORMAL, traps_allowed);
  } else if (ctx->fiz) {
    na.flush_denormal();
    nb.flush_denormal();
  } else if (!na.is_nan() && !nb.is_nan()) {
    // Alternate handling without FIZ keeps denormals as values and only reports them; a NaN
    // operand suppresses even the report.
    ctx->general->raise(EXC_INPUT_DENORMAL, true);
  }
  a = na.raw();
  b = nb.raw();
}

// Converts a value to its own format so that the conversion core applies the output rules for
// denormals. The exception code is returned, not raised. Half passes false where the other widths
// pass `flush`.
template <class F>
uint32_t repack(VFP_Context* ctx, typename F::T& dst, typename F::T v, bool flush) {
  if constexpr (F::width == 16)
    return ctx->convert_half_to_half(dst, ctx->ahp, false, ctx->ah, v, uint32_t(ctx->rmode));
  else if constexpr (F::width == 32)
    return ctx->convert_single_to_single(dst, false, flush, ctx->ah, v, uint32_t(ctx->rmode));
  else
    return ctx->convert_double_to_double(dst, false, flush, ctx->ah, v, uint32_t(ctx->rmode));
}

// The variants differ mainly in NaNs: 0 gives the default NaN, 1 and 3 propagate one subject to ah
// and dn, and 2 lets a number win over a single quiet NaN. Variant 3 also compares magnitudes and
// skips input flushing.
template <class F>
typename F::T max_min(VFP_General_Implementations* g, typename F::T a, typename F::T b, int variant,
                      bool controlled, bool is_max) {
  using T = typename F::T;
  VFP_Context* ctx = g->context;
  bool ah = ctx->ah;
  if (variant != 3) flush_inputs<F>(ctx, a, b, controlled ? ctx->fz : true, ah, controlled);
  const F na(a), nb(b);
  if (!na.is_nan() && !nb.is_nan()) {
    T x = a, y = b;
    if (variant == 3) {
      // Both signs are cleared, so the result is non-negative: half 0xC000 and 0x3C00 give 0x4000
      // as the maximum.
      x = T(x & T(~F::sign_mask));
      y = T(y & T(~F::sign_mask));
    } else if (ah && variant != 2 && F(x).is_zero() && F(y).is_zero()) {
      // With two zeros the second operand is the answer whatever the signs, so swapping the
      // operands can change the result.
      return y;
    }
    const T sel = (is_max ? F::greater(x, y) : F::less(x, y)) ? x : y;
    // Only a denormal can come out of the repack changed or with a flag: zeros, normals and
    // infinities go back as they are.
    if (variant == 3 || !F(sel).is_denormal()) return sel;
    T out;
    // Under alternate handling only variant 2 lets fz flush a denormal result.
    const bool flush = (ah && variant != 2) ? false : ctx->fz;
    const uint32_t code = repack<F>(ctx, out, sel, flush);
    if (code) g->raise(code, controlled);
    return out;
  }
  T result = 0;
  switch (variant) {
    case 0:
      result = F::default_nan(ah);
      break;
    case 2:
      if (ah && na.is_nan() && nb.is_nan()) {
        // The result is derived from a alone, and process_nan looks only at a, so a signalling b
        // has to be reported here.
        if (na.is_signalling_nan() || nb.is_signalling_nan()) g->raise(EXC_INVALID, controlled);
        if constexpr (F::width == 16)
          return g->process_nan_half(a, controlled, true);
        else if constexpr (F::width == 32)
          return g->process_nan_single(a, controlled, true);
        else
          return g->process_nan_double(a, controlled, true);
      }
      // True when exactly one operand is a quiet NaN; the other may be a number or a signalling
      // NaN.
      if (na.is_quiet_nan() != nb.is_quiet_nan()) {
        // The one quiet NaN is replaced by the infinity that loses the comparison.
        const T loser = F::infinity(is_max);
        const T x = na.is_quiet_nan() ? loser : a;
        const T y = nb.is_quiet_nan() ? loser : b;
        // The recursion stops after one step because no quiet NaN is left. The maximum of a quiet
        // NaN and 1.0 becomes max(-infinity, 1.0), which is 1.0; a signalling partner goes on to
        // the NaN handling below.
        if constexpr (F::width == 16)
          return is_max ? g->max_half(x, y, 2, controlled) : g->min_half(x, y, 2, controlled);
        else if constexpr (F::width == 32)
          return is_max ? g->max_single(x, y, 2, controlled) : g->min_single(x, y, 2, controlled);
        else
          return is_max ? g->max_double(x, y, 2, controlled) : g->min_double(x, y, 2, controlled);
      }
      // What remains is two quiet NaNs, or at least one signalling NaN and no quiet one.
      if (!controlled) {
        result = F::default_nan(ah);
        break;
      }
      [[fallthrough]];
    case 1:
    case 3:
      if (ah && variant != 2) {
        g->raise(EXC_INVALID, controlled);
        result = b;
      } else if (ctx->dn) {
        result = F::default_nan(ah);
      } else {
        // A signalling NaN wins over a quiet one, and a wins over b within each kind. Setting the
        // quiet bit leaves the rest of the payload as it was.
        const T chosen = na.is_signalling_nan()   ? a
                         : nb.is_signalling_nan() ? b
                         : na.is_quiet_nan()      ? a
                                                  : b;
        result = T(chosen | F::quiet_bit);
      }
      break;
    default:
      result = 0;
      break;
  }
  // Reached by each case that breaks out of the switch, so a signalling operand is reported even
  // when the result is the default NaN.
  if (na.is_signalling_nan() || nb.is_signalling_nan()) g->raise(EXC_INVALID, controlled);
  return result;
}

template <class F>
int compare(VFP_Context* ctx, typename F::T a, typename F::T b, bool controlled) {
  using T = typename F::T;
  flush_inputs<F>(ctx, a, b, controlled ? ctx->fz : true, controlled ? ctx->ah : false, controlled);
  if (F(a).is_nan() || F(b).is_nan()) {
    ctx->general->raise(EXC_INVALID, true);
    return 2;
  }
  // Equality, with -0 equal to +0, must be settled first because the ordering lines below have no
  // equal outcome.
  if (F::equal_or_both_zero(a, b)) return 0;
  // Encodings are sign and magnitude, so with both signs set the smaller encoding is the greater
  // value: half 0xBC00 (-1) against 0xC000 (-2) gives 1.
  if ((a & F::sign_mask) && (b & F::sign_mask)) return a < b ? 1 : -1;
  // Flipping the sign bit puts positive encodings above negative ones in unsigned order: half
  // 0x3C00 (1) and 0xC000 (-2) become 0xBC00 and 0x4000, which gives 1.
  return T(a ^ F::sign_mask) >= T(b ^ F::sign_mask) ? 1 : -1;
}

template <class F>
typename F::T compare_equal(VFP_Context* ctx, typename F::T a, typename F::T b, bool controlled) {
  using T = typename F::T;
  flush_inputs<F>(ctx, a, b, controlled ? ctx->fz : true, controlled ? ctx->ah : false, controlled);
  const F na(a), nb(b);
  if (na.is_nan() || nb.is_nan()) {
    // A quiet NaN compares unequal without an exception here, whereas compare raises invalid for
    // it too.
    if (na.is_signalling_nan() || nb.is_signalling_nan()) ctx->general->raise(EXC_INVALID, true);
    return 0;
  }
  return F::equal_or_both_zero(a, b) ? T(~T(0)) : T(0);
}

template <class F>
bool unordered(VFP_Context* ctx, typename F::T a, typename F::T b) {
  // Flushing cannot change the answer, since a flushed number is still a number, but it can raise
  // input denormal.
  flush_inputs<F>(ctx, a, b, ctx->fz, ctx->ah, true);
  const F na(a), nb(b);
  if (!na.is_nan() && !nb.is_nan()) return false;
  if (na.is_signalling_nan() || nb.is_signalling_nan()) ctx->general->raise(EXC_INVALID, true);
  return true;
}

template <class F>
typename F::T process_nan(VFP_General_Implementations* g, typename F::T value, bool use_value,
                          bool signal) {
  F n(value);
  if (n.is_signalling_nan()) {
    n.set_quiet_bit();
    if (signal) g->raise(EXC_INVALID, true);
  }
  // The payload survives only with dn off and `use_value` set. A signalling operand has been
  // reported by now, so the default NaN does not hide it.
  if (!g->context->dn && use_value) return n.raw();
  return F::default_nan(g->context->ah);
}

// Expects at least one NaN; without one, b is returned as if it had been chosen.
template <class F>
typename F::T choose_nan(typename F::T a, typename F::T b) {
  const F na(a), nb(b);
  if (na.is_signalling_nan()) return a;
  if (nb.is_signalling_nan()) return b;
  if (na.is_nan()) return a;
  return b;
}

}  // namespace

// Splits a code such as 0x404: 0x04 is accumulated, and 0x400 is passed as trapped if traps are
// allowed and bit 0x04 of trap_enables is set. EXC_UNDERFLOW_FLAG_ONLY has no bits in the high
// byte, so it cannot trap.
void VFP_General_Implementations::raise(uint32_t code, bool traps_allowed) {
  const uint32_t cumulative = code & 0x9f;
  const uint32_t trapped = traps_allowed ? code & (context->trap_enables << 8) : 0;
  context->sink->raise(cumulative, trapped);
}

void VFP_General_Implementations::report(uint32_t code) { context->sink->report(code); }

uint64_t VFP_General_Implementations::process_nan_double(uint64_t v, bool u, bool s) {
  return process_nan<fp_double>(this, v, u, s);
}
uint32_t VFP_General_Implementations::process_nan_single(uint32_t v, bool u, bool s) {
  return process_nan<fp_single>(this, v, u, s);
}
uint16_t VFP_General_Implementations::process_nan_half(uint16_t v, bool u, bool s) {
  return process_nan<fp_half>(this, v, u, s);
}
// Passing on only the chosen NaN is enough for the invalid flag, because a signalling operand is
// chosen first.
uint64_t VFP_General_Implementations::process_nans_double(uint64_t a, uint64_t b, bool u) {
  return process_nan_double(choose_nan<fp_double>(a, b), u, true);
}
uint32_t VFP_General_Implementations::process_nans_single(uint32_t a, uint32_t b, bool u) {
  return process_nan_single(choose_nan<fp_single>(a, b), u, true);
}
uint16_t VFP_General_Implementations::process_nans_half(uint16_t a, uint16_t b, bool u) {
  return process_nan_half(choose_nan<fp_half>(a, b), u, true);
}

uint64_t VFP_General_Implementations::max_double(uint64_t a, uint64_t b, int v, bool c) {
  return max_min<fp_double>(this, a, b, v, c, true);
}
uint32_t VFP_General_Implementations::max_single(uint32_t a, uint32_t b, int v, bool c) {
  return max_min<fp_single>(this, a, b, v, c, true);
}
uint16_t VFP_General_Implementations::max_half(uint16_t a, uint16_t b, int v, bool c) {
  return max_min<fp_half>(this, a, b, v, c, true);
}
uint64_t VFP_General_Implementations::min_double(uint64_t a, uint64_t b, int v, bool c) {
  return max_min<fp_double>(this, a, b, v, c, false);
}
uint32_t VFP_General_Implementations::min_single(uint32_t a, uint32_t b, int v, bool c) {
  return max_min<fp_single>(this, a, b, v, c, false);
}
uint16_t VFP_General_Implementations::min_half(uint16_t a, uint16_t b, int v, bool c) {
  return max_min<fp_half>(this, a, b, v, c, false);
}
// A bfloat16 value is the upper half of a single, so widening by a shift is exact and the single
// rules apply. The low half of a returned operand is zero, so shifting back loses nothing.
uint16_t VFP_General_Implementations::max_bf16(uint16_t a, uint16_t b, int v) {
  return uint16_t(max_single(uint32_t(a) << 16, uint32_t(b) << 16, v, true) >> 16);
}
uint16_t VFP_General_Implementations::min_bf16(uint16_t a, uint16_t b, int v) {
  return uint16_t(min_single(uint32_t(a) << 16, uint32_t(b) << 16, v, true) >> 16);
}

uint64_t VFP_General_Implementations::compare_equal_double(uint64_t a, uint64_t b, bool c) {
  return compare_equal<fp_double>(context, a, b, c);
}
uint32_t VFP_General_Implementations::compare_equal_single(uint32_t a, uint32_t b, bool c) {
  return compare_equal<fp_single>(context, a, b, c);
}
uint16_t VFP_General_Implementations::compare_equal_half(uint16_t a, uint16_t b, bool c) {
  return compare_equal<fp_half>(context, a, b, c);
}
int VFP_General_Implementations::compare_double(uint64_t a, uint64_t b, bool c) {
  return compare<fp_double>(context, a, b, c);
}
int VFP_General_Implementations::compare_single(uint32_t a, uint32_t b, bool c) {
  return compare<fp_single>(context, a, b, c);
}
int VFP_General_Implementations::compare_half(uint16_t a, uint16_t b, bool c) {
  return compare<fp_half>(context, a, b, c);
}
bool VFP_General_Implementations::unordered_double(uint64_t a, uint64_t b) {
  return unordered<fp_double>(context, a, b);
}
bool VFP_General_Implementations::unordered_single(uint32_t a, uint32_t b) {
  return unordered<fp_single>(context, a, b);
}
bool VFP_General_Implementations::unordered_half(uint16_t a, uint16_t b) {
  return unordered<fp_half>(context, a, b);
}

}  // namespace vfp
}  // namespace kt
