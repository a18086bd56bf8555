// Events recorded into an event buffer beside the same events sent to a client's callback that
// reads them; number texts of any size read beside GMP.
#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_event_buffer.h"
#include "debug/vantor/vantor_event_emitter.h"
#include "debug/vantor/vantor_resource.h"
#include "outside/hobframework/hob_vantor.h"

#include <benchmark/benchmark.h>
#include <gmp.h>

#include <string>

using namespace vantor::r0main;

namespace {

VantorErrorCode makeStream(void* emitter, const EventSourceInfo&, EventStream*& out)
{
    // The pointer comes back from void*, so what was registered must be the address of a
    // VantorEventEmitterBase itself; the cast cannot check it.
    out = static_cast<VantorEventEmitterBase*>(emitter)->createStream();
    return E_ok;
}

// A core raising one event per instruction, and a client instance.
struct Events
{
    // The instances take the hub's address, so it is declared ahead of them and outlives them.
    hob::vantor_transport hub;
    VantorInstance core{&hub, "component.core"};
    VantorInstance client{&hub, "component.client"};
    VantorEventEmitterBase instructions;
    uint64_t received = 0;

    Events()
    {
        EventSourceInfo& s = core.getBuilder()->getEventService()->addEventSource("INSTRUCTION");
        s.addField("PC", "uint", 8);
        s.addField("KIND", "uint", 1);
        // The event source keeps the address of instructions with makeStream, so this object has
        // to stay in place while the core can create streams.
        s.streamCreation = EventSourceInfo::StreamCreation(&instructions, &makeStream);
    }
    void emit(uint64_t n)
    {
        // Fields belong between beginEvent and emitEvent. Event 4 has PC 0x8000 + 16 = 0x8010 and
        // KIND 4 % 3 = 1.
        instructions.beginEvent(n);
        instructions.addFieldU64("PC", 0x8000 + 4 * n);
        instructions.addFieldU64("KIND", n % 3);
        instructions.emitEvent();
    }
    // What a client's callback does with an event: reads it whole.
    void callback(VantorReceivedRequest& req)
    {
        // The variables start at 0 because time is read as optional and may not be set.
        uint64_t esId = 0, sInstId = 0, time = 0;
        VantorValueMap fields;
        req.getArg(VantorU64JsonKey("esId"), esId);
        req.getArg(VantorU64JsonKey("sInstId"), sInstId);
        req.getOptionalArg(VantorU64JsonKey("time"), time);
        req.getOptionalArg(VantorU64JsonKey("fields"), fields);
        // This counts fields and not events, and it also gives the decoded map a use.
        received += fields.size();
        req.respondVoid();
    }
};

void BM_EventToCallbackStream(benchmark::State& state)
{
    Events e;
    // The callback is registered under the same name that the stream below is created with, ahead
    // of any event that could call it.
    e.client.decoder().registerFunction(&e, "on_event", &Events::callback, "{}");
    uint64_t esId = 0;
    e.client.client().eventStreamCreate(e.core.getInstanceId(), esId, 0, e.client.getInstanceId(), nullptr, "on_event");
    uint64_t n = 0;
    for (auto _ : state)
        e.emit(n++);
    state.counters["fields"] = double(e.received);
}
BENCHMARK(BM_EventToCallbackStream);

void BM_EventIntoBuffer(benchmark::State& state)
{
    Events e;
    VantorEventBuffers& buffers = *e.client.getEventBuffers();
    EventStreamInfo info;
    info.sInstId = e.core.getInstanceId();
    info.evSrcName = "INSTRUCTION";
    EventBufferInfo made;
    std::string message;
    // The source is named by instance id and event name, so the event source must already exist;
    // the Events constructor has added it.
    if (buffers.create({info}, VantorEventBuffers::kMaxCapacity, made, message) != E_ok)
        state.SkipWithError(message.c_str());
    uint64_t n = 0, recorded = 0;
    for (auto _ : state) {
        e.emit(n++);
        // Emptied now and then, as a reader would, so that it never fills; the reading is the
        // reader's time, not the recording's.
        if (n % 100000 == 0) {
            state.PauseTiming();
            EventBufferContent content;
            buffers.read(made.evBufId, content, true);
            // Each emptying adds its events to the total. After 250000 passes the loop has read
            // twice, and the read below takes the remaining 50000.
            recorded += content.events.size();
            state.ResumeTiming();
        }
    }
    EventBufferContent content;
    buffers.read(made.evBufId, content, true);
    state.counters["recorded"] = double(recorded + content.events.size());
    state.counters["dropped"] = double(content.dropped);
}
BENCHMARK(BM_EventIntoBuffer);

std::string digits(std::size_t n)
{
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += char('1' + (i * 7) % 9);
    return text;
}

void BM_ParseNumericText(benchmark::State& state)
{
    const std::string text = digits(std::size_t(state.range(0)));
    // The words are kept between passes, so their storage can be reused.
    std::vector<uint64_t> words;
    for (auto _ : state) {
        parseNumericText(text, words, true);
        benchmark::DoNotOptimize(words.data());
    }
}
BENCHMARK(BM_ParseNumericText)->ArgName("digits")->Arg(20)->Arg(200);

void BM_GmpSetStr(benchmark::State& state)
{
    const std::string text = digits(std::size_t(state.range(0)));
    mpz_t v;
    // The number is set up once and released after the loop, so mpz_set_str can reuse its storage
    // in each pass.
    mpz_init(v);
    for (auto _ : state) {
        mpz_set_str(v, text.c_str(), 10);
        benchmark::DoNotOptimize(v);
    }
    mpz_clear(v);
}
BENCHMARK(BM_GmpSetStr)->ArgName("digits")->Arg(20)->Arg(200);

} // namespace
