/*
 * Wires small ports together and checks that behaviours are paired by name, that calls then reach
 * the implementation on the other side, and that bad wirings are reported. Implementations are
 * bound to connectors first, the ports are connected next, and calls are made last. Successful
 * connections must print nothing, which the tests verify by capturing standard output around them.
 * Wirings that end the program run in a child process. The closing tests compare whole connector
 * dumps after replacing the addresses in them.
 */
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A small bus-like protocol: read is implemented by the slave side, notify by the master.
struct BusPort : mn::Port {
    mn::SlaveConnector<int(int)> read;
    mn::MasterConnector<void(int)> notify;
    mn::SlaveConnector<void()> reset;
    // Both orders register the same three names, so two ports built differently hold them at
    // different positions and can only be paired by name.
    explicit BusPort(bool reversed = false) {
        setProtocolName("QEL::test.Bus");
        if (reversed) {
            addBehaviour("reset", &reset);
            addBehaviour("notify", &notify);
            addBehaviour("read", &read);
        } else {
            addBehaviour("read", &read);
            addBehaviour("notify", &notify);
            addBehaviour("reset", &reset);
        }
    }
};

// Serves on both sides: as the device that answers reads and as the listener that receives
// notifications. Doubling the address makes a result show that the argument arrived.
struct Memory {
    int last = -1;
    int read(int address) { return address * 2; }
    void notify(int value) { last = value; }
};

TEST(Port, ConnectsBehavioursByNameInAnyOrder) {
    BusPort master, slave(true);
    Memory mem, cpu;
    // Each side binds only what it implements, so read is bound on the slave and notify on the
    // master.
    slave.read.bindBehaviour<&Memory::read>(&mem);
    master.notify.bindBehaviour<&Memory::notify>(&cpu);
    EXPECT_TRUE(master.canConnectTo(&slave));
    CaptureStdout();
    EXPECT_TRUE(master.connect(&slave));
    EXPECT_EQ(GetCapturedStdout(), "");
    // The master's own connector has no implementation; the call crosses to the slave's
    // Memory::read, and 21 gives 42. The notification below travels the other way.
    EXPECT_EQ(master.read(21), 42);
    slave.notify(5);
    EXPECT_EQ(cpu.last, 5);

    master.disconnectFromPort(&slave);
    // With its one target gone and nothing bound locally, the connector counts as unbound again.
    EXPECT_TRUE(master.read.isUnbound());
}

TEST(Port, ProtocolNameMustBeQualified) {
    // An accepted name has exactly one dot with text on both sides, optionally after a "::"
    // qualifier. A single colon, a second dot or a trailing blank is refused.
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"QEL::pv.PVBus", true}, {"QEL::Builtin.ControlProtocol", true}, {"QEL::mn.Signal", true},
        {"a.b", true},           {"", false},                             {"QEL::pv", false},
        {".x", false},           {"QEL::.x", false},                      {"QEL:pv.x", false},
        {"a.b.c", false},        {"a.b ", false},
    };
    for (const Case& c : cases) {
        mn::Port p;
        // Setting a valid name first shows that a refused one leaves the earlier name in place.
        p.setProtocolName("Keep::this.One");
        EXPECT_EQ(p.setProtocolName(c.name), c.ok) << c.name;
        EXPECT_EQ(p.getProtocolName(), c.ok ? c.name : "Keep::this.One") << c.name;
    }
}

TEST(Port, DumpListsConnectorsAndTheKnownProtocol) {
    BusPort p;
    p.setName("bus");
    CaptureStdout();
    p.dump();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out.find("<<< Port: bus\n"), 0u);
    EXPECT_NE(out.find("SlaveConnector:  bus.read("), std::string::npos);
    EXPECT_NE(out.find("MasterConnector: bus.notify("), std::string::npos);
    EXPECT_NE(out.find("ProtocolID : Protocol[QEL::test.Bus]\n>>> Port: bus\n"), std::string::npos);
    // Without a name the placeholder is printed, and without a known protocol the protocol line is
    // left out.
    mn::Port empty;
    CaptureStdout();
    empty.dump();
    EXPECT_EQ(GetCapturedStdout(), "<<< Port: (unpublished port)\n>>> Port: (unpublished port)\n");
}

TEST(Port, CloneHasFreshOwnedConnectors) {
    BusPort p;
    Memory mem;
    p.read.bindBehaviour<&Memory::read>(&mem);
    // clone() hands over ownership as a raw pointer, so it goes straight into a unique_ptr.
    std::unique_ptr<mn::Connectable> copy(p.clone());
    mn::Port* c = copy->asPort();
    ASSERT_NE(c, nullptr);
    // The protocol, the behaviour names and the connector types carry over, but the port's name
    // does not. The cloned connectors belong to the clone and start without the binding made on
    // the original.
    EXPECT_EQ(c->getName(), "(unpublished port)");
    EXPECT_EQ(c->getProtocolName(), "QEL::test.Bus");
    ASSERT_EQ(c->behaviours().size(), 3u);
    // findBehaviour returns a general connectable. The cast recovers the signature, which is
    // needed to call the connector, and it yields null if the clone had created another type.
    auto* read = dynamic_cast<mn::SlaveConnector<int(int)>*>(c->findBehaviour("read"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getName(), "read");
    EXPECT_EQ(read->getParent(), c);
    EXPECT_TRUE(read->isUnbound());
    // The clone connects like the original (and ASan checks that it frees its connectors).
    BusPort slave;
    slave.read.bindBehaviour<&Memory::read>(&mem);
    EXPECT_TRUE(c->connect(&slave));
    EXPECT_EQ((*read)(4), 8);
}

// Behaviours named at run time (names longer than a short string keeps inline) match the
// same names given as literals, in either direction, and a clone keeps them.
struct RuntimeNamedPort : mn::Port {
    mn::SlaveConnector<int(int)> read;
    mn::MasterConnector<void(int)> notify;
    RuntimeNamedPort() {
        setProtocolName("QEL::test.Long");
        addBehaviour(std::string("readAWordFromTheDevice"), &read);
        addBehaviour(std::string("notifyEveryListenerOfAValue"), &notify);
    }
};

struct LiteralNamedPort : mn::Port {
    mn::SlaveConnector<int(int)> read;
    mn::MasterConnector<void(int)> notify;
    LiteralNamedPort() {
        setProtocolName("QEL::test.Long");
        // The order is the reverse of RuntimeNamedPort's, so index 0 of one port corresponds to
        // index 1 of the other.
        addBehaviour("notifyEveryListenerOfAValue", &notify);
        addBehaviour("readAWordFromTheDevice", &read);
    }
};

TEST(Port, RuntimeAndLiteralBehaviourNamesMatch) {
    Memory mem, cpu;
    RuntimeNamedPort runtime;
    LiteralNamedPort literal;
    literal.read.bindBehaviour<&Memory::read>(&mem);
    runtime.notify.bindBehaviour<&Memory::notify>(&cpu);
    ASSERT_EQ(runtime.behaviours().size(), 2u);
    EXPECT_EQ(runtime.behaviours()[0].first, "readAWordFromTheDevice");
    EXPECT_EQ(literal.behaviours()[1].first, runtime.behaviours()[0].first);
    EXPECT_EQ(std::string(runtime.behaviours()[1].first), literal.behaviours()[0].first);
    EXPECT_NE(runtime.behaviours()[0].first, literal.behaviours()[0].first);
    EXPECT_EQ(runtime.read.getName(), "readAWordFromTheDevice");
    EXPECT_EQ(literal.read.getName(), "readAWordFromTheDevice");
    EXPECT_EQ(runtime.findBehaviour("notifyEveryListenerOfAValue"), &runtime.notify);

    CaptureStdout();
    EXPECT_TRUE(runtime.connect(&literal));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(runtime.read(4), 8);
    literal.notify(7);
    EXPECT_EQ(cpu.last, 7);

    std::unique_ptr<mn::Connectable> copy(literal.clone());
    mn::Port* c = copy->asPort();
    ASSERT_EQ(c->behaviours().size(), 2u);
    EXPECT_EQ(c->behaviours()[1].first, "readAWordFromTheDevice");
    EXPECT_EQ(c->findBehaviour("readAWordFromTheDevice")->getName(), "readAWordFromTheDevice");
    LiteralNamedPort other;
    other.read.bindBehaviour<&Memory::read>(&mem);
    // The runtime port is detached from the original, while the clone is connected to a different
    // port, showing that the two have separate connections.
    EXPECT_TRUE(runtime.disconnectFrom(&literal));
    EXPECT_TRUE(c->connect(&other));
    auto* read = dynamic_cast<mn::SlaveConnector<int(int)>*>(c->findBehaviour("readAWordFromTheDevice"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ((*read)(5), 10);
}

// A port keeps its own copy of names given at run time: they outlive the caller's string, and a
// clone's names outlive the original port (AddressSanitizer reports a name read after either
// is gone).
TEST(Port, RuntimeNamesOutliveTheirSourceAndTheOriginalPort) {
    mn::SlaveConnector<int(int)> read;
    mn::Port port;
    {
        // Overwriting with a text of the same length can reuse the string's buffer, so a port that
        // still pointed into it would see 'x' characters instead of 'r'.
        std::string name(40, 'r');
        port.addBehaviour(name, &read);
        name.assign(40, 'x');
    }
    EXPECT_EQ(port.behaviours()[0].first, std::string(40, 'r'));
    EXPECT_EQ(port.findBehaviour(std::string(40, 'r')), &read);

    auto original = std::make_unique<RuntimeNamedPort>();
    std::unique_ptr<mn::Connectable> copy(original->clone());
    // The original must be gone before the clone's names are read, otherwise names borrowed from
    // it would still look correct.
    original.reset();
    mn::Port* c = copy->asPort();
    ASSERT_EQ(c->behaviours().size(), 2u);
    EXPECT_EQ(c->behaviours()[0].first, "readAWordFromTheDevice");
    EXPECT_EQ(c->behaviours()[1].first, "notifyEveryListenerOfAValue");
    EXPECT_EQ(c->findBehaviour("notifyEveryListenerOfAValue")->getName(), "notifyEveryListenerOfAValue");
    LiteralNamedPort literal;
    Memory mem;
    literal.read.bindBehaviour<&Memory::read>(&mem);
    EXPECT_TRUE(c->connect(&literal));
    auto* clonedRead = dynamic_cast<mn::SlaveConnector<int(int)>*>(c->findBehaviour("readAWordFromTheDevice"));
    ASSERT_NE(clonedRead, nullptr);
    EXPECT_EQ((*clonedRead)(6), 12);
}

// Protocol name and behaviour name equal those of BusPort; only the signature differs. The failure
// therefore comes from the connector type and not from the protocol check.
struct OtherReadPort : mn::Port {
    mn::SlaveConnector<long(long)> read;
    OtherReadPort() {
        setProtocolName("QEL::test.Bus");
        addBehaviour("read", &read);
    }
};

TEST(PortDeathTest, IncompatibleBehaviourEndsTheProgramWithAReport) {
    BusPort master;
    OtherReadPort slave;
    master.setName("m");
    slave.setName("s");
    // The query just answers false, whereas connect() on the same pair ends the program.
    EXPECT_FALSE(master.canConnectTo(&slave));
    // The report goes to standard output; the child hands it to standard error at exit.
    EXPECT_EXIT(
        {
            CaptureStdout();
            std::atexit([] {
                // connect() exits instead of returning, so code placed after it would not run. An
                // exit handler still does, and a death test matches its pattern against standard
                // error.
                std::string out = GetCapturedStdout();
                fprintf(stderr, "%s", out.c_str());
            });
            master.connect(&slave);
        },
        ::testing::ExitedWithCode(1),
        "Connecting 'read' from m.read to s.read : FAILED\n\n"
        "\\*\\*\\* ERROR: incompatible 'read' behavior in port protocols.\n"
        "  Cannot connect the following two behaviors:\n"
        "    Source: \"m.read\" \\(mn::SlaveConnector<int \\(int\\)>\\)\n"
        "    Target: \"s.read\" \\(mn::SlaveConnector<long \\(long\\)>\\)\n\n"
        "----- detailed dumps of failing connectors -----\n"
        "SlaveConnector:  m.read.*"
        "----- end detailed dumps of failing connectors -----\n");
}

struct UnrelatedPort : mn::Port {
    mn::SlaveConnector<void()> write;
    UnrelatedPort() {
        setProtocolName("QEL::test.Other");
        addBehaviour("write", &write);
    }
};

TEST(PortDeathTest, PortsSharingNoBehaviourAreAWiringError) {
    BusPort master;
    UnrelatedPort slave;
    master.setName("m");
    slave.setName("s");
    // BusPort has read, notify and reset, while the other port has only write, so no name can be
    // paired.
    EXPECT_FALSE(master.canConnectTo(&slave));
    EXPECT_EXIT(
        {
            CaptureStdout();
            std::atexit([] { fprintf(stderr, "%s", GetCapturedStdout().c_str()); });
            master.connect(&slave);
        },
        ::testing::ExitedWithCode(1),
        "Connecting port m to s : FAILED\n\n"
        "\\*\\*\\* ERROR: incompatible port protocols: Protocol\\[QEL::test.Bus\\] and "
        "Protocol\\[QEL::test.Other\\].");
}

struct ReadOnlyPort : mn::Port {
    mn::SlaveConnector<int(int)> read;
    // Taking the protocol as an argument lets the same single behaviour be tried under a matching
    // and a differing protocol name.
    explicit ReadOnlyPort(const char* protocol) {
        setProtocolName(protocol);
        addBehaviour("read", &read);
    }
};

TEST(PortDeathTest, DifferentProtocolsThatLeaveBehavioursUnconnectedAreAWiringError) {
    BusPort master;
    ReadOnlyPort other("QEL::test.ReadOnly");
    // The read connectors would fit in name and type, but notify and reset have no partner and the
    // protocols differ. The empty pattern accepts whatever was printed, so only the exit code is
    // checked.
    EXPECT_EXIT(master.connect(&other), ::testing::ExitedWithCode(1), "");
}

TEST(Port, SameProtocolWithAMissingBehaviourConnectsTheRest) {
    BusPort master;
    ReadOnlyPort slave("QEL::test.Bus");
    Memory mem;
    // With equal protocol names the missing notify and reset are tolerated: read is connected
    // without a message, and 3 gives 6.
    slave.read.bindBehaviour<&Memory::read>(&mem);
    CaptureStdout();
    EXPECT_TRUE(master.connect(&slave));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(master.read(3), 6);
    EXPECT_FALSE(master.canConnectTo(&slave)); // the check still wants every behaviour
}

TEST(Port, PortsWithoutBehavioursConnectNothingSilently) {
    BusPort master;
    mn::Port empty;
    CaptureStdout();
    // Having nothing to pair is a success for connect() in both directions, yet canConnectTo still
    // refuses the same pair.
    EXPECT_TRUE(master.connect(&empty));
    EXPECT_TRUE(empty.connect(&master));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(master.canConnectTo(&empty));
    EXPECT_FALSE(master.connectTo(&master.read)); // not a port
    EXPECT_FALSE(master.disconnectFrom(&master.read));
}

} // namespace

namespace {

// Replaces each "0x" and the hex digits after it with one marker, so dumps from different runs can
// be compared as text. An address printed as a plain 0 has no prefix and stays, which is why the
// expected text can contain "@0".
std::string withoutAddresses(std::string s) {
    // Pointers print as 0x... and vary per run.
    std::string out;
    for (size_t i = 0; i < s.size();) {
        // At the last character the comparison covers just that one and cannot match, so no
        // separate length check is needed.
        if (s.compare(i, 2, "0x") == 0) {
            out += "@ADDR";
            i += 2;
            // isxdigit needs a value that fits in unsigned char, hence the cast. The loop takes
            // every hex digit that follows, so a letter from a to f directly behind an address
            // would vanish with it.
            while (i < s.size() && isxdigit(static_cast<unsigned char>(s[i])))
                ++i;
        } else {
            out += s[i++];
        }
    }
    return out;
}

TEST(ConnectorDump, DirectedAndPeerLayouts) {
    BusPort m, s;
    m.setName("m");
    s.setName("s");
    Memory mem;
    s.read.bindBehaviour<&Memory::read>(&mem);
    m.connect(&s);
    // The dumps are taken after a call through m.read, which then shows a behaviour list with one
    // entry. s.read was not called itself and shows a null list, though it reports the
    // implementation bound to it.
    m.read(1);
    CaptureStdout();
    m.read.dump();
    s.read.dump();
    EXPECT_EQ(withoutAddresses(GetCapturedStdout()),
              "SlaveConnector:  m.read(@ADDR), not local, connected to 1 slaves: \n"
              "    s.read\n"
              "  connected from 0 masters\n"
              "Active behaviour list @@ADDR: 1 normal behaviours\n"
              "0 call id behaviours\n"
              "0 normal precall bindings\n"
              "0 call id precall bindings\n"
              "SlaveConnector:  s.read(@ADDR), not local, connected to 0 slaves\n"
              "  connected from 1 masters: \n"
              "    m.read\n"
              "Active behaviour list @0: 0 behaviours\n"
              "1 normal precall bindings\n"
              "0 call id precall bindings\n");

    // These ports serve only to give the peers the full names "a.v" and "b.v"; the connectors
    // themselves are linked directly.
    mn::Port pa, pb;
    pa.setName("a");
    pb.setName("b");
    mn::PeerConnector<void(int)> a, b;
    pa.addBehaviour("v", &a);
    pb.addBehaviour("v", &b);
    a.connectTo(&b);
    CaptureStdout();
    testing::internal::CaptureStderr();
    a(1); // no implementation: reported, and the group is formed
    // The captured report is thrown away, and a new capture starts so that only the dump is
    // compared.
    GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    CaptureStdout();
    a.dump();
    EXPECT_EQ(withoutAddresses(GetCapturedStdout()),
              "PeerConnector: a.v(@ADDR), connected to 1 peers: \n"
              "    b.v\n"
              "  Peer Group @@ADDR\n"
              "    a.v\n"
              "    b.v\n"
              "  Active behaviour list: @ADDR (0 normal behaviours and 0 call id behaviours)\n"
              "  0 normal local bindings\n"
              "  0 call id local bindings\n"
              "  0 default bindings\n");
}

} // namespace
