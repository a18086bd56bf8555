// The bus topology graph built by discovery over wired components: unbound and unclaimed
// probes, fan-out, loops, decoders' ranges, bus-map events and their delivery, destroyed
// nodes, and random layered graphs checked link by link against their wiring.
#include "bus/bus_decoder.h"
#include "bus/bus_node.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"
#include "bus_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

namespace {

using bustest::Owner;
using bustest::RecordingSlave;

// Looks for the node by address, not by name, since several nodes may carry the same name, as the
// slaves and masters called "top" do below.
bool inNodeList(pv::BusNode* node)
{
    for (size_t i = 0; i < pv::BusMapSingleton::nodeCount(); ++i)
        if (pv::BusMapSingleton::nodeAt(i) == node)
            return true;
    return false;
}

// Returns whatever the rebuild printed to stderr, so an empty string means discovery had nothing
// to warn about. GoogleTest permits only one stderr capture at a time, so this must not be called
// while a test is capturing on its own.
std::string rebuild()
{
    testing::internal::CaptureStderr();
    pv::BusMapSingleton::notify(pv::Rebuild, nullptr);
    return testing::internal::GetCapturedStderr();
}

TEST(BusDiscovery, UnboundAndUnclaimedProbes)
{
    pv::BusMaster lonely("top:lonely", nullptr);
    pv::BusMaster toPlain("top:toplain", nullptr);
    RecordingSlave plain(1);
    toPlain.pvbus_m.connect(&plain);
    // The singleton outlives each test and may already hold anonymous nodes, so the check further
    // down is on growth by one, not on a total.
    const size_t anonymousBefore = pv::BusMapSingleton::instance().anonymousNodes.size();
    EXPECT_EQ(rebuild(), "");
    // A port bound to nothing still leaves one link, with a null neighbour. Such a link doesn't
    // put the master's node in the node list.
    ASSERT_EQ(lonely.node.downstreamLinkCount(), 1u);
    EXPECT_EQ(lonely.node.downstreamNeighbour(0), nullptr);
    EXPECT_FALSE(inNodeList(&lonely.node));
    ASSERT_EQ(toPlain.node.downstreamLinkCount(), 1u);
    // The plain slave brings no node of its own to the probe, so discovery supplies one: it is of
    // PlainNode kind, is kept in anonymousNodes and also appears in the node list.
    pv::BusNode* anonymous = toPlain.node.downstreamNeighbour(0);
    ASSERT_NE(anonymous, nullptr);
    EXPECT_EQ(anonymous->getNodeKind(), pv::BusNode::PlainNode);
    EXPECT_EQ(pv::BusMapSingleton::instance().anonymousNodes.size(), anonymousBefore + 1);
    EXPECT_TRUE(inNodeList(anonymous));
    // The node takes the name with its last part dropped: "top:toplain" gives "top".
    EXPECT_EQ(toPlain.node.getName(), "top");
}

TEST(BusDiscovery, TwoSlavesOnOneProbeAreAFanOutAndTheFirstKeepsTheLink)
{
    pv::BusMaster master("top:cpu", nullptr);
    pv::BusSlave first("top:ram", nullptr, 0x1000, 3), second("top:rom", nullptr, 0x1000, 3);
    master.pvbus_m.connect(&first.pvbus_s);
    master.pvbus_m.connect(&second.pvbus_s);
    const std::string errors = rebuild();
    // Both slaves' nodes are named "top", so the message can't tell which one was refused; the
    // neighbour check below does that, by address.
    EXPECT_EQ(errors, "WARNING: BusDiscovery: Illegal bus fan out detected slave=top\n");
    ASSERT_EQ(master.node.downstreamLinkCount(), 1u);
    EXPECT_EQ(master.node.downstreamNeighbour(0), &first.node);
    EXPECT_EQ(first.node.size, 0x1000u);
}

TEST(BusDiscovery, ALoopThroughAMapperIsWarnedOnceAndEnds)
{
    pv::BusMaster master("top:cpu", nullptr);
    pv::PVBusMapperBase mapper("top:loop", nullptr, 2);
    pv::BusSlave slave("top:ram", nullptr, 0, 3);
    master.pvbus_m.connect(&mapper.pvbus_s);
    // Output 0 leads straight back to the mapper's own input, which makes the shortest possible
    // loop. Output 1 shows that the remaining ports are still explored.
    mapper.downstreamPort(0).connect(&mapper.pvbus_s);
    mapper.downstreamPort(1).connect(&slave.pvbus_s);
    const std::string errors = rebuild();
    EXPECT_EQ(errors, "WARNING: Bus loop detected near component 'top.loop'\n");
    // The warning spells out the full component name, "top.loop", while the node itself keeps only
    // "top".
    EXPECT_EQ(mapper.node.getName(), "top");
    // The port back into the mapper sends no probe: only the slave's link is recorded.
    ASSERT_EQ(mapper.node.downstreamLinkCount(), 1u);
    EXPECT_EQ(mapper.node.downstreamNeighbour(0), &slave.node);
    // A second discovery over the same wiring stays silent, though the loop is still there.
    EXPECT_EQ(rebuild(), "");
}

TEST(BusDiscovery, DecodersRecordTheirRangesInTheLinks)
{
    pv::BusMaster master("top:cpu", nullptr);
    pv::BusDecoder decoder("top:bus");
    pv::BusSlave uart("top:uart", nullptr, 0x1000, 3), ram("top:ram", nullptr, 0x100000, 3);
    master.pvbus_m.connect(&decoder.upstream);
    // mapRange takes inclusive upstream bounds followed by inclusive bounds on the target side,
    // and returns the port to connect for that range.
    decoder.mapRange(0x1c090000, 0x1c090fff, 0, 0)->connect(&uart.pvbus_s);
    decoder.mapRange(0x80000000, 0x800fffff, 0x100000, 0x1fffff)->connect(&ram.pvbus_s);
    // The default port is left unconnected. It causes no warning and isn't counted: ports stays at
    // 2, for the two ranges above.
    decoder.mapDefault();
    EXPECT_EQ(rebuild(), "");
    EXPECT_EQ(decoder.node.ports, 2u);
    // Unlike the master and mapper nodes, the decoder's node keeps its whole name, with the colon
    // turned into a dot.
    EXPECT_EQ(decoder.node.getName(), "top.bus");
    std::ostringstream details;
    decoder.node.printDetails(details);
    EXPECT_EQ(details.str(), "ports = 2");
    ASSERT_EQ(ram.node.upstreamLinkCount(), 1u);
    EXPECT_EQ(ram.node.upstreamLink(0)->first, 0x80000000u);
    // The link's last is one past the end of the range: the inclusive 0x800fffff given to mapRange
    // is recorded as 0x80100000, which is 0x80000000 plus the size 0x100000.
    EXPECT_EQ(ram.node.upstreamLink(0)->last, 0x80100000u);
    EXPECT_EQ(ram.node.upstreamLink(0)->mappingBase, 0x100000u);
    std::ostringstream slaveDetails;
    ram.node.printDetails(slaveDetails);
    EXPECT_EQ(slaveDetails.str(),
              "size = 0x0000000000100000\nRange = [0x0000000080000000, 0x0000000080100000]");
}

TEST(BusDiscovery, EventsAreDeliveredAsTheirKindsSay)
{
    // Nothing below registers the recorder: constructing a Handler is enough for it to receive
    // events.
    struct Recorder : pv::BusNode::Handler
    {
        std::vector<int32_t> kinds;
        bool takeErrors = false;
        bool onBusMapEvent(int32_t kind, const char*) override
        {
            kinds.push_back(kind);
            // Returning true claims the event. Only errors can be claimed here, and only once
            // takeErrors is set, so the same handler serves for both the printed and the
            // suppressed case.
            return kind == pv::Error && takeErrors;
        }
    } recorder;
    pv::BusMapSingleton& map = pv::BusMapSingleton::instance();
    // The flag lives in the shared singleton, so an earlier test may have set it. It has to be
    // read before the first notify, and the exact sequence is checked only if no first build had
    // been done.
    const bool firstBuild = map.firstBuildDone;
    pv::BusMapSingleton::notify(pv::InitialBuild, nullptr);
    pv::BusMapSingleton::notify(pv::InitialBuild, nullptr);
    if (!firstBuild) {
        // The run 6, 0, 1, 2 is what a Rebuild delivers below. It appears once for two
        // InitialBuild events, so the second one doesn't build again.
        EXPECT_EQ(recorder.kinds, (std::vector<int32_t>{7, 6, 0, 1, 2, 7}));
    }
    recorder.kinds.clear();
    pv::BusMapSingleton::notify(pv::Rebuild, nullptr);
    EXPECT_EQ(recorder.kinds, (std::vector<int32_t>{6, 0, 1, 2}));

    testing::internal::CaptureStderr();
    // The recorder returns false here, so the text falls through to stderr with the "ERROR: "
    // prefix. The next error is claimed and leaves no output.
    pv::BusMapSingleton::notify(pv::Error, "bad cache\n");
    recorder.takeErrors = true;
    pv::BusMapSingleton::notify(pv::Error, "taken\n");
    map.refuseKind(pv::ExitRequest);
    pv::BusMapSingleton::notify(pv::ExitRequest, nullptr);
    // The denial message is itself subject to the Warning kind: with that refused as well, the
    // second exit request is denied silently, and the expected output holds only one such line.
    map.refuseKind(pv::Warning);
    pv::BusMapSingleton::notify(pv::ExitRequest, nullptr);
    // Refusals are kept in the singleton, so both are lifted again before later tests run.
    map.acceptKind(pv::Warning);
    map.acceptKind(pv::ExitRequest);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: bad cache\nWARNING: Simulation exit has been requested, but has been denied\n");
}

// A handler destroyed by another during a delivery gets no more of it; one made during a
// delivery gets the next; every other handler gets each event once, however many there are.
TEST(BusDiscovery, HandlersMadeOrDestroyedDuringADeliveryAreMissedOrServedAsTheyShouldBe)
{
    // Counts MapReady alone and runs the callback from inside the delivery, which is what lets one
    // handler destroy or create others while the event is still going round.
    struct Counter : pv::BusNode::Handler
    {
        std::function<void()> onEvent;
        int events = 0;
        bool onBusMapEvent(int32_t kind, const char*) override
        {
            if (kind == pv::MapReady) {
                ++events;
                if (onEvent)
                    onEvent();
            }
            return false;
        }
    };
    std::vector<std::unique_ptr<Counter>> many;
    for (int i = 0; i < 300; ++i)
        many.emplace_back(new Counter());
    std::unique_ptr<Counter> made;
    // The first destroys the last and makes a new one, in the first delivery.
    many.front()->onEvent = [&] {
        // Limits the changes to the first delivery. Without this, the second would destroy another
        // live handler and replace the one whose count is being checked.
        if (made)
            return;
        // Resetting destroys the handler but leaves a null slot, so the vector keeps its 300
        // elements. The loop after the delivery therefore stops one short, and the slot is popped
        // before the last loop visits every element.
        many.back().reset();
        made.reset(new Counter());
    };
    pv::BusMapSingleton::notify(pv::MapReady, nullptr);
    EXPECT_EQ(made->events, 0) << "made during the delivery";
    for (size_t i = 0; i + 1 < many.size(); ++i)
        EXPECT_EQ(many[i]->events, 1) << "handler " << i;
    many.pop_back();
    pv::BusMapSingleton::notify(pv::MapReady, nullptr);
    EXPECT_EQ(made->events, 1);
    for (size_t i = 0; i < many.size(); ++i)
        EXPECT_EQ(many[i]->events, 2) << "handler " << i;
}

TEST(BusDiscovery, NamesAreSetOnceAndADestroyedSlaveLeavesItsLinksEmpty)
{
    pv::BusNode a, b;
    // With true the last dotted part is cut off, so "a.b.c" becomes "a.b". The later call changes
    // nothing, as the node already has a name. A name without a dot, such as "abc", is kept whole.
    a.setName("a.b.c", true);
    EXPECT_EQ(a.getName(), "a.b");
    a.setName("x", false);
    EXPECT_EQ(a.getName(), "a.b");
    b.setName("abc", true);
    EXPECT_EQ(b.getName(), "abc");

    pv::BusMaster master("top:cpu", nullptr);
    auto slave = std::make_unique<pv::BusSlave>("top:ram", nullptr, 0x1000, 3);
    master.pvbus_m.connect(&slave->pvbus_s);
    rebuild();
    ASSERT_EQ(master.node.downstreamLinkCount(), 1u);
    // The link is fetched before the slave goes, because afterwards the master no longer lists it.
    // The link object itself outlives the slave: its downstream end becomes null and its upstream
    // end stays.
    pv::BusLink* link = master.node.downstreamLink(0);
    slave.reset();
    EXPECT_EQ(master.node.downstreamLinkCount(), 0u);
    EXPECT_EQ(link->downstream, nullptr);
    EXPECT_EQ(link->upstream, &master.node);
}

// Random layered graphs without loops or fan-out: every wire is one link between the nodes of
// the components it joins, and every node is named after its component.
TEST(BusDiscovery, RandomLayeredGraphsMatchTheirWiring)
{
    // The fixed seed makes each run build the same graphs, so a failing round number can be
    // reproduced.
    std::mt19937 random(31);
    for (int round = 0; round < 30; ++round) {
        Owner owner;
        // Components are held by pointer so that their ports and nodes keep their addresses while
        // these vectors grow; the wiring and the wires list rely on those addresses.
        std::vector<std::unique_ptr<pv::BusMaster>> masters;
        std::vector<std::unique_ptr<pv::PVBusMapperBase>> mappers;
        std::vector<std::unique_ptr<pv::BusSlave>> slaves;
        std::vector<std::pair<pv::BusNode*, pv::BusNode*>> wires;
        const int layers = 1 + static_cast<int>(random() % 3);
        // Each target is claimed by exactly one port.
        std::function<std::pair<pv::Bus*, pv::BusNode*>(int)> makeTarget = [&](int depth) {
            // The count of targets made so far gives a unique name, because a mapper is added to
            // its vector before its own targets are named.
            const std::string name = "r" + std::to_string(round) + ":t" + std::to_string(mappers.size() + slaves.size());
            // Mappers occur only at depths below layers, so recursion always ends in a slave. With
            // layers = 3 the longest path is a master, three mappers and a slave.
            if (depth < layers && random() % 2) {
                const uint32_t outputs = 1 + random() % 3;
                mappers.emplace_back(new pv::PVBusMapperBase(name, nullptr, outputs));
                // The pointer is taken before recursing, since deeper calls may append mappers and
                // back() would then be a different one.
                pv::PVBusMapperBase* m = mappers.back().get();
                for (uint32_t i = 0; i < outputs; ++i) {
                    auto target = makeTarget(depth + 1);
                    m->downstreamPort(i).connect(target.first);
                    wires.emplace_back(&m->node, target.second);
                }
                // The casts give both return statements the same pair type, which a lambda without
                // a declared return type requires.
                return std::make_pair(&m->pvbus_s, static_cast<pv::BusNode*>(&m->node));
            }
            slaves.emplace_back(new pv::BusSlave(name, nullptr, 0x1000, 3));
            return std::make_pair(&slaves.back()->pvbus_s, static_cast<pv::BusNode*>(&slaves.back()->node));
        };
        for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i) {
            masters.emplace_back(new pv::BusMaster("r" + std::to_string(round) + ":m" + std::to_string(i), nullptr));
            auto target = makeTarget(0);
            masters.back()->pvbus_m.connect(target.first);
            wires.emplace_back(&masters.back()->node, target.second);
        }
        // Stops at the first warning, since a reported loop or fan-out means the links can't be
        // expected to match the wiring.
        ASSERT_EQ(rebuild(), "") << "round " << round;
        for (const auto& wire : wires) {
            // Adds up the matching links, so a duplicate fails the check just as a missing link
            // does.
            int found = 0;
            for (size_t i = 0; i < wire.first->downstreamLinkCount(); ++i)
                found += wire.first->downstreamNeighbour(i) == wire.second;
            ASSERT_EQ(found, 1) << "round " << round;
            ASSERT_EQ(wire.second->upstreamLinkCount(), 1u) << "round " << round;
            EXPECT_EQ(wire.second->upstreamLink(0)->upstream, wire.first);
            EXPECT_TRUE(inNodeList(wire.first));
            EXPECT_TRUE(inNodeList(wire.second));
        }
        for (auto& s : slaves)
            EXPECT_EQ(s->node.getName(), "r" + std::to_string(round));
    }
}

} // namespace

namespace {

// A link from up to down as discovery records it: in the singleton's list and both nodes' records.
pv::BusLink* wire(pv::BusNode& up, pv::BusNode& down)
{
    // The link comes from the singleton, which also lists it. Each node then records it twice: in
    // the vector for its direction and in ends, which mixes both directions.
    pv::BusLink* link = pv::BusMapSingleton::instance().newLink();
    link->upstream = &up;
    link->downstream = &down;
    up.links().downstreamLinks.push_back(link);
    up.links().ends.push_back(link);
    down.links().upstreamLinks.push_back(link);
    down.links().ends.push_back(link);
    return link;
}

// Searches only the vector for the given direction, not ends, so a link that both starts and
// finishes on the node can be reported as absent.
bool holds(pv::BusNode& node, bool upstream, pv::BusLink* link)
{
    const std::vector<pv::BusLink*>& v = upstream ? node.links().upstreamLinks : node.links().downstreamLinks;
    return std::find(v.begin(), v.end(), link) != v.end();
}

} // namespace

// Tidying after a discovery: nodes on no link leave the list, and every node named like a cache
// node, whatever its kind, is folded into it with its links.
TEST(BusMapTidying, NodesNamedLikeACacheAreFoldedIntoItWhateverTheirKind)
{
    pv::BusMapSingleton& map = pv::BusMapSingleton::instance();
    {
        // A cache with a link below, and a plain node of its name that a master's link ends on.
        pv::CacheBusNode cache;
        pv::SlaveBusNode memory;
        pv::MasterBusNode master;
        pv::BusNode other, lonely;
        // Passing false keeps the whole name. With true every node here would be called "top" and
        // the names would no longer tell them apart.
        cache.setName("top.l2", false);
        other.setName("top.l2", false);
        memory.setName("top.mem", false);
        master.setName("top.cpu", false);
        lonely.setName("top.lonely", false);
        // Gives the cache a link of its own, without which it would be dropped before any folding.
        wire(cache, memory);
        pv::BusLink* fromMaster = wire(master, other);
        map.tidyNodeList();
        EXPECT_TRUE(inNodeList(&cache));
        EXPECT_TRUE(inNodeList(&master));
        EXPECT_TRUE(inNodeList(&memory));
        EXPECT_FALSE(inNodeList(&other)) << "folded into the cache node";
        EXPECT_FALSE(inNodeList(&lonely)) << "on no link";
        // Folding redirects the existing link object instead of making a new one, so the master's
        // record of it stays valid and only its lower end changes.
        EXPECT_EQ(fromMaster->downstream, &cache);
        EXPECT_EQ(fromMaster->upstream, &master);
        EXPECT_TRUE(holds(cache, true, fromMaster));
        EXPECT_TRUE(holds(master, false, fromMaster));
        EXPECT_EQ(other.upstreamLinkCount(), 0u);
        EXPECT_EQ(cache.downstreamLinkCount(), 1u);
    }
    {
        // A cache node on no link leaves the list first: nothing is folded into it.
        pv::CacheBusNode cache;
        pv::MasterBusNode master;
        pv::BusNode other;
        cache.setName("top.c0", false);
        other.setName("top.c0", false);
        master.setName("top.cpu", false);
        pv::BusLink* link = wire(master, other);
        map.tidyNodeList();
        EXPECT_FALSE(inNodeList(&cache));
        // This node stays because it is on the master's link and, with the cache node gone, there
        // is nothing left to fold it into.
        EXPECT_TRUE(inNodeList(&other));
        EXPECT_EQ(link->downstream, &other);
    }
    {
        // Both ends of a link folded into the same node: the link ends there twice, in neither
        // of its vectors; a second cache node of the name is folded into the first.
        pv::CacheBusNode cache, twin;
        pv::SlaveBusNode memory;
        pv::BusNode upper, lower;
        for (pv::BusNode* n : {static_cast<pv::BusNode*>(&cache), static_cast<pv::BusNode*>(&twin),
                               static_cast<pv::BusNode*>(&upper), static_cast<pv::BusNode*>(&lower)})
            n->setName("top.ic", false);
        memory.setName("top.mem", false);
        pv::BusLink* inside = wire(upper, lower);
        wire(cache, memory);
        // Once twin is folded into cache, this link and the one above both run from cache to
        // memory, so one becomes a duplicate.
        pv::BusLink* fromTwin = wire(twin, memory);
        map.tidyNodeList();
        EXPECT_TRUE(inNodeList(&cache));
        EXPECT_FALSE(inNodeList(&twin));
        EXPECT_FALSE(inNodeList(&upper));
        EXPECT_FALSE(inNodeList(&lower));
        EXPECT_EQ(inside->upstream, &cache);
        EXPECT_EQ(inside->downstream, &cache);
        EXPECT_FALSE(holds(cache, true, inside));
        EXPECT_FALSE(holds(cache, false, inside));
        // The upstream end is redirected whether or not this link is the one kept; the counts
        // below show only that a single link remains on each side.
        EXPECT_EQ(fromTwin->upstream, &cache);
        EXPECT_EQ(cache.downstreamLinkCount(), 1u) << "one link to memory is kept, not two";
        EXPECT_EQ(memory.upstreamLinkCount(), 1u);
    }
}
