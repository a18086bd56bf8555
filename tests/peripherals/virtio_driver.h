// A guest driver of split virtqueues written from the kernel's ring and configuration headers,
// not from the device's own: guest RAM on a flat bus, the transport's interrupt line counted,
// the device core driven through the calls a transport makes for register writes.
#pragma once

#include "peripherals/virtio/core/virtio_component.h"
#include "peripherals/virtio/core/virtio_device.h"
#include "tests/peripherals/flat_bus.h"

#include <linux/virtio_config.h>
// The legacy helpers of the ring header are C only; the layout is computed where it is needed.
#define VIRTIO_RING_NO_LEGACY
#include <linux/virtio_ring.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace virtiodriver {

// The transport side seen by a device core: a line, three message streams, flat guest RAM.
struct Transport : virtio_v1::VirtioComponent
{
    explicit Transport(size_t ram = 1 << 22, bool legacyLayout = false) : bus(ram), legacy(legacyLayout)
    {
        bus.logging = false;
    }
    void raiseInterrupt(uint32_t queue) override
    {
        ++raised;
        lastRaise = queue;
        line = true;
    }
    void lowerInterrupt() override { line = false; }
    void printInstancePrefix(std::ostream& out) const override { out << "board.dev: "; }
    std::ostream& messageStream(Stream stream) override
    {
        return stream == Stream::Info                                    ? info
               : stream == Stream::Warning || stream == Stream::Alert ? warning
                                                                        : error;
    }
    std::string instanceName() const override { return "top.board.dev"; }
    pv::RandomContextTransactionGenerator* guestGenerator() override { return &bus; }
    bool isLegacy() const override { return legacy; }
    bool isEnabled() const override { return enabled; }

    flatbus::FlatBus bus;
    bool legacy;
    bool enabled = true;
    int raised = 0;
    uint32_t lastRaise = 0;
    bool line = false;
    std::ostringstream info, warning, error;
};

struct Buffer
{
    uint64_t address;
    uint32_t length;
    bool writable;
};

// One queue of n entries with the modern (separate) layout at fixed guest addresses.
struct Driver
{
    static constexpr uint64_t kDesc = 0x1000, kAvail = 0x9000, kUsed = 0xB000, kIndirect = 0x20000;
    static constexpr uint64_t kData = 0x100000;

    Driver(Transport& transport, virtio_v1::VirtioDevice& device, uint16_t size = 8)
        : t(transport), dev(device), n(size)
    {
    }

    // Reset, acknowledge, driver, both feature words, FEATURES_OK, the queue, DRIVER_OK.
    void start(uint64_t features, uint32_t queue = 0)
    {
        dev.setStatus(0);
        dev.setStatus(VIRTIO_CONFIG_S_ACKNOWLEDGE);
        dev.setStatus(VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER);
        dev.setDriverFeatures(static_cast<uint32_t>(features), 0);
        dev.setDriverFeatures(static_cast<uint32_t>(features >> 32), 1);
        dev.setStatus(VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER | VIRTIO_CONFIG_S_FEATURES_OK);
        dev.setupQueue(queue, kDesc, kAvail, kUsed, n);
        dev.setStatus(VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER | VIRTIO_CONFIG_S_FEATURES_OK |
                      VIRTIO_CONFIG_S_DRIVER_OK);
    }

    template <class T>
    T* at(uint64_t address)
    {
        return reinterpret_cast<T*>(&t.bus.ram[address]);
    }
    vring_desc* desc(uint64_t table = kDesc) { return at<vring_desc>(table); }
    vring_avail* avail() { return at<vring_avail>(kAvail); }
    vring_used* used() { return at<vring_used>(kUsed); }
    uint16_t* usedEvent() { return at<uint16_t>(kAvail + 4 + 2u * n); }
    uint16_t* availEvent() { return at<uint16_t>(kUsed + 4 + 8u * n); }

    void setDesc(uint64_t table, uint16_t i, uint64_t address, uint32_t length, uint16_t flags, uint16_t next = 0)
    {
        vring_desc* d = desc(table) + i;
        d->addr = address;
        d->len = length;
        d->flags = flags;
        d->next = next;
    }

    // Lays the buffers out as a chain from descriptor head on and posts it.
    void postChain(uint16_t head, const std::vector<Buffer>& buffers)
    {
        for (size_t k = 0; k < buffers.size(); ++k) {
            bool last = k + 1 == buffers.size();
            uint16_t i = static_cast<uint16_t>((head + k) % n);
            setDesc(kDesc, i, buffers[k].address, buffers[k].length,
                    (buffers[k].writable ? VRING_DESC_F_WRITE : 0) | (last ? 0 : VRING_DESC_F_NEXT),
                    static_cast<uint16_t>((i + 1) % n));
        }
        post(head);
    }
    void post(uint16_t head)
    {
        avail()->ring[availIdx % n] = head;
        avail()->idx = ++availIdx;
    }

    // Used elements published since the last call.
    std::vector<vring_used_elem> takeUsed()
    {
        std::vector<vring_used_elem> out;
        while (lastUsed != used()->idx)
            out.push_back(used()->ring[lastUsed++ % n]);
        return out;
    }

    Transport& t;
    virtio_v1::VirtioDevice& dev;
    uint16_t n;
    uint16_t availIdx = 0;
    uint16_t lastUsed = 0;
};

} // namespace virtiodriver
