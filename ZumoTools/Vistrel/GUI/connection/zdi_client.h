// The remote proxy of one target of a running simulation: every operation of the component
// debug interface, of its profiling interface and of its disassembler becomes one call over the
// target's connection, and the proxy serves the callbacks that the simulation sends back.
// Answers are read within their frame; a list longer than the caller asked for, or an answer
// cut short or carrying more than its layout, fails the operation with status 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZumoTools/Vistrel/GUI/connection/call_sender.h"
#include "ZumoTools/Vistrel/GUI/connection/tcp_transport.h"
#include "ZumoTools/Vistrel/GUI/connection/zumo_wire.h"
#include "debug/zumo/zumo_interface.h"

class ZDIClientEnh;

// Raised inside the callback service for input or output that no callback object can take;
// the service answers the request with nothing transferred.
class UnhandledDebuggerException : public std::exception
{
public:
    const char* what() const noexcept override { return "Unhandled Debugger in ZDIClientEnh::receiveCall"; }
};

// The disassembler of a remote target; its results are passed to the caller's callback object
// while the answer is read.
class ZDIClientDisassembler : public rezoza::ZumoDisassembler
{
public:
    explicit ZDIClientDisassembler(ZDIClientEnh* proxy) : proxy_(proxy) {}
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

private:
    ZDIClientEnh* proxy_;
};

class ZDIClientEnh : public rezoza::Zumo, public rezoza::ZumoProfiling, public rezoza::IRequestServer
{
public:
    ZDIClientEnh();
    ~ZDIClientEnh() override;
    ZDIClientEnh(const ZDIClientEnh&) = delete;
    ZDIClientEnh& operator=(const ZDIClientEnh&) = delete;

    bool Initialize(uint32_t port, const char* host, const char* instanceName);

    // rezoza::Zumo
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

    // Own slots, after those of rezoza::Zumo; handles name objects on the simulation's side.
    virtual rezoza::ZumoReturn_t NotifyConsoleInput(uint32_t streamId);
    virtual rezoza::ZumoReturn_t Reserved54(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    virtual uint64_t SelectSimulation(uint32_t simulationId, rezoza::ZumoErrorCallback* errorCallback,
                                      rezoza::ZumoSimulationCallback* simulationCallback, const uint8_t* enable);
    virtual void ReleaseSimulation(uint64_t handle, bool flag);
    virtual void Reserved57();
    virtual void Reserved58();
    virtual rezoza::ZumoReturn_t GetTargetInfos(uint64_t handle, uint32_t startIndex, uint32_t desiredCount,
                                                rezoza::ZumoTargetInfo_t* targetInfos, uint32_t* actualCount);
    virtual rezoza::CAInterface* Reserved60();
    virtual rezoza::ZumoReturn_t GetParameterInfos(uint64_t handle, uint32_t startIndex, uint32_t desiredCount,
                                                   rezoza::ZumoParameterInfo_t* parameterInfos, uint32_t* actualCount);
    virtual uint64_t Instantiate(uint64_t handle, rezoza::ZumoParameterValue_t* parameterValues,
                                 rezoza::ZumoErrorCallback* errorCallback,
                                 rezoza::ZumoSimulationCallback* simulationCallback, const uint8_t* enable);

    // rezoza::ZumoProfiling
    rezoza::ZumoReturn_t ProfileSetup(uint32_t selector, uint32_t count, const rezoza::ZumoProfileSetup_t* entries) override;
    rezoza::ZumoReturn_t ProfileControl(uint32_t value) override;
    rezoza::ZumoReturn_t ProfileTraceControl(uint32_t a, uint32_t b, uint32_t c) override;
    rezoza::ZumoReturn_t ProfileGetExecution(uint32_t* total, uint32_t a, uint32_t b, uint32_t* count,
                                             rezoza::ZumoProfileExecution_t* entries) override;
    rezoza::ZumoReturn_t ProfileGetMemory(uint32_t* total, uint32_t a, uint32_t b, uint32_t* count,
                                          rezoza::ZumoProfileExecution_t* entries) override;
    rezoza::ZumoReturn_t ProfileGetTrace(uint32_t a, uint32_t b, uint32_t* count,
                                         rezoza::ZumoProfileTraceEntry_t* entries) override;
    rezoza::ZumoReturn_t ProfileGetRegAccesses(uint32_t selector, uint32_t count, rezoza::ZumoProfileRegAccess_t* entries,
                                               uint32_t* actualCount) override;
    rezoza::ZumoReturn_t ProfileSetRegAccesses(uint32_t selector, uint32_t count,
                                               const rezoza::ZumoProfileRegAccess_t* entries, uint32_t* result) override;
    rezoza::ZumoReturn_t ProfileGetMemAccesses(rezoza::ZumoAddress_t address, uint32_t value,
                                               rezoza::ZumoProfileMemAccess_t* entries, uint32_t* count) override;
    rezoza::ZumoReturn_t ProfileSetMemAccesses(rezoza::ZumoAddress_t address, uint32_t count,
                                               const rezoza::ZumoProfileMemAccess_t* entries, uint32_t* result) override;
    rezoza::ZumoReturn_t ProfileGetAddrExecutionFrequency(uint64_t address, uint32_t value, uint64_t* frequencies,
                                                          uint32_t* count) override;
    rezoza::ZumoReturn_t ProfileSetAddrExecutionFrequency(uint64_t address, uint32_t count, const uint64_t* values,
                                                          uint32_t* result) override;
    rezoza::ZumoReturn_t GetNumberOfInstructions(uint32_t* count) override;
    rezoza::ZumoReturn_t ProfileInitInstructionResultArray(uint32_t value, rezoza::ZumoProfileInstructionResult_t* results,
                                                           uint32_t* count) override;
    rezoza::ZumoReturn_t ProfileGetInstructionExecutionFrequency(uint32_t count,
                                                                 rezoza::ZumoProfileInstructionResult_t* results,
                                                                 uint32_t* actualCount) override;
    rezoza::ZumoReturn_t ProfileSetInstructionExecutionFrequency(uint32_t count,
                                                                 const rezoza::ZumoProfileInstructionResult_t* results,
                                                                 uint32_t* result) override;
    rezoza::ZumoReturn_t RegisterProfileResourceAccess(rezoza::CAInterface* callback, uint32_t flags) override;
    rezoza::ZumoReturn_t UnregisterProfileResourceAccess(rezoza::CAInterface* callback) override;
    rezoza::ZumoReturn_t ProfileRegisterCallBack(rezoza::CAInterface* callback) override;
    rezoza::ZumoReturn_t ProfileUnregisterCallBack(rezoza::CAInterface* callback) override;

    // rezoza::IRequestServer: the callback service, on the connection's receiver thread.
    void HandleRequest(const uint8_t* packet, size_t size, const std::shared_ptr<rezoza::IChannel>& channel) override;
    void ConnectionClosed(const std::shared_ptr<rezoza::IChannel>& channel) override;

    // Announces protocol version 7.2 and switches the channel and the codec to it.
    void AnnounceVersion();
    rezoza::ZumoReturn_t XfaceAddRef(uint16_t* count);
    rezoza::ZumoReturn_t XfaceRelease(uint16_t* count);
    // Posts the shutdown (ending the simulation when flag is set); not connected afterwards.
    rezoza::ZumoReturn_t Shutdown(bool flag);
    rezoza::ZumoReturn_t GetCacheLineSize(uint32_t memorySpace, uint16_t* lineSize);
    uint32_t GetConnectionPort();
    std::string GetConnectionHost();
    bool isConnected();

    // The disassembler calls, for ZDIClientDisassembler.
    uint32_t disassemblerNumber(uint32_t callType, uint32_t fallback);
    void disassemblerModeNames(rezoza::ZumoDisassemblerCB* callback);
    uint32_t disassemblerSourceReference(rezoza::ZumoDisassemblerCB* callback, rezoza::ZumoLocation_t address);
    uint32_t disassemblerAddressFor(const char* sourceFile, uint32_t sourceLine, rezoza::ZumoLocation_t* address);
    uint32_t disassemblerDisassembly(rezoza::ZumoDisassemblerCB* callback, rezoza::ZumoLocation_t address,
                                     rezoza::ZumoLocation_t* nextAddr, uint32_t mode, uint32_t desiredCount);
    uint32_t disassemblerInstructionType(rezoza::ZumoLocation_t address, uint32_t* insnType);

private:
    struct Answer
    {
        rezoza::ZumoAnswer bytes;
        size_t results = 0;
    };

    std::shared_ptr<rezoza::IChannel> channel();
    void forgetChannel();
    rezoza::WireOut request(uint32_t callType, size_t variable = 0);
    // Sends the call and takes its answer; false without one (time-out, error state, no channel,
    // an answer of another kind or type).
    bool BlockingSendReceive(rezoza::WireOut& request, uint32_t callType, Answer& answer);
    enum class Status { After, First, Between, None };
    // Runs one call: read(WireIn&) reads the results; the status is taken where given. The
    // answer must end where its layout ends unless trailing is allowed.
    template <class Read>
    rezoza::ZumoReturn_t transact(uint32_t callType, rezoza::WireOut& req, Read&& read, bool trailing = false,
                                  bool* decoded = nullptr);
    template <class Read>
    bool transactWithoutStatus(uint32_t callType, rezoza::WireOut& req, Read&& read);
    template <class T, class ReadOne>
    rezoza::ZumoReturn_t listCall(uint32_t callType, uint32_t start, uint32_t desired, uint32_t* actual, T* out,
                                  ReadOne&& readOne);
    uint64_t handleFor(rezoza::CAInterface* object, bool error);
    rezoza::ZumoReturn_t profileCounts(uint32_t callType, uint32_t* total, uint32_t a, uint32_t b, uint32_t* count,
                                       rezoza::ZumoProfileExecution_t* entries);

    // Callback service.
    void serve(const uint8_t* packet, size_t size, const std::shared_ptr<rezoza::IChannel>& channel);
    void answerCallback(const rezoza::ZumoPacketHeader& header, rezoza::WireOut& results,
                        const std::shared_ptr<rezoza::IChannel>& channel);
    void consoleInput(uint32_t count, rezoza::WireOut& results);
    void inputThread();
    void killCallbackObject();

    std::unique_ptr<ZumoWire> codec_;
    std::unique_ptr<rezoza::ConnClient> client_;
    std::unique_ptr<rezoza::ZumoCallSender> sender_;
    std::unique_ptr<rezoza::ZumoCallReceiver> receiver_;
    std::unique_ptr<rezoza::ZumoConnectionCB> handler_;
    std::mutex channelLock_;
    std::shared_ptr<rezoza::IChannel> channel_;
    std::atomic<rezoza::ZumoCallbackObj*> callback_{nullptr};
    // Held while the object taken from callback_ is told that the connection ended, and by a
    // withdrawal: the caller may delete the object as soon as the withdrawal returns.
    std::mutex callbackTold_;
    std::atomic<bool> forwarding_{false};
    bool debug_ = false;
    std::atomic<int> errorState_{0};
    std::unique_ptr<ZDIClientDisassembler> disassembler_;
    std::mutex cacheLock_;
    std::map<uint32_t, uint16_t> cacheLineSizes_;

    // Handles issued for the broker's error and simulation callbacks.
    std::mutex handleLock_;
    uint64_t nextHandle_ = 1;
    std::map<uint64_t, rezoza::ZumoErrorCallback*> errorCallbacks_;
    std::map<uint64_t, rezoza::ZumoSimulationCallback*> simulationCallbacks_;

    // Console input, between the receiver thread and the client input thread.
    std::mutex inputLock_;
    std::thread inputThread_;
    std::unique_ptr<rezoza::CountingSemaphore> inputWake_;
    std::unique_ptr<std::vector<char>> pendingInput_;
    uint32_t requestedInput_ = 0;
    uint32_t deliveredInput_ = 0;
    bool inputReady_ = false;
    bool stopInput_ = false;

    // Callback buffers; each callback request is cut to their sizes.
    std::vector<char> inputBuffer_, outputBuffer_, stringBuffer_, commandBuffer_, responseBuffer_, symbolBuffer_,
        symbolResponseBuffer_;
};
