// The vector operation objects of a context, each with the template numbers it was built with.
#pragma once

#include <vector>

#include "fp/vfp_context.h"
#include "fp/vfp_operations.h"

namespace fptest {

struct VectorObject {
  const char* name;
  kt::vfp::VFP_Operations_ADVSIMD* ops;
  int rm;
  bool fz, fz16;  // FZ for single and double, FZ16 for half
};

// Every distinct vector instance: FZ 1 with FZ16 0 or 1 (modes 0-4), FZ 0 with FZ16 1 (modes
// 0-3) and the round-to-odd object.
inline std::vector<VectorObject> vector_objects(kt::vfp::VFP_Context& c) {
  std::vector<VectorObject> v;
  for (int r = 0; r < 5; ++r) v.push_back({"fz", c.advsimd_table[1][r], r, true, true});
  for (int r = 0; r < 5; ++r) v.push_back({"fz16_0", c.advsimd_table[0][r], r, true, false});
  for (int r = 0; r < 4; ++r) v.push_back({"fz0", c.ebf_table[0][r].get(), r, false, true});
  v.push_back({"odd", c.round_to_odd_ops.get(), 5, true, true});
  return v;
}

}  // namespace fptest
