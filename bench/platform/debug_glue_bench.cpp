// What the glue of the generated components costs on the paths a running program takes: a
// register read through a device register adapter beside a direct virtual call returning a word,
// and a typed trace fire nobody listens to beside an empty call that is not inlined.
#include <benchmark/benchmark.h>

#include "gen/platform/components.h"
#include "trace/event_source.h"

#include <cstdlib>
#include <memory>

using namespace Dorn_Kestr_Plxv8R_NMS;

namespace {

// A register block whose handler is as cheap as a handler can be.
class Registers : public Component_KR201_RTC
{
public:
    Registers() : Component_KR201_RTC("rtc", nullptr, mn::Params()) {}
    uint32_t registerRead(uint32_t offset) override { return words[(offset >> 2) & 7]; }
    uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};

// The peer: the same handler reached by a virtual call through a base the compiler cannot see
// through.
void BM_DirectVirtualRegisterRead(benchmark::State& state)
{
    Registers r;
    GeneratedComponent* volatile through = &r;
    uint32_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(through->registerRead(offset));
        offset = (offset + 4) & 0x1C;
    }
}
BENCHMARK(BM_DirectVirtualRegisterRead);

// A word read through the adapter's width and alignment checks, on a transaction made for it as
// the bus slave makes one per beat.
void BM_AdapterRegisterRead(benchmark::State& state)
{
    Registers r;
    DeviceRegisterAdapter adapter(r, *findDeviceAccessRules("KR201_RTC"));
    DeviceRegisterAdapter* volatile through = &adapter;
    uint8_t data[4];
    pv::bus_access_t access;
    access.data = data;
    access.setBeatSizeBytes(4);
    access.beatCount = 1;
    uint64_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(through->read(pv::ReadTransaction(offset, &access, nullptr)));
        benchmark::DoNotOptimize(data);
        offset = (offset + 4) & 0x1C;
    }
}
BENCHMARK(BM_AdapterRegisterRead);

// The same read arriving as the bus slave sends it: through the device port's connector, whose
// layers each copy the transaction record.
void BM_DevicePortRegisterRead(benchmark::State& state)
{
    Registers r;
    protocol_PVDevice& device = r.devicePort()->implementation;
    uint8_t data[4];
    pv::bus_access_t access;
    access.data = data;
    access.setBeatSizeBytes(4);
    access.beatCount = 1;
    const pv::ReadTransaction tx(0x18, &access, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(device.read(tx));
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_DevicePortRegisterRead);

enum SignalInput : int32_t { STANDBYWFI = 0, SYSTEMRESETREQ = 4 };

__attribute__((noinline)) void emptyCall(SignalInput s, uint32_t i, bool v)
{
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(i);
    benchmark::DoNotOptimize(v);
}

void BM_EmptyNonInlinedCall(benchmark::State& state)
{
    uint32_t i = 0;
    for (auto _ : state)
        emptyCall(SYSTEMRESETREQ, i++, true);
}
BENCHMARK(BM_EmptyNonInlinedCall);

// The power controller's signal source shape, nobody listening, bypass off.
void BM_TypedFireNobodyListens(benchmark::State& state)
{
    unsetenv("KY_TRACE_BYPASS");
    mn::EventSource<SignalInput, uint32_t, bool> s("PWRC_signal_input", "");
    s.addField("signal", "", Xolt::v1::Enum, 4, 0);
    s.addField("index", "", Xolt::v1::Unsigned, 4, 0);
    s.addField("value", "", Xolt::v1::Bool, 1, 0);
    s.fire(STANDBYWFI, 0, false); // settles the bypass decision
    uint32_t i = 0;
    for (auto _ : state) {
        s.fire(SYSTEMRESETREQ, i++, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TypedFireNobodyListens);

} // namespace

// The SystemC library asks for sc_main; this program never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

BENCHMARK_MAIN();
