// The least any cache component can cost on a path that takes an access in and makes accesses
// below: a forwarder built of the same port adapters as the cache base (an upstream slave port
// whose device takes each access whole, a downstream master port), doing nothing but pass the
// access down. Beside the same access straight to memory through the same bus types, by turns in
// one benchmark, as the cache and interconnect benchmarks measure theirs: what those paths cost
// above this is their engines' own work.
#include "bench/cache/bench_rig.h"
#include "bus/far_atomic_request.h"
#include "bus/master/bus_master.h"
#include "bus/pvbusmaster.h"
#include "bus/pvbusslave.h"
#include "bus/slave/slave_config.h"
#include "framework/component/component.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace {

using cache_bench::Memory;
using cache_bench::Owner;

class Forwarder : public mn::Component, public pv::pvbusslave_t::device_if
{
public:
    Forwarder() : mn::Component("bench.forwarder", nullptr)
    {
        // As the cache base's upstream adapters are configured: payloads and exclusives reach
        // the device.
        pv::slave_config_t config;
        config.enableOption7();
        config.enableOption6();
        config.enableOption4();
        upstream.initWithRouterOutputs(nullptr, 0, "upstream", ~0ull, this, this, config, 1, nullptr);
        downstream.initDefault(0, "downstream", this, nullptr);
    }

    pv::Tx_Result readWhole(int32_t, pv::ReadTransaction tx) override
    {
        pv::bus_access_t* access = tx.access;
        if (access == nullptr || tx.attributes == nullptr)
            return pv::Tx_Result::ABORT;
        if (tx.attributes->payloadKind() == pv::PayloadFarAtomic)
            return farAtomic(tx);
        return below(false, tx.address, access, *tx.attributes);
    }
    pv::Tx_Result writeWhole(int32_t, pv::WriteTransaction tx) override
    {
        if (tx.access == nullptr || tx.attributes == nullptr)
            return pv::Tx_Result::ABORT;
        return below(true, tx.address, tx.access, *tx.attributes);
    }
    bool takesWholeAccesses() const override { return true; }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }

    // Beat by beat: the way requests riding along (a far atomic) arrive.
    pv::Tx_Result read(int32_t index, pv::ReadTransaction tx) override { return readWhole(index, tx); }
    pv::Tx_Result write(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result debugRead(int32_t, pv::ReadTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result debugWrite(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }

    pv::pvbusslave_t upstream;
    pv::pvbusmaster_t downstream;

private:
    // The beats from the current one on, as one access below; the slave completes them with the
    // answer.
    pv::Tx_Result below(bool write, uint64_t address, pv::bus_access_t* access, const pv::MemoryAttributes& attributes)
    {
        pv::access_head_t head;
        head.operation = access->operation;
        pv::transaction_context_t context;
        context.data = access->data;
        context.beats = access->beatCount - access->beatsDone;
        context.log2BeatSize = access->beatLog2;
        return write ? downstream.write(&attributes, &head, address, context)
                     : downstream.read(&attributes, &head, address, &context);
    }

    // Carried out here by a read and a write below, as a cache does at its boundary.
    pv::Tx_Result farAtomic(pv::ReadTransaction tx)
    {
        auto* request = tx.access->userPayload != nullptr
                            ? static_cast<far_atomic::far_atomic_request_t*>(tx.access->userPayload->payload)
                            : nullptr;
        if (request == nullptr || request->size > sizeof element_)
            return pv::Tx_Result::ABORT;
        pv::MemoryAttributes plain = *tx.attributes;
        plain.setPayloadKind(pv::PayloadNone);
        pv::bus_access_t element;
        element.data = element_;
        element.beatCount = 1;
        element.setBeatSizeBytes(request->size);
        request->handled() = true;
        pv::Tx_Result result = below(false, tx.address, &element, plain);
        if (result != pv::Tx_Result::OK)
            return request->set_result(result);
        request->perform(element_);
        result = below(true, tx.address, &element, plain);
        return request->set_result(result != pv::Tx_Result::OK ? result : request->get_result());
    }

    uint8_t element_[16] = {};
};

struct Rig
{
    Rig() : viaMemory("bench.mem0"), directMemory("bench.mem1")
    {
        forwarder.downstream.connect(viaMemory.slave->findPort("pvbus_s"));
        via.initDefault(0, "via", &owner, nullptr);
        via.connect(&forwarder.upstream);
        direct.initDefault(1, "direct", &owner, nullptr);
        direct.connect(directMemory.slave->findPort("pvbus_s"));
    }
    Owner owner;
    Memory viaMemory, directMemory;
    Forwarder forwarder;
    pv::pvbusmaster_t via, direct;
};

template <class A, class B>
void by_turns(benchmark::State& state, A first, B second)
{
    cache_bench::by_turns(state, first, second, "forwarder_ns", "direct_ns");
}

pv::MemoryAttributes attributes(uint32_t flags)
{
    pv::MemoryAttributes a;
    a.flags = flags | pv::MemoryAttributes::kNonSecure;
    return a;
}

// 64-byte lines read or written through the forwarder by turns with the same accesses straight to
// memory; then one line written and read back through it, which must find the bytes.
void linesBesideDirect(benchmark::State& state, bool write, ACE::ace_operation_t op)
{
    Rig rig;
    alignas(64) uint8_t data[64] = {};
    const pv::MemoryAttributes a = attributes(0x2FF);
    by_turns(
        state,
        [&](int i) {
            benchmark::DoNotOptimize(cache_bench::line(rig.via, write, 0x1000 + uint64_t(i & 63) * 64, data, a, op));
        },
        [&](int i) {
            benchmark::DoNotOptimize(
                cache_bench::line(rig.direct, write, 0x1000 + uint64_t(i & 63) * 64, data, a, op));
        });
    uint8_t check[64];
    std::memset(data, 0x3C, sizeof data);
    cache_bench::line(rig.via, true, 0x1040, data, a, ACE::WriteBack);
    if (cache_bench::line(rig.via, false, 0x1040, check, a, ACE::ReadShared) != pv::Tx_Result::OK ||
        std::memcmp(check, data, sizeof check) != 0)
        state.SkipWithError("a line written through the forwarder did not read back through it");
}

// A 64-byte line read in and made below, beside the read straight to memory: the floor of a line
// read entering a cache's engine (a miss that fills, a shareable read that goes below).
void BM_LineReadThroughForwarderBesideDirect(benchmark::State& state)
{
    linesBesideDirect(state, false, ACE::ReadShared);
}
BENCHMARK(BM_LineReadThroughForwarderBesideDirect);

// A 64-byte line written in and below, beside the write straight to memory: the floor of a line
// written back through an interconnect's engine.
void BM_LineWriteThroughForwarderBesideDirect(benchmark::State& state)
{
    linesBesideDirect(state, true, ACE::WriteBack);
}
BENCHMARK(BM_LineWriteThroughForwarderBesideDirect);

// A 4-byte far add carried out at the forwarder by a read and a write below, beside the same far
// add handed straight to memory, which performs it itself: the floor of a far atomic at a cache's
// boundary.
void BM_FarAtomicThroughForwarderBesideMemory(benchmark::State& state)
{
    Rig rig;
    pv::BusMasterImpl via("bench.cpu0", nullptr), direct("bench.cpu1", nullptr);
    via.pvbus_m.connect(&rig.forwarder.upstream);
    direct.pvbus_m.connect(rig.directMemory.slave->findPort("pvbus_s"));
    pv::slave_config_t performsAtomics;
    performsAtomics.enableOption5();
    rig.directMemory.slave->configure(&performsAtomics);
    pv::MemoryAttributes a;
    a.flags = 0x22 | pv::MemoryAttributes::kNonSecure;
    a.setPayloadKind(pv::PayloadFarAtomic);
    cache_bench::by_turns<1024>(
        state,
        [&](int i) { cache_bench::far_add(state, via, a, i, "a far atomic was not carried out at the forwarder"); },
        [&](int i) { cache_bench::far_add(state, direct, a, i, "a far atomic was not carried out by memory"); },
        "forwarder_ns", "memory_ns");
}
BENCHMARK(BM_FarAtomicThroughForwarderBesideMemory);

} // namespace
