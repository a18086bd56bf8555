// Frames the bare-metal network test programs build, whatever device sends them: an ARP
// request, the headers of an IPv4 datagram and an ICMP echo request, with the Internet checksum
// they carry.
#pragma once

#include <stdint.h>
#include <string.h>

// The Internet checksum of n bytes (an odd last byte as the high half of a word).
static inline uint16_t ip_checksum(const uint8_t* p, unsigned n)
{
    uint32_t sum = 0;
    for (unsigned i = 0; i + 1 < n; i += 2)
        sum += (uint32_t)(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += (uint32_t)p[n - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

// An ARP request from this station (mac, ip) for target, padded to the 60-byte minimum frame;
// its length.
static inline unsigned arp_request(uint8_t* f, const uint8_t mac[6], const uint8_t ip[4], const uint8_t target[4])
{
    memset(f, 0, 60);
    memset(f, 0xFF, 6);
    memcpy(f + 6, mac, 6);
    f[12] = 0x08, f[13] = 0x06;
    const uint8_t arp[8] = {0, 1, 8, 0, 6, 4, 0, 1};
    memcpy(f + 14, arp, 8);
    memcpy(f + 22, mac, 6);
    memcpy(f + 28, ip, 4);
    memcpy(f + 38, target, 4);
    return 60;
}

// The Ethernet and IPv4 headers of a datagram of payload bytes of protocol from (fromMac, from)
// to (toMac, to), with the header's checksum; the frame's length with the payload (34 + payload).
static inline unsigned ipv4_header(uint8_t* f, const uint8_t fromMac[6], const uint8_t from[4],
                                   const uint8_t toMac[6], const uint8_t to[4], uint8_t protocol, unsigned payload)
{
    memcpy(f, toMac, 6);
    memcpy(f + 6, fromMac, 6);
    f[12] = 0x08, f[13] = 0x00;
    uint8_t* p = f + 14;
    memset(p, 0, 20);
    p[0] = 0x45;
    p[2] = (uint8_t)((20 + payload) >> 8), p[3] = (uint8_t)(20 + payload);
    p[8] = 64;
    p[9] = protocol;
    memcpy(p + 12, from, 4);
    memcpy(p + 16, to, 4);
    const uint16_t sum = ip_checksum(p, 20);
    p[10] = (uint8_t)(sum >> 8), p[11] = (uint8_t)sum;
    return 34 + payload;
}

// The UDP header at udp of a datagram of payload bytes from port from to port to, its checksum
// left 0 (none).
static inline void udp_header(uint8_t* udp, uint16_t from, uint16_t to, unsigned payload)
{
    const uint16_t fields[4] = {from, to, (uint16_t)(8 + payload), 0};
    for (unsigned i = 0; i < 4; ++i)
        udp[2 * i] = (uint8_t)(fields[i] >> 8), udp[2 * i + 1] = (uint8_t)fields[i];
}

// An ICMP echo request from (mac, ip) to (toMac, to) with identifier and sequence number and 32
// payload bytes 'a' to 'z' over again; its length (74).
static inline unsigned echo_request(uint8_t* f, const uint8_t mac[6], const uint8_t ip[4], const uint8_t toMac[6],
                                    const uint8_t to[4], uint16_t id, uint16_t sequence)
{
    const unsigned icmpLength = 8 + 32;
    ipv4_header(f, mac, ip, toMac, to, 1, icmpLength);
    uint8_t* icmp = f + 34;
    memset(icmp, 0, icmpLength);
    icmp[0] = 8;
    icmp[4] = (uint8_t)(id >> 8), icmp[5] = (uint8_t)id;
    icmp[6] = (uint8_t)(sequence >> 8), icmp[7] = (uint8_t)sequence;
    for (unsigned i = 0; i < 32; ++i)
        icmp[8 + i] = (uint8_t)('a' + i % 26);
    const uint16_t icmpSum = ip_checksum(icmp, icmpLength);
    icmp[2] = (uint8_t)(icmpSum >> 8), icmp[3] = (uint8_t)icmpSum;
    return 14 + 20 + icmpLength;
}
