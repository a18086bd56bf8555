// A clock timer at the end of the clock tree against the bare kernel, in one simulation: the
// raw loop (a method re-notifying a timed event every tick), a scheduler timer re-armed from
// its callback every tick, and master clock -> divider -> 64-bit clock timer -> callback port,
// the divider set so that one clock tick is one kernel tick.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include <benchmark/benchmark.h>

#include "bench/simcontrol/bench_timers.h"

#include "gen/simcontrol/async_signal.h"
#include "gen/simcontrol/clock_components.h"
#include "gen/simcontrol/clock_timer.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "gen/simcontrol/scheduler_mapping.h"
#include "outside/hobframework/hob.h"

#include <memory>
#include <string>
#include <thread>

namespace {

using namespace mn::v1_scheduler;
using sc_core::sc_time;

// Set once by sc_main before the benchmarks run. They all advance the one simulation, so each
// starts its own timer and lets it run dry before returning.
hob::scheduler_mapping* g_map = nullptr;
const int kTicksPerIteration = 10000;

using kt_bench::MappedTimer;
using kt_bench::RawTimer;

struct ClockChain
{
    std::unique_ptr<mn::MasterClock> master;
    std::unique_ptr<mn::ClockDivider> div;
    std::unique_ptr<mn::ClockTimer64> timer;
    mn::TimerCallback64Port callback;
    bool active = false;
    uint64_t count = 0;
    ClockChain()
    {
        mn::SimulationContext* ctx = hob::hob_get_simulation_context();
        // Ticks in one second, used as the divider's multiplier. At a resolution of 1 ps this is
        // 1e12; adding 0.5 before the cast rounds to nearest, so a quotient just under the whole
        // number does not lose one.
        const double perSecond = 1.0 / sc_core::sc_get_time_resolution().to_seconds();
        master.reset(new mn::MasterClock("master", ctx));
        div.reset(new mn::ClockDivider("div", ctx, {{"mul", std::to_string(static_cast<uint64_t>(perSecond + 0.5))}}));
        timer.reset(new mn::ClockTimer64("timer", ctx));
        master->clk_out.connect(&div->clk_in);
        div->clk_out.connect(&timer->clk_in);
        callback.signal.bindBehaviour<&ClockChain::signal>(this);
        callback.connect(&timer->timer_callback);
        master->controlPort().interconnect();
        div->controlPort().interconnect();
    }
    // Runs on each expiry. Returning 1 re-arms the timer one clock tick ahead, and 0 lets it
    // lapse, so clearing active stops the chain at its next expiry.
    uint64_t signal()
    {
        ++count;
        return active ? 1 : 0;
    }
};

RawTimer* g_raw;
MappedTimer* g_mapped;
ClockChain* g_chain;
// The resolution is read on the first call, which comes from a benchmark, and kept from then on.
const sc_time& tick() { static const sc_time t = sc_core::sc_get_time_resolution(); return t; }

void BM_TimerRawKernel(benchmark::State& state)
{
    g_raw->count = 0;
    g_raw->active = true;
    g_raw->ev.notify(tick());
    for (auto _ : state)
        sc_core::sc_start(tick() * kTicksPerIteration);
    // Clearing the flag does not cancel the notification already pending. The count is taken
    // first, then four more ticks let that last one fire without re-notifying, so the next
    // benchmark starts with this timer idle.
    g_raw->active = false;
    state.SetItemsProcessed(static_cast<int64_t>(g_raw->count));
    sc_core::sc_start(tick() * 4);
}

void BM_TimerSchedulerMapping(benchmark::State& state)
{
    g_mapped->count = 0;
    g_mapped->active = true;
    // Only the first expiry is armed here; the later ones come from the value timerExpired
    // returns.
    g_mapped->timer->set(1);
    for (auto _ : state)
        sc_core::sc_start(tick() * kTicksPerIteration);
    g_mapped->active = false;
    state.SetItemsProcessed(static_cast<int64_t>(g_mapped->count));
    sc_core::sc_start(tick() * 4);
}

void BM_ClockTreeTimer64(benchmark::State& state)
{
    g_chain->count = 0;
    g_chain->active = true;
    g_chain->timer->set(1);
    for (auto _ : state)
        sc_core::sc_start(tick() * kTicksPerIteration);
    g_chain->active = false;
    state.SetItemsProcessed(static_cast<int64_t>(g_chain->count));
    sc_core::sc_start(tick() * 4);
    // Allows one missing expiry per slice: 3 iterations need at least 3 * 9999 = 29997. The count
    // is read after the drain, so expiries there are included.
    if (g_chain->count < static_cast<uint64_t>(state.iterations()) * (kTicksPerIteration - 1))
        state.SkipWithError("the clock timer did not expire every tick");
}

// ---- a burst of posts from a host thread, served in one pass ----

const int kBurst = 100000;

// Counts callbacks one by one, so posts merged into a single callback would show up as a
// shortfall.
struct BurstReceiver
{
    mn::AsyncCallback in;
    uint64_t count = 0;
    BurstReceiver() { in.signal.bindBehaviour<&BurstReceiver::signal>(this); }
    void signal() { ++count; }
};

mn::AsyncSignal* g_signal;
BurstReceiver* g_receiver;

void BM_HostBurstServed(benchmark::State& state)
{
    g_receiver->count = 0;
    for (auto _ : state) {
        // Starting the thread and posting are left out of the time. The join puts the whole burst
        // in the queue before the kernel runs, so only the serving is measured.
        state.PauseTiming();
        std::thread host([] {
            for (int i = 0; i < kBurst; ++i)
                g_signal->requestCallback();
        });
        host.join();
        state.ResumeTiming();
        sc_core::sc_start(tick());
    }
    state.SetItemsProcessed(static_cast<int64_t>(g_receiver->count));
    // Each post must give exactly one callback, and one tick must be enough to serve them all: 3
    // iterations expect 300000.
    if (g_receiver->count != static_cast<uint64_t>(state.iterations()) * kBurst)
        state.SkipWithError("posts lost or not served");
}

} // namespace

BENCHMARK(BM_HostBurstServed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerRawKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerSchedulerMapping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClockTreeTimer64)->Unit(benchmark::kMillisecond);

__attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    // The mapping is fetched after this call, and the timers and the chain are built from it and
    // from the simulation context.
    hob::hob_initialize("bench", hob::hob_simcontroller::instance());
    g_map = static_cast<hob::scheduler_mapping*>(hob::hob_get_curr_scheduler_mapping());
    g_map->releaseKernel();  // the benchmarks drive the kernel in slices
    g_raw = new RawTimer();
    g_mapped = new MappedTimer();
    g_mapped->timer.reset(g_map->createTimer("bench_timer", g_mapped));
    g_chain = new ClockChain();
    g_signal = new mn::AsyncSignal("burst", hob::hob_get_simulation_context());
    g_receiver = new BurstReceiver();
    g_signal->async_callback.connect(&g_receiver->in);
    // Runs the initialization phase, with every object already built, so that no benchmark pays
    // for it.
    sc_core::sc_start(sc_core::SC_ZERO_TIME);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
