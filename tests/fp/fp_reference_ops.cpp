#include "fp_reference_ops.h"

namespace fptest {

namespace {

struct Bits {
  const Format& f;
  uint64_t sign_bit() const { return uint64_t(1) << (f.width() - 1); }
  uint64_t emask() const { return ((uint64_t(1) << f.ebits) - 1) << f.fbits(); }
  uint64_t fmask() const { return (uint64_t(1) << f.fbits()) - 1; }
  uint64_t quiet() const { return uint64_t(1) << (f.fbits() - 1); }
  bool nan(uint64_t v) const { return (v & emask()) == emask() && (v & fmask()); }
  bool snan(uint64_t v) const { return nan(v) && !(v & quiet()); }
  bool inf(uint64_t v) const { return (v & ~sign_bit()) == emask(); }
  bool zero(uint64_t v) const { return (v & ~sign_bit()) == 0; }
  bool sub(uint64_t v) const { return (v & emask()) == 0 && (v & fmask()); }
  bool neg(uint64_t v) const { return v & sign_bit(); }
  uint64_t default_nan(bool ah) const { return emask() | quiet() | (ah ? sign_bit() : 0); }
};

}  // namespace

void apply_modes(VFP_Context& ctx, const Modes& m, bool half_fz16_object) {
  ctx.set_rmode(m.rm);
  ctx.set_dn(m.dn);
  if (half_fz16_object)
    ctx.set_fz16(m.fz);
  else
    ctx.set_fz(m.fz);
  ctx.set_fiz(m.fiz);
  ctx.set_ah(m.ah);
  ctx.underflow_trap_effective = m.ufe;
}

Expect ref_binary(const Format& f, RefOp op, uint64_t a, uint64_t b, const Modes& m,
                  bool screen_as_half) {
  const Bits B{f};
  uint32_t flags = 0;
  const bool any_sub = B.sub(a) || B.sub(b);
  if (any_sub) {
    bool flush = false;
    if (screen_as_half) {
      flush = m.ah ? m.ctx_fz16 : m.fz;
    } else if (!m.ah) {
      flush = m.fz || m.fiz;
      if (m.fz) flags |= FLAG_IDC;
    } else if (m.fiz) {
      flush = true;
    } else if (!B.nan(a) && !B.nan(b)) {
      flags |= FLAG_IDC;
    }
    if (flush) {
      if (B.sub(a)) a &= B.sign_bit();
      if (B.sub(b)) b &= B.sign_bit();
    }
  }
  if (op == RefOp::sub && !B.nan(b)) b ^= B.sign_bit();
  // NaN operands.
  if (B.nan(a) || B.nan(b)) {
    if (B.snan(a) || B.snan(b)) flags |= FLAG_IOC;
    uint64_t r;
    if (m.dn)
      r = B.default_nan(m.ah);
    else if (m.ah && B.nan(a) && B.nan(b))
      r = a | B.quiet();
    else if (B.snan(a))
      r = a | B.quiet();
    else if (B.snan(b))
      r = b | B.quiet();
    else
      r = B.nan(a) ? a : b;
    return {r, flags};
  }
  const bool sign_x = B.neg(a) != B.neg(b);
  if (op == RefOp::mul) {
    if ((B.inf(a) && B.zero(b)) || (B.zero(a) && B.inf(b)))
      return {B.default_nan(m.ah), flags | FLAG_IOC};
    if (B.inf(a) || B.inf(b)) return {B.emask() | (sign_x ? B.sign_bit() : 0), flags};
    if (B.zero(a) || B.zero(b)) return {sign_x ? B.sign_bit() : 0, flags};
  } else {
    if (B.inf(a) && B.inf(b) && B.neg(a) != B.neg(b))
      return {B.default_nan(m.ah), flags | FLAG_IOC};
    if (B.inf(a)) return {a, flags};
    if (B.inf(b)) return {b, flags};
  }
  mpfr_t x, y, s;
  mpfr_inits2(64, x, y, (mpfr_ptr)0);
  ref_set_bits(x, f, a);
  ref_set_bits(y, f, b);
  // Just enough bits for the exact sum or product.
  mpfr_prec_t prec = 130;
  if (op != RefOp::mul && !mpfr_zero_p(x) && !mpfr_zero_p(y)) {
    const long d = long(mpfr_get_exp(x)) - long(mpfr_get_exp(y));
    prec = (d < 0 ? -d : d) + 130;
  }
  mpfr_init2(s, prec);
  if (op == RefOp::mul)
    mpfr_mul(s, x, y, MPFR_RNDN);
  else
    mpfr_add(s, x, y, MPFR_RNDN);
  Expect e;
  if (mpfr_zero_p(s)) {
    // Exact zero: zeros of one sign keep it, otherwise +0 (-0 rounding toward minus infinity).
    const bool both_neg = B.neg(a) && B.neg(b) && B.zero(a) && B.zero(b);
    e = {(both_neg || m.rm == 2 ? B.sign_bit() : 0), flags};
    if (B.zero(a) && B.zero(b) && B.neg(a) == B.neg(b)) e.bits = a;
  } else {
    RefMode rm{m.rm, m.ah, m.fz, m.ufe, op == RefOp::mul};
    const RefResult r = ref_round(s, f, rm);
    e = {r.bits, flags | r.flags};
  }
  mpfr_clears(x, y, s, (mpfr_ptr)0);
  return e;
}

}  // namespace fptest
