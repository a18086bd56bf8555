// The server side of the component debug interface from which every component's debug
// adapter derives: its tables (features, registers, memory spaces), its callback object,
// its interface registry and the component's embedded trace registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "debug/zumo/kept_target_features.h"
#include "debug/zumo/zumo_all_unsupported.h"
#include "debug/zumo/zumo_interface.h"
#include "debug/zumo/zumo_protocols.h"
#include "framework/registry/ca_interface.h"
#include "framework/host/mutex.h"
#include "framework/params/params.h"
#include "framework/records/kept_parameter_info.h"
#include "framework/connect/sim_exec_protocol.h"
#include "framework/component/simulation_context.h"
#include "framework/connect/typed_connector.h"
#include "framework/connect/zumo_protocol.h"
#include "trace/component_trace.h"

// Result of register, memory and parameter access functions; 0 to 11 mean the
// component debug status of the same number.
typedef uint32_t AccessFuncResult;

namespace mn {

class ZumoBase;
class SZumo;
struct FactoryEntry;
struct ZumoParameterAccess;


// Register access functions: values cross them as little-endian byte arrays.
typedef AccessFuncResult (*RegReadByStorageFunc)(void* context, void* storage, uint8_t* bytes, bool doSideEffects);
typedef AccessFuncResult (*RegWriteByStorageFunc)(void* context, void* storage, const uint8_t* bytes,
                                                  bool doSideEffects);
typedef AccessFuncResult (*RegReadByIdFunc)(void* context, uint32_t registerId, uint8_t* bytes, bool doSideEffects);
typedef AccessFuncResult (*RegWriteByIdFunc)(void* context, uint32_t registerId, const uint8_t* bytes,
                                             bool doSideEffects);
typedef AccessFuncResult (*RegReadStringByIdFunc)(void* context, uint32_t registerId, std::string& text,
                                                  bool doSideEffects);
typedef AccessFuncResult (*RegWriteStringByIdFunc)(void* context, uint32_t registerId, const std::string& text,
                                                   bool doSideEffects);

template <typename F>
struct AccessFunc;

namespace detail {
template <typename F>
struct AccessFuncTraits;
template <typename R, typename... A>
struct AccessFuncTraits<R (*)(void*, A...)>
{
    using Plain = R (*)(A...);
    // The forwarding function of the plain-function form: the context is the function.
    static R forward(void* function, A... args) { return reinterpret_cast<Plain>(function)(args...); }
    template <auto Member, typename C>
    static KT_MEMBER_BINDER AccessFunc<R (*)(void*, A...)> bind(C* object)
    {
        return MemberCallback<Member, R, A...>::template holder<AccessFunc<R (*)(void*, A...)>>(object);
    }
};
} // namespace detail

// A (context, function) pair, called as function(context, arguments); set when either half is.
// Two ways to fill one: a member function of an object (bindMember), or a plain function of
// the signature without the context (fromFunction). A caller cannot tell them apart.
template <typename F>
struct AccessFunc
{
    void* context = nullptr;
    F function = nullptr;
    bool isSet() const { return context != nullptr || function != nullptr; }

    // The plain function as the context and a forwarder as the function; null gives an empty slot.
    static AccessFunc fromFunction(typename detail::AccessFuncTraits<F>::Plain plain)
    {
        AccessFunc a;
        if (plain) {
            a.context = reinterpret_cast<void*>(plain);
            a.function = &detail::AccessFuncTraits<F>::forward;
        }
        return a;
    }
};
// The name the debug tables use for one slot.
template <typename F>
using RegisterCallbackHolder = AccessFunc<F>;

// Member of object as the slot: the member takes the slot's arguments after the context.
template <auto Member, typename F, typename C>
KT_MEMBER_BINDER AccessFunc<F> bindMember(C* object)
{
    return detail::AccessFuncTraits<F>::template bind<Member>(object);
}

struct RegisterAccessFunctions
{
    void* storage = nullptr;
    AccessFunc<RegReadByStorageFunc> read;
    AccessFunc<RegWriteByStorageFunc> write;
    AccessFunc<RegReadByIdFunc> readById;
    AccessFunc<RegReadStringByIdFunc> readStringById;
    AccessFunc<RegWriteByIdFunc> writeById;
    AccessFunc<RegWriteStringByIdFunc> writeStringById;
};

// Parameter access functions: value is an int64_t* for readInt/writeInt and a std::string* for
// readString/writeString.
typedef AccessFuncResult (*ParameterAccessFunc)(void* context, uint32_t id, void* value,
                                                const ZumoParameterAccess* record);
struct ZumoParameterAccess
{
    int32_t id = -1;
    AccessFunc<ParameterAccessFunc> readInt;
    AccessFunc<ParameterAccessFunc> readString;
    AccessFunc<ParameterAccessFunc> writeInt;
    AccessFunc<ParameterAccessFunc> writeString;
};

// The names the generated debug tables give the two access records.
using RegisterAccessEntry = RegisterAccessFunctions;
using ParameterAccessEntry = ZumoParameterAccess;

// One register as a component describes it.
struct RegisterTableEntry
{
    const char* name = nullptr;
    const char* groups = nullptr; // comma-separated group names
    uint32_t registerId = 0;      // the component's own number for the register
    uint32_t bitsWide = 0;
    uint32_t display = rezoza::ZUMO_REGTYPE_HEX;
    const char* description = nullptr;
    uint32_t attribute = rezoza::ZUMO_REG_READ_WRITE;
    AccessFunc<RegReadByStorageFunc> read;
    AccessFunc<RegWriteByStorageFunc> write;
    void* storage = nullptr;
    uint8_t hasSideEffects = 0;
    uint32_t lsbOffset = 0;
    uint8_t isPipeStageField = 0;
    const char* fpFormat = nullptr;
    uint32_t numSymbols = 0;
    const char** symbols = nullptr;
    uint8_t groupIsPseudo = 0;
    uint8_t hasAccessFunctions = 0;
    int32_t compoundId = -1; // registerId of the compound register this one is a component of
    AccessFunc<RegReadByIdFunc> readById;
    AccessFunc<RegReadStringByIdFunc> readStringById;
    AccessFunc<RegWriteByIdFunc> writeById;
    AccessFunc<RegWriteStringByIdFunc> writeStringById;
    int32_t dwarfIndex = -1;
    uint32_t reserved0 = 0;
    uint32_t reserved1 = 0;
    uint8_t reserved2 = 0;
    uint8_t readBreakpointsAllowed = 0;
    uint8_t writeBreakpointsAllowed = 0;
};

struct MemoryAccessRequest
{
    uint32_t mausPerUnit;
    uint32_t bytesPerMau;
    void* blockUser;
    uint64_t mauCount; // 1, or the MAUs of a bulk transfer
    uint64_t mausDone; // set by an access function that carried out a bulk transfer
};

// Memory access functions. readMaus/writeMaus: one 64-bit value per MAU, or the caller's raw
// bytes for a bulk transfer (request->mauCount above 1).
typedef AccessFuncResult (*MemMausFunc)(void* context, uint32_t spaceId, uint32_t blockIndex, uint64_t offset,
                                        uint32_t count, void* buffer, bool doSideEffects, MemoryAccessRequest* request);
typedef uint32_t (*MemReadUnitFunc)(void* context, void* blockUser, uint32_t offset, uint64_t startAddr,
                                    uint8_t* unit, uint32_t unitSize, bool doSideEffects);
typedef uint32_t (*MemWriteUnitFunc)(void* context, void* blockUser, uint32_t offset, uint64_t startAddr,
                                     const uint8_t* unit, uint32_t unitSize, bool doSideEffects);
typedef AccessFuncResult (*MemTranslateFunc)(void* context, uint64_t virtualAddress, uint32_t spaceNumber,
                                             uint64_t* physicalAddress, bool doSideEffects,
                                             MemoryAccessRequest* request);

struct MemoryBlockEntry
{
    std::string name;
    std::string description;
    uint16_t parentID = 0xFFFF;
    uint64_t startAddr = 0;
    uint64_t size = 0; // in MAUs
    uint32_t cyclesToAccess = 0;
    uint32_t readWrite = rezoza::ZUMO_MEM_ReadWrite;
    void* blockUser = nullptr;
    AccessFunc<MemMausFunc> writeMaus;
    AccessFunc<MemWriteUnitFunc> writeUnit;
    AccessFunc<MemMausFunc> readMaus;
    AccessFunc<MemReadUnitFunc> readUnit;
    AccessFunc<MemTranslateFunc> translate;
    uint32_t supportedMultiplesOfMAU[32] = {};
    uint8_t endianness = 0;
    uint8_t invariance = 0;
    uint8_t bulkAccess = 1;
};

struct MemorySpaceEntry
{
    std::string name;
    std::string description;
    uint32_t id = 0;
    uint32_t bitsPerMau = 8;
    uint64_t maxAddress = 0;
    uint8_t isProgramMemory = 0;
    std::vector<MemoryBlockEntry> blocks;
    uint8_t readBreakpointsAllowed = 1;
    uint8_t writeBreakpointsAllowed = 1;
    uint8_t endianness = 0;
    uint8_t invariance = 0;
    uint32_t isVirtualMemory = 0;
    uint32_t isCache = 0;
};

class ZumoBase : public rezoza::Zumo, public ComponentTraceHost
{
public:
    // Fans every callback out to the client callback objects that enabled it.
    class CallbackObj : public rezoza::ZumoCallbackObj
    {
    public:
        CallbackObj();
        ~CallbackObj() override;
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

        // Registering again replaces the flags and keeps the position.
        void addRegistration(rezoza::ZumoCallbackObj* client, const char* enable);
        bool removeRegistration(rezoza::ZumoCallbackObj* client);
        bool anyEnabled(uint32_t flag);
        size_t registrationCount();
        void setOwner(ZumoBase* owner) { owner_ = owner; }

        CallbackObj(const CallbackObj&) = delete;
        CallbackObj& operator=(const CallbackObj&) = delete;

    private:
        struct Registration
        {
            rezoza::ZumoCallbackObj* client; // null once removed during a walk
            char enable[16];
        };
        class Walk;
        Mutex* lock_;
        std::vector<Registration> registrations_;
        uint32_t walkDepth_ = 0;
        bool removedDuringWalk_ = false;
        ZumoBase* owner_ = nullptr;
        rezoza::CAInterfaceRegistry registry_;
    };

    ZumoBase();
    ZumoBase(const char* instanceName, SimulationEngine* simulationEngine);
    ~ZumoBase() override;

    // The component debug interface.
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
    rezoza::ZumoReturn_t ZumoExecGetExceptions(uint32_t, uint32_t, uint32_t*, rezoza::ZumoException_t*) override;
    rezoza::ZumoReturn_t ZumoExecAssertException(uint32_t, uint32_t) override;
    rezoza::ZumoReturn_t ZumoExecGetPipeStages(uint32_t, uint32_t, uint32_t*, rezoza::ZumoPipeStage_t*) override;
    rezoza::ZumoReturn_t ZumoExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*,
                                                    rezoza::ZumoPipeStageField_t*) override;
    rezoza::ZumoReturn_t ZumoExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) override;
    rezoza::ZumoReturn_t ZumoExecUnloadApplication(const char*) override;
    rezoza::ZumoReturn_t ZumoExecGetLoadedApplications(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                                       char* filenamesOut, uint32_t filenameLength,
                                                       char* parametersOut, uint32_t parametersLength) override;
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
    rezoza::ZumoReturn_t ZumoGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) override;
    rezoza::ZumoReturn_t ZumoMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, rezoza::ZumoMemSpaceInfo_t* memSpaces) override;
    rezoza::ZumoReturn_t ZumoMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks, rezoza::ZumoMemBlockInfo_t* memBlocks) override;
    rezoza::ZumoReturn_t ZumoMemWrite(rezoza::ZumoAddress_t startAddress, uint32_t unitsToWrite,
                                      uint32_t unitSizeInBytes, const uint8_t* data,
                                      uint32_t* actualNumOfUnitsWritten, int8_t doSideEffects) override;
    rezoza::ZumoReturn_t ZumoMemRead(rezoza::ZumoAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                     uint8_t* data, uint32_t* actualNumOfUnitsRead, int8_t doSideEffects) override;
    rezoza::ZumoReturn_t ZumoMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override;
    rezoza::ZumoReturn_t ZumoBptGetList(uint32_t, uint32_t, uint32_t*, rezoza::ZumoBptDescription_t*) override;
    rezoza::ZumoReturn_t ZumoBptRead(uint32_t, rezoza::ZumoBptRequest_t*) override;
    rezoza::ZumoReturn_t ZumoBptSet(rezoza::ZumoBptRequest_t*, uint32_t*) override;
    rezoza::ZumoReturn_t ZumoBptClear(uint32_t) override;
    rezoza::ZumoReturn_t ZumoBptConfigure(uint32_t, rezoza::ZumoBptConfigure_t) override;
    rezoza::ZumoReturn_t ZumoGetCacheInfo(uint32_t, rezoza::ZumoCacheInfo_t*) override;
    rezoza::ZumoReturn_t ZumoCacheRead(rezoza::ZumoLocation_t, uint32_t, uint8_t*, uint8_t*, bool*, bool*, uint32_t*,
                                       int8_t) override;
    rezoza::ZumoReturn_t ZumoCacheWrite(rezoza::ZumoLocation_t, uint32_t, const uint8_t*, const uint8_t*, const bool*,
                                        const bool*, uint32_t*, int8_t) override;
    rezoza::ZumoDisassembler* ZumoGetDisassembler() override;
    rezoza::ZumoAddress_t ZumoVirtualToPhysical(rezoza::ZumoAddress_t vaddr) override;
    rezoza::ZumoAddress_t ZumoPhysicalToVirtual(rezoza::ZumoAddress_t paddr) override;

    // Extension operations.
    virtual void signalRun();
    virtual void signalStop();
    virtual void signalKillInterface();
    virtual void signalMessage(const std::string& message);
    virtual void signalResetDone();
    virtual void signalModeChange(uint32_t newMode, uint32_t bptNumber);
    virtual void signalSimShutdown();
    virtual void signalRefresh(uint32_t refreshReason);
    virtual void signalBreakpointHit(uint32_t bptNumber);
    // Counts a hit of the breakpoint: true once its request's ignore count is used up (every hit
    // from then on), false while the hit is one to ignore or no such breakpoint exists.
    bool countBreakpointHit(uint32_t bptNumber);
    // Sets every breakpoint's hit count back to 0: a reset of the component's own (a system
    // reset the program asks for) counts ignored hits afresh, as the debugger's reset does.
    void clearBreakpointHits();
    virtual void stopSimulation();
    virtual rezoza::ZumoReturn_t ZumoXfaceBypassImpl(uint32_t commandLength, const char* command,
                                                     uint32_t maxResponseLength, char* response);
    virtual rezoza::ZumoReturn_t ZumoRegWriteImpl(uint32_t regCount, rezoza::ZumoReg_t* reg,
                                                  uint32_t* numOfRegsWritten, int8_t doSideEffects);
    virtual rezoza::ZumoReturn_t ZumoRegReadImpl(uint32_t regCount, rezoza::ZumoReg_t* reg, uint32_t* numRegsRead,
                                                 int8_t doSideEffects);
    virtual rezoza::ZumoReturn_t ZumoMemWriteImpl(rezoza::ZumoAddress_t startAddress, uint32_t unitsToWrite,
                                                  uint32_t unitSizeInBytes, const uint8_t* data,
                                                  uint32_t* actualNumOfUnitsWritten, int8_t doSideEffects);
    virtual rezoza::ZumoReturn_t ZumoMemReadImpl(rezoza::ZumoAddress_t startAddress, uint32_t unitsToRead,
                                                 uint32_t unitSizeInBytes, uint8_t* data,
                                                 uint32_t* actualNumOfUnitsRead, int8_t doSideEffects);
    virtual rezoza::ZumoReturn_t ZumoExecLoadApplicationImpl(const char* filename, bool loadData, bool verbose,
                                                             const char* parameters);
    virtual rezoza::ZumoReturn_t writeParameters(uint32_t parameterCount, rezoza::ZumoParameterValue_t* parameters,
                                                 rezoza::ZumoFactoryErrorMessage_t* error);
    virtual rezoza::ZumoReturn_t reservedOperation();
    virtual AccessFuncResult RegisterRead(uint32_t registerId, uint8_t* bytes, bool doSideEffects);
    virtual AccessFuncResult RegisterReadString(uint32_t registerId, std::string& text, bool doSideEffects);
    virtual AccessFuncResult RegisterWrite(uint32_t registerId, const uint8_t* bytes, bool doSideEffects);
    virtual AccessFuncResult RegisterWriteString(uint32_t registerId, const std::string& text, bool doSideEffects);

    // What the trace registry asks of its parent.
    const char* getTraceInstanceName() const override { return instanceName_.c_str(); }
    uint32_t getTraceTargetFeatures(rezoza::ZumoTargetFeatures_t* features) override
    {
        return ZumoXfaceGetFeatures(features);
    }

    // Register table.
    bool AddRegister(const RegisterTableEntry& entry, const RegisterAccessFunctions& functions);
    bool AddCompoundComponent(const char* name, uint32_t compoundId, uint32_t bitsWide, uint32_t display,
                              const char* description, uint32_t lsbOffset, uint8_t hasSideEffects,
                              const char* fpFormat, uint32_t numSymbols, const char** symbols);
    static rezoza::ZumoReturn_t AccessFuncResultToZumoStatus(AccessFuncResult result);
    size_t getNumRegisters()
    {
        ensureComponentTables();
        return registers_.size();
    }

    // Memory spaces.
    void AddMemorySpace(const char* name, const char* description, uint32_t id, uint32_t bitsPerMau,
                        uint64_t maxAddress, uint8_t isProgramMemory, uint8_t endianness, uint8_t invariance,
                        uint32_t isVirtualMemory, uint32_t isCache);
    // The new block, for setting its access functions; null for an unknown space id.
    MemoryBlockEntry* AddMemoryBlock(uint32_t spaceId, const char* name, const char* description, uint16_t parentID,
                                     uint64_t startAddr, uint64_t size, uint32_t cyclesToAccess, uint32_t readWrite,
                                     const uint32_t* supportedMultiplesOfMAU, void* blockUser, uint8_t endianness,
                                     uint8_t invariance);

    // The component's register table, handed over once after the adapter and its memory
    // spaces exist: one access record (storage and six functions) for each row whose
    // hasAccessFunctions is set, in row order. A second call changes nothing.
    void addComponentTables(const RegisterTableEntry* rows, uint32_t rowCount,
                            const RegisterAccessFunctions* accessRecords);
    // Row index of the register named "PC_MEMSPACE" since the last query, or -1.
    int32_t getPcMemSpaceIndex() const { return pcMemSpaceIndex_; }

    // Fixes the features at the first query.
    void finalizeFeatures();

    // Sub-targets: debug interfaces whose registers and memory spaces this adapter lists and
    // reaches after its own. The interfaces are not owned.
    void AddSubTarget(rezoza::Zumo* subTarget, const char* name);
    void enableSubTargets() { subTargetsEnabled_ = true; }
    // The names the generated components' configure uses for the two.
    void addSubcomponentInterface(rezoza::Zumo* subTarget, const std::string& name)
    {
        AddSubTarget(subTarget, name.c_str());
    }
    void setConfigured() { enableSubTargets(); }
    // Folds the sub-targets' groups, registers and spaces in; runs once, at the first query.
    void collectSubTargets();
    // "Error in Zumo: " and the formatted text (at most 1023 characters) become the text that
    // ZumoXfaceGetError hands out next.
    void reportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The text handed out next, as it is.
    void setLastError(const std::string& text) { lastError_ = text; }

    // Breakpoints.
    struct Breakpoint
    {
        uint32_t id = 0;
        rezoza::ZumoBptRequest_t request;
        uint32_t sizeInBytes = 0;
        uint32_t bitsWide = 0;
        uint32_t hitCount = 0;
        uint64_t currentValue = 0;
        // The value at the watched place (memory unit or register); 0 for other types.
        uint64_t GetCurrentValue(ZumoBase& adapter) const;
    };
    // The id of the single step in progress: -1 for none, 0 for a step by instruction count.
    int64_t stepMarker() const { return stepMarker_.load(); }
    // Moves on whenever a breakpoint is set, cleared, enabled or disabled, on whatever thread:
    // a model that runs ahead keeps its copy of the list until this differs from what it saw.
    uint64_t breakpointGeneration() const { return bptGeneration_.load(std::memory_order_acquire); }
    // Ends the single step in progress: its breakpoint goes, the marker returns to -1.
    void endSingleStep();

    // Parameters.
    // Whether a debugger may write parameters that are not run-time ones (construction time).
    void setInitTimeParametersWritable(bool writable) { initTimeWritable_ = writable; }
    void setTargetInfo(const FactoryEntry& entry, const Params& initParameters);
    // The owning component's tables, taken once, before the first query: register rows with one
    // access record per row whose hasAccessFunctions is set, and the parameter tables.
    void addComponentTables(const RegisterTableEntry* registers, uint32_t registerCount,
                            const RegisterAccessFunctions* registerAccess, const ZumoParameterAccess* parameterAccess,
                            uint32_t parameterAccessCount, const rezoza::ZumoParameterInfo_t* parameterInfos,
                            uint32_t parameterInfoCount);
    void registerParameters(const ZumoParameterAccess* records, uint32_t recordCount,
                            const rezoza::ZumoParameterInfo_t* descriptions, uint32_t descriptionCount);
    // The owning component's tables made when a query first needs them rather than when it is
    // configured: build(context, adapter) hands them over with addComponentTables and must not
    // query the adapter. Changes nothing once tables were taken or a query found none.
    using TableBuilder = void (*)(void* context, ZumoBase& adapter);
    void deferComponentTables(TableBuilder build, void* context);
    // Every reader of the register and parameter tables passes here first.
    void ensureComponentTables()
    {
        if (tablesPending_.load(std::memory_order_acquire))
            buildDeferredTables();
    }

    // A bypass command that begins with keyword (rest given: *rest after it) or equals it.
    static bool matchBypassCommand(uint32_t commandLength, const char* command, const char* keyword,
                                   const char** rest);
    static bool matchCommand(uint32_t commandLength, const char* command, const char* keyword, const char** rest)
    {
        return matchBypassCommand(commandLength, command, keyword, rest);
    }
    // The engine's "stop" (unbound: the undefined-behaviour report) and its "simShutdown" (only
    // when bound), as the generated components ask for them.
    void requestStop() { stopSimulation(); }
    void requestShutdown() { signalSimShutdown(); }

    const std::string& getInstanceName() const { return instanceName_; }
    ComponentTrace& getComponentTrace() { return componentTrace_; }
    CallbackObj& getCallbackObj() { return callbackObj_; }
    rezoza::CAInterfaceRegistry& getInterfaceRegistry() { return registry_; }
    KeptTargetFeatures& features() { return features_; }
    ZumoExecutionControlProtocolMandrel& executionControlPort() { return execPort_; }
    SimExecutionControlProtocolMandrel& simulationControlPort() { return simPort_; }
    ZumoProtocol& parameterPort() { return zumoPort_; }
    // Made at the first ask: of the platform's hundreds of adapters, few have an implementation
    // of their own to connect here.
    UserZumoImplementationProtocol& userImplementationPort();
    // Connects the two engine ports to the engine's "zumoExec" and "simExec", where it has them.
    void connectExecutionPorts(SimulationEngine* engine);

    ZumoBase(const ZumoBase&) = delete;
    ZumoBase& operator=(const ZumoBase&) = delete;

protected:
    void initAdapter(SimulationEngine* simulationEngine);

private:
    // True when work touching the simulated state must go to the simulation thread.
    bool proxying();
    rezoza::ZumoReturn_t handOver(Runnable& work);

    struct RegisterState
    {
        RegisterTableEntry entry;
        RegisterAccessFunctions functions;
        std::string cachedText;
    };
    struct RegisterGroup
    {
        rezoza::ZumoRegGroup_t info;
        std::vector<uint32_t> registers;
    };

    void AddRegisterToGroups(uint32_t n);
    rezoza::ZumoReturn_t listAllRegisters(uint32_t start, uint32_t desired, uint32_t* actual,
                                          rezoza::ZumoRegInfo_t* out);
    // Forwards the run of sub-target register records from regs[i]; the number handled.
    uint32_t forwardSubTargetRegisters(bool writing, uint32_t regCount, rezoza::ZumoReg_t* regs, uint32_t i,
                                       int8_t doSideEffects);
    struct SubTargetGroup
    {
        std::string prefix;
        uint32_t index;
        rezoza::Zumo* target;
        uint32_t firstRegister;
    };
    struct SubTargetRegister
    {
        uint32_t number;
        rezoza::Zumo* target;
        uint32_t remaining;
    };
    struct SubTargetSpace
    {
        std::string prefix;
        uint32_t number;
        rezoza::Zumo* target;
        uint32_t remaining;
    };
    const SubTargetSpace* subTargetSpace(uint32_t spaceNumber) const;
    const RegisterGroup* groupById(uint32_t groupID) const;
    // The register's value shifted down to bit 0 and cut to its width, little-endian.
    rezoza::ZumoReturn_t readRegisterValue(RegisterState& r, std::vector<uint8_t>& value, bool doSideEffects);
    rezoza::ZumoReturn_t readStringRegister(RegisterState& r, bool doSideEffects);
    rezoza::ZumoReturn_t writeStringRegister(RegisterState& r, bool doSideEffects);
    size_t accessBytes(const RegisterState& r) const;
    // The listing record of a register number in the all-registers listing; false when absent.
    bool findListedRegister(uint32_t regNumber, rezoza::ZumoRegInfo_t& found);
    // Under bptLock_.
    uint32_t nextBreakpointId();
    Breakpoint* findBreakpoint(uint32_t id);
    const MemoryBlockEntry* findBlock(const MemorySpaceEntry& space, uint64_t address, uint32_t* index) const;

    KeptTargetFeatures features_;
    std::vector<MemorySpaceEntry> memorySpaces_;
    std::string instanceName_;
    std::vector<RegisterState> registers_;
    // What the register map answers for each register, without the three fixed-size text
    // fields (a few kilobytes a register): those are filled in when a map is asked for.
    struct RegisterInfo
    {
        const char* name; // interned, as are the other two texts
        const char* description;
        const char* fpFormat;
        uint32_t bitsWide;
        uint32_t hasSideEffects;
        rezoza::ZumoRegDetails_t details;
        uint32_t display;
        rezoza::ZumoRegSymbols_t symbols;
        uint32_t lsbOffset;
        int32_t dwarfIndex;
        uint8_t isPipeStageField;
        uint32_t attribute;
    };
    void fillRegInfo(uint32_t n, rezoza::ZumoRegInfo_t& out) const;
    std::vector<RegisterInfo> regInfos_;
    std::map<std::string, uint32_t> groupsByName_;
    std::vector<RegisterGroup> groups_; // by group id
    std::vector<std::string> resetLevelNames_;
    std::vector<std::string> execModeNames_;
    int32_t pcMemSpaceIndex_ = -1;
    bool tablesBuilt_ = false;
    void buildDeferredTables();
    std::atomic<bool> tablesPending_{false};
    TableBuilder tableBuilder_ = nullptr;
    void* tableContext_ = nullptr;
    std::mutex tablesLock_; // the debugger's and the simulation thread may both ask first
    std::map<std::string, rezoza::Zumo*> subTargets_;
    bool subTargetsEnabled_ = false;
    bool subTargetsDone_ = false;
    uint32_t subGroupBase_ = 0;                // group id of subGroups_[0]
    std::vector<SubTargetGroup> subGroups_;
    std::map<uint32_t, SubTargetRegister> subRegisters_; // by this adapter's register number
    std::map<uint32_t, SubTargetSpace> subSpaces_;       // by this adapter's space number
    ZumoExecutionControlProtocolMandrel execPort_;
    SimExecutionControlProtocolMandrel simPort_;
    ZumoProtocol zumoPort_;
    std::unique_ptr<UserZumoImplementationProtocol> userPort_; // null: nothing bound
    CallbackObj callbackObj_;
    std::map<uint32_t, std::vector<uint32_t>> registerIdMap_;
    std::map<uint32_t, uint32_t> memorySpaceIdMap_;
    std::string lastError_;
    class ParameterValueStore;
    std::vector<Breakpoint> programBpts_;
    std::vector<Breakpoint> registerBpts_;
    std::vector<Breakpoint> memoryBpts_;
    uint32_t lastBptId_ = 0;
    std::atomic<int64_t> stepMarker_{-1};
    std::atomic<uint64_t> bptGeneration_{0};
    uint64_t stepStartCount_ = 0;
    Mutex bptLock_; // the lists change on the debugger's and the simulation thread
    std::vector<rezoza::KeptParameterInfo> paramInfos_;
    std::vector<ZumoParameterAccess> paramAccess_;
    std::map<uint32_t, size_t> paramIdMap_;
    std::shared_ptr<ParameterValueStore> paramStore_; // deleter bound where it is made
    bool initTimeWritable_ = false;
    std::atomic<int32_t> refreshNesting_{0};
    SZumo* forwarder_ = nullptr;
    SimulationEngine* engine_ = nullptr;
    ComponentTrace componentTrace_;
    rezoza::CAInterfaceRegistry registry_;
};

// A reduced view of an adapter, published as "rezoza.SZumo2": descriptions, registers,
// memory (without the hand-over to the simulation thread), breakpoints and stopping.
class SZumo : public ZumoAllUnsupported
{
public:
    explicit SZumo(ZumoBase* adapter) : adapter_(adapter) {}

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    rezoza::ZumoReturn_t ZumoXfaceGetFeatures(rezoza::ZumoTargetFeatures_t* f) override;
    rezoza::ZumoReturn_t ZumoXfaceGetError(uint32_t max, uint32_t* actual, char* text) override;
    rezoza::ZumoReturn_t ZumoGetTargetInfo(rezoza::ZumoTargetInfo_t* info) override;
    rezoza::ZumoReturn_t ZumoGetParameters(uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoParameterInfo_t* p) override;
    rezoza::ZumoReturn_t ZumoGetParameterInfo(const char* n, rezoza::ZumoParameterInfo_t* p) override;
    rezoza::ZumoReturn_t ZumoGetParameterValues(uint32_t c, uint32_t* a, rezoza::ZumoParameterValue_t* v) override;
    rezoza::ZumoReturn_t ZumoSetParameters(uint32_t c, rezoza::ZumoParameterValue_t* v,
                                           rezoza::ZumoFactoryErrorMessage_t* e) override;
    rezoza::ZumoReturn_t ZumoExecStop() override;
    rezoza::ZumoReturn_t ZumoGetInstructionCount(uint64_t& count) override;
    rezoza::ZumoReturn_t ZumoRegGetGroups(uint32_t i, uint32_t d, uint32_t* a, rezoza::ZumoRegGroup_t* g) override;
    rezoza::ZumoReturn_t ZumoRegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoRegInfo_t* r) override;
    rezoza::ZumoReturn_t ZumoRegGetCompound(uint32_t r, uint32_t i, uint32_t d, uint32_t* a, uint32_t* c) override;
    rezoza::ZumoReturn_t ZumoRegWrite(uint32_t c, rezoza::ZumoReg_t* r, uint32_t* n, int8_t s) override;
    rezoza::ZumoReturn_t ZumoRegRead(uint32_t c, rezoza::ZumoReg_t* r, uint32_t* n, int8_t s) override;
    uint64_t ZumoGetPC(bool* is_virtual) override;
    uint64_t ZumoGetPC() override;
    rezoza::ZumoReturn_t ZumoMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoMemSpaceInfo_t* m) override;
    rezoza::ZumoReturn_t ZumoMemGetBlocks(uint32_t m, uint32_t i, uint32_t d, uint32_t* a,
                                          rezoza::ZumoMemBlockInfo_t* b) override;
    rezoza::ZumoReturn_t ZumoMemWrite(rezoza::ZumoAddress_t a, uint32_t u, uint32_t s, const uint8_t* d, uint32_t* n,
                                      int8_t e) override;
    rezoza::ZumoReturn_t ZumoMemRead(rezoza::ZumoAddress_t a, uint32_t u, uint32_t s, uint8_t* d, uint32_t* n,
                                     int8_t e) override;
    rezoza::ZumoReturn_t ZumoBptGetList(uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoBptDescription_t* b) override;
    rezoza::ZumoReturn_t ZumoBptRead(uint32_t id, rezoza::ZumoBptRequest_t* r) override;
    rezoza::ZumoReturn_t ZumoBptSet(rezoza::ZumoBptRequest_t* r, uint32_t* id) override;
    rezoza::ZumoReturn_t ZumoBptClear(uint32_t id) override;
    rezoza::ZumoReturn_t ZumoBptConfigure(uint32_t id, rezoza::ZumoBptConfigure_t c) override;
    rezoza::ZumoDisassembler* ZumoGetDisassembler() override;

private:
    ZumoBase* adapter_;
};

// The work items of the hand-over: each calls one implementation operation of the adapter
// with the caller's arguments; the pointers refer to the caller's buffers.
class ZumoExecLoadApplicationRunnable : public Runnable
{
public:
    ZumoExecLoadApplicationRunnable(ZumoBase* a, const char* f, bool d, bool v, const char* p)
        : adapter(a), filename(f), loadData(d), verbose(v), parameters(p)
    {
    }
    rezoza::ZumoReturn_t run() override
    {
        return result = adapter->ZumoExecLoadApplicationImpl(filename, loadData, verbose, parameters);
    }
    ZumoBase* adapter;
    const char* filename;
    bool loadData;
    bool verbose;
    const char* parameters;
    rezoza::ZumoReturn_t result = rezoza::ZUMO_STATUS_GeneralError;
};

class ZumoMemReadRunnable : public Runnable
{
public:
    ZumoMemReadRunnable(ZumoBase* a, rezoza::ZumoAddress_t s, uint32_t u, uint32_t z, uint8_t* d, uint32_t* n, int8_t e)
        : adapter(a), startAddress(s), unitsToRead(u), unitSizeInBytes(z), data(d), actualNumOfUnitsRead(n),
          doSideEffects(e)
    {
    }
    rezoza::ZumoReturn_t run() override
    {
        return result = adapter->ZumoMemReadImpl(startAddress, unitsToRead, unitSizeInBytes, data,
                                                 actualNumOfUnitsRead, doSideEffects);
    }
    ZumoBase* adapter;
    rezoza::ZumoAddress_t startAddress; // a copy: the caller's record may be a temporary
    uint32_t unitsToRead;
    uint32_t unitSizeInBytes;
    uint8_t* data;
    uint32_t* actualNumOfUnitsRead;
    int8_t doSideEffects;
    rezoza::ZumoReturn_t result = rezoza::ZUMO_STATUS_GeneralError;
};

class ZumoMemWriteRunnable : public Runnable
{
public:
    ZumoMemWriteRunnable(ZumoBase* a, rezoza::ZumoAddress_t s, uint32_t u, uint32_t z, const uint8_t* d, uint32_t* n,
                         int8_t e)
        : adapter(a), startAddress(s), unitsToWrite(u), unitSizeInBytes(z), data(d), actualNumOfUnitsWritten(n),
          doSideEffects(e)
    {
    }
    rezoza::ZumoReturn_t run() override
    {
        return result = adapter->ZumoMemWriteImpl(startAddress, unitsToWrite, unitSizeInBytes, data,
                                                  actualNumOfUnitsWritten, doSideEffects);
    }
    ZumoBase* adapter;
    rezoza::ZumoAddress_t startAddress;
    uint32_t unitsToWrite;
    uint32_t unitSizeInBytes;
    const uint8_t* data;
    uint32_t* actualNumOfUnitsWritten;
    int8_t doSideEffects;
    rezoza::ZumoReturn_t result = rezoza::ZUMO_STATUS_GeneralError;
};

class ZumoRegReadRunnable : public Runnable
{
public:
    ZumoRegReadRunnable(ZumoBase* a, uint32_t c, rezoza::ZumoReg_t* r, uint32_t* n, int8_t e)
        : adapter(a), regCount(c), reg(r), numRegsRead(n), doSideEffects(e)
    {
    }
    rezoza::ZumoReturn_t run() override { return result = adapter->ZumoRegReadImpl(regCount, reg, numRegsRead, doSideEffects); }
    ZumoBase* adapter;
    uint32_t regCount;
    rezoza::ZumoReg_t* reg;
    uint32_t* numRegsRead;
    int8_t doSideEffects;
    rezoza::ZumoReturn_t result = rezoza::ZUMO_STATUS_GeneralError;
};

class ZumoRegWriteRunnable : public Runnable
{
public:
    ZumoRegWriteRunnable(ZumoBase* a, uint32_t c, rezoza::ZumoReg_t* r, uint32_t* n, int8_t e)
        : adapter(a), regCount(c), reg(r), numOfRegsWritten(n), doSideEffects(e)
    {
    }
    rezoza::ZumoReturn_t run() override
    {
        return result = adapter->ZumoRegWriteImpl(regCount, reg, numOfRegsWritten, doSideEffects);
    }
    ZumoBase* adapter;
    uint32_t regCount;
    rezoza::ZumoReg_t* reg;
    uint32_t* numOfRegsWritten;
    int8_t doSideEffects;
    rezoza::ZumoReturn_t result = rezoza::ZUMO_STATUS_GeneralError;
};

class ZumoXfaceBypassRunnable : public Runnable
{
public:
    ZumoXfaceBypassRunnable(ZumoBase* a, uint32_t l, const char* c, uint32_t m, char* r)
        : adapter(a), commandLength(l), command(c), maxResponseLength(m), response(r)
    {
    }
    rezoza::ZumoReturn_t run() override
    {
        return result = adapter->ZumoXfaceBypassImpl(commandLength, command, maxResponseLength, response);
    }
    ZumoBase* adapter;
    uint32_t commandLength;
    const char* command;
    uint32_t maxResponseLength;
    char* response;
    rezoza::ZumoReturn_t result = rezoza::ZUMO_STATUS_GeneralError;
};

// An interface of the component named componentName, found through the component registry
// that registryInterface offers; null with a fixed error text otherwise.
rezoza::CAInterface* getComponentInterface(rezoza::CAInterface* registryInterface, const char* componentName,
                                           const char* ifName, uint32_t minRev, uint32_t* actualRev,
                                           const char** errorMessage);

} // namespace mn
