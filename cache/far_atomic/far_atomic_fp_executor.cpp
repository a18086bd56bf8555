#include "cache/far_atomic/far_atomic_fp_executor.h"

#include "fp/vfp_general.h"
#include "fp/vfp_operations.h"

namespace far_atomic {

namespace {

bool isFloatingPoint(far_atomic_op_t op) { return op >= atomic_impdef_17 && op <= atomic_impdef_26; }

// 1 the plain maximum or minimum, 2 the number-preferring one.
constexpr int kPlain = 1;
constexpr int kNumberPreferring = 2;

} // namespace

FarAtomicFPImpl::FarAtomicFPImpl()
    : context(new kt::vfp::VFP_Context(&sink, /*has_fp16=*/true, /*increased_precision_estimates=*/true,
                                       /*build_ebf=*/true))
{
}

// Members go in reverse: the mutex, then the context with every operation object it made.
FarAtomicFPImpl::~FarAtomicFPImpl() = default;

// Nothing but this executor touches the context and no operation changes its mode, so the mode
// loaded for the same control value last time is still there: loading it again would change
// nothing.
void FarAtomicFPImpl::loadMode(uint32_t control)
{
    if (control == loadedControl)
        return;
    context->load_standard_value(control);
    loadedControl = control;
}

bool FarAtomicFPImpl::execute8(uint8_t&, far_atomic_op_t, uint8_t, uint8_t, uint32_t)
{
    return false; // there is no 8-bit floating-point format
}

bool FarAtomicFPImpl::execute16(uint16_t& result, far_atomic_op_t op, uint16_t a, uint16_t b, uint32_t control)
{
    if (!isFloatingPoint(op))
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    loadMode(control);
    kt::vfp::VFP_General_Implementations& general = *context->general;
    switch (op) {
    case atomic_impdef_17: result = context->current_ops->add_half(a, b); break;
    case atomic_impdef_18: result = general.max_half(a, b, kPlain, true); break;
    case atomic_impdef_19: result = general.min_half(a, b, kPlain, true); break;
    case atomic_impdef_20: result = general.max_half(a, b, kNumberPreferring, true); break;
    case atomic_impdef_21: result = general.min_half(a, b, kNumberPreferring, true); break;
    case atomic_impdef_22: result = context->current_ops->bf16_add(a, b); break;
    case atomic_impdef_23: result = general.max_bf16(a, b, kPlain); break;
    case atomic_impdef_24: result = general.min_bf16(a, b, kPlain); break;
    case atomic_impdef_25: result = general.max_bf16(a, b, kNumberPreferring); break;
    default: result = general.min_bf16(a, b, kNumberPreferring); break;
    }
    return true;
}

bool FarAtomicFPImpl::execute32(uint32_t& result, far_atomic_op_t op, uint32_t a, uint32_t b, uint32_t control)
{
    if (op < atomic_impdef_17 || op > atomic_impdef_21)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    loadMode(control);
    kt::vfp::VFP_General_Implementations& general = *context->general;
    switch (op) {
    case atomic_impdef_17: result = context->current_ops->add_single(a, b); break;
    case atomic_impdef_18: result = general.max_single(a, b, kPlain, true); break;
    case atomic_impdef_19: result = general.min_single(a, b, kPlain, true); break;
    case atomic_impdef_20: result = general.max_single(a, b, kNumberPreferring, true); break;
    default: result = general.min_single(a, b, kNumberPreferring, true); break;
    }
    return true;
}

bool FarAtomicFPImpl::execute64(uint64_t& result, far_atomic_op_t op, uint64_t a, uint64_t b, uint32_t control)
{
    if (op < atomic_impdef_17 || op > atomic_impdef_21)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    loadMode(control);
    kt::vfp::VFP_General_Implementations& general = *context->general;
    switch (op) {
    case atomic_impdef_17: result = context->current_ops->add_double(a, b); break;
    case atomic_impdef_18: result = general.max_double(a, b, kPlain, true); break;
    case atomic_impdef_19: result = general.min_double(a, b, kPlain, true); break;
    case atomic_impdef_20: result = general.max_double(a, b, kNumberPreferring, true); break;
    default: result = general.min_double(a, b, kNumberPreferring, true); break;
    }
    return true;
}

} // namespace far_atomic
