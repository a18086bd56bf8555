// Debug interfaces that pass every operation to another component's interface: the plain
// pass-through and the one that shows a sub-instance's parameters through its composite's filter.
#pragma once

#include "debug/zumo/zumo_interface.h"

namespace mn {
class ParameterFilter;
}

namespace rezoza {

class Zumo2Proxy : public Zumo
{
public:
    explicit Zumo2Proxy(Zumo* target) : target_(target) {}
    ~Zumo2Proxy() override {}

    // The target's interfaces, not this proxy.
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return target_->ObtainInterface(ifName, minRev, actualRev);
    }
    rezoza::ZumoReturn_t ZumoXfaceGetFeatures(rezoza::ZumoTargetFeatures_t* features) override
    {
        return target_->ZumoXfaceGetFeatures(features);
    }
    rezoza::ZumoReturn_t ZumoXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength, char* errorMessage) override
    {
        return target_->ZumoXfaceGetError(maxMessageLength, actualMessageLength, errorMessage);
    }
    rezoza::ZumoReturn_t ZumoXfaceAddCallback(rezoza::ZumoCallbackObj* callback, const char* enable) override
    {
        return target_->ZumoXfaceAddCallback(callback, enable);
    }
    rezoza::ZumoReturn_t ZumoXfaceRemoveCallback(rezoza::ZumoCallbackObj* callback) override
    {
        return target_->ZumoXfaceRemoveCallback(callback);
    }
    rezoza::ZumoReturn_t ZumoXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response) override
    {
        return target_->ZumoXfaceBypass(commandLength, command, maxResponseLength, response);
    }
    rezoza::ZumoReturn_t ZumoGetTargetInfo(rezoza::ZumoTargetInfo_t* targetInfo) override
    {
        return target_->ZumoGetTargetInfo(targetInfo);
    }
    rezoza::ZumoReturn_t ZumoGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams, uint32_t* actualNumOfParams, rezoza::ZumoParameterInfo_t* params) override
    {
        return target_->ZumoGetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params);
    }
    rezoza::ZumoReturn_t ZumoGetParameterInfo(const char* parameterName, rezoza::ZumoParameterInfo_t* param) override
    {
        return target_->ZumoGetParameterInfo(parameterName, param);
    }
    rezoza::ZumoReturn_t ZumoGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead, rezoza::ZumoParameterValue_t* paramValuesOut) override
    {
        return target_->ZumoGetParameterValues(parameterCount, actualNumOfParamsRead, paramValuesOut);
    }
    rezoza::ZumoReturn_t ZumoSetParameters(uint32_t parameterCount, rezoza::ZumoParameterValue_t* parameters, rezoza::ZumoFactoryErrorMessage_t* error) override
    {
        return target_->ZumoSetParameters(parameterCount, parameters, error);
    }
    rezoza::ZumoReturn_t ZumoExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes, uint32_t* actualNumOfModes, rezoza::ZumoExecMode_t* execModes) override
    {
        return target_->ZumoExecGetModes(startModeIndex, desiredNumOfModes, actualNumOfModes, execModes);
    }
    rezoza::ZumoReturn_t ZumoExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels, uint32_t* actualNumOfResetLevels, rezoza::ZumoResetLevel_t* resetLevels) override
    {
        return target_->ZumoExecGetResetLevels(startResetLevelIndex, desiredNumOfResetLevels, actualNumOfResetLevels, resetLevels);
    }
    rezoza::ZumoReturn_t ZumoExecSetMode(uint32_t execMode) override
    {
        return target_->ZumoExecSetMode(execMode);
    }
    rezoza::ZumoReturn_t ZumoExecGetMode(uint32_t* execMode) override
    {
        return target_->ZumoExecGetMode(execMode);
    }
    rezoza::ZumoReturn_t ZumoExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override
    {
        return target_->ZumoExecSingleStep(instructionCount, stepCycle, stepOver);
    }
    rezoza::ZumoReturn_t ZumoExecReset(uint32_t resetLevel) override
    {
        return target_->ZumoExecReset(resetLevel);
    }
    rezoza::ZumoReturn_t ZumoExecContinue() override
    {
        return target_->ZumoExecContinue();
    }
    rezoza::ZumoReturn_t ZumoExecStop() override
    {
        return target_->ZumoExecStop();
    }
    rezoza::ZumoReturn_t ZumoExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions, uint32_t* actualNumOfExceptions, rezoza::ZumoException_t* exceptions) override
    {
        return target_->ZumoExecGetExceptions(startExceptionIndex, desiredNumOfExceptions, actualNumOfExceptions, exceptions);
    }
    rezoza::ZumoReturn_t ZumoExecAssertException(uint32_t exception, uint32_t action) override
    {
        return target_->ZumoExecAssertException(exception, action);
    }
    rezoza::ZumoReturn_t ZumoExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages, uint32_t* actualNumOfPipeStages, rezoza::ZumoPipeStage_t* pipeStages) override
    {
        return target_->ZumoExecGetPipeStages(startPipeStageIndex, desiredNumOfPipeStages, actualNumOfPipeStages, pipeStages);
    }
    rezoza::ZumoReturn_t ZumoExecGetPipeStageFields(uint32_t startPipeStageFieldIndex, uint32_t desiredNumOfPipeStageFields, uint32_t* actualNumOfPipeStageFields, rezoza::ZumoPipeStageField_t* pipeStageFields) override
    {
        return target_->ZumoExecGetPipeStageFields(startPipeStageFieldIndex, desiredNumOfPipeStageFields, actualNumOfPipeStageFields, pipeStageFields);
    }
    rezoza::ZumoReturn_t ZumoExecLoadApplication(const char* filename, bool loadData, bool verbose, const char* parameters) override
    {
        return target_->ZumoExecLoadApplication(filename, loadData, verbose, parameters);
    }
    rezoza::ZumoReturn_t ZumoExecUnloadApplication(const char* filename) override
    {
        return target_->ZumoExecUnloadApplication(filename);
    }
    rezoza::ZumoReturn_t ZumoExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications, uint32_t* actualNumberOfApplications, char* filenamesOut, uint32_t filenameLength, char* parametersOut, uint32_t parametersLength) override
    {
        return target_->ZumoExecGetLoadedApplications(startIndex, desiredNumberOfApplications, actualNumberOfApplications, filenamesOut, filenameLength, parametersOut, parametersLength);
    }
    rezoza::ZumoReturn_t ZumoGetInstructionCount(uint64_t& instructionCount) override
    {
        return target_->ZumoGetInstructionCount(instructionCount);
    }
    rezoza::ZumoReturn_t ZumoGetCycleCount(uint64_t& cycleCount, bool systemCycles) override
    {
        return target_->ZumoGetCycleCount(cycleCount, systemCycles);
    }
    rezoza::ZumoReturn_t ZumoRegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups, uint32_t* actualNumOfRegGroups, rezoza::ZumoRegGroup_t* reg) override
    {
        return target_->ZumoRegGetGroups(groupIndex, desiredNumOfRegGroups, actualNumOfRegGroups, reg);
    }
    rezoza::ZumoReturn_t ZumoRegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters, uint32_t* actualNumOfRegisters, rezoza::ZumoRegInfo_t* reg) override
    {
        return target_->ZumoRegGetMap(groupID, startRegisterIndex, desiredNumOfRegisters, actualNumOfRegisters, reg);
    }
    rezoza::ZumoReturn_t ZumoRegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents, uint32_t* actualNumOfcomponents, uint32_t* components) override
    {
        return target_->ZumoRegGetCompound(reg, componentIndex, desiredNumOfComponents, actualNumOfcomponents, components);
    }
    rezoza::ZumoReturn_t ZumoRegWrite(uint32_t regCount, rezoza::ZumoReg_t* reg, uint32_t* numOfRegsWritten, int8_t doSideEffects) override
    {
        return target_->ZumoRegWrite(regCount, reg, numOfRegsWritten, doSideEffects);
    }
    rezoza::ZumoReturn_t ZumoRegRead(uint32_t regCount, rezoza::ZumoReg_t* reg, uint32_t* numRegsRead, int8_t doSideEffects) override
    {
        return target_->ZumoRegRead(regCount, reg, numRegsRead, doSideEffects);
    }
    uint64_t ZumoGetPC(bool* is_virtual) override
    {
        return target_->ZumoGetPC(is_virtual);
    }
    uint64_t ZumoGetPC() override
    {
        return target_->ZumoGetPC();
    }
    rezoza::ZumoReturn_t ZumoGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount, uint64_t* pcs) override
    {
        return target_->ZumoGetCommitedPCs(startIndex, desiredCount, actualCount, pcs);
    }
    rezoza::ZumoReturn_t ZumoMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces, uint32_t* actualNumOfMemSpaces, rezoza::ZumoMemSpaceInfo_t* memSpaces) override
    {
        return target_->ZumoMemGetSpaces(startMemSpaceIndex, desiredNumOfMemSpaces, actualNumOfMemSpaces, memSpaces);
    }
    rezoza::ZumoReturn_t ZumoMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks, uint32_t* actualNumOfMemBlocks, rezoza::ZumoMemBlockInfo_t* memBlocks) override
    {
        return target_->ZumoMemGetBlocks(memorySpace, memBlockIndex, desiredNumOfMemBlocks, actualNumOfMemBlocks, memBlocks);
    }
    rezoza::ZumoReturn_t ZumoMemWrite(rezoza::ZumoAddress_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* actualNumOfUnitsWritten, int8_t doSideEffects) override
    {
        return target_->ZumoMemWrite(startAddress, unitsToWrite, unitSizeInBytes, data, actualNumOfUnitsWritten, doSideEffects);
    }
    rezoza::ZumoReturn_t ZumoMemRead(rezoza::ZumoAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes, uint8_t* data, uint32_t* actualNumOfUnitsRead, int8_t doSideEffects) override
    {
        return target_->ZumoMemRead(startAddress, unitsToRead, unitSizeInBytes, data, actualNumOfUnitsRead, doSideEffects);
    }
    rezoza::ZumoReturn_t ZumoMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays, uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) override
    {
        return target_->ZumoMemGetOverlays(activeOverlayIndex, desiredNumOfActiveOverlays, actualNumOfActiveOverlays, overlays);
    }
    rezoza::ZumoReturn_t ZumoBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts, rezoza::ZumoBptDescription_t* breakpoints) override
    {
        return target_->ZumoBptGetList(startIndex, desiredNumOfBpts, actualNumOfBpts, breakpoints);
    }
    rezoza::ZumoReturn_t ZumoBptRead(uint32_t breakpointId, rezoza::ZumoBptRequest_t* requestOut) override
    {
        return target_->ZumoBptRead(breakpointId, requestOut);
    }
    rezoza::ZumoReturn_t ZumoBptSet(rezoza::ZumoBptRequest_t* request, uint32_t* breakpoint) override
    {
        return target_->ZumoBptSet(request, breakpoint);
    }
    rezoza::ZumoReturn_t ZumoBptClear(uint32_t breakpointId) override
    {
        return target_->ZumoBptClear(breakpointId);
    }
    rezoza::ZumoReturn_t ZumoBptConfigure(uint32_t breakpointId, rezoza::ZumoBptConfigure_t configuration) override
    {
        return target_->ZumoBptConfigure(breakpointId, configuration);
    }
    rezoza::ZumoReturn_t ZumoGetCacheInfo(uint32_t, rezoza::ZumoCacheInfo_t*) override
    {
        return rezoza::ZUMO_STATUS_CmdNotSupported;
    }
    rezoza::ZumoReturn_t ZumoCacheRead(rezoza::ZumoLocation_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags, bool* is_dirty, bool* is_valid, uint32_t* numLinesRead, int8_t doSideEffects) override
    {
        return target_->ZumoCacheRead(addr, linesToRead, data, tags, is_dirty, is_valid, numLinesRead, doSideEffects);
    }
    rezoza::ZumoReturn_t ZumoCacheWrite(rezoza::ZumoLocation_t addr, uint32_t linesToWrite, const uint8_t* data, const uint8_t* tags, const bool* is_dirty, const bool* is_valid, uint32_t* numLinesWritten, int8_t doSideEffects) override
    {
        return target_->ZumoCacheWrite(addr, linesToWrite, data, tags, is_dirty, is_valid, numLinesWritten, doSideEffects);
    }
    rezoza::ZumoDisassembler* ZumoGetDisassembler() override
    {
        return target_->ZumoGetDisassembler();
    }
    rezoza::ZumoAddress_t ZumoVirtualToPhysical(rezoza::ZumoAddress_t vaddr) override
    {
        return target_->ZumoVirtualToPhysical(vaddr);
    }
    rezoza::ZumoAddress_t ZumoPhysicalToVirtual(rezoza::ZumoAddress_t paddr) override
    {
        return target_->ZumoPhysicalToVirtual(paddr);
    }

protected:
    Zumo* target_; // not owned
};

} // namespace rezoza

// A sub-instance's interface as its composite shows it: hidden parameters left out, overridden
// descriptions in place, integer writes kept inside the filter's bounds.
class ZumoParameterProxy : public rezoza::Zumo2Proxy
{
public:
    ZumoParameterProxy(rezoza::Zumo* target, mn::ParameterFilter* filter) : Zumo2Proxy(target), filter_(filter) {}

    rezoza::ZumoReturn_t ZumoGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, rezoza::ZumoParameterInfo_t* params) override;
    rezoza::ZumoReturn_t ZumoSetParameters(uint32_t parameterCount, rezoza::ZumoParameterValue_t* parameters,
                                           rezoza::ZumoFactoryErrorMessage_t* error) override;

private:
    mn::ParameterFilter* filter_; // not owned; may be null
};
