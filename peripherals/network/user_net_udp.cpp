/*
 * Moves datagrams between the guest and host sockets. Input checks a guest datagram and sends it
 * on through the flow kept for its source address and port, making one when there is none. A flow
 * enters itself in the handler's table when constructed and leaves it when destroyed, so the
 * table's raw pointers match the living flows. Replies arrive in on_readable, which filters them
 * by peer and passes them to output.
 */
#include "peripherals/network/user_net_udp.h"

#include "peripherals/network/user_net_dhcp.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace UserNetProxy {

// Each deletion erases the flow's own entry, so begin() is taken afresh every time and the loop
// ends with an empty table.
UDP::~UDP()
{
    // Flows still open are deleted here, while the table they leave exists.
    while (!flows_.empty())
        delete flows_.begin()->second;
}

void UDP::input(packet_reader& segment, uint32_t source, uint32_t destination, const error_quote& quote)
{
    stack_.world.dump(segment.current(), segment.remaining(), "udpin");
    const uint8_t* start = segment.current();
    const int32_t received = segment.remaining();
    const uint16_t sourcePort = segment.read_u16();
    const uint16_t destinationPort = segment.read_u16();
    const uint16_t length = segment.read_u16();
    const uint16_t checksum = segment.read_u16();
    // The header's length counts its own 8 bytes and may be less than what arrived; the surplus is
    // cut off below.
    if (length > received || length < 8)
        return;
    segment.shorten(length - 8);
    // A checksum field of 0 means the sender computed none, so there is nothing to verify.
    if (checksum != 0 && pseudo_header_checksum(source, destination, 17, start, length) != 0)
        return;
    const int cls = stack_.ipv4.classify(destination);
    bool dns = false;
    if (cls != IPv4::Outside) {
        // This comes before the test for source 0 below, because a DHCP client has no address yet
        // when it asks for one.
        if (sourcePort == 68 && destinationPort == 67 &&
            (cls == IPv4::Broadcast || destination == stack_.ipv4.gateway)) {
            stack_.dhcpv4->input(segment, source, destination);
            return;
        }
        uint32_t server = 0;
        if (destinationPort != 53 || !stack_.ipv4.dns_alias_to_server(destination, server))
            return;
        destination = server;  // the host's resolver, loopback or not
        dns = true;
    } else if (isHostLoopback(destination) && !stack_.limits.hostLoopback) {
        stack_.icmpv4.send_error(ICMPv4::HostUnreachable, quote, stack_.ipv4.gateway);
        return;
    }
    if (source == 0)
        return;

    auto it = flows_.find({source, sourcePort});
    connection* flow = it == flows_.end() ? nullptr : it->second;
    if (!flow) {
        // The limit stops new flows only; a guest port that already has one keeps sending.
        if (flows_.size() >= stack_.limits.udpFlows) {
            stack_.icmpv4.send_error(ICMPv4::HostUnreachable, quote, stack_.ipv4.gateway);
            return;
        }
        flow = new connection(*this, source, sourcePort, dns);
    }
    flow->send(destination, destinationPort, segment.current(), segment.remaining());
}

void UDP::output(uint32_t source, uint32_t destination, uint16_t sourcePort, uint16_t destinationPort,
                 const uint8_t* data, int32_t length)
{
    packet_buffer d;
    d.append_u16(sourcePort);
    d.append_u16(destinationPort);
    d.append_u16(static_cast<uint16_t>(length + 8));
    d.append_u16(0);
    d.append_bytes(data, length);
    const uint16_t sum = pseudo_header_checksum(source, destination, 17, d.data(), d.length());
    // On the wire 0 would mean that no checksum was computed.
    d.write_u16(6, sum == 0 ? 0xFFFF : sum);  // a computed 0 is sent as all ones
    stack_.world.dump(d.data(), d.length(), "udpout");
    stack_.ipv4.output(source, destination, 17, d.data(), d.length(), !noFragmentation);
}

UDP::connection::connection(UDP& handler, uint32_t guestAddress, uint16_t guestPort, bool dnsRelay)
    : socket_callback_receiver(handler.stack_), handler_(handler), guestAddress_(guestAddress), guestPort_(guestPort),
      dnsRelay_(dnsRelay), lastActivity_(handler.stack_.world.now())
{
    handler_.flows_[{guestAddress, guestPort}] = this;
    socket_.reset(handler_.stack_.world.open_udp(*this));
}

UDP::connection::~connection()
{
    handler_.flows_.erase({guestAddress_, guestPort_});
    // The socket refers back to this flow as its receiver, so it goes while the flow still exists.
    socket_.reset();
}

void UDP::connection::send(uint32_t destination, uint16_t port, const uint8_t* data, int32_t length)
{
    // A flow answers only to the peers it has spoken to; a guest that speaks to more than it
    // keeps still hears from the ones it spoke to last.
    const std::pair<uint32_t, uint16_t> peer{destination, port};
    auto known = peers_.find(peer);
    if (known == peers_.end()) {
        // The stamps in peers_ come from sends_, so the smallest marks the peer longest unused.
        // With peers 1 to 256 sent to in order and then peer 1 again (stamp 257), a new peer
        // pushes out peer 2 and gets stamp 258.
        if (peers_.size() >= kPeers)
            peers_.erase(std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            }));
        known = peers_.emplace(peer, 0).first;
    }
    known->second = ++sends_;
    if (socket_)
        socket_->send_to(destination, port, data, length);
    lastActivity_ = stack_.world.now();
}

void UDP::connection::on_readable(bool)
{
    // Every datagram waiting is taken, up to a round's bound: one per round lets the host
    // socket's buffer overflow under a burst of replies, and the bound keeps other flows served.
    for (int i = 0; i < kReadsPerRound && socket_ && stack_.world.guest_has_room(); ++i) {
        // One buffer serves all flows; a datagram is passed to output before the next one is read
        // into it.
        std::vector<uint8_t>& buffer = handler_.receiveBuffer_;
        uint32_t sender = 0;
        uint16_t port = 0;
        const int32_t n = socket_->receive_from(sender, port, buffer.data(), 65536);
        if (n < 0)
            break;
        // Checked before the alias is put in, since peers_ holds the name server's real address. A
        // datagram refused here still uses up one of the round's reads.
        if (!peers_.count({sender, port}))
            continue;
        if (dnsRelay_) {
            uint32_t alias = 0;
            if (!stack_.ipv4.dns_server_to_alias(sender, alias))
                continue;
            sender = alias;
        }
        handler_.output(sender, guestAddress_, port, guestPort_, buffer.data(), n);
        lastActivity_ = stack_.world.now();
    }
    noteDrops();
}

void UDP::connection::noteDrops()
{
    // Said at the first loss, then each time the count passes the next power of ten.
    const uint64_t dropped = socket_ ? socket_->dropped() : 0;
    // A count of 1 is reported and moves the threshold to 10; a jump to 250 is reported once and
    // moves it to 1000.
    if (dropped < nextDropReport_)
        return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "UDP flow %u.%u.%u.%u:%u: %llu datagrams from the host were lost, its host socket's receive "
                  "buffer was full",
                  guestAddress_ >> 24, (guestAddress_ >> 16) & 255, (guestAddress_ >> 8) & 255, guestAddress_ & 255,
                  guestPort_, static_cast<unsigned long long>(dropped));
    stack_.world.warn(text);
    // The second condition ends the growth before the multiplication could overflow.
    while (nextDropReport_ <= dropped && nextDropReport_ <= UINT64_MAX / 10)
        nextDropReport_ *= 10;
}

} // namespace UserNetProxy
