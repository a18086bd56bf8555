// Snoops from a component below an engine that holds lines: the answer from the engine's own line
// (states by the operation), passing on to the masters above when the line does not settle it, the
// second look after they answered, hits the snoop may not use, and the wait for a write-back of
// the line that is still on its way below.
#include "bus/far_atomic_request.h"
#include "cache/engine/gcache.h"
#include "cache/engine/verbosity.h"
#include "sc_thread_scheduler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

namespace {

struct policy
{
};

constexpr uint8_t D = ACE::SnoopRequest::DataTransfer;
constexpr uint8_t E = ACE::SnoopRequest::Error;
constexpr uint8_t P = ACE::SnoopRequest::PassDirty;
constexpr uint8_t S = ACE::SnoopRequest::IsShared;
constexpr uint8_t U = ACE::SnoopRequest::WasUnique;
constexpr uint32_t kLine = 64;
constexpr uint64_t kAddress = 0x4000; // set 0 of 4
constexpr uint32_t kNonSecure = 1u << 11;

enum held_t { none, clean_shared, clean_unique, dirty_shared, dirty_unique };

struct Rig
{
    explicit Rig(cache_test::sc_thread_scheduler* scheduler = nullptr)
    {
        engine.init("top.l3", kLine, scheduler, scheduler != nullptr ? "on" : "off");
        EXPECT_EQ(engine.configure_entries(2, 4, 4), "");
        engine.set_error_stream(&diagnostics);
        engine.upstream().init(4);
        engine.upstream().snoop_targets.words[0] = 0x6; // ports 1 and 2
        engine.upstream().snoop_port = [this](uint32_t i, ACE::SnoopRequest* s, bool) {
            seen.push_back(*s);
            ports.push_back(i);
            const uint8_t a = i == 1 ? answer : 0;
            if (s->data != nullptr && (a & D) && s->first <= s->last)
                std::memset(s->data, 0xA0 + int(i), s->last - s->first + 1);
            if (during)
                during();
            s->setResponseFlags(a);
        };
    }
    // The line at address held in entry 0 with shareability `domain`, bytes 0x11.., attribute word `word`.
    void hold(held_t h, uint32_t domain, uint64_t address = kAddress, uint32_t space = 1)
    {
        if (h == none)
            return;
        pv::MemoryAttributes a;
        a.flags = 0xFFu | (domain << 8) | (space == 1 ? kNonSecure : 0);
        const bool dirty = h == dirty_shared || h == dirty_unique;
        const bool unique = h == clean_unique || h == dirty_unique;
        const uint32_t entry = space == 1 ? 0 : 1;
        engine.fill_entry(entry, dirty, unique, cache::tag_key_for(address, a.flags, a.flags, kLine - 1), a);
        for (uint32_t i = 0; i < kLine; ++i)
            engine.ram().data(entry)[i] = uint8_t(0x11 + i);
    }
    ACE::SnoopRequest snoop(ACE::ace_operation_t op, uint32_t domain, ACE::ace_operation_t cause, uint64_t offset = 0,
                            uint64_t bytes = kLine)
    {
        ACE::SnoopRequest s;
        s.operation = op;
        s.data = buffer;
        s.first = cache::make_ns_addr(kAddress + offset, 1);
        s.last = s.first + bytes - 1;
        s.domain = uint8_t(domain);
        s.causingOperation = cause;
        s.response = 0xFFFFFFFFull;
        std::memset(buffer, 0xEE, sizeof buffer);
        return s;
    }
    cache::GCache<policy> engine;
    std::ostringstream diagnostics;
    std::vector<ACE::SnoopRequest> seen;
    std::vector<uint32_t> ports;
    std::function<void()> during;
    uint8_t answer = 0;
    uint8_t buffer[kLine];
};

struct state_t
{
    bool valid, dirty, unique;
};

state_t state_of(Rig& rig, uint32_t entry = 0)
{
    const cache::tag_entry_t& t = rig.engine.ram().tag(entry);
    return {t.valid(), (t.tag & cache::kTagDirty) != 0, (t.tag & cache::kTagUnique) != 0};
}

// Every snoop operation against the line states that decide it: the answer word and flags, what the
// snooper's buffer holds, the line afterwards and whether (and how) the masters above were asked.
TEST(SnoopsFromBelow, HeldLinesAnswerByTheirStateAndPassOnOnlyWhatTheyCannotSettle)
{
    struct Case
    {
        const char* what;
        ACE::ace_operation_t op;
        held_t held;
        uint32_t lineDomain;
        uint8_t upAnswer;
        uint64_t offset, bytes;
        uint8_t flags;         // the snooper's answer
        bool wordIsAttributes; // else 0
        int data;              // -1 untouched, 0 the line's bytes, else the byte port 1 wrote
        state_t after;
        ACE::ace_operation_t passed; // NoOperation: nothing asked above
        bool passedWholeLine;
    };
    const Case cases[] = {
        {"ReadShared, unique clean: shared now", ACE::ReadShared, clean_unique, 1, 0, 8, 16, D | S | U, false, 0,
         {true, false, false}, ACE::NoOperation, false},
        {"ReadOnce keeps the unique state", ACE::ReadOnce, clean_unique, 1, 0, 0, 64, D | S | U, false, 0,
         {true, false, true}, ACE::NoOperation, false},
        {"ReadNotSharedDirty of a dirty line leaves it dirty", ACE::ReadNotSharedDirty, dirty_unique, 1, 0, 0, 64,
         D | S | U, false, 0, {true, true, false}, ACE::NoOperation, false},
        {"ReadClean miss, a master passes dirty data", ACE::ReadClean, none, 1, D | P | S, 16, 8, D | P | S, false,
         0xA1, {false, false, false}, ACE::ReadClean, false},
        {"ReadShared miss, nobody has it", ACE::ReadShared, none, 1, S, 0, 64, S, false, -1, {false, false, false},
         ACE::ReadShared, false},
        {"ReadUnique, dirty unique ish: ends here", ACE::ReadUnique, dirty_unique, 1, 0, 0, 64, D | P | U, true, 0,
         {false, false, false}, ACE::NoOperation, false},
        {"CleanShared, dirty unique osh: kept clean, not unique", ACE::CleanShared, dirty_unique, 2, 0, 0, 64,
         D | P | S | U, true, 0, {true, false, false}, ACE::NoOperation, false},
        {"CleanInvalid, clean shared: passed on, dropped in the second look", ACE::CleanInvalid, clean_shared, 1, U, 0,
         64, U, false, -1, {false, false, false}, ACE::CleanInvalid, true},
        {"CleanInvalid, clean shared, nothing unique above", ACE::CleanInvalid, clean_shared, 1, 0, 0, 64, 0, false, -1,
         {false, false, false}, ACE::CleanInvalid, true},
        {"CleanInvalid, dirty shared: data and dirty go with the passed-on snoop", ACE::CleanInvalid, dirty_shared, 1,
         0, 0, 64, D | P, true, 0, {false, false, false}, ACE::CleanInvalid, true},
        {"CleanShared, clean shared: kept, passed on", ACE::CleanShared, clean_shared, 1, 0, 0, 64, S, false, -1,
         {true, false, false}, ACE::CleanShared, true},
        {"ReadUnique, clean shared: the line's data, then dropped", ACE::ReadUnique, clean_shared, 1, 0, 0, 64, D,
         false, 0, {false, false, false}, ACE::ReadUnique, true},
        {"non-shareable unique line is passed on like a shared one", ACE::CleanInvalid, dirty_unique, 0, 0, 0, 64,
         D | P | U, true, 0, {false, false, false}, ACE::CleanInvalid, true},
        {"MakeInvalid of a dirty line: dropped, only was-unique answered", ACE::MakeInvalid, dirty_unique, 1,
         D | P | U | S, 0, 64, U, false, -1, {false, false, false}, ACE::MakeInvalid, true},
        {"ReadShared miss, a master fails", ACE::ReadShared, none, 1, E | S, 0, 64, S, false, -1,
         {false, false, false}, ACE::ReadShared, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        rig.hold(k.held, k.lineDomain);
        rig.answer = k.upAnswer;
        const uint32_t attributeWord = rig.engine.ram().record(0).attributes.flags;
        // The snoop's domain matches the line's, so the hit may answer it.
        ACE::SnoopRequest s = rig.snoop(k.op, k.held == none ? 1 : k.lineDomain, k.op, k.offset, k.bytes);
        const pv::Tx_Result result = rig.engine.snoop_from_below(s);
        EXPECT_EQ(result.isOK(), (k.upAnswer & E) == 0);
        EXPECT_EQ(int(s.responseFlags()), int(k.flags));
        EXPECT_EQ(uint32_t(s.response), k.wordIsAttributes ? attributeWord : 0u);
        for (uint64_t i = 0; i < k.bytes; ++i) {
            const int want = k.data < 0 ? 0xEE : k.data == 0 ? int(0x11 + k.offset + i) : k.data;
            ASSERT_EQ(int(rig.buffer[i]), want) << "byte " << i;
        }
        const state_t after = state_of(rig);
        EXPECT_EQ(after.valid, k.after.valid);
        if (after.valid) {
            EXPECT_EQ(after.dirty, k.after.dirty);
            EXPECT_EQ(after.unique, k.after.unique);
        }
        if (k.passed == ACE::NoOperation) {
            EXPECT_TRUE(rig.seen.empty());
        } else {
            ASSERT_FALSE(rig.ports.empty());
            EXPECT_EQ(rig.ports[0], 1u) << "the lowest snoop target first";
            EXPECT_EQ(rig.seen[0].operation, k.passed);
            const uint64_t lo = k.passedWholeLine ? kAddress : kAddress + k.offset;
            const uint64_t hi = k.passedWholeLine ? kAddress + kLine - 1 : kAddress + k.offset + k.bytes - 1;
            EXPECT_EQ(rig.seen[0].first, cache::make_ns_addr(lo, 1));
            EXPECT_EQ(rig.seen[0].last, cache::make_ns_addr(hi, 1));
        }
    }
}

// The cleaning snoops' answers as their rules give them, one row per rule: a unique shareable line
// settles the snoop here (flags from what it gave: 29 for a dirty CleanShared, 16 for a clean
// CleanInvalid, 17 for a clean ReadUnique); a non-shareable line is passed above and dropped on
// the second look; a miss with nobody above to ask answers at once, IsShared only for CleanShared.
TEST(SnoopsFromBelow, CleaningSnoopResponseFlags)
{
    struct Case
    {
        const char* what;
        ACE::ace_operation_t op;
        held_t held;
        uint32_t lineDomain;
        uint64_t targets; // the snoop target ports
        uint8_t flags;
        bool data;        // the line's bytes reached the snooper
        bool passed;      // the masters above were asked
        state_t after;
        bool heldByte, dirtyByte; // what the snoop counts
    };
    const Case cases[] = {
        {"CleanShared, dirty unique ish", ACE::CleanShared, dirty_unique, 1, 0x6, 29, true, false,
         {true, false, false}, true, true},
        {"CleanInvalid, clean unique osh", ACE::CleanInvalid, clean_unique, 2, 0x6, 16, false, false,
         {false, false, false}, true, false},
        {"ReadUnique, clean unique ish", ACE::ReadUnique, clean_unique, 1, 0x6, 17, true, false,
         {false, false, false}, true, false},
        {"CleanInvalid, dirty shared nsh", ACE::CleanInvalid, dirty_shared, 0, 0x6, D | P, true, true,
         {false, false, false}, true, true},
        {"CleanShared miss, nobody above", ACE::CleanShared, none, 1, 0, S, false, false, {false, false, false}, false,
         false},
        {"CleanInvalid miss, nobody above", ACE::CleanInvalid, none, 1, 0, 0, false, false, {false, false, false},
         false, false},
        {"ReadUnique miss, nobody above", ACE::ReadUnique, none, 1, 0, 0, false, false, {false, false, false}, false,
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        rig.engine.upstream().snoop_targets.words[0] = k.targets;
        rig.hold(k.held, k.lineDomain);
        ACE::SnoopRequest s = rig.snoop(k.op, k.held == none ? 1 : k.lineDomain, k.op);
        const cache::stats_t before = rig.engine.stats();
        EXPECT_TRUE(rig.engine.snoop_from_below(s).isOK());
        EXPECT_EQ(int(s.responseFlags()), int(k.flags));
        for (uint32_t i = 0; i < kLine; ++i)
            ASSERT_EQ(int(rig.buffer[i]), k.data ? int(0x11 + i) : 0xEE) << "byte " << i;
        EXPECT_EQ(!rig.seen.empty(), k.passed);
        const state_t after = state_of(rig);
        EXPECT_EQ(after.valid, k.after.valid);
        if (after.valid) {
            EXPECT_EQ(after.dirty, k.after.dirty);
            EXPECT_EQ(after.unique, k.after.unique);
        }
        // Counted once, as held and dirty, held and clean, or not held, under the snoop's kind.
        using St = cache::stats_t;
        uint32_t St::*dirtyHit = &St::snoop_read_unique_hit_dirty, St::*cleanHit = &St::snoop_read_unique_hit_clean,
                 St::*miss = &St::snoop_read_unique_miss;
        if (k.op == ACE::CleanShared) {
            dirtyHit = &St::snoop_clean_shared_hit_dirty;
            cleanHit = &St::snoop_clean_shared_hit_clean;
            miss = &St::snoop_clean_shared_miss;
        } else if (k.op == ACE::CleanInvalid) {
            dirtyHit = &St::snoop_clean_invalid_hit_dirty;
            cleanHit = &St::snoop_clean_invalid_hit_clean;
            miss = &St::snoop_clean_invalid_miss;
        }
        const St& now = rig.engine.stats();
        EXPECT_EQ(now.*dirtyHit - before.*dirtyHit, k.heldByte && k.dirtyByte ? 1u : 0u);
        EXPECT_EQ(now.*cleanHit - before.*cleanHit, k.heldByte && !k.dirtyByte ? 1u : 0u);
        EXPECT_EQ(now.*miss - before.*miss, k.heldByte ? 0u : 1u);
    }
}

// A line cached with another shareability than the snoop's: a read snoop may not use it (the hit is
// suppressed, the snoop goes above, the line stays as it was) while a maintenance snoop does; both
// mark the line. The diagnostics appear at verbosity 2 only. A hit on one security state's copy while
// the other state's copy is dirty is reported as an alias.
// A unique dirty line granted to a master for writing loses the grant when a snoop leaves it
// shared (a read that shares it, a CleanShared): the master's later stores must reach the line
// through the cache. A read grant alone stays.
TEST(SnoopsFromBelow, SharingSnoopsTakeBackWriteGrants)
{
    struct Case
    {
        ACE::ace_operation_t op;
        bool writeGrant;
        bool revoked;
    };
    const Case cases[] = {{ACE::ReadShared, true, true},
                          {ACE::ReadClean, true, true},
                          {ACE::CleanShared, true, true},
                          {ACE::ReadShared, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ACE::operationName(c.op) << (c.writeGrant ? " write grant" : " read grant"));
        Rig rig;
        rig.hold(dirty_unique, 0);
        cache::TagAndDataRam& ram = rig.engine.ram();
        uint32_t revoked = 0;
        ram.revoke_prefetch = [&](uint32_t, uint64_t, uint64_t, uint64_t) { ++revoked; };
        pv::bus_access_t x;
        x.grantRequested = 1;
        ASSERT_TRUE(c.writeGrant ? ram.grant_write(0, 2, x, kAddress, kAddress + kLine - 1, false)
                                 : ram.grant_read(0, 2, x, kAddress, kAddress + kLine - 1));
        ACE::SnoopRequest s = rig.snoop(c.op, 0, c.op);
        rig.engine.snoop_from_below(s);
        EXPECT_EQ(revoked, c.revoked ? 1u : 0u);
        EXPECT_EQ((ram.tag(0).tag & cache::kTagPrefetched) == 0, c.revoked);
    }
}

TEST(SnoopsFromBelow, IncompatibleHitsAreMarkedAndOnlyMaintenanceMayUseThem)
{
    const int level = cache::verbosity_level;
    for (int verbosity : {0, 2}) {
        cache::verbosity_level = verbosity;
        for (ACE::ace_operation_t cause : {ACE::ReadShared, ACE::CleanInvalid}) {
            SCOPED_TRACE(std::string(ACE::operationName(cause)) + " verbosity " + std::to_string(verbosity));
            Rig rig;
            rig.hold(dirty_unique, 2); // recorded osh, snooped as ish
            const uint32_t diagnostics = rig.engine.stats().diagnostic_output;
            ACE::SnoopRequest s = rig.snoop(ACE::ReadShared, 1, cause);
            EXPECT_TRUE(rig.engine.snoop_from_below(s).isOK());
            // A suppressed hit is looked at twice: before and after the masters above answered.
            EXPECT_EQ(rig.engine.stats().mixed_attribute_lines, cause == ACE::ReadShared ? 2u : 1u);
            EXPECT_TRUE(rig.engine.ram().tag(0).tag & cache::kTagWmon);
            EXPECT_EQ(rig.engine.ram().record(0).monitor_count & 1u, 1u);
            const std::string text = rig.diagnostics.str();
            if (cause == ACE::ReadShared) {
                EXPECT_EQ(rig.ports.size(), 2u) << "suppressed: asked above";
                EXPECT_EQ(int(s.responseFlags()), 0);
                EXPECT_TRUE(state_of(rig).unique) << "the line is left alone";
                EXPECT_EQ(text.find("We are suppressing the hit") != std::string::npos, verbosity == 2);
            } else {
                EXPECT_TRUE(rig.ports.empty());
                EXPECT_EQ(int(s.responseFlags()), int(D | S | U));
                EXPECT_FALSE(state_of(rig).unique);
                EXPECT_EQ(text.find("We are suppressing"), std::string::npos);
                EXPECT_EQ(text.find("cache maintenance request that was marked as\n    ish") != std::string::npos,
                          verbosity == 2);
            }
            EXPECT_EQ(text.find("top.l3-entry0: Received a snoop request for ") == 0, verbosity == 2) << text;
            EXPECT_EQ(rig.engine.stats().diagnostic_output > diagnostics, verbosity == 2);
        }
    }
    cache::verbosity_level = level;

    // A sys snoop is never incompatible; the no-distinction flag joins ish and osh.
    for (bool joined : {false, true}) {
        Rig rig;
        rig.engine.set_no_distinction_between_ish_and_osh(joined);
        rig.hold(clean_unique, 2);
        ACE::SnoopRequest s = rig.snoop(ACE::ReadOnce, 1, ACE::ReadOnce);
        rig.engine.snoop_from_below(s);
        EXPECT_EQ(rig.engine.stats().mixed_attribute_lines, joined ? 0u : 2u) << joined;
        ACE::SnoopRequest sys = rig.snoop(ACE::ReadOnce, 3, ACE::ReadOnce);
        const uint32_t before = rig.engine.stats().mixed_attribute_lines;
        rig.engine.snoop_from_below(sys);
        EXPECT_EQ(rig.engine.stats().mixed_attribute_lines, before);
        EXPECT_EQ(int(sys.responseFlags()), int(D | S | U));
    }

    // Aliases: the non-secure copy hit while the secure copy is dirty; both clean: nothing.
    for (held_t secure : {dirty_shared, clean_shared}) {
        Rig rig;
        rig.hold(clean_shared, 1, kAddress, 1);
        rig.hold(secure, 1, kAddress, 0);
        ACE::SnoopRequest s = rig.snoop(ACE::ReadOnce, 1, ACE::ReadOnce);
        rig.engine.snoop_from_below(s);
        EXPECT_EQ(int(s.responseFlags()), int(D | S));
        EXPECT_EQ(rig.engine.stats().security_alias_hits, secure == dirty_shared ? 1u : 0u);
    }
}

// The upstream lookup keeps every hit; a mismatched one is reported (verbosity 2) and marked, and a
// later hit with matching attributes on the marked line is marked again.
TEST(SnoopsFromBelow, UpstreamLookupsReportMismatchesAndKeepTheHit)
{
    const int level = cache::verbosity_level;
    cache::verbosity_level = 2;
    struct Case
    {
        const char* what;
        uint32_t requestDomain;
        bool maintenance;
        bool joined;
        bool mismatch;
        const char* text;
    };
    const Case cases[] = {
        {"same attributes", 1, false, false, false, nullptr},
        {"nsh write on an ish line", 0, false, false, true, "Mismatch in transaction from upstream port3"},
        {"ish maintenance on an osh line", 1, true, false, true, "has a shareability ish but hit an existing entry"},
        {"ish maintenance on an osh line, ish and osh joined", 1, true, true, false, nullptr},
        {"sys maintenance", 3, true, false, false, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        rig.engine.set_no_distinction_between_ish_and_osh(k.joined);
        rig.hold(clean_shared, k.maintenance ? 2 : 1);
        cache::line_piece_t piece;
        piece.address = kAddress + 8;
        piece.attributes.flags = 0xFFu | (k.requestDomain << 8) | kNonSecure |
                                 (k.maintenance ? pv::MemoryAttributes::kCacheMaintenance : 0);
        cache::request_t r;
        r.form = cache::form_write;
        r.transaction = &piece;
        r.attributes = piece.attributes;
        r.port = 3;
        r.range = cache::access_range_for_request(r);
        EXPECT_EQ(rig.engine.lookup_upstream_request(r), 0u);
        EXPECT_EQ(r.entry, 0u);
        EXPECT_EQ(r.mixed_attributes != 0, k.mismatch);
        EXPECT_EQ(rig.engine.stats().mixed_attribute_lines, k.mismatch ? 1u : 0u);
        const std::string text = rig.diagnostics.str();
        if (k.text != nullptr)
            EXPECT_NE(text.find(k.text), std::string::npos) << text;
        else
            EXPECT_TRUE(text.empty()) << text;
        // Once marked, every later hit is marked too.
        cache::request_t again = r;
        again.mixed_attributes = 0;
        again.attributes.flags = 0xFFu | ((k.maintenance ? 2u : 1u) << 8) | kNonSecure;
        piece.attributes = again.attributes;
        rig.engine.lookup_upstream_request(again);
        EXPECT_EQ(again.mixed_attributes != 0, k.mismatch);
    }
    // A miss: no entry, nothing marked.
    Rig rig;
    cache::line_piece_t piece;
    piece.address = kAddress + 0x1000;
    piece.attributes.flags = 0xFFu | (1u << 8) | kNonSecure;
    cache::request_t r;
    r.form = cache::form_read;
    r.transaction = &piece;
    r.attributes = piece.attributes;
    r.range = cache::access_range_for_request(r);
    EXPECT_EQ(rig.engine.lookup_upstream_request(r), cache::kNoEntry);
    EXPECT_EQ(rig.engine.stats().mixed_attribute_lines, 0u);
    cache::verbosity_level = level;
}

// A memory below that records the writes it is sent.
struct RecordingMemory : cache::downstream_port_if
{
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes&, cache::operation_record_t&, uint64_t,
                                 pv::bus_access_t&) override
    {
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes&, cache::operation_record_t& op, uint64_t address,
                                  pv::bus_access_t& payload) override
    {
        std::vector<uint8_t> bytes;
        if (payload.data != nullptr)
            bytes.assign(payload.data, payload.data + payload.totalBytes());
        writes.push_back({op.operation, address, bytes});
        return pv::Tx_Result::OK;
    }
    struct write_t
    {
        ACE::ace_operation_t op;
        uint64_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<write_t> writes;
};

// A debugger's write snooped from below reaches the line held here (no state changes), then the
// masters above when the line may be shared; a non-shareable one nobody holds goes below.
TEST(SnoopsFromBelow, DebugWritesReachTheHeldLineTheMastersAboveOrMemory)
{
    struct Case
    {
        const char* what;
        held_t held;
        uint32_t domain;
        uint8_t upAnswer;
        uint8_t flags;
        bool asked, below;
    };
    const Case cases[] = {
        {"unique line: the only copy above memory", dirty_unique, 1, 0, S | U, false, false},
        {"shared line: the masters above get it too", clean_shared, 1, U, S | U, true, false},
        {"shared line, nothing unique above", dirty_shared, 2, 0, S, true, false},
        {"shareable miss", none, 1, 0, S, true, false},
        {"non-shareable miss: memory gets it", none, 0, 0, 0, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        RecordingMemory memory;
        rig.engine.set_downstream_port(0, &memory);
        rig.hold(k.held, k.domain);
        rig.answer = k.upAnswer;
        const state_t before = state_of(rig);
        ACE::SnoopRequest s = rig.snoop(ACE::DebugWrite, k.domain, ACE::DebugWrite, 8, 4);
        const uint8_t bytes[4] = {0xC1, 0xC2, 0xC3, 0xC4};
        std::memcpy(rig.buffer, bytes, 4);
        EXPECT_TRUE(rig.engine.snoop_from_below(s).isOK());
        EXPECT_EQ(int(s.responseFlags()), int(k.flags));
        if (k.held != none) {
            for (uint32_t i = 0; i < kLine; ++i)
                ASSERT_EQ(int(rig.engine.ram().data(0)[i]), (i >= 8 && i < 12) ? int(bytes[i - 8]) : int(0x11 + i))
                    << "byte " << i;
            const state_t after = state_of(rig);
            EXPECT_TRUE(after.valid);
            EXPECT_EQ(after.dirty, before.dirty);
            EXPECT_EQ(after.unique, before.unique);
        }
        EXPECT_EQ(!rig.seen.empty(), k.asked);
        if (k.asked) {
            EXPECT_EQ(rig.seen[0].operation, ACE::DebugWrite);
            EXPECT_EQ(rig.seen[0].first, cache::make_ns_addr(kAddress + 8, 1));
            EXPECT_EQ(rig.seen[0].last, cache::make_ns_addr(kAddress + 11, 1));
        }
        ASSERT_EQ(memory.writes.size(), k.below ? 1u : 0u);
        if (k.below) {
            EXPECT_EQ(memory.writes[0].address, kAddress + 8);
            EXPECT_EQ(memory.writes[0].bytes, std::vector<uint8_t>(bytes, bytes + 4));
        }
    }
}

// A debugger's far atomic is carried out on every copy: the line held here (its state unchanged)
// and memory below; a shared line's holders above are asked by a debug snoop without data.
TEST(SnoopsFromBelow, DebugFarAtomicsChangeTheHeldLineAndMemory)
{
    for (held_t held : {dirty_unique, clean_shared}) {
        SCOPED_TRACE(held == dirty_unique ? "unique" : "shared");
        Rig rig;
        RecordingMemory memory;
        rig.engine.set_downstream_port(0, &memory);
        rig.hold(held, 1);
        const state_t before = state_of(rig);
        uint8_t operand[4] = {0x20, 0, 0, 0};
        far_atomic::far_atomic_request_t fa;
        fa.init(far_atomic::atomic_add, false, true, operand, 4, 0);
        cache::far_atomic_access_t fx;
        fx.request = &fa;
        fx.address = kAddress + 12;
        fx.attributes.flags = 0xFFu | (1u << 8) | kNonSecure;
        cache::request_t r;
        rig.engine.build_request(r, cache::form_far_atomic, &fx, 0);
        r.operation = ACE::DebugWrite;
        rig.engine.debug_write(r);
        // The oracle: the executor on a copy of the line as it was.
        uint8_t expected[kLine];
        for (uint32_t i = 0; i < kLine; ++i)
            expected[i] = uint8_t(0x11 + i);
        far_atomic::far_atomic_request_t oracle;
        oracle.init(far_atomic::atomic_add, false, true, operand, 4, 0);
        oracle.perform(expected + 12);
        EXPECT_EQ(std::memcmp(rig.engine.ram().data(0), expected, kLine), 0);
        const state_t after = state_of(rig);
        EXPECT_EQ(after.dirty, before.dirty);
        EXPECT_EQ(after.unique, before.unique);
        ASSERT_EQ(memory.writes.size(), 1u) << "memory's copy changes too";
        EXPECT_EQ(memory.writes[0].address & ~uint64_t(3), kAddress + 12);
        EXPECT_EQ(rig.seen.size() != 0, held == clean_shared);
        if (!rig.seen.empty()) {
            EXPECT_EQ(rig.seen[0].operation, ACE::DebugWrite);
            EXPECT_EQ(rig.seen[0].data, nullptr);
        }
    }
}

// A memory below whose writes take 40 ns.
struct SlowMemory : cache::downstream_port_if
{
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes&, cache::operation_record_t&, uint64_t,
                                 pv::bus_access_t&) override
    {
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes&, cache::operation_record_t&, uint64_t address,
                                  pv::bus_access_t& payload) override
    {
        cache_test::wait_ns(40);
        std::memcpy(bytes.data() + (address - kAddress), payload.data, payload.totalBytes());
        return pv::Tx_Result::OK;
    }
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kLine, 0);
};

// On the SystemC kernel: a CleanInvalid snoop that arrives while the line's write-back is on its way
// below waits for it. The snooper then finds memory written and is handed no dirty data (which
// would make it write the line a second time).
TEST(SnoopsFromBelow, AWriteBackInFlightLandsBeforeTheSnoopIsAnswered)
{
    cache_test::sc_thread_scheduler scheduler;
    Rig rig(&scheduler);
    SlowMemory memory;
    rig.engine.set_downstream_port(0, &memory);
    rig.hold(dirty_unique, 1);
    double writeBackDone = -1, snoopDone = -1;
    std::vector<uint8_t> memoryWhenAnswered;
    ACE::SnoopRequest s = rig.snoop(ACE::CleanInvalid, 1, ACE::CleanInvalid);
    sc_core::sc_spawn([&] {
        EXPECT_TRUE(rig.engine.clean_entry(0, true).isOK());
        writeBackDone = cache_test::now_ns();
    });
    sc_core::sc_spawn([&] {
        cache_test::wait_ns(10);
        rig.engine.snoop_from_below(s);
        snoopDone = cache_test::now_ns();
        memoryWhenAnswered = memory.bytes;
    });
    sc_core::sc_start();
    EXPECT_GE(snoopDone, 40.0);
    EXPECT_GE(snoopDone, writeBackDone);
    EXPECT_EQ(memoryWhenAnswered[5], 0x11 + 5);
    EXPECT_EQ(int(s.responseFlags()), 0) << "no data, nothing dirty handed over";
    EXPECT_FALSE(state_of(rig).valid);
    EXPECT_EQ(rig.ports, (std::vector<uint32_t>{1, 2}));
}

} // namespace
