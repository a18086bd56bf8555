// The floating-point operation interface: one object per mode combination implements every
// operation for all formats. Values cross it as raw bit patterns.
#pragma once

#include <cstdint>

namespace kt {
namespace vfp {

class VFP_Operations {
 public:
  static constexpr bool vector_flavour = false;

  virtual ~VFP_Operations() = default;

  // Slots 1-69: triples in the order double, single, half.
  virtual uint64_t add_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t add_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t add_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t subtract_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t subtract_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t subtract_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t mul_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t mul_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t mul_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t mulx_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t mulx_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t mulx_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t fma_double(uint64_t a, uint64_t b, uint64_t c) = 0;
  virtual uint32_t fma_single(uint32_t a, uint32_t b, uint32_t c) = 0;
  virtual uint16_t fma_half(uint16_t a, uint16_t b, uint16_t c) = 0;
  virtual uint64_t div_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t div_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t div_half(uint16_t a, uint16_t b) = 0;
  virtual int64_t logb_double(uint64_t a) = 0;
  virtual int32_t logb_single(uint32_t a) = 0;
  virtual int16_t logb_half(uint16_t a) = 0;
  virtual uint64_t sqrt_double(uint64_t a) = 0;
  virtual uint32_t sqrt_single(uint32_t a) = 0;
  virtual uint16_t sqrt_half(uint16_t a) = 0;
  virtual uint64_t scale_double(uint64_t a, int64_t n) = 0;
  virtual uint32_t scale_single(uint32_t a, int64_t n) = 0;
  virtual uint16_t scale_half(uint16_t a, int64_t n) = 0;
  virtual void compare_quiet_double(uint64_t a, uint64_t b) = 0;
  virtual void compare_quiet_single(uint32_t a, uint32_t b) = 0;
  virtual void compare_quiet_half(uint16_t a, uint16_t b) = 0;
  virtual void compare_signalling_double(uint64_t a, uint64_t b) = 0;
  virtual void compare_signalling_single(uint32_t a, uint32_t b) = 0;
  virtual void compare_signalling_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t compare_equal_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t compare_equal_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t compare_equal_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t compare_greater_equal_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t compare_greater_equal_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t compare_greater_equal_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t compare_greater_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t compare_greater_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t compare_greater_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t recip_step_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t recip_step_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t recip_step_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t rsqrt_step_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t rsqrt_step_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t rsqrt_step_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t recip_step_fused_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t recip_step_fused_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t recip_step_fused_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t rsqrt_step_fused_double(uint64_t a, uint64_t b) = 0;
  virtual uint32_t rsqrt_step_fused_single(uint32_t a, uint32_t b) = 0;
  virtual uint16_t rsqrt_step_fused_half(uint16_t a, uint16_t b) = 0;
  virtual uint64_t trig_start_multiply_double(uint64_t a, uint64_t select) = 0;
  virtual uint32_t trig_start_multiply_single(uint32_t a, uint32_t select) = 0;
  virtual uint16_t trig_start_multiply_half(uint16_t a, uint16_t select) = 0;
  virtual uint64_t trig_select_coefficient_double(uint64_t a, uint64_t select) = 0;
  virtual uint32_t trig_select_coefficient_single(uint32_t a, uint32_t select) = 0;
  virtual uint16_t trig_select_coefficient_half(uint16_t a, uint16_t select) = 0;
  virtual uint64_t trig_multiply_add_double(uint32_t index, uint64_t a, uint64_t b) = 0;
  virtual uint32_t trig_multiply_add_single(uint32_t index, uint32_t a, uint32_t b) = 0;
  virtual uint16_t trig_multiply_add_half(uint32_t index, uint16_t a, uint16_t b) = 0;
  virtual uint64_t exp_accelerator_double(uint64_t a) = 0;
  virtual uint32_t exp_accelerator_single(uint32_t a) = 0;
  virtual uint16_t exp_accelerator_half(uint16_t a) = 0;
  virtual uint64_t dot2_double(uint64_t a, uint64_t b, uint64_t c, uint64_t d, bool fused,
                               bool raise_invalid) = 0;
  virtual uint32_t dot2_single(uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool fused,
                               bool raise_invalid) = 0;
  virtual uint16_t dot2_half(uint16_t a, uint16_t b, uint16_t c, uint16_t d, bool fused,
                             bool raise_invalid) = 0;

  // Slots 70-81: integer to floating point.
  virtual uint64_t from_s64_double(int64_t v) = 0;
  virtual uint64_t from_u64_double(uint64_t v) = 0;
  virtual uint64_t from_s32_double(int32_t v) = 0;
  virtual uint64_t from_u32_double(uint32_t v) = 0;
  virtual uint32_t from_s64_single(int64_t v) = 0;
  virtual uint32_t from_u64_single(uint64_t v) = 0;
  virtual uint32_t from_s32_single(int32_t v) = 0;
  virtual uint32_t from_u32_single(uint32_t v) = 0;
  virtual uint16_t from_s64_half(int64_t v) = 0;
  virtual uint16_t from_u64_half(uint64_t v) = 0;
  virtual uint16_t from_s32_half(int32_t v) = 0;
  virtual uint16_t from_u32_half(uint32_t v) = 0;

  // Slots 82-99: floating point to fixed point.
  virtual int64_t to_fixed_s64_double(uint64_t a, int fraction_bits) = 0;
  virtual uint64_t to_fixed_u64_double(uint64_t a, int fraction_bits) = 0;
  virtual int32_t to_fixed_s32_double(uint64_t a, int fraction_bits) = 0;
  virtual uint32_t to_fixed_u32_double(uint64_t a, int fraction_bits) = 0;
  virtual int16_t to_fixed_s16_double(uint64_t a, int fraction_bits) = 0;
  virtual uint16_t to_fixed_u16_double(uint64_t a, int fraction_bits) = 0;
  virtual int64_t to_fixed_s64_single(uint32_t a, int fraction_bits) = 0;
  virtual uint64_t to_fixed_u64_single(uint32_t a, int fraction_bits) = 0;
  virtual int32_t to_fixed_s32_single(uint32_t a, int fraction_bits) = 0;
  virtual uint32_t to_fixed_u32_single(uint32_t a, int fraction_bits) = 0;
  virtual int16_t to_fixed_s16_single(uint32_t a, int fraction_bits) = 0;
  virtual uint16_t to_fixed_u16_single(uint32_t a, int fraction_bits) = 0;
  virtual int64_t to_fixed_s64_half(uint16_t a, int fraction_bits) = 0;
  virtual uint64_t to_fixed_u64_half(uint16_t a, int fraction_bits) = 0;
  virtual int32_t to_fixed_s32_half(uint16_t a, int fraction_bits) = 0;
  virtual uint32_t to_fixed_u32_half(uint16_t a, int fraction_bits) = 0;
  virtual int16_t to_fixed_s16_half(uint16_t a, int fraction_bits) = 0;
  virtual uint16_t to_fixed_u16_half(uint16_t a, int fraction_bits) = 0;

  // Slots 100-102: truncation modulo 2^32; exactness goes to the sink.
  virtual int32_t to_s32_modular_double(uint64_t a, int fraction_bits) = 0;
  virtual int32_t to_s32_modular_single(uint32_t a, int fraction_bits) = 0;
  virtual int32_t to_s32_modular_half(uint16_t a, int fraction_bits) = 0;

  // Slots 103-114: fixed point to floating point.
  virtual uint64_t from_fixed_s64_double(int64_t v, int fraction_bits) = 0;
  virtual uint64_t from_fixed_u64_double(uint64_t v, int fraction_bits) = 0;
  virtual uint64_t from_fixed_s32_double(int32_t v, int fraction_bits) = 0;
  virtual uint64_t from_fixed_u32_double(uint32_t v, int fraction_bits) = 0;
  virtual uint32_t from_fixed_s64_single(int64_t v, int fraction_bits) = 0;
  virtual uint32_t from_fixed_u64_single(uint64_t v, int fraction_bits) = 0;
  virtual uint32_t from_fixed_s32_single(int32_t v, int fraction_bits) = 0;
  virtual uint32_t from_fixed_u32_single(uint32_t v, int fraction_bits) = 0;
  virtual uint16_t from_fixed_s64_half(int64_t v, int fraction_bits) = 0;
  virtual uint16_t from_fixed_u64_half(uint64_t v, int fraction_bits) = 0;
  virtual uint16_t from_fixed_s32_half(int32_t v, int fraction_bits) = 0;
  virtual uint16_t from_fixed_u32_half(uint32_t v, int fraction_bits) = 0;

  // Slots 115-120: rounding to integral.
  virtual uint64_t round_to_integral_double(uint64_t a, int rounding, bool quiet_inexact) = 0;
  virtual uint32_t round_to_integral_single(uint32_t a, int rounding, bool quiet_inexact) = 0;
  virtual uint16_t round_to_integral_half(uint16_t a, int rounding, bool quiet_inexact) = 0;
  virtual uint64_t round_to_integral_range_double(uint64_t a, int rounding, int width) = 0;
  virtual uint32_t round_to_integral_range_single(uint32_t a, int rounding, int width) = 0;
  virtual uint16_t round_to_integral_range_half(uint16_t a, int rounding, int width) = 0;

  // Slots 121-135: brain-float and scaled operations.
  virtual uint32_t bf16_widening_fma(uint32_t a, uint32_t b, uint32_t c) = 0;
  virtual uint32_t bf16_widening_add(uint32_t a, uint32_t b) = 0;
  virtual uint32_t bf16_widening_mul(uint32_t a, uint32_t b) = 0;
  virtual uint16_t bf16_add(uint16_t a, uint16_t b) = 0;
  virtual uint16_t bf16_sub(uint16_t a, uint16_t b) = 0;
  virtual uint16_t bf16_mul(uint16_t a, uint16_t b) = 0;
  virtual uint16_t bf16_fma(uint16_t a, uint16_t b, uint16_t c) = 0;
  virtual uint16_t bf16_scale(uint16_t a, int64_t n) = 0;
  virtual uint32_t scaled_fma_single(uint32_t a, uint32_t b, uint32_t c) = 0;
  virtual uint16_t scaled_fma_half(uint16_t a, uint16_t b, uint16_t c) = 0;
  virtual uint32_t scaled_dot2_single(const uint32_t* p, const uint32_t* q, uint32_t c) = 0;
  virtual uint32_t scaled_dot4_single(const uint32_t* p, const uint32_t* q, uint32_t c) = 0;
  virtual uint32_t scaled_dot8_single(const uint32_t* p, const uint32_t* q, uint32_t c) = 0;
  virtual uint16_t scaled_dot2_half(const uint32_t* p, const uint32_t* q, uint16_t c) = 0;
  virtual uint16_t scaled_dot4_half(const uint32_t* p, const uint32_t* q, uint16_t c) = 0;

  virtual bool is_advsimd() const { return false; }
};

// Vector flavour: default NaN always on, exceptions never request a trap, round to odd exists.
class VFP_Operations_ADVSIMD : public VFP_Operations {
 public:
  static constexpr bool vector_flavour = true;
  bool is_advsimd() const override { return true; }
};

// Thrown by a slot whose operation this build does not provide yet.
[[noreturn]] void operation_not_built(const char* name);

}  // namespace vfp
}  // namespace kt
