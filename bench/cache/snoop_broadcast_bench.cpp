// The interconnect's snoop of its upstream masters: one walk over 1 to 7 masters (the requester
// takes the eighth port) beside as many direct calls of a master's snoop behaviour through the same
// port, by turns in one benchmark. The ratio is the walk's cost per master over a direct call.
#include "bench/cache/bench_rig.h"
#include "bus/pvbusmaster.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "framework/params/params.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using cache_bench::Owner;

// Masters that hold no copy, so the walk visits them all.
using Holder = cache_bench::EmptyHolder;

constexpr uint32_t kPorts = 8;

void BM_SnoopBroadcastPerMasterBesideDirect(benchmark::State& state)
{
    const uint32_t masterCount = 1 + uint32_t(state.range(0));
    Owner owner;
    mn::Params params;
    mn::ParameterValue(params, "cache_line_length_in_bytes").assign(std::string("64"));
    mn::ComponentFactory* factory = LatticeInterconnect_GetFactory();
    std::unique_ptr<LatticeInterconnect::Cache> ic(
        static_cast<LatticeInterconnect::Cache*>(factory->instantiate("bench.ic", nullptr, params)));
    factory->release();
    Holder holder;
    pv::pvbusmaster_t masters[kPorts];
    for (uint32_t i = 0; i < masterCount; ++i) {
        masters[i].initDefault(int32_t(i), "master", &owner, &holder);
        masters[i].connect(ic->findPortIndexed("upstream", i));
    }
    ic->run_simulation_reset(0);
    cache::gcache_engine& engine = ic->engine();

    // A MakeInvalid from master 0 for one line: every other master is asked.
    cache::upstream_snoop_t snoop;
    snoop.request.operation = ACE::MakeInvalid;
    snoop.request.first = cache::make_ns_addr(0x4000, 1);
    snoop.request.last = cache::make_ns_addr(0x403F, 1);
    snoop.requester_port = 0;
    cache::port_set_t others;
    for (uint32_t i = 1; i < masterCount; ++i)
        others.add(i);
    ACE::SnoopRequest direct = snoop.request;

    using clock = std::chrono::steady_clock;
    constexpr int kCalls = 256;
    double walk = 0, calls = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int n = 0; n < kCalls; ++n) {
            cache::port_set_t ports = others;
            benchmark::DoNotOptimize(engine.snoop_upstream_ports(snoop, ports));
        }
        const auto t1 = clock::now();
        for (int n = 0; n < kCalls; ++n)
            for (uint32_t i = 1; i < masterCount; ++i) {
                direct.setResponseFlags(0);
                engine.upstream().snoop_port(i, &direct, false);
            }
        const auto t2 = clock::now();
        walk += std::chrono::duration<double, std::nano>(t1 - t0).count();
        calls += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double perMaster = double(state.iterations()) * kCalls * (masterCount - 1);
    if (holder.snoops != 2 * uint64_t(perMaster))
        state.SkipWithError("a walk did not reach every master");
    state.counters["broadcast_per_master_ns"] = walk / perMaster;
    state.counters["direct_ns"] = calls / perMaster;
    state.counters["ratio"] = walk / calls;
}
BENCHMARK(BM_SnoopBroadcastPerMasterBesideDirect)->DenseRange(1, kPorts - 1);

} // namespace
