/*
 * Moves Ethernet frames between a guest's virtio queues and a host bridge, and settles the MAC
 * address, the features offered and who completes partial checksums. The constructor builds the
 * bridge and binds its ports; offerFeatures later asks the backend what it can do, or drops the
 * ports if there is none, and featuresAccepted narrows that to what the driver took. Outgoing
 * chains go from processQueue through transmitChain to the bridge, while incoming frames pass
 * canReceive, receiveFrame, deliverFrame and placeFrame. Both directions share headerLength_,
 * prefixLength_ and the checksum flags, which onDeviceReset puts back to their defaults before
 * each new negotiation. When one side has no room, a waiting flag records it and the other side's
 * next signal retries.
 */
#include "peripherals/virtio/core/net_device.h"

#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "framework/connect/signal_port.h"
#include "framework/host/environment.h"
#include "framework/params/params.h"
#include "gen/simcontrol/true_text.h"
#include "peripherals/network/ethernet_frame.h"
#include "peripherals/network/host_bridge.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

namespace virtio_v1 {

namespace {

// Selectors written to the state port ahead of a read or write; see readState and writeState.
constexpr uint32_t kStateRun = 1, kStateOffload = 2, kStatePrefix = 3, kStateAddress = 4;
constexpr uint32_t kEthernetHeader = 14;
constexpr uint32_t kIpv4Header = 20;

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a plain char may hold.
std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The counter behind the "qel" addresses: one per process, started from the host's random source.
uint16_t nextQelCounter(uint8_t& highBefore)
{
    // Devices may be built on several threads, so the start value and each increment are taken
    // under one lock.
    static std::mutex lock;
    static bool started = false;
    static uint16_t counter = 0;
    std::lock_guard<std::mutex> guard(lock);
    if (!started) {
        std::random_device device;
        counter = static_cast<uint16_t>(device());
        started = true;
    }
    // The high byte comes from before the increment and the low byte from after it. From 0x12FF
    // the caller gets 0x12 and 0x1300, so its address ends in 12:00; the pairs still differ for
    // all 65536 counter values.
    highBefore = static_cast<uint8_t>(counter >> 8);
    counter = static_cast<uint16_t>(counter + 1);
    return counter;
}

} // namespace

void VirtioNetClass::addDeviceFeatureNames(NameMap& names, bool) const
{
    static const struct
    {
        unsigned bit;
        const char* name;
        const char* description;
    } kNames[] = {
        {0, "NET_F_CSUM", "Device handles packets with partial checksum"},
        {1, "NET_F_GUEST_CSUM", "Driver handles packets with partial checksum"},
        {2, "NET_F_CTRL_GUEST_OFFLOADS", "Control channel offloads reconfiguration support"},
        {3, "NET_F_MTU", "Device has initial MTU advice"},
        {5, "NET_F_MAC", "Device has given MAC address"},
        {6, "NET_F_GSO", "Device handles packets with any GSO type (legacy)"},
        {7, "NET_F_GUEST_TSO4", "Driver can receive TSOv4"},
        {8, "NET_F_GUEST_TSO6", "Driver can receive TSOv6"},
        {9, "NET_F_GUEST_ECN", "Driver can receive TSO with ECN"},
        {10, "NET_F_GUEST_UFO", "Driver can receive UFO"},
        {11, "NET_F_HOST_TSO4", "Device can receive TSOv4"},
        {12, "NET_F_HOST_TSO6", "Device can receive TSOv6"},
        {13, "NET_F_HOST_ECN", "Device can receive TSO with ECN"},
        {14, "NET_F_HOST_UFO", "Device can receive UFO"},
        {15, "NET_F_MRG_RXBUF", "Driver can merge receive buffers"},
        {16, "NET_F_STATUS", "Configuration status field is available"},
        {17, "NET_F_CTRL_VQ", "Control channel is available"},
        {18, "NET_F_CTRL_RX", "Control channel RX mode support"},
        {19, "NET_F_CTRL_VLAN", "Control channel VLAN filtering"},
        {20, "NET_F_CTRL_RX_EXTRA", "Control channel extra RX mode control support"},
        {21, "NET_F_GUEST_ANNOUNCE", "Driver can send gratuitous packets"},
        {22, "NET_F_MQ", "Device supports multiqueue with automatic receive steering"},
        {23, "NET_F_CTRL_MAC_ADDR", "Set MAC address through control channel"},
    };
    // Entries are keyed by feature bit number, so bits missing from the table, such as 4, get no
    // name here.
    for (const auto& n : kNames)
        names[n.bit] = {n.name, n.description};
}

// Settles the checksum wishes and the address first, then registers queues and builds the bridge
// only for an enabled device with an owner. Without an owner the device has no ports until
// attachPorts is called.
VirtioNet::VirtioNet(VirtioComponent* transport, const mn::Params& params, mn::Component* owner)
    : VirtioDeviceWithClass(transport, params), txBuffer_(kTxBufferSize), txQueue_(this, "tx"),
      rxQueue_(this, "rx")
{
    const std::string checksum = lowered(mn::getParameterTextOrEmpty(params, "checksum"));
    // Any other text, an empty one included, leaves both directions off without an error. The
    // requested values are kept apart from the working ones because negotiation may switch the
    // latter on and a reset must undo that.
    txChecksumRequested_ = checksum == "all" || checksum == "tx";
    rxChecksumRequested_ = checksum == "all" || checksum == "rx";
    txChecksumByDevice_ = txChecksumRequested_;
    rxChecksumByDevice_ = rxChecksumRequested_;

    // A device without a transport counts as enabled.
    const bool enabled = !transport || transport->isEnabled();
    std::string checks;
    if (transport && mn::readEnvironmentVariable("KELTRA_DETERMINISM_CHECKS", checks) && mn::isTrueText(checks)) {
        if (mn::getParameterTextOrEmpty(params, "mac_address").empty())
            transport->messageStream(VirtioComponent::Stream::Warning)
                << "Non-deterministic option (" << transport->instanceName() << ".mac_address not set)\n";
        if (enabled)
            transport->messageStream(VirtioComponent::Stream::Warning)
                << "Non-deterministic option (" << transport->instanceName() << ".enabled=1)\n";
    }
    // The address must be known before onDeviceReset runs, since that copies it into the
    // configuration space. A bad mac_address throws here, before any queue or bridge exists.
    setupMac(params);
    setConfigSpace(config_, sizeof config_);
    onDeviceReset();

    if (!enabled)
        return;
    // Virtio numbers the receive queue 0 and the transmit queue 1 of the first pair.
    registerQueue(&txQueue_, 1);
    registerQueue(&rxQueue_, 0);
    if (!owner)
        return;

    // The default text gives 3 | 12 = 15, all four offload bits. Partial checksum is added
    // whatever the user lists.
    const uint32_t offload = parseOffloadList(mn::getParameterText(params, "offload", "gso, gro"));
    mn::Params bridgeParams = mn::selectChildParameters(params, "hostbridge");
    mn::setParameterText(bridgeParams, "offload", std::to_string(offload | net::kPartialChecksum));
    mn::ComponentFactory* factory = HostBridge_GetFactory(owner);
    mn::ComponentBase* bridge =
        factory->instantiate(owner->getFullName() + ":hostbridge", owner->getSimulationContext(), bridgeParams);
    factory->release();
    owner->addChild(bridge);
    auto* hostBridge = static_cast<HostBridgeComponent*>(bridge);
    bridge_ = hostBridge;
    // The device's own ends of the two bridge ports. They are connected first and handed to
    // attachPorts afterwards, as outside ports would be.
    ownedEth_ = std::make_unique<VirtualEthernet>();
    ownedState_ = std::make_unique<mn::ValueStatePort64>();
    ownedEth_->connect(&hostBridge->eth);
    ownedState_->connect(&hostBridge->state);
    attachPorts(ownedEth_.get(), ownedState_.get());
}

// The port holds bindings that point at this object, so they must go before it does. After
// dropPorts the pointer is null and nothing is left to undo.
VirtioNet::~VirtioNet()
{
    if (ethPort_) {
        ethPort_->sendToMaster.unbindBehaviour<&VirtioNet::receiveFrame>(this);
        ethPort_->canReceive.unbindBehaviour<&VirtioNet::canReceive>(this);
        ethPort_->sendReady.unbindBehaviour<&VirtioNet::bridgeTakesFrames>(this);
    }
}

// Either pointer may be null. The three behaviours bound here are the ones dropPorts and the
// destructor unbind, so a change to this list must be made in all three places.
void VirtioNet::attachPorts(VirtualEthernet* eth, mn::ValueStatePort64* state)
{
    ethPort_ = eth;
    statePort_ = state;
    if (ethPort_) {
        ethPort_->sendToMaster.bindBehaviour<&VirtioNet::receiveFrame>(this);
        ethPort_->canReceive.bindBehaviour<&VirtioNet::canReceive>(this);
        ethPort_->sendReady.bindBehaviour<&VirtioNet::bridgeTakesFrames>(this);
    }
}

// Unbinds before clearing the pointers. From then on a null statePort_ skips all backend state
// traffic, and a null ethPort_ makes activate refuse.
void VirtioNet::dropPorts()
{
    bridge_ = nullptr;
    if (ethPort_) {
        ethPort_->sendToMaster.unbindBehaviour<&VirtioNet::receiveFrame>(this);
        ethPort_->canReceive.unbindBehaviour<&VirtioNet::canReceive>(this);
        ethPort_->sendReady.unbindBehaviour<&VirtioNet::bridgeTakesFrames>(this);
    }
    ethPort_ = nullptr;
    statePort_ = nullptr;
}

// The port works in two steps: the first write selects a state, the read then returns its value.
// statePort_ must not be null; callers test it.
uint64_t VirtioNet::readState(uint32_t state)
{
    statePort_->setValue(state);
    return statePort_->getValue();
}

// The first write selects the state and the second carries the value, so the two must stay
// adjacent and in this order.
void VirtioNet::writeState(uint32_t state, uint64_t value)
{
    statePort_->setValue(state);
    statePort_->setValue(value);
}

// Fills mac_ and macSource_ from the parameter. The two keywords are tested before the parser,
// which would refuse them as addresses.
void VirtioNet::setupMac(const mn::Params& params)
{
    const std::string text = lowered(mn::getParameterTextOrEmpty(params, "mac_address"));
    if (text == "qel") {
        macSource_ = MacGiven;
        // The address is the three prefix bytes, a fixed fourth byte and two bytes from the
        // process-wide counter.
        std::memcpy(mac_, defaultMacPrefix, 3);
        mac_[3] = 0x76;
        uint8_t high = 0;
        const uint16_t next = nextQelCounter(high);
        mac_[4] = high;
        mac_[5] = static_cast<uint8_t>(next);
        return;
    }
    if (text == "guest") {
        macSource_ = MacFromGuest;
        // The address stays zero and offerFeatures withholds the MAC feature, unless the backend
        // supplies an address.
        std::memset(mac_, 0, sizeof mac_);
        return;
    }
    if (parseMacAddress(text, mac_)) {
        macSource_ = MacGiven;
        return;
    }
    // A value given and not taken is a wrong parameter: a random address in its place would
    // leave the user's network set-up silently unmatched.
    if (!text.empty())
        throw std::runtime_error((transport() ? transport()->instanceName() + ": " : std::string()) + "mac_address \"" +
                                 text + "\" is not a unicast address of six hexadecimal bytes (nor \"guest\")");
    // Only an empty parameter reaches this point.
    randomMac();
}

// A fresh address from the host's random source for every device, so that devices made at the
// same time (in one simulator or in two) never share one.
void VirtioNet::randomMac()
{
    std::random_device device;
    const uint64_t value = (uint64_t(device()) << 32) | device();
    for (int i = 0; i < 6; ++i)
        mac_[i] = static_cast<uint8_t>(value >> (8 * i));
    // Clearing bit 0 makes the address unicast and setting bit 1 marks it locally administered: a
    // first byte of 0x55 becomes 0x56.
    mac_[0] = static_cast<uint8_t>((mac_[0] & ~1u) | 2u);
    macSource_ = MacRandom;
}

// Reads six groups of hexadecimal digits, each pair of groups parted by one character of any
// non-hexadecimal kind, so "1:2:3:4:5:6" and "01-02-03-04-05-06" give the same bytes. The output
// is written only on success.
bool VirtioNet::parseMacAddress(const std::string& text, uint8_t mac[6])
{
    uint8_t bytes[6] = {};
    size_t position = 0;
    for (int group = 0; group < 6; ++group) {
        uint32_t value = 0;
        unsigned digits = 0;
        while (position < text.size()) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[position])));
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            if (digit < 0)
                break;
            // Tests the value rather than the digit count, so leading zeros are free: "00f" is 15,
            // while "100" fails at its third digit because the value is already 16.
            if (value > 15)
                return false;
            value = value * 16 + static_cast<uint32_t>(digit);
            ++digits;
            ++position;
        }
        // An empty group fails, and so does empty text at the first group; setupMac relies on the
        // latter to fall through to a random address.
        if (digits == 0)
            return false;
        bytes[group] = static_cast<uint8_t>(value);
        if (group < 5) {
            if (position >= text.size())
                return false;
            ++position; // the separator
        }
    }
    // The all-zero and broadcast addresses cannot name a single station.
    static const uint8_t zero[6] = {}, broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(bytes, zero, 6) == 0 || std::memcmp(bytes, broadcast, 6) == 0)
        return false;
    std::memcpy(mac, bytes, 6);
    return true;
}

// Turns a comma-separated list into a bit set: 1 for tso, 2 for ufo, 4 for tro, 8 for uro, with
// gso and gro as the pairs. "tso, GRO" gives 1 | 12 = 13. Unknown items add nothing and raise no
// error.
uint32_t VirtioNet::parseOffloadList(const std::string& text)
{
    uint32_t bits = 0;
    size_t start = 0;
    // The last item sets start to size + 1, which ends the loop; a start equal to the size is just
    // an empty item after a trailing comma.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string item = text.substr(start, comma - start);
        const char* blanks = " \t\r\n";
        const size_t first = item.find_first_not_of(blanks);
        // An item of blanks alone has no first character to cut from, so it becomes empty.
        item = first == std::string::npos ? std::string() : item.substr(first, item.find_last_not_of(blanks) - first + 1);
        item = lowered(item);
        if (item == "gso")
            bits |= 3;
        else if (item == "tso")
            bits |= 1;
        else if (item == "ufo")
            bits |= 2;
        else if (item == "gro")
            bits |= 12;
        else if (item == "tro")
            bits |= 4;
        else if (item == "uro")
            bits |= 8;
        start = comma + 1;
    }
    return bits;
}

// Four features are offered regardless of the backend; the segmentation ones follow its offload
// bits. The closing onDeviceReset is needed because the configuration space depends on both the
// offer and mac_, which may have just changed.
void VirtioNet::offerFeatures()
{
    uint64_t offer = 0;
    setFeatureBit(offer, net::kCsum, true);
    setFeatureBit(offer, net::kGuestCsum, true);
    setFeatureBit(offer, net::kMrgRxbuf, true);
    setFeatureBit(offer, net::kStatus, true);
    if (statePort_) {
        // A bridge of our own without a backend is left unasked: most runs use no network, and
        // asking makes the bridge warn. The guest hears of it only when it starts the device.
        if ((bridge_ && !bridge_->backend()) || readState(kStateRun) == 0) {
            dropPorts();
        } else {
            // Kept so that onDeviceReset can restore the backend's full set after a driver has
            // accepted only part of it.
            backendOffload_ = static_cast<int32_t>(readState(kStateOffload));
            const uint32_t bits = static_cast<uint32_t>(backendOffload_);
            if (bits & net::kHostTcp) {
                setFeatureBit(offer, net::kHostTso4, true);
                setFeatureBit(offer, net::kHostTso6, true);
                setFeatureBit(offer, net::kHostEcn, true);
            }
            if (bits & net::kHostUdp)
                setFeatureBit(offer, net::kHostUfo, true);
            // The legacy any-GSO bit needs both host bits: an offload value of 1, TCP alone, does
            // not earn it.
            if ((bits & 3) == 3)
                setFeatureBit(offer, net::kGso, true);
            if (bits & net::kGuestTcp) {
                setFeatureBit(offer, net::kGuestTso4, true);
                setFeatureBit(offer, net::kGuestTso6, true);
                setFeatureBit(offer, net::kGuestEcn, true);
            }
            if (bits & net::kGuestUdp)
                setFeatureBit(offer, net::kGuestUfo, true);
            // Zero means that the backend has no address to impose. Otherwise the lowest byte is
            // the first of the address: 0x060504030201 becomes 01:02:03:04:05:06.
            const uint64_t address = readState(kStateAddress);
            if (address != 0) {
                for (int i = 0; i < 6; ++i)
                    mac_[i] = static_cast<uint8_t>(address >> (8 * i));
                if (macSource_ == MacGiven) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac_[0], mac_[1], mac_[2],
                                  mac_[3], mac_[4], mac_[5]);
                    message(VirtioComponent::Stream::Info, std::string("Override mac address with ") + text);
                } else {
                    // A random or guest-chosen address gives way without a message, and the MAC
                    // feature below is then offered even in guest mode.
                    macSource_ = MacGiven;
                }
            }
        }
    }
    if (macSource_ != MacFromGuest)
        setFeatureBit(offer, net::kMac, true);
    setOfferedFeatures(offer, ~0ull);
    onDeviceReset();
}

// Fits the backend and the device's own framing to the driver's choice. It refuses no combination.
bool VirtioNet::featuresAccepted()
{
    if (statePort_) {
        uint64_t offload = readState(kStateOffload);
        // The backend has one TCP bit for the guest direction, so lacking any of the three
        // features turns all of it off.
        if (!(accepted(net::kGuestTso4) && accepted(net::kGuestTso6) && accepted(net::kGuestEcn)))
            offload &= ~uint64_t(net::kGuestTcp);
        if (!accepted(net::kGuestUfo))
            offload &= ~uint64_t(net::kGuestUdp);
        // The reduced set is written before the prefix length is read, so the length is the one
        // the backend reports for the settings now in force.
        writeState(kStateOffload, offload);
        if (!(offload & net::kPartialChecksum))
            txChecksumByDevice_ = true;
        prefixLength_ = static_cast<uint32_t>(readState(kStatePrefix));
        // Room for the backend's prefix before the largest frame, whatever length it reports.
        if (prefixLength_ > 0xFFFF)
            prefixLength_ = 0xFFFF;
        // The buffer only grows. transmitChain relies on this room for a prefix followed by a
        // frame of kMaxFrame bytes.
        if (txBuffer_.size() < kMaxFrame + prefixLength_)
            txBuffer_.resize(kMaxFrame + prefixLength_);
    }
    // The two extra bytes are the buffer count, which a legacy header carries only with merged
    // receive buffers.
    if (accepted(net::kMrgRxbuf) || accepted(feature::kVersion1))
        headerLength_ = 12;
    // A driver that cannot take partial checksums must receive finished ones, whatever the
    // parameter asked for.
    if (!accepted(net::kGuestCsum))
        rxChecksumByDevice_ = true;
    // A legacy driver without the control-channel command sets its address by writing
    // configuration bytes 0 to 5 directly.
    if (!accepted(feature::kVersion1) && !accepted(net::kCtrlMacAddr) && accepted(net::kMac))
        addWritableConfigField(0, 6, false);
    return true;
}

// Returning false keeps the device from going live without a port. The warning is given once,
// however often a driver tries.
bool VirtioNet::activate()
{
    if (!ethPort_) {
        if (!noBackendWarned_)
            message(VirtioComponent::Stream::Warning,
                    "The host bridge has no packet backend (set hostbridge.userNetworking or "
                    "hostbridge.interfaceName): the device cannot go live");
        noBackendWarned_ = true;
        return false;
    }
    startBackend();
    // Bytes 6 and 7 are the status field and its bit 0 means link up. The field is set in any
    // case, but only a driver that accepted the status feature is notified.
    const uint16_t linkUp = guest16(1);
    std::memcpy(config_ + 6, &linkUp, 2);
    if (accepted(net::kStatus))
        notifyConfigChange();
    return true;
}

// The backend runs from the start of the run, whatever the driver does: its port forwards listen
// before the guest's stack is up, frames for the guest wait while it has no receive buffers, and
// a driver that resets the device (as one does when it probes) keeps the connections made. A
// restart would drop them all.
void VirtioNet::startBackend()
{
    // Acts only when the run state reads 1, so calls from both activate and onTransportReset do
    // not restart a running backend.
    if (statePort_ && readState(kStateRun) == 1)
        writeState(kStateRun, 2);
}

void VirtioNet::onTransportReset() { startBackend(); }

// Undoes whatever featuresAccepted changed and rebuilds the configuration space. It also runs at
// the end of the offer, so it must work with no ports attached.
void VirtioNet::onDeviceReset()
{
    // The casts extend the sign, so a stored -1 reaches the port as 64 one bits.
    if (statePort_)
        writeState(kStateOffload, static_cast<uint64_t>(static_cast<int64_t>(backendOffload_)));
    txChecksumByDevice_ = txChecksumRequested_;
    rxChecksumByDevice_ = rxChecksumRequested_;
    std::memset(config_, 0, sizeof config_);
    // The space holds the address in bytes 0 to 5, the link status in 6 and 7 and the queue pair
    // count in 8 and 9. The link reads as down until activate.
    if (hasFeatureBit(offeredFeatures(), net::kMac))
        std::memcpy(config_, mac_, 6);
    const uint16_t pairs = guest16(1);
    std::memcpy(config_ + 8, &pairs, 2);
    // Ten bytes is the legacy header without a buffer count; featuresAccepted raises it to 12.
    headerLength_ = 10;
    prefixLength_ = 0;
    transmitWaiting_ = false;  // the chain that waited went with the queue
}

// Reads 12 bytes whatever the negotiated header length. Callers pass a zeroed 12-byte array, so
// after a 10-byte header the buffer count decodes as 0.
NetHeader VirtioNet::decodeHeader(const uint8_t* in) const
{
    auto field = [&](unsigned offset) {
        uint16_t v;
        std::memcpy(&v, in + offset, 2);
        return guest16(v);
    };
    NetHeader h;
    h.flags = in[0];
    h.gsoType = in[1];
    h.hdrLen = field(2);
    h.gsoSize = field(4);
    h.csumStart = field(6);
    h.csumOffset = field(8);
    h.numBuffers = field(10);
    return h;
}

// Writes all 12 bytes, so the target needs that room even when the caller uses only the first 10.
void VirtioNet::encodeHeader(const NetHeader& h, uint8_t* out) const
{
    auto field = [&](unsigned offset, uint16_t value) {
        const uint16_t v = guest16(value);
        std::memcpy(out + offset, &v, 2);
    };
    out[0] = h.flags;
    out[1] = h.gsoType;
    field(2, h.hdrLen);
    field(4, h.gsoSize);
    field(6, h.csumStart);
    field(8, h.csumOffset);
    field(10, h.numBuffers);
}

// Serves driver notifications for both queues, and is called again by bridgeTakesFrames to resume
// sending.
void VirtioNet::processQueue(uint32_t index)
{
    if (index == rxQueue_.index()) {
        // Buffers for the frames the bridge holds.
        if (receiveWaiting_ && ethPort_ && !ethPort_->receiveReady.isUnbound()) {
            // Cleared before the call, because the bridge may ask canReceive again from inside it
            // and that may set the flag anew.
            receiveWaiting_ = false;
            ethPort_->receiveReady();
        }
        return;
    }
    if (index != txQueue_.index())
        return;
    // A notification while a chain waits asks the bridge again: the chain is taken and given
    // back until the bridge has room.
    transmitWaiting_ = false;
    DescriptorChain chain;
    // The flag must end the loop: transmitChain has put the waiting chain back, so the next pop
    // would return the same one for ever.
    while (!transmitWaiting_ && txQueue_.state() == VirtQueue::Live && txQueue_.pop(chain))
        transmitChain(chain);
    // Signals once for the whole batch rather than per chain.
    txQueue_.signalUsed();
}

void VirtioNet::bridgeTakesFrames()
{
    if (transmitWaiting_)
        processQueue(txQueue_.index());
}

// Sends one popped chain. Each path disposes of it: pushed as used when sent or dropped, put back
// when the bridge is full, or left to a failed queue after a buffer error.
bool VirtioNet::transmitChain(DescriptorChain& chain)
{
    chain.written = 0;
    if (chain.readable.total == 0) {
        txQueue_.message(int(VirtioComponent::Stream::Warning), "Found no readable buffer");
        txQueue_.pushUsed(chain);
        return false;
    }
    // A frame needs more than its 14-byte Ethernet header. With a 10-byte virtio header, a chain
    // of 24 bytes is dropped silently and one of 25 goes on.
    if (chain.readable.total <= headerLength_ + kEthernetHeader) {
        txQueue_.pushUsed(chain);
        return false;
    }
    uint8_t raw[12] = {};
    if (!readFromBuffers(chain.readable, raw, 0, headerLength_)) {
        txQueue_.fail("Failed to read buffer");
        return false;
    }
    NetHeader header = decodeHeader(raw);
    uint32_t length = chain.readable.total - headerLength_;
    // This must precede the copy below, as txBuffer_ holds no more than this behind the prefix.
    if (length > kMaxFrame) {
        txQueue_.message(int(VirtioComponent::Stream::Warning), "Too large frame with size " + std::to_string(length));
        txQueue_.pushUsed(chain);
        return false;
    }
    // The driver is told the frame went only once the bridge has taken it.
    if (ethPort_ && !ethPort_->canSend.isUnbound() && !ethPort_->canSend(length + prefixLength_)) {
        // The bridge is asked for the length including the prefix, which is what it will be sent.
        // An unbound canSend counts as room. The chain goes back before any of the frame is
        // copied, so a retry starts afresh.
        txQueue_.unpop();
        transmitWaiting_ = true;
        return false;
    }
    // Leaving the prefix's space free in front lets header and frame go out as one block without a
    // second copy.
    uint8_t* frame = txBuffer_.data() + prefixLength_;
    if (!readFromBuffers(chain.readable, frame, headerLength_, length)) {
        txQueue_.fail("Failed to read buffer in TX queue");
        return false;
    }
    if (txChecksumByDevice_ && !completeChecksum(header, frame, length)) {
        txQueue_.message(int(VirtioComponent::Stream::Warning), "Invalid TX frame");
        txQueue_.pushUsed(chain);
        return false;
    }
    if (prefixLength_ != 0) {
        uint8_t prefix[12];
        encodeHeader(header, prefix);
        // At most 10 header bytes are passed on and the rest of the prefix is zero: a 12-byte
        // prefix is 10 header bytes and two zeros.
        std::memset(txBuffer_.data(), 0, prefixLength_);
        std::memcpy(txBuffer_.data(), prefix, std::min<uint32_t>(prefixLength_, 10));
        length += prefixLength_;
    }
    if (ethPort_ && !ethPort_->sendToSlave.isUnbound()) {
        EthernetFrame out(txBuffer_.data(), static_cast<int32_t>(length));
        ethPort_->sendToSlave(&out);
    }
    // The chain is only read: its used length stays 0, whatever was sent.
    txQueue_.pushUsed(chain);
    return true;
}

// A frame waits while the driver has no receive buffer for it: with merged buffers until those
// made available hold it whole, else until there is one at all (a frame too large for it is then
// dropped, as before). With merged buffers and the whole ring made available, a frame they do not
// hold together can never fit: it would wait for ever and hold every frame behind it, so it is
// offered now and dropped.
bool VirtioNet::canReceive(uint32_t length)
{
    // The bridge's length includes its prefix, which the guest does not get; the virtio header
    // takes its place in the buffer.
    const uint32_t frame = length > prefixLength_ ? length - prefixLength_ : 0;
    const bool merged = accepted(net::kMrgRxbuf);
    if (rxQueue_.hasWritableRoom(headerLength_ + frame, merged))
        return true;
    if (merged && rxQueue_.state() == VirtQueue::Live && rxQueue_.size() != 0 &&
        rxQueue_.availableChains() == rxQueue_.size())
        return true;
    // Makes the driver's next receive-queue notification call receiveReady, which lets the bridge
    // offer the frame again.
    receiveWaiting_ = true;
    return false;
}

// A frame arriving while the queue is not live is dropped. The signal follows the delivery so that
// all buffers of a merged frame are announced together.
void VirtioNet::receiveFrame(EthernetFrame* frame)
{
    if (rxQueue_.state() != VirtQueue::Live || !frame || frame->length <= 0)
        return;
    deliverFrame(frame->data, static_cast<uint32_t>(frame->length));
    rxQueue_.signalUsed();
}

// The chains must have been popped and not yet pushed as used.
void VirtioNet::giveBack(uint32_t chains)
{
    for (uint32_t i = 0; i < chains; ++i)
        rxQueue_.unpop();
}

// Builds the virtio header for a frame from the bridge, either from the backend's prefix or,
// without one, from the frame's own IPv4 fields, and leaves the buffers to placeFrame.
bool VirtioNet::deliverFrame(const uint8_t* bytes, uint32_t length)
{
    const auto warn = [&](const std::string& text) { rxQueue_.message(int(VirtioComponent::Stream::Warning), text); };
    NetHeader header;
    const uint8_t* data = bytes;
    if (prefixLength_ != 0) {
        // At least one byte must follow the prefix; this also keeps the subtraction below from
        // wrapping.
        if (prefixLength_ >= length) {
            warn("Invalid RX frame");
            return false;
        }
        // The prefix's header is followed by the frame; a checksum to complete changes the frame,
        // so work on a copy.
        uint8_t raw[12] = {};
        std::memcpy(raw, bytes, std::min<uint32_t>(prefixLength_, 10));
        header = decodeHeader(raw);
        header.numBuffers = 0;
        data = bytes + prefixLength_;
        length -= prefixLength_;
        if (rxChecksumByDevice_) {
            std::vector<uint8_t> copy(data, data + length);
            if (!completeChecksum(header, copy.data(), length)) {
                warn("Invalid RX frame");
                return false;
            }
            return placeFrame(header, copy.data(), length);
        }
    } else if (length >= kEthernetHeader + kIpv4Header && bytes[12] == 0x08 && bytes[13] == 0x00 &&
               (bytes[23] == 6 || bytes[23] == 17)) {
        // An IPv4 header is whole only from 34 bytes on; byte 23 is its protocol.
        header.flags = net::kDataValid;
        // With an mtu_ of 1500 the limit is 1514 bytes. A longer TCP or UDP frame is passed on as
        // a segmentation-offload packet with a segment size of 1440, if the driver accepted the
        // matching feature.
        if (length > uint32_t(mtu_) + kEthernetHeader) {
            const bool tcp = bytes[23] == 6;
            const bool negotiated = accepted(tcp ? net::kGuestTso4 : net::kGuestUfo);
            if (!negotiated) {
                if (!oversizeWarned_)
                    warn("Dropped a frame of " + std::to_string(length) +
                         " bytes: larger than the MTU and the driver takes no segmentation offload");
                oversizeWarned_ = true;
                return false;
            }
            header.gsoType = tcp ? net::kGsoTcpV4 : net::kGsoUdp;
            header.gsoSize = static_cast<uint16_t>(mtu_ - 60);
        }
    }
    return placeFrame(header, data, length);
}

// Takes receive buffers, copies the frame and writes the header last, because its buffer count is
// known only then. Nothing is pushed as used before the whole frame is placed, so a shortage can
// be undone with giveBack.
bool VirtioNet::placeFrame(NetHeader header, const uint8_t* frame, uint32_t length)
{
    const auto warn = [&](const std::string& text) { rxQueue_.message(int(VirtioComponent::Stream::Warning), text); };
    DescriptorChain first;
    if (!rxQueue_.pop(first)) {
        // With no buffer left, notifications are turned on so that the driver's next refill is
        // heard.
        if (rxQueue_.state() == VirtQueue::Live && rxQueue_.isEmpty(false))
            rxQueue_.setNotificationsEnabled(true);
        return false;
    }
    first.written = 0;
    const uint32_t capacity = first.writable.total;
    uint32_t firstPart = 0;
    std::vector<DescriptorChain> further;
    if (accepted(net::kMrgRxbuf)) {
        // The first chain is already popped, hence the 1: in a ring of 256, 255 remaining chains
        // mean that the driver had offered them all.
        const bool wholeRing = rxQueue_.availableChains() + 1u == rxQueue_.size();
        if (capacity < headerLength_) {
            warn("Invalid small buffer");
            rxQueue_.pushUsed(first);
            return false;
        }
        const uint32_t room = capacity - headerLength_;
        firstPart = std::min(length, room);
        uint32_t placed = firstPart;
        // With a 12-byte header and buffers of 1526 bytes, a 3000-byte frame puts 1514 bytes in
        // the first and 1486 in the second. Later buffers carry no header.
        while (placed < length) {
            DescriptorChain next;
            if (!rxQueue_.pop(next)) {
                if (rxQueue_.isBroken())
                    return false;
                // Counts the first chain besides those in further, so the whole attempt is undone
                // and the buffers serve a later frame.
                giveBack(1 + static_cast<uint32_t>(further.size()));
                if (wholeRing) {
                    // No buffers the driver can give would hold it.
                    if (tooLargeDrops_++ == 0)
                        warn("Dropped a frame of " + std::to_string(length) + " bytes: larger than all " +
                             std::to_string(rxQueue_.size()) + " receive buffers together (said once)");
                    return false;
                }
                warn("No available buffer");
                return false;
            }
            const uint32_t part = std::min(length - placed, next.writable.total);
            if (part != 0 && !writeToBuffers(next.writable, frame + placed, 0, part)) {
                rxQueue_.fail("Failed to write buffer");
                // Two more than further holds: the first chain, and the one being written, which
                // has not been added yet.
                giveBack(2 + static_cast<uint32_t>(further.size()));
                return false;
            }
            next.written = part;
            placed += part;
            further.push_back(next);
        }
    } else {
        if (capacity < length + headerLength_) {
            // A buffer with room for more than 60 bytes after the header can still serve a smaller
            // frame, so it goes back to the queue. With a 10-byte header, one of 70 bytes or less
            // is returned to the driver as used with nothing written.
            if (capacity > headerLength_ + 60) {
                warn("Can not hold large frame in head buffer");
                rxQueue_.unpop();
            } else {
                warn("Invalid small buffer");
                rxQueue_.pushUsed(first);
            }
            return false;
        }
        firstPart = length;
    }
    header.numBuffers = static_cast<uint16_t>(1 + further.size());
    uint8_t raw[12] = {};
    encodeHeader(header, raw);
    if (!writeToBuffers(first.writable, raw, 0, headerLength_) ||
        !writeToBuffers(first.writable, frame, headerLength_, firstPart)) {
        rxQueue_.fail("Failed to write buffer");
        giveBack(1 + static_cast<uint32_t>(further.size()));
        return false;
    }
    // The used length includes the header. The first chain must be pushed before the others,
    // because the driver reads the buffer count there and takes that many used entries in order.
    first.written = headerLength_ + firstPart;
    rxQueue_.pushUsed(first);
    for (const DescriptorChain& chain : further)
        rxQueue_.pushUsed(chain);
    return true;
}

// Finishes a checksum the sender left partial, in place, and marks the header as done. Any other
// flags value returns true with the frame untouched; false means that the field does not fit in
// the frame.
bool VirtioNet::completeChecksum(NetHeader& header, uint8_t* frame, uint32_t length)
{
    if (header.flags != net::kNeedsCsum)
        return true;
    // The field must lie inside the frame, the sum taken without wrapping at 16 bits: an offset
    // that wraps back past the start would place the field far beyond the frame.
    const uint32_t start = header.csumStart;
    // For TCP after 34 bytes of headers, start 34 and offset 16 give an end of 52, with the field
    // in bytes 50 and 51.
    const uint32_t end = start + header.csumOffset + 2;
    if (end > length)
        return false;
    uint32_t sum = 0;
    uint32_t i = start;
    // The checksum field is summed too, since it already holds the pseudo-header's partial sum.
    // Words are built high byte first, so the result does not depend on the host's byte order.
    for (; i + 1 < length; i += 2)
        sum += (uint32_t(frame[i]) << 8) | frame[i + 1];
    // An odd last byte counts as the high half of a word padded with zero.
    if (i < length)
        sum += uint32_t(frame[i]) << 8;
    // One fold may carry again: 0x2FFFE becomes 0x10000 and then 1, whose complement 0xFFFE is
    // stored.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t result = static_cast<uint16_t>(~sum);
    const uint32_t at = start + header.csumOffset;
    frame[at] = static_cast<uint8_t>(result >> 8);
    frame[at + 1] = static_cast<uint8_t>(result);
    // With the request cleared, the receiver of this header will not complete the checksum a
    // second time.
    header.csumStart = 0;
    header.csumOffset = 0;
    header.flags = net::kDataValid;
    return true;
}

} // namespace virtio_v1
