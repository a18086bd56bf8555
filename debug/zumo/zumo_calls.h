// The calls of the component debug interface and of the interfaces around it, one row each in the
// order of their virtual slots (a binary contract): X(id, result, name, parameters, arguments).
// The interfaces declare their operations from these lists, and the debugger's layers between
// the engine and a target are built from them (zumo_layer.h), so that a new call is written here
// once. The types are spelt in full: the lists are expanded outside namespace rezoza too.
#pragma once

#include <cstdint>
#include <type_traits>

#define KT_ZUMO_CALLS(X)                                                                                              \
    X(ZumoXfaceGetFeatures, rezoza::ZumoReturn_t, ZumoXfaceGetFeatures,                                               \
      (rezoza::ZumoTargetFeatures_t* features), (features))                                                           \
    X(ZumoXfaceGetError, rezoza::ZumoReturn_t, ZumoXfaceGetError,                                                     \
      (uint32_t maxMessageLength, uint32_t* actualMessageLength, char* errorMessage),                                 \
      (maxMessageLength, actualMessageLength, errorMessage))                                                          \
    X(ZumoXfaceAddCallback, rezoza::ZumoReturn_t, ZumoXfaceAddCallback,                                               \
      (rezoza::ZumoCallbackObj* callback, const char* enable), (callback, enable))                                    \
    X(ZumoXfaceRemoveCallback, rezoza::ZumoReturn_t, ZumoXfaceRemoveCallback,                                         \
      (rezoza::ZumoCallbackObj* callback), (callback))                                                                \
    X(ZumoXfaceBypass, rezoza::ZumoReturn_t, ZumoXfaceBypass,                                                         \
      (uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response),                      \
      (commandLength, command, maxResponseLength, response))                                                          \
    X(ZumoGetTargetInfo, rezoza::ZumoReturn_t, ZumoGetTargetInfo, (rezoza::ZumoTargetInfo_t* targetInfo),             \
      (targetInfo))                                                                                                   \
    X(ZumoGetParameters, rezoza::ZumoReturn_t, ZumoGetParameters,                                                     \
      (uint32_t startIndex, uint32_t desiredNumOfParams, uint32_t* actualNumOfParams,                                 \
       rezoza::ZumoParameterInfo_t* params),                                                                          \
      (startIndex, desiredNumOfParams, actualNumOfParams, params))                                                    \
    X(ZumoGetParameterInfo, rezoza::ZumoReturn_t, ZumoGetParameterInfo,                                               \
      (const char* parameterName, rezoza::ZumoParameterInfo_t* param), (parameterName, param))                        \
    X(ZumoGetParameterValues, rezoza::ZumoReturn_t, ZumoGetParameterValues,                                           \
      (uint32_t parameterCount, uint32_t* actualNumOfParamsRead, rezoza::ZumoParameterValue_t* paramValuesOut),       \
      (parameterCount, actualNumOfParamsRead, paramValuesOut))                                                        \
    X(ZumoSetParameters, rezoza::ZumoReturn_t, ZumoSetParameters,                                                     \
      (uint32_t parameterCount, rezoza::ZumoParameterValue_t* parameters, rezoza::ZumoFactoryErrorMessage_t* error),  \
      (parameterCount, parameters, error))                                                                            \
    X(ZumoExecGetModes, rezoza::ZumoReturn_t, ZumoExecGetModes,                                                       \
      (uint32_t startModeIndex, uint32_t desiredNumOfModes, uint32_t* actualNumOfModes,                               \
       rezoza::ZumoExecMode_t* execModes),                                                                            \
      (startModeIndex, desiredNumOfModes, actualNumOfModes, execModes))                                               \
    X(ZumoExecGetResetLevels, rezoza::ZumoReturn_t, ZumoExecGetResetLevels,                                           \
      (uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels, uint32_t* actualNumOfResetLevels,             \
       rezoza::ZumoResetLevel_t* resetLevels),                                                                        \
      (startResetLevelIndex, desiredNumOfResetLevels, actualNumOfResetLevels, resetLevels))                           \
    X(ZumoExecSetMode, rezoza::ZumoReturn_t, ZumoExecSetMode, (uint32_t execMode), (execMode))                        \
    X(ZumoExecGetMode, rezoza::ZumoReturn_t, ZumoExecGetMode, (uint32_t* execMode), (execMode))                       \
    X(ZumoExecSingleStep, rezoza::ZumoReturn_t, ZumoExecSingleStep,                                                   \
      (uint32_t instructionCount, int8_t stepCycle, int8_t stepOver), (instructionCount, stepCycle, stepOver))        \
    X(ZumoExecReset, rezoza::ZumoReturn_t, ZumoExecReset, (uint32_t resetLevel), (resetLevel))                        \
    X(ZumoExecContinue, rezoza::ZumoReturn_t, ZumoExecContinue, (), ())                                               \
    X(ZumoExecStop, rezoza::ZumoReturn_t, ZumoExecStop, (), ())                                                       \
    X(ZumoExecGetExceptions, rezoza::ZumoReturn_t, ZumoExecGetExceptions,                                             \
      (uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions, uint32_t* actualNumOfExceptions,                \
       rezoza::ZumoException_t* exceptions),                                                                          \
      (startExceptionIndex, desiredNumOfExceptions, actualNumOfExceptions, exceptions))                               \
    X(ZumoExecAssertException, rezoza::ZumoReturn_t, ZumoExecAssertException,                                         \
      (uint32_t exception, uint32_t action), (exception, action))                                                     \
    X(ZumoExecGetPipeStages, rezoza::ZumoReturn_t, ZumoExecGetPipeStages,                                             \
      (uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages, uint32_t* actualNumOfPipeStages,                \
       rezoza::ZumoPipeStage_t* pipeStages),                                                                          \
      (startPipeStageIndex, desiredNumOfPipeStages, actualNumOfPipeStages, pipeStages))                               \
    X(ZumoExecGetPipeStageFields, rezoza::ZumoReturn_t, ZumoExecGetPipeStageFields,                                   \
      (uint32_t startPipeStageFieldIndex, uint32_t desiredNumOfPipeStageFields,                                       \
       uint32_t* actualNumOfPipeStageFields, rezoza::ZumoPipeStageField_t* pipeStageFields),                          \
      (startPipeStageFieldIndex, desiredNumOfPipeStageFields, actualNumOfPipeStageFields, pipeStageFields))           \
    X(ZumoExecLoadApplication, rezoza::ZumoReturn_t, ZumoExecLoadApplication,                                         \
      (const char* filename, bool loadData, bool verbose, const char* parameters),                                    \
      (filename, loadData, verbose, parameters))                                                                      \
    X(ZumoExecUnloadApplication, rezoza::ZumoReturn_t, ZumoExecUnloadApplication, (const char* filename),             \
      (filename))                                                                                                     \
    X(ZumoExecGetLoadedApplications, rezoza::ZumoReturn_t, ZumoExecGetLoadedApplications,                             \
      (uint32_t startIndex, uint32_t desiredNumberOfApplications, uint32_t* actualNumberOfApplications,               \
       char* filenamesOut, uint32_t filenameLength, char* parametersOut, uint32_t parametersLength),                  \
      (startIndex, desiredNumberOfApplications, actualNumberOfApplications, filenamesOut, filenameLength,             \
       parametersOut, parametersLength))                                                                              \
    X(ZumoGetInstructionCount, rezoza::ZumoReturn_t, ZumoGetInstructionCount, (uint64_t& instructionCount),           \
      (instructionCount))                                                                                             \
    X(ZumoGetCycleCount, rezoza::ZumoReturn_t, ZumoGetCycleCount, (uint64_t& cycleCount, bool systemCycles),          \
      (cycleCount, systemCycles))                                                                                     \
    X(ZumoRegGetGroups, rezoza::ZumoReturn_t, ZumoRegGetGroups,                                                       \
      (uint32_t groupIndex, uint32_t desiredNumOfRegGroups, uint32_t* actualNumOfRegGroups,                           \
       rezoza::ZumoRegGroup_t* reg),                                                                                  \
      (groupIndex, desiredNumOfRegGroups, actualNumOfRegGroups, reg))                                                 \
    X(ZumoRegGetMap, rezoza::ZumoReturn_t, ZumoRegGetMap,                                                             \
      (uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,                                 \
       uint32_t* actualNumOfRegisters, rezoza::ZumoRegInfo_t* reg),                                                   \
      (groupID, startRegisterIndex, desiredNumOfRegisters, actualNumOfRegisters, reg))                                \
    X(ZumoRegGetCompound, rezoza::ZumoReturn_t, ZumoRegGetCompound,                                                   \
      (uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents, uint32_t* actualNumOfcomponents,       \
       uint32_t* components),                                                                                         \
      (reg, componentIndex, desiredNumOfComponents, actualNumOfcomponents, components))                               \
    X(ZumoRegWrite, rezoza::ZumoReturn_t, ZumoRegWrite,                                                               \
      (uint32_t regCount, rezoza::ZumoReg_t* reg, uint32_t* numOfRegsWritten, int8_t doSideEffects),                  \
      (regCount, reg, numOfRegsWritten, doSideEffects))                                                               \
    X(ZumoRegRead, rezoza::ZumoReturn_t, ZumoRegRead,                                                                 \
      (uint32_t regCount, rezoza::ZumoReg_t* reg, uint32_t* numRegsRead, int8_t doSideEffects),                       \
      (regCount, reg, numRegsRead, doSideEffects))                                                                    \
    X(ZumoGetPCIsVirtual, uint64_t, ZumoGetPC, (bool* is_virtual), (is_virtual))                                      \
    X(ZumoGetPC, uint64_t, ZumoGetPC, (), ())                                                                         \
    X(ZumoGetCommitedPCs, rezoza::ZumoReturn_t, ZumoGetCommitedPCs,                                                   \
      (uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount, uint64_t* pcs),                             \
      (startIndex, desiredCount, actualCount, pcs))                                                                   \
    X(ZumoMemGetSpaces, rezoza::ZumoReturn_t, ZumoMemGetSpaces,                                                       \
      (uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces, uint32_t* actualNumOfMemSpaces,                   \
       rezoza::ZumoMemSpaceInfo_t* memSpaces),                                                                        \
      (startMemSpaceIndex, desiredNumOfMemSpaces, actualNumOfMemSpaces, memSpaces))                                   \
    X(ZumoMemGetBlocks, rezoza::ZumoReturn_t, ZumoMemGetBlocks,                                                       \
      (uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,                                  \
       uint32_t* actualNumOfMemBlocks, rezoza::ZumoMemBlockInfo_t* memBlocks),                                        \
      (memorySpace, memBlockIndex, desiredNumOfMemBlocks, actualNumOfMemBlocks, memBlocks))                           \
    X(ZumoMemWrite, rezoza::ZumoReturn_t, ZumoMemWrite,                                                               \
      (rezoza::ZumoAddress_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes, const uint8_t* data,      \
       uint32_t* actualNumOfUnitsWritten, int8_t doSideEffects),                                                      \
      (startAddress, unitsToWrite, unitSizeInBytes, data, actualNumOfUnitsWritten, doSideEffects))                    \
    X(ZumoMemRead, rezoza::ZumoReturn_t, ZumoMemRead,                                                                 \
      (rezoza::ZumoAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes, uint8_t* data,             \
       uint32_t* actualNumOfUnitsRead, int8_t doSideEffects),                                                         \
      (startAddress, unitsToRead, unitSizeInBytes, data, actualNumOfUnitsRead, doSideEffects))                        \
    X(ZumoMemGetOverlays, rezoza::ZumoReturn_t, ZumoMemGetOverlays,                                                   \
      (uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays, uint32_t* actualNumOfActiveOverlays,         \
       uint32_t* overlays),                                                                                           \
      (activeOverlayIndex, desiredNumOfActiveOverlays, actualNumOfActiveOverlays, overlays))                          \
    X(ZumoBptGetList, rezoza::ZumoReturn_t, ZumoBptGetList,                                                           \
      (uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,                                     \
       rezoza::ZumoBptDescription_t* breakpoints),                                                                    \
      (startIndex, desiredNumOfBpts, actualNumOfBpts, breakpoints))                                                   \
    X(ZumoBptRead, rezoza::ZumoReturn_t, ZumoBptRead, (uint32_t breakpointId, rezoza::ZumoBptRequest_t* requestOut),  \
      (breakpointId, requestOut))                                                                                     \
    X(ZumoBptSet, rezoza::ZumoReturn_t, ZumoBptSet, (rezoza::ZumoBptRequest_t* request, uint32_t* breakpoint),        \
      (request, breakpoint))                                                                                          \
    X(ZumoBptClear, rezoza::ZumoReturn_t, ZumoBptClear, (uint32_t breakpointId), (breakpointId))                      \
    X(ZumoBptConfigure, rezoza::ZumoReturn_t, ZumoBptConfigure,                                                       \
      (uint32_t breakpointId, rezoza::ZumoBptConfigure_t configuration), (breakpointId, configuration))               \
    X(ZumoGetCacheInfo, rezoza::ZumoReturn_t, ZumoGetCacheInfo,                                                       \
      (uint32_t memSpaceID, rezoza::ZumoCacheInfo_t* cacheInfo), (memSpaceID, cacheInfo))                             \
    X(ZumoCacheRead, rezoza::ZumoReturn_t, ZumoCacheRead,                                                             \
      (rezoza::ZumoLocation_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags, bool* is_dirty,               \
       bool* is_valid, uint32_t* numLinesRead, int8_t doSideEffects),                                                 \
      (addr, linesToRead, data, tags, is_dirty, is_valid, numLinesRead, doSideEffects))                               \
    X(ZumoCacheWrite, rezoza::ZumoReturn_t, ZumoCacheWrite,                                                           \
      (rezoza::ZumoLocation_t addr, uint32_t linesToWrite, const uint8_t* data, const uint8_t* tags,                  \
       const bool* is_dirty, const bool* is_valid, uint32_t* numLinesWritten, int8_t doSideEffects),                  \
      (addr, linesToWrite, data, tags, is_dirty, is_valid, numLinesWritten, doSideEffects))                           \
    X(ZumoGetDisassembler, rezoza::ZumoDisassembler*, ZumoGetDisassembler, (), ())                                    \
    X(ZumoVirtualToPhysical, rezoza::ZumoAddress_t, ZumoVirtualToPhysical, (rezoza::ZumoAddress_t vaddr),             \
      (vaddr))                                                                                                        \
    X(ZumoPhysicalToVirtual, rezoza::ZumoAddress_t, ZumoPhysicalToVirtual, (rezoza::ZumoAddress_t paddr),             \
      (paddr))

// The calls of the profiling interface (rezoza::ZumoProfiling), in the same form.
#define KT_ZUMO_PROFILING_CALLS(X)                                                                                    \
    X(ProfileSetup, rezoza::ZumoReturn_t, ProfileSetup,                                                               \
      (uint32_t selector, uint32_t count, const rezoza::ZumoProfileSetup_t* entries), (selector, count, entries))     \
    X(ProfileControl, rezoza::ZumoReturn_t, ProfileControl, (uint32_t value), (value))                                \
    X(ProfileTraceControl, rezoza::ZumoReturn_t, ProfileTraceControl, (uint32_t a, uint32_t b, uint32_t c),           \
      (a, b, c))                                                                                                      \
    X(ProfileGetExecution, rezoza::ZumoReturn_t, ProfileGetExecution,                                                 \
      (uint32_t* total, uint32_t a, uint32_t b, uint32_t* count, rezoza::ZumoProfileExecution_t* entries),            \
      (total, a, b, count, entries))                                                                                  \
    X(ProfileGetMemory, rezoza::ZumoReturn_t, ProfileGetMemory,                                                       \
      (uint32_t* total, uint32_t a, uint32_t b, uint32_t* count, rezoza::ZumoProfileExecution_t* entries),            \
      (total, a, b, count, entries))                                                                                  \
    X(ProfileGetTrace, rezoza::ZumoReturn_t, ProfileGetTrace,                                                         \
      (uint32_t a, uint32_t b, uint32_t* count, rezoza::ZumoProfileTraceEntry_t* entries), (a, b, count, entries))    \
    X(ProfileGetRegAccesses, rezoza::ZumoReturn_t, ProfileGetRegAccesses,                                             \
      (uint32_t selector, uint32_t count, rezoza::ZumoProfileRegAccess_t* entries, uint32_t* actualCount),            \
      (selector, count, entries, actualCount))                                                                        \
    X(ProfileSetRegAccesses, rezoza::ZumoReturn_t, ProfileSetRegAccesses,                                             \
      (uint32_t selector, uint32_t count, const rezoza::ZumoProfileRegAccess_t* entries, uint32_t* result),           \
      (selector, count, entries, result))                                                                             \
    X(ProfileGetMemAccesses, rezoza::ZumoReturn_t, ProfileGetMemAccesses,                                             \
      (rezoza::ZumoAddress_t address, uint32_t value, rezoza::ZumoProfileMemAccess_t* entries, uint32_t* count),      \
      (address, value, entries, count))                                                                               \
    X(ProfileSetMemAccesses, rezoza::ZumoReturn_t, ProfileSetMemAccesses,                                             \
      (rezoza::ZumoAddress_t address, uint32_t count, const rezoza::ZumoProfileMemAccess_t* entries,                  \
       uint32_t* result),                                                                                             \
      (address, count, entries, result))                                                                              \
    X(ProfileGetAddrExecutionFrequency, rezoza::ZumoReturn_t, ProfileGetAddrExecutionFrequency,                       \
      (uint64_t address, uint32_t value, uint64_t* frequencies, uint32_t* count),                                     \
      (address, value, frequencies, count))                                                                           \
    X(ProfileSetAddrExecutionFrequency, rezoza::ZumoReturn_t, ProfileSetAddrExecutionFrequency,                       \
      (uint64_t address, uint32_t count, const uint64_t* values, uint32_t* result), (address, count, values, result)) \
    X(GetNumberOfInstructions, rezoza::ZumoReturn_t, GetNumberOfInstructions, (uint32_t* count), (count))             \
    X(ProfileInitInstructionResultArray, rezoza::ZumoReturn_t, ProfileInitInstructionResultArray,                     \
      (uint32_t value, rezoza::ZumoProfileInstructionResult_t* results, uint32_t* count), (value, results, count))    \
    X(ProfileGetInstructionExecutionFrequency, rezoza::ZumoReturn_t, ProfileGetInstructionExecutionFrequency,         \
      (uint32_t count, rezoza::ZumoProfileInstructionResult_t* results, uint32_t* actualCount),                       \
      (count, results, actualCount))                                                                                  \
    X(ProfileSetInstructionExecutionFrequency, rezoza::ZumoReturn_t, ProfileSetInstructionExecutionFrequency,         \
      (uint32_t count, const rezoza::ZumoProfileInstructionResult_t* results, uint32_t* result),                      \
      (count, results, result))                                                                                       \
    X(RegisterProfileResourceAccess, rezoza::ZumoReturn_t, RegisterProfileResourceAccess,                             \
      (rezoza::CAInterface* callback, uint32_t flags), (callback, flags))                                             \
    X(UnregisterProfileResourceAccess, rezoza::ZumoReturn_t, UnregisterProfileResourceAccess,                         \
      (rezoza::CAInterface* callback), (callback))                                                                    \
    X(ProfileRegisterCallBack, rezoza::ZumoReturn_t, ProfileRegisterCallBack, (rezoza::CAInterface* callback),        \
      (callback))                                                                                                     \
    X(ProfileUnregisterCallBack, rezoza::ZumoReturn_t, ProfileUnregisterCallBack,                                     \
      (rezoza::CAInterface* callback), (callback))

// The calls of a target's disassembler (rezoza::ZumoDisassembler) and of the callback object a
// debugger registers (rezoza::ZumoCallbackObj), in the same form.
#define KT_ZUMO_DISASSEMBLER_CALLS(X)                                                                                 \
    X(GetType, uint32_t, GetType, (), ())                                                                             \
    X(GetModeCount, uint32_t, GetModeCount, (), ())                                                                   \
    X(GetModeNames, void, GetModeNames, (rezoza::ZumoDisassemblerCB* callback), (callback))                           \
    X(GetCurrentMode, uint32_t, GetCurrentMode, (), ())                                                               \
    X(GetSourceReferenceForAddress, uint32_t, GetSourceReferenceForAddress,                                           \
      (rezoza::ZumoDisassemblerCB* callback, rezoza::ZumoLocation_t address), (callback, address))                    \
    X(GetAddressForSourceReference, uint32_t, GetAddressForSourceReference,                                           \
      (const char* sourceFile, uint32_t sourceLine, rezoza::ZumoLocation_t* address), (sourceFile, sourceLine, address)) \
    X(GetDisassembly, uint32_t, GetDisassembly,                                                                       \
      (rezoza::ZumoDisassemblerCB* callback, rezoza::ZumoLocation_t address, rezoza::ZumoLocation_t* nextAddr,        \
       uint32_t mode, uint32_t desiredCount),                                                                         \
      (callback, address, nextAddr, mode, desiredCount))                                                              \
    X(GetInstructionType, uint32_t, GetInstructionType, (rezoza::ZumoLocation_t address, uint32_t* insn_type),        \
      (address, insn_type))

#define KT_ZUMO_CALLBACK_CALLS(X)                                                                                     \
    X(appliOpen, uint32_t, appliOpen, (const char* sFileName, const char* mode), (sFileName, mode))                   \
    X(appliInput, void, appliInput, (uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer),         \
      (streamId, count, actualCount, buffer))                                                                         \
    X(appliOutput, void, appliOutput,                                                                                 \
      (uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer),                                 \
      (streamId, count, actualCount, buffer))                                                                         \
    X(appliClose, uint32_t, appliClose, (uint32_t streamID), (streamID))                                              \
    X(doString, void, doString, (const char* stringArg), (stringArg))                                                 \
    X(modeChange, void, modeChange, (uint32_t newMode, uint32_t bptNumber), (newMode, bptNumber))                     \
    X(reset, void, reset, (uint32_t resetLevel), (resetLevel))                                                        \
    X(cycleTick, void, cycleTick, (), ())                                                                             \
    X(killInterface, void, killInterface, (), ())                                                                     \
    X(bypass, rezoza::ZumoReturn_t, bypass,                                                                           \
      (uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response),                      \
      (commandLength, command, maxResponseLength, response))                                                          \
    X(lookupSymbol, rezoza::ZumoReturn_t, lookupSymbol,                                                               \
      (uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength, char* response),                        \
      (symbolLength, symbol, maxResponseLength, response))                                                            \
    X(refresh, void, refresh, (uint32_t refreshReason), (refreshReason))

// The declaration of a call as a class implementing the interface writes it:
// KT_ZUMO_CALLS(KT_ZUMO_OVERRIDE) declares them all.
#define KT_ZUMO_OVERRIDE(id, result, name, parameters, arguments) result name parameters override;

namespace rezoza {

#define KT_ZUMO_CALL_ID(id, result, name, parameters, arguments) id,
// The calls by name; ZumoGetPCIsVirtual is the ZumoGetPC that tells whether the PC is virtual.
enum class ZumoCall : uint32_t { KT_ZUMO_CALLS(KT_ZUMO_CALL_ID) };
enum class ZumoProfilingCall : uint32_t { KT_ZUMO_PROFILING_CALLS(KT_ZUMO_CALL_ID) };
#undef KT_ZUMO_CALL_ID

// One call as a type, for choosing what a layer does with it when it is compiled.
template <ZumoCall C>
using ZumoCallTag = std::integral_constant<ZumoCall, C>;
template <ZumoProfilingCall C>
using ZumoProfilingCallTag = std::integral_constant<ZumoProfilingCall, C>;

constexpr uint32_t kZumoCallCount = 0
#define KT_ZUMO_CALL_COUNT(id, result, name, parameters, arguments) +1
    KT_ZUMO_CALLS(KT_ZUMO_CALL_COUNT)
#undef KT_ZUMO_CALL_COUNT
    ;

// The operation's name ("ZumoGetPC" for both of that name).
constexpr const char* zumoCallName(ZumoCall call)
{
    constexpr const char* names[] = {
#define KT_ZUMO_CALL_NAME(id, result, name, parameters, arguments) #name,
        KT_ZUMO_CALLS(KT_ZUMO_CALL_NAME)
#undef KT_ZUMO_CALL_NAME
    };
    return names[static_cast<uint32_t>(call)];
}

} // namespace rezoza
