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

// The scaled dot product of n pairs (2, 4 or 8; 2 or 4 with a half result) with its operands
// packed as the n p elements, the n q elements (single patterns) and the addend c.
inline uint64_t scaled_dot(kt::vfp::VFP_Operations* o, int n, bool half_result,
                           const uint64_t* x) {
  uint32_t p[8], q[8];
  for (int i = 0; i < n; ++i) {
    p[i] = uint32_t(x[i]);
    q[i] = uint32_t(x[n + i]);
  }
  const uint64_t c = x[2 * n];
  if (half_result)
    return n == 2 ? o->scaled_dot2_half(p, q, uint16_t(c)) : o->scaled_dot4_half(p, q, uint16_t(c));
  if (n == 2) return o->scaled_dot2_single(p, q, uint32_t(c));
  return n == 4 ? o->scaled_dot4_single(p, q, uint32_t(c)) : o->scaled_dot8_single(p, q, uint32_t(c));
}

}  // namespace fptest
