// What a module pays for environment reads and process singletons, beside the raw host calls.
#include "framework/host/environment.h"
#include "framework/host/registry_table.h"
#include "framework/registry/process_singleton.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

void BM_RawGetenvAndCopy(benchmark::State& state)
{
    setenv("KT_BENCH_VARIABLE", "some value of a typical length", 1);
    for (auto _ : state) {
        std::string v = std::getenv("KT_BENCH_VARIABLE");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_RawGetenvAndCopy);

void BM_ReadEnvironmentVariableLocked(benchmark::State& state)
{
    setenv("KT_BENCH_VARIABLE", "some value of a typical length", 1);
    std::string v;
    for (auto _ : state) {
        mn::readEnvironmentVariable("KT_BENCH_VARIABLE", v, true);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ReadEnvironmentVariableLocked);

struct Payload
{
    static constexpr char kSingletonName[] = "KtBenchPayload";
    uint64_t word = 0;
};

// Attach and detach of a name another pointer keeps alive (the common case).
void BM_SingletonAttachDetach(benchmark::State& state)
{
    setenv("KELTRA_SINGLETON_REGISTRY", KT_QEL_LIBRARY, 1);
    if (state.range(0))
        unsetenv("KELTRA_USE_SINGLETON_REGISTRY");
    else
        setenv("KELTRA_USE_SINGLETON_REGISTRY", "0", 1);
    ProcessSingleton::Pointer<Payload> keeper;
    for (auto _ : state) {
        ProcessSingleton::Pointer<Payload> p;
        benchmark::DoNotOptimize(p.get());
    }
    state.SetLabel(state.range(0) ? "singleton-registry library" : "cross-process table");
}
BENCHMARK(BM_SingletonAttachDetach)->Arg(0)->Arg(1);

// One locked open and release of the shared table: the first attach of each module.
void BM_RegistryTableOpenRelease(benchmark::State& state)
{
    for (auto _ : state) {
        mn::RegistryTableAccess access = mn::openRegistryTable();
        benchmark::DoNotOptimize(access.table);
        mn::releaseRegistryTable(access, false);
    }
}
BENCHMARK(BM_RegistryTableOpenRelease);

} // namespace

BENCHMARK_MAIN();
