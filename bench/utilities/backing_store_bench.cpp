// 512-byte block reads and writes through the mapped card store (a write as the card asks for
// one: the host made to store the block's page first) beside pread/pwrite on the same file and a
// memcpy from one whole-file mapping.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "framework/host/mapped_backing_store.h"

namespace {

// 256 MiB, which makes 524288 blocks of 512 bytes. That count is a power of two, and blockAt
// relies on it.
constexpr uint64_t kFileSize = 256ull << 20;
constexpr uint64_t kBlock = 512;
constexpr uint64_t kBlocks = kFileSize / kBlock;

// One filled image in the page cache, shared by every benchmark.
const std::string& imagePath() {
    // The initializer runs on the first call only. Every benchmark makes that call before its
    // timed loop, so writing the image is never measured.
    static std::string path = [] {
        char p[] = "/tmp/bench_card_XXXXXX";
        // mkstemp replaces the X characters in p with the name it chose, so p must be a writable
        // array and is the real path afterwards.
        int fd = mkstemp(p);
        std::vector<char> chunk(1 << 20);
        // A fixed seed gives the same image on every run. The one random MiB is repeated 256 times
        // to fill the file.
        std::mt19937 rng(9);
        for (char& c : chunk) c = static_cast<char>(rng());
        for (uint64_t off = 0; off < kFileSize; off += chunk.size()) {
            if (pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(off)) < 0) break;
        }
        close(fd);
        std::string s = p;
        std::atexit([] { unlink(imagePath().c_str()); });
        return s;
    }();
    return path;
}

// The multiplier is odd and the block count is 2^19, so 524288 consecutive values of i visit every
// block exactly once before repeating. Blocks 0, 1 and 2 become 0, 489905 and 455522. Wrap-around
// of the 64-bit product does no harm, because 2^19 divides 2^64.
uint64_t blockAt(uint64_t i, bool random) {
    // A fixed permutation-like walk for random access; plain order for sequential.
    return random ? (i * 2654435761ull) % kBlocks : i % kBlocks;
}

void StoreRead(benchmark::State& state) {
    bool random = state.range(0) != 0;
    // Opened outside the loop, so the timing covers fetching pointers and copying, but not opening
    // the store.
    MappedBackingStore store(imagePath(), "card");
    char buf[kBlock];
    uint64_t i = 0;
    size_t maxViews = 0;
    for (auto _ : state) {
        uint8_t* p = nullptr;
        if (!store.getRangePointer(blockAt(i++, random) * kBlock, kBlock, &p)) state.SkipWithError("no pointer");
        std::memcpy(buf, p, kBlock);
        benchmark::DoNotOptimize(buf);
        // Tracks the peak across all reads, showing how many views the store keeps at once under
        // each access pattern.
        maxViews = std::max(maxViews, store.liveViews());
    }
    state.counters["max_live_views"] = static_cast<double>(maxViews);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void StoreWrite(benchmark::State& state) {
    bool random = state.range(0) != 0;
    MappedBackingStore store(imagePath(), "card");
    char buf[kBlock];
    std::memset(buf, 0x5a, sizeof buf);
    uint64_t i = 0;
    for (auto _ : state) {
        uint8_t* p = nullptr;
        // Asked for again on every block, so the cost of making the range writable is part of each
        // measured write.
        if (!store.getWritablePointer(blockAt(i++, random) * kBlock, kBlock, &p)) state.SkipWithError("no pointer");
        std::memcpy(p, buf, kBlock);
        benchmark::ClobberMemory();
    }
    state.counters["max_live_views"] = static_cast<double>(store.liveViews());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void PreadRead(benchmark::State& state) {
    bool random = state.range(0) != 0;
    int fd = open(imagePath().c_str(), O_RDONLY);
    char buf[kBlock];
    uint64_t i = 0;
    for (auto _ : state) {
        // pread carries its own offset, so no seek is needed. An error returns -1, which becomes a
        // huge unsigned value here, so the one comparison catches both errors and short reads. The
        // last block ends exactly at the file size.
        if (pread(fd, buf, kBlock, static_cast<off_t>(blockAt(i++, random) * kBlock)) != kBlock)
            state.SkipWithError("pread");
        benchmark::DoNotOptimize(buf);
    }
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

// Nothing is synced, so this measures handing blocks to the kernel rather than reaching the disk.
// The shared image is changed by it.
void PwriteWrite(benchmark::State& state) {
    bool random = state.range(0) != 0;
    int fd = open(imagePath().c_str(), O_RDWR);
    char buf[kBlock];
    std::memset(buf, 0x5a, sizeof buf);
    uint64_t i = 0;
    for (auto _ : state) {
        if (pwrite(fd, buf, kBlock, static_cast<off_t>(blockAt(i++, random) * kBlock)) != kBlock)
            state.SkipWithError("pwrite");
    }
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void WholeMapRead(benchmark::State& state) {
    bool random = state.range(0) != 0;
    int fd = open(imagePath().c_str(), O_RDONLY);
    // One mapping for the whole file, so the loop makes no system call per block. The first touch
    // of a page may still fault; later passes over it do not need to.
    void* base = mmap(nullptr, kFileSize, PROT_READ, MAP_SHARED, fd, 0);
    char buf[kBlock];
    uint64_t i = 0;
    for (auto _ : state) {
        std::memcpy(buf, static_cast<char*>(base) + blockAt(i++, random) * kBlock, kBlock);
        benchmark::DoNotOptimize(buf);
    }
    munmap(base, kFileSize);
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

}  // namespace

// Arg 0: sequential blocks; arg 1: scattered blocks.
BENCHMARK(StoreRead)->Arg(0)->Arg(1);
BENCHMARK(PreadRead)->Arg(0)->Arg(1);
BENCHMARK(WholeMapRead)->Arg(0)->Arg(1);
BENCHMARK(StoreWrite)->Arg(0)->Arg(1);
// Registered after the reads, so in the default order those see the random image and not the 0x5a
// fill.
BENCHMARK(PwriteWrite)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
