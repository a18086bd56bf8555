// DVM traffic and a bus mapper: discovery passing through, stopped, or ending at the mapper as
// a node of its own; messages handed to the controller; the neighbours the mapper finds at each
// reset; the printed DVM state; the check that stops a platform whose controller left a 'handle'
// behaviour unbound.
#include "mapper_test_support.h"

#include "bus/mapper/mapper_factories.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mappertest::TestNode;

// The controller's DVM side: records messages and answers with a set response.
struct DVMController
{
    // Both behaviours are bound by default. The flags let a test connect a controller with one or
    // both left unbound, which matters only at a reset, when the mapper checks the directions set
    // to 'handle'.
    explicit DVMController(pv::PVBusMapperBase& mapper, bool bindUp = true, bool bindDown = true)
    {
        mapper.control.connect(&port);
        if (bindUp)
            port.handleUpstreamDVMMessageFromDownstream.bindBehaviour<&DVMController::fromBelow>(this);
        if (bindDown)
            port.handleDownstreamDVMMessageFromUpstream.bindBehaviour<&DVMController::fromAbove>(this);
    }
    struct Message
    {
        // True for a message sent by a node below the mapper, false for one sent from above.
        bool fromBelow;
        uint32_t port;
        // Holds the sender's arc identifier, so tests compare it with getArcIdentifier() and not
        // with the node's own address.
        void* sender;
        // Only the pointer is kept, so it may be followed no longer than the sender's message
        // lives. The tests just compare it with the address they sent.
        DVM::Message* message;
    };
    DVM::error_response_t fromBelow(uint32_t p, void* sender, DVM::Message* m)
    {
        messages.push_back({true, p, sender, m});
        return answer;
    }
    DVM::error_response_t fromAbove(uint32_t p, void* sender, DVM::Message* m)
    {
        messages.push_back({false, p, sender, m});
        return answer;
    }
    pv::PVBusMapperControl port;
    std::vector<Message> messages;
    // Starts as an error, so a test that sees DVM::ok knows that the value it set here travelled
    // back through the mapper.
    DVM::error_response_t answer = DVM::error;
};

mn::Params dvm(const char* up, const char* down)
{
    // The first argument governs messages that come from above and the second those that come from
    // below, whatever way the discovery itself is described.
    return mn::Params{{"handling_of_dvm_messages_from_upstream", up}, {"handling_of_dvm_messages_from_downstream", down}};
}

TEST(MapperDVM, ForwardingMakesTheMapperTransparent)
{
    // No parameters are given, so this also pins 'forward' as the default for both DVM directions.
    pv::PVBusMapper<1, 5> mapper("top:m", nullptr);
    DVMController controller(mapper);
    TestNode top("top.cpu", true);
    top.port.connect(&mapper.pvbus_s);
    std::vector<std::unique_ptr<TestNode>> below;
    for (int32_t k = 0; k < 5; ++k) {
        // Each node gets its own id, 10 to 14, so a pair in the result shows which node was found
        // and that its own id came with it, not a port number of the mapper.
        below.emplace_back(new TestNode("top.smmu" + std::to_string(k), false, 10 + k));
        mapper.downstreamPort(k).connect(&below.back()->port);
    }
    const auto down = top.lookDown();
    ASSERT_EQ(down.nodes.size(), 5u);
    // Nodes must come in port order: entry 3 is the node behind output 3 with id 13.
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_EQ(down.nodes[k], std::make_pair(static_cast<DVMNode*>(below[k].get()), 10 + k));
    // Looking up from output 3 must find the node above and none of the four siblings behind the
    // other outputs.
    const auto up = below[3]->lookUp();
    ASSERT_EQ(up.nodes.size(), 1u);
    EXPECT_EQ(up.nodes[0].first, &top);
    EXPECT_TRUE(controller.messages.empty());
}

TEST(MapperDVM, TerminatingOneDirectionStopsOnlyThatDirection)
{
    pv::PVBusMapper<1, 2> mapper("top:m", nullptr, dvm("terminate", "forward"));
    TestNode top("top.cpu", true), bottom("top.mem", false);
    top.port.connect(&mapper.pvbus_s);
    mapper.downstreamPort(1).connect(&bottom.port);
    // A terminated direction is visible to the neighbour as an unbound discovery behaviour, not as
    // a bound one that finds nothing. A caller therefore has to test for this before calling.
    EXPECT_TRUE(top.port.discoverDownstreamChildDVMNodes.isUnbound());
    EXPECT_TRUE(top.lookDown().nodes.empty());
    // The other direction still passes through the mapper and finds the node above, although the
    // same two nodes cannot be found the other way round.
    ASSERT_EQ(bottom.lookUp().nodes.size(), 1u);
    EXPECT_EQ(bottom.lookUp().nodes[0].first, &top);
}

// In 'handle' the sending side finds the mapper itself, under the port the sender is behind, and
// the controller's answer goes back to the sender.
TEST(MapperDVM, HandlingMakesTheMapperTheNodeMessagesGoTo)
{
    pv::PVBusMapper<1, 5> mapper("top:m", nullptr, dvm("handle", "handle"));
    DVMController controller(mapper);
    TestNode top("top.cpu", true), bottom("top.smmu", false);
    top.port.connect(&mapper.pvbus_s);
    // Output 3 is used because a port index that was lost or left at zero would then show in the
    // checks below.
    mapper.downstreamPort(3).connect(&bottom.port);

    const auto fromBelow = bottom.lookUp();
    ASSERT_EQ(fromBelow.nodes.size(), 1u);
    EXPECT_EQ(fromBelow.nodes[0].first->getArcIdentifier(), &mapper.dvmNode());
    // The second value is the mapper port the sender sits behind. The sender hands it back with
    // each message, and that is how the controller learns the port.
    EXPECT_EQ(fromBelow.nodes[0].second, 3);
    DVM::Sync sync;
    EXPECT_EQ(fromBelow.nodes[0].first->handleMessageFromDownstream(&bottom, fromBelow.nodes[0].second, &sync),
              DVM::error);

    const auto fromAbove = top.lookDown();
    ASSERT_EQ(fromAbove.nodes.size(), 1u);
    EXPECT_EQ(fromAbove.nodes[0].second, 0);
    // Changing the answer between the two messages shows that each result comes from the
    // controller at the time of the call.
    controller.answer = DVM::ok;
    EXPECT_EQ(fromAbove.nodes[0].first->handleMessageFromUpstream(&top, 0, &sync), DVM::ok);

    ASSERT_EQ(controller.messages.size(), 2u);
    EXPECT_TRUE(controller.messages[0].fromBelow);
    EXPECT_EQ(controller.messages[0].port, 3u);
    // The node passed itself as the sender, but the controller receives its arc identifier.
    EXPECT_EQ(controller.messages[0].sender, bottom.getArcIdentifier());
    EXPECT_EQ(controller.messages[0].message, &sync);
    EXPECT_FALSE(controller.messages[1].fromBelow);
    EXPECT_EQ(controller.messages[1].port, 0u);
    EXPECT_EQ(controller.messages[1].sender, top.getArcIdentifier());
    // The controller can ask its port for the mapper's own identity, the same one that the nodes
    // found by discovery.
    EXPECT_EQ(controller.port.getMyArcIdentifier(), static_cast<void*>(&mapper.dvmNode()));
}

// Every reset finds the neighbours anew through every port, in every mode.
TEST(MapperDVM, ResetsListTheNeighboursOfEveryPortOnce)
{
    // None of these modes lets discovery through from above, yet the mapper must still learn its
    // own neighbours on both sides.
    pv::PVBusMapper<3, 2> mapper("top:m", nullptr,
                                 mn::Params{{"handling_of_dvm_messages_from_upstream", "terminate"},
                                            {"handling_of_dvm_messages_from_downstream", "handle"},
                                            {"handling_of_upstream_snoop_requests", "terminate"}});
    DVMController controller(mapper);
    // The list starts with one dummy record, so a call made before the first reset can be seen to
    // fail without clearing or filling it.
    std::vector<pv::DVMNodeRecord> up{pv::DVMNodeRecord()}, down;
    EXPECT_FALSE(controller.port.getDVMNodesCanSendTo(up, down));
    EXPECT_EQ(up.size(), 1u); // untouched
    std::vector<std::unique_ptr<TestNode>> above;
    for (uint32_t i = 0; i < 3; ++i) {
        above.emplace_back(new TestNode("top.cpu" + std::to_string(i), true, 20 + i));
        above.back()->port.connect(&mapper.upstreamPort(i));
    }
    TestNode twice("top.gic", false, 7);
    twice.registrations = 2; // one node found twice through one port is listed once
    mapper.downstreamPort(1).connect(&twice.port);
    // The second round shows that a reset replaces the lists: appending would give six records
    // above instead of three.
    for (int reset = 0; reset < 2; ++reset) {
        mapper.controlPort().reset(0);
        ASSERT_TRUE(controller.port.getDVMNodesCanSendTo(up, down));
        ASSERT_EQ(up.size(), 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(up[i].node, above[i].get());
            EXPECT_EQ(up[i].id, int32_t(20 + i));
            EXPECT_EQ(up[i].localPort, i);
            // Direction is 1 for a neighbour above the mapper and 0 for one below.
            EXPECT_EQ(up[i].direction, 1);
            EXPECT_EQ(up[i].localNode, &mapper.dvmNode());
        }
        ASSERT_EQ(down.size(), 1u);
        EXPECT_EQ(down[0].node, &twice);
        EXPECT_EQ(down[0].localPort, 1u);
        EXPECT_EQ(down[0].direction, 0);
    }
    pv::PVBusMapper<1, 1> lonely("top:l", nullptr);
    DVMController lonelyController(lonely);
    lonely.controlPort().reset(0);
    // True means that a reset has collected the lists, even if they are empty. Both vectors still
    // hold records from the mapper above, so they must also be cleared.
    EXPECT_TRUE(lonelyController.port.getDVMNodesCanSendTo(up, down));
    EXPECT_TRUE(up.empty());
    EXPECT_TRUE(down.empty());
}

std::string pointerText(const void* p)
{
    // How a pointer is printed depends on the standard library, so the expected text is made by a
    // stream as well, right-aligned in twelve columns.
    std::ostringstream out;
    out << std::setw(12) << p;
    return out.str();
}

TEST(MapperDVM, TheDumpPrintsModesBindingsAndEveryNeighbour)
{
    pv::PVBusMapper<1, 1> mapper("top:m", nullptr, dvm("handle", "handle"));
    DVMController controller(mapper);
    TestNode cpu("top.cpu", true, 0);
    cpu.port.connect(&mapper.pvbus_s);
    std::ostringstream before;
    controller.port.printDVMNodes(before, "> ");
    // Before the first reset both lists read 'uninitialised', which differs from an empty list.
    // The prefix goes on the headings and entries, but not on the first line or the blank
    // separator.
    EXPECT_EQ(before.str(), "top.m: dvm_from_upstream:handle dvm_from_downstream:handle upstream_snoop_handling:forward "
                            "upstream_busmapchanged_handling:forward handleUpstreamDVMMessage:implemented "
                            "handleDownstreamDVMMessage:implemented\n"
                            "> Upstream nodes:-\n"
                            ">     uninitialised\n"
                            "\n"
                            "> Downstream nodes:-\n"
                            ">     uninitialised\n");
    mapper.controlPort().reset(0);
    std::ostringstream after;
    after << std::hex; // the dump keeps its own number format and leaves the stream's alone
    controller.port.printDVMNodes(after, "");
    // With nothing connected below, the downstream part ends at its heading.
    EXPECT_EQ(after.str(), "top.m: dvm_from_upstream:handle dvm_from_downstream:handle upstream_snoop_handling:forward "
                           "upstream_busmapchanged_handling:forward handleUpstreamDVMMessage:implemented "
                           "handleDownstreamDVMMessage:implemented\n"
                           "Upstream nodes:-\n"
                           "    port:  0 id:0 arc:" +
                               pointerText(cpu.getArcIdentifier()) +
                               " name:top.cpu\n"
                               "\n"
                               "Downstream nodes:-\n");
    EXPECT_TRUE(after.flags() & std::ios_base::hex);

    // Port indexes take three columns; ids are printed as they are.
    mn::ComponentFactory* f = pv::PVBusMapper128_GetFactory();
    // The factory hands out a plain component, which the test owns and must cast down to reach the
    // ports. The factory is released at once while the mapper lives on.
    std::unique_ptr<pv::PVBusMapperBase> wide(static_cast<pv::PVBusMapperBase*>(
        f->instantiate("top:w", nullptr, mn::Params{{"handling_of_dvm_messages_from_upstream", "terminate"},
                                                    {"handling_of_upstream_busmapchanged", "use_remapdecisiongroup"}})));
    f->release();
    std::vector<std::unique_ptr<TestNode>> below;
    // One, two and three digits exercise the column width, with ids 4005, 4012 and 4123.
    for (uint32_t k : {5u, 12u, 123u}) {
        below.emplace_back(new TestNode("n" + std::to_string(k), false, 4000 + k));
        wide->downstreamPort(k).connect(&below.back()->port);
    }
    pv::PVBusMapperControl wideControl;
    wide->control.connect(&wideControl);
    // No behaviour is bound to this control port. The reset still succeeds because neither
    // direction is in 'handle', and the first line of the dump then leaves out the two behaviour
    // entries.
    wide->controlPort().reset(0);
    std::ostringstream dump;
    wideControl.printDVMNodes(dump, "");
    std::string expected = "top.w: dvm_from_upstream:terminate dvm_from_downstream:forward "
                           "upstream_snoop_handling:forward upstream_busmapchanged_handling:use_remapdecisiongroup\n"
                           "Upstream nodes:-\n\nDownstream nodes:-\n";
    const char* columns[] = {"  5", " 12", "123"};
    for (size_t i = 0; i < below.size(); ++i)
        expected += std::string("    port:") + columns[i] + " id:" + std::to_string(4000 + (i == 0 ? 5 : i == 1 ? 12 : 123)) +
                    " arc:" + pointerText(below[i]->getArcIdentifier()) + " name:" + below[i]->getName() + "\n";
    EXPECT_EQ(dump.str(), expected);
}

TEST(MapperDVM, ModeTextsCoverUnknownValues)
{
    using M = pv::PVBusMapperBase;
    // DVM modes give the lower-case text for zero and for values out of range, while the snoop and
    // bus-map texts use upper case for the latter.
    EXPECT_STREQ(M::dvmHandlingText(0), "error");
    EXPECT_STREQ(M::dvmHandlingText(7), "error");
    EXPECT_STREQ(M::snoopHandlingText(0), "error");
    EXPECT_STREQ(M::snoopHandlingText(3), "handle");
    EXPECT_STREQ(M::snoopHandlingText(7), "ERROR");
    EXPECT_STREQ(M::busMapHandlingText(0), "error");
    EXPECT_STREQ(M::busMapHandlingText(2), "use_remapdecisiongroup");
    EXPECT_STREQ(M::busMapHandlingText(3), "ERROR");
}

// The expected text as a regular expression that matches only itself.
std::string literally(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Without the escapes the three stars in the message would be read as repeats and the
        // brackets as a group. 'top.m: ***' becomes 'top\.m: \*\*\*'.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// Everything is built inside, so the same steps can run in the child process of a death test or
// directly in the test's own process.
void resetWithUnboundHandlers(const char* up, const char* down)
{
    pv::PVBusMapper<1, 1> mapper("top:m", nullptr, dvm(up, down));
    DVMController controller(mapper, false, false);
    // Construction and connection pass without complaint; the reset is what checks the bindings
    // and may end the process.
    mapper.controlPort().reset(0);
}

TEST(MapperDVMDeathTest, AHandleModeWithoutItsControllerBehaviourEndsTheProcess)
{
    // The names cross over: messages from downstream travel up, so the downstream parameter goes
    // with the upstream handler.
    const std::string downBlock = "The parameter handling_of_dvm_messages_from_downstream is set to pass\n"
                                  "DVM messages from downstream to the control port's method named:-\n"
                                  "      handleUpstreamDVMMessageFromDownstream\n"
                                  "however, the method is not bound!\n";
    const std::string upBlock = "The parameter handling_of_dvm_messages_from_upstream is set to pass\n"
                                "DVM messages from upstream to the control port's method named:-\n"
                                "      handleDownstreamDVMMessageFromUpstream\n"
                                "however, the method is not bound!\n";
    const std::string head = "top.m: *** ERROR detected on what is bound to the control port.\n";
    const std::string tail = "\nOnly option is to exit (ungracefully)!\n";
    EXPECT_EXIT(resetWithUnboundHandlers("forward", "handle"), testing::ExitedWithCode(1),
                literally(head + downBlock + tail));
    // With both unbound there is one report: a single head and tail around both blocks, the
    // downstream one first. The process must not exit after finding the first.
    EXPECT_EXIT(resetWithUnboundHandlers("handle", "handle"), testing::ExitedWithCode(1),
                literally(head + downBlock + upBlock + tail));
    // Directions not in 'handle' are never checked.
    resetWithUnboundHandlers("terminate", "terminate");
}

} // namespace
