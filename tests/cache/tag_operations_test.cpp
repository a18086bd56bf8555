// Memory-tag operations through a storing cache over memory whose tags a metadata controller keeps:
// a master's metadata-only tag writes and reads are carried out and answered, on held lines, on
// allocating misses and below the cache; lines filled from below hold their granules' tags, so a
// tag read of a held line sees memory's tags and a write-back leaves them as they were.
// A tag operation the cache carries out below writes no data there: another agent's write to the
// same bytes meanwhile is kept; on a page without tag storage it is refused and changes nothing.
// A line fetched from such a page carries out no tag operation either, nor does any copy of it
// that a snoop hands over.
// In coherent systems of several caches a line handed over by a snoop brings its tags with it: to
// the cache that takes it, to the requester of a read the snoop answered, into a dirty line merged
// with a write, and back to memory.
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/mapper_control.h"
#include "bus/master/channel_handler.h"
#include "bus/metadata/metadata_controller.h"
#include "bus/metadata/metadata_op.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "cache/pv_cache/pv_cache.h"
#include "framework/connect/signal_port.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/byte_beats.h"
#include "tests/cache/factory_made.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLine = 64;
constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t TAGGED = pv::MetaData::kTaggedAccess;

using Element = pv::MetaData::MetaDataElement_t;
using GetOp = pv::MetaData::details::GetMetaDataOp_t<Element, 0, 0>;
using SetOp = pv::MetaData::details::SetMetaDataOp_t<Element, 0, 0>;

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// A metadata-only tag operation on the address's granule and how it was answered.
struct tag_outcome_t
{
    int32_t performed;
    pv::Tx_Result result;
    uint32_t status;
    uint8_t tag;
};

tag_outcome_t tag_operation(pv::pvbusmaster_t& master, bool write, uint64_t address, uint32_t flags,
                            uint8_t value = 0xEE)
{
    pv::MemoryAttributes a;
    a.flags = flags | TAGGED;
    tag_outcome_t o{0, pv::Tx_Result(pv::Tx_Result::ABORT), 0, value};
    Element element(&o.tag);
    if (write) {
        SetOp set(element);
        pv::MetaData::MetaDataMultipleOp_t<SetOp&> op(set);
        o.performed = master.generator->writeMetaData(&a, address, &o.result, &op);
    } else {
        GetOp get(element);
        pv::MetaData::MetaDataMultipleOp_t<GetOp&> op(get);
        o.performed = master.generator->writeMetaData(&a, address, &o.result, &op);
    }
    o.status = element.status;
    return o;
}

// Below the cache: once the first access that meets the watched byte is served, another agent
// writes that byte in memory (between that access and any the cache sends after it).
class written_meanwhile_t : public pv::RemapTransactionIntermediary
{
public:
    pv::Tx_Result read(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        const pv::Tx_Result done = g->access(r, a, x, false);
        meet(a, *x);
        return done;
    }
    pv::Tx_Result write(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        const pv::Tx_Result done = g->access(r, a, x, false);
        meet(a, *x);
        return done;
    }
    pv::BusSlave* memory = nullptr;
    uint64_t watched = 0;
    uint8_t value = 0;
    bool written = false;

private:
    void meet(uint64_t a, const pv::bus_access_t& x)
    {
        const uint64_t n = x.totalBytes() == 0 ? 1 : x.totalBytes();
        if (!written && watched >= a && watched - a < n) {
            *memory->getWriteStorage(watched, nullptr) = value;
            written = true;
        }
    }
};

// The metadata controller (tag storage as regions says, everywhere when empty) over 1 MiB of
// memory: what the rigs below put under their caches.
struct TaggedMemory
{
    explicit TaggedMemory(const std::string& regions)
    {
        mn::Params p = {{"is_enabled", "true"}};
        if (!regions.empty())
            p.emplace("pa_regions_with_metadata_storage", regions);
        tags.reset(new pv::MetaData::MetaDataController("top.tags", nullptr, p));
        memory.reset(new pv::BusSlave("top.mem", nullptr, 0x100000, 20, 0, 0));
        control.connect(memory->findPort("control"));
        control.setAccess(0, 0x100000 - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        tags->findPort("pvbus_m")->connect(memory->findPort("pvbus_s"));
    }

    std::unique_ptr<pv::MetaData::MetaDataController> tags;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl control;
};

// master -> a cache of sets x 2 ways -> (with a path: the path below, where another agent may
// write meanwhile) -> the metadata controller (tag storage as regions says, everywhere when empty)
// -> memory.
struct Rig : TaggedMemory
{
    explicit Rig(uint32_t sets = 4, const std::string& regions = "", bool withPath = false) : TaggedMemory(regions)
    {
        PVCache::construction_args_t a;
        a.sets = sets;
        a.ways = 2;
        a.line_length = kLine;
        a.upstream_ports = 1;
        a.downstream_ports = 1;
        cache.reset(PVCache::make_cache("top.l1", nullptr, a, {}));
        if (withPath) {
            path.reset(new pv::PVBusMapper<1, 1>("top.path", nullptr));
            path->control.connect(&pathControl);
            pathControl.remap.bindBehaviour<&Rig::route>(this);
            path->downstreamPort(0).connect(tags->findPort("pvbus_s"));
            cache->findPortIndexed("downstream", 0)->connect(&path->upstreamPort(0));
        } else {
            cache->findPortIndexed("downstream", 0)->connect(tags->findPort("pvbus_s"));
        }
        master.initDefault(0, "cpu", &owner, nullptr);
        master.connect(cache->findPortIndexed("upstream", 0));
        peer.connect(cache->findPort("maintenance"));
        cache_test::connectBroadcastInputs(*cache, inputs, true);
        cache->controlPort().reset(0);
        tags->controlPort().reset(0);
        meanwhile.memory = memory.get();
    }
    ~Rig()
    {
        cache.reset();
        tags.reset();
    }
    uint32_t route(pv::RemapRequest& r)
    {
        r.intermediary = &meanwhile;
        return 0;
    }
    pv::Tx_Result access(bool write, uint64_t address, uint32_t flags, uint8_t* data, uint32_t bytes)
    {
        pv::MemoryAttributes a;
        a.flags = flags;
        return cache_test::byteBeats(master, write, a, pv::access_head_t(), address, data, bytes);
    }
    using outcome_t = tag_outcome_t;
    outcome_t tag_op(bool write, uint64_t address, uint32_t flags, uint8_t value = 0xEE)
    {
        return tag_operation(master, write, address, flags, value);
    }
    uint8_t& memory_byte(uint64_t address) { return *memory->getWriteStorage(address, nullptr); }
    uint8_t& memory_tag(uint64_t address) { return *tags->tagStorage().tagAddress(address); }
    bool holds(uint64_t address) { return cache->engine().holds_line(cache::make_ns_addr(address, 1)); }

    std::unique_ptr<pv::CacheBaseCore> cache;
    std::unique_ptr<pv::PVBusMapper<1, 1>> path;
    pv::PVBusMapperControl pathControl;
    written_meanwhile_t meanwhile;
    Owner owner;
    pv::pvbusmaster_t master;
    pv::PVCacheMaintenance peer;
    std::vector<std::unique_ptr<mn::Signal>> inputs;
};

// The same with the path below the cache.
struct BelowRig : Rig
{
    explicit BelowRig(uint32_t sets, const std::string& regions = "") : Rig(sets, regions, true) {}
};

TEST(CacheTagOperations, MetadataOnlyTagWritesAndReadsAreCarriedOutAndAnswered)
{
    struct Case
    {
        const char* what;
        uint32_t type;
        bool readFirst, heldAfter;
    };
    const Case cases[] = {
        {"held write-back line", 0xFF, true, true},
        {"write-allocating miss", 0xFF, false, true},
        {"non-cacheable: carried out below", 0x22, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const uint64_t address = 0x2010;
        rig.memory_tag(address) = 0x3;
        rig.memory_tag(address - 16) = 0x6;
        uint8_t bytes[8];
        if (c.readFirst) {
            ASSERT_TRUE(rig.access(false, address, NS | c.type, bytes, 8).isOK());
        }
        const Rig::outcome_t written = rig.tag_op(true, address + 5, NS | c.type, 0xA);
        EXPECT_EQ(written.performed, 1) << "the cache answers the operation's record";
        EXPECT_TRUE(written.result.isOK()) << written.result;
        EXPECT_EQ(written.status, uint32_t(Element::Success)) << "the operation was carried out";
        EXPECT_EQ(rig.holds(address), c.heldAfter);
        const Rig::outcome_t read = rig.tag_op(false, address, NS | c.type);
        EXPECT_EQ(read.performed, 1);
        EXPECT_TRUE(read.result.isOK()) << read.result;
        EXPECT_EQ(read.status, uint32_t(Element::Success));
        EXPECT_EQ(read.tag & 0xF, 0xA) << "the tag written";
                rig.peer.clean_all();
        EXPECT_EQ(rig.memory_tag(address) & 0xF, 0xA) << "memory after cleaning";
        EXPECT_EQ(rig.memory_tag(address - 16) & 0xF, 0x6) << "the granule before is untouched";
    }
}

TEST(CacheTagOperations, LinesFilledFromBelowHoldMemorysTagsAndWriteThemBackUnchanged)
{
    Rig rig;
    // Two lines of one set (4 sets of 64 bytes: 0x100 apart), then a third that evicts the first:
    // the entry it lands in held another line's tags before.
    const uint64_t first = 0x4000, second = 0x4100, third = 0x4200;
    for (uint64_t g = 0; g < kLine; g += 16) {
        rig.memory_tag(first + g) = uint8_t(0x1 + g / 16);
        rig.memory_tag(second + g) = uint8_t(0x5 + g / 16);
        rig.memory_tag(third + g) = uint8_t(0x9 + g / 16);
    }
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint64_t line : {first, second, third})
        ASSERT_TRUE(rig.access(true, line + 8, NS | 0xFF, bytes, 8).isOK());
    ASSERT_TRUE(rig.holds(third));
    for (uint64_t g = 0; g < kLine; g += 16) {
        const Rig::outcome_t read = rig.tag_op(false, third + g, NS | 0xFF);
        ASSERT_EQ(read.status, uint32_t(Element::Success));
        EXPECT_EQ(read.tag & 0xF, 0x9 + g / 16) << "granule " << g / 16 << " of the held line";
    }
    rig.peer.clean_all();
    for (uint64_t line : {first, second, third})
        for (uint64_t g = 0; g < kLine; g += 16)
            EXPECT_EQ(rig.memory_tag(line + g) & 0xF, (line == first ? 0x1 : line == second ? 0x5 : 0x9) + g / 16)
                << std::hex << "line 0x" << line << " granule " << g / 16 << " after its dirty write-back";
}

} // namespace

namespace {

// Caches that snoop each other through a component below them, over the metadata controller and
// memory: two caches and a master without a cache above a shared cache that snoops them ("l2"),
// or on an interconnect's snooped ports beside a master without a cache ("ic"). The second cache
// may hold no line.
struct CoherentRig : TaggedMemory
{
    // regions: the tag storage regions of the metadata controller (everywhere when empty).
    explicit CoherentRig(bool interconnect, bool zeroSecond = false, const std::string& regions = "")
        : TaggedMemory(regions)
    {
        mn::Port* below = tags->findPort("pvbus_s");
        if (interconnect) {
            fabric = cache_test::factoryMade<mn::Component>(
                LatticeInterconnect_GetFactory(), "top.ic",
                {{"cache_line_length_in_bytes", "64"}, {"force_on_from_start", "true"}});
            fabric->findPortIndexed("downstream", 0)->connect(below);
            add_cache(0, false, fabric->findPortIndexed("upstream", 3));
            add_cache(1, zeroSecond, fabric->findPortIndexed("upstream", 4));
            plain.initDefault(0, "m0", &owner, nullptr);
            plain.connect(fabric->findPortIndexed("upstream", 0));
        } else {
            shared = cache_test::factoryMade<pv::CacheBaseCore>(
                PVCache_GetFactory(), "top.l2",
                {{"number_of_sets", "16"}, {"number_of_ways", "4"}, {"cache_line_length_in_bytes", "64"}});
            shared->findPortIndexed("downstream", 0)->connect(below);
            connect_inputs(*shared);
            add_cache(0, false, shared->findPortIndexed("upstream", 0));
            add_cache(1, zeroSecond, shared->findPortIndexed("upstream", 1));
            plain.initDefault(2, "m2", &owner, nullptr);
            plain.connect(shared->findPortIndexed("upstream", 2));
        }
        for (auto& in : inputs)
            in->setValue(mn::Signal::Set);
        for (auto& c : caches)
            c->controlPort().reset(0);
        if (shared)
            shared->controlPort().reset(0);
        if (fabric)
            fabric->controlPort().reset(0);
        tags->controlPort().reset(0);
    }
    ~CoherentRig()
    {
        caches.clear();
        shared.reset();
        fabric.reset();
        tags.reset();
    }
    void connect_inputs(pv::CacheBaseCore& c)
    {
        cache_test::connectBroadcastInputs(c, inputs, false);
    }
    void add_cache(uint32_t i, bool zero, mn::Port* port)
    {
        caches.push_back(cache_test::factoryMade<pv::CacheBaseCore>(
            PVCache_GetFactory(), "top.c" + std::to_string(i),
            {{"number_of_sets", zero ? "0" : "4"}, {"number_of_ways", "2"}, {"cache_line_length_in_bytes", "64"}}));
        caches.back()->findPortIndexed("downstream", 0)->connect(port);
        masters[i].initDefault(int32_t(i + 3), "cpu" + std::to_string(i), &owner, nullptr);
        masters[i].connect(caches.back()->findPortIndexed("upstream", 0));
        connect_inputs(*caches.back());
    }
    pv::Tx_Result access(pv::pvbusmaster_t& m, bool write, uint64_t address, uint8_t* data, uint32_t bytes)
    {
        pv::MemoryAttributes a;
        a.flags = kFlags;
        return cache_test::byteBeats(m, write, a, pv::access_head_t(), address, data, bytes);
    }
    // Every cache cleaned, the ones above first.
    void clean_everything()
    {
        for (auto& c : caches)
            c->clean_all();
        if (shared)
            shared->clean_all();
    }
    uint8_t memory_tag(uint64_t address) { return *tags->tagStorage().tagAddress(address) & 0xF; }
    void set_memory_tag(uint64_t address, uint8_t tag) { *tags->tagStorage().tagAddress(address) = tag; }

    // Write-back cacheable, inner shareable, non-secure.
    static constexpr uint32_t kFlags = 0xFF | (1u << 8) | NS;

    std::unique_ptr<mn::Component> fabric;
    std::unique_ptr<pv::CacheBaseCore> shared;
    std::vector<std::unique_ptr<pv::CacheBaseCore>> caches;
    Owner owner;
    pv::pvbusmaster_t masters[2];
    pv::pvbusmaster_t plain;
    std::vector<std::unique_ptr<mn::Signal>> inputs;
};

// The tag a cache wrote into its line (held dirty and unique) reaches whoever takes the line next
// through a snoop, and memory once everything is cleaned; the line's other tags stay memory's.
TEST(CacheTagOperations, TagsOfALineHandedOverBySnoopTravelWithIt)
{
    enum then_t
    {
        second_reads,        // the second cache's fill is answered by the snoop
        second_stores_reads, // a unique fetch the snoop answers, then the tag read
        plain_reads,         // the master without a cache: its read is answered by the snoop
        plain_writes,        // part of the line from the master without a cache: merged below
        second_writes_tag,   // another tag of the granule from the second cache
    };
    struct Case
    {
        const char* what;
        bool interconnect, zeroSecond;
        then_t then;
    };
    const Case cases[] = {
        {"l2: the second cache reads the tag", false, false, second_reads},
        {"l2: the second cache stores, then reads the tag", false, false, second_stores_reads},
        {"l2: the plain master reads the tag", false, false, plain_reads},
        {"l2: the plain master writes part of the line", false, false, plain_writes},
        {"l2: a second cache holding no line writes a tag", false, true, second_writes_tag},
        {"ic: the second cache reads the tag", true, false, second_reads},
        {"ic: the second cache stores, then reads the tag", true, false, second_stores_reads},
        {"ic: the plain master reads the tag", true, false, plain_reads},
        {"ic: the plain master writes part of the line", true, false, plain_writes},
        {"ic: a second cache holding no line writes a tag", true, true, second_writes_tag},
    };
    const uint64_t line = 0x8000, granule = line + 0x20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoherentRig rig(c.interconnect, c.zeroSecond);
        for (uint64_t g = 0; g < kLine; g += 16)
            rig.set_memory_tag(line + g, uint8_t(0x1 + g / 16));
        uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(rig.access(rig.masters[0], true, line + 8, bytes, 8).isOK());
        const tag_outcome_t written = tag_operation(rig.masters[0], true, granule + 3, CoherentRig::kFlags, 0xA);
        ASSERT_EQ(written.status, uint32_t(Element::Success));
        ASSERT_EQ(rig.memory_tag(granule), 0x3) << "the new tag is held above, not yet in memory";
        uint8_t want = 0xA;
        switch (c.then) {
        case second_stores_reads:
            ASSERT_TRUE(rig.access(rig.masters[1], true, line + 0x30, bytes, 8).isOK());
            [[fallthrough]];
        case second_reads:
        case plain_reads: {
            pv::pvbusmaster_t& reader = c.then == plain_reads ? rig.plain : rig.masters[1];
            const tag_outcome_t read = tag_operation(reader, false, granule, CoherentRig::kFlags);
            ASSERT_EQ(read.status, uint32_t(Element::Success));
            EXPECT_EQ(read.tag & 0xF, 0xA) << "the tag read";
            break;
        }
        case plain_writes: ASSERT_TRUE(rig.access(rig.plain, true, line + 0x34, bytes, 4).isOK()); break;
        case second_writes_tag: {
            const tag_outcome_t again = tag_operation(rig.masters[1], true, granule + 9, CoherentRig::kFlags, 0x5);
            ASSERT_EQ(again.status, uint32_t(Element::Success));
            want = 0x5;
            break;
        }
        }
        rig.clean_everything();
        EXPECT_EQ(rig.memory_tag(granule), want) << "memory after every cache was cleaned";
        for (uint64_t g = 0; g < kLine; g += 16)
            if (line + g != granule) {
                EXPECT_EQ(rig.memory_tag(line + g), 0x1 + g / 16) << "granule " << g / 16 << " keeps its tag";
            }
    }
}

// A store that misses in a cache on the interconnect, with no other copy anywhere, fetches the line
// unique through it from below: the line comes with memory's tags (not those of the line its entry
// held before), so a tag read of it sees them and its write-back leaves them as they were.
TEST(CacheTagOperations, LineFetchedUniqueThroughTheInterconnectHoldsMemorysTags)
{
    CoherentRig rig(true);
    // Both ways of the line's set (4 sets of 64 bytes: 0x100 apart) first hold lines tagged 0xC.
    const uint64_t line = 0x9000, before[2] = {0x8000, 0xA000};
    for (uint64_t g = 0; g < kLine; g += 16) {
        for (uint64_t b : before)
            rig.set_memory_tag(b + g, 0xC);
        rig.set_memory_tag(line + g, uint8_t(0x4 + g / 16));
    }
    uint8_t bytes[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    for (uint64_t b : before)
        ASSERT_TRUE(rig.access(rig.masters[0], true, b, bytes, 8).isOK());
    rig.clean_everything();
    ASSERT_TRUE(rig.access(rig.masters[0], true, line + 8, bytes, 8).isOK());
    for (uint64_t g = 0; g < kLine; g += 16) {
        const tag_outcome_t read = tag_operation(rig.masters[0], false, line + g, CoherentRig::kFlags);
        ASSERT_EQ(read.status, uint32_t(Element::Success));
        EXPECT_EQ(read.tag & 0xF, 0x4 + g / 16) << "granule " << g / 16 << " of the line fetched unique";
    }
    rig.clean_everything();
    for (uint64_t g = 0; g < kLine; g += 16)
        EXPECT_EQ(rig.memory_tag(line + g), 0x4 + g / 16) << "granule " << g / 16 << " after the write-back";
}

} // namespace

namespace {

// Tag operations that reach the cache's engine and miss without allocating: it carries them out
// below. (Non-cacheable and device memory's, and a non-shareable one in a cache that holds no line,
// pass the cache by.)
struct below_case_t
{
    const char* what;
    uint32_t flags, sets;
};
const below_case_t kBelow[] = {
    {"write-back, allocating on reads only", 0xEE, 4},
    {"the same, inner shareable", 0xEE | 0x100, 4},
    {"a cache that holds no line, inner shareable", 0xFF | 0x100, 0},
};

} // namespace

TEST(CacheTagOperations, ATagWriteBelowKeepsAnotherAgentsDataWriteMeanwhile)
{
    const uint64_t address = 0x3024;
    for (const below_case_t& c : kBelow) {
        SCOPED_TRACE(c.what);
        BelowRig rig(c.sets);
        for (uint64_t i = 0; i < 32; ++i)
            rig.memory_byte(0x3010 + i) = uint8_t(0x40 + i);
        rig.memory_tag(address) = 0x3;
        rig.meanwhile.watched = address;
        rig.meanwhile.value = 0xC5;
        const tag_outcome_t written = tag_operation(rig.master, true, address, NS | c.flags, 0xA);
        EXPECT_EQ(written.performed, 1);
        EXPECT_TRUE(written.result.isOK()) << written.result;
        EXPECT_EQ(written.status, uint32_t(Element::Success));
        EXPECT_FALSE(rig.holds(address)) << "carried out below, not on a line of the cache";
        ASSERT_TRUE(rig.meanwhile.written) << "the other agent wrote";
        EXPECT_EQ(rig.memory_tag(address) & 0xF, 0xA) << "the tag written";
        EXPECT_EQ(rig.memory_byte(address), 0xC5) << "the other agent's byte survives the tag write";
        for (uint64_t i = 0; i < 32; ++i)
            if (0x3010 + i != address) {
                EXPECT_EQ(rig.memory_byte(0x3010 + i), 0x40 + i) << "byte 0x" << std::hex << 0x3010 + i;
            }
        const tag_outcome_t read = tag_operation(rig.master, false, address, NS | c.flags);
        EXPECT_TRUE(read.result.isOK()) << read.result;
        EXPECT_EQ(read.status, uint32_t(Element::Success));
        EXPECT_EQ(read.tag & 0xF, 0xA);
    }
}

// Tag storage only for the non-secure pages from 0x2000 on: a tag operation carried out below on
// a page without it is refused; neither memory's tags nor its bytes change. On a page with
// storage the same operations are carried out.
TEST(CacheTagOperations, ATagOperationBelowOnAPageWithoutTagStorageIsRefused)
{
    const std::string regions =
        R"({"s":[0x0, 0xfff], "ns":[0x2000, 0xfffff], "rt":[0x0, 0xfff], "rl":[0x0, 0xfff]})";
    for (const below_case_t& c : kBelow) {
        for (uint64_t address : {uint64_t(0x1024), uint64_t(0x3024)}) {
            const bool kept = address >= 0x2000;
            SCOPED_TRACE(std::string(c.what) + (kept ? ", page with tag storage" : ", page without tag storage"));
            BelowRig rig(c.sets, regions);
            for (uint64_t i = 0; i < 32; ++i)
                rig.memory_byte(address - 0x14 + i) = uint8_t(0x40 + i);
            rig.memory_tag(address) = 0x3;
            const tag_outcome_t written = tag_operation(rig.master, true, address, NS | c.flags, 0xA);
            const tag_outcome_t read = tag_operation(rig.master, false, address, NS | c.flags);
            // Carried out: answered OK and performed. Refused: answered with a failure.
            EXPECT_EQ(written.performed, 1);
            EXPECT_EQ(written.result.isOK(), kept) << written.result;
            EXPECT_EQ(written.status, kept ? uint32_t(Element::Success) : uint32_t(Element::Unused));
            EXPECT_EQ(read.performed, 1);
            EXPECT_EQ(read.result.isOK(), kept) << read.result;
            EXPECT_EQ(read.status, kept ? uint32_t(Element::Success) : uint32_t(Element::Unused));
            if (kept)
                EXPECT_EQ(read.tag & 0xF, 0xA);
            else
                EXPECT_EQ(read.tag, 0xEE) << "a refused read hands back no tag";
            EXPECT_EQ(rig.memory_tag(address) & 0xF, kept ? 0xA : 0x3);
            for (uint64_t i = 0; i < 32; ++i)
                EXPECT_EQ(rig.memory_byte(address - 0x14 + i), 0x40 + i) << "byte " << i;
        }
    }
}

namespace {

// Tag storage only for the non-secure pages from 0x2000 on.
const char* const kStorageFrom0x2000 = R"({"s":[0x0, 0xfff], "ns":[0x2000, 0xfffff], "rt":[0x0, 0xfff], "rl":[0x0, 0xfff]})";

} // namespace

// Write-back memory: the line is held (after a read, after a write, or allocated by the tag write
// itself) when the tag operations come. On a page without tag storage both are refused and
// nothing changes, while the line is held and after it is cleaned; on a page with storage they
// are carried out.
TEST(CacheTagOperations, ALineFromAPageWithoutTagStorageCarriesOutNoTagOperation)
{
    enum before_t
    {
        read_first,
        write_first,
        nothing_first
    };
    struct Case
    {
        const char* what;
        before_t before;
    };
    const Case cases[] = {
        {"held clean after a read", read_first},
        {"held dirty after a write", write_first},
        {"allocated by the tag write", nothing_first},
    };
    for (const Case& c : cases) {
        for (uint64_t address : {uint64_t(0x1024), uint64_t(0x3024)}) {
            const bool kept = address >= 0x2000;
            SCOPED_TRACE(std::string(c.what) + (kept ? ", page with tag storage" : ", page without tag storage"));
            BelowRig rig(4, kStorageFrom0x2000);
            const uint64_t line = address & ~uint64_t(kLine - 1);
            for (uint64_t i = 0; i < kLine; ++i)
                rig.memory_byte(line + i) = uint8_t(0x40 + i);
            for (uint64_t g = 0; g < kLine; g += 16)
                rig.memory_tag(line + g) = uint8_t(0x1 + g / 16);
            std::vector<uint8_t> want(kLine);
            for (uint64_t i = 0; i < kLine; ++i)
                want[i] = uint8_t(0x40 + i);
            uint8_t bytes[4] = {9, 8, 7, 6};
            if (c.before == read_first) {
                ASSERT_TRUE(rig.access(false, line + 0x30, NS | 0xFF, bytes, 4).isOK());
            }
            if (c.before == write_first) {
                ASSERT_TRUE(rig.access(true, line + 0x30, NS | 0xFF, bytes, 4).isOK());
                std::copy(bytes, bytes + 4, want.begin() + 0x30);
            }
            const tag_outcome_t written = tag_operation(rig.master, true, address, NS | 0xFF, 0xA);
            EXPECT_TRUE(rig.holds(address));
            const tag_outcome_t read = tag_operation(rig.master, false, address, NS | 0xFF);
            EXPECT_EQ(written.result.isOK(), kept) << written.result;
            EXPECT_EQ(written.status, kept ? uint32_t(Element::Success) : uint32_t(Element::Unused));
            EXPECT_EQ(read.result.isOK(), kept) << read.result;
            EXPECT_EQ(read.status, kept ? uint32_t(Element::Success) : uint32_t(Element::Unused));
            if (kept)
                EXPECT_EQ(read.tag & 0xF, 0xA);
            else
                EXPECT_EQ(read.tag, 0xEE) << "a refused read hands back no tag";
            rig.peer.clean_all();
            for (uint64_t g = 0; g < kLine; g += 16)
                EXPECT_EQ(rig.memory_tag(line + g) & 0xF, line + g == (address & ~uint64_t(15)) && kept ? 0xA : 0x1 + g / 16)
                    << "granule " << g / 16 << " after cleaning";
            for (uint64_t i = 0; i < kLine; ++i)
                EXPECT_EQ(rig.memory_byte(line + i), want[i]) << "byte " << i << " after cleaning";
        }
    }
}

// A line of a page without tag storage held dirty by one cache, handed over by a snoop: the cache
// or master that takes it carries out no tag operation on it either.
TEST(CacheTagOperations, ACopyOfALineWithoutTagStorageHandedOverBySnoopCarriesOutNoTagOperation)
{
    struct Case
    {
        const char* what;
        bool interconnect, plainReads;
    };
    const Case cases[] = {
        {"l2: the second cache", false, false},
        {"l2: the plain master", false, true},
        {"ic: the second cache", true, false},
        {"ic: the plain master", true, true},
    };
    const uint64_t line = 0x1000, granule = line + 0x20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoherentRig rig(c.interconnect, false, kStorageFrom0x2000);
        rig.set_memory_tag(granule, 0x3);
        uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(rig.access(rig.masters[0], true, line + 8, bytes, 8).isOK());
        pv::pvbusmaster_t& other = c.plainReads ? rig.plain : rig.masters[1];
        const tag_outcome_t read = tag_operation(other, false, granule, CoherentRig::kFlags);
        const tag_outcome_t written = tag_operation(other, true, granule, CoherentRig::kFlags, 0xA);
        EXPECT_FALSE(read.result.isOK()) << read.result;
        EXPECT_EQ(read.status, uint32_t(Element::Unused));
        EXPECT_FALSE(written.result.isOK()) << written.result;
        EXPECT_EQ(written.status, uint32_t(Element::Unused));
        uint8_t back[8] = {};
        ASSERT_TRUE(rig.access(other, false, line + 8, back, 8).isOK());
        EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(bytes, bytes + 8));
        rig.clean_everything();
        EXPECT_EQ(rig.memory_tag(granule), 0x3);
    }
}
