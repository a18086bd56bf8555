#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_event_buffer.h"
#include "debug/vantor/vantor_event_text.h"
#include "debug/vantor/vantor_execution.h"
#include "outside/hobframework/hob.h"

#include <gtest/gtest.h>

namespace {

using namespace vantor::r0main;
using vantortest::callJson;
using vantortest::resultText;

// The component side: an execution flag and step counters, with a record of the calls.
struct Core
{
    bool enabled = false;
    VantorErrorCode setFails = E_ok;
    std::vector<bool> setCalls;
    std::vector<std::pair<uint64_t, std::string>> remainingSets;
    uint64_t remaining = 0;
    uint64_t counter = 0;

    VantorErrorCode setState(bool enable)
    {
        setCalls.push_back(enable);
        if (setFails != E_ok)
            return setFails;
        enabled = enable;
        return E_ok;
    }
    VantorErrorCode getState(bool& enable)
    {
        enable = enabled;
        return E_ok;
    }
    VantorErrorCode setRemaining(uint64_t steps, const std::string& unit)
    {
        remainingSets.emplace_back(steps, unit);
        remaining = steps;
        return E_ok;
    }
    VantorErrorCode getRemaining(uint64_t& n, const std::string& unit)
    {
        n = unit == "cycle" ? remaining * 3 : remaining;
        return E_ok;
    }
    VantorErrorCode getCounter(uint64_t& n, const std::string& unit)
    {
        n = unit == "cycle" ? counter * 3 : counter;
        return E_ok;
    }
};

// Stands in for the simulation controller behind the transport's simulation-time instance: a
// run executes the remaining steps of the core and stops again, with simulation time running in
// between.
struct Controller : hob::hob_simcontrol_if
{
    hob::vantor_transport* hub = nullptr;
    Core* core = nullptr;
    int runs = 0;
    bool enabledDuringRun = false;

    // Each step raises an event with the instruction's address and kind.
    VantorEventEmitterBase* instructions = nullptr;

    void run() override
    {
        ++runs;
        hub->setSimulationTimeRunning(true);
        enabledDuringRun = core->enabled;
        for (; core->remaining > 0; --core->remaining, ++core->counter) {
            if (!instructions || !instructions->hasStreams())
                continue;
            instructions->beginEvent(core->counter);
            instructions->addFieldU64("PC", 0x8000 + 4 * core->counter);
            instructions->addFieldU64("KIND", core->counter % 3);
            instructions->emitEvent();
        }
        hub->setSimulationTimeRunning(false);
    }
    mn::v1_scheduler::SchedulerInterfaceForComponents* get_scheduler() override { return nullptr; }
    hob::hob_report_handler_if* get_report_handler() override { return nullptr; }
    void stop() override {}
    bool status() override { return false; }
    void stop_acknowledge(mn::v1_scheduler::SchedulerRunnable*) override {}
    void process_debuggable() override {}
    void wake() override {}
    void process_idle() override {}
    void shutdown() override {}
    void add_callback(hob::hob_simcontrol_listener_if*) override {}
    void remove_callback(hob::hob_simcontrol_listener_if*) override {}
};

class ExecutionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(hub.simulationTime().instance().getInstanceId(), 1u);  // where synchronous steps run time
        controller.hub = &hub;
        controller.core = &core;
        hub.simulationTime().setController(&controller);
    }
    void installExecution()
    {
        using Exec = VantorInstancePerInstanceExecution;
        Exec& e = *target.getBuilder()->getPerInstanceExecutionService();
        e.setExecutionStateSetDelegate(Exec::PerInstanceExecutionSetStateDelegate::fromMember<Core, &Core::setState>(&core));
        e.setExecutionStateGetDelegate(Exec::PerInstanceExecutionGetStateDelegate::fromMember<Core, &Core::getState>(&core));
    }
    void installStepping()
    {
        VantorInstanceStep& s = *target.getBuilder()->getStepService();
        s.setRemainingStepSetDelegate(VantorInstanceStep::RemainingStepSetDelegate::fromMember<Core, &Core::setRemaining>(&core));
        s.setRemainingStepGetDelegate(VantorInstanceStep::RemainingStepGetDelegate::fromMember<Core, &Core::getRemaining>(&core));
        s.setStepCounterGetDelegate(VantorInstanceStep::StepCounterGetDelegate::fromMember<Core, &Core::getCounter>(&core));
    }
    std::string call(const char* method, const std::string& params, VantorErrorCode expected = E_ok)
    {
        return vantortest::callText(client, target.getInstanceId(), method, params, expected);
    }

    hob::vantor_transport hub;
    VantorInstance target{&hub, "component.core"};
    VantorInstance client{&hub, "component.client"};
    Core core;
    Controller controller;
};

TEST_F(ExecutionTest, WithoutDelegatesBothFunctionsAnswerNotImplemented)
{
    VantorInstancePerInstanceExecution* e = target.getBuilder()->getPerInstanceExecutionService();
    EXPECT_EQ(e, target.getBuilder()->getPerInstanceExecutionService());
    EXPECT_EQ(e->logger().getName(), "component.core");
    EXPECT_EQ(call("perInstanceExecution_getState", "{}", E_not_implemented), "Failed to get execution state");
    EXPECT_EQ(call("perInstanceExecution_setState", "{\"enable\": true}", E_not_implemented),
              "Before setting the new execution state, it failed to get the curent execution state");
    try {
        VantorInstancePerInstanceExecution second(&target);
        FAIL() << "attached twice";
    } catch (const VantorInternalError& ex) {
        EXPECT_EQ(ex.getMessage(),
                  "VantorFunctionDecoder::registerFunction(perInstanceExecution_setState): function is already registered");
    }
}

TEST_F(ExecutionTest, SetStateReportsTheOldStateAndCallsTheSetterOnlyOnAChange)
{
    installExecution();
    EXPECT_EQ(call("perInstanceExecution_getState", "{}"), "{\"enable\":false}");
    EXPECT_EQ(call("perInstanceExecution_setState", "{\"enable\": true}"), "{\"oldState\":false}");
    EXPECT_EQ(core.setCalls, std::vector<bool>{true});
    EXPECT_EQ(call("perInstanceExecution_getState", "{}"), "{\"enable\":true}");

    // No change: the failing setter is never asked, so the request still succeeds.
    core.setFails = E_error_writing_resource;
    EXPECT_EQ(call("perInstanceExecution_setState", "{\"enable\": 1}"), "{\"oldState\":true}");
    EXPECT_EQ(core.setCalls.size(), 1u);
    EXPECT_EQ(call("perInstanceExecution_setState", "{\"enable\": 0}", E_error_writing_resource),
              "Failed to set execution state");
    EXPECT_EQ(core.setCalls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(core.enabled);

    // Anything but a boolean, 0 or 1 is refused before a delegate is called.
    struct Case
    {
        const char* params;
        VantorErrorCode code;
    } cases[] = {
        {"{\"enable\": 2}", E_argument_type_mismatch},
        {"{\"enable\": \"true\"}", E_argument_type_mismatch},
        {"{\"enable\": -1}", E_argument_type_mismatch},
        {"{}", E_missing_mandatory_argument},
    };
    for (const Case& c : cases)
        call("perInstanceExecution_setState", c.params, c.code);
    EXPECT_EQ(core.setCalls.size(), 2u);
}

TEST_F(ExecutionTest, StepFunctionsCheckTheUnitAndPassCountsThrough)
{
    VantorInstanceStep* s = target.getBuilder()->getStepService();
    EXPECT_EQ(s, target.getBuilder()->getStepService());
    EXPECT_EQ(call("step_setup", "{}", E_not_implemented), "Failed to set the remaining step count");
    EXPECT_EQ(call("step_getRemainingSteps", "{}", E_not_implemented), "Failed to get the remaining step count");
    EXPECT_EQ(call("step_getStepCounterValue", "{}", E_not_implemented), "Failed to get the step count");

    installStepping();
    EXPECT_EQ(call("step_setup", "{}"), "null");
    EXPECT_EQ(call("step_setup", "{\"steps\": 7, \"unit\": \"cycle\"}"), "null");
    EXPECT_EQ(core.remainingSets,
              (std::vector<std::pair<uint64_t, std::string>>{{1, "instruction"}, {7, "cycle"}}));
    EXPECT_EQ(call("step_getRemainingSteps", "{}"), "7");
    EXPECT_EQ(call("step_getRemainingSteps", "{\"unit\": \"cycle\"}"), "21");
    core.counter = ~uint64_t(0);
    EXPECT_EQ(call("step_getStepCounterValue", "{\"unit\": \"instruction\"}"), std::to_string(~uint64_t(0)));

    const std::string unitText = "The unit must be one of \"instruction\" or \"cycle\"";
    for (const char* method : {"step_setup", "step_getRemainingSteps", "step_getStepCounterValue", "step_syncStep"})
        for (const char* unit : {"Cycle", "cycles", "", "instruction "})
            EXPECT_EQ(call(method, std::string("{\"unit\": \"") + unit + "\"}", E_unit_not_supported), unitText)
                << method << unit;
    EXPECT_EQ(core.remainingSets.size(), 2u);
    call("step_setup", "{\"steps\": \"many\"}", E_argument_type_mismatch);
}

TEST_F(ExecutionTest, SyncStepRunsTheStepsAndIsAnsweredWhenTimeStops)
{
    installExecution();
    installStepping();
    EXPECT_EQ(call("step_syncStepSetup", "{}"), "{}");
    EXPECT_EQ(call("step_syncStepSetup", "{\"evBufId\": 3}", E_unknown_event_buffer_id),
              "Unknown event buffer id (in step_syncStepSetup())");

    // Execution is switched on for the step and back off once time stops.
    EXPECT_EQ(call("step_syncStep", "{\"steps\": 4}"), "{}");
    EXPECT_EQ(controller.runs, 1);
    EXPECT_TRUE(controller.enabledDuringRun);
    EXPECT_EQ(core.counter, 4u);
    EXPECT_EQ(core.setCalls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(core.enabled);

    // An instance that was executing already stays so.
    core.enabled = true;
    core.setCalls.clear();
    EXPECT_EQ(call("step_syncStep", "{}"), "{}");
    EXPECT_EQ(core.counter, 5u);
    EXPECT_TRUE(core.setCalls.empty());
    EXPECT_TRUE(core.enabled);

    // While time runs the counter is set, and the step refused.
    hub.setSimulationTimeRunning(true);
    EXPECT_EQ(call("step_syncStep", "{\"steps\": 9, \"unit\": \"cycle\"}", E_stepping_blocked),
              "Cannot synchronously single step when simulation time is running.");
    EXPECT_EQ(core.remainingSets.back(), (std::pair<uint64_t, std::string>{9, "cycle"}));
    EXPECT_EQ(controller.runs, 2);
}

TEST_F(ExecutionTest, SyncStepWithoutExecutionServiceStillRunsAndIsAnswered)
{
    installStepping();
    EXPECT_EQ(call("step_syncStep", "{\"steps\": 2}"), "{}");
    EXPECT_EQ(controller.runs, 1);
    EXPECT_EQ(core.counter, 2u);
}

TEST_F(ExecutionTest, SyncStepThatCannotRunTimeIsUndoneAndAnswered)
{
    installExecution();
    installStepping();
    // Without a controller time cannot run: the step is answered at once with the reason, its
    // remaining steps are cancelled and the instance stops executing again.
    hub.simulationTime().setController(nullptr);
    EXPECT_EQ(call("step_syncStep", "{\"steps\": 3, \"unit\": \"cycle\"}", E_not_implemented),
              "No simulation controller is connected.");
    EXPECT_EQ(core.remainingSets,
              (std::vector<std::pair<uint64_t, std::string>>{{3, "cycle"}, {0, "cycle"}}));
    EXPECT_EQ(core.remaining, 0u);
    EXPECT_EQ(core.setCalls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(core.enabled);
    EXPECT_EQ(vantortest::callText(client, 1, "simulationTime_run", "{}", E_not_implemented),
              "No simulation controller is connected.");

    // Nothing was left pending: the next step runs and is answered when its run stops.
    hub.simulationTime().setController(&controller);
    EXPECT_EQ(call("step_syncStep", "{\"steps\": 2}"), "{}");
    EXPECT_EQ(controller.runs, 1);
    EXPECT_EQ(core.counter, 2u);
}

// The instruction events of the stepping core, and a client's event buffer over them.
class RecordedStepTest : public ExecutionTest
{
protected:
    void SetUp() override
    {
        ExecutionTest::SetUp();
        installExecution();
        installStepping();
        EventSourceInfo& s = target.getBuilder()->getEventService()->addEventSource("INSTRUCTION");
        s.addField("PC", "uint", 8, "Address of the instruction.");
        s.addField("KIND", "uint", 1, "Kind of instruction.");
        s.addEnumElement("KIND", 0, "load");
        s.addEnumElement("KIND", 1, "store");
        s.streamCreation = EventSourceInfo::StreamCreation(&instructions, &createStream);
        controller.instructions = &instructions;
    }
    static VantorErrorCode createStream(void* emitter, const EventSourceInfo&, EventStream*& out)
    {
        out = static_cast<VantorEventEmitterBase*>(emitter)->createStream();
        return E_ok;
    }
    // A buffer over the instruction events; its id.
    uint64_t buffer(const std::string& more = std::string())
    {
        VantorCallContext ctx;
        EXPECT_EQ(vantortest::callJson(client, ctx, target.getInstanceId(), "eventBuffer_create",
                                       "{\"eventStreamInfos\": [{\"evSrcName\": \"INSTRUCTION\"" + more + "}]}"),
                  E_ok)
            << ctx.errorMessage;
        EventBufferInfo info;
        VantorU64JsonReader r = ctx.result;
        fromU64Json(r, info);
        EXPECT_EQ(info.eventStreamInfos.size(), 1u);
        return info.evBufId;
    }

    VantorEventEmitterBase instructions;
};

TEST_F(RecordedStepTest, SyncStepsAnswerWithTheEventsOfTheStepAndEmptyTheBuffer)
{
    uint64_t buf = buffer();
    EXPECT_EQ(call("step_syncStepSetup", "{\"evBufId\": " + std::to_string(buf) + "}"), "{}");
    std::string answer = call("step_syncStep", "{\"steps\": 3}");
    EXPECT_EQ(answer, "{\"events\":[{\"esInfoId\":0,\"time\":0,\"fields\":{\"KIND\":0,\"PC\":32768}},"
                      "{\"esInfoId\":0,\"time\":1,\"fields\":{\"KIND\":1,\"PC\":32772}},"
                      "{\"esInfoId\":0,\"time\":2,\"fields\":{\"KIND\":2,\"PC\":32776}}],\"count\":3,\"dropped\":0}");
    EXPECT_EQ(call("eventBuffer_read", "{\"evBufId\": " + std::to_string(buf) + "}"),
              "{\"events\":[],\"count\":0,\"dropped\":0}");
    // The next step has events of its own only.
    answer = call("step_syncStep", "{\"steps\": 2}");
    EXPECT_NE(answer.find("\"count\":2"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"time\":3"), std::string::npos) << answer;

    // Without a buffer the answer is the empty object again.
    EXPECT_EQ(call("step_syncStepSetup", "{}"), "{}");
    EXPECT_EQ(call("step_syncStep", "{}"), "{}");

    // A destroyed buffer is no buffer: its id is refused everywhere, its stream is gone.
    std::string id = "{\"evBufId\": " + std::to_string(buf) + "}";
    EXPECT_EQ(call("eventBuffer_destroy", id), "null");
    EXPECT_FALSE(instructions.hasStreams());
    EXPECT_EQ(call("step_syncStepSetup", id, E_unknown_event_buffer_id), "Unknown event buffer id (in step_syncStepSetup())");
    for (const char* f : {"eventBuffer_read", "eventBuffer_clear", "eventBuffer_destroy"})
        EXPECT_EQ(call(f, id, E_unknown_event_buffer_id), "Unknown event buffer id") << f;
}

TEST_F(RecordedStepTest, AFullBufferCountsWhatItDrops)
{
    std::string id = "{\"evBufId\": " + std::to_string(buffer()) + "}";
    VantorCallContext ctx;
    EXPECT_EQ(vantortest::callJson(client, ctx, target.getInstanceId(), "eventBuffer_create",
                                   "{\"eventStreamInfos\": [{\"evSrcName\": \"INSTRUCTION\"}], \"capacity\": 2}"),
              E_ok);
    EventBufferInfo small;
    VantorU64JsonReader r = ctx.result;
    fromU64Json(r, small);
    call("step_syncStepSetup", "{\"evBufId\": " + std::to_string(small.evBufId) + "}");
    std::string answer = call("step_syncStep", "{\"steps\": 5}");
    EXPECT_NE(answer.find("\"count\":2,\"dropped\":3"), std::string::npos) << answer;
    // The other buffer took all five, and keeps them until cleared.
    EXPECT_NE(call("eventBuffer_read", id).find("\"count\":5"), std::string::npos);
    EXPECT_EQ(call("eventBuffer_clear", id), "null");
    EXPECT_EQ(call("eventBuffer_read", id), "{\"events\":[],\"count\":0,\"dropped\":0}");

    struct Refused
    {
        const char* params;
        VantorErrorCode code;
        const char* message;
    } refused[] = {
        {"{\"eventStreamInfos\": [{\"evSrcName\": \"NONE\"}]}", E_unknown_event_source, "Unknown event source."},
        {"{\"eventStreamInfos\": [{\"evSrcId\": 99}]}", E_unknown_event_source_id, "Unknown event source id 99 of instance "},
        {"{\"eventStreamInfos\": [{\"evSrcName\": \"INSTRUCTION\", \"sInstId\": 999}]}", E_unknown_instance_id,
         "Unknown instance id 999."},
        {"{\"eventStreamInfos\": [], \"capacity\": 1000001}", E_unsupported_argument_value,
         "An event buffer holds at most 1000000 events."},
    };
    for (const Refused& c : refused) {
        VantorCallContext bad;
        EXPECT_EQ(vantortest::callJson(client, bad, target.getInstanceId(), "eventBuffer_create", c.params), c.code)
            << c.params;
        EXPECT_EQ(bad.errorMessage.rfind(c.message, 0), 0u) << bad.errorMessage;
    }
    // A buffer whose second stream cannot be made leaves no stream behind.
    VantorCallContext half;
    EXPECT_EQ(vantortest::callJson(client, half, target.getInstanceId(), "eventBuffer_create",
                                   "{\"eventStreamInfos\": [{\"evSrcName\": \"INSTRUCTION\"}, {\"evSrcName\": \"NONE\"}]}"),
              E_unknown_event_source);
    EXPECT_EQ(instructions.streams()->size(), 2u);
}

TEST_F(RecordedStepTest, RecordedEventsFormatAsAlignedLines)
{
    uint64_t buf = buffer(", \"fields\": [\"PC\"]");
    call("step_syncStepSetup", "{\"evBufId\": " + std::to_string(buf) + "}");
    VantorCallContext ctx;
    ASSERT_EQ(vantortest::callJson(client, ctx, target.getInstanceId(), "step_syncStep", "{\"steps\": 4}"), E_ok);
    EventBufferContent content;
    VantorU64JsonReader r = ctx.result;
    fromU64Json(r, content);
    std::vector<EventStreamInfo> streams = target.getEventBuffers()->streamInfos(buf);
    ASSERT_EQ(streams.size(), 1u);
    content.events[3].fields["PC"].setU64(0x9);  // narrower than the column before it

    EventColumnWidths widths;
    EXPECT_EQ(formatEventList(content.events, streams, false, &widths, false, true, "> "),
              "> component.core.INSTRUCTION: time=0 PC=0x8000\n"
              "> component.core.INSTRUCTION: time=1 PC=0x8004\n"
              "> component.core.INSTRUCTION: time=2 PC=0x8008\n"
              "> component.core.INSTRUCTION: time=3 PC=0x9   \n");
    EXPECT_EQ(widths["PC"], 6u);
    // Show-all adds the fields the stream did not ask for, enum values by their symbols.
    EXPECT_EQ(formatEventList(content.events, streams, false, &widths, true, false, ""),
              "component.core.INSTRUCTION: PC=0x8000 KIND=load\n"
              "component.core.INSTRUCTION: PC=0x8004 KIND=store\n"
              "component.core.INSTRUCTION: PC=0x8008 KIND=0x2  \n"
              "component.core.INSTRUCTION: PC=0x9    KIND=load \n");
    EXPECT_EQ(formatEvent(streams[0], content.events[1], true, nullptr, true, false),
              "component.core.INSTRUCTION: PC=0x8004 KIND=store(0x1)");
}

} // namespace
