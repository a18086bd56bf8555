/*
 * Builds small ports and connectors on the stack and checks how they name, identify and classify
 * themselves. Names are read back with getName and getFullName after each change, so a result
 * cached from an earlier state would show up as a mismatch. Protocol ids are checked as printed
 * text and through their comparison operators, including ids written by a separately loaded
 * module. Each test creates its own objects, so the order in which the tests run does not matter.
 */
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sstream>

namespace {

TEST(Node, FullNamesFollowTheParentChain) {
    mn::Port port;
    mn::SlaveConnector<void()> read;
    EXPECT_EQ(read.getName(), "(unused connector)");
    EXPECT_EQ(read.getFullName(), "(unused connector)");
    // Registering the connector gives it both its name and its parent. Until then it has neither
    // and reports the placeholder, even as its full name.
    port.addBehaviour("read", &read);
    port.setName("pvbus_m");
    EXPECT_EQ(read.getFullName(), "pvbus_m.read");

    struct Component : mn::NodeImplWithBase<mn::Node> {
        using NodeImplWithBase::NodeImplWithBase;
        std::string getTypeName() const override { return "Component"; }
        // The port prefixes the parent's getFullName(), not its getName(). That is why "top.cpu"
        // appears in the result below although the component was named "cpu".
        std::string getFullName() const override { return "top.cpu"; } // stored full name
    } cpu("cpu");
    port.setParent(&cpu);
    EXPECT_EQ(read.getFullName(), "top.cpu.pvbus_m.read");
    // An empty part still contributes its separator, hence the two adjacent dots.
    port.setName(""); // nothing is validated or removed
    EXPECT_EQ(read.getFullName(), "top.cpu..read");
}

// A connectable's name is a literal it points at or a copy it owns; switching between the two
// keeps the latest name, texts are kept byte for byte, and LeakSanitizer sees every copy freed.
TEST(Node, ConnectableNamesSwitchBetweenLiteralAndOwnedTexts) {
    mn::SlaveConnector<void()> c;
    // The explicit length is needed: built from the pointer alone, the string would end at the NUL
    // and hold just "a".
    const std::string withNul("a\0b", 3);
    const std::string longName(100, 'n');
    struct Step {
        bool literal;
        const char* text;   // for a literal
        std::string owned;  // otherwise
        std::string expected;
    };
    // The order matters, because one connector goes through all the steps. Between them they cover
    // owned to owned, owned to literal, literal to literal and literal to owned, and the last step
    // leaves an owned copy for the destructor to free.
    const Step steps[] = {
        {false, nullptr, "first", "first"},
        {false, nullptr, longName, longName},
        {true, "literal", "", "literal"},
        {true, "another", "", "another"},
        {false, nullptr, withNul, withNul},
        {false, nullptr, "", ""},
        {true, "last", "", "last"},
        {false, nullptr, "owned at the end", "owned at the end"},
    };
    mn::Port port;
    port.setName("p");
    c.setParent(&port);
    for (const Step& s : steps) {
        if (s.literal)
            c.setStaticName(s.text);
        else
            c.setName(s.owned);
        EXPECT_EQ(c.getName(), s.expected);
        EXPECT_EQ(c.getFullName(), "p." + s.expected);
    }
    std::string source = "temporary";
    c.setName(source);
    source = "changed";
    EXPECT_EQ(c.getName(), "temporary");
}

TEST(Node, ProtocolIdPrinting) {
    std::ostringstream a, b;
    a << mn::ProtocolId();
    b << mn::ProtocolId("QEL::pv.PVBus");
    EXPECT_EQ(a.str(), "UnknownProtocol");
    EXPECT_EQ(b.str(), "Protocol[QEL::pv.PVBus]");
    mn::SlaveConnector<void()> c;
    std::ostringstream fresh;
    fresh << c.getProtocolId();
    EXPECT_EQ(fresh.str(), "UnknownProtocol");
}

// A model library carries its own copy of the framework, with its own table of interned names:
// a protocol named there equals the same protocol named here, and only that one.
TEST(Node, ProtocolIdsFromAnotherModuleCompareByName) {
    // RTLD_NOW makes an unresolved symbol fail here, where dlerror() can report it, rather than at
    // a later call. There is no dlclose, so the module stays mapped while the ids it wrote are
    // compared and destroyed.
    void* module = dlopen(KT_REGISTRY_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto make = reinterpret_cast<void (*)(const char*, mn::ProtocolId*)>(dlsym(module, "regmod_protocol"));
    ASSERT_NE(make, nullptr);
    mn::ProtocolId theirs, theirOther, theirUnknown;
    make("QEL::test.Shared", &theirs);
    make("QEL::test.Other", &theirOther);
    make("", &theirUnknown);
    const mn::ProtocolId mine("QEL::test.Shared");
    EXPECT_TRUE(mine == theirs);
    EXPECT_FALSE(mine != theirs);
    EXPECT_TRUE(mine != theirOther);
    EXPECT_TRUE(mine != theirUnknown);
    EXPECT_TRUE(theirUnknown == mn::ProtocolId());
    EXPECT_FALSE(theirUnknown.isKnown());
}

TEST(Node, CastsAndTypeNames) {
    mn::Port port;
    mn::SlaveConnector<int(int)> directed;
    mn::PeerConnector<void(int)> peer;
    EXPECT_EQ(port.asPort(), &port);
    EXPECT_EQ(port.asDirectedConnectorBase(), nullptr);
    EXPECT_EQ(directed.asPort(), nullptr);
    EXPECT_NE(directed.asDirectedConnectorBase(), nullptr);
    EXPECT_EQ(directed.asPeerConnectorBase(), nullptr);
    EXPECT_NE(peer.asPeerConnectorBase(), nullptr);
    EXPECT_EQ(peer.asOtherConnectable(), nullptr);
    EXPECT_EQ(port.getTypeName(), "mn::Port");
    // A substring search leaves the qualification in front of the class name open.
    EXPECT_NE(directed.getTypeName().find("SlaveConnector<int (int)>"), std::string::npos)
        << directed.getTypeName();
    mn::SlaveConnector<int(int)> other;
    mn::MasterConnector<int(int)> master;
    // All three connectors share the signature int(int), so the second check can fail only on the
    // connector class: same signature, other side, different type.
    EXPECT_TRUE(mn::isSameConnectableType(directed, other));
    EXPECT_FALSE(mn::isSameConnectableType(directed, master));
}

} // namespace
