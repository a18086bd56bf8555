// A top component for the simulator program that a debugger steps synchronously. The component
// is a core: one instruction every 100 ticks while its execution is enabled, each raising an
// INSTRUCTION event, a remaining-steps counter that stops simulation time when it runs out, and a
// stop of its own after stop_at instructions. A host thread plays the debugger over the
// in-process transport: it waits for that stop, records the instructions into an event buffer,
// steps, and prints what it was answered (the events as text) and the state it reads back.
// With race_rounds set, two debugger clients on their own threads instead step the stopped core
// at the same moment, round after round, and the debugger checks every step was answered once
// and that time stopped after the steps that ran.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_event_emitter.h"
#include "debug/vantor/vantor_event_text.h"
#include "debug/vantor/vantor_instance.h"
#include "framework/records/zumo_types.h"
#include "framework/component/component_base.h"
#include "framework/component/component_factory.h"
#include "framework/connect/control_protocol.h"
#include "framework/component/scheduler_access.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "outside/hobframework/hob.h"
#include "outside/hobframework/hob_vantor.h"
#include "tests/vantor/vantor_json_call.h"
#include "tests/tools/program_bound.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace mn::v1_scheduler;
using namespace vantor::r0main;

void say(const std::string& line)
{
    std::printf("debugger: %s\n", line.c_str());
    std::fflush(stdout);
}

class SteppingCore : public mn::ComponentWithPorts
{
public:
    SteppingCore(const std::string& name, mn::SimulationContext* ctx, const mn::Params& params)
        : mn::ComponentWithPorts(name), vantor_(hob::hob_get_vantor_transport(), "component.core")
    {
        auto it = params.find("stop_at");
        stopAt_ = it == params.end() ? 10 : std::strtoull(it->second.c_str(), nullptr, 0);
        it = params.find("race_rounds");
        raceRounds_ = it == params.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 0);
        publishPort("$control", &control_);
        control_.reset.bindBehaviour<&SteppingCore::reset>(this);
        control_.terminate.bindBehaviour<&SteppingCore::terminate>(this);
        sched_ = mn::findSchedulerInterface(ctx);

        VantorInstanceBuilder& b = *vantor_.getBuilder();
        using Exec = VantorInstancePerInstanceExecution;
        Exec& e = *b.getPerInstanceExecutionService();
        e.setExecutionStateSetDelegate(Exec::PerInstanceExecutionSetStateDelegate::fromMember<SteppingCore, &SteppingCore::setEnabled>(this));
        e.setExecutionStateGetDelegate(Exec::PerInstanceExecutionGetStateDelegate::fromMember<SteppingCore, &SteppingCore::getEnabled>(this));
        EventSourceInfo& instruction = b.getEventService()->addEventSource("INSTRUCTION");
        instruction.addField("PC", "uint", 8, "Address of the instruction.");
        instruction.addField("KIND", "uint", 1, "What the instruction does.");
        instruction.addEnumElement("KIND", 0, "alu");
        instruction.addEnumElement("KIND", 1, "load");
        instruction.addEnumElement("KIND", 2, "store");
        instruction.streamCreation = EventSourceInfo::StreamCreation(&instructions_, &makeStream);
        VantorInstanceStep& s = *b.getStepService();
        s.setRemainingStepSetDelegate(VantorInstanceStep::RemainingStepSetDelegate::fromMember<SteppingCore, &SteppingCore::setRemaining>(this));
        s.setRemainingStepGetDelegate(VantorInstanceStep::RemainingStepGetDelegate::fromMember<SteppingCore, &SteppingCore::getRemaining>(this));
        s.setStepCounterGetDelegate(VantorInstanceStep::StepCounterGetDelegate::fromMember<SteppingCore, &SteppingCore::getCounter>(this));
    }
    ~SteppingCore() override
    {
        if (debugger_.joinable())
            debugger_.join();
    }
    std::string getTypeName() const override { return "SteppingCore"; }

private:
    // ---- the core, on the simulation thread ----
    struct Runner : SchedulerRunnable
    {
        SteppingCore* core;
        explicit Runner(SteppingCore* c) : core(c) {}
        const char* getName() override { return "core"; }
        void threadProc() override { core->execute(); }
        bool stopRequest() override { return false; }
        void clearStopRequest() override {}
        bool getThreadProperty(int, uint64_t*) override { return false; }
    } runner_{this};

    void execute()
    {
        for (;;) {
            sched_->wait(100);
            if (!enabled_)
                continue;
            uint64_t n = ++counter_;
            if (instructions_.hasStreams()) {
                instructions_.beginEvent(n);
                instructions_.addFieldU64("PC", 0x1000 + 4 * n);
                instructions_.addFieldU64("KIND", n % 3);
                instructions_.emitEvent();
            }
            uint64_t left = remaining_.load();
            if (left != 0 && remaining_.exchange(left - 1) == 1)
                sched_->stopRequest();
            if (n == stopAt_)
                sched_->stopRequest();
        }
    }
    static VantorErrorCode makeStream(void* emitter, const EventSourceInfo&, EventStream*& out)
    {
        out = static_cast<VantorEventEmitterBase*>(emitter)->createStream();
        return E_ok;
    }
    VantorErrorCode setEnabled(bool on)
    {
        enabled_ = on;
        return E_ok;
    }
    VantorErrorCode getEnabled(bool& on)
    {
        on = enabled_;
        return E_ok;
    }
    VantorErrorCode setRemaining(uint64_t steps, const std::string& unit)
    {
        if (unit != "instruction")
            return E_unit_not_supported;
        remaining_ = steps;
        return E_ok;
    }
    VantorErrorCode getRemaining(uint64_t& steps, const std::string& unit)
    {
        steps = remaining_;
        return unit == "instruction" ? E_ok : E_unit_not_supported;
    }
    VantorErrorCode getCounter(uint64_t& steps, const std::string& unit)
    {
        steps = counter_;
        return unit == "instruction" ? E_ok : E_unit_not_supported;
    }

    void reset(int)
    {
        thread_.reset(sched_->createThread("core", &runner_));
        thread_->start();
        debugger_ = std::thread([this] { debug(); });
    }
    void terminate()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        cond_.notify_all();
        if (debugger_.joinable())
            debugger_.join();
    }

    // ---- the debugger, on a host thread ----
    void debug();
    // Two clients step the stopped core at once, raceRounds_ times; false after a fault it printed.
    bool race(uint64_t core);
    // The call's answer as text: the result, or the error code's name and message.
    std::string call(VantorInstance& from, uint64_t instId, const std::string& method, const std::string& params);
    bool waitForTime(bool running);
    // A step's answer: the number of events, then each as a line.
    std::string stepped(VantorInstance& debugger, uint64_t core, const std::string& params);

    EventColumnWidths widths_;
    std::vector<EventStreamInfo> recorded_;

    VantorInstance vantor_;
    VantorEventEmitterBase instructions_;
    mn::MNControlProtocol control_;
    SchedulerInterfaceForComponents* sched_ = nullptr;
    std::unique_ptr<SchedulerThread> thread_;
    std::atomic<bool> enabled_{true};
    std::atomic<uint64_t> remaining_{0};
    std::atomic<uint64_t> counter_{0};
    uint64_t stopAt_;
    uint64_t raceRounds_;
    std::thread debugger_;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool ended_ = false;
};

std::string SteppingCore::call(VantorInstance& from, uint64_t instId, const std::string& method,
                               const std::string& params)
{
    return vantortest::answerText(from, instId, method, params);
}

bool SteppingCore::waitForTime(bool running)
{
    return kt_test::WaitUntil([&] { return hob::hob_get_vantor_transport()->isSimulationTimeRunning() == running; });
}

std::string SteppingCore::stepped(VantorInstance& debugger, uint64_t core, const std::string& params)
{
    VantorCallContext ctx;
    if (vantortest::callJson(debugger, ctx, core, "step_syncStep", params) != E_ok)
        return errorCodeToString(ctx.errorCode) + " \"" + ctx.errorMessage + "\"";
    EventBufferContent content;
    VantorU64JsonReader r = ctx.result;
    fromU64Json(r, content);
    return std::to_string(content.events.size()) + " events, " + std::to_string(content.dropped) + " dropped\n" +
           formatEventList(content.events, recorded_, false, &widths_, true, true, "debugger:   ");
}

void SteppingCore::debug()
{
    VantorInstance debugger(hob::hob_get_vantor_transport(), "debugger");
    const uint64_t core = vantor_.getInstanceId();
    auto state = [&] {
        return "counter " + call(debugger, core, "step_getStepCounterValue", "{}") + ", remaining " +
               call(debugger, core, "step_getRemainingSteps", "{}") + ", execution " +
               call(debugger, core, "perInstanceExecution_getState", "{}");
    };
    if (!waitForTime(false)) {
        say("the core never stopped");
        hob::hob_end_simulation();
        return;
    }
    say("stopped: " + state());
    if (raceRounds_) {
        race(core);
        hob::hob_end_simulation();
        return;
    }
    // The instructions of each step are recorded into a buffer the step answers with.
    VantorCallContext made;
    vantortest::callJson(debugger, made, core, "eventBuffer_create",
                         "{\"eventStreamInfos\": [{\"evSrcName\": \"INSTRUCTION\", \"fields\": [\"PC\"]}]}");
    EventBufferInfo buffer;
    VantorU64JsonReader r = made.result;
    fromU64Json(r, buffer);
    recorded_ = buffer.eventStreamInfos;
    for (EventStreamInfo& s : recorded_) {
        debugger.client().eventGetEventSource(core, s.evSrcInfo, s.evSrcName);
        s.evSrcInfo.instanceInfo.instName = vantor_.getInstanceName();
        s.fieldSelection = true;
    }
    say("buffer: " + call(debugger, core, "step_syncStepSetup", "{\"evBufId\": " + std::to_string(buffer.evBufId) + "}"));
    // Stepping a core whose execution is off switches it on for the step only.
    say("execution off: " + call(debugger, core, "perInstanceExecution_setState", "{\"enable\": false}"));
    std::printf("debugger: step 5: %s", stepped(debugger, core, "{\"steps\": 5}").c_str());
    say("after: " + state());
    call(debugger, core, "perInstanceExecution_setState", "{\"enable\": true}");
    std::printf("debugger: step 1: %s", stepped(debugger, core, "{}").c_str());
    say("after: " + state());
    say("step in cycles: " + call(debugger, core, "step_syncStep", "{\"unit\": \"cycle\"}"));

    // Running freely, the core cannot be stepped synchronously.
    say("run: " + call(debugger, 1, "simulationTime_run", "{}"));
    waitForTime(true);
    say("step while running: " + call(debugger, core, "step_syncStep", "{\"steps\": 2}"));
    hob::hob_end_simulation();

    // After the end, time cannot run again: the step is answered at once and undone.
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return ended_; });
    lock.unlock();
    call(debugger, core, "perInstanceExecution_setState", "{\"enable\": false}");
    say("step after the end: " + call(debugger, core, "step_syncStep", "{\"steps\": 4}"));
    say("after: remaining " + call(debugger, core, "step_getRemainingSteps", "{}") + ", execution " +
        call(debugger, core, "perInstanceExecution_getState", "{}"));
}

bool SteppingCore::race(uint64_t core)
{
    constexpr uint64_t kSteps = 3;
    VantorInstance a(hob::hob_get_vantor_transport(), "debugger.a");
    VantorInstance b(hob::hob_get_vantor_transport(), "debugger.b");
    uint64_t refused = 0;
    for (uint64_t round = 1; round <= raceRounds_; ++round) {
        struct Answer
        {
            VantorErrorCode code = E_ok;
            std::string message;
            bool done = false;
        } answers[2];
        std::mutex m;
        std::condition_variable answered;
        std::atomic<int> ready{0};
        const uint64_t before = counter_;
        auto client = [&](VantorInstance& inst, Answer& out) {
            ++ready;
            while (ready.load() < 2) {
            }
            VantorCallContext ctx;
            VantorErrorCode rc = vantortest::callJson(inst, ctx, core, "step_syncStep",
                                                      "{\"steps\": " + std::to_string(kSteps) + "}");
            std::lock_guard<std::mutex> lock(m);
            out.code = rc;
            out.message = ctx.errorMessage;
            out.done = true;
            answered.notify_all();
        };
        std::thread ta(client, std::ref(a), std::ref(answers[0]));
        std::thread tb(client, std::ref(b), std::ref(answers[1]));
        {
            std::unique_lock<std::mutex> lock(m);
            if (!answered.wait_for(lock, kt_test::ProgramBoundLeft(), [&] { return answers[0].done && answers[1].done; })) {
                say("round " + std::to_string(round) + ": a step was never answered");
                std::_Exit(1);  // the waiting client cannot be woken
            }
        }
        ta.join();
        tb.join();
        uint64_t ran = 0;
        for (const Answer& x : answers) {
            if (x.code == E_ok)
                ++ran;
            else if (x.code == E_stepping_blocked)
                ++refused;
            else {
                say("round " + std::to_string(round) + ": " + errorCodeToString(x.code) + " \"" + x.message + "\"");
                return false;
            }
        }
        // The steps that ran are done: time stays stopped and the core executed their
        // instructions and no more.
        bool stopped = waitForTime(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stopped = stopped && !hob::hob_get_vantor_transport()->isSimulationTimeRunning();
        const uint64_t executed = counter_ - before;
        if (ran == 0 || !stopped || executed != kSteps * ran) {
            say("round " + std::to_string(round) + ": " + std::to_string(ran) + " steps ran, " +
                std::to_string(executed) + " instructions executed, time " + (stopped ? "stopped" : "running"));
            return false;
        }
    }
    say("race: " + std::to_string(raceRounds_) + " rounds, every step answered once, time stopped after each");
    std::printf("refused: %llu\n", static_cast<unsigned long long>(refused));
    return true;
}

class SteppingCoreFactory : public mn::KTComponentFactory
{
public:
    SteppingCoreFactory()
    {
        mn::FactoryEntry e;
        e.parameterCount = 2;
        e.parameterInfos = params_;
        addEntry(e, "");
    }
    mn::ComponentBase* instantiate(const std::string& name, mn::SimulationContext* ctx, const mn::Params& params) override
    {
        return new SteppingCore(name, ctx, params);
    }

private:
    rezoza::ZumoParameterInfo_t params_[2] = {
        {0, "stop_at", rezoza::ZUMO_PARAM_INT, "Instructions before the core stops by itself", 0, 1, 1000000, 10, ""},
        {1, "race_rounds", rezoza::ZUMO_PARAM_INT, "Rounds of two debuggers stepping at once (0: none)", 0, 0, 100000, 0, ""},
    };
};

} // namespace

// ASan's fake stacks cannot follow the kernel's coroutine switches.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "detect_stack_use_after_return=0";
}

namespace Dorn_Kestr_Plxv8R_NMS {

mn::ComponentFactory* Dorn_Kestr_Plxv8R_GetFactory()
{
    return new SteppingCoreFactory();
}

// The whole test top is deleted at the end, as a library user deletes it.
bool Dorn_Kestr_Plxv8R_DestroysOnlyMemory(const mn::ComponentBase&) { return false; }

} // namespace Dorn_Kestr_Plxv8R_NMS
