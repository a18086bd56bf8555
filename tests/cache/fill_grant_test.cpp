// A storing cache over memory that grants direct reads fills the lines of a page from the page's
// read grant once a fill through the bus found that memory keeps no tags there. Two caches take
// the same seeded traffic, one over a path that passes memory's grants and one over a path that
// refuses them: every answer, tag and byte of memory must agree. The grant goes when what is below
// takes it back (memory's range turned to aborts, the path remapped, a listener on the path),
// pages with tags fill theirs from memory, shareable lines take the snooping path, and a dirty
// victim still reaches memory before the fill that replaces it reads there.
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/mapper_control.h"
#include "bus/master/channel_handler.h"
#include "bus/metadata/metadata_op.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/engine/bus_master_port.h"
#include "cache/pv_cache/pv_cache.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/granting_tag_path.h"
#include "tests/cache/master_access.h"
#include "trace/xolt_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLine = 64;
constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
// An access that carries a tag operation.
constexpr uint32_t TAGGED = 1u << 25;
constexpr uint64_t kMemory = 0x100000;
// Addresses from here on are the same memory again (the path translates them down).
constexpr uint64_t kAlias = 0x100000;
// Memory keeps tags for its first four pages, none from 0x4000 on.
constexpr uint64_t kUntagged = 0x4000;

using Element = pv::MetaData::MetaDataElement_t;
using GetOp = pv::MetaData::details::GetMetaDataOp_t<Element, 0, 0>;

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// Between the cache and memory: keeps the tags of the pages below kUntagged (as a tag store in
// front of memory would) and passes memory's grants; while listened to it counts the reads that
// reach it and lets no grant through.
class path_t : public cache_test::granting_tag_path_t
{
public:
    path_t()
    {
        tagged = [](uint32_t, uint64_t a) { return a < kUntagged; };
    }
    pv::Tx_Result read(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        if (listening && x->beatCount != 0)
            ++reads_seen;
        return pass(r, a, x, g);
    }
    void listen()
    {
        listening = true;
        grants = false;
    }
    bool listening = false;
    uint64_t reads_seen = 0;
};

// master -> a cache of 4 sets x 1 way -> the path (the alias window translated down, by `moved`
// more when moved) -> 1 MiB of memory.
struct Rig
{
    explicit Rig(bool grants)
    {
        path.grants = grants;
        memory.reset(new pv::BusSlave("top.mem", nullptr, kMemory, 20, 0, 0));
        control.connect(memory->findPort("control"));
        control.setAccess(0, kMemory - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        mapper.reset(new pv::PVBusMapper<1, 1>("top.path", nullptr));
        mapper->control.connect(&pathControl);
        pathControl.remap.bindBehaviour<&Rig::route>(this);
        mapper->downstreamPort(0).connect(memory->findPort("pvbus_s"));
        PVCache::construction_args_t a;
        a.sets = 4;
        a.ways = 1;
        a.line_length = kLine;
        a.upstream_ports = 1;
        a.downstream_ports = 1;
        cache.reset(PVCache::make_cache("top.l1", nullptr, a, {}));
        cache->findPortIndexed("downstream", 0)->connect(&mapper->upstreamPort(0));
        master.initDefault(0, "cpu", &owner, nullptr);
        master.connect(cache->findPortIndexed("upstream", 0));
        peer.connect(cache->findPort("maintenance"));
        cache_test::connectBroadcastInputs(*cache, inputs, true);
        cache->controlPort().reset(0);
        // The pages the tests read; the rest is left as memory starts (never written).
        for (uint64_t i = 0; i < 2 * kUntagged; ++i)
            memory_byte(i) = uint8_t(i * 13 + (i >> 8));
        for (uint64_t g = 0; g < kUntagged; g += 16)
            memory_tag(g) = uint8_t((g / 16) % 15 + 1);
    }
    ~Rig() { cache.reset(); }
    uint32_t route(pv::RemapRequest& r)
    {
        r.targetPage = (r.getAddress() % kAlias + (r.getAddress() >= kAlias ? moved : 0)) & ~uint64_t(0xFFF);
        return path.route(r);
    }
    // Every routed path is dropped: the next accesses are routed again.
    void reroute() { pathControl.allBusMapChanging(); }
    // A read or write of `beats` 8-byte beats through the cache.
    cache_test::MasterAnswer access(bool write, uint64_t address, uint32_t flags, uint32_t beats,
                                    std::vector<uint8_t> bytes = {})
    {
        bytes.resize(beats * 8);
        return cache_test::access_through(master, 0, write, address, flags, 3, beats, bytes, false, ACE::Default);
    }
    cache_test::MasterAnswer line(uint64_t address, uint32_t flags = NS | 0xFF) { return access(false, address, flags, 8); }
    // A metadata-only read of the granule's tag: the status and tag it answered.
    std::pair<uint32_t, uint8_t> tag_of(uint64_t address, uint32_t flags)
    {
        pv::MemoryAttributes a;
        a.flags = flags | TAGGED;
        uint8_t tag = 0xEE;
        Element element(&tag);
        GetOp get(element);
        pv::MetaData::MetaDataMultipleOp_t<GetOp&> op(get);
        pv::Tx_Result result(pv::Tx_Result::ABORT);
        master.generator->writeMetaData(&a, address, &result, &op);
        return {result.isOK() ? element.status : 99u, uint8_t(tag & 0xF)};
    }
    uint8_t& memory_byte(uint64_t address) { return *memory->getWriteStorage(address, nullptr); }
    uint8_t& memory_tag(uint64_t address) { return *path.tags.tagAddress(address); }
    cache::fill_grants_t& grants() { return cache->engine().port_below(0)->bus_master->fill_grants(); }

    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl control;
    std::unique_ptr<pv::PVBusMapper<1, 1>> mapper;
    pv::PVBusMapperControl pathControl;
    path_t path;
    uint64_t moved = 0;
    std::unique_ptr<pv::CacheBaseCore> cache;
    Owner owner;
    pv::pvbusmaster_t master;
    pv::PVCacheMaintenance peer;
    std::vector<std::unique_ptr<mn::Signal>> inputs;
};

// Read as a debugger would, without making storage for a page never written.
std::vector<uint8_t> memory_line(Rig& rig, uint64_t address)
{
    const uint8_t* at = rig.memory->getReadStorage(address % kAlias, nullptr);
    return std::vector<uint8_t>(at, at + kLine);
}

// Two answers alike in all but whether a grant came back with them (the path of one passes
// memory's grants up, the other's none).
void expect_alike(cache_test::MasterAnswer e, cache_test::MasterAnswer g, const std::string& where)
{
    e.granted = g.granted = false;
    cache_test::expect_same_answer(e, g, where);
}

TEST(CacheFillGrant, FillsFromMemorysGrantAgreeWithFillsThroughTheBus)
{
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rig granted(true), refused(false);
        std::mt19937_64 rng(seed);
        // Each page keeps one memory type: allocating write-back, no write allocation, non-cacheable.
        const uint32_t types[] = {0xFF, 0x77, 0x22};
        auto type_of = [&](uint64_t address) { return types[(address >> 12) % 3]; };
        for (int i = 0; i < 600; ++i) {
            // Tagged and untagged pages, the alias window, lines of the same sets.
            const uint64_t page = (rng() % 4) * 0x1000 + (rng() % 2) * kUntagged + (rng() % 4 == 0 ? kAlias : 0);
            const uint64_t address = page + (rng() % 16) * kLine;
            const uint32_t flags = NS | type_of(address % kAlias);
            const std::string where = "request " + std::to_string(i) + " at 0x" + std::to_string(address);
            switch (rng() % 4) {
            case 0:
            case 1:
                expect_alike(refused.line(address, flags), granted.line(address, flags), where);
                break;
            case 2: {
                std::vector<uint8_t> bytes(8);
                for (uint8_t& b : bytes)
                    b = uint8_t(rng());
                const uint64_t at = address + (rng() % 8) * 8;
                expect_alike(refused.access(true, at, flags, 1, bytes), granted.access(true, at, flags, 1, bytes), where);
                break;
            }
            default: {
                const uint64_t at = address + (rng() % 4) * 16;
                EXPECT_EQ(refused.tag_of(at, flags), granted.tag_of(at, flags)) << where;
            }
            }
        }
        EXPECT_GT(granted.grants().fills_served, 0u) << "no fill came from a grant";
        EXPECT_EQ(refused.grants().fills_served, 0u);
        granted.peer.clean_all();
        refused.peer.clean_all();
        for (uint64_t a = 0; a < 2 * kUntagged; a += 16) {
            ASSERT_EQ(std::memcmp(&granted.memory_byte(a), &refused.memory_byte(a), 16), 0) << "memory at 0x" << a;
            if (a < kUntagged) {
                ASSERT_EQ(granted.memory_tag(a), refused.memory_tag(a)) << "tag at 0x" << a;
            }
        }
    }
}

// Memory here keeps tags and grants direct reads: a line of a tagged page never comes from the
// grant, and brings memory's tags; a line of an untagged page comes from it and brings none.
TEST(CacheFillGrant, PagesWithTagsFillTheirTagsFromMemory)
{
    Rig rig(true);
    for (const uint64_t page : {uint64_t(0x2000), kUntagged + 0x2000}) {
        const uint64_t before = rig.grants().fills_served;
        for (uint64_t l = 0; l < 16; ++l) {
            const uint64_t line = page + l * kLine;
            ASSERT_EQ(rig.line(line).data, memory_line(rig, line));
            for (uint64_t g = 0; g < kLine; g += 16) {
                const std::pair<uint32_t, uint8_t> tag = rig.tag_of(line + g, NS | 0xFF);
                if (page < kUntagged)
                    EXPECT_EQ(tag, std::make_pair(uint32_t(Element::Success), uint8_t(rig.memory_tag(line + g) & 0xF)))
                        << "granule 0x" << std::hex << line + g;
                else
                    EXPECT_NE(tag.first, uint32_t(Element::Success)) << "granule 0x" << std::hex << line + g;
            }
        }
        if (page < kUntagged)
            EXPECT_EQ(rig.grants().fills_served, before) << "a tagged line came from the grant";
        else
            EXPECT_GT(rig.grants().fills_served, before) << "no untagged line came from the grant";
    }
}

// Lines of an untagged page read until their fills come from the grant, something done that
// takes the grant back or changes the bytes, and the next fill of the page: it answers as the bus
// does, and does not come from a grant that was taken back.
TEST(CacheFillGrant, AGrantTakenBackSendsTheNextFillThroughTheBus)
{
    struct Case
    {
        const char* what;
        uint64_t page;
        // Done once the grant serves fills, to the line read next.
        void (*act)(Rig&, uint64_t line);
        bool fillSucceeds;
        // Whether the grant must be gone (memory that still grants the same bytes may serve).
        bool revoked;
        // Where the line's bytes are in memory afterwards.
        uint64_t from;
    };
    const Case cases[] = {
        {"memory's range turned to aborts", 0x5000,
         [](Rig& rig, uint64_t line) {
             rig.control.setAccess(line & ~0xFFFull, line | 0xFFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
         },
         false, true, 0},
        {"the alias window moved to other memory", kAlias + 0x5000,
         [](Rig& rig, uint64_t) {
             rig.moved = 0x1000;
             rig.reroute();
         },
         true, true, 0x6000 + 9 * kLine},
        {"a listener on the path", 0x5000,
         [](Rig& rig, uint64_t) {
             rig.path.listen();
             rig.reroute();
         },
         true, true, 0},
        {"a page never written, written below without being cached", 0x9000,
         [](Rig& rig, uint64_t line) {
             std::vector<uint8_t> bytes(8, 0x5A);
             ASSERT_TRUE(rig.access(true, line + 8, NS | 0x22, 1, bytes).result.isOK());
         },
         true, false, 0},
        {"a written page written below without being cached", 0x5000,
         [](Rig& rig, uint64_t line) {
             std::vector<uint8_t> bytes(8, 0xA5);
             ASSERT_TRUE(rig.access(true, line + 8, NS | 0x22, 1, bytes).result.isOK());
         },
         true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(true);
        for (uint64_t l = 0; l < 4; ++l)
            ASSERT_EQ(rig.line(c.page + l * kLine).data, memory_line(rig, c.page + l * kLine));
        ASSERT_GT(rig.grants().fills_served, 0u);
        const uint64_t served = rig.grants().fills_served;
        const uint64_t line = c.page + 9 * kLine;
        c.act(rig, line);
        const cache_test::MasterAnswer after = rig.line(line);
        if (c.revoked) {
            EXPECT_EQ(rig.grants().fills_served, served) << "the fill came from a grant taken back";
        }
        EXPECT_EQ(after.result.isOK(), c.fillSucceeds) << after.result;
        if (c.fillSucceeds) {
            EXPECT_EQ(after.data, memory_line(rig, c.from != 0 ? c.from : line));
        }
        if (rig.path.listening) {
            EXPECT_EQ(rig.path.reads_seen, 1u) << "the listener saw the fill";
        }
    }
}

// Counts the records a source fires.
struct FiredCount
{
    static void callback(void* self, const Xolt::v1::EventClass*, const uint8_t*) { ++static_cast<FiredCount*>(self)->n; }
    uint64_t n = 0;
};

// Reads of every size at every offset of lines of granted pages, with the read latencies set in each
// of their forms and the victims' evictions listened to or not: the fills from memory's grant
// answer as the fills through the bus do, byte for byte and tick for tick, and count the same.
TEST(CacheFillGrant, FillsFromTheGrantAnswerAsThroughTheBusForEveryReadAndLatency)
{
    struct latencies_t
    {
        const char* name;
        uint64_t miss, perByte, perAccess;
        uint32_t width;
    };
    const latencies_t table[] = {
        {"none", 0, 0, 0, 0}, {"per byte", 5, 3, 0, 0}, {"per access", 7, 0, 40, 16}, {"miss alone", 11, 0, 0, 0}};
    for (const latencies_t& l : table)
        for (const bool listened : {false, true}) {
            const std::string name = std::string(l.name) + (listened ? ", evictions listened to" : "");
            SCOPED_TRACE(name);
            Rig granted(true), refused(false);
            FiredCount evictions[2];
            Rig* const rigs[2] = {&granted, &refused};
            for (int k = 0; k < 2; ++k) {
                cache::latency_record_t& latencies = rigs[k]->cache->engine().latencies();
                latencies.set_latency(cache::kMissLatencyKind, l.miss);
                latencies.set_latency(cache::read_latency, l.perByte);
                latencies.set_latency(cache::read_access_latency, l.perAccess);
                latencies.read_bus_width = l.width;
                PVCache::eviction_source_t& source =
                    static_cast<PVCache::StorageCache&>(*rigs[k]->cache).eviction_source();
                if (listened)
                    source.CreateEventClass((1ull << source.GetNumFields()) - 1)
                        ->RegisterCallback(FiredCount::callback, &evictions[k]);
            }
            std::mt19937_64 rng(7);
            for (int i = 0; i < 400; ++i) {
                const uint32_t beats = 1u << (rng() % 4);
                const uint64_t line = kUntagged + (rng() % 2) * 0x1000 + (rng() % 16) * kLine;
                const uint64_t at = line + (rng() % (8 / beats)) * beats * 8;
                const std::string where = "read " + std::to_string(i) + " of " + std::to_string(beats) + " beats at 0x" +
                                          std::to_string(at);
                expect_alike(refused.access(false, at, NS | 0xFF, beats), granted.access(false, at, NS | 0xFF, beats),
                             where);
            }
            EXPECT_GT(granted.grants().fills_served, 200u) << "the fills did not come from the grant";
            EXPECT_EQ(refused.grants().fills_served, 0u);
            const cache::stats_t& g = granted.cache->engine().stats();
            const cache::stats_t& r = refused.cache->engine().stats();
#define KT_EXPECT_SAME_COUNTER(c) EXPECT_EQ(g.c, r.c) << #c;
            KT_CACHE_COUNTERS(KT_EXPECT_SAME_COUNTER)
#undef KT_EXPECT_SAME_COUNTER
            EXPECT_EQ(evictions[0].n, evictions[1].n);
            if (listened) {
                EXPECT_GT(evictions[0].n, 0u);
            }
        }
}

// Lines of a granted page read as shareable take the snooping path, never the grant.
TEST(CacheFillGrant, ShareableLinesOfAGrantedPageAreNotFilledFromTheGrant)
{
    constexpr uint32_t ISH = 1u << pv::MemoryAttributes::kShareabilityShift;
    Rig rig(true);
    const uint64_t page = 0x7000;
    for (uint64_t l = 0; l < 4; ++l)
        ASSERT_EQ(rig.line(page + l * kLine).data, memory_line(rig, page + l * kLine));
    const uint64_t served = rig.grants().fills_served;
    ASSERT_GT(served, 0u);
    for (uint64_t l = 8; l < 16; ++l) {
        const cache_test::MasterAnswer read = rig.line(page + l * kLine, NS | ISH | 0xFF);
        ASSERT_TRUE(read.result.isOK());
        EXPECT_EQ(read.data, memory_line(rig, page + l * kLine));
    }
    EXPECT_EQ(rig.grants().fills_served, served);
}

TEST(CacheFillGrant, ADirtyVictimReachesMemoryBeforeTheFillReplacingItReadsThere)
{
    Rig rig(true);
    const uint64_t line = 0x6000, alias = kAlias + line;
    // The alias's page is granted and its fills come from the grant.
    for (uint64_t l = 1; l < 4; ++l)
        ASSERT_EQ(rig.line(alias + l * kLine).data, memory_line(rig, alias + l * kLine));
    ASSERT_GT(rig.grants().fills_served, 0u);
    // The line dirty in the set the alias's line takes: its write-back must land first.
    std::vector<uint8_t> bytes(8);
    for (uint32_t i = 0; i < 8; ++i)
        bytes[i] = uint8_t(0xA0 + i);
    ASSERT_TRUE(rig.access(true, line + 16, NS | 0xFF, 1, bytes).result.isOK());
    const cache_test::MasterAnswer read = rig.line(alias);
    ASSERT_TRUE(read.result.isOK());
    EXPECT_EQ(std::vector<uint8_t>(read.data.begin() + 16, read.data.begin() + 24), bytes);
    EXPECT_EQ(read.data, memory_line(rig, line));
}

} // namespace
