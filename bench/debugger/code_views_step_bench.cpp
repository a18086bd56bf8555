// Instruction steps of our simulator's first core over loopback, with a main window showing a
// disassembly window and a source window (beside its default thread and output windows): the
// time from the stop reaching the window's engine interface until the window is idle again,
// against a 60 Hz frame (16.7 ms). The simulator runs the cluster program built with DWARF 3;
// the steps start at sum_table. Each turn checks that both views show the new pc.
#include <benchmark/benchmark.h>

#include "bench/debugger/simulator_rig.h"

#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/disassembly_list_view.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_source_editor.h"
#include "ZumoTools/Vistrel/GUI/source_frame.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

struct Rig : kt_bench::SimulatorWindow {
    Rig() : SimulatorWindow(KT_BENCH_SIMULATOR, KT_CODE_VIEWS_PROGRAM, "sum_table")
    {
        if (!engine)
            return;
        const uint64_t at = engine->GetPC(0);
        QObject::connect(view, &DebugEngineInterface::SignalSimStopped, [this](bool stopped) {
            if (stopped && !stopHeard) {
                stopHeard = true;
                stopTime = Clock::now();
            }
        });
        if (!ShowFrame())
            return;
        sources = qobject_cast<SourceWindow*>(frame->OpenWindow("SourceWindow"));
        if (!sources)
            return;
        sources->show();
        sim.Settle(1000);
        code->SlotGoToCurrentPosition();
        sim.Settle(1000);
        ready = sources->VisibleView() && sources->VisibleView()->Editor()->CurrentLine() > 0 &&
                code->View()->List()->IsRealAddressShown(at);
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

int main(int argc, char** argv) { return kt_bench::runThenClose(argc, argv, theRig); }
