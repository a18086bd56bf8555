// One split virtqueue of the legacy layout: descriptor table, available ring and used ring in
// guest memory, read and written through guest-memory windows on every use (nothing is cached).
// A chain becomes a MemoryStream; a finished chain goes back to the used ring.
#pragma once

#include "peripherals/virtio/legacy/p9/memory_stream.h"

#include <cstdint>
#include <memory>

namespace virtio_v0 {

class Device;
class VirtioModel;

// A guest-memory window of the legacy device. Where the bus grants the memory, get hands out the
// guest's own bytes (a request is read, a reply written, in place) and release has nothing to
// do. Elsewhere a read window fetches the bytes asked for at get, and a write window hands out a
// zeroed buffer and stores it at release. A failed bus access throws std::runtime_error after
// the model has stopped the device.
class DeviceMemory : public Memory
{
public:
    static constexpr uint64_t kChunk = 64 * 1024;

    DeviceMemory(VirtioModel& model, uint64_t address, uint64_t size, int access);
    uint8_t* get(uint64_t offset, uint64_t& length) override;
    void release() override;
    bool directSpans(uint64_t offset, uint64_t length, std::vector<iovec>& spans) override;

private:
    VirtioModel& model_;
    bool inUse_ = false;
    bool direct_ = false;
    uint64_t pendingOffset_ = 0;
    uint64_t pendingLength_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t capacity_ = 0;
};

class VRing
{
public:
    // Bytes one chain may span in all; a longer chain is a ring error.
    static constexpr uint64_t kMaxChainBytes = 16 * 1024 * 1024;

    VRing(uint64_t base, uint16_t size, uint32_t align, Device& device, VirtioModel& model);
    ~VRing() = default;

    std::unique_ptr<MemoryStream> fetchChain();
    uint16_t nextAvailable();
    void complete(std::unique_ptr<MemoryStream> stream);

    uint64_t base() const { return base_; }
    uint64_t usedRingAddress() const { return usedAddress_; }

private:
    bool readGuest(Memory& window, uint64_t offset, void* destination, uint64_t length);
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    Device& device_;
    VirtioModel& model_;
    std::unique_ptr<Memory> descWindow_;
    std::unique_ptr<Memory> availWindow_;
    std::unique_ptr<Memory> usedWindow_;
    uint64_t base_;
    uint64_t usedAddress_;
    uint16_t size_;
    uint16_t lastAvail_ = 0;
    uint16_t usedIdx_ = 0;
};

} // namespace virtio_v0
