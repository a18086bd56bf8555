#include "peripherals/network/user_net_packet.h"

namespace UserNetProxy {

namespace {

uint32_t sumWords(const uint8_t* p, int32_t n, uint32_t sum)
{
    uint64_t s = sum;
    int32_t i = 0;
    for (; i + 1 < n; i += 2)
        s += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (i < n)
        s += static_cast<uint32_t>(p[i] << 8);
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint32_t>(s);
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
