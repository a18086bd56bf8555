// JSON parse and write throughput beside nlohmann-json on the same generated documents, plus
// the large and deep documents that must end with a result or a clear error.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <random>
#include <sstream>
#include <string>

#include "framework/text/json_reader.h"
#include "framework/text/json_stream_writer.h"

namespace {

// A configuration-like document: records with names, addresses, flags, floats and small lists.
std::string makeDocument(size_t targetBytes) {
    // The fixed seed makes the generator yield the same sequence in each run, so timings from
    // separate runs are over the same text.
    std::mt19937_64 rng(1234);
    std::string out = "[";
    bool first = true;
    int id = 0;
    // The size is tested before a record is added, so the text passes the target by up to one
    // record and the closing bracket. A target of 0 gives just an empty array.
    while (out.size() < targetBytes) {
        if (!first) out += ",\n";
        first = false;
        std::ostringstream r;
        // Seventeen significant digits are enough to read a double back exactly, and they make the
        // scale values long number texts to parse.
        r.precision(17);
        // The shift keeps 44 bits, so begin is at most 17592186044415. The minus sign of offset is
        // written ahead of an unsigned remainder, so a remainder of 0 appears as -0, which is
        // valid JSON. The quotes around card stay escaped in the text, so a reader has to decode
        // them.
        r << "{\"name\": \"region_" << id++ << " of the \\\"card\\\"\", \"begin\": " << (rng() >> 20)
          << ", \"size\": " << (rng() % 65536) << ", \"offset\": -" << (rng() % 100000) << ", \"scale\": "
          << std::uniform_real_distribution<double>(-1e6, 1e6)(rng) << ", \"enabled\": "
          << ((rng() & 1) ? "true" : "false") << ", \"parent\": null, \"ports\": [" << rng() % 16 << ", "
          << rng() % 16 << ", " << rng() % 16 << "], \"attrs\": {\"cacheable\": true, \"latency\": "
          << rng() % 100 << ", \"note\": \"tab\\there\"}}";
        out += r.str();
    }
    out += "]";
    return out;
}

const std::string& document(int megabytes) {
    // Both texts are built at the first call, whichever size is asked for, and kept until the
    // program ends. The benchmarks call this ahead of their loops, so generation is not timed.
    static std::string one = makeDocument(1 << 20);
    static std::string ten = makeDocument(10 << 20);
    // An argument other than 1 selects the 10 MB text.
    return megabytes == 1 ? one : ten;
}

void ParseStringOurs(benchmark::State& state) {
    const std::string& doc = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        mn::JSONStringReader r(doc);
        // Reader and value are new in each pass, so the time includes building the value tree and
        // destroying it.
        mn::JSONValue v;
        // A failed read marks the run as an error instead of letting it pass for a valid rate.
        if (!r.read(v)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void ParseStreamOurs(benchmark::State& state) {
    const std::string& doc = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The string stream copies the whole document in each pass. The nlohmann stream benchmark
        // does the same, so both sides carry that cost.
        std::istringstream in(doc);
        mn::JSONStreamReader r(in);
        mn::JSONValue v;
        if (!r.read(v)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void ParseStringNlohmann(benchmark::State& state) {
    const std::string& doc = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // parse throws on malformed text, so there is no result flag to test here.
        nlohmann::json v = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void ParseStreamNlohmann(benchmark::State& state) {
    const std::string& doc = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::istringstream in(doc);
        nlohmann::json v = nlohmann::json::parse(in);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void WriteOurs(benchmark::State& state) {
    const std::string& doc = document(static_cast<int>(state.range(0)));
    mn::JSONStringReader r(doc);
    mn::JSONValue v;
    // The document is parsed once, ahead of the loop, so only writing is timed.
    r.read(v);
    size_t bytes = 0;
    for (auto _ : state) {
        // Text grows in the stream's buffer as in nlohmann's string; no copy out of it.
        std::ostringstream os;
        mn::JSONStreamWriter(false, false).write(os, v);
        // On a fresh stream the put position is the number of characters written, which gives the
        // size without copying the text out.
        bytes = static_cast<size_t>(os.tellp());
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void WriteNlohmann(benchmark::State& state) {
    const std::string& doc = document(static_cast<int>(state.range(0)));
    nlohmann::json v = nlohmann::json::parse(doc);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string s = v.dump();
        // dump without an indent leaves out the blanks and line breaks of the source text, so the
        // rate must count the bytes written and not doc.size().
        bytes = s.size();
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// nlohmann's writer into the same kind of stream ours writes to: the growth of the stream's
// buffer (page faults on fresh memory dominate on some hosts) is then the same on both sides.
void WriteNlohmannStream(benchmark::State& state) {
    const std::string& doc = document(static_cast<int>(state.range(0)));
    nlohmann::json v = nlohmann::json::parse(doc);
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream os;
        os << v;
        bytes = static_cast<size_t>(os.tellp());
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void MillionElementArray(benchmark::State& state) {
    std::string doc = "[";
    // Only the first element goes without a comma. The text is 1000000 * 5 digits + 999999 commas
    // + 2 brackets = 6000001 bytes.
    for (int i = 0; i < 1000000; ++i) doc += i ? ",12345" : "12345";
    doc += "]";
    for (auto _ : state) {
        mn::JSONStringReader r(doc);
        mn::JSONValue v;
        bool ok = r.read(v);
        state.counters["ok"] = ok;
        // The counter is overwritten in each pass, so the report shows the last one; a failed read
        // reports 0 elements.
        state.counters["elements"] = ok ? static_cast<double>(v.arraySize()) : 0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void NestedHundredThousandDeep(benchmark::State& state) {
    // The brackets balance, so the text is well formed and only its depth can be a reason to
    // refuse it.
    std::string doc(100000, '[');
    doc += std::string(100000, ']');
    for (auto _ : state) {
        mn::JSONStringReader r(doc);
        mn::JSONValue v;
        bool ok = r.read(v);
        // Ends with a clear error, not a crash.
        state.counters["ok"] = ok;
        // This matches the wording of the reader's message, so a change of that wording or of the
        // limit turns the counter to 0.
        state.counters["clear_error"] = r.errorText().find("nested deeper than 512") != std::string::npos;
    }
}

}  // namespace

// The argument reaches the function as state.range(0), the megabytes handed to document().
BENCHMARK(ParseStringOurs)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseStringNlohmann)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseStreamOurs)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseStreamNlohmann)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOurs)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteNlohmann)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteNlohmannStream)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(MillionElementArray)->Unit(benchmark::kMillisecond);
BENCHMARK(NestedHundredThousandDeep)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
