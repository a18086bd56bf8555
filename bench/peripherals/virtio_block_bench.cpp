// The virtio block device as a guest driver uses it, beside the host doing the same work
// directly, in the same run: a 128 MiB image on /dev/shm read sequentially in IN requests of
// 1 MiB and of 4 KiB (header, one data buffer, status) through the split queue, guest memory
// reached by bus transactions on flat RAM; beside pread of the same chunks and a memcpy of each
// into guest RAM. Bandwidth of both and their ratio (goals: 0.7 at 1 MiB, 0.4 at 4 KiB).
#include "peripherals/virtio/core/block_device.h"
#include "tests/peripherals/virtio_driver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// The SystemC library asks for sc_main; the kernel is not started here.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kImageBytes = 128ull << 20;
constexpr uint64_t kHeader = 0x80000, kStatus = 0x80100;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The image, made once per run and removed at exit.
const std::string& imagePath()
{
    static const std::string path = [] {
        std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string name = dir + "/virtio_block_bench_XXXXXX";
        int fd = mkstemp(&name[0]);
        std::vector<uint8_t> chunk(1 << 20);
        for (uint64_t off = 0; fd >= 0 && off < kImageBytes; off += chunk.size()) {
            for (size_t i = 0; i < chunk.size(); i += 64)
                chunk[i] = static_cast<uint8_t>(off >> 20 ^ i);
            if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                std::abort();
        }
        ::close(fd);
        static struct Remove
        {
            std::string p;
            ~Remove() { ::unlink(p.c_str()); }
        } remove{name};
        return name;
    }();
    return path;
}

void BM_BlockReadBesidePreadMemcpy(benchmark::State& state)
{
    const uint32_t chunk = static_cast<uint32_t>(state.range(0));
    virtiodriver::Transport t(virtiodriver::Driver::kData + chunk + 4096);
    // Quiet as on the platform: no line per request.
    virtio_v1::VirtioBlockDevice device(&t, {{"image_path", imagePath()}, {"quiet", "true"}});
    virtiodriver::Driver driver(t, device, 64);
    device.init();
    driver.start(1ull << 32);
    const int fd = ::open(imagePath().c_str(), O_RDONLY);
    std::vector<uint8_t> host(chunk);
    uint8_t* guest = &t.bus.ram[virtiodriver::Driver::kData];
    double deviceTime = 0, hostTime = 0;
    uint64_t moved = 0, failed = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        for (uint64_t offset = 0; offset < kImageBytes; offset += chunk) {
            const uint32_t header[4] = {0, 0, static_cast<uint32_t>(offset / 512), static_cast<uint32_t>(offset >> 41)};
            std::memcpy(&t.bus.ram[kHeader], header, sizeof header);
            t.bus.ram[kStatus] = 0xFF;
            const uint16_t head = static_cast<uint16_t>((driver.availIdx * 3) % driver.n);
            driver.postChain(head, {{kHeader, 16, false}, {virtiodriver::Driver::kData, chunk, true}, {kStatus, 1, true}});
            device.notifyQueue(0);
            driver.lastUsed = driver.used()->idx;
            failed += t.bus.ram[kStatus] != 0;
        }
        Clock::time_point middle = Clock::now();
        for (uint64_t offset = 0; offset < kImageBytes; offset += chunk) {
            ssize_t n = ::pread(fd, host.data(), chunk, static_cast<off_t>(offset));
            if (n <= 0)
                break;
            std::memcpy(guest, host.data(), static_cast<size_t>(n));
            benchmark::DoNotOptimize(guest);
        }
        Clock::time_point end = Clock::now();
        deviceTime += seconds(start, middle);
        hostTime += seconds(middle, end);
        moved += kImageBytes;
    }
    ::close(fd);
    if (failed != 0)
        state.SkipWithError("a request did not end with status OK");
    state.counters["device_MiBps"] = moved / deviceTime / (1 << 20);
    state.counters["pread_memcpy_MiBps"] = moved / hostTime / (1 << 20);
    state.counters["ratio"] = hostTime / deviceTime;
    state.counters["goal"] = chunk >= (1u << 20) ? 0.7 : 0.4;
}
BENCHMARK(BM_BlockReadBesidePreadMemcpy)->Arg(1 << 20)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
