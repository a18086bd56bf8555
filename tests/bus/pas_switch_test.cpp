// The address-space switch: routes per address space, IGNORE and ABORT, run-time re-routing,
// the JSON port map (parsed, checked, compacted, compared with a reference model and with jq),
// errors reported at reset, and address-dependent decisions while a port map routes by address.
#include "bus/pas_switch.h"
#include "bus/remap_request.h"
#include "bus_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

using bustest::Master;
using bustest::Owner;
using bustest::RecordingSlave;

// Checks through which of its four ports the switch sends an access, first by address space and
// then by a JSON map that puts the address before the space. Most traffic goes from the master
// through a switch to numbered slaves, and the slave whose record grows tells the port. Other
// tests call remap or assignPort directly and compare the resulting map with expected entries. In
// such a map -2 marks addresses left to the route of their space. Errors in a map are collected at
// construction and printed at reset.
pv::MemoryAttributes inSpace(uint32_t code)
{
    pv::MemoryAttributes a;
    a.setAddressSpaceCode(code);
    return a;
}

struct Messages
{
    // Text first and severity second; the comparisons with make_pair below rely on this order.
    std::vector<std::pair<std::string, int>> seen;
    void take(const std::string& text, int severity) { seen.emplace_back(text, severity); }
};

struct Rig
{
    // Declared first, so it exists before master is given its address and is destroyed after the
    // other members.
    Owner owner;
    // Created by the factory and handed to owner as a child, so the rig does not delete it.
    pv::PASSwitch* sw;
    Master master;
    // Each slave's id and position equal the number of the port it is connected to, which lets
    // route() return an index as a port.
    RecordingSlave slaves[4] = {RecordingSlave(0), RecordingSlave(1), RecordingSlave(2), RecordingSlave(3)};
    Messages messages;

    explicit Rig(const mn::Params& params) : sw(nullptr), master(&owner)
    {
        mn::ComponentFactory* factory = pv::PASSwitch_GetFactory();
        sw = static_cast<pv::PASSwitch*>(factory->instantiate("top:pas", nullptr, params));
        factory->release();
        owner.addChild(sw);
        // Bound after the switch has been built: messages about bad parameters are seen only
        // because they wait for reset.
        sw->controlPort().message.bindBehaviour<&Messages::take>(&messages);
        master.adapter.connect(sw->findPort("pvbus_s"));
        for (int i = 0; i < 4; ++i)
            sw->findPortIndexed("pvbus_m", i)->connect(&slaves[i]);
    }
    // The port an 8-byte read left through, -2 when none took it, -1 when it aborted.
    int route(uint64_t address, uint32_t space)
    {
        // The slaves keep growing lists over the life of the rig, so a single access is found by
        // comparing lengths before and after it.
        size_t before[4];
        for (int i = 0; i < 4; ++i)
            before[i] = slaves[i].addresses.size();
        pv::Tx_Result result;
        master.read64(address, &result, inSpace(space));
        for (int i = 0; i < 4; ++i)
            if (slaves[i].addresses.size() != before[i])
                return i;
        // No slave was reached, so the result decides: OK means the access was ignored, anything
        // else that it was aborted.
        return result == pv::Tx_Result::OK ? -2 : -1;
    }
};

// Four different ports, so that a mix-up of two spaces shows. Spaces 4 and 5 have no entry here;
// the first test expects them at port 0.
mn::Params defaults()
{
    return {{"secure_port_index", "0"}, {"non_secure_port_index", "1"}, {"root_port_index", "2"},
            {"realm_port_index", "3"}};
}

TEST(PASSwitch, EachAddressSpaceLeavesThroughItsRouteAndRoutesChangeAtRunTime)
{
    Rig rig(defaults());
    const int expected[6] = {0, 1, 2, 3, 0, 0};
    // A page of its own for each space, so that no read can depend on what an earlier one left
    // cached for its page.
    for (uint32_t space = 0; space < 6; ++space)
        EXPECT_EQ(rig.route(0x1000 * space, space), expected[space]) << "space " << space;
    EXPECT_EQ(rig.route(0x8000, 6), -1);
    EXPECT_EQ(rig.route(0x9000, 7), -1);

    // Counts announcements and checks that each covers the whole address range, since a change of
    // routes by space can affect any address.
    struct Changes
    {
        int count = 0;
        void take(uint64_t base, uint64_t size)
        {
            EXPECT_EQ(base, 0u);
            EXPECT_EQ(size, ~0ull);
            ++count;
        }
    } changes;
    // Bound before the routes change, because the announcement comes during that call.
    rig.master.adapter.busMapChanged.bindBehaviour<&Changes::take>(&changes);
    rig.sw->control.routeAccessesForRmeWorlds(pv::PASSwitch_RouteOption(3), pv::PASSwitch_RouteOption(2),
                                              pv::PASSwitch_RouteOption(1), pv::PASSwitch_RouteOption(0),
                                              pv::PASSWITCH_ABORT, pv::PASSWITCH_IGNORE);
    // Six routes change in one call, and the master must hear of it once.
    EXPECT_EQ(changes.count, 1);
    // The same pages again: the cached channels were dropped by the announcement.
    const int swapped[6] = {3, 2, 1, 0, -1, -2};
    for (uint32_t space = 0; space < 6; ++space)
        EXPECT_EQ(rig.route(0x1000 * space, space), swapped[space]) << "space " << space;
}

TEST(PASSwitch, ThePortMapOfTheDescriptionRoutesRegionsWhateverTheirSpace)
{
    mn::Params params = defaults();
    // The second region ends before 0x20000 + 0x50000 = 0x70000. The reads below test that edge:
    // 0x6fff8 is its last eight bytes and goes to port 2, while 0x70000 falls back to port 3, the
    // route of space 3.
    params["port_map_json"] = "[{\"begin\": 0x0, \"size\": 0x1000, \"port\": 0},"
                              " {\"begin\": 0x20000, \"size\": 0x50000, \"port\": 2}]";
    Rig rig(params);
    ASSERT_TRUE(rig.sw->portMapLoaded());
    EXPECT_EQ(rig.route(0x20010, 3), 2);
    EXPECT_EQ(rig.route(0x70000, 3), 3);
    EXPECT_EQ(rig.route(0x6fff8, 1), 2);
    // Space 1 would leave through port 1; the first region overrides that.
    EXPECT_EQ(rig.route(0x10, 1), 0);
    EXPECT_EQ(rig.route(0x1000, 1), 1);
}

// A slave that keeps the whole window of the channels ending in it.
class WideSlave : public pv::Bus
{
public:
    // Only reads are bound. end_ is given this before construction is complete, which works
    // because it merely stores the pointer.
    explicit WideSlave(int id) : id(id), end_(this) { doReadAccess.bindBehaviour<&WideSlave::doRead>(this); }
    int id;
    int hits = 0;

private:
    struct End : pv::DownstreamRequestEndpoint<pv::AccessRead>
    {
        explicit End(WideSlave* owner) : owner(owner) {}
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* request) override
        {
            // Counted here and not in doRead, so that a request reaching the endpoint without
            // passing the bus port counts as well.
            ++owner->hits;
            request->access->completeAllBeats(pv::Tx_Result::OK);
            return pv::Tx_Result::OK;
        }
        WideSlave* owner;
    };
    pv::Tx_Result doRead(pv::DownstreamRequest<pv::AccessRead>* request)
    {
        // Attached before the request is terminated, so the channel already ends here when the
        // first answer goes back.
        end_.attachChannel(request->channel);
        return end_.terminate(request);
    }
    End end_;
};

// The two reads use the same space and lie on different sides of the region's end at 0x70000. If
// the first decision held beyond its page, the second read would follow it to port 2 and the hits
// would be 2 and 0.
TEST(PASSwitch, WhileAPortMapRoutesByAddressDecisionsHoldForTheirPageOnly)
{
    mn::Params params = defaults();
    params["port_map_json"] = "[{\"begin\": 0x20000, \"size\": 0x50000, \"port\": 2}]";
    Owner owner;
    mn::ComponentFactory* factory = pv::PASSwitch_GetFactory();
    auto* sw = static_cast<pv::PASSwitch*>(factory->instantiate("top:pas", nullptr, params));
    factory->release();
    owner.addChild(sw);
    Master master(&owner);
    master.adapter.connect(sw->findPort("pvbus_s"));
    WideSlave two(2), three(3);
    sw->findPortIndexed("pvbus_m", 2)->connect(&two);
    sw->findPortIndexed("pvbus_m", 3)->connect(&three);
    master.read64(0x20010, nullptr, inSpace(3));
    master.read64(0x70000, nullptr, inSpace(3));
    EXPECT_EQ(two.hits, 1);
    EXPECT_EQ(three.hits, 1);

    // Without a port map the decision holds for every address.
    Owner other;
    pv::PASSwitch plain("top:plain", nullptr, defaults());
    pv::MemoryAttributes attributes = inSpace(1);
    // The smallest request that can be created, enough to call remap directly and look at what the
    // decision says about itself.
    struct Request : pv::RemapRequest
    {
        using pv::RemapRequest::RemapRequest;
        void* getTransaction() override { return nullptr; }
        void completeTransaction(const pv::Tx_Result&) override {}
    } request(&attributes, 0x5000, 0, true);
    EXPECT_EQ(plain.remap(request), 1u);
    EXPECT_TRUE(request.isAddressIndependent());
    EXPECT_EQ(request.allowStorageGrants, 1);
    // The same request as before, now to the switch with the map. 0x5000 is outside the region, so
    // space 1 still gives port 1, but another address could go elsewhere and the decision must not
    // be kept for all.
    Request mapped(&attributes, 0x5000, 0, true);
    EXPECT_EQ(sw->remap(mapped), 1u);
    EXPECT_FALSE(mapped.isAddressIndependent());
}

TEST(PASSwitch, BadRegionsAreRefusedWithTheirReasonsAndReportedAtReset)
{
    struct Case
    {
        const char* json;
        // Only a part of the expected text, looked for anywhere in the messages.
        const char* reason;
    };
    const Case cases[] = {
        {"[{\"begin\": 0x1001, \"size\": 0x1000, \"port\": 0}]",
         "region 0: error related to key \"begin\" (begin address of a range): value  0x1001 must be aligned to 0x1000"},
        {"[{\"begin\": 0x1000, \"size\": 0x1000, \"port\": 4}]",
         "error related to key \"port\" (port number): value  0x4 outside of expected range 0..3"},
        {"[{\"begin\": 0x1000, \"size\": 0x1000, \"port\": 1, \"colour\": 2}]",
         "error related to key \"colour\""},
        {"[{\"begin\": 0x1000, \"port\": 1}]", "error related to key \"size\" (size of a range): required key missing"},
        {"{\"begin\": 0}", "regions array: expected type array but actual type is"},
        {"[{\"begin\": 0x1000,", "Error: "},
        {"[{\"begin\": 0x1000, \"size\": 0x1000, \"port\": 1}] trailing", "Error: "},
    };
    for (const Case& c : cases) {
        mn::Params params = defaults();
        params["port_map_json"] = c.json;
        Rig rig(params);
        EXPECT_FALSE(rig.sw->portMapLoaded()) << c.json;
        rig.sw->controlPort().reset(0);
        // At least one reason and the closing line.
        ASSERT_GE(rig.messages.seen.size(), 2u) << c.json;
        bool found = false;
        // Leaves out the last message, which is checked on its own after the loop.
        for (size_t i = 0; i + 1 < rig.messages.seen.size(); ++i) {
            EXPECT_EQ(rig.messages.seen[i].second, -1);
            // rfind with position 0 can match only at the start, so this tests for one of two
            // prefixes.
            EXPECT_EQ(rig.messages.seen[i].first.rfind("top.pas: parameter port_map_json: ", 0) == 0 ||
                          rig.messages.seen[i].first.rfind("top.pas: errors were encountered", 0) == 0,
                      true)
                << rig.messages.seen[i].first;
            found = found || rig.messages.seen[i].first.find(c.reason) != std::string::npos;
        }
        EXPECT_TRUE(found) << c.json;
        EXPECT_EQ(rig.messages.seen.back(),
                  std::make_pair(std::string("top.pas: errors encountered during initialization\n"), -2));
        // Addresses keep the route of their space.
        EXPECT_EQ(rig.route(0x1000, 1), 1);
    }
}

// Port-map compaction against a model: the port of every 4 KiB page after the regions in order.
TEST(PASSwitch, PortMapsOfRandomRegionsMatchTheLastRegionCoveringEachPage)
{
    std::mt19937 random(4096);
    // One switch serves all rounds, so each round first has to give the whole range back to -2.
    pv::PASSwitch sw("top:pas", nullptr, defaults());
    for (int round = 0; round < 300; ++round) {
        sw.assignPort(0, ~0ull, -2);
        std::vector<int> pages(64, -2);
        const int regions = 1 + static_cast<int>(random() % 8);
        // Regions cover 0 to 11 pages and may start at page 63, so they can run past the 64 pages
        // of the model.
        for (int r = 0; r < regions; ++r) {
            const uint64_t first = random() % 64, count = random() % 12;
            const int port = static_cast<int>(random() % 4);
            // An inclusive end cannot express an empty region. With first 0 the end would wrap to
            // the top of the address range and the whole map would be overwritten.
            if (count == 0)
                continue;
            // The end is the last byte: first 5 and count 3 give 0x5000 to 0x7fff.
            sw.assignPort(first * 0x1000, (first + count) * 0x1000 - 1, port);
            for (uint64_t p = first; p < first + count && p < 64; ++p)
                pages[p] = port;
        }
        const auto& map = sw.portMap();
        // With an entry at 0, upper_bound always has a predecessor for the look-up below.
        ASSERT_EQ(map.begin()->first, 0u);
        // No port and not -2, so the first entry passes the comparison.
        int previous = 99;
        for (const auto& entry : map) {
            ASSERT_NE(entry.second, previous) << "neighbouring entries hold one index, round " << round;
            previous = entry.second;
        }
        for (uint64_t p = 0; p < 64; ++p)
            ASSERT_EQ(std::prev(map.upper_bound(p * 0x1000))->second, pages[p]) << "round " << round << " page " << p;
    }
    sw.assignPort(0, ~0ull, 1);
    // Cutting pages 4 to 7 out of a uniform map needs three entries; the one at 0x8000 brings port
    // 1 back.
    sw.assignPort(0x4000, 0x7fff, 2);
    EXPECT_EQ(sw.portMap(), (std::map<uint64_t, int32_t>{{0, 1}, {0x4000, 2}, {0x8000, 1}}));
}

// jq accepts only decimal numbers, the switch's reader hexadecimal ones as well: the same
// regions written both ways.
TEST(PASSwitch, PortMapTextsCheckedWithJq)
{
    if (std::system("jq --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "jq is not installed";
    auto jqAccepts = [](const std::string& text) {
        // One file per process: suites of several checkouts may share the temporary folder.
        const std::string path = testing::TempDir() + "pas_switch_jq_input." + std::to_string(getpid()) + ".json";
        std::ofstream(path) << text;
        // The filter asks for exactly the three known keys, sorted as jq returns them, so a
        // well-formed text can be turned down as well.
        const bool accepted =
            std::system(("jq -e 'type == \"array\" and all(.[]; (keys | sort) == [\"begin\", \"port\", \"size\"])' " +
                         path + " > /dev/null 2>&1")
                            .c_str()) == 0;
        std::remove(path.c_str());
        return accepted;
    };
    const std::string hex = "[{\"begin\": 0x20000, \"size\": 0x50000, \"port\": 2}]";
    // The same numbers in decimal: 131072 is 0x20000 and 327680 is 0x50000.
    const std::string decimal = "[{\"begin\": 131072, \"size\": 327680, \"port\": 2}]";
    EXPECT_FALSE(jqAccepts(hex));
    EXPECT_TRUE(jqAccepts(decimal));
    for (const std::string& text : {hex, decimal}) {
        mn::Params params = defaults();
        params["port_map_json"] = text;
        pv::PASSwitch sw("top:pas", nullptr, params);
        EXPECT_TRUE(sw.portMapLoaded()) << text;
        // The region becomes an entry at its begin and one with -2 at 0x70000, the first address
        // after it. This -2 means the route of the space, not the ignored access that route()
        // reports with the same number.
        EXPECT_EQ(sw.portMap(), (std::map<uint64_t, int32_t>{{0, -2}, {0x20000, 2}, {0x70000, -2}})) << text;
    }
    // A text jq takes but the switch refuses: a region key the switch does not know.
    const std::string extra = "[{\"begin\": 0, \"size\": 4096, \"port\": 1, \"name\": \"x\"}]";
    // This is valid JSON; the filter turns it down for its extra key, the same key that makes the
    // switch refuse it.
    EXPECT_FALSE(jqAccepts(extra));
    mn::Params params = defaults();
    params["port_map_json"] = extra;
    EXPECT_FALSE(pv::PASSwitch("top:pas", nullptr, params).portMapLoaded());
}

TEST(PASSwitch, RegionEdgesSizeZeroOverlapAndSplit)
{
    mn::Params params = defaults();
    // The size of 0 leaves no trace at 0x1000. The third region splits the second, so port 1
    // returns at 0x16000, and the fourth takes over its last page and runs on to 0x21000. The last
    // one would pass the top of the 64-bit range; loading still succeeds and the expected map has
    // no entry for it.
    params["port_map_json"] = "[{\"begin\": 0x1000, \"size\": 0x0, \"port\": 1},"
                              " {\"begin\": 0x10000, \"size\": 0x10000, \"port\": 1},"
                              " {\"begin\": 0x14000, \"size\": 0x2000, \"port\": 3},"
                              " {\"begin\": 0x1f000, \"size\": 0x2000, \"port\": 0},"
                              " {\"begin\": 0xfffffffffffff000, \"size\": 0x2000, \"port\": 0}]";
    pv::PASSwitch sw("top:pas", nullptr, params);
    ASSERT_TRUE(sw.portMapLoaded());
    EXPECT_EQ(sw.portMap(), (std::map<uint64_t, int32_t>{
                                {0, -2}, {0x10000, 1}, {0x14000, 3}, {0x16000, 1}, {0x1f000, 0}, {0x21000, -2}}));
}

} // namespace
