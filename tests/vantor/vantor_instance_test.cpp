#include "tests/vantor/vantor_test_support.h"
#include "tests/tools/program_bound.h"

#include "debug/vantor/vantor_builder.h"
#include "framework/registry/ca_vantor_interface.h"
#include "framework/component/simulation_context.h"
#include "outside/hobframework/hob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

// The SystemC library asks for sc_main; these tests never start the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[])
{
    return 0;
}

namespace {

using namespace vantor::r0main;
using vantortest::callJson;
using vantortest::errorDataText;
using vantortest::resultText;

// A component-side service with functions the tests call across instances.
class TestService
{
public:
    explicit TestService(VantorInstance& inst) : inst_(inst)
    {
        inst.decoder().registerFunction(this, "test_echo", &TestService::echo,
                                        "{\"description\": \"Echoes its value.\", \"args\": {}, \"retval\": {\"type\": \"Object\"}}");
        inst.decoder().registerFunction(this, "test_echoLong", &TestService::echo,
                                        "{\"description\": \"Echoes too.\", \"args\": {}, \"retval\": {\"type\": \"Object\"}}");
        inst.decoder().registerFunction(this, "test_fail", &TestService::fail, "{\"description\": \"Fails.\"}");
        inst.decoder().registerFunction(this, "test_silent", &TestService::silent, "{\"description\": \"Never answers.\"}");
        inst.decoder().registerFunction(this, "test_callBack", &TestService::callBack, "{\"description\": \"Calls back.\"}");
    }

    void echo(VantorReceivedRequest& req)
    {
        uint64_t v = 0;
        req.getArg(VantorU64JsonKey("value"), v);
        VantorU64JsonWriter& w = req.beginResponse();
        {
            VantorU64JsonWriter::ObjectScope o(w);
            o.addMember("value").putU64(v);
            o.addMember("servedBy").putU64(inst_.getInstanceId());
            o.addMember("caller").putU64(req.getCallerInstanceId());
        }
        req.sendResponse();
    }
    void fail(VantorReceivedRequest& req)
    {
        std::string data;
        req.getOptionalArg(VantorU64JsonKey("data"), data);
        throw VantorErrorExceptionString(E_io_error, "disk gone", data);
    }
    void silent(VantorReceivedRequest& req) { req.setAnswered(); }
    // Calls instance_getProperties of the caller while serving the caller's request.
    void callBack(VantorReceivedRequest& req)
    {
        VantorValueMap props;
        VantorErrorCode rc = inst_.client().instanceGetProperties(req.getCallerInstanceId(), props);
        VantorU64JsonWriter& w = req.beginResponse();
        {
            VantorU64JsonWriter::ObjectScope o(w);
            o.addMember("rc").putU64(uint64_t(rc));
            o.addMember("callerName").putString(props["instName"].toString());
        }
        req.sendResponse();
    }

private:
    VantorInstance& inst_;
};

class InstanceTest : public ::testing::Test
{
protected:
    hob::vantor_transport hub;
};

TEST_F(InstanceTest, RegistersUnderTheGlobalInstanceAndIsListed)
{
    VantorInstance a(&hub, "component.a", VantorInstance::ThrowOnRegistrationFailure);
    VantorInstance b(&hub, "component.b", VantorInstance::ThrowOnRegistrationFailure);
    ASSERT_TRUE(a.isRegistered());
    EXPECT_NE(a.getInstanceId(), 0u);
    EXPECT_NE(a.getInstanceId(), b.getInstanceId());
    EXPECT_EQ(a.properties()["instName"].getAsString(), "component.a");
    EXPECT_EQ(a.properties()["instId"].getAsNumberU64(), a.getInstanceId());
    b.properties()["componentName"].setString("TimerType");

    std::vector<InstanceInfo> list;
    ASSERT_EQ(a.client().instanceRegistryGetList(list), E_ok);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].instId, 0u);
    EXPECT_EQ(list[0].instName, "framework.GlobalInstance");
    EXPECT_EQ(list[1].instId, 1u);
    EXPECT_EQ(list[1].instName, "framework.SimulationTime");
    EXPECT_EQ(list[2].instName, "component.a");
    EXPECT_TRUE(list[2].properties.empty());

    ASSERT_EQ(a.client().instanceRegistryGetList(list, "component.b", true), E_ok);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].instId, b.getInstanceId());
    EXPECT_EQ(list[0].properties["componentName"].getAsString(), "TimerType");
    EXPECT_EQ(list[0].properties["instId"].getAsNumberU64(), b.getInstanceId());
}

// Every instance lists the same records for the functions all instances have, also once the
// instance that registered them first is gone; a text that does not read still gives its
// function an entry on each instance.
TEST_F(InstanceTest, BuiltInFunctionRecordsAreTheSameOnEveryInstance)
{
    auto listing = [&](VantorInstance& caller, uint64_t target) {
        VantorCallContext ctx;
        EXPECT_EQ(callJson(caller, ctx, target, "instance_getFunctionInfo", "{\"prefix\": \"instance_\"}"), E_ok);
        return resultText(ctx);
    };
    std::unique_ptr<VantorInstance> first(new VantorInstance(&hub, "component.first"));
    VantorInstance caller(&hub, "component.caller");
    const std::string expected = listing(caller, first->getInstanceId());
    for (const char* text : {"The properties of this instance", "Information about the functions of this instance",
                             "Offers a function of another instance", "Removes a function registered with"})
        EXPECT_NE(expected.find(text), std::string::npos) << text;
    first.reset();
    VantorInstance later(&hub, "component.later");
    EXPECT_EQ(listing(caller, later.getInstanceId()), expected);
    EXPECT_EQ(listing(later, caller.getInstanceId()), expected);

    struct Unread
    {
        void handle(VantorReceivedRequest& req) { req.respondVoid(); }
    } unread;
    for (VantorInstance* inst : {&later, &caller}) {
        inst->decoder().registerFunction(&unread, "test_unread", &Unread::handle, "{\"description\": ");
        EXPECT_TRUE(inst->decoder().hasFunction("test_unread"));
        VantorCallContext ctx;
        EXPECT_EQ(callJson(*inst, ctx, inst->getInstanceId(), "test_unread", "{}"), E_ok);
    }
}

TEST_F(InstanceTest, DuplicateNamesRefusedOrMadeUniqueByFlag)
{
    VantorInstance first(&hub, "component.dup");
    ASSERT_TRUE(first.isRegistered());

    VantorInstance quiet(&hub, "component.dup", 0);
    EXPECT_EQ(quiet.getRegistrationError(), E_instance_already_registered);
    EXPECT_EQ(quiet.getInstanceId(), VantorInstance::kNoId);
    EXPECT_EQ(quiet.properties().count("instId"), 0u);

    try {
        VantorInstance loud(&hub, "component.dup", VantorInstance::ThrowOnRegistrationFailure);
        FAIL() << "registration of a taken name did not raise";
    } catch (const VantorErrorExceptionString& e) {
        EXPECT_EQ(e.getErrorCode(), E_instance_already_registered);
        EXPECT_EQ(e.getMessage(), "Failed to register instance 'component.dup'.");
    }

    VantorInstance unique1(&hub, "component.dup", VantorInstance::MakeNameUnique);
    VantorInstance unique2(&hub, "component.dup", VantorInstance::MakeNameUnique);
    EXPECT_EQ(unique1.getInstanceName(), "component.dup_1");
    EXPECT_EQ(unique2.getInstanceName(), "component.dup_2");
    EXPECT_EQ(unique2.properties()["instName"].getAsString(), "component.dup_2");

    // A name becomes free again when its instance goes away.
    std::vector<InstanceInfo> list;
    {
        VantorInstance temp(&hub, "component.temp");
        ASSERT_TRUE(temp.isRegistered());
    }
    VantorInstance again(&hub, "component.temp", VantorInstance::ThrowOnRegistrationFailure);
    ASSERT_EQ(again.client().instanceRegistryGetList(list, "component.temp"), E_ok);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].instId, again.getInstanceId());
}

TEST_F(InstanceTest, WithoutTransportRegistrationFailsAndCallsAreRefused)
{
    try {
        VantorInstance loud(nullptr, "component.lonely", VantorInstance::ThrowOnRegistrationFailure);
        FAIL() << "no exception";
    } catch (const VantorErrorExceptionString& e) {
        EXPECT_EQ(e.getErrorCode(), E_not_connected);
        EXPECT_EQ(e.getMessage(), "Failed to register instance 'component.lonely' (no connection interface).");
    }
    VantorInstance quiet(nullptr, "component.lonely", 0);
    EXPECT_EQ(quiet.getRegistrationError(), E_not_connected);
    VantorCallContext ctx;
    EXPECT_EQ(callJson(quiet, ctx, 0, "instanceRegistry_getList"), E_not_connected);
    EXPECT_EQ(ctx.errorMessage, "Calling instance has no instId yet. instanceRegistry_registerInstance() must be "
                                "called before calling Vantor functions.");
    EXPECT_NE(quiet.client().getLastError().find("E_not_connected"), std::string::npos);
}

TEST_F(InstanceTest, InstancesCallEachOtherAndUnknownTargetsAreAnswered)
{
    VantorInstance a(&hub, "component.a");
    VantorInstance b(&hub, "component.b");
    TestService sa(a), sb(b);

    VantorCallContext c1;
    ASSERT_EQ(callJson(a, c1, b.getInstanceId(), "test_echo", "{\"value\": 42}"), E_ok);
    EXPECT_EQ(resultText(c1), "{\"value\":42,\"servedBy\":" + std::to_string(b.getInstanceId()) +
                                  ",\"caller\":" + std::to_string(a.getInstanceId()) + "}");

    // B serves A's call by calling A while A waits.
    VantorCallContext c2;
    ASSERT_EQ(callJson(a, c2, b.getInstanceId(), "test_callBack"), E_ok);
    EXPECT_EQ(resultText(c2), "{\"rc\":0,\"callerName\":\"component.a\"}");

    // An instance calling itself.
    VantorCallContext c3;
    ASSERT_EQ(callJson(a, c3, a.getInstanceId(), "test_echo", "{\"value\": 7}"), E_ok);

    struct Case
    {
        uint64_t target;
        const char* method;
        const char* params;
        VantorErrorCode code;
        std::string message;
    } cases[] = {
        {b.getInstanceId(), "nope", "{}", E_function_not_supported_by_instance,
         "VantorFunctionDecoder::vantorHandleRequest(): Function 'nope' not supported by instance instId=" +
             std::to_string(b.getInstanceId())},
        {999, "test_echo", "{}", E_unknown_instance_id, "Unknown instance id 999."},
        {b.getInstanceId(), "test_echo", "{}", E_missing_mandatory_argument, "Missing mandatory argument."},
        {b.getInstanceId(), "test_echo", "{\"value\": \"x\"}", E_argument_type_mismatch, ""},
    };
    for (const Case& c : cases) {
        VantorCallContext ctx;
        EXPECT_EQ(callJson(a, ctx, c.target, c.method, c.params), c.code) << c.method << " " << c.params;
        if (!c.message.empty()) {
            EXPECT_EQ(ctx.errorMessage, c.message);
        }
    }
    EXPECT_EQ(a.client().pending().size(), 0u);
}

TEST_F(InstanceTest, ErrorResponsesCarryCodeMessageAndData)
{
    VantorInstance a(&hub, "component.a");
    VantorInstance b(&hub, "component.b");
    TestService sb(b);

    struct Case
    {
        const char* data;
        const char* expectedData;
    } cases[] = {
        {"", ""},
        {"{\"path\": \"/x\"}", "{\"path\":\"/x\"}"},
        // Data that is not JSON still reaches the caller, as a string.
        {"x", "\"x\""},
        {"{unterminated", "\"{unterminated\""},
    };
    for (const Case& c : cases) {
        VantorCallContext ctx;
        std::string params = std::string("{\"data\": ") + toJsonStringLiteral(c.data) + "}";
        EXPECT_EQ(callJson(a, ctx, b.getInstanceId(), "test_fail", params), E_io_error);
        EXPECT_EQ(ctx.errorMessage, "disk gone");
        EXPECT_EQ(errorDataText(ctx), c.expectedData) << c.data;
    }

    // With throw-on-error the caller gets the request, caller and target in the exception.
    a.client().setThrowOnError(true);
    VantorCallContext ctx;
    try {
        callJson(a, ctx, b.getInstanceId(), "test_fail", "{\"data\": \"[1,2]\"}");
        FAIL() << "no exception";
    } catch (const VantorErrorExceptionRequest& e) {
        EXPECT_EQ(e.getErrorCode(), E_io_error);
        EXPECT_EQ(e.getMessage(), "disk gone");
        EXPECT_EQ(e.getData(), "[1,2]");
        EXPECT_EQ(e.getCallerName(), "component.a");
        EXPECT_NE(e.getCall().find("test_fail"), std::string::npos);
    }
}

TEST_F(InstanceTest, UnansweredCallTimesOutAndLateResponseIsDropped)
{
    VantorInstance a(&hub, "component.a");
    VantorInstance b(&hub, "component.b");
    TestService sb(b);
    a.client().setResponseTimeout(std::chrono::milliseconds(100));

    VantorCallContext ctx;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(callJson(a, ctx, b.getInstanceId(), "test_silent"), E_timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(a.client().pending().size(), 0u);

    // The answer that comes after the caller gave up finds nobody and changes nothing.
    VantorU64JsonWriter late;
    VantorU64JsonWriter::MessageScope scope(late, a.getInstanceId());
    scope.setRequestId(ctx.requestId);
    scope.close();
    b.sendMessage(late.data());
    EXPECT_EQ(a.client().pending().size(), 0u);

    // The client still works afterwards.
    VantorCallContext again;
    EXPECT_EQ(callJson(a, again, b.getInstanceId(), "test_echo", "{\"value\": 1}"), E_ok);
}

TEST_F(InstanceTest, ProxyFunctionRegisteredCalledAndUnregistered)
{
    VantorInstance a(&hub, "component.a");
    VantorInstance b(&hub, "component.b");
    TestService sb(b);
    uint64_t bId = b.getInstanceId();

    // B offers its function on the global instance; it is registered as the caller (default target).
    VantorCallContext reg;
    ASSERT_EQ(callJson(b, reg, 0, "instance_registerProxyFunction", "{\"name\": \"test_echo\"}"), E_ok);

    VantorCallContext viaGlobal;
    ASSERT_EQ(callJson(a, viaGlobal, 0, "test_echo", "{\"value\": 5}"), E_ok);
    EXPECT_EQ(resultText(viaGlobal), "{\"value\":5,\"servedBy\":" + std::to_string(bId) +
                                         ",\"caller\":" + std::to_string(a.getInstanceId()) + "}");

    std::map<std::string, FunctionInfo> infos;
    ASSERT_EQ(a.client().instanceGetFunctionInfo(0, infos, "test_"), E_ok);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos["test_echo"].description.find("Echoes its value."), std::string::npos);

    struct Case
    {
        const char* params;
        VantorErrorCode code;
        std::string message;
    } refused[] = {
        {"{\"name\": \"test_echo\"}", E_function_already_registered,
         "function was already registered, either as a proxy or a non-proxy function"},
        {"{\"name\": \"instance_getProperties\"}", E_function_already_registered,
         "function was already registered, either as a proxy or a non-proxy function"},
        {"{\"name\": \"test_ec\"}", E_unknown_function_name, "proxy function test_ec not known in target instance"},
        {"{\"name\": \"test_fail\", \"targetInstId\": 999}", E_unknown_instance_id,
         "error getting function info for proxy function"},
    };
    for (const Case& c : refused) {
        VantorCallContext ctx;
        EXPECT_EQ(callJson(b, ctx, 0, "instance_registerProxyFunction", c.params), c.code) << c.params;
        EXPECT_EQ(ctx.errorMessage, c.message);
    }

    VantorCallContext unreg;
    ASSERT_EQ(callJson(a, unreg, 0, "instance_unregisterProxyFunction", "{\"name\": \"test_echo\"}"), E_ok);
    VantorCallContext gone;
    EXPECT_EQ(callJson(a, gone, 0, "test_echo", "{\"value\": 5}"), E_function_not_supported_by_instance);
    VantorCallContext unregAgain;
    EXPECT_EQ(callJson(a, unregAgain, 0, "instance_unregisterProxyFunction", "{\"name\": \"test_echo\"}"),
              E_unknown_function_name);
    EXPECT_EQ(unregAgain.errorMessage, "function was not previously registered as proxy function");
}

TEST_F(InstanceTest, ProxyToAnInstanceThatWentAwayIsAnswered)
{
    VantorInstance a(&hub, "component.a");
    {
        VantorInstance b(&hub, "component.b");
        TestService sb(b);
        VantorCallContext reg;
        ASSERT_EQ(callJson(b, reg, 0, "instance_registerProxyFunction", "{\"name\": \"test_echo\"}"), E_ok);
    }
    a.client().setResponseTimeout(
        std::chrono::duration_cast<std::chrono::milliseconds>(kt_test::ProgramBoundLeft()));
    VantorCallContext ctx;
    EXPECT_EQ(callJson(a, ctx, 0, "test_echo", "{\"value\": 5}"), E_unknown_instance_id);
}

struct Published
{
    int x = 3;
};

TEST_F(InstanceTest, CppInterfacePublishedOnceAndReturnedWithTypeInformation)
{
    VantorInstance a(&hub, "component.a");
    VantorInstance b(&hub, "component.b");
    Published obj;
    b.setCppInterface<Published>("Published", nullptr, "nothing");
    EXPECT_FALSE(b.decoder().hasFunction("instance_getCppInterfacePublished"));
    b.setCppInterface("Published", &obj, "A test object.");
    try {
        b.setCppInterface("Published", &obj, "again");
        FAIL() << "no exception";
    } catch (const VantorInternalError& e) {
        EXPECT_EQ(e.getMessage(),
                  "VantorFunctionDecoder::registerFunction(instance_getCppInterfacePublished): function is already registered");
    }

    VantorCallContext ctx;
    ASSERT_EQ(callJson(a, ctx, b.getInstanceId(), "instance_getCppInterfacePublished"), E_ok);
    CppInterfacePointer p;
    VantorU64JsonReader r = ctx.result;
    fromU64Json(r, p);
    EXPECT_EQ(reinterpret_cast<Published*>(uintptr_t(p.pointer)), &obj);
    EXPECT_EQ(p.typeidName, typeid(Published).name());
    EXPECT_EQ(p.typeidHashCode, uint64_t(typeid(Published).hash_code()));
    EXPECT_EQ(p.sizeofType, sizeof(Published));
    EXPECT_EQ(p.pid, getProcessId());

    std::map<std::string, FunctionInfo> infos;
    ASSERT_EQ(a.client().instanceGetFunctionInfo(b.getInstanceId(), infos, "instance_getCppInterface"), E_ok);
    ASSERT_EQ(infos.count("instance_getCppInterfacePublished"), 1u);
    EXPECT_NE(infos["instance_getCppInterfacePublished"].description.find("A test object.\nIf this function is present"),
              std::string::npos);
}

TEST(ClientTest, RequestIdsCarryTheCallerAndWrapTheCounter)
{
    VantorLogger log("x");
    VantorClient c(log, false);
    EXPECT_FALSE(c.hasInstanceId());
    c.setInstanceId(3);
    EXPECT_TRUE(c.hasInstanceId());
    EXPECT_EQ(c.nextRequestId(), 0x0000000300000000ull);
    EXPECT_EQ(c.nextRequestId(), 0x0000000300000001ull);
    c.setRequestCounter(0xFFFFFFFFu);
    EXPECT_EQ(c.nextRequestId(), 0x00000003FFFFFFFFull);
    EXPECT_EQ(c.nextRequestId(), 0x0000000300000000ull);
}

TEST(PendingSetTest, RefusesRequestsAndLogsUnmatchedResponses)
{
    VantorLogger log("x");
    VantorPendingRequestSet set(log);
    VantorU64JsonWriter req;
    VantorU64JsonEncoder e = VantorU64JsonWriter::beginRequest(req, "m", 1);
    e.finishMessage();
    try {
        set.vantorHandleMessage(req.data());
        FAIL() << "no exception";
    } catch (const VantorInternalError& ex) {
        EXPECT_EQ(ex.getMessage(), "VantorPendingRequestSet::vantorHandleMessage() must only be called with responses.");
    }
    VantorU64JsonWriter resp;
    VantorU64JsonWriter::MessageScope s(resp, 1);
    s.setRequestId(0x0000000100000005ull);
    s.close();
    testing::internal::CaptureStdout();
    set.vantorHandleMessage(resp.data());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Received response with request id 0x0000000100000005 but no such request is waiting for a "
                       "response (numPendingRequests=0)."),
              std::string::npos);
}

TEST_F(InstanceTest, StepWaitingForSimulationTimeIsAnsweredWhenItStops)
{
    VantorInstance a(&hub, "component.a");
    VantorInstance b(&hub, "component.b");
    struct Step
    {
        VantorInstance& inst;
        void syncStep(VantorReceivedRequest& req)
        {
            inst.setPendingSyncStep(req.getRequestId(), true);
            req.setAnswered();
        }
    } step{b};
    b.decoder().registerFunction(&step, "step_syncStep", &Step::syncStep, "{\"description\": \"Steps.\"}");

    EXPECT_FALSE(b.isSimulationTimeRunning());
    hub.setSimulationTimeRunning(true);
    EXPECT_TRUE(b.isSimulationTimeRunning());
    EXPECT_TRUE(b.setSyncStepEventBuffer(VantorInstance::kNoId));
    EXPECT_FALSE(b.setSyncStepEventBuffer(4));

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hub.setSimulationTimeRunning(false);
    });
    a.client().setResponseTimeout(
        std::chrono::duration_cast<std::chrono::milliseconds>(kt_test::ProgramBoundLeft()));
    VantorCallContext ctx;
    EXPECT_EQ(callJson(a, ctx, b.getInstanceId(), "step_syncStep"), E_ok);
    stopper.join();
    EXPECT_EQ(resultText(ctx), "{}");
    EXPECT_FALSE(b.isSimulationTimeRunning());
}

TEST(TransportLookupTest, ExportLayerOffersTheTransportInTheGlobalRegistry)
{
    EXPECT_EQ(mn::getVantorInterface(nullptr), nullptr);
    rezoza::CAInterfaceRegistry empty("empty");
    EXPECT_EQ(mn::getVantorInterface(&empty), nullptr);

    VantorInterface* t = mn::getVantorInterface(hob::hob_get_simulation_context()->getGlobalInterface());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, hob::hob_get_vantor_transport());
    VantorInstance inst(t, "component.fromContext", VantorInstance::ThrowOnRegistrationFailure);
    EXPECT_TRUE(inst.isRegistered());
    // The builder is made on first use, for this instance, and kept.
    VantorInstanceBuilder* builder = inst.getBuilder();
    ASSERT_NE(builder, nullptr);
    EXPECT_EQ(builder->getInstance(), &inst);
    EXPECT_EQ(inst.getBuilder(), builder);
}

} // namespace
