// The debug object of a component without registers or memory: its texts, its entry in the
// owner's debug map, and the trace sources a debugger reaches through that entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "debug/zumo/zumo_trace_stub.h"
#include "framework/component/component.h"
#include "framework/component/system_version.h"
#include "trace/event_source.h"

namespace {

using namespace rezoza;

TEST(ZumoTraceStub, TypeNameIsCutTo1023CharactersAndTerminated)
{
    const std::string longName(2000, 'p');
    const std::string exact(1023, 'q');
    struct Case
    {
        const char* given;
        std::string expected;
    } cases[] = {
        {"PASSwitch", "PASSwitch"},
        {"", ""},
        {nullptr, ""},
        {exact.c_str(), exact},
        {longName.c_str(), std::string(1023, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.size());
        kt::ZumoTraceStub stub(nullptr, c.given, "top.sw", nullptr);
        EXPECT_EQ(std::string(stub.getTypeName()), c.expected);
        EXPECT_STREQ(stub.getVersion(), mn::kSystemVersionText);
        // A debugger sees the type and version in the features record, not the adapter defaults.
        ZumoTargetFeatures_t f;
        std::memset(&f, 'x', sizeof f);
        ASSERT_EQ(stub.ZumoXfaceGetFeatures(&f), ZUMO_STATUS_OK);
        EXPECT_EQ(f.targetName[sizeof f.targetName - 1], '\0');
        EXPECT_EQ(std::string(f.targetName), c.expected);
        EXPECT_STREQ(f.targetVersion, mn::kSystemVersionText);
    }
}

TEST(ZumoTraceStub, OwnersDebugMapLeadsToItsTraceSources)
{
    unsetenv("KY_TRACE_BYPASS");
    mn::Component owner("top:sw", nullptr);
    ASSERT_TRUE(owner.controlPort().populateZumoMap.isUnbound());
    std::unique_ptr<mn::ZumoBase> stub(new kt::ZumoTraceStub(nullptr, "PASSwitch", "top.sw", &owner));
    mn::EventSource<uint32_t> routed("routed", "A transaction took a route.");
    mn::ComponentTrace& own = stub->getComponentTrace();
    own.addTraceSource(&routed);

    // The owner's populateZumoMap is bound by the stub and lists it under the owner's own name.
    ASSERT_FALSE(owner.controlPort().populateZumoMap.isUnbound());
    mn::MNControlProtocol::ZumoMap map;
    owner.controlPort().populateZumoMap(map, "top.");
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map.count("top.sw"), 1u);
    CAInterface* entry = map["top.sw"];
    EXPECT_EQ(entry, stub->ObtainInterface("rezoza.Zumo2", 0, nullptr));

    auto* trace = static_cast<mn::ComponentTrace*>(entry->ObtainInterface("mn.ComponentTrace", 0, nullptr));
    ASSERT_EQ(trace, &own);
    EXPECT_STREQ(trace->GetTargetName(), "PASSwitch");
    EXPECT_STREQ(trace->GetTargetVersion(), mn::kSystemVersionText);
    ASSERT_EQ(trace->GetNumOfTraceSources(), 1u);
    EXPECT_EQ(trace->GetTraceSourceByName("routed"), static_cast<Xolt::v1::TraceSource*>(&routed));
    EXPECT_EQ(routed.fullName(), "top.sw.routed");

    // Deleted through the base, as its owner does: the entry leaves the map with it.
    own.removeTraceSource(&routed);
    stub.reset();
    map.clear();
    owner.controlPort().populateZumoMap(map, "top.");
    EXPECT_TRUE(map.empty());
}

TEST(ZumoTraceStub, LeavesAnotherEntryUnderTheOwnersNameInPlace)
{
    mn::Component owner("sw", nullptr);
    kt::ZumoTraceStub first(nullptr, "First", "sw", nullptr);
    CAInterface* firstEntry = first.ObtainInterface("rezoza.Zumo2", 0, nullptr);
    owner.addZumoTarget("", firstEntry);
    {
        kt::ZumoTraceStub second(nullptr, "Second", "sw", &owner);
    }
    mn::MNControlProtocol::ZumoMap map;
    owner.controlPort().populateZumoMap(map, "");
    ASSERT_EQ(map.count("sw"), 1u);
    EXPECT_EQ(map["sw"], firstEntry);
    owner.removeZumoTarget("");
}

} // namespace
