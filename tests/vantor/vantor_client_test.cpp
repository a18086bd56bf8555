#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_builder.h"

#include <gtest/gtest.h>

namespace {

using namespace vantor::r0main;
using vantortest::callJson;

// An instance with an instruction counter in its "Simulation" group.
struct Core
{
    VantorInstance inst;
    uint64_t value;
    bool failRead = false;
    static VantorErrorCode read(void* self, const ResourceInfo&, ResourceReadResult& r)
    {
        Core* c = static_cast<Core*>(self);
        if (c->failRead)
            return E_error_reading_resource;
        r.data.push_back(c->value);
        return E_ok;
    }
    Core(hob::vantor_transport& hub, const std::string& name, uint64_t v, int counters) : inst(&hub, name), value(v)
    {
        VantorInstanceBuilder& b = *inst.getBuilder();
        b.beginResourceGroup("Simulation", "");
        b.setDefaultReadDelegate(VantorInstanceResource::ReadDelegate(this, &Core::read));
        b.addRegister("other", 64, "");
        for (int i = 0; i < counters; ++i) {
            auto r = b.addRegister("icount" + std::to_string(i), 64, "");
            b.setTag(r.rscId, "isInstructionCounter");
        }
    }
};

TEST(ClientCallsTest, ResourceListsDecodeAndAppendInFront)
{
    hob::vantor_transport hub;
    VantorInstance client(&hub, "component.client");
    VantorInstance target(&hub, "component.target");
    VantorInstanceBuilder& b = *target.getBuilder();
    b.beginResourceGroup("G", "The group.", 0);
    auto reg = b.addRegister("A", 32, "first", 0x40, 3);
    reg.getInfo()->enums.push_back(EnumElementInfo{VantorValue(uint64_t(1)), "ON", "on"});
    reg.addField("F", 0, 4, "");
    b.addParameter("P", 8, "").setDefault(2).setInitOnly(true);
    b.setTag(reg.rscId, "isA");

    std::vector<ResourceInfo> list(1);
    list[0].name = "C";
    ASSERT_EQ(client.client().resourceGetList(target.getInstanceId(), list, ~uint64_t(0), "", true), E_ok);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3].name, "C");
    const ResourceInfo& a = list[0];
    EXPECT_EQ(a.name, "A");
    EXPECT_EQ(a.description, "first");
    EXPECT_TRUE(a.isRegister);
    EXPECT_TRUE(a.registerInfo.hasCanonicalRn);
    EXPECT_EQ(a.registerInfo.canonicalRn, 3u);
    EXPECT_EQ(a.registerInfo.addressOffset, 0x40u);
    ASSERT_EQ(a.enums.size(), 1u);
    EXPECT_EQ(a.enums[0].symbol, "ON");
    EXPECT_TRUE(VantorClient::resourceHasTag(a.tags, "isA"));
    EXPECT_EQ(list[1].parentRscId, a.rscId);
    EXPECT_EQ(list[1].registerInfo.lsbOffset, 0u);
    EXPECT_TRUE(list[2].isParameter);
    EXPECT_FALSE(list[2].isRegister);
    EXPECT_EQ(list[2].parameterInfo.defaultData, (std::vector<uint64_t>{2}));
    EXPECT_TRUE(list[2].parameterInfo.initOnly);

    ASSERT_EQ(client.client().resourceGetList(target.getInstanceId(), list, 0), E_ok);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(client.client().resourceGetList(target.getInstanceId(), list, ~uint64_t(0), "nope"),
              E_unknown_resource_group);
    EXPECT_EQ(list.size(), 1u);

    calcHierarchicalNames(list, {});
    EXPECT_EQ(list[0].fullName(), "A");
}

TEST(ClientCallsTest, TagPatternsMatchExactlyOrAsGlobs)
{
    struct Case
    {
        std::map<std::string, VantorValue> tags;
        const char* pattern;
        bool expected;
    } cases[] = {
        {{{"isInstructionCounter", VantorValue("true")}}, "isInstructionCounter", true},
        {{{"isInstructionCounterX", VantorValue(true)}}, "isInstructionCounter", false},
        {{{"isA", VantorValue(uint64_t(0))}, {"isB", VantorValue(uint64_t(1))}}, "is*", true},
        {{{"isA", VantorValue(uint64_t(0))}}, "is?", false},
        {{{"is*", VantorValue(false)}, {"isB", VantorValue(true)}}, "is*", false},
        {{}, "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VantorClient::resourceHasTag(c.tags, c.pattern), c.expected) << c.pattern;
}

TEST(ClientCallsTest, InstructionCountersOfAllInstancesAreSummed)
{
    hob::vantor_transport hub;
    VantorInstance asker(&hub, "component.asker");
    Core c1(hub, "core.0", 100, 1);
    Core c2(hub, "core.1", 250, 2);  // only its first counter counts
    Core none(hub, "core.2", 999, 0);
    uint32_t count = 77;
    EXPECT_EQ(asker.sumInstructionCounters(&count), 350u);
    EXPECT_EQ(count, 2u);
    c2.failRead = true;
    EXPECT_EQ(asker.sumInstructionCounters(&count), 100u);
    EXPECT_EQ(count, 1u);

    VantorInstance lonely(nullptr, "component.lonely");
    count = 5;
    EXPECT_EQ(lonely.sumInstructionCounters(&count), 0u);
    EXPECT_EQ(count, 5u);
}

TEST(ClientCallsTest, TypedCallsWriteOnlyOnSuccessAndNotificationsDoNotWait)
{
    hob::vantor_transport hub;
    VantorInstance a(&hub, "component.a");
    VantorInstance b(&hub, "component.b");
    VantorValueMap props{{"keep", VantorValue("me")}};
    VantorCallContext bad;
    bad.beginRequest("nope", b.getInstanceId());
    EXPECT_FALSE(a.client().tryCallAndRead(bad, props));
    EXPECT_EQ(props.size(), 1u);
    VantorCallContext good;
    good.beginRequest("instance_getProperties", b.getInstanceId());
    EXPECT_TRUE(a.client().tryCallAndRead(good, props));
    EXPECT_EQ(props["instName"].getAsString(), "component.b");

    VantorCallContext note;
    note.beginNotification("instance_getProperties", b.getInstanceId());
    EXPECT_FALSE(a.client().tryCall(note));
    EXPECT_EQ(a.client().pending().size(), 0u);

    uint64_t t0 = 0, t1 = 0, cpu[2] = {0, 0};
    EXPECT_EQ(hostTimeMicroseconds(&t0), 0);
    EXPECT_EQ(processCpuTimes(cpu), 0);
    EXPECT_EQ(hostTimeMicroseconds(&t1), 0);
    EXPECT_GE(t1, t0);
    EXPECT_GT(t0, 1600000000ull * 1000000ull);
}

TEST(ClientCallsTest, ResourceCallsSendOnlyTheParamsTheyAreGiven)
{
    hob::vantor_transport hub;
    VantorInstance a(&hub, "component.a");
    VantorInstance b(&hub, "component.b");
    // Answers like a resource service and keeps what each call carried.
    struct Recorder
    {
        std::vector<std::string> params;
        std::vector<uint64_t> rscIdWords;
        void list(VantorReceivedRequest& req)
        {
            params.push_back(req.params().count() == 1 ? "instId" : "more");
            std::string group;
            if (req.getOptionalArg(VantorU64JsonKey("group"), group))
                params.back() += " group=" + group;
            {
                VantorU64JsonWriter::ArrayScope empty(req.beginResponse());
            }
            req.sendResponse();
        }
        void read(VantorReceivedRequest& req)
        {
            ASSERT_TRUE(req.params().findMember(VantorU64JsonKey("rscIds")));
            const uint64_t* p = req.params().reader().cur();
            rscIdWords.assign(p, p + 3);
            ResourceReadResult r;
            r.data = {7, 8};
            toU64Json(req.beginResponse(), r);
            req.sendResponse();
        }
    } rec;
    b.decoder().registerFunction(&rec, "resource_getList", &Recorder::list, "{}");
    b.decoder().registerFunction(&rec, "resource_read", &Recorder::read, "{}");
    std::vector<ResourceInfo> list;
    EXPECT_EQ(a.client().resourceGetList(b.getInstanceId(), list), E_ok);
    EXPECT_EQ(a.client().resourceGetList(b.getInstanceId(), list, ~uint64_t(0), "Simulation"), E_ok);
    EXPECT_EQ(rec.params, (std::vector<std::string>{"instId", "more group=Simulation"}));

    VantorCallContext ctx;
    ResourceReadResult out;
    EXPECT_EQ(a.client().resourceRead(ctx, b.getInstanceId(), out, {5, 6}), E_ok);
    EXPECT_EQ(rec.rscIdWords, (std::vector<uint64_t>{0x8000000000000002ull, 5, 6}));
    EXPECT_EQ(out.data, (std::vector<uint64_t>{7, 8}));
}

TEST(ClientCallsTest, MethodFormsBuildOneRequestAndEventSourcesDecode)
{
    hob::vantor_transport hub;
    VantorInstance a(&hub, "component.a");
    VantorInstance b(&hub, "component.b");
    VantorCallContext byText, byString, byKey;
    EXPECT_TRUE(byText.beginRequest("event_getEventSource", b.getInstanceId()));
    EXPECT_TRUE(byString.beginRequest(std::string("event_getEventSource"), b.getInstanceId()));
    EXPECT_TRUE(byKey.beginRequest(VantorU64JsonKey("event_getEventSource"), b.getInstanceId()));
    EXPECT_EQ(byText.request.toVector(), byString.request.toVector());
    EXPECT_EQ(byText.request.toVector(), byKey.request.toVector());
    EXPECT_FALSE(byKey.beginRequest("other", 1));  // a context keeps its first request

    EventSourceInfo& src = b.getBuilder()->getEventService()->addEventSource("TICK");
    src.description = "Timer ticks.";
    src.counter = true;
    src.addField("COUNT", "uint", 8);
    src.addOption("period", "uint", VantorValue(uint64_t(10)), true);
    byKey.addParam("name", std::string("TICK"));
    EventSourceInfo out;
    ASSERT_TRUE(a.client().tryCallAndRead(byKey, out));
    EXPECT_EQ(out.name, "TICK");
    EXPECT_EQ(out.evSrcId, src.evSrcId);
    EXPECT_TRUE(out.counter);
    ASSERT_EQ(out.fields.size(), 1u);
    EXPECT_EQ(out.fields[0].name, "COUNT");
    EXPECT_EQ(out.options.at("period").defval.getAsU64(0), 10u);

    // An unknown source is an error response: the destination stays as it was.
    VantorCallContext missing;
    missing.beginRequest("event_getEventSource", b.getInstanceId());
    missing.addParam("name", std::string("NONE"));
    EXPECT_FALSE(a.client().tryCallAndRead(missing, out));
    EXPECT_EQ(missing.errorCode, E_unknown_event_source);
    EXPECT_EQ(out.name, "TICK");
}

TEST(ClientCallsTest, RecordArgumentsTranslateMissingAndMistypedMembers)
{
    hob::vantor_transport hub;
    VantorInstance a(&hub, "component.a");
    VantorInstance b(&hub, "component.b");
    struct Svc
    {
        void act(VantorReceivedRequest& req)
        {
            BreakpointAction action;
            req.getArg(VantorU64JsonKey("action"), action);
            EventCounterMode mode;
            bool hasMode = req.getOptionalArg(VantorU64JsonKey("counterMode"), mode);
            VantorU64JsonWriter& w = req.beginResponse();
            {
                VantorU64JsonWriter::ObjectScope o(w);
                o.addMember("action").putString(action.action);
                o.addMember("esId").putU64(action.esId);
                o.addMember("hasMode").putBool(hasMode);
                o.addMember("mode");
                toU64Json(w, mode);
            }
            req.sendResponse();
        }
    } svc;
    b.decoder().registerFunction(&svc, "test_act", &Svc::act, "{}");
    struct Case
    {
        const char* params;
        VantorErrorCode code;
        const char* text;  // result, or error data
    } cases[] = {
        {"{\"action\": {\"action\": \"eventStream_enable\"}}", E_ok,
         "{\"action\":\"eventStream_enable\",\"esId\":0,\"hasMode\":false,\"mode\":{\"overflowReload\":false,"
         "\"overflowDisableTrace\":false,\"overflowStopSim\":false,\"overflowTrace\":false,\"nonOverflowTrace\":false}}"},
        {"{\"action\": {\"action\": \"x\", \"esId\": 4}, \"counterMode\": {\"overflowTrace\": true}}", E_ok,
         "{\"action\":\"x\",\"esId\":4,\"hasMode\":true,\"mode\":{\"overflowReload\":false,\"overflowDisableTrace\":"
         "false,\"overflowStopSim\":false,\"overflowTrace\":true,\"nonOverflowTrace\":false}}"},
        {"{\"action\": {\"esId\": 4}}", E_missing_mandatory_argument, "{\"name\":\"action\"}"},
        {"{}", E_missing_mandatory_argument, "{\"name\":\"action\"}"},
        // The argument first, then the member inside it that had the wrong kind.
        {"{\"action\": {\"action\": 7}}", E_argument_type_mismatch, "{\"name\":\"action.action\"}"},
        {"{\"action\": {\"action\": \"x\", \"esId\": []}}", E_argument_type_mismatch, "{\"name\":\"action.esId\"}"},
        {"{\"action\": {\"action\": \"x\"}, \"counterMode\": 3}", E_argument_type_mismatch, "{\"name\":\"counterMode\"}"},
    };
    for (const Case& c : cases) {
        VantorCallContext ctx;
        EXPECT_EQ(callJson(a, ctx, b.getInstanceId(), "test_act", c.params), c.code) << c.params;
        EXPECT_EQ(c.code == E_ok ? vantortest::resultText(ctx) : vantortest::errorDataText(ctx), c.text) << c.params;
    }
}

} // namespace
