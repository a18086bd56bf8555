// Between the remote proxy and one channel: the call sender, which sends one call at a time
// and waits for its answer; the connection handler, which routes every incoming packet by kind;
// and the call receiver, which hands callback requests to the channel's request server and
// carries its answers back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ZumoWire;

namespace rezoza {

class IChannel;

// An answer packet, header included, owned by whoever asked; empty when none arrived.
using ZumoAnswer = std::vector<uint8_t>;

class IRequestServer
{
public:
    virtual ~IRequestServer() {}
    // The packet's bytes are valid only during the call.
    virtual void HandleRequest(const uint8_t* packet, size_t size, const std::shared_ptr<IChannel>& channel) = 0;
    virtual void ConnectionClosed(const std::shared_ptr<IChannel>& channel) = 0;
};

class IResponseReceiver
{
public:
    virtual ~IResponseReceiver() {}
    virtual void ReceiveResponse(const uint8_t* packet, size_t size, const std::shared_ptr<IChannel>& channel) = 0;
};

class ICallReceiver : public IRequestServer
{
};

class ICallSender
{
public:
    virtual ~ICallSender() {}
    virtual void Cancel() = 0;
    // The packet must have kZumoWrapperRoom writable bytes in front of it.
    virtual ZumoAnswer SendCall(uint8_t* packet, size_t size, IChannel* channel) = 0;
    virtual bool PostCall(uint8_t* packet, size_t size, IChannel* channel) = 0;
    virtual void ReceiveResponse(const uint8_t* packet, size_t size, IChannel* channel) = 0;
};

class IConnectionCB
{
public:
    virtual ~IConnectionCB() {}
    virtual void DispatchPacket(const uint8_t* packet, size_t size, const std::shared_ptr<IChannel>& channel) = 0;
    virtual void ConnectionClosed(const std::shared_ptr<IChannel>& channel) = 0;
};

// Sends one call at a time and waits for the answer with the matching sequence number, the
// time-out, or a cancel. A call whose packet cannot be sent fails at once.
class ZumoCallSender : public ICallSender
{
public:
    ZumoCallSender(int32_t timeoutMs, ZumoWire* codec);
    ~ZumoCallSender() override;

    void Cancel() override;
    ZumoAnswer SendCall(uint8_t* packet, size_t size, IChannel* channel) override;
    bool PostCall(uint8_t* packet, size_t size, IChannel* channel) override;
    void ReceiveResponse(const uint8_t* packet, size_t size, IChannel* channel) override;

    uint32_t sequenceNumber();

private:
    // Writes [3][sequence] in front when the peer takes wrapped packets.
    void wrap(uint8_t*& packet, size_t& size, IChannel* channel);
    // Reads the channel until this call's answer came, the deadline, a cancel, a failed read, or
    // a frame that is not an answer (handed back to the receiver thread).
    void readOwnAnswer(IChannel* channel, std::chrono::steady_clock::time_point deadline);
    static bool isAnswer(const uint8_t* packet, size_t size, IChannel* channel);

    std::mutex callLock_;
    std::mutex stateLock_;
    std::condition_variable answered_;
    std::mutex answerLock_;
    ZumoAnswer stored_;
    uint32_t sequence_ = 0;
    bool pending_ = false;
    std::atomic<bool> cancelled_{false};
    int32_t timeoutMs_;
    ZumoWire* codec_;
};

class ZumoCallReceiver : public ICallReceiver, public IResponseReceiver
{
public:
    void HandleRequest(const uint8_t* packet, size_t size, const std::shared_ptr<IChannel>& channel) override;
    void ConnectionClosed(const std::shared_ptr<IChannel>& channel) override;
    void ReceiveResponse(const uint8_t* packet, size_t size, const std::shared_ptr<IChannel>& channel) override;
};

// Routes a packet by kind: in the client role answers (kinds 0 and 2) go to the call sender and
// callbacks (kind 1) to the call receiver.
class ZumoConnectionCB : public IConnectionCB
{
public:
    ZumoConnectionCB(ZumoWire* codec, ICallSender* sender, ICallReceiver* receiver, bool serverRole);
    void DispatchPacket(const uint8_t* packet, size_t size, const std::shared_ptr<IChannel>& channel) override;
    void ConnectionClosed(const std::shared_ptr<IChannel>& channel) override;

private:
    [[maybe_unused]] ZumoWire* codec_;
    ICallSender* sender_;
    ICallReceiver* receiver_;
    bool serverRole_;
};

// True once a connection handler was made while ZUMO_CALL_DEBUG was set.
bool callDebug();

} // namespace rezoza
