// The keyboard/mouse interface's register block: control, status, the receive and transmit data
// bytes, the clock divisor and the interrupt status, with the line state it tells its PS/2 device.
#pragma once

#include <cstdint>
#include <functional>

namespace board {

class KmiRegisters
{
public:
    enum : uint32_t
    {
        KMICR = 0x00,
        KMISTAT = 0x04,
        KMIDATA = 0x08,
        KMICLKDIV = 0x0C,
        KMIIR = 0x10,
    };

    // The PS/2 line state told to the device: 0 inhibit, 1 host has data, 2 device may send.
    std::function<void(uint8_t)> setLineState;
    // The interface clock as multiplier and divisor of the reference.
    std::function<void(uint32_t, uint32_t)> setClockRatio;
    // The interrupt, driven when its level changes.
    std::function<void(bool)> driveInterrupt;

    uint32_t read(uint32_t offset);
    // A debugger's read: the data register without its side effects.
    uint32_t peek(uint32_t offset);
    void write(uint32_t offset, uint32_t value);
    void writeControl(uint8_t value);
    void reset();
    // A byte from the device: taken when the receive register is empty, else lost; the device is
    // then held off until the byte is read. False when it was lost.
    bool receive(uint8_t byte);
    // The device fetches the host's byte: the transmit register empties and the device may send.
    uint8_t takeTransmit();

    uint8_t cr = 0, stat = 0, rxData = 0, txData = 0, clkDiv = 0, irqStatus = 0, irqEnable = 0;
    bool irqLine = false;

private:
    void updateInterrupt();
    void tell(uint8_t state)
    {
        if (setLineState)
            setLineState(state);
    }
};

} // namespace board
