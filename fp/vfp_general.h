// The general operations object: operations whose mode is read from the context at each call,
// and the one path through which every exception of the library reaches the sink.
#pragma once

#include <cstdint>

namespace kt {
namespace vfp {

class VFP_Context;

// Holds no state but the context pointer, so a change of mode in the context takes effect at the
// next call. The operations are virtual and call one another through these methods: overriding
// raise or process_nan_* also affects the estimates, conversions and comparisons that use them.
class VFP_General_Implementations {
 public:
  // Keeps the pointer without owning it; the context must outlive this object.
  explicit VFP_General_Implementations(VFP_Context* context) : context(context) {}
  virtual ~VFP_General_Implementations() = default;

  // With `controlled` false, single and double denormals are flushed whatever fz and fiz say, and
  // alternate handling does not silence exceptions. Half follows fz16 either way.
  virtual uint64_t rsqrt_estimate_double(uint64_t a, bool controlled);
  virtual uint32_t rsqrt_estimate_single(uint32_t a, bool controlled);
  virtual uint16_t rsqrt_estimate_half(uint16_t a, bool controlled);
  // The narrowing conversions have no scale argument; they take it from nscale in the context.
  virtual void bf16_to_e4m3(uint8_t* out, uint16_t a);
  virtual void bf16_to_e5m2(uint8_t* out, uint16_t a);
  virtual void single_to_e4m3(uint8_t* out, uint32_t a);
  virtual void single_to_e5m2(uint8_t* out, uint32_t a);
  virtual void half_to_e4m3(uint8_t* out, uint16_t a);
  virtual void half_to_e5m2(uint8_t* out, uint16_t a);
  // The widening conversions get their scale from the caller, not from the context.
  virtual void e4m3_to_bf16(uint16_t* out, uint8_t a, int scale);
  virtual void e5m2_to_bf16(uint16_t* out, uint8_t a, int scale);
  virtual void e4m3_to_half(uint16_t* out, uint8_t a, int scale);
  virtual void e5m2_to_half(uint16_t* out, uint8_t a, int scale);
  // `ieee_half` true treats a half operand or result as IEEE even when ahp is set; pairs without a
  // half ignore it.
  virtual void single_to_double(uint64_t* out, uint32_t a, int rmode, bool ieee_half);
  virtual void half_to_double(uint64_t* out, uint16_t a, int rmode, bool ieee_half);
  virtual void half_to_single(uint32_t* out, uint16_t a, int rmode, bool ieee_half);
  virtual void double_to_single(uint32_t* out, uint64_t a, int rmode, bool ieee_half);
  virtual void single_to_bf16(uint16_t* out, uint32_t a, int rmode, bool ieee_half);
  virtual void double_to_half(uint16_t* out, uint64_t a, int rmode, bool ieee_half);
  virtual void single_to_half(uint16_t* out, uint32_t a, int rmode, bool ieee_half);
  // `variant` is expected to be 0 to 3. Another value orders numbers as variant 1 does but answers
  // 0 for a NaN operand.
  virtual uint64_t max_double(uint64_t a, uint64_t b, int variant, bool controlled);
  virtual uint32_t max_single(uint32_t a, uint32_t b, int variant, bool controlled);
  virtual uint16_t max_half(uint16_t a, uint16_t b, int variant, bool controlled);
  virtual uint64_t min_double(uint64_t a, uint64_t b, int variant, bool controlled);
  virtual uint32_t min_single(uint32_t a, uint32_t b, int variant, bool controlled);
  virtual uint16_t min_half(uint16_t a, uint16_t b, int variant, bool controlled);
  // Returns a mask: all ones for equal, zero for unequal or unordered.
  virtual uint64_t compare_equal_double(uint64_t a, uint64_t b, bool controlled);
  virtual uint32_t compare_equal_single(uint32_t a, uint32_t b, bool controlled);
  virtual uint16_t compare_equal_half(uint16_t a, uint16_t b, bool controlled);
  // Always runs in controlled mode.
  virtual uint16_t max_bf16(uint16_t a, uint16_t b, int variant);
  virtual uint16_t min_bf16(uint16_t a, uint16_t b, int variant);
  // -1 less, 0 equal, 1 greater, 2 unordered.
  virtual int compare_double(uint64_t a, uint64_t b, bool controlled);
  virtual int compare_single(uint32_t a, uint32_t b, bool controlled);
  virtual int compare_half(uint16_t a, uint16_t b, bool controlled);
  virtual bool unordered_double(uint64_t a, uint64_t b);
  virtual bool unordered_single(uint32_t a, uint32_t b);
  virtual bool unordered_half(uint16_t a, uint16_t b);
  virtual uint64_t recip_estimate_double(uint64_t a, bool controlled);
  virtual uint32_t recip_estimate_single(uint32_t a, bool controlled);
  virtual uint16_t recip_estimate_half(uint16_t a, bool controlled);
  virtual uint64_t recip_exponent_double(uint64_t a);
  virtual uint32_t recip_exponent_single(uint32_t a);
  virtual uint16_t recip_exponent_half(uint16_t a);
  // With any NaN operand the steps return the default NaN, never a payload.
  virtual uint64_t rsqrt_step_double(uint64_t a, uint64_t b);
  virtual uint32_t rsqrt_step_single(uint32_t a, uint32_t b);
  virtual uint16_t rsqrt_step_half(uint16_t a, uint16_t b);
  virtual uint64_t recip_step_double(uint64_t a, uint64_t b);
  virtual uint32_t recip_step_single(uint32_t a, uint32_t b);
  virtual uint16_t recip_step_half(uint16_t a, uint16_t b);
  // `use_value` false gives the default NaN whatever the operand; `signal` false keeps a
  // signalling operand from raising invalid.
  virtual uint64_t process_nan_double(uint64_t value, bool use_value, bool signal);
  virtual uint32_t process_nan_single(uint32_t value, bool use_value, bool signal);
  virtual uint16_t process_nan_half(uint16_t value, bool use_value, bool signal);
  // At least one of a and b must be a NaN.
  virtual uint64_t process_nans_double(uint64_t a, uint64_t b, bool use_value);
  virtual uint32_t process_nans_single(uint32_t a, uint32_t b, bool use_value);
  virtual uint16_t process_nans_half(uint16_t a, uint16_t b, bool use_value);
  // `traps_allowed` false leaves only the cumulative flags; the sink is called in both cases.
  virtual void raise(uint32_t code, bool traps_allowed);
  virtual void report(uint32_t code);

  VFP_Context* context;
};

}  // namespace vfp
}  // namespace kt
