// The routing decision of an upstream port's channels, as a table of cases from the rules: into
// the engine, to a downstream port, refused or dropped, with the attribute rewrites it makes.
#include "cache/engine/upstream_routing.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

namespace {

using namespace cache;

// Shorthand for the flag bits the rows combine with raw numbers. In those numbers the low byte is
// the memory type that selects a bit in squash_memory_types, and 0x100, 0x200 and 1u << 23 belong
// to shareability.
constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t CMO = pv::MemoryAttributes::kCacheMaintenance;
constexpr uint32_t DBG = pv::MemoryAttributes::kDebug;
constexpr uint32_t EXCL = pv::MemoryAttributes::kExclusive;

struct Case
{
    const char* what;
    // Changes a default-constructed routing_state_t, so a row states only what differs from the
    // defaults.
    std::function<void(routing_state_t&)> setup;
    uint32_t port;
    uint32_t flags;
    uint32_t payload;
    uint64_t address;
    // Either a kRoute constant or a downstream port index plus one: 1 means port 0 and 2 means
    // port 1.
    uint32_t route;
    // The whole flags word is compared, so a row also proves that no other bit changed. Rewrites
    // count on refused requests too: the payload kind 1 row aborts and still loses 1u << 23.
    uint32_t flagsAfter;
    const char* traceSource;
};

TEST(UpstreamRouting, DecisionsAsATable)
{
    auto none = [](routing_state_t&) {};
    auto unmodelled = [](routing_state_t& s) { s.cache_state_modelled = 0; };
    // Fields ending in _ports are bit masks over upstream ports: 4 selects port 2, so the same
    // setting rewrites the write-through row on port 2 and leaves the one on port 1 alone. A
    // squashed type becomes 0x200 | 0x33 whatever its shareability was. The bitmap row sets word
    // 3, bit 63, which is type 3 * 64 + 63 = 0xFF.
    const Case cases[] = {
        {"shareable, modifiable outer type: engine", none, 0, NS | 0x200 | 0x2F, 0, 0x1234, kRouteEngine,
         NS | 0x200 | 0x2F, "REMAP_ROUTE"},
        {"non-shareable: past the engine to port 0", none, 0, NS | 0xFF, 0, 0x1234, 1, NS | 0xFF, "REMAP_ROUTE"},
        {"maintenance: engine", none, 0, NS | CMO, 0, 0x1000, kRouteEngine, NS | CMO, "REMAP_ROUTE"},
        {"non-cacheable bufferable shareable: past", none, 0, NS | 0x200 | 0x33, 0, 0, 1, NS | 0x200 | 0x33,
         "REMAP_ROUTE"},
        {"far atomic at a domain boundary: engine", [](routing_state_t& s) { s.far_atomic_domain_boundary = 1; }, 0,
         NS, 2, 0, kRouteEngine, NS, "REMAP_ROUTE"},
        {"payload kind 1: abort", none, 0, NS | (1u << 23), 1, 0, kRouteAbort, NS, "REMAP_ABORT"},
        {"in reset: abort", [](routing_state_t& s) { s.in_reset = 1; }, 0, NS, 0, 0, kRouteAbort, NS, "REMAP_ABORT"},
        {"in reset, debug: passes", [](routing_state_t& s) { s.in_reset = 1; }, 0, NS | DBG, 0, 0, 1, NS | DBG,
         "REMAP_ROUTE"},
        {"window holds the page: port 1",
         [](routing_state_t& s) {
             // Both bounds are inclusive. Address 0x1ABC lies in page 0x1000 to 0x1FFF, which this
             // window covers exactly, so the request goes to port 1, written as route 2.
             s.window_lo = 0x1000;
             s.window_hi = 0x1FFF;
         },
         0, NS, 0, 0x1ABC, 2, NS, "REMAP_ROUTE"},
        {"page straddles the window: engine",
         [](routing_state_t& s) {
             // The address itself is inside this window, but its page starts at 0x1000, below
             // 0x1800. The window has to hold the whole page, so the request does not go to port
             // 1.
             s.window_lo = 0x1800;
             s.window_hi = 0x2FFF;
         },
         0, NS, 0, 0x1ABC, kRouteEngine, NS, "REMAP_ROUTE"},
        {"write-through squashed on its port", [](routing_state_t& s) { s.squash_inner_wt_outer_wt_ports = 4; }, 2,
         NS | 0x100 | 0x46 | 0x2000, 0, 0, 1, NS | 0x200 | 0x33, "REMAP_ROUTE"},
        {"write-through on another port: kept", [](routing_state_t& s) { s.squash_inner_wt_outer_wt_ports = 4; }, 1,
         NS | 0x46, 0, 0, 1, NS | 0x46, "REMAP_ROUTE"},
        {"memory type squashed by the bitmap", [](routing_state_t& s) { s.squash_memory_types[3] = 1ull << 63; }, 0,
         NS | 0xFF, 0, 0, 1, NS | 0x200 | 0x33, "REMAP_ROUTE"},
        {"non-shared promoted on its port: engine", [](routing_state_t& s) { s.treat_non_shared_as_shared_ports = 2; },
         1, NS | 0xEE, 0, 0, kRouteEngine, NS | 0xEE | 0x200 | (1u << 23), "REMAP_ROUTE"},
        {"promotion mark cleared on other ports", none, 0, NS | (1u << 23), 0, 0, 1, NS, "REMAP_ROUTE"},
        {"unmodelled maintenance, downstream terminates it: ignore",
         [](routing_state_t& s) {
             // The mask belongs to downstream port 0, and bit n stands for operation n; 0x1C0 sets
             // bits 6 to 8 and keeps the bits already there. The broadcast row below leaves the
             // mask alone and its request is sent on instead of ignored.
             s.cache_state_modelled = 0;
             s.operation_mask[0] |= 0x1C0;
         },
         0, NS | CMO | 0x100, 0, 0, kRouteIgnore, NS | CMO, "REMAP_IGNORE"},
        {"unmodelled maintenance, broadcast: port 0", unmodelled, 0, NS | CMO | 0x200, 0, 0, 1, NS | CMO,
         "REMAP_ROUTE"},
        {"unmodelled cacheable: shareability dropped", unmodelled, 0, NS | 0x200 | 0xFF, 0, 0, 1, NS | 0xFF,
         "REMAP_ROUTE"},
        {"unmodelled far atomic on write-back memory: engine", unmodelled, 0, NS | 0xFF, 2, 0, kRouteEngine, NS | 0xFF,
         "REMAP_ROUTE"},
        {"secure side disabled: past", [](routing_state_t& s) { s.enabled[0] = 0; }, 0, 0x200 | 0x2F, 0, 0, 1, 0x2F,
         "REMAP_ROUTE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state for each row, because route_upstream writes to it (transaction_seen, for
        // one) and a setup must not leak into the next row.
        routing_state_t state;
        c.setup(state);
        pv::MemoryAttributes attributes;
        attributes.flags = c.flags;
        attributes.setPayloadKind(c.payload);
        routing_request_t request;
        // The router rewrites the attributes through this pointer, so the flags checked after the
        // call are read from the local object.
        request.attributes = &attributes;
        request.address = c.address;
        std::vector<std::pair<std::string, std::string>> traced;
        routing_outputs_t out;
        out.trace = [&](const char* source, const std::string& text) { traced.push_back({source, text}); };
        EXPECT_EQ(route_upstream(state, c.port, request, out), c.route);
        EXPECT_EQ(attributes.flags, c.flagsAfter) << std::hex << attributes.flags;
        // Each decision is traced exactly once, refused and ignored ones included. ASSERT also
        // protects traced[0] below; when it fails, the remaining rows do not run.
        ASSERT_EQ(traced.size(), 1u);
        EXPECT_EQ(traced[0].first, c.traceSource);
        // Only the payload kind 1 row expects transaction_seen to stay clear; a request refused
        // because of reset still sets it. The row is recognised by its label, so changing that
        // text in the table means changing it here as well.
        EXPECT_EQ(state.transaction_seen, c.route != kRouteAbort || std::string(c.what) != "payload kind 1: abort");
    }
}

// Covers what the table leaves out, using one request and one outputs object throughout. Each part
// takes its own state and sets the flags again, since routing may have rewritten them.
TEST(UpstreamRouting, TextsAddressIndependenceSnoopForwardingAndReverification)
{
    routing_state_t state;
    state.cache_state_modelled = 0;
    pv::MemoryAttributes attributes;
    attributes.flags = NS | EXCL | 0xFF;
    routing_request_t request;
    request.attributes = &attributes;
    request.address = 0x12345;
    request.port_takes_snoops = true;
    std::string text;
    routing_outputs_t out;
    out.trace = [&](const char*, const std::string& t) { text = t; };
    EXPECT_EQ(route_upstream(state, 3, request, out), 1u);
    // The text prints the route value, not the downstream port index: route 1 reads "port 1"
    // although it leads to port 0, and the engine reads "port 0". The address is cut to its 4 KiB
    // page, 0x12345 to 0x12000.
    EXPECT_EQ(text, "Txn with address 0x0000000000012000 routed to port 1");
    EXPECT_TRUE(request.address_independent) << "an empty window decides for every address";
    EXPECT_TRUE(state.snoop_forward_ports.contains(3));

    routing_state_t modelled;
    modelled.reverify_on_next_remap = 1;
    int reverified = 0;
    out.reverify = [&] { ++reverified; };
    attributes.flags = NS | 0x200 | 0x2F;
    // The first call uses up reverify_on_next_remap, so the second must not invoke the callback.
    // These flags come through routing to the engine unchanged, as in the table's first row, so
    // both calls see the same input.
    route_upstream(modelled, 0, request, out);
    route_upstream(modelled, 0, request, out);
    EXPECT_EQ(reverified, 1) << "only the first decision after the switch";
    EXPECT_EQ(text, "(cache state on and modelled) Txn with address 0x0000000000012000 routed to port 0");

    routing_state_t reset;
    reset.in_reset = 1;
    std::ostringstream diagnostics;
    out.diagnostics = &diagnostics;
    out.name = "top.ic";
    out.verbosity = 2;
    // Debug must stay clear here, because a debug request passes even in reset.
    attributes.flags = NS;
    EXPECT_EQ(route_upstream(reset, 0, request, out), kRouteAbort);
    // rfind with position 0 matches only at the start, so this checks a prefix and leaves the
    // wording of the attributes open.
    EXPECT_EQ(diagnostics.str().rfind("top.ic: received transactions from upstream whilst in reset.\n"
                                      "    The transaction have attributes ",
                                      0),
              0u);
    EXPECT_NE(diagnostics.str().find(" and were for the page ns-0000000000012000\nThis is almost certainly an error"),
              std::string::npos);
}

TEST(UpstreamRouting, MemoryTypeBitmapTexts)
{
    struct Case
    {
        std::string text;
        bool ok;
        uint64_t words[4];
    };
    // The text is a binary number with its highest bit first: "10" sets bit 1, giving word 0 the
    // value 2, and a 1 followed by 64 zeros sets bit 64, which is bit 0 of word 1. Of a longer
    // text the first 256 characters count, so a 1 at position 257 has no effect, yet a bad
    // character there still refuses the text.
    const Case cases[] = {
        {"0", true, {0, 0, 0, 0}},
        {"", true, {0, 0, 0, 0}},
        {"1", true, {1, 0, 0, 0}},
        {"10", true, {2, 0, 0, 0}},
        {"1" + std::string(255, '0'), true, {0, 0, 0, 1ull << 63}},            // byte 0xFF
        {"1" + std::string(64, '0'), true, {0, 1, 0, 0}},
        {std::string(256, '0') + "1", true, {0, 0, 0, 0}},                     // past 256: ignored
        {"1" + std::string(255, '0') + "1", true, {0, 0, 0, 1ull << 63}},
        {"12", false, {}},
        {"0b1", false, {}},
        {std::string(256, '0') + "x", false, {}},                              // still checked
        {" 1", false, {}},
    };
    for (const Case& c : cases) {
        // Filled with a value no row expects, so that an accepted text must write all four words,
        // zeros included, and a refused one can be seen to leave them alone.
        uint64_t words[4] = {7, 7, 7, 7};
        std::string error;
        EXPECT_EQ(parse_squash_memory_type_bitmap(c.text, words, error), c.ok) << c.text;
        if (c.ok) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(words[i], c.words[i]) << c.text << " word " << i;
        } else {
            EXPECT_EQ(words[0], 7u) << "a refused text changes nothing";
            EXPECT_EQ(error, "squash_memory_type_to_non_cacheable_bitmap: invalid bitset char in '" + c.text + "'");
        }
    }
}

} // namespace
