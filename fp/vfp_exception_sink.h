// Receiver of the floating-point library's exceptions and result flags.
#pragma once

#include <cstdint>

namespace kt {
namespace vfp {

// Cumulative flag bits, and the same bits shifted left by 8 as trap-eligible events.
enum : uint32_t {
  FLAG_IOC = 0x01,
  FLAG_DZC = 0x02,
  FLAG_OFC = 0x04,
  FLAG_UFC = 0x08,
  FLAG_IXC = 0x10,
  FLAG_IDC = 0x80,
};

// Exception codes raised through the general object.
enum : uint32_t {
  EXC_INVALID = 0x101,
  EXC_DIVIDE_BY_ZERO = 0x202,
  EXC_OVERFLOW = 0x404,
  EXC_UNDERFLOW = 0x808,
  EXC_INEXACT = 0x1010,
  EXC_INPUT_DENORMAL = 0x8080,
  EXC_UNDERFLOW_FLAG_ONLY = 0x008,
};

class VFP_ExceptionSink {
 public:
  virtual ~VFP_ExceptionSink() = default;
  // A comparison's NZCV (8 less, 6 equal, 2 greater, 3 unordered) or a conversion's exactness
  // (4 exact, 0 not).
  virtual void set_result_flags(uint32_t code) = 0;
  // Flags to accumulate and the subset that traps (same bit positions plus 8).
  virtual void raise(uint32_t cumulative, uint32_t trapped) = 0;
  // Not called by the library.
  virtual void reserved_slot3() {}
  // 8: a result was flushed to zero under alternate handling.
  virtual void report(uint32_t code) = 0;
  // Reached only through a forwarder that nothing calls.
  virtual bool query(uint32_t, uint32_t, uint32_t) { return false; }
  // Called before every comparison result; the answer is ignored.
  virtual bool before_compare_result() = 0;
  // True keeps the library from delivering a conversion's exactness.
  virtual bool override_conversion_result() = 0;
  // True keeps the library from delivering a comparison's flags.
  virtual bool override_compare_result() = 0;
};

}  // namespace vfp
}  // namespace kt
