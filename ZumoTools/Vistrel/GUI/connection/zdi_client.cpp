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

template <class Encode, class Decode, class Commit>
ZumoReturn_t ZDIClientEnh::exchange(uint32_t callType, bool valid, size_t bytes, Encode&& encode, Decode&& decode,
                                    Commit&& commit)
{
    if (!channel())
        return ZUMO_STATUS_TargetNotResponding;
    if (!valid)
        return ZUMO_STATUS_IllegalArgument;
    WireOut req = request(callType, bytes);
    encode(req);
    bool decoded = false;
    const ZumoReturn_t s = transact(callType, req, [&](WireIn& in) {
        if constexpr (std::is_void_v<decltype(decode(in))>) {
            decode(in);
            return readStatus(in);
        } else {
            return decode(in);
        }
    }, false, &decoded);
    if (decoded)
        commit();
    return s;
}

template <class Encode, class Decode>
ZumoReturn_t ZDIClientEnh::exchange(uint32_t callType, bool valid, size_t bytes, Encode&& encode, Decode&& decode)
{
    return exchange(callType, valid, bytes, encode, decode, [] {});
}

ZumoReturn_t ZDIClientEnh::statusOnly(uint32_t callType, std::initializer_list<uint32_t> arguments)
{
    return exchange(callType, true, 16, [&](WireOut& req) {
        for (uint32_t a : arguments)
            W::WriteU32(req, a);
    }, [](WireIn&) {});
}

template <class Head, class T>
ZumoReturn_t ZDIClientEnh::listCall(uint32_t callType, Status where, Head&& head, uint32_t desired, uint32_t* actual,
                                    T* out)
{
    uint32_t n = 0;
    return exchange(callType, actual && (out || !desired), 16, [&](WireOut& req) {
        head(req);
        W::WriteU32(req, desired);
    }, [&](WireIn& in) {
        ZumoReturn_t status = ZUMO_STATUS_GeneralError;
        if (where == Status::First)
            status = readStatus(in);
        readCount(in, desired, n);
        if (where == Status::Between)
            status = readStatus(in);
        for (uint32_t i = 0; i < n && in.ok(); ++i)
            codec_->Read(in, out[i]);
        return where == Status::After ? readStatus(in) : status;
    }, [&] { *actual = n; });
}

template <class Encode>
ZumoReturn_t ZDIClientEnh::resultCall(uint32_t callType, bool valid, size_t bytes, Encode&& encode, uint32_t* result)
{
    uint32_t r = 0;
    return exchange(callType, valid, bytes, encode, [&](WireIn& in) { W::ReadU32(in, r); }, [&] {
        if (result)
            *result = r;
    });
}

template <class Encode, class T>
ZumoReturn_t ZDIClientEnh::roomCall(uint32_t callType, bool valid, size_t bytes, Encode&& encode, uint32_t* count,
                                    T* entries, uint32_t* total)
{
    const uint32_t room = count ? *count : 0;
    uint32_t t = 0, n = 0;
    return exchange(callType, valid, bytes, encode, [&](WireIn& in) {
        if (total)
            W::ReadU32(in, t);
        if (readCount(in, room, n))
            for (uint32_t i = 0; i < n && in.ok(); ++i)
                codec_->Read(in, entries[i]);
    }, [&] {
        if (total)
            *total = t;
        *count = n;
    });
}

// ---------------------------------------------------------------- the calls on the wire

namespace {

template <ZumoCall C>
using Tag = ZumoCallTag<C>;
template <ZumoProfilingCall C>
using ProfilingTag = ZumoProfilingCallTag<C>;

// Nothing after the call's number.
const auto noArguments = [](WireOut&) {};

// Words after the call's number.
template <class... Values>
auto words(Values... values)
{
    return [=](WireOut& req) { (W::WriteU32(req, static_cast<uint32_t>(values)), ...); };
}

ZumoAddress_t noAddress()
{
    ZumoAddress_t a{};
    a.overlay = 1;
    return a;
}

} // namespace

// How each call goes on the wire: what its request carries after the call's number, then what
// its answer holds, the status last unless a row reads it itself. Nothing is sent without a
// channel or with arguments the call cannot take, and what an answer holds reaches the caller's
// places only when the whole answer was read (ZDIClientEnh::exchange).
struct ZDIWireCalls
{
    using C = ZDIClientEnh;

    static const auto& rows();

    // The calls that list entries from a start: their numbers, and where their answers hold the
    // status.
    struct ListCall
    {
        bool listed;
        uint32_t callType;
        C::Status where;
    };
    static constexpr ListCall listCallOf(ZumoCall call)
    {
        switch (call) {
        case ZumoCall::ZumoGetParameters: return {true, QODI_GET_PARAMETERS, C::Status::After};
        case ZumoCall::ZumoExecGetModes: return {true, QODI_EXEC_GETMODES, C::Status::After};
        case ZumoCall::ZumoExecGetResetLevels: return {true, QODI_EXEC_GETRESETLEVELS, C::Status::After};
        case ZumoCall::ZumoExecGetExceptions: return {true, QODI_EXEC_GETEXCEPTIONS, C::Status::After};
        case ZumoCall::ZumoExecGetPipeStages: return {true, QODI_EXEC_GETPIPESTAGES, C::Status::After};
        case ZumoCall::ZumoExecGetPipeStageFields: return {true, QODI_EXEC_GET_PIPE_STAGE_FIELDS, C::Status::After};
        case ZumoCall::ZumoRegGetGroups: return {true, QODI_REG_GETGROUPS, C::Status::Between};
        case ZumoCall::ZumoGetCommitedPCs: return {true, ZUMO_GET_COMMITED_PCS, C::Status::After};
        case ZumoCall::ZumoMemGetSpaces: return {true, QODI_MEM_GETSPACES, C::Status::After};
        case ZumoCall::ZumoMemGetOverlays: return {true, QODI_MEM_GETOVERLAYS, C::Status::After};
        case ZumoCall::ZumoBptGetList: return {true, QODI_BPT_GETLIST, C::Status::After};
        default: return {false, 0, C::Status::After};
        }
    }

    // Registers read or written: the count, the registers, the side effects.
    static bool registersFit(uint32_t count, const ZumoReg_t* regs, const uint32_t* done)
    {
        return done && (regs || !count) && count <= kZumoMaxFrameBytes / sizeof(ZumoReg_t);
    }
    static auto registers(C& c, uint32_t count, const ZumoReg_t* regs, int8_t side)
    {
        return [&c, count, regs, side](WireOut& req) {
            W::WriteU32(req, count);
            for (uint32_t i = 0; i < count; ++i)
                c.codec_->WriteReg(req, regs[i]);
            W::WriteU8(req, static_cast<uint8_t>(side));
        };
    }
    // Register access profiles asked for or set: the selector, the count, the entries.
    static bool regAccessesFit(uint32_t count, const ZumoProfileRegAccess_t* entries)
    {
        return entries && count <= kZumoMaxFrameBytes / sizeof(ZumoProfileRegAccess_t);
    }
    static auto regAccesses(C& c, uint32_t selector, uint32_t count, const ZumoProfileRegAccess_t* entries)
    {
        return [&c, selector, count, entries](WireOut& req) {
            W::WriteU32(req, selector);
            W::WriteU32(req, count);
            for (uint32_t i = 0; i < count; ++i)
                c.codec_->WriteProfileRegAccess(req, entries[i]);
        };
    }
    // An instruction or cycle count.
    template <class Encode>
    static ZumoReturn_t counterCall(C& c, uint32_t callType, Encode&& encode, uint64_t& count)
    {
        uint64_t value = 0;
        return c.exchange(callType, true, 1, encode, [&](WireIn& in) { c.codec_->ReadAddressValue(in, value); },
                          [&] { count = value; });
    }
    // A cache read or write: its lines' size comes from the space's cache information first, and
    // bytes(), what the lines add to the request, must fit in a frame.
    template <class Bytes, class Encode, class Decode, class Commit>
    static ZumoReturn_t cacheCall(C& c, uint32_t callType, ZumoLocation_t at, bool valid, uint16_t& lineSize,
                                  Bytes&& bytes, Encode&& encode, Decode&& decode, Commit&& commit)
    {
        if (!c.channel())
            return ZUMO_STATUS_TargetNotResponding;
        if (!valid)
            return ZUMO_STATUS_IllegalArgument;
        const ZumoReturn_t known = c.GetCacheLineSize(at.spaceId, &lineSize);
        if (known != ZUMO_STATUS_OK)
            return known;
        const uint64_t more = bytes();
        return c.exchange(callType, more <= kZumoMaxFrameBytes - 64, 32 + more, [&](WireOut& req) {
            c.codec_->WriteLocation(req, at);
            encode(req);
        }, decode, commit);
    }
    // An address translated; one that cannot be is the address of overlay 1.
    static ZumoAddress_t translate(C& c, uint32_t callType, ZumoAddress_t address)
    {
        WireOut req = c.request(callType, 24);
        c.codec_->WriteAddress(req, address);
        ZumoAddress_t result{};
        if (!c.transactWithoutStatus(callType, req, [&](WireIn& in) { c.codec_->ReadAddress(in, result); }))
            return noAddress();
        return result;
    }
};

const auto& ZDIWireCalls::rows()
{
    static const ZumoCallTable table{
        // A call that lists entries from a start (listCallOf).
        [](auto call, C& c, uint32_t start, uint32_t desired, uint32_t* actual, auto* entries)
            -> std::enable_if_t<listCallOf(decltype(call)::value).listed, ZumoReturn_t> {
            constexpr ListCall list = listCallOf(decltype(call)::value);
            return c.listCall(list.callType, list.where, words(start), desired, actual, entries);
        },
        [](Tag<ZumoCall::ZumoXfaceGetFeatures>, C& c, auto* features) {
            return c.exchange(QODI_XFACE_GETFEATURES, features, sizeof *features,
                              [&](WireOut& req) { c.codec_->WriteTargetFeatures(req, *features); },
                              [&](WireIn& in) { c.codec_->ReadTargetFeatures(in, *features); });
        },
        [](Tag<ZumoCall::ZumoXfaceGetError>, C& c, auto max, auto* actual, auto* message) {
            uint32_t length = 0;
            ZumoReturn_t status = ZUMO_STATUS_GeneralError;
            return c.exchange(QODI_XFACE_GETERROR, true, 4, words(max), [&](WireIn& in) {
                std::string text;
                W::ReadU32(in, length);
                W::ReadLimitedText(in, text, max ? max - 1 : 0);
                if (message && max) {
                    std::memcpy(message, text.data(), text.size());
                    message[text.size()] = 0;
                }
                return status = readStatus(in);
            }, [&] {
                if (status == ZUMO_STATUS_OK && actual)
                    *actual = length;
            });
        },
        [](Tag<ZumoCall::ZumoXfaceAddCallback>, C& c, auto* callback, auto* enable) {
            if (!c.channel())
                return ZUMO_STATUS_TargetNotResponding;
            char flags[16] = {};
            if (enable)
                std::memcpy(flags, enable, 16);
            bool any = false;
            for (char f : flags)
                any = any || f != 0;
            if (any) {
                ZumoCallbackObj* current = c.callback_.load();
                if (current && current != callback)
                    return ZUMO_STATUS_CmdNotSupported; // one callback object per connection
                c.callback_.store(callback);
            }
            WireOut req = c.request(QODI_XFACE_ADDCALLBACK, 16);
            W::WriteBytes(req, flags, 16);
            // Mode changes that cross the registration are not passed on.
            c.forwarding_.store(false);
            const ZumoReturn_t s = c.transact(QODI_XFACE_ADDCALLBACK, req, [](WireIn& in) { return readStatus(in); });
            c.forwarding_.store(true);
            return s;
        },
        [](Tag<ZumoCall::ZumoXfaceRemoveCallback>, C& c, auto* callback) {
            // The object keeps taking callbacks until the target has withdrawn it: the program's
            // output that the target sent before is written by it, not answered as refused and
            // lost. The receiver thread serves callbacks in the order they came, so once the
            // answer is here it has served all that came before it.
            const bool connected = c.channel() != nullptr;
            if (connected)
                c.statusOnly(QODI_XFACE_REMOVECALLBACK, {});
            {
                // Waits until a receiver thread that took the object to tell it of the end is done.
                std::lock_guard<std::mutex> telling(c.callbackTold_);
                ZumoCallbackObj* expected = callback;
                c.callback_.compare_exchange_strong(expected, nullptr);
            }
            // The withdrawal stands whatever the target answers.
            return connected ? ZUMO_STATUS_OK : ZUMO_STATUS_TargetNotResponding;
        },
        [](Tag<ZumoCall::ZumoXfaceBypass>, C& c, auto length, auto* command, auto max, auto* response) {
            const bool valid = command && length <= kZumoMaxFrameBytes / 2 && max <= kZumoMaxFrameBytes / 2
                               && (response || !max);
            const bool version = valid && length >= 13 && std::strncmp(command, "QODI_VERSION ", 13) == 0;
            return c.exchange(QODI_XFACE_BYPASS, valid, 8 + size_t(length), [&](WireOut& req) {
                W::WriteU32(req, length);
                uint8_t* raw = req.grow(length);
                std::memset(raw, 0, length);
                std::memcpy(raw, command, strnlen(command, std::min<size_t>(length, 100000)));
                W::WriteU32(req, max);
            }, [&](WireIn& in) {
                if (!version)
                    W::ReadBytes(in, response, max);
            });
        },
        [](Tag<ZumoCall::ZumoGetTargetInfo>, C& c, auto* info) {
            return c.exchange(ZUMO_GET_TARGET_INFO, info, 0, noArguments,
                              [&](WireIn& in) { c.codec_->ReadTargetInfo(in, *info); });
        },
        [](Tag<ZumoCall::ZumoGetParameterInfo>, C& c, auto* name, auto* param) {
            return c.exchange(ZUMO_GET_PARAMETER_INFO, param, 8 + (name ? std::strlen(name) : 0),
                              [&](WireOut& req) { W::WriteCountedString(req, name); },
                              [&](WireIn& in) { c.codec_->ReadParameterInfo(in, *param); });
        },
        [](Tag<ZumoCall::ZumoGetParameterValues>, C& c, auto count, auto* actual, auto* values) {
            uint32_t n = 0;
            return c.exchange(ZUMO_GET_PARAMETER_VALUES,
                              actual && (values || !count) && count <= kZumoMaxFrameBytes / 8, 4 + 8 * size_t(count),
                              [&](WireOut& req) {
                                  W::WriteU32(req, count);
                                  for (uint32_t i = 0; i < count; ++i) {
                                      W::WriteU32(req, values[i].parameterID);
                                      c.codec_->WriteU32FromV6(req, values[i].dataType);
                                  }
                              }, [&](WireIn& in) {
                                  if (readCount(in, count, n))
                                      for (uint32_t i = 0; i < n && in.ok(); ++i)
                                          c.codec_->ReadParameterValue(in, values[i]);
                              }, [&] { *actual = n; });
        },
        [](Tag<ZumoCall::ZumoSetParameters>, C& c, auto count, auto* values, auto* error) {
            ZumoFactoryErrorMessage_t scratch{};
            return c.exchange(QODI_SET_PARAMETERS,
                              (values || !count) && count <= kZumoMaxFrameBytes / sizeof(ZumoParameterValue_t),
                              4 + size_t(count) * sizeof(ZumoParameterValue_t), [&](WireOut& req) {
                                  W::WriteU32(req, count);
                                  for (uint32_t i = 0; i < count; ++i)
                                      c.codec_->WriteParameterValue(req, values[i]);
                              }, [&](WireIn& in) { c.codec_->ReadFactoryErrorMessage(in, error ? *error : scratch); });
        },
        [](Tag<ZumoCall::ZumoExecSetMode>, C& c, auto mode) { return c.statusOnly(QODI_EXEC_SETMODE, {mode}); },
        [](Tag<ZumoCall::ZumoExecGetMode>, C& c, auto* mode) {
            return c.exchange(QODI_EXEC_GETMODE, mode, 0, noArguments, [&](WireIn& in) { W::ReadU32(in, *mode); });
        },
        [](Tag<ZumoCall::ZumoExecSingleStep>, C& c, auto count, auto cycle, auto over) {
            return c.exchange(QODI_EXEC_SINGLESTEP, true, 6, [&](WireOut& req) {
                W::WriteU32(req, count);
                W::WriteU8(req, static_cast<uint8_t>(cycle));
                W::WriteU8(req, static_cast<uint8_t>(over));
            }, [](WireIn&) {});
        },
        [](Tag<ZumoCall::ZumoExecReset>, C& c, auto level) { return c.statusOnly(QODI_EXEC_RESET, {level}); },
        [](Tag<ZumoCall::ZumoExecContinue>, C& c) { return c.statusOnly(QODI_EXEC_CONTINUE, {}); },
        [](Tag<ZumoCall::ZumoExecStop>, C& c) { return c.statusOnly(QODI_EXEC_STOP, {}); },
        [](Tag<ZumoCall::ZumoExecAssertException>, C& c, auto exception, auto action) {
            return c.statusOnly(QODI_EXEC_ASSERTEXCEPTION, {exception, action});
        },
        [](Tag<ZumoCall::ZumoExecLoadApplication>, C& c, auto* file, auto load, auto verbose, auto* parameters) {
            const size_t bytes = 16 + (file ? std::strlen(file) : 0) + (parameters ? std::strlen(parameters) : 0);
            return c.exchange(ZUMO_EXEC_LOAD_APPLICATION, true, bytes, [&](WireOut& req) {
                W::WriteCountedString(req, file);
                W::WriteU8(req, load ? 1 : 0);
                W::WriteU8(req, verbose ? 1 : 0);
                W::WriteCountedString(req, parameters ? parameters : "");
            }, [](WireIn&) {});
        },
        [](Tag<ZumoCall::ZumoExecUnloadApplication>, C& c, auto* file) {
            return c.exchange(ZUMO_EXEC_UNLOAD_APPLICATION, true, 8 + (file ? std::strlen(file) : 0),
                              [&](WireOut& req) { W::WriteCountedString(req, file); }, [](WireIn&) {});
        },
        [](Tag<ZumoCall::ZumoExecGetLoadedApplications>, C& c, auto start, auto desired, auto* actual, auto* names,
           auto nameLength, auto* params, auto paramLength) {
            uint32_t n = 0;
            const bool valid = actual && (!desired || ((names || !nameLength) && (params || !paramLength)));
            return c.exchange(ZUMO_EXEC_GET_LOADED_APPLICATIONS, valid, 16,
                              words(start, desired, nameLength, paramLength), [&](WireIn& in) {
                                  if (!readCount(in, desired, n))
                                      return;
                                  const uint8_t* p = takeProduct(in, n, nameLength);
                                  if (p && n && nameLength)
                                      std::memcpy(names, p, size_t(n) * nameLength);
                                  p = takeProduct(in, n, paramLength);
                                  if (p && n && paramLength)
                                      std::memcpy(params, p, size_t(n) * paramLength);
                              }, [&] { *actual = n; });
        },
        [](Tag<ZumoCall::ZumoGetInstructionCount>, C& c, auto& count) {
            return counterCall(c, QODI_EXEC_GET_INSTRUCTION_COUNT, noArguments, count);
        },
        [](Tag<ZumoCall::ZumoGetCycleCount>, C& c, auto& count, auto system) {
            return counterCall(c, QODI_EXEC_GET_CYCLE_COUNT, [&](WireOut& req) { W::WriteU8(req, system ? 1 : 0); },
                                 count);
        },
        [](Tag<ZumoCall::ZumoRegGetMap>, C& c, auto group, auto start, auto desired, auto* actual, auto* regs) {
            if (actual)
                *actual = 0;
            if (!c.channel())
                return ZUMO_STATUS_TargetNotResponding;
            if (!actual || (!regs && desired))
                return ZUMO_STATUS_IllegalArgument;
            WireOut req = c.request(QODI_REG_GETMAP, 12);
            words(group, start, desired)(req);
            uint32_t n = 0;
            // More descriptions than asked for are not read: the list is cut to the caller's room.
            bool decoded = false;
            const ZumoReturn_t s = c.transact(QODI_REG_GETMAP, req, [&](WireIn& in) {
                uint32_t count = 0;
                W::ReadU32(in, count);
                const ZumoReturn_t status = readStatus(in);
                n = std::min(count, desired);
                for (uint32_t i = 0; i < n && in.ok(); ++i)
                    c.codec_->ReadRegInfo(in, regs[i]);
                if (count <= desired && in.remaining())
                    in.fail();
                return status;
            }, true, &decoded);
            if (decoded)
                *actual = n;
            return s;
        },
        [](Tag<ZumoCall::ZumoRegGetCompound>, C& c, auto reg, auto index, auto desired, auto* actual,
           auto* components) {
            return c.listCall(QODI_REG_GETCOMPOUND, C::Status::After, words(reg, index), desired, actual, components);
        },
        [](Tag<ZumoCall::ZumoRegWrite>, C& c, auto count, auto* regs, auto* written, auto side) {
            uint32_t n = 0;
            return c.exchange(QODI_REG_WRITE, registersFit(count, regs, written),
                              5 + size_t(count) * sizeof(ZumoReg_t), registers(c, count, regs, side),
                              [&](WireIn& in) { readCount(in, count, n); }, [&] { *written = n; });
        },
        [](Tag<ZumoCall::ZumoRegRead>, C& c, auto count, auto* regs, auto* read, auto side) {
            uint32_t n = 0;
            return c.exchange(QODI_REG_READ, registersFit(count, regs, read), 5 + size_t(count) * sizeof(ZumoReg_t),
                              registers(c, count, regs, side), [&](WireIn& in) {
                                  if (readCount(in, count, n))
                                      for (uint32_t i = 0; i < n && in.ok(); ++i)
                                          c.codec_->ReadReg(in, regs[i]);
                              }, [&] { *read = n; });
        },
        [](Tag<ZumoCall::ZumoGetPCIsVirtual>, C& c, auto* isVirtual) -> uint64_t {
            WireOut req = c.request(QODI_GET_PC2);
            uint8_t kind = 0;
            uint64_t pc = 0;
            if (!c.transactWithoutStatus(QODI_GET_PC2, req, [&](WireIn& in) {
                    W::ReadU8(in, kind);
                    c.codec_->ReadAddressValue(in, pc);
                }))
                return 1;
            if (isVirtual)
                *isVirtual = kind != 0;
            return pc;
        },
        [](Tag<ZumoCall::ZumoGetPC>, C& c) -> uint64_t {
            WireOut req = c.request(QODI_GET_PC);
            uint64_t pc = 0;
            if (!c.transactWithoutStatus(QODI_GET_PC, req, [&](WireIn& in) { c.codec_->ReadAddressValue(in, pc); }))
                return 1;
            return pc;
        },
        [](Tag<ZumoCall::ZumoMemGetBlocks>, C& c, auto space, auto index, auto desired, auto* actual, auto* blocks) {
            return c.listCall(QODI_MEM_GETBLOCKS, C::Status::After, words(space, index), desired, actual, blocks);
        },
        [](Tag<ZumoCall::ZumoMemWrite>, C& c, auto at, auto units, auto size, auto* data, auto* written, auto side) {
            const uint64_t bytes = uint64_t(units) * size;
            uint32_t n = 0;
            return c.exchange(QODI_MEM_WRITE, written && (data || !bytes) && bytes <= kZumoMaxFrameBytes - 64,
                              40 + bytes, [&](WireOut& req) {
                                  c.codec_->WriteAddress(req, at);
                                  W::WriteU32(req, units);
                                  W::WriteU32(req, size);
                                  W::WriteBytes(req, data, static_cast<size_t>(bytes));
                                  W::WriteU8(req, static_cast<uint8_t>(side));
                              }, [&](WireIn& in) { readCount(in, units, n); }, [&] { *written = n; });
        },
        [](Tag<ZumoCall::ZumoMemRead>, C& c, auto at, auto units, auto size, auto* data, auto* read, auto side) {
            const uint64_t bytes = uint64_t(units) * size;
            uint32_t n = 0;
            return c.exchange(QODI_MEM_READ, read && (data || !bytes) && bytes <= kZumoMaxFrameBytes - 64, 40,
                              [&](WireOut& req) {
                                  c.codec_->WriteAddress(req, at);
                                  W::WriteU32(req, units);
                                  W::WriteU32(req, size);
                                  W::WriteU8(req, static_cast<uint8_t>(side));
                              }, [&](WireIn& in) {
                                  if (readCount(in, units, n))
                                      if (const uint8_t* p = takeProduct(in, n, size))
                                          if (n && size)
                                              std::memcpy(data, p, size_t(n) * size);
                              }, [&] { *read = n; });
        },
        [](Tag<ZumoCall::ZumoBptRead>, C& c, auto id, auto* request) {
            bool sent = false;
            const ZumoReturn_t s = c.exchange(ZUMO_BPT_READ, request, 4, [&](WireOut& req) {
                W::WriteU32(req, id);
                sent = true;
            }, [&](WireIn& in) { c.codec_->ReadBptRequest(in, *request); });
            if (sent && c.debug_)
                std::printf("bptread result %d\n", static_cast<int>(s));
            return s;
        },
        [](Tag<ZumoCall::ZumoBptSet>, C& c, auto* bpt, auto* id) {
            return c.resultCall(QODI_BPT_SET, bpt && id, sizeof *bpt,
                                [&](WireOut& req) { c.codec_->WriteBptRequest(req, *bpt); }, id);
        },
        [](Tag<ZumoCall::ZumoBptClear>, C& c, auto id) { return c.statusOnly(QODI_BPT_CLEAR, {id}); },
        [](Tag<ZumoCall::ZumoBptConfigure>, C& c, auto id, auto configuration) {
            return c.statusOnly(QODI_BPT_CONFIGURE, {id, static_cast<uint32_t>(configuration)});
        },
        [](Tag<ZumoCall::ZumoGetCacheInfo>, C& c, auto space, auto* info) {
            return c.exchange(QODI_CACHE_GETINFO, info, 4, words(space),
                              [&](WireIn& in) { c.codec_->ReadCacheInfo(in, *info); });
        },
        [](Tag<ZumoCall::ZumoCacheRead>, C& c, auto at, auto lines, auto* data, auto* tags, auto* dirty, auto* valid,
           auto* read, auto side) {
            uint16_t lineSize = 0;
            uint32_t n = 0;
            return cacheCall(c, QODI_CACHE_READ, at, data && tags && dirty && valid && read, lineSize,
                             [] { return uint64_t(0); },
                               [&](WireOut& req) {
                                   W::WriteU32(req, lines);
                                   W::WriteU32(req, side ? 1 : 0);
                               }, [&](WireIn& in) {
                                   if (!readCount(in, lines, n))
                                       return;
                                   if (const uint8_t* p = takeProduct(in, n, lineSize))
                                       if (n && lineSize)
                                           std::memcpy(data, p, size_t(n) * lineSize);
                                   for (uint32_t i = 0; i < n && in.ok(); ++i) {
                                       uint8_t t = 0, d = 0, v = 0;
                                       W::ReadU8(in, t);
                                       W::ReadU8(in, d);
                                       W::ReadU8(in, v);
                                       tags[i] = t;
                                       dirty[i] = d != 0;
                                       valid[i] = v != 0;
                                   }
                               }, [&] { *read = n; });
        },
        [](Tag<ZumoCall::ZumoCacheWrite>, C& c, auto at, auto lines, auto* data, auto* tags, auto* dirty, auto* valid,
           auto* written, auto side) {
            uint16_t lineSize = 0;
            uint32_t n = 0;
            return cacheCall(c, QODI_CACHE_WRITE, at, data && tags && dirty && valid && written, lineSize,
                               [&] { return uint64_t(lines) * (lineSize + 3u); }, [&](WireOut& req) {
                                   W::WriteU32(req, lines);
                                   W::WriteBytes(req, data, size_t(lines) * lineSize);
                                   for (uint32_t i = 0; i < lines; ++i) {
                                       W::WriteU8(req, tags[i]);
                                       W::WriteU8(req, dirty[i] ? 1 : 0);
                                       W::WriteU8(req, valid[i] ? 1 : 0);
                                   }
                                   W::WriteU32(req, side ? 1 : 0);
                               }, [&](WireIn& in) { readCount(in, lines, n); }, [&] { *written = n; });
        },
        [](Tag<ZumoCall::ZumoGetDisassembler>, C& c) -> ZumoDisassembler* {
            if (c.disassembler_)
                return c.disassembler_.get();
            uint8_t present = 0;
            if (c.exchange(QODI_GET_DISASSEMBLER, true, 0, noArguments, [&](WireIn& in) { W::ReadU8(in, present); })
                    != ZUMO_STATUS_OK
                || !present)
                return nullptr;
            c.disassembler_.reset(new ZDIClientDisassembler(&c));
            return c.disassembler_.get();
        },
        [](Tag<ZumoCall::ZumoVirtualToPhysical>, C& c, auto address) {
            return translate(c, QODI_VIRTUAL_TO_PHYSICAL, address);
        },
        [](Tag<ZumoCall::ZumoPhysicalToVirtual>, C& c, auto address) {
            return translate(c, QODI_PHYSICAL_TO_VIRTUAL, address);
        },

        // Profiling. The calls without a desired count take their room from the count on entry.
        [](ProfilingTag<ZumoProfilingCall::ProfileSetup>, C& c, auto selector, auto count, auto* entries) {
            return c.exchange(QODI_PROFILE_SETUP,
                              (entries || !count) && count <= kZumoMaxFrameBytes / sizeof(ZumoProfileSetup_t),
                              8 + size_t(count) * sizeof(ZumoProfileSetup_t), [&](WireOut& req) {
                                  words(selector, count)(req);
                                  for (uint32_t i = 0; i < count; ++i)
                                      c.codec_->WriteProfileSetup(req, entries[i]);
                              }, [](WireIn&) {});
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileControl>, C& c, auto value) {
            return c.statusOnly(QODI_PROFILE_CONTROL, {value});
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileTraceControl>, C& c, auto a, auto b, auto d) {
            return c.statusOnly(QODI_PROFILE_TRACECONTROL, {a, b, d});
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileGetExecution>, C& c, auto* total, auto a, auto b, auto* count,
           auto* entries) {
            // Execution and memory profiles share their layout: a total, then counted entries.
            return c.roomCall(QODI_PROFILE_GETEXECUTION, total && count && entries, 8, words(a, b), count, entries,
                              total);
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileGetMemory>, C& c, auto* total, auto a, auto b, auto* count,
           auto* entries) {
            return c.roomCall(QODI_PROFILE_GETMEMORY, total && count && entries, 8, words(a, b), count, entries, total);
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileGetTrace>, C& c, auto a, auto b, auto* count, auto* entries) {
            return c.roomCall(QODI_PROFILE_GETTRACE, count && entries, 8, words(a, b), count, entries);
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileGetRegAccesses>, C& c, auto selector, auto count, auto* entries,
           auto* actual) {
            uint32_t n = 0;
            return c.exchange(QODI_PROFILE_GET_REG_ACCESSES, regAccessesFit(count, entries),
                              8 + size_t(count) * sizeof(ZumoProfileRegAccess_t),
                              regAccesses(c, selector, count, entries), [&](WireIn& in) {
                                  if (readCount(in, count, n))
                                      for (uint32_t i = 0; i < n && in.ok(); ++i)
                                          c.codec_->ReadProfileRegAccess(in, entries[i]);
                              }, [&] {
                                  if (actual)
                                      *actual = n;
                              });
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileSetRegAccesses>, C& c, auto selector, auto count, auto* entries,
           auto* result) {
            return c.resultCall(QODI_PROFILE_SET_REG_ACCESSES, regAccessesFit(count, entries),
                                8 + size_t(count) * sizeof(ZumoProfileRegAccess_t),
                                regAccesses(c, selector, count, entries), result);
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileGetMemAccesses>, C& c, auto address, auto value, auto* entries,
           auto* count) {
            return c.roomCall(QODI_PROFILE_GET_MEM_ACCESSES, entries && count, 32, [&](WireOut& req) {
                c.codec_->WriteAddress(req, address);
                W::WriteU32(req, value);
            }, count, entries);
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileSetMemAccesses>, C& c, auto address, auto count, auto* entries,
           auto* result) {
            return c.resultCall(QODI_PROFILE_SET_MEM_ACCESSES,
                                entries && count <= kZumoMaxFrameBytes / sizeof(ZumoProfileMemAccess_t),
                                32 + size_t(count) * sizeof(ZumoProfileMemAccess_t), [&](WireOut& req) {
                                    c.codec_->WriteAddress(req, address);
                                    W::WriteU32(req, count);
                                    for (uint32_t i = 0; i < count; ++i)
                                        c.codec_->WriteProfileMemAccess(req, entries[i]);
                                }, result);
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileGetAddrExecutionFrequency>, C& c, auto address, auto value,
           auto* frequencies, auto* count) {
            return c.roomCall(QODI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY, frequencies && count, 12, [&](WireOut& req) {
                c.codec_->WriteAddressValue(req, address);
                W::WriteU32(req, value);
            }, count, frequencies);
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileSetAddrExecutionFrequency>, C& c, auto address, auto count,
           auto* values, auto* result) {
            return c.resultCall(QODI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY, values && count <= kZumoMaxFrameBytes / 8,
                                12 + size_t(count) * 8, [&](WireOut& req) {
                                    c.codec_->WriteAddressValue(req, address);
                                    W::WriteU32(req, count);
                                    for (uint32_t i = 0; i < count; ++i)
                                        c.codec_->WriteAddressValue(req, values[i]);
                                }, result);
        },
        [](ProfilingTag<ZumoProfilingCall::GetNumberOfInstructions>, C& c, auto* count) {
            return c.resultCall(QODI_GET_NUMBER_OF_INSTRUCTIONS, true, 0, noArguments, count);
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileInitInstructionResultArray>, C& c, auto value, auto* results,
           auto* count) {
            return c.roomCall(QODI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY, results && count, 4, words(value), count,
                              results);
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileGetInstructionExecutionFrequency>, C& c, auto count, auto* results,
           auto* actual) {
            uint32_t n = 0;
            return c.exchange(QODI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY,
                              results && count <= kZumoMaxFrameBytes / 8, 4 + size_t(count) * 4, [&](WireOut& req) {
                                  W::WriteU32(req, count);
                                  if (c.codec_->GetVersion() > 0x60000)
                                      for (uint32_t i = 0; i < count; ++i)
                                          W::WriteU32(req, results[i].id);
                              }, [&](WireIn& in) {
                                  if (readCount(in, count, n))
                                      for (uint32_t i = 0; i < n && in.ok(); ++i)
                                          c.codec_->ReadAddressValue(in, results[i].frequency);
                              }, [&] {
                                  if (actual)
                                      *actual = n;
                              });
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileSetInstructionExecutionFrequency>, C& c, auto count, auto* results,
           auto* result) {
            return c.resultCall(QODI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY,
                                results && count <= kZumoMaxFrameBytes / 16, 4 + size_t(count) * 12, [&](WireOut& req) {
                                    W::WriteU32(req, count);
                                    for (uint32_t i = 0; i < count; ++i) {
                                        if (c.codec_->GetVersion() > 0x60000)
                                            W::WriteU32(req, results[i].id);
                                        c.codec_->WriteAddressValue(req, results[i].frequency);
                                    }
                                }, result);
        },
        // The registrations keep an object of the caller's, which cannot cross the connection.
        [](ProfilingTag<ZumoProfilingCall::RegisterProfileResourceAccess>, C&, auto...) {
            return ZUMO_STATUS_CmdNotSupported;
        },
        [](ProfilingTag<ZumoProfilingCall::UnregisterProfileResourceAccess>, C&, auto...) {
            return ZUMO_STATUS_CmdNotSupported;
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileRegisterCallBack>, C&, auto...) {
            return ZUMO_STATUS_CmdNotSupported;
        },
        [](ProfilingTag<ZumoProfilingCall::ProfileUnregisterCallBack>, C&, auto...) {
            return ZUMO_STATUS_CmdNotSupported;
        },
    };
    return table;
}

template <class Call, class Forward, class Arguments>
auto ZDIClientEnh::pass(Call call, Forward&&, const Arguments& arguments)
{
    return std::apply([&](auto&... a) { return ZDIWireCalls::rows()(call, *this, a...); }, arguments);
}

CAInterface* ZDIClientEnh::ObtainInterface(const char*, uint32_t, uint32_t*)
{
    return nullptr;
}

// ---------------------------------------------------------------- own slots

ZumoReturn_t ZDIClientEnh::NotifyConsoleInput(uint32_t streamId)
{
    return statusOnly(QODI_CONSOLE_NOTIFY_INPUT, {streamId});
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
    // The handle the object has in its table, or a new one.
    auto handleIn = [&](auto& handles, auto* typed) {
        for (auto& e : handles)
            if (e.second == object)
                return e.first;
        const uint64_t h = nextHandle_++;
        handles[h] = typed;
        return h;
    };
    if (error)
        return handleIn(errorCallbacks_, static_cast<ZumoErrorCallback*>(object));
    return handleIn(simulationCallbacks_, static_cast<ZumoSimulationCallback*>(object));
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

auto ZDIClientEnh::handleAndStart(uint64_t handle, uint32_t start)
{
    return [this, handle, start](WireOut& req) {
        codec_->WriteAddressValue(req, handle);
        W::WriteU32(req, start);
    };
}

ZumoReturn_t ZDIClientEnh::GetTargetInfos(uint64_t handle, uint32_t start, uint32_t desired, ZumoTargetInfo_t* infos,
                                          uint32_t* actual)
{
    return listCall(ZumoSimulation_GetTargetInfos, Status::First, handleAndStart(handle, start), desired, actual,
                    infos);
}

ZumoReturn_t ZDIClientEnh::GetParameterInfos(uint64_t handle, uint32_t start, uint32_t desired,
                                             ZumoParameterInfo_t* infos, uint32_t* actual)
{
    return listCall(ZumoSimulationFactory_GetParameterInfos, Status::First, handleAndStart(handle, start), desired,
                    actual, infos);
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
    // The version is announced first, on the same connection.
    return exchange(QODI_XFACE_ADDREF, count, 0, [&](WireOut&) { AnnounceVersion(); },
                    [&](WireIn& in) { W::ReadU16(in, *count); });
}

ZumoReturn_t ZDIClientEnh::XfaceRelease(uint16_t* count)
{
    return exchange(QODI_XFACE_RELEASE, count, 0, noArguments, [&](WireIn& in) { W::ReadU16(in, *count); });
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

template <class Encode, class Decode, class Then>
uint32_t ZDIClientEnh::disassemblerCall(uint32_t callType, size_t bytes, Encode&& encode, Decode&& decode, Then&& then)
{
    WireOut req = request(callType, bytes);
    encode(req);
    uint32_t status = ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (!transactWithoutStatus(callType, req, [&](WireIn& in) {
            decode(in);
            if (codec_->GetVersion() >= 0x70000)
                W::ReadU32(in, status);
            else
                status = ZUMO_DISASSEMBLER_STATUS_OK;
        }))
        return ZUMO_DISASSEMBLER_STATUS_ERROR;
    then();
    return status;
}

uint32_t ZDIClientEnh::disassemblerSourceReference(ZumoDisassemblerCB* callback, ZumoLocation_t address)
{
    ZumoLocation_t at{};
    std::string file;
    uint32_t line = 0;
    return disassemblerCall(ZUMODISASM_GetSourceReferenceForAddress, 16,
                            [&](WireOut& req) { codec_->WriteLocation(req, address); }, [&](WireIn& in) {
                                codec_->ReadLocation(in, at);
                                W::ReadCountedString(in, file);
                                W::ReadU32(in, line);
                            }, [&] {
                                if (callback)
                                    callback->ReceiveSourceReference(at, file.c_str(), line);
                            });
}

uint32_t ZDIClientEnh::disassemblerAddressFor(const char* sourceFile, uint32_t sourceLine, ZumoLocation_t* address)
{
    if (!sourceFile)
        return ZUMO_DISASSEMBLER_STATUS_ERROR;
    ZumoLocation_t at{};
    return disassemblerCall(ZUMODISASM_GetAddressForSourceReference, 8 + std::strlen(sourceFile), [&](WireOut& req) {
        W::WriteCountedString(req, sourceFile);
        W::WriteU32(req, sourceLine);
    }, [&](WireIn& in) { codec_->ReadLocation(in, at); }, [&] {
        if (address)
            *address = at;
    });
}

uint32_t ZDIClientEnh::disassemblerDisassembly(ZumoDisassemblerCB* callback, ZumoLocation_t address,
                                               ZumoLocation_t* nextAddr, uint32_t mode, uint32_t desiredCount)
{
    ZumoLocation_t next{};
    return disassemblerCall(ZUMODISASM_GetDisassembly, 24, [&](WireOut& req) {
        codec_->WriteLocation(req, address);
        W::WriteU32(req, mode);
        W::WriteU32(req, desiredCount);
    }, [&](WireIn& in) {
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
    }, [&] {
        if (nextAddr)
            *nextAddr = next;
    });
}

uint32_t ZDIClientEnh::disassemblerInstructionType(ZumoLocation_t address, uint32_t* insnType)
{
    // Asked for from protocol version 7 on only.
    if (codec_->GetVersion() < 0x70000)
        return ZUMO_DISASSEMBLER_STATUS_ERROR;
    uint32_t type = 0;
    return disassemblerCall(ZUMODISASM_GetInstructionType, 16,
                            [&](WireOut& req) { codec_->WriteLocation(req, address); },
                            [&](WireIn& in) { W::ReadU32(in, type); }, [&] {
                                if (insnType)
                                    *insnType = type;
                            });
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

template class rezoza::ZumoLayer<ZDIClientEnh>;
template class rezoza::ZumoProfilingLayer<ZDIClientEnh>;
