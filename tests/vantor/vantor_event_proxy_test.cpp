// Proxy event sources: a source of one instance offered by another, whose streams live in the
// target under an esId common to both instances.
#include "tests/vantor/vantor_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace vantor::r0main;
using vantortest::callJson;
using vantortest::resultText;

struct Sink
{
    std::vector<std::string> events;
    void callback(VantorReceivedRequest& req)
    {
        uint64_t esId = 0, sInstId = 0;
        req.getArg(VantorU64JsonKey("esId"), esId);
        req.getArg(VantorU64JsonKey("sInstId"), sInstId);
        events.push_back("es" + std::to_string(esId) + "@" + std::to_string(sInstId));
        req.respondVoid();
    }
};

class ProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.decoder().registerFunction(&sink, "sink_event", &Sink::callback, "{}");
        // The proxy has a source of its own, so that its stream table can be filled.
        EventSourceInfo& local = proxy.getBuilder()->getEventService()->addEventSource("LOCAL");
        local.streamCreation = EventSourceInfo::StreamCreation(&localEmitter, &createLocal);
    }
    static VantorErrorCode createLocal(void* emitter, const EventSourceInfo&, EventStream*& out)
    {
        out = static_cast<VantorEventEmitterBase*>(emitter)->createStream();
        return E_ok;
    }
    // The call's result as compact text, or "E_... message".
    std::string call(uint64_t instId, const std::string& method, const std::string& params)
    {
        return vantortest::answerText(client, instId, method, params);
    }
    uint64_t evSrcIdOf(VantorInstance& inst, const std::string& name)
    {
        return inst.getBuilder()->getEventService()->findEventSource(name)->evSrcId;
    }
    std::string create(uint64_t evSrcId, const std::string& more = std::string())
    {
        return call(proxy.getInstanceId(), "eventStream_create",
                    "{\"evSrcId\": " + std::to_string(evSrcId) + ", \"ecInstId\": " +
                        std::to_string(client.getInstanceId()) + ", \"ecFunc\": \"sink_event\"" + more + "}");
    }
    std::string registerProxy(const std::string& name)
    {
        return call(proxy.getInstanceId(), "event_registerProxyEventSource",
                    "{\"name\": \"" + name + "\", \"targetInstId\": " + std::to_string(device.inst.getInstanceId()) + "}");
    }

    hob::vantor_transport hub;
    vantortest::RegisterDevice device{hub, "component.dev"};
    VantorInstance proxy{&hub, "component.proxy"};
    VantorInstance client{&hub, "component.client"};
    VantorEventEmitterBase localEmitter;
    Sink sink;
};

TEST_F(ProxyTest, ProxySourcesCopyTheTargetsRecordAndRefuseTakenOrUnknownNames)
{
    EXPECT_EQ(registerProxy("REG_UPDATE"), "null");
    EventSourceInfo* copy = proxy.getBuilder()->getEventService()->findEventSource("REG_UPDATE");
    ASSERT_NE(copy, nullptr);
    const EventSourceInfo* original = device.inst.getBuilder()->getEventService()->findEventSource("REG_UPDATE");
    EXPECT_EQ(vantortest::text(vantortest::words(copy->fields)), vantortest::text(vantortest::words(original->fields)));

    std::string taken = "E_event_source_already_registered \"Event already registered with instance Id = " +
                        std::to_string(proxy.getInstanceId()) + "\"";
    EXPECT_EQ(registerProxy("REG_UPDATE"), taken);
    EXPECT_EQ(registerProxy("LOCAL"), taken);
    // What the target cannot describe is not offered: its answer is passed on, nothing is added.
    std::size_t before = proxy.getBuilder()->getEventService()->eventSourceCount();
    EXPECT_EQ(registerProxy("NO_SUCH_SOURCE"), "E_unknown_event_source \"Unknown event source.\"");
    EXPECT_EQ(proxy.getBuilder()->getEventService()->eventSourceCount(), before);
    EXPECT_EQ(call(proxy.getInstanceId(), "event_registerProxyEventSource",
                   "{\"name\": \"REG_READ\", \"targetInstId\": 999}"),
              "E_unknown_instance_id \"Unknown instance id 999.\"");
    EXPECT_EQ(proxy.getBuilder()->getEventService()->findEventSource("REG_READ"), nullptr);

    EXPECT_EQ(call(proxy.getInstanceId(), "event_unregisterProxyEventSource", "{\"name\": \"LOCAL\"}"),
              "E_unknown_event_source \"Event is not registered with instance ID = " + std::to_string(proxy.getInstanceId()) +
                  "\"");
    EXPECT_EQ(call(proxy.getInstanceId(), "event_unregisterProxyEventSource", "{\"name\": \"NONE\"}"),
              "E_unknown_event_source \"Event is unknown to instance ID = " + std::to_string(proxy.getInstanceId()) + "\"");
}

TEST_F(ProxyTest, ProxyStreamsShareTheirEsIdAndAreDrivenThroughTheProxy)
{
    ASSERT_EQ(registerProxy("REG_UPDATE"), "null");
    uint64_t local = evSrcIdOf(proxy, "LOCAL");
    uint64_t proxied = evSrcIdOf(proxy, "REG_UPDATE");
    EXPECT_EQ(create(local), "{\"esId\":0}");
    EXPECT_EQ(create(local), "{\"esId\":1}");

    // The target honours minEsId: the first answer is common, at least the proxy's table length.
    EXPECT_EQ(create(proxied), "{\"esId\":2}");
    device.updates.emitUpdate(1, device.ctrl, false, 0, 1);
    std::string dev = std::to_string(device.inst.getInstanceId());
    EXPECT_EQ(sink.events, std::vector<std::string>{"es2@" + dev});
    EventStream* twin = device.inst.getBuilder()->getEventService()->findStream(2);
    ASSERT_NE(twin, nullptr);

    // Switching through the proxy switches the twin; the local object stays as it is.
    EventStream* standIn = proxy.getBuilder()->getEventService()->findStream(2);
    ASSERT_NE(standIn, nullptr);
    EXPECT_TRUE(standIn->IsProxyForOtherInstance());
    bool standInEnabled = standIn->isEnabled();
    EXPECT_EQ(call(proxy.getInstanceId(), "eventStream_disable", "{\"esId\": 2}"), "null");
    EXPECT_FALSE(twin->isEnabled());
    EXPECT_EQ(standIn->isEnabled(), standInEnabled);
    device.updates.emitUpdate(2, device.ctrl, false, 1, 2);
    EXPECT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(call(proxy.getInstanceId(), "eventStream_enable", "{\"esId\": 2}"), "null");
    EXPECT_EQ(call(proxy.getInstanceId(), "eventStream_setTraceRanges",
                   "{\"esId\": 2, \"ranges\": [100, 200, 255], \"aspect\": \"NEW_VALUE\"}"),
              "null");
    device.updates.emitUpdate(3, device.ctrl, false, 2, 3);
    device.updates.emitUpdate(4, device.ctrl, false, 3, 150);
    EXPECT_EQ(sink.events.size(), 2u);

    // The target's failures come back as they are.
    EXPECT_EQ(call(proxy.getInstanceId(), "eventStream_getState", "{\"esId\": 2}"),
              "E_not_supported_for_event_source \"Failed to get the event stream state.\"");
    EXPECT_EQ(call(proxy.getInstanceId(), "eventStream_flush", "{\"esId\": 2}"),
              "E_not_supported_for_event_source \"Failed to flush event stream.\"");
    EXPECT_EQ(call(proxy.getInstanceId(), "eventStream_setOptions", "{\"esId\": 2, \"options\": {\"x\": 1}}"),
              "E_not_supported_for_event_source \"Failed to set event stream options.\"");
    EXPECT_EQ(call(proxy.getInstanceId(), "eventStream_action", "{\"esId\": 2, \"action\": {\"action\": \"stop\"}}"),
              "E_not_supported_for_event_source \"Failed to perform the event stream action.\"");

    // A common esId of 5 over a table of 3: slots 3 and 4 are free in the proxy.
    EXPECT_EQ(create(proxied, ", \"minEsId\": 5"), "{\"esId\":5}");
    std::vector<uint64_t> free = proxy.getBuilder()->getEventService()->freeEsIds();
    std::sort(free.begin(), free.end());
    EXPECT_EQ(free, (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(create(local), "{\"esId\":3}");

    // Destroying the proxy stream destroys its twin.
    EXPECT_EQ(call(proxy.getInstanceId(), "eventStream_destroy", "{\"esId\": 2}"), "null");
    EXPECT_EQ(device.inst.getBuilder()->getEventService()->findStream(2), nullptr);
    EXPECT_EQ(proxy.getBuilder()->getEventService()->findStream(2), nullptr);
}

TEST_F(ProxyTest, UnregisteringDestroysEveryStreamInBothInstances)
{
    ASSERT_EQ(registerProxy("REG_UPDATE"), "null");
    uint64_t proxied = evSrcIdOf(proxy, "REG_UPDATE");
    std::vector<std::string> made;
    for (int i = 0; i < 3; ++i)
        made.push_back(create(proxied));
    EXPECT_EQ(made, (std::vector<std::string>{"{\"esId\":0}", "{\"esId\":1}", "{\"esId\":2}"}));
    EXPECT_EQ(call(proxy.getInstanceId(), "event_unregisterProxyEventSource", "{\"name\": \"REG_UPDATE\"}"), "null");
    for (uint64_t esId = 0; esId < 3; ++esId) {
        EXPECT_EQ(device.inst.getBuilder()->getEventService()->findStream(esId), nullptr) << esId;
        EXPECT_EQ(proxy.getBuilder()->getEventService()->findStream(esId), nullptr) << esId;
    }
    EXPECT_EQ(proxy.getBuilder()->getEventService()->findEventSource("REG_UPDATE"), nullptr);
    device.updates.emitUpdate(1, device.ctrl, false, 0, 1);
    EXPECT_TRUE(sink.events.empty());
}

// A target whose event functions answer as the test says: a source, esIds that may be taken in
// the proxy or far beyond its table, failures.
struct Target
{
    uint64_t answerEsId = 0;
    VantorErrorCode createFails = E_ok;
    int creations = 0, destructions = 0;
    std::vector<uint64_t> minEsIds;
    void getSource(VantorReceivedRequest& req)
    {
        EventSourceInfo s;
        s.name = "REMOTE";
        s.evSrcId = 4;
        s.addField("X", "uint", 8);
        toU64Json(req.beginResponse(), s);
        req.sendResponse();
    }
    void create(VantorReceivedRequest& req)
    {
        ++creations;
        uint64_t m = 0;
        req.getOptionalArg(VantorU64JsonKey("minEsId"), m);
        minEsIds.push_back(m);
        if (createFails != E_ok) {
            req.respondError(createFails, "No stream today.");
            return;
        }
        VantorU64JsonWriter::ObjectScope o(req.beginResponse());
        o.addMember("esId").putU64(answerEsId);
        o.close();
        req.sendResponse();
    }
    void destroy(VantorReceivedRequest& req)
    {
        ++destructions;
        req.respondVoid();
    }
};

TEST_F(ProxyTest, TargetsThatNeverAgreeOnAnEsIdLeaveNothingBehind)
{
    VantorInstance remote(&hub, "component.remote");
    Target t;
    remote.decoder().registerFunction(&t, "event_getEventSource", &Target::getSource, "{}");
    remote.decoder().registerFunction(&t, "eventStream_create", &Target::create, "{}");
    remote.decoder().registerFunction(&t, "eventStream_destroy", &Target::destroy, "{}");
    ASSERT_EQ(call(proxy.getInstanceId(), "event_registerProxyEventSource",
                   "{\"name\": \"REMOTE\", \"targetInstId\": " + std::to_string(remote.getInstanceId()) + "}"),
              "null");
    uint64_t proxied = evSrcIdOf(proxy, "REMOTE");
    EXPECT_EQ(create(evSrcIdOf(proxy, "LOCAL")), "{\"esId\":0}");
    VantorInstanceEvent& events = *proxy.getBuilder()->getEventService();

    // Always the taken esId 0: eleven tries, each undone.
    EXPECT_EQ(create(proxied), "E_internal_error \"Error: eventStream_create() failed to find a common esId in 10 tries.\"");
    EXPECT_EQ(t.creations, 11);
    EXPECT_EQ(t.destructions, 11);
    EXPECT_EQ(t.minEsIds, (std::vector<uint64_t>{1, 1, 2, 4, 7, 11, 16, 22, 29, 37, 46}));
    EXPECT_EQ(events.streamTableSize(), 1u);

    // An esId far beyond the table is refused, and its stream destroyed.
    t = Target();
    t.answerEsId = 1000000;
    EXPECT_EQ(create(proxied),
              "E_internal_error \"Error: eventStream_create() got esId 1000000, too far beyond the event stream table.\"");
    EXPECT_EQ(t.creations, 1);
    EXPECT_EQ(t.destructions, 1);
    EXPECT_EQ(events.streamTableSize(), 1u);

    // A creation the target refuses is refused with its code and text.
    t = Target();
    t.createFails = E_error_creating_event_stream;
    EXPECT_EQ(create(proxied), "E_error_creating_event_stream \"No stream today.\"");
    EXPECT_EQ(t.destructions, 0);
    EXPECT_EQ(events.streamTableSize(), 1u);
    EXPECT_TRUE(events.freeEsIds().empty());
}

TEST_F(ProxyTest, ClientMinEsIdIsHonouredWithinBounds)
{
    uint64_t local = evSrcIdOf(proxy, "LOCAL");
    EXPECT_EQ(create(local, ", \"minEsId\": 3"), "{\"esId\":3}");
    EXPECT_EQ(create(local), "{\"esId\":0}");
    EXPECT_EQ(create(local, ", \"minEsId\": 1"), "{\"esId\":1}");
    EXPECT_EQ(create(local, ", \"minEsId\": 100000"),
              "E_unsupported_argument_value \"minEsId 100000 lies too far beyond the event stream table, or the table is full.\"");
    EXPECT_EQ(proxy.getBuilder()->getEventService()->streamTableSize(), 4u);
}

} // namespace
