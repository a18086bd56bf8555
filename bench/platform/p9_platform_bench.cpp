// A file of a shared directory read through the virtio 9P device on the whole platform, as users
// run it: the simulator program (`Dorn_Kestr_Plxv8R -a p9read_bench.elf`) whose bare-metal 9P
// client reads "data.bin" in Tread requests of 512 KiB (msize) and sums every word of each reply
// on the core before it asks for the next. Beside it, in the same run, the same client built for
// QEMU's virt board reads the same file through QEMU's own 9P device (local file system driver,
// legacy virtio MMIO layout as the platform's). A second pair of runs has the client leave the
// replies alone: the device's and the transport's part without the core's use of the data.
//
// Start-up and exit are taken out: each side reads a 256 MiB and a 32 MiB file, and the bandwidth
// is the difference of bytes over the difference of times (each time the fastest of three runs).
// Each run's line ("bytes <n> sum <sum>") is checked against the file, so a run that read
// something else does not count.
//
// Beside them, the client's summing loop alone on the emulator library without the platform, over
// the same buffer refilled from the 256 MiB file in the same requests: what each word costs the
// library itself, uncounted and with a block hook that only counts its calls (the call the cores'
// per-block counting needs), against what it costs the platform and QEMU.
#include "bench/platform/run_program.h"

#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kBigBytes = 256ull << 20, kSmallBytes = 32ull << 20;
const std::string kPrograms = KT_BENCH_PROGRAMS;
const std::string kSimulator = KT_BENCH_SIMULATOR;

// A directory for each file size under /dev/shm (or /tmp), removed at exit.
struct Shares
{
    std::string dir;
    std::string expected[2]; // the line each run must print: big, small
    std::string unused[2];   // the same when the client sums nothing
    Shares()
    {
        const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        dir = base + "/p9_platform_bench_XXXXXX";
        if (!mkdtemp(&dir[0]))
            std::abort();
        expected[0] = make("big", kBigBytes);
        expected[1] = make("small", kSmallBytes);
    }
    ~Shares()
    {
        for (const char* s : {"big", "small"}) {
            ::unlink((dir + "/" + s + "/data.bin").c_str());
            ::rmdir((dir + "/" + s).c_str());
        }
        for (const char* f : {"uart.txt", "run.log"})
            ::unlink((dir + "/" + f).c_str());
        ::rmdir(dir.c_str());
    }
    // The share's file, and the line a client that read it prints.
    std::string make(const char* name, uint64_t bytes)
    {
        const std::string share = dir + "/" + name;
        ::mkdir(share.c_str(), 0755);
        const int fd = ::open((share + "/data.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<uint64_t> chunk(1 << 17);
        uint64_t x = 0x9E3779B97F4A7C15ull ^ bytes, sum = 0;
        for (uint64_t off = 0; fd >= 0 && off < bytes; off += chunk.size() * 8) {
            for (uint64_t& w : chunk) {
                x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
                w = x;
                sum += w;
            }
            if (::write(fd, chunk.data(), chunk.size() * 8) != static_cast<ssize_t>(chunk.size() * 8))
                std::abort();
        }
        ::close(fd);
        char line[96];
        std::snprintf(line, sizeof line, "bytes %llu sum %016llx", static_cast<unsigned long long>(bytes), 0ull);
        unused[bytes == kBigBytes ? 0 : 1] = line;
        std::snprintf(line, sizeof line, "bytes %llu sum %016llx", static_cast<unsigned long long>(bytes),
                      static_cast<unsigned long long>(sum));
        return line;
    }
};

Shares& shares()
{
    static Shares s;
    return s;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The first line of file that starts with "bytes", or "".
std::string resultLine(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("bytes ", 0) == 0)
            return line;
    }
    return "";
}

// One run of the client on one side; its wall time, or a negative time with the reason in error.
double runOnce(bool qemu, int which, bool used, std::string& error)
{
    const std::string program = used ? "/p9read_bench" : "/p9read_bench_unused";
    const std::string share = shares().dir + (which == 0 ? "/big" : "/small");
    const std::string uart = shares().dir + "/uart.txt", log = shares().dir + "/run.log";
    ::unlink(uart.c_str());
    std::vector<std::string> args;
    if (qemu)
        args = {"qemu-system-riscv64", "-M", "virt", "-bios", "none", "-kernel", kPrograms + program + "_virt.elf",
                "-nographic", "-monitor", "none", "-serial", "none", "-semihosting-config", "enable=on,target=native",
                "-global", "virtio-mmio.force-legacy=true", "-fsdev",
                "local,id=share0,path=" + share + ",security_model=none", "-device",
                "virtio-9p-device,fsdev=share0,mount_tag=share"};
    else
        args = {kSimulator, "-a", kPrograms + program + ".elf", "-C", "bp.ku101_uart0.out_file=" + uart, "-C",
                "bp.virtiop9device.root_path=" + share};
    const Clock::time_point start = Clock::now();
    const int code = benchrun::runAndWait(args, log);
    const double time = seconds(start, Clock::now());
    if (code != 0) {
        error = std::string(qemu ? "QEMU" : "the simulator") + " failed (exit code " + std::to_string(code) + "); see " + log;
        return -1;
    }
    const std::string line = resultLine(qemu ? log : uart);
    const std::string& expected = used ? shares().expected[which] : shares().unused[which];
    if (line != expected) {
        error = "the client printed \"" + line + "\", expected \"" + expected + "\"";
        return -1;
    }
    return time;
}

double fastest(bool qemu, int which, bool used, std::string& error)
{
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const double t = runOnce(qemu, which, used, error);
        if (t < 0)
            return t;
        best = std::min(best, t);
    }
    return best;
}

// range(0): 1 when the core uses every reply, 0 when it leaves them alone.
void BM_PlatformP9ReadBesideQemu(benchmark::State& state)
{
    const bool used = state.range(0) != 0;
    if (std::system("qemu-system-riscv64 --version > /dev/null 2>&1") != 0) {
        state.SkipWithError("qemu-system-riscv64 missing (./bench.sh installs qemu-system-misc)");
        return;
    }
    for (auto _ : state) {
        std::string error;
        double t[2][2];
        for (int side = 0; side < 2; ++side)
            for (int which = 0; which < 2; ++which)
                if ((t[side][which] = fastest(side == 1, which, used, error)) < 0) {
                    state.SkipWithError(error.c_str());
                    return;
                }
        const double moved = static_cast<double>(kBigBytes - kSmallBytes) / (1 << 20);
        const double platform = t[0][0] - t[0][1], qemu = t[1][0] - t[1][1];
        state.SetIterationTime(platform);
        state.counters["platform_MiBps"] = moved / platform;
        state.counters["qemu_MiBps"] = moved / qemu;
        state.counters["ratio_qemu"] = qemu / platform;
        state.counters["goal"] = 1.0;
        state.counters["s_platform_256MiB"] = t[0][0];
        state.counters["s_qemu_256MiB"] = t[1][0];
    }
}
BENCHMARK(BM_PlatformP9ReadBesideQemu)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The client's summing loop as its compiler built it, found in its image: c.ld a4,0(a5);
// c.addi a5,8; c.add s0,a4; bne a5,a3 back to the c.ld.
constexpr std::array<uint8_t, 10> kSumLoop = {0x98, 0x63, 0xa1, 0x07, 0x3a, 0x94, 0xe3, 0x9d, 0xd7, 0xfe};
constexpr uint64_t kReplyData = 0x400000 + 5 + 11; // the client's reply buffer, past the header
constexpr uint64_t kRawRam = 8ull << 20;

bool clientHasLoop(std::string& error)
{
    std::ifstream in(kPrograms + "/p9read_bench.elf", std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.find(std::string(kSumLoop.begin(), kSumLoop.end())) != std::string::npos)
        return true;
    error = "the client's summing loop is no longer the instructions the raw runner runs";
    return false;
}

struct RawSum
{
    double seconds = 0; // in the emulator only, the reads from the file left out
    uint64_t bytes = 0, sum = 0, calls = 0;
};

void countCall(uc_engine*, uint64_t, uint32_t, void* calls) { ++*static_cast<uint64_t*>(calls); }

// The loop over the 256 MiB file, a reply's words (as many as the client asks for) read into RAM
// by pread before each run of the loop, as the device does; with a block hook or without.
RawSum rawSum(bool hooked, std::string& error)
{
    RawSum r;
    const int fd = ::open((shares().dir + "/big/data.bin").c_str(), O_RDONLY);
    void* memory = ::mmap(nullptr, kRawRam, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uc_engine* uc = nullptr;
    if (fd < 0 || memory == MAP_FAILED || uc_open(UC_ARCH_RISCV, UC_MODE_RISCV64, &uc) != UC_ERR_OK ||
        uc_mem_map_ptr(uc, 0, kRawRam, UC_PROT_ALL, memory) != UC_ERR_OK) {
        error = "cannot set up the raw runner";
    } else {
        uint8_t* ram = static_cast<uint8_t*>(memory);
        const uint64_t loop = 0x1000;
        std::memcpy(ram + loop, kSumLoop.data(), kSumLoop.size());
        uc_hook hook;
        if (hooked)
            uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&countCall), &r.calls, 1, 0);
        const uint32_t ask = ((512u * 1024u) - 11) & ~7u;
        for (;;) {
            const ssize_t n = ::pread(fd, ram + kReplyData, ask, static_cast<off_t>(r.bytes));
            if (n <= 0)
                break;
            uint64_t a5 = kReplyData, a3 = kReplyData + (static_cast<uint64_t>(n) & ~7ull);
            uc_reg_write(uc, UC_RISCV_REG_A5, &a5);
            uc_reg_write(uc, UC_RISCV_REG_A3, &a3);
            const Clock::time_point start = Clock::now();
            const uc_err e = uc_emu_start(uc, loop, loop + kSumLoop.size(), 0, 0);
            r.seconds += seconds(start, Clock::now());
            if (e != UC_ERR_OK) {
                error = std::string("the raw runner stopped: ") + uc_strerror(e);
                break;
            }
            r.bytes += static_cast<uint64_t>(n);
        }
        uc_reg_read(uc, UC_RISCV_REG_S0, &r.sum);
    }
    if (uc)
        uc_close(uc);
    if (memory != MAP_FAILED)
        ::munmap(memory, kRawRam);
    if (fd >= 0)
        ::close(fd);
    char line[96];
    std::snprintf(line, sizeof line, "bytes %llu sum %016llx", static_cast<unsigned long long>(r.bytes),
                  static_cast<unsigned long long>(r.sum));
    if (error.empty() && line != shares().expected[0])
        error = std::string("the raw runner summed \"") + line + "\", expected \"" + shares().expected[0] + "\"";
    if (error.empty() && hooked && r.calls != kBigBytes / 8)
        error = "the block hook was called " + std::to_string(r.calls) + " times, not once a word";
    return r;
}

// Each word's cost in ns: the raw runner's (fastest of three) uncounted and with the hook, and on
// the platform and QEMU the 256 MiB client that uses the replies against the one that leaves them
// alone, in the same run; ns_platform_beyond_call is what the platform adds to the library's
// loop with its call.
void BM_SumLoopRawBesidePlatform(benchmark::State& state)
{
    if (std::system("qemu-system-riscv64 --version > /dev/null 2>&1") != 0) {
        state.SkipWithError("qemu-system-riscv64 missing (./bench.sh installs qemu-system-misc)");
        return;
    }
    std::string error;
    if (!clientHasLoop(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const double words = static_cast<double>(kBigBytes / 8);
    for (auto _ : state) {
        double raw[2] = {1e30, 1e30};
        for (int i = 0; i < 3; ++i)
            for (int hooked = 0; hooked < 2; ++hooked) {
                const RawSum r = rawSum(hooked != 0, error);
                if (!error.empty()) {
                    state.SkipWithError(error.c_str());
                    return;
                }
                raw[hooked] = std::min(raw[hooked], r.seconds);
            }
        double used[2], unused[2];
        for (int side = 0; side < 2; ++side)
            if ((used[side] = fastest(side == 1, 0, true, error)) < 0 ||
                (unused[side] = fastest(side == 1, 0, false, error)) < 0) {
                state.SkipWithError(error.c_str());
                return;
            }
        state.SetIterationTime(raw[1]);
        state.counters["ns_raw_uncounted"] = raw[0] * 1e9 / words;
        state.counters["ns_raw_block_call"] = raw[1] * 1e9 / words;
        state.counters["ns_call"] = (raw[1] - raw[0]) * 1e9 / words;
        state.counters["ns_platform"] = (used[0] - unused[0]) * 1e9 / words;
        state.counters["ns_qemu"] = (used[1] - unused[1]) * 1e9 / words;
        state.counters["ns_platform_beyond_call"] = (used[0] - unused[0] - raw[1]) * 1e9 / words;
    }
}
BENCHMARK(BM_SumLoopRawBesidePlatform)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
