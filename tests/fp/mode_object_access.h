// The context's prebuilt mode objects as their concrete classes, for tests of the members
// that are not slots.
#pragma once

#include "fp/vfp_context.h"
#include "fp/vfp_implementation.h"

namespace fptest {

template <int DN, int FZ, int FZ16, int RM>
kt::vfp::VFP_ModeObject<kt::vfp::VFP_Operations, DN, FZ, FZ16, RM>* scalar_object(
    kt::vfp::VFP_Context& ctx) {
  return static_cast<kt::vfp::VFP_ModeObject<kt::vfp::VFP_Operations, DN, FZ, FZ16, RM>*>(
      ctx.ops_table[DN][FZ][FZ16][RM]);
}

// Vector objects with flush to zero on (the ones every context builds for modes 0-4).
template <int FZ16, int RM>
kt::vfp::VFP_ModeObject<kt::vfp::VFP_Operations_ADVSIMD, 1, 1, FZ16, RM>* vector_object(
    kt::vfp::VFP_Context& ctx) {
  return static_cast<kt::vfp::VFP_ModeObject<kt::vfp::VFP_Operations_ADVSIMD, 1, 1, FZ16, RM>*>(
      ctx.advsimd_table[FZ16][RM]);
}

}  // namespace fptest
