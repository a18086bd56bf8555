// The virtio network device: a guest driver written from the kernel's ring and net headers
// exchanges frames with the user-mode network behind a real host bridge on a SystemC kernel
// (DHCP and an echo of the gateway, merged and unmerged receive buffers), and, against a
// scripted host side, the offer derived from the bridge's offload setting, the header and
// checksum work of both directions and the receive path's refusals.
#include "device_test_support.h"
#include "ipv4_frames.h"
#include "timer_test_support.h"
#include "tests/peripherals/virtio_driver.h"

#include "framework/connect/signal_port.h"
#include "peripherals/network/host_bridge.h"
#include "peripherals/network/user_net.h"
#include "peripherals/virtio/core/net_device.h"

// The header names a control field "class"; only the frame header and feature bits are used.
#define class class_
#include <linux/virtio_net.h>
#undef class

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>

namespace {

using namespace virtiodriver;
using namespace ipv4frames;
using virtio_v1::NetHeader;
using virtio_v1::VirtioNet;

constexpr uint64_t bit(unsigned b) { return 1ull << b; }
constexpr uint64_t kVersion1 = bit(VIRTIO_F_VERSION_1);

// One split ring at fixed guest addresses.
struct Ring
{
    Ring(Transport& transport, uint64_t base, uint16_t size) : t(transport), base(base), n(size) {}
    uint64_t desc() const { return base; }
    uint64_t avail() const { return base + 0x1000; }
    uint64_t used() const { return base + 0x2000; }
    template <class T>
    T* at(uint64_t address)
    {
        return reinterpret_cast<T*>(&t.bus.ram[address]);
    }
    // The buffers as one chain from descriptor head on, then posted.
    void post(uint16_t head, const std::vector<Buffer>& buffers)
    {
        for (size_t k = 0; k < buffers.size(); ++k) {
            const bool last = k + 1 == buffers.size();
            vring_desc* d = at<vring_desc>(desc()) + (head + k) % n;
            d->addr = buffers[k].address;
            d->len = buffers[k].length;
            d->flags = static_cast<uint16_t>((buffers[k].writable ? VRING_DESC_F_WRITE : 0) |
                                             (last ? 0 : VRING_DESC_F_NEXT));
            d->next = static_cast<uint16_t>((head + k + 1) % n);
        }
        vring_avail* a = at<vring_avail>(avail());
        a->ring[availIdx % n] = head;
        a->idx = ++availIdx;
    }
    std::vector<vring_used_elem> takeUsed()
    {
        std::vector<vring_used_elem> out;
        vring_used* u = at<vring_used>(used());
        while (lastUsed != u->idx)
            out.push_back(u->ring[lastUsed++ % n]);
        return out;
    }
    Transport& t;
    uint64_t base;
    uint16_t n;
    uint16_t availIdx = 0, lastUsed = 0;
};

// The host bridge's state protocol, scripted: state n := v, read state n.
struct ScriptedBridge
{
    std::map<uint64_t, uint64_t> values{{1, 1}, {2, 0}, {3, 0}, {4, 0}};
    std::vector<std::pair<uint64_t, uint64_t>> writes;
    uint64_t selected = 0;
    void write(uint64_t v)
    {
        if (selected == 0) {
            selected = v;
            return;
        }
        writes.emplace_back(selected, v);
        values[selected] = v;
        selected = 0;
    }
    uint64_t read()
    {
        const uint64_t v = values[selected];
        selected = 0;
        return v;
    }
};

// The device with its rings; the host end is either the scripted bridge or a real one.
struct Net
{
    static constexpr uint64_t kRx = 0x10000, kTx = 0x20000, kRxData = 0x100000, kTxData = 0x200000;

    explicit Net(mn::Params params = {}, bool legacy = false)
        : t(1 << 22, legacy), dev(&t, params), rx(t, kRx, 16), tx(t, kTx, 16)
    {
        hostEth.sendToSlave.bindBehaviour<&Net::fromDevice>(this);
        hostEth.canSend.bindBehaviour<&Net::hostRoom>(this);
    }
    // The scripted host end; init runs the offer.
    void scripted()
    {
        hostState.setValue.bindBehaviour<&ScriptedBridge::write>(&script);
        hostState.getValue.bindBehaviour<&ScriptedBridge::read>(&script);
        eth.connect(&hostEth);
        state.connect(&hostState);
        dev.attachPorts(&eth, &state);
        dev.init();
    }
    void start(uint64_t features)
    {
        dev.setStatus(0);
        dev.setStatus(VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER);
        dev.setDriverFeatures(static_cast<uint32_t>(features), 0);
        dev.setDriverFeatures(static_cast<uint32_t>(features >> 32), 1);
        dev.setStatus(VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER | VIRTIO_CONFIG_S_FEATURES_OK);
        dev.setupQueue(0, rx.desc(), rx.avail(), rx.used(), rx.n);
        dev.setupQueue(1, tx.desc(), tx.avail(), tx.used(), tx.n);
        dev.setStatus(VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER | VIRTIO_CONFIG_S_FEATURES_OK |
                      VIRTIO_CONFIG_S_DRIVER_OK);
    }
    // Receive buffers of size bytes each, one chain per buffer.
    void postReceive(unsigned count, uint32_t size)
    {
        for (unsigned i = 0; i < count; ++i) {
            const uint16_t head = static_cast<uint16_t>(rx.availIdx % rx.n);
            rx.post(head, {{kRxData + head * 0x1000ull, size, true}});
        }
    }
    // header (hlen bytes) then the frame in one readable buffer; the device is notified.
    void transmit(const Bytes& frame, const virtio_net_hdr_mrg_rxbuf& header, uint32_t hlen)
    {
        const uint16_t head = static_cast<uint16_t>(tx.availIdx % tx.n);
        const uint64_t at = kTxData + head * 0x10000ull;
        std::memcpy(&t.bus.ram[at], &header, hlen);
        std::memcpy(&t.bus.ram[at + hlen], frame.data(), frame.size());
        tx.post(head, {{at, static_cast<uint32_t>(hlen + frame.size()), false}});
        dev.notifyQueue(1);
    }
    void fromHost(const Bytes& frame)
    {
        EthernetFrame f(frame.data(), static_cast<int32_t>(frame.size()));
        hostEth.sendToMaster(&f);
    }
    void fromDevice(EthernetFrame* f) { sent.emplace_back(f->data, f->data + f->length); }
    bool hostRoom(uint32_t length)
    {
        asked.push_back(length);
        return hostTakes;
    }
    // The frame of the used chains starting at used element k: its header and bytes.
    Bytes gathered(const std::vector<vring_used_elem>& used, size_t k, virtio_net_hdr_mrg_rxbuf& header,
                   uint32_t hlen)
    {
        const uint8_t* first = &t.bus.ram[kRxData + used[k].id * 0x1000ull];
        std::memset(&header, 0, sizeof header);
        std::memcpy(&header, first, hlen);
        Bytes out(first + hlen, first + used[k].len);
        const unsigned buffers = hlen == 12 ? header.num_buffers : 1;
        for (unsigned b = 1; b < buffers && k + b < used.size(); ++b) {
            const uint8_t* p = &t.bus.ram[kRxData + used[k + b].id * 0x1000ull];
            out.insert(out.end(), p, p + used[k + b].len);
        }
        return out;
    }

    Transport t;
    // The ports outlive the device, which lets go of them when it goes.
    VirtualEthernet eth, hostEth;
    mn::ValueStatePort64 state, hostState;
    ScriptedBridge script;
    std::vector<Bytes> sent;
    bool hostTakes = true;        // the host end's answer to canSend
    std::vector<uint32_t> asked;  // the lengths it was asked about
    VirtioNet dev;
    Ring rx, tx;
};

const uint8_t kGuestMac[6] = {0x02, 0x4b, 0x54, 0, 0, 0x2a};

Bytes discover()
{
    Bytes bootp(240, 0);
    bootp[0] = 1, bootp[1] = 1, bootp[2] = 6;
    put32(bootp, 4, 0x1234abcd);
    std::memcpy(&bootp[28], kGuestMac, 6);
    put32(bootp, 236, 0x63825363);
    bootp.insert(bootp.end(), {53, 1, 1, 55, 2, 1, 3, 255});
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return ethernet(broadcast, kGuestMac, 0x0800,
                    ipv4(0, 0xFFFFFFFF, 17, udp(0, 0xFFFFFFFF, 68, 67, bootp), 0, 0));
}

Bytes echoRequest(const uint8_t* gatewayMac, size_t payload)
{
    Bytes icmp(8 + payload, 0);
    icmp[0] = 8;
    put16(icmp, 4, 0x77);
    put16(icmp, 6, 3);
    for (size_t i = 0; i < payload; ++i)
        icmp[8 + i] = static_cast<uint8_t>(i * 13);
    put16(icmp, 2, sum16(icmp.data(), icmp.size()));
    return ethernet(gatewayMac, kGuestMac, 0x0800, ipv4(ip(172, 20, 51, 15), ip(172, 20, 51, 254), 1, icmp));
}

// The user-mode network behind a real host bridge: a DHCP offer for the discover, then an echo
// of the gateway, with merged buffers (the reply spans several) and without (one large buffer).
TEST(VirtioNet, ExchangesFramesWithTheUserModeNetwork)
{
    struct Case
    {
        const char* name;
        uint64_t features;
        uint32_t hlen;
        uint32_t buffer;
        unsigned replyBuffers;  // for the echo of 600 bytes
    } cases[] = {
        {"merged", kVersion1 | bit(VIRTIO_NET_F_MRG_RXBUF) | bit(VIRTIO_NET_F_MAC), 12, 256, 3},
        {"unmerged", kVersion1 | bit(VIRTIO_NET_F_MAC), 12, 2048, 1},
        {"unmerged legacy header", bit(VIRTIO_NET_F_MAC), 10, 2048, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devicetest::context();
        mn::ComponentFactory* f = HostBridge_GetFactory();
        const mn::Params bridgeParams = {{"userNetworking", "1"}, {"offload", "31"}};
        std::unique_ptr<HostBridgeComponent> bridge(static_cast<HostBridgeComponent*>(
            f->instantiate("top.net:hostbridge", devicetest::context(), bridgeParams)));
        f->release();
        bridge->controlPort().configure(bridgeParams);
        bridge->controlPort().init();
        dynamic_cast<UserNet*>(bridge->backend())->setResolverFile("/nonexistent/resolv.conf");

        Net n({{"mac_address", "02:4b:54:00:00:2a"}}, (c.features & kVersion1) == 0);
        n.eth.connect(bridge->findPort("eth"));
        n.state.connect(bridge->findPort("state"));
        n.dev.attachPorts(&n.eth, &n.state);
        n.dev.init();
        ASSERT_TRUE(n.dev.offeredFeatures() & bit(VIRTIO_NET_F_GUEST_TSO4)) << "offload 31 offers the guest TSO";
        n.start(c.features);
        ASSERT_TRUE(n.dev.activated());
        uint8_t config[8];
        n.dev.readConfig(0, config, 8);
        EXPECT_EQ(Bytes(config, config + 6), Bytes(kGuestMac, kGuestMac + 6));
        EXPECT_EQ(config[6] & 1, 1) << "link up";
        n.postReceive(12, c.buffer);

        virtio_net_hdr_mrg_rxbuf none{};
        n.transmit(discover(), none, c.hlen);
        EXPECT_EQ(n.tx.takeUsed().size(), 1u);
        std::vector<vring_used_elem> used;
        ASSERT_TRUE(timertest::runUntil(
            [&] {
                auto more = n.rx.takeUsed();
                used.insert(used.end(), more.begin(), more.end());
                return !used.empty();
            },
            20));
        virtio_net_hdr_mrg_rxbuf header;
        Bytes offer = n.gathered(used, 0, header, c.hlen);
        ASSERT_GE(offer.size(), 14u + 20 + 8 + 240);
        EXPECT_EQ(Bytes(offer.begin(), offer.begin() + 6), Bytes(6, 0xFF)) << "to the broadcast address";
        EXPECT_EQ(get32(offer, 14 + 20 + 8 + 16), ip(172, 20, 51, 1)) << "yiaddr";
        EXPECT_EQ(udpSum(get32(offer, 26), get32(offer, 30), Bytes(offer.begin() + 34, offer.end())), 0);
        EXPECT_EQ(header.hdr.flags, VIRTIO_NET_HDR_F_DATA_VALID) << "a UDP frame is marked valid";
        const Bytes gatewayMac(offer.begin() + 6, offer.begin() + 12);

        // The gateway learns the guest's address from its ARP request, then answers the ping.
        const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        n.transmit(ethernet(broadcast, kGuestMac, 0x0806,
                            arpPacket(1, kGuestMac, ip(172, 20, 51, 15), ip(172, 20, 51, 254))),
                   none, c.hlen);
        used.clear();
        ASSERT_TRUE(timertest::runUntil(
            [&] {
                auto more = n.rx.takeUsed();
                used.insert(used.end(), more.begin(), more.end());
                return !used.empty();
            },
            20));
        const Bytes arpReply = n.gathered(used, 0, header, c.hlen);
        ASSERT_GE(arpReply.size(), 42u);
        EXPECT_EQ(get16(arpReply, 12), 0x0806u);
        EXPECT_EQ(Bytes(arpReply.begin() + 22, arpReply.begin() + 28), gatewayMac) << "the gateway answers";

        const Bytes ping = echoRequest(gatewayMac.data(), 600);
        n.transmit(ping, none, c.hlen);
        used.clear();
        ASSERT_TRUE(timertest::runUntil(
            [&] {
                auto more = n.rx.takeUsed();
                used.insert(used.end(), more.begin(), more.end());
                return used.size() >= c.replyBuffers;
            },
            20));
        Bytes echo = n.gathered(used, 0, header, c.hlen);
        if (c.hlen == 12) {
            EXPECT_EQ(header.num_buffers, c.replyBuffers);
        }
        EXPECT_EQ(used.size(), c.replyBuffers);
        ASSERT_EQ(echo.size(), ping.size());
        EXPECT_EQ(echo[34], 0) << "echo reply";
        EXPECT_EQ(Bytes(echo.begin() + 42, echo.end()), Bytes(ping.begin() + 42, ping.end()));
        EXPECT_EQ(sum16(echo.data() + 34, echo.size() - 34), 0);
        EXPECT_EQ(header.hdr.flags, 0) << "ICMP is not marked";
        n.dev.setStatus(0);
        EXPECT_EQ(n.t.error.str(), "");
    }
}

// The offer follows the bridge's offload setting, the negotiation writes back what the guest
// takes, and an address override replaces the device's address.
TEST(VirtioNet, OfferAndNegotiationFollowTheBridge)
{
    struct Case
    {
        uint64_t offload;
        uint64_t accepted;
        uint64_t expectOffered;  // bits 0-23
        uint64_t expectWritten;  // state 2 after FEATURES_OK
        bool txByDevice;
    } cases[] = {
        {0, 0, 0x18023, 0, true},
        {16, 0, 0x18023, 16, false},
        {31, 0, 0x1FFE3, 19, false},
        {31, bit(7) | bit(8) | bit(9), 0x1FFE3, 23, false},
        {31, bit(7) | bit(8) | bit(10), 0x1FFE3, 27, false},
        {5, bit(7) | bit(8) | bit(9), 0x1BBA3, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offload);
        Net n(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
        n.script.values[2] = c.offload;
        n.scripted();
        EXPECT_EQ(n.dev.offeredFeatures() & 0xFFFFFF, c.expectOffered);
        n.start(kVersion1 | c.accepted);
        EXPECT_EQ(n.script.values[2], c.expectWritten);
        EXPECT_EQ(n.dev.txChecksumByDevice(), c.txByDevice);
        EXPECT_TRUE(n.dev.rxChecksumByDevice()) << "GUEST_CSUM not taken";
        EXPECT_EQ(n.script.writes.back(), std::make_pair(uint64_t(1), uint64_t(2))) << "backend started";
    }

    Net o(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
    o.script.values[4] = 0x0000665544332211ull;
    o.scripted();
    uint8_t mac[6];
    o.dev.readConfig(0, mac, 6);
    EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_EQ(o.t.info.str(), "board.dev: Override mac address with 11:22:33:44:55:66\n");

    Net none;
    none.script.values[1] = 0;
    none.scripted();
    EXPECT_FALSE(none.dev.hasBridge());
    EXPECT_EQ(none.dev.offeredFeatures() & 0xFFFFFF, 0x18023u);
    EXPECT_EQ(none.t.warning.str(), "") << "nothing said until a driver starts the device";
    none.start(kVersion1);
    EXPECT_FALSE(none.dev.activated()) << "no backend: the device cannot go live";
    none.start(kVersion1);
    EXPECT_EQ(none.t.warning.str(), "board.dev: The host bridge has no packet backend (set hostbridge.userNetworking "
                                    "or hostbridge.interfaceName): the device cannot go live\n")
        << "said once";
}

TEST(VirtioNet, AddressesFromTheSettingOrFresh)
{
    struct Case
    {
        const char* text;
        bool taken;
        Bytes mac;
    } cases[] = {
        {"02:4b:54:00:00:2a", true, {2, 0x4b, 0x54, 0, 0, 0x2a}},
        {"0-1-2-3-4-5 trailing", true, {0, 1, 2, 3, 4, 5}},
        {"A:B:C:D:E:F", true, {10, 11, 12, 13, 14, 15}},
        {"", false, {}},
        {"1::2:3:4:5", false, {}},
        {":1:2:3:4:5:6", false, {}},
        {"100:0:0:0:0:1", false, {}},
        {"1:2:3:4:5", false, {}},
        {"0:0:0:0:0:0", false, {}},
        {"ff:ff:ff:ff:ff:ff", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t mac[6] = {};
        EXPECT_EQ(VirtioNet::parseMacAddress(c.text, mac), c.taken);
        if (c.taken) {
            EXPECT_EQ(Bytes(mac, mac + 6), c.mac);
        }
    }
    // Two devices made at once get different local unicast addresses, not one from the clock.
    Net a, b;
    EXPECT_EQ(a.dev.macSource(), VirtioNet::MacRandom);
    EXPECT_NE(Bytes(a.dev.mac(), a.dev.mac() + 6), Bytes(b.dev.mac(), b.dev.mac() + 6));
    EXPECT_EQ(a.dev.mac()[0] & 3, 2);
    Net guest(mn::Params{{"mac_address", "Guest"}});
    guest.scripted();
    EXPECT_FALSE(guest.dev.offeredFeatures() & bit(VIRTIO_NET_F_MAC));
    Net qel(mn::Params{{"mac_address", "qel"}});
    EXPECT_EQ(Bytes(qel.dev.mac(), qel.dev.mac() + 4), (Bytes{defaultMacPrefix[0], defaultMacPrefix[1],
                                                                defaultMacPrefix[2], 0x76}));
    // A value that is no address is refused: the device is not made.
    for (const char* text : {"1:2:3", "zz:zz", "02:00:00:00:00"}) {
        try {
            Net bad(mn::Params{{"mac_address", text}});
            ADD_FAILURE() << text << " was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("mac_address \"" + std::string(text) + "\" is not a unicast address"),
                      std::string::npos)
                << e.what();
        }
    }

    // A legacy driver without the control channel may write the address into the configuration.
    Net legacy({{"mac_address", "02:00:00:00:00:01"}}, true);
    legacy.scripted();
    legacy.start(bit(VIRTIO_NET_F_MAC));
    const uint8_t chosen[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    legacy.dev.writeConfig(0, chosen, 6);
    uint8_t now[6];
    legacy.dev.readConfig(0, now, 6);
    EXPECT_EQ(Bytes(now, now + 6), Bytes(chosen, chosen + 6));
    Net modern(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
    modern.scripted();
    modern.start(kVersion1 | bit(VIRTIO_NET_F_MAC));
    modern.dev.writeConfig(0, chosen, 6);
    modern.dev.readConfig(0, now, 6);
    EXPECT_EQ(Bytes(now, now + 6), (Bytes{2, 0, 0, 0, 0, 1})) << "read-only for a modern driver";

    // Runs that depend on the host say so when asked to.
    setenv("KELTRA_DETERMINISM_CHECKS", "1", 1);
    Net unset;
    Net given(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
    unsetenv("KELTRA_DETERMINISM_CHECKS");
    EXPECT_EQ(unset.t.warning.str(), "Non-deterministic option (top.board.dev.mac_address not set)\n"
                                     "Non-deterministic option (top.board.dev.enabled=1)\n");
    EXPECT_EQ(given.t.warning.str(), "Non-deterministic option (top.board.dev.enabled=1)\n");

    EXPECT_EQ(VirtioNet::parseOffloadList("gso, gro"), 15u);
    EXPECT_EQ(VirtioNet::parseOffloadList(" TSO ,\turo\n"), 9u);
    EXPECT_EQ(VirtioNet::parseOffloadList("tro,nonsense,,"), 4u);
    EXPECT_EQ(VirtioNet::parseOffloadList(""), 0u);
}

// A UDP datagram whose checksum field holds the pseudo-header sum, as a driver leaves it.
Bytes partialUdp(size_t payload, uint16_t& start, uint16_t& offset)
{
    Bytes data(payload);
    for (size_t i = 0; i < payload; ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    Bytes u = udp(ip(10, 0, 0, 1), ip(10, 0, 0, 2), 1000, 2000, data);
    const uint16_t pseudo = static_cast<uint16_t>(~fold(pseudoSum(ip(10, 0, 0, 1), ip(10, 0, 0, 2), 17, u.size())));
    put16(u, 6, pseudo);
    start = 34;
    offset = 6;
    const uint8_t a[6] = {2, 0, 0, 0, 0, 1}, b[6] = {2, 0, 0, 0, 0, 2};
    return ethernet(a, b, 0x0800, ipv4(ip(10, 0, 0, 1), ip(10, 0, 0, 2), 17, u));
}

TEST(VirtioNet, TransmitHeadersChecksumsAndRefusals)
{
    Net n({{"mac_address", "02:00:00:00:00:01"}, {"checksum", "TX"}});
    n.script.values[2] = 31;
    n.script.values[3] = 10;  // the backend wants the header in front
    n.scripted();
    n.start(kVersion1 | bit(VIRTIO_NET_F_CSUM));
    ASSERT_TRUE(n.dev.activated());

    uint16_t start, offset;
    const Bytes frame = partialUdp(101, start, offset);
    virtio_net_hdr_mrg_rxbuf h{};
    h.hdr.flags = VIRTIO_NET_HDR_F_NEEDS_CSUM;
    h.hdr.csum_start = start;
    h.hdr.csum_offset = offset;
    h.hdr.gso_size = 1234;
    n.transmit(frame, h, 12);
    ASSERT_EQ(n.sent.size(), 1u);
    const Bytes& out = n.sent[0];
    ASSERT_EQ(out.size(), 10 + frame.size());
    EXPECT_EQ(out[0], VIRTIO_NET_HDR_F_DATA_VALID) << "completed by the device";
    EXPECT_EQ(out[4] | out[5] << 8, 1234) << "gso_size passed on";
    EXPECT_EQ(out[6] | out[7] << 8, 0);
    const Bytes sentFrame(out.begin() + 10, out.end());
    EXPECT_EQ(udpSum(ip(10, 0, 0, 1), ip(10, 0, 0, 2), Bytes(sentFrame.begin() + 34, sentFrame.end())), 0);
    EXPECT_EQ(Bytes(sentFrame.begin(), sentFrame.begin() + 40), Bytes(frame.begin(), frame.begin() + 40));
    auto used = n.tx.takeUsed();
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].len, 0u) << "nothing was written into the chain";

    struct Refusal
    {
        const char* name;
        size_t length;
        uint16_t start, offset;
        const char* warning;
    } refusals[] = {
        {"header and Ethernet header only", 14, 0, 0, ""},
        {"checksum past the end", 60, 50, 10, "board.dev: <vq1-tx> Invalid TX frame\n"},
        {"offset wraps", 60, 10, 0xFFFE, "board.dev: <vq1-tx> Invalid TX frame\n"},
        {"offset wraps past the start", 60, 10, 0xFFFF, "board.dev: <vq1-tx> Invalid TX frame\n"},
        {"field at the last two bytes is fine", 60, 20, 38, ""},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        n.sent.clear();
        n.t.warning.str("");
        virtio_net_hdr_mrg_rxbuf bad{};
        bad.hdr.flags = VIRTIO_NET_HDR_F_NEEDS_CSUM;
        bad.hdr.csum_start = r.start;
        bad.hdr.csum_offset = r.offset;
        n.transmit(Bytes(r.length, 0x55), bad, 12);
        EXPECT_EQ(n.sent.size(), *r.warning || r.length <= 14 ? 0u : 1u);
        used = n.tx.takeUsed();
        ASSERT_EQ(used.size(), 1u) << "the chain is returned";
        EXPECT_EQ(used[0].len, 0u);
        EXPECT_EQ(n.t.warning.str(), r.warning);
    }
    // A chain of only writable buffers.
    n.t.warning.str("");
    n.tx.post(static_cast<uint16_t>(n.tx.availIdx % n.tx.n), {{Net::kTxData, 100, true}});
    n.dev.notifyQueue(1);
    EXPECT_EQ(n.tx.takeUsed().size(), 1u);
    EXPECT_EQ(n.t.warning.str(), "board.dev: <vq1-tx> Found no readable buffer\n");
    EXPECT_EQ(n.t.error.str(), "");
}

Bytes ipv4Frame(uint8_t protocol, size_t length)
{
    Bytes f(length, 0x11);
    f[12] = 0x08, f[13] = 0x00;
    if (length > 23)
        f[23] = protocol;
    return f;
}

// While the bridge has no room the chains stay the driver's, unused (it is not told the frames
// went), notifications or not; when the bridge says it takes frames again they go in order, and
// the queue goes on. A device reset drops the chain that waited with the queue.
TEST(VirtioNet, TransmitWaitsUnusedUntilTheBridgeTakesFramesAgain)
{
    Net n(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
    n.script.values[3] = 10;  // the bridge is asked about the frame with the prefix it wants
    n.scripted();
    n.start(kVersion1);
    ASSERT_TRUE(n.dev.activated());
    const virtio_net_hdr_mrg_rxbuf none{};
    const Bytes a = ipv4Frame(17, 100), b = ipv4Frame(6, 200), c = ipv4Frame(17, 300);
    n.hostTakes = false;
    n.transmit(a, none, 12);
    n.transmit(b, none, 12);
    EXPECT_TRUE(n.sent.empty());
    EXPECT_TRUE(n.tx.takeUsed().empty()) << "the driver is not told they went";
    EXPECT_TRUE(n.dev.transmitWaiting());
    EXPECT_EQ(n.asked, (std::vector<uint32_t>{110, 110})) << "the first chain, asked again at each notification";
    n.transmit(Bytes(10, 0x55), none, 12);  // a chain the device completes unsent waits its turn too
    EXPECT_TRUE(n.tx.takeUsed().empty());

    n.hostTakes = true;
    n.hostEth.sendReady();
    ASSERT_EQ(n.sent.size(), 2u);
    EXPECT_EQ(Bytes(n.sent[0].begin() + 10, n.sent[0].end()), a);
    EXPECT_EQ(Bytes(n.sent[1].begin() + 10, n.sent[1].end()), b);
    auto used = n.tx.takeUsed();
    ASSERT_EQ(used.size(), 3u);
    EXPECT_EQ(used[0].id, 0u);
    EXPECT_EQ(used[1].id, 1u);
    EXPECT_FALSE(n.dev.transmitWaiting());
    n.hostEth.sendReady();  // nothing waits: nothing happens
    EXPECT_EQ(n.sent.size(), 2u);

    n.hostTakes = false;
    n.transmit(c, none, 12);
    EXPECT_TRUE(n.dev.transmitWaiting());
    n.start(kVersion1);
    EXPECT_FALSE(n.dev.transmitWaiting()) << "the reset took the chain with the queue";
    n.hostTakes = true;
    n.hostEth.sendReady();
    EXPECT_EQ(n.sent.size(), 2u);
}

// Receive: classification only of whole IPv4 headers, segmentation types only for what the
// driver took, and the buffers that cannot hold a frame.
TEST(VirtioNet, ReceiveClassifiesAndRefuses)
{
    struct Case
    {
        const char* name;
        uint64_t features;
        Bytes frame;
        bool delivered;
        uint8_t flags, gsoType;
        uint16_t gsoSize;
    } cases[] = {
        {"33 bytes, TCP byte beyond the header", 0, ipv4Frame(6, 33), true, 0, 0, 0},
        {"34 bytes TCP", 0, ipv4Frame(6, 34), true, VIRTIO_NET_HDR_F_DATA_VALID, 0, 0},
        {"UDP at the MTU", 0, ipv4Frame(17, 1514), true, VIRTIO_NET_HDR_F_DATA_VALID, 0, 0},
        {"ICMP", 0, ipv4Frame(1, 200), true, 0, 0, 0},
        {"large TCP without guest TSO", 0, ipv4Frame(6, 3000), false, 0, 0, 0},
        {"large TCP with guest TSO", bit(VIRTIO_NET_F_GUEST_TSO4), ipv4Frame(6, 3000), true,
         VIRTIO_NET_HDR_F_DATA_VALID, VIRTIO_NET_HDR_GSO_TCPV4, 1440},
        {"large UDP with only TSO", bit(VIRTIO_NET_F_GUEST_TSO4), ipv4Frame(17, 3000), false, 0, 0, 0},
        {"large UDP with UFO", bit(VIRTIO_NET_F_GUEST_UFO), ipv4Frame(17, 3000), true, VIRTIO_NET_HDR_F_DATA_VALID,
         VIRTIO_NET_HDR_GSO_UDP, 1440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net n(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
        n.script.values[2] = 31;
        n.scripted();
        n.start(kVersion1 | bit(VIRTIO_NET_F_GUEST_CSUM) | c.features);
        n.postReceive(2, 4000);
        n.fromHost(c.frame);
        auto used = n.rx.takeUsed();
        ASSERT_EQ(used.size(), c.delivered ? 1u : 0u);
        if (!c.delivered) {
            EXPECT_NE(n.t.warning.str().find("larger than the MTU"), std::string::npos);
            continue;
        }
        virtio_net_hdr_mrg_rxbuf h;
        EXPECT_EQ(n.gathered(used, 0, h, 12), c.frame);
        EXPECT_EQ(used[0].len, 12 + c.frame.size());
        EXPECT_EQ(h.hdr.flags, c.flags);
        EXPECT_EQ(h.hdr.gso_type, c.gsoType);
        EXPECT_EQ(h.hdr.gso_size, c.gsoSize);
        EXPECT_EQ(h.num_buffers, 1);
    }

    // Unmerged buffers: one too small for the frame but large is kept for the next frame; a
    // tiny one is returned empty.
    {
        Net n(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
        n.scripted();
        n.start(kVersion1);
        n.postReceive(1, 200);
        n.fromHost(ipv4Frame(1, 400));
        EXPECT_TRUE(n.rx.takeUsed().empty());
        EXPECT_EQ(n.t.warning.str(), "board.dev: <vq0-rx> Can not hold large frame in head buffer\n");
        n.fromHost(ipv4Frame(1, 150));
        auto used = n.rx.takeUsed();
        ASSERT_EQ(used.size(), 1u) << "the kept buffer takes the next frame";
        EXPECT_EQ(used[0].len, 162u);
        n.t.warning.str("");
        n.postReceive(1, 40);
        n.fromHost(ipv4Frame(1, 150));
        used = n.rx.takeUsed();
        ASSERT_EQ(used.size(), 1u);
        EXPECT_EQ(used[0].len, 0u);
        EXPECT_EQ(n.t.warning.str(), "board.dev: <vq0-rx> Invalid small buffer\n");
    }
    // Merged buffers that run out: every chain goes back and the frame fits once more arrive.
    {
        Net n(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
        n.scripted();
        n.start(kVersion1 | bit(VIRTIO_NET_F_MRG_RXBUF));
        n.postReceive(2, 100);
        const Bytes big = ipv4Frame(1, 400);
        n.fromHost(big);
        EXPECT_TRUE(n.rx.takeUsed().empty());
        EXPECT_EQ(n.t.warning.str(), "board.dev: <vq0-rx> No available buffer\n");
        n.postReceive(3, 100);
        n.fromHost(big);
        auto used = n.rx.takeUsed();
        ASSERT_EQ(used.size(), 5u);
        virtio_net_hdr_mrg_rxbuf h;
        EXPECT_EQ(n.gathered(used, 0, h, 12), big);
        EXPECT_EQ(h.num_buffers, 5);
        EXPECT_EQ(n.t.error.str(), "");
    }
    // Receive buffers in memory that aborts: the queue breaks, the device asks for a reset.
    {
        Net n(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
        n.scripted();
        n.start(kVersion1);
        n.rx.post(0, {{uint64_t(1) << 40, 2000, true}});
        n.fromHost(ipv4Frame(1, 100));
        EXPECT_TRUE(n.dev.rxQueue().isBroken());
        EXPECT_NE(n.t.warning.str().find("Failed to write buffer"), std::string::npos);
        EXPECT_TRUE(n.dev.status() & VIRTIO_CONFIG_S_NEEDS_RESET);
    }
}

// A backend prefix: the device completes checksums the guest does not take and passes the
// prefix's header on.
// The host end asks before it hands a frame over: without receive buffers enough for it the frame
// waits there, the driver is asked to notify, and its next notify of the receive queue tells the
// host end to offer the frames it holds.
TEST(VirtioNet, FramesWaitForReceiveBuffers)
{
    for (const bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged buffers" : "one buffer a frame");
        Net n(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
        int ready = 0;
        struct Counter
        {
            int* count;
            void bump() { ++*count; }
        } counter{&ready};
        n.hostEth.receiveReady.bindBehaviour<&Counter::bump>(&counter);
        n.scripted();
        EXPECT_FALSE(n.hostEth.canReceive(100)) << "not started";
        const uint64_t features = kVersion1 | bit(VIRTIO_RING_F_EVENT_IDX) | (merged ? bit(VIRTIO_NET_F_MRG_RXBUF) : 0);
        n.start(features);
        EXPECT_FALSE(n.hostEth.canReceive(100));
        // The driver is asked to notify the next buffer: avail_event stands at its index.
        const uint16_t* availEvent = reinterpret_cast<const uint16_t*>(&n.t.bus.ram[n.rx.used() + 4 + 8 * n.rx.n]);
        EXPECT_EQ(*availEvent, n.rx.availIdx);
        EXPECT_EQ(ready, 0);
        n.postReceive(3, 128);
        n.dev.notifyQueue(0);
        EXPECT_EQ(ready, 1);
        n.dev.notifyQueue(0);
        EXPECT_EQ(ready, 1) << "told once for each refusal";
        // 384 bytes of buffers: a frame of 1000 fits them merged; one buffer is enough otherwise
        // (a frame too large for it is dropped when it is offered).
        EXPECT_TRUE(n.hostEth.canReceive(100));
        EXPECT_EQ(n.hostEth.canReceive(1000), !merged);
        EXPECT_TRUE(n.rx.takeUsed().empty()) << "asking takes no buffer";
        if (merged) {
            n.postReceive(8, 128);
            n.dev.notifyQueue(0);
            EXPECT_EQ(ready, 2);
            EXPECT_TRUE(n.hostEth.canReceive(1000));
            n.fromHost(ipv4Frame(17, 1000));
            auto used = n.rx.takeUsed();
            ASSERT_EQ(used.size(), 8u);
            virtio_net_hdr_mrg_rxbuf h;
            EXPECT_EQ(n.gathered(used, 0, h, 12), ipv4Frame(17, 1000));
        }
    }
}

// With merged buffers a frame waits until the buffers made available hold it; once the driver has
// made its whole ring available it can give no more, so a frame larger than all of them together
// (a jumbo frame from a TAP with a large MTU) is dropped and counted instead of holding every
// frame behind it for ever.
TEST(VirtioNet, AFrameLargerThanTheWholeRingIsDroppedNotWaitedFor)
{
    Net n(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
    n.scripted();
    n.start(kVersion1 | bit(VIRTIO_NET_F_MRG_RXBUF));
    // 15 of the ring's 16 buffers of 128 bytes: the driver may still give the last one.
    n.postReceive(15, 128);
    const uint32_t all = 16 * 128 - 12;  // the longest frame all 16 hold, after the header
    EXPECT_TRUE(n.hostEth.canReceive(15 * 128 - 12));
    EXPECT_FALSE(n.hostEth.canReceive(15 * 128 - 11)) << "waits for the sixteenth buffer";
    n.postReceive(1, 128);
    struct Case
    {
        uint32_t length;
        bool offered, delivered;
    } cases[] = {{all, true, true}, {all + 1, true, false}, {9014, true, false}, {60, true, true}};
    uint64_t drops = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes frame = ipv4Frame(1, c.length);
        ASSERT_EQ(n.hostEth.canReceive(c.length), c.offered);
        n.fromHost(frame);
        auto used = n.rx.takeUsed();
        drops += !c.delivered;
        EXPECT_EQ(n.dev.tooLargeDrops(), drops);
        if (!c.delivered) {
            EXPECT_TRUE(used.empty()) << "every buffer stays the driver's to fill";
            continue;
        }
        ASSERT_FALSE(used.empty());
        virtio_net_hdr_mrg_rxbuf h;
        EXPECT_EQ(n.gathered(used, 0, h, 12), frame);
        // The buffers back to the device, as a driver gives them after reading the frame.
        n.postReceive(static_cast<unsigned>(used.size()), 128);
    }
    EXPECT_EQ(n.t.warning.str(), "board.dev: <vq0-rx> Dropped a frame of 2037 bytes: larger than all 16 receive "
                                 "buffers together (said once)\n");
}

TEST(VirtioNet, ReceivedPrefixesAreCheckedAndCompleted)
{
    Net n(mn::Params{{"mac_address", "02:00:00:00:00:01"}});
    n.script.values[2] = 31;
    n.script.values[3] = 10;
    n.scripted();
    n.start(kVersion1);  // no GUEST_CSUM: the device completes
    n.postReceive(4, 2000);
    uint16_t start, offset;
    const Bytes frame = partialUdp(77, start, offset);
    Bytes withPrefix(10, 0);
    withPrefix[0] = VIRTIO_NET_HDR_F_NEEDS_CSUM;
    withPrefix[6] = static_cast<uint8_t>(start), withPrefix[8] = static_cast<uint8_t>(offset);
    withPrefix.insert(withPrefix.end(), frame.begin(), frame.end());
    n.fromHost(withPrefix);
    auto used = n.rx.takeUsed();
    ASSERT_EQ(used.size(), 1u);
    virtio_net_hdr_mrg_rxbuf h;
    const Bytes got = n.gathered(used, 0, h, 12);
    ASSERT_EQ(got.size(), frame.size());
    EXPECT_EQ(h.hdr.flags, VIRTIO_NET_HDR_F_DATA_VALID);
    EXPECT_EQ(udpSum(ip(10, 0, 0, 1), ip(10, 0, 0, 2), Bytes(got.begin() + 34, got.end())), 0);

    Bytes broken = withPrefix;
    broken[6] = 200;  // csum_start beyond the frame
    n.fromHost(broken);
    n.fromHost(Bytes(10, 0));
    EXPECT_TRUE(n.rx.takeUsed().empty());
    EXPECT_EQ(n.t.warning.str(),
              "board.dev: <vq0-rx> Invalid RX frame\nboard.dev: <vq0-rx> Invalid RX frame\n");
}

} // namespace
