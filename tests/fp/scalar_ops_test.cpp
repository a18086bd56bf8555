// Division, square root, fused multiply-add, exponent extraction, scaling and comparisons
// through the operation slots, against the host unit and the MPFR reference.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_reference_ops.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

// The sink is declared first because members are built in that order and the context is given its
// address.
struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
};

// Operands travel in the low bits of a 64-bit word whatever the format, so one loop can serve all
// widths. Widths other than 64 and 32 are taken as half.
uint64_t div_slot(VFP_Operations* o, const Format& f, uint64_t a, uint64_t b) {
  if (f.width() == 64) return o->div_double(a, b);
  if (f.width() == 32) return o->div_single(uint32_t(a), uint32_t(b));
  return o->div_half(uint16_t(a), uint16_t(b));
}
uint64_t sqrt_slot(VFP_Operations* o, const Format& f, uint64_t a) {
  if (f.width() == 64) return o->sqrt_double(a);
  if (f.width() == 32) return o->sqrt_single(uint32_t(a));
  return o->sqrt_half(uint16_t(a));
}
uint64_t fma_slot(VFP_Operations* o, const Format& f, uint64_t a, uint64_t b, uint64_t c) {
  if (f.width() == 64) return o->fma_double(a, b, c);
  if (f.width() == 32) return o->fma_single(uint32_t(a), uint32_t(b), uint32_t(c));
  return o->fma_half(uint16_t(a), uint16_t(b), uint16_t(c));
}

// Triples aimed at cancellation between the product and the addend.
std::vector<std::array<uint64_t, 3>> fma_triples(const Format& f, size_t n, uint64_t seed) {
  // The fixed seed makes the triples repeat from run to run, so a failing case can be found again.
  std::mt19937_64 rng(seed);
  const auto edges = edge_values(f);
  std::vector<std::array<uint64_t, 3>> t;
  for (size_t i = 0; i < n; ++i) {
    // The periods 5 and 7 differ from each other and from the 3 used for the addend, so edge
    // values meet random ones in changing combinations.
    const uint64_t a = i % 5 == 0 ? edges[rng() % edges.size()] : random_value(rng, f);
    const uint64_t b = i % 7 == 0 ? edges[rng() % edges.size()] : random_value(rng, f);
    uint64_t c = random_value(rng, f);
    if (i % 3 == 0) {
      // c close to -(a*b): same exponent region, opposite sign.
      const uint64_t ea = (a >> f.fbits()) & ((1u << f.ebits) - 1);
      const uint64_t eb = (b >> f.fbits()) & ((1u << f.ebits) - 1);
      // The exponent field of the product is near ea + eb - bias, and the random term moves it by
      // -1, 0 or 1. For single 1.0 * 2.0 that is 127 + 128 - 127 = 128, so c gets 127, 128 or 129.
      const int64_t e = int64_t(ea) + int64_t(eb) - f.bias() + int64_t(rng() % 3) - 1;
      // Fields of 0 or all ones would make c a subnormal, zero, infinity or NaN, so such cases
      // keep the random addend. Otherwise c takes the sign opposite to the product, which is what
      // makes the sum cancel.
      if (e > 0 && e < (1 << f.ebits) - 1)
        c = (uint64_t(e) << f.fbits()) | (rng() & ((uint64_t(1) << f.fbits()) - 1)) |
            ((((a ^ b) >> (f.width() - 1)) ^ 1) << (f.width() - 1));
    } else if (i % 3 == 1) {
      c = edges[rng() % edges.size()];
    }
    t.push_back({a, b, c});
  }
  return t;
}

// The combination is read as a mixed-radix number: the rounding mode modulo 5, then one bit per
// switch. For 47 = 2 + 5 + 40 this gives rm 2 with dn and ah set. The numbers 0 to 159 meet each
// setting exactly once.
Modes modes_of(int combo) {
  Modes m;
  m.rm = combo % 5;
  m.dn = (combo / 5) & 1;
  m.fz = (combo / 10) & 1;
  m.fiz = (combo / 20) & 1;
  m.ah = (combo / 40) & 1;
  m.ufe = (combo / 80) & 1;
  // The half-precision flush follows the general one, so it adds no further combinations.
  m.ctx_fz16 = m.fz;
  return m;
}

std::string where(const Modes& m) {
  return "rm=" + std::to_string(m.rm) + " dn=" + std::to_string(m.dn) +
         " fz=" + std::to_string(m.fz) + " fiz=" + std::to_string(m.fiz) +
         " ah=" + std::to_string(m.ah) + " ufe=" + std::to_string(m.ufe);
}

}  // namespace

TEST(ScalarOps, DivSqrtFmaMatchHostUnderAlternateHandling) {
  Fixture fx;
  for (const Format* f : {&kSingle, &kDouble}) {
    const auto pairs = binary_pairs(*f, 4000, 31 + f->p);
    const auto triples = fma_triples(*f, 6000, 41 + f->p);
    // The host control word has four rounding modes, so ties away from zero is left to the
    // reference tests.
    for (int rm = 0; rm < 4; ++rm)
      for (int ftz = 0; ftz < 2; ++ftz)
        for (int daz = 0; daz < 2; ++daz) {
          Modes m;
          m.rm = rm;
          m.fz = ftz;
          m.fiz = daz;
          // The host judges tininess after rounding, which matches this core only under alternate
          // handling.
          m.ah = true;
          apply_modes(fx.ctx, m, false);
          const uint32_t mxcsr = make_mxcsr(rm, ftz, daz);
          VFP_Operations* o = fx.ctx.current_ops;
          for (auto [a, b] : pairs)
            for (HostOp op : {HostOp::div, HostOp::sqrt}) {
              // The sink gathers flags across calls, so it must be emptied before each operation
              // whose flags are compared.
              fx.sink.clear();
              const uint64_t got = op == HostOp::div ? div_slot(o, *f, a, b) : sqrt_slot(o, *f, a);
              const HostResult want =
                  f->width() == 64
                      ? host_op64(op, a, op == HostOp::div ? b : a, mxcsr)
                      : host_op32(op, uint32_t(a), uint32_t(op == HostOp::div ? b : a), mxcsr);
              // The host gives a zero divide or an invalid root priority over the denormal
              // flag; here a subnormal operand is flagged as it is screened, before either.
              const uint64_t sign = uint64_t(1) << (f->width() - 1);
              const bool host_drops_idc =
                  (op == HostOp::div && (b & ~sign) == 0) ||
                  (op == HostOp::sqrt && (a & sign) && is_subnormal_bits(*f, a));
              // The mask is applied to our flags alone. If the host did report a denormal operand
              // in one of these cases, the comparison would still fail.
              const uint32_t mask = host_drops_idc ? ~uint32_t(FLAG_IDC) : ~0u;
              if (got != want.bits || (fx.sink.flags() & mask) != want.flags)
                FAIL() << "p=" << f->p << " rm=" << rm << " ftz=" << ftz << " daz=" << daz
                       << " op=" << int(op) << " a=" << hex(a) << " b=" << hex(b) << " got "
                       << hex(got) << "/" << hex(fx.sink.flags()) << " want " << hex(want.bits)
                       << "/" << hex(want.flags);
            }
          // The check comes after division and roots, so a host without fused multiply-add still
          // runs those.
          if (!host_has_fma()) continue;
          for (const auto& t : triples) {
            // The host's NaN priority among three operands is its own; NaN cases are pinned
            // against the reference instead.
            if (is_nan_bits(*f, t[0]) || is_nan_bits(*f, t[1]) || is_nan_bits(*f, t[2])) continue;
            fx.sink.clear();
            const uint64_t got = fma_slot(o, *f, t[0], t[1], t[2]);
            const HostResult want = f->width() == 64 ? host_fma64(t[0], t[1], t[2], mxcsr)
                                                     : host_fma32(uint32_t(t[0]), uint32_t(t[1]),
                                                                  uint32_t(t[2]), mxcsr);
            if (got != want.bits || fx.sink.flags() != want.flags)
              FAIL() << "fma p=" << f->p << " rm=" << rm << " ftz=" << ftz << " daz=" << daz << " "
                     << hex(t[0]) << " " << hex(t[1]) << " " << hex(t[2]) << " got " << hex(got)
                     << "/" << hex(fx.sink.flags()) << " want " << hex(want.bits) << "/"
                     << hex(want.flags);
          }
        }
  }
}

// Half division and every half square root through float arithmetic and F16C rounding.
TEST(ScalarOps, HalfDivSqrtMatchHostF16c) {
  if (!host_has_f16c()) GTEST_SKIP() << "host has no F16C";
  Fixture fx;
  std::mt19937_64 rng(12);
  for (int rm = 0; rm < 4; ++rm) {
    Modes m;
    m.rm = rm;
    m.ah = true;
    apply_modes(fx.ctx, m, true);
    VFP_Operations* o = fx.ctx.current_ops;
    // Sweeping a over all 65536 patterns covers the roots completely, while division sees one
    // random divisor for each a and mode. The generator is created outside the mode loop, so the
    // divisors differ between modes.
    for (uint32_t a = 0; a < 0x10000; ++a) {
      const uint16_t b = uint16_t(random_value(rng, kHalf));
      for (HostOp op : {HostOp::div, HostOp::sqrt}) {
        fx.sink.clear();
        const uint64_t got =
            op == HostOp::div ? o->div_half(uint16_t(a), b) : o->sqrt_half(uint16_t(a));
        const HostResult want = host_op16(op, uint16_t(a), op == HostOp::div ? b : uint16_t(a), rm);
        if (got != want.bits || fx.sink.flags() != want.flags)
          FAIL() << "rm=" << rm << " op=" << int(op) << " a=" << hex(a) << " b=" << hex(b)
                 << " got " << hex(got) << "/" << hex(fx.sink.flags()) << " want " << hex(want.bits)
                 << "/" << hex(want.flags);
      }
    }
  }
}

// FAIL returns from this function at the first mismatch, so the rest of that format is not run.
// This is also why the function has to return void.
static void check_reference(const Format* f) {
  Fixture fx;
  const bool half = f->width() == 16;
  const auto pairs = binary_pairs(*f, 150, 51 + f->p);
  // Relies on binary_pairs placing the edge pairs first, ahead of the random ones. The rotation
  // below has period 3, which shares no factor with the 5 rounding modes: pair 0 runs at
  // combinations 0, 3, 6, 9 and 12, that is in modes 0, 3, 1, 4 and 2.
  const size_t edge_pairs = edge_values(*f).size() * edge_values(*f).size();
  const auto triples = fma_triples(*f, 1500, 61 + f->p);
  for (int combo = 0; combo < 160; ++combo) {
    const Modes m = modes_of(combo);
    apply_modes(fx.ctx, m, half);
    // Taken anew for each combination, after apply_modes, because the pointer in use can change
    // with the modes.
    VFP_Operations* o = fx.ctx.current_ops;
    for (size_t k = 0; k < pairs.size(); ++k) {
      // Each combination sees a third of the edge pairs (all edge classes), rotating so that
      // every pair meets every residue of the combinations; random pairs run everywhere.
      if (k < edge_pairs && (k + combo) % 3 != 0) continue;
      const auto [a, b] = pairs[k];
      fx.sink.clear();
      uint64_t got = div_slot(o, *f, a, b);
      Expect want = ref_binary(*f, RefOp::div, a, b, m, half);
      if (got != want.bits || fx.sink.flags() != want.flags)
        FAIL() << "div " << where(m) << " a=" << hex(a) << " b=" << hex(b) << " got " << hex(got)
               << "/" << hex(fx.sink.flags()) << " want " << hex(want.bits) << "/"
               << hex(want.flags);
      fx.sink.clear();
      got = sqrt_slot(o, *f, a);
      want = ref_sqrt(*f, a, m, half);
      if (got != want.bits || fx.sink.flags() != want.flags)
        FAIL() << "sqrt " << where(m) << " a=" << hex(a) << " got " << hex(got) << "/"
               << hex(fx.sink.flags()) << " want " << hex(want.bits) << "/" << hex(want.flags);
    }
    // The triples are not thinned out: all of them run in all 160 combinations.
    for (const auto& t : triples) {
      fx.sink.clear();
      const uint64_t got = fma_slot(o, *f, t[0], t[1], t[2]);
      const Expect want = ref_fma(*f, t[0], t[1], t[2], m, half);
      if (got != want.bits || fx.sink.flags() != want.flags)
        FAIL() << "fma " << where(m) << " " << hex(t[0]) << " " << hex(t[1]) << " " << hex(t[2])
               << " got " << hex(got) << "/" << hex(fx.sink.flags()) << " want " << hex(want.bits)
               << "/" << hex(want.flags);
    }
  }
}

TEST(ScalarOps, HalfMatchesReferenceInEveryModeCombination) { check_reference(&kHalf); }
TEST(ScalarOps, SingleMatchesReferenceInEveryModeCombination) { check_reference(&kSingle); }
TEST(ScalarOps, DoubleMatchesReferenceInEveryModeCombination) { check_reference(&kDouble); }

TEST(ScalarOps, FusedSpecialCases) {
  Fixture fx;
  VFP_Context& c = fx.ctx;
  const uint64_t inf = 0x7FF0000000000000, one = 0x3FF0000000000000, qnan = 0x7FF8000000000005,
                 snan = 0x7FF0000000000007;
  // The control is an FPCR value: bit 1 is alternate handling, bits 22 and 23 the rounding mode,
  // bit 24 flush to zero and bit 25 default NaN. The flags must match exactly, so a row with 0
  // also proves that nothing was raised.
  struct Case {
    uint32_t control;
    uint64_t a, b, c, want;
    uint32_t flags;
  } cases[] = {
      {0, inf, 0, qnan, 0x7FF8000000000000, FLAG_IOC},
      {2, inf, 0, qnan, qnan, 0},
      {2, inf, 0x8000000000000000, one, 0xFFF8000000000000, FLAG_IOC},
      {0, inf, 0x4000000000000000, 0xFFF0000000000000, 0x7FF8000000000000, FLAG_IOC},
      {0, inf, 0x4000000000000000, inf, inf, 0},
      {0, qnan, one, snan, 0x7FF8000000000007, FLAG_IOC},
      {2, qnan, one, snan, qnan, FLAG_IOC},
      {0, one, qnan, 0x7FF8000000000009, 0x7FF8000000000009, 0},
      {2, one, qnan, 0x7FF8000000000009, qnan, 0},
      {0, one, 0xBFF0000000000000, one, 0, 0},
      {2u << 22, one, 0xBFF0000000000000, one, 0x8000000000000000, 0},
      {0, 0x8000000000000000, 0x4014000000000000, 0x8000000000000000, 0x8000000000000000, 0},
      {0, 0x3FF0000000000001, 0x3FEFFFFFFFFFFFFE, 0xBFF0000000000000, 0xB970000000000000, 0},
      {0, 0, one, 1, 1, 0},
      {1u << 24, 1, one, 0, 0, FLAG_IDC},
      {1u << 24, 1, one, qnan, qnan, FLAG_IDC},
      {2, 1, one, snan, 0x7FF8000000000007, FLAG_IOC},
      {1u << 25, one, qnan, one, 0x7FF8000000000000, 0},
  };
  // The row ending in 0xB970000000000000 shows the single rounding: (1 + 2^-52) * (1 - 2^-52) - 1
  // is exactly -2^-104, while rounding the product first would give 0. The NaN rows show the
  // priority: normally a signalling NaN wins and then the addend, while alternate handling takes
  // the first NaN in the order a, b, c.
  for (const auto& k : cases) {
    // The operations are fetched from the context after the load, so the call uses the ones that
    // belong to the new control value.
    c.load_fpcr(k.control, true, false);
    fx.sink.clear();
    EXPECT_EQ(hex(c.current_ops->fma_double(k.a, k.b, k.c)), hex(k.want))
        << hex(k.a) << " " << hex(k.b) << " " << hex(k.c) << " ctl " << hex(k.control);
    EXPECT_EQ(fx.sink.flags(), k.flags)
        << hex(k.a) << " " << hex(k.b) << " " << hex(k.c) << " ctl " << hex(k.control);
  }
}

TEST(ScalarOps, DivideAndRootCases) {
  Fixture fx;
  VFP_Operations* o = fx.ctx.current_ops;
  fx.sink.clear();
  // A finite nonzero number over zero raises DZC, while 0/0 is invalid and gives the default NaN.
  EXPECT_EQ(o->div_single(0x3F800000, 0), 0x7F800000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_DZC);
  EXPECT_EQ(o->div_single(0xBF800000, 0), 0xFF800000u);
  fx.sink.clear();
  EXPECT_EQ(o->div_single(0, 0), 0x7FC00000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  fx.sink.clear();
  // Infinity over zero is exact, not a zero divide, and a quiet NaN passes through. The sink is
  // not cleared between the two, so the one flag check covers both.
  EXPECT_EQ(o->div_single(0x7F800000, 0), 0x7F800000u);
  EXPECT_EQ(o->div_single(0x7FC00001, 0), 0x7FC00001u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  EXPECT_EQ(o->div_single(0x3F800000, 0x40400000), 0x3EAAAAABu);
  fx.sink.clear();
  EXPECT_EQ(o->div_single(0x40400000, 0x40000000), 0x3FC00000u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  // The root of minus zero is minus zero; other negative operands, infinity included, are invalid.
  EXPECT_EQ(o->sqrt_single(0x80000000), 0x80000000u);
  EXPECT_EQ(o->sqrt_single(0xBF800000), 0x7FC00000u);
  EXPECT_EQ(o->sqrt_single(0x7F800000), 0x7F800000u);
  EXPECT_EQ(o->sqrt_single(0xFF800000), 0x7FC00000u);
  fx.sink.clear();
  EXPECT_EQ(o->sqrt_single(0x40800000), 0x40000000u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  // The operand is 2^-149 and its root 2^-74.5, which is about 1.414 * 2^-75. The biased exponent
  // is therefore 127 - 75 = 52.
  EXPECT_EQ(o->sqrt_single(1) >> 23, 52u);
  fx.ctx.load_fpcr(1u << 24, false, false);
  fx.sink.clear();
  // The quotient 2^-127 is exact but subnormal, so output flush makes it zero and raises UFC
  // without IXC.
  EXPECT_EQ(fx.ctx.current_ops->div_single(0x00800000, 0x40000000), 0u);
  EXPECT_EQ(fx.sink.flags(), FLAG_UFC);
  fx.ctx.load_fpcr(1, true, false);  // FIZ: a subnormal divisor counts as zero
  fx.sink.clear();
  EXPECT_EQ(fx.ctx.current_ops->div_single(0x3F800000, 1), 0x7F800000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_DZC);
}

TEST(ScalarOps, LogbAndScale) {
  Fixture fx;
  VFP_Operations* o = fx.ctx.current_ops;
  // The operand is -8.0. The sign is ignored and the field 1026 less the bias 1023 gives 3.
  EXPECT_EQ(o->logb_double(0xC020000000000000), 3);
  EXPECT_EQ(o->logb_single(0x3F800000), 0);
  // Subnormals are measured by their leading bit, so the smallest single gives -149 and not the
  // -126 of its stored exponent.
  EXPECT_EQ(o->logb_single(1), -149);
  EXPECT_EQ(o->logb_half(1), -24);
  fx.sink.clear();
  EXPECT_EQ(o->logb_double(0), INT64_MIN);
  EXPECT_EQ(o->logb_double(0x7FF8000000000000), INT64_MIN);
  // Zero and NaN both give the smallest integer, and each call raises once.
  EXPECT_EQ(fx.sink.raises.size(), 2u);
  EXPECT_EQ(o->logb_double(0xFFF0000000000000), INT64_MAX);
  EXPECT_EQ(o->logb_half(0x7C00), INT16_MAX);
  fx.ctx.load_fpcr(1u << 24, false, false);
  fx.sink.clear();
  // The flush turns the operand into zero before its exponent is taken, so the input flag and the
  // invalid flag both appear. Under alternate handling, tested next, the operand is flagged but
  // keeps its value.
  EXPECT_EQ(fx.ctx.current_ops->logb_single(1), INT32_MIN);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC | FLAG_IOC);
  fx.ctx.load_fpcr(2, true, false);
  fx.sink.clear();
  EXPECT_EQ(fx.ctx.current_ops->logb_single(1), -149);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
  fx.ctx.load_fpcr(0, false, false);
  // The local pointer was copied before the control loads above, so it has to be refreshed before
  // it is used again.
  o = fx.ctx.current_ops;
  EXPECT_EQ(o->scale_single(0x3F800000, 1000), o->scale_single(0x3F800000, 300));
  fx.sink.clear();
  EXPECT_EQ(o->scale_single(0x3F800000, 1000), 0x7F800000u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IXC | FLAG_OFC);
  fx.sink.clear();
  EXPECT_EQ(o->scale_single(0x3F800000, -1000), 0u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IXC | FLAG_UFC);
  // 2^-149 * 2^149 is exactly 1.0, so the subnormal has to be normalised before scaling.
  EXPECT_EQ(o->scale_single(1, 149), 0x3F800000u);
  EXPECT_EQ(o->scale_double(0x8000000000000000, 77), 0x8000000000000000u);
  EXPECT_EQ(o->scale_half(0xFC00, -7), 0xFC00);
  fx.sink.clear();
  EXPECT_EQ(o->scale_single(0x7FC00001, 5), 0x7FC00001u);
  EXPECT_EQ(o->scale_single(5, 0), 5u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  // This scale has no positive counterpart in 64 bits, so code that negated it would overflow. The
  // result is simply zero.
  EXPECT_EQ(o->scale_double(0x3FF0000000000000, INT64_MIN), 0u);
  EXPECT_EQ(o->scale_half(0x3C00, 61), o->scale_half(0x3C00, 60));
}

TEST(ScalarOps, Comparisons) {
  Fixture fx;
  VFP_Context& c = fx.ctx;
  // Comparisons deliver their result through the sink, so the helper returns the last one
  // recorded, or 0xff when there is none. The operations are read from the context at the time of
  // the call and thus follow the latest load_fpcr.
  auto code = [&](auto call) {
    fx.sink.clear();
    call(c.current_ops);
    return fx.sink.results.empty() ? 0xffu : fx.sink.results.back();
  };
  // The codes are the NZCV bits: 8 for less, 6 for equal, 2 for greater and 3 for unordered.
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_single(0x7FC00000, 0x3F800000); }), 3u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_signalling_single(0x7FC00000, 0x3F800000); }),
            3u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_single(0x7F800001, 0x3F800000); }), 3u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_double(0x8000000000000000, 0); }), 6u);
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_single(0xBF800000, 0xC0000000); }), 2u);
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_single(0xC0000000, 0xBF800000); }), 8u);
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_half(0x7C00, 0x7C00); }), 6u);
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_half(0xFC00, 0x7BFF); }), 8u);
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_half(0x0001, 0x0000); }), 2u);
  c.load_fpcr(1u << 24, false, false);
  // The subnormal is flushed to zero, and zeros compare equal whatever their signs.
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_single(1, 0x80000000); }), 6u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
  // Bit 19 is the flush control of half precision; without it the same pair compared as greater
  // above.
  c.load_fpcr(1u << 19, false, false);
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_half(0x0001, 0x0000); }), 6u);
  c.load_fpcr(2, true, false);
  // Alternate handling flags the subnormal but compares its real value. With a NaN on the other
  // side, as in the case after it, even that flag stays away.
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_single(1, 0); }), 2u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IDC);
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_quiet_single(1, 0x7FC00000); }), 3u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  fx.sink.override_compare = true;
  // When the sink takes the comparison over, no result is recorded, hence 0xff, yet the invalid
  // flag has already been raised.
  EXPECT_EQ(code([](VFP_Operations* o) { o->compare_signalling_single(0x7FC00000, 0); }), 0xffu);
  EXPECT_EQ(fx.sink.before_compare_calls, 1);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  fx.sink.override_compare = false;
  VFP_Operations* o = c.current_ops;
  EXPECT_EQ(o->compare_equal_single(0x80000000, 0), 0xFFFFFFFFu);
  fx.sink.clear();
  // The equality mask is quiet for a quiet NaN and raises only for a signalling one, whereas the
  // ordered mask below raises for a quiet NaN too.
  EXPECT_EQ(o->compare_equal_single(0x7FC00000, 0x7FC00000), 0u);
  EXPECT_EQ(fx.sink.flags(), 0u);
  EXPECT_EQ(o->compare_equal_single(0x7F800001, 0x3F800000), 0u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  fx.sink.clear();
  EXPECT_EQ(o->compare_greater_equal_double(0x7FF8000000000000, 0), 0u);
  EXPECT_EQ(fx.sink.flags(), FLAG_IOC);
  EXPECT_EQ(o->compare_greater_equal_half(0x8000, 0x0000), 0xFFFF);
  EXPECT_EQ(o->compare_greater_half(0x8000, 0x0000), 0);
  EXPECT_EQ(o->compare_greater_single(1, 0), 0xFFFFFFFFu);  // masks never screen
}
