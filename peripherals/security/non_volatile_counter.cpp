#include "peripherals/security/non_volatile_counter.h"

#include "bus/slave/bus_slave.h"
#include "framework/params/params.h"

#include <algorithm>

namespace NonVolatileCounter_NS {

namespace {

const int kWarning = 0, kInfo = 1;

struct IdRegister
{
    uint32_t offset, value;
};
const IdRegister kIds[] = {{0xFD0, 0x04}, {0xFE0, 0xA9}, {0xFE4, 0xB0}, {0xFE8, 0x0B}, {0xFEC, 0x00},
                           {0xFF0, 0x0D}, {0xFF4, 0xF0}, {0xFF8, 0x05}, {0xFFC, 0xB1}};

using kt_peripherals::hexText;

} // namespace

NonVolatileCounter::NonVolatileCounter(const std::string& instanceName, mn::SimulationContext* context,
                                       const mn::Params& params)
    : RegisterBank(instanceName, context, params, "NonVolatileCounter")
{
    mn::ParameterLookup(params, "diagnostics").getU32(diagnostics);
    mn::ParameterLookup(params, "rst_wl_fw_cnt").getU32(rst_wl_fw_cnt);
    mn::ParameterLookup(params, "rst_non_wl_fw_cnt").getU32(rst_non_wl_fw_cnt);
    version = mn::getParameterText(params, "version", "r0");
    mn::ParameterLookup(params, "secure").getBool(secure);
    setSecureOnly(secure);
    controlPort().init.bindBehaviour<&NonVolatileCounter::init>(this);
    controlPort().reset.bindFunction(nullptr, [](void*, int) {});
    reg_ns::addRegister(table_, 0x0, reg_ns::register_t<uint32_t>("WL_FW_CNT", ""));
    reg_ns::addRegister(table_, 0x4, reg_ns::register_t<uint32_t>("NON_WL_FW_CNT", ""));
}

void NonVolatileCounter::init()
{
    zumo_->buildRegisterGroup();
    is_r1 = version == "r1";
    if (version != "r0" && version != "r1")
        report(kWarning, ": parameter 'version' has not been initialised to a valid argument. Valid version arguments "
                         "include r0 and r1. Version " +
                             version + " supplied. Will default to r0.\n");
    WL_FW_CNT = rst_wl_fw_cnt;
    NON_WL_FW_CNT = rst_non_wl_fw_cnt;
}

uint32_t NonVolatileCounter::readRegister(uint32_t offset)
{
    if (diagnostics == 4)
        report(kInfo, ": read from 0x" + hexText(offset) + "\n");
    if (offset == 0x0)
        return WL_FW_CNT;
    if (offset == 0x4)
        return NON_WL_FW_CNT;
    for (const IdRegister& id : kIds)
        if (id.offset == offset)
            return id.value;
    report(kInfo, ": read from invalid address 0x" + hexText(offset, 3) + ": RAZ \n");
    return 0;
}

void NonVolatileCounter::raise(uint32_t& counter, uint32_t value, uint32_t ceiling)
{
    // Only a value above the counter changes it, and then to at most the ceiling; a counter that
    // starts above its ceiling is not lowered by a write below it.
    if (value > counter)
        counter = std::min(value, ceiling);
}

void NonVolatileCounter::writeRegister(uint32_t offset, uint32_t value)
{
    if (diagnostics == 4)
        report(kInfo, ": write of 0x" + hexText(value) + " to address 0x" + hexText(offset) + "\n");
    if (!is_r1) {
        report(kWarning, ": write of 0x" + hexText(value) + " to 0x" + hexText(offset) + " ignored\n");
        return;
    }
    if (offset == 0x0)
        raise(WL_FW_CNT, value, kTrustedCeiling);
    else if (offset == 0x4)
        raise(NON_WL_FW_CNT, value, kNonTrustedCeiling);
}

void NonVolatileCounter_Description::describe()
{
    setPeripheral("NonVolatileCounter", "NonVolatileCounter", nullptr);
    addIntParameter("diagnostics", 0, 4, 0, false, "Diagnostics", 0);
    addIntParameter("rst_wl_fw_cnt", 0, 255, 0, false, "Value of WL_FW_CNT at reset", 1);
    addIntParameter("rst_non_wl_fw_cnt", 0, 255, 0, false, "Value of NON_WL_FW_CNT at reset", 2);
    addStringParameter("version", "r0", false, "Version of the model functionality. Valid values are r0 and r1.", 3);
    addIntParameter("secure", 0, 1, 1, false, "Instantiate model as Secure (1) or NS (0)", 4);
}

NonVolatileCounter_Factory::NonVolatileCounter_Factory()
    : PeripheralFactory({{"pvbusslave", &pv::BusSlave_GetFactory}})
{
}

} // namespace NonVolatileCounter_NS

mn::ComponentFactory* NonVolatileCounter_GetFactory() { return new NonVolatileCounter_NS::NonVolatileCounter_Factory(); }
