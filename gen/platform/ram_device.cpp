#include "gen/platform/ram_device.h"

#include "gen/platform/port_wiring.h"

#include <algorithm>
#include <cstring>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {
} // namespace

Component_RAMDevice::Component_RAMDevice(const char* instanceName, mn::SimulationContext* context,
                                           const mn::Params& params)
    : GeneratedComponent(RAMDevice_description, instanceName, context, params)
{
    construct(true);
}

// The bus slave spans the device and takes its latencies, whatever was given for it.
void Component_RAMDevice::fixSubInstanceParameters(uint32_t, mn::Params& c)
{
    mn::ParameterValue(c, "size").assign(givenInt("size"));
    mn::ParameterValue(c, "read_latency").assign(givenInt("read_latency"));
    mn::ParameterValue(c, "write_latency").assign(givenInt("write_latency"));
}

// The bus slave holds the memory; the device reaches it only through its control.
void Component_RAMDevice::connectSubInstancePorts()
{
    PortWiring w(*this, {{"bus_slave_control", &slaveControl_}});
    w.connect("self.pvbus", "bus_slave.pvbus_s");
    w.connect("self.bus_slave_control", "bus_slave.control");
    w.finish();
}

// Plain memory over the whole size, filled with the two patterns until written.
void Component_RAMDevice::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    slaveControl_.setFillPattern(static_cast<uint32_t>(parameterBits(kFill1Id)),
                                 static_cast<uint32_t>(parameterBits(kFill2Id)));
    slaveControl_.setAccess(0, size(), pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    if (parameterBits(kAtomicOpsId)) {
        pv::slave_config_t config;
        config.enableOption5();
        slaveControl_.configure(&config);
    }
}

uint64_t Component_RAMDevice::size() const { return parameterBits(kSizeId); }

mn::ZumoBase* Component_RAMDevice::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_RAMDevice_Zumo(this, engine);
}

AccessFuncResult Component_RAMDevice::debugReadContents(uint32_t, uint32_t, uint64_t address, uint32_t count,
                                                         void* buffer, bool, mn::MemoryAccessRequest* request)
{
    return transfer(true, address, count, buffer, request);
}

AccessFuncResult Component_RAMDevice::debugWriteContents(uint32_t, uint32_t, uint64_t address, uint32_t count,
                                                          void* buffer, bool, mn::MemoryAccessRequest* request)
{
    return transfer(false, address, count, buffer, request);
}

AccessFuncResult Component_RAMDevice::transfer(bool reading, uint64_t address, uint32_t count, void* buffer,
                                                mn::MemoryAccessRequest* request)
{
    // A bulk request moves its bytes as one plain array; otherwise each byte has its own 64-bit
    // element in the caller's buffer.
    const bool bulk = request && request->mauCount > 1;
    const uint64_t bytes = bulk ? request->mauCount * request->bytesPerMau : count;
    if (bytes == 0)
        return 0;
    if (!buffer || (reading ? slaveControl_.getReadStorage.isUnbound() : slaveControl_.getWriteStorage.isUnbound()))
        return 1;
    const uint64_t memorySize = size();
    uint64_t a = memorySize ? address % memorySize : address;
    uint64_t done = 0;
    while (done < bytes) {
        // The provider moves end past the storage that starts at a; 0 is the end of the address
        // space. A pointer alone promises one byte.
        uint64_t end = a + 1;
        const uint8_t* from = nullptr;
        uint8_t* to = nullptr;
        if (reading)
            from = slaveControl_.getReadStorage(a, &end);
        else
            to = slaveControl_.getWriteStorage(a, &end);
        if (!(reading ? from != nullptr : to != nullptr) || (end != 0 && end <= a))
            break;
        uint64_t piece = std::min(end - a, bytes - done);
        // Never past the end of the memory: the next byte is address 0 again.
        if (memorySize)
            piece = std::min(piece, memorySize - a);
        if (bulk) {
            uint8_t* raw = static_cast<uint8_t*>(buffer) + done;
            if (reading)
                std::memcpy(raw, from, piece);
            else
                std::memcpy(to, raw, piece);
        } else {
            uint64_t* elements = static_cast<uint64_t*>(buffer) + done;
            for (uint64_t i = 0; i < piece; ++i) {
                if (reading)
                    elements[i] = from[i];
                else
                    to[i] = static_cast<uint8_t>(elements[i]);
            }
        }
        done += piece;
        a += piece;
        if (memorySize && a == memorySize)
            a = 0;
    }
    if (bulk)
        request->mausDone = request->bytesPerMau ? done / request->bytesPerMau : 0;
    return done == bytes ? 0 : 1;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
