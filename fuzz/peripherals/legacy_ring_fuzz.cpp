// The legacy virtqueue walk over fuzzer-shaped guest memory: the first bytes choose the queue
// size, the used-ring alignment and a range of guest memory that aborts; the rest is the guest
// memory from the ring on (descriptor table, available ring, buffers). Two notifications run
// the device; whatever the ring holds, it must end without a fault, a hang or a host allocation
// the size of a guest length.
#include "peripherals/virtio/legacy/p9/p9_device.h"
#include "peripherals/virtio/legacy/virtio_model.h"
#include "peripherals/virtio/legacy/virtio_device.h"
#include "tests/peripherals/flat_bus.h"
#include "tests/peripherals/host_tree.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A static, so the temporary tree is removed when the run ends.
    static hosttree::HostTree share;
    static hosttree::HostTree* tree = [] {
        share.file("f", "contents");
        return &share;
    }();
    if (size < 4)
        return 0;
    constexpr uint64_t kRing = 0x1000;
    flatbus::FlatBus bus(0x20000);
    uint16_t entries = static_cast<uint16_t>(1 + data[0] % 32);
    uint32_t align = data[1] & 1 ? 0 : 1u << (data[1] >> 1 & 15);
    if (data[2] != 0) {
        bus.faultFrom = static_cast<uint64_t>(data[2]) << 8;
        bus.faultTo = bus.faultFrom + (static_cast<uint64_t>(data[3]) << 4);
    }
    std::memcpy(&bus.ram[kRing], data + 4, std::min<size_t>(size - 4, bus.ram.size() - kRing));
    virtio_v0::VirtioModel model(&bus, nullptr, nullptr, false, "fuzz", false, 0);
    virtio_v0::P9Device device(tree->root, "tag", &model);
    model.setDevice(&device);
    namespace reg = virtio_v0::reg;
    device.writeRegister(reg::QUEUE_NUM, entries, false);
    device.writeRegister(reg::QUEUE_ALIGN, align, false);
    device.writeRegister(reg::QUEUE_PFN, static_cast<uint32_t>(kRing), false);
    device.writeRegister(reg::QUEUE_NOTIFY, 0, false);
    device.writeRegister(reg::QUEUE_NOTIFY, 0, false);
    return 0;
}
