/*
 * Carries bus and debugger accesses to the readRegister and writeRegister of a derived peripheral.
 * Bus transactions pass through the child slave to device_, whose four handlers check width,
 * alignment and security before touching a register. The debug adapter skips those checks and
 * calls the same two operations directly. Its register list comes from the bank's table, which has
 * to be filled before buildRegisterGroup runs.
 */
#include "peripherals/common/register_bank.h"

#include "bus/slave/bus_slave.h"
#include "framework/params/params.h"
#include "peripherals/common/register_access.h"

#include <cstdio>

namespace kt_peripherals {

std::string hexText(uint64_t value, int digits)
{
    char text[32];
    // The digit count is a minimum width: 0x1f with 4 digits gives "001f", while 0x12345 with 4
    // keeps all five.
    std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// ---------------------------------------------------------------- debug adapter

RegisterBankZumo::RegisterBankZumo(RegisterBank& owner, const char* typeName, mn::SimulationContext* context)
    : kt::ZumoInterface(typeName, context), owner_(owner)
{
}

void RegisterBankZumo::buildRegisterGroup()
{
    if (built_)
        return;
    // Later calls return early, so records added to the table after this point are never listed.
    built_ = true;
    beginRegisterGroup("Default", kt::PeripheralAccess(), kt::PeripheralAccess(), 0);
    for (const auto& e : owner_.getRegisterMap()) {
        const int32_t access = e.second.access;
        const uint32_t attribute = access == reg_ns::REG_READ_ONLY    ? rezoza::ZUMO_REG_READ_ONLY
                                   : access == reg_ns::REG_WRITE_ONLY ? rezoza::ZUMO_REG_WRITE_ONLY
                                                                      : rezoza::ZUMO_REG_READ_WRITE;
        addRegister(e.second.name, e.first, 32, e.second.description, attribute);
    }
}

AccessFuncResult RegisterBankZumo::readRegisterHook(uint32_t offset, void* value, bool)
{
    // The side-effects flag is ignored: a debugger read does whatever readRegister does for that
    // offset.
    storeLittleEndian(static_cast<uint8_t*>(value), owner_.readRegister(offset), 4);
    return 0;
}

AccessFuncResult RegisterBankZumo::writeRegisterHook(uint32_t offset, void* value, bool)
{
    owner_.writeRegister(offset, static_cast<uint32_t>(loadLittleEndian(static_cast<uint8_t*>(value), 4)));
    return 0;
}

// ---------------------------------------------------------------- bank

RegisterBank::RegisterBank(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params,
                           const char* typeName)
    : mn::Component(instanceName, context), pvbus_s(0), zumo_(new RegisterBankZumo(*this, typeName, context))
{
    publishPort("pvbus_s", &pvbus_s);
    // The derived overrides are not in place while this constructor runs, so no access may arrive
    // until construction is complete.
    device_.read.bindBehaviour<&RegisterBank::busRead>(this);
    device_.write.bindBehaviour<&RegisterBank::busWrite>(this);
    device_.debugRead.bindBehaviour<&RegisterBank::busRead>(this);
    device_.debugWrite.bindBehaviour<&RegisterBank::busWrite>(this);

    mn::ComponentFactory* factory = pv::BusSlave_GetFactory();
    auto* slave = static_cast<mn::Component*>(factory->instantiate(
        getFullName() + ":pvbusslave", context, mn::selectChildParameters(params, "pvbusslave")));
    factory->release();
    addChild(slave);
    pvbus_s.connect(static_cast<pv::Bus*>(slave->findPort("pvbus_s")));
    slave->findPort("device")->connect(&device_);

    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);
}

RegisterBank::~RegisterBank() { removeZumoTarget(""); }

std::string RegisterBank::displayName() const
{
    // For example, "system.board.timer" becomes "board.timer".
    const std::string full = getFullName();
    const size_t dot = full.find('.');
    return dot == std::string::npos ? std::string() : full.substr(dot + 1);
}

bool RegisterBank::refused(const pv::MemoryAttributes* attributes) const
{
    // An access that carries no attributes is let through even when secureOnly_ is set.
    return secureOnly_ && attributes != nullptr && attributes->isNonSecure();
}

pv::Tx_Result RegisterBank::busRead(pv::ReadTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint64_t address = tx.getAddress();
    // Zero width is tested first because the modulo would otherwise divide by zero. An aborted
    // read never reaches readRegister, so it has no register side effects.
    if (width == 0 || width > 4 || address % width != 0 || refused(tx.attributes))
        return pv::Tx_Result::ABORT;
    const uint32_t value = readRegister(static_cast<uint32_t>(address) & ~3u);
    // A 2-byte read at 0x06 reads the register at 0x04 and shifts it right by 16, returning its
    // upper half.
    storeLittleEndian(tx.getData(), value >> (8 * (address & 3)), width);
    return pv::Tx_Result::OK;
}

pv::Tx_Result RegisterBank::busWrite(pv::WriteTransaction tx)
{
    const uint64_t address = tx.getAddress();
    // Narrower writes abort rather than merge, so writeRegister always receives a whole 32-bit
    // value.
    if (tx.getAccessByteWidth() != 4 || address % 4 != 0 || refused(tx.attributes))
        return pv::Tx_Result::ABORT;
    writeRegister(static_cast<uint32_t>(address), static_cast<uint32_t>(loadLittleEndian(tx.getData(), 4)));
    return pv::Tx_Result::OK;
}

} // namespace kt_peripherals
