// The XML writer of the call log: one file per logger, a complete document at every moment.
// Between calls it ends in the root's end tag; while a call is in flight it ends in that call's
// provisional end tag followed by the root's end tag, so a process killed mid-call leaves a
// well-formed file. Calls that overlap (callbacks during a call, other threads) are kept apart
// with "interrupted" and "Continuing call" comments. The owner serialises every use.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "framework/records/zumo_types.h"

namespace Zumo2Logger {

class ZumoLoggerXmlGenBase
{
public:
    // baseName names the root element and the file; instance, when given, makes the file name
    // unique per logger ("<baseName>-<pid>-<instance>.xml").
    ZumoLoggerXmlGenBase(const std::string& baseName, const std::string& versionText,
                         const std::string& instance = std::string());
    virtual ~ZumoLoggerXmlGenBase();
    ZumoLoggerXmlGenBase(const ZumoLoggerXmlGenBase&) = delete;
    ZumoLoggerXmlGenBase& operator=(const ZumoLoggerXmlGenBase&) = delete;

    virtual void setRewind(bool rewind);
    virtual void open();
    virtual void close();
    virtual void writeTrailer(bool rootEnd, const std::string& name);
    virtual void beginCall(const std::string& name);
    virtual std::string beginReturn(uint32_t number, const std::string& name);
    virtual void writeTime(const std::string& name, bool asElement);
    virtual void writeTag(const std::string& name, bool opening, bool newline);
    virtual void writeCallStart(const std::string& name);
    virtual void writeEndTag(const std::string& name);
    virtual void writeIndent(bool opening);
    virtual void writeNull(const std::string& name);
    virtual void writePointer(const std::string& name, uint64_t value);
    virtual void advanceCallNumber();
    virtual uint32_t callNumber();

    // Value elements.
    void writeUnsigned(const std::string& name, uint64_t value);
    void writeOptionalUnsigned(const std::string& name, const uint32_t* value);
    void writeHex(const std::string& name, uint64_t value, int width);
    void writeBool(const std::string& name, bool value);
    void writeOptionalBool(const std::string& name, const bool* value);
    void writeBoolArray(const std::string& name, const bool* values, uint32_t count);
    void writeString(const std::string& name, const std::string& text);
    void writeCString(const std::string& name, const char* text);
    // A text field of size bytes: up to its first zero byte, never beyond it.
    void writeField(const std::string& name, const char* field, size_t size);
    void writeCharArray(const std::string& name, const char* bytes, uint32_t count);
    // An annotation between the elements of the calls before and after it.
    void writeComment(const std::string& text);

    // Enumerations, by name; values outside the list as the list's message and the number.
    void writeStatus(const std::string& name, uint32_t status);
    void writeExecModeValue(const std::string& name, uint32_t mode);
    void writeBptType(const std::string& name, uint32_t type);
    void writeBptConditionOperator(const std::string& name, uint32_t op);
    void writeBptConfiguration(const std::string& name, uint32_t configuration);
    void writeExceptionAction(const std::string& name, uint32_t action);
    void writeRegAccessAttribute(const std::string& name, uint32_t attribute);
    void writeEndianness(const std::string& name, uint8_t endianness);
    void writeHandledBreakpoints(const std::string& name, uint16_t bits);
    void writeBptTriggerType(const std::string& name, uint32_t bits);
    void writeParamDataType(const std::string& name, uint32_t type);
    void writeRegisterBytes(const std::string& name, const uint8_t* bytes);
    void writeDisassemblerType(const std::string& name, uint32_t type);
    void writeDisassemblerStatus(const std::string& name, uint32_t status);
    void writeInstructionType(const std::string& name, uint32_t type);

    // Records.
    void writeAddress(const std::string& name, const rezoza::ZumoLocation_t& location);
    void writeCompleteAddress(const std::string& name, const rezoza::ZumoAddress_t& address);
    void writeBptCondition(const std::string& name, const rezoza::ZumoBptCondition_t& condition);
    void writeBptRequest(const std::string& name, const rezoza::ZumoBptRequest_t* request);
    void writeBptList(const std::string& name, const rezoza::ZumoBptDescription_t* list, uint32_t count);
    void writeCacheInfo(const std::string& name, const rezoza::ZumoCacheInfo_t* info);
    void writeExceptionList(const std::string& name, const rezoza::ZumoException_t* list, uint32_t count);
    void writeExecMode(const std::string& name, const rezoza::ZumoExecMode_t& mode);
    void writeExecModeList(const std::string& name, const rezoza::ZumoExecMode_t* list, uint32_t count);
    void writeOptionalExecModeValue(const std::string& name, const uint32_t* mode);
    void writeFactoryError(const std::string& name, const rezoza::ZumoFactoryErrorMessage_t& error);
    void writeOptionalFactoryError(const std::string& name, const rezoza::ZumoFactoryErrorMessage_t* error);
    void writeMemBlockInfo(const rezoza::ZumoMemBlockInfo_t& block);
    void writeMemBlockList(const std::string& name, const rezoza::ZumoMemBlockInfo_t* list, uint32_t count);
    void writeMemSpaceInfo(const rezoza::ZumoMemSpaceInfo_t& space);
    void writeMemSpaceList(const std::string& name, const rezoza::ZumoMemSpaceInfo_t* list, uint32_t count);
    void writeOverlayList(const std::string& name, const uint32_t* list, uint32_t count);
    void writeParameterInfo(const std::string& name, const rezoza::ZumoParameterInfo_t& info);
    void writeOptionalParameterInfo(const std::string& name, const rezoza::ZumoParameterInfo_t* info);
    void writeParameterInfoList(const std::string& name, const rezoza::ZumoParameterInfo_t* list, uint32_t count);
    void writeParameterValueList(const std::string& name, const rezoza::ZumoParameterValue_t* list, uint32_t count);
    void writePipeStageList(const std::string& name, const rezoza::ZumoPipeStage_t* list, uint32_t count);
    void writePipeStageFieldList(const std::string& name, const rezoza::ZumoPipeStageField_t* list, uint32_t count);
    void writeRegisterValue(const std::string& name, const rezoza::ZumoReg_t& reg);
    void writeRegisterValueList(const std::string& name, const rezoza::ZumoReg_t* list, uint32_t count);
    void writeRegGroupList(const std::string& name, const rezoza::ZumoRegGroup_t* list, uint32_t count);
    void writeRegInfo(const rezoza::ZumoRegInfo_t& info);
    void writeRegInfoList(const std::string& name, const rezoza::ZumoRegInfo_t* list, uint32_t count);
    void writeResetLevelList(const std::string& name, const rezoza::ZumoResetLevel_t* list, uint32_t count);
    void writeTargetFeatures(const std::string& name, const rezoza::ZumoTargetFeatures_t* features);
    void writeTargetInfoRecord(const std::string& name, const rezoza::ZumoTargetInfo_t* info);
    void writeUnsigned32Array(const std::string& name, const uint32_t* values, uint32_t count, bool hex);
    void writeUnsigned64Array(const std::string& name, const uint64_t* values, uint32_t count, bool hex);
    void writeByteArray(const std::string& name, const uint8_t* values, uint32_t count, bool hex);

    const std::string& fileName() const { return fileName_; }
    bool failed() const { return fd_ < 0; }
    // Element names: letters, '_', '-', '.', digits after the first character; others '_'.
    static std::string sanitize(const std::string& name);
    // Printable ASCII kept (the five XML specials as entities), every other byte as \xHH.
    static std::string escapeText(const char* text, size_t length);

protected:
    // The names beside ids, owned by the logger (set right after construction).
    const std::map<uint32_t, std::string>* memorySpaceNames_ = nullptr;
    const std::map<uint32_t, std::string>* registerNames_ = nullptr;

    void out(const std::string& text);
    void seek(uint64_t position);
    void flush();
    void value(const std::string& name, const std::string& text);
    void comment(const std::string& text);
    std::string rootTag() const;
    std::string elapsed() const;
    void listNull(const std::string& group, const std::string& nullName);

    std::string baseName_;
    std::string versionText_;
    std::string instance_;
    std::string rootName_;
    std::string fileName_;
    std::string trailer_;
    size_t callEndLength_ = 0; // the provisional call end at the trailer's start, 0 when none
    int fd_ = -1;
    bool rewind_ = true;
    uint64_t trailerPosition_ = 0;
    uint64_t position_ = 0;
    uint64_t fileEnd_ = 0;
    std::string pending_;
    uint64_t pendingAt_ = 0;
    uint32_t callNumber_ = 0;
    uint32_t depth_ = 0;
    std::string openCallName_;
    bool callOpen_ = false;
    int64_t startTime_ = 0; // 100 ns units
    std::string factoryErrorNames_[14];
};

class ZumoLoggerXmlGenRunBase : public ZumoLoggerXmlGenBase
{
public:
    using ZumoLoggerXmlGenBase::ZumoLoggerXmlGenBase;
    void writeCallStart(const std::string& name) override;
    virtual void writeCallStartWithThread(const std::string& name, uint64_t disassemblerAddress);
    virtual uint32_t startCall(const std::string& name);
};

class Zumo2LoggerXmlGenRun : public ZumoLoggerXmlGenRunBase
{
public:
    explicit Zumo2LoggerXmlGenRun(const std::string& baseName, const std::string& instance = std::string())
        : ZumoLoggerXmlGenRunBase(baseName, "ZUMO 2.0", instance)
    {
    }
    void setNameTables(const std::map<uint32_t, std::string>* memorySpaceNames,
                       const std::map<uint32_t, std::string>* registerNames)
    {
        memorySpaceNames_ = memorySpaceNames;
        registerNames_ = registerNames;
    }
};

} // namespace Zumo2Logger
