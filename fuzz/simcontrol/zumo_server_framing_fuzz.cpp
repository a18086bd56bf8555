// The debug server's own side of the wire: a raw client on 127.0.0.1 sends the input, cut into
// segments at points the input's first byte chooses, then closes its sending side and reads
// until the server closes. Whatever the bytes (counts, discovery requests before a channel is
// chosen, channel choices, calls, callback answers), the server answers or drops the client,
// never crashes, and ends every connection it was given: the input's end is the client's end.
#include "tests/debugger/connection/connection_test_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static connection_test::ServerRig* rig = new connection_test::ServerRig(2);
    if (size < 1 || size > 65536)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(rig->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This side closes first, so each connection leaves its local port waiting out the close for
    // a minute; hundreds of inputs a second use up the host's local ports, and then a connect
    // waits for one to come free. The fuzzer's timer for slow inputs interrupts a call that
    // waits (EINTR), which is tried again: a connect on a new socket.
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            std::abort();
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            break;
        const int error = errno;
        ::close(fd);
        if (error == EINTR)
            continue;
        if (error != EADDRNOTAVAIL)
            std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The answers are read on a thread of their own, so that neither side waits on a full buffer.
    std::thread reader([fd] {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EINTR))
                break;
        }
    });
    const size_t pieces = 1 + data[0] % 8;
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    for (size_t k = 0; k < pieces && left > 0; ++k) {
        const size_t n = k + 1 == pieces ? left : std::min(left, 1 + (left * (data[0] >> 3)) / 32);
        for (size_t sent = 0; sent < n;) {
            const ssize_t s = ::send(fd, p + sent, n - sent, MSG_NOSIGNAL);
            if (s < 0 && errno == EINTR)
                continue;
            if (s <= 0)
                break;
            sent += static_cast<size_t>(s);
        }
        p += n;
        left -= n;
    }
    ::shutdown(fd, SHUT_WR);
    reader.join();
    ::close(fd);
    // The server has let go of the connection before the next input comes.
    while (rig->server->connection_count() != 0)
        std::this_thread::yield();
    return 0;
}
