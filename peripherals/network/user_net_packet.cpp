#include "peripherals/network/user_net_packet.h"

#include <cstring>

namespace UserNetProxy {

namespace {

// The one's complement sum of n bytes as big-endian 16-bit words, folded, added to sum. The
// bytes are summed four at a time in the host's order and the result swapped back: the one's
// complement sum does not depend on the byte order it is taken in.
uint32_t sumWords(const uint8_t* p, int32_t n, uint32_t sum)
{
    uint64_t s = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t v;
        std::memcpy(&v, p + i, 4);
        s += v;
    }
    for (; i + 2 <= n; i += 2) {
        uint16_t v;
        std::memcpy(&v, p + i, 2);
        s += v;
    }
    if (i < n) {
        const uint8_t last[2] = {p[i], 0};
        uint16_t v;
        std::memcpy(&v, last, 2);
        s += v;
    }
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    uint64_t total = sum;
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        total += ((s & 0xFF) << 8) | (s >> 8);
    else
        total += s;
    while (total >> 16)
        total = (total & 0xFFFF) + (total >> 16);
    return static_cast<uint32_t>(total);
}

} // namespace

uint16_t internet_checksum(const uint8_t* bytes, int32_t available, int32_t count)
{
    if (count < 0 || count > available)
        throw DecodingFailure();
    return static_cast<uint16_t>(~sumWords(bytes, count, 0));
}

uint16_t pseudo_header_checksum(uint32_t source, uint32_t destination, uint8_t protocol, const uint8_t* segment,
                                int32_t length)
{
    const uint8_t header[12] = {static_cast<uint8_t>(source >> 24), static_cast<uint8_t>(source >> 16),
                                static_cast<uint8_t>(source >> 8), static_cast<uint8_t>(source),
                                static_cast<uint8_t>(destination >> 24), static_cast<uint8_t>(destination >> 16),
                                static_cast<uint8_t>(destination >> 8), static_cast<uint8_t>(destination), 0,
                                protocol, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    return static_cast<uint16_t>(~sumWords(segment, length, sumWords(header, 12, 0)));
}

} // namespace UserNetProxy
