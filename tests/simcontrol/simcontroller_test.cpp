#include "kernel_fixture.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The threads that stopped the kernel, in order (see sc_core::sc_stop below).
std::mutex stopsMutex;
std::vector<std::thread::id> stopThreads;

} // namespace

// The kernel's own sc_stop, noting the thread that calls it: the controller must stop the kernel
// on the simulation thread whenever the kernel is inside sc_start.
void sc_core::sc_stop()
{
    {
        std::lock_guard<std::mutex> lock(stopsMutex);
        stopThreads.push_back(std::this_thread::get_id());
    }
    using Stop = void (*)();
    static const Stop kernelStop = reinterpret_cast<Stop>(dlsym(RTLD_NEXT, "_ZN7sc_core7sc_stopEv"));
    kernelStop();
}

namespace {

using namespace simtest;
using hob::hob_simcontroller;

struct Listener : hob::hob_simcontrol_listener_if
{
    std::atomic<int> running{0}, stopped{0}, debuggable{0}, idle{0};
    std::atomic<bool> onSimThread{true};
    std::thread::id sim;
    void notify_running() override { ++running; }
    void notify_stopped() override { ++stopped; }
    void notify_debuggable() override { ++debuggable; }
    void notify_idle() override { ++idle; }
};

// Waits for the condition as long as the test program may run.
template <class F>
bool waitFor(F cond)
{
    return kt_test::WaitUntil(cond);
}

// A GUI-like host thread stops, resumes and shuts the simulation down; the kernel waits for it.
TEST(SimController, HostThreadStopsResumesAndShutsDown)
{
    hob::scheduler_mapping* m = setUpKernel();
    hob_simcontroller* c = hob_simcontroller::instance();
    Listener l;
    c->add_callback(&l);
    EXPECT_FALSE(c->status());  // before sc_start
    const std::thread::id simThread = std::this_thread::get_id();
    std::atomic<int> cRuns{0}, dRuns{0};
    std::atomic<bool> cOnSim{true};
    FnSchedulerCallback cb([&] {
        ++cRuns;
        if (std::this_thread::get_id() != simThread)
            cOnSim = false;
    });
    FnSchedulerCallback other([&] { ++dRuns; });
    bool ok = true;
    std::thread gui([&] {
        ok &= waitFor([&] { return c->status(); });
        c->stop();
        c->stop();  // folds into the first
        ok &= waitFor([&] { return l.stopped.load() == 1 && l.debuggable.load() > 0; });
        ok &= !c->status();
        m->addCallback(&cb);
        m->addCallback(&cb);
        m->addCallback(&other);
        m->removeCallback(&other);
        c->run();
        ok &= waitFor([&] { return cRuns.load() == 2; });
        ok &= c->status();
        c->shutdown();
    });
    sc_core::sc_start();  // returns only through the shutdown
    gui.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(l.stopped.load(), 1);
    EXPECT_EQ(l.running.load(), 1);
    EXPECT_EQ(cRuns.load(), 2);
    EXPECT_TRUE(cOnSim.load());
    EXPECT_EQ(dRuns.load(), 0);
    EXPECT_EQ(c->state(), hob_simcontroller::SHUT_DOWN);
    c->run();
    c->stop();
    EXPECT_EQ(c->state(), hob_simcontroller::SHUT_DOWN);
    c->remove_callback(&l);
}

TEST(SimController, StopThenRunBeforeTheAcknowledgementDoesNotHold)
{
    hob::scheduler_mapping* m = setUpKernel();
    hob_simcontroller* c = hob_simcontroller::instance();
    Listener l;
    c->add_callback(&l);
    uint64_t resumedAt = 99;
    spawnThread([&] {
        sc_core::wait(sc_core::sc_time(10, sc_core::SC_PS));
        c->stop();
        c->run();
        sc_core::wait(sc_core::sc_time(10, sc_core::SC_PS));
        resumedAt = now();
        c->shutdown();
    });
    sc_core::sc_start();
    EXPECT_EQ(l.stopped.load(), 0);
    EXPECT_EQ(l.running.load(), 1);
    EXPECT_EQ(l.debuggable.load(), 0);
    EXPECT_EQ(resumedAt, 20u);
    (void)m;
    c->remove_callback(&l);
}

// A client's run and then its stop, both before the simulation thread takes up the resume (a
// debugger's Continue and Stop in quick succession): the simulation runs and is held again,
// and the listeners hear both, not a run that goes on.
TEST(SimController, StopBeforeTheResumeIsTakenUpHoldsTheSimulationAgain)
{
    hob::scheduler_mapping* m = setUpKernel();
    hob_simcontroller* c = hob_simcontroller::instance();
    struct Client : hob::hob_simcontrol_listener_if
    {
        hob_simcontroller* c = nullptr;
        std::vector<std::string> heard;
        int holds = 0;
        bool answered = false;
        void notify_running() override { heard.push_back("running"); }
        void notify_stopped() override
        {
            heard.push_back("stopped");
            answered = false;
        }
        void notify_debuggable() override
        {
            if (answered)
                return;
            answered = true;
            if (++holds == 1) {
                heard.push_back("run and stop");
                c->run();
                c->stop();
            } else {
                heard.push_back("run");
                c->run();
            }
        }
        void notify_idle() override {}
    } client;
    client.c = c;
    c->add_callback(&client);
    uint64_t resumedAt = 0;
    spawnThread([&] {
        sc_core::wait(sc_core::sc_time(10, sc_core::SC_PS));
        c->stop();
        sc_core::wait(sc_core::sc_time(10, sc_core::SC_PS));
        resumedAt = now();
        c->shutdown();
    });
    sc_core::sc_start();
    EXPECT_EQ(client.heard,
              (std::vector<std::string>{"stopped", "run and stop", "running", "stopped", "run", "running"}));
    EXPECT_EQ(resumedAt, 20u);
    (void)m;
    c->remove_callback(&client);
}

// A runnable that takes the stop acknowledges it itself; one that declines leaves it to the mapping.
TEST(SimController, StopRequestFromASchedulerThread)
{
    hob::scheduler_mapping* m = setUpKernel();
    hob_simcontroller* c = hob_simcontroller::instance();
    Listener l;
    c->add_callback(&l);
    std::vector<std::string> log;
    FnRunnable taker([&] {});
    taker.name = "taker";
    taker.onStop = [&] { log.push_back("taken"); return true; };
    taker.body = [&] {
        m->stopRequest();
        log.push_back(l.stopped.load() == 0 ? "not yet stopped" : "stopped early");
        std::thread([&] { waitFor([&] { return l.stopped.load() == 1; }); c->run(); }).detach();
        m->stopAcknowledge(&taker);
        log.push_back("resumed");
    };
    FnRunnable decliner([&] {});
    decliner.name = "decliner";
    decliner.onStop = [&] { return false; };
    decliner.body = [&] {
        m->wait(uint64_t(100));
        m->stopRequest();  // the mapping's own thread acknowledges it in the next delta
        std::thread([&] { waitFor([&] { return l.stopped.load() == 2; }); c->shutdown(); }).detach();
        m->wait(uint64_t(0));
    };
    std::unique_ptr<SchedulerThread> t1(m->createThread("t1", &taker)), t2(m->createThread("t2", &decliner));
    t1->start();
    t2->start();
    sc_core::sc_start();
    EXPECT_EQ(log, (std::vector<std::string>{"taken", "not yet stopped", "resumed"}));
    EXPECT_EQ(taker.cleared, 1);
    EXPECT_EQ(decliner.cleared, 0);
    EXPECT_EQ(l.stopped.load(), 2);
    c->remove_callback(&l);
}

// A host thread shuts the simulation down while sc_start starts it (a signal's watcher as the
// banner shows): the kernel is stopped on the simulation thread alone, and the run ends through
// its stop, reported, with the end-of-simulation callbacks.
TEST(SimController, ShutdownFromAHostThreadWhileTheSimulationStarts)
{
    setUpKernel();
    hob_simcontroller* c = hob_simcontroller::instance();
    struct Starter : sc_core::sc_module
    {
        std::function<void()> atStart;
        bool ended = false;
        explicit Starter(sc_core::sc_module_name name) : sc_core::sc_module(name) {}
        void start_of_simulation() override { atStart(); }
        void end_of_simulation() override { ended = true; }
    } starter("starter");
    starter.atStart = [c] { std::thread([c] { c->shutdown(); }).join(); };
    const int reportsBefore = sc_core::sc_report_handler::get_count("/OSCI/SystemC");
    sc_core::sc_start();
    EXPECT_TRUE(starter.ended);
    EXPECT_EQ(sc_core::sc_report_handler::get_count("/OSCI/SystemC"), reportsBefore + 1); // stopped by user
    EXPECT_EQ(c->state(), hob_simcontroller::SHUT_DOWN);
    std::lock_guard<std::mutex> lock(stopsMutex);
    ASSERT_FALSE(stopThreads.empty());
    for (const std::thread::id& t : stopThreads)
        EXPECT_EQ(t, std::this_thread::get_id());
}

TEST(SimController, StoppedLoopPeriodAndIdle)
{
    setenv("KY_HOB_STOP_PERIOD", "5", 1);
    hob_simcontroller* c = hob_simcontroller::instance();
    EXPECT_EQ(c->stop_period_ms(), 5);
    setUpKernel();
    // When the loop began (the stopped notice) and when each idle call came, on the clock the
    // controller measures with.
    struct Timed : Listener
    {
        using clock = std::chrono::steady_clock;
        std::vector<clock::time_point> marks;  // written on the simulation thread only
        void notify_stopped() override
        {
            marks.push_back(clock::now());
            Listener::notify_stopped();
        }
        void notify_idle() override
        {
            marks.push_back(clock::now());
            Listener::notify_idle();
        }
    } l;
    c->add_callback(&l);
    double stoppedMs = 0;
    int debuggableBeforeWake = 0;
    std::thread gui([&] {
        waitFor([&] { return c->status(); });
        c->stop();
        waitFor([&] { return l.stopped.load() == 1; });
        auto t0 = std::chrono::steady_clock::now();
        // Three passes and an idle call of the stopped loop, however long a busy machine takes.
        waitFor([&] { return l.debuggable.load() >= 3 && l.idle.load() >= 1; });
        debuggableBeforeWake = l.debuggable.load();
        c->wake();  // an extra pass at once
        waitFor([&] { return l.debuggable.load() > debuggableBeforeWake; });
        stoppedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        c->shutdown();
    });
    sc_core::sc_start();
    gui.join();
    // Timing on a loaded machine only bounds from one side: passes may take longer than the
    // period, but idle never comes more often than once per period nor more often than passes.
    EXPECT_GE(debuggableBeforeWake, 3);
    EXPECT_GT(l.debuggable.load(), debuggableBeforeWake);
    EXPECT_GE(l.idle.load(), 1);
    EXPECT_LE(l.idle.load(), static_cast<int>(stoppedMs / 5) + 2);
    EXPECT_LE(l.idle.load(), l.debuggable.load());
    // Idle comes only once more than 5 whole milliseconds have passed since the loop began or
    // the previous idle call, never after a pass that ended sooner; a slow pass only lengthens
    // the gap.
    ASSERT_EQ(l.marks.size(), static_cast<size_t>(1 + l.idle.load()));
    for (size_t i = 1; i < l.marks.size(); ++i) {
        double gapMs = std::chrono::duration<double, std::milli>(l.marks[i] - l.marks[i - 1]).count();
        EXPECT_GE(gapMs, 6.0) << "idle " << i;
    }
    c->remove_callback(&l);
}

TEST(SimController, EnvironmentSwitches)
{
    struct Case { const char* value; int period; };
    for (Case k : {Case{"0", 1}, Case{"", 1}, Case{"abc", 1}, Case{"-7", 1}, Case{"250", 250}}) {
        setenv("KY_HOB_STOP_PERIOD", k.value, 1);
        hob_simcontroller c;
        EXPECT_EQ(c.stop_period_ms(), k.period) << k.value;
    }
    unsetenv("KY_HOB_STOP_PERIOD");
    hob_simcontroller dflt;
    EXPECT_EQ(dflt.stop_period_ms(), 20);

    setenv("KY_HOB_DISABLE_IDLE", "", 1);
    hob_simcontroller noIdle;
    unsetenv("KY_HOB_DISABLE_IDLE");
    hob::hob_initialize("test", &noIdle);
    ReportCollector::install();
    Listener l;
    noIdle.add_callback(&l);
    noIdle.process_idle();
    noIdle.process_idle();
    EXPECT_EQ(l.idle.load(), 0);
    EXPECT_EQ(ReportCollector::count("hob_simcontroller", "process_idle() disabled as KY_HOB_DISABLE_IDLE was defined"), 1);
}

TEST(SimController, ListenersAreCalledPerRegistration)
{
    hob_simcontroller c;
    Listener a, b;
    c.add_callback(&a);
    c.add_callback(&a);
    c.add_callback(nullptr);
    c.add_callback(&b);
    c.process_debuggable();
    c.process_idle();
    EXPECT_EQ(a.debuggable.load(), 2);
    EXPECT_EQ(a.idle.load(), 2);
    EXPECT_EQ(b.debuggable.load(), 1);
    c.remove_callback(&a);
    c.process_debuggable();
    EXPECT_EQ(a.debuggable.load(), 2);
    EXPECT_EQ(b.debuggable.load(), 2);
}

// A listener that removes itself while being notified is still called this time only.
TEST(SimController, ListenerMayChangeTheListWhileNotified)
{
    hob_simcontroller c;
    struct SelfRemover : Listener
    {
        hob_simcontroller* ctl = nullptr;
        void notify_debuggable() override
        {
            Listener::notify_debuggable();
            ctl->remove_callback(this);
        }
    } r;
    r.ctl = &c;
    Listener after;
    c.add_callback(&r);
    c.add_callback(&after);
    c.process_debuggable();
    c.process_debuggable();
    EXPECT_EQ(r.debuggable.load(), 1);
    EXPECT_EQ(after.debuggable.load(), 2);
}

} // namespace

namespace {

using namespace simtest;

// A host thread removes a callback and frees it while the simulation thread is running it:
// removeCallback returns only once that run has finished.
TEST(SchedulerCallbacks, RemoveWaitsForARunningCallbackBeforeItsOwnerFreesIt)
{
    hob::scheduler_mapping* m = setUpKernel();
    hob::hob_simcontroller* c = hob::hob_simcontroller::instance();
    struct Slow : SchedulerCallback
    {
        std::atomic<bool> started{false};
        std::atomic<int> runs{0};
        const char* getName() override { return "slow"; }
        void run() override
        {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++runs;  // touches the object after the host thread asked to remove it
        }
    };
    auto* slow = new Slow();
    std::atomic<int> finalRuns{-1};
    std::thread host([&] {
        m->addCallback(slow);
        while (!slow->started.load())
            std::this_thread::yield();
        m->removeCallback(slow);
        finalRuns = slow->runs.load();
        delete slow;
        // Hammer add/remove of another callback while the kernel serves them.
        FnSchedulerCallback quick([] {});
        for (int i = 0; i < 2000; ++i) {
            m->addCallback(&quick);
            m->removeCallback(&quick);
        }
        c->shutdown();
    });
    sc_core::sc_start();
    host.join();
    EXPECT_EQ(finalRuns.load(), 1);
}

} // namespace
