/*
 * Runs the export layer from command line to shutdown and compares what it did with what is
 * expected: the log of lifecycle calls, the error count, the exit codes and the controller state.
 * The layer gets a factory, the factory builds a recording component, and the layer drives that
 * component through its control port, each call adding a line to one process-wide log. Order
 * matters: the kernel is set up first, then the top is wrapped, then the command line is parsed,
 * then the elaboration callbacks run. The last test talks to the engine component instead of a
 * recorder.
 */
#include "kernel_fixture.h"

#include "framework/component/component_base.h"
#include "framework/component/component_factory.h"
#include "framework/connect/control_protocol.h"

#include <gtest/gtest.h>

// KT_OWN_PROCESS: the export layer is initialised once per process and keeps its controller, its
// error count and its exit codes; these tests start from a layer nobody has initialised.

namespace {

// The log is a function-local static, so it outlives the component and can still be read after the
// destructor has added "delete". Nothing clears it, which is why a test that expects it empty
// needs a process of its own.
std::vector<std::string>& calls()
{
    static std::vector<std::string> v;
    return v;
}

struct Recorder : mn::ComponentWithPorts
{
    mn::MNControlProtocol control;
    explicit Recorder(const std::string& name, const mn::Params& p) : mn::ComponentWithPorts(name)
    {
        calls().push_back("new " + name + " " + std::to_string(p.size()));
        publishPort("$control", &control);
        control.configure.bindBehaviour<&Recorder::configure>(this);
        control.init.bindBehaviour<&Recorder::init>(this);
        control.interconnect.bindBehaviour<&Recorder::interconnect>(this);
        control.reset.bindBehaviour<&Recorder::reset>(this);
        control.terminate.bindBehaviour<&Recorder::terminate>(this);
        control.idle.bindBehaviour<&Recorder::idle>(this);
    }
    ~Recorder() override { calls().push_back("delete"); }
    void configure(const mn::Params& p) { calls().push_back("configure " + p.at("level")); }
    void init() { calls().push_back("init"); }
    void interconnect() { calls().push_back("interconnect"); }
    void reset(int level) { calls().push_back("reset " + std::to_string(level)); }
    void terminate() { calls().push_back("terminate"); }
    void idle() { calls().push_back("idle"); }
};

struct RecorderFactory : mn::KTComponentFactory
{
    // The record describes an integer with bounds 0 and 9 and default 1, so level=4 is accepted
    // and level=10 refused.
    rezoza::ZumoParameterInfo_t params[1] = {{0, "level", rezoza::ZUMO_PARAM_INT, "", 0, 0, 9, 1, ""}};
    RecorderFactory()
    {
        // The entry points at the member array rather than at a local one, so the records live as
        // long as the factory does.
        mn::FactoryEntry e;
        e.parameterCount = 1;
        e.parameterInfos = params;
        addEntry(e, "");
    }
    mn::ComponentBase* instantiate(const std::string& name, mn::SimulationContext*, const mn::Params& p) override
    {
        return new Recorder(name, p);
    }
};

// The layer creates the top only after the command line, drives its control protocol and
// passes idle time on to it.
TEST(HobLayer, TopComponentLifeThroughTheControlPort)
{
    simtest::setUpKernel();
    // Only the part after the last dot becomes the component's name: "sys.top" is logged as "new
    // top 1", where 1 is the number of parameters passed.
    hob::hob_evs_base* base = new hob::hob_evs_base("sys.top", new RecorderFactory());
    EXPECT_TRUE(calls().empty());  // deferred until the parameters are known
    std::vector<std::string> args = {"sim", "-C", "level=4"};
    std::vector<char*> argv = {&args[0][0], &args[1][0], &args[2][0]};
    hob::hob_parse_and_configure(3, argv.data(), "", false);
    EXPECT_EQ(hob::hob_get_error_count(), 0u);
    EXPECT_TRUE(calls().empty());  // built when elaboration ends, not by the command line
    // The log is compared once, after the delete, so the test fixes the order of the entries but
    // not which callback causes which entry. The empty checks above do prove that construction
    // starts no earlier than here.
    base->before_end_of_elaboration();
    base->start_of_simulation();
    hob::hob_simcontroller::instance()->process_idle();
    base->end_of_simulation();
    delete base;
    EXPECT_EQ(calls(), (std::vector<std::string>{"new top 1", "configure 4", "init", "interconnect", "reset 0", "idle",
                                                 "terminate", "delete"}));
}

TEST(HobLayer, CommandLineErrorsAreCountedWhenTheProgramGoesOn)
{
    simtest::setUpKernel();
    hob::hob_evs_base* base = new hob::hob_evs_base("top", new RecorderFactory());
    // Two independent faults: 10 exceeds the maximum of 9, and --nope is no option. Both must be
    // reported, giving a count of 2, so the first one found may not end the checking.
    std::vector<std::string> args = {"sim", "-C", "level=10", "--nope"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    testing::internal::CaptureStderr();
    hob::hob_parse_and_configure(static_cast<int>(argv.size()), argv.data(), "", false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hob::hob_get_error_count(), 2u);
    EXPECT_NE(err.find("sim: error: unknown option '--nope'"), std::string::npos) << err;
    EXPECT_NE(err.find("sim: error: -C: value 10 of parameter 'level' is out of range [0, 9]"), std::string::npos) << err;
    base->before_end_of_elaboration();  // nothing is built; the run is ended
    EXPECT_TRUE(calls().empty());
    delete base;
}

TEST(HobLayer, ExitCodesAndCurrentObjects)
{
    EXPECT_NE(hob::hob_get_curr_report_handler(), nullptr);  // even before initialisation
    EXPECT_EQ(hob::hob_get_curr_scheduler_mapping(), nullptr);
    simtest::setUpKernel();
    EXPECT_NE(hob::hob_get_curr_scheduler_mapping(), nullptr);
    // Entries keep the order in which they were added, and a negative code is accepted like a
    // positive one.
    hob::hob_add_exitcode(3, "model");
    hob::hob_add_exitcode(-2, "plugin");
    auto list = hob::hob_get_exitcode_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].exit_code, 3);
    EXPECT_EQ(list[1].source, "plugin");
}

} // namespace

#include "framework/component/component.h"
#include "framework/connect/sim_exec_protocol.h"
#include "framework/component/simulation_context.h"
#include "framework/component/simulation_engine.h"

namespace {

// Components reach the global registry and end the run through the engine's "simExec" port.
TEST(HobLayer, SimulationEngineServesSimExec)
{
    simtest::setUpKernel();
    mn::SimulationContext* ctx = hob::hob_get_simulation_context();
    mn::SimulationEngine* engine = ctx->getSimulationEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(static_cast<mn::Component*>(engine), ctx->getSimulationEngineComponent());
    mn::SimExecutionControlProtocolMandrel local;
    // The local end has to be connected to the engine's port before any call, since the calls
    // below are answered by the engine through it.
    local.connect(engine->findPort("simExec"));
    EXPECT_EQ(local.getGlobalInterface(), ctx->getGlobalInterface());
    testing::internal::CaptureStdout();
    // The message is passed without a line feed; the expected output shows that one is added.
    local.simMessage("hello from the model");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello from the model\n");
    hob::hob_simcontroller* c = hob::hob_simcontroller::instance();
    EXPECT_EQ(c->state(), hob::hob_simcontroller::RUNNING);
    local.stop();  // without a debugger nobody could resume: the run ends
    EXPECT_EQ(c->state(), hob::hob_simcontroller::SHUT_DOWN);
}

} // namespace
