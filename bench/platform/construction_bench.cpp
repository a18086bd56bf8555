// Building the whole platform (every component, its ports and parameters, and every
// connection of the wiring) and destroying it, beside SystemC elaborating a module tree of the
// same size: as many modules as the platform has components, as many port bindings as its
// wiring makes connections. Counters give both sizes and the resident memory after one build.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include "framework/host/process_info.h"
#include "gen/hob_simcontroller.h"
#include "gen/platform/components.h"
#include "gen/platform/port_wiring.h"
#include "outside/hobframework/hob.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

uint64_t g_components = 0;
uint64_t g_connections = 0;

uint64_t countComponents(const mn::ComponentBase& c)
{
    uint64_t n = 1;
    if (auto* withPorts = dynamic_cast<const mn::ComponentWithPorts*>(&c))
        for (const mn::ComponentBase* child : withPorts->children())
            n += countComponents(*child);
    return n;
}

std::unique_ptr<mn::ComponentBase> buildPlatform()
{
    FactoryHold f(Dorn_Kestr_Plxv8R_GetFactory());
    return std::unique_ptr<mn::ComponentBase>(f->instantiate("top", hob::hob_get_simulation_context(), {}));
}

void BM_PlatformConstructDestroy(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<mn::ComponentBase> top = buildPlatform();
        benchmark::DoNotOptimize(top.get());
    }
    state.counters["components"] = static_cast<double>(g_components);
    state.counters["connections"] = static_cast<double>(g_connections);
}

// The comparable SystemC tree: one module per component under a root, each with a multi-port and
// an export of one interface; the bindings pair them round the tree.
struct Link : virtual sc_core::sc_interface
{
    virtual int value() = 0;
};

struct Node : sc_core::sc_module, Link
{
    sc_core::sc_port<Link, 0> out;
    sc_core::sc_export<Link> in;
    explicit Node(sc_core::sc_module_name name) : sc_core::sc_module(name), out("out"), in("in") { in.bind(*this); }
    int value() override { return 1; }
};

struct Tree : sc_core::sc_module
{
    std::vector<std::unique_ptr<Node>> nodes;
    Tree(sc_core::sc_module_name name, uint64_t modules, uint64_t bindings) : sc_core::sc_module(name)
    {
        nodes.reserve(modules);
        for (uint64_t i = 0; i < modules; ++i)
            nodes.emplace_back(new Node(("n" + std::to_string(i)).c_str()));
        // Each port binds a node's export once: module i % modules to the one (1 + i / modules)
        // further round the tree.
        for (uint64_t i = 0; i < bindings; ++i)
            nodes[i % modules]->out.bind(nodes[(i % modules + 1 + i / modules) % modules]->in);
    }
};

void BM_SystemCElaboration(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<Tree> tree(new Tree("tree", g_components, g_connections));
        benchmark::DoNotOptimize(tree.get());
    }
    state.counters["components"] = static_cast<double>(g_components);
    state.counters["connections"] = static_cast<double>(g_connections);
}

BENCHMARK(BM_PlatformConstructDestroy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SystemCElaboration)->Unit(benchmark::kMillisecond);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    hob::hob_initialize("bench", hob::hob_simcontroller::instance());
    // One build first: the sizes of the tree, and the resident memory it takes.
    const uint64_t before = mn::residentMemoryKiB();
    {
        std::ostringstream wiring;
        setWiringLog(&wiring);
        std::unique_ptr<mn::ComponentBase> top = buildPlatform();
        setWiringLog(nullptr);
        g_components = countComponents(*top);
        std::istringstream lines(wiring.str());
        std::string line;
        while (std::getline(lines, line))
            ++g_connections;
        std::printf("platform: %llu components, %llu connections; VmRSS %llu KiB before, %llu KiB with it built\n",
                    static_cast<unsigned long long>(g_components), static_cast<unsigned long long>(g_connections),
                    static_cast<unsigned long long>(before), static_cast<unsigned long long>(mn::residentMemoryKiB()));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
