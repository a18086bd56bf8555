// The metadata controller's component-debug object: its tag storage as the memory space
// "MetaDataControllerMemory", one byte per address (the tag byte of the address's granule).
#pragma once

#include "debug/zumo/peripheral_debug_adapter.h"

namespace mn {
class ComponentTrace;
}

namespace pv {
namespace MetaData {

class TagStorageMap;

class MDController_Zumo : public kt::ZumoInterface
{
public:
    MDController_Zumo(const char* instanceName, mn::SimulationContext* context, TagStorageMap& tags);
    ~MDController_Zumo() override;

private:
    static ::AccessFuncResult readBlock(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer,
                                          bool, mn::MemoryAccessRequest* request);
    static ::AccessFuncResult writeBlock(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count,
                                           void* buffer, bool, mn::MemoryAccessRequest* request);

    TagStorageMap& tags_;
};

} // namespace MetaData
} // namespace pv

namespace mn {
// The object's "mn.ComponentTrace" interface, or null when it offers none.
ComponentTrace* obtainComponentTrace(rezoza::CAInterface* object);
} // namespace mn
