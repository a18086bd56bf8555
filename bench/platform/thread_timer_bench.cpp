// A thread-backed clock timer expiring every tick (its callback runs on the timer's own
// scheduler thread and re-arms it) beside the same hand-off on the bare kernel: a method
// standing for the timer notifies an event that an SC_THREAD waits on, and the thread re-arms
// the method one tick later. Expiries per second in one simulation.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include "gen/simcontrol/clock_components.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "gen/platform/components.h"
#include "gen/simcontrol/scheduler_mapping.h"
#include "outside/hobframework/hob.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

const int kTicksPerIteration = 10000;

struct RawHandOff
{
    sc_core::sc_event expiry, wake;
    bool active = false;
    uint64_t count = 0;
    RawHandOff()
    {
        sc_core::sc_spawn_options o;
        o.spawn_method();
        o.dont_initialize();
        o.set_sensitivity(&expiry);
        sc_core::sc_spawn([this] { wake.notify(); }, "raw_timer", &o);
        sc_core::sc_spawn([this] {
            for (;;) {
                sc_core::wait(wake);
                ++count;
                if (active)
                    expiry.notify(tick());
            }
        }, "raw_thread");
    }
    static sc_core::sc_time tick() { return sc_core::sc_time(1, sc_core::SC_US); }
};

struct ThreadTimer
{
    mn::MasterClock master;
    mn::ClockDivider mhz;
    std::unique_ptr<Component_ClockTimerThread64> timer;
    TimerCallback64_39 callback;
    TimerControl64_39 control;
    bool active = false;
    uint64_t count = 0;
    uint64_t signal()
    {
        ++count;
        return active ? 1 : 0;
    }
    explicit ThreadTimer(mn::SimulationContext* context)
        : master("master", context), mhz("mhz", context, {{"mul", "1000000"}, {"div", "1"}})
    {
        master.clk_out.connect(&mhz.clk_in);
        FactoryHold f(ClockTimerThread64_GetFactory());
        timer.reset(dynamic_cast<Component_ClockTimerThread64*>(f->instantiate("timer", context, {})));
        mhz.clk_out.connect(timer->findPort("clk_in"));
        mhz.controlPort().interconnect();
        master.controlPort().interconnect();
        callback.signal.bindBehaviour(this, &ThreadTimer::signal);
        timer->findPort("timer_callback")->connect(&callback);
        control.connect(timer->findPort("timer_control"));
        timer->control_init();
    }
};

RawHandOff* g_raw;
ThreadTimer* g_thread;

void BM_RawThreadHandOff(benchmark::State& state)
{
    g_raw->count = 0;
    g_raw->active = true;
    g_raw->expiry.notify(RawHandOff::tick());
    for (auto _ : state)
        sc_core::sc_start(RawHandOff::tick() * kTicksPerIteration);
    g_raw->active = false;
    state.SetItemsProcessed(static_cast<int64_t>(g_raw->count));
    sc_core::sc_start(RawHandOff::tick() * 4);
}

void BM_ThreadBackedTimerExpiry(benchmark::State& state)
{
    g_thread->count = 0;
    g_thread->active = true;
    sc_core::sc_spawn([] { g_thread->control.set(1); });
    for (auto _ : state)
        sc_core::sc_start(RawHandOff::tick() * kTicksPerIteration);
    g_thread->active = false;
    state.SetItemsProcessed(static_cast<int64_t>(g_thread->count));
    sc_core::sc_start(RawHandOff::tick() * 4);
}

BENCHMARK(BM_RawThreadHandOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadBackedTimerExpiry)->Unit(benchmark::kMillisecond);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    hob::hob_initialize("bench", hob::hob_simcontroller::instance());
    auto* map = static_cast<hob::scheduler_mapping*>(hob::hob_get_curr_scheduler_mapping());
    map->releaseKernel(); // the benchmarks drive the kernel in slices
    g_raw = new RawHandOff();
    g_thread = new ThreadTimer(hob::hob_get_simulation_context());
    sc_core::sc_start(sc_core::SC_ZERO_TIME);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
