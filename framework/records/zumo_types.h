#ifndef FRAMEWORK_RECORDS_ZUMO_TYPES_H
#define FRAMEWORK_RECORDS_ZUMO_TYPES_H

// Records, status codes and enumerations of the component debug interface. The field order,
// widths, fixed text lengths and numeric values are a binary contract with separately built
// clients: the static_asserts below pin the offsets on a little-endian 64-bit host.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rezoza {

constexpr size_t ZUMO_TEXT_LENGTH = 1024;
constexpr size_t ZUMO_ERROR_MESSAGE_LENGTH = 16384;

// Copies at most size-1 characters of text (null gives an empty text) and zero-fills the rest.
inline void copyZumoText(char* field, size_t size, const char* text) {
    size_t n = 0;
    if (text != nullptr)
        while (n + 1 < size && text[n] != 0)
            ++n;
    if (n > 0)
        std::memcpy(field, text, n);
    std::memset(field + n, 0, size - n);
}

enum ZumoReturn_t : uint32_t {
    ZUMO_STATUS_OK = 0,
    ZUMO_STATUS_GeneralError = 1,
    ZUMO_STATUS_UnknownCommand = 2,
    ZUMO_STATUS_IllegalArgument = 3,
    ZUMO_STATUS_CmdNotSupported = 4,
    ZUMO_STATUS_ArgNotSupported = 5,
    ZUMO_STATUS_InsufficientResources = 6,
    ZUMO_STATUS_TargetNotResponding = 7,
    ZUMO_STATUS_TargetBusy = 8,
    ZUMO_STATUS_BufferSize = 9,
    ZUMO_STATUS_SecurityViolation = 10,
    ZUMO_STATUS_PermissionDenied = 11,
    ZUMO_STATUS_ENUM_MAX = 0xFFFFFFFFu
};

enum ZumoParameterType_t : uint32_t {
    ZUMO_PARAM_INVALID = 0,
    ZUMO_PARAM_STRING = 1,
    ZUMO_PARAM_BOOL = 2,
    ZUMO_PARAM_INT = 3
};

enum ZumoFactorySeverity_t : int32_t {
    ZUMOFACT_SEVERITY_OK = 0,
    ZUMOFACT_SEVERITY_WARNING = 1,
    ZUMOFACT_SEVERITY_ERROR = 2
};

enum : uint16_t {
    ZUMO_TARGET_FEATURE_BPT_PROGRAM = 0x1,
    ZUMO_TARGET_FEATURE_BPT_MEMORY = 0x2,
    ZUMO_TARGET_FEATURE_BPT_REGISTER = 0x4,
    ZUMO_TARGET_FEATURE_BPT_INST_STEP = 0x8,
    ZUMO_TARGET_FEATURE_BPT_PROGRAM_RANGE = 0x10,
    ZUMO_TARGET_FEATURE_BPT_EXCEPTION = 0x20
};

enum ZumoRegDetailsType_t : uint32_t { ZUMO_REGTYPE_Simple = 0, ZUMO_REGTYPE_Compound = 1 };

enum ZumoRegDisplay_t : uint32_t {
    ZUMO_REGTYPE_HEX = 0,
    ZUMO_REGTYPE_UINT = 1,
    ZUMO_REGTYPE_INT = 2,
    ZUMO_REGTYPE_BOOL = 3,
    ZUMO_REGTYPE_FLOAT = 4,
    ZUMO_REGTYPE_SYMBOL = 5,
    ZUMO_REGTYPE_STRING = 6,
    ZUMO_REGTYPE_PC = 7,
    ZUMO_REGTYPE_BIN = 8,
    ZUMO_REGTYPE_OCT = 9
};

enum ZumoRegAttribute_t : uint32_t {
    ZUMO_REG_READ_WRITE = 0,
    ZUMO_REG_READ_ONLY = 1,
    ZUMO_REG_WRITE_ONLY = 2,
    ZUMO_REG_READ_WRITE_RESTRICTED = 3,
    ZUMO_REG_READ_ONLY_RESTRICTED = 4,
    ZUMO_REG_WRITE_ONLY_RESTRICTED = 5
};

enum ZumoMemAccess_t : uint32_t { ZUMO_MEM_ReadOnly = 0, ZUMO_MEM_WriteOnly = 1, ZUMO_MEM_ReadWrite = 2 };

enum ZumoBptConditionOperator_t : uint32_t {
    ZUMO_BPT_COND_UNCONDITIONAL = 0,
    ZUMO_BPT_COND_EQUALS = 1,
    ZUMO_BPT_COND_NOT_EQUALS = 2,
    ZUMO_BPT_COND_GREATER_THAN_SIGNED = 3,
    ZUMO_BPT_COND_GREATER_THAN_OR_EQUALS_SIGNED = 4,
    ZUMO_BPT_COND_LESS_THAN_SIGNED = 5,
    ZUMO_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED = 6,
    ZUMO_BPT_COND_GREATER_THAN_UNSIGNED = 7,
    ZUMO_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED = 8,
    ZUMO_BPT_COND_LESS_THAN_UNSIGNED = 9,
    ZUMO_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED = 10
};

enum ZumoBptType_t : uint32_t {
    ZUMO_BPT_PROGRAM = 0,
    ZUMO_BPT_MEMORY = 1,
    ZUMO_BPT_REGISTER = 2,
    ZUMO_BPT_INST_STEP = 3,
    ZUMO_BPT_PROGRAM_RANGE = 4,
    ZUMO_BPT_EXCEPTION = 5,
    ZUMO_BPT_USER_DEFINED = 0x8000
};

enum : uint8_t {
    ZUMO_BPT_TRIGGER_ON_READ = 1,
    ZUMO_BPT_TRIGGER_ON_WRITE = 2,
    ZUMO_BPT_TRIGGER_ON_MODIFY = 4
};

enum ZumoBptConfigure_t : uint32_t { ZUMO_BPT_Disable = 0, ZUMO_BPT_Enable = 1 };

// Indices into the 16 callback enable flags.
enum ZumoCallbackKind_t : uint32_t {
    ZUMO_CB_AppliOpen = 0,
    ZUMO_CB_AppliInput = 1,
    ZUMO_CB_AppliOutput = 2,
    ZUMO_CB_AppliClose = 3,
    ZUMO_CB_String = 4,
    ZUMO_CB_ModeChange = 5,
    ZUMO_CB_Reset = 6,
    ZUMO_CB_CycleTick = 7,
    ZUMO_CB_KillInterface = 8,
    ZUMO_CB_Bypass = 9,
    ZUMO_CB_LookupSymbol = 10,
    ZUMO_CB_DisasmNotifyModeChange = 11,
    ZUMO_CB_DisasmNotifyFileChange = 12,
    ZUMO_CB_Refresh = 13,
    ZUMO_CB_ProfileResourceAccess = 14,
    ZUMO_CB_ProfileRegisterHazard = 15,
    ZUMO_CB_Length = 16
};

enum ZumoExecModeNumber_t : uint32_t {
    ZUMO_EXECMODE_Stop = 0,
    ZUMO_EXECMODE_Run = 1,
    ZUMO_EXECMODE_Bpt = 2,
    ZUMO_EXECMODE_Error = 3,
    ZUMO_EXECMODE_HighLevelStep = 4,
    ZUMO_EXECMODE_ResetDone = 5,
    ZUMO_SIM_SHUTDOWN = 222
};

enum ZumoExceptionAction_t : uint32_t {
    ZUMO_EXCEPTION_Raise = 0,
    ZUMO_EXCEPTION_Lower = 1,
    ZUMO_EXCEPTION_Pulse = 2
};

enum ZumoDisassemblerType_t : uint32_t {
    ZUMO_DISASSEMBLER_TYPE_STANDARD = 0,
    ZUMO_DISASSEMBLER_TYPE_SOURCELEVEL = 1,
    ZUMO_DISASSEMBLER_TYPE_INTERPRETER = 2
};

enum ZumoDisassemblerStatus_t : uint32_t {
    ZUMO_DISASSEMBLER_STATUS_OK = 0,
    ZUMO_DISASSEMBLER_STATUS_NO_INSTRUCTION = 1,
    ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS = 2,
    ZUMO_DISASSEMBLER_STATUS_ERROR = 3
};

enum ZumoDisassemblerInstructionType_t : uint32_t {
    ZUMO_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL = 0,
    ZUMO_DISASSEMBLER_INSTRUCTION_TYPE_CALL = 1
};

struct ZumoTargetInfo_t {
    uint32_t id;
    char targetName[ZUMO_TEXT_LENGTH];
    char instanceName[ZUMO_TEXT_LENGTH];
    char version[ZUMO_TEXT_LENGTH];
    char description[ZUMO_TEXT_LENGTH];
    char componentType[ZUMO_TEXT_LENGTH];
    uint32_t numberOfParameters;
    uint8_t executesSoftware;
    uint32_t isHardwareModel;
    char systemName[ZUMO_TEXT_LENGTH];
    uint32_t systemID;
    char systemDescription[ZUMO_TEXT_LENGTH];
    uint8_t canRunInBackground;

    ZumoTargetInfo_t() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    ZumoTargetInfo_t(uint32_t id_, const char* targetName_, const char* instanceName_,
                     const char* version_, const char* description_, const char* componentType_,
                     uint32_t numberOfParameters_, bool executesSoftware_,
                     uint32_t isHardwareModel_, const char* systemName_, uint32_t systemID_,
                     const char* systemDescription_, bool canRunInBackground_) {
        std::memset(static_cast<void*>(this), 0, sizeof *this);
        id = id_;
        copyZumoText(targetName, sizeof targetName, targetName_);
        copyZumoText(instanceName, sizeof instanceName, instanceName_);
        copyZumoText(version, sizeof version, version_);
        copyZumoText(description, sizeof description, description_);
        copyZumoText(componentType, sizeof componentType, componentType_);
        numberOfParameters = numberOfParameters_;
        executesSoftware = executesSoftware_ ? 1 : 0;
        isHardwareModel = isHardwareModel_;
        copyZumoText(systemName, sizeof systemName, systemName_);
        systemID = systemID_;
        copyZumoText(systemDescription, sizeof systemDescription, systemDescription_);
        canRunInBackground = canRunInBackground_ ? 1 : 0;
    }
};

struct ZumoTargetFeatures_t {
    char targetName[ZUMO_TEXT_LENGTH];
    char targetVersion[ZUMO_TEXT_LENGTH];
    uint32_t nrBreakpointsAvailable;
    uint8_t fOverlaySupportAvailable;
    uint8_t fProfilingAvailable;
    uint32_t nrResetLevels;
    uint32_t nrExecModes;
    uint32_t nrExceptions;
    uint32_t nrMemSpaces;
    uint32_t nrRegisterGroups;
    uint32_t nrPipeStages;
    uint32_t nPCRegNum; // 0xFFFFFFFF: none
    uint16_t handledBreakpoints; // bit n: breakpoint type n is handled
    uint32_t nrOfHWThreads;
    uint8_t nExtendedTargetFeaturesRegNumValid;
    uint32_t nExtendedTargetFeaturesRegNum;
    char canonicalRegisterDescription[ZUMO_TEXT_LENGTH];
    char canonicalMemoryDescription[ZUMO_TEXT_LENGTH];
    uint8_t canCompleteMultipleInstructionsPerCycle;
};

struct ZumoParameterInfo_t {
    uint32_t id;
    char name[ZUMO_TEXT_LENGTH];
    uint32_t dataType; // ZumoParameterType_t
    char description[ZUMO_TEXT_LENGTH];
    uint32_t isRunTime;
    int64_t minValue;
    int64_t maxValue; // bounds apply only when maxValue >= minValue
    int64_t defaultValue;
    char defaultString[ZUMO_TEXT_LENGTH];

    ZumoParameterInfo_t() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    ZumoParameterInfo_t(uint32_t id_, const char* name_, uint32_t dataType_,
                        const char* description_, uint32_t isRunTime_, int64_t minValue_,
                        int64_t maxValue_, int64_t defaultValue_, const char* defaultString_) {
        std::memset(static_cast<void*>(this), 0, sizeof *this);
        id = id_;
        copyZumoText(name, sizeof name, name_);
        dataType = dataType_;
        copyZumoText(description, sizeof description, description_);
        isRunTime = isRunTime_;
        minValue = minValue_;
        maxValue = maxValue_;
        defaultValue = defaultValue_;
        copyZumoText(defaultString, sizeof defaultString, defaultString_);
    }
};

struct ZumoParameterValue_t {
    uint32_t parameterID;
    uint32_t dataType;
    int64_t intValue;
    char stringValue[ZUMO_TEXT_LENGTH];
};

struct ZumoFactoryErrorMessage_t {
    int32_t errorCode; // 0: no error
    uint32_t erroneousParameterId; // 0xFFFFFFFF: none
    char message[ZUMO_ERROR_MESSAGE_LENGTH];
    int32_t severity; // ZumoFactorySeverity_t
};

struct ZumoExecMode_t {
    uint32_t number;
    char name[ZUMO_TEXT_LENGTH];
};

struct ZumoResetLevel_t {
    uint32_t number;
    char name[ZUMO_TEXT_LENGTH];
};

struct ZumoLocation_t {
    uint32_t spaceId;
    uint64_t addr;
};

struct ZumoAddress_t {
    uint32_t overlay;
    ZumoLocation_t location;
};

struct ZumoException_t {
    uint32_t number;
    char name[ZUMO_TEXT_LENGTH];
    ZumoLocation_t vector;
};

struct ZumoPipeStage_t {
    uint32_t id;
    char name[ZUMO_TEXT_LENGTH];
    uint32_t reserved; // neither set nor read here
    uint32_t contentInfoRegisterId;
};

struct ZumoPipeStageField_t {
    uint32_t pipeStageId;
    uint32_t registerId;
};

struct ZumoRegGroup_t {
    uint32_t groupID;
    char name[ZUMO_TEXT_LENGTH];
    uint32_t numRegsInGroup;
    char description[ZUMO_TEXT_LENGTH];
    uint8_t isPseudoRegister;
};

struct ZumoRegDetails_t {
    uint32_t type; // ZumoRegDetailsType_t
    uint32_t count;
};

struct ZumoRegSymbols_t {
    uint32_t numSymbols;
    const char** symbols; // null when none
};

struct ZumoRegInfo_t {
    char name[ZUMO_TEXT_LENGTH];
    char description[ZUMO_TEXT_LENGTH];
    uint32_t regNumber;
    uint32_t bitsWide;
    uint32_t hasSideEffects;
    ZumoRegDetails_t details;
    uint32_t display; // ZumoRegDisplay_t
    ZumoRegSymbols_t symbols;
    char fpFormat[ZUMO_TEXT_LENGTH];
    uint32_t lsbOffset;
    int32_t dwarfIndex; // -1: none
    uint8_t isProfiled;
    uint8_t isPipeStageField;
    uint32_t threadID;
    uint32_t attribute; // ZumoRegAttribute_t
    uint32_t canonicalRegisterNumber;
};

struct ZumoReg_t {
    uint32_t regNumber;
    uint8_t bytes[16]; // least significant byte first
    uint16_t offset128; // which 128-bit slice of a wider register
    uint8_t isUndefined;
    uint32_t attribute;
};

struct ZumoMemSpaceInfo_t {
    char name[ZUMO_TEXT_LENGTH];
    char description[ZUMO_TEXT_LENGTH];
    uint32_t memSpaceId;
    uint32_t bitsPerMau;
    uint64_t maxAddress;
    uint32_t nrMemBlocks;
    uint32_t isProgramMemory;
    uint64_t minAddress;
    uint32_t isVirtualMemory;
    uint32_t isCache;
    uint8_t endianness;
    uint8_t invariance;
    int32_t dwarfMemSpaceId; // -1: none
    uint32_t canonicalMemoryNumber;
};

struct ZumoMemBlockInfo_t {
    char name[ZUMO_TEXT_LENGTH];
    char description[ZUMO_TEXT_LENGTH];
    uint16_t id;
    uint16_t parentID;
    uint64_t startAddr;
    uint64_t endAddr; // inclusive
    uint32_t cyclesToAccess;
    uint32_t readWrite; // ZumoMemAccess_t
    uint32_t supportedMultiplesOfMAU[32];
    uint8_t endianness;
    uint8_t invariance;
};

struct ZumoBptCondition_t {
    uint32_t conditionOperator; // ZumoBptConditionOperator_t
    uint64_t comparisonValue;
    uint32_t threadID;
    uint32_t ignoreCount;
    uint32_t bitwidth;
};

struct ZumoBptRequest_t {
    ZumoAddress_t address;
    uint64_t sizeOfAddressRange;
    uint32_t enabled;
    char conditions[ZUMO_TEXT_LENGTH];
    uint8_t useFormalCondition;
    ZumoBptCondition_t formalCondition;
    uint32_t type; // ZumoBptType_t
    uint32_t regNumber;
    uint32_t temporary;
    uint8_t triggerType; // ZUMO_BPT_TRIGGER_ON_* bits
    uint32_t continueExecution;
};

struct ZumoBptDescription_t {
    uint32_t bptNumber;
    ZumoBptRequest_t bptInfo;
};

struct ZumoCacheInfo_t {
    uint16_t cacheLineSize;
    uint16_t cacheTagBits;
    uint16_t associativity;
    uint8_t writeThrough;
};

// One running simulation as a broker lists it; id is the port of its debug server.
struct ZumoSimulationInfo_t {
    uint32_t id;
    char name[ZUMO_TEXT_LENGTH];
    char description[ZUMO_TEXT_LENGTH];
};

// Records of the profiling interface. Their fields are carried as they are; what they mean
// is the target's business.
struct ZumoProfileSetup_t {
    uint32_t selector;
    uint32_t kind;
    uint32_t flags;
    uint64_t startAddress;
    uint64_t endAddress;
};

struct ZumoProfileRegAccess_t {
    uint32_t regNumber;
    uint64_t reads;
    uint64_t writes;
};

struct ZumoProfileMemAccess_t {
    uint64_t address;
    uint64_t reads;
    uint64_t writes;
};

struct ZumoProfileExecution_t {
    uint32_t count;
    uint32_t value;
};

struct ZumoProfileInstructionResult_t {
    uint32_t id;
    char name[ZUMO_TEXT_LENGTH];
    char description[ZUMO_TEXT_LENGTH];
    uint64_t frequency;
};

// kind 0: value and address; kind 1: value only; other kinds carry nothing more.
struct ZumoProfileTraceEntry_t {
    uint32_t kind;
    uint32_t value;
    uint64_t address;
};

#define ZUMO_LAYOUT(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "." #field)
ZUMO_LAYOUT(ZumoTargetInfo_t, targetName, 4);
ZUMO_LAYOUT(ZumoTargetInfo_t, numberOfParameters, 5124);
ZUMO_LAYOUT(ZumoTargetInfo_t, executesSoftware, 5128);
ZUMO_LAYOUT(ZumoTargetInfo_t, isHardwareModel, 5132);
ZUMO_LAYOUT(ZumoTargetInfo_t, systemName, 5136);
ZUMO_LAYOUT(ZumoTargetInfo_t, systemID, 6160);
ZUMO_LAYOUT(ZumoTargetInfo_t, systemDescription, 6164);
ZUMO_LAYOUT(ZumoTargetInfo_t, canRunInBackground, 7188);
static_assert(sizeof(ZumoTargetInfo_t) == 7192, "ZumoTargetInfo_t size");
ZUMO_LAYOUT(ZumoTargetFeatures_t, nrBreakpointsAvailable, 2048);
ZUMO_LAYOUT(ZumoTargetFeatures_t, nrResetLevels, 2056);
ZUMO_LAYOUT(ZumoTargetFeatures_t, handledBreakpoints, 2084);
ZUMO_LAYOUT(ZumoTargetFeatures_t, nrOfHWThreads, 2088);
ZUMO_LAYOUT(ZumoTargetFeatures_t, nExtendedTargetFeaturesRegNum, 2096);
ZUMO_LAYOUT(ZumoTargetFeatures_t, canonicalRegisterDescription, 2100);
ZUMO_LAYOUT(ZumoTargetFeatures_t, canCompleteMultipleInstructionsPerCycle, 4148);
static_assert(sizeof(ZumoTargetFeatures_t) == 4152, "ZumoTargetFeatures_t size");
ZUMO_LAYOUT(ZumoParameterInfo_t, dataType, 1028);
ZUMO_LAYOUT(ZumoParameterInfo_t, description, 1032);
ZUMO_LAYOUT(ZumoParameterInfo_t, isRunTime, 2056);
ZUMO_LAYOUT(ZumoParameterInfo_t, minValue, 2064);
ZUMO_LAYOUT(ZumoParameterInfo_t, defaultString, 2088);
static_assert(sizeof(ZumoParameterInfo_t) == 3112, "ZumoParameterInfo_t size");
ZUMO_LAYOUT(ZumoParameterValue_t, intValue, 8);
ZUMO_LAYOUT(ZumoParameterValue_t, stringValue, 16);
static_assert(sizeof(ZumoParameterValue_t) == 1040, "ZumoParameterValue_t size");
ZUMO_LAYOUT(ZumoFactoryErrorMessage_t, message, 8);
ZUMO_LAYOUT(ZumoFactoryErrorMessage_t, severity, 16392);
static_assert(sizeof(ZumoFactoryErrorMessage_t) == 16396, "ZumoFactoryErrorMessage_t size");
static_assert(sizeof(ZumoExecMode_t) == 1028 && sizeof(ZumoResetLevel_t) == 1028, "mode sizes");
ZUMO_LAYOUT(ZumoException_t, vector, 1032);
static_assert(sizeof(ZumoException_t) == 1048, "ZumoException_t size");
ZUMO_LAYOUT(ZumoPipeStage_t, contentInfoRegisterId, 1032);
static_assert(sizeof(ZumoPipeStage_t) == 1036, "ZumoPipeStage_t size");
static_assert(sizeof(ZumoPipeStageField_t) == 8, "ZumoPipeStageField_t size");
ZUMO_LAYOUT(ZumoRegGroup_t, description, 1032);
ZUMO_LAYOUT(ZumoRegGroup_t, isPseudoRegister, 2056);
static_assert(sizeof(ZumoRegGroup_t) == 2060, "ZumoRegGroup_t size");
ZUMO_LAYOUT(ZumoRegInfo_t, regNumber, 2048);
ZUMO_LAYOUT(ZumoRegInfo_t, details, 2060);
ZUMO_LAYOUT(ZumoRegInfo_t, display, 2068);
ZUMO_LAYOUT(ZumoRegInfo_t, symbols, 2072);
ZUMO_LAYOUT(ZumoRegInfo_t, fpFormat, 2088);
ZUMO_LAYOUT(ZumoRegInfo_t, lsbOffset, 3112);
ZUMO_LAYOUT(ZumoRegInfo_t, isProfiled, 3120);
ZUMO_LAYOUT(ZumoRegInfo_t, threadID, 3124);
ZUMO_LAYOUT(ZumoRegInfo_t, canonicalRegisterNumber, 3132);
static_assert(sizeof(ZumoRegInfo_t) == 3136, "ZumoRegInfo_t size");
ZUMO_LAYOUT(ZumoReg_t, offset128, 20);
ZUMO_LAYOUT(ZumoReg_t, isUndefined, 22);
ZUMO_LAYOUT(ZumoReg_t, attribute, 24);
static_assert(sizeof(ZumoReg_t) == 28, "ZumoReg_t size");
static_assert(sizeof(ZumoLocation_t) == 16 && sizeof(ZumoAddress_t) == 24, "location sizes");
ZUMO_LAYOUT(ZumoMemSpaceInfo_t, maxAddress, 2056);
ZUMO_LAYOUT(ZumoMemSpaceInfo_t, minAddress, 2072);
ZUMO_LAYOUT(ZumoMemSpaceInfo_t, endianness, 2088);
ZUMO_LAYOUT(ZumoMemSpaceInfo_t, dwarfMemSpaceId, 2092);
ZUMO_LAYOUT(ZumoMemSpaceInfo_t, canonicalMemoryNumber, 2096);
static_assert(sizeof(ZumoMemSpaceInfo_t) == 2104, "ZumoMemSpaceInfo_t size");
ZUMO_LAYOUT(ZumoMemBlockInfo_t, startAddr, 2056);
ZUMO_LAYOUT(ZumoMemBlockInfo_t, supportedMultiplesOfMAU, 2080);
ZUMO_LAYOUT(ZumoMemBlockInfo_t, endianness, 2208);
static_assert(sizeof(ZumoMemBlockInfo_t) == 2216, "ZumoMemBlockInfo_t size");
ZUMO_LAYOUT(ZumoBptCondition_t, comparisonValue, 8);
ZUMO_LAYOUT(ZumoBptCondition_t, bitwidth, 24);
static_assert(sizeof(ZumoBptCondition_t) == 32, "ZumoBptCondition_t size");
ZUMO_LAYOUT(ZumoBptRequest_t, sizeOfAddressRange, 24);
ZUMO_LAYOUT(ZumoBptRequest_t, conditions, 36);
ZUMO_LAYOUT(ZumoBptRequest_t, useFormalCondition, 1060);
ZUMO_LAYOUT(ZumoBptRequest_t, formalCondition, 1064);
ZUMO_LAYOUT(ZumoBptRequest_t, type, 1096);
ZUMO_LAYOUT(ZumoBptRequest_t, triggerType, 1108);
ZUMO_LAYOUT(ZumoBptRequest_t, continueExecution, 1112);
static_assert(sizeof(ZumoBptRequest_t) == 1120, "ZumoBptRequest_t size");
ZUMO_LAYOUT(ZumoBptDescription_t, bptInfo, 8);
static_assert(sizeof(ZumoBptDescription_t) == 1128, "ZumoBptDescription_t size");
static_assert(sizeof(ZumoCacheInfo_t) == 8, "ZumoCacheInfo_t size");
#undef ZUMO_LAYOUT

} // namespace rezoza

#endif
