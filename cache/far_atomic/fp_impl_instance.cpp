// The process's far-atomic executor and its installation on the bus's hook. This unit is linked
// into every program as an object file, never taken from an archive: nothing references it, so
// an archive member would be dropped together with these initialisers.
#include "cache/far_atomic/far_atomic_fp_executor.h"

namespace far_atomic {

FarAtomicFPImpl fp_impl_instance;

namespace {

class InstalledExecutor final : public FarAtomicFPHook
{
public:
    bool execute8(uint8_t& result, far_atomic_op_t op, uint8_t a, uint8_t b, uint32_t control) override
    {
        return fp_impl_instance.execute8(result, op, a, b, control);
    }
    bool execute16(uint16_t& result, far_atomic_op_t op, uint16_t a, uint16_t b, uint32_t control) override
    {
        return fp_impl_instance.execute16(result, op, a, b, control);
    }
    bool execute32(uint32_t& result, far_atomic_op_t op, uint32_t a, uint32_t b, uint32_t control) override
    {
        return fp_impl_instance.execute32(result, op, a, b, control);
    }
    bool execute64(uint64_t& result, far_atomic_op_t op, uint64_t a, uint64_t b, uint32_t control) override
    {
        return fp_impl_instance.execute64(result, op, a, b, control);
    }
};

// Defined after the executor: installed once it is built, taken off again before it is destroyed,
// so a far atomic from another unit's static initialiser or destructor is declined, never run on
// an executor that does not exist.
class Installation
{
public:
    Installation() : replaced_(FarAtomicFPHook::install(&hook_)) {}
    ~Installation()
    {
        if (&FarAtomicFPHook::instance() == &hook_)
            FarAtomicFPHook::install(replaced_);
    }

private:
    InstalledExecutor hook_;
    FarAtomicFPHook* replaced_;
};

Installation installation;

} // namespace

} // namespace far_atomic
