#include "framework/registry/ca_interface.h"
#include "framework/component/component.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using mn::Component;

struct Messages
{
    std::vector<std::pair<std::string, int>> received;
    void onMessage(const std::string& text, int severity) { received.emplace_back(text, severity); }
};

class TestPort : public mn::Port
{
public:
    explicit TestPort(const char* protocol) { setProtocolName(protocol); }
};

// A library component as a model writes one: a few ports of its own.
class Leaf : public Component
{
public:
    Leaf(const std::string& name, int* deleted = nullptr) : Component(name, nullptr), deleted_(deleted) {}
    ~Leaf() override
    {
        if (deleted_)
            ++*deleted_;
    }
    int inits = 0;
    void onInit() { ++inits; }
    void onPopulate(mn::ZumoTargetMap& map, const std::string& prefix) { populateZumoMap(map, prefix); }

private:
    int* deleted_;
};

TEST(Component, NamesFromTheConstructionName)
{
    Leaf a("a.b:c"), plain("plain"), twoColons("x:y:z");
    EXPECT_EQ(a.getName(), "c");
    EXPECT_EQ(a.getFullName(), "a.b.c");
    EXPECT_EQ(plain.getName(), "plain");
    EXPECT_EQ(plain.getFullName(), "plain");
    EXPECT_EQ(twoColons.getName(), "z");
    EXPECT_EQ(twoColons.getFullName(), "x:y.z");
    EXPECT_NE(a.getTypeName().find("Leaf"), std::string::npos);
}

TEST(Component, PortLookupAndFailureReport)
{
    Leaf c("top:c");
    TestPort p1("QEL::test.A"), p2("QEL::test.B");
    c.publishPortIndexed("irq", &p1, 3);
    EXPECT_EQ(c.lookupPort("irq[3]"), &p1);
    EXPECT_EQ(c.lookupPortIndexed("irq", 3), &p1);
    EXPECT_EQ(p1.getName(), "irq[3]");
    EXPECT_EQ(p1.getParent(), &c);

    testing::internal::CaptureStdout();
    EXPECT_EQ(c.lookupPort("absent"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    mn::Port* missing = c.findPortIndexed("irq", -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(missing, mn::getProcessNullPort());
    std::string expected = "findPort() failed for 'irq[4294967295]' in top.c (" + c.getTypeName() + ")\n"
                           "Published ports are:\n"
                           "\t$control\t" + c.controlPort().getTypeName() + "\n"
                           "\t$extra_control_port\t" + c.findPort("$extra_control_port")->getTypeName() + "\n"
                           "\tirq[3]\t" + p1.getTypeName() + "\n";
    EXPECT_EQ(out, expected);

    // The first port under a name stays; the second is still renamed and adopted.
    testing::internal::CaptureStdout();
    c.publishPort("irq[3]", &p2);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("publishPeerPort(irq[3], "), std::string::npos) << out;
    EXPECT_NE(out.find(") : a port with that name already exists!\n"), std::string::npos);
    EXPECT_EQ(c.lookupPort("irq[3]"), &p1);
    EXPECT_EQ(p2.getName(), "irq[3]");
    EXPECT_EQ(p2.getParent(), &c);

    EXPECT_TRUE(c.unpublishPort(&p1));
    EXPECT_FALSE(c.unpublishPort(&p1));
    c.publishPortIndexed("irq", &p1, 0);
    c.publishPortIndexed("irq", &p2, 1);
    c.unpublishPortIndexed("irq", 3);
    EXPECT_EQ(c.lookupPort("irq[0]"), nullptr);
    EXPECT_EQ(c.lookupPort("irq[1]"), nullptr);
}

TEST(Component, MessagesBySeverity)
{
    Leaf c("top:c");
    testing::internal::CaptureStdout();
    c.message("w", 0);
    c.message("i", 1);
    c.message("d", 2);
    c.message("e", -1);
    c.message("bare", 7);
    c.messagef(1, "%s=%d", "x", 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: w\nINFO: i\nDEBUG: d\nERROR: e\nbare\nINFO: x=5\n");

    Messages sink;
    c.controlPort().message.bindBehaviour<&Messages::onMessage>(&sink);
    testing::internal::CaptureStdout();
    c.message("fatal but delivered", -2);
    c.warningStream() << "line one" << std::endl;
    c.warningStream() << std::flush; // an empty text is not a message
    c.errorStream() << "code " << 42 << std::flush;
    c.infoStream() << "note" << std::flush;
    c.debugStream() << "trace" << std::flush;
    c.fatalStream() << "fatal stream" << std::flush;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(sink.received.size(), 6u);
    EXPECT_EQ(sink.received[0], std::make_pair(std::string("fatal but delivered"), -2));
    EXPECT_EQ(sink.received[1], std::make_pair(std::string("line one\n"), 0));
    EXPECT_EQ(sink.received[2], std::make_pair(std::string("code 42"), -1));
    EXPECT_EQ(sink.received[3], std::make_pair(std::string("note"), 1));
    EXPECT_EQ(sink.received[4], std::make_pair(std::string("trace"), 2));
    EXPECT_EQ(sink.received[5], std::make_pair(std::string("fatal stream"), -2));
    EXPECT_EQ(&c.infoStream(), &c.infoStream()) << "one stream per severity, kept";
}

TEST(ComponentDeathTest, UndeliverableFatalMessageAborts)
{
    // With no message sink a fatal message is printed on standard output and the program aborts;
    // the child's standard output goes to its standard error, which the death test reads.
    const std::function<void(Leaf&)> ways[] = {
        [](Leaf& c) { c.fatalStream() << "out of cheese" << std::flush; },
        [](Leaf& c) { c.message("out of cheese", -2); },
    };
    for (const auto& way : ways)
        EXPECT_EXIT(
            {
                ::dup2(STDERR_FILENO, STDOUT_FILENO);
                Leaf c("top:c");
                way(c);
            },
            testing::KilledBySignal(SIGABRT), "FATAL ERROR: out of cheese");
}

TEST(Component, ChildrenAreWiredOwnedAndDeletedFirstAddedFirst)
{
    int deleted = 0;
    auto* parent = new Leaf("top:p", &deleted);
    auto* a = new Leaf("top.p:a", &deleted);
    auto* b = new Leaf("top.p:b", &deleted);
    a->controlPort().init.bindBehaviour<&Leaf::onInit>(a);
    b->controlPort().init.bindBehaviour<&Leaf::onInit>(b);
    parent->addChild(a);
    parent->addChild(b);
    EXPECT_EQ(a->getParent(), parent);
    // The parent's control reaches every child through its internal control port.
    parent->internalControlPort().init();
    EXPECT_EQ(a->inits, 1);
    EXPECT_EQ(b->inits, 1);
    parent->removeChild(b);
    parent->internalControlPort().init();
    EXPECT_EQ(a->inits, 2);
    EXPECT_EQ(b->inits, 1);
    EXPECT_EQ(b->getParent(), parent) << "removal leaves the parent pointer";
    delete parent;
    EXPECT_EQ(deleted, 2);
    delete b;
}

TEST(Component, ChildWithoutControlPortIsReportedAndKept)
{
    Leaf parent("top:p");
    auto* plain = new mn::ComponentWithPorts("plain");
    testing::internal::CaptureStdout();
    parent.addChild(plain);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("findPort() failed for '$control' in top.p.plain"), 0u) << out;
    EXPECT_EQ(parent.children().size(), 1u);
}

TEST(Component, PopulateZumoMapPrefixes)
{
    rezoza::CAInterfaceRegistry t1("t1"), t2("t2"), t3("t3");
    Leaf parent("top:p");
    auto* child = new Leaf("top.p:c");
    child->controlPort().populateZumoMap.bindBehaviour<&Leaf::onPopulate>(child);
    parent.addChild(child);
    parent.addZumoTarget("", &t1);
    parent.addZumoTarget("core", &t2);
    parent.addZumoTarget("core", &t3); // the first target under a key stays
    child->addZumoTarget("", &t3);
    EXPECT_EQ(parent.removeZumoTarget("absent"), nullptr);

    mn::ZumoTargetMap map{{"P.p", &t3}};
    parent.populateZumoMap(map, "P.");
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map["P.p"], &t3) << "existing entries win";
    EXPECT_EQ(map["P.p.core"], &t2);
    EXPECT_EQ(map["P.p.c"], &t3) << "children get the prefix, the name and a dot";
}

class NoPorts : public mn::ComponentWithPorts
{
public:
    NoPorts() : mn::ComponentWithPorts("np") {}
};

std::string line(const std::string& name, const std::string& protocol)
{
    return "    " + std::string(name.size() < 40 ? 40 - name.size() : 0, ' ') + name + " : " + protocol + "\n";
}

TEST(Component, PortListing)
{
    Leaf c("top:c");
    std::vector<TestPort*> ports;
    auto add = [&](const std::string& name, const char* protocol) {
        ports.push_back(new TestPort(protocol));
        c.publishPort(name, ports.back());
    };
    for (int i = 0; i < 4; ++i)
        add("irq[" + std::to_string(i) + "]", "QEL::s.Signal");
    add("out", "QEL::s.Value");
    add("pin[0]", "QEL::s.Signal");
    add("pin[2]", "QEL::s.Signal");
    add("pin[3]", "QEL::s.Signal");
    add("pin[5]", "QEL::s.Value"); // same base, other protocol: alone
    add("q[4096]", "QEL::s.Signal");
    add("r[x]", "QEL::s.Signal");
    add("s[1]x", "QEL::s.Signal");

    unsetenv("KY_ENABLE_PORT_DISCOVERY");
    std::ostringstream off;
    mn::dbgPrintPortsOn(&c, off);
    EXPECT_EQ(off.str(), "Ports:-\n    <no enumerable ports>\n");

    setenv("KY_ENABLE_PORT_DISCOVERY", "", 1);
    std::ostringstream on;
    mn::dbgPrintPortsOn(&c, on);
    std::string control = c.controlPort().getProtocolName();
    EXPECT_EQ(on.str(), "Ports:-\n" + line("$control", control) + line("$extra_control_port", "")
                            + line("irq[3-0]", "QEL::s.Signal") + line("out", "QEL::s.Value")
                            + line("pin[3-2, 0]", "QEL::s.Signal") + line("pin[5]", "QEL::s.Value")
                            + line("q[4096]", "QEL::s.Signal") + line("r[x]", "QEL::s.Signal")
                            + line("s[1]", "QEL::s.Signal")); // text after the "]" is not part of the listing

    NoPorts np;
    std::ostringstream none;
    testing::internal::CaptureStdout();
    mn::dbgPrintPortsOn(&np, none);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(none.str(), "Ports:-\n    <unable to fetch ports>\n");
    for (auto* p : ports)
        delete p;
}

TEST(Component, PrintHex64KeepsTheStreamFormat)
{
    std::ostringstream out;
    out << std::dec << std::setfill('*') << std::setw(5);
    mn::printHex64(out, 0xdeadbeef);
    out << 42;
    EXPECT_EQ(out.str(), "0x00000000deadbeef***42");
}

} // namespace
