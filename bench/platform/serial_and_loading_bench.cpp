// What a user waits for on the serial port and at a reset: UART transmission (untimed, no
// traces, output file /dev/null) beside an fputc loop to the same file, and the ELF loader's
// writing of a 64 MiB segment through a bus master into memory beside a TLM-2.0 chain of the
// same hop count moving 8-byte debug payloads into a vector.
#include "gen/simcontrol/hob_simcontroller.h"
#include "gen/platform/components.h"
#include "gen/platform/elf_loader_services.h"
#include "outside/hobframework/hob.h"
#include "bus/bus_decoder.h"
#include "tests/bus/endpoint_test_support.h"
#include "tests/bus/mapper_test_support.h"

#include <benchmark/benchmark.h>

#include <tlm>
#include <tlm_utils/simple_initiator_socket.h>
#include <tlm_utils/simple_target_socket.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <malloc.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

const char kLine[] = "The quick brown fox jumps over the lazy dog 0123456789\n";

mn::SimulationContext* context()
{
    static bool ready = false;
    if (!ready) {
        hob::hob_initialize("bench", hob::hob_simcontroller::instance());
        ready = true;
    }
    return hob::hob_get_simulation_context();
}

void BM_UartTransmitToDevNull(benchmark::State& state)
{
    auto* f = findFactoryFunction("KU101_Uart")();
    std::unique_ptr<Component_KU101_Uart> uart(dynamic_cast<Component_KU101_Uart*>(
        f->instantiate("uart", context(), {{"uart_enable", "1"}, {"out_file", "/dev/null"}})));
    f->release();
    uart->control_configure({});
    uart->control_init();
    uart->control_reset(0);
    uint64_t n = 0;
    for (auto _ : state) {
        for (const char* p = kLine; *p; ++p)
            uart->registerWrite(Component_KU101_Uart::UARTDR, static_cast<uint8_t>(*p));
        n += sizeof kLine - 1;
    }
    uart->control_terminate();
    state.SetItemsProcessed(static_cast<int64_t>(n));
    state.counters["chars/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UartTransmitToDevNull);

void BM_FputcToDevNull(benchmark::State& state)
{
    FILE* out = std::fopen("/dev/null", "wb");
    uint64_t n = 0;
    for (auto _ : state) {
        for (const char* p = kLine; *p; ++p)
            std::fputc(*p, out);
        n += sizeof kLine - 1;
    }
    std::fclose(out);
    state.SetItemsProcessed(static_cast<int64_t>(n));
    state.counters["chars/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FputcToDevNull);

const uint64_t kSegment = 64ull << 20;

void BM_ElfLoaderWrites64MiB(benchmark::State& state)
{
    bus_test::MasterAndSlave bus;
    bus.makeMemory();
    pv::TransactionGenerator* generator = bus.generator();
    std::vector<unsigned char> segment(kSegment);
    for (size_t i = 0; i < segment.size(); ++i)
        segment[i] = static_cast<unsigned char>(i * 131);
    std::ostringstream err;
    // The chain below writes into memory that exists before timing; the bus slave makes its
    // pages at their first write, so one load runs first. The first load is measured apart.
    {
        ElfLoaderObjectLoaderInterface client(generator, false, false, false, err);
        client.putPacket(0, 0x80000000, segment.data(), static_cast<uint32_t>(segment.size()), 0, 0);
    }
    for (auto _ : state) {
        ElfLoaderObjectLoaderInterface client(generator, false, false, false, err);
        client.putPacket(0, 0x80000000, segment.data(), static_cast<uint32_t>(segment.size()), 0, 0);
        benchmark::DoNotOptimize(client.bytesWritten);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegment));
}
BENCHMARK(BM_ElfLoaderWrites64MiB)->Unit(benchmark::kMillisecond);

// The same load into a fresh memory: the pages are made as the load reaches them.
void BM_ElfLoaderFirstLoad64MiB(benchmark::State& state)
{
    std::vector<unsigned char> segment(kSegment);
    for (size_t i = 0; i < segment.size(); ++i)
        segment[i] = static_cast<unsigned char>(i * 131);
    std::ostringstream err;
    for (auto _ : state) {
        state.PauseTiming();
        auto bus = std::make_unique<bus_test::MasterAndSlave>();
        bus->makeMemory();
        pv::TransactionGenerator* generator = bus->generator();
        state.ResumeTiming();
        ElfLoaderObjectLoaderInterface client(generator, false, false, false, err);
        client.putPacket(0, 0x80000000, segment.data(), static_cast<uint32_t>(segment.size()), 0, 0);
        benchmark::DoNotOptimize(client.bytesWritten);
        state.PauseTiming();
        bus.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegment));
}
BENCHMARK(BM_ElfLoaderFirstLoad64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Initiator -> pass-through -> target: the hops of generator, bus master and bus slave.
// Resident memory of the process, in bytes.
uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// A 1 GiB .bss into a fresh memory that shows the given pattern until written, beside the same loader's
// first load of a 64 MiB segment of data: time, the growth of resident memory, and the heap the
// fill leaves allocated (the memory's records of its pages; resident growth alone can hide them
// in heap freed by an earlier run).
void zeroFill1GiB(benchmark::State& state, uint32_t pattern1, uint32_t pattern2)
{
    const uint64_t kBss = 1ull << 30;
    std::ostringstream err;
    double grown = 0;
    double heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bus = std::make_unique<bus_test::MasterAndSlave>();
        bus->makeMemory();
        bus->slaveControl.setFillPattern(pattern1, pattern2);
        pv::TransactionGenerator* generator = bus->generator();
        const uint64_t before = residentBytes();
        const size_t heapBefore = mallinfo2().uordblks;
        state.ResumeTiming();
        ElfLoaderObjectLoaderInterface client(generator, false, false, false, err);
        client.putZeroFill(0, 0x80000000, kBss, 0, 0);
        benchmark::DoNotOptimize(client.bytesWritten);
        state.PauseTiming();
        grown = static_cast<double>(residentBytes() - before);
        heap = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore);
        bus.reset();
        state.ResumeTiming();
    }
    state.counters["rss_growth_MiB"] = grown / (1 << 20);
    state.counters["heap_growth_MiB"] = heap / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBss));
}
// Memory that reads zero until written.
void BM_ElfLoaderZeroFill1GiB(benchmark::State& state) { zeroFill1GiB(state, 0, 0); }
BENCHMARK(BM_ElfLoaderZeroFill1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);
// The same over memory that shows the platform DRAM's default pattern, which has no zero byte.
void BM_ElfLoaderZeroFill1GiBOverPattern(benchmark::State& state) { zeroFill1GiB(state, 0xdfdfdfcf, 0xcfdfdfdf); }
BENCHMARK(BM_ElfLoaderZeroFill1GiBOverPattern)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same fill on a path shaped like the platform's: a mapper whose controller swaps bit 31 of
// every page, a decoder, a mapper that checks every page (as a protection component does) and
// the memory; every page of the fill is decided by both controllers.
void BM_ElfLoaderZeroFill1GiBThroughMappers(benchmark::State& state)
{
    const uint64_t kBss = 1ull << 30;
    std::ostringstream err;
    double grown = 0;
    double heap = 0;
    double decisions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bus = std::make_unique<bus_test::MasterAndSlave>();
        bus->makeMemory();
        mn::Component owner("bench", nullptr);
        auto* decoder = new pv::BusDecoder("bench.decoder");
        owner.addChild(decoder);
        pv::PVBusMapper<1, 1> swapper("bench.swapper", nullptr), checker("bench.checker", nullptr);
        mappertest::Controller swap(swapper), check(checker);
        swap.decide = [](pv::RemapRequest& r) -> uint32_t {
            r.targetPage = (r.getAddress() & ~0xFFFull) ^ 0x80000000ull;
            return 0;
        };
        check.decide = [](pv::RemapRequest& r) -> uint32_t { return (r.getAddress() >> 40) != 0 ? pv::PVBUSMAPPER_ABORT : 0; };
        pv::BusMasterImpl loader("bench.loader", nullptr);
        loader.pvbus_m.connect(&swapper.pvbus_s);
        swapper.downstreamPort(0).connect(&decoder->upstream);
        decoder->mapRange(0x80000000, 0xFFFFFFFF, 0, 0)->connect(&checker.pvbus_s);
        checker.downstreamPort(0).connect(bus->slave->findPort("pvbus_s"));
        pv::TransactionMasterControl control;
        control.connect(loader.findPort("control"));
        std::unique_ptr<pv::TransactionGenerator> generator(control.createTransactionGenerator());
        const uint64_t before = residentBytes();
        const size_t heapBefore = mallinfo2().uordblks;
        state.ResumeTiming();
        ElfLoaderObjectLoaderInterface client(generator.get(), false, false, false, err);
        client.putZeroFill(0, 0x00100000, kBss, 0, 0);
        benchmark::DoNotOptimize(client.bytesWritten);
        state.PauseTiming();
        grown = static_cast<double>(residentBytes() - before);
        heap = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore);
        decisions = swap.remaps + check.remaps;
        generator.reset();
        state.ResumeTiming();
    }
    state.counters["rss_growth_MiB"] = grown / (1 << 20);
    state.counters["heap_growth_MiB"] = heap / (1 << 20);
    state.counters["decisions"] = decisions;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBss));
}
BENCHMARK(BM_ElfLoaderZeroFill1GiBThroughMappers)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Target : sc_core::sc_module
{
    tlm_utils::simple_target_socket<Target> socket;
    std::vector<unsigned char> memory;
    explicit Target(sc_core::sc_module_name n) : sc_module(n), socket("socket"), memory(kSegment + 8)
    {
        socket.register_transport_dbg(this, &Target::debug);
    }
    unsigned debug(tlm::tlm_generic_payload& p)
    {
        const uint64_t a = p.get_address();
        if (a + p.get_data_length() > memory.size())
            return 0;
        if (p.is_write())
            std::memcpy(&memory[a], p.get_data_ptr(), p.get_data_length());
        else
            std::memcpy(p.get_data_ptr(), &memory[a], p.get_data_length());
        return p.get_data_length();
    }
};
struct PassThrough : sc_core::sc_module
{
    tlm_utils::simple_target_socket<PassThrough> in;
    tlm_utils::simple_initiator_socket<PassThrough> out;
    explicit PassThrough(sc_core::sc_module_name n) : sc_module(n), in("in"), out("out")
    {
        in.register_transport_dbg(this, &PassThrough::debug);
    }
    unsigned debug(tlm::tlm_generic_payload& p) { return out->transport_dbg(p); }
};
struct Initiator : sc_core::sc_module
{
    tlm_utils::simple_initiator_socket<Initiator> socket;
    explicit Initiator(sc_core::sc_module_name n) : sc_module(n), socket("socket") {}
};

void BM_TlmDebugChainWrites64MiB(benchmark::State& state)
{
    static Initiator* initiator = new Initiator("initiator");
    static PassThrough* middle = new PassThrough("middle");
    static Target* target = new Target("target");
    static bool bound = false;
    if (!bound) {
        initiator->socket.bind(middle->in);
        middle->out.bind(target->socket);
        bound = true;
    }
    std::vector<unsigned char> segment(kSegment);
    for (size_t i = 0; i < segment.size(); ++i)
        segment[i] = static_cast<unsigned char>(i * 131);
    tlm::tlm_generic_payload p;
    for (auto _ : state) {
        for (uint64_t a = 0; a < kSegment; a += 8) {
            p.set_command(tlm::TLM_WRITE_COMMAND);
            p.set_address(a);
            p.set_data_ptr(&segment[a]);
            p.set_data_length(8);
            initiator->socket->transport_dbg(p);
        }
        benchmark::DoNotOptimize(target->memory[kSegment - 1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegment));
}
BENCHMARK(BM_TlmDebugChainWrites64MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
