// The virtio network device: a receive and a transmit queue towards the guest, a nested host
// bridge towards the host. Frames move between guest buffers and the bridge's frame port with
// one copy; the device writes and reads the virtio network header, completes checksums nobody
// else will, and offers the offload features the bridge's backend can take.
#pragma once

#include "peripherals/virtio/core/virtio_device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct EthernetFrame;
class HostBridgeComponent;
class VirtualEthernet;
namespace mn {
class Component;
class ValueStatePort64;
} // namespace mn

namespace virtio_v1 {

namespace net {
constexpr unsigned kCsum = 0, kGuestCsum = 1, kCtrlGuestOffloads = 2, kMtu = 3, kMac = 5, kGso = 6,
                   kGuestTso4 = 7, kGuestTso6 = 8, kGuestEcn = 9, kGuestUfo = 10, kHostTso4 = 11,
                   kHostTso6 = 12, kHostEcn = 13, kHostUfo = 14, kMrgRxbuf = 15, kStatus = 16, kCtrlVq = 17,
                   kCtrlRx = 18, kCtrlVlan = 19, kCtrlRxExtra = 20, kGuestAnnounce = 21, kMq = 22,
                   kCtrlMacAddr = 23;
constexpr uint8_t kNeedsCsum = 1, kDataValid = 2;
constexpr uint8_t kGsoNone = 0, kGsoTcpV4 = 1, kGsoUdp = 3;
// Offload bits agreed with the host bridge.
constexpr uint32_t kHostTcp = 1, kHostUdp = 2, kGuestTcp = 4, kGuestUdp = 8, kPartialChecksum = 16;
} // namespace net

// The virtio network header in host byte order.
struct NetHeader
{
    uint8_t flags = 0;
    uint8_t gsoType = 0;
    uint16_t hdrLen = 0;
    uint16_t gsoSize = 0;
    uint16_t csumStart = 0;
    uint16_t csumOffset = 0;
    uint16_t numBuffers = 0;
};

class VirtioNetClass : public VirtioDevice::Class
{
public:
    VirtioNetClass() : Class(1) {}
    void addDeviceFeatureNames(NameMap& names, bool legacy) const override;
};

class VirtioNet : public VirtioDeviceWithClass<VirtioNetClass>
{
public:
    enum MacSource : int32_t { MacFromGuest = 0, MacGiven = 1, MacRandom = 2 };
    static constexpr uint32_t kTxBufferSize = 65568;
    static constexpr uint32_t kMaxFrame = 65549;

    // owner: the component that adopts the host bridge; none (unit tests) leaves the device
    // without a bridge, to be given ports with attachPorts.
    VirtioNet(VirtioComponent* transport, const mn::Params& params, mn::Component* owner = nullptr);
    ~VirtioNet() override;

    void offerFeatures() override;
    bool featuresAccepted() override;
    bool activate() override;
    void processQueue(uint32_t index) override;
    void onDeviceReset() override;
    void onTransportReset() override;

    // Host side: one frame from the bridge's backend, offered only when canReceive said there is
    // room; when there is none the frame waits in the bridge, and the device calls its
    // receiveReady once the driver makes receive buffers available.
    void receiveFrame(EthernetFrame* frame);
    bool canReceive(uint32_t length);
    bool deliverFrame(const uint8_t* bytes, uint32_t length);
    // One transmit chain: true when its frame went to the bridge. A frame the bridge cannot take
    // yet leaves the chain unused (given back to the queue) and the device waiting, false.
    bool transmitChain(DescriptorChain& chain);
    // Host side: the bridge takes frames again; the transmit queue goes on where it stopped.
    void bridgeTakesFrames();
    bool transmitWaiting() const { return transmitWaiting_; }

    // The Internet checksum for a header that asks for one; false when its range is outside the
    // frame.
    static bool completeChecksum(NetHeader& header, uint8_t* frame, uint32_t length);
    // The offload bits of a list such as "gso, gro".
    static uint32_t parseOffloadList(const std::string& text);
    // Six groups of hexadecimal digits, each at most 255, neither all zeros nor broadcast.
    static bool parseMacAddress(const std::string& text, uint8_t mac[6]);

    // Ports for a device built without an owner (the bridge then lives elsewhere).
    void attachPorts(VirtualEthernet* eth, mn::ValueStatePort64* state);

    const uint8_t* mac() const { return mac_; }
    MacSource macSource() const { return macSource_; }
    uint32_t headerLength() const { return headerLength_; }
    uint32_t prefixLength() const { return prefixLength_; }
    int32_t backendOffload() const { return backendOffload_; }
    bool txChecksumByDevice() const { return txChecksumByDevice_; }
    bool rxChecksumByDevice() const { return rxChecksumByDevice_; }
    bool hasBridge() const { return ethPort_ != nullptr; }
    // Frames dropped because they were larger than every receive buffer of the ring together.
    uint64_t tooLargeDrops() const { return tooLargeDrops_; }
    VirtQueue& rxQueue() { return rxQueue_; }
    VirtQueue& txQueue() { return txQueue_; }

private:
    void setupMac(const mn::Params& params);
    void randomMac();
    uint64_t readState(uint32_t state);
    void writeState(uint32_t state, uint64_t value);
    void dropPorts();
    void startBackend();
    void encodeHeader(const NetHeader& header, uint8_t* out) const;
    NetHeader decodeHeader(const uint8_t* in) const;
    void giveBack(uint32_t chains);
    // Receive steps after the header is known: the frame into one or more chains.
    bool placeFrame(NetHeader header, const uint8_t* frame, uint32_t length);

    bool txChecksumRequested_ = false;
    bool rxChecksumRequested_ = false;
    bool txChecksumByDevice_ = false;
    bool rxChecksumByDevice_ = false;
    MacSource macSource_ = MacFromGuest;
    uint8_t mac_[6] = {};
    uint16_t mtu_ = 1500;
    int32_t backendOffload_ = 0;
    uint32_t prefixLength_ = 0;
    uint32_t headerLength_ = 10;
    uint8_t config_[12] = {};
    std::vector<uint8_t> txBuffer_;
    VirtQueue txQueue_;
    VirtQueue rxQueue_;
    std::unique_ptr<VirtualEthernet> ownedEth_;
    std::unique_ptr<mn::ValueStatePort64> ownedState_;
    VirtualEthernet* ethPort_ = nullptr;
    mn::ValueStatePort64* statePort_ = nullptr;
    HostBridgeComponent* bridge_ = nullptr;  // the bridge this device made, while it is usable
    bool oversizeWarned_ = false;
    bool receiveWaiting_ = false;  // a frame was refused for want of buffers
    bool transmitWaiting_ = false; // a chain waits, unused, until the bridge takes frames again
    uint64_t tooLargeDrops_ = 0;
    bool noBackendWarned_ = false;
};

} // namespace virtio_v1
