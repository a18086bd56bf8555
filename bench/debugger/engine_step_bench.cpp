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

#include "GUI/utils/busy_state.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "debug/zumo/zumo_all_unsupported.h"
#include "outside/hobframework/zumo_server.h"

namespace {

using namespace rezoza;

// A core whose every instruction step moves the pc on by four and reports the run and the stop.
class SteppingCore : public ZumoAllUnsupported
{
public:
    ZumoReturn_t ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f) override
    {
        std::memset(static_cast<void*>(f), 0, sizeof *f);
        std::strcpy(f->targetName, "SteppingCore");
        f->nrRegisterGroups = 1;
        f->nPCRegNum = 0;
        f->nrOfHWThreads = 1;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoXfaceAddCallback(ZumoCallbackObj* c, const char*) override
    {
        callback = c;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoXfaceRemoveCallback(ZumoCallbackObj*) override
    {
        callback = nullptr;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoExecGetMode(uint32_t* mode) override
    {
        ++calls;
        *mode = ZUMO_EXECMODE_Stop;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoExecSingleStep(uint32_t count, int8_t, int8_t) override
    {
        ++calls;
        pc += 4ull * count;
        instructions += count;
        if (ZumoCallbackObj* c = callback.load()) {
            c->modeChange(ZUMO_EXECMODE_Run, 0);
            c->modeChange(ZUMO_EXECMODE_Stop, 0);
        }
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoGetInstructionCount(uint64_t& count) override
    {
        ++calls;
        count = instructions;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual, ZumoRegGroup_t* g) override
    {
        *actual = 0;
        if (index == 0 && desired > 0) {
            std::memset(static_cast<void*>(g), 0, sizeof *g);
            std::strcpy(g->name, "Core");
            g->numRegsInGroup = 1;
            *actual = 1;
        }
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegGetMap(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual, ZumoRegInfo_t* r) override
    {
        *actual = 0;
        if (start == 0 && desired > 0) {
            std::memset(static_cast<void*>(r), 0, sizeof *r);
            std::strcpy(r->name, "PC");
            r->bitsWide = 64;
            r->display = ZUMO_REGTYPE_PC;
            r->dwarfIndex = -1;
            *actual = 1;
        }
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegRead(uint32_t count, ZumoReg_t* regs, uint32_t* read, int8_t) override
    {
        ++calls;
        for (uint32_t i = 0; i < count; ++i) {
            std::memset(regs[i].bytes, 0, sizeof regs[i].bytes);
            const uint64_t v = pc;
            std::memcpy(regs[i].bytes, &v, 8);
        }
        *read = count;
        return ZUMO_STATUS_OK;
    }
    // A core without breakpoints of its own: the list the engine keeps in step with is empty.
    ZumoReturn_t ZumoBptGetList(uint32_t, uint32_t, uint32_t* actual, ZumoBptDescription_t*) override
    {
        ++calls;
        *actual = 0;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoGetCycleCount(uint64_t& count, bool system) override
    {
        ++calls;
        return ZumoAllUnsupported::ZumoGetCycleCount(count, system);
    }
    ZumoReturn_t ZumoXfaceBypass(uint32_t length, const char* command, uint32_t max, char* answer) override
    {
        ++calls;
        return ZumoAllUnsupported::ZumoXfaceBypass(length, command, max, answer);
    }
    uint64_t ZumoGetPC(bool* isVirtual) override
    {
        if (isVirtual)
            *isVirtual = false;
        return pc;
    }
    uint64_t ZumoGetPC() override { return pc; }

    std::atomic<ZumoCallbackObj*> callback{nullptr};
    std::atomic<uint64_t> pc{0x1000}, instructions{0};
    std::atomic<uint64_t> calls{0}; // target calls that reached the core
};

struct Owner : hob::zumo_server_owner
{
    void end_simulation() override {}
};

// The server over one stepping core, a connection to it, and an engine bound to the connection.
struct Rig
{
    Rig()
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        hob::zumo_server_target t;
        t.instance_name = "top.cpu0";
        t.zumo = &core;
        t.info = ZumoTargetInfo_t(0, "SteppingCore", "top.cpu0", "1.0", "a stepping core", "Core", 0, true, 0,
                                  "bench", 0, "", false);
        hob::zumo_server_options options;
        options.first_port = options.last_port = 0;
        server.reset(new hob::zumo_server(options, {t}, &owner));
        std::string error;
        if (!server->start(&error) || !proxy.Initialize(static_cast<uint32_t>(server->port()), "127.0.0.1", "top.cpu0"))
            std::abort();
        proxy.AnnounceVersion();
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(&proxy);
        char enable[ZUMO_CB_Length];
        std::memset(enable, 1, sizeof enable);
        if (proxy.ZumoXfaceAddCallback(&engine->callbacks, enable) != ZUMO_STATUS_OK)
            std::abort();
    }
    ~Rig()
    {
        proxy.ZumoXfaceRemoveCallback(&engine->callbacks);
        engine->SetZumo(nullptr);
        server->stop();
    }
    // One instruction step, from the request to the engine's handling of the stop.
    bool Step()
    {
        const uint64_t before = core.instructions;
        engine->InstStep();
        for (int spin = 0; spin < 1000000; ++spin) {
            QCoreApplication::processEvents();
            if (core.instructions != before && engine->StateCount() == 0 && !engine->highlevelSimIsRunning
                && !GlobalBusyState::IsBusy())
                return true;
        }
        return false;
    }

    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    SteppingCore core;
    Owner owner;
    std::unique_ptr<hob::zumo_server> server;
    ZDIClientEnh proxy;
    std::unique_ptr<DebugEngine> engine;
};

Rig& rig()
{
    static Rig* r = new Rig();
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

// A step, then a pc read, in turns: both rates under the same load, the steps per call, and the
// target calls each step made.
void BM_StepBesideRemoteCall(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Rig& r = rig();
    Clock::duration stepping{}, calling{};
    uint64_t steps = 0, stepCalls = 0;
    for (auto _ : state) {
        const uint64_t before = r.core.calls;
        const Clock::time_point t0 = Clock::now();
        if (!r.Step()) {
            state.SkipWithError("a step did not end");
            break;
        }
        const Clock::time_point t1 = Clock::now();
        stepCalls += r.core.calls - before;
        benchmark::DoNotOptimize(r.proxy.ZumoGetPC());
        calling += Clock::now() - t1;
        stepping += t1 - t0;
        ++steps;
    }
    if (steps == 0)
        return;
    const double stepRate = steps / std::chrono::duration<double>(stepping).count();
    const double callRate = steps / std::chrono::duration<double>(calling).count();
    state.counters["steps_per_s"] = stepRate;
    state.counters["calls_per_s"] = callRate;
    state.counters["steps_per_call"] = stepRate / callRate;
    state.counters["target_calls_per_step"] = double(stepCalls) / double(steps);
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
    using Clock = std::chrono::steady_clock;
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
    Clock::duration stepping{}, calling{};
    uint64_t steps = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        uint64_t count = 0;
        uint32_t n = 0;
        ZumoReg_t pc{};
        pc.regNumber = 0;
        if (r.proxy.ZumoExecSingleStep(1, 0, 0) != ZUMO_STATUS_OK || r.proxy.ZumoGetInstructionCount(count) != ZUMO_STATUS_OK
            || r.proxy.ZumoRegRead(1, &pc, &n, 1) != ZUMO_STATUS_OK
            || r.proxy.ZumoBptGetList(0, 100, &n, list.data()) != ZUMO_STATUS_OK) {
            state.SkipWithError("a call failed");
            break;
        }
        const Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(r.proxy.ZumoGetPC());
        calling += Clock::now() - t1;
        stepping += t1 - t0;
        ++steps;
    }
    r.proxy.ZumoXfaceRemoveCallback(&quiet);
    r.proxy.ZumoXfaceAddCallback(&r.engine->callbacks, enable);
    if (steps == 0)
        return;
    const double stepRate = steps / std::chrono::duration<double>(stepping).count();
    const double callRate = steps / std::chrono::duration<double>(calling).count();
    state.counters["steps_per_s"] = stepRate;
    state.counters["calls_per_s"] = callRate;
    state.counters["steps_per_call"] = stepRate / callRate;
    state.counters["mode_changes_per_step"] = double(quiet.modeChanges) / double(steps);
}
BENCHMARK(BM_StepCallsWithoutEngine)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
