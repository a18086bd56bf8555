// The data views refreshed after a step, over loopback and in process: every register group's
// view, the local variables window over 100 locals and a watch view of 200 rows, against a 60 Hz
// frame (16.7 ms); beside them, the same engine reads without the views (register values, the
// local variable list, the 200 watch expressions), in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidgetItemIterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/debugger/core_file_rig.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/register_view.h"
#include "ZumoTools/Vistrel/GUI/variables_window.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "ZumoTools/Vistrel/evaluator/expressions.h"
#include "loaders/object_loader.h"
#include "outside/hobframework/zumo_server.h"
#include "tests/debugger/dwarf/core_file_target.h"

using ExpressionEvaluator::Expression;

namespace {

// A function with 100 int locals, stopped after it set them.
std::string Program()
{
    std::string body;
    for (int i = 0; i < 100; ++i)
        body += "  volatile int l" + std::to_string(i) + " = " + std::to_string(i * 3) + ";\n";
    std::string sum = "l0";
    for (int i = 1; i < 100; ++i)
        sum += " + l" + std::to_string(i);
    return "volatile int sink;\n__attribute__((noinline)) int many(void)\n{\n" + body + "  sink = " + sum +
           "; /* stop here */\n  return sink;\n}\nint main(void) { return many() & 1; }\n";
}

QApplication* MakeApplication()
{
    static int argc = 1;
    static char name[] = "bench_data_views";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
}

struct Rig {
    QApplication* app = MakeApplication(); // before the engines
    kt_bench::CoreFileRig files{"data_views", Program()};
};

Rig& TheRig()
{
    static Rig* rig = new Rig;
    return *rig;
}

std::vector<std::string> Expressions()
{
    std::vector<std::string> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back(i % 2 ? "l" + std::to_string(i % 100) + " * 2 + 1" : "l" + std::to_string(i % 100));
    return rows;
}

// Every cell text, as painting the views would ask for them.
size_t ReadTexts(QTreeWidget* tree, int columns)
{
    size_t bytes = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        for (int c = 0; c < columns; ++c)
            bytes += static_cast<size_t>((*it)->text(c).size());
    return bytes;
}

void Views(benchmark::State& state, DebugEngine& engine, DebugEngineInterface* view)
{
    RegisterWindow registers;
    registers.SetDebugEngine(view);
    LocalVariablesWindow locals;
    locals.SetDebugEngine(view);
    WatchView watch;
    watch.SetDebugEngine(view);
    std::string text;
    for (const std::string& e : Expressions())
        text += "EvaluatorItem \"Evaluator Item\" ( expression = \"" + e + "\"; );\n";
    watch.InsertText(QString::fromStdString(text), nullptr);
    if (locals.topLevelItemCount() != 100 || watch.topLevelItemCount() != 201)
        state.SkipWithError("the stop does not show 100 locals and 200 watches");
    for (auto _ : state) {
        engine.InvalidateTargetCaches();
        for (RegisterView* v : registers.Views())
            benchmark::DoNotOptimize(ReadTexts(v, 2));
        locals.SlotUpdate();
        benchmark::DoNotOptimize(ReadTexts(&locals, 3));
        watch.SlotUpdate();
        benchmark::DoNotOptimize(ReadTexts(&watch, 2));
    }
    state.counters["locals"] = 100;
    state.counters["watches"] = 200;
    state.counters["frame_ms"] = 16.7;
}

void EngineReads(benchmark::State& state, DebugEngine& engine, DebugEngineInterface* view)
{
    std::vector<std::unique_ptr<Expression>> rows;
    for (const std::string& e : Expressions())
        rows.emplace_back(engine.ParseExpression(e));
    for (auto _ : state) {
        engine.InvalidateTargetCaches();
        for (size_t g = 0; g < engine.GetNumRegisterGroups(); ++g)
            for (size_t r = 0; r < engine.GetRegisterGroup(g)->numRegsInGroup; ++r)
                if (RegisterInfo* info = engine.GetRegisterInfoInGroup(g, r))
                    benchmark::DoNotOptimize(info->GetValue());
        VariableList list;
        engine.GetLocalVariables(view, list, false, view->GetPC());
        benchmark::DoNotOptimize(list.size());
        for (auto& row : rows)
            benchmark::DoNotOptimize(engine.EvaluateExpressionText(row.get(), view, 0));
    }
    state.counters["locals"] = 100;
    state.counters["watches"] = 200;
    state.counters["frame_ms"] = 16.7;
}

void BM_DataViewsAfterStepOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    Views(state, *rig.files.remote, rig.files.remoteView);
}
BENCHMARK(BM_DataViewsAfterStepOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineReadsAfterStepOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    EngineReads(state, *rig.files.remote, rig.files.remoteView);
}
BENCHMARK(BM_EngineReadsAfterStepOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataViewsAfterStepInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    Views(state, *rig.files.local, rig.files.localView);
}
BENCHMARK(BM_DataViewsAfterStepInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineReadsAfterStepInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    EngineReads(state, *rig.files.local, rig.files.localView);
}
BENCHMARK(BM_EngineReadsAfterStepInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
