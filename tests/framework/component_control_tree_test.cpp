// A tree of components driven through the top's "$control" port. Each component's inner
// control port is made when first needed; a tree whose components make it at once, as every
// component once did from its constructor, is the reference: both must see the same control
// calls in the same order, the same messages, the same unbound behaviours and the same
// debug-target map, through children added late and removed again.
#include "framework/registry/ca_interface.h"
#include "framework/component/component.h"
#include "framework/component/mandrel_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using Journal = std::vector<std::string>;

// The two component bases, each made the way its callers make it.
// Each also names the debug-target keys the tree below gives, before and after c is added:
// library components put the received prefix in front of their children's, generated ones
// give their children only their own name.
struct PlainBase : mn::Component
{
    static constexpr const char* kTargets = "targets: sys.top sys.top.a sys.top.a.g sys.top.b";
    static constexpr const char* kTargetsWithC = "targets: sys.top sys.top.a sys.top.a.g sys.top.b sys.top.b.c";
    explicit PlainBase(const std::string& name) : mn::Component(name, nullptr) {}
    void populate(mn::ZumoTargetMap& map, const std::string& prefix) { populateZumoMap(map, prefix); }
    void say(const std::string& text) { message(text, 1); }
};

struct GeneratedBase : mn::MandrelComponent
{
    static constexpr const char* kTargets = "targets: a.g sys.top top.a top.b";
    static constexpr const char* kTargetsWithC = "targets: a.g b.c sys.top top.a top.b";
    explicit GeneratedBase(const std::string& name) : mn::MandrelComponent(name.c_str(), nullptr, {}, nullptr)
    {
        releaseMessages();
    }
    void populate(mn::ZumoTargetMap& map, const std::string& prefix) { populateZumoMap(map, prefix); }
    void say(const std::string& text) { message(text, 1); }
};

// Writes every control call it receives to the journal.
template <typename Base>
class Unit : public Base
{
public:
    Unit(const std::string& name, Journal& journal, bool innerPortAtOnce, bool bound = true)
        : Base(name), journal_(journal), target_("target")
    {
        if (innerPortAtOnce)
            this->internalControlPort();
        this->addZumoTarget("", &target_);
        if (!bound)
            return;
        mn::MNControlProtocol& c = this->controlPort();
        c.init.template bindBehaviour<&Unit::onInit>(this);
        c.reset.template bindBehaviour<&Unit::onReset>(this);
        c.terminate.template bindBehaviour<&Unit::onTerminate>(this);
        c.idle.template bindBehaviour<&Unit::onIdle>(this);
        c.populateZumoMap.template bindBehaviour<&Unit::populate>(this);
    }
    void onInit() { journal_.push_back(this->getName() + ".init"); }
    void onReset(int level) { journal_.push_back(this->getName() + ".reset" + std::to_string(level)); }
    void onTerminate() { journal_.push_back(this->getName() + ".terminate"); }
    void onIdle() { journal_.push_back(this->getName() + ".idle"); }

private:
    Journal& journal_;
    rezoza::CAInterfaceRegistry target_;
};

// A port connected to a component's "$control" port from that component's side, before any
// child is added to it; it answers init and idle.
struct Observer
{
    explicit Observer(Journal& journal) : journal(journal)
    {
        port.init.bindBehaviour<&Observer::onInit>(this);
        port.idle.bindBehaviour<&Observer::onIdle>(this);
    }
    void onInit() { journal.push_back("observer.init"); }
    void onIdle() { journal.push_back("observer.idle"); }
    Journal& journal;
    mn::MNControlProtocol port;
};

// Stands for the simulation driving the top component.
struct Driver
{
    explicit Driver(Journal& journal) : journal(journal) { port.message.bindBehaviour<&Driver::onMessage>(this); }
    void onMessage(const std::string& text, int severity)
    {
        journal.push_back("top heard '" + text + "' at " + std::to_string(severity));
    }
    Journal& journal;
    mn::MNControlProtocol port;
};

void recordUnbound(Journal& journal, const std::string& who, mn::MNControlProtocol& c)
{
    journal.push_back(who + " unbound:" + (c.init.isUnbound() ? " init" : "") + (c.reset.isUnbound() ? " reset" : "") +
                      (c.idle.isUnbound() ? " idle" : "") + (c.message.isUnbound() ? " message" : "") +
                      (c.populateZumoMap.isUnbound() ? " populateZumoMap" : "") +
                      (c.getProperty.isUnbound() ? " getProperty" : ""));
}

template <typename Base>
void recordMap(Journal& journal, Base& top)
{
    mn::ZumoTargetMap map;
    top.populate(map, "sys.");
    std::string keys = "targets:";
    for (const auto& e : map)
        keys += " " + e.first;
    journal.push_back(keys);
}

//   top ── a ── g       a grandchild
//      ├── b            a leaf until c is added to it after the first control calls
//      └── bare         nothing bound
template <typename Base>
Journal runTree(bool innerPortAtOnce)
{
    using U = Unit<Base>;
    Journal journal;
    auto top = std::make_unique<U>("sys:top", journal, innerPortAtOnce);
    auto* a = new U("sys.top:a", journal, innerPortAtOnce);
    auto* g = new U("sys.top.a:g", journal, innerPortAtOnce);
    auto* b = new U("sys.top:b", journal, innerPortAtOnce);
    auto* bare = new U("sys.top:bare", journal, innerPortAtOnce, false);
    top->addChild(a);
    a->addChild(g);
    top->addChild(b);
    top->addChild(bare);
    Observer observer(journal);
    b->controlPort().connect(&observer.port);
    Driver driver(journal);
    driver.port.connect(top->findPort("$control"));

    journal.push_back("-- first calls");
    driver.port.init();
    driver.port.reset(3);
    driver.port.idle();
    g->say("from the grandchild");
    recordUnbound(journal, "b", b->controlPort());
    recordUnbound(journal, "bare", bare->controlPort());
    recordMap(journal, *top);

    journal.push_back("-- c added to b");
    auto* c = new U("sys.top.b:c", journal, innerPortAtOnce);
    b->addChild(c);
    driver.port.init();
    driver.port.idle();
    driver.port.terminate();
    c->say("from the late child");
    recordUnbound(journal, "b", b->controlPort());
    recordUnbound(journal, "c", c->controlPort());
    recordMap(journal, *top);

    journal.push_back("-- c removed, b's last child");
    b->removeChild(c);
    driver.port.init();
    driver.port.idle();
    c->say("from the removed child");
    recordUnbound(journal, "b", b->controlPort());
    recordMap(journal, *top);

    journal.push_back("-- removal asked of a component that never had children");
    bare->removeChild(c);
    driver.port.init();
    driver.port.idle();
    recordUnbound(journal, "bare", bare->controlPort());
    recordMap(journal, *top);
    delete c;
    top->removeChild(bare);
    delete bare;

    driver.port.disconnectFromPort(top->findPort("$control"));
    return journal;
}

template <typename Base>
void expectTheSameTreeBothWays()
{
    const Journal reference = runTree<Base>(true);
    const Journal lazy = runTree<Base>(false);
    EXPECT_EQ(lazy, reference);

    // What the journal must say, so that both ways being wrong alike still fails.
    auto section = [&](const std::string& from, size_t count) {
        auto it = std::find(lazy.begin(), lazy.end(), from);
        EXPECT_NE(it, lazy.end()) << from;
        if (it == lazy.end() || static_cast<size_t>(lazy.end() - it) <= count)
            return Journal();
        return Journal(it + 1, it + 1 + count);
    };
    EXPECT_EQ(section("-- first calls", 20),
              (Journal{"top.init", "a.init", "g.init", "b.init", "observer.init", "top.reset3", "a.reset3", "g.reset3",
                       "b.reset3", "top.idle", "a.idle", "g.idle", "b.idle", "observer.idle",
                       "top heard 'from the grandchild' at 1",
                       "b unbound: getProperty", "bare unbound: init reset populateZumoMap getProperty",
                       Base::kTargets, "-- c added to b", "top.init"}));
    // Control calls reach the children through the inner port before anything connected to the
    // outer port earlier: c comes before the observer although the observer was there first.
    EXPECT_EQ(section("-- c added to b", 21),
              (Journal{"top.init", "a.init", "g.init", "b.init", "c.init", "observer.init", "top.idle", "a.idle",
                       "g.idle", "b.idle", "c.idle", "observer.idle", "top.terminate", "a.terminate", "g.terminate",
                       "b.terminate", "c.terminate", "top heard 'from the late child' at 1", "b unbound: getProperty",
                       "c unbound: getProperty", Base::kTargetsWithC}));
    const Journal afterRemoval{"top.init", "a.init", "g.init", "b.init", "observer.init", "top.idle", "a.idle",
                               "g.idle", "b.idle", "observer.idle"};
    Journal expected = afterRemoval;
    expected.insert(expected.end(), {"b unbound: getProperty", Base::kTargets});
    EXPECT_EQ(section("-- c removed, b's last child", 12), expected);
    expected = afterRemoval;
    expected.insert(expected.end(), {"bare unbound: init reset populateZumoMap getProperty", Base::kTargets});
    EXPECT_EQ(section("-- removal asked of a component that never had children", 12), expected);
    EXPECT_EQ(lazy.back(), Base::kTargets);
}

TEST(ComponentControlTree, LibraryComponentsBehaveAsWithTheInnerPortMadeAtOnce)
{
    expectTheSameTreeBothWays<PlainBase>();
}

TEST(ComponentControlTree, GeneratedComponentsBehaveAsWithTheInnerPortMadeAtOnce)
{
    expectTheSameTreeBothWays<GeneratedBase>();
}

// A component that never has children never makes its inner port: its control behaviours stay
// without connections of their own. The first child links the port ahead of what is there.
TEST(ComponentControlTree, OnlyParentsMakeTheInnerPort)
{
    Journal journal;
    Unit<PlainBase> leaf("sys:leaf", journal, false);
    Observer observer(journal);
    leaf.controlPort().connect(&observer.port);
    EXPECT_EQ(leaf.controlPort().init.connectedToCount(), 1u);
    leaf.controlPort().init();
    EXPECT_EQ(journal, (Journal{"leaf.init", "observer.init"}));

    leaf.addChild(new Unit<PlainBase>("sys.leaf:child", journal, false));
    EXPECT_EQ(leaf.controlPort().init.connectedToCount(), 2u);
    journal.clear();
    leaf.controlPort().init();
    EXPECT_EQ(journal, (Journal{"leaf.init", "child.init", "observer.init"}));

    Unit<GeneratedBase> generatedLeaf("sys:g", journal, false);
    EXPECT_EQ(generatedLeaf.controlPort().init.connectedToCount(), 0u);
    mn::ZumoTargetMap map;
    generatedLeaf.populate(map, "");
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(generatedLeaf.controlPort().init.connectedToCount(), 0u) << "asking for debug targets makes no port";
}

} // namespace
