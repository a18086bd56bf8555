// The connection's framing of what a peer on 127.0.0.1 sends after the handshake: the frames a
// receive hands out are exactly the whole frames of the stream, in order, however the stream is
// cut into segments; a count past the limit, or a frame the peer never finishes, ends the
// receiving with a failure. Input: a segment size byte, then the stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ZumoTools/Vistrel/GUI/connection/tcp_transport.h"
#include "debug/zumo/zumo_wire.h"

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int listener()
{
    static int fd = [] {
        const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&at), sizeof at) || ::listen(l, 4))
            std::abort();
        return l;
    }();
    return fd;
}

int port()
{
    sockaddr_in at{};
    socklen_t len = sizeof at;
    ::getsockname(listener(), reinterpret_cast<sockaddr*>(&at), &len);
    return ntohs(at.sin_port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t segment = 1 + data[0] % 48;
    const std::vector<uint8_t> stream(data + 1, data + size);

    // The whole frames of the stream, as a reader that knows all of it sees them.
    std::vector<std::vector<uint8_t>> expected;
    for (size_t at = 0; stream.size() - at >= 4;) {
        const uint32_t n = le32(stream.data() + at);
        if (n > rezoza::kZumoMaxFrameBytes || stream.size() - at - 4 < n)
            break;
        expected.emplace_back(stream.begin() + long(at + 4), stream.begin() + long(at + 4 + n));
        at += 4 + n;
    }

    std::thread peer([&] {
        const int fd = ::accept(listener(), nullptr, nullptr);
        if (fd < 0)
            std::abort();
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        uint8_t handshake[12];
        const uint32_t words[3] = {8, rezoza::kZumoHandshakeConstant, 1};
        for (int w = 0; w < 3; ++w)
            for (int b = 0; b < 4; ++b)
                handshake[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        ::send(fd, handshake, sizeof handshake, MSG_NOSIGNAL);
        for (size_t at = 0; at < stream.size(); at += segment)
            ::send(fd, stream.data() + at, std::min(segment, stream.size() - at), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        uint8_t drain[64];
        while (::recv(fd, drain, sizeof drain, 0) > 0) {
        }
        ::close(fd);
    });

    TCPIPConnection connection;
    if (!connection.connect("127.0.0.1", port()))
        std::abort();
    size_t got = 0;
    for (;;) {
        MessageBlock block;
        const int r = connection.receiveWithin(block, 5000);
        if (r != 1) {
            // The peer is done: every whole frame came, and what followed them failed.
            if (r != -1 || got != expected.size())
                std::abort();
            break;
        }
        if (got >= expected.size() || block.size() != expected[got].size()
            || (block.size() && std::memcmp(block.getData(), expected[got].data(), block.size())))
            std::abort();
        ++got;
    }
    connection.shutdown();
    connection.close();
    peer.join();
    return 0;
}
