#include "ZumoTools/Vistrel/GUI/memory_space_info.h"

#include "GUI/utils/verbose_messages.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

using namespace rezoza;

uint32_t MemoryBlockInfo::GetBytesPerMau() const { return space->GetBytesPerMau(); }
uint32_t MemoryBlockInfo::GetBitsPerMau() const { return space->GetBitsPerMau(); }
uint32_t MemoryBlockInfo::GetMemSpaceId() const { return space->GetMemSpaceId(); }

bool MemoryBlockInfo::Read(uint64_t address, uint32_t count, uint8_t* buffer, uint32_t accessSize, int32_t* status)
{
    return space->Read(address, count, buffer, accessSize, status);
}

bool MemoryBlockInfo::Write(uint64_t address, uint32_t count, const uint8_t* data, uint32_t accessSize,
                            int32_t* status)
{
    return space->Write(address, count, data, accessSize, status);
}

MemorySpaceInfo::MemorySpaceInfo(Zumo* t, const ZumoMemSpaceInfo_t* r)
    : target(t), record(r), bytesPerMau((r->bitsPerMau + 7) / 8)
{
    blockRecords.resize(record->nrMemBlocks);
    for (ZumoMemBlockInfo_t& b : blockRecords) {
        std::memset(&b, 0, sizeof b);
        b.readWrite = ZUMO_MEM_ReadWrite;
    }
    if (blockRecords.empty())
        return;
    uint32_t actual = 0;
    if (target->ZumoMemGetBlocks(record->memSpaceId, 0, record->nrMemBlocks, &actual, blockRecords.data())
        != ZUMO_STATUS_OK)
        return;
    if (actual > blockRecords.size())
        actual = static_cast<uint32_t>(blockRecords.size());
    for (uint32_t i = 0; i < actual; ++i) {
        ZumoMemBlockInfo_t& b = blockRecords[i];
        b.name[sizeof b.name - 1] = '\0';
        b.description[sizeof b.description - 1] = '\0';
        blocks.emplace_back(new MemoryBlockInfo(this, &b));
        for (int k = 0; k < 32; ++k)
            VerboseMessages::Message("ZUMO", "memblock '%s' block '%s': supportedMultiplesOfMAU[%2d]=%2d\n",
                                     record->name, b.name, k, static_cast<int>(b.supportedMultiplesOfMAU[k]));
    }
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const ZumoMemBlockInfo_t& b : blockRecords)
        if (ranges.size() < blocks.size())
            ranges.emplace_back(b.startAddr, b.endAddr);
    std::sort(ranges.begin(), ranges.end());
    blocksDisjoint = true;
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first <= ranges[i - 1].second)
            blocksDisjoint = false;
}

const MemoryBlockInfo* MemorySpaceInfo::BlockAt(uint64_t address) const
{
    const size_t last = lastBlock.load(std::memory_order_relaxed);
    if (blocksDisjoint && last < blocks.size() && blocks[last]->Holds(address))
        return blocks[last].get();
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i]->Holds(address)) {
            lastBlock.store(i, std::memory_order_relaxed);
            return blocks[i].get();
        }
    return nullptr;
}

bool MemorySpaceInfo::IsReadOnly(uint64_t address) const
{
    const MemoryBlockInfo* b = BlockAt(address);
    return b && b->IsReadOnly(address);
}

bool MemorySpaceInfo::IsWriteOnly(uint64_t address) const
{
    const MemoryBlockInfo* b = BlockAt(address);
    return b && b->IsWriteOnly(address);
}

bool MemorySpaceInfo::HasWriteOnly(uint64_t first, uint64_t last) const
{
    // A write-only block that overlaps the range may answer for some address of it.
    for (const auto& b : blocks)
        if (b->Record()->readWrite == ZUMO_MEM_WriteOnly && b->GetStartAddress() <= last && b->GetEndAddress() >= first)
            return true;
    return false;
}

bool MemorySpaceInfo::IsAccessSizeSupported(uint64_t address, uint32_t accessSize) const
{
    if (bytesPerMau == 0)
        return false;
    bool supported = false;
    for (const auto& b : blocks) {
        if (!b->Holds(address))
            continue;
        for (uint32_t multiple : b->Record()->supportedMultiplesOfMAU) {
            if (multiple > 1024)
                return false;
            if (multiple == accessSize / bytesPerMau)
                supported = true;
        }
    }
    return supported;
}

bool MemorySpaceInfo::Read(uint64_t address, uint32_t count, uint8_t* buffer, uint32_t accessSize, int32_t* status)
{
    std::memset(buffer, 0x0E, static_cast<size_t>(count) * bytesPerMau);
    return Transfer(false, address, count, buffer, accessSize, status);
}

bool MemorySpaceInfo::Write(uint64_t address, uint32_t count, const uint8_t* data, uint32_t accessSize,
                            int32_t* status)
{
    return Transfer(true, address, count, data, accessSize, status);
}

template <typename Buffer>
bool MemorySpaceInfo::Transfer(bool write, uint64_t address, uint32_t count, Buffer buffer, uint32_t accessSize,
                               int32_t* status)
{
    uint32_t unit = accessSize;
    uint64_t units = count;
    if (!IsAccessSizeSupported(address, accessSize)) {
        if (bytesPerMau == 0) {
            if (!write)
                return false;
        } else {
            unit = bytesPerMau;
            units = static_cast<uint64_t>(count) * (accessSize / bytesPerMau);
        }
    }
    auto call = [&](uint64_t at, uint64_t n, uint32_t size, uint64_t offset, bool sideEffects, uint32_t* done) {
        ZumoAddress_t where;
        std::memset(&where, 0, sizeof where);
        where.location.spaceId = record->memSpaceId;
        where.location.addr = at;
        *done = 0;
        if constexpr (std::is_const_v<std::remove_pointer_t<Buffer>>)
            return target->ZumoMemWrite(where, static_cast<uint32_t>(n), size, buffer + offset, done, sideEffects);
        else
            return target->ZumoMemRead(where, static_cast<uint32_t>(n), size, buffer + offset, done, false);
    };
    auto mark = [&](uint64_t fromByte, uint64_t bytes, int32_t code) {
        if (status)
            for (uint64_t i = 0; i < bytes; ++i)
                status[fromByte + i] = code;
    };
    uint32_t done = 0;
    ZumoReturn_t result = call(address, units, unit, 0, true, &done);
    if (result == ZUMO_STATUS_TargetBusy)
        return false;
    if (result != ZUMO_STATUS_OK && result != ZUMO_STATUS_GeneralError && unit != bytesPerMau
        && (!write || bytesPerMau != 0)) {
        units = units * (unit / bytesPerMau);
        unit = bytesPerMau;
        result = call(address, units, unit, 0, true, &done);
    }
    if (done > units)
        done = static_cast<uint32_t>(units);
    if (result == ZUMO_STATUS_OK && done == units) {
        mark(0, units * unit, 0);
        return true;
    }
    bool ok = true;
    mark(0, static_cast<uint64_t>(done) * unit, 0);
    // Offsets are bytes, addresses MAUs.
    auto at = [&](uint64_t offset) { return address + (bytesPerMau ? offset / bytesPerMau : offset); };
    for (uint64_t accounted = done; accounted < units;) {
        const uint64_t offset = accounted * unit;
        uint32_t got = 0;
        const ZumoReturn_t s = call(at(offset), units - accounted, unit, offset, false, &got);
        if (got > units - accounted)
            got = static_cast<uint32_t>(units - accounted);
        if (got > 0) {
            mark(offset, static_cast<uint64_t>(got) * unit, 0);
            accounted += got;
            if (s != ZUMO_STATUS_OK)
                ok = false;
            continue;
        }
        // A unit the target gave nothing for: its MAUs one by one (a unit across the end of a
        // block still has readable MAUs), and never a success for bytes that were not transferred.
        ok = false;
        if (bytesPerMau && unit > bytesPerMau) {
            for (uint64_t m = 0; m < unit; m += bytesPerMau) {
                uint32_t one = 0;
                const ZumoReturn_t r = call(at(offset + m), 1, bytesPerMau, offset + m, false, &one);
                mark(offset + m, bytesPerMau, one ? 0 : static_cast<int32_t>(r != ZUMO_STATUS_OK ? r : ZUMO_STATUS_GeneralError));
            }
        } else {
            mark(offset, unit, static_cast<int32_t>(s != ZUMO_STATUS_OK ? s : ZUMO_STATUS_GeneralError));
        }
        accounted += 1;
    }
    return ok;
}

const char* GetZumoStatusName(int32_t status)
{
    static const char* const names[] = {
        "ZUMO_STATUS_OK", "ZUMO_STATUS_GeneralError", "ZUMO_STATUS_UnknownCommand", "ZUMO_STATUS_IllegalArgument",
        "ZUMO_STATUS_CmdNotSupported", "ZUMO_STATUS_ArgNotSupported", "ZUMO_STATUS_InsufficientResources",
        "ZUMO_STATUS_TargetNotResponding", "ZUMO_STATUS_TargetBusy", "ZUMO_STATUS_BufferSize",
        "ZUMO_STATUS_SecurityViolation", "ZUMO_STATUS_PermissionDenied"};
    if (status == -1)
        return "ZUMO_STATUS_ENUM_MAX";
    return status >= 0 && status < 12 ? names[status] : "unknown";
}
