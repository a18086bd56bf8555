// The component debug interface: the operations a debugger calls on one component, and the
// callback object through which it is told of events. Clients reach implementations only
// through ObtainInterface; the order of the virtual operations is a binary contract.
#pragma once

#include <cstdint>

#include "debug/zumo/zumo_types.h"
#include "framework/ca_interface.h"

namespace rezoza {

// Handed out by targets that have one; the simulator never implements it.
class ZumoDisassembler
{
public:
    virtual ~ZumoDisassembler() {}
};

class ZumoCallbackObj : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoCallbackObj2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual uint32_t appliOpen(const char* sFileName, const char* mode) = 0;
    virtual void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) = 0;
    virtual void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) = 0;
    virtual uint32_t appliClose(uint32_t streamID) = 0;
    virtual void doString(const char* stringArg) = 0;
    virtual void modeChange(uint32_t newMode, uint32_t bptNumber) = 0;
    virtual void reset(uint32_t resetLevel) = 0;
    virtual void cycleTick() = 0;
    virtual void killInterface() = 0;
    virtual ZumoReturn_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                char* response) = 0;
    virtual ZumoReturn_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                      char* response) = 0;
    virtual void refresh(uint32_t refreshReason) = 0;
};

class Zumo : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.Zumo2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual ZumoReturn_t ZumoXfaceGetFeatures(ZumoTargetFeatures_t* features) = 0;
    virtual ZumoReturn_t ZumoXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) = 0;
    virtual ZumoReturn_t ZumoXfaceAddCallback(ZumoCallbackObj* callback, const char* enable) = 0;
    virtual ZumoReturn_t ZumoXfaceRemoveCallback(ZumoCallbackObj* callback) = 0;
    virtual ZumoReturn_t ZumoXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) = 0;
    virtual ZumoReturn_t ZumoGetTargetInfo(ZumoTargetInfo_t* targetInfo) = 0;
    virtual ZumoReturn_t ZumoGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, ZumoParameterInfo_t* params) = 0;
    virtual ZumoReturn_t ZumoGetParameterInfo(const char* parameterName, ZumoParameterInfo_t* param) = 0;
    virtual ZumoReturn_t ZumoGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                ZumoParameterValue_t* paramValuesOut) = 0;
    virtual ZumoReturn_t ZumoSetParameters(uint32_t parameterCount, ZumoParameterValue_t* parameters,
                                           ZumoFactoryErrorMessage_t* error) = 0;
    virtual ZumoReturn_t ZumoExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, ZumoExecMode_t* execModes) = 0;
    virtual ZumoReturn_t ZumoExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                                uint32_t* actualNumOfResetLevels, ZumoResetLevel_t* resetLevels) = 0;
    virtual ZumoReturn_t ZumoExecSetMode(uint32_t execMode) = 0;
    virtual ZumoReturn_t ZumoExecGetMode(uint32_t* execMode) = 0;
    virtual ZumoReturn_t ZumoExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) = 0;
    virtual ZumoReturn_t ZumoExecReset(uint32_t resetLevel) = 0;
    virtual ZumoReturn_t ZumoExecContinue() = 0;
    virtual ZumoReturn_t ZumoExecStop() = 0;
    virtual ZumoReturn_t ZumoExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                               uint32_t* actualNumOfExceptions, ZumoException_t* exceptions) = 0;
    virtual ZumoReturn_t ZumoExecAssertException(uint32_t exception, uint32_t action) = 0;
    virtual ZumoReturn_t ZumoExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                               uint32_t* actualNumOfPipeStages, ZumoPipeStage_t* pipeStages) = 0;
    virtual ZumoReturn_t ZumoExecGetPipeStageFields(uint32_t startPipeStageFieldIndex,
                                                    uint32_t desiredNumOfPipeStageFields,
                                                    uint32_t* actualNumOfPipeStageFields,
                                                    ZumoPipeStageField_t* pipeStageFields) = 0;
    virtual ZumoReturn_t ZumoExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) = 0;
    virtual ZumoReturn_t ZumoExecUnloadApplication(const char* filename) = 0;
    virtual ZumoReturn_t ZumoExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplications, char* filenamesOut,
                                                       uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength) = 0;
    virtual ZumoReturn_t ZumoGetInstructionCount(uint64_t& instructionCount) = 0;
    virtual ZumoReturn_t ZumoGetCycleCount(uint64_t& cycleCount, bool systemCycles) = 0;
    virtual ZumoReturn_t ZumoRegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, ZumoRegGroup_t* reg) = 0;
    virtual ZumoReturn_t ZumoRegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                       uint32_t* actualNumOfRegisters, ZumoRegInfo_t* reg) = 0;
    virtual ZumoReturn_t ZumoRegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                            uint32_t* actualNumOfcomponents, uint32_t* components) = 0;
    virtual ZumoReturn_t ZumoRegWrite(uint32_t regCount, ZumoReg_t* reg, uint32_t* numOfRegsWritten,
                                      int8_t doSideEffects) = 0;
    virtual ZumoReturn_t ZumoRegRead(uint32_t regCount, ZumoReg_t* reg, uint32_t* numRegsRead,
                                     int8_t doSideEffects) = 0;
    virtual uint64_t ZumoGetPC(bool* is_virtual) = 0;
    virtual uint64_t ZumoGetPC() = 0;
    virtual ZumoReturn_t ZumoGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                            uint64_t* pcs) = 0;
    virtual ZumoReturn_t ZumoMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, ZumoMemSpaceInfo_t* memSpaces) = 0;
    virtual ZumoReturn_t ZumoMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks, ZumoMemBlockInfo_t* memBlocks) = 0;
    virtual ZumoReturn_t ZumoMemWrite(ZumoAddress_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                      const uint8_t* data, uint32_t* actualNumOfUnitsWritten, int8_t doSideEffects) = 0;
    virtual ZumoReturn_t ZumoMemRead(ZumoAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                     uint8_t* data, uint32_t* actualNumOfUnitsRead, int8_t doSideEffects) = 0;
    virtual ZumoReturn_t ZumoMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                            uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) = 0;
    virtual ZumoReturn_t ZumoBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        ZumoBptDescription_t* breakpoints) = 0;
    virtual ZumoReturn_t ZumoBptRead(uint32_t breakpointId, ZumoBptRequest_t* requestOut) = 0;
    virtual ZumoReturn_t ZumoBptSet(ZumoBptRequest_t* request, uint32_t* breakpoint) = 0;
    virtual ZumoReturn_t ZumoBptClear(uint32_t breakpointId) = 0;
    virtual ZumoReturn_t ZumoBptConfigure(uint32_t breakpointId, ZumoBptConfigure_t configuration) = 0;
    virtual ZumoReturn_t ZumoGetCacheInfo(uint32_t memSpaceID, ZumoCacheInfo_t* cacheInfo) = 0;
    virtual ZumoReturn_t ZumoCacheRead(ZumoLocation_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags,
                                       bool* is_dirty, bool* is_valid, uint32_t* numLinesRead,
                                       int8_t doSideEffects) = 0;
    virtual ZumoReturn_t ZumoCacheWrite(ZumoLocation_t addr, uint32_t linesToWrite, const uint8_t* data,
                                        const uint8_t* tags, const bool* is_dirty, const bool* is_valid,
                                        uint32_t* numLinesWritten, int8_t doSideEffects) = 0;
    virtual ZumoDisassembler* ZumoGetDisassembler() = 0;
    virtual ZumoAddress_t ZumoVirtualToPhysical(ZumoAddress_t vaddr) = 0;
    virtual ZumoAddress_t ZumoPhysicalToVirtual(ZumoAddress_t paddr) = 0;
};

} // namespace rezoza
