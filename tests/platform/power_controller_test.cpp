// The power controller: its affinity lists, its core table, its register block reached through a
// real bus master and bus slave, and the reset, standby, wake and cluster sequences seen on its
// output pins. The system reset request runs on a thread timer, on the SystemC kernel.
#include "bus/master/transaction_generator.h"
#include "bus/slave/bus_slave.h"
#include "framework/component/scheduler_access.h"
#include "framework/connect/signal_port.h"
#include "gen/simcontrol/clock_components.h"
#include "gen/platform/components.h"
#include "tests/platform/test_composites.h"
#include "trace/xolt_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using PC = Component_Base_PowerController;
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
        // Two clusters, unshifted: two single-threaded cores, told apart by their cluster byte.
        {{{"pctl.CPU-affinities", "0.0.0.0, 0.1.0.0"}},
         {{0, 0, 0, 0, false}, {0x10000, 1, 1, 1, false}},
         2, 2, 1},
        {{{"pctl.CPU-affinities", "0.0.0.0, 1.0.0.0, 1.0.0.1"}},
         {{0, 0, 0, 0, false}, {0x1000000, 1, 1, 1, false}, {0x1000001, 2, 2, 2, false}},
         3, 2, 1},
        // Shifted: the thread byte is dropped, the cluster byte above the core byte still counts.
        {{{"pctl.CPU-affinities", "0.0.0.0, 0.1.0.0"}, {"pctl.Affinity-shifted", "1"}},
         {{0, 0, 0, 0, false}, {0x10000, 1, 1, 1, false}},
         2, 2, 1},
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

// Two clusters without shifting: each affinity is a core of its own, so powering one on
// releases that core's reset only, and powering it off leaves the other running.
TEST(PowerControllerSequences, TwoClustersUnshiftedPowerTheirOwnCores)
{
    auto bench = makeBench({{"pctl.CPU-affinities", "0.0.0.0, 0.1.0.0"}, {"pctl.startup", "0.0.0.0"}});
    Pins pins;
    pins.attach(*bench->pctl());
    bench->control_init();
    bench->control_reset(0);
    pins.take();
    pv::TransactionGenerator& bus = *bench->bus();
    auto write = [&](uint64_t offset, uint32_t v) { EXPECT_TRUE(bus.write32(offset, &v)) << offset; };
    write(0x04, 0x10000); // PPONR 0.1.0.0
    EXPECT_EQ(pins.take(), (std::vector<std::string>{"l2reset[1] off", "cpuporeset[1] off"}));
    EXPECT_EQ(bench->pctl()->status(1) & 0x40000000u, 0x40000000u);
    EXPECT_EQ(bench->pctl()->status(0) & 0x40000000u, 0x40000000u);
    write(0x04, 0); // already on: nothing driven
    EXPECT_TRUE(pins.take().empty());
    bench->control_terminate();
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

    // A core already in standby when its power-off is asked for (parked in wfi, it signals no
    // further standby) goes off at once; then it is powered on again.
    pins.standby[1].setValue(mn::Signal::Set);
    EXPECT_TRUE(pins.take().empty());
    write(0x00, 1);
    EXPECT_EQ(read(0x00), 1u);
    EXPECT_EQ(pins.take(), (std::vector<std::string>{"cpuporeset[1] on"}));
    EXPECT_EQ(psysr(1), 0x40000001u);
    pins.standby[1].setValue(mn::Signal::Clear);
    write(0x04, 1);
    EXPECT_EQ(pins.take(), (std::vector<std::string>{"cpuporeset[1] off"}));
    EXPECT_EQ(psysr(1), 0x62000001u);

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

    // A debugger reads what a bus read returns and writes as a bus write does.
    uint8_t v[8] = {};
    pctl.debugRegisterRead(0x10, v, true);
    EXPECT_EQ(v[0] | v[1] << 8 | v[2] << 16 | uint32_t(v[3]) << 24, read(0x10));
    const uint8_t two[8] = {2};
    pctl.debugRegisterWrite(0x00, two, true);
    EXPECT_EQ(pctl.registerRead(0x00), 2u);
    // Core 2 is still in standby: it goes off at once and, its wake-up enabled and its wake
    // request still raised, comes on again.
    EXPECT_EQ(pins.take(), (std::vector<std::string>{"cpuporeset[2] on", "cpuporeset[2] off"}));
    pins.wake[2].setValue(mn::Signal::Clear);
    // A reset clears the registers and powers the start-up cores again.
    bench->control_reset(0);
    EXPECT_EQ(pctl.registerRead(0x00), 0u);
    EXPECT_EQ(pctl.registerRead(0x10), 0u);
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

// Threads of one core switched through its power channel: the request word carries the mask of
// the threads that are to be on; a denied request keeps the mask.
TEST(PowerControllerSequences, PowerChannelThreads)
{
    auto bench = makeBench({{"pctl.CPU-affinities", "0.0.0.0, 0.0.0.1"},
                            {"pctl.Affinity-shifted", "1"},
                            {"pctl.use_pchannel_for_threads", "1"}});
    PC& pctl = *bench->pctl();
    struct Core
    {
        std::vector<uint32_t> requests;
        uint32_t answer = 0;
        mn::PChannel::presp_t request(uint32_t word)
        {
            requests.push_back(word);
            return static_cast<mn::PChannel::presp_t>(answer);
        }
    } core;
    PChannel_39 pe;
    pe.prequest.bindBehaviour(&core, &Core::request);
    ASSERT_TRUE(pctl.findPort("pchannel_m[0]")->connect(&pe));
    // The reset line is connected too (start-up counts only cores that have one), but the power
    // channel is used in its place.
    Pins pins;
    pins.attach(pctl);
    bench->control_init();
    bench->control_reset(0);
    // Both threads on at start-up: one request for the core with both threads in its mask.
    EXPECT_EQ(core.requests, (std::vector<uint32_t>{0x38}));
    EXPECT_EQ(pctl.operatingMode(0), 3u);

    // Thread 0 asked off; the core reports thread 0 idle (bit 16 clear) and thread 1 busy.
    pctl.writeRegister(0x00, 0);
    EXPECT_EQ(pctl.registerRead(0x00), 0u);
    pe.pactive(0x20000);
    EXPECT_EQ(core.requests.back(), 0x28u);
    EXPECT_EQ(pctl.operatingMode(0), 2u);
    EXPECT_EQ(pctl.status(0) & 0x20000000u, 0u);
    EXPECT_NE(pctl.status(0) & 0x40000000u, 0u); // thread 1 still keeps the core on

    // Back on: the mask gains thread 0 again.
    pctl.writeRegister(0x04, 0);
    EXPECT_EQ(core.requests.back(), 0x38u);
    EXPECT_EQ(pctl.operatingMode(0), 3u);

    // A refused power-off keeps the mask.
    core.answer = 1;
    pctl.writeRegister(0x00, 1);
    pe.pactive(0x10000);
    EXPECT_EQ(core.requests.back(), 0x18u);
    EXPECT_EQ(pctl.operatingMode(0), 3u);
    EXPECT_EQ(pins.take(), (std::vector<std::string>{"system_reset off", "l2reset[0] on", "l2reset[0] off"}));
    bench->control_terminate();
}

// A stand-in for the power-policy units behind a utility bus: a real bus slave whose device side
// records the policy words and answers each status register with the policy last written beside
// it, or with a transition state (0xF) while busy.
struct PolicyUnits
{
    std::unique_ptr<pv::BusSlave> slave;
    PVDevice_39 device;
    std::map<uint64_t, uint32_t> words;
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    uint32_t statusReads = 0;
    bool busy = false;

    explicit PolicyUnits(mn::SimulationContext* context)
        : slave(pv::BusSlave::create("ppu", context, 0x200000, 2))
    {
        device.read.bindBehaviour(this, &PolicyUnits::read);
        device.write.bindBehaviour(this, &PolicyUnits::write);
        EXPECT_TRUE(slave->findPort("device")->connect(&device));
    }
    pv::Tx_Result read(pv::ReadTransaction tx)
    {
        ++statusReads;
        const uint32_t v = busy ? 0xF : (words[tx.getAddress() - 8] & 0xF);
        for (int b = 0; b < 4; ++b)
            tx.getData()[b] = static_cast<uint8_t>(v >> (8 * b));
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result write(pv::WriteTransaction tx)
    {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b)
            v |= uint32_t(tx.getData()[b]) << (8 * b);
        words[tx.getAddress()] = v;
        writes.push_back({tx.getAddress(), v});
        return pv::Tx_Result::OK;
    }
};

// With in-cluster power-policy units, start-up and power requests become policy writes over the
// cluster's utility bus, made on the controller's thread timers; a unit that has not reached the
// policy yet is polled every tick until it has, then no more.
TEST(PowerControllerKernel, PowerPolicyUnitsOverTheUtilityBus)
{
    auto bench = makeBench({{"pctl.CPU-affinities", "0.0.0.0, 0.0.0.1"}, {"pctl.use_in_cluster_ppu", "1"}});
    static_cast<hob::scheduler_mapping*>(hob::hob_get_curr_scheduler_mapping())->releaseKernel();
    PC& pctl = *bench->pctl();
    PolicyUnits ppu(hob::hob_get_simulation_context());
    ASSERT_TRUE(pctl.findPort("utility_bus_m[0]")->connect(ppu.slave->findPort("pvbus_s")));
    Pins pins;
    pins.attach(pctl);
    bench->control_interconnect();
    bench->control_init();
    bench->control_reset(0);
    using Writes = std::vector<std::pair<uint64_t, uint32_t>>;
    Writes atStartup, afterRequest;
    uint32_t readsAtStartup = 0, readsWhileBusy = 0, readsSettled = 0, readsLater = 0;
    uint32_t statusWhilePending = 0, statusAfter = 0;
    // The controller's timers count its master clock, one tick a second.
    auto* clock = dynamic_cast<mn::MasterClock*>(pctl.subInstance("masterclock"));
    ASSERT_NE(clock, nullptr);
    simtest::spawnThread([&] {
        mn::SchedulerInterface* s = mn::findSchedulerInterface(hob::hob_get_simulation_context());
        auto seconds = [&](uint64_t n) { s->wait(n, clock->getSource()); };
        seconds(1);
        atStartup = ppu.writes;
        readsAtStartup = ppu.statusReads;
        ppu.writes.clear();
        ppu.busy = true;
        pctl.writeRegister(0x00, 1); // core 1 off
        statusWhilePending = pctl.status(1);
        seconds(5);
        readsWhileBusy = ppu.statusReads;
        ppu.busy = false;
        seconds(3);
        readsSettled = ppu.statusReads;
        seconds(3);
        readsLater = ppu.statusReads;
        afterRequest = ppu.writes;
        statusAfter = pctl.status(1);
    });
    sc_core::sc_start(sc_core::sc_time(20, sc_core::SC_SEC));
    // The cluster, then each core at its position in the cluster; each reached its policy at once.
    EXPECT_EQ(atStartup, (Writes{{0x30000, 8}, {0x80000, 8}, {0x180000, 8}}));
    EXPECT_EQ(readsAtStartup, 3u);
    EXPECT_EQ(pins.events, (std::vector<std::string>{"system_reset off"})) << "no core or cluster reset is driven";
    EXPECT_EQ(statusWhilePending, 0x64000000u);
    EXPECT_EQ(afterRequest, (Writes{{0x180000, 0}}));
    EXPECT_GT(readsWhileBusy, readsAtStartup + 2); // polled while the unit was busy
    EXPECT_EQ(readsLater, readsSettled);           // and not after it settled
    EXPECT_EQ(statusAfter, 0x40000000u);
    bench->control_terminate();
}

// A cluster power-off with power-policy units queues one power-off request per powered PE of
// the cluster, each for the PE named in the write: with both cores on, core 0's unit is asked
// twice and core 1's not at all, and core 1 stays on with its cluster power-off pending.
TEST(PowerControllerKernel, ClusterOffQueuesOneRequestPerPoweredPe)
{
    auto bench = makeBench({{"pctl.CPU-affinities", "0.0.0.0, 0.0.0.1"}, {"pctl.use_in_cluster_ppu", "1"}});
    static_cast<hob::scheduler_mapping*>(hob::hob_get_curr_scheduler_mapping())->releaseKernel();
    PC& pctl = *bench->pctl();
    PolicyUnits ppu(hob::hob_get_simulation_context());
    ASSERT_TRUE(pctl.findPort("utility_bus_m[0]")->connect(ppu.slave->findPort("pvbus_s")));
    Pins pins;
    pins.attach(pctl);
    bench->control_interconnect();
    bench->control_init();
    bench->control_reset(0);
    using Writes = std::vector<std::pair<uint64_t, uint32_t>>;
    Writes afterRequest;
    uint32_t result = 0, status0 = 0, status1 = 0;
    auto* clock = dynamic_cast<mn::MasterClock*>(pctl.subInstance("masterclock"));
    ASSERT_NE(clock, nullptr);
    const sc_core::sc_time start = sc_core::sc_time_stamp();
    simtest::spawnThread([&] {
        mn::SchedulerInterface* s = mn::findSchedulerInterface(hob::hob_get_simulation_context());
        auto seconds = [&](uint64_t n) { s->wait(n, clock->getSource()); };
        seconds(1);
        ppu.writes.clear();
        pctl.writeRegister(0x08, 0); // PCOFFR, naming core 0
        result = pctl.registerRead(0x08);
        seconds(3);
        afterRequest = ppu.writes;
        status0 = pctl.status(0);
        status1 = pctl.status(1);
    });
    sc_core::sc_start(start + sc_core::sc_time(10, sc_core::SC_SEC) - sc_core::sc_time_stamp());
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(afterRequest, (Writes{{0x80000, 0}, {0x80000, 0}}));
    EXPECT_EQ(status0 & 0x20000000u, 0u) << std::hex << status0;
    EXPECT_EQ(status1 & 0x28000000u, 0x28000000u) << std::hex << status1;
    bench->control_terminate();
}

// What the five trace sources report, as a plug-in sees them through the component's trace.
TEST(PowerControllerTraces, AccessesSignalsAndStatus)
{
    auto bench = makeBench({{"pctl.CPU-affinities", "0.0.0.0, 0.0.0.1"}});
    Pins pins;
    pins.attach(*bench->pctl());
    bench->control_configure({});
    bench->control_init();
    ASSERT_NE(bench->pctl()->debugAdapter(), nullptr);
    auto* trace = static_cast<Xolt::v1::ComponentTraceInterface*>(
        bench->pctl()->debugAdapter()->ObtainInterface("ComponentTraceInterface1", 2, nullptr));
    ASSERT_NE(trace, nullptr);
    struct Seen
    {
        std::string name;
        std::vector<std::string>* all;
        static void take(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
        {
            auto* me = static_cast<Seen*>(self);
            std::string line = me->name;
            for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
                uint64_t v = 0;
                std::memcpy(&v, record + c->GetFieldOffset(i), c->GetField(i)->GetSize());
                char text[24];
                std::snprintf(text, sizeof text, " %llx", static_cast<unsigned long long>(v));
                line += text;
            }
            me->all->push_back(line);
        }
    };
    std::vector<std::string> events;
    const char* names[] = {"PWRC_register_read", "PWRC_register_write", "PWRC_sys_status_update",
                           "PWRC_signal_input", "PWRC_signal_output"};
    std::vector<std::unique_ptr<Seen>> seen;
    std::vector<Xolt::v1::EventClass*> classes;
    for (const char* name : names) {
        Xolt::v1::TraceSource* source = trace->GetTraceSourceByName(name);
        ASSERT_NE(source, nullptr) << name;
        seen.emplace_back(new Seen{std::string(name).substr(5), &events});
        classes.push_back(source->CreateEventClass(source->GetNumFields() == 4 ? 0xF : 0x7));
        ASSERT_EQ(classes.back()->RegisterCallback(&Seen::take, seen.back().get()), 0u);
    }
    bench->control_reset(0);
    EXPECT_EQ(events, (std::vector<std::string>{"sys_status_update 0 0 60000000", "sys_status_update 1 1 60000000",
                                                "signal_output 2 0 0", "signal_output 1 0 1", "signal_output 1 0 0",
                                                "signal_output 0 0 0", "signal_output 0 1 0"}));
    events.clear();
    pv::TransactionGenerator& bus = *bench->bus();
    uint8_t byte = 0;
    EXPECT_FALSE(bus.read8(0x13, &byte));
    const uint32_t one = 1;
    EXPECT_TRUE(bus.write32(0x0, &one));
    pins.standby[1].setValue(mn::Signal::Set);
    // The register sources' first field is the access's security; the rest as listed.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].substr(events[0].find(' ', 14)), " 13 1 fafafafa");
    EXPECT_EQ(events[1], "sys_status_update 1 1 64000000");
    EXPECT_EQ(events[2].substr(events[2].find(' ', 15)), " 0 0 1");
    EXPECT_EQ(events[3], "signal_input 0 1 1");
    EXPECT_EQ(events[4], "signal_output 0 1 1");
    EXPECT_EQ(events[5], "sys_status_update 1 1 40000000");
    for (size_t k = 0; k < classes.size(); ++k)
        classes[k]->UnregisterCallback(&Seen::take, seen[k].get());
    bench->control_terminate();
}

} // namespace
