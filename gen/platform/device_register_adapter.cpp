/*
 * Translates bus accesses into register calls under a set of rules chosen by component type.
 * findDeviceAccessRules() looks the rules up, bind() attaches the adapter to a device port, and
 * the read and write paths then check each access before touching the component. Checks come
 * before any register handler, so an access refused here has no side effect on the registers.
 * Debug accesses take the same paths unless the rules refuse them.
 */
#include "gen/platform/device_register_adapter.h"

#include "gen/platform/generated_component.h"

#include <cstring>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

struct NamedRules
{
    const char* type;
    DeviceAccessRules rules;
};

// Each row gives the read rule, the write rule and whether debug accesses are refused. Names must
// match the component type exactly, including case.
const NamedRules memberRules[] = {
    {"KU101_Uart", {DeviceReadRule::Standard, DeviceWriteRule::AnyWidth, false}},
    {"KR201_RTC", {DeviceReadRule::Standard, DeviceWriteRule::Standard, false}},
    {"KA301_AACI", {DeviceReadRule::Standard, DeviceWriteRule::Standard, false}},
    {"KL50x_CLCD", {DeviceReadRule::Standard, DeviceWriteRule::Standard, false}},
    {"KM601_MCI", {DeviceReadRule::Standard, DeviceWriteRule::Standard, false}},
    {"KH701_VXDSP", {DeviceReadRule::WordsOnly, DeviceWriteRule::Standard, false}},
    {"KN801_Timer", {DeviceReadRule::Standard, DeviceWriteRule::Standard, false}},
    {"KW901_Watchdog", {DeviceReadRule::Standard, DeviceWriteRule::Standard, false}},
    {"KS110_SysCtrl", {DeviceReadRule::Standard, DeviceWriteRule::Standard, false}},
    {"KK401_KMI", {DeviceReadRule::Standard, DeviceWriteRule::LowByte, false}},
    {"Vx_SysRegs", {DeviceReadRule::Standard, DeviceWriteRule::Merged, false}},
    {"LS64TestingFIFO", {DeviceReadRule::Own, DeviceWriteRule::Refused, true}},
};

// The access's own bytes, zero-extended; nothing past them is read.
uint32_t zeroExtended(const uint8_t* data, uint64_t bytes)
{
    uint32_t v = 0;
    // The lowest address holds the least significant byte: 0x34, 0x12 gives 0x1234. An 8-byte
    // access stops after its first four bytes.
    for (uint64_t i = 0; i < bytes && i < 4; ++i)
        v |= uint32_t(data[i]) << (8 * i);
    return v;
}

// The mask works for widths that are powers of two: address 6 with width 4 leaves 2 and fails,
// with width 2 it leaves 0 and passes. Callers rule out a width of 0 first.
bool naturallyAligned(uint64_t address, uint64_t width) { return (address & (width - 1)) == 0; }

} // namespace

// The result points into a static table, so it stays valid and must not be freed.
const DeviceAccessRules* findDeviceAccessRules(const char* typeName)
{
    if (!typeName)
        return nullptr;
    for (const NamedRules& n : memberRules)
        if (std::strcmp(n.type, typeName) == 0)
            return &n.rules;
    return nullptr;
}

pv::Tx_Result DeviceRegisterAdapter::readChecked(pv::ReadTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    uint8_t* data = tx.getData();
    const uint64_t address = tx.getAddress();
    if (!data || width == 0 || width > 4 || !naturallyAligned(address, width))
        return pv::Tx_Result::ABORT;
    if (rules_.read == DeviceReadRule::WordsOnly && width != 4)
        return pv::Tx_Result::ABORT;
    // Under this rule bind() leaves the port's read to the component, so a read that still arrives
    // here is refused.
    if (rules_.read == DeviceReadRule::Own)
        return pv::Tx_Result::ABORT;
    // The register is read as a whole word even for a narrow access. A byte read at 0x1002 reads
    // the register at 0x1000 and returns bits 16 to 23. Natural alignment keeps lane plus width
    // within 4, so no shift reaches 32.
    const uint32_t value = component_.registerRead(static_cast<uint32_t>(address & ~uint64_t(3)));
    const unsigned lane = static_cast<unsigned>(address & 3);
    for (uint64_t i = 0; i < width; ++i)
        data[i] = static_cast<uint8_t>(value >> (8 * (lane + i)));
    return pv::Tx_Result::OK;
}

pv::Tx_Result DeviceRegisterAdapter::write(pv::WriteTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint8_t* data = tx.getData();
    const uint64_t address = tx.getAddress();
    const uint32_t offset = static_cast<uint32_t>(address);
    if (!data || width == 0 || rules_.write == DeviceWriteRule::Refused)
        return pv::Tx_Result::ABORT;
    switch (rules_.write) {
    case DeviceWriteRule::Standard:
        if (width != 4 || !naturallyAligned(address, 4))
            return pv::Tx_Result::ABORT;
        component_.registerWrite(offset, zeroExtended(data, 4));
        return pv::Tx_Result::OK;
    // The width code is the exponent of two: 1, 2, 4 and 8 bytes give 0, 1, 2 and 3. A width of 0,
    // for which the bit count is undefined, was refused above.
    case DeviceWriteRule::AnyWidth:
        // Wider accesses take their first word; the width code is the access's own.
        component_.registerWriteSized(offset, zeroExtended(data, width), static_cast<uint32_t>(__builtin_ctzll(width)));
        return pv::Tx_Result::OK;
    case DeviceWriteRule::LowByte:
        // Even a single byte must sit at a word address, so a byte write at offset 1 is refused.
        if (width > 4 || !naturallyAligned(address, 4))
            return pv::Tx_Result::ABORT;
        component_.registerWrite(offset, data[0]);
        return pv::Tx_Result::OK;
    case DeviceWriteRule::Merged: {
        if (width > 4 || !naturallyAligned(address, width))
            return pv::Tx_Result::ABORT;
        const uint32_t word = offset & ~3u;
        if (width == 4) {
            component_.registerWrite(word, zeroExtended(data, 4));
            return pv::Tx_Result::OK;
        }
        // The other lanes keep what the register holds.
        const unsigned shift = 8 * (offset & 3);
        const uint32_t mask = (width == 1 ? 0xFFu : 0xFFFFu) << shift;
        // Writing byte 0xAB at offset 6 over 0x11223344 gives a shift of 16 and a mask of
        // 0x00FF0000, so 0x11AB3344 is written to offset 4. A narrow write thus also performs a
        // register read, with whatever effect that read has.
        const uint32_t merged = (component_.registerRead(word) & ~mask) | (zeroExtended(data, width) << shift);
        component_.registerWrite(word, merged);
        return pv::Tx_Result::OK;
    }
    case DeviceWriteRule::Refused: break;
    }
    return pv::Tx_Result::ABORT;
}

pv::Tx_Result DeviceRegisterAdapter::debugRead(pv::ReadTransaction tx)
{
    return rules_.debugRefused ? pv::Tx_Result(pv::Tx_Result::ABORT) : read(tx);
}

pv::Tx_Result DeviceRegisterAdapter::debugWrite(pv::WriteTransaction tx)
{
    return rules_.debugRefused ? pv::Tx_Result(pv::Tx_Result::ABORT) : write(tx);
}

// The port keeps a pointer to this adapter, so the adapter must live as long as the port can be
// called.
void DeviceRegisterAdapter::bind(PVDevice_39& port)
{
    if (rules_.read != DeviceReadRule::Own)
        port.read.bindBehaviour<&DeviceRegisterAdapter::read>(this);
    port.write.bindBehaviour<&DeviceRegisterAdapter::write>(this);
    port.debugRead.bindBehaviour<&DeviceRegisterAdapter::debugRead>(this);
    port.debugWrite.bindBehaviour<&DeviceRegisterAdapter::debugWrite>(this);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
