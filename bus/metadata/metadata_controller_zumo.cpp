/*
 * Lets a debugger read and write memory tags through a debug memory space in which each address
 * stands for the tag of its granule. The constructor declares the space with one block and hooks
 * two static callbacks into that block. Both work directly on the shared TagStorageMap, so a
 * debugger's write changes the controller's own tags. A separate helper asks a debug object for
 * its trace interface.
 */
#include "bus/metadata/metadata_controller_zumo.h"

#include "bus/metadata/tag_storage_map.h"
#include "framework/component/system_version.h"
#include "trace/component_trace.h"

namespace pv {
namespace MetaData {

// The map is held by reference and must outlive this object.
MDController_Zumo::MDController_Zumo(const char* instanceName, mn::SimulationContext* context, TagStorageMap& tags)
    : kt::ZumoInterface(instanceName, context), tags_(tags)
{
    features().targetName = "MetaDataController";
    features().targetVersion = mn::kSystemVersionText;
    AddMemorySpace("MetaDataControllerMemory", "MetadataMemory held in storage provided by MetaDataController", 0, 8,
                   0x100000000000000ull, 0, 0, 0, 0, 0);
    const uint32_t multiples[32] = {1, 2, 4, 8};
    mn::MemoryBlockEntry* block =
        AddMemoryBlock(0, "MetaDataMemory", "Memory block containing metadata", 0xFFFF, 0, 0x100000000000000ull, 0,
                       rezoza::ZUMO_MEM_ReadWrite, multiples, nullptr, 0, 0);
    if (block != nullptr) {
        // The callbacks are static, so each is paired with this, which comes back as their self
        // argument.
        block->readMaus = {this, &MDController_Zumo::readBlock};
        block->writeMaus = {this, &MDController_Zumo::writeBlock};
    }
}

MDController_Zumo::~MDController_Zumo() = default;

// One unit per address: consecutive addresses of a granule show the same tag byte, written mark
// included. A bulk request (more than one unit) carries raw bytes instead of 64-bit elements.
::AccessFuncResult MDController_Zumo::readBlock(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count,
                                                  void* buffer, bool, mn::MemoryAccessRequest* request)
{
    TagStorageMap& tags = static_cast<MDController_Zumo*>(self)->tags_;
    if (request != nullptr && request->mauCount > 1) {
        for (uint64_t i = 0; i < request->mauCount; ++i)
            static_cast<uint8_t*>(buffer)[i] = *tags.tagAddress(offset + i);
        request->mausDone = request->mauCount;
        return 0;
    }
    // A missing request or a zero bytesPerMau counts as 1; count 4 with bytesPerMau 2 gives eight
    // elements. Only the first byte of each 64-bit element is set, the other seven keep their old
    // contents.
    const uint64_t n = uint64_t(count) * (request != nullptr && request->bytesPerMau != 0 ? request->bytesPerMau : 1);
    for (uint64_t i = 0; i < n; ++i)
        *reinterpret_cast<uint8_t*>(static_cast<uint64_t*>(buffer) + i) = *tags.tagAddress(offset + i);
    return 0;
}

::AccessFuncResult MDController_Zumo::writeBlock(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count,
                                                   void* buffer, bool, mn::MemoryAccessRequest* request)
{
    TagStorageMap& tags = static_cast<MDController_Zumo*>(self)->tags_;
    if (request != nullptr && request->mauCount > 1) {
        for (uint64_t i = 0; i < request->mauCount; ++i)
            *tags.tagAddress(offset + i) = static_cast<const uint8_t*>(buffer)[i];
        request->mausDone = request->mauCount;
        return 0;
    }
    const uint64_t n = uint64_t(count) * (request != nullptr && request->bytesPerMau != 0 ? request->bytesPerMau : 1);
    // Addresses of one granule share a tag byte, so the last value written to a granule stays.
    for (uint64_t i = 0; i < n; ++i)
        *tags.tagAddress(offset + i) = static_cast<uint8_t>(static_cast<const uint64_t*>(buffer)[i]);
    return 0;
}

} // namespace MetaData
} // namespace pv

namespace mn {

ComponentTrace* obtainComponentTrace(rezoza::CAInterface* object)
{
    if (object == nullptr)
        return nullptr;
    // The cast relies on the interface name for the type; null stays null, which
    // publishMetaDataTraceSources accepts.
    return static_cast<ComponentTrace*>(object->ObtainInterface("mn.ComponentTrace", 0, nullptr));
}

} // namespace mn
