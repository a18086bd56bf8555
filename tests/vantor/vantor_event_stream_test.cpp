#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_event_emitter.h"

#include <gtest/gtest.h>

namespace {

using namespace vantor::r0main;
using vantortest::callJson;
using vantortest::resultText;

// The client side of an event stream: records each callback's params.
struct Sink
{
    std::vector<std::string> events;
    void callback(VantorReceivedRequest& req)
    {
        events.push_back(req.isNotification() ? "note" : "call");
        events.back() += " " + vantortest::eventLine(req);
        req.respondVoid();
    }
};

// A device with register events and a client whose callback records what its streams bring.
class RegisterStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { client.decoder().registerFunction(&sink, "sink_event", &Sink::callback, "{}"); }

    hob::vantor_transport hub;
    vantortest::RegisterDevice device{hub, "component.dev"};
    VantorInstance& dev = device.inst;
    VantorInstance client{&hub, "component.client"};
    Sink sink;
};

TEST_F(RegisterStreamTest, RegisterEventsReachTheClientThroughItsStream)
{
    auto& reads = device.reads;
    auto& updates = device.updates;
    VantorInstanceBuilder& b = *dev.getBuilder();

    // Nothing is raised into an emitter without streams.
    reads.emitRead(1, device.ctrl, false, 5);
    EXPECT_TRUE(sink.events.empty());

    VantorCallContext create;
    ASSERT_EQ(callJson(client, create, dev.getInstanceId(), "eventStream_create",
                       "{\"evSrcId\": " + std::to_string(reads.eventSourceId) + ", \"ecInstId\": " +
                           std::to_string(client.getInstanceId()) + ", \"ecFunc\": \"sink_event\"}"),
              E_ok);
    EXPECT_EQ(resultText(create), "{\"esId\":0}");
    VantorCallContext createSync;
    ASSERT_EQ(callJson(client, createSync, dev.getInstanceId(), "eventStream_create",
                       "{\"evSrcId\": " + std::to_string(updates.eventSourceId) + ", \"ecInstId\": " +
                           std::to_string(client.getInstanceId()) + ", \"ecFunc\": \"sink_event\", \"syncEc\": true}"),
              E_ok);

    reads.emitRead(7, device.ctrl, true, 0x55);
    updates.emitUpdate(8, device.ctrl, false, 1, 2);
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0], "note es0 t7 DEBUG=true REGISTER=" + toHexString(device.ctrl) + " VALUE=0x55");
    EXPECT_EQ(sink.events[1], "call es1 t8 DEBUG=false NEW_VALUE=0x2 OLD_VALUE=0x1 REGISTER=" + toHexString(device.ctrl));

    VantorCallContext disable;
    ASSERT_EQ(callJson(client, disable, dev.getInstanceId(), "eventStream_disable", "{\"esId\": 0}"), E_ok);
    reads.emitRead(9, device.ctrl, false, 1);
    EXPECT_EQ(sink.events.size(), 2u);
    VantorCallContext destroy;
    ASSERT_EQ(callJson(client, destroy, dev.getInstanceId(), "eventStream_destroy", "{\"esId\": 0}"), E_ok);
    VantorCallContext again;
    EXPECT_EQ(callJson(client, again, dev.getInstanceId(), "eventStream_enable", "{\"esId\": 0}"),
              E_unknown_event_stream_id);
    EXPECT_EQ(again.errorMessage, "Unknown event stream id");

    struct Case
    {
        std::string params;
        VantorErrorCode code;
        std::string message;
    } refused[] = {
        {"{\"evSrcId\": 99, \"ecInstId\": 1}", E_unknown_event_source_id, "Unknown event source id"},
        {"{\"evSrcId\": 0, \"ecInstId\": 18446744073709551615}", E_unknown_instance_id,
         "Invalid instance id (2**64-1)."},
    };
    for (const Case& c : refused) {
        VantorCallContext ctx;
        EXPECT_EQ(callJson(client, ctx, dev.getInstanceId(), "eventStream_create", c.params), c.code) << c.params;
        EXPECT_EQ(ctx.errorMessage, c.message);
    }
    // A source with no way to make streams refuses with the source's name.
    b.getEventService()->addEventSource("plain");
    uint64_t plainId = b.getEventService()->findEventSource("plain")->evSrcId;
    VantorCallContext noStreams;
    EXPECT_EQ(callJson(client, noStreams, dev.getInstanceId(), "eventStream_create",
                       "{\"evSrcId\": " + std::to_string(plainId) + ", \"ecInstId\": 1}"),
              E_not_implemented);
    EXPECT_EQ(noStreams.errorMessage, "Failed to create the event stream (event source plain)");
}

TEST(EventStreamTest, TraceRangesHoldBackEventsOutsideThem)
{
    hob::vantor_transport hub;
    VantorInstance dev(&hub, "component.dev");
    VantorInstance client(&hub, "component.client");
    Sink sink;
    client.decoder().registerFunction(&sink, "sink_event", &Sink::callback, "{}");
    VantorEventEmitterBase emitter;
    EventStream* s = emitter.createStream();
    s->setup(&dev, 0, client.getInstanceId(), "sink_event", 3, false);
    s->enable();
    s->setTraceRanges("ADDR", {0x100, 0x1FF, ~uint64_t(0)});
    for (uint64_t addr : {0x80ull, 0x100ull, 0x1FFull, 0x200ull}) {
        emitter.beginEvent(addr);
        emitter.addFieldU64("ADDR", addr);
        emitter.emitEvent();
    }
    EXPECT_EQ(sink.events.size(), 2u);
    s->setTraceRanges(":pc", {0x10, 0x20, ~uint64_t(0)});
    emitter.beginEvent(1, 0x30);
    emitter.emitEvent();
    emitter.beginEvent(2, 0x18);
    emitter.emitEvent();
    emitter.beginEvent(3);  // no pc: the ranges do not hold it back
    emitter.emitEvent();
    EXPECT_EQ(sink.events.size(), 4u);
    delete s;
    emitter.beginEvent(4);
    emitter.emitEvent();
    EXPECT_EQ(sink.events.size(), 4u);
}

TEST_F(RegisterStreamTest, ClientsSetTraceRangesThroughTheFunction)
{
    auto& updates = device.updates;
    VantorCallContext create;
    ASSERT_EQ(callJson(client, create, dev.getInstanceId(), "eventStream_create",
                       "{\"evSrcId\": " + std::to_string(updates.eventSourceId) + ", \"ecInstId\": " +
                           std::to_string(client.getInstanceId()) + ", \"ecFunc\": \"sink_event\"}"),
              E_ok);
    auto ranges = [&](const std::string& more, int esId = 0) {
        VantorCallContext ctx;
        callJson(client, ctx, dev.getInstanceId(), "eventStream_setTraceRanges",
                 "{\"esId\": " + std::to_string(esId) + more + "}");
        return ctx.errorCode == E_ok ? std::string("ok") : ctx.errorMessage;
    };
    EXPECT_EQ(ranges(", \"ranges\": [16, 31, 4294967295], \"aspect\": \"NEW_VALUE\""), "ok");
    for (uint32_t v : {15u, 16u, 31u, 32u})
        updates.emitUpdate(v, device.ctrl, false, 0, v);
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_NE(sink.events[0].find("NEW_VALUE=0x10"), std::string::npos) << sink.events[0];
    EXPECT_NE(sink.events[1].find("NEW_VALUE=0x1f"), std::string::npos) << sink.events[1];

    // Refused requests leave the ranges in force.
    struct Case
    {
        const char* more;
        const char* message;
        int esId;
    } refused[] = {
        {", \"ranges\": [16, 31], \"aspect\": \"NEW_VALUE\"",
         "The ranges must be (start, end, mask) triples; 2 values were given.", 0},
        {", \"ranges\": [0, 1, 1], \"aspect\": \"NO_SUCH_FIELD\"", "Unknown event field 'NO_SUCH_FIELD'.", 0},
        {", \"ranges\": [0, 1, 1]", "Missing mandatory argument.", 0},
        {", \"ranges\": [], \"aspect\": \"\"", "Unknown event stream id", 7},
    };
    for (const Case& c : refused)
        EXPECT_EQ(ranges(c.more, c.esId), c.message) << c.more;
    updates.emitUpdate(1, device.ctrl, false, 0, 40);
    EXPECT_EQ(sink.events.size(), 2u);

    // The program counter as the aspect, and no ranges at all: everything passes again.
    EXPECT_EQ(ranges(", \"ranges\": [0, 0, 0], \"aspect\": \":pc\""), "ok");
    EXPECT_EQ(ranges(", \"ranges\": [], \"aspect\": \"\""), "ok");
    updates.emitUpdate(2, device.ctrl, false, 0, 40);
    EXPECT_EQ(sink.events.size(), 3u);
}

} // namespace
