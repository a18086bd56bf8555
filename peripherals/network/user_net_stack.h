// The user-mode network's protocol stack: the guest's Ethernet ends here. ARP and ICMP echo are
// answered by the stack itself on its own addresses (the gateway, the host alias, the DNS
// aliases); IPv4 is checked, reassembled and fragmented here. The transports that are relayed
// through host sockets plug in as transport handlers. Everything runs on the backend's worker.
#pragma once

#include "peripherals/network/user_net_packet.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace UserNetProxy {

class Stack;

// What a host socket's owner (a relayed flow or connection) is told by the world's event loop.
// A receiver is never deleted inside its own callback: it asks through schedule_delete.
class socket_callback_receiver
{
public:
    explicit socket_callback_receiver(Stack& stack) : stack_(stack) {}
    virtual ~socket_callback_receiver() = default;
    virtual void on_connected() {}
    virtual void on_readable(bool urgent) = 0;
    virtual void on_writable() {}
    virtual void on_timer() = 0;
    virtual bool wants_read() = 0;
    virtual bool wants_write() = 0;
    virtual bool next_timer(uint64_t& deadline) = 0;
    void schedule_delete();
    bool deletion_queued() const { return deletionQueued_; }

protected:
    Stack& stack_;
    bool deletionQueued_ = false;
};

class host_udp_socket
{
public:
    virtual ~host_udp_socket() = default;
    // Addresses in host order.
    virtual void send_to(uint32_t address, uint16_t port, const uint8_t* bytes, int32_t length) = 0;
    // The length of one datagram (0 for an empty one), or -1 when none came.
    virtual int32_t receive_from(uint32_t& address, uint16_t& port, uint8_t* buffer, int32_t size) = 0;
    // Datagrams the host dropped so far because the socket's receive buffer was full.
    virtual uint64_t dropped() const { return 0; }
};

// A host TCP socket; it belongs to its receiver, which deletes it when the connection ends.
class host_tcp_socket
{
public:
    enum State
    {
        Connecting = 0,
        Connected = 1,
        Refused = 2,
        Unreachable = 3,
        TimedOut = 4,
        Failed = 5,  // any other error, or a failed receive, send or shutdown
    };
    virtual ~host_tcp_socket() = default;
    virtual int state() = 0;
    // Status 1: data or nothing yet; 0: end of stream; -1: failed. With an urgent flag, one
    // byte of urgent data is read after the normal data and the flag tells whether it came.
    virtual int32_t receive(uint8_t* buffer, int32_t size, bool* urgent, int& status) = 0;
    // Status 1: sent (count) or full (0); -1: failed.
    virtual int32_t send(const uint8_t* bytes, int32_t length, int flags, int& status) = 0;
    virtual int shutdown_send() = 0;
    // Both directions have ended and nothing more is sent or received: the host's side may be
    // closed now. state() answers as before.
    virtual void release() {}
};

// The host side as the stack sees it.
class real_world_interface
{
public:
    // A socket connecting to address:port (host order) whose events go to the receiver; its
    // buffers are sized to bufferSize unless that is 0. Null: this world relays no TCP.
    virtual host_tcp_socket* connect_tcp(uint32_t, uint16_t, socket_callback_receiver&, uint32_t) { return nullptr; }
    // A socket bound to an ephemeral port whose events go to the receiver; never null.
    virtual host_udp_socket* open_udp(socket_callback_receiver& receiver) = 0;
    virtual ~real_world_interface() = default;
    virtual uint64_t now() = 0;                                         // milliseconds, never going back
    virtual bool send_frame(const uint8_t* frame, int32_t length) = 0;  // towards the guest
    // Whether the frames of one more datagram of any size find room on their way to the guest
    // now; when they do not, the world's wait ends once they do.
    virtual bool guest_has_room() { return true; }
    virtual void dump(const uint8_t* bytes, int32_t length, const char* name) = 0;
    // Something the user should know about the network (a full address pool).
    virtual void warn(const std::string&) {}
};

// A transport relayed through the host (TCP, UDP); addresses in host order.
class transport_handler
{
public:
    virtual ~transport_handler() = default;
    virtual void input(packet_reader& segment, uint32_t source, uint32_t destination, const error_quote& quote) = 0;
};

class UDP;
class DHCPv4;
class TCP;

class Ethernet
{
public:
    explicit Ethernet(Stack& stack) : stack_(stack) {}
    void input(packet_reader& frame);
    void output(const uint8_t* source, const uint8_t* destination, uint16_t etherType, const uint8_t* payload,
                int32_t length);

    uint32_t mtu = 1500;
    uint8_t mac[6] = {};

private:
    Stack& stack_;
};

class ARP
{
public:
    explicit ARP(Stack& stack) : stack_(stack) {}
    void input(packet_reader& packet);
    void output(uint16_t operation, uint32_t senderAddress, const uint8_t* targetMac, uint32_t targetAddress);
    // Sends the datagrams to the destination's MAC, or asks for it and drops them.
    void resolve_and_send(uint32_t sender, uint32_t destination, uint16_t etherType,
                          const std::vector<const packet_buffer*>& packets);
    size_t entries() const { return table_.size(); }
    bool knows(uint32_t address) const { return table_.count(address) != 0; }

private:
    Stack& stack_;
    std::map<uint32_t, std::array<uint8_t, 6>> table_;
};

class IPv4
{
public:
    enum Class
    {
        Outside = 0,
        Broadcast = 1,
        Owned = 2,
        Subnet = 3,
    };
    static constexpr uint32_t kUnknownTotal = 65537;

    explicit IPv4(Stack& stack);
    ~IPv4();
    void set_subnet(uint32_t network, uint32_t prefix);
    void add_dns_server(uint32_t server);
    int classify(uint32_t address) const;
    bool dns_alias_to_server(uint32_t alias, uint32_t& server) const;
    bool dns_server_to_alias(uint32_t server, uint32_t& alias) const;
    bool dns_alias_at(size_t index, uint32_t& alias) const;

    void input(packet_reader& datagram);
    void output(uint32_t source, uint32_t destination, uint8_t protocol, const uint8_t* payload, int32_t length,
                bool fragmentationAllowed);

    uint32_t network = 0, broadcast = 0, address_count = 0, netmask = 0, next_dns_alias = 0;
    uint32_t gateway = 0, host_alias = 0;
    std::vector<uint32_t> host_dns_servers, dns_aliases;
    uint16_t identification = 0;

    size_t reassemblies() const { return fragments_.size(); }

private:
    struct Reassembly;
    using Key = std::tuple<uint32_t, uint32_t, uint16_t>;
    void reassemble(const uint8_t* header, int32_t headerLength, uint16_t flagsOffset, uint8_t ttl,
                    packet_reader& payload, const error_quote& quote, Key key);
    void deliver(uint8_t protocol, packet_reader& payload, uint32_t source, uint32_t destination,
                 const error_quote& quote);

    Stack& stack_;
    std::map<Key, std::unique_ptr<Reassembly>> fragments_;
    uint64_t reassemblySerial_ = 0;
};

class ICMPv4
{
public:
    enum Kind
    {
        TimeExceeded = 0,
        HostUnreachable = 1,
        ProtocolUnreachable = 2,
    };
    explicit ICMPv4(Stack& stack) : stack_(stack) {}
    void input(packet_reader& message, uint32_t source, uint32_t destination, const error_quote& quote);
    void send_error(int kind, const error_quote& quote, uint32_t source);
    void send_echo_reply(packet_buffer& message, uint32_t source, uint32_t destination);

private:
    Stack& stack_;
};

// Bounds on what a guest can make the stack hold; each has an option key.
struct StackLimits
{
    uint32_t arpEntries = 1024;       // "arp.max_entries"
    uint32_t reassemblies = 64;       // "ipv4.max_reassemblies": datagrams being put together
    uint32_t udpFlows = 1024;         // "udp.max_flows"
    uint32_t tcpConnections = 1024;   // "tcp.max_connections"
    bool hostLoopback = false;        // "net.allow_host_loopback": may the guest reach 127.0.0.0/8 and 0.0.0.0/8
};

class Stack
{
public:
    Stack(real_world_interface& world, const std::vector<std::string>& options, uint32_t offload);
    ~Stack();
    // A new offload setting (the guest's driver agreed its features): it holds for the segments,
    // datagrams and connections made from now on.
    void setOffload(uint32_t value);

    real_world_interface& world;
    const std::vector<std::string>& options;
    uint32_t offload;
    StackLimits limits;
    Ethernet ethernet;
    ARP arp;
    IPv4 ipv4;
    ICMPv4 icmpv4;
    std::unique_ptr<UDP> udp_layer;
    std::unique_ptr<DHCPv4> dhcpv4;
    std::unique_ptr<TCP> tcp_layer;
    transport_handler* tcp = nullptr;  // the TCP layer
    transport_handler* udp = nullptr;  // the UDP layer
    std::vector<std::string> domain_search_list;
    // Flows and connections that asked to be deleted, each once; emptied after every frame from
    // the guest and after every dispatch of the world's events.
    std::vector<socket_callback_receiver*> deferred_deletion;
    void empty_deferred_deletion();
};

} // namespace UserNetProxy
