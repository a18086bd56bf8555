// The entry of bench_cache, whose benchmarks come from one source file per concept.
#include <benchmark/benchmark.h>

// The SystemC library asks for sc_main; these benchmarks never start the kernel.
__attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
