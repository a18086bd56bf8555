// A 64-byte line through the interconnect to a memory beside the same line sent straight to an
// equal memory through the same bus types, by turns in one benchmark: a read the routing sends past
// the engine (its decision cached by the bus fabric), and a write-back that enters the engine.
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/lattice_interconnect.h"
#include "framework/params/params.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

struct Owner : mn::Component
{
    Owner() : mn::Component("bench:masters", nullptr) {}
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

// The coherent masters of ports 3 and 4: they hold no line (IsShared only), or hand one over.
struct Coherent : pv::pvbusmaster_t::device_if
{
    void aceSnoopRequest(int32_t, ACE::SnoopRequest* s) override
    {
        if (handOver && s->data != nullptr) {
            std::memset(s->data, 0x5A, s->last - s->first + 1);
            s->setResponseFlags(ACE::SnoopRequest::DataTransfer | ACE::SnoopRequest::IsShared);
        } else {
            s->setResponseFlags(ACE::SnoopRequest::IsShared);
        }
    }
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest*) override {}
    bool handOver = false;
};

struct Rig
{
    explicit Rig(const char* modelled) : viaMemory("bench.mem0"), directMemory("bench.mem1")
    {
        mn::Params params;
        mn::ParameterValue(params, "cache_line_length_in_bytes").assign(std::string("64"));
        mn::ParameterValue(params, "cache_state_modelled").assign(std::string(modelled));
        mn::ComponentFactory* factory = LatticeInterconnect_GetFactory();
        ic.reset(static_cast<LatticeInterconnect::Cache*>(factory->instantiate("bench.ic", nullptr, params)));
        factory->release();
        ic->findPortIndexed("downstream", 0)->connect(viaMemory.slave->findPort("pvbus_s"));
        via.initDefault(0, "via", &owner, nullptr);
        via.connect(ic->findPortIndexed("upstream", 0));
        direct.initDefault(1, "direct", &owner, nullptr);
        direct.connect(directMemory.slave->findPort("pvbus_s"));
        for (int32_t i = 3; i < 5; ++i) {
            coherentPorts[i - 3].initDefault(i, "coherent", &owner, &coherent);
            coherentPorts[i - 3].connect(ic->findPortIndexed("upstream", i));
        }
        ic->run_simulation_reset(0);
    }
    static pv::Tx_Result line(pv::pvbusmaster_t& m, bool write, uint64_t address, uint8_t* data,
                              pv::MemoryAttributes a, ACE::ace_operation_t op)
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

    Owner owner;
    Memory viaMemory, directMemory;
    std::unique_ptr<LatticeInterconnect::Cache> ic;
    pv::pvbusmaster_t via, direct;
    Coherent coherent;
    pv::pvbusmaster_t coherentPorts[2];
};

template <class A, class B>
void by_turns(benchmark::State& state, A first, B second)
{
    using clock = std::chrono::steady_clock;
    constexpr int kCalls = 256;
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
    state.counters["interconnect_ns"] = a / calls;
    state.counters["direct_ns"] = b / calls;
    state.counters["ratio"] = a / b;
}

pv::MemoryAttributes attributes(uint32_t flags)
{
    pv::MemoryAttributes a;
    a.flags = flags | pv::MemoryAttributes::kNonSecure;
    return a;
}

// Non-shareable write-back memory: routed past the engine to downstream port 0.
void BM_LineReadRoutedPastBesideDirect(benchmark::State& state)
{
    Rig rig("1");
    alignas(64) uint8_t data[64] = {};
    const pv::MemoryAttributes a = attributes(0xFF);
    by_turns(
        state,
        [&](int i) {
            benchmark::DoNotOptimize(Rig::line(rig.via, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::Default));
        },
        [&](int i) {
            benchmark::DoNotOptimize(
                Rig::line(rig.direct, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::Default));
        });
}
BENCHMARK(BM_LineReadRoutedPastBesideDirect);

// Outer-shareable write-back memory with the state modelled: the line enters the engine, which
// writes it back below. (Shareable reads entering the engine need its snoop paths.)
void BM_LineWriteBackThroughEngineBesideDirect(benchmark::State& state)
{
    Rig rig("1");
    alignas(64) uint8_t data[64] = {};
    const pv::MemoryAttributes a = attributes(0x2FF);
    by_turns(
        state,
        [&](int i) {
            benchmark::DoNotOptimize(
                Rig::line(rig.via, true, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::WriteBack));
        },
        [&](int i) {
            benchmark::DoNotOptimize(
                Rig::line(rig.direct, true, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::WriteBack));
        });
    if (rig.ic->engine().stats().write_back == 0)
        state.SkipWithError("the write-backs did not enter the engine");
}
BENCHMARK(BM_LineWriteBackThroughEngineBesideDirect);

// A ReadShared through the interconnect's engine with 0, 1 or 2 snooped masters that keep no
// line (the read then goes below), and with 1 master that hands the line over (arg 3), beside the
// same read straight to memory.
void BM_ReadSharedThroughInterconnectBesideDirect(benchmark::State& state)
{
    Rig rig("1");
    const int snooped = state.range(0) == 3 ? 1 : int(state.range(0));
    rig.coherent.handOver = state.range(0) == 3;
    for (int i = 0; i < snooped; ++i)
        rig.ic->control().setSnoopEnable(uint32_t(3 + i), true);
    alignas(64) uint8_t data[64] = {};
    const pv::MemoryAttributes a = attributes(0x2FF);
    by_turns(
        state,
        [&](int i) {
            benchmark::DoNotOptimize(Rig::line(rig.via, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::ReadShared));
        },
        [&](int i) {
            benchmark::DoNotOptimize(
                Rig::line(rig.direct, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::ReadShared));
        });
    if (rig.ic->engine().stats().read_shared == 0)
        state.SkipWithError("the reads did not enter the engine");
}
BENCHMARK(BM_ReadSharedThroughInterconnectBesideDirect)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// A ReadUnique entering the engine (recorded as a read miss) on an interconnect whose miss source
// has a listener, beside the same read on one whose sources nobody listens to.
void miss_listened(void* count, const Xolt::v1::EventClass*, const uint8_t*) { ++*static_cast<uint64_t*>(count); }

void BM_ReadUniqueMissListenedBesideNot(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    Rig listened("1"), quiet("1");
    uint64_t events = 0;
    mn::EventSourceBase& miss = listened.ic->trace_sources().cache_read_miss;
    miss.CreateEventClass((1ull << miss.GetNumFields()) - 1)->RegisterCallback(miss_listened, &events);
    alignas(64) uint8_t data[64] = {};
    const pv::MemoryAttributes a = attributes(0x2FF);
    constexpr int kCalls = 256;
    double withListener = 0, without = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(
                Rig::line(listened.via, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::ReadUnique));
        const auto t1 = clock::now();
        for (int i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(
                Rig::line(quiet.via, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::ReadUnique));
        const auto t2 = clock::now();
        withListener += std::chrono::duration<double, std::nano>(t1 - t0).count();
        without += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double calls = double(state.iterations()) * kCalls;
    state.counters["listened_ns"] = withListener / calls;
    state.counters["quiet_ns"] = without / calls;
    state.counters["ratio"] = withListener / without;
    if (events != uint64_t(calls))
        state.SkipWithError("not one miss event per ReadUnique");
}
BENCHMARK(BM_ReadUniqueMissListenedBesideNot);

} // namespace
