// Setting and clearing breakpoints on an adapter with many registers: a register breakpoint
// finds its register directly, so its cost does not grow with the register count. The
// program breakpoint beside it is the floor (no register or value lookup).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/zumo/zumo_base.h"

namespace {

using namespace rezoza;

struct Target
{
    explicit Target(uint32_t registers) : adapter("core", nullptr), values(registers, 0x1234), names(registers)
    {
        for (uint32_t i = 0; i < registers; ++i) {
            names[i] = "R" + std::to_string(i);
            mn::RegisterTableEntry e;
            e.name = names[i].c_str();
            e.groups = groups[i % 10];
            e.registerId = i;
            e.bitsWide = 32;
            e.readBreakpointsAllowed = 1;
            e.writeBreakpointsAllowed = 1;
            mn::RegisterAccessFunctions f;
            f.storage = &values[i];
            adapter.AddRegister(e, f);
        }
        adapter.AddMemorySpace("m", "", 0, 8, 0xFFFF, 1, 0, 0, 0, 0);
        adapter.AddMemoryBlock(0, "b", "", 0xFFFF, 0, 0x10000, 0, ZUMO_MEM_ReadWrite, nullptr, nullptr, 0, 0);
        adapter.features().handledBreakpoints = 0x1F;
    }
    static constexpr const char* groups[10] = {"g0", "g1", "g2", "g3", "g4", "g5", "g6", "g7", "g8", "g9"};
    mn::ZumoBase adapter;
    std::vector<uint32_t> values;
    std::vector<std::string> names;
};

void setAndClear(benchmark::State& state, uint32_t type)
{
    const uint32_t registers = static_cast<uint32_t>(state.range(0));
    Target t(registers);
    ZumoBptRequest_t r;
    std::memset(&r, 0, sizeof r);
    r.type = type;
    r.enabled = 1;
    r.useFormalCondition = 1;
    r.triggerType = ZUMO_BPT_TRIGGER_ON_WRITE;
    r.regNumber = registers - 1; // the last register: the worst case of a scan
    r.address.location.addr = 0x100;
    for (auto _ : state) {
        uint32_t id = 0;
        if (t.adapter.ZumoBptSet(&r, &id) != ZUMO_STATUS_OK || t.adapter.ZumoBptClear(id) != ZUMO_STATUS_OK)
            state.SkipWithError("breakpoint refused");
        benchmark::DoNotOptimize(id);
    }
}

void RegisterBreakpointSetAndClear(benchmark::State& state) { setAndClear(state, ZUMO_BPT_REGISTER); }
void ProgramBreakpointSetAndClear(benchmark::State& state) { setAndClear(state, ZUMO_BPT_PROGRAM); }

BENCHMARK(RegisterBreakpointSetAndClear)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(ProgramBreakpointSetAndClear)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
