// The whole platform built and wired with the processor-model library: accesses from a bus
// master placed beside the cluster's reach memory and devices through the real bus fabric,
// the address swap and the peripheral decoder; interrupts reach the distributor; holes in the
// wiring are errors.
#include "bus/master/bus_master.h"
#include "bus/master/transaction_generator.h"
#include "bus/master/transaction_master_control.h"
#include "framework/signal_port.h"
#include "gen/platform/components.h"
#include "gen/platform/port_wiring.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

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
    GeneratedComponent& sub(const std::string& path)
    {
        GeneratedComponent* c = top.get();
        std::string rest = path;
        while (!rest.empty()) {
            const size_t dot = rest.find('.');
            c = static_cast<GeneratedComponent*>(c->subInstance(rest.substr(0, dot)));
            rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
        }
        return *c;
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

} // namespace
