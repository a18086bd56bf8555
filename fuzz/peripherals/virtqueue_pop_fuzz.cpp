// The split-queue walk over fuzzer-shaped guest memory: the first bytes choose the queue size,
// the negotiated ring features and a range of guest memory that aborts; the rest is guest
// memory from the descriptor table on (table, available ring, indirect tables, buffers). Chains
// are taken until the queue is empty or broken, read and written through their buffers and
// returned; whatever the ring holds, the walk ends without a fault, a hang or a host allocation
// the size of a guest length.
#include "peripherals/virtio/core/virtio_device.h"
#include "tests/peripherals/virtio_driver.h"

#include <algorithm>
#include <vector>

namespace {

class FuzzClass : public virtio_v1::VirtioDevice::Class
{
public:
    FuzzClass() : Class(2) {}
    void addDeviceFeatureNames(virtio_v1::NameMap&, bool) const override {}
};

class FuzzDevice : public virtio_v1::VirtioDeviceWithClass<FuzzClass>
{
public:
    explicit FuzzDevice(virtiodriver::Transport& t) : VirtioDeviceWithClass(&t, {}), q(this, "fuzzq")
    {
        setConfigSpace(config, sizeof config);
        registerQueue(&q, 0);
    }
    void offerFeatures() override { setOfferedFeatures(1ull << 28, ~0ull); }
    void processQueue(uint32_t) override
    {
        // A queue holds at most 65536 pending chains; more pops than that would be a walk fault.
        for (uint32_t taken = 0; taken <= 65536; ++taken) {
            virtio_v1::DescriptorChain chain;
            if (!q.pop(chain))
                break;
            uint8_t scratch[256];
            uint64_t want = std::min<uint64_t>(chain.readable.total, sizeof scratch);
            if (readFromBuffers(chain.readable, scratch, 0, want))
                chain.written = writeToBuffers(chain.writable, scratch, 0, std::min<uint64_t>(want, chain.writable.total))
                                    ? static_cast<uint32_t>(std::min<uint64_t>(want, chain.writable.total))
                                    : 0;
            q.pushUsed(chain);
        }
        q.signalUsed();
    }
    virtio_v1::VirtQueue q;
    uint8_t config[8] = {};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    constexpr uint64_t kTable = 0x1000;
    virtiodriver::Transport t(0x40000);
    uint16_t entries = static_cast<uint16_t>(1u << (data[0] % 9));
    uint64_t features = (1ull << 32) | (data[1] & 1 ? 1ull << 28 : 0) | (data[1] & 2 ? 1ull << 29 : 0) |
                        (data[1] & 4 ? 1ull << 24 : 0);
    if (data[2] != 0) {
        t.bus.faultFrom = static_cast<uint64_t>(data[2]) << 10;
        t.bus.faultTo = t.bus.faultFrom + (static_cast<uint64_t>(data[3]) << 6);
    }
    std::copy(data + 4, data + std::min<size_t>(size, t.bus.ram.size() - kTable + 4), t.bus.ram.begin() + kTable);
    FuzzDevice device(t);
    device.init();
    device.setStatus(0);
    device.setDriverFeatures(static_cast<uint32_t>(features), 0);
    device.setDriverFeatures(static_cast<uint32_t>(features >> 32), 1);
    device.setStatus(0xB);
    uint64_t avail = kTable + 16ull * entries;
    uint64_t used = (avail + 6 + 2ull * entries + 3) & ~3ull;
    device.setupQueue(0, kTable, avail, used, entries);
    device.setStatus(0xF);
    device.notifyQueue(0);
    device.notifyQueue(0);
    return 0;
}
