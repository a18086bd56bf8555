// The debug engine's model of a target's registers and pipeline stages: one RegisterInfo per
// register number, over the description the target gave at binding, with a lazily refreshed
// value cache (current, shown and previous values) that the engine reads in large chunks.
#pragma once

#include "ZumoTools/Vistrel/GUI/core/bit_value.h"
#include "debug/zumo/zumo_interface.h"

#include <map>
#include <string>
#include <vector>

class DebugEngine;

class RegisterInfo
{
public:
    // Guard words around the object and its child list: a write past a neighbouring buffer
    // shows as a warning when the register is deleted.
    static constexpr uint32_t MAGIC1 = 0x600D611D;
    static constexpr uint32_t MAGIC2 = 0x622D633D;

    // Value formats: 0 natural (by display), 1 characters, 2 binary, 8 octal, 10 decimal,
    // -10 signed decimal, 14 float, 16 (and every other number) hexadecimal.
    RegisterInfo(DebugEngine* engine, rezoza::ZumoRegInfo_t* info, uint32_t groupIndex);
    virtual ~RegisterInfo();
    RegisterInfo(const RegisterInfo&) = delete;
    RegisterInfo& operator=(const RegisterInfo&) = delete;

    uint32_t GetRegNumber() const { return info->regNumber; }
    uint32_t GetBitsWide() const { return info->bitsWide; }
    int32_t GetDwarfIndex() const { return info->dwarfIndex; }
    const char* GetDescription() const { return info->description; }
    const char* GetName() const { return info->name; }
    const rezoza::ZumoRegInfo_t* GetRegInfo() const { return info; }
    uint32_t GetGroupIndex() const { return groupIndex; }
    uint32_t GetChildCount() const;
    uint32_t GetChildRegNum(uint32_t index) const;
    RegisterInfo* GetParent() const { return parent; }
    bool IsReadOnly() const { return info->attribute == rezoza::ZUMO_REG_READ_ONLY; }
    bool IsWriteOnly() const { return info->attribute == rezoza::ZUMO_REG_WRITE_ONLY; }
    bool IsString() const { return info->display == rezoza::ZUMO_REGTYPE_STRING; }
    bool IsProfiled() const { return info->isProfiled != 0; }
    void SetProfiled() { info->isProfiled = 1; }
    bool HasReadError() const { return readError; }

    // The low 64 bits of the current value, refreshed first when the cache is stale.
    uint64_t GetValue();
    std::string GetValueString(int format);
    std::string GetPreviousValueString(int format) const;
    std::string FormatValue(int format, const BitValue& value) const;
    bool HasChanged() const;
    // Shifts the history (previous := shown := current).
    void ShiftHistory();
    bool SetValueFromString(const std::string& text, int format);
    bool WriteValue();
    void SetParentToChildren(const std::map<uint32_t, RegisterInfo*>& map);
    void SetValueFromRegRecord(const uint8_t* bytes);
    void SetReadError(bool on) { readError = on; }
    bool ReadWideValue(bool readChunk0);
    bool ReadStringValue(bool readChunk0);
    static void GetFormatKind(int format, uint32_t display, int* kind, bool* isSigned);
    // Warns of every guard word that is not what it was set to.
    void SelfCheck() const;

private:
    void StoreErrorText(const char* text);

    uint32_t magic1 = MAGIC1;
    rezoza::Zumo* target;
    DebugEngine* engine;
    rezoza::ZumoRegInfo_t* info; // not owned: the engine's description array holds it
    RegisterInfo* parent = nullptr;
    // MAGIC1, the child numbers, MAGIC2; empty: simple, or loading the children failed.
    std::vector<uint32_t> childRegNums;
    uint32_t groupIndex;
    BitValue current, shown, previous;
    bool readError = false, shownReadError = false, previousReadError = false;
    uint32_t stringChunkSize = 16;
    uint32_t magic2 = MAGIC2;
};

class StageInfo
{
public:
    StageInfo(DebugEngine* engine, const rezoza::ZumoPipeStage_t& record);
    virtual ~StageInfo() = default;
    void AddFieldRegister(uint32_t registerNumber) { fields.push_back(registerNumber); }
    // 3 without content info register; 0 when unknown or out of range; else its value.
    uint32_t GetStageContentInfo() const;
    bool HasFieldElements() const { return hasFieldElements; }
    void SetHasFieldElements(bool on) { hasFieldElements = on; }
    // The register that holds the address of the instruction in the stage: the record's third
    // field, which the debugger reads as the stage's pc register.
    uint32_t PcRegisterId() const { return record.reserved; }
    std::string GetPcString(int format) const;
    // Disassembles the stage's instruction again when its pc moved, and keeps the texts.
    void UpdateDisassembly();
    std::string GetOpcode();
    std::string GetDisassembly();

    DebugEngine* engine;
    rezoza::ZumoPipeStage_t record;
    std::string name;
    std::vector<uint32_t> fields;

private:
    bool hasFieldElements = false;
    std::string opcode, disassembly;
    uint64_t lastPc = 0;
    bool lastPcValid = false;
};
