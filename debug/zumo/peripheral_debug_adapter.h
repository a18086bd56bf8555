// The debug adapter base of hand-written components: registers are declared through a small
// builder (groups with their access functions, registers, fields, string, float and symbolic
// registers), and every access ends in the group's function with the component's own number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debug/zumo/zumo_base.h"

namespace mn {
class SimulationContext;
}

namespace kt {

// value: the register's little-endian bytes for numeric registers; a std::string* for string
// registers (filled on a read, holding the text on a write), so no fixed buffer can overflow.
typedef AccessFuncResult (*PeripheralRegisterFunc)(void* context, uint32_t componentRegisterId, void* value,
                                                   bool doSideEffects);
typedef mn::AccessFunc<PeripheralRegisterFunc> PeripheralAccess;

class ZumoInterface : public mn::ZumoBase
{
public:
    struct RegisterRecord
    {
        PeripheralAccess readFunction;
        PeripheralAccess writeFunction;
        uint32_t componentRegisterId = 0;
        std::string groupName;
        std::string name;
        std::string description;
        uint32_t index = 0;
        std::vector<std::string> symbols;
        std::vector<const char*> symbolTexts; // the table's view of symbols
    };

    ZumoInterface(const char* instanceName, mn::SimulationContext* simulationContext);
    ~ZumoInterface() override;

    // A read or write function with neither context nor function keeps the previous one.
    void beginRegisterGroup(const std::string& name, PeripheralAccess read, PeripheralAccess write,
                            uint8_t groupFlag = 0);
    uint32_t addRegister(const std::string& name, uint32_t componentRegisterId, uint32_t bitsWide,
                         const std::string& description, uint32_t attribute = rezoza::ZUMO_REG_READ_WRITE,
                         uint8_t hasSideEffects = 0, uint32_t display = rezoza::ZUMO_REGTYPE_HEX,
                         int32_t dwarfIndex = -1);
    uint32_t addRegister(const std::string& name, uint32_t componentRegisterId, uint32_t bitsWide,
                         const std::string& description, uint32_t attribute, int32_t dwarfIndex,
                         uint8_t hasSideEffects, uint32_t display);
    uint32_t addFloatRegister(const std::string& name, uint32_t componentRegisterId, uint32_t bitsWide,
                              const std::string& description, uint32_t attribute = rezoza::ZUMO_REG_READ_WRITE,
                              uint8_t hasSideEffects = 0);
    uint32_t addStringRegister(const std::string& name, uint32_t componentRegisterId, uint32_t bitsWide,
                               const std::string& description, uint32_t attribute = rezoza::ZUMO_REG_READ_WRITE,
                               uint8_t hasSideEffects = 0);
    uint32_t addStringRegister(const std::string& name, uint32_t componentRegisterId, uint32_t bitsWide,
                               const std::string& description, uint32_t ignored, uint32_t attribute,
                               uint8_t hasSideEffects);
    // symbolList: symbols separated by commas, empty pieces included.
    uint32_t addSymbolicRegister(const std::string& name, uint32_t componentRegisterId, uint32_t bitsWide,
                                 const std::string& description, const std::string& symbolList,
                                 uint32_t attribute = rezoza::ZUMO_REG_READ_WRITE, uint8_t hasSideEffects = 0,
                                 int32_t dwarfIndex = -1);
    // Fields of the last register added; false (nothing added) when there is none.
    bool addField(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide, const std::string& description,
                  uint8_t hasSideEffects = 0, uint32_t display = rezoza::ZUMO_REGTYPE_HEX);
    bool addSymbolicField(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide,
                          const std::string& description, const std::string& symbolList, uint8_t hasSideEffects = 0);

    std::string registerName(uint32_t position) const;
    using mn::ZumoBase::setTargetInfo;

    AccessFuncResult RegisterRead(uint32_t registerId, uint8_t* bytes, bool doSideEffects) override;
    AccessFuncResult RegisterReadString(uint32_t registerId, std::string& text, bool doSideEffects) override;
    AccessFuncResult RegisterWrite(uint32_t registerId, const uint8_t* bytes, bool doSideEffects) override;
    AccessFuncResult RegisterWriteString(uint32_t registerId, const std::string& text, bool doSideEffects) override;
    // The group functions in force until a group names its own.
    virtual AccessFuncResult readRegisterHook(uint32_t componentRegisterId, void* value, bool doSideEffects);
    virtual AccessFuncResult writeRegisterHook(uint32_t componentRegisterId, void* value, bool doSideEffects);

    static std::vector<std::string> splitSymbols(const std::string& symbolList);

private:
    RegisterRecord& makeRecord(const std::string& name, const std::string& description,
                               const std::string& symbolList);
    uint32_t addTableRegister(RegisterRecord& r, uint32_t bitsWide, uint32_t attribute, uint8_t hasSideEffects,
                              uint32_t display, int32_t dwarfIndex, const char* fpFormat, bool viaRecord);
    bool addFieldRecord(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide,
                        const std::string& description, uint8_t hasSideEffects, uint32_t display,
                        const std::string& symbolList);
    const RegisterRecord* record(uint32_t position) const;

    std::vector<std::unique_ptr<RegisterRecord>> records_;
    std::string groupName_;
    RegisterRecord* lastRegister_ = nullptr;
    PeripheralAccess groupRead_;
    PeripheralAccess groupWrite_;
    uint8_t groupFlag_ = 0;
};

} // namespace kt
