// The component trace registry: public and hidden sources, name order, ownership, target
// names fetched from the debug object, and sources that go before or after their registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "trace/event_source.h"
#include "trace_test_support.h"

namespace {

using trace_test::FakeDebugObject;
using trace_test::ScopedEnv;

struct Counted : mn::EventSource<uint32_t>
{
    Counted(const char* name, int* deaths) : mn::EventSource<uint32_t>(name, ""), deaths_(deaths) {}
    ~Counted() override { ++*deaths_; }
    int* deaths_;
};

TEST(ComponentTrace, ListsPublicSourcesInByteOrderOfTheirNames)
{
    ScopedEnv env("KELTRA_SHOW_HIDDEN_TRACE_SOURCES", nullptr);
    mn::ComponentTrace trace;
    mn::EventSourceBase b("b"), a("a"), upper("Z"), high("\xc3\xa9"); // 'Z' < 'a' < 0xc3
    trace.addTraceSource(&b);
    trace.addTraceSource(&high);
    trace.addTraceSource(&a);
    trace.addTraceSource(&upper);
    ASSERT_EQ(trace.GetNumOfTraceSources(), 4u);
    EXPECT_EQ(trace.GetTraceSource(0), &upper);
    EXPECT_EQ(trace.GetTraceSource(1), &a);
    EXPECT_EQ(trace.GetTraceSource(2), &b);
    EXPECT_EQ(trace.GetTraceSource(3), &high);
    EXPECT_EQ(trace.GetTraceSource(4), nullptr); // index from a plug-in: checked
    EXPECT_EQ(trace.GetTraceSource(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(b.getSourceIndex(), 2);
    EXPECT_EQ(trace.getTraceSourceIndex("a"), 1);
    EXPECT_EQ(trace.getTraceSourceIndex("c"), -1);
    EXPECT_EQ(trace.GetTraceSourceByName("b"), &b);
    EXPECT_EQ(trace.GetTraceSourceByName("bb"), nullptr);
    EXPECT_EQ(trace.GetTraceSourceByName(nullptr), nullptr);
    EXPECT_EQ(trace.Reserved(), nullptr);
    mn::EventSourceBase alone("alone");
    EXPECT_EQ(alone.getSourceIndex(), -1);
}

TEST(ComponentTrace, HiddenSourcesAreFoundOnlyByNameUnlessShown)
{
    struct Case
    {
        const char* env;
        bool shown;
    };
    const Case cases[] = {{nullptr, false}, {"0", false}, {"yes", false}, {"1", true}, {"0x1", true}, {"010", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        ScopedEnv env("KELTRA_SHOW_HIDDEN_TRACE_SOURCES", c.env);
        mn::ComponentTrace trace;
        mn::EventSourceBase pub("x"), hid("h");
        trace.addTraceSource(&pub);
        trace.addHiddenTraceSource(&hid);
        EXPECT_EQ(trace.GetTraceSourceByName("h"), &hid);
        EXPECT_EQ(hid.isHidden(), !c.shown);
        EXPECT_EQ(trace.GetNumOfTraceSources(), c.shown ? 2u : 1u);
        EXPECT_EQ(trace.getNumHiddenTraceSources(), c.shown ? 0u : 1u);
        EXPECT_EQ(hid.getSourceIndex(), c.shown ? 0 : -1);
        EXPECT_EQ(trace.getHiddenTraceSource(0), c.shown ? nullptr : &hid);
        EXPECT_EQ(trace.getHiddenTraceSource(1), nullptr);
    }
}

TEST(ComponentTrace, PublicSourceWinsOverHiddenOfTheSameName)
{
    ScopedEnv env("KELTRA_SHOW_HIDDEN_TRACE_SOURCES", nullptr);
    mn::ComponentTrace trace;
    mn::EventSourceBase hid("same"), pub("same");
    trace.addHiddenTraceSource(&hid);
    trace.addTraceSource(&pub);
    EXPECT_EQ(trace.GetTraceSourceByName("same"), &pub);
}

TEST(ComponentTrace, TargetNamesComeFromTheDebugObjectOnceItAnswers)
{
    FakeDebugObject debug("top.cpu", "CpuType", "2.0");
    debug.failFeatures = true;
    EXPECT_STREQ(debug.trace.GetTargetName(), "");
    EXPECT_STREQ(debug.trace.GetTargetVersion(), "");
    EXPECT_EQ(debug.featureCalls, 2); // a failed query is asked again
    debug.failFeatures = false;
    EXPECT_STREQ(debug.trace.GetTargetName(), "CpuType");
    EXPECT_STREQ(debug.trace.GetTargetVersion(), "2.0");
    EXPECT_EQ(debug.featureCalls, 3);

    std::string longName(1500, 'n');
    mn::ComponentTrace given(longName.c_str(), "v9");
    given.setParentInterface(&debug);
    EXPECT_EQ(std::string(given.GetTargetName()), longName.substr(0, 1023));
    EXPECT_STREQ(given.GetTargetVersion(), "v9");
    EXPECT_EQ(debug.featureCalls, 3); // never asked

    mn::ComponentTrace orphan;
    EXPECT_STREQ(orphan.GetTargetName(), "");
}

TEST(ComponentTrace, OwnedSourcesDieWithTheRegistryOthersSurviveIt)
{
    int deaths = 0;
    Counted kept("kept", &deaths);
    {
        ScopedEnv env("KELTRA_SHOW_HIDDEN_TRACE_SOURCES", nullptr);
        mn::ComponentTrace trace;
        trace.addOwnedTraceSource(new Counted("o1", &deaths));
        trace.addOwnedHiddenTraceSource(new Counted("o2", &deaths));
        trace.addTraceSource(&kept);
        EXPECT_EQ(kept.getOwner(), &trace);
    }
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(kept.getOwner(), nullptr); // the registry is gone: nothing points at it
    EXPECT_EQ(kept.getSourceIndex(), -1);
}

TEST(ComponentTrace, ADestroyedSourceLeavesItsRegistry)
{
    ScopedEnv env("KELTRA_SHOW_HIDDEN_TRACE_SOURCES", nullptr);
    mn::ComponentTrace trace;
    mn::EventSourceBase stays("stays");
    auto pub = std::make_unique<mn::EventSourceBase>("gone");
    auto hid = std::make_unique<mn::EventSourceBase>("hidden");
    trace.addTraceSource(&stays);
    trace.addTraceSource(pub.get());
    trace.addHiddenTraceSource(hid.get());
    ASSERT_EQ(trace.GetNumOfTraceSources(), 2u);
    pub.reset();
    hid.reset();
    EXPECT_EQ(trace.GetNumOfTraceSources(), 1u);
    EXPECT_EQ(trace.GetTraceSource(0), &stays);
    EXPECT_EQ(trace.GetTraceSourceByName("gone"), nullptr);
    EXPECT_EQ(trace.GetTraceSourceByName("hidden"), nullptr);
    EXPECT_EQ(trace.getNumHiddenTraceSources(), 0u);

    // An owned source deleted by its component is not deleted again by the registry.
    int deaths = 0;
    {
        mn::ComponentTrace owner;
        Counted* s = new Counted("owned", &deaths);
        owner.addOwnedTraceSource(s);
        delete s;
    }
    EXPECT_EQ(deaths, 1);
}

void noop(void*, const Xolt::v1::EventClass*, const uint8_t*) {}

TEST(ComponentTrace, RemovingASourceDropsItsListenersPublicOrHidden)
{
    ScopedEnv env("KELTRA_SHOW_HIDDEN_TRACE_SOURCES", nullptr);
    mn::ComponentTrace trace;
    mn::EventSource<uint32_t> pub("p", ""), hid("h", "");
    trace.addTraceSource(&pub);
    trace.addHiddenTraceSource(&hid);
    uint32_t counter = 0;
    pub.CreateEventClass(0)->RegisterCallback(noop, nullptr);
    hid.RegisterCounter(&counter);
    trace.removeTraceSource(&pub);
    trace.removeTraceSource(&hid);
    EXPECT_EQ(trace.GetNumOfTraceSources(), 0u);
    EXPECT_EQ(trace.getNumHiddenTraceSources(), 0u);
    EXPECT_EQ(pub.getOwner(), nullptr);
    EXPECT_EQ(hid.getOwner(), nullptr);
    EXPECT_EQ(pub.getEventClass(0)->liveCallbackCount(), 0u);
    hid.fire(1);
    EXPECT_EQ(counter, 0u);
    mn::EventSourceBase stranger("s");
    trace.removeTraceSource(&stranger); // not ours: nothing happens
    EXPECT_EQ(stranger.getOwner(), nullptr);
}

} // namespace
