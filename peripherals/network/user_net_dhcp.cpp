#include "peripherals/network/user_net_dhcp.h"

#include <algorithm>
#include <cstring>

namespace UserNetProxy {

namespace {

constexpr uint32_t kBroadcastAll = 0xFFFFFFFF;
constexpr uint32_t kMagicCookie = 0x63825363;

void appendAddress(std::vector<uint8_t>& v, uint32_t a)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        v.push_back(static_cast<uint8_t>(a >> shift));
}

// Writes one option; a value longer than 255 bytes goes out as several options of the same
// code, which the client joins again (RFC 3396).
void writeOption(packet_buffer& b, uint8_t code, const std::vector<uint8_t>& value)
{
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(255, value.size() - at);
        b.append_u8(code);
        b.append_u8(static_cast<uint8_t>(n));
        if (n)
            b.append_bytes(value.data() + at, static_cast<int32_t>(n));
        at += n;
    } while (at < value.size());
}

} // namespace

// ---------------------------------------------------------------- DHCP

uint32_t DHCPv4::poolFirst() const { return stack_.ipv4.network + 1; }
uint32_t DHCPv4::poolSize() const { return stack_.ipv4.address_count / 2 - 1; }

void DHCPv4::input(packet_reader& r, uint32_t, uint32_t)
{
    stack_.world.dump(r.current(), r.remaining(), "dhcpv4in");
    if (r.remaining() < 240)
        return;
    r.read_u8();
    const uint8_t hardwareType = r.read_u8();
    const uint8_t hardwareLength = r.read_u8();
    r.read_u8();
    const uint32_t transaction = r.read_u32();
    r.skip(4);
    const uint32_t ciaddr = r.read_u32();
    r.skip(8);
    const uint32_t giaddr = r.read_u32();
    std::array<uint8_t, 6> hardware;
    r.read_mac(hardware.data());
    r.skip(10 + 64 + 128);
    if (hardwareType != 1 || hardwareLength != 6 || r.read_u32() != kMagicCookie)
        return;

    uint32_t requested = ciaddr;
    int type = -1;
    uint32_t parameters = 0;
    uint32_t maximumSize = kMinimumMessage;
    while (r.remaining() > 0) {
        const uint8_t code = r.read_u8();
        if (code == 255)
            break;
        if (code == 0)
            continue;
        if (code == 80) {
            if (r.remaining() > 0)
                r.read_u8();
            continue;
        }
        if (r.remaining() == 0)
            break;
        // The length byte is read before what remains is counted: a value running past the end
        // is cut to the bytes after it.
        const int32_t claimed = r.read_u8();
        const int32_t n = std::min<int32_t>(claimed, r.remaining());
        packet_reader value(r.current(), n);
        r.skip(n);
        switch (code) {
        case 50:
            requested = value.read_u32();
            break;
        case 53:
            type = value.read_u8();
            break;
        case 57:
            // Below the minimum every client takes, the option is taken as absent.
            if (value.remaining() >= 2)
                maximumSize = std::min<uint32_t>(std::max<uint32_t>(value.read_u16(), kMinimumMessage), kLargestMessage);
            break;
        case 54:
            if (value.read_u32() != stack_.ipv4.gateway)
                return;
            break;
        case 55:
            while (value.remaining() > 0) {
                switch (value.read_u8()) {
                case 1: parameters |= SubnetMask; break;
                case 3: parameters |= Router; break;
                case 6: parameters |= NameServers; break;
                case 28: parameters |= BroadcastAddress; break;
                case 119: parameters |= DomainSearch; break;
                default: break;
                }
            }
            break;
        default:
            break;
        }
    }
    if (type < 0)
        return;
    const uint64_t now = stack_.world.now();
    for (auto it = leases_.begin(); it != leases_.end();)
        it = it->second.expiry < now ? leases_.erase(it) : std::next(it);

    const uint32_t first = poolFirst(), size = poolSize();
    switch (type) {
    case 1: {  // DISCOVER
        uint32_t index = size;
        for (const auto& l : leases_)
            if (l.second.hardware == hardware) {
                index = l.first;
                break;
            }
        if (index == size) {
            index = 0;
            while (index < size && leases_.count(index))
                ++index;
        }
        if (index >= size) {
            // Every address is held: offering the one past the pool would only be refused.
            if (!warnedFull_)
                stack_.world.warn("DHCP address pool is full: no address offered");
            warnedFull_ = true;
            return;
        }
        output(2, transaction, hardware.data(), parameters, kBroadcastAll, giaddr, first + index, maximumSize);
        break;
    }
    case 3: {  // REQUEST
        const uint32_t index = requested - first;
        if (index >= size) {
            output(6, transaction, hardware.data(), 0, kBroadcastAll, giaddr, requested);
            return;
        }
        auto it = leases_.find(index);
        if (it == leases_.end()) {
            lease l;
            l.address = requested;
            l.hardware = hardware;
            it = leases_.emplace(index, l).first;
        } else if (it->second.hardware != hardware) {
            output(6, transaction, hardware.data(), 0, kBroadcastAll, giaddr, requested);
            return;
        }
        it->second.expiry = now + kLeaseMs;
        output(5, transaction, hardware.data(), parameters, kBroadcastAll, giaddr, requested, maximumSize);
        break;
    }
    case 4: {  // DECLINE
        const uint32_t index = requested - first;
        if (index < size) {
            lease& l = leases_[index];
            l.address = requested;
            l.hardware.fill(0xFF);
            l.declined = true;
        }
        break;
    }
    case 7: {  // RELEASE
        const uint32_t index = ciaddr - first;
        if (index < size)
            leases_.erase(index);
        break;
    }
    case 8:  // INFORM
        output(5, transaction, hardware.data(), parameters, kBroadcastAll, giaddr, 0, maximumSize);
        break;
    default:
        break;
    }
}

void DHCPv4::output(uint8_t type, uint32_t transaction, const uint8_t* hardware, uint32_t parameters,
                    uint32_t destination, uint32_t giaddr, uint32_t yiaddr, uint32_t maximumSize)
{
    const IPv4& ip = stack_.ipv4;
    packet_buffer b;
    b.append_u8(2);
    b.append_u8(1);
    b.append_u8(6);
    b.append_u8(0);
    b.append_u32(transaction);
    b.append_u32(0);
    b.append_u32(0);
    b.append_u32(yiaddr);
    b.append_u32(ip.gateway);
    b.append_u32(giaddr);
    b.append_mac(hardware);
    const uint8_t zeros[202] = {};
    b.append_bytes(zeros, 10 + 64 + 128);
    b.append_u32(kMagicCookie);
    writeOption(b, 53, {type});
    std::vector<uint8_t> v;
    appendAddress(v, ip.gateway);
    writeOption(b, 54, v);
    if (type != 6 && yiaddr != 0) {
        v.clear();
        appendAddress(v, static_cast<uint32_t>(kLeaseMs / 1000));
        writeOption(b, 51, v);
    }
    // Room for the options within the client's limit: the IPv4 and UDP headers and the two
    // closing bytes are taken off.
    const int32_t limit = static_cast<int32_t>(maximumSize) - 20 - 8 - 2;
    std::string leftOut;
    const auto fits = [&](const std::vector<uint8_t>& value) {
        const int32_t pieces = value.empty() ? 1 : static_cast<int32_t>((value.size() + 254) / 255);
        return b.length() + 2 * pieces + static_cast<int32_t>(value.size()) <= limit;
    };
    const auto add = [&](uint8_t code, const std::vector<uint8_t>& value, const char* name) {
        if (fits(value)) {
            writeOption(b, code, value);
            return;
        }
        leftOut += leftOut.empty() ? name : std::string(", ") + name;
    };
    if (type != 6) {
        if (parameters & SubnetMask) {
            v.clear();
            appendAddress(v, ip.netmask);
            add(1, v, "subnet mask");
        }
        if (parameters & Router) {
            v.clear();
            appendAddress(v, ip.gateway);
            add(3, v, "router");
        }
        if (parameters & NameServers) {
            v.clear();
            for (uint32_t a : ip.dns_aliases)
                appendAddress(v, a);
            add(6, v, "name servers");
        }
        if (parameters & BroadcastAddress) {
            v.clear();
            appendAddress(v, ip.broadcast);
            add(28, v, "broadcast address");
        }
        if (parameters & DomainSearch) {
            // The leading domains that fit: a search list loses its last entries first.
            const std::vector<std::string>& all = stack_.domain_search_list;
            size_t count = all.size();
            v = encodeSearchList(all);
            while (count > 0 && !fits(v))
                v = encodeSearchList(std::vector<std::string>(all.begin(), all.begin() + --count));
            if (count > 0 || all.empty())
                writeOption(b, 119, v);
            if (count < all.size()) {
                const std::string what = "domain search (" + std::to_string(all.size() - count) + " of " +
                                         std::to_string(all.size()) + " domains)";
                leftOut += leftOut.empty() ? what : ", " + what;
            }
        }
    }
    if (!leftOut.empty() && !warnedCut_) {
        warnedCut_ = true;
        stack_.world.warn("DHCP reply kept within the client's " + std::to_string(maximumSize) +
                          " bytes leaves out: " + leftOut);
    }
    b.append_u8(255);
    b.append_u8(1);
    stack_.world.dump(b.data(), b.length(), "dhcpv4out");
    stack_.udp_layer->output(ip.gateway, destination, 67, 68, b.data(), b.length());
}

std::vector<uint8_t> DHCPv4::encodeSearchList(const std::vector<std::string>& domains)
{
    std::vector<uint8_t> out;
    std::map<std::string, size_t> suffixes;  // wire form of a name suffix -> offset
    for (const std::string& domain : domains) {
        std::vector<std::string> labels;
        size_t at = 0;
        bool tooLong = false;
        while (at <= domain.size()) {
            size_t dot = domain.find('.', at);
            if (dot == std::string::npos)
                dot = domain.size();
            if (dot > at) {
                labels.push_back(domain.substr(at, dot - at));
                tooLong = tooLong || dot - at > 63;
            }
            at = dot + 1;
        }
        if (tooLong)
            continue;
        bool pointed = false;
        for (size_t i = 0; i < labels.size(); ++i) {
            std::string wire;
            for (size_t j = i; j < labels.size(); ++j)
                wire += static_cast<char>(labels[j].size()) + labels[j];
            auto it = suffixes.find(wire);
            if (it != suffixes.end() && it->second < 0x4000) {
                out.push_back(static_cast<uint8_t>(0xC0 | it->second >> 8));
                out.push_back(static_cast<uint8_t>(it->second & 0xFF));
                pointed = true;
                break;
            }
            suffixes.emplace(wire, out.size());
            out.push_back(static_cast<uint8_t>(labels[i].size()));
            out.insert(out.end(), labels[i].begin(), labels[i].end());
        }
        if (!pointed)
            out.push_back(0);
    }
    return out;
}

} // namespace UserNetProxy
