// A far atomic that a processor-side cache sends below is served ahead of the engine's request
// entry. Two caches take the same seeded traffic, one with that early service and one with every
// far atomic on the general path: far atomics of every size, alignment and memory kind (some the
// cache performs by a read and a write below, some it passes on whole, some it holds lines for),
// with plain reads and writes between them, the atomic broadcast input and the enables switched now
// and then. Every answer, old value, counter, event and byte of memory must agree, and so must what
// the memory below sees of each access and of the requests in flight (the in-flight listing and
// hazard records) while it serves one.
#include "bus/far_atomic_request.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/mapper_control.h"
#include "bus/pvbusmaster.h"
#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "bus/slave/slave_config.h"
#include "cache/pv_cache/pv_cache.h"
#include "framework/connect/signal_port.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/engine_memory.h"
#include "tests/cache/in_flight_snapshot.h"
#include "tests/cache/event_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t ISH = 1u << pv::MemoryAttributes::kShareabilityShift;
constexpr uint32_t OSH = 2u << pv::MemoryAttributes::kShareabilityShift;
constexpr uint64_t kBase = 0x3000;
constexpr uint64_t kWindow = 0x400;

// Between the cache and memory: notes of every access what arrived and what the cache had in
// flight then.
class recorder_t : public pv::RemapTransactionIntermediary
{
public:
    pv::Tx_Result read(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        note(a, *x, g->attributes, 'r');
        return g->access(r, a, x, false);
    }
    pv::Tx_Result write(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        note(a, *x, g->attributes, 'w');
        return g->access(r, a, x, false);
    }
    cache::gcache_engine* engine = nullptr;
    std::vector<std::vector<uint64_t>> calls;

private:
    // Words 6 to 10 are the attributes' words.
    void note(uint64_t a, const pv::bus_access_t& x, const pv::MemoryAttributes& m, char channel)
    {
        const bool payload = x.userPayload != nullptr && x.userPayload->kind == pv::PayloadFarAtomic;
        std::vector<uint64_t> seen = {a, uint64_t(channel), x.totalBytes(), uint64_t(x.operation), payload,
                                      x.metaDataOp != nullptr, m.flags, m.masterId, m.extendedManagerId, m.user,
                                      m.extendedId};
        cache_test::note_in_flight(*engine, seen);
        calls.push_back(seen);
    }
};

// A master -> a cache of sets x 2 ways (none when sets is 0), broadcast inputs asserted -> the
// recorder -> memory that performs the far atomics that reach it.
struct Rig
{
    Rig(const std::string& name, uint32_t sets, bool early)
    {
        PVCache::construction_args_t a;
        a.sets = sets;
        a.ways = 2;
        a.line_length = 64;
        a.upstream_ports = 2;
        a.downstream_ports = 1;
        cache.reset(PVCache::make_cache((name + ".l1").c_str(), nullptr, a, {}));
        cache->set_early_far_atomics(early);
        memory.reset(new pv::BusSlave((name + ".mem").c_str(), nullptr, 0x100000, 20, 0, 0));
        control.connect(memory->findPort("control"));
        control.setAccess(0, 0x100000 - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        pv::slave_config_t config;
        config.enableOption5();
        memory->configure(&config);
        path.reset(new pv::PVBusMapper<1, 1>((name + ".path").c_str(), nullptr));
        path->control.connect(&pathControl);
        pathControl.remap.bindBehaviour<&Rig::route>(this);
        path->downstreamPort(0).connect(memory->findPort("pvbus_s"));
        cache->findPortIndexed("downstream", 0)->connect(&path->upstreamPort(0));
        cpu.pvbus_m.connect(cache->findPortIndexed("upstream", 0));
        plain.initDefault(1, "plain", &owner, nullptr);
        plain.connect(cache->findPortIndexed("upstream", 1));
        cache_test::connectBroadcastInputs(*cache, inputs, true);
        cache->controlPort().reset(0);
        recorder.engine = &cache->engine();
        for (uint64_t i = 0; i < kWindow; ++i)
            *memory->getWriteStorage(kBase + i, nullptr) = uint8_t(i * 13 + 5);
        mn::ComponentTrace& trace = cache->debug_adapter().getComponentTrace();
        events.resize(trace.GetNumOfTraceSources());
        for (uint32_t i = 0; i < trace.GetNumOfTraceSources(); ++i)
            events[i].listen(*static_cast<mn::EventSourceBase*>(trace.GetTraceSource(i)));
    }
    ~Rig() { cache.reset(); }
    uint32_t route(pv::RemapRequest& r)
    {
        r.intermediary = &recorder;
        return 0;
    }

    std::unique_ptr<pv::CacheBaseCore> cache;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl control;
    std::unique_ptr<pv::PVBusMapper<1, 1>> path;
    pv::PVBusMapperControl pathControl;
    recorder_t recorder;
    pv::BusMasterImpl cpu{"top.cpu", nullptr};
    struct Owner : mn::Component
    {
        Owner() : mn::Component("top:masters", nullptr) {}
    } owner;
    pv::pvbusmaster_t plain;
    std::vector<std::unique_ptr<mn::Signal>> inputs;
    std::vector<cache_test::FieldEvents> events;
};

// Non-cacheable and device memory (performed at the cache or passed on), write-back memory that
// the cache may hold, shareable kinds that take other ways, and the secure side.
const uint32_t kKinds[] = {NS | 0x22, NS | 0x22, NS | 0x44, 0x22,      NS | 0x00, NS | 0xFF,
                           NS | 0xEE, NS | 0x22 | ISH, NS | 0xFF | OSH, NS | 0x44 | OSH};
const uint8_t kSizes[] = {1, 2, 4, 4, 8, 16, 3};

struct answer_t
{
    bool taken = false;
    bool handled = false;
    pv::Tx_Result request_result = pv::Tx_Result::OK;
    std::vector<uint8_t> old;
};

answer_t atomic_access(Rig& rig, uint8_t op, uint8_t size, uint64_t address, pv::MemoryAttributes a,
                       const uint8_t* operand)
{
    far_atomic::far_atomic_request_t request(op, false, true, operand, size, 0);
    a.setPayloadKind(pv::PayloadFarAtomic);
    answer_t answer;
    answer.taken = rig.cpu.channelMaster().userPayloadAccess(sizeof request, &request, a, address, nullptr, 0);
    answer.handled = request.handled();
    answer.request_result = request.get_result();
    answer.old.assign(request.oldValue, request.oldValue + far_atomic::far_atomic_request_t::kOldValueBytes);
    return answer;
}

answer_t atomic_access(Rig& rig, uint8_t op, uint8_t size, uint64_t address, uint32_t flags, const uint8_t* operand)
{
    pv::MemoryAttributes a;
    a.flags = flags;
    return atomic_access(rig, op, size, address, a, operand);
}

pv::Tx_Result plain(Rig& rig, bool write, uint64_t address, uint32_t flags, std::vector<uint8_t>& bytes)
{
    pv::MemoryAttributes a;
    a.flags = flags;
    pv::access_head_t head;
    pv::transaction_context_t context;
    uint8_t responses[8];
    context.data = bytes.data();
    context.beats = 1;
    context.response = responses;
    context.log2BeatSize = 3;
    return write ? rig.plain.write(&a, &head, address, context) : rig.plain.read(&a, &head, address, &context);
}

void expect_same(Rig& early, Rig& general, const std::string& where)
{
    const cache::stats_t& s = early.cache->engine().stats();
    const cache::stats_t& g = general.cache->engine().stats();
#define KT_EXPECT_SAME_COUNTER(name) EXPECT_EQ(s.name, g.name) << where << ": " #name;
    KT_CACHE_COUNTERS(KT_EXPECT_SAME_COUNTER)
#undef KT_EXPECT_SAME_COUNTER
    for (uint64_t i = 0; i < kWindow; ++i) {
        const uint64_t a = kBase + i;
        if (*early.memory->getWriteStorage(a, nullptr) != *general.memory->getWriteStorage(a, nullptr)) {
            ADD_FAILURE() << where << ": memory byte 0x" << std::hex << a;
            break;
        }
    }
    EXPECT_TRUE(early.recorder.calls == general.recorder.calls) << where << ": the accesses below";
    ASSERT_EQ(early.events.size(), general.events.size());
    for (size_t i = 0; i < early.events.size(); ++i)
        EXPECT_EQ(early.events[i].events, general.events[i].events) << where << ": trace source " << i;
}

} // namespace

TEST(CacheFarAtomicEarly, SeededTrafficMatchesTheGeneralPath)
{
    for (uint32_t sets : {4u, 0u})
        for (uint32_t seed : {3u, 41u, 2028u}) {
            Rig early("top.early", sets, true), general("top.general", sets, false);
            std::mt19937 random(seed);
            uint64_t atomics = 0;
            for (uint32_t i = 0; i < 600; ++i) {
                const std::string where = "sets " + std::to_string(sets) + " seed " + std::to_string(seed) +
                                          " access " + std::to_string(i);
                switch (random() % 24) {
                case 0: {
                    // The atomic broadcast input: Clear keeps a non-cacheable atomic at the cache.
                    const mn::Signal::State s = random() % 2 ? mn::Signal::Set : mn::Signal::Clear;
                    early.inputs[3]->setValue(s);
                    general.inputs[3]->setValue(s);
                    continue;
                }
                case 1: {
                    const bool on = random() % 4 != 0;
                    const uint8_t side = uint8_t(random() % 2);
                    early.cache->setEnabled(on, side);
                    general.cache->setEnabled(on, side);
                    continue;
                }
                default: break;
                }
                const uint32_t flags = kKinds[random() % (sizeof kKinds / sizeof kKinds[0])];
                uint64_t address = kBase + (random() % (kWindow / 8)) * 8;
                if (random() % 3 == 0) {
                    const bool write = random() % 2 == 0;
                    std::vector<uint8_t> e(8), g(8);
                    for (size_t b = 0; b < 8; ++b)
                        e[b] = g[b] = uint8_t(random());
                    EXPECT_EQ(plain(early, write, address, flags, e), plain(general, write, address, flags, g))
                        << where;
                    EXPECT_EQ(e, g) << where;
                } else {
                    const uint8_t size = kSizes[random() % (sizeof kSizes / sizeof kSizes[0])];
                    // Now and then misaligned, or an operation the memory does not perform.
                    if (random() % 6 == 0)
                        address += 1 + random() % 7;
                    const uint8_t op = random() % 12 == 0 ? uint8_t(far_atomic::atomic_impdef_22)
                                                           : uint8_t(random() % 10);
                    uint8_t operand[32];
                    for (uint8_t& b : operand)
                        b = uint8_t(random());
                    ++atomics;
                    const answer_t e = atomic_access(early, op, size, address, flags, operand);
                    const answer_t g = atomic_access(general, op, size, address, flags, operand);
                    EXPECT_EQ(e.taken, g.taken) << where;
                    EXPECT_EQ(e.handled, g.handled) << where;
                    EXPECT_EQ(e.request_result, g.request_result) << where;
                    EXPECT_EQ(e.old, g.old) << where;
                }
                expect_same(early, general, where);
                if (HasFailure())
                    return;
            }
            const std::string where = "sets " + std::to_string(sets) + " seed " + std::to_string(seed);
            // Both ways were taken: atomics served early, and others on the general path.
            EXPECT_GT(early.cache->early_far_atomics(), 30u) << where;
            EXPECT_EQ(general.cache->early_far_atomics(), 0u) << where;
            EXPECT_LT(early.cache->early_far_atomics(), atomics - 30) << where;
            if (sets != 0) {
                EXPECT_GT(early.cache->engine().stats().far_atomic_access, early.cache->early_far_atomics()) << where;
            }
        }
}

// Performed at the cache by a read and a write below: the write goes below exactly when the
// operation changed a byte of the element, wherever that byte lies in it, for every size the copy
// takes (aligned, and misaligned read as single bytes). The same on the early and on the general
// path.
TEST(CacheFarAtomicEarly, TheElementIsWrittenBelowOnlyWhenABytesChanged)
{
    struct case_t
    {
        uint8_t size;
        uint64_t offset;
        int changed; // the operand's byte that differs from memory's, or -1 for none
    };
    const case_t cases[] = {
        {1, 0x10, -1}, {1, 0x10, 0},   {2, 0x20, -1},  {2, 0x20, 1},  {4, 0x40, -1}, {4, 0x40, 0},
        {4, 0x40, 3},  {8, 0x80, -1},  {8, 0x80, 7},   {8, 0x80, 4},  {16, 0x100, -1}, {16, 0x100, 15},
        {16, 0x100, 8}, {4, 0x41, -1}, {4, 0x41, 3},   {8, 0x8B, 6},  {2, 0x13, 1}, {32, 0x200, -1},
        {32, 0x200, 31}, {64, 0x240, -1}, {64, 0x240, 63}, {64, 0x240, 17},
    };
    for (const bool early : {true, false}) {
        Rig rig("top.bytes", 4, early);
        rig.inputs[3]->setValue(mn::Signal::Clear);
        for (const case_t& c : cases) {
            const std::string where = std::string(early ? "early" : "general") + " size " + std::to_string(c.size) +
                                      " at +0x" + std::to_string(c.offset) + " byte " + std::to_string(c.changed);
            const uint64_t address = kBase + c.offset;
            std::vector<uint8_t> before(c.size);
            for (uint32_t i = 0; i < c.size; ++i)
                before[i] = *rig.memory->getWriteStorage(address + i, nullptr);
            uint8_t operand[64] = {};
            std::memcpy(operand, before.data(), c.size);
            if (c.changed >= 0)
                operand[c.changed] ^= 0x5A;
            rig.recorder.calls.clear();
            const answer_t a = atomic_access(rig, far_atomic::atomic_swap, c.size, address, NS | 0x22, operand);
            EXPECT_TRUE(a.handled) << where;
            // Sizes past the operation's own are performed or refused as the request itself decides.
            const bool allowed = a.request_result == pv::Tx_Result::OK;
            if (c.size <= 16) {
                EXPECT_TRUE(allowed) << where;
            }
            uint32_t reads = 0, writes = 0;
            for (const std::vector<uint64_t>& call : rig.recorder.calls) {
                reads += call[1] == 'r';
                writes += call[1] == 'w';
            }
            EXPECT_EQ(reads, 1u) << where;
            EXPECT_EQ(writes, allowed && c.changed >= 0 ? 1u : 0u) << where;
            for (uint32_t i = 0; i < c.size; ++i)
                EXPECT_EQ(*rig.memory->getWriteStorage(address + i, nullptr), allowed ? operand[i] : before[i])
                    << where << " byte " << i;
            if (allowed) {
                EXPECT_TRUE(std::equal(before.begin(), before.end(), a.old.begin())) << where << ": old value";
            }
        }
        EXPECT_EQ(rig.cache->early_far_atomics(), early ? std::size(cases) : 0u);
    }
}

// Performed at the cache, a far atomic's read and write below carry its own attributes word for
// word: the address-routing bit and the payload kind taken out, the read asking for the tags and
// the write (no tag changed) not, the bufferable bit cleared for a port whose override is set;
// every other flag, the master and manager ids, the user bits and the extended id as they came.
TEST(CacheFarAtomicEarly, TheAccessesBelowCarryTheAtomicsOwnAttributes)
{
    constexpr uint32_t kRouted = 1u << 22, kTags = 1u << 25, kBufferable = 1u << 4;
    struct case_t
    {
        uint32_t flags;
        uint32_t master;
        uint32_t manager;
        uint64_t user;
        uint64_t extended;
        bool override_bufferable;
    };
    const case_t cases[] = {
        {NS | 0x22, 0, 0, 0, 0, false},
        {0x22, 7, 0, 0, 0, false},
        {NS | 0x22 | pv::MemoryAttributes::kPrivileged | pv::MemoryAttributes::kInstruction, 0x1234, 0x55, 0x9,
         0x8000000000000001ull, false},
        {NS | 0x22 | kRouted, 3, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x0123456789ABCDEFull, false},
        {NS | 0x22 | kTags, 0xFFFFFFFEu, 1, 0xF0000000F0ull, 42, false},
        {NS | 0x22 | kRouted | kTags | pv::MemoryAttributes::kAddressSpaceBit1, 9, 2, 0xA5A5A5A5u, 7, false},
        {NS | 0x12, 5, 0, 0x3, 0, false},
        {NS | 0x12 | kRouted, 5, 6, 0x3, 0xFFull, true},
        {NS | 0x22, 11, 12, 13, 14, true},
    };
    const uint8_t one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    for (const bool early : {true, false}) {
        Rig rig("top.attributes", 4, early);
        rig.inputs[3]->setValue(mn::Signal::Clear);
        uint64_t index = 0;
        for (const case_t& c : cases) {
            const std::string where = std::string(early ? "early" : "general") + " case " + std::to_string(index);
            rig.cache->engine().routing().bufferable_override = c.override_bufferable ? 1u : 0u;
            pv::MemoryAttributes a;
            a.flags = c.flags;
            a.masterId = c.master;
            a.extendedManagerId = c.manager;
            a.user = c.user;
            a.extendedId = c.extended;
            rig.recorder.calls.clear();
            const uint64_t address = kBase + 0x80 + 8 * index++;
            const uint64_t served = rig.cache->early_far_atomics();
            const answer_t answer = atomic_access(rig, far_atomic::atomic_add, 4, address, a, one);
            EXPECT_EQ(answer.request_result, pv::Tx_Result::OK) << where;
            EXPECT_EQ(rig.cache->early_far_atomics(), served + (early ? 1 : 0)) << where << ": served early";
            const uint32_t sent = (c.flags & ~kRouted) & ~(c.override_bufferable ? kBufferable : 0u);
            const uint64_t op = ACE::Default;
            const std::vector<uint64_t> read = {address, 'r', 4, op, 0, 1, sent | kTags, c.master, c.manager,
                                                c.user, c.extended};
            const std::vector<uint64_t> write = {address, 'w', 4, op, 0, 0, sent & ~kTags, c.master, c.manager,
                                                 c.user, c.extended};
            ASSERT_EQ(rig.recorder.calls.size(), 2u) << where << ": a read and a write below";
            EXPECT_EQ(std::vector<uint64_t>(rig.recorder.calls[0].begin(), rig.recorder.calls[0].begin() + 11), read)
                << where;
            EXPECT_EQ(std::vector<uint64_t>(rig.recorder.calls[1].begin(), rig.recorder.calls[1].begin() + 11), write)
                << where;
        }
    }
}

// A memory below whose next read throws instead of answering.
class throwing_port_t : public cache_test::engine_memory::port_t
{
public:
    using port_t::port_t;
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& a, cache::operation_record_t& op, uint64_t address,
                                 pv::bus_access_t& payload) override
    {
        if (throw_next) {
            throw_next = false;
            throw std::runtime_error("the memory below failed");
        }
        return port_t::sendReadAccess(a, op, address, payload);
    }
    bool throw_next = false;
};

// A far atomic whose read below throws leaves nothing of itself in the engine: no hazard record,
// no in-flight buffer. The next far atomic is then served as on an engine that never saw the
// first (early, on the early path), with the same answer and bytes on both paths.
TEST(CacheFarAtomicEarly, AThrowFromBelowLeavesNoRecordBehind)
{
    const uint8_t operand[8] = {7, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint64_t> nothing(6, 0); // both lists empty, no record of any kind
    for (const bool early : {true, false}) {
        const std::string where = early ? "early" : "general";
        Rig rig("top.throws", 4, early);
        rig.inputs[3]->setValue(mn::Signal::Clear);
        cache_test::engine_memory memory;
        throwing_port_t port(&memory, 0);
        cache::gcache_engine& engine = rig.cache->engine();
        engine.set_downstream_port(0, &port);
        // The entries CacheBaseCore takes for a one-beat far atomic.
        auto perform = [&](far_atomic::far_atomic_request_t& request) {
            cache::far_atomic_access_t fa;
            fa.request = &request;
            fa.attributes.flags = NS | 0x22;
            fa.address = kBase + 0x40;
            pv::Tx_Result result = pv::Tx_Result::ABORT;
            if (!early)
                return engine.component_far_atomic({}, 0, &fa);
            EXPECT_TRUE(engine.serve_far_atomic_below({}, 0, &fa, result)) << where << ": not served early";
            return result;
        };
        far_atomic::far_atomic_request_t first(far_atomic::atomic_add, false, true, operand, 4, 0);
        port.throw_next = true;
        EXPECT_THROW(perform(first), std::runtime_error) << where;
        EXPECT_FALSE(port.throw_next) << where << ": nothing was sent below";
        std::vector<uint64_t> left;
        cache_test::note_in_flight(engine, left);
        EXPECT_EQ(left, nothing) << where << ": lists and hazard records after the throw";
        far_atomic::far_atomic_request_t second(far_atomic::atomic_add, false, true, operand, 4, 0);
        EXPECT_EQ(perform(second), pv::Tx_Result::WONTPREFETCH) << where;
        EXPECT_TRUE(second.handled()) << where;
        EXPECT_EQ(second.get_result(), pv::Tx_Result::OK) << where;
        ASSERT_EQ(memory.log.size(), 2u) << where << ": the read and the write below";
        EXPECT_EQ(memory.bytes(1)[kBase + 0x40], 7u) << where;
        std::vector<uint64_t> after;
        cache_test::note_in_flight(engine, after);
        EXPECT_EQ(after, nothing) << where;
    }
}
