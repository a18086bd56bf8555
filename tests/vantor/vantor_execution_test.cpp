#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_builder.h"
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

    void run() override
    {
        ++runs;
        hub->setSimulationTimeRunning(true);
        enabledDuringRun = core->enabled;
        core->counter += core->remaining;
        core->remaining = 0;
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

} // namespace
