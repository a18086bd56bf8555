// Frames from a guest into the user-mode network stack over a world that keeps its replies:
// each input is a run of frames (a two-byte length before each), so fragments of one datagram
// can meet, and DHCP requests reach the server. Nothing may fault, every reply must be a whole frame with a valid IPv4 header
// checksum, and the stack's tables must stay within their limits.
#include "peripherals/network/ethernet_frame.h"
#include "peripherals/network/user_net_stack.h"
#include "peripherals/network/user_net_tcp.h"
#include "peripherals/network/user_net_udp.h"

#include <cstdlib>
#include <cstring>

namespace {

uint16_t sum16(const uint8_t* p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        s += p[i] << 8 | p[i + 1];
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint16_t>(~s);
}

struct Udp : UserNetProxy::host_udp_socket
{
    void send_to(uint32_t, uint16_t, const uint8_t*, int32_t) override {}
    int32_t receive_from(uint32_t&, uint16_t&, uint8_t*, int32_t) override { return -1; }
};

// A host peer that accepts at once, takes everything and sends a little back, so that guest
// segments reach connections in every phase.
struct Tcp : UserNetProxy::host_tcp_socket
{
    int reads = 0;
    int state() override { return Connected; }
    int32_t receive(uint8_t* buffer, int32_t size, bool* urgent, int& status) override
    {
        if (urgent)
            *urgent = false;
        status = reads < 3 ? 1 : 0;
        if (reads++ >= 3 || size <= 0)
            return 0;
        const int32_t n = std::min<int32_t>(size, 700);
        std::memset(buffer, 'x', static_cast<size_t>(n));
        return n;
    }
    int32_t send(const uint8_t*, int32_t length, int, int& status) override
    {
        status = 1;
        return length;
    }
    int shutdown_send() override { return 0; }
};

struct World : UserNetProxy::real_world_interface
{
    std::vector<UserNetProxy::socket_callback_receiver*> tcp;
    UserNetProxy::host_tcp_socket* connect_tcp(uint32_t, uint16_t, UserNetProxy::socket_callback_receiver& r,
                                               uint32_t) override
    {
        tcp.push_back(&r);
        return new Tcp;
    }
    UserNetProxy::host_udp_socket* open_udp(UserNetProxy::socket_callback_receiver&) override { return new Udp; }
    uint64_t clock = 0;
    uint64_t now() override { return clock += 7; }
    bool send_frame(const uint8_t* f, int32_t n) override
    {
        if (n < 14)
            std::abort();
        if (f[12] == 0x08 && f[13] == 0x00 && (n < 34 || sum16(f + 14, 20) != 0))
            std::abort();
        return true;
    }
    void dump(const uint8_t*, int32_t, const char*) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World world;
    const std::vector<std::string> options = {"arp.max_entries", "8", "ipv4.max_reassemblies", "4", "udp.max_flows", "16",
                                              "tcp.max_connections", "8"};
    UserNetProxy::Stack stack(world, options, 0);
    stack.ipv4.set_subnet(0xAC143300, 24);
    const uint8_t mac[6] = {defaultMacPrefix[0], defaultMacPrefix[1], defaultMacPrefix[2], 0xEF, 0xFF, 0xFF};
    std::memcpy(stack.ethernet.mac, mac, 6);
    stack.ipv4.add_dns_server(0x0A000001);
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t n = std::min<size_t>(static_cast<size_t>(data[at] << 8 | data[at + 1]), size - at - 2);
        UserNetProxy::packet_reader frame(data + at + 2, static_cast<int32_t>(n));
        stack.ethernet.input(frame);
        stack.empty_deferred_deletion();
        // The host side moves too: whatever a connection waits for happens once per frame.
        if (stack.tcp_layer->connections() != 0)
            for (UserNetProxy::socket_callback_receiver* r : std::vector<UserNetProxy::socket_callback_receiver*>(world.tcp)) {
                uint64_t deadline;
                if (stack.tcp_layer->has(r)) {
                    if (r->next_timer(deadline) && deadline <= world.clock)
                        r->on_timer();
                    if (!r->deletion_queued() && r->wants_write())
                        r->on_writable();
                    if (!r->deletion_queued() && r->wants_read())
                        r->on_readable(false);
                }
            }
        stack.empty_deferred_deletion();
        at += 2 + n;
    }
    if (stack.arp.entries() > 8 || stack.ipv4.reassemblies() > 4 || stack.udp_layer->flows() > 16 ||
        stack.tcp_layer->connections() > 8)
        std::abort();
    return 0;
}
