// The random number generator: software writes Enable_trng to CONTROL and gets 128 new bits in
// OUTPUT_0 to OUTPUT_3, STATUS 1 and, when INTMASK allows, its interrupt "RNG_intr" (state 0
// asserts). The words are those of MT19937 seeded from "seed", or from the host's time of day in
// seconds when it is 0; the sequence goes on across resets. Unlike the other banks, the register
// values live in the table's records.
//
//   0x00-0x0C  OUTPUT_0-3   read-only
//   0x10       STATUS       1 when outputs are ready; write 1 to clear outputs and interrupt
//   0x14       INTMASK      bit 0: interrupt enable
//   0x18       OSC_TIME
//   0x1C       CONTROL      reads 0; bit 0 generate, bit 1 clear
//   0xFD0, 0xFE0-0xFFC      identification
#pragma once

#include "framework/connect/signal_port.h"
#include "peripherals/common/peripheral_factory.h"
#include "peripherals/common/register_bank.h"

#include <cstdint>
#include <random>
#include <string>

namespace RandomNumberGenerator_NS {

class RandomNumberGenerator_Zumo : public kt_peripherals::RegisterBankZumo
{
public:
    using RegisterBankZumo::RegisterBankZumo;
};

class RandomNumberGenerator : public kt_peripherals::RegisterBank
{
public:
    enum Offset : uint32_t
    {
        OUTPUT_0 = 0x00,
        STATUS = 0x10,
        INTMASK = 0x14,
        OSC_TIME = 0x18,
        CONTROL = 0x1C
    };

    RandomNumberGenerator(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);

    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;
    void init();
    void reset(int level);
    uint32_t nextRandom() { return generator_(); }
    // The seed init used.
    uint32_t seedInUse() const { return seedInUse_; }

    mn::Signal RNG_intr;

private:
    void setInterrupt(mn::Signal::State state);
    void clearOutputs();
    uint32_t& value(uint32_t offset) { return table_[offset].value; }
    reg_ns::reg_access_err_t writeThroughChain(uint32_t offset, uint32_t data);

    uint32_t diagnostics_ = 0;
    uint32_t seed_ = 0;
    uint32_t seedInUse_ = 0;
    std::mt19937 generator_; // the default seed until init reseeds it
};

class RandomNumberGenerator_Description : public kt_peripherals::PeripheralDescription
{
public:
    void describe() override;
};

class RandomNumberGenerator_Factory
    : public kt_peripherals::PeripheralFactory<RandomNumberGenerator, RandomNumberGenerator_Description>
{
public:
    RandomNumberGenerator_Factory();
};

} // namespace RandomNumberGenerator_NS

mn::ComponentFactory* RandomNumberGenerator_GetFactory();
