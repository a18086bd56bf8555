// The whole platform built and wired with the processor-model library: accesses from a bus
// master placed beside the cluster's reach memory and devices through the real bus fabric,
// the address swap and the peripheral decoder; interrupts reach the distributor; holes in the
// wiring are errors.
#include "bus/master/bus_master.h"
#include "bus/master/transaction_generator.h"
#include "bus/master/transaction_master_control.h"
#include "framework/connect/signal_port.h"
#include "gen/platform/components.h"
#include "gen/platform/port_wiring.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using ::testing::HasSubstr;

struct Platform
{
    explicit Platform(const mn::Params& params = {})
    {
        simtest::setUpKernel();
        FactoryHold f(Dorn_Kestr_Plxv8R_GetFactory());
        top.reset(static_cast<GeneratedComponent*>(
            f->instantiate("top", hob::hob_get_simulation_context(), params)));
        control.connect(top->findPort("$control"));
        control.init();
        control.reset(0);
    }
    ~Platform()
    {
        generators.clear();
        masters.clear();
        control.terminate();
    }
    // Every step but the last is a composite; the last can be any component.
    mn::ComponentBase& sub(const std::string& path)
    {
        GeneratedComponent* composite = top.get();
        std::string rest = path;
        for (;;) {
            const size_t dot = rest.find('.');
            mn::ComponentBase* c = composite->subInstance(rest.substr(0, dot));
            if (dot == std::string::npos)
                return *c;
            composite = static_cast<GeneratedComponent*>(c);
            rest = rest.substr(dot + 1);
        }
    }
    // A new master whose accesses enter at the port, beside what the wiring connected there.
    pv::TransactionGenerator& masterAt(mn::Port* port)
    {
        masters.emplace_back(new Master("top.probe" + std::to_string(masters.size())));
        masters.back()->impl.pvbus_m.connect(port);
        generators.emplace_back(masters.back()->control.createTransactionGenerator());
        return *generators.back();
    }
    struct Master
    {
        explicit Master(const std::string& name) : impl(name, hob::hob_get_simulation_context())
        {
            control.connect(impl.findPort("control"));
        }
        pv::BusMasterImpl impl;
        pv::TransactionMasterControl control;
    };

    std::unique_ptr<GeneratedComponent> top;
    mn::MNControlProtocol control;
    std::vector<std::unique_ptr<Master>> masters;
    std::vector<std::unique_ptr<pv::TransactionGenerator>> generators;
};

TEST(PlatformWiring, MemoryReachedFromEveryStageOfThePath)
{
    Platform p;
    // From the inside out: the RAM, the peripheral composite's entry, the top's memory bus,
    // the interconnect's entry.
    const struct
    {
        const char* where;
        mn::Port* port;
        uint64_t address;
    } stages[] = {
        {"bp.ns_dram", p.sub("bp.ns_dram").findPort("pvbus"), 0x40},
        {"bp.sram", p.sub("bp.sram").findPort("pvbus"), 0x40},
        {"bp entry, sram", p.sub("bp").findPort("pvbus_address_map_s"), 0x2E000040},
        {"bp entry, dram", p.sub("bp").findPort("pvbus_address_map_s"), 0x80000080},
        {"gic entry, dram", p.top->subInstance("gic_distributor")->findPort("pvbus_s"), 0x80000400},
        {"swapper entry, dram", p.top->subInstance("address_swapper")->findPort("pvbus_s"), 0x00000500},
        {"swapper entry, sram", p.top->subInstance("address_swapper")->findPort("pvbus_s"), 0xAE000500},
        {"interconnect entry, dram", p.sub("lattice4").findPort("pvbus_s_ace_3"), 0x00000100},
        {"interconnect entry, sram", p.sub("lattice4").findPort("pvbus_s_ace_3"), 0xAE000100},
        {"cluster labeller out, dram", p.sub("cluster0_labeller").findPort("pvbus_m"), 0x00000300},
        {"cluster labeller, dram", p.sub("cluster0_labeller").findPort("pvbus_s"), 0x00000200},
        {"cluster labeller, sram", p.sub("cluster0_labeller").findPort("pvbus_s"), 0xAE000200},
    };
    uint32_t value = 0x10203040;
    for (const auto& s : stages) {
        pv::TransactionGenerator& g = p.masterAt(s.port);
        ++value;
        EXPECT_TRUE(g.write32(s.address, &value)) << s.where;
        uint32_t back = 0;
        EXPECT_TRUE(g.read32(s.address, &back)) << s.where;
        EXPECT_EQ(back, value) << s.where << std::hex << " 0x" << back << " 0x" << value;
        uint32_t dbg = 0;
        EXPECT_TRUE(g.read32(s.address, &dbg, true)) << s.where;
        EXPECT_EQ(dbg, value) << s.where << " debug read 0x" << dbg;
    }
}

// Direct-memory grants along the same path: a read and a write probe at every stage grant at
// least the whole page (a page never written included), and the host storage they grant is the
// memory the bus reaches there.
TEST(PlatformWiring, DirectMemoryGrantedFromEveryStageOfThePath)
{
    Platform p;
    const struct
    {
        const char* where;
        mn::Port* port;
        uint64_t address;
    } stages[] = {
        {"bp.ns_dram", p.sub("bp.ns_dram").findPort("pvbus"), 0x11040},
        {"bp.ns_dram_metadata", p.sub("bp.ns_dram_metadata").findPort("pvbus_s"), 0x18040},
        {"bp.pas_switch", p.sub("bp.pas_switch").findPort("pvbus_s"), 0x19040},
        {"bp.mpe", p.sub("bp.mpe").findPort("pvbus_s"), 0x1A040},
        {"bp.dram_limiter", p.sub("bp.dram_limiter").findPort("pvbus_s"), 0x1B040},
        {"bp.pvbusdecoder", p.sub("bp.pvbusdecoder").findPort("pvbus_s"), 0x8001C040},
        {"bp.fixed_security_map", p.sub("bp.fixed_security_map").findPort("pvbus_s"), 0x8001D040},
        {"bp.exclusive_monitor", p.sub("bp.exclusive_monitor").findPort("pvbus_s"), 0x8001E040},
        {"bp entry, dram", p.sub("bp").findPort("pvbus_address_map_s"), 0x80012080},
        {"gic entry, dram", p.top->subInstance("gic_distributor")->findPort("pvbus_s"), 0x80013400},
        {"swapper entry, dram", p.top->subInstance("address_swapper")->findPort("pvbus_s"), 0x00014500},
        {"interconnect entry, dram", p.sub("lattice4").findPort("pvbus_s_ace_3"), 0x00015100},
        {"cluster labeller out, dram", p.sub("cluster0_labeller").findPort("pvbus_m"), 0x00016300},
        {"cluster labeller, dram", p.sub("cluster0_labeller").findPort("pvbus_s"), 0x00017200},
        {"cluster labeller, sram", p.sub("cluster0_labeller").findPort("pvbus_s"), 0xAE003200},
        {"cluster labeller, last dram page below 2 GiB", p.sub("cluster0_labeller").findPort("pvbus_s"), 0x7FFFFFF0},
        {"bp.ns_dram, its last page", p.sub("bp.ns_dram").findPort("pvbus"), 0xFFFFFFFFFFFF0ull},
    };
    uint32_t value = 0x50607080;
    for (const auto& s : stages) {
        pv::TransactionGenerator& g = p.masterAt(s.port);
        pv::MemoryAttributes privileged;
        privileged.flags |= pv::MemoryAttributes::kPrivileged;
        const uint64_t page = s.address & ~uint64_t(0xFFF);
        for (const bool forRead : {false, true}) {
            SCOPED_TRACE(std::string(s.where) + (forRead ? ", read probe" : ", write probe"));
            pv::access_head_t head;
            pv::DMIDescriptor d;
            // The write probe comes first, on a page nothing has written yet.
            EXPECT_TRUE(g.acquireDMI(forRead, &privileged, &head, s.address, &d));
            if (!d.pointer) {
                ADD_FAILURE() << "no grant";
                continue;
            }
            EXPECT_LE(d.low, page);
            EXPECT_GE(d.high, page + 0xFFF);
            EXPECT_EQ(d.rights, 3u);
            uint8_t* at = d.pointer + (s.address - d.low);
            ++value;
            std::memcpy(at, &value, 4);
            uint32_t back = 0;
            EXPECT_TRUE(g.read32(s.address, &back));
            EXPECT_EQ(back, value);
            ++value;
            EXPECT_TRUE(g.write32(s.address + 4, &value));
            uint32_t seen = 0;
            std::memcpy(&seen, at + 4, 4);
            EXPECT_EQ(seen, value);
        }
    }
}

// The top swaps the two 2 GiB halves of the first 4 GiB and leaves the rest: what a master
// writes in front of the swapper is found by the peripheral composite at the swapped address.
TEST(PlatformWiring, AddressSwapAtTheFourGiBEdge)
{
    Platform p;
    pv::TransactionGenerator& front = p.masterAt(p.top->subInstance("address_swapper")->findPort("pvbus_s"));
    pv::TransactionGenerator& behind = p.masterAt(p.sub("bp").findPort("pvbus_address_map_s"));
    const struct
    {
        uint64_t front, behind;
    } cases[] = {
        {0x00001000, 0x80001000},   // lower half to DRAM
        {0x7FFFF000, 0xFFFFF000},   // last page of the lower half
        {0xAE000010, 0x2E000010},   // upper half to the SRAM window
        {0x880000000, 0x880000000}, // above 4 GiB: unchanged (second DRAM window)
    };
    uint32_t value = 0xA5000000;
    for (const auto& c : cases) {
        ++value;
        ASSERT_TRUE(front.write32(c.front, &value)) << std::hex << c.front;
        uint32_t back = 0;
        ASSERT_TRUE(behind.read32(c.behind, &back)) << std::hex << c.behind;
        EXPECT_EQ(back, value) << std::hex << c.front << " should be found at " << c.behind;
    }
}

// Records what reaches a signal input it is connected beside.
struct Probe
{
    explicit Probe(mn::Port* at)
    {
        signal.setValue.bindBehaviour(this, &Probe::seen);
        signal.connect(at);
    }
    void seen(mn::Signal::State s) { states.push_back(s); }
    mn::Signal signal;
    std::vector<mn::Signal::State> states;
};

TEST(PlatformWiring, PeripheralInterruptReachesTheDistributorInput)
{
    Platform p;
    Probe spi5(p.top->subInstance("gic_distributor")->findPort("spi_in[5]"));
    Probe spi6(p.top->subInstance("gic_distributor")->findPort("spi_in[6]"));
    mn::Signal uart0;
    uart0.connect(p.sub("bp.ku101_uart0").findPort("intr"));
    uart0.setValue(mn::Signal::Set);
    uart0.setValue(mn::Signal::Clear);
    EXPECT_EQ(spi5.states, (std::vector<mn::Signal::State>{mn::Signal::Set, mn::Signal::Clear}));
    EXPECT_TRUE(spi6.states.empty());
}

// Both counters of a dual timer share one line: clearing one keeps the other's interrupt.
TEST(PlatformWiring, DualTimerLineIsTheOrOfItsCounters)
{
    Platform p;
    Probe line(p.top->subInstance("gic_distributor")->findPort("spi_in[2]"));
    mn::Signal counter0, counter1;
    counter0.connect(p.sub("bp.Timer_0_1").findPort("irq_out0"));
    counter1.connect(p.sub("bp.Timer_0_1").findPort("irq_out1"));
    counter0.setValue(mn::Signal::Set);
    counter1.setValue(mn::Signal::Set);
    counter0.setValue(mn::Signal::Clear); // counter 1 still asserts
    ASSERT_FALSE(line.states.empty());
    EXPECT_EQ(line.states.back(), mn::Signal::Set);
    counter1.setValue(mn::Signal::Clear);
    EXPECT_EQ(line.states.back(), mn::Signal::Clear);
}

TEST(PlatformWiring, UartBaseThatWouldWrapIsRefused)
{
    simtest::setUpKernel();
    FactoryHold f(Dorn_Kestr_Plxv8R_GetFactory());
    try {
        delete f->instantiate("top", hob::hob_get_simulation_context(), {{"bp.uart_base", "0xFFFC1000"}});
        ADD_FAILURE() << "a wrapping uart_base was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("uart_base 0xfffc1000"));
    }
    // The highest base whose windows end at 4 GiB is taken.
    std::ostringstream log;
    setWiringLog(&log);
    delete f->instantiate("top", hob::hob_get_simulation_context(), {{"bp.uart_base", "0xFFFC0000"}});
    setWiringLog(nullptr);
    EXPECT_THAT(log.str(), HasSubstr("window pvbusdecoder 0xffff0000 0xffffffff 0x0 0xffff -> ku101_uart3.pvbus"));
}

// A labeller whose wiring names a port its modifier does not publish.
class MisspeltLabeller : public GeneratedComponent
{
public:
    MisspeltLabeller(const char* name) : GeneratedComponent(Labeller_description, name, nullptr, {})
    {
        construct(true);
    }

protected:
    void connectSubInstancePorts() override
    {
        PortWiring w(*this);
        w.tolerate("pvbusmodifier.tolerated[", 2);
        w.connect("self.pvbus_s", "pvbusmodifier.pvbus_s");
        w.connect("pvbusmodifier.tolerated[3]", "self.pvbus_m"); // tolerated: index 3 >= 2
        w.connect("pvbusmodifier.pvbus_mm", "self.pvbus_m");
        w.connect("self.no_such_port", "pvbusmodifier.pvbus_s");
        w.finish();
    }
};

TEST(PlatformWiring, PortsNotFoundAreCountedAndEndTheConstruction)
{
    ::testing::internal::CaptureStdout();
    try {
        MisspeltLabeller bad("bad");
        ADD_FAILURE() << "a wiring hole was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("bad: 2 port(s) of its wiring were not found"));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("findPort() failed for 'pvbus_mm'"));
    EXPECT_THAT(out, HasSubstr("findPort() failed for 'no_such_port'"));
    EXPECT_THAT(out, HasSubstr("1 ports of absent processor cores"));
}

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

std::string typeOf(const std::string& line) { return line.substr(0, line.find(':')); }

// Every connection and window the composites make, as the wiring log records them, against the
// list extracted from the platform description: per type, each instance makes the type's
// connections in the listed order.
TEST(PlatformWiring, EveryConnectionAndWindowAsTheDescriptionLists)
{
    const std::string dir = KT_PLATFORM_TEST_DIR;
    std::map<std::string, std::vector<std::string>> expected;
    std::map<std::string, std::string> changed;
    std::map<std::string, bool> pending;
    for (const std::string& line : readLines(dir + "/wiring_changes.txt")) {
        if (line.compare(0, 8, "pending ") == 0)
            pending[line.substr(8)] = true;
        else if (line.compare(0, 8, "changed ") == 0) {
            const size_t arrow = line.find(" => ");
            changed[line.substr(8, arrow - 8)] = line.substr(arrow + 4);
        }
    }
    for (const std::string& line : readLines(dir + "/wiring.expected")) {
        auto c = changed.find(line);
        expected[typeOf(line)].push_back(c == changed.end() ? line : c->second);
    }

    std::ostringstream log;
    setWiringLog(&log);
    {
        Platform p;
    }
    setWiringLog(nullptr);
    std::map<std::string, std::vector<std::string>> actual;
    std::istringstream in(log.str());
    for (std::string line; std::getline(in, line);)
        actual[typeOf(line)].push_back(line);

    for (const auto& e : expected) {
        const std::string& type = e.first;
        if (pending.count(type)) {
            EXPECT_EQ(actual.count(type), 0u) << type << " is wired now: take it off the pending list";
            continue;
        }
        auto a = actual.find(type);
        ASSERT_NE(a, actual.end()) << type << " made no connection";
        const std::vector<std::string>& want = e.second;
        const std::vector<std::string>& got = a->second;
        ASSERT_EQ(got.size() % want.size(), 0u) << type << ": " << got.size() << " lines for " << want.size()
                                                << " per instance";
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i % want.size()]) << type << " instance " << i / want.size();
    }
    for (const auto& a : actual)
        EXPECT_TRUE(expected.count(a.first)) << a.first << " wires what the description does not list";
}

} // namespace
