// The engine's issue steps: snoop issue with its count and hazard record, line fills from a snoop's
// data and from a read below (states by the answers and the record's flags, failures leaving the
// entry invalid), and the plain downstream read.
#include "cache/engine/gcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

// Runs the cache engine between two scripted neighbours, a memory that logs accesses and a snoop
// callback that answers for the other caches, and then checks what came back. The tests build a
// Rig, set targets and answers, make one or more engine calls and compare results, response flags,
// tags, counters, trace events and bytes. Byte values show who supplied the data: 0x5A comes from
// a snoop, the low byte of the address from the memory below, 0xEE from the engine's own entry and
// 0xB0 upwards from a buffer in flight. Table-driven tests use a fresh Rig per case, because tags,
// counters and logs would otherwise carry over. The empty struct below serves only as the engine's
// template argument.
struct policy
{
};

// One-bit answers that the tables combine with |. The expected response flags written as numbers
// use the same bits: 0x09 is D | S, 0x05 is D | P and 0x18 is S | U.
constexpr uint8_t D = ACE::SnoopRequest::DataTransfer;
constexpr uint8_t E = ACE::SnoopRequest::Error;
constexpr uint8_t P = ACE::SnoopRequest::PassDirty;
constexpr uint8_t S = ACE::SnoopRequest::IsShared;
constexpr uint8_t U = ACE::SnoopRequest::WasUnique;

// A memory below the engine that records each read it serves.
struct Below : cache::downstream_port_if
{
    // Serves the read in a fixed order: log, hook, answer flags, latency, then either failure or
    // data. A failed read therefore still shows up in the log, with its flags and latency set but
    // its bytes untouched.
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& a, cache::operation_record_t& op, uint64_t address,
                                 pv::bus_access_t& payload) override
    {
        // Logged before 40 is added further down, so the stored userData is the value the engine
        // sent, not the one it gets back.
        reads.push_back({a.flags, op.operation, address, payload.totalBytes(), payload.userData});
        // Runs while the engine is still inside its read, the only moment at which the in-flight
        // lists and hazard records of that read can be observed.
        if (during)
            during();
        op.response_flags = answerFlags;
        // Stands for the time the memory takes. A read that arrives with 2 returns with 42, which
        // lets a test see that the engine carries the value back.
        payload.userData += 40;
        // Leaves before the data loop, so after a failure the destination holds what it held
        // before; the ReadUnique case whose fetch fails relies on this to find 0x00.
        if (fail)
            return pv::Tx_Result::ABORT;
        // The cast keeps the low eight bits of the address: a read at 0x4010 starts with 0x10, and
        // the last byte of the line at 0x4000 is 0x3F.
        for (uint64_t i = 0; i < payload.totalBytes(); ++i)
            payload.data[i] = uint8_t(address + i);
        return pv::Tx_Result::OK;
    }
    // Only logs the write: the bytes are not kept, so a later read still returns the address
    // pattern. It succeeds regardless of the fail switch, which governs reads alone.
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes& a, cache::operation_record_t& op, uint64_t address,
                                  pv::bus_access_t& payload) override
    {
        writes.push_back({a.flags, op.operation, address, payload.totalBytes(), payload.userData});
        return pv::Tx_Result::OK;
    }
    // One logged access, used for writes as well as reads. The operation is the one that reached
    // the memory, which can differ from the one the requester made.
    struct Read
    {
        uint32_t flags;
        ACE::ace_operation_t op;
        uint64_t address, bytes, userData;
    };
    std::vector<Read> reads, writes;
    // Optional hook, empty by default. It may capture a test's locals by reference, provided they
    // live until the read has been made.
    std::function<void()> during;
    bool fail = false;
    uint8_t answerFlags = 0; // pass dirty / is shared as the port answers them
};

// The engine with its neighbours wired up. The snoop callback captures this, so a Rig has to stay
// where it was built and must not be copied or moved.
struct Rig
{
    Rig()
    {
        engine.init("top.ic", 64, nullptr, "on");
        EXPECT_EQ(engine.configure_entries(1, 1, 2), "");
        engine.set_downstream_port(0, &below);
        engine.upstream().init(8);
        // Plays the other caches. It logs the port, samples the hazard records, picks the port's
        // answer, supplies data if that answer promises some, and sets the flags last.
        engine.upstream().snoop_port = [this](uint32_t i, ACE::SnoopRequest* s, bool debug) {
            asked.push_back(i);
            debugCalls += debug ? 1 : 0;
            // Sampled during the call because the record is gone again once the snoop returns.
            // Later calls overwrite it, so a test sees the value from the last port asked.
            outgoingUpstreamWhenAsked = engine.hazard_checker().active_records(cache::simple_hazard_checker::kOutU);
            const auto it = answers.find(i);
            // An entry in the map wins over the common answer, even if its value is 0; ports
            // without an entry share the common one.
            const uint8_t a = it != answers.end() ? it->second : answer;
            // Data is written only if the answer has D and the request brought a buffer. The range
            // is inclusive: 0x4010 to 0x4017 gives 0x17 - 0x10 + 1 = 8 bytes. An answer of D | E
            // writes its bytes too, so the engine has to discard them itself.
            if (s->data != nullptr && (a & D))
                std::memset(s->data, 0x5A, s->last - s->first + 1);
            s->setResponseFlags(a);
        };
    }
    // A fill record for entry 0 of the line at 0x4000 (non-secure), data into the entry.
    cache::miss_descriptor_t record(ACE::ace_operation_t op, uint8_t fillFlags)
    {
        // Returned by value, yet its data pointers still lead into the engine's RAM, so the record
        // must not be used after its Rig is gone.
        cache::miss_descriptor_t m;
        m.down.operation = op;
        m.down.fill_flags = fillFlags;
        // Both ends are inclusive, 0x4000 to 0x403F, or 64 bytes. That has to agree with the beats
        // set below: 8 beats of 1 << 3 bytes.
        m.down.range = {cache::make_ns_addr(0x4000, 1), cache::make_ns_addr(0x403F, 1)};
        m.down.entry = 0;
        m.down.view = engine.ram().entry_handle(0);
        m.down.view.range = m.down.range;
        m.down.attributes.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
        m.down.port = 0;
        m.down.log2_beat = 3;
        m.down.beats = 8;
        m.key = cache::tag_key_for(0x4000, m.down.attributes.flags, m.down.attributes.flags, 63);
        m.snoop.request.operation = ACE::ReadShared;
        // The snoop's buffer is the entry's own storage, so data from another cache lands in the
        // line without a second copy. A test that wants the bytes elsewhere replaces this pointer.
        m.snoop.request.data = m.down.view.data;
        m.snoop.request.first = m.down.range.lo;
        m.snoop.request.last = m.down.range.hi;
        // Latency already spent before the fill. Being non-zero, it shows whether the engine
        // passes the value down and adds to it instead of starting from 0.
        m.extra_word = 2;
        return m;
    }
    cache::GCache<policy> engine;
    Below below;
    std::vector<uint32_t> asked;
    size_t outgoingUpstreamWhenAsked = 0;
    // Common answer for ports with no entry in the map below. At 0 a port is asked but offers
    // neither data nor a copy.
    uint8_t answer = 0;
    std::map<uint32_t, uint8_t> answers;
    // Counts the snoops that arrived with the debug argument set, since the engine's own counter
    // leaves those out.
    int debugCalls = 0;
};

// Follows one snoop request through four calls: without targets, with two targets, with an error
// and in the debug form. The engine and the request are reused, so the counter expectations build
// on one another.
TEST(SnoopIssue, CountedWithAHazardRecordOnlyWhenThereAreTargets)
{
    Rig rig;
    cache::upstream_snoop_t snoop;
    snoop.request.operation = ACE::CleanInvalid;
    snoop.request.first = cache::make_ns_addr(0x4010, 1);
    snoop.request.last = cache::make_ns_addr(0x4017, 1);
    // An empty target set succeeds at once: no port is asked and the counter stays at 0.
    EXPECT_EQ(rig.engine.issue_snoop(snoop), pv::Tx_Result::OK);
    EXPECT_EQ(rig.engine.stats().snoops_issued, 0u);
    EXPECT_TRUE(rig.asked.empty());

    // 0x18 has bits 3 and 4 set, which are the two ports expected below, asked in ascending order.
    snoop.targets.words[0] = 0x18;
    rig.answer = S;
    EXPECT_EQ(rig.engine.issue_snoop(snoop), pv::Tx_Result::OK);
    EXPECT_EQ(rig.asked, (std::vector<uint32_t>{3, 4}));
    // One record covers the whole walk, not one per port: the second port asked still sees a count
    // of 1.
    EXPECT_EQ(rig.outgoingUpstreamWhenAsked, 1u);
    EXPECT_EQ(rig.engine.hazard_checker().active_records(cache::simple_hazard_checker::kOutU), 0u);
    EXPECT_EQ(rig.engine.stats().snoops_issued, 1u);
    // The caller's set must survive the walk, because the same request is issued again below with
    // its targets unchanged.
    EXPECT_EQ(snoop.targets.words[0], 0x18u) << "the walk consumes a copy";

    rig.answer = E;
    // An Error answer becomes ABORT. The attempt is counted all the same, which is why the total
    // at the end of the test is 2.
    EXPECT_EQ(rig.engine.issue_snoop(snoop), pv::Tx_Result::ABORT);
    // The debug form: no count, no record. (A walk merges into the record's answer: start afresh.)
    rig.answer = 0;
    snoop.target_flag = 0;
    EXPECT_EQ(rig.engine.issue_debug_snoop(snoop), pv::Tx_Result::OK);
    // The last snoop before this one saw one record, so reading 0 here also proves that the
    // callback was reached again.
    EXPECT_EQ(rig.outgoingUpstreamWhenAsked, 0u);
    EXPECT_EQ(rig.engine.stats().snoops_issued, 2u);
}

TEST(SnoopIssue, LineFillsFromSnoopDataTakeTheirStateFromTheAnswer)
{
    struct Case
    {
        const char* what;
        uint8_t answer;
        uint8_t fillFlags;
        bool validBefore;
        bool valid, dirty, unique;
        pv::Tx_Result result;
    };
    // The filled line is unique only if the answer has U without S, and dirty if the answer has P
    // or the record's fill flags have 0x04. D | U | S therefore gives a valid line that is neither
    // dirty nor unique. An answer without D fills nothing yet returns OK, so a caller cannot take
    // OK to mean that the line is present.
    const Case cases[] = {
        {"data, was unique", D | U, 0, false, true, false, true, pv::Tx_Result::OK},
        {"data, was unique but shared", D | U | S, 0, false, true, false, false, pv::Tx_Result::OK},
        {"dirty data", D | P, 0, false, true, true, false, pv::Tx_Result::OK},
        {"asked dirty", D, 0x04, false, true, true, false, pv::Tx_Result::OK},
        {"no data: nothing filled", S, 0, false, false, false, false, pv::Tx_Result::OK},
        {"an error with data: the entry goes", D | E, 0, true, false, false, false, pv::Tx_Result::ABORT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        // The error case starts with a valid tag so that the invalid tag afterwards must be the
        // engine's doing. In the other cases the entry starts out invalid, so a valid tag must
        // come from the fill.
        if (k.validBefore)
            rig.engine.ram().tag(0) = {0x4000 | cache::kTagValid, 1};
        cache::miss_descriptor_t m = rig.record(ACE::ReadShared, k.fillFlags);
        // Bit 3 makes port 3 the one target; the Rig's common answer then speaks for it.
        m.snoop.targets.words[0] = 0x8;
        rig.answer = k.answer;
        EXPECT_EQ(rig.engine.fill_line_from_snoop(m), k.result);
        const uint64_t tag = rig.engine.ram().tag(0).tag;
        EXPECT_EQ((tag & cache::kTagValid) != 0, k.valid);
        if (k.valid) {
            EXPECT_EQ((tag & cache::kTagDirty) != 0, k.dirty);
            EXPECT_EQ((tag & cache::kTagUnique) != 0, k.unique);
            EXPECT_EQ(tag & cache::kTagAddressMask, 0x4000u);
            // A byte from inside the line, to show that the snoop's data reached the entry along
            // with the tag.
            EXPECT_EQ(rig.engine.ram().data(0)[17], 0x5A);
        }
        // The line's transaction buffer has to be off the in-flight lists on success and on
        // failure alike, or later accesses would still find it there.
        EXPECT_EQ(m.snoop.buffer.registration(), 0);
        // This step does not fall back to the memory, even when the snoop brought no data; going
        // below is a separate call.
        EXPECT_TRUE(rig.below.reads.empty());
    }
}

TEST(SnoopIssue, LineFillsFromBelowReadStraightIntoTheEntry)
{
    struct Case
    {
        const char* what;
        uint8_t fillFlags;
        uint8_t passDirty;
        bool fail;
        bool valid, dirty, unique;
    };
    // A line from below is unique unless the fill flags have 0x08, and dirty if an earlier snoop
    // had passed dirty data. That duty must not be lost when the data itself comes from the
    // memory: P in the record gives a line both dirty and unique.
    const Case cases[] = {
        {"plain: valid, clean, unique", 0, 0, false, true, false, true},
        {"asked shared", 0x08, 0, false, true, false, false},
        {"a snoop passed dirty data before", 0, P, false, true, true, true},
        {"the read fails: the entry goes", 0, 0, true, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        // The entry starts with a different valid line, 0x9000. Success must replace the address
        // in the tag, and failure must leave it invalid, because the old line's storage is the
        // target of the read.
        rig.engine.ram().tag(0) = {0x9000 | cache::kTagValid, 1};
        cache::miss_descriptor_t m = rig.record(ACE::ReadNoSnoop, k.fillFlags);
        // Puts an answer in the record as if a snoop had already run; no port is asked in this
        // test.
        m.snoop.set_response(0, k.passDirty);
        rig.below.fail = k.fail;
        size_t cleanDuring = 0, outDuring = 0;
        // Takes its counts inside the memory's read. After the call both would be 0 again and
        // would say nothing about the time in between.
        rig.below.during = [&] {
            cleanDuring = rig.engine.inflight_lists().clean.size();
            outDuring = rig.engine.hazard_checker().active_records(cache::simple_hazard_checker::kOutD);
        };
        rig.engine.fill_line_from_downstream(m);
        ASSERT_EQ(rig.below.reads.size(), 1u);
        const Below::Read& r = rig.below.reads[0];
        EXPECT_EQ(r.address, 0x4000u);
        EXPECT_EQ(r.bytes, 64u);
        EXPECT_NE(r.flags & (1u << 25), 0u) << "a line fill asks for the tags too";
        // The record's starting latency went down with the read.
        EXPECT_EQ(r.userData, 2u);
        // 2 from the record plus 40 from the memory. The failing case expects 42 as well, since
        // the memory adds its time before it aborts.
        EXPECT_EQ(m.extra_word, 42u);
        EXPECT_EQ(m.down.sent, 1);
        EXPECT_EQ(cleanDuring, 1u) << "the line's bytes are visible while they arrive";
        EXPECT_EQ(outDuring, 1u);
        // The in-flight buffer must be withdrawn however the read ended, the failing case
        // included.
        EXPECT_TRUE(rig.engine.inflight_lists().clean.empty());
        const uint64_t tag = rig.engine.ram().tag(0).tag;
        EXPECT_EQ((tag & cache::kTagValid) != 0, k.valid);
        if (k.valid) {
            EXPECT_EQ(tag & cache::kTagAddressMask, 0x4000u);
            EXPECT_EQ((tag & cache::kTagDirty) != 0, k.dirty);
            EXPECT_EQ((tag & cache::kTagUnique) != 0, k.unique);
            // Offset 5 of the line at 0x4000 was read from 0x4005, hence 0x05.
            EXPECT_EQ(rig.engine.ram().data(0)[5], 0x05);
        }
    }
}

TEST(SnoopIssue, APlainReadBelowAndBeatsOfNoBytes)
{
    Rig rig;
    cache::miss_descriptor_t m = rig.record(ACE::ReadOnce, 0);
    uint8_t bytes[64] = {};
    // Redirects the destination away from the entry. The plain read delivers to the snoop
    // request's pointer, so the bytes arrive in this local array and the entry's tag stays
    // invalid.
    m.snoop.request.data = bytes;
    EXPECT_EQ(rig.engine.read_downstream(m), pv::Tx_Result::OK);
    ASSERT_EQ(rig.below.reads.size(), 1u);
    // The bit that a line fill sets in the attributes is clear here: this read does not ask for
    // tags.
    EXPECT_EQ(rig.below.reads[0].flags & (1u << 25), 0u);
    EXPECT_EQ(bytes[63], 0x3F);
    EXPECT_FALSE(rig.engine.ram().tag(0).valid()) << "no entry touched";

    // A record whose beats carry no bytes over a non-empty range is refused before anything is sent.
    cache::miss_descriptor_t none = rig.record(ACE::ReadOnce, 0);
    none.down.log2_beat = -1;
    EXPECT_EQ(rig.engine.read_downstream(none), pv::Tx_Result::ABORT);
    EXPECT_EQ(rig.engine.fill_line_from_downstream(none), pv::Tx_Result::ABORT);
    // Still the one read from the first half of the test, so neither refused call reached the
    // memory.
    EXPECT_EQ(rig.below.reads.size(), 1u);
}

// Reads through the engine's front door as port 2. Eligible ports are asked in ascending order
// until one hands over data; only if none does, and none reports an error, is the memory read.
TEST(SnoopingReads, OtherCachesFirstThenBelow)
{
    struct Case
    {
        const char* what;
        ACE::ace_operation_t op;
        uint32_t low;    // attribute low byte and shareability
        uint64_t targets;
        std::map<uint32_t, uint8_t> answers;
        uint32_t beats;
        std::vector<uint32_t> asked;
        bool below;      // the read went downstream
        uint8_t flags;   // the access's response flags
        pv::Tx_Result result;
        uint8_t byte;    // the first byte read
    };
    // In the first case 0x0B names ports 0, 1 and 3. Port 0 has nothing, port 1 answers D | S, and
    // the walk stops there, so port 3 is not asked and the flags are 0x09. In the third, 0x09
    // names ports 0 and 3; port 0 reports only S, so the bytes come from below while 0x08 is kept
    // in the flags. An error drops D, E and P from the answer, leaving S | U, or 0x18.
    const Case cases[] = {
        {"data from port 1 ends it", ACE::ReadShared, 0x2FF, 0x0B, {{1, D | S}}, 8, {0, 1}, false, 0x09,
         pv::Tx_Result::OK, 0x5A},
        {"dirty data handed over", ACE::ReadNotSharedDirty, 0x2FF, 0x08, {{3, D | P}}, 8, {3}, false, 0x05,
         pv::Tx_Result::OK, 0x5A},
        {"a copy kept elsewhere: below, is-shared added", ACE::ReadOnce, 0x2FF, 0x09, {{0, S}}, 8, {0, 3}, true,
         0x08, pv::Tx_Result::OK, 0x10},
        {"not cacheable: straight below", ACE::ReadShared, 0x200, 0x0B, {{1, D}}, 8, {}, true, 0x00,
         pv::Tx_Result::OK, 0x10},
        {"the requester is the only target", ACE::ReadClean, 0x2FF, 0x04, {}, 8, {}, true, 0x00, pv::Tx_Result::OK,
         0x10},
        {"no beats", ACE::ReadShared, 0x2FF, 0x0B, {{1, D}}, 0, {}, false, 0x00, pv::Tx_Result::WONTPREFETCH, 0},
        {"an error keeps shared and unique only", ACE::ReadShared, 0x2FF, 0x01, {{0, D | E | S | U | P}}, 8, {0}, false,
         0x18, pv::Tx_Result::ABORT, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        rig.engine.upstream().snoop_targets.words[0] = k.targets;
        rig.answers = k.answers;
        uint8_t data[8] = {};
        pv::bus_access_t access;
        access.operation = k.op;
        // Beats of 1 << 0 = 1 byte, so the usual count of 8 covers 0x4010 to 0x4017, and a count
        // of 0 asks for nothing.
        access.beatLog2 = 0;
        access.beatCount = k.beats;
        access.data = data;
        cache::line_piece_t piece{0x4010, &access, {}};
        piece.attributes.flags = pv::MemoryAttributes::kNonSecure | k.low;
        const cache::component_entry_state_t on;
        EXPECT_EQ(rig.engine.component_read_line(on, 2, &piece), k.result);
        EXPECT_EQ(rig.asked, k.asked);
        EXPECT_EQ(rig.below.reads.size(), k.below ? 1u : 0u);
        if (k.below) {
            // Whatever coherent read the requester made, it goes down as ReadNoSnoop, since the
            // other caches have already been dealt with here.
            EXPECT_EQ(rig.below.reads[0].op, ACE::ReadNoSnoop);
        }
        EXPECT_EQ(access.flags, k.flags);
        if (k.result == pv::Tx_Result::OK) {
            EXPECT_EQ(data[0], k.byte);
        }
        // Counts reads that a snoop actually satisfied. The failed case got data too, but with an
        // error, and must not be counted.
        EXPECT_EQ(rig.engine.stats().reads_from_snoop, (!k.below && k.result == pv::Tx_Result::OK) ? 1u : 0u);
        EXPECT_EQ(rig.engine.hazard_checker().active_records(cache::simple_hazard_checker::kOutU), 0u);
    }
}

TEST(SnoopingReads, DebugReadsSeeOtherCachesTheLineAndDataInFlight)
{
    struct Buffer
    {
        uint64_t lo, hi; // plain addresses
        uint32_t space;
        char situation;  // 'u' dirty list, 'T' clean list
        uint8_t fill;
        bool hasData;
    };
    struct Case
    {
        const char* what;
        uint64_t address;
        uint32_t bytes;
        std::vector<Buffer> buffers;
        bool lineInEntry;
        uint8_t snoopAnswer; // from port 3, snooped when non-zero
        bool below;
        uint8_t flags;
        // expected bytes: (offset, value) probes
        std::vector<std::pair<uint32_t, uint8_t>> probes;
    };
    // Bytes from a dirty buffer that covers the read, or from the engine's own line, end it with
    // 0x09 and no access below. A partial cover needs the memory first, with the buffers laid over
    // its answer in list order: 0x4000 to 0x401F gives offsets 0 to 31, then 0x4010 to 0x402F
    // overwrites from 16 to 47, and 48 to 63 keep the memory's 0x30 to 0x3F.
    const Case cases[] = {
        {"a dirty buffer holding the bytes", 0x4010, 8, {{0x4000, 0x403F, 1, 'u', 0xB0, true}}, false, 0, false, 0x09,
         {{0, 0xB0}, {7, 0xB0}}},
        {"half a line in flight over the answer below", 0x4000, 64, {{0x4000, 0x401F, 1, 'u', 0xB1, true}}, false, 0,
         true, 0x00, {{0, 0xB1}, {31, 0xB1}, {32, 0x20}, {63, 0x3F}}},
        {"two whole covers: the later wins", 0x4010, 8,
         {{0x4000, 0x403F, 1, 'u', 0xB2, true}, {0x4010, 0x4017, 1, 'u', 0xB3, true}}, false, 0, false, 0x09,
         {{0, 0xB3}}},
        {"two buffers in part: applied in list order over the answer below", 0x4000, 64,
         {{0x4000, 0x401F, 1, 'u', 0xB6, true}, {0x4010, 0x402F, 1, 'u', 0xB7, true}}, false, 0, true, 0x00,
         {{0, 0xB6}, {15, 0xB6}, {16, 0xB7}, {47, 0xB7}, {48, 0x30}, {63, 0x3F}}},
        {"clean data in flight is not read", 0x4010, 8, {{0x4000, 0x403F, 1, 'T', 0xB4, true}}, false, 0, true, 0,
         {{0, 0x10}}},
        {"another space does not overlap", 0x4010, 8, {{0x4000, 0x403F, 0, 'u', 0xB5, true}}, false, 0, true, 0,
         {{0, 0x10}}},
        {"a member without bytes is skipped", 0x4010, 8, {{0x4000, 0x403F, 1, 'u', 0, false}}, false, 0, true, 0,
         {{0, 0x10}}},
        {"the engine's own line", 0x4008, 8, {}, true, 0, false, 0x09, {{0, 0xEE}}},
        {"another cache hands the bytes over", 0x4010, 8, {}, false, D | S, false, 0x09, {{0, 0x5A}}},
        {"another cache keeps a copy", 0x4010, 8, {}, false, S, true, 0x08, {{0, 0x10}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        // Holds the bytes the buffers point to. Growing the outer vector moves the inner ones
        // without moving their heap storage, so pointers taken earlier stay valid. Declared before
        // the buffers, it also outlives them.
        std::vector<std::vector<uint8_t>> storage;
        // Held by pointer so that a registered buffer keeps its address while this vector grows.
        std::vector<std::unique_ptr<cache::dirty_or_clean_transaction_buffer_t>> buffers;
        for (const Buffer& b : k.buffers) {
            storage.emplace_back(b.hi - b.lo + 1, b.fill);
            buffers.emplace_back(new cache::dirty_or_clean_transaction_buffer_t);
            // A null pointer registers a range with no bytes behind it, which a read has to pass
            // over instead of copying from.
            buffers.back()->track_as(rig.engine.inflight_lists(), b.hasData ? storage.back().data() : nullptr,
                                     {cache::make_ns_addr(b.lo, b.space), cache::make_ns_addr(b.hi, b.space)},
                                     b.situation);
        }
        const uint32_t flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
        if (k.lineInEntry) {
            rig.engine.fill_entry(0, true, true, cache::tag_key_for(0x4000, flags, flags, 63), pv::MemoryAttributes());
            // Fills the entry after its tag is set, with a value that neither the memory nor a
            // snoop would give for these addresses.
            std::memset(rig.engine.ram().data(0), 0xEE, 64);
        }
        if (k.snoopAnswer != 0) {
            // Port 3, while the requester is port 0, so the target is not dropped as the
            // requester's own.
            rig.engine.upstream().snoop_targets.words[0] = 0x8;
            rig.answers = {{3, k.snoopAnswer}};
        }
        std::vector<uint8_t> data(k.bytes, 0);
        pv::bus_access_t access;
        access.operation = ACE::DebugRead;
        access.beatLog2 = 3;
        access.beatCount = k.bytes / 8;
        access.data = data.data();
        cache::line_piece_t piece{k.address, &access, {}};
        piece.attributes.flags = flags | pv::MemoryAttributes::kDebug;
        const cache::component_entry_state_t on;
        EXPECT_EQ(rig.engine.component_read_line(on, 0, &piece), pv::Tx_Result::OK);
        EXPECT_EQ(rig.below.reads.size(), k.below ? 1u : 0u);
        if (k.below) {
            // Unlike an ordinary read, a debug read keeps its operation on the way down.
            EXPECT_EQ(rig.below.reads[0].op, ACE::DebugRead);
        }
        EXPECT_EQ(access.flags, k.flags);
        for (const auto& p : k.probes)
            EXPECT_EQ(data[p.first], p.second) << "byte " << p.first;
        // The one snoop must arrive marked as debug; in the cases without a snoop answer no target
        // is set, so the count stays at 0.
        EXPECT_EQ(rig.debugCalls, k.snoopAnswer != 0 ? 1 : 0);
        EXPECT_EQ(rig.engine.stats().snoops_issued, 0u) << "debug snoops are not counted";
    }
}

TEST(SnoopingReads, OnlyPortsBesideTheRequesterAreAskedEachChargingTheSnoopIssueLatency)
{
    // The requester's own bit is the only one left out, in whichever word of the set it stands.
    struct Case
    {
        uint32_t port;
        std::vector<uint32_t> targets;
        std::vector<uint32_t> asked;
    };
    // Ports 1 and 65 occupy the same bit position in different 64-bit words: 65 is 64 + 1. A
    // requester taken out by bit position alone would also remove its counterpart, so the set {1,
    // 65} is tried from both sides.
    const Case cases[] = {
        {2, {2}, {}},
        {2, {2, 3, 6}, {3, 6}},
        {65, {65}, {}},
        {65, {1, 65}, {1}},
        {1, {1, 65}, {65}},
        {2, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "port " << k.port << ", " << k.targets.size() << " targets");
        Rig rig;
        // Has to be set before the read, as the charge is taken while the ports are asked.
        rig.engine.latencies().set_latency(cache::snoop_issue_latency, 5);
        for (uint32_t t : k.targets)
            rig.engine.upstream().snoop_targets.add(t);
        uint8_t data[8] = {};
        pv::bus_access_t access;
        access.operation = ACE::ReadShared;
        access.beatLog2 = 3;
        access.beatCount = 1;
        access.data = data;
        access.userData = 7;
        cache::line_piece_t piece{0x4010, &access, {}};
        piece.attributes.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
        const cache::component_entry_state_t on;
        EXPECT_EQ(rig.engine.component_read_line(on, k.port, &piece), pv::Tx_Result::OK);
        EXPECT_EQ(rig.asked, k.asked);
        ASSERT_EQ(rig.below.reads.size(), 1u);
        // The starting 7 plus 5 for each port asked: ports 3 and 6 give 7 + 10 = 17, and a read
        // that asks nobody goes down with 7.
        EXPECT_EQ(rig.below.reads[0].userData, 7 + 5 * k.asked.size());
        // The walk counts as one snoop however many ports it asks, whereas the latency is charged
        // per port.
        EXPECT_EQ(rig.engine.stats().snoops_issued, k.asked.empty() ? 0u : 1u);
        EXPECT_EQ(data[0], 0x10);
    }
}

TEST(SnoopingReads, ReadsFromPortsWithoutASourceAreCountedOnly)
{
    // The interconnect traces reads served by a snoop for ports 0-4; ports 5-7 only count.
    for (uint32_t port : {0u, 4u, 5u, 7u}) {
        SCOPED_TRACE(testing::Message() << "port " << port);
        Rig rig;
        // The other seven of ports 0 to 7. With D as the common answer, the first one asked ends
        // the read.
        rig.engine.upstream().snoop_targets.words[0] = 0xFF & ~(1u << port);
        rig.answer = D;
        uint8_t data[8] = {};
        pv::bus_access_t access;
        access.operation = ACE::ReadShared;
        access.beatLog2 = 3;
        access.beatCount = 1;
        access.data = data;
        cache::line_piece_t piece{0x4010, &access, {}};
        piece.attributes.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
        const cache::component_entry_state_t on;
        EXPECT_EQ(rig.engine.component_read_line(on, port, &piece), pv::Tx_Result::OK);
        // The counter rises for traced and untraced ports alike, so it must not depend on a source
        // being there.
        EXPECT_EQ(rig.engine.stats().reads_from_snoop, 1u);
        EXPECT_EQ(data[0], 0x5A);
    }
    cache::GCache<policy> engine;
    // Port 4 is the last with a source of its own. Wrapping the expected name in std::string makes
    // this a comparison of text and not of pointers.
    EXPECT_EQ(engine.read_from_snoop_sources().source(4).GetName(), std::string("read_for_4_came_from_snoop"));
}

TEST(SnoopIssue, FilledLinesAreRecordedInTheirPageWithTheRequestersShareability)
{
    struct Fired
    {
        // Static, because registration takes a plain function; the object to fill comes back
        // through self. The event class supplies each field's offset and size, so the layout need
        // not be known here.
        static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
        {
            std::vector<uint64_t> values;
            for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
                // Zeroed first so that, on a little-endian host, a field shorter than eight bytes
                // reads as its plain value. The copy needs fields of at most eight bytes.
                uint64_t v = 0;
                std::memcpy(&v, record + c->GetFieldOffset(i), c->GetField(i)->GetSize());
                values.push_back(v);
            }
            static_cast<Fired*>(self)->events.push_back(values);
        }
        std::vector<std::vector<uint64_t>> events;
    };
    // From below and from a snoop's data; a failed fill records nothing.
    for (const bool fromSnoop : {false, true}) {
        for (const bool fail : {false, true}) {
            SCOPED_TRACE(testing::Message() << "from snoop " << fromSnoop << " fail " << fail);
            Rig rig;
            cache::alloc_linefill_source_t source;
            cache::declare_alloc_linefill(source);
            EXPECT_STREQ(source.GetName(), "ALLOC_LINEFILL");
            EXPECT_STREQ(source.GetField(4)->LookupEnumName(1), "non_secure");
            Fired fired;
            // 0x3F selects the first six fields, matching the six values expected at the end of
            // the test.
            source.CreateEventClass(0x3F)->RegisterCallback(Fired::callback, &fired);
            rig.engine.set_alloc_linefill_source(&source);
            cache::miss_descriptor_t m = rig.record(ACE::ReadShared, 0);
            m.down.attributes.masterId = 9;
            m.down.attributes.extendedManagerId = 5;
            m.shareability = 1; // the requester was inner shareable, the fill below outer (0x200)
            if (fromSnoop) {
                m.snoop.targets.words[0] = 0x8;
                // With D | E the bytes do arrive, so this checks that the error alone keeps the
                // page record and the event from being made.
                rig.answer = fail ? (D | E) : D;
                rig.engine.fill_line_from_snoop(m);
            } else {
                rig.below.fail = fail;
                rig.engine.fill_line_from_downstream(m);
            }
            const cache::page_attribute_record_t* page =
                rig.engine.page_attributes().find(cache::make_ns_addr(0x4000, 1));
            if (fail) {
                EXPECT_EQ(page, nullptr);
                EXPECT_TRUE(fired.events.empty());
                continue;
            }
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->lines, 1u);
            // The page takes the requester's shareability and the event that of the fill: 0x9FF
            // against 0xAFF differs only in 0x100 against 0x200.
            EXPECT_EQ(page->attributes, 0x9FFu) << std::hex << page->attributes;
            EXPECT_EQ(rig.engine.ram().record(0).page_record, page);
            ASSERT_EQ(fired.events.size(), 1u);
            // One value per field in field order. The fifth is the 1 that the enum check above
            // names non_secure, and the last joins both identifiers: 5 in the upper 32 bits and 9
            // in the lower.
            const std::vector<uint64_t> expected = {0x8000000000004000ull, 0, 0xAFF, 9, 1, 0x500000009ull};
            EXPECT_EQ(fired.events[0], expected);
        }
    }
}

TEST(ReadUnique, TheLineIsAssembledInAPhantomEntryAndServedUnique)
{
    struct Case
    {
        const char* what;
        uint64_t targets;
        uint8_t snoop;         // port 3's answer
        uint8_t belowFlags;    // the memory's answer flags
        bool fail;             // the fetch below fails
        bool maskReadUnique;   // ReadUnique in downstream port 0's mask
        std::vector<ACE::ace_operation_t> below; // a ReadUnique leaves below as ReadNoSnoop (operation table)
        uint8_t flags;
        pv::Tx_Result result;
        uint8_t byte;
        // Points at the counter that must rise for this route, so one check in the loop serves
        // every case.
        uint32_t cache::stats_t::*counter;
        bool whole = false; // the request takes the whole line, not 8 bytes of it
    };
    using St = cache::stats_t;
    const Case cases[] = {
        {"no other cache: from below", 0, 0, 0, false, false, {ACE::ReadNoSnoop}, 0x01, pv::Tx_Result::OK, 0x10,
         &St::read_unique_downstream},
        // Dirty, the line goes to a requester of 8 bytes clean, after it went below whole: the
        // requester (a cache with shorter lines) keeps no duty for the other 56 bytes.
        {"below passes it dirty", 0, 0, P, false, false, {ACE::ReadNoSnoop}, 0x01, pv::Tx_Result::OK, 0x10,
         &St::read_unique_downstream},
        {"below passes it dirty, the whole line", 0, 0, P, false, false, {ACE::ReadNoSnoop}, 0x05,
         pv::Tx_Result::OK, 0x10, &St::read_unique_downstream, true},
        {"a cache held it unique and clean", 0x8, D | U, 0, false, false, {}, 0x01, pv::Tx_Result::OK, 0x5A,
         &St::read_unique_snoop_was_unique},
        {"a cache held it unique and dirty", 0x8, D | U | P, 0, false, false, {}, 0x01, pv::Tx_Result::OK, 0x5A,
         &St::read_unique_snoop_was_unique},
        {"a cache held it unique and dirty, the whole line", 0x8, D | U | P, 0, false, false, {}, 0x05,
         pv::Tx_Result::OK, 0x5A, &St::read_unique_snoop_was_unique, true},
        {"dirty data from a shared copy: CleanUnique masked below", 0x8, D | P | S, 0, false, false, {}, 0x01,
         pv::Tx_Result::OK, 0x5A, &St::read_unique_snoop_dirty},
        {"dirty data from a shared copy, the whole line", 0x8, D | P | S, 0, false, false, {}, 0x05,
         pv::Tx_Result::OK, 0x5A, &St::read_unique_snoop_dirty, true},
        {"the snoop keeps no data: from below", 0x8, S, 0, false, false, {ACE::ReadNoSnoop}, 0x01, pv::Tx_Result::OK,
         0x10, &St::read_unique_downstream},
        {"ReadUnique masked below: nothing sent, bytes untouched", 0, 0, 0, false, true, {}, 0x01, pv::Tx_Result::OK,
         0x00, &St::read_unique_downstream},
        {"the fetch fails", 0, 0, 0, true, false, {ACE::ReadNoSnoop}, 0x01, pv::Tx_Result::ABORT, 0x00,
         &St::read_unique_downstream},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        rig.engine.upstream().snoop_targets.words[0] = k.targets;
        rig.answers = {{3, k.snoop}};
        rig.below.answerFlags = k.belowFlags;
        rig.below.fail = k.fail;
        // The mask is tested against ReadUnique itself, before the operation is turned into
        // ReadNoSnoop for the way down; the masked case then expects no read at all.
        if (k.maskReadUnique)
            rig.engine.routing().operation_mask[0] |= 1u << ACE::ReadUnique;
        uint8_t data[64] = {};
        pv::bus_access_t access;
        access.operation = ACE::ReadUnique;
        access.beatLog2 = 3;
        access.beatCount = k.whole ? 8 : 1;
        access.data = data;
        // Whole-line requests start at the line's base and the others at 0x4010, where 8 beats of
        // 8 bytes or a single beat are read.
        cache::line_piece_t piece{k.whole ? 0x4000u : 0x4010u, &access, {}};
        piece.attributes.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
        const cache::component_entry_state_t on;
        EXPECT_EQ(rig.engine.component_read_line(on, 0, &piece), k.result);
        std::vector<ACE::ace_operation_t> below;
        for (const auto& r : rig.below.reads)
            below.push_back(r.op);
        EXPECT_EQ(below, k.below);
        if (!rig.below.reads.empty()) {
            EXPECT_EQ(rig.below.reads[0].address, 0x4000u) << "the whole line";
        }
        if (k.result == pv::Tx_Result::OK) {
            EXPECT_EQ(access.flags, k.flags);
        }
        // Offset 0x10 from 0x4000 and offset 0 from 0x4010 are the same address, so one expected
        // byte fits both request sizes.
        EXPECT_EQ(data[k.whole ? 0x10 : 0], k.byte) << "the byte at 0x4010";
        // A dirty line of which the requester takes a part reaches memory whole.
        const bool writtenBack = k.result == pv::Tx_Result::OK && (k.flags & P) == 0 &&
                                 ((k.snoop & (D | P)) == (D | P) || (k.snoop == 0 && (k.belowFlags & P) != 0));
        // Worked out from the case: the read succeeded, the requester was not given P, and the
        // line was dirty, either from the snoop or, with no snoop answer, from below. D | U | P
        // for 8 bytes yields flags 0x01 and so one write of 64 bytes; for the whole line the flags
        // are 0x05, the duty moves to the requester and nothing is written.
        ASSERT_EQ(rig.below.writes.size(), writtenBack ? 1u : 0u);
        if (writtenBack) {
            EXPECT_EQ(rig.below.writes[0].address, 0x4000u);
            EXPECT_EQ(rig.below.writes[0].bytes, 64u);
            EXPECT_EQ(rig.engine.stats().read_unique_partial_write_backs, 1u);
        }
        EXPECT_EQ(rig.engine.stats().*(k.counter), 1u);
        EXPECT_EQ(rig.engine.stats().read_unique, 1u);
        // A line assembled from a snoop or from below is installed: its page counts it once, with the
        // request's attributes normalised (both hint pairs, NS, shareability), and the entry links it.
        const cache::page_attribute_record_t* page =
            rig.engine.page_attributes().find(cache::make_ns_addr(0x4000, 1));
        // The expected byte doubles as a sign that a line was installed: it is 0x00 only in the
        // masked and failed cases, where no data came.
        if (k.byte != 0) {
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->lines, 1u);
            EXPECT_EQ(page->attributes, 0xAFFu);
        } else {
            EXPECT_EQ(page, nullptr) << "nothing was installed";
        }
        // The phantom entry is gone again.
        for (uint32_t i = 0; i < rig.engine.ram().entries(); ++i)
            EXPECT_FALSE(rig.engine.ram().tag(i).valid()) << "entry " << i;
        // The loop above checks every tag, and this checks that the RAM's upper mark is back at
        // its real entries, so the extra entry is not left in use.
        EXPECT_EQ(rig.engine.ram().high_water(), rig.engine.ram().real_entries());
    }
}

// A ReadUnique's read miss is fired for the way the line was found, once the line is installed:
// after the snoop that handed it over, or with the fetch below when no snoop had it. The events
// of both sources in the order they fire.
TEST(ReadUnique, TheMissIsFiredOnceTheLineIsInstalledByTheWayItWasFound)
{
    // The callbacks below are lambdas without captures, as a plain function pointer requires, so
    // they reach the current case's list through this static pointer.
    static std::vector<std::string>* order = nullptr;
    struct Case
    {
        const char* what;
        uint8_t snoop;
        std::vector<std::string> events;
    };
    // D in the answer means the snoop supplied the line, and the allocation fires first. S alone
    // brings no data, so the miss goes out with the fetch below and the allocation follows.
    const Case cases[] = {
        {"a cache held it unique", uint8_t(D | U), {"ALLOC_WRITE", "CACHE_READ_MISS"}},
        {"a shared copy handed it over", uint8_t(D | S), {"ALLOC_WRITE", "CACHE_READ_MISS"}},
        {"no cache had it", uint8_t(S), {"CACHE_READ_MISS", "ALLOC_WRITE"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        rig.engine.upstream().snoop_targets.words[0] = 0x8;
        rig.answers = {{3, k.snoop}};
        std::vector<std::string> seen;
        // Must be set before the read, because both callbacks write through it as soon as an event
        // fires.
        order = &seen;
        cache::hit_or_miss_source_t miss;
        cache::declare_hit_or_miss(miss, cache::read_miss);
        // Selects every field the source has: n fields give (1 << n) - 1. The shift needs n below
        // 64.
        miss.CreateEventClass((1ull << miss.GetNumFields()) - 1)
            ->RegisterCallback([](void*, const Xolt::v1::EventClass*, const uint8_t*) { order->push_back("CACHE_READ_MISS"); },
                               nullptr);
        cache::alloc_write_source_t alloc;
        cache::declare_alloc_write(alloc);
        alloc.CreateEventClass((1ull << alloc.GetNumFields()) - 1)
            ->RegisterCallback([](void*, const Xolt::v1::EventClass*, const uint8_t*) { order->push_back("ALLOC_WRITE"); },
                               nullptr);
        rig.engine.set_read_miss_source(&miss);
        rig.engine.set_alloc_write_source(&alloc);
        uint8_t data[8] = {};
        pv::bus_access_t access;
        access.operation = ACE::ReadUnique;
        access.beatLog2 = 3;
        access.beatCount = 1;
        access.data = data;
        cache::line_piece_t piece{0x4010, &access, {}};
        piece.attributes.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
        const cache::component_entry_state_t on;
        EXPECT_EQ(rig.engine.component_read_line(on, 0, &piece), pv::Tx_Result::OK);
        EXPECT_EQ(seen, k.events);
        EXPECT_EQ(rig.engine.stats().read_unique_misses, 1u);
        // The list dies with this pass of the loop, so the static pointer must not go on referring
        // to it.
        order = nullptr;
    }
}

TEST(SnoopingReads, DebugWritesChangeTheDataInFlightToo)
{
    Rig rig;
    struct Buffer
    {
        uint64_t lo, hi;
        uint32_t space;
        char situation;
        bool hasData;
    };
    // The write covers 0x4010 to 0x4017. The second buffer starts at 0x4014, so it takes bytes 4
    // to 7 of the write at its own offsets 0 to 3. Clean data counts here, although debug reads
    // pass it over.
    const Buffer layout[] = {
        {0x4000, 0x403F, 1, 'u', true},  // holds all of the write
        {0x4014, 0x4023, 1, 'T', true},  // holds its last four bytes: clean data is updated too
        {0x4000, 0x403F, 0, 'u', true},  // another space
        {0x4000, 0x403F, 1, 'u', false}, // no bytes of its own
    };
    std::vector<std::vector<uint8_t>> storage;
    std::vector<std::unique_ptr<cache::dirty_or_clean_transaction_buffer_t>> buffers;
    for (const Buffer& b : layout) {
        // 0xB0 differs from the written 0xD0 to 0xD7, so bytes that were left alone can be told
        // from updated ones.
        storage.emplace_back(b.hi - b.lo + 1, 0xB0);
        buffers.emplace_back(new cache::dirty_or_clean_transaction_buffer_t);
        buffers.back()->track_as(rig.engine.inflight_lists(), b.hasData ? storage.back().data() : nullptr,
                                 {cache::make_ns_addr(b.lo, b.space), cache::make_ns_addr(b.hi, b.space)}, b.situation);
    }
    uint8_t data[8] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
    pv::bus_access_t access;
    access.operation = ACE::DebugWrite;
    access.beatLog2 = 3;
    access.beatCount = 1;
    access.data = data;
    cache::line_piece_t piece{0x4010, &access, {}};
    piece.attributes.flags = pv::MemoryAttributes::kNonSecure | 0x2FF | pv::MemoryAttributes::kDebug;
    const cache::component_entry_state_t on;
    EXPECT_EQ(rig.engine.component_write_line(on, 0, &piece), pv::Tx_Result::OK);
    ASSERT_EQ(rig.below.writes.size(), 1u) << "the memory takes the write as well";
    EXPECT_EQ(rig.below.writes[0].op, ACE::DebugWrite);
    // The bytes on both sides of the write, 0x0F and 0x18, must keep 0xB0: only 0x10 to 0x17 may
    // change.
    EXPECT_EQ(storage[0][0x0F], 0xB0);
    EXPECT_EQ(storage[0][0x10], 0xD0);
    EXPECT_EQ(storage[0][0x17], 0xD7);
    EXPECT_EQ(storage[0][0x18], 0xB0);
    // The first byte of this buffer is address 0x4014, four bytes into the write, hence 0xD4;
    // offset 4 is 0x4018, just past its end.
    EXPECT_EQ(storage[1][0], 0xD4);
    EXPECT_EQ(storage[1][3], 0xD7);
    EXPECT_EQ(storage[1][4], 0xB0);
    EXPECT_EQ(storage[2][0x10], 0xB0) << "another space is another line";
}

} // namespace
