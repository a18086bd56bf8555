// Integer and fixed-point conversions, modular truncation and rounding to integral through the
// operation slots: against the host SSE unit (cvtsi2sd/ss, cvtsd/ss2si, cvttsd2si, roundsd/ss
// with MXCSR rounding) and an MPFR reference, over edge and random operands in every mode.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// MXCSR with the six exceptions masked, rounding to nearest and no sticky flags set. Each assembly
// block below loads it again as its last instruction; otherwise the directed rounding of one
// oracle call would leak into the floating-point code that runs afterwards.
constexpr uint32_t kDefaultMxcsr = 0x1f80;
// The cumulative exception bits that take part in comparisons. Fixture::flags() drops whatever
// else the sink collects, so an expected value of 0 means none of these six was raised.
constexpr uint32_t kFlagMask = FLAG_IOC | FLAG_DZC | FLAG_OFC | FLAG_UFC | FLAG_IXC | FLAG_IDC;

// One test uses a single Fixture for thousands of cases, so the order per case matters: ops() sets
// the context and empties the sink, then one operation runs, then flags() or sink.results is read.
// Running a second operation without another ops() or sink.clear() would mix the flags of both.
// The sink is declared before ctx because ctx is constructed with its address.
struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};

  // The object of the given numbers, with the context bytes the conversions read.
  VFP_Operations* ops(int rm, bool dn, bool fz, bool fz16, bool ah = false, bool fiz = false,
                      bool ufe = false, bool ctx_fz16 = false) {
    // The four context bytes are written on each call, defaults included, so a setting such as ah
    // from an earlier case does not carry over. They stay in force until the next ops() call,
    // since the returned object comes from this same context.
    ctx.ah = ah;
    ctx.fiz = fiz;
    ctx.underflow_trap_effective = ufe;
    ctx.fz16 = ctx_fz16;
    sink.clear();
    // rm takes 0 to 4 in these tests: 0 nearest with ties to even, 1 up, 2 down, 3 toward zero, 4
    // nearest with ties away from zero. The SSE unit has no counterpart of 4, which is why host
    // loops stop at 3 and MPFR covers the rest.
    return ctx.ops_table[dn][fz][fz16][rm];
  }
  uint32_t flags() const { return sink.flags() & kFlagMask; }
};

// ---- Host oracle -------------------------------------------------------------------------

struct Host {
  // Results narrower than 64 bits are zero-extended, so they compare directly with an unsigned
  // result of the library.
  uint64_t bits;
  uint32_t flags;
};

// Loading MXCSR, converting and storing MXCSR sit in one asm statement so that no
// compiler-generated floating-point instruction can slip in between and add its flags. The status
// is stored before the default is reloaded, because the reload wipes the sticky bits. The early
// clobber on r is needed since r is written before the restore operand is read, and that operand
// may be addressed through a register.
Host host_i64_to_double(int64_t v, int rm) {
  uint64_t r;
  uint32_t out, in = make_mxcsr(rm, false, false), restore = kDefaultMxcsr;
  asm volatile("ldmxcsr %[in]\n\tcvtsi2sdq %[v], %%xmm0\n\tmovq %%xmm0, %[r]\n\t"
               "stmxcsr %[out]\n\tldmxcsr %[restore]"
               : [r] "=&r"(r), [out] "=m"(out)
               : [in] "m"(in), [v] "r"(v), [restore] "m"(restore)
               : "xmm0");
  return {r, mxcsr_to_flags(out)};
}
// Converts straight from 64 bits to single, which rounds once. Going through double would round
// twice: 2^54 + 2^30 + 1 lies just above a single-precision midpoint and rounds up to 2^54 + 2^31,
// but double first drops the 1, leaving an exact tie that falls to 2^54.
Host host_i64_to_single(int64_t v, int rm) {
  uint32_t r;
  uint32_t out, in = make_mxcsr(rm, false, false), restore = kDefaultMxcsr;
  asm volatile("ldmxcsr %[in]\n\tcvtsi2ssq %[v], %%xmm0\n\tmovd %%xmm0, %[r]\n\t"
               "stmxcsr %[out]\n\tldmxcsr %[restore]"
               : [r] "=&r"(r), [out] "=m"(out)
               : [in] "m"(in), [v] "r"(v), [restore] "m"(restore)
               : "xmm0");
  return {r, mxcsr_to_flags(out)};
}
// With truncate set, cvttsd2si ignores the rounding mode in MXCSR. For NaN, infinities and values
// outside int64 both instructions return the pattern 0x8000000000000000 and signal invalid, so
// callers look at FLAG_IOC first and skip such operands instead of comparing bits.
Host host_double_to_i64(uint64_t a, int rm, bool truncate) {
  int64_t r;
  uint32_t out, in = make_mxcsr(rm, false, false), restore = kDefaultMxcsr;
  if (truncate)
    asm volatile("ldmxcsr %[in]\n\tmovq %[a], %%xmm0\n\tcvttsd2si %%xmm0, %[r]\n\t"
                 "stmxcsr %[out]\n\tldmxcsr %[restore]"
                 : [r] "=&r"(r), [out] "=m"(out)
                 : [in] "m"(in), [a] "r"(a), [restore] "m"(restore)
                 : "xmm0");
  else
    asm volatile("ldmxcsr %[in]\n\tmovq %[a], %%xmm0\n\tcvtsd2si %%xmm0, %[r]\n\t"
                 "stmxcsr %[out]\n\tldmxcsr %[restore]"
                 : [r] "=&r"(r), [out] "=m"(out)
                 : [in] "m"(in), [a] "r"(a), [restore] "m"(restore)
                 : "xmm0");
  return {uint64_t(r), mxcsr_to_flags(out)};
}
// The 32-bit destination register selects the 32-bit form of cvtss2si, so the range check is
// against int32 and 2^31 already counts as invalid.
Host host_single_to_i32(uint32_t a, int rm) {
  int32_t r;
  uint32_t out, in = make_mxcsr(rm, false, false), restore = kDefaultMxcsr;
  asm volatile("ldmxcsr %[in]\n\tmovd %[a], %%xmm0\n\tcvtss2si %%xmm0, %[r]\n\t"
               "stmxcsr %[out]\n\tldmxcsr %[restore]"
               : [r] "=&r"(r), [out] "=m"(out)
               : [in] "m"(in), [a] "r"(a), [restore] "m"(restore)
               : "xmm0");
  // The cast through uint32_t stops sign extension: -1 becomes 0x00000000FFFFFFFF, which is what
  // the tests get from casting the library's int32_t result.
  return {uint64_t(uint32_t(r)), mxcsr_to_flags(out)};
}

// roundsd/roundss immediate for the library's rounding (directed modes swapped), bit 3
// suppressing the precision exception.
int round_imm(int rounding, bool quiet) {
  // The library numbers up as 1 and down as 2, while the instruction encodes down as 1 and up as
  // 2. For example round_imm(1, true) is 2 | 8 = 10. The argument must be 0 to 3; ties away has no
  // encoding here.
  static const int imm[4] = {0, 2, 1, 3};
  return imm[rounding] | (quiet ? 8 : 0);
}

// The immediate of roundsd and roundss is part of the instruction, so a run-time value needs one
// asm statement per encoding. The switch covers the eight values round_imm can return, with 11 as
// the default so that r and out are set on each path. MXCSR can stay at its default because bit 2
// of these immediates is clear, which makes the instruction take its rounding from the immediate.
#define KT_HOST_ROUND(insn, mov, T)                                                             \
  T r;                                                                                          \
  uint32_t out, in = kDefaultMxcsr, restore = kDefaultMxcsr;                                    \
  switch (imm) {                                                                                \
    KT_ROUND_CASE(insn, mov, 0)                                                                 \
    KT_ROUND_CASE(insn, mov, 1)                                                                 \
    KT_ROUND_CASE(insn, mov, 2)                                                                 \
    KT_ROUND_CASE(insn, mov, 3)                                                                 \
    KT_ROUND_CASE(insn, mov, 8)                                                                 \
    KT_ROUND_CASE(insn, mov, 9)                                                                 \
    KT_ROUND_CASE(insn, mov, 10)                                                                \
    default:                                                                                    \
      KT_ROUND_CASE_BODY(insn, mov, 11)                                                         \
  }                                                                                             \
  return {uint64_t(r), mxcsr_to_flags(out)}
#define KT_ROUND_CASE_BODY(insn, mov, I)                                                        \
  asm volatile("ldmxcsr %[in]\n\t" mov " %[a], %%xmm0\n\t" insn " $" #I ", %%xmm0, %%xmm0\n\t" \
               mov " %%xmm0, %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[restore]"                     \
               : [r] "=&r"(r), [out] "=m"(out)                                                  \
               : [in] "m"(in), [a] "r"(a), [restore] "m"(restore)                               \
               : "xmm0");                                                                       \
  break;
// Adds the case label to the shared body. The break at the end of the body keeps one encoding from
// falling into the next and overwriting r and out.
#define KT_ROUND_CASE(insn, mov, I) \
  case I:                           \
    KT_ROUND_CASE_BODY(insn, mov, I)

// The macro supplies the whole function body, including the return statement, and reads the
// parameters by the names a and imm; renaming either breaks the expansion.
Host host_round_double(uint64_t a, int imm) { KT_HOST_ROUND("roundsd", "movq", uint64_t); }
Host host_round_single(uint32_t a, int imm) { KT_HOST_ROUND("roundss", "movd", uint32_t); }

// Bit 19 of ECX from CPUID leaf 1 reports SSE4.1, which roundsd and roundss need. Without it they
// raise an illegal-instruction fault, so the test that uses them asks here first. The other oracle
// instructions belong to SSE and SSE2, which x86-64 includes.
bool host_has_sse41() {
  unsigned eax, ebx, ecx, edx;
  asm volatile("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(1), "c"(0));
  return (ecx >> 19) & 1;
}

// ---- MPFR references ---------------------------------------------------------------------

// value x 2^-fraction_bits rounded into the format with the library's rules.
RefResult ref_from_fixed(const Format& f, bool negative, uint64_t magnitude, int fraction_bits,
                         const RefMode& m) {
  // An integer zero has no sign, so the result is +0 with no flags even when negative is set.
  // Negating an MPFR zero would give -0 instead.
  if (magnitude == 0) return {0, 0};
  mpfr_t x;
  // 64 bits of precision hold any uint64_t exactly, and negation and scaling by a power of two add
  // no error. The one rounding step is therefore the one in ref_round, which a correct reference
  // depends on.
  mpfr_init2(x, 64);
  mpfr_set_uj(x, magnitude, MPFR_RNDN);
  if (negative) mpfr_neg(x, x, MPFR_RNDN);
  mpfr_mul_2si(x, x, -fraction_bits, MPFR_RNDN);
  RefResult r = ref_round(x, f, m);
  mpfr_clear(x);
  return r;
}

// An integer destination. bits is 64, 32 or 16; run_to_fixed takes any other value as 16.
struct IntTarget {
  bool is_signed;
  int bits;
};

// Operand x 2^fraction_bits rounded to an integer with saturation. Finite operands only
// (flushing is settled by the caller).
RefResult ref_to_fixed(const Format& f, uint64_t a, int fraction_bits, int rm, IntTarget t) {
  // Made once per thread: the sweeps convert every input to every target.
  static thread_local ScratchNumbers<2> numbers;
  // The four integers serve as the rounded value, the lower bound, the upper bound and the low
  // word. They and the MPFR numbers keep old contents between calls, so each is assigned before it
  // is read.
  static thread_local ScratchIntegers<4> integers;
  mpfr_ptr x = numbers.n[0], r = numbers.n[1];
  // Setting the precision discards the previous value, so it has to come before ref_set_bits. 128
  // bits are ample for a 53-bit significand, which keeps loading and scaling exact.
  mpfr_set_prec(x, 128);
  mpfr_set_prec(r, 128);
  ref_set_bits(x, f, a);
  // The fraction bit count is used as a signed 16-bit number: 0x10002 scales by 2^2, and -3
  // divides by 8. Scaling changes the exponent alone, so nothing is rounded yet.
  mpfr_mul_2si(x, x, int(int16_t(fraction_bits)), MPFR_RNDN);
  const bool negative = mpfr_signbit(x);
  static const mpfr_rnd_t modes[4] = {MPFR_RNDN, MPFR_RNDU, MPFR_RNDD, MPFR_RNDZ};
  // mpfr_rint resolves ties to even under MPFR_RNDN, so mode 4 needs mpfr_round, which sends ties
  // away from zero. Either returns nonzero when the integer differs from x, and that becomes the
  // inexact flag below.
  const int inexact = rm == 4 ? mpfr_round(r, x) : mpfr_rint(r, x, modes[rm]);
  mpz_ptr z = integers.z[0], lo = integers.z[1], hi = integers.z[2];
  mpfr_get_z(z, r, MPFR_RNDN);
  // Bounds are built as exact integers, for example -32768 and 32767 for a signed 16-bit target.
  // lo must be negated from hi before hi is decremented, or the lower bound would come out one too
  // high.
  if (t.is_signed) {
    mpz_ui_pow_ui(hi, 2, t.bits - 1);
    mpz_neg(lo, hi);
    mpz_sub_ui(hi, hi, 1);
  } else {
    mpz_set_ui(lo, 0);
    mpz_ui_pow_ui(hi, 2, t.bits);
    mpz_sub_ui(hi, hi, 1);
  }
  RefResult res{0, 0};
  // Shifting a 64-bit value by 64 is undefined, hence the separate all-ones mask for the widest
  // target.
  const uint64_t mask = t.bits == 64 ? ~uint64_t(0) : (uint64_t(1) << t.bits) - 1;
  // The range test looks at the rounded integer, not the operand. 2147483647.5 to nearest becomes
  // 2^31 and saturates a signed 32-bit target, while -0.4 becomes 0 and fits an unsigned one.
  // Saturation reports FLAG_IOC alone, even if rounding also dropped a fraction.
  if (mpz_cmp(z, hi) > 0) {
    res = {mpz_get_ui(hi) & mask, FLAG_IOC};
  } else if (mpz_cmp(z, lo) < 0) {
    res = {t.is_signed ? (uint64_t(1) << (t.bits - 1)) : 0, FLAG_IOC};
  } else {
    // mpz_get_ui works on the absolute value, so a negative result must first be reduced to a
    // non-negative remainder. For z = -1 the floor remainder is 2^64 - 1, which the mask cuts to
    // 0xFFFF for a 16-bit target.
    mpz_ptr w = integers.z[3];
    mpz_fdiv_r_2exp(w, z, 64);  // two's complement low word
    res = {mpz_get_ui(w) & mask, inexact ? FLAG_IXC : 0u};
  }
  (void)negative;
  return res;
}

// Maps the target to an index, 64, 32 and 16 bits giving 0, 2 and 4 with one added for unsigned,
// and calls the matching slot. Signed results pass through the unsigned type of their own width,
// so an int16_t of -1 returns 0xFFFF, the same zero-extended form ref_to_fixed produces.
uint64_t run_to_fixed(VFP_Operations* o, const Format& f, uint64_t a, int fb, IntTarget t) {
  const int idx = (t.bits == 64 ? 0 : t.bits == 32 ? 2 : 4) + (t.is_signed ? 0 : 1);
  if (f.width() == 64) {
    switch (idx) {
      case 0: return uint64_t(o->to_fixed_s64_double(a, fb));
      case 1: return o->to_fixed_u64_double(a, fb);
      case 2: return uint32_t(o->to_fixed_s32_double(a, fb));
      case 3: return o->to_fixed_u32_double(a, fb);
      case 4: return uint16_t(o->to_fixed_s16_double(a, fb));
      default: return o->to_fixed_u16_double(a, fb);
    }
  }
  if (f.width() == 32) {
    switch (idx) {
      case 0: return uint64_t(o->to_fixed_s64_single(uint32_t(a), fb));
      case 1: return o->to_fixed_u64_single(uint32_t(a), fb);
      case 2: return uint32_t(o->to_fixed_s32_single(uint32_t(a), fb));
      case 3: return o->to_fixed_u32_single(uint32_t(a), fb);
      case 4: return uint16_t(o->to_fixed_s16_single(uint32_t(a), fb));
      default: return o->to_fixed_u16_single(uint32_t(a), fb);
    }
  }
  // Any format whose width is neither 64 nor 32 ends up here, so the operand is cut to its low 16
  // bits.
  switch (idx) {
    case 0: return uint64_t(o->to_fixed_s64_half(uint16_t(a), fb));
    case 1: return o->to_fixed_u64_half(uint16_t(a), fb);
    case 2: return uint32_t(o->to_fixed_s32_half(uint16_t(a), fb));
    case 3: return o->to_fixed_u32_half(uint16_t(a), fb);
    case 4: return uint16_t(o->to_fixed_s16_half(uint16_t(a), fb));
    default: return o->to_fixed_u16_half(uint16_t(a), fb);
  }
}

// HalfToFixedSweep walks this table by index and derives its settings from that index, so
// reordering the entries changes which setting each target meets, and an added entry needs the
// loop limit there raised too.
const IntTarget kTargets[] = {{true, 64}, {false, 64}, {true, 32}, {false, 32}, {true, 16}, {false, 16}};

// Saturation value by sign, as a zero-extended pattern: a signed 16-bit target gives 0x8000 for
// negative and 0x7FFF for positive, an unsigned one 0 and 0xFFFF. expect_to_fixed uses it for
// infinities.
uint64_t bound_for(IntTarget t, bool negative) {
  if (!t.is_signed) return negative ? 0 : (t.bits == 64 ? ~uint64_t(0) : (uint64_t(1) << t.bits) - 1);
  return negative ? uint64_t(1) << (t.bits - 1) : (uint64_t(1) << (t.bits - 1)) - 1;
}

// Expected result of a conversion to an integer for any operand and flush setting.
RefResult expect_to_fixed(const Format& f, uint64_t a, int fb, int rm, IntTarget t, bool flushed,
                          bool idc) {
  // Mask of the exponent field; for half it is ((1 << 5) - 1) << 10 = 0x7C00.
  const uint64_t emask = ((uint64_t(1) << f.ebits) - 1) << f.fbits();
  const bool negative = (a >> (f.width() - 1)) & 1;
  // NaN has to be tested before infinity because both have an all-ones exponent, yet NaN converts
  // to 0 and infinity saturates by its sign. After these two checks the operand is finite, as
  // ref_to_fixed requires.
  if (is_nan_bits(f, a)) return {0, FLAG_IOC};
  if ((a & emask) == emask) return {bound_for(t, negative), FLAG_IOC};
  // A flushed subnormal counts as zero before rounding, so the result is 0 even when rounding up
  // would give 1, and inexact is not reported. Whether FLAG_IDC accompanies it depends on which
  // control caused the flush, which the caller decides.
  if (is_subnormal_bits(f, a) && flushed) return {0, idc ? FLAG_IDC : 0u};
  return ref_to_fixed(f, a, fb, rm, t);
}

// Edge patterns first, then random_count random ones, then boundary values for the format. The
// fixed seed makes a failing operand come back on the next run.
std::vector<uint64_t> operands(const Format& f, size_t random_count, uint64_t seed) {
  auto v = edge_values(f);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < random_count; ++i) v.push_back(random_value(rng, f));
  // Integers, halves and values around the integer bounds.
  if (f.width() == 64) {
    // Several of these sit half a unit from a bound, where the rounding mode decides whether the
    // result fits. 0x41DFFFFFFFE00000 is 2147483647.5 and fits int32 when rounded down but not
    // when rounded up; 0xC1E0000000100000 is -2147483648.5, the mirror case.
    for (uint64_t b : {0x43E0000000000000ull, 0xC3E0000000000000ull, 0x43DFFFFFFFFFFFFFull,
                       0x41DFFFFFFFE00000ull, 0x41DFFFFFFFC00000ull, 0xC1E0000000100000ull,
                       0xC1E0000000000000ull, 0x41EFFFFFFFE00000ull, 0x41F0000000000000ull,
                       0x4004000000000000ull, 0xC004000000000000ull, 0x3FE0000000000000ull,
                       0x3FF8000000000000ull, 0x40EFFFE000000000ull, 0x40DFFFE000000000ull,
                       0x4330000000000000ull, 0x432FFFFFFFFFFFFFull, 0x43F0000000000000ull})
      v.push_back(b);
  } else if (f.width() == 32) {
    // Single precision is coarser than int32 near its bound: 0x4EFFFFFF is 2147483520, the last
    // value below 2^31, and the next pattern, 0x4F000000, is 2^31 itself.
    for (uint64_t b : {0x5F000000ull, 0xDF000000ull, 0x4F000000ull, 0xCF000000ull, 0x4EFFFFFFull,
                       0x4F800000ull, 0x3F000000ull, 0x40200000ull, 0xC0200000ull, 0x477FFF00ull,
                       0x46FFFE00ull, 0x4B000000ull, 0x4AFFFFFFull, 0x5F800000ull})
      v.push_back(b);
  }
  return v;
}

// ---- From integer and fixed point --------------------------------------------------------

TEST(IntConversion, FromInt64MatchesHostInEveryHostMode) {
  Fixture fx;
  std::mt19937_64 rng(11);
  // 2^53 + 1 and 2^24 + 1 are the first integers that double and single cannot hold, and each is
  // an exact tie. 0x7FFFFFFFFFFFFC00 is 2^63 - 1024, the largest double below 2^63, so it must
  // convert without a flag.
  std::vector<int64_t> values = {0,  1,  -1, INT64_MIN, INT64_MAX, (int64_t(1) << 53) + 1,
                                 -((int64_t(1) << 53) + 1), (int64_t(1) << 24) + 1, 16777217,
                                 INT32_MIN, INT32_MAX, int64_t(0x7FFFFFFFFFFFFC00)};
  // The random right shift of 0 to 63 spreads the magnitudes over all bit lengths. Plain 64-bit
  // random numbers would nearly all be close to 2^63 and would hardly test small, exact values.
  for (int i = 0; i < 3000; ++i) values.push_back(int64_t(rng() >> (rng() % 64)) * ((rng() & 1) ? 1 : -1));
  for (int rm = 0; rm < 4; ++rm)
    for (int64_t v : values) {
      VFP_Operations* o = fx.ops(rm, false, false, false);
      const Host hd = host_i64_to_double(v, rm);
      ASSERT_EQ(o->from_s64_double(v), hd.bits) << v << " rm " << rm;
      ASSERT_EQ(fx.flags(), hd.flags) << v << " rm " << rm;
      // Fetched again for its side effect: ops() empties the sink, so the flags of the double
      // conversion do not show up in the check of the single one.
      o = fx.ops(rm, false, false, false);
      const Host hs = host_i64_to_single(v, rm);
      ASSERT_EQ(o->from_s64_single(v), hs.bits) << v << " rm " << rm;
      ASSERT_EQ(fx.flags(), hs.flags) << v << " rm " << rm;
      // Values inside int32 also go through the 32-bit entry points. The number is the same, so
      // the answers of the 64-bit host conversion apply to them too.
      if (v >= INT32_MIN && v <= INT32_MAX) {
        o = fx.ops(rm, false, false, false);
        ASSERT_EQ(o->from_s32_single(int32_t(v)), hs.bits);
        ASSERT_EQ(fx.flags(), hs.flags);
        o = fx.ops(rm, false, false, false);
        ASSERT_EQ(o->from_s32_double(int32_t(v)), hd.bits);
        // A 32-bit integer fits in the 53-bit significand of double, so this conversion is exact
        // in every mode.
        ASSERT_EQ(fx.flags(), 0u);
      }
    }
}

TEST(IntConversion, FromFixedMatchesReferenceInEveryModeCombination) {
  Fixture fx;
  std::mt19937_64 rng(12);
  // 65504 is the largest finite half, 65519 the last integer that rounds to it in nearest mode,
  // and 65520 the tie that overflows. 0x7FF fills the 11-bit half significand exactly, 0xFFF is
  // one bit longer and a tie, 0x1FFF lies above a midpoint.
  std::vector<uint64_t> mags = {0, 1, 2, 3, 65504, 65519, 65520, 65535, 0xFFFFFFFF, 0x80000000,
                                0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 16777217,
                                (uint64_t(1) << 53) + 1, 0x7FF, 0xFFF, 0x1FFF};
  for (int i = 0; i < 60; ++i) mags.push_back(rng() >> (rng() % 64));
  // For half, 14 puts an integer of 1 on the smallest normal number, 24 on the smallest subnormal
  // and 25 halfway between that and zero. 32 and 64 match the widths of the operands.
  const int fbs[] = {0, 1, 5, 14, 24, 25, 30, 32, 40, 63, 64};
  const Format* formats[] = {&kDouble, &kSingle, &kHalf};
  for (int rm = 0; rm < 5; ++rm)
    for (int flags = 0; flags < 8; ++flags) {
      // One loop counter encodes three independent controls, so the eight values run through each
      // combination of flush, alternate handling and trapped underflow.
      const bool fz = flags & 1, ah = flags & 2, ufe = flags & 4;
      for (const Format* f : formats)
        for (uint64_t mag : mags)
          for (int fb : fbs)
            for (int kind = 0; kind < 4; ++kind) {  // s64, u64, s32, u32
              const bool wide = kind < 2, is_signed = (kind % 2) == 0;
              uint64_t m = wide ? mag : (mag & 0xFFFFFFFF);
              // A magnitude with the top bit set has no positive signed counterpart. This also
              // leaves out the most negative integer, which the other tests of this group supply
              // as INT64_MIN and INT32_MIN.
              if (is_signed && m >> (wide ? 63 : 31)) continue;  // the signed cases below
              for (int neg = 0; neg < (is_signed ? 2 : 1); ++neg) {
                // The single fz bit drives the object's FZ, its FZ16 and the context's FZ16
                // together, so one expected RefMode holds for all three formats.
                VFP_Operations* o = fx.ops(rm, false, fz, fz, ah, false, ufe, fz);
                uint64_t got;
                const int64_t sv = neg ? -int64_t(m) : int64_t(m);
                if (f->width() == 64)
                  got = kind == 0 ? o->from_fixed_s64_double(sv, fb)
                        : kind == 1 ? o->from_fixed_u64_double(m, fb)
                        : kind == 2 ? o->from_fixed_s32_double(int32_t(sv), fb)
                                    : o->from_fixed_u32_double(uint32_t(m), fb);
                else if (f->width() == 32)
                  got = kind == 0 ? o->from_fixed_s64_single(sv, fb)
                        : kind == 1 ? o->from_fixed_u64_single(m, fb)
                        : kind == 2 ? o->from_fixed_s32_single(int32_t(sv), fb)
                                    : o->from_fixed_u32_single(uint32_t(m), fb);
                else
                  got = kind == 0 ? o->from_fixed_s64_half(sv, fb)
                        : kind == 1 ? o->from_fixed_u64_half(m, fb)
                        : kind == 2 ? o->from_fixed_s32_half(int32_t(sv), fb)
                                    : o->from_fixed_u32_half(uint32_t(m), fb);
                // The reference gets sign and magnitude separately. For m = 0 both passes of the
                // neg loop expect +0, since sv is 0 in each.
                const RefResult want =
                    ref_from_fixed(*f, neg, m, fb, RefMode{rm, ah, fz, ufe, true});
                ASSERT_EQ(got, want.bits) << "w" << f->width() << " kind " << kind << " m "
                                          << hex(m) << " neg " << neg << " fb " << fb << " rm "
                                          << rm << " fz " << fz << " ah " << ah;
                ASSERT_EQ(fx.flags(), want.flags) << "w" << f->width() << " kind " << kind
                                                  << " m " << hex(m) << " neg " << neg << " fb "
                                                  << fb << " rm " << rm << " fz " << fz
                                                  << " ah " << ah << " ufe " << ufe;
              }
            }
    }
}

TEST(IntConversion, FromIntegerEdgeCases) {
  Fixture fx;
  struct Case {
    int rm;
    uint64_t got;
    uint64_t want;
    uint32_t flags;
  };
  // Prepares a fresh object, runs one conversion and returns its value. The flags stay in the
  // sink, so a flags check refers to the latest run() above it and must come before the next one.
  auto run = [&](int rm, bool fz16, bool ufe, auto fn) {
    VFP_Operations* o = fx.ops(rm, false, false, fz16, false, false, ufe, fz16);
    return fn(o);
  };
  EXPECT_EQ(run(0, false, false, [](auto o) { return o->from_s64_double(INT64_MIN); }),
            0xC3E0000000000000ull);
  EXPECT_EQ(fx.flags(), 0u);
  // 2^64 - 1 needs 64 significant bits, so nearest rounds it up to 2^64. Toward zero, checked
  // next, stops at 2^64 - 2048, the largest double below.
  EXPECT_EQ(run(0, false, false, [](auto o) { return o->from_u64_double(~0ull); }),
            0x43F0000000000000ull);
  EXPECT_EQ(fx.flags(), FLAG_IXC);
  EXPECT_EQ(run(3, false, false, [](auto o) { return o->from_u64_double(~0ull); }),
            0x43EFFFFFFFFFFFFFull);
  EXPECT_EQ(run(0, false, false, [](auto o) { return uint64_t(o->from_u32_half(65504)); }), 0x7BFFu);
  EXPECT_EQ(fx.flags(), 0u);
  // 65520 lies midway between 65504 and 65536. The tie goes to the even side, which is beyond the
  // half range, so the result is infinity with overflow.
  EXPECT_EQ(run(0, false, false, [](auto o) { return uint64_t(o->from_u32_half(65520)); }), 0x7C00u);
  EXPECT_EQ(fx.flags(), FLAG_OFC | FLAG_IXC);
  // The same integer toward zero becomes 65504, which is in range, so only inexact is raised.
  // Overflow is judged on the rounded value, not on the operand.
  EXPECT_EQ(run(3, false, false, [](auto o) { return uint64_t(o->from_u32_half(65520)); }), 0x7BFFu);
  EXPECT_EQ(fx.flags(), FLAG_IXC);
  // Here the magnitude 65536 itself is out of range, so overflow is raised although rounding up
  // turns the result into the finite -65504.
  EXPECT_EQ(run(1, false, false, [](auto o) { return uint64_t(o->from_s32_half(-65536)); }), 0xFBFFu);
  EXPECT_EQ(fx.flags(), FLAG_OFC | FLAG_IXC);
  // 2^-24 is the smallest half subnormal and is represented exactly, so by default no flag is
  // raised. The next two checks change that: with the underflow trap effective, being tiny is
  // enough for FLAG_UFC, and with FZ16 the result is flushed to 0 with FLAG_UFC but no inexact.
  EXPECT_EQ(run(0, false, false, [](auto o) { return uint64_t(o->from_fixed_u32_half(1, 24)); }), 1u);
  EXPECT_EQ(fx.flags(), 0u);
  EXPECT_EQ(run(0, false, true, [](auto o) { return uint64_t(o->from_fixed_u32_half(1, 24)); }), 1u);
  EXPECT_EQ(fx.flags(), FLAG_UFC);
  EXPECT_EQ(run(0, true, false, [](auto o) { return uint64_t(o->from_fixed_u32_half(1, 24)); }), 0u);
  EXPECT_EQ(fx.flags(), FLAG_UFC);
  // -2^-64 is far below half of the smallest subnormal and rounds to zero, but keeps its sign:
  // 0x8000 is -0.
  EXPECT_EQ(run(0, false, false, [](auto o) { return uint64_t(o->from_fixed_s64_half(-1, 64)); }),
            0x8000u);
  EXPECT_EQ(fx.flags(), FLAG_UFC | FLAG_IXC);
  // 3 x 2^-25 is 1.5 units of the smallest subnormal, a tie between 1 and 2 that goes to the even
  // 2.
  EXPECT_EQ(run(0, false, false, [](auto o) { return uint64_t(o->from_fixed_u32_half(3, 25)); }), 2u);
  // 2^24 + 1 is a tie between 16777216 and 16777218. Ties away picks the upper one; ties to even
  // would give 0x4B800000.
  EXPECT_EQ(run(4, false, false, [](auto o) { return uint64_t(o->from_u32_single(16777217)); }),
            0x4B800001u);
  // Fraction bits far beyond the integer width, either way: the value still rounds correctly.
  EXPECT_EQ(run(1, false, false, [](auto o) { return o->from_fixed_u64_double(1, 100000); }), 1u);
  EXPECT_EQ(fx.flags(), FLAG_UFC | FLAG_IXC);
  // A negative count multiplies: 2^2000 overflows double, while 2^1023, the largest power of two
  // it can hold, is exact in the check after this one.
  EXPECT_EQ(run(0, false, false, [](auto o) { return o->from_fixed_u64_double(1, -2000); }),
            0x7FF0000000000000ull);
  EXPECT_EQ(fx.flags(), FLAG_OFC | FLAG_IXC);
  EXPECT_EQ(run(0, false, false, [](auto o) { return o->from_fixed_u64_double(1, -1023); }),
            0x7FE0000000000000ull);
  EXPECT_EQ(fx.flags(), 0u);
}

// ---- To integer and fixed point ----------------------------------------------------------

TEST(IntConversion, ToInt64AndInt32MatchHostInEveryHostMode) {
  Fixture fx;
  const auto dvals = operands(kDouble, 3000, 21);
  for (int rm = 0; rm < 4; ++rm)
    for (uint64_t a : dvals) {
      const Host h = host_double_to_i64(a, rm, false);
      if (h.flags & FLAG_IOC) continue;  // the host's out-of-range answer is not saturated
      VFP_Operations* o = fx.ops(rm, false, false, false);
      ASSERT_EQ(uint64_t(o->to_fixed_s64_double(a, 0)), h.bits) << hex(a) << " rm " << rm;
      // FLAG_IDC is removed from the host's side because the object runs with flushing off and
      // must then treat a subnormal as an ordinary operand, reporting at most inexact.
      ASSERT_EQ(fx.flags(), h.flags & ~FLAG_IDC) << hex(a) << " rm " << rm;
    }
  for (uint64_t a : dvals) {  // truncation is mode 3 of every object
    // The host is set to nearest here, yet cvttsd2si truncates regardless, so its answer serves as
    // the expected value for the object of mode 3.
    const Host h = host_double_to_i64(a, 0, true);
    if (h.flags & FLAG_IOC) continue;
    VFP_Operations* o = fx.ops(3, false, false, false);
    ASSERT_EQ(uint64_t(o->to_fixed_s64_double(a, 0)), h.bits) << hex(a);
  }
  const auto svals = operands(kSingle, 3000, 22);
  for (int rm = 0; rm < 4; ++rm)
    for (uint64_t a : svals) {
      // The host answer covers int32, so singles beyond it, such as 2^63, are skipped here and
      // left to the MPFR comparison.
      const Host h = host_single_to_i32(uint32_t(a), rm);
      if (h.flags & FLAG_IOC) continue;
      VFP_Operations* o = fx.ops(rm, false, false, false);
      ASSERT_EQ(uint32_t(o->to_fixed_s32_single(uint32_t(a), 0)), h.bits) << hex(a);
      ASSERT_EQ(fx.flags(), h.flags & ~FLAG_IDC) << hex(a);
    }
}

TEST(IntConversion, ToFixedMatchesReferenceForEveryTargetAndMode) {
  Fixture fx;
  const Format* formats[] = {&kDouble, &kSingle, &kHalf};
  const int fbs[] = {0, 1, 14, 16, 31, 64, -3, 0x10002};  // the last counts as 2
  for (const Format* f : formats) {
    // Adding the width to the seed gives each format its own random sequence.
    const auto vals = operands(*f, 80, 23 + f->width());
    for (int rm = 0; rm < 5; ++rm)
      for (int mode = 0; mode < 8; ++mode) {
        const bool fz = mode & 1, ah = mode & 2, fiz = mode & 4;
        for (uint64_t a : vals)
          for (int fb : fbs)
            for (IntTarget t : kTargets) {
              // Half reads the context's FZ16 under AH; give it the opposite of the object's.
              VFP_Operations* o = fx.ops(rm, false, fz, fz, ah, fiz, false, f->width() == 16 && !fz);
              const uint64_t got = run_to_fixed(o, *f, a, fb, t);
              // The flush rule differs by format. Half follows the object's FZ16, or the context's
              // when ah is set, and does not signal. Single and double flush under FZ with ah
              // clear, which raises FLAG_IDC, or under FIZ, which is silent on its own. With fz
              // and ah set and fiz clear, a subnormal is therefore kept and rounds normally.
              bool flushed, idc = false;
              if (f->width() == 16) {
                flushed = ah ? !fz : fz;
              } else {
                flushed = (fz && !ah) || fiz;
                idc = fz && !ah;
              }
              const RefResult want = expect_to_fixed(*f, a, fb, rm, t, flushed, idc);
              ASSERT_EQ(got, want.bits) << "w" << f->width() << " " << hex(a) << " fb " << fb
                                        << " rm " << rm << " mode " << mode << " s" << t.is_signed
                                        << t.bits;
              ASSERT_EQ(fx.flags(), want.flags) << "w" << f->width() << " " << hex(a) << " fb "
                                                << fb << " rm " << rm << " mode " << mode << " s"
                                                << t.is_signed << t.bits;
            }
      }
  }
}

// Every half input to every integer width, in each rounding mode: the flush setting, alternate
// handling and the fraction bits rotate over the inputs so that each meets all of them.
class HalfToFixedSweep : public ::testing::TestWithParam<int> {};

TEST_P(HalfToFixedSweep, EveryInputEveryTarget) {
  Fixture fx;
  const int rm = GetParam();
  const int fbs[] = {0, 1, 3, 10, 14, 25, 40, -2};
  for (uint32_t a = 0; a < 0x10000; ++a)
    for (int k = 0; k < 6; ++k) {
      const IntTarget t = kTargets[k];
      // fz, ah and fb are functions of k and the low three bits of a, so one input meets one
      // setting per target instead of the full product. For k = 0 and a = 6 that is fz = 1, ah = 1
      // and fb = fbs[6] = 40. A failure therefore repeats with identical settings.
      const bool fz = ((a >> 1) ^ uint32_t(k)) & 1, ah = ((a >> 2) ^ (uint32_t(k) >> 1)) & 1;
      const int fb = fbs[(a + uint32_t(k) * 3) % 8];
      // Half reads the context's FZ16 under AH; give it the opposite of the object's.
      VFP_Operations* o = fx.ops(rm, false, fz, fz, ah, false, false, !fz);
      const uint64_t got = run_to_fixed(o, kHalf, a, fb, t);
      const RefResult want = expect_to_fixed(kHalf, a, fb, rm, t, ah ? !fz : fz, false);
      // FAIL() leaves the test at the first mismatch. The message lists the settings because they
      // are rotated and cannot be read off the loop position directly.
      if (got != want.bits || fx.flags() != want.flags)
        FAIL() << hex(a) << " fb " << fb << " rm " << rm << " fz " << fz << " ah " << ah << " s"
               << t.is_signed << t.bits << " got " << hex(got) << "/" << hex(fx.flags())
               << " want " << hex(want.bits) << "/" << hex(want.flags);
    }
}

INSTANTIATE_TEST_SUITE_P(Rounding, HalfToFixedSweep, ::testing::Values(0, 1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                           // Names the instances rm0 to rm4. Test name suffixes may hold just
                           // letters, digits and underscores, and must be unique.
                           return "rm" + std::to_string(i.param);
                         });

TEST(IntConversion, ToFixedEdgeCases) {
  Fixture fx;
  VFP_Operations* o = fx.ops(0, false, false, false);
  // 2^63 is one more than INT64_MAX, so it saturates and raises invalid without inexact.
  EXPECT_EQ(o->to_fixed_s64_double(0x43E0000000000000ull, 0), INT64_MAX);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  o = fx.ops(0, false, false, false);
  EXPECT_EQ(o->to_fixed_u32_double(0xBFD999999999999Aull, 0), 0u);  // -0.4
  EXPECT_EQ(fx.flags(), FLAG_IXC);
  o = fx.ops(0, false, false, false);
  // Rounds to -1 before the range test, which no unsigned type can hold; -0.4 above rounds to 0
  // and is merely inexact.
  EXPECT_EQ(o->to_fixed_u32_double(0xBFE3333333333333ull, 0), 0u);  // -0.6
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  o = fx.ops(0, false, false, false);
  EXPECT_EQ(o->to_fixed_s32_double(0x41DFFFFFFFE00000ull, 0), INT32_MAX);  // 2147483647.5
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  o = fx.ops(0, false, false, false);
  // 1.0 with 16 fraction bits is 65536, beyond the signed 16-bit maximum of 32767.
  EXPECT_EQ(o->to_fixed_s16_double(0x3FF0000000000000ull, 16), INT16_MAX);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  o = fx.ops(2, false, false, false);
  // The smallest negative subnormal rounded down is -1. Sent to an unsigned target in the next
  // check, the same operand saturates at 0 and reports invalid instead of inexact.
  EXPECT_EQ(o->to_fixed_s64_double(0x8000000000000001ull, 0), -1);
  EXPECT_EQ(fx.flags(), FLAG_IXC);
  o = fx.ops(2, false, false, false);
  EXPECT_EQ(o->to_fixed_u64_double(0x8000000000000001ull, 0), 0u);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  o = fx.ops(0, false, true, false);
  EXPECT_EQ(o->to_fixed_s64_double(0x0000000000000001ull, 0), 0);
  EXPECT_EQ(fx.flags(), FLAG_IDC);
  // With ah set, FZ no longer flushes the input. The result is still 0, but it now comes from
  // rounding 2^-1074 to nearest, so the flag changes from FLAG_IDC to FLAG_IXC.
  o = fx.ops(0, false, true, false, true);
  EXPECT_EQ(o->to_fixed_s64_double(0x0000000000000001ull, 0), 0);
  EXPECT_EQ(fx.flags(), FLAG_IXC);
}

// ---- Modular truncation ------------------------------------------------------------------

TEST(IntConversion, ModularTruncationMatchesHostAndReportsExactness) {
  Fixture fx;
  auto vals = operands(kDouble, 3000, 31);
  // Beyond the common operands these add 2^31, which just misses int32, 2^32 + 1, whose low word
  // is 1, and 10^20 and 2^90, which lie beyond int64. The host check further down cannot cover the
  // last two.
  for (uint64_t b : {0x41E0000000000000ull, 0xC1E0000000000000ull, 0x41F0000000100000ull,
                     0xBFF8000000000000ull, 0xBFF0000000000000ull, 0x4415AF1D78B58C40ull,
                     0x4590000000000000ull})
    vals.push_back(b);
  for (uint64_t a : vals) {
    VFP_Operations* o = fx.ops(0, false, false, false);
    const int32_t got = o->to_s32_modular_double(a, 0);
    // Exactly one report per conversion is expected, and this assertion also has to pass before
    // results[0] may be read.
    ASSERT_EQ(fx.sink.results.size(), 1u);
    const uint32_t report = fx.sink.results[0];
    const uint32_t flags = fx.flags();
    const uint64_t emask = 0x7FF0000000000000ull;
    // NaN and infinities have no low word: the value is 0, the flag invalid and the report 0.
    // Leaving the loop body here keeps them away from the MPFR part, which needs a finite number.
    if ((a & emask) == emask) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(flags, FLAG_IOC);
      EXPECT_EQ(report, 0u);
      continue;
    }
    // Truncated integer exactly by MPFR, then its low word and range.
    mpfr_t x;
    mpfr_init2(x, 128);
    ref_set_bits(x, kDouble, a);
    mpfr_t t;
    mpfr_init2(t, 128);
    // A nonzero return means a fraction was cut off, which feeds both the inexact flag and the
    // exactness report.
    const bool dropped = mpfr_trunc(t, x) != 0;
    mpz_t z, w;
    mpz_inits(z, w, nullptr);
    mpfr_get_z(z, t, MPFR_RNDZ);
    // The floor remainder yields the two's complement low word: for -1.5 the truncated integer is
    // -1 and the word 0xFFFFFFFF.
    mpz_fdiv_r_2exp(w, z, 32);
    const uint32_t low = uint32_t(mpz_get_ui(w));
    // The range is judged after truncation, so -2147483648.5 becomes -2^31 and still counts as in
    // range.
    const bool in_range = mpz_cmp_si(z, INT32_MIN) >= 0 && mpz_cmp_si(z, INT32_MAX) <= 0;
    // The MPFR and GMP variables are released before the assertions below, because a failing
    // ASSERT returns from the test at once and would leak them.
    mpz_clears(z, w, nullptr);
    mpfr_clears(x, t, nullptr);
    ASSERT_EQ(uint32_t(got), low) << hex(a);
    // Minus zero converts to 0 without a flag, yet an integer cannot carry its sign, so the report
    // must not call it exact.
    const bool minus_zero = a == 0x8000000000000000ull;
    // Invalid takes precedence: an out-of-range operand that also has a fraction raises FLAG_IOC
    // alone.
    const uint32_t want_flags = !in_range ? FLAG_IOC : dropped ? FLAG_IXC : 0u;
    ASSERT_EQ(flags, want_flags) << hex(a);
    ASSERT_EQ(report, (in_range && !dropped && !minus_zero) ? 4u : 0u) << hex(a);
    // Where the host's truncation reaches, its low word agrees.
    const Host h = host_double_to_i64(a, 0, true);
    if (!(h.flags & FLAG_IOC)) {
        ASSERT_EQ(uint32_t(h.bits), uint32_t(got)) << hex(a);
    }
  }
}

TEST(IntConversion, ModularTruncationEdgeCases) {
  Fixture fx;
  // w selects the entry point by operand width, and fb the fraction bits applied before
  // truncation. For half 0x7BFF with fb 16, 65504 x 65536 is 0xFFE00000: above INT32_MAX, so
  // invalid is raised, but the low word still comes back instead of a saturated value. report is
  // the number the sink must receive.
  struct Case {
    int w;
    uint64_t a;
    int fb;
    uint32_t want;
    uint32_t flags;
    uint32_t report;
  } cases[] = {
      {64, 0x41E0000000000000ull, 0, 0x80000000u, FLAG_IOC, 0},
      {64, 0xC1E0000000000000ull, 0, 0x80000000u, 0, 4},
      {64, 0x41F0000000100000ull, 0, 1u, FLAG_IOC, 0},
      {64, 0x4415AF1D78B58C40ull, 0, 0x63100000u, FLAG_IOC, 0},
      {64, 0x4590000000000000ull, 0, 0u, FLAG_IOC, 0},
      {64, 0xBFF8000000000000ull, 0, 0xFFFFFFFFu, FLAG_IXC, 0},
      {16, 0x6400, 10, 0x00100000u, 0, 4},
      {16, 0x7BFF, 16, 0xFFE00000u, FLAG_IOC, 0},
      {16, 0x7E00, 0, 0u, FLAG_IOC, 0},
      {32, 0xFF800000u, 0, 0u, FLAG_IOC, 0},
      {32, 0x80000000u, 0, 0u, 0, 0},
      {32, 0x3F000000u, 1, 1u, 0, 4},
  };
  for (const Case& c : cases) {
    VFP_Operations* o = fx.ops(1, false, false, false);
    const int32_t got = c.w == 64   ? o->to_s32_modular_double(c.a, c.fb)
                        : c.w == 32 ? o->to_s32_modular_single(uint32_t(c.a), c.fb)
                                    : o->to_s32_modular_half(uint16_t(c.a), c.fb);
    EXPECT_EQ(uint32_t(got), c.want) << hex(c.a);
    EXPECT_EQ(fx.flags(), c.flags) << hex(c.a);
    ASSERT_EQ(fx.sink.results.size(), 1u);
    EXPECT_EQ(fx.sink.results[0], c.report) << hex(c.a);
  }
  // A sink that takes the result over gets no report, and the value still comes back.
  fx.sink.override_conversion = true;
  // The switch is set before ops(), so it has to outlast the sink.clear() inside that call for the
  // check on the empty results to mean anything.
  VFP_Operations* o = fx.ops(0, false, false, false);
  EXPECT_EQ(o->to_s32_modular_double(0xBFF0000000000000ull, 0), -1);
  EXPECT_TRUE(fx.sink.results.empty());
  // A flushed subnormal is 0 and not exact; FZ with AH clear raises IDC.
  fx.sink.override_conversion = false;
  o = fx.ops(0, false, true, false);
  EXPECT_EQ(o->to_s32_modular_single(1, 0), 0);
  EXPECT_EQ(fx.flags(), FLAG_IDC);
  EXPECT_EQ(fx.sink.results, std::vector<uint32_t>{0});
}

// ---- Rounding to integral ----------------------------------------------------------------

TEST(RoundToIntegral, MatchesHostRoundInstructions) {
  if (!host_has_sse41()) GTEST_SKIP() << "host has no SSE4.1 round instructions";
  Fixture fx;
  const auto dvals = operands(kDouble, 4000, 41);
  const auto svals = operands(kSingle, 4000, 42);
  for (int rounding = 0; rounding < 4; ++rounding)
    for (int quiet = 0; quiet < 2; ++quiet) {
      // quiet sets bit 3 of the immediate, so host and library are both expected to drop inexact
      // while the rounded value stays the same.
      const int imm = round_imm(rounding, quiet);
      for (int obj_rm = 0; obj_rm < 5; obj_rm += 2) {  // the object's own mode plays no part
        for (uint64_t a : dvals) {
          VFP_Operations* o = fx.ops(obj_rm, false, false, false);
          const Host h = host_round_double(a, imm);
          ASSERT_EQ(o->round_to_integral_double(a, rounding, quiet), h.bits) << hex(a);
          ASSERT_EQ(fx.flags(), h.flags & ~FLAG_IDC) << hex(a) << " r " << rounding;
        }
        for (uint64_t a : svals) {
          VFP_Operations* o = fx.ops(obj_rm, false, false, false);
          const Host h = host_round_single(uint32_t(a), imm);
          ASSERT_EQ(o->round_to_integral_single(uint32_t(a), rounding, quiet), h.bits) << hex(a);
          ASSERT_EQ(fx.flags(), h.flags & ~FLAG_IDC) << hex(a) << " r " << rounding;
        }
      }
    }
}

// Every half pattern, every rounding and flush setting, against MPFR.
TEST(RoundToIntegral, HalfExhaustiveAgainstReference) {
  Fixture fx;
  static const mpfr_rnd_t modes[4] = {MPFR_RNDN, MPFR_RNDU, MPFR_RNDD, MPFR_RNDZ};
  mpfr_t x, r;
  mpfr_inits2(64, x, r, nullptr);
  for (int rounding = 0; rounding < 5; ++rounding)
    for (int mode = 0; mode < 4; ++mode) {
      // fz16 goes to the object and to the context alike, and ah stays clear. The dn bit matters
      // for NaN operands alone.
      const bool dn = mode & 1, fz16 = mode & 2;
      for (uint32_t a = 0; a < 0x10000; ++a) {
        VFP_Operations* o = fx.ops(0, dn, false, fz16, false, false, false, fz16);
        const uint16_t got = o->round_to_integral_half(uint16_t(a), rounding, false);
        uint64_t want;
        uint32_t want_flags = 0;
        // Bit 0x200 marks a quiet NaN, so a NaN without it raises invalid. Outside default-NaN
        // mode the payload survives with that bit set, for example 0x7C01 becomes 0x7E01.
        if (is_nan_bits(kHalf, a)) {
          if (!(a & 0x200)) want_flags = FLAG_IOC;
          want = dn ? 0x7E00 : (a | 0x200);
        } else if ((a & 0x7C00) == 0x7C00 || (a & 0x7FFF) == 0) {
          want = a;
        } else if (fz16 && is_subnormal_bits(kHalf, a)) {
          // Only the sign survives the flush, and want_flags stays 0: half input flushing raises
          // neither inexact nor FLAG_IDC.
          want = a & 0x8000;
        } else {
          ref_set_bits(x, kHalf, a);
          const int inexact = rounding == 4 ? mpfr_round(r, x) : mpfr_rint(r, x, modes[rounding]);
          if (inexact) want_flags = FLAG_IXC;
          // The integral result is exact in half precision.
          const bool neg = a & 0x8000;
          // A result of zero takes its sign from the operand, so -0.3 rounded up is -0. Zero must
          // also be handled apart because the normalizing loop below would not end with s = 0.
          if (mpfr_zero_p(r)) {
            want = neg ? 0x8000 : 0;
          } else {
            mpz_t z;
            mpz_init(z);
            // Writes r as z x 2^e, then shifts s into 0x400 to 0x7FF while adjusting e. For r = 3
            // the 64-bit z is 3 x 2^62 with e = -62; 53 right shifts give s = 0x600 and e = -9.
            // The biased exponent is -9 + 10 + 15 = 16, and the pattern 0x4200. A nonzero integral
            // value is at least 1, so no subnormal encoding is needed.
            long e = mpfr_get_z_2exp(z, r);
            mpz_abs(z, z);
            uint64_t s = mpz_get_ui(z);
            while (s < 0x400) s <<= 1, --e;
            while (s >= 0x800) s >>= 1, ++e;
            mpz_clear(z);
            want = (neg ? 0x8000 : 0) | (uint64_t(e + 10 + 15) << 10) | (s & 0x3FF);
          }
        }
        ASSERT_EQ(got, want) << hex(a) << " rounding " << rounding << " mode " << mode;
        ASSERT_EQ(fx.flags(), want_flags) << hex(a) << " rounding " << rounding;
      }
    }
  mpfr_clears(x, r, nullptr);
}

TEST(RoundToIntegral, NaNFlushAndEdgeCases) {
  Fixture fx;
  struct Case {
    int rounding;
    uint64_t a, want;
    uint32_t flags;
  } cases[] = {
      {0, 0x4004000000000000ull, 0x4000000000000000ull, FLAG_IXC},   // 2.5
      {4, 0x4004000000000000ull, 0x4008000000000000ull, FLAG_IXC},
      {0, 0xC004000000000000ull, 0xC000000000000000ull, FLAG_IXC},
      {4, 0xC004000000000000ull, 0xC008000000000000ull, FLAG_IXC},
      {0, 0x3FE0000000000000ull, 0x0000000000000000ull, FLAG_IXC},   // 0.5
      {4, 0xBFE0000000000000ull, 0xBFF0000000000000ull, FLAG_IXC},   // -0.5 away
      {1, 0xBFD3333333333333ull, 0x8000000000000000ull, FLAG_IXC},   // -0.3 up
      {2, 0xBFD3333333333333ull, 0xBFF0000000000000ull, FLAG_IXC},
      {1, 0x3FD3333333333333ull, 0x3FF0000000000000ull, FLAG_IXC},
      {0, 0x432FFFFFFFFFFFFFull, 0x4330000000000000ull, FLAG_IXC},   // 2^52 - 0.5
      {0, 0x7FF0000000000001ull, 0x7FF8000000000001ull, FLAG_IOC},
      {7, 0x3FF8000000000000ull, 0x4000000000000000ull, FLAG_IXC},   // clamped to ties away
  };
  // The object is of mode 3, toward zero, so a result such as 3 for 2.5 under rounding 4 shows
  // that the argument decides and not the object.
  for (const Case& c : cases) {
    VFP_Operations* o = fx.ops(3, false, false, false);
    EXPECT_EQ(o->round_to_integral_double(c.a, c.rounding, false), c.want) << hex(c.a);
    EXPECT_EQ(fx.flags(), c.flags) << hex(c.a);
  }
  // With both DN and AH set the default NaN has its sign bit set, 0xFFF8000000000000, and the
  // operand's payload is discarded.
  VFP_Operations* o = fx.ops(0, true, false, false, true);
  EXPECT_EQ(o->round_to_integral_double(0x7FF0000000000001ull, 0, false), 0xFFF8000000000000ull);
  EXPECT_EQ(fx.flags(), FLAG_IOC);
  o = fx.ops(0, false, true, false);
  // The subnormal is flushed before rounding, so the sign remains and the flag is FLAG_IDC, not
  // inexact. The bounded form that follows shows the same: unflushed, its operand would round up
  // to 1.
  EXPECT_EQ(o->round_to_integral_double(0x8000000000000001ull, 1, false), 0x8000000000000000ull);
  EXPECT_EQ(fx.flags(), FLAG_IDC);
  o = fx.ops(0, false, true, false);
  EXPECT_EQ(o->round_to_integral_range_double(0x0000000000000001ull, 1, 32), 0u);
  EXPECT_EQ(fx.flags(), FLAG_IDC);
  o = fx.ops(0, false, false, false, false, true);  // FIZ flushes silently
  EXPECT_EQ(o->round_to_integral_single(0x00000001, 1, false), 0u);
  EXPECT_EQ(fx.flags(), 0u);
}

TEST(RoundToIntegral, BoundedToIntegerWidth) {
  Fixture fx;
  // Whatever does not fit, on either side, becomes -2^(width - 1) with invalid raised, so too
  // large a positive value does not saturate at the positive end: 2^63 at width 64 gives -2^63.
  // The test applies to the rounded value, which is why 2147483647.5 fails at width 32 while
  // -2147483648.4 rounds to -2^31 and passes as inexact.
  struct Case {
    int w;
    int rounding;
    int width;
    uint64_t a, want;
    uint32_t flags;
  } cases[] = {
      {64, 0, 32, 0x41DFFFFFFFE00000ull, 0xC1E0000000000000ull, FLAG_IOC},  // 2147483647.5
      {64, 0, 32, 0xC1E00000000CCCCDull, 0xC1E0000000000000ull, FLAG_IXC},  // -2147483648.4
      {64, 0, 32, 0x41DFFFFFFFC00000ull, 0x41DFFFFFFFC00000ull, 0},          // 2^31 - 1
      {64, 3, 64, 0x43E0000000000000ull, 0xC3E0000000000000ull, FLAG_IOC},  // 2^63
      {64, 3, 64, 0xC3E0000000000000ull, 0xC3E0000000000000ull, 0},         // -2^63 fits
      {64, 0, 64, 0x7FF8000000000000ull, 0xC3E0000000000000ull, FLAG_IOC},
      {64, 0, 32, 0x8000000000000000ull, 0x8000000000000000ull, 0},
      {32, 0, 64, 0x7F800000u, 0xDF000000u, FLAG_IOC},
      {32, 0, 32, 0xFF800000u, 0xCF000000u, FLAG_IOC},
      {32, 2, 32, 0xBF000000u, 0xBF800000u, FLAG_IXC},
      {32, 1, 32, 0x4EFFFFFFu, 0x4EFFFFFFu, 0},
      {32, 0, 32, 0x4F000000u, 0xCF000000u, FLAG_IOC},
      // Half: NaN and infinity give the most negative finite half, an integral value.
      {16, 0, 32, 0x7C00, 0xFBFF, FLAG_IOC},
      {16, 0, 64, 0x7E00, 0xFBFF, FLAG_IOC},
      {16, 0, 32, 0x7BFF, 0x7BFF, 0},
      {16, 0, 16, 0x7800, 0xF800, FLAG_IOC},  // 32768 does not fit 16 bits: -32768
      {16, 0, 16, 0xF800, 0xF800, 0},
      {16, 4, 32, 0x3800, 0x3C00, FLAG_IXC},
  };
  for (const Case& c : cases) {
    VFP_Operations* o = fx.ops(0, false, false, false);
    const uint64_t got = c.w == 64   ? o->round_to_integral_range_double(c.a, c.rounding, c.width)
                         : c.w == 32 ? o->round_to_integral_range_single(uint32_t(c.a), c.rounding,
                                                                         c.width)
                                     : o->round_to_integral_range_half(uint16_t(c.a), c.rounding,
                                                                       c.width);
    EXPECT_EQ(got, c.want) << hex(c.a) << " width " << c.width;
    EXPECT_EQ(fx.flags(), c.flags) << hex(c.a) << " width " << c.width;
  }
}

// The bounded form agrees with the plain rounding and an exact range test on random operands.
TEST(RoundToIntegral, BoundedAgreesWithReference) {
  Fixture fx;
  const auto vals = operands(kDouble, 3000, 51);
  static const mpfr_rnd_t modes[4] = {MPFR_RNDN, MPFR_RNDU, MPFR_RNDD, MPFR_RNDZ};
  mpfr_t x, r;
  mpfr_inits2(64, x, r, nullptr);
  for (int rounding = 0; rounding < 5; ++rounding)
    for (int width : {32, 64})
      for (uint64_t a : vals) {
        // NaN and infinities have no place in a numeric range comparison; the table of the
        // previous test covers them.
        if (is_nan_bits(kDouble, a) || (a & 0x7FF0000000000000ull) == 0x7FF0000000000000ull)
          continue;
        VFP_Operations* o = fx.ops(0, false, false, false);
        const uint64_t got = o->round_to_integral_range_double(a, rounding, width);
        ref_set_bits(x, kDouble, a);
        const int inexact = rounding == 4 ? mpfr_round(r, x) : mpfr_rint(r, x, modes[rounding]);
        // The range is half open and uses the rounded r: -2^(width - 1) fits, 2^(width - 1) does
        // not.
        const bool fits = mpfr_cmp_si_2exp(r, -1, width - 1) >= 0 &&
                          mpfr_cmp_si_2exp(r, 1, width - 1) < 0;
        // Builds the double -2^(width - 1) from its fields. Its biased exponent is (width - 1) +
        // 1023; for width 32 that is 1054, or 0x41E, giving 0xC1E0000000000000.
        const uint64_t most_negative = 0x8000000000000000ull | (uint64_t(width + 1022) << 52);
        if (fits) {
          ASSERT_EQ(got, fx.ctx.ops_table[0][0][0][0]->round_to_integral_double(a, rounding, true))
              << hex(a);
          // The plain rounding above ran on the same object and sink, so the sink is emptied and
          // the bounded form repeated to read its own flags. The other branch makes no second call
          // and can check the flags of the first directly.
          fx.sink.clear();
          o->round_to_integral_range_double(a, rounding, width);
          ASSERT_EQ(fx.flags(), inexact ? FLAG_IXC : 0u) << hex(a);
        } else {
          ASSERT_EQ(got, most_negative) << hex(a);
          ASSERT_EQ(fx.flags(), FLAG_IOC) << hex(a);
        }
      }
  mpfr_clears(x, r, nullptr);
}

}  // namespace
