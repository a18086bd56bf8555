// Instruction steps of our simulator's first core over loopback, with a main window showing a
// disassembly window and a source window (beside its default thread and output windows): the
// time from the stop reaching the window's engine interface until the window is idle again,
// against a 60 Hz frame (16.7 ms). The simulator runs the cluster program built with DWARF 3;
// the steps start at sum_table. Each turn checks that both views show the new pc.
#include <benchmark/benchmark.h>

#include "GUI/utils/busy_state.h"
#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/disassembly_list_view.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/oriel_source_editor.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/source_frame.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The address nm gives a function.
uint64_t FunctionAddress(const char* name)
{
    const std::string out =
        Run(std::string(KT_RISCV_NM) + " " + KT_CODE_VIEWS_PROGRAM + " | awk '$3 == \"" + name + "\" {print $1}'");
    return std::strtoull(out.c_str(), nullptr, 16);
}

struct Rig {
    Rig()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        app = new QApplication(argc, argv);
        vistrel::ResetProcessSwitches();
        kernel = new OrielKernel(true);
        kernel->guiMode = false; // the targets are taken as they come, with no dialog to choose them
        OrielKernel::RegisterVerboseClasses(false);
        MsgBox::dialogsEnabled = false;
        kernel->applications = {{"", KT_CODE_VIEWS_PROGRAM}};
        if (kernel->StartSystemC(QString::fromUtf8(KT_BENCH_SIMULATOR), nullptr) != 0 || !kernel->targetList)
            return;
        for (TargetInfo* t : kernel->targetList->targets) {
            const std::string tail = ".cluster0.cpu0";
            if (t && t->instanceName.size() > tail.size() &&
                t->instanceName.compare(t->instanceName.size() - tail.size(), tail.size(), tail) == 0) {
                auto found = kernel->debugEngines.find(t->instanceName);
                if (found != kernel->debugEngines.end())
                    engine = found->second;
            }
        }
        if (!engine || !engine->applicationLoaded)
            return;
        kernel->guiMode = true;
        const uint64_t at = FunctionAddress("sum_table");
        if (at == 0)
            return;
        engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), at, false));
        engine->Run();
        Settle(60000);
        if (engine->GetPC(0) != at)
            return;
        // Heard first: connected before the window's views connect to the same interface.
        view = engine->CreateInterface();
        QObject::connect(view, &DebugEngineInterface::SignalSimStopped, [this](bool stopped) {
            if (stopped && !stopHeard) {
                stopHeard = true;
                stopTime = Clock::now();
            }
        });
        frame = new OrielFrame();
        frame->setAttribute(Qt::WA_DeleteOnClose, false);
        frame->resize(1280, 900);
        frame->show();
        frame->SetDebugEngineInterface(view);
        code = qobject_cast<DisassemblyWindow*>(frame->OpenWindow("DisassemblyWindow"));
        sources = qobject_cast<SourceWindow*>(frame->OpenWindow("SourceWindow"));
        if (!code || !sources)
            return;
        code->show();
        sources->show();
        Settle(1000);
        code->SlotGoToCurrentPosition();
        Settle(1000);
        ready = sources->VisibleView() && sources->VisibleView()->Editor()->CurrentLine() > 0 &&
                code->View()->List()->IsRealAddressShown(at);
    }
    bool Idle() const
    {
        return engine->StateCount() == 0 && !engine->highlevelSimIsRunning && !GlobalBusyState::IsBusy();
    }
    void Settle(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } while (!Idle() && clock.elapsed() < ms);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // What a refresh posted on (a layout, a repaint) done as part of it.
    static void Flush()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // One instruction step; the whole step and the refresh from the heard stop until idle.
    bool Step(Clock::duration& whole, Clock::duration& refresh)
    {
        stopHeard = false;
        const uint64_t before = engine->GetPC(0);
        const Clock::time_point t0 = Clock::now();
        engine->InstStep();
        for (int spin = 0; spin < 10000000; ++spin) {
            QCoreApplication::processEvents();
            if (stopHeard && Idle()) {
                Flush();
                const Clock::time_point t1 = Clock::now();
                whole = t1 - t0;
                refresh = t1 - stopTime;
                const uint64_t pc = engine->GetPC(0);
                return pc != before && code->View()->List()->IsRealAddressShown(pc) &&
                       code->View()->List()->ColouredPC() == pc && sources->VisibleView() &&
                       sources->VisibleView()->Editor()->CurrentLine() > 0;
            }
        }
        return false;
    }

    QTemporaryDir config;
    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};
    QApplication* app = nullptr;
    OrielKernel* kernel = nullptr;
    DebugEngine* engine = nullptr;
    DebugEngineInterface* view = nullptr;
    OrielFrame* frame = nullptr;
    DisassemblyWindow* code = nullptr;
    SourceWindow* sources = nullptr;
    bool ready = false;
    bool stopHeard = false;
    Clock::time_point stopTime;
};

Rig* theRig = nullptr;

Rig& TheRig()
{
    if (!theRig)
        theRig = new Rig;
    return *theRig;
}

void BM_CodeViewsAfterStepOverLoopback(benchmark::State& state)
{
    Rig& r = TheRig();
    if (!r.ready) {
        state.SkipWithError("the simulator did not stop at sum_table with both views showing it");
        return;
    }
    Clock::duration wholeTotal{}, refreshTotal{}, refreshWorst{};
    uint64_t turns = 0;
    for (auto _ : state) {
        Clock::duration whole{}, refresh{};
        if (!r.Step(whole, refresh)) {
            state.SkipWithError("a step did not end with both views at the new pc");
            break;
        }
        wholeTotal += whole;
        refreshTotal += refresh;
        refreshWorst = std::max(refreshWorst, refresh);
        ++turns;
    }
    if (turns == 0)
        return;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    state.counters["step_ms"] = ms(wholeTotal) / double(turns);
    state.counters["refresh_mean_ms"] = ms(refreshTotal) / double(turns);
    state.counters["refresh_worst_ms"] = ms(refreshWorst);
    state.counters["frame_60hz_ms"] = 1e3 / 60.0;
}
BENCHMARK(BM_CodeViewsAfterStepOverLoopback)->UseRealTime()->Iterations(300);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The simulator the kernel started goes with its targets.
    if (theRig && theRig->kernel) {
        theRig->kernel->guiMode = false;
        theRig->kernel->CloseAllTargets();
        delete theRig->frame;
    }
    return 0;
}
