// The callback service of the remote proxy: callbacks that the simulation sends arrive on the
// connection's receiver thread and go to the one registered callback object; console input is
// read by a thread of its own, so the receiver thread never waits for the user.
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"

#include "ZumoTools/Vistrel/GUI/connection/connection_lost_callback.h"

#include "framework/host/mutex.h"

#include <cstdio>
#include <cstring>

using namespace rezoza;
using W = ZumoWire;

namespace {

constexpr size_t kInputBuffer = 65536;
constexpr size_t kOutputBuffer = 65536;
constexpr size_t kTextBuffer = 100000;

} // namespace

void ZDIClientEnh::killCallbackObject()
{
    std::lock_guard<std::mutex> telling(callbackTold_);
    if (ZumoCallbackObj* cb = callback_.exchange(nullptr))
        cb->killInterface();
}

void ZDIClientEnh::ConnectionClosed(const std::shared_ptr<IChannel>&)
{
    // A channel still held was not given up by this side (a shutdown, a kill-interface callback
    // forget it first): the peer went away, which the callback object hears as a lost connection.
    const bool lost = channel() != nullptr;
    forgetChannel();
    // Taken and told under the lock: a withdrawal meanwhile waits, so the object is not deleted
    // while it is being told.
    std::lock_guard<std::mutex> telling(callbackTold_);
    ZumoCallbackObj* cb = callback_.exchange(nullptr);
    auto* told = lost && cb ? static_cast<ConnectionLostCallback*>(
                                  cb->ObtainInterface(ConnectionLostCallback::IFNAME(), 0, nullptr))
                            : nullptr;
    if (told)
        told->connectionLost();
    else if (cb)
        cb->killInterface();
}

void ZDIClientEnh::HandleRequest(const uint8_t* packet, size_t size, const std::shared_ptr<IChannel>& channel)
{
    // Nothing a peer sends may end the receiver thread.
    try {
        serve(packet, size, channel);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

void ZDIClientEnh::answerCallback(const ZumoPacketHeader& header, WireOut& results,
                                  const std::shared_ptr<IChannel>& channel)
{
    WireOut out(16 + results.size());
    if (header.sequenced) {
        W::WriteU32(out, ZUMO_PACKET_SEQUENCED);
        W::WriteU32(out, header.sequence);
    }
    W::WriteU32(out, ZUMO_PACKET_CALLBACK_ANSWER);
    W::WriteU32(out, header.type);
    W::WriteBytes(out, results.data(), results.size());
    if (receiver_)
        receiver_->ReceiveResponse(out.data(), out.size(), channel);
}

void ZDIClientEnh::serve(const uint8_t* packet, size_t size, const std::shared_ptr<IChannel>& channel)
{
    ZumoPacketHeader h;
    if (!ParsePacketHeader(packet, size, channel->GetPeerVersion(), &h))
        return;
    if (debug_) {
        std::printf("ZDIClient::HandleRequest(packet_type=%u,request_id=%u)\n", h.kind, h.type);
        std::printf("ZDIClient::handleRequest: request_id = %u, ptr=", h.type);
        for (size_t i = h.size; i < size && i < h.size + 30; ++i)
            std::printf("%.2x", packet[i]);
        std::printf("\n");
    }
    WireIn in(packet + h.size, size - h.size);
    WireOut results;
    ZumoCallbackObj* cb = callback_.load();
    auto buffer = [](std::vector<char>& b, size_t n) -> char* {
        if (b.size() < n)
            b.assign(n, 0);
        return b.data();
    };
    switch (h.type) {
    case ZUMO_CB_AppliOpen: {
        std::string file, mode;
        W::ReadCountedString(in, file);
        W::ReadCountedString(in, mode);
        if (!in.ok())
            return;
        W::WriteU32(results, cb ? cb->appliOpen(file.c_str(), mode.c_str()) : 0);
        break;
    }
    case ZUMO_CB_AppliInput: {
        uint32_t stream = 0, count = 0;
        W::ReadU32(in, stream);
        W::ReadU32(in, count);
        if (!in.ok())
            return;
        count = static_cast<uint32_t>(std::min<size_t>(count, kInputBuffer));
        if (!cb) {
            W::WriteU32(results, 0);
            answerCallback(h, results, channel);
            throw UnhandledDebuggerException();
        }
        if (stream == 0) {
            consoleInput(count, results);
            break;
        }
        char* b = buffer(inputBuffer_, kInputBuffer);
        uint32_t actual = 0;
        cb->appliInput(stream, count, &actual, b);
        actual = std::min(actual, count);
        W::WriteU32(results, actual);
        W::WriteBytes(results, b, actual);
        break;
    }
    case ZUMO_CB_AppliOutput: {
        uint32_t stream = 0, count = 0;
        W::ReadU32(in, stream);
        W::ReadU32(in, count);
        const uint8_t* bytes = in.take(count);
        if (!in.ok())
            return;
        if (!cb) {
            W::WriteU32(results, 0);
            answerCallback(h, results, channel);
            throw UnhandledDebuggerException();
        }
        // Output longer than the buffer goes out in pieces: nothing of it is dropped.
        char* b = buffer(outputBuffer_, kOutputBuffer);
        uint32_t total = 0;
        for (uint32_t done = 0; done < count;) {
            const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(count - done, kOutputBuffer));
            std::memcpy(b, bytes + done, piece);
            uint32_t actual = 0;
            cb->appliOutput(stream, piece, &actual, b);
            total += std::min(actual, piece);
            done += piece;
        }
        W::WriteU32(results, total);
        break;
    }
    case ZUMO_CB_AppliClose: {
        uint32_t stream = 0;
        W::ReadU32(in, stream);
        if (!in.ok())
            return;
        W::WriteU32(results, cb ? cb->appliClose(stream) : 0);
        break;
    }
    case ZUMO_CB_String: {
        char* b = buffer(stringBuffer_, kTextBuffer);
        if (!W::ReadLimitedText(in, b, kTextBuffer - 1))
            return;
        if (cb)
            cb->doString(b);
        return;
    }
    case ZUMO_CB_ModeChange: {
        uint32_t mode = 0, bpt = 0;
        W::ReadU32(in, mode);
        W::ReadU32(in, bpt);
        if (!in.ok())
            return;
        if (debug_)
            std::printf("ZDIClient::modeChange, newMode=%u,btpNr=%u\n", mode, bpt);
        if (cb && forwarding_.load())
            cb->modeChange(mode, bpt);
        return;
    }
    case ZUMO_CB_Reset:
    case ZUMO_CB_Refresh: {
        uint32_t value = 0;
        W::ReadU32(in, value);
        if (!in.ok() || !cb)
            return;
        if (h.type == ZUMO_CB_Reset)
            cb->reset(value);
        else
            cb->refresh(value);
        return;
    }
    case ZUMO_CB_CycleTick:
        if (cb)
            cb->cycleTick();
        return;
    case ZUMO_CB_KillInterface:
        if (!this->channel())
            return;
        killCallbackObject();
        errorState_.store(-1);
        if (sender_)
            sender_->Cancel();
        forgetChannel();
        if (client_)
            client_->Disconnect();
        return;
    case ZUMO_CB_Bypass:
    case ZUMO_CB_LookupSymbol: {
        const bool bypass = h.type == ZUMO_CB_Bypass;
        uint32_t length = 0, maxResponse = 0;
        char* text = buffer(bypass ? commandBuffer_ : symbolBuffer_, kTextBuffer);
        char* response = buffer(bypass ? responseBuffer_ : symbolResponseBuffer_, kTextBuffer);
        W::ReadU32(in, length);
        W::ReadLimitedText(in, text, std::min<size_t>(length, kTextBuffer - 1));
        W::ReadU32(in, maxResponse);
        if (!in.ok())
            return;
        // Responses are cut to the buffer; the simulation takes what comes.
        maxResponse = static_cast<uint32_t>(std::min<size_t>(maxResponse, kTextBuffer));
        length = static_cast<uint32_t>(std::min<size_t>(length, kTextBuffer));
        if (bypass) {
            if (cb)
                cb->bypass(length, text, maxResponse, response);
            W::WriteBytes(results, response, maxResponse);
        } else {
            uint32_t result = 0;
            if (cb)
                result = cb->lookupSymbol(length, text, maxResponse, response);
            W::WriteLimitedText(results, response, maxResponse ? maxResponse : 1);
            W::WriteU32(results, result);
        }
        break;
    }
    case ZumoErrorCallback_Error:
    case ZumoSimulationCallback_simMessage:
    case ZumoSimulationCallback_simShutdown:
    case ZumoSimulationCallback_simKilled:
        serveObjectCallback(h, in);
        return;
    default:
        return;
    }
    answerCallback(h, results, channel);
}

// The callbacks to the error and simulation callback objects a client registered, named by their
// handles; none is answered.
void ZDIClientEnh::serveObjectCallback(const ZumoPacketHeader& h, WireIn& in)
{
    switch (h.type) {
case ZumoErrorCallback_Error: {
    uint64_t handle = 0;
    uint32_t a = 0, b = 0, c = 0;
    std::string text;
    codec_->ReadAddressValue(in, handle);
    if (codec_->GetVersion() >= 0x60000) {
        W::ReadU32(in, a);
        W::ReadU32(in, b);
        W::ReadU32(in, c);
    } else {
        W::ReadU32(in, a);
    }
    W::ReadCountedString(in, text);
    if (!in.ok())
        return;
    ZumoErrorCallback* e = nullptr;
    {
        std::lock_guard<std::mutex> lock(handleLock_);
        auto it = errorCallbacks_.find(handle);
        e = it == errorCallbacks_.end() ? nullptr : it->second;
    }
    if (e)
        e->Error(a, b, c, text.c_str());
    return;
}
case ZumoSimulationCallback_simMessage:
case ZumoSimulationCallback_simShutdown:
case ZumoSimulationCallback_simKilled: {
    uint64_t handle = 0;
    std::string text;
    codec_->ReadAddressValue(in, handle);
    if (h.type == ZumoSimulationCallback_simMessage)
        W::ReadCountedString(in, text);
    if (!in.ok())
        return;
    ZumoSimulationCallback* s = nullptr;
    {
        std::lock_guard<std::mutex> lock(handleLock_);
        auto it = simulationCallbacks_.find(handle);
        s = it == simulationCallbacks_.end() ? nullptr : it->second;
    }
    if (!s)
        return;
    if (h.type == ZumoSimulationCallback_simMessage)
        s->simMessage(text.c_str());
    else if (h.type == ZumoSimulationCallback_simShutdown)
        s->simShutdown();
    else
        s->simKilled();
    return;
}
    default:
        return;
    }
}

void ZDIClientEnh::consoleInput(uint32_t count, WireOut& results)
{
    std::lock_guard<std::mutex> lock(inputLock_);
    if (pendingInput_ && inputReady_) {
        // The user's input, delivered by the input thread: up to its first zero byte.
        std::vector<char>& p = *pendingInput_;
        const uint32_t delivered = std::min<uint32_t>(deliveredInput_, count);
        if (inputBuffer_.size() < kInputBuffer)
            inputBuffer_.assign(kInputBuffer, 0);
        char* b = inputBuffer_.data();
        std::memset(b, 0, count);
        const size_t text = strnlen(p.data(), std::min<size_t>(p.size(), count));
        std::memcpy(b, p.data(), text);
        W::WriteU32(results, delivered);
        W::WriteBytes(results, b, delivered);
        pendingInput_.reset();
        inputReady_ = false;
        return;
    }
    W::WriteU32(results, 0);
    // Input is being read already: the simulation asks again after call 107.
    if (pendingInput_)
        return;
    pendingInput_.reset(new std::vector<char>(count + 1, 0));
    requestedInput_ = count;
    deliveredInput_ = 0;
    inputReady_ = false;
    if (!inputThread_.joinable()) {
        inputWake_.reset(new CountingSemaphore());
        inputThread_ = std::thread([this] {
            mn::setThreadName(nullptr, "KY Zumo ClntInp");
            inputThread();
        });
    }
    inputWake_->release();
}

void ZDIClientEnh::inputThread()
{
    for (;;) {
        inputWake_->wait();
        char* buffer = nullptr;
        uint32_t requested = 0;
        {
            std::lock_guard<std::mutex> lock(inputLock_);
            if (stopInput_ || !pendingInput_)
                return;
            buffer = pendingInput_->data();
            requested = requestedInput_;
        }
        uint32_t got = 0;
        // The pending buffer is not replaced while it is being filled (consoleInput), and the
        // destructor frees it only after this thread has ended.
        if (ZumoCallbackObj* cb = callback_.load())
            cb->appliInput(0, requested, &got, buffer);
        {
            std::lock_guard<std::mutex> lock(inputLock_);
            if (stopInput_)
                return;
            deliveredInput_ = std::min(got, requested);
            inputReady_ = true;
        }
        NotifyConsoleInput(0xFFFFFFFFu);
    }
}
