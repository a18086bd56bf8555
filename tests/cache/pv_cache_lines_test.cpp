// A processor-side cache that holds lines, driven through its upstream ports by several masters
// with non-shareable traffic: every byte read is the latest one written, memory after cleaning
// holds the model's image, the memory-type maps decide what memory sees, store-exclusives fail as
// the 48-bit generator of the C library says, and hits and misses are traced and counted.
#include "bus/far_atomic_request.h"
#include "bus/master/bus_master.h"
#include "bus/master/transaction_generator.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/pv_cache/pv_cache.h"
#include "cache/engine/tag_key.h"
#include "cache/engine/verbosity.h"
#include "outside/hobframework/hob.h"
#include "outside/hobframework/hob_vantor.h"
#include "tests/bus/endpoint_test_support.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/byte_beats.h"
#include "tests/vantor/vantor_json_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLine = 64;
constexpr uint64_t kMemorySize = 0x100000;
constexpr uint64_t kRefused = kMemorySize / 2; // memory refuses every access from here up
constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t EXCL = pv::MemoryAttributes::kExclusive;
constexpr uint32_t SYS = 3u << pv::MemoryAttributes::kShareabilityShift;

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// A storing cache of sets x ways lines of 64 bytes, memory below, four masters above.
struct Rig
{
    Rig(uint32_t sets, uint32_t ways, const mn::Params& params, mn::SimulationContext* context = nullptr,
        const char* name = "top.l1", uint32_t upstreamPorts = 4)
    {
        PVCache::construction_args_t a;
        a.sets = sets;
        a.ways = ways;
        a.line_length = kLine;
        a.upstream_ports = upstreamPorts;
        a.downstream_ports = 2;
        cache.reset(PVCache::make_cache(name, context, a, params));
        memory.reset(new pv::BusSlave("top.mem", nullptr, kMemorySize, 20, 0, 0));
        control.connect(memory->findPort("control"));
        control.setAccess(0, kMemorySize - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        control.setAccess(kRefused, kMemorySize - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
        cache->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
        for (uint32_t i = 0; i < 4; ++i) {
            masters[i].initDefault(i, ("m" + std::to_string(i)).c_str(), &owner, nullptr);
            masters[i].connect(cache->findPortIndexed("upstream", i));
        }
        peer.connect(cache->findPort("maintenance"));
        cache_test::connectBroadcastInputs(*cache, inputs, true);
        cache->controlPort().reset(0);
    }
    pv::Tx_Result access(uint32_t master, bool write, uint64_t address, uint32_t flags, uint8_t* data, uint32_t bytes,
                         uint32_t id = 0xFFFFFFFFu, uint32_t user = 0)
    {
        pv::MemoryAttributes a;
        a.flags = flags;
        a.masterId = id == 0xFFFFFFFFu ? master : id;
        a.extendedManagerId = user;
        return cache_test::byteBeats(masters[master], write, a, pv::access_head_t(), address, data, bytes);
    }
    // One 8-byte beat from a master that asks for direct access: the grant it was handed.
    pv::DMIDescriptor granted_read(uint32_t master, uint64_t address, uint32_t flags, uint8_t* data)
    {
        pv::MemoryAttributes a;
        a.flags = flags;
        a.masterId = master;
        pv::access_head_t head;
        pv::transaction_context_t context;
        pv::DMIDescriptor grant;
        uint8_t response = 0;
        context.data = data;
        context.beats = 1;
        context.response = &response;
        context.log2BeatSize = 3;
        context.dmiDescriptor = &grant;
        EXPECT_TRUE(masters[master].read(&a, &head, address, &context).isOK());
        return grant;
    }
    pv::DMIDescriptor granted_write(uint32_t master, uint64_t address, uint32_t flags, uint8_t* data)
    {
        pv::MemoryAttributes a;
        a.flags = flags;
        a.masterId = master;
        pv::access_head_t head;
        pv::transaction_context_t context;
        pv::DMIDescriptor grant;
        uint8_t response = 0;
        context.data = data;
        context.beats = 1;
        context.response = &response;
        context.log2BeatSize = 3;
        context.dmiDescriptor = &grant;
        EXPECT_TRUE(masters[master].write(&a, &head, address, context).isOK());
        return grant;
    }
    uint8_t* image(uint64_t address) { return memory->getWriteStorage(address, nullptr); }
    // Way `way` of the address's set holds its line under the given attributes, filled with `fill`.
    uint32_t put(uint64_t address, uint32_t way, uint32_t flags, bool dirty, uint8_t fill)
    {
        cache::gcache_engine& e = cache->engine();
        const uint32_t entry = (uint32_t(address / kLine) % e.geometry().sets) * e.geometry().ways + way;
        pv::MemoryAttributes a;
        a.flags = flags;
        e.fill_entry(entry, dirty, true, cache::tag_key_for(address, a.flags, a.flags, kLine - 1), a);
        std::memset(e.ram().data(entry), fill, kLine);
        return entry;
    }
    bool holds(uint64_t address) { return cache->engine().holds_line(cache::make_ns_addr(address, 1)); }
    const cache::stats_t& stats() { return cache->engine().stats(); }
    Xolt::v1::TraceSource& source(const char* name)
    {
        Xolt::v1::TraceSource* s = cache->debug_adapter().getComponentTrace().GetTraceSourceByName(name);
        EXPECT_NE(s, nullptr) << name;
        return *s;
    }

    std::unique_ptr<pv::CacheBaseCore> cache;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl control;
    Owner owner;
    pv::pvbusmaster_t masters[4];
    pv::PVCacheMaintenance peer;
    std::vector<std::unique_ptr<mn::Signal>> inputs;
};

// Seeded reads and writes of 1 to 64 bytes (misaligned, crossing lines) from four masters over 32
// lines, eight times the cache's 8 entries, each line of one memory type (write-back with every
// allocation hint, write-through, non-cacheable, system-shareable write-back): each read returns
// the model's bytes; maintenance and resets are mixed in; after clean-and-invalidate-all memory
// holds the model's image and no line is left.
TEST(PVCacheLines, SeededTrafficAgainstAFlatModel)
{
    const uint32_t types[] = {NS | 0xFF, NS | 0x77, NS | 0xBB, NS | 0x55, NS | 0xEE, NS | 0x66, NS | 0x22,
                              NS | SYS | 0xFF};
    for (const bool writeThrough : {false, true}) {
        SCOPED_TRACE(writeThrough ? "supports_wt" : "write-back only");
        mn::Params params;
        if (writeThrough)
            params["supports_wt"] = "true";
        Rig rig(4, 2, params);
        constexpr uint64_t base = 0x4000, span = 32 * kLine;
        std::mt19937 rng(64);
        std::vector<uint8_t> model(span);
        for (uint64_t i = 0; i < span; ++i)
            rig.image(base)[i] = model[i] = uint8_t(rng());
        for (int i = 0; i < 3000; ++i) {
            const uint32_t bytes = 1 + rng() % 64;
            const uint64_t offset = rng() % (span - bytes);
            // Each pair of lines has one type; accesses never cross into another pair.
            const uint64_t first = offset / (2 * kLine), last = (offset + bytes - 1) / (2 * kLine);
            if (first != last)
                continue;
            const uint32_t flags = types[first % 8];
            const uint32_t master = rng() % 4;
            std::vector<uint8_t> data(bytes);
            const uint32_t what = rng() % 100;
            if (what < 45) {
                for (uint8_t& b : data)
                    b = uint8_t(rng());
                ASSERT_TRUE(rig.access(master, true, base + offset, flags, data.data(), bytes).isOK()) << i;
                std::memcpy(&model[offset], data.data(), bytes);
            } else if (what < 97) {
                ASSERT_TRUE(rig.access(master, false, base + offset, flags, data.data(), bytes).isOK()) << i;
                ASSERT_EQ(0, std::memcmp(data.data(), &model[offset], bytes)) << i << " at " << offset;
            } else if (what < 98) {
                rig.peer.clean_and_invalidate_by_addr(base + offset, true);
            } else if (what < 99) {
                rig.peer.clean_all();
                if (rng() % 3 == 0)
                    rig.cache->controlPort().reset(0); // every line dropped, memory holds them all
            } else {
                rig.peer.clean_and_invalidate_by_set_way(uint32_t(rng() % 4), uint32_t(rng() % 2), true);
            }
        }
        const cache::stats_t& s = rig.stats();
        EXPECT_GT(s.read_hits, 100u);
        EXPECT_GT(s.read_misses, 100u);
        EXPECT_GT(s.write_hits, 50u);
        EXPECT_GT(s.write_misses, 50u);
        EXPECT_GT(s.read_misses_not_allocated, 50u);
        for (uint64_t line = 0; line < 32; ++line)
            if (types[(line / 2) % 8] & SYS) {
                EXPECT_FALSE(rig.holds(base + line * kLine)) << "system-shareable line " << line;
            }
        rig.peer.clean_and_invalidate_all();
        EXPECT_EQ(0, std::memcmp(rig.image(base), model.data(), span));
        for (uint64_t line = 0; line < 32; ++line)
            EXPECT_FALSE(rig.holds(base + line * kLine)) << line;
    }
}

// One 8-byte read and one 8-byte write of a fresh line for each memory type and parameter set:
// whether the line is held afterwards and whether memory took the written bytes at once.
TEST(PVCacheLines, MemoryTypeMapsAsMemorySeesThem)
{
    struct Case
    {
        const char* what;
        const char* param; // a boolean parameter, or null
        bool value;
        uint32_t type;     // inner and outer nibble
        bool readAllocates, writeAllocates, writeReachesMemory;
    };
    const Case cases[] = {
        {"write-back, read and write allocate", nullptr, false, 0xFF, true, true, false},
        {"write-back, read allocate only", nullptr, false, 0x77, true, false, true},
        {"write-back, write allocate only", nullptr, false, 0xBB, false, true, false},
        {"write-back, read allocate (code 5)", nullptr, false, 0x55, true, false, true},
        {"write-back, write allocate (code 9)", nullptr, false, 0x99, false, true, false},
        {"write-through without support: not cacheable", nullptr, false, 0xEE, false, false, true},
        {"write-through", "supports_wt", true, 0xEE, true, true, true},
        {"write-through, read allocate only", "supports_wt", true, 0x66, true, false, true},
        {"non-cacheable", "supports_wt", true, 0x22, false, false, true},
        {"hints ignored", "ignore_allocation_hints", true, 0x55, true, true, false},
        {"hints ignored, code 9", "ignore_allocation_hints", true, 0x99, true, true, false},
        {"no read allocation", "supports_ra", false, 0xFF, false, true, false},
        {"no write allocation", "supports_wa", false, 0xFF, true, false, true},
        {"always buffered", "is_always_buffered", true, 0xEE, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mn::Params params;
        if (c.param != nullptr)
            params[c.param] = c.value ? "true" : "false";
        Rig rig(4, 2, params);
        const uint32_t flags = NS | c.type;
        uint8_t out[8] = {};
        std::memset(rig.image(0x8000), 0x11, 0x100);
        ASSERT_TRUE(rig.access(0, false, 0x8000, flags, out, 8).isOK());
        EXPECT_EQ(out[3], 0x11);
        EXPECT_EQ(rig.holds(0x8000), c.readAllocates);
        uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(rig.access(1, true, 0x8040, flags, in, 8).isOK());
        EXPECT_EQ(rig.holds(0x8040), c.writeAllocates);
        EXPECT_EQ(rig.image(0x8040)[7] == 8, c.writeReachesMemory);
        ASSERT_TRUE(rig.access(2, false, 0x8040, flags, out, 8).isOK());
        EXPECT_EQ(0, std::memcmp(out, in, 8));
        rig.peer.clean_all();
        EXPECT_EQ(rig.image(0x8040)[7], 8) << "memory after cleaning";
    }
}

// A system-shareable cacheable request never allocates, on any path: its bytes are memory's, and a
// later write of memory below the cache is what the next read sees.
TEST(PVCacheLines, SystemShareableRequestsNeverAllocate)
{
    Rig rig(4, 2, {});
    std::memset(rig.image(0x9000), 0x21, kLine);
    uint8_t out[8] = {};
    ASSERT_TRUE(rig.access(0, false, 0x9000, NS | SYS | 0xFF, out, 8).isOK());
    EXPECT_EQ(out[0], 0x21);
    EXPECT_FALSE(rig.holds(0x9000));
    uint8_t in[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(rig.access(1, true, 0x9008, NS | SYS | 0xFF, in, 8).isOK());
    EXPECT_FALSE(rig.holds(0x9000));
    EXPECT_EQ(rig.image(0x9008)[0], 9) << "the write went to memory";
    rig.image(0x9000)[0] = 0x42;
    ASSERT_TRUE(rig.access(2, false, 0x9000, NS | SYS | 0xFF, out, 8).isOK());
    EXPECT_EQ(out[0], 0x42) << "memory's byte, never a stale line's";
    EXPECT_EQ(rig.stats().read_misses, 0u);
    EXPECT_EQ(rig.stats().read_misses_not_allocated, 2u);
    EXPECT_EQ(rig.stats().write_misses_not_allocated, 1u);
}

// Fills that fail: a read is answered with the failure; a write-allocate miss follows
// ignore_abort_on_wa / imprecise_abort_on_wa; nothing is allocated and no data is lost.
TEST(PVCacheLines, FailedFillsFollowTheAbortSettings)
{
    struct Case
    {
        const char* param;
        pv::Tx_Result write;
        uint32_t imprecise;
    };
    const Case cases[] = {
        {nullptr, pv::Tx_Result::ABORT, 0},
        {"ignore_abort_on_wa", pv::Tx_Result::ABORT, 0}, // the write below fails too
        {"imprecise_abort_on_wa", pv::Tx_Result::OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param != nullptr ? c.param : "neither");
        mn::Params params;
        if (c.param != nullptr)
            params[c.param] = "true";
        Rig rig(4, 2, params);
        auto& pv = dynamic_cast<PVCache::ZeroAndNonZeroCache<cache::GCache<PVCache::my_cache_policies>>&>(*rig.cache);
        uint8_t out[8] = {};
        EXPECT_EQ(rig.access(0, false, kRefused + 0x40, NS | 0xFF, out, 8), pv::Tx_Result::ABORT);
        EXPECT_FALSE(rig.holds(kRefused + 0x40));
        // Bytes of the line's later beats fail too: memory refused the whole line.
        EXPECT_EQ(rig.access(0, false, kRefused + 0x40 + 0x22, NS | 0xFF, out, 8), pv::Tx_Result::ABORT);
        uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(rig.access(1, true, kRefused + 0x80, NS | 0xFF, in, 8), c.write);
        EXPECT_FALSE(rig.holds(kRefused + 0x80));
        EXPECT_EQ(pv.imprecise_aborts(), c.imprecise);
        EXPECT_EQ(rig.stats().line_buffer_service_failed, 3u);
    }
    // ignore_abort_on_wa with memory that takes writes but refuses reads: the write reaches memory.
    mn::Params params;
    params["ignore_abort_on_wa"] = "true";
    Rig rig(4, 2, params);
    rig.control.setAccess(0xA000, 0xAFFF, pv::ACCESSTYPE_READ, pv::ACCESSMODE_ABORT);
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(rig.access(1, true, 0xA010, NS | 0xFF, in, 8).isOK());
    EXPECT_EQ(0, std::memcmp(rig.image(0xA010), in, 8));
    EXPECT_FALSE(rig.holds(0xA000));
}

// Exclusive load / store-exclusive retry loops of four masters incrementing one shared counter: with
// no failures injected the counter ends exact; with 50 % injected every outcome matches the C
// library's 48-bit generator (seeded with the family's start state, two draws per check), which
// starts again at a reset.
TEST(PVCacheLines, StoreExclusiveRetryLoopsAndInjectedFailures)
{
    for (const uint32_t percent : {0u, 50u}) {
        SCOPED_TRACE(percent);
        mn::Params params;
        params["percent_of_stexes_to_fail"] = std::to_string(percent);
        Rig rig(4, 2, params);
        std::memset(rig.image(0xB000), 0, kLine);
        unsigned short state[3] = {0x330E, 0xABCD, 0x1234};
        unsigned short saved[3];
        std::memcpy(saved, seed48(state), sizeof saved);
        auto expected_pass = [&]() {
            const uint32_t x1 = uint32_t(lrand48());
            (void)lrand48();
            unsigned short now[3];
            std::memcpy(now, seed48(state), sizeof now); // reads the state back ...
            seed48(now);                                  // ... and keeps it
            const uint64_t x2 = uint64_t(now[0]) | uint64_t(now[1]) << 16 | uint64_t(now[2]) << 32;
            const uint32_t v = x1 | uint32_t(x2 & 0x80000000u);
            return v % 100 >= percent;
        };
        uint32_t increments = 0, failures = 0;
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                // A reset puts the generator back at its start, the lines and monitors gone.
                rig.peer.clean_and_invalidate_all();
                rig.cache->controlPort().reset(0);
                seed48(state);
                state[0] = 0x330E, state[1] = 0xABCD, state[2] = 0x1234;
                seed48(state);
            }
            for (int i = 0; i < 40; ++i) {
                const uint32_t master = uint32_t(i) % 4;
                for (;;) {
                    uint8_t value[4];
                    ASSERT_TRUE(rig.access(master, false, 0xB000, NS | EXCL | 0xFF, value, 4).isOK());
                    uint32_t v;
                    std::memcpy(&v, value, 4);
                    ++v;
                    std::memcpy(value, &v, 4);
                    const pv::Tx_Result r = rig.access(master, true, 0xB000, NS | EXCL | 0xFF, value, 4);
                    const bool pass = percent == 0 || expected_pass();
                    if (r.isOK()) {
                        ASSERT_TRUE(pass) << "passed where the generator fails it";
                        ++increments;
                        break;
                    }
                    ASSERT_EQ(r, pv::Tx_Result::EXCLUSIVEABORT);
                    ASSERT_FALSE(pass) << "failed where the generator passes it";
                    ++failures;
                }
            }
        }
        seed48(saved);
        uint8_t value[4];
        ASSERT_TRUE(rig.access(0, false, 0xB000, NS | 0xFF, value, 4).isOK());
        uint32_t v;
        std::memcpy(&v, value, 4);
        EXPECT_EQ(v, 80u) << "the second round went on from memory's cleaned value";
        EXPECT_EQ(increments, 80u);
        const cache::stats_t& st = rig.stats();
        EXPECT_EQ(st.stex_passed_same_range + st.stex_passed_other_range, increments);
        EXPECT_EQ(st.stex_failed, failures);
        EXPECT_EQ(st.stex_without_monitor, 0u);
        if (percent == 0)
            EXPECT_EQ(failures, 0u);
        else
            EXPECT_GT(failures, 20u);
        rig.peer.clean_and_invalidate_all();
        std::memcpy(&v, rig.image(0xB000), 4);
        EXPECT_EQ(v, 80u);
    }
}

// A store-exclusive without a monitor, and one after another master's store to the line, fail
// without writing; a plain store of another master clears the monitor.
TEST(PVCacheLines, StoresClearMonitorsAndStrayStoreExclusivesFail)
{
    Rig rig(4, 2, {});
    std::memset(rig.image(0xC000), 0x5A, kLine);
    uint8_t v[4] = {1, 2, 3, 4};
    EXPECT_EQ(rig.access(0, true, 0xC000, NS | EXCL | 0xFF, v, 4), pv::Tx_Result::EXCLUSIVEABORT)
        << "a miss never stores exclusively";
    EXPECT_FALSE(rig.holds(0xC000));
    uint8_t r[4];
    ASSERT_TRUE(rig.access(0, false, 0xC000, NS | 0xFF, r, 4).isOK());
    EXPECT_EQ(rig.access(0, true, 0xC000, NS | EXCL | 0xFF, v, 4), pv::Tx_Result::EXCLUSIVEABORT) << "no monitor";
    ASSERT_TRUE(rig.access(0, false, 0xC000, NS | EXCL | 0xFF, r, 4).isOK());
    uint8_t other[4] = {7, 7, 7, 7};
    ASSERT_TRUE(rig.access(1, true, 0xC020, NS | 0xFF, other, 4).isOK()) << "another master's store to the line";
    EXPECT_EQ(rig.access(0, true, 0xC000, NS | EXCL | 0xFF, v, 4), pv::Tx_Result::EXCLUSIVEABORT);
    ASSERT_TRUE(rig.access(2, false, 0xC000, NS | 0xFF, r, 4).isOK());
    EXPECT_EQ(r[0], 0x5A) << "nothing stored";
    ASSERT_TRUE(rig.access(0, false, 0xC000, NS | EXCL | 0xFF, r, 4).isOK());
    EXPECT_TRUE(rig.access(0, true, 0xC000, NS | EXCL | 0xFF, v, 4).isOK());
    ASSERT_TRUE(rig.access(3, false, 0xC000, NS | 0xFF, r, 4).isOK());
    EXPECT_EQ(0, std::memcmp(r, v, 4));
    EXPECT_EQ(rig.stats().stex_without_monitor, 2u);
    // A manager whose identity has a user word: its own exclusive load lets its store-exclusive pass,
    // another manager of the same master id has no monitor.
    ASSERT_TRUE(rig.access(1, false, 0xC000, NS | EXCL | 0xFF, r, 4, 1, 0x77).isOK());
    EXPECT_EQ(rig.access(1, true, 0xC000, NS | EXCL | 0xFF, v, 4, 1, 0x76), pv::Tx_Result::EXCLUSIVEABORT);
    const uint8_t w[4] = {0xC, 0xD, 0xE, 0xF};
    std::memcpy(v, w, 4);
    EXPECT_TRUE(rig.access(1, true, 0xC000, NS | EXCL | 0xFF, v, 4, 1, 0x77).isOK());
    ASSERT_TRUE(rig.access(3, false, 0xC000, NS | 0xFF, r, 4).isOK());
    EXPECT_EQ(0, std::memcmp(r, w, 4));
}

// CACHE_READ_HIT / CACHE_READ_MISS / CACHE_WRITE_HIT / CACHE_WRITE_MISS fields and the counters.
TEST(PVCacheLines, HitAndMissTracesAndCounters)
{
    Rig rig(4, 2, {});
    bus_test::TraceRecorder readHit(rig.source("CACHE_READ_HIT")), readMiss(rig.source("CACHE_READ_MISS"));
    bus_test::TraceRecorder writeHit(rig.source("CACHE_WRITE_HIT")), writeMiss(rig.source("CACHE_WRITE_MISS"));
    bus_test::TraceRecorder afterRead(rig.source("entry_after_read")), afterWrite(rig.source("entry_after_write"));
    // The miss and hit latencies, the two words after the seven parameter latencies.
    rig.cache->engine().latencies().set_latency(7, 100);
    rig.cache->engine().latencies().set_latency(8, 3);
    uint8_t b[8] = {};
    ASSERT_TRUE(rig.access(0, false, 0xD000, NS | 0xFF, b, 8, 0x31).isOK()); // miss, allocated
    ASSERT_TRUE(rig.access(1, false, 0xD008, NS | 0xFF, b, 8, 0x32).isOK()); // hit
    ASSERT_TRUE(rig.access(2, true, 0xD010, NS | 0xFF, b, 8, 0x33).isOK());  // hit
    ASSERT_TRUE(rig.access(3, true, 0xD100, NS | 0x55, b, 8, 0x34).isOK());  // miss, not allocated
    ASSERT_TRUE(rig.access(3, false, 0xD140, NS | 0x99, b, 8, 0x35).isOK()); // miss, not allocated
    ASSERT_TRUE(rig.access(3, false, 0xD180, NS | 0x22, b, 8, 0x36).isOK()); // not looked up
    ASSERT_EQ(readMiss.events.size(), 2u);
    EXPECT_EQ(readMiss.events[0].u(2), 0x31u) << "MASTER_ID";
    EXPECT_EQ(readMiss.events[0].u(0), 0u) << "IS_SHARED";
    EXPECT_EQ(readMiss.events[0].u(1), 0u) << "IS_PRELOAD";
    EXPECT_EQ(readMiss.events[1].u(2), 0x35u);
    EXPECT_EQ(readMiss.events[0].u(3), 100u) << "LATENCY";
    EXPECT_EQ(readMiss.events[0].u(4), 0x31u) << "MANAGER_ID_64";
    ASSERT_EQ(readHit.events.size(), 1u);
    EXPECT_EQ(readHit.events[0].u(2), 0x32u);
    EXPECT_EQ(readHit.events[0].u(3), 3u);
    ASSERT_EQ(writeHit.events.size(), 1u);
    EXPECT_EQ(writeHit.events[0].u(2), 0x33u);
    ASSERT_EQ(writeMiss.events.size(), 1u);
    EXPECT_EQ(writeMiss.events[0].u(2), 0x34u);
    EXPECT_EQ(writeMiss.events[0].u(3), 100u);
    // The line after each access that used it: the allocating read, the hit, the write hit.
    ASSERT_EQ(afterRead.events.size(), 2u);
    ASSERT_EQ(afterWrite.events.size(), 1u);
    const uint64_t entry = afterRead.events[0].u(0);
    EXPECT_EQ(entry / 2, (0xD000u / kLine) % 4) << "an entry of the line's set";
    EXPECT_EQ(afterRead.events[0].u(1), 0xD000u) << "entry_begin_address";
    EXPECT_EQ(afterRead.events[0].u(2), 1u) << "NS";
    EXPECT_EQ(afterRead.events[0].u(4), uint64_t(ACE::ReadNoSnoop));
    EXPECT_EQ(afterRead.events[0].u(6), 0u) << "clean";
    EXPECT_EQ(afterRead.events[0].u(7), 0xD000u) << "trans_begin_address";
    EXPECT_EQ(afterRead.events[1].u(0), entry);
    EXPECT_EQ(afterRead.events[1].u(7), 0xD008u);
    EXPECT_EQ(afterWrite.events[0].u(0), entry);
    EXPECT_EQ(afterWrite.events[0].u(3), uint64_t(ACE::WriteNoSnoop));
    EXPECT_EQ(afterWrite.events[0].u(4), 0xD010u);
    const cache::stats_t& s = rig.stats();
    EXPECT_EQ(s.read_hits, 1u);
    EXPECT_EQ(s.read_misses, 1u);
    EXPECT_EQ(s.read_misses_not_allocated, 1u);
    EXPECT_EQ(s.write_hits, 1u);
    EXPECT_EQ(s.write_misses, 0u);
    EXPECT_EQ(s.write_misses_not_allocated, 1u);
}

// Far adds from a master on lines of each kind: held write-back (carried out on the line, memory
// unchanged until cleaned), write-back without write allocation and not held (carried out below),
// held write-through (line and memory), and a write-allocating miss (the line fetched, then the add).
TEST(PVCacheLines, FarAtomicsOnHeldLines)
{
    struct Case
    {
        const char* what;
        bool writeThrough;
        uint32_t type;
        bool readFirst;
        bool memoryAtOnce, heldAfter;
    };
    const Case cases[] = {
        {"held write-back line", false, 0xFF, true, false, true},
        {"write-back, no write allocation, not held", false, 0x77, false, true, false},
        {"held write-through line", true, 0xEE, true, true, true},
        {"write-allocating miss", false, 0xBB, false, false, true},
    };
    std::mt19937 rng(6464);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mn::Params params;
        if (c.writeThrough)
            params["supports_wt"] = "true";
        Rig rig(4, 2, params);
        pv::BusMasterImpl cpu("top.cpu64.pvbusmaster", nullptr);
        cpu.pvbus_m.connect(rig.cache->findPortIndexed("upstream", 3));
        for (const uint32_t size : {1u, 4u, 8u}) {
            SCOPED_TRACE(size);
            const uint64_t address = 0xE000 + size * 0x100 + 0x18;
            uint8_t before[8], operand[8], after[8];
            for (uint32_t i = 0; i < 8; ++i) {
                before[i] = uint8_t(rng());
                operand[i] = uint8_t(rng());
            }
            std::memcpy(rig.image(address), before, 8);
            std::memcpy(after, before, 8);
            unsigned carry = 0;
            for (uint32_t i = 0; i < size; ++i) {
                const unsigned v = unsigned(before[i]) + operand[i] + carry;
                after[i] = uint8_t(v);
                carry = v >> 8;
            }
            uint8_t seen[8];
            if (c.readFirst) {
                ASSERT_TRUE(rig.access(0, false, address, NS | c.type, seen, 8).isOK());
            }
            far_atomic::far_atomic_request_t request(far_atomic::atomic_add, false, true, operand, uint8_t(size), 0);
            pv::MemoryAttributes a;
            a.flags = NS | c.type;
            a.setPayloadKind(pv::PayloadFarAtomic);
            cpu.channelMaster().userPayloadAccess(sizeof request, &request, a, address, nullptr, 0);
            ASSERT_TRUE(request.handled());
            EXPECT_TRUE(request.get_result().isOK());
            EXPECT_EQ(0, std::memcmp(request.oldValue, before, size)) << "the old value";
            EXPECT_EQ(rig.holds(address), c.heldAfter);
            EXPECT_EQ(0, std::memcmp(rig.image(address), c.memoryAtOnce ? after : before, 8)) << "memory at once";
            ASSERT_TRUE(rig.access(1, false, address, NS | c.type, seen, 8).isOK());
            EXPECT_EQ(0, std::memcmp(seen, after, 8)) << "read back";
            rig.peer.clean_all();
            EXPECT_EQ(0, std::memcmp(rig.image(address), after, 8)) << "memory after cleaning";
        }
    }
}

// Crafted clashes met by non-shareable requests at verbosity 2: a line held inner shareable that a
// non-shareable read hits is reported, marked and served; a line held clean non-secure while the
// secure copy of the same address is dirty raises the S/NS warning on the hit.
TEST(PVCacheLines, MixedAttributesAndSecurityAliasesAreReported)
{
    const int saved = cache::verbosity_level;
    cache::verbosity_level = 2;
    Rig rig(4, 2, {});
    bus_test::TraceRecorder mixed(rig.source("ERROR_MIXED_ATTRIBUTES_LINE"));
    bus_test::TraceRecorder alias(rig.source("ArchMsg.Warning.ns_s_dirty_hit"));
    std::ostringstream errors;
    rig.cache->engine().set_error_stream(&errors);

    const uint32_t shared = rig.put(0xF000, 0, NS | 0x1FF, false, 0x3C);
    uint8_t out[8] = {};
    ASSERT_TRUE(rig.access(1, false, 0xF008, NS | 0xFF, out, 8).isOK());
    EXPECT_EQ(out[0], 0x3C) << "served from the line it hit";
    ASSERT_EQ(mixed.events.size(), 1u);
    EXPECT_EQ(mixed.events[0].u(0), shared);
    EXPECT_EQ(mixed.events[0].u(1), 0x8000000000000000ull | 0xF000);
    EXPECT_NE(errors.str().find("top.l1-entry" + std::to_string(shared) +
                                ": Mismatch in transaction from upstream port1 and an existing entry in the cache"),
              std::string::npos)
        << errors.str();
    EXPECT_EQ(rig.stats().mixed_attribute_lines, 1u);

    const uint32_t clean = rig.put(0xF040, 0, NS | 0xFF, false, 0x11);
    const uint32_t dirty = rig.put(0xF040, 1, 0xFF, true, 0x22);
    ASSERT_TRUE(rig.access(2, false, 0xF040, NS | 0xFF, out, 8).isOK());
    EXPECT_EQ(out[0], 0x11) << "the non-secure copy";
    ASSERT_EQ(alias.events.size(), 1u);
    EXPECT_EQ(alias.events[0].u(0), 0xF040u) << "PADDR";
    const std::vector<uint64_t> indices = {alias.events[0].u(1), alias.events[0].u(3)};
    EXPECT_NE(std::find(indices.begin(), indices.end(), clean), indices.end());
    EXPECT_NE(std::find(indices.begin(), indices.end(), dirty), indices.end());
    cache::verbosity_level = saved;
}

// The S/NS report whichever way of the set holds either copy: the requester's own copy serves
// the read, and only a pair with a dirty copy is reported (once per hit); a line held under one
// state alone is never reported.
TEST(PVCacheLines, SecurityAliasIsFoundInEitherWayOrder)
{
    struct Case
    {
        int nsWay, sWay; // -1: that copy is not held
        bool nsDirty, sDirty, secureRead;
        uint32_t reports;
    };
    const Case cases[] = {
        {0, 1, false, true, false, 1}, {1, 0, false, true, false, 1}, {1, 0, true, false, true, 1},
        {0, 1, true, false, true, 1},  {0, 1, false, false, false, 0}, {1, 0, false, false, true, 0},
        {1, -1, true, false, false, 0}, {-1, 0, false, true, true, 0}, {0, 1, true, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ns way " << c.nsWay << ", s way " << c.sWay << ", ns dirty " << c.nsDirty
                                        << ", s dirty " << c.sDirty << ", secure read " << c.secureRead);
        Rig rig(4, 2, {});
        bus_test::TraceRecorder alias(rig.source("ArchMsg.Warning.ns_s_dirty_hit"));
        if (c.nsWay >= 0)
            rig.put(0x3080, uint32_t(c.nsWay), NS | 0xFF, c.nsDirty, 0x55);
        if (c.sWay >= 0)
            rig.put(0x3080, uint32_t(c.sWay), 0xFF, c.sDirty, 0xAA);
        std::memset(rig.image(0x3080), 0x77, 8);
        uint8_t out[8] = {};
        ASSERT_TRUE(rig.access(1, false, 0x3088, (c.secureRead ? 0u : NS) | 0xFF, out, 8).isOK());
        const bool own = c.secureRead ? c.sWay >= 0 : c.nsWay >= 0;
        EXPECT_EQ(out[0], own ? (c.secureRead ? 0xAA : 0x55) : 0x77) << "the requester's own copy, else memory";
        EXPECT_EQ(alias.events.size(), c.reports);
        EXPECT_EQ(rig.stats().security_alias_hits, c.reports);
        if (c.reports == 1 && !alias.events.empty()) {
            EXPECT_EQ(alias.events[0].u(0), 0x3080u) << "PADDR";
        }
    }
}

// Single beats of 1 to 8 bytes at offsets around the boundary of two held lines: a beat inside one
// line is served from that line (read, written, or read exclusive) as one hit; a beat across the
// boundary is refused whole (ABORT, EXCLUSIVEABORT when exclusive) before any line is looked up,
// and changes neither line.
TEST(PVCacheLines, SingleBeatsInsideALineAreServedAndBeatsAcrossOneAreRefused)
{
    constexpr uint64_t kFirst = 0x2000, kSecond = kFirst + kLine;
    enum Kind { kRead, kWrite, kExclusiveRead };
    for (const Kind kind : {kRead, kWrite, kExclusiveRead}) {
        for (uint32_t log2 = 0; log2 <= 3; ++log2) {
            const uint32_t size = 1u << log2;
            for (uint64_t address = kSecond - 12; address <= kSecond + 4; address += 2) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << size << " bytes at 0x" << std::hex
                                                << address);
                Rig rig(4, 2, {});
                const uint32_t first = rig.put(kFirst, 0, NS | 0xFF, false, 0xA1);
                const uint32_t second = rig.put(kSecond, 0, NS | 0xFF, false, 0xB2);
                ASSERT_NE(first, second);
                const bool inside = (address / kLine) == ((address + size - 1) / kLine);
                std::vector<uint8_t> data(size, 0x5C);
                pv::MemoryAttributes a;
                a.flags = NS | 0xFF | (kind == kExclusiveRead ? EXCL : 0u);
                a.masterId = 1;
                pv::access_head_t head;
                pv::transaction_context_t context;
                uint8_t response = 0xEE;
                context.data = data.data();
                context.beats = 1;
                context.response = &response;
                context.log2BeatSize = log2;
                const pv::Tx_Result r = kind == kWrite ? rig.masters[1].write(&a, &head, address, context)
                                                       : rig.masters[1].read(&a, &head, address, &context);
                std::vector<uint8_t> lines(rig.cache->engine().ram().data(first),
                                           rig.cache->engine().ram().data(first) + kLine);
                lines.insert(lines.end(), rig.cache->engine().ram().data(second),
                             rig.cache->engine().ram().data(second) + kLine);
                const cache::stats_t& s = rig.stats();
                const uint64_t hits = s.read_hits + s.write_hits;
                const uint64_t misses = s.read_misses + s.write_misses + s.read_misses_not_allocated +
                                        s.write_misses_not_allocated;
                EXPECT_EQ(misses, 0u);
                if (!inside) {
                    EXPECT_EQ(r.raw(), pv::Tx_Result(kind == kExclusiveRead ? pv::Tx_Result::EXCLUSIVEABORT
                                                                            : pv::Tx_Result::ABORT)
                                           .raw());
                    EXPECT_EQ(hits, 0u) << "refused before any line is looked up";
                    for (uint64_t i = 0; i < 2 * kLine; ++i)
                        ASSERT_EQ(lines[i], i < kLine ? 0xA1 : 0xB2) << "byte " << i << " of the two lines";
                    continue;
                }
                ASSERT_TRUE(r.isOK());
                EXPECT_EQ(hits, 1u);
                const uint8_t held = address < kSecond ? 0xA1 : 0xB2;
                for (uint64_t i = 0; i < 2 * kLine; ++i) {
                    const uint64_t at = kFirst + i;
                    const bool written = kind == kWrite && at >= address && at < address + size;
                    ASSERT_EQ(lines[i], written ? 0x5C : (i < kLine ? 0xA1 : 0xB2)) << "byte " << i << " of the two lines";
                }
                if (kind != kWrite) {
                    for (uint32_t i = 0; i < size; ++i)
                        ASSERT_EQ(data[i], held) << "byte " << i << " read";
                }
            }
        }
    }
}

// Accesses of several 8-byte beats handed over whole, inside one line or across two: a read misses
// and fills each line it touches and returns memory's bytes, the same read again hits them, a write
// lands in the held lines and reads back, and every beat is answered OK each time.
TEST(PVCacheLines, WholeAccessesInsideALineOrAcrossTwoAreServedLineByLine)
{
    struct Case
    {
        uint64_t offset; // from the first line
        uint32_t beats;
        uint32_t lines;  // lines the access touches
    };
    const Case cases[] = {{0, 8, 1}, {8, 2, 1}, {0x28, 3, 1}, {0x30, 4, 2}, {0x38, 2, 2}, {0, 16, 2}, {0x20, 12, 2}};
    constexpr uint64_t kFirst = 0x4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.beats << " beats at offset 0x" << std::hex << c.offset);
        Rig rig(4, 2, {});
        for (uint64_t i = 0; i < 3 * kLine; ++i)
            rig.image(kFirst + i)[0] = uint8_t(i * 7 + 3);
        const uint64_t address = kFirst + c.offset;
        auto whole = [&](bool write, uint8_t* data, uint8_t* responses) {
            pv::MemoryAttributes a;
            a.flags = NS | 0xFF;
            pv::access_head_t head;
            pv::transaction_context_t context;
            context.data = data;
            context.beats = c.beats;
            context.response = responses;
            context.log2BeatSize = 3;
            std::fill(responses, responses + c.beats, uint8_t(0xEE));
            return write ? rig.masters[0].write(&a, &head, address, context)
                         : rig.masters[0].read(&a, &head, address, &context);
        };
        const uint8_t ok = pv::Tx_Result(pv::Tx_Result::OK).asResponseByte();
        std::vector<uint8_t> data(8 * c.beats, 0), responses(c.beats);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "missing" : "held");
            std::fill(data.begin(), data.end(), 0);
            ASSERT_TRUE(whole(false, data.data(), responses.data()).isOK());
            for (uint32_t i = 0; i < c.beats; ++i)
                EXPECT_EQ(responses[i], ok) << "beat " << i;
            for (uint64_t i = 0; i < data.size(); ++i)
                ASSERT_EQ(data[i], uint8_t((c.offset + i) * 7 + 3)) << "byte " << i;
            EXPECT_EQ(rig.stats().read_misses, c.lines);
            EXPECT_EQ(rig.stats().read_hits, pass == 0 ? 0u : c.lines);
        }
        std::vector<uint8_t> written(data.size());
        for (uint64_t i = 0; i < written.size(); ++i)
            written[i] = uint8_t(0xC0 ^ i);
        ASSERT_TRUE(whole(true, written.data(), responses.data()).isOK());
        for (uint32_t i = 0; i < c.beats; ++i)
            EXPECT_EQ(responses[i], ok) << "written beat " << i;
        EXPECT_EQ(rig.stats().write_hits, c.lines);
        ASSERT_TRUE(whole(false, data.data(), responses.data()).isOK());
        EXPECT_EQ(data, written);
    }
}

// Preloads through the maintenance port: a read preload of allocating write-back memory brings the
// line in (memory's bytes), of non-cacheable or non-allocating memory it answers WONTPREFETCH and
// brings nothing; a unique preload of a held write-back line answers OK and writes nothing.
TEST(PVCacheLines, PreloadsBringLinesIn)
{
    Rig rig(4, 2, {});
    std::memset(rig.image(0x7000), 0x6B, 0x200);
    auto preload = [&](uint64_t address, uint32_t flags, bool write) {
        pv::MemoryAttributes a;
        a.flags = flags;
        uint64_t user = 0;
        return rig.peer.preload(a, address, write, user);
    };
    EXPECT_EQ(preload(0x7000, NS | 0xFF, false), pv::Tx_Result::OK);
    EXPECT_TRUE(rig.holds(0x7000));
    EXPECT_EQ(preload(0x7040, NS | 0x22, false), pv::Tx_Result::WONTPREFETCH);
    EXPECT_FALSE(rig.holds(0x7040));
    EXPECT_EQ(preload(0x7080, NS | 0x99, false), pv::Tx_Result::WONTPREFETCH) << "no read allocation";
    EXPECT_FALSE(rig.holds(0x7080));
    EXPECT_EQ(preload(0x7000, NS | 0xFF, true), pv::Tx_Result::OK) << "unique preload of a held line";
    uint8_t out[8];
    ASSERT_TRUE(rig.access(0, false, 0x7000, NS | 0xFF, out, 8).isOK());
    EXPECT_EQ(out[5], 0x6B);
    EXPECT_EQ(rig.stats().read_hits, 1u) << "the read found the preloaded line";
}

// Plain read hits hand the requester the line's storage, which the cache's own later writes keep
// current; the grant goes with the line, and none is handed out while a hit or entry source is
// listened to, for an exclusive read, or to a port past 47 (a 64-port cache), which is served all
// the same.
TEST(PVCacheLines, ReadHitsGrantTheLineUntilItGoes)
{
    Rig rig(4, 2, {}, nullptr, "top.l1", 64);
    cache::gcache_engine& e = rig.cache->engine();
    for (uint32_t i = 0; i < kLine; ++i)
        rig.image(0xE000)[i] = uint8_t(0x40 + i);
    uint8_t out[8];
    ASSERT_TRUE(rig.access(0, false, 0xE000, NS | 0xFF, out, 8).isOK()); // fills the line
    uint8_t data[8];
    pv::bus_access_t x;
    auto ask = [&](uint32_t port, uint64_t address, uint32_t flags) {
        x = pv::bus_access_t{};
        x.beatLog2 = 3;
        x.beatCount = 1;
        x.data = data;
        x.grantRequested = 1;
        std::memset(data, 0, sizeof data);
        cache::line_piece_t piece;
        piece.address = address;
        piece.access = &x;
        piece.attributes.flags = flags;
        piece.attributes.masterId = port;
        return e.component_read_line(cache::component_entry_state_t{}, port, &piece);
    };
    ASSERT_TRUE(ask(1, 0xE008, NS | 0xFF).isOK());
    EXPECT_EQ(data[0], 0x48);
    ASSERT_NE(x.readGrant, nullptr) << "a plain hit is granted";
    EXPECT_EQ(x.grantFirst, 0xE000u);
    EXPECT_EQ(x.grantLast, 0xE03Fu);
    EXPECT_EQ(x.writeGrant, nullptr);
    const uint32_t entry = uint32_t((x.readGrant - e.ram().data(0)) / kLine);
    ASSERT_LT(entry, e.ram().real_entries());
    EXPECT_NE(e.ram().tag(entry).tag & cache::kTagPrefetched, 0u);
    EXPECT_EQ(x.readGrant[8], 0x48);
    const uint8_t* granted = x.readGrant;
    uint8_t in[8];
    std::memset(in, 0x99, sizeof in);
    ASSERT_TRUE(rig.access(2, true, 0xE008, NS | 0xFF, in, 8).isOK());
    EXPECT_EQ(granted[8], 0x99) << "the granted storage is the line's";

    ASSERT_TRUE(ask(3, 0xE010, NS | EXCL | 0xFF).isOK());
    EXPECT_EQ(x.readGrant, nullptr) << "an exclusive read";
    EXPECT_EQ(data[0], 0x50);
    ASSERT_TRUE(ask(50, 0xE018, NS | 0xFF).isOK());
    EXPECT_EQ(data[0], 0x58) << "port 50 is served";
    EXPECT_EQ(x.readGrant, nullptr) << "port 50 has no grant handle";
    ASSERT_TRUE(ask(47, 0xE020, NS | 0xFF).isOK());
    EXPECT_NE(x.readGrant, nullptr) << "port 47 has one";
    ASSERT_TRUE(ask(1, 0xE100 + 8, NS | 0x22).isOK());
    EXPECT_EQ(x.readGrant, nullptr) << "not cacheable: no line to grant";

    for (const char* source :
         {"CACHE_READ_HIT", "CACHE_WRITE_HIT", "entry_after_read", "entry_after_write", "entry_after_far_atomic"}) {
        SCOPED_TRACE(source);
        {
            bus_test::TraceRecorder listening(rig.source(source));
            EXPECT_EQ(e.ram().tag(entry).tag & cache::kTagPrefetched, 0u) << "revoked when listening starts";
            EXPECT_EQ(e.ram().record(entry).prefetch_tokens[1], 0u);
            ASSERT_TRUE(ask(1, 0xE008, NS | 0xFF).isOK());
            EXPECT_EQ(data[0], 0x99);
            EXPECT_EQ(x.readGrant, nullptr);
        }
        ASSERT_TRUE(ask(1, 0xE008, NS | 0xFF).isOK());
        EXPECT_EQ(x.readGrant, granted) << "granted again once nothing listens";
    }

    // Through the bus: a master asking for direct access is handed the line's storage, and a miss
    // served from below hands it nothing of the cache's.
    uint8_t bytes[8];
    pv::DMIDescriptor d = rig.granted_read(3, 0xE030, NS | 0xFF, bytes);
    EXPECT_EQ(bytes[0], 0x70);
    EXPECT_EQ(d.pointer, granted) << "the line itself";
    EXPECT_EQ(d.low, 0xE000u);
    EXPECT_EQ(d.high, 0xE03Fu);
    EXPECT_EQ(d.rights, 1u) << "read only";
    EXPECT_NE(e.ram().record(entry).prefetch_tokens[3], 0u);
    d = rig.granted_read(3, 0xF000, NS | 0x99, bytes);
    EXPECT_EQ(d.pointer, nullptr) << "a line the cache does not hold: nothing, not even memory's";

    // Two more lines of the set: the granted line is evicted and its grants go.
    ASSERT_TRUE(rig.access(0, false, 0xE100, NS | 0xFF, out, 8).isOK());
    ASSERT_TRUE(rig.access(0, false, 0xE200, NS | 0xFF, out, 8).isOK());
    ASSERT_TRUE(rig.access(0, false, 0xE300, NS | 0xFF, out, 8).isOK());
    EXPECT_FALSE(rig.holds(0xE000));
    for (uint32_t p = 0; p < cache::kUpstreamGrantTokens; ++p)
        EXPECT_EQ(e.ram().record(entry).prefetch_tokens[p], 0u) << p;
    EXPECT_EQ(rig.image(0xE008)[0], 0x99) << "written back when evicted";

    // A size override frees the storage it granted: every grant is revoked at its port first.
    ASSERT_TRUE(ask(1, 0xE300, NS | 0xFF).isOK());
    ASSERT_NE(x.readGrant, nullptr);
    ASSERT_TRUE(ask(2, 0xE308, NS | 0xFF).isOK());
    ASSERT_NE(x.readGrant, nullptr);
    std::vector<uint32_t> revokedAt;
    auto toPort = e.ram().revoke_prefetch;
    e.ram().revoke_prefetch = [&](uint32_t p, uint64_t token, uint64_t first, uint64_t last) {
        revokedAt.push_back(p);
        toPort(p, token, first, last);
    };
    rig.peer.cacheSizeOverride(kLine, 8, 2);
    EXPECT_EQ(revokedAt, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(e.geometry().sets, 8u);
}

// A plain store that leaves a write-back line unique and dirty hands the storer the line for
// writing and reading; bytes written through it are the line's, memory gets them when the line is
// cleaned, which takes the grant back, as does another master's exclusive load. Write-through
// lines, exclusive stores and ports past 47 get none.
TEST(PVCacheLines, StoresGrantDirtyLinesForWriting)
{
    mn::Params params;
    params["supports_wt"] = "true";
    Rig rig(4, 2, params, nullptr, "top.l1", 64);
    cache::gcache_engine& e = rig.cache->engine();
    std::memset(rig.image(0xA000), 0x11, 0x100);
    uint8_t data[8];
    pv::bus_access_t x;
    auto store = [&](uint32_t port, uint64_t address, uint32_t flags, uint8_t value) {
        x = pv::bus_access_t{};
        x.beatLog2 = 3;
        x.beatCount = 1;
        std::memset(data, value, sizeof data);
        x.data = data;
        x.grantRequested = 1;
        cache::line_piece_t piece;
        piece.address = address;
        piece.access = &x;
        piece.attributes.flags = flags;
        piece.attributes.masterId = port;
        return e.component_write_line(cache::component_entry_state_t{}, port, &piece);
    };
    ASSERT_TRUE(store(1, 0xA008, NS | 0xFF, 0x22).isOK()); // allocates, line now dirty
    ASSERT_NE(x.writeGrant, nullptr);
    EXPECT_EQ(x.readGrant, x.writeGrant) << "reads through it too";
    EXPECT_EQ(x.grantFirst, 0xA000u);
    EXPECT_EQ(x.grantLast, 0xA03Fu);
    uint8_t* line = x.writeGrant;
    const uint32_t entry = uint32_t((line - e.ram().data(0)) / kLine);
    EXPECT_EQ(line[8], 0x22);
    line[0x30] = 0x77; // the master's own store through the grant
    uint8_t out[8];
    ASSERT_TRUE(rig.access(2, false, 0xA030, NS | 0xFF, out, 8).isOK());
    EXPECT_EQ(out[0], 0x77) << "another master reads it through the cache";

    ASSERT_TRUE(store(50, 0xA010, NS | 0xFF, 0x33).isOK());
    EXPECT_EQ(x.writeGrant, nullptr) << "port 50";
    ASSERT_TRUE(store(1, 0xA040, NS | 0xEE, 0x44).isOK());
    EXPECT_EQ(x.writeGrant, nullptr) << "write-through";

    rig.peer.clean_all();
    EXPECT_EQ(e.ram().tag(entry).tag & cache::kTagPrefetched, 0u) << "cleaning takes the grant back";
    EXPECT_EQ(rig.image(0xA030)[0], 0x77) << "the byte stored through the grant reached memory";
    EXPECT_EQ(rig.image(0xA010)[0], 0x33);

    ASSERT_TRUE(store(1, 0xA008, NS | 0xFF, 0x55).isOK());
    ASSERT_NE(x.writeGrant, nullptr) << "dirty again";
    ASSERT_TRUE(rig.access(3, false, 0xA000, NS | EXCL | 0xFF, out, 4).isOK());
    EXPECT_EQ(e.ram().tag(entry).tag & cache::kTagPrefetched, 0u) << "an exclusive load takes it back";
    ASSERT_TRUE(store(1, 0xA008, NS | 0xFF, 0x56).isOK());
    EXPECT_EQ(x.writeGrant, nullptr) << "not while the line is monitored";
    ASSERT_TRUE(rig.access(2, false, 0xA000, NS | EXCL | 0xFF, out, 8).isOK());
    ASSERT_TRUE(store(2, 0xA000, NS | EXCL | 0xFF, 0x57).isOK()) << "its own store-exclusive passes";
    EXPECT_EQ(x.writeGrant, nullptr) << "a store-exclusive";
    EXPECT_EQ(x.readGrant, nullptr);
    // Through the bus: a master's store asking for direct access is handed the dirty line.
    uint8_t bytes[8];
    std::memset(bytes, 0x66, sizeof bytes);
    const pv::DMIDescriptor d = rig.granted_write(3, 0xA018, NS | 0xFF, bytes);
    EXPECT_EQ(d.pointer, line);
    EXPECT_EQ(d.low, 0xA000u);
    EXPECT_EQ(d.high, 0xA03Fu);
    EXPECT_EQ(d.rights, 3u) << "read and write";
    EXPECT_EQ(line[0x18], 0x66);
}

// One row of a table as the debugger reads it: the column values by name (numbers; "Data" as its
// words).
struct Row
{
    std::map<std::string, uint64_t> values;
    std::vector<uint64_t> data;
};

std::vector<Row> read_table(vantor::r0main::VantorInstance& client, vantor::r0main::VantorInstance& target,
                            uint32_t table, uint32_t count)
{
    const std::string text =
        vantortest::answerText(client, target.getInstanceId(), "table_read",
                               "{\"tableId\": " + std::to_string(table) + ", \"startIndex\": 0, \"indexCount\": " +
                                   std::to_string(count) + "}");
    std::vector<Row> rows;
    const std::regex record("\\{\"index\":[0-9]+,\"row\":\\{([^}]*)\\}\\}");
    const std::regex field("\"([A-Za-z 0-9]+)\":(\\[[0-9,]*\\]|[0-9]+)");
    for (std::sregex_iterator r(text.begin(), text.end(), record), end; r != end; ++r) {
        Row row;
        const std::string body = (*r)[1];
        for (std::sregex_iterator f(body.begin(), body.end(), field); f != end; ++f) {
            const std::string value = (*f)[2];
            if (value[0] == '[') {
                std::stringstream words(value.substr(1, value.size() - 2));
                for (std::string w; std::getline(words, w, ',');)
                    row.data.push_back(std::stoull(w));
            } else {
                row.values[(*f)[1]] = std::stoull(value);
            }
        }
        rows.push_back(row);
    }
    EXPECT_EQ(rows.size(), count) << text;
    return rows;
}

// The debugger's view of the lines at quiescent points of seeded traffic: every valid row of "Cache
// Content" holds the model's bytes of its line, a clean one memory's bytes too, no line is held
// twice, and the rows agree with the lines the cache says it holds. "Cache global monitor" shows an
// exclusive load's reservation and loses it at the store that clears it.
TEST(PVCacheLines, DebugTablesShowTheLinesAndReservations)
{
    mn::Params params;
    params["enable_global_monitor_registers_and_tracker"] = "true";
    Rig rig(4, 2, params, hob::hob_get_simulation_context(), "top.tables64");
    vantor::r0main::VantorInstance* target = rig.cache->debug_instance();
    ASSERT_NE(target, nullptr);
    vantor::r0main::VantorInstance client(hob::hob_get_vantor_transport(), "component.tables64Client");
    const std::string list = vantortest::answerText(client, target->getInstanceId(), "table_getList");
    EXPECT_NE(list.find("\"tableId\":0,\"name\":\"Cache Content\""), std::string::npos) << list;
    EXPECT_NE(list.find("\"tableId\":1,\"name\":\"Cache global monitor\""), std::string::npos) << list;

    constexpr uint64_t base = 0x4000, span = 16 * kLine;
    std::mt19937 rng(31);
    std::vector<uint8_t> model(span);
    for (uint64_t i = 0; i < span; ++i)
        rig.image(base)[i] = model[i] = uint8_t(rng());
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 150; ++i) {
            const uint32_t bytes = 1 + rng() % 16;
            const uint64_t offset = rng() % (span - 64) / 64 * 64 + rng() % (64 - bytes);
            std::vector<uint8_t> data(bytes);
            if (rng() % 2) {
                for (uint8_t& b : data)
                    b = uint8_t(rng());
                ASSERT_TRUE(rig.access(rng() % 4, true, base + offset, NS | 0xFF, data.data(), bytes).isOK());
                std::memcpy(&model[offset], data.data(), bytes);
            } else {
                ASSERT_TRUE(rig.access(rng() % 4, false, base + offset, NS | 0xFF, data.data(), bytes).isOK());
            }
        }
        SCOPED_TRACE(round);
        uint32_t valid = 0, dirty = 0;
        std::vector<uint64_t> seen;
        for (const Row& row : read_table(client, *target, 0, 8)) {
            if (row.values.at("Valid") == 0)
                continue;
            ++valid;
            const uint64_t address = row.values.at("PAddr");
            ASSERT_GE(address, base);
            ASSERT_LT(address, base + span);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), address), 0) << "held twice: " << address;
            seen.push_back(address);
            EXPECT_TRUE(rig.holds(address));
            EXPECT_EQ(row.values.at("NS"), 1u);
            EXPECT_EQ(row.values.at("Set"), (address / kLine) % 4);
            ASSERT_EQ(row.data.size(), kLine / 8);
            EXPECT_EQ(0, std::memcmp(row.data.data(), &model[address - base], kLine)) << "the line's bytes";
            if (row.values.at("Dirty") != 0)
                ++dirty;
            else
                EXPECT_EQ(0, std::memcmp(rig.image(address), &model[address - base], kLine)) << "clean: memory's";
        }
        EXPECT_EQ(valid, 8u) << "a full cache after 150 accesses over 16 lines";
        EXPECT_GT(dirty, 0u);
    }

    uint8_t r[4];
    ASSERT_TRUE(rig.access(2, false, 0x4044, NS | EXCL | 0xFF, r, 4, 0x31).isOK());
    std::vector<Row> monitors = read_table(client, *target, 1, 48);
    uint32_t held = 0;
    for (const Row& m : monitors)
        if (m.values.at("State") != 0) {
            ++held;
            EXPECT_EQ(m.values.at("Manager ID 64"), 0x31u);
            EXPECT_EQ(m.values.at("Address"), 0x4044u);
            EXPECT_EQ(m.values.at("Extent"), kLine);
            EXPECT_EQ(m.values.at("PAS"), 1u);
        }
    EXPECT_EQ(held, 1u);
    uint8_t w[4] = {1, 2, 3, 4};
    ASSERT_TRUE(rig.access(3, true, 0x4040, NS | 0xFF, w, 4, 0x32).isOK()) << "another master's store";
    monitors = read_table(client, *target, 1, 48);
    for (const Row& m : monitors)
        EXPECT_EQ(m.values.at("State"), 0u);

    // A zero-size cache has no lines to show: its only table is the monitors'.
    Rig none(0, 0, params, hob::hob_get_simulation_context(), "top.tables64none");
    ASSERT_NE(none.cache->debug_instance(), nullptr);
    const std::string noneList = vantortest::answerText(client, none.cache->debug_instance()->getInstanceId(), "table_getList");
    EXPECT_EQ(noneList.find("Cache Content"), std::string::npos) << noneList;
    EXPECT_NE(noneList.find("\"tableId\":0,\"name\":\"Cache global monitor\""), std::string::npos) << noneList;
    EXPECT_NE(noneList.find("\"name\":\"Manager ID 64\""), std::string::npos) << noneList;
}

} // namespace

namespace {

// The debug interface a debugger finds for the cache: the component map's one entry.
rezoza::Zumo* published_zumo(mn::Component& c)
{
    mn::ZumoTargetMap map;
    c.populateZumoMap(map, "");
    if (map.count(c.getName()) == 0)
        return nullptr;
    return static_cast<rezoza::Zumo*>(map[c.getName()]->ObtainInterface("rezoza.Zumo2", 0, nullptr));
}

std::vector<std::string> group_names(rezoza::Zumo& z)
{
    std::vector<rezoza::ZumoRegGroup_t> groups(64);
    uint32_t got = 0;
    EXPECT_EQ(z.ZumoRegGetGroups(0, 64, &got, groups.data()), rezoza::ZUMO_STATUS_OK);
    std::vector<std::string> names;
    for (uint32_t g = 0; g < got; ++g)
        names.push_back(groups[g].name);
    return names;
}

// The register of the INFO group of that name: its number, or none (ADD_FAILURE).
bool info_register_number(rezoza::Zumo& z, const std::string& name, uint32_t* number)
{
    std::vector<rezoza::ZumoRegGroup_t> groups(64);
    uint32_t got = 0;
    z.ZumoRegGetGroups(0, 64, &got, groups.data());
    for (uint32_t g = 0; g < got; ++g) {
        if (std::string(groups[g].name) != "INFO")
            continue;
        std::vector<rezoza::ZumoRegInfo_t> regs(groups[g].numRegsInGroup);
        uint32_t n = 0;
        z.ZumoRegGetMap(groups[g].groupID, 0, uint32_t(regs.size()), &n, regs.data());
        for (uint32_t r = 0; r < n; ++r)
            if (name == regs[r].name) {
                *number = regs[r].regNumber;
                return true;
            }
    }
    ADD_FAILURE() << "INFO." << name << " not found";
    return false;
}

uint64_t info_register(rezoza::Zumo& z, const std::string& name)
{
    rezoza::ZumoReg_t reg{};
    if (!info_register_number(z, name, &reg.regNumber))
        return 0;
    uint32_t read = 0;
    EXPECT_EQ(z.ZumoRegRead(1, &reg, &read, 0), rezoza::ZUMO_STATUS_OK) << name;
    uint64_t v = 0;
    std::memcpy(&v, reg.bytes, 8);
    return v;
}

void select_entry(rezoza::Zumo& z, uint32_t index)
{
    rezoza::ZumoReg_t reg{};
    if (!info_register_number(z, "CACHE_SEL", &reg.regNumber))
        return;
    const uint64_t v = index;
    std::memcpy(reg.bytes, &v, 8);
    uint32_t written = 0;
    ASSERT_EQ(z.ZumoRegWrite(1, &reg, &written, 0), rezoza::ZUMO_STATUS_OK);
}

// Units of the given size from the address in a space: the status and the bytes read.
std::pair<rezoza::ZumoReturn_t, std::vector<uint8_t>> read_space(rezoza::Zumo& z, uint32_t space, uint64_t address,
                                                                  uint32_t units, uint32_t unitSize)
{
    rezoza::ZumoAddress_t at{};
    at.location.spaceId = space;
    at.location.addr = address;
    std::vector<uint8_t> bytes(size_t(units) * unitSize, 0xEE);
    uint32_t actual = 0;
    const rezoza::ZumoReturn_t r = z.ZumoMemRead(at, units, unitSize, bytes.data(), &actual, 0);
    bytes.resize(size_t(actual) * unitSize);
    return {r, bytes};
}

} // namespace

// A storing cache's debug interface shows its contents as a debugger reads them: the non-secure
// and secure spaces of "Cache contents" give each held line's bytes as the data RAM holds them,
// in units of 1, 2, 4 and 8 bytes and in bulk, where memory below holds other bytes; the INFO
// registers give the same line; an address no line holds, or held in the other space, is no
// answer. The zero-size cache offers neither.
TEST(PVCacheLines, DebugInterfaceShowsTheLinesAsTheCacheHoldsThem)
{
    Rig rig(4, 2, {});
    rezoza::Zumo* z = published_zumo(*rig.cache);
    ASSERT_NE(z, nullptr);
    rezoza::ZumoTargetFeatures_t f{};
    ASSERT_EQ(z->ZumoXfaceGetFeatures(&f), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(f.nrMemSpaces, 2u);
    std::vector<rezoza::ZumoMemSpaceInfo_t> spaces(2);
    uint32_t got = 0;
    ASSERT_EQ(z->ZumoMemGetSpaces(0, 2, &got, spaces.data()), rezoza::ZUMO_STATUS_OK);
    EXPECT_STREQ(spaces[0].name, "top.l1.Cache contents-NS");
    EXPECT_STREQ(spaces[1].name, "top.l1.Cache contents-S");
    const std::vector<std::string> groups = group_names(*z);
    EXPECT_EQ(std::count(groups.begin(), groups.end(), "INFO"), 1) << "groups: " << groups.size();
    EXPECT_EQ(info_register(*z, "CACHE_INFO"), 7u);

    // Two lines of 0x4000 held: one written (dirty, memory keeps its old bytes), one read and then
    // changed in memory behind the cache's back (the cache keeps what it read).
    constexpr uint64_t written = 0x4040, readLine = 0x4080;
    for (uint32_t i = 0; i < 3 * kLine; ++i)
        rig.image(written)[i] = uint8_t(0x11 * i);
    std::vector<uint8_t> bytes(kLine);
    for (uint32_t i = 0; i < kLine; ++i)
        bytes[i] = uint8_t(0xC0 ^ (i * 7));
    ASSERT_TRUE(rig.access(0, true, written, NS | 0xFF, bytes.data(), kLine).isOK());
    std::vector<uint8_t> seen(kLine);
    ASSERT_TRUE(rig.access(1, false, readLine, NS | 0xFF, seen.data(), kLine).isOK());
    std::memset(rig.image(readLine), 0x5A, kLine);
    cache::gcache_engine& e = rig.cache->engine();
    for (const uint64_t line : {written, readLine}) {
        SCOPED_TRACE(line);
        const uint32_t entry = e.entry_holding_line(cache::make_ns_addr(line, cache::non_secure));
        ASSERT_NE(entry, cache::kNoEntry);
        const uint8_t* held = e.ram().data(entry);
        ASSERT_NE(std::memcmp(held, rig.image(line), kLine), 0) << "memory holds other bytes";
        for (const uint32_t unit : {1u, 2u, 4u, 8u}) {
            const auto r = read_space(*z, 0, line, kLine / unit, unit);
            EXPECT_EQ(r.first, rezoza::ZUMO_STATUS_OK) << unit;
            ASSERT_EQ(r.second.size(), kLine) << unit;
            EXPECT_EQ(0, std::memcmp(r.second.data(), held, kLine)) << unit;
        }
        // One unit inside the line, at an offset not a multiple of its size.
        const auto one = read_space(*z, 0, line + 13, 1, 4);
        ASSERT_EQ(one.first, rezoza::ZUMO_STATUS_OK);
        EXPECT_EQ(0, std::memcmp(one.second.data(), held + 13, 4));
        // The registers give the same line.
        select_entry(*z, entry);
        EXPECT_EQ(info_register(*z, "CACHE_RET_PADDR"), line);
        for (uint32_t k = 0; k < kLine / 8; ++k) {
            uint64_t word;
            std::memcpy(&word, held + 8 * k, 8);
            EXPECT_EQ(info_register(*z, "CACHE_RET_DATA_" + std::to_string(k)), word) << k;
        }
    }
    EXPECT_EQ(0, std::memcmp(read_space(*z, 0, written, 1, 8).second.data(), bytes.data(), 8));
    EXPECT_EQ(0, std::memcmp(read_space(*z, 0, readLine, 1, 8).second.data(), seen.data(), 8));

    // A unit across the two held lines is read from both; one that runs into a line not held
    // stops there, as does a bulk read.
    const auto across = read_space(*z, 0, readLine - 4, 1, 8);
    EXPECT_EQ(across.first, rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(across.second.size(), 8u);
    EXPECT_EQ(0, std::memcmp(across.second.data(), bytes.data() + kLine - 4, 4));
    EXPECT_EQ(0, std::memcmp(across.second.data() + 4, seen.data(), 4));
    const auto beyond = read_space(*z, 0, readLine + kLine - 4, 1, 8);
    EXPECT_NE(beyond.first, rezoza::ZUMO_STATUS_OK);
    EXPECT_TRUE(beyond.second.empty());
    const auto bulk = read_space(*z, 0, written, 3 * kLine, 1);
    EXPECT_NE(bulk.first, rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(bulk.second.size(), 2 * kLine) << "the two held lines, no more";
    EXPECT_EQ(0, std::memcmp(bulk.second.data(), bytes.data(), kLine));
    EXPECT_EQ(0, std::memcmp(bulk.second.data() + kLine, seen.data(), kLine));

    // Not held, or held only as non-secure: no answer, at any unit.
    for (const uint32_t unit : {1u, 2u, 4u, 8u}) {
        EXPECT_NE(read_space(*z, 0, 0x8000, 1, unit).first, rezoza::ZUMO_STATUS_OK) << unit;
        EXPECT_NE(read_space(*z, 1, written, 1, unit).first, rezoza::ZUMO_STATUS_OK) << unit;
    }
    EXPECT_NE(read_space(*z, 0, 0x123456789000ull, 1, 8).first, rezoza::ZUMO_STATUS_OK);

    // A secure line shows in the secure space alone.
    constexpr uint64_t secureLine = 0x40C0;
    std::vector<uint8_t> secret(kLine, 0x3C);
    ASSERT_TRUE(rig.access(2, true, secureLine, 0xFF, secret.data(), kLine).isOK());
    const auto s = read_space(*z, 1, secureLine, kLine / 8, 8);
    EXPECT_EQ(s.first, rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(s.second, secret);
    EXPECT_NE(read_space(*z, 0, secureLine, 1, 8).first, rezoza::ZUMO_STATUS_OK);

    // The zero-size cache holds nothing to show.
    Rig none(0, 0, {}, nullptr, "top.l0");
    rezoza::Zumo* zz = published_zumo(*none.cache);
    ASSERT_NE(zz, nullptr);
    rezoza::ZumoTargetFeatures_t g{};
    ASSERT_EQ(zz->ZumoXfaceGetFeatures(&g), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(g.nrMemSpaces, 0u);
    const std::vector<std::string> none_groups = group_names(*zz);
    EXPECT_EQ(std::count(none_groups.begin(), none_groups.end(), "INFO"), 0);
}
