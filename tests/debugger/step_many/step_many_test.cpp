// "i Step n" from a main window over our simulator running the cluster program, its first core in
// the endless loop `hold`: the step ends n instructions on, at the pc gdb-multiarch's `stepi n`
// reaches from the same place under qemu's bare machine, and the window's views and the other
// cores' engines hear of the step's end, not of every instruction in it.
#include "GUI/utils/busy_state.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/disassembly_list_view.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "tests/debugger/debugger_test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using debugger_test::ScratchDir;

// gdb's pc after `stepi N` from hold's entry, the stack set as the program's start sets it.
const char kGdbStepi[] = R"(import gdb
gdb.execute("target remote | qemu-system-riscv64 -M none -cpu rv64 -m 2M -nodefaults -display none -S -gdb stdio -monitor none -serial none")
gdb.execute("load", to_string=True)
gdb.execute("set $sp = (unsigned long)&stack + 2048")
gdb.execute("set $pc = hold")
gdb.execute("stepi %d" % count, to_string=True)
print("PC %x" % gdb.selected_frame().pc())
gdb.execute("kill")
)";

uint64_t GdbPcAfterSteps(const ScratchDir& dir, const std::string& elf, int count)
{
    const std::string script = dir.File("stepi.py", kGdbStepi);
    const std::string out = debugger_test::Run(std::string(KT_GDB_MULTIARCH) + " -nx -batch -ex 'python count = " +
                                               std::to_string(count) + "' -x '" + script + "' '" + elf + "' 2>&1");
    const size_t at = out.find("PC ");
    return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + 3, nullptr, 16);
}

// What an interface's listeners heard: stops and runs, the last one.
struct Heard {
    int stops = 0, runs = 0;
    bool lastStopped = false;
};

class StepManyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.Path() + "/config"));
        kernel = new OrielKernel(true);
        kernel->guiMode = false; // the targets as they come, with no dialog to choose them
        OrielKernel::RegisterVerboseClasses(false);
        MsgBox::dialogsEnabled = false;
        kernel->applications = {{"", elf}};
        ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
        ASSERT_NE(kernel->targetList, nullptr);
        for (int n = 0; n < 4; ++n) {
            const std::string tail = ".cluster0.cpu" + std::to_string(n);
            for (TargetInfo* t : kernel->targetList->targets)
                if (t && t->instanceName.size() > tail.size()
                    && t->instanceName.compare(t->instanceName.size() - tail.size(), tail.size(), tail) == 0)
                    engines.push_back(kernel->debugEngines[t->instanceName]);
        }
        ASSERT_EQ(engines.size(), 4u);
        for (DebugEngine* e : engines)
            ASSERT_NE(e, nullptr);
        engine = engines[0];
        ASSERT_TRUE(engine->applicationLoaded);
        kernel->guiMode = true;
        const std::string nm = debugger_test::Run(std::string(KT_RISCV_NM) + " '" + elf + "'");
        const size_t named = nm.find(" T hold\n");
        ASSERT_NE(named, std::string::npos) << nm;
        hold = std::strtoull(nm.substr(nm.rfind('\n', named) + 1).c_str(), nullptr, 16);
        const uint32_t row = engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), hold, false));
        engine->Run();
        Settle();
        engine->InvalidateTargetCaches();
        ASSERT_EQ(engine->GetPC(0), hold);
        engine->breakpointManager->DeleteBreakpoint(row);

        view = engine->CreateInterface();
        Listen(view, mine);
        for (size_t n = 0; n < others.size(); ++n)
            Listen(engines[n + 1]->CreateInterface(), others[n]);
        frame = new OrielFrame();
        frame->setAttribute(Qt::WA_DeleteOnClose, false);
        frame->show();
        frame->SetDebugEngineInterface(view);
        code = qobject_cast<DisassemblyWindow*>(frame->OpenWindow("DisassemblyWindow"));
        ASSERT_NE(code, nullptr);
        code->show();
        Settle();
    }
    void TearDown() override
    {
        kernel->guiMode = false;
        kernel->CloseAllTargets();
        delete frame;
        OrielKernel::Destroy();
        delete MsgProxy::Existing();
    }
    void Listen(DebugEngineInterface* i, Heard& heard)
    {
        QObject::connect(i, &DebugEngineInterface::SignalSimStopped, [&heard](bool stopped) {
            ++(stopped ? heard.stops : heard.runs);
            heard.lastStopped = stopped;
        });
    }
    bool Idle() const
    {
        for (const DebugEngine* e : engines)
            if (e->StateCount() != 0 || e->highlevelSimIsRunning)
                return false;
        return !GlobalBusyState::IsBusy();
    }
    // One generous bound for the whole wait; a step of a few hundred instructions takes well under it.
    void Settle()
    {
        QElapsedTimer clock;
        clock.start();
        do {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        } while (!Idle() && clock.elapsed() < 120000);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The window's "i Step n" with n in its field, as the user gives it.
    void StepFromWindow(int n)
    {
        frame->StepCountEdit()->setText(QString::number(n));
        QAction* stepN = frame->findChild<QAction*>("actionControlInstStepN");
        ASSERT_NE(stepN, nullptr);
        ASSERT_TRUE(stepN->isEnabled());
        mine = Heard{};
        for (Heard& h : others)
            h = Heard{};
        stepN->trigger();
        Settle();
        ASSERT_TRUE(Idle()) << "the step did not end";
    }

    ScratchDir dir;
    debugger_test::TestApplication app{true};
    const std::string elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
    OrielKernel* kernel = nullptr;
    std::vector<DebugEngine*> engines;
    DebugEngine* engine = nullptr;
    DebugEngineInterface* view = nullptr;
    OrielFrame* frame = nullptr;
    DisassemblyWindow* code = nullptr;
    uint64_t hold = 0;
    Heard mine;
    std::array<Heard, 3> others; // cpu1 to cpu3
};

// With no stop between shown (however long the step takes), the window's views hear of one stop;
// each other core's engine shows the simulation stopped again at the end (what it heard between
// depends on when its own reports come in, and is left to the benchmark).
TEST_F(StepManyTest, TheViewsHearOfTheEndOnlyAndShowGdbsPc)
{
    constexpr int kSteps = 300;
    engine->progressReportMs = 24 * 3600 * 1000;
    engine->InvalidateTargetCaches();
    const uint64_t before = engine->GetInstructionCount(nullptr);
    StepFromWindow(kSteps);
    engine->InvalidateTargetCaches();
    EXPECT_EQ(engine->GetInstructionCount(nullptr), before + kSteps);
    const uint64_t pc = engine->GetPC(0);
    EXPECT_EQ(pc, GdbPcAfterSteps(dir, elf, kSteps));
    EXPECT_EQ(code->View()->List()->ColouredPC(), pc);
    EXPECT_TRUE(code->View()->List()->IsRealAddressShown(pc));
    EXPECT_EQ(mine.stops, 1);
    EXPECT_LE(mine.runs, 1);
    EXPECT_TRUE(mine.lastStopped);
    for (size_t n = 0; n < others.size(); ++n) {
        EXPECT_GE(others[n].stops, 1) << "cpu" << n + 1;
        EXPECT_TRUE(others[n].lastStopped) << "cpu" << n + 1;
        EXPECT_FALSE(engines[n + 1]->highlevelSimIsRunning) << "cpu" << n + 1;
    }
    // A second step starts from there: nothing of the first one is left holding the others.
    StepFromWindow(kSteps);
    engine->InvalidateTargetCaches();
    EXPECT_EQ(engine->GetInstructionCount(nullptr), before + 2 * kSteps);
    EXPECT_EQ(engine->GetPC(0), GdbPcAfterSteps(dir, elf, 2 * kSteps));
    EXPECT_EQ(mine.stops, 1);
    for (size_t n = 0; n < others.size(); ++n)
        EXPECT_TRUE(others[n].lastStopped) << "cpu" << n + 1;
}

// With every stop shown as progress, each instruction's stop reaches the views, each followed by
// the run of the next, and the step still ends n instructions on at gdb's pc.
TEST_F(StepManyTest, ProgressShowsEveryStopWhenAskedTo)
{
    constexpr int kSteps = 40;
    engine->progressReportMs = 0;
    engine->InvalidateTargetCaches();
    const uint64_t before = engine->GetInstructionCount(nullptr);
    StepFromWindow(kSteps);
    engine->InvalidateTargetCaches();
    EXPECT_EQ(engine->GetInstructionCount(nullptr), before + kSteps);
    EXPECT_EQ(engine->GetPC(0), GdbPcAfterSteps(dir, elf, kSteps));
    // A stop that comes while the views still take the one before is theirs in one go.
    EXPECT_GE(mine.stops, 2);
    EXPECT_LE(mine.stops, kSteps);
    EXPECT_TRUE(mine.lastStopped);
    EXPECT_EQ(code->View()->List()->ColouredPC(), engine->GetPC(0));
}

// Pause during such a step stops the core where it is and shows that stop in the window and on
// the other cores (their engines no longer take the simulation for running), with the rest of
// the step left undone.
TEST_F(StepManyTest, PauseShowsTheStopEverywhere)
{
    constexpr int kSteps = 20000;
    engine->progressReportMs = 24 * 3600 * 1000;
    engine->InvalidateTargetCaches();
    const uint64_t before = engine->GetInstructionCount(nullptr);
    frame->StepCountEdit()->setText(QString::number(kSteps));
    QAction* stepN = frame->findChild<QAction*>("actionControlInstStepN");
    QAction* pause = frame->findChild<QAction*>("actionControlPauseContinue");
    ASSERT_TRUE(stepN && pause);
    stepN->trigger();
    // Paused once the window offers Pause and the step is under way, with most of it left.
    QElapsedTimer clock;
    clock.start();
    while ((!pause->isEnabled() || engine->GetInstructionCount(nullptr) < before + 100) && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(pause->isEnabled());
    mine = Heard{};
    for (Heard& h : others)
        h = Heard{};
    pause->trigger();
    // The paused step stays on the engine's stack: what ends is the running.
    auto shownStopped = [&] {
        for (const DebugEngine* e : engines)
            if (e->highlevelSimIsRunning || e->simIsRunning)
                return false;
        return mine.lastStopped && !GlobalBusyState::IsBusy();
    };
    clock.restart();
    while (!shownStopped() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(shownStopped());
    engine->InvalidateTargetCaches();
    const uint64_t paused = engine->GetInstructionCount(nullptr);
    EXPECT_GT(paused, before);
    EXPECT_LT(paused, before + kSteps) << "the step ended before the pause";
    EXPECT_EQ(code->View()->List()->ColouredPC(), engine->GetPC(0));
    // The window takes commands again.
    EXPECT_TRUE(stepN->isEnabled());
}

} // namespace
