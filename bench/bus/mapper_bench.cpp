// A 4-byte read from a memory bus slave straight from the master, through one mapper and
// through a chain of four, in the same run: on a kept channel (the route decided once per page)
// and decided afresh on every access (the controller revokes the channel each time).
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/master/bus_master.h"
#include "bus/master/transaction_generator.h"
#include "bus/slave/bus_slave.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Every access to output 0; optionally no decision is kept.
struct Routing
{
    // Returning 0 picks the only output a one-output mapper has. The call count is the benchmark's
    // evidence of how often a route was really decided.
    uint32_t remap(pv::RemapRequest& r)
    {
        ++decisions;
        // Written on both branches, so the outcome never depends on what the request held on
        // entry.
        r.revokeUpstreamChannel = revokeEveryTime ? 1 : 0;
        return 0;
    }
    bool revokeEveryTime = false;
    uint64_t decisions = 0;
};

struct World
{
    World(int mappers, bool decideEveryAccess)
        : slave(new pv::BusSlave("bench.mem", nullptr, 0, 6, 0, 0)),
          master(new pv::BusMasterImpl("bench.cpu[0].pvbusmaster", nullptr))
    {
        mn::Port* next = slave->findPort("pvbus_s");
        for (int i = 0; i < mappers; ++i) {
            mapperList.emplace_back(new pv::PVBusMapper<1, 1>("bench:m" + std::to_string(i), nullptr));
            controls.emplace_back(new pv::PVBusMapperControl());
            routings.emplace_back(new Routing());
        }
        // Wired from the slave back towards the master, since each mapper needs the port below it.
        // With four mappers, m3 connects to the slave, m2 to m3, m1 to m2 and m0 to m1, leaving
        // next at m0's upstream port. With none, the loop is skipped and next is still the slave's
        // port, so the master connects straight to it.
        for (int i = mappers - 1; i >= 0; --i) {
            mapperList[i]->downstreamPort(0).connect(next);
            mapperList[i]->control.connect(controls[i].get());
            routings[i]->revokeEveryTime = decideEveryAccess;
            controls[i]->remap.bindBehaviour<&Routing::remap>(routings[i].get());
            next = &mapperList[i]->pvbus_s;
        }
        master->pvbus_m.connect(next);
        control.connect(master->findPort("control"));
        slave->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        generator.reset(control.createTransactionGenerator());
    }
    // Tears down from the generator towards the slave. Reverse member order alone would destroy
    // the routings and controls before the mappers connected to them; clearing the mapper list
    // here lets both outlive the mappers.
    ~World()
    {
        generator.reset();
        master.reset();
        mapperList.clear();
        slave.reset();
    }
    // Sums over the chain, so one access decided by all four mappers adds 4.
    uint64_t decisions() const
    {
        uint64_t n = 0;
        for (const auto& r : routings)
            n += r->decisions;
        return n;
    }

    std::unique_ptr<pv::BusSlave> slave;
    std::unique_ptr<pv::BusMasterImpl> master;
    std::vector<std::unique_ptr<pv::PVBusMapperBase>> mapperList;
    std::vector<std::unique_ptr<pv::PVBusMapperControl>> controls;
    std::vector<std::unique_ptr<Routing>> routings;
    pv::TransactionMasterControl control;
    std::unique_ptr<pv::TransactionGenerator> generator;
};

World& world(int mappers, bool decideEveryAccess)
{
    // Indexed by chain length and mode, so mappers must stay within 0 to 4. Repeated runs of one
    // benchmark share a world and its already connected path.
    static World* worlds[5][2] = {};
    World*& w = worlds[mappers][decideEveryAccess ? 1 : 0];
    if (w == nullptr)
        w = new World(mappers, decideEveryAccess); // lives to exit
    return *w;
}

// Words inside one page: a kept channel serves them all.
constexpr uint64_t kWordMask = 0xFFC;

void read4(benchmark::State& state, int mappers, bool decideEveryAccess)
{
    World& w = world(mappers, decideEveryAccess);
    pv::TransactionGenerator* g = w.generator.get();
    uint32_t data = 0;
    uint64_t a = 0;
    // The world outlives a run and its counts keep growing, so only the difference belongs to this
    // run.
    const uint64_t before = w.decisions();
    for (auto _ : state) {
        // The mask wraps the offset: after 1024 reads a is 0x1000, which masks to 0 again.
        g->read32(a & kWordMask, &data);
        a += 4;
        benchmark::DoNotOptimize(data);
    }
    // If four mappers each decide on every access, 1000 iterations give 4000 / 1000 = 4. The
    // fallback to 1 avoids dividing by zero.
    state.counters["decisions/access"] = benchmark::Counter(
        static_cast<double>(w.decisions() - before) / static_cast<double>(state.iterations() ? state.iterations() : 1));
}

void BM_Read4Direct(benchmark::State& state) { read4(state, 0, false); }
void BM_Read4OneMapperKept(benchmark::State& state) { read4(state, 1, false); }
void BM_Read4FourMappersKept(benchmark::State& state) { read4(state, 4, false); }
void BM_Read4OneMapperDecidedEachTime(benchmark::State& state) { read4(state, 1, true); }
void BM_Read4FourMappersDecidedEachTime(benchmark::State& state) { read4(state, 4, true); }

BENCHMARK(BM_Read4Direct);
BENCHMARK(BM_Read4OneMapperKept);
BENCHMARK(BM_Read4FourMappersKept);
BENCHMARK(BM_Read4OneMapperDecidedEachTime);
BENCHMARK(BM_Read4FourMappersDecidedEachTime);

} // namespace

BENCHMARK_MAIN();
