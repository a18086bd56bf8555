// The road from the cluster's port through the interconnect composite to memory, built twice in one
// run: with the interconnect, and with a one-to-one bus mapper in its place (what stood there before
// the interconnect: every access passed on, grants kept). Below either stands what the composite
// puts below its interconnect: its decoder (the register page to the register file, every other
// address on to memory with grants kept) and then a memory. Measured by turns on both roads:
// - an 8-byte read through the master's direct path (a grant taken on the first read);
// - a shareable cacheable 64-byte read from the cluster's port, the state modelled;
// - a CleanInvalid and a WriteUnique from an I/O port while one master above holds the line dirty,
//   snooping that master alone and that master with a second one that holds nothing: the second's
//   cost (the slope) beside one direct snoop call to it with the same request. The interconnect
//   snoops ports 3 and 4 only, so one master is all that can be added.
#include "bench/cache/bench_rig.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/master/bus_master.h"
#include "bus/master/random_context_transaction_generator.h"
#include "bus/master/transaction_generator.h"
#include "bus/pvbusmaster.h"
#include "cache/interconnect/lattice_interconnect.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using cache_bench::Memory;
using cache_bench::Owner;
using clock_type = std::chrono::steady_clock;

constexpr uint64_t kRegisterPage = 0x2C000000;
constexpr uint64_t kLines = 0x80000000;

// The composite's decoder below the interconnect.
struct CompositeRoute
{
    uint32_t remap(pv::RemapRequest& r)
    {
        if ((r.getAddress() & ~0xFFFFull) == kRegisterPage)
            return 1;
        r.setSecondDecisionFlag();
        return 0;
    }
};

// The one-to-one mapper in the interconnect's place.
struct PassOn
{
    uint32_t remap(pv::RemapRequest& r)
    {
        r.setSecondDecisionFlag();
        return 0;
    }
};

// A master above the interconnect: it hands the line over dirty, or holds nothing.
struct Holder : pv::pvbusmaster_t::device_if
{
    void aceSnoopRequest(int32_t, ACE::SnoopRequest* s) override
    {
        ++snoops;
        if (dirty && s->data != nullptr) {
            std::memset(s->data, 0x5A, s->last - s->first + 1);
            s->setResponseFlags(ACE::SnoopRequest::DataTransfer | ACE::SnoopRequest::PassDirty);
        } else {
            s->setResponseFlags(0);
        }
    }
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest*) override {}
    bool dirty = false;
    uint64_t snoops = 0;
};

// The master above the interconnect that holds nothing is a cache_bench::EmptyHolder, a type of
// its own. As a Holder beside the dirty one, the holder's branch would go both ways within each
// two-master request but one way only in the direct calls, and the added master's figure would
// carry what that branch costs when mispredicted, which moved with where the code landed.

struct Road
{
    explicit Road(bool interconnect)
        : memory("bench.road_mem"), registers("bench.road_regs"),
          decoder(new pv::PVBusMapper<1, 2>("bench.road:decoder", nullptr))
    {
        decoder->downstreamPort(0).connect(memory.slave->findPort("pvbus_s"));
        decoder->downstreamPort(1).connect(registers.slave->findPort("pvbus_s"));
        decoder->control.connect(&decoderControl);
        decoderControl.remap.bindBehaviour<&CompositeRoute::remap>(&route);
        if (interconnect) {
            LatticeInterconnect::construction_values_t v;
            v.cache_line_length_in_bytes = 64; // as the composite builds it
            ic.reset(LatticeInterconnect_create("bench.road_ic", nullptr, v, 5, 1));
            ic->findPortIndexed("downstream", 0)->connect(&decoder->pvbus_s);
        } else {
            passOn.reset(new pv::PVBusMapper<1, 1>("bench.road:pass_on", nullptr));
            passOn->downstreamPort(0).connect(&decoder->pvbus_s);
            passOn->control.connect(&passOnControl);
            passOnControl.remap.bindBehaviour<&PassOn::remap>(&pass);
        }
    }
    // The interconnect's upstream port; the one-to-one mapper has one for every master.
    mn::Port* upstream(int32_t port) { return ic ? ic->findPortIndexed("upstream", port) : &passOn->pvbus_s; }
    void reset()
    {
        if (ic)
            ic->run_simulation_reset(0);
    }

    Memory memory, registers;
    std::unique_ptr<pv::PVBusMapperBase> decoder;
    pv::PVBusMapperControl decoderControl;
    CompositeRoute route;
    std::unique_ptr<LatticeInterconnect::Cache> ic;
    std::unique_ptr<pv::PVBusMapperBase> passOn;
    pv::PVBusMapperControl passOnControl;
    PassOn pass;
};

// The cluster's port with the master's direct path.
struct GrantingMaster
{
    explicit GrantingMaster(Road& road) : master(new pv::BusMasterImpl("bench.cluster[0].pvbusmaster", nullptr))
    {
        master->pvbus_m.connect(road.upstream(3));
        control.connect(master->findPort("control"));
        road.reset();
        granted.reset(control.createRandomContextTransactionGenerator());
        granted->enableDirectAccess();
    }
    ~GrantingMaster()
    {
        granted.reset();
        master.reset();
    }
    std::unique_ptr<pv::BusMasterImpl> master;
    pv::TransactionMasterControl control;
    std::unique_ptr<pv::RandomContextTransactionGenerator> granted;
};

pv::MemoryAttributes attributes(uint32_t flags)
{
    pv::MemoryAttributes a;
    a.flags = flags | pv::MemoryAttributes::kNonSecure;
    return a;
}

struct Turns
{
    static constexpr int kCalls = 256;
    double ns[3] = {};
    template <class... F>
    void run(benchmark::State& state, F... turn)
    {
        for (auto _ : state) {
            int k = 0;
            (
                [&](auto& f) {
                    const auto t0 = clock_type::now();
                    for (int i = 0; i < kCalls; ++i)
                        f(i);
                    ns[k++] += std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
                }(turn),
                ...);
        }
        for (double& n : ns)
            n /= double(state.iterations()) * kCalls;
    }
};

void BM_RoadGrantedRead8ThroughInterconnectBesideMapper(benchmark::State& state)
{
    Road viaRoad(true), mapperRoad(false);
    GrantingMaster via(viaRoad), mapper(mapperRoad);
    uint64_t data = 0;
    pv::transaction_context_t contexts[2];
    for (pv::transaction_context_t& c : contexts) {
        c.log2BeatSize = 3;
        c.beats = 1;
        c.data = reinterpret_cast<uint8_t*>(&data);
    }
    pv::MemoryAttributes attributes;
    attributes.flags |= pv::MemoryAttributes::kNonSecure;
    pv::access_head_t head;
    auto read = [&](GrantingMaster& m, pv::transaction_context_t& c, int i) {
        benchmark::DoNotOptimize(m.granted->read(&attributes, &head, kLines + (uint64_t(i) * 8 & 0xFF8), &c));
        benchmark::DoNotOptimize(data);
    };
    Turns t;
    t.run(state, [&](int i) { read(via, contexts[0], i); }, [&](int i) { read(mapper, contexts[1], i); });
    if (!contexts[0].grantReceived || !contexts[1].grantReceived) {
        state.SkipWithError("a road read without its grant");
        return;
    }
    state.counters["interconnect_ns"] = t.ns[0];
    state.counters["mapper_ns"] = t.ns[1];
    state.counters["ratio"] = t.ns[0] / t.ns[1];
}
BENCHMARK(BM_RoadGrantedRead8ThroughInterconnectBesideMapper);

// Outer-shareable write-back memory: the read enters the modelled engine. The cluster's port has
// its snoops enabled, as its software does; no other master is snooped.
void BM_RoadShareableLineReadThroughInterconnectBesideMapper(benchmark::State& state)
{
    Road viaRoad(true), mapperRoad(false);
    Owner owner;
    Holder cluster;
    pv::pvbusmaster_t via, mapper;
    via.initDefault(3, "cluster", &owner, &cluster);
    via.connect(viaRoad.upstream(3));
    mapper.initDefault(3, "cluster", &owner, &cluster);
    mapper.connect(mapperRoad.upstream(3));
    viaRoad.reset();
    viaRoad.ic->control().setSnoopEnable(3, true);
    alignas(64) uint8_t data[64] = {};
    Turns t;
    t.run(
        state,
        [&](int i) { benchmark::DoNotOptimize(cache_bench::line(via, false, kLines + uint64_t(i & 63) * 64, data, attributes(0x2FF), ACE::ReadShared)); },
        [&](int i) {
            benchmark::DoNotOptimize(cache_bench::line(mapper, false, kLines + uint64_t(i & 63) * 64, data, attributes(0x2FF), ACE::ReadShared));
        });
    if (viaRoad.ic->engine().stats().read_shared == 0)
        state.SkipWithError("the reads did not enter the engine");
    if (cluster.snoops != 0)
        state.SkipWithError("the requester was snooped");
    state.counters["interconnect_ns"] = t.ns[0];
    state.counters["mapper_ns"] = t.ns[1];
    state.counters["ratio"] = t.ns[0] / t.ns[1];
}
BENCHMARK(BM_RoadShareableLineReadThroughInterconnectBesideMapper);

// A road for the maintenance benchmark: I/O port 0 above, the master of port 3 holding the line
// dirty, that of port 4 holding nothing; port 3 snooped, port 4 when asked.
struct Snooping
{
    explicit Snooping(bool both) : road(true)
    {
        dirty.dirty = true;
        io.initDefault(0, "io", &owner, nullptr);
        io.connect(road.upstream(0));
        m3.initDefault(3, "m3", &owner, &dirty);
        m3.connect(road.upstream(3));
        m4.initDefault(4, "m4", &owner, &none);
        m4.connect(road.upstream(4));
        road.reset();
        road.ic->control().setSnoopEnable(3, true);
        snoop_both(both);
    }
    void snoop_both(bool both) { road.ic->control().setSnoopEnable(4, both); }
    Road road;
    Owner owner;
    Holder dirty;
    cache_bench::EmptyHolder none;
    pv::pvbusmaster_t io, m3, m4;
};

// One timed turn of the maintenance benchmark: Turns::kCalls requests of op from the road's I/O
// port, in ns per request. Every turn runs this one copy of the loop, so that the turns differ in
// nothing but the road they ask: with a loop of its own, each turn entered the interconnect from
// code of its own, and the two ways below of taking the added master's cost did not agree.
__attribute__((noinline)) double maintenance_turn(Snooping& s, ACE::ace_operation_t op, uint8_t* data)
{
    const bool write = op == ACE::WriteUnique;
    const auto t0 = clock_type::now();
    for (int i = 0; i < Turns::kCalls; ++i)
        benchmark::DoNotOptimize(
            cache_bench::line(s.io, write, kLines + uint64_t(i & 63) * 64, data, attributes(0x2FF), op));
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count() / Turns::kCalls;
}

// Arg 0 a CleanInvalid, arg 1 a WriteUnique of a whole line, from I/O port 0, while the master of
// port 3 holds the line dirty (it hands it over, the interconnect writes it back) and the master of
// port 4 holds nothing; beside them one direct snoop call to port 4's master with the same request
// through the interconnect's own port. The added master's cost is taken two ways in one run:
// - on one road that snoops port 3 alone in one turn and ports 3 and 4 in the next (port 4's snoop
//   enable set between the turns, untimed; the turns in the order alone, both, both, alone), so
//   that both sides of the difference run on the same objects at the same addresses; the
//   difference and the direct call are taken round by round and their medians reported
//   (slope_ns, direct_snoop_ns, ratio);
// - on two roads, one snooping port 3 alone and the other ports 3 and 4, their mean times
//   subtracted (two_roads_per_added_master_ns, two_roads_ratio), as the figure was first taken.
void BM_RoadMaintenancePerSnoopedMasterBesideDirectSnoop(benchmark::State& state)
{
    const bool writeUnique = state.range(0) == 1;
    Snooping toggled(false), one(false), two(true);
    const ACE::ace_operation_t op = writeUnique ? ACE::WriteUnique : ACE::CleanInvalid;
    alignas(64) uint8_t data[64] = {};
    alignas(64) uint8_t snooped[64] = {};
    ACE::SnoopRequest direct;
    auto turn = [&](Snooping& s) { return maintenance_turn(s, op, data); };
    constexpr int kCalls = Turns::kCalls;
    auto timed = [](auto&& f) {
        const auto t0 = clock_type::now();
        for (int i = 0; i < kCalls; ++i)
            f(i);
        return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count() / kCalls;
    };
    std::vector<double> slopes, directs;
    double oneNs = 0, twoNs = 0, aloneNs = 0, bothNs = 0, directNs = 0;
    for (auto _ : state) {
        // Alone, both, both, alone: a drift within the round, or a cost of the turn after a toggle,
        // falls on both sides of the difference alike.
        toggled.snoop_both(false);
        const double alone1 = turn(toggled);
        toggled.snoop_both(true);
        const double both1 = turn(toggled);
        const double both2 = turn(toggled);
        toggled.snoop_both(false);
        const double alone2 = turn(toggled);
        const double alone = (alone1 + alone2) / 2, both = (both1 + both2) / 2;
        const double d = timed([&](int i) {
            direct.operation = ACE::CleanInvalid;
            direct.causingOperation = op;
            direct.data = snooped;
            direct.first = cache::make_ns_addr(kLines + uint64_t(i & 63) * 64, 1);
            direct.last = direct.first + 63;
            direct.setResponseFlags(0);
            toggled.road.ic->engine().upstream().snoop_port(4, &direct, false);
            benchmark::DoNotOptimize(direct.response);
        });
        oneNs += turn(one);
        twoNs += turn(two);
        slopes.push_back(both - alone);
        directs.push_back(d);
        aloneNs += alone;
        bothNs += both;
        directNs += d;
    }
    const uint64_t calls = uint64_t(state.iterations()) * kCalls;
    // Port 4's master of the toggled road takes the snoops of its turn and the direct calls.
    if (toggled.dirty.snoops != 4 * calls || toggled.none.snoops != 3 * calls || one.dirty.snoops != calls ||
        one.none.snoops != 0 || two.dirty.snoops != calls || two.none.snoops != calls) {
        state.SkipWithError("the requests did not snoop the masters they were meant to");
        return;
    }
    for (Snooping* s : {&toggled, &one, &two}) {
        const cache::stats_t& st = s->road.ic->engine().stats();
        if ((writeUnique ? st.write_unique_dirty_merge : st.clean_invalid) == 0) {
            state.SkipWithError("the requests did not meet the dirty copy in the engine");
            return;
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    const double rounds = double(state.iterations());
    const double slope = median(slopes), directMedian = median(directs);
    state.counters["one_snooped_ns"] = aloneNs / rounds;
    state.counters["two_snooped_ns"] = bothNs / rounds;
    state.counters["slope_ns"] = slope;
    state.counters["direct_snoop_ns"] = directMedian;
    state.counters["ratio"] = slope / directMedian;
    state.counters["two_roads_per_added_master_ns"] = (twoNs - oneNs) / rounds;
    state.counters["two_roads_ratio"] = (twoNs - oneNs) / directNs;
}
BENCHMARK(BM_RoadMaintenancePerSnoopedMasterBesideDirectSnoop)->Arg(0)->Arg(1);

} // namespace
