// What the variable views cost at a stop: a function's 100 locals and arguments, 1,000 globals
// and the first thousand elements of a 10^6-element array, read and rendered by the debug engine
// from a stopped host program (a core file behind a real debug adapter), in process and over
// loopback through the export layer's server. A 60 Hz frame is 16.7 ms. Beside it, gdb's own
// "info locals" on the same core, started afresh each time as a user would run it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/debugger/core_file_rig.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/variables.h"
#include "loaders/object_loader.h"
#include "outside/hobframework/zumo_server.h"
#include "tests/debugger/dwarf/core_file_target.h"

namespace {

using kt_bench::run;

// The program: 1,000 initialised globals, a 10^6-character array, and a function with four
// arguments and 96 locals, stopped after it has set them (built at -O0: all live in memory).
std::string programText()
{
    std::string c = "volatile int sink;\nchar big[1000000];\n";
    for (int i = 0; i < 1000; ++i)
        c += "int g" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    c += "__attribute__((noinline)) int many(int a0, int a1, int a2, int a3)\n{\n";
    for (int i = 0; i < 96; ++i)
        c += "  int l" + std::to_string(i) + " = a" + std::to_string(i % 4) + " + " + std::to_string(i) + ";\n";
    c += "  sink = l0 + l95; /* stop here */\n  return sink;\n}\n";
    c += "int main(void)\n{\n  big[1] = 'x';\n  return many(1, 2, 3, 4) + g999;\n}\n";
    return c;
}

struct Rig : kt_bench::CoreFileRig
{
    Rig() : CoreFileRig("many", programText()) {}
    // One stop as the views see it: registers read afresh, the locals, the globals, the array's
    // first chunk. Returns the number of nodes rendered.
    // parts: 1 locals, 2 globals, 4 the array's chunk.
    static size_t Render(DebugEngine& engine, DebugEngineInterface* view, int parts = 7)
    {
        engine.InvalidateTargetCaches();
        view->SetCallStackLevel(view->GetPC(), 0);
        VariableList locals, globals;
        if (parts & 1)
            engine.GetLocalVariables(view, locals, false, view->GetPC());
        if (parts & 6)
            engine.GetGlobalVariables(view, globals, false, view->GetPC());
        if (!(parts & 2))
            globals.erase(std::remove_if(globals.begin(), globals.end(), [](const VariableRef& g) { return g->name != "big"; }),
                          globals.end());
        size_t nodes = locals.size() + globals.size();
        for (const VariableRef& g : globals)
            if (g->name == "big" && (parts & 4)) {
                view->GetVariables().ExpandNode(*g, false);
                nodes += g->children.size();
            }
        return nodes;
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

void report(benchmark::State& state, size_t nodes)
{
    // The time column is the cost of one stop; a 60 Hz frame beside it.
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["frame_ms"] = 16.7;
}

void BM_StopVariablesInProcess(benchmark::State& state)
{
    Rig& r = rig();
    size_t nodes = 0;
    for (auto _ : state)
        nodes = Rig::Render(*r.local, r.localView);
    if (nodes < 1000 + 100 + 1000)
        state.SkipWithError("too few variables rendered");
    report(state, nodes);
}
BENCHMARK(BM_StopVariablesInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StopVariablesOverLoopback(benchmark::State& state)
{
    Rig& r = rig();
    size_t nodes = 0;
    for (auto _ : state)
        nodes = Rig::Render(*r.remote, r.remoteView);
    if (nodes < 1000 + 100 + 1000)
        state.SkipWithError("too few variables rendered");
    report(state, nodes);
}
BENCHMARK(BM_StopVariablesOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of a stop over loopback: 1 the locals, 2 the globals, 4 the array's chunk.
void BM_StopPartOverLoopback(benchmark::State& state)
{
    Rig& r = rig();
    size_t nodes = 0;
    for (auto _ : state)
        nodes = Rig::Render(*r.remote, r.remoteView, static_cast<int>(state.range(0)));
    report(state, nodes);
}
BENCHMARK(BM_StopPartOverLoopback)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// gdb started on the same core for its "info locals", as a user would ask it.
void BM_GdbInfoLocals(benchmark::State& state)
{
    Rig& r = rig();
    size_t lines = 0;
    for (auto _ : state) {
        const std::string out =
            run("cd " + r.dir + " && gdb -nx -batch -ex 'info locals' ./many many.core 2>/dev/null");
        lines = 0;
        for (char c : out)
            lines += c == '\n';
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_GdbInfoLocals)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
