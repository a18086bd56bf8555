// The virtio block device read by a RISC-V driver on the whole platform, as users run it: the
// simulator program (`Dorn_Kestr_Plxv8R -a virtblk_read.elf`) whose bare-metal driver reads the
// disk four times in IN requests of 1 MiB or of 4 KiB (one or eight requests made available per
// notify, the second argument), polling the used ring, each chunk carried
// by the device over the platform's bus path (interconnect, address swapper, decoder, DRAM
// limiter, protection stages) into DRAM. Beside it, in the same run, pread of the same chunks of
// the same file on /dev/shm (alone, and followed by a memcpy into a buffer as the device's bus
// write into DRAM is).
//
// The simulator's start-up and exit are taken out: each chunk size runs on a 128 MiB image and
// on a 16 MiB one, and the bandwidth is the difference of bytes over the difference of times
// (each time the fastest of three runs). Each run's output (capacity, requests, failed requests,
// first bytes of the last chunk) is checked against the image, so a run that read something
// else does not count.
#include "bench/platform/run_program.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPasses = 4; // as the program is built
constexpr uint64_t kBigBytes = 128ull << 20, kSmallBytes = 16ull << 20;
const std::string kPrograms = KT_BENCH_PROGRAMS;
const std::string kSimulator = KT_BENCH_SIMULATOR;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Scratch
{
    std::string dir;
    Scratch()
    {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        dir = base + "/virtio_platform_bench_XXXXXX";
        if (!mkdtemp(&dir[0]))
            std::abort();
    }
    ~Scratch()
    {
        for (const char* f : {"big.img", "small.img", "uart.txt", "run.log"})
            ::unlink((dir + "/" + f).c_str());
        ::rmdir(dir.c_str());
    }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

std::string makeImage(const char* name, uint64_t bytes)
{
    const std::string path = scratch().dir + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t x = 0x9E3779B97F4A7C15ull ^ bytes;
    for (uint64_t off = 0; fd >= 0 && off < bytes; off += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); i += 8) {
            x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
            std::memcpy(&chunk[i], &x, 8);
        }
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
            std::abort();
    }
    ::close(fd);
    return path;
}

const std::string& bigImage()
{
    static const std::string p = makeImage("big.img", kBigBytes);
    return p;
}
const std::string& smallImage()
{
    static const std::string p = makeImage("small.img", kSmallBytes);
    return p;
}

// One simulator run: its wall time, or a negative time with the reason in `error`.
double runSimulator(const std::string& elf, const std::string& image, uint64_t chunk, std::string& error)
{
    const std::string uart = scratch().dir + "/uart.txt", log = scratch().dir + "/run.log";
    ::unlink(uart.c_str());
    const std::vector<std::string> args = {kSimulator, "-a", elf, "-C", "bp.ku101_uart0.out_file=" + uart, "-C",
                                           "bp.virtioblockdevice.image_path=" + image, "-C",
                                           "bp.virtioblockdevice.transport=modern"};
    const Clock::time_point start = Clock::now();
    const int code = benchrun::runAndWait(args, log);
    if (code < 0) {
        error = "cannot run " + kSimulator;
        return -1;
    }
    const double time = seconds(start, Clock::now());
    if (code != 0) {
        error = "the simulator failed; see " + log;
        return -1;
    }
    // The expected line, from the image itself.
    const int fd = ::open(image.c_str(), O_RDONLY);
    const uint64_t bytes = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
    uint8_t last[16] = {};
    const bool readOk = ::pread(fd, last, sizeof last, static_cast<off_t>(bytes - chunk)) == sizeof last;
    ::close(fd);
    std::ostringstream expected;
    expected << "capacity " << bytes / 512 << " requests " << kPasses * (bytes / chunk) << " bad 0 last ";
    char hex[3];
    for (uint8_t b : last) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        expected << hex;
    }
    std::ifstream in(uart);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!readOk || line != expected.str()) {
        error = "the program printed \"" + line + "\", expected \"" + expected.str() + "\"";
        return -1;
    }
    return time;
}

double fastestRun(const std::string& elf, const std::string& image, uint64_t chunk, std::string& error)
{
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const double t = runSimulator(elf, image, chunk, error);
        if (t < 0)
            return t;
        best = std::min(best, t);
    }
    return best;
}

// pread of every chunk of the big image, kPasses times; with `copy`, each chunk then copied into
// a buffer. The fastest of three rounds.
double preadTime(uint64_t chunk, bool copy)
{
    const int fd = ::open(bigImage().c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(chunk), guest(chunk);
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const Clock::time_point start = Clock::now();
        for (int pass = 0; pass < kPasses; ++pass)
            for (uint64_t off = 0; off < kBigBytes; off += chunk) {
                if (::pread(fd, buffer.data(), chunk, static_cast<off_t>(off)) != static_cast<ssize_t>(chunk))
                    std::abort();
                if (copy)
                    std::memcpy(guest.data(), buffer.data(), chunk);
                benchmark::DoNotOptimize(guest.data());
                benchmark::ClobberMemory();
            }
        best = std::min(best, seconds(start, Clock::now()));
    }
    ::close(fd);
    return best;
}

void BM_PlatformVirtioBlockReadBesidePread(benchmark::State& state)
{
    const uint64_t chunk = static_cast<uint64_t>(state.range(0));
    const std::string elf = kPrograms + (chunk >= (1u << 20) ? "/virtblk_read_1m.elf"
                                         : state.range(1) > 1 ? "/virtblk_read_4k_b8.elf"
                                                              : "/virtblk_read_4k.elf");
    for (auto _ : state) {
        std::string error;
        const double big = fastestRun(elf, bigImage(), chunk, error);
        const double small = big < 0 ? -1 : fastestRun(elf, smallImage(), chunk, error);
        if (big < 0 || small < 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double moved = static_cast<double>(kPasses * (kBigBytes - kSmallBytes));
        const double device = big - small;
        const double pread = preadTime(chunk, false) * (kBigBytes - kSmallBytes) / kBigBytes;
        const double preadCopy = preadTime(chunk, true) * (kBigBytes - kSmallBytes) / kBigBytes;
        state.SetIterationTime(device);
        state.counters["s_run_128MiB"] = big;
        state.counters["s_run_16MiB"] = small;
        state.counters["platform_MiBps"] = moved / device / (1 << 20);
        state.counters["pread_MiBps"] = moved / pread / (1 << 20);
        state.counters["pread_memcpy_MiBps"] = moved / preadCopy / (1 << 20);
        state.counters["ratio_pread"] = pread / device;
        state.counters["ratio_pread_memcpy"] = preadCopy / device;
        state.counters["goal"] = chunk >= (1u << 20) ? 0.7 : 0.4;
    }
}
BENCHMARK(BM_PlatformVirtioBlockReadBesidePread)
    ->Args({1 << 20, 1})
    ->Args({4096, 1})
    ->Args({4096, 8})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
