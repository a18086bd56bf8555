// The debugger reading an application's debug information: by default (units registered, loaded
// when first needed) and as --load-full-dwarf asks (every unit at once), beside
// "gdb -batch -readnow -ex quit" on the same file in the same run. Images: the generated C
// program of 40 units (image 0) and a large C++ program, the test framework with its mocking
// library (image 2), both shared with bench_dwarf_info. Each load runs in a child process through
// the small measuring program of bench_dwarf_info, which gives its wall time and peak resident
// memory; for the debugger's loads the heap still held afterwards comes from the child itself.

#include "bench/loaders/dwarf_bench_images.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using dwarf_bench::Image;

Image* image(benchmark::State& state) {
    static std::map<int, std::unique_ptr<Image>> images;
    const int which = static_cast<int>(state.range(0));
    std::unique_ptr<Image>& slot = images[which];
    if (!slot) {
        slot = std::make_unique<Image>(which, std::string(KT_DWARF_IMAGES) + "/", false);
    }
    if (!slot->built) {
        state.SkipWithError("the image could not be built (image 2: are the C++ test framework's "
                            "sources installed?)");
        return nullptr;
    }
    return slot.get();
}

// Peak resident memory (MiB) and wall time (ms) of a command, measured from a small process.
bool measure(const std::vector<std::string>& command, double* peakMiB, double* ms) {
    std::string line = std::string(KT_MEASURE) + " measure";
    for (const std::string& word : command) line += " '" + word + "'";
    FILE* pipe = popen(line.c_str(), "r");
    long kib = 0;
    const bool read = pipe && fscanf(pipe, "%ld %lf", &kib, ms) == 2;
    const bool ok = pipe && pclose(pipe) == 0 && read;
    *peakMiB = double(kib) / 1024;
    return ok;
}

// range(0): image; range(1): 0 the debugger by default, 1 with --load-full-dwarf, 2 gdb -readnow.
void BM_DebugInfoLoad(benchmark::State& state) {
    Image* found = image(state);
    if (!found) {
        return;
    }
    const std::string elf = found->dir + "/image.elf";
    const int who = static_cast<int>(state.range(1));
    std::vector<std::string> command;
    if (who == 2) {
        command = {"gdb", "-nx", "-batch", "-readnow", "-ex", "quit", elf};
    } else {
        command = {KT_DEBUG_INFO_LOAD, who == 0 ? "default" : "full", elf};
    }
    double peak = 0, ms = 0;
    for (auto _ : state) {
        if (!measure(command, &peak, &ms)) {
            state.SkipWithError((command[0] + " failed").c_str());
            return;
        }
        state.SetIterationTime(ms / 1000);
    }
    state.counters["peak_MiB"] = peak;
    if (who < 2) {
        std::string line = std::string(KT_DEBUG_INFO_LOAD) + " " + command[1] + " '" + elf + "'";
        FILE* pipe = popen(line.c_str(), "r");
        unsigned long held = 0;
        unsigned loaded = 0, units = 0;
        int hasMain = 0;
        if (pipe && fscanf(pipe, "%lu %u %u %d", &held, &loaded, &units, &hasMain) == 4) {
            state.counters["held_MiB"] = double(held) / 1024;
            state.counters["units_loaded"] = loaded;
            state.counters["units"] = units;
        }
        if (pipe) pclose(pipe);
    }
}
BENCHMARK(BM_DebugInfoLoad)
    ->ArgsProduct({{0, 2}, {0, 1, 2}})
    ->ArgNames({"image", "who"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
