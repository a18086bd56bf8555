// Timer expiries beside the raw kernel loop (a method re-notifying a timed event every tick), in
// one simulation, each clocked so that one clock tick is one kernel tick:
// - a generic-timer frame re-armed from its interrupt through a bus write of CNTP_TVAL = 1: the
//   compare update, the counter's request queue and signal sub-timer, the callback and the line;
//   also without the bus, the handler calling the frame's write behaviour;
// - a dual-timer counter in periodic mode with load 1: the clock timer, reload and interrupt.
// Each item is one expiry. Real-time mode: a generic timer on a counter that follows host time,
// re-armed 200 us ahead at each interrupt; the lateness of each interrupt on the host clock,
// median and 99th percentile.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include <benchmark/benchmark.h>

#include "bench/simcontrol/bench_timers.h"

#include "bus/pvbusmaster.h"
#include "framework/host/host_queries.h"
#include "gen/simcontrol/clock_components.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "gen/platform/components.h"
#include "gen/simcontrol/scheduler_mapping.h"
#include "outside/hobframework/hob.h"
#include "peripherals/timers/memory_mapped_counter_module.h"
#include "peripherals/timers/memory_mapped_generic_timer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using kt_bench::RawTimer;
using sc_core::sc_time;

const int kTicksPerIteration = 10000;
const sc_time& tick()
{
    static const sc_time t = sc_core::sc_get_time_resolution();
    return t;
}
mn::SimulationContext* context() { return hob::hob_get_simulation_context(); }
uint64_t ticksPerSecond() { return static_cast<uint64_t>(1.0 / tick().to_seconds() + 0.5); }

// Single 4-byte writes to one bus port, as a processor issues them.
struct Writer
{
    mn::Component owner;
    pv::pvbusmaster_t master;
    explicit Writer(mn::Port& target, const std::string& name) : owner("bench:" + name, nullptr)
    {
        master.initDefault(0, name, &owner, nullptr);
        master.connect(&target);
    }
    void write32(uint64_t address, uint32_t value)
    {
        uint8_t data[8] = {};
        for (int i = 0; i < 4; ++i)
            data[i] = static_cast<uint8_t>(value >> (8 * i));
        pv::MemoryAttributes attributes;
        pv::access_head_t head;
        pv::transaction_context_t c;
        uint8_t response = 0;
        c.data = data;
        c.beats = 1;
        c.response = &response;
        c.log2BeatSize = 2;
        master.write(&attributes, &head, address, c);
    }
};

struct Clock
{
    mn::MasterClock master;
    mn::ClockDivider div;
    Clock(const std::string& name, uint64_t hz)
        : master(name + "_master", context()), div(name + "_div", context(), {{"mul", std::to_string(hz)}})
    {
        master.clk_out.connect(&div.clk_in);
    }
    void start()
    {
        master.controlPort().interconnect();
        div.controlPort().interconnect();
    }
};

// A generic timer whose interrupt handler re-arms it through the bus.
struct GenericTimerLoop
{
    Clock clock;
    MemoryMappedCounterModule counter;
    MemoryMappedGenericTimer_NS::MemoryMappedGenericTimer timer;
    Writer ctl, cnt, frame;
    mn::Signal irq;
    uint32_t rearm = 1;
    bool active = false;
    uint64_t count = 0;
    std::vector<uint64_t> hostAt; // host nanoseconds of each interrupt, when recording
    bool record = false;
    bool direct = false; // re-arm through the frame's device behaviour, without the bus

    GenericTimerLoop(const std::string& name, uint64_t hz, bool realTime)
        : clock(name, hz),
          counter("bench:" + name + "_cnt", context(),
                  realTime ? mn::Params{{"use_real_time", "1"}, {"base_frequency", std::to_string(hz)}}
                           : mn::Params{}),
          timer("bench:" + name, context(), mn::Params()), ctl(timer.pvbus_ctlbase_s, name + "_ctl"),
          cnt(counter.pvbus_control_s, name + "_cntctl"), frame(timer.pvbus_base_s[0], name + "_frame")
    {
        clock.div.clk_out.connect(&counter.clk_in);
        clock.start();
        counter.cntvalueb.connect(&timer.cntvalueb);
        irq.setValue.bindBehaviour<&GenericTimerLoop::interrupt>(this);
        timer.cntpsirq[0].connect(&irq);
        counter.controlPort().init();
        counter.controlPort().reset(0);
        timer.controlPort().init();
        cnt.write32(0x000, 1);
        ctl.write32(0x040, 0x3F);
        frame.write32(0x2C, 1);
    }
    void interrupt(mn::Signal::State s)
    {
        if (s != mn::Signal::Set)
            return;
        ++count;
        if (record)
            hostAt.push_back(mn::monotonicNanoseconds());
        if (!active)
            return;
        if (!direct) {
            frame.write32(0x28, rearm); // CNTP_TVAL: a compare update that clears the line
            return;
        }
        uint8_t data[4] = {static_cast<uint8_t>(rearm), static_cast<uint8_t>(rearm >> 8),
                           static_cast<uint8_t>(rearm >> 16), static_cast<uint8_t>(rearm >> 24)};
        pv::bus_access_t access;
        access.data = data;
        access.beatLog2 = 2;
        pv::MemoryAttributes attributes;
        timer.frameWrite(0, pv::WriteTransaction(0x28, &access, &attributes));
    }
};

// One counter of a dual timer in periodic mode with load 1.
struct DualTimerLoop
{
    Clock clock;
    Dorn_Kestr_Plxv8R_NMS::Component_KN801_Timer timer;
    Writer bus;
    mn::Signal irq;
    uint64_t count = 0;
    explicit DualTimerLoop(uint64_t hz)
        : clock("dt", hz), timer("bench:dt", context(), mn::Params()), bus(*timer.findPort("pvbus"), "dt_bus")
    {
        clock.div.clk_out.connect(timer.findPort("clock"));
        irq.setValue.bindBehaviour<&DualTimerLoop::interrupt>(this);
        timer.findPort("irq_out0")->connect(&irq);
        clock.start();
        timer.controlPort().interconnect();
        timer.controlPort().init();
        timer.controlPort().reset(0);
        bus.write32(0x00, 1);
    }
    void interrupt(mn::Signal::State s)
    {
        if (s == mn::Signal::Set)
            ++count;
    }
    void run(bool on) { bus.write32(0x08, on ? 0xE2 : 0x62); } // periodic, interrupt, 32-bit
};

hob::scheduler_mapping* g_map = nullptr;
RawTimer* g_raw;
GenericTimerLoop* g_generic;
DualTimerLoop* g_dual;
GenericTimerLoop* g_realTime;

void BM_TimerRawKernel(benchmark::State& state)
{
    g_raw->count = 0;
    g_raw->active = true;
    g_raw->ev.notify(tick());
    for (auto _ : state)
        sc_core::sc_start(tick() * kTicksPerIteration);
    g_raw->active = false;
    state.SetItemsProcessed(static_cast<int64_t>(g_raw->count));
    sc_core::sc_start(tick() * 4);
}

void BM_GenericTimerCompareToInterrupt(benchmark::State& state)
{
    g_generic->count = 0;
    g_generic->active = true;
    g_generic->frame.write32(0x28, 1);
    for (auto _ : state)
        sc_core::sc_start(tick() * kTicksPerIteration);
    g_generic->active = false;
    state.SetItemsProcessed(static_cast<int64_t>(g_generic->count));
    sc_core::sc_start(tick() * 4);
}

// The same without the bus: the handler calls the frame's write behaviour.
void BM_GenericTimerCompareToInterruptDirect(benchmark::State& state)
{
    g_generic->direct = true;
    BM_GenericTimerCompareToInterrupt(state);
    g_generic->direct = false;
}

void BM_DualTimerPeriodicExpiry(benchmark::State& state)
{
    g_dual->count = 0;
    g_dual->run(true);
    for (auto _ : state)
        sc_core::sc_start(tick() * kTicksPerIteration);
    g_dual->run(false);
    state.SetItemsProcessed(static_cast<int64_t>(g_dual->count));
    sc_core::sc_start(tick() * 4);
}

// 200 interrupts, each 200 us of host time after its re-arming write.
void BM_RealTimeExpiryLateness(benchmark::State& state)
{
    const uint32_t hz = 100000000;
    const uint64_t periodNs = 200000;
    std::vector<double> lateUs;
    for (auto _ : state) {
        GenericTimerLoop& g = *g_realTime;
        g.rearm = static_cast<uint32_t>(periodNs * hz / 1000000000);
        g.hostAt.clear();
        g.record = true;
        g.active = true;
        std::vector<uint64_t> armedAt{mn::monotonicNanoseconds()};
        g.frame.write32(0x28, g.rearm);
        while (g.hostAt.size() < 200) {
            const size_t before = g.hostAt.size();
            sc_core::sc_start(sc_time(1, sc_core::SC_US));
            if (g.hostAt.size() != before)
                armedAt.push_back(g.hostAt.back()); // re-armed inside the handler
        }
        g.active = false;
        g.record = false;
        for (size_t i = 0; i < g.hostAt.size(); ++i)
            lateUs.push_back((static_cast<double>(g.hostAt[i]) - static_cast<double>(armedAt[i] + periodNs)) / 1e3);
    }
    std::sort(lateUs.begin(), lateUs.end());
    state.counters["late_median_us"] = lateUs[lateUs.size() / 2];
    state.counters["late_p99_us"] = lateUs[lateUs.size() * 99 / 100];
    state.counters["late_min_us"] = lateUs.front();
}

} // namespace

BENCHMARK(BM_TimerRawKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericTimerCompareToInterrupt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericTimerCompareToInterruptDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DualTimerPeriodicExpiry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealTimeExpiryLateness)->Unit(benchmark::kMillisecond)->Iterations(1);

__attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    hob::hob_initialize("bench", hob::hob_simcontroller::instance());
    g_map = static_cast<hob::scheduler_mapping*>(hob::hob_get_curr_scheduler_mapping());
    g_map->releaseKernel(); // the benchmarks drive the kernel in slices
    g_raw = new RawTimer();
    g_generic = new GenericTimerLoop("gt", ticksPerSecond(), false);
    g_dual = new DualTimerLoop(ticksPerSecond());
    g_realTime = new GenericTimerLoop("rt", 100000000, true);
    sc_core::sc_start(sc_core::SC_ZERO_TIME);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // While the kernel and the scheduler still stand: the real-time counter's worker thread calls
    // into them until its timer is destroyed, which joins it.
    delete g_realTime;
    delete g_dual;
    delete g_generic;
    return 0;
}
