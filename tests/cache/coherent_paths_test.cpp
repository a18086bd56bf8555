// The shareable paths of a cache that holds lines, on the engine itself: a memory below that logs
// and can refuse one kind, and upstream caches whose snoop answers each case scripts. What the
// requester is answered, what goes below and the line's state after, for the cases where a line
// leaves only in part, an upgrade below fails, phantom entries run out, a fill comes back shared,
// and a snoop from a cache with longer lines covers two of ours.
#include "cache/engine/cache_trace.h"
#include "cache/engine/gcache.h"
#include "cache/engine/memory_type_policy.h"
#include "cache/engine/verbosity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t ISH = 1u << pv::MemoryAttributes::kShareabilityShift;
constexpr uint8_t D = ACE::SnoopRequest::DataTransfer, P = ACE::SnoopRequest::PassDirty,
                  S = ACE::SnoopRequest::IsShared, U = ACE::SnoopRequest::WasUnique;

struct policy
{
};

struct sent_t
{
    bool read;
    ACE::ace_operation_t op;
    uint64_t address;
    uint64_t bytes;
    uint32_t attributes;
};

// Flat memory; every access logged; one kind may be refused; reads answer the given flags.
struct memory_t : cache::downstream_port_if
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0);
    std::vector<sent_t> log;
    ACE::ace_operation_t refuse = ACE::ace_operation_t(99);
    uint8_t flags = 0;

    pv::Tx_Result access(bool read, const pv::MemoryAttributes& a, cache::operation_record_t& op, uint64_t address,
                         pv::bus_access_t& p)
    {
        log.push_back({read, op.operation, address, p.totalBytes(), a.flags});
        if (op.operation == refuse)
            return pv::Tx_Result::DECODEABORT;
        if (p.data != nullptr && p.totalBytes() != 0) {
            if (read)
                std::memcpy(p.data, &bytes[address], p.totalBytes());
            else
                std::memcpy(&bytes[address], p.data, p.totalBytes());
        }
        if (read)
            op.response_flags = flags;
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& a, cache::operation_record_t& op, uint64_t address,
                                 pv::bus_access_t& p) override
    {
        return access(true, a, op, address, p);
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes& a, cache::operation_record_t& op, uint64_t address,
                                  pv::bus_access_t& p) override
    {
        return access(false, a, op, address, p);
    }
    std::vector<ACE::ace_operation_t> ops() const
    {
        std::vector<ACE::ace_operation_t> o;
        for (const sent_t& s : log)
            o.push_back(s.op);
        return o;
    }
};

// The cache model's part: every request below keeps its kind (the domain goes on below).
struct goes_below_t : cache::gcache_engine::observer_if
{
    bool route_downstream(cache::downstream_request_t& request) override
    {
        request.port = 0;
        return request.operation != ACE::NoOperation;
    }
    void line_evicted(uint32_t, cache::ns_addr_t, bool) override {}
    void write_back_failed(uint32_t, cache::ns_addr_t, pv::Tx_Result) override { ++failed_write_backs; }
    void set_way_operation(bool, uint32_t, uint8_t, char) override {}
    void invalidate_all_operation(uint8_t) override {}
    bool translate_forward(cache::request_t&, uint32_t) override { return true; }
    void monitor_set(cache::ns_addr_t, uint64_t) override {}
    void monitor_cleared(cache::ns_addr_t, uint64_t) override {}
    uint32_t failed_write_backs = 0;
};

// A storing engine of 4 sets x 2 ways of `line` bytes, with two phantom entries, hazard checking
// off; upstream ports 0 (the requester) and 1 (another cache answering as scripted).
struct Rig
{
    explicit Rig(uint32_t line = 64)
    {
        engine.init("top.l2", line, nullptr, "off");
        EXPECT_EQ(engine.configure_entries(2, 4, 2), "");
        engine.set_downstream_port(0, &memory);
        engine.set_error_stream(&errors);
        engine.observer = &model;
        cache::simple_upstream& up = engine.upstream();
        up.init(2);
        up.snoop_port = [this](uint32_t port, ACE::SnoopRequest* s, bool) {
            snoops.push_back({port, s->operation, s->first, s->last});
            auto it = answers.find(port);
            const uint8_t f = it == answers.end() ? 0 : it->second;
            if ((f & D) && s->data != nullptr)
                std::memset(s->data, 0xC0 + int(port), size_t(s->last - s->first + 1));
            const auto w = words.find(port);
            s->response = w == words.end() ? 0 : w->second;
            s->setResponseFlags(f);
        };
        for (uint8_t& b : memory.bytes)
            b = 0x11;
    }
    // Way 0 of the address's set holds its line, inner shareable, filled with `fill`.
    uint32_t put(uint64_t address, bool dirty, bool unique, uint8_t fill, uint32_t flags = NS | ISH | 0xFF)
    {
        const cache::line_geometry_t& g = engine.geometry();
        const uint32_t entry = uint32_t(address / g.line_length) % g.sets * g.ways;
        pv::MemoryAttributes a;
        a.flags = flags;
        engine.fill_entry(entry, dirty, unique, cache::tag_key_for(address, a.flags, a.flags, g.line_length - 1), a);
        std::memset(engine.ram().data(entry), fill, g.line_length);
        return entry;
    }
    // A request of the read form: bytes at address, inner shareable write-back.
    cache::request_t request(ACE::ace_operation_t op, uint64_t address, uint32_t bytes, uint32_t port = 0)
    {
        access.operation = op;
        access.beatLog2 = 0;
        access.beatCount = bytes;
        access.data = data;
        access.flags = 0;
        piece.address = address;
        piece.access = &access;
        piece.attributes.flags = NS | ISH | 0xFF;
        cache::request_t r;
        engine.build_request(r, cache::form_read, &piece, port);
        r.operation = op;
        return r;
    }
    bool holds(uint64_t address) { return engine.holds_line(cache::make_ns_addr(address, 1)); }
    uint32_t entry_of(uint64_t line)
    {
        for (uint32_t i = 0; i < engine.ram().real_entries(); ++i)
            if (engine.ram().tag(i).valid() && (engine.ram().tag(i).tag & cache::kTagAddressMask) == line)
                return i;
        return cache::kNoEntry;
    }
    struct snoop_t
    {
        uint32_t port;
        ACE::ace_operation_t op;
        uint64_t first, last;
    };
    cache::GCache<policy> engine;
    goes_below_t model;
    cache::memory_type_policy_t types;
    memory_t memory;
    std::ostringstream errors;
    std::map<uint32_t, uint8_t> answers;
    std::map<uint32_t, uint32_t> words; // the low word of a port's answer
    std::vector<snoop_t> snoops;
    pv::bus_access_t access;
    cache::line_piece_t piece;
    uint8_t data[64] = {};
};

// A ReadUnique hands the line over and drops it here. Dirty, it goes with PassDirty only to a
// requester that takes the whole line; one that takes a part (a cache with shorter lines) gets it
// clean, after the whole line went below, so the bytes it does not take are not lost.
TEST(CoherentPaths, AReadUniqueOfPartOfADirtyLineWritesTheLineBackFirst)
{
    struct Case
    {
        const char* what;
        uint32_t bytes;
        bool dirty;
        std::vector<ACE::ace_operation_t> below;
        uint8_t flags;
    };
    const Case cases[] = {
        {"dirty, the whole line", 64, true, {ACE::CleanUnique}, D | P},
        {"dirty, half of it", 32, true, {ACE::CleanUnique, ACE::WriteClean}, D},
        {"clean, half of it", 32, false, {ACE::CleanUnique}, D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.put(0x1000, c.dirty, false, 0x5A);
        cache::request_t r = rig.request(ACE::ReadUnique, 0x1000, c.bytes);
        EXPECT_EQ(rig.engine.serve_read_unique(r, &rig.types), pv::Tx_Result::OK);
        EXPECT_EQ(rig.memory.ops(), c.below);
        EXPECT_EQ(rig.access.flags, c.flags);
        EXPECT_EQ(rig.data[0], 0x5A);
        EXPECT_FALSE(rig.holds(0x1000)) << "handed over";
        // What memory holds of the bytes the requester did not take: the line's when it was dirty.
        EXPECT_EQ(rig.memory.bytes[0x1030], c.dirty && c.bytes < 64 ? 0x5A : 0x11);
    }
}

// MakeUnique and MakeInvalid drop the own line without its data, when they cover the whole line.
// Covering a part, the dirty line goes below first: its other bytes are kept.
TEST(CoherentPaths, APartialMakeUniqueOrMakeInvalidKeepsTheRestOfADirtyLine)
{
    for (const ACE::ace_operation_t op : {ACE::MakeUnique, ACE::MakeInvalid})
        for (const uint32_t bytes : {64u, 16u}) {
            SCOPED_TRACE(testing::Message() << int(op) << " of " << bytes << " bytes");
            Rig rig;
            rig.put(0x2000, true, true, 0x6B);
            cache::request_t r = rig.request(op, 0x2000, bytes);
            EXPECT_EQ(rig.engine.make_invalid_or_unique(r, &rig.types), pv::Tx_Result::OK);
            EXPECT_FALSE(rig.holds(0x2000));
            EXPECT_EQ(rig.memory.bytes[0x2020], bytes < 64 ? 0x6B : 0x11);
            const std::vector<ACE::ace_operation_t> ops = rig.memory.ops();
            EXPECT_EQ(std::count(ops.begin(), ops.end(), ACE::WriteBack), bytes < 64 ? 1 : 0);
            // A MakeUnique of a line held unique ends here, WasUnique; a MakeInvalid goes on below.
            EXPECT_EQ(std::count(ops.begin(), ops.end(), op), op == ACE::MakeInvalid ? 1 : 0);
            if (op == ACE::MakeUnique) {
                EXPECT_EQ(rig.access.flags, U);
            }
        }
}

// The other caches' copies go too, without their data when the request covers the whole line.
// Covering a part (a cache with shorter lines above, a master's few bytes), they are cleaned away
// instead: dirty data they hand over goes below first, so their bytes outside the request stay.
TEST(CoherentPaths, APartialMakeUniqueOrMakeInvalidCleansTheOtherCopies)
{
    struct Case
    {
        ACE::ace_operation_t op;
        uint32_t bytes;
        uint8_t answer; // the other cache's
        ACE::ace_operation_t snooped;
        std::vector<ACE::ace_operation_t> below;
        uint8_t kept; // memory's byte outside the request afterwards
    };
    const Case cases[] = {
        {ACE::MakeInvalid, 64, D | P, ACE::MakeInvalid, {ACE::MakeInvalid}, 0x11},
        {ACE::MakeInvalid, 16, D | P, ACE::CleanInvalid, {ACE::WriteBack, ACE::MakeInvalid}, 0xC1},
        {ACE::MakeInvalid, 16, 0, ACE::CleanInvalid, {ACE::MakeInvalid}, 0x11},
        {ACE::MakeUnique, 64, D | P, ACE::MakeInvalid, {ACE::MakeUnique}, 0x11},
        {ACE::MakeUnique, 16, D | P, ACE::CleanInvalid, {ACE::WriteBack, ACE::MakeUnique}, 0xC1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ACE::operationName(c.op) << " of " << c.bytes << " bytes, answer "
                                        << int(c.answer));
        Rig rig;
        rig.engine.upstream().snoop_targets.add(1);
        rig.answers[1] = c.answer;
        cache::request_t r = rig.request(c.op, 0x2000, c.bytes);
        EXPECT_EQ(rig.engine.make_invalid_or_unique(r, &rig.types), pv::Tx_Result::OK);
        ASSERT_EQ(rig.snoops.size(), 1u);
        EXPECT_EQ(rig.snoops[0].op, c.snooped);
        EXPECT_EQ(rig.memory.ops(), c.below);
        EXPECT_EQ(rig.memory.bytes[0x2030], c.kept);
        EXPECT_EQ(rig.engine.ram().high_water(), rig.engine.ram().real_entries()) << "no phantom entry left in use";
    }
}

// Dirty data a clean's snoop hands over goes below with the attributes the eviction policy gives a
// maintenance operation (the answer's own word under policy 1), and with the request's otherwise;
// never with the maintenance bit.
TEST(CoherentPaths, TheWriteBackOfDataACleanMetAboveCarriesThePolicysAttributes)
{
    constexpr uint32_t kAnswer = 0x000A5A5Au; // the maintenance bit (19) among its bits
    constexpr uint32_t kRequest = NS | ISH | 0xFF;
    constexpr uint32_t kTagged = 1u << 25; // the write-back of a line that keeps granule tags
    struct Case
    {
        ACE::ace_operation_t op, snoopOp;
        uint32_t policy;
        ACE::ace_operation_t writeBack;
        uint32_t flags; // of the write-back
    };
    const Case cases[] = {
        {ACE::CleanInvalid, ACE::CleanInvalid, 0, ACE::WriteBack, NS | ISH | 0x66},
        {ACE::CleanInvalid, ACE::CleanInvalid, 1, ACE::WriteBack, 0x00025A5Au},
        {ACE::CleanInvalid, ACE::CleanInvalid, 2, ACE::WriteBack, kRequest},
        {ACE::CleanInvalid, ACE::CleanInvalid, 3, ACE::WriteBack, kRequest},
        {ACE::CleanShared, ACE::CleanShared, 0, ACE::WriteClean, NS | ISH | 0x66},
        {ACE::CleanShared, ACE::CleanShared, 1, ACE::WriteClean, 0x00025A5Au},
        {ACE::CleanUnique, ACE::CleanInvalid, 1, ACE::WriteBack, kRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ACE::operationName(c.op) << " under policy " << c.policy);
        Rig rig;
        rig.engine.cmo_eviction_attributes_policy = c.policy;
        rig.engine.upstream().snoop_targets.add(1);
        rig.answers[1] = D | P;
        rig.words[1] = kAnswer;
        cache::request_t r = rig.request(c.op, 0x2400, 64);
        ASSERT_EQ(r.attributes.flags & ~(1u << 19), kRequest);
        EXPECT_EQ(rig.engine.serve_clean(r, &rig.types, c.snoopOp), pv::Tx_Result::OK);
        ASSERT_EQ(rig.snoops.size(), 1u);
        EXPECT_EQ(rig.snoops[0].op, c.snoopOp);
        ASSERT_FALSE(rig.memory.log.empty());
        const sent_t& w = rig.memory.log[0];
        EXPECT_FALSE(w.read);
        EXPECT_EQ(w.op, c.writeBack);
        EXPECT_EQ(w.address, 0x2400u);
        EXPECT_EQ(w.bytes, 64u);
        EXPECT_EQ(w.attributes, c.flags | kTagged);
        EXPECT_EQ(rig.memory.bytes[0x2400], 0xC1) << "the handed-over line went below";
        EXPECT_EQ(rig.memory.bytes[0x243F], 0xC1);
        EXPECT_EQ(rig.engine.ram().high_water(), rig.engine.ram().real_entries()) << "no phantom entry left in use";
    }
}

// A write to a line held shared makes it unique first: the other caches snooped with CleanInvalid,
// a CleanUnique below. When the CleanUnique fails the line stays shared, unwritten, and the write
// is answered with the failure; when it succeeds the line is unique and written.
TEST(CoherentPaths, AFailedCleanUniqueLeavesTheLineShared)
{
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "CleanUnique refused" : "CleanUnique answered");
        Rig rig;
        rig.engine.upstream().snoop_targets.add(1);
        if (fails)
            rig.memory.refuse = ACE::CleanUnique;
        const uint32_t e = rig.put(0x3000, false, false, 0x22);
        cache::request_t r = rig.request(ACE::WriteUnique, 0x3008, 8);
        std::memset(rig.data, 0xEE, 8);
        const pv::Tx_Result result = rig.engine.serve_unique_write(r, &rig.types);
        EXPECT_EQ(result, fails ? pv::Tx_Result::DECODEABORT : pv::Tx_Result::OK);
        ASSERT_EQ(rig.snoops.size(), 1u);
        EXPECT_EQ(rig.snoops[0].op, ACE::CleanInvalid);
        EXPECT_EQ(rig.memory.ops(), std::vector<ACE::ace_operation_t>{ACE::CleanUnique});
        const cache::tag_entry_t& t = rig.engine.ram().tag(e);
        EXPECT_TRUE(t.valid());
        EXPECT_EQ((t.tag & cache::kTagUnique) != 0, !fails);
        EXPECT_EQ((t.tag & cache::kTagDirty) != 0, !fails);
        EXPECT_EQ(rig.engine.ram().data(e)[8], fails ? 0x22 : 0xEE);
        EXPECT_EQ(rig.engine.stats().upgrades_failed, fails ? 1u : 0u);
    }
}

// A write that misses fills its line unique: another cache hands a shared copy over, and the
// line becomes unique only once a CleanUnique below has succeeded.
TEST(CoherentPaths, AFillFromASharedCopyUpgradesBelowOrStaysShared)
{
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "CleanUnique refused" : "CleanUnique answered");
        Rig rig;
        rig.engine.upstream().snoop_targets.add(1);
        rig.answers = {{1, D | S}};
        if (fails)
            rig.memory.refuse = ACE::CleanUnique;
        cache::request_t r = rig.request(ACE::WriteUnique, 0x4000, 4);
        std::memset(rig.data, 0xEE, 4);
        const pv::Tx_Result result = rig.engine.serve_unique_write(r, &rig.types);
        EXPECT_EQ(result, fails ? pv::Tx_Result::DECODEABORT : pv::Tx_Result::OK);
        ASSERT_EQ(rig.snoops.size(), 1u);
        EXPECT_EQ(rig.snoops[0].op, ACE::ReadUnique);
        EXPECT_EQ(rig.memory.ops(), std::vector<ACE::ace_operation_t>{ACE::CleanUnique}) << "no fetch below";
        const uint32_t e = rig.entry_of(0x4000);
        ASSERT_NE(e, cache::kNoEntry);
        const cache::tag_entry_t& t = rig.engine.ram().tag(e);
        EXPECT_EQ((t.tag & cache::kTagUnique) != 0, !fails);
        EXPECT_EQ(rig.engine.ram().data(e)[0], fails ? 0xC1 : 0xEE) << "the copy the other cache gave";
    }
}

// A line filled from below is shared when the answer says IsShared, unique otherwise, and dirty
// with PassDirty.
TEST(CoherentPaths, AFillFromBelowTakesTheStateTheAnswerGives)
{
    struct Case
    {
        uint8_t below;
        bool unique, dirty;
    };
    const Case cases[] = {{0, true, false}, {S, false, false}, {P, true, true}, {P | S, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.below));
        Rig rig;
        rig.memory.flags = c.below;
        cache::request_t r = rig.request(ACE::ReadShared, 0x5010, 8);
        EXPECT_EQ(rig.engine.shareable_read(r, &rig.types, ACE::ReadShared, true), pv::Tx_Result::OK);
        const uint32_t e = rig.entry_of(0x5000);
        ASSERT_NE(e, cache::kNoEntry);
        const cache::tag_entry_t& t = rig.engine.ram().tag(e);
        // The requester keeps a copy: a line that came unique is shared after serving it.
        EXPECT_FALSE(t.tag & cache::kTagUnique);
        EXPECT_EQ((t.tag & cache::kTagDirty) != 0, c.dirty);
        EXPECT_EQ(rig.access.flags, uint8_t(D | S | (c.unique ? U : 0)));
        EXPECT_EQ(rig.data[0], 0x11);
    }
}

// With hazard checking off nothing can free a phantom entry: a request that needs one when all
// are taken is refused once, with a diagnostic, and never waits.
TEST(CoherentPaths, NoFreePhantomEntryWithCheckingOffRefuses)
{
    Rig rig;
    rig.engine.upstream().snoop_targets.add(1);
    cache::phantom_entry_guard_t first(rig.engine.ram(), rig.engine.hazard_checker());
    cache::phantom_entry_guard_t second(rig.engine.ram(), rig.engine.hazard_checker());
    ASSERT_TRUE(first.acquire());
    ASSERT_TRUE(second.acquire());
    struct Case
    {
        ACE::ace_operation_t op;
        uint32_t address;
    };
    for (const Case& c : {Case{ACE::ReadUnique, 0x6000}, Case{ACE::CleanInvalid, 0x6040}, Case{ACE::WriteUnique, 0x6080}}) {
        SCOPED_TRACE(int(c.op));
        rig.errors.str("");
        cache::request_t r = rig.request(c.op, c.address, 8);
        // Non-cacheable memory: no line of its own, the phantom entry is the only way.
        r.attributes.flags = (r.attributes.flags & ~0xFFu) | 0x22;
        cache::memory_type_policy_t* p = &rig.types;
        const pv::Tx_Result result = c.op == ACE::ReadUnique    ? rig.engine.serve_read_unique(r, p)
                                     : c.op == ACE::CleanInvalid ? rig.engine.serve_clean(r, p, ACE::CleanInvalid)
                                                                 : rig.engine.serve_unique_write(r, p);
        EXPECT_EQ(result, pv::Tx_Result::ABORT);
        EXPECT_NE(rig.errors.str().find("phantom entries is taken and hazard checking is off"), std::string::npos)
            << rig.errors.str();
        EXPECT_TRUE(rig.memory.log.empty()) << "nothing went below";
    }
}

// A snoop from a cache with 64-byte lines covers two of these 32-byte lines: each answers for
// itself, and when one hands its data over the bytes of the other come from below, untouched, so
// the snooper gets the whole range. A ReadUnique takes both lines away.
TEST(CoherentPaths, ASnoopOverTwoLinesIsAnsweredForBoth)
{
    struct Case
    {
        ACE::ace_operation_t op;
        bool secondHeld;
        uint8_t flags;
        bool secondAfter;
    };
    const Case cases[] = {
        {ACE::ReadShared, true, D | S, true},
        {ACE::ReadShared, false, 0, false},
        // Unique only when every line was: another cache may hold the first.
        {ACE::ReadUnique, true, D | P, false},
        {ACE::CleanShared, true, D | P | S, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.op) << (c.secondHeld ? " second half held" : " nothing held"));
        Rig rig(32);
        if (c.secondHeld)
            rig.put(0x7020, true, true, 0x7D);
        uint8_t buffer[64];
        std::memset(buffer, 0, sizeof buffer);
        ACE::SnoopRequest s;
        s.operation = c.op;
        s.first = cache::make_ns_addr(0x7000, 1);
        s.last = cache::make_ns_addr(0x703F, 1);
        s.data = buffer;
        s.domain = 1;
        s.causingOperation = c.op;
        EXPECT_EQ(rig.engine.snoop_from_below(s), pv::Tx_Result::OK);
        EXPECT_EQ(s.responseFlags(), c.flags);
        if (c.flags & D) {
            EXPECT_EQ(buffer[0], 0x11) << "the first line from below";
            EXPECT_EQ(buffer[0x20], 0x7D) << "the second from the line";
            EXPECT_EQ(rig.memory.log.size(), 1u);
            EXPECT_EQ(rig.memory.log[0].op, ACE::DebugRead);
            EXPECT_EQ(rig.memory.log[0].address, 0x7000u);
            EXPECT_EQ(rig.memory.log[0].bytes, 32u);
        } else {
            EXPECT_TRUE(rig.memory.log.empty());
        }
        EXPECT_EQ(rig.holds(0x7020), c.secondAfter);
    }
}

} // namespace

namespace {

// The coherency reports of the paths that make a held line unique or hand it over, at verbosity
// 2, when another cache answers what the own line's state contradicts: each text as it stands,
// the line marked broken, the request still served. At verbosity 0 nothing is printed and the
// line is marked all the same.
TEST(CoherentPaths, ContradictingAnswersAreReportedAndTheLineMarked)
{
    const std::string corrupted = "This means that the system's coherent state has been corrupted in some\n"
                                  "way.  Typically this is by mixed attributes, or by poorly entering and\n"
                                  "leaving the coherency domain.  Data corruption may occur.\n";
    const std::string head = "top.l2-entry0 [ns-0000000000001000, ns-000000000000103f]: ";
    struct Case
    {
        const char* what;
        ACE::ace_operation_t op;
        bool dirty;
        uint8_t answer;
        std::string text;
    };
    const Case cases[] = {
        {"ReadUnique, another cache claims a unique copy", ACE::ReadUnique, false, U,
         head + "ReadUnique had a copy of this this line.\nHowever, the upstream system claimed that it had a "
                "Unique copy.\n" + corrupted},
        {"ReadUnique of a dirty line, another cache dirty too", ACE::ReadUnique, true, D | P,
         head + "ReadUnique had a Dirty copy of this this line.\nHowever, the upstream system claimed that it also "
                "had Dirty copy.\n" + corrupted},
        {"WriteUnique of a dirty line, another cache dirty too", ACE::WriteUnique, true, D | P,
         head + "WriteUnique made a snoop request upstream and the upstream\nsystem claimed that it was dirty while "
                "we are dirty ourselves.\n"},
        {"WriteUnique, another cache claims a unique copy", ACE::WriteUnique, false, U,
         head + "WriteUnique made a snoop request upstream and the upstream\nsystem claimed that it had a Unique copy "
                "of this line.\nHowever, we still have a copy and this means that the system's coherent state\nhas "
                "been corrupted in some way.  Typically this is by mixed attributes, or\nby poorly entering and "
                "leaving the coherency domain.  Data corruption may occur.\n"},
        {"CleanUnique, another cache claims a unique copy", ACE::CleanUnique, false, U,
         head + "CleanUnique claimed that this line was Unique to it.\nHowever, we still had a copy and this means "
                "that the system's coherent state\nhas been corrupted in some way.  Typically this is by mixed "
                "attributes, or\nby poorly entering and leaving the coherency domain.  Data corruption may occur.\n"},
        {"CleanUnique of a dirty line, another cache dirty too", ACE::CleanUnique, true, D | P,
         head + "CleanUnique claimed that this line was Dirty.\nHowever, the upstream system claimed that it also had "
                "a Dirty copy.\n" + corrupted},
    };
    for (const int level : {2, 0})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at verbosity " << level);
            const int saved = cache::verbosity_level;
            cache::verbosity_level = level;
            Rig rig;
            rig.engine.upstream().snoop_targets.add(1);
            rig.answers = {{1, c.answer}};
            rig.put(0x1000, c.dirty, false, 0x3C);
            cache::request_t r = rig.request(c.op, 0x1000, 64);
            const pv::Tx_Result result = c.op == ACE::ReadUnique    ? rig.engine.serve_read_unique(r, &rig.types)
                                         : c.op == ACE::WriteUnique ? rig.engine.serve_unique_write(r, &rig.types)
                                                                    : rig.engine.serve_clean(r, &rig.types, ACE::CleanInvalid);
            cache::verbosity_level = saved;
            EXPECT_EQ(result, pv::Tx_Result::OK);
            EXPECT_EQ(rig.errors.str(), level >= 2 ? c.text : std::string());
            EXPECT_EQ(rig.engine.stats().mixed_attribute_lines, 1u) << "marked once";
        }
}

} // namespace

namespace {

// The snoop dispatch: each kind to its handler, counted by kind (and, for the cleaning kinds and
// ReadUnique, by what the line was here); NoOperation answered at once; a kind that is no snoop
// refused.
TEST(CoherentPaths, SnoopsAreRoutedAndCountedByKind)
{
    using St = cache::stats_t;
    struct Case
    {
        ACE::ace_operation_t op;
        int held; // -1 none, 0 clean, 1 dirty
        pv::Tx_Result::Value result;
        std::vector<uint32_t St::*> counters;
    };
    const Case cases[] = {
        {ACE::ReadOnce, 0, pv::Tx_Result::OK, {&St::snoop_read_once}},
        {ACE::ReadClean, 0, pv::Tx_Result::OK, {&St::snoop_read_clean}},
        {ACE::ReadShared, -1, pv::Tx_Result::OK, {&St::snoop_read_shared}},
        {ACE::ReadNotSharedDirty, 1, pv::Tx_Result::OK, {&St::snoop_read_not_shared_dirty}},
        {ACE::ReadUnique, -1, pv::Tx_Result::OK, {&St::snoop_read_unique, &St::snoop_read_unique_miss}},
        {ACE::ReadUnique, 0, pv::Tx_Result::OK, {&St::snoop_read_unique, &St::snoop_read_unique_hit_clean}},
        {ACE::ReadUnique, 1, pv::Tx_Result::OK, {&St::snoop_read_unique, &St::snoop_read_unique_hit_dirty}},
        {ACE::CleanShared, 1, pv::Tx_Result::OK, {&St::snoop_clean_shared_hit_dirty}},
        {ACE::CleanShared, -1, pv::Tx_Result::OK, {&St::snoop_clean_shared_miss}},
        {ACE::CleanInvalid, 0, pv::Tx_Result::OK, {&St::snoop_clean_invalid_hit_clean}},
        {ACE::CleanInvalid, -1, pv::Tx_Result::OK, {&St::snoop_clean_invalid_miss}},
        {ACE::MakeInvalid, 1, pv::Tx_Result::OK, {&St::snoop_make_invalid}},
        {ACE::NoOperation, 1, pv::Tx_Result::OK, {}},
        {ACE::ReadNoSnoop, 0, pv::Tx_Result::ABORT, {}},
        {ACE::WriteUnique, 0, pv::Tx_Result::ABORT, {}},
        {ACE::Evict, 0, pv::Tx_Result::ABORT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.op) << " held " << c.held);
        Rig rig;
        if (c.held >= 0)
            rig.put(0x1000, c.held == 1, false, 0x3C);
        const St before = rig.engine.stats();
        uint8_t buffer[64] = {};
        ACE::SnoopRequest s;
        s.operation = c.op;
        s.first = cache::make_ns_addr(0x1000, 1);
        s.last = cache::make_ns_addr(0x103F, 1);
        s.data = buffer;
        s.domain = 1;
        s.causingOperation = c.op;
        EXPECT_EQ(rig.engine.snoop_from_below(s), c.result);
        const St& after = rig.engine.stats();
        for (uint32_t St::*k : c.counters)
            EXPECT_EQ(after.*k, before.*k + 1);
        // Every other snoop counter stays.
        uint32_t St::* const all[] = {&St::snoop_read_once, &St::snoop_read_clean, &St::snoop_read_shared,
                                      &St::snoop_read_not_shared_dirty, &St::snoop_read_unique,
                                      &St::snoop_read_unique_hit_dirty, &St::snoop_read_unique_hit_clean,
                                      &St::snoop_read_unique_miss, &St::snoop_clean_shared_hit_dirty,
                                      &St::snoop_clean_shared_hit_clean, &St::snoop_clean_shared_miss,
                                      &St::snoop_clean_invalid_hit_dirty, &St::snoop_clean_invalid_hit_clean,
                                      &St::snoop_clean_invalid_miss, &St::snoop_make_invalid};
        for (uint32_t St::*k : all)
            if (std::find(c.counters.begin(), c.counters.end(), k) == c.counters.end()) {
                EXPECT_EQ(after.*k, before.*k);
            }
        if (c.op == ACE::NoOperation) {
            EXPECT_TRUE(rig.holds(0x1000)) << "untouched";
        }
    }
}

} // namespace

// Each "entry_after_write" fired: its fields in order, the data field as its bytes.
struct written_lines_t
{
    struct event_t
    {
        std::vector<uint64_t> values;
        std::vector<uint8_t> data;
    };
    static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        event_t e;
        for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
            const Xolt::v1::EventFieldType* f = c->GetField(i);
            const uint8_t* at = record + c->GetFieldOffset(i);
            uint64_t v = 0;
            if (f->GetSize() == 0) {
                uint16_t n = 0;
                std::memcpy(&n, at - 2, 2);
                e.data.assign(at, at + n);
                v = n;
            } else {
                std::memcpy(&v, at, std::min<uint32_t>(f->GetSize(), 8));
            }
            e.values.push_back(v);
        }
        static_cast<written_lines_t*>(self)->events.push_back(e);
    }
    std::vector<event_t> events;
};

// Dirty data another cache hands back to a CleanShared is copied into an own line that no other
// cache shares, which stays as clean as it was; the whole line is reported written by a
// CleanShared, even where the returned block covers a part; the reservations on the line end.
TEST(CoherentPaths, DataReturnedToACleanSharedIsMergedIntoTheOwnLine)
{
    constexpr uint32_t NSH = NS | 0xFF;
    struct Case
    {
        const char* what;
        bool dirty, traced, monitored;
        std::vector<ACE::ace_operation_t> below;
    };
    const Case cases[] = {
        {"dirty own line, traced", true, true, false,
         {ACE::WriteNoSnoop, ACE::WriteClean, ACE::CleanShared}},
        {"clean own line, traced", false, true, false, {ACE::WriteClean, ACE::CleanShared}},
        {"no consumer of the trace", true, false, false, {ACE::WriteNoSnoop, ACE::WriteClean, ACE::CleanShared}},
        {"another master's reservation on the line", false, true, true, {ACE::WriteClean, ACE::CleanShared}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        cache::entry_after_write_source_t written("entry_after_write", "A cache line has been written.");
        cache::declare_entry_after_write(written);
        cache::line_report_sources_t sources;
        sources.after_write = &written;
        rig.engine.set_line_report_sources(sources);
        written_lines_t seen;
        Xolt::v1::EventClass* listening = nullptr;
        if (c.traced) {
            listening = written.CreateEventClass((1ull << written.GetNumFields()) - 1);
            listening->RegisterCallback(&written_lines_t::callback, &seen);
        }
        rig.engine.upstream().snoop_targets.add(1);
        rig.answers[1] = D | P;
        const uint32_t e = rig.put(0x4000, c.dirty, c.dirty, 0x3C, NSH);
        if (c.monitored) {
            cache::request_t exclusive = rig.request(ACE::ReadShared, 0x4000, 8, 1);
            exclusive.attributes.masterId = 7;
            rig.engine.store_tag_key(exclusive);
            exclusive.entry = e;
            rig.engine.set_exclusive_monitor(exclusive);
            ASSERT_NE(rig.engine.ram().tag(e).tag & cache::kTagWmon, 0u);
        }
        cache::request_t r = rig.request(ACE::CleanShared, 0x4010, 16);
        EXPECT_EQ(rig.engine.serve_clean(r, &rig.types, ACE::CleanShared), pv::Tx_Result::OK);
        EXPECT_EQ(rig.memory.ops(), c.below);
        const cache::tag_entry_t& t = rig.engine.ram().tag(e);
        ASSERT_TRUE(t.valid());
        EXPECT_EQ(t.tag & cache::kTagDirty, 0u) << "a merge never dirties a line";
        for (uint32_t i = 0; i < 64; ++i)
            ASSERT_EQ(rig.engine.ram().data(e)[i], 0xC1) << "byte " << i;
        // Memory got the returned line too: the own copy and memory agree.
        EXPECT_EQ(rig.memory.bytes[0x4000], 0xC1);
        EXPECT_EQ(rig.memory.bytes[0x403F], 0xC1);
        if (c.monitored) {
            EXPECT_EQ(rig.engine.reservations().active, 0u) << "the reservation saw its bytes change";
            EXPECT_EQ(t.tag & cache::kTagWmon, 0u);
        }
        if (!c.traced) {
            EXPECT_TRUE(seen.events.empty());
            continue;
        }
        ASSERT_EQ(seen.events.size(), 1u);
        const written_lines_t::event_t& ev = seen.events[0];
        EXPECT_EQ(ev.values[0], e);
        EXPECT_EQ(ev.values[1], 0x4000u) << "entry_begin_address";
        EXPECT_EQ(ev.values[2], 1u) << "ns";
        EXPECT_EQ(ev.values[3], uint64_t(ACE::CleanShared));
        EXPECT_EQ(ev.values[4], 0x4000u) << "trans_begin_address: the line's start, not the request's";
        EXPECT_EQ(ev.data, std::vector<uint8_t>(64, 0xC1)) << "the whole line";
        listening->UnregisterCallback(&written_lines_t::callback, &seen);
    }
}

// The merge itself: returned bytes land where their range meets the line (a block of part of the
// line, one past its end, one that wraps), with the tags of their granules; state bits stay.
TEST(CoherentPaths, AMergeCopiesOnlyWhereTheReturnedBlockMeetsTheLine)
{
    struct Case
    {
        const char* what;
        uint64_t lo, hi;
        uint32_t first, count; // bytes of the line that change
    };
    const Case cases[] = {
        {"the whole line", 0x5000, 0x503F, 0, 64},
        {"its second half", 0x5020, 0x503F, 32, 32},
        {"from before the line into it", 0x4FF0, 0x500F, 0, 16},
        {"past the line", 0x5040, 0x507F, 0, 0},
        {"an empty block", 0x8000000000000001ull, 0x8000000000000000ull, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const uint32_t e = rig.put(0x5000, true, false, 0x44);
        uint8_t* tags = rig.engine.ram().granule_tags(e);
        std::memset(tags, 0x01, 4);
        const uint64_t before = rig.engine.ram().tag(e).tag;
        std::vector<uint8_t> bytes(size_t(c.hi >= c.lo ? c.hi - c.lo + 1 : 0));
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(0x80 + i);
        std::vector<uint8_t> returnedTags(8, 0x1A);
        cache::request_t r = rig.request(ACE::CleanShared, 0x5000, 8);
        rig.engine.store_tag_key(r);
        r.entry = e;
        cache::returned_data_t source;
        source.data = bytes.data();
        source.tags = returnedTags.data();
        const uint64_t ns = uint64_t(1) << 63;
        source.range = c.lo > c.hi ? cache::ns_addr_range_t{c.lo, c.hi} : cache::ns_addr_range_t{c.lo | ns, c.hi | ns};
        EXPECT_EQ(rig.engine.merge_returned_data(r, source), pv::Tx_Result::OK);
        EXPECT_EQ(rig.engine.ram().tag(e).tag, before);
        for (uint32_t i = 0; i < 64; ++i) {
            const bool changed = i >= c.first && i < c.first + c.count;
            const uint8_t expected = changed ? uint8_t(0x80 + (0x5000 + i - c.lo)) : 0x44;
            ASSERT_EQ(rig.engine.ram().data(e)[i], expected) << "byte " << i;
        }
        for (uint32_t g = 0; g < 4; ++g) {
            const bool changed = g * 16 >= c.first && g * 16 < c.first + c.count;
            EXPECT_EQ(tags[g], changed ? 0x1A : 0x01) << "granule " << g;
        }
    }
}
