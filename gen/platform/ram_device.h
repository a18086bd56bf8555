// The RAM device: a memory on the bus whose contents are its bus slave's storage. A debugger reads
// and writes them through the "ram_contents" space of its adapter, in the storage pieces the bus
// slave hands out.
#pragma once

#include "gen/platform/bus_protocol_ports.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_RAMDevice : public GeneratedComponent
{
public:
    Component_RAMDevice(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return RAMDevice_description; }

    // The memory size in bytes; 0 means 2^64, as the bus slave reads it.
    uint64_t size() const;

    // The block functions of "ram_contents": count bytes in 64-bit elements, or with a bulk
    // request its count of bytes as a plain array, from address on; the address taken modulo the
    // size, wrapping to 0 at the end. 1 when the storage cannot serve every byte asked for.
    AccessFuncResult debugReadContents(uint32_t spaceId, uint32_t blockIndex, uint64_t address, uint32_t count,
                                       void* buffer, bool doSideEffects, mn::MemoryAccessRequest* request);
    AccessFuncResult debugWriteContents(uint32_t spaceId, uint32_t blockIndex, uint64_t address, uint32_t count,
                                        void* buffer, bool doSideEffects, mn::MemoryAccessRequest* request);

    // The storage provider: connected to the bus slave's "control".
    PVBusSlaveControl_39& slaveControl() { return slaveControl_; }

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kSizeId{*this, "size"};
    const ParameterId kFill1Id{*this, "fill1"};
    const ParameterId kFill2Id{*this, "fill2"};
    const ParameterId kAtomicOpsId{*this, "enable_atomic_ops"};

    AccessFuncResult transfer(bool reading, uint64_t address, uint32_t count, void* buffer,
                              mn::MemoryAccessRequest* request);

    PVBusSlaveControl_39 slaveControl_;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
