// The virtio MMIO register window of a transport, in its modern (version 2) and legacy
// (version 1) layouts: the register file below 0x100 turned into calls of the device core, and
// the device configuration from 0x100 on. A refused access answers false (the bus's ABORT).
#pragma once

#include "peripherals/virtio/core/virtio_device.h"

#include <cstdint>
#include <vector>

namespace virtio_v1 {

class MmioRegisters
{
public:
    struct QueueConfig
    {
        uint64_t descAddr = 0;
        uint64_t availAddr = 0;
        uint64_t usedAddr = 0;
        uint16_t size = 0;
        uint32_t readyOrAlign = 0;
    };
    static constexpr uint32_t kMagic = 0x74726976, kVendor = 0x764C4551, kQueueNumMax = 1024;

    MmioRegisters(VirtioDevice* device, bool legacy, bool enabled)
        : device_(device), legacy_(legacy), enabled_(enabled)
    {
    }

    // A bus access of width 1, 2, 4 or 8 bytes; data in little-endian order.
    bool read(uint64_t offset, unsigned width, uint8_t* data);
    bool write(uint64_t offset, unsigned width, const uint8_t* data);

    bool registerRead(uint32_t offset, uint32_t& value, bool debug);
    bool registerWrite(uint32_t offset, uint32_t value);
    void resetTransport();

    uint32_t guestPageShift() const { return guestPageShift_; }
    bool legacy() const { return legacy_; }

private:
    QueueConfig* selected() { return queueSelValid_ ? &queues_[queueSel_] : nullptr; }
    void warn(const char* text) { device_->message(VirtioComponent::Stream::Warning, text); }

    VirtioDevice* device_;
    bool legacy_;
    bool enabled_;
    std::vector<QueueConfig> queues_;
    uint32_t queueSel_ = 0;
    bool queueSelValid_ = false;
    uint32_t deviceFeaturesSel_ = 0;
    uint32_t driverFeaturesSel_ = 0;
    uint32_t lastQueueNotify_ = 0;
    uint32_t lastInterruptAck_ = 0;
    uint32_t guestPageShift_ = 12;
};

} // namespace virtio_v1
