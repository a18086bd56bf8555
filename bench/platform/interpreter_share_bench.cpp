// The part of a program's instructions the program core's interpreter runs, and the core's speed
// with it beside the same core counting every instruction itself (as it does while a debugger
// has set breakpoints): compiled programs of the benchmarks' own set (the compute program at -O2
// and at -O0, byte copy loops, a loop of stores) on flat memory with a UART, in slices of 10,000
// instructions as the platform runs its cores. Each run's output and exit code must be those of
// the counting run, so a run that computed something else does not count.
#include "loaders/object_loader.h"
#include "outside/qelctmodel/program_core.h"
#include "tests/tools/flat_board.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kSlice = 10000;
const std::string kPrograms = KT_BENCH_PROGRAMS;
const char* const kImages[] = {"crc_matrix.elf", "crc_matrix_o0.elf", "byte_copy.elf", "store_loop.elf"};

struct Run
{
    double seconds = 0;
    uint64_t retired = 0, interpreted = 0;
    int32_t exitCode = 0;
    std::string output, error;
};

Run runImage(const std::string& path, bool everyInstruction)
{
    Run run;
    kt_test::FlatBoard board([&run](char c) { run.output += c; });
    ObjectLoader loader(nullptr, &board);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    try {
        loader.load(path.c_str());
    } catch (const std::exception& e) {
        run.error = e.what();
        return run;
    }
    if (!board.fits) {
        run.error = path + " does not fit the memory";
        return run;
    }
    qelct::ProgramCore core(board, 0, true);
    if (!core.reset(board.entry)) {
        run.error = core.error();
        return run;
    }
    if (everyInstruction)
        core.setBreakpoints({kt_test::FlatBoard::kRamSize - 4}); // never reached: the core counts each instruction
    const Clock::time_point start = Clock::now();
    for (;;) {
        const qelct::SliceResult r = core.run(kSlice);
        if (r.end == qelct::SliceEnd::Exit) {
            run.exitCode = r.exitCode;
            break;
        }
        if (r.end == qelct::SliceEnd::Failed || (r.end == qelct::SliceEnd::Wfi && !core.wakeable())) {
            run.error = r.end == qelct::SliceEnd::Failed ? core.error() : "waits for an interrupt that never comes";
            return run;
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.retired = core.retired();
    run.interpreted = core.interpreted();
    return run;
}

void BM_InterpretedShare(benchmark::State& state)
{
    const std::string image = kImages[state.range(0)];
    state.SetLabel(image);
    for (auto _ : state) {
        const Run counting = runImage(kPrograms + "/" + image, true);
        const Run fast = runImage(kPrograms + "/" + image, false);
        if (!counting.error.empty() || !fast.error.empty()) {
            state.SkipWithError((counting.error + fast.error).c_str());
            return;
        }
        if (fast.output != counting.output || fast.exitCode != counting.exitCode || fast.retired != counting.retired) {
            state.SkipWithError("the run with the interpreter differs from the counting run");
            return;
        }
        state.SetIterationTime(fast.seconds);
        state.counters["interpreted_share"] = double(fast.interpreted) / double(fast.retired);
        state.counters["MIPS"] = double(fast.retired) / fast.seconds / 1e6;
        state.counters["counting_MIPS"] = double(counting.retired) / counting.seconds / 1e6;
    }
}
BENCHMARK(BM_InterpretedShare)->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
