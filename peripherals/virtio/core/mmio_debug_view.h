// The debugger's view of a virtio MMIO transport: the registers of the layout in force with
// their named bits (feature, interrupt and status names of the device class), read and written
// through the transport's own register operations, side effects included.
#pragma once

#include "debug/zumo/peripheral_debug_adapter.h"

#include <string>

namespace virtio_v1 {

class MmioRegisters;
class VirtioDevice;

class VirtioMMIODeviceZumo : public kt::ZumoInterface
{
public:
    VirtioMMIODeviceZumo(const std::string& instanceName, mn::SimulationContext* context, MmioRegisters& registers,
                         const VirtioDevice& device);

private:
    static AccessFuncResult readRegister(void* self, uint32_t offset, void* value, bool doSideEffects);
    static AccessFuncResult writeRegister(void* self, uint32_t offset, void* value, bool doSideEffects);

    MmioRegisters& registers_;
};

} // namespace virtio_v1
