// Clean-all of a 4-way, 256-set engine full of dirty lines beside writing those lines to memory
// through the same bus master port, by turns so that both see the same load.
#include "bench_ports.h"

#include "cache/engine/gcache.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace {

struct policy
{
};

// 4 ways times 256 sets gives 1024 entries; at 64 bytes each, one pass writes back 64 KiB.
constexpr uint32_t kWays = 4, kSets = 256, kLine = 64;

void BM_CleanAllBesideDirectWrites(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    cache_bench::bus_master_port memory;
    cache::GCache<policy> engine;
    engine.init("bench.l2", kLine, nullptr, "on");
    if (!engine.configure_entries(kWays, kSets, 4).empty()) {
        state.SkipWithError("geometry refused");
        return;
    }
    engine.set_downstream_port(0, &memory);
    constexpr uint32_t kEntries = kWays * kSets;
    pv::MemoryAttributes a;
    a.flags = pv::MemoryAttributes::kNonSecure | 0x1FF;
    for (uint32_t i = 0; i < kEntries; ++i) {
        // Entries of one set are adjacent: i % 4 is the way and i / 4 the set. Ways lie 256 * 64 =
        // 0x4000 bytes apart, so they share a set index but differ in tag. Entry 5 is way 1 of set
        // 1: 0x100000 + 0x4000 + 0x40 = 0x104040.
        const uint64_t address = 0x100000 + uint64_t(i % kWays) * kSets * kLine + uint64_t(i / kWays) * kLine;
        engine.fill_entry(i, true, true, cache::tag_key_for(address, a.flags, a.flags, kLine - 1), a);
        std::memset(engine.ram().data(i), int(i), kLine);
    }
    pv::MemoryAttributes down = a;
    // The mask clears bits 8, 9 and 23, so the 0x1FF set above goes down as 0xFF.
    down.flags &= 0xFF7FFCFFu;
    double clean = 0, direct = 0;
    for (auto _ : state) {
        // A clean leaves the lines held but no longer dirty, so each pass must mark them again or
        // the next clean would have nothing to write. This runs before t0 and stays out of both
        // sums.
        for (uint32_t i = 0; i < kEntries; ++i)
            engine.set_entry_dirty(i, true);
        const auto t0 = clock::now();
        engine.clean_all_entries(2, false);
        const auto t1 = clock::now();
        for (uint32_t i = 0; i < kEntries; ++i) {
            pv::bus_access_t payload;
            payload.operation = ACE::WriteNoSnoop;
            payload.beatLog2 = 3;
            payload.beatCount = kLine / 8;
            payload.data = engine.ram().data(i);
            cache::operation_record_t record;
            record.operation = ACE::WriteNoSnoop;
            // Must stay the same formula as in the fill loop, so that both halves write the same
            // lines to the same places.
            const uint64_t address = 0x100000 + uint64_t(i % kWays) * kSets * kLine + uint64_t(i / kWays) * kLine;
            benchmark::DoNotOptimize(memory.sendWriteAccess(down, record, address, payload));
        }
        const auto t2 = clock::now();
        clean += std::chrono::duration<double, std::micro>(t1 - t0).count();
        direct += std::chrono::duration<double, std::micro>(t2 - t1).count();
        if (engine.stats().maintenance_write_backs_failed != 0) {
            state.SkipWithError("a write-back failed");
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["clean_all_us"] = clean / n;
    state.counters["direct_us"] = direct / n;
    // A ratio of the two totals, so the iteration count cancels out.
    state.counters["ratio"] = clean / direct;
}
BENCHMARK(BM_CleanAllBesideDirectWrites)->Unit(benchmark::kMillisecond);

} // namespace
