// The host side of the user-mode network as its stack sees it: the world clock (milliseconds
// since the world was made, never going back), frames queued for the guest, packet dumps named
// in KELTRA_USERNET_DUMP, and the event loop's wait, which the backend's wake event ends early.
#pragma once

#include "peripherals/network/user_net_stack.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

class UserNet;

class UserNetWorld : public UserNetProxy::real_world_interface
{
public:
    explicit UserNetWorld(UserNet& owner);
    ~UserNetWorld() override;

    UserNetProxy::host_udp_socket* open_udp(UserNetProxy::socket_callback_receiver& receiver) override;
    UserNetProxy::host_tcp_socket* connect_tcp(uint32_t address, uint16_t port,
                                               UserNetProxy::socket_callback_receiver& receiver,
                                               uint32_t bufferSize) override;
    // A port forward: listens on host address:port (host order; port 0 lets the host choose) and
    // opens each accepted connection towards guest address:port. The port bound, or 0 (said on
    // the warning stream).
    uint32_t addListener(uint32_t hostAddress, uint32_t hostPort, uint32_t guestAddress, uint32_t guestPort);
    uint64_t now() override { return now_; }
    bool send_frame(const uint8_t* frame, int32_t length) override;
    bool guest_has_room() override;
    void dump(const uint8_t* bytes, int32_t length, const char* name) override;
    void warn(const std::string& text) override;

    // One round of the event loop: one wait covers the wake event (an eventfd), every host
    // socket and the earliest timer; then the clock moves, and every socket's events and due
    // timers are dispatched, followed by the stack's deferred deletions. Always true.
    bool runOnce(int wakeEvent);
    // The longest the next wait may take, in milliseconds; all ones: no timer.
    void limitWait(uint64_t deadline);

    // The dump text of one packet, as printed.
    static std::string dumpText(uint64_t now, const uint8_t* bytes, int32_t length, const char* name);

    size_t udpSockets() const { return udp_.size(); }
    size_t tcpSockets() const { return tcp_.size(); }

private:
    class UdpSocket;
    class TcpSocket;
    struct Listener
    {
        int fd;
        uint32_t guestAddress;
        uint32_t guestPort;
    };
    void accept(const Listener& listener);
    UserNet& owner_;
    std::list<UdpSocket*> udp_;
    std::list<TcpSocket*> tcp_;
    std::vector<Listener> listeners_;
    std::string dumpList_;
    uint64_t waitLimit_ = ~0ull;
    uint64_t clockBase_ = 0;  // host monotonic milliseconds when the world was made
    uint64_t now_ = 0;
};
