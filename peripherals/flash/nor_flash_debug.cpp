/*
 * Gives a debugger a memory view of the flash's stored bytes. addMemorySpaces registers one space
 * and one block, and hooks the two static callbacks to that block. Each callback recovers its
 * object from the self pointer and passes the access to the flash's readStorage or writeStorage,
 * so the command state machine is not involved and its state stays as it was. Those two functions
 * use one 64-bit element per byte, so the callbacks convert wherever the caller's buffer is
 * packed.
 */
#include "peripherals/flash/nor_flash_debug.h"

#include "peripherals/flash/nor_flash.h"

#include <vector>

namespace IntelStrataFlashJ3_NS {

IntelStrataFlashJ3_Zumo::IntelStrataFlashJ3_Zumo(IntelStrataFlashJ3& flash, mn::SimulationContext* context)
    : kt::ZumoInterface("IntelStrataFlashJ3", context), flash_(flash)
{
}

IntelStrataFlashJ3_Zumo::~IntelStrataFlashJ3_Zumo() = default;

void IntelStrataFlashJ3_Zumo::addMemorySpaces()
{
    // init runs once per simulation, but a second space of id 0 would only be refused.
    if (spacesAdded_)
        return;
    spacesAdded_ = true;
    AddMemorySpace("memory", "memory held in storage provided by IntelStrataFlashJ3", 0, 8, 0xFFFFFFFFull, 0, 0, 0, 0,
                   0);
    // The 28 entries not listed are zero.
    const uint32_t multiples[32] = {1, 2, 4, 8};
    mn::MemoryBlockEntry* block = AddMemoryBlock(0, "MetaDataMemory", "Memory block containing metadata", 0xFFFF, 0,
                                                 0x100000000ull, 0, rezoza::ZUMO_MEM_ReadWrite, multiples, nullptr, 0, 0);
    if (block != nullptr) {
        // The callbacks are static, so this travels with each one and comes back as its self
        // argument.
        block->readMaus = {this, &IntelStrataFlashJ3_Zumo::readMemoryBlock};
        block->writeMaus = {this, &IntelStrataFlashJ3_Zumo::writeMemoryBlock};
    }
}

// A bulk request (more than one MAU) carries raw bytes; otherwise one 64-bit value per MAU.
AccessFuncResult IntelStrataFlashJ3_Zumo::readMemoryBlock(void* self, uint32_t, uint32_t, uint64_t offset,
                                                          uint32_t count, void* buffer, bool,
                                                          mn::MemoryAccessRequest* request)
{
    IntelStrataFlashJ3& flash = static_cast<IntelStrataFlashJ3_Zumo*>(self)->flash_;
    if (request != nullptr && request->mauCount > 1) {
        // The packed buffer has room for one byte per MAU, while readStorage fills eight. A
        // request for 4 MAUs fills 32 bytes here, then puts 4 in buffer; count is ignored on this
        // path.
        std::vector<uint64_t> values(request->mauCount);
        flash.readStorage(offset, request->mauCount, values.data());
        for (uint64_t i = 0; i < request->mauCount; ++i)
            static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(values[i]);
        request->mausDone = request->mauCount;
        return 0;
    }
    // A missing request or a zero bytesPerMau counts as one byte per unit. With count 2 and
    // bytesPerMau 4, readStorage fills 8 elements, so buffer must hold 64 bytes.
    const uint64_t bytesPerUnit = request != nullptr && request->bytesPerMau != 0 ? request->bytesPerMau : 1;
    flash.readStorage(offset, uint64_t(count) * bytesPerUnit, static_cast<uint64_t*>(buffer));
    return 0;
}

AccessFuncResult IntelStrataFlashJ3_Zumo::writeMemoryBlock(void* self, uint32_t, uint32_t, uint64_t offset,
                                                           uint32_t count, void* buffer, bool,
                                                           mn::MemoryAccessRequest* request)
{
    IntelStrataFlashJ3& flash = static_cast<IntelStrataFlashJ3_Zumo*>(self)->flash_;
    if (request != nullptr && request->mauCount > 1) {
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        // The range constructor widens each byte to its own element; reading through uint8_t keeps
        // 0xFF as 255, without sign extension.
        std::vector<uint64_t> values(bytes, bytes + request->mauCount);
        flash.writeStorage(offset, request->mauCount, values.data());
        request->mausDone = request->mauCount;
        return 0;
    }
    const uint64_t bytesPerUnit = request != nullptr && request->bytesPerMau != 0 ? request->bytesPerMau : 1;
    flash.writeStorage(offset, uint64_t(count) * bytesPerUnit, static_cast<const uint64_t*>(buffer));
    return 0;
}

} // namespace IntelStrataFlashJ3_NS
