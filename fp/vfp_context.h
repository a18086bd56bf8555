// The floating-point mode context: decodes control values into a mode, owns one prebuilt
// operation object per mode combination and keeps the current pointers on the objects of the
// present mode, so a mode change only stores fields and re-points.
#pragma once

#include <cstdint>
#include <memory>

#include "fp/vfp_exception_sink.h"
#include "fp/vfp_operations.h"

namespace kt {
namespace vfp {

class VFP_General_Implementations;

enum fp8_format_t : int32_t { E4M3 = 0, E5M2 = 1, other = 2 };

// Maps a reserved raw 8-bit format encoding (2-7) to the encoding to use instead.
class VFP_FormatResolver {
 public:
  virtual ~VFP_FormatResolver() = default;
  virtual uint32_t resolve(uint32_t raw) const = 0;
};

// The field [hi:lo] of an 8-bit-format mode value decoded to a format code.
fp8_format_t decode_fp8_format(uint64_t value, unsigned hi, unsigned lo,
                               const VFP_FormatResolver* resolver);

class VFP_Context {
 public:
  VFP_Context(VFP_ExceptionSink* sink, bool has_fp16, bool increased_precision_estimates,
              bool build_ebf);
  ~VFP_Context();
  VFP_Context(const VFP_Context&) = delete;
  VFP_Context& operator=(const VFP_Context&) = delete;

  // Mode loading.
  void load_fpcr(uint32_t control, bool extended_controls, bool restricted_mode);
  void load_standard_value(uint32_t control);
  void load_fpmr(uint64_t value, const VFP_FormatResolver* resolver);

  void set_dn(bool v);
  void set_fz(bool v);
  // Ignored (kept 0) without half-precision support: there are no FZ16 objects to select.
  void set_fz16(bool v);
  // Out-of-range modes are clamped to 0-4.
  void set_rmode(int32_t v);
  void set_ah(bool v) { ah = v; }
  void set_ahp(bool v) { ahp = v; }
  void set_fiz(bool v) { fiz = v; }
  void set_nep(bool v) { nep = v; }
  // Ignored (kept 0) when the context was built without the extended bfloat16 objects.
  void set_ebf(bool v);

  bool get_dn() const { return dn; }
  int32_t get_rmode() const { return rmode; }
  bool get_ebf() const { return ebf; }
  bool supports_fp16() const { return has_fp16; }
  bool ebf_alternate_handling() const { return ah && ebf; }
  bool overflow_saturation() const { return osm; }
  // The scaled operations' product scale (the `lscale` field); half results use its low 4 bits.
  uint32_t product_scale() const { return lscale; }
  uint32_t product_scale_half() const { return lscale & 0xfu; }
  VFP_Operations_ADVSIMD* advsimd_ops_for(int32_t mode) const;

  void reselect();

  // Exception helpers; every raise goes through the general object.
  void raise_invalid(bool traps_allowed);
  void raise_divide_by_zero(bool traps_allowed);
  void raise_overflow(bool traps_allowed);
  void raise_inexact(bool traps_allowed);
  void raise_input_denormal(bool traps_allowed);
  // A result flushed to zero: the untrappable underflow flag, plus inexact and the flush
  // notice under alternate handling.
  void raise_underflow(bool traps_allowed);
  // Underflow with its trap-eligible copy (0x808), unlike the flush notice above.
  void raise_underflow_trappable(bool traps_allowed);
  void report_result(uint32_t code) { sink->set_result_flags(code); }
  bool before_compare_result() { return sink->before_compare_result(); }
  bool conversion_result_overridden() { return sink->override_conversion_result(); }
  bool compare_result_overridden() { return sink->override_compare_result(); }
  bool query_sink(uint32_t a, uint32_t b, uint32_t c) { return sink->query(a, b, c); }

  // Format conversion cores: finite source value in, destination pattern out, exception code
  // returned (not raised; only the flush notice is reported directly). `rounding` 0-5.
  uint32_t convert_half_to_e4m3(uint8_t& dst, bool alternative_format, bool flush_to_zero, bool ah,
                                uint16_t value, uint32_t rounding, int32_t scale);
  uint32_t convert_bf16_to_e4m3(uint8_t& dst, bool alternative_format, bool flush_to_zero, bool ah,
                                uint16_t value, uint32_t rounding, int32_t scale);
  uint32_t convert_single_to_e4m3(uint8_t& dst, bool alternative_format, bool flush_to_zero,
                                  bool ah, uint32_t value, uint32_t rounding, int32_t scale);
  uint32_t convert_half_to_e5m2(uint8_t& dst, bool alternative_format, bool flush_to_zero, bool ah,
                                uint16_t value, uint32_t rounding, int32_t scale);
  uint32_t convert_bf16_to_e5m2(uint8_t& dst, bool alternative_format, bool flush_to_zero, bool ah,
                                uint16_t value, uint32_t rounding, int32_t scale);
  uint32_t convert_single_to_e5m2(uint8_t& dst, bool alternative_format, bool flush_to_zero,
                                  bool ah, uint32_t value, uint32_t rounding, int32_t scale);
  uint32_t convert_e4m3_to_half(uint16_t& dst, bool alternative_format, bool flush_to_zero, bool ah,
                                uint8_t value, uint32_t rounding, int32_t scale);
  uint32_t convert_e5m2_to_half(uint16_t& dst, bool alternative_format, bool flush_to_zero, bool ah,
                                uint8_t value, uint32_t rounding, int32_t scale);
  uint32_t convert_e4m3_to_bf16(uint16_t& dst, bool alternative_format, bool flush_to_zero, bool ah,
                                uint8_t value, uint32_t rounding, int32_t scale);
  uint32_t convert_e5m2_to_bf16(uint16_t& dst, bool alternative_format, bool flush_to_zero, bool ah,
                                uint8_t value, uint32_t rounding, int32_t scale);
  uint32_t convert_single_to_half(uint16_t& dst, bool alternative_format, bool flush_to_zero,
                                  bool ah, uint32_t value, uint32_t rounding);
  uint32_t convert_double_to_half(uint16_t& dst, bool alternative_format, bool flush_to_zero,
                                  bool ah, uint64_t value, uint32_t rounding);
  uint32_t convert_single_to_bf16(uint16_t& dst, bool alternative_format, bool flush_to_zero,
                                  bool ah, uint32_t value, uint32_t rounding);
  uint32_t convert_half_to_single(uint32_t& dst, bool alternative_format, bool flush_to_zero,
                                  bool ah, uint16_t value, uint32_t rounding);
  uint32_t convert_double_to_single(uint32_t& dst, bool alternative_format, bool flush_to_zero,
                                    bool ah, uint64_t value, uint32_t rounding);
  uint32_t convert_half_to_double(uint64_t& dst, bool alternative_format, bool flush_to_zero,
                                  bool ah, uint16_t value, uint32_t rounding);
  uint32_t convert_single_to_double(uint64_t& dst, bool alternative_format, bool flush_to_zero,
                                    bool ah, uint32_t value, uint32_t rounding);
  uint32_t convert_half_to_half(uint16_t& dst, bool alternative_format, bool flush_to_zero, bool ah,
                                uint16_t value, uint32_t rounding);
  uint32_t convert_single_to_single(uint32_t& dst, bool alternative_format, bool flush_to_zero,
                                    bool ah, uint32_t value, uint32_t rounding);
  uint32_t convert_double_to_double(uint64_t& dst, bool alternative_format, bool flush_to_zero,
                                    bool ah, uint64_t value, uint32_t rounding);

  uint32_t repack_half(uint16_t& dst, uint16_t value);
  uint32_t repack_half(uint16_t& dst, uint16_t value, bool flush_to_zero, bool ah);
  uint32_t repack_single(uint32_t& dst, uint32_t value);
  uint32_t repack_single(uint32_t& dst, uint32_t value, bool flush_to_zero, bool ah);
  uint32_t repack_double(uint64_t& dst, uint64_t value);
  uint32_t repack_double(uint64_t& dst, uint64_t value, bool flush_to_zero, bool ah);

  // Users read the current pointers and the mode fields directly.
  VFP_ExceptionSink* sink;
  VFP_Operations* current_ops = nullptr;
  VFP_Operations_ADVSIMD* advsimd_ops = nullptr;
  VFP_General_Implementations* general = nullptr;
  VFP_Operations* dn_forced_ops = nullptr;
  VFP_Operations_ADVSIMD* bf16_ops = nullptr;
  VFP_Operations* standard_ops = nullptr;
  bool ahp = false;
  int32_t rmode = 0;
  bool dn = false;
  bool fz = false;
  bool fz16 = false;
  bool ah = false;
  bool fiz = false;
  bool nep = false;
  bool ebf = false;
  uint32_t trap_enables = 0;
  bool underflow_trap_effective = false;
  bool has_fp16;
  uint32_t nscale = 0;
  uint32_t lscale = 0;  // the product scale of the scaled operations
  uint32_t lscale2 = 0;
  bool osc = false;
  bool osm = false;  // overflow saturation of the scaled operations' flag-free rounding
  fp8_format_t f8s1 = E5M2;
  fp8_format_t f8s2 = E5M2;
  fp8_format_t f8d = E5M2;
  bool ebf_built = false;
  bool increased_precision_estimates;

  // Owned mode objects: [DN][FZ][FZ16][RMode], [FZ16][RMode], [FZ][RMode 0-3].
  VFP_Operations* ops_table[2][2][2][5] = {};
  VFP_Operations_ADVSIMD* advsimd_table[2][5] = {};
  std::unique_ptr<VFP_Operations_ADVSIMD> ebf_table[2][4];
  std::unique_ptr<VFP_Operations_ADVSIMD> round_to_odd_ops;

 private:
  void release_objects();
  static int32_t clamp_rmode(int32_t v) { return v < 0 ? 0 : (v > 4 ? 4 : v); }
};

// Inline: the far-atomic path loads a standard value before every operation. The fields come
// from fixed-width bit fields and the objects they select are always built, so the pointers are
// plain table loads.
inline void VFP_Context::load_standard_value(uint32_t control) {
  const uint32_t v =
      (control & ((1u << 24) | 1u)) ? (control | 0x3000001u) : (control | 0x2000000u);
  trap_enables = 0;
  underflow_trap_effective = false;
  const int32_t r = int32_t((v >> 22) & 3);
  const bool z = (v >> 24) & 1;
  const bool h = has_fp16 && ((v >> 19) & 1);
  rmode = r;
  dn = true;
  fz = z;
  ah = false;
  fiz = v & 1;
  nep = (v >> 2) & 1;
  ebf = ((v >> 13) & 1) && ebf_built;
  fz16 = h;
  nscale = lscale = lscale2 = 0;
  osc = osm = false;
  f8s1 = f8s2 = f8d = E5M2;
  ahp = (v >> 26) & 1;
  current_ops = dn_forced_ops = ops_table[1][z][h][r];
  advsimd_ops = advsimd_table[h][0];
  bf16_ops = ebf ? ebf_table[z][r].get() : round_to_odd_ops.get();
  standard_ops = ops_table[1][0][0][0];
}

// Factories of the mode objects (one per group of template instances, spread over several
// translation units to keep build time and object size in check).
VFP_Operations* make_scalar_ops(VFP_Context* ctx, bool dn, bool fz, bool fz16, int rmode);
VFP_Operations_ADVSIMD* make_vector_ops(VFP_Context* ctx, bool fz, bool fz16, int rmode);

}  // namespace vfp
}  // namespace kt
