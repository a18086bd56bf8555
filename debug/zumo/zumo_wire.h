// The bytes of the remote component debug protocol: frames, packet headers and kinds, call
// and callback numbers with their names, and the codec of one connection, which encodes and
// decodes every primitive and record at the connection's protocol version. The debugger's
// client and the simulator's server share it. Every read stays inside the frame it was given.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/records/zumo_types.h"

namespace rezoza {

enum ZumoPacketKind : uint32_t {
    ZUMO_PACKET_CALL = 0,            // a call, and the answer to it
    ZUMO_PACKET_CALLBACK = 1,
    ZUMO_PACKET_CALLBACK_ANSWER = 2,
    ZUMO_PACKET_SEQUENCED = 3,       // [3][sequence number] in front of an inner packet
    ZUMO_PACKET_INSTANCE_CONNECT = 7
};

// The call types (the u32 after kind 0). Callback types are the ZUMO_CB_* values of zumo_types.h
// plus the four broker callbacks below.
enum ZumoCallType : uint32_t {
    QODI_XFACE_ADDREF = 0,
    QODI_XFACE_RELEASE = 1,
    QODI_XFACE_GETFEATURES = 2,
    QODI_XFACE_GETERROR = 3,
    QODI_XFACE_ADDCALLBACK = 4,
    QODI_XFACE_REMOVECALLBACK = 5,
    QODI_XFACE_BYPASS = 6,
    QODI_BPT_GETLIST = 7,
    QODI_BPT_SET = 8,
    QODI_BPT_CLEAR = 9,
    QODI_BPT_CONFIGURE = 10,
    QODI_EXEC_GETMODES = 11,
    QODI_EXEC_GETRESETLEVELS = 12,
    QODI_EXEC_SETMODE = 13,
    QODI_EXEC_GETMODE = 14,
    QODI_EXEC_SINGLESTEP = 15,
    QODI_EXEC_RESET = 16,
    QODI_EXEC_CONTINUE = 17,
    QODI_EXEC_STOP = 18,
    QODI_EXEC_GETEXCEPTIONS = 19,
    QODI_EXEC_ASSERTEXCEPTION = 20,
    QODI_EXEC_GETPIPESTAGES = 21,
    QODI_MEM_GETSPACES = 22,
    QODI_MEM_GETBLOCKS = 23,
    QODI_MEM_WRITE = 24,
    QODI_MEM_READ = 25,
    QODI_MEM_GETOVERLAYS = 26,
    QODI_REG_GETGROUPS = 27,
    QODI_REG_GETMAP = 28,
    QODI_REG_GETCOMPOUND = 29,
    QODI_REG_WRITE = 30,
    QODI_REG_READ = 31,
    QODI_PROFILE_SETUP = 32,
    QODI_PROFILE_CONTROL = 33,
    QODI_PROFILE_TRACECONTROL = 34,
    QODI_PROFILE_GETEXECUTION = 35,
    QODI_PROFILE_GETMEMORY = 36,
    QODI_PROFILE_GETTRACE = 37,
    QODI_CACHE_GETINFO = 98,
    QODI_CACHE_READ = 99,
    QODI_CACHE_WRITE = 100,
    QODI_GET_PARAMETERS = 102,
    QODI_SET_PARAMETERS = 103,
    QODI_SEMI_HOSTING_GET_INPUT_CHANNELS = 104,
    QODI_SEMI_HOSTING_SEND_INPUT = 105,
    QODI_CONSOLE_GET_CHANNELS = 106,
    QODI_CONSOLE_NOTIFY_INPUT = 107,
    QODI_EXEC_TO = 108,
    QODI_EXEC_WHILE = 109,
    QODI_EXEC_GET_PIPE_STAGE_FIELDS = 110,
    QODI_EXEC_SET_APPLICATION = 111,
    QODI_EXEC_SET_APPLICATION_PARAMETERS = 112,
    QODI_EXEC_GET_INSTRUCTION_COUNT = 113,
    QODI_EXEC_GET_CYCLE_COUNT = 114,
    QODI_GET_PC = 115,
    QODI_GET_PC2 = 116,
    QODI_VIRTUAL_TO_PHYSICAL = 117,
    QODI_PHYSICAL_TO_VIRTUAL = 118,
    QODI_PROFILE_GET_REG_ACCESSES = 119,
    QODI_PROFILE_SET_REG_ACCESSES = 120,
    QODI_PROFILE_GET_MEM_ACCESSES = 121,
    QODI_PROFILE_SET_MEM_ACCESSES = 122,
    QODI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY = 123,
    QODI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY = 124,
    QODI_GET_NUMBER_OF_INSTRUCTIONS = 125,
    QODI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY = 126,
    QODI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY = 127,
    QODI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY = 128,
    QODI_GET_DISASSEMBLER = 129,
    ZUMO_BPT_READ = 138,
    ZUMO_EXEC_GET_LOADED_APPLICATIONS = 139,
    ZUMO_EXEC_LOAD_APPLICATION = 140,
    ZUMO_EXEC_UNLOAD_APPLICATION = 141,
    ZUMO_GET_COMMITED_PCS = 142,
    ZUMO_GET_PARAMETER_INFO = 143,
    ZUMO_GET_PARAMETER_VALUES = 144,
    ZUMO_GET_TARGET_INFO = 145,
    ZUMO_ZumoRegisterProfileResourceAccess = 146,
    ZumoUnregisterProfileResourceAccess = 147,
    ZumoProfileRegisterCallBack = 148,
    ZumoProfileUnregisterCallBack = 149,
    ZUMOPROFILINGCBS_profileResourceAccess = 150,
    ZUMOPROFILINGCBS_profileRegisterHazard = 151,
    ZUMODISASM_GetType = 152,
    ZUMODISASM_GetModeCount = 153,
    ZUMODISASM_GetModeNames = 154,
    ZUMODISASM_GetCurrentMode = 155,
    ZUMODISASM_GetSourceReferenceForAddress = 156,
    ZUMODISASM_GetAddressForSourceReference = 157,
    ZUMODISASM_GetDisassembly = 158,
    ZUMODISASM_GetInstructionType = 159,
    ZDI_XFACE_CONNECT = 160,
    ZUMO_SHUTDOWN = 161,
    ZumoBroker_GetSimulationInfos = 162,
    ZumoBroker_SelectSimulation = 163,
    ZumoSimulation_GetTargetInfos = 164,
    ZumoSimulation_Release = 165,
    ZumoErrorCallback_Error = 166,
    ZumoSimulationCallback_simMessage = 167,
    ZumoSimulationCallback_simShutdown = 168,
    ZumoSimulationCallback_simKilled = 169,
    ZumoSimulationFactory_GetParameterInfos = 170,
    ZumoSimulationFactory_Instantiate = 171
};

// The discovery requests share their numbers with calls; they are told apart by the
// connection having no instance selected yet.
enum ZumoDiscoveryRequest : uint32_t {
    ZUMO_DISCOVERY_FACTORIES = 11,
    ZUMO_DISCOVERY_SIMULATION_INFO = 4,
    ZUMO_DISCOVERY_TARGETS = 6,
    ZUMO_DISCOVERY_FEATURES = 9
};

constexpr uint32_t ZUMO_WIRE_VERSION_DEFAULT = 0x20000;   // every codec starts here
constexpr uint32_t ZUMO_WIRE_VERSION_CURRENT = 0x70002;   // what the client announces
constexpr uint32_t ZUMO_WIRE_VERSION_SEQUENCED = 0x70001; // wrapped from here on

// The first frame on every connection: [constant][channel id]. A full server answers with
// the constant plus one and closes.
constexpr uint32_t kZumoHandshakeConstant = 0x4B5A4F31u;
// Larger frames are refused on both sides: the connection is closed.
constexpr uint32_t kZumoMaxFrameBytes = 64u << 20;
// A sender writes its wrapper into this many bytes in front of a call.
constexpr size_t kZumoWrapperRoom = 8;
// The text fields of the discovery answers.
constexpr size_t kZumoDiscoveryTextLength = 2048;
// Symbol names of one register description at most.
constexpr uint32_t kZumoMaxSymbols = 65536;

// A read position inside one frame. A read that would pass the end fails the position, which
// then yields zeros; callers test ok() once at the end.
class WireIn
{
public:
    WireIn(const uint8_t* data, size_t size) : p_(data), end_(data + size), begin_(data) {}
    bool ok() const { return !failed_; }
    void fail()
    {
        failed_ = true;
        p_ = end_;
    }
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }
    size_t consumed() const { return static_cast<size_t>(p_ - begin_); }
    const uint8_t* cursor() const { return p_; }
    // The next n bytes, or null (and failed) when fewer remain.
    const uint8_t* take(size_t n);
    bool copy(void* to, size_t n);
    // Reads up to the next zero byte within max bytes; null (and failed) when there is none.
    const char* zeroTerminated(size_t max, size_t* length);

private:
    const uint8_t* p_;
    const uint8_t* end_;
    const uint8_t* begin_;
    bool failed_ = false;
};

// A growing buffer, with kZumoWrapperRoom bytes in front of the packet when asked for.
class WireOut
{
public:
    explicit WireOut(size_t reserve = 0, bool wrapperRoom = false);
    uint8_t* grow(size_t n);
    void put(const void* bytes, size_t n) { std::memcpy(grow(n), bytes, n); }
    void patchU32(size_t offset, uint32_t value);
    // The packet, after the room in front.
    uint8_t* data() { return buffer_.data() + front_; }
    const uint8_t* data() const { return buffer_.data() + front_; }
    size_t size() const { return buffer_.size() - front_; }
    size_t front() const { return front_; }
    std::vector<uint8_t>& buffer() { return buffer_; }

private:
    std::vector<uint8_t> buffer_;
    size_t front_;
};

// Keeps the symbol names of decoded register descriptions; the pointers it hands out stay
// valid as long as the store.
class ZumoSymbolStore
{
public:
    // A table equal to one kept before is that one: reading a register map again costs nothing.
    const char** keep(std::vector<std::string>&& names);

private:
    std::mutex mutex_;
    std::map<std::vector<std::string>, std::vector<const char*>> tables_;
};

// The header of a received packet; the results or arguments start at size bytes.
struct ZumoPacketHeader
{
    bool sequenced = false;
    uint32_t sequence = 0;
    uint32_t kind = 0;
    uint32_t type = 0;
    size_t size = 0;
};

// A packet of kind 3 is unwrapped only when peerVersion is above 0x70000. False when the
// packet is shorter than its header.
bool ParsePacketHeader(const uint8_t* packet, size_t size, uint32_t peerVersion, ZumoPacketHeader* header);

} // namespace rezoza

// The codec of one connection: the protocol version with its name limit, and the readers and
// writers of every primitive and record. Reads take the position and a destination and return
// whether the position is still good; record readers clear the record first, so fields that the
// version does not carry read as zero.
class ZumoWire
{
public:
    ZumoWire();
    ~ZumoWire();
    ZumoWire(const ZumoWire&) = delete;
    ZumoWire& operator=(const ZumoWire&) = delete;

    // The callback service reads the version on the receiver thread while a call may set it.
    void SetVersion(uint32_t version);
    uint32_t GetVersion() const { return version_.load(std::memory_order_relaxed); }
    // Capacity of name texts: 64 below version 0x70000, 1024 from it.
    uint32_t NameLimit() const { return GetVersion() < 0x70000 ? 64 : 1024; }
    // 4 bytes at exactly version 0x20000, else 8.
    size_t AddressSize() const { return GetVersion() == 0x20000 ? 4 : 8; }

    using WireIn = rezoza::WireIn;
    using WireOut = rezoza::WireOut;

    static bool ReadU8(WireIn& in, uint8_t& v);
    static bool ReadU16(WireIn& in, uint16_t& v);
    static bool ReadU32(WireIn& in, uint32_t& v);
    static bool ReadU64(WireIn& in, uint64_t& v);
    static bool ReadBool(WireIn& in, uint8_t& v);
    // A 4-byte value clears the upper half.
    bool ReadAddressValue(WireIn& in, uint64_t& v) const;
    // A zero-terminated text whose zero lies within capacity bytes, into capacity bytes at to.
    static bool ReadText(WireIn& in, char* to, size_t capacity);
    // A zero-terminated text of any length; at most limit characters and a zero go to to.
    static bool ReadLimitedText(WireIn& in, char* to, size_t limit);
    static bool ReadLimitedText(WireIn& in, std::string& to, size_t limit);
    // u32 n (length + 1), then n bytes ending in a zero; n must fit the rest of the frame.
    static bool ReadCountedString(WireIn& in, std::string& to);
    static bool ReadBytes(WireIn& in, void* to, size_t n);
    bool ReadU32FromV6(WireIn& in, uint32_t& v) const;
    bool ReadU32FromV7(WireIn& in, uint32_t& v) const;

    static void WriteU8(WireOut& out, uint8_t v);
    static void WriteU16(WireOut& out, uint16_t v);
    static void WriteU32(WireOut& out, uint32_t v);
    static void WriteU64(WireOut& out, uint64_t v);
    void WriteAddressValue(WireOut& out, uint64_t v) const;
    // At most capacity - 1 characters of text (null: empty), then a zero byte.
    static void WriteLimitedText(WireOut& out, const char* text, size_t capacity);
    static void WriteCountedString(WireOut& out, const char* text);
    static void WriteCountedString(WireOut& out, const std::string& text);
    static void WriteBytes(WireOut& out, const void* bytes, size_t n);
    void WriteU32FromV6(WireOut& out, uint32_t v) const;

    bool ReadLocation(WireIn& in, rezoza::ZumoLocation_t& r) const;
    void WriteLocation(WireOut& out, const rezoza::ZumoLocation_t& r) const;
    bool ReadAddress(WireIn& in, rezoza::ZumoAddress_t& r) const;
    void WriteAddress(WireOut& out, const rezoza::ZumoAddress_t& r) const;
    bool ReadBptRequest(WireIn& in, rezoza::ZumoBptRequest_t& r) const;
    void WriteBptRequest(WireOut& out, const rezoza::ZumoBptRequest_t& r) const;
    bool ReadBptDescription(WireIn& in, rezoza::ZumoBptDescription_t& r) const;
    void WriteBptDescription(WireOut& out, const rezoza::ZumoBptDescription_t& r) const;
    bool ReadCacheInfo(WireIn& in, rezoza::ZumoCacheInfo_t& r) const;
    void WriteCacheInfo(WireOut& out, const rezoza::ZumoCacheInfo_t& r) const;
    bool ReadException(WireIn& in, rezoza::ZumoException_t& r) const;
    void WriteException(WireOut& out, const rezoza::ZumoException_t& r) const;
    bool ReadExecMode(WireIn& in, rezoza::ZumoExecMode_t& r) const;
    void WriteExecMode(WireOut& out, const rezoza::ZumoExecMode_t& r) const;
    bool ReadResetLevel(WireIn& in, rezoza::ZumoResetLevel_t& r) const;
    void WriteResetLevel(WireOut& out, const rezoza::ZumoResetLevel_t& r) const;
    bool ReadFactoryErrorMessage(WireIn& in, rezoza::ZumoFactoryErrorMessage_t& r) const;
    void WriteFactoryErrorMessage(WireOut& out, const rezoza::ZumoFactoryErrorMessage_t& r) const;
    bool ReadMemBlockInfo(WireIn& in, rezoza::ZumoMemBlockInfo_t& r) const;
    void WriteMemBlockInfo(WireOut& out, const rezoza::ZumoMemBlockInfo_t& r) const;
    bool ReadMemSpaceInfo(WireIn& in, rezoza::ZumoMemSpaceInfo_t& r) const;
    void WriteMemSpaceInfo(WireOut& out, const rezoza::ZumoMemSpaceInfo_t& r) const;
    bool ReadParameterInfo(WireIn& in, rezoza::ZumoParameterInfo_t& r) const;
    void WriteParameterInfo(WireOut& out, const rezoza::ZumoParameterInfo_t& r) const;
    bool ReadParameterValue(WireIn& in, rezoza::ZumoParameterValue_t& r) const;
    void WriteParameterValue(WireOut& out, const rezoza::ZumoParameterValue_t& r) const;
    bool ReadPipeStage(WireIn& in, rezoza::ZumoPipeStage_t& r) const;
    void WritePipeStage(WireOut& out, const rezoza::ZumoPipeStage_t& r) const;
    bool ReadPipeStageField(WireIn& in, rezoza::ZumoPipeStageField_t& r) const;
    void WritePipeStageField(WireOut& out, const rezoza::ZumoPipeStageField_t& r) const;
    bool ReadRegGroup(WireIn& in, rezoza::ZumoRegGroup_t& r) const;
    void WriteRegGroup(WireOut& out, const rezoza::ZumoRegGroup_t& r) const;
    // Symbol names go to the codec's store and live as long as the codec.
    bool ReadRegInfo(WireIn& in, rezoza::ZumoRegInfo_t& r);
    void WriteRegInfo(WireOut& out, const rezoza::ZumoRegInfo_t& r) const;
    bool ReadReg(WireIn& in, rezoza::ZumoReg_t& r) const;
    void WriteReg(WireOut& out, const rezoza::ZumoReg_t& r) const;
    bool ReadTargetFeatures(WireIn& in, rezoza::ZumoTargetFeatures_t& r) const;
    void WriteTargetFeatures(WireOut& out, const rezoza::ZumoTargetFeatures_t& r) const;
    bool ReadTargetInfo(WireIn& in, rezoza::ZumoTargetInfo_t& r) const;
    void WriteTargetInfo(WireOut& out, const rezoza::ZumoTargetInfo_t& r) const;
    bool ReadProfileSetup(WireIn& in, rezoza::ZumoProfileSetup_t& r) const;
    void WriteProfileSetup(WireOut& out, const rezoza::ZumoProfileSetup_t& r) const;
    bool ReadProfileRegAccess(WireIn& in, rezoza::ZumoProfileRegAccess_t& r) const;
    void WriteProfileRegAccess(WireOut& out, const rezoza::ZumoProfileRegAccess_t& r) const;
    bool ReadProfileMemAccess(WireIn& in, rezoza::ZumoProfileMemAccess_t& r) const;
    void WriteProfileMemAccess(WireOut& out, const rezoza::ZumoProfileMemAccess_t& r) const;
    bool ReadProfileExecution(WireIn& in, rezoza::ZumoProfileExecution_t& r) const;
    void WriteProfileExecution(WireOut& out, const rezoza::ZumoProfileExecution_t& r) const;
    bool ReadProfileInstructionResult(WireIn& in, rezoza::ZumoProfileInstructionResult_t& r) const;
    void WriteProfileInstructionResult(WireOut& out, const rezoza::ZumoProfileInstructionResult_t& r) const;
    bool ReadProfileTraceEntry(WireIn& in, rezoza::ZumoProfileTraceEntry_t& r) const;
    void WriteProfileTraceEntry(WireOut& out, const rezoza::ZumoProfileTraceEntry_t& r) const;

    // A value by its type, as the calls' parameters, results and list entries travel: a u32, a
    // bool or an int8_t in one byte, a 64-bit value as an address value, a text counted, a record
    // as its reader and writer above lay it out.
    bool Read(WireIn& in, uint32_t& v) const { return ReadU32(in, v); }
    bool Read(WireIn& in, uint64_t& v) const { return ReadAddressValue(in, v); }
    bool Read(WireIn& in, bool& v) const;
    bool Read(WireIn& in, int8_t& v) const;
    bool Read(WireIn& in, std::string& v) const { return ReadCountedString(in, v); }
    bool Read(WireIn& in, rezoza::ZumoRegInfo_t& r) { return ReadRegInfo(in, r); }
    void Write(WireOut& out, uint32_t v) const { WriteU32(out, v); }
    void Write(WireOut& out, uint64_t v) const { WriteAddressValue(out, v); }
    void Write(WireOut& out, bool v) const { WriteU8(out, v ? 1 : 0); }
    void Write(WireOut& out, int8_t v) const { WriteU8(out, static_cast<uint8_t>(v)); }
    void Write(WireOut& out, const rezoza::ZumoRegInfo_t& r) const { WriteRegInfo(out, r); }
#define KT_ZUMO_WIRE_BY_TYPE(Type)                                                                                    \
    bool Read(WireIn& in, rezoza::Zumo##Type##_t& r) const { return Read##Type(in, r); }                             \
    void Write(WireOut& out, const rezoza::Zumo##Type##_t& r) const { Write##Type(out, r); }
    KT_ZUMO_WIRE_BY_TYPE(Location)
    KT_ZUMO_WIRE_BY_TYPE(Address)
    KT_ZUMO_WIRE_BY_TYPE(BptRequest)
    KT_ZUMO_WIRE_BY_TYPE(BptDescription)
    KT_ZUMO_WIRE_BY_TYPE(CacheInfo)
    KT_ZUMO_WIRE_BY_TYPE(Exception)
    KT_ZUMO_WIRE_BY_TYPE(ExecMode)
    KT_ZUMO_WIRE_BY_TYPE(ResetLevel)
    KT_ZUMO_WIRE_BY_TYPE(FactoryErrorMessage)
    KT_ZUMO_WIRE_BY_TYPE(MemBlockInfo)
    KT_ZUMO_WIRE_BY_TYPE(MemSpaceInfo)
    KT_ZUMO_WIRE_BY_TYPE(ParameterInfo)
    KT_ZUMO_WIRE_BY_TYPE(ParameterValue)
    KT_ZUMO_WIRE_BY_TYPE(PipeStage)
    KT_ZUMO_WIRE_BY_TYPE(PipeStageField)
    KT_ZUMO_WIRE_BY_TYPE(RegGroup)
    KT_ZUMO_WIRE_BY_TYPE(Reg)
    KT_ZUMO_WIRE_BY_TYPE(TargetFeatures)
    KT_ZUMO_WIRE_BY_TYPE(TargetInfo)
    KT_ZUMO_WIRE_BY_TYPE(ProfileSetup)
    KT_ZUMO_WIRE_BY_TYPE(ProfileRegAccess)
    KT_ZUMO_WIRE_BY_TYPE(ProfileMemAccess)
    KT_ZUMO_WIRE_BY_TYPE(ProfileExecution)
    KT_ZUMO_WIRE_BY_TYPE(ProfileInstructionResult)
    KT_ZUMO_WIRE_BY_TYPE(ProfileTraceEntry)
#undef KT_ZUMO_WIRE_BY_TYPE

    // Kind 0 names from the call table, kinds 1 and 2 from the callback table; "Unknown Call
    // Type" for other kinds, "Unknown Call" for a number the table lacks.
    const char* CallTypeName(uint32_t kind, uint32_t type) const;
    // The name of a packet, looking through a sequenced wrapper; for debug output.
    const char* PacketName(const uint8_t* packet, size_t size) const;
    void BuildCallTypeNames();

    // Bytes of the record at this version, for sizing buffers.
    size_t BptRequestSize() const;

private:
    std::atomic<uint32_t> version_{rezoza::ZUMO_WIRE_VERSION_DEFAULT};
    std::map<uint32_t, const char*>* callTypeNames_ = nullptr;
    std::map<uint32_t, const char*>* callbackTypeNames_ = nullptr;
    rezoza::ZumoSymbolStore symbols_;
};
