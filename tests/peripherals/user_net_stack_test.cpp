// The user-mode network stack fed frames a guest would send, over a world that records what the
// stack sends back: ARP answers and learning, pings to the stack's own addresses and to the
// outside, ICMP errors and what they quote, header checks, fragment reassembly (any order,
// overlaps, expiry, bounded memory) and fragmentation of large replies.
#include "peripherals/network/ethernet_frame.h"
#include "peripherals/network/user_net_stack.h"
#include "peripherals/network/user_net_tcp.h"
#include "peripherals/network/user_net_udp.h"

#include "ipv4_frames.h"
#include "user_net_fake_udp.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace UserNetProxy;
using namespace ipv4frames;
using usernettest::FakeUdp;

// The leading 0x02 sets the locally administered bit and leaves the multicast bit clear, so this
// is a valid unicast address. It is the source of each frame built by ethernet(), and the address
// datagramOf() expects replies to go to once an ARP packet has taught it to the stack.
const uint8_t kGuestMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Net copies these six bytes into the stack's Ethernet layer, so they must stay equal to what
// toStack() uses as destination. A mismatch would make the stack drop the frames as addressed to
// someone else, and the tests that expect silence would then pass for the wrong reason.
const Bytes kStackMac = {defaultMacPrefix[0], defaultMacPrefix[1], defaultMacPrefix[2], 0xEF, 0xFF, 0xFF};

const uint32_t kGuest = ip(172, 20, 51, 5);



// A host TCP socket whose state, incoming bytes and end are set by the test.
struct FakeTcp : host_tcp_socket
{
    // The test changes this before it calls on_connected() or ticks the connection. Nothing here
    // moves it on by itself, so a connect stays pending for as long as the test wants.
    int st = Connecting;
    Bytes incoming, written;
    // The test sets ended and broken to steer receive(): an orderly end after the queued bytes, or
    // an error. The other two are records of what the stack did: shut by shutdown_send() and
    // released by release().
    bool ended = false, shut = false, broken = false, released = false;
    // Points at a flag that lives outside the socket, since the socket itself cannot be looked at
    // once it is deleted. Null means nobody wants to know.
    bool* gone = nullptr;
    ~FakeTcp() override
    {
        if (gone)
            *gone = true;
    }
    int state() override { return st; }
    // Gives out queued bytes first and reports the end only when none are left. With 3 bytes
    // queued, ended set and room for 10, the first call returns 3 with status 1 and the next
    // returns 0 with status 0. An empty queue without ended gives 0 with status 1, meaning nothing
    // yet. An error overrides both, with status -1 and no bytes.
    int32_t receive(uint8_t* buffer, int32_t size, bool* urgent, int& status) override
    {
        if (urgent)
            *urgent = false;
        const int32_t n = std::min<int32_t>(size, static_cast<int32_t>(incoming.size()));
        std::copy(incoming.begin(), incoming.begin() + n, buffer);
        incoming.erase(incoming.begin(), incoming.begin() + n);
        status = broken ? -1 : (n == 0 && ended) ? 0 : 1;
        return broken ? 0 : n;
    }
    // Takes the whole length each time, so these tests do not cover a host socket that accepts
    // only part of a write. Bytes are appended, which lets a test compare written with the full
    // stream in order.
    int32_t send(const uint8_t* bytes, int32_t length, int, int& status) override
    {
        status = 1;
        written.insert(written.end(), bytes, bytes + length);
        return length;
    }
    int shutdown_send() override
    {
        shut = true;
        return 0;
    }
    // Only notes the call and does not delete the object. Release and deletion are separate events
    // here: a connection closed by both sides releases its socket while it still waits, and the
    // gone flag is still false at that time.
    void release() override { released = true; }
};

struct FakeWorld : real_world_interface
{
    // TCP only when a test asks for it; otherwise this world relays no TCP.
    bool tcpRelay = false;
    // One record per host connect the stack asked for. It outlives the socket and the receiver it
    // points to, so a test must look at gone before it follows either pointer. The buffer field
    // holds the size the stack asked for, which one test compares with the guest's scaled window.
    struct Connect
    {
        uint32_t address;
        uint16_t port;
        uint32_t buffer;
        FakeTcp* socket;
        socket_callback_receiver* receiver;
        bool gone = false;
    };
    // Held through unique_ptr so that a record keeps its address when the vector grows. The socket
    // holds a pointer to the gone flag inside its record, and a vector of plain records would
    // leave that pointer dangling after a reallocation.
    std::vector<std::unique_ptr<Connect>> connects;
    host_tcp_socket* connect_tcp(uint32_t a, uint16_t p, socket_callback_receiver& r, uint32_t buffer) override
    {
        // A null return is how this world says it relays no TCP. The stack then answers a SYN with
        // a reset, which the tests without a relay depend on.
        if (!tcpRelay)
            return nullptr;
        // The values follow the order of the fields in Connect, so reordering the fields needs a
        // change here too. The new socket passes to the stack through the return value, and the
        // record keeps only a plain pointer to watch it.
        connects.emplace_back(new Connect{a, p, buffer, new FakeTcp, &r});
        connects.back()->socket->gone = &connects.back()->gone;
        return connects.back()->socket;
    }
    std::vector<FakeUdp*> sockets;  // in the order opened; null once deleted
    host_udp_socket* open_udp(socket_callback_receiver& r) override
    {
        FakeUdp* s = new FakeUdp;
        s->receiver = &r;
        // Lets the socket's destructor find its entry and set it to null. The entry is not erased,
        // so the index of a later socket stays the same after an earlier one is deleted.
        s->registry = &sockets;
        sockets.push_back(s);
        return s;
    }
    // Milliseconds, moved only by the tests. Time stands still between steps, so a timer test can
    // check the exact instant, and several rounds can run at one moment. It starts above zero, so
    // tests take a starting value and count from there.
    uint64_t clock = 1000;
    std::vector<Bytes> frames;
    std::vector<std::string> dumps;
    uint64_t now() override { return clock; }
    // Copies the bytes, because the pointer is only good for the length of the call as far as this
    // world knows. It reports success each time, so the stack sees no failed send in these tests.
    bool send_frame(const uint8_t* f, int32_t n) override
    {
        frames.emplace_back(f, f + n);
        return true;
    }
    void dump(const uint8_t*, int32_t, const char* name) override { dumps.push_back(name); }
};

// The order of the members matters. The world and the options are built before the stack that is
// given them, and they are destroyed after it. Sockets the stack deletes on its way out can
// therefore still write to the world's registry and to the gone flags.
struct Net
{
    FakeWorld world;
    std::vector<std::string> options;
    Stack stack;
    explicit Net(std::vector<std::string> o = {}, int dnsServers = 1) : options(std::move(o)), stack(world, options, 0)
    {
        stack.ipv4.set_subnet(ip(172, 20, 51, 0), 24);
        std::memcpy(stack.ethernet.mac, kStackMac.data(), 6);
        for (int i = 0; i < dnsServers; ++i)
            stack.ipv4.add_dns_server(ip(10, 9, 9, 1 + i));
    }
    // Runs the whole input path before it returns, so answers that need no timer or host event are
    // already waiting for take(). The frame begins at the destination MAC and carries no trailing
    // Ethernet check sequence.
    void input(const Bytes& frame)
    {
        packet_reader r(frame.data(), static_cast<int32_t>(frame.size()));
        stack.ethernet.input(r);
    }
    // The swap leaves the world's list empty, so each call returns just what was sent since the
    // last one. Many tests call it and ignore the result to clear earlier answers before the step
    // they measure.
    std::vector<Bytes> take()
    {
        std::vector<Bytes> f;
        f.swap(world.frames);
        return f;
    }
};

Bytes ethernet(const uint8_t* destination, uint16_t type, const Bytes& payload)
{
    Bytes f(destination, destination + 6);
    f.insert(f.end(), kGuestMac, kGuestMac + 6);
    f.push_back(static_cast<uint8_t>(type >> 8));
    f.push_back(static_cast<uint8_t>(type));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Builds the 28-byte ARP body for Ethernet and IPv4: sender MAC at 8, sender address at 14, target
// MAC at 18 and target address at 24. Op 1 is a request and 2 a reply. Only the low byte of op is
// stored, which is enough for both. The frame is broadcast in either case.
Bytes arp(uint16_t op, uint32_t sender, uint32_t target)
{
    Bytes a = {0, 1, 8, 0, 6, 4, 0, static_cast<uint8_t>(op)};
    a.insert(a.end(), kGuestMac, kGuestMac + 6);
    // The zeros fill the target MAC, which a request does not know yet, and make room for the two
    // addresses written next.
    a.resize(28, 0);
    put32(a, 14, sender);
    put32(a, 24, target);
    return ethernet(kBroadcast, 0x0806, a);
}

// The defaults describe a whole, unfragmented ICMP datagram from the guest. In flagsOffset the low
// 13 bits count units of 8 bytes and 0x2000 means more fragments follow, so 0x2000 | 63 is a
// middle piece that starts at byte 504.
struct Datagram
{
    uint32_t source = kGuest, destination = 0;
    uint8_t protocol = 1, ttl = 64;
    uint16_t id = 1, flagsOffset = 0;
    int extraLength = 0;  // added to the total length field
    bool badChecksum = false;
};

Bytes ipv4(const Datagram& d, const Bytes& payload)
{
    Bytes h(20, 0);
    h[0] = 0x45;
    // The extra length goes in before the header checksum is taken. A datagram with a false length
    // thus still has a correct header sum, and the stack must reject it for the length alone.
    put16(h, 2, 20 + payload.size() + d.extraLength);
    put16(h, 4, d.id);
    put16(h, 6, d.flagsOffset);
    h[8] = d.ttl;
    h[9] = d.protocol;
    put32(h, 12, d.source);
    put32(h, 16, d.destination);
    // This has to be the last field written, while bytes 10 and 11 are still zero, since the sum
    // covers all the others. Flipping the lowest bit makes the sum wrong by one, which is the
    // smallest error the stack must notice.
    put16(h, 10, sum16(h.data(), 20) ^ (d.badChecksum ? 1 : 0));
    append(h, payload);
    return h;
}

// The message is 8 bytes of header plus the data, so 2992 data bytes make 3000. The identifier is
// fixed at 0x1234. The data depends on both position and sequence number, so a piece put in the
// wrong place or taken from another ping shows up in the comparison.
Bytes echo(uint8_t type, uint16_t sequence, size_t dataLength, bool badChecksum = false)
{
    Bytes m = {type, 0, 0, 0, 0x12, 0x34, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
    for (size_t i = 0; i < dataLength; ++i)
        m.push_back(static_cast<uint8_t>(i * 13 + sequence));
    put16(m, 2, sum16(m.data(), m.size()) ^ (badChecksum ? 1 : 0));
    return m;
}

Bytes toStack(const Bytes& datagram) { return ethernet(kStackMac.data(), 0x0800, datagram); }

// The guest's ARP packet teaches the stack its MAC.
void introduce(Net& n)
{
    // An unasked ARP reply is enough for the stack to learn the address. Without this step the
    // first answer to the guest would come out as an ARP request, and tests that count frames or
    // parse a datagram would fail. The target is the gateway's address.
    n.input(arp(2, kGuest, ip(172, 20, 51, 254)));
    n.take();
}

// Checks a frame from the stack to the guest and returns its IPv4 datagram.
Bytes datagramOf(const Bytes& frame)
{
    // The smallest valid frame is 14 bytes of Ethernet header and 20 of IPv4. These checks use
    // EXPECT because the ASSERT macros of GoogleTest work only in functions that return void.
    EXPECT_GE(frame.size(), 34u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), Bytes(kGuestMac, kGuestMac + 6));
    EXPECT_EQ(Bytes(frame.begin() + 6, frame.begin() + 12), kStackMac);
    EXPECT_EQ(get16(frame, 12), 0x0800u);
    Bytes d(frame.begin() + 14, frame.end());
    // Summing a header that includes its own correct checksum gives zero, so no separate expected
    // value is needed. The sum covers exactly 20 bytes, since the stack's datagrams are taken to
    // have no IP options.
    EXPECT_EQ(sum16(d.data(), 20), 0) << "header checksum";
    EXPECT_EQ(get16(d, 2), d.size()) << "total length";
    return d;
}

TEST(UserNetStack, ArpAnswersForItsOwnAddressesAndTheOutsideOnly)
{
    // An address outside the subnet is answered with the stack's own MAC, so a guest that asks for
    // it directly still sends its frames to the stack. Silence for .10 matters because that
    // address could belong to another machine on the subnet, and silence for the guest's own
    // address keeps the guest from seeing a conflict.
    struct Case
    {
        uint32_t target;
        bool answered;
    } cases[] = {{ip(8, 8, 8, 8), true},          {ip(172, 20, 51, 254), true}, {ip(172, 20, 51, 253), true},
                 {ip(172, 20, 51, 252), true},    {ip(172, 20, 51, 10), false}, {ip(172, 20, 51, 255), false},
                 {ip(255, 255, 255, 255), false}, {kGuest, false}};
    Net n;
    for (const Case& c : cases) {
        n.input(arp(1, kGuest, c.target));
        const std::vector<Bytes> out = n.take();
        ASSERT_EQ(out.size(), c.answered ? 1u : 0u) << std::hex << c.target;
        if (!c.answered)
            continue;
        const Bytes& f = out[0];
        ASSERT_EQ(f.size(), 42u);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kGuestMac, kGuestMac + 6));
        // Offsets in the frame are the ARP offsets plus 14: the operation at 20, the sender's MAC
        // at 22, the sender's address at 28 and the target's address at 38. The reply must name
        // the asked address as its sender, whichever of the answered addresses that was.
        EXPECT_EQ(get16(f, 20), 2u);
        EXPECT_EQ(Bytes(f.begin() + 22, f.begin() + 28), kStackMac);
        EXPECT_EQ(get32(f, 28), c.target);
        EXPECT_EQ(get32(f, 38), kGuest);
    }
}

TEST(UserNetStack, ArpLearnsOnlyGuestAddressesAndOnlyUpToItsLimit)
{
    // Options are a flat list in which a name is followed by its value. The limit of three is far
    // below the twenty senders used later.
    Net n({"arp.max_entries", "3"});
    n.input(arp(1, 0, kGuest));  // a probe for its own address
    EXPECT_TRUE(n.take().empty());
    EXPECT_TRUE(n.stack.arp.knows(0));
    n.input(arp(1, ip(10, 1, 1, 1), ip(172, 20, 51, 254)));  // from outside the subnet: answered, not learnt
    EXPECT_EQ(n.take().size(), 1u);
    EXPECT_FALSE(n.stack.arp.knows(ip(10, 1, 1, 1)));
    // Hosts .1 to .20 each claim an address in the subnet, so learning is refused here for lack of
    // room and not for a foreign address. The count must stop at 3.
    for (int host = 1; host <= 20; ++host)
        n.input(arp(2, ip(172, 20, 51, host), ip(172, 20, 51, 254)));
    EXPECT_EQ(n.stack.arp.entries(), 3u);
}

TEST(UserNetStack, PingsToTheStacksAddressesAreAnsweredAndOthersAreNot)
{
    struct Case
    {
        uint32_t destination;
        // The value doubles as the expected ICMP type, so 0 and 3 can be compared with the first
        // byte of the answer, and any negative value means no frame at all.
        int answer;  // 0 reply, 3 unreachable, -1 none
    } cases[] = {{ip(172, 20, 51, 254), 0}, {ip(172, 20, 51, 253), 0},  {ip(172, 20, 51, 252), 0},
                 {ip(172, 20, 51, 1), -1},  {ip(172, 20, 51, 255), -1}, {ip(8, 8, 8, 8), 3}};
    Net n;
    introduce(n);
    uint16_t sequence = 0;
    for (const Case& c : cases) {
        Datagram d;
        d.destination = c.destination;
        // Each case has its own sequence number, so a late answer to an earlier ping could not
        // pass for the right one. With 56 data bytes the message is 64 bytes, exactly the length
        // the error case expects to see quoted.
        const Bytes request = echo(8, ++sequence, 56);
        n.input(toStack(ipv4(d, request)));
        const std::vector<Bytes> out = n.take();
        ASSERT_EQ(out.size(), c.answer < 0 ? 0u : 1u) << std::hex << c.destination;
        if (c.answer < 0)
            continue;
        const Bytes reply = datagramOf(out[0]);
        EXPECT_EQ(reply[9], 1);
        EXPECT_EQ(get32(reply, 16), kGuest);
        const Bytes icmp(reply.begin() + 20, reply.end());
        EXPECT_EQ(sum16(icmp.data(), icmp.size()), 0) << "ICMP checksum";
        EXPECT_EQ(icmp[0], c.answer);
        if (c.answer == 0) {
            EXPECT_EQ(get32(reply, 12), c.destination);
            // The comparison starts at byte 4 because type, code and checksum differ between
            // request and reply. Identifier, sequence number and data must come back unchanged, or
            // the guest's ping would not match the answer to its request.
            EXPECT_EQ(Bytes(icmp.begin() + 4, icmp.end()), Bytes(request.begin() + 4, request.end()));
        } else {
            EXPECT_EQ(icmp[1], 2) << "protocol unreachable";
            EXPECT_EQ(get32(reply, 12), ip(172, 20, 51, 254)) << "from the gateway";
            // It quotes the ping's header and the first 64 bytes of its message.
            const Bytes sent = ipv4(d, request);
            // The ICMP error has 8 bytes of its own before the quotation. The quoted part is 20 +
            // 64 = 84 bytes, and rebuilding the datagram gives the same bytes because ipv4()
            // depends only on its arguments.
            EXPECT_EQ(Bytes(icmp.begin() + 8, icmp.end()), Bytes(sent.begin(), sent.begin() + 84));
        }
    }
}

TEST(UserNetStack, BrokenOrForeignDatagramsGetNothingOrTheirIcmpError)
{
    struct Case
    {
        const char* what;
        Datagram d;
        Bytes payload;
        int icmpType;  // -1 none
    };
    const uint32_t gw = ip(172, 20, 51, 254);
    Datagram bad;
    std::vector<Case> cases;
    // A destination of zero stands for the gateway, so a case names an address only when it
    // matters. The Datagram is taken by value, so filling it in does not change the caller's copy.
    auto add = [&](const char* what, Datagram d, Bytes payload, int type) {
        d.destination = d.destination ? d.destination : gw;
        cases.push_back({what, d, payload, type});
    };
    // An expired request earns a time-exceeded error, type 11, but an expired reply gets silence.
    // The pair differs only in the ICMP type, so it shows that the message itself decides whether
    // an error may be sent.
    Datagram d;
    d.ttl = 0;
    add("TTL 0 echo request", d, echo(8, 1, 8), 11);
    add("TTL 0 echo reply", d, echo(0, 1, 8), -1);
    d = Datagram();
    // A TTL of 1 is still good for a datagram addressed to the stack itself, as it is delivered
    // and not forwarded. The expected type 0 is a normal echo reply.
    d.ttl = 1;
    add("TTL 1", d, echo(8, 1, 8), 0);
    d = Datagram();
    d.badChecksum = true;
    add("bad header checksum", d, echo(8, 1, 8), -1);
    add("bad ICMP checksum", Datagram(), echo(8, 1, 8, true), -1);
    d = Datagram();
    d.protocol = 99;
    add("unknown protocol", d, Bytes(30, 1), 3);
    d = Datagram();
    // The header claims 20 + 16 + 1 = 37 bytes while the frame carries 36. Reading by the header's
    // word would run one byte past the frame.
    d.extraLength = 1;
    add("total length past the frame", d, echo(8, 1, 8), -1);
    d = Datagram();
    d.source = ip(10, 0, 0, 5);
    add("source outside the subnet", d, echo(8, 1, 8), -1);
    // The checksum here is right: the only nonzero word is 0x0301, whose complement is 0xFCFE. The
    // message is therefore silent because it is an error report, not because it is damaged.
    // Answering errors with errors could go on without end.
    add("destination unreachable from the guest", Datagram(), Bytes{3, 1, 0xFC, 0xFE, 0, 0, 0, 0}, -1);

    for (const Case& c : cases) {
        // A fresh stack for each case keeps learnt addresses and other state of one case from
        // affecting the next.
        Net n;
        introduce(n);
        n.input(toStack(ipv4(c.d, c.payload)));
        const std::vector<Bytes> out = n.take();
        ASSERT_EQ(out.size(), c.icmpType < 0 ? 0u : 1u) << c.what;
        if (c.icmpType >= 0) {
            EXPECT_EQ(datagramOf(out[0])[20], c.icmpType) << c.what;
        }
    }
}

TEST(UserNetStack, EthernetPaddingIsTrimmedAndShortOrForeignFramesAreDropped)
{
    Net n;
    introduce(n);
    Datagram d;
    d.destination = ip(172, 20, 51, 254);
    Bytes frame = toStack(ipv4(d, echo(8, 5, 4)));
    // The frame grows from 14 + 20 + 12 = 46 to 64 bytes. The total length in the IP header still
    // says 32, and the stack must believe that field and not the size of the frame, or the ICMP
    // checksum would cover the padding too.
    frame.resize(frame.size() + 18, 0xEE);  // padding after the datagram
    n.input(frame);
    std::vector<Bytes> out = n.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(datagramOf(out[0]).size(), 20u + 12u) << "the padding is not echoed";

    n.world.dumps.clear();
    Bytes other = frame;
    // The changed byte makes the destination neither the stack's MAC nor broadcast. The frame is
    // otherwise the one just answered, so silence can only come from the address.
    other[5] = 0x77;  // another unicast MAC
    n.input(other);
    // Tries each length from an empty frame to 33 bytes, one short of an Ethernet and an IPv4
    // header together. The cuts come from the frame with the correct MAC, so they are dropped for
    // being short.
    for (size_t cut = 0; cut < 34; ++cut)
        n.input(Bytes(frame.begin(), frame.begin() + cut));
    EXPECT_TRUE(n.take().empty());
    EXPECT_EQ(n.world.dumps.front(), "etherin");
}

TEST(UserNetStack, TheFirstDatagramToAnUnknownGuestBecomesAnArpRequest)
{
    Net n;
    Datagram d;
    d.destination = ip(172, 20, 51, 254);
    // This stack was not introduced to the guest, and the ping's own Ethernet source does not
    // teach it the address. The answer has nowhere to go yet, so the one frame sent is a broadcast
    // request from the gateway's address for the guest's MAC.
    n.input(toStack(ipv4(d, echo(8, 1, 8))));
    std::vector<Bytes> out = n.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Bytes(out[0].begin(), out[0].begin() + 6), Bytes(kBroadcast, kBroadcast + 6));
    EXPECT_EQ(get16(out[0], 12), 0x0806u);
    EXPECT_EQ(get16(out[0], 20), 1u);
    EXPECT_EQ(get32(out[0], 38), kGuest);
    EXPECT_EQ(get32(out[0], 28), ip(172, 20, 51, 254));
    // Clears whatever the ARP reply sets off, so the test does not say whether the first answer
    // was held back or dropped. Only the second ping, sent after the address is known, has to be
    // answered directly.
    introduce(n);
    n.input(toStack(ipv4(d, echo(8, 2, 8))));
    out = n.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(datagramOf(out[0])[20], 0);
}

// Cuts an echo request into fragments of the given (offset, length) pieces, in the given order.
std::vector<Bytes> fragments(const Bytes& message, uint16_t id, const std::vector<std::pair<size_t, size_t>>& pieces)
{
    std::vector<Bytes> out;
    for (const auto& p : pieces) {
        Datagram d;
        d.destination = ip(172, 20, 51, 254);
        d.id = id;
        // Offsets must be multiples of 8, as the division would silently round others down. The
        // more-fragments flag is set for a piece that stops short of the message's end. For a
        // 1000-byte message, (0, 504) gives 0x2000 and (504, 496) gives 63 with no flag.
        d.flagsOffset = static_cast<uint16_t>(p.first / 8 | (p.first + p.second < message.size() ? 0x2000 : 0));
        out.push_back(toStack(ipv4(d, Bytes(message.begin() + p.first, message.begin() + p.first + p.second))));
    }
    return out;
}

TEST(UserNetStack, FragmentsInAnyOrderWithOverlapsMakeTheDatagramAndTheReplyLeavesIn1480ByteFragments)
{
    Net n;
    introduce(n);
    const Bytes request = echo(8, 7, 2992);  // 3000 bytes of ICMP
    // The last piece comes first, so the full length is known before the start has arrived. The
    // ranges overlap at 800 to 1000, 1600 to 1800 and 2400 to 2800, and the overlapping bytes are
    // equal in both pieces, so the test does not depend on which copy wins.
    for (const Bytes& f : fragments(request, 42, {{2400, 600}, {0, 1000}, {800, 1000}, {1600, 1200}}))
        n.input(f);
    const std::vector<Bytes> out = n.take();
    ASSERT_EQ(out.size(), 3u);
    Bytes icmp;
    const size_t sizes[3] = {1480, 1480, 40};
    for (size_t i = 0; i < 3; ++i) {
        const Bytes d = datagramOf(out[i]);
        EXPECT_EQ(d.size() - 20, sizes[i]);
        // A full fragment carries 1480 bytes, what a 1500-byte packet holds after its header, and
        // 1480 / 8 = 185 offset units. The three fragments start at 0, 185 and 370 and carry 1480
        // + 1480 + 40 = 3000 bytes.
        EXPECT_EQ(get16(d, 6) & 0x1FFF, i * 185);
        EXPECT_EQ((get16(d, 6) & 0x2000) != 0, i < 2);
        EXPECT_EQ(get16(d, 4), get16(datagramOf(out[0]), 4)) << "one identification";
        icmp.insert(icmp.end(), d.begin() + 20, d.end());
    }
    EXPECT_EQ(sum16(icmp.data(), icmp.size()), 0);
    EXPECT_EQ(icmp[0], 0);
    EXPECT_EQ(Bytes(icmp.begin() + 4, icmp.end()), Bytes(request.begin() + 4, request.end()));
    // A finished datagram must free its record, or completed traffic would use up the limited
    // number of them.
    EXPECT_EQ(n.stack.ipv4.reassemblies(), 0u);
}

TEST(UserNetStack, FragmentsPastTheLargestDatagramOrTheirDeadlineAreNotJoined)
{
    Net n;
    introduce(n);
    const Bytes request = echo(8, 1, 992);  // 1000 bytes
    std::vector<Bytes> f = fragments(request, 9, {{0, 504}, {504, 496}});
    // A fragment whose end passes the largest datagram is ignored; the others stay.
    Datagram far;
    far.destination = ip(172, 20, 51, 254);
    far.id = 9;
    // The offset is 8190 * 8 = 65520, and 64 more bytes end at 65584, past the 65535 an IPv4
    // datagram can have. It shares identification 9 with the good pieces, so it is aimed at their
    // record and would spoil it if it were accepted or if it discarded the record.
    far.flagsOffset = 0x2000 | 8190;
    n.input(f[0]);
    n.input(toStack(ipv4(far, Bytes(64, 0))));
    n.input(f[1]);
    ASSERT_EQ(n.take().size(), 1u) << "completed despite the over-long fragment";

    // The first piece expires (TTL 64 s): the second starts a fresh record and waits alone.
    f = fragments(request, 10, {{0, 504}, {504, 496}});
    n.input(f[0]);
    // The clock lands exactly on the deadline, 64 seconds after the first piece, so a record must
    // already count as expired at that instant. If it did not, the second piece would complete the
    // datagram and an answer would appear.
    n.world.clock += 64000;
    n.input(f[1]);
    EXPECT_TRUE(n.take().empty());
    EXPECT_EQ(n.stack.ipv4.reassemblies(), 1u);
}

TEST(UserNetStack, TenThousandUnfinishedDatagramsHoldOnlyTheBoundedNumberOfRecords)
{
    Net n;
    introduce(n);
    const Bytes request = echo(8, 1, 992);
    // Each identification sends only its first piece, so none of these can finish. A record has to
    // be given up for each new one beyond the 64th, and a guest cannot make the stack's memory
    // grow with the number it leaves open.
    for (uint32_t id = 0; id < 10000; ++id)
        n.input(fragments(request, static_cast<uint16_t>(id), {{0, 504}})[0]);
    EXPECT_EQ(n.stack.ipv4.reassemblies(), 64u);
    // The newest records are the ones kept: the last datagram still completes.
    n.input(fragments(request, 9999, {{504, 496}})[0]);
    EXPECT_EQ(n.take().size(), 1u);
    // A record made room for carries nothing of the datagram it held: a last piece alone does not
    // complete with the evicted first piece's bytes.
    n.input(fragments(request, 20000, {{504, 496}})[0]);
    EXPECT_TRUE(n.take().empty());
    // A last piece of odd length ending inside a word of the byte map.
    const Bytes odd = echo(8, 2, 993);
    n.input(fragments(odd, 20001, {{504, 497}})[0]);
    n.input(fragments(odd, 20001, {{0, 504}})[0]);
    const std::vector<Bytes> out = n.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(datagramOf(out[0]).size(), 20u + 1001u);
}

TEST(UserNetStack, AddressesClassifyByTheSubnetAndTheDnsAliases)
{
    // The expected classes are 0 for outside the subnet, 1 for broadcast, 2 for an address of the
    // stack and 3 for another address in the subnet. More DNS servers turn more addresses into the
    // stack's own: .251 is class 3 with one server, but with three even .250 is class 2 and .249
    // is the first that is not.
    struct Case
    {
        int servers;
        uint32_t lastOctet;
        int cls;
    } cases[] = {{1, 252, 2}, {1, 253, 2}, {1, 254, 2}, {1, 255, 1}, {1, 1, 3}, {1, 251, 3},
                 {3, 250, 2}, {3, 249, 3}, {0, 252, 2}};
    for (const Case& c : cases) {
        Net n({}, c.servers);
        EXPECT_EQ(n.stack.ipv4.classify(ip(172, 20, 51, c.lastOctet)), c.cls) << c.servers << " " << c.lastOctet;
    }
    Net n({}, 3);
    EXPECT_EQ(n.stack.ipv4.classify(0xFFFFFFFF), 1);
    EXPECT_EQ(n.stack.ipv4.classify(ip(10, 0, 0, 1)), 0);
    // The aliases run downward from .254 and skip .253. Their order is that of the servers added,
    // so the entry at an index belongs to the server with the same index.
    EXPECT_EQ(n.stack.ipv4.dns_aliases, (std::vector<uint32_t>{ip(172, 20, 51, 254), ip(172, 20, 51, 252),
                                                               ip(172, 20, 51, 251)}));
}

} // namespace

namespace {

// The length field is changed before the checksum is worked out, so lengthDelta alone gives a
// wrong length under a matching checksum. Mode 0 leaves the field zero, which in UDP over IPv4
// means the sender made no checksum.
Bytes udpDatagram(uint32_t destination, uint16_t sourcePort, uint16_t destinationPort, const Bytes& data,
                  int checksumMode = 1, int lengthDelta = 0)  // checksum: 1 right, 0 none, 2 wrong
{
    Bytes u(8, 0);
    put16(u, 0, sourcePort);
    put16(u, 2, destinationPort);
    put16(u, 4, 8 + data.size() + lengthDelta);
    u.insert(u.end(), data.begin(), data.end());
    if (checksumMode)
        put16(u, 6, udpSum(kGuest, destination, u) ^ (checksumMode == 2 ? 1 : 0));
    Datagram d;
    d.destination = destination;
    d.protocol = 17;
    return toStack(ipv4(d, u));
}

// Checks a UDP datagram from the stack to the guest and returns (source, source port, data).
struct UdpReply
{
    uint32_t source;
    uint16_t sourcePort;
    Bytes data;
};
UdpReply udpOf(const Bytes& frame)
{
    const Bytes d = datagramOf(frame);
    EXPECT_EQ(d[9], 17);
    const Bytes u(d.begin() + 20, d.end());
    EXPECT_EQ(udpSum(get32(d, 12), get32(d, 16), u), 0) << "UDP checksum";
    // Replies are expected at guest port 5353, so this helper fits only flows that were opened
    // from that port.
    EXPECT_EQ(get16(u, 2), 5353u);
    return {get32(d, 12), static_cast<uint16_t>(get16(u, 0)), Bytes(u.begin() + 8, u.end())};
}

TEST(UserNetUdp, DnsToAnAliasGoesToTheHostResolverAndOnlyItsAnswersComeBackFromTheAlias)
{
    Net n({}, 2);  // aliases .254 -> 10.9.9.1, .252 -> 10.9.9.2
    introduce(n);
    n.input(udpDatagram(ip(172, 20, 51, 252), 5353, 53, {'q', '1'}));
    ASSERT_EQ(n.world.sockets.size(), 1u);
    FakeUdp* s = n.world.sockets[0];
    ASSERT_EQ(s->sent.size(), 1u);
    EXPECT_EQ(s->sent[0].address, ip(10, 9, 9, 2));
    EXPECT_EQ(s->sent[0].port, 53);
    EXPECT_EQ(s->sent[0].data, (Bytes{'q', '1'}));
    // The first answer comes from an address that is no resolver of this stack, and the second
    // from the one that was asked. Only the second may reach the guest, with its source changed
    // back to .252, since the guest never saw 10.9.9.2.
    s->incoming = {{ip(10, 9, 9, 9), 53, {'x'}}, {ip(10, 9, 9, 2), 53, {'a', '1'}}};
    s->receiver->on_readable(false);  // from no resolver: dropped
    s->receiver->on_readable(false);
    const std::vector<Bytes> out = n.take();
    ASSERT_EQ(out.size(), 1u);
    const UdpReply r = udpOf(out[0]);
    EXPECT_EQ(r.source, ip(172, 20, 51, 252));
    EXPECT_EQ(r.sourcePort, 53);
    EXPECT_EQ(r.data, (Bytes{'a', '1'}));
}

TEST(UserNetUdp, WhatIsRelayedAndWhatIsRefused)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> options;
        Bytes frame;
        bool relayed;
        int icmpCode;  // -1 none
    };
    const Bytes data = {1, 2, 3, 4, 5, 6};
    // Refusals come in two kinds. Loopback and this-network destinations get an ICMP unreachable
    // with code 1, so the guest's program learns of it at once, while damaged datagrams and subnet
    // addresses nobody serves get silence. The over-long length is sent without a checksum, so
    // only the length can be the cause.
    const Case cases[] = {
        {"outside", {}, udpDatagram(ip(192, 0, 2, 1), 5353, 7, data), true, -1},
        {"no checksum", {}, udpDatagram(ip(192, 0, 2, 1), 5353, 7, data, 0), true, -1},
        {"wrong checksum", {}, udpDatagram(ip(192, 0, 2, 1), 5353, 7, data, 2), false, -1},
        {"length past the datagram", {}, udpDatagram(ip(192, 0, 2, 1), 5353, 7, data, 0, 1), false, -1},
        {"host loopback", {}, udpDatagram(ip(127, 0, 0, 1), 5353, 7, data), false, 1},
        {"this-network address", {}, udpDatagram(ip(0, 1, 2, 3), 5353, 7, data), false, 1},
        {"host loopback allowed", {"net.allow_host_loopback", "1"}, udpDatagram(ip(127, 0, 0, 1), 5353, 7, data), true, -1},
        {"a subnet address that is no alias", {}, udpDatagram(ip(172, 20, 51, 9), 5353, 53, data), false, -1},
        {"an alias on another port", {}, udpDatagram(ip(172, 20, 51, 254), 5353, 54, data), false, -1},
    };
    for (const Case& c : cases) {
        Net n(c.options);
        introduce(n);
        n.input(c.frame);
        // Three things can mean nothing was relayed: no socket was opened, the socket was opened
        // and deleted again, which leaves a null entry, or it is open but nothing was sent through
        // it. The order of the tests keeps the null entry from being followed.
        const bool sent = !n.world.sockets.empty() && n.world.sockets[0] && !n.world.sockets[0]->sent.empty();
        EXPECT_EQ(sent, c.relayed) << c.what;
        if (sent) {
            EXPECT_EQ(n.world.sockets[0]->sent[0].data, data) << c.what;
        }
        const std::vector<Bytes> out = n.take();
        ASSERT_EQ(out.size(), c.icmpCode < 0 ? 0u : 1u) << c.what;
        if (c.icmpCode >= 0) {
            const Bytes d = datagramOf(out[0]);
            EXPECT_EQ(d[20], 3) << c.what;
            EXPECT_EQ(d[21], c.icmpCode) << c.what;
        }
    }
}

TEST(UserNetUdp, AFlowSharesOneSocketTakesRepliesOnlyFromItsPeersAndEndsWhenIdle)
{
    Net n({"udp.max_flows", "2"});
    introduce(n);
    n.input(udpDatagram(ip(192, 0, 2, 1), 5353, 7, {1}));
    n.input(udpDatagram(ip(198, 51, 100, 2), 5353, 9, {2}));
    ASSERT_EQ(n.world.sockets.size(), 1u) << "one guest port, one host socket";
    FakeUdp* s = n.world.sockets[0];
    EXPECT_EQ(s->sent.size(), 2u);
    // An empty datagram is passed on like any other.
    s->incoming = {{ip(192, 0, 2, 1), 7, {'a'}}, {ip(203, 0, 113, 5), 7, {'x'}}, {ip(198, 51, 100, 2), 9, {'b'}},
                   {ip(192, 0, 2, 1), 7, {}}};
    // Five calls for four datagrams also let the flow find its socket empty, where receive_from()
    // returns -1. The empty datagram returns 0 instead, so the two results must not be treated
    // alike. The stranger's datagram is taken in and dropped, which leaves three frames.
    for (int i = 0; i < 5; ++i)
        s->receiver->on_readable(false);
    std::vector<Bytes> out = n.take();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(udpOf(out[0]).source, ip(192, 0, 2, 1));
    EXPECT_EQ(udpOf(out[1]).source, ip(198, 51, 100, 2));
    const UdpReply empty = udpOf(out[2]);
    EXPECT_EQ(empty.source, ip(192, 0, 2, 1));
    EXPECT_TRUE(empty.data.empty());

    // The limit of two flows: a third guest port is refused.
    n.input(udpDatagram(ip(192, 0, 2, 1), 5354, 7, {3}));
    // Guest ports 5353 and 5354 already fill the limit of two. The refusal reaches the guest as an
    // ICMP unreachable, and the existing flows stay as they are.
    n.input(udpDatagram(ip(192, 0, 2, 1), 5355, 7, {4}));
    EXPECT_EQ(n.stack.udp_layer->flows(), 2u);
    out = n.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(datagramOf(out[0])[20], 3);

    uint64_t deadline = 0;
    ASSERT_TRUE(s->receiver->next_timer(deadline));
    EXPECT_EQ(deadline, n.world.clock + 300000);
    // The timer is called directly, with the clock unchanged, and the flow only queues itself for
    // deletion. Queuing it twice would free it twice when the queue is emptied. Until then the
    // receiver is still alive, which makes the second call legal.
    s->receiver->on_timer();
    s->receiver->on_timer();  // asked twice, deleted once
    n.stack.empty_deferred_deletion();
    EXPECT_EQ(n.world.sockets[0], nullptr) << "the host socket is closed with its flow";
    EXPECT_EQ(n.stack.udp_layer->flows(), 1u);
}

// One guest port speaking to more peers than a flow keeps (a resolver or time client trying
// server after server, a scan): each peer's reply comes back while it is among the last the
// flow spoke to, and only a peer long unused is forgotten.
TEST(UserNetUdp, AFlowSpeakingToManyPeersHearsFromTheOnesItSpokeToLast)
{
    Net n;
    introduce(n);
    const uint16_t kPeers = 300;
    for (uint16_t p = 1; p <= kPeers; ++p)
        n.input(udpDatagram(ip(192, 0, 2, 1), 5353, p, {static_cast<uint8_t>(p)}));
    // Before this send, the last 256 peers are ports 45 to 300. Speaking to port 2 again puts it
    // back among them and pushes out port 45, so the table below needs both the newest entry and
    // the exact edge to be right.
    n.input(udpDatagram(ip(192, 0, 2, 1), 5353, 2, {2}));  // an early peer spoken to again
    ASSERT_EQ(n.world.sockets.size(), 1u);
    FakeUdp* s = n.world.sockets[0];
    ASSERT_EQ(s->sent.size(), kPeers + 1u);
    struct Case
    {
        uint16_t port;
        bool heard;
    };
    // Kept: the last 256 spoken to, that is port 2 and ports 46 to 300.
    const Case cases[] = {{kPeers, true}, {46, true}, {2, true}, {1, false}, {45, false}, {3, false}};
    for (const Case& c : cases) {
        // Each case replaces the queue with one reply that differs only in its source port. The
        // address is the same for all peers, so a stack that compared addresses alone would
        // wrongly let the forgotten ports through.
        s->incoming = {{ip(192, 0, 2, 1), c.port, {'r'}}};
        s->receiver->on_readable(false);
        const std::vector<Bytes> out = n.take();
        ASSERT_EQ(out.size(), c.heard ? 1u : 0u) << "a reply from port " << c.port;
        if (c.heard) {
            EXPECT_EQ(udpOf(out[0]).sourcePort, c.port);
        }
    }
}

} // namespace

namespace {

Bytes tcpSegment(uint32_t destination, uint16_t port, uint32_t sequence, uint32_t acknowledgement, uint8_t flags,
                 const Bytes& data, bool badChecksum = false)
{
    TcpHeader h;
    h.sourcePort = 40000;
    h.destinationPort = port;
    h.sequence = sequence;
    h.acknowledgement = acknowledgement;
    h.flags = flags;
    Bytes t = tcp(kGuest, destination, h, data);
    // Byte 17 is the low half of the TCP checksum field. It is changed after the segment is
    // complete and before the IP header is built, so the IP header's own checksum stays right.
    t[17] ^= badChecksum ? 1 : 0;
    Datagram d;
    d.destination = destination;
    d.protocol = 6;
    return toStack(ipv4(d, t));
}

TEST(UserNetTcp, WithoutARelayEverySegmentButAResetIsAnsweredByAReset)
{
    struct Case
    {
        const char* what;
        Bytes frame;
        bool answered;
        uint32_t sequence, acknowledgement;
        uint8_t flags;
    };
    const uint32_t gw = ip(172, 20, 51, 254), outside = ip(93, 184, 216, 34);
    // A segment with an ACK is reset at the number it acknowledged, with RST alone. One without an
    // ACK gets sequence 0 and RST with ACK (0x14), acknowledging all it occupied: the SYN at 1000
    // gives 1001, and the FIN at 50 with two bytes gives 50 + 2 + 1 = 53. A reset is not answered,
    // so two sides cannot trade resets for ever.
    const Case cases[] = {
        {"SYN to the gateway's port 80", tcpSegment(gw, 80, 1000, 0, 0x02, {}), true, 0, 1001, 0x14},
        {"SYN outside", tcpSegment(outside, 443, 7, 0, 0x02, {}), true, 0, 8, 0x14},
        {"data with ACK", tcpSegment(outside, 443, 50, 9000, 0x18, {1, 2, 3}), true, 9000, 0, 0x04},
        {"FIN without ACK", tcpSegment(outside, 443, 50, 0, 0x01, {1, 2}), true, 0, 53, 0x14},
        {"a reset", tcpSegment(outside, 443, 50, 0, 0x04, {}), false, 0, 0, 0},
        {"a wrong checksum", tcpSegment(gw, 80, 1000, 0, 0x02, {}, true), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Net n;
        introduce(n);
        n.input(c.frame);
        const std::vector<Bytes> out = n.take();
        ASSERT_EQ(out.size(), c.answered ? 1u : 0u) << c.what;
        if (!c.answered)
            continue;
        const Bytes d = datagramOf(out[0]);
        EXPECT_EQ(d[9], 6) << c.what;
        // The reset must seem to come from the address the guest wrote to. That is the destination
        // field at offset 16 of the original datagram, which begins 14 bytes into the frame.
        EXPECT_EQ(get32(d, 12), get32(Bytes(c.frame.begin() + 14, c.frame.end()), 16)) << c.what;
        const Bytes t(d.begin() + 20, d.end());
        EXPECT_EQ(fold(sumWords(t.data(), t.size(), pseudoSum(get32(d, 12), get32(d, 16), 6, t.size()))), 0)
            << c.what << ": TCP checksum";
        EXPECT_EQ(get16(t, 2), 40000u) << c.what;
        EXPECT_EQ(get32(t, 4), c.sequence) << c.what;
        EXPECT_EQ(get32(t, 8), c.acknowledgement) << c.what;
        EXPECT_EQ(t[13], c.flags) << c.what;
    }
}

} // namespace

namespace {

// A guest segment from 172.20.51.9:40000 with a chosen window and option bytes.
Bytes guestSegment(uint32_t destination, uint16_t sourcePort, uint16_t port, uint32_t sequence, uint32_t ack,
                   uint8_t flags, const Bytes& data = {}, uint16_t window = 65535, const Bytes& options = {})
{
    // TcpHeader is filled by position, so the order of these values must follow its fields.
    // Options used by the tests are four bytes long, a whole header word, because the TCP header
    // length is counted in words of that size.
    const Bytes t = tcp(kGuest, destination, TcpHeader{sourcePort, port, sequence, ack, flags, window, options}, data);
    Datagram d;
    d.destination = destination;
    d.protocol = 6;
    return toStack(ipv4(d, t));
}

struct Seg
{
    uint32_t source, sequence, ack;
    uint8_t flags;
    uint16_t window;
    Bytes options, data;
};

// Non-TCP datagrams are left out, so a test that counts segments is not disturbed by ICMP, though
// datagramOf() still checks their addresses and IP headers.
std::vector<Seg> segments(const std::vector<Bytes>& frames)
{
    std::vector<Seg> out;
    for (const Bytes& f : frames) {
        const Bytes d = datagramOf(f);
        if (d[9] != 6)
            continue;
        const Bytes t(d.begin() + 20, d.end());
        // The upper half of byte 12 counts 32-bit words: 5 means 20 bytes and no options, 7 means
        // 28 bytes with 8 of options. The data begins there and not at a fixed 20.
        const size_t header = (t[12] >> 4) * 4;
        out.push_back(Seg{get32(d, 12), get32(t, 4), get32(t, 8), t[13], static_cast<uint16_t>(get16(t, 14)),
                          Bytes(t.begin() + 20, t.begin() + header), Bytes(t.begin() + header, t.end())});
    }
    return out;
}

// What the world's loop does for one receiver at the fake clock.
void tick(Net& n, socket_callback_receiver& r)
{
    uint64_t deadline;
    // The order is timer, write, read. Each later step asks again whether the receiver has queued
    // itself for deletion, as an earlier callback may have ended it. The receiver may be freed in
    // the last line, so a caller that wants to tick again has to check first that it still exists.
    if (r.next_timer(deadline) && deadline <= n.world.clock)
        r.on_timer();
    if (!r.deletion_queued() && r.wants_write())
        r.on_writable();
    if (!r.deletion_queued() && r.wants_read())
        r.on_readable(false);
    n.stack.empty_deferred_deletion();
}

const uint32_t kOutside = ip(93, 184, 216, 34);

TEST(UserNetTcp, TheHandshakeWaitsForTheHostAndAFailedConnectIsToldAsTheHostSaidIt)
{
    struct Case
    {
        const char* what;
        int state;
        uint8_t flags;        // of the answer, 0: none
        bool icmp;            // the answer is a host-unreachable instead
    };
    const Case cases[] = {
        {"connected", host_tcp_socket::Connected, 0x12, false},
        {"refused", host_tcp_socket::Refused, 0x14, false},
        {"failed", host_tcp_socket::Failed, 0x14, false},
        {"unreachable", host_tcp_socket::Unreachable, 0, true},
        {"timed out", host_tcp_socket::TimedOut, 0, false},
    };
    for (const Case& c : cases) {
        Net n;
        n.world.tcpRelay = true;
        introduce(n);
        // The option bytes are a window scale of 2 and one byte of padding. The guest's window of
        // 4096 thus means 4096 << 2 = 16384 bytes, and this is the buffer size the host connect
        // should ask for.
        n.input(guestSegment(kOutside, 40000, 80, 5000, 0, 0x02, {}, 4096, {3, 3, 2, 1}));
        ASSERT_EQ(n.world.connects.size(), 1u) << c.what;
        FakeWorld::Connect& k = *n.world.connects[0];
        EXPECT_EQ(k.address, kOutside);
        EXPECT_EQ(k.port, 80);
        EXPECT_EQ(k.buffer, 4096u << 2) << "the SYN's scaled window";
        EXPECT_TRUE(n.take().empty()) << c.what << ": nothing before the host connect ends";
        // The state has to be set before the callback, since the stack learns the result by asking
        // the socket. Failed connections only queue their deletion, so the queue is emptied before
        // the test looks at gone.
        k.socket->st = c.state;
        k.receiver->on_connected();
        n.stack.empty_deferred_deletion();
        const std::vector<Bytes> out = n.take();
        if (c.icmp) {
            ASSERT_EQ(out.size(), 1u) << c.what;
            const Bytes d = datagramOf(out[0]);
            EXPECT_EQ(d[9], 1);
            EXPECT_EQ(d[20], 3);
            EXPECT_EQ(d[21], 1) << "host unreachable";
            EXPECT_EQ(get32(d, 12), ip(172, 20, 51, 254));
            // The quoted IP header starts after 20 bytes of outer header and 8 of ICMP, and its
            // destination field is 16 bytes further in. The guest needs it to find which of its
            // connections failed.
            EXPECT_EQ(get32(d, 28 + 16), kOutside) << "quoting the SYN";
        } else if (c.flags == 0) {
            EXPECT_TRUE(out.empty()) << c.what;
        } else {
            const std::vector<Seg> s = segments(out);
            ASSERT_EQ(s.size(), 1u) << c.what;
            EXPECT_EQ(s[0].flags, c.flags) << c.what;
            EXPECT_EQ(s[0].ack, 5001u) << c.what;
            EXPECT_EQ(s[0].source, kOutside) << c.what;
            if (c.flags == 0x12) {
                EXPECT_EQ(s[0].window, 32768u);
                // The options offer a segment size of 0x05B4 = 1460 and a window scale of 0, with
                // one zero byte to fill the word. With no scaling, the window field of later
                // segments can be read as a plain byte count.
                EXPECT_EQ(s[0].options, (Bytes{2, 4, 0x05, 0xB4, 3, 3, 0, 0}));
            } else {
                EXPECT_EQ(s[0].sequence, 0u) << c.what;
            }
        }
        EXPECT_EQ(k.gone, c.flags != 0x12) << c.what << ": a failed connection is deleted";
        EXPECT_EQ(n.stack.tcp_layer->connections(), c.flags == 0x12 ? 1u : 0u) << c.what;
    }
}

TEST(UserNetTcp, DnsToAnAliasConnectsToTheHostsServerWhileTheGuestSeesTheAlias)
{
    Net n;
    n.world.tcpRelay = true;
    introduce(n);
    uint32_t alias = 0;
    ASSERT_TRUE(n.stack.ipv4.dns_alias_at(0, alias));
    n.input(guestSegment(alias, 40000, 53, 1, 0, 0x02));
    ASSERT_EQ(n.world.connects.size(), 1u);
    EXPECT_EQ(n.world.connects[0]->address, ip(10, 9, 9, 1));
    EXPECT_EQ(n.world.connects[0]->port, 53);
    n.world.connects[0]->socket->st = host_tcp_socket::Connected;
    n.world.connects[0]->receiver->on_connected();
    const std::vector<Seg> s = segments(n.take());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].source, alias);
    // The same alias on another port is refused.
    n.input(guestSegment(alias, 40001, 80, 1, 0, 0x02));
    const std::vector<Seg> r = segments(n.take());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].flags, 0x14);
}

// An established guest-opened connection; the guest's MSS 536 (no option), ISN 100.
struct Established
{
    Net n;
    FakeWorld::Connect* k = nullptr;
    uint32_t isn = 0;
    explicit Established(std::vector<std::string> options = {}) : n(std::move(options))
    {
        n.world.tcpRelay = true;
        introduce(n);
        n.input(guestSegment(kOutside, 40000, 80, 100, 0, 0x02));
        k = n.world.connects.at(0).get();
        k->socket->st = host_tcp_socket::Connected;
        k->receiver->on_connected();
        isn = segments(n.take()).at(0).sequence;
        n.input(guestSegment(kOutside, 40000, 80, 101, isn + 1, 0x10));
        n.take();
    }
    // An acknowledgement of 0 stands for isn + 1, meaning nothing from the host has been received
    // yet. The clock is not moved, but queued deletions are carried out, so gone is right as soon
    // as this returns.
    void guest(uint32_t sequence, uint8_t flags, const Bytes& data = {}, uint16_t window = 65535, uint32_t ack = 0)
    {
        n.input(guestSegment(kOutside, 40000, 80, sequence, ack ? ack : isn + 1, flags, data, window));
        n.stack.empty_deferred_deletion();
    }
    // Takes an absolute time and ticks once, so calling it again with the same value gives the
    // stack another round without time passing. The check on gone is needed because the receiver
    // is freed together with its connection.
    void at(uint64_t ms)
    {
        n.world.clock = ms;
        if (!k->gone)
            tick(n, *k->receiver);
    }
};

TEST(UserNetTcp, GuestDataGoesOutOnPushOrAfterTheForwardWaitAndIsAcknowledgedLateUnlessOutOfOrder)
{
    Established e;
    const uint64_t t0 = e.n.world.clock;
    e.guest(101, 0x10, {1, 2, 3});
    e.at(t0 + 7);
    EXPECT_TRUE(e.k->socket->written.empty()) << "unpushed data waits 8 ms";
    EXPECT_TRUE(e.n.take().empty()) << "the acknowledgement is delayed";
    e.at(t0 + 8);
    EXPECT_EQ(e.k->socket->written, (Bytes{1, 2, 3}));
    e.at(t0 + 18);
    std::vector<Seg> s = segments(e.n.take());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].ack, 104u) << "18 ms later";

    e.guest(104, 0x18, {4});
    e.at(t0 + 18);
    EXPECT_EQ(e.k->socket->written, (Bytes{1, 2, 3, 4})) << "pushed data goes at once";

    e.n.take();
    // The stack expects 105, so bytes 105 to 109 are missing. An immediate acknowledgement that
    // repeats 105 is what lets a sender notice the loss; a delayed one would slow its recovery.
    e.guest(110, 0x18, {9, 9});  // beyond a gap
    s = segments(e.n.take());
    ASSERT_EQ(s.size(), 1u) << "answered at once";
    EXPECT_EQ(s[0].ack, 105u);
    e.at(t0 + 100);
    EXPECT_EQ(e.k->socket->written, (Bytes{1, 2, 3, 4})) << "nothing past the gap";
}

TEST(UserNetTcp, HostDataIsSentInGuestSizedSegmentsAndAZeroWindowIsProbedEvery100ms)
{
    Established e;
    Bytes data(2000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    e.k->socket->incoming = data;
    const uint64_t t0 = e.n.world.clock;
    // The clock stands still for all ten rounds, so any segment sent here waited for neither a
    // timer nor an acknowledgement. 2000 bytes make three segments of 536 and one of 392, well
    // inside the initial window.
    for (int round = 0; round < 10; ++round)
        e.at(t0);
    std::vector<Seg> s = segments(e.n.take());
    Bytes got;
    for (const Seg& x : s) {
        EXPECT_LE(x.data.size(), 536u);
        EXPECT_EQ(x.sequence, e.isn + 1 + got.size());
        got.insert(got.end(), x.data.begin(), x.data.end());
    }
    EXPECT_EQ(got, data) << "all of it at once: the initial window is ten segments";
    // The guest takes the first 536 bytes and closes its window.
    e.guest(101, 0x10, {}, 0, e.isn + 1 + 536);
    e.n.take();
    for (uint64_t t = t0 + 1; t <= t0 + 350; ++t)
        e.at(t);
    s = segments(e.n.take());
    ASSERT_EQ(s.size(), 3u) << "probes at 100, 200 and 300 ms";
    for (const Seg& x : s)
        EXPECT_EQ(x.data.size(), 1u);
}

// Bytes the host sends the guest: a pattern that tells every offset apart.
Bytes hostStream(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

TEST(UserNetTcp, ALostSegmentIsSentAgainOnTheThirdDuplicateAcknowledgementAndOnlyIt)
{
    Established e;
    const Bytes data = hostStream(10 * 536);
    e.k->socket->incoming = data;
    const uint64_t t0 = e.n.world.clock;
    for (int round = 0; round < 10; ++round)
        e.at(t0);
    const std::vector<Seg> sent = segments(e.n.take());
    const uint32_t first = e.isn + 1;
    size_t covered = 0;
    for (const Seg& x : sent)
        covered += x.data.size();
    ASSERT_EQ(covered, data.size()) << "ten segments' worth in the initial window";
    ASSERT_GE(sent.size(), 3u);
    // The second segment is lost: the guest acknowledges the first, then every later one again.
    const uint32_t lost = sent[1].sequence;
    // This acknowledgement moves forward, so it does not count as a duplicate. The three in the
    // loop repeat its number with the same window and no data, as a receiver does when later
    // segments arrive past a hole.
    e.guest(101, 0x10, {}, 65535, lost);
    e.n.take();
    for (int dup = 1; dup <= 3; ++dup) {
        e.guest(101, 0x10, {}, 65535, lost);
        const std::vector<Seg> s = segments(e.n.take());
        if (dup < 3) {
            EXPECT_TRUE(s.empty()) << "duplicate " << dup;
            continue;
        }
        ASSERT_EQ(s.size(), 1u) << "the third duplicate, with no time gone by";
        EXPECT_EQ(s[0].sequence, lost);
        const size_t at = lost - first;
        EXPECT_EQ(s[0].data, Bytes(data.begin() + at, data.begin() + at + 536));
    }
    // The guest had the rest: everything is acknowledged and nothing else was sent again.
    e.guest(101, 0x10, {}, 65535, first + 10 * 536);
    for (const Seg& x : segments(e.n.take()))
        EXPECT_TRUE(x.data.empty()) << "sent again at " << x.sequence - first;
    e.k->socket->incoming = hostStream(536);
    e.at(t0 + 1);
    const std::vector<Seg> more = segments(e.n.take());
    ASSERT_EQ(more.size(), 1u) << "the stream goes on";
    EXPECT_EQ(more[0].sequence, first + 10 * 536);
}

TEST(UserNetTcp, TheRetransmissionTimeoutFollowsTheMeasuredRoundTrip)
{
    // Round trips of 0 (the handshake, at one instant) and then 300, 700 and 300 ms; the
    // timeout against RFC 6298's formulas worked in floating point.
    double srtt = 0, rttvar = 0;
    bool first = true;
    auto sample = [&](double r) {
        if (first) {
            srtt = r, rttvar = r / 2, first = false;
        } else {
            // The variation must be updated first, as it uses the old average. For the second
            // sample, 300 ms after 0, it becomes 0.25 * 300 = 75 and the average then 0.125 * 300
            // = 37.5. In the other order the difference would be taken from the new average and
            // come out too small.
            rttvar = 0.75 * rttvar + 0.25 * std::fabs(srtt - r);
            srtt = 0.875 * srtt + 0.125 * r;
        }
    };
    sample(0);
    Established e;
    uint64_t t = e.n.world.clock;
    uint32_t next = e.isn + 1;
    for (double r : {300.0, 700.0, 300.0}) {
        e.k->socket->incoming = hostStream(100);
        e.at(t);
        ASSERT_EQ(segments(e.n.take()).size(), 1u);
        next += 100;
        t += static_cast<uint64_t>(r);
        // The clock is set without a tick, so the acknowledgement arrives exactly r ms after the
        // data was sent. A tick here could let the retransmission timer fire first and spoil the
        // measurement.
        e.n.world.clock = t;
        e.guest(101, 0x10, {}, 65535, next);
        sample(r);
    }
    // After the four samples the average is about 142.8 and the variation about 211.3, so the
    // timeout is about 142.8 + 845.3 = 988 ms. The floors of 200 ms and 1 ms do not take effect
    // with these numbers.
    const double rto = std::max(200.0, srtt + std::max(1.0, 4 * rttvar));
    e.k->socket->incoming = hostStream(100);
    e.at(t);
    ASSERT_EQ(segments(e.n.take()).size(), 1u);
    std::vector<uint64_t> resentAt;
    // The resends are due at 1 and 3 timeouts, since the wait doubles after the first. The next
    // would come at 7, beyond the 4 watched here, so exactly two are expected.
    for (uint64_t u = t + 1; u <= t + 4 * static_cast<uint64_t>(rto); ++u) {
        e.at(u);
        for (const Seg& x : segments(e.n.take()))
            if (!x.data.empty())
                resentAt.push_back(u - t);
    }
    ASSERT_EQ(resentAt.size(), 2u) << "after the timeout and after twice that";
    EXPECT_NEAR(static_cast<double>(resentAt[0]), rto, 2.0) << "not the fixed 3 s";
    EXPECT_NEAR(static_cast<double>(resentAt[1]), 3 * rto, 4.0) << "backed off";
}

TEST(UserNetTcp, GuestDataIsAcknowledgedAtLeastEverySecondSegmentAndForwardedWithoutWaiting)
{
    Established e;
    const uint64_t t0 = e.n.world.clock;
    const Bytes a(536, 1), b(536, 2);
    e.guest(101, 0x10, a);
    EXPECT_TRUE(e.n.take().empty()) << "one segment: the acknowledgement may wait";
    e.guest(101 + 536, 0x10, b);
    const std::vector<Seg> s = segments(e.n.take());
    ASSERT_EQ(s.size(), 1u) << "the second full segment is acknowledged at once";
    EXPECT_EQ(s[0].ack, 101u + 2 * 536);
    // The clock has not moved, so the forward wait of 8 ms cannot have ended and neither segment
    // was pushed. Having two full segments queued must be reason enough to write to the host.
    e.at(t0);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(e.k->socket->written, both) << "two segments' worth goes to the host without the forward wait";
}

// The guest's bytes at stream offsets [from, to): a pattern that tells every offset apart.
Bytes guestStream(size_t from, size_t to)
{
    Bytes b;
    for (size_t i = from; i < to; ++i)
        b.push_back(static_cast<uint8_t>(i * 11 + i / 253 + 5));
    return b;
}

TEST(UserNetTcp, GuestDataPastAHoleIsKeptAndGoesToTheHostInOrderWhenTheHoleFills)
{
    Established e;
    const uint32_t base = 101;
    auto piece = [&](int i, uint8_t flags = 0x10) { e.guest(base + i * 536, flags, guestStream(i * 536, (i + 1) * 536)); };
    piece(0);
    e.n.take();
    // The second segment is lost; the rest, one of them twice, arrive.
    for (int i : {2, 3, 3, 5, 4}) {
        piece(i, i == 5 ? 0x18 : 0x10);
        const std::vector<Seg> s = segments(e.n.take());
        ASSERT_EQ(s.size(), 1u) << "segment " << i << " past the hole is answered at once";
        EXPECT_EQ(s[0].ack, base + 536) << "with the byte the hole starts at";
        // The first 536 bytes are still queued for the host, since no tick has run.
        // Acknowledgement plus window thus gives the same right edge as before any data, 101 +
        // 32768. Kept pieces must not shrink the window a second time, as they lie inside what was
        // already promised.
        EXPECT_EQ(s[0].window, 32768u - 536) << "the window's right edge stays where it was";
    }
    e.at(e.n.world.clock + 100);
    EXPECT_EQ(e.k->socket->written, guestStream(0, 536)) << "nothing past the hole goes to the host";
    e.n.take();

    piece(1);
    std::vector<Seg> s = segments(e.n.take());
    ASSERT_EQ(s.size(), 1u) << "the segment filling the hole is acknowledged at once";
    // The acknowledgement jumps from 101 + 536 to 101 + 3216, over the filled hole and the four
    // kept pieces. The piece that came twice must count only once.
    EXPECT_EQ(s[0].ack, base + 6 * 536) << "with all that was kept";
    e.at(e.n.world.clock + 100);
    EXPECT_EQ(e.k->socket->written, guestStream(0, 6 * 536)) << "whole and in order";
    e.n.take();

    // The stream goes on in order, acknowledged late again.
    piece(6);
    EXPECT_TRUE(e.n.take().empty());
    e.at(e.n.world.clock + 100);
    EXPECT_EQ(e.k->socket->written, guestStream(0, 7 * 536));
}

TEST(UserNetTcp, KeptDataStaysInsideTheAnnouncedWindowAndAFinPastAHoleWaitsForIt)
{
    // A 2048-byte queue: the window announced after the first 100 bytes is 1948.
    struct Case
    {
        const char* what;
        uint32_t from, to;  // the segment past the hole, as stream offsets
        uint8_t flags;
        uint32_t acked;     // the stream offset acknowledged once [100, 300) fills the hole
        bool shut;          // the host's side is closed after the data
    };
    // The right edge is at offset 2048. The segment from 1800 is cut there and still has a hole
    // before it, so the acknowledgement stops at 300. A FIN takes one sequence number after the
    // data, which gives 901 and 301, and it may count only once everything before it has arrived.
    const Case cases[] = {
        {"inside the window", 300, 900, 0x10, 900, false},
        {"across the right edge: the part inside is kept", 1800, 2200, 0x10, 300, false},
        {"wholly past the right edge", 2048, 2100, 0x10, 300, false},
        {"a FIN on the kept segment", 300, 900, 0x11, 901, true},
        {"a FIN alone past the hole", 300, 300, 0x11, 301, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Established e({"tcp.send_buffer", "2048"});
        const uint32_t base = 101;
        e.guest(base, 0x10, guestStream(0, 100));
        e.n.take();
        e.guest(base + c.from, c.flags, guestStream(c.from, c.to));
        e.n.take();
        e.guest(base + 100, 0x18, guestStream(100, 300));
        e.at(e.n.world.clock + 100);
        const std::vector<Seg> s = segments(e.n.take());
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.back().ack, base + c.acked);
        // Takes the FIN's own sequence number out again, as it is no byte of data: min(901, 900) =
        // 900. Without this the expected stream would be one byte too long in the FIN cases.
        const uint32_t data = std::min<uint32_t>(c.acked, c.to);
        EXPECT_EQ(e.k->socket->written, guestStream(0, std::max<uint32_t>(data, 300)));
        EXPECT_EQ(e.k->socket->shut, c.shut);
    }
    {
        SCOPED_TRACE("the cross-edge segment keeps exactly the bytes up to the edge");
        Established e({"tcp.send_buffer", "2048"});
        e.guest(101, 0x10, guestStream(0, 100));
        e.guest(101 + 300, 0x10, guestStream(300, 2200));
        e.guest(101 + 100, 0x18, guestStream(100, 300));
        e.at(e.n.world.clock + 100);
        EXPECT_EQ(segments(e.n.take()).back().ack, 101u + 2048) << "the announced right edge";
        EXPECT_EQ(e.k->socket->written, guestStream(0, 2048));
    }
}

TEST(UserNetTcp, OnlySoManySeparatePiecesAreKeptPastHoles)
{
    // Single bytes with a gap between each: the 64 first are kept, the rest answered and let go.
    Established e;
    const Bytes stream = guestStream(0, 400);
    // Sends single bytes at offsets 2, 4 and so on to 140, which is 70 pieces that cannot be
    // merged because the odd bytes are missing. The 64th piece is at offset 2 * 64 = 128, so that
    // is the last one there is room for.
    for (uint32_t at = 2; at <= 2 * 70; at += 2)
        e.guest(101 + at, 0x10, Bytes{stream[at]});
    e.n.take();
    // Fills offsets 0 to 127, covering most of the kept bytes a second time. The stream then joins
    // the kept byte at 128, so the acknowledgement reaches 129. The next byte alone moves it to
    // 130 and no further, which shows that the piece at 130 was let go.
    e.guest(101, 0x18, Bytes(stream.begin(), stream.begin() + 128));
    std::vector<Seg> s = segments(e.n.take());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].ack, 101u + 129) << "the 64 pieces up to offset 128 were kept";
    e.guest(101 + 129, 0x18, Bytes{stream[129]});
    e.at(e.n.world.clock + 100);
    s = segments(e.n.take());
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back().ack, 101u + 130) << "the piece at 130 was not";
    EXPECT_EQ(e.k->socket->written, Bytes(stream.begin(), stream.begin() + 130));
}

TEST(UserNetTcp, AnUploadIsAcknowledgedOncePerTwoSegmentsAndAClosingWindowIsReopenedAtOnce)
{
    {
        SCOPED_TRACE("a wide window: the writes to the host add no frames");
        Established e;
        size_t frames = 0;
        for (int i = 0; i < 40; ++i) {
            e.guest(101 + i * 536, 0x10, guestStream(i * 536, (i + 1) * 536));
            if (i % 2 == 1)
                e.at(e.n.world.clock);  // the host takes what is queued
            for (const Seg& x : segments(e.n.take())) {
                EXPECT_EQ(x.ack, 101u + (i + 1) * 536);
                ++frames;
            }
        }
        // Forty segments allow one acknowledgement per pair. The host empties the queue after each
        // pair, and a window update for each of those writes would double the count, so with a
        // wide window the stack has to keep them back.
        EXPECT_EQ(frames, 20u);
        EXPECT_EQ(e.k->socket->written, guestStream(0, 40 * 536));
    }
    {
        SCOPED_TRACE("a window the guest knows as nearly closed");
        Established e({"tcp.send_buffer", "2048"});
        for (int i = 0; i < 3; ++i)
            e.guest(101 + i * 536, 0x10, guestStream(i * 536, (i + 1) * 536));
        std::vector<Seg> s = segments(e.n.take());
        ASSERT_EQ(s.size(), 1u);
        // The second segment's acknowledgement offers 2048 - 1072 = 976 bytes, and the third
        // segment uses 536 of them, which leaves 440. That is less than one full segment, so the
        // guest might stop sending. This is why the stack must speak up as soon as the host takes
        // the data.
        EXPECT_EQ(s[0].window, 2048u - 2 * 536) << "the guest may send 440 bytes more";
        e.at(e.n.world.clock);
        s = segments(e.n.take());
        ASSERT_EQ(s.size(), 1u) << "the host took it all: the window is opened at once";
        EXPECT_EQ(s[0].ack, 101u + 3 * 536);
        EXPECT_EQ(s[0].window, 2048u);
    }
}

TEST(UserNetTcp, AForwardedConnectionTheGuestNeverAnswersRetriesItsSynThenEnds)
{
    Net n;
    introduce(n);
    bool gone = false;
    FakeTcp* socket = new FakeTcp;
    socket->st = host_tcp_socket::Connected;
    // This socket was not made by the world's connect, so there is no Connect record and a local
    // flag takes its place. Its state is already Connected, because here the host side came first
    // and it is the guest that has still to answer.
    socket->gone = &gone;
    const uint64_t t0 = n.world.clock;
    TCP::connection* c = n.stack.tcp_layer->accept(kGuest, ip(172, 20, 51, 253), 22, 50000, socket);
    ASSERT_NE(c, nullptr);
    c->transmit(0);
    std::vector<uint64_t> synAt;
    for (const Seg& s : segments(n.take()))
        if (s.flags == 0x02)
            synAt.push_back(0);
    // The step of 500 ms divides all the expected times, so each is seen exactly. The loop stops
    // as soon as the socket is gone, because the connection is then freed too and must not be
    // ticked again. The limit of 400 s only ends a run in which it is never deleted.
    for (uint64_t t = t0 + 500; t <= t0 + 400000 && !gone; t += 500) {
        n.world.clock = t;
        tick(n, *c);
        for (const Seg& s : segments(n.take()))
            if (s.flags == 0x02)
                synAt.push_back(t - t0);
        if (gone) {
            EXPECT_EQ(t - t0, 381000u) << "deleted 381 s after the first SYN";
        }
    }
    EXPECT_TRUE(gone);
    // The wait starts at 3 s and doubles: 3, 6, 12, 24, 48 and 96 s lead to the seventh SYN at 189
    // s. A last wait of 192 s gives the end at 381 s.
    EXPECT_EQ(synAt, (std::vector<uint64_t>{0, 3000, 9000, 21000, 45000, 93000, 189000}));
}

TEST(UserNetTcp, AHostPeerThatResetsTheConnectionResetsTheGuestAtItsNextSequence)
{
    for (bool dataFirst : {false, true}) {
        SCOPED_TRACE(dataFirst ? "after data" : "before any data");
        Established e;
        const uint64_t t0 = e.n.world.clock;
        uint32_t next = e.isn + 1;
        if (dataFirst) {
            e.k->socket->incoming = {1, 2, 3};
            e.at(t0);
            ASSERT_EQ(segments(e.n.take()).size(), 1u);
            next += 3;
        }
        // The two bytes are still waiting for the host when it fails, so they will never be
        // delivered. They are acknowledged all the same, and the reset carries 101 + 2 = 103. Its
        // sequence must be the next one the guest expects, or the guest would ignore the reset.
        e.guest(101, 0x10, {5, 6}, 65535, next);  // the guest's data waits for its push
        e.k->socket->broken = true;
        e.k->socket->st = host_tcp_socket::Failed;
        e.at(t0 + 1);
        std::vector<Seg> s = segments(e.n.take());
        ASSERT_EQ(s.size(), 1u) << "the guest is told";
        EXPECT_EQ(s[0].flags, 0x14);
        EXPECT_EQ(s[0].sequence, next);
        EXPECT_EQ(s[0].ack, 103u);
        EXPECT_TRUE(e.k->gone);
    }
}

TEST(UserNetTcp, AGuestFinWaitsForQueuedDataAndResetsOutsideTheWindowAreIgnored)
{
    Established e;
    const uint64_t t0 = e.n.world.clock;
    e.guest(101, 0x11, {7, 7});  // data and FIN, no push
    EXPECT_FALSE(e.k->socket->shut) << "data first";
    e.at(t0 + 8);
    EXPECT_EQ(e.k->socket->written, (Bytes{7, 7}));
    // Closing the host's sending side before the queue is written would cut off the last bytes.
    // The FIN arrives along with data that was not pushed, so the half-close has to wait out the
    // forward wait too.
    EXPECT_TRUE(e.k->socket->shut) << "then the half-close";
    std::vector<Seg> s = segments(e.n.take());
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back().ack, 104u) << "the FIN is acknowledged";

    e.guest(5000, 0x04);  // a reset far outside
    EXPECT_FALSE(e.k->gone);
    e.guest(104, 0x04);
    EXPECT_TRUE(e.k->gone) << "a reset at the expected number ends it";
}

// A connection both sides have closed waits out its close deadline holding neither its host
// socket nor the room its queues grew to while the stream ran.
TEST(UserNetTcp, AConnectionBothSidesHaveClosedGivesBackItsHostSocketAndItsQueues)
{
    Established e;
    const Bytes data = hostStream(40000);
    e.k->socket->incoming = data;
    // The fake reports the end only after its queue is drained, so all 40000 bytes are read before
    // the stack learns of it and sends its FIN.
    e.k->socket->ended = true;
    auto* c = dynamic_cast<TCP::connection*>(e.k->receiver);
    ASSERT_NE(c, nullptr);
    uint64_t t = e.n.world.clock;
    uint32_t next = e.isn + 1;
    bool fin = false;
    size_t grown = 0;
    Bytes got;
    // The guest takes what comes in order, the host's end too, acknowledging each round after
    // the first twenty (while the queue fills and grows).
    for (int round = 0; round < 400 && !fin; ++round) {
        e.at(++t);
        grown = std::max(grown, c->queueCapacity());
        for (const Seg& x : segments(e.n.take()))
            if (x.sequence == next) {
                got.insert(got.end(), x.data.begin(), x.data.end());
                next += static_cast<uint32_t>(x.data.size());
                if (x.flags & 0x01) {
                    next += 1;
                    fin = true;
                }
            }
        // Holding back acknowledgements at first makes data that has been sent stay in the queue
        // for a possible resend, so the queue has to grow. Without this pause it might be emptied
        // as fast as it fills, and the later check that the memory was given back would prove
        // nothing.
        if (round >= 20)
            e.guest(101, 0x10, {}, 65535, next);
    }
    ASSERT_TRUE(fin);
    EXPECT_EQ(got, data);
    ASSERT_GE(grown, 16384u) << "the stream grew the queue";
    EXPECT_FALSE(c->finished()) << "the guest's side is still open";
    EXPECT_FALSE(e.k->socket->released);
    e.guest(101, 0x11, {}, 65535, next);
    EXPECT_TRUE(e.k->socket->shut);
    ASSERT_FALSE(e.k->gone);
    EXPECT_TRUE(c->finished());
    EXPECT_TRUE(e.k->socket->released) << "the host socket is closed at once";
    EXPECT_LE(c->queueCapacity(), 512u) << "the queues are as a new connection's";
    // The guest's FIN sent again is still acknowledged while the connection waits.
    e.n.take();
    // The guest repeats its FIN when the acknowledgement was lost. The connection has to remain
    // for this case, although its host socket and queue memory are gone, and must answer with a
    // plain acknowledgement of 101 + 1 = 102.
    e.guest(101, 0x11, {}, 65535, next);
    const std::vector<Seg> s = segments(e.n.take());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].ack, 102u);
    EXPECT_EQ(s[0].flags, 0x10);
}

TEST(UserNetTcp, AnOptionListEndingInsideAnOptionDropsTheSegment)
{
    // The first list is whole: a segment size of 0x0500 = 1280. The second ends right after an
    // option kind that needs a length byte, and the third announces 10 bytes with only 4 present.
    // Reading on in either would go past the options into the data.
    for (const Bytes& options : {Bytes{2, 4, 5, 0}, Bytes{1, 1, 1, 3}, Bytes{8, 10, 0, 0}}) {
        Net n;
        n.world.tcpRelay = true;
        introduce(n);
        n.input(guestSegment(kOutside, 40000, 80, 1, 0, 0x02, {}, 65535, options));
        const bool cut = options[0] != 2;
        EXPECT_EQ(n.world.connects.size(), cut ? 0u : 1u) << int(options[0]);
        // Silent in all three cases, for different reasons. The damaged segments are dropped
        // without even a reset, and the good SYN is still waiting for the host connect to finish.
        EXPECT_TRUE(n.take().empty());
    }
}

} // namespace

namespace {

// The stack's sums against the one written byte by byte for the tests: every length up to a
// few words and long ones, at every alignment, over bytes that make the folding carry (all
// ones), none at all (zeros) and a mixed pattern.
TEST(UserNetPacket, ChecksumsAgreeWithAByteWiseSumAtEveryLengthAndAlignment)
{
    struct Fill
    {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything.
        uint8_t (*byte)(size_t);
    };
    const Fill fills[] = {
        {"mixed", [](size_t i) { return static_cast<uint8_t>(i * 151 + (i >> 7) * 31 + 7); }},
        {"all ones", [](size_t) { return static_cast<uint8_t>(0xFF); }},
        {"zeros", [](size_t) { return static_cast<uint8_t>(0); }},
    };
    // Lengths 0 to 40 meet each possible remainder after whole words of 2, 4, 8 or 16 bytes, which
    // is where a sum done in wide steps is likely to go wrong. The long ones include odd sizes and
    // the greatest IPv4 length, where the most carries pile up.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 40; ++n)
        lengths.push_back(n);
    for (size_t n : {1499u, 1500u, 65495u, 65535u})
        lengths.push_back(n);
    for (const Fill& f : fills) {
        // The 8 spare bytes leave room for the longest length at the highest start, 65535 + 3, so
        // no read leaves the buffer.
        Bytes buffer(65535 + 8);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = f.byte(i);
        for (size_t n : lengths)
            for (size_t at = 0; at < 4; ++at) {
                const uint8_t* p = buffer.data() + at;
                const int32_t length = static_cast<int32_t>(n);
                ASSERT_EQ(internet_checksum(p, length, length), sum16(p, n)) << f.what << " " << n << " at " << at;
                // The pseudo-header adds two addresses, the protocol number 6 and the length to
                // the sum, so this checks more than the plain sum does, even at length 0. The
                // second address has a half of 0xFFFF, which helps to force a carry.
                ASSERT_EQ(pseudo_header_checksum(0xAC143309, 0xFFFF0001, 6, p, length),
                          fold(sumWords(p, n, pseudoSum(0xAC143309, 0xFFFF0001, 6, n))))
                    << f.what << " " << n << " at " << at;
            }
    }
}

} // namespace
