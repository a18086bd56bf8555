// Scheduler mapping against the bare kernel in one simulation: timer expiries and thread
// signal round trips per second; and the cost of a report below the verbosity threshold.
// The kernel runs once per process, so every benchmark advances the same simulation.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include <benchmark/benchmark.h>

#include "bench/simcontrol/bench_timers.h"

#include "gen/simcontrol/hob_report_handler.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "gen/simcontrol/scheduler_mapping.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace mn::v1_scheduler;
using sc_core::sc_time;

// Set by sc_main before any thread or benchmark uses it. The ping-pong threads reach the scheduler
// through it as well.
hob::scheduler_mapping* g_map = nullptr;
const sc_time kTick = sc_core::sc_get_time_resolution();

// ---- timers: re-armed every tick ----

using kt_bench::MappedTimer;
using kt_bench::RawTimer;

RawTimer* g_rawTimer;
MappedTimer* g_mappedTimer;

const int kTicksPerIteration = 10000;

void BM_TimerRawKernel(benchmark::State& state)
{
    RawTimer& t = *g_rawTimer;
    t.count = 0;
    t.active = true;
    t.ev.notify(kTick);
    for (auto _ : state)
        sc_core::sc_start(kTick * kTicksPerIteration);
    // The expiry still pending fires during the four extra ticks and finds the flag clear, so
    // nothing stays armed for the next benchmark. The count is read before that.
    t.active = false;
    state.SetItemsProcessed(static_cast<int64_t>(t.count));
    sc_core::sc_start(kTick * 4);
}

void BM_TimerSchedulerMapping(benchmark::State& state)
{
    MappedTimer& t = *g_mappedTimer;
    t.count = 0;
    t.active = true;
    t.timer->set(1);
    for (auto _ : state)
        sc_core::sc_start(kTick * kTicksPerIteration);
    t.active = false;
    state.SetItemsProcessed(static_cast<int64_t>(t.count));
    sc_core::sc_start(kTick * 4);
}

// ---- thread ping-pong: batches of immediate notifications, one batch per tick ----

const int kBatch = 10000;

// Two kernel threads passing control by immediate notification, which takes no simulated time: a
// whole batch runs at one time point. Kernel threads are cooperative, so trips and active need no
// locking.
struct RawPingPong
{
    sc_core::sc_event a, b;
    uint64_t trips = 0;
    bool active = false;
    RawPingPong()
    {
        sc_core::sc_spawn([this] {
            for (;;) {
                // An immediate notification is lost if nobody is waiting. This thread is back in
                // its wait before the other one runs again, so the next a.notify() always finds it
                // there.
                sc_core::wait(a);
                b.notify();
            }
        }, "raw_pong");
        sc_core::sc_spawn([this] {
            for (;;) {
                if (active) {
                    for (int k = 0; k < kBatch; ++k) {
                        // The notify only makes the other thread runnable. It runs once this one
                        // blocks in the wait below, so its reply cannot arrive too early.
                        a.notify();
                        sc_core::wait(b);
                        ++trips;
                    }
                }
                // Also reached when idle. Without this wait the loop would never yield and
                // simulated time would stand still.
                sc_core::wait(sc_core::sc_get_time_resolution());
            }
        }, "raw_ping");
    }
};

// The same exchange as RawPingPong, but through the scheduler's threads and signals, so the
// difference between the two is the cost of the mapping.
struct MappedPingPong
{
    std::unique_ptr<ThreadSignal> a, b;
    uint64_t trips = 0;
    bool active = false;
    struct Pong : SchedulerRunnable
    {
        MappedPingPong* p;
        const char* getName() override { return "pong"; }
        void threadProc() override
        {
            for (;;) {
                g_map->wait(p->a.get());
                p->b->notify();
            }
        }
        bool stopRequest() override { return false; }
        void clearStopRequest() override {}
        bool getThreadProperty(int, uint64_t*) override { return false; }
    } pong;
    // Inherits the back pointer and the stop handling, and replaces just the name and the loop.
    struct Ping : Pong
    {
        const char* getName() override { return "ping"; }
        void threadProc() override
        {
            for (;;) {
                if (p->active) {
                    for (int k = 0; k < kBatch; ++k) {
                        p->a->notify();
                        g_map->wait(p->b.get());
                        ++p->trips;
                    }
                }
                // The argument type selects the overload: a signal pointer waits for that signal,
                // a uint64_t waits for a time.
                g_map->wait(uint64_t(1));
            }
        }
    } ping;
    std::unique_ptr<SchedulerThread> t1, t2;
    MappedPingPong()
    {
        a.reset(g_map->createThreadSignal("a"));
        b.reset(g_map->createThreadSignal("b"));
        // Both back pointers and both signals must be in place before the threads start, since
        // threadProc uses them straight away.
        pong.p = ping.p = this;
        t1.reset(g_map->createThread("pong", &pong));
        t2.reset(g_map->createThread("ping", &ping));
        t1->start();
        t2->start();
    }
};

RawPingPong* g_rawPing;
MappedPingPong* g_mappedPing;

void BM_PingPongRawKernel(benchmark::State& state)
{
    g_rawPing->trips = 0;
    g_rawPing->active = true;
    for (auto _ : state)
        sc_core::sc_start(kTick);
    // The ping thread sees the cleared flag when it next wakes and then only sleeps from tick to
    // tick. The two extra ticks give it time to do so.
    g_rawPing->active = false;
    state.SetItemsProcessed(static_cast<int64_t>(g_rawPing->trips));
    sc_core::sc_start(kTick * 2);
}

void BM_PingPongSchedulerMapping(benchmark::State& state)
{
    g_mappedPing->trips = 0;
    g_mappedPing->active = true;
    for (auto _ : state)
        sc_core::sc_start(kTick);
    g_mappedPing->active = false;
    state.SetItemsProcessed(static_cast<int64_t>(g_mappedPing->trips));
    sc_core::sc_start(kTick * 2);
}

// ---- reports below the threshold ----

void BM_InfoBelowThreshold(benchmark::State& state)
{
    hob::hob_report_handler_if* rh = hob::hob_report_handler::instance();
    // The threshold stays in force after this benchmark returns.
    rh->set_verbosity(100);
    int i = 0;
    for (auto _ : state) {
        rh->info("bench", "bench.cpp", 1, "value %d", i++);
        benchmark::ClobberMemory();
    }
}

void BM_InfoBelowThresholdRawKernel(benchmark::State& state)
{
    sc_core::sc_report_handler::set_verbosity_level(100);
    for (auto _ : state) {
        // SC_MEDIUM is 200, above the level of 100 set before the loop, so the report is dropped
        // and the loop times the rejection alone.
        sc_core::sc_report_handler::report(sc_core::SC_INFO, "bench", "value", sc_core::SC_MEDIUM, "bench.cpp", 1);
        benchmark::ClobberMemory();
    }
}

void BM_SchedulerTraceDisabled(benchmark::State& state)
{
    // A timer operation with every verbose message present but switched off.
    for (auto _ : state)
        benchmark::DoNotOptimize(g_mappedTimer->timer->isSet());
}

// ---- host thread to simulation thread: one request at a time, answered by a kernel process ----

using Clock = std::chrono::steady_clock;
const int kRequests = 20000;

// Carries a request from a host thread into the kernel: post() asks for an update, the kernel
// calls update() in its own thread during the update phase, and that notifies the answering
// process.
struct RawAsync : sc_core::sc_prim_channel
{
    sc_core::sc_event ev;
    RawAsync() : sc_core::sc_prim_channel("raw_async") {}
    // While attached, a kernel with no events left sleeps until an outside request arrives.
    // Without it sc_start() would return as soon as it ran out of work, between two posts.
    void hold(bool on) { on ? async_attach_suspending() : async_detach_suspending(); }
    // A delta notification rather than an immediate one: the process wakes in the next delta
    // cycle, after it has gone back to waiting on ev.
    void update() override { ev.notify(sc_core::SC_ZERO_TIME); }
    // async_request_update is the call SystemC provides for other threads; notifying the event
    // directly from the host thread would race with the kernel.
    void post() { async_request_update(); }
};

RawAsync* g_rawAsync;
std::atomic<int> g_answered{0};

// Sorts the samples in place and picks percentiles by index, so ns must not be empty. With 20000
// samples the median is element 10000 and the 99th percentile element 19800.
void report(benchmark::State& state, std::vector<double>& ns)
{
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
}

// Round trips: the host thread posts, a kernel process answers, the host thread sees it.
template <class Post>
void hostRoundTrips(benchmark::State& state, Post post)
{
    std::vector<double> ns;
    // Room for one iteration. Later ones may grow the vector, but each sample is computed before
    // it is pushed, so the growth is not part of that sample.
    ns.reserve(kRequests);
    for (auto _ : state) {
        // Reset before the host thread exists, so it cannot see the previous iteration's total.
        g_answered = 0;
        std::thread host([&] {
            for (int i = 0; i < kRequests; ++i) {
                auto t0 = Clock::now();
                post();
                // Request i is answered once the counter reaches i + 1; for i = 0 the loop spins
                // until it reads 1. With at most one request outstanding, no two posts can merge
                // into one update.
                while (g_answered.load(std::memory_order_acquire) <= i)
                    ;
                ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
            }
        });
        sc_core::sc_start();  // paused by the last answer
        // After the join no other thread touches ns, so it needs no lock.
        host.join();
    }
    report(state, ns);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRequests);
}

void BM_HostRequestRawKernel(benchmark::State& state)
{
    g_rawAsync->hold(true);
    hostRoundTrips(state, [] { g_rawAsync->post(); });
    g_rawAsync->hold(false);
}

// The scheduler-side counterpart of the raw_answer process. One object serves every request, as
// the next is posted only after this one has been counted.
struct Answer : SchedulerCallback
{
    const char* getName() override { return "answer"; }
    void run() override
    {
        // fetch_add returns the old value, hence the + 1. The 20000th answer pauses the kernel,
        // which is what makes the open-ended sc_start() in hostRoundTrips return.
        if (g_answered.fetch_add(1, std::memory_order_acq_rel) + 1 == kRequests)
            sc_core::sc_pause();
    }
} g_answer;

void BM_HostRequestAddCallback(benchmark::State& state)
{
    // Keeps the kernel waiting for host threads during the round trips. The release afterwards
    // restores the state sc_main set up for the benchmarks that run in slices.
    g_map->holdKernelForHostThreads(true);
    hostRoundTrips(state, [] { g_map->addCallback(&g_answer); });
    g_map->releaseKernel();
}

} // namespace

// Wall-clock time, because the work is split over two threads and the kernel thread may sleep
// between requests; its CPU time alone would miss part of the round trip.
BENCHMARK(BM_HostRequestRawKernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostRequestAddCallback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimerRawKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerSchedulerMapping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingPongRawKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingPongSchedulerMapping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InfoBelowThreshold);
BENCHMARK(BM_InfoBelowThresholdRawKernel);
BENCHMARK(BM_SchedulerTraceDisabled);

__attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    hob::hob_initialize("bench", hob::hob_simcontroller::instance());
    g_map = static_cast<hob::scheduler_mapping*>(hob::hob_get_curr_scheduler_mapping());
    g_map->releaseKernel();  // the benchmarks drive the kernel in slices
    g_rawTimer = new RawTimer();
    g_mappedTimer = new MappedTimer();
    g_mappedTimer->timer.reset(g_map->createTimer("bench_timer", g_mappedTimer));
    g_rawPing = new RawPingPong();
    g_mappedPing = new MappedPingPong();
    // A primitive channel can only be created during elaboration, so this has to come before the
    // first sc_start.
    g_rawAsync = new RawAsync();
    sc_core::sc_spawn([] {
        for (;;) {
            sc_core::wait(g_rawAsync->ev);
            if (g_answered.fetch_add(1, std::memory_order_acq_rel) + 1 == kRequests)
                sc_core::sc_pause();
        }
    }, "raw_answer");
    // Runs the initialization phase: the spawned threads reach their first wait, so the first
    // notification of a benchmark is not missed.
    sc_core::sc_start(sc_core::SC_ZERO_TIME);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
