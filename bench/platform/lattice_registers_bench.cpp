// The interconnect's register file on the paths target software takes, each beside its peer in
// the same run:
// - 10^7 ticks of a 1 MHz clock with the cycle counter running beside the same with it stopped
//   (the rest of the platform stands as eight kernel methods, one woken every ten ticks);
// - a 4-byte read of a register through a bus master and the bus slave beside a TLM-2.0
//   b_transport to a target holding one register.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>
#include <tlm>

#include "bench/platform/master_rig.h"
#include "bus/master/transaction_generator.h"
#include "gen/platform/components.h"
#include "gen/simcontrol/clock_components.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "gen/simcontrol/scheduler_mapping.h"
#include "outside/hobframework/hob.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

const SubInstanceRow benchSubs[] = {
    {"regs", "LatticeRegisters", nullptr},
    {"master", "PVBusMaster", nullptr},
};
const ComponentDescription benchDescription = {
    "LatticeBench", "Other", "a bus master in front of the interconnect's register file", "1", nullptr, 0, nullptr, 0,
    benchSubs, 2, true};

class LatticeBench : public bench_rig::MasterInFront
{
public:
    LatticeBench(const char* name, mn::SimulationContext* context, const mn::Params& params)
        : MasterInFront(benchDescription, name, context, params, "regs", "pvbus_s")
    {
    }
    static const ComponentDescription& description() { return benchDescription; }
    Component_LatticeRegisters& regs() const { return dynamic_cast<Component_LatticeRegisters&>(device()); }
};

// The rest of the platform: eight components with a timed event each, woken in turn, one every
// ten ticks on the whole (a platform always has several events pending, so the counter's one
// armed timer joins a queue that is never near empty).
struct Background
{
    static const int kMethods = 8;
    sc_core::sc_event wake[kMethods];
    uint64_t count = 0;
    Background()
    {
        for (int i = 0; i < kMethods; ++i) {
            sc_core::sc_spawn_options o;
            o.spawn_method();
            o.dont_initialize();
            o.set_sensitivity(&wake[i]);
            sc_core::sc_spawn(
                [this, i] {
                    ++count;
                    wake[i].notify(sc_core::sc_time(10 * kMethods, sc_core::SC_US));
                },
                sc_core::sc_gen_unique_name("background"), &o);
            wake[i].notify(sc_core::sc_time(10 * (i + 1), sc_core::SC_US));
        }
    }
};

struct World
{
    mn::MasterClock master;
    mn::ClockDivider mhz;
    std::unique_ptr<LatticeBench> bench;
    Background background;
    explicit World(mn::SimulationContext* context)
        : master("master", context), mhz("mhz", context, {{"mul", "1000000"}, {"div", "1"}})
    {
        master.clk_out.connect(&mhz.clk_in);
        ComponentFactoryClass<LatticeBench> factory;
        bench.reset(dynamic_cast<LatticeBench*>(factory.instantiate("bench", context, {})));
        mhz.clk_out.connect(bench->regs().findPort("clk"));
        mhz.controlPort().interconnect();
        master.controlPort().interconnect();
        bench->control_interconnect();
        bench->control_init();
        bench->control_reset(0);
        const uint64_t quiet = 0;
        bench->regs().parameter_write_func(bench->regs().parameterIdByName("log_enabled"), &quiet);
    }
};

World* g_world;
bench_rig::Initiator* g_initiator;

void runTicks(benchmark::State& state, bool counting)
{
    Component_LatticeRegisters& regs = g_world->bench->regs();
    regs.registerWrite(uint64_t(0x9008), counting ? 1u : 0u, false);
    regs.registerWrite(uint64_t(0x100), 1, false);
    const uint32_t before = regs.cycleCount();
    for (auto _ : state)
        sc_core::sc_start(sc_core::sc_time(10000000, sc_core::SC_US));
    state.counters["counted"] = static_cast<double>(regs.cycleCount() - before) / state.iterations();
    regs.registerWrite(uint64_t(0x9008), 0, false);
    state.SetItemsProcessed(state.iterations() * 10000000);
}

void BM_TicksCycleCounterStopped(benchmark::State& state) { runTicks(state, false); }
void BM_TicksCycleCounterRunning(benchmark::State& state) { runTicks(state, true); }
BENCHMARK(BM_TicksCycleCounterStopped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TicksCycleCounterRunning)->Unit(benchmark::kMillisecond);

void BM_RegisterReadThroughTheBus(benchmark::State& state)
{
    pv::TransactionGenerator& bus = g_world->bench->bus();
    uint32_t v = 0;
    for (auto _ : state) {
        bus.read32(0xFE8, &v);
        benchmark::DoNotOptimize(v);
    }
    if (v != 0x0B)
        state.SkipWithError("PeripheralID2 did not read 0x0B");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterReadThroughTheBus);

void BM_TlmBTransportOneRegister(benchmark::State& state)
{
    for (auto _ : state) {
        const uint32_t v = g_initiator->read32();
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlmBTransportOneRegister);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    hob::hob_initialize("bench", hob::hob_simcontroller::instance());
    auto* map = static_cast<hob::scheduler_mapping*>(hob::hob_get_curr_scheduler_mapping());
    map->releaseKernel(); // the benchmarks drive the kernel in slices
    g_world = new World(hob::hob_get_simulation_context());
    g_initiator = new bench_rig::Initiator("initiator");
    auto* target = new bench_rig::OneRegisterTarget("target", 0x0B);
    g_initiator->socket.bind(target->socket);
    sc_core::sc_start(sc_core::SC_ZERO_TIME);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
