// Floating-point far atomics beside their peers in the same run: one executor call (the calling
// thread's mode context, mode load, operation) for a single-precision add and a number-preferring
// maximum, in one mode and with the mode changing at every call, beside an executor that computes
// with the host unit and switches its rounding mode with fesetround under a lock (also by turns
// within one benchmark, for a ratio under one load); and a 4-byte floating-point add far atomic on
// a bus slave's memory page beside the integer add far atomic of the same size on the same page.
#include "bus/far_atomic_request.h"
#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/slave_config.h"
#include "cache/far_atomic/far_atomic_fp_executor.h"

#include <benchmark/benchmark.h>

#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <xmmintrin.h>

namespace {

// ---- the peer: the host unit with the mode switched per call ----

class HostFPUExecutor
{
public:
    bool execute32(uint32_t& result, far_atomic::far_atomic_op_t op, uint32_t a, uint32_t b, uint32_t control)
    {
        static const int modes[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
        std::lock_guard<std::mutex> lock(mutex_);
        std::fesetround(modes[(control >> 22) & 3]);
        float x, y, r;
        std::memcpy(&x, &a, 4);
        std::memcpy(&y, &b, 4);
        if (op == far_atomic::atomic_impdef_17)
            r = x + y;
        else
            r = std::fmax(x, y);
        std::fesetround(FE_TONEAREST);
        std::memcpy(&result, &r, 4);
        if (std::isnan(r))
            result = 0x7FC00000;
        return true;
    }

private:
    std::mutex mutex_;
};

// Operands that vary from call to call, normal numbers that round.
struct Operands
{
    uint32_t a[64], b[64];
    Operands()
    {
        for (int i = 0; i < 64; ++i) {
            const float x = 1.0f + i / 7.0f, y = 3.0f - i / 13.0f;
            std::memcpy(&a[i], &x, 4);
            std::memcpy(&b[i], &y, 4);
        }
    }
};

void BM_ExecutorSingleAdd(benchmark::State& state)
{
    Operands o;
    unsigned i = 0;
    uint32_t r = 0;
    for (auto _ : state) {
        far_atomic::fp_impl_instance.execute32(r, far_atomic::atomic_impdef_17, o.a[i & 63], o.b[i & 63], 0);
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_ExecutorSingleAdd);

void BM_HostFPUExecutorSingleAdd(benchmark::State& state)
{
    HostFPUExecutor host;
    Operands o;
    unsigned i = 0;
    uint32_t r = 0;
    for (auto _ : state) {
        host.execute32(r, far_atomic::atomic_impdef_17, o.a[i & 63], o.b[i & 63], 0);
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_HostFPUExecutorSingleAdd);

void BM_ExecutorSingleNumberPreferringMax(benchmark::State& state)
{
    Operands o;
    unsigned i = 0;
    uint32_t r = 0;
    for (auto _ : state) {
        far_atomic::fp_impl_instance.execute32(r, far_atomic::atomic_impdef_20, o.a[i & 63], o.b[i & 63], 0);
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_ExecutorSingleNumberPreferringMax);

void BM_HostFPUExecutorSingleNumberPreferringMax(benchmark::State& state)
{
    HostFPUExecutor host;
    Operands o;
    unsigned i = 0;
    uint32_t r = 0;
    for (auto _ : state) {
        host.execute32(r, far_atomic::atomic_impdef_20, o.a[i & 63], o.b[i & 63], 0);
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_HostFPUExecutorSingleNumberPreferringMax);

// Requesters in different modes by turns: every call loads another mode.
void BM_ExecutorSingleAddModeByTurns(benchmark::State& state)
{
    Operands o;
    unsigned i = 0;
    uint32_t r = 0;
    for (auto _ : state) {
        far_atomic::fp_impl_instance.execute32(r, far_atomic::atomic_impdef_17, o.a[i & 63], o.b[i & 63], (i & 3) << 22);
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_ExecutorSingleAddModeByTurns);

void BM_HostFPUExecutorSingleAddModeByTurns(benchmark::State& state)
{
    HostFPUExecutor host;
    Operands o;
    unsigned i = 0;
    uint32_t r = 0;
    for (auto _ : state) {
        host.execute32(r, far_atomic::atomic_impdef_17, o.a[i & 63], o.b[i & 63], (i & 3) << 22);
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_HostFPUExecutorSingleAddModeByTurns);

// Both executors by turns within one benchmark, so that the two rates are taken under the same
// load of the host: nanoseconds per call of each, and their ratio.
template <far_atomic::far_atomic_op_t Op>
void BM_ExecutorBesideHostFPUExecutor(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    constexpr int kCalls = 512;
    HostFPUExecutor host;
    Operands o;
    uint32_t r = 0;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < kCalls; ++i) {
            far_atomic::fp_impl_instance.execute32(r, Op, o.a[i & 63], o.b[i & 63], 0);
            benchmark::DoNotOptimize(r);
        }
        const auto t1 = clock::now();
        for (int i = 0; i < kCalls; ++i) {
            host.execute32(r, Op, o.a[i & 63], o.b[i & 63], 0);
            benchmark::DoNotOptimize(r);
        }
        const auto t2 = clock::now();
        ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
        theirs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double calls = double(state.iterations()) * kCalls;
    state.counters["executor_ns"] = ours / calls;
    state.counters["host_fpu_ns"] = theirs / calls;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK_TEMPLATE(BM_ExecutorBesideHostFPUExecutor, far_atomic::atomic_impdef_17)->Name("BM_ExecutorBesideHostFPUExecutor/SingleAdd");
BENCHMARK_TEMPLATE(BM_ExecutorBesideHostFPUExecutor, far_atomic::atomic_impdef_20)->Name("BM_ExecutorBesideHostFPUExecutor/SingleNumberPreferringMax");

// ---- far atomics on a memory page ----

struct PageRig
{
    PageRig()
        : slave(new pv::BusSlave("bench.mem", nullptr, 0, 6, 0, 0)),
          master(new pv::BusMasterImpl("bench.cpu[0].pvbusmaster", nullptr))
    {
        master->pvbus_m.connect(slave->findPort("pvbus_s"));
        slaveControl.connect(slave->findPort("control"));
        slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        pv::slave_config_t config;
        config.enableOption5(); // far atomics are carried out at the memory
        slave->configure(&config);
        attributes.setPayloadKind(pv::PayloadFarAtomic);
        const float one = 1.0f;
        std::memcpy(slave->getWriteStorage(0x100, nullptr), &one, 4);
    }
    void run(benchmark::State& state, uint8_t code, const void* operand)
    {
        far_atomic::far_atomic_request_t request;
        for (auto _ : state) {
            request.init(code, false, true, static_cast<const uint8_t*>(operand), 4, 0);
            master->channelMaster().userPayloadAccess(sizeof request, &request, attributes, 0x100, nullptr, 0);
            benchmark::DoNotOptimize(request.result);
        }
        if (request.get_result() != pv::Tx_Result::OK)
            state.SkipWithError("the far atomic was not carried out");
    }
    std::unique_ptr<pv::BusSlave> slave;
    std::unique_ptr<pv::BusMasterImpl> master;
    pv::BusSlaveControl slaveControl;
    pv::MemoryAttributes attributes;
};

void BM_FarAtomicFloatAdd4OnPage(benchmark::State& state)
{
    PageRig rig;
    const float addend = 1.0e-3f;
    rig.run(state, far_atomic::atomic_impdef_17, &addend);
}
BENCHMARK(BM_FarAtomicFloatAdd4OnPage);

void BM_FarAtomicIntegerAdd4OnPage(benchmark::State& state)
{
    PageRig rig;
    const uint32_t addend = 3;
    rig.run(state, far_atomic::atomic_add, &addend);
}
BENCHMARK(BM_FarAtomicIntegerAdd4OnPage);

} // namespace
