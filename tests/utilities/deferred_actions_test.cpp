#include "framework/component/deferred_actions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using trace_source_details::block_data_size;
using trace_source_details::block_t;
using trace_source_details::default_allocator;

size_t chainLength(const default_allocator& a)
{
    size_t n = 0;
    for (block_t* b = a.firstBlock(); b != nullptr; b = b->next)
        ++n;
    return n;
}

TEST(DeferredAllocator, BlockBoundaries)
{
    default_allocator a;
    EXPECT_EQ(a.allocate(0), nullptr);
    EXPECT_EQ(a.firstBlock(), nullptr);
    try {
        a.allocate(4097);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "MNDeferredTraceDefaultAllocator:default_allocator: asked to allocate too many bytes!");
    }
    EXPECT_EQ(a.firstBlock(), nullptr);

    // A whole block, then a fresh empty one as current.
    void* p = a.allocate(4096);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, a.firstBlock()->data);
    EXPECT_EQ(a.firstBlock()->used, 4096u);
    EXPECT_EQ(chainLength(a), 2u);
    EXPECT_EQ(a.currentBlock()->used, 0u);
    EXPECT_EQ(a.allocate(0), nullptr);
    EXPECT_EQ(a.currentBlock()->used, 0u);
    a.releaseBlocks();
    EXPECT_EQ(a.firstBlock(), nullptr);
    EXPECT_EQ(a.currentBlock(), nullptr);

    // Two halves fill a block exactly.
    void* h1 = a.allocate(2048);
    void* h2 = a.allocate(2048);
    EXPECT_EQ(static_cast<unsigned char*>(h2) - static_cast<unsigned char*>(h1), 2048);
    EXPECT_EQ(chainLength(a), 2u);
    EXPECT_EQ(a.firstBlock()->used, 4096u);
    EXPECT_EQ(a.currentBlock()->used, 0u);
    a.releaseBlocks();

    // A request that does not fit moves on and leaves the old tail unused.
    a.allocate(4000);
    block_t* first = a.firstBlock();
    void* q = a.allocate(200);
    EXPECT_EQ(chainLength(a), 2u);
    EXPECT_EQ(first->used, 4000u);
    EXPECT_EQ(q, a.currentBlock()->data);
    EXPECT_EQ(a.currentBlock()->used, 208u); // rounded to the record alignment
    // The over-size refusal leaves the allocator as it was.
    EXPECT_THROW(a.allocate(5000), std::runtime_error);
    EXPECT_EQ(a.currentBlock()->used, 208u);
}

TEST(DeferredAllocator, RequestsAreAligned)
{
    default_allocator a;
    unsigned char* previous = nullptr;
    size_t previousSize = 0;
    for (size_t n : {1, 3, 17, 8, 31, 16, 5}) {
        auto* p = static_cast<unsigned char*>(a.allocate(n));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << n;
        if (previous != nullptr) {
            EXPECT_EQ(p - previous, static_cast<ptrdiff_t>(trace_source_details::alignedSize(previousSize)));
        }
        previous = p;
        previousSize = n;
    }
}

TEST(DeferredAllocator, ReleasedBlocksAreReusedByTheThread)
{
    trace_source_details::freeThreadPool();
    std::vector<block_t*> blocks;
    {
        default_allocator a;
        for (int i = 0; i < 5; ++i)
            a.allocate(4096);
        for (block_t* b = a.firstBlock(); b != nullptr; b = b->next)
            blocks.push_back(b);
        EXPECT_EQ(trace_source_details::threadPoolSize(), 0u);
    } // the destructor splices the chain onto the pool
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(trace_source_details::threadPoolSize(), 6u);

    default_allocator b;
    std::vector<block_t*> reused;
    for (int i = 0; i < 5; ++i)
        b.allocate(4096);
    for (block_t* x = b.firstBlock(); x != nullptr; x = x->next)
        reused.push_back(x);
    EXPECT_EQ(reused, blocks); // the same blocks, first block first
    EXPECT_EQ(trace_source_details::threadPoolSize(), 0u);

    // Blocks released on another thread join that thread's pool, not this one's.
    std::thread([&b] {
        b.releaseBlocks();
        EXPECT_EQ(trace_source_details::threadPoolSize(), 6u);
    }).join();
    EXPECT_EQ(trace_source_details::threadPoolSize(), 0u);
}

struct Recorder
{
    std::vector<std::string> log;
    mn_deferred_actions::deferred_actions_t* queue = nullptr;

    void signal(uint32_t line, bool level) { log.push_back("signal " + std::to_string(line) + (level ? " on" : " off")); }
    void count(uint64_t n) { log.push_back("count " + std::to_string(n)); }
    void tick() { log.push_back("tick"); }
    void text(const std::string& s) { log.push_back(s); }
    void peek(int v) const { const_cast<Recorder*>(this)->log.push_back("peek " + std::to_string(v)); }
    void block(const std::array<char, 4032>& a) { log.push_back(std::string("block ") + a[0] + a[4031]); }
    void requeue(int n) {
        log.push_back("requeue " + std::to_string(n));
        if (n > 0)
            queue->enqueue(this, &Recorder::requeue, n - 1);
    }
    void nestedFlush() {
        log.push_back("nested");
        queue->flush();
        log.push_back("nested done");
    }
    void fail(int n) {
        log.push_back("fail " + std::to_string(n));
        throw std::runtime_error("action failed");
    }
    void clearQueue() {
        log.push_back("clear");
        queue->clear();
    }
};

using Log = std::vector<std::string>;

TEST(DeferredActions, RunInOrderWithTheirArgumentsOnce)
{
    Recorder r;
    mn_deferred_actions::deferred_actions_t q;
    q.flush(); // nothing queued: nothing happens
    EXPECT_TRUE(q.empty());
    q.enqueue(&r, &Recorder::signal, 3u, true);
    q.enqueue(&r, &Recorder::count, uint64_t(1) << 40);
    q.enqueue(&r, &Recorder::tick);
    std::string s = "copied";
    q.enqueue(&r, &Recorder::text, s);
    s = "changed later";
    q.enqueue(&r, &Recorder::peek, 9);
    EXPECT_TRUE(r.log.empty());
    EXPECT_FALSE(q.empty());
    q.flush();
    const Log expected{"signal 3 on", "count 1099511627776", "tick", "copied", "peek 9"};
    EXPECT_EQ(r.log, expected);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.allocator().firstBlock(), nullptr);
    q.flush();
    EXPECT_EQ(r.log, expected);
}

TEST(DeferredActions, ActionAndArgumentsSplitOverTwoBlocks)
{
    Recorder r;
    mn_deferred_actions::deferred_actions_t q;
    std::array<char, 4032> big;
    big.fill('-');
    big[0] = 'A';
    big[4031] = 'Z';
    // 32 bytes of action record plus 4032 of arguments leave exactly one action record of room.
    q.enqueue(&r, &Recorder::block, big);
    q.enqueue(&r, &Recorder::count, uint64_t(77));
    const block_t* first = q.allocator().firstBlock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->used, 4096u);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->used, 16u); // the arguments of count, alone in the next block
    q.flush();
    EXPECT_EQ(r.log, (Log{"block AZ", "count 77"}));
}

TEST(DeferredActions, ManyActionsAcrossBlocks)
{
    Recorder r;
    mn_deferred_actions::deferred_actions_t q;
    Log expected;
    for (int i = 0; i < 1000; ++i) {
        std::string t = "text " + std::to_string(i) + std::string(i % 50, '.');
        q.enqueue(&r, &Recorder::text, t);
        q.enqueue(&r, &Recorder::signal, uint32_t(i), i % 3 == 0);
        expected.push_back(t);
        expected.push_back("signal " + std::to_string(i) + (i % 3 == 0 ? " on" : " off"));
    }
    EXPECT_GT(chainLength(q.allocator()), 10u);
    q.flush();
    EXPECT_EQ(r.log, expected);
}

TEST(DeferredActions, ActionsQueuedDuringAFlushRunInTheSameFlush)
{
    Recorder r;
    mn_deferred_actions::deferred_actions_t q;
    r.queue = &q;
    q.enqueue(&r, &Recorder::requeue, 200); // crosses several blocks while running
    q.enqueue(&r, &Recorder::tick);
    q.flush();
    ASSERT_EQ(r.log.size(), 202u);
    EXPECT_EQ(r.log[0], "requeue 200");
    EXPECT_EQ(r.log[1], "tick");
    EXPECT_EQ(r.log[2], "requeue 199");
    EXPECT_EQ(r.log[201], "requeue 0");
    EXPECT_TRUE(q.empty());
}

TEST(DeferredActions, NestedFlushRunsTheRestOnceAndOnlyTheOutermostClears)
{
    Recorder r;
    mn_deferred_actions::deferred_actions_t q;
    r.queue = &q;
    q.enqueue(&r, &Recorder::count, uint64_t(1));
    q.enqueue(&r, &Recorder::nestedFlush);
    q.enqueue(&r, &Recorder::count, uint64_t(2));
    q.enqueue(&r, &Recorder::requeue, 1);
    q.flush();
    EXPECT_EQ(r.log, (Log{"count 1", "nested", "count 2", "requeue 1", "requeue 0", "nested done"}));
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.flushDepth(), 0);
}

TEST(DeferredActions, ReplayConsumesNothing)
{
    Recorder r;
    mn_deferred_actions::deferred_actions_t q;
    q.enqueue(&r, &Recorder::text, std::string("a"));
    q.enqueue(&r, &Recorder::count, uint64_t(5));
    q.replay();
    q.replay();
    EXPECT_EQ(r.log, (Log{"a", "count 5", "a", "count 5"}));
    EXPECT_FALSE(q.empty());
    q.flush();
    EXPECT_EQ(r.log.size(), 6u);
    EXPECT_TRUE(q.empty());
}

TEST(DeferredActions, DroppedActionsNeverRunButTheirArgumentsAreFreed)
{
    Recorder r;
    auto shared = std::make_shared<int>(1);
    struct Holder
    {
        Recorder* r;
        void keep(std::shared_ptr<int> p) { r->log.push_back("kept " + std::to_string(*p)); }
    } h{&r};
    {
        mn_deferred_actions::deferred_actions_t q;
        q.enqueue(&h, &Holder::keep, shared);
        q.enqueue(&h, &Holder::keep, shared);
        EXPECT_EQ(shared.use_count(), 3);
    }
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(shared.use_count(), 1);

    mn_deferred_actions::deferred_actions_t q;
    q.enqueue(&h, &Holder::keep, shared);
    q.clear();
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_TRUE(q.empty());
    q.enqueue(&h, &Holder::keep, shared);
    q.flush();
    EXPECT_EQ(r.log, (Log{"kept 1"}));
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(DeferredActions, AFailingActionDropsWhatRanAndKeepsTheRest)
{
    Recorder r;
    mn_deferred_actions::deferred_actions_t q;
    q.enqueue(&r, &Recorder::count, uint64_t(1));
    q.enqueue(&r, &Recorder::fail, 2);
    q.enqueue(&r, &Recorder::text, std::string("three"));
    q.enqueue(&r, &Recorder::count, uint64_t(4));
    EXPECT_THROW(q.flush(), std::runtime_error);
    EXPECT_EQ(q.flushDepth(), 0);
    EXPECT_FALSE(q.empty());
    q.enqueue(&r, &Recorder::tick);
    q.flush();
    EXPECT_EQ(r.log, (Log{"count 1", "fail 2", "three", "count 4", "tick"}));
    EXPECT_TRUE(q.empty());
}

TEST(DeferredActions, ClearFromAnActionStopsTheRun)
{
    Recorder r;
    mn_deferred_actions::deferred_actions_t q;
    r.queue = &q;
    q.enqueue(&r, &Recorder::tick);
    q.enqueue(&r, &Recorder::clearQueue);
    q.enqueue(&r, &Recorder::text, std::string("never"));
    q.flush();
    EXPECT_EQ(r.log, (Log{"tick", "clear"}));
    EXPECT_TRUE(q.empty());
    q.enqueue(&r, &Recorder::text, std::string("later"));
    q.enqueue(&r, &Recorder::clearQueue);
    q.enqueue(&r, &Recorder::tick);
    q.replay();
    EXPECT_EQ(r.log, (Log{"tick", "clear", "later", "clear"}));
    EXPECT_TRUE(q.empty());
}

struct Fragile
{
    static int copies;
    Fragile() = default;
    Fragile(const Fragile&)
    {
        if (++copies == 2)
            throw std::runtime_error("copy failed");
    }
};
int Fragile::copies = 0;

TEST(DeferredActions, ACopyThatThrowsLeavesTheQueueAsItWas)
{
    struct Target
    {
        int calls = 0;
        void take(Fragile) { ++calls; }
        void take2(uint64_t) { ++calls; }
    } t;
    mn_deferred_actions::deferred_actions_t q;
    Fragile f;
    q.enqueue(&t, &Target::take2, uint64_t(1));
    q.enqueue(&t, &Target::take, f); // copy 1 into the record
    const uint64_t used = q.allocator().currentBlock()->used;
    EXPECT_THROW(q.enqueue(&t, &Target::take, f), std::runtime_error);
    EXPECT_EQ(q.allocator().currentBlock()->used, used);
    Fragile::copies = 10; // later copies succeed
    q.flush();
    EXPECT_EQ(t.calls, 2);
}

} // namespace
