// The global exclusive monitor in front of a memory that takes its time: each access of a master
// waits below the monitor for as long as the case says, so a store the monitor approved is still on
// its way when another master's exclusive load or far atomic passes, and a far atomic already past
// the monitor is not yet performed when an exclusive pair runs. Exclusive pairs stay atomic: no
// increment is lost.
#define SC_INCLUDE_DYNAMIC_PROCESSES
#include "exclusive_test_support.h"

#include "bus/far_atomic_request.h"
#include "bus/master/channel_bus_master.h"
#include "bus/slave/slave_config.h"
#include "tests/cache/sc_thread_scheduler.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace {

using cache_test::wait_ns;

// Below the monitor: the n-th access of a master waits the n-th time of its list (none: 0 ns),
// then is carried out.
class waits_t : public pv::RemapTransactionIntermediary
{
public:
    pv::Tx_Result read(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        pause(g->attributes.masterId);
        return g->access(r, a, x, false);
    }
    pv::Tx_Result write(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        pause(g->attributes.masterId);
        return g->access(r, a, x, false);
    }
    std::map<uint32_t, std::deque<double>> ns;

private:
    void pause(uint32_t master)
    {
        std::deque<double>& q = ns[master];
        if (q.empty())
            return;
        const double t = q.front();
        q.pop_front();
        if (t > 0)
            wait_ns(t);
    }
};

constexpr uint64_t kCounter = 0x1000;

// An exclusive pair retried 5 ns after each failure until its store succeeds: the value it read,
// and how many tries failed.
struct increment_t
{
    uint32_t read = 0, failures = 0;
    bool done = false;
};

void increment(exclusive_test::Bench& b, size_t master, increment_t& out)
{
    for (uint32_t tries = 0; tries < 16 && !out.done; ++tries) {
        uint32_t v = 0;
        ASSERT_EQ(b.loadExclusive(master, kCounter, v), pv::Tx_Result::OK);
        const pv::Tx_Result stored = b.storeExclusive(master, kCounter, v + 1);
        if (stored == pv::Tx_Result::OK) {
            out.read = v;
            out.done = true;
        } else {
            ASSERT_EQ(stored, pv::Tx_Result::EXCLUSIVEABORT);
            ++out.failures;
            wait_ns(5);
        }
    }
}

uint32_t far_add(exclusive_test::Bench& b, size_t master)
{
    uint8_t operand[16] = {1};
    far_atomic::far_atomic_request_t request(far_atomic::atomic_add, false, true, operand, 4, 0);
    pv::MemoryAttributes a = b.attributesOf(master, false);
    a.setPayloadKind(pv::PayloadFarAtomic);
    b.masters[master]->channelMaster().userPayloadAccess(sizeof request, &request, a, kCounter, nullptr, 0);
    EXPECT_TRUE(request.get_result().isOK());
    uint32_t old = 0;
    std::memcpy(&old, request.oldValue, 4);
    return old;
}

} // namespace

TEST(ExclusiveMonitorOverWaitingMemory, NoIncrementIsLostWhateverTheMemoryBelowWaits)
{
    cache_test::sc_thread_scheduler scheduler;
    waits_t below;
    exclusive_test::Bench b(2, {}, &below);
    b.component->monitor().engine()->setScheduler(&scheduler, "top.monitor");
    pv::slave_config_t atomics;
    atomics.enableOption5();
    b.slave->configure(&atomics);
    const uint32_t first = 0x10, second = 0x11;
    // Every access kind of both masters once, so that each has found its path below: the first
    // access of a path is carried to the intermediary twice, and a store-exclusive's second pass
    // fails as one whose monitor is gone.
    sc_core::sc_spawn([&] {
        for (size_t m = 0; m < 2; ++m) {
            increment_t warm;
            increment(b, m, warm);
            far_add(b, m);
        }
    });
    sc_core::sc_start();

    struct Case
    {
        const char* what;
        // The waits of the two masters' accesses, in their order; when the second one starts.
        std::deque<double> firstWaits, secondWaits;
        double secondStarts;
        bool secondByFarAtomic;
    };
    const Case cases[] = {
        // The first master's store-exclusive waits 20 ns below; the second one's exclusive load
        // reads before it lands, so its store-exclusive must fail and be retried.
        {"an exclusive load meets an approved store-exclusive on its way", {0, 20}, {}, 5, false},
        // The same store-exclusive on its way: a far add performed at once below would read what it
        // replaces; it waits until that store has landed.
        {"a far atomic meets an approved store-exclusive on its way", {0, 20}, {}, 5, true},
        // A far add past the monitor waits 20 ns before memory performs it; an exclusive pair meanwhile
        // (its store-exclusive would land after it) must not succeed on the value it is about to change.
        {"an exclusive pair meets a far atomic on its way", {0, 30}, {20}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.poke32(kCounter, 13);
        below.ns.clear();
        below.ns[first] = c.firstWaits;
        below.ns[second] = c.secondWaits;
        increment_t pair;
        uint32_t atomicOld = 0;
        bool secondDone = false;
        increment_t secondPair;
        const double firstStarts = c.secondStarts == 0 ? 5 : 0;
        sc_core::sc_spawn([&] {
            wait_ns(firstStarts);
            increment(b, 0, pair);
        });
        sc_core::sc_spawn([&] {
            wait_ns(c.secondStarts);
            if (c.secondByFarAtomic)
                atomicOld = far_add(b, 1);
            else
                increment(b, 1, secondPair);
            secondDone = true;
        });
        sc_core::sc_start();
        ASSERT_TRUE(pair.done);
        ASSERT_TRUE(secondDone);
        EXPECT_EQ(b.peek32(kCounter), 15u) << "two increments from 13";
        const uint32_t secondRead = c.secondByFarAtomic ? atomicOld : secondPair.read;
        EXPECT_NE(pair.read, secondRead) << "both increments read the same value";
        if (!c.secondByFarAtomic) {
            EXPECT_GT(secondPair.failures, 0u) << "the second pair's first store-exclusive succeeded";
        }
    }
}

// Ordinary stores of two masters on their way at once, landing in either order: an exclusive pair
// of a third master that reads while either is still below fails and is retried, so it never
// increments a value about to be overwritten.
TEST(ExclusiveMonitorOverWaitingMemory, EveryStoreOnItsWayOpensAnExclusiveLoadOfItsBytes)
{
    cache_test::sc_thread_scheduler scheduler;
    waits_t below;
    exclusive_test::Bench b(3, {}, &below);
    b.component->monitor().engine()->setScheduler(&scheduler, "top.monitor");
    sc_core::sc_spawn([&] {
        for (size_t m = 0; m < 3; ++m) {
            increment_t warm;
            increment(b, m, warm);
            ASSERT_EQ(b.store32(m, kCounter, 1), pv::Tx_Result::OK);
        }
    });
    sc_core::sc_start();

    struct Case
    {
        const char* what;
        double firstWait, secondWait; // the stores of 100 (at 0 ns) and 200 (at 2 ns)
        double pairStarts;
        uint32_t last; // the value stored last, which the pair must read
    };
    const Case cases[] = {
        {"the older store lands first, the pair reads before the younger lands", 10, 30, 15, 200},
        {"the younger store lands first, the pair reads before the older lands", 30, 10, 15, 100},
        {"the pair reads with both on their way", 20, 25, 5, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.poke32(kCounter, 13);
        below.ns.clear();
        below.ns[0x10] = {c.firstWait};
        below.ns[0x11] = {c.secondWait};
        increment_t pair;
        sc_core::sc_spawn([&] { EXPECT_EQ(b.store32(0, kCounter, 100), pv::Tx_Result::OK); });
        sc_core::sc_spawn([&] {
            wait_ns(2);
            EXPECT_EQ(b.store32(1, kCounter, 200), pv::Tx_Result::OK);
        });
        sc_core::sc_spawn([&] {
            wait_ns(c.pairStarts);
            increment(b, 2, pair);
        });
        sc_core::sc_start();
        ASSERT_TRUE(pair.done);
        EXPECT_EQ(pair.read, c.last);
        EXPECT_EQ(b.peek32(kCounter), c.last + 1) << "the increment was overwritten or lost";
        EXPECT_GT(pair.failures, 0u);
    }
}

// No monitor was ever set when a master's ordinary store left on its path, which therefore has no
// snooper; the first exclusive load of all, by another master, reads while that store is still
// below. The pair must not succeed on the value the store is about to replace.
TEST(ExclusiveMonitorOverWaitingMemory, TheFirstExclusiveLoadMeetsAStoreOnItsWayOnAPathWithoutSnooper)
{
    cache_test::sc_thread_scheduler scheduler;
    waits_t below;
    exclusive_test::Bench b(2, {}, &below);
    b.component->monitor().engine()->setScheduler(&scheduler, "top.monitor");
    sc_core::sc_spawn([&] { ASSERT_EQ(b.store32(0, kCounter, 1), pv::Tx_Result::OK); });
    sc_core::sc_start();
    b.poke32(kCounter, 13);
    below.ns[0x10] = {20};
    increment_t pair;
    sc_core::sc_spawn([&] { EXPECT_EQ(b.store32(0, kCounter, 100), pv::Tx_Result::OK); });
    sc_core::sc_spawn([&] {
        wait_ns(5);
        increment(b, 1, pair);
    });
    sc_core::sc_start();
    ASSERT_TRUE(pair.done);
    EXPECT_EQ(pair.read, 100u);
    EXPECT_EQ(b.peek32(kCounter), 101u) << "the increment was overwritten";
}
