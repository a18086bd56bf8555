// A target's memory spaces and their blocks behind one interface: reads and writes choose the
// access width the block at the address supports, fall back to the space's minimal addressable
// unit (MAU) when the target refuses, and complete partial transfers unit by unit, with a
// status code for every byte.
#pragma once

#include "debug/zumo/zumo_interface.h"

#include <atomic>
#include <memory>
#include <vector>

class MemoryInfo
{
public:
    virtual ~MemoryInfo() = default;
    virtual uint64_t GetStartAddress() const = 0;
    virtual uint64_t GetEndAddress() const = 0;
    virtual uint32_t GetBytesPerMau() const = 0;
    virtual uint32_t GetBitsPerMau() const = 0;
    virtual uint32_t GetMemSpaceId() const = 0;
    virtual const char* GetName() const = 0;
    virtual const char* GetDescription() const = 0;
    // count units of accessSize bytes; status, when given, gets one code per byte.
    virtual bool Read(uint64_t address, uint32_t count, uint8_t* buffer, uint32_t accessSize, int32_t* status) = 0;
    virtual bool Write(uint64_t address, uint32_t count, const uint8_t* data, uint32_t accessSize,
                       int32_t* status) = 0;
    virtual bool IsReadOnly(uint64_t address) const = 0;
    virtual bool IsWriteOnly(uint64_t address) const = 0;
    // False only when no address of [first, last] is write-only: a page of cells asks once.
    virtual bool HasWriteOnly(uint64_t first, uint64_t last) const = 0;
};

class MemorySpaceInfo;

class MemoryBlockInfo : public MemoryInfo
{
public:
    MemoryBlockInfo(MemorySpaceInfo* space, const rezoza::ZumoMemBlockInfo_t* record) : space(space), record(record) {}
    uint64_t GetStartAddress() const override { return record->startAddr; }
    uint64_t GetEndAddress() const override { return record->endAddr; }
    uint32_t GetBytesPerMau() const override;
    uint32_t GetBitsPerMau() const override;
    uint32_t GetMemSpaceId() const override;
    const char* GetName() const override { return record->name; }
    const char* GetDescription() const override { return record->description; }
    bool Read(uint64_t address, uint32_t count, uint8_t* buffer, uint32_t accessSize, int32_t* status) override;
    bool Write(uint64_t address, uint32_t count, const uint8_t* data, uint32_t accessSize, int32_t* status) override;
    bool IsReadOnly(uint64_t) const override { return record->readWrite == rezoza::ZUMO_MEM_ReadOnly; }
    bool IsWriteOnly(uint64_t) const override { return record->readWrite == rezoza::ZUMO_MEM_WriteOnly; }
    bool HasWriteOnly(uint64_t first, uint64_t) const override { return IsWriteOnly(first); }
    bool Holds(uint64_t address) const { return address >= record->startAddr && address <= record->endAddr; }
    const rezoza::ZumoMemBlockInfo_t* Record() const { return record; }

private:
    MemorySpaceInfo* space;
    const rezoza::ZumoMemBlockInfo_t* record;
};

class MemorySpaceInfo : public MemoryInfo
{
public:
    // record must outlive the space (the engine's record array holds it).
    MemorySpaceInfo(rezoza::Zumo* target, const rezoza::ZumoMemSpaceInfo_t* record);
    uint64_t GetStartAddress() const override { return record->minAddress; }
    uint64_t GetEndAddress() const override { return record->maxAddress; }
    uint32_t GetBytesPerMau() const override { return bytesPerMau; }
    uint32_t GetBitsPerMau() const override { return record->bitsPerMau; }
    uint32_t GetMemSpaceId() const override { return record->memSpaceId; }
    const char* GetName() const override { return record->name; }
    const char* GetDescription() const override { return record->description; }
    bool Read(uint64_t address, uint32_t count, uint8_t* buffer, uint32_t accessSize, int32_t* status) override;
    bool Write(uint64_t address, uint32_t count, const uint8_t* data, uint32_t accessSize, int32_t* status) override;
    bool IsReadOnly(uint64_t address) const override;
    bool IsWriteOnly(uint64_t address) const override;
    bool HasWriteOnly(uint64_t first, uint64_t last) const override;

    const rezoza::ZumoMemSpaceInfo_t* Record() const { return record; }
    const std::vector<std::unique_ptr<MemoryBlockInfo>>& Blocks() const { return blocks; }

private:
    bool IsAccessSizeSupported(uint64_t address, uint32_t accessSize) const;
    const MemoryBlockInfo* BlockAt(uint64_t address) const;
    template <typename Buffer>
    bool Transfer(bool write, uint64_t address, uint32_t count, Buffer buffer, uint32_t accessSize, int32_t* status);

    rezoza::Zumo* target;
    const rezoza::ZumoMemSpaceInfo_t* record;
    std::vector<rezoza::ZumoMemBlockInfo_t> blockRecords;
    std::vector<std::unique_ptr<MemoryBlockInfo>> blocks;
    uint32_t bytesPerMau;
    // Blocks that do not overlap answer a run of nearby addresses (a memory page's cells) from
    // the block found last; overlapping ones are searched in order, the first holder winning.
    bool blocksDisjoint = false;
    mutable std::atomic<size_t> lastBlock{0};
};

// The name of a status code for the memory views' tooltips; "unknown" for codes outside the
// interface's list.
const char* GetZumoStatusName(int32_t status);
