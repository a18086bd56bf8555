// The engine's snoop of its upstream ports: ports asked in increasing order, answers merged, the
// walk stopped by the operation's rule, returned data registered while further ports remain,
// latency added per port; and the same through the interconnect's real upstream ports.
#include "bus/pvbusmaster.h"
#include "cache/gcache.h"
#include "cache/lattice_interconnect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

struct answer_t
{
    uint8_t flags;
    uint32_t word;
};

// Ports answering from a table; each call records the port, whether it was the debug behaviour,
// and how the engine's in-flight lists stood when it was asked.
struct Ports
{
    explicit Ports(cache::gcache_engine& engine) : engine(engine)
    {
        engine.upstream().init(8);
        engine.upstream().snoop_port = [this](uint32_t i, ACE::SnoopRequest* s, bool debug) {
            asked.push_back(i);
            debugCalls += debug ? 1 : 0;
            listsWhenAsked.push_back({this->engine.inflight_lists().dirty.size(), this->engine.inflight_lists().clean.size()});
            const auto it = answers.find(i);
            if (it != answers.end()) {
                s->response = it->second.word;
                s->setResponseFlags(it->second.flags);
            }
        };
    }
    cache::gcache_engine& engine;
    std::map<uint32_t, answer_t> answers;
    std::vector<uint32_t> asked;
    std::vector<std::pair<uint32_t, uint32_t>> listsWhenAsked; // (dirty, clean) list sizes
    int debugCalls = 0;
};

cache::port_set_t ports_of(std::initializer_list<uint32_t> list)
{
    cache::port_set_t s;
    for (uint32_t p : list)
        s.words[p / 64] |= 1ull << (p % 64);
    return s;
}

TEST(SnoopBroadcast, PortsInOrderAnswersMergedAndTheStopRules)
{
    struct Case
    {
        const char* what;
        ACE::ace_operation_t op;
        std::vector<uint32_t> targets;
        std::map<uint32_t, answer_t> answers;
        std::vector<uint32_t> asked;
        uint8_t flags;
        uint32_t word;
        uint32_t result;
        std::vector<uint32_t> left; // bits still set in the consumed set
    };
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
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        cache::GCache<policy> engine;
        engine.init("top.ic", 64, nullptr, "off");
        Ports ports(engine);
        ports.answers = k.answers;
        engine.latencies().set_latency(cache::snoop_issue_latency, 5);
        cache::upstream_snoop_t snoop;
        snoop.request.operation = k.op;
        cache::port_set_t set;
        for (uint32_t p : k.targets)
            set.words[p / 64] |= 1ull << (p % 64);
        EXPECT_EQ(engine.snoop_upstream_ports(snoop, set), k.result);
        EXPECT_EQ(ports.asked, k.asked);
        EXPECT_EQ(snoop.crresp(), k.flags);
        EXPECT_EQ(snoop.response_word(), k.word);
        EXPECT_EQ(snoop.transaction_latency, 5u * k.asked.size());
        for (uint32_t p = 0; p < 512; ++p) {
            const bool left = std::find(k.left.begin(), k.left.end(), p) != k.left.end();
            ASSERT_EQ(set.contains(p), left) << "port " << p;
        }
        EXPECT_EQ(snoop.buffer.registration(), 0) << "unregistered when the walk ends";
        EXPECT_EQ(ports.debugCalls, 0);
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
        bool metadataKept;
    };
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
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        cache::GCache<policy> engine;
        engine.init("top.ic", 64, nullptr, "off");
        Ports ports(engine);
        ports.answers = k.answers;
        uint8_t line[64] = {};
        cache::upstream_snoop_t snoop;
        snoop.request.operation = k.op;
        snoop.request.data = line;
        snoop.request.first = 0x8000000000001000ull;
        snoop.request.last = 0x800000000000103Full;
        int holder = 0;
        snoop.metadata = &holder;
        snoop.metadata_result = &holder;
        cache::port_set_t set = ports_of({0, 1, 2});
        if (k.debug)
            engine.debug_snoop_upstream_ports(snoop, set);
        else
            engine.snoop_upstream_ports(snoop, set);
        ASSERT_EQ(ports.asked, (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(ports.debugCalls, k.debug ? 3 : 0);
        EXPECT_EQ(ports.listsWhenAsked[1], k.atPort1);
        EXPECT_EQ(ports.listsWhenAsked[2], k.atPort2);
        EXPECT_EQ(snoop.metadata != nullptr, k.metadataKept);
        EXPECT_EQ(snoop.metadata_result, &holder);
        EXPECT_EQ(snoop.buffer.registration(), 0);
        EXPECT_TRUE(engine.inflight_lists().dirty.empty());
        EXPECT_TRUE(engine.inflight_lists().clean.empty());
    }
    // The registered view is the snoop's data over its range.
    cache::GCache<policy> engine;
    engine.init("top.ic", 64, nullptr, "off");
    Ports ports(engine);
    ports.answers = {{0, {D | P, 0}}};
    uint8_t line[64] = {};
    cache::upstream_snoop_t snoop;
    snoop.request.operation = ACE::CleanInvalid;
    snoop.request.data = line;
    snoop.request.first = 0x8000000000001000ull;
    snoop.request.last = 0x800000000000103Full;
    cache::port_set_t set = ports_of({0, 1});
    engine.upstream().snoop_port = [&](uint32_t i, ACE::SnoopRequest* s, bool) {
        if (i == 0) {
            s->setResponseFlags(D | P);
            return;
        }
        ASSERT_EQ(snoop.buffer.situation, 'u');
        const cache::data_view_t v = snoop.buffer.view_for_reading();
        EXPECT_EQ(v.data, line);
        EXPECT_EQ(v.range.lo, 0x8000000000001000ull);
        EXPECT_EQ(v.range.hi, 0x800000000000103Full);
    };
    engine.snoop_upstream_ports(snoop, set);
    EXPECT_EQ(snoop.buffer.situation, 'x');
}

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
    snoop.requester_port = cache::kNoPort;
    EXPECT_TRUE(engine.select_snoop_targets(snoop));
}

// The coherent masters on the interconnect's ports 3 and 4: each answers with its own flags.
struct Coherent : pv::pvbusmaster_t::device_if
{
    void aceSnoopRequest(int32_t index, ACE::SnoopRequest* s) override
    {
        calls.push_back(index);
        s->setResponseFlags(index == 3 ? S : D | S);
    }
    void debugACESnoopRequest(int32_t index, ACE::SnoopRequest*) override { debugCalls.push_back(index); }
    std::vector<int32_t> calls, debugCalls;
};

struct Owner : mn::Component
{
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
    cache::port_set_t set = snoop.targets;
    EXPECT_EQ(engine.snoop_upstream_ports(snoop, set), 1u);
    EXPECT_EQ(coherent.calls, (std::vector<int32_t>{3, 4}));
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

} // namespace
