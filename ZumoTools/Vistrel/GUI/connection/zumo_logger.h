// The call logger: a component debug interface that stands between the debugger and a target,
// numbers every call, writes it with its arguments, results and times into an XML file, and
// forwards it unchanged. The callback object a client registers and the disassembler the target
// hands out are wrapped too, so their calls reach the same file. One recursive lock guards the
// file and the tables; it is never held while the target runs.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ZumoTools/Vistrel/GUI/connection/zumo_logger_xml.h"
#include "debug/zumo/zumo_interface.h"

namespace Zumo2Logger {

class ZumoLoggerException : public std::exception
{
public:
    explicit ZumoLoggerException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

class ZumoLogger;

// The client's callback object as the target sees it: every callback is logged, then passed on.
class ZumoCallbackLogger : public rezoza::ZumoCallbackObj
{
public:
    ZumoCallbackLogger(ZumoLogger* logger, rezoza::ZumoCallbackObj* wrapped) : logger_(logger), wrapped_(wrapped) {}
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    rezoza::ZumoReturn_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                char* response) override;
    rezoza::ZumoReturn_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                      char* response) override;
    void refresh(uint32_t refreshReason) override;

    rezoza::ZumoCallbackObj* wrapped() const { return wrapped_; }

private:
    ZumoLogger* logger_;
    rezoza::ZumoCallbackObj* wrapped_;
};

// The target's disassembler as the debugger sees it; it is also the callback object the target's
// disassembler reports to, so the results are logged on their way to the caller's callback.
class ZumoDisassemblerLogger : public rezoza::ZumoDisassembler, public rezoza::ZumoDisassemblerCB
{
public:
    ZumoDisassemblerLogger(rezoza::ZumoDisassembler* wrapped, ZumoLogger* logger) : wrapped_(wrapped), logger_(logger) {}
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t GetType() override;
    uint32_t GetModeCount() override;
    void GetModeNames(rezoza::ZumoDisassemblerCB* callback) override;
    uint32_t GetCurrentMode() override;
    uint32_t GetSourceReferenceForAddress(rezoza::ZumoDisassemblerCB* callback, rezoza::ZumoLocation_t address) override;
    uint32_t GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                          rezoza::ZumoLocation_t* address) override;
    uint32_t GetDisassembly(rezoza::ZumoDisassemblerCB* callback, rezoza::ZumoLocation_t address,
                            rezoza::ZumoLocation_t* nextAddr, uint32_t mode, uint32_t desiredCount) override;
    uint32_t GetInstructionType(rezoza::ZumoLocation_t address, uint32_t* insn_type) override;
    void ReceiveModeName(uint32_t mode, const char* name) override;
    void ReceiveSourceReference(rezoza::ZumoLocation_t address, const char* sourceFile, uint32_t sourceLine) override;
    void ReceiveDisassembly(rezoza::ZumoLocation_t address, const char* opcodes, const char* disassembly) override;

private:
    rezoza::ZumoDisassembler* wrapped_;
    ZumoLogger* logger_;
    rezoza::ZumoDisassemblerCB* callerCallback_ = nullptr;
};

class ZumoLogger : public rezoza::Zumo
{
public:
    // target must not be null ("Uninitialised ZUMO object"); runName names the run and its file;
    // instance, when given, goes into the file name so that every target has a file of its own.
    ZumoLogger(rezoza::Zumo* target, const std::string& runName, const std::string& filterFileName,
               const std::string& instance = std::string());
    ~ZumoLogger() override;
    ZumoLogger(const ZumoLogger&) = delete;
    ZumoLogger& operator=(const ZumoLogger&) = delete;

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    rezoza::ZumoReturn_t ZumoXfaceGetFeatures(rezoza::ZumoTargetFeatures_t* features) override;
    rezoza::ZumoReturn_t ZumoXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) override;
    rezoza::ZumoReturn_t ZumoXfaceAddCallback(rezoza::ZumoCallbackObj* callback, const char* enable) override;
    rezoza::ZumoReturn_t ZumoXfaceRemoveCallback(rezoza::ZumoCallbackObj* callback) override;
    rezoza::ZumoReturn_t ZumoXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) override;
    rezoza::ZumoReturn_t ZumoGetTargetInfo(rezoza::ZumoTargetInfo_t* targetInfo) override;
    rezoza::ZumoReturn_t ZumoGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, rezoza::ZumoParameterInfo_t* params) override;
    rezoza::ZumoReturn_t ZumoGetParameterInfo(const char* parameterName, rezoza::ZumoParameterInfo_t* param) override;
    rezoza::ZumoReturn_t ZumoGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                rezoza::ZumoParameterValue_t* paramValuesOut) override;
    rezoza::ZumoReturn_t ZumoSetParameters(uint32_t parameterCount, rezoza::ZumoParameterValue_t* parameters,
                                           rezoza::ZumoFactoryErrorMessage_t* error) override;
    rezoza::ZumoReturn_t ZumoExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, rezoza::ZumoExecMode_t* execModes) override;
    rezoza::ZumoReturn_t ZumoExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                                uint32_t* actualNumOfResetLevels,
                                                rezoza::ZumoResetLevel_t* resetLevels) override;
    rezoza::ZumoReturn_t ZumoExecSetMode(uint32_t execMode) override;
    rezoza::ZumoReturn_t ZumoExecGetMode(uint32_t* execMode) override;
    rezoza::ZumoReturn_t ZumoExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override;
    rezoza::ZumoReturn_t ZumoExecReset(uint32_t resetLevel) override;
    rezoza::ZumoReturn_t ZumoExecContinue() override;
    rezoza::ZumoReturn_t ZumoExecStop() override;
    rezoza::ZumoReturn_t ZumoExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                               uint32_t* actualNumOfExceptions,
                                               rezoza::ZumoException_t* exceptions) override;
    rezoza::ZumoReturn_t ZumoExecAssertException(uint32_t exception, uint32_t action) override;
    rezoza::ZumoReturn_t ZumoExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                               uint32_t* actualNumOfPipeStages,
                                               rezoza::ZumoPipeStage_t* pipeStages) override;
    rezoza::ZumoReturn_t ZumoExecGetPipeStageFields(uint32_t startPipeStageFieldIndex,
                                                    uint32_t desiredNumOfPipeStageFields,
                                                    uint32_t* actualNumOfPipeStageFields,
                                                    rezoza::ZumoPipeStageField_t* pipeStageFields) override;
    rezoza::ZumoReturn_t ZumoExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) override;
    rezoza::ZumoReturn_t ZumoExecUnloadApplication(const char* filename) override;
    rezoza::ZumoReturn_t ZumoExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplications, char* filenamesOut,
                                                       uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength) override;
    rezoza::ZumoReturn_t ZumoGetInstructionCount(uint64_t& instructionCount) override;
    rezoza::ZumoReturn_t ZumoGetCycleCount(uint64_t& cycleCount, bool systemCycles) override;
    rezoza::ZumoReturn_t ZumoRegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, rezoza::ZumoRegGroup_t* reg) override;
    rezoza::ZumoReturn_t ZumoRegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                       uint32_t* actualNumOfRegisters, rezoza::ZumoRegInfo_t* reg) override;
    rezoza::ZumoReturn_t ZumoRegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                            uint32_t* actualNumOfcomponents, uint32_t* components) override;
    rezoza::ZumoReturn_t ZumoRegWrite(uint32_t regCount, rezoza::ZumoReg_t* reg, uint32_t* numOfRegsWritten,
                                      int8_t doSideEffects) override;
    rezoza::ZumoReturn_t ZumoRegRead(uint32_t regCount, rezoza::ZumoReg_t* reg, uint32_t* numRegsRead,
                                     int8_t doSideEffects) override;
    uint64_t ZumoGetPC(bool* is_virtual) override;
    uint64_t ZumoGetPC() override;
    rezoza::ZumoReturn_t ZumoGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                            uint64_t* pcs) override;
    rezoza::ZumoReturn_t ZumoMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, rezoza::ZumoMemSpaceInfo_t* memSpaces) override;
    rezoza::ZumoReturn_t ZumoMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks, rezoza::ZumoMemBlockInfo_t* memBlocks) override;
    rezoza::ZumoReturn_t ZumoMemWrite(rezoza::ZumoAddress_t startAddress, uint32_t unitsToWrite,
                                      uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                      int8_t doSideEffects) override;
    rezoza::ZumoReturn_t ZumoMemRead(rezoza::ZumoAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                     uint8_t* data, uint32_t* actualNumOfUnitsRead, int8_t doSideEffects) override;
    rezoza::ZumoReturn_t ZumoMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                            uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) override;
    rezoza::ZumoReturn_t ZumoBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        rezoza::ZumoBptDescription_t* breakpoints) override;
    rezoza::ZumoReturn_t ZumoBptRead(uint32_t breakpointId, rezoza::ZumoBptRequest_t* requestOut) override;
    rezoza::ZumoReturn_t ZumoBptSet(rezoza::ZumoBptRequest_t* request, uint32_t* breakpoint) override;
    rezoza::ZumoReturn_t ZumoBptClear(uint32_t breakpointId) override;
    rezoza::ZumoReturn_t ZumoBptConfigure(uint32_t breakpointId, rezoza::ZumoBptConfigure_t configuration) override;
    rezoza::ZumoReturn_t ZumoGetCacheInfo(uint32_t memSpaceID, rezoza::ZumoCacheInfo_t* cacheInfo) override;
    rezoza::ZumoReturn_t ZumoCacheRead(rezoza::ZumoLocation_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags,
                                       bool* is_dirty, bool* is_valid, uint32_t* numLinesRead,
                                       int8_t doSideEffects) override;
    rezoza::ZumoReturn_t ZumoCacheWrite(rezoza::ZumoLocation_t addr, uint32_t linesToWrite, const uint8_t* data,
                                        const uint8_t* tags, const bool* is_dirty, const bool* is_valid,
                                        uint32_t* numLinesWritten, int8_t doSideEffects) override;
    rezoza::ZumoDisassembler* ZumoGetDisassembler() override;
    rezoza::ZumoAddress_t ZumoVirtualToPhysical(rezoza::ZumoAddress_t vaddr) override;
    rezoza::ZumoAddress_t ZumoPhysicalToVirtual(rezoza::ZumoAddress_t paddr) override;

    // The call-number window of the filter file, tested on a call's number.
    bool isInCallRange(uint32_t callNumber) const;
    bool logsArgumentsBeforeCall() const { return argumentsBeforeCall_; }
    // name with "[desiredNumber]" when the actual count exceeds the desired, else "[actualNumber]";
    // unchanged for a null count.
    static std::string arrayResultName(const std::string& name, const uint32_t* actualCount, uint32_t desiredCount);
    void readFilterFile(const std::string& fileName);
    // An annotation (the user's actions) between the records of the calls before and after it.
    void writeComment(const std::string& text);
    const std::string& fileName() const { return run_->fileName(); }

    // For the callback and disassembler loggers.
    std::recursive_mutex& lock() { return lock_; }
    std::shared_ptr<Zumo2LoggerXmlGenRun> run() { return run_; }
    bool callbackLogged(int index, uint32_t callNumber) const
    {
        return index < 0 || (callbackMethodEnabled_[index] && isInCallRange(callNumber));
    }
    bool disassemblerLogged(int index, uint32_t callNumber) const
    {
        return disassemblerMethodEnabled_[index] && isInCallRange(callNumber);
    }
    ZumoDisassemblerLogger* disassemblerLoggerFor(rezoza::ZumoDisassembler* disassembler);

private:
    friend class Call;
    class Call;

    std::recursive_mutex lock_;
    bool callbackMethodEnabled_[13];
    bool disassemblerMethodEnabled_[12];
    rezoza::Zumo* target_;
    std::vector<std::unique_ptr<ZumoCallbackLogger>> callbackLoggers_;
    // Taken out of the list by a removal; the target may still be about to call them.
    std::vector<std::unique_ptr<ZumoCallbackLogger>> retiredCallbackLoggers_;
    bool argumentsBeforeCall_ = false;
    std::shared_ptr<Zumo2LoggerXmlGenRun> run_;
    bool methodEnabled_[52];
    uint32_t fromCallNo_ = 0;
    uint32_t toCallNo_ = 0;
    std::map<std::string, unsigned> methodIds_;
    std::map<std::string, unsigned> disassemblerMethodIds_;
    std::map<std::string, unsigned> callbackMethodIds_;
    std::set<uint32_t> cacheInfoSpaces_;
    std::map<uint32_t, std::string> registerNames_;
    std::map<uint32_t, std::string> memorySpaceNames_;
    std::map<rezoza::ZumoDisassembler*, std::unique_ptr<ZumoDisassemblerLogger>> disassemblerLoggers_;
};

} // namespace Zumo2Logger
