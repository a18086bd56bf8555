// One target core seen in DWARF terms: registers by DWARF register number and memory by plain
// address in the space that holds stack and global data, values of 1 to 8 bytes assembled in
// the target's byte order. The mapping from DWARF numbers to target registers comes from the
// target's register descriptions, or for targets that give none, from built-in name tables.
#pragma once

#include "debug/zumo/zumo_interface.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DebugEngine;
class DebugEngineInterface;
namespace DebugInfoDB {
class DebugInfoRoot;
}

struct DWARFRegisterEntry {
    std::string name;
    uint32_t byteSize = 0;
    uint32_t bitWidth = 0;
    uint32_t regId = 0; // target register id for hardware thread 0
    bool isPhysical = false;
};

class DWARFDebugInterface
{
public:
    // DWARF register numbers from here up are never mapped.
    static constexpr uint32_t kMaxDwarfRegister = 4096;

    DWARFDebugInterface();
    ~DWARFDebugInterface();
    DWARFDebugInterface(const DWARFDebugInterface&) = delete;
    DWARFDebugInterface& operator=(const DWARFDebugInterface&) = delete;

    // Drops everything derived from the target but the owner and whether the stack space is
    // confirmed.
    void Reset();
    // machine: the ELF machine number of the loaded image, -1 when none.
    void Initialize(int32_t machine, bool bigEndian, rezoza::Zumo* target, DebugInfoDB::DebugInfoRoot* debugInfo,
                    DebugEngine* engine);
    void SetOwner(DebugEngineInterface* o) { owner = o; }

    uint32_t GetRegisterBitwidth(uint32_t dwarfIndex) const;
    uint32_t GetRegisterByteSize(uint32_t dwarfIndex) const;
    std::string GetRegisterName(uint32_t dwarfIndex) const;
    bool IsPhysicalRegister(uint32_t dwarfIndex) const;
    uint32_t GetRegisterCount() const { return static_cast<uint32_t>(registerTable.size()); }
    const std::vector<DWARFRegisterEntry>& RegisterTable() const { return registerTable; }

    // 0 on failure (warned).
    uint64_t ReadRegister(uint32_t dwarfIndex, uint32_t* targetRegId = nullptr);
    void WriteRegister(uint32_t dwarfIndex, uint64_t value);
    // spaceId -1: the space for stack and globals. usedSpaceId gets the space actually read.
    uint64_t ReadMemory(uint64_t address, uint32_t sizeInBytes, bool* error = nullptr, int32_t spaceId = -1,
                        int32_t* usedSpaceId = nullptr);
    // As ReadMemory; while the stack space is not confirmed, a value that is no code address in
    // the chosen space but is one in another space makes that other space the stack space.
    uint64_t ReadStackMemory(uint64_t address, uint32_t sizeInBytes, bool* error = nullptr, int32_t spaceId = -1,
                             int32_t* usedSpaceId = nullptr);
    void WriteMemory(uint64_t address, uint32_t sizeInBytes, uint64_t value, bool* error = nullptr,
                     int32_t spaceId = -1);
    std::string GetMemSpaceName(uint32_t spaceId) const;

    DebugInfoDB::DebugInfoRoot* GetDebugInfo() const { return debugInfo; }
    rezoza::Zumo* GetTarget() const { return target; }
    DebugEngine* GetEngine() const { return engine; }
    uint32_t GetStackMemSpaceId() const { return stackMemSpaceId; }
    bool IsStackMemSpaceConfirmed() const { return stackMemSpaceConfirmed; }
    bool IsBigEndian() const { return bigEndian; }
    const std::map<uint32_t, std::string>& MemSpaceNames() const { return memSpaceNames; }

    // The name an ELF machine number is shown with.
    static const char* MachineName(int32_t machine);

private:
    bool MapRegisters(bool fallback, const std::map<std::string, uint32_t>& names);
    uint32_t TargetRegisterId(const DWARFRegisterEntry& entry) const;
    bool ReadRaw(uint64_t address, uint32_t sizeInBytes, uint32_t spaceId, uint64_t* value);
    bool HasSourcePosition(uint64_t address);

    rezoza::Zumo* target = nullptr;
    DebugInfoDB::DebugInfoRoot* debugInfo = nullptr;
    std::unique_ptr<rezoza::ZumoTargetFeatures_t> targetFeatures;
    std::vector<DWARFRegisterEntry> registerTable;
    uint32_t stackMemSpaceId = 0;
    bool bigEndian = false;
    DebugEngine* engine = nullptr;
    DebugEngineInterface* owner = nullptr;
    std::map<uint32_t, std::string> memSpaceNames;
    bool stackMemSpaceConfirmed = false;
};
