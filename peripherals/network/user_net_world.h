// The host side of the user-mode network as its stack sees it: the world clock (milliseconds
// since the world was made, never going back), frames queued for the guest, packet dumps named
// in KELTRA_USERNET_DUMP, and the event loop's wait, which the backend's wake event ends early.
#pragma once

#include "peripherals/network/user_net_stack.h"

#include <cstdint>
#include <list>
#include <string>

class UserNet;

class UserNetWorld : public UserNetProxy::real_world_interface
{
public:
    explicit UserNetWorld(UserNet& owner);
    ~UserNetWorld() override;

    UserNetProxy::host_udp_socket* open_udp(UserNetProxy::socket_callback_receiver& receiver) override;
    uint64_t now() override { return now_; }
    bool send_frame(const uint8_t* frame, int32_t length) override;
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

private:
    class UdpSocket;
    UserNet& owner_;
    std::list<UdpSocket*> udp_;
    std::string dumpList_;
    uint64_t waitLimit_ = ~0ull;
    uint64_t clockBase_ = 0;  // host monotonic milliseconds when the world was made
    uint64_t now_ = 0;
};
