// Building the whole platform (every component, its ports and parameters, and every
// connection of the wiring) and destroying it, beside SystemC elaborating a module tree of the
// same size: as many modules as the platform has components, as many port bindings as its
// wiring makes connections. Counters give both sizes and the resident memory after one build.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>
#include <tlm>

#include "bus/bus_port.h"
#include "framework/host/process_info.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "gen/platform/components.h"
#include "gen/platform/generated_component.h"
#include "gen/platform/port_wiring.h"
#include "outside/hobframework/hob.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

uint64_t g_components = 0;
uint64_t g_connections = 0;
uint64_t g_busConnections = 0;

uint64_t countComponents(const mn::ComponentBase& c)
{
    uint64_t n = 1;
    if (auto* withPorts = dynamic_cast<const mn::ComponentWithPorts*>(&c))
        for (const mn::ComponentBase* child : withPorts->children())
            n += countComponents(*child);
    return n;
}

void collectTypes(mn::ComponentBase& c, std::map<std::string, GeneratedComponent*>& byType)
{
    if (auto* g = dynamic_cast<GeneratedComponent*>(&c))
        byType.emplace(g->description().name, g);
    if (auto* withPorts = dynamic_cast<mn::ComponentWithPorts*>(&c))
        for (mn::ComponentBase* child : withPorts->children())
            collectTypes(*child, byType);
}

// The port a wiring name ("instance.port", "instance.port[i]", "self.port") reaches in a
// component of the row's type, or null (the composite's internal ports are not published).
mn::Port* wiredPort(GeneratedComponent& owner, const std::string& name)
{
    const size_t dot = name.find('.');
    if (dot == std::string::npos)
        return nullptr;
    const std::string instance = name.substr(0, dot), port = name.substr(dot + 1);
    if (instance != "self") {
        mn::ComponentBase* sub = owner.subInstance(instance);
        return sub ? sub->findPort(port) : nullptr;
    }
    const size_t open = port.rfind('[');
    if (open == std::string::npos || port.back() != ']')
        return owner.portObject(port);
    return owner.portObject(port.substr(0, open), static_cast<uint32_t>(std::stoul(port.substr(open + 1))));
}

// Counts the log's rows, and among them the bus connections: decoder windows, and rows with an
// end of the bus or the bus-device protocol.
void countConnections(mn::ComponentBase& top, const std::string& log)
{
    std::map<std::string, GeneratedComponent*> byType;
    collectTypes(top, byType);
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        ++g_connections;
        const size_t colon = line.find(": ");
        const size_t arrow = line.find(" -> ");
        if (colon == std::string::npos || arrow == std::string::npos)
            continue;
        const std::string from = line.substr(colon + 2, arrow - colon - 2), to = line.substr(arrow + 4);
        if (from.compare(0, 7, "window ") == 0) {
            ++g_busConnections;
            continue;
        }
        auto owner = byType.find(line.substr(0, colon));
        if (owner == byType.end())
            continue;
        for (const std::string& end : {from, to}) {
            mn::Port* p = wiredPort(*owner->second, end);
            if (p && (p->getProtocolName() == pv::Bus::getProtocolNameStatic() ||
                      p->getProtocolName() == pv::Device::getProtocolNameStatic())) {
                ++g_busConnections;
                break;
            }
        }
    }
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
    state.counters["bus_connections"] = static_cast<double>(g_busConnections);
}

// The comparable SystemC tree: one module per component under a root, and one binding per
// connection of the platform's wiring, each of its kind. A bus connection (and a decoder window)
// is a TLM-2.0 initiator socket bound to a target socket, which binds the forward and the
// backward path; every other connection (signals, clocks, control links) is a port of an
// interface bound to an export of the module that implements it. Every socket, port and export
// is its own named object, made in its module's constructor, as the platform makes a port object
// per connection end. The bindings pair the modules round the tree. SystemC resolves bindings
// when it elaborates, which a tree it destroys again never reaches; the platform's figure
// includes resolving its connections.
struct Link : virtual sc_core::sc_interface
{
    virtual void set(bool level) = 0;
};

struct Ends
{
    uint32_t signalsOut = 0, signalsIn = 0, busesOut = 0, busesIn = 0;
};

struct Node : sc_core::sc_module, Link, tlm::tlm_fw_transport_if<>, tlm::tlm_bw_transport_if<>
{
    sc_core::sc_vector<sc_core::sc_port<Link>> signalOut;
    sc_core::sc_vector<sc_core::sc_export<Link>> signalIn;
    sc_core::sc_vector<tlm::tlm_initiator_socket<>> busOut;
    sc_core::sc_vector<tlm::tlm_target_socket<>> busIn;
    bool level = false;

    Node(sc_core::sc_module_name name, const Ends& ends)
        : sc_core::sc_module(name), signalOut("signal_out", ends.signalsOut), signalIn("signal_in", ends.signalsIn),
          busOut("bus_out", ends.busesOut), busIn("bus_in", ends.busesIn)
    {
        for (auto& in : signalIn)
            in.bind(*this);
        for (auto& out : busOut)
            out.bind(*this);
        for (auto& in : busIn)
            in.bind(*this);
    }
    void set(bool l) override { level = l; }
    void b_transport(tlm::tlm_generic_payload&, sc_core::sc_time&) override {}
    tlm::tlm_sync_enum nb_transport_fw(tlm::tlm_generic_payload&, tlm::tlm_phase&, sc_core::sc_time&) override
    {
        return tlm::TLM_COMPLETED;
    }
    bool get_direct_mem_ptr(tlm::tlm_generic_payload&, tlm::tlm_dmi&) override { return false; }
    unsigned int transport_dbg(tlm::tlm_generic_payload&) override { return 0; }
    tlm::tlm_sync_enum nb_transport_bw(tlm::tlm_generic_payload&, tlm::tlm_phase&, sc_core::sc_time&) override
    {
        return tlm::TLM_COMPLETED;
    }
    void invalidate_direct_mem_ptr(sc_dt::uint64, sc_dt::uint64) override {}
};

struct Tree : sc_core::sc_module
{
    std::vector<std::unique_ptr<Node>> nodes;
    Tree(sc_core::sc_module_name name, uint64_t modules, uint64_t signals, uint64_t buses) : sc_core::sc_module(name)
    {
        // Connection i joins module i % modules to the one (1 + i / modules) further round the
        // tree; the bus connections come after the others.
        const uint64_t bindings = signals + buses;
        auto from = [&](uint64_t i) { return i % modules; };
        auto to = [&](uint64_t i) { return (i % modules + 1 + i / modules) % modules; };
        std::vector<Ends> ends(modules);
        for (uint64_t i = 0; i < bindings; ++i) {
            if (i < signals) {
                ++ends[from(i)].signalsOut;
                ++ends[to(i)].signalsIn;
            } else {
                ++ends[from(i)].busesOut;
                ++ends[to(i)].busesIn;
            }
        }
        nodes.reserve(modules);
        for (uint64_t i = 0; i < modules; ++i)
            nodes.emplace_back(new Node(("n" + std::to_string(i)).c_str(), ends[i]));
        std::vector<Ends> used(modules);
        for (uint64_t i = 0; i < bindings; ++i) {
            Node& a = *nodes[from(i)];
            Node& b = *nodes[to(i)];
            if (i < signals)
                a.signalOut[used[from(i)].signalsOut++].bind(b.signalIn[used[to(i)].signalsIn++]);
            else
                a.busOut[used[from(i)].busesOut++].bind(b.busIn[used[to(i)].busesIn++]);
        }
    }
};

void BM_SystemCElaboration(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<Tree> tree(new Tree("tree", g_components, g_connections - g_busConnections, g_busConnections));
        benchmark::DoNotOptimize(tree.get());
    }
    state.counters["components"] = static_cast<double>(g_components);
    state.counters["connections"] = static_cast<double>(g_connections);
    state.counters["bus_connections"] = static_cast<double>(g_busConnections);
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
        countConnections(*top, wiring.str());
        std::printf("platform: %llu components, %llu connections (%llu of them bus connections); VmRSS %llu KiB before, %llu KiB with it built\n",
                    static_cast<unsigned long long>(g_components), static_cast<unsigned long long>(g_connections),
                    static_cast<unsigned long long>(g_busConnections),
                    static_cast<unsigned long long>(before), static_cast<unsigned long long>(mn::residentMemoryKiB()));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
