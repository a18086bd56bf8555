#include "cache/far_atomic/far_atomic_fp_executor.h"

#include "fp/vfp_general.h"
#include "fp/vfp_operations.h"

#include <memory>

namespace far_atomic {

namespace {

bool isFloatingPoint(far_atomic_op_t op) { return op >= atomic_impdef_17 && op <= atomic_impdef_26; }

// 1 the plain maximum or minimum, 2 the number-preferring one.
constexpr int kPlain = 1;
constexpr int kNumberPreferring = 2;

// One thread's mode context. Only that thread's far atomics touch it and no operation changes
// its mode, so the mode loaded for the same control value last time is still there.
struct ThreadContext
{
    NullFPExceptionSink sink;
    kt::vfp::VFP_Context context{&sink, /*has_fp16=*/true, /*increased_precision_estimates=*/true,
                                 /*build_ebf=*/true};
    // The control value whose mode the context holds; none (above 32 bits) at first.
    uint64_t loadedControl = ~uint64_t(0);

    kt::vfp::VFP_Context& load(uint32_t control)
    {
        if (control != loadedControl) {
            context.load_standard_value(control);
            loadedControl = control;
        }
        return context;
    }
};

// Trivially destructible, so it can still be read once the thread's destructors have run.
struct ThreadSlot
{
    ThreadContext* context = nullptr;
    bool released = false;
};
thread_local ThreadSlot slot;

struct ThreadOwner
{
    std::unique_ptr<ThreadContext> context;
    ~ThreadOwner()
    {
        slot.context = nullptr;
        slot.released = true;
    }
};
thread_local ThreadOwner owner;

// The first call of a thread builds its context. A call made while the thread is ending, after
// its context is gone, computes in one built for that call alone.
template <typename Operation>
__attribute__((noinline)) auto run_without_context(uint32_t control, Operation operation)
{
    if (!slot.released) {
        owner.context = std::make_unique<ThreadContext>();
        slot.context = owner.context.get();
        return operation(slot.context->load(control));
    }
    ThreadContext once;
    return operation(once.load(control));
}

template <typename Operation>
inline auto run_in_mode(uint32_t control, Operation operation)
{
    if (__builtin_expect(slot.context != nullptr, 1))
        return operation(slot.context->load(control));
    return run_without_context(control, operation);
}

} // namespace

bool FarAtomicFPImpl::execute8(uint8_t&, far_atomic_op_t, uint8_t, uint8_t, uint32_t)
{
    return false; // there is no 8-bit floating-point format
}

bool FarAtomicFPImpl::execute16(uint16_t& result, far_atomic_op_t op, uint16_t a, uint16_t b, uint32_t control)
{
    if (!isFloatingPoint(op))
        return false;
    result = run_in_mode(control, [op, a, b](kt::vfp::VFP_Context& context) -> uint16_t {
        kt::vfp::VFP_General_Implementations& general = *context.general;
        switch (op) {
        case atomic_impdef_17: return context.current_ops->add_half(a, b);
        case atomic_impdef_18: return general.max_half(a, b, kPlain, true);
        case atomic_impdef_19: return general.min_half(a, b, kPlain, true);
        case atomic_impdef_20: return general.max_half(a, b, kNumberPreferring, true);
        case atomic_impdef_21: return general.min_half(a, b, kNumberPreferring, true);
        case atomic_impdef_22: return context.current_ops->bf16_add(a, b);
        case atomic_impdef_23: return general.max_bf16(a, b, kPlain);
        case atomic_impdef_24: return general.min_bf16(a, b, kPlain);
        case atomic_impdef_25: return general.max_bf16(a, b, kNumberPreferring);
        default: return general.min_bf16(a, b, kNumberPreferring);
        }
    });
    return true;
}

bool FarAtomicFPImpl::execute32(uint32_t& result, far_atomic_op_t op, uint32_t a, uint32_t b, uint32_t control)
{
    if (op < atomic_impdef_17 || op > atomic_impdef_21)
        return false;
    result = run_in_mode(control, [op, a, b](kt::vfp::VFP_Context& context) -> uint32_t {
        kt::vfp::VFP_General_Implementations& general = *context.general;
        switch (op) {
        case atomic_impdef_17: return context.current_ops->add_single(a, b);
        case atomic_impdef_18: return general.max_single(a, b, kPlain, true);
        case atomic_impdef_19: return general.min_single(a, b, kPlain, true);
        case atomic_impdef_20: return general.max_single(a, b, kNumberPreferring, true);
        default: return general.min_single(a, b, kNumberPreferring, true);
        }
    });
    return true;
}

bool FarAtomicFPImpl::execute64(uint64_t& result, far_atomic_op_t op, uint64_t a, uint64_t b, uint32_t control)
{
    if (op < atomic_impdef_17 || op > atomic_impdef_21)
        return false;
    result = run_in_mode(control, [op, a, b](kt::vfp::VFP_Context& context) -> uint64_t {
        kt::vfp::VFP_General_Implementations& general = *context.general;
        switch (op) {
        case atomic_impdef_17: return context.current_ops->add_double(a, b);
        case atomic_impdef_18: return general.max_double(a, b, kPlain, true);
        case atomic_impdef_19: return general.min_double(a, b, kPlain, true);
        case atomic_impdef_20: return general.max_double(a, b, kNumberPreferring, true);
        default: return general.min_double(a, b, kNumberPreferring, true);
        }
    });
    return true;
}

} // namespace far_atomic
