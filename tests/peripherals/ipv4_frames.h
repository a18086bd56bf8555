// Frames a guest puts on the wire, built byte by byte for tests and benchmarks of the user-mode
// network: Ethernet, IPv4 with its header checksum, TCP and UDP with theirs over the pseudo
// header, and the TCP segment read back out of a frame. The checksum is written here again,
// independent of the stack's own, so that it can stand as the oracle.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ipv4frames {

using Bytes = std::vector<uint8_t>;

inline uint32_t ip(int a, int b, int c, int d) { return static_cast<uint32_t>(a << 24 | b << 16 | c << 8 | d); }

inline void put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}
// Appends the bytes through a resize and a copy: GCC 12 warns of bounds its own range insert keeps
// (its inlined move of the old bytes) where a header of fixed size grows by a payload.
inline void append(Bytes& to, const Bytes& more)
{
    const size_t at = to.size();
    to.resize(at + more.size());
    std::copy(more.begin(), more.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
}

inline uint32_t get16(const Bytes& b, size_t at) { return b[at] << 8 | b[at + 1]; }
inline uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) << 16 | get16(b, at + 2); }

// The unfolded sum of n bytes taken as big-endian 16-bit words (an odd last byte padded with
// zero), added to s. Sums of even-length pieces may be added together before folding.
inline uint64_t sumWords(const uint8_t* p, size_t n, uint64_t s = 0)
{
    for (size_t i = 0; i + 1 < n; i += 2)
        s += p[i] << 8 | p[i + 1];
    if (n & 1)
        s += p[n - 1] << 8;
    return s;
}
// The one's complement of the folded sum: the value a checksum field holds, or 0 when a range
// that includes its checksum field is sound.
inline uint16_t fold(uint64_t s)
{
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint16_t>(~s);
}
inline uint16_t sum16(const uint8_t* p, size_t n) { return fold(sumWords(p, n)); }

// The sum of the TCP/UDP pseudo header.
inline uint64_t pseudoSum(uint32_t source, uint32_t destination, uint8_t protocol, size_t length)
{
    return (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) + protocol +
           (length & 0xFFFF);
}

inline Bytes ethernet(const uint8_t* destination, const uint8_t* source, uint16_t type, const Bytes& payload)
{
    Bytes f(destination, destination + 6);
    f.insert(f.end(), source, source + 6);
    f.push_back(static_cast<uint8_t>(type >> 8));
    f.push_back(static_cast<uint8_t>(type));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// An ARP packet (1 request, 2 reply) from mac/sender asking for or telling about target.
inline Bytes arpPacket(uint16_t op, const uint8_t* mac, uint32_t sender, uint32_t target)
{
    Bytes a = {0, 1, 8, 0, 6, 4, 0, static_cast<uint8_t>(op)};
    a.insert(a.end(), mac, mac + 6);
    a.resize(28, 0);
    put32(a, 14, sender);
    put32(a, 24, target);
    return a;
}

// An IPv4 header without options in front of payload, its checksum filled in.
inline Bytes ipv4(uint32_t source, uint32_t destination, uint8_t protocol, const Bytes& payload, uint16_t id = 1,
                  uint16_t flagsOffset = 0x4000, uint8_t ttl = 64)
{
    Bytes h(20, 0);
    h[0] = 0x45;
    put16(h, 2, static_cast<uint32_t>(20 + payload.size()));
    put16(h, 4, id);
    put16(h, 6, flagsOffset);
    h[8] = ttl;
    h[9] = protocol;
    put32(h, 12, source);
    put32(h, 16, destination);
    put16(h, 10, sum16(h.data(), 20));
    append(h, payload);
    return h;
}

enum TcpFlags : uint8_t { kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10, kUrg = 0x20 };

struct TcpHeader
{
    uint16_t sourcePort = 0, destinationPort = 0;
    uint32_t sequence = 0, acknowledgement = 0;
    uint8_t flags = 0;
    uint16_t window = 0xFFFF;
    Bytes options;  // a multiple of four bytes
};

// A TCP segment (the IPv4 payload) with its checksum over the pseudo header filled in.
inline Bytes tcp(uint32_t source, uint32_t destination, const TcpHeader& h, const Bytes& data = {})
{
    Bytes t(20, 0);
    put16(t, 0, h.sourcePort);
    put16(t, 2, h.destinationPort);
    put32(t, 4, h.sequence);
    put32(t, 8, h.acknowledgement);
    t[12] = static_cast<uint8_t>((20 + h.options.size()) / 4 << 4);
    t[13] = h.flags;
    put16(t, 14, h.window);
    append(t, h.options);
    append(t, data);
    put16(t, 16, fold(sumWords(t.data(), t.size(), pseudoSum(source, destination, 6, t.size()))));
    return t;
}

// A UDP datagram (the IPv4 payload) with its checksum filled in (0 sent as all ones).
inline Bytes udp(uint32_t source, uint32_t destination, uint16_t sourcePort, uint16_t destinationPort,
                 const Bytes& data)
{
    Bytes u(8, 0);
    put16(u, 0, sourcePort);
    put16(u, 2, destinationPort);
    put16(u, 4, static_cast<uint32_t>(8 + data.size()));
    append(u, data);
    const uint16_t c = fold(sumWords(u.data(), u.size(), pseudoSum(source, destination, 17, u.size())));
    put16(u, 6, c ? c : 0xFFFF);
    return u;
}

// The checksum check of a UDP datagram (the IPv4 payload): 0 when sound.
inline uint16_t udpSum(uint32_t source, uint32_t destination, const Bytes& u)
{
    return fold(sumWords(u.data(), u.size(), pseudoSum(source, destination, 17, u.size())));
}

// A TCP segment as read back from an Ethernet frame.
struct Segment
{
    uint32_t source = 0, destination = 0;
    uint16_t sourcePort = 0, destinationPort = 0;
    uint32_t sequence = 0, acknowledgement = 0;
    uint8_t flags = 0;
    uint16_t window = 0;
    Bytes options, data;
    bool checksumGood = false;
};

// The TCP segment in an Ethernet frame, or false when it carries none (or is cut short).
inline bool segmentOf(const uint8_t* frame, size_t length, Segment& s, bool keepData = true)
{
    if (length < 14 + 20 + 20 || frame[12] != 0x08 || frame[13] != 0 || frame[23] != 6)
        return false;
    const uint8_t* d = frame + 14;
    const size_t ihl = (d[0] & 15) * 4;
    const size_t total = d[2] << 8 | d[3];
    if (ihl < 20 || total < ihl + 20 || 14 + total > length)
        return false;
    const uint8_t* t = d + ihl;
    const size_t n = total - ihl;
    const size_t header = (t[12] >> 4) * 4;
    if (header < 20 || header > n)
        return false;
    auto be32 = [](const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    s.source = be32(d + 12);
    s.destination = be32(d + 16);
    s.sourcePort = static_cast<uint16_t>(t[0] << 8 | t[1]);
    s.destinationPort = static_cast<uint16_t>(t[2] << 8 | t[3]);
    s.sequence = be32(t + 4);
    s.acknowledgement = be32(t + 8);
    s.flags = t[13];
    s.window = static_cast<uint16_t>(t[14] << 8 | t[15]);
    s.options.assign(t + 20, t + header);
    if (keepData)
        s.data.assign(t + header, t + n);
    else
        s.data.clear();
    s.checksumGood = fold(sumWords(t, n, pseudoSum(s.source, s.destination, 6, n))) == 0;
    return true;
}
inline bool segmentOf(const Bytes& frame, Segment& s) { return segmentOf(frame.data(), frame.size(), s); }

} // namespace ipv4frames
