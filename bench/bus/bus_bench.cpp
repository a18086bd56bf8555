// The bus fabric core per access: a 4-byte read routed by a decoder to a single-value slave
// (uncached, cached, changing page) beside a TLM-2.0 router's b_transport; bit-transform
// evaluation beside hand-written mask-and-shift; attribute packing; far atomics beside the
// host's atomic add; tag reads beside a byte loop; discovery of a 500-node graph; a DVM relay
// over 32 nodes.
#include "bus/bit_transform.h"
#include "bus/bus_decoder.h"
#include "bus/bus_node.h"
#include "bus/dvm_message.h"
#include "bus/dvm_node.h"
#include "bus/far_atomic_request.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/master/bus_master.h"
#include "bus/metadata_views.h"
#include "bus/pvbusmaster.h"
#include "bus/single_value_slave.h"
#include "bus/slave/bus_slave.h"
#include "bus/transaction_attribute_transform.h"
#include "framework/component/component.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <systemc>
#include <tlm>
#include <tlm_utils/simple_initiator_socket.h>
#include <tlm_utils/simple_target_socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts heap allocations so that a benchmark can show it makes none per call.
static std::atomic<uint64_t> g_allocations{0};

// Replaces the global operator new for the whole program, so allocations made inside the libraries
// linked to it through new count too, and so do the default array forms, which call this one.
// Relaxed order is enough because the counter guards no other data.
void* operator new(std::size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here, so a zero size asks
    // for one byte.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must return it
// with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Divides the allocations since the caller's snapshot by the iterations: 3 allocations over 1000
// iterations show as 0.003, so a one-time allocation fades while one per call shows as 1. Take the
// snapshot after the setup and call this before any further work that allocates.
void reportAllocations(benchmark::State& state, uint64_t before)
{
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

// ---- The peer: a TLM-2.0 router over N targets, decoding by a linear range table ----

struct TlmMemory : sc_core::sc_module
{
    tlm_utils::simple_target_socket<TlmMemory> socket;
    uint8_t page[4096] = {};
    explicit TlmMemory(sc_core::sc_module_name n) : sc_module(n), socket("socket")
    {
        socket.register_b_transport(this, &TlmMemory::transport);
    }
    void transport(tlm::tlm_generic_payload& p, sc_core::sc_time&)
    {
        // Copies from the page whatever the command, since the benchmarks send only reads. The
        // mask makes the 4 KiB page repeat through the 1 MiB range. Offset plus length must stay
        // within 4096; the highest offset used, 0xFFC, plus 4 bytes ends exactly there.
        std::memcpy(p.get_data_ptr(), page + (p.get_address() & 0xFFF), p.get_data_length());
        p.set_response_status(tlm::TLM_OK_RESPONSE);
    }
};

// Output i belongs to range i, so out and ranges must grow together. The constructor only creates
// the sockets; tlm() binds each one to a memory before the simulation starts.
struct TlmRouter : sc_core::sc_module
{
    tlm_utils::simple_target_socket<TlmRouter> in;
    // The sockets are held by pointer because they are registered SystemC objects and cannot be
    // moved when the vector grows.
    std::vector<std::unique_ptr<tlm_utils::simple_initiator_socket_tagged<TlmRouter>>> out;
    std::vector<std::pair<uint64_t, uint64_t>> ranges; // base, size
    TlmRouter(sc_core::sc_module_name n, int count) : sc_module(n), in("in")
    {
        in.register_b_transport(this, &TlmRouter::transport);
        for (int i = 0; i < count; ++i) {
            out.emplace_back(new tlm_utils::simple_initiator_socket_tagged<TlmRouter>(
                sc_core::sc_gen_unique_name("out")));
            // Range i starts at i times 1 MiB, so range 3 covers 0x300000 to 0x3FFFFF.
            ranges.emplace_back(uint64_t(i) << 20, 1u << 20);
        }
    }
    void transport(tlm::tlm_generic_payload& p, sc_core::sc_time& t)
    {
        const uint64_t a = p.get_address();
        // One unsigned comparison tests both bounds. For address 0x200010, base 0x300000 wraps to
        // a huge difference and fails, and base 0x200000 leaves 0x10 and hits. Counting down with
        // i-- > 0 also ends properly for an unsigned index.
        for (size_t i = ranges.size(); i-- > 0;)
            if (a - ranges[i].first < ranges[i].second) {
                // The target sees an offset within its own range.
                p.set_address(a - ranges[i].first);
                (*out[i])->b_transport(p, t);
                // The payload belongs to the initiator, so its address is put back before
                // returning.
                p.set_address(a);
                return;
            }
        // Reached when no range holds the address, for example from 0x400000 upward with 4 ranges.
        p.set_response_status(tlm::TLM_ADDRESS_ERROR_RESPONSE);
    }
};

// The same with its ranges sorted by base and found by binary search, as a router that scales.
struct TlmSortedRouter : sc_core::sc_module
{
    tlm_utils::simple_target_socket<TlmSortedRouter> in;
    std::vector<std::unique_ptr<tlm_utils::simple_initiator_socket_tagged<TlmSortedRouter>>> out;
    // Must be ascending for the binary search, which the constructor's loop ensures, and parallel
    // to sizes and out.
    std::vector<uint64_t> bases;
    std::vector<uint64_t> sizes;
    TlmSortedRouter(sc_core::sc_module_name n, int count) : sc_module(n), in("in")
    {
        in.register_b_transport(this, &TlmSortedRouter::transport);
        for (int i = 0; i < count; ++i) {
            out.emplace_back(new tlm_utils::simple_initiator_socket_tagged<TlmSortedRouter>(
                sc_core::sc_gen_unique_name("out")));
            bases.push_back(uint64_t(i) << 20);
            sizes.push_back(1u << 20);
        }
    }
    void transport(tlm::tlm_generic_payload& p, sc_core::sc_time& t)
    {
        const uint64_t a = p.get_address();
        // Finds the first base above the address, so the candidate is the one before it. With 4
        // ranges, 0x200010 gives position 3 and so range 2 with offset 0x10; an address equal to a
        // base selects that base's own range.
        const auto it = std::upper_bound(bases.begin(), bases.end(), a);
        if (it != bases.begin()) {
            const size_t i = static_cast<size_t>(it - bases.begin()) - 1;
            // The search looks at bases only, so the end is checked here: 0x400000 with 4 ranges
            // selects range 3 at offset 0x100000, which is not below its size.
            if (a - bases[i] < sizes[i]) {
                p.set_address(a - bases[i]);
                (*out[i])->b_transport(p, t);
                p.set_address(a);
                return;
            }
        }
        p.set_response_status(tlm::TLM_ADDRESS_ERROR_RESPONSE);
    }
};

// Supplies just the socket through which a benchmark calls b_transport directly, without a SystemC
// process.
struct TlmInitiator : sc_core::sc_module
{
    tlm_utils::simple_initiator_socket<TlmInitiator> socket;
    explicit TlmInitiator(sc_core::sc_module_name n) : sc_module(n), socket("socket") {}
};

// The index picks the size: 0 and 1 are 4 and 64 ranges for the linear routers, and 0 to 2 follow
// kSortedCounts for the sorted ones.
struct TlmWorld
{
    TlmInitiator* initiator[2];
    TlmRouter* router[2];
    TlmInitiator* sortedInitiator[3];
    TlmSortedRouter* sorted[3];
};

// BM_TlmSortedRouterSpread turns its argument into an index by hand, so a change here must be
// matched there and in its Arg list.
constexpr int kSortedCounts[3] = {4, 64, 1024};

// SystemC elaborates once per process: both routers are built together.
TlmWorld& tlm()
{
    // The static makes the lambda run once, on the first call, although each benchmark function is
    // entered several times. The world is never deleted, so its modules stay for the rest of the
    // process.
    static TlmWorld* w = [] {
        auto* world = new TlmWorld();
        const int counts[2] = {4, 64};
        for (int k = 0; k < 2; ++k) {
            world->initiator[k] = new TlmInitiator(sc_core::sc_gen_unique_name("initiator"));
            world->router[k] = new TlmRouter(sc_core::sc_gen_unique_name("router"), counts[k]);
            world->initiator[k]->socket.bind(world->router[k]->in);
            for (int i = 0; i < counts[k]; ++i) {
                auto* memory = new TlmMemory(sc_core::sc_gen_unique_name("memory"));
                // Each output needs a target before sc_start, because SystemC reports an unbound
                // socket as an error when it elaborates.
                world->router[k]->out[i]->bind(memory->socket);
            }
        }
        for (int k = 0; k < 3; ++k) {
            world->sortedInitiator[k] = new TlmInitiator(sc_core::sc_gen_unique_name("initiator"));
            world->sorted[k] = new TlmSortedRouter(sc_core::sc_gen_unique_name("sorted"), kSortedCounts[k]);
            world->sortedInitiator[k]->socket.bind(world->sorted[k]->in);
            for (int i = 0; i < kSortedCounts[k]; ++i) {
                auto* memory = new TlmMemory(sc_core::sc_gen_unique_name("memory"));
                world->sorted[k]->out[i]->bind(memory->socket);
            }
        }
        // Starting for zero time completes the elaboration and with it the socket bindings;
        // b_transport through the sockets works only after that. No module can be added later.
        sc_core::sc_start(sc_core::SC_ZERO_TIME);
        return world;
    }();
    return *w;
}

// The address always lies in the last range, which the router tries first, so both counts measure
// a hit on the first comparison and not the cost of a long search.
void BM_TlmRouterBTransport(benchmark::State& state)
{
    TlmWorld& w = tlm();
    // Any argument other than 4 selects the 64-range router, so a new Arg needs a router of its
    // own in tlm().
    const int k = state.range(0) == 4 ? 0 : 1;
    const uint64_t ranges = static_cast<uint64_t>(state.range(0));
    tlm::tlm_generic_payload p;
    uint32_t data = 0;
    p.set_command(tlm::TLM_READ_COMMAND);
    p.set_data_ptr(reinterpret_cast<unsigned char*>(&data));
    p.set_data_length(4);
    sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
    uint64_t i = 0;
    for (auto _ : state) {
        // The last range: the router searches from the end, as our decoder does.
        p.set_address(((ranges - 1) << 20) | ((i++ * 4) & 0xFFC));
        w.initiator[k]->socket->b_transport(p, delay);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_TlmRouterBTransport)->Arg(4)->Arg(64);

// Reads spread over every range (a scrambled order), so that no search order is favoured.
uint64_t spreadAddress(uint64_t i, uint64_t ranges)
{
    // The multiplier is odd and the range counts used are powers of two, so each run of that many
    // consecutive reads visits every range once. With 64 ranges the order begins 0, 49, 34, 19; i
    // = 1 gives address 0x3100004. The low part walks the 1024 words of a page and then wraps.
    return (((i * 2654435761u) % ranges) << 20) | ((i * 4) & 0xFFC);
}

void BM_TlmSortedRouterSpread(benchmark::State& state)
{
    TlmWorld& w = tlm();
    const uint64_t ranges = static_cast<uint64_t>(state.range(0));
    // Maps the argument to the index in kSortedCounts; anything but 4 and 64 lands on the
    // 1024-range router.
    const int k = ranges == 4 ? 0 : ranges == 64 ? 1 : 2;
    tlm::tlm_generic_payload p;
    uint32_t data = 0;
    p.set_command(tlm::TLM_READ_COMMAND);
    p.set_data_ptr(reinterpret_cast<unsigned char*>(&data));
    p.set_data_length(4);
    sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
    uint64_t i = 0;
    for (auto _ : state) {
        p.set_address(spreadAddress(i++, ranges));
        w.sortedInitiator[k]->socket->b_transport(p, delay);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_TlmSortedRouterSpread)->Arg(4)->Arg(64)->Arg(1024);

// ---- Our decoder over single-value slaves ----

struct DecoderRig
{
    // The members are destroyed in reverse order: the master first, then the slaves, and the owner
    // last.
    mn::Component owner{"bench:owner", nullptr};
    pv::BusDecoder* decoder = new pv::BusDecoder("bench:decoder");
    std::vector<std::unique_ptr<pv::SingleValueSlave>> slaves;
    pv::pvbusmaster_t master;

    explicit DecoderRig(int ranges)
    {
        owner.addChild(decoder);
        for (int i = 0; i < ranges; ++i) {
            slaves.emplace_back(new pv::SingleValueSlave(pv::SingleValueSlaveConfig(0)));
            // The second argument is the last address and not the size: range 1 is 0x100000 to
            // 0x1FFFFF. These are the same 1 MiB ranges as the TLM routers have, so the same
            // addresses fit both.
            decoder->mapRange(uint64_t(i) << 20, (uint64_t(i) << 20) + 0xFFFFF, 0, 0)->connect(slaves.back().get());
        }
        master.initDefault(0, "m", &owner, nullptr);
        master.connect(&decoder->upstream);
    }
};

// The route is decided for every read: the channel is set up afresh each time, as a master
// sets up a channel it reuses for another address.
void BM_DecoderReadUncached(benchmark::State& state)
{
    DecoderRig rig(static_cast<int>(state.range(0)));
    const uint64_t last = static_cast<uint64_t>(state.range(0) - 1) << 20;
    uint32_t data = 0;
    uint8_t response = 0;
    pv::bus_access_t access;
    pv::MemoryAttributes attributes;
    uint64_t i = 0;
    auto* channel = pv::Channel<pv::AccessRead>::create();
    // Taken after the rig and the channel are made, so that only the loop's allocations are
    // counted.
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        // The access is filled in again for each read, with beatsDone back at 0, so every
        // iteration starts from the same state; this cost is part of the measured time. One beat
        // of 1 << 2 bytes matches the 4 bytes of data.
        access.data = reinterpret_cast<uint8_t*>(&data);
        access.beatCount = 1;
        access.beatLog2 = 2;
        access.beatsDone = 0;
        access.responses = &response;
        channel->initialise(attributes, nullptr);
        pv::DownstreamRequest<pv::AccessRead> request(last | ((i++ * 4) & 0xFFC), &access, channel);
        // Calls the decoder's upstream port directly, past the rig's master, so no channel kept by
        // the master can take part.
        benchmark::DoNotOptimize(rig.decoder->upstream.doReadAccess(&request));
    }
    reportAllocations(state, before);
    // Balances create() and comes after the count has been reported, outside the timed loop.
    channel->release();
}
BENCHMARK(BM_DecoderReadUncached)->Arg(4)->Arg(64);

// Reads spread over every range, the route decided afresh for each, with the decoder's bucket
// table on or off.
void spreadReads(benchmark::State& state, bool buckets)
{
    DecoderRig rig(static_cast<int>(state.range(0)));
    // Set after the rig has mapped all its ranges and before the first read, so one setting holds
    // for the whole measurement.
    rig.decoder->setBucketLookups(buckets);
    const uint64_t ranges = static_cast<uint64_t>(state.range(0));
    uint32_t data = 0;
    uint8_t response = 0;
    pv::bus_access_t access;
    pv::MemoryAttributes attributes;
    uint64_t i = 0;
    auto* channel = pv::Channel<pv::AccessRead>::create();
    for (auto _ : state) {
        access.data = reinterpret_cast<uint8_t*>(&data);
        access.beatCount = 1;
        access.beatLog2 = 2;
        access.beatsDone = 0;
        access.responses = &response;
        channel->initialise(attributes, nullptr);
        pv::DownstreamRequest<pv::AccessRead> request(spreadAddress(i++, ranges), &access, channel);
        benchmark::DoNotOptimize(rig.decoder->upstream.doReadAccess(&request));
    }
    channel->release();
}

// The same as BM_DecoderReadUncached, spread over every range as the sorted TLM router's reads
// are: the peer to compare with is BM_TlmSortedRouterSpread at the same count.
void BM_DecoderReadUncachedSpread(benchmark::State& state) { spreadReads(state, true); }
BENCHMARK(BM_DecoderReadUncachedSpread)->Arg(4)->Arg(64)->Arg(1024);

// The same with the decoder's bucket table off: every lookup searches all the stretches.
void BM_DecoderReadUncachedSpreadSearched(benchmark::State& state) { spreadReads(state, false); }
BENCHMARK(BM_DecoderReadUncachedSpreadSearched)->Arg(4)->Arg(64)->Arg(1024);

// Through the master adapter, which keeps the channel of its last access.
void BM_DecoderReadCached(benchmark::State& state)
{
    DecoderRig rig(static_cast<int>(state.range(0)));
    // The addresses stay in the first 4 KiB of the last range, so after the first read the channel
    // kept by the master can serve again. BM_DecoderReadPageChange differs just in the address
    // pattern.
    const uint64_t last = static_cast<uint64_t>(state.range(0) - 1) << 20;
    uint32_t data = 0;
    pv::MemoryAttributes attributes;
    pv::access_head_t head;
    pv::transaction_context_t context;
    context.data = reinterpret_cast<uint8_t*>(&data);
    context.beats = 1;
    context.log2BeatSize = 2;
    uint64_t i = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.master.read(&attributes, &head, last | ((i++ * 4) & 0xFFC), &context));
    reportAllocations(state, before);
}
BENCHMARK(BM_DecoderReadCached)->Arg(4)->Arg(64);

// Every read on another page: a new channel is routed each time through the master.
void BM_DecoderReadPageChange(benchmark::State& state)
{
    DecoderRig rig(static_cast<int>(state.range(0)));
    // The page number runs through 256 pages of the last range: with 4 ranges, 0x300000, 0x301000
    // and on to 0x3FF000, then from the start again. The shift by 12 makes consecutive reads
    // differ in their 4 KiB page.
    const uint64_t last = static_cast<uint64_t>(state.range(0) - 1) << 20;
    uint32_t data = 0;
    pv::MemoryAttributes attributes;
    pv::access_head_t head;
    pv::transaction_context_t context;
    context.data = reinterpret_cast<uint8_t*>(&data);
    context.beats = 1;
    context.log2BeatSize = 2;
    uint64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.master.read(&attributes, &head, last | ((i++ & 0xFF) << 12), &context));
}
BENCHMARK(BM_DecoderReadPageChange)->Arg(4)->Arg(64);

// ---- Bit transforms and attribute transforms ----

const char* const kMpamText = "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS";

// The order of the add calls fixes the indices used in the loop: values[0] is the destination,
// then come MPAM_PARTID, MPAM_PMG and MPAM_NS. The symbols are added before the text that names
// them is parsed.
void BM_BitTransformEvaluate(benchmark::State& state)
{
    pv::BitTransform t;
    t.addDestinationSymbol("ExtendedID", 64, 0);
    t.addSourceSymbol("MPAM_PARTID", 16, 0);
    t.addSourceSymbol("MPAM_PMG", 8, 0);
    t.addSourceSymbol("MPAM_NS", 1, 0);
    std::ostringstream errors;
    t.parse(errors, kMpamText);
    uint64_t i = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        t.values[1] = i & 0xFFFF;
        t.values[2] = i & 0xFF;
        t.values[3] = i & 1;
        ++i;
        // Makes the compiler treat the values as changed in memory, so the inputs are really
        // stored and then loaded again. The hand-written version has the same barrier, which keeps
        // the two comparable.
        benchmark::ClobberMemory();
        t.evaluate();
        benchmark::DoNotOptimize(t.values[0]);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_BitTransformEvaluate);

// The same packing written by hand, over the same values in memory.
void BM_HandWrittenMaskAndShift(benchmark::State& state)
{
    struct
    {
        uint64_t extended, partid, pmg, ns;
    } v = {0, 0, 0, 0};
    uint64_t i = 0;
    for (auto _ : state) {
        v.partid = i & 0xFFFF;
        v.pmg = i & 0xFF;
        v.ns = i & 1;
        ++i;
        benchmark::ClobberMemory();
        // The mask clears bits 62 to 38, the 25 bits that the three fields fill, and leaves the
        // others as they were. For i = 1 the result is 0x008000C000000000: bit 55 from pmg, bit 39
        // from partid and bit 38 from ns.
        v.extended = (v.extended & ~0x7FFFFFC000000000ull) | ((v.pmg & 0xFF) << 55) | ((v.partid & 0xFFFF) << 39) |
                     ((v.ns & 1) << 38);
        benchmark::DoNotOptimize(v.extended);
    }
}
BENCHMARK(BM_HandWrittenMaskAndShift);

// Each iteration writes the attributes and reads the MECID back from them, so the time covers both
// directions. MPAM_SP is split so that its bit 0 lands above its bit 1, which takes two single-bit
// terms in the text.
void BM_AttributeTransformApplyAndMecid(benchmark::State& state)
{
    pv::TransactionAttributeTransform t;
    t.parse("ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_SP[0], "
            "ExtendedID[37]=MPAM_SP[1], ExtendedID[36:21]=MECID",
            "output_attributes", "", true);
    pv::MemoryAttributes a;
    uint16_t mecid = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        // The MECID changes on each call, so the result cannot be reused; it starts at 1 and wraps
        // from 65535 to 0, in step with its 16-bit field.
        t.applyForward(a, {0x1234, 0x56, 3}, ++mecid);
        benchmark::DoNotOptimize(t.mecid(a));
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_AttributeTransformApplyAndMecid);

// ---- Far atomics and tags ----

void BM_FarAtomicAdd8(benchmark::State& state)
{
    uint8_t memory[8] = {};
    const uint64_t one = 1;
    // The request is built once, so the loop measures perform() alone, adding 1 to the same 8
    // bytes each time.
    far_atomic::far_atomic_request_t r(far_atomic::atomic_add, false, true, reinterpret_cast<const uint8_t*>(&one), 8, 0);
    for (auto _ : state) {
        r.perform(memory);
        benchmark::DoNotOptimize(memory);
    }
}
BENCHMARK(BM_FarAtomicAdd8);

// The baseline is one uncontended, sequentially consistent add on a single thread.
void BM_HostAtomicFetchAdd8(benchmark::State& state)
{
    uint64_t memory = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(__atomic_fetch_add(&memory, 1, __ATOMIC_SEQ_CST));
}
BENCHMARK(BM_HostAtomicFetchAdd8);

// Reads the tags of a 64-byte block at a time, going through the 1024 aligned blocks of the 64 KiB
// range before it starts again.
void BM_TagStorageRead64(benchmark::State& state)
{
    static uint8_t tags[4096];
    // One tag byte stands for 16 bytes of address space, so 4096 tags cover addresses 0 to 0xFFFF;
    // the second argument is the last address.
    pv::MetaData::TagStorage store(0, 4096 * 16 - 1, tags);
    uint8_t buffer[5];
    uint64_t i = 0;
    for (auto _ : state) {
        uint8_t* out = buffer;
        // Hides where the pointer leads and lets the buffer escape, so that ClobberMemory below
        // forces the written tags to be stored.
        benchmark::DoNotOptimize(out);
        store.readTags((i++ * 64) & 0xFFC0, out, 0, 64);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TagStorageRead64);

// The same copy as a plain byte loop over the access's granules.
void BM_TagByteLoop64(benchmark::State& state)
{
    static uint8_t tags[4096];
    // Four bytes serve the aligned blocks read here: address 0x40 takes granules 4 to 7. An
    // unaligned 64-byte access would touch five, for example 0 to 4 from address 8.
    uint8_t buffer[5];
    uint64_t i = 0;
    for (auto _ : state) {
        uint8_t* out = buffer;
        uint64_t length = 64;
        benchmark::DoNotOptimize(out);
        // Without this the compiler would know the length and could turn the loop into a fixed
        // 4-byte copy.
        benchmark::DoNotOptimize(length);
        const uint64_t address = (i++ * 64) & 0xFFC0;
        // The granules of [address, address + length), one tag byte each.
        for (uint64_t g = address / 16, last = (address + length - 1) / 16; g <= last; ++g)
            out[g - address / 16] = tags[g];
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TagByteLoop64);

// ---- Discovery and DVM ----

// About 500 nodes: masters, each behind it a mapper with 4 outputs to mappers with 4 slaves.
void BM_Discovery500Nodes(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state) {
        // Building and tearing down the graph are kept out of the time; only the notify call is
        // measured.
        state.PauseTiming();
        std::vector<std::unique_ptr<pv::BusMaster>> masters;
        std::vector<std::unique_ptr<pv::PVBusMapperBase>> mappers;
        std::vector<std::unique_ptr<pv::BusSlave>> slaves;
        int nodes = 0;
        // The round number gives the nodes of each iteration names of their own.
        const std::string prefix = "d" + std::to_string(round++) + ":";
        // Each pass adds 22 nodes: a master, its mapper, 4 inner mappers and 16 slaves. The loop
        // stops at the first total of 500 or more, which is 23 passes and 506 nodes, the number
        // the counter shows.
        for (int m = 0; nodes < 500; ++m) {
            const std::string id = std::to_string(m);
            masters.emplace_back(new pv::BusMaster(prefix + "m" + id, nullptr));
            mappers.emplace_back(new pv::PVBusMapperBase(prefix + "t" + id, nullptr, 4));
            pv::PVBusMapperBase* top = mappers.back().get();
            masters.back()->pvbus_m.connect(&top->pvbus_s);
            nodes += 2;
            for (uint32_t o = 0; o < 4; ++o) {
                mappers.emplace_back(new pv::PVBusMapperBase(prefix + "i" + id + "_" + std::to_string(o), nullptr, 4));
                pv::PVBusMapperBase* inner = mappers.back().get();
                top->downstreamPort(o).connect(&inner->pvbus_s);
                ++nodes;
                for (uint32_t s = 0; s < 4; ++s) {
                    slaves.emplace_back(new pv::BusSlave(prefix + "s" + std::to_string(nodes), nullptr, 0x1000, 3));
                    inner->downstreamPort(s).connect(&slaves.back()->pvbus_s);
                    ++nodes;
                }
            }
        }
        state.counters["nodes"] = nodes;
        state.ResumeTiming();
        pv::BusMapSingleton::notify(pv::Rebuild, nullptr);
        state.PauseTiming();
        masters.clear();
        slaves.clear();
        mappers.clear();
        // The timer has to run again before the iteration ends, because the benchmark loop stops
        // it itself after the last one.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Discovery500Nodes)->Unit(benchmark::kMillisecond);

// Adds nothing to its base, so the benchmark measures the base's own forwarding.
class Relay : public DVMNodeSimpleImpl
{
public:
    using DVMNodeSimpleImpl::DVMNodeSimpleImpl;
};

void BM_DVMRelay32Nodes(benchmark::State& state)
{
    std::vector<std::unique_ptr<Relay>> chain;
    for (int i = 0; i < 32; ++i)
        chain.emplace_back(new Relay("relay" + std::to_string(i)));
    // Links each node to the next, which makes 31 links for 32 nodes. The link is a raw pointer,
    // so chain must keep all the nodes alive while messages are sent. Each addNode stands between
    // the enter and leave calls of the same node.
    for (int i = 0; i + 1 < 32; ++i) {
        chain[i]->enterDownstreamDiscovery(1, 0);
        chain[i]->downstream.addNode(chain[i + 1].get(), 0);
        chain[i]->leaveDownstreamDiscovery();
    }
    DVM::TLBInvalidate message;
    const uint64_t before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(chain[0]->sendMessage(&message, nullptr));
    reportAllocations(state, before);
    // Rate and invert together give the time divided by 31 hops per message. The value is in
    // seconds: 1000 messages in 31 microseconds give 1e-9, shown as 1n.
    state.counters["ns_per_hop"] = benchmark::Counter(
        31.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DVMRelay32Nodes);

} // namespace

// The SystemC library asks for an sc_main; the benchmarks never run it.
__attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// Defines the program's main, which runs the registered benchmarks. The SystemC routers are built
// only if a benchmark that calls tlm() is selected.
BENCHMARK_MAIN();
