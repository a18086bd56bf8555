// A terminal's output ring under two real threads: the simulation side writes faster than the
// client reads, so it keeps discarding the oldest character while the listener thread consumes
// and sends. What the client gets must be an in-order subsequence of what was written, ending
// with the last character, and the input side must lose nothing.
#include "peripherals/terminals/raw_terminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

class StressTerminal : public RawTerminal
{
public:
    StressTerminal() : RawTerminal("stress_terminal")
    {
        getSocketIO().setStartPort(0);
        setQuiet(true);
        startListener();
        while (getSocketIO().getPort() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

uint8_t byteAt(uint64_t i) { return static_cast<uint8_t>((i * 0x9E3779B97F4A7C15ull) >> 56); }

TEST(TerminalRingsStress, DiscardingAndDrainingAtOnceKeepOrder)
{
    StressTerminal t;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A small receive window, so the kernel's socket buffers cannot soak up the whole stream
    // and the terminal's own ring has to discard.
    const int window = 4096;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(t.getSocketIO().getPort());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    while (!t.getSocketIO().isConnected())
        std::this_thread::yield();

    const uint64_t total = 4000000;
    std::atomic<bool> written{false};
    std::thread uart([&] {
        for (uint64_t i = 0; i < total; ++i)
            t.onDataTransmit(byteAt(i));
        written = true;
    });
    // Input at the same time: every byte the client sends arrives once, in order.
    std::thread typist([&] {
        std::vector<uint8_t> b(200000);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = byteAt(i + 7);
        ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    });
    // Nothing is read until the ring has had to discard, however fast this host drains it; the
    // rest of the stream is then drained while it is still being written.
    while (!t.hasLostData() && !written)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<uint8_t> typed;
    std::vector<uint8_t> got;
    auto quietSince = std::chrono::steady_clock::now();
    while (true) {
        for (uint16_t c; typed.size() < 200000 && (c = t.onDataReceive()) != kSerialNoData;)
            typed.push_back(static_cast<uint8_t>(c));
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            uint8_t buf[8192];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            ASSERT_GT(n, 0);
            got.insert(got.end(), buf, buf + n);
            quietSince = std::chrono::steady_clock::now();
            // Reading slowly keeps the ring full, so the writer keeps discarding.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(1500) &&
            typed.size() == 200000)
            break;
    }
    uart.join();
    typist.join();
    ::close(fd);

    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(t.hasLostData());
    // Greedy subsequence match against the written stream, which must end exactly at its end.
    uint64_t at = 0;
    for (size_t k = 0; k < got.size(); ++k) {
        while (at < total && byteAt(at) != got[k])
            ++at;
        ASSERT_LT(at, total) << "byte " << k << " of " << got.size() << " was never written there";
        ++at;
    }
    EXPECT_EQ(got.back(), byteAt(total - 1));
    for (size_t i = 0; i < typed.size(); ++i)
        ASSERT_EQ(typed[i], byteAt(i + 7)) << i;
}

} // namespace
