// The far-atomic floating-point executor: computes the new memory value of the floating-point far
// atomics (codes 17 to 26) with the floating-point library, in the mode that the requester's
// control value selects, and discards the exceptions the operations raise.
#pragma once

#include "bus/far_atomic_request.h"
#include "fp/vfp_context.h"
#include "fp/vfp_exception_sink.h"

#include <cstdint>

namespace far_atomic {

// Takes every report of the library and keeps none: the requester of a far atomic is told
// nothing of flags or traps, and no result is taken over.
class NullFPExceptionSink : public kt::vfp::VFP_ExceptionSink
{
public:
    void set_result_flags(uint32_t) override {}
    void raise(uint32_t, uint32_t) override {}
    void reserved_slot3() override {}
    void report(uint32_t) override {}
    bool query(uint32_t, uint32_t, uint32_t) override { return false; }
    bool before_compare_result() override { return false; }
    bool override_conversion_result() override { return false; }
    bool override_compare_result() override { return false; }
};

class FarAtomicFPImpl
{
public:
    FarAtomicFPImpl() = default;
    virtual ~FarAtomicFPImpl() = default;
    FarAtomicFPImpl(const FarAtomicFPImpl&) = delete;
    FarAtomicFPImpl& operator=(const FarAtomicFPImpl&) = delete;

    // True with result set when op is one of the width's codes (17 to 21 in the width's own
    // format, 22 to 26 in bfloat16 at 16 bits only); false leaves result untouched. control
    // selects rounding (bits 23:22), flushing (FZ bit 24, FIZ bit 0, FZ16 bit 19) and the rest of
    // the standard mode; the default NaN is always on and no exception traps. Safe to call from
    // several threads at once: each thread computes in a mode context of its own.
    bool execute8(uint8_t& result, far_atomic_op_t op, uint8_t a, uint8_t b, uint32_t control);
    bool execute16(uint16_t& result, far_atomic_op_t op, uint16_t a, uint16_t b, uint32_t control);
    bool execute32(uint32_t& result, far_atomic_op_t op, uint32_t a, uint32_t b, uint32_t control);
    bool execute64(uint64_t& result, far_atomic_op_t op, uint64_t a, uint64_t b, uint32_t control);
};

// The one executor of the process, built before main and destroyed at exit; the bus reaches it
// through FarAtomicFPHook, on which it is installed for that time.
extern FarAtomicFPImpl fp_impl_instance;

} // namespace far_atomic
