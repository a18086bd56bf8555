/*
 * Gives the user-mode network its host side: UDP and TCP sockets, port listeners, a millisecond
 * clock and traffic dumps. runOnce drives it: it collects deadlines and wanted events from the
 * sockets' receivers, polls, advances the clock, calls the receivers back and empties the deferred
 * deletions last. Open sockets enter themselves in the world's lists and leave them when
 * destroyed. The sockets are non-blocking, so a round does its waiting in the poll. The clock
 * moves once a round, right after that poll, so the deadlines of one round are compared with the
 * same time.
 */
#include "peripherals/network/user_net_world.h"

#include "framework/host/environment.h"
#include "framework/host/host_queries.h"
#include "peripherals/network/user_net.h"
#include "peripherals/network/user_net_tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

uint64_t monotonicMs() { return mn::monotonicNanoseconds() / 1000000u; }

} // namespace

// A flow's host socket, bound to a port the host picks. It is listed in the world's udp_ exactly
// while it has a descriptor, and the list is what gets it polled and its receiver's timer run.
class UserNetWorld::UdpSocket : public UserNetProxy::host_udp_socket
{
public:
    UdpSocket(UserNetWorld& world, UserNetProxy::socket_callback_receiver& receiver)
        : world_(world), receiver_(receiver)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in any = {};
        any.sin_family = AF_INET;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            ::close(fd_);
            // From here on -1 stands for a socket that could not be opened; the methods test for
            // it instead of the constructor failing.
            fd_ = -1;
        }
        if (fd_ >= 0) {
            // Room for a burst of replies while the worker is away (the host caps it at
            // net.core.rmem_max).
            const int size = kReceiveBuffer;
            (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        // One that could not be opened never has events and sends nothing.
        if (fd_ >= 0)
            at_ = world_.udp_.insert(world_.udp_.begin(), this);
    }
    ~UdpSocket() override
    {
        if (fd_ >= 0) {
            world_.udp_.erase(at_);
            ::close(fd_);
        }
    }
    void send_to(uint32_t address, uint16_t port, const uint8_t* bytes, int32_t length) override
    {
        if (fd_ < 0)
            return;
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(address);
        to.sin_port = htons(port);
        (void)::sendto(fd_, bytes, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
    }
    int32_t receive_from(uint32_t& address, uint16_t& port, uint8_t* buffer, int32_t size) override
    {
        if (fd_ < 0)
            return -1;
        sockaddr_in from = {};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, static_cast<size_t>(size), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        // An empty queue and an error both end here as -1. A datagram without payload is valid and
        // returns 0, so callers must not take 0 for "nothing there".
        if (n < 0 || from.sin_family != AF_INET)
            return -1;
        address = ntohl(from.sin_addr.s_addr);
        port = ntohs(from.sin_port);
        return static_cast<int32_t>(n);
    }
    uint64_t dropped() const override
    {
        // The kernel's own count for the socket, which also covers the end of a burst that no
        // later datagram follows.
        uint32_t info[SK_MEMINFO_VARS] = {};
        socklen_t length = sizeof info;
        // The kernel writes back how many bytes it filled in. The drop counter is taken only if
        // that reaches past its start, so a kernel that reports fewer counters yields 0.
        if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
            length <= SK_MEMINFO_DROPS * sizeof(uint32_t))
            return 0;
        return info[SK_MEMINFO_DROPS];
    }
    int fd() const { return fd_; }
    UserNetProxy::socket_callback_receiver& receiver() { return receiver_; }

private:
    static constexpr int kReceiveBuffer = 8 << 20;  // bytes asked for (the kernel counts its overhead in double that)

    UserNetWorld& world_;
    UserNetProxy::socket_callback_receiver& receiver_;
    int fd_ = -1;
    std::list<UdpSocket*>::iterator at_;
};

// A stream socket whose state_ tells how its connection stands. Being listed and having a
// descriptor are separate things here: after release() the descriptor is gone but the entry in
// tcp_ remains until destruction.
class UserNetWorld::TcpSocket : public UserNetProxy::host_tcp_socket
{
public:
    // Over an accepted socket (connected) or one that is still to connect.
    TcpSocket(UserNetWorld& world, UserNetProxy::socket_callback_receiver& receiver, int fd, int state)
        : world_(world), receiver_(&receiver), fd_(fd), state_(state)
    {
        if (fd_ >= 0)
            at_ = world_.tcp_.insert(world_.tcp_.begin(), this);
        else
            state_ = Failed;
        listed_ = fd_ >= 0;
    }
    ~TcpSocket() override
    {
        // Tested by listed_ and not by fd_, because a released socket has no descriptor but must
        // still leave the list.
        if (listed_)
            world_.tcp_.erase(at_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The descriptor goes at once; the socket stays listed, since the world's walk over its
    // sockets is what runs the connection's timers until it ends.
    void release() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        // With -1 the poll skips this socket, and receive, send and shutdown_send report failure.
        fd_ = -1;
    }
    int state() override { return state_; }
    // Status is 1 while the stream is open, 0 at its end and -1 on failure. A return of 0 with
    // status 1 therefore means that nothing is waiting now. With urgent given, the call also tries
    // to fetch the urgent byte and sets *urgent to whether it got one.
    int32_t receive(uint8_t* buffer, int32_t size, bool* urgent, int& status) override
    {
        status = 1;
        if (fd_ < 0 || state_ != Connected) {
            status = -1;
            return 0;
        }
        int32_t count = 0;
        // One byte of the buffer is held back for the urgent byte: with size 1000, at most 999
        // ordinary bytes are read.
        const int32_t normal = urgent ? size - 1 : size;
        if (normal > 0) {
            const ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(normal), MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                status = -1;
                state_ = Failed;
                return 0;
            }
            if (n == 0) {
                status = 0;
                return 0;
            }
            count = n > 0 ? static_cast<int32_t>(n) : 0;
        }
        if (!urgent)
            return count;
        *urgent = false;
        // The urgent byte goes right behind the ordinary ones, so when *urgent is true it is the
        // last byte of the returned count.
        const ssize_t n = ::recv(fd_, buffer + count, 1, MSG_OOB | MSG_DONTWAIT);
        if (n == 1) {
            *urgent = true;
            return count + 1;
        }
        // No urgent byte (any more) is not a failure of the stream.
        return count;
    }
    // May take fewer bytes than offered; the caller has to keep the rest. A full host buffer gives
    // 0 with status 1, which means trying again once the socket is writable, while status -1 is
    // final.
    int32_t send(const uint8_t* bytes, int32_t length, int flags, int& status) override
    {
        status = 1;
        if (fd_ < 0 || state_ != Connected) {
            status = -1;
            return 0;
        }
        // The low eight bits of flags go to the host's send as they are. MSG_NOSIGNAL turns a
        // write to a broken connection into an error return instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = ::send(fd_, bytes, static_cast<size_t>(length), (flags & 0xFF) | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                writeBlocked_ = true;
                return 0;
            }
            status = -1;
            state_ = Failed;
            return 0;
        }
        return static_cast<int32_t>(n);
    }
    int shutdown_send() override
    {
        const int r = fd_ < 0 ? -1 : ::shutdown(fd_, SHUT_WR);
        if (r != 0)
            state_ = Failed;
        return r;
    }
    // The end of a connect: the state from the socket's error.
    void connected()
    {
        // SO_ERROR holds the outcome of a non-blocking connect, 0 for success. Reading it also
        // clears it, so it is fetched once and kept as state_.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        state_ = stateOf(error);
    }
    // Maps an errno value to a socket state, both for the immediate result of connect() and for
    // the later one read by connected().
    static int stateOf(int error)
    {
        switch (error) {
        case 0:
            return Connected;
        case EINPROGRESS:
            return Connecting;
        case ECONNREFUSED:
            return Refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return Unreachable;
        case ETIMEDOUT:
            return TimedOut;
        default:
            return Failed;
        }
    }
    void setState(int state) { state_ = state; }
    // An accepted socket exists before its connection does, so the receiver is a pointer that can
    // be changed.
    void setReceiver(UserNetProxy::socket_callback_receiver& receiver) { receiver_ = &receiver; }
    int fd() const { return fd_; }
    UserNetProxy::socket_callback_receiver& receiver() { return *receiver_; }

private:
    UserNetWorld& world_;
    UserNetProxy::socket_callback_receiver* receiver_;
    int fd_ = -1;
    int state_;
    bool writeBlocked_ = false;
    bool listed_ = false;
    std::list<TcpSocket*>::iterator at_;
};

// Returns a socket object even on failure; the caller learns of the failure from state(). A
// connect still in progress starts as Connecting and is finished by runOnce.
UserNetProxy::host_tcp_socket* UserNetWorld::connect_tcp(uint32_t address, uint16_t port,
                                                        UserNetProxy::socket_callback_receiver& receiver,
                                                        uint32_t bufferSize)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return new TcpSocket(*this, receiver, -1, UserNetProxy::host_tcp_socket::Failed);
    // 0 keeps the host's default sizes. The cap keeps the value within an int, and the sizes are
    // set before connect() because TCP settles its window scaling in the handshake.
    if (bufferSize != 0) {
        const int size = static_cast<int>(std::min<uint32_t>(bufferSize, 1u << 30));
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // errno means something only after a failed call, so success is passed on as 0.
    return new TcpSocket(*this, receiver, fd, TcpSocket::stateOf(r == 0 ? 0 : errno));
}

// Returns the port really bound, or 0 on failure. The guest address and port are stored with the
// listener and used for each connection it accepts.
uint32_t UserNetWorld::addListener(uint32_t hostAddress, uint32_t hostPort, uint32_t guestAddress,
                                   uint32_t guestPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        owner_.warningStream() << "Unable to create tcp listener socket" << std::flush;
        return 0;
    }
    // Lets the port be bound again while old connections on it are still in TIME_WAIT.
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    char text[INET_ADDRSTRLEN] = "";
    const in_addr a = {htonl(hostAddress)};
    if (!::inet_ntop(AF_INET, &a, text, sizeof text)) {
        owner_.warningStream() << "couldn't convert ip address to string!" << std::flush;
        std::snprintf(text, sizeof text, "BAD ADDRESS");
    }
    const bool any = std::string(text) == "0.0.0.0";
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(hostAddress);
    // The port asked for, or one of the 99 after it when that is taken; port 0 lets the host choose.
    uint32_t port = hostPort;
    bool bound = false;
    // Asking for 8080 tries 8080 to 8179 at most; asking for 65500 stops after 65535. A request
    // above 65535 never enters the loop and fails.
    for (int tries = 0; tries < 100 && port <= 65535; ++tries, ++port) {
        at.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
            bound = true;
            break;
        }
        if (any)
            owner_.warningStream() << "Unable to bind to port '" << port << "'" << std::flush;
        else
            owner_.warningStream() << "Unable to bind to '" << text << ":" << port << "'" << std::flush;
        // Port 0 already left the choice to the host, so counting on to port 1 would make no
        // sense.
        if (port == 0)
            break;
    }
    socklen_t length = sizeof at;
    if (!bound) {
        ::close(fd);
        return 0;
    }
    // getsockname overwrites at with the bound address, which is how the port chosen for a request
    // of 0 becomes known.
    if (::listen(fd, 5) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        if (any)
            owner_.warningStream() << "Failed to launch tcp listener on port '" << port << "'" << std::flush;
        else
            owner_.warningStream() << "Failed to launch tcp listener on '" << text << ":" << port << "'"
                                   << std::flush;
        ::close(fd);
        return 0;
    }
    // The list owns the descriptor from here on; the world's destructor closes it.
    listeners_.push_back(Listener{fd, guestAddress, guestPort});
    return ntohs(at.sin_port);
}

// Takes one waiting connection from a listener and opens it towards the guest. Further waiting
// ones keep the listener readable, so the next poll returns for them.
void UserNetWorld::accept(const Listener& listener)
{
    UserNetProxy::Stack* stack = owner_.stack();
    sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again.
    const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (!stack || !stack->tcp_layer) {
        ::close(fd);
        return;
    }
    uint32_t remote = ntohl(peer.sin_addr.s_addr);
    if (remote == 0x7F000001)
        remote = stack->ipv4.host_alias;  // the host as the guest knows it
    // The connection takes the socket over; until it exists the socket answers to a stand-in.
    struct Nobody : UserNetProxy::socket_callback_receiver
    {
        using socket_callback_receiver::socket_callback_receiver;
        void on_readable(bool) override {}
        void on_timer() override {}
        bool wants_read() override { return false; }
        bool wants_write() override { return false; }
        bool next_timer(uint64_t&) override { return false; }
    } nobody(*stack);
    // The constructor adds the socket to tcp_, but runOnce walks a copy made earlier, so it is
    // first polled in the next round.
    TcpSocket* socket = new TcpSocket(*this, nobody, fd, UserNetProxy::host_tcp_socket::Connected);
    UserNetProxy::TCP::connection* c =
        stack->tcp_layer->accept(listener.guestAddress, remote, static_cast<uint16_t>(listener.guestPort),
                                 ntohs(peer.sin_port), socket);
    // A null result means the socket has been deleted, so it must not be touched. Otherwise the
    // receiver has to be replaced before returning, because nobody is a local that ends with this
    // function.
    if (c) {
        socket->setReceiver(*c);
        c->transmit(0);  // its SYN towards the guest
    }
}

UserNetProxy::host_udp_socket* UserNetWorld::open_udp(UserNetProxy::socket_callback_receiver& receiver)
{
    // The caller owns the result, which is never null; if the host refused a socket, the object
    // simply does nothing.
    return new UdpSocket(*this, receiver);
}

// Times are counted from clockBase_, so the measured clock starts near 0.
UserNetWorld::UserNetWorld(UserNet& owner) : owner_(owner), clockBase_(monotonicMs())
{
    // Holds a comma-separated list of the dump names to print, such as "udpin,udpout".
    mn::readEnvironmentVariable("KELTRA_USERNET_DUMP", dumpList_);
}

// Sockets still open belong to flows and connections the stack deletes first; none is left by then.
UserNetWorld::~UserNetWorld()
{
    for (const Listener& l : listeners_)
        ::close(l.fd);
}

bool UserNetWorld::send_frame(const uint8_t* frame, int32_t length)
{
    // False for an empty frame or when the owner's queue does not take it.
    return length > 0 && owner_.queueReceived(frame, static_cast<uint32_t>(length));
}

// Asks for room for the largest frame, as the size of the next one is not known here.
bool UserNetWorld::guest_has_room() { return owner_.receiveRoom(FrameRing::kMaxPayload); }

void UserNetWorld::warn(const std::string& text) { owner_.warnFromWorker(text); }

// Lowers the coming poll's wait to the nearest deadline seen. With now_ at 1000, deadlines of 1500
// and 1018 leave a wait of 18.
void UserNetWorld::limitWait(uint64_t deadline)
{
    // A deadline that has come already waits zero.
    const uint64_t wait = deadline <= now_ ? 0 : deadline - now_;
    waitLimit_ = std::min(waitLimit_, wait);
}

// Runs one round of the network. The fds array holds the wake event, then the UDP sockets, the
// streams and the listeners; the walks after the poll find their entries by position, so each
// socket gets a slot even when it wants no events.
bool UserNetWorld::runOnce(int wakeEvent)
{
    std::vector<pollfd> fds(1, pollfd{wakeEvent, POLLIN, 0});
    // Copies, because the callbacks below can open sockets and so change the lists. What is opened
    // during this round is handled from the next one on.
    std::vector<UdpSocket*> sockets(udp_.begin(), udp_.end());
    for (UdpSocket* s : sockets) {
        uint64_t deadline = 0;
        if (s->receiver().next_timer(deadline))
            limitWait(deadline);
        fds.push_back(pollfd{s->fd(), static_cast<short>(s->receiver().wants_read() ? POLLIN : 0), 0});
    }
    std::vector<TcpSocket*> streams(tcp_.begin(), tcp_.end());
    for (TcpSocket* s : streams) {
        UserNetProxy::socket_callback_receiver& r = s->receiver();
        uint64_t deadline = 0;
        if (r.next_timer(deadline))
            limitWait(deadline);
        short events = 0;
        // A socket becomes writable when its connect ends. The receiver's wishes do not count
        // before then.
        if (s->state() == UserNetProxy::host_tcp_socket::Connecting) {
            events = POLLOUT;
        } else {
            // POLLPRI reports urgent data, which is read by a separate call below.
            if (r.wants_read())
                events |= POLLIN | POLLPRI;
            if (r.wants_write())
                events |= POLLOUT;
        }
        // A socket nobody waits on is left out, so that a hang-up it reports cannot spin the loop.
        fds.push_back(pollfd{events ? s->fd() : -1, events, 0});
    }
    const size_t firstListener = fds.size();
    for (const Listener& l : listeners_)
        fds.push_back(pollfd{l.fd, POLLIN, 0});
    // poll() takes an int of milliseconds. With no deadline waitLimit_ is all ones, and the cap
    // keeps the cast from turning negative.
    const uint64_t limit = std::min<uint64_t>(waitLimit_, 2147483647u);
    // Reset before the callbacks, so that a limitWait() made during them counts for the next
    // round.
    waitLimit_ = ~0ull;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(limit));
    if (ready == 0) {
        // After a timeout the clock advances by exactly the time asked for. With now_ at 1000 and
        // a deadline of 1018 it lands on 1018 and the timer fires, where a measured value rounded
        // down to 1017 would miss it.
        now_ += limit;
    } else {
        const uint64_t measured = monotonicMs() - clockBase_;
        // Adding limit may have put now_ slightly ahead of the measured time; the maximum keeps
        // the clock from going back.
        now_ = std::max(now_, measured);
    }
    // The wake event stays readable until it is read, and every later poll would return at once.
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        (void)!::read(wakeEvent, &count, sizeof count);
    }
    // The sockets of this round stay until the deferred deletions after the walk.
    for (size_t i = 0; i < sockets.size(); ++i) {
        UserNetProxy::socket_callback_receiver& r = sockets[i]->receiver();
        // wants_read() is asked again because a socket served earlier in this walk may have filled
        // the guest's queue.
        if ((fds[i + 1].revents & POLLIN) && r.wants_read())
            r.on_readable(false);
        uint64_t deadline = 0;
        // The deadline is fetched anew after reading. A flow whose idle time ran out just as a
        // reply was relayed has a later deadline by now and lives on.
        if (!r.deletion_queued() && r.next_timer(deadline) && deadline <= now_)
            r.on_timer();
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        TcpSocket* s = streams[i];
        UserNetProxy::socket_callback_receiver& r = s->receiver();
        const short revents = fds[1 + sockets.size() + i].revents;
        if (s->state() == UserNetProxy::host_tcp_socket::Connecting) {
            // A failed connect may show as an error or a hang-up. on_connected() is called for
            // success and failure alike, with the state already set to tell them apart.
            if (revents & (POLLOUT | POLLERR | POLLHUP)) {
                s->connected();
                r.on_connected();
            }
        } else {
            // Each callback can queue the connection's deletion or change what it wants, so both
            // are tested again before the next one.
            if ((revents & POLLPRI) && !r.deletion_queued() && r.wants_read())
                r.on_readable(true);
            // Errors and hang-ups are passed on as readable and writable too, since the failure
            // itself comes out of the recv() or send() that follows.
            if ((revents & (POLLIN | POLLHUP | POLLERR)) && !r.deletion_queued() && r.wants_read())
                r.on_readable(false);
            if ((revents & (POLLOUT | POLLHUP | POLLERR)) && !r.deletion_queued() && r.wants_write())
                r.on_writable();
        }
        uint64_t deadline = 0;
        if (!r.deletion_queued() && r.next_timer(deadline) && deadline <= now_)
            r.on_timer();
    }
    for (size_t i = 0; i < listeners_.size(); ++i)
        if (fds[firstListener + i].revents & POLLIN)
            accept(listeners_[i]);
    // Done last, because sockets and streams still hold plain pointers to what may be deleted
    // here.
    if (UserNetProxy::Stack* stack = owner_.stack())
        stack->empty_deferred_deletion();
    return true;
}

// Formats the bytes as rows of 16 with offset, hex and text. 20 bytes give the rows 000000 and
// 000010, the second with 4 bytes.
std::string UserNetWorld::dumpText(uint64_t now, const uint8_t* bytes, int32_t length, const char* name)
{
    std::string out;
    char line[128];
    std::snprintf(line, sizeof line, "#%llu %s:\n", static_cast<unsigned long long>(now), name);
    out += line;
    for (int32_t at = 0; at < length; at += 16) {
        std::snprintf(line, sizeof line, "%06x  ", static_cast<unsigned>(at));
        out += line;
        const int32_t n = std::min(16, length - at);
        for (int32_t i = 0; i < 16; ++i) {
            if (i < n) {
                std::snprintf(line, sizeof line, " %02x", bytes[at + i]);
                out += line;
            } else {
                // As wide as one hex byte, so the text column of a short last row stays aligned.
                out += "   ";
            }
        }
        out += " | ";
        for (int32_t i = 0; i < n; ++i)
            out += std::isprint(bytes[at + i]) ? static_cast<char>(bytes[at + i]) : '.';
        out += " |\n";
    }
    return out;
}

void UserNetWorld::dump(const uint8_t* bytes, int32_t length, const char* name)
{
    if (dumpList_.empty())
        return;
    std::istringstream list(dumpList_);
    // An entry has to match the name exactly: a space after a comma belongs to the entry and
    // prevents the match.
    for (std::string entry; std::getline(list, entry, ',');)
        if (entry == name) {
            const std::string text = dumpText(now_, bytes, length, name);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            // Leaving at the first match prints the bytes once even if the list names them twice.
            return;
        }
}
