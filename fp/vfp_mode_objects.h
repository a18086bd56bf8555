// Construction of the mode objects, one group of template instances per translation unit.
#pragma once

#include <stdexcept>

#include "fp/vfp_context.h"
#include "fp/vfp_implementation.h"

namespace kt {
namespace vfp {

template <int RM>
VFP_Operations* make_scalar_ops_for_mode(VFP_Context* ctx, bool dn, bool fz, bool fz16) {
  switch ((dn ? 4 : 0) | (fz ? 2 : 0) | (fz16 ? 1 : 0)) {
    case 0:
      return new VFP_ModeObject<VFP_Operations, 0, 0, 0, RM>(ctx);
    case 1:
      return new VFP_ModeObject<VFP_Operations, 0, 0, 1, RM>(ctx);
    case 2:
      return new VFP_ModeObject<VFP_Operations, 0, 1, 0, RM>(ctx);
    case 3:
      return new VFP_ModeObject<VFP_Operations, 0, 1, 1, RM>(ctx);
    case 4:
      return new VFP_ModeObject<VFP_Operations, 1, 0, 0, RM>(ctx);
    case 5:
      return new VFP_ModeObject<VFP_Operations, 1, 0, 1, RM>(ctx);
    case 6:
      return new VFP_ModeObject<VFP_Operations, 1, 1, 0, RM>(ctx);
    default:
      return new VFP_ModeObject<VFP_Operations, 1, 1, 1, RM>(ctx);
  }
}

// The vector instances that exist: FZ 1 with either FZ16 and modes 0-4, FZ 0 with FZ16 1 and
// modes 0-3, and round to odd with FZ and FZ16 set. All have default NaN on.
template <int RM>
VFP_Operations_ADVSIMD* make_vector_ops_for_mode(VFP_Context* ctx, bool fz, bool fz16) {
  if (RM == 5) {
    if (fz && fz16) return new VFP_ModeObject<VFP_Operations_ADVSIMD, 1, 1, 1, 5>(ctx);
  } else if (fz) {
    if (fz16) return new VFP_ModeObject<VFP_Operations_ADVSIMD, 1, 1, 1, RM>(ctx);
    return new VFP_ModeObject<VFP_Operations_ADVSIMD, 1, 1, 0, RM>(ctx);
  } else if (fz16 && RM != 4) {
    return new VFP_ModeObject<VFP_Operations_ADVSIMD, 1, 0, 1, RM>(ctx);
  }
  throw std::invalid_argument("kt::vfp: no vector operation object for this mode combination");
}

}  // namespace vfp
}  // namespace kt
