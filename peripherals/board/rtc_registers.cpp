/*
 * Answers register accesses from plain stored words and passes their effects on through hooks. The
 * masked status mis is derived from ris and imsc, so a change to either has to be followed by a
 * new mis and a call to the interrupt hook.
 */
#include "peripherals/board/rtc_registers.h"

namespace board {

uint32_t RtcRegisters::read(uint32_t offset) const
{
    switch (offset) {
    case RTCDR: return data;
    case RTCMR: return match;
    case RTCLR: return load;
    case RTCCR: return control;
    case RTCIMSC: return imsc;
    case RTCRIS: return ris;
    case RTCMIS: return mis;
    case 0xFE0: return 0x31;
    case 0xFE4: return 0x10;
    case 0xFE8: return 0x04;
    case 0xFEC: return 0x00;
    case 0xFF0: return 0x0D;
    case 0xFF4: return 0xF0;
    case 0xFF8: return 0x05;
    case 0xFFC: return 0xB1;
    default: return 0;
    }
}

void RtcRegisters::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case RTCMR: match = value; return;
    case RTCLR:
        load = value;
        // A load takes effect at once: the counter itself jumps to the new value.
        data = value;
        return;
    case RTCCR:
        // Once started the clock runs: writing 0 does not stop it.
        if ((value & 1) && control != 1) {
            // Remembered so that a second write of 1 does not start the clock again.
            control = 1;
            if (startClock)
                startClock(1);
        }
        return;
    case RTCIMSC:
        imsc = value & 1;
        updateInterrupt();
        return;
    case RTCICR:
        if (value & 1) {
            ris = 0;
            // With ris at 0 the masked status is 0 under either mask, so the line can be dropped
            // directly.
            mis = 0;
            if (driveInterrupt)
                driveInterrupt(false);
        }
        return;
    default: return;
    }
}

void RtcRegisters::reset(uint32_t counterValue)
{
    data = counterValue;
    match = load = control = imsc = ris = mis = 0;
    updateInterrupt();
}

void RtcRegisters::updateInterrupt()
{
    mis = ris & imsc;
    if (driveInterrupt)
        driveInterrupt(mis != 0);
}

} // namespace board
