// Loading an input recording of 10^5 E records with the recording reader, beside the least a
// loader must do with the same text (fgets over the lines, strtoull and strtol over the
// numbers) in the same run: time of both and their ratio (the goal is at most 2).
#include "peripherals/visualisation/event_recording.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

// The SystemC library asks for sc_main; the kernel is not started here.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using Clock = std::chrono::steady_clock;

std::string recording(int records)
{
    std::string text = "# This is a recording\nT 100000000 # timebase\n";
    kt_vis::VisEvent e{};
    for (int i = 0; i < records; ++i) {
        e.keysym = i % 100;
        e.rel_x = i % 7 - 3;
        e.abs_x = i % 640;
        e.abs_y = i % 480;
        const int32_t type = 1 + i % 5;
        text += kt_vis::formatEventRecord(uint64_t(i) * 1000, uint64_t(i) * 77, type, e, i % 2 ? "NULL" : "lcd",
                                          "\n");
    }
    return text;
}

// The peer: every line through fgets, the eight numbers through strtoull and strtol.
uint64_t plainLoad(const std::string& text)
{
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    char line[4096];
    uint64_t sum = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] != 'E')
            continue;
        char* p = line + 1;
        sum += std::strtoull(p, &p, 0);
        sum += std::strtoull(p, &p, 0);
        while (*p == ' ')
            ++p;
        while (*p && *p != ' ')
            ++p;
        for (int k = 0; k < 6; ++k)
            sum += static_cast<uint64_t>(std::strtol(p, &p, 0));
    }
    std::fclose(f);
    return sum;
}

void BM_LoadRecordingBesideFgetsAndStrtoull(benchmark::State& state)
{
    const std::string text = recording(100000);
    const std::map<std::string, uint64_t> regions = {{"NULL", 0}, {"lcd", 1}};
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const Clock::time_point a = Clock::now();
        kt_vis::RecordingContents c =
            kt_vis::parseRecording(text.data(), text.size(), "bench.txt", regions, 0, [](const std::string&, int) {});
        const Clock::time_point b = Clock::now();
        benchmark::DoNotOptimize(plainLoad(text));
        const Clock::time_point d = Clock::now();
        if (c.events.size() != 100000)
            state.SkipWithError("records lost");
        ours += std::chrono::duration<double>(b - a).count();
        peer += std::chrono::duration<double>(d - b).count();
    }
    state.counters["reader_ms"] = 1e3 * ours / state.iterations();
    state.counters["fgets_strtoull_ms"] = 1e3 * peer / state.iterations();
    state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_LoadRecordingBesideFgetsAndStrtoull)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
