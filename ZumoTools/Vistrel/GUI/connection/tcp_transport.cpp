/*
 * Carries length-prefixed frames to and from a debug server over TCP and runs the client's side of
 * that connection. TCPIPConnection connects, checks the handshake and cuts the byte stream into
 * frames; ChannelInfo wraps a connected one, and IPCReceiver serves it on its own thread. A frame
 * is read either by that thread or by a caller waiting for its answer; readLock_ decides which,
 * and the read buffer belongs to its holder. ConnClient ties these together: Connect starts the
 * receiver before it sends the instance request, while the discovery calls use connections without
 * a receiver.
 */
#include "ZumoTools/Vistrel/GUI/connection/tcp_transport.h"

#include "ZumoTools/Vistrel/GUI/connection/call_sender.h"
#include "ZumoTools/Vistrel/GUI/connection/comm_log.h"
#include "debug/zumo/zumo_wire.h"
#include "framework/host/mutex.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Read buffer size at the start; makeRoom grows it when a frame needs more.
constexpr size_t kInitialBuffer = 524288;
// Copied into a connection when it is default-constructed, so a change reaches later connections
// only. Zero or less means no stall limit.
std::atomic<int> g_defaultReceiveTimeoutMs{30000};
constexpr int kDiscoveryTimeoutMs = 5000;
constexpr int kHandshakeTimeoutMs = 5000;
// The longest a receive blocks in the socket at a time: a cancel or the end of a call's time is
// seen within it.
constexpr int kWaitSliceMs = 50;
// How long a caller waiting for an answer looks for it before it sleeps in the socket.
constexpr std::chrono::microseconds kLookBeforeSleeping{60};

// Assembled by shifts, so neither the host's byte order nor p's alignment matters: the bytes 08 00
// 00 00 give 8.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first IPv4 address of host.
bool resolveIPv4(const std::string& host, in_addr* address)
{
    addrinfo hints{};
    // IPv4 only, so the cast to sockaddr_in below holds.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

// Waits until fd is readable: 1, 0 on time-out, -1 on error; restarted when interrupted.
int waitReadable(int fd, int milliseconds)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Recomputed each round, so a run of signals cannot stretch the wait. Negative
        // milliseconds wait without limit; an expired deadline gives 0, with which poll only
        // looks.
        const int left = milliseconds < 0 ? -1
                                          : static_cast<int>(std::max<int64_t>(
                                                0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       deadline - clock::now())
                                                       .count()));
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

// A connect that gives up after the time (a silent remote host would otherwise hold the caller
// for minutes); the socket is blocking again afterwards.
bool connectWithin(int fd, const sockaddr_in& to, int milliseconds)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    bool ok = r == 0;
    // The attempt goes on in the kernel. poll reports the socket writable once it has succeeded or
    // failed, and SO_ERROR tells which. On failure errno is set to the reason, because
    // TCPIPConnection::connect builds its error text from it.
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        do
            r = ::poll(&p, 1, milliseconds);
        while (r < 0 && errno == EINTR);
        int error = 0;
        socklen_t len = sizeof error;
        if (r == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
            ok = true;
        else if (r == 1)
            errno = error;
        else if (r == 0)
            errno = ETIMEDOUT;
    }
    // Restored on success and failure alike: the receive time-out (SO_RCVTIMEO) has an effect only
    // on a blocking socket.
    fcntl(fd, F_SETFL, flags);
    return ok;
}

} // namespace

// ---------------------------------------------------------------- MessageBlock

MessageBlock::MessageBlock(size_t capacity) : own_(capacity), data_(own_.data()), size_(capacity) {}

// A view: the bytes are neither copied nor owned, so they must outlive the block. data_ also
// serves writable blocks, hence the const_cast; a put call on a view would write into the caller's
// bytes.
MessageBlock::MessageBlock(const uint8_t* data, size_t size)
    : data_(const_cast<uint8_t*>(data)), size_(size)
{
}

void MessageBlock::setView(const uint8_t* data, size_t size)
{
    // Storage the block owned is emptied, so data must not point into it.
    own_.clear();
    data_ = const_cast<uint8_t*>(data);
    size_ = size;
    cursor_ = 0;
}

// Writes little-endian at the cursor. A value that does not fit whole is dropped and the cursor
// stays, so the block has to be sized beforehand: 8 bytes hold two values, and a third is ignored.
void MessageBlock::putU32(uint32_t value)
{
    if (cursor_ + 4 > size_)
        return;
    putLe32(data_ + cursor_, value);
    cursor_ += 4;
}

void MessageBlock::putText(const char* text)
{
    // The terminating zero goes on the wire too: "abc" takes 4 bytes.
    const size_t n = std::strlen(text) + 1;
    if (cursor_ + n > size_)
        return;
    std::memcpy(data_ + cursor_, text, n);
    cursor_ += n;
}

// ---------------------------------------------------------------- TCPIPConnection

void TCPIPConnection::setDefaultReceiveTimeout(int milliseconds)
{
    g_defaultReceiveTimeoutMs.store(milliseconds);
}

TCPIPConnection::TCPIPConnection() : receiveTimeoutMs_(g_defaultReceiveTimeoutMs.load()), sendLock_(new std::mutex())
{
    reset();
}

TCPIPConnection::~TCPIPConnection()
{
    close();
}

// Takes over the descriptor and any bytes read ahead. The source's socket_ becomes -1 before its
// reset(), which would otherwise close the descriptor now owned here, and it gets a new mutex so
// that it can be used again.
TCPIPConnection::TCPIPConnection(TCPIPConnection&& o) noexcept
    : socket_(o.socket_), port_(o.port_), host_(std::move(o.host_)), channelId_(o.channelId_), retry_(o.retry_),
      receiveTimeoutMs_(o.receiveTimeoutMs_), sendLock_(std::move(o.sendLock_)), buffer_(std::move(o.buffer_)),
      start_(o.start_), end_(o.end_), socketTimeoutMs_(o.socketTimeoutMs_)
{
    o.socket_ = -1;
    o.sendLock_.reset(new std::mutex());
    o.reset();
}

// Closes the socket held so far, then takes over the other's descriptor and buffered bytes. Each
// object keeps its own sendLock_ here. As in the move constructor, the source gives up its
// descriptor before reset() closes what it holds.
TCPIPConnection& TCPIPConnection::operator=(TCPIPConnection&& o) noexcept
{
    if (this != &o) {
        close();
        socket_ = o.socket_;
        port_ = o.port_;
        host_ = std::move(o.host_);
        channelId_ = o.channelId_;
        retry_ = o.retry_;
        receiveTimeoutMs_ = o.receiveTimeoutMs_;
        buffer_ = std::move(o.buffer_);
        start_ = o.start_;
        end_ = o.end_;
        socketTimeoutMs_ = o.socketTimeoutMs_;
        o.socket_ = -1;
        o.reset();
    }
    return *this;
}

// Back to the unconnected state with an empty buffer of the initial size. connectError_ is left
// alone, so a text set before the reset can still be read after it; the receive time-out stays as
// well.
void TCPIPConnection::reset()
{
    close();
    port_ = 0;
    host_.clear();
    channelId_ = 0;
    retry_ = false;
    buffer_.assign(kInitialBuffer, 0);
    start_ = end_ = 0;
}

// Replaces any socket held with a new, unconnected one and forgets bytes read ahead from the old
// one. port_ and host_ are not touched.
bool TCPIPConnection::OpenSocket()
{
    close();
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        CommLog::Error(0, "Allocating socket failed!");
        socket_ = -1;
        return false;
    }
    int one = 1;
    // Small calls go out at once instead of waiting for the peer to acknowledge earlier ones. A
    // failure here costs only speed, so the socket is used all the same.
    if (setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        CommLog::Error(0, "Could not setsockopt(NO_DELAY)");
    // -1 stands for unknown. The new socket has no time-out yet, and this makes useSocketTimeout
    // set it even if the value equals the old socket's.
    socketTimeoutMs_ = -1;
    start_ = end_ = 0;
    setReceiveTimeout(receiveTimeoutMs_);
    return true;
}

// Sets how long a peer may stay silent inside a frame. The socket itself waits at most 50 ms at a
// time, and the receive loops count the slices up to the limit: 30000 gives slices of 50 ms, 20
// gives slices of 20 ms, and 0 or less gives slices of 50 ms without a limit.
void TCPIPConnection::setReceiveTimeout(int milliseconds)
{
    receiveTimeoutMs_ = milliseconds;
    if (socket_ >= 0)
        useSocketTimeout(milliseconds > 0 ? std::min(milliseconds, kWaitSliceMs) : kWaitSliceMs);
}

// Remembers the value set last, so repeated receives with the same wait save a system call. 0 lets
// the socket block without limit; 1500 becomes 1 s and 500000 us.
void TCPIPConnection::useSocketTimeout(int milliseconds)
{
    if (milliseconds == socketTimeoutMs_ || socket_ < 0)
        return;
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        CommLog::Error(0, "Could not setsockopt(SO_RCVTIMEO)");
        socketTimeoutMs_ = -1;
        return;
    }
    socketTimeoutMs_ = milliseconds;
}

// Tries up to ten times and pauses 0, 10, 20 up to 90 ms after the failures, 450 ms in all,
// besides the attempts themselves, which may take up to 5 seconds each. Only a failed TCP connect
// is repeated: a peer that accepts but sends no valid handshake ends the call at once. For an
// unknown host, a failed handshake or ten failures, connectError_ holds the text for the user.
bool TCPIPConnection::connect(const std::string& host, int port)
{
    if (!OpenSocket())
        return false;
    port_ = port;
    host_ = host;
    connectError_.clear();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (!resolveIPv4(host, &to.sin_addr)) {
        CommLog::Error(0, "getaddrinfo(%s) failed", host.c_str());
        connectError_ = "cannot connect to " + host + ":" + std::to_string(port) + ": the host name is unknown";
        return false;
    }
    char numeric[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &to.sin_addr, numeric, sizeof numeric);
    const std::string where = std::string(numeric) + ":" + std::to_string(port);
    int failure = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (connectWithin(socket_, to, kHandshakeTimeoutMs)) {
            if (ReadHandshake())
                return true;
            CommLog::Error(1, "Handshake failed: Server: %s, port: %d", host.c_str(), port);
            connectError_ = "cannot connect to " + where + ": no debug server answered there";
            shutdown();
            reset();
            return false;
        }
        // Taken before close() and the sleep, which may change errno.
        failure = errno;
        close();
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 10));
        // Each attempt gets a fresh socket, because the state of a socket after a failed connect
        // is unspecified.
        if (!OpenSocket())
            return false;
    }
    CommLog::Error(1, "Failed to connect to server: %s", host.c_str());
    connectError_ = "cannot connect to " + where + ": " + std::strerror(failure ? failure : ECONNREFUSED);
    return false;
}

// The server speaks first, with 12 bytes: the count 8, the handshake constant and the channel id,
// each a little-endian 32-bit number. rawReceive takes exactly these from the socket, so the next
// frame starts at its count. Another count or constant means a different kind of peer, and the
// result is false.
bool TCPIPConnection::ReadHandshake()
{
    CommLog::Info(2, "isValid %d", port_);
    // Only the arrival of the first bytes is limited to 5 seconds here; after that the
    // connection's receive time-out applies.
    const int r = waitReadable(socket_, kHandshakeTimeoutMs);
    if (r < 0)
        CommLog::Info(2, "select returned error %d", errno);
    if (r != 1)
        return false;
    uint8_t count[4];
    if (!rawReceive(count, 4) || le32(count) != 8)
        return false;
    CommLog::Info(2, "Received size %d", 8);
    uint8_t body[8];
    if (!rawReceive(body, 8) || le32(body) != rezoza::kZumoHandshakeConstant)
        return false;
    channelId_ = le32(body + 4);
    return true;
}

// Fills all n bytes or returns false, without regard to frame borders. On false some bytes may
// already have been taken from the stream, so reading cannot be resumed at the same place.
bool TCPIPConnection::rawReceive(void* buffer, size_t n)
{
    uint8_t* p = static_cast<uint8_t*>(buffer);
    // Bytes read ahead come first.
    const size_t ahead = std::min(n, end_ - start_);
    std::memcpy(p, buffer_.data() + start_, ahead);
    start_ += ahead;
    p += ahead;
    n -= ahead;
    int waits = 0;
    using clock = std::chrono::steady_clock;
    clock::time_point since = clock::now();
    while (n > 0) {
        const ssize_t got = ::recv(socket_, p, n, 0);
        if (got > 0) {
            p += got;
            n -= static_cast<size_t>(got);
            since = clock::now();
            continue;
        }
        if (got == 0) {
            CommLog::Info(2, "recv returned 0 size, client closed gracefully");
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The socket waits in slices; the stall limit counts from the last bytes.
            if (receiveTimeoutMs_ <= 0 || clock::now() - since < std::chrono::milliseconds(receiveTimeoutMs_))
                continue;
            CommLog::Error(1, "recv on connection stalled inside a frame, giving up");
            return false;
        }
        // Allows 199 pauses of 10 ms, about 2 seconds, before the connection counts as failed.
        if (errno == ENOTCONN && retry_ && ++waits < 200) {
            // A connection of the port scan may still be settling.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // A port scan (retry_) expects failures, so they are not logged there.
        if (!retry_)
            CommLog::Error(1, "recv on connection failed, %d", errno);
        return false;
    }
    return true;
}

// Ensures that total bytes fit from start_ on and that at least one byte is free behind end_: a
// recv into no space returns 0 and would look like a closed connection. An empty buffer restarts
// at the front; otherwise unread bytes are moved there, and only then does the buffer grow. All of
// this spoils views given out earlier.
void TCPIPConnection::makeRoom(size_t total)
{
    if (start_ == end_)
        start_ = end_ = 0;
    if (buffer_.size() - start_ >= total && end_ < buffer_.size())
        return;
    // With 524288 bytes, start_ 524000, end_ 524100 and total 1000, only 288 bytes are left from
    // start_. The 100 unread bytes move to the front, end_ becomes 100, and no growth is needed.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (buffer_.size() < total || end_ == buffer_.size())
        buffer_.resize(std::max(total, end_ + 1));
}

// Reads once into the space behind end_. Returns the number of bytes, 0 when nothing came in time,
// or -1 when the connection ended or failed. 0 milliseconds looks without waiting; a negative
// value waits without limit. makeRoom has to run first, so that there is space to read into.
ssize_t TCPIPConnection::readSome(int milliseconds)
{
    int flags = 0;
    if (milliseconds == 0)
        flags = MSG_DONTWAIT;
    else
        useSocketTimeout(milliseconds < 0 ? 0 : milliseconds);
    for (;;) {
        const ssize_t got = ::recv(socket_, buffer_.data() + end_, buffer_.size() - end_, flags);
        if (got > 0) {
            end_ += static_cast<size_t>(got);
            return got;
        }
        if (got == 0) {
            CommLog::Info(2, "recv returned 0 size, client closed gracefully");
            // completeFrame tests errno after -1; the 0 keeps a leftover ENOTCONN from making it
            // retry a closed connection.
            errno = 0;
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (!retry_)
            CommLog::Error(1, "recv on connection failed, %d", errno);
        return -1;
    }
}

// Cuts the next frame off the buffer, reading until it is whole. block becomes a view into
// buffer_, without a copy, and holds only until the next receive on this connection. Bytes of
// later frames that were read along stay buffered, where poll and epoll do not see them; the
// receive methods and the receiver therefore ask hasBuffered before they wait.
bool TCPIPConnection::completeFrame(MessageBlock& block)
{
    using clock = std::chrono::steady_clock;
    clock::time_point since = clock::now();
    int waits = 0;
    for (;;) {
        const size_t have = end_ - start_;
        // While the count itself is incomplete, 4 bytes are the goal. With 6 bytes buffered and a
        // count of 10, total is 14 and 8 more must come; with 20 buffered, the frame is cut off
        // and 6 bytes stay.
        size_t total = 4;
        if (have >= 4) {
            const uint32_t n = le32(buffer_.data() + start_);
            // Tested before makeRoom, so a count sent by the peer cannot grow the buffer beyond
            // the largest frame.
            if (n > rezoza::kZumoMaxFrameBytes) {
                CommLog::Error(0, "refusing a frame of %u bytes (at most %u)", n, rezoza::kZumoMaxFrameBytes);
                return false;
            }
            total = 4 + size_t(n);
            if (have >= total) {
                block.setView(buffer_.data() + start_ + 4, n);
                start_ += total;
                return true;
            }
        }
        makeRoom(total);
        // Waits in slices of the socket's own time-out; a peer silent inside a frame for the
        // receive time-out is given up, so the receiver serves its other channels.
        const ssize_t got = readSome(socketTimeoutMs_ > 0 ? socketTimeoutMs_ : kWaitSliceMs);
        if (got > 0) {
            since = clock::now();
            continue;
        }
        if (got < 0) {
            if (errno == ENOTCONN && retry_ && ++waits < 200) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            return false;
        }
        if (receiveTimeoutMs_ > 0 && clock::now() - since >= std::chrono::milliseconds(receiveTimeoutMs_)) {
            CommLog::Error(1, "recv on connection stalled inside a frame, giving up");
            return false;
        }
    }
}

bool TCPIPConnection::receive(MessageBlock& block)
{
    return completeFrame(block);
}

// Returns 1 with a frame, 0 when nothing came in the given time, and -1 when the connection ended,
// failed or stalled. The time covers only the first bytes: a frame that has begun is completed
// under the stall limit, even if that takes longer. 0 looks once, and a negative value waits
// without limit.
int TCPIPConnection::receiveWithin(MessageBlock& block, int milliseconds)
{
    if (!hasBuffered()) {
        makeRoom(4);
        // An answer over loopback comes within tens of microseconds: the caller looks for it that
        // long before it sleeps in the socket. Sleeping costs the wake-up and, on a virtual
        // machine, the processor's caches and predictors, which the caller's next work then pays
        // for. Others wanting the processor meanwhile are let run.
        ssize_t got = 0;
        if (milliseconds != 0) {
            const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
            while ((got = readSome(0)) == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
        if (got == 0)
            got = readSome(milliseconds);
        if (got == 0)
            return 0;
        if (got < 0)
            return -1;
    }
    return completeFrame(block) ? 1 : -1;
}

// The time covers only the arrival of the first bytes; receive then applies the stall limit. poll
// is skipped when bytes are already buffered, because it sees only the socket and could time out
// with a frame at hand.
bool TCPIPConnection::receiveWithTimeout(MessageBlock& block, int milliseconds)
{
    if (!hasBuffered()) {
        const int r = waitReadable(socket_, milliseconds);
        if (r < 0)
            CommLog::Info(2, "select returned error %d", errno);
        if (r != 1)
            return false;
    }
    return receive(block);
}

// Sends bare bytes, with no count in front and without taking sendLock_, so it must not run beside
// send() on the same connection. It gives up after 200 calls; true means that everything went out.
bool TCPIPConnection::rawSend(const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (int calls = 0; n > 0 && calls < 200; ++calls) {
        const ssize_t sent = ::send(socket_, p, n, MSG_NOSIGNAL);
        if (sent > 0) {
            p += sent;
            n -= static_cast<size_t>(sent);
        } else if (sent == 0) {
            CommLog::Error(0, "rawSend sz=0, wait before retrying\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            CommLog::Error(0, "send OperationWouldBlock error");
            std::this_thread::yield();
        } else {
            CommLog::Error(1, "error during send, %d", errno);
            return false;
        }
    }
    return n == 0;
}

bool TCPIPConnection::send(const MessageBlock& block)
{
    return send(block.getData(), block.size());
}

// Sends count and payload as one frame. sendLock_ is held until the loop ends, so frames from
// several threads do not mix on the wire. A payload above the limit that completeFrame sets for
// incoming frames is refused before anything is sent.
bool TCPIPConnection::send(const uint8_t* data, size_t n)
{
    if (n > rezoza::kZumoMaxFrameBytes || socket_ < 0)
        return false;
    uint8_t count[4];
    putLe32(count, static_cast<uint32_t>(n));
    std::lock_guard<std::mutex> lock(*sendLock_);
    // Count and payload in one system call where the socket takes them: a frame is one TCP
    // segment for small calls.
    iovec parts[2] = {{count, 4}, {const_cast<uint8_t*>(data), n}};
    size_t left = 4 + n;
    int calls = 0;
    while (left > 0 && calls < 200) {
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = parts[0].iov_len ? 2 : 1;
        if (!parts[0].iov_len)
            m.msg_iov = &parts[1];
        ++calls;
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which ends the process
        // by default, instead of giving an error.
        const ssize_t sent = ::sendmsg(socket_, &m, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                std::this_thread::yield();
                continue;
            }
            CommLog::Error(1, "error during send, %d", errno);
            return false;
        }
        size_t s = static_cast<size_t>(sent);
        left -= s;
        // Spreads the bytes sent over both parts. With a 100-byte payload and 50 bytes sent, the
        // count takes 4 and the payload 46, and the next round starts at the remaining 54.
        for (iovec& v : parts) {
            const size_t d = std::min(s, v.iov_len);
            v.iov_base = static_cast<uint8_t*>(v.iov_base) + d;
            v.iov_len -= d;
            s -= d;
        }
    }
    return left == 0;
}

// Ends both directions but keeps the descriptor until close(): a thread blocked on the socket
// wakes up, and the number cannot go to another socket meanwhile. port_ becomes 0, so a caller
// that still needs the port takes it first.
void TCPIPConnection::shutdown()
{
    if (port_ == 0 && socket_ < 0)
        return;
    port_ = 0;
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

void TCPIPConnection::close()
{
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
}

// Adds a connection that has passed the handshake for each debug server from startPort to endPort,
// both included. A port without one is passed over, and its socket is closed when c goes out of
// scope. False means that the host did not resolve or that no socket could be opened; connections
// found before that stay in list.
bool TCPIPConnection::getAvailableConnections(const std::string& host, int startPort, int endPort,
                                              std::vector<TCPIPConnection>& list)
{
    const bool local = host == "localhost";
    sockaddr_in target{};
    target.sin_family = AF_INET;
    if (!resolveIPv4(host, &target.sin_addr)) {
        CommLog::Error(1, "Could not resolve address of host: %s", host.c_str());
        return false;
    }
    sockaddr_in test{};
    test.sin_family = AF_INET;
    test.sin_addr.s_addr = htonl(INADDR_ANY);
    if (startPort > endPort)
        return true;
    for (int port = startPort; port <= endPort; ++port) {
        TCPIPConnection c;
        if (!c.OpenSocket())
            return false;
        if (local) {
            // A port that can be bound has no listener: skip it without a connect.
            test.sin_port = htons(static_cast<uint16_t>(port));
            const bool free = ::bind(c.socket_, reinterpret_cast<sockaddr*>(&test), sizeof test) == 0;
            c.close();
            if (free) {
                CommLog::Info(2, "Successful bind to port %d - continuing search\n", port);
                continue;
            }
            // The socket of the bind test is gone by now, so the connect needs a new one.
            if (!c.OpenSocket())
                return false;
        }
        target.sin_port = htons(static_cast<uint16_t>(port));
        if (!connectWithin(c.socket_, target, kHandshakeTimeoutMs)) {
            CommLog::Info(2, "Error connecting to port %d: %d\n", port, errno);
            continue;
        }
        CommLog::Info(2, "Port connected %d", port);
        c.port_ = port;
        c.host_ = host;
        // Set before the handshake, whose reads then wait out ENOTCONN and do not log failures as
        // errors.
        c.retry_ = true;
        if (c.ReadHandshake())
            list.push_back(std::move(c));
        else
            CommLog::Info(2, "Not our server at port %d", port);
    }
    return true;
}

// ---------------------------------------------------------------- locks and waits

namespace rezoza {

// The semaphore works within the process only: the name and the flag are ignored, and the units
// are counted in this object.
bool NamedSemaphore::create(const char*, bool, int initial, int maximum)
{
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = initial;
    maximum_ = maximum;
    return true;
}

// Takes all the units asked for or none: 0 when taken, -1 on time-out; a negative time waits
// without limit. With 4 of 5 units free, a request for 1 passes while a request for 5 waits until
// the fifth is back.
int NamedSemaphore::acquire(int timeoutMs, int units)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto enough = [&] { return count_ >= units; };
    if (timeoutMs < 0)
        changed_.wait(lock, enough);
    else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), enough))
        return -1;
    count_ -= units;
    return 0;
}

// Refuses to exceed the maximum and then changes nothing: with 5 of 5 units free, release(1)
// returns false.
bool NamedSemaphore::release(int units)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ + units > maximum_)
            return false;
        count_ += units;
    }
    // Waiters may want different amounts. Waking a single one could reach a waiter that still
    // lacks units while another could have gone on.
    changed_.notify_all();
    return true;
}

namespace {

// Holds the channel lock shared or exclusively for a scope.
class ChannelLock
{
public:
    ChannelLock(NamedSemaphore& s, bool exclusive) : s_(s), exclusive_(exclusive) { s_.lock(exclusive_); }
    ~ChannelLock() { s_.unlock(exclusive_); }
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

private:
    NamedSemaphore& s_;
    bool exclusive_;
};

} // namespace

// Remembers at most 10 releases and drops further ones: after 12 releases without a wait, ten
// waits pass and the eleventh blocks.
void CountingSemaphore::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ < 10)
            ++count_;
    }
    changed_.notify_one();
}

void CountingSemaphore::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition covers spurious wake-ups and a release that came before the wait.
    changed_.wait(lock, [&] { return count_ > 0; });
    --count_;
}

// The lock is held on entry and again on return, and answered() runs under it. False means that
// the deadline passed and answered() was still false at that point, so an answer at the last
// moment counts.
bool waitUntilAnswered(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                       std::chrono::steady_clock::time_point deadline, const std::function<bool()>& answered)
{
    return condition.wait_until(lock, deadline, answered);
}

// Joins the names with an underscore: "A" and "B" read the variable A_B. True means that the
// variable is set, even if its text is not a number, which gives 0; fallback applies only when it
// is not set.
bool getEnvInteger(const char* prefix, const char* name, int64_t& value, int64_t fallback)
{
    const std::string key = std::string(prefix) + "_" + name;
    const char* text = std::getenv(key.c_str());
    if (!text) {
        value = fallback;
        return false;
    }
    value = std::strtoll(text, nullptr, 10);
    return true;
}

// ---------------------------------------------------------------- ChannelInfo

ChannelInfo::ChannelInfo(TCPIPConnection&& connection, IPCReceiver* receiver)
    : connection_(std::move(connection)), receiver_(receiver)
{
}

ChannelInfo::~ChannelInfo() = default;

bool ChannelInfo::Send(const uint8_t* data, size_t length)
{
    // The channel got its receiver as a plain pointer and does not keep it alive.
    // IPCReceiver::Stop disconnects its channels, after which this test turns sends into a plain
    // false.
    if (disconnected_.load() || !receiver_)
        return false;
    return receiver_->send(data, length, this);
}

bool ChannelInfo::SendResponse(const uint8_t* data, size_t length)
{
    return Send(data, length);
}

// Takes effect once; later calls do nothing. The flag is set before the socket is shut down, so a
// thread woken by the shutdown already finds the channel disconnected.
void ChannelInfo::Disconnect()
{
    std::lock_guard<std::mutex> lock(disconnectLock_);
    if (disconnected_.load())
        return;
    CommLog::Info(2, "Disconnecting channel id = %u", connection_.getChannelId());
    disconnected_.store(true);
    // The descriptor is closed with the channel: the receiver may still be polling it.
    connection_.shutdown();
}

// Lets a caller that waits for an answer read the socket itself, which saves the hand-over from
// the receiver thread. On true it holds readLock_, the receiver has stopped listening for input on
// this channel, and GiveBackReading must follow on the same thread. On false nothing is held and
// the receiver does the reading. The lock is only tried, because a taken lock means that somebody
// is reading already.
bool ChannelInfo::TakeReading()
{
    // The receiver thread itself (a callback handler making a call) waits the usual way.
    if (!receiver_ || receiver_->onReceiverThread() || disconnected_.load() || broken_.load())
        return false;
    if (!readLock_.try_lock())
        return false;
    // Frames before the answer are the receiver's to dispatch first; it reads the answer too.
    bool waiting = connection_.hasBuffered();
    if (!waiting) {
        std::lock_guard<std::mutex> lock(handedLock_);
        waiting = !handed_.empty();
    }
    if (waiting) {
        readLock_.unlock();
        // The receiver may have passed this channel by while the lock was held here, and nothing
        // more may come on the socket (the peer can be waiting for the answer to what is
        // buffered): it is woken to serve the frames itself.
        receiver_->wake();
        return false;
    }
    {
        // Flag and arming change together under armLock_. The receiver tests the flag under the
        // same lock, so it does not arm the socket again while a caller reads.
        std::lock_guard<std::mutex> arm(armLock_);
        callerReading_.store(true);
        if (armed_)
            receiver_->arm(*this, false);
    }
    return true;
}

// Only for a caller that holds the reading. 1 sets data and size to a view into the connection's
// buffer, good until the next read; 0 means that nothing came in time; -1 means disconnected or
// failed. A failed read sets broken_, by which the receiver knows to close the channel.
int ChannelInfo::ReadFrame(const uint8_t*& data, size_t& size, int milliseconds)
{
    if (disconnected_.load())
        return -1;
    MessageBlock block;
    const int r = connection_.receiveWithin(block, milliseconds);
    if (r == 0)
        return 0;
    if (r < 0) {
        broken_.store(true);
        return -1;
    }
    data = block.getData();
    size = block.size();
    return 1;
}

// Takes a frame that the reading caller does not keep for itself. It is copied, since the next
// read reuses the buffer it lies in, and joins the end of the queue that the receiver dispatches
// from the front.
void ChannelInfo::HandBack(const uint8_t* data, size_t size)
{
    std::lock_guard<std::mutex> lock(handedLock_);
    handed_.emplace_back(data, data + size);
}

void ChannelInfo::GiveBackReading()
{
    // Asked while readLock_ is still held: after the unlock the buffer belongs to the next reader.
    bool waiting = connection_.hasBuffered();
    {
        std::lock_guard<std::mutex> lock(handedLock_);
        waiting = waiting || !handed_.empty();
    }
    {
        // Cleared before the unlock. A caller that takes the reading right afterwards sets the
        // flag again, and clearing it later would wipe that out.
        std::lock_guard<std::mutex> arm(armLock_);
        callerReading_.store(false);
    }
    readLock_.unlock();
    // Listening again, unless another caller took the reading meanwhile or the receiver did it
    // itself. A frame that came in while the caller read wakes the receiver now.
    {
        // Arming waits until after the unlock: before it, the receiver could wake for a readable
        // socket, fail to get readLock_ and wake again at once, over and over.
        std::lock_guard<std::mutex> arm(armLock_);
        if (!callerReading_.load() && !armed_ && !disconnected_.load() && !broken_.load())
            receiver_->arm(*this, true);
    }
    // Handed-back and read-ahead frames and a broken socket are the receiver's to serve: they are
    // not readable events, so it is woken for them.
    if (waiting || broken_.load())
        receiver_->wake();
}

// ---------------------------------------------------------------- IPCReceiver

IPCReceiver::IPCReceiver() {}

// Stop joins the thread before the pipe and the epoll set it waits on are closed. A thread cannot
// join itself, so on the receiver thread it is detached instead.
IPCReceiver::~IPCReceiver()
{
    if (thread_.joinable() && !onReceiverThread())
        Stop();
    else if (thread_.joinable())
        thread_.detach();
    for (int fd : wakePipe_)
        if (fd >= 0)
            ::close(fd);
    if (epoll_ >= 0)
        ::close(epoll_);
}

// Belongs before start(), because the receiver thread reads both pointers without a lock. Either
// may be null, and its events are then dropped.
void IPCReceiver::setCallbacks(IReceiveMessageCB* receive, IUpdateConnectionCB* update)
{
    receiveCB_ = receive;
    updateCB_ = update;
}

// Prepares the channel lock with its 5 units, the wake-up pipe and the epoll set. Pipe and set are
// made once and kept on later calls. The pipe's read end is a member of the set, so a byte in the
// pipe ends the receiver's wait.
bool IPCReceiver::init()
{
    if (!m_rwlockChannels.create(nullptr, true, 5, 5)) {
        CommLog::Error(0, "m_rwlockChannels.create(NULL, true) failed");
        return false;
    }
    if (wakePipe_[0] < 0 && ::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        CommLog::Error(0, "pipe2() for the receiver's wake-up failed");
        return false;
    }
    if (epoll_ < 0) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wakePipe_[0];
        if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakePipe_[0], &ev) != 0) {
            CommLog::Error(0, "epoll set for the receiver failed: %s", std::strerror(errno));
            return false;
        }
    }
    return true;
}

// Switches listening for input on the channel's socket; the caller holds armLock_. Off leaves the
// socket in the set with no events asked for, and epoll then still reports hang-ups and errors. If
// the entry cannot be changed, off removes it and on adds it anew.
void IPCReceiver::arm(ChannelInfo& channel, bool on)
{
    const int fd = channel.connection().getSocket();
    if (epoll_ < 0 || fd < 0)
        return;
    // Kept in the set and changed in place: cheaper than adding and removing it around each call.
    epoll_event ev{};
    ev.events = on ? uint32_t(EPOLLIN) : 0u;
    ev.data.fd = fd;
    if (channel.inSet_ && ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0) {
        channel.armed_ = on;
        return;
    }
    if (!on) {
        unregister(channel);
        return;
    }
    // EEXIST means that the set already has the socket although inSet_ does not say so; the entry
    // is then changed instead of added.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0
        || (errno == EEXIST && ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0)) {
        channel.inSet_ = true;
        channel.armed_ = true;
    }
}

// The caller holds armLock_. The flags are cleared even if the removal fails, so a later arm(true)
// tries to add the socket anew.
void IPCReceiver::unregister(ChannelInfo& channel)
{
    const int fd = channel.connection().getSocket();
    if (epoll_ >= 0 && fd >= 0 && channel.inSet_)
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    channel.inSet_ = false;
    channel.armed_ = false;
}

// Enters the channel under the exclusive lock, since the receiver thread walks channels_ under a
// shared one, and then lets epoll listen to its socket.
bool IPCReceiver::initialize(const std::shared_ptr<ChannelInfo>& channel)
{
    if (!init()) {
        CommLog::Error(0, "init() failed");
        return false;
    }
    ChannelLock lock(m_rwlockChannels, true);
    channels_.insert(channel);
    std::lock_guard<std::mutex> arming(channel->armLock_);
    if (!channel->callerReading_.load() && !channel->armed_)
        arm(*channel, true);
    return true;
}

bool IPCReceiver::start()
{
    thread_ = std::thread([this] {
        // Stored inside the thread and before Run, so onReceiverThread can recognize it from the
        // first callback on.
        threadId_.store(std::this_thread::get_id());
        mn::setThreadName(nullptr, "KY Zumo Server");
        Run();
    });
    return true;
}

// Ends the receiver's wait with a byte in the pipe. A byte written before the wait begins ends it
// too, so that wake-up is not lost. The result can be ignored: a full pipe refuses the byte
// without blocking, but what it holds wakes the thread anyway.
void IPCReceiver::wake()
{
    if (wakePipe_[1] >= 0) {
        const uint8_t one = 1;
        ssize_t r = ::write(wakePipe_[1], &one, 1);
        (void)r;
    }
}

// A shared hold is enough: it keeps channels_ from changing, and the connection's sendLock_ keeps
// frames whole. The channel is asked again under the lock, as it may have been disconnected since
// ChannelInfo::Send looked.
bool IPCReceiver::send(const uint8_t* data, size_t n, ChannelInfo* channel)
{
    ChannelLock lock(m_rwlockChannels, false);
    CommLog::Info(2, "Sending data size %zu on channel %u", n, channel->connection().getChannelId());
    if (channel->isDisconnected())
        return false;
    return channel->connection().send(data, n);
}

// False when the channel is not in the set, for example because the receiver has already dropped
// it. The wake-up lets the receiver thread take the socket out of its epoll set.
bool IPCReceiver::disconnect(ChannelInfo* channel)
{
    // The receiver thread already holds a shared unit while it serves a frame.
    ChannelLock lock(m_rwlockChannels, !onReceiverThread());
    for (const std::shared_ptr<ChannelInfo>& c : channels_)
        if (c.get() == channel) {
            channel->Disconnect();
            wake();
            return true;
        }
    return false;
}

// Serves the frames that callers handed back, oldest first; the caller holds readLock_. Each frame
// is moved out under handedLock_ and dispatched after its release, so that lock is not held while
// a callback runs.
void IPCReceiver::dispatchHanded(const std::shared_ptr<ChannelInfo>& channel)
{
    for (;;) {
        std::vector<uint8_t> frame;
        {
            std::lock_guard<std::mutex> lock(channel->handedLock_);
            if (channel->handed_.empty())
                return;
            frame.swap(channel->handed_.front());
            channel->handed_.erase(channel->handed_.begin());
        }
        MessageBlock block(frame.data(), frame.size());
        if (receiveCB_)
            receiveCB_->Receive(channel, block);
    }
}

// Serves the frames already read ahead, which epoll cannot report; the caller holds readLock_.
// False means that the connection failed and has to be closed. The block given to Receive is good
// only during that call, because the next receive reuses the buffer.
bool IPCReceiver::dispatchBuffered(const std::shared_ptr<ChannelInfo>& channel)
{
    // A frame begun ahead is completed from the socket, within the stall limit.
    while (channel->connection().hasBuffered() && !channel->isDisconnected()) {
        MessageBlock block;
        if (!channel->connection().receive(block)) {
            CommLog::Info(2, "Client Disconnected, channel id = %u", channel->connection().getChannelId());
            return false;
        }
        if (receiveCB_)
            receiveCB_->Receive(channel, block);
    }
    return true;
}

// Each round first serves what epoll cannot report (handed-back frames, buffered frames, broken
// channels), then waits, then reads from the sockets that are ready, and last drops the channels
// that closed. The channel lock is held shared while frames are served and not at all during the
// wait, so other threads can add or disconnect channels then.
void IPCReceiver::Run()
{
    try {
        std::vector<epoll_event> events(16);
        for (;;) {
            if (shutdown_.load())
                return;
            std::vector<std::shared_ptr<ChannelInfo>> closed;
            {
                ChannelLock lock(m_rwlockChannels, false);
                for (const std::shared_ptr<ChannelInfo>& c : channels_) {
                    // A channel already disconnected only leaves the epoll set here. It is not
                    // listed as closed, so updateCB_ is not told of it.
                    if (c->isDisconnected() || c->connection().getSocket() < 0) {
                        std::lock_guard<std::mutex> arming(c->armLock_);
                        if (c->inSet_)
                            unregister(*c);
                        continue;
                    }
                    // A caller's own read failed; the closing and the report are done here for it.
                    if (c->broken_.load()) {
                        closed.push_back(c);
                        continue;
                    }
                    {
                        std::lock_guard<std::mutex> arming(c->armLock_);
                        if (!c->callerReading_.load() && !c->armed_)
                            arm(*c, true);
                    }
                    // Not waited for: a caller that is reading wakes this thread in
                    // GiveBackReading if anything is left to serve.
                    if (c->readLock_.try_lock()) {
                        std::lock_guard<std::mutex> read(c->readLock_, std::adopt_lock);
                        dispatchHanded(c);
                        if (!dispatchBuffered(c))
                            closed.push_back(c);
                    }
                }
            }
            CommLog::Info(2, "Before waiting on all sockets");
            int r = 0;
            // With channels to close there is no wait: r stays 0, the event loop has nothing to
            // do, and the closing follows at once.
            if (closed.empty()) {
                do
                    r = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
                while (r < 0 && errno == EINTR);
            }
            if (shutdown_.load()) {
                CommLog::Info(2, "After waiting, shutdown detected exiting loop");
                return;
            }
            if (r < 0) {
                CommLog::Info(2, "epoll_wait failed!");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (r > 0)
                CommLog::Info(2, "After waiting, received signal on socket(s)");
            {
                ChannelLock lock(m_rwlockChannels, false);
                for (int i = 0; i < r; ++i) {
                    const int fd = events[i].data.fd;
                    if (fd == wakePipe_[0]) {
                        // The pipe is non-blocking, so the loop ends when it is empty, and many
                        // wake-ups are taken as one. Bytes left in it would end the next wait at
                        // once.
                        uint8_t drain[64];
                        while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
                        }
                        continue;
                    }
                    std::shared_ptr<ChannelInfo> c;
                    for (const std::shared_ptr<ChannelInfo>& each : channels_)
                        if (each->connection().getSocket() == fd)
                            c = each;
                    if (!c || c->isDisconnected())
                        continue;
                    if (!c->readLock_.try_lock()) {
                        // A caller reads the socket: it is parked, but a parked socket still
                        // reports a hang-up, which would wake this wait again and again.
                        if (events[i].events & (EPOLLHUP | EPOLLERR)) {
                            std::lock_guard<std::mutex> arming(c->armLock_);
                            if (c->callerReading_.load() && c->inSet_)
                                unregister(*c);
                        }
                        continue;
                    }
                    std::lock_guard<std::mutex> read(c->readLock_, std::adopt_lock);
                    // Handed-back frames were read before anything still in the socket, so they go
                    // first.
                    dispatchHanded(c);
                    // A caller may have read what the wait saw.
                    if (!c->connection().hasBuffered() && waitReadable(fd, 0) != 1)
                        continue;
                    if (events[i].events & EPOLLERR)
                        CommLog::Error(1, "Exception Received on socket, channel id: %u", c->connection().getChannelId());
                    // Waits until the frame is whole or the stall limit ends it; with no limit
                    // set, a peer silent inside a frame would hold up the other channels.
                    MessageBlock block;
                    if (c->connection().receive(block)) {
                        CommLog::Info(2, "Received data on Channel ID = %u", c->connection().getChannelId());
                        if (receiveCB_)
                            receiveCB_->Receive(c, block);
                        if (!dispatchBuffered(c))
                            closed.push_back(c);
                    } else {
                        CommLog::Info(2, "Client Disconnected, channel id = %u", c->connection().getChannelId());
                        closed.push_back(c);
                    }
                }
            }
            if (closed.empty())
                continue;
            {
                // Taken only after the shared hold above has ended: this thread would otherwise
                // wait for its own hold to go away.
                ChannelLock lock(m_rwlockChannels, true);
                for (const std::shared_ptr<ChannelInfo>& c : closed) {
                    {
                        std::lock_guard<std::mutex> arming(c->armLock_);
                        if (c->inSet_)
                            unregister(*c);
                    }
                    c->Disconnect();
                    channels_.erase(c);
                }
            }
            // Called without the channel lock, so the callback may use methods that take it.
            // closed keeps each channel alive until its callback has returned.
            for (const std::shared_ptr<ChannelInfo>& c : closed)
                if (updateCB_)
                    updateCB_->closed(c);
        }
    } catch (...) {
        std::fprintf(stderr, "tcp crash\n");
        // Leaves the thread's function, which ends the process through std::terminate.
        throw;
    }
}

// The flag is raised before the wake-up, so the loop finds it set when its wait ends. The join
// comes before the channels are taken out, so no callback runs after Stop returns, except when it
// is called on the receiver thread itself. A second call finds no thread and no channels left.
void IPCReceiver::Stop()
{
    shutdown_.store(true);
    wake();
    if (thread_.joinable()) {
        if (onReceiverThread())
            thread_.detach();
        else
            thread_.join();
    }
    std::set<std::shared_ptr<ChannelInfo>> all;
    {
        ChannelLock lock(m_rwlockChannels, true);
        // Swapped out under the lock and disconnected after it; the references held here go at the
        // end of the function, so a channel destroyed by that does not go while the lock is held.
        all.swap(channels_);
    }
    for (const std::shared_ptr<ChannelInfo>& c : all)
        c->Disconnect();
}

// ---------------------------------------------------------------- ConnClient

ConnClient::ConnClient() {}

ConnClient::~ConnClient() { StopReceiving(); }

void ConnClient::StopReceiving()
{
    if (m_ipcReceiver)
        m_ipcReceiver->Stop();
}

// Makes no connection. The port range is for the discovery calls only, since Connect is given its
// own port. The callback object is not owned and may be null, in which case packets and closings
// are dropped.
bool ConnClient::Initialize(int startPort, int endPort, IConnectionCB* connectionCB)
{
    startPort_ = startPort;
    endPort_ = endPort;
    connectionCB_ = connectionCB;
    CommLog::ReadLevelFromEnvironment();
    CommLog::Info(2, "ConnClient initialized successfully");
    return true;
}

// Runs on the receiver thread. The answer to the instance request is used up here: a second word
// of 0 binds the request server to the channel, while another value or fewer than 8 bytes changes
// nothing. Other frames are passed on whole, first word included.
void ConnClient::Receive(const std::shared_ptr<ChannelInfo>& channel, MessageBlock& block)
{
    const uint8_t* p = block.getData();
    if (block.size() >= 4 && le32(p) == ZUMO_PACKET_INSTANCE_CONNECT) {
        if (block.size() >= 8 && le32(p + 4) == 0)
            channel->BindRequestServer(requestServer_.load());
        return;
    }
    if (connectionCB_)
        connectionCB_->DispatchPacket(p, block.size(), channel);
}

void ConnClient::closed(const std::shared_ptr<ChannelInfo>& channel)
{
    if (connectionCB_)
        connectionCB_->ConnectionClosed(channel);
}

// Replaces an earlier connection. Returns as soon as the instance request is sent; the server's
// answer comes later, through Receive on the receiver thread. Null when connecting, setting up the
// receiver or sending fails.
std::shared_ptr<IChannel> ConnClient::Connect(const std::string& server, int port, const std::string& instance,
                                              IRequestServer* requestServer)
{
    CommLog::Info(2, "Attempting connection to Server: %s, Port: %d, Instance: %s", server.c_str(), port,
                  instance.c_str());
    // The result can be ignored, because the old receiver is stopped and destroyed next in any
    // case.
    if (m_clientChannel)
        Disconnect();
    if (m_ipcReceiver) {
        m_ipcReceiver->Stop();
        m_ipcReceiver.reset();
    }
    TCPIPConnection connection;
    if (!connection.connect(server, port)) {
        CommLog::Info(2, "Failed to connect to server");
        return nullptr;
    }
    // Stored before the receiver starts, because Receive reads it on that thread as soon as the
    // answer comes.
    requestServer_.store(requestServer);
    CommLog::Info(2, "Connection successful, channel id = %u", connection.getChannelId());
    m_ipcReceiver.reset(new IPCReceiver());
    auto channel = std::make_shared<ChannelInfo>(std::move(connection), m_ipcReceiver.get());
    if (!m_ipcReceiver->initialize(channel)) {
        CommLog::Error(0, "m_ipcReceiver->initialize(m_clientChannel) failed");
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(channelLock_);
        m_clientChannel = channel;
    }
    m_ipcReceiver->setCallbacks(this, this);
    m_ipcReceiver->start();
    // 4 bytes for the packet type, then the name with its terminating zero: "abc" makes 8 bytes.
    MessageBlock request(instance.size() + 5);
    request.putU32(ZUMO_PACKET_INSTANCE_CONNECT);
    request.putText(instance.c_str());
    if (!m_ipcReceiver->send(request.getData(), request.size(), channel.get())) {
        CommLog::Info(2, "Failed to connect to server");
        return nullptr;
    }
    CommLog::Info(2, "ConnClient connected to Server: %s, Port: %d, Instance: %s", server.c_str(), port,
                  instance.c_str());
    return channel;
}

// Also true when there was no channel. The receiver object stays; its thread is joined by a later
// Connect, StopReceiving or the destructor.
bool ConnClient::Disconnect()
{
    std::shared_ptr<ChannelInfo> channel;
    {
        // Copied so that channelLock_ is free during disconnect, which may wait for the receiver's
        // channel lock. Otherwise a callback that holds a share of that lock and calls
        // GetServerName would block both threads.
        std::lock_guard<std::mutex> lock(channelLock_);
        channel = m_clientChannel;
    }
    if (!channel)
        return true;
    if (!m_ipcReceiver || !m_ipcReceiver->disconnect(channel.get())) {
        CommLog::Error(0, "m_ipcReceiver->disconnect(m_clientChannel) failed");
        return false;
    }
    m_ipcReceiver->setShutdown();
    {
        std::lock_guard<std::mutex> lock(channelLock_);
        m_clientChannel.reset();
    }
    CommLog::Info(2, "Disconnected client");
    return true;
}

std::string ConnClient::GetServerName()
{
    std::lock_guard<std::mutex> lock(channelLock_);
    return m_clientChannel ? m_clientChannel->connection().getHost() : std::string();
}

int ConnClient::GetServerPort()
{
    std::lock_guard<std::mutex> lock(channelLock_);
    return m_clientChannel ? m_clientChannel->connection().getPort() : 0;
}

namespace {

// The packet type and the question's type make 8 bytes; the question for targets carries one more
// word, 0, and makes 12.
MessageBlock discoveryRequest(uint32_t type, bool withZero)
{
    MessageBlock block(withZero ? 12 : 8);
    block.putU32(ZUMO_PACKET_CALL);
    block.putU32(type);
    if (withZero)
        block.putU32(0);
    return block;
}

// An answer starts with a word of 0 and repeats the question's type; fewer than 8 bytes are not an
// answer.
bool sameHeader(const MessageBlock& reply, uint32_t type)
{
    return reply.size() >= 8 && le32(reply.getData()) == 0 && le32(reply.getData() + 4) == type;
}

} // namespace

// Reads entries of a 64-bit id, a name and a description until an id of 0 ends them. They gather
// in found and reach list only when the whole reply could be read, so a reply cut short leaves
// list as it was.
bool ConnClient::DecodeFactories(const uint8_t* reply, size_t size, ZumoWire& codec, uint32_t port,
                                 std::vector<ZumoFactoryEntry>& list)
{
    WireIn in(reply, size);
    uint32_t kind = 0, type = 0;
    ZumoWire::ReadU32(in, kind);
    ZumoWire::ReadU32(in, type);
    if (!in.ok() || kind != 0 || type != ZUMO_DISCOVERY_FACTORIES)
        return false;
    std::vector<ZumoFactoryEntry> found;
    for (;;) {
        uint64_t id = 0;
        if (!ZumoWire::ReadU64(in, id))
            return false;
        if (id == 0)
            break;
        ZumoFactoryEntry e;
        e.port = port;
        e.factoryHandle = id;
        ZumoWire::ReadCountedString(in, e.name);
        ZumoWire::ReadCountedString(in, e.description);
        if (!in.ok())
            return false;
        found.push_back(std::move(e));
    }
    list.insert(list.end(), found.begin(), found.end());
    return true;
}

// The connections come back open and past the handshake. A port range without servers gives true
// and adds none.
bool ConnClient::serversOn(const std::string& host, std::vector<TCPIPConnection>& conns)
{
    if (!TCPIPConnection::getAvailableConnections(host, startPort_, endPort_, conns)) {
        CommLog::Error(0, "TCPIPConnection::getAvailableConnections(server, m_startPort, m_endPort, vecTcpipConn) "
                          "failed");
        return false;
    }
    for (TCPIPConnection& c : conns)
        CommLog::Info(2, "TCPIP Conn: Server: %s, Port: %d, Channel ID: %u", c.getHost().c_str(), c.getPort(),
                      c.getChannelId());
    return true;
}

// Asks the servers one after another and waits up to 5 seconds for each answer to begin. A server
// that stays silent or answers in another form adds nothing and does not make the call fail.
bool ConnClient::GetSimulationFactories(const std::string& host, std::vector<ZumoFactoryEntry>& list, ZumoWire& codec)
{
    std::vector<TCPIPConnection> conns;
    if (!serversOn(host, conns))
        return false;
    for (TCPIPConnection& c : conns) {
        MessageBlock reply;
        if (c.send(discoveryRequest(ZUMO_DISCOVERY_FACTORIES, false)) && c.receiveWithTimeout(reply, kDiscoveryTimeoutMs)
            && sameHeader(reply, ZUMO_DISCOVERY_FACTORIES))
            DecodeFactories(reply.getData(), reply.size(), codec, static_cast<uint32_t>(c.getPort()), list);
        // Comes after decoding, because shutdown() sets the port to 0.
        c.shutdown();
    }
    return true;
}

// A server that does not answer readably is logged and passed over. portMap leads from a
// simulation's id to its server's port; if two servers report the same id, the later port stays
// there while list keeps both entries.
bool ConnClient::GetSimulationInfos(const std::string& host, std::vector<ZumoSimulationInfo_t>& list,
                                    std::map<uint32_t, uint32_t>& portMap, IDiscoveryDecoder* decoder)
{
    std::vector<TCPIPConnection> conns;
    if (!serversOn(host, conns))
        return false;
    for (TCPIPConnection& c : conns) {
        MessageBlock reply;
        if (c.send(discoveryRequest(ZUMO_DISCOVERY_SIMULATION_INFO, false))
            && c.receiveWithTimeout(reply, kDiscoveryTimeoutMs)) {
            // The decoder asks for the target list on this connection, which reuses its buffer.
            const std::vector<uint8_t> copy(reply.getData(), reply.getData() + reply.size());
            ZumoSimulationInfo_t entry;
            // Fields that the decoder leaves alone are then 0 instead of indeterminate.
            std::memset(&entry, 0, sizeof entry);
            const uint32_t port = static_cast<uint32_t>(c.getPort());
            if (decoder && decoder->decodeSimulationInfo(copy.data(), copy.size(), entry, c)) {
                list.push_back(entry);
                portMap[entry.id] = port;
            } else {
                CommLog::Info(2, "Cannot decode simulation info\n");
            }
        } else {
            CommLog::Info(2, "Cannot receive simulation info\n");
        }
        c.shutdown();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Asks one server directly, without a port scan; a null address means localhost. Failures put a
// text for the user into error. On the early returns c's destructor closes the socket.
bool ConnClient::GetFeatures(const char* address, int port, IDiscoveryDecoder* decoder, std::string& features,
                             std::string& error)
{
    TCPIPConnection c;
    const std::string host = address ? address : "localhost";
    const std::string where = host + ":" + std::to_string(port);
    if (!c.connect(host, port)) {
        error = c.connectError();
        return false;
    }
    if (!c.send(discoveryRequest(ZUMO_DISCOVERY_FEATURES, false))) {
        error = "cannot ask the debug server at " + where + " for its features: the connection failed";
        return false;
    }
    MessageBlock reply;
    if (!c.receiveWithTimeout(reply, kDiscoveryTimeoutMs)) {
        error = "the debug server at " + where + " did not tell its features";
        return false;
    }
    if (!decoder || !decoder->decodeFeatures(reply.getData(), reply.size(), features)) {
        error = "the debug server at " + where + " answered its features in a form not understood";
        return false;
    }
    c.shutdown();
    return true;
}

// Uses a connection that the caller already has and leaves it open. The reply goes into that
// connection's buffer, so frames the caller received on it earlier are no longer valid afterwards.
bool ConnClient::GetTargets(TCPIPConnection* c, IDiscoveryDecoder* decoder, std::vector<ZumoTargetInfo_t>& targets)
{
    if (!c->send(discoveryRequest(ZUMO_DISCOVERY_TARGETS, true))) {
        CommLog::Error(0, "conn->send(block) failed");
        return false;
    }
    MessageBlock reply;
    if (!c->receiveWithTimeout(reply, kDiscoveryTimeoutMs)) {
        CommLog::Error(0, "conn->receiveWithTimeout(blockOut) failed");
        return false;
    }
    if (!decoder || !decoder->decodeTargets(reply.getData(), reply.size(), targets, static_cast<uint32_t>(c->getPort()))) {
        CommLog::Error(0, "zdiconnclient->decodeTargets(blockOut.getData(), targets, conn->getPort()) failed");
        return false;
    }
    return true;
}

} // namespace rezoza
