// The virtio block device: one request queue whose IN, OUT and FLUSH requests read, write and
// flush a host image file in 512-byte sectors. Data moves in chunks of at most kChunk bytes,
// straight into or out of guest memory the bus grants, otherwise through one bounded chunk
// buffer; a request never reaches past the image's end, and every request with a status byte
// gets one.
#pragma once

#include "peripherals/virtio/core/virtio_device.h"
#include "peripherals/virtio/legacy/p9/host_file.h"

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace virtio_v1 {

class VirtioBlockDeviceClass : public VirtioDevice::Class
{
public:
    VirtioBlockDeviceClass() : Class(2) {}
    void addDeviceFeatureNames(NameMap& names, bool legacy) const override;
};

class VirtioBlockDevice : public VirtioDeviceWithClass<VirtioBlockDeviceClass>
{
public:
    static constexpr unsigned kSegMax = 2, kRo = 5, kBlkSize = 6, kFlush = 9;
    static constexpr uint32_t kConfigSize = 40;
    static constexpr uint32_t kChunk = 1 << 20;
    enum Status : uint8_t { Ok = 0, IoErr = 1, Unsupp = 2 };

    VirtioBlockDevice(VirtioComponent* transport, const mn::Params& params);
    ~VirtioBlockDevice() override;

    void offerFeatures() override;
    bool featuresAccepted() override;
    bool activate() override { return image_ != nullptr; }
    void processQueue(uint32_t index) override;
    void setupQueue(uint32_t index, uint64_t desc, uint64_t avail, uint64_t used, uint16_t size) override;
    void setupLegacyQueue(uint32_t index, uint64_t base, uint32_t alignment, uint16_t size) override;

    bool handleRequest(VirtQueue& queue, DescriptorChain& chain);

    uint64_t capacity() const;
    bool writable() const { return writable_; }
    const uint8_t* configuration() const { return configuration_; }
    VirtQueue& requestQueue() { return requestq_; }
    size_t chunkCapacity() const { return chunk_.capacity(); }

private:
    void complete(VirtQueue& queue, DescriptorChain& chain, uint8_t status, uint32_t dataBytes = 0);
    bool transfer(VirtQueue& queue, DescriptorChain& chain, bool write, uint64_t offset, uint64_t length);
    bool directTransfer(bool write, uint64_t offset, uint32_t n);
    // A read that came back short, or a write that would reach past the image as it is now:
    // another program shrank the image. Said once; the request fails.
    bool imageShorter(uint64_t end);
    void note(VirtioComponent::Stream stream, const std::string& text);
    void hostRefused(bool write, int code, const std::string& reason);

    uint8_t configuration_[kConfigSize] = {};
    std::unique_ptr<virtio_v0::File> image_;
    std::string imagePath_;
    bool quiet_ = false;
    bool writable_ = false;
    VirtQueue requestq_;
    std::vector<uint8_t> chunk_;
    std::vector<iovec> spans_;
    DescriptorChain chain_;
    bool serving_ = false;
    bool shrinkTold_ = false;
    // The host failures told (signed by direction, the host error plus one).
    std::vector<int> refusalsTold_;
};

} // namespace virtio_v1
