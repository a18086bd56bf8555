// Additions where the quick path for normal numbers hands over to the general one: sums that
// round into or overflow out of the top binade, cancellations onto and below the smallest
// normal, and alignments as wide as the working word, against MPFR in every rounding mode with
// and without flush, alternate handling and the underflow trap.
#include <gtest/gtest.h>

#include <vector>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"
#include "fp_reference_ops.h"
#include "fp_test_support.h"

using namespace fptest;

namespace {

std::vector<std::pair<uint64_t, uint64_t>> boundary_pairs(const Format& f) {
  const int fb = f.fbits();
  const uint64_t fmask = (uint64_t(1) << fb) - 1;
  const uint64_t emax = (uint64_t(1) << f.ebits) - 1;
  const uint64_t sign = uint64_t(1) << (f.width() - 1);
  const uint64_t half = uint64_t(1) << (fb - 1);
  const uint64_t anchor_fracs[] = {0, 1, fmask, half};
  const uint64_t fracs[] = {0, 1, 2, fmask, fmask - 1, half, half | 1, half - 1};
  auto make = [&](uint64_t e, uint64_t frac) { return (e << fb) | frac; };
  // Exponent distances around the significand width, the working word and beyond.
  std::vector<int> gaps = {0, 1, 2, 3};
  for (int d : {f.p - 2, f.p - 1, f.p, f.p + 1, f.p + 2, f.p + 3, 29, 30, 31, 32, 33, 61, 62, 63,
                64, 65, 66, 100})
    gaps.push_back(d);
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  auto partners = [&](uint64_t a, int64_t e) {
    for (int d : gaps) {
      const int64_t eb = e - d;
      if (eb < 1) continue;
      for (uint64_t fr : fracs) {
        const uint64_t b = make(uint64_t(eb), fr);
        pairs.push_back({a, b});
        pairs.push_back({a, b ^ sign});
        pairs.push_back({b ^ sign, a});
      }
    }
  };
  for (uint64_t fr : anchor_fracs) {
    // The top binades: carries into the largest exponent and out of the format.
    for (uint64_t e : {emax - 1, emax - 2}) partners(make(e, fr), int64_t(e));
    // The bottom binades: cancellation lands on, or goes below, the smallest normal.
    for (uint64_t e : {uint64_t(1), uint64_t(2), uint64_t(3)}) partners(make(e, fr), int64_t(e));
    // Mid range, where only the alignment width matters.
    partners(make(uint64_t(f.bias()), fr), f.bias());
    partners(make(uint64_t(f.bias()), fr) | sign, f.bias());
  }
  return pairs;
}

struct Fixture {
  RecordingSink sink;
  VFP_Context ctx{&sink, true, true, true};
};

uint64_t add_through_slot(VFP_Operations* ops, const Format& f, bool sub, uint64_t a, uint64_t b) {
  if (&f == &kDouble) return sub ? ops->subtract_double(a, b) : ops->add_double(a, b);
  if (&f == &kSingle)
    return sub ? ops->subtract_single(uint32_t(a), uint32_t(b)) : ops->add_single(uint32_t(a), uint32_t(b));
  if (&f == &kHalf)
    return sub ? ops->subtract_half(uint16_t(a), uint16_t(b)) : ops->add_half(uint16_t(a), uint16_t(b));
  return sub ? ops->bf16_sub(uint16_t(a), uint16_t(b)) : ops->bf16_add(uint16_t(a), uint16_t(b));
}

void check_boundaries(const Format& f) {
  Fixture fx;
  const bool half = &f == &kHalf;
  const auto pairs = boundary_pairs(f);
  // Each rounding mode plain, with flush and the underflow trap, and with flush under
  // alternate handling: the hand-over points differ only in how tiny results are treated.
  for (int combo = 0; combo < 15; ++combo) {
    Modes m;
    m.rm = combo % 5;
    m.fz = combo >= 5;
    m.ufe = combo / 5 == 1;
    m.ah = combo / 5 == 2;
    m.ctx_fz16 = m.fz;
    apply_modes(fx.ctx, m, half);
    for (bool sub : {false, true})
      for (auto [a, b] : pairs) {
        fx.sink.clear();
        const uint64_t got = add_through_slot(fx.ctx.current_ops, f, sub, a, b);
        const Expect want = ref_binary(f, sub ? RefOp::sub : RefOp::add, a, b, m, half);
        if (got != want.bits || fx.sink.flags() != want.flags)
          FAIL() << "p=" << f.p << " rm=" << m.rm << " fz=" << m.fz << " ah=" << m.ah
                 << " ufe=" << m.ufe << " sub=" << sub << " a=" << hex(a) << " b=" << hex(b)
                 << " got " << hex(got) << "/" << hex(fx.sink.flags()) << " want "
                 << hex(want.bits) << "/" << hex(want.flags);
      }
  }
}

}  // namespace

TEST(AddBoundary, Double) { check_boundaries(kDouble); }
TEST(AddBoundary, Single) { check_boundaries(kSingle); }
TEST(AddBoundary, Half) { check_boundaries(kHalf); }
TEST(AddBoundary, Bf16) { check_boundaries(kBf16); }
