// The host bridge on a real TAP interface whose far end is the host kernel's own network stack:
// the kernel answers ARP and ping sent from the device end, a stop while the worker waits in a
// read returns at once, a restart reads again, the state port drives the worker, and a frame the
// host refuses is reported. host_bridge_tap_test.sh makes the interface (10.0.0.1/24) in a
// network namespace of its own and names it in KT_TAP_INTERFACE; without it the cases skip.
#include "device_test_support.h"

#include "peripherals/network/host_bridge.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>

namespace {

using Bytes = std::vector<uint8_t>;
using timertest::runUntil;

const uint8_t kDeviceMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
const uint8_t kDeviceIp[4] = {10, 0, 0, 2};
const uint8_t kHostIp[4] = {10, 0, 0, 1};

std::string tapName()
{
    const char* name = std::getenv("KT_TAP_INTERFACE");
    return name ? name : "";
}

#define SKIP_WITHOUT_TAP()                                                                                             \
    if (tapName().empty())                                                                                             \
    GTEST_SKIP() << "needs a TAP interface: run by host_bridge_tap_test.sh as root (ctest: host_bridge_tap)"

uint16_t checksum(const uint8_t* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += p[i] << 8 | p[i + 1];
    if (n & 1)
        sum += p[n - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

Bytes ethernet(const uint8_t* destination, uint16_t type, const Bytes& payload)
{
    Bytes f(destination, destination + 6);
    f.insert(f.end(), kDeviceMac, kDeviceMac + 6);
    f.push_back(static_cast<uint8_t>(type >> 8));
    f.push_back(static_cast<uint8_t>(type));
    f.insert(f.end(), payload.begin(), payload.end());
    if (f.size() < 60)
        f.resize(60, 0);
    return f;
}

Bytes arp(uint16_t op, const uint8_t* targetMac, const uint8_t* targetIp)
{
    Bytes a = {0, 1, 8, 0, 6, 4, 0, static_cast<uint8_t>(op)};
    a.insert(a.end(), kDeviceMac, kDeviceMac + 6);
    a.insert(a.end(), kDeviceIp, kDeviceIp + 4);
    a.insert(a.end(), targetMac, targetMac + 6);
    a.insert(a.end(), targetIp, targetIp + 4);
    return a;
}

Bytes echoRequest(const uint8_t* hostMac, uint16_t sequence)
{
    Bytes icmp = {8, 0, 0, 0, 0x4B, 0x54, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
    for (int i = 0; i < 56; ++i)
        icmp.push_back(static_cast<uint8_t>(i * 3 + sequence));
    put16(icmp, 2, checksum(icmp.data(), icmp.size()));
    Bytes ip = {0x45, 0, 0, 0, 0, 1, 0x40, 0, 64, 1, 0, 0};
    ip.insert(ip.end(), kDeviceIp, kDeviceIp + 4);
    ip.insert(ip.end(), kHostIp, kHostIp + 4);
    put16(ip, 2, static_cast<uint16_t>(20 + icmp.size()));
    put16(ip, 10, checksum(ip.data(), 20));
    ip.insert(ip.end(), icmp.begin(), icmp.end());
    return ethernet(hostMac, 0x0800, ip);
}

// The device end: answers the kernel's ARP questions for its address and keeps everything else.
struct Device
{
    VirtualEthernet port;
    std::vector<Bytes> received;
    Device() { port.sendToMaster.bindBehaviour<&Device::receive>(this); }
    void send(const Bytes& f)
    {
        EthernetFrame frame(f.data(), static_cast<int32_t>(f.size()));
        port.sendToSlave(&frame);
    }
    void receive(EthernetFrame* f)
    {
        Bytes b(f->data, f->data + f->length);
        if (b.size() >= 42 && b[12] == 0x08 && b[13] == 0x06 && b[21] == 1 && std::memcmp(&b[38], kDeviceIp, 4) == 0) {
            send(ethernet(&b[6], 0x0806, arp(2, &b[22], &b[28])));
            return;
        }
        received.push_back(b);
    }
    // The first frame received that passes the test, removed from the list.
    bool take(const std::function<bool(const Bytes&)>& test, Bytes& out)
    {
        for (auto it = received.begin(); it != received.end(); ++it)
            if (test(*it)) {
                out = *it;
                received.erase(it);
                return true;
            }
        return false;
    }
};

// A datagram to the device's address: the kernel asks for it by ARP on the interface.
void provokeFrame()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    std::memcpy(&to.sin_addr, kDeviceIp, 4);
    if (fd >= 0) {
        (void)::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
    }
}

struct TapBridge
{
    std::unique_ptr<HostBridgeComponent> bridge;
    std::unique_ptr<devicetest::MessageLog> log;
    Device device;

    TapBridge()
    {
        devicetest::context();
        const mn::Params params = {{"interfaceName", tapName()}};
        mn::ComponentFactory* f = HostBridge_GetFactory();
        bridge.reset(static_cast<HostBridgeComponent*>(f->instantiate("top.hostbridge", devicetest::context(), params)));
        f->release();
        log.reset(new devicetest::MessageLog(*bridge));
        device.port.connect(bridge->findPort("eth"));
        bridge->controlPort().configure(params);
        bridge->controlPort().init();
    }
    void write(uint64_t v) { bridge->state.setValue(v); }
    uint64_t read(uint64_t selector)
    {
        write(selector);
        return bridge->state.getValue();
    }
    void start()
    {
        write(1);
        write(2);
    }
    // Asks the kernel for its MAC address by ARP, asking again every half second as a network
    // stack does: until the kernel has brought the new interface's transmit queue up (which can
    // take a while on a loaded host), it drops its replies. It asks as long as the test program
    // may run.
    Bytes resolveHost()
    {
        const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, none[6] = {};
        Bytes reply;
        bool answered = false;
        while (!answered && kt_test::WithinProgramBound()) {
            device.send(ethernet(broadcast, 0x0806, arp(1, none, kHostIp)));
            answered = runUntil(
                [&] {
                    return device.take(
                        [](const Bytes& b) {
                            return b.size() >= 42 && b[12] == 0x08 && b[13] == 0x06 && b[21] == 2 &&
                                   std::memcmp(&b[28], kHostIp, 4) == 0 && std::memcmp(&b[32], kDeviceMac, 6) == 0 &&
                                   std::memcmp(&b[0], kDeviceMac, 6) == 0;
                        },
                        reply);
                },
                0.5);
        }
        EXPECT_TRUE(answered) << "no ARP reply";
        return reply.size() >= 28 ? Bytes(reply.begin() + 22, reply.begin() + 28) : Bytes();
    }
    // Pings the kernel and checks its reply; false when none came.
    bool ping(const Bytes& hostMac, uint16_t sequence)
    {
        const Bytes request = echoRequest(hostMac.data(), sequence);
        device.send(request);
        Bytes reply;
        const bool got = runUntil(
            [&] {
                return device.take(
                    [&](const Bytes& b) {
                        return b.size() >= 42 && b[12] == 0x08 && b[13] == 0x00 && b[23] == 1 && b[34] == 0 &&
                               b[40] == (sequence >> 8) && b[41] == (sequence & 0xFF);
                    },
                    reply);
            },
            20);
        if (!got)
            return false;
        EXPECT_EQ(checksum(&reply[14], 20), 0) << "IPv4 header checksum";
        const size_t icmpLength = (reply[16] << 8 | reply[17]) - 20u;
        EXPECT_EQ(checksum(&reply[34], icmpLength), 0) << "ICMP checksum";
        EXPECT_EQ(Bytes(reply.begin() + 42, reply.begin() + 34 + icmpLength),
                  Bytes(request.begin() + 42, request.begin() + 98))
            << "the echo carries the request's data";
        return true;
    }
};

TEST(HostBridgeTap, TheHostKernelAnswersArpAndPingFromTheDeviceEnd)
{
    SKIP_WITHOUT_TAP();
    TapBridge t;
    ASSERT_NE(t.bridge->backend(), nullptr) << t.log->all().size();
    EXPECT_EQ(t.read(1), 1u) << "opened, worker stopped";
    t.start();
    EXPECT_EQ(t.read(1), 2u);
    const Bytes hostMac = t.resolveHost();
    ASSERT_EQ(hostMac.size(), 6u);
    for (uint16_t sequence = 1; sequence <= 3; ++sequence)
        EXPECT_TRUE(t.ping(hostMac, sequence)) << sequence;
    EXPECT_TRUE(t.log->entries.empty());
}

TEST(HostBridgeTap, AStopWhileTheWorkerWaitsReturnsAtOnceAndARestartReadsAgain)
{
    SKIP_WITHOUT_TAP();
    TapBridge t;
    t.start();
    const Bytes hostMac = t.resolveHost();
    ASSERT_EQ(hostMac.size(), 6u);
    timertest::runUntil([] { return false; }, 0.1);  // the worker now waits inside its read
    // The namespace's kernel sends nothing of its own (no IPv6 there): a stop that waited for a
    // frame would wait for ever.
    auto stop = std::async(std::launch::async, [&t] {
        t.write(1);
        t.write(1);
    });
    if (stop.wait_for(kt_test::ProgramBoundLeft()) != std::future_status::ready) {
        ADD_FAILURE() << "the stop waited for a frame";
        provokeFrame();
    }
    stop.get();
    EXPECT_EQ(t.read(1), 1u);
    EXPECT_EQ(timertest::threadsNamedSettled("KY VEPBackend", 0), 0);
    t.start();
    EXPECT_TRUE(t.ping(hostMac, 9));
}

TEST(HostBridgeTap, TheStatePortDrivesTheTapBackend)
{
    SKIP_WITHOUT_TAP();
    TapBridge t;
    struct Case
    {
        std::vector<uint64_t> writes;
        int64_t readBack;  // -1: no read
        std::vector<std::string> messages;
    } cases[] = {
        {{2, 0}, -1, {}},  // the offload it already has: no reconfiguration
        {{2, 5}, -1, {"hostbridge: Reconfigure TAP '" + tapName() + "'"}},
        {{2}, 0, {}},      // the TAP backend keeps no offload
        {{3, 9}, -1, {"hostbridge: Ignore setting on state #3"}},
        {{1, 7}, -1, {"hostbridge: Ignore setting on state #1"}},
        {{3}, 0, {}},
        {{4}, 0, {}},
    };
    for (const Case& c : cases) {
        t.log->clear();
        for (uint64_t w : c.writes)
            t.write(w);
        if (c.readBack >= 0) {
            EXPECT_EQ(t.bridge->state.getValue(), static_cast<uint64_t>(c.readBack));
        }
        EXPECT_EQ(t.log->all(), c.messages) << c.writes[0];
    }
}

TEST(HostBridgeTap, FramesTheHostRefusesAreToldOnceWithTheTapAndTheReasonAndCountedAtTheEnd)
{
    SKIP_WITHOUT_TAP();
    const std::string tap = tapName();
    // Taken down, and then gone altogether (made again afterwards for the cases that follow).
    const std::string downs[] = {"ip link set dev " + tap + " down",
                                 "ip link delete " + tap};
    const std::string ups[] = {"ip link set dev " + tap + " up",
                               "ip tuntap add dev " + tap + " mode tap && ip addr add 10.0.0.1/24 dev " + tap +
                                   " && ip link set " + tap + " up"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(downs[k]);
        TapBridge t;
        t.start();
        ASSERT_EQ(std::system(downs[k].c_str()), 0);
        const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, none[6] = {};
        EXPECT_TRUE(t.device.port.canSend(60)) << "a TAP takes each frame at once: a device never waits";
        for (int i = 0; i < 120; ++i)
            t.device.send(ethernet(broadcast, 0x0806, arp(1, none, kHostIp)));
        std::vector<std::string> w = t.log->texts(devicetest::Warning);
        ASSERT_EQ(w.size(), 1u) << "the first loss alone, while it lasts";
        const std::string first = "hostbridge: A frame of 60 bytes the guest sent was lost: the TAP interface '" + tap +
                                  "' did not take it (";
        const std::string last = "); later losses are counted and told at the end of the run";
        ASSERT_EQ(w[0].substr(0, first.size()), first) << w[0];
        ASSERT_GT(w[0].size(), first.size() + last.size()) << w[0];
        EXPECT_EQ(w[0].substr(w[0].size() - last.size()), last) << "the host's reason between: " << w[0];
        EXPECT_EQ(w[0].find('\n'), std::string::npos) << "one line";
        ASSERT_EQ(std::system(ups[k].c_str()), 0);
        if (k == 0) {
            t.device.send(ethernet(broadcast, 0x0806, arp(1, none, kHostIp)));
            EXPECT_EQ(t.log->texts(devicetest::Warning).size(), 1u) << "frames that go again say nothing";
        }
        t.bridge->controlPort().terminate();
        w = t.log->texts(devicetest::Warning);
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[1], "hostbridge: 120 frames the guest sent (7200 bytes) were lost in all");
    }
}

} // namespace
