#include "ZumoTools/Vistrel/GUI/connection/call_sender.h"

#include "ZumoTools/Vistrel/GUI/connection/comm_log.h"
#include "ZumoTools/Vistrel/GUI/connection/tcp_transport.h"
#include "debug/zumo/zumo_wire.h"

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <limits>

namespace rezoza {

namespace {

std::atomic<bool> g_callDebug{false};

// The n-th u32 of a packet, 0 beyond its end.
uint32_t word(const uint8_t* p, size_t size, size_t n)
{
    if (size < 4 * (n + 1))
        return 0;
    p += 4 * n;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

bool callDebug()
{
    return g_callDebug.load();
}

ZumoCallSender::ZumoCallSender(int32_t timeoutMs, ZumoWire* codec) : timeoutMs_(timeoutMs), codec_(codec) {}

ZumoCallSender::~ZumoCallSender()
{
    std::lock_guard<std::mutex> call(callLock_);
    std::lock_guard<std::mutex> answer(answerLock_);
    stored_.clear();
}

uint32_t ZumoCallSender::sequenceNumber()
{
    std::lock_guard<std::mutex> lock(stateLock_);
    return sequence_;
}

void ZumoCallSender::wrap(uint8_t*& packet, size_t& size, IChannel* channel)
{
    if (channel->GetPeerVersion() < ZUMO_WIRE_VERSION_SEQUENCED)
        return;
    packet -= kZumoWrapperRoom;
    size += kZumoWrapperRoom;
    const uint32_t words[2] = {ZUMO_PACKET_SEQUENCED, sequence_};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i)
            packet[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
}

ZumoAnswer ZumoCallSender::SendCall(uint8_t* packet, size_t size, IChannel* channel)
{
    std::lock_guard<std::mutex> call(callLock_);
    std::unique_lock<std::mutex> state(stateLock_);
    wrap(packet, size, channel);
    if (callDebug())
        std::printf("sending %u %u %u %u %s\n", word(packet, size, 0), word(packet, size, 1), word(packet, size, 2),
                    word(packet, size, 3), codec_ ? codec_->PacketName(packet, size) : "");
    pending_ = true;
    const bool cancelledBefore = cancelled_.load();
    ZumoAnswer answer;
    // Taken before the packet goes out, so the answer cannot reach the receiver thread first.
    const bool reading = channel->TakeReading();
    // A packet that did not go out gets no answer: fail the call now, not at the time-out.
    if (!channel->Send(packet, size)) {
        if (reading)
            channel->GiveBackReading();
        pending_ = false;
        ++sequence_;
        return answer;
    }
    using clock = std::chrono::steady_clock;
    const clock::time_point now = clock::now();
    clock::time_point deadline = now;
    if (timeoutMs_ > 0) {
        const int64_t ns = int64_t(timeoutMs_) * 1000000;
        const int64_t room = (clock::time_point::max() - now).count();
        deadline = ns >= room ? clock::time_point::max() : now + std::chrono::nanoseconds(ns);
    }
    if (reading) {
        state.unlock();
        readOwnAnswer(channel, deadline);
        channel->GiveBackReading();
        state.lock();
    }
    waitUntilAnswered(answered_, state, deadline, [this] { return !pending_ || cancelled_.load(); });
    // An answer that came in before the connection ended is still this call's answer.
    if (!pending_ && !cancelledBefore) {
        std::lock_guard<std::mutex> lock(answerLock_);
        answer.swap(stored_);
    } else {
        pending_ = false;
        // A cancelled call (the connection closed, or the interface was killed) is no time-out.
        if (!cancelled_.load())
            CommLog::Error(0, "cond timeout\n");
    }
    ++sequence_;
    return answer;
}

void ZumoCallSender::readOwnAnswer(IChannel* channel, std::chrono::steady_clock::time_point deadline)
{
    using clock = std::chrono::steady_clock;
    for (;;) {
        if (cancelled_.load())
            return;
        {
            std::lock_guard<std::mutex> state(stateLock_);
            if (!pending_)
                return;
        }
        const clock::time_point now = clock::now();
        if (now >= deadline)
            return;
        // In slices, so that a cancel is seen while nothing arrives.
        const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        const uint8_t* frame = nullptr;
        size_t size = 0;
        const int r = channel->ReadFrame(frame, size, static_cast<int>(std::min<int64_t>(left, 50)));
        if (r == 0)
            continue;
        if (r < 0)
            return;
        if (!isAnswer(frame, size, channel)) {
            // An event or anything else is the receiver thread's, in the order it came: it
            // also reads what follows, the answer included.
            channel->HandBack(frame, size);
            return;
        }
        ReceiveResponse(frame, size, channel);
    }
}

bool ZumoCallSender::isAnswer(const uint8_t* packet, size_t size, IChannel* channel)
{
    if (size < 4 || word(packet, size, 0) == ZUMO_PACKET_INSTANCE_CONNECT)
        return false;
    uint32_t kind = word(packet, size, 0);
    if (channel->GetPeerVersion() >= ZUMO_WIRE_VERSION_SEQUENCED && kind == ZUMO_PACKET_SEQUENCED) {
        if (size < 12)
            return false;
        kind = word(packet, size, 2);
    }
    return kind == ZUMO_PACKET_CALL || kind == ZUMO_PACKET_CALLBACK_ANSWER;
}

bool ZumoCallSender::PostCall(uint8_t* packet, size_t size, IChannel* channel)
{
    std::lock_guard<std::mutex> call(callLock_);
    {
        std::lock_guard<std::mutex> state(stateLock_);
        wrap(packet, size, channel);
    }
    return channel->Send(packet, size);
}

void ZumoCallSender::ReceiveResponse(const uint8_t* packet, size_t size, IChannel* channel)
{
    std::unique_lock<std::mutex> state(stateLock_);
    if (!pending_) {
        std::printf("ZumoCallSender: Received unexpected response; discarding\n");
        std::fflush(stdout);
        return;
    }
    if (channel->GetPeerVersion() >= ZUMO_WIRE_VERSION_SEQUENCED && word(packet, size, 0) == ZUMO_PACKET_SEQUENCED) {
        const uint32_t sequence = word(packet, size, 1);
        if (callDebug())
            std::printf("response x[0]:%u x[1]:%u x[2]:%u x[3]:%u %s x[4]:%u / seq:%u\n", word(packet, size, 0),
                        word(packet, size, 1), word(packet, size, 2), word(packet, size, 3),
                        codec_ ? codec_->PacketName(packet, size) : "", word(packet, size, 4), sequence_);
        if (sequence != sequence_) {
            CommLog::Error(1, "ZumoServer error:  Discard out-of-sequence response message %u %u\n", sequence,
                           sequence_);
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(answerLock_);
        stored_.assign(packet, packet + size);
    }
    pending_ = false;
    // Told after the lock is free, so the caller does not wake only to wait for it.
    state.unlock();
    answered_.notify_all();
}

void ZumoCallSender::Cancel()
{
    cancelled_.store(true);
    std::lock_guard<std::mutex> state(stateLock_);
    answered_.notify_all();
}

void ZumoCallReceiver::HandleRequest(const uint8_t* packet, size_t size, const std::shared_ptr<IChannel>& channel)
{
    // Until the server accepts the instance, the channel has no request server: drop.
    if (IRequestServer* server = channel->GetRequestServer())
        server->HandleRequest(packet, size, channel);
}

void ZumoCallReceiver::ConnectionClosed(const std::shared_ptr<IChannel>& channel)
{
    if (IRequestServer* server = channel->GetRequestServer())
        server->ConnectionClosed(channel);
}

void ZumoCallReceiver::ReceiveResponse(const uint8_t* packet, size_t size, const std::shared_ptr<IChannel>& channel)
{
    channel->SendResponse(packet, size);
}

ZumoConnectionCB::ZumoConnectionCB(ZumoWire* codec, ICallSender* sender, ICallReceiver* receiver, bool serverRole)
    : codec_(codec), sender_(sender), receiver_(receiver), serverRole_(serverRole)
{
    if (std::getenv("ZUMO_CALL_DEBUG"))
        g_callDebug.store(true);
}

void ZumoConnectionCB::DispatchPacket(const uint8_t* packet, size_t size, const std::shared_ptr<IChannel>& channel)
{
    if (size < 4)
        return;
    uint32_t kind = word(packet, size, 0);
    if (channel->GetPeerVersion() >= ZUMO_WIRE_VERSION_SEQUENCED && kind == ZUMO_PACKET_SEQUENCED) {
        if (size < 12)
            return;
        kind = word(packet, size, 2);
    }
    switch (kind) {
    case ZUMO_PACKET_CALL:
        if (serverRole_)
            receiver_->HandleRequest(packet, size, channel);
        else
            sender_->ReceiveResponse(packet, size, channel.get());
        break;
    case ZUMO_PACKET_CALLBACK:
        if (serverRole_) {
            std::printf("ZumoServer: Dropping malformed CALLBACK packet\n");
            std::fflush(stdout);
        } else {
            receiver_->HandleRequest(packet, size, channel);
        }
        break;
    case ZUMO_PACKET_CALLBACK_ANSWER:
        sender_->ReceiveResponse(packet, size, channel.get());
        break;
    default:
        if (callDebug()) {
            std::printf("ZumoServer warning: Dropping malformed packet\n");
            std::fflush(stdout);
        }
        break;
    }
}

void ZumoConnectionCB::ConnectionClosed(const std::shared_ptr<IChannel>& channel)
{
    // No answer comes on a closed connection: a call waiting for one fails now, and so do the
    // calls after it, rather than each at the time-out.
    if (!serverRole_ && sender_)
        sender_->Cancel();
    if (ICallReceiver* r = receiver_)
        r->ConnectionClosed(channel);
}

} // namespace rezoza
