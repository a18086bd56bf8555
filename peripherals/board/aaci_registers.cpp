#include "peripherals/board/aaci_registers.h"

#include "peripherals/visualisation/audio_buffer.h"

namespace board {

namespace {

const uint32_t kIds[4] = {0x41, 0x10, 0x04, 0x00};

// Status bits of channel 1.
const uint32_t kTxEmpty = 1u << 1, kTxHalfEmpty = 1u << 3, kTxFull = 1u << 5, kTxUnderrun = 1u << 9;
const uint32_t kIntTxEmpty = 1u << 0, kIntTxHalf = 1u << 2, kIntUnderrun = 1u << 5;

} // namespace

uint32_t AaciRegisters::read(uint32_t offset)
{
    if (offset < 0x50) {
        const uint32_t n = offset / 0x14, r = offset % 0x14;
        if (n == 0 && (r == 0x08 || r == 0x0C))
            updateStatus();
        switch (r) {
        case 0x00: return rxcr[n];
        case 0x04: return txcr[n];
        case 0x08: return sr[n];
        case 0x0C: return isr[n] & ie[n];
        default: return ie[n];
        }
    }
    if (offset >= 0x90 && offset <= 0xAC)
        return 0;
    if (offset >= 0xFE0 && offset <= 0xFEC && offset % 4 == 0)
        return kIds[(offset - 0xFE0) / 4];
    switch (offset) {
    case 0x50: return sl1rx;
    case 0x54: return sl1tx;
    case 0x58: return sl2rx;
    case 0x5C: return sl2tx;
    case 0x60: return sl12rx;
    case 0x64: return sl12tx;
    case 0x68: return lsfr;
    case 0x6C: return slistat & slien;
    case 0x70: return slien;
    case 0x78: return maincr;
    case 0x7C: return resetReg;
    case 0x80: return syncReg;
    case 0x84: {
        uint32_t v = 0;
        for (uint32_t n = 0; n < 4; ++n)
            v |= (isr[n] & ie[n] & 0x7F) << (7 * n);
        return v;
    }
    case 0x88: return mainfr;
    default: return 0;
    }
}

void AaciRegisters::write(uint32_t offset, uint32_t value)
{
    if (offset < 0x50) {
        const uint32_t n = offset / 0x14, r = offset % 0x14;
        switch (r) {
        case 0x00: rxcr[n] = value; break;
        case 0x04:
            if (n == 0)
                transmitControl(value);
            else
                txcr[n] = value;
            break;
        case 0x10:
            ie[n] = value;
            if (n == 0)
                updateInterrupt();
            break;
        default: break; // status registers
        }
        return;
    }
    if (offset >= 0x90 && offset <= 0xAC) {
        sample(value);
        return;
    }
    switch (offset) {
    case 0x54:
        sl1tx = value;
        codecAccess();
        break;
    case 0x5C: sl2tx = value; break;
    case 0x64: sl12tx = value; break;
    case 0x68: lsfr = value; break;
    case 0x70: slien = value; break;
    case 0x74:
        if (value & (1u << 5)) {
            sr[0] &= ~kTxUnderrun;
            isr[0] &= ~kIntUnderrun;
        }
        updateInterrupt();
        break;
    case 0x78:
        if (output != nullptr && !(maincr & 1) && (value & 1)) {
            output->reset();
            if (running)
                output->start();
        }
        maincr = value;
        break;
    case 0x7C: resetReg = value; break;
    case 0x80: syncReg = value; break;
    default: break;
    }
}

void AaciRegisters::transmitControl(uint32_t value)
{
    txcr[0] = value;
    const bool slot1 = (value & (1u << 1)) != 0, slot2 = (value & (1u << 2)) != 0;
    const bool slot3 = (value & (1u << 3)) != 0, slot4 = (value & (1u << 4)) != 0;
    stereo = slot3 && slot4;
    compact = (value & (1u << 15)) != 0;
    formatValid = !slot1 && !slot2 && (slot3 || slot4);
    const uint32_t depth = stereo ? kFifoDepth / 2 : kFifoDepth;
    if (depth != depth_) {
        depth_ = depth;
        half_ = depth / 2;
        period_ = depth / 64 * 520;
        if (running && timerIdle && wakeFrameTimer)
            wakeFrameTimer();
    }
    if ((value & 1) && !running) {
        leftHeld_ = false;
        if (formatValid) {
            running = true;
            if (output != nullptr)
                output->start();
            if (setFrameTimer)
                setFrameTimer(period_);
        }
    } else if (!(value & 1) && running) {
        running = false;
        if (setFrameTimer)
            setFrameTimer(0);
        if (output != nullptr)
            output->stop();
    }
    updateStatus();
}

void AaciRegisters::updateStatus()
{
    // Without an output nothing is ever pending: a driver waiting for the FIFO to drain goes on.
    const uint32_t f = output != nullptr ? output->getFillLevel() : 0;
    if (f == 0) {
        sr[0] = (sr[0] | kTxEmpty | kTxHalfEmpty) & ~kTxFull;
        isr[0] |= kIntTxEmpty | kIntTxHalf;
    } else if (f >= depth_) {
        sr[0] = (sr[0] | kTxFull) & ~(kTxEmpty | kTxHalfEmpty);
        isr[0] &= ~(kIntTxEmpty | kIntTxHalf);
    } else if (f < half_) {
        sr[0] = (sr[0] | kTxHalfEmpty) & ~(kTxEmpty | kTxFull);
        isr[0] = (isr[0] | kIntTxHalf) & ~kIntTxEmpty;
    } else {
        sr[0] &= ~(kTxEmpty | kTxHalfEmpty | kTxFull);
        isr[0] &= ~(kIntTxEmpty | kIntTxHalf);
    }
}

void AaciRegisters::updateInterrupt()
{
    bool level = (slistat & slien) != 0;
    for (uint32_t n = 0; n < 4; ++n)
        level = level || (isr[n] & ie[n]) != 0;
    if (level != interruptLine) {
        interruptLine = level;
        if (driveInterrupt)
            driveInterrupt(level);
    }
}

bool AaciRegisters::outputEmpty() const { return output == nullptr || output->pendingFrames() == 0; }

void AaciRegisters::append(uint32_t frame)
{
    if (output == nullptr)
        return;
    if (output->writeFrames(&frame, 1) == 0)
        ++droppedFrames;
    else if (timerIdle && wakeFrameTimer)
        wakeFrameTimer();
}

void AaciRegisters::sample(uint32_t value)
{
    const uint32_t size = (txcr[0] >> 13) & 3;
    auto convert = [size](uint32_t v) -> uint32_t {
        switch (size) {
        case 0: return v & 0xFFFF;
        case 1: return (v >> 2) & 0xFFFF;
        case 2: return (v >> 4) & 0xFFFF;
        default: return (v << 4) & 0xFFFF;
        }
    };
    if (compact) {
        if (size == 1 || size == 2)
            return;
        const uint32_t low = size == 0 ? value & 0xFFFF : (value & 0xFFF) << 4;
        const uint32_t high = size == 0 ? value >> 16 : ((value >> 16) & 0xFFF) << 4;
        if (stereo) {
            append(high << 16 | low);
        } else {
            append(low << 16 | low);
            append(high << 16 | high);
        }
        return;
    }
    const uint32_t s = convert(value);
    if (!stereo) {
        append(s << 16 | s);
        return;
    }
    if (!leftHeld_) {
        left_ = static_cast<uint16_t>(s);
        leftHeld_ = true;
        return;
    }
    leftHeld_ = false;
    append(s << 16 | left_);
}

void AaciRegisters::codecAccess()
{
    if (!(maincr & (1u << 4)))
        return;
    const uint32_t index = (sl1tx >> 12) & 0x7F;
    const bool isRead = (sl1tx & (1u << 19)) != 0;
    lsfr = (lsfr | (1u << 7)) & ~((1u << 6) | (1u << 8));
    if (isRead) {
        uint16_t value = 0;
        codecRead(index, value);
        if (maincr & (1u << 5)) {
            sl2rx = uint32_t(value) << 4;
            lsfr |= 1u << 8;
        }
    } else {
        if (!(maincr & (1u << 6)))
            return;
        if (!codecWrite(index, static_cast<uint16_t>((sl2tx >> 4) & 0xFFFF)))
            return;
    }
    if (maincr & (1u << 3)) {
        sl1rx = sl1tx & (0x7Fu << 12);
        lsfr |= 1u << 6;
    }
}

void AaciRegisters::codecReset()
{
    master_ = lineMono_ = 0x8000;
    beep_ = 0;
    phone_ = mic_ = 0x8008;
    for (uint16_t& v : inputs_)
        v = 0x8808;
    recordGain_ = 0x8000;
    generalPurpose_ = 0;
    powerdown_ = 0x000F;
    extStatus_ = 0;
    adcRate_ = 48000;
}

bool AaciRegisters::codecWrite(uint32_t index, uint16_t value)
{
    switch (index) {
    case 0x00: codecReset(); return true;
    case 0x02: master_ = value; return true;
    case 0x04:
    case 0x06: lineMono_ = value; return true;
    case 0x0A: beep_ = value; return true;
    case 0x0C: phone_ = value; return true;
    case 0x0E: mic_ = value; return true;
    case 0x10:
    case 0x12:
    case 0x14:
    case 0x16:
    case 0x18: inputs_[(index - 0x10) / 2] = value; return true;
    case 0x1A: recordSelect_ = value; return true;
    case 0x1C: recordGain_ = value; return true;
    case 0x20: generalPurpose_ = value; return true;
    case 0x22: return true; // read-only
    case 0x26: powerdown_ = value; return true;
    case 0x28: return true;
    case 0x2A: extStatus_ = value; return true;
    case 0x2C: return true;
    case 0x32: adcRate_ = value; return true;
    case 0x7C:
    case 0x7E: return true;
    default: return false;
    }
}

bool AaciRegisters::codecRead(uint32_t index, uint16_t& value) const
{
    switch (index) {
    case 0x00: value = 0x0D40; return true;
    case 0x02: value = master_; return true;
    case 0x04:
    case 0x06: value = lineMono_; return true;
    case 0x0A: value = beep_; return true;
    case 0x0C: value = phone_; return true;
    case 0x0E: value = mic_; return true;
    case 0x10:
    case 0x12:
    case 0x14:
    case 0x16:
    case 0x18: value = inputs_[(index - 0x10) / 2]; return true;
    case 0x1A: value = recordSelect_; return true;
    case 0x1C: value = recordGain_; return true;
    case 0x20: value = generalPurpose_; return true;
    case 0x22: value = 0x0101; return true;
    case 0x26: value = 0x000F; return true;
    case 0x28: value = 0x0001; return true;
    case 0x2A: value = extStatus_; return true;
    case 0x2C: value = 48000; return true;
    case 0x32: value = adcRate_; return true;
    case 0x7C: value = 0x4E53; return true;
    case 0x7E: value = 0x4349; return true;
    default: value = 0; return false;
    }
}

uint16_t AaciRegisters::codecRegister(uint32_t index) const
{
    uint16_t v = 0;
    codecRead(index, v);
    return v;
}

void AaciRegisters::reset()
{
    if (running) {
        running = false;
        if (setFrameTimer)
            setFrameTimer(0);
        if (output != nullptr)
            output->stop();
    }
    for (uint32_t n = 0; n < 4; ++n)
        rxcr[n] = txcr[n] = sr[n] = isr[n] = ie[n] = 0;
    sl1rx = sl1tx = sl2rx = sl2tx = sl12rx = sl12tx = 0;
    lsfr = slistat = slien = maincr = resetReg = syncReg = mainfr = 0;
    stereo = compact = formatValid = false;
    leftHeld_ = false;
    depth_ = kFifoDepth;
    half_ = depth_ / 2;
    period_ = depth_ / 64 * 520;
    codecReset();
    recordSelect_ = 0;
    if (output != nullptr)
        output->clear();
    updateStatus();
    updateInterrupt();
}

} // namespace board
