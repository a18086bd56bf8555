/*
 * Decodes accesses to the virtio MMIO window and turns them into device calls. Offsets from 0x100
 * up go to the device's configuration space, and those below to 32-bit registers in either the
 * legacy or the modern layout. Queue settings are gathered in the QueueConfig chosen by QueueSel
 * and reach the device only when QueuePFN or QueueReady is written, so a driver must write size
 * and addresses or alignment before that. The debug view calls registerRead() and registerWrite()
 * directly.
 */
#include "peripherals/virtio/core/mmio_registers.h"

#include <cstring>

namespace virtio_v1 {

namespace {

// The Low and High registers of an address differ only in bit 2 (0x080 and 0x084), so offset & 4
// picks the half. Their span from QueueDescLow to QueueUsedHigh is also tested as one range.
enum : uint32_t {
    MagicValue = 0x000, Version = 0x004, DeviceID = 0x008, VendorID = 0x00C, DeviceFeatures = 0x010,
    DeviceFeaturesSel = 0x014, DriverFeatures = 0x020, DriverFeaturesSel = 0x024, GuestPageSize = 0x028,
    QueueSel = 0x030, QueueNumMax = 0x034, QueueNum = 0x038, QueueAlign = 0x03C, QueuePFN = 0x040,
    QueueReady = 0x044, QueueNotify = 0x050, InterruptStatus = 0x060, InterruptACK = 0x064, Status = 0x070,
    QueueDescLow = 0x080, QueueDescHigh = 0x084, QueueAvailLow = 0x090, QueueAvailHigh = 0x094,
    QueueUsedLow = 0x0A0, QueueUsedHigh = 0x0A4, ConfigGeneration = 0x0FC,
};

// Clears the lowest set bit: 0x1000 & 0xFFF is 0, while 6 & 5 is 4. For 0 the subtraction wraps
// and the result is still 0.
bool isPowerOfTwoOrZero(uint32_t v) { return (v & (v - 1)) == 0; }

uint32_t half(uint64_t value, bool high) { return static_cast<uint32_t>(high ? value >> 32 : value); }

// Replaces one half and keeps the other: writing 1 to the high half of 0x80000000 gives
// 0x180000000.
void setHalf(uint64_t& target, bool high, uint32_t value)
{
    target = high ? (target & 0xFFFFFFFFull) | (uint64_t(value) << 32) : (target & ~0xFFFFFFFFull) | value;
}

} // namespace

// Configuration space takes 1, 2 or 4 bytes at any alignment, registers only aligned 4-byte
// accesses. False means the access is refused.
bool MmioRegisters::read(uint64_t offset, unsigned width, uint8_t* data)
{
    if (offset >= 0x100) {
        if (width != 1 && width != 2 && width != 4)
            return false;
        uint64_t at = offset - 0x100;
        // The last byte must also lie inside: with 8 bytes of configuration, 4 bytes at 0x106
        // would end at 10 and are refused.
        if (at + width > device_->configSize())
            return false;
        device_->readConfig(static_cast<uint32_t>(at), data, width);
        return true;
    }
    uint32_t value = 0;
    if (width != 4 || offset % 4 != 0 || !registerRead(static_cast<uint32_t>(offset), value, false)) {
        // A refused register read leaves zeros in the buffer instead of its earlier contents.
        if (width <= 8)
            std::memset(data, 0, width);
        return false;
    }
    std::memcpy(data, &value, 4);
    return true;
}

bool MmioRegisters::write(uint64_t offset, unsigned width, const uint8_t* data)
{
    if (offset >= 0x100) {
        if (width != 1 && width != 2 && width != 4)
            return false;
        uint64_t at = offset - 0x100;
        if (at + width > device_->configSize())
            return false;
        device_->writeConfig(static_cast<uint32_t>(at), data, width);
        return true;
    }
    if (width != 4 || offset % 4 != 0)
        return false;
    uint32_t value;
    std::memcpy(&value, data, 4);
    return registerWrite(static_cast<uint32_t>(offset), value);
}

// The first switch holds what the guest may read, the second what only a debug read gets. q may be
// null, and the queue registers then read as 0.
bool MmioRegisters::registerRead(uint32_t offset, uint32_t& value, bool debug)
{
    value = 0;
    QueueConfig* q = selected();
    switch (offset) {
    case MagicValue: value = kMagic; return true;
    case Version: value = legacy_ ? 1 : 2; return true;
    // A device ID of 0 tells a virtio driver that there is no device here, which is how a disabled
    // device stays accessible but unused.
    case DeviceID: value = enabled_ ? device_->deviceClass().deviceId() : 0; return true;
    case VendorID: value = kVendor; return true;
    case DeviceFeatures: value = half(device_->offeredFeatures(), deviceFeaturesSel_ == 1); return true;
    case QueueNumMax:
        // A legacy queue that already has an address reports 0, as does a missing selection;
        // writing QueuePFN 0 makes the maximum readable again.
        value = !q || (legacy_ && q->descAddr != 0) ? 0 : kQueueNumMax;
        return true;
    case QueuePFN:
        if (!legacy_)
            return false;
        value = q ? static_cast<uint32_t>(q->descAddr >> guestPageShift_) : 0;
        return true;
    case QueueReady:
        if (legacy_)
            return false;
        // readyOrAlign holds the ready value in the modern layout and the used-ring alignment in
        // the legacy one.
        value = q ? q->readyOrAlign : 0;
        return true;
    case InterruptStatus: value = device_->interruptStatus(); return true;
    case Status: value = device_->status(); return true;
    case ConfigGeneration:
        if (legacy_)
            return false;
        value = device_->configGeneration();
        return true;
    default:
        break;
    }
    // Write-only registers: only the debug view reads their stored state.
    bool modernOnly = offset >= QueueDescLow && offset <= QueueUsedHigh;
    bool legacyOnly = offset == GuestPageSize || offset == QueueAlign;
    if (!debug || (modernOnly && legacy_) || (legacyOnly && !legacy_))
        return false;
    switch (offset) {
    case DeviceFeaturesSel: value = deviceFeaturesSel_; return true;
    case DriverFeaturesSel: value = driverFeaturesSel_; return true;
    case DriverFeatures: value = half(device_->acceptedFeatures(), driverFeaturesSel_ == 1); return true;
    // A shift of 32 reads back as the 0 that was written; shifting a 32-bit 1 that far would be
    // undefined.
    case GuestPageSize: value = guestPageShift_ >= 32 ? 0 : 1u << guestPageShift_; return true;
    case QueueSel: value = queueSel_; return true;
    case QueueNum: value = q ? q->size : 0; return true;
    case QueueAlign: value = q ? q->readyOrAlign : 0; return true;
    case QueueNotify: value = lastQueueNotify_; return true;
    case InterruptACK: value = lastInterruptAck_; return true;
    case QueueDescLow: case QueueDescHigh: value = q ? half(q->descAddr, offset & 4) : 0; return true;
    case QueueAvailLow: case QueueAvailHigh: value = q ? half(q->availAddr, offset & 4) : 0; return true;
    case QueueUsedLow: case QueueUsedHigh: value = q ? half(q->usedAddr, offset & 4) : 0; return true;
    default: return false;
    }
}

// False is returned only for a read-only or unknown offset or one of the other layout. An unusable
// value, or a queue register written with no queue selected, is ignored and still returns true, so
// the guest's access does not abort.
bool MmioRegisters::registerWrite(uint32_t offset, uint32_t value)
{
    QueueConfig* q = selected();
    bool modernOnly = offset == QueueReady || offset == ConfigGeneration || (offset >= QueueDescLow && offset <= QueueUsedHigh);
    bool legacyOnly = offset == GuestPageSize || offset == QueueAlign || offset == QueuePFN;
    if ((modernOnly && legacy_) || (legacyOnly && !legacy_))
        return false;
    switch (offset) {
    case DeviceFeaturesSel:
        if (value <= 1)
            deviceFeaturesSel_ = value;
        return true;
    case DriverFeaturesSel:
        if (value <= 1)
            driverFeaturesSel_ = value;
        return true;
    case DriverFeatures: device_->setDriverFeatures(value, driverFeaturesSel_); return true;
    case GuestPageSize:
        // A page size of 0 stands for 2^32; the shift is applied in 64 bits.
        if (isPowerOfTwoOrZero(value))
            guestPageShift_ = value == 0 ? 32 : static_cast<uint32_t>(__builtin_ctz(value));
        return true;
    case QueueSel:
        queueSel_ = value;
        queueSelValid_ = false;
        if (device_->queue(value) != nullptr) {
            // Grows only for a queue the device has, so an arbitrary index from the guest
            // allocates nothing. Resizing may move the entries, so q must not be used after it.
            if (queues_.size() < size_t(value) + 1)
                queues_.resize(size_t(value) + 1);
            // On a disabled device no selection becomes valid, so the queue is never set up.
            queueSelValid_ = enabled_;
        }
        return true;
    case QueueNum:
        if (!q)
            return true;
        // A rejected size leaves the earlier one in force; 0 passes both tests and is stored.
        if (value > kQueueNumMax)
            warn("Queue's size exceeds the maximum limit");
        else if (!isPowerOfTwoOrZero(value))
            warn("Queue's size is not power of 2");
        else
            q->size = static_cast<uint16_t>(value);
        return true;
    case QueueAlign:
        if (q && isPowerOfTwoOrZero(value))
            q->readyOrAlign = value;
        return true;
    case QueuePFN:
        if (!q)
            return true;
        // With 4 KiB pages the shift is 12, so page number 0x80000 gives address 0x80000000. Size
        // and alignment are passed on as they stand now.
        q->descAddr = uint64_t(value) << guestPageShift_;
        if (value != 0)
            device_->setupLegacyQueue(queueSel_, q->descAddr, q->readyOrAlign, q->size);
        else
            device_->resetQueue(queueSel_);
        return true;
    case QueueReady:
        if (!q)
            return true;
        q->readyOrAlign = value;
        // Only bit 0 decides, though the whole value is stored. Addresses written later do not
        // reach the device until QueueReady is written again.
        if (value & 1)
            device_->setupQueue(queueSel_, q->descAddr, q->availAddr, q->usedAddr, q->size);
        else
            device_->resetQueue(queueSel_);
        return true;
    case QueueNotify:
        // An index without a queue is not passed on, but it is still recorded for the debug view.
        if (device_->queue(value) != nullptr)
            device_->notifyQueue(value);
        lastQueueNotify_ = value;
        return true;
    case InterruptACK:
        device_->acknowledgeInterrupt(value);
        lastInterruptAck_ = value;
        return true;
    case Status:
        // Only the low byte counts, as in the cast below, so 0x100 is a reset too. The queue
        // settings are cleared before the device sees status 0.
        if ((value & 0xFF) == 0)
            resetTransport();
        device_->setStatus(static_cast<uint8_t>(value));
        return true;
    case QueueDescLow: case QueueDescHigh:
        if (q)
            setHalf(q->descAddr, offset & 4, value);
        return true;
    case QueueAvailLow: case QueueAvailHigh:
        if (q)
            setHalf(q->availAddr, offset & 4, value);
        return true;
    case QueueUsedLow: case QueueUsedHigh:
        if (q)
            setHalf(q->usedAddr, offset & 4, value);
        return true;
    default:
        return false;
    }
}

// guestPageShift_ is kept, so a legacy page size written before the status reset still applies.
// The selection becomes invalid although the index is 0, so even queue 0 has to be selected again.
void MmioRegisters::resetTransport()
{
    for (QueueConfig& q : queues_)
        q = QueueConfig{};
    queueSel_ = 0;
    queueSelValid_ = false;
    deviceFeaturesSel_ = driverFeaturesSel_ = 0;
    lastQueueNotify_ = lastInterruptAck_ = 0;
}

} // namespace virtio_v1
