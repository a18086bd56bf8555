// The socket layer under the remote component debug client: one TCP connection with framing
// and the server's handshake (TCPIPConnection), the channel that the upper layers send through
// (rezoza::ChannelInfo), the receiver thread "KY Zumo Server" that waits on every channel and
// hands each frame on (rezoza::IPCReceiver), the client that connects and runs the discovery
// exchanges (rezoza::ConnClient), and the small locks and waits the call layer uses.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "framework/records/zumo_types.h"

class ZumoWire;

// A frame's payload: a view into bytes held elsewhere, or bytes of its own.
class MessageBlock
{
public:
    MessageBlock() = default;
    explicit MessageBlock(size_t capacity);
    MessageBlock(const uint8_t* data, size_t size); // a view, no copy
    const uint8_t* getData() const { return data_; }
    uint8_t* getData() { return data_; }
    size_t size() const { return size_; }
    void setView(const uint8_t* data, size_t size);
    void putU32(uint32_t value);
    void putText(const char* text); // with its zero byte
    size_t cursor() const { return cursor_; }

private:
    std::vector<uint8_t> own_;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t cursor_ = 0;
};

// One simulation factory that a server offers.
struct ZumoFactoryEntry
{
    std::string host;
    uint32_t port = 0;
    uint64_t factoryHandle = 0;
    std::string name;
    std::string description;
};

// One TCP socket with framing. Its port doubles as its validity: 0 after shutdown.
class TCPIPConnection
{
public:
    TCPIPConnection();
    ~TCPIPConnection();
    TCPIPConnection(TCPIPConnection&& other) noexcept;
    TCPIPConnection& operator=(TCPIPConnection&& other) noexcept;
    TCPIPConnection(const TCPIPConnection&) = delete;
    TCPIPConnection& operator=(const TCPIPConnection&) = delete;

    bool OpenSocket();
    // Up to 10 tries, 0 to 90 ms apart; then the server's handshake within 5 s.
    bool connect(const std::string& host, int port);
    // The debug servers answering on the ports from start to end of host, each with its
    // handshake read. On "localhost" a port that can be bound is skipped without a connect.
    static bool getAvailableConnections(const std::string& host, int startPort, int endPort,
                                        std::vector<TCPIPConnection>& list);
    bool ReadHandshake();
    bool rawReceive(void* buffer, size_t n);
    // One frame; the block is a view into the connection's buffer until the next receive.
    bool receive(MessageBlock& block);
    // One frame whose first bytes come within the time (milliseconds, < 0: no limit): 1, 0 when
    // nothing came, -1 when the connection failed or the frame was refused.
    int receiveWithin(MessageBlock& block, int milliseconds);
    bool receiveWithTimeout(MessageBlock& block, int milliseconds);
    // Bytes read from the socket ahead of the frames received so far: the socket no longer
    // reports them as readable.
    bool hasBuffered() const { return end_ > start_; }
    bool rawSend(const void* data, size_t n);
    // One frame: the count and the payload, together, under the send lock.
    bool send(const MessageBlock& block);
    bool send(const uint8_t* data, size_t n);

    int getPort() const { return port_; }
    int getSocket() const { return socket_; }
    const std::string& getHost() const { return host_; }
    // Why the last connect failed, for the user: "cannot connect to 127.0.0.1:7000: Connection
    // refused"; empty after a connect that succeeded.
    const std::string& connectError() const { return connectError_; }
    uint32_t getChannelId() const { return channelId_; }
    void setRetry(bool retry) { retry_ = retry; }
    // A peer that stalls inside a frame longer than this fails the receive (milliseconds).
    void setReceiveTimeout(int milliseconds);
    // The time-out new connections start with: 30000 ms unless changed.
    static void setDefaultReceiveTimeout(int milliseconds);
    // Once: clears the port and shuts the socket down both ways; the descriptor stays open.
    void shutdown();
    void close();

private:
    void reset();
    // Room in the buffer for a frame of total bytes from start_ on.
    void makeRoom(size_t total);
    // One read into the buffer, waiting at most the time for it: the bytes read, 0 when nothing
    // came, -1 when the peer closed or the socket failed.
    ssize_t readSome(int milliseconds);
    // Completes the frame at start_ from the socket; the stall limit applies to each wait.
    bool completeFrame(MessageBlock& block);
    // The socket's own receive time-out, set only when it changes (0: none).
    void useSocketTimeout(int milliseconds);

    int socket_ = -1;
    int port_ = 0;
    std::string host_;
    std::string connectError_;
    uint32_t channelId_ = 0;
    bool retry_ = false;
    int receiveTimeoutMs_;
    std::unique_ptr<std::mutex> sendLock_;
    // Received bytes not yet handed out are [start_, end_): a read takes what the socket has, so
    // a frame's count and payload (and what follows) come in one call.
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
    int socketTimeoutMs_ = -1; // as set on the socket; -1 before it is
};

namespace rezoza {

class IRequestServer;
class IPCReceiver;

// A counting lock of five units, used as a reader-writer lock: shared holders take one unit
// and may nest; an exclusive holder waits until all five are free and takes them at once.
class NamedSemaphore
{
public:
    bool create(const char* name, bool create, int initial = 5, int maximum = 5);
    // 0, or -1 when the units were not all taken within the time (milliseconds, -1: no limit).
    int acquire(int timeoutMs, int units);
    bool release(int units);
    void lock(bool exclusive) { acquire(-1, exclusive ? maximum_ : 1); }
    void unlock(bool exclusive) { release(exclusive ? maximum_ : 1); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    int maximum_ = 0;
};

class IChannel
{
public:
    virtual ~IChannel() {}
    virtual uint32_t GetPeerVersion() = 0;
    virtual void SetPeerVersion(uint32_t version) = 0;
    virtual IRequestServer* GetRequestServer() = 0;
    virtual bool Send(const uint8_t* data, size_t length) = 0;
    virtual bool SendResponse(const uint8_t* data, size_t length) = 0;
    virtual bool IsValid() = 0;
    virtual void Disconnect() = 0;

    // A caller waiting for the answer to its own call may read the channel itself rather than be
    // woken by the receiver thread. TakeReading succeeds only when the receiver thread is not
    // serving the channel and has no handed-back frames left; until GiveBackReading the caller is
    // the channel's only reader. ReadFrame: 1 with a frame (valid until the next read), 0 when
    // nothing came within the time, -1 when the connection failed (the receiver thread then
    // closes it). A frame that is not the caller's answer goes back with HandBack, and the
    // receiver thread dispatches it before it reads anything else from the channel.
    virtual bool TakeReading() { return false; }
    virtual int ReadFrame(const uint8_t*& /*data*/, size_t& /*size*/, int /*milliseconds*/) { return -1; }
    virtual void HandBack(const uint8_t* /*data*/, size_t /*size*/) {}
    virtual void GiveBackReading() {}
};

class ChannelInfo : public IChannel
{
public:
    ChannelInfo(TCPIPConnection&& connection, IPCReceiver* receiver);
    ~ChannelInfo() override;

    uint32_t GetPeerVersion() override { return peerVersion_.load(); }
    void SetPeerVersion(uint32_t version) override { peerVersion_.store(version); }
    IRequestServer* GetRequestServer() override { return requestServer_.load(); }
    bool Send(const uint8_t* data, size_t length) override;
    bool SendResponse(const uint8_t* data, size_t length) override;
    bool IsValid() override { return true; }
    void Disconnect() override;
    bool TakeReading() override;
    int ReadFrame(const uint8_t*& data, size_t& size, int milliseconds) override;
    void HandBack(const uint8_t* data, size_t size) override;
    void GiveBackReading() override;

    void BindRequestServer(IRequestServer* server) { requestServer_.store(server); }
    bool isDisconnected() const { return disconnected_.load(); }
    TCPIPConnection& connection() { return connection_; }

private:
    std::atomic<IRequestServer*> requestServer_{nullptr};
    TCPIPConnection connection_;
    std::atomic<uint32_t> peerVersion_{0};
    IPCReceiver* receiver_;
    std::atomic<bool> disconnected_{false};
    std::mutex disconnectLock_;

    friend class IPCReceiver;
    // Held by whoever reads the socket: the receiver thread for one frame and its dispatch, or a
    // caller from TakeReading to GiveBackReading.
    std::mutex readLock_;
    std::atomic<bool> callerReading_{false};
    // The socket stays in the receiver's epoll set; it listens for input only while nobody but
    // the receiver reads it: a caller taking the reading parks it, so the answer wakes the caller
    // alone, and it listens again when the caller gives the reading back (a frame already
    // waiting then wakes the receiver at once). A parked socket still reports a hang-up: the
    // receiver then takes it out until the caller gives the reading back. Guarded by armLock_,
    // with callerReading_ written under it too.
    std::mutex armLock_;
    bool armed_ = false;   // listening
    bool inSet_ = false;   // in the epoll set at all
    // A caller's read failed: the receiver thread closes the channel.
    std::atomic<bool> broken_{false};
    std::mutex handedLock_;
    std::vector<std::vector<uint8_t>> handed_;
};

class IReceiveMessageCB
{
public:
    virtual ~IReceiveMessageCB() {}
    virtual void Receive(const std::shared_ptr<ChannelInfo>& channel, MessageBlock& block) = 0;
};

class IUpdateConnectionCB
{
public:
    virtual ~IUpdateConnectionCB() {}
    virtual void connected(const std::shared_ptr<ChannelInfo>& channel) = 0;
    virtual void closed(const std::shared_ptr<ChannelInfo>& channel) = 0;
};

class IConnectionCB;

// The receiver thread "KY Zumo Server": waits on every channel's socket with epoll and hands
// each frame, on this thread, to the receive callback. A channel whose peer closed, or that
// stalls inside a frame, is disconnected, removed and reported closed.
class IPCReceiver
{
public:
    IPCReceiver();
    virtual ~IPCReceiver();

    bool initialize(const std::shared_ptr<ChannelInfo>& channel);
    bool init();
    bool start();
    bool send(const uint8_t* data, size_t n, ChannelInfo* channel);
    bool disconnect(ChannelInfo* channel);
    void Stop();
    void setCallbacks(IReceiveMessageCB* receive, IUpdateConnectionCB* update);
    void setShutdown() { shutdown_.store(true); wake(); }
    bool onReceiverThread() const { return std::this_thread::get_id() == threadId_.load(); }

private:
    friend class ChannelInfo;
    void Run();
    void wake();
    // Dispatches the frames a caller handed back; the channel's read lock is held.
    void dispatchHanded(const std::shared_ptr<ChannelInfo>& channel);
    // Makes the channel's socket listen or parks it; armLock_ is held.
    void arm(ChannelInfo& channel, bool on);
    // Takes the channel's socket out of the epoll set; armLock_ is held.
    void unregister(ChannelInfo& channel);
    // Dispatches the frames the connection read ahead; false when the channel failed. The read
    // lock is held.
    bool dispatchBuffered(const std::shared_ptr<ChannelInfo>& channel);

    std::set<std::shared_ptr<ChannelInfo>> channels_;
    IReceiveMessageCB* receiveCB_ = nullptr;
    IUpdateConnectionCB* updateCB_ = nullptr;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    NamedSemaphore m_rwlockChannels;
    int wakePipe_[2] = {-1, -1};
    int epoll_ = -1;
    std::atomic<bool> shutdown_{false};
};

// What the discovery exchanges need of the discovery client: decoding its answers.
class IDiscoveryDecoder
{
public:
    virtual ~IDiscoveryDecoder() {}
    virtual bool decodeFeatures(const uint8_t* reply, size_t size, std::string& features) = 0;
    virtual bool decodeSimulationInfo(const uint8_t* reply, size_t size, ZumoSimulationInfo_t& entry,
                                      TCPIPConnection& connection) = 0;
    virtual bool decodeTargets(const uint8_t* reply, size_t size, std::vector<ZumoTargetInfo_t>& targets,
                               uint32_t port) = 0;
};

// One client connection to a simulation's debug server, and the short-lived discovery
// exchanges over a range of ports.
class ConnClient : public IReceiveMessageCB, public IUpdateConnectionCB
{
public:
    ConnClient();
    ~ConnClient() override;
    ConnClient(const ConnClient&) = delete;
    ConnClient& operator=(const ConnClient&) = delete;

    bool Initialize(int startPort, int endPort, IConnectionCB* connectionCB);
    void Receive(const std::shared_ptr<ChannelInfo>& channel, MessageBlock& block) override;
    // Connects, checks the handshake, starts the receiver and asks for the instance; the answer
    // to that request binds the request server later. Null on failure.
    virtual std::shared_ptr<IChannel> Connect(const std::string& server, int port, const std::string& instance,
                                              IRequestServer* requestServer);
    virtual bool Disconnect();
    // Ends the receiver thread, joined unless this is it: no frame is dispatched after it
    // returns. The destructor does it too.
    void StopReceiving();
    void connected(const std::shared_ptr<ChannelInfo>&) override {}
    void closed(const std::shared_ptr<ChannelInfo>& channel) override;

    std::string GetServerName();
    int GetServerPort();

    bool GetSimulationFactories(const std::string& host, std::vector<ZumoFactoryEntry>& list, ZumoWire& codec);
    bool GetSimulationInfos(const std::string& host, std::vector<ZumoSimulationInfo_t>& list,
                            std::map<uint32_t, uint32_t>& portMap, IDiscoveryDecoder* decoder);
    // error: why there are no features, for the user.
    bool GetFeatures(const char* address, int port, IDiscoveryDecoder* decoder, std::string& features,
                     std::string& error);
    bool GetTargets(TCPIPConnection* connection, IDiscoveryDecoder* decoder, std::vector<ZumoTargetInfo_t>& targets);

    // Decodes a factory-list answer; false when its header does not repeat the request.
    static bool DecodeFactories(const uint8_t* reply, size_t size, ZumoWire& codec, uint32_t port,
                                std::vector<ZumoFactoryEntry>& list);

private:
    // The servers that accept a connection on the host's port range, each connected.
    bool serversOn(const std::string& host, std::vector<TCPIPConnection>& conns);

    int startPort_ = 0;
    int endPort_ = 0;
    std::unique_ptr<IPCReceiver> m_ipcReceiver;
    IConnectionCB* connectionCB_ = nullptr;
    std::atomic<IRequestServer*> requestServer_{nullptr};
    std::shared_ptr<ChannelInfo> m_clientChannel;
    std::mutex channelLock_;
};

// An unnamed counting semaphore: count 0 at start, at most 10.
class CountingSemaphore
{
public:
    void release();
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Waits on the condition until answered() holds (true) or the deadline passes (false).
bool waitUntilAnswered(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                       std::chrono::steady_clock::time_point deadline, const std::function<bool()>& answered);

// Reads the environment variable prefix_name as a decimal integer (leading blanks and a sign
// allowed; no digits give 0): true when it is set; else value := fallback and false.
bool getEnvInteger(const char* prefix, const char* name, int64_t& value, int64_t fallback);

} // namespace rezoza
