// The implementation layers of one mode object: half over the interface, double over half,
// single over double, and the brain-float/scaled layer on top. DN, FZ (FZ16 in the half layer)
// and RMode are compile-time numbers; AH, FIZ, FZ16 under AH and UFE are read from the context.
// A slot whose operation is not built yet throws (operation_not_built); none returns a guess.
#pragma once

#include <cstdint>

#include "fp/accelerator_tables.h"
#include "fp/vfp_arith.h"
#include "fp/vfp_convert.h"
#include "fp/vfp_quiet_round.h"
#include "fp/vfp_bf_fma.h"
#include "fp/vfp_dot2.h"
#include "fp/vfp_scaled.h"
#include "fp/vfp_operations.h"
#include "fp/vfp_operand_helpers.h"
#include "fp/vfp_scale.h"

namespace kt {
namespace vfp {

// The operation slots of one format F (bits in T, exponents in S), named after it: one list
// for half, single and double. exp_bits is the exponent-accelerator table's index width.
#define KT_VFP_FORMAT_SLOTS(F, T, S, suffix, exp_bits)                                         \
  T add_##suffix(T a, T b) override {                                                          \
    return add_slot<F, DN, FZ, RMode, trappable>(this->context, a, b, false);                  \
  }                                                                                            \
  T subtract_##suffix(T a, T b) override {                                                     \
    return add_slot<F, DN, FZ, RMode, trappable>(this->context, a, b, true);                   \
  }                                                                                            \
  T mul_##suffix(T a, T b) override {                                                          \
    return mul_slot<F, DN, FZ, RMode, trappable>(this->context, a, b, false);                  \
  }                                                                                            \
  T mulx_##suffix(T a, T b) override {                                                         \
    return mul_slot<F, DN, FZ, RMode, trappable>(this->context, a, b, true);                   \
  }                                                                                            \
  T fma_##suffix(T a, T b, T c) override {                                                     \
    return fma_slot<F, DN, FZ, RMode, trappable>(this->context, a, b, c);                      \
  }                                                                                            \
  T div_##suffix(T a, T b) override {                                                          \
    return div_slot<F, DN, FZ, RMode, trappable>(this->context, a, b);                         \
  }                                                                                            \
  S logb_##suffix(T a) override {                                                              \
    return logb_slot<F, FZ, trappable>(this->context, a);                                      \
  }                                                                                            \
  T sqrt_##suffix(T a) override {                                                              \
    return sqrt_slot<F, DN, FZ, RMode, trappable>(this->context, a);                           \
  }                                                                                            \
  T scale_##suffix(T a, int64_t n) override {                                                  \
    return scale_slot<F, DN, FZ, RMode, trappable>(this->context, a, n);                       \
  }                                                                                            \
  void compare_quiet_##suffix(T a, T b) override {                                             \
    compare_slot<F, FZ, trappable>(this->context, a, b, false);                                \
  }                                                                                            \
  void compare_signalling_##suffix(T a, T b) override {                                        \
    compare_slot<F, FZ, trappable>(this->context, a, b, true);                                 \
  }                                                                                            \
  T compare_equal_##suffix(T a, T b) override {                                                \
    return compare_mask_slot<F, trappable>(this->context, a, b, 0);                            \
  }                                                                                            \
  T compare_greater_equal_##suffix(T a, T b) override {                                        \
    return compare_mask_slot<F, trappable>(this->context, a, b, 1);                            \
  }                                                                                            \
  T compare_greater_##suffix(T a, T b) override {                                              \
    return compare_mask_slot<F, trappable>(this->context, a, b, 2);                            \
  }                                                                                            \
  T recip_step_##suffix(T a, T b) override {                                                   \
    return step_slot<F, DN, FZ, trappable>(                                                    \
        this->context, a, b, false,                                                            \
        [this](T x, T y, T z) { return this->fma_##suffix(x, y, z); },                         \
        [this](T x, T y) { return this->div_##suffix(x, y); });                                \
  }                                                                                            \
  T rsqrt_step_##suffix(T a, T b) override {                                                   \
    return step_slot<F, DN, FZ, trappable>(                                                    \
        this->context, a, b, true,                                                             \
        [this](T x, T y, T z) { return this->fma_##suffix(x, y, z); },                         \
        [this](T x, T y) { return this->div_##suffix(x, y); });                                \
  }                                                                                            \
  T recip_step_fused_##suffix(T a, T b) override {                                             \
    return fused_step_slot<F, DN, FZ, RMode, trappable>(this->context, a, b, false);           \
  }                                                                                            \
  T rsqrt_step_fused_##suffix(T a, T b) override {                                             \
    return fused_step_slot<F, DN, FZ, RMode, trappable>(this->context, a, b, true);            \
  }                                                                                            \
  T trig_start_multiply_##suffix(T a, T select) override {                                     \
    return trig_start_multiply_slot<F>(                                                        \
        a, select, [this](T x, T y) { return this->mul_##suffix(x, y); });                     \
  }                                                                                            \
  T trig_select_coefficient_##suffix(T a, T select) override {                                 \
    return trig_select_coefficient_slot<F>(this->context, a, select);                          \
  }                                                                                            \
  T trig_multiply_add_##suffix(uint32_t index, T a, T b) override {                            \
    return trig_multiply_add_slot<F>(                                                          \
        this->context, index, a, b, trig_coefficient_##suffix,                                 \
        [this](T x, T y, T z) { return this->fma_##suffix(x, y, z); });                        \
  }                                                                                            \
  T exp_accelerator_##suffix(T a) override {                                                   \
    return exp_accelerator_slot<F>(a, exp_fraction_##suffix, exp_bits);                        \
  }                                                                                            \
  T dot2_##suffix(T a, T b, T c, T d, bool fused, bool raise_invalid) override {               \
    return dot2_slot<F, DN, FZ, RMode, trappable>(                                             \
        this->context, a, b, c, d, fused, raise_invalid,                                       \
        [this](T x, T y) { return this->mul_##suffix(x, y); },                                 \
        [this](T x, T y) { return this->add_##suffix(x, y); });                                \
  }                                                                                            \
  T from_s64_##suffix(int64_t v) override { return this->from_fixed_s64_##suffix(v, 0); }      \
  T from_u64_##suffix(uint64_t v) override { return this->from_fixed_u64_##suffix(v, 0); }     \
  T from_s32_##suffix(int32_t v) override { return this->from_fixed_s32_##suffix(v, 0); }      \
  T from_u32_##suffix(uint32_t v) override { return this->from_fixed_u32_##suffix(v, 0); }     \
  int64_t to_fixed_s64_##suffix(T a, int fraction_bits) override {                             \
    return to_fixed_slot<F, RMode, FZ, trappable, int64_t>(this->context, a, fraction_bits);   \
  }                                                                                            \
  uint64_t to_fixed_u64_##suffix(T a, int fraction_bits) override {                            \
    return to_fixed_slot<F, RMode, FZ, trappable, uint64_t>(this->context, a, fraction_bits);  \
  }                                                                                            \
  int32_t to_fixed_s32_##suffix(T a, int fraction_bits) override {                             \
    return to_fixed_slot<F, RMode, FZ, trappable, int32_t>(this->context, a, fraction_bits);   \
  }                                                                                            \
  uint32_t to_fixed_u32_##suffix(T a, int fraction_bits) override {                            \
    return to_fixed_slot<F, RMode, FZ, trappable, uint32_t>(this->context, a, fraction_bits);  \
  }                                                                                            \
  int16_t to_fixed_s16_##suffix(T a, int fraction_bits) override {                             \
    return to_fixed_slot<F, RMode, FZ, trappable, int16_t>(this->context, a, fraction_bits);   \
  }                                                                                            \
  uint16_t to_fixed_u16_##suffix(T a, int fraction_bits) override {                            \
    return to_fixed_slot<F, RMode, FZ, trappable, uint16_t>(this->context, a, fraction_bits);  \
  }                                                                                            \
  int32_t to_s32_modular_##suffix(T a, int fraction_bits) override {                           \
    return to_s32_modular_slot<F, FZ, trappable>(this->context, a, fraction_bits);             \
  }                                                                                            \
  T from_fixed_s64_##suffix(int64_t v, int fraction_bits) override {                           \
    return from_fixed_slot<F, RMode, FZ, trappable>(this->context, v, fraction_bits);          \
  }                                                                                            \
  T from_fixed_u64_##suffix(uint64_t v, int fraction_bits) override {                          \
    return from_fixed_slot<F, RMode, FZ, trappable>(this->context, v, fraction_bits);          \
  }                                                                                            \
  T from_fixed_s32_##suffix(int32_t v, int fraction_bits) override {                           \
    return from_fixed_slot<F, RMode, FZ, trappable>(this->context, v, fraction_bits);          \
  }                                                                                            \
  T from_fixed_u32_##suffix(uint32_t v, int fraction_bits) override {                          \
    return from_fixed_slot<F, RMode, FZ, trappable>(this->context, v, fraction_bits);          \
  }                                                                                            \
  T round_to_integral_##suffix(T a, int rounding, bool quiet_inexact) override {               \
    return round_to_integral_slot<F, DN, FZ, trappable>(this->context, a, rounding,            \
                                                      quiet_inexact);                          \
  }                                                                                            \
  T round_to_integral_range_##suffix(T a, int rounding, int width) override {                  \
    return round_to_integral_range_slot<F, FZ, trappable>(                                     \
        this->context, a, rounding, width,                                                     \
        [this](T v, int r) { return this->round_to_integral_##suffix(v, r, true); });          \
  }

template <class Base, class Number, class T, int DN, int FZ, int RMode>
class VFP_Implementation;

template <class Base, int DN, int FZ, int RMode>
class VFP_Implementation<Base, fp_half, uint16_t, DN, FZ, RMode> : public Base {
 public:
  static constexpr bool trappable = !Base::vector_flavour;
  static constexpr bool half_flush = FZ != 0;
  explicit VFP_Implementation(VFP_Context* context) : context(context) {}

  KT_VFP_FORMAT_SLOTS(fp_half, uint16_t, int16_t, half, 5)

 protected:
  VFP_Context* context;
};

template <class Base, int DN, int FZ, int RMode>
class VFP_Implementation<Base, fp_double, uint64_t, DN, FZ, RMode> : public Base {
 public:
  using Base::trappable;
  explicit VFP_Implementation(VFP_Context* context) : Base(context) {}

  KT_VFP_FORMAT_SLOTS(fp_double, uint64_t, int64_t, double, 6)
};

template <class Base, int DN, int FZ, int RMode>
class VFP_Implementation<Base, fp_single, uint32_t, DN, FZ, RMode> : public Base {
 public:
  using Base::trappable;
  explicit VFP_Implementation(VFP_Context* context) : Base(context) {}

  // Helpers of the operation bodies for every format of the object, with its flavour, NaN
  // policy, rounding mode and flush settings (FZ16 for half).
  template <class F>
  static constexpr bool flushes = std::is_same<F, fp_half>::value ? Base::half_flush : FZ != 0;

  template <class F>
  void scale_unpacked(unpacked_t<F>& out, const unpacked_t<F>& a, int64_t n) {
    kt::vfp::scale_unpacked<F, DN != 0, flushes<F>, RMode, trappable>(this->context, out, a, n);
  }
  template <class F>
  void default_nan(unpacked_t<F>& out) {
    make_default_nan<F, trappable>(this->context, out, false);
  }
  template <class F>
  void quiet_nan_operand(unpacked_t<F>& out, const unpacked_t<F>& a, bool signal) {
    kt::vfp::quiet_nan_operand<F, trappable>(this->context, out, a, signal);
  }
  template <typename T>
  void quiet_signalling_nan(T& out, std::common_type_t<T> value, bool signal) {
    kt::vfp::quiet_signalling_nan<ieee_format_t<T>, trappable>(this->context, out, value, signal);
  }
  template <class F>
  bool input_denormal_policy(uint8_t& flag) const {
    return kt::vfp::input_denormal_policy<F, flushes<F>>(this->context, flag);
  }
  bool alternate_handling() const { return this->context->ah; }
  bool half_flush_to_zero() const { return this->context->fz16; }

  KT_VFP_FORMAT_SLOTS(fp_single, uint32_t, int32_t, single, 6)
};

template <class Base, int DN, int FZ, int RMode>
class VFP_NonIEEE_Implementation : public Base {
 public:
  using Base::trappable;
  explicit VFP_NonIEEE_Implementation(VFP_Context* context) : Base(context) {}

  uint32_t bf16_widening_fma(uint32_t a, uint32_t b, uint32_t c) override {
    return bf16_widening_fma_slot<DN, FZ, RMode, trappable>(this->context, a, b, c);
  }
  uint32_t bf16_widening_add(uint32_t a, uint32_t b) override {
    return bf16_widening_add_slot<RMode, FZ>(this->context, a, b);
  }
  uint32_t bf16_widening_mul(uint32_t a, uint32_t b) override {
    return bf16_widening_mul_slot<RMode, FZ>(this->context, a, b);
  }
  uint16_t bf16_add(uint16_t a, uint16_t b) override {
    return bf16_add_slot<DN, FZ, RMode, trappable>(this->context, a, b, false);
  }
  uint16_t bf16_sub(uint16_t a, uint16_t b) override {
    return bf16_add_slot<DN, FZ, RMode, trappable>(this->context, a, b, true);
  }
  uint16_t bf16_mul(uint16_t a, uint16_t b) override {
    return bf16_mul_slot<DN, FZ, RMode, trappable>(this->context, a, b);
  }
  uint16_t bf16_fma(uint16_t a, uint16_t b, uint16_t c) override {
    return bf16_fma_slot<DN, FZ, RMode, trappable>(this->context, a, b, c);
  }
  uint16_t bf16_scale(uint16_t a, int64_t n) override {
    return bf16_scale_slot<DN, FZ, RMode, trappable>(this->context, a, n);
  }
  uint32_t scaled_fma_single(uint32_t a, uint32_t b, uint32_t c) override {
    return scaled_fma_slot<fp_single, DN, FZ, RMode>(this->context, a, b, c);
  }
  uint16_t scaled_fma_half(uint16_t a, uint16_t b, uint16_t c) override {
    return scaled_fma_slot<fp_half, DN, Base::half_flush, RMode>(this->context, a, b, c);
  }
  uint32_t scaled_dot2_single(const uint32_t* p, const uint32_t* q, uint32_t c) override {
    return scaled_dot_slot<fp_single, FZ, RMode, 2>(this->context, p, q, c);
  }
  uint32_t scaled_dot4_single(const uint32_t* p, const uint32_t* q, uint32_t c) override {
    return scaled_dot_slot<fp_single, FZ, RMode, 4>(this->context, p, q, c);
  }
  uint32_t scaled_dot8_single(const uint32_t* p, const uint32_t* q, uint32_t c) override {
    return scaled_dot_slot<fp_single, FZ, RMode, 8>(this->context, p, q, c);
  }
  uint16_t scaled_dot2_half(const uint32_t* p, const uint32_t* q, uint16_t c) override {
    return scaled_dot_slot<fp_half, Base::half_flush, RMode, 2>(this->context, p, q,
                                                                 half_to_single_bits(c));
  }
  uint16_t scaled_dot4_half(const uint32_t* p, const uint32_t* q, uint16_t c) override {
    return scaled_dot_slot<fp_half, Base::half_flush, RMode, 4>(this->context, p, q,
                                                                 half_to_single_bits(c));
  }
};

// The complete mode object for an interface flavour and its mode numbers.
template <class Interface, int DN, int FZ, int FZ16, int RMode>
using VFP_ModeObject = VFP_NonIEEE_Implementation<
    VFP_Implementation<
        VFP_Implementation<VFP_Implementation<Interface, fp_half, uint16_t, DN, FZ16, RMode>,
                           fp_double, uint64_t, DN, FZ, RMode>,
        fp_single, uint32_t, DN, FZ, RMode>,
    DN, FZ, RMode>;

#undef KT_VFP_FORMAT_SLOTS

}  // namespace vfp
}  // namespace kt
