// The processor-side cache beside memory reached straight through the same bus types, by turns in
// one benchmark: an 8-byte read through a zero-size cache (routed past it, the decision cached by
// the bus fabric), an 8-byte read that hits a held line, a 64-byte read that misses and fills its
// line (from memory's grant, and through the bus), a far atomic carried out at the cache's boundary, and clean-and-invalidate-all
// of 256 sets x 4 ways of dirty lines beside writing those lines to memory.
#include "bench/cache/bench_rig.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/mapper_control.h"
#include "bus/far_atomic_request.h"
#include "bus/master/bus_master.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/engine/cache_maintenance_port.h"
#include "cache/pv_cache/pv_cache.h"
#include "cache/engine/tag_key.h"
#include "tests/cache/broadcast_inputs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

using cache_bench::Owner;
using cache_bench::Memory;

constexpr uint32_t kLine = 64;

struct Rig
{
    // refusing: both memories behind a one-to-one mapper that lets no direct-access grant through.
    Rig(uint32_t sets, uint32_t ways, bool refusing = false) : viaMemory("bench.mem0"), directMemory("bench.mem1")
    {
        PVCache::construction_args_t a;
        a.sets = sets;
        a.ways = ways;
        a.line_length = kLine;
        a.upstream_ports = 1;
        a.downstream_ports = 1;
        cache.reset(PVCache::make_cache("bench.l1", nullptr, a, {}));
        mn::Port* viaPort = viaMemory.slave->findPort("pvbus_s");
        mn::Port* directPort = directMemory.slave->findPort("pvbus_s");
        if (refusing) {
            for (int i = 0; i < 2; ++i) {
                paths[i].reset(new pv::PVBusMapper<1, 1>(i == 0 ? "bench.path0" : "bench.path1", nullptr));
                paths[i]->control.connect(&pathControls[i]);
                pathControls[i].remap.bindBehaviour<&Rig::route>(this);
            }
            paths[0]->downstreamPort(0).connect(viaPort);
            paths[1]->downstreamPort(0).connect(directPort);
            viaPort = &paths[0]->upstreamPort(0);
            directPort = &paths[1]->upstreamPort(0);
        }
        cache->findPortIndexed("downstream", 0)->connect(viaPort);
        via.initDefault(0, "via", &owner, nullptr);
        via.connect(cache->findPortIndexed("upstream", 0));
        direct.initDefault(1, "direct", &owner, nullptr);
        direct.connect(directPort);
        peer.connect(cache->findPort("maintenance"));
        cache_test::connectBroadcastInputs(*cache, inputs, true);
        cache->controlPort().reset(0);
    }
    static pv::Tx_Result access(pv::pvbusmaster_t& m, bool write, uint64_t address, uint8_t* data, uint32_t beats,
                                pv::MemoryAttributes a, ACE::ace_operation_t op)
    {
        pv::access_head_t head;
        head.operation = op;
        pv::transaction_context_t context;
        uint8_t responses[16];
        context.data = data;
        context.beats = beats;
        context.response = responses;
        context.log2BeatSize = 3;
        return write ? m.write(&a, &head, address, context) : m.read(&a, &head, address, &context);
    }

    // Every access straight on; no grant is allowed past the mapper.
    uint32_t route(pv::RemapRequest&) { return 0; }

    Owner owner;
    Memory viaMemory, directMemory;
    std::unique_ptr<pv::PVBusMapper<1, 1>> paths[2];
    pv::PVBusMapperControl pathControls[2];
    std::unique_ptr<pv::CacheBaseCore> cache;
    pv::pvbusmaster_t via, direct;
    pv::PVCacheMaintenance peer;
    std::vector<std::unique_ptr<mn::Signal>> inputs;
};

// Reads of `beats` 8-byte beats through the cache's upstream port, by turns with the same reads
// straight to memory: time per call of each and their ratio.
void readsBesideDirect(benchmark::State& state, Rig& rig, uint32_t beats, uint32_t type = 0xFF)
{
    using clock = std::chrono::steady_clock;
    uint8_t data[64] = {};
    pv::MemoryAttributes a;
    a.flags = type | pv::MemoryAttributes::kNonSecure;
    constexpr int kCalls = 1024;
    const uint64_t stride = uint64_t(beats) * 8;
    double via = 0, direct = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(
                Rig::access(rig.via, false, 0x1000 + uint64_t(i & 511) * stride, data, beats, a, ACE::Default));
        const auto t1 = clock::now();
        for (int i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(
                Rig::access(rig.direct, false, 0x1000 + uint64_t(i & 511) * stride, data, beats, a, ACE::Default));
        const auto t2 = clock::now();
        via += std::chrono::duration<double, std::nano>(t1 - t0).count();
        direct += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double calls = double(state.iterations()) * kCalls;
    state.counters["cache_ns"] = via / calls;
    state.counters["direct_ns"] = direct / calls;
    state.counters["ratio"] = via / direct;
}

// Non-shareable write-back memory: the zero-size cache sends an 8-byte read past itself to
// downstream port 0.
void BM_ZeroSizeReadBesideDirect(benchmark::State& state)
{
    Rig rig(0, 0);
    readsBesideDirect(state, rig, 1);
}
BENCHMARK(BM_ZeroSizeReadBesideDirect);

// A 64-byte read handed to a storing cache disabled for the read's security side: sent below
// uncached.
void BM_DisabledSideReadBesideDirect(benchmark::State& state)
{
    Rig rig(256, 4);
    rig.cache->setEnabled(false, 0);
    rig.cache->setEnabled(false, 1);
    readsBesideDirect(state, rig, 8);
}
BENCHMARK(BM_DisabledSideReadBesideDirect);

// An 8-byte read of non-shareable write-back memory that hits a held line of a storing cache (the
// 64 lines read are brought in before timing; no direct-access grant is taken).
void BM_HitReadBesideDirect(benchmark::State& state)
{
    Rig rig(256, 4);
    uint8_t data[8] = {};
    pv::MemoryAttributes a;
    a.flags = 0xFF | pv::MemoryAttributes::kNonSecure;
    for (uint64_t i = 0; i < 512; ++i)
        Rig::access(rig.via, false, 0x1000 + i * 8, data, 1, a, ACE::Default);
    readsBesideDirect(state, rig, 1);
    state.counters["misses"] = rig.cache->engine().stats().read_misses;
}
BENCHMARK(BM_HitReadBesideDirect);

// A 64-byte read that misses and fills its line: a storing cache of 4 sets x 1 way read line after
// line, so each read finds its set holding the line four before it (clean, dropped). Memory grants
// direct reads: after a page's first fill its lines come from the grant.
void BM_MissFillReadBesideDirect(benchmark::State& state)
{
    Rig rig(4, 1);
    readsBesideDirect(state, rig, 8);
    state.counters["hits"] = rig.cache->engine().stats().read_hits;
}
BENCHMARK(BM_MissFillReadBesideDirect);

// The same over a path that lets no grant through, beside the direct reads over the same path:
// every fill is read through the bus.
void BM_MissFillUngrantedReadBesideDirect(benchmark::State& state)
{
    Rig rig(4, 1, true);
    readsBesideDirect(state, rig, 8);
    state.counters["hits"] = rig.cache->engine().stats().read_hits;
}
BENCHMARK(BM_MissFillUngrantedReadBesideDirect);

// The same reads in write-back memory without the read-allocate hint: looked up, missed and sent
// below uncached (what the entry and lookup cost without the fill).
void BM_MissNotAllocatedReadBesideDirect(benchmark::State& state)
{
    Rig rig(4, 1);
    readsBesideDirect(state, rig, 8, 0x99);
}
BENCHMARK(BM_MissNotAllocatedReadBesideDirect);

// A 4-byte far add to non-cacheable memory that the broadcast settings keep at a storing cache:
// carried out at the cache's boundary by a read and a write below, by turns with the same far add
// handed straight to memory, which performs it itself.
void BM_FarAtomicAtTheBoundaryBesideMemory(benchmark::State& state)
{
    Rig rig(256, 4);
    rig.inputs[3]->setValue(mn::Signal::Clear);
    pv::BusMasterImpl via("bench.cpu0", nullptr), direct("bench.cpu1", nullptr);
    via.pvbus_m.connect(rig.cache->findPortIndexed("upstream", 0));
    direct.pvbus_m.connect(rig.directMemory.slave->findPort("pvbus_s"));
    pv::slave_config_t performsAtomics;
    performsAtomics.enableOption5();
    rig.directMemory.slave->configure(&performsAtomics);
    pv::MemoryAttributes a;
    a.flags = 0x22 | pv::MemoryAttributes::kNonSecure;
    a.setPayloadKind(pv::PayloadFarAtomic);
    cache_bench::by_turns<1024>(
        state,
        [&](int i) { cache_bench::far_add(state, via, a, i, "a far atomic was not carried out at the cache"); },
        [&](int i) { cache_bench::far_add(state, direct, a, i, "a far atomic was not carried out by memory"); },
        "cache_ns", "memory_ns");
}
BENCHMARK(BM_FarAtomicAtTheBoundaryBesideMemory);

// Every line of a 256-set, 4-way cache dirty, then clean-and-invalidate-all through the
// "maintenance" port; beside it the same lines written straight to memory as 64-byte writes.
void BM_CleanInvalidateAllBesideDirectWrites(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    constexpr uint32_t kSets = 256, kWays = 4, kEntries = kSets * kWays;
    Rig rig(kSets, kWays);
    cache::gcache_engine& engine = rig.cache->engine();
    pv::MemoryAttributes a;
    a.flags = 0x2FF | pv::MemoryAttributes::kNonSecure;
    auto address_of = [](uint32_t i) { return 0x100000 + uint64_t(i % kWays) * kSets * kLine + uint64_t(i / kWays) * kLine; };
    double clean = 0, direct = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t i = 0; i < kEntries; ++i) {
            engine.fill_entry(i, true, true, cache::tag_key_for(address_of(i), a.flags, a.flags, kLine - 1), a);
            std::memset(engine.ram().data(i), int(i), kLine);
        }
        state.ResumeTiming();
        const auto t0 = clock::now();
        rig.peer.clean_and_invalidate_all();
        const auto t1 = clock::now();
        uint8_t line[kLine];
        for (uint32_t i = 0; i < kEntries; ++i) {
            std::memset(line, int(i), kLine);
            benchmark::DoNotOptimize(Rig::access(rig.direct, true, address_of(i), line, kLine / 8, a, ACE::WriteBack));
        }
        const auto t2 = clock::now();
        clean += std::chrono::duration<double, std::micro>(t1 - t0).count();
        direct += std::chrono::duration<double, std::micro>(t2 - t1).count();
        if (engine.ram().tag(0).valid()) {
            state.SkipWithError("a line stayed");
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["clean_invalidate_all_us"] = clean / n;
    state.counters["direct_us"] = direct / n;
    state.counters["ratio"] = clean / direct;
}
BENCHMARK(BM_CleanInvalidateAllBesideDirectWrites)->Unit(benchmark::kMillisecond);

} // namespace
