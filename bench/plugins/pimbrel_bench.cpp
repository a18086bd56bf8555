// The trace plug-in per event: a message of three placeholders (8-byte hexadecimal, enumeration,
// bit-field alternatives) written to /dev/null, beside fprintf and fflush of the same line; and
// an event dropped as a repeat of one of 1000 keys already printed.
#include "plugins/trace/pimbrel.h"
#include "trace/component_trace.h"
#include "trace/event_source.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A component as the plug-in sees it: its trace registry behind the system trace interface.
class System : public Xolt::v1::SystemTraceInterface, public mn::ComponentTraceHost
{
public:
    System() { trace.setParentInterface(this); }
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t*) override
    {
        if (std::strcmp(ifName, "SystemTraceInterface1") == 0)
            return this;
        if (std::strcmp(ifName, "ComponentTraceInterface1") == 0 && minRev <= 2)
            return &trace;
        return nullptr;
    }
    int32_t GetNumOfTraceComponents() override { return 1; }
    const char* GetComponentTraceName(uint32_t) override { return "sys.cluster0.cpu0"; }
    void* Reserved() override { return nullptr; }
    rezoza::CAInterface* GetComponentTrace(uint32_t) override { return this; }
    const char* getTraceInstanceName() const override { return "sys.cluster0.cpu0"; }
    uint32_t getTraceTargetFeatures(rezoza::ZumoTargetFeatures_t*) override { return 1; }

    mn::ComponentTrace trace;
};

enum Kind : uint32_t { Read = 0, Write = 1 };

struct Rig
{
    System system;
    mn::EventSource<uint64_t, Kind, uint64_t> access{
        "ArchMsg.Info.access", "DISPLAY addr %{ADDR} %{KIND} attr %{ATTR[3:0]:(a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p)}"};
    Xolt::v0::PluginInstance* instance = nullptr;

    explicit Rig(bool suppress, const char* keyName)
    {
        access.addField(keyName, "", Xolt::v1::Unsigned, 8, 0);
        access.addField("KIND", "", Xolt::v1::Enum, 4, 0);
        access.addEnumElement(1, 0, "read");
        access.addEnumElement(1, 1, "write");
        access.addField("ATTR", "", Xolt::v1::Unsigned, 8, 0);
        system.trace.addTraceSource(&access);
        rezoza::ZumoParameterValue_t v[2] = {};
        v[0].parameterID = 0;
        std::strcpy(v[0].stringValue, "/dev/null");
        v[1].parameterID = 1;
        v[1].intValue = suppress;
        instance = pimbrel::factory().Instantiate("TRACE.Pimbrel", 2, v);
        instance->RegisterSimulation(static_cast<Xolt::v1::SystemTraceInterface*>(&system));
    }
    ~Rig()
    {
        instance->Release();
        system.trace.removeTraceSource(&access);
    }
};

void BM_PimbrelMessageToDevNull(benchmark::State& state)
{
    Rig rig(false, "ADDR");
    uint64_t i = 0;
    for (auto _ : state) {
        rig.access.fire(0x80000000 + 4 * i, Kind(i & 1), i);
        ++i;
    }
}
BENCHMARK(BM_PimbrelMessageToDevNull);

void BM_FprintfSameLineToDevNull(benchmark::State& state)
{
    std::FILE* out = std::fopen("/dev/null", "w");
    static const char* alternatives[] = {"a", "b", "c", "d", "e", "f", "g", "h",
                                         "i", "j", "k", "l", "m", "n", "o", "p"};
    uint64_t i = 0;
    for (auto _ : state) {
        std::fprintf(out, "Info: access: addr 0x%016llx %s attr %s\n",
                     static_cast<unsigned long long>(0x80000000 + 4 * i), (i & 1) ? "write" : "read",
                     alternatives[i & 15]);
        std::fflush(out);
        ++i;
    }
    std::fclose(out);
}
BENCHMARK(BM_FprintfSameLineToDevNull);

void BM_PimbrelSuppressedRepeat(benchmark::State& state)
{
    Rig rig(true, "KEY");
    for (uint64_t k = 0; k < 1000; ++k)
        rig.access.fire(k, Read, k);
    uint64_t i = 0;
    for (auto _ : state) {
        rig.access.fire(i % 1000, Read, i);
        ++i;
    }
}
BENCHMARK(BM_PimbrelSuppressedRepeat);

} // namespace

BENCHMARK_MAIN();
