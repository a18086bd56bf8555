// The packet pipe's message reader over a byte stream from a packet server: the first input byte
// sets how many bytes each receive hands over, the rest is the stream. Messages are read until
// the stream ends or one is refused; none may be longer than the reader's limit, and a data
// message gives a frame only when its payload holds the status word.
#include "peripherals/ethernet/pkt_pipe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

struct Feed : ByteSource
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    size_t piece;
    long receive(uint8_t* buffer, size_t room) override
    {
        const size_t n = std::min({room, piece, size - at});
        std::memcpy(buffer, data + at, n);
        at += n;
        return static_cast<long>(n);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        std::cout.setstate(std::ios::failbit); // "Connection Closed." and friends
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    Feed feed;
    feed.piece = data[0] % 64 + 1;
    feed.data = data + 1;
    feed.size = size - 1;
    InternalPacketStream stream(feed);
    InternalPacket message;
    while (stream.readPacket(message)) {
        if (message.length > pipewire::kMaxMessage || message.bytes.size() != message.length)
            std::abort();
        PktBuffer* frame = nullptr;
        const bool decoded = DataPacket::decode(message, frame);
        if (decoded != (message.payloadLength() >= 2))
            std::abort();
        if (frame) {
            if (frame->length != message.payloadLength() - 2 ||
                std::memcmp(frame->data, message.payload() + 2, frame->length) != 0)
                std::abort();
            freePktBuffer(frame);
        }
    }
    return 0;
}
