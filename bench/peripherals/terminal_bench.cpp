// A terminal's output path as a user waits on it: 16 MiB queued by a UART that honours CTS and
// drained to a client on 127.0.0.1, beside socat copying the same amount over loopback TCP; and
// the latency of one character from the UART to the client.
#include "peripherals/terminals/raw_terminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// The SystemC library asks for sc_main; the kernel is not started here.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

constexpr size_t kBytes = 16u << 20;

class BenchTerminal : public RawTerminal
{
public:
    BenchTerminal() : RawTerminal("bench_terminal")
    {
        getSocketIO().setStartPort(0);
        setQuiet(true);
        setCTSFlowControl(true);
        startListener();
        while (getSocketIO().getPort() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        std::abort();
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void BM_TerminalDrainToLoopbackClient(benchmark::State& state)
{
    BenchTerminal t;
    const int fd = connectTo(t.getSocketIO().getPort());
    while (!t.getSocketIO().isConnected())
        std::this_thread::yield();
    for (auto _ : state) {
        std::atomic<size_t> received{0};
        std::thread client([&] {
            char buf[65536];
            while (received < kBytes) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                received += static_cast<size_t>(n);
            }
        });
        // The UART sends while CTS is asserted, as a UART with flow control does.
        for (size_t sent = 0; sent < kBytes;) {
            if (t.onSignalsGet() & 0x02)
                t.onDataTransmit(static_cast<uint16_t>(sent++ & 0xFF));
            else
                std::this_thread::yield();
        }
        client.join();
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_TerminalDrainToLoopbackClient)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes with socat at both ends of a loopback connection.
void BM_SocatLoopbackCopy(benchmark::State& state)
{
    char name[] = "/tmp/kt_bench_socat_XXXXXX";
    const int tmp = ::mkstemp(name);
    if (tmp < 0 || ::ftruncate(tmp, kBytes) != 0)
        std::abort();
    ::close(tmp);
    const int port = 20000 + (::getpid() % 20000);
    const std::string listen = "socat -u TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr OPEN:/dev/null &";
    const std::string send = "sleep 0.2; socat -u OPEN:" + std::string(name) + " TCP:127.0.0.1:" + std::to_string(port);
    for (auto _ : state) {
        state.PauseTiming();
        if (std::system(listen.c_str()) != 0)
            std::abort();
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        if (std::system(send.c_str()) != 0)
            std::abort();
        // The 0.2 s given to the listener to start is not the copy's.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() - 0.2);
    }
    ::unlink(name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_SocatLoopbackCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// One character from the UART until the client has it.
void BM_TerminalCharacterLatency(benchmark::State& state)
{
    BenchTerminal t;
    const int fd = connectTo(t.getSocketIO().getPort());
    while (!t.getSocketIO().isConnected())
        std::this_thread::yield();
    char c;
    for (auto _ : state) {
        t.onDataTransmit('x');
        if (::recv(fd, &c, 1, 0) != 1)
            std::abort();
    }
    ::close(fd);
}
BENCHMARK(BM_TerminalCharacterLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
