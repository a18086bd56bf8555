#include "framework/host/mutex.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(Mutex, RecursiveAndInvertedTryLock)
{
    mn::Mutex m;
    EXPECT_FALSE(m.tryLock()) << "a free mutex is taken";
    m.lock(); // again, by its owner
    std::atomic<int> busy{-1};
    std::thread other([&] {
        busy = m.tryLock() ? 1 : 0;
        if (busy == 0)
            m.unlock();
    });
    other.join();
    EXPECT_EQ(busy.load(), 1) << "held by another thread: true, and not taken";
    m.unlock();
    m.unlock();
    std::thread later([&] {
        busy = m.tryLock() ? 1 : 0;
        if (busy == 0)
            m.unlock();
    });
    later.join();
    EXPECT_EQ(busy.load(), 0);
}

// The thread is asleep in the kernel (its state in /proc is S).
bool asleep(long tid)
{
    if (tid == 0)
        return false;
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

TEST(Mutex, LockerHoldsForItsScope)
{
    mn::Mutex m;
    std::atomic<bool> entered{false};
    std::atomic<long> tid{0};
    std::thread waiter;
    {
        mn::MutexLocker locker(m, "status mutex for test");
        EXPECT_EQ(locker.name(), "status mutex for test");
        locker.relock();
        m.unlock();
        waiter = std::thread([&] {
            tid = syscall(SYS_gettid);
            mn::MutexLocker inner(m);
            entered = true;
        });
        // The other thread waits for the mutex, asleep in the kernel, and has not entered.
        EXPECT_TRUE(kt_test::WaitUntil([&] { return asleep(tid); }));
        EXPECT_FALSE(entered.load());
    }
    waiter.join();
    EXPECT_TRUE(entered.load());
}

// A wait that ends only through what the test does.
constexpr uint32_t kLongWait = 500000;

TEST(Event, AutoAndManualReset)
{
    mn::Event autoEvent(false, false);
    EXPECT_TRUE(autoEvent.waitFor(0)); // a wait of 0 taken for "for ever" would never return
    EXPECT_EQ(autoEvent.set(), 0u);
    EXPECT_FALSE(autoEvent.waitFor(0));
    EXPECT_TRUE(autoEvent.waitFor(0)) << "one wait releases an auto-reset event";

    mn::Event manual(true, true);
    EXPECT_FALSE(manual.wait());
    EXPECT_FALSE(manual.waitFor(0)) << "a manual event stays signalled";
    EXPECT_EQ(manual.reset(), 0u);
    EXPECT_TRUE(manual.waitFor(10));

    // A set from another thread wakes a waiter.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        autoEvent.set();
    });
    EXPECT_FALSE(autoEvent.waitFor(kLongWait));
    setter.join();
}

TEST(Event, PulseReleasesOnlyCurrentWaiters)
{
    for (bool manualReset : {false, true}) {
        mn::Event e(manualReset, false);
        std::atomic<int> released{0};
        std::atomic<long> tids[2] = {{0}, {0}};
        std::atomic<bool> out[2] = {{false}, {false}};
        auto waiter = [&](int k) {
            tids[k] = syscall(SYS_gettid);
            if (!e.waitFor(kLongWait)) {
                out[k] = true;
                ++released;
            }
        };
        std::thread w1(waiter, 0);
        std::thread w2(waiter, 1);
        // Both waiters must be inside their wait before the pulse: asleep in the kernel, however
        // long a loaded host takes to start them.
        EXPECT_TRUE(kt_test::WaitUntil([&] { return asleep(tids[0]) && asleep(tids[1]); }));
        EXPECT_EQ(e.pulse(), 0u);
        const int expected = manualReset ? 2 : 1;
        EXPECT_TRUE(kt_test::WaitUntil([&] { return released.load() >= expected; }));
        if (!manualReset) {
            // The waiter the pulse woke but did not release is back asleep in its wait.
            const int other = out[0] ? 1 : 0;
            EXPECT_TRUE(kt_test::WaitUntil([&] { return released.load() == 2 || asleep(tids[other]); }));
            EXPECT_EQ(released.load(), 1) << "the pulse released both waiters of an auto-reset event";
        }
        // A set lets the remaining auto-reset waiter go and is taken by it: had the pulse
        // released both, the set would find nobody and stay.
        e.set();
        w1.join();
        w2.join();
        EXPECT_EQ(released.load(), 2) << manualReset;
        if (!manualReset) {
            EXPECT_TRUE(e.waitFor(0)) << "the pulse released both waiters of an auto-reset event";
        }
        e.reset();
        EXPECT_EQ(e.pulse(), 0u);
        EXPECT_TRUE(e.waitFor(0)) << "a pulse with nobody waiting leaves nothing behind";
    }
}

// The names the kernel keeps for this process's threads.
std::set<std::string> kernelThreadNames()
{
    std::set<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* d = readdir(dir)) {
        if (d->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + d->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    closedir(dir);
    return names;
}

TEST(ThreadName, KernelSeesTheFirst15Characters)
{
    mn::Event named(true, false), done(true, false);
    std::thread worker([&] {
        mn::setThreadName(nullptr, "abcdefghijklmnopqrst");
        named.set();
        done.wait();
    });
    named.wait();
    EXPECT_EQ(kernelThreadNames().count("abcdefghijklmno"), 1u);
    pthread_t handle = worker.native_handle();
    mn::setThreadName(&handle, "short");
    EXPECT_EQ(kernelThreadNames().count("short"), 1u);
    done.set();
    worker.join();
}

} // namespace
