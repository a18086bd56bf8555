/*
 * Exercises a component through its public calls and its ports: naming, parameter lookups,
 * messages, children, debugger requests and access to the simulation engine. Messages have two
 * phases: they queue until releaseMessages is called, then go straight to the bound receiver, or
 * to standard output if there is none. Small local types stand in for the other side of each port
 * and record what reaches them. Tests that look at printed text must start the capture before the
 * call that prints.
 */
#include "framework/component/component_with_scheduler_access.h"
#include "framework/component/mandrel_component.h"
#include "framework/connect/sim_exec_protocol.h"
#include "framework/component/simulation_context.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using mn::MandrelComponent;

struct Sink
{
    std::vector<std::pair<std::string, int>> received;
    void onMessage(const std::string& text, int severity) { received.emplace_back(text, severity); }
};

// The null key ends the table. The third value is a length: 3 takes the first three characters of
// the text, while 0 takes the text whole.
const mn::MandrelProperty kProperties[] = {
    {"component_name", "UART", 0}, {"version", "abcdef", 3}, {"version", "1.2.3", 0}, {nullptr, nullptr, 0}};

TEST(MandrelComponent, NamesParametersAndProperties)
{
    mn::Params params{{"baud", "9600"}};
    MandrelComponent c("top.sys:uart", nullptr, params, kProperties);
    EXPECT_EQ(c.getName(), "uart");
    // The colon before the instance name becomes a dot in the full name. The unprefixed name then
    // drops the first part, so top.sys.uart gives sys.uart, while a plain x stays x.
    EXPECT_EQ(c.getFullName(), "top.sys.uart");
    EXPECT_EQ(c.getPrefix(), "uart.");
    EXPECT_EQ(c.getUnprefixedName(), "sys.uart");
    EXPECT_EQ(c.getParameters(), params);
    EXPECT_EQ(c.getProperties().at("component_name"), "UART");
    EXPECT_EQ(c.getProperties().at("version"), "1.2.3") << "a repeated key takes the later value";
    // Starts at the table's second entry, so both version entries are still read and the later one
    // wins.
    MandrelComponent shortened("x", nullptr, {}, kProperties + 1);
    EXPECT_EQ(shortened.getProperties().at("version"), "1.2.3");
    const mn::MandrelProperty cut[] = {{"k", "abcdef", 3}, {nullptr, nullptr, 0}};
    MandrelComponent three("x", nullptr, {}, cut);
    EXPECT_EQ(three.getProperties().at("k"), "abc");
    EXPECT_EQ(three.getUnprefixedName(), "x");
    // A null table is accepted and gives no properties. The control port is there without any
    // further setup.
    MandrelComponent none("y", nullptr, {}, nullptr);
    EXPECT_TRUE(none.getProperties().empty());
    EXPECT_NE(none.lookupPort("$control"), nullptr);
}

TEST(MandrelComponent, TypedParameterLookups)
{
    mn::Params p{{"hex", "0x10"}, {"t", "TRUE"}, {"empty", ""}, {"big", "1000"}, {"neg", "-5"}};
    struct Case
    {
        // The limits apply to the default too: absent with 300 and 0 to 255 gives 255. If the
        // lower limit is above the upper one, nothing is clamped, so 300 and 1000 come back
        // unchanged. An empty text counts as no number and gives the default 7, and TRUE reads as
        // 1.
        const char* name;
        int64_t dflt, lo, hi, expected;
    } cases[] = {{"absent", 300, 0, 255, 255}, {"absent", 300, 5, 1, 300}, {"hex", 0, 0, 255, 16},
                 {"t", 0, 0, 255, 1},          {"empty", 7, 0, 255, 7},   {"big", 0, 0, 255, 255},
                 {"neg", 0, -10, 10, -5},      {"big", 0, 10, 5, 1000}};
    for (const auto& c : cases)
        EXPECT_EQ(MandrelComponent::getClampedIntParameter(p, c.name, c.dflt, c.lo, c.hi), c.expected) << c.name;
    // An empty text is a value of its own here, so the default is used only for an absent name.
    EXPECT_EQ(MandrelComponent::getTextParameter(p, "empty", "d"), "");
    EXPECT_EQ(MandrelComponent::getTextParameter(p, "absent", "d"), "d");
    EXPECT_TRUE(MandrelComponent::getBoolParameter(p, "t", false));
    EXPECT_TRUE(MandrelComponent::getBoolParameter(p, "absent", true));
    // Unlike the integer lookup, an empty text does not fall back to the default: it reads as
    // false.
    EXPECT_FALSE(MandrelComponent::getBoolParameter(p, "empty", true));
}

TEST(MandrelComponent, MessagesQueueUntilReleased)
{
    MandrelComponent c("top:uart", nullptr, {}, nullptr);
    Sink sink;
    testing::internal::CaptureStdout();
    c.message("one", 0);
    c.messagef(0, "%s", "two");
    c.message("three", 0);
    EXPECT_EQ(c.queuedMessageCount(), 3u);
    // Binding a receiver does not deliver the queue; only the release does, in the order the
    // messages were sent.
    c.controlPort().message.bindBehaviour<&Sink::onMessage>(&sink);
    EXPECT_TRUE(sink.received.empty()) << "nothing is delivered before the release";
    c.releaseMessages();
    ASSERT_EQ(sink.received.size(), 3u);
    EXPECT_EQ(sink.received[1], std::make_pair(std::string("two"), 0));
    c.message("direct", 1);
    EXPECT_EQ(sink.received.back(), std::make_pair(std::string("direct"), 1));
    // With a receiver bound before the release, nothing may be printed, neither from the queue nor
    // directly.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Messages are never dropped: with nothing bound at the release or later they are printed.
TEST(MandrelComponent, UnboundMessagesArePrintedNotLost)
{
    MandrelComponent c("top:uart", nullptr, {}, nullptr);
    testing::internal::CaptureStdout();
    c.message("queued warning", 0);
    c.message("queued error", -1);
    // With no receiver the release prints the queue, and later messages are printed at once. The
    // severity picks the label: 0 is a warning, -1 an error and 1 an info.
    c.releaseMessages();
    c.message("later info", 1);
    EXPECT_EQ(c.queuedMessageCount(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: queued warning\nERROR: queued error\nINFO: later info\n");
}

TEST(MandrelComponent, FlushMessages)
{
    MandrelComponent c("top:uart", nullptr, {}, nullptr);
    c.message("kept", 2);
    testing::internal::CaptureStdout();
    c.flushMessages(false);
    EXPECT_EQ(c.queuedMessageCount(), 1u) << "nothing happens while queueing without print";
    // Printing on request empties the queue without a release.
    c.flushMessages(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DEBUG: kept\n");
    EXPECT_EQ(c.queuedMessageCount(), 0u);
}

TEST(MandrelComponentDeathTest, FatalBeforeReleaseWritesTheQueueAndAborts)
{
    // Severity -2 ends the process with SIGABRT. The statement runs in a child process, so the
    // test itself survives, and the empty pattern leaves the output unchecked here.
    EXPECT_EXIT(
        {
            MandrelComponent c("top:uart", nullptr, {}, nullptr);
            c.message("first", 0);
            c.message("second", 7);
            c.message("stop", -2);
        },
        testing::KilledBySignal(SIGABRT), "");
    // The text goes to standard output; check it through a child that pipes it to stderr.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            MandrelComponent c("top:uart", nullptr, {}, nullptr);
            c.message("first", 0);
            c.message("second", 7);
            c.message("stop", -2);
        },
        testing::KilledBySignal(SIGABRT), "WARNING: first\nsecond\nFATAL ERROR: stop\n");
}

TEST(MandrelComponent, ChildrenAndZumoPrefix)
{
    struct Child : MandrelComponent
    {
        Child() : MandrelComponent("top.uart:fifo", nullptr, {}, nullptr) {}
        std::string seenPrefix;
        void onPopulate(mn::ZumoTargetMap&, const std::string& prefix) { seenPrefix = prefix; }
    };
    MandrelComponent c("top:uart", nullptr, {}, nullptr);
    auto* child = new Child;
    // Bound through the child's control port, which is how the parent's call reaches it.
    child->controlPort().populateZumoMap.bindBehaviour<&Child::onPopulate>(child);
    c.addChild(child);
    mn::ZumoTargetMap map;
    c.populateZumoMap(map, "top.");
    EXPECT_EQ(child->seenPrefix, "uart.") << "the received prefix is not put in front";
    // Once removed, the child no longer gets the call, so the cleared prefix stays empty. The test
    // deletes the child itself afterwards.
    c.removeChild(child);
    child->seenPrefix.clear();
    c.populateZumoMap(map, "top.");
    EXPECT_EQ(child->seenPrefix, "");
    delete child;
}

TEST(MandrelComponent, DebugProtocolPortBehaviours)
{
    struct Debugger
    {
        std::vector<uint32_t> refreshes;
        int shutdowns = 0;
        void onShutdown() { ++shutdowns; }
        void onRefresh(uint32_t reason) { refreshes.push_back(reason); }
    } debugger;
    MandrelComponent c("top:uart", nullptr, {}, nullptr);
    // The result is true while nothing is bound to the port and false once a debugger has taken
    // the request.
    EXPECT_TRUE(c.simShutdown()) << "nothing serves it yet";
    EXPECT_TRUE(c.zumoRefresh(3));
    c.debugProtocolPort().simShutdown.bindBehaviour<&Debugger::onShutdown>(&debugger);
    c.debugProtocolPort().zumoRefresh.bindBehaviour<&Debugger::onRefresh>(&debugger);
    EXPECT_FALSE(c.simShutdown());
    EXPECT_FALSE(c.zumoRefresh(3));
    EXPECT_EQ(debugger.shutdowns, 1);
    EXPECT_EQ(debugger.refreshes, std::vector<uint32_t>{3});
    // The map is returned by reference, so the entry written here is seen by the next call.
    c.applications()["app.elf"] = "-v";
    EXPECT_EQ(c.applications().size(), 1u);
}

class Engine : public mn::Component
{
public:
    Engine() : mn::Component("sim:engine", nullptr)
    {
        simExec.getGlobalInterface.bindBehaviour<&Engine::global>(this);
        publishPort("simExec", &simExec);
    }
    rezoza::CAInterface* global() { return &registry; }
    mn::SimExecutionControlProtocolMandrel simExec;
    rezoza::CAInterfaceRegistry registry{"global"};
};

// Only the engine component can be set, and it starts as null; that one pointer lets the test
// switch from a context without an engine to one with it.
class EngineContext : public mn::SimulationContext
{
public:
    mn::Component* engine = nullptr;
    mn::SimulationEngine* getSimulationEngine() override { return nullptr; }
    rezoza::CAInterface* getGlobalInterface() override { return nullptr; }
    mn::Component* getSimulationEngineComponent() override { return engine; }
    void requestHalt() override {}
};

TEST(MandrelComponent, GlobalInterfaceFromTheSimulationEngine)
{
    EngineContext context;
    MandrelComponent c("top:uart", &context, {}, nullptr);
    EXPECT_EQ(c.getGlobalInterfaceFromSimExec(), nullptr) << "no engine";
    MandrelComponent orphan("top:x", nullptr, {}, nullptr);
    EXPECT_EQ(orphan.getGlobalInterfaceFromSimExec(), nullptr) << "no context";
    Engine engine;
    context.engine = &engine;
    // The same component found nothing before, so the engine is looked up at each call and an
    // earlier failure is not remembered.
    EXPECT_EQ(c.getGlobalInterfaceFromSimExec(), &engine.registry);
    EXPECT_EQ(c.getGlobalInterfaceFromSimExec(), &engine.registry) << "the temporary port leaves no link behind";
}

TEST(ComponentWithSchedulerAccess, MissingContextIsReportedAndLeavesNoScheduler)
{
    testing::internal::CaptureStdout();
    mn::ComponentWithSchedulerAccess c("top:clock", nullptr);
    // The instance in the text is the part after the colon of the name given to the constructor.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Fatal internal error: ComponentWithSchedulerAccess::ComponentWithSchedulerAccess(instance=clock): "
              "simulation context may not be NULL!\n");
    EXPECT_EQ(c.getScheduler(), nullptr);
    MandrelComponent m("top:uart", nullptr, {}, nullptr);
    // Asking for the scheduler explicitly without a context must also leave it null.
    m.obtainScheduler();
    EXPECT_EQ(m.getScheduler(), nullptr);
}

} // namespace
