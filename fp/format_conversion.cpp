// The context's format conversion cores: one algorithm over the source and destination formats,
// with the rounding mode, flush and alternate handling given at run time.
#include <cstdint>

#include "fp/unpacked.h"
#include "fp/vfp_context.h"
#include "fp/vfp_general.h"
#include "fp/vfp_number.h"

namespace kt {
namespace vfp {
namespace {

// First rounding at full destination precision with an unbounded exponent (mode at run time).
int round_runtime(uint32_t rm, unsigned sign, uint64_t& m, int64_t& e, uint64_t x,
                  uint64_t hidden) {
  constexpr uint64_t half = uint64_t(1) << 63;
  if (x == 0) return 0;
  bool up;
  switch (rm) {
    case 0:
      up = x > half || (x == half && (m & 1));
      break;
    case 1:
      up = !sign;
      break;
    case 2:
      up = sign != 0;
      break;
    case 4:
      up = x >= half;
      break;
    case 5:
      if (m & 1) return -1;
      m |= 1;
      return 1;
    default:
      up = false;
      break;
  }
  if (!up) return -1;
  if (++m == hidden << 1) {
    m = hidden;
    ++e;
  }
  return 1;
}

template <class S, class D>
uint32_t convert_core(VFP_Context* ctx, typename D::T& dst, bool alternative_format,
                      bool flush_to_zero, bool ah, typename S::T value, uint32_t rounding,
                      int32_t scale) {
  using DT = typename D::T;
  const S src(value);
  const unsigned sign = src.sign();
  const DT sign_bit = sign ? D::sign_mask : DT(0);
  int64_t e = src.exponent();
  uint64_t sig = src.fraction();
  if (e == 0 && sig == 0) {
    dst = sign_bit;
    return 0;
  }
  if (e == 0) {
    const int k = count_leading_zeros64(sig) - (63 - S::M);
    sig <<= k;
    e = 1 - k;
  } else {
    sig |= uint64_t(1) << S::M;
  }
  const int64_t E = e - S::bias + D::bias + scale;
  if (flush_to_zero && E <= 0) {
    dst = sign_bit;
    if (!ah) return EXC_UNDERFLOW_FLAG_ONLY;
    ctx->general->report(8);
    return 0x1018;
  }
  // Significand with the hidden bit at D::M, dropped bits left-aligned in a 64-bit word.
  uint64_t m, x = 0;
  if (S::M >= D::M) {
    const int drop = S::M - D::M;
    m = drop ? sig >> drop : sig;
    if (drop) x = sig << (64 - drop);
  } else {
    m = sig << (D::M - S::M);
  }
  const uint64_t hidden = uint64_t(1) << D::M;
  int64_t Ee = E;
  const int r = round_runtime(rounding, sign, m, Ee, x, hidden);
  bool inexact = x != 0;
  bool tiny;
  if (Ee >= 1) {
    tiny = !ah && E <= 0;
  } else {
    // One tininess rule for every mode: still below the normal range after the first rounding.
    bool dropped;
    m = denormalise<uint64_t>(int(rounding), sign, m, 1 - Ee, r, dropped);
    Ee = (m & hidden) ? 1 : 0;
    inexact = dropped || r != 0;
    tiny = true;
  }
  uint32_t code = 0;
  if (tiny && (inexact || ctx->underflow_trap_effective)) code |= EXC_UNDERFLOW;
  const bool to_inf = overflow_to_infinity(int(rounding), sign);
  // E4M3 has no infinity whatever the caller asks: its own overflow rule below always holds.
  if (alternative_format && !D::e4m3) {
    if (Ee >= (int64_t(1) << D::E)) {
      dst = DT(sign_bit | DT(D::exponent_mask | D::fraction_mask));
      return code | EXC_INVALID;
    }
  } else if (D::e4m3) {
    if (Ee > 15 || (Ee == 15 && (m & D::fraction_mask) == D::fraction_mask)) {
      dst = DT(sign_bit | ((!to_inf || ctx->osc) ? DT(0x7e) : DT(0x7f)));
      return code | EXC_OVERFLOW | EXC_INEXACT;
    }
  } else if (Ee > D::all_ones - 1) {
    const bool e5m2 = D::E == 5 && D::M == 2;
    dst = DT(sign_bit |
             ((to_inf && !(e5m2 && ctx->osc)) ? D::infinity_bits : D::largest_normal_bits));
    return code | EXC_OVERFLOW | EXC_INEXACT;
  }
  dst = DT(sign_bit | DT(DT(Ee) << D::M) | DT(m & D::fraction_mask));
  if (inexact) code |= EXC_INEXACT;
  return code;
}

}  // namespace

#define KT_VFP_CONVERT(name, S, D, DT, ST)                                                       \
  uint32_t VFP_Context::name(DT& dst, bool alternative_format, bool flush_to_zero, bool ah,      \
                             ST value, uint32_t rounding) {                                      \
    return convert_core<S, D>(this, dst, alternative_format, flush_to_zero, ah, value, rounding, \
                              0);                                                                \
  }
// Narrowing to an 8-bit format multiplies by 2^scale, widening from one by 2^-scale.
#define KT_VFP_CONVERT_SCALED(name, S, D, DT, ST, SIGN)                                          \
  uint32_t VFP_Context::name(DT& dst, bool alternative_format, bool flush_to_zero, bool ah,      \
                             ST value, uint32_t rounding, int32_t scale) {                       \
    return convert_core<S, D>(this, dst, alternative_format, flush_to_zero, ah, value, rounding, \
                              SIGN scale);                                                       \
  }

KT_VFP_CONVERT_SCALED(convert_half_to_e4m3, fp_half, fp_e4m3, uint8_t, uint16_t, +)
KT_VFP_CONVERT_SCALED(convert_bf16_to_e4m3, fp_bf16, fp_e4m3, uint8_t, uint16_t, +)
KT_VFP_CONVERT_SCALED(convert_single_to_e4m3, fp_single, fp_e4m3, uint8_t, uint32_t, +)
KT_VFP_CONVERT_SCALED(convert_half_to_e5m2, fp_half, fp_e5m2, uint8_t, uint16_t, +)
KT_VFP_CONVERT_SCALED(convert_bf16_to_e5m2, fp_bf16, fp_e5m2, uint8_t, uint16_t, +)
KT_VFP_CONVERT_SCALED(convert_single_to_e5m2, fp_single, fp_e5m2, uint8_t, uint32_t, +)
KT_VFP_CONVERT_SCALED(convert_e4m3_to_half, fp_e4m3, fp_half, uint16_t, uint8_t, -)
KT_VFP_CONVERT_SCALED(convert_e5m2_to_half, fp_e5m2, fp_half, uint16_t, uint8_t, -)
KT_VFP_CONVERT_SCALED(convert_e4m3_to_bf16, fp_e4m3, fp_bf16, uint16_t, uint8_t, -)
KT_VFP_CONVERT_SCALED(convert_e5m2_to_bf16, fp_e5m2, fp_bf16, uint16_t, uint8_t, -)
KT_VFP_CONVERT(convert_single_to_half, fp_single, fp_half, uint16_t, uint32_t)
KT_VFP_CONVERT(convert_double_to_half, fp_double, fp_half, uint16_t, uint64_t)
KT_VFP_CONVERT(convert_single_to_bf16, fp_single, fp_bf16, uint16_t, uint32_t)
KT_VFP_CONVERT(convert_half_to_single, fp_half, fp_single, uint32_t, uint16_t)
KT_VFP_CONVERT(convert_double_to_single, fp_double, fp_single, uint32_t, uint64_t)
KT_VFP_CONVERT(convert_half_to_double, fp_half, fp_double, uint64_t, uint16_t)
KT_VFP_CONVERT(convert_single_to_double, fp_single, fp_double, uint64_t, uint32_t)
KT_VFP_CONVERT(convert_half_to_half, fp_half, fp_half, uint16_t, uint16_t)
KT_VFP_CONVERT(convert_single_to_single, fp_single, fp_single, uint32_t, uint32_t)
KT_VFP_CONVERT(convert_double_to_double, fp_double, fp_double, uint64_t, uint64_t)

#undef KT_VFP_CONVERT
#undef KT_VFP_CONVERT_SCALED

uint32_t VFP_Context::repack_half(uint16_t& dst, uint16_t value) {
  return convert_half_to_half(dst, ahp, false, ah, value, uint32_t(rmode));
}
uint32_t VFP_Context::repack_half(uint16_t& dst, uint16_t value, bool flush_to_zero, bool a) {
  return convert_half_to_half(dst, ahp, flush_to_zero, a, value, uint32_t(rmode));
}
uint32_t VFP_Context::repack_single(uint32_t& dst, uint32_t value) {
  return convert_single_to_single(dst, false, fz, ah, value, uint32_t(rmode));
}
uint32_t VFP_Context::repack_single(uint32_t& dst, uint32_t value, bool flush_to_zero, bool a) {
  return convert_single_to_single(dst, false, flush_to_zero, a, value, uint32_t(rmode));
}
uint32_t VFP_Context::repack_double(uint64_t& dst, uint64_t value) {
  return convert_double_to_double(dst, false, fz, ah, value, uint32_t(rmode));
}
uint32_t VFP_Context::repack_double(uint64_t& dst, uint64_t value, bool flush_to_zero, bool a) {
  return convert_double_to_double(dst, false, flush_to_zero, a, value, uint32_t(rmode));
}

}  // namespace vfp
}  // namespace kt
