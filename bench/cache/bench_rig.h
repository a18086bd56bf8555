// What the cache benchmarks stand on: an owner component for their bus masters, a bus slave
// memory open for reads and writes at every address, and a line access from a master.
#pragma once

#include "bus/far_atomic_request.h"
#include "bus/master/bus_master.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace cache_bench {

struct Owner : mn::Component
{
    Owner() : mn::Component("bench:masters", nullptr) {}
};

// A master above a cache that holds no copy: it answers every snoop with nothing.
struct EmptyHolder : pv::pvbusmaster_t::device_if
{
    void aceSnoopRequest(int32_t, ACE::SnoopRequest* s) override
    {
        ++snoops;
        s->setResponseFlags(0);
    }
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest*) override {}
    uint64_t snoops = 0;
};

struct Memory
{
    explicit Memory(const char* name) : slave(new pv::BusSlave(name, nullptr, 0, 6, 0, 0))
    {
        control.connect(slave->findPort("control"));
        control.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    }
    std::unique_ptr<pv::BusSlave> slave;
    pv::BusSlaveControl control;
};

// A 64-byte line read into or written from data as eight 8-byte beats.
inline pv::Tx_Result line(pv::pvbusmaster_t& m, bool write, uint64_t address, uint8_t* data, pv::MemoryAttributes a,
                          ACE::ace_operation_t op)
{
    pv::access_head_t head;
    head.operation = op;
    pv::transaction_context_t context;
    uint8_t responses[8];
    context.data = data;
    context.beats = 8;
    context.response = responses;
    context.log2BeatSize = 3;
    return write ? m.write(&a, &head, address, context) : m.read(&a, &head, address, &context);
}

// Nanoseconds per call of each of two paths, kCalls calls of the first then of the second in each
// iteration so that both see the same load, under the two counter names, and their ratio.
template <int kCalls = 256, class A, class B>
void by_turns(benchmark::State& state, A first, B second, const char* firstName, const char* secondName)
{
    using clock = std::chrono::steady_clock;
    double a = 0, b = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < kCalls; ++i)
            first(i);
        const auto t1 = clock::now();
        for (int i = 0; i < kCalls; ++i)
            second(i);
        const auto t2 = clock::now();
        a += std::chrono::duration<double, std::nano>(t1 - t0).count();
        b += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double calls = double(state.iterations()) * kCalls;
    state.counters[firstName] = a / calls;
    state.counters[secondName] = b / calls;
    state.counters["ratio"] = a / b;
}

// Call i of a far-add benchmark: a 4-byte far add of 1 at 0x1000 + (i mod 512) x 8 from m, its old
// value wanted; one not carried out, or not OK, ends the benchmark with `refused`.
inline void far_add(benchmark::State& state, pv::BusMasterImpl& m, const pv::MemoryAttributes& a, int i,
                    const char* refused)
{
    const uint8_t operand[4] = {1, 0, 0, 0};
    far_atomic::far_atomic_request_t request(far_atomic::atomic_add, false, true, operand, 4, 0);
    m.channelMaster().userPayloadAccess(sizeof request, &request, a, 0x1000 + uint64_t(i & 511) * 8, nullptr, 0);
    if (!request.handled() || !request.get_result().isOK())
        state.SkipWithError(refused);
    benchmark::DoNotOptimize(request.oldValue);
}

} // namespace cache_bench
