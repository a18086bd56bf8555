// A small top component for the simulator program's end-to-end tests. Its parameters choose
// what it does during the run (how long it runs, errors, exit codes, a halt, a host thread
// that posts, a deprecated call) or that it is not created at all. It reports its control
// calls on standard output.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include "framework/records/zumo_types.h"
#include "framework/component/component_base.h"
#include "framework/component/component_factory.h"
#include "framework/connect/control_protocol.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "outside/hobframework/hob.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace mn::v1_scheduler;

// Goes from the context to the registry, then to the component named scheduler and its interface.
// A null at any step makes the result null, which the caller must expect.
SchedulerInterfaceForComponents* findScheduler(mn::SimulationContext* ctx)
{
    rezoza::CAInterface* global = ctx ? ctx->getGlobalInterface() : nullptr;
    auto* reg = global ? static_cast<mn::ComponentRegistry*>(global->ObtainInterface("mn.ComponentRegistry", 0, nullptr))
                       : nullptr;
    rezoza::CAInterface* comp = reg ? reg->findComponent("scheduler") : nullptr;
    return comp ? static_cast<SchedulerInterfaceForComponents*>(
                      comp->ObtainInterface("mn.SchedulerInterfaceForComponents", 1, nullptr))
                : nullptr;
}

// The control port drives this component: reset starts the scheduler thread, whose threadProc
// plays out the parameters and then ends the run by quit, by a halt request, or by leaving it to a
// callback that the host thread posts.
class TestTop : public mn::ComponentWithPorts
{
public:
    TestTop(const std::string& name, mn::SimulationContext* ctx, const mn::Params& params)
        : mn::ComponentWithPorts(name), ctx_(ctx), params_(params)
    {
        publishPort("$control", &control_);
        control_.configure.bindBehaviour<&TestTop::configure>(this);
        control_.init.bindBehaviour<&TestTop::init>(this);
        control_.interconnect.bindBehaviour<&TestTop::interconnect>(this);
        control_.reset.bindBehaviour<&TestTop::reset>(this);
        control_.terminate.bindBehaviour<&TestTop::terminate>(this);
        sched_ = findScheduler(ctx);
        std::printf("top: scheduler %s\n", sched_ ? "found" : "missing");
    }
    ~TestTop() override
    {
        // The host thread uses this object and the scheduler, so it must finish before the members
        // go. Destroying a std::thread that is still joinable would also terminate the program.
        if (host_.joinable())
            host_.join();
        std::printf("top: destroyed\n");
        std::fflush(stdout);
    }

    std::string getTypeName() const override { return "TestTop"; }

private:
    // The top's scheduler thread, and the callback its host thread posts.
    struct Main : SchedulerRunnable, SchedulerCallback
    {
        // Points back to the component that holds this object as a member, so it stays valid as
        // long as the object does.
        TestTop* top;
        explicit Main(TestTop* t) : top(t) {}
        const char* getName() override { return "test_top"; }
        void threadProc() override { top->threadProc(); }
        // Declines to take a stop itself, so there is nothing for clearStopRequest to undo.
        bool stopRequest() override { return false; }
        void clearStopRequest() override {}
        bool getThreadProperty(int, uint64_t*) override { return false; }
        void run() override { top->callback(); }
    } main_{this};

    void threadProc();
    void callback();

    // The fallback applies only when the parameter is absent; text that is not a number reads as
    // 0. Base 0 accepts prefixes, so 0x10 is 16 and 010 is 8.
    long param(const char* name, long dflt)
    {
        auto it = params_.find(name);
        return it == params_.end() ? dflt : std::strtol(it->second.c_str(), nullptr, 0);
    }
    void configure(const mn::Params& p) { std::printf("top: configure (%zu parameters)\n", p.size()); }
    void init() { std::printf("top: init\n"); }
    void interconnect() { std::printf("top: interconnect\n"); }
    void reset(int level)
    {
        std::printf("top: reset %d\n", level);
        // Without a scheduler no thread is made, so nothing in this component will ask the run to
        // end.
        if (!sched_)
            return;
        std::printf("top: quantum %llu latency %llu\n", (unsigned long long)sched_->getGlobalQuantum(uintptr_t(0)),
                    (unsigned long long)sched_->getMinSyncLatency(uintptr_t(0)));
        // On a repeated reset the new thread is created first, and only then is the previous one
        // deleted.
        thread_.reset(sched_->createThread("top_main", &main_));
        thread_->start();
    }
    void terminate()
    {
        std::printf("top: terminate\n");
        std::fflush(stdout);
    }

    mn::SimulationContext* ctx_;
    mn::Params params_;
    mn::MNControlProtocol control_;
    // Not owned; null when the lookup in the constructor failed.
    SchedulerInterfaceForComponents* sched_ = nullptr;
    // Declared after main_, so it is destroyed first and never outlives the runnable it was given.
    std::unique_ptr<SchedulerThread> thread_;
    std::thread host_;
};

// The order is fixed: wait, exit code, errors, message, deprecated call, then the ending.
// Everything asked for has therefore been reported before the run is told to stop.
void TestTop::threadProc()
{
    sched_->wait(static_cast<uint64_t>(param("run_ticks", 100)));
    std::printf("top: ran to %llu\n", (unsigned long long)sched_->getCurrentSimulatedTime(uintptr_t(0)));
    // 0 stands for no code, so a parameter of 0 adds no entry to the list.
    long code = param("exit_code", 0);
    if (code)
        hob::hob_add_exitcode(static_cast<int32_t>(code), "test_top");
    // Counts down, so 3 gives three reports, and zero or a negative number gives none.
    for (long i = param("errors", 0); i > 0; --i)
        SC_REPORT_ERROR("test_top", "an error of the model");
    auto msg = params_.find("message");
    if (msg != params_.end() && !msg->second.empty())
        control_.message(msg->second, -1);
    if (param("deprecation", 0)) {
        struct Nothing : TimerCallback
        {
            const char* getName() override { return "n"; }
            uint64_t timerExpired() override { return 0; }
        } n;
        // Declared after its callback n, so the timer is gone before the object it refers to.
        std::unique_ptr<Timer> t(sched_->createTimer("old_style", &n));
        t->setFrequency(nullptr);
    }
    if (param("host_post", 0)) {
        // The kernel has nothing left to do but must wait for this host thread.
        host_ = std::thread([this] {
            // Host time, not simulated time: the pause lets this scheduler thread return before
            // the callback is posted.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sched_->addCallback(&main_);
        });
        // Leaves without quitting, so the end of the run rests on callback() alone. This also
        // means that host_post takes precedence over halt.
        return;
    }
    if (param("halt", 0))
        ctx_->requestHalt();
    else
        control_.quit();
}

// Reached through main_.run() once the host thread has posted it; this is the only place where a
// host_post run quits.
void TestTop::callback()
{
    std::printf("top: callback from the host thread at %llu\n",
                (unsigned long long)sched_->getCurrentSimulatedTime(uintptr_t(0)));
    control_.quit();
}

class TestTopFactory : public mn::KTComponentFactory
{
public:
    TestTopFactory()
    {
        // One entry object is filled twice: the parameters of the top go under the empty name,
        // those of a sub-instance under "sub". Both arrays are members with initialisers, so they
        // are filled before this body runs.
        mn::FactoryEntry e;
        e.parameterCount = sizeof top_ / sizeof top_[0];
        e.parameterInfos = top_;
        addEntry(e, "");
        e.parameterCount = 1;
        e.parameterInfos = sub_;
        addEntry(e, "sub");
    }
    mn::ComponentBase* instantiate(const std::string& name, mn::SimulationContext* ctx, const mn::Params& params) override
    {
        // Only the exact text 1 refuses; any other spelling still creates the component.
        auto refuse = params.find("refuse");
        if (refuse != params.end() && refuse->second == "1")
            return nullptr;
        return new TestTop(name, ctx, params);
    }

private:
    // The first column counts the rows from 0. The last number repeats the fallback that
    // threadProc passes to param(), such as 100 for run_ticks, so a change to one needs the other.
    rezoza::ZumoParameterInfo_t top_[8] = {
        {0, "run_ticks", rezoza::ZUMO_PARAM_INT, "Simulated ticks before the top asks to quit", 0, 0, 1000000000, 100, ""},
        {1, "errors", rezoza::ZUMO_PARAM_INT, "Errors the model reports", 0, 0, 100, 0, ""},
        {2, "exit_code", rezoza::ZUMO_PARAM_INT, "Exit code the model hands over", 0, -1000, 100000, 0, ""},
        {3, "host_post", rezoza::ZUMO_PARAM_BOOL, "End through a host thread's callback", 0, 0, 1, 0, ""},
        {4, "halt", rezoza::ZUMO_PARAM_BOOL, "End through a halt request", 0, 0, 1, 0, ""},
        {5, "deprecation", rezoza::ZUMO_PARAM_BOOL, "Use a deprecated scheduler call", 0, 0, 1, 0, ""},
        {6, "message", rezoza::ZUMO_PARAM_STRING, "Error message sent through the control port", 0, 0, 0, 0, ""},
        {7, "refuse", rezoza::ZUMO_PARAM_BOOL, "The factory creates no component", 0, 0, 1, 0, ""},
    };
    rezoza::ZumoParameterInfo_t sub_[1] = {
        {0, "level", rezoza::ZUMO_PARAM_INT, "Unused level of a sub-instance", 0, 0, 7, 3, ""},
    };
};

} // namespace

// See the kernel tests: ASan's fake stacks cannot follow the kernel's coroutine switches.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "detect_stack_use_after_return=0";
}

namespace Dorn_Kestr_Plxv8R_NMS {

// Each call makes a new factory and keeps no pointer to it, so releasing it is up to the caller.
mn::ComponentFactory* Dorn_Kestr_Plxv8R_GetFactory()
{
    return new TestTopFactory();
}

// The whole test top is deleted at the end, as a library user deletes it.
bool Dorn_Kestr_Plxv8R_DestroysOnlyMemory(const mn::ComponentBase&) { return false; }

} // namespace Dorn_Kestr_Plxv8R_NMS
