// The protocol port classes: behaviours in their fixed order and classes, their call interfaces,
// identifiers, connection with each other and with the framework's and bus fabric's own ports,
// and teardown while connected.
#include "gen/platform/bus_protocol_ports.h"
#include "gen/platform/protocol_ports.h"

#include "bus/mapper_control.h"
#include "framework/connect/clock_ports.h"
#include "framework/connect/control_protocol.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Exercises the protocol port classes through a table walk, calls through their interfaces, and
// links to each other and to ports from mn and pv. Counts and count() reduce a port's behaviours
// to directed and peer totals, which are checked against a table and, for the control link,
// against the framework's port. Sink stands at the receiving end: a test binds its methods on one
// port, calls on the partner and reads the log or value. Links are made at run time by connect(),
// and several tests let one end go out of scope first to see what the other end keeps. Mismatched
// signatures are tried in death tests, since they end the process.
struct Counts
{
    size_t directed, peer;
};

Counts count(mn::Port& p)
{
    Counts c{0, 0};
    for (const auto& b : p.behaviours()) {
        if (b.second->asDirectedConnectorBase())
            ++c.directed;
        else if (b.second->asPeerConnectorBase())
            ++c.peer;
    }
    return c;
}

// Every class, against the connector counts each one tears down, and the identifiers.
TEST(ProtocolPort, EveryClassRegistersItsBehaviours)
{
    // Each pair is {directed, peer}. Builtin__ControlProtocol with {15, 1} must therefore register
    // 16 behaviours in all. A class added to allProtocols() needs a row here.
    const std::map<std::string, std::pair<size_t, size_t>> counts = {
        {"AudioControl", {2, 0}},        {"Builtin__AddressablePortProtocol", {3, 0}},
        {"Builtin__ControlProtocol", {15, 1}}, {"LatticeInterconnectControl", {1, 0}},
        {"ClockRateControl", {0, 2}},    {"ClockSignal", {0, 4}},
        {"CounterInterface", {6, 0}},    {"EventBus", {0, 1}},
        {"GUIPollCallback", {1, 0}},     {"InstructionCount", {2, 0}},
        {"KeyboardStatus", {2, 0}},      {"LCDLayoutInfo", {1, 0}},
        {"LCD", {4, 0}},                 {"MMC_Protocol", {6, 0}},
        {"MouseStatus", {2, 0}},         {"PASSwitchControl", {1, 0}},
        {"PChannel", {2, 0}},            {"KD120_DMAC_DmaPortProtocol", {2, 0}},
        {"PS2Data", {0, 3}},             {"PVBusMapperControl", {11, 0}},
        {"PVBusSlaveControl", {15, 0}},  {"PVBus", {11, 0}},
        {"PVDevice", {5, 0}},            {"PVTransactionMaster", {4, 0}},
        {"SchedulerThreadControl", {3, 0}}, {"SchedulerThreadEventControl", {2, 0}},
        {"SerialData", {0, 4}},          {"Signal", {0, 1}},
        {"StateSignal", {0, 2}},         {"TimerCallback64", {0, 1}},
        {"TimerCallback", {0, 1}},       {"TimerControl64", {4, 0}},
        {"TimerControl", {4, 0}},        {"VxCBProtocol", {2, 0}},
        {"ValueState", {0, 2}},          {"Value", {0, 1}},
        {"Value_64", {0, 1}},            {"VisEventRecorderProtocol", {4, 0}},
    };
    // Only these classes may print a ProtocolID line in their dump; a class missing from this map
    // is checked for printing none.
    const std::map<std::string, std::string> ids = {{"PVBus", "QEL::pv.PVBus"},
                                                    {"PVDevice", "QEL::pv.PVDevice"},
                                                    {"Signal", "QEL::mn.Signal"},
                                                    {"StateSignal", "QEL::mn.StateSignal"},
                                                    {"Builtin__ControlProtocol", "QEL::Builtin.ControlProtocol"},
                                                    {"Builtin__AddressablePortProtocol",
                                                     "QEL::Builtin.AddressablePortProtocol"}};
    size_t n = 0;
    // The list ends with a null pointer, and n counts its entries for the comparison with the
    // table after the loop.
    for (const ProtocolInfo* const* p = allProtocols(); *p; ++p, ++n) {
        SCOPED_TRACE((*p)->name);
        std::unique_ptr<mn::Port> port((*p)->make());
        // Stops the test here for a class without a row, because counts.at() below would throw for
        // it.
        ASSERT_TRUE(counts.count((*p)->name));
        Counts c = count(*port);
        EXPECT_EQ(c.directed, counts.at((*p)->name).first);
        EXPECT_EQ(c.peer, counts.at((*p)->name).second);
        // count() passes over a behaviour that is neither directed nor peer, so this equality
        // shows that none was left out of the totals.
        EXPECT_EQ(port->behaviours().size(), c.directed + c.peer);
        for (const auto& b : port->behaviours()) {
            EXPECT_EQ(b.second->getName(), b.first);
            EXPECT_EQ(b.second->getParent(), port.get());
        }
        // Compares pointers, not names: the lookup has to return this very entry, so two entries
        // sharing one name could not both pass.
        EXPECT_EQ(findProtocol((*p)->name), *p);
        auto it = ids.find((*p)->name);
        // The dump goes to standard output. The capture must be fetched before the next round, as
        // gtest allows one capture of a stream at a time.
        CaptureStdout();
        port->dump();
        std::string dump = GetCapturedStdout();
        if (it == ids.end())
            EXPECT_EQ(dump.find("ProtocolID"), std::string::npos);
        else
            EXPECT_NE(dump.find("ProtocolID : Protocol[" + it->second + "]"), std::string::npos) << dump;
    }
    // The assertion in the loop finds a class without a row; this finds a row without a class.
    EXPECT_EQ(n, counts.size());
    EXPECT_EQ(findProtocol("NoSuchProtocol"), nullptr);
}

TEST(ProtocolPort, BehaviourOrderAndSides)
{
    PVBus_39 bus;
    std::vector<std::string> names;
    for (const auto& b : bus.behaviours())
        names.push_back(b.first);
    // Vector equality compares positions too, so a behaviour registered in another place fails
    // even when the set of names is right.
    EXPECT_EQ(names, (std::vector<std::string>{"read", "write", "debugRead", "debugWrite", "busMapChanged",
                                               "discoverDownstreamChildDVMNodes", "discoverUpstreamParentDVMNodes",
                                               "aceSnoopRequest", "debugACESnoopRequest", "doReadAccess",
                                               "doWriteAccess"}));
    // One port holds both kinds, so calls can run in both directions over a single connection:
    // read is served on the slave side while busMapChanged is of the master kind.
    EXPECT_EQ(bus.read.kind(), mn::DirectedConnectorBase::kSlaveBehaviour);
    EXPECT_EQ(bus.busMapChanged.kind(), mn::DirectedConnectorBase::kMasterBehaviour);
    MMC_Protocol_39 mmc;
    EXPECT_EQ(mmc.Rx.kind(), mn::DirectedConnectorBase::kMasterBehaviour);
    EXPECT_EQ(mmc.cmd_name.kind(), mn::DirectedConnectorBase::kSlaveBehaviour);
}

struct Sink
{
    std::vector<std::string> log;
    // Written by the lambdas of the teardown test, which need only the last value and no log.
    uint32_t value = 0;
    // Logs the enumerator's number, so Clear shows up as "set 1" in the connection test.
    void setValue(mn::Signal::State s) { log.push_back("set " + std::to_string(int(s))); }
    mn::Signal::State getState() { return mn::Signal::Clear; }
    mmc_resp_t cmd(mmc_cmd_t c, uint32_t arg, void*)
    {
        log.push_back("cmd " + std::to_string(uint32_t(c)) + " " + std::to_string(arg));
        // A fixed nonzero reply lets the caller tell an answer that came back from the zero of an
        // unbound call.
        return static_cast<mmc_resp_t>(3);
    }
    // Never reads data, which is why the test may pass a null pointer with a length of 512.
    bool rx(const uint8_t* data, uint32_t n)
    {
        log.push_back("rx " + std::to_string(n));
        return true;
    }
    void routes(pv::PASSwitch_RouteOption a, pv::PASSwitch_RouteOption b, pv::PASSwitch_RouteOption c,
                pv::PASSwitch_RouteOption d, pv::PASSwitch_RouteOption e, pv::PASSwitch_RouteOption f)
    {
        // Converting each option to int logs the named ones as negative numbers, and one entry per
        // argument keeps their order visible.
        for (int v : {a, b, c, d, e, f})
            log.push_back(std::to_string(v));
    }
};

// Two ports of one class connect behaviour by behaviour; the call interface reaches the partner.
TEST(ProtocolPort, SameClassPortsConnectAndCallThroughTheInterface)
{
    MMC_Protocol_39 host, card;
    Sink cardSide, hostSide;
    // Each end binds what it serves: card answers cmd and host answers Rx. The single connect()
    // below then carries both directions.
    card.cmd.bindBehaviour<&Sink::cmd>(&cardSide);
    host.Rx.bindBehaviour<&Sink::rx>(&hostSide);
    host.connect(&card);
    protocol_MMC_Protocol& calls = host.implementation;
    // The call enters at host and runs the function bound on card. The argument 0x200 is logged in
    // decimal, as 512.
    EXPECT_EQ(uint32_t(calls.cmd(static_cast<mmc_cmd_t>(17), 0x200, nullptr)), 3u);
    protocol_MMC_Protocol& back = card.implementation;
    EXPECT_TRUE(back.Rx(nullptr, 512));
    EXPECT_EQ(cardSide.log, (std::vector<std::string>{"cmd 17 512"}));
    EXPECT_EQ(hostSide.log, (std::vector<std::string>{"rx 512"}));

    PASSwitchControl_39 control, sw;
    Sink switchSide;
    sw.routeAccessesForRmeWorlds.bindBehaviour<&Sink::routes>(&switchSide);
    control.connect(&sw);
    // All six values differ, so a swapped, repeated or dropped argument would change the log.
    control.implementation.routeAccessesForRmeWorlds(pv::PASSWITCH_ABORT, static_cast<pv::PASSwitch_RouteOption>(0),
                                                     static_cast<pv::PASSwitch_RouteOption>(1),
                                                     static_cast<pv::PASSwitch_RouteOption>(2),
                                                     pv::PASSWITCH_IGNORE, static_cast<pv::PASSwitch_RouteOption>(5));
    EXPECT_EQ(switchSide.log, (std::vector<std::string>{"-1", "0", "1", "2", "-2", "5"}));
}

// Before anything is bound a call reports the undefined behaviour and answers zero.
TEST(ProtocolPort, UnboundBehaviourAnswersZero)
{
    PVBus_39 bus;
    bus.setName("pvbus");
    pv::ReadTransaction tx;
    // Both streams are captured to keep the report out of the test output; only the standard error
    // text is examined.
    CaptureStderr();
    CaptureStdout();
    EXPECT_EQ(bus.implementation.read(tx), pv::Tx_Result());
    GetCapturedStdout();
    EXPECT_NE(GetCapturedStderr().find("*** Call to undefined behaviour:"), std::string::npos);
    StateSignal_39 s;
    CaptureStderr();
    CaptureStdout();
    // Checks the zero answer only. The captures are still fetched, because leaving one open would
    // make the next capture of that stream fail.
    EXPECT_EQ(uint32_t(s.implementation.getValue()), 0u);
    GetCapturedStdout();
    GetCapturedStderr();
}

// The generated classes connect with the framework's and the bus fabric's ports of the same
// protocol, pairing the behaviours they share.
TEST(ProtocolPort, ConnectsWithTheFrameworkAndBusPorts)
{
    Signal_39 line;
    mn::Signal wire;
    Sink sink;
    wire.setValue.bindBehaviour<&Sink::setValue>(&sink);
    line.connect(&wire);
    line.setValue(mn::Signal::Clear);
    EXPECT_EQ(sink.log, (std::vector<std::string>{"set 1"}));

    StateSignal_39 state;
    line.connect(&state); // pairs setValue; getValue stays alone
    state.getValue.bindBehaviour<&Sink::getState>(&sink);
    line.setValue(mn::Signal::Set);
    // One entry more, not two: line is now linked to both wire and state, but only wire has a
    // function bound to setValue.
    EXPECT_EQ(sink.log.size(), 2u);

    Builtin__ControlProtocol_39 link;
    mn::MNControlProtocol control;
    link.connect(&control);
    Counts c = count(link);
    // By the table above link holds 15 + 1 = 16 behaviours, so the framework's port must hold 16
    // as well. This compares sizes and does not look at the pairing itself.
    EXPECT_EQ(c.directed + c.peer, control.behaviours().size());

    // Eleven of the mapper control port's thirteen behaviours pair; the other two stay unbound.
    PVBusMapperControl_39 decider;
    pv::PVBusMapperControl mapper;
    decider.connect(&mapper);
    EXPECT_TRUE(mapper.sendDVMMessage.isUnbound());
    // The two counts are added so that the check holds whichever end records the link.
    EXPECT_EQ(mapper.remap.connectedToCount() + decider.remap.connectedToCount(), 1u);
    EXPECT_EQ(mapper.handleUpstreamDVMMessageFromDownstream.connectedToCount() +
                  decider.handleUpstreamDVMMessageFromDownstream.connectedToCount(),
              1u);

    PVBus_39 generated;
    pv::Bus fabric;
    generated.connect(&fabric);
    EXPECT_EQ(generated.discoverDownstreamChildDVMNodes.connectedToCount(), 1u);
}

// The timer-control ports of both widths connect with the framework's, whose set answers
// nothing either, and every call reaches the end that serves it, in either direction.
TEST(ProtocolPort, TimerControlConnectsWithTheFrameworkPorts)
{
    struct Timer
    {
        std::vector<std::string> log;
        uint64_t left = 0;
        void cancel() { log.push_back("cancel"); }
        void set(uint64_t n) { log.push_back("set " + std::to_string(n)); left = n; }
        bool isSet() { return left != 0; }
        uint64_t remaining() { return left; }
        // Widens and forwards, so both widths share one log and one remaining value.
        void set32(uint32_t n) { set(n); }
        // The cast loses nothing here, since the value was stored through set32().
        uint32_t remaining32() { return static_cast<uint32_t>(left); }
    };
    {
        Timer t;
        mn::TimerControl served;
        served.cancel.bindBehaviour<&Timer::cancel>(&t);
        served.set.bindBehaviour<&Timer::set32>(&t);
        served.isSet.bindBehaviour<&Timer::isSet>(&t);
        served.remaining.bindBehaviour<&Timer::remaining32>(&t);
        TimerControl_39 user;
        ASSERT_TRUE(user.connect(&served));
        // The largest 32-bit value would show a sign extension or a narrowing on the way; the log
        // must read 4294967295.
        user.set(0xFFFFFFFFu);
        EXPECT_TRUE(user.isSet());
        EXPECT_EQ(user.remaining(), 0xFFFFFFFFu);
        user.cancel();
        EXPECT_EQ(t.log, (std::vector<std::string>{"set 4294967295", "cancel"}));
    }
    {
        Timer t;
        // The roles are reversed from the block above: the generated port serves and the
        // framework's port calls. Only the two behaviours used are bound.
        TimerControl64_39 served;
        served.set.bindBehaviour<&Timer::set>(&t);
        served.remaining.bindBehaviour<&Timer::remaining>(&t);
        mn::TimerControl64 user;
        ASSERT_TRUE(user.connect(&served));
        // 2^40 has no bits in its low 32, so a cut to 32 bits anywhere on the path would give 0.
        user.set(uint64_t(1) << 40);
        EXPECT_EQ(user.remaining(), uint64_t(1) << 40);
    }
}

// A port destroyed while connected leaves its partners with no link to it: directed partners
// fall back to what is still bound, peer partners leave the group and recompute their calls.
TEST(ProtocolPort, DestroyingAConnectedPortLeavesNoLinks)
{
    Sink a, b;
    Value_39 keep;
    keep.setValue.bindFunction(&a, [](void* s, uint32_t v) { static_cast<Sink*>(s)->value = v; });
    {
        Value_39 gone;
        gone.setValue.bindFunction(&b, [](void* s, uint32_t v) { static_cast<Sink*>(s)->value = v; });
        keep.connect(&gone);
        // A peer call runs the caller's own function as well as the partner's, so both sinks
        // receive 5.
        keep.setValue(5);
        EXPECT_EQ(a.value, 5u);
        EXPECT_EQ(b.value, 5u);
    }
    keep.setValue(6);
    EXPECT_EQ(a.value, 6u);
    // Still 5 from the earlier call: the 6 reached only keep's own function after gone was
    // destroyed.
    EXPECT_EQ(b.value, 5u);

    TimerControl_39 user;
    {
        TimerControl_39 timer;
        timer.isSet.bindFunction(&a, [](void*) { return true; });
        user.connect(&timer);
        EXPECT_TRUE(user.isSet());
        EXPECT_EQ(user.isSet.connectedToCount(), 1u);
    }
    // The function was bound on timer, so with the link gone user has nothing to call and isSet()
    // below reports and answers false.
    EXPECT_EQ(user.isSet.connectedToCount(), 0u);
    CaptureStderr();
    CaptureStdout();
    EXPECT_FALSE(user.isSet());
    GetCapturedStdout();
    EXPECT_NE(GetCapturedStderr().find("*** Call to undefined behaviour:"), std::string::npos);
}

// Behaviours of one name but another signature refuse each other; the wiring ends the program.
TEST(ProtocolPortDeathTest, DifferentSignaturesOfOneNameAreRefused)
{
    // The statement runs in a child process, so its exit with code 1 leaves the test program
    // alive. The empty pattern accepts any error text. This pair is made of peer behaviours, the
    // next of directed ones.
    EXPECT_EXIT(
        {
            Value_39 narrow;
            Value_64_39 wide;
            narrow.connect(&wide);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            TimerControl_39 narrow;
            TimerControl64_39 wide;
            narrow.connect(&wide);
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
