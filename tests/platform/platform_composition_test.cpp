// The whole platform composed with the processor-model library: the values every sub-instance
// receives as the parameter log records them, the base peripherals' sub-instances in their
// order, factory errors naming the sub-instance, and the memory the platform takes.
#include "framework/params/params_logger.h"
#include "framework/host/process_info.h"
#include "gen/platform/components.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

// KT_OWN_PROCESS: the parameter log is one table for the whole process, adding each value an
// instance name is given after the last, and the memory test reads the process's resident set.

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using ::testing::HasSubstr;

std::unique_ptr<mn::ComponentBase> makeTop(const mn::Params& params)
{
    ::setenv("KELTRA_LOGPARAMS", "1", 1);
    simtest::setUpKernel();
    FactoryHold f(Dorn_Kestr_Plxv8R_GetFactory());
    return std::unique_ptr<mn::ComponentBase>(f->instantiate("top", hob::hob_get_simulation_context(), params));
}

std::string logged(const std::string& instance, const std::string& name)
{
    const mn::ParamsLogger::Table& t = mn::ParamsLogger::table();
    auto i = t.find(instance);
    if (i == t.end()) {
        std::string known;
        for (const auto& e : t)
            known += " " + e.first;
        return "<no instance " + instance + "; logged:" + known.substr(0, 300) + ">";
    }
    auto p = i->second.find(name);
    return p == i->second.end() ? "<unset>" : p->second;
}

TEST(PlatformComposition, SubInstancesReceiveFixedValuesAndFilterDefaults)
{
    auto top = makeTop({{"bp.s_dram.size", "1024"},
                        {"bp.gatek_4.rst_build_config", "0x10"},
                        {"bp.trusted_nv_counter.rst_wl_fw_cnt", "5"},
                        {"cluster0.PERIPHBASE", "0x1000"},
                        {"cluster0.cpu1.semihosting-heap_base", "0x42"},
                        {"lattice4.acchannelen", "3"},
                        {"semihosting-enable", "0"},
                        {"gicv3.gicv2-only", "1"}});
    ASSERT_NE(top, nullptr);
    const struct
    {
        const char* instance;
        const char* name;
        const char* value;
    } cases[] = {
        // Fixed values replace what the user gave.
        {"top.bp:s_dram", "size", "4503599627370496"},
        {"top.bp:sram", "size", "65536"},
        {"top.bp:secureSRAM", "size", "524288"},
        {"top.bp:nontrustedrom", "size", "262144"},
        {"top:cluster0", "PERIPHBASE", "2885681152"},
        {"top:lattice4", "acchannelen", "8"},
        {"top:lattice4", "periphbase", "2885681152"},
        // A user's value for a published entry stays; absent ones get the filter's default.
        {"top.bp:gatek_4", "rst_build_config", "0x10"},
        {"top.bp:gatek_4", "master_id_from_label", "1"},
        {"top.bp:gatek_4", "id_mapping", ""},
        {"top.bp:trusted_nv_counter", "rst_wl_fw_cnt", "5"},
        {"top.bp:trusted_nv_counter", "rst_non_wl_fw_cnt", "223"},
        {"top.bp:trusted_nv_counter", "version", "r0"},
        {"top.bp:virtioblockdevice", "transport", "legacy"},
        {"top.bp:virtioblockdevice", "transaction_attributes", "2"},
        {"top:bp", "proc_id0", "1143"},
        {"top:bp", "secure_memory", "0"},
        {"top:bp", "cpu_name", "Plxv8R Base Kestr Dorn"},
        {"top:cluster0", "cpu1.semihosting-heap_base", "0x42"},
        {"top:cluster0", "cpu2.semihosting-heap_base", "0"},
        {"top:cluster0", "gic.GICD-offset", "262144"},
        // Bound to the top's own parameters, for four cores whatever NUM_CORES says.
        {"top:cluster0", "NUM_CORES", "4"},
        {"top:cluster0", "cpu3.semihosting-enable", "0"},
        {"top:cluster0", "gicv3.gicv2-only", "1"},
        {"top:gic_distributor", "gicv2-only", "1"},
        {"top:gic_distributor", "ITS0-base", "788660224"},
        {"top:pctl", "CPU-available-mask", "15"},
        {"top:cs_rom", "entry_0", "33554432"},
        {"top:cs_rom", "entry_31", "0"},
        // Values the base peripherals compute and hand on.
        {"top.bp:vx_sysregs", "sys_proc_id0", "1143"},
        {"top.bp:vx_sysregs", "sys_proc_id1", "4278190080"},
        {"top.bp:vis", "daughter_led_count", "8"},
        {"top.bp:dummy_CF", "read_data", "18446744073709551615"},
        {"top.bp:clock32KHz", "mul", "32768"},
        {"top.bp:ns_dram_metadata", "is_enabled", "0"},
        {"top.bp:virtiop9device_labeller", "label", "8"},
        {"top.bp:refcounter", "cntpidr0123_R", "2645560064"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logged(c.instance, c.name), c.value) << c.instance << " " << c.name;
}

TEST(PlatformComposition, CoreCountReachesClusterAndPowerController)
{
    auto top = makeTop({{"cluster0.NUM_CORES", "2"}});
    EXPECT_EQ(logged("top:cluster0", "NUM_CORES"), "2");
    EXPECT_EQ(logged("top:pctl", "CPU-available-mask"), "3");
}

TEST(PlatformComposition, MetadataControllersFollowTheSeparateWorlds)
{
    auto top = makeTop({{"bp.dram_metadata.is_enabled", "1"}});
    EXPECT_EQ(logged("top.bp:s_dram_metadata", "is_enabled"), "1");
    EXPECT_EQ(logged("top.bp:secureDRAM_metadata", "is_enabled"), "1");
    EXPECT_EQ(logged("top.bp:rt_dram_metadata", "is_enabled"), "0");
}

TEST(PlatformComposition, BasePeripheralsHoldTheirSubInstancesInOrderAndPublishTheirPorts)
{
    auto top = makeTop({});
    auto* bp = dynamic_cast<GeneratedComponent*>(dynamic_cast<GeneratedComponent&>(*top).subInstance("bp"));
    ASSERT_NE(bp, nullptr);
    const ComponentDescription& d = bp->description();
    ASSERT_EQ(d.subInstanceCount, 98u);
    EXPECT_STREQ(d.subInstances[0].name, "pvbusdecoder");
    EXPECT_STREQ(d.subInstances[97].name, "utility_bus_map3");
    for (uint32_t k = 0; k < d.subInstanceCount; ++k)
        EXPECT_NE(bp->subInstance(d.subInstances[k].name), nullptr) << d.subInstances[k].name;
    EXPECT_NE(bp->lookupPort("interrupts[223]"), nullptr);
    EXPECT_EQ(bp->lookupPort("interrupts[224]"), nullptr);
    EXPECT_NE(bp->lookupPort("cluster3_ticks[35]"), nullptr);
    EXPECT_NE(bp->lookupPort("rme_mem_ctl"), nullptr);
    // Generated sub-instances come as their own classes.
    EXPECT_NE(dynamic_cast<Component_RAMDevice*>(bp->subInstance("s_dram")), nullptr);
    EXPECT_NE(dynamic_cast<Component_Labeller*>(bp->subInstance("vxdsp0_labeller")), nullptr);
}

// The memory the composed platform takes: resident set after building it. What this guards is
// that nothing is allocated up front for the sizes the platform declares (memories of 2^52
// bytes stay sparse, parameter records are not copied per port); a whole run of the release
// simulator peaks at about 64 MB, and the sanitizers' own bookkeeping brings the test build to
// about 310 MB with every library component built.
TEST(PlatformComposition, ComposedPlatformStaysSmall)
{
    auto top = makeTop({});
    const uint64_t kb = mn::residentMemoryKiB();
    ASSERT_GT(kb, 0u);
    EXPECT_LT(kb, 400u * 1024) << "VmRSS " << kb << " kB";
}

// A sub-instance factory giving another type, or none at all, is named in the error.
class WrongTypes : public GeneratedComponent
{
public:
    WrongTypes(const char* name, mn::SimulationContext* context, const mn::Params& params, FactoryFunction f)
        : GeneratedComponent(RAMDevice_description, name, context, params), factory_(f)
    {
        construct(true);
    }

protected:
    FactoryFunction subInstanceFactory(uint32_t) override { return factory_; }

private:
    FactoryFunction factory_;
};

mn::ComponentFactory* nullFactory() { return nullptr; }

TEST(PlatformComposition, FactoryGivingNothingOrAnotherTypeNamesTheSubInstance)
{
    try {
        WrongTypes w("ram", nullptr, {}, &nullFactory);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("no factory of type 'PVBusSlave' for sub-instance 'bus_slave'"));
    }
}

} // namespace
