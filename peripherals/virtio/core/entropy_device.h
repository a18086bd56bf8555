// The virtio entropy device: one queue of device-writable buffers filled from a seeded
// generator (xorshift64*, the 48-bit congruential generator, or MT19937), so a run with a fixed
// seed draws the same numbers every time.
#pragma once

#include "peripherals/virtio/core/virtio_device.h"

#include <atomic>
#include <cstdint>
#include <random>

namespace virtio_v1 {

class EntropyDeviceClass : public VirtioDevice::Class
{
public:
    EntropyDeviceClass() : Class(4) {}
    void addDeviceFeatureNames(NameMap&, bool) const override {}
};

class EntropyDevice : public VirtioDeviceWithClass<EntropyDeviceClass>
{
public:
    enum Generator : uint32_t { XorShiftStar = 0, Rand48 = 1, Mersenne = 2 };

    EntropyDevice(VirtioComponent* transport, const mn::Params& params);

    void offerFeatures() override { setOfferedFeatures(0, ~0ull); }
    bool activate() override;
    void processQueue(uint32_t index) override;

    uint64_t generate();
    bool handleRequest(VirtQueue& queue, DescriptorChain& chain);

    uint32_t seed() const { return seed_; }
    uint64_t rand48State() const { return rand48State_; }
    VirtQueue& requestQueue() { return requestq_; }

private:
    VirtQueue requestq_;
    uint32_t seed_;
    uint32_t generator_;
    uint32_t diagnostics_;
    std::atomic<uint64_t> xorshiftState_;
    std::mt19937 mersenne_;
    uint64_t rand48State_;
    uint64_t configByte_ = 0;
};

} // namespace virtio_v1
