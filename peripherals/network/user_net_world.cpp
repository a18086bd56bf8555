#include "peripherals/network/user_net_world.h"

#include "framework/host/environment.h"
#include "framework/host/host_queries.h"
#include "peripherals/network/user_net.h"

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
            fd_ = -1;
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
            return 0;
        sockaddr_in from = {};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, static_cast<size_t>(size), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0 || from.sin_family != AF_INET)
            return 0;
        address = ntohl(from.sin_addr.s_addr);
        port = ntohs(from.sin_port);
        return static_cast<int32_t>(n);
    }
    int fd() const { return fd_; }
    UserNetProxy::socket_callback_receiver& receiver() { return receiver_; }

private:
    UserNetWorld& world_;
    UserNetProxy::socket_callback_receiver& receiver_;
    int fd_ = -1;
    std::list<UdpSocket*>::iterator at_;
};

UserNetProxy::host_udp_socket* UserNetWorld::open_udp(UserNetProxy::socket_callback_receiver& receiver)
{
    return new UdpSocket(*this, receiver);
}

UserNetWorld::UserNetWorld(UserNet& owner) : owner_(owner), clockBase_(monotonicMs())
{
    mn::readEnvironmentVariable("KELTRA_USERNET_DUMP", dumpList_);
}

// Sockets still open belong to flows the stack deletes first; none is left by then.
UserNetWorld::~UserNetWorld() = default;

bool UserNetWorld::send_frame(const uint8_t* frame, int32_t length)
{
    return length > 0 && owner_.queueReceived(frame, static_cast<uint32_t>(length));
}

void UserNetWorld::warn(const std::string& text) { owner_.warnFromWorker(text); }

void UserNetWorld::limitWait(uint64_t deadline)
{
    // A deadline that has come already waits zero.
    const uint64_t wait = deadline <= now_ ? 0 : deadline - now_;
    waitLimit_ = std::min(waitLimit_, wait);
}

bool UserNetWorld::runOnce(int wakeEvent)
{
    std::vector<pollfd> fds(1, pollfd{wakeEvent, POLLIN, 0});
    std::vector<UdpSocket*> sockets(udp_.begin(), udp_.end());
    for (UdpSocket* s : sockets) {
        uint64_t deadline = 0;
        if (s->receiver().next_timer(deadline))
            limitWait(deadline);
        fds.push_back(pollfd{s->fd(), static_cast<short>(s->receiver().wants_read() ? POLLIN : 0), 0});
    }
    const uint64_t limit = std::min<uint64_t>(waitLimit_, 2147483647u);
    waitLimit_ = ~0ull;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(limit));
    if (ready == 0) {
        now_ += limit;
    } else {
        const uint64_t measured = monotonicMs() - clockBase_;
        now_ = std::max(now_, measured);
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        (void)!::read(wakeEvent, &count, sizeof count);
    }
    // The sockets of this round stay until the deferred deletions after the walk.
    for (size_t i = 0; i < sockets.size(); ++i) {
        UserNetProxy::socket_callback_receiver& r = sockets[i]->receiver();
        if ((fds[i + 1].revents & POLLIN) && r.wants_read())
            r.on_readable(false);
        uint64_t deadline = 0;
        if (r.next_timer(deadline) && deadline <= now_)
            r.on_timer();
    }
    if (UserNetProxy::Stack* stack = owner_.stack())
        stack->empty_deferred_deletion();
    return true;
}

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
    for (std::string entry; std::getline(list, entry, ',');)
        if (entry == name) {
            const std::string text = dumpText(now_, bytes, length, name);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            return;
        }
}
