// Two real threads on shared instance state: the model's thread emits events (register updates,
// semihosting output and calls) while a client, over the in-process transport, switches,
// re-creates and destroys the streams they go to thousands of times. Run under AddressSanitizer
// and, in the KT_TSAN configuration, ThreadSanitizer; the SystemC kernel is never started.
#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_event_buffer.h"
#include "debug/vantor/vantor_event_emitter.h"
#include "debug/vantor/vantor_execution.h"
#include "debug/vantor/vantor_semihosting.h"
#include "outside/hobframework/hob.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <chrono>
#include <memory>
#include <thread>

// The SystemC library asks for sc_main; these tests never start the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[])
{
    return 0;
}

namespace {

using namespace vantor::r0main;
using vantortest::callJson;
using Semi = VantorInstanceSemihosting;

// Sizes the tests: two take it as a minimum and go on until the model has delivered something, two
// run it exactly, and the slower ones divide it, giving 300 visiting clients and 200 stepping
// rounds.
constexpr int kRounds = 3000;

// The client's callback: counts events; it runs on the emitting thread.
struct CountingSink
{
    // Atomic because the emitting thread raises it while the test's thread polls it.
    std::atomic<uint64_t> events{0};
    // Not atomic, so it has to be set before a stream is created that can reach the callback.
    std::chrono::microseconds delay{0};
    void callback(VantorReceivedRequest& req)
    {
        if (delay.count())
            std::this_thread::sleep_for(delay);
        // Counted before the answer goes out, so an emitter waiting for that answer finds the
        // event already counted.
        ++events;
        req.respondVoid();
    }
};

// A client instance with its sink, and the calls it makes on one target.
struct Client
{
    CountingSink sink;  // outlives the instance, whose callbacks may still be running as it goes
    // Declared after sink and therefore destroyed before it; swapping the two would let a late
    // callback use a dead sink.
    VantorInstance inst;
    uint64_t target;

    Client(hob::vantor_transport& hub, const std::string& name, uint64_t targetId) : inst(&hub, name), target(targetId)
    {
        // Registers the callback under the name that create() passes as ecFunc, before a stream
        // can be made.
        inst.decoder().registerFunction(&sink, "sink_event", &CountingSink::callback, "{}");
    }
    VantorErrorCode call(const std::string& method, const std::string& params, VantorCallContext* out = nullptr)
    {
        // Used when the caller passes no context of its own; the result and error message are then
        // dropped and the return code is what remains.
        VantorCallContext ctx;
        VantorErrorCode rc = callJson(inst, out ? *out : ctx, target, method, params);
        return rc;
    }
    // The new stream's esId; fails the test when it cannot be made.
    uint64_t create(uint64_t evSrcId, bool syncEc, bool disable = false)
    {
        VantorCallContext ctx;
        // Optional members are left out of the request when false, so the service's own defaults
        // apply to them.
        VantorErrorCode rc = call("eventStream_create",
                                  "{\"evSrcId\": " + std::to_string(evSrcId) + ", \"ecInstId\": " +
                                      std::to_string(inst.getInstanceId()) + ", \"ecFunc\": \"sink_event\"" +
                                      (syncEc ? ", \"syncEc\": true" : "") + (disable ? ", \"disable\": true" : "") + "}",
                                  &ctx);
        EXPECT_EQ(rc, E_ok) << ctx.errorMessage;
        // All ones marks a stream that could not be made. The expectation above does not end the
        // function, so this value is what a failed call returns.
        uint64_t esId = ~uint64_t(0);
        if (rc == E_ok) {
            VantorU64JsonReader r = ctx.result;
            r.openObject().readMember(VantorU64JsonKey("esId"), esId);
        }
        return esId;
    }
    VantorErrorCode onStream(const char* method, uint64_t esId, const std::string& more = std::string())
    {
        // The text in more lands inside the same JSON object, so it must begin with a comma.
        // Without it, stream 5 gives {"esId": 5}.
        return call(method, "{\"esId\": " + std::to_string(esId) + more + "}");
    }
};

// Runs body on a thread of its own until stop() is called.
class ModelThread
{
public:
    // Keeps a copy of body, but the lambdas passed in capture locals by reference, so whatever
    // they use must be declared before the ModelThread and outlive it.
    template <class F>
    explicit ModelThread(F body)
        : thread_([this, body] {
              while (!stop_.load())
                  body();
          })
    {
    }
    // A failed ASSERT returns from the test early. Joining here ends the thread before the locals
    // declared ahead of it go away, and avoids std::terminate for a thread still joinable.
    ~ModelThread() { stop(); }
    void stop()
    {
        // The flag is looked at between calls of body, so the join waits for the event or call in
        // progress. The joinable check lets the destructor run after an explicit stop().
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    // Must stay above thread_: members are initialised in declaration order, and the thread reads
    // this flag as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(EventStreamStressTest, RegisterStreamsSwitchedAndDestroyedWhileTheModelEmits)
{
    hob::vantor_transport hub;
    vantortest::RegisterDevice device(hub, "component.dev");
    VantorInstance& dev = device.inst;
    VantorRegisterUpdateEventEmitter<uint32_t>& updates = device.updates;
    const uint64_t ctrl = device.ctrl;
    std::atomic<uint64_t> hits{0};
    struct HitCounter
    {
        // A local struct cannot reach the test's own variables, so it gets the counter's address.
        std::atomic<uint64_t>* hits;
        VantorErrorCode hit(const std::vector<RegisterBreakpointHit>& h)
        {
            *hits += h.size();
            return E_ok;
        }
    } counter{&hits};
    // Set before the model's thread starts, so the delegate is not swapped while writes are being
    // emitted.
    dev.getBuilder()->getBreakpointService()->setHitDelegate(
        VantorInstanceBreakpoint::HitDelegate::fromMember<HitCounter, &HitCounter::hit>(&counter));
    Client client(hub, "component.client", dev.getInstanceId());

    // One stream of each kind on the same source: plain is switched off and on in place, while
    // sync, whose emitter waits for an answer, is destroyed and made anew.
    uint64_t plain = client.create(updates.eventSourceId, false);
    uint64_t sync = client.create(updates.eventSourceId, true);
    // Needs no atomic: the model's thread alone changes it, and the test reads it after stop() has
    // joined that thread.
    uint32_t n = 0;
    ModelThread model([&] {
        updates.emitUpdate(n, ctrl, false, n, n + 1);
        ++n;
    });
    // On a busy machine the model's thread may not run at all in kRounds rounds: the switching
    // goes on until the model has delivered into it (the program's bound ends a hang).
    for (int i = 0; i < kRounds || client.sink.events.load() == 0; ++i) {
        ASSERT_EQ(client.onStream("eventStream_disable", plain), E_ok);
        ASSERT_EQ(client.onStream("eventStream_enable", plain), E_ok);
        // The replacement starts disabled in rounds 0, 16, 32 and enabled in rounds 8, 24, 40, so
        // the destroy also meets streams that were never switched on.
        if (i % 8 == 0) {
            ASSERT_EQ(client.onStream("eventStream_destroy", sync), E_ok);
            sync = client.create(updates.eventSourceId, true, i % 16 == 0);
        }
        if (i % 16 == 0) {
            // Ranges are set in rounds 0, 32, 64 and emptied in rounds 16, 48, 80, so each setting
            // lasts through sixteen rounds of switching while events pass through it.
            ASSERT_EQ(client.onStream("eventStream_setTraceRanges", plain,
                                      i % 32 == 0 ? ", \"ranges\": [0, 2147483648, 4294967295], \"aspect\": \"NEW_VALUE\""
                                                  : ", \"ranges\": [], \"aspect\": \"\""),
                      E_ok);
        }
        // Sets a breakpoint on the register being written and deletes it in the same round, by the
        // id from the answer, so none pile up from round to round.
        if (i % 32 == 0) {
            VantorCallContext set;
            ASSERT_EQ(client.call("breakpoint_set", "{\"type\": \"register\", \"rscId\": " + std::to_string(ctrl) +
                                                        ", \"rwMode\": \"w\", \"dontStop\": true}",
                                  &set),
                      E_ok);
            uint64_t bptId = 0;
            VantorU64JsonReader r = set.result;
            r.openObject().readMember(VantorU64JsonKey("bptId"), bptId);
            ASSERT_EQ(client.call("breakpoint_delete", "{\"bptId\": " + std::to_string(bptId) + "}"), E_ok);
        }
    }
    // Both streams go while the model is still emitting; the thread is joined after that, so the
    // last destroys are under load too.
    ASSERT_EQ(client.onStream("eventStream_destroy", plain), E_ok);
    ASSERT_EQ(client.onStream("eventStream_destroy", sync), E_ok);
    model.stop();
    EXPECT_GT(client.sink.events.load(), 0u);
    EXPECT_GT(n, 0u);
    // Nothing is attached any more: the next event reaches nobody.
    uint64_t before = client.sink.events;
    // Emitted on the test's own thread after the model's has been joined, so no other event can
    // move the count between the two reads.
    updates.emitUpdate(0, ctrl, false, 1, 2);
    EXPECT_EQ(client.sink.events.load(), before);
    EXPECT_FALSE(updates.hasStreams());
}

TEST(EventStreamStressTest, ClientsGoAwayWhileTheirEventsAreDelivered)
{
    hob::vantor_transport hub;
    vantortest::RegisterDevice device(hub, "component.dev");
    VantorInstance& dev = device.inst;
    VantorRegisterUpdateEventEmitter<uint32_t>& updates = device.updates;
    const uint64_t ctrl = device.ctrl;
    uint32_t n = 0;
    ModelThread model([&] {
        updates.emitUpdate(n, ctrl, false, n, n + 1);
        ++n;
    });
    // Each client goes while its callback may be running, and leaves its synchronous stream
    // behind: its events then find nobody to answer.
    uint64_t delivered = 0;
    for (int i = 0; i < kRounds / 10; ++i) {
        // Lives for one round: the pointer goes out of scope at the end of the body, so one
        // visitor is gone before the next is made.
        auto client = std::make_unique<Client>(hub, "component.visitor", dev.getInstanceId());
        // Keeps the callback busy long enough for the client's destruction to overlap it. Set
        // before create(), since the emitting thread reads it without a lock.
        client->sink.delay = std::chrono::microseconds(200);
        client->create(updates.eventSourceId, true);
        // Even rounds wait until an event has been counted; odd rounds go on at once, so the
        // client may leave before, during or after its first delivery.
        while (client->sink.events.load() == 0 && i % 2 == 0)
            std::this_thread::yield();
        delivered += client->sink.events.load();
    }
    // Returns once the emit in progress returns, so an event sent to a departed client must end
    // without its answer or the test hangs here.
    model.stop();
    // The 150 even rounds each saw at least one event, so a run that gets this far has delivered
    // 150 or more.
    EXPECT_GT(delivered, 0u);
}

TEST(EventBufferStressTest, BuffersReadClearedAndReplacedWhileTheModelRecords)
{
    hob::vantor_transport hub;
    vantortest::RegisterDevice device(hub, "component.dev");
    VantorInstance debugger(&hub, "component.debugger");
    VantorEventBuffers& buffers = *debugger.getEventBuffers();
    EventStreamInfo info;
    // The stream is described by instance id and source name, and the same description serves each
    // buffer made below.
    info.sInstId = device.inst.getInstanceId();
    info.evSrcName = "REG_UPDATE";
    auto make = [&](uint64_t capacity) {
        EventBufferInfo made;
        std::string message;
        EXPECT_EQ(buffers.create({info}, capacity, made, message), E_ok) << message;
        return made.evBufId;
    };
    uint32_t n = 0;
    ModelThread model([&] {
        // The values passed grow by one with each event, which the order check below relies on:
        // its strict comparison fails for a repeated event as well as for a swapped pair.
        device.updates.emitUpdate(n, device.ctrl, false, n, n + 1);
        ++n;
    });
    // The large buffer lasts for the whole test, while the one with room for three overflows
    // quickly and is replaced now and then.
    uint64_t steady = make(1000000), small = make(3);
    uint64_t seen = 0;
    // Reads go on until the model has recorded into them, however late its thread gets to run.
    for (int i = 0; i < kRounds || seen == 0; ++i) {
        EventBufferContent content;
        ASSERT_TRUE(buffers.read(steady, content, i % 2 == 0));
        // What the buffer holds is in the order the events happened.
        for (std::size_t k = 1; k < content.events.size(); ++k)
            EXPECT_LT(content.events[k - 1].fields.at("NEW_VALUE").getAsU64(),
                      content.events[k].fields.at("NEW_VALUE").getAsU64());
        // Rounds that passed true as the last argument of read() add to seen; the others are
        // checked for order but not counted.
        if (i % 2 == 0)
            seen += content.events.size();
        // content still holds what was read from steady, so the limit of three also requires
        // read() to replace the earlier events instead of appending.
        ASSERT_TRUE(buffers.read(small, content, false));
        EXPECT_LE(content.events.size(), 3u);
        // The small buffer is destroyed and made again while the model records, so its stream
        // comes and goes on the source in the middle of events.
        if (i % 16 == 0) {
            ASSERT_TRUE(buffers.destroy(small));
            small = make(3);
        }
    }
    model.stop();
    EXPECT_GT(seen, 0u);
    ASSERT_TRUE(buffers.destroy(small));
    ASSERT_TRUE(buffers.destroy(steady));
    // Destroying the buffers must also have taken their streams off the device's source.
    EXPECT_FALSE(device.updates.hasStreams());
}

TEST(SemihostingStressTest, OutputStreamsSwitchedWhileTheTargetWrites)
{
    hob::vantor_transport hub;
    VantorInstance cpu(&hub, "component.cpu");
    Semi* semi = cpu.getBuilder()->getSemihostingService();
    uint64_t output = cpu.getBuilder()->getEventService()->findEventSource("VANTOR_SEMIHOSTING_OUTPUT")->evSrcId;
    Client client(hub, "component.console", cpu.getInstanceId());

    // es is reconfigured in place throughout, while other is destroyed and re-created beside it.
    uint64_t es = client.create(output, false);
    uint64_t other = client.create(output, true);
    std::atomic<uint64_t> written{0};
    ModelThread target([&] {
        const uint8_t text[] = "hello, world\n";
        // The array is 14 bytes with its terminating zero, so 13 are written. A false result,
        // which the last check expects when no stream is left, is not counted.
        if (semi->writeOutput(1, text, sizeof text - 1))
            ++written;
    });
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(client.onStream("eventStream_disable", es), E_ok);
        // The option changes while the stream is disabled, though the target keeps writing: byte
        // arrays are off in even rounds and on in odd ones.
        ASSERT_EQ(client.onStream("eventStream_setOptions", es,
                                  std::string(", \"options\": {\"useByteArray\": ") + (i % 2 ? "true" : "false") + "}"),
                  E_ok);
        ASSERT_EQ(client.onStream("eventStream_enable", es), E_ok);
        if (i % 4 == 0) {
            ASSERT_EQ(client.onStream("eventStream_destroy", other), E_ok);
            // The new stream is synchronous in rounds 0, 8, 16 and not in rounds 4, 12, 20, so
            // both kinds get destroyed during output.
            other = client.create(output, i % 8 == 0);
        }
    }
    ASSERT_EQ(client.onStream("eventStream_destroy", es), E_ok);
    ASSERT_EQ(client.onStream("eventStream_destroy", other), E_ok);
    target.stop();
    EXPECT_GT(written.load(), 0u);
    EXPECT_GT(client.sink.events.load(), 0u);
    const uint8_t x = 'x';
    // With both streams gone nobody takes the output, and the call has to say so.
    EXPECT_FALSE(semi->writeOutput(1, &x, 1));
}

TEST(SemihostingStressTest, CallAndInputStreamsChangeWhileTheTargetCallsAndReads)
{
    hob::vantor_transport hub;
    VantorInstance cpu(&hub, "component.cpu");
    Semi* semi = cpu.getBuilder()->getSemihostingService();
    semi->enableCallExtension();
    VantorInstanceEvent* events = cpu.getBuilder()->getEventService();
    auto source = [&](const char* name) { return events->findEventSource(name)->evSrcId; };
    Client client(hub, "component.debugger", cpu.getInstanceId());

    // An extension client that implements every other call.
    struct Implementer
    {
        VantorInstance* inst;
        uint64_t target;
        std::atomic<uint64_t> asked{0};
        void callback(VantorReceivedRequest& req)
        {
            // Numbers the calls from zero: call 0 is declared not implemented, call 1 returns 1,
            // call 2 is not implemented, call 3 returns 3.
            uint64_t n = asked++;
            VantorCallContext ctx;
            if (n % 2)
                callJson(*inst, ctx, target, "semihosting_return", "{\"retval\": " + std::to_string(n) + "}");
            else
                callJson(*inst, ctx, target, "semihosting_notImplemented", "{}");
            // Answered after the nested call above has come back, so the target, waiting on this
            // synchronous stream, finds the outcome already in place when it resumes.
            req.respondVoid();
        }
    } implementer{&client.inst, cpu.getInstanceId()};
    client.inst.decoder().registerFunction(&implementer, "implement", &Implementer::callback, "{}");
    VantorCallContext made;
    // Written out by hand because Client::create() names sink_event as the receiver, and this
    // stream has to reach the implementer.
    ASSERT_EQ(client.call("eventStream_create",
                          "{\"evSrcId\": " + std::to_string(source("VANTOR_SEMIHOSTING_CALL_EXTENSION")) +
                              ", \"ecInstId\": " + std::to_string(client.inst.getInstanceId()) +
                              ", \"ecFunc\": \"implement\", \"syncEc\": true}",
                          &made),
              E_ok);

    uint64_t calls = client.create(source("VANTOR_SEMIHOSTING_CALL"), false);
    uint64_t requests = client.create(source("VANTOR_SEMIHOSTING_INPUT_REQUEST"), false);
    std::atomic<uint64_t> handled{0}, read{0};
    ModelThread target([&] {
        // Counts calls reported as handled; those the implementer turns down are expected and left
        // out.
        if (semi->performSemihostingCall(7, 8).handled)
            ++handled;
        // Non-blocking, because a read waiting for input would keep the thread from seeing stop().
        // A read that finds nothing adds zero.
        read += semi->readInput(0, 0, Semi::ReadRaw | Semi::ReadNonBlocking).size();
    });
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(client.onStream("eventStream_disable", calls), E_ok);
        ASSERT_EQ(client.onStream("eventStream_enable", calls), E_ok);
        ASSERT_EQ(client.onStream("eventStream_disable", requests), E_ok);
        ASSERT_EQ(client.onStream("eventStream_enable", requests), E_ok);
        std::vector<uint8_t> data{'a', 'b'};
        VantorCallContext provide;
        // Built with the encoder because the data goes in as a byte array; the message must be
        // finished before it is sent, and errorCode is read after the wait.
        provide.beginRequest("semihosting_provideInputData", cpu.getInstanceId());
        provide.encoder.params().addMember("fDes").putU64(0);
        provide.encoder.params().addMember("data").putByteArray(data.data(), data.size());
        provide.encoder.finishMessage();
        client.inst.client().callAndWait(provide);
        ASSERT_EQ(provide.errorCode, E_ok);
        if (i % 16 == 0) {
            ASSERT_EQ(client.onStream("eventStream_destroy", calls), E_ok);
            // Synchronous from round 0 on, so the asynchronous stream made before the loop lasts
            // for a single round.
            calls = client.create(source("VANTOR_SEMIHOSTING_CALL"), true);
        }
    }
    target.stop();
    EXPECT_GT(handled.load(), 0u);
    EXPECT_GT(read.load(), 0u);
    // Checked after the join, when no call can be under way: a state other than Idle would mean a
    // call was left half finished.
    EXPECT_EQ(semi->callState(), Semi::Idle);
}

} // namespace

namespace {

// The kernel's part in a synchronous step: simulationTime_run only starts time; the model's own
// thread executes the remaining steps and stops time when they run out, as the real core does.
struct SteppingModel : hob::hob_simcontrol_if
{
    // Has to be set before the model becomes the controller, since run() and execute() use it
    // unchecked.
    hob::vantor_transport* hub = nullptr;
    std::atomic<uint64_t> remaining{0};
    std::atomic<uint64_t> counter{0};
    std::atomic<bool> running{false};
    std::atomic<uint64_t> extra{0};  // instructions executed while no step was left

    VantorErrorCode setRemaining(uint64_t steps, const std::string&)
    {
        // Overwrites rather than adds: if two requests for two steps were both let in together,
        // two instructions would run instead of four, and the test's count would come up short.
        remaining = steps;
        return E_ok;
    }
    VantorErrorCode getCounter(uint64_t& n, const std::string&)
    {
        n = counter;
        return E_ok;
    }
    void run() override
    {
        // The hub is told first. Were running set before it, the model's thread could finish the
        // steps and report time stopped, and this call would then mark it running again with
        // nobody left to stop it.
        hub->setSimulationTimeRunning(true);
        running = true;
    }
    // One instruction of the model's thread while time runs.
    void execute()
    {
        // While time is stopped the thread gives way to others and executes nothing, so counter
        // stands still between steps.
        if (!running.load()) {
            std::this_thread::yield();
            return;
        }
        // Counted before looking at remaining, so an instruction run without a step left shows up
        // in the test's total as well as in extra.
        ++counter;
        uint64_t left = remaining.load();
        if (left == 0) {
            ++extra;
            return;
        }
        // exchange() returns the old value, so 1 means this was the last step. With two steps, the
        // first call gets 2 and goes on, the second gets 1 and stops time.
        if (remaining.exchange(left - 1) == 1) {
            // Cleared before the hub hears of the stop. A client released by that news may start
            // the next step at once, and clearing the flag afterwards would wipe out its run() and
            // leave the step unanswered.
            running = false;
            hub->setSimulationTimeRunning(false);
        }
    }
    // From here on the interface is filled in with empty bodies; run() is the one override that
    // acts.
    mn::v1_scheduler::SchedulerInterfaceForComponents* get_scheduler() override { return nullptr; }
    hob::hob_report_handler_if* get_report_handler() override { return nullptr; }
    void stop() override {}
    bool status() override { return false; }
    void stop_acknowledge(mn::v1_scheduler::SchedulerRunnable*) override {}
    void process_debuggable() override {}
    void wake() override {}
    void process_idle() override {}
    void shutdown() override {}
    void add_callback(hob::hob_simcontrol_listener_if*) override {}
    void remove_callback(hob::hob_simcontrol_listener_if*) override {}
};

} // namespace

TEST(SyncStepStressTest, TwoClientsStepOneStoppedCoreAtOnce)
{
    hob::vantor_transport hub;
    SteppingModel model;
    model.hub = &hub;
    hub.simulationTime().setController(&model);
    VantorInstance core(&hub, "component.core");
    VantorInstanceStep& s = *core.getBuilder()->getStepService();
    // Both delegates are in place before the first step is asked for: one hands the step count to
    // the model, the other reads how many instructions it has executed.
    s.setRemainingStepSetDelegate(VantorInstanceStep::RemainingStepSetDelegate::fromMember<SteppingModel, &SteppingModel::setRemaining>(&model));
    s.setStepCounterGetDelegate(VantorInstanceStep::StepCounterGetDelegate::fromMember<SteppingModel, &SteppingModel::getCounter>(&model));
    VantorInstance a(&hub, "debugger.a");
    VantorInstance b(&hub, "debugger.b");
    ModelThread sim([&] { model.execute(); });
    // A step that is never answered leaves its client waiting for ever: fail instead of hanging.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        // Returns false when the time runs out with finished still unset. _Exit then ends the
        // process without joining or destroying anything, as a join on the stuck client would hang
        // too.
        if (!cv.wait_for(lock, kt_test::ProgramBoundLeft(), [&] { return finished; })) {
            std::fprintf(stderr, "a synchronous step was never answered\n");
            std::_Exit(1);
        }
    });

    constexpr uint64_t kSteps = 2;
    uint64_t refused = 0;
    for (int round = 0; round < kRounds / 15; ++round) {
        // Taken while time is stopped, so the difference after the round is exactly what its steps
        // executed.
        const uint64_t before = model.counter;
        VantorErrorCode codes[2] = {E_ok, E_ok};
        std::atomic<int> ready{0};
        auto step = [&](VantorInstance& from, VantorErrorCode& code) {
            ++ready;
            // Each thread spins here until the other has arrived, so that the two requests go out
            // as close together as possible.
            while (ready.load() < 2) {
            }
            VantorCallContext ctx;
            // The count in this text must match kSteps, which the check on executed instructions
            // uses.
            code = callJson(from, ctx, core.getInstanceId(), "step_syncStep", "{\"steps\": 2}");
        };
        // std::thread copies its arguments, so the instance and the result slot are passed by
        // reference wrappers.
        std::thread ta(step, std::ref(a), std::ref(codes[0]));
        std::thread tb(step, std::ref(b), std::ref(codes[1]));
        ta.join();
        tb.join();
        uint64_t ran = 0;
        bool ok = true;
        for (VantorErrorCode c : codes) {
            EXPECT_TRUE(c == E_ok || c == E_stepping_blocked) << errorCodeToString(c);
            ok = ok && (c == E_ok || c == E_stepping_blocked);
            // Adds one for a step that ran. If one client is refused, ran is 1 and two
            // instructions are expected; if both succeed one after the other, four are.
            ran += c == E_ok;
            refused += c == E_stepping_blocked;
        }
        // Time stopped after the steps that ran, having executed theirs and no more.
        const bool running = hub.isSimulationTimeRunning();
        const uint64_t executed = model.counter - before;
        EXPECT_GE(ran, 1u) << "round " << round;
        EXPECT_FALSE(running) << "round " << round;
        EXPECT_EQ(executed, kSteps * ran) << "round " << round;
        // Leaves the loop instead of returning: the watchdog is still joinable, and destroying it
        // in that state would call std::terminate.
        if (!ok || ran == 0 || running || executed != kSteps * ran)
            break;
    }
    {
        // Set under the mutex so that the change cannot fall between the watchdog's test of
        // finished and its going to sleep, which would lose the notification.
        std::lock_guard<std::mutex> lock(m);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();
    sim.stop();
    EXPECT_EQ(model.extra.load(), 0u);
    // The model is declared after the hub and so destroyed before it; detaching it here keeps the
    // hub from holding a dead controller.
    hub.simulationTime().setController(nullptr);
    std::printf("%llu of %d second steps refused\n", static_cast<unsigned long long>(refused), kRounds / 15);
}
