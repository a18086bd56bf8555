#include "peripherals/ethernet/smsc_core.h"

#include "peripherals/ethernet/smsc_91c111.h"

#include <array>
#include <atomic>

using namespace smscreg;

namespace {

// Features the model accepts but does not model: register byte, bit, name. Each is reported
// once per process.
struct Unsupported
{
    uint32_t index;
    uint8_t bit;
    const char* name;
};

const Unsupported kUnsupported[] = {
    {0, 2, "TCR_LO_FORCOL"},        {0, 1, "TCR_LO_LOOP"},
    {1, 7, "TCR_HI_SWFDUP"},        {1, 4, "TCR_HI_STP_SQET"},     {1, 2, "TCR_HI_MON_CSN"},
    {1, 0, "TCR_HI_NOCRC"},         {4, 0, "RCR_LO_RX_ABORT"},     {5, 6, "RCR_HI_FILT_CAR"},
    {5, 5, "RCR_HI_ABORT_ENB"},     {5, 1, "RCR_HI_STRIP_CRC"},    {17, 7, "CR_HI_EPH_POWER_EN"},
    {17, 4, "CR_HI_NO_WAIT"},       {17, 2, "CR_HI_GPCNTRL"},      {17, 1, "CR_HI_EXT_PHY"},
    {28, 7, "CTR_LO_LE_ENABLE"},    {28, 6, "CTR_LO_CR_ENABLE"},   {28, 5, "CTR_LO_TE_ENABLE"},
    {29, 6, "CTR_HI_RCV_BAD"},      {39, 4, "PTR_HI_ETEN"},        {57, 6, "MGMT_HI_MSK_CRS100"},
};
constexpr size_t kUnsupportedCount = sizeof kUnsupported / sizeof kUnsupported[0];
std::atomic<bool> warned[kUnsupportedCount];

// Per register byte, the bits that have a warning: most writes (DATA above all) have none.
const std::array<uint8_t, SMSCcore::kRegisterBytes> kWarnBits = [] {
    std::array<uint8_t, SMSCcore::kRegisterBytes> bits{};
    for (const Unsupported& u : kUnsupported)
        bits[u.index] |= static_cast<uint8_t>(1u << u.bit);
    return bits;
}();

} // namespace

SMSCcore::SMSCcore(SMSC& owner, uint32_t memorySize) : owner(owner)
{
    mmu.reset(new MMU(owner, *this, memorySize));
    phy.reset(new PHY(owner, *this));
}

SMSCcore::~SMSCcore()
{
    phy.reset();
    mmu.reset();
}

void SMSCcore::warnOnce(uint32_t index, uint8_t value)
{
    if (!(value & kWarnBits[index]))
        return;
    for (size_t i = 0; i < kUnsupportedCount; ++i)
        if (kUnsupported[i].index == index && (value >> kUnsupported[i].bit) & 1 && !warned[i].exchange(true))
            owner.debugMessage("LAN91C111 simulation does not support %s", kUnsupported[i].name);
}

uint8_t SMSCcore::readByte(uint32_t index)
{
    switch (index) {
    case MIR:
        return mmu->memorySizeUnits();
    case MIR + 1:
        return mmu->freeMemoryUnits();
    case 14: case 30: case 46: case 62:
        return registers[BANK];
    case 15: case 31: case 47: case 59: case 63:
        return 0x33;
    case MMU_COMMAND:
        return registers[MMU_COMMAND] & 0xFE;
    case FIFO_PORTS:
        return mmu->txDoneEmpty() ? 0x80 : static_cast<uint8_t>(mmu->txDoneHead());
    case FIFO_PORTS + 1:
        return mmu->rxEmpty() ? 0x80 : static_cast<uint8_t>(mmu->rxHead());
    case POINTER + 1:
        return registers[POINTER + 1] & 0xF7;
    case DATA: case DATA + 1: case DATA + 2: case DATA + 3:
        return mmu->readData();
    case INTERRUPT:
        mmu->updateFifoInterrupts();
        return registers[INTERRUPT];
    case MGMT:
        return phy->readMgmt();
    case REVISION:
        return 0x91;
    default:
        // Bytes past the register file (a wide access at the end of bank 3) read 0.
        return index < kRegisterBytes ? registers[index] : 0;
    }
}

void SMSCcore::writeByte(uint32_t index, uint8_t value)
{
    if (index >= kRegisterBytes)
        return;
    const uint8_t old = registers[index];
    warnOnce(index, value);
    switch (index) {
    case TCR:
        registers[TCR] = value;
        if ((value & 1) && !(old & 1))
            mmu->transmitPending();
        return;
    case TCR + 1:
        registers[index] = value;
        if ((value ^ old) & 0x20)
            updateLoopback();
        if ((value ^ old) & 0x08)
            owner.hostInterface().setFullDuplex((value & 0x08) != 0);
        return;
    case RCR:
        registers[RCR] = value;
        if ((value ^ old) & 0x02)
            owner.hostInterface().setAddressFiltering(!(value & 0x02));
        if ((value ^ old) & 0x04)
            owner.hostInterface().setAllMulticast((value & 0x04) != 0);
        return;
    case RCR + 1:
        registers[index] = value;
        if ((value & 0x80) && !(old & 0x80)) {
            softReset();
            owner.roomFreed();
        }
        if ((value ^ old) & 0x01)
            owner.hostInterface().setReceiveEnable((value & 0x01) != 0);
        return;
    case 14: case 30: case 46: case 62:
        registers[BANK] = value;
        return;
    case CONTROL:
        registers[CONTROL] = value & 0xFC;
        if (((value & 1) != 0) != ((value & 2) != 0))
            owner.debugMessage("EEPROM op x%X", value); // no EEPROM is fitted: nothing more
        return;
    case MMU_COMMAND:
        registers[MMU_COMMAND] = value;
        mmu->startCommand();
        return;
    case DATA: case DATA + 1: case DATA + 2: case DATA + 3:
        mmu->writeData(value);
        return;
    case INTERRUPT:
        if ((value & TX_INT) && (old & TX_INT))
            mmu->acknowledgeTxInterrupt();
        registers[INTERRUPT] &= static_cast<uint8_t>(~(value & 0xD6));
        return;
    case MGMT:
        phy->writeMgmt(value);
        return;
    case EPH: case COUNTER: case MIR: case 15: case 31: case ARR: case FIFO_PORTS: case FIFO_PORTS + 1:
    case 47: case REVISION: case REVISION + 1: case 63:
        return; // read-only
    default:
        registers[index] = value;
        if (index >= MT0 && index < MT0 + 8)
            owner.hostInterface().setMulticastTable(registers + MT0);
        return;
    }
}

bool SMSCcore::read(uint32_t index, uint32_t size, uint32_t& value, bool debug)
{
    if (size != 1 && size != 2 && size != 4)
        return false;
    value = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t at = index + i;
        const uint8_t b = debug && at >= DATA && at < DATA + 4 ? mmu->latch() : readByte(at);
        value |= uint32_t(b) << (8 * i);
    }
    return true;
}

void SMSCcore::write16(uint32_t index, uint32_t value)
{
    if (index == REVISION)
        return;
    writeByte(index, static_cast<uint8_t>(value));
    writeByte(index + 1, static_cast<uint8_t>(value >> 8));
}

bool SMSCcore::write(uint32_t index, uint32_t value, uint32_t size)
{
    if (index >= DATA && index + size <= DATA + 4 && (size == 2 || size == 4)) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        mmu->writeData(bytes, size);
        return true;
    }
    switch (size) {
    case 1:
        writeByte(index, static_cast<uint8_t>(value));
        return true;
    case 2:
        write16(index, value);
        return true;
    case 4:
        if ((index & 15) == 12) {
            writeByte(BANK, static_cast<uint8_t>(value >> 16));
            return true;
        }
        write16(index, value);
        write16(index + 2, value >> 16);
        return true;
    default:
        return false;
    }
}

bool SMSCcore::busRead(uint32_t offset, uint32_t size, uint32_t& value)
{
    if (offset == 0x50) {
        value = 0;
        return true;
    }
    if (offset > 15)
        return false;
    return read(bank() * 16 + offset, size, value, false);
}

bool SMSCcore::busWrite(uint32_t offset, uint32_t value, uint32_t size)
{
    if (offset > 15)
        return false;
    // The bank select, written before nearly every other register: its high byte is read-only.
    if (offset == 14 && size <= 2) {
        registers[BANK] = static_cast<uint8_t>(value);
        return true;
    }
    return write(bank() * 16 + offset, value, size);
}

bool SMSCcore::debugRead(uint32_t index, uint32_t size, uint32_t& value)
{
    if (index >= kRegisterBytes)
        return false;
    return read(index, size, value, true);
}

bool SMSCcore::debugWrite(uint32_t index, uint32_t value, uint32_t size)
{
    if (index >= kRegisterBytes)
        return false;
    return write(index, value, size);
}

void SMSCcore::updateInterrupt()
{
    mmu->updateFifoInterrupts();
    const bool level = (registers[INTERRUPT] & registers[INTERRUPT_MASK]) != 0;
    if (level != interruptLevel) {
        interruptLevel = level;
        owner.interruptChanged(level);
    }
}

void SMSCcore::softReset()
{
    phy->reset();
    mmu->reset();
}

void SMSCcore::loadDefaults()
{
    auto set16 = [&](uint32_t i, uint16_t v) {
        registers[i] = static_cast<uint8_t>(v);
        registers[i + 1] = static_cast<uint8_t>(v >> 8);
    };
    for (uint32_t i : {uint32_t(TCR), uint32_t(EPH), uint32_t(RCR), uint32_t(COUNTER), uint32_t(RPCR), uint32_t(IA0),
                       IA0 + 2u, IA0 + 4u, uint32_t(GP), uint32_t(MMU_COMMAND), uint32_t(POINTER)})
        set16(i, 0);
    set16(MIR, 0x0404);
    registers[BANK] = 0x00;
    registers[BANK + 1] = 0x33;
    set16(CONFIG, 0xA0B1);
    set16(BASE, 0x1800);
    set16(CONTROL, 0x1210);
    registers[PNR] = 0;
    registers[ARR] = 0x80;
    set16(FIFO_PORTS, 0x8080);
    registers[INTERRUPT] = TX_EMPTY_INT;
    registers[INTERRUPT_MASK] = 0;
    for (uint32_t i = MT0; i < MT0 + 8; ++i)
        registers[i] = 0;
    set16(MGMT, 0x3330);
    set16(REVISION, 0x3391);
    set16(ERCV, 0x001F);
}

void SMSCcore::resetOutputs()
{
    interruptLevel = false;
    owner.interruptChanged(false);
    registers[BASE] = 0x00;
    registers[BASE + 1] = 0x18;
    registers[BANK] = 0;
}

void SMSCcore::updateLoopback()
{
    owner.hostInterface().setLoopback((registers[TCR + 1] & 0x20) || phy->loopback());
}
