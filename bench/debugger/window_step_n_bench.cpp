// "i Step n" of 1,000 instructions on our simulator's first core over loopback, from a main window
// that shows its default windows and a register, a memory (over addresses nothing answers), a
// disassembly, a source and a call stack window, beside in turns: the same engine stepping 1,000
// instructions with the window detached (the engine alone), and gdb-multiarch's `stepi 1000` on
// the same ELF against qemu's bare machine (RAM from address 0, where the program is linked)
// through its gdb stub. All three start in the program's endless loop `hold`. Each window turn
// checks that the engine's instruction count moved by 1,000 and that the disassembly shows the
// final pc. Reported: the three times of 1,000 steps, the window over the engine alone (rate) and
// the window's time over gdb's, the views' stop refreshes per step and the target calls.
#include <benchmark/benchmark.h>

#include "bench/debugger/simulator_rig.h"

#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/disassembly_list_view.h"
#include "ZumoTools/Vistrel/GUI/memory_window.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kSteps = 1000;

// gdb's own clock around `stepi 1000` once the core is in hold, its stack set as the program's
// start would set it; the seconds and the final pc, or a negative time when gdb did not step.
const char kGdbScript[] = R"(import gdb, time
gdb.execute("target remote | qemu-system-riscv64 -M none -cpu rv64 -m 2M -nodefaults -display none -S -gdb stdio -monitor none -serial none")
gdb.execute("load", to_string=True)
gdb.execute("set $sp = (unsigned long)&stack + 2048")
gdb.execute("set $a0 = 31")
gdb.execute("set $pc = hold")
t0 = time.monotonic()
gdb.execute("stepi 1000", to_string=True)
t1 = time.monotonic()
print("STEPI %.6f %x" % (t1 - t0, gdb.selected_frame().pc()))
gdb.execute("kill")
)";

double GdbStepiSeconds(const QString& dir)
{
    const std::string script = (dir + "/stepi.py").toStdString();
    {
        QFile f(QString::fromStdString(script));
        if (!f.open(QIODevice::WriteOnly))
            return -1;
        f.write(kGdbScript);
    }
    const std::string out =
        kt_bench::run("gdb-multiarch -nx -batch -x '" + script + "' '" + std::string(KT_STEP_N_PROGRAM) + "' 2>&1");
    const size_t at = out.find("STEPI ");
    return at == std::string::npos ? -1 : std::strtod(out.c_str() + at + 6, nullptr);
}

struct Rig : kt_bench::SimulatorWindow {
    Rig() : SimulatorWindow(KT_BENCH_SIMULATOR, KT_STEP_N_PROGRAM, "hold")
    {
        if (!engine)
            return;
        const uint64_t at = engine->GetPC(0);
        QObject::connect(view, &DebugEngineInterface::SignalSimStopped, [this](bool stopped) {
            if (stopped) {
                ++stops;
                lastStop = Clock::now();
            }
        });
        if (!ShowFrame())
            return;
        QWidget* sources = frame->OpenWindow("SourceWindow");
        QWidget* registers = frame->OpenWindow("RegisterWindow");
        QWidget* calls = frame->OpenWindow("CallStackWindow");
        auto* memory = qobject_cast<MemoryWindow*>(frame->OpenWindow("MemoryWindow"));
        stepN = frame->findChild<QAction*>("actionControlInstStepN");
        if (!sources || !registers || !calls || !memory || !stepN || !frame->StepCountEdit())
            return;
        for (QWidget* w : {sources, registers, calls, static_cast<QWidget*>(memory)})
            w->show();
        sim.Settle(1000);
        if (memory->AddressEdit()) {
            memory->AddressEdit()->setText("0x7000000000"); // nothing of the platform answers there
            memory->SlotAddressEntered();
        }
        frame->StepCountEdit()->setText(QString::number(kSteps));
        code->SlotGoToCurrentPosition();
        sim.Settle(1000);
        ready = code->View()->List()->IsRealAddressShown(at);
    }
    // Waits for the step to end: the engine idle with the count moved on by kSteps.
    bool WaitForSteps(uint64_t before)
    {
        for (long spin = 0; spin < 100000000; ++spin) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
            if (Idle() && engine->GetInstructionCount(nullptr) >= before + kSteps) {
                Flush();
                return engine->GetInstructionCount(nullptr) == before + kSteps;
            }
        }
        return false;
    }
    // The window's step, from the command to the views idle at the final pc.
    bool WindowStep(Clock::duration& took, Clock::duration& refresh)
    {
        const uint64_t before = engine->GetInstructionCount(nullptr);
        const Clock::time_point t0 = Clock::now();
        if (!stepN->isEnabled())
            return false;
        stepN->trigger();
        if (!WaitForSteps(before))
            return false;
        const Clock::time_point t1 = Clock::now();
        took = t1 - t0;
        refresh = t1 - lastStop;
        const uint64_t pc = engine->GetPC(0);
        return code->View()->List()->ColouredPC() == pc && code->View()->List()->IsRealAddressShown(pc);
    }
    // The same step with the window detached; its views are bound again afterwards, untimed.
    bool EngineStep(Clock::duration& took)
    {
        frame->SetDebugEngineInterface(nullptr);
        Flush();
        const uint64_t before = engine->GetInstructionCount(nullptr);
        const Clock::time_point t0 = Clock::now();
        engine->StepNInstructions(kSteps);
        const bool stepped = WaitForSteps(before);
        took = Clock::now() - t0;
        frame->SetDebugEngineInterface(view);
        sim.Settle(1000);
        return stepped;
    }

    QAction* stepN = nullptr;
    uint64_t stops = 0; // stops the window's views were told of
    Clock::time_point lastStop;
    bool ready = false;
};

Rig* theRig = nullptr;

void BM_WindowStepNBesideEngineAndGdb(benchmark::State& state)
{
    if (!theRig)
        theRig = new Rig;
    Rig& r = *theRig;
    if (!r.ready) {
        state.SkipWithError("the simulator did not stop in hold with the window's views showing it");
        return;
    }
    if (!r.sim.config.isValid() || GdbStepiSeconds(r.sim.config.path()) < 0) {
        state.SkipWithError("gdb-multiarch did not step the program under qemu-system-riscv64");
        return;
    }
    Clock::duration windowTime{}, engineTime{}, refreshTime{};
    double gdbSeconds = 0;
    uint64_t turns = 0, windowStops = 0;
    for (auto _ : state) {
        Clock::duration w{}, e{}, refresh{};
        const uint64_t stopsBefore = r.stops;
        if (!r.WindowStep(w, refresh)) {
            state.SkipWithError("the window's step did not end 1,000 instructions on with the views at the pc");
            break;
        }
        windowStops += r.stops - stopsBefore;
        if (!r.EngineStep(e)) {
            state.SkipWithError("the engine's step did not end 1,000 instructions on");
            break;
        }
        const double g = GdbStepiSeconds(r.sim.config.path());
        if (g < 0) {
            state.SkipWithError("gdb-multiarch's stepi 1000 did not end");
            break;
        }
        windowTime += w;
        refreshTime += refresh;
        engineTime += e;
        gdbSeconds += g;
        ++turns;
    }
    if (turns == 0)
        return;
    auto seconds = [turns](Clock::duration d) { return std::chrono::duration<double>(d).count() / double(turns); };
    const double window = seconds(windowTime), engine = seconds(engineTime), gdb = gdbSeconds / double(turns);
    state.counters["window_s"] = window;
    state.counters["engine_only_s"] = engine;
    state.counters["gdb_stepi_s"] = gdb;
    state.counters["window_per_engine_only"] = engine / window; // the rates' ratio
    state.counters["window_time_per_gdb"] = window / gdb;
    state.counters["view_stops_per_step"] = double(windowStops) / double(turns);
    // From the last stop the views heard of until the window is idle at the final state.
    state.counters["final_refresh_ms"] = 1e3 * seconds(refreshTime);
}
BENCHMARK(BM_WindowStepNBesideEngineAndGdb)->UseRealTime()->Iterations(5)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) { return kt_bench::runThenClose(argc, argv, theRig); }
