// The general object's format conversions: each settles the special operands itself and hands
// every other value to the context's conversion core for its pair of formats.
#include <cstdint>

#include "fp/vfp_context.h"
#include "fp/vfp_exception_sink.h"
#include "fp/vfp_general.h"
#include "fp/vfp_number.h"

namespace kt {
namespace vfp {
namespace {

// The 8-bit narrowing scales: the whole signed byte, or its low five bits sign-extended.
int32_t scale8(uint32_t nscale) { return int32_t(int8_t(uint8_t(nscale))); }
// Flipping bit 4 and subtracting 16 sign-extends five bits: 0x0f gives 15, 0x10 gives -16 and 0x1f
// gives -1.
int32_t scale5(uint32_t nscale) { return int32_t((nscale & 0x1f) ^ 0x10) - 0x10; }

// Narrowing to E4M3 or E5M2 (IEEE source, rounding to nearest even, scaled by 2^scale).
template <class S, class D, class Core>
void narrow_to_8bit(VFP_General_Implementations* g, uint8_t* out, typename S::T a, int32_t scale,
                    Core core) {
  // `core` is a pointer to a context member, so one body serves every pair of source and target.
  VFP_Context* ctx = g->context;
  const S src(a);
  const uint8_t sign = src.sign() ? 0x80 : 0;
  // The source sign is dropped: the result is the default NaN, with the sign bit added under
  // alternate handling.
  if (src.is_nan()) {
    *out = uint8_t(D::default_nan_bits | (ctx->ah ? 0x80 : 0));
    if (src.is_signalling_nan()) g->raise(EXC_INVALID, true);
    return;
  }
  if (src.is_infinity()) {
    // E4M3 has no infinity, so the choice is between its NaN 0x7f and its largest value 0x7e. E5M2
    // chooses between infinity 0x7c and its largest finite value 0x7b. With osc set the result
    // saturates.
    if (D::e4m3)
      *out = uint8_t(sign | (ctx->osc ? 0x7e : 0x7f));
    else
      *out = uint8_t(sign | (ctx->osc ? 0x7b : 0x7c));
    return;
  }
  uint8_t dst = 0;
  // The flush and rounding arguments are constants, so neither fz nor rmode is passed on.
  const uint32_t code = (ctx->*core)(dst, false, false, ctx->ah, a, 0, scale);
  *out = dst;
  // Raised after the store, so the destination already holds the result when the sink is called.
  if (code) g->raise(code, true);
}

// Widening from E4M3 or E5M2 (scaled by 2^-scale).
template <class S, class D, class Core>
void widen_from_8bit(VFP_General_Implementations* g, uint16_t* out, uint8_t a, int scale,
                     Core core) {
  VFP_Context* ctx = g->context;
  const S src(a);
  if (src.is_nan()) {
    *out = D::default_nan(ctx->ah);
    // Any E4M3 NaN raises invalid, since that format has no separate quiet and signalling kinds;
    // for E5M2 only a signalling one does.
    if (S::e4m3 || src.is_signalling_nan()) g->raise(EXC_INVALID, true);
    return;
  }
  // An infinity keeps its sign and is not scaled.
  if (src.is_infinity()) {
    *out = D::infinity(src.sign() != 0);
    return;
  }
  uint16_t dst = 0;
  const uint32_t code = (ctx->*core)(dst, false, false, ctx->ah, a, 0, scale);
  *out = dst;
  if (code) g->raise(code, true);
}

// Source denormal rule of the conversions between the wider formats; true when flushed.
bool flush_source_denormal(VFP_Context* ctx, uint32_t& code) {
  // Without alternate handling fz flushes and reports, while fiz alone flushes silently.
  if (!ctx->ah) {
    if (ctx->fz) code |= EXC_INPUT_DENORMAL;
    return ctx->fz || ctx->fiz;
  }
  // Under alternate handling fz plays no part: fiz flushes silently, and without it the denormal
  // is reported but still converted as a value.
  if (ctx->fiz) return true;
  code |= EXC_INPUT_DENORMAL;
  return false;
}

// The defaults describe an IEEE conversion with no flushing and no source screening; each caller
// switches on what its pair of formats needs.
struct Options {
  bool alt_source = false;  // half source in the alternative format
  bool alt_target = false;  // half target in the alternative format
  bool flush_to_zero = false;
  bool screen_denormal = false;  // the source denormal rule applies
  bool bf16_under_ah = false;    // single to bfloat16 with alternate handling
};

// Conversion between half, bfloat16, single and double; returns the code to raise.
template <class S, class D, class Core>
uint32_t convert_wide(VFP_Context* ctx, typename D::T& dst, typename S::T a, int rmode,
                      const Options& o, Core core) {
  using DT = typename D::T;
  const S src(a);
  const DT sign = src.sign() ? D::sign_mask : DT(0);
  uint32_t code = 0;
  // The alternative half format has no NaN or infinity. Its top exponent holds ordinary numbers,
  // so such a source skips all the special cases and goes to the core.
  if (!o.alt_source) {
    if (src.is_denormal() && o.screen_denormal) {
      bool flushed;
      if (o.bf16_under_ah) {
        // Flushed whatever fz and fiz say, and without input denormal.
        flushed = true;
      } else {
        flushed = flush_source_denormal(ctx, code);
      }
      if (flushed) {
        dst = sign;
        return code;
      }
    }
    if (src.is_nan()) {
      // The alternative format cannot hold a NaN, so even a quiet one becomes a signed zero and
      // raises invalid.
      if (o.alt_target) {
        dst = sign;
        return code | EXC_INVALID;
      }
      if (src.is_signalling_nan()) code |= EXC_INVALID;
      if (ctx->dn) {
        dst = D::default_nan(ctx->ah);
      } else {
        const uint64_t f = src.fraction();
        // Payloads are aligned at their top bit: widening appends zeros, narrowing drops low bits.
        // Single 0x7F802000 to half moves fraction 0x2000 down by 13 to 1 and gives 0x7E01. The
        // quiet bit also keeps the result a NaN when nothing is left after the shift: 0x7F800001
        // gives 0x7E00.
        const uint64_t moved = D::M >= S::M ? f << (D::M - S::M) : f >> (S::M - D::M);
        dst = DT(sign | D::exponent_mask | D::quiet_bit | (DT(moved) & D::fraction_mask));
      }
      return code;
    }
    if (src.is_infinity()) {
      if (o.alt_target) {
        // Infinity saturates to the largest magnitude of the alternative format, 131008, with the
        // source sign.
        dst = DT(sign | 0x7fff);
        return code | EXC_INVALID;
      }
      dst = D::infinity(sign != 0);
      return code;
    }
  }
  // Rounds to nearest whatever `rmode` the caller gave, replaces a denormal result by a signed
  // zero and discards the core's exception code.
  if (o.bf16_under_ah) {
    (ctx->*core)(dst, false, false, true, a, 0);
    if (D(dst).is_denormal()) dst = sign;
    return 0;
  }
  // `code` may already hold input denormal for a source that was reported but not flushed, so the
  // two are joined.
  return code | (ctx->*core)(dst, o.alt_target, o.flush_to_zero, ctx->ah, a, uint32_t(rmode));
}

// Common ending: the result is stored first, then a nonzero code is raised with traps allowed.
template <typename DT>
void finish(VFP_General_Implementations* g, DT* out, DT dst, uint32_t code) {
  *out = dst;
  if (code) g->raise(code, true);
}

}  // namespace

void VFP_General_Implementations::bf16_to_e4m3(uint8_t* out, uint16_t a) {
  narrow_to_8bit<fp_bf16, fp_e4m3>(this, out, a, scale8(context->nscale),
                                   &VFP_Context::convert_bf16_to_e4m3);
}
void VFP_General_Implementations::bf16_to_e5m2(uint8_t* out, uint16_t a) {
  narrow_to_8bit<fp_bf16, fp_e5m2>(this, out, a, scale8(context->nscale),
                                   &VFP_Context::convert_bf16_to_e5m2);
}
void VFP_General_Implementations::single_to_e4m3(uint8_t* out, uint32_t a) {
  narrow_to_8bit<fp_single, fp_e4m3>(this, out, a, scale8(context->nscale),
                                     &VFP_Context::convert_single_to_e4m3);
}
void VFP_General_Implementations::single_to_e5m2(uint8_t* out, uint32_t a) {
  narrow_to_8bit<fp_single, fp_e5m2>(this, out, a, scale8(context->nscale),
                                     &VFP_Context::convert_single_to_e5m2);
}
// Half takes only the low five bits of nscale, so 0x1f means -1 here but 31 for bfloat16 and
// single sources.
void VFP_General_Implementations::half_to_e4m3(uint8_t* out, uint16_t a) {
  narrow_to_8bit<fp_half, fp_e4m3>(this, out, a, scale5(context->nscale),
                                   &VFP_Context::convert_half_to_e4m3);
}
void VFP_General_Implementations::half_to_e5m2(uint8_t* out, uint16_t a) {
  narrow_to_8bit<fp_half, fp_e5m2>(this, out, a, scale5(context->nscale),
                                   &VFP_Context::convert_half_to_e5m2);
}
// The caller's scale reaches the core unchanged; nscale is not read.
void VFP_General_Implementations::e4m3_to_bf16(uint16_t* out, uint8_t a, int scale) {
  widen_from_8bit<fp_e4m3, fp_bf16>(this, out, a, scale, &VFP_Context::convert_e4m3_to_bf16);
}
void VFP_General_Implementations::e5m2_to_bf16(uint16_t* out, uint8_t a, int scale) {
  widen_from_8bit<fp_e5m2, fp_bf16>(this, out, a, scale, &VFP_Context::convert_e5m2_to_bf16);
}
void VFP_General_Implementations::e4m3_to_half(uint16_t* out, uint8_t a, int scale) {
  widen_from_8bit<fp_e4m3, fp_half>(this, out, a, scale, &VFP_Context::convert_e4m3_to_half);
}
void VFP_General_Implementations::e5m2_to_half(uint16_t* out, uint8_t a, int scale) {
  widen_from_8bit<fp_e5m2, fp_half>(this, out, a, scale, &VFP_Context::convert_e5m2_to_half);
}

void VFP_General_Implementations::single_to_double(uint64_t* out, uint32_t a, int rmode, bool) {
  Options o;
  o.flush_to_zero = context->fz;
  // A denormal single would fit in a normal double, but this screening can still turn it into
  // zero.
  o.screen_denormal = true;
  uint64_t dst = 0;
  const uint32_t code = convert_wide<fp_single, fp_double>(context, dst, a, rmode, o,
                                                           &VFP_Context::convert_single_to_double);
  finish(this, out, dst, code);
}
void VFP_General_Implementations::half_to_double(uint64_t* out, uint16_t a, int rmode,
                                                 bool ieee_half) {
  Options o;
  // ahp selects the alternative format for the source unless the caller insists on IEEE.
  o.alt_source = context->ahp && !ieee_half;
  o.flush_to_zero = context->fz;
  uint64_t dst = 0;
  const uint32_t code = convert_wide<fp_half, fp_double>(context, dst, a, rmode, o,
                                                         &VFP_Context::convert_half_to_double);
  finish(this, out, dst, code);
}
void VFP_General_Implementations::half_to_single(uint32_t* out, uint16_t a, int rmode,
                                                 bool ieee_half) {
  Options o;
  o.alt_source = context->ahp && !ieee_half;
  // fz is handed to the core only; screen_denormal stays off, so a denormal half is neither
  // flushed nor reported by convert_wide itself.
  o.flush_to_zero = context->fz;
  uint32_t dst = 0;
  const uint32_t code = convert_wide<fp_half, fp_single>(context, dst, a, rmode, o,
                                                         &VFP_Context::convert_half_to_single);
  finish(this, out, dst, code);
}
void VFP_General_Implementations::double_to_single(uint32_t* out, uint64_t a, int rmode, bool) {
  Options o;
  // fz acts twice here: through the source rule on a denormal double, and through the core on the
  // single result.
  o.flush_to_zero = context->fz;
  o.screen_denormal = true;
  uint32_t dst = 0;
  const uint32_t code = convert_wide<fp_double, fp_single>(context, dst, a, rmode, o,
                                                           &VFP_Context::convert_double_to_single);
  finish(this, out, dst, code);
}
void VFP_General_Implementations::single_to_bf16(uint16_t* out, uint32_t a, int rmode, bool) {
  Options o;
  o.screen_denormal = true;
  // This one option changes source flushing, rounding and the reporting of exceptions together.
  o.bf16_under_ah = context->ah;
  o.flush_to_zero = context->ah ? false : context->fz;
  uint16_t dst = 0;
  const uint32_t code = convert_wide<fp_single, fp_bf16>(context, dst, a, rmode, o,
                                                         &VFP_Context::convert_single_to_bf16);
  if (o.bf16_under_ah) {
    *out = dst;  // alternate handling raises nothing here, not even for a signalling NaN
    return;
  }
  finish(this, out, dst, code);
}
void VFP_General_Implementations::double_to_half(uint16_t* out, uint64_t a, int rmode,
                                                 bool ieee_half) {
  Options o;
  o.alt_target = context->ahp && !ieee_half;
  // flush_to_zero stays false, so the core is not asked to flush a half result; fz acts only on a
  // denormal double source.
  o.screen_denormal = true;
  uint16_t dst = 0;
  const uint32_t code = convert_wide<fp_double, fp_half>(context, dst, a, rmode, o,
                                                         &VFP_Context::convert_double_to_half);
  finish(this, out, dst, code);
}
void VFP_General_Implementations::single_to_half(uint16_t* out, uint32_t a, int rmode,
                                                 bool ieee_half) {
  Options o;
  // With the alternative target, NaN and infinity sources both raise invalid: a NaN gives a signed
  // zero, an infinity 0x7fff plus the sign.
  o.alt_target = context->ahp && !ieee_half;
  o.screen_denormal = true;
  uint16_t dst = 0;
  const uint32_t code = convert_wide<fp_single, fp_half>(context, dst, a, rmode, o,
                                                         &VFP_Context::convert_single_to_half);
  finish(this, out, dst, code);
}

}  // namespace vfp
}  // namespace kt
