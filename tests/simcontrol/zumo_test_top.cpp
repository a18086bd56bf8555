// A top component for the debug server's end-to-end tests, until the platform exists: cores
// with real debug adapters (registers, a RAM, program breakpoints, output and input through
// the debugger's callbacks) that run their RAM one word per tick. "ram_file" loads cpu0's RAM;
// "stages" and "halt_core" add pipelines and halt registers; the run ends when cpu0 halts.
// Output that no debugger takes goes to standard output.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include "framework/component/component_base.h"
#include "framework/component/component_factory.h"
#include "framework/connect/control_protocol.h"
#include "framework/component/scheduler_access.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "framework/component/simulation_engine.h"
#include "outside/hobframework/hob.h"
#include "tests/tools/zumo_test_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace mn::v1_scheduler;

class ZumoTestTop : public mn::ComponentWithPorts
{
public:
    ZumoTestTop(const std::string& name, mn::SimulationContext* ctx, const mn::Params& params)
        : mn::ComponentWithPorts(name), sched_(mn::findSchedulerInterface(ctx))
    {
        publishPort("$control", &control_);
        control_.reset.bindBehaviour<&ZumoTestTop::reset>(this);
        control_.terminate.bindBehaviour<&ZumoTestTop::terminate>(this);
        control_.populateZumoMap.bindBehaviour<&mn::ComponentWithPorts::populateZumoMap>(this);
        auto count = params.find("cores");
        const int n = count == params.end() ? 2 : std::max(1, std::atoi(count->second.c_str()));
        // "stages" gives every core a pipeline, "halt_core" a HALT_CORE register.
        kt_test::ZumoTestCore::Options options;
        if (auto stages = params.find("stages"); stages != params.end())
            options.stages = std::atoi(stages->second.c_str());
        if (auto halt = params.find("halt_core"); halt != params.end())
            options.haltCore = std::atoi(halt->second.c_str()) != 0;
        for (int i = 0; i < n; ++i) {
            cores_.emplace_back(new Core(this, "cpu" + std::to_string(i), ctx, options));
            addZumoTarget(cores_.back()->name, cores_.back()->core.adapter().ObtainInterface("rezoza.Zumo2", 0, nullptr));
        }
        // The image a debugger names ("-d IMAGE") stands in for the RAM file.
        auto file = params.find("ram_file");
        std::string image = file != params.end() ? file->second : std::string();
        if (image.empty())
            image = hob::hob_get_debug_application();
        if (!image.empty()) {
            std::string error;
            if (!cores_[0]->core.loadRam(image, &error))
                std::fprintf(stderr, "top: %s\n", error.c_str());
        }
    }
    ~ZumoTestTop() override
    {
        for (auto& c : cores_)
            removeZumoTarget(c->name);
    }
    std::string getTypeName() const override { return "ZumoTestTop"; }

private:
    struct Core : SchedulerRunnable
    {
        Core(ZumoTestTop* t, const std::string& n, mn::SimulationContext* ctx, const kt_test::ZumoTestCore::Options& o)
            : top(t), name(n), core(t->getName() + "." + n, ctx ? ctx->getSimulationEngine() : nullptr, o)
        {
        }
        const char* getName() override { return name.c_str(); }
        bool stopRequest() override { return false; }
        void clearStopRequest() override {}
        bool getThreadProperty(int, uint64_t*) override { return false; }
        void threadProc() override
        {
            uint64_t resumedAt = ~0ull;
            for (;;) {
                // A breakpoint stops the run once; the next step from it goes on.
                const uint64_t skip = resumedAt;
                resumedAt = ~0ull;
                const kt_test::ZumoTestCore::Step s = core.step(skip != core.pc);
                if (s == kt_test::ZumoTestCore::Step::breakpoint) {
                    resumedAt = core.pc;
                    core.adapter().stopSimulation();
                } else if (s == kt_test::ZumoTestCore::Step::halted) {
                    top->halted(this);
                    return;
                }
                for (size_t end; (end = core.output.find('\n')) != std::string::npos;) {
                    std::printf("%s: %s\n", name.c_str(), core.output.substr(0, end).c_str());
                    std::fflush(stdout);
                    core.output.erase(0, end + 1);
                }
                top->sched_->wait(uint64_t(1));
            }
        }
        ZumoTestTop* top;
        std::string name;
        kt_test::ZumoTestCore core;
        std::unique_ptr<SchedulerThread> thread;
    };

    void reset(int)
    {
        if (!sched_)
            return;
        for (auto& c : cores_) {
            c->thread.reset(sched_->createThread(c->name.c_str(), c.get()));
            c->thread->start();
        }
    }
    void terminate() {}
    void halted(Core* c)
    {
        if (c == cores_.front().get())
            control_.quit();
    }

    mn::MNControlProtocol control_;
    SchedulerInterfaceForComponents* sched_;
    std::vector<std::unique_ptr<Core>> cores_;
};

class ZumoTestTopFactory : public mn::KTComponentFactory
{
public:
    ZumoTestTopFactory()
    {
        mn::FactoryEntry e;
        e.parameterCount = 4;
        e.parameterInfos = params_;
        addEntry(e, "");
        mn::FactoryEntry core;
        core.targetInfo = &coreInfo_;
        addEntry(core, "cpu0");
        addEntry(core, "cpu1");
    }
    mn::ComponentBase* instantiate(const std::string& name, mn::SimulationContext* ctx, const mn::Params& params) override
    {
        return new ZumoTestTop(name, ctx, params);
    }

private:
    rezoza::ZumoParameterInfo_t params_[4] = {
        {0, "cores", rezoza::ZUMO_PARAM_INT, "Number of cores", 0, 1, 8, 2, ""},
        {1, "ram_file", rezoza::ZUMO_PARAM_STRING, "File loaded into cpu0's RAM", 0, 0, 0, 0, ""},
        {2, "stages", rezoza::ZUMO_PARAM_INT, "Pipeline stages of every core", 0, 0, kt_test::ZumoTestCore::kMaxStages,
         0, ""},
        {3, "halt_core", rezoza::ZUMO_PARAM_INT, "A HALT_CORE register in every core", 0, 0, 1, 0, ""},
    };
    rezoza::ZumoTargetInfo_t coreInfo_{0,     "TestCore", "", "1.0", "a core of the test top", "Core", 2, true, 0,
                                       "Dorn_Kestr_Plxv8R", 0,          "", false};
};

} // namespace

// See the kernel tests: ASan's fake stacks cannot follow the kernel's coroutine switches.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "detect_stack_use_after_return=0";
}

namespace Dorn_Kestr_Plxv8R_NMS {

mn::ComponentFactory* Dorn_Kestr_Plxv8R_GetFactory()
{
    return new ZumoTestTopFactory();
}

// The whole test top is deleted at the end, as a library user deletes it.
bool Dorn_Kestr_Plxv8R_DestroysOnlyMemory(const mn::ComponentBase&) { return false; }

} // namespace Dorn_Kestr_Plxv8R_NMS
