// The common shape of the small register-bank peripherals: a 4 KiB register frame behind an
// internal bus slave ("pvbusslave", whose parameters come under that prefix), a register table
// of description records that the debug adapter lists, and the bus rules they share. Reads of
// 1, 2 or 4 bytes at an aligned address take their bytes from the 32-bit register holding them;
// writes are 4 bytes at a 4-byte-aligned address only; anything else, and with secureOnly every
// non-secure access, ends with ABORT. Debug accesses take the same paths.
#pragma once

#include "bus/bus_port.h"
#include "debug/zumo/peripheral_debug_adapter.h"
#include "framework/component/component.h"
#include "peripherals/common/register_description.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kt_peripherals {

class RegisterBank;

// A register bank on the component debug interface: the register table as one group,
// "Default", read and written through the bank's own register operations.
class RegisterBankZumo : public kt::ZumoInterface
{
public:
    RegisterBankZumo(RegisterBank& owner, const char* typeName, mn::SimulationContext* context);
    // Called by the owner's init, once.
    void buildRegisterGroup();
    AccessFuncResult readRegisterHook(uint32_t offset, void* value, bool doSideEffects) override;
    AccessFuncResult writeRegisterHook(uint32_t offset, void* value, bool doSideEffects) override;

private:
    RegisterBank& owner_;
    bool built_ = false;
};

class RegisterBank : public mn::Component
{
public:
    using Table = reg_ns::register_table_t<uint32_t>;

    RegisterBank(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params,
                 const char* typeName);
    ~RegisterBank() override;

    // Offsets are 4-byte aligned; these are what the bus and the debugger reach.
    virtual uint32_t readRegister(uint32_t offset) = 0;
    virtual void writeRegister(uint32_t offset, uint32_t value) = 0;
    // A copy, in offset order.
    Table getRegisterMap() const { return table_; }
    RegisterBankZumo& zumo() { return *zumo_; }

    pv::Bus pvbus_s;

protected:
    // The text of the hierarchical name after its first '.', empty when it has none.
    std::string displayName() const;
    // "<display name><text>" at the severity (-2 fatal .. 2 debug).
    void report(int severity, const std::string& text) { message(displayName() + text, severity); }
    void setSecureOnly(bool secure) { secureOnly_ = secure; }

    Table table_;
    std::unique_ptr<RegisterBankZumo> zumo_;

private:
    pv::Tx_Result busRead(pv::ReadTransaction tx);
    pv::Tx_Result busWrite(pv::WriteTransaction tx);
    bool refused(const pv::MemoryAttributes* attributes) const;

    pv::Device device_;
    bool secureOnly_ = false;
};

// Lower-case hexadecimal without leading zeros, and with at least digits digits.
std::string hexText(uint64_t value, int digits = 1);

} // namespace kt_peripherals
