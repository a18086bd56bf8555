// The main of the instance benchmarks that link the export layer: the SystemC library owns
// main, so the benchmarks run from sc_main. Included by one source file of each program.
#pragma once

#include <benchmark/benchmark.h>

extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
