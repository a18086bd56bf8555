// A non-shareable read handed to the engine's line entry, as the component hands it (its own
// access, per-beat responses and all, or a line piece of a longer one), served ahead of the request
// path. Two engines take the same seeded reads, one with that early service and one without: every
// answer, byte, per-beat response, field of the access, counter and latency mark must agree, and so
// must what the port below sees of each read and of the engine's requests in flight and hazard
// records while it serves one.
#include "cache/engine/gcache.h"
#include "tests/cache/in_flight_snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t EXCL = pv::MemoryAttributes::kExclusive;
constexpr uint32_t OSH = 2u << pv::MemoryAttributes::kShareabilityShift;
constexpr uint32_t TAGGED = 1u << 25;
constexpr uint64_t kBase = 0x1000;
constexpr uint64_t kSpan = 0x800;

struct policy
{
};

// A memory below that notes of every read what arrived and what the engine had in flight then;
// it answers each beat, adds a latency, answers shared for one line in four and fails one in nine.
struct Below : cache::downstream_port_if
{
    explicit Below(cache::gcache_engine& engine) : engine(engine), bytes(kSpan + 64)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 5 + 1);
    }
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& a, cache::operation_record_t& record, uint64_t address,
                                 pv::bus_access_t& payload) override
    {
        std::vector<uint64_t> seen = {address,          a.flags,           uint64_t(record.operation),
                                      record.payload_word, uint64_t(payload.operation), uint64_t(payload.beatLog2),
                                      payload.beatCount, payload.responses != nullptr, payload.data != nullptr,
                                      payload.userData, payload.metaDataPosition, payload.beatsDone};
        cache_test::note_in_flight(engine, seen);
        calls.push_back(seen);
        const uint64_t line = (address - kBase) / 64;
        if (line % 9 == 4)
            return pv::Tx_Result::ABORT;
        if (payload.data != nullptr)
            std::memcpy(payload.data, &bytes[address - kBase], payload.totalBytes());
        if (payload.responses != nullptr)
            for (uint32_t i = 0; i < payload.beatCount; ++i)
                payload.responses[i] = uint8_t(0x40 + i);
        payload.userData += 13;
        if (line % 4 == 1)
            record.response_flags = pv::access_head_t::kResponseBit3;
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes&, cache::operation_record_t&, uint64_t,
                                  pv::bus_access_t&) override
    {
        return pv::Tx_Result::ABORT;
    }

    cache::gcache_engine& engine;
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint64_t>> calls;
};

struct Side
{
    Side(bool early, const char* hazards) : below(engine)
    {
        engine.init(std::string("top.") + (early ? "early" : "general"), 64, nullptr, hazards);
        engine.set_downstream_port(0, &below);
        engine.set_early_no_snoop_reads(early);
    }
    cache::GCache<policy> engine;
    Below below;
};

// What one read left behind: its result, bytes and responses, and its access's fields.
struct Outcome
{
    pv::Tx_Result result;
    std::vector<uint8_t> data;
    std::vector<uint8_t> responses;
    std::vector<uint64_t> fields;
};

struct Read
{
    uint64_t address;
    ACE::ace_operation_t op;
    uint32_t flags;
    int32_t log2Beat;
    uint32_t beats;
    uint32_t beatsDone;
    bool withResponses;
    bool withData;
    uint32_t headWord1;
    uint64_t userData;
    uint64_t position;
    bool inReset;
    bool disabled;
};

Outcome read(Side& side, const Read& k)
{
    Outcome out;
    out.data.assign(64, 0xEE);
    out.responses.assign(k.beats + 1, 0xDD);
    pv::bus_access_t access;
    access.operation = k.op;
    access.beatLog2 = k.log2Beat;
    access.beatCount = k.beats;
    access.beatsDone = k.beatsDone;
    access.data = k.withData ? out.data.data() : nullptr;
    access.responses = k.withResponses ? out.responses.data() : nullptr;
    access.headWord1 = k.headWord1;
    access.userData = k.userData;
    access.metaDataPosition = k.position;
    access.readLatency = 77;
    access.writeLatency = 78;
    cache::line_piece_t piece{k.address, &access, {}};
    piece.attributes.flags = k.flags;
    cache::component_entry_state_t state;
    state.held_in_reset = k.inReset;
    if (k.disabled)
        state.enabled[0] = state.enabled[1] = false;
    out.result = side.engine.component_read_line(state, 0, &piece);
    out.fields = {access.data == out.data.data(), access.responses == out.responses.data(), access.beatCount,
                  access.beatsDone, access.flags, access.userData, access.readLatency, access.writeLatency,
                  access.metaDataPosition, uint64_t(access.operation), side.engine.latencies().handed_out};
    return out;
}

void expect_same(Side& early, Side& general, const std::string& where)
{
    const cache::stats_t& s = early.engine.stats();
    const cache::stats_t& g = general.engine.stats();
#define KT_EXPECT_SAME_COUNTER(name) EXPECT_EQ(s.name, g.name) << where << ": " #name;
    KT_CACHE_COUNTERS(KT_EXPECT_SAME_COUNTER)
#undef KT_EXPECT_SAME_COUNTER
    EXPECT_TRUE(early.below.calls == general.below.calls) << where << ": the reads below";
}

// The read k on both sides: the same result, bytes, responses, fields, counters and reads below.
void read_alike(Side& early, Side& general, const Read& k, const std::string& where)
{
    const Outcome e = read(early, k);
    const Outcome g = read(general, k);
    EXPECT_EQ(e.result.raw(), g.result.raw()) << where;
    EXPECT_EQ(e.data, g.data) << where;
    EXPECT_EQ(e.responses, g.responses) << where;
    EXPECT_EQ(e.fields, g.fields) << where;
    expect_same(early, general, where);
}

TEST(EngineNoSnoopRead, SeededReadsMatchTheGeneralPath)
{
    const uint32_t kinds[] = {NS, NS, 0x33 | NS, 0x44, 0xFF | NS, NS | EXCL, NS | TAGGED, NS | OSH,
                              NS | pv::MemoryAttributes::kCacheMaintenance, NS | pv::MemoryAttributes::kDebug};
    const ACE::ace_operation_t ops[] = {ACE::Default, ACE::Default, ACE::ReadNoSnoop, ACE::ReadNoSnoop,
                                        ACE::ReadOnce, ACE::ReadClean, ACE::ReadShared, ACE::DebugRead};
    for (const char* hazards : {"on", "off"})
        for (bool latencies : {false, true})
            for (uint32_t seed : {1u, 31u, 2030u}) {
                Side early(true, hazards), general(false, hazards);
                if (latencies)
                    for (Side* side : {&early, &general}) {
                        cache::latency_record_t& l = side->engine.latencies();
                        l.set_latency(cache::read_access_latency, 5);
                        l.read_bus_width = 16;
                        l.set_latency(cache::write_access_latency, 7);
                        l.write_bus_width = 32;
                    }
                else
                    for (Side* side : {&early, &general})
                        side->engine.latencies().set_latency(cache::read_latency, 3);
                std::mt19937 random(seed);
                for (uint32_t i = 0; i < 1500; ++i) {
                    Read k{};
                    k.log2Beat = int32_t(random() % 4);
                    k.beats = 1 + random() % (64 >> k.log2Beat);
                    if (random() % 3 == 0)
                        k.beats = 64 >> k.log2Beat;
                    const uint64_t bytes = uint64_t(k.beats) << k.log2Beat;
                    // Mostly inside one line, now and then across two.
                    uint64_t offset = random() % 64;
                    if (random() % 8 != 0)
                        offset = (offset & ~((uint64_t(1) << k.log2Beat) - 1)) % (64 - bytes + 1);
                    offset &= ~((uint64_t(1) << k.log2Beat) - 1);
                    k.address = kBase + uint64_t(random() % (kSpan / 64 - 1)) * 64 + offset;
                    k.op = ops[random() % 8];
                    k.flags = kinds[random() % 10];
                    k.beatsDone = random() % 10 == 0 ? 1 : 0;
                    k.withResponses = random() % 3 != 0;
                    k.withData = random() % 12 != 0;
                    k.headWord1 = random();
                    k.userData = random() % 1000;
                    k.position = random();
                    k.inReset = random() % 40 == 0;
                    k.disabled = random() % 40 == 0;
                    const std::string where = std::string(hazards) + (latencies ? " access latencies" : "") +
                                              " seed " + std::to_string(seed) + " read " + std::to_string(i) +
                                              " (" + ACE::operationName(k.op) + " at " + std::to_string(k.address) +
                                              ", " + std::to_string(k.beats) + " beats)";
                    read_alike(early, general, k, where);
                    if (HasFailure())
                        return;
                }
                // Both ways were taken: reads served early, and non-shareable reads left to the
                // general path (exclusive, tagged, beats done, across two lines).
                const std::string where = std::string(hazards) + " seed " + std::to_string(seed);
                EXPECT_GT(early.engine.early_no_snoop_reads(), 500u) << where;
                EXPECT_EQ(general.engine.early_no_snoop_reads(), 0u) << where;
                EXPECT_GT(early.engine.stats().read_no_snoop, early.engine.early_no_snoop_reads() + 200) << where;
            }
}

// Every operation code under every address space, each latency form and each way the read's port
// may be found: the early path's operation and space bits must be the general path's, the range
// the memory below sees of the in-flight buffer and hazard record carrying those bits.
TEST(EngineNoSnoopRead, EveryOperationAndSpaceMatchesTheGeneralPath)
{
    constexpr uint32_t kSpaceBit1 = 1u << 28;
    constexpr uint32_t kSpaceBit2 = 1u << 29;
    enum latency_form { per_byte, per_access, per_access_no_width };
    enum port_form { one_port, window_without_port, window_with_port };
    for (latency_form latency : {per_byte, per_access, per_access_no_width})
        for (port_form ports : {one_port, window_without_port, window_with_port}) {
            Side early(true, "on"), general(false, "on");
            for (Side* side : {&early, &general}) {
                cache::latency_record_t& l = side->engine.latencies();
                if (latency == per_byte) {
                    l.set_latency(cache::read_latency, 3);
                } else {
                    l.set_latency(cache::read_access_latency, 5);
                    l.read_bus_width = latency == per_access ? 16 : 0;
                }
                if (ports != one_port) {
                    side->engine.routing().window_lo = kBase + 0x200;
                    side->engine.routing().window_hi = kBase + 0x3FF;
                }
                if (ports == window_with_port)
                    side->engine.set_downstream_port(1, &side->below);
            }
            const std::string form = "latency form " + std::to_string(latency) + ", port form " + std::to_string(ports);
            uint32_t n = 0;
            for (uint32_t op = 0; op <= ACE::kOperationCount; ++op)
                for (uint32_t code = 0; code < 8; ++code)
                    for (uint64_t line : {1u, 9u, 20u}) {
                        ++n;
                        Read k{};
                        k.address = kBase + line * 64;
                        k.op = ACE::ace_operation_t(op);
                        k.flags = ((code & 1u) != 0 ? NS : 0) | ((code & 2u) != 0 ? kSpaceBit1 : 0) |
                                  ((code & 4u) != 0 ? kSpaceBit2 : 0);
                        k.log2Beat = 3;
                        k.beats = 8;
                        k.withResponses = true;
                        k.withData = true;
                        k.headWord1 = 0x5A5A0000u + n;
                        k.userData = n;
                        k.position = n;
                        const std::string where = form + ": " + ACE::operationName(k.op) + " in space " +
                                                  std::to_string(code) + " at line " + std::to_string(line);
                        read_alike(early, general, k, where);
                        if (HasFailure())
                            return;
                    }
            // The spaces and operations above reach the early path.
            EXPECT_GT(early.engine.early_no_snoop_reads(), 0u) << form;
        }
}

} // namespace
