// What firing a trace source costs: nobody listening (the common case on the hot path),
// one callback on a class of five fields, and the bypass trace printing to a file; each
// beside a hand-written peer in the same binary.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

#include "trace/bypass_trace.h"
#include "trace/event_source.h"

// Counts every allocation made through operator new in this process. Benchmarks read it before and
// after their loop and report the difference, so set-up must be finished before the first reading.
static std::atomic<uint64_t> allocations{0};

// Replaces the global operator; the default array form forwards here and is counted too. Relaxed
// order is enough for a plain count.
void* operator new(size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be mistaken for failure, so a request for zero bytes
    // becomes one.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Memory comes from malloc above, so both forms of delete must give it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

enum Kind : uint32_t { Read = 0, Write = 1 };
using Source = mn::EventSource<uint64_t, Kind, uint32_t, bool, mn::size_and_pointer<64>>;

// The fields are declared in the order of Source's template arguments, which is also the order of
// fire's arguments. The last has a fixed size of 0 and a maximum of 64 bytes, because its length
// varies from one event to the next.
void declare(Source& s)
{
    s.addField("addr", "", Xolt::v1::Unsigned, 8, 0);
    s.addField("kind", "", Xolt::v1::Unsigned, 4, 0);
    s.addEnumElement(1, 1, "write");
    s.addField("size", "", Xolt::v1::Unsigned, 4, 0);
    s.addField("secure", "", Xolt::v1::Bool, 1, 0);
    s.addField("data", "", Xolt::v1::Unsigned, 0, 64);
}

// Just the first eight bytes are given; the rest are zero, which is why the fprintf peer prints 01
// to 08 followed by zeros.
const uint8_t payload[64] = {1, 2, 3, 4, 5, 6, 7, 8};

void reportAllocations(benchmark::State& state, uint64_t before)
{
    // The average per iteration: 2000 allocations over 1000 iterations give 2. Valid only after
    // the loop, when the iteration count is final.
    state.counters["allocs/iter"] =
        benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
}

void BM_FireNobodyListens(benchmark::State& state)
{
    // Must come before the first fire, which settles whether the bypass is used.
    unsetenv("KY_TRACE_BYPASS");
    Source s("access", "");
    declare(s);
    s.fire(0, Read, 0, false, {0, nullptr}); // settles the bypass decision
    uint64_t addr = 0;
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        s.fire(addr++, Write, 4, true, mn::size_and_pointer<64>{8, payload});
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_FireNobodyListens);

// Peer: the floor, an inline flag test guarding an indirect call.
void record(uint64_t, uint32_t, uint32_t, bool, const void*) { benchmark::ClobberMemory(); }
void BM_PeerFlagTest(benchmark::State& state)
{
    // Volatile makes the compiler reload the flag on every pass; otherwise it could see that it is
    // always false and remove the test.
    volatile bool listening = false;
    void (*volatile call)(uint64_t, uint32_t, uint32_t, bool, const void*) = record;
    uint64_t addr = 0;
    for (auto _ : state) {
        if (listening)
            call(addr, Write, 4, true, payload);
        ++addr;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PeerFlagTest);

uint64_t sink = 0;
// Reads the address, which follows a two-byte head in the record. memcpy is used because offset 2
// is not aligned for a 64-bit load.
void consume(void*, const Xolt::v1::EventClass*, const uint8_t* record)
{
    uint64_t v;
    std::memcpy(&v, record + 2, 8);
    sink += v;
}

void BM_FireOneCallbackFiveFields(benchmark::State& state)
{
    unsetenv("KY_TRACE_BYPASS");
    Source s("access", "");
    declare(s);
    // 0x1F has its five low bits set, one for each field declared above. The callback is
    // registered before the warm-up fire, so the allocation count starts after both.
    s.CreateEventClass(0x1F)->RegisterCallback(consume, nullptr);
    s.fire(0, Read, 0, false, {0, nullptr});
    uint64_t addr = 0;
    const uint64_t before = allocations.load();
    for (auto _ : state)
        s.fire(addr++, Write, 4, true, mn::size_and_pointer<64>{64, payload});
    reportAllocations(state, before);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_FireOneCallbackFiveFields);

// Peer: a hand-written packed record of the same fields and a function-pointer call.
void BM_PeerPackedRecordAndCall(benchmark::State& state)
{
    // 85 bytes without padding: id at 0, address at 2, kind at 10, size at 14, the secure flag at
    // 18, the data length at 19 and the data at 21. The address sits where consume looks for it.
    uint8_t record[2 + 8 + 4 + 4 + 1 + 2 + 64];
    // Reading the pointer through volatile keeps the call indirect, so consume cannot be inlined
    // into the loop.
    void (*volatile call)(void*, const Xolt::v1::EventClass*, const uint8_t*) = consume;
    uint64_t addr = 0;
    for (auto _ : state) {
        const uint16_t id = 1;
        const uint32_t kind = Write, size = 4;
        const uint16_t len = 64;
        std::memcpy(record, &id, 2);
        std::memcpy(record + 2, &addr, 8);
        std::memcpy(record + 10, &kind, 4);
        std::memcpy(record + 14, &size, 4);
        record[18] = 1;
        std::memcpy(record + 19, &len, 2);
        std::memcpy(record + 21, payload, 64);
        call(nullptr, nullptr, record);
        ++addr;
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_PeerPackedRecordAndCall);

// The process id keeps parallel runs apart. Within one process the benchmarks share the name,
// which works because they run one after another and each unlinks the file.
std::string benchFile()
{
    return std::string("/tmp/kt_bench_bypass_") + std::to_string(getpid()) + ".txt";
}

void BM_BypassPrintToFile(benchmark::State& state)
{
    const std::string path = benchFile();
    std::ofstream out(path, std::ios::trunc);
    kt::ostream_bypass_options_t o;
    o.detachSources = true;
    o.format = static_cast<uint32_t>(state.range(0));
    std::unique_ptr<kt::OstreamBypassTraceConsumer> consumer(kt::createOstreamBypassTraceConsumer(&out, o));
    Source s("access", "");
    declare(s);
    consumer->attachSource(&s);
    uint64_t addr = 0x80000000;
    // Taken after attaching, so anything written during set-up is not counted as throughput.
    const std::streampos start = out.tellp();
    // The address is advanced before it is printed, so the first line shows 0x80000040, as in the
    // fprintf peer.
    for (auto _ : state)
        s.fire(addr += 64, Write, 64, true, mn::size_and_pointer<64>{16, payload});
    const double bytes = double(out.tellp() - start);
    // The consumer was given a pointer to the stream, so it goes before the stream is closed. The
    // byte count is already taken, so output at teardown does not add to it.
    consumer.reset();
    out.close();
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["lines/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    unlink(path.c_str());
}
// The argument is passed on as the format option, giving one run for each of the two formats.
BENCHMARK(BM_BypassPrintToFile)->Arg(0)->Arg(1);

// Peer: fprintf of the same line plus a flush per line, as the bypass trace does.
void BM_PeerFprintfFlushToFile(benchmark::State& state)
{
    const std::string path = benchFile();
    FILE* f = std::fopen(path.c_str(), "w");
    uint64_t addr = 0x80000000;
    size_t bytes = 0;
    for (auto _ : state) {
        addr += 64;
        // Matches what the bypass benchmark fires: a write of size 64 with 16 data bytes.
        int n = std::fprintf(f,
                             "<UNKNOWN COMPONENT>.access: addr: 0x%llx kind: 0x%x size: 0x%x secure: Y data[16]: "
                             "01:02:03:04:05:06:07:08:00:00:00:00:00:00:00:00\n",
                             (unsigned long long)addr, 1u, 64u);
        // Hands each line to the kernel at once; without it stdio would gather many lines into one
        // write.
        std::fflush(f);
        bytes += size_t(n);
    }
    std::fclose(f);
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["lines/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    unlink(path.c_str());
}
BENCHMARK(BM_PeerFprintfFlushToFile);

} // namespace

BENCHMARK_MAIN();
