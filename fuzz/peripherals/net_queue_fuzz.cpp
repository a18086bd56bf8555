// What a guest puts in the network device's queues, and what a backend hands it: the first 16
// bytes choose the features taken, the backend's prefix length and offload, the checksum
// setting, an aborting range of guest memory, the receive buffers' sizes and how the transmit
// chain is cut; the rest is a transmitted header and frame, then a received frame (with its
// prefix). Nothing may fault, a sent frame is exactly the chain's bytes after the header (plus
// the prefix), and no used length exceeds the buffer it describes.
#include "framework/connect/signal_port.h"
#include "peripherals/network/ethernet_frame.h"
#include "peripherals/virtio/core/net_device.h"
#include "tests/peripherals/virtio_driver.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

struct Host
{
    std::map<uint64_t, uint64_t> values{{1, 1}, {2, 0}, {3, 0}, {4, 0}};
    uint64_t selected = 0;
    std::vector<int32_t> sent;
    void write(uint64_t v)
    {
        if (selected == 0)
            selected = v;
        else
            values[selected] = v, selected = 0;
    }
    uint64_t read()
    {
        const uint64_t v = values[selected];
        selected = 0;
        return v;
    }
    void frame(EthernetFrame* f) { sent.push_back(f->length); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 20)
        return 0;
    static const char* const kChecksum[] = {"", "tx", "rx", "all"};
    static const uint32_t kPrefix[] = {0, 10, 12, 3};
    Host host;
    VirtualEthernet eth, hostEth;
    mn::ValueStatePort64 state, hostState;
    hostEth.sendToSlave.bindBehaviour<&Host::frame>(&host);
    hostState.setValue.bindBehaviour<&Host::write>(&host);
    hostState.getValue.bindBehaviour<&Host::read>(&host);
    eth.connect(&hostEth);
    state.connect(&hostState);
    host.values[2] = data[1] & 31;
    const uint32_t prefix = kPrefix[(data[1] >> 5) & 3];
    host.values[3] = prefix;

    virtiodriver::Transport t(1 << 21, (data[0] & 0x80) != 0);
    virtio_v1::VirtioNet device(&t, {{"mac_address", "02:00:00:00:00:01"}, {"checksum", kChecksum[data[2] & 3]}});
    device.attachPorts(&eth, &state);
    device.init();
    // Features from data[0]: MRG_RXBUF, GUEST_CSUM, GUEST_TSO4, GUEST_UFO, CSUM, EVENT_IDX, INDIRECT.
    static const unsigned kBits[] = {15, 1, 7, 10, 0, 29, 28};
    uint64_t features = (data[0] & 0x80) ? 0 : 1ull << 32;
    for (unsigned i = 0; i < 7; ++i)
        if (data[0] & (1u << i))
            features |= 1ull << kBits[i];
    features &= device.offeredFeatures();

    constexpr uint64_t kRx = 0x10000, kTx = 0x20000, kRxData = 0x100000, kTxData = 0x180000;
    constexpr uint16_t n = 16;
    device.setStatus(0);
    device.setStatus(3);
    device.setDriverFeatures(static_cast<uint32_t>(features), 0);
    device.setDriverFeatures(static_cast<uint32_t>(features >> 32), 1);
    device.setStatus(3 | 8);
    device.setupQueue(0, kRx, kRx + 0x1000, kRx + 0x2000, n);
    device.setupQueue(1, kTx, kTx + 0x1000, kTx + 0x2000, n);
    device.setStatus(3 | 8 | 4);
    if (data[3] != 0) {
        t.bus.faultFrom = kRxData + (static_cast<uint64_t>(data[3]) << 10);
        t.bus.faultTo = t.bus.faultFrom + (static_cast<uint64_t>(data[4]) << 6);
    }
    auto* ram = t.bus.ram.data();
    auto desc = [&](uint64_t table, uint16_t i) { return reinterpret_cast<vring_desc*>(ram + table) + i; };
    auto avail = [&](uint64_t base) { return reinterpret_cast<vring_avail*>(ram + base + 0x1000); };

    // Receive chains: one buffer each, sizes from data[5..11] (scaled), data[12] % 8 of them.
    std::vector<uint32_t> rxLength(n, 0);
    const unsigned rxCount = data[12] % 8;
    for (unsigned i = 0; i < rxCount; ++i) {
        const uint8_t b = data[5 + i];
        const uint32_t length = (b & 0x7F) * ((b & 0x80) ? 64u : 1u);
        *desc(kRx, static_cast<uint16_t>(i)) = vring_desc{kRxData + i * 0x2000ull, length, VRING_DESC_F_WRITE, 0};
        rxLength[i] = length;
        avail(kRx)->ring[i] = static_cast<uint16_t>(i);
    }
    avail(kRx)->idx = static_cast<uint16_t>(rxCount);

    // The transmit chain: the payload cut into up to four readable buffers at data[13..15].
    const size_t rest = size - 16;
    const size_t txBytes = std::min<size_t>(rest, (size_t(data[13]) << 4) | (data[14] & 15));
    const uint8_t* tx = data + 16;
    const unsigned pieces = 1 + data[15] % 4;
    uint64_t at = kTxData;
    size_t placed = 0;
    for (unsigned i = 0; i < pieces; ++i) {
        const size_t length = i + 1 == pieces ? txBytes - placed : std::min<size_t>(txBytes - placed, (txBytes / pieces));
        std::memcpy(ram + at, tx + placed, length);
        *desc(kTx, static_cast<uint16_t>(i)) =
            vring_desc{at, static_cast<uint32_t>(length), static_cast<uint16_t>(i + 1 == pieces ? 0 : VRING_DESC_F_NEXT),
                       static_cast<uint16_t>(i + 1)};
        at += length + 1;
        placed += length;
    }
    avail(kTx)->ring[0] = 0;
    avail(kTx)->idx = 1;
    device.notifyQueue(1);

    const uint32_t header = (features & ((1ull << 15) | (1ull << 32))) ? 12 : 10;
    if (device.activated() && txBytes > header + 14 && !host.sent.empty()) {
        const uint64_t expected = txBytes - header + prefix;
        if (host.sent.size() != 1 || static_cast<uint64_t>(host.sent[0]) != expected)
            std::abort();
    }

    // The received frame: everything after the transmitted bytes.
    const uint8_t* frame = tx + txBytes;
    const size_t frameLength = rest - txBytes;
    if (frameLength > 0) {
        EthernetFrame f(frame, static_cast<int32_t>(frameLength));
        hostEth.sendToMaster(&f);
    }
    const auto* used = reinterpret_cast<vring_used*>(ram + kRx + 0x2000);
    for (uint16_t i = 0; i < used->idx && i < n; ++i) {
        const vring_used_elem& e = used->ring[i];
        if (e.id >= n || e.len > rxLength[e.id])
            std::abort();
    }
    return 0;
}
