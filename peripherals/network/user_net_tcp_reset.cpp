/*
 * Turns a guest TCP segment into a reset sent straight back, keeping nothing between segments.
 * Malformed segments, bad checksums and incoming resets are dropped silently.
 */
#include "peripherals/network/user_net_tcp_reset.h"

namespace UserNetProxy {

void TcpReset::input(packet_reader& segment, uint32_t source, uint32_t destination, const error_quote&)
{
    stack_.world.dump(segment.current(), segment.remaining(), "tcpin");
    const uint8_t* start = segment.current();
    const int32_t length = segment.remaining();
    // Summed with its own checksum field included, an intact segment gives 0. The length test
    // comes first, so the fixed header read below lies inside the segment.
    if (length < 20 || pseudo_header_checksum(source, destination, 6, start, length) != 0)
        return;
    const uint16_t sourcePort = segment.read_u16();
    const uint16_t destinationPort = segment.read_u16();
    const uint32_t sequence = segment.read_u32();
    const uint32_t acknowledgement = segment.read_u32();
    const uint8_t offset = segment.read_u8();
    const uint8_t flags = segment.read_u8();
    const int32_t headerLength = (offset >> 4) * 4;
    if (headerLength < 20 || headerLength > length || (flags & 0x04))
        return;
    const uint32_t dataLength = static_cast<uint32_t>(length - headerLength);

    packet_buffer r;
    r.append_u16(destinationPort);
    r.append_u16(sourcePort);
    if (flags & 0x10) {  // ACK: the reset takes the acknowledged number as its sequence
        r.append_u32(acknowledgement);
        r.append_u32(0);
        r.append_u8(0x50);
        r.append_u8(0x04);
    } else {
        r.append_u32(0);
        // SYN and FIN each take one sequence number besides the data: a SYN at 1000 without data
        // is answered with 1001.
        r.append_u32(sequence + dataLength + ((flags & 0x02) ? 1 : 0) + ((flags & 0x01) ? 1 : 0));
        r.append_u8(0x50);
        r.append_u8(0x14);
    }
    r.append_u16(0);
    r.append_u16(0);
    r.append_u16(0);
    // The field at offset 16 was appended as zero, so it adds nothing to this sum.
    r.write_u16(16, pseudo_header_checksum(destination, source, 6, r.data(), r.length()));
    stack_.world.dump(r.data(), r.length(), "tcpout");
    stack_.ipv4.output(destination, source, 6, r.data(), r.length(), true);
}

} // namespace UserNetProxy
