#include "framework/connect/binders.h"
#include "framework/component/component_base.h"
#include "framework/connect/signal_port.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

struct Counted : mn::ComponentWithPorts {
    static int destroyed;
    std::vector<std::string>* order;
    Counted(const std::string& name, std::vector<std::string>* order)
        : ComponentWithPorts(name), order(order) {}
    ~Counted() override {
        ++destroyed;
        if (order)
            order->push_back(getName());
    }
};
int Counted::destroyed = 0;

TEST(ComponentBase, FindPortReportsAndHandsOutTheNullPort) {
    mn::ComponentWithPorts top("top");
    mn::Signal irq, reset;
    top.publishPort("irq", &irq);
    top.publishPort("reset", &reset);
    EXPECT_EQ(top.findPort("irq"), &irq);
    EXPECT_EQ(irq.getName(), "irq");
    EXPECT_EQ(irq.getParent(), &top);

    CaptureStdout();
    EXPECT_EQ(top.lookupPort("clk"), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "");
    CaptureStdout();
    mn::Port* missing = top.findPort("clk");
    EXPECT_EQ(GetCapturedStdout(), "findPort() failed for 'clk' in top (mn::ComponentWithPorts)\n"
                                   "Published ports are:\n"
                                   "\tirq\tmn::Signal\n"
                                   "\treset\tmn::Signal\n");
    EXPECT_EQ(missing, mn::getProcessNullPort());
    // Connecting to the null port connects nothing and prints nothing.
    CaptureStdout();
    EXPECT_TRUE(irq.connect(missing));
    EXPECT_FALSE(missing->connectTo(&irq));
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(ComponentBase, IndexedNames) {
    mn::ComponentWithPorts c("c");
    mn::Signal s[3];
    EXPECT_TRUE(mn::publishPortArray(&c, "out", s, 0));
    EXPECT_TRUE(c.publishedPorts().empty());
    EXPECT_TRUE(mn::publishPortArray(&c, "out", s, 3));
    EXPECT_EQ(c.lookupPortIndexed("out", 2), &s[2]);
    EXPECT_EQ(s[1].getName(), "out[1]");
    mn::Signal neg;
    c.publishPort("x[-1]", &neg);
    CaptureStdout();
    EXPECT_EQ(c.findPortIndexed("x", -1), &neg);
    EXPECT_EQ(GetCapturedStdout(), "");
    c.unpublishPortIndexed("out", 5); // absent names are skipped
    EXPECT_EQ(c.publishedPorts().size(), 1u);
    EXPECT_EQ(c.unpublishPort("x[-1]"), &neg);
    EXPECT_EQ(c.unpublishPort("x[-1]"), nullptr);
    EXPECT_FALSE(c.unpublishPort(&neg));
}

TEST(ComponentBase, DuplicatePublishKeepsTheFirstButAdoptsTheSecond) {
    mn::ComponentWithPorts c("c");
    mn::Signal first, second;
    second.setName("old");
    c.publishPort("p", &first);
    CaptureStdout();
    EXPECT_TRUE(c.publishPort("p", &second));
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out.find("publishPeerPort(p, old @0x"), 0u) << out;
    EXPECT_NE(out.find(") : a port with that name already exists!\n"), std::string::npos);
    EXPECT_EQ(c.lookupPort("p"), &first);
    EXPECT_EQ(second.getName(), "p");
    EXPECT_EQ(second.getParent(), &c);
}

struct FakeInterface : rezoza::CAInterface {
    rezoza::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::string(name) == "rezoza.Zumo2" ? this : nullptr;
    }
};

TEST(ComponentBase, DebugTargetsAndTheirMap) {
    mn::ComponentWithPorts n("N");
    FakeInterface a, b, c;
    n.addZumoTarget("", &a);
    n.addZumoTarget("C", &b);
    n.addZumoTarget("", &c); // same key: the first stays
    EXPECT_EQ(n.zumoTargets().at("N"), &a);
    EXPECT_EQ(n.zumoTargets().at("N.C"), &b);
    mn::ZumoTargetMap map;
    map["P.N"] = &c;
    n.populateZumoMap(map, "P.");
    EXPECT_EQ(map.at("P.N"), &c); // existing entries win
    EXPECT_EQ(map.at("P.N.C"), &b);
    EXPECT_EQ(n.removeZumoTarget("C"), &b);
    EXPECT_EQ(n.removeZumoTarget("C"), nullptr);

    mn::ComponentWithPorts d("D");
    EXPECT_EQ(mn::registerZumoTarget(&d, &a), &a);
    EXPECT_EQ(d.zumoTargets().at("D"), &a);
}

TEST(ComponentBase, DestroysChildrenFirstAddedFirstButNotPorts) {
    std::vector<std::string> order;
    Counted::destroyed = 0;
    mn::Signal port;
    {
        Counted parent("parent", nullptr);
        auto* a = new Counted("a", &order);
        auto* b = new Counted("b", &order);
        auto* kept = new Counted("kept", &order);
        parent.addChild(a);
        parent.addChild(b);
        parent.addChild(kept);
        EXPECT_EQ(a->getParent(), &parent);
        EXPECT_EQ(b->getFullName(), "parent.b");
        parent.removeChild(kept);
        parent.publishPort("p", &port);
        delete kept;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"kept", "a", "b"}));
    EXPECT_EQ(Counted::destroyed, 4);
    EXPECT_EQ(port.getName(), "p"); // still alive and usable
}

TEST(ComponentBase, NullPortIsSharedByEveryModule) {
    void* module = dlopen(KT_REGISTRY_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto theirs = reinterpret_cast<void* (*)()>(dlsym(module, "regmod_null_port"));
    ASSERT_NE(theirs, nullptr);
    void* fromModule = theirs();
    EXPECT_EQ(fromModule, static_cast<void*>(mn::getProcessNullPort()));
}

} // namespace
