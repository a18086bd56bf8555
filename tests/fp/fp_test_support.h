// Shared helpers of the floating-point tests: a recording exception sink, the host SSE/F16C
// oracle (MXCSR set here only, around single instructions) and an MPFR reference rounder.
#pragma once

#include <gmp.h>
#include <mpfr.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fp/vfp_context.h"
#include "fp/vfp_exception_sink.h"

namespace fptest {

using namespace kt::vfp;

struct RecordingSink : VFP_ExceptionSink {
  struct Raise {
    uint32_t cumulative, trapped;
  };
  std::vector<Raise> raises;
  std::vector<uint32_t> reports;
  std::vector<uint32_t> results;
  int before_compare_calls = 0;
  bool override_conversion = false;
  bool override_compare = false;

  // Defined with the references, which are optimised: the sweeps record millions of raises.
  void set_result_flags(uint32_t code) override;
  void raise(uint32_t cumulative, uint32_t trapped) override;
  void report(uint32_t code) override;
  bool before_compare_result() override {
    ++before_compare_calls;
    return false;
  }
  bool override_conversion_result() override { return override_conversion; }
  bool override_compare_result() override { return override_compare; }

  uint32_t flags() const;
  uint32_t trapped() const;
  void clear();
};

// ---- Host oracle -------------------------------------------------------------------------

// MXCSR flag bits to the library's cumulative flags (IE, DE, ZE, OE, UE, PE).
inline uint32_t mxcsr_to_flags(uint32_t m) {
  uint32_t f = 0;
  if (m & 0x01) f |= FLAG_IOC;
  if (m & 0x02) f |= FLAG_IDC;
  if (m & 0x04) f |= FLAG_DZC;
  if (m & 0x08) f |= FLAG_OFC;
  if (m & 0x10) f |= FLAG_UFC;
  if (m & 0x20) f |= FLAG_IXC;
  return f;
}

// The library's rounding mode to MXCSR RC (the two directed modes are swapped there).
inline uint32_t host_rc(int rmode) {
  static const uint32_t rc[4] = {0, 2, 1, 3};
  return rc[rmode];
}

inline uint32_t make_mxcsr(int rmode, bool ftz, bool daz) {
  return 0x1f80u | (host_rc(rmode) << 13) | (ftz ? 0x8000u : 0u) | (daz ? 0x40u : 0u);
}

enum class HostOp { add, sub, mul, div, sqrt };

struct HostResult {
  uint64_t bits;
  uint32_t flags;
};

// One scalar SSE operation under the given MXCSR; the default MXCSR is restored afterwards.
HostResult host_op32(HostOp op, uint32_t a, uint32_t b, uint32_t mxcsr);
HostResult host_op64(HostOp op, uint64_t a, uint64_t b, uint32_t mxcsr);
// a*b + c with one rounding (host FMA unit; check host_has_fma first).
bool host_has_fma();
HostResult host_fma32(uint32_t a, uint32_t b, uint32_t c, uint32_t mxcsr);
HostResult host_fma64(uint64_t a, uint64_t b, uint64_t c, uint32_t mxcsr);
// Half-precision operation through float arithmetic and F16C conversions (the float product
// of two halves is exact, the float sum rounds in the same direction as the final step).
bool host_has_f16c();
HostResult host_op16(HostOp op, uint16_t a, uint16_t b, int rmode);
// Scalar maxss/minss (second operand returned for NaNs and equal zeros).
HostResult host_max32(uint32_t a, uint32_t b, bool is_max, uint32_t mxcsr);

// ---- MPFR reference ----------------------------------------------------------------------

struct Format {
  int p;      // precision with the hidden bit
  int ebits;  // exponent field width
  int fbits() const { return p - 1; }
  int bias() const { return (1 << (ebits - 1)) - 1; }
  int width() const { return 1 + ebits + fbits(); }
};
constexpr Format kHalf{11, 5};
constexpr Format kSingle{24, 8};
constexpr Format kDouble{53, 11};
constexpr Format kBf16{8, 8};

struct RefMode {
  int rmode;  // 0-5
  bool ah;
  bool fz;   // output flush
  bool ufe;  // underflow trap enabled
  bool carry_underflow = true;
};

struct RefResult {
  uint64_t bits;
  uint32_t flags;
};

// Numbers a reference function keeps for its thread, so that a sweep does not allocate them
// for every value; each use sets the precision it needs (which reallocates only to grow).
template <int N>
struct ScratchNumbers {
  mpfr_t n[N];
  ScratchNumbers() {
    for (auto& x : n) mpfr_init2(x, 64);
  }
  ~ScratchNumbers() {
    for (auto& x : n) mpfr_clear(x);
  }
  ScratchNumbers(const ScratchNumbers&) = delete;
  ScratchNumbers& operator=(const ScratchNumbers&) = delete;
};
template <int N>
struct ScratchIntegers {
  mpz_t z[N];
  ScratchIntegers() {
    for (auto& v : z) mpz_init(v);
  }
  ~ScratchIntegers() {
    for (auto& v : z) mpz_clear(v);
  }
  ScratchIntegers(const ScratchIntegers&) = delete;
  ScratchIntegers& operator=(const ScratchIntegers&) = delete;
};
// An integer of the calling thread for a reference's short-lived use (no nested use).
mpz_ptr scratch_integer();

// Exact value of a finite pattern into x (x must have enough precision).
void ref_set_bits(mpfr_t x, const Format& f, uint64_t bits);
// Rounds the exact nonzero finite value x into the format with the library's rules.
RefResult ref_round(const mpfr_t x, const Format& f, const RefMode& m);
// Whether an overflow goes to infinity in rounding mode rm (0-5) for the given sign.
bool to_infinity(int rm, bool sign);
// Rounds x to y's precision with an unbounded exponent in mode rm (0-5); the ternary value.
int round_p(mpfr_t y, const mpfr_t x, int rm);

// ---- Vector generation -------------------------------------------------------------------

// Edge patterns of a format: zeros, subnormal and normal bounds, infinities, NaNs with
// payloads, 1 +- ulp, the overflow threshold and the values just below the smallest normal.
std::vector<uint64_t> edge_values(const Format& f);
// Random pattern biased towards interesting exponents.
uint64_t random_value(std::mt19937_64& rng, const Format& f);

inline bool is_nan_bits(const Format& f, uint64_t v) {
  const uint64_t emask = ((uint64_t(1) << f.ebits) - 1) << f.fbits();
  const uint64_t fmask = (uint64_t(1) << f.fbits()) - 1;
  return (v & emask) == emask && (v & fmask) != 0;
}
inline bool is_subnormal_bits(const Format& f, uint64_t v) {
  const uint64_t emask = ((uint64_t(1) << f.ebits) - 1) << f.fbits();
  const uint64_t fmask = (uint64_t(1) << f.fbits()) - 1;
  return (v & emask) == 0 && (v & fmask) != 0;
}

// Edge x edge pairs plus seeded random pairs aimed at cancellation and close exponents.
std::vector<std::pair<uint64_t, uint64_t>> binary_pairs(const Format& f, size_t random_count,
                                                        uint64_t seed);

std::string hex(uint64_t v);

}  // namespace fptest
