/*
 * Tests the ready-made ports: a signal, 64-bit value ports and the control protocol. Handlers are
 * bound on one port, the ports are connected, and a call on the other port must arrive. Direction
 * matters: signals travel both ways, while behaviours of the control protocol are implemented on
 * one side and called from the other. Calls that nobody serves are also covered: a signal drops
 * them silently, other behaviours report them and return an empty value.
 */
#include "framework/connect/control_protocol.h"
#include "framework/connect/signal_port.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Receiver for both port kinds: it records signal states in order and stores one value that can be
// read back.
struct Wire {
    std::vector<mn::Signal::State> seen;
    void onSet(mn::Signal::State s) { seen.push_back(s); }
    uint64_t value = 0;
    void onValue(uint64_t v) { value = v; }
    uint64_t read() { return value; }
};

TEST(SignalPort, UnconnectedSignalSwallowsValuesSilently) {
    mn::Signal s;
    // Set is 0 and Clear is 1, the reverse of the usual truth values, so a state must not be
    // treated as a bool.
    EXPECT_EQ(mn::Signal::Set, 0u);
    EXPECT_EQ(mn::Signal::Clear, 1u);
    CaptureStdout();
    CaptureStderr();
    s.setValue(mn::Signal::Set);
    s.setValue(mn::Signal::Clear);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(SignalPort, ConnectedSignalsReachEveryHandler) {
    mn::Signal a, b;
    Wire wa, wb;
    b.setValue.bindBehaviour<&Wire::onSet>(&wb);
    a.connect(&b);
    // Port a has no handler of its own here, so the recorded state must have crossed the
    // connection.
    a.setValue(mn::Signal::Set);
    EXPECT_EQ(wb.seen, (std::vector<mn::Signal::State>{mn::Signal::Set}));
    a.setValue.bindBehaviour<&Wire::onSet>(&wa);
    b.setValue(mn::Signal::Clear);
    EXPECT_EQ(wa.seen, (std::vector<mn::Signal::State>{mn::Signal::Clear}));
    // The call on b ran its own handler as well as the one on a, which makes two states in total
    // for wb.
    EXPECT_EQ(wb.seen.size(), 2u);
}

TEST(SignalPort, ProtocolsAndBehaviourOrder) {
    std::ostringstream sig, val;
    mn::Signal s;
    mn::ValuePort64 v;
    sig << s.getProtocolId();
    val << v.getProtocolId();
    EXPECT_EQ(sig.str(), "Protocol[QEL::mn.Signal]");
    // This port type carries no protocol name of its own, so printing its id gives the fallback
    // text.
    EXPECT_EQ(val.str(), "UnknownProtocol");
    EXPECT_STREQ(mn::Signal::getProtocolNameStatic(), "QEL::mn.Signal");
    mn::ValueStatePort64 vs;
    ASSERT_EQ(vs.behaviours().size(), 2u);
    EXPECT_EQ(vs.behaviours()[0].first, "setValue");
    EXPECT_EQ(vs.behaviours()[1].first, "getValue");
}

TEST(SignalPort, ValueStatePortReadsBackOrReportsUndefined) {
    mn::ValueStatePort64 owner, reader;
    Wire w;
    CaptureStderr();
    CaptureStdout();
    EXPECT_EQ(reader.getValue(), 0u);
    // The headline goes to stderr and the connector details to stdout, so both streams have to be
    // captured.
    EXPECT_EQ(GetCapturedStderr(), "*** Call to undefined behaviour:\n");
    EXPECT_NE(GetCapturedStdout().find("PeerConnector: (unpublished port).getValue("),
              std::string::npos);
    owner.setValue.bindBehaviour<&Wire::onValue>(&w);
    owner.getValue.bindBehaviour<&Wire::read>(&w);
    reader.connect(&owner);
    // The value needs 37 bits, so a path that narrowed it to 32 would fail the comparison.
    reader.setValue(0x1234567890ull);
    EXPECT_EQ(reader.getValue(), 0x1234567890ull);
}

TEST(ControlProtocol, SixteenBehavioursInOrderWithTheirKinds) {
    mn::MNControlProtocol p;
    const char* names[] = {"configure", "init",  "interconnect", "reset", "loadApplicationFile",
                           "interrupt", "disconnect", "terminate", "populateZumoMap", "step",
                           "getProperty", "callSimEngine", "idle", "quit",
                           "setSimulationEngine", "message"};
    // The size is asserted before the loop because the loop indexes both lists up to 16.
    ASSERT_EQ(p.behaviours().size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(p.behaviours()[i].first, names[i]);
        mn::Connectable* c = p.behaviours()[i].second;
        const std::string name = names[i];
        if (name == "idle") {
            EXPECT_NE(c->asPeerConnectorBase(), nullptr);
        } else {
            ASSERT_NE(c->asDirectedConnectorBase(), nullptr) << name;
            bool master = name == "callSimEngine" || name == "quit" || name == "message";
            // Kind 0 is a master and 1 a slave. The three masters are the calls a child makes
            // towards its parent; the rest of the directed ones go from parent to child. "idle" is
            // a peer connector and so has no kind.
            EXPECT_EQ(c->asDirectedConnectorBase()->kind(), master ? 0 : 1) << name;
        }
    }
    EXPECT_EQ(p.getProtocolName(), "QEL::Builtin.ControlProtocol");
}

struct Child {
    std::vector<std::string> log;
    void init() { log.push_back("init"); }
    std::string property(const std::string& n) { return "value of " + n; }
    void message(const std::string& text, int severity) {
        log.push_back(std::to_string(severity) + " " + text);
    }
};

TEST(ControlProtocol, UnservedBehavioursAndConnectionOfTwoPorts) {
    mn::MNControlProtocol internal, control;
    EXPECT_TRUE(control.message.isUnbound());
    CaptureStderr();
    CaptureStdout();
    control.message("lost", 0);
    // With no implementation the call is reported and a default-constructed string comes back.
    EXPECT_EQ(control.getProperty("x"), "");
    EXPECT_EQ(control.callSimEngine("x"), "");
    EXPECT_NE(GetCapturedStderr().find("*** Call to undefined behaviour:"), std::string::npos);
    EXPECT_NE(GetCapturedStdout().find("MasterConnector: (unpublished port).message("),
              std::string::npos);

    // A parent drives its child's control port; the child reports through message.
    Child child, parent;
    control.init.bindBehaviour<&Child::init>(&child);
    control.getProperty.bindBehaviour<&Child::property>(&child);
    internal.message.bindBehaviour<&Child::message>(&parent);
    internal.connect(&control);
    // The wrapper calls through the parent's port. Nothing is bound to init there, so the call is
    // carried over the connection to the child's binding.
    mn::protocol_MNControlProtocol__Implementation forward(&internal);
    forward.init();
    EXPECT_EQ(forward.getProperty("speed"), "value of speed");
    // The opposite direction: message is a master behaviour, so a call on the child's port runs
    // the handler bound on the parent's port.
    control.message("hello", 1);
    // No message entry appears here, because the child's own message handler was never bound.
    EXPECT_EQ(child.log, (std::vector<std::string>{"init"}));
    EXPECT_EQ(parent.log, (std::vector<std::string>{"1 hello"}));
}

} // namespace
