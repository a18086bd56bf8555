// A behaviour call reaching 2 and 4 implementations beside boost::signals2 and sigc++ signals
// with the same slots; a composite factory's entry-list build beside copying the same records
// into vectors, with the heap the build and a second query allocate.
#include "gen/platform/components.h"

#include <benchmark/benchmark.h>
#include <boost/signals2.hpp>
#include <sigc++/sigc++.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

// Heap allocations of this process, to show what a build costs in allocations. The replaced
// operators pair malloc with free; the compiler cannot see that through inlined callers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
static std::atomic<uint64_t> g_allocations{0};
void* operator new(std::size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

struct Counter
{
    int total = 0;
    __attribute__((noinline)) int add(int v)
    {
        total += v;
        return total;
    }
};

void BM_ConnectorImplementations(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<Counter> impl(n);
    mn::SlaveConnector<int(int)> c;
    for (Counter& k : impl)
        c.bindBehaviour<&Counter::add>(&k);
    int v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(v = c(v & 1));
}
BENCHMARK(BM_ConnectorImplementations)->Arg(2)->Arg(4);

void BM_Signals2Slots(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<Counter> impl(n);
    boost::signals2::signal<int(int)> s; // last-value combiner
    for (Counter& k : impl)
        s.connect([&k](int x) { return k.add(x); });
    int v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(v = *s(v & 1));
}
BENCHMARK(BM_Signals2Slots)->Arg(2)->Arg(4);

void BM_SigcSlots(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<Counter> impl(n);
    sigc::signal<int(int)> s; // the last slot's result
    for (Counter& k : impl)
        s.connect(sigc::mem_fun(k, &Counter::add));
    int v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(v = s.emit(v & 1));
}
BENCHMARK(BM_SigcSlots)->Arg(2)->Arg(4);

// A composite with filtered publication and nested generated sub-factories; the top's list is
// the platform's largest (every entry of bp and the processor models' through their shims).
template <FactoryFunction Make>
void BM_CompositeFactoryListBuild(benchmark::State& state)
{
    uint64_t entries = 0;
    for (auto _ : state) {
        mn::ComponentFactory* f = Make();
        entries = static_cast<uint64_t>(f->getEntryCount());
        f->release();
    }
    // One more build and a second query of the same factory, counted in heap allocations.
    const size_t kept = keptFilteredRecordSets();
    mn::ComponentFactory* f = Make();
    const uint64_t before = g_allocations.load();
    f->getEntryCount();
    const uint64_t build = g_allocations.load() - before;
    f->getEntryCount();
    f->getEntry(3);
    const uint64_t again = g_allocations.load() - before - build;
    f->release();
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["allocs_per_build"] = static_cast<double>(build);
    state.counters["allocs_second_query"] = static_cast<double>(again);
    state.counters["new_kept_record_sets"] = static_cast<double>(keptFilteredRecordSets() - kept);
}
BENCHMARK_TEMPLATE(BM_CompositeFactoryListBuild, VxVisualisation_GetFactory);
BENCHMARK_TEMPLATE(BM_CompositeFactoryListBuild, Dorn_Kestr_Plxv8R_GetFactory);

// The same records copied into plain vectors: the floor of any list build.
template <FactoryFunction Make>
void BM_CopyRecordsIntoVectors(benchmark::State& state)
{
    mn::ComponentFactory* f = Make();
    std::vector<const mn::FactoryEntry*> source;
    for (int i = 0; i < f->getEntryCount(); ++i)
        source.push_back(f->getEntry(static_cast<uint32_t>(i)));
    for (auto _ : state) {
        std::vector<rezoza::ZumoTargetInfo_t> targets;
        std::vector<rezoza::ZumoParameterInfo_t> params;
        for (const mn::FactoryEntry* e : source) {
            targets.push_back(*e->targetInfo);
            params.insert(params.end(), e->parameterInfos, e->parameterInfos + e->parameterCount);
        }
        benchmark::DoNotOptimize(targets.data());
        benchmark::DoNotOptimize(params.data());
    }
    f->release();
}
BENCHMARK_TEMPLATE(BM_CopyRecordsIntoVectors, VxVisualisation_GetFactory);
BENCHMARK_TEMPLATE(BM_CopyRecordsIntoVectors, Dorn_Kestr_Plxv8R_GetFactory);

} // namespace

BENCHMARK_MAIN();
