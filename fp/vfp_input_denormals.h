// Input-denormal handling of the operation objects for one, two or three operands, packed or
// unpacked: which operands become signed zeros and whether input denormal is raised, by the
// object's flush setting (a template number) and the context's AH, FIZ and FZ16.
#pragma once

#include <cstdint>
#include <type_traits>

#include "fp/unpacked.h"

namespace kt {
namespace vfp {

enum class denormal_variant {
  flush_to_zero,  // flush setting 1 (half: FZ16 objects, flush always unless AH defers to FZ16)
  without_flush,  // flush setting 0 (half: the gated kind, flushing only under AH with FZ16)
  alternate,      // single and double: always the alternate-handling rule
  half_plain,     // half: flush whenever the context's FZ16 is set
  half_gated,     // half: flush only when AH and FZ16 are both set
};

template <class F, denormal_variant V, bool Trap>
KT_VFP_INLINE void flush_input_denormals_n(VFP_Context* ctx, unpacked_t<F>* ops, int count) {
  constexpr bool half = std::is_same<F, fp_half>::value;
  static_assert(half || (V != denormal_variant::half_plain && V != denormal_variant::half_gated),
                "the plain and gated kinds are half precision only");
  static_assert(!half || V != denormal_variant::alternate,
                "half precision never takes the alternate-handling rule");
  auto flush_all = [&] {
    for (int i = 0; i < count; ++i)
      if (ops[i].is_subnormal()) ops[i].significand = 0;
  };
  if constexpr (V == denormal_variant::flush_to_zero) {
    screen_operands<F, true, Trap>(ctx, ops, count);
  } else if constexpr (V == denormal_variant::without_flush || V == denormal_variant::half_gated) {
    screen_operands<F, false, Trap>(ctx, ops, count);
  } else if constexpr (V == denormal_variant::half_plain) {
    if (ctx->fz16) flush_all();
  } else {
    bool any = false;
    for (int i = 0; i < count; ++i) any |= ops[i].is_subnormal();
    if (any) alternate_denormal_rule<F, Trap>(ctx, ops, count);
  }
}

// Unpacked operands, changed in place.
template <class F, denormal_variant V, bool Trap = true>
inline void flush_input_denormals(VFP_Context* ctx, unpacked_t<F>& a) {
  flush_input_denormals_n<F, V, Trap>(ctx, &a, 1);
}
template <class F, denormal_variant V, bool Trap = true>
inline void flush_input_denormals(VFP_Context* ctx, unpacked_t<F>& a, unpacked_t<F>& b) {
  unpacked_t<F> ops[2] = {a, b};
  flush_input_denormals_n<F, V, Trap>(ctx, ops, 2);
  a = ops[0];
  b = ops[1];
}
template <class F, denormal_variant V, bool Trap = true>
inline void flush_input_denormals(VFP_Context* ctx, unpacked_t<F>& a, unpacked_t<F>& b,
                                  unpacked_t<F>& c) {
  unpacked_t<F> ops[3] = {a, b, c};
  flush_input_denormals_n<F, V, Trap>(ctx, ops, 3);
  a = ops[0];
  b = ops[1];
  c = ops[2];
}

// Packed operands: a flushed operand keeps only its sign bit.
template <class F, denormal_variant V, bool Trap = true>
inline void flush_input_denormals(VFP_Context* ctx, typename F::T& a) {
  unpacked_t<F> u = unpacked_t<F>::unpack(a);
  flush_input_denormals_n<F, V, Trap>(ctx, &u, 1);
  a = u.pack();
}
template <class F, denormal_variant V, bool Trap = true>
inline void flush_input_denormals(VFP_Context* ctx, typename F::T& a, typename F::T& b) {
  unpacked_t<F> ops[2] = {unpacked_t<F>::unpack(a), unpacked_t<F>::unpack(b)};
  flush_input_denormals_n<F, V, Trap>(ctx, ops, 2);
  a = ops[0].pack();
  b = ops[1].pack();
}

}  // namespace vfp
}  // namespace kt
