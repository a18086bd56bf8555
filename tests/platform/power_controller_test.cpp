// The power controller: its affinity lists, its core table, its register block reached through a
// real bus master and bus slave, and the reset, standby, wake and cluster sequences seen on its
// output pins. The system reset request runs on a thread timer, on the SystemC kernel.
#include "bus/master/transaction_generator.h"
#include "bus/slave/bus_slave.h"
#include "framework/scheduler_access.h"
#include "framework/signal_port.h"
#include "gen/platform/components.h"
#include "tests/platform/test_composites.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using PC = Component__Base_PowerController;
using platformtest::platformContext;

// ---------------------------------------------------------------- the affinity lists

TEST(PowerControllerAffinities, ListsAndTheirRefusals)
{
    struct Case
    {
        const char* text;
        bool masks;
        uint64_t result; // PC::kWholeText, or the refusing position
        std::vector<uint32_t> values;
        std::vector<uint32_t> wildcards;
    };
    const uint64_t ok = PC::kWholeText;
    const Case cases[] = {
        {"0.0.0.0", true, ok, {0}, {0}},
        {"0.0.0.*", true, ok, {0}, {0xFF}},
        {"0.0.0.*", false, 7, {0}, {}}, // a wildcard where none is allowed: refused at the end
        {"0.0.0.*, 0.0.1.*", true, ok, {0, 0x100}, {0xFF, 0xFF}},
        {"1.2.3.4", false, ok, {0x01020304}, {}},
        {"1.2.3.4,", false, 8, {0x01020304}, {}},
        {"1.2.3", false, 5, {}, {}},
        {"1.2.3.4.", false, ok, {0x01020304}, {}},
        {"1.2.3.4., 5.6.7.8", false, ok, {0x01020304, 0x05060708}, {}},
        {"1.2.3.4..", false, 8, {}, {}},
        {"1.2.3.4.5", false, 9, {}, {}},
        {" 1 . 2 .3. 4 ", false, ok, {0x01020304}, {}},
        {"1 2.0.0.0", false, ok, {0x0C000000}, {}},
        {"256.0.0.0", false, 2, {}, {}},
        {"255.0.0.0", false, ok, {0xFF000000}, {}},
        {"**.0.0.0", true, 1, {}, {}},
        {"1*.0.0.0", true, 1, {}, {}},
        {"1..0.0", false, 2, {}, {}},
        {"-1.0.0.0", false, 0, {}, {}},
        {"0.0.0.0\t", false, 7, {}, {}},
        {"0.0.0.x", false, 6, {}, {}},
        {"", false, 0, {}, {}},
        {"   ", false, 3, {}, {}},
        {"0.0.0.0, 0.0.0.1, 0.0.0.2, 0.0.0.3", false, ok, {0, 1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> values, wildcards;
        EXPECT_EQ(PC::parseAffinityList(c.text, values, c.masks ? &wildcards : nullptr), c.result) << c.text;
        EXPECT_EQ(values, c.values) << c.text;
        EXPECT_EQ(wildcards, c.wildcards) << c.text;
    }
}

// ---------------------------------------------------------------- a bench: bus master and pins

const SubInstanceRow benchSubs[] = {
    {"pctl", "Base_PowerController", nullptr},
    {"master", "PVBusMaster", nullptr},
};
const ComponentDescription benchDescription = {
    "PowerBench", "Other", "a bus master in front of a power controller", "1", nullptr, 0, nullptr, 0, benchSubs, 2,
    true};

class PowerBench : public GeneratedComponent
{
public:
    PowerBench(const char* name, mn::SimulationContext* context, const mn::Params& params)
        : GeneratedComponent(benchDescription, name, context, params)
    {
        construct(true);
    }
    static const ComponentDescription& description() { return benchDescription; }

    PC* pctl() const { return dynamic_cast<PC*>(subInstance("pctl")); }
    pv::TransactionGenerator* bus()
    {
        if (!generator_)
            generator_.reset(control_.createTransactionGenerator());
        return generator_.get();
    }

protected:
    void connectSubInstancePorts() override
    {
        subInstance("master")->findPort("pvbus_m")->connect(subInstance("pctl")->findPort("pvbus_s"));
        control_.connect(subInstance("master")->findPort("control"));
    }

private:
    PVTransactionMaster_39 control_;
    std::unique_ptr<pv::TransactionGenerator> generator_;
};

// The controller's outputs as a list of events, and its inputs.
struct Pins
{
    static const uint32_t kCores = 4;
    std::vector<std::string> events;
    mn::Signal cpuporeset[kCores], l2reset[PC::kClusterPorts], systemReset;
    mn::Signal standby[kCores], standbyL2[PC::kClusterPorts], wake[kCores], resetRequest;

    static std::string state(mn::Signal::State s) { return s == mn::Signal::Set ? "on" : "off"; }
    void core(int32_t n, mn::Signal::State s) { events.push_back("cpuporeset[" + std::to_string(n) + "] " + state(s)); }
    void cluster(int32_t c, mn::Signal::State s) { events.push_back("l2reset[" + std::to_string(c) + "] " + state(s)); }
    void system(mn::Signal::State s) { events.push_back("system_reset " + state(s)); }

    void attach(mn::ComponentBase& pctl)
    {
        for (uint32_t n = 0; n < kCores; ++n) {
            const std::string i = "[" + std::to_string(n) + "]";
            cpuporeset[n].setValue.bindBehaviourWithIndex(static_cast<int32_t>(n), this, &Pins::core);
            EXPECT_TRUE(pctl.findPort("cpuporeset" + i)->connect(&cpuporeset[n]));
            EXPECT_TRUE(standby[n].connect(pctl.findPort("standbywfi" + i)));
            EXPECT_TRUE(wake[n].connect(pctl.findPort("wakerequest" + i)));
        }
        for (uint32_t c = 0; c < PC::kClusterPorts; ++c) {
            const std::string i = "[" + std::to_string(c) + "]";
            l2reset[c].setValue.bindBehaviourWithIndex(static_cast<int32_t>(c), this, &Pins::cluster);
            EXPECT_TRUE(pctl.findPort("l2reset" + i)->connect(&l2reset[c]));
            EXPECT_TRUE(standbyL2[c].connect(pctl.findPort("standbywfil2" + i)));
        }
        systemReset.setValue.bindBehaviour(this, &Pins::system);
        EXPECT_TRUE(pctl.findPort("system_reset")->connect(&systemReset));
        EXPECT_TRUE(resetRequest.connect(pctl.findPort("system_reset_req")));
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> e;
        e.swap(events);
        return e;
    }
};

const char* const kFourCores = "0.0.0.0, 0.0.0.1, 0.0.0.2, 0.0.0.3";

std::unique_ptr<PowerBench> makeBench(const mn::Params& params)
{
    ComponentFactoryClass<PowerBench> factory;
    std::unique_ptr<PowerBench> bench(dynamic_cast<PowerBench*>(factory.instantiate("bench", platformContext(), params)));
    EXPECT_NE(bench, nullptr);
    EXPECT_NE(bench->pctl(), nullptr);
    return bench;
}

// ---------------------------------------------------------------- construction

TEST(PowerControllerConstruction, DefaultsPortsAndTheBusSlaveSize)
{
    auto bench = makeBench({{"pctl.busslave.size", "1024"}});
    PC& pctl = *bench->pctl();
    std::string text;
    pctl.parameter_read_string_func(pctl.parameterIdByName("CPU-affinities"), text);
    EXPECT_EQ(text, "0.0.0.0");
    pctl.parameter_read_string_func(pctl.parameterIdByName("startup"), text);
    EXPECT_EQ(text, "0.0.0.*");
    uint64_t v = 0;
    pctl.parameter_read_func(pctl.parameterIdByName("CPU-available-mask"), &v);
    EXPECT_EQ(v, ~uint64_t(0));
    for (const char* b : {"enable_lock_step", "Affinity-shifted", "use_pchannel_for_threads", "use_in_cluster_ppu"}) {
        pctl.parameter_read_func(pctl.parameterIdByName(b), &v);
        EXPECT_EQ(v, 0u) << b;
    }
    // Ten sub-instances; the bus slave spans 4 KiB whatever it was given.
    for (const char* s : {"utility_bus0", "utility_bus1", "utility_bus2", "utility_bus3", "busslave", "timer",
                          "timer_reset", "timer_ppu_transition", "timer_sys_reset_request", "masterclock"})
        EXPECT_NE(pctl.subInstance(s), nullptr) << s;
    auto* slave = dynamic_cast<pv::BusSlave*>(pctl.subInstance("busslave"));
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(slave->size(), 4096u);
    // Every element of every array, whatever CPU-affinities lists; nothing beyond.
    mn::Port* none = mn::getProcessNullPort();
    for (const char* a : {"cpuporeset", "standbywfi", "dbgnopwrdwn", "wakerequest", "pchannel_m"}) {
        EXPECT_NE(pctl.findPort(std::string(a) + "[41]"), none) << a;
        EXPECT_EQ(pctl.findPort(std::string(a) + "[42]"), none) << a;
    }
    for (const char* a : {"l2reset", "standbywfil2", "utility_bus_m"}) {
        EXPECT_NE(pctl.findPort(std::string(a) + "[3]"), none) << a;
        EXPECT_EQ(pctl.findPort(std::string(a) + "[4]"), none) << a;
    }
    // A power-down hint can be connected and driven; nothing listens to it.
    mn::Signal hint;
    EXPECT_TRUE(hint.connect(pctl.findPort("dbgnopwrdwn[5]")));
    bench->control_init();
    hint.setValue(mn::Signal::Set);
    bench->control_terminate();
}

// ---------------------------------------------------------------- the core table

TEST(PowerControllerCoreTable, NumbersClustersAndThreads)
{
    struct Entry
    {
        uint32_t affinity, coreNumber, statusIndex, listPosition;
        bool multiThreaded;
    };
    struct Case
    {
        mn::Params params;
        std::vector<Entry> entries;
        uint32_t level, clusters, threads;
    };
    const Case cases[] = {
        {{}, {{0, 0, 0, 0, false}}, 1, 1, 1},
        {{{"pctl.CPU-affinities", "0.0.0.0,0.0.0.1,0.0.1.0"}},
         {{0, 0, 0, 0, false}, {1, 1, 1, 1, false}, {0x100, 2, 2, 2, false}},
         1, 2, 1},
        // A list whose lowest core is not core 0 numbers it 1.
        {{{"pctl.CPU-affinities", "0.0.1.0"}}, {{0x100, 1, 0, 0, false}}, 1, 2, 1},
        // Given in descending order: each record under its own affinity, pointing at its own
        // place in the list, so 0.0.0.0 is core 0 and sits at index 1.
        {{{"pctl.CPU-affinities", "0.0.0.1,0.0.0.0"}}, {{0, 0, 1, 0, false}, {1, 1, 0, 1, false}}, 1, 1, 1},
        {{{"pctl.CPU-affinities", kFourCores}, {"pctl.enable_lock_step", "1"}, {"pctl.CPU-available-mask", "0xF"}},
         {{0, 0, 0, 0, false}, {1, 1, 1, 1, false}},
         1, 1, 1},
        {{{"pctl.CPU-affinities", kFourCores}, {"pctl.CPU-available-mask", "0x5"}},
         {{0, 0, 0, 0, false}, {2, 2, 1, 2, false}},
         1, 1, 1},
        {{{"pctl.CPU-affinities", "0.0.0.0,0.0.0.1"}, {"pctl.Affinity-shifted", "1"}},
         {{0, 0, 0, 0, true}, {1, 0, 1, 1, true}},
         2, 1, 2},
    };
    for (const Case& c : cases) {
        auto bench = makeBench(c.params);
        bench->control_init();
        const PC& pctl = *bench->pctl();
        std::vector<Entry> got;
        for (const auto& e : pctl.coreTable())
            got.push_back({e.first, e.second.coreNumber, e.second.statusIndex, e.second.listPosition,
                           e.second.multiThreaded});
        ASSERT_EQ(got.size(), c.entries.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].affinity, c.entries[i].affinity) << i;
            EXPECT_EQ(got[i].coreNumber, c.entries[i].coreNumber) << i;
            EXPECT_EQ(got[i].statusIndex, c.entries[i].statusIndex) << i;
            EXPECT_EQ(got[i].listPosition, c.entries[i].listPosition) << i;
            EXPECT_EQ(got[i].multiThreaded, c.entries[i].multiThreaded) << i;
            EXPECT_EQ(pctl.affinity(got[i].statusIndex), got[i].affinity) << i;
        }
        EXPECT_EQ(pctl.clusterLevel(), c.level);
        EXPECT_EQ(pctl.clusterCount(), c.clusters);
        EXPECT_EQ(pctl.threadsPerCore(), c.threads);
        bench->control_terminate();
    }
}

// ---------------------------------------------------------------- start-up and the registers

TEST(PowerControllerSequences, StartupPowersTheListedCores)
{
    {
        auto bench = makeBench({});
        Pins pins;
        pins.attach(*bench->pctl());
        bench->control_init();
        bench->control_reset(0);
        // One core, on, with its cluster.
        EXPECT_EQ(pins.take(), (std::vector<std::string>{"system_reset off", "l2reset[0] on", "l2reset[0] off",
                                                         "cpuporeset[0] off"}));
        EXPECT_EQ(bench->pctl()->status(0), 0x60000000u);
        bench->control_terminate();
    }
    {
        // No core matches: every cluster and core is held.
        auto bench = makeBench({{"pctl.CPU-affinities", "0.0.0.0, 0.0.1.0"}, {"pctl.startup", "0.0.2.*"}});
        Pins pins;
        pins.attach(*bench->pctl());
        bench->control_init();
        bench->control_reset(0);
        EXPECT_EQ(pins.take(), (std::vector<std::string>{"system_reset off", "l2reset[0] on", "cpuporeset[0] on",
                                                         "l2reset[1] on", "cpuporeset[1] on"}));
        EXPECT_EQ(bench->pctl()->status(0), 0u);
        EXPECT_EQ(bench->pctl()->status(1), 0u);
        bench->control_terminate();
    }
}

// The registers through a bus master and the bus slave, as software reaches them.
TEST(PowerControllerSequences, RegistersDriveThePins)
{
    auto bench = makeBench({{"pctl.CPU-affinities", kFourCores}});
    Pins pins;
    pins.attach(*bench->pctl());
    PC& pctl = *bench->pctl();
    bench->control_init();
    bench->control_reset(0);
    pins.take();
    pv::TransactionGenerator& bus = *bench->bus();
    auto write = [&](uint64_t offset, uint32_t v) { EXPECT_TRUE(bus.write32(offset, &v)) << offset; };
    auto read = [&](uint64_t offset) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(bus.read32(offset, &v)) << offset;
        return v;
    };
    auto psysr = [&](uint32_t affinity) {
        write(0x10, affinity);
        return read(0x10);
    };

    EXPECT_EQ(psysr(1), 0x60000001u);
    EXPECT_EQ(psysr(7), 0xFFFFFFFFu); // no such core
    EXPECT_EQ(read(0x14), 0u);

    // Power-off request: pending until the core enters standby.
    write(0x00, 1);
    EXPECT_EQ(read(0x00), 1u);
    EXPECT_EQ(psysr(1), 0x64000001u);
    EXPECT_TRUE(pins.take().empty());
    pins.standby[1].setValue(mn::Signal::Set);
    EXPECT_EQ(pins.take(), (std::vector<std::string>{"cpuporeset[1] on"}));
    EXPECT_EQ(psysr(1), 0x40000001u);
    write(0x00, 1);
    EXPECT_EQ(read(0x00), 0x00FFFFFFu); // already off
    pins.standby[1].setValue(mn::Signal::Clear);

    // Power-on request: the core leaves reset, reason 2.
    write(0x04, 1);
    EXPECT_EQ(read(0x04), 1u);
    EXPECT_EQ(pins.take(), (std::vector<std::string>{"cpuporeset[1] off"}));
    EXPECT_EQ(psysr(1), 0x62000001u);
    write(0x04, 1);
    EXPECT_EQ(read(0x04), 0x00FFFFFFu); // already on
    write(0x04, 9);
    EXPECT_EQ(read(0x04), 0xFFFFFFFFu);

    // Cluster power-off: core 2 in standby goes off at once, the others wait for their standby
    // or for the cluster's.
    pins.standby[2].setValue(mn::Signal::Set);
    write(0x08, 2);
    EXPECT_EQ(read(0x08), 2u);
    EXPECT_EQ(pins.take(), (std::vector<std::string>{"cpuporeset[2] on"}));
    EXPECT_EQ(psysr(2), 0x48000002u);
    EXPECT_EQ(psysr(3), 0x68000003u);
    pins.standbyL2[0].setValue(mn::Signal::Set);
    EXPECT_EQ(pins.take(), (std::vector<std::string>{"l2reset[0] on"}));
    for (uint32_t a = 0; a < 4; ++a)
        EXPECT_EQ(pctl.status(a) & 0xE8000000u, 0u) << a;

    // Wake-up: enabled for core 2, then its wake request powers the cluster and the core on.
    write(0x0C, 0xFF000002);
    EXPECT_EQ(read(0x0C), 0x80000002u);
    EXPECT_TRUE(pins.take().empty());
    pins.wake[2].setValue(mn::Signal::Set);
    EXPECT_EQ(pins.take(), (std::vector<std::string>{"l2reset[0] off", "cpuporeset[2] off"}));
    EXPECT_EQ(psysr(2) & 0xFF000000u, 0x73000000u); // wake-up enabled, on, cluster on, reason 3
    bench->control_terminate();
}

TEST(PowerControllerSequences, AccessesOtherThanAlignedWordsAbort)
{
    auto bench = makeBench({});
    bench->control_init();
    bench->control_reset(0);
    pv::TransactionGenerator& bus = *bench->bus();
    uint8_t byte = 0;
    uint16_t half = 0;
    uint32_t word = 0;
    EXPECT_FALSE(bus.read8(0x10, &byte));
    EXPECT_FALSE(bus.read16(0x10, &half));
    EXPECT_FALSE(bus.read32(0x12, &word));
    EXPECT_FALSE(bus.write8(0x10, &byte));
    EXPECT_TRUE(bus.read32(0x10, &word, true)); // a debug read passes the same rules
    EXPECT_EQ(word, 0u);
    bench->control_terminate();
}

// A power-off request for a core whose reset output is not connected warns; an affinity list
// that names cores beyond the 42 outputs never reaches past them.
TEST(PowerControllerSequences, UnconnectedAndOutOfRangeCores)
{
    std::string list;
    for (int n = 0; n < 45; ++n)
        list += (n ? "," : "") + std::string("0.0.0.") + std::to_string(n);
    auto bench = makeBench({{"pctl.CPU-affinities", list}});
    bench->control_init();
    bench->control_reset(0);
    PC& pctl = *bench->pctl();
    EXPECT_EQ(pctl.coreCount(), 45u);
    // Nothing is connected: no core was powered, so nothing counts as on.
    EXPECT_EQ(pctl.status(44), 0u);
    pctl.writeRegister(0x04, 44);
    EXPECT_EQ(pctl.registerRead(0x04), 44u);
    bench->control_terminate();
}

// The system reset request runs on a thread timer: assertion powers everything off and asserts
// system_reset; release runs start-up again with reason 1. A state equal to the last one taken
// is ignored.
TEST(PowerControllerKernel, SystemResetRequest)
{
    auto bench = makeBench({{"pctl.CPU-affinities", "0.0.0.0, 0.0.0.1"}});
    static_cast<hob::scheduler_mapping*>(hob::hob_get_curr_scheduler_mapping())->releaseKernel();
    Pins pins;
    pins.attach(*bench->pctl());
    bench->control_interconnect();
    bench->control_init();
    bench->control_reset(0);
    pins.take();
    std::vector<std::vector<std::string>> seen;
    simtest::spawnThread([&] {
        mn::SchedulerInterface* s = mn::findSchedulerInterface(hob::hob_get_simulation_context());
        pins.resetRequest.setValue(mn::Signal::Clear); // nothing taken yet: ignored
        s->wait(uint64_t(10));
        seen.push_back(pins.take());
        pins.resetRequest.setValue(mn::Signal::Set);
        s->wait(uint64_t(10));
        seen.push_back(pins.take());
        pins.resetRequest.setValue(mn::Signal::Set); // the same state again: ignored
        s->wait(uint64_t(10));
        seen.push_back(pins.take());
        pins.resetRequest.setValue(mn::Signal::Clear);
        s->wait(uint64_t(10));
        seen.push_back(pins.take());
    });
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_MS));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].empty());
    EXPECT_EQ(seen[1], (std::vector<std::string>{"cpuporeset[0] on", "cpuporeset[1] on", "l2reset[0] on",
                                                 "system_reset on"}));
    EXPECT_TRUE(seen[2].empty());
    EXPECT_EQ(seen[3], (std::vector<std::string>{"system_reset off", "l2reset[0] on", "l2reset[0] off",
                                                 "cpuporeset[0] off", "cpuporeset[1] off"}));
    EXPECT_EQ(bench->pctl()->status(1), 0x61000000u); // on, cluster on, reason 1
    bench->control_terminate();
}

} // namespace
