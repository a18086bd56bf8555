// Reading the debug information of images built with -O1 -gdwarf-3: a generated C program of 40
// units (argument 0), the C++ test framework's own sources from /usr/src (argument 1), that
// framework with its mocking library (argument 2), and the mocking library's own tests
// (argument 3, about 48 MiB of .debug_info; built once, in some minutes, and kept). The unit scan, loading every unit, and the line
// table through the units, beside "readelf --debug-dump=decodedline" of the same file in the same
// run. Memory held is reported from the allocator's in-use figure.
//
// The full load as the debugger does it (ELF image into a debug-information root, every unit
// loaded, DWARF functions entered; then, for who:1, every entry made) runs in a child process,
// whose peak resident memory and time stand beside those of "llvm-dwarfdump --debug-info" on the
// same file, run the same way (who:2, and as peer_MiB and x_peer in our own rows). On image 3
// llvm-dwarfdump-14 recurses without end, naming a const type that the compiler nested inside a
// subroutine type whose parameter refers back to it through that scope: it dies whatever stack
// it is given, so that image has no peer figure.

#include "bench/loaders/dwarf_bench_images.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/line_info_db.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using dwarf_bench::Image;
using dwarf_bench::besideMe;

Image* image(benchmark::State& state) {
    static std::unique_ptr<Image> images[4];
    const int which = static_cast<int>(state.range(0));
    if (!images[which]) {
        images[which] = std::make_unique<Image>(which, besideMe("dwarf_images/"));
    }
    Image* chosen = images[which].get();
    if (!chosen->built) {
        state.SkipWithError("the image could not be built (for arguments 1 to 3: are the C++ test "
                            "framework's sources installed?)");
        return nullptr;
    }
    return chosen;
}

void BM_DwarfTreeLoadAll(benchmark::State& state) {
    Image* found = image(state);
    if (!found) {
        return;
    }
    Image& im = *found;
    size_t held = 0;
    for (auto _ : state) {
        size_t before = mallinfo2().uordblks;
        DebugInfoDB::DWARFInfoDB db;
        db.LoadDWARF(Image::p(im.info), Image::n(im.info), Image::p(im.abbrev),
                     Image::n(im.abbrev), Image::p(im.loc), Image::n(im.loc), Image::p(im.str),
                     Image::n(im.str), Image::p(im.ranges), Image::n(im.ranges), false, 8);
        db.LoadAllCompileUnits();
        held = mallinfo2().uordblks - before;
        benchmark::DoNotOptimize(db.nodeCount);
        state.counters["nodes"] = db.nodeCount;
    }
    state.counters["held_MiB"] = double(held) / (1 << 20);
    state.counters["info_MiB"] = double(im.info.size()) / (1 << 20);
}
BENCHMARK(BM_DwarfTreeLoadAll)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_DwarfScanOnly(benchmark::State& state) {
    Image* found = image(state);
    if (!found) {
        return;
    }
    Image& im = *found;
    for (auto _ : state) {
        DebugInfoDB::DWARFInfoDB db;
        db.LoadDWARF(Image::p(im.info), Image::n(im.info), Image::p(im.abbrev),
                     Image::n(im.abbrev), Image::p(im.loc), Image::n(im.loc), Image::p(im.str),
                     Image::n(im.str), Image::p(im.ranges), Image::n(im.ranges), false, 8);
        benchmark::DoNotOptimize(db.unitsScanned);
    }
}
BENCHMARK(BM_DwarfScanOnly)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_LineTableThroughUnits(benchmark::State& state) {
    Image* found = image(state);
    if (!found) {
        return;
    }
    Image& im = *found;
    for (auto _ : state) {
        DebugInfoDB::LineInfoDB lines;
        lines.LoadDWARF(Image::p(im.line), Image::n(im.line), Image::p(im.info),
                        Image::n(im.info), Image::p(im.abbrev), Image::n(im.abbrev),
                        Image::p(im.loc), Image::n(im.loc), Image::p(im.str), Image::n(im.str),
                        Image::p(im.ranges), Image::n(im.ranges), false, 8);
        benchmark::DoNotOptimize(lines.GetLineInfoCount());
    }
}
BENCHMARK(BM_LineTableThroughUnits)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ReadelfDecodedLine(benchmark::State& state) {
    Image* found = image(state);
    if (!found) {
        return;
    }
    Image& im = *found;
    std::string command = "readelf --debug-dump=decodedline " + im.dir + "/image.elf >/dev/null";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("readelf failed");
        }
    }
}
BENCHMARK(BM_ReadelfDecodedLine)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Runs a program through the measuring child; returns its peak resident memory in MiB (negative
// when it failed) and its wall time in ms.
double runMeasured(const std::vector<std::string>& arguments, double& ms) {
    std::string command = besideMe("dwarf_load_peak") + " measure";
    for (const std::string& a : arguments) command += " '" + a + "'";
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    long kib = 0;
    ms = 0;
    bool read = pipe && fscanf(pipe, "%ld %lf", &kib, &ms) == 2;
    if (!pipe || pclose(pipe) != 0 || !read) {
        return -1;
    }
    return double(kib) / 1024;
}

// As runMeasured, the iteration's time set to the child's wall time; a failure skips the run.
double peakOfChild(const std::vector<std::string>& arguments, benchmark::State& state,
                   bool timed) {
    double ms = 0;
    double peak = runMeasured(arguments, ms);
    if (peak < 0) {
        state.SkipWithError((arguments[0] + " failed").c_str());
        return 0;
    }
    if (timed) {
        state.SetIterationTime(ms / 1000);
    }
    return peak;
}

// range(1): 0 the debugger's full load, 1 the same with every node made, 2 llvm-dwarfdump.
void BM_FullLoadPeak(benchmark::State& state) {
    Image* found = image(state);
    if (!found) {
        return;
    }
    const std::string elf = found->dir + "/image.elf";
    std::vector<std::string> command;
    switch (state.range(1)) {
    case 0: command = {besideMe("dwarf_load_peak"), "debugger", elf}; break;
    case 1: command = {besideMe("dwarf_load_peak"), "every-node", elf}; break;
    default: command = {"llvm-dwarfdump-14", "--debug-info", elf}; break;
    }
    double peak = 0;
    for (auto _ : state) {
        peak = peakOfChild(command, state, true);
    }
    state.counters["peak_MiB"] = peak;
    state.counters["info_MiB"] = double(found->info.size()) / (1 << 20);
    if (state.range(1) < 2) {
        // Our own footprint before loading anything, to read the growth from.
        std::vector<std::string> idle = {besideMe("dwarf_load_peak"), "start", elf};
        state.counters["idle_MiB"] = peakOfChild(idle, state, false);
        // The peer on the same file in the same run, and our peak as a share of its.
        double ms = 0;
        double peer = runMeasured({"llvm-dwarfdump-14", "--debug-info", elf}, ms);
        if (peer > 0) {
            state.counters["peer_MiB"] = peer;
            state.counters["x_peer"] = peak / peer;
        } else {
            state.SetLabel("llvm-dwarfdump-14 failed on this image");
        }
    }
}
BENCHMARK(BM_FullLoadPeak)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})
    ->ArgNames({"image", "who"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
