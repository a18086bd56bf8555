// The packet pipe: the 91C111 controller's frames over a TCP connection to a packet server.
// Every message is a 4-byte header (magic 0x53, type, little-endian payload length) and its
// payload. The client sends its receive settings (setup) and its frames (data); the server
// welcomes it, sends frames back (data) and may end the stream.
#pragma once

#include "peripherals/ethernet/pkt_interface.h"

#include <atomic>
#include <cstdint>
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
    Sock(const std::string& host, uint16_t port) : host(host), port(port) {}
    explicit Sock(int acceptedSocket) : port(0), connected(true), socket(acceptedSocket) {}
    ~Sock() override;

    static bool startup() { return true; }
    void setNoDelay();
    // Waits for data, up to a second at a time, until closing is asked for: then closes the
    // socket and answers -1.
    long receive(uint8_t* buffer, size_t size) override;
    // The whole message, never raising SIGPIPE; false when it could not all be sent.
    bool send(const InternalPacket& message);
    void requestClose() { closing.store(true, std::memory_order_release); }
    bool isConnected() const { return connected; }

protected:
    std::string host;
    uint16_t port;
    std::atomic<bool> connected{false};
    std::atomic<bool> closing{false};
    int socket = -1;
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

private:
    void sendSetup();
    void receiveLoop();
    void reportSendFailure();

    std::unique_ptr<PipeSetup> setup;
    PktRing receiveRing;
    std::string host = "127.0.0.1";
    uint32_t port = 4152;
    std::unique_ptr<ClientSock> socket;
    std::atomic<bool> running{false};
    std::atomic<bool> receiverDone{false};
    bool sendFailureReported = false;
    std::thread receiveThread;
};
