#include "peripherals/security/root_key_storage.h"

#include "bus/slave/bus_slave.h"
#include "framework/params/params.h"
#include "peripherals/security/key_text.h"

#include <vector>

namespace RootKeyStorage_NS {

namespace {

const int kFatal = -2, kWarning = 0, kInfo = 1, kDebug = 2;
const char* const kParameters[8] = {"public_key",     "hw_unique_key",     "private_key",     "ss_key",
                                    "public_key_hex", "hw_unique_key_hex", "private_key_hex", "ss_key_hex"};
const char kZeroWords8[] = "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000";
const char kZeroWords4[] = "00000000 00000000 00000000 00000000";

struct IdRegister
{
    uint32_t offset, value;
};
const IdRegister kIds[] = {{0xFD0, 0x04}, {0xFE0, 0xA8}, {0xFE4, 0xB0}, {0xFE8, 0x0B}, {0xFEC, 0x00},
                           {0xFF0, 0x0D}, {0xFF4, 0xF0}, {0xFF8, 0x05}, {0xFFC, 0xB1}};

using kt_peripherals::hexText;

} // namespace

RootKeyStorage::RootKeyStorage(const std::string& instanceName, mn::SimulationContext* context,
                               const mn::Params& params)
    : RegisterBank(instanceName, context, params, "RootKeyStorage")
{
    mn::ParameterLookup(params, "diagnostics").getU32(diagnostics_);
    version_ = mn::getParameterText(params, "version", "r1");
    for (int i = 0; i < 8; ++i)
        texts_[i] = mn::getParameterText(params, kParameters[i],
                                         i >= 4 ? "" : (i % 2 == 0 ? kZeroWords8 : kZeroWords4));
    controlPort().init.bindBehaviour<&RootKeyStorage::init>(this);
    controlPort().reset.bindFunction(nullptr, [](void*, int) {});
    buildRegisterTable();
}

void RootKeyStorage::buildRegisterTable()
{
    auto add = [this](uint32_t offset, const std::string& name, const std::string& description) {
        reg_ns::addRegister(table_, offset,
                            reg_ns::register_t<uint32_t>(name, description, 0, reg_ns::REG_READ_WRITE, 0xFFFFFFFF, 0,
                                                         1, 2));
    };
    for (int k = 0; k < 8; ++k)
        add(4 * k, "WL_PUB_KEY_HASH_" + std::to_string(k),
            "Trusted Public Key bits " + std::to_string(32 * k + 31) + ":" + std::to_string(32 * k));
    for (int k = 0; k < 4; ++k)
        add(0x20 + 4 * k, "HU_KEY_" + std::to_string(k),
            "Hardware Unique Key bits " + std::to_string(32 * k + 31) + ":" + std::to_string(32 * k));
    for (int k = 0; k < 4; ++k)
        add(0x30 + 4 * k, "SSK_KEY_" + std::to_string(k),
            "Secret Symmetric Key bits " + std::to_string(32 * k + 31) + ":" + std::to_string(32 * k));
    for (int k = 0; k < 8; ++k)
        add(0x44 + 4 * k, "END_KEY_" + std::to_string(k),
            "Private Endorsement Key bits " + std::to_string(32 * k + 31) + ":" + std::to_string(32 * k));
}

void RootKeyStorage::init()
{
    zumo_->buildRegisterGroup();
    r1_ = version_ != "r0";
    if (version_ != "r0" && version_ != "r1")
        report(kWarning, ": parameter 'version' has not been initialised to a valid argument. Valid version arguments "
                         "include r0 and r1. Version " +
                             version_ + " supplied. Will default to r1.");
    const Key keys[] = {
        {"public_key", "Public Key", "32-bit", 256, publicKey_},
        {"hw_unique_key", "Hardware Unique Key", "4 32-bit", 128, hwUniqueKey_},
        {"private_key", "Private Endorsement Key", "8 32-bit", 256, privateKey_},
    };
    for (const Key& k : keys)
        if (!loadKey(k))
            return;
    if (r1_)
        loadKey({"ss_key", "Secret Symmetric Key", "4 32-bit", 128, ssKey_});
    else
        report(kWarning, ": parameters 'ss_key' and 'ss_key_hex' ignored as model version is r0.");
}

bool RootKeyStorage::loadKey(const Key& key)
{
    int index = 0;
    while (std::string(kParameters[index]) != key.name)
        ++index;
    const std::string& words = texts_[index];
    const std::string& stream = texts_[index + 4];
    std::vector<uint32_t> parsed;
    if (!stream.empty()) {
        if (!parseKeyByteStream(stream, key.bits, parsed)) {
            report(kFatal, std::string(": ") + key.name + "_hex must be a little endian std::hex byte stream\n");
            return false;
        }
    } else if (!parseKeyWords(words, key.bits, parsed)) {
        report(kFatal, std::string(": ") + key.name + " must be " + key.wordsForm +
                           " std::hex words, separated by spaces\n");
        return false;
    }
    std::copy(parsed.begin(), parsed.end(), key.words);
    if (diagnostics_ >= 1)
        report(kInfo, std::string(": ") + key.title + " loaded");
    return true;
}

uint32_t RootKeyStorage::readRegister(uint32_t offset)
{
    if (diagnostics_ == 4)
        report(kInfo, ": read from 0x" + hexText(offset));
    for (const IdRegister& id : kIds)
        if (id.offset == offset)
            return id.value;
    if (table_.count(offset) == 0) {
        message("There is no register at offset Ox" + hexText(offset), kWarning);
        return 0;
    }
    if (offset < 0x20)
        return publicKey_[7 - offset / 4];
    if (offset < 0x30)
        return hwUniqueKey_[3 - (offset - 0x20) / 4];
    if (offset < 0x40) {
        if (r1_)
            return ssKey_[3 - (offset - 0x30) / 4];
        report(kInfo, ": read from invalid address 0x" + hexText(offset, 3) + ": RAZ ");
        report(kDebug, ": Read Register Ox" + hexText(offset) + " = 0");
        return 0;
    }
    return privateKey_[7 - (offset - 0x44) / 4];
}

void RootKeyStorage::writeRegister(uint32_t offset, uint32_t value)
{
    if (diagnostics_ == 4)
        report(kInfo, ": write of 0x" + hexText(value) + " to address 0x" + hexText(offset));
    report(kWarning, ": write of 0x" + hexText(value) + " to 0x" + hexText(offset) + " ignored\n");
}

void RootKeyStorage_Description::describe()
{
    setPeripheral("RootKeyStorage", "", "RootKeyStorage");
    addIntParameter("diagnostics", 0, 4, 0, false, "Diagnostics", 0);
    addStringParameter("version", "r1", false, "Version of the model functionality. Valid values are r0 and r1.", 1);
    addStringParameter("public_key", kZeroWords8, false, "Public Key (256-bit, 8 std::hex words)", 2);
    addStringParameter("hw_unique_key", kZeroWords4, false, "Hardware Unique Key (128-bit, 4 std::hex words)", 3);
    addStringParameter("private_key", kZeroWords8, false, "Private Endorsement Key (256-bit, 8 std::hex words)", 4);
    addStringParameter("ss_key", kZeroWords4, false, "Secret Symmetric Key (128-bit, 4 std::hex words)", 5);
    addStringParameter("public_key_hex", "", false, "Public Key (256-bit, little-endian std::hex byte stream)", 6);
    addStringParameter("hw_unique_key_hex", "", false,
                       "Hardware Unique Key (128-bit, little-endian std::hex byte stream)", 7);
    addStringParameter("private_key_hex", "", false, "Private Key (256-bit, little-endian std::hex byte stream)", 8);
    addStringParameter("ss_key_hex", "", false, "Secret Symmetric Key (128-bit, little-endian std::hex byte stream)",
                       9);
}

RootKeyStorage_Factory::RootKeyStorage_Factory() : PeripheralFactory({{"pvbusslave", &pv::BusSlave_GetFactory}}) {}

} // namespace RootKeyStorage_NS

mn::ComponentFactory* RootKeyStorage_GetFactory() { return new RootKeyStorage_NS::RootKeyStorage_Factory(); }
