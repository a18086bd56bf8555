// What watch expressions cost: a mix of registers, memory reads, members through pointers,
// array elements and casts parsed and evaluated by the debug engine over a stopped host program
// (a core file behind a real debug adapter); trees prepared once and evaluated again; 200 watch
// rows re-evaluated after a step over loopback through the export layer's server, beside a
// 60 Hz frame (16.7 ms). Beside them gdb -batch printing the same expressions on the same core,
// started afresh as a user would run it. Heap allocations per numeric operation are counted.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/debugger/core_file_rig.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/evaluator/evaluator.h"
#include "ZumoTools/Vistrel/evaluator/expressions.h"
#include "loaders/object_loader.h"
#include "outside/hobframework/zumo_server.h"
#include "tests/debugger/dwarf/core_file_target.h"

namespace {

std::atomic<uint64_t> allocations{0};

} // namespace

void* operator new(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace {

using ExpressionEvaluator::Expression;

using kt_bench::run;

const char kProgram[] = R"(struct inner { int b; short c[3]; };
struct outer { char tag; struct inner *a; struct inner in; unsigned char u; double d; };
struct inner g_inner = {42, {1, -2, 3}};
struct outer g_outer = {'Q', &g_inner, {7, {8, 9, -10}}, 250, -2.25};
struct outer *g_op = &g_outer;
int g_arr[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
int *g_ptr = &g_arr[3];
unsigned long long g_u64 = 0x8000000000000001ull;
volatile int sink;
int main(void)
{
  sink = g_inner.b; /* stop here */
  return sink;
}
)";

// Ours and gdb's spelling of each expression of the mix.
struct Mixed {
    const char* ours;
    const char* gdb;
};
const Mixed kMix[] = {
    {"$rip", "$rip"},
    {"$rsp + 16", "$rsp + 16"},
    {"$rax & 0xFF", "$rax & 0xFF"},
    {"g_op->a->b", "g_op->a->b"},
    {"g_op->in.c[2] * 3", "g_op->in.c[2] * 3"},
    {"g_outer.u + 1", "g_outer.u + 1"},
    {"g_arr[7] - g_arr[2]", "g_arr[7] - g_arr[2]"},
    {"*g_ptr", "*g_ptr"},
    {"*(g_ptr + 2)", "*(g_ptr + 2)"},
    {"(QoU8)g_u64", "(unsigned char)g_u64"},
    {"(QoS32)g_outer.d", "(int)g_outer.d"},
    {"sizeof g_outer", "sizeof(g_outer)"},
    {"&g_inner", "&g_inner"},
};
// Trees without variables: registers, memory and arithmetic.
const char* const kPlain[] = {"$rip", "$rsp + 16", "($rax & 0xFF) << 2", "(QoU16)$rbx", "$rcx > 3 ? 1 : 2",
                              "*(QoU32 *)memory:0x400000", "-$rdx / 3"};

struct Rig : kt_bench::CoreFileRig
{
    Rig() : CoreFileRig("prog", kProgram) {}
};

Rig& rig()
{
    static Rig r;
    return r;
}

// Texts that are not a value: a failure in the mix spoils the comparison.
bool Failed(const std::string& text)
{
    return text.find("not") != std::string::npos || text.find("rror") != std::string::npos ||
           text.find("Exception") != std::string::npos;
}

void BM_ParseAndEvaluate(benchmark::State& state)
{
    Rig& r = rig();
    const size_t count = sizeof kMix / sizeof kMix[0];
    for (auto _ : state) {
        r.local->InvalidateTargetCaches();
        for (const Mixed& m : kMix) {
            std::unique_ptr<Expression> tree(r.local->ParseExpression(m.ours));
            const std::string text = r.local->EvaluateExpressionText(tree.get(), r.localView, 0);
            if (Failed(text)) {
                state.SkipWithError((std::string(m.ours) + ": " + text).c_str());
                return;
            }
        }
    }
    state.counters["expressions_per_s"] =
        benchmark::Counter(static_cast<double>(count * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseAndEvaluate)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PreparedWithoutVariables(benchmark::State& state)
{
    Rig& r = rig();
    std::vector<std::unique_ptr<Expression>> trees;
    for (const char* text : kPlain)
        trees.emplace_back(r.local->ParseExpression(text));
    for (auto& tree : trees)
        r.local->EvaluateExpressionText(tree.get(), r.localView, 0);
    for (auto _ : state)
        for (auto& tree : trees)
            benchmark::DoNotOptimize(r.local->EvaluateExpressionText(tree.get(), r.localView, 0));
    state.counters["expressions_per_s"] = benchmark::Counter(static_cast<double>(trees.size() * state.iterations()),
                                                             benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreparedWithoutVariables)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 200 watch rows of the mix, prepared once, re-evaluated after each step (the engine's copies
// of the target, its read cache included, are stale): in process, and over loopback where every
// read that reaches the target is a round trip.
// Argument 0: the mix; 1: the trees without variables (registers, memory, arithmetic).
void WatchRows(benchmark::State& state, DebugEngine& engine, DebugEngineInterface* view)
{
    std::vector<std::unique_ptr<Expression>> rows;
    const size_t plain = sizeof kPlain / sizeof kPlain[0], mixed = sizeof kMix / sizeof kMix[0];
    for (size_t i = 0; rows.size() < 200; ++i)
        rows.emplace_back(engine.ParseExpression(state.range(0) ? kPlain[i % plain] : kMix[i % mixed].ours));
    for (auto& row : rows)
        engine.EvaluateExpressionText(row.get(), view, 0);
    TargetReadCache* cache = engine.ReadCache();
    const uint64_t trips = cache ? cache->ForwardedReads() : 0;
    for (auto _ : state) {
        engine.InvalidateTargetCaches();
        for (auto& row : rows)
            benchmark::DoNotOptimize(engine.EvaluateExpressionText(row.get(), view, 0));
    }
    // Memory reads that reached the target in one refresh, the rest served by the read cache.
    if (cache && state.iterations())
        state.counters["target_reads"] =
            static_cast<double>(cache->ForwardedReads() - trips) / static_cast<double>(state.iterations());
    state.counters["rows"] = 200;
    state.counters["frame_ms"] = 16.7;
}
void BM_WatchRowsAfterStepInProcess(benchmark::State& state)
{
    WatchRows(state, *rig().local, rig().localView);
}
BENCHMARK(BM_WatchRowsAfterStepInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_WatchRowsAfterStepOverLoopback(benchmark::State& state)
{
    WatchRows(state, *rig().remote, rig().remoteView);
}
BENCHMARK(BM_WatchRowsAfterStepOverLoopback)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Heap allocations of one evaluation of a prepared numeric operation of two constants.
void BM_AllocationsPerNumericOperation(benchmark::State& state)
{
    Rig& r = rig();
    std::unique_ptr<Expression> tree(r.local->ParseExpression("3 * 4"));
    r.local->EvaluateExpressionText(tree.get(), r.localView, 0);
    uint64_t counted = 0;
    for (auto _ : state) {
        const uint64_t before = allocations.load();
        benchmark::DoNotOptimize(tree->GetValue(nullptr));
        counted += allocations.load() - before;
    }
    state.counters["allocations"] = static_cast<double>(counted) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AllocationsPerNumericOperation);

// gdb started on the same core, printing the same mix, as a user would ask it.
void BM_GdbPrint(benchmark::State& state)
{
    Rig& r = rig();
    std::string command = "cd " + r.dir + " && gdb -nx -batch";
    for (const Mixed& m : kMix)
        command += " -ex 'print " + std::string(m.gdb) + "'";
    command += " ./prog prog.core 2>/dev/null";
    size_t lines = 0;
    for (auto _ : state) {
        const std::string out = run(command);
        lines = 0;
        for (char c : out)
            lines += c == '\n';
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["expressions_per_s"] =
        benchmark::Counter(static_cast<double>((sizeof kMix / sizeof kMix[0]) * state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GdbPrint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
