// Block requests over fuzzer-shaped chains: the first bytes choose how the request is cut into
// buffers (header, data, status), its readable and writable lengths and an aborting range of
// guest memory; the next 16 bytes are the request header. The image is a small host file; a
// request must complete without a fault, without a host buffer sized by the guest, without
// changing the image's size and without reporting more bytes written than its writable buffers
// hold.
#include "peripherals/virtio/core/block_device.h"
#include "tests/peripherals/host_tree.h"
#include "tests/peripherals/virtio_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static hosttree::HostTree tree;
    static const std::string image = [] {
        tree.file("disk.img", std::string(8192, 'i'));
        return tree.at("disk.img");
    }();
    if (size < 24)
        return 0;
    virtiodriver::Transport t(1 << 21);
    virtio_v1::VirtioBlockDevice device(&t, {{"image_path", image}, {"quiet", data[0] & 1 ? "true" : "false"}});
    virtiodriver::Driver driver(t, device, 16);
    device.init();
    driver.start(1ull << 32 | (data[0] & 2 ? 1ull << 29 : 0));
    if (data[1] != 0) {
        t.bus.faultFrom = static_cast<uint64_t>(data[1]) << 12;
        t.bus.faultTo = t.bus.faultFrom + (static_cast<uint64_t>(data[2]) << 8);
    }
    std::memcpy(&t.bus.ram[virtiodriver::Driver::kData], data + 8, 16);
    // Up to eight buffers: each input byte pair gives a length (scaled) and direction.
    std::vector<virtiodriver::Buffer> buffers;
    uint64_t at = virtiodriver::Driver::kData;
    unsigned count = 1 + data[3] % 8;
    for (unsigned i = 0; i < count && 4 + i < 8; ++i) {
        uint32_t length = (data[4 + i] & 0x7F) * ((data[4 + i] & 0x80) ? 1024u : 1u);
        bool writable = i * 2 >= count;
        buffers.push_back({at, length, writable});
        at += std::max<uint32_t>(length, 1);
    }
    if (size > 24)
        std::memcpy(&t.bus.ram[virtiodriver::Driver::kData + 16], data + 24,
                    std::min<size_t>(size - 24, t.bus.ram.size() - virtiodriver::Driver::kData - 16));
    driver.postChain(0, buffers);
    device.notifyQueue(0);
    // The one chain comes back, if at all, under its own head, never with more bytes written than
    // its writable buffers hold.
    uint64_t writable = 0;
    for (const virtiodriver::Buffer& b : buffers)
        writable += b.writable ? b.length : 0;
    for (const vring_used_elem& e : driver.takeUsed())
        if (e.id != 0 || e.len > writable)
            std::abort();
    struct stat st;
    if (::stat(image.c_str(), &st) != 0 || st.st_size != 8192)
        std::abort();
    return 0;
}
