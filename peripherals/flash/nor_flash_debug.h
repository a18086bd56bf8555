// The NOR flash on the component debug interface: one memory space showing the contents as they
// are stored. A debugger sees array data even while the bus answers status or query reads, and
// its writes change storage directly, as a loader does; addresses at or beyond the flash's size
// wrap to its start.
#pragma once

#include "debug/zumo/peripheral_debug_adapter.h"

namespace IntelStrataFlashJ3_NS {

class IntelStrataFlashJ3;

class IntelStrataFlashJ3_Zumo : public kt::ZumoInterface
{
public:
    IntelStrataFlashJ3_Zumo(IntelStrataFlashJ3& flash, mn::SimulationContext* context);
    ~IntelStrataFlashJ3_Zumo() override;

    // Space 0, "memory", with one block over the 4 GiB address range; added at the flash's init.
    void addMemorySpaces();

private:
    static AccessFuncResult readMemoryBlock(void* self, uint32_t spaceId, uint32_t blockIndex, uint64_t offset,
                                            uint32_t count, void* buffer, bool doSideEffects,
                                            mn::MemoryAccessRequest* request);
    static AccessFuncResult writeMemoryBlock(void* self, uint32_t spaceId, uint32_t blockIndex, uint64_t offset,
                                             uint32_t count, void* buffer, bool doSideEffects,
                                             mn::MemoryAccessRequest* request);

    IntelStrataFlashJ3& flash_;
    bool spacesAdded_ = false;
};

} // namespace IntelStrataFlashJ3_NS
