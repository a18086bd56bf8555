// Traffic against the direction of accesses through a bus mapper: snoops forwarded, handled by
// the controller or stopped, snoops injected by the controller, bus-map changes forwarded in port
// order (whole-space after a page was translated) or turned into revoked decisions, and both
// kinds of traffic sent round loops of the bus, which must end.
#include "mapper_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using mappertest::Controller;
using mappertest::MessageSink;
using mappertest::ProbeMaster;
using mappertest::ProbeSlave;

// A component above (or below) a mapper port that records the calls reaching it, in one shared
// sequence.
struct Recorder
{
    // A snoop entry leaves base and size at zero and a bus-map entry has a null snoop pointer, so
    // the two kinds can be told apart in one list.
    struct Call
    {
        std::string where;
        ACE::SnoopRequest* snoop;
        bool debug;
        uint64_t base, size;
    };
    // Recorders on several ports append here, so an index gives the order across ports and not
    // just within one of them.
    std::vector<Call> calls;
};

// Plays the component above an upstream port. The constructor binds the three upstream behaviours
// to this object, so it has to stay at its address while the port is in use; tests that need
// several keep them behind pointers.
struct Above
{
    Above(Recorder& log, std::string name) : log(log), name(std::move(name))
    {
        port.aceSnoopRequest.bindBehaviour<&Above::snoop>(this);
        port.debugACESnoopRequest.bindBehaviour<&Above::debugSnoop>(this);
        port.busMapChanged.bindBehaviour<&Above::changed>(this);
    }
    void snoop(ACE::SnoopRequest* r) { log.calls.push_back({name, r, false, 0, 0}); }
    void debugSnoop(ACE::SnoopRequest* r) { log.calls.push_back({name, r, true, 0, 0}); }
    void changed(uint64_t base, uint64_t size)
    {
        log.calls.push_back({name, nullptr, false, base, size});
        // Runs after the entry is logged and while the mapper is still forwarding, so a test can
        // sample state at the moment the change arrives.
        if (during)
            during(base, size);
    }
    // Held by reference: the log must be constructed before this object and outlive it.
    Recorder& log;
    std::string name;
    pv::Bus port;
    std::function<void(uint64_t, uint64_t)> during;
};

// Adds the snoop handler to the plain controller. The base constructor has already connected the
// port, so this binding is made on a connected port.
struct SnoopController : Controller
{
    explicit SnoopController(pv::PVBusMapperBase& m, Recorder& log) : Controller(m), log(log)
    {
        port.handleSnoopRequest.bindBehaviour<&SnoopController::handle>(this);
    }
    void handle(ACE::SnoopRequest* r, bool debug) { log.calls.push_back({"controller", r, debug, 0, 0}); }
    Recorder& log;
};

TEST(MapperSnoops, ForwardedHandledOrStoppedAsTheParameterSays)
{
    for (const char* mode : {"forward", "handle", "terminate"}) {
        Recorder log;
        pv::PVBusMapper<1, 2> mapper("top:m", nullptr, mn::Params{{"handling_of_upstream_snoop_requests", mode}});
        Above above(log, "above");
        above.port.connect(&mapper.pvbus_s);
        SnoopController controller(mapper, log);
        // Plain buses on the outputs play the slaves: calling a snoop behaviour on them sends the
        // snoop upwards into the mapper.
        pv::Bus below[2];
        for (int j = 0; j < 2; ++j)
            mapper.downstreamPort(j).connect(&below[j]);
        ACE::SnoopRequest snoop;
        const std::string m = mode;
        // A stopped snoop shows as an unbound behaviour on the bus below, so a sender can tell
        // before calling. There is nothing to call in this mode, hence the continue.
        if (m == "terminate") {
            EXPECT_TRUE(below[0].aceSnoopRequest.isUnbound());
            EXPECT_TRUE(below[1].debugACESnoopRequest.isUnbound());
            continue;
        }
        // One plain snoop enters at output 1 and one debug snoop at output 0, which covers both
        // outputs and both kinds. The log must hold them in that order.
        below[1].aceSnoopRequest(&snoop);
        below[0].debugACESnoopRequest(&snoop);
        ASSERT_EQ(log.calls.size(), 2u) << mode;
        const std::string expected = m == "forward" ? "above" : "controller";
        EXPECT_EQ(log.calls[0].where, expected);
        EXPECT_EQ(log.calls[0].snoop, &snoop);
        EXPECT_FALSE(log.calls[0].debug);
        EXPECT_EQ(log.calls[1].where, expected);
        EXPECT_TRUE(log.calls[1].debug);
    }
}

// Injection without a port number lands on upstream port 0; the other call takes the port as its
// first argument. The bool chooses between the plain and the debug behaviour of the port above.
TEST(MapperSnoops, TheControllerInjectsSnoopsOnTheUpstreamPortItNames)
{
    Recorder log;
    pv::PVBusMapper<3, 2> mapper("top:m", nullptr,
                                 mn::Params{{"handling_of_dvm_messages_from_upstream", "terminate"},
                                            {"handling_of_dvm_messages_from_downstream", "terminate"},
                                            {"handling_of_upstream_snoop_requests", "handle"}});
    // Held by pointer because each recorder binds its own address; growth of the vector moves the
    // pointers and leaves the recorders in place.
    std::vector<std::unique_ptr<Above>> above;
    for (uint32_t i = 0; i < 3; ++i) {
        above.emplace_back(new Above(log, "above" + std::to_string(i)));
        above.back()->port.connect(&mapper.upstreamPort(i));
    }
    SnoopController controller(mapper, log);
    ACE::SnoopRequest snoop;
    controller.port.injectSnoopRequest(&snoop, false);
    controller.port.injectSnoopRequest(&snoop, true);
    controller.port.injectSnoopRequestOnUpstreamPort(2, &snoop, false);
    controller.port.injectSnoopRequestOnUpstreamPort(1, &snoop, true);
    controller.port.injectSnoopRequestOnUpstreamPort(3, &snoop, false); // no such port: nothing
    // Five injections leave four entries: the upstream ports are 0 to 2, so the one for port 3 is
    // dropped without a call.
    ASSERT_EQ(log.calls.size(), 4u);
    EXPECT_EQ(log.calls[0].where, "above0");
    EXPECT_FALSE(log.calls[0].debug);
    EXPECT_EQ(log.calls[1].where, "above0");
    EXPECT_TRUE(log.calls[1].debug);
    EXPECT_EQ(log.calls[2].where, "above2");
    EXPECT_EQ(log.calls[3].where, "above1");
    EXPECT_TRUE(log.calls[3].debug);
}

// Parameters for a mapper with three inputs: DVM messages and snoops are stopped, and the caller
// chooses what becomes of bus-map changes.
mn::Params threePorts(const char* busMap)
{
    return mn::Params{{"handling_of_dvm_messages_from_upstream", "terminate"},
                      {"handling_of_dvm_messages_from_downstream", "terminate"},
                      {"handling_of_upstream_snoop_requests", "terminate"},
                      {"handling_of_upstream_busmapchanged", busMap}};
}

// Three upstream ports: a master on 0, recorders on 1 and 2 (unless left unbound).
struct MapChangeBench
{
    explicit MapChangeBench(const char* busMap, bool bindPort2 = true)
        : mapper("top:m", nullptr, threePorts(busMap)), slave(1), above1(log, "above1"), above2(log, "above2"),
          controller(mapper)
    {
        master.connect(&mapper.upstreamPort(0));
        above1.port.connect(&mapper.upstreamPort(1));
        if (bindPort2)
            above2.port.connect(&mapper.upstreamPort(2));
        mapper.downstreamPort(0).connect(&slave);
        mapper.downstreamPort(1).connect(&below);
        // With translate set, a page moves up by 0x100000 and the answer holds for less than the
        // whole window: a read of 0x2010 reaches the slave at 0x102010. Without it, addresses stay
        // as they are and the answer covers the window. The lambda captures this, so the bench
        // must not be copied or moved.
        controller.decide = [this](pv::RemapRequest& r) {
            r.targetPage = translate ? r.address + 0x100000 : r.address;
            r.wholeWindow = translate ? 0 : 1;
            return 0u;
        };
    }
    // Picks out the changes one port received, in order of arrival; entries of the other ports are
    // skipped.
    std::vector<std::pair<uint64_t, uint64_t>> changesAt(const std::string& where) const
    {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const auto& c : log.calls)
            if (c.where == where)
                out.emplace_back(c.base, c.size);
        return out;
    }

    // Members are built in this order: the mapper comes before what connects to it, and the log
    // before the two recorders that keep a reference to it.
    pv::PVBusMapper<3, 2> mapper;
    ProbeMaster master;
    ProbeSlave slave;
    pv::Bus below;
    Recorder log;
    Above above1, above2;
    Controller controller;
    // Read at each remap request, so a test can set it after construction as long as no decision
    // has been taken yet.
    bool translate = false;
};

TEST(MapperBusMap, ChangesGoUpEveryBoundPortInOrderAfterTheHandlersWereTold)
{
    MapChangeBench b("forward");
    // The first change enters at output 0 through the slave, the second at output 1 through the
    // plain bus. The shared log then reads above1, above2, above1, above2.
    b.slave.busMapChanged(0x1000, 0x1000);
    b.below.busMapChanged(0x5000, 0x2000);
    EXPECT_EQ(b.changesAt("above1"), (std::vector<std::pair<uint64_t, uint64_t>>{{0x1000, 0x1000}, {0x5000, 0x2000}}));
    EXPECT_EQ(b.changesAt("above2"), b.changesAt("above1"));
    ASSERT_EQ(b.log.calls.size(), 4u);
    EXPECT_EQ(b.log.calls[0].where, "above1");
    EXPECT_EQ(b.log.calls[1].where, "above2");

    // With nothing connected to port 2 the mapper passes over it, which leaves the single entry
    // from port 1.
    MapChangeBench unbound("forward", false);
    unbound.slave.busMapChanged(0x1000, 0x1000);
    EXPECT_EQ(unbound.log.calls.size(), 1u);
}

// The channel handlers hear of a change before any port above does.
TEST(MapperBusMap, InterceptedPathsAreInvalidatedFirst)
{
    MapChangeBench b("forward");
    mappertest::PassingIntermediary intermediary;
    b.controller.decide = [&](pv::RemapRequest& r) {
        r.intermediary = &intermediary;
        return 0u;
    };
    uint64_t v = 0;
    ASSERT_EQ(b.master.read64(0x1008, v), pv::Tx_Result::OK);
    // The generator handed to the intermediary is also the channel handler of the path, and the
    // handler gives access to the channel the read resolved.
    auto* handler = dynamic_cast<pv::ChannelHandler<pv::AccessRead>*>(intermediary.handler);
    ASSERT_NE(handler, nullptr);
    pv::Channel<pv::AccessRead>* own = handler->privateChannel();
    ASSERT_NE(own, nullptr);
    // The extra reference keeps the channel alive through its revocation, so isRevoked can still
    // be asked; the release at the end of the test balances it.
    own->addReference();
    bool revokedFirst = false;
    b.above1.during = [&](uint64_t, uint64_t) { revokedFirst = own->isRevoked(); };
    // The range is 0x1000 to 0x100F, which holds the address 0x1008 read before. The flag is
    // sampled inside the call to above1, so it is true only if revocation came before forwarding.
    b.slave.busMapChanged(0x1000, 0x10);
    EXPECT_TRUE(revokedFirst);
    own->release();
}

TEST(MapperBusMap, AfterATranslatedPageTheNextChangeCoversTheWholeSpace)
{
    MapChangeBench b("forward");
    b.translate = true;
    uint64_t v = 0;
    ASSERT_EQ(b.master.read64(0x2000, v), pv::Tx_Result::OK);
    EXPECT_TRUE(b.mapper.windowNarrowed());
    // After a translation a range seen below no longer names the same addresses above: 0x102000
    // below is 0x2000 above. The first change is therefore sent as the whole space, base 0 and
    // size all ones, and the flag is cleared; the second, equal change goes up with its own range.
    b.slave.busMapChanged(0x1000, 0x1000);
    b.slave.busMapChanged(0x1000, 0x1000);
    EXPECT_EQ(b.changesAt("above1"),
              (std::vector<std::pair<uint64_t, uint64_t>>{{0, ~uint64_t(0)}, {0x1000, 0x1000}}));
    EXPECT_FALSE(b.mapper.windowNarrowed());
    b.log.calls.clear();
    // The controller's own announcement covers the whole space although the narrowed flag is clear
    // at this point.
    b.controller.port.allBusMapChanging();
    EXPECT_EQ(b.changesAt("above2"), (std::vector<std::pair<uint64_t, uint64_t>>{{0, ~uint64_t(0)}}));
}

TEST(MapperBusMap, WithADecisionGroupChangesRevokeDecisionsInsteadOfGoingUp)
{
    MapChangeBench b("use_remapdecisiongroup");
    b.translate = true;
    uint64_t v = 0;
    ASSERT_EQ(b.master.read64(0x2000, v), pv::Tx_Result::OK);
    ASSERT_EQ(b.master.read64(0x2008, v), pv::Tx_Result::OK);
    // Both reads fall in page 0x2000, so the second is served by the decision taken for the first.
    EXPECT_EQ(b.controller.remaps, 1);
    // The range touches neither the page read, 0x2000, nor its target, 0x102000. The decision is
    // dropped all the same: the next read asks the controller again and the remap count goes from
    // 1 to 2.
    b.slave.busMapChanged(0x1000, 0x1000);
    EXPECT_TRUE(b.log.calls.empty());
    EXPECT_FALSE(b.mapper.windowNarrowed());
    ASSERT_EQ(b.master.read64(0x2010, v), pv::Tx_Result::OK);
    EXPECT_EQ(b.controller.remaps, 2);
    EXPECT_EQ(v, ProbeSlave::value(1, 0x102010));
    // An explicit request from the controller still goes up in this mode, and to the named port
    // alone.
    b.controller.port.sendAllBusMapChangingToUpstreamPort(1);
    EXPECT_EQ(b.changesAt("above1"), (std::vector<std::pair<uint64_t, uint64_t>>{{0, ~uint64_t(0)}}));
    EXPECT_TRUE(b.changesAt("above2").empty());
}

// mapper A's output 1 leads through mapper B back into A: a change from below goes round once.
TEST(MapperBusMap, AChangeSentRoundALoopOfMappersEnds)
{
    for (const char* mode : {"forward", "use_remapdecisiongroup"}) {
        Recorder log;
        pv::PVBusMapper<1, 2> a("top:a", nullptr, mn::Params{{"handling_of_upstream_busmapchanged", mode}});
        pv::PVBusMapper<1, 1> b("top:b", nullptr);
        MessageSink messagesA(a), messagesB(b);
        Above above(log, "above");
        ProbeSlave slave(1);
        above.port.connect(&a.pvbus_s);
        a.downstreamPort(0).connect(&slave);
        a.downstreamPort(1).connect(&b.pvbus_s);
        // Both the recorder and output 0 of b hang on the input of a. A change leaving a upwards
        // thus reaches the recorder and also b, which passes it up into output 1 of a, where it
        // meets the mapper a second time.
        b.downstreamPort(0).connect(&a.pvbus_s);
        slave.busMapChanged(0x4000, 0x1000);
        const std::string m = mode;
        // When forwarding, the second arrival is reported once by a and goes no further. With a
        // decision group nothing leaves a upwards, so the loop is not entered and no message
        // appears.
        if (m == "forward") {
            EXPECT_EQ(log.calls.size(), 1u);
            ASSERT_EQ(messagesA.messages.size(), 1u);
            EXPECT_EQ(messagesA.messages[0].first, 0);
            EXPECT_NE(messagesA.messages[0].second.find("top.a: a bus-map change reached the mapper again"),
                      std::string::npos);
            slave.busMapChanged(0x8000, 0x1000); // warned once
            EXPECT_EQ(messagesA.messages.size(), 1u);
        } else {
            EXPECT_TRUE(log.calls.empty());
            EXPECT_TRUE(messagesA.messages.empty());
        }
        EXPECT_TRUE(messagesB.messages.empty());
    }
}

// A loop that moves the range on every round: the mapper widens to the whole space after a few
// rounds and stops there.
TEST(MapperBusMap, ALoopThatShiftsTheRangeEndsAfterWideningToTheWholeSpace)
{
    pv::PVBusMapper<1, 2> mapper("top:m", nullptr);
    MessageSink messages(mapper);
    ProbeSlave slave(1);
    mapper.downstreamPort(0).connect(&slave);
    // Closes the loop from the mapper's input back to its output 1 and moves the base by 0x1000
    // each time: 0x10000, 0x11000, 0x12000 and so on. A repeat therefore can't be recognised by an
    // equal range.
    struct Shifter
    {
        void changed(uint64_t base, uint64_t size)
        {
            received.emplace_back(base, size);
            // A failed assertion returns from this function, which ends the recursion at 100
            // rounds instead of letting it use up the stack.
            ASSERT_LT(received.size(), 100u);
            bottom.busMapChanged(base + 0x1000, size);
        }
        pv::Bus top, bottom;
        std::vector<std::pair<uint64_t, uint64_t>> received;
    } shifter;
    shifter.top.busMapChanged.bindBehaviour<&Shifter::changed>(&shifter);
    shifter.top.connect(&mapper.pvbus_s);
    mapper.downstreamPort(1).connect(&shifter.bottom);
    slave.busMapChanged(0x10000, 0x1000);
    ASSERT_FALSE(shifter.received.empty());
    EXPECT_LE(shifter.received.size(), 18u);
    EXPECT_EQ(shifter.received.front(), std::make_pair(uint64_t(0x10000), uint64_t(0x1000)));
    // The first round carries the range as sent and the last one the whole space. What the shifter
    // sends back after that is not forwarded again, and the whole run yields one message.
    EXPECT_EQ(shifter.received.back(), std::make_pair(uint64_t(0), ~uint64_t(0)));
    EXPECT_EQ(messages.messages.size(), 1u);
}

// Forwarded snoops pass connected behaviours, not mapper code: a loop of them is a loop of
// connections, which the port framework reports and cuts.
TEST(MapperSnoops, ASnoopSentRoundALoopOfMappersEnds)
{
    Recorder log;
    pv::PVBusMapper<1, 2> a("top:a", nullptr);
    pv::PVBusMapper<1, 1> b("top:b", nullptr);
    Above above(log, "above");
    above.port.connect(&a.pvbus_s);
    pv::Bus below;
    a.downstreamPort(0).connect(&below);
    a.downstreamPort(1).connect(&b.pvbus_s);
    b.downstreamPort(0).connect(&a.pvbus_s);
    ACE::SnoopRequest snoop;
    // The report of the cycle is printed to standard output, so the capture has to start before
    // the snoop is sent.
    testing::internal::CaptureStdout();
    below.aceSnoopRequest(&snoop);
    const std::string out = testing::internal::GetCapturedStdout();
    // The branch to the recorder still delivers the snoop once; the branch through b is the one
    // that closes the cycle.
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_NE(out.find("*** ERROR: the connections of behaviour 'aceSnoopRequest' form a cycle"), std::string::npos)
        << out;
}

} // namespace
