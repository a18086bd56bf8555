// Memory-tag operations through a storing cache over memory whose tags a metadata controller keeps:
// a master's metadata-only tag writes and reads are carried out and answered, on held lines, on
// allocating misses and below the cache; lines filled from below hold their granules' tags, so a
// tag read of a held line sees memory's tags and a write-back leaves them as they were.
#include "bus/metadata/metadata_controller.h"
#include "bus/metadata/metadata_op.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/pv_cache.h"
#include "tests/cache/byte_beats.h"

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

// master -> a cache of 4 sets x 2 ways -> the metadata controller -> memory.
struct Rig
{
    Rig()
    {
        PVCache::construction_args_t a;
        a.sets = 4;
        a.ways = 2;
        a.line_length = kLine;
        a.upstream_ports = 1;
        a.downstream_ports = 1;
        cache.reset(PVCache::make_cache("top.l1", nullptr, a, {}));
        tags.reset(new pv::MetaData::MetaDataController("top.tags", nullptr, {{"is_enabled", "true"}}));
        memory.reset(new pv::BusSlave("top.mem", nullptr, 0x100000, 20, 0, 0));
        control.connect(memory->findPort("control"));
        control.setAccess(0, 0x100000 - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        tags->findPort("pvbus_m")->connect(memory->findPort("pvbus_s"));
        cache->findPortIndexed("downstream", 0)->connect(tags->findPort("pvbus_s"));
        master.initDefault(0, "cpu", &owner, nullptr);
        master.connect(cache->findPortIndexed("upstream", 0));
        peer.connect(cache->findPort("maintenance"));
        for (const char* name : {"broadcastinner", "broadcastouter", "broadcastcachemaint", "broadcastatomic_ncdv"}) {
            inputs.emplace_back(new mn::Signal());
            inputs.back()->connect(cache->findPort(name));
            inputs.back()->setValue(mn::Signal::Set);
        }
        cache->controlPort().reset(0);
        tags->controlPort().reset(0);
    }
    ~Rig()
    {
        cache.reset();
        tags.reset();
    }
    pv::Tx_Result access(bool write, uint64_t address, uint32_t flags, uint8_t* data, uint32_t bytes)
    {
        pv::MemoryAttributes a;
        a.flags = flags;
        return cache_test::byteBeats(master, write, a, pv::access_head_t(), address, data, bytes);
    }
    // A metadata-only tag write of the address's granule; whether it was carried out and answered OK.
    struct outcome_t
    {
        int32_t performed;
        pv::Tx_Result result;
        uint32_t status;
        uint8_t tag;
    };
    outcome_t tag_op(bool write, uint64_t address, uint32_t flags, uint8_t value = 0xEE)
    {
        pv::MemoryAttributes a;
        a.flags = flags | TAGGED;
        outcome_t o{0, pv::Tx_Result(pv::Tx_Result::ABORT), 0, value};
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
    uint8_t& memory_tag(uint64_t address) { return *tags->tagStorage().tagAddress(address); }
    bool holds(uint64_t address) { return cache->engine().holds_line(cache::make_ns_addr(address, 1)); }

    std::unique_ptr<pv::CacheBaseCore> cache;
    std::unique_ptr<pv::MetaData::MetaDataController> tags;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl control;
    Owner owner;
    pv::pvbusmaster_t master;
    pv::PVCacheMaintenance peer;
    std::vector<std::unique_ptr<mn::Signal>> inputs;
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
        if (c.readFirst)
            ASSERT_TRUE(rig.access(false, address, NS | c.type, bytes, 8).isOK());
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
