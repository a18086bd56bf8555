// Run control against a replayed run of a host program (gdb single-stepped it and recorded
// every instruction) and against the test core: instruction, cycle and source steps, pausing
// and continuing, reset, and the stop line of batch runs; gdb on the same image is the oracle
// for where each step stops.
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/kernel_events.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "GUI/utils/busy_state.h"
#include "GUI/utils/verbose_messages.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/line_info_db.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/engine/stepi_replay.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace rezoza;
using debugger_test::MessageCapture;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Lines are numbered as the comments say; the tests name them.
const char* const kProgram = R"(static int square(int x)
{
    int y = x * x;
    return y;
}
static int sum(int n)
{
    int s = 0;
    for (int i = 0; i < n; ++i)
        s += square(i);
    return s;
}
int main(void)
{
    int a = 3;
    int b = a + 1;
    int c = sum(a);
    int d = square(b);
    b = c + d;
    return b == 21 ? 0 : 1;
}
)";

using replay::Recording;

// The program built once for every test, with its recorded run.
Recording& Recorded()
{
    static const std::unique_ptr<Recording> r = replay::RecordProgram(kProgram, {"main", "sum", "square"});
    return *r;
}

// Lets the engine handle what its target reported until nothing is left to do.
void Settle()
{
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class RunControlTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        GlobalBusyState::Reset();
    }
    std::unique_ptr<DebugEngine> Bind(Zumo* target)
    {
        std::unique_ptr<DebugEngine> e(new DebugEngine(nullptr, "replay"));
        e->SetZumo(target);
        EXPECT_EQ(target->ZumoXfaceAddCallback(&e->callbacks, nullptr), ZUMO_STATUS_OK);
        return e;
    }
    // The engine's idea of the pc, read afresh.
    static uint64_t Pc(DebugEngine& e)
    {
        e.InvalidateTargetCaches();
        return e.GetPC(-1);
    }

    TestApplication app{false};
};

TEST_F(RunControlTest, InstructionStepsFollowTheRecordedRun)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
    EXPECT_TRUE(engine->hasMain);
    for (size_t i = 1; i <= 20; ++i) {
        engine->InstStep();
        Settle();
        ASSERT_EQ(Pc(*engine), r.trace[i].regs[replay::kPc]) << "step " << i;
        EXPECT_EQ(engine->StateCount(), 0u);
        EXPECT_FALSE(engine->highlevelSimIsRunning);
        EXPECT_FALSE(GlobalBusyState::IsBusy());
    }
    engine->StepNInstructions(17);
    Settle();
    EXPECT_EQ(Pc(*engine), r.trace[37].regs[replay::kPc]);
    // Nothing to do: nothing is sent.
    const unsigned runs = target.runs;
    engine->StepNInstructions(0);
    Settle();
    EXPECT_EQ(target.runs, runs);
    EXPECT_EQ(engine->StateCount(), 0u);
    EXPECT_EQ(engine->instStepMethod, 0u);
}

// gdb's "file:line" of an address, from addr2line on the same image.
std::string LineOf(const std::string& elf, uint64_t pc)
{
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(pc));
    std::string line = debugger_test::Run("addr2line -e '" + elf + "' " + address);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    const size_t slash = line.rfind('/');
    return slash == std::string::npos ? line : line.substr(slash + 1);
}

TEST_F(RunControlTest, SourceStepsStopWhereGdbStops)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    const std::vector<std::string> commands = {"step", "next", "next", "step", "finish", "next", "until 20"};
    std::string gdbLog;
    const std::vector<uint64_t> gdb = replay::GdbStops(r.elf, commands, &gdbLog);
    ASSERT_EQ(gdb.size(), commands.size()) << gdbLog;

    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    DebugEngineInterface* view = engine->CreateInterface();
    QStringList messages;
    QObject::connect(view, &DebugEngineInterface::SignalMessage, [&](const QString& m) { messages << m; });
    VerboseMessages::ForceEnabled("PCInfo", true);
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
    ASSERT_TRUE(engine->modelSupportsProgramRangeBreakpoints);
    const uint64_t start = r.trace[0].regs[replay::kPc];
    const DebugInfoDB::LineInfo* row = engine->debugInfoDB->lineInfo->GetLineInfoForAddress(start);
    ASSERT_NE(row, nullptr);
    const QString file = QString::fromStdString(engine->debugInfoDB->lineInfo->GetSourceFileName(row->file));

    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i]);
        messages.clear();
        switch (i) {
        case 0:
        case 3: engine->SourceStep(view); break;
        case 4: engine->SourceStepOut(view); break;
        case 6: engine->RunToSourceLine(file, 20); break;
        default: engine->SourceStepOver(view); break;
        }
        Settle();
        ASSERT_EQ(engine->StateCount(), 0u);
        EXPECT_FALSE(engine->highlevelSimIsRunning);
        EXPECT_FALSE(GlobalBusyState::IsBusy());
        const uint64_t pc = Pc(*engine);
        if (i == 3) {
            // Stepping into a call stops at the callee's first instruction, on the line of its
            // opening brace; gdb goes on over the prologue to the first line of the body.
            EXPECT_EQ(LineOf(r.elf, pc), "prog.c:2");
            EXPECT_EQ(LineOf(r.elf, gdb[i]), "prog.c:3");
            EXPECT_LT(pc, gdb[i]);
        } else {
            EXPECT_EQ(pc, gdb[i]) << std::hex << pc << " gdb " << gdb[i];
        }
        // The stop line names the pc and the file and line that addr2line gives for it.
        char head[40];
        std::snprintf(head, sizeof head, "PC = 0x%08llX; ", static_cast<unsigned long long>(pc));
        const std::string want = head + LineOf(r.elf, pc) + ";";
        bool found = false;
        for (const QString& m : messages)
            if (m.startsWith(QString::fromStdString(want))
                || (m.startsWith(head) && m.contains("/" + QString::fromStdString(LineOf(r.elf, pc)) + ";")))
                found = true;
        EXPECT_TRUE(found) << want << " in " << messages.join(" | ").toStdString();
    }
    VerboseMessages::ForceEnabled("PCInfo", false);
}

// A source step the engine cannot make leaves the target where it is and says why.
TEST_F(RunControlTest, RefusedSourceStepsSayWhy)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    struct Case {
        const char* name;
        bool loaded;      // the application's debug information
        bool rangeBreaks; // what the engine believes of the target
        void (DebugEngine::*step)(DebugEngineInterface*);
        const char* said;
    } cases[] = {
        {"step, nothing loaded", false, true, &DebugEngine::SourceStep, "source step refused: the application has no line table"},
        {"step over, nothing loaded", false, true, &DebugEngine::SourceStepOver,
         "source step over refused: the application has no line table"},
        {"step out, nothing loaded", false, true, &DebugEngine::SourceStepOut,
         "source step out refused: the application has no call-frame information"},
        {"step, no range breakpoints", true, false, &DebugEngine::SourceStep,
         "source step refused: the target has no program range breakpoints"},
        {"step over, no range breakpoints", true, false, &DebugEngine::SourceStepOver,
         "source step over refused: the target has no program range breakpoints"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replay::ReplayTarget target(r.trace, r.elf);
        auto engine = Bind(&target);
        DebugEngineInterface* view = engine->CreateInterface();
        if (c.loaded) {
            ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
        }
        engine->modelSupportsProgramRangeBreakpoints = c.rangeBreaks;
        const uint64_t before = Pc(*engine);
        MessageCapture capture;
        (engine.get()->*c.step)(view);
        QCoreApplication::processEvents();
        EXPECT_EQ(Pc(*engine), before);
        EXPECT_EQ(engine->StateCount(), 0u);
        EXPECT_NE(capture.Text().find("replay: " + std::string(c.said)), std::string::npos) << capture.Text();
    }
}

// A run to a source line without code has no place to stop: the target stays where it is and
// the engine says why, instead of running on to wherever the program goes.
TEST_F(RunControlTest, ARunToALineWithoutCodeIsRefused)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
    const DebugInfoDB::LineInfo* row = engine->debugInfoDB->lineInfo->GetLineInfoForAddress(r.trace[0].regs[replay::kPc]);
    ASSERT_NE(row, nullptr);
    const QString file = QString::fromStdString(engine->debugInfoDB->lineInfo->GetSourceFileName(row->file));
    // Line 13 names main and line 22 lies past the program: neither has code.
    for (uint32_t line : {13u, 22u}) {
        SCOPED_TRACE(line);
        ASSERT_FALSE(engine->HasSourceLine(file, line));
        const uint64_t before = Pc(*engine);
        const unsigned runs = target.runs;
        MessageCapture capture;
        engine->RunToSourceLine(file, line);
        Settle();
        EXPECT_EQ(Pc(*engine), before);
        EXPECT_EQ(target.runs, runs);
        EXPECT_EQ(engine->StateCount(), 0u);
        EXPECT_FALSE(engine->highlevelSimIsRunning);
        EXPECT_TRUE(engine->breakpointManager->PhysicalBreakpoints().empty());
        EXPECT_TRUE(capture.Contains("replay: run to source line refused: " + file.toStdString() + ":" +
                                     std::to_string(line) + " has no code to stop at"))
            << capture.Text();
    }
    // A line with code is run to.
    ASSERT_TRUE(engine->HasSourceLine(file, 19));
    engine->RunToSourceLine(file, 19);
    Settle();
    EXPECT_EQ(LineOf(r.elf, Pc(*engine)), "prog.c:19");
}

TEST_F(RunControlTest, AStepOverEndsAtAUserBreakpointAndSaysSo)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    // Where sum returns to in main: gdb's finish out of it.
    std::string gdbLog;
    const std::vector<uint64_t> gdb = replay::GdbStops(r.elf, {"next", "next", "step", "finish"}, &gdbLog);
    ASSERT_EQ(gdb.size(), 4u) << gdbLog;
    const uint64_t returnAddress = gdb[3];

    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    DebugEngineInterface* view = engine->CreateInterface();
    QStringList messages;
    QObject::connect(view, &DebugEngineInterface::SignalMessage, [&](const QString& m) { messages << m; });
    VerboseMessages::ForceEnabled("PCInfo", true);
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
    engine->SourceStepOver(view);
    Settle();
    engine->SourceStepOver(view);
    Settle();
    ASSERT_EQ(LineOf(r.elf, Pc(*engine)), "prog.c:17");
    // The user's breakpoint shares the physical breakpoint of the step's run to the return.
    const uint32_t row = engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), returnAddress, false));
    ASSERT_NE(row, BreakpointManager::kNone);
    messages.clear();
    engine->SourceStepOver(view);
    Settle();
    EXPECT_EQ(Pc(*engine), returnAddress);
    // The step is over: nothing is left waiting, the views know the target stopped, the row is
    // shown as hit, and the stop line is there as after any other stop.
    EXPECT_EQ(engine->StateCount(), 0u);
    EXPECT_FALSE(engine->highlevelSimIsRunning);
    EXPECT_FALSE(GlobalBusyState::IsBusy());
    EXPECT_TRUE(engine->breakpointManager->IsHilited(row));
    char head[40];
    std::snprintf(head, sizeof head, "PC = 0x%08llX; ", static_cast<unsigned long long>(returnAddress));
    EXPECT_TRUE(messages.filter(head).size() == 1) << messages.join(" | ").toStdString();
    EXPECT_EQ(messages.filter("Disassembly breakpoint is hit").size(), 1) << messages.join(" | ").toStdString();
    // The temporary breakpoints went; the user's stays.
    EXPECT_EQ(engine->breakpointManager->CountBreakpoints(), 1u);
    EXPECT_NE(engine->breakpointManager->GetBreakpoint(row), nullptr);
    VerboseMessages::ForceEnabled("PCInfo", false);
}

// Where gdb places a breakpoint on a location of the image.
uint64_t GdbBreakAddress(const std::string& elf, const std::string& location)
{
    const std::string out = debugger_test::Run("gdb -nx -batch -ex 'break " + location + "' '" + elf + "' 2>&1");
    const size_t at = out.find(" at 0x");
    return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + 4, nullptr, 16);
}

// A recursion returns to the same address at every level: a step out ends in the caller's frame,
// one level up each time, and a step over a recursive call ends in the frame it began in, where
// gdb's finish and next end (the same pc and stack pointer).
const char* const kRecursion = R"(static volatile int sink;
static int deep(int n)
{
    if (n == 0)
        return sink;
    int r = deep(n - 1);
    return r + n;
}
int main(void)
{
    return deep(4) == 10 ? 0 : 1;
}
)";

TEST_F(RunControlTest, StepsInARecursionKeepToTheirFrame)
{
    static const std::unique_ptr<Recording> recorded = replay::RecordProgram(kRecursion, {"main", "deep"});
    Recording& r = *recorded;
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    struct Case {
        const char* name;
        const char* line;  // where both stop first
        int count;         // steps taken from there
        bool out;          // step out, else step over
    } cases[] = {{"step out at the deepest level", "prog.c:5", 3, true},
                 {"step over the first recursive call", "prog.c:6", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> commands = {std::string("tbreak ") + c.line, "continue"};
        for (int i = 0; i < c.count; ++i) {
            commands.push_back(c.out ? "finish" : "next");
            commands.push_back("printf \"SP %lx\\n\", $sp");
        }
        std::string log;
        const std::vector<uint64_t> stops = replay::GdbStops(r.elf, commands, &log);
        ASSERT_EQ(stops.size(), commands.size()) << log;
        std::vector<uint64_t> sps;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.compare(0, 3, "SP ") == 0)
                sps.push_back(std::stoull(line.substr(3), nullptr, 16));
        ASSERT_EQ(sps.size(), static_cast<size_t>(c.count)) << log;

        replay::ReplayTarget target(r.trace, r.elf);
        auto engine = Bind(&target);
        DebugEngineInterface* view = engine->CreateInterface();
        ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
        const uint64_t at = GdbBreakAddress(r.elf, c.line);
        ASSERT_EQ(at, stops[1]) << log;
        const uint32_t bp = engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), at, false));
        ASSERT_NE(bp, BreakpointManager::kNone);
        engine->Run();
        Settle();
        ASSERT_EQ(Pc(*engine), at);
        engine->breakpointManager->DeleteBreakpoint(bp);
        for (int i = 0; i < c.count; ++i) {
            SCOPED_TRACE(i);
            if (c.out)
                engine->SourceStepOut(view);
            else
                engine->SourceStepOver(view);
            Settle();
            ASSERT_EQ(engine->StateCount(), 0u);
            EXPECT_EQ(Pc(*engine), stops[2 + 2 * i]) << std::hex << Pc(*engine);
            EXPECT_EQ(target.Current().regs[replay::kSp], sps[i]) << std::hex << target.Current().regs[replay::kSp];
        }
    }
}

// A run to a line and a step out of a call both meet a user breakpoint in square first: the
// stop there is reported as any other (the stop line, the hit), and the command waits, suspended.
TEST_F(RunControlTest, ARunToOrAStepOutThatMeetsAUserBreakpointReportsThatStop)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    const uint64_t square = GdbBreakAddress(r.elf, "square");
    ASSERT_NE(square, 0u);
    for (int command = 0; command < 2; ++command) {
        SCOPED_TRACE(command == 0 ? "run to line 19" : "step out of sum");
        replay::ReplayTarget target(r.trace, r.elf);
        auto engine = Bind(&target);
        DebugEngineInterface* view = engine->CreateInterface();
        QStringList messages;
        QObject::connect(view, &DebugEngineInterface::SignalMessage, [&](const QString& m) { messages << m; });
        VerboseMessages::ForceEnabled("PCInfo", true);
        ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
        const uint64_t start = r.trace[0].regs[replay::kPc];
        const DebugInfoDB::LineInfo* row = engine->debugInfoDB->lineInfo->GetLineInfoForAddress(start);
        ASSERT_NE(row, nullptr);
        const QString file = QString::fromStdString(engine->debugInfoDB->lineInfo->GetSourceFileName(row->file));
        if (command == 1) {
            // Into sum: over lines 15 and 16, then a step into the call on line 17.
            for (int i = 0; i < 2; ++i) {
                engine->SourceStepOver(view);
                Settle();
            }
            engine->SourceStep(view);
            Settle();
            ASSERT_EQ(LineOf(r.elf, Pc(*engine)).substr(0, 7), "prog.c:");
        }
        const uint32_t bp = engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), square, false));
        ASSERT_NE(bp, BreakpointManager::kNone);
        messages.clear();
        if (command == 0)
            engine->RunToSourceLine(file, 19);
        else
            engine->SourceStepOut(view);
        Settle();
        EXPECT_EQ(Pc(*engine), square);
        EXPECT_FALSE(engine->highlevelSimIsRunning);
        EXPECT_TRUE(engine->breakpointManager->IsHilited(bp));
        char head[40];
        std::snprintf(head, sizeof head, "PC = 0x%08llX; ", static_cast<unsigned long long>(square));
        EXPECT_EQ(messages.filter(head).size(), 1) << messages.join(" | ").toStdString();
        EXPECT_EQ(messages.filter("breakpoint is hit").size(), 1) << messages.join(" | ").toStdString();
        VerboseMessages::ForceEnabled("PCInfo", false);
    }
}

// A target that takes only single instruction steps, or no steps at all.
class LimitedReplay : public replay::ReplayTarget
{
public:
    LimitedReplay(std::vector<replay::Step> trace, const std::string& elf, uint32_t maxStep, bool breakpoints)
        : ReplayTarget(std::move(trace), elf), maxStep(maxStep), breakpoints(breakpoints)
    {
    }
    ZumoReturn_t ZumoExecSingleStep(uint32_t count, int8_t cycle, int8_t over) override
    {
        steps.push_back(count);
        if (count > maxStep || cycle)
            return ZUMO_STATUS_ArgNotSupported;
        return ReplayTarget::ZumoExecSingleStep(count, cycle, over);
    }
    ZumoReturn_t ZumoBptSet(ZumoBptRequest_t* request, uint32_t* id) override
    {
        return breakpoints ? ReplayTarget::ZumoBptSet(request, id) : ZUMO_STATUS_CmdNotSupported;
    }
    uint32_t maxStep;
    bool breakpoints;
    std::vector<uint32_t> steps;
};

TEST_F(RunControlTest, InstructionStepMethodsFallBackForGood)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    {
        // Counts above one refused: the N-step becomes N single steps, and stays so.
        LimitedReplay target(r.trace, r.elf, 1, false);
        auto engine = Bind(&target);
        engine->StepNInstructions(4);
        Settle();
        EXPECT_EQ(engine->instStepMethod, 1u);
        EXPECT_EQ(target.steps, (std::vector<uint32_t>{4, 1, 1, 1, 1}));
        EXPECT_EQ(Pc(*engine), r.trace[4].regs[replay::kPc]);
        target.steps.clear();
        engine->StepNInstructions(2);
        Settle();
        EXPECT_EQ(target.steps, (std::vector<uint32_t>{1, 1}));
        EXPECT_EQ(Pc(*engine), r.trace[6].regs[replay::kPc]);
    }
    {
        // No steps and no breakpoints: a warning, and the cycle method alone from then on.
        LimitedReplay target(r.trace, r.elf, 0, false);
        auto engine = Bind(&target);
        // Without a kernel the warning has no log to go to; the state ends all the same.
        engine->InstStep();
        Settle();
        EXPECT_EQ(engine->instStepMethod, 4u);
        EXPECT_EQ(engine->StateCount(), 0u);
        EXPECT_FALSE(GlobalBusyState::IsBusy());
        EXPECT_EQ(Pc(*engine), r.trace[0].regs[replay::kPc]);
        target.steps.clear();
        engine->InstStep();
        Settle();
        EXPECT_EQ(target.steps, (std::vector<uint32_t>{1})); // only the cycle step is tried
    }
}

// A target that runs until it is stopped: a step reports only that it runs, and the stop comes
// after a chosen number of instructions.
class PausableReplay : public replay::ReplayTarget
{
public:
    using ReplayTarget::ReplayTarget;
    ZumoReturn_t ZumoExecSingleStep(uint32_t count, int8_t cycle, int8_t over) override
    {
        steps.push_back(count);
        if (!hold)
            return ReplayTarget::ZumoExecSingleStep(count, cycle, over);
        hold = false;
        running = true;
        ReportRun();
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoExecStop() override
    {
        if (running) {
            running = false;
            Walk(stopAfter); // what it ran before the stop
        }
        return ReplayTarget::ZumoExecStop();
    }
    void ReportRun()
    {
        if (callback)
            callback->modeChange(ZUMO_EXECMODE_Run, 0);
    }
    ZumoReturn_t ZumoXfaceAddCallback(ZumoCallbackObj* c, const char* e) override
    {
        callback = c;
        return ReplayTarget::ZumoXfaceAddCallback(c, e);
    }
    bool hold = true, running = false;
    uint32_t stopAfter = 0;
    std::vector<uint32_t> steps;
    ZumoCallbackObj* callback = nullptr;
};

TEST_F(RunControlTest, APausedCycleStepCompletesItsCountWhenContinued)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 80u) << r.log;
    for (bool complete : {true, false}) {
        PausableReplay target(r.trace, r.elf);
        target.stopAfter = 25;
        auto engine = Bind(&target);
        engine->StepNCycles(60, complete);
        Settle();
        EXPECT_TRUE(engine->highlevelSimIsRunning);
        engine->Pause();
        Settle();
        EXPECT_EQ(target.Index(), 25u);
        ASSERT_EQ(engine->StateCount(), 1u);
        EXPECT_EQ(engine->TopStateKind(), DebugEngine::RunState::N_CYCLE_STEP);
        EXPECT_EQ(engine->TopState()->count, complete ? 35u : 0u);
        EXPECT_FALSE(engine->highlevelSimIsRunning);
        engine->Continue();
        Settle();
        EXPECT_EQ(engine->StateCount(), 0u);
        EXPECT_FALSE(GlobalBusyState::IsBusy());
        // Completed: the other 35 cycles ran; not to be completed: the state only went.
        EXPECT_EQ(target.Index(), complete ? 60u : 25u) << complete;
        EXPECT_EQ(target.steps, complete ? (std::vector<uint32_t>{60, 35}) : (std::vector<uint32_t>{60}));
    }
}

// Counts what the engine asks of the target between steps.
class CountingReplay : public PausableReplay
{
public:
    CountingReplay(std::vector<replay::Step> trace, const std::string& elf) : PausableReplay(std::move(trace), elf)
    {
        hold = false;
    }
    ZumoReturn_t ZumoGetInstructionCount(uint64_t& count) override
    {
        ++instructionReads;
        return PausableReplay::ZumoGetInstructionCount(count);
    }
    ZumoReturn_t ZumoGetCycleCount(uint64_t& count, bool system) override
    {
        ++cycleReads;
        return PausableReplay::ZumoGetCycleCount(count, system);
    }
    ZumoReturn_t ZumoBptGetList(uint32_t start, uint32_t desired, uint32_t* actual, ZumoBptDescription_t* list) override
    {
        ++listReads;
        return PausableReplay::ZumoBptGetList(start, desired, actual, list);
    }
    void Clear() { instructionReads = cycleReads = listReads = 0; }
    unsigned instructionReads = 0, cycleReads = 0, listReads = 0;
};

TEST_F(RunControlTest, OneStopReadsEachCountAndTheBreakpointListOnce)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    CountingReplay target(r.trace, r.elf);
    auto engine = Bind(&target);
    engine->InstStep();
    Settle();
    for (unsigned i = 2; i <= 6; ++i) {
        SCOPED_TRACE(i);
        target.Clear();
        engine->InstStep();
        Settle();
        ASSERT_EQ(engine->StateCount(), 0u);
        ASSERT_EQ(target.Index(), i);
        // The step's end, the stop's statistics and the next step's start share one read.
        EXPECT_EQ(target.instructionReads, 1u);
        EXPECT_EQ(target.cycleReads, 1u);
        EXPECT_EQ(target.listReads, 1u);
        // A view's read still asks the target.
        bool valid = false;
        EXPECT_EQ(engine->GetInstructionCount(&valid), i);
        EXPECT_TRUE(valid);
        EXPECT_EQ(target.instructionReads, 2u);
    }
    // The target moved on by itself and reports a stop: the next step counts from where it
    // stands, not from the count of the stop before.
    target.Walk(3);
    engine->callbacks.modeChange(ZUMO_EXECMODE_Stop, 0);
    Settle();

    // A step that is still running when its run is handled: the list is read for the run too.
    target.hold = true;
    target.stopAfter = 4;
    target.Clear();
    engine->StepNInstructions(10);
    Settle();
    ASSERT_TRUE(engine->highlevelSimIsRunning);
    EXPECT_EQ(target.listReads, 1u);
    target.Walk(4);
    // Paused where the walk and the stop left it, the step still owes the rest of its ten.
    engine->Pause();
    Settle();
    EXPECT_EQ(target.Index(), 17u);
    ASSERT_EQ(engine->StateCount(), 1u);
    EXPECT_EQ(engine->TopState()->count, 2u);
    engine->Continue();
    Settle();
    EXPECT_EQ(engine->StateCount(), 0u);
    EXPECT_EQ(target.Index(), 19u);
    EXPECT_EQ(engine->GetInstructionCount(nullptr), 19u);
    EXPECT_FALSE(GlobalBusyState::IsBusy());
}

} // namespace
