// The hazard checker on SystemC threads: ticket order on one line, the global mode serialising
// unrelated lines, a write-back from upstream holding reads back, a snoop from downstream waiting
// for an overlapping write-back going down (and not for a read), the entry busy bits and the
// mode texts with their configuration errors.
#include "sc_thread_scheduler.h"

#include "cache/engine/simple_hazard_checker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// The kernel library wants an entry point; the tests run under GoogleTest's main.
__attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using cache::ns_addr_range_t;
using cache::simple_hazard_checker;
using cache_test::now_ns;
using cache_test::wait_ns;

ns_addr_range_t line(uint64_t address) { return ns_addr_range_t{address & ~63ull, address | 63ull}; }

struct Span
{
    int who;
    double start, end;
};

struct Rig
{
    explicit Rig(const std::string& mode) { checker.init(&scheduler, "top.cache", mode); }
    cache_test::sc_thread_scheduler scheduler;
    simple_hazard_checker checker;
    std::vector<Span> spans;

    // A request from upstream arriving at `at` that holds its record for `hold` ns.
    void incoming(int who, double at, uint64_t address, ACE::ace_operation_t kind, double hold)
    {
        sc_core::sc_spawn([=] {
            wait_ns(at);
            cache::hazard_record_t* r = checker.acquire_incoming_downstream(line(address), kind);
            const double start = now_ns();
            wait_ns(hold);
            spans.push_back({who, start, now_ns()});
            checker.release_incoming_downstream(r, kind);
        });
    }
    const Span& span(int who) const
    {
        for (const Span& s : spans)
            if (s.who == who)
                return s;
        static const Span none{-1, -1, -1};
        return none;
    }
};

TEST(HazardChecker, RequestsToOneLineAreServedInTicketOrderOneAtATime)
{
    Rig rig("on");
    // Arrival order 0..4 on the same line, each holding 10 ns; a partly overlapping range joins
    // the same record.
    for (int i = 0; i < 5; ++i)
        rig.incoming(i, i, 0x1000 + i * 8, ACE::ReadNoSnoop, 10);
    sc_core::sc_start();
    ASSERT_EQ(rig.spans.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rig.spans[i].who, i) << "served out of ticket order";
        if (i > 0) {
            EXPECT_GE(rig.spans[i].start, rig.spans[i - 1].end) << "two holders of one line at once";
        }
    }
    EXPECT_EQ(rig.checker.active_records(simple_hazard_checker::kInDnon), 0u);
}

TEST(HazardChecker, PerLineModeRunsUnrelatedLinesTogetherAndGlobalModeSerialisesThem)
{
    for (const char* mode : {"on", "cacheglobal", "off"}) {
        SCOPED_TRACE(mode);
        Rig rig(mode);
        const double t0 = now_ns();
        rig.incoming(0, 0, 0x1000, ACE::ReadShared, 10);
        rig.incoming(1, 1, 0x9000, ACE::ReadShared, 10);
        sc_core::sc_start();
        ASSERT_EQ(rig.spans.size(), 2u);
        const Span& a = rig.span(0);
        const Span& b = rig.span(1);
        if (std::string(mode) == "cacheglobal")
            EXPECT_GE(b.start, a.end) << "the global mode let a second line in";
        else
            EXPECT_DOUBLE_EQ(b.start - t0, 1.0) << "unrelated lines waited for each other";
    }
}

TEST(HazardChecker, WriteBackFromUpstreamHoldsReadsOfOtherLinesButNotOtherWriteBacks)
{
    Rig rig("on");
    const double t0 = now_ns();
    rig.incoming(0, 0, 0x1000, ACE::WriteBack, 10); // in_digw
    rig.incoming(1, 1, 0x8000, ACE::ReadNoSnoop, 5); // another line: waits for in_digw to empty
    rig.incoming(2, 2, 0x4000, ACE::WriteBack, 3);  // a second write-back proceeds at once
    // A request already running waits in wait_until_entry_free while in_digw holds a record.
    double freeAt = -1;
    sc_core::sc_spawn([&] {
        wait_ns(0.5);
        rig.checker.wait_until_entry_free(7, ACE::ReadOnce);
        freeAt = now_ns() - t0;
    });
    sc_core::sc_start();
    EXPECT_DOUBLE_EQ(rig.span(2).start - t0, 2.0);
    EXPECT_GE(rig.span(1).start, rig.span(0).end);
    EXPECT_DOUBLE_EQ(rig.span(1).start - t0, 10.0);
    EXPECT_DOUBLE_EQ(freeAt, 10.0);
}

TEST(HazardChecker, SnoopFromDownstreamWaitsForOverlappingWriteBackGoingDownNotForReads)
{
    struct Case
    {
        ACE::ace_operation_t outgoing;
        uint64_t snoopAddress;
        double expectedStart;
    };
    const Case cases[] = {
        {ACE::WriteBack, 0x2010, 10}, {ACE::WriteClean, 0x2000, 10}, {ACE::Evict, 0x203F, 10},
        {ACE::ReadShared, 0x2000, 1}, {ACE::WriteBack, 0x2040, 1}, // another line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ACE::operationName(c.outgoing) << " 0x" << std::hex << c.snoopAddress);
        Rig rig("on");
        const double t0 = now_ns();
        double snoopStart = -1;
        bool claimedSeen = false;
        sc_core::sc_spawn([&] {
            cache::hazard_record_t* r = rig.checker.add_outgoing_downstream(line(0x2000), c.outgoing);
            wait_ns(10);
            claimedSeen = r->claimed != 0;
            rig.checker.remove_outgoing_downstream(r);
        });
        sc_core::sc_spawn([&] {
            wait_ns(1);
            cache::hazard_record_t* u = rig.checker.acquire_incoming_upstream(line(c.snoopAddress), ACE::ReadUnique);
            snoopStart = now_ns() - t0;
            EXPECT_FALSE(rig.checker.incoming_upstream_idle());
            rig.checker.release_incoming_upstream(u);
        });
        sc_core::sc_start();
        EXPECT_DOUBLE_EQ(snoopStart, c.expectedStart);
        EXPECT_EQ(claimedSeen, c.expectedStart == 10);
        EXPECT_TRUE(rig.checker.incoming_upstream_idle());
    }
}

TEST(HazardChecker, OutgoingUpstreamSnoopsToOneLineTakeTurnsAndHoldIncomingSnoops)
{
    Rig rig("on");
    const double t0 = now_ns();
    std::vector<std::pair<int, double>> order;
    for (int i = 0; i < 3; ++i)
        sc_core::sc_spawn([&, i] {
            wait_ns(i);
            cache::hazard_record_t* r = rig.checker.acquire_outgoing_upstream(line(0x3000), ACE::ReadShared);
            order.push_back({i, now_ns() - t0});
            wait_ns(4);
            rig.checker.release_outgoing_upstream(r);
        });
    double snoopAt = -1;
    sc_core::sc_spawn([&] {
        wait_ns(0.5);
        cache::hazard_record_t* u = rig.checker.acquire_incoming_upstream(line(0x3000), ACE::CleanInvalid);
        snoopAt = now_ns() - t0;
        rig.checker.release_incoming_upstream(u);
    });
    sc_core::sc_start();
    ASSERT_EQ(order.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(order[i].first, i);
        EXPECT_DOUBLE_EQ(order[i].second, 4.0 * i);
    }
    EXPECT_DOUBLE_EQ(snoopAt, 12.0);
}

TEST(HazardChecker, DebugAccessesAndModeOffTakeNoRecordAndNeverWait)
{
    Rig on("on");
    EXPECT_EQ(on.checker.acquire_incoming_downstream(line(0), ACE::DebugRead), nullptr);
    EXPECT_EQ(on.checker.acquire_incoming_upstream(line(0), ACE::DebugWrite), nullptr);
    EXPECT_EQ(on.checker.add_outgoing_downstream(line(0), ACE::DebugRead), nullptr);
    EXPECT_EQ(on.checker.acquire_outgoing_upstream(line(0), ACE::DebugWrite), nullptr);
    Rig off("off");
    for (ACE::ace_operation_t k : {ACE::ReadShared, ACE::WriteBack, ACE::CleanInvalid}) {
        EXPECT_EQ(off.checker.acquire_incoming_downstream(line(0), k), nullptr);
        EXPECT_EQ(off.checker.add_outgoing_downstream(line(0), k), nullptr);
        off.checker.set_entry_busy(3, k);
        off.checker.wait_until_entry_free(3, k); // would block for ever if it waited
    }
    EXPECT_EQ(off.checker.busy_bit_count(), 0u);
}

// Records are handed out in blocks: more in flight than one block holds, given back out of order
// and taken again, each stays a record of its own with the range it was taken for.
TEST(HazardChecker, RecordsInFlightOutgrowABlockAndAreTakenAgain)
{
    Rig rig("on");
    simple_hazard_checker& c = rig.checker;
    constexpr int kRecords = 40;
    for (int round = 0; round < 2; ++round) {
        std::vector<cache::hazard_record_t*> records;
        for (int i = 0; i < kRecords; ++i) {
            records.push_back(c.add_outgoing_downstream(line(uint64_t(i) * 64), ACE::ReadNoSnoop));
            ASSERT_NE(records.back(), nullptr);
            EXPECT_EQ(c.newest_outgoing_downstream(), records.back());
        }
        EXPECT_EQ(c.active_records(simple_hazard_checker::kOutD), size_t(kRecords));
        for (int i = 0; i < kRecords; ++i) {
            EXPECT_EQ(records[i]->range, line(uint64_t(i) * 64)) << i;
            for (int j = 0; j < i; ++j)
                ASSERT_NE(records[i], records[j]) << i << " " << j;
        }
        for (int i = 0; i < kRecords; i += 2)
            c.remove_outgoing_downstream(records[i]);
        EXPECT_EQ(c.active_records(simple_hazard_checker::kOutD), size_t(kRecords / 2));
        for (int i = 1; i < kRecords; i += 2)
            c.remove_outgoing_downstream(records[i]);
        EXPECT_EQ(c.active_records(simple_hazard_checker::kOutD), 0u);
        EXPECT_EQ(c.newest_outgoing_downstream(), nullptr);
    }
    // Incoming requests to distinct lines take records of their own from their own list.
    std::vector<cache::hazard_record_t*> incoming;
    for (int i = 0; i < kRecords; ++i)
        incoming.push_back(c.acquire_incoming_downstream(line(uint64_t(i) * 64), ACE::ReadShared));
    EXPECT_EQ(c.active_records(simple_hazard_checker::kInDnon), size_t(kRecords));
    for (int i = kRecords; i-- > 0;)
        c.release_incoming_downstream(incoming[i], ACE::ReadShared);
    EXPECT_EQ(c.active_records(simple_hazard_checker::kInDnon), 0u);
}

TEST(HazardChecker, BusyBitsGrowAndKindsSeeTheirBits)
{
    Rig rig("on");
    simple_hazard_checker& c = rig.checker;
    c.set_entry_busy(40, ACE::ReadShared);
    EXPECT_EQ(c.busy_bit_count(), 82u);
    c.set_entry_busy(50, ACE::ReadShared);
    EXPECT_EQ(c.busy_bit_count(), 164u);
    c.set_entry_busy(0xFFFFFFFFu, ACE::ReadShared);
    EXPECT_EQ(c.busy_bit_count(), 164u);
    EXPECT_FALSE(c.is_entry_busy(500, ACE::ReadShared)) << "beyond the vector is free";

    // Evict uses bit 2i and is held by either bit; WriteBack uses 2i+1 and is held only by it.
    c.set_entry_busy(5, ACE::Evict);
    EXPECT_TRUE(c.is_entry_busy(5, ACE::Evict));
    EXPECT_TRUE(c.is_entry_busy(5, ACE::ReadOnce));
    EXPECT_FALSE(c.is_entry_busy(5, ACE::WriteBack));
    c.clear_entry_busy(5, ACE::Evict);
    c.set_entry_busy(6, ACE::WriteBack);
    EXPECT_TRUE(c.is_entry_busy(6, ACE::WriteClean));
    EXPECT_TRUE(c.is_entry_busy(6, ACE::ReadOnce));
    EXPECT_TRUE(c.is_entry_busy(6, ACE::Evict));
    c.clear_entry_busy(6, ACE::ReadOnce); // clears bit 12 only
    EXPECT_TRUE(c.is_entry_busy(6, ACE::WriteBack));
    c.clear_entry_busy(6, ACE::WriteBack);
    EXPECT_FALSE(c.is_entry_busy(6, ACE::ReadOnce));
}

TEST(HazardChecker, AThreadWaitingForABusyEntryRunsWhenTheEntryIsCleared)
{
    Rig rig("on");
    const double t0 = now_ns();
    double freed = -1;
    sc_core::sc_spawn([&] {
        simple_hazard_checker::incoming_downstream_guard_t g(&rig.checker, ACE::ReadShared, line(0x100));
        g.set_entry(3);
        wait_ns(7);
    });
    sc_core::sc_spawn([&] {
        wait_ns(1);
        rig.checker.wait_while_entry_busy(3, ACE::ReadOnce);
        freed = now_ns() - t0;
    });
    sc_core::sc_start();
    EXPECT_DOUBLE_EQ(freed, 7.0);
    EXPECT_FALSE(rig.checker.is_entry_busy(3, ACE::ReadOnce));
}

// The idle guard of a read, taken and ended on a checker with nothing in force, leaves it as the
// full incoming guard taken, set on the same entry and released does: the same busy bits grown,
// no record in force, the entry free, and a thread waiting for fewer busy entries woken at its end.
TEST(HazardChecker, AnIdleReadGuardLeavesWhatTheFullGuardLeaves)
{
    struct outcome_t
    {
        double woken = -1;
        size_t busy_bits = 0;
        size_t records = 0;
        bool entry_busy = true;
    };
    for (const char* mode : {"on", "cacheglobal", "off"}) {
        outcome_t seen[2];
        for (int idle = 0; idle < 2; ++idle) {
            Rig rig(mode);
            simple_hazard_checker& c = rig.checker;
            outcome_t& o = seen[idle];
            const double t0 = now_ns();
            sc_core::sc_spawn([&] {
                c.wait_for_fewer_busy_entries();
                o.woken = now_ns() - t0;
            });
            sc_core::sc_spawn([&] {
                wait_ns(5);
                if (idle != 0) {
                    simple_hazard_checker::idle_read_guard_t g(&c, 40);
                    wait_ns(2);
                } else {
                    simple_hazard_checker::incoming_downstream_guard_t g(&c, ACE::ReadNoSnoop, line(0x1000));
                    g.set_entry(40);
                    wait_ns(2);
                }
            });
            sc_core::sc_start();
            o.busy_bits = c.busy_bit_count();
            o.records = c.active_records(simple_hazard_checker::kInDnon);
            o.entry_busy = c.is_entry_busy(40, ACE::ReadOnce);
            // A request after it takes a record and its turn at once.
            cache::hazard_record_t* r = c.acquire_incoming_downstream(line(0x1000), ACE::ReadShared);
            EXPECT_EQ(r != nullptr, c.enabled()) << mode;
            c.release_incoming_downstream(r, ACE::ReadShared);
        }
        const bool on = std::string(mode) != "off";
        EXPECT_DOUBLE_EQ(seen[0].woken, on ? 7.0 : 0.0) << mode;
        EXPECT_EQ(seen[0].busy_bits, on ? 82u : 0u) << mode;
        for (const outcome_t& o : {seen[0], seen[1]}) {
            EXPECT_EQ(o.records, 0u) << mode;
            EXPECT_FALSE(o.entry_busy) << mode;
        }
        EXPECT_DOUBLE_EQ(seen[1].woken, seen[0].woken) << mode << ": the waiting thread";
        EXPECT_EQ(seen[1].busy_bits, seen[0].busy_bits) << mode << ": busy bits";
    }
}

// A read's guard released inline, before it goes out of scope, leaves what its destructor leaves:
// a thread waiting for fewer busy entries and a read of the same line waiting on its record both
// start when it ends, and no record, busy entry or grown bit differs.
TEST(HazardChecker, AReadGuardReleasedInlineLeavesWhatItsDestructorLeaves)
{
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    struct case_t
    {
        const char* mode;
        ACE::ace_operation_t kind;
        uint32_t entry;
        bool sameLineWaits;
    };
    const case_t cases[] = {
        {"on", ACE::ReadNoSnoop, 40, false},  {"on", ACE::ReadNoSnoop, 40, true},
        {"on", ACE::Default, 3, true},        {"on", ACE::ReadNoSnoop, kNone, true},
        {"cacheglobal", ACE::Default, 40, true}, {"off", ACE::ReadNoSnoop, 40, true},
    };
    struct outcome_t
    {
        double fewer = -1;
        double later = -1;
        size_t records = 0;
        size_t busyBits = 0;
        bool busy = true;
    };
    for (const case_t& k : cases) {
        const std::string where = std::string(k.mode) + " " + ACE::operationName(k.kind) + " entry " +
                                  std::to_string(k.entry) + (k.sameLineWaits ? " with a read waiting" : "");
        outcome_t seen[2];
        for (int inlineRelease = 0; inlineRelease < 2; ++inlineRelease) {
            Rig rig(k.mode);
            simple_hazard_checker& c = rig.checker;
            outcome_t& o = seen[inlineRelease];
            const double t0 = now_ns();
            sc_core::sc_spawn([&] {
                c.wait_for_fewer_busy_entries();
                o.fewer = now_ns() - t0;
            });
            sc_core::sc_spawn([&] {
                wait_ns(5);
                simple_hazard_checker::incoming_downstream_guard_t g(
                    &c, k.kind, line(0x1000).lo, line(0x1000).hi,
                    simple_hazard_checker::incoming_downstream_guard_t::idle_read_t{});
                if (k.entry != kNone)
                    g.set_entry(k.entry);
                wait_ns(10);
                if (inlineRelease != 0)
                    g.release_read();
            });
            if (k.sameLineWaits)
                rig.incoming(1, 6, 0x1008, ACE::ReadShared, 1);
            sc_core::sc_start();
            if (k.sameLineWaits) {
                ASSERT_EQ(rig.spans.size(), 1u) << where;
                o.later = rig.span(1).start - t0;
            }
            o.records = c.active_records(simple_hazard_checker::kInDnon);
            o.busyBits = c.busy_bit_count();
            o.busy = k.entry != kNone && c.is_entry_busy(k.entry, ACE::ReadOnce);
        }
        const bool on = std::string(k.mode) != "off";
        // What the destructor leaves, worked out: the waiters start when the guard ends; with no
        // entry marked nobody is told of fewer busy entries (that thread never runs on).
        EXPECT_DOUBLE_EQ(seen[0].fewer, !on ? 0.0 : k.entry != kNone ? 15.0 : -1.0) << where;
        if (k.sameLineWaits) {
            EXPECT_DOUBLE_EQ(seen[0].later, on ? 15.0 : 6.0) << where;
        }
        for (const outcome_t& o : seen) {
            EXPECT_EQ(o.records, 0u) << where;
            EXPECT_FALSE(o.busy) << where;
        }
        EXPECT_DOUBLE_EQ(seen[1].fewer, seen[0].fewer) << where << ": the thread waiting for fewer busy entries";
        EXPECT_DOUBLE_EQ(seen[1].later, seen[0].later) << where << ": the read of the same line";
        EXPECT_EQ(seen[1].busyBits, seen[0].busyBits) << where << ": busy bits";
    }
}

// The idle incoming guard of an early request, taken on a checker with nothing in force, holds off
// what the full guard holds off while the request is below: a read of the same line arriving then
// (and, behind a write-back, a read of another line) starts when it ends, not before, and
// afterwards no record is left in force.
TEST(HazardChecker, AnIdleIncomingGuardHoldsOffWhatTheFullGuardHoldsOff)
{
    struct Case
    {
        const char* mode;
        ACE::ace_operation_t kind;
        uint64_t laterAddress;
        double laterStart; // ns after the start; the guard is held from 5 to 15
    };
    const Case cases[] = {
        {"on", ACE::ReadNoSnoop, 0x1008, 15},  {"on", ACE::ReadOnce, 0x9000, 6},
        {"on", ACE::WriteBack, 0x9000, 15},    {"cacheglobal", ACE::ReadNoSnoop, 0x9000, 15},
        {"off", ACE::ReadNoSnoop, 0x1008, 6},
    };
    for (const Case& k : cases)
        for (int idle = 0; idle < 2; ++idle) {
            const std::string where = std::string(k.mode) + " " + ACE::operationName(k.kind) +
                                      (idle != 0 ? " idle guard" : " full guard");
            Rig rig(k.mode);
            simple_hazard_checker& c = rig.checker;
            const double t0 = now_ns();
            sc_core::sc_spawn([&] {
                wait_ns(5);
                if (idle != 0) {
                    simple_hazard_checker::idle_incoming_guard_t g(&c, k.kind, line(0x1000));
                    wait_ns(10);
                } else {
                    simple_hazard_checker::incoming_downstream_guard_t g(&c, k.kind, line(0x1000));
                    wait_ns(10);
                }
            });
            rig.incoming(1, 6, k.laterAddress, ACE::ReadShared, 1);
            sc_core::sc_start();
            ASSERT_EQ(rig.spans.size(), 1u) << where;
            EXPECT_DOUBLE_EQ(rig.span(1).start - t0, k.laterStart) << where;
            for (int which : {simple_hazard_checker::kInDigw, simple_hazard_checker::kInDnon})
                EXPECT_EQ(c.active_records(which), 0u) << where;
            EXPECT_TRUE(c.in_digw_empty() && c.in_dnon_empty()) << where;
        }
}

struct ModeCase
{
    const char* parameter;
    const char* environment; // null: unset
    bool enabled, perLine;
    const char* errorNames;  // null: no error
};

TEST(HazardChecker, ModeTextsFromParameterAndEnvironment)
{
    const ModeCase cases[] = {
        {"on", nullptr, true, true, nullptr},
        {"off", "cacheglobal", false, false, nullptr},
        {"cacheglobal", nullptr, true, false, nullptr},
        {"env", nullptr, true, true, nullptr},
        {"", "", true, true, nullptr},
        {"env", "cacheglobal", true, false, nullptr},
        {"", "off", false, false, nullptr},
        {"env", "env", true, true, "KY_REENTRANCY_SUPPORT env var"},
        {"env", "ON", true, true, "KY_REENTRANCY_SUPPORT env var"},
        {"ON", nullptr, true, true, "reentrancy_support parameter"},
        {"On ", "off", true, true, "reentrancy_support parameter"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "parameter '" << c.parameter << "' environment "
                                        << (c.environment ? c.environment : "(unset)"));
        if (c.environment != nullptr)
            setenv("KY_REENTRANCY_SUPPORT", c.environment, 1);
        else
            unsetenv("KY_REENTRANCY_SUPPORT");
        simple_hazard_checker checker;
        checker.init(nullptr, "top.ic", c.parameter);
        EXPECT_EQ(checker.enabled(), c.enabled);
        EXPECT_EQ(checker.per_cache_line(), c.perLine);
        std::vector<std::pair<int32_t, std::string>> sent;
        checker.on_configure([&](int32_t severity, const std::string& text) { sent.push_back({severity, text}); });
        if (c.errorNames == nullptr) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, simple_hazard_checker::kSeverityFatal);
        const std::string bad = c.environment != nullptr && std::string(c.errorNames).find("KY_") == 0
                                    ? c.environment
                                    : c.parameter;
        EXPECT_EQ(sent[0].second.rfind("top.ic: unknown value '" + bad + "' for " + c.errorNames + ". Possible values:\n", 0), 0u)
            << sent[0].second;
        EXPECT_NE(sent[0].second.find("    default when env var is not set or empty is 'on'\n"), std::string::npos);
        sent.clear();
        checker.on_configure([&](int32_t severity, const std::string& text) { sent.push_back({severity, text}); });
        EXPECT_TRUE(sent.empty()) << "the error is sent once";
    }
    unsetenv("KY_REENTRANCY_SUPPORT");
}

} // namespace
