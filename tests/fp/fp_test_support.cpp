/*
 * Supplies expected results for the floating-point tests from two sources, plus the operands to
 * try. One source runs a single SSE, FMA or F16C operation on the host under a chosen MXCSR and
 * translates the flags it leaves. The other works in MPFR: ref_set_bits turns a pattern into an
 * exact number, the test combines such numbers at a precision that keeps them exact, and ref_round
 * brings the outcome back to bits and flags. The recording sink collects what the tested
 * operations raise, for comparison with either source. The MPFR helpers reuse scratch numbers held
 * per thread, so their contents last only until the next use.
 */
#include "fp_test_support.h"

#include <cstdio>

namespace fptest {

namespace {
// All six exceptions masked, round to nearest, no flushing, no flags set: the state each host
// operation puts back afterwards.
constexpr uint32_t kDefaultMxcsr = 0x1f80;
}

void RecordingSink::set_result_flags(uint32_t code) { results.push_back(code); }
void RecordingSink::raise(uint32_t cumulative, uint32_t trapped) {
  raises.push_back({cumulative, trapped});
}
void RecordingSink::report(uint32_t code) { reports.push_back(code); }

// Joins the cumulative flags of the recorded raises. Codes given to report and set_result_flags
// stay in their own lists and do not show here.
uint32_t RecordingSink::flags() const {
  uint32_t f = 0;
  for (auto& r : raises) f |= r.cumulative;
  return f;
}

uint32_t RecordingSink::trapped() const {
  uint32_t f = 0;
  for (auto& r : raises) f |= r.trapped;
  return f;
}

// Empties the records and the counter, but leaves the two override switches as the test set them.
void RecordingSink::clear() {
  raises.clear();
  reports.clear();
  results.clear();
  before_compare_calls = 0;
}

// Loading MXCSR, the operation and the restore share one asm block, so the compiler cannot place
// its own float code under the test's MXCSR. Values travel through integer registers to keep their
// exact bits. The result is early-clobber because it is written before the restore operand is
// read, and the two must not share a register. The macro uses the caller's r, out, in and restore.
#define KT_HOST_SCALAR_OP(insn, movins, T)                                                    \
  asm volatile("ldmxcsr %[in]\n\t" movins " %[a], %%xmm0\n\t" movins " %[b], %%xmm1\n\t" insn \
               " %%xmm1, %%xmm0\n\t" movins                                                   \
               " %%xmm0, %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[restore]"                        \
               : [r] "=&r"(r), [out] "=m"(out)                                                \
               : [in] "m"(in), [a] "r"(T(a)), [b] "r"(T(b)), [restore] "m"(restore)           \
               : "xmm0", "xmm1")

HostResult host_op32(HostOp op, uint32_t a, uint32_t b, uint32_t mxcsr) {
  uint32_t r = 0; // every operation sets it; the compiler cannot tell
  uint32_t out, in = mxcsr, restore = kDefaultMxcsr;
  switch (op) {
    case HostOp::add:
      KT_HOST_SCALAR_OP("addss", "movd", uint32_t);
      break;
    case HostOp::sub:
      KT_HOST_SCALAR_OP("subss", "movd", uint32_t);
      break;
    case HostOp::mul:
      KT_HOST_SCALAR_OP("mulss", "movd", uint32_t);
      break;
    case HostOp::div:
      KT_HOST_SCALAR_OP("divss", "movd", uint32_t);
      break;
    // The source operand is xmm1, so this is the root of b; a is loaded but does not affect the
    // result.
    case HostOp::sqrt:
      KT_HOST_SCALAR_OP("sqrtss", "movd", uint32_t);
      break;
  }
  return {r, mxcsr_to_flags(out)};
}

HostResult host_op64(HostOp op, uint64_t a, uint64_t b, uint32_t mxcsr) {
  uint64_t r = 0; // every operation sets it; the compiler cannot tell
  uint32_t out, in = mxcsr, restore = kDefaultMxcsr;
  switch (op) {
    case HostOp::add:
      KT_HOST_SCALAR_OP("addsd", "movq", uint64_t);
      break;
    case HostOp::sub:
      KT_HOST_SCALAR_OP("subsd", "movq", uint64_t);
      break;
    case HostOp::mul:
      KT_HOST_SCALAR_OP("mulsd", "movq", uint64_t);
      break;
    case HostOp::div:
      KT_HOST_SCALAR_OP("divsd", "movq", uint64_t);
      break;
    case HostOp::sqrt:
      KT_HOST_SCALAR_OP("sqrtsd", "movq", uint64_t);
      break;
  }
  return {r, mxcsr_to_flags(out)};
}

// b is the source operand and therefore the one returned for equal zeros: max(+0, -0) gives -0,
// while max(-0, +0) gives +0.
HostResult host_max32(uint32_t a, uint32_t b, bool is_max, uint32_t mxcsr) {
  uint32_t r, out, in = mxcsr, restore = kDefaultMxcsr;
  if (is_max)
    asm volatile(
        "ldmxcsr %[in]\n\tmovd %[a], %%xmm0\n\tmovd %[b], %%xmm1\n\tmaxss %%xmm1, %%xmm0\n\t"
        "movd %%xmm0, %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[restore]"
        : [r] "=&r"(r), [out] "=m"(out)
        : [in] "m"(in), [a] "r"(a), [b] "r"(b), [restore] "m"(restore)
        : "xmm0", "xmm1");
  else
    asm volatile(
        "ldmxcsr %[in]\n\tmovd %[a], %%xmm0\n\tmovd %[b], %%xmm1\n\tminss %%xmm1, %%xmm0\n\t"
        "movd %%xmm0, %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[restore]"
        : [r] "=&r"(r), [out] "=m"(out)
        : [in] "m"(in), [a] "r"(a), [b] "r"(b), [restore] "m"(restore)
        : "xmm0", "xmm1");
  return {r, mxcsr_to_flags(out)};
}

// CPUID leaf 1 reports FMA in ECX bit 12 and AVX in bit 28. Both are needed because the FMA
// instructions use the AVX encoding.
bool host_has_fma() {
  unsigned eax, ebx, ecx, edx;
  asm volatile("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(1), "c"(0));
  return ((ecx >> 12) & 1) && ((ecx >> 28) & 1);
}

// In this operand order xmm0 is the addend and receives the result: xmm0 = xmm1 * xmm2 + xmm0,
// that is a * b + c.
__attribute__((target("fma"))) HostResult host_fma32(uint32_t a, uint32_t b, uint32_t c,
                                                     uint32_t mxcsr) {
  uint32_t r, out, in = mxcsr, restore = kDefaultMxcsr;
  asm volatile(
      "ldmxcsr %[in]\n\tmovd %[a], %%xmm1\n\tmovd %[b], %%xmm2\n\tmovd %[c], %%xmm0\n\t"
      "vfmadd231ss %%xmm2, %%xmm1, %%xmm0\n\tmovd %%xmm0, %[r]\n\tstmxcsr %[out]\n\t"
      "ldmxcsr %[restore]"
      : [r] "=&r"(r), [out] "=m"(out)
      : [in] "m"(in), [a] "r"(a), [b] "r"(b), [c] "r"(c), [restore] "m"(restore)
      : "xmm0", "xmm1", "xmm2");
  return {r, mxcsr_to_flags(out)};
}

__attribute__((target("fma"))) HostResult host_fma64(uint64_t a, uint64_t b, uint64_t c,
                                                     uint32_t mxcsr) {
  uint64_t r = 0; // every operation sets it; the compiler cannot tell
  uint32_t out, in = mxcsr, restore = kDefaultMxcsr;
  asm volatile(
      "ldmxcsr %[in]\n\tmovq %[a], %%xmm1\n\tmovq %[b], %%xmm2\n\tmovq %[c], %%xmm0\n\t"
      "vfmadd231sd %%xmm2, %%xmm1, %%xmm0\n\tmovq %%xmm0, %[r]\n\tstmxcsr %[out]\n\t"
      "ldmxcsr %[restore]"
      : [r] "=&r"(r), [out] "=m"(out)
      : [in] "m"(in), [a] "r"(a), [b] "r"(b), [c] "r"(c), [restore] "m"(restore)
      : "xmm0", "xmm1", "xmm2");
  return {r, mxcsr_to_flags(out)};
}

bool host_has_f16c() {
  unsigned eax, ebx, ecx, edx;
  asm volatile("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(1), "c"(0));
  const bool avx = (ecx >> 28) & 1, f16c = (ecx >> 29) & 1;
  return avx && f16c;
}

namespace {
// Widens both halves, operates in single precision and narrows again, with the flags of all these
// steps gathering in one MXCSR. The narrowing takes its rounding from the immediate, not from
// MXCSR, so Imm has to agree with the RC field of mxcsr.
#define KT_HOST_HALF_OP(insn)                                                          \
  asm volatile(                                                                        \
      "ldmxcsr %[in]\n\tmovd %[a], %%xmm0\n\tmovd %[b], %%xmm1\n\t"                    \
      "vcvtph2ps %%xmm0, %%xmm0\n\tvcvtph2ps %%xmm1, %%xmm1\n\t" insn                  \
      " %%xmm1, %%xmm0\n\tvcvtps2ph %[imm], %%xmm0, %%xmm0\n\t"                        \
      "movd %%xmm0, %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[restore]"                      \
      : [r] "=&r"(ra), [out] "=m"(out)                                                 \
      : [in] "m"(in), [a] "r"(wa), [b] "r"(wb), [restore] "m"(restore), [imm] "i"(Imm) \
      : "xmm0", "xmm1")

// The rounding immediate is part of the instruction and must be a compile-time constant, hence one
// instantiation per mode.
template <int Imm>
__attribute__((target("f16c"))) HostResult host_op16_imm(HostOp op, uint16_t a, uint16_t b,
                                                         uint32_t mxcsr) {
  uint32_t ra = 0, out, in = mxcsr, restore = kDefaultMxcsr;
  uint32_t wa = a, wb = b;
  switch (op) {
    case HostOp::add:
      KT_HOST_HALF_OP("addss");
      break;
    case HostOp::sub:
      KT_HOST_HALF_OP("subss");
      break;
    case HostOp::mul:
      KT_HOST_HALF_OP("mulss");
      break;
    case HostOp::div:
      KT_HOST_HALF_OP("divss");
      break;
    case HostOp::sqrt:
      KT_HOST_HALF_OP("sqrtss");
      break;
  }
  // movd copies two packed halves; the mask keeps the one in the lowest lane.
  return {ra & 0xffff, mxcsr_to_flags(out)};
}
}  // namespace

HostResult host_op16(HostOp op, uint16_t a, uint16_t b, int rmode) {
  // The float step rounds in the same direction as the final conversion; double rounding is
  // harmless (24 >= 2 * 11 + 2 for nearest, and directed roundings compose).
  const uint32_t mxcsr = make_mxcsr(rmode, false, false);
  // Dispatches on the MXCSR encoding, not on rmode itself: rmode 1 (up) becomes 2 and rmode 2
  // (down) becomes 1. Only modes 0 to 3 have an entry in host_rc.
  switch (host_rc(rmode)) {
    case 0:
      return host_op16_imm<0>(op, a, b, mxcsr);
    case 1:
      return host_op16_imm<1>(op, a, b, mxcsr);
    case 2:
      return host_op16_imm<2>(op, a, b, mxcsr);
    default:
      return host_op16_imm<3>(op, a, b, mxcsr);
  }
}

// ---- MPFR reference ----------------------------------------------------------------------

mpz_ptr scratch_integer() {
  // Each call on a thread returns the same integer, so a value must be finished with before
  // another helper asks for it. ref_round takes it only after round_p has returned.
  static thread_local ScratchIntegers<1> integer;
  return integer.z[0];
}

void ref_set_bits(mpfr_t x, const Format& f, uint64_t bits) {
  const int fb = f.fbits();
  const bool sign = (bits >> (f.width() - 1)) & 1;
  const uint64_t e = (bits >> fb) & ((uint64_t(1) << f.ebits) - 1);
  uint64_t m = bits & ((uint64_t(1) << fb) - 1);
  long exp2;
  // Subnormals have no hidden bit and share the exponent of the smallest normals. Half 0x0001
  // gives 1 * 2^(1-15-10) = 2^-24; half 0x3C00 gives 1024 * 2^(15-15-10) = 1.
  if (e == 0) {
    exp2 = 1 - f.bias() - fb;
  } else {
    m |= uint64_t(1) << fb;
    exp2 = long(e) - f.bias() - fb;
  }
  mpfr_set_ui_2exp(x, m, exp2, MPFR_RNDN);
  // Negating afterwards also turns a zero into -0, which a signed integer significand could not
  // express.
  if (sign) mpfr_neg(x, x, MPFR_RNDN);
}

// Both nearest modes (0 and 4) overflow to infinity, and the directed modes only on their own
// side. Modes 3 and 5 stop at the largest finite number.
bool to_infinity(int rm, bool sign) {
  return rm == 0 || rm == 4 || (rm == 1 && !sign) || (rm == 2 && sign);
}

int round_p(mpfr_t y, const mpfr_t x, int rm) {
  switch (rm) {
    case 0:
      return mpfr_set(y, x, MPFR_RNDN);
    case 1:
      return mpfr_set(y, x, MPFR_RNDU);
    case 2:
      return mpfr_set(y, x, MPFR_RNDD);
    case 3:
      return mpfr_set(y, x, MPFR_RNDZ);
    case 4:
      return mpfr_round_nearest_away(mpfr_set, y, x);
    default: {
      const int t = mpfr_set(y, x, MPFR_RNDZ);
      // Round to odd: an inexact truncation must end in a 1 bit. At 3 bits, 4.5 truncates to 100b
      // and becomes 101b, while 5.5 truncates to 101b and stays. The returned ternary is the
      // truncation's, so here it tells only exact from inexact.
      if (t != 0) {
        // Set the last significand bit: add one ulp when it is clear.
        mpz_ptr z = scratch_integer();
        // z is the significand as an integer of y's full precision, so its parity is the last bit
        // of y. Adding one to an even value cannot carry.
        const long e = mpfr_get_z_2exp(z, y);
        if (mpz_even_p(z)) {
          if (mpz_sgn(z) < 0)
            mpz_sub_ui(z, z, 1);
          else
            mpz_add_ui(z, z, 1);
        }
        mpfr_set_z_2exp(y, z, e, MPFR_RNDN);
      }
      return t;
    }
  }
}

// Rounds once with an unbounded exponent to detect overflow and tininess, then encodes that value
// or, for a tiny result, rounds x afresh at the subnormal quantum. Zero would count as tiny and
// pick up underflow under fz, so the caller must settle it first.
RefResult ref_round(const mpfr_t x, const Format& f, const RefMode& m) {
  const int p = f.p;
  const bool sign = mpfr_signbit(x);
  const uint64_t sign_bit = uint64_t(sign) << (f.width() - 1);
  const uint64_t emask = ((uint64_t(1) << f.ebits) - 1);
  const uint64_t max_finite = ((emask - 1) << f.fbits()) | ((uint64_t(1) << f.fbits()) - 1);
  const long emin_normal = 1 - f.bias();  // smallest normal is 2^emin_normal

  // Made once per thread: sweeps round millions of values, and under the sanitizers each
  // allocation costs more than the rounding it serves.
  static thread_local ScratchNumbers<4> numbers;
  mpfr_ptr y = numbers.n[0], lim = numbers.n[1], t = numbers.n[2], r = numbers.n[3];
  // Setting the precision discards the old value, so each number is assigned before it is read.
  mpfr_set_prec(y, p);
  mpfr_set_prec(lim, 64);
  mpfr_set_prec(t, mpfr_get_prec(x) + 64);
  mpfr_set_prec(r, mpfr_get_prec(x) + 64);
  const int tern = round_p(y, x, m.rmode);
  mpfr_set_ui_2exp(lim, 1, emin_normal, MPFR_RNDN);
  // The two tests differ just below the smallest normal. Half x = 2^-14 * (1 - 2^-13) is below
  // 2^-14, but rounds to it at 11 bits: tiny before rounding, not after.
  const bool tiny_before = mpfr_cmpabs(x, lim) < 0;
  const bool tiny_after = mpfr_cmpabs(y, lim) < 0;
  // Largest finite: (2 - 2^(1-p)) * 2^bias.
  mpfr_set_ui_2exp(lim, (uint64_t(1) << p) - 1, f.bias() - (p - 1), MPFR_RNDN);
  RefResult res{0, 0};
  // Overflow is judged on the rounded value. In half, 65519 rounds to 65504 and fits; 65520 is a
  // tie that goes to 65536 and overflows.
  if (mpfr_cmpabs(y, lim) > 0) {
    res.bits = sign_bit | (to_infinity(m.rmode, sign) ? (emask << f.fbits()) : max_finite);
    res.flags = FLAG_OFC | FLAG_IXC;
  } else if (m.ah ? tiny_after : tiny_before) {
    // Flushing applies even to a subnormal that would be exact, and keeps the sign.
    if (m.fz) {
      res.bits = sign_bit;
      res.flags = m.ah ? (FLAG_UFC | FLAG_IXC) : FLAG_UFC;
    } else {
      // Round at the subnormal quantum 2^(emin_normal - p + 1).
      mpfr_mul_2si(t, x, -(emin_normal - p + 1), MPFR_RNDN);
      // This rounding starts from x because rounding y again would round twice. With x = 0.5 +
      // 2^-20 quanta in half, y is exactly 0.5 and would tie to 0, while x correctly gives 1.
      bool inexact;
      if (m.rmode == 5) {
        mpfr_abs(t, t, MPFR_RNDN);
        inexact = mpfr_rint(r, t, MPFR_RNDZ) != 0;
        if (inexact && mpfr_get_ui(r, MPFR_RNDN) % 2 == 0) mpfr_add_ui(r, r, 1, MPFR_RNDN);
      } else {
        // t still carries its sign here, so the directed modes go the right way; the magnitude is
        // taken afterwards.
        static const mpfr_rnd_t modes[5] = {MPFR_RNDN, MPFR_RNDU, MPFR_RNDD, MPFR_RNDZ, MPFR_RNDNA};
        inexact = mpfr_rint(r, t, modes[m.rmode]) != 0;
      }
      mpfr_abs(r, r, MPFR_RNDN);
      res.bits = sign_bit | mpfr_get_ui(r, MPFR_RNDN);  // N <= 2^(p-1): the carry is exponent 1
      if (inexact) {
        res.flags = FLAG_IXC;
        // True when the p-bit rounding alone already reached the smallest normal. With
        // carry_underflow clear, such a result is inexact without underflow.
        const bool carried_first = !m.ah && !tiny_after;
        if (m.carry_underflow || !carried_first) res.flags |= FLAG_UFC;
      } else if (m.ufe) {
        res.flags = FLAG_UFC;
      }
    }
  } else if (mpfr_zero_p(y)) {
    res.bits = sign_bit;
  } else {
    mpz_ptr z = scratch_integer();
    const long e = mpfr_get_z_2exp(z, y);
    mpz_abs(z, z);
    const uint64_t sig = mpz_get_ui(z);
    // z has p bits, so its leading one stands p - 1 places above e. Half 1.0 has z = 1024 and e =
    // -10, giving exponent 0, field 15 and bits 0x3C00.
    const long unbiased = e + p - 1;
    res.bits = sign_bit | (uint64_t(unbiased + f.bias()) << f.fbits()) |
               (sig & ((uint64_t(1) << f.fbits()) - 1));
    res.flags = tern != 0 ? static_cast<int>(FLAG_IXC) : 0;
  }
  return res;
}

// ---- Vectors -----------------------------------------------------------------------------

std::vector<uint64_t> edge_values(const Format& f) {
  const int fb = f.fbits();
  const uint64_t fmask = (uint64_t(1) << fb) - 1;
  const uint64_t emax = (uint64_t(1) << f.ebits) - 1;
  const uint64_t one = uint64_t(f.bias()) << fb;
  const uint64_t quiet = uint64_t(1) << (fb - 1);
  std::vector<uint64_t> v = {
      0,
      1,
      2,
      3,
      fmask,
      fmask - 1,
      quiet,
      uint64_t(1) << fb,
      (uint64_t(1) << fb) | 1,
      (uint64_t(2) << fb),
      ((emax - 1) << fb) | fmask,
      ((emax - 1) << fb) | (fmask - 1),
      ((emax - 1) << fb),
      ((emax - 2) << fb) | fmask,
      emax << fb,
      (emax << fb) | quiet,
      (emax << fb) | quiet | 5,
      (emax << fb) | 1,
      (emax << fb) | (quiet >> 1) | 3,
      one,
      one | 1,
      one - 1,
      one | quiet,
      one + (uint64_t(1) << fb),
      uint64_t(f.p + 1) << fb,
      uint64_t(f.p + 2) << fb | fmask,
  };
  // The count is fixed first, since the loop appends to the vector it reads: 26 patterns become
  // 52.
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) v.push_back(v[i] | (uint64_t(1) << (f.width() - 1)));
  return v;
}

// Yields finite values only, zeros included. One draw supplies the sign, the fraction style and
// the exponent class from separate bits.
uint64_t random_value(std::mt19937_64& rng, const Format& f) {
  const int fb = f.fbits();
  const uint64_t fmask = (uint64_t(1) << fb) - 1;
  const uint64_t emax = (uint64_t(1) << f.ebits) - 1;
  const uint64_t r = rng();
  const uint64_t sign = (r >> 63) << (f.width() - 1);
  uint64_t frac = rng() & fmask;
  switch (r % 8) {
    case 0:
      frac &= ~(fmask >> (rng() % fb));
      break;  // long runs of zeros
    case 1:
      frac |= fmask >> (rng() % fb);
      break;  // long runs of ones
    default:
      break;
  }
  uint64_t e;
  switch ((r >> 8) % 10) {
    case 0:
      e = 0;
      break;  // subnormal
    case 1:
      e = 1 + rng() % (f.p + 2);
      break;  // just above the normal range
    case 2:
      e = emax - 1 - rng() % 3;
      break;  // near overflow
    case 3:
      e = rng() % emax;
      break;  // anywhere
    default:
      // Covers bias - (p + 2) to bias + (p + 2), so two operands often overlap or just miss each
      // other in a sum; for half, fields 2 to 28.
      e = uint64_t(f.bias()) - (f.p + 2) + rng() % (2 * f.p + 5);
      break;  // near 1.0
  }
  if (e >= emax) e = emax - 1;
  return sign | (e << fb) | frac;
}

// The edge pairs come first, 52 * 52 = 2704 of them, followed by random_count more. The same seed
// repeats the same list.
std::vector<std::pair<uint64_t, uint64_t>> binary_pairs(const Format& f, size_t random_count,
                                                        uint64_t seed) {
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  const auto edges = edge_values(f);
  for (uint64_t a : edges)
    for (uint64_t b : edges) pairs.push_back({a, b});
  std::mt19937_64 rng(seed);
  const uint64_t sign = uint64_t(1) << (f.width() - 1);
  // Shifting a 64-bit one by 64 is undefined, so double gets its mask separately.
  const uint64_t mask = f.width() == 64 ? ~uint64_t(0) : (uint64_t(1) << f.width()) - 1;
  for (size_t i = 0; i < random_count; ++i) {
    const uint64_t a = random_value(rng, f);
    uint64_t b;
    switch (rng() % 4) {
      case 0:  // near cancellation
        // b is -a moved by -3 to +3 units of the pattern, and may leave the finite range: half a =
        // 0 with a draw of 0 gives 0x7FFD, a NaN.
        b = ((a ^ sign) + (rng() % 7) - 3) & mask;
        break;
      case 1:  // close exponents, same or opposite sign
        b = (a & ~((uint64_t(1) << f.fbits()) - 1)) | (rng() & ((uint64_t(1) << f.fbits()) - 1));
        if (rng() & 1) b ^= sign;
        break;
      case 2:
        b = edges[rng() % edges.size()];
        break;
      default:
        b = random_value(rng, f);
        break;
    }
    pairs.push_back({a, b});
  }
  return pairs;
}

std::string hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
  return buf;
}

}  // namespace fptest
