// The user-mode network's DHCP server through the stack's Ethernet input: offers, leases, NAKs,
// declines and releases, the options and their order, the search list's name compression, long
// options split in pieces, a full pool, and the UDP checks in front of the server.
#include "peripherals/network/ethernet_frame.h"
#include "peripherals/network/user_net_dhcp.h"
#include "peripherals/network/user_net_stack.h"

#include "ipv4_frames.h"
#include "user_net_fake_udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace UserNetProxy;
using namespace ipv4frames;
using usernettest::FakeUdp;

struct FakeWorld : real_world_interface
{
    std::vector<FakeUdp*> sockets;  // in the order opened; null once deleted
    host_udp_socket* open_udp(socket_callback_receiver& r) override
    {
        FakeUdp* s = new FakeUdp;
        s->receiver = &r;
        s->registry = &sockets;
        sockets.push_back(s);
        return s;
    }
    uint64_t clock = 5000;
    std::vector<Bytes> frames;
    std::vector<std::string> warnings;
    uint64_t now() override { return clock; }
    bool send_frame(const uint8_t* f, int32_t n) override
    {
        frames.emplace_back(f, f + n);
        return true;
    }
    void dump(const uint8_t*, int32_t, const char*) override {}
    void warn(const std::string& text) override { warnings.push_back(text); }
};

struct Client
{
    uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x31};
    uint32_t xid = 0x11223344;
};

// The options a client asks for by default (a constant array: GCC 12 takes the backing array of a
// member's initialiser list for uninitialised).
const uint8_t kDefaultParameters[] = {1, 3, 6, 15, 28, 119};

struct Message
{
    uint8_t type = 1;
    uint32_t ciaddr = 0;
    uint32_t requested = 0;    // option 50 when not 0
    uint32_t server = 0;       // option 54 when not 0
    Bytes parameters = Bytes(std::begin(kDefaultParameters), std::end(kDefaultParameters));
    uint32_t destination = 0xFFFFFFFF;
    bool badUdpChecksum = false;
    bool zeroUdpChecksum = false;
    // Claimed beyond the list's real length: the list runs past the end of the message, which
    // then has no end option.
    uint8_t parametersOverrun = 0;
    uint16_t maximumSize = 0;  // option 57 when not 0
};

Bytes request(const Client& c, const Message& m)
{
    Bytes bootp(240, 0);
    bootp[0] = 1, bootp[1] = 1, bootp[2] = 6;
    put32(bootp, 4, c.xid);
    put32(bootp, 12, m.ciaddr);
    std::memcpy(&bootp[28], c.mac, 6);
    put32(bootp, 236, 0x63825363);
    bootp.insert(bootp.end(), {53, 1, m.type});
    if (m.requested) {
        bootp.insert(bootp.end(), {50, 4, 0, 0, 0, 0});
        put32(bootp, bootp.size() - 4, m.requested);
    }
    if (m.server) {
        bootp.insert(bootp.end(), {54, 4, 0, 0, 0, 0});
        put32(bootp, bootp.size() - 4, m.server);
    }
    if (m.maximumSize)
        bootp.insert(bootp.end(), {57, 2, static_cast<uint8_t>(m.maximumSize >> 8), static_cast<uint8_t>(m.maximumSize)});
    bootp.push_back(55);
    bootp.push_back(static_cast<uint8_t>(m.parameters.size() + m.parametersOverrun));
    bootp.insert(bootp.end(), m.parameters.begin(), m.parameters.end());
    if (m.parametersOverrun == 0)
        bootp.push_back(255);
    Bytes u = udp(m.ciaddr, m.destination, 68, 67, bootp);
    if (m.zeroUdpChecksum)
        put16(u, 6, 0);
    else if (m.badUdpChecksum)
        u[7] ^= 1;
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return ethernet(broadcast, c.mac, 0x0800, ipv4(m.ciaddr, m.destination, 17, u, 0, 0));
}

struct Reply
{
    Bytes bootp;
    std::vector<std::pair<uint8_t, Bytes>> options;
    uint8_t type() const { return options.empty() ? 0 : options[0].second[0]; }
    uint32_t yiaddr() const { return get32(bootp, 16); }
    std::vector<uint8_t> codes() const
    {
        std::vector<uint8_t> c;
        for (const auto& o : options)
            c.push_back(o.first);
        return c;
    }
};

// Checks the frame, IPv4 and UDP layers of a reply and reads its options.
Reply parse(const Bytes& f, uint32_t gateway)
{
    Reply r;
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(6, 0xFF)) << "to the broadcast MAC";
    const Bytes ipd(f.begin() + 14, f.end());
    EXPECT_EQ(fold(sumWords(ipd.data(), 20)), 0);
    EXPECT_EQ(get32(ipd, 12), gateway);
    EXPECT_EQ(get32(ipd, 16), 0xFFFFFFFFu);
    const Bytes udp(ipd.begin() + 20, ipd.end());
    EXPECT_EQ(get16(udp, 0), 67u);
    EXPECT_EQ(get16(udp, 2), 68u);
    EXPECT_EQ(get16(udp, 4), udp.size());
    EXPECT_EQ(udpSum(get32(ipd, 12), get32(ipd, 16), udp), 0) << "UDP checksum";
    r.bootp.assign(udp.begin() + 8, udp.end());
    size_t at = 240;
    while (at < r.bootp.size() && r.bootp[at] != 255) {
        const uint8_t code = r.bootp[at], n = r.bootp[at + 1];
        r.options.push_back({code, Bytes(r.bootp.begin() + at + 2, r.bootp.begin() + at + 2 + n)});
        at += 2 + n;
    }
    EXPECT_EQ(Bytes(r.bootp.begin() + at, r.bootp.end()), (Bytes{255, 1}));
    return r;
}

struct Net
{
    FakeWorld world;
    std::vector<std::string> options;
    Stack stack;
    explicit Net(uint32_t prefix = 24) : stack(world, options, 0)
    {
        stack.ipv4.set_subnet(ip(172, 20, 51, 0), prefix);
        const uint8_t mac[6] = {defaultMacPrefix[0], defaultMacPrefix[1], defaultMacPrefix[2], 0xEF, 0xFF, 0xFF};
        std::memcpy(stack.ethernet.mac, mac, 6);
        stack.ipv4.add_dns_server(ip(10, 9, 9, 1));
        stack.domain_search_list = {"a.b", "c.a.b"};
    }
    std::vector<Reply> send(const Client& c, const Message& m)
    {
        const Bytes f = request(c, m);
        packet_reader r(f.data(), static_cast<int32_t>(f.size()));
        stack.ethernet.input(r);
        std::vector<Reply> out;
        for (const Bytes& frame : world.frames)
            out.push_back(parse(frame, stack.ipv4.gateway));
        world.frames.clear();
        return out;
    }
    uint32_t lease(const Client& c)
    {
        Message d;
        const std::vector<Reply> offer = send(c, d);
        EXPECT_EQ(offer.size(), 1u);
        Message r;
        r.type = 3;
        r.requested = offer.at(0).yiaddr();
        r.server = stack.ipv4.gateway;
        const std::vector<Reply> ack = send(c, r);
        EXPECT_EQ(ack.size(), 1u);
        EXPECT_EQ(ack.at(0).type(), 5);
        return ack.at(0).yiaddr();
    }
};

TEST(UserNetDhcp, ADiscoverGetsTheFirstAddressWithTheAskedOptionsInOrder)
{
    Net n;
    Client c;
    const std::vector<Reply> r = n.send(c, Message());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type(), 2);
    EXPECT_EQ(r[0].yiaddr(), ip(172, 20, 51, 1));
    EXPECT_EQ(get32(r[0].bootp, 4), c.xid);
    EXPECT_EQ(Bytes(r[0].bootp.begin() + 28, r[0].bootp.begin() + 34), Bytes(c.mac, c.mac + 6));
    EXPECT_EQ(r[0].codes(), (std::vector<uint8_t>{53, 54, 51, 1, 3, 6, 28, 119}));
    EXPECT_EQ(r[0].options[1].second, (Bytes{172, 20, 51, 254}));
    EXPECT_EQ(r[0].options[2].second, (Bytes{0, 1, 0x51, 0x80}));
    EXPECT_EQ(r[0].options[3].second, (Bytes{255, 255, 255, 0}));
    EXPECT_EQ(r[0].options[5].second, (Bytes{172, 20, 51, 254}));
    EXPECT_EQ(r[0].options[6].second, (Bytes{172, 20, 51, 255}));
    EXPECT_EQ(r[0].options[7].second, (Bytes{1, 'a', 1, 'b', 0, 1, 'c', 0xC0, 0x00}));
    EXPECT_TRUE(n.stack.dhcpv4->leases().empty()) << "an offer records no lease";
}

TEST(UserNetDhcp, AnOptionRunningPastTheEndIsCutAndTheRequestServed)
{
    for (uint8_t overrun : {1, 2, 200}) {
        Net n;
        Message m;
        m.parameters = {1, 3};
        m.parametersOverrun = overrun;
        const std::vector<Reply> r = n.send(Client(), m);
        ASSERT_EQ(r.size(), 1u) << "overrun " << int(overrun);
        EXPECT_EQ(r[0].codes(), (std::vector<uint8_t>{53, 54, 51, 1, 3})) << "overrun " << int(overrun);
    }
}

TEST(UserNetDhcp, LeasesNaksDeclinesAndReleases)
{
    Net n;
    Client a, b, c;
    b.mac[5] = 0x32;
    c.mac[5] = 0x33;
    EXPECT_EQ(n.send(a, Message())[0].yiaddr(), ip(172, 20, 51, 1));
    EXPECT_EQ(n.send(a, Message())[0].yiaddr(), ip(172, 20, 51, 1)) << "the same offer again";
    EXPECT_EQ(n.lease(a), ip(172, 20, 51, 1));
    EXPECT_EQ(n.lease(b), ip(172, 20, 51, 2));
    EXPECT_EQ(n.lease(c), ip(172, 20, 51, 3));

    struct Case
    {
        const char* what;
        Client* client;
        Message m;
        int replyType;  // 0 none
        uint32_t yiaddr;
    };
    Message outside;
    outside.type = 3, outside.requested = ip(172, 20, 51, 200);
    Message taken;
    taken.type = 3, taken.requested = ip(172, 20, 51, 1);
    Message otherServer;
    otherServer.type = 3, otherServer.requested = ip(172, 20, 51, 3), otherServer.server = ip(172, 20, 51, 9);
    Message decline;
    decline.type = 4, decline.requested = ip(172, 20, 51, 3);
    Message afterDecline;
    afterDecline.type = 3, afterDecline.requested = ip(172, 20, 51, 3);
    Message release;
    release.type = 7, release.ciaddr = ip(172, 20, 51, 1);
    Message inform;
    inform.type = 8;
    const Case cases[] = {
        {"outside the pool", &c, outside, 6, ip(172, 20, 51, 200)},
        {"held by another", &c, taken, 6, ip(172, 20, 51, 1)},
        {"another server", &c, otherServer, 0, 0},
        {"decline of its own lease", &c, decline, 0, 0},
        {"a declined address", &c, afterDecline, 6, ip(172, 20, 51, 3)},
        {"a discover after the decline", &c, Message(), 2, ip(172, 20, 51, 4)},
        {"release by the holder's address", &c, release, 0, 0},
        {"a discover after the release", &c, Message(), 2, ip(172, 20, 51, 1)},
        {"inform", &c, inform, 5, 0},
    };
    for (const Case& k : cases) {
        const std::vector<Reply> r = n.send(*k.client, k.m);
        ASSERT_EQ(r.size(), k.replyType ? 1u : 0u) << k.what;
        if (!k.replyType)
            continue;
        EXPECT_EQ(r[0].type(), k.replyType) << k.what;
        EXPECT_EQ(r[0].yiaddr(), k.yiaddr) << k.what;
        if (k.replyType == 6) {
            EXPECT_EQ(r[0].codes(), (std::vector<uint8_t>{53, 54})) << k.what;
        }
    }
    // A day later every lease is gone.
    n.world.clock += DHCPv4::kLeaseMs + 1;
    EXPECT_EQ(n.send(c, Message())[0].yiaddr(), ip(172, 20, 51, 1));
}

TEST(UserNetDhcp, AFullPoolOffersNothingAndSaysSoOnce)
{
    Net n(29);  // 172.20.51.0/29: a pool of three
    Client clients[5];
    for (int i = 0; i < 3; ++i) {
        clients[i].mac[5] = static_cast<uint8_t>(0x40 + i);
        EXPECT_EQ(n.lease(clients[i]), ip(172, 20, 51, 1 + i));
    }
    for (int i = 3; i < 5; ++i) {
        clients[i].mac[5] = static_cast<uint8_t>(0x40 + i);
        EXPECT_TRUE(n.send(clients[i], Message()).empty());
    }
    EXPECT_EQ(n.world.warnings, std::vector<std::string>{"DHCP address pool is full: no address offered"});
    EXPECT_EQ(n.send(clients[1], Message())[0].yiaddr(), ip(172, 20, 51, 2)) << "a holder still gets its own";
}

TEST(UserNetDhcp, SearchListsAreCompressedAndLongOptionsSplitInPieces)
{
    EXPECT_EQ(DHCPv4::encodeSearchList({"a.b", "c.a.b"}), (Bytes{1, 'a', 1, 'b', 0, 1, 'c', 0xC0, 0}));
    EXPECT_EQ(DHCPv4::encodeSearchList({"", "x..y.", std::string(64, 'q') + ".test"}), (Bytes{0, 1, 'x', 1, 'y', 0}));

    Net n;
    n.stack.domain_search_list.clear();
    for (int i = 0; i < 30; ++i)
        n.stack.domain_search_list.push_back("department" + std::to_string(i) + ".example" + std::to_string(i) + ".test");
    const Bytes whole = DHCPv4::encodeSearchList(n.stack.domain_search_list);
    ASSERT_GT(whole.size(), 255u);
    Message m;
    m.parameters = {119};
    m.maximumSize = 1500;  // room for the whole list
    const std::vector<Reply> r = n.send(Client(), m);
    ASSERT_EQ(r.size(), 1u);
    Bytes joined;
    size_t pieces = 0;
    for (const auto& o : r[0].options)
        if (o.first == 119) {
            joined.insert(joined.end(), o.second.begin(), o.second.end());
            ++pieces;
        }
    EXPECT_EQ(pieces, (whole.size() + 254) / 255);
    EXPECT_EQ(joined, whole);
}

TEST(UserNetDhcp, RepliesKeepWithinTheClientsMessageSizeLeavingOutTheSearchDomainsThatDoNotFit)
{
    // Domains of 185 characters, as a long host search list has them.
    std::vector<std::string> domains;
    for (int i = 0; i < 8; ++i) {
        std::string d;
        for (int label = 0; label < 3; ++label)
            d += std::string(60, static_cast<char>('a' + i)) + std::to_string(label) + ".";
        domains.push_back(d + "test");
    }
    const size_t one = DHCPv4::encodeSearchList({domains[0]}).size();
    struct Case
    {
        const char* what;
        size_t domains;
        uint16_t maximumSize;  // option 57, 0: none
        size_t sent;           // domains in option 119
        uint32_t limit;
    } cases[] = {
        {"no option 57", 8, 0, 1, 576},
        {"option 57 below the minimum", 8, 300, 1, 576},
        {"option 57 of 1000", 8, 1000, 3, 1000},
        {"option 57 beyond one frame", 8, 65535, 6, 1500},
        {"a list that fits", 1, 0, 1, 576},
    };
    for (const Case& c : cases) {
        Net n;
        n.stack.domain_search_list.assign(domains.begin(), domains.begin() + c.domains);
        for (uint8_t type : {uint8_t(1), uint8_t(3)}) {
            Message m;
            m.type = type;
            m.maximumSize = c.maximumSize;
            if (type == 3) {
                m.requested = ip(172, 20, 51, 1);
                m.server = n.stack.ipv4.gateway;
            }
            const std::vector<Reply> r = n.send(Client(), m);
            ASSERT_EQ(r.size(), 1u) << c.what;
            EXPECT_EQ(r[0].type(), type == 1 ? 2 : 5) << c.what;
            EXPECT_LE(r[0].bootp.size() + 28, c.limit) << c.what << ": the IPv4 datagram";
            // Option 119 longer than 255 bytes comes in pieces (RFC 3396).
            std::vector<uint8_t> codes = r[0].codes();
            codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
            EXPECT_EQ(codes, (std::vector<uint8_t>{53, 54, 51, 1, 3, 6, 28, 119})) << c.what;
            Bytes search;
            for (const auto& o : r[0].options)
                if (o.first == 119)
                    search.insert(search.end(), o.second.begin(), o.second.end());
            EXPECT_EQ(search,
                      DHCPv4::encodeSearchList(std::vector<std::string>(domains.begin(), domains.begin() + c.sent)))
                << c.what << ": the leading " << c.sent << " domains of " << one << " bytes each";
        }
        if (c.sent < c.domains) {
            ASSERT_EQ(n.world.warnings.size(), 1u) << c.what << ": said once";
            EXPECT_NE(n.world.warnings[0].find("domain search (" + std::to_string(c.domains - c.sent) + " of 8"),
                      std::string::npos)
                << n.world.warnings[0];
        } else {
            EXPECT_TRUE(n.world.warnings.empty()) << c.what;
        }
    }
}

TEST(UserNetDhcp, TheUdpLayerLetsOnlyGoodRequestsToTheServerThrough)
{
    struct Case
    {
        const char* what;
        uint32_t destination;
        bool bad, zero;
        bool answered;
    } cases[] = {
        {"to 255.255.255.255", 0xFFFFFFFF, false, false, true},
        {"to the subnet broadcast", ip(172, 20, 51, 255), false, false, true},
        {"to the gateway", ip(172, 20, 51, 254), false, false, true},
        {"to another subnet address", ip(172, 20, 51, 7), false, false, false},
        {"with a wrong checksum", 0xFFFFFFFF, true, false, false},
        {"without a checksum", 0xFFFFFFFF, false, true, true},
    };
    for (const Case& c : cases) {
        Net n;
        Message m;
        m.destination = c.destination;
        m.badUdpChecksum = c.bad;
        m.zeroUdpChecksum = c.zero;
        EXPECT_EQ(n.send(Client(), m).size(), c.answered ? 1u : 0u) << c.what;
    }
}

} // namespace
