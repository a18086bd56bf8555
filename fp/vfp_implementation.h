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

template <class Base, class Number, class T, int DN, int FZ, int RMode>
class VFP_Implementation;

template <class Base, int DN, int FZ, int RMode>
class VFP_Implementation<Base, fp_half, uint16_t, DN, FZ, RMode> : public Base {
 public:
  static constexpr bool trappable = !Base::vector_flavour;
  static constexpr bool half_flush = FZ != 0;
  explicit VFP_Implementation(VFP_Context* context) : context(context) {}

  uint16_t add_half(uint16_t a, uint16_t b) override {
    return add_slot<fp_half, DN, FZ, RMode, trappable>(this->context, a, b, false);
  }
  uint16_t subtract_half(uint16_t a, uint16_t b) override {
    return add_slot<fp_half, DN, FZ, RMode, trappable>(this->context, a, b, true);
  }
  uint16_t mul_half(uint16_t a, uint16_t b) override {
    return mul_slot<fp_half, DN, FZ, RMode, trappable>(this->context, a, b, false);
  }
  uint16_t mulx_half(uint16_t a, uint16_t b) override {
    return mul_slot<fp_half, DN, FZ, RMode, trappable>(this->context, a, b, true);
  }
  uint16_t fma_half(uint16_t a, uint16_t b, uint16_t c) override {
    return fma_slot<fp_half, DN, FZ, RMode, trappable>(this->context, a, b, c);
  }
  uint16_t div_half(uint16_t a, uint16_t b) override {
    return div_slot<fp_half, DN, FZ, RMode, trappable>(this->context, a, b);
  }
  int16_t logb_half(uint16_t a) override {
    return logb_slot<fp_half, FZ, trappable>(this->context, a);
  }
  uint16_t sqrt_half(uint16_t a) override {
    return sqrt_slot<fp_half, DN, FZ, RMode, trappable>(this->context, a);
  }
  uint16_t scale_half(uint16_t a, int64_t n) override {
    return scale_slot<fp_half, DN, FZ, RMode, trappable>(this->context, a, n);
  }
  void compare_quiet_half(uint16_t a, uint16_t b) override {
    compare_slot<fp_half, FZ, trappable>(this->context, a, b, false);
  }
  void compare_signalling_half(uint16_t a, uint16_t b) override {
    compare_slot<fp_half, FZ, trappable>(this->context, a, b, true);
  }
  uint16_t compare_equal_half(uint16_t a, uint16_t b) override {
    return compare_mask_slot<fp_half, trappable>(this->context, a, b, 0);
  }
  uint16_t compare_greater_equal_half(uint16_t a, uint16_t b) override {
    return compare_mask_slot<fp_half, trappable>(this->context, a, b, 1);
  }
  uint16_t compare_greater_half(uint16_t a, uint16_t b) override {
    return compare_mask_slot<fp_half, trappable>(this->context, a, b, 2);
  }
  uint16_t recip_step_half(uint16_t a, uint16_t b) override {
    return step_slot<fp_half, DN, FZ, trappable>(
        this->context, a, b, false,
        [this](uint16_t x, uint16_t y, uint16_t z) { return this->fma_half(x, y, z); },
        [this](uint16_t x, uint16_t y) { return this->div_half(x, y); });
  }
  uint16_t rsqrt_step_half(uint16_t a, uint16_t b) override {
    return step_slot<fp_half, DN, FZ, trappable>(
        this->context, a, b, true,
        [this](uint16_t x, uint16_t y, uint16_t z) { return this->fma_half(x, y, z); },
        [this](uint16_t x, uint16_t y) { return this->div_half(x, y); });
  }
  uint16_t recip_step_fused_half(uint16_t a, uint16_t b) override {
    return fused_step_slot<fp_half, DN, FZ, RMode, trappable>(this->context, a, b, false);
  }
  uint16_t rsqrt_step_fused_half(uint16_t a, uint16_t b) override {
    return fused_step_slot<fp_half, DN, FZ, RMode, trappable>(this->context, a, b, true);
  }
  uint16_t trig_start_multiply_half(uint16_t a, uint16_t select) override {
    return trig_start_multiply_slot<fp_half>(
        a, select, [this](uint16_t x, uint16_t y) { return this->mul_half(x, y); });
  }
  uint16_t trig_select_coefficient_half(uint16_t a, uint16_t select) override {
    return trig_select_coefficient_slot<fp_half>(this->context, a, select);
  }
  uint16_t trig_multiply_add_half(uint32_t index, uint16_t a, uint16_t b) override {
    return trig_multiply_add_slot<fp_half>(
        this->context, index, a, b, trig_coefficient_half,
        [this](uint16_t x, uint16_t y, uint16_t z) { return this->fma_half(x, y, z); });
  }
  uint16_t exp_accelerator_half(uint16_t a) override {
    return exp_accelerator_slot<fp_half>(a, exp_fraction_half, 5);
  }
  uint16_t dot2_half(uint16_t a, uint16_t b, uint16_t c, uint16_t d, bool fused, bool raise_invalid) override {
    return dot2_slot<fp_half, DN, FZ, RMode, trappable>(
        this->context, a, b, c, d, fused, raise_invalid,
        [this](uint16_t x, uint16_t y) { return this->mul_half(x, y); },
        [this](uint16_t x, uint16_t y) { return this->add_half(x, y); });
  }
  uint16_t from_s64_half(int64_t v) override { return this->from_fixed_s64_half(v, 0); }
  uint16_t from_u64_half(uint64_t v) override { return this->from_fixed_u64_half(v, 0); }
  uint16_t from_s32_half(int32_t v) override { return this->from_fixed_s32_half(v, 0); }
  uint16_t from_u32_half(uint32_t v) override { return this->from_fixed_u32_half(v, 0); }
  int64_t to_fixed_s64_half(uint16_t a, int fraction_bits) override {
    return to_fixed_slot<fp_half, RMode, FZ, trappable, int64_t>(this->context, a, fraction_bits);
  }
  uint64_t to_fixed_u64_half(uint16_t a, int fraction_bits) override {
    return to_fixed_slot<fp_half, RMode, FZ, trappable, uint64_t>(this->context, a, fraction_bits);
  }
  int32_t to_fixed_s32_half(uint16_t a, int fraction_bits) override {
    return to_fixed_slot<fp_half, RMode, FZ, trappable, int32_t>(this->context, a, fraction_bits);
  }
  uint32_t to_fixed_u32_half(uint16_t a, int fraction_bits) override {
    return to_fixed_slot<fp_half, RMode, FZ, trappable, uint32_t>(this->context, a, fraction_bits);
  }
  int16_t to_fixed_s16_half(uint16_t a, int fraction_bits) override {
    return to_fixed_slot<fp_half, RMode, FZ, trappable, int16_t>(this->context, a, fraction_bits);
  }
  uint16_t to_fixed_u16_half(uint16_t a, int fraction_bits) override {
    return to_fixed_slot<fp_half, RMode, FZ, trappable, uint16_t>(this->context, a, fraction_bits);
  }
  int32_t to_s32_modular_half(uint16_t a, int fraction_bits) override {
    return to_s32_modular_slot<fp_half, FZ, trappable>(this->context, a, fraction_bits);
  }
  uint16_t from_fixed_s64_half(int64_t v, int fraction_bits) override {
    return from_fixed_slot<fp_half, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint16_t from_fixed_u64_half(uint64_t v, int fraction_bits) override {
    return from_fixed_slot<fp_half, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint16_t from_fixed_s32_half(int32_t v, int fraction_bits) override {
    return from_fixed_slot<fp_half, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint16_t from_fixed_u32_half(uint32_t v, int fraction_bits) override {
    return from_fixed_slot<fp_half, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint16_t round_to_integral_half(uint16_t a, int rounding, bool quiet_inexact) override {
    return round_to_integral_slot<fp_half, DN, FZ, trappable>(this->context, a, rounding,
                                                      quiet_inexact);
  }
  uint16_t round_to_integral_range_half(uint16_t a, int rounding, int width) override {
    return round_to_integral_range_slot<fp_half, FZ, trappable>(
        this->context, a, rounding, width,
        [this](uint16_t v, int r) { return this->round_to_integral_half(v, r, true); });
  }

 protected:
  VFP_Context* context;
};

template <class Base, int DN, int FZ, int RMode>
class VFP_Implementation<Base, fp_double, uint64_t, DN, FZ, RMode> : public Base {
 public:
  using Base::trappable;
  explicit VFP_Implementation(VFP_Context* context) : Base(context) {}

  uint64_t add_double(uint64_t a, uint64_t b) override {
    return add_slot<fp_double, DN, FZ, RMode, trappable>(this->context, a, b, false);
  }
  uint64_t subtract_double(uint64_t a, uint64_t b) override {
    return add_slot<fp_double, DN, FZ, RMode, trappable>(this->context, a, b, true);
  }
  uint64_t mul_double(uint64_t a, uint64_t b) override {
    return mul_slot<fp_double, DN, FZ, RMode, trappable>(this->context, a, b, false);
  }
  uint64_t mulx_double(uint64_t a, uint64_t b) override {
    return mul_slot<fp_double, DN, FZ, RMode, trappable>(this->context, a, b, true);
  }
  uint64_t fma_double(uint64_t a, uint64_t b, uint64_t c) override {
    return fma_slot<fp_double, DN, FZ, RMode, trappable>(this->context, a, b, c);
  }
  uint64_t div_double(uint64_t a, uint64_t b) override {
    return div_slot<fp_double, DN, FZ, RMode, trappable>(this->context, a, b);
  }
  int64_t logb_double(uint64_t a) override {
    return logb_slot<fp_double, FZ, trappable>(this->context, a);
  }
  uint64_t sqrt_double(uint64_t a) override {
    return sqrt_slot<fp_double, DN, FZ, RMode, trappable>(this->context, a);
  }
  uint64_t scale_double(uint64_t a, int64_t n) override {
    return scale_slot<fp_double, DN, FZ, RMode, trappable>(this->context, a, n);
  }
  void compare_quiet_double(uint64_t a, uint64_t b) override {
    compare_slot<fp_double, FZ, trappable>(this->context, a, b, false);
  }
  void compare_signalling_double(uint64_t a, uint64_t b) override {
    compare_slot<fp_double, FZ, trappable>(this->context, a, b, true);
  }
  uint64_t compare_equal_double(uint64_t a, uint64_t b) override {
    return compare_mask_slot<fp_double, trappable>(this->context, a, b, 0);
  }
  uint64_t compare_greater_equal_double(uint64_t a, uint64_t b) override {
    return compare_mask_slot<fp_double, trappable>(this->context, a, b, 1);
  }
  uint64_t compare_greater_double(uint64_t a, uint64_t b) override {
    return compare_mask_slot<fp_double, trappable>(this->context, a, b, 2);
  }
  uint64_t recip_step_double(uint64_t a, uint64_t b) override {
    return step_slot<fp_double, DN, FZ, trappable>(
        this->context, a, b, false,
        [this](uint64_t x, uint64_t y, uint64_t z) { return this->fma_double(x, y, z); },
        [this](uint64_t x, uint64_t y) { return this->div_double(x, y); });
  }
  uint64_t rsqrt_step_double(uint64_t a, uint64_t b) override {
    return step_slot<fp_double, DN, FZ, trappable>(
        this->context, a, b, true,
        [this](uint64_t x, uint64_t y, uint64_t z) { return this->fma_double(x, y, z); },
        [this](uint64_t x, uint64_t y) { return this->div_double(x, y); });
  }
  uint64_t recip_step_fused_double(uint64_t a, uint64_t b) override {
    return fused_step_slot<fp_double, DN, FZ, RMode, trappable>(this->context, a, b, false);
  }
  uint64_t rsqrt_step_fused_double(uint64_t a, uint64_t b) override {
    return fused_step_slot<fp_double, DN, FZ, RMode, trappable>(this->context, a, b, true);
  }
  uint64_t trig_start_multiply_double(uint64_t a, uint64_t select) override {
    return trig_start_multiply_slot<fp_double>(
        a, select, [this](uint64_t x, uint64_t y) { return this->mul_double(x, y); });
  }
  uint64_t trig_select_coefficient_double(uint64_t a, uint64_t select) override {
    return trig_select_coefficient_slot<fp_double>(this->context, a, select);
  }
  uint64_t trig_multiply_add_double(uint32_t index, uint64_t a, uint64_t b) override {
    return trig_multiply_add_slot<fp_double>(
        this->context, index, a, b, trig_coefficient_double,
        [this](uint64_t x, uint64_t y, uint64_t z) { return this->fma_double(x, y, z); });
  }
  uint64_t exp_accelerator_double(uint64_t a) override {
    return exp_accelerator_slot<fp_double>(a, exp_fraction_double, 6);
  }
  uint64_t dot2_double(uint64_t a, uint64_t b, uint64_t c, uint64_t d, bool fused, bool raise_invalid) override {
    return dot2_slot<fp_double, DN, FZ, RMode, trappable>(
        this->context, a, b, c, d, fused, raise_invalid,
        [this](uint64_t x, uint64_t y) { return this->mul_double(x, y); },
        [this](uint64_t x, uint64_t y) { return this->add_double(x, y); });
  }
  uint64_t from_s64_double(int64_t v) override { return this->from_fixed_s64_double(v, 0); }
  uint64_t from_u64_double(uint64_t v) override { return this->from_fixed_u64_double(v, 0); }
  uint64_t from_s32_double(int32_t v) override { return this->from_fixed_s32_double(v, 0); }
  uint64_t from_u32_double(uint32_t v) override { return this->from_fixed_u32_double(v, 0); }
  int64_t to_fixed_s64_double(uint64_t a, int fraction_bits) override {
    return to_fixed_slot<fp_double, RMode, FZ, trappable, int64_t>(this->context, a, fraction_bits);
  }
  uint64_t to_fixed_u64_double(uint64_t a, int fraction_bits) override {
    return to_fixed_slot<fp_double, RMode, FZ, trappable, uint64_t>(this->context, a, fraction_bits);
  }
  int32_t to_fixed_s32_double(uint64_t a, int fraction_bits) override {
    return to_fixed_slot<fp_double, RMode, FZ, trappable, int32_t>(this->context, a, fraction_bits);
  }
  uint32_t to_fixed_u32_double(uint64_t a, int fraction_bits) override {
    return to_fixed_slot<fp_double, RMode, FZ, trappable, uint32_t>(this->context, a, fraction_bits);
  }
  int16_t to_fixed_s16_double(uint64_t a, int fraction_bits) override {
    return to_fixed_slot<fp_double, RMode, FZ, trappable, int16_t>(this->context, a, fraction_bits);
  }
  uint16_t to_fixed_u16_double(uint64_t a, int fraction_bits) override {
    return to_fixed_slot<fp_double, RMode, FZ, trappable, uint16_t>(this->context, a, fraction_bits);
  }
  int32_t to_s32_modular_double(uint64_t a, int fraction_bits) override {
    return to_s32_modular_slot<fp_double, FZ, trappable>(this->context, a, fraction_bits);
  }
  uint64_t from_fixed_s64_double(int64_t v, int fraction_bits) override {
    return from_fixed_slot<fp_double, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint64_t from_fixed_u64_double(uint64_t v, int fraction_bits) override {
    return from_fixed_slot<fp_double, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint64_t from_fixed_s32_double(int32_t v, int fraction_bits) override {
    return from_fixed_slot<fp_double, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint64_t from_fixed_u32_double(uint32_t v, int fraction_bits) override {
    return from_fixed_slot<fp_double, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint64_t round_to_integral_double(uint64_t a, int rounding, bool quiet_inexact) override {
    return round_to_integral_slot<fp_double, DN, FZ, trappable>(this->context, a, rounding,
                                                      quiet_inexact);
  }
  uint64_t round_to_integral_range_double(uint64_t a, int rounding, int width) override {
    return round_to_integral_range_slot<fp_double, FZ, trappable>(
        this->context, a, rounding, width,
        [this](uint64_t v, int r) { return this->round_to_integral_double(v, r, true); });
  }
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

  uint32_t add_single(uint32_t a, uint32_t b) override {
    return add_slot<fp_single, DN, FZ, RMode, trappable>(this->context, a, b, false);
  }
  uint32_t subtract_single(uint32_t a, uint32_t b) override {
    return add_slot<fp_single, DN, FZ, RMode, trappable>(this->context, a, b, true);
  }
  uint32_t mul_single(uint32_t a, uint32_t b) override {
    return mul_slot<fp_single, DN, FZ, RMode, trappable>(this->context, a, b, false);
  }
  uint32_t mulx_single(uint32_t a, uint32_t b) override {
    return mul_slot<fp_single, DN, FZ, RMode, trappable>(this->context, a, b, true);
  }
  uint32_t fma_single(uint32_t a, uint32_t b, uint32_t c) override {
    return fma_slot<fp_single, DN, FZ, RMode, trappable>(this->context, a, b, c);
  }
  uint32_t div_single(uint32_t a, uint32_t b) override {
    return div_slot<fp_single, DN, FZ, RMode, trappable>(this->context, a, b);
  }
  int32_t logb_single(uint32_t a) override {
    return logb_slot<fp_single, FZ, trappable>(this->context, a);
  }
  uint32_t sqrt_single(uint32_t a) override {
    return sqrt_slot<fp_single, DN, FZ, RMode, trappable>(this->context, a);
  }
  uint32_t scale_single(uint32_t a, int64_t n) override {
    return scale_slot<fp_single, DN, FZ, RMode, trappable>(this->context, a, n);
  }
  void compare_quiet_single(uint32_t a, uint32_t b) override {
    compare_slot<fp_single, FZ, trappable>(this->context, a, b, false);
  }
  void compare_signalling_single(uint32_t a, uint32_t b) override {
    compare_slot<fp_single, FZ, trappable>(this->context, a, b, true);
  }
  uint32_t compare_equal_single(uint32_t a, uint32_t b) override {
    return compare_mask_slot<fp_single, trappable>(this->context, a, b, 0);
  }
  uint32_t compare_greater_equal_single(uint32_t a, uint32_t b) override {
    return compare_mask_slot<fp_single, trappable>(this->context, a, b, 1);
  }
  uint32_t compare_greater_single(uint32_t a, uint32_t b) override {
    return compare_mask_slot<fp_single, trappable>(this->context, a, b, 2);
  }
  uint32_t recip_step_single(uint32_t a, uint32_t b) override {
    return step_slot<fp_single, DN, FZ, trappable>(
        this->context, a, b, false,
        [this](uint32_t x, uint32_t y, uint32_t z) { return this->fma_single(x, y, z); },
        [this](uint32_t x, uint32_t y) { return this->div_single(x, y); });
  }
  uint32_t rsqrt_step_single(uint32_t a, uint32_t b) override {
    return step_slot<fp_single, DN, FZ, trappable>(
        this->context, a, b, true,
        [this](uint32_t x, uint32_t y, uint32_t z) { return this->fma_single(x, y, z); },
        [this](uint32_t x, uint32_t y) { return this->div_single(x, y); });
  }
  uint32_t recip_step_fused_single(uint32_t a, uint32_t b) override {
    return fused_step_slot<fp_single, DN, FZ, RMode, trappable>(this->context, a, b, false);
  }
  uint32_t rsqrt_step_fused_single(uint32_t a, uint32_t b) override {
    return fused_step_slot<fp_single, DN, FZ, RMode, trappable>(this->context, a, b, true);
  }
  uint32_t trig_start_multiply_single(uint32_t a, uint32_t select) override {
    return trig_start_multiply_slot<fp_single>(
        a, select, [this](uint32_t x, uint32_t y) { return this->mul_single(x, y); });
  }
  uint32_t trig_select_coefficient_single(uint32_t a, uint32_t select) override {
    return trig_select_coefficient_slot<fp_single>(this->context, a, select);
  }
  uint32_t trig_multiply_add_single(uint32_t index, uint32_t a, uint32_t b) override {
    return trig_multiply_add_slot<fp_single>(
        this->context, index, a, b, trig_coefficient_single,
        [this](uint32_t x, uint32_t y, uint32_t z) { return this->fma_single(x, y, z); });
  }
  uint32_t exp_accelerator_single(uint32_t a) override {
    return exp_accelerator_slot<fp_single>(a, exp_fraction_single, 6);
  }
  uint32_t dot2_single(uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool fused, bool raise_invalid) override {
    return dot2_slot<fp_single, DN, FZ, RMode, trappable>(
        this->context, a, b, c, d, fused, raise_invalid,
        [this](uint32_t x, uint32_t y) { return this->mul_single(x, y); },
        [this](uint32_t x, uint32_t y) { return this->add_single(x, y); });
  }
  uint32_t from_s64_single(int64_t v) override { return this->from_fixed_s64_single(v, 0); }
  uint32_t from_u64_single(uint64_t v) override { return this->from_fixed_u64_single(v, 0); }
  uint32_t from_s32_single(int32_t v) override { return this->from_fixed_s32_single(v, 0); }
  uint32_t from_u32_single(uint32_t v) override { return this->from_fixed_u32_single(v, 0); }
  int64_t to_fixed_s64_single(uint32_t a, int fraction_bits) override {
    return to_fixed_slot<fp_single, RMode, FZ, trappable, int64_t>(this->context, a, fraction_bits);
  }
  uint64_t to_fixed_u64_single(uint32_t a, int fraction_bits) override {
    return to_fixed_slot<fp_single, RMode, FZ, trappable, uint64_t>(this->context, a, fraction_bits);
  }
  int32_t to_fixed_s32_single(uint32_t a, int fraction_bits) override {
    return to_fixed_slot<fp_single, RMode, FZ, trappable, int32_t>(this->context, a, fraction_bits);
  }
  uint32_t to_fixed_u32_single(uint32_t a, int fraction_bits) override {
    return to_fixed_slot<fp_single, RMode, FZ, trappable, uint32_t>(this->context, a, fraction_bits);
  }
  int16_t to_fixed_s16_single(uint32_t a, int fraction_bits) override {
    return to_fixed_slot<fp_single, RMode, FZ, trappable, int16_t>(this->context, a, fraction_bits);
  }
  uint16_t to_fixed_u16_single(uint32_t a, int fraction_bits) override {
    return to_fixed_slot<fp_single, RMode, FZ, trappable, uint16_t>(this->context, a, fraction_bits);
  }
  int32_t to_s32_modular_single(uint32_t a, int fraction_bits) override {
    return to_s32_modular_slot<fp_single, FZ, trappable>(this->context, a, fraction_bits);
  }
  uint32_t from_fixed_s64_single(int64_t v, int fraction_bits) override {
    return from_fixed_slot<fp_single, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint32_t from_fixed_u64_single(uint64_t v, int fraction_bits) override {
    return from_fixed_slot<fp_single, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint32_t from_fixed_s32_single(int32_t v, int fraction_bits) override {
    return from_fixed_slot<fp_single, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint32_t from_fixed_u32_single(uint32_t v, int fraction_bits) override {
    return from_fixed_slot<fp_single, RMode, FZ, trappable>(this->context, v, fraction_bits);
  }
  uint32_t round_to_integral_single(uint32_t a, int rounding, bool quiet_inexact) override {
    return round_to_integral_slot<fp_single, DN, FZ, trappable>(this->context, a, rounding,
                                                      quiet_inexact);
  }
  uint32_t round_to_integral_range_single(uint32_t a, int rounding, int width) override {
    return round_to_integral_range_slot<fp_single, FZ, trappable>(
        this->context, a, rounding, width,
        [this](uint32_t v, int r) { return this->round_to_integral_single(v, r, true); });
  }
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

}  // namespace vfp
}  // namespace kt
