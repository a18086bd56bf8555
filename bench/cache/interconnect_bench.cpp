// A 64-byte line through the interconnect to a memory beside the same line sent straight to an
// equal memory through the same bus types, by turns in one benchmark: a read the routing sends past
// the engine (its decision cached by the bus fabric), a write-back and reads that enter the engine,
// and maintenance and write-unique requests that meet a dirty copy above.
#include "bench/cache/bench_rig.h"
#include "bus/pvbusmaster.h"
#include "bus/pvbusslave.h"
#include "bus/slave/slave_config.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "framework/params/params.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

using cache_bench::Owner;
using cache_bench::Memory;

// The coherent masters of ports 3 and 4: they hold no line (IsShared only), or hand one over.
struct Coherent : pv::pvbusmaster_t::device_if
{
    void aceSnoopRequest(int32_t, ACE::SnoopRequest* s) override
    {
        if (handOver && s->data != nullptr) {
            std::memset(s->data, 0x5A, s->last - s->first + 1);
            s->setResponseFlags(ACE::SnoopRequest::DataTransfer |
                                (dirty ? ACE::SnoopRequest::PassDirty : ACE::SnoopRequest::IsShared));
        } else {
            s->setResponseFlags(ACE::SnoopRequest::IsShared);
        }
    }
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest*) override {}
    bool handOver = false;
    bool dirty = false; // hands the line over dirty (a CleanInvalid or WriteUnique must write it back)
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
    cache_bench::by_turns(state, first, second, "interconnect_ns", "direct_ns");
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
            benchmark::DoNotOptimize(cache_bench::line(rig.via, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::Default));
        },
        [&](int i) {
            benchmark::DoNotOptimize(
                cache_bench::line(rig.direct, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::Default));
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
                cache_bench::line(rig.via, true, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::WriteBack));
        },
        [&](int i) {
            benchmark::DoNotOptimize(
                cache_bench::line(rig.direct, true, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::WriteBack));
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
            benchmark::DoNotOptimize(cache_bench::line(rig.via, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::ReadShared));
        },
        [&](int i) {
            benchmark::DoNotOptimize(
                cache_bench::line(rig.direct, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::ReadShared));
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
                cache_bench::line(listened.via, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::ReadUnique));
        const auto t1 = clock::now();
        for (int i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(
                cache_bench::line(quiet.via, false, 0x1000 + uint64_t(i & 63) * 64, data, a, ACE::ReadUnique));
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

// A CleanInvalid (arg 0) and a WriteUnique of a whole line (arg 1) through the interconnect while
// one master above holds the line dirty (it hands it over, the interconnect writes it back), beside
// the one snoop call made straight to that master.
void BM_MaintenanceOverADirtyCopyBesideADirectSnoop(benchmark::State& state)
{
    Rig rig("1");
    rig.coherent.handOver = true;
    rig.coherent.dirty = true;
    rig.ic->control().setSnoopEnable(3, true);
    const bool writeUnique = state.range(0) == 1;
    alignas(64) uint8_t data[64] = {};
    alignas(64) uint8_t line[64] = {};
    const pv::MemoryAttributes a = attributes(0x2FF);
    by_turns(
        state,
        [&](int i) {
            benchmark::DoNotOptimize(cache_bench::line(rig.via, writeUnique, 0x1000 + uint64_t(i & 63) * 64, data, a,
                                               writeUnique ? ACE::WriteUnique : ACE::CleanInvalid));
        },
        [&](int i) {
            ACE::SnoopRequest s;
            s.operation = ACE::CleanInvalid;
            s.data = line;
            s.first = (1ull << 63) | (0x1000 + uint64_t(i & 63) * 64);
            s.last = s.first + 63;
            rig.coherent.aceSnoopRequest(3, &s);
            benchmark::DoNotOptimize(s.response);
        });
    const cache::stats_t& st = rig.ic->engine().stats();
    if ((writeUnique ? st.write_unique_dirty_merge : st.clean_invalid) == 0)
        state.SkipWithError("the requests did not meet the dirty copy in the engine");
}
BENCHMARK(BM_MaintenanceOverADirtyCopyBesideADirectSnoop)->Arg(0)->Arg(1);

// What the receiving masters' DVM nodes got.
struct DvmInbox : pv::dvm_handler_if
{
    bool handleDVMMessage(int32_t, DVM::Message*) override
    {
        ++received;
        return true;
    }
    uint64_t received = 0;
};

// A slave end that holds nothing: it only relays DVM messages up to its master.
struct NoDevice : pv::pvbusslave_t::device_if
{
    pv::Tx_Result read(int32_t, pv::ReadTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result write(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result debugRead(int32_t, pv::ReadTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result debugWrite(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }
};

// A DVM message from the master of upstream port 5 to the five DVM-enabled ports 0-4, beside the
// same message relayed straight up to five masters by five slave ends of the bus fabric.
void BM_DvmMessageToFivePortsBesideFiveDirectRelays(benchmark::State& state)
{
    LatticeInterconnect::construction_values_t v;
    v.cache_line_length_in_bytes = 64;
    std::unique_ptr<LatticeInterconnect::Cache> ic(LatticeInterconnect_create("bench.dvm", nullptr, v, 6, 1));
    Owner owner;
    Memory memory("bench.dvm_mem");
    ic->findPortIndexed("downstream", 0)->connect(memory.slave->findPort("pvbus_s"));
    DvmInbox viaInbox, directInbox;
    pv::pvbusmaster_t masters[6];
    for (int32_t i = 0; i < 6; ++i) {
        masters[i].initWithDVMHandler(i, "m", &owner, nullptr, &viaInbox);
        masters[i].connect(ic->findPortIndexed("upstream", i));
    }
    ic->run_simulation_reset(0);
    for (auto& m : masters)
        m.discoverDVMNodes();
    for (uint32_t p = 0; p < 5; ++p)
        ic->control().setDvmEnable(p, true);

    NoDevice none;
    pv::pvbusslave_t relays[5];
    pv::pvbusmaster_t receivers[5];
    for (int32_t i = 0; i < 5; ++i) {
        relays[i].initWithDVMHandler(nullptr, i, "relay", 0x1000, &none, nullptr, &owner, pv::slave_config_t(), nullptr);
        receivers[i].initWithDVMHandler(i, "r", &owner, nullptr, &directInbox);
        receivers[i].connect(&relays[i]);
    }
    for (int32_t i = 0; i < 5; ++i) {
        receivers[i].discoverDVMNodes();
        relays[i].discoverDVMNodes();
    }
    DVM::Sync sync;
    by_turns(
        state, [&](int) { benchmark::DoNotOptimize(masters[5].sendDVMMessage(&sync)); },
        [&](int) {
            for (auto& r : relays)
                benchmark::DoNotOptimize(r.sendDVMMessage(&sync));
        });
    // Both roads must have delivered every message to five masters.
    if (viaInbox.received != directInbox.received || viaInbox.received == 0)
        state.SkipWithError("the two roads did not deliver the same messages");
    state.counters["per_message_deliveries"] = double(viaInbox.received) / double(state.iterations() * 256);
}
BENCHMARK(BM_DvmMessageToFivePortsBesideFiveDirectRelays);

} // namespace
