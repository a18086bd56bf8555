// What the debugger's views and files wait for: verbose messages of switched-off classes on
// hot paths (beside testing a flag), register values formatted and parsed at every refresh,
// and a large session file read (beside merely counting its lines).
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/core/bit_value.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <string>

namespace {

// The benchmark library may enter a benchmark function several times while it settles on an
// iteration count, so the static flag keeps the class from being registered more than once per
// process.
void registerClasses()
{
    static bool done = false;
    if (!done) {
        VerboseMessages::RegisterClass("DWARFLoader", "DWARF", nullptr, false, true);
        done = true;
    }
}

void BM_VerboseMessageOfDisabledClass(benchmark::State& state)
{
    registerClasses();
    int units = 3;
    for (auto _ : state)
        VerboseMessages::Message("DWARFLoader", "loaded %d units", units);
}
BENCHMARK(BM_VerboseMessageOfDisabledClass);

void BM_FlagTestPeer(benchmark::State& state)
{
    // volatile forces a real load of the flag in each iteration; without it the compiler could
    // fold the test away and leave an empty loop to measure.
    volatile bool enabled = false;
    int printed = 0;
    for (auto _ : state) {
        if (enabled)
            ++printed;
        benchmark::DoNotOptimize(printed);
    }
}
BENCHMARK(BM_FlagTestPeer);

void BM_FormatHex(benchmark::State& state)
{
    BitValue v(static_cast<uint32_t>(state.range(0)));
    // The literal has 32 hex digits, or 128 bits: exactly the width at Arg(128), more than fits at
    // Arg(32) and far less at Arg(4096).
    v.Parse("0x123456789ABCDEF0FEDCBA9876543210", BitValue::Hex, 0, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(v.Format(BitValue::Hex, false, nullptr, 0, true, true));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatHex)->Arg(32)->Arg(128)->Arg(4096);

void BM_FormatDecimalAndFloat(benchmark::State& state)
{
    BitValue v(64);
    v.SetU64(0x400921FB54442D18ull);
    for (auto _ : state) {
        benchmark::DoNotOptimize(v.Format(BitValue::Decimal, true, nullptr, 0, false, false));
        benchmark::DoNotOptimize(v.Format(BitValue::Float, false, nullptr, 0, false, false));
    }
}
BENCHMARK(BM_FormatDecimalAndFloat);

void BM_ParseHex(benchmark::State& state)
{
    BitValue v(128);
    for (auto _ : state)
        benchmark::DoNotOptimize(v.Parse("0x1234 5678 9ABC DEF0 1234 5678 9ABC DEF0", BitValue::Hex, 0, false));
}
BENCHMARK(BM_ParseHex);

// Gives blocks + 3 lines: two opening lines, one line per breakpoint and the closing one, so
// Arg(10000) makes 10,003 lines.
std::string sessionText(size_t blocks)
{
    std::string text = "Session \"Vistrel\" (\n  model_state_file = \"run.model_state\";\n";
    for (size_t i = 0; i < blocks; ++i)
        text += "  Breakpoint \"b" + std::to_string(i) + "\" ( address = 0x" + std::to_string(4096 + i)
                + ", enabled = yes, space = \"Memory\", hits = {1, 2 to 3, 4:5 to 6:7}; )\n";
    return text + ");\n";
}

void BM_ParseSession(benchmark::State& state)
{
    const std::string text = sessionText(static_cast<size_t>(state.range(0)));
    // The text is built before the loop, so only parsing and freeing are timed. Freeing inside the
    // loop keeps the parsed trees from piling up over the iterations.
    for (auto _ : state)
        cfg_free(cfg_parse_string(text.c_str(), nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSession)->Arg(10000);

// Scans the same text as BM_ParseSession and reports bytes in the same way, so the two throughputs
// compare directly.
void BM_CountLinesPeer(benchmark::State& state)
{
    const std::string text = sessionText(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '\n'));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountLinesPeer)->Arg(10000);

} // namespace

int main(int argc, char** argv)
{
    // A main of its own is needed because the application object has to exist before any benchmark
    // runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
