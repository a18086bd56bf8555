#include "peripherals/ethernet/pkt_pipe.h"

#include "framework/host/mutex.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

// ---------------------------------------------------------------- messages

InternalPacket::InternalPacket(uint8_t type, uint32_t payloadLength)
    : length(static_cast<uint16_t>(payloadLength + pipewire::kHeaderSize)), bytes(length, 0)
{
    bytes[0] = pipewire::kMagic;
    bytes[1] = type;
    bytes[2] = static_cast<uint8_t>(payloadLength);
    bytes[3] = static_cast<uint8_t>(payloadLength >> 8);
}

ClientSetupPacket::ClientSetupPacket(const PipeSetup& setup) : InternalPacket(pipewire::ClientSetup, 28)
{
    if (setup.size != 28)
        throw ClientSetupSizeError();
    uint8_t* p = payload();
    put32(p, static_cast<uint32_t>(setup.version));
    put32(p + 4, static_cast<uint32_t>(setup.size));
    p[8] = setup.promiscuous;
    p[9] = setup.receiveEnable;
    p[10] = setup.allMulticast;
    std::memcpy(p + 11, setup.multicastTable, 8);
    std::memcpy(p + 19, setup.macAddress, 6);
}

ServerWelcomePacket::ServerWelcomePacket(uint32_t first, uint32_t size, uint32_t third)
    : InternalPacket(pipewire::ServerWelcome, 12)
{
    if (size != 12)
        throw ServerWelcomeSizeError();
    put32(payload(), first);
    put32(payload() + 4, size);
    put32(payload() + 8, third);
}

DataPacket::DataPacket(const uint8_t* frame, uint32_t length, uint16_t status)
    : InternalPacket(pipewire::Data, length + 2)
{
    payload()[0] = static_cast<uint8_t>(status);
    payload()[1] = static_cast<uint8_t>(status >> 8);
    if (length)
        std::memcpy(payload() + 2, frame, length);
}

bool DataPacket::decode(const InternalPacket& message, PktBuffer*& out)
{
    const uint32_t n = message.payloadLength();
    if (n < 2 || message.bytes.size() < pipewire::kHeaderSize + n)
        return false;
    const uint8_t* p = message.payload();
    out = copyPktBuffer(p + 2, n - 2, static_cast<uint16_t>(p[0] | (p[1] << 8)));
    return true;
}

bool InternalPacketStream::readExactly(uint8_t* to, uint32_t count)
{
    for (uint32_t got = 0; got < count;) {
        const long n = socket.receive(to + got, count - got);
        if (n < 1) {
            std::cout << "Connection Closed." << std::endl;
            return false;
        }
        got += static_cast<uint32_t>(n);
        received += static_cast<uint32_t>(n);
    }
    return true;
}

bool InternalPacketStream::readPacket(InternalPacket& packet)
{
    if (!readExactly(buffer, pipewire::kHeaderSize))
        return false;
    const uint32_t total = (buffer[2] | (buffer[3] << 8)) + pipewire::kHeaderSize;
    if (total > pipewire::kMaxMessage) {
        std::cout << "Message too long at " << total << ". Only space for " << pipewire::kMaxMessage << std::endl;
        return false;
    }
    if (!readExactly(buffer + pipewire::kHeaderSize, total - pipewire::kHeaderSize))
        return false;
    packet.length = static_cast<uint16_t>(total);
    packet.bytes.assign(buffer, buffer + total);
    return true;
}

// ---------------------------------------------------------------- sockets

Sock::Sock(const std::string& host, uint16_t port)
    : host(host), port(port), wakeEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

Sock::Sock(int acceptedSocket)
    : port(0), connected(true), socket(acceptedSocket), wakeEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

Sock::~Sock()
{
    if (socket >= 0)
        ::close(socket);
    if (wakeEvent >= 0)
        ::close(wakeEvent);
}

void Sock::setNoDelay()
{
    const int on = 1;
    if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        std::cerr << "Failed to turn off NAGLE: Error=" << errno << std::endl;
}

void Sock::requestClose()
{
    closing.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (wakeEvent >= 0)
        (void)!::write(wakeEvent, &one, sizeof one);
}

void Sock::watchForRoom()
{
    roomWatched.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (wakeEvent >= 0)
        (void)!::write(wakeEvent, &one, sizeof one);
}

// A socket the peer has closed or broken ends the watch as room would: the sender then learns of
// it from its next send.
bool Sock::waitOnce(bool reading)
{
    const bool watching = roomWatched.load(std::memory_order_acquire);
    const short events = static_cast<short>((reading ? POLLIN : 0) | (watching ? POLLOUT : 0));
    pollfd p[2] = {{events ? socket : -1, events, 0}, {wakeEvent, POLLIN, 0}};
    const int r = ::poll(p, 2, 1000);
    if (r <= 0)
        return false;
    if (p[1].revents & POLLIN) {
        uint64_t count;
        (void)!::read(wakeEvent, &count, sizeof count);
    }
    if (watching && (p[0].revents & (POLLOUT | POLLERR | POLLHUP)) && roomWatched.exchange(false) && roomCallback)
        roomCallback();
    return reading && (p[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL));
}

long Sock::receive(uint8_t* buffer, size_t size)
{
    while (!closing.load(std::memory_order_acquire)) {
        if (waitOnce(true))
            return static_cast<long>(::recv(socket, buffer, size, 0));
    }
    // The socket itself is closed by its owner once this thread is joined, so a send on the
    // simulation thread never meets a reused descriptor.
    connected = false;
    return -1;
}

void Sock::waitForRoom()
{
    while (!closing.load(std::memory_order_acquire))
        waitOnce(false);
}

long Sock::sendSome(const uint8_t* bytes, size_t size)
{
    if (socket < 0) {
        errno = ENOTCONN;
        return -1;
    }
    ssize_t n;
    do
        n = ::send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

bool Sock::waitWritable(int milliseconds)
{
    pollfd p = {socket, POLLOUT, 0};
    return socket >= 0 && ::poll(&p, 1, milliseconds) > 0;
}

bool Sock::send(const InternalPacket& message)
{
    if (socket < 0)
        return false;
    size_t done = 0;
    while (done < message.bytes.size()) {
        const ssize_t n = ::send(socket, message.bytes.data() + done, message.bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ClientSock::connect()
{
    connected = false;
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (r != 0 || !found) {
        std::cerr << "Failed to get address for " << host << ". Error=" << gai_strerror(r) << std::endl;
        return false;
    }
    socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        std::cerr << "Failed to connect to port " << port << ". Error=" << std::strerror(errno) << std::endl;
        freeaddrinfo(found);
        return false;
    }
    if (::connect(socket, found->ai_addr, found->ai_addrlen) != 0) {
        std::cerr << "Failed to connect to port " << port << ". Error=" << std::strerror(errno) << std::endl;
        ::close(socket);
        socket = -1;
    } else {
        connected = true;
    }
    freeaddrinfo(found);
    return connected;
}

// ---------------------------------------------------------------- pipe

PktPipe::~PktPipe() { stop(); }

bool PktPipe::init(const std::string& options, bool)
{
    std::string portText = options;
    const size_t colon = options.find(':');
    if (colon != std::string::npos) {
        if (colon > 0)
            host = options.substr(0, colon);
        portText = options.substr(colon + 1);
    }
    if (!portText.empty()) {
        // Digits only: anything else reads as 0 and is refused below.
        unsigned long value = 0;
        bool digits = portText.size() <= 6;
        for (char c : portText)
            digits = digits && c >= '0' && c <= '9';
        if (digits)
            value = std::strtoul(portText.c_str(), nullptr, 10);
        port = static_cast<uint32_t>(value);
    }
    if (port < 1024 || port > 65535) {
        messageSink->message(0, "Invalid port number " + options + ". Use a number between 1024 and 65535");
        std::cerr << "Packet pipe: invalid port number " << options << "; use a number between 1024 and 65535"
                  << std::endl;
        return false;
    }
    socket.reset(new ClientSock(host, static_cast<uint16_t>(port)));
    if (!Sock::startup()) {
        messageSink->message(0, "Unable to open packet pipe on port " + std::to_string(port));
        return false;
    }
    return true;
}

bool PktPipe::start()
{
    setup.reset(new PipeSetup);
    if (!socket)
        throw SocketNotOpenError();
    if (!socket->connect())
        return false;
    running = true;
    receiverDone = false;
    socket->setRoomCallback([this] {
        if (listener)
            listener->packetReceived(this);  // brings the controller's transmission back on its thread
    });
    receiveThread = std::thread([this] { receiveLoop(); });
    const pthread_t handle = receiveThread.native_handle();
    mn::setThreadName(&handle, "KY 91C11PktPipe");
    socket->setNoDelay();
    return true;
}

void PktPipe::stop()
{
    if (receiveThread.joinable()) {
        running = false;
        socket->requestClose();
        receiveThread.join();
        // What the controller sent goes before the socket closes, unless the server takes none
        // of it for a second.
        for (int waits = 0; waits < 10 && !flushUnsent(); ++waits)
            socket->waitWritable(100);
        if (unsentBytes() != 0) {
            unsent.clear();
            unsentAt = 0;
            reportSendFailure();
        }
        socket.reset(); // closes the descriptor: nothing is sent after a stop
    }
    setup.reset();
}

void PktPipe::receiveLoop()
{
    InternalPacketStream stream(*socket);
    bool welcomed = false;
    bool lossReported = false;
    InternalPacket message;
    while (running.load(std::memory_order_acquire)) {
        if (!stream.readPacket(message))
            break;
        if (message.magic() != pipewire::kMagic) {
            messageSink->message(0, "Invalid message received. Aborting connection.");
            break;
        }
        if (message.type() == pipewire::ServerWelcome) {
            welcomed = true;
        } else if (message.type() == pipewire::Data && welcomed) {
            PktBuffer* packet = nullptr;
            if (!DataPacket::decode(message, packet))
                continue; // shorter than its status word: nothing to deliver
            if (!receiveRing.push(packet)) {
                freePktBuffer(packet);
                if (!lossReported)
                    messageSink->message(2, "Receive lost due to full buffer");
                lossReported = true;
                continue;
            }
            if (listener)
                listener->packetReceived(this);
        } else if (message.type() == pipewire::EndOfStream) {
            running = false;
        }
    }
    receiverDone.store(true, std::memory_order_release);
    // Frames still go to a server that sends nothing more: the thread goes on watching for room.
    socket->waitForRoom();
}

void PktPipe::sendSetup()
{
    if (setup)
        queueMessage(ClientSetupPacket(*setup));
}

void PktPipe::queueMessage(const InternalPacket& message)
{
    if (!socket) {
        reportSendFailure();
        return;
    }
    size_t done = 0;
    if (flushUnsent()) {
        const long n = socket->sendSome(message.bytes.data(), message.bytes.size());
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            reportSendFailure();
            return;
        }
        done = n < 0 ? 0 : static_cast<size_t>(n);
    }
    unsent.insert(unsent.end(), message.bytes.begin() + static_cast<std::ptrdiff_t>(done), message.bytes.end());
}

bool PktPipe::flushUnsent()
{
    while (unsentAt < unsent.size()) {
        const long n = socket ? socket->sendSome(unsent.data() + unsentAt, unsent.size() - unsentAt) : -1;
        if (n > 0) {
            unsentAt += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && socket && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        reportSendFailure();  // the connection is gone, and with it what waited
        break;
    }
    unsent.clear();
    unsentAt = 0;
    return true;
}

bool PktPipe::canSend(uint32_t)
{
    if (flushUnsent())
        return true;
    socket->watchForRoom();
    return false;
}

void PktPipe::reportSendFailure()
{
    if (sendFailureReported)
        return;
    sendFailureReported = true;
    std::cerr << "Packet pipe to " << host << ":" << port << ": a message could not be sent; later failures are not reported"
              << std::endl;
}

bool PktPipe::send(const uint8_t* data, uint32_t length, uint32_t)
{
    // The header's 16-bit length holds the status word and the frame; the controller never
    // sends more than one packet's 2048 bytes.
    if (length > 0xFFFFu - pipewire::kHeaderSize - 2)
        return false;
    if (unsentBytes() > kUnsentLimit) {
        reportSendFailure();
        return true;
    }
    queueMessage(DataPacket(data, length, 0));
    return true;
}

uint32_t PktPipe::nextPacketLength()
{
    PktBuffer* p = receiveRing.head();
    return p ? p->length : 0;
}

void PktPipe::setMacAddress(const uint8_t address[6])
{
    if (!setup)
        return;
    std::memcpy(setup->macAddress, address, 6);
    sendSetup();
}

void PktPipe::setAddressFiltering(bool filtering)
{
    if (!setup)
        return;
    setup->promiscuous = !filtering;
    sendSetup();
}

void PktPipe::setReceiveEnable(bool enable)
{
    // Frames taken before the change go; the server may answer the new setup at once, and what
    // it sends then is kept.
    receiveRing.clear();
    if (setup) {
        setup->receiveEnable = enable;
        sendSetup();
    }
}

void PktPipe::setAllMulticast(bool all)
{
    if (!setup)
        return;
    setup->allMulticast = all;
    sendSetup();
}

void PktPipe::setMulticastTable(const uint8_t table[8])
{
    if (!setup)
        return;
    std::memcpy(setup->multicastTable, table, 8);
    sendSetup();
}
