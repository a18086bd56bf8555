#include "peripherals/terminals/socket_io.h"

#include "framework/registry/process_singleton.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t kPass = 4096;       // bytes moved per pass and direction
constexpr uint32_t kPortsPerSearch = 1000;
// How long the output left at a stop waits for a client that takes none of it.
constexpr std::chrono::seconds kDrainPatience{2};

void closeSocket(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace

// ---------------------------------------------------------------- ring buffer

SocketIO::RingBuffer::RingBuffer(uint32_t size) : buffer_(size ? size : 1), size_(size ? size : 1) {}

uint32_t SocketIO::RingBuffer::available() const
{
    const uint32_t r = read_.load(std::memory_order_acquire), w = write_.load(std::memory_order_acquire);
    return w >= r ? w - r : size_ - r + w;
}

uint32_t SocketIO::RingBuffer::freeSpace() const { return size_ - 1 - available(); }

int SocketIO::RingBuffer::append(uint8_t byte)
{
    const uint32_t w = write_.load(std::memory_order_relaxed);
    const uint32_t next = w + 1 == size_ ? 0 : w + 1;
    if (next == read_.load(std::memory_order_acquire))
        return -1;
    buffer_[w] = byte;
    write_.store(next, std::memory_order_release);
    return 1;
}

int SocketIO::RingBuffer::remove()
{
    const uint32_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire))
        return -1;
    const uint8_t byte = buffer_[r];
    read_.store(r + 1 == size_ ? 0 : r + 1, std::memory_order_release);
    return byte;
}

uint32_t SocketIO::RingBuffer::copyIn(const uint8_t* data, uint32_t n)
{
    const uint32_t room = freeSpace();
    if (n > room)
        n = room;
    uint32_t w = write_.load(std::memory_order_relaxed);
    const uint32_t first = n < size_ - w ? n : size_ - w;
    std::memcpy(buffer_.data() + w, data, first);
    std::memcpy(buffer_.data(), data + first, n - first);
    w += n;
    if (w >= size_)
        w -= size_;
    write_.store(w, std::memory_order_release);
    return n;
}

uint32_t SocketIO::RingBuffer::peek(uint8_t* out, uint32_t n) const
{
    const uint32_t have = available();
    if (n > have)
        n = have;
    const uint32_t r = read_.load(std::memory_order_relaxed);
    const uint32_t first = n < size_ - r ? n : size_ - r;
    std::memcpy(out, buffer_.data() + r, first);
    std::memcpy(out + first, buffer_.data(), n - first);
    return n;
}

uint32_t SocketIO::RingBuffer::consume(uint32_t n)
{
    const uint32_t have = available();
    if (n > have)
        n = have;
    uint32_t r = read_.load(std::memory_order_relaxed) + n;
    if (r >= size_)
        r -= size_;
    read_.store(r, std::memory_order_release);
    return n;
}

void SocketIO::RingBuffer::dropAll() { read_.store(write_.load(std::memory_order_acquire), std::memory_order_release); }

// ---------------------------------------------------------------- socket I/O

SocketIO::SocketIO(const std::string& name, uint32_t ringSize)
    : rxRing(ringSize), txRing(ringSize), name_(name), handler_(&defaultHandler_),
      listenAddress_(htonl(INADDR_LOOPBACK))
{
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0)
        wakeFds_[0] = wakeFds_[1] = -1;
}

SocketIO::~SocketIO()
{
    closeSocket(wakeFds_[0]);
    closeSocket(wakeFds_[1]);
}

void SocketIO::setEventHandler(EventHandler* handler) { handler_ = handler ? handler : &defaultHandler_; }

bool SocketIO::setListenAddress(const std::string& address)
{
    in_addr a;
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1)
        return false;
    listenAddress_ = a.s_addr;
    return true;
}

void SocketIO::requestStop()
{
    stopRequested_.store(true);
    if (wakeFds_[1] >= 0) {
        const char b = 1;
        (void)!::write(wakeFds_[1], &b, 1);
    }
}

bool SocketIO::pause(int milliseconds)
{
    if (stopRequested_.load())
        return true;
    pollfd p = {wakeFds_[0], POLLIN, 0};
    if (wakeFds_[0] >= 0)
        ::poll(&p, 1, milliseconds);
    else
        ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return stopRequested_.load();
}

void SocketIO::run()
{
    while (!stopRequested_.load()) {
        if (clientSocket_.load() >= 0) {
            serviceConnection();
        } else if (listenSocket_ >= 0) {
            acceptPending();
        } else {
            openListener();
            if (listenSocket_ < 0) {
                // Every port of the range is taken: try again after the pause, and say so once.
                if (!warnedNoPort_ && !quiet_.load()) {
                    std::fprintf(stderr, "%s: warning: no free TCP port in %u..%u, retrying\n", name_.c_str(),
                                 startPort_ & 0xFFFFu, (startPort_ + kPortsPerSearch - 1) & 0xFFFFu);
                    std::fflush(stderr);
                }
                warnedNoPort_ = true;
                failedSearches_.fetch_add(1);
                pause(retryPauseMs_.load());
            }
        }
    }
    if (listenSocket_ >= 0) {
        ::shutdown(listenSocket_, SHUT_RDWR);
        closeSocket(listenSocket_);
        listenSocket_ = -1;
    }
    if (clientSocket_.load() >= 0) {
        drainOutput();
        dropClient();
    }
}

// What the simulation queued before it stopped still goes to the client, so a run that ends right
// after printing shows its last lines there as in its output file; a client that takes nothing
// for a while is left with what it has, rather than holding the end of the run.
void SocketIO::drainOutput()
{
    const int fd = clientSocket_.load();
    auto lastProgress = std::chrono::steady_clock::now();
    while (wireSent_ < wire_.size() || !replies_.empty() || !txRing.isEmpty()) {
        pollfd p = {fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, 20);
        if (n < 0 && errno != EINTR)
            return;
        if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return;
        if (n > 0 && (p.revents & POLLOUT) && sendPending(fd))
            lastProgress = std::chrono::steady_clock::now();
        else if (std::chrono::steady_clock::now() - lastProgress >= kDrainPatience)
            return;
    }
}

void SocketIO::openListener()
{
    for (uint32_t count = 0; count < kPortsPerSearch && !stopRequested_.load(); ++count) {
        const uint16_t port = static_cast<uint16_t>(startPort_ + count);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        const linger off = {0, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        // Lets a restarted simulator take its port back while old connections linger in
        // TIME_WAIT; it never lets two listeners share a port.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = listenAddress_;
        a.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 2) != 0) {
            closeSocket(fd);
            continue;
        }
        socklen_t len = sizeof a;
        const uint32_t bound = ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
        // The port is published after the message, so whoever waits for it finds the message out.
        if (!quiet_.load()) {
            mn::messagePasserPrintf("%s: Listening for serial connection on port %d\n", name_.c_str(),
                                    static_cast<int>(bound));
            std::fflush(stdout);
        }
        boundPort_.store(bound);
        listenSocket_ = fd;
        return;
    }
}

void SocketIO::acceptPending()
{
    if (listenSocket_ < 0)
        return;
    pollfd p[2] = {{listenSocket_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    int n;
    do {
        n = ::poll(p, wakeFds_[0] >= 0 ? 2 : 1, stopRequested_.load() ? 0 : 1000);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 || !(p[0].revents & POLLIN))
        return;
    const int fd = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    clientSocket_.store(fd);
    handler_->onConnect(fd);
}

void SocketIO::dropClient()
{
    const int fd = clientSocket_.load();
    if (fd < 0)
        return;
    // A character half sent goes to the next client whole; answers were this client's.
    if (wireSent_ < wire_.size() && handler_->insideCharacter(wire_.data(), wireSent_))
        --wireSent_;
    replies_.clear();
    handler_->onDisconnect();
    clientSocket_.store(-1);
    closeSocket(fd);
}

// One client at a time: a second one is told so and closed; the first keeps its session.
void SocketIO::refuseNewcomer()
{
    const int fd = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const std::string text = name_ + ": another client is connected to this terminal\r\n";
    (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    closeSocket(fd);
}

// The answers to one receive go out together, at the next pass that may send.
void SocketIO::queueReply(const uint8_t* data, size_t length)
{
    if (clientSocket_.load() >= 0)
        replies_.insert(replies_.end(), data, data + length);
}

bool SocketIO::sendPending(int fd)
{
    if (!replies_.empty()) {
        // An answer waits for the end of a character the socket took half of.
        const bool inside = wireSent_ < wire_.size() && handler_->insideCharacter(wire_.data(), wireSent_);
        const uint8_t* from = inside ? wire_.data() + wireSent_ : replies_.data();
        const ssize_t n = ::send(fd, from, inside ? 1 : replies_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            return false;
        if (inside)
            ++wireSent_;
        else
            replies_.erase(replies_.begin(), replies_.begin() + n);
        return true;
    }
    if (wireSent_ >= wire_.size()) {
        uint8_t buffer[2 * kPass];
        uint32_t m;
        {
            std::lock_guard<std::mutex> lock(txRing.readLock());
            m = txRing.peek(buffer, kPass);
            txRing.consume(m);
        }
        if (m == 0)
            return false;
        uint32_t s = handler_->onSend(buffer, m, sizeof buffer);
        if (s > sizeof buffer)
            s = sizeof buffer;
        wire_.assign(buffer, buffer + s);
        wireSent_ = 0;
    }
    const ssize_t n = ::send(fd, wire_.data() + wireSent_, wire_.size() - wireSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
        wireSent_ += static_cast<size_t>(n);
    return n > 0;
}

void SocketIO::serviceConnection()
{
    const int fd = clientSocket_.load();
    // A client that asks and asks without reading the answers is not read from until it has.
    const bool wantRead = rxRing.freeSpace() > 0 && replies_.size() < kPass;
    const bool wantWrite = wireSent_ < wire_.size() || !replies_.empty() || !txRing.isEmpty();
    pollfd p[3] = {{fd, static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0},
                   {listenSocket_, POLLIN, 0},
                   {wakeFds_[0], POLLIN, 0}};
    // Output queued by the simulation wakes nobody: look again after half a millisecond.
    const timespec wait = {0, 500000};
    const int n = ::ppoll(p, 3, &wait, nullptr);
    if (n <= 0)
        return;
    if (p[0].revents & (POLLERR | POLLNVAL)) {
        dropClient();
        return;
    }
    if (p[0].revents & (POLLIN | POLLHUP)) {
        uint8_t buffer[kPass];
        const uint32_t room = rxRing.freeSpace();
        if (room == 0) {
            // A client that hung up with input still unread: its bytes wait in the socket until
            // the simulation has made room, rather than being dropped with it.
            pause(1);
        } else {
            const ssize_t got = ::recv(fd, buffer, room < kPass ? room : kPass, MSG_DONTWAIT);
            if (got > 0) {
                uint32_t keep = handler_->onReceive(buffer, static_cast<uint32_t>(got));
                if (keep > static_cast<uint32_t>(got))
                    keep = static_cast<uint32_t>(got);
                rxRing.copyIn(buffer, keep);
            } else if (got == 0 ||
                       ((p[0].revents & POLLHUP) && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                dropClient();
                return;
            }
        }
    }
    if (p[0].revents & POLLOUT)
        sendPending(fd);
    if (listenSocket_ >= 0 && (p[1].revents & POLLIN))
        refuseNewcomer();
}
