// Bus endpoints beside their peers in the same run: a 4-byte access through a router to a
// memory slave beside a TLM-2.0 b_transport through a router; 8-byte and 4 KiB accesses served
// by granted host pointers beside memcpy; and the resident memory of a sparse 4 GiB memory.
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/master/bus_master.h"
#include "bus/master/random_context_transaction_generator.h"
#include "bus/slave/bus_slave.h"

#include <benchmark/benchmark.h>
#include <tlm>
#include <tlm_utils/simple_initiator_socket.h>
#include <tlm_utils/simple_target_socket.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kMemoryBytes = 64ull << 20;

// ---- the TLM-2.0 peer: initiator -> router -> memory ----

struct TlmMemory : sc_core::sc_module
{
    tlm_utils::simple_target_socket<TlmMemory> socket;
    std::vector<uint8_t> bytes;
    explicit TlmMemory(sc_core::sc_module_name n) : sc_module(n), socket("socket"), bytes(kMemoryBytes)
    {
        socket.register_b_transport(this, &TlmMemory::transport);
        socket.register_get_direct_mem_ptr(this, &TlmMemory::dmi);
    }
    void transport(tlm::tlm_generic_payload& p, sc_core::sc_time&)
    {
        const uint64_t a = p.get_address();
        if (a + p.get_data_length() > bytes.size()) {
            p.set_response_status(tlm::TLM_ADDRESS_ERROR_RESPONSE);
            return;
        }
        if (p.is_read())
            std::memcpy(p.get_data_ptr(), &bytes[a], p.get_data_length());
        else
            std::memcpy(&bytes[a], p.get_data_ptr(), p.get_data_length());
        p.set_response_status(tlm::TLM_OK_RESPONSE);
    }
    bool dmi(tlm::tlm_generic_payload&, tlm::tlm_dmi& d)
    {
        d.set_dmi_ptr(bytes.data());
        d.set_start_address(0);
        d.set_end_address(bytes.size() - 1);
        d.allow_read_write();
        return true;
    }
};

// Decodes one window and forwards with the address made local.
struct TlmRouter : sc_core::sc_module
{
    tlm_utils::simple_target_socket<TlmRouter> in;
    tlm_utils::simple_initiator_socket<TlmRouter> out;
    uint64_t base = 0x80000000;
    explicit TlmRouter(sc_core::sc_module_name n) : sc_module(n), in("in"), out("out")
    {
        in.register_b_transport(this, &TlmRouter::transport);
    }
    void transport(tlm::tlm_generic_payload& p, sc_core::sc_time& t)
    {
        const uint64_t a = p.get_address();
        if (a < base || a - base >= kMemoryBytes) {
            p.set_response_status(tlm::TLM_ADDRESS_ERROR_RESPONSE);
            return;
        }
        p.set_address(a - base);
        out->b_transport(p, t);
        p.set_address(a);
    }
};

struct TlmInitiator : sc_core::sc_module
{
    tlm_utils::simple_initiator_socket<TlmInitiator> socket;
    explicit TlmInitiator(sc_core::sc_module_name n) : sc_module(n), socket("socket") {}
};

struct TlmWorld
{
    TlmWorld() : initiator("initiator"), router("router"), memory("memory")
    {
        initiator.socket.bind(router.in);
        router.out.bind(memory.socket);
        sc_core::sc_start(sc_core::SC_ZERO_TIME);
    }
    TlmInitiator initiator;
    TlmRouter router;
    TlmMemory memory;
};

TlmWorld& tlm()
{
    static TlmWorld world;
    return world;
}

// ---- ours: master -> mapper -> memory slave ----

// Every access to output 0, with storage grants allowed.
struct Routing
{
    uint32_t remap(pv::RemapRequest& r)
    {
        r.allowStorageGrants = 1;
        return 0;
    }
};

struct BusWorld
{
    explicit BusWorld(bool direct)
        : slave(new pv::BusSlave("bench.mem", nullptr, 0, 6, 0, 0)),
          master(new pv::BusMasterImpl("bench.cpu[0].pvbusmaster", nullptr))
    {
        mn::ComponentFactory* f = pv::PVBusMapper_GetFactory();
        router.reset(static_cast<mn::Component*>(f->instantiate("bench.router", nullptr, mn::Params())));
        f->release();
        master->pvbus_m.connect(router->findPort("pvbus_s"));
        router->findPortIndexed("pvbus_m", 0)->connect(slave->findPort("pvbus_s"));
        router->findPort("control")->connect(&routerControl);
        routerControl.remap.bindBehaviour<&Routing::remap>(&routing);
        control.connect(master->findPort("control"));
        slave->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        generator.reset(control.createTransactionGenerator());
        granted.reset(control.createRandomContextTransactionGenerator());
        if (direct)
            granted->enableDirectAccess();
    }
    ~BusWorld()
    {
        generator.reset();
        granted.reset();
        master.reset();
        router.reset();
        slave.reset();
    }

    std::unique_ptr<pv::BusSlave> slave;
    std::unique_ptr<pv::BusMasterImpl> master;
    std::unique_ptr<mn::Component> router;
    pv::PVBusMapperControl routerControl;
    Routing routing;
    pv::TransactionMasterControl control;
    std::unique_ptr<pv::TransactionGenerator> generator;
    std::unique_ptr<pv::RandomContextTransactionGenerator> granted;
};

// Routed: every access goes down the channel to the slave's page.
BusWorld& routed()
{
    static BusWorld world(false);
    return world;
}

// Direct: the master's caches copy through the host pointers the slave granted.
BusWorld& direct()
{
    static BusWorld world(true);
    return world;
}

// Addresses inside one page, so that every access reuses the generator's kept channel.
constexpr uint64_t kWordMask = 0xFFC;

void BM_TlmRouted4(benchmark::State& state)
{
    TlmWorld& w = tlm();
    tlm::tlm_generic_payload p;
    uint32_t data = 0;
    p.set_command(tlm::TLM_READ_COMMAND);
    p.set_data_ptr(reinterpret_cast<unsigned char*>(&data));
    p.set_data_length(4);
    p.set_streaming_width(4);
    sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
    uint64_t a = 0;
    for (auto _ : state) {
        p.set_address(0x80000000 + (a & kWordMask));
        a += 4;
        w.initiator.socket->b_transport(p, delay);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_TlmRouted4);

void BM_Routed4(benchmark::State& state)
{
    pv::TransactionGenerator* g = routed().generator.get();
    uint32_t data = 0;
    uint64_t a = 0;
    for (auto _ : state) {
        g->read32(a & kWordMask, &data);
        a += 4;
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_Routed4);

void BM_RoutedWrite4(benchmark::State& state)
{
    pv::TransactionGenerator* g = routed().generator.get();
    uint32_t data = 0;
    uint64_t a = 0;
    for (auto _ : state) {
        g->write32(a & kWordMask, &data);
        a += 4;
        ++data;
    }
}
BENCHMARK(BM_RoutedWrite4);

// 8 bytes: a granted pointer beside memcpy from a host buffer and beside TLM-2.0 DMI.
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

void BM_TlmDmi8(benchmark::State& state)
{
    TlmWorld& w = tlm();
    tlm::tlm_generic_payload p;
    tlm::tlm_dmi dmi;
    w.memory.dmi(p, dmi);
    uint64_t data = 0, a = 0;
    for (auto _ : state) {
        const uint64_t local = a & 0xFF8;
        a += 8;
        if (local >= dmi.get_start_address() && local + 7 <= dmi.get_end_address())
            std::memcpy(&data, dmi.get_dmi_ptr() + local, 8);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_TlmDmi8);

void BM_Direct8(benchmark::State& state)
{
    BusWorld& w = direct();
    uint64_t data = 0, a = 0;
    pv::transaction_context_t context;
    context.log2BeatSize = 3;
    context.beats = 1;
    context.data = reinterpret_cast<uint8_t*>(&data);
    pv::MemoryAttributes attributes;
    pv::access_head_t head;
    for (auto _ : state) {
        w.granted->read(&attributes, &head, 0x10000 + (a & 0xFF8), &context);
        a += 8;
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_Direct8);

// 8 bytes through a pointer the slave granted to a probe (a master's own direct access), with
// the same range check per access as the TLM-2.0 DMI loop.
void BM_GrantedPointer8(benchmark::State& state)
{
    BusWorld& w = direct();
    pv::DMIDescriptor d;
    pv::access_head_t head;
    if (!w.generator->acquireDMI(true, nullptr, &head, 0x20000, &d)) {
        state.SkipWithError("no grant");
        return;
    }
    uint64_t data = 0, a = 0;
    for (auto _ : state) {
        const uint64_t address = 0x20000 + (a & 0xFF8);
        a += 8;
        if (address >= d.low && address + 7 <= d.high)
            std::memcpy(&data, d.pointer + (address - d.low), 8);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_GrantedPointer8);

// The least a generator can do for an 8-byte read on its direct path while devices reach it
// through the generator's interface: one call of its read, a check of the address against the
// window it keeps, and the copy. Nothing else of the access (its attributes, its context's other
// fields, the latency, the grant flag) is looked at. Beside BM_Memcpy8, the floor of BM_Direct8.
class LeastGenerator : public pv::RandomContextTransactionGenerator
{
public:
    LeastGenerator(const uint8_t* pointer, uint64_t low, uint64_t high) : pointer(pointer), low(low), high(high) {}
    void setGeneratorSetting(uint32_t) override {}
    bool acquireDMI(bool, const pv::MemoryAttributes*, pv::access_head_t*, uint64_t, pv::DMIDescriptor*) override
    {
        return false;
    }
    void setBusMasterObserver(pv::BusMasterObserver*) override {}
    void reportBusDeadlock(bool, bool, bool) override {}
    pv::Tx_Result read(const pv::MemoryAttributes*, pv::access_head_t*, uint64_t address,
                       pv::transaction_context_t* context) override
    {
        if (address >= low && address + 7 <= high) {
            std::memcpy(context->data, pointer + (address - low), 8);
            return pv::Tx_Result::OK;
        }
        return pv::Tx_Result::ABORT;
    }

private:
    const uint8_t* pointer;
    uint64_t low, high;
};

void BM_LeastGeneratorRead8(benchmark::State& state)
{
    std::vector<uint8_t> host(0x1000, 1);
    LeastGenerator least(host.data(), 0x10000, 0x10FFF);
    pv::RandomContextTransactionGenerator* g = &least;
    benchmark::DoNotOptimize(g); // a device knows its generator only by the interface
    uint64_t data = 0, a = 0;
    pv::transaction_context_t context;
    context.log2BeatSize = 3;
    context.beats = 1;
    context.data = reinterpret_cast<uint8_t*>(&data);
    pv::MemoryAttributes attributes;
    pv::access_head_t head;
    for (auto _ : state) {
        g->read(&attributes, &head, 0x10000 + (a & 0xFF8), &context);
        a += 8;
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_LeastGeneratorRead8);

// 4 KiB blocks out of 64 MiB: bandwidth of memcpy, and of granted pointers (one per page).
void BM_Memcpy4K(benchmark::State& state)
{
    std::vector<uint8_t> source(kMemoryBytes, 3);
    std::vector<uint8_t> block(0x1000);
    uint64_t a = 0;
    for (auto _ : state) {
        std::memcpy(block.data(), source.data() + (a & (kMemoryBytes - 1)), 0x1000);
        a += 0x1000;
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x1000);
}
BENCHMARK(BM_Memcpy4K);

void BM_Direct4K(benchmark::State& state)
{
    BusWorld& w = direct();
    std::vector<uint8_t> block(0x1000);
    pv::transaction_context_t context;
    context.log2BeatSize = 6;
    context.beats = 64;
    context.data = block.data();
    pv::MemoryAttributes attributes;
    pv::access_head_t head;
    // Write every page once, so that each has storage of its own.
    for (uint64_t a = 0; a < kMemoryBytes; a += 0x1000)
        w.granted->write(&attributes, &head, a, &context);
    uint64_t a = 0;
    for (auto _ : state) {
        w.granted->read(&attributes, &head, a & (kMemoryBytes - 1), &context);
        a += 0x1000;
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x1000);
}
BENCHMARK(BM_Direct4K);

// Resident set size in KiB, from the kernel's own accounting.
double residentKiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    unsigned long size = 0, resident = 0;
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * 4.0;
}

// A 4 GiB memory written in 16 pages and read in 4096 others holds storage for the 16 only.
void BM_Sparse4GiB(benchmark::State& state)
{
    double grown = 0, pages = 0;
    for (auto _ : state) {
        const double before = residentKiB();
        std::unique_ptr<pv::BusSlave> slave(new pv::BusSlave("bench.big", nullptr, 4ull << 30, 6, 0, 0));
        slave->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        pv::BusMasterImpl master("bench.cpu[1].pvbusmaster", nullptr);
        master.pvbus_m.connect(slave->findPort("pvbus_s"));
        std::unique_ptr<pv::TransactionGenerator> g(master.legacyFactory().create());
        const uint64_t word = 0x0123456789ABCDEFull;
        for (uint64_t i = 0; i < 16; ++i)
            g->write64(i * (256ull << 20) + 0x123000, &word);
        uint64_t sum = 0, v = 0;
        for (uint64_t i = 0; i < 4096; ++i) {
            g->read64(i * (1ull << 20) + 0x8, &v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
        grown = residentKiB() - before;
        pages = static_cast<double>(slave->pages().size());
        g.reset();
    }
    state.counters["resident_growth_KiB"] = grown;
    state.counters["pages"] = pages;
    state.counters["KiB_per_page"] = pages > 0 ? grown / pages : 0;
}
BENCHMARK(BM_Sparse4GiB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The SystemC library asks for an entry of its own; this program starts from main instead.
__attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
