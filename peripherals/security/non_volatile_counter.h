// The non-volatile counter: two firmware version counters for anti-rollback, read by software
// and, in version r1, raised by it (never lowered, up to a ceiling). They start from parameters
// when the simulation initialises and keep their values across resets. Instantiated as secure,
// it refuses non-secure accesses.
//
//   0x0  WL_FW_CNT       raised up to 32 (r1)
//   0x4  NON_WL_FW_CNT   raised up to 224 (r1)
//   0xFD0, 0xFE0-0xFFC   identification
#pragma once

#include "peripherals/common/peripheral_factory.h"
#include "peripherals/common/register_bank.h"

#include <cstdint>
#include <string>

namespace NonVolatileCounter_NS {

class NonVolatileCounter_Zumo : public kt_peripherals::RegisterBankZumo
{
public:
    using RegisterBankZumo::RegisterBankZumo;
};

class NonVolatileCounter : public kt_peripherals::RegisterBank
{
public:
    static const uint32_t kTrustedCeiling = 0x20;
    static const uint32_t kNonTrustedCeiling = 0xE0;

    NonVolatileCounter(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);

    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;
    void init();
    bool isR1() const { return is_r1; }

private:
    static void raise(uint32_t& counter, uint32_t value, uint32_t ceiling);

    uint32_t diagnostics = 0;
    uint32_t rst_wl_fw_cnt = 0;
    uint32_t rst_non_wl_fw_cnt = 0;
    std::string version = "r0";
    bool secure = true;
    bool is_r1 = false;
    uint32_t WL_FW_CNT = 0;
    uint32_t NON_WL_FW_CNT = 0;
};

class NonVolatileCounter_Description : public kt_peripherals::PeripheralDescription
{
public:
    void describe() override;
};

class NonVolatileCounter_Factory
    : public kt_peripherals::PeripheralFactory<NonVolatileCounter, NonVolatileCounter_Description>
{
public:
    NonVolatileCounter_Factory();
};

} // namespace NonVolatileCounter_NS

mn::ComponentFactory* NonVolatileCounter_GetFactory();
