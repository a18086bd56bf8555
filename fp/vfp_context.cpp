#include "fp/vfp_context.h"

#include <stdexcept>

#include "fp/vfp_general.h"

namespace kt {
namespace vfp {

fp8_format_t decode_fp8_format(uint64_t value, unsigned hi, unsigned lo,
                               const VFP_FormatResolver* resolver) {
  uint32_t raw = uint32_t((value >> lo) & ((uint64_t(1) << (hi - lo + 1)) - 1));
  if (raw >= 2 && resolver) raw = resolver->resolve(raw);
  if (raw == 0) return E5M2;
  if (raw == 1) return E4M3;
  return other;
}

VFP_Context::VFP_Context(VFP_ExceptionSink* sink, bool has_fp16, bool increased_precision_estimates,
                         bool build_ebf)
    : sink(sink), has_fp16(has_fp16), increased_precision_estimates(increased_precision_estimates) {
  if (!sink)
    throw std::invalid_argument("kt::vfp: a floating-point context needs an exception sink");
  struct Cleanup {
    VFP_Context* c;
    bool done = false;
    ~Cleanup() {
      if (!done) c->release_objects();
    }
  } cleanup{this};
  for (int r = 0; r < 5; ++r)
    for (int z = 0; z < 2; ++z)
      for (int d = 0; d < 2; ++d) ops_table[d][z][0][r] = make_scalar_ops(this, d, z, false, r);
  if (has_fp16)
    for (int r = 0; r < 5; ++r)
      for (int z = 0; z < 2; ++z)
        for (int d = 0; d < 2; ++d) ops_table[d][z][1][r] = make_scalar_ops(this, d, z, true, r);
  for (int h = 0; h < 2; ++h)
    for (int r = 0; r < 5; ++r) advsimd_table[h][r] = make_vector_ops(this, true, h, r);
  round_to_odd_ops.reset(make_vector_ops(this, true, true, 5));
  ebf_built = build_ebf;
  if (build_ebf) {
    static const int order[8][2] = {{1, 0}, {1, 3}, {1, 1}, {1, 2}, {0, 0}, {0, 3}, {0, 1}, {0, 2}};
    for (const auto& zr : order)
      ebf_table[zr[0]][zr[1]].reset(make_vector_ops(this, zr[0], true, zr[1]));
  }
  reselect();
  general = new VFP_General_Implementations(this);
  cleanup.done = true;
}

void VFP_Context::release_objects() {
  delete general;
  general = nullptr;
  for (auto& d : ops_table)
    for (auto& z : d)
      for (auto& h : z)
        for (auto& op : h) {
          delete op;
          op = nullptr;
        }
  for (auto& h : advsimd_table)
    for (auto& op : h) {
      delete op;
      op = nullptr;
    }
  round_to_odd_ops.reset();
  for (int i = 7; i >= 0; --i) ebf_table[i / 4][i % 4].reset();
}

VFP_Context::~VFP_Context() { release_objects(); }

void VFP_Context::reselect() {
  current_ops = ops_table[dn][fz][fz16][rmode];
  advsimd_ops = advsimd_table[fz16][0];
  // Extended bfloat16 objects exist for modes 0-3 only; ties-away uses the nearest-even one.
  bf16_ops = ebf ? ebf_table[fz][rmode == 4 ? 0 : rmode].get() : round_to_odd_ops.get();
  dn_forced_ops = ops_table[1][fz][fz16][rmode];
  standard_ops = ops_table[1][0][0][0];
  if (!current_ops || !advsimd_ops || !bf16_ops || !dn_forced_ops || !standard_ops)
    throw std::logic_error("kt::vfp: mode selects an operation object that was not built");
}

void VFP_Context::set_dn(bool v) {
  dn = v;
  reselect();
}
void VFP_Context::set_fz(bool v) {
  fz = v;
  reselect();
}
void VFP_Context::set_fz16(bool v) {
  fz16 = v && has_fp16;
  reselect();
}
void VFP_Context::set_rmode(int32_t v) {
  rmode = clamp_rmode(v);
  reselect();
}
void VFP_Context::set_ebf(bool v) {
  ebf = v && ebf_built;
  reselect();
}

VFP_Operations_ADVSIMD* VFP_Context::advsimd_ops_for(int32_t mode) const {
  return advsimd_table[fz16][clamp_rmode(mode)];
}

void VFP_Context::load_fpcr(uint32_t control, bool extended_controls, bool restricted_mode) {
  trap_enables = (control >> 8) & 0x9f;
  underflow_trap_effective = (control & (1u << 11)) && !restricted_mode;
  rmode = int32_t((control >> 22) & 3);
  dn = (control >> 25) & 1;
  fz = (control >> 24) & 1;
  fiz = (control & 1) && extended_controls;
  ah = (control & 2) && extended_controls;
  nep = (control & 4) && extended_controls && !restricted_mode;
  ebf = (control & (1u << 13)) && extended_controls && ebf_built;
  if (has_fp16) fz16 = (control >> 19) & 1;
  ahp = (control >> 26) & 1;
  reselect();
}

void VFP_Context::load_fpmr(uint64_t value, const VFP_FormatResolver* resolver) {
  nscale = uint32_t((value >> 24) & 0xff);
  lscale = uint32_t((value >> 16) & 0x7f);
  lscale2 = uint32_t((value >> 32) & 0x3f);
  osc = (value >> 15) & 1;
  osm = (value >> 14) & 1;
  f8s1 = decode_fp8_format(value, 2, 0, resolver);
  f8s2 = decode_fp8_format(value, 5, 3, resolver);
  f8d = decode_fp8_format(value, 8, 6, resolver);
}

void VFP_Context::raise_invalid(bool t) { general->raise(EXC_INVALID, t); }
void VFP_Context::raise_divide_by_zero(bool t) { general->raise(EXC_DIVIDE_BY_ZERO, t); }
void VFP_Context::raise_overflow(bool t) { general->raise(EXC_OVERFLOW, t); }
void VFP_Context::raise_inexact(bool t) { general->raise(EXC_INEXACT, t); }
void VFP_Context::raise_input_denormal(bool t) { general->raise(EXC_INPUT_DENORMAL, t); }
void VFP_Context::raise_underflow_trappable(bool t) { general->raise(EXC_UNDERFLOW, t); }
void VFP_Context::raise_underflow(bool t) {
  general->raise(EXC_UNDERFLOW_FLAG_ONLY, t);
  if (ah) {
    general->raise(EXC_INEXACT, t);
    general->report(8);
  }
}

}  // namespace vfp
}  // namespace kt
