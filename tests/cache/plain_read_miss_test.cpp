// A whole read of non-shareable cached memory that misses a storing cache is served ahead of the
// general request path: sent below uncached when it does not allocate, else filled into a free or
// clean way of its set. Two storing caches take the same seeded traffic, one with that early
// service and one with every read on the general path: every answer, byte, response, latency,
// grant, counter, line, victim and event must agree, and so must what the memory below sees of
// each access and of the requests in flight (the in-flight listing and the hazard records) while
// it serves one, including fills that fail part way and lines answered shared.
#include "bus/master/transaction_generator.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/engine/line_tags_op.h"
#include "cache/pv_cache/pv_cache.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/growing_log.h"
#include "tests/cache/in_flight_snapshot.h"
#include "tests/cache/master_access.h"
#include "trace/bypass_trace.h"
#include "trace/xolt_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLine = 64;
constexpr uint64_t kMemorySize = 0x4000;
constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t EXCL = pv::MemoryAttributes::kExclusive;
constexpr uint32_t OSH = 2u << pv::MemoryAttributes::kShareabilityShift;
constexpr uint32_t SYS = 3u << pv::MemoryAttributes::kShareabilityShift;
// An access that asks for its granules' tags too.
constexpr uint32_t TAGGED = 1u << 25;

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// The memory below: it keeps the bytes, adds a latency of its own, answers shared for one line in
// four and fails now and then a beat of a read of one line in eight, and notes of every access
// what arrived and what the cache had in flight then.
struct Below
{
    explicit Below(cache::gcache_engine& engine) : engine(engine), bytes(kMemorySize)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7 + 3);
        port.read.bindBehaviour(this, &Below::read);
        port.write.bindBehaviour(this, &Below::write);
        port.debugRead.bindBehaviour(this, &Below::read);
        port.debugWrite.bindBehaviour(this, &Below::write);
    }
    pv::Tx_Result read(pv::ReadTransaction tx) { return serve(tx.address, tx.access, tx.attributes, false); }
    pv::Tx_Result write(pv::WriteTransaction tx) { return serve(tx.address, tx.access, tx.attributes, true); }
    pv::Tx_Result serve(uint64_t address, pv::bus_access_t* access, const pv::MemoryAttributes* a, bool isWrite)
    {
        std::vector<uint64_t> seen = {address, access->beatBytes(), isWrite, uint64_t(access->operation),
                                      a != nullptr ? a->flags : 0};
        if (a != nullptr)
            seen.insert(seen.end(), {a->masterId, a->extendedManagerId, a->user, a->extendedId});
        cache_test::note_in_flight(engine, seen);
        for (uint32_t i = 0; i < engine.ram().real_entries(); ++i)
            seen.push_back(engine.hazard_checker().is_entry_busy(i, ACE::NoOperation));
        calls.push_back(seen);
        const uint64_t width = access->beatBytes();
        if (address + width > bytes.size())
            return pv::Tx_Result::ABORT;
        if (failSome && !isWrite && (address / kLine) % 8 == 5 && calls.size() % 3 == 0)
            return pv::Tx_Result::ABORT;
        if (isWrite)
            std::memcpy(&bytes[address], access->data, width);
        else
            std::memcpy(access->data, &bytes[address], width);
        access->userData += 11;
        if (!isWrite && (address / kLine) % 4 == 1)
            access->flags |= pv::access_head_t::kResponseBit3;
        if (!isWrite && passDirty)
            access->flags |= pv::access_head_t::kResponseBit2;
        if (!isWrite && afterRead)
            afterRead(address);
        return pv::Tx_Result::OK;
    }

    cache::gcache_engine& engine;
    pv::Device port;
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint64_t>> calls;
    // Whether a beat fails now and then as above.
    bool failSome = true;
    // Whether reads are answered PassDirty.
    bool passDirty = false;
    // Called at the end of every read answered OK, with its address.
    std::function<void(uint64_t)> afterRead;
};

// Every event of one source, with its fields, appended to one log shared by all sources, so that
// the order of events of different sources is kept too.
struct SourceTap
{
    static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        SourceTap& tap = *static_cast<SourceTap*>(self);
        std::vector<uint64_t> values = {tap.index};
        for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
            uint64_t v = 0;
            const Xolt::v1::EventFieldType* f = c->GetField(i);
            const uint32_t size = f != nullptr ? f->GetSize() : 0;
            std::memcpy(&v, record + c->GetFieldOffset(i), size <= 8 ? size : 8);
            values.push_back(v);
        }
        tap.log->push_back(values);
    }
    uint64_t index = 0;
    std::vector<std::vector<uint64_t>>* log = nullptr;
};

// A storing cache of 4 sets x `ways` ways of lines of `lineLength` bytes over that memory, two
// masters above; reads charged 3 per access, or `perByteRead` per byte when that is given; its
// hazard checker in the mode `reentrancy` names when that is given.
struct Rig
{
    Rig(bool early, const char* name, uint32_t ways = 2, uint32_t lineLength = kLine,
        const char* perByteRead = nullptr, const char* reentrancy = nullptr)
        : lineLength(lineLength)
    {
        PVCache::construction_args_t a;
        a.sets = 4;
        a.ways = ways;
        a.line_length = lineLength;
        a.upstream_ports = 2;
        a.downstream_ports = 1;
        mn::Params params;
        params["read_access_latency"] = perByteRead != nullptr ? "0" : "3";
        if (perByteRead != nullptr)
            params["read_latency"] = perByteRead;
        if (reentrancy != nullptr)
            params["reentrancy_support"] = reentrancy;
        cache.reset(PVCache::make_cache(name, nullptr, a, params));
        storage().set_early_read_misses(early);
        below.reset(new Below(cache->engine()));
        slave.reset(new pv::BusSlave((std::string(name) + ".mem").c_str(), nullptr, 0, 14, 0, 0));
        slave->findPort("device")->connect(&below->port);
        slaveControl.connect(slave->findPort("control"));
        slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
        cache->findPortIndexed("downstream", 0)->connect(slave->findPort("pvbus_s"));
        for (uint32_t i = 0; i < 2; ++i) {
            masters[i].initDefault(i, ("m" + std::to_string(i)).c_str(), &owner, nullptr);
            masters[i].connect(cache->findPortIndexed("upstream", i));
        }
        cache_test::connectBroadcastInputs(*cache, inputs, true);
        cache->controlPort().reset(0);
        cache::gcache_engine& e = cache->engine();
        e.latencies().set_latency(cache::kHitLatencyKind, 5);
        e.latencies().set_latency(cache::kMissLatencyKind, 40);
    }
    PVCache::StorageCache& storage() { return static_cast<PVCache::StorageCache&>(*cache); }
    // Every source the cache offers, listened to.
    void listen()
    {
        mn::ComponentTrace& trace = cache->debug_adapter().getComponentTrace();
        taps.resize(trace.GetNumOfTraceSources());
        for (uint32_t i = 0; i < trace.GetNumOfTraceSources(); ++i) {
            taps[i].index = i;
            taps[i].log = &events;
            auto& source = *static_cast<mn::EventSourceBase*>(trace.GetTraceSource(i));
            source.CreateEventClass((1ull << source.GetNumFields()) - 1)
                ->RegisterCallback(SourceTap::callback, &taps[i]);
        }
    }

    uint32_t lineLength;
    Owner owner;
    std::unique_ptr<pv::CacheBaseCore> cache;
    std::unique_ptr<Below> below;
    std::unique_ptr<pv::BusSlave> slave;
    pv::BusSlaveControl slaveControl;
    pv::pvbusmaster_t masters[2];
    std::vector<std::unique_ptr<mn::Signal>> inputs;
    std::vector<SourceTap> taps;
    // Every event of every source listened to, in the order fired.
    std::vector<std::vector<uint64_t>> events;
    // How many of the accesses below and of the events were found alike on both caches so far.
    size_t callsAlike = 0;
    size_t eventsAlike = 0;
};

void expect_same_state(Rig& early, Rig& general, const std::string& where)
{
    const cache::stats_t& s = early.cache->engine().stats();
    const cache::stats_t& g = general.cache->engine().stats();
#define KT_EXPECT_SAME_COUNTER(name) EXPECT_EQ(s.name, g.name) << where << ": " #name;
    KT_CACHE_COUNTERS(KT_EXPECT_SAME_COUNTER)
#undef KT_EXPECT_SAME_COUNTER
    const PVCache::pv_stats_t& ps = early.storage().pv_stats();
    const PVCache::pv_stats_t& pg = general.storage().pv_stats();
    EXPECT_EQ(ps.evictions, pg.evictions) << where;
    EXPECT_EQ(ps.clean_evictions, pg.clean_evictions) << where;
    EXPECT_EQ(ps.imprecise_aborts, pg.imprecise_aborts) << where;
    cache::TagAndDataRam& er = early.cache->engine().ram();
    cache::TagAndDataRam& gr = general.cache->engine().ram();
    ASSERT_EQ(er.entries(), gr.entries());
    for (uint32_t i = 0; i < er.entries(); ++i) {
        EXPECT_EQ(er.tag(i).tag, gr.tag(i).tag) << where << ": entry " << i;
        EXPECT_EQ(er.tag(i).space, gr.tag(i).space) << where << ": entry " << i;
        if (er.tag(i).valid()) {
            EXPECT_EQ(0, std::memcmp(er.data(i), gr.data(i), early.lineLength)) << where << ": entry " << i;
            EXPECT_EQ(0, std::memcmp(er.granule_tags(i), gr.granule_tags(i), er.granules_per_line()))
                << where << ": entry " << i;
            EXPECT_EQ(er.record(i).attributes.flags, gr.record(i).attributes.flags) << where << ": entry " << i;
            EXPECT_EQ(er.record(i).page_record != nullptr, gr.record(i).page_record != nullptr) << where;
            if (er.record(i).page_record != nullptr && gr.record(i).page_record != nullptr) {
                const auto& ep = *static_cast<const cache::page_attribute_record_t*>(er.record(i).page_record);
                const auto& gp = *static_cast<const cache::page_attribute_record_t*>(gr.record(i).page_record);
                EXPECT_EQ(ep.page, gp.page) << where << ": entry " << i << "'s page record";
                EXPECT_EQ(ep.attributes, gp.attributes) << where << ": entry " << i << "'s page record";
                EXPECT_EQ(ep.lines, gp.lines) << where << ": entry " << i << "'s page record";
            }
        }
    }
    EXPECT_EQ(early.cache->engine().page_attributes().size(), general.cache->engine().page_attributes().size())
        << where << ": page records";
    EXPECT_EQ(early.cache->engine().victim_counter, general.cache->engine().victim_counter) << where;
    const cache::simple_hazard_checker& eh = early.cache->engine().hazard_checker();
    const cache::simple_hazard_checker& gh = general.cache->engine().hazard_checker();
    EXPECT_EQ(eh.busy_bit_count(), gh.busy_bit_count()) << where;
    for (int list = 0; list < 4; ++list)
        EXPECT_EQ(eh.active_records(list), gh.active_records(list)) << where << ": hazard records " << list;
    EXPECT_TRUE(early.below->bytes == general.below->bytes) << where << ": memory";
    EXPECT_TRUE(cache_test::same_since(early.below->calls, general.below->calls, early.callsAlike))
        << where << ": the accesses below";
    EXPECT_TRUE(cache_test::same_since(early.events, general.events, early.eventsAlike)) << where << ": events";
}

// One read of a test: where, and with which attribute word.
struct step_flags_t
{
    uint64_t address;
    uint32_t flags;
};

// A whole-line read of step on both caches: answers and state alike; the early cache's answer.
cache_test::MasterAnswer read_line_alike(Rig& early, Rig& general, const step_flags_t& step, const std::string& at)
{
    const std::vector<uint8_t> none(kLine, 0);
    const cache_test::MasterAnswer e = cache_test::access_through(early.masters[0], 0, false, step.address, step.flags,
                                                                  3, 8, none, false, ACE::Default);
    const cache_test::MasterAnswer g = cache_test::access_through(general.masters[0], 0, false, step.address,
                                                                  step.flags, 3, 8, none, false, ACE::Default);
    cache_test::expect_same_answer(e, g, at);
    expect_same_state(early, general, at);
    return e;
}

// Attribute words: write-back allocating (secure and non-secure), write-back not read-allocating,
// shareable, system shareable, exclusive, tagged, not cached, write-through.
const uint32_t kKinds[] = {0xFF | NS, 0xFF | NS, 0xFF | NS, 0xFF, 0x99 | NS, 0x99,       0xFF | NS | OSH,
                           0xFF | NS | SYS, 0xFF | NS | EXCL, 0xFF | NS | TAGGED, 0x22 | NS, 0x77 | NS};
const ACE::ace_operation_t kReads[] = {ACE::Default, ACE::Default, ACE::ReadNoSnoop, ACE::ReadOnce};

// The rest of a master's attribute record, taken in turn: every field must reach memory as sent.
pv::MemoryAttributes attribute_base(uint32_t turn)
{
    pv::MemoryAttributes a;
    if (turn % 3 == 1) {
        a.extendedManagerId = 0x3;
        a.user = 0x5A00000000001234ull;
        a.extendedId = 0x77;
    } else if (turn % 3 == 2) {
        a.extendedManagerId = 0xFFFFFFFFu;
        a.user = 0x80000000000000C1ull;
        a.extendedId = ~uint64_t(0);
    }
    return a;
}

// Seeded traffic over 24 lines of an 8-line cache from two masters: reads of a line, half a line, a
// beat, a 64-byte beat and two beats across two lines, writes that leave lines dirty (victims the
// early service leaves alone), and now and then a way locked down.
void run_traffic(Rig& early, Rig& general, uint32_t seed, uint32_t count)
{
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < count; ++i) {
        if (random() % 32 == 0) {
            const uint32_t locked = random() % 3;
            early.cache->setLockDown(locked);
            general.cache->setLockDown(locked);
        }
        const uint32_t master = random() % 2;
        const uint32_t flags = kKinds[random() % (sizeof kKinds / sizeof kKinds[0])];
        const bool write = random() % 6 == 0;
        uint32_t beats = 1, log2Beat = 3;
        uint64_t offset = (random() % 8) * 8;
        switch (random() % 6) {
        case 0:
        case 1: beats = 8; offset = 0; break;
        case 2: beats = 4; offset = (random() % 5) * 8; break; // from any beat that keeps it in the line
        case 3: beats = 2; offset = 56; break; // into the next line
        case 4: log2Beat = 6; offset = 0; break;
        default: break;
        }
        const ACE::ace_operation_t op = write ? ACE::Default : kReads[random() % 4];
        const uint64_t address = 0x1000 + uint64_t(random() % 24) * kLine + offset;
        std::vector<uint8_t> bytes((size_t(1) << log2Beat) * beats);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        const bool askGrant = random() % 4 == 0;
        const std::string where = "seed " + std::to_string(seed) + " access " + std::to_string(i) + " (" +
                                  ACE::operationName(op) + (write ? " write" : " read") + ")";
        const pv::MemoryAttributes base = attribute_base(i);
        const cache_test::MasterAnswer e = cache_test::access_through(
            early.masters[master], master, write, address, flags, log2Beat, beats, bytes, askGrant, op, &base);
        const cache_test::MasterAnswer g = cache_test::access_through(
            general.masters[master], master, write, address, flags, log2Beat, beats, bytes, askGrant, op, &base);
        cache_test::expect_same_answer(e, g, where);
        expect_same_state(early, general, where);
        if (::testing::Test::HasFailure())
            return;
    }
}

// Sets of two ways, of one (the victim is the set's only way) and of three (the victim counter
// taken modulo a count that is not a power of two); reads charged per access, and per byte; the
// hazard checker per line, for the whole cache and off.
TEST(PlainReadMiss, SeededTrafficMatchesTheGeneralPath)
{
    struct setting_t
    {
        uint32_t ways;
        bool listened;
        const char* perByteRead;
        const char* reentrancy;
    };
    const setting_t settings[] = {
        {2, false, nullptr, nullptr}, {2, true, nullptr, nullptr},      {1, false, nullptr, nullptr},
        {1, true, nullptr, nullptr},  {3, false, nullptr, nullptr},     {3, true, nullptr, nullptr},
        {2, false, "2", nullptr},     {1, true, "7", nullptr},          {2, false, nullptr, "cacheglobal"},
        {1, true, "7", "cacheglobal"}, {2, true, nullptr, "off"}};
    for (const setting_t& setting : settings)
        for (uint32_t seed : {4u, 17u, 2026u}) {
            const uint32_t ways = setting.ways;
            const bool listened = setting.listened;
            Rig early(true, "top.early", ways, kLine, setting.perByteRead, setting.reentrancy),
                general(false, "top.general", ways, kLine, setting.perByteRead, setting.reentrancy);
            if (listened) {
                early.listen();
                general.listen();
            }
            run_traffic(early, general, seed, 900);
            const std::string where = std::to_string(ways) + " ways, seed " + std::to_string(seed) +
                                      (listened ? " listened" : "") +
                                      (setting.perByteRead != nullptr ? " per-byte reads" : "") +
                                      (setting.reentrancy != nullptr ? std::string(" checker ") + setting.reentrancy
                                                                     : std::string());
            const cache::stats_t& s = early.cache->engine().stats();
            // Both ways were taken: misses served early, filled and not allocated, beside misses the
            // general path served (dirty victims, locked ways, lines across two lines, refusals).
            // Three ways hold more of the 24 lines: fewer misses.
            EXPECT_GT(early.storage().early_read_misses(), ways == 3 ? 60u : 100u) << where;
            EXPECT_EQ(general.storage().early_read_misses(), 0u) << where;
            EXPECT_GT(s.read_misses + s.read_misses_not_allocated, early.storage().early_read_misses()) << where;
            EXPECT_GT(s.read_misses_not_allocated, 20u) << where;
            EXPECT_GT(s.clean_lines_dropped, 20u) << where;
            EXPECT_GT(s.write_backs_evicted, 0u) << where;
            EXPECT_GT(s.line_buffer_service_failed + s.line_buffer_service_ok, 0u) << where;
            if (listened) {
                EXPECT_GT(early.events.size(), 100u) << where;
            }
            if (HasFailure())
                return;
        }
}

// A read that fills a way and a read that is not allocated, early and on the general path: the
// same bytes from memory, the line installed (shared when memory said so) and the same latency.
TEST(PlainReadMiss, FilledAndUnallocatedReadsAreServedEarly)
{
    Rig early(true, "top.early"), general(false, "top.general");
    const std::vector<uint8_t> none(kLine, 0);
    struct step_t
    {
        uint64_t address;
        uint32_t flags;
    };
    // 0x1040 is answered shared; 0x1000 and 0x1100 share set 0 with 0x1200, which drops a clean line.
    const step_t steps[] = {{0x1000, 0xFF | NS}, {0x1040, 0xFF | NS}, {0x1100, 0xFF | NS},
                            {0x1200, 0xFF | NS}, {0x1080, 0x99 | NS}, {0x1000, 0xFF}};
    for (const step_t& s : steps) {
        const cache_test::MasterAnswer e =
            cache_test::access_through(early.masters[0], 0, false, s.address, s.flags, 3, 8, none, false, ACE::Default);
        const cache_test::MasterAnswer g = cache_test::access_through(general.masters[0], 0, false, s.address, s.flags,
                                                                      3, 8, none, false, ACE::Default);
        const std::string where = "address " + std::to_string(s.address);
        ASSERT_TRUE(e.result.isOK()) << where;
        EXPECT_EQ(0, std::memcmp(e.data.data(), &early.below->bytes[s.address], kLine)) << where;
        cache_test::expect_same_answer(e, g, where);
        expect_same_state(early, general, where);
    }
    EXPECT_EQ(early.storage().early_read_misses(), 6u);
    EXPECT_EQ(early.cache->engine().stats().read_misses_not_allocated, 1u);
    EXPECT_EQ(early.cache->engine().stats().clean_lines_dropped, 2u);
}

// One line read in each of the eight address spaces, then read again in each: every space's fill is a
// line of its own (its tag's space and address as the general path makes them), and each later read
// hits the line of its own space, early as on the general path. Lines of three ways a set, so that
// the fills of three spaces stay side by side.
TEST(PlainReadMiss, OneLineReadInEveryAddressSpaceIsFilledAsALineOfThatSpace)
{
    Rig early(true, "top.early", 3), general(false, "top.general", 3);
    struct space_t
    {
        uint32_t code;
        uint64_t address;
    };
    // 0x1000 and 0x1100 share set 0; 0x1040 is answered shared; 0x1080 is in set 2.
    const space_t spaces[] = {{0, 0x1000}, {1, 0x1000}, {2, 0x1000}, {3, 0x1040}, {4, 0x1040},
                              {5, 0x1000}, {6, 0x1100}, {7, 0x1080}, {2, 0x1100}, {6, 0x1000}};
    uint64_t misses = 0;
    for (uint32_t round = 0; round < 2; ++round)
        for (const space_t& space : spaces) {
            pv::MemoryAttributes a;
            a.flags = 0xFF;
            a.setAddressSpaceCode(space.code);
            const std::string where = "round " + std::to_string(round) + ", space " + std::to_string(space.code) +
                                      " at " + std::to_string(space.address);
            const uint64_t before = early.cache->engine().stats().read_misses;
            read_line_alike(early, general, {space.address, a.flags}, where);
            misses += early.cache->engine().stats().read_misses - before;
            if (HasFailure())
                return;
        }
    // Every space's lines were filled early, and the second round found some of them still held.
    EXPECT_GE(early.storage().early_read_misses(), 10u);
    EXPECT_LT(misses, 20u);
    EXPECT_GT(early.cache->engine().stats().read_hits, 0u);
}

// A fill that memory answers OK while, inside that answer, its line came to be held in an earlier way
// of the set (put there by memory itself, as a request slipping past the hazard checks would): a
// lookup finds the line there, not in the filled way, so the read restarts and is served from the
// way that holds it, early as on the general path.
TEST(PlainReadMiss, AFillWhoseLineAnEarlierWayTookMeanwhileStartsAgain)
{
    Rig early(true, "top.early"), general(false, "top.general");
    const std::vector<uint8_t> none(kLine, 0);
    constexpr uint32_t kFlags = 0xFF | NS;
    for (Rig* rig : {&early, &general}) {
        cache::gcache_engine& engine = rig->cache->engine();
        rig->below->afterRead = [&engine](uint64_t address) {
            if (address != 0x1100)
                return;
            pv::MemoryAttributes line;
            line.flags = kFlags;
            // Way 0 of set 0 gives up its line 0x1000 for 0x1100, with bytes memory never held.
            engine.fill_entry(0, false, false, cache::tag_key_for(cache::make_ns_addr_from_attributes(address, kFlags), kFlags, kFlags, kLine - 1),
                              line);
            std::memset(engine.ram().data(0), 0xEE, kLine);
        };
    }
    // 0x1000 fills way 0 of set 0; 0x1100 finds way 1 free and fills it.
    for (uint64_t address : {0x1000ull, 0x1100ull}) {
        const cache_test::MasterAnswer e =
            cache_test::access_through(early.masters[0], 0, false, address, kFlags, 3, 8, none, false, ACE::Default);
        const cache_test::MasterAnswer g =
            cache_test::access_through(general.masters[0], 0, false, address, kFlags, 3, 8, none, false, ACE::Default);
        const std::string where = "address " + std::to_string(address);
        ASSERT_TRUE(e.result.isOK()) << where;
        cache_test::expect_same_answer(e, g, where);
        expect_same_state(early, general, where);
        if (address == 0x1100) {
            EXPECT_EQ(e.data, std::vector<uint8_t>(kLine, 0xEE)) << "served from way 0";
        }
    }
    const cache::stats_t& s = early.cache->engine().stats();
    EXPECT_EQ(early.storage().early_read_misses(), 2u);
    EXPECT_EQ(s.lost_fill_restarts, 1u);
    EXPECT_EQ(s.read_hits, 1u) << "found in way 0 on the second lookup";
}

// Fills in every broadcast setting: the early fill leaves below on the port, with the operation and
// attributes the general path's route gives it, from the first fill (which asks the component's
// route) to the later ones (which take the port themselves), a line promoted to shared on a
// domain-boundary port among them.
TEST(PlainReadMiss, FillsLeaveBelowAsTheGeneralPathSendsThemInEveryBroadcastSetting)
{
    constexpr uint32_t PROMOTED = PVCache::kPromotedToShared;
    struct setting_t
    {
        bool inner, outer, iocoherent;
        uint64_t boundary;
    };
    const setting_t settings[] = {{true, true, false, 0},  {false, true, false, 0}, {false, false, false, 0},
                                  {true, false, false, 0}, {true, true, true, 0},   {false, false, true, 1},
                                  {true, true, false, 1}};
    for (const setting_t& setting : settings) {
        const std::string where = std::string("inner ") + (setting.inner ? "1" : "0") + " outer " +
                                  (setting.outer ? "1" : "0") + (setting.iocoherent ? " io-coherent" : "") +
                                  " boundary " + std::to_string(setting.boundary);
        Rig early(true, "top.early", 1), general(false, "top.general", 1);
        for (Rig* rig : {&early, &general}) {
            rig->inputs[0]->setValue(setting.inner ? mn::Signal::Set : mn::Signal::Clear);
            rig->inputs[1]->setValue(setting.outer ? mn::Signal::Set : mn::Signal::Clear);
            rig->storage().broadcast().set_iocoherent(setting.iocoherent);
            rig->cache->setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared(setting.boundary);
        }
        const step_flags_t steps[] = {{0x1000, 0xFF | NS}, {0x1040, 0xFF | NS | PROMOTED}, {0x1100, 0xFF | NS},
                                      {0x1240, 0xFF | PROMOTED}, {0x1200, 0xFF | NS | PROMOTED}};
        for (const step_flags_t& step : steps) {
            const std::string at = where + ", address " + std::to_string(step.address);
            EXPECT_TRUE(read_line_alike(early, general, step, at).result.isOK()) << at;
        }
        EXPECT_EQ(early.storage().early_read_misses(), 5u) << where;
        EXPECT_EQ(early.below->calls.size(), 5u * 8) << where << ": one call per beat";
        if (HasFailure())
            return;
    }
}

// Lines of every length filled while memory keeps no tags: each of their granule tag bytes is marked
// untagged, early as on the general path.
TEST(PlainReadMiss, EveryGranuleOfALineFilledWithoutTagsIsMarkedUntagged)
{
    for (uint32_t lineLength : {16u, 32u, 64u, 128u, 256u, 512u, 2048u}) {
        const std::string where = std::to_string(lineLength) + "-byte lines";
        Rig early(true, "top.early", 1, lineLength), general(false, "top.general", 1, lineLength);
        early.below->failSome = general.below->failSome = false;
        const std::vector<uint8_t> none(lineLength, 0);
        // Two sets filled, one line each.
        for (uint64_t address : {uint64_t(0x1000), uint64_t(0x1000) + lineLength}) {
            const cache_test::MasterAnswer e = cache_test::access_through(
                early.masters[0], 0, false, address, 0xFF | NS, 3, lineLength / 8, none, false, ACE::Default);
            const cache_test::MasterAnswer g = cache_test::access_through(
                general.masters[0], 0, false, address, 0xFF | NS, 3, lineLength / 8, none, false, ACE::Default);
            const std::string at = where + ", address " + std::to_string(address);
            ASSERT_TRUE(e.result.isOK()) << at;
            cache_test::expect_same_answer(e, g, at);
            expect_same_state(early, general, at);
        }
        EXPECT_EQ(early.storage().early_read_misses(), 2u) << where;
        cache::TagAndDataRam& ram = early.cache->engine().ram();
        uint32_t filled = 0;
        for (uint32_t entry = 0; entry < ram.real_entries(); ++entry) {
            if (!ram.tag(entry).valid())
                continue;
            ++filled;
            // One tag byte per 16 bytes of the line (one for a shorter line).
            const uint32_t granules = lineLength < 16 ? 1 : lineLength / 16;
            ASSERT_EQ(ram.granules_per_line(), granules) << where;
            for (uint32_t g = 0; g < granules; ++g)
                EXPECT_NE(ram.granule_tags(entry)[g] & cache::kGranuleUntagged, 0)
                    << where << ": entry " << entry << ", granule " << g;
        }
        EXPECT_EQ(filled, 2u) << where;
        if (HasFailure())
            return;
    }
}

// A fill over granule tag bytes that still carry bits of the way's last line: every granule is
// marked untagged, and a line memory hands over clean loses the dirty bit of every granule, while
// one handed over dirty keeps them all.
TEST(PlainReadMiss, AFilledLinesGranulesAreMarkedUntaggedAndLoseTheirDirtyBitOnlyWhenClean)
{
    struct case_t
    {
        uint32_t lineLength;
        bool passDirty;
        uint8_t before;
    };
    const case_t cases[] = {{16, false, 0x10}, {32, false, 0x5F}, {64, false, 0xDF}, {64, true, 0xDF},
                            {128, false, 0x13}, {512, false, 0xFF}, {256, true, 0x50}, {2048, false, 0x91},
                            {2048, true, 0x91}};
    for (const case_t& c : cases) {
        const std::string where = std::to_string(c.lineLength) + "-byte lines" + (c.passDirty ? ", dirty" : "") +
                                  ", bytes " + std::to_string(c.before);
        Rig early(true, "top.early", 1, c.lineLength), general(false, "top.general", 1, c.lineLength);
        for (Rig* rig : {&early, &general}) {
            rig->below->failSome = false;
            rig->below->passDirty = c.passDirty;
            cache::TagAndDataRam& ram = rig->cache->engine().ram();
            for (uint32_t entry = 0; entry < ram.real_entries(); ++entry)
                std::memset(ram.granule_tags(entry), c.before, ram.granules_per_line());
        }
        const std::vector<uint8_t> none(c.lineLength, 0);
        const cache_test::MasterAnswer e = cache_test::access_through(early.masters[0], 0, false, 0x1000, 0xFF | NS,
                                                                      3, c.lineLength / 8, none, false, ACE::Default);
        const cache_test::MasterAnswer g = cache_test::access_through(
            general.masters[0], 0, false, 0x1000, 0xFF | NS, 3, c.lineLength / 8, none, false, ACE::Default);
        ASSERT_TRUE(e.result.isOK()) << where;
        cache_test::expect_same_answer(e, g, where);
        expect_same_state(early, general, where);
        EXPECT_EQ(early.storage().early_read_misses(), 1u) << where;
        cache::TagAndDataRam& ram = early.cache->engine().ram();
        uint32_t filled = 0;
        for (uint32_t entry = 0; entry < ram.real_entries(); ++entry) {
            const uint8_t* t = ram.granule_tags(entry);
            if (!ram.tag(entry).valid()) {
                for (uint32_t i = 0; i < ram.granules_per_line(); ++i)
                    EXPECT_EQ(t[i], c.before) << where << ": entry " << entry << " left alone, granule " << i;
                continue;
            }
            ++filled;
            EXPECT_EQ((ram.tag(entry).tag & cache::kTagDirty) != 0, c.passDirty) << where;
            for (uint32_t i = 0; i < ram.granules_per_line(); ++i) {
                const uint8_t expected = uint8_t((c.before | cache::kGranuleUntagged) & (c.passDirty ? 0xFF : ~0x10));
                EXPECT_EQ(t[i], expected) << where << ": granule " << i;
            }
        }
        EXPECT_EQ(filled, 1u) << where;
        if (HasFailure())
            return;
    }
}

// Every clean line a read miss drops reaches the eviction source however that source is listened
// to: its records, the bypass trace printing to a stream, or nobody (the counter alone). Early and on
// the general path, one event per line dropped, naming the line's entry and address.
TEST(PlainReadMiss, EveryDroppedLineReachesTheEvictionSourceHoweverItIsListenedTo)
{
    enum listener_t { nobody, records, bypass };
    const std::vector<uint8_t> none(kLine, 0);
    // One way per set: each read of a line four lines on drops the clean line before it.
    const uint64_t addresses[] = {0x1000, 0x1040, 0x1100, 0x1240, 0x1200, 0x1000};
    for (listener_t listener : {nobody, records, bypass})
        for (bool early : {true, false}) {
            const std::string where = std::string(early ? "early" : "general") + ", listener " +
                                      std::to_string(int(listener));
            Rig rig(early, "top.evicting", 1);
            std::vector<std::vector<uint64_t>> seen;
            SourceTap tap;
            tap.log = &seen;
            PVCache::eviction_source_t& source = rig.storage().eviction_source();
            if (listener == records)
                source.CreateEventClass((1ull << source.GetNumFields()) - 1)->RegisterCallback(SourceTap::callback, &tap);
            std::ostringstream printed;
            kt::ostream_bypass_options_t options;
            options.detachSources = true;
            std::unique_ptr<kt::OstreamBypassTraceConsumer> consumer(
                kt::createOstreamBypassTraceConsumer(&printed, options));
            if (listener == bypass)
                consumer->attachSource(&source);
            for (uint64_t address : addresses)
                ASSERT_TRUE(cache_test::access_through(rig.masters[0], 0, false, address, 0xFF | NS, 3, 8, none, false,
                                                       ACE::Default)
                                .result.isOK())
                    << where;
            // 0x1100 drops 0x1000 (entry 0), 0x1240 drops 0x1040 (entry 1), 0x1200 drops 0x1100 and
            // 0x1000 drops 0x1200 (both entry 0).
            const uint64_t dropped[][2] = {{0, 0x1000}, {1, 0x1040}, {0, 0x1100}, {0, 0x1200}};
            EXPECT_EQ(rig.storage().pv_stats().clean_evictions, 4u) << where;
            EXPECT_EQ(rig.storage().early_read_misses(), early ? 6u : 0u) << where;
            if (listener == records) {
                ASSERT_EQ(seen.size(), 4u) << where;
                for (size_t i = 0; i < 4; ++i) {
                    // Entry, non-secure, address, clean.
                    EXPECT_EQ(seen[i][1], dropped[i][0]) << where << ": event " << i;
                    EXPECT_EQ(seen[i][2], 1u) << where << ": event " << i;
                    EXPECT_EQ(seen[i][3], dropped[i][1]) << where << ": event " << i;
                    EXPECT_EQ(seen[i][4], 1u) << where << ": event " << i;
                }
            } else {
                EXPECT_TRUE(seen.empty()) << where;
            }
            const std::string text = printed.str();
            if (listener == bypass) {
                std::istringstream lines(text);
                std::vector<std::string> got;
                for (std::string line; std::getline(lines, line);)
                    got.push_back(line);
                ASSERT_EQ(got.size(), 4u) << where << ":\n" << text;
                for (size_t i = 0; i < 4; ++i) {
                    std::ostringstream address;
                    address << std::hex << dropped[i][1];
                    EXPECT_NE(got[i].find("EVICTION"), std::string::npos) << where << ": " << got[i];
                    EXPECT_NE(got[i].find(address.str()), std::string::npos) << where << ": " << got[i];
                }
            } else {
                EXPECT_EQ(text, "") << where;
            }
            if (HasFailure())
                return;
        }
}

// A fill that drops a clean line of its own page: the page's record goes with its last line and the
// fill starts a fresh one with its own attributes (memory below finds no record while it answers),
// or, with another line of the page still held, the record keeps the first line's attributes and
// counts the fill. Early and on the general path, and the same from the page-record table.
TEST(PlainReadMiss, AFillDroppingALineOfItsOwnPageLeavesThePageRecordAsTheLinesSay)
{
    constexpr uint32_t kFirst = 0xFF | NS, kSecond = 0xEF | NS;
    static_assert(cache::normalised_attribute_word(kFirst) != cache::normalised_attribute_word(kSecond),
                  "the two fills must record different attributes");
    struct case_t
    {
        bool otherLineHeld;
        uint32_t recorded;
        uint32_t lines;
        bool recordWhileFilling;
    };
    const case_t cases[] = {{false, cache::normalised_attribute_word(kSecond), 1, false},
                            {true, cache::normalised_attribute_word(kFirst), 2, true}};
    constexpr uint64_t page = cache::make_ns_addr(0x1000, 1);
    for (const case_t& c : cases) {
        const std::string where = c.otherLineHeld ? "another line of the page held" : "the page's only line dropped";
        // One way per set: 0x1100 drops 0x1000 (set 0); 0x1040 (set 1) stays.
        Rig early(true, "top.early", 1), general(false, "top.general", 1);
        std::vector<std::vector<uint64_t>> whileFilling[2];
        Rig* rigs[] = {&early, &general};
        for (int k = 0; k < 2; ++k) {
            rigs[k]->below->failSome = false;
            cache::gcache_engine& engine = rigs[k]->cache->engine();
            std::vector<std::vector<uint64_t>>& seen = whileFilling[k];
            rigs[k]->below->afterRead = [&engine, &seen](uint64_t address) {
                if (address / kLine != 0x1100 / kLine)
                    return;
                const cache::page_attribute_record_t* r = engine.page_attributes().find(page);
                seen.push_back(r == nullptr ? std::vector<uint64_t>{}
                                            : std::vector<uint64_t>{r->attributes, r->lines});
            };
        }
        std::vector<step_flags_t> steps = {{0x1000, kFirst}};
        if (c.otherLineHeld)
            steps.push_back({0x1040, kFirst});
        steps.push_back({0x1100, kSecond});
        for (const step_flags_t& step : steps) {
            const std::string at = where + ", address " + std::to_string(step.address);
            ASSERT_TRUE(read_line_alike(early, general, step, at).result.isOK()) << at;
        }
        EXPECT_EQ(early.storage().early_read_misses(), steps.size()) << where;
        EXPECT_EQ(early.cache->engine().stats().clean_lines_dropped, 1u) << where;
        EXPECT_EQ(whileFilling[0], whileFilling[1]) << where << ": the record below saw while filling";
        ASSERT_EQ(whileFilling[0].size(), 8u) << where << ": one look per beat";
        for (const std::vector<uint64_t>& seen : whileFilling[0]) {
            if (c.recordWhileFilling)
                EXPECT_EQ(seen, (std::vector<uint64_t>{cache::normalised_attribute_word(kFirst), 1})) << where;
            else
                EXPECT_TRUE(seen.empty()) << where << ": no record while the page holds no line";
        }
        for (Rig* rig : rigs) {
            cache::gcache_engine& engine = rig->cache->engine();
            const cache::page_attribute_record_t* r = engine.page_attributes().find(page);
            ASSERT_NE(r, nullptr) << where;
            EXPECT_EQ(r->page, page) << where;
            EXPECT_EQ(r->attributes, c.recorded) << where;
            EXPECT_EQ(r->lines, c.lines) << where;
            EXPECT_EQ(engine.page_attributes().size(), 1u) << where;
            EXPECT_EQ(engine.ram().record(0).page_record, r) << where << ": the filled line's record";
            // What the routing asks of the table: only the recorded attributes match.
            const cache::ns_addr_t line = cache::make_ns_addr(0x1180, 1);
            EXPECT_TRUE(engine.page_attributes_match(line, c.otherLineHeld ? kFirst : kSecond)) << where;
            EXPECT_FALSE(engine.page_attributes_match(line, c.otherLineHeld ? kSecond : kFirst)) << where;
        }
        if (HasFailure())
            return;
    }
}

// A fill of a line of more than eight beats that memory refuses beat by beat (it keeps no bytes
// there), just after a fill of the same length answered OK: the read served from what the failed
// fill brought fails every beat, early as on the general path. Reads of the whole line and of its
// first half.
TEST(PlainReadMiss, AFillOfALongLineNobodyAnswersFailsEveryBeat)
{
    for (uint32_t lineLength : {128u, 256u, 2048u})
        for (uint32_t beats : {lineLength / 8, lineLength / 16}) {
            const std::string where = std::to_string(lineLength) + "-byte lines, " + std::to_string(beats) + " beats";
            // Both in the same set; memory keeps bytes below 0x4000 only.
            const uint64_t kept = 0x1000, refused = 0x5000;
            Rig early(true, "top.early", 1, lineLength), general(false, "top.general", 1, lineLength);
            early.below->failSome = general.below->failSome = false;
            const std::vector<uint8_t> none(lineLength, 0);
            const cache_test::MasterAnswer e0 = cache_test::access_through(
                early.masters[0], 0, false, kept, 0xFF | NS, 3, lineLength / 8, none, false, ACE::Default);
            const cache_test::MasterAnswer g0 = cache_test::access_through(
                general.masters[0], 0, false, kept, 0xFF | NS, 3, lineLength / 8, none, false, ACE::Default);
            ASSERT_TRUE(e0.result.isOK()) << where;
            cache_test::expect_same_answer(e0, g0, where + ", the line memory keeps");
            const std::vector<uint8_t> some(size_t(beats) * 8, 0x5A);
            const cache_test::MasterAnswer e = cache_test::access_through(
                early.masters[0], 0, false, refused, 0xFF | NS, 3, beats, some, false, ACE::Default);
            const cache_test::MasterAnswer g = cache_test::access_through(
                general.masters[0], 0, false, refused, 0xFF | NS, 3, beats, some, false, ACE::Default);
            cache_test::expect_same_answer(e, g, where);
            expect_same_state(early, general, where);
            EXPECT_EQ(early.storage().early_read_misses(), 2u) << where;
            EXPECT_FALSE(e.result.isOK()) << where;
            for (size_t i = 0; i < e.responses.size(); ++i)
                EXPECT_EQ(e.responses[i], e.result.asResponseByte()) << where << ": beat " << i;
            if (HasFailure())
                return;
        }
}

// What an action queued in the engine's deferred buffer sees when it runs: how many accesses memory
// had been asked and how many outgoing-downstream hazard records were in force.
struct BelowProbe
{
    void note() { seen.push_back({below->calls.size(), hazard->active_records(cache::simple_hazard_checker::kOutD)}); }
    const Below* below = nullptr;
    const cache::simple_hazard_checker* hazard = nullptr;
    std::vector<std::vector<uint64_t>> seen;
};

// A listener to the eviction source that queues the probe in the engine's deferred buffer when a
// dropped line is reported.
struct QueueOnEviction
{
    static void callback(void* self, const Xolt::v1::EventClass*, const uint8_t*)
    {
        QueueOnEviction& q = *static_cast<QueueOnEviction*>(self);
        q.queue->enqueue(q.probe, &BelowProbe::note);
    }
    mn_deferred_actions::deferred_actions_t* queue = nullptr;
    BelowProbe* probe = nullptr;
};

// An action queued while a fill drops its clean victim (by a listener of the eviction source) runs
// when the fill's outgoing record is taken, before the fill goes below, early as on the general
// path; without such an action the fill answers alike too. The queue's first block is made by the
// queued action itself, or there already from an earlier flush.
TEST(PlainReadMiss, AnActionQueuedWhileTheVictimIsDroppedRunsBeforeTheFillGoesBelow)
{
    for (bool queued : {false, true})
        for (bool blockMadeEarlier : {false, true}) {
            const std::string where = std::string(queued ? "queued" : "nothing queued") +
                                      (blockMadeEarlier ? ", block made earlier" : "");
            // One way per set: 0x1100 drops 0x1000, then 0x1000 drops 0x1100.
            Rig early(true, "top.early", 1), general(false, "top.general", 1);
            Rig* rigs[] = {&early, &general};
            BelowProbe probes[2];
            QueueOnEviction listeners[2];
            for (int k = 0; k < 2; ++k) {
                rigs[k]->below->failSome = false;
                cache::gcache_engine& engine = rigs[k]->cache->engine();
                probes[k].below = rigs[k]->below.get();
                probes[k].hazard = &engine.hazard_checker();
                listeners[k].queue = &engine.deferred_trace_buffer();
                listeners[k].probe = &probes[k];
                if (blockMadeEarlier) {
                    BelowProbe first = probes[k];
                    engine.deferred_trace_buffer().enqueue(&first, &BelowProbe::note);
                    engine.deferred_trace_buffer().flush();
                    ASSERT_EQ(first.seen.size(), 1u) << where;
                }
                if (queued) {
                    PVCache::eviction_source_t& source = rigs[k]->storage().eviction_source();
                    source.CreateEventClass((1ull << source.GetNumFields()) - 1)
                        ->RegisterCallback(QueueOnEviction::callback, &listeners[k]);
                }
            }
            for (uint64_t address : {0x1000ull, 0x1100ull, 0x1000ull}) {
                const std::string at = where + ", address " + std::to_string(address);
                ASSERT_TRUE(read_line_alike(early, general, {address, 0xFF | NS}, at).result.isOK()) << at;
                EXPECT_TRUE(early.cache->engine().deferred_trace_buffer().empty()) << at;
            }
            EXPECT_EQ(early.storage().early_read_misses(), 3u) << where;
            EXPECT_EQ(probes[0].seen, probes[1].seen) << where;
            if (queued) {
                // Each drop's action ran with the fill's record in force and none of its 8 beats below.
                const std::vector<std::vector<uint64_t>> expected = {{8, 1}, {16, 1}};
                EXPECT_EQ(probes[0].seen, expected) << where;
            } else {
                EXPECT_TRUE(probes[0].seen.empty()) << where;
            }
            if (HasFailure())
                return;
        }
}


} // namespace
