// Cost of a behaviour call through a bound connector next to a raw function pointer, a virtual
// call and a TLM-2.0 blocking transport through simple sockets; and the cost of binding many
// port pairs next to SystemC port binding and elaboration.
#include "framework/support/activation_flag.h"
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <benchmark/benchmark.h>
#include <systemc>
#include <tlm>
#include <tlm_utils/simple_initiator_socket.h>
#include <tlm_utils/simple_target_socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

// The replaced operators pair malloc with free; the compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts heap allocations so that a benchmark can show it makes none per call.
static std::atomic<uint64_t> g_allocations{0};
// Adds up requested sizes and is never reduced by a free, so the difference of two readings is the
// bytes asked for in between, not the bytes still held.
static std::atomic<uint64_t> g_allocatedBytes{0};

void* operator new(std::size_t n) {
    // Relaxed order is enough because the counters are plain totals that guard no other data.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocatedBytes.fetch_add(n, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for exhaustion here, so an empty request
    // gets one byte while the byte counter adds 0.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The compiler may pick the sized or the unsized form, so both must hand the block to free. The
// library's default array forms forward to these operators, so new[] is counted too.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The running sum makes each result depend on the calls before it: reads of 5 and then 7 return 5
// and 12. It wraps modulo 2^32.
struct Device {
    uint32_t sum = 0;
    uint32_t read(uint64_t address) {
        sum += static_cast<uint32_t>(address);
        return sum;
    }
};

// Kept out of line so that every path bound to it ends in a real call. The cast is unchecked:
// context must point to a Device.
__attribute__((noinline)) uint32_t rawRead(void* context, uint64_t address) {
    return static_cast<Device*>(context)->read(address);
}

struct VirtualRead {
    virtual ~VirtualRead() = default;
    virtual uint32_t read(uint64_t address) = 0;
};
struct VirtualDevice : VirtualRead {
    Device d;
    __attribute__((noinline)) uint32_t read(uint64_t address) override { return d.read(address); }
};

// The caller reads before just ahead of its loop and calls this after it, when iterations() is
// final. Three allocations over 1000 iterations give 0.003. The counter covers the whole process,
// so allocations made elsewhere during the loop count as well.
void reportAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs_per_call"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_RawFunctionPointer(benchmark::State& state) {
    Device d;
    // The pointer itself is volatile, so it is loaded again on each pass and the compiler cannot
    // turn the call into a direct or inlined one.
    uint32_t (*volatile fn)(void*, uint64_t) = &rawRead;
    void* volatile ctx = &d;
    uint64_t a = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(fn(ctx, a++));
    reportAllocations(state, before);
}
BENCHMARK(BM_RawFunctionPointer);

void BM_VirtualCall(benchmark::State& state) {
    std::unique_ptr<VirtualRead> v(new VirtualDevice());
    // The volatile copy hides the object's real type from the optimiser, which could otherwise
    // skip the virtual dispatch. The unique_ptr still owns the device and deletes it through the
    // virtual destructor.
    VirtualRead* volatile p = v.get();
    uint64_t a = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(p->read(a++));
}
BENCHMARK(BM_VirtualCall);

void BM_ConnectorDirect(benchmark::State& state) {
    Device d;
    mn::SlaveConnector<uint32_t(uint64_t)> c;
    c.bindFunction(&d, &rawRead);
    // Reloaded on each pass like the pointers in BM_RawFunctionPointer, so both loops carry the
    // same extra load.
    mn::SlaveConnector<uint32_t(uint64_t)>* volatile pc = &c;
    uint64_t a = 0;
    (*pc)(0);
    // Read after the warm-up call, so whatever the first call allocates stays out of the per-call
    // figure. The warm-up passes address 0 and leaves the sum unchanged.
    const uint64_t before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize((*pc)(a++));
    reportAllocations(state, before);
}
BENCHMARK(BM_ConnectorDirect);

void BM_ConnectorMember(benchmark::State& state) {
    Device d;
    mn::SlaveConnector<uint32_t(uint64_t)> c;
    // The method is a template argument, known at compile time where the binding is made, whereas
    // rawRead is handed over as a pointer at run time.
    c.bindBehaviour<&Device::read>(&d);
    mn::SlaveConnector<uint32_t(uint64_t)>* volatile pc = &c;
    uint64_t a = 0;
    (*pc)(0);
    const uint64_t before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize((*pc)(a++));
    reportAllocations(state, before);
}
BENCHMARK(BM_ConnectorMember);

// A chain of pass-through connections; the first call resolves the far end once.
void BM_ConnectorChain(benchmark::State& state) {
    // A chain of n hops needs n + 1 connectors: with 3, connectors 0 to 3 are made and linked 0-1,
    // 1-2 and 2-3.
    const int hops = static_cast<int>(state.range(0));
    Device d;
    // Each connector is a heap object of its own, so the raw addresses given to connectTo do not
    // depend on the vector's storage.
    std::vector<std::unique_ptr<mn::SlaveConnector<uint32_t(uint64_t)>>> chain;
    for (int i = 0; i <= hops; ++i)
        chain.emplace_back(new mn::SlaveConnector<uint32_t(uint64_t)>());
    for (int i = 0; i < hops; ++i)
        chain[i]->connectTo(chain[i + 1].get());
    // Only the last connector gets a function, so a call on the front one has to find its target
    // through all the links.
    chain.back()->bindFunction(&d, &rawRead);
    mn::SlaveConnector<uint32_t(uint64_t)>* volatile pc = chain.front().get();
    (*pc)(0);
    uint64_t a = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize((*pc)(a++));
    reportAllocations(state, before);
}
BENCHMARK(BM_ConnectorChain)->Arg(3)->Arg(8);

void BM_ConnectorBroadcast2(benchmark::State& state) {
    Device d1, d2;
    mn::SlaveConnector<uint32_t(uint64_t)> c;
    // Both bindings use the same function and differ only in the context, so each device keeps its
    // own sum.
    c.bindFunction(&d1, &rawRead);
    c.bindFunction(&d2, &rawRead);
    mn::SlaveConnector<uint32_t(uint64_t)>* volatile pc = &c;
    (*pc)(0);
    uint64_t a = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize((*pc)(a++));
    reportAllocations(state, before);
}
BENCHMARK(BM_ConnectorBroadcast2);

// The id is read without a null test, so the caller must supply one. Address 5 with sequence 2
// adds 7 to the sum.
uint32_t callIdRead(void* context, mn::CallId* id, uint64_t address) {
    return static_cast<Device*>(context)->read(address + id->sequence);
}

void BM_ConnectorCallIdBroadcast(benchmark::State& state) {
    Device d1, d2;
    mn::SlaveConnector<uint32_t(uint64_t)> c;
    // One receiver takes the call id and the other does not, on the same connector; the rest
    // matches BM_ConnectorBroadcast2, so the two results can be set side by side.
    c.bindCallIdFunction(&d1, &callIdRead);
    c.bindFunction(&d2, &rawRead);
    mn::SlaveConnector<uint32_t(uint64_t)>* volatile pc = &c;
    (*pc)(0);
    uint64_t a = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize((*pc)(a++));
    reportAllocations(state, before);
}
BENCHMARK(BM_ConnectorCallIdBroadcast);

// First call after a change, through chains of 1 to 8 hops.
void BM_FirstCallAfterReset(benchmark::State& state) {
    const int hops = static_cast<int>(state.range(0));
    Device d;
    std::vector<std::unique_ptr<mn::SlaveConnector<uint32_t(uint64_t)>>> chain;
    for (int i = 0; i <= hops; ++i)
        chain.emplace_back(new mn::SlaveConnector<uint32_t(uint64_t)>());
    for (int i = 0; i < hops; ++i)
        chain[i]->connectTo(chain[i + 1].get());
    // Made once outside the loop, so the timing covers attaching and detaching it but not its
    // construction. The same value serves for both steps.
    mn::Binding b = mn::Binding::make(&d, &rawRead);
    uint64_t a = 0;
    for (auto _ : state) {
        chain.back()->bindBehaviour(b); // invalidates the whole chain
        benchmark::DoNotOptimize((*chain.front())(a++));
        // Removes the binding so that the next pass again starts from a chain without a function.
        // Bind, first call and unbind are all inside the measured time.
        chain.back()->unbindBehaviour(b);
    }
}
BENCHMARK(BM_FirstCallAfterReset)->Arg(1)->Arg(4)->Arg(8);

// ---- Activation flags: notifying observers against a plain vector walk ----

struct CountingObserver : mn::ActivationFlagObserver {
    // Adds 1 for true and 2 for false, so both values leave a trace: four alternating changes
    // starting with true give 1 + 2 + 1 + 2 = 6.
    uint64_t changes = 0;
    __attribute__((noinline)) void valueChanged(bool value) override { changes += value ? 1 : 2; }
    void flagDestroyed() override {}
};

void BM_ActivationFlagSet(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Sized once and never grown, because the flag is given the addresses of the elements. The
    // flag is declared later and so destroyed first, while its observers still exist.
    std::vector<CountingObserver> observers(n);
    mn::ActivationFlag flag(false);
    for (auto& o : observers)
        flag.addObserver(&o);
    bool v = false;
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        // Flipping first makes each set differ from the value before it; repeating a value would
        // not be a change to report.
        v = !v;
        flag.set(v);
    }
    reportAllocations(state, before);
    benchmark::DoNotOptimize(observers[0].changes);
}
BENCHMARK(BM_ActivationFlagSet)->Arg(1)->Arg(4)->Arg(5);

void BM_VectorObserverWalk(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<CountingObserver> observers(n);
    // The baseline makes the same virtual calls on the same observer type, but through bare
    // pointers in one contiguous array.
    std::vector<mn::ActivationFlagObserver*> list;
    for (auto& o : observers)
        list.push_back(&o);
    bool value = false;
    for (auto _ : state) {
        bool next = !value;
        if (next != value) {
            value = next;
            for (mn::ActivationFlagObserver* o : list)
                o->valueChanged(value);
        }
        // Makes the compiler treat memory as read and written here, so stores cannot be held back
        // or merged across passes.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(observers[0].changes);
}
BENCHMARK(BM_VectorObserverWalk)->Arg(1)->Arg(4)->Arg(5);

// ---- SystemC peers ----

struct TlmTarget : sc_core::sc_module {
    tlm_utils::simple_target_socket<TlmTarget> socket;
    uint32_t sum = 0;
    explicit TlmTarget(sc_core::sc_module_name n) : sc_module(n), socket("socket") {
        // Must be done before the first transport, since the socket passes b_transport calls on to
        // the method registered here.
        socket.register_b_transport(this, &TlmTarget::transport);
    }
    // Leaves the delay and the data buffer alone and never waits, so the cost seen is mostly that
    // of the call path.
    void transport(tlm::tlm_generic_payload& p, sc_core::sc_time&) {
        sum += static_cast<uint32_t>(p.get_address());
        p.set_response_status(tlm::TLM_OK_RESPONSE);
    }
};

struct TlmInitiator : sc_core::sc_module {
    tlm_utils::simple_initiator_socket<TlmInitiator> socket;
    explicit TlmInitiator(sc_core::sc_module_name n) : sc_module(n), socket("socket") {}
};

// Five methods per port pair, as in the port benchmark of our own framework.
struct FiveIf : virtual sc_core::sc_interface {
    virtual uint32_t b0(uint64_t) = 0;
    virtual uint32_t b1(uint64_t) = 0;
    virtual uint32_t b2(uint64_t) = 0;
    virtual uint32_t b3(uint64_t) = 0;
    virtual uint32_t b4(uint64_t) = 0;
};

// Each method adds its own offset, so the five bodies differ. From a zero sum, b0(2) to b4(2)
// return 2, 5, 9, 14 and 20.
struct FiveImpl : FiveIf {
    uint32_t sum = 0;
    uint32_t b0(uint64_t a) override { return sum += a; }
    uint32_t b1(uint64_t a) override { return sum += a + 1; }
    uint32_t b2(uint64_t a) override { return sum += a + 2; }
    uint32_t b3(uint64_t a) override { return sum += a + 3; }
    uint32_t b4(uint64_t a) override { return sum += a + 4; }
};

struct PortHolder : sc_core::sc_module {
    std::vector<std::unique_ptr<sc_core::sc_port<FiveIf>>> ports;
    PortHolder(sc_core::sc_module_name n, int count) : sc_module(n) {
        // The ports are created while the module is under construction, which is how SystemC makes
        // them its children. They are held by pointer because an sc_port cannot be copied.
        for (int i = 0; i < count; ++i)
            ports.emplace_back(new sc_core::sc_port<FiveIf>());
    }
};

struct ExportHolder : sc_core::sc_module {
    std::vector<std::unique_ptr<sc_core::sc_export<FiveIf>>> exports;
    // Given its full size in the initialiser list: each export is bound to an element by
    // reference, so this vector must not be resized later.
    std::vector<FiveImpl> impls;
    ExportHolder(sc_core::sc_module_name n, int count) : sc_module(n), impls(count) {
        for (int i = 0; i < count; ++i) {
            exports.emplace_back(new sc_core::sc_export<FiveIf>());
            exports.back()->bind(impls[i]);
        }
    }
};

// Shared by the SystemC and the connector port benchmarks so that their times compare; both
// benchmark names carry the number as 10k.
constexpr int kPairs = 10000;

// The pointers are null until elaborateSystemC fills them, and ports also serves as the mark that
// this has happened. The modules are never deleted and last as long as the process.
struct SystemCWorld {
    TlmInitiator* initiator = nullptr;
    TlmTarget* target = nullptr;
    PortHolder* ports = nullptr;
    ExportHolder* exports = nullptr;
    double bindSeconds = 0;
};

SystemCWorld& systemc() {
    static SystemCWorld w;
    return w;
}

// SystemC elaborates once per process, so the port pairs and the TLM pair are built together.
bool elaborateSystemC() {
    SystemCWorld& w = systemc();
    // A later call changes nothing, so bindSeconds keeps the time of the one real elaboration.
    if (w.ports != nullptr)
        return false;
    auto start = std::chrono::steady_clock::now();
    w.ports = new PortHolder("ports", kPairs);
    w.exports = new ExportHolder("exports", kPairs);
    for (int i = 0; i < kPairs; ++i)
        w.ports->ports[i]->bind(*w.exports->exports[i]);
    w.initiator = new TlmInitiator("initiator");
    w.target = new TlmTarget("target");
    // Has to come before sc_start, because sockets must be bound when elaboration ends. This one
    // pair is inside the timed span along with the 10000 port pairs.
    w.initiator->socket.bind(w.target->socket);
    // Starting for zero time completes elaboration and returns. The ports are fully resolved only
    // then, so the calls through them follow.
    sc_core::sc_start(sc_core::SC_ZERO_TIME);
    uint32_t sum = 0;
    for (int i = 0; i < kPairs; ++i) {
        sc_core::sc_port<FiveIf>& p = *w.ports->ports[i];
        // Five calls on each of 10000 ports make 50000 first calls, matching the work in
        // BM_PortsBindAndFirstCall10k.
        sum += p->b0(i) + p->b1(i) + p->b2(i) + p->b3(i) + p->b4(i);
    }
    benchmark::DoNotOptimize(sum);
    w.bindSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

void BM_SystemCBindAndElaborate10k(benchmark::State& state) {
    for (auto _ : state) {
        // Also fails if BM_TlmBTransport ran earlier in the process, as it elaborates too;
        // registration order puts this benchmark first.
        if (!elaborateSystemC()) {
            state.SkipWithError("SystemC was already elaborated in this process");
            return;
        }
        state.SetIterationTime(systemc().bindSeconds);
    }
}
// One iteration only, as a second could not elaborate again. Manual time takes the span that
// elaborateSystemC measured itself.
BENCHMARK(BM_SystemCBindAndElaborate10k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TlmBTransport(benchmark::State& state) {
    // The result does not matter: whether built now or earlier, the sockets are bound afterwards,
    // so this benchmark also runs when selected alone.
    elaborateSystemC();
    SystemCWorld& w = systemc();
    // One payload serves all the calls and only its address changes, so building a payload is not
    // part of the cost.
    tlm::tlm_generic_payload p;
    uint32_t data = 0;
    p.set_command(tlm::TLM_READ_COMMAND);
    p.set_data_ptr(reinterpret_cast<unsigned char*>(&data));
    p.set_data_length(4);
    sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
    uint64_t a = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        p.set_address(a++);
        // Called from outside any SystemC process, which works because the target's transport
        // never waits.
        w.initiator->socket->b_transport(p, delay);
        benchmark::DoNotOptimize(p.get_response_status());
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_TlmBTransport);

// ---- Our own port binding ----

struct FivePort : mn::Port {
    // The base is given pointers to these members, so they hold only while the port stays at its
    // address.
    mn::SlaveConnector<uint32_t(uint64_t)> b[5];
    FivePort() {
        setProtocolName("QEL::bench.Five");
        static const char* names[5] = {"b0", "b1", "b2", "b3", "b4"};
        for (int i = 0; i < 5; ++i)
            addBehaviour(names[i], &b[i]);
    }
};

void BM_PortsBindAndFirstCall10k(benchmark::State& state) {
    uint64_t bytes = 0, allocations = 0;
    for (auto _ : state) {
        // Read before the vectors are made, so the storage of the ports and devices counts towards
        // the bytes per pair.
        const uint64_t startBytes = g_allocatedBytes.load();
        const uint64_t startAllocations = g_allocations.load();
        std::vector<FivePort> masters(kPairs), slaves(kPairs);
        std::vector<Device> devices(kPairs);
        for (int i = 0; i < kPairs; ++i)
            for (int k = 0; k < 5; ++k)
                slaves[i].b[k].bindFunction(&devices[i], &rawRead);
        for (int i = 0; i < kPairs; ++i)
            masters[i].connect(&slaves[i]);
        uint32_t sum = 0;
        for (int i = 0; i < kPairs; ++i)
            for (int k = 0; k < 5; ++k)
                sum += masters[i].b[k](i);
        benchmark::DoNotOptimize(sum);
        // Taken before the ports are destroyed and overwritten on each pass, so the counters
        // describe the last pass and need no division by the iteration count.
        bytes = g_allocatedBytes.load() - startBytes;
        allocations = g_allocations.load() - startAllocations;
        state.PauseTiming(); // destruction is not part of the comparison
        masters.clear();
        slaves.clear();
        state.ResumeTiming();
    }
    state.counters["bytes_per_pair"] = static_cast<double>(bytes) / kPairs;
    state.counters["allocs_per_pair"] = static_cast<double>(allocations) / kPairs;
    // Each pair holds two such objects and a Device, so bytes_per_pair is at least twice this
    // figure plus the Device's size.
    state.counters["port_object_bytes"] = sizeof(FivePort);
}
BENCHMARK(BM_PortsBindAndFirstCall10k)->Unit(benchmark::kMillisecond);
// Once, on a cold allocator, as the SystemC figure is measured.
BENCHMARK(BM_PortsBindAndFirstCall10k)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Takes the benchmark options it knows out of argv. SystemC stays untouched until a benchmark
    // calls elaborateSystemC.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The SystemC library asks for an entry of its own; this program starts from main instead.
__attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
