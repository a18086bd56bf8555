// Mode objects rounding in mode 2.
#include "fp/vfp_mode_objects.h"

namespace kt {
namespace vfp {

template VFP_Operations* make_scalar_ops_for_mode<2>(VFP_Context*, bool, bool, bool);
template VFP_Operations_ADVSIMD* make_vector_ops_for_mode<2>(VFP_Context*, bool, bool);

}  // namespace vfp
}  // namespace kt
