#include "peripherals/network/user_net_stack.h"

#include "peripherals/network/ethernet_frame.h"
#include "peripherals/network/user_net_dhcp.h"
#include "peripherals/network/user_net_tcp.h"
#include "peripherals/network/user_net_config.h"

#include <algorithm>

namespace UserNetProxy {

namespace {

const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t kAllOnes = 0xFFFFFFFF;
constexpr int32_t kMaxDatagram = 65535;  // an IPv4 total length

uint32_t readLimit(const std::vector<std::string>& kv, const char* key, uint32_t value)
{
    for (size_t i = 0; i + 1 < kv.size(); i += 2)
        if (kv[i] == key) {
            const uint32_t v = usernet::parseSize(kv[i + 1]);
            if (v != 0)
                value = v;
        }
    return value;
}

} // namespace

// ---------------------------------------------------------------- stack

Stack::Stack(real_world_interface& w, const std::vector<std::string>& o, uint32_t off)
    : world(w), options(o), offload(off), ethernet(*this), arp(*this), ipv4(*this), icmpv4(*this)
{
    limits.arpEntries = readLimit(options, "arp.max_entries", limits.arpEntries);
    limits.reassemblies = readLimit(options, "ipv4.max_reassemblies", limits.reassemblies);
    limits.udpFlows = readLimit(options, "udp.max_flows", limits.udpFlows);
    limits.tcpConnections = readLimit(options, "tcp.max_connections", limits.tcpConnections);
    for (size_t i = 0; i + 1 < options.size(); i += 2)
        if (options[i] == "net.allow_host_loopback")
            limits.hostLoopback = options[i + 1] == "1" || options[i + 1] == "true" || options[i + 1] == "on";
    udp_layer.reset(new UDP(*this));
    udp_layer->noFragmentation = (offload & 8) != 0;
    dhcpv4.reset(new DHCPv4(*this));
    udp = udp_layer.get();
    tcp_layer.reset(new TCP(*this));
    tcp = tcp_layer.get();
}

void Stack::setOffload(uint32_t value)
{
    offload = value;
    udp_layer->noFragmentation = (value & 8) != 0;
    tcp_layer->setOffload(value);
}

Stack::~Stack()
{
    // Flows still open go before the handlers whose tables they leave.
    empty_deferred_deletion();
    udp_layer.reset();
    tcp_layer.reset();
}

void Stack::empty_deferred_deletion()
{
    std::vector<socket_callback_receiver*> list;
    list.swap(deferred_deletion);
    for (socket_callback_receiver* r : list)
        delete r;
}

void socket_callback_receiver::schedule_delete()
{
    if (deletionQueued_)
        return;
    deletionQueued_ = true;
    stack_.deferred_deletion.push_back(this);
}

// ---------------------------------------------------------------- Ethernet

void Ethernet::input(packet_reader& frame)
{
    stack_.world.dump(frame.current(), frame.remaining(), "etherin");
    try {
        uint8_t destination[6], source[6];
        frame.read_mac(destination);
        frame.read_mac(source);
        const uint16_t type = frame.read_u16();
        if (std::memcmp(destination, mac, 6) != 0 && std::memcmp(destination, kBroadcastMac, 6) != 0)
            return;
        if (type == 0x0800)
            stack_.ipv4.input(frame);
        else if (type == 0x0806)
            stack_.arp.input(frame);
    } catch (const DecodingFailure&) {
    }
}

void Ethernet::output(const uint8_t* source, const uint8_t* destination, uint16_t etherType, const uint8_t* payload,
                      int32_t length)
{
    packet_buffer b;
    b.append_mac(destination);
    b.append_mac(source);
    b.append_u16(etherType);
    b.append_bytes(payload, length);
    stack_.world.dump(b.data(), b.length(), "etherout");
    stack_.world.send_frame(b.data(), b.length());
}

// ---------------------------------------------------------------- ARP

void ARP::input(packet_reader& packet)
{
    stack_.world.dump(packet.current(), packet.remaining(), "arpin");
    if (packet.read_u16() != 1 || packet.read_u16() != 0x0800 || packet.read_u8() != 6 || packet.read_u8() != 4)
        return;
    const uint16_t operation = packet.read_u16();
    std::array<uint8_t, 6> senderMac;
    packet.read_mac(senderMac.data());
    const uint32_t sender = packet.read_u32();
    uint8_t ignored[6];
    packet.read_mac(ignored);
    const uint32_t target = packet.read_u32();

    // Only the guest's own addresses are learnt, and only so many: a guest cannot fill the
    // table with made-up senders.
    const int senderClass = stack_.ipv4.classify(sender);
    if (sender == 0 || senderClass == IPv4::Subnet) {
        auto it = table_.find(sender);
        if (it != table_.end())
            it->second = senderMac;
        else if (table_.size() < stack_.limits.arpEntries)
            table_.emplace(sender, senderMac);
    }
    const int targetClass = stack_.ipv4.classify(target);
    if (operation == 1 && (targetClass == IPv4::Outside || targetClass == IPv4::Owned))
        output(2, target, senderMac.data(), sender);
}

void ARP::output(uint16_t operation, uint32_t senderAddress, const uint8_t* targetMac, uint32_t targetAddress)
{
    packet_buffer b;
    b.append_u16(1);
    b.append_u16(0x0800);
    b.append_u8(6);
    b.append_u8(4);
    b.append_u16(operation);
    b.append_mac(stack_.ethernet.mac);
    b.append_u32(senderAddress);
    b.append_mac(targetMac);
    b.append_u32(targetAddress);
    stack_.world.dump(b.data(), b.length(), "arpout");
    stack_.ethernet.output(stack_.ethernet.mac, targetMac, 0x0806, b.data(), b.length());
}

void ARP::resolve_and_send(uint32_t sender, uint32_t destination, uint16_t etherType,
                           const std::vector<const packet_buffer*>& packets)
{
    const uint8_t* mac = nullptr;
    if (stack_.ipv4.classify(destination) == IPv4::Broadcast) {
        mac = kBroadcastMac;
    } else {
        auto it = table_.find(destination);
        if (it == table_.end()) {
            output(1, sender, kBroadcastMac, destination);
            return;
        }
        mac = it->second.data();
    }
    for (const packet_buffer* p : packets)
        stack_.ethernet.output(stack_.ethernet.mac, mac, etherType, p->data(), p->length());
}

// ---------------------------------------------------------------- IPv4

struct IPv4::Reassembly
{
    std::vector<uint8_t> data = std::vector<uint8_t>(65536);
    std::vector<uint64_t> received = std::vector<uint64_t>(65536 / 64);  // one bit per data byte
    uint32_t total = kUnknownTotal;
    uint64_t deadline = ~0ull;
    uint64_t serial = 0;

    void mark(uint32_t from, uint32_t to)
    {
        for (uint32_t i = from; i < to;) {
            const uint32_t bit = i % 64, count = std::min<uint32_t>(64 - bit, to - i);
            received[i / 64] |= (count == 64 ? ~0ull : ((1ull << count) - 1)) << bit;
            i += count;
        }
    }
    // Ready for another datagram; the data bytes need no clearing, as only marked ones are used.
    void reuse()
    {
        std::fill(received.begin(), received.end(), 0);
        total = kUnknownTotal;
        deadline = ~0ull;
    }
    bool complete() const
    {
        if (total == kUnknownTotal)
            return false;
        for (uint32_t i = 0; i < total / 64; ++i)
            if (received[i] != ~0ull)
                return false;
        const uint32_t rest = total % 64;
        return rest == 0 || (received[total / 64] & ((1ull << rest) - 1)) == ((1ull << rest) - 1);
    }
};

IPv4::IPv4(Stack& stack) : stack_(stack) {}
IPv4::~IPv4() = default;

void IPv4::set_subnet(uint32_t n, uint32_t prefix)
{
    const uint32_t hostMask = kAllOnes >> prefix;
    broadcast = n | hostMask;
    netmask = ~hostMask;
    network = n & netmask;
    gateway = broadcast - 1;
    host_alias = broadcast - 2;
    next_dns_alias = broadcast - 3;
    address_count = broadcast - network + 1;
}

void IPv4::add_dns_server(uint32_t server)
{
    host_dns_servers.push_back(server);
    if (host_dns_servers.size() == 1)
        dns_aliases.push_back(gateway);
    else
        dns_aliases.push_back(next_dns_alias--);
}

int IPv4::classify(uint32_t a) const
{
    if (a == kAllOnes)
        return Broadcast;
    if (a - network >= address_count)
        return Outside;
    if (a == broadcast)
        return Broadcast;
    if (a >= next_dns_alias)
        return Owned;
    return Subnet;
}

bool IPv4::dns_alias_to_server(uint32_t alias, uint32_t& server) const
{
    for (size_t i = 0; i < dns_aliases.size(); ++i)
        if (dns_aliases[i] == alias) {
            server = host_dns_servers[i];
            return true;
        }
    return false;
}

bool IPv4::dns_server_to_alias(uint32_t server, uint32_t& alias) const
{
    for (size_t i = 0; i < host_dns_servers.size(); ++i)
        if (host_dns_servers[i] == server) {
            alias = dns_aliases[i];
            return true;
        }
    return false;
}

bool IPv4::dns_alias_at(size_t index, uint32_t& alias) const
{
    if (index >= dns_aliases.size())
        return false;
    alias = dns_aliases[index];
    return true;
}

void IPv4::input(packet_reader& datagram)
{
    const uint8_t* start = datagram.current();
    const int32_t received = datagram.remaining();
    const uint8_t versionLength = datagram.read_u8();
    datagram.read_u8();
    const uint16_t totalLength = datagram.read_u16();
    const uint16_t id = datagram.read_u16();
    const uint16_t flagsOffset = datagram.read_u16();
    const uint8_t ttl = datagram.read_u8();
    const uint8_t protocol = datagram.read_u8();
    datagram.read_u16();
    const uint32_t source = datagram.read_u32();
    const uint32_t destination = datagram.read_u32();
    const bool fragment = (flagsOffset & 0x3FFF) != 0;
    stack_.world.dump(start, received, fragment ? "ipv4fragin" : "ipv4in");

    const int32_t headerLength = (versionLength & 0x0F) * 4;
    if ((versionLength >> 4) != 4 || headerLength < 20 || headerLength > received ||
        internet_checksum(start, received, headerLength) != 0 || totalLength > received || totalLength < headerLength)
        return;
    datagram.shorten(totalLength - 20);
    datagram.skip(headerLength - 20);

    // Only the guest's addresses are served (an address-less DHCP client excepted).
    if (classify(source) != Subnet && !(source == 0 && protocol == 17))
        return;

    error_quote quote;
    quote.length = static_cast<uint32_t>(std::min<int32_t>({headerLength + 64, totalLength, 124}));
    std::memcpy(quote.data, start, quote.length);

    if (ttl == 0) {
        stack_.icmpv4.send_error(ICMPv4::TimeExceeded, quote, gateway);
        return;
    }
    if (fragment) {
        reassemble(start, headerLength, flagsOffset, ttl, datagram, quote, Key(source, destination, id));
        return;
    }
    deliver(protocol, datagram, source, destination, quote);
}

void IPv4::reassemble(const uint8_t* header, int32_t headerLength, uint16_t flagsOffset, uint8_t ttl,
                      packet_reader& payload, const error_quote& quote, Key key)
{
    const uint64_t now = stack_.world.now();
    for (auto it = fragments_.begin(); it != fragments_.end();)
        it = it->second->deadline <= now ? fragments_.erase(it) : std::next(it);

    const uint32_t offset = (flagsOffset & 0x1FFF) * 8u;
    const uint32_t length = static_cast<uint32_t>(payload.remaining());
    // A datagram's header and data together stay within an IPv4 total length.
    if (offset + length + static_cast<uint32_t>(headerLength) > kMaxDatagram)
        return;

    auto it = fragments_.find(key);
    if (it == fragments_.end()) {
        std::unique_ptr<Reassembly> record;
        if (fragments_.size() >= stack_.limits.reassemblies) {
            // The oldest record makes room, and its buffers serve the new datagram.
            auto oldest = std::min_element(fragments_.begin(), fragments_.end(), [](const auto& a, const auto& b) {
                return a.second->serial < b.second->serial;
            });
            record = std::move(oldest->second);
            fragments_.erase(oldest);
            record->reuse();
        } else {
            record.reset(new Reassembly);
        }
        it = fragments_.emplace(key, std::move(record)).first;
        it->second->serial = ++reassemblySerial_;
    }
    Reassembly& r = *it->second;
    if (length > 0)
        std::memcpy(r.data.data() + offset, payload.current(), length);
    r.mark(offset, offset + length);
    if ((flagsOffset & 0x2000) == 0)
        r.total = offset + length;
    r.deadline = std::min<uint64_t>(r.deadline, now + ttl * 1000ull);
    if (!r.complete())
        return;

    packet_buffer whole;
    whole.append_bytes(header, headerLength);
    whole.append_bytes(r.data.data(), static_cast<int32_t>(r.total));
    fragments_.erase(it);
    whole.write_u16(2, static_cast<uint16_t>(whole.length()));
    whole.write_u16(6, 0);
    whole.write_u16(10, 0);
    whole.write_u16(10, internet_checksum(whole.data(), whole.length(), headerLength));
    stack_.world.dump(whole.data(), whole.length(), "ipv4in");
    packet_reader rest(whole.data() + headerLength, whole.length() - headerLength);
    deliver(header[9], rest, std::get<0>(key), std::get<1>(key), quote);
}

void IPv4::deliver(uint8_t protocol, packet_reader& payload, uint32_t source, uint32_t destination,
                   const error_quote& quote)
{
    switch (protocol) {
    case 1:
        stack_.icmpv4.input(payload, source, destination, quote);
        break;
    case 6:
        if (stack_.tcp)
            stack_.tcp->input(payload, source, destination, quote);
        break;
    case 17:
        if (stack_.udp)
            stack_.udp->input(payload, source, destination, quote);
        break;
    default:
        stack_.icmpv4.send_error(ICMPv4::ProtocolUnreachable, quote, gateway);
        break;
    }
}

void IPv4::output(uint32_t source, uint32_t destination, uint8_t protocol, const uint8_t* payload, int32_t length,
                  bool fragmentationAllowed)
{
    if (length < 0 || length > kMaxDatagram - 20)
        return;
    packet_buffer whole;
    whole.append_u8(0x45);
    whole.append_u8(0x10);
    whole.append_u16(static_cast<uint16_t>(20 + length));
    whole.append_u16(identification++);
    whole.append_u16(0);
    whole.append_u8(64);
    whole.append_u8(protocol);
    whole.append_u16(0);
    whole.append_u32(source);
    whole.append_u32(destination);
    whole.write_u16(10, internet_checksum(whole.data(), whole.length(), 20));
    whole.append_bytes(payload, length);
    stack_.world.dump(whole.data(), whole.length(), "ipv4out");

    const uint32_t sender = source == kAllOnes || classify(source) != Outside ? source : gateway;
    const int32_t mtu = static_cast<int32_t>(stack_.ethernet.mtu);
    if (!fragmentationAllowed || whole.length() <= mtu) {
        stack_.arp.resolve_and_send(sender, destination, 0x0800, {&whole});
        return;
    }
    const int32_t piece = (mtu - 20) / 8 * 8;
    std::vector<std::unique_ptr<packet_buffer>> pieces;
    for (int32_t at = 0; at < length; at += piece) {
        const int32_t n = std::min(piece, length - at);
        std::unique_ptr<packet_buffer> f(new packet_buffer);
        f->append_bytes(whole.data(), 20);
        f->append_bytes(payload + at, n);
        f->write_u16(2, static_cast<uint16_t>(20 + n));
        f->write_u16(6, static_cast<uint16_t>((at / 8) | (at + n < length ? 0x2000 : 0)));
        f->write_u16(10, 0);
        f->write_u16(10, internet_checksum(f->data(), f->length(), 20));
        stack_.world.dump(f->data(), f->length(), "ipv4fragout");
        pieces.push_back(std::move(f));
    }
    std::vector<const packet_buffer*> list;
    for (const auto& p : pieces)
        list.push_back(p.get());
    stack_.arp.resolve_and_send(sender, destination, 0x0800, list);
}

// ---------------------------------------------------------------- ICMPv4

void ICMPv4::input(packet_reader& message, uint32_t source, uint32_t destination, const error_quote& quote)
{
    stack_.world.dump(message.current(), message.remaining(), "icmpv4in");
    if (message.remaining() == 0 || internet_checksum(message.current(), message.remaining(), message.remaining()) != 0)
        return;
    const uint8_t* start = message.current();
    const int32_t length = message.remaining();
    const uint8_t type = message.read_u8();
    message.read_u8();
    message.read_u16();
    if (type != 8)
        return;
    switch (stack_.ipv4.classify(destination)) {
    case IPv4::Owned: {
        packet_buffer reply;
        reply.append_u8(0);
        reply.append_u8(0);
        reply.append_u16(0);
        reply.append_bytes(start + 4, length - 4);
        send_echo_reply(reply, destination, source);
        break;
    }
    case IPv4::Outside:
        send_error(ProtocolUnreachable, quote, stack_.ipv4.gateway);
        break;
    default:
        break;
    }
}

void ICMPv4::send_echo_reply(packet_buffer& message, uint32_t source, uint32_t destination)
{
    message.write_u16(2, internet_checksum(message.data(), message.length(), message.length()));
    stack_.world.dump(message.data(), message.length(), "icmpv4out");
    stack_.ipv4.output(source, destination, 1, message.data(), message.length(), true);
}

void ICMPv4::send_error(int kind, const error_quote& q, uint32_t source)
{
    if (q.length < 16)
        return;
    if (q.length >= 10 && q.data[9] == 1) {
        const uint32_t at = (q.data[0] & 0x0F) * 4u;
        if (at >= q.length || q.data[at] != 8)
            return;
    }
    static const uint8_t types[3][2] = {{11, 0}, {3, 1}, {3, 2}};
    if (kind < 0 || kind > 2)
        return;
    packet_buffer m;
    m.append_u8(types[kind][0]);
    m.append_u8(types[kind][1]);
    m.append_u16(0);
    m.append_u32(0);
    m.append_bytes(q.data, static_cast<int32_t>(q.length));
    m.write_u16(2, internet_checksum(m.data(), m.length(), m.length()));
    stack_.world.dump(m.data(), m.length(), "icmpv4out");
    const uint32_t destination = static_cast<uint32_t>(q.data[12]) << 24 | static_cast<uint32_t>(q.data[13]) << 16 |
                                 static_cast<uint32_t>(q.data[14]) << 8 | q.data[15];
    stack_.ipv4.output(source, destination, 1, m.data(), m.length(), true);
}

} // namespace UserNetProxy
