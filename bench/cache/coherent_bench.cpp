// Coherent processor-side caches, each beside its peer by turns in one benchmark: a ReadShared hit
// beside a non-shareable hit in the same cache; a read miss served by another cache through the
// interconnect's snoop beside a miss filled from memory; a shareable miss in a shared cache that
// snoops 1, 3 or 7 caches above it beside a direct snoop call on one of them (the cost per added
// cache is the slope between the three runs).
#include "bench/cache/bench_rig.h"
#include "bus/pvbusmaster.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "cache/pv_cache/pv_cache.h"
#include "tests/cache/broadcast_inputs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using cache_bench::Memory;
using cache_bench::Owner;
using clock_type = std::chrono::steady_clock;

constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t ISH = 1u << pv::MemoryAttributes::kShareabilityShift;

pv::Tx_Result access(pv::pvbusmaster_t& m, uint64_t address, uint8_t* data, uint32_t beats, uint32_t flags)
{
    pv::MemoryAttributes a;
    a.flags = flags;
    pv::access_head_t head;
    pv::transaction_context_t context;
    uint8_t responses[16];
    context.data = data;
    context.beats = beats;
    context.response = responses;
    context.log2BeatSize = 3;
    return m.read(&a, &head, address, &context);
}

std::unique_ptr<pv::CacheBaseCore> make(const char* name, uint32_t sets, uint32_t ways, uint32_t up)
{
    PVCache::construction_args_t a;
    a.sets = sets;
    a.ways = ways;
    a.line_length = 64;
    a.upstream_ports = up;
    a.downstream_ports = 1;
    return std::unique_ptr<pv::CacheBaseCore>(PVCache::make_cache(name, nullptr, a, {}));
}

struct inputs_t
{
    void drive(pv::CacheBaseCore& c)
    {
        cache_test::connectBroadcastInputs(c, signals, true);
        c.controlPort().reset(0);
    }
    std::vector<std::unique_ptr<mn::Signal>> signals;
};

using cache_bench::by_turns;

// 8-byte reads of 64 held lines, inner-shareable ones (ReadShared's hit) beside non-shareable ones.
void BM_ReadSharedHitBesideNonShareableHit(benchmark::State& state)
{
    Owner owner;
    Memory memory("bench.mem");
    std::unique_ptr<pv::CacheBaseCore> l1 = make("bench.l1", 256, 4, 1);
    l1->findPortIndexed("downstream", 0)->connect(memory.slave->findPort("pvbus_s"));
    pv::pvbusmaster_t cpu;
    cpu.initDefault(0, "cpu", &owner, nullptr);
    cpu.connect(l1->findPortIndexed("upstream", 0));
    inputs_t in;
    in.drive(*l1);
    uint8_t data[64];
    for (uint64_t i = 0; i < 64; ++i) {
        access(cpu, 0x10000 + i * 64, data, 8, NS | ISH | 0xFF);
        access(cpu, 0x20000 + i * 64, data, 8, NS | 0xFF);
    }
    by_turns(
        state, [&](int i) { benchmark::DoNotOptimize(access(cpu, 0x10000 + uint64_t(i & 63) * 64, data, 1, NS | ISH | 0xFF)); },
        [&](int i) { benchmark::DoNotOptimize(access(cpu, 0x20000 + uint64_t(i & 63) * 64, data, 1, NS | 0xFF)); },
        "shared_hit_ns", "non_shareable_hit_ns");
    state.counters["misses"] = l1->engine().stats().read_misses;
}
BENCHMARK(BM_ReadSharedHitBesideNonShareableHit);

// Caches "c3" (4 sets x 1 way, so every line read misses) and "c4" (holding 1024 lines) on an
// interconnect's snooped ports 3 and 4: c3's 64-byte shareable reads of lines c4 holds, served by
// c4 through the interconnect's snoop, beside reads of lines no cache holds, filled from memory
// after the same snoop finds nothing.
void BM_MissServedBySnoopBesideMissFromMemory(benchmark::State& state)
{
    Owner owner;
    Memory memory("bench.mem");
    LatticeInterconnect::construction_values_t v;
    v.cache_line_length_in_bytes = 64;
    std::unique_ptr<LatticeInterconnect::Cache> ic(LatticeInterconnect_create("bench.ic", nullptr, v, 8, 8));
    ic->findPortIndexed("downstream", 0)->connect(memory.slave->findPort("pvbus_s"));
    std::unique_ptr<pv::CacheBaseCore> c3 = make("bench.c3", 4, 1, 1), c4 = make("bench.c4", 256, 4, 1);
    c3->findPortIndexed("downstream", 0)->connect(ic->findPortIndexed("upstream", 3));
    c4->findPortIndexed("downstream", 0)->connect(ic->findPortIndexed("upstream", 4));
    pv::pvbusmaster_t m3, m4;
    m3.initDefault(0, "m3", &owner, nullptr);
    m3.connect(c3->findPortIndexed("upstream", 0));
    m4.initDefault(1, "m4", &owner, nullptr);
    m4.connect(c4->findPortIndexed("upstream", 0));
    ic->run_simulation_reset(0);
    ic->control().setSnoopEnable(3, true);
    ic->control().setSnoopEnable(4, true);
    inputs_t in;
    in.drive(*c3);
    in.drive(*c4);
    uint8_t data[64];
    for (uint64_t i = 0; i < 1024; ++i)
        access(m4, 0x100000 + i * 64, data, 8, NS | ISH | 0xFF);
    const uint64_t before = c3->engine().stats().read_misses;
    by_turns(
        state, [&](int i) { benchmark::DoNotOptimize(access(m3, 0x100000 + uint64_t(i & 1023) * 64, data, 8, NS | ISH | 0xFF)); },
        [&](int i) { benchmark::DoNotOptimize(access(m3, 0x200000 + uint64_t(i & 1023) * 64, data, 8, NS | ISH | 0xFF)); },
        "from_snoop_ns", "from_memory_ns");
    state.counters["misses_per_call"] =
        double(c3->engine().stats().read_misses - before) / (double(state.iterations()) * 512);
    state.counters["snoop_hits_c4"] = c4->engine().stats().snoop_hits;
}
BENCHMARK(BM_MissServedBySnoopBesideMissFromMemory);

// A shared cache "l2" (4 sets x 1 way: every read misses) above memory, with a master on port 0
// and state.range(0) caches above it on ports 1 up, none holding the lines read: each 64-byte
// shareable read snoops every one of them before it is filled from memory. Beside it, one direct
// snoop call of the same kind on one of those caches.
void BM_SharedMissSnoopingSiblingsBesideOneDirectSnoop(benchmark::State& state)
{
    const uint32_t siblings = uint32_t(state.range(0));
    Owner owner;
    Memory memory("bench.mem");
    std::unique_ptr<pv::CacheBaseCore> l2 = make("bench.l2", 4, 1, siblings + 1);
    l2->findPortIndexed("downstream", 0)->connect(memory.slave->findPort("pvbus_s"));
    std::vector<std::unique_ptr<pv::CacheBaseCore>> above;
    std::vector<std::unique_ptr<pv::pvbusmaster_t>> cpus;
    inputs_t in;
    for (uint32_t i = 0; i < siblings; ++i) {
        above.push_back(make(("bench.c" + std::to_string(i)).c_str(), 16, 2, 1));
        above.back()->findPortIndexed("downstream", 0)->connect(l2->findPortIndexed("upstream", i + 1));
        cpus.emplace_back(new pv::pvbusmaster_t());
        cpus.back()->initDefault(int32_t(i + 1), "c", &owner, nullptr);
        cpus.back()->connect(above.back()->findPortIndexed("upstream", 0));
        in.drive(*above.back());
    }
    pv::pvbusmaster_t cpu;
    cpu.initDefault(0, "cpu", &owner, nullptr);
    cpu.connect(l2->findPortIndexed("upstream", 0));
    in.drive(*l2);
    uint8_t data[64];
    uint8_t line[64];
    ACE::SnoopRequest snoop;
    by_turns(
        state, [&](int i) { benchmark::DoNotOptimize(access(cpu, 0x100000 + uint64_t(i & 1023) * 64, data, 8, NS | ISH | 0xFF)); },
        [&](int i) {
            snoop.operation = ACE::ReadShared;
            snoop.first = cache::make_ns_addr(0x100000 + uint64_t(i & 1023) * 64, 1);
            snoop.last = snoop.first + 63;
            snoop.data = line;
            snoop.domain = 1;
            snoop.causingOperation = ACE::ReadShared;
            snoop.response = 0;
            benchmark::DoNotOptimize(above[0]->engine().snoop_from_below(snoop));
            benchmark::DoNotOptimize(snoop.response);
        },
        "shared_miss_ns", "direct_snoop_ns");
    // Every cache above is asked once per shared miss; the direct calls add one per call to the first.
    double asked = 0;
    for (auto& c : above)
        asked += double(c->engine().stats().snoop_read_shared);
    state.counters["snoops_per_miss"] = (asked - double(state.iterations()) * 256) / (double(state.iterations()) * 256);
}
BENCHMARK(BM_SharedMissSnoopingSiblingsBesideOneDirectSnoop)->Arg(1)->Arg(3)->Arg(7);

} // namespace
