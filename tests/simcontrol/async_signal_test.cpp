// Asynchronous signals: posts from real host threads arrive once each, in order, on the
// simulation thread; queued posts die with the signal; and a host thread hammering a signal
// while it is closed and destroyed leaves nothing behind that could run later.
#include "kernel_fixture.h"

#include "gen/simcontrol/async_signal.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace simtest;

mn::SimulationContext* context() { return hob::hob_get_simulation_context(); }

// Waits for the condition as long as the test program may run.
template <class F>
bool waitFor(F cond)
{
    return kt_test::WaitUntil(cond);
}

// Receives one signal's callbacks and notes the thread they come on.
struct Receiver
{
    mn::AsyncCallback in;
    std::atomic<int> calls{0};
    std::atomic<bool> offThread{false};
    std::thread::id simThread = std::this_thread::get_id();
    std::vector<char>* order = nullptr;
    char tag = '?';
    Receiver() { in.signal.bindBehaviour<&Receiver::signal>(this); }
    void signal()
    {
        if (std::this_thread::get_id() != simThread)
            offThread = true;
        if (order)
            order->push_back(tag);
        ++calls;
    }
};

TEST(AsyncSignal, PostsFromHostThreadsArriveOnceEachOnTheSimulationThread)
{
    hob::scheduler_mapping* m = setUpKernel();
    hob::hob_simcontroller* c = hob::hob_simcontroller::instance();
    mn::AsyncSignal a("a", context()), b("b", context());
    Receiver ra, rb;
    std::vector<char> order;
    ra.order = rb.order = &order;
    ra.tag = 'a';
    rb.tag = 'b';
    a.async_callback.connect(&ra.in);
    b.async_callback.connect(&rb.in);
    // The embedding form: a host thread calls the port, or requestCallback directly.
    mn::AsyncControl control;
    control.connect(&a.async_control);

    // Before the simulation thread runs: three posts, served in the order made.
    std::thread early([&] {
        control.signal();
        b.requestCallback();
        a.requestCallback();
    });
    early.join();

    const int kThreads = 4, kPosts = 2000;
    std::atomic<bool> ok{true};
    std::thread driver([&] {
        ok = ok && waitFor([&] { return ra.calls.load() == 2 && rb.calls.load() == 1; });
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; i < kPosts; ++i)
                    ((t & 1) ? b : a).requestCallback();
            });
        for (auto& p : posters)
            p.join();
        ok = ok && waitFor([&] { return ra.calls.load() + rb.calls.load() == 3 + kThreads * kPosts; });
        c->shutdown();
    });
    sc_core::sc_start();
    driver.join();
    (void)m;
    EXPECT_TRUE(ok.load());
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::string(order.begin(), order.begin() + 3), "aba");
    EXPECT_EQ(ra.calls.load(), 2 + kThreads / 2 * kPosts);
    EXPECT_EQ(rb.calls.load(), 1 + kThreads / 2 * kPosts);
    EXPECT_FALSE(ra.offThread.load());
    EXPECT_FALSE(rb.offThread.load());
}

TEST(AsyncSignal, UnconnectedCallbackConsumesTheSignalAndQueuedPostsDieWithTheSignal)
{
    hob::scheduler_mapping* m = setUpKernel();
    m->releaseKernel();
    mn::AsyncSignal lone("lone", context());
    auto doomed = std::make_unique<mn::AsyncSignal>("doomed", context());
    Receiver r;
    doomed->async_callback.connect(&r.in);
    std::thread host([&] {
        lone.requestCallback();
        for (int i = 0; i < 3; ++i)
            doomed->requestCallback();
    });
    host.join();
    doomed.reset();  // three posts still queued
    testing::internal::CaptureStderr();
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_NS));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.calls.load(), 0);
    EXPECT_FALSE(lone.isClosed());
    EXPECT_TRUE(lone.requestCallback());
}

// Closing races with a host thread that posts as fast as it can: every post is either served
// before the close or refused; none is served after it, and none survives the object.
TEST(AsyncSignal, HammeringHostThreadDuringCloseAndDestruction)
{
    hob::scheduler_mapping* m = setUpKernel();
    hob::hob_simcontroller* c = hob::hob_simcontroller::instance();
    auto* sig = new mn::AsyncSignal("hammered", context());
    struct Closer
    {
        mn::AsyncCallback in;
        mn::AsyncSignal* sig = nullptr;
        int calls = 0;
        int servedAtClose = -1;
        sc_core::sc_event closed;
        Closer() { in.signal.bindBehaviour<&Closer::signal>(this); }
        void signal()
        {
            ++calls;
            EXPECT_EQ(servedAtClose, -1) << "served after the close";
            if (calls == 500) {
                // Closed from its own callback, with the host thread still posting.
                sig->close();
                servedAtClose = calls;
                closed.notify(sc_core::SC_ZERO_TIME);
            }
        }
    } r;
    r.sig = sig;
    sig->async_callback.connect(&r.in);
    std::atomic<long> accepted{0}, refused{0};
    std::thread hammer([&] {
        while (sig->requestCallback())
            ++accepted;
        ++refused;
    });
    bool finished = false;
    spawnThread([&] {
        sc_core::wait(r.closed);
        hammer.join();  // the owner's duty before the object goes
        delete sig;
        sc_core::wait(sc_core::sc_time(50, sc_core::SC_PS));
        finished = true;
        c->shutdown();
    });
    sc_core::sc_start();
    (void)m;
    EXPECT_TRUE(finished);
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(r.servedAtClose, 500);
    EXPECT_EQ(r.calls, 500);
    EXPECT_GE(accepted.load(), 500);
}

} // namespace
