// The debugger's calls on a remote target: a memory read of 4 bytes and of 64 KiB over loopback
// through the proxy, the export layer's server and a real adapter, beside a raw TCP echo that
// moves frames of the same sizes, apart and by turns; and what the XML call log adds to a call,
// log on tmpfs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "ZumoTools/Vistrel/GUI/connection/zumo_logger.h"
#include "tests/debugger/connection/connection_test_support.h"

namespace {

using namespace rezoza;

// One server with one core, one proxy connected to it at the current protocol version.
struct Remote
{
    Remote() : rig(1)
    {
        if (!proxy.Initialize(static_cast<uint32_t>(rig.port()), "127.0.0.1", "top.cpu0"))
            std::abort();
        proxy.AnnounceVersion();
    }
    connection_test::ServerRig rig;
    ZDIClientEnh proxy;
};

Remote& remote()
{
    static Remote* r = new Remote();
    return *r;
}

void readMemory(Zumo& target, benchmark::State& state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> data(n);
    ZumoAddress_t at{};
    for (auto _ : state) {
        uint32_t read = 0;
        if (target.ZumoMemRead(at, n, 1, data.data(), &read, 0) != ZUMO_STATUS_OK || read != n)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_RemoteMemRead(benchmark::State& state)
{
    readMemory(remote().proxy, state);
}
BENCHMARK(BM_RemoteMemRead)->Arg(4)->Arg(65536)->UseRealTime();

bool full(int fd, void* p, size_t n, bool reading)
{
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        const ssize_t r = reading ? ::recv(fd, b, n, 0) : ::send(fd, b, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

// A raw TCP peer: for each frame (count and payload) it gets, it answers a frame of the size the
// read's answer has. The request is the read's request size.
struct Echo
{
    explicit Echo(size_t answerBytes) : request(48), answer(answerBytes + 24)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) || ::listen(listener, 1)
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len))
            std::abort();
        peer = std::thread([this] {
            const int fd = ::accept(listener, nullptr, nullptr);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<uint8_t> in(request), out(4 + answer);
            const uint32_t count = static_cast<uint32_t>(answer);
            std::memcpy(out.data(), &count, 4);
            uint32_t c;
            while (full(fd, &c, 4, true) && full(fd, in.data(), c, true))
                if (!full(fd, out.data(), out.size(), false))
                    break;
            ::close(fd);
        });
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at))
            std::abort();
        out.resize(4 + request);
        in.resize(answer);
        const uint32_t count = static_cast<uint32_t>(request);
        std::memcpy(out.data(), &count, 4);
    }
    ~Echo()
    {
        ::close(fd);
        peer.join();
        ::close(listener);
    }
    bool roundTrip()
    {
        uint32_t c = 0;
        return full(fd, out.data(), out.size(), false) && full(fd, &c, 4, true) && c <= in.size()
               && full(fd, in.data(), c, true);
    }
    const size_t request, answer;
    int listener = -1, fd = -1;
    std::thread peer;
    std::vector<uint8_t> out, in;
};

void BM_TcpEchoOfTheSameFrames(benchmark::State& state)
{
    Echo echo(size_t(state.range(0)));
    for (auto _ : state)
        if (!echo.roundTrip())
            state.SkipWithError("echo failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TcpEchoOfTheSameFrames)->Arg(4)->Arg(65536)->UseRealTime();

// The remote read and the echo taken by turns, 64 calls of each at a time, so that both meet the
// same load of a shared machine: the ratio is the median of the rounds' ratios.
void BM_RemoteMemReadBesideEcho(benchmark::State& state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    constexpr int kCalls = 64;
    Echo echo(n);
    Zumo& target = remote().proxy;
    std::vector<uint8_t> data(n);
    ZumoAddress_t at{};
    std::vector<double> remoteNs, echoNs, ratios;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            uint32_t read = 0;
            if (target.ZumoMemRead(at, n, 1, data.data(), &read, 0) != ZUMO_STATUS_OK || read != n)
                state.SkipWithError("read failed");
        }
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < kCalls; ++i)
            if (!echo.roundTrip())
                state.SkipWithError("echo failed");
        const Clock::time_point t2 = Clock::now();
        remoteNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kCalls);
        echoNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kCalls);
        ratios.push_back(remoteNs.back() / echoNs.back());
    }
    auto median = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    state.counters["remote_ns"] = median(remoteNs);
    state.counters["echo_ns"] = median(echoNs);
    // Above 1: the remote read takes longer than the echo.
    state.counters["x_echo"] = median(ratios);
}
BENCHMARK(BM_RemoteMemReadBesideEcho)->Arg(4)->UseRealTime();

// The logs go to a fresh folder on tmpfs; each run writes a few tens of megabytes at most.
struct TmpfsFolder
{
    TmpfsFolder()
    {
        char tmpl[] = "/dev/shm/kt_zumo_bench_XXXXXX";
        if (!::mkdtemp(tmpl) || !::getcwd(previous, sizeof previous) || ::chdir(tmpl))
            std::abort();
        path = tmpl;
    }
    ~TmpfsFolder()
    {
        if (::chdir(previous) == 0)
            std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
    char previous[4096];
};

void BM_RemoteMemReadLogged(benchmark::State& state)
{
    TmpfsFolder folder;
    Zumo2Logger::ZumoLogger logger(&remote().proxy, "ZumoLog", "", "top.cpu0");
    readMemory(logger, state);
}
BENCHMARK(BM_RemoteMemReadLogged)->Arg(4)->Iterations(20000)->UseRealTime();

// The same read on an adapter in the process, without and with the log: the log's own cost.
void BM_LocalMemRead(benchmark::State& state)
{
    readMemory(remote().rig.core(0).adapter(), state);
}
BENCHMARK(BM_LocalMemRead)->Arg(4)->Arg(65536);

void BM_LocalMemReadLogged(benchmark::State& state)
{
    TmpfsFolder folder;
    Zumo2Logger::ZumoLogger logger(&remote().rig.core(0).adapter(), "ZumoLog", "", "local");
    readMemory(logger, state);
}
BENCHMARK(BM_LocalMemReadLogged)->Arg(4)->Iterations(20000);

} // namespace

BENCHMARK_MAIN();
