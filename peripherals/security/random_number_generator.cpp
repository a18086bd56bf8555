#include "peripherals/security/random_number_generator.h"

#include "bus/slave/bus_slave.h"
#include "framework/host/environment.h"
#include "framework/host/host_queries.h"
#include "framework/params/params.h"
#include "framework/params/text_to_bool.h"
#include "peripherals/timers/counter_interface.h"

#include <ostream>

namespace RandomNumberGenerator_NS {

namespace {

const int kWarning = 0, kInfo = 1, kDebug = 2;
const reg_ns::access_attributes_t kAccess{2, 1};

struct IdRegister
{
    uint32_t offset, value;
};
const IdRegister kIds[] = {{0xFD0, 0x04}, {0xFE0, 0xAA}, {0xFE4, 0xB0}, {0xFE8, 0x2B}, {0xFEC, 0x00},
                           {0xFF0, 0x0D}, {0xFF4, 0xF0}, {0xFF8, 0x05}, {0xFFC, 0xB1}};

using kt_peripherals::hexText;

} // namespace

RandomNumberGenerator::RandomNumberGenerator(const std::string& instanceName, mn::SimulationContext* context,
                                             const mn::Params& params)
    : RegisterBank(instanceName, context, params, "RandomNumberGenerator")
{
    mn::ParameterLookup(params, "diagnostics").getU32(diagnostics_);
    mn::ParameterLookup(params, "seed").getU32(seed_);
    std::string checks;
    if (seed_ == 0 && mn::readEnvironmentVariable("KELTRA_DETERMINISM_CHECKS", checks, true) &&
        mn::textToBool(checks))
        warningStream() << "Non-deterministic option (" << getFullName() << ".seed=0)" << std::flush;

    publishPort("RNG_intr", &RNG_intr);
    controlPort().init.bindBehaviour<&RandomNumberGenerator::init>(this);
    controlPort().reset.bindBehaviour<&RandomNumberGenerator::reset>(this);
    const char* const names[8][2] = {{"OUTPUT_0", "RNG Output bits 31:0"},  {"OUTPUT_1", "RNG Output bits 63:32"},
                                     {"OUTPUT_2", "RNG Output bits 95:64"}, {"OUTPUT_3", "RNG Output bits 127:96"},
                                     {"STATUS", "Status"},                  {"INTMASK", "Interrupt Mask"},
                                     {"OSC_TIME", "Oscillation Time"},      {"CONTROL", "Control"}};
    for (uint32_t i = 0; i < 8; ++i)
        reg_ns::addRegister(table_, 4 * i, reg_ns::register_t<uint32_t>(names[i][0], names[i][1]));
}

void RandomNumberGenerator::init()
{
    zumo_->buildRegisterGroup();
    seedInUse_ = seed_ != 0 ? seed_ : static_cast<uint32_t>(mn::secondsSinceEpoch());
    generator_.seed(seedInUse_);
}

void RandomNumberGenerator::reset(int)
{
    for (uint32_t offset = 0; offset <= CONTROL; offset += 4)
        value(offset) = 0;
    setInterrupt(mn::Signal::Clear);
}

void RandomNumberGenerator::setInterrupt(mn::Signal::State state)
{
    if (mn::hasListener(RNG_intr.setValue))
        RNG_intr.setValue(state);
}

void RandomNumberGenerator::clearOutputs()
{
    for (uint32_t offset = OUTPUT_0; offset <= STATUS; offset += 4)
        value(offset) = 0;
}

reg_ns::reg_access_err_t RandomNumberGenerator::writeThroughChain(uint32_t offset, uint32_t data)
{
    return reg_ns::writeChain(table_[offset], kAccess, data);
}

uint32_t RandomNumberGenerator::readRegister(uint32_t offset)
{
    if (diagnostics_ == 4)
        report(kInfo, ": read from 0x" + hexText(offset) + "\n");
    for (const IdRegister& id : kIds)
        if (id.offset == offset)
            return id.value;
    uint32_t v = 0;
    if (offset <= OSC_TIME)
        v = reg_ns::readChain(table_[offset], kAccess);
    else if (offset != CONTROL)
        report(kWarning, ": Read access error: Reserved address0x" + hexText(offset, 8) + "\n");
    report(kDebug, ": Read Register Ox" + hexText(offset) + " = " + hexText(v) + "\n");
    return v;
}

void RandomNumberGenerator::writeRegister(uint32_t offset, uint32_t data)
{
    if (diagnostics_ == 4)
        report(kInfo, ": write of 0x" + hexText(data) + " to address 0x" + hexText(offset) + "\n");
    switch (offset) {
    case STATUS:
        if (data & 1) {
            clearOutputs();
            if (value(INTMASK) & 1)
                setInterrupt(mn::Signal::Clear);
        }
        return;
    case INTMASK:
        writeThroughChain(INTMASK, data & 1);
        return;
    case OSC_TIME:
        if (value(CONTROL) & 1)
            report(kWarning, ": attempt to write " + hexText(data) +
                                 " to OSC_TIME while CONTROL.Enable_trng is set, write ignored\n");
        else
            writeThroughChain(OSC_TIME, data);
        return;
    case CONTROL:
        writeThroughChain(CONTROL, data & 3);
        if (value(CONTROL) & 1) {
            for (uint32_t i = 0; i < 4; ++i)
                value(OUTPUT_0 + 4 * i) = nextRandom();
            value(STATUS) = 1;
            if (value(INTMASK) & 1)
                setInterrupt(mn::Signal::Set);
        }
        if (value(CONTROL) & 2) {
            clearOutputs();
            if (value(INTMASK) & 1)
                setInterrupt(mn::Signal::Clear);
        }
        value(CONTROL) = 0;
        return;
    default:
        report(kWarning, ": Write access error: Reserved address 0x" + hexText(offset, 8) + "\n");
        return;
    }
}

void RandomNumberGenerator_Description::describe()
{
    setPeripheral("RandomNumberGenerator", "RandomNumberGenerator", nullptr);
    addIntParameter("diagnostics", 0, 4, 0, false, "Diagnostics", 0);
    addIntParameter("seed", 0, 0xFFFFFFFFll, 0, false, "Random number seed", 1);
}

RandomNumberGenerator_Factory::RandomNumberGenerator_Factory()
    : PeripheralFactory({{"pvbusslave", &pv::BusSlave_GetFactory}})
{
}

} // namespace RandomNumberGenerator_NS

mn::ComponentFactory* RandomNumberGenerator_GetFactory()
{
    return new RandomNumberGenerator_NS::RandomNumberGenerator_Factory();
}
