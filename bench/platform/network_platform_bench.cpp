// The network on the whole platform as users run it, beside QEMU's user networking with the same
// guest code (nettcp.c) in the same run: the simulator program (`Dorn_Kestr_Plxv8R -a
// nettcp_*.elf`) with the user-mode network behind the 91C111 controller and behind the virtio
// network device, and `qemu-system-riscv64 -M virt` with its virtio network device on user
// networking. Each downloads 4 MiB from and uploads 4 MiB to a TCP server on 127.0.0.1 in this
// program, which times the transfer from the task's first byte to its last (so neither program's
// start-up counts) and checks every byte; and each pings its gateway: the time of one ping is the
// difference of a run with 2001 pings and one with 1, over 2000.
#include "bench/platform/run_program.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBytes = 4u << 20;
constexpr uint32_t kSegment = 1460;
const std::string kPrograms = KT_BENCH_PROGRAMS;
const std::string kSimulator = KT_BENCH_SIMULATOR;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

uint8_t pattern(uint32_t i) { return static_cast<uint8_t>((i % kSegment) * 13 + 7); }

enum Peer
{
    Smsc,
    Virtio,
    Qemu
};

struct Run
{
    bool ok = false;
    double transfer = 0;  // seconds, from the server's view
    double wall = 0;      // seconds, the whole program
    std::string error;
};

// A copy of the program with its task written into the config block after "NETBENCH".
std::string taskImage(Peer peer, char task, uint16_t port, uint32_t count)
{
    const std::string source = kPrograms + (peer == Smsc ? "/nettcp_smsc.elf" : peer == Virtio ? "/nettcp_virtio.elf"
                                                                                                : "/nettcp_virt.elf");
    std::ifstream in(source, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "NETBENCH";
    auto at = std::search(image.begin(), image.end(), marker.begin(), marker.end());
    if (at == image.end())
        return std::string();
    uint8_t* c = reinterpret_cast<uint8_t*>(&*at) + 8;
    c[0] = static_cast<uint8_t>(task);
    const uint8_t qemuServer[4] = {10, 0, 2, 2}, qemuOwn[4] = {10, 0, 2, 15};
    const uint8_t ownServer[4] = {127, 0, 0, 1}, own[4] = {172, 20, 51, 15}, gateway[4] = {172, 20, 51, 254};
    std::memcpy(c + 4, peer == Qemu ? qemuServer : ownServer, 4);
    std::memcpy(c + 8, peer == Qemu ? qemuOwn : own, 4);
    std::memcpy(c + 12, peer == Qemu ? qemuServer : gateway, 4);
    const uint32_t words[3] = {port, kBytes, count};
    std::memcpy(c + 16, words, sizeof words);
    const std::string path = "/tmp/kt_bench_network_" + std::to_string(::getpid()) + ".elf";
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    return path;
}

int runProgram(Peer peer, const std::string& image, const std::string& log)
{
    std::vector<std::string> args;
    if (peer == Qemu) {
        args = {"qemu-system-riscv64", "-M", "virt", "-bios", "none", "-kernel", image, "-display", "none",
                "-serial", "null", "-monitor", "none", "-semihosting-config", "enable=on,target=native",
                "-netdev", "user,id=n0", "-device", "virtio-net-device,netdev=n0", "-global",
                "virtio-mmio.force-legacy=false"};
    } else {
        const std::string bridge = peer == Smsc ? "bp.hostbridge" : "bp.virtio_net.hostbridge";
        args = {kSimulator, "-a", image, "-C", "bp.terminal_0.start_telnet=0", "-C", "bp.ku101_uart0.out_file=" + log,
                "-C", bridge + ".userNetworking=1", "-C", bridge + ".userNetOptions=net.allow_host_loopback=1"};
        if (peer == Smsc) {
            args.push_back("-C");
            args.push_back("bp.smsc_91c111.enabled=1");
        }
    }
    return benchrun::runAndWait(args, peer == Qemu ? log : log + ".out");
}

// The server for one transfer: 'D' sends the stream, 'U' takes it and checks it.
struct Server
{
    int listener = -1;
    uint16_t port = 0;
    std::thread thread;
    double transfer = 0;
    bool good = false;
    Server()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            std::abort();
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
    }
    ~Server()
    {
        ::shutdown(listener, SHUT_RDWR);
        thread.join();
        ::close(listener);
    }
    void serve()
    {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        char task = 0;
        if (::recv(c, &task, 1, MSG_WAITALL) == 1) {
            std::vector<uint8_t> buffer(1 << 16);
            const Clock::time_point start = Clock::now();
            uint32_t done = 0;
            bool same = true;
            if (task == 'D') {
                for (; done < kBytes;) {
                    const uint32_t n = std::min<uint32_t>(buffer.size(), kBytes - done);
                    for (uint32_t i = 0; i < n; ++i)
                        buffer[i] = pattern(done + i);
                    const ssize_t sent = ::send(c, buffer.data(), n, MSG_NOSIGNAL);
                    if (sent <= 0)
                        break;
                    done += static_cast<uint32_t>(sent);  // a short send: the pattern goes on from there
                }
                ::shutdown(c, SHUT_WR);
                while (::recv(c, buffer.data(), buffer.size(), 0) > 0)
                    ;
            } else {
                for (;;) {
                    const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
                    if (n <= 0)
                        break;
                    for (ssize_t i = 0; i < n; ++i)
                        same = same && buffer[i] == pattern(done + static_cast<uint32_t>(i));
                    done += static_cast<uint32_t>(n);
                }
            }
            transfer = seconds(start, Clock::now());
            good = done == kBytes && (task == 'D' || same);
        }
        ::close(c);
    }
};

Run run(Peer peer, char task, uint32_t count)
{
    Run r;
    const std::string log = "/tmp/kt_bench_network_" + std::to_string(::getpid()) + ".log";
    std::unique_ptr<Server> server(task == 'P' ? nullptr : new Server);
    const std::string image = taskImage(peer, task, server ? server->port : 0, count);
    if (image.empty()) {
        r.error = "no program image in " + kPrograms;
        return r;
    }
    const Clock::time_point start = Clock::now();
    const int code = runProgram(peer, image, log);
    r.wall = seconds(start, Clock::now());
    if (server) {
        ::shutdown(server->listener, SHUT_RDWR);
        server->thread.join();
        server->thread = std::thread([] {});
        r.transfer = server->transfer;
        r.ok = code == 0 && server->good;
    } else {
        r.ok = code == 0;
    }
    std::remove(image.c_str());
    if (!r.ok) {
        r.error = std::string(peer == Qemu ? "qemu-system-riscv64" : kSimulator) + " did not finish the task (exit " +
                  std::to_string(code) + "); see " + log;
        return r;
    }
    // The logs are kept only where a run failed and the message points at them.
    std::remove(log.c_str());
    std::remove((log + ".out").c_str());
    return r;
}

bool haveQemu() { return std::system("qemu-system-riscv64 --version > /dev/null 2>&1") == 0; }

void transfer(benchmark::State& state, char task)
{
    if (!haveQemu()) {
        state.SkipWithError("qemu-system-riscv64 missing (./bench.sh installs qemu-system-misc)");
        return;
    }
    double best[3] = {1e9, 1e9, 1e9};
    for (auto _ : state) {
        for (Peer p : {Smsc, Virtio, Qemu}) {
            const Run r = run(p, task, 0);
            if (!r.ok) {
                state.SkipWithError(r.error.c_str());
                return;
            }
            best[p] = std::min(best[p], r.transfer);
        }
        state.SetIterationTime(best[Smsc]);
    }
    const char* names[3] = {"smsc", "virtio", "qemu"};
    for (int p = 0; p < 3; ++p)
        state.counters[std::string(names[p]) + "_MBps"] = kBytes / best[p] / 1e6;
    state.counters["smsc_over_qemu"] = best[Qemu] / best[Smsc];
    state.counters["virtio_over_qemu"] = best[Qemu] / best[Virtio];
}

void BM_TcpDownload4MiB(benchmark::State& state) { transfer(state, 'D'); }
void BM_TcpUpload4MiB(benchmark::State& state) { transfer(state, 'U'); }

void BM_PingGateway(benchmark::State& state)
{
    if (!haveQemu()) {
        state.SkipWithError("qemu-system-riscv64 missing (./bench.sh installs qemu-system-misc)");
        return;
    }
    // A ping's time is the difference of two whole runs, one ping and kPings more, each the
    // quickest of the iterations' runs: the host only ever slows a run, so each quickest is the
    // nearest to the run's own time, and the pings' part stays well above the start-up's spread.
    // (The quickest difference of pairs took the pair whose single ping had been slowed, down to
    // below zero.)
    constexpr uint32_t kPings = 20000;
    double one[3] = {1e9, 1e9, 1e9}, many[3] = {1e9, 1e9, 1e9};
    for (auto _ : state) {
        for (Peer p : {Smsc, Virtio, Qemu}) {
            const Run a = run(p, 'P', 1), b = run(p, 'P', kPings + 1);
            if (!a.ok || !b.ok) {
                state.SkipWithError((a.ok ? b.error : a.error).c_str());
                return;
            }
            one[p] = std::min(one[p], a.wall);
            many[p] = std::min(many[p], b.wall);
        }
        state.SetIterationTime(std::max(0.0, many[Smsc] - one[Smsc]) / kPings);
    }
    double best[3];
    for (int p = 0; p < 3; ++p)
        best[p] = (many[p] - one[p]) / kPings;
    if (*std::min_element(best, best + 3) <= 0) {
        state.SkipWithError("a run of one ping took as long as one of many: the host's load swamped the pings");
        return;
    }
    const char* names[3] = {"smsc", "virtio", "qemu"};
    for (int p = 0; p < 3; ++p)
        state.counters[std::string(names[p]) + "_us"] = best[p] * 1e6;
    state.counters["smsc_over_qemu"] = best[Smsc] / best[Qemu];
    state.counters["virtio_over_qemu"] = best[Virtio] / best[Qemu];
}

} // namespace

BENCHMARK(BM_TcpDownload4MiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpUpload4MiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingGateway)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
