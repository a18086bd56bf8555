// A one-beat read that hits a held line of cacheable memory, non-shareable or shareable, is served
// ahead of the general request path. Two storing caches take the same seeded traffic, one with that
// early service and one with every read on the general path: every answer, byte, response flag,
// latency, grant, counter, line and later victim must agree, and so must the hit reports once they
// are listened to, and the lines of a caching master above the cache that the misses snoop.
#include "bus/master/transaction_generator.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/pv_cache/pv_cache.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/event_fields.h"
#include "tests/cache/master_access.h"
#include "tests/cache/caching_master.h"
#include "trace/xolt_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLine = 64;
constexpr uint64_t kMemorySize = 0x10000;
constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t EXCL = pv::MemoryAttributes::kExclusive;
constexpr uint32_t ISH = 1u << pv::MemoryAttributes::kShareabilityShift;
constexpr uint32_t OSH = 2u << pv::MemoryAttributes::kShareabilityShift;
constexpr uint32_t SYS = 3u << pv::MemoryAttributes::kShareabilityShift;
// An access that asks for its granules' tags too.
constexpr uint32_t TAGGED = 1u << 25;

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// A storing cache of 4 sets x 2 ways of 64-byte lines over memory, two masters above; with a
// sibling, master 1 is a caching master that answers the cache's snoops from lines it holds in
// every state.
struct Rig
{
    explicit Rig(bool early, const char* name, bool sibling = false)
    {
        PVCache::construction_args_t a;
        a.sets = 4;
        a.ways = 2;
        a.line_length = kLine;
        a.upstream_ports = 2;
        a.downstream_ports = 1;
        mn::Params params;
        params["read_access_latency"] = "3";
        cache.reset(PVCache::make_cache(name, nullptr, a, params));
        memory.reset(new pv::BusSlave((std::string(name) + ".mem").c_str(), nullptr, kMemorySize, 20, 0, 0));
        control.connect(memory->findPort("control"));
        control.setAccess(0, kMemorySize - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        cache->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
        for (uint32_t i = 0; i < 2; ++i) {
            masters[i].initDefault(i, ("m" + std::to_string(i)).c_str(), &owner,
                                   sibling && i == 1 ? &above : nullptr);
            masters[i].connect(cache->findPortIndexed("upstream", i));
        }
        cache_test::connectBroadcastInputs(*cache, inputs, true);
        cache->controlPort().reset(0);
        cache::gcache_engine& e = cache->engine();
        e.latencies().set_latency(cache::kHitLatencyKind, 5);
        e.latencies().set_latency(cache::kMissLatencyKind, 40);
        if (!early)
            e.set_plain_read_policy(nullptr);
        if (sibling)
            for (uint64_t i = 0; i < 16; ++i) {
                caching_test::line_t& l = above.lines[0x1000 + i * kLine];
                l.state = caching_test::state_t(i % 5);
                l.bytes.fill(uint8_t(0xA0 + i));
            }
    }

    Owner owner;
    std::unique_ptr<pv::CacheBaseCore> cache;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl control;
    pv::pvbusmaster_t masters[2];
    caching_test::CachingMaster above;
    std::vector<std::unique_ptr<mn::Signal>> inputs;
};

using answer_t = cache_test::MasterAnswer;

answer_t access(Rig& rig, uint32_t master, bool write, uint64_t address, uint32_t flags, uint32_t log2Beat,
                uint32_t beats, const std::vector<uint8_t>& bytes, bool askGrant, ACE::ace_operation_t op = ACE::Default)
{
    return cache_test::access_through(rig.masters[master], master, write, address, flags, log2Beat, beats, bytes,
                                      askGrant, op);
}

void expect_same_state(Rig& early, Rig& general, const std::string& where)
{
    const cache::stats_t& s = early.cache->engine().stats();
    const cache::stats_t& g = general.cache->engine().stats();
#define KT_EXPECT_SAME_COUNTER(name) EXPECT_EQ(s.name, g.name) << where << ": " #name;
    KT_CACHE_COUNTERS(KT_EXPECT_SAME_COUNTER)
#undef KT_EXPECT_SAME_COUNTER
    cache::TagAndDataRam& er = early.cache->engine().ram();
    cache::TagAndDataRam& gr = general.cache->engine().ram();
    ASSERT_EQ(er.entries(), gr.entries());
    for (uint32_t i = 0; i < er.entries(); ++i) {
        EXPECT_EQ(er.tag(i).tag, gr.tag(i).tag) << where << ": entry " << i;
        EXPECT_EQ(er.tag(i).space, gr.tag(i).space) << where << ": entry " << i;
        if (er.tag(i).valid()) {
            EXPECT_EQ(0, std::memcmp(er.data(i), gr.data(i), kLine)) << where << ": entry " << i;
        }
    }
    EXPECT_EQ(early.cache->engine().victim_counter, general.cache->engine().victim_counter) << where;
    const cache::simple_hazard_checker& eh = early.cache->engine().hazard_checker();
    const cache::simple_hazard_checker& gh = general.cache->engine().hazard_checker();
    EXPECT_EQ(eh.busy_bit_count(), gh.busy_bit_count()) << where;
    for (int list = 0; list < 4; ++list)
        EXPECT_EQ(eh.active_records(list), gh.active_records(list)) << where << ": hazard records " << list;
    for (uint64_t line = 0x1000; line < 0x1000 + 16 * kLine; line += kLine)
        EXPECT_EQ(0, std::memcmp(early.memory->getWriteStorage(line, nullptr),
                                 general.memory->getWriteStorage(line, nullptr), kLine))
            << where << ": memory line " << line;
    for (const auto& l : early.above.lines) {
        const auto it = general.above.lines.find(l.first);
        ASSERT_TRUE(it != general.above.lines.end()) << where << ": line above " << l.first;
        EXPECT_EQ(l.second.state, it->second.state) << where << ": state above of " << l.first;
        EXPECT_TRUE(l.second.bytes == it->second.bytes) << where << ": bytes above of " << l.first;
    }
    EXPECT_EQ(early.above.lines.size(), general.above.lines.size()) << where;
    EXPECT_EQ(early.above.failure, general.above.failure) << where;
}

// What seeded traffic draws from: attribute words, and the operations its reads and writes carry.
struct traffic_t
{
    std::vector<uint32_t> kinds;
    std::vector<ACE::ace_operation_t> reads;
    std::vector<ACE::ace_operation_t> writes;
};

// A draw from a table of one entry takes no number from the generator.
template <class T>
T draw(std::mt19937& random, const std::vector<T>& table)
{
    return table.size() == 1 ? table[0] : table[random() % table.size()];
}

// Seeded traffic over 16 lines of an 8-line cache: one-beat reads and writes of every memory type
// asked for here (write-back, secure and non-secure, shareable, exclusive, not cacheable), line
// reads, with and without grants asked for, from two masters.
const traffic_t kNonShareableTraffic = {{0xFF | NS, 0xFF | NS, 0xFF | NS, 0xFF, 0xFF | NS | OSH,
                                         0xFF | NS | EXCL, 0x22 | NS, 0x77 | NS},
                                        {ACE::Default},
                                        {ACE::Default}};

// The same over shareable memory above all: inner and outer shareable lines (and the same lines used
// with the other shareability, or non-shareable, or from the other security side), exclusive and
// tagged reads, memory not cached or cached write-through, every shareable read (ReadUnique, which
// takes the line away, too) and writes that leave lines dirty or take them unique.
const traffic_t kShareableTraffic = {
    {0xFF | NS | ISH, 0xFF | NS | ISH, 0xFF | NS | ISH, 0xFF | NS | OSH, 0xFF | NS | OSH, 0xFF | ISH,
     0xFF | NS, 0xFF | NS | SYS, 0xFF | NS | ISH | EXCL, 0xFF | NS | ISH | TAGGED, 0x22 | NS | ISH,
     0x77 | NS | OSH},
    {ACE::Default, ACE::Default, ACE::ReadOnce, ACE::ReadClean, ACE::ReadShared, ACE::ReadShared,
     ACE::ReadNotSharedDirty, ACE::ReadUnique},
    {ACE::Default, ACE::WriteUnique}};

void run_traffic(Rig& early, Rig& general, uint32_t seed, uint32_t count,
                 const traffic_t& traffic = kNonShareableTraffic)
{
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t master = random() % 2;
        const uint32_t flags = draw(random, traffic.kinds);
        const uint32_t pick = random() % 8;
        const bool write = pick == 0;
        const bool line = pick == 1;
        const ACE::ace_operation_t op = draw(random, write ? traffic.writes : traffic.reads);
        const uint64_t address = 0x1000 + uint64_t(random() % 16) * kLine + (line ? 0 : (random() % 8) * 8);
        const uint32_t beats = line ? 8 : 1;
        std::vector<uint8_t> bytes(beats * 8);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        const bool askGrant = random() % 4 == 0;
        const std::string where = "seed " + std::to_string(seed) + " access " + std::to_string(i) + " (" +
                                  ACE::operationName(op) + (write ? " write" : " read") + ")";
        const answer_t e = access(early, master, write, address, flags, 3, beats, bytes, askGrant, op);
        const answer_t g = access(general, master, write, address, flags, 3, beats, bytes, askGrant, op);
        cache_test::expect_same_answer(e, g, where);
        expect_same_state(early, general, where);
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(PlainReadHit, SeededTrafficMatchesTheGeneralPath)
{
    for (uint32_t seed : {1u, 7u, 2024u}) {
        Rig early(true, "top.early"), general(false, "top.general");
        run_traffic(early, general, seed, 600);
        // The early path served hits (the traffic is not all misses and refusals).
        EXPECT_GT(early.cache->engine().stats().read_hits, 100u) << seed;
        if (HasFailure())
            return;
    }
}

// Shareable reads hit lines held unique, shared, clean and dirty, beside reads the early service
// must leave alone (exclusive, tagged, uncached, of another shareability or security side, unique),
// without and with a caching master above that the misses snoop.
TEST(PlainReadHit, ShareableSeededTrafficMatchesTheGeneralPath)
{
    for (bool sibling : {false, true})
        for (uint32_t seed : {3u, 11u, 2025u}) {
            Rig early(true, "top.early", sibling), general(false, "top.general", sibling);
            run_traffic(early, general, seed, 800, kShareableTraffic);
            const cache::stats_t& s = early.cache->engine().stats();
            const std::string where = "seed " + std::to_string(seed) + (sibling ? " with a sibling" : "");
            EXPECT_GT(s.read_hits, 150u) << where;
            // Each shareable read served, and lines whose state the traffic changed.
            EXPECT_GT(s.read_once, 0u) << where;
            EXPECT_GT(s.read_clean, 0u) << where;
            EXPECT_GT(s.read_shared, 0u) << where;
            EXPECT_GT(s.read_not_shared_dirty, 0u) << where;
            EXPECT_GT(s.read_unique, 0u) << where;
            EXPECT_GT(s.write_hits + s.write_shared_hits, 0u) << where;
            if (sibling) {
                EXPECT_GT(s.line_fills_from_snoop, 0u) << where;
            }
            if (HasFailure())
                return;
        }
}

// Listened to, the hit and after-read reports see the same accesses with the same fields either
// way, and the counts, lines and answers still agree.
TEST(PlainReadHit, HitReportsAgreeWithTheGeneralPath)
{
    for (const traffic_t* traffic : {&kNonShareableTraffic, &kShareableTraffic}) {
        Rig early(true, "top.early"), general(false, "top.general");
        cache_test::FieldEvents hits[2], after[2];
        Rig* rigs[2] = {&early, &general};
        for (int k = 0; k < 2; ++k) {
            hits[k].listen(rigs[k]->cache->trace_sources().cache_read_hit);
            after[k].listen(rigs[k]->cache->trace_sources().entry_after_read);
        }
        run_traffic(early, general, 99, 300, *traffic);
        EXPECT_FALSE(hits[0].events.empty());
        EXPECT_EQ(hits[0].events, hits[1].events);
        EXPECT_EQ(after[0].events, after[1].events);
    }
}

// A hit then a miss in the same set: both caches pick the same victim, and the bytes read back
// from it are memory's.
TEST(PlainReadHit, TheVictimAfterEarlyHitsIsTheGeneralPaths)
{
    Rig early(true, "top.early"), general(false, "top.general");
    const std::vector<uint8_t> none(8, 0);
    // Lines 0x1000 and 0x1100 share set 0 of a 4-set cache; 0x1200 evicts one of them.
    for (uint64_t address : {0x1000ull, 0x1100ull, 0x1000ull, 0x1008ull, 0x1100ull, 0x1200ull, 0x1000ull, 0x1100ull}) {
        const answer_t e = access(early, 0, false, address, 0xFF | NS, 3, 1, none, false);
        const answer_t g = access(general, 0, false, address, 0xFF | NS, 3, 1, none, false);
        ASSERT_TRUE(e.result.isOK());
        EXPECT_EQ(e.data, g.data);
        EXPECT_EQ(e.latency, g.latency);
        expect_same_state(early, general, "address " + std::to_string(address));
    }
    // The third to fifth reads at least hit (and were served early).
    EXPECT_GE(early.cache->engine().stats().read_hits, 3u);
}

} // namespace

namespace {

// Notes the cache's hit and read counts at the moment it runs.
struct CountingProbe
{
    void note() { seen.push_back({stats->read_hits, stats->read_no_snoop, stats->read_once}); }
    const cache::stats_t* stats = nullptr;
    std::vector<std::vector<uint32_t>> seen;
};

// A hit that finds a trace action deferred runs it before the hit is counted, once, as the general
// path's guard does, and leaves the queue empty; the next hit, with nothing queued, answers the
// same. Non-shareable and shareable hits, the queue's first block made by the first action or
// there already.
TEST(PlainReadHit, ADeferredActionRunsBeforeTheHitAsOnTheGeneralPath)
{
    for (uint32_t flags : {0xFFu | NS, 0xFFu | NS | OSH})
        for (bool blockMadeEarlier : {false, true}) {
            Rig early(true, "top.early"), general(false, "top.general");
            Rig* rigs[2] = {&early, &general};
            CountingProbe probes[2];
            answer_t answers[2][2];
            const std::vector<uint8_t> none(8, 0);
            for (int k = 0; k < 2; ++k) {
                Rig& rig = *rigs[k];
                mn_deferred_actions::deferred_actions_t& queue = rig.cache->engine().deferred_trace_buffer();
                probes[k].stats = &rig.cache->engine().stats();
                ASSERT_TRUE(access(rig, 0, false, 0x1040, flags, 3, 1, none, false).result.isOK());
                if (blockMadeEarlier) {
                    CountingProbe first;
                    first.stats = probes[k].stats;
                    queue.enqueue(&first, &CountingProbe::note);
                    queue.flush();
                    ASSERT_EQ(first.seen.size(), 1u);
                }
                queue.enqueue(&probes[k], &CountingProbe::note);
                answers[k][0] = access(rig, 0, false, 0x1048, flags, 3, 1, none, false);
                EXPECT_TRUE(queue.empty());
                answers[k][1] = access(rig, 0, false, 0x1050, flags, 3, 1, none, false);
            }
            const std::string where = "flags " + std::to_string(flags) + (blockMadeEarlier ? ", block made" : "");
            ASSERT_EQ(probes[0].seen.size(), 1u) << where;
            EXPECT_EQ(probes[0].seen, probes[1].seen) << where;
            // The line read in by the first read, not yet hit.
            EXPECT_EQ(probes[0].seen[0][0], 0u) << where;
            for (int i = 0; i < 2; ++i) {
                EXPECT_TRUE(answers[0][i].result.isOK()) << where;
                EXPECT_EQ(answers[0][i].result.raw(), answers[1][i].result.raw()) << where;
                EXPECT_EQ(answers[0][i].data, answers[1][i].data) << where;
                EXPECT_EQ(answers[0][i].responses, answers[1][i].responses) << where;
                EXPECT_EQ(answers[0][i].latency, answers[1][i].latency) << where;
                EXPECT_EQ(answers[0][i].granted, answers[1][i].granted) << where;
            }
            EXPECT_EQ(early.cache->engine().stats().read_hits, 2u) << where;
            expect_same_state(early, general, where);
        }
}

} // namespace

namespace {

// A copy of line 0x1240 (set 1 of the rig's 4 x 2 ways) placed straight into the tag RAM.
struct held_copy_t
{
    int slot;      // 0 or 1: a way of the set; 2 and up: phantom entry slot - 2
    bool secure;   // held under the other security state than the non-secure read
    bool dirty;
    uint8_t fill;  // every byte of the copy
};

struct lookup_case_t
{
    const char* name;
    std::vector<held_copy_t> copies;
};

// Where the non-secure read's copy and its secure alias are held: in either way of the set or in
// a phantom entry, one or two of each, in either order. The read must take its bytes from the
// first non-secure copy (the set's ways before the phantoms, each in order), miss without one,
// and report an alias exactly when the first secure copy or its own copy is dirty; the early
// path and the general path alike.
TEST(PlainReadHit, TheLineAndItsOtherSideCopyAreFoundWhereverTheyAreHeld)
{
    const lookup_case_t cases[] = {
        {"own in way 0", {{0, false, false, 0x11}}},
        {"own in way 1", {{1, false, false, 0x12}}},
        {"own in a phantom", {{2, false, false, 0x13}}},
        {"own in a later phantom", {{5, false, false, 0x14}}},
        {"two own copies, ways", {{1, false, false, 0x21}, {0, false, false, 0x22}}},
        {"own in a way before own in a phantom", {{3, false, false, 0x23}, {1, false, false, 0x24}}},
        {"two own copies, phantoms", {{4, false, false, 0x25}, {2, false, false, 0x26}}},
        {"dirty alias in the other way", {{0, false, false, 0x31}, {1, true, true, 0x32}}},
        {"dirty alias in the way before", {{1, false, false, 0x33}, {0, true, true, 0x34}}},
        {"dirty alias in a phantom", {{0, false, false, 0x35}, {3, true, true, 0x36}}},
        {"clean alias, dirty own", {{1, false, true, 0x37}, {0, true, false, 0x38}}},
        {"clean alias in a phantom, clean own", {{0, false, false, 0x39}, {2, true, false, 0x3A}}},
        {"clean alias first, dirty alias later", {{2, false, false, 0x41}, {0, true, false, 0x42}, {4, true, true, 0x43}}},
        {"dirty alias first, clean alias later", {{3, false, false, 0x44}, {1, true, true, 0x45}, {2, true, false, 0x46}}},
        {"own and alias both in phantoms", {{5, false, false, 0x47}, {2, true, true, 0x48}}},
        {"only an alias: a miss", {{1, true, true, 0x51}}},
        {"only an alias in a phantom: a miss", {{3, true, false, 0x52}}},
    };
    constexpr uint64_t kAddress = 0x1240;
    const uint32_t flags = 0xFF | NS;
    for (const lookup_case_t& c : cases) {
        Rig early(true, "top.early"), general(false, "top.general");
        Rig* rigs[2] = {&early, &general};
        answer_t answers[2];
        uint32_t aliasReports[2] = {0, 0}, misses[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            cache::gcache_engine& engine = rigs[k]->cache->engine();
            cache::TagAndDataRam& ram = engine.ram();
            ASSERT_EQ(ram.real_entries(), 8u);
            ASSERT_GE(ram.phantom_entries(), 4u);
            for (const held_copy_t& h : c.copies) {
                const uint32_t i = h.slot < 2 ? 2u + uint32_t(h.slot) : ram.real_entries() + uint32_t(h.slot - 2);
                const uint32_t copyFlags = h.secure ? flags & ~NS : flags;
                const cache::tag_key_t key = cache::tag_key_for_ns_addr(
                    cache::make_ns_addr_from_attributes(kAddress, copyFlags), copyFlags, kLine - 1);
                cache::tag_entry_t& t = ram.tag(i);
                t.tag = key.word | cache::kTagValid | (h.dirty ? cache::kTagDirty | cache::kTagUnique : 0);
                t.space = key.space;
                std::memset(ram.data(i), h.fill, kLine);
                if (i >= ram.real_entries())
                    ram.note_phantom_taken(i);
            }
            const cache::stats_t before = engine.stats();
            answers[k] = access(*rigs[k], 0, false, kAddress + 8, flags, 3, 1, std::vector<uint8_t>(8, 0), false);
            aliasReports[k] = engine.stats().security_alias_hits - before.security_alias_hits;
            misses[k] = engine.stats().read_misses - before.read_misses;
        }
        // The oracle: the search order laid down above.
        auto order = [](int slot) { return slot < 2 ? slot : 100 + slot; };
        const held_copy_t* own = nullptr;
        const held_copy_t* alias = nullptr;
        for (const held_copy_t& h : c.copies) {
            const held_copy_t*& first = h.secure ? alias : own;
            if (first == nullptr || order(h.slot) < order(first->slot))
                first = &h;
        }
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(std::string(c.name) + (k == 0 ? ", early" : ", general"));
            ASSERT_TRUE(answers[k].result.isOK());
            if (own == nullptr) {
                EXPECT_EQ(misses[k], 1u);
                continue;
            }
            EXPECT_EQ(misses[k], 0u);
            EXPECT_EQ(answers[k].data, std::vector<uint8_t>(8, own->fill));
            EXPECT_EQ(aliasReports[k], alias != nullptr && (alias->dirty || own->dirty) ? 1u : 0u);
        }
        EXPECT_EQ(answers[0].data, answers[1].data) << c.name;
        EXPECT_EQ(answers[0].latency, answers[1].latency) << c.name;
        expect_same_state(early, general, c.name);
    }
}

// The cache's shortcut to an access's effective operation gives the bus's answer for every
// operation (and a few past the last) under every shareability.
TEST(PlainReadHit, TheEffectiveOperationIsTheBusesForEveryOperationAndShareability)
{
    for (uint32_t op = 0; op < ACE::kOperationCount + 3; ++op)
        for (uint32_t shareability = 0; shareability < 4; ++shareability) {
            pv::bus_access_t a;
            a.operation = ACE::ace_operation_t(op);
            pv::MemoryAttributes attributes;
            attributes.flags = 0xFF | NS | (shareability << pv::MemoryAttributes::kShareabilityShift);
            EXPECT_EQ(cache::effective_operation_of(a, attributes), a.effective_ace_operation(attributes))
                << "operation " << op << ", shareability " << shareability;
        }
}

} // namespace

namespace {

// A read or write handed over without a buffer, as memory answers one: OK, no byte moved. Held
// lines (clean, dirty, shareable, in both security spaces) and misses of every memory type, one beat
// and whole lines, early and on the general path; afterwards every line reads as before.
TEST(PlainReadHit, AnAccessWithoutABufferMovesNoByte)
{
    const uint32_t kinds[] = {0xFF | NS, 0xFF, 0xFF | NS | ISH, 0xFF | NS | OSH, 0x22 | NS, 0x77 | NS, 0x99 | NS};
    // 0x1400 held clean, 0x1440 held dirty, 0x1480 not held.
    const uint64_t lines[] = {0x1400, 0x1440, 0x1480};
    for (bool early : {true, false})
        for (uint32_t kind : kinds)
            for (bool write : {false, true})
                for (uint32_t beats : {1u, 8u}) {
                    const std::string where = std::string(early ? "early" : "general") + " kind " +
                                              std::to_string(kind) + (write ? " write " : " read ") +
                                              std::to_string(beats) + " beats";
                    Rig rig(early, early ? "nobuf_early" : "nobuf_general", true);
                    std::vector<uint8_t> bytes(kLine);
                    for (uint32_t i = 0; i < kLine; ++i)
                        bytes[i] = uint8_t(0x30 + i);
                    access(rig, 0, false, lines[0], kind, 3, 8, bytes, false);
                    access(rig, 0, true, lines[1], kind, 3, 8, bytes, false);
                    auto read_line = [&](uint64_t line) {
                        return access(rig, 0, false, line, kind, 3, 8, std::vector<uint8_t>(kLine), false).data;
                    };
                    std::vector<std::vector<uint8_t>> before;
                    for (uint64_t line : lines)
                        before.push_back(read_line(line));
                    for (uint64_t line : lines) {
                        pv::MemoryAttributes a;
                        a.flags = kind;
                        pv::access_head_t head;
                        pv::transaction_context_t context;
                        std::vector<uint8_t> responses(beats, 0);
                        context.data = nullptr;
                        context.beats = beats;
                        context.response = responses.data();
                        context.log2BeatSize = 3;
                        const uint64_t at = line + (beats == 1 ? 8 : 0);
                        pv::pvbusmaster_t& m = rig.masters[0];
                        const pv::Tx_Result r =
                            write ? m.generator->write(&a, &head, at, &context) : m.read(&a, &head, at, &context);
                        EXPECT_TRUE(r.isOK()) << where << " at " << line;
                    }
                    for (uint32_t i = 0; i < 3; ++i)
                        EXPECT_EQ(before[i], read_line(lines[i])) << where << " at " << lines[i];
                }
}

} // namespace
