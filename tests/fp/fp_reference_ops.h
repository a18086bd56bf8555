// Reference models of the arithmetic operations for the tests: the operand rules (screening,
// NaN choice, infinities, zero signs) as small tables, the value itself from MPFR.
#pragma once

#include "fp_test_support.h"

namespace fptest {

struct Modes {
  int rm = 0;
  bool dn = false;
  bool fz = false;  // the object's flush number (FZ16 for half)
  bool fiz = false;
  bool ah = false;
  bool ufe = false;
  bool ctx_fz16 = false;  // the context byte, read for half under AH
};

struct Expect {
  uint64_t bits;
  uint32_t flags;
};

enum class RefOp { add, sub, mul, div };

// `screen_as_half`: half precision screening (no IDC); otherwise the single/double rules.
Expect ref_binary(const Format& f, RefOp op, uint64_t a, uint64_t b, const Modes& m,
                  bool screen_as_half);

// a*b + c with one rounding (NaN and infinity rules of the fused operations).
Expect ref_fma(const Format& f, uint64_t a, uint64_t b, uint64_t c, const Modes& m,
               bool screen_as_half);
Expect ref_sqrt(const Format& f, uint64_t a, const Modes& m, bool screen_as_half);
// a x 2^n, n clamped to +-60 (half), +-300 (single, bfloat16) or +-3000 (double).
Expect ref_scale(const Format& f, uint64_t a, int64_t n, const Modes& m, bool screen_as_half);
// The exponent of the operand's leading one, the most negative integer of the format's width
// for zeros and NaNs (with IOC) and the most positive for infinities.
Expect ref_logb(const Format& f, uint64_t a, const Modes& m, bool screen_as_half);

// Applies the modes to a context.
void apply_modes(VFP_Context& ctx, const Modes& m, bool half_fz16_object);

}  // namespace fptest
