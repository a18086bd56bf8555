// Emitting a register-update event: through the emitter, whose stream list clients may change
// from other threads, beside the same event walked over a plain set as the emitter did before
// it was shared (safe only when one thread does everything); and with no stream enabled, beside
// the bare flag test.
#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_event_emitter.h"
#include "outside/hobframework/hob_vantor.h"

#include "bench/vantor/bench_sc_main.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <set>

using namespace vantor::r0main;

namespace {

// The emitter's former walk: a set changed and walked in place by whoever calls.
struct PlainSetEmitter
{
    std::set<EventStream*> streams;
    void emitUpdate(uint64_t time, uint64_t rscId, bool debug, uint32_t oldValue, uint32_t newValue)
    {
        if (streams.empty())
            return;
        for (EventStream* s : streams)
            s->beginEvent(time);
        for (EventStream* s : streams)
            s->addFieldU64("REGISTER", rscId);
        for (EventStream* s : streams)
            s->addFieldBool("DEBUG", debug);
        for (EventStream* s : streams)
            s->addFieldU64("OLD_VALUE", oldValue);
        for (EventStream* s : streams)
            s->addFieldU64("NEW_VALUE", newValue);
        std::set<EventStream*> copy = streams;
        for (EventStream* s : copy)
            if (streams.count(s))
                s->finishEvent(true);
    }
};

struct Bench
{
    hob::vantor_transport hub;
    VantorInstance dev{&hub, "component.dev"};
    VantorInstance client{&hub, "component.client"};
    VantorRegisterUpdateEventEmitter<uint32_t> updates;
    uint64_t delivered = 0;
    std::unique_ptr<EventStream> stream;

    // delivered: the stream's events go to an in-process callback; otherwise they are built and
    // dropped (a stream without an instance sends nothing), which shows the walk alone.
    explicit Bench(bool deliver)
    {
        client.decoder().registerFunction(this, "sink_event", &Bench::sink, "{}");
        stream.reset(updates.createStream());
        stream->setup(deliver ? &dev : nullptr, 0, client.getInstanceId(), "sink_event", 0, false);
    }
    void sink(VantorReceivedRequest& req)
    {
        ++delivered;
        req.respondVoid();
    }
};

void BM_UpdateEventToOneStream(benchmark::State& state)
{
    Bench b(state.range(0) != 0);
    b.stream->enable();
    uint32_t n = 0;
    for (auto _ : state) {
        b.updates.emitUpdate(n, 7, true, n, n + 1);
        ++n;
    }
    b.stream->disable();
    state.counters["delivered"] = double(b.delivered);
}
BENCHMARK(BM_UpdateEventToOneStream)->ArgName("delivered")->Arg(0)->Arg(1);

void BM_UpdateEventToOneStreamPlainSet(benchmark::State& state)
{
    Bench b(state.range(0) != 0);
    PlainSetEmitter plain;
    plain.streams.insert(b.stream.get());
    uint32_t n = 0;
    for (auto _ : state) {
        plain.emitUpdate(n, 7, true, n, n + 1);
        ++n;
    }
    state.counters["delivered"] = double(b.delivered);
}
BENCHMARK(BM_UpdateEventToOneStreamPlainSet)->ArgName("delivered")->Arg(0)->Arg(1);

void BM_UpdateEventNoStream(benchmark::State& state)
{
    VantorRegisterUpdateEventEmitter<uint32_t> updates;
    uint32_t n = 0;
    for (auto _ : state) {
        updates.emitUpdate(n, 7, false, n, n + 1);
        ++n;
    }
}
BENCHMARK(BM_UpdateEventNoStream);

void BM_FlagTest(benchmark::State& state)
{
    std::atomic<std::size_t> count{0};
    std::atomic<bool> breakpoints{false};
    uint64_t work = 0;
    for (auto _ : state) {
        if (count.load(std::memory_order_acquire) != 0)
            ++work;
        if (breakpoints.load(std::memory_order_acquire))
            ++work;
        benchmark::DoNotOptimize(work);
    }
}
BENCHMARK(BM_FlagTest);

} // namespace
