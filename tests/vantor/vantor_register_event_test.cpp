// Register events as a component raises them: the fields each stream asked for (a field no
// stream asked for is left out, one some stream asked for goes to every stream), the counts per
// field, and the time the emit operations take from their time source.
#include "tests/vantor/vantor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace vantor::r0main;
using vantortest::callJson;

struct Sink
{
    std::vector<std::string> events;
    void callback(VantorReceivedRequest& req)
    {
        events.push_back(vantortest::eventLine(req));
        req.respondVoid();
    }
};

class RegisterEventFields : public ::testing::Test
{
protected:
    void SetUp() override { client.decoder().registerFunction(&sink, "sink_event", &Sink::callback, "{}"); }
    void stream(uint64_t evSrcId, const std::string& fields)
    {
        VantorCallContext ctx;
        std::string params = "{\"evSrcId\": " + std::to_string(evSrcId) +
                             ", \"ecInstId\": " + std::to_string(client.getInstanceId()) +
                             ", \"ecFunc\": \"sink_event\", \"syncEc\": true" +
                             (fields.empty() ? std::string() : ", \"fields\": " + fields) + "}";
        EXPECT_EQ(callJson(client, ctx, device.inst.getInstanceId(), "eventStream_create", params), E_ok);
    }

    hob::vantor_transport hub;
    vantortest::RegisterDevice device{hub, "component.dev"};
    VantorInstance client{&hub, "component.client"};
    Sink sink;
};

TEST_F(RegisterEventFields, FieldsNoStreamAskedForAreLeftOutOfEveryStream)
{
    auto& reads = device.reads;
    const std::string reg = toHexString(device.ctrl);
    EXPECT_EQ(reads.fieldCounts(), (std::vector<uint32_t>{0, 0, 0}));
    stream(reads.eventSourceId, "[\"VALUE\"]");
    EXPECT_EQ(reads.fieldCounts(), (std::vector<uint32_t>{0, 0, 1}));
    reads.emitRead(3, device.ctrl, false, 9);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0], "es0 t3 VALUE=0x9");

    // A second stream asking for REGISTER: both streams now receive REGISTER and VALUE.
    stream(reads.eventSourceId, "[\"REGISTER\"]");
    EXPECT_EQ(reads.fieldCounts(), (std::vector<uint32_t>{1, 0, 1}));
    reads.emitRead(4, device.ctrl, false, 10);
    ASSERT_EQ(sink.events.size(), 3u);
    // The streams are served in the order of their identities, which is not their creation order.
    std::vector<std::string> both(sink.events.begin() + 1, sink.events.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"es0 t4 REGISTER=" + reg + " VALUE=0xa",
                                              "es1 t4 REGISTER=" + reg + " VALUE=0xa"}));

    // A stream that chose no fields counts for all of them.
    stream(device.updates.eventSourceId, "");
    EXPECT_EQ(device.updates.fieldCounts(), (std::vector<uint32_t>{1, 1, 1, 1}));
    device.updates.emitUpdate(5, device.ctrl, true, 1, 2);
    ASSERT_EQ(sink.events.size(), 4u);
    EXPECT_EQ(sink.events[3], "es2 t5 DEBUG=true NEW_VALUE=0x2 OLD_VALUE=0x1 REGISTER=" + reg);

    // Disabling a stream lowers the counts it raised.
    VantorCallContext disable;
    ASSERT_EQ(callJson(client, disable, device.inst.getInstanceId(), "eventStream_disable", "{\"esId\": 1}"), E_ok);
    EXPECT_EQ(reads.fieldCounts(), (std::vector<uint32_t>{0, 0, 1}));
}

TEST_F(RegisterEventFields, EmitTakesTheTimeFromItsSource)
{
    uint64_t ticks = 1234;
    device.updates.setTimeSource([](void* t) { return *static_cast<uint64_t*>(t); }, &ticks);
    stream(device.updates.eventSourceId, "[\"NEW_VALUE\"]");
    device.updates.emit(device.ctrl, false, 7, 8);
    ticks = 99;
    device.updates.emit(device.ctrl, false, 8, 9);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"es0 t1234 NEW_VALUE=0x8", "es0 t99 NEW_VALUE=0x9"}));
}

} // namespace
