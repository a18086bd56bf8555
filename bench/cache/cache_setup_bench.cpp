// Building a processor-side cache, wiring it to memory and a master, resetting it and tearing it
// down: as the factory makes it (48 upstream x 48 downstream ports) beside the same cache with
// one port each way.
#include "bench/cache/bench_rig.h"
#include "bus/pvbusmaster.h"
#include "cache/pv_cache/pv_cache.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/factory_made.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using cache_bench::Memory;
using cache_bench::Owner;

// Times a cache's whole life in each iteration: make() builds it, port 0 on each side is wired,
// the broadcast inputs are connected, the cache is reset, and the end of the loop body destroys
// everything, still on the clock. Both benchmarks share this body and differ only in make().
template <class Make>
void buildAndTearDown(benchmark::State& state, Make make)
{
    // Built once outside the loop, so its cost is not timed and it outlives each cache connected
    // to it.
    Memory memory("bench.mem0");
    for (auto _ : state) {
        Owner owner;
        // Takes ownership of make()'s raw pointer. Locals die in reverse order: inputs, cpu,
        // cache, then owner.
        std::unique_ptr<pv::CacheBaseCore> cache(make());
        cache->findPortIndexed("downstream", 0)->connect(memory.slave->findPort("pvbus_s"));
        pv::pvbusmaster_t cpu;
        cpu.initDefault(0, "cpu", &owner, nullptr);
        cpu.connect(cache->findPortIndexed("upstream", 0));
        std::vector<std::unique_ptr<mn::Signal>> inputs;
        cache_test::connectBroadcastInputs(*cache, inputs, true);
        cache->controlPort().reset(0);
        benchmark::DoNotOptimize(cache.get());
    }
}

void BM_BuildAndTearDownAFactoryCache(benchmark::State& state)
{
    buildAndTearDown(state, [] {
        // No port counts are passed, so the factory's own apply.
        return cache_test::factoryMade<pv::CacheBaseCore>(
                   PVCache_GetFactory(), "bench.l1",
                   {{"number_of_sets", "256"}, {"number_of_ways", "4"}, {"cache_line_length_in_bytes", "64"}})
            .release();
    });
}
BENCHMARK(BM_BuildAndTearDownAFactoryCache)->Unit(benchmark::kMicrosecond);

void BM_BuildAndTearDownAOnePortCacheBeside(benchmark::State& state)
{
    buildAndTearDown(state, [] {
        PVCache::construction_args_t a;
        // Same geometry as the factory's cache: 256 x 4 x 64 = 65536 bytes.
        a.sets = 256;
        a.ways = 4;
        a.line_length = 64;
        a.upstream_ports = 1;
        a.downstream_ports = 1;
        return PVCache::make_cache("bench.l1", nullptr, a, {});
    });
}
BENCHMARK(BM_BuildAndTearDownAOnePortCacheBeside)->Unit(benchmark::kMicrosecond);

} // namespace
