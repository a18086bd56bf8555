// Our simulator started by the debugger's kernel on one program, with the engine of its first
// cluster's first core, for the benchmarks that step it from a window. The process's Qt
// application is made first. The benchmark defines KT_RISCV_NM.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "GUI/utils/busy_state.h"
#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "bench/debugger/run_command.h"

namespace kt_bench {

// The address nm gives a symbol of the program; 0 when it names none.
inline uint64_t symbolAddress(const char* nm, const char* program, const char* name)
{
    const std::string out =
        run(std::string(nm) + " " + program + " | awk '$3 == \"" + name + "\" {print $1}'");
    return std::strtoull(out.c_str(), nullptr, 16);
}

// The process's widget application on the offscreen platform; it lives as long as the process.
struct OffscreenApplication
{
    OffscreenApplication()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QApplication(argc, argv);
    }
    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};
    QApplication* app = nullptr;
};

struct SimulatorRig
{
    // Starts the simulator on the program and runs its first core to the address; engine stays
    // null when any of that fails.
    SimulatorRig(const char* simulator, const char* program, uint64_t at)
    {
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        vistrel::ResetProcessSwitches();
        kernel = new OrielKernel(true);
        kernel->guiMode = false; // the targets are taken as they come, with no dialog to choose them
        OrielKernel::RegisterVerboseClasses(false);
        MsgBox::dialogsEnabled = false;
        kernel->applications = {{"", program}};
        if (at == 0 || kernel->StartSystemC(QString::fromUtf8(simulator), nullptr) != 0 || !kernel->targetList)
            return;
        DebugEngine* first = nullptr;
        for (TargetInfo* t : kernel->targetList->targets) {
            const std::string tail = ".cluster0.cpu0";
            if (t && t->instanceName.size() > tail.size() &&
                t->instanceName.compare(t->instanceName.size() - tail.size(), tail.size(), tail) == 0) {
                auto found = kernel->debugEngines.find(t->instanceName);
                if (found != kernel->debugEngines.end())
                    first = found->second;
            }
        }
        if (!first || !first->applicationLoaded)
            return;
        kernel->guiMode = true;
        const uint32_t row = first->breakpointManager->AddBreakpoint(Breakpoint(first->GetPCMemorySpace(), at, false));
        first->Run();
        engine = first;
        Settle(60000);
        first->breakpointManager->DeleteBreakpoint(row);
        if (first->GetPC(0) != at)
            engine = nullptr;
    }
    // The simulator the kernel started goes with its targets.
    void Close()
    {
        if (!kernel)
            return;
        kernel->guiMode = false;
        kernel->CloseAllTargets();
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

    QTemporaryDir config;
    OrielKernel* kernel = nullptr;
    DebugEngine* engine = nullptr;
};

// A main window over the engine of such a simulator's first core, through an interface made
// first, so that what the benchmark connects to it is heard before the window's views.
struct SimulatorWindow
{
    SimulatorWindow(const char* simulator, const char* program, const char* symbol)
        : sim(simulator, program, symbolAddress(KT_RISCV_NM, program, symbol)), engine(sim.engine)
    {
        if (engine)
            view = engine->CreateInterface();
    }
    // The window bound to the interface, with a disassembly window; false without one.
    bool ShowFrame()
    {
        frame = new OrielFrame();
        frame->setAttribute(Qt::WA_DeleteOnClose, false);
        frame->resize(1280, 900);
        frame->show();
        frame->SetDebugEngineInterface(view);
        code = qobject_cast<DisassemblyWindow*>(frame->OpenWindow("DisassemblyWindow"));
        if (code)
            code->show();
        return code != nullptr;
    }
    bool Idle() const { return sim.Idle(); }
    static void Flush() { SimulatorRig::Flush(); }

    OffscreenApplication application;
    SimulatorRig sim;
    DebugEngine* engine = nullptr;
    DebugEngineInterface* view = nullptr;
    OrielFrame* frame = nullptr;
    DisassemblyWindow* code = nullptr;
};

// Runs the benchmarks asked for; then the simulator a rig started goes with its targets, and the
// rig's window with it.
template <class Rig>
int runThenClose(int argc, char** argv, Rig* const& rig)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (rig) {
        rig->sim.Close();
        delete rig->frame;
    }
    return 0;
}

} // namespace kt_bench
