// The component debug interface: the operations a debugger calls on one component, and the
// callback object through which it is told of events. Clients reach implementations only
// through ObtainInterface; the order of the virtual operations is a binary contract.
#pragma once

#include <cstdint>

#include "framework/records/zumo_types.h"
#include "framework/registry/ca_interface.h"

namespace rezoza {

// Receives what a disassembler call reports, during that call.
class ZumoDisassemblerCB : public CAInterface
{
public:
    virtual void ReceiveModeName(uint32_t mode, const char* name) = 0;
    virtual void ReceiveSourceReference(ZumoLocation_t address, const char* sourceFile, uint32_t sourceLine) = 0;
    virtual void ReceiveDisassembly(ZumoLocation_t address, const char* opcodes, const char* disassembly) = 0;
};

// A target's disassembler; results that come in numbers go to the caller's callback object.
// Statuses are ZumoDisassemblerStatus_t values.
class ZumoDisassembler : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoDisassembler2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual uint32_t GetType() = 0;
    virtual uint32_t GetModeCount() = 0;
    virtual void GetModeNames(ZumoDisassemblerCB* callback) = 0;
    virtual uint32_t GetCurrentMode() = 0;
    virtual uint32_t GetSourceReferenceForAddress(ZumoDisassemblerCB* callback, ZumoLocation_t address) = 0;
    virtual uint32_t GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                  ZumoLocation_t* address) = 0;
    virtual uint32_t GetDisassembly(ZumoDisassemblerCB* callback, ZumoLocation_t address, ZumoLocation_t* nextAddr,
                                    uint32_t mode, uint32_t desiredCount) = 0;
    virtual uint32_t GetInstructionType(ZumoLocation_t address, uint32_t* insn_type) = 0;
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

// Profiling of a target. The calls without a desired count take the capacity of their result
// array from the count argument on entry (in/out); the registration slots take an object of
// the caller's that the target keeps until it is withdrawn.
class ZumoProfiling : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoProfiling2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual ZumoReturn_t ProfileSetup(uint32_t selector, uint32_t count, const ZumoProfileSetup_t* entries) = 0;
    virtual ZumoReturn_t ProfileControl(uint32_t value) = 0;
    virtual ZumoReturn_t ProfileTraceControl(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual ZumoReturn_t ProfileGetExecution(uint32_t* total, uint32_t a, uint32_t b, uint32_t* count,
                                             ZumoProfileExecution_t* entries) = 0;
    virtual ZumoReturn_t ProfileGetMemory(uint32_t* total, uint32_t a, uint32_t b, uint32_t* count,
                                          ZumoProfileExecution_t* entries) = 0;
    virtual ZumoReturn_t ProfileGetTrace(uint32_t a, uint32_t b, uint32_t* count, ZumoProfileTraceEntry_t* entries) = 0;
    virtual ZumoReturn_t ProfileGetRegAccesses(uint32_t selector, uint32_t count, ZumoProfileRegAccess_t* entries,
                                               uint32_t* actualCount) = 0;
    virtual ZumoReturn_t ProfileSetRegAccesses(uint32_t selector, uint32_t count, const ZumoProfileRegAccess_t* entries,
                                               uint32_t* result) = 0;
    virtual ZumoReturn_t ProfileGetMemAccesses(ZumoAddress_t address, uint32_t value, ZumoProfileMemAccess_t* entries,
                                               uint32_t* count) = 0;
    virtual ZumoReturn_t ProfileSetMemAccesses(ZumoAddress_t address, uint32_t count,
                                               const ZumoProfileMemAccess_t* entries, uint32_t* result) = 0;
    virtual ZumoReturn_t ProfileGetAddrExecutionFrequency(uint64_t address, uint32_t value, uint64_t* frequencies,
                                                          uint32_t* count) = 0;
    virtual ZumoReturn_t ProfileSetAddrExecutionFrequency(uint64_t address, uint32_t count, const uint64_t* values,
                                                          uint32_t* result) = 0;
    virtual ZumoReturn_t GetNumberOfInstructions(uint32_t* count) = 0;
    virtual ZumoReturn_t ProfileInitInstructionResultArray(uint32_t value, ZumoProfileInstructionResult_t* results,
                                                           uint32_t* count) = 0;
    virtual ZumoReturn_t ProfileGetInstructionExecutionFrequency(uint32_t count,
                                                                 ZumoProfileInstructionResult_t* results,
                                                                 uint32_t* actualCount) = 0;
    virtual ZumoReturn_t ProfileSetInstructionExecutionFrequency(uint32_t count,
                                                                 const ZumoProfileInstructionResult_t* results,
                                                                 uint32_t* result) = 0;
    virtual ZumoReturn_t RegisterProfileResourceAccess(CAInterface* callback, uint32_t flags) = 0;
    virtual ZumoReturn_t UnregisterProfileResourceAccess(CAInterface* callback) = 0;
    virtual ZumoReturn_t ProfileRegisterCallBack(CAInterface* callback) = 0;
    virtual ZumoReturn_t ProfileUnregisterCallBack(CAInterface* callback) = 0;
};

// Told of a failed factory or simulation operation.
class ZumoErrorCallback : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoErrorCallback2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual void Error(uint32_t severity, uint32_t errorCode, uint32_t parameterId, const char* message) = 0;
};

// Told what a simulation as a whole does.
class ZumoSimulationCallback : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoSimulationCallback2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual void simMessage(const char* message) = 0;
    virtual void simShutdown() = 0;
    virtual void simKilled() = 0;
};

// One running simulation with its targets.
class ZumoSimulation : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoSimulation2"; }
    static uint32_t IFREVISION() { return 0; }

    // Ends the use of the simulation; with shutdown set the simulation ends too.
    virtual void Release(bool shutdown) = 0;
    virtual void AttachCallback(ZumoSimulationCallback* simulationCallback) = 0;
    virtual void DetachCallback(ZumoSimulationCallback* simulationCallback) = 0;
    virtual ZumoReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredCount, ZumoTargetInfo_t* infos,
                                        uint32_t* actualCount) = 0;
    // The target's interface; ask it for "rezoza.Zumo2".
    virtual CAInterface* GetTarget(uint32_t targetId) = 0;
};

// Makes simulations of one kind from parameter values.
class ZumoSimulationFactory : public CAInterface
{
public:
    virtual void Release() = 0;
    virtual const char* GetName() = 0;
    virtual const char* GetDescription() = 0;
    virtual ZumoReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredCount, ZumoParameterInfo_t* infos,
                                           uint32_t* actualCount) = 0;
    // parameterValues ends with a record whose parameterID is 0xFFFFFFFF, or is null.
    // callbacksEnable: three flags (message, shutdown, killed).
    virtual ZumoSimulation* Instantiate(ZumoParameterValue_t* parameterValues, ZumoErrorCallback* errorCallback,
                                        ZumoSimulationCallback* simulationCallback, const uint8_t* callbacksEnable) = 0;
};

// Lists simulation factories and running simulations and selects one.
class ZumoBroker : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoBroker2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual void Release() = 0;
    virtual ZumoReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredCount,
                                                ZumoSimulationFactory** factories, uint32_t* actualCount) = 0;
    virtual ZumoReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredCount, ZumoSimulationInfo_t* infos,
                                            uint32_t* actualCount) = 0;
    virtual ZumoSimulation* SelectSimulation(uint32_t simulationId, ZumoErrorCallback* errorCallback,
                                             ZumoSimulationCallback* simulationCallback,
                                             const uint8_t* callbacksEnable) = 0;
};

// Where a broker looks for simulations: "zumoclient://host[:port]".
class ZumoRemoteBroker : public CAInterface
{
public:
    static const char* IFNAME() { return "rezoza.ZumoRemoteBroker2"; }
    static uint32_t IFREVISION() { return 0; }

    virtual ZumoReturn_t SetURL(const char* url) = 0;
    // buffer holds 1024 characters.
    virtual ZumoReturn_t GetURL(char* buffer) = 0;
};

} // namespace rezoza
