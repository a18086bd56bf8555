#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace rezoza;
using W = ZumoWire;

namespace {

ZumoReturn_t readStatus(WireIn& in)
{
    uint32_t s = ZUMO_STATUS_GeneralError;
    W::ReadU32(in, s);
    return static_cast<ZumoReturn_t>(s);
}

// A count in an answer that goes beyond what the caller has room for fails the answer.
bool readCount(WireIn& in, uint32_t limit, uint32_t& n)
{
    W::ReadU32(in, n);
    if (in.ok() && n > limit)
        in.fail();
    if (!in.ok())
        n = 0;
    return in.ok();
}

// count × size bytes of the answer, or null (failed) when the product does not fit.
const uint8_t* takeProduct(WireIn& in, uint64_t count, uint64_t size)
{
    const uint64_t n = count * size;
    if (size && n / size != count) {
        in.fail();
        return nullptr;
    }
    if (n > in.remaining()) {
        in.fail();
        return nullptr;
    }
    return in.take(static_cast<size_t>(n));
}

} // namespace

// ---------------------------------------------------------------- construction

ZDIClientEnh::ZDIClientEnh() : debug_(std::getenv("ZDICLIENT_DEBUG") != nullptr)
{
    codec_.reset(new ZumoWire());
}

ZDIClientEnh::~ZDIClientEnh()
{
    std::unique_ptr<std::vector<char>> pending;
    {
        std::lock_guard<std::mutex> lock(inputLock_);
        stopInput_ = true;
    }
    if (inputThread_.joinable()) {
        inputWake_->release();
        inputThread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(inputLock_);
        pending = std::move(pendingInput_);
    }
    killCallbackObject();
    // The receiver thread may be serving a callback that uses the client (a kill-interface
    // disconnects it): it ends before the client is let go.
    if (client_)
        client_->StopReceiving();
    client_.reset();
    handler_.reset();
    receiver_.reset();
    sender_.reset();
    disassembler_.reset();
    codec_.reset();
}

bool ZDIClientEnh::Initialize(uint32_t port, const char* host, const char* instanceName)
{
    if (!codec_)
        return false;
    int64_t timeout = 5000;
    getEnvInteger("CLIENT", "ZUMO_TIMEOUT", timeout, 5000);
    sender_.reset(new ZumoCallSender(static_cast<int32_t>(timeout), codec_.get()));
    receiver_.reset(new ZumoCallReceiver());
    handler_.reset(new ZumoConnectionCB(codec_.get(), sender_.get(), receiver_.get(), false));
    client_.reset(new ConnClient());
    if (!client_->Initialize(static_cast<int>(port), static_cast<int>(port), handler_.get()))
        return false;
    std::shared_ptr<IChannel> ch =
        client_->Connect(host ? host : "localhost", static_cast<int>(port), instanceName ? instanceName : "", this);
    if (!ch)
        return false;
    std::lock_guard<std::mutex> lock(channelLock_);
    channel_ = ch;
    return true;
}

std::shared_ptr<IChannel> ZDIClientEnh::channel()
{
    std::lock_guard<std::mutex> lock(channelLock_);
    return channel_;
}

void ZDIClientEnh::forgetChannel()
{
    std::lock_guard<std::mutex> lock(channelLock_);
    channel_.reset();
}

bool ZDIClientEnh::isConnected()
{
    return channel() != nullptr;
}

WireOut ZDIClientEnh::request(uint32_t callType, size_t variable)
{
    WireOut out(64 + variable, true);
    W::WriteU32(out, ZUMO_PACKET_CALL);
    W::WriteU32(out, callType);
    return out;
}

bool ZDIClientEnh::BlockingSendReceive(WireOut& req, uint32_t callType, Answer& answer)
{
    if (debug_)
        std::printf("ZDIClient::BlockingSendReceive, request_id=%u\n", callType);
    if (errorState_.load() == -1) {
        if (debug_)
            std::printf("Client in error state\n");
        return false;
    }
    // The channel stays alive while this call uses it, even when the receiver closes it.
    std::shared_ptr<IChannel> ch = channel();
    if (!ch || !sender_)
        return false;
    answer.bytes = sender_->SendCall(req.data(), req.size(), ch.get());
    ZumoPacketHeader h;
    if (!ParsePacketHeader(answer.bytes.data(), answer.bytes.size(), ch->GetPeerVersion(), &h)
        || h.kind != ZUMO_PACKET_CALL || h.type != callType)
        return false;
    answer.results = h.size;
    return true;
}

template <class Read>
ZumoReturn_t ZDIClientEnh::transact(uint32_t callType, WireOut& req, Read&& read, bool trailing, bool* decoded)
{
    if (decoded)
        *decoded = false;
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    Answer a;
    if (!BlockingSendReceive(req, callType, a))
        return ZUMO_STATUS_GeneralError;
    WireIn in(a.bytes.data() + a.results, a.bytes.size() - a.results);
    const ZumoReturn_t status = read(in);
    if (!in.ok() || (!trailing && in.remaining() != 0))
        return ZUMO_STATUS_GeneralError;
    if (decoded)
        *decoded = true;
    return status;
}

template <class Read>
bool ZDIClientEnh::transactWithoutStatus(uint32_t callType, WireOut& req, Read&& read)
{
    if (!channel())
        return false;
    Answer a;
    if (!BlockingSendReceive(req, callType, a))
        return false;
    WireIn in(a.bytes.data() + a.results, a.bytes.size() - a.results);
    read(in);
    return in.ok() && in.remaining() == 0;
}

template <class T, class ReadOne>
ZumoReturn_t ZDIClientEnh::listCall(uint32_t callType, uint32_t start, uint32_t desired, uint32_t* actual, T* out,
                                    ReadOne&& readOne)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!actual || (!out && desired))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(callType, 8);
    W::WriteU32(req, start);
    W::WriteU32(req, desired);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(callType, req, [&](WireIn& in) {
        if (!readCount(in, desired, n))
            return ZUMO_STATUS_GeneralError;
        for (uint32_t i = 0; i < n && in.ok(); ++i)
            readOne(in, out[i]);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *actual = n;
    return s;
}

// ---------------------------------------------------------------- rezoza::Zumo

CAInterface* ZDIClientEnh::ObtainInterface(const char*, uint32_t, uint32_t*)
{
    return nullptr;
}

ZumoReturn_t ZDIClientEnh::ZumoXfaceGetFeatures(ZumoTargetFeatures_t* features)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!features)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_XFACE_GETFEATURES, sizeof *features);
    codec_->WriteTargetFeatures(req, *features);
    return transact(QODI_XFACE_GETFEATURES, req, [&](WireIn& in) {
        codec_->ReadTargetFeatures(in, *features);
        return readStatus(in);
    });
}

ZumoReturn_t ZDIClientEnh::ZumoXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                             char* errorMessage)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    WireOut req = request(QODI_XFACE_GETERROR, 4);
    W::WriteU32(req, maxMessageLength);
    uint32_t length = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_XFACE_GETERROR, req, [&](WireIn& in) {
        std::string text;
        W::ReadU32(in, length);
        W::ReadLimitedText(in, text, maxMessageLength ? maxMessageLength - 1 : 0);
        if (errorMessage && maxMessageLength) {
            std::memcpy(errorMessage, text.data(), text.size());
            errorMessage[text.size()] = 0;
        }
        return readStatus(in);
    }, false, &decoded);
    if (s == ZUMO_STATUS_OK && actualMessageLength)
        *actualMessageLength = length;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoXfaceAddCallback(ZumoCallbackObj* callback, const char* enable)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    char flags[16] = {};
    if (enable)
        std::memcpy(flags, enable, 16);
    bool any = false;
    for (char f : flags)
        any = any || f != 0;
    if (any) {
        ZumoCallbackObj* current = callback_.load();
        if (current && current != callback)
            return ZUMO_STATUS_CmdNotSupported; // one callback object per connection
        callback_.store(callback);
    }
    WireOut req = request(QODI_XFACE_ADDCALLBACK, 16);
    W::WriteBytes(req, flags, 16);
    // Mode changes that cross the registration are not passed on.
    forwarding_.store(false);
    const ZumoReturn_t s = transact(QODI_XFACE_ADDCALLBACK, req, [](WireIn& in) { return readStatus(in); });
    forwarding_.store(true);
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoXfaceRemoveCallback(ZumoCallbackObj* callback)
{
    {
        // Waits until a receiver thread that took the object to tell it of the end is done.
        std::lock_guard<std::mutex> telling(callbackTold_);
        ZumoCallbackObj* expected = callback;
        callback_.compare_exchange_strong(expected, nullptr);
    }
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    WireOut req = request(QODI_XFACE_REMOVECALLBACK);
    transact(QODI_XFACE_REMOVECALLBACK, req, [](WireIn& in) { return readStatus(in); });
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZDIClientEnh::ZumoXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                           char* response)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!command || commandLength > kZumoMaxFrameBytes / 2 || maxResponseLength > kZumoMaxFrameBytes / 2
        || (!response && maxResponseLength))
        return ZUMO_STATUS_IllegalArgument;
    const bool version = commandLength >= 13 && std::strncmp(command, "QODI_VERSION ", 13) == 0;
    WireOut req = request(QODI_XFACE_BYPASS, 8 + commandLength);
    W::WriteU32(req, commandLength);
    uint8_t* raw = req.grow(commandLength);
    std::memset(raw, 0, commandLength);
    const size_t n = strnlen(command, std::min<size_t>(commandLength, 100000));
    std::memcpy(raw, command, n);
    W::WriteU32(req, maxResponseLength);
    return transact(QODI_XFACE_BYPASS, req, [&](WireIn& in) {
        if (!version)
            W::ReadBytes(in, response, maxResponseLength);
        return readStatus(in);
    });
}

ZumoReturn_t ZDIClientEnh::ZumoGetTargetInfo(ZumoTargetInfo_t* targetInfo)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!targetInfo)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(ZUMO_GET_TARGET_INFO);
    return transact(ZUMO_GET_TARGET_INFO, req, [&](WireIn& in) {
        codec_->ReadTargetInfo(in, *targetInfo);
        return readStatus(in);
    });
}

ZumoReturn_t ZDIClientEnh::ZumoGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                             uint32_t* actualNumOfParams, ZumoParameterInfo_t* params)
{
    return listCall(QODI_GET_PARAMETERS, startIndex, desiredNumOfParams, actualNumOfParams, params,
                    [&](WireIn& in, ZumoParameterInfo_t& r) { codec_->ReadParameterInfo(in, r); });
}

ZumoReturn_t ZDIClientEnh::ZumoGetParameterInfo(const char* parameterName, ZumoParameterInfo_t* param)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!param)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(ZUMO_GET_PARAMETER_INFO, 8 + (parameterName ? std::strlen(parameterName) : 0));
    W::WriteCountedString(req, parameterName);
    return transact(ZUMO_GET_PARAMETER_INFO, req, [&](WireIn& in) {
        codec_->ReadParameterInfo(in, *param);
        return readStatus(in);
    });
}

ZumoReturn_t ZDIClientEnh::ZumoGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                  ZumoParameterValue_t* paramValuesOut)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!actualNumOfParamsRead || (!paramValuesOut && parameterCount) || parameterCount > kZumoMaxFrameBytes / 8)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(ZUMO_GET_PARAMETER_VALUES, 4 + 8 * size_t(parameterCount));
    W::WriteU32(req, parameterCount);
    for (uint32_t i = 0; i < parameterCount; ++i) {
        W::WriteU32(req, paramValuesOut[i].parameterID);
        codec_->WriteU32FromV6(req, paramValuesOut[i].dataType);
    }
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(ZUMO_GET_PARAMETER_VALUES, req, [&](WireIn& in) {
        if (readCount(in, parameterCount, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadParameterValue(in, paramValuesOut[i]);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *actualNumOfParamsRead = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoSetParameters(uint32_t parameterCount, ZumoParameterValue_t* parameters,
                                             ZumoFactoryErrorMessage_t* error)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if ((!parameters && parameterCount) || parameterCount > kZumoMaxFrameBytes / sizeof(ZumoParameterValue_t))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_SET_PARAMETERS, 4 + size_t(parameterCount) * sizeof(ZumoParameterValue_t));
    W::WriteU32(req, parameterCount);
    for (uint32_t i = 0; i < parameterCount; ++i)
        codec_->WriteParameterValue(req, parameters[i]);
    std::unique_ptr<ZumoFactoryErrorMessage_t> scratch;
    if (!error) {
        scratch.reset(new ZumoFactoryErrorMessage_t());
        error = scratch.get();
    }
    return transact(QODI_SET_PARAMETERS, req, [&](WireIn& in) {
        codec_->ReadFactoryErrorMessage(in, *error);
        return readStatus(in);
    });
}

ZumoReturn_t ZDIClientEnh::ZumoExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, ZumoExecMode_t* modes)
{
    return listCall(QODI_EXEC_GETMODES, start, desired, actual, modes,
                    [&](WireIn& in, ZumoExecMode_t& r) { codec_->ReadExecMode(in, r); });
}

ZumoReturn_t ZDIClientEnh::ZumoExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                                  ZumoResetLevel_t* levels)
{
    return listCall(QODI_EXEC_GETRESETLEVELS, start, desired, actual, levels,
                    [&](WireIn& in, ZumoResetLevel_t& r) { codec_->ReadResetLevel(in, r); });
}

#define ZDI_STATUS_ONLY(type, ...)                                                                                  \
    do {                                                                                                            \
        if (!channel())                                                                                             \
            return ZUMO_STATUS_TargetNotResponding;                                                                 \
        WireOut req = request(type, 16);                                                                            \
        for (uint32_t a : std::initializer_list<uint32_t>{__VA_ARGS__})                                             \
            W::WriteU32(req, a);                                                                                    \
        return transact(type, req, [](WireIn& in) { return readStatus(in); });                                     \
    } while (0)

ZumoReturn_t ZDIClientEnh::ZumoExecSetMode(uint32_t execMode)
{
    ZDI_STATUS_ONLY(QODI_EXEC_SETMODE, execMode);
}

ZumoReturn_t ZDIClientEnh::ZumoExecGetMode(uint32_t* execMode)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!execMode)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_EXEC_GETMODE);
    return transact(QODI_EXEC_GETMODE, req, [&](WireIn& in) {
        W::ReadU32(in, *execMode);
        return readStatus(in);
    });
}

ZumoReturn_t ZDIClientEnh::ZumoExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    WireOut req = request(QODI_EXEC_SINGLESTEP, 6);
    W::WriteU32(req, instructionCount);
    W::WriteU8(req, static_cast<uint8_t>(stepCycle));
    W::WriteU8(req, static_cast<uint8_t>(stepOver));
    return transact(QODI_EXEC_SINGLESTEP, req, [](WireIn& in) { return readStatus(in); });
}

ZumoReturn_t ZDIClientEnh::ZumoExecReset(uint32_t resetLevel)
{
    ZDI_STATUS_ONLY(QODI_EXEC_RESET, resetLevel);
}

ZumoReturn_t ZDIClientEnh::ZumoExecContinue()
{
    ZDI_STATUS_ONLY(QODI_EXEC_CONTINUE);
}

ZumoReturn_t ZDIClientEnh::ZumoExecStop()
{
    ZDI_STATUS_ONLY(QODI_EXEC_STOP);
}

ZumoReturn_t ZDIClientEnh::ZumoExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                                 ZumoException_t* exceptions)
{
    return listCall(QODI_EXEC_GETEXCEPTIONS, start, desired, actual, exceptions,
                    [&](WireIn& in, ZumoException_t& r) { codec_->ReadException(in, r); });
}

ZumoReturn_t ZDIClientEnh::ZumoExecAssertException(uint32_t exception, uint32_t action)
{
    ZDI_STATUS_ONLY(QODI_EXEC_ASSERTEXCEPTION, exception, action);
}

ZumoReturn_t ZDIClientEnh::ZumoExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                                 ZumoPipeStage_t* stages)
{
    return listCall(QODI_EXEC_GETPIPESTAGES, start, desired, actual, stages,
                    [&](WireIn& in, ZumoPipeStage_t& r) { codec_->ReadPipeStage(in, r); });
}

ZumoReturn_t ZDIClientEnh::ZumoExecGetPipeStageFields(uint32_t start, uint32_t desired, uint32_t* actual,
                                                      ZumoPipeStageField_t* fields)
{
    return listCall(QODI_EXEC_GET_PIPE_STAGE_FIELDS, start, desired, actual, fields,
                    [&](WireIn& in, ZumoPipeStageField_t& r) { codec_->ReadPipeStageField(in, r); });
}

ZumoReturn_t ZDIClientEnh::ZumoExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                   const char* parameters)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    WireOut req = request(ZUMO_EXEC_LOAD_APPLICATION, 16 + (filename ? std::strlen(filename) : 0)
                                                          + (parameters ? std::strlen(parameters) : 0));
    W::WriteCountedString(req, filename);
    W::WriteU8(req, loadData ? 1 : 0);
    W::WriteU8(req, verbose ? 1 : 0);
    W::WriteCountedString(req, parameters ? parameters : "");
    return transact(ZUMO_EXEC_LOAD_APPLICATION, req, [](WireIn& in) { return readStatus(in); });
}

ZumoReturn_t ZDIClientEnh::ZumoExecUnloadApplication(const char* filename)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    WireOut req = request(ZUMO_EXEC_UNLOAD_APPLICATION, 8 + (filename ? std::strlen(filename) : 0));
    W::WriteCountedString(req, filename);
    return transact(ZUMO_EXEC_UNLOAD_APPLICATION, req, [](WireIn& in) { return readStatus(in); });
}

ZumoReturn_t ZDIClientEnh::ZumoExecGetLoadedApplications(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                                         char* filenamesOut, uint32_t filenameLength,
                                                         char* parametersOut, uint32_t parametersLength)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!actual || (desired && ((!filenamesOut && filenameLength) || (!parametersOut && parametersLength))))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(ZUMO_EXEC_GET_LOADED_APPLICATIONS, 16);
    W::WriteU32(req, startIndex);
    W::WriteU32(req, desired);
    W::WriteU32(req, filenameLength);
    W::WriteU32(req, parametersLength);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(ZUMO_EXEC_GET_LOADED_APPLICATIONS, req, [&](WireIn& in) {
        if (readCount(in, desired, n)) {
            const uint8_t* names = takeProduct(in, n, filenameLength);
            if (names && n && filenameLength)
                std::memcpy(filenamesOut, names, size_t(n) * filenameLength);
            const uint8_t* params = takeProduct(in, n, parametersLength);
            if (params && n && parametersLength)
                std::memcpy(parametersOut, params, size_t(n) * parametersLength);
        }
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *actual = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoGetInstructionCount(uint64_t& instructionCount)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    WireOut req = request(QODI_EXEC_GET_INSTRUCTION_COUNT);
    uint64_t value = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_EXEC_GET_INSTRUCTION_COUNT, req, [&](WireIn& in) {
        codec_->ReadAddressValue(in, value);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        instructionCount = value;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoGetCycleCount(uint64_t& cycleCount, bool systemCycles)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    WireOut req = request(QODI_EXEC_GET_CYCLE_COUNT, 1);
    W::WriteU8(req, systemCycles ? 1 : 0);
    uint64_t value = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_EXEC_GET_CYCLE_COUNT, req, [&](WireIn& in) {
        codec_->ReadAddressValue(in, value);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        cycleCount = value;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoRegGetGroups(uint32_t groupIndex, uint32_t desired, uint32_t* actual,
                                            ZumoRegGroup_t* groups)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!actual || (!groups && desired))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_REG_GETGROUPS, 8);
    W::WriteU32(req, groupIndex);
    W::WriteU32(req, desired);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_REG_GETGROUPS, req, [&](WireIn& in) {
        readCount(in, desired, n);
        const ZumoReturn_t status = readStatus(in);
        for (uint32_t i = 0; i < n && in.ok(); ++i)
            codec_->ReadRegGroup(in, groups[i]);
        return status;
    }, false, &decoded);
    if (decoded)
        *actual = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoRegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                         ZumoRegInfo_t* regs)
{
    if (actual)
        *actual = 0;
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!actual || (!regs && desired))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_REG_GETMAP, 12);
    W::WriteU32(req, groupID);
    W::WriteU32(req, start);
    W::WriteU32(req, desired);
    uint32_t n = 0;
    // More descriptions than asked for are not read: the list is cut to the caller's room.
    bool decoded = false;
    const ZumoReturn_t s = transact(
        QODI_REG_GETMAP, req,
        [&](WireIn& in) {
            uint32_t count = 0;
            W::ReadU32(in, count);
            const ZumoReturn_t status = readStatus(in);
            n = std::min(count, desired);
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadRegInfo(in, regs[i]);
            if (count <= desired && in.remaining())
                in.fail();
            return status;
        },
        true, &decoded);
    if (decoded)
        *actual = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoRegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desired,
                                              uint32_t* actual, uint32_t* components)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!actual || (!components && desired))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_REG_GETCOMPOUND, 12);
    W::WriteU32(req, reg);
    W::WriteU32(req, componentIndex);
    W::WriteU32(req, desired);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_REG_GETCOMPOUND, req, [&](WireIn& in) {
        if (readCount(in, desired, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                W::ReadU32(in, components[i]);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *actual = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoRegWrite(uint32_t regCount, ZumoReg_t* reg, uint32_t* numOfRegsWritten,
                                        int8_t doSideEffects)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!numOfRegsWritten || (!reg && regCount) || regCount > kZumoMaxFrameBytes / sizeof(ZumoReg_t))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_REG_WRITE, 5 + size_t(regCount) * sizeof(ZumoReg_t));
    W::WriteU32(req, regCount);
    for (uint32_t i = 0; i < regCount; ++i)
        codec_->WriteReg(req, reg[i]);
    W::WriteU8(req, static_cast<uint8_t>(doSideEffects));
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_REG_WRITE, req, [&](WireIn& in) {
        readCount(in, regCount, n);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *numOfRegsWritten = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoRegRead(uint32_t regCount, ZumoReg_t* reg, uint32_t* numRegsRead, int8_t doSideEffects)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!numRegsRead || (!reg && regCount) || regCount > kZumoMaxFrameBytes / sizeof(ZumoReg_t))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_REG_READ, 5 + size_t(regCount) * sizeof(ZumoReg_t));
    W::WriteU32(req, regCount);
    for (uint32_t i = 0; i < regCount; ++i)
        codec_->WriteReg(req, reg[i]);
    W::WriteU8(req, static_cast<uint8_t>(doSideEffects));
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_REG_READ, req, [&](WireIn& in) {
        if (readCount(in, regCount, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadReg(in, reg[i]);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *numRegsRead = n;
    return s;
}

uint64_t ZDIClientEnh::ZumoGetPC(bool* is_virtual)
{
    WireOut req = request(QODI_GET_PC2);
    uint8_t isVirtual = 0;
    uint64_t pc = 0;
    if (!transactWithoutStatus(QODI_GET_PC2, req, [&](WireIn& in) {
            W::ReadU8(in, isVirtual);
            codec_->ReadAddressValue(in, pc);
        }))
        return 1;
    if (is_virtual)
        *is_virtual = isVirtual != 0;
    return pc;
}

uint64_t ZDIClientEnh::ZumoGetPC()
{
    WireOut req = request(QODI_GET_PC);
    uint64_t pc = 0;
    if (!transactWithoutStatus(QODI_GET_PC, req, [&](WireIn& in) { codec_->ReadAddressValue(in, pc); }))
        return 1;
    return pc;
}

ZumoReturn_t ZDIClientEnh::ZumoGetCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual, uint64_t* pcs)
{
    return listCall(ZUMO_GET_COMMITED_PCS, start, desired, actual, pcs,
                    [&](WireIn& in, uint64_t& r) { codec_->ReadAddressValue(in, r); });
}

ZumoReturn_t ZDIClientEnh::ZumoMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                            ZumoMemSpaceInfo_t* spaces)
{
    return listCall(QODI_MEM_GETSPACES, start, desired, actual, spaces,
                    [&](WireIn& in, ZumoMemSpaceInfo_t& r) { codec_->ReadMemSpaceInfo(in, r); });
}

ZumoReturn_t ZDIClientEnh::ZumoMemGetBlocks(uint32_t memorySpace, uint32_t index, uint32_t desired, uint32_t* actual,
                                            ZumoMemBlockInfo_t* blocks)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!actual || (!blocks && desired))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_MEM_GETBLOCKS, 12);
    W::WriteU32(req, memorySpace);
    W::WriteU32(req, index);
    W::WriteU32(req, desired);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_MEM_GETBLOCKS, req, [&](WireIn& in) {
        if (readCount(in, desired, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadMemBlockInfo(in, blocks[i]);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *actual = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoMemWrite(ZumoAddress_t startAddress, uint32_t units, uint32_t unitSize,
                                        const uint8_t* data, uint32_t* written, int8_t doSideEffects)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    const uint64_t bytes = uint64_t(units) * unitSize;
    if (!written || (!data && bytes) || bytes > kZumoMaxFrameBytes - 64)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_MEM_WRITE, 40 + bytes);
    codec_->WriteAddress(req, startAddress);
    W::WriteU32(req, units);
    W::WriteU32(req, unitSize);
    W::WriteBytes(req, data, static_cast<size_t>(bytes));
    W::WriteU8(req, static_cast<uint8_t>(doSideEffects));
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_MEM_WRITE, req, [&](WireIn& in) {
        readCount(in, units, n);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *written = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoMemRead(ZumoAddress_t startAddress, uint32_t units, uint32_t unitSize, uint8_t* data,
                                       uint32_t* read, int8_t doSideEffects)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    const uint64_t bytes = uint64_t(units) * unitSize;
    if (!read || (!data && bytes) || bytes > kZumoMaxFrameBytes - 64)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_MEM_READ, 40);
    codec_->WriteAddress(req, startAddress);
    W::WriteU32(req, units);
    W::WriteU32(req, unitSize);
    W::WriteU8(req, static_cast<uint8_t>(doSideEffects));
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_MEM_READ, req, [&](WireIn& in) {
        if (readCount(in, units, n))
            if (const uint8_t* p = takeProduct(in, n, unitSize))
                if (n && unitSize)
                    std::memcpy(data, p, size_t(n) * unitSize);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *read = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoMemGetOverlays(uint32_t start, uint32_t desired, uint32_t* actual, uint32_t* overlays)
{
    return listCall(QODI_MEM_GETOVERLAYS, start, desired, actual, overlays,
                    [](WireIn& in, uint32_t& r) { W::ReadU32(in, r); });
}

ZumoReturn_t ZDIClientEnh::ZumoBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                          ZumoBptDescription_t* breakpoints)
{
    return listCall(QODI_BPT_GETLIST, start, desired, actual, breakpoints,
                    [&](WireIn& in, ZumoBptDescription_t& r) { codec_->ReadBptDescription(in, r); });
}

ZumoReturn_t ZDIClientEnh::ZumoBptRead(uint32_t breakpointId, ZumoBptRequest_t* requestOut)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!requestOut)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(ZUMO_BPT_READ, 4);
    W::WriteU32(req, breakpointId);
    bool decoded = false;
    const ZumoReturn_t s = transact(ZUMO_BPT_READ, req, [&](WireIn& in) {
        codec_->ReadBptRequest(in, *requestOut);
        return readStatus(in);
    }, false, &decoded);
    if (debug_)
        std::printf("bptread result %d\n", static_cast<int>(s));
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoBptSet(ZumoBptRequest_t* bpt, uint32_t* breakpoint)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!bpt || !breakpoint)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_BPT_SET, sizeof *bpt);
    codec_->WriteBptRequest(req, *bpt);
    uint32_t id = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_BPT_SET, req, [&](WireIn& in) {
        W::ReadU32(in, id);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *breakpoint = id;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoBptClear(uint32_t breakpointId)
{
    ZDI_STATUS_ONLY(QODI_BPT_CLEAR, breakpointId);
}

ZumoReturn_t ZDIClientEnh::ZumoBptConfigure(uint32_t breakpointId, ZumoBptConfigure_t configuration)
{
    ZDI_STATUS_ONLY(QODI_BPT_CONFIGURE, breakpointId, static_cast<uint32_t>(configuration));
}

ZumoReturn_t ZDIClientEnh::ZumoGetCacheInfo(uint32_t memSpaceID, ZumoCacheInfo_t* cacheInfo)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!cacheInfo)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_CACHE_GETINFO, 4);
    W::WriteU32(req, memSpaceID);
    return transact(QODI_CACHE_GETINFO, req, [&](WireIn& in) {
        codec_->ReadCacheInfo(in, *cacheInfo);
        return readStatus(in);
    });
}

ZumoReturn_t ZDIClientEnh::GetCacheLineSize(uint32_t memorySpace, uint16_t* lineSize)
{
    {
        std::lock_guard<std::mutex> lock(cacheLock_);
        auto it = cacheLineSizes_.find(memorySpace);
        if (it != cacheLineSizes_.end()) {
            *lineSize = it->second;
            return ZUMO_STATUS_OK;
        }
    }
    ZumoCacheInfo_t info{};
    const ZumoReturn_t s = ZumoGetCacheInfo(memorySpace, &info);
    if (s != ZUMO_STATUS_OK)
        return s;
    std::lock_guard<std::mutex> lock(cacheLock_);
    cacheLineSizes_[memorySpace] = info.cacheLineSize;
    *lineSize = info.cacheLineSize;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZDIClientEnh::ZumoCacheRead(ZumoLocation_t addr, uint32_t lines, uint8_t* data, uint8_t* tags,
                                         bool* is_dirty, bool* is_valid, uint32_t* numLinesRead, int8_t doSideEffects)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!data || !tags || !is_dirty || !is_valid || !numLinesRead)
        return ZUMO_STATUS_IllegalArgument;
    uint16_t lineSize = 0;
    const ZumoReturn_t ls = GetCacheLineSize(addr.spaceId, &lineSize);
    if (ls != ZUMO_STATUS_OK)
        return ls;
    WireOut req = request(QODI_CACHE_READ, 32);
    codec_->WriteLocation(req, addr);
    W::WriteU32(req, lines);
    W::WriteU32(req, doSideEffects ? 1 : 0);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_CACHE_READ, req, [&](WireIn& in) {
        if (readCount(in, lines, n)) {
            if (const uint8_t* p = takeProduct(in, n, lineSize))
                if (n && lineSize)
                    std::memcpy(data, p, size_t(n) * lineSize);
            for (uint32_t i = 0; i < n && in.ok(); ++i) {
                uint8_t t = 0, d = 0, v = 0;
                W::ReadU8(in, t);
                W::ReadU8(in, d);
                W::ReadU8(in, v);
                tags[i] = t;
                is_dirty[i] = d != 0;
                is_valid[i] = v != 0;
            }
        }
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *numLinesRead = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ZumoCacheWrite(ZumoLocation_t addr, uint32_t lines, const uint8_t* data, const uint8_t* tags,
                                          const bool* is_dirty, const bool* is_valid, uint32_t* numLinesWritten,
                                          int8_t doSideEffects)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!data || !tags || !is_dirty || !is_valid || !numLinesWritten)
        return ZUMO_STATUS_IllegalArgument;
    uint16_t lineSize = 0;
    const ZumoReturn_t ls = GetCacheLineSize(addr.spaceId, &lineSize);
    if (ls != ZUMO_STATUS_OK)
        return ls;
    const uint64_t bytes = uint64_t(lines) * (lineSize + 3u);
    if (bytes > kZumoMaxFrameBytes - 64)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_CACHE_WRITE, 32 + bytes);
    codec_->WriteLocation(req, addr);
    W::WriteU32(req, lines);
    W::WriteBytes(req, data, size_t(lines) * lineSize);
    for (uint32_t i = 0; i < lines; ++i) {
        W::WriteU8(req, tags[i]);
        W::WriteU8(req, is_dirty[i] ? 1 : 0);
        W::WriteU8(req, is_valid[i] ? 1 : 0);
    }
    W::WriteU32(req, doSideEffects ? 1 : 0);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_CACHE_WRITE, req, [&](WireIn& in) {
        readCount(in, lines, n);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *numLinesWritten = n;
    return s;
}

ZumoDisassembler* ZDIClientEnh::ZumoGetDisassembler()
{
    if (disassembler_)
        return disassembler_.get();
    if (!channel())
        return nullptr;
    WireOut req = request(QODI_GET_DISASSEMBLER);
    uint8_t present = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_GET_DISASSEMBLER, req, [&](WireIn& in) {
        W::ReadU8(in, present);
        return readStatus(in);
    }, false, &decoded);
    if (s != ZUMO_STATUS_OK || !present)
        return nullptr;
    disassembler_.reset(new ZDIClientDisassembler(this));
    return disassembler_.get();
}

namespace {

ZumoAddress_t noAddress()
{
    ZumoAddress_t a{};
    a.overlay = 1;
    return a;
}

} // namespace

ZumoAddress_t ZDIClientEnh::ZumoVirtualToPhysical(ZumoAddress_t vaddr)
{
    WireOut req = request(QODI_VIRTUAL_TO_PHYSICAL, 24);
    codec_->WriteAddress(req, vaddr);
    ZumoAddress_t result{};
    if (!transactWithoutStatus(QODI_VIRTUAL_TO_PHYSICAL, req, [&](WireIn& in) { codec_->ReadAddress(in, result); }))
        return noAddress();
    return result;
}

ZumoAddress_t ZDIClientEnh::ZumoPhysicalToVirtual(ZumoAddress_t paddr)
{
    WireOut req = request(QODI_PHYSICAL_TO_VIRTUAL, 24);
    codec_->WriteAddress(req, paddr);
    ZumoAddress_t result{};
    if (!transactWithoutStatus(QODI_PHYSICAL_TO_VIRTUAL, req, [&](WireIn& in) { codec_->ReadAddress(in, result); }))
        return noAddress();
    return result;
}

// ---------------------------------------------------------------- own slots

ZumoReturn_t ZDIClientEnh::NotifyConsoleInput(uint32_t streamId)
{
    ZDI_STATUS_ONLY(QODI_CONSOLE_NOTIFY_INPUT, streamId);
}

ZumoReturn_t ZDIClientEnh::Reserved54(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return ZUMO_STATUS_GeneralError;
}

void ZDIClientEnh::Reserved57() {}
void ZDIClientEnh::Reserved58() {}

CAInterface* ZDIClientEnh::Reserved60()
{
    return nullptr;
}

uint64_t ZDIClientEnh::handleFor(CAInterface* object, bool error)
{
    if (!object)
        return 0;
    std::lock_guard<std::mutex> lock(handleLock_);
    if (error) {
        for (auto& e : errorCallbacks_)
            if (e.second == object)
                return e.first;
        const uint64_t h = nextHandle_++;
        errorCallbacks_[h] = static_cast<ZumoErrorCallback*>(object);
        return h;
    }
    for (auto& e : simulationCallbacks_)
        if (e.second == object)
            return e.first;
    const uint64_t h = nextHandle_++;
    simulationCallbacks_[h] = static_cast<ZumoSimulationCallback*>(object);
    return h;
}

uint64_t ZDIClientEnh::SelectSimulation(uint32_t simulationId, ZumoErrorCallback* errorCallback,
                                        ZumoSimulationCallback* simulationCallback, const uint8_t* enable)
{
    if (!channel())
        return 0;
    AnnounceVersion();
    WireOut req = request(ZumoBroker_SelectSimulation, 24);
    W::WriteU32(req, simulationId);
    codec_->WriteAddressValue(req, handleFor(errorCallback, true));
    codec_->WriteAddressValue(req, handleFor(simulationCallback, false));
    for (int i = 0; i < 3; ++i)
        W::WriteU8(req, enable ? enable[i] : 0);
    uint64_t handle = 0;
    if (!transactWithoutStatus(ZumoBroker_SelectSimulation, req, [&](WireIn& in) { codec_->ReadAddressValue(in, handle); }))
        return 0;
    return handle;
}

void ZDIClientEnh::ReleaseSimulation(uint64_t handle, bool flag)
{
    if (!channel())
        return;
    WireOut req = request(ZumoSimulation_Release, 9);
    codec_->WriteAddressValue(req, handle);
    W::WriteU8(req, flag ? 1 : 0);
    Answer ignored;
    BlockingSendReceive(req, ZumoSimulation_Release, ignored);
}

ZumoReturn_t ZDIClientEnh::GetTargetInfos(uint64_t handle, uint32_t start, uint32_t desired, ZumoTargetInfo_t* infos,
                                          uint32_t* actual)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!actual || (!infos && desired))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(ZumoSimulation_GetTargetInfos, 16);
    codec_->WriteAddressValue(req, handle);
    W::WriteU32(req, start);
    W::WriteU32(req, desired);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(ZumoSimulation_GetTargetInfos, req, [&](WireIn& in) {
        const ZumoReturn_t status = readStatus(in);
        if (readCount(in, desired, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadTargetInfo(in, infos[i]);
        return status;
    }, false, &decoded);
    if (decoded)
        *actual = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::GetParameterInfos(uint64_t handle, uint32_t start, uint32_t desired,
                                             ZumoParameterInfo_t* infos, uint32_t* actual)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!actual || (!infos && desired))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(ZumoSimulationFactory_GetParameterInfos, 16);
    codec_->WriteAddressValue(req, handle);
    W::WriteU32(req, start);
    W::WriteU32(req, desired);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(ZumoSimulationFactory_GetParameterInfos, req, [&](WireIn& in) {
        const ZumoReturn_t status = readStatus(in);
        if (readCount(in, desired, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadParameterInfo(in, infos[i]);
        return status;
    }, false, &decoded);
    if (decoded)
        *actual = n;
    return s;
}

uint64_t ZDIClientEnh::Instantiate(uint64_t handle, ZumoParameterValue_t* values, ZumoErrorCallback* errorCallback,
                                   ZumoSimulationCallback* simulationCallback, const uint8_t* enable)
{
    if (!channel())
        return 0;
    WireOut req = request(ZumoSimulationFactory_Instantiate, 2048);
    codec_->WriteAddressValue(req, handle);
    // The list up to and including its end record.
    size_t written = 0;
    if (values) {
        for (size_t i = 0; written * sizeof(ZumoParameterValue_t) < kZumoMaxFrameBytes / 2; ++i) {
            codec_->WriteParameterValue(req, values[i]);
            ++written;
            if (values[i].parameterID == 0xFFFFFFFFu)
                break;
        }
    }
    if (!values || values[written - 1].parameterID != 0xFFFFFFFFu) {
        ZumoParameterValue_t end{};
        end.parameterID = 0xFFFFFFFFu;
        codec_->WriteParameterValue(req, end);
    }
    codec_->WriteAddressValue(req, handleFor(errorCallback, true));
    codec_->WriteAddressValue(req, handleFor(simulationCallback, false));
    for (int i = 0; i < 3; ++i)
        W::WriteU8(req, enable ? enable[i] : 0);
    uint64_t result = 0;
    if (!transactWithoutStatus(ZumoSimulationFactory_Instantiate, req,
                               [&](WireIn& in) { codec_->ReadAddressValue(in, result); }))
        return 0;
    return result;
}

void ZDIClientEnh::AnnounceVersion()
{
    std::shared_ptr<IChannel> ch = channel();
    if (!ch)
        return;
    char text[32];
    std::snprintf(text, sizeof text, "QODI_VERSION %u.%u", ZUMO_WIRE_VERSION_CURRENT >> 16,
                  ZUMO_WIRE_VERSION_CURRENT & 0xFFFF);
    char response[100];
    ZumoXfaceBypass(static_cast<uint32_t>(std::strlen(text) + 1), text, sizeof response, response);
    ch->SetPeerVersion(ZUMO_WIRE_VERSION_CURRENT);
    codec_->SetVersion(ZUMO_WIRE_VERSION_CURRENT);
}

ZumoReturn_t ZDIClientEnh::XfaceAddRef(uint16_t* count)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!count)
        return ZUMO_STATUS_IllegalArgument;
    AnnounceVersion();
    WireOut req = request(QODI_XFACE_ADDREF);
    return transact(QODI_XFACE_ADDREF, req, [&](WireIn& in) {
        W::ReadU16(in, *count);
        return readStatus(in);
    });
}

ZumoReturn_t ZDIClientEnh::XfaceRelease(uint16_t* count)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!count)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_XFACE_RELEASE);
    return transact(QODI_XFACE_RELEASE, req, [&](WireIn& in) {
        W::ReadU16(in, *count);
        return readStatus(in);
    });
}

ZumoReturn_t ZDIClientEnh::Shutdown(bool flag)
{
    std::shared_ptr<IChannel> ch = channel();
    if (!ch)
        return ZUMO_STATUS_GeneralError;
    if (errorState_.load() == -1) {
        if (debug_)
            std::printf("Client in error state\n");
    } else {
        WireOut req = request(ZUMO_SHUTDOWN, 4);
        W::WriteU32(req, flag ? 1 : 0);
        sender_->PostCall(req.data(), req.size(), ch.get());
    }
    forgetChannel();
    return ZUMO_STATUS_GeneralError;
}

uint32_t ZDIClientEnh::GetConnectionPort()
{
    return client_ ? static_cast<uint32_t>(client_->GetServerPort()) : 0;
}

std::string ZDIClientEnh::GetConnectionHost()
{
    return client_ ? client_->GetServerName() : std::string();
}

// ---------------------------------------------------------------- profiling

ZumoReturn_t ZDIClientEnh::ProfileSetup(uint32_t selector, uint32_t count, const ZumoProfileSetup_t* entries)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if ((!entries && count) || count > kZumoMaxFrameBytes / sizeof(ZumoProfileSetup_t))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_PROFILE_SETUP, 8 + size_t(count) * sizeof(ZumoProfileSetup_t));
    W::WriteU32(req, selector);
    W::WriteU32(req, count);
    for (uint32_t i = 0; i < count; ++i)
        codec_->WriteProfileSetup(req, entries[i]);
    return transact(QODI_PROFILE_SETUP, req, [](WireIn& in) { return readStatus(in); });
}

ZumoReturn_t ZDIClientEnh::ProfileControl(uint32_t value)
{
    ZDI_STATUS_ONLY(QODI_PROFILE_CONTROL, value);
}

ZumoReturn_t ZDIClientEnh::ProfileTraceControl(uint32_t a, uint32_t b, uint32_t c)
{
    ZDI_STATUS_ONLY(QODI_PROFILE_TRACECONTROL, a, b, c);
}

namespace {

// The calls without a desired count take the capacity of their array from the count on entry.
uint32_t capacityOf(const uint32_t* count)
{
    return count ? *count : 0;
}

} // namespace

// Execution and memory profiles share their layout: a total, then counted entries.
ZumoReturn_t ZDIClientEnh::profileCounts(uint32_t callType, uint32_t* total, uint32_t a, uint32_t b, uint32_t* count,
                                         ZumoProfileExecution_t* entries)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!total || !count || !entries)
        return ZUMO_STATUS_IllegalArgument;
    const uint32_t room = capacityOf(count);
    WireOut req = request(callType, 8);
    W::WriteU32(req, a);
    W::WriteU32(req, b);
    uint32_t t = 0, n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(callType, req, [&](WireIn& in) {
        W::ReadU32(in, t);
        if (readCount(in, room, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadProfileExecution(in, entries[i]);
        return readStatus(in);
    }, false, &decoded);
    if (decoded) {
        *total = t;
        *count = n;
    }
    return s;
}

ZumoReturn_t ZDIClientEnh::ProfileGetExecution(uint32_t* total, uint32_t a, uint32_t b, uint32_t* count,
                                               ZumoProfileExecution_t* entries)
{
    return profileCounts(QODI_PROFILE_GETEXECUTION, total, a, b, count, entries);
}

ZumoReturn_t ZDIClientEnh::ProfileGetMemory(uint32_t* total, uint32_t a, uint32_t b, uint32_t* count,
                                            ZumoProfileExecution_t* entries)
{
    return profileCounts(QODI_PROFILE_GETMEMORY, total, a, b, count, entries);
}

ZumoReturn_t ZDIClientEnh::ProfileGetTrace(uint32_t a, uint32_t b, uint32_t* count, ZumoProfileTraceEntry_t* entries)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!count || !entries)
        return ZUMO_STATUS_IllegalArgument;
    const uint32_t room = capacityOf(count);
    WireOut req = request(QODI_PROFILE_GETTRACE, 8);
    W::WriteU32(req, a);
    W::WriteU32(req, b);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_PROFILE_GETTRACE, req, [&](WireIn& in) {
        if (readCount(in, room, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadProfileTraceEntry(in, entries[i]);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *count = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ProfileGetRegAccesses(uint32_t selector, uint32_t count, ZumoProfileRegAccess_t* entries,
                                                 uint32_t* actualCount)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!entries || count > kZumoMaxFrameBytes / sizeof(ZumoProfileRegAccess_t))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_PROFILE_GET_REG_ACCESSES, 8 + size_t(count) * sizeof(ZumoProfileRegAccess_t));
    W::WriteU32(req, selector);
    W::WriteU32(req, count);
    for (uint32_t i = 0; i < count; ++i)
        codec_->WriteProfileRegAccess(req, entries[i]);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_PROFILE_GET_REG_ACCESSES, req, [&](WireIn& in) {
        if (readCount(in, count, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadProfileRegAccess(in, entries[i]);
        return readStatus(in);
    }, false, &decoded);
    if (actualCount && decoded)
        *actualCount = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ProfileSetRegAccesses(uint32_t selector, uint32_t count,
                                                 const ZumoProfileRegAccess_t* entries, uint32_t* result)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!entries || count > kZumoMaxFrameBytes / sizeof(ZumoProfileRegAccess_t))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_PROFILE_SET_REG_ACCESSES, 8 + size_t(count) * sizeof(ZumoProfileRegAccess_t));
    W::WriteU32(req, selector);
    W::WriteU32(req, count);
    for (uint32_t i = 0; i < count; ++i)
        codec_->WriteProfileRegAccess(req, entries[i]);
    uint32_t r = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_PROFILE_SET_REG_ACCESSES, req, [&](WireIn& in) {
        W::ReadU32(in, r);
        return readStatus(in);
    }, false, &decoded);
    if (result && decoded)
        *result = r;
    return s;
}

ZumoReturn_t ZDIClientEnh::ProfileGetMemAccesses(ZumoAddress_t address, uint32_t value,
                                                 ZumoProfileMemAccess_t* entries, uint32_t* count)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!entries || !count)
        return ZUMO_STATUS_IllegalArgument;
    const uint32_t room = capacityOf(count);
    WireOut req = request(QODI_PROFILE_GET_MEM_ACCESSES, 32);
    codec_->WriteAddress(req, address);
    W::WriteU32(req, value);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_PROFILE_GET_MEM_ACCESSES, req, [&](WireIn& in) {
        if (readCount(in, room, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadProfileMemAccess(in, entries[i]);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *count = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ProfileSetMemAccesses(ZumoAddress_t address, uint32_t count,
                                                 const ZumoProfileMemAccess_t* entries, uint32_t* result)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!entries || count > kZumoMaxFrameBytes / sizeof(ZumoProfileMemAccess_t))
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_PROFILE_SET_MEM_ACCESSES, 32 + size_t(count) * sizeof(ZumoProfileMemAccess_t));
    codec_->WriteAddress(req, address);
    W::WriteU32(req, count);
    for (uint32_t i = 0; i < count; ++i)
        codec_->WriteProfileMemAccess(req, entries[i]);
    uint32_t r = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_PROFILE_SET_MEM_ACCESSES, req, [&](WireIn& in) {
        W::ReadU32(in, r);
        return readStatus(in);
    }, false, &decoded);
    if (result && decoded)
        *result = r;
    return s;
}

ZumoReturn_t ZDIClientEnh::ProfileGetAddrExecutionFrequency(uint64_t address, uint32_t value, uint64_t* frequencies,
                                                            uint32_t* count)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!frequencies || !count)
        return ZUMO_STATUS_IllegalArgument;
    const uint32_t room = capacityOf(count);
    WireOut req = request(QODI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY, 12);
    codec_->WriteAddressValue(req, address);
    W::WriteU32(req, value);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY, req, [&](WireIn& in) {
        if (readCount(in, room, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadAddressValue(in, frequencies[i]);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *count = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ProfileSetAddrExecutionFrequency(uint64_t address, uint32_t count, const uint64_t* values,
                                                            uint32_t* result)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!values || count > kZumoMaxFrameBytes / 8)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY, 12 + size_t(count) * 8);
    codec_->WriteAddressValue(req, address);
    W::WriteU32(req, count);
    for (uint32_t i = 0; i < count; ++i)
        codec_->WriteAddressValue(req, values[i]);
    uint32_t r = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY, req, [&](WireIn& in) {
        W::ReadU32(in, r);
        return readStatus(in);
    }, false, &decoded);
    if (result && decoded)
        *result = r;
    return s;
}

ZumoReturn_t ZDIClientEnh::GetNumberOfInstructions(uint32_t* count)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    WireOut req = request(QODI_GET_NUMBER_OF_INSTRUCTIONS);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_GET_NUMBER_OF_INSTRUCTIONS, req, [&](WireIn& in) {
        W::ReadU32(in, n);
        return readStatus(in);
    }, false, &decoded);
    if (count && decoded)
        *count = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ProfileInitInstructionResultArray(uint32_t value, ZumoProfileInstructionResult_t* results,
                                                             uint32_t* count)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!results || !count)
        return ZUMO_STATUS_IllegalArgument;
    const uint32_t room = capacityOf(count);
    WireOut req = request(QODI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY, 4);
    W::WriteU32(req, value);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY, req, [&](WireIn& in) {
        if (readCount(in, room, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadProfileInstructionResult(in, results[i]);
        return readStatus(in);
    }, false, &decoded);
    if (decoded)
        *count = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ProfileGetInstructionExecutionFrequency(uint32_t count,
                                                                   ZumoProfileInstructionResult_t* results,
                                                                   uint32_t* actualCount)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!results || count > kZumoMaxFrameBytes / 8)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY, 4 + size_t(count) * 4);
    W::WriteU32(req, count);
    if (codec_->GetVersion() > 0x60000)
        for (uint32_t i = 0; i < count; ++i)
            W::WriteU32(req, results[i].id);
    uint32_t n = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY, req, [&](WireIn& in) {
        if (readCount(in, count, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->ReadAddressValue(in, results[i].frequency);
        return readStatus(in);
    }, false, &decoded);
    if (actualCount && decoded)
        *actualCount = n;
    return s;
}

ZumoReturn_t ZDIClientEnh::ProfileSetInstructionExecutionFrequency(uint32_t count,
                                                                   const ZumoProfileInstructionResult_t* results,
                                                                   uint32_t* result)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!results || count > kZumoMaxFrameBytes / 16)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(QODI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY, 4 + size_t(count) * 12);
    W::WriteU32(req, count);
    for (uint32_t i = 0; i < count; ++i) {
        if (codec_->GetVersion() > 0x60000)
            W::WriteU32(req, results[i].id);
        codec_->WriteAddressValue(req, results[i].frequency);
    }
    uint32_t r = 0;
    bool decoded = false;
    const ZumoReturn_t s = transact(QODI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY, req, [&](WireIn& in) {
        W::ReadU32(in, r);
        return readStatus(in);
    }, false, &decoded);
    if (result && decoded)
        *result = r;
    return s;
}

ZumoReturn_t ZDIClientEnh::RegisterProfileResourceAccess(CAInterface*, uint32_t)
{
    return ZUMO_STATUS_CmdNotSupported;
}

ZumoReturn_t ZDIClientEnh::UnregisterProfileResourceAccess(CAInterface*)
{
    return ZUMO_STATUS_CmdNotSupported;
}

ZumoReturn_t ZDIClientEnh::ProfileRegisterCallBack(CAInterface*)
{
    return ZUMO_STATUS_CmdNotSupported;
}

ZumoReturn_t ZDIClientEnh::ProfileUnregisterCallBack(CAInterface*)
{
    return ZUMO_STATUS_CmdNotSupported;
}

#undef ZDI_STATUS_ONLY

// ---------------------------------------------------------------- disassembler

uint32_t ZDIClientEnh::disassemblerNumber(uint32_t callType, uint32_t fallback)
{
    if (callType == ZUMODISASM_GetType && codec_->GetVersion() < 0x70000)
        return fallback;
    WireOut req = request(callType);
    uint32_t value = fallback;
    if (!transactWithoutStatus(callType, req, [&](WireIn& in) { W::ReadU32(in, value); }))
        return fallback;
    return value;
}

void ZDIClientEnh::disassemblerModeNames(ZumoDisassemblerCB* callback)
{
    WireOut req = request(ZUMODISASM_GetModeNames);
    transactWithoutStatus(ZUMODISASM_GetModeNames, req, [&](WireIn& in) {
        uint32_t n = 0;
        W::ReadU32(in, n);
        for (uint32_t i = 0; i < n && in.ok(); ++i) {
            uint32_t mode = 0;
            std::string name;
            W::ReadU32(in, mode);
            W::ReadCountedString(in, name);
            if (in.ok() && callback)
                callback->ReceiveModeName(mode, name.c_str());
        }
    });
}

uint32_t ZDIClientEnh::disassemblerSourceReference(ZumoDisassemblerCB* callback, ZumoLocation_t address)
{
    WireOut req = request(ZUMODISASM_GetSourceReferenceForAddress, 16);
    codec_->WriteLocation(req, address);
    uint32_t status = ZUMO_DISASSEMBLER_STATUS_ERROR;
    ZumoLocation_t at{};
    std::string file;
    uint32_t line = 0;
    if (!transactWithoutStatus(ZUMODISASM_GetSourceReferenceForAddress, req, [&](WireIn& in) {
            codec_->ReadLocation(in, at);
            W::ReadCountedString(in, file);
            W::ReadU32(in, line);
            if (codec_->GetVersion() >= 0x70000)
                W::ReadU32(in, status);
            else
                status = ZUMO_DISASSEMBLER_STATUS_OK;
        }))
        return ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (callback)
        callback->ReceiveSourceReference(at, file.c_str(), line);
    return status;
}

uint32_t ZDIClientEnh::disassemblerAddressFor(const char* sourceFile, uint32_t sourceLine, ZumoLocation_t* address)
{
    if (!sourceFile)
        return ZUMO_DISASSEMBLER_STATUS_ERROR;
    WireOut req = request(ZUMODISASM_GetAddressForSourceReference, 8 + std::strlen(sourceFile));
    W::WriteCountedString(req, sourceFile);
    W::WriteU32(req, sourceLine);
    uint32_t status = ZUMO_DISASSEMBLER_STATUS_ERROR;
    ZumoLocation_t at{};
    if (!transactWithoutStatus(ZUMODISASM_GetAddressForSourceReference, req, [&](WireIn& in) {
            codec_->ReadLocation(in, at);
            if (codec_->GetVersion() >= 0x70000)
                W::ReadU32(in, status);
            else
                status = ZUMO_DISASSEMBLER_STATUS_OK;
        }))
        return ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (address)
        *address = at;
    return status;
}

uint32_t ZDIClientEnh::disassemblerDisassembly(ZumoDisassemblerCB* callback, ZumoLocation_t address,
                                               ZumoLocation_t* nextAddr, uint32_t mode, uint32_t desiredCount)
{
    WireOut req = request(ZUMODISASM_GetDisassembly, 24);
    codec_->WriteLocation(req, address);
    W::WriteU32(req, mode);
    W::WriteU32(req, desiredCount);
    uint32_t status = ZUMO_DISASSEMBLER_STATUS_ERROR;
    ZumoLocation_t next{};
    if (!transactWithoutStatus(ZUMODISASM_GetDisassembly, req, [&](WireIn& in) {
            uint32_t n = 0;
            if (!readCount(in, desiredCount, n))
                return;
            for (uint32_t i = 0; i < n && in.ok(); ++i) {
                ZumoLocation_t at{};
                std::string opcodes, text;
                codec_->ReadLocation(in, at);
                W::ReadCountedString(in, opcodes);
                W::ReadCountedString(in, text);
                if (in.ok() && callback)
                    callback->ReceiveDisassembly(at, opcodes.c_str(), text.c_str());
            }
            codec_->ReadLocation(in, next);
            if (codec_->GetVersion() >= 0x70000)
                W::ReadU32(in, status);
            else
                status = ZUMO_DISASSEMBLER_STATUS_OK;
        }))
        return ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (nextAddr)
        *nextAddr = next;
    return status;
}

uint32_t ZDIClientEnh::disassemblerInstructionType(ZumoLocation_t address, uint32_t* insnType)
{
    WireOut req = request(ZUMODISASM_GetInstructionType, 16);
    codec_->WriteLocation(req, address);
    uint32_t status = ZUMO_DISASSEMBLER_STATUS_ERROR, type = 0;
    if (codec_->GetVersion() < 0x70000)
        return ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (!transactWithoutStatus(ZUMODISASM_GetInstructionType, req, [&](WireIn& in) {
            W::ReadU32(in, type);
            W::ReadU32(in, status);
        }))
        return ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (insnType)
        *insnType = type;
    return status;
}

CAInterface* ZDIClientDisassembler::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName || minRev != 0)
        return nullptr;
    if (std::strcmp(ifName, "rezoza.ZumoDisassembler2") != 0 && std::strcmp(ifName, "rezoza.CAInterface") != 0)
        return nullptr;
    if (actualRev)
        *actualRev = 0;
    return this;
}

uint32_t ZDIClientDisassembler::GetType()
{
    return proxy_->disassemblerNumber(ZUMODISASM_GetType, 0);
}

uint32_t ZDIClientDisassembler::GetModeCount()
{
    return proxy_->disassemblerNumber(ZUMODISASM_GetModeCount, 0xFFFFFFFFu);
}

void ZDIClientDisassembler::GetModeNames(ZumoDisassemblerCB* callback)
{
    proxy_->disassemblerModeNames(callback);
}

uint32_t ZDIClientDisassembler::GetCurrentMode()
{
    return proxy_->disassemblerNumber(ZUMODISASM_GetCurrentMode, 0xFFFFFFFFu);
}

uint32_t ZDIClientDisassembler::GetSourceReferenceForAddress(ZumoDisassemblerCB* callback, ZumoLocation_t address)
{
    return proxy_->disassemblerSourceReference(callback, address);
}

uint32_t ZDIClientDisassembler::GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                             ZumoLocation_t* address)
{
    return proxy_->disassemblerAddressFor(sourceFile, sourceLine, address);
}

uint32_t ZDIClientDisassembler::GetDisassembly(ZumoDisassemblerCB* callback, ZumoLocation_t address,
                                               ZumoLocation_t* nextAddr, uint32_t mode, uint32_t desiredCount)
{
    return proxy_->disassemblerDisassembly(callback, address, nextAddr, mode, desiredCount);
}

uint32_t ZDIClientDisassembler::GetInstructionType(ZumoLocation_t address, uint32_t* insn_type)
{
    return proxy_->disassemblerInstructionType(address, insn_type);
}
