// The debugger's calls on a remote target: a memory read of 4 bytes and of 64 KiB over loopback
// through the proxy, the export layer's server and a real adapter, beside a raw TCP echo that
// moves frames of the same sizes; and what the XML call log adds to a call, log on tmpfs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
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
void BM_TcpEchoOfTheSameFrames(benchmark::State& state)
{
    const size_t request = 48, answer = size_t(state.range(0)) + 24;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) || ::listen(listener, 1)
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len))
        std::abort();
    std::thread peer([&] {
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
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at))
        std::abort();
    std::vector<uint8_t> out(4 + request), in(answer);
    const uint32_t count = static_cast<uint32_t>(request);
    std::memcpy(out.data(), &count, 4);
    for (auto _ : state) {
        uint32_t c = 0;
        if (!full(fd, out.data(), out.size(), false) || !full(fd, &c, 4, true) || !full(fd, in.data(), c, true))
            state.SkipWithError("echo failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    ::close(fd);
    peer.join();
    ::close(listener);
}
BENCHMARK(BM_TcpEchoOfTheSameFrames)->Arg(4)->Arg(65536)->UseRealTime();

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
