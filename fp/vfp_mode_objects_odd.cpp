// The round-to-odd mode object and the factory entry points.
#include <stdexcept>
#include <string>

#include "fp/vfp_mode_objects.h"

namespace kt {
namespace vfp {

template VFP_Operations_ADVSIMD* make_vector_ops_for_mode<5>(VFP_Context*, bool, bool);

extern template VFP_Operations* make_scalar_ops_for_mode<0>(VFP_Context*, bool, bool, bool);
extern template VFP_Operations* make_scalar_ops_for_mode<1>(VFP_Context*, bool, bool, bool);
extern template VFP_Operations* make_scalar_ops_for_mode<2>(VFP_Context*, bool, bool, bool);
extern template VFP_Operations* make_scalar_ops_for_mode<3>(VFP_Context*, bool, bool, bool);
extern template VFP_Operations* make_scalar_ops_for_mode<4>(VFP_Context*, bool, bool, bool);
extern template VFP_Operations_ADVSIMD* make_vector_ops_for_mode<0>(VFP_Context*, bool, bool);
extern template VFP_Operations_ADVSIMD* make_vector_ops_for_mode<1>(VFP_Context*, bool, bool);
extern template VFP_Operations_ADVSIMD* make_vector_ops_for_mode<2>(VFP_Context*, bool, bool);
extern template VFP_Operations_ADVSIMD* make_vector_ops_for_mode<3>(VFP_Context*, bool, bool);
extern template VFP_Operations_ADVSIMD* make_vector_ops_for_mode<4>(VFP_Context*, bool, bool);

VFP_Operations* make_scalar_ops(VFP_Context* ctx, bool dn, bool fz, bool fz16, int rmode) {
  switch (rmode) {
    case 0:
      return make_scalar_ops_for_mode<0>(ctx, dn, fz, fz16);
    case 1:
      return make_scalar_ops_for_mode<1>(ctx, dn, fz, fz16);
    case 2:
      return make_scalar_ops_for_mode<2>(ctx, dn, fz, fz16);
    case 3:
      return make_scalar_ops_for_mode<3>(ctx, dn, fz, fz16);
    case 4:
      return make_scalar_ops_for_mode<4>(ctx, dn, fz, fz16);
    default:
      throw std::invalid_argument("kt::vfp: scalar operation objects round in modes 0-4");
  }
}

VFP_Operations_ADVSIMD* make_vector_ops(VFP_Context* ctx, bool fz, bool fz16, int rmode) {
  switch (rmode) {
    case 0:
      return make_vector_ops_for_mode<0>(ctx, fz, fz16);
    case 1:
      return make_vector_ops_for_mode<1>(ctx, fz, fz16);
    case 2:
      return make_vector_ops_for_mode<2>(ctx, fz, fz16);
    case 3:
      return make_vector_ops_for_mode<3>(ctx, fz, fz16);
    case 4:
      return make_vector_ops_for_mode<4>(ctx, fz, fz16);
    case 5:
      return make_vector_ops_for_mode<5>(ctx, fz, fz16);
    default:
      throw std::invalid_argument("kt::vfp: no vector operation object rounds in this mode");
  }
}

void operation_not_built(const char* name) {
  throw std::logic_error(std::string("kt::vfp: operation ") + name + " is not built yet");
}

}  // namespace vfp
}  // namespace kt
