// A 64-byte line read entering the cache engine and forwarded to a memory, beside the same read
// sent straight to that memory through the same port, by turns in one benchmark so that both see
// the same load; and the engine with hazard checking on beside it off.
#include "bench/cache/bench_rig.h"
#include "bench_ports.h"
#include "cache/engine/gcache.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

using cache_bench::bus_master_port;

// A memory behind a downstream port: copies the bytes, nothing else.
class flat_memory_port : public cache::downstream_port_if
{
public:
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes&, cache::operation_record_t&, uint64_t address,
                                 pv::bus_access_t& payload) override
    {
        std::memcpy(payload.data, bytes + (address & 0xFFF), payload.totalBytes());
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes&, cache::operation_record_t&, uint64_t address,
                                  pv::bus_access_t& payload) override
    {
        std::memcpy(bytes + (address & 0xFFF), payload.data, payload.totalBytes());
        return pv::Tx_Result::OK;
    }
    alignas(64) uint8_t bytes[4096 + 64] = {};
};

struct policy
{
};

struct line_read
{
    explicit line_read(uint64_t address) : address(address)
    {
        access.operation = ACE::ReadNoSnoop;
        access.beatLog2 = 3;
        access.beatCount = 8;
        access.data = data;
        piece.address = address;
        piece.access = &access;
        piece.attributes.flags = pv::MemoryAttributes::kNonSecure;
    }
    void reset()
    {
        access.beatsDone = 0;
        access.userData = 0;
    }
    uint64_t address;
    alignas(64) uint8_t data[64] = {};
    pv::bus_access_t access;
    cache::line_piece_t piece;
};

using cache_bench::by_turns;

template <class Port>
void BM_LineReadThroughEngineBesideDirect(benchmark::State& state)
{
    Port memory;
    cache::GCache<policy> engine;
    engine.init("bench.ic", 64, nullptr, "on");
    engine.set_downstream_port(0, &memory);
    const cache::component_entry_state_t enabled;
    line_read viaEngine(0x1040), direct(0x1040);
    by_turns(
        state,
        [&](int i) {
            viaEngine.reset();
            viaEngine.piece.address = 0x1000 + uint64_t(i & 63) * 64;
            benchmark::DoNotOptimize(engine.component_read_line(enabled, 0, &viaEngine.piece));
        },
        [&](int i) {
            direct.reset();
            pv::bus_access_t payload;
            payload.operation = ACE::ReadNoSnoop;
            payload.beatLog2 = direct.access.beatLog2;
            payload.beatCount = direct.access.beatCount;
            payload.data = direct.data;
            cache::operation_record_t record;
            record.operation = ACE::ReadNoSnoop;
            benchmark::DoNotOptimize(
                memory.sendReadAccess(direct.piece.attributes, record, 0x1000 + uint64_t(i & 63) * 64, payload));
        },
        "engine_ns", "direct_ns");
}
// Through a bus master port to a bus slave's memory, as the component's downstream ports go.
BENCHMARK_TEMPLATE(BM_LineReadThroughEngineBesideDirect, bus_master_port)->Name("BM_LineReadThroughEngineBesideDirect/BusPort");
// To a bare memory behind the port interface: the engine's own cost beside a copy.
BENCHMARK_TEMPLATE(BM_LineReadThroughEngineBesideDirect, flat_memory_port)->Name("BM_LineReadThroughEngineBesideDirect/BareMemory");

void BM_LineReadHazardCheckingOnBesideOff(benchmark::State& state)
{
    bus_master_port memory;
    cache::GCache<policy> on, off;
    on.init("bench.on", 64, nullptr, "on");
    off.init("bench.off", 64, nullptr, "off");
    on.set_downstream_port(0, &memory);
    off.set_downstream_port(0, &memory);
    const cache::component_entry_state_t enabled;
    line_read a(0x1040), b(0x1040);
    by_turns(
        state,
        [&](int i) {
            a.reset();
            a.piece.address = 0x1000 + uint64_t(i & 63) * 64;
            benchmark::DoNotOptimize(on.component_read_line(enabled, 0, &a.piece));
        },
        [&](int i) {
            b.reset();
            b.piece.address = 0x1000 + uint64_t(i & 63) * 64;
            benchmark::DoNotOptimize(off.component_read_line(enabled, 0, &b.piece));
        },
        "on_ns", "off_ns");
}
BENCHMARK(BM_LineReadHazardCheckingOnBesideOff);

} // namespace
