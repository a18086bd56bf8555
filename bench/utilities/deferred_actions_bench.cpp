// Queuing 1000 deferred member calls and running them, beside a reused vector and a deque of
// std::function whose captures do not fit the function's inline buffer. Heap allocations are
// counted by replacing the global operator new.
#include "framework/component/deferred_actions.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <new>
#include <vector>

namespace {
std::atomic<uint64_t> allocations{0};
}

void* operator new(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kActions = 1000;

struct Cache
{
    uint64_t sum = 0;
    uint64_t raised = 0;
    __attribute__((noinline)) void raise(uint32_t line, bool level)
    {
        sum += line;
        raised += level;
    }
};

// Runs the steady-state loop and reports heap allocations per iteration after warm-up.
template <typename Body>
void measure(benchmark::State& state, Body&& body)
{
    for (int i = 0; i < 3; ++i)
        body();
    const uint64_t before = allocations.load();
    for (auto _ : state)
        body();
    state.counters["allocs/iter"] =
        benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * kActions);
}

void BM_DeferredActions(benchmark::State& state)
{
    Cache cache;
    mn_deferred_actions::deferred_actions_t queue;
    measure(state, [&] {
        for (int i = 0; i < kActions; ++i)
            queue.enqueue(&cache, &Cache::raise, uint32_t(i), (i & 1) != 0);
        queue.flush();
    });
    benchmark::DoNotOptimize(cache.sum);
}
BENCHMARK(BM_DeferredActions);

// The same call as a capture of object, member pointer and arguments: 32 bytes, more than
// std::function keeps inline, so every push allocates.
struct BoundCall
{
    Cache* object;
    void (Cache::*member)(uint32_t, bool);
    uint32_t line;
    bool level;
    void operator()() const { (object->*member)(line, level); }
};
static_assert(sizeof(BoundCall) > 16, "capture must exceed the inline buffer");

void BM_StdFunctionVector(benchmark::State& state)
{
    Cache cache;
    std::vector<std::function<void()>> queue;
    queue.reserve(kActions);
    measure(state, [&] {
        for (int i = 0; i < kActions; ++i)
            queue.emplace_back(BoundCall{&cache, &Cache::raise, uint32_t(i), (i & 1) != 0});
        for (auto& f : queue)
            f();
        queue.clear();
    });
    benchmark::DoNotOptimize(cache.sum);
}
BENCHMARK(BM_StdFunctionVector);

void BM_StdFunctionDeque(benchmark::State& state)
{
    Cache cache;
    std::deque<std::function<void()>> queue;
    measure(state, [&] {
        for (int i = 0; i < kActions; ++i)
            queue.emplace_back(BoundCall{&cache, &Cache::raise, uint32_t(i), (i & 1) != 0});
        while (!queue.empty()) {
            queue.front()();
            queue.pop_front();
        }
    });
    benchmark::DoNotOptimize(cache.sum);
}
BENCHMARK(BM_StdFunctionDeque);

} // namespace

BENCHMARK_MAIN();
