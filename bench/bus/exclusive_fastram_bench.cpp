// Exclusive monitors, fast RAM and streaming beside their peers in the same run: an exclusive
// load/store pair through the exclusive monitor component beside a plain load/store pair through
// the same path; an 8-byte read served by fast RAM beside memcpy of 8 bytes; and 1 MiB read
// through the streaming generator beside memcpy of 1 MiB. Fast RAM is on in this process.
#include "bus/exclusive/pv_bus_exclusive_monitor.h"
#include "bus/fastram/fastram_paths.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// masters -> monitor -> memory; fast RAM lends the first 64 MiB to every master.
struct World
{
    World()
    {
        monitor.reset(new pv::PVBusExclusiveMonitor("bench.monitor", nullptr, mn::Params()));
        slave.reset(new pv::BusSlave("bench.mem", nullptr, 0, 6, 0, 0));
        monitor->findPort("pvbus_m")->connect(slave->findPort("pvbus_s"));
        slaveControl.connect(slave->findPort("control"));
        slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        master.reset(new pv::BusMasterImpl("bench.cpu.pvbusmaster", nullptr));
        master->pvbus_m.connect(monitor->findPort("pvbus_s"));
        control.connect(master->findPort("control"));
        generator.reset(control.createRandomContextTransactionGenerator());
        stream.reset(control.createStreamingTransactionGenerator());
    }
    ~World()
    {
        stream.reset();
        generator.reset();
        master.reset();
        monitor.reset();
        slave.reset();
    }

    pv::Tx_Result access(bool read, bool exclusive, uint64_t address, void* data, int32_t log2 = 2)
    {
        pv::MemoryAttributes a;
        a.masterId = 1;
        a.setExclusive(exclusive);
        pv::transaction_context_t ctx;
        ctx.log2BeatSize = log2;
        ctx.beats = 1;
        ctx.data = static_cast<uint8_t*>(data);
        pv::access_head_t head;
        return read ? generator->read(&a, &head, address, &ctx) : generator->write(&a, &head, address, &ctx);
    }

    std::unique_ptr<pv::PVBusExclusiveMonitor> monitor;
    std::unique_ptr<pv::BusSlave> slave;
    pv::BusSlaveControl slaveControl;
    std::unique_ptr<pv::BusMasterImpl> master;
    pv::TransactionMasterControl control;
    std::unique_ptr<pv::RandomContextTransactionGenerator> generator;
    std::unique_ptr<pv::StreamingTransactionGenerator> stream;
};

World& world()
{
    static World* w = new World();
    return *w;
}

// ---- exclusive pair beside a plain pair ----

void BM_ExclusivePair(benchmark::State& state)
{
    World& w = world();
    uint32_t v = 0;
    // Beyond the fast-RAM range: both pairs take the bus path through the monitor. The first
    // pair (memory and channels made) is not timed.
    const uint64_t a = 0x10000000;
    w.access(true, true, a, &v);
    w.access(false, true, a, &v);
    for (auto _ : state) {
        w.access(true, true, a, &v);
        ++v;
        if (w.access(false, true, a, &v) != pv::Tx_Result::OK) {
            state.SkipWithError("exclusive store failed");
            return;
        }
    }
}
BENCHMARK(BM_ExclusivePair);

void BM_PlainPair(benchmark::State& state)
{
    World& w = world();
    uint32_t v = 0;
    const uint64_t a = 0x10000000;
    w.access(true, false, a, &v);
    w.access(false, false, a, &v);
    for (auto _ : state) {
        w.access(true, false, a, &v);
        ++v;
        w.access(false, false, a, &v);
    }
}
BENCHMARK(BM_PlainPair);

// ---- fast RAM beside memcpy ----

void BM_Memcpy8(benchmark::State& state)
{
    std::vector<uint8_t> host(0x1000, 1);
    uint64_t data = 0, a = 0;
    for (auto _ : state) {
        std::memcpy(&data, host.data() + (a & 0xFF8), 8);
        a += 8;
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_Memcpy8);

// Through the generator a device uses: fast RAM serves it before the bus.
void BM_FastRAMRead8(benchmark::State& state)
{
    World& w = world();
    uint64_t data = 0, a = 0;
    w.access(false, false, 0x200000, &data, 3); // the page exists, its slab is lent
    for (auto _ : state) {
        w.access(true, false, 0x200000 + (a & 0xFF8), &data, 3);
        a += 8;
        benchmark::DoNotOptimize(data);
    }
    if (!w.master->channelMaster().fastRamEnabled)
        state.SkipWithError("fast RAM is off");
}
BENCHMARK(BM_FastRAMRead8);

// The same reads and writes with the attributes, head and context made once, as BM_Direct8 in
// endpoints_bench does for the direct path fast RAM stands in for: what the generator itself
// costs, without the 8 bytes' set-up around each call.
template <bool isRead>
void fastRAMHeld8(benchmark::State& state)
{
    World& w = world();
    uint64_t data = 0, a = 0;
    w.access(false, false, 0x200000, &data, 3);
    pv::transaction_context_t context;
    context.log2BeatSize = 3;
    context.beats = 1;
    context.data = reinterpret_cast<uint8_t*>(&data);
    pv::MemoryAttributes attributes;
    attributes.masterId = 1;
    pv::access_head_t head;
    for (auto _ : state) {
        const uint64_t address = 0x200000 + (a & 0xFF8);
        if (isRead)
            w.generator->read(&attributes, &head, address, &context);
        else
            w.generator->write(&attributes, &head, address, &context);
        a += 8;
        benchmark::DoNotOptimize(data);
    }
    if (!w.master->channelMaster().fastRamEnabled)
        state.SkipWithError("fast RAM is off");
}
void BM_FastRAMReadHeld8(benchmark::State& state) { fastRAMHeld8<true>(state); }
void BM_FastRAMWriteHeld8(benchmark::State& state) { fastRAMHeld8<false>(state); }
BENCHMARK(BM_FastRAMReadHeld8);
BENCHMARK(BM_FastRAMWriteHeld8);

// The store's own read path, without the generator around it.
void BM_FastRAMPath8(benchmark::State& state)
{
    World& w = world();
    pv::ChannelBusMaster& m = w.master->channelMaster();
    pv::MemoryAttributes attributes;
    FastRAM::SlabRequest request;
    request.record = m.slabDMIMaster(0x200000, &attributes);
    uint64_t data = 0, a = 0;
    w.access(false, false, 0x200000, &data, 3);
    for (auto _ : state) {
        FastRAM::fastRamRead(*m.fastRam(), 0x200000 + (a & 0xFF8), 8, reinterpret_cast<uint8_t*>(&data), request,
                             {});
        a += 8;
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_FastRAMPath8);

// A device that keeps the page pointer the store hands back and copies itself, checking the
// page per access as a holder of any direct pointer does (the store tells the record when the
// pointer goes).
void BM_FastRAMKeptPage8(benchmark::State& state)
{
    World& w = world();
    pv::ChannelBusMaster& m = w.master->channelMaster();
    pv::MemoryAttributes attributes;
    FastRAM::SlabRequest request;
    request.record = m.slabDMIMaster(0x200000, &attributes);
    uint64_t data = 0, a = 0;
    w.access(false, false, 0x200000, &data, 3);
    if (FastRAM::fastRamRead(*m.fastRam(), 0x200000, 8, reinterpret_cast<uint8_t*>(&data), request, {}).passOn ||
        request.pagePointer == nullptr) {
        state.SkipWithError("no page pointer");
        return;
    }
    const uint8_t* page = request.pagePointer;
    const uint64_t low = request.pageAddress;
    const uint64_t high = request.pageAddress + (request.pageSize - 1);
    for (auto _ : state) {
        const uint64_t address = 0x200000 + (a & 0xFF8);
        a += 8;
        if (address >= low && address + 7 <= high)
            std::memcpy(&data, page + (address - low), 8);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_FastRAMKeptPage8);

// ---- 1 MiB streamed beside memcpy ----

constexpr uint64_t kMiB = 1 << 20;

void BM_Memcpy1M(benchmark::State& state)
{
    std::vector<uint8_t> source(kMiB, 3), target(kMiB);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kMiB);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_Memcpy1M);

// The consumer copies each block out, as a device filling its own buffer does.
void streamOnce(World& w, uint64_t base, std::vector<uint8_t>& target, benchmark::State& state)
{
    w.stream->seek(base);
    uint64_t done = 0;
    while (done < kMiB) {
        const uint8_t* block;
        uint32_t length = static_cast<uint32_t>(kMiB - done);
        if (!w.stream->nextBlock(block, length)) {
            state.SkipWithError("stream failed");
            return;
        }
        std::memcpy(target.data() + done, block, length);
        done += length;
    }
}

void BM_Stream1M(benchmark::State& state)
{
    World& w = world();
    const uint64_t base = state.range(0);
    std::vector<uint8_t> target(kMiB);
    // Written once, so the pages exist.
    for (uint64_t a = base; a < base + kMiB; a += 8) {
        uint64_t v = a;
        w.access(false, false, a, &v, 3);
    }
    w.stream->setWindow(base, kMiB);
    for (auto _ : state) {
        streamOnce(w, base, target, state);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
// Inside the fast-RAM range, and outside it (through the bus).
BENCHMARK(BM_Stream1M)->Arg(0x400000)->Arg(0x10400000);

} // namespace

int main(int argc, char** argv)
{
    // Fast RAM over the first 64 MiB for every master of this process, from a configuration file
    // of its own in the temporary directory (not the directory the benchmark is run from).
    const char* tmp = std::getenv("TMPDIR");
    std::string cfg = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kt_bench_fastram_XXXXXX";
    const int fd = mkstemp(&cfg[0]);
    if (fd < 0) {
        std::perror("bench_bus_exclusive_fastram: the fast-RAM configuration file");
        return 1;
    }
    close(fd);
    std::ofstream(cfg) << "+ 0 4000000\nM ALL\n";
    setenv("KELTRA_FASTRAM", cfg.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(cfg.c_str());
    return 0;
}

// The SystemC library asks for an entry of its own; this program starts from main instead.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
