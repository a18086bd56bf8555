// The root key storage: a read-only register bank that hands a device's root keys to software
// word by word. Keys come from parameters in either text form (key_text.h); a malformed key ends
// the simulation. Writes change nothing and are reported. Version r0 has no secret symmetric
// key: its registers read as zero. Key values are never printed.
//
//   0x00-0x1C  WL_PUB_KEY_HASH_0-7   trusted public key hash, bits 31:0 first
//   0x20-0x2C  HU_KEY_0-3            hardware unique key
//   0x30-0x3C  SSK_KEY_0-3           secret symmetric key (r1)
//   0x44-0x60  END_KEY_0-7           private endorsement key
//   0xFD0, 0xFE0-0xFFC               identification
#pragma once

#include "peripherals/common/peripheral_factory.h"
#include "peripherals/common/register_bank.h"

#include <cstdint>
#include <string>

namespace RootKeyStorage_NS {

class RootKeyStorage_Zumo : public kt_peripherals::RegisterBankZumo
{
public:
    using RegisterBankZumo::RegisterBankZumo;
};

class RootKeyStorage : public kt_peripherals::RegisterBank
{
public:
    RootKeyStorage(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);

    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value) override;
    void init();
    bool isR1() const { return r1_; }

private:
    struct Key
    {
        const char* name;        // the parameter
        const char* title;       // what reports call it
        const char* wordsForm;   // how a malformed word form is described
        unsigned bits;
        uint32_t* words;         // most significant first
    };
    void buildRegisterTable();
    // False after the fatal report of a malformed text.
    bool loadKey(const Key& key);

    uint32_t diagnostics_ = 0;
    std::string version_ = "r1";
    std::string texts_[8]; // the word forms, then the byte streams, in key order
    uint32_t publicKey_[8] = {};
    uint32_t hwUniqueKey_[4] = {};
    uint32_t privateKey_[8] = {};
    uint32_t ssKey_[4] = {};
    bool r1_ = true;
};

class RootKeyStorage_Description : public kt_peripherals::PeripheralDescription
{
public:
    void describe() override;
};

class RootKeyStorage_Factory : public kt_peripherals::PeripheralFactory<RootKeyStorage, RootKeyStorage_Description>
{
public:
    RootKeyStorage_Factory();
};

} // namespace RootKeyStorage_NS

mn::ComponentFactory* RootKeyStorage_GetFactory();
