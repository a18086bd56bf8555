// The call stack window at 200 frames and a pipeline table of 12 stage windows refreshed after a
// step, over loopback and in process, against a 60 Hz frame (16.7 ms); beside them, the engine's
// own unwinding and the stage field reads without the views, in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidgetItemIterator>
#include <memory>
#include <string>

#include "bench/debugger/core_file_rig.h"
#include "ZumoTools/Vistrel/GUI/call_stack_window.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/pipeline_detail_list_view.h"
#include "ZumoTools/Vistrel/GUI/pipeline_table.h"
#include "ZumoTools/Vistrel/GUI/pipeline_window.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/target_read_cache.h"
#include "outside/hobframework/zumo_server.h"
#include "tests/tools/zumo_test_core.h"

namespace {

// A recursion 250 calls deep: the call stack stops at its 200 frames.
const char kProgram[] = R"(volatile int sink;
__attribute__((noinline)) int walk(int depth)
{
  if (depth > 0)
    return walk(depth - 1) + 1;
  sink = depth; /* stop here */
  return sink;
}
int main(void) { return walk(250) & 1; }
)";

QApplication* MakeApplication()
{
    // QApplication takes argc by reference and keeps using it and argv for its whole life, so all
    // three are static rather than locals of this function.
    static int argc = 1;
    static char name[] = "bench_code_views";
    static char* argv[] = {name, nullptr};
    // Qt picks its platform plugin while the application object is constructed, so this must come
    // first; offscreen lets the widgets work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
}

// A test core with 12 pipeline stages, in process and served over loopback.
struct PipelineRig {
    struct Owner : hob::zumo_server_owner {
        void end_simulation() override {}
    };
    // Builds one core and two engines over it: local calls the core's adapter directly, remote
    // reaches the same adapter through proxy and server. The core must exist before either, and
    // the server must be listening before the proxy connects.
    PipelineRig()
    {
        kt_test::ZumoTestCore::Options o;
        // PipelineTableRefresh checks for this count, and the stages counters repeat it as a
        // constant; change them together.
        o.stages = 12;
        core.reset(new kt_test::ZumoTestCore("top.cpu0", nullptr, o));
        core->pc = 0x400;
        core->updatePipeline();
        local.reset(new DebugEngine(nullptr, "top.cpu0"));
        local->SetZumo(&core->adapter());
        localView = local->CreateInterface();
        hob::zumo_server_target t;
        t.instance_name = "top.cpu0";
        t.zumo = &core->adapter();
        t.info = rezoza::ZumoTargetInfo_t(0, "TestCore", "top.cpu0", "1.0", "a test core", "Core", 0, true, 0, "bench", 0,
                                          "", false);
        hob::zumo_server_options options;
        // Port 0 lets the system choose a free port, so the real number is known only from
        // server->port() after start.
        options.first_port = options.last_port = 0;
        server.reset(new hob::zumo_server(options, {t}, &owner));
        std::string error;
        // The || keeps the order: the proxy tries to connect only once start has succeeded. Either
        // failure aborts the whole program, since no loopback benchmark could run.
        if (!server->start(&error) || !proxy.Initialize(static_cast<uint32_t>(server->port()), "127.0.0.1", "top.cpu0"))
            std::abort();
        proxy.AnnounceVersion();
        remote.reset(new DebugEngine(nullptr, "top.cpu0"));
        remote->connectedToSimulation = true;
        remote->SetZumo(&proxy);
        remoteView = remote->CreateInterface();
    }
    ~PipelineRig()
    {
        // Detach the engine while the proxy is still alive. Members are destroyed in reverse
        // order, so proxy goes before remote, which would otherwise be left holding a pointer to
        // it.
        remote->SetZumo(nullptr);
        server->stop();
    }
    std::unique_ptr<kt_test::ZumoTestCore> core;
    std::unique_ptr<DebugEngine> local, remote;
    DebugEngineInterface* localView = nullptr;
    DebugEngineInterface* remoteView = nullptr;
    Owner owner;
    std::unique_ptr<hob::zumo_server> server;
    ZDIClientEnh proxy;
};

// Members are constructed in the order they stand here, so moving app down would build the engines
// before the application exists.
struct Rig {
    QApplication* app = MakeApplication(); // before the engines
    kt_bench::CoreFileRig files{"code_views", kProgram};
    PipelineRig pipeline;
};

// One rig serves all the benchmarks. It is built on the first call, which each benchmark makes
// before its timing loop, so set-up is not measured. It is never deleted, so no engine or Qt
// teardown runs at exit.
Rig& TheRig()
{
    static Rig* rig = new Rig;
    return *rig;
}

// Memory reads that reached the target per iteration, from the count at the start.
double ReadsPerIteration(const benchmark::State& state, DebugEngine& engine, uint64_t before)
{
    // The count only grows over the engine's life, so the starting value is subtracted: from 200
    // to 1200 over 100 iterations gives 10. Without a cache or iterations the result is 0.
    TargetReadCache* cache = engine.ReadCache();
    return cache && state.iterations() ? double(cache->ForwardedReads() - before) / double(state.iterations()) : 0;
}

uint64_t ReadsSoFar(DebugEngine& engine)
{
    TargetReadCache* cache = engine.ReadCache();
    return cache ? cache->ForwardedReads() : 0;
}

// Every cell text, as painting the views would ask for them.
size_t ReadTexts(QTreeWidget* tree, int columns)
{
    // The sum gives the caller a value to pass to DoNotOptimize, so the text reads cannot be
    // dropped as unused. The iterator also visits child items, not just the top level.
    size_t bytes = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        for (int c = 0; c < columns; ++c)
            bytes += static_cast<size_t>((*it)->text(c).size());
    return bytes;
}

// Times the window's whole refresh: dropping the cached target state stands in for a step, then
// the window updates and its texts are read. EngineUnwinding does the same without the window, so
// the difference between them is the view's own cost.
void CallStackWindowRefresh(benchmark::State& state, DebugEngine& engine, DebugEngineInterface* view)
{
    CallStackWindow window;
    window.SetDebugEngine(view);
    // After SkipWithError the loop below runs no iterations, and the benchmark is reported as an
    // error instead of a time for too short a stack.
    if (window.topLevelItemCount() < 200)
        state.SkipWithError("the stop does not show 200 frames");
    // Taken after SetDebugEngine, so reads made while the window first filled are not counted.
    const uint64_t before = ReadsSoFar(engine);
    for (auto _ : state) {
        engine.InvalidateTargetCaches();
        window.SlotUpdate();
        benchmark::DoNotOptimize(ReadTexts(&window, 4));
    }
    state.counters["frames"] = window.topLevelItemCount();
    state.counters["memory_reads"] = ReadsPerIteration(state, engine, before);
    // 1000 / 60 ms, reported beside the measured time for comparison; nothing here fails when a
    // refresh takes longer.
    state.counters["frame_ms"] = 16.7;
}

void EngineUnwinding(benchmark::State& state, DebugEngine& engine, DebugEngineInterface* view)
{
    size_t frames = 0;
    const uint64_t before = ReadsSoFar(engine);
    for (auto _ : state) {
        // Inside the loop on purpose: without it, later iterations could be answered from the
        // caches and would not show the cost after a step.
        engine.InvalidateTargetCaches();
        frames = view->GetCallStackWithSource().size();
        benchmark::DoNotOptimize(frames);
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["memory_reads"] = ReadsPerIteration(state, engine, before);
    state.counters["frame_ms"] = 16.7;
}

// The table is built once, outside the timing; each iteration refreshes only the detail list of
// each stage window. One invalidation covers all 12 windows, as one step would.
void PipelineTableRefresh(benchmark::State& state, DebugEngine& engine, DebugEngineInterface* view)
{
    PipelineTable table(0, 0, nullptr, "PipelineTable");
    table.SetDebugEngine(view);
    if (table.CountWindows() != 12)
        state.SkipWithError("the table does not show 12 stages");
    for (auto _ : state) {
        engine.InvalidateTargetCaches();
        size_t bytes = 0;
        for (int r = 0; r < table.rowCount(); ++r)
            for (int c = 0; c < table.columnCount(); ++c)
                if (PipelineWindow* w = table.WindowAt(r, c)) {
                    // WindowAt may give null for a grid cell without a stage, so such cells are
                    // passed over.
                    w->DetailList()->SlotUpdate();
                    bytes += ReadTexts(w->DetailList(), 2);
                }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["stages"] = 12;
    state.counters["frame_ms"] = 16.7;
}

// The baseline for PipelineTableRefresh: the same engine's stage fields turned into value strings
// with no widgets involved. Field ids that have no register are skipped.
void EngineStageReads(benchmark::State& state, DebugEngine& engine)
{
    for (auto _ : state) {
        engine.InvalidateTargetCaches();
        for (StageInfo* s : engine.stages)
            for (uint32_t id : s->fields)
                if (RegisterInfo* r = engine.FindRegisterInfo(id))
                    benchmark::DoNotOptimize(r->GetValueString(0));
    }
    state.counters["stages"] = 12;
    state.counters["frame_ms"] = 16.7;
}

void BM_CallStackWindowAfterStepOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    CallStackWindowRefresh(state, *rig.files.remote, rig.files.remoteView);
}
// Real time, because by default the library goes by the CPU time of the benchmark's thread, which
// would leave out the time spent waiting for replies over the socket.
BENCHMARK(BM_CallStackWindowAfterStepOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineUnwindingAfterStepOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    EngineUnwinding(state, *rig.files.remote, rig.files.remoteView);
}
BENCHMARK(BM_EngineUnwindingAfterStepOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CallStackWindowAfterStepInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    CallStackWindowRefresh(state, *rig.files.local, rig.files.localView);
}
// Real time here too, so the in-process figures compare directly with the loopback ones.
BENCHMARK(BM_CallStackWindowAfterStepInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineUnwindingAfterStepInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    EngineUnwinding(state, *rig.files.local, rig.files.localView);
}
BENCHMARK(BM_EngineUnwindingAfterStepInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Uses the pipeline rig's own core and server, separate from the core file rig behind the call
// stack benchmarks.
void BM_PipelineTableAfterStepOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    PipelineTableRefresh(state, *rig.pipeline.remote, rig.pipeline.remoteView);
}
BENCHMARK(BM_PipelineTableAfterStepOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineStageReadsAfterStepOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    EngineStageReads(state, *rig.pipeline.remote);
}
BENCHMARK(BM_EngineStageReadsAfterStepOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipelineTableAfterStepInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    PipelineTableRefresh(state, *rig.pipeline.local, rig.pipeline.localView);
}
BENCHMARK(BM_PipelineTableAfterStepInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineStageReadsAfterStepInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    EngineStageReads(state, *rig.pipeline.local);
}
BENCHMARK(BM_EngineStageReadsAfterStepInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
