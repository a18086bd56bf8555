// The packet pipe: the 91C111 controller's frames over a TCP connection to a packet server.
// Every message is a 4-byte header (magic 0x53, type, little-endian payload length) and its
// payload. The client sends its receive settings (setup) and its frames (data); the server
// welcomes it, sends frames back (data) and may end the stream.
#pragma once

#include "peripherals/ethernet/pkt_interface.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pipewire {

constexpr uint8_t kMagic = 0x53;
constexpr uint32_t kHeaderSize = 4;
constexpr uint32_t kMaxMessage = 2048; // a received message, header included
enum Type : uint8_t
{
    ClientSetup = 1,
    ServerWelcome = 2,
    Data = 3,
    EndOfStream = 4,
};

} // namespace pipewire

// The receive settings the client sends; 28 bytes on the wire.
struct PipeSetup
{
    int32_t version = 1;
    int32_t size = 28;
    uint8_t promiscuous = 0;
    uint8_t receiveEnable = 1;
    uint8_t allMulticast = 0;
    uint8_t multicastTable[8] = {};
    uint8_t macAddress[6] = {};
};

struct SocketNotOpenError : std::runtime_error
{
    SocketNotOpenError() : std::runtime_error("packet pipe: no socket") {}
};
struct ClientSetupSizeError : std::runtime_error
{
    ClientSetupSizeError() : std::runtime_error("packet pipe: setup record size is not 28") {}
};
struct ServerWelcomeSizeError : std::runtime_error
{
    ServerWelcomeSizeError() : std::runtime_error("packet pipe: welcome record size is not 12") {}
};

// One whole message, header included.
class InternalPacket
{
public:
    InternalPacket() = default;
    InternalPacket(uint8_t type, uint32_t payloadLength);
    virtual ~InternalPacket() = default;
    uint8_t magic() const { return bytes.size() > 0 ? bytes[0] : 0; }
    uint8_t type() const { return bytes.size() > 1 ? bytes[1] : 0; }
    uint32_t payloadLength() const { return length >= pipewire::kHeaderSize ? length - pipewire::kHeaderSize : 0; }
    const uint8_t* payload() const { return bytes.data() + pipewire::kHeaderSize; }
    uint8_t* payload() { return bytes.data() + pipewire::kHeaderSize; }

    uint16_t length = 0;
    std::vector<uint8_t> bytes;
};

class ClientSetupPacket : public InternalPacket
{
public:
    explicit ClientSetupPacket(const PipeSetup& setup);
};

class ServerWelcomePacket : public InternalPacket
{
public:
    ServerWelcomePacket(uint32_t first, uint32_t size, uint32_t third);
};

class DataPacket : public InternalPacket
{
public:
    DataPacket(const uint8_t* frame, uint32_t length, uint16_t status);
    // The frame of a received data message; false when the payload is shorter than its status
    // word.
    static bool decode(const InternalPacket& message, PktBuffer*& out);
};

// Where a packet stream reads its bytes: a count, 0 at the end of the stream, negative on error.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual long receive(uint8_t* buffer, size_t size) = 0;
};

class InternalPacketStream
{
public:
    explicit InternalPacketStream(ByteSource& socket) : socket(socket) {}
    virtual ~InternalPacketStream() = default;
    // Reads one whole message; false at the end of the stream or for a message too long, which
    // is never read past its header.
    bool readPacket(InternalPacket& packet);

private:
    bool readExactly(uint8_t* to, uint32_t count);

    ByteSource& socket;
    uint32_t received = 0;
    uint8_t buffer[pipewire::kMaxMessage + 4] = {};
};

class Sock : public ByteSource
{
public:
    Sock(const std::string& host, uint16_t port);
    explicit Sock(int acceptedSocket);
    ~Sock() override;

    static bool startup() { return true; }
    void setNoDelay();
    // Waits for data, up to a second at a time, until closing is asked for: then answers -1.
    // While room to send is watched for, the wait also ends when there is some (see below).
    long receive(uint8_t* buffer, size_t size) override;
    // The whole message, never raising SIGPIPE; false when it could not all be sent.
    bool send(const InternalPacket& message);
    // As much of the bytes as the socket's send buffer takes now, never waiting or raising
    // SIGPIPE: the count, or -1 with errno (EAGAIN when the buffer is full).
    long sendSome(const uint8_t* bytes, size_t size);
    // Any thread: the thread in receive (or in waitForRoom) calls the room callback once the
    // socket's send buffer has room, then stops watching.
    void watchForRoom();
    void setRoomCallback(std::function<void()> callback) { roomCallback = std::move(callback); }
    // Waits, until closing is asked for, only for the room that watchForRoom asks about: for a
    // receiving thread whose stream has ended.
    void waitForRoom();
    // The thread that sends: waits that long at most for room in the socket's send buffer.
    bool waitWritable(int milliseconds);
    void requestClose();
    bool isConnected() const { return connected; }

protected:
    // One wait of up to a second on the socket (for data when reading) and the wake event:
    // true when the socket is readable.
    bool waitOnce(bool reading);

    std::string host;
    uint16_t port;
    std::atomic<bool> connected{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> roomWatched{false};
    std::function<void()> roomCallback;
    int socket = -1;
    int wakeEvent = -1;  // ends a wait early: closing asked for, or room to watch for
};

class ClientSock : public Sock
{
public:
    using Sock::Sock;
    bool connect();
};

class PktPipe : public PktInterface
{
public:
    PktPipe(Listener* listener, MsgInterface* sink) : PktInterface(listener, sink) {}
    ~PktPipe() override;

    void setMacAddress(const uint8_t address[6]) override;
    void setAddressFiltering(bool filtering) override;
    void setReceiveEnable(bool enable) override;
    void setAllMulticast(bool all) override;
    void setMulticastTable(const uint8_t table[8]) override;
    bool init(const std::string& options, bool promiscuous) override;
    void reset() override { setReceiveEnable(false); }
    bool start() override;
    void stop() override;
    bool send(const uint8_t* data, uint32_t length, uint32_t pages) override;
    // True when every message accepted so far is on the socket; else the receive thread watches
    // for room and the listener hears readyToSend once there is.
    bool canSend(uint32_t length) override;
    bool hasPacket() override { return !receiveRing.empty(); }
    uint32_t nextPacketLength() override;
    PktBuffer* takePacket() override { return receiveRing.pop(); }
    void releasePacket(PktBuffer* packet) override { freePktBuffer(packet); }

    const std::string& hostName() const { return host; }
    uint32_t portNumber() const { return port; }
    const PipeSetup* currentSetup() const { return setup.get(); }
    // The receive thread has ended (the connection closed, the server ended the stream or
    // sent something unreadable).
    bool receiverEnded() const { return receiverDone.load(std::memory_order_acquire); }

    // Bytes of accepted messages not yet on the socket (its send buffer was full).
    size_t unsentBytes() const { return unsent.size() - unsentAt; }

private:
    // The most accepted and not yet sent: a client that sends without asking canSend loses
    // frames beyond it (told once).
    static constexpr size_t kUnsentLimit = 1 << 20;

    void sendSetup();
    void receiveLoop();
    void reportSendFailure();
    // Messages go out in the order they were accepted, without waiting: what the socket does not
    // take now waits in `unsent` for the next flush.
    void queueMessage(const InternalPacket& message);
    // True when nothing waits any longer (sent, or dropped with the connection).
    bool flushUnsent();

    std::unique_ptr<PipeSetup> setup;
    PktRing receiveRing;
    std::string host = "127.0.0.1";
    uint32_t port = 4152;
    std::unique_ptr<ClientSock> socket;
    std::atomic<bool> running{false};
    std::atomic<bool> receiverDone{false};
    bool sendFailureReported = false;
    std::vector<uint8_t> unsent;
    size_t unsentAt = 0;
    std::thread receiveThread;
};
