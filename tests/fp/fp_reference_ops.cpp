/*
 * Computes reference result bits and exception flags with MPFR for two-operand arithmetic, fused
 * multiply-add, square root, scaling and exponent extraction. The functions share one path: screen
 * the operands, settle NaN, infinity and zero by cases, then load what remains into MPFR.
 * Screening has to come first, since it may turn a subnormal into a zero that the case tests must
 * see. Apart from exponent extraction, a nonzero MPFR value is exact or made sticky, so that
 * ref_round performs the only rounding that counts, and its flags are merged with those from
 * screening. MPFR scratch numbers are kept per thread and reused between calls.
 */
#include "fp_reference_ops.h"

#include <initializer_list>

namespace fptest {

namespace {

// Classifies raw patterns by masks derived from the format. For half the exponent mask is 0x7C00,
// the fraction mask 0x3FF and the quiet bit 0x200, so 0x7D00 is a signalling NaN and 0x7E00 a
// quiet one. It holds a reference, so the Format must outlive it.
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
  // The flush setting goes to one of two controls, and the other is left as the context had it.
  // m.ctx_fz16 is not applied here, though screen() reads it.
  if (half_fz16_object)
    ctx.set_fz16(m.fz);
  else
    ctx.set_fz(m.fz);
  ctx.set_fiz(m.fiz);
  ctx.set_ah(m.ah);
  ctx.underflow_trap_effective = m.ufe;
}

namespace {

// Input screening of a group of operands.
uint32_t screen(const Bits& B, std::initializer_list<uint64_t*> ops, const Modes& m, bool half) {
  bool any_sub = false, any_nan = false;
  for (uint64_t* v : ops) {
    any_sub |= B.sub(*v);
    any_nan |= B.nan(*v);
  }
  if (!any_sub) return 0;
  uint32_t flags = 0;
  bool flush = false;
  // Half operands flush without raising FLAG_IDC, and under AH the deciding setting is ctx_fz16
  // instead of fz.
  if (half) {
    flush = m.ah ? m.ctx_fz16 : m.fz;
  } else if (!m.ah) {
    // Either setting flushes, but fiz alone does so silently; the flag needs fz.
    flush = m.fz || m.fiz;
    if (m.fz) flags |= FLAG_IDC;
  } else if (m.fiz) {
    flush = true;
  } else if (!any_nan) {
    // Under AH without fiz the subnormal is kept and merely reported, and a NaN anywhere in the
    // group suppresses even that.
    flags |= FLAG_IDC;
  }
  // Writes through the pointers into the caller's operands, keeping the sign: half 0x8001 becomes
  // 0x8000.
  if (flush)
    for (uint64_t* v : ops)
      if (B.sub(*v)) *v &= B.sign_bit();
  return flags;
}

// Makes an RZ result at working precision sticky: exact for every later rounding to fewer bits.
void make_odd(mpfr_t q, int ternary) {
  // A zero ternary means the value is exact, and setting its last bit would falsify it. Otherwise
  // an odd last bit records the discarded tail. Take 1/3 cut to four bits, 1010: rounding that to
  // two bits looks like a tie and gives 10, while the odd 1011 correctly gives 11. Adding one to
  // an even magnitude cannot carry, so the exponent stands.
  if (ternary == 0) return;
  mpz_ptr z = scratch_integer();
  const long e = mpfr_get_z_2exp(z, q);
  if (mpz_even_p(z)) {
    if (mpz_sgn(z) < 0)
      mpz_sub_ui(z, z, 1);
    else
      mpz_add_ui(z, z, 1);
  }
  mpfr_set_z_2exp(q, z, e, MPFR_RNDN);
}

}  // namespace

Expect ref_binary(const Format& f, RefOp op, uint64_t a, uint64_t b, const Modes& m,
                  bool screen_as_half) {
  const Bits B{f};
  uint32_t flags = screen(B, {&a, &b}, m, screen_as_half);
  // From here subtraction is addition of the negated b. A NaN keeps its sign because its pattern
  // may be returned as the result.
  if (op == RefOp::sub && !B.nan(b)) b ^= B.sign_bit();
  // NaN operands.
  if (B.nan(a) || B.nan(b)) {
    if (B.snan(a) || B.snan(b)) flags |= FLAG_IOC;
    uint64_t r;
    // Default NaN mode overrides the operands. Under AH two NaNs yield a, even if only b is
    // signalling; otherwise a signalling NaN goes before a quiet one, and a before b.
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
  if (op == RefOp::div) {
    // The order matters: once infinities and 0/nonzero are gone, a zero a can only mean 0/0, and a
    // zero b a finite nonzero dividend, which is the divide-by-zero case.
    if (B.inf(a) && B.inf(b)) return {B.default_nan(m.ah), flags | FLAG_IOC};
    if (B.inf(a)) return {B.emask() | (sign_x ? B.sign_bit() : 0), flags};
    if (B.inf(b) || (B.zero(a) && !B.zero(b))) return {sign_x ? B.sign_bit() : 0, flags};
    if (B.zero(a)) return {B.default_nan(m.ah), flags | FLAG_IOC};
    if (B.zero(b)) return {B.emask() | (sign_x ? B.sign_bit() : 0), flags | FLAG_DZC};
  }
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
  static thread_local ScratchNumbers<3> numbers;
  mpfr_ptr x = numbers.n[0], y = numbers.n[1], s = numbers.n[2];
  mpfr_set_prec(x, 64);
  mpfr_set_prec(y, 64);
  ref_set_bits(x, f, a);
  ref_set_bits(y, f, b);
  // Just enough bits for the exact sum or product.
  mpfr_prec_t prec = 130;
  // A sum needs about as many bits as the exponents lie apart, plus the operands' own width. In
  // half, 2^15 + 2^-24 has a distance of 39 and gets 169 bits. Zeros are excluded because they
  // have no MPFR exponent.
  if (op != RefOp::mul && !mpfr_zero_p(x) && !mpfr_zero_p(y)) {
    const long d = long(mpfr_get_exp(x)) - long(mpfr_get_exp(y));
    prec = (d < 0 ? -d : d) + 130;
  }
  mpfr_set_prec(s, prec);
  if (op == RefOp::mul)
    mpfr_mul(s, x, y, MPFR_RNDN);
  else if (op == RefOp::div)
    make_odd(s, mpfr_div(s, x, y, MPFR_RNDZ));
  else
    mpfr_add(s, x, y, MPFR_RNDN);
  Expect e;
  if (mpfr_zero_p(s)) {
    // Exact zero: zeros of one sign keep it, otherwise +0 (-0 rounding toward minus infinity).
    const bool both_neg = B.neg(a) && B.neg(b) && B.zero(a) && B.zero(b);
    e = {(both_neg || m.rm == 2 ? B.sign_bit() : 0), flags};
    // In mode 2 the line above gives -0 even for +0 plus +0; taking a's pattern restores +0.
    if (B.zero(a) && B.zero(b) && B.neg(a) == B.neg(b)) e.bits = a;
  } else {
    RefMode rm{m.rm, m.ah, m.fz, m.ufe, op == RefOp::mul || op == RefOp::div};
    const RefResult r = ref_round(s, f, rm);
    e = {r.bits, flags | r.flags};
  }
  return e;
}

Expect ref_fma(const Format& f, uint64_t a, uint64_t b, uint64_t c, const Modes& m,
               bool screen_as_half) {
  const Bits B{f};
  uint32_t flags = screen(B, {&a, &b, &c}, m, screen_as_half);
  const bool an = B.nan(a), bn = B.nan(b), cn = B.nan(c);
  auto prop = [&](uint64_t v) { return m.dn ? B.default_nan(m.ah) : (v | B.quiet()); };
  const bool inf_zero = (B.inf(a) && B.zero(b)) || (B.zero(a) && B.inf(b));
  // With two or more NaNs under AH, b must be one if a is not, so c is never chosen. A signalling
  // NaN raises the flag but does not affect the choice.
  if (m.ah && int(an) + int(bn) + int(cn) >= 2) {
    if (B.snan(a) || B.snan(b) || B.snan(c)) flags |= FLAG_IOC;
    return {prop(an ? a : b), flags};
  }
  // Signalling NaNs are taken in the order c, a, b, ahead of any quiet one.
  for (uint64_t v : {c, a, b})
    if (B.snan(v)) return {prop(v), flags | FLAG_IOC};
  if (cn) {
    // Infinity times zero beats a quiet NaN addend outside AH; under AH the addend propagates and
    // no invalid flag is raised.
    if (inf_zero && !m.ah) return {B.default_nan(false), flags | FLAG_IOC};
    return {prop(c), flags};
  }
  if (an || bn) return {prop(an ? a : b), flags};
  if (inf_zero) return {B.default_nan(m.ah), flags | FLAG_IOC};
  const bool ps = B.neg(a) != B.neg(b);
  if (B.inf(a) || B.inf(b)) {
    if (B.inf(c) && B.neg(c) != ps) return {B.default_nan(m.ah), flags | FLAG_IOC};
    return {B.emask() | (ps ? B.sign_bit() : 0), flags};
  }
  if (B.inf(c)) return {c, flags};
  static thread_local ScratchNumbers<4> numbers;
  mpfr_ptr x = numbers.n[0], y = numbers.n[1], z = numbers.n[2], s = numbers.n[3];
  for (mpfr_ptr v : {x, y, z}) mpfr_set_prec(v, 64);
  ref_set_bits(x, f, a);
  ref_set_bits(y, f, b);
  ref_set_bits(z, f, c);
  // Wide enough to span the product's and addend's whole exponent range, so the addition is exact:
  // 672 bits for single, 4372 for double.
  mpfr_set_prec(s, 2 * ((1 << f.ebits) + 2 * f.p) + 64);
  mpfr_mul(x, x, y, MPFR_RNDN);  // exact at 64 bits for every format up to single
  Expect e;
  // A double product needs up to 106 bits. x already holds the rounded product and changing its
  // precision discards the value, so a is loaded again before multiplying; y is still intact.
  if (f.p > 32) {
    mpfr_set_prec(x, 128);
    ref_set_bits(x, f, a);
    mpfr_mul(x, x, y, MPFR_RNDN);
  }
  mpfr_add(s, x, z, MPFR_RNDN);
  if (mpfr_zero_p(s)) {
    // x is the product here. Two zero terms of equal sign keep that sign; zeros of opposite sign,
    // or terms that cancel, give -0 only in mode 2.
    const bool zsign = mpfr_signbit(x) && B.neg(c);
    const bool neg = (mpfr_zero_p(x) && B.zero(c))
                         ? (mpfr_signbit(x) == bool(B.neg(c)) ? zsign : m.rm == 2)
                         : m.rm == 2;
    e = {neg ? B.sign_bit() : 0, flags};
  } else {
    const RefResult r = ref_round(s, f, RefMode{m.rm, m.ah, m.fz, m.ufe, true});
    e = {r.bits, flags | r.flags};
  }
  return e;
}

Expect ref_sqrt(const Format& f, uint64_t a, const Modes& m, bool screen_as_half) {
  const Bits B{f};
  uint32_t flags = screen(B, {&a}, m, screen_as_half);
  if (B.nan(a)) {
    if (B.snan(a)) flags |= FLAG_IOC;
    return {m.dn ? B.default_nan(m.ah) : (a | B.quiet()), flags};
  }
  // Zero is tested before the sign so that -0 returns itself, and infinity after it so that minus
  // infinity is invalid.
  if (B.zero(a)) return {a, flags};
  if (B.neg(a)) return {B.default_nan(m.ah), flags | FLAG_IOC};
  if (B.inf(a)) return {a, flags};
  static thread_local ScratchNumbers<2> numbers;
  mpfr_ptr x = numbers.n[0], s = numbers.n[1];
  mpfr_set_prec(x, 64);
  mpfr_set_prec(s, 200);
  ref_set_bits(x, f, a);
  make_odd(s, mpfr_sqrt(s, x, MPFR_RNDZ));
  const RefResult r = ref_round(s, f, RefMode{m.rm, m.ah, m.fz, m.ufe, true});
  return {r.bits, flags | r.flags};
}

Expect ref_scale(const Format& f, uint64_t a, int64_t n, const Modes& m, bool screen_as_half) {
  const Bits B{f};
  const uint32_t flags = screen(B, {&a}, m, screen_as_half);
  if (B.nan(a))
    return {m.dn ? B.default_nan(m.ah) : (a | B.quiet()), flags | (B.snan(a) ? FLAG_IOC : 0u)};
  if (B.inf(a) || B.zero(a)) return {a, flags};
  // Each bound exceeds the format's full span, so clamping n still overflows or underflows as the
  // real count would. Half runs from 2^-24 to below 2^16, and a shift of 60 leaves that range from
  // either end. The exponent width separates half from bfloat16, which needs 300.
  const long bound = f.width() == 16 && f.ebits == 5 ? 60 : (f.width() == 64 ? 3000 : 300);
  const long k = n < -bound ? -bound : (n > bound ? bound : long(n));
  static thread_local ScratchNumbers<1> numbers;
  mpfr_ptr x = numbers.n[0];
  mpfr_set_prec(x, 64);
  ref_set_bits(x, f, a);
  mpfr_mul_2si(x, x, k, MPFR_RNDN);
  const RefResult r = ref_round(x, f, RefMode{m.rm, m.ah, m.fz, m.ufe, true});
  return {r.bits, flags | r.flags};
}

Expect ref_logb(const Format& f, uint64_t a, const Modes& m, bool screen_as_half) {
  const Bits B{f};
  uint32_t flags = screen(B, {&a}, m, screen_as_half);
  // The result is a signed integer of the format's width: for half, NaN and zero give 0x8000 and
  // infinity gives 0x7FFF.
  const uint64_t most_negative = uint64_t(1) << (f.width() - 1);
  if (B.nan(a) || B.zero(a)) return {most_negative, flags | FLAG_IOC};
  if (B.inf(a)) return {most_negative - 1, flags};
  static thread_local ScratchNumbers<1> numbers;
  mpfr_ptr x = numbers.n[0];
  ref_set_bits(x, f, a);
  // 8.0 is 0.5 * 2^4 in MPFR, giving 3. Unflushed subnormals count from their leading bit: half
  // 0x0001 gives -24, returned as 0xFFE8.
  const int64_t e = int64_t(mpfr_get_exp(x)) - 1;  // MPFR significands lie in [1/2, 1)
  // Shifting a 64-bit one by 64 is undefined, hence the separate case for double.
  const uint64_t mask = f.width() == 64 ? ~uint64_t(0) : (uint64_t(1) << f.width()) - 1;
  return {uint64_t(e) & mask, flags};
}

}  // namespace fptest
