// The engine's snoop of its upstream ports: ports asked in increasing order, answers merged, the
// walk stopped by the operation's rule, returned data registered while further ports remain,
// latency added per port; and the same through the interconnect's real upstream ports.
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/engine/gcache.h"
#include "cache/interconnect/lattice_interconnect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

namespace {

// An empty type given to the engine template as its argument. It carries no behaviour, so what a
// port answers in these tests comes from the hand-over bound on engine.upstream(), or from the
// masters when the interconnect is used.
struct policy
{
};

// Aliases for the response bits, short enough to OR together in the tables. A merged answer is the
// union of the bits the asked ports gave: D | S from port 1 and then E from port 2 is expected as
// D | S | E.
constexpr uint8_t D = ACE::SnoopRequest::DataTransfer;
constexpr uint8_t E = ACE::SnoopRequest::Error;
constexpr uint8_t P = ACE::SnoopRequest::PassDirty;
constexpr uint8_t S = ACE::SnoopRequest::IsShared;
constexpr uint8_t U = ACE::SnoopRequest::WasUnique;

// One row of a port's scripted answer. The flags go through setResponseFlags and the word into the
// response itself; a zero word counts as no word when answers are merged, so it does not wipe an
// earlier one.
struct answer_t
{
    uint8_t flags;
    uint32_t word;
};

// Ports answering from a table; each call records the port, whether it was the debug behaviour,
// and how the engine's in-flight lists stood when it was asked. With plain, the hand-over is also
// bound as a plain function, as the interconnect binds it.
struct Ports
{
    // Both hand-overs capture this object's address, so a Ports must stay where it was built and
    // outlive every walk of the engine it is bound to. The engine has to be initialised first. The
    // walk goes by the bits of the port set, so the tables can name ports up to 511 after init(8).
    explicit Ports(cache::gcache_engine& engine, bool plain = false) : engine(engine)
    {
        engine.upstream().init(8);
        engine.upstream().snoop_port = [this](uint32_t i, ACE::SnoopRequest* s, bool debug) { answer(i, s, debug); };
        // With plain, both hand-overs are bound and both end in answer(). An engine that called
        // the two of them for one port would record that port twice in asked, so the exact
        // comparison with the expected list also proves that one call is made per port.
        if (plain)
            engine.upstream().snoop_call = {[](void* ports, uint32_t i, ACE::SnoopRequest* s, bool debug) {
                                                static_cast<Ports*>(ports)->answer(i, s, debug);
                                            },
                                            this};
    }
    // Everything is recorded before the answer is written. The list sizes therefore show what
    // earlier ports caused to be registered, not the effect of the answer this port is about to
    // give.
    void answer(uint32_t i, ACE::SnoopRequest* s, bool debug)
    {
        asked.push_back(i);
        debugCalls += debug ? 1 : 0;
        listsWhenAsked.push_back({engine.inflight_lists().dirty.size(), engine.inflight_lists().clean.size()});
        // A port without a row is silent: its call leaves the request untouched. That differs from
        // a row of {0, 0}, which writes a zero response explicitly; the walk has to keep an
        // earlier port's answer in both cases.
        const auto it = answers.find(i);
        if (it != answers.end()) {
            // The word must be stored before the flags. The response is one 64-bit value with the
            // word in the low half and the flags from bit 32 up, so assigning the word afterwards
            // would wipe the flags.
            s->response = it->second.word;
            s->setResponseFlags(it->second.flags);
        }
    }
    cache::gcache_engine& engine;
    std::map<uint32_t, answer_t> answers;
    std::vector<uint32_t> asked;
    // One pair per call, at the same index as the port in asked, so listsWhenAsked[1] belongs to
    // the second port asked and not to port 1 as such.
    std::vector<std::pair<uint32_t, uint32_t>> listsWhenAsked; // (dirty, clean) list sizes
    int debugCalls = 0;
};

// A snoop of op over the non-secure line at 0x1000, its data in line.
cache::upstream_snoop_t line_snoop(ACE::ace_operation_t op, uint8_t* line)
{
    // Both ends of the range are inclusive: 0x1000 to 0x103F is 64 bytes, so the caller's line
    // must have room for 64 and live as long as the snoop, which keeps just the pointer. The top
    // bit of each address marks it as non-secure.
    cache::upstream_snoop_t snoop;
    snoop.request.operation = op;
    snoop.request.data = line;
    snoop.request.first = 0x8000000000001000ull;
    snoop.request.last = 0x800000000000103Full;
    return snoop;
}

// Port p is bit p % 64 of word p / 64: port 70 is bit 6 of word 1, and port 511 is bit 63 of word
// 7. There is no range check, so callers must pass ports that the set has words for.
cache::port_set_t ports_of(std::initializer_list<uint32_t> list)
{
    cache::port_set_t s;
    for (uint32_t p : list)
        s.words[p / 64] |= 1ull << (p % 64);
    return s;
}

// Each row runs once with the function object alone and once with the plain hand-over bound too,
// and both must give the same outcome. The return value is 1 for a walk that ends without an
// error, even one with no ports, and 2 when a port answers with Error.
TEST(SnoopBroadcast, PortsInOrderAnswersMergedAndTheStopRules)
{
    struct Case
    {
        const char* what;
        ACE::ace_operation_t op;
        std::vector<uint32_t> targets;
        std::map<uint32_t, answer_t> answers;
        // The ports expected to be called, in order. It is shorter than targets when a stop rule
        // ends the walk, and the ports not reached are then the ones listed in left.
        std::vector<uint32_t> asked;
        uint8_t flags;
        uint32_t word;
        uint32_t result;
        std::vector<uint32_t> left; // bits still set in the consumed set
    };
    // Take "read goes on without data": port 1 answers IsShared with no data, so ReadOnce moves
    // on; port 3 gives data and ends the walk; port 4 is not called and stays in the set. The
    // merged flags are D | S and the word is 0x22, since port 1 gave zero.
    const Case cases[] = {
        {"read stops at data", ACE::ReadShared, {0, 3}, {{0, {D | S, 0x11}}}, {0}, D | S, 0x11, 1, {3}},
        {"read goes on without data", ACE::ReadOnce, {1, 3, 4}, {{1, {S, 0}}, {3, {D, 0x22}}}, {1, 3}, D | S, 0x22, 1,
         {4}},
        {"clean-invalid never stops on data", ACE::CleanInvalid, {0, 1, 2}, {{1, {D | P, 0x33}}}, {0, 1, 2}, D | P,
         0x33, 1, {}},
        {"clean-shared stops on pass-dirty", ACE::CleanShared, {0, 1, 2}, {{0, {D, 0}}, {1, {D | P, 0}}}, {0, 1},
         D | P, 0, 1, {2}},
        {"was-unique stops any walk", ACE::MakeInvalid, {2, 5, 7}, {{5, {U, 0}}}, {2, 5}, U, 0, 1, {7}},
        {"last non-zero word wins", ACE::CleanInvalid, {0, 1}, {{0, {0, 0x11}}, {1, {0, 0x22}}}, {0, 1}, 0, 0x22, 1, {}},
        {"a zero word keeps the earlier one", ACE::CleanInvalid, {0, 1}, {{0, {0, 0x11}}, {1, {0, 0}}}, {0, 1}, 0,
         0x11, 1, {}},
        {"an error after data ends it", ACE::ReadUnique, {1, 2, 3}, {{1, {D | S, 0}}, {2, {E, 0}}}, {1, 2}, D | S | E,
         0, 2, {3}},
        {"no ports", ACE::ReadShared, {}, {}, {}, 0, 0, 1, {}},
        {"ports above 64", ACE::CleanInvalid, {3, 70, 511}, {{511, {S, 0x5}}}, {3, 70, 511}, S, 0x5, 1, {}},
    };
    for (const Case& k : cases)
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(testing::Message() << k.what << (plain ? ", plain hand-over" : ""));
        // Each run gets a new engine, so latencies, registrations and bound hand-overs cannot leak
        // from one row into the next. init comes before Ports, whose constructor sets up the
        // upstream side.
        cache::GCache<policy> engine;
        engine.init("top.ic", 64, nullptr, "off");
        Ports ports(engine, plain);
        ports.answers = k.answers;
        engine.latencies().set_latency(cache::snoop_issue_latency, 5);
        cache::upstream_snoop_t snoop;
        snoop.request.operation = k.op;
        cache::port_set_t set;
        for (uint32_t p : k.targets)
            set.words[p / 64] |= 1ull << (p % 64);
        // The set is consumed by the walk: a port's bit is cleared when it is asked. A caller that
        // needs the targets afterwards has to pass a copy.
        EXPECT_EQ(engine.snoop_upstream_ports(snoop, set), k.result);
        EXPECT_EQ(ports.asked, k.asked);
        EXPECT_EQ(snoop.crresp(), k.flags);
        EXPECT_EQ(snoop.response_word(), k.word);
        // Latency is charged per port asked, not per target. The row with targets 1, 3 and 4 that
        // stops at port 3 costs 2 * 5 = 10, not 15.
        EXPECT_EQ(snoop.transaction_latency, 5u * k.asked.size());
        // All 512 bits are compared, so a bit set by mistake outside the targets is caught as well
        // as one left behind. The assertion ends the test at the first wrong port instead of
        // reporting hundreds.
        for (uint32_t p = 0; p < 512; ++p) {
            const bool left = std::find(k.left.begin(), k.left.end(), p) != k.left.end();
            ASSERT_EQ(set.contains(p), left) << "port " << p;
        }
        EXPECT_EQ(snoop.buffer.registration(), 0) << "unregistered when the walk ends";
        EXPECT_EQ(ports.debugCalls, 0);
    }
}

// A set of one port: that port alone is asked (in the debug behaviour for a debug snoop), its
// answer merged with what the snoop held, dirty data drops the tag holder, an error gives 2; a
// second port anywhere in the set, even past the first 64, is asked as well.
TEST(SnoopBroadcast, ALonePortIsAskedAloneAndASecondPortAnywhereToo)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> targets;
        std::map<uint32_t, answer_t> answers;
        std::vector<uint32_t> asked;
        uint8_t flags; // with the S the snoop held before
        uint32_t word;
        uint32_t result;
        // The tag holder is dropped when DataTransfer and PassDirty come together. Either flag
        // alone keeps it, as the "clean data" and "pass-dirty without data" rows show.
        bool holderDropped;
    };
    // The last three rows start with a silent port 3 and let a second port answer from word 1,
    // word 7 or word 0. Treating the set as a lone port after looking at its first word would miss
    // ports 70 and 511 and fail the comparison of asked.
    const Case cases[] = {
        {"silent", {5}, {}, {5}, S, 0x99, 1, false},
        {"clean data", {5}, {{5, {D, 0x44}}}, {5}, D | S, 0x44, 1, false},
        {"dirty data", {0}, {{0, {D | P, 0x55}}}, {0}, D | P | S, 0x55, 1, true},
        {"pass-dirty without data keeps the holder", {63}, {{63, {P, 0}}}, {63}, P | S, 0x99, 1, false},
        {"error", {2}, {{2, {E, 0}}}, {2}, E | S, 0x99, 2, false},
        {"alone above 64", {70}, {{70, {D, 0x66}}}, {70}, D | S, 0x66, 1, false},
        {"a second port past 64", {3, 70}, {{70, {D, 0x77}}}, {3, 70}, D | S, 0x77, 1, false},
        {"a second port in the last word", {3, 511}, {{511, {U, 0}}}, {3, 511}, U | S, 0x99, 1, false},
        {"a second port in the first word", {3, 4}, {{4, {D, 0x88}}}, {3, 4}, D | S, 0x88, 1, false},
    };
    // Only the address of this variable matters: it stands for a tag holder, and the checks
    // compare the pointer without reading the value.
    int holder = 0;
    for (const Case& k : cases)
        for (const bool debug : {false, true})
            for (const bool plain : {false, true}) {
                SCOPED_TRACE(testing::Message() << k.what << (debug ? ", debug" : "") << (plain ? ", plain" : ""));
                cache::GCache<policy> engine;
                engine.init("top.ic", 64, nullptr, "off");
                Ports ports(engine, plain);
                ports.answers = k.answers;
                engine.latencies().set_latency(cache::snoop_issue_latency, 5);
                uint8_t line[64] = {};
                cache::upstream_snoop_t snoop = line_snoop(ACE::CleanInvalid, line);
                // The snoop starts out as if an earlier step had already merged an answer of S
                // with word 0x99. The "silent" row must hand exactly that back, and "clean data"
                // must end with D | S and 0x44, because a non-zero word replaces the older one.
                snoop.target_flag = S;
                snoop.target_word = 0x99;
                snoop.metadata = &holder;
                snoop.metadata_word = 7;
                cache::port_set_t set;
                for (uint32_t p : k.targets)
                    set.words[p / 64] |= 1ull << (p % 64);
                // The debug walk must merge, charge latency and drop the holder just as the
                // ordinary one does. What differs here is the debug argument each port receives,
                // counted in debugCalls.
                const uint32_t result =
                    debug ? engine.debug_snoop_upstream_ports(snoop, set) : engine.snoop_upstream_ports(snoop, set);
                EXPECT_EQ(result, k.result);
                EXPECT_EQ(ports.asked, k.asked);
                EXPECT_EQ(ports.debugCalls, debug ? int(k.asked.size()) : 0);
                EXPECT_EQ(snoop.crresp(), k.flags);
                EXPECT_EQ(snoop.response_word(), k.word);
                // The merged answer has to stand in two places after the walk: in the request,
                // read by crresp() and response_word(), and in target_flag and target_word, which
                // a later step would merge onto.
                EXPECT_EQ(snoop.target_flag, k.flags);
                EXPECT_EQ(snoop.target_word, k.word);
                EXPECT_EQ(snoop.transaction_latency, 5u * k.asked.size());
                EXPECT_EQ(snoop.metadata, k.holderDropped ? nullptr : &holder);
                EXPECT_EQ(snoop.metadata_word, k.holderDropped ? 0u : 7u);
                // The set ends empty even in the "error" row. Port 2 was asked, so its bit is gone
                // although the walk returned 2.
                EXPECT_TRUE(set.empty());
                EXPECT_EQ(snoop.buffer.registration(), 0);
                EXPECT_TRUE(engine.inflight_lists().dirty.empty());
                EXPECT_TRUE(engine.inflight_lists().clean.empty());
            }
}

// A lone port under every state the snoop may hold when it is asked: an answer merged before or
// none, a snoop latency or none, returned data registered by an earlier step or not. The request
// ends holding the merged answer (nothing when neither side answered), the latency is added once,
// the registration is let go, whether the port answers or stays silent.
TEST(SnoopBroadcast, ALonePortKeepsEveryRuleWhateverTheSnoopHeldBefore)
{
    // Five independent conditions give 32 combinations over the single port 6. They are crossed in
    // full because a path for a lone port could skip a step that matters for just one mixture,
    // such as a silent port with data already registered.
    for (const bool answers : {false, true})
        for (const bool mergedBefore : {false, true})
            for (const uint64_t latency : {0u, 7u})
                for (const bool registered : {false, true})
                    for (const bool debug : {false, true}) {
                        SCOPED_TRACE(testing::Message() << (answers ? "answers" : "silent")
                                                        << (mergedBefore ? ", merged before" : "") << ", latency "
                                                        << latency << (registered ? ", registered" : "")
                                                        << (debug ? ", debug" : ""));
                        cache::GCache<policy> engine;
                        engine.init("top.ic", 64, nullptr, "off");
                        Ports ports(engine, true);
                        if (answers)
                            ports.answers[6] = {S, 0x42};
                        engine.latencies().set_latency(cache::snoop_issue_latency, latency);
                        uint8_t line[64] = {};
                        cache::upstream_snoop_t snoop = line_snoop(ACE::CleanInvalid, line);
                        // Starting from 100 tells adding from assigning: the total must be 107
                        // with a latency of 7 and remain 100 with none.
                        snoop.transaction_latency = 100;
                        if (mergedBefore) {
                            snoop.target_flag = D;
                            snoop.target_word = 0x99;
                        }
                        if (registered)
                            snoop.buffer.track(engine.inflight_lists(), line, {snoop.request.first, snoop.request.last});
                        // Confirms the setup before the walk. Without it, the later check that the
                        // registration is 0 could pass although nothing had been registered to let
                        // go.
                        ASSERT_EQ(snoop.buffer.registration() != 0, registered);
                        cache::port_set_t set = ports_of({6});
                        const uint32_t result =
                            debug ? engine.debug_snoop_upstream_ports(snoop, set) : engine.snoop_upstream_ports(snoop, set);
                        EXPECT_EQ(result, 1u);
                        EXPECT_EQ(ports.asked, std::vector<uint32_t>{6});
                        // The flags are united while the word is replaced. With D and 0x99 held
                        // before and S and 0x42 answered, the result is D | S and 0x42; a silent
                        // port leaves D and 0x99; with neither side answering, both are zero.
                        const uint8_t flags = uint8_t((answers ? S : 0) | (mergedBefore ? D : 0));
                        const uint32_t word = answers ? 0x42u : mergedBefore ? 0x99u : 0u;
                        EXPECT_EQ(snoop.crresp(), flags);
                        EXPECT_EQ(snoop.response_word(), word);
                        // Checks the whole 64-bit response rather than its two halves through
                        // accessors, so stray bits outside the word and the flags would show too.
                        EXPECT_EQ(snoop.request.response, uint64_t(word) | uint64_t(flags) << 32);
                        EXPECT_EQ(snoop.target_flag, flags);
                        EXPECT_EQ(snoop.target_word, word);
                        EXPECT_EQ(snoop.transaction_latency, 100u + latency);
                        EXPECT_EQ(snoop.buffer.registration(), 0);
                        EXPECT_TRUE(engine.inflight_lists().clean.empty());
                        EXPECT_TRUE(set.empty());
                    }
}

// The stop rule of each kind over ports 0 and 1 whose port 0 answers as given: data ends the read
// kinds and the debug read, PassDirty ends CleanShared, WasUnique and Error end every kind; the
// other kinds ask both ports.
TEST(SnoopBroadcast, StopRulesByKind)
{
    using Op = ACE::ace_operation_t;
    // For these kinds one copy of the data is enough, so DataTransfer ends the walk with or
    // without PassDirty. IsShared or PassDirty without data brings nothing to return, and the next
    // port must still be asked.
    const Op stopsOnData[] = {ACE::ReadOnce, ACE::ReadClean, ACE::ReadShared, ACE::ReadNotSharedDirty,
                              ACE::DebugRead};
    // ReadUnique belongs here and not with the reads above: every other copy has to go, so data
    // from one port does not settle the matter for the rest. The same holds for the invalidating
    // and make-unique kinds.
    const Op asksAll[] = {ACE::ReadNoSnoop, ACE::ReadUnique, ACE::CleanInvalid, ACE::MakeInvalid,
                          ACE::CleanUnique, ACE::MakeUnique, ACE::DebugWrite};
    struct Case
    {
        Op op;
        uint8_t first; // port 0's answer
        bool stops;
    };
    std::vector<Case> cases;
    for (Op op : stopsOnData) {
        cases.push_back({op, D, true});
        cases.push_back({op, D | P, true});
        cases.push_back({op, S, false});
        cases.push_back({op, P, false});
    }
    for (Op op : asksAll) {
        cases.push_back({op, D, false});
        cases.push_back({op, D | P, false});
    }
    // CleanShared turns the rule for reads round: PassDirty ends the walk even without data, while
    // clean data alone does not, since a dirty copy may still sit in a later port.
    cases.push_back({ACE::CleanShared, D | P, true});
    cases.push_back({ACE::CleanShared, P, true});
    cases.push_back({ACE::CleanShared, D, false});
    // WasUnique and Error are tried on kinds from each group above, including ones that data does
    // not stop, to show that these two flags do not depend on the operation.
    for (Op op : {ACE::ReadNoSnoop, ACE::ReadShared, ACE::CleanShared, ACE::CleanInvalid, ACE::MakeInvalid,
                  ACE::DebugWrite}) {
        cases.push_back({op, U, true});
        cases.push_back({op, E, true});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << ACE::operationName(k.op) << " first answer " << int(k.first));
        cache::GCache<policy> engine;
        engine.init("top.ic", 64, nullptr, "off");
        Ports ports(engine);
        ports.answers = {{0, {k.first, 0}}, {1, {0, 0}}};
        cache::upstream_snoop_t snoop;
        snoop.request.operation = k.op;
        cache::port_set_t set = ports_of({0, 1});
        // DebugRead and DebugWrite rows also go through the ordinary walk here. The stop rule
        // follows the operation in the request, not which of the two walk functions was called.
        const uint32_t result = engine.snoop_upstream_ports(snoop, set);
        EXPECT_EQ(ports.asked, (k.stops ? std::vector<uint32_t>{0} : std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(result, (k.first & E) ? 2u : 1u);
        // Port 1, when it is asked, writes a zero response over the request. The first answer must
        // still come out unchanged, so the walk has to keep the merged flags apart from the
        // request it hands to each port.
        EXPECT_EQ(snoop.crresp(), k.first);
    }
}

TEST(SnoopBroadcast, ReturnedDataIsRegisteredWhileFurtherPortsRemain)
{
    struct Case
    {
        const char* what;
        ACE::ace_operation_t op;
        std::map<uint32_t, answer_t> answers;
        bool debug;
        // (dirty, clean) list sizes when ports 1 and 2 are asked
        std::pair<uint32_t, uint32_t> atPort1, atPort2;
        // False whenever dirty data came from any port. This holds even where nothing is
        // registered, as with a debug write or data from the last port: dropping the holder does
        // not depend on the listing.
        bool metadataKept;
    };
    // In "clean then dirty", port 0 gives D, so port 1 sees (0, 1); port 1 gives D | P, so the
    // entry moves and port 2 sees (1, 0). The opposite order stays at (1, 0), because a later
    // clean answer does not make dirty data clean.
    const Case cases[] = {
        {"dirty data from port 0: on the dirty list", ACE::CleanInvalid, {{0, {D | P, 0}}}, false, {1, 0}, {1, 0},
         false},
        {"clean data from port 0: on the clean list", ACE::CleanInvalid, {{0, {D, 0}}}, false, {0, 1}, {0, 1}, true},
        {"clean then dirty: moved to the dirty list", ACE::CleanInvalid, {{0, {D, 0}}, {1, {D | P, 0}}}, false,
         {0, 1}, {1, 0}, false},
        {"dirty then clean: stays dirty", ACE::CleanInvalid, {{0, {D | P, 0}}, {1, {D, 0}}}, false, {1, 0}, {1, 0},
         false},
        {"a debug write never registers", ACE::DebugWrite, {{0, {D | P, 0}}}, true, {0, 0}, {0, 0}, false},
        {"data from the last port: nothing left to ask", ACE::CleanInvalid, {{2, {D | P, 0}}}, false, {0, 0}, {0, 0},
         false},
    };
    for (const Case& k : cases)
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(testing::Message() << k.what << (plain ? ", plain hand-over" : ""));
        cache::GCache<policy> engine;
        engine.init("top.ic", 64, nullptr, "off");
        Ports ports(engine, plain);
        ports.answers = k.answers;
        uint8_t line[64] = {};
        cache::upstream_snoop_t snoop = line_snoop(k.op, line);
        int holder = 0;
        snoop.metadata = &holder;
        snoop.metadata_result = &holder;
        cache::port_set_t set = ports_of({0, 1, 2});
        if (k.debug)
            engine.debug_snoop_upstream_ports(snoop, set);
        else
            engine.snoop_upstream_ports(snoop, set);
        // This has to be an assertion that stops the test: the next checks index listsWhenAsked at
        // 1 and 2, which exist only if all three ports were called.
        ASSERT_EQ(ports.asked, (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(ports.debugCalls, k.debug ? 3 : 0);
        EXPECT_EQ(ports.listsWhenAsked[1], k.atPort1);
        EXPECT_EQ(ports.listsWhenAsked[2], k.atPort2);
        EXPECT_EQ(snoop.metadata != nullptr, k.metadataKept);
        // Dirty data clears metadata alone. metadata_result was set to the same address and must
        // survive the walk in every row.
        EXPECT_EQ(snoop.metadata_result, &holder);
        EXPECT_EQ(snoop.buffer.registration(), 0);
        EXPECT_TRUE(engine.inflight_lists().dirty.empty());
        EXPECT_TRUE(engine.inflight_lists().clean.empty());
    }
    // Ports in more than one word of the set: data from the last port of a word is registered
    // while a later word still holds a port, and not when none does.
    struct Spread
    {
        const char* what;
        std::vector<uint32_t> targets;
        uint32_t handing; // the port answering with dirty data
        std::vector<std::pair<uint32_t, uint32_t>> lists; // (dirty, clean) when each port is asked
    };
    // Ports 64, 200 and 511 lie in words 1, 3 and 7. Port 64 hands over dirty data, so the entry
    // must be listed across the empty word 2 and stay listed until 511 has been asked. The first
    // pair of each row is (0, 0), as no port has answered yet.
    const Spread spread[] = {
        {"63 then 64", {63, 64}, 63, {{0, 0}, {1, 0}}},
        {"5 then 511", {5, 511}, 5, {{0, 0}, {1, 0}}},
        {"64 then 200 then 511", {64, 200, 511}, 64, {{0, 0}, {1, 0}, {1, 0}}},
        {"the last of three words", {1, 70, 130}, 130, {{0, 0}, {0, 0}, {0, 0}}},
        {"the last port of word 0, none beyond", {2, 63}, 63, {{0, 0}, {0, 0}}},
    };
    for (const Spread& k : spread) {
        SCOPED_TRACE(k.what);
        cache::GCache<policy> engine;
        engine.init("top.ic", 64, nullptr, "off");
        Ports ports(engine);
        ports.answers = {{k.handing, {D | P, 0}}};
        uint8_t line[64] = {};
        cache::upstream_snoop_t snoop = line_snoop(ACE::CleanInvalid, line);
        cache::port_set_t set;
        for (uint32_t p : k.targets)
            set.add(p);
        engine.snoop_upstream_ports(snoop, set);
        EXPECT_EQ(ports.asked, k.targets);
        EXPECT_EQ(ports.listsWhenAsked, k.lists);
        EXPECT_TRUE(set.empty());
        EXPECT_TRUE(engine.inflight_lists().dirty.empty());
    }
    // The registered view is the snoop's data over its range.
    cache::GCache<policy> engine;
    engine.init("top.ic", 64, nullptr, "off");
    Ports ports(engine);
    ports.answers = {{0, {D | P, 0}}};
    uint8_t line[64] = {};
    cache::upstream_snoop_t snoop = line_snoop(ACE::CleanInvalid, line);
    cache::port_set_t set = ports_of({0, 1});
    // Replaces the hand-over that Ports bound, so that the snoop's own buffer can be inspected
    // from inside the call for port 1, while the walk is still running. An ASSERT in here leaves
    // the lambda, not the test.
    engine.upstream().snoop_port = [&](uint32_t i, ACE::SnoopRequest* s, bool) {
        if (i == 0) {
            s->setResponseFlags(D | P);
            return;
        }
        ASSERT_EQ(snoop.buffer.situation, 'u');
        const cache::data_view_t v = snoop.buffer.view_for_reading();
        // The view must point at the caller's line itself, so a master reading it meets the bytes
        // port 0 wrote. Its range is the request's range with the non-secure bit kept and the last
        // byte included.
        EXPECT_EQ(v.data, line);
        EXPECT_EQ(v.range.lo, 0x8000000000001000ull);
        EXPECT_EQ(v.range.hi, 0x800000000000103Full);
    };
    engine.snoop_upstream_ports(snoop, set);
    EXPECT_EQ(snoop.buffer.situation, 'x');
}

// Before any master is bound the walk still goes over its set: each port costs its latency, none
// answers, nothing is listed.
TEST(SnoopBroadcast, AWalkWithNoHandOverBoundAsksNoMaster)
{
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug" : "not debug");
        cache::GCache<policy> engine;
        engine.init("top.ic", 64, nullptr, "off");
        engine.upstream().init(8);
        engine.latencies().set_latency(cache::snoop_issue_latency, 5);
        cache::upstream_snoop_t snoop;
        snoop.request.operation = ACE::CleanInvalid;
        // A leftover value in the response must not pass for an answer. The walk ends by storing
        // the merged result, which is empty here, so 0x1234 has to become 0.
        snoop.request.response = 0x1234;
        cache::port_set_t set = ports_of({0, 3, 70});
        const uint32_t result =
            debug ? engine.debug_snoop_upstream_ports(snoop, set) : engine.snoop_upstream_ports(snoop, set);
        EXPECT_EQ(result, 1u);
        // Three ports at 5 each, although no master could be called. Port 70 shows that the second
        // word of the set is walked too.
        EXPECT_EQ(snoop.transaction_latency, 15u);
        EXPECT_EQ(snoop.request.response, 0u) << "no answer merged";
        EXPECT_TRUE(set.empty());
        EXPECT_TRUE(engine.inflight_lists().dirty.empty());
    }
}

// select_snoop_targets leaves the ports to ask in snoop.targets and returns whether there are any.
// With ports 3 and 4 enabled and 3 asking, bit 4 remains, which is 0x10.
TEST(SnoopBroadcast, TargetsAreTheSnoopedPortsButTheRequester)
{
    cache::GCache<policy> engine;
    engine.init("top.ic", 64, nullptr, "off");
    engine.upstream().init(8);
    engine.upstream().snoop_targets = ports_of({3, 4});
    cache::upstream_snoop_t snoop;
    snoop.requester_port = 3;
    EXPECT_TRUE(engine.select_snoop_targets(snoop));
    EXPECT_EQ(snoop.targets.words[0], 0x10u);
    snoop.requester_port = 4;
    engine.upstream().snoop_targets = ports_of({4});
    EXPECT_FALSE(engine.select_snoop_targets(snoop));
    // kNoPort stands for a snoop with no requesting port. Nothing is taken out of the set, so port
    // 4, which was excluded a moment ago as the requester, is a target again.
    snoop.requester_port = cache::kNoPort;
    EXPECT_TRUE(engine.select_snoop_targets(snoop));
}

// The coherent masters on the interconnect's ports 3 and 4: each answers with its own flags.
struct Coherent : pv::pvbusmaster_t::device_if
{
    // The index is the number each master was given in initDefault, which the tests keep equal to
    // its upstream port. Port 3 reports a shared copy without data, so a shareable read has to go
    // on to port 4 for the line.
    void aceSnoopRequest(int32_t index, ACE::SnoopRequest* s) override
    {
        calls.push_back(index);
        s->setResponseFlags(index == 3 ? S : D | S);
        // A snoop may arrive without a data buffer, hence the null check. The range is inclusive,
        // so its length is last - first + 1, 64 bytes for a whole line.
        if (index == 4 && s->data != nullptr)
            std::memset(s->data, 0xC4, s->last - s->first + 1);
    }
    void debugACESnoopRequest(int32_t index, ACE::SnoopRequest*) override { debugCalls.push_back(index); }
    std::vector<int32_t> calls, debugCalls;
};

struct Owner : mn::Component
{
    // A component without a parent that serves as the owner of the test's masters. It is declared
    // before them in each test, so it is destroyed after them.
    Owner() : mn::Component("top:masters", nullptr) {}
};

TEST(SnoopBroadcast, TheInterconnectSnoopsItsEnabledCoherentPortsThroughTheirMasters)
{
    LatticeInterconnect::construction_values_t v;
    v.cache_line_length_in_bytes = 64;
    std::unique_ptr<LatticeInterconnect::Cache> ic(LatticeInterconnect_create("top.ic", nullptr, v, 8, 8));
    Owner owner;
    Coherent coherent;
    pv::pvbusmaster_t masters[5];
    for (int32_t i = 0; i < 5; ++i) {
        // Only ports 3 and 4 get a device that can answer snoops. The others are plain requesters,
        // and the tests do not enable snooping for them.
        masters[i].initDefault(i, "m", &owner, i >= 3 ? &coherent : nullptr);
        masters[i].connect(ic->findPortIndexed("upstream", i));
    }
    ic->run_simulation_reset(0);
    cache::gcache_engine& engine = ic->engine();
    cache::upstream_snoop_t snoop;
    snoop.request.operation = ACE::CleanInvalid;
    snoop.requester_port = 0;
    EXPECT_FALSE(engine.select_snoop_targets(snoop)) << "nothing is snooped before the register file says so";
    ic->control().setSnoopEnable(3, true);
    ic->control().setSnoopEnable(4, true);
    ASSERT_TRUE(engine.select_snoop_targets(snoop));
    // Works on a copy, as the walk clears the bits of the set it is given while snoop.targets
    // should keep the selection.
    cache::port_set_t set = snoop.targets;
    EXPECT_EQ(engine.snoop_upstream_ports(snoop, set), 1u);
    EXPECT_EQ(coherent.calls, (std::vector<int32_t>{3, 4}));
    // Port 3 gave S and port 4 gave D | S, and the union is D | S. CleanInvalid does not stop at
    // data or a shared copy, so both masters were called.
    EXPECT_EQ(snoop.crresp(), D | S);
    // A debug read from port 4 asks only port 3, through its debug behaviour.
    cache::upstream_snoop_t debug;
    debug.request.operation = ACE::DebugRead;
    debug.requester_port = 4;
    ASSERT_TRUE(engine.select_snoop_targets(debug));
    set = debug.targets;
    engine.debug_snoop_upstream_ports(debug, set);
    EXPECT_EQ(coherent.debugCalls, (std::vector<int32_t>{3}));
}

// A request of the given form over the line at 0x4000 (non-secure), from port 2.
struct RequestAt
{
    // The members point at one another: piece.access at access, and r.transaction at fa or piece.
    // An object of this type must therefore not be copied or moved. The engine needs its line
    // length set beforehand, because the tag key is computed from its line mask.
    RequestAt(cache::gcache_engine& engine, cache::request_form_t form, uint32_t shareability, uint64_t latency)
    {
        // The latency travels in the access's user data, where a read finds it through its piece.
        // Two beats of 2^3 bytes make 16 bytes, matching the range 0x4010 to 0x401F below.
        access.userData = latency;
        access.beatLog2 = 3;
        access.beatCount = 2;
        piece.address = 0x4010;
        piece.access = &access;
        // The shareability goes in from bit 8 up. Bit 17 marks the request as exclusive, set every
        // time so that the tests can see it removed from what is sent downstream.
        piece.attributes.flags = pv::MemoryAttributes::kNonSecure | 0xFF | (shareability << 8) | (1u << 17);
        fa.attributes = piece.attributes;
        fa.address = 0x4010;
        r.form = form;
        // The form tells the engine which type lies behind this untyped pointer, so the two must
        // be chosen together.
        r.transaction = form == cache::form_far_atomic ? static_cast<void*>(&fa) : static_cast<void*>(&piece);
        r.attributes = piece.attributes;
        r.port = 2;
        r.operation = ACE::ReadShared;
        r.range = {cache::make_ns_addr(0x4010, 1), cache::make_ns_addr(0x401F, 1)};
        r.key = cache::tag_key_for(0x4010, r.attributes.flags, r.attributes.flags, engine.geometry().line_mask);
        r.entry = 0;
    }
    pv::bus_access_t access;
    cache::line_piece_t piece;
    cache::far_atomic_access_t fa;
    cache::request_t r;
};

TEST(SnoopFill, SnoopRequestsMissDescriptorsAndDownstreamRequestsFromARequest)
{
    cache::GCache<policy> engine;
    engine.init("top.ic", 64, nullptr, "off");
    ASSERT_EQ(engine.configure_entries(1, 1, 32), "");
    int holder = 0;

    // Snoop requests: range, shareability, causing operation, latency by form, requester.
    {
        RequestAt read(engine, cache::form_read, 2, 77);
        cache::upstream_snoop_t s;
        uint8_t data[64];
        engine.fill_snoop_request(read.r, ACE::ReadShared, data, read.r.range, s, &holder, 9);
        EXPECT_EQ(s.request.operation, ACE::ReadShared);
        EXPECT_EQ(s.request.data, data);
        EXPECT_EQ(s.request.first, read.r.range.lo);
        EXPECT_EQ(s.request.last, read.r.range.hi);
        EXPECT_EQ(s.request.domain, 2);
        EXPECT_EQ(s.request.causingOperation, ACE::ReadShared);
        EXPECT_EQ(s.transaction_latency, 77u);
        EXPECT_EQ(s.metadata, &holder);
        EXPECT_EQ(s.metadata_result_word, 9u);
        EXPECT_EQ(s.requester_port, 2u);

        RequestAt atomic(engine, cache::form_far_atomic, 2, 77);
        cache::miss_descriptor_t nested;
        // A range whose low end is above its high end is empty. The snoop request must then carry
        // first 1 and last 0 whatever the numbers were, while the descriptor's downstream range
        // keeps 0x5000 and 0x4000.
        const cache::ns_addr_range_t reversed{0x5000, 0x4000};
        engine.fill_snoop_request(atomic.r, ACE::DebugWrite, nullptr, reversed, nested, nullptr, 0);
        EXPECT_EQ(nested.snoop.transaction_latency, 0u) << "a far atomic carries no latency word";
        EXPECT_EQ(nested.snoop.request.first, 1u);
        EXPECT_EQ(nested.snoop.request.last, 0u);
        EXPECT_EQ(nested.down.range.lo, 0x5000u) << "the descriptor keeps the range as given";
        EXPECT_EQ(nested.down.range.hi, 0x4000u);
    }

    // Miss descriptors by shareability.
    struct Case
    {
        uint32_t shareability;
        ACE::ace_operation_t down, snoop;
        uint32_t beats;
    };
    // Shareability 0 turns the downstream operation into ReadNoSnoop and asks no upstream port; 1
    // and 2 use the operations passed in; 3 produces no request at all. Eight beats of 8 bytes
    // cover the 64-byte line.
    for (const Case k : {Case{0, ACE::ReadNoSnoop, ACE::NoOperation, 8}, Case{1, ACE::ReadUnique, ACE::ReadUnique, 8},
                         Case{2, ACE::ReadUnique, ACE::ReadUnique, 8}, Case{3, ACE::NoOperation, ACE::NoOperation, 0}}) {
        SCOPED_TRACE(testing::Message() << "shareability " << k.shareability);
        RequestAt read(engine, cache::form_read, k.shareability, 5);
        cache::miss_descriptor_t miss;
        const uint32_t before = engine.stats().miss_descriptors;
        engine.fill_miss_descriptor(read.r, miss, &holder, 1, ACE::ReadUnique, ACE::ReadUnique);
        EXPECT_EQ(engine.stats().miss_descriptors, before + 1);
        EXPECT_EQ(miss.down.operation, k.down);
        EXPECT_EQ(miss.snoop.request.operation, k.snoop);
        EXPECT_EQ(miss.down.log2_beat, 3);
        EXPECT_EQ(miss.down.beats, k.beats);
        // With shareability 3 the counter still goes up, but the descriptor stays empty, so the
        // checks on its range, view and snoop below do not apply.
        if (k.shareability == 3) {
            EXPECT_TRUE(miss.down.range.empty());
            continue;
        }
        // The request covers 0x4010 to 0x401F, but a miss fetches the whole line, so the range
        // widens to 0x4000 to 0x403F. The data goes straight into the RAM of entry 0, the entry
        // named in the request.
        EXPECT_EQ(miss.down.range.lo, cache::make_ns_addr(0x4000, 1));
        EXPECT_EQ(miss.down.range.hi, cache::make_ns_addr(0x403F, 1));
        EXPECT_EQ(miss.down.attributes.flags & (1u << 17), 0u) << "not exclusive below";
        EXPECT_EQ(miss.down.view.data, engine.ram().data(0));
        EXPECT_EQ(miss.shareability, k.shareability);
        EXPECT_EQ(miss.snoop.transaction_latency, 5u);
        EXPECT_EQ(miss.snoop.metadata, &holder);
        if (k.shareability != 0) {
            EXPECT_EQ(miss.snoop.request.data, engine.ram().data(0));
            EXPECT_EQ(miss.snoop.request.first, miss.down.range.lo);
            EXPECT_EQ(miss.snoop.requester_port, 2u);
        } else {
            EXPECT_EQ(miss.snoop.requester_port, cache::kNoPort);
        }
    }

    // Downstream requests: maintenance bit by operation, tag bit by holder; beats of a 2048-byte line.
    for (const auto& k : {std::make_tuple(ACE::CleanInvalid, true, 1u << 19 | 1u << 25),
                          std::make_tuple(ACE::ReadNoSnoop, false, 0u)}) {
        RequestAt read(engine, cache::form_read, 2, 0);
        // Bits 19 and 25 are both set on the request, and RequestAt has set bit 17. CleanInvalid
        // with a holder keeps 19 and 25; ReadNoSnoop without one loses both; the exclusive bit 17
        // must be gone in either case.
        read.r.attributes.flags |= 1u << 19 | 1u << 25;
        cache::miss_descriptor_t miss;
        uint8_t data[64];
        engine.fill_downstream_request(read.r, std::get<0>(k), data, miss, std::get<1>(k) ? &holder : nullptr, 0);
        EXPECT_EQ(miss.down.attributes.flags & (1u << 19 | 1u << 25 | 1u << 17), std::get<2>(k));
        EXPECT_EQ(miss.snoop.request.operation, ACE::NoOperation);
        EXPECT_EQ(miss.snoop.request.data, data);
        EXPECT_EQ(miss.down.beats, 8u);
    }
    cache::GCache<policy> wide;
    wide.init("top.wide", 2048, nullptr, "off");
    ASSERT_EQ(wide.configure_entries(1, 1, 1), "");
    RequestAt big(wide, cache::form_read, 2, 0);
    cache::miss_descriptor_t miss;
    wide.fill_downstream_request(big.r, ACE::ReadShared, nullptr, miss, nullptr, 0);
    // 2048 bytes in beats of 8 make 256, one more than an 8-bit count can hold, so a narrower
    // field would turn this into 0.
    EXPECT_EQ(miss.down.beats, 256u);
    // The window decides the port.
    wide.select_downstream_port(miss);
    EXPECT_EQ(miss.down.port, 0u);
    // The window covers the line at 0x4000, so the same descriptor that went to port 0 now goes to
    // port 1. The selection reads the window at each call; the overload for a request records the
    // result in in_region instead.
    wide.routing().window_lo = 0x4000;
    wide.routing().window_hi = 0x4FFF;
    wide.select_downstream_port(miss);
    EXPECT_EQ(miss.down.port, 1u);
    wide.select_downstream_port(big.r);
    EXPECT_EQ(big.r.in_region, 1u);
}

// Masters on ports 3 and 4 for a maintenance or unique write from port 0: port 3 hands the line over
// dirty when told to; port 4, asked after it, holds nothing and reads the line by a debug read of
// its own through the interconnect while it is snooped.
struct HandOverThenLook : pv::pvbusmaster_t::device_if
{
    // Port 3 acts as a possible owner and port 4 as an observer. Port 4 starts its read from
    // inside the snoop callback, so the engine is entered a second time while the outer walk still
    // stands between ports.
    void aceSnoopRequest(int32_t index, ACE::SnoopRequest* s) override
    {
        if (index == 3) {
            if (dirty && s->data != nullptr) {
                std::memset(s->data, 0x5A, s->last - s->first + 1);
                s->setResponseFlags(D | P);
            } else {
                s->setResponseFlags(0);
            }
            return;
        }
        ++looked;
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kNonSecure | 0x2FF | pv::MemoryAttributes::kDebug;
        pv::access_head_t head;
        head.operation = ACE::DebugRead;
        pv::transaction_context_t context;
        uint8_t responses[8];
        context.data = seen;
        // Eight beats of 2^3 bytes fill the 64 bytes of seen exactly, with one response byte for
        // each beat.
        context.beats = 8;
        context.response = responses;
        context.log2BeatSize = 3;
        // The snoop's address carries the non-secure mark in its top bits, which a bus address
        // must not. The mask takes it off, and the security state travels in the attributes
        // instead.
        lookResult = masters[4].read(&a, &head, s->first & ACE::SnoopRequest::kAddressMask, &context);
        s->setResponseFlags(0);
    }
    // Port 3 gives nothing to a debug snoop, even when it held the line dirty. When port 4's debug
    // read returns 0x5A, the bytes must therefore have come from the in-flight list.
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest* s) override { s->setResponseFlags(0); }
    pv::pvbusmaster_t* masters = nullptr;
    bool dirty = false;
    int looked = 0;
    // Starts as a failure, so a look that did not take place cannot be taken for a successful one.
    pv::Tx_Result lookResult = pv::Tx_Result::ABORT;
    uint8_t seen[64] = {};
};

// The dirty data port 3 hands over is listed in flight while port 4 is still to be asked, so that
// port 4's own debug read of the line meets it rather than the stale copy below; once the walk
// ends the line goes below with the write merged.
TEST(SnoopBroadcast, DataHandedOverIsInFlightForTheMastersAskedAfterIt)
{
    struct Case
    {
        const char* what;
        ACE::ace_operation_t op;
        bool dirty;
        uint8_t seenByPort4; // every byte of port 4's debug read
        uint8_t below;       // every byte of the line below afterwards
    };
    // Three byte values tell the sources apart: 0x11 is memory, 0x5A is port 3's dirty data and
    // 0xC3 is the new write. In the dirty write-unique row port 4 must read 0x5A, as the write is
    // not merged yet, and memory must end with 0xC3, because the write covers all 64 bytes.
    const Case cases[] = {
        {"clean-invalid, port 3 dirty", ACE::CleanInvalid, true, 0x5A, 0x5A},
        {"write-unique, port 3 dirty", ACE::WriteUnique, true, 0x5A, 0xC3},
        {"clean-invalid, port 3 clean", ACE::CleanInvalid, false, 0x11, 0x11},
        {"write-unique, port 3 clean", ACE::WriteUnique, false, 0x11, 0xC3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LatticeInterconnect::construction_values_t v;
        v.cache_line_length_in_bytes = 64;
        std::unique_ptr<LatticeInterconnect::Cache> ic(LatticeInterconnect_create("top.ic", nullptr, v, 5, 1));
        std::unique_ptr<pv::BusSlave> memory(new pv::BusSlave("top.mem", nullptr, 0, 6, 0, 0));
        pv::BusSlaveControl memoryControl;
        memoryControl.connect(memory->findPort("control"));
        memoryControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        ic->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
        Owner owner;
        HandOverThenLook holders;
        pv::pvbusmaster_t masters[5];
        // holders reaches the masters through a plain pointer, so the array has to stay alive for
        // as long as snoops can arrive. Port 4 uses its own element to send the nested read.
        holders.masters = masters;
        holders.dirty = k.dirty;
        for (int32_t i = 0; i < 5; ++i) {
            masters[i].initDefault(i, "m", &owner, i >= 3 ? &holders : nullptr);
            masters[i].connect(ic->findPortIndexed("upstream", i));
        }
        ic->run_simulation_reset(0);
        // Snooping is enabled after the reset and for ports 3 and 4 alone. The walk goes in
        // increasing order, so port 3 has handed its data over before port 4 looks.
        ic->control().setSnoopEnable(3, true);
        ic->control().setSnoopEnable(4, true);
        // Written straight into the memory's storage, past the interconnect, so no cached or
        // in-flight state comes from the setup.
        std::memset(memory->getWriteStorage(0x6000, nullptr), 0x11, 64);

        const bool write = k.op == ACE::WriteUnique;
        uint8_t data[64];
        std::memset(data, write ? 0xC3 : 0, sizeof data);
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
        pv::access_head_t head;
        head.operation = k.op;
        pv::transaction_context_t context;
        uint8_t responses[8];
        context.data = data;
        context.beats = 8;
        context.response = responses;
        context.log2BeatSize = 3;
        // The maintenance operation is sent as a read, with a zeroed buffer that is not checked
        // afterwards; the unique write carries its 64 bytes of 0xC3.
        const pv::Tx_Result result =
            write ? masters[0].write(&a, &head, 0x6000, context) : masters[0].read(&a, &head, 0x6000, &context);
        ASSERT_EQ(result, pv::Tx_Result::OK);
        // Stops here if port 4 was not asked, since the contents of seen would mean nothing.
        ASSERT_EQ(holders.looked, 1) << "port 4 was asked once, after port 3";
        EXPECT_EQ(holders.lookResult, pv::Tx_Result::OK);
        EXPECT_EQ(std::vector<uint8_t>(holders.seen, holders.seen + 64), std::vector<uint8_t>(64, k.seenByPort4))
            << "port 4's read";
        const uint8_t* below = memory->getWriteStorage(0x6000, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(below, below + 64), std::vector<uint8_t>(64, k.below)) << "the line below";
        EXPECT_TRUE(ic->engine().inflight_lists().dirty.empty());
        EXPECT_TRUE(ic->engine().inflight_lists().clean.empty());
    }
}

TEST(SnoopBroadcast, AShareableReadThroughTheInterconnectIsServedByTheCacheThatHoldsTheLine)
{
    LatticeInterconnect::construction_values_t v;
    v.cache_line_length_in_bytes = 64;
    std::unique_ptr<LatticeInterconnect::Cache> ic(LatticeInterconnect_create("top.ic", nullptr, v, 8, 8));
    std::unique_ptr<pv::BusSlave> memory(new pv::BusSlave("top.mem", nullptr, 0, 6, 0, 0));
    pv::BusSlaveControl memoryControl;
    memoryControl.connect(memory->findPort("control"));
    memoryControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    ic->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
    Owner owner;
    Coherent coherent;
    pv::pvbusmaster_t masters[5];
    for (int32_t i = 0; i < 5; ++i) {
        masters[i].initDefault(i, "m", &owner, i >= 3 ? &coherent : nullptr);
        masters[i].connect(ic->findPortIndexed("upstream", i));
    }
    ic->run_simulation_reset(0);
    std::memset(memory->getWriteStorage(0x6000, nullptr), 0x11, 64);

    // Reads the whole 64-byte line at 0x6000 as a ReadShared from master m. The attributes are the
    // same each time, so the source of the data depends on the snoop enables and on who asks.
    auto read = [&](uint32_t m, uint8_t* data) {
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
        pv::access_head_t head;
        head.operation = ACE::ReadShared;
        pv::transaction_context_t context;
        uint8_t responses[8];
        context.data = data;
        context.beats = 8;
        context.response = responses;
        context.log2BeatSize = 3;
        return masters[m].read(&a, &head, 0x6000, &context);
    };
    uint8_t data[64] = {};
    // Snoops off: the line comes from memory.
    ASSERT_EQ(read(0, data), pv::Tx_Result::OK);
    EXPECT_EQ(data[0], 0x11);
    EXPECT_TRUE(coherent.calls.empty());
    // Snoops on for ports 3 and 4: port 3 keeps a copy, port 4 hands the line over.
    ic->control().setSnoopEnable(3, true);
    ic->control().setSnoopEnable(4, true);
    // Port 3 answers S without data, so the walk goes on to port 4, which fills the buffer with
    // 0xC4 and ends it. Checking the first and last byte shows that the snooped data, not memory's
    // 0x11, filled the line to its end.
    ASSERT_EQ(read(0, data), pv::Tx_Result::OK);
    EXPECT_EQ(data[0], 0xC4);
    EXPECT_EQ(data[63], 0xC4);
    EXPECT_FALSE(coherent.calls.empty());
    EXPECT_EQ(coherent.calls[0], 3);
    EXPECT_GT(ic->engine().stats().reads_from_snoop, 0u);
    // The requester itself is never snooped.
    coherent.calls.clear();
    // With port 4 asking, port 3 is the one target left. The buffer still holds 0xC4 from the read
    // before, so finding 0x11 proves a new transfer; memory kept its old value because port 4 had
    // given its data without PassDirty.
    ASSERT_EQ(read(4, data), pv::Tx_Result::OK);
    EXPECT_TRUE(std::find(coherent.calls.begin(), coherent.calls.end(), 4) == coherent.calls.end());
    EXPECT_EQ(data[0], 0x11) << "port 3 keeps a copy but hands nothing over: memory";
}

} // namespace
