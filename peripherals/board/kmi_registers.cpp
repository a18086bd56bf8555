/*
 * Keeps one received and one transmitted byte, with their full, busy and empty flags in stat and
 * their pending bits in irqStatus, bit 0 for receive and bit 1 for transmit. The device side fills
 * rxData through receive and fetches txData through takeTransmit, while register reads and writes
 * work the other ends. A step that moves a byte updates the interrupt first and then tells the
 * device the line state.
 */
#include "peripherals/board/kmi_registers.h"

namespace board {

namespace {
const uint8_t kReceiveFull = 0x10;
const uint8_t kTransmitBusy = 0x20;
const uint8_t kTransmitEmpty = 0x40;
} // namespace

uint32_t KmiRegisters::read(uint32_t offset)
{
    switch (offset) {
    case KMICR: return cr;
    case KMISTAT: {
        // Bit 2 completes the byte to odd parity: 0x03 has two ones and sets it, 0x01 has one and
        // leaves it clear.
        const bool evenParity = (__builtin_popcount(rxData) & 1) == 0;
        stat = static_cast<uint8_t>((stat & 0xF8) | (evenParity ? 4 : 0) | ((cr & 1) ? 0 : 2) | ((cr & 2) ? 0 : 1));
        return stat;
    }
    case KMIDATA:
        // Only the first read of a byte frees the register; later reads return the same byte and
        // change nothing.
        if (stat & kReceiveFull) {
            irqStatus &= ~1u;
            stat &= ~kReceiveFull;
            updateInterrupt();
            tell((stat & kTransmitEmpty) ? 2 : 1);
        }
        return rxData;
    case KMICLKDIV:
        if (setClockRatio)
            setClockRatio(1, clkDiv + 1u);
        return clkDiv;
    case KMIIR: return irqEnable & irqStatus;
    case 0xFE0: return 0x50;
    case 0xFE4: return 0x10;
    case 0xFE8: return 0x14;
    case 0xFEC: return 0x00;
    case 0xFF0: return 0x0D;
    case 0xFF4: return 0xF0;
    case 0xFF8: return 0x05;
    case 0xFFC: return 0xB1;
    default: return 0;
    }
}

uint32_t KmiRegisters::peek(uint32_t offset) { return offset == KMIDATA ? rxData : read(offset); }

void KmiRegisters::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case KMICR: writeControl(static_cast<uint8_t>(value)); return;
    case KMIDATA:
        irqStatus &= ~2u;
        txData = static_cast<uint8_t>(value);
        stat = static_cast<uint8_t>((stat & ~kTransmitEmpty) | kTransmitBusy);
        updateInterrupt();
        tell(1);
        return;
    case KMICLKDIV: clkDiv = value & 0xF; return;
    default: return;
    }
}

void KmiRegisters::writeControl(uint8_t v)
{
    cr = v;
    uint8_t state;
    if ((v & 1) && !(v & 2))
        state = 0;
    else if (v & 2)
        state = 1;
    else if (stat & kTransmitEmpty)
        state = (stat & kReceiveFull) ? 0 : 2;
    else
        state = 1;
    tell(state);
    // The enable bits are crossed over to match irqStatus: control bit 3 gives transmit (2), bit 4
    // gives receive (1).
    irqEnable = static_cast<uint8_t>(((cr & 0x08) ? 2 : 0) | ((cr & 0x10) ? 1 : 0));
    updateInterrupt();
}

void KmiRegisters::reset()
{
    stat = kTransmitEmpty;
    rxData = txData = 0;
    irqStatus = 0x02;
    clkDiv = 0;
    irqEnable = 0;
    // Comes after stat is set, because the line state is chosen from it: transmit empty and
    // nothing received tells 2.
    writeControl(0);
    if (setClockRatio)
        setClockRatio(1, clkDiv + 1u);
}

bool KmiRegisters::receive(uint8_t byte)
{
    const bool taken = !(stat & kReceiveFull);
    if (taken) {
        irqStatus |= 1;
        stat |= kReceiveFull;
        rxData = byte;
        updateInterrupt();
    }
    tell(0);
    return taken;
}

uint8_t KmiRegisters::takeTransmit()
{
    if (stat & kTransmitBusy) {
        irqStatus |= 2;
        stat = static_cast<uint8_t>((stat & ~kTransmitBusy) | kTransmitEmpty);
        updateInterrupt();
    }
    tell(2);
    return txData;
}

void KmiRegisters::updateInterrupt()
{
    const bool level = (irqEnable & irqStatus) != 0;
    if (level == irqLine)
        return;
    irqLine = level;
    if (driveInterrupt)
        driveInterrupt(level);
}

} // namespace board
