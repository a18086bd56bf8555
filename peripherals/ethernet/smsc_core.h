// The 91C111 register file: four banks of 16 bytes behind one bank select, every byte's read and
// write behaviour, and the interrupt level from INTERRUPT and INTERRUPT_MASK.
#pragma once

#include "peripherals/ethernet/smsc_packet_memory.h"

#include <cstdint>
#include <cstring>
#include <memory>

class SMSC;

namespace smscreg {
// Register byte indices: bank × 16 + offset.
enum : uint32_t
{
    TCR = 0,
    EPH = 2,
    RCR = 4,
    COUNTER = 6,
    MIR = 8,
    RPCR = 10,
    BANK = 14,
    CONFIG = 16,
    BASE = 18,
    IA0 = 20,
    GP = 26,
    CONTROL = 28,
    MMU_COMMAND = 32,
    PNR = 34,
    ARR = 35,
    FIFO_PORTS = 36,
    POINTER = 38,
    DATA = 40,
    INTERRUPT = 44,
    INTERRUPT_MASK = 45,
    MT0 = 48,
    MGMT = 56,
    REVISION = 58,
    ERCV = 60,
};
// INTERRUPT bits.
enum : uint8_t
{
    RCV_INT = 0x01,
    TX_INT = 0x02,
    TX_EMPTY_INT = 0x04,
    ALLOC_INT = 0x08,
    RX_OVRN_INT = 0x10,
    ERCV_INT = 0x40,
    MDINT = 0x80,
};
} // namespace smscreg

class SMSCcore
{
public:
    static constexpr uint32_t kRegisterBytes = 64;

    SMSCcore(SMSC& owner, uint32_t memorySize);
    virtual ~SMSCcore();

    // Offsets within the selected bank's 16-byte window; sizes 1, 2 or 4.
    bool busRead(uint32_t offset, uint32_t size, uint32_t& value);
    bool busWrite(uint32_t offset, uint32_t value, uint32_t size);
    // The same by absolute register index; DATA reads give the data latch.
    bool debugRead(uint32_t index, uint32_t size, uint32_t& value);
    bool debugWrite(uint32_t index, uint32_t value, uint32_t size);
    uint8_t readByte(uint32_t index);
    void writeByte(uint32_t index, uint8_t value);

    void updateInterrupt();
    void softReset();
    void loadDefaults();
    void resetOutputs();
    void setInterruptBits(uint8_t mask) { registers[smscreg::INTERRUPT] |= mask; }
    void clearInterruptBits(uint8_t mask) { registers[smscreg::INTERRUPT] &= static_cast<uint8_t>(~mask); }
    void updateLoopback();

    // The stored bytes, as the MMU and PHY see them.
    uint8_t stored(uint32_t index) const { return index < kRegisterBytes ? registers[index] : 0; }
    void store(uint32_t index, uint8_t value)
    {
        if (index < kRegisterBytes)
            registers[index] = value;
    }
    uint16_t stored16(uint32_t index) const { return static_cast<uint16_t>(stored(index) | (stored(index + 1) << 8)); }
    // Both bytes in one store: stored16() of the same register just after (the data port's
    // pointer, at every access) then takes them straight from it.
    void store16(uint32_t index, uint16_t value)
    {
        const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        if (index + 1 < kRegisterBytes)
            std::memcpy(registers + index, bytes, 2);
    }
    uint32_t bank() const { return registers[smscreg::BANK] & 3u; }
    // The data port (bank 2, offsets 8 to 11): moving packet bytes changes no interrupt source.
    bool isDataPort(uint32_t offset, uint32_t size) const { return bank() == 2 && offset >= 8 && offset + size <= 12; }
    MMU& packetMemory() { return *mmu; }
    PHY& phyDevice() { return *phy; }
    bool interruptAsserted() const { return interruptLevel; }

private:
    bool read(uint32_t index, uint32_t size, uint32_t& value, bool debug);
    bool write(uint32_t index, uint32_t value, uint32_t size);
    void write16(uint32_t index, uint32_t value);
    void warnOnce(uint32_t index, uint8_t value);

    SMSC& owner;
    std::unique_ptr<MMU> mmu;
    std::unique_ptr<PHY> phy;
    bool interruptLevel = false;
    uint8_t registers[kRegisterBytes] = {};
};

// In line in the data port's callers: a frame is written 2 bytes at a time, and this is the path
// each of them takes. The pointer is read and stored once for the whole access.
inline void MMU::writeData(const uint8_t* bytes, uint32_t count)
{
    const uint32_t n = core.stored(smscreg::PNR) & 0x3F;
    const uint16_t p = core.stored16(smscreg::POINTER);
    // Auto-increment within one page of an allocated packet: the bytes land side by side.
    const uint32_t offset = p & 0x7FF;
    if ((p & 0x4000) && packetPages[n][0] != kNone && (offset & 0xFF) + count <= kPageSize) {
        const uint32_t page = packetPages[n][offset >> 8];
        if (page < pageCount) {
            uint8_t* b = memory.get() + page * kPageSize + (offset & 0xFF);
            if (count == 2)
                std::memcpy(b, bytes, 2);
            else if (count == 4)
                std::memcpy(b, bytes, 4);
            else
                std::memcpy(b, bytes, count);
            const uint16_t next = static_cast<uint16_t>((p & 0xF800) | ((p + count) & 0x7FF));
            core.store16(smscreg::POINTER, next);
            return;
        }
    }
    writeDataEachByte(bytes, count);
}
