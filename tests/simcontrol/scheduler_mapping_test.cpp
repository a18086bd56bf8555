#include "kernel_fixture.h"

#include "framework/component/simulation_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The SystemC library asks for sc_main; these tests drive the kernel from their own main.
__attribute__((visibility("default"))) int sc_main(int, char*[])
{
    return 0;
}

// The kernel's threads are coroutines on stacks of their own: ASan's fake stacks for
// use-after-return detection cannot follow the switches and crash, so keep them off here
// whatever the environment asks for by default.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "detect_stack_use_after_return=0";
}

namespace {

using namespace simtest;
using sc_core::SC_PS;
using sc_core::sc_time;

TEST(SchedulerMapping, FoundThroughTheSimulationContextChain)
{
    hob::scheduler_mapping* m = setUpKernel();
    ASSERT_NE(m, nullptr);
    rezoza::CAInterface* global = hob::hob_get_simulation_context()->getGlobalInterface();
    ASSERT_NE(global, nullptr);
    auto* reg = static_cast<mn::ComponentRegistry*>(global->ObtainInterface("mn.ComponentRegistry", 0, nullptr));
    ASSERT_NE(reg, nullptr);
    rezoza::CAInterface* sched = reg->findComponent("scheduler");
    ASSERT_NE(sched, nullptr);
    uint32_t rev = 0;
    EXPECT_EQ(sched->ObtainInterface("mn.SchedulerInterfaceForComponents", 1, &rev),
              static_cast<rezoza::CAInterface*>(m));
    EXPECT_EQ(rev, 1u);
    EXPECT_EQ(sched->ObtainInterface("mn.SchedulerInterfaceForComponents", 2, nullptr), nullptr);
    EXPECT_NE(sched->ObtainInterface("rezoza.CAInterface", 0, nullptr), nullptr);
    EXPECT_EQ(reg->findComponent("nobody"), nullptr);
}

TEST(SchedulerMapping, NullArgumentsAndDefaultNames)
{
    hob::scheduler_mapping* m = setUpKernel();
    EXPECT_EQ(m->createTimer("t", nullptr), nullptr);
    EXPECT_EQ(m->createThread("x", nullptr), nullptr);
    std::unique_ptr<ThreadSignal> s(m->createThreadSignal(nullptr));
    EXPECT_STREQ(s->getName(), "_anonymous_thread_signal_");
    FnCallback cb([] { return uint64_t(0); });
    std::unique_ptr<Timer> t(m->createTimer(nullptr, &cb));
    EXPECT_STREQ(t->getName(), "_anonymous_timer_");
    FnRunnable r([] {});
    std::unique_ptr<SchedulerThread> th(m->createThread(nullptr, &r));
    EXPECT_STREQ(th->getName(), "_anonymous_thread_");
    EXPECT_EQ(th->getRunnable(), &r);
}

TEST(SchedulerMapping, TimerExpiresAndReArmsFromItsCallback)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    std::vector<uint64_t> at;
    std::vector<uint64_t> answers = {5, 0};
    std::unique_ptr<Timer> t;
    FnCallback cb([&] {
        EXPECT_FALSE(t->isSet());  // unset before the callback runs
        at.push_back(now());
        uint64_t a = answers[at.size() - 1];
        return a;
    });
    t.reset(m->createTimer("loop", &cb));
    spawnThread([&] {
        EXPECT_TRUE(t->set(0));
        EXPECT_TRUE(t->isSet());
        sc_core::wait(sc_time(100, SC_PS));
        EXPECT_FALSE(t->isSet());
        EXPECT_EQ(t->remaining(), 0u);
    });
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    EXPECT_EQ(at, (std::vector<uint64_t>{0, 5}));
}

TEST(SchedulerMapping, TimerSetReplacesCancelAndRemaining)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    std::vector<uint64_t> a, b, c;
    FnCallback ca([&] { a.push_back(now()); return uint64_t(0); });
    FnCallback cbb([&] { b.push_back(now()); return uint64_t(0); });
    FnCallback cc([&] { c.push_back(now()); return uint64_t(0); });
    std::unique_ptr<Timer> ta(m->createTimer("a", &ca)), tb(m->createTimer("b", &cbb)), tc(m->createTimer("c", &cc));
    spawnThread([&] {
        ta->set(10);
        ta->set(3);  // replaces: one expiry, 3 ticks on
        tb->set(10);
        tc->set(7);
        tc->cancel();
        EXPECT_FALSE(tc->isSet());
        EXPECT_EQ(tc->remaining(), 0u);
        sc_core::wait(sc_time(4, SC_PS));
        EXPECT_EQ(tb->remaining(), 6u);
        tb->set(10);  // from now: expiry at 14
    });
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    EXPECT_EQ(a, (std::vector<uint64_t>{3}));
    EXPECT_EQ(b, (std::vector<uint64_t>{14}));
    EXPECT_TRUE(c.empty());
}

TEST(SchedulerMapping, TimerDeletedWhileSetNeverCalls)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    int calls = 0;
    FnCallback cb([&] { ++calls; return uint64_t(1); });
    Timer* t = m->createTimer("doomed", &cb);
    spawnThread([&] {
        t->set(5);
        sc_core::wait(sc_time(2, SC_PS));
        delete t;
    });
    // Deleting before the run as well.
    FnCallback cb2([&] { ++calls; return uint64_t(0); });
    Timer* t2 = m->createTimer("early", &cb2);
    t2->set(1);
    delete t2;
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    EXPECT_EQ(calls, 0);
}

TEST(SchedulerMapping, ThreadsStartOnceRunTheirBodyAndKnowThemselves)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    int runs = 0;
    SchedulerThread* seenInside = nullptr;
    SchedulerThread* seenInTimer = reinterpret_cast<SchedulerThread*>(1);
    FnRunnable r([&] {
        ++runs;
        seenInside = m->getCurrentThread();
        m->wait(uint64_t(10));
    });
    std::unique_ptr<SchedulerThread> th(m->createThread("worker", &r));
    th->start();
    th->start();  // a second start spawns nothing
    FnCallback cb([&] { seenInTimer = m->getCurrentThread(); return uint64_t(0); });
    std::unique_ptr<Timer> t(m->createTimer("probe", &cb));
    t->set(1);
    EXPECT_EQ(m->getCurrentThread(), nullptr);  // not running yet
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    th->start();  // after the body returned: nothing
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seenInside, th.get());
    EXPECT_EQ(seenInTimer, nullptr);
}

// Room on the calling thread's stack below this frame, down to the guard page that the kernel
// protects at the low end of each thread's stack; 0 when no guard page lies right below.
size_t stackRoomBelowHere()
{
    char here;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&here);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    unsigned long prevEnd = 0;
    bool prevGuard = false;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3)
            continue;
        if (at >= lo && at < hi)
            return prevGuard && prevEnd == lo ? at - lo : 0;
        prevEnd = hi;
        prevGuard = std::strcmp(perms, "---p") == 0;
    }
    return 0;
}

// Locals far beyond the default stack, in a frame of their own.
__attribute__((noinline)) bool useHalfAMebibyteOfStack()
{
    volatile char big[512 * 1024];
    for (size_t i = 0; i < sizeof big; i += 4096)
        big[i] = static_cast<char>(i >> 12);
    return big[4096] == 1;
}

// Threads get at least 128 KiB, and what they ask for rounded up to whole 4 KiB pages: the
// size handed to the kernel, and the room each thread finds on its own stack.
TEST(SchedulerMapping, ThreadStacksFollowTheSizeRule)
{
    setenv("HOB_EVS_VERBOSE", "0x3", 1);  // kernel calls
    sc_core::sc_report_handler::set_verbosity_level(500);
    ReportCollector::install();
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    struct Case { uint64_t asked; size_t expected; size_t room = 0; bool deep = false; };
    Case cases[] = {{0, 131072}, {65536, 131072}, {131072, 131072}, {200000, 200704}, {8u << 20, 8u << 20}};
    std::vector<std::unique_ptr<FnRunnable>> runnables;
    std::vector<std::unique_ptr<SchedulerThread>> threads;
    for (Case& c : cases) {
        runnables.emplace_back(new FnRunnable([&c] {
            c.room = stackRoomBelowHere();
            if (c.asked >= (1u << 20))
                c.deep = useHalfAMebibyteOfStack();
        }));
        runnables.back()->stack = c.asked;
        runnables.back()->name = "asks " + std::to_string(c.asked);
        threads.emplace_back(m->createThread(runnables.back()->name.c_str(), runnables.back().get()));
        threads.back()->start();
    }
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    for (const Case& c : cases) {
        SCOPED_TRACE("asked for " + std::to_string(c.asked));
        std::string spawn = "('asks " + std::to_string(c.asked) + "'): sc_core::sc_spawn(thread_proc, stack_size=" +
                            std::to_string(c.expected) + ")";
        EXPECT_EQ(ReportCollector::count("hob::scheduler_mapping_sc_thread", spawn), 1);
        // The guard page takes the first page or two of the block; the frames above this
        // one take a few KiB.
        EXPECT_LE(c.room, c.expected - 4096);
        EXPECT_GE(c.room, c.expected - 8192 - 16384);
    }
    EXPECT_TRUE(cases[4].deep);
}

TEST(SchedulerMapping, ThreadSignalWakesOnlyCurrentWaiters)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    std::unique_ptr<ThreadSignal> sig(m->createThreadSignal("go"));
    sig->notify();  // before the run: nothing
    std::vector<std::pair<int, uint64_t>> woke;
    FnRunnable r1([&] { m->wait(sig.get()); woke.push_back({1, now()}); });
    FnRunnable r2([&] { m->wait(sig.get()); woke.push_back({2, now()}); });
    FnRunnable late([&] {
        m->wait(uint64_t(20));
        m->wait(sig.get());  // the notify at 10 is gone; only the one at 30 counts
        woke.push_back({3, now()});
    });
    std::unique_ptr<SchedulerThread> t1(m->createThread("w1", &r1)), t2(m->createThread("w2", &r2)),
        t3(m->createThread("late", &late));
    t1->start();
    t2->start();
    t3->start();
    spawnThread([&] {
        sc_core::wait(sc_time(10, SC_PS));
        sig->notify();
        sc_core::wait(sc_time(20, SC_PS));
        sig->notify();
    });
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    ASSERT_EQ(woke.size(), 3u);
    EXPECT_EQ(woke[0].second, 10u);
    EXPECT_EQ(woke[1].second, 10u);
    EXPECT_EQ(woke[2], std::make_pair(3, uint64_t(30)));
}

TEST(SchedulerMapping, WaitNullReturnsAndWaitZeroIsOneDelta)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    sc_dt::uint64 d0 = 0, d1 = 0, d2 = 0;
    FnRunnable r([&] {
        d0 = sc_core::sc_delta_count();
        m->wait(static_cast<ThreadSignal*>(nullptr));
        d1 = sc_core::sc_delta_count();
        m->wait(uint64_t(0));
        d2 = sc_core::sc_delta_count();
        EXPECT_EQ(now(), 0u);
        FixedZero zero;
        m->wait(uint64_t(100), &zero);  // an unknown frequency: one delta cycle too
        EXPECT_EQ(now(), 0u);
    });
    std::unique_ptr<SchedulerThread> th(m->createThread("w", &r));
    th->start();
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    EXPECT_EQ(d1, d0);
    EXPECT_EQ(d2, d0 + 1);
}

// Waits and timers past the last time the kernel can count to, set once time has gone on: they
// do not wrap to a time already gone and end at once.
TEST(SchedulerMapping, DelaysPastTheEndOfTimeDoNotEndAtOnce)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    bool resumed = false;
    int fired = 0;
    FnCallback cb([&] {
        ++fired;
        return uint64_t(0);
    });
    std::unique_ptr<Timer> t(m->createTimer("late", &cb));
    FnRunnable r([&] {
        m->wait(uint64_t(100));
        EXPECT_TRUE(t->set(~uint64_t(0)));
        m->wait(~uint64_t(0) - 50);
        resumed = true;
    });
    std::unique_ptr<SchedulerThread> th(m->createThread("w", &r));
    th->start();
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    EXPECT_FALSE(resumed);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(t->isSet());
}

TEST(SchedulerMapping, ExceptionsEndTheirThreadOrTimerWithOneError)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    ReportCollector::install();
    sc_core::sc_report_handler::set_actions(sc_core::SC_ERROR, sc_core::SC_DISPLAY);
    int timerCalls = 0;
    FnRunnable r([&] { throw std::runtime_error("boom"); });
    FnRunnable other([&] { throw 42; });
    FnCallback cb([&]() -> uint64_t { ++timerCalls; throw std::logic_error("tick"); });
    std::unique_ptr<SchedulerThread> t1(m->createThread("thrower", &r)), t2(m->createThread("other", &other));
    std::unique_ptr<Timer> tm(m->createTimer("bad_timer", &cb));
    t1->start();
    t2->start();
    tm->set(1);
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    tm->set(1);  // dead: never calls again
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    EXPECT_EQ(ReportCollector::count("thrower", "Uncaught std exception, thread terminated - boom"), 1);
    EXPECT_EQ(ReportCollector::count("other", "Uncaught unknown exception, thread terminated"), 1);
    EXPECT_EQ(ReportCollector::count("bad_timer", "Uncaught exception, method terminated - tick"), 1);
    EXPECT_EQ(timerCalls, 1);
    t1->start();  // terminated: nothing
}

// A started thread deleted while it waits must never run again.
TEST(SchedulerMapping, DeletingAWaitingThreadDuringTheRunIsSafe)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    std::unique_ptr<ThreadSignal> sig(m->createThreadSignal("s"));
    int after = 0;
    auto* r = new FnRunnable([&] {
        m->wait(sig.get());
        ++after;
    });
    SchedulerThread* th = m->createThread("victim", r);
    th->start();
    spawnThread([&] {
        sc_core::wait(sc_time(5, SC_PS));
        delete th;
        delete r;
        sig->notify();
        sc_core::wait(sc_time(5, SC_PS));
        sig->notify();
    });
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    EXPECT_EQ(after, 0);
}

// The urgent mark a polling core looks at: set by an urgent callback alone, and gone once it has
// run or been removed, so a core never keeps cutting its slices for work that is not there.
TEST(SchedulerMapping, UrgentCallbacksAreMarkedUntilRunOrRemoved)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    struct Count : mn::v1_scheduler::SchedulerCallback
    {
        int runs = 0;
        const char* getName() override { return "count"; }
        void run() override { ++runs; }
    } plain, urgent, removed;
    m->addCallback(&plain);
    EXPECT_FALSE(m->urgentCallbacksWaiting());
    m->addUrgentCallback(&urgent);
    EXPECT_TRUE(m->urgentCallbacksWaiting());
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    EXPECT_EQ(plain.runs, 1);
    EXPECT_EQ(urgent.runs, 1);
    EXPECT_FALSE(m->urgentCallbacksWaiting());

    m->addUrgentCallback(&removed);
    EXPECT_TRUE(m->urgentCallbacksWaiting());
    m->removeCallback(&removed);
    EXPECT_FALSE(m->urgentCallbacksWaiting());
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    EXPECT_EQ(removed.runs, 0);
}

// A core running from memory hears of urgent work from its listener, on the posting thread, as
// the work is added: of urgent callbacks only, and no more once it is removed.
TEST(SchedulerMapping, UrgentWorkListenersHearOfUrgentCallbacksOnly)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    struct Count : mn::v1_scheduler::SchedulerCallback
    {
        const char* getName() override { return "count"; }
        void run() override {}
    } work;
    struct Listener : mn::v1_scheduler::UrgentWorkListener
    {
        std::atomic<int> told{0};
        std::atomic<bool> markedFirst{true}; // the scheduler's mark was set when told
        hob::scheduler_mapping* m = nullptr;
        void urgentWorkPosted() override
        {
            if (!m->urgentCallbacksWaiting())
                markedFirst = false;
            ++told;
        }
    } first, second;
    first.m = second.m = m;
    m->addUrgentWorkListener(&first);
    m->addUrgentWorkListener(&second);
    m->addUrgentWorkListener(&first); // once is enough
    m->addCallback(&work);
    EXPECT_EQ(first.told, 0);
    std::thread host([&] { m->addUrgentCallback(&work); });
    host.join();
    EXPECT_EQ(first.told, 1);
    EXPECT_EQ(second.told, 1);
    EXPECT_TRUE(first.markedFirst && second.markedFirst);
    m->removeUrgentWorkListener(&first);
    m->addUrgentCallback(&work);
    EXPECT_EQ(first.told, 1);
    EXPECT_EQ(second.told, 2);
    m->removeUrgentWorkListener(&second);
    sc_core::sc_start(sc_time(1, sc_core::SC_NS));
    EXPECT_FALSE(m->urgentCallbacksWaiting());
}

TEST(SchedulerMapping, QuantumLatencyAndResolution)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    EXPECT_DOUBLE_EQ(m->getSimulatedTimeResolution(), 1e-12);
    m->setGlobalQuantum(uint64_t(12345));
    EXPECT_EQ(m->getGlobalQuantum(uintptr_t(0)), 12345u);
    EXPECT_EQ(tlm::tlm_global_quantum::instance().get(), sc_time(12345, SC_PS));
    m->setMinSyncLatency(uint64_t(100));
    EXPECT_DOUBLE_EQ(m->getMinSyncLatency(), 1e-10);
    hob::hob_set_min_sync_latency(2e-9);
    EXPECT_EQ(m->getMinSyncLatency(uintptr_t(0)), 2000u);
}

// q = time to the end of the quantum, L = latency, p = time to the next event.
TEST(SchedulerMapping, NextSyncPointRule)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    struct Case { uint64_t quantum, latency, event, expected; };
    const Case cases[] = {
        {1000, 100, 300, 300},
        {1000, 100, 950, 1000},  // 950 + 100 > 1000
        {1000, 100, 50, 1000},   // 50 < 100
        {150, 100, 60, 150},     // 150 / 2 < 100
        {1000, 100, 0, 1000},    // nothing pending
    };
    std::vector<uint64_t> got;
    spawnThread([&] {
        for (const Case& c : cases) {
            sc_core::wait(sc_time(300000 - now() % 300000, SC_PS));  // a boundary of every quantum below
            m->setGlobalQuantum(c.quantum);
            m->setMinSyncLatency(c.latency);
            sc_core::sc_event e;
            if (c.event)
                e.notify(sc_time(c.event, SC_PS));
            got.push_back(m->getNextSyncPoint(uintptr_t(0)));
            uint64_t lat = 0, next = 0;
            m->getSyncWindow(&lat, &next);
            EXPECT_EQ(lat, c.latency);
            EXPECT_EQ(next, got.back());
            e.cancel();
        }
    });
    sc_core::sc_start(sc_time(2, sc_core::SC_US));
    std::vector<uint64_t> expected;
    for (const Case& c : cases)
        expected.push_back(c.expected);
    EXPECT_EQ(got, expected);
}

TEST(SchedulerMapping, SetFrequencyIsADeprecationWarning)
{
    hob::scheduler_mapping* m = setUpKernel();
    ReportCollector::install();
    FnCallback cb([] { return uint64_t(0); });
    std::unique_ptr<Timer> t(m->createTimer("tf", &cb));
    FnRunnable r([] {});
    std::unique_ptr<SchedulerThread> th(m->createThread("thf", &r));
    t->setFrequency(nullptr);
    th->setFrequency(nullptr);
    EXPECT_EQ(ReportCollector::count(hob::HOB_ID_KY_DEPRECATION, "tf: mn::Timer::setFrequency() is not supported"), 1);
    EXPECT_EQ(ReportCollector::count(hob::HOB_ID_KY_DEPRECATION, "thf: mn::SchedulerThread::setFrequency() is not supported"),
              1);
}

TEST(SchedulerMapping, VerboseTracesFollowTheirGroupFlags)
{
    setenv("HOB_EVS_VERBOSE", "0x10", 1);  // timers only
    sc_core::sc_report_handler::set_verbosity_level(500);
    ReportCollector::install();
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    FnCallback cb([] { return uint64_t(0); });
    std::unique_ptr<Timer> t(m->createTimer("traced", &cb));
    std::unique_ptr<ThreadSignal> s(m->createThreadSignal("quiet"));
    t->set(3);
    EXPECT_EQ(ReportCollector::count("hob::scheduler_mapping", "enabled verbose messages (flags 0x0010)"), 1);
    EXPECT_EQ(ReportCollector::count("hob::scheduler_mapping", "createTimer(name=traced)"), 1);
    EXPECT_EQ(ReportCollector::count("hob::scheduler_mapping_Timer", "set(ticks=3)=1 name=traced"), 1);
    EXPECT_EQ(ReportCollector::count("hob::scheduler_mapping", "createThreadSignal"), 0);
    EXPECT_EQ(ReportCollector::count("hob::scheduler_mapping_sc_event"), 0);  // kernel group is off
    sc_core::sc_report_handler::set_verbosity_level(499);
    t->cancel();
    EXPECT_EQ(ReportCollector::count("hob::scheduler_mapping_Timer", "cancel()"), 0);
}

} // namespace
