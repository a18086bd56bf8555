/*
 * Exercises per-simulation singletons through small fakes: a context whose global interface offers
 * a component registry, in which the singleton registry publishes itself as "SingletonRegistry".
 * Holders and the direct accessor both reach it through the context, and the tests read its counts
 * from outside. There are two kinds of count: one per named entry for its users, and one for the
 * whole registry, in which the publication itself takes a reference. A context drops only that
 * publication reference when it ends, so entries still in use at that point keep the registry
 * alive.
 */
#include "framework/component/simulation_context.h"
#include "framework/registry/simulation_singleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Registry = mn::details::SimulationSingletonRegistry::Registry;
using Accessor = mn::details::SimulationSingletonRegistry;

// A simulation's global interface registry offering a component registry, as the export
// layer sets it up.
class TestComponents : public mn::ComponentRegistry
{
public:
    // Accepts any requested revision up to the current one. actualRev may be null and is written
    // only on success.
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (std::string(ifName) != IFNAME() || minRev > IFREVISION())
            return nullptr;
        if (actualRev != nullptr)
            *actualRev = IFREVISION();
        return this;
    }
    // Uses find() rather than operator[], so asking for an unknown name answers null without
    // adding an empty entry.
    rezoza::CAInterface* findComponent(const char* name) override
    {
        auto it = components.find(name);
        return it == components.end() ? nullptr : it->second;
    }
    // Registering a name again replaces the earlier pointer.
    void registerComponent(const char* name, rezoza::CAInterface* component) override { components[name] = component; }
    void unregisterComponent(const char* name) override { components.erase(name); }
    void visitComponents(ComponentListVisitor* visitor) override
    {
        for (auto& kv : components)
            visitor->visit(kv.first.c_str(), kv.second);
    }

    // Borrowed pointers: erasing an entry or destroying the map deletes no component. Visiting
    // follows the map's order, sorted by name.
    std::map<std::string, rezoza::CAInterface*> components;
};

class TestContext : public mn::SimulationContext
{
public:
    // With withComponents false the global interface has no component registry to offer, which
    // leaves the singleton code nowhere to publish.
    explicit TestContext(bool withComponents = true) : global_("global", true)
    {
        if (withComponents)
            global_.registerInterface(mn::ComponentRegistry::IFNAME(), 0, &components);
    }
    // Deletes the simulation's registry, as the end of a simulation would.
    ~TestContext() override { Accessor::releaseSimulationRegistry(this); }
    mn::SimulationEngine* getSimulationEngine() override { return nullptr; }
    rezoza::CAInterface* getGlobalInterface() override { return &global_; }
    mn::Component* getSimulationEngineComponent() override { return nullptr; }
    void requestHalt() override {}

    // Null until the first access has published a registry, and null again once it is deleted. The
    // cast relies on "mn.SingletonRegistry" being answered with the Registry object itself, which
    // a test below checks.
    Registry* registry()
    {
        rezoza::CAInterface* c = components.findComponent("SingletonRegistry");
        return c == nullptr ? nullptr : static_cast<Registry*>(c->ObtainInterface("mn.SingletonRegistry", 0, nullptr));
    }

    // Must still exist when the singleton registry is deleted, because that takes its name out of
    // this map. The destructor body runs before the members are destroyed, so the order holds.
    TestComponents components;

private:
    rezoza::CAInterfaceRegistry global_;
};

// Objects existing right now. Atomic because the racing test constructs them on four threads at
// once.
std::atomic<int> alive{0};
// Constructions only, never decremented, so it also counts objects that lost a race and were
// destroyed.
std::atomic<int> built{0};

struct SharedChecker
{
    SharedChecker() { ++alive, ++built; }
    ~SharedChecker() { --alive; }
    int uses = 0;
};

TEST(SimulationSingleton, SharedWithinASimulationAndSeparateBetweenSimulations)
{
    alive = 0;
    {
        TestContext one;
        TestContext two;
        {
            mn::SimulationSingleton<SharedChecker> a(&one);
            mn::SimulationSingleton<SharedChecker> b(&one);
            mn::SimulationSingleton<SharedChecker> c(&two);
            EXPECT_EQ(a.get(), b.get());
            EXPECT_NE(a.get(), c.get());
            // Three holders but two objects, one for each context.
            EXPECT_EQ(alive.load(), 2);
            EXPECT_EQ(a.name(), "(anonymous namespace)::SharedChecker");
            Registry* r = one.registry();
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->entryReferences(a.name().c_str()), 2);
            // The total is 1 for the publication plus 1 for the entry in use. It doesn't grow with
            // the number of holders: entryReferences tells those apart.
            EXPECT_EQ(r->referenceCount(), 2);
        }
        // Every user gone: the object stays for later users of the same simulation.
        EXPECT_EQ(alive.load(), 2);
        Registry* r = one.registry();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->referenceCount(), 1);
        // Declared after the contexts, so it is destroyed first. Its reference is gone by the time
        // `one` releases the registry, which can then be deleted along with the object.
        mn::SimulationSingleton<SharedChecker> again(&one);
        again->uses++;
        EXPECT_EQ(alive.load(), 2);
        EXPECT_EQ(r->entryReferences(again.name().c_str()), 1);
    }
    EXPECT_EQ(alive.load(), 0);
}

TEST(SimulationSingleton, RegistryIsPublishedWithItsInterfaces)
{
    TestContext ctx;
    Accessor access(&ctx);
    EXPECT_EQ(access.getSingleton("nothing", true), nullptr); // creates and publishes the registry
    Registry* r = ctx.registry();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ObtainInterface("mn.SingletonRegistry", 0, nullptr), r);
    rezoza::CAInterface* own = r->ObtainInterface("rezoza.CAInterface", 0, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, static_cast<rezoza::CAInterface*>(r)); // the embedded registry answers for itself
    EXPECT_EQ(r->ObtainInterface("rezoza.CAInterfaceRegistry", 0, nullptr), own);
    EXPECT_EQ(static_cast<rezoza::CAInterfaceRegistryIF*>(own)->getRegistryName(), std::string("SingletonRegistry"));
    // The registry offers revision 0 only, so a minimum of 1 is refused.
    EXPECT_EQ(r->ObtainInterface("mn.SingletonRegistry", 1, nullptr), nullptr);
    // -1 means there is no such entry, as opposed to 0 for an entry without users. The failed
    // lookup above has not created one.
    EXPECT_EQ(r->entryReferences("nothing"), -1);
    EXPECT_EQ(r->referenceCount(), 1);
    // Deleting the registry takes it out of the component registry.
    Accessor::releaseSimulationRegistry(&ctx);
    // The context's destructor releases once more after this, so releasing must do nothing when no
    // registry is left.
    EXPECT_EQ(ctx.components.findComponent("SingletonRegistry"), nullptr);
}

// Logs the destruction of the object and the deletion of the callback as separate events, since
// the registry can do the second without the first. The log is held by reference and has to
// outlive the registry.
struct Flagged : Accessor::DestroySingletonCallback
{
    Flagged(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    ~Flagged() override { log.push_back("delete callback " + name); }
    void destroySingleton() override { log.push_back("destroy " + name); }
    std::vector<std::string>& log;
    std::string name;
};

TEST(SimulationSingleton, DestructionTakesExactlyTheUnreferencedObjects)
{
    std::vector<std::string> log;
    // Plain stack variables: only their addresses matter, and the callbacks log instead of
    // deleting them.
    int objects[3];
    TestContext ctx;
    Accessor access(&ctx);
    // Adding returns the stored object and leaves the caller with one reference. The registry
    // takes over the callback and deletes it later.
    EXPECT_EQ(access.addSingleton("held", &objects[0], new Flagged(log, "held")), &objects[0]);
    EXPECT_EQ(access.addSingleton("free", &objects[1], new Flagged(log, "free")), &objects[1]);
    EXPECT_EQ(access.addSingleton("plain", &objects[2], nullptr), &objects[2]);
    access.releaseSingleton("free");
    access.releaseSingleton("plain");
    // Releasing an unknown name is ignored and leaves no entry behind.
    access.releaseSingleton("never added");
    Registry* r = ctx.registry();
    EXPECT_EQ(r->referenceCount(), 2); // published + "held"
    EXPECT_EQ(r->entryReferences("never added"), -1);
    // Passing false looks the object up without taking a reference. Otherwise "free" would count
    // as held and "destroy free" would be missing from the final log.
    EXPECT_EQ(access.getSingleton("free", false), &objects[1]); // alive at count 0
    EXPECT_TRUE(log.empty());

    // Dropping the publication reference with "held" still referenced leaves the registry.
    Accessor::releaseSimulationRegistry(&ctx);
    // The total went from 2 to 1, the remaining one being "held".
    EXPECT_EQ(ctx.registry(), r);
    EXPECT_TRUE(log.empty());
    // A forced second drop deletes it: only the unreferenced object with a callback goes.
    Accessor::releaseSimulationRegistry(&ctx);
    EXPECT_EQ(ctx.registry(), nullptr);
    // Sorted because the order between entries is not under test. "held" loses its callback
    // without destroySingleton being called, and "plain" has no callback to log anything.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"delete callback free", "delete callback held", "destroy free"}));
}

// A concurrent "get, then add": the loser's object is destroyed and both users share one.
TEST(SimulationSingleton, RacingCreatorsShareOneObject)
{
    alive = 0;
    built = 0;
    for (int round = 0; round < 50; ++round) {
        TestContext ctx;
        Accessor(&ctx).getSingleton("warm", false); // the registry exists before the race
        std::atomic<int> ready{0};
        // Sized up front so that each thread writes only its own slot and nothing reallocates. The
        // joins make those writes visible to the checks.
        std::vector<SharedChecker*> seen(4);
        std::vector<std::thread> threads;
        std::vector<std::unique_ptr<mn::SimulationSingleton<SharedChecker>>> holders(4);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                // Spins until all four threads have started, so that their constructors overlap as
                // much as possible.
                while (ready.load() < 4) {
                }
                holders[t].reset(new mn::SimulationSingleton<SharedChecker>(&ctx));
                seen[t] = holders[t]->get();
            });
        }
        for (auto& th : threads)
            th.join();
        for (int t = 1; t < 4; ++t)
            ASSERT_EQ(seen[t], seen[0]) << "round " << round;
        EXPECT_EQ(alive.load(), 1);
        EXPECT_EQ(ctx.registry()->entryReferences(holders[0]->name().c_str()), 4);
        holders.clear();
        // The entry outlives its holders with a count of 0, and the object goes when ctx ends.
        EXPECT_EQ(ctx.registry()->entryReferences("(anonymous namespace)::SharedChecker"), 0);
    }
    EXPECT_EQ(alive.load(), 0);
    // At least one object per round. Any more are losers of the race, whose number depends on
    // timing.
    EXPECT_GE(built.load(), 50);
}

TEST(SimulationSingleton, AddOnAPresentNameKeepsThePresentObject)
{
    // Declared before ctx, so it is still there when the context's end deletes the registry and
    // the callback of "first" logs.
    std::vector<std::string> log;
    int first = 1;
    int second = 2;
    TestContext ctx;
    Accessor access(&ctx);
    EXPECT_EQ(access.addSingleton("x", &first, new Flagged(log, "first")), &first);
    access.releaseSingleton("x");
    // The count goes from 0 back to 1 on the first object. The second is destroyed through its own
    // callback during the call, and then that callback is deleted.
    EXPECT_EQ(access.addSingleton("x", &second, new Flagged(log, "second")), &first);
    EXPECT_EQ(log, (std::vector<std::string>{"destroy second", "delete callback second"}));
    EXPECT_EQ(ctx.registry()->entryReferences("x"), 1);
    EXPECT_EQ(access.getSingleton("x", false), &first);
    access.releaseSingleton("x"); // lets the context's end delete the registry
}

TEST(SimulationSingleton, WithoutAComponentRegistryEachHolderOwnsItsObject)
{
    alive = 0;
    {
        TestContext bare(false);
        mn::SimulationSingleton<SharedChecker> a(&bare);
        mn::SimulationSingleton<SharedChecker> b(&bare);
        ASSERT_NE(a.get(), nullptr);
        EXPECT_NE(a.get(), b.get());
        EXPECT_EQ(alive.load(), 2);
        Accessor access(&bare);
        EXPECT_EQ(access.getSingleton("x", true), nullptr);
        int object;
        // A null answer says that nothing was stored, so the caller keeps its object.
        EXPECT_EQ(access.addSingleton("x", &object, nullptr), nullptr);
        access.releaseSingleton("x");
    }
    EXPECT_EQ(alive.load(), 0);
}

} // namespace
