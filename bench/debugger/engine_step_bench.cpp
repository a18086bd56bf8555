// Instruction steps through the debug engine against a core served over loopback by the export
// layer's server: each step is the engine's request, the target's run and stop callbacks
// crossing back, and the engine's handling of them on the GUI thread. Beside it, the plain
// remote call rate of the same connection (a pc read), which a step cannot beat. On a shared
// machine the load moves both figures, so one benchmark also takes them in turns, a step then a
// call, and reports both rates, their ratio and the target calls that each step made.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/debugger/stepping_rig.h"
#include "GUI/utils/busy_state.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "debug/zumo/zumo_all_unsupported.h"
#include "outside/hobframework/zumo_server.h"

namespace {

using namespace rezoza;

using namespace stepping_rig;


Rig& rig()
{
    static int argc = 1;
    static char name[8] = "bench";
    static char* argv[2] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    static Rig* r = (static_cast<void>(app), new Rig());
    return *r;
}

void BM_EngineInstructionStep(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state)
        if (!r.Step()) {
            state.SkipWithError("a step did not end");
            break;
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EngineInstructionStep)->UseRealTime();

void BM_RemoteCall(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state)
        benchmark::DoNotOptimize(r.proxy.ZumoGetPC());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RemoteCall)->UseRealTime();

// A step and a pc read in turns, each timed on its own, so that both rates are taken under the
// same load.
struct Turns
{
    using Clock = std::chrono::steady_clock;

    // One turn: step() (false when it failed), then a pc read.
    template <class Step>
    bool Take(Rig& r, Step step)
    {
        const Clock::time_point t0 = Clock::now();
        if (!step())
            return false;
        const Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(r.proxy.ZumoGetPC());
        calling += Clock::now() - t1;
        stepping += t1 - t0;
        ++steps;
        return true;
    }
    // Both rates and their ratio; false when no turn was taken.
    bool Report(benchmark::State& state) const
    {
        if (steps == 0)
            return false;
        const double stepRate = steps / std::chrono::duration<double>(stepping).count();
        const double callRate = steps / std::chrono::duration<double>(calling).count();
        state.counters["steps_per_s"] = stepRate;
        state.counters["calls_per_s"] = callRate;
        state.counters["steps_per_call"] = stepRate / callRate;
        return true;
    }

    Clock::duration stepping{}, calling{};
    uint64_t steps = 0;
};

// Engine steps in turns with pc reads, and the target calls each step made.
void BM_StepBesideRemoteCall(benchmark::State& state)
{
    Rig& r = rig();
    Turns turns;
    uint64_t stepCalls = 0;
    for (auto _ : state) {
        const uint64_t before = r.core.calls;
        if (!turns.Take(r, [&] { return r.Step(); })) {
            state.SkipWithError("a step did not end");
            break;
        }
        stepCalls += r.core.calls - before;
    }
    if (turns.Report(state))
        state.counters["target_calls_per_step"] = double(stepCalls) / double(turns.steps);
}
BENCHMARK(BM_StepBesideRemoteCall)->UseRealTime()->MinTime(2.0);

// Takes the target's callbacks in place of the engine: counts the mode changes, nothing more.
class QuietCallbacks : public ZumoCallbackObj
{
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t* actual, char*) override { *actual = 0; }
    void appliOutput(uint32_t, uint32_t, uint32_t* actual, const char*) override { *actual = 0; }
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override { ++modeChanges; }
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    ZumoReturn_t bypass(uint32_t, const char*, uint32_t, char*) override { return ZUMO_STATUS_CmdNotSupported; }
    ZumoReturn_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return ZUMO_STATUS_CmdNotSupported; }
    void refresh(uint32_t) override {}
    std::atomic<uint64_t> modeChanges{0};
};

// What a step cannot do without, made straight on the connection with no engine: the single
// step (its run and stop callbacks cross on the way), the instruction count that tells the step
// ended, the register values of the stop, and the target's breakpoint list that the engine
// keeps in step with at every stop. In turns with a pc read, like the step above.
void BM_StepCallsWithoutEngine(benchmark::State& state)
{
    Rig& r = rig();
    QuietCallbacks quiet;
    char enable[ZUMO_CB_Length];
    std::memset(enable, 1, sizeof enable);
    r.proxy.ZumoXfaceRemoveCallback(&r.engine->callbacks);
    if (r.proxy.ZumoXfaceAddCallback(&quiet, enable) != ZUMO_STATUS_OK) {
        state.SkipWithError("no callbacks");
        return;
    }
    std::vector<ZumoBptDescription_t> list(100);
    Turns turns;
    for (auto _ : state) {
        const bool done = turns.Take(r, [&] {
            uint64_t count = 0;
            uint32_t n = 0;
            ZumoReg_t pc{};
            return r.proxy.ZumoExecSingleStep(1, 0, 0) == ZUMO_STATUS_OK
                   && r.proxy.ZumoGetInstructionCount(count) == ZUMO_STATUS_OK
                   && r.proxy.ZumoRegRead(1, &pc, &n, 1) == ZUMO_STATUS_OK
                   && r.proxy.ZumoBptGetList(0, 100, &n, list.data()) == ZUMO_STATUS_OK;
        });
        if (!done) {
            state.SkipWithError("a call failed");
            break;
        }
    }
    r.proxy.ZumoXfaceRemoveCallback(&quiet);
    r.proxy.ZumoXfaceAddCallback(&r.engine->callbacks, enable);
    if (turns.Report(state))
        state.counters["mode_changes_per_step"] = double(quiet.modeChanges) / double(turns.steps);
}
BENCHMARK(BM_StepCallsWithoutEngine)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
