// A read that the interconnect sends below without a snoop (a non-shareable one as it is), one
// that snoops the other upstream ports first, and a write-back or write-clean that it forwards
// below, are served ahead of the general request path. Two interconnects take the same seeded traffic, one with that early
// service and one with those reads (or writes) on the general path, over caching masters on ports 3
// and 4 whose snoop enables the traffic switches: every answer, byte, response flag, latency,
// grant, counter, event, line above and byte of memory must agree, and so must what the memory
// below sees of each access and of the requests in flight (the in-flight listing and hazard
// records) while it serves one.
#include "bus/master/transaction_generator.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "tests/cache/caching_master.h"
#include "tests/cache/event_fields.h"
#include "tests/cache/growing_log.h"
#include "tests/cache/master_access.h"
#include "tests/cache/in_flight_snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using caching_test::kLine;
constexpr uint64_t kMemorySize = 0x4000;
constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t EXCL = pv::MemoryAttributes::kExclusive;
constexpr uint32_t ISH = 1u << pv::MemoryAttributes::kShareabilityShift;
constexpr uint32_t OSH = 2u << pv::MemoryAttributes::kShareabilityShift;
// An access that asks for its granules' tags too.
constexpr uint32_t TAGGED = 1u << 25;

// The memory below: it keeps the bytes, adds a latency of its own and answers shared for one line
// in four, and notes of every access what arrived and what the interconnect had in flight then.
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
        std::vector<uint64_t> seen = {address, access->beatBytes(), isWrite, uint64_t(access->operation)};
        if (a != nullptr)
            seen.insert(seen.end(), {a->flags, a->masterId, a->extendedManagerId, a->user, a->extendedId});
        cache_test::note_in_flight(engine, seen);
        calls.push_back(seen);
        const uint64_t width = access->beatBytes();
        if (address + width > bytes.size())
            return pv::Tx_Result::ABORT;
        if (isWrite)
            std::memcpy(&bytes[address], access->data, width);
        else
            std::memcpy(access->data, &bytes[address], width);
        access->userData += 11;
        if (!isWrite && (address / kLine) % 4 == 1)
            access->flags |= pv::access_head_t::kResponseBit3;
        return pv::Tx_Result::OK;
    }

    cache::gcache_engine& engine;
    pv::Device port;
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint64_t>> calls;
};

// A caching master that, when asked to, keeps some clean copies to itself: a read snoop of one of
// them (every third line) is answered shared without data, so the read goes below and its answer
// gets the shared bit. It notes every snoop as it arrives, with what it can see of the engine then.
struct Withholding : caching_test::CachingMaster
{
    void aceSnoopRequest(int32_t port, ACE::SnoopRequest* s) override
    {
        std::vector<uint64_t> seen = {uint64_t(s->operation), s->first, s->last, s->response, s->domain,
                                      uint64_t(s->causingOperation), s->data != nullptr, s->tags != nullptr};
        if (engine != nullptr)
            cache_test::note_in_flight(*engine, seen);
        snoops.push_back(seen);
        const uint64_t at = (s->first & ACE::SnoopRequest::kAddressMask) & ~(kLine - 1);
        const caching_test::state_t was = state(at);
        const bool read = s->operation == ACE::ReadOnce || s->operation == ACE::ReadClean ||
                          s->operation == ACE::ReadShared || s->operation == ACE::ReadNotSharedDirty;
        if (withhold && read && (was == caching_test::SC || was == caching_test::UC) && (at / kLine) % 3 == 0) {
            if (s->operation != ACE::ReadOnce)
                lines[at].state = caching_test::SC;
            s->setResponseFlags(ACE::SnoopRequest::IsShared);
            return;
        }
        CachingMaster::aceSnoopRequest(port, s);
    }
    bool withhold = false;
    cache::gcache_engine* engine = nullptr;
    std::vector<std::vector<uint64_t>> snoops;
};

// The interconnect with the memory below, plain masters on ports 0-2 and caching masters on 3 and 4
// that hold lines of the window in every state.
struct Rig
{
    Rig(bool early, const char* name, bool earlyWrites = true, bool earlySnooped = true)
    {
        LatticeInterconnect::construction_values_t v;
        v.cache_line_length_in_bytes = kLine;
        ic.reset(LatticeInterconnect_create(name, nullptr, v, 5, 1));
        ic->set_early_unsnooped_reads(early);
        ic->set_early_forwarded_writes(earlyWrites);
        ic->set_early_snooped_reads(earlySnooped);
        below.reset(new Below(ic->engine()));
        slave.reset(new pv::BusSlave((std::string(name) + ".mem").c_str(), nullptr, 0, 14, 0, 0));
        slave->findPort("device")->connect(&below->port);
        slaveControl.connect(slave->findPort("control"));
        slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
        ic->findPortIndexed("downstream", 0)->connect(slave->findPort("pvbus_s"));
        for (int c = 0; c < 2; ++c)
            caches[c].engine = &ic->engine();
        for (int32_t i = 0; i < 5; ++i) {
            masters[i].initDefault(i, "m", &owner, i >= 3 ? &caches[i - 3] : nullptr);
            masters[i].connect(ic->findPortIndexed("upstream", i));
        }
        ic->run_simulation_reset(0);
        cache::latency_record_t& l = ic->engine().latencies();
        l.set_latency(cache::read_latency, 2);
        l.set_latency(cache::write_latency, 3);
        l.set_latency(cache::snoop_issue_latency, 5);
        l.set_latency(cache::cache_maintenance_latency, 4);
        for (int c = 0; c < 2; ++c)
            for (uint64_t i = 0; i < 24; ++i) {
                caching_test::line_t& line = caches[c].lines[0x1000 + i * kLine];
                line.state = caching_test::state_t((i + 2 * c) % 5);
                line.bytes.fill(uint8_t(0xA0 + 16 * c + i));
            }
    }
    // Every source the interconnect offers, listened to.
    void listen()
    {
        mn::ComponentTrace& trace = ic->debug_adapter().getComponentTrace();
        events.resize(trace.GetNumOfTraceSources());
        for (uint32_t i = 0; i < trace.GetNumOfTraceSources(); ++i)
            events[i].listen(*static_cast<mn::EventSourceBase*>(trace.GetTraceSource(i)));
    }

    caching_test::Owner owner;
    std::unique_ptr<LatticeInterconnect::Cache> ic;
    std::unique_ptr<Below> below;
    std::unique_ptr<pv::BusSlave> slave;
    pv::BusSlaveControl slaveControl;
    Withholding caches[2];
    pv::pvbusmaster_t masters[5];
    std::vector<cache_test::FieldEvents> events;
    // The attribute words of every access other than its flags and master id.
    pv::MemoryAttributes attributes;
    // How many accesses below, snoops of each caching master and events of each source were
    // found alike on both rigs so far.
    size_t callsAlike = 0;
    size_t snoopsAlike[2] = {0, 0};
    std::vector<size_t> eventsAlike;
};

using answer_t = cache_test::MasterAnswer;

answer_t access(Rig& rig, uint32_t master, bool write, uint64_t address, uint32_t flags, uint32_t log2Beat,
                uint32_t beats, const std::vector<uint8_t>& bytes, bool askGrant, ACE::ace_operation_t op)
{
    return cache_test::access_through(rig.masters[master], master, write, address, flags, log2Beat, beats, bytes,
                                      askGrant, op, &rig.attributes);
}

void expect_same_state(Rig& early, Rig& general, const std::string& where)
{
    const cache::stats_t& s = early.ic->engine().stats();
    const cache::stats_t& g = general.ic->engine().stats();
#define KT_EXPECT_SAME_COUNTER(name) EXPECT_EQ(s.name, g.name) << where << ": " #name;
    KT_CACHE_COUNTERS(KT_EXPECT_SAME_COUNTER)
#undef KT_EXPECT_SAME_COUNTER
    EXPECT_TRUE(early.below->bytes == general.below->bytes) << where << ": memory";
    EXPECT_TRUE(cache_test::same_since(early.below->calls, general.below->calls, early.callsAlike))
        << where << ": the accesses below";
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(early.caches[c].lines.size(), general.caches[c].lines.size()) << where;
        for (const auto& l : early.caches[c].lines) {
            const caching_test::line_t& other = general.caches[c].lines[l.first];
            EXPECT_EQ(l.second.state, other.state) << where << ": master " << 3 + c << " line " << l.first;
            EXPECT_TRUE(l.second.bytes == other.bytes) << where << ": master " << 3 + c << " line " << l.first;
        }
        EXPECT_EQ(early.caches[c].failure, general.caches[c].failure) << where;
        EXPECT_TRUE(cache_test::same_since(early.caches[c].snoops, general.caches[c].snoops, early.snoopsAlike[c]))
            << where << ": the snoops master " << 3 + c << " saw";
    }
    ASSERT_EQ(early.events.size(), general.events.size());
    early.eventsAlike.resize(early.events.size());
    for (size_t i = 0; i < early.events.size(); ++i)
        EXPECT_TRUE(cache_test::same_since(early.events[i].events, general.events[i].events, early.eventsAlike[i]))
            << where << ": trace source " << i;
}

const uint32_t kKinds[] = {0xFF | NS | OSH, 0xFF | NS | OSH, 0xFF | NS | ISH, 0xFF | OSH,     0xFF | NS,
                           0x22 | NS | OSH, 0x44 | NS | ISH, 0x33 | NS | OSH, 0xFF | NS | OSH | EXCL,
                           0xFF | NS | OSH | TAGGED};
const ACE::ace_operation_t kReads[] = {ACE::Default,   ACE::ReadNoSnoop, ACE::ReadOnce,
                                       ACE::ReadClean, ACE::ReadShared,  ACE::ReadShared,
                                       ACE::ReadNotSharedDirty, ACE::ReadUnique};
const ACE::ace_operation_t kWrites[] = {ACE::Default, ACE::WriteUnique, ACE::WriteBack};
// With write-cleans of any size, some inside one line and some across two.
const ACE::ace_operation_t kWritesAndCleans[] = {ACE::Default, ACE::WriteUnique, ACE::WriteBack, ACE::WriteClean,
                                                 ACE::WriteClean};

// Seeded traffic over 24 lines from the five masters: reads and writes of one beat, half a line, a
// line and two lines' straddle, maintenance, and the snoop enables of ports 3 and 4 switched now and
// then, so that reads meet no snooped port, only their own, or another.
template <size_t N = 3, size_t K = sizeof kKinds / sizeof kKinds[0]>
void run_traffic(Rig& early, Rig& general, uint32_t seed, uint32_t count,
                 const ACE::ace_operation_t (&writes)[N] = kWrites, const uint32_t (&kinds)[K] = kKinds)
{
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < count; ++i) {
        if (random() % 16 == 0) {
            const uint32_t port = 3 + random() % 2;
            const bool on = random() % 2 == 0;
            early.ic->control().setSnoopEnable(port, on);
            general.ic->control().setSnoopEnable(port, on);
        }
        const uint32_t master = random() % 5;
        const uint32_t flags = kinds[random() % K];
        const uint32_t pick = random() % 10;
        const bool write = pick < 2;
        const bool clean = pick == 2;
        uint32_t beats = 1, log2Beat = 3;
        uint64_t offset = (random() % 8) * 8;
        switch (random() % 5) {
        case 0: beats = 8; offset = 0; break;
        case 1: beats = 4; offset = (random() % 2) * 32; break;
        case 2: beats = 2; offset = 56; break; // into the next line
        case 3: log2Beat = 6; offset = 0; break;
        default: break;
        }
        ACE::ace_operation_t op = write ? writes[random() % N] : kReads[random() % 8];
        if (clean)
            op = ACE::CleanInvalid;
        if (op == ACE::WriteBack) {
            beats = 8;
            log2Beat = 3;
            offset = 0;
        }
        const uint64_t address = 0x1000 + uint64_t(random() % 24) * kLine + offset;
        std::vector<uint8_t> bytes((size_t(1) << log2Beat) * beats);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        const bool askGrant = random() % 4 == 0;
        const std::string where = "seed " + std::to_string(seed) + " access " + std::to_string(i) + " (" +
                                  ACE::operationName(op) + (write ? " write" : " read") + " from " +
                                  std::to_string(master) + ")";
        const answer_t e = access(early, master, write || clean, address, flags, log2Beat, beats, bytes, askGrant, op);
        const answer_t g = access(general, master, write || clean, address, flags, log2Beat, beats, bytes, askGrant, op);
        cache_test::expect_same_answer(e, g, where);
        expect_same_state(early, general, where);
        if (::testing::Test::HasFailure())
            return;
    }
}

// What the engine may be set to do to a request it forwards below: charge a per-access write
// latency over a bus width, drop the bufferable bit on port 0, and send write-cleans and
// read-cleans through port 0 as NoOperation (their shareability dropped).
void set_forwarding(Rig& rig)
{
    cache::gcache_engine& e = rig.ic->engine();
    e.latencies().set_latency(cache::write_access_latency, 7);
    e.latencies().set_latency(cache::read_access_latency, 5);
    e.latencies().write_bus_width = 16;
    e.latencies().read_bus_width = 32;
    e.routing().bufferable_override = 1;
    e.routing().operation_mask[0] |= (1u << ACE::WriteClean) | (1u << ACE::ReadClean);
}

TEST(InterconnectUnsnoopedRead, SeededTrafficMatchesTheGeneralPath)
{
    for (bool forwarding : {false, true})
        for (bool listened : {false, true})
            for (uint32_t seed : {5u, 19u, 2026u}) {
                Rig early(true, "top.early"), general(false, "top.general");
                if (listened) {
                    early.listen();
                    general.listen();
                }
                if (forwarding) {
                    set_forwarding(early);
                    set_forwarding(general);
                }
                run_traffic(early, general, seed, 900);
                const std::string where = "seed " + std::to_string(seed) + (listened ? " listened" : "") +
                                          (forwarding ? " forwarding set" : "");
                // Both ways were taken: reads served early, and reads that snooped another port.
                EXPECT_GT(early.ic->early_unsnooped_reads(), 40u) << where;
                EXPECT_EQ(general.ic->early_unsnooped_reads(), 0u) << where;
                EXPECT_GT(early.ic->engine().stats().snoops_issued, 100u) << where;
                EXPECT_GT(early.ic->engine().stats().reads_from_snoop, 0u) << where;
                if (listened) {
                    size_t fired = 0;
                    for (const cache_test::FieldEvents& f : early.events)
                        fired += f.events.size();
                    EXPECT_GT(fired, 0u) << where;
                }
                if (HasFailure())
                    return;
            }
}

// Shareable and non-shareable write-back kinds in each of the eight address spaces.
struct SpaceKinds
{
    uint32_t k[2 * 8];
};
SpaceKinds every_space_kinds()
{
    constexpr uint32_t S1 = pv::MemoryAttributes::kAddressSpaceBit1;
    constexpr uint32_t S2 = pv::MemoryAttributes::kAddressSpaceBit2;
    const uint32_t spaces[] = {0, NS, S1, NS | S1, S2, NS | S2, S1 | S2, NS | S1 | S2};
    SpaceKinds kinds;
    for (uint32_t i = 0; i < 8; ++i) {
        kinds.k[2 * i] = 0xFF | OSH | spaces[i];
        kinds.k[2 * i + 1] = 0xFF | (i % 2 == 0 ? ISH : 0) | spaces[i];
    }
    return kinds;
}

// Shareable and non-shareable traffic in each of the eight address spaces: the early reads' ranges,
// in flight and in their hazard records, carry the space as the general path's requests do.
TEST(InterconnectUnsnoopedRead, EveryAddressSpaceMatchesTheGeneralPath)
{
    const SpaceKinds kinds = every_space_kinds();
    for (bool forwarding : {false, true})
        for (uint32_t seed : {7u, 2031u}) {
            Rig early(true, "top.early"), general(false, "top.general");
            if (forwarding) {
                set_forwarding(early);
                set_forwarding(general);
            }
            run_traffic(early, general, seed, 900, kWrites, kinds.k);
            const std::string where = "seed " + std::to_string(seed) + (forwarding ? " forwarding set" : "");
            EXPECT_GT(early.ic->early_unsnooped_reads(), 40u) << where;
            EXPECT_EQ(general.ic->early_unsnooped_reads(), 0u) << where;
            if (HasFailure())
                return;
        }
}

// The same traffic with the cache disabled on one security side, the other or both: a side's
// reads (its four address spaces of the eight) enter the early path only while that side is enabled.
TEST(InterconnectUnsnoopedRead, ADisabledSideMatchesTheGeneralPath)
{
    const SpaceKinds kinds = every_space_kinds();
    struct Case
    {
        bool enabled0, enabled1;
    };
    for (const Case& c : {Case{false, true}, Case{true, false}, Case{false, false}})
        for (uint32_t seed : {11u, 2029u}) {
            const std::string where = "seed " + std::to_string(seed) + " enables " + std::to_string(c.enabled0) +
                                      std::to_string(c.enabled1);
            Rig early(true, "top.early"), general(false, "top.general");
            for (Rig* rig : {&early, &general}) {
                rig->ic->setEnabled(c.enabled0, 0);
                rig->ic->setEnabled(c.enabled1, 1);
            }
            ASSERT_EQ(early.ic->entry_state().enabled[0], c.enabled0 ? 1 : 0) << where;
            ASSERT_EQ(early.ic->entry_state().enabled[1], c.enabled1 ? 1 : 0) << where;
            run_traffic(early, general, seed, 600, kWrites, kinds.k);
            const uint64_t served = early.ic->early_unsnooped_reads() + early.ic->early_snooped_reads();
            if (c.enabled0 || c.enabled1)
                EXPECT_GT(served, 20u) << where;
            else
                EXPECT_EQ(served, 0u) << where;
            if (HasFailure())
                return;
        }
}

// Reads that snoop the other caching master first served early beside the general path, reads
// that snoop no one early in both: the snoops answer with data, shared without data or nothing, and
// the reads that get no data go below.
TEST(InterconnectSnoopedRead, SeededTrafficMatchesTheGeneralPath)
{
    for (bool forwarding : {false, true})
        for (bool listened : {false, true})
            for (uint32_t seed : {11u, 29u, 2028u}) {
                Rig early(true, "top.early"), general(true, "top.general", true, false);
                for (int c = 0; c < 2; ++c)
                    early.caches[c].withhold = general.caches[c].withhold = true;
                if (listened) {
                    early.listen();
                    general.listen();
                }
                if (forwarding) {
                    set_forwarding(early);
                    set_forwarding(general);
                }
                run_traffic(early, general, seed, 900);
                const std::string where = "seed " + std::to_string(seed) + (listened ? " listened" : "") +
                                          (forwarding ? " forwarding set" : "");
                // Both ways were taken: snooping reads served early, others (across two lines, ReadUnique)
                // on the general path, and the snoops both handed data over and left the read to go below.
                const cache::stats_t& s = early.ic->engine().stats();
                EXPECT_GT(early.ic->early_snooped_reads(), 40u) << where;
                EXPECT_EQ(general.ic->early_snooped_reads(), 0u) << where;
                EXPECT_GT(early.ic->early_unsnooped_reads(), 20u) << where;
                EXPECT_GT(s.snoops_issued, early.ic->early_snooped_reads()) << where;
                EXPECT_GT(s.reads_from_snoop, 10u) << where;
                EXPECT_LT(s.reads_from_snoop + 10u, early.ic->early_snooped_reads()) << where;
                if (HasFailure())
                    return;
            }
}

// A downstream port of the test's own in front of the component's: it hands every access to that
// port through the read and write channels, counting the reads. Standing for it, it names that
// port's bus master as its own (as a wrapper does); otherwise it has none, and the engine's early
// reads reach it through the general plain-read send.
struct OwnPort : cache::downstream_port_if
{
    OwnPort(cache::downstream_port_if* to, bool standsFor) : to(to)
    {
        if (standsFor)
            bus_master = to->bus_master;
    }
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& a, cache::operation_record_t& record, uint64_t address,
                                 pv::bus_access_t& payload) override
    {
        ++reads;
        return to->sendReadAccess(a, record, address, payload);
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes& a, cache::operation_record_t& record, uint64_t address,
                                  pv::bus_access_t& payload) override
    {
        return to->sendWriteAccess(a, record, address, payload);
    }
    cache::downstream_port_if* to;
    uint64_t reads = 0;
};

// The traffic of the tests above through a port of the test's own below each interconnect: with no
// bus master behind it, so that every early read (snooping or not) is sent through the port's
// plain-read send and its channel, and standing for the component's. Both ways agree with the
// general path in everything, the response flags handed back through the channel among them.
TEST(InterconnectUnsnoopedRead, APortOfItsOwnMatchesTheGeneralPath)
{
    for (bool standsFor : {false, true})
        for (bool forwarding : {false, true})
            for (uint32_t seed : {13u, 2027u}) {
                const std::string where = "seed " + std::to_string(seed) + (standsFor ? " standing for" : "") +
                                          (forwarding ? " forwarding set" : "");
                // Declared first: the ports outlive the interconnects that send through them.
                std::unique_ptr<OwnPort> ports[2];
                Rig early(true, "top.early"), general(false, "top.general");
                Rig* rigs[2] = {&early, &general};
                for (int i = 0; i < 2; ++i) {
                    for (int c = 0; c < 2; ++c)
                        rigs[i]->caches[c].withhold = true;
                    cache::gcache_engine& e = rigs[i]->ic->engine();
                    ASSERT_NE(e.port_below(0), nullptr) << where;
                    ASSERT_NE(e.port_below(0)->bus_master, nullptr) << where;
                    ports[i].reset(new OwnPort(e.port_below(0), standsFor));
                    e.set_downstream_port(0, ports[i].get());
                    if (forwarding)
                        set_forwarding(*rigs[i]);
                }
                run_traffic(early, general, seed, 900);
                EXPECT_GT(early.ic->early_unsnooped_reads(), 40u) << where;
                EXPECT_GT(early.ic->early_snooped_reads(), 20u) << where;
                EXPECT_EQ(general.ic->early_unsnooped_reads() + general.ic->early_snooped_reads(), 0u) << where;
                // Without a bus master every early read went through the port's channel.
                if (!standsFor) {
                    EXPECT_GE(ports[0]->reads, early.ic->early_unsnooped_reads()) << where;
                }
                if (HasFailure())
                    return;
            }
}

// A trace action still deferred when a read arrives: it notes how many accesses the memory below
// had seen when it ran.
struct DeferredProbe
{
    void note() { seen.push_back(below->calls.size()); }
    Below* below = nullptr;
    std::vector<size_t> seen;
};

// A read that finds trace actions deferred goes the general way, which runs them before anything
// reaches the memory below or the masters above; the next read, with the queue empty again, is
// served early. Shareable line reads that would snoop no one, only their own port, or another port.
TEST(InterconnectUnsnoopedRead, DeferredActionsSendAReadTheGeneralWay)
{
    struct Case
    {
        uint32_t master;
        int snooped; // the port whose snoops are enabled, or -1
        bool snoopsAnother;
    };
    for (const Case& c : {Case{0, -1, false}, Case{3, 3, false}, Case{3, 4, true}}) {
        const std::string where = "master " + std::to_string(c.master) + " snooped " + std::to_string(c.snooped);
        Rig rig(true, "top.deferred");
        if (c.snooped >= 0)
            rig.ic->control().setSnoopEnable(uint32_t(c.snooped), true);
        // The snooped master keeps no copy: the read goes below after its snoop.
        rig.caches[1].lines.clear();
        DeferredProbe probe;
        probe.below = rig.below.get();
        const std::vector<uint8_t> bytes(64, 0);
        auto read = [&](uint64_t line) {
            access(rig, c.master, false, 0x1000 + line * kLine, 0xFF | NS | OSH, 3, 8, bytes, false, ACE::ReadShared);
        };
        // The first read of the page sets up the master's route (and flushes the queue as it does).
        read(4);
        uint64_t early = rig.ic->early_unsnooped_reads() + rig.ic->early_snooped_reads();
        ASSERT_EQ(early, 1u) << where;
        size_t below = rig.below->calls.size();
        rig.ic->engine().deferred_trace_buffer().enqueue(&probe, &DeferredProbe::note);
        read(5);
        EXPECT_EQ(probe.seen, std::vector<size_t>{below}) << where;
        EXPECT_EQ(rig.ic->early_unsnooped_reads() + rig.ic->early_snooped_reads(), early) << where;
        EXPECT_GT(rig.below->calls.size(), below) << where;
        EXPECT_TRUE(rig.ic->engine().deferred_trace_buffer().empty()) << where;
        below = rig.below->calls.size();
        read(6);
        EXPECT_EQ(rig.ic->early_unsnooped_reads(), c.snoopsAnother ? 0u : 2u) << where;
        EXPECT_EQ(rig.ic->early_snooped_reads(), c.snoopsAnother ? 2u : 0u) << where;
        EXPECT_GT(rig.below->calls.size(), below) << where;
        EXPECT_EQ(probe.seen.size(), 1u) << where;
    }
}

// Non-shareable memory mostly, which reaches the engine only through a page that the maintenance
// window straddles: plain, non-cacheable, secure, exclusive and tagged, with some shareable beside.
const uint32_t kNonShareableKinds[] = {0xFF | NS, 0xFF | NS,        0x33 | NS,           0x44,
                                       0x22 | NS, 0xFF | NS | EXCL, 0xFF | NS | TAGGED, 0xFF | NS | OSH};

// The window starts inside the page of the traffic's lines, past them: every access of the page
// enters the engine, and the engine still sends the lines through port 0.
void route_page_into_engine(Rig& rig)
{
    cache::downstream_routing_t& r = rig.ic->engine().routing();
    r.window_lo = 0x1F00;
    r.window_hi = 0x2FFF;
}

// Non-shareable reads that the engine sends below as they are (the whole-access entry and the line
// entry of the pieces of reads across two lines) served early beside the general path.
TEST(InterconnectNoSnoopRead, SeededTrafficMatchesTheGeneralPath)
{
    for (bool forwarding : {false, true})
        for (bool listened : {false, true})
            for (uint32_t seed : {3u, 17u, 2029u}) {
                Rig early(true, "top.early"), general(false, "top.general");
                route_page_into_engine(early);
                route_page_into_engine(general);
                if (listened) {
                    early.listen();
                    general.listen();
                }
                if (forwarding) {
                    set_forwarding(early);
                    set_forwarding(general);
                }
                run_traffic(early, general, seed, 900, kWrites, kNonShareableKinds);
                const std::string where = "seed " + std::to_string(seed) + (listened ? " listened" : "") +
                                          (forwarding ? " forwarding set" : "");
                // Both ways were taken: whole reads and line pieces served early, and non-shareable
                // reads the early path leaves (exclusive, tagged) on the general path.
                const cache::stats_t& s = early.ic->engine().stats();
                const uint64_t lines = early.ic->engine().early_no_snoop_reads();
                EXPECT_GT(lines, 100u) << where;
                EXPECT_EQ(general.ic->engine().early_no_snoop_reads(), 0u) << where;
                EXPECT_GT(early.ic->early_unsnooped_reads(), 150u) << where;
                EXPECT_EQ(general.ic->early_unsnooped_reads(), 0u) << where;
                EXPECT_GT(s.read_no_snoop, lines + 100u) << where;
                if (HasFailure())
                    return;
            }
}

// Write-backs and write-cleans served early beside the general path, reads early in both; with the
// engine's forwarding settings at rest and changed.
TEST(InterconnectForwardedWrite, SeededTrafficMatchesTheGeneralPath)
{
    for (bool forwarding : {false, true})
        for (bool listened : {false, true})
            for (uint32_t seed : {7u, 23u, 2027u}) {
                Rig early(true, "top.early"), general(true, "top.general", false);
                // Every attribute word set, so that one the send below loses or moves differs.
                for (Rig* r : {&early, &general}) {
                    r->attributes.extendedManagerId = 0x5EED;
                    r->attributes.user = 0xC0DE1234u;
                    r->attributes.extendedId = 0x0123456789ABCDEFull;
                }
                if (listened) {
                    early.listen();
                    general.listen();
                }
                if (forwarding) {
                    set_forwarding(early);
                    set_forwarding(general);
                }
                run_traffic(early, general, seed, 900, kWritesAndCleans);
                const std::string where = "seed " + std::to_string(seed) + (listened ? " listened" : "") +
                                          (forwarding ? " forwarding set" : "");
                // Both ways were taken: writes served early, and forwarded writes on the general path
                // (write-cleans across two lines).
                const cache::stats_t& s = early.ic->engine().stats();
                EXPECT_GT(early.ic->early_forwarded_writes(), 20u) << where;
                EXPECT_EQ(general.ic->early_forwarded_writes(), 0u) << where;
                EXPECT_GT(s.write_back_forwarded, 10u) << where;
                EXPECT_GT(s.write_clean_forwarded, 10u) << where;
                EXPECT_LT(early.ic->early_forwarded_writes(), s.write_back_forwarded + s.write_clean_forwarded) << where;
                if (HasFailure())
                    return;
            }
}

} // namespace
