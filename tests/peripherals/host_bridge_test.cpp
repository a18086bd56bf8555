// The packet backend's worker and delivery on a real SystemC kernel (a fake host side queues the
// frames), and the host bridge's state protocol, warnings and debug view without a backend.
// host_bridge_tap_test.cpp runs the bridge against a real TAP interface.
#include "device_test_support.h"
#include "ipv4_frames.h"

#include "peripherals/network/host_bridge.h"
#include "peripherals/network/user_net.h"
#include "peripherals/network/vep_backend.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

using namespace ipv4frames;
using timertest::runUntil;
using timertest::threadsNamed;

// The device end of a frame port: records what the host side delivers and how often it said the
// device may send again.
struct Device
{
    VirtualEthernet port;
    std::vector<Bytes> received;
    int sendReadies = 0;
    Device()
    {
        port.sendToMaster.bindBehaviour<&Device::receive>(this);
        port.sendReady.bindBehaviour<&Device::mayGoOn>(this);
    }
    void receive(EthernetFrame* f) { received.emplace_back(f->data, f->data + f->length); }
    void mayGoOn() { ++sendReadies; }
};

// A host side the test feeds: poll waits until the test offers frames or wake() is called.
class FakeBackend : public VEPBackend
{
public:
    FakeBackend(mn::Component& bridge, VirtualEthernet& eth) : VEPBackend(devicetest::context(), bridge, eth, 3) {}
    ~FakeBackend() override { stop(); }

    // Takes up to sendCapacity frames, until the worker is told to take some away.
    bool sendFrame(const uint8_t* f, uint32_t n, uint32_t*) override
    {
        if (queuedToSend.load() >= sendCapacity)
            return false;
        ++queuedToSend;
        sent.emplace_back(f, f + n);
        return true;
    }
    bool hasSendRoom(uint32_t, bool plenty) override
    {
        return plenty ? queuedToSend.load() <= sendCapacity / 2 : queuedToSend.load() < sendCapacity;
    }
    void poll() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return woken || !offered.empty() || toTake != 0; });
        woken = false;
        while (!offered.empty()) {
            accepted.push_back(queueReceived(offered.front().data(), static_cast<uint32_t>(offered.front().size())));
            offered.pop_front();
        }
        if (toTake != 0) {
            queuedToSend -= toTake;
            toTake = 0;
            sendRoomMade();
        }
        ++polls;
        pollThread = std::this_thread::get_id();
    }
    // The worker takes n of the frames sent; waits (on the host only) until it has.
    void take(uint32_t n)
    {
        const uint32_t left = queuedToSend.load() - n;
        {
            std::lock_guard<std::mutex> lock(mutex);
            toTake = n;
            ready.notify_all();
        }
        while (queuedToSend.load() != left)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    void prepare() override
    {
        prepared.push_back(running());
    }
    void wake() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
        ready.notify_all();
    }
    void offer(const Bytes& b)
    {
        std::lock_guard<std::mutex> lock(mutex);
        offered.push_back(b);
        ready.notify_all();
    }
    // Waits (on the host only) until the worker has queued n frames.
    void waitAccepted(size_t n)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (accepted.size() >= n)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Bytes> offered;
    std::vector<bool> accepted;
    bool woken = false;
    int polls = 0;
    std::thread::id pollThread;
    std::vector<Bytes> sent;
    std::vector<bool> prepared;  // running() as prepare saw it
    uint32_t sendCapacity = 1u << 30;
    std::atomic<uint32_t> queuedToSend{0};
    uint32_t toTake = 0;
};

struct Bridge
{
    std::unique_ptr<HostBridgeComponent> bridge;
    std::unique_ptr<devicetest::MessageLog> log;
    Device device;

    explicit Bridge(mn::Params params = {}, const std::string& name = "top.hostbridge")
    {
        devicetest::context();
        mn::ComponentFactory* f = HostBridge_GetFactory();
        bridge.reset(static_cast<HostBridgeComponent*>(f->instantiate(name, devicetest::context(), params)));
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
};

Bytes numbered(uint8_t n, size_t length = 60)
{
    Bytes b(length, n);
    b[0] = 0xFF;
    return b;
}

TEST(VEPBackend, FramesFromTheWorkerReachTheDeviceInOrderOnTheSimulationThread)
{
    Bridge b;
    FakeBackend backend(*b.bridge, b.bridge->eth);
    backend.start();
    EXPECT_TRUE(backend.running());
    EXPECT_TRUE(runUntil([&] { return threadsNamed("KY VEPBackend") == 1; }, 10));
    for (uint8_t n = 1; n <= 50; ++n)
        backend.offer(numbered(n, 60 + n));
    ASSERT_TRUE(runUntil([&] { return b.device.received.size() == 50; }, 30));
    for (uint8_t n = 1; n <= 50; ++n)
        EXPECT_EQ(b.device.received[n - 1], numbered(n, 60 + n));
    backend.stop();
    // Read once the worker is joined: it writes the id at every poll.
    EXPECT_NE(backend.pollThread, std::this_thread::get_id());
    EXPECT_FALSE(backend.running());
    EXPECT_EQ(timertest::threadsNamedSettled("KY VEPBackend", 0), 0);
}

TEST(VEPBackend, FramesForAnUnboundDeviceAreDroppedSilently)
{
    devicetest::context();
    mn::Component bridge("top.lonely", devicetest::context());
    devicetest::MessageLog log(bridge);
    VirtualEthernet eth;  // nobody binds sendToMaster
    FakeBackend backend(bridge, eth);
    backend.start();
    backend.offer(numbered(1));
    backend.waitAccepted(1);
    timertest::runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(log.entries.empty());
}

TEST(VEPBackend, StopDiscardsQueuedFramesAndStartRunsPrepareOnAStoppedBackend)
{
    Bridge b;
    FakeBackend backend(*b.bridge, b.bridge->eth);
    backend.start();
    backend.offer(numbered(1));
    backend.waitAccepted(1);  // queued by the worker, not delivered: the kernel has not run
    EXPECT_EQ(backend.accepted, std::vector<bool>{true});
    backend.start();  // a restart: the old worker stops (discarding the frame) before prepare runs
    EXPECT_EQ(backend.prepared, (std::vector<bool>{false, false}));
    timertest::runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(b.device.received.empty()) << "the frame queued before the stop was delivered";
    backend.offer(numbered(2));
    ASSERT_TRUE(runUntil([&] { return b.device.received.size() == 1; }, 30));
    EXPECT_EQ(b.device.received[0], numbered(2));
    EXPECT_EQ(threadsNamed("KY VEPBackend"), 1);
}

// A device that found no room waits until the worker has made room for many frames, not for one
// (it would go on frame by frame, woken for each), and then hears it once, on its own thread.
TEST(VEPBackend, ADeviceThatFoundNoRoomToSendHearsOnceTheWorkerMadeRoomForMany)
{
    Bridge b;
    FakeBackend backend(*b.bridge, b.bridge->eth);
    backend.sendCapacity = 4;
    backend.start();
    const Bytes f = numbered(1);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(backend.sendRoom(60));
        ASSERT_TRUE(backend.sendFrame(f.data(), 60, nullptr));
    }
    EXPECT_FALSE(backend.sendRoom(60));
    backend.take(1);
    timertest::runUntil([] { return false; }, 0.05);
    EXPECT_EQ(b.device.sendReadies, 0) << "room for one frame only";
    backend.take(2);
    ASSERT_TRUE(runUntil([&] { return b.device.sendReadies == 1; }, 30));
    EXPECT_TRUE(backend.sendRoom(60));
    timertest::runUntil([] { return false; }, 0.05);
    EXPECT_EQ(b.device.sendReadies, 1) << "said once";
}

TEST(HostBridge, WithoutABackendFramesAreDroppedAndTheMissingInterfaceIsReportedOnce)
{
    Bridge b;
    const Bytes f = numbered(7);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(b.device.port.canSend(60)) << "dropped at once, never waited for";
        EthernetFrame frame(f.data(), static_cast<int32_t>(f.size()));
        b.device.port.sendToSlave(&frame);
    }
    EXPECT_EQ(b.read(1), 0u);
    EXPECT_EQ(b.read(2), 0u);
    EXPECT_EQ(b.log->texts(devicetest::Warning), (std::vector<std::string>{"hostbridge: No TAP device is specified"}));
}

TEST(HostBridge, StateNumbersOutsideOneToFourAreRefusedAndTheSelectionAlwaysEnds)
{
    Bridge b({}, "top.nic.hostbridge");
    b.read(1);  // the one-time warning about the missing interface
    b.log->clear();
    struct Case
    {
        std::vector<uint64_t> writes;
        bool readAfter;
        std::vector<std::string> warnings;
    } cases[] = {
        {{5}, true, {"nic.hostbridge: Specify invalid state #5", "nic.hostbridge: Retrieve invalid state #0"}},
        {{0}, false, {"nic.hostbridge: Specify invalid state #0"}},
        {{1, 7}, true, {"nic.hostbridge: Retrieve invalid state #0"}},  // no backend: the value is ignored
        {{3, 1}, false, {}},
        {{4}, true, {}},
        {{2}, true, {}},
    };
    for (const Case& c : cases) {
        b.log->clear();
        for (uint64_t w : c.writes)
            b.write(w);
        if (c.readAfter) {
            EXPECT_EQ(b.bridge->state.getValue(), 0u);
        }
        EXPECT_EQ(b.log->texts(devicetest::Warning), c.warnings) << c.writes.size() << " " << c.writes[0];
    }
}

TEST(HostBridge, ActualUserNetPortsSaysItIsOnlyForUserModeNetworking)
{
    Bridge b(mn::Params{{"interfaceName", "kt-none"}});
    rezoza::CAInterface* target = b.bridge->removeZumoTarget("");
    b.bridge->addZumoTarget("", target);
    auto* zumo = static_cast<kt::ZumoInterface*>(target->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    ASSERT_NE(zumo, nullptr);
    EXPECT_EQ(zumo->registerName(0), "actualUserNetPorts");
    std::string text;
    ASSERT_EQ(zumo->RegisterReadString(0, text, false), 0u);
    EXPECT_EQ(text, "Only valid for user-mode networking");
}

TEST(HostBridge, AnInterfaceThatIsNoTapLeavesTheBridgeWithoutBackendAndSaysSo)
{
    struct Case
    {
        const char* name;
    } cases[] = {{"lo"}, {"kt-missing0"}, {"../../../etc"}, {"a-name-far-too-long-for-linux"}};
    for (const Case& c : cases) {
        Bridge b(mn::Params{{"interfaceName", c.name}});
        EXPECT_EQ(b.bridge->backend(), nullptr) << c.name;
        EXPECT_EQ(b.log->texts(devicetest::Error),
                  (std::vector<std::string>{std::string("hostbridge: No TAP interface named '") + c.name + "'"}));
        EXPECT_EQ(b.read(1), 0u);
        EXPECT_TRUE(b.log->texts(devicetest::Warning).empty()) << "a named interface is no missing one";
    }
}

TEST(HostBridge, TheDeterminismWarningFollowsTheEnvironmentSetting)
{
    struct Case
    {
        const char* value;  // null: unset
        bool warned;
    } cases[] = {{"Yes", true}, {"TRUE", true}, {"1", true}, {"0", false}, {"no", false}, {nullptr, false}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("KELTRA_DETERMINISM_CHECKS", c.value, 1);
        else
            unsetenv("KELTRA_DETERMINISM_CHECKS");
        devicetest::context();
        mn::ComponentFactory* f = HostBridge_GetFactory();
        // Made in the constructor, before a log can be bound: the warning is printed.
        testing::internal::CaptureStdout();
        std::unique_ptr<HostBridgeComponent> bridge(static_cast<HostBridgeComponent*>(
            f->instantiate("top.hb", devicetest::context(), {{"userNetworking", "true"}})));
        const std::string out = testing::internal::GetCapturedStdout();
        f->release();
        EXPECT_EQ(out.find("WARNING: Non-deterministic option (top.hb.userNetworking=1)\n") != std::string::npos,
                  c.warned)
            << (c.value ? c.value : "unset") << ": " << out;
    }
    unsetenv("KELTRA_DETERMINISM_CHECKS");
}

} // namespace

namespace {

// What a guest on the user-mode network sends first: an ARP request for the gateway, then a ping.
Bytes guestFrame(const Bytes& destination, uint16_t type, Bytes payload)
{
    Bytes f = destination;
    const uint8_t guest[6] = {0x02, 0, 0, 0, 0, 0x21};
    f.insert(f.end(), guest, guest + 6);
    f.push_back(static_cast<uint8_t>(type >> 8));
    f.push_back(static_cast<uint8_t>(type));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

TEST(HostBridgeUserNet, AGuestResolvesAndPingsTheGatewayThroughTheWorker)
{
    Bridge b({{"userNetworking", "1"}, {"userNetSubnet", "10.7.0.0/16"}, {"userNetPorts", "8022:22"}});
    auto* userNet = dynamic_cast<UserNet*>(b.bridge->backend());
    ASSERT_NE(userNet, nullptr);
    userNet->setResolverFile("/nonexistent/resolv.conf");
    b.write(1);
    b.write(2);
    EXPECT_EQ(b.read(1), 2u);
    EXPECT_EQ(b.log->texts(devicetest::Warning),
              std::vector<std::string>{"hostbridge: Unable to find '=' in port specification '8022:22'"});

    const Bytes broadcast(6, 0xFF);
    Bytes arp = {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 0x21, 10, 7, 0, 9, 0, 0, 0, 0, 0, 0, 10, 7, 255, 254};
    const Bytes request = guestFrame(broadcast, 0x0806, arp);
    EthernetFrame arpFrame(request.data(), 42);
    b.device.port.sendToSlave(&arpFrame);
    ASSERT_TRUE(runUntil([&] { return b.device.received.size() == 1; }, 20));
    const Bytes reply = b.device.received[0];
    ASSERT_EQ(reply.size(), 42u);
    const Bytes gatewayMac(reply.begin() + 22, reply.begin() + 28);
    EXPECT_EQ(gatewayMac, (Bytes{defaultMacPrefix[0], defaultMacPrefix[1], defaultMacPrefix[2], 0xEF, 0xFF, 0xFF}));

    Bytes icmp = {8, 0, 0, 0, 0, 1, 0, 1, 'p', 'i', 'n', 'g'};
    const uint16_t c = sum16(icmp.data(), icmp.size());
    icmp[2] = static_cast<uint8_t>(c >> 8), icmp[3] = static_cast<uint8_t>(c);
    Bytes ip = {0x45, 0, 0, static_cast<uint8_t>(20 + icmp.size()), 0, 1, 0, 0, 64, 1, 0, 0, 10, 7, 0, 9, 10, 7, 255, 254};
    const uint16_t h = sum16(ip.data(), 20);
    ip[10] = static_cast<uint8_t>(h >> 8), ip[11] = static_cast<uint8_t>(h);
    ip.insert(ip.end(), icmp.begin(), icmp.end());
    const Bytes ping = guestFrame(gatewayMac, 0x0800, ip);
    EthernetFrame frame(ping.data(), static_cast<int32_t>(ping.size()));
    b.device.port.sendToSlave(&frame);
    ASSERT_TRUE(runUntil([&] { return b.device.received.size() == 2; }, 20));
    const Bytes echo = b.device.received[1];
    ASSERT_EQ(echo.size(), ping.size());
    EXPECT_EQ(echo[34], 0) << "an echo reply";
    EXPECT_EQ(Bytes(echo.begin() + 38, echo.end()), Bytes(ping.begin() + 38, ping.end()));
    EXPECT_EQ(b.read(1), 2u);
    b.write(1);
    b.write(1);
    EXPECT_EQ(b.read(1), 1u);
}

TEST(HostBridgeUserNet, AnUnreadableSubnetFallsBackToTheDefaultWithAWarning)
{
    struct Case
    {
        const char* subnet;
        bool warned;
    } cases[] = {{"10.0.0.0", true}, {"/24", true}, {"", true}, {"10/8", false}};
    for (const Case& c : cases) {
        Bridge b(mn::Params{{"userNetworking", "1"}, {"userNetSubnet", c.subnet}});
        b.write(1);
        b.write(2);
        const std::string warning =
            std::string("hostbridge: Unable to parse subnet specifier '") + c.subnet + "', using default '172.20.51.0/24'.";
        EXPECT_EQ(b.log->texts(devicetest::Warning), c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{})
            << c.subnet;
        auto* userNet = dynamic_cast<UserNet*>(b.bridge->backend());
        ASSERT_NE(userNet, nullptr);
        b.write(1);
        b.write(1);  // the worker is gone: the stack can be read
        EXPECT_EQ(userNet->stack()->ipv4.gateway, c.warned ? 0xAC1433FEu : 0x0AFFFFFEu) << c.subnet;
    }
}

TEST(UserNetWorld, DumpsAreHexLinesWithTheirPrintableText)
{
    uint8_t packet[20];
    for (int i = 0; i < 20; ++i)
        packet[i] = static_cast<uint8_t>(i < 16 ? 0x41 + i : i);
    EXPECT_EQ(UserNetWorld::dumpText(42, packet, 20, "etherin"),
              "#42 etherin:\n"
              "000000   41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 | ABCDEFGHIJKLMNOP |\n"
              "000010   10 11 12 13" + std::string(36, ' ') + " | .... |\n");
}

} // namespace

namespace {

// A UDP socket on 127.0.0.1 at a port the host picks, its receive buffer as large as the host
// allows (the test's peer must not be where a burst is lost).
int loopbackUdpSocket(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int size = 8 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

// A UDP echo server on 127.0.0.1 at a port the host picks; counts what it echoed.
struct EchoServer
{
    int fd = -1;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> echoed{0};
    EchoServer()
    {
        fd = loopbackUdpSocket(port);
        timeval t = {0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        thread = std::thread([this] {
            uint8_t b[2048];
            while (!stop) {
                sockaddr_in from = {};
                socklen_t fl = sizeof from;
                const ssize_t got = ::recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (got > 0 &&
                    ::sendto(fd, b, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), fl) == got)
                    ++echoed;
            }
        });
    }
    ~EchoServer()
    {
        stop = true;
        thread.join();
        ::close(fd);
    }
};

TEST(HostBridgeUserNet, AGuestDatagramReachesAHostServerAndItsReplyComesBack)
{
    EchoServer server;
    Bridge b(mn::Params{{"userNetworking", "1"}, {"userNetOptions", "net.allow_host_loopback=1"}});
    dynamic_cast<UserNet*>(b.bridge->backend())->setResolverFile("/nonexistent");
    b.write(1);
    b.write(2);
    const Bytes stackMac = {defaultMacPrefix[0], defaultMacPrefix[1], defaultMacPrefix[2], 0xEF, 0xFF, 0xFF};
    // The stack learns the guest (172.20.51.9) from its ARP request.
    Bytes arp = {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 0x21, 172, 20, 51, 9, 0, 0, 0, 0, 0, 0, 172, 20, 51, 254};
    const Bytes request = guestFrame(Bytes(6, 0xFF), 0x0806, arp);
    EthernetFrame arpFrame(request.data(), static_cast<int32_t>(request.size()));
    b.device.port.sendToSlave(&arpFrame);
    ASSERT_TRUE(runUntil([&] { return b.device.received.size() == 1; }, 20));

    const Bytes payload = {'h', 'e', 'l', 'l', 'o', ' ', 'h', 'o', 's', 't'};
    Bytes udp = {0x30, 0x39, static_cast<uint8_t>(server.port >> 8), static_cast<uint8_t>(server.port), 0,
                 static_cast<uint8_t>(8 + payload.size()), 0, 0};
    udp.insert(udp.end(), payload.begin(), payload.end());
    Bytes ip = {0x45, 0, 0, static_cast<uint8_t>(20 + udp.size()), 0, 2, 0, 0, 64, 17, 0, 0,
                172, 20, 51, 9, 127, 0, 0, 1};
    const uint16_t h = sum16(ip.data(), 20);
    ip[10] = static_cast<uint8_t>(h >> 8), ip[11] = static_cast<uint8_t>(h);
    ip.insert(ip.end(), udp.begin(), udp.end());
    const Bytes frame = guestFrame(stackMac, 0x0800, ip);
    EthernetFrame f(frame.data(), static_cast<int32_t>(frame.size()));
    b.device.port.sendToSlave(&f);
    ASSERT_TRUE(runUntil([&] { return b.device.received.size() == 2; }, 20));
    const Bytes reply = b.device.received[1];
    ASSERT_EQ(reply.size(), 14u + 20 + 8 + payload.size());
    EXPECT_EQ(Bytes(reply.begin() + 26, reply.begin() + 30), (Bytes{127, 0, 0, 1})) << "from the server";
    EXPECT_EQ(Bytes(reply.begin() + 30, reply.begin() + 34), (Bytes{172, 20, 51, 9}));
    EXPECT_EQ((reply[34] << 8 | reply[35]), server.port);
    EXPECT_EQ((reply[36] << 8 | reply[37]), 0x3039);
    EXPECT_EQ(Bytes(reply.begin() + 42, reply.end()), payload);
    b.write(1);
    b.write(1);
}

} // namespace

namespace {

TEST(HostBridgeUserNet, TheDumpListNamesExactlyThePacketsPrinted)
{
    struct Case
    {
        const char* list;
        std::vector<std::string> kinds;  // the "#N kind:" lines, in order
    } cases[] = {
        {"arpin,etherout", {"arpin", "etherout"}},
        {"arpin, etherout", {"arpin"}},  // the second entry is " etherout"
        {"", {}},
    };
    for (const Case& c : cases) {
        setenv("KELTRA_USERNET_DUMP", c.list, 1);
        Bridge b(mn::Params{{"userNetworking", "1"}});
        dynamic_cast<UserNet*>(b.bridge->backend())->setResolverFile("/nonexistent");
        b.write(1);
        b.write(2);
        testing::internal::CaptureStdout();
        Bytes arp = {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 0x21, 172, 20, 51, 9, 0, 0, 0, 0, 0, 0, 172, 20, 51, 254};
        const Bytes request = guestFrame(Bytes(6, 0xFF), 0x0806, arp);
        EthernetFrame f(request.data(), static_cast<int32_t>(request.size()));
        b.device.port.sendToSlave(&f);
        EXPECT_TRUE(runUntil([&] { return b.device.received.size() == 1; }, 20));
        b.write(1);
        b.write(1);  // the worker has printed everything it will
        const std::string out = testing::internal::GetCapturedStdout();
        std::vector<std::string> kinds;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] == '#')
                kinds.push_back(line.substr(line.find(' ') + 1, line.size() - line.find(' ') - 2));
        EXPECT_EQ(kinds, c.kinds) << c.list << "\n" << out;
        if (!c.kinds.empty()) {
            EXPECT_NE(out.find("000010   33 09 00 00 00 00 00 00 ac 14 33 fe" + std::string(12, ' ') + " | 3.........3. |\n"),
                      std::string::npos)
                << "the ARP request's last 12 bytes\n" << out;
        }
    }
    unsetenv("KELTRA_USERNET_DUMP");
}

} // namespace

namespace {

TEST(HostBridgeUserNet, TheOffloadParameterReachesTheBackendWithoutItsBit4)
{
    struct Case
    {
        const char* offload;  // null: absent
        uint64_t seen;
    } cases[] = {{nullptr, 0}, {"5", 5}, {"21", 5}, {"true", 1}, {"0x1f", 15}};
    for (const Case& c : cases) {
        mn::Params params = {{"userNetworking", "1"}};
        if (c.offload)
            params["offload"] = c.offload;
        Bridge b(params);
        EXPECT_EQ(b.read(2), c.seen) << (c.offload ? c.offload : "absent");
        b.write(2);
        b.write(7);  // a new value is taken by the user-mode backend as it stands
        EXPECT_EQ(b.read(2), 7u);
    }
}

} // namespace

namespace {

// A guest at 172.20.51.9 speaking TCP to the user-mode network, one frame at a time.
constexpr uint32_t kGuestIp = 0xAC143309;  // 172.20.51.9

struct TcpGuest
{
    Bridge& b;
    size_t seen = 0;  // frames already looked at
    const Bytes stackMac = {defaultMacPrefix[0], defaultMacPrefix[1], defaultMacPrefix[2], 0xEF, 0xFF, 0xFF};

    explicit TcpGuest(Bridge& bridge) : b(bridge)
    {
        // The stack learns the guest from its ARP request for the gateway.
        Bytes arp = {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 0x21, 172, 20, 51, 9, 0, 0, 0, 0, 0, 0, 172, 20, 51, 254};
        send(guestFrame(Bytes(6, 0xFF), 0x0806, arp));
        EXPECT_TRUE(runUntil([&] { return b.device.received.size() == 1; }, 20));
        seen = b.device.received.size();
    }
    // As a card sends: while the network's queue is full it waits for the network to say it
    // takes frames again.
    void send(const Bytes& frame)
    {
        if (!b.device.port.canSend(static_cast<uint32_t>(frame.size()))) {
            const int before = b.device.sendReadies;
            EXPECT_TRUE(runUntil([&] { return b.device.sendReadies != before; }, 30));
        }
        sendWithoutAsking(frame);
    }
    void sendWithoutAsking(const Bytes& frame)
    {
        EthernetFrame f(frame.data(), static_cast<int32_t>(frame.size()));
        b.device.port.sendToSlave(&f);
    }
    void send(uint32_t to, uint16_t sourcePort, uint16_t toPort, uint32_t sequence, uint32_t ack, uint8_t flags,
              const Bytes& data = {}, Bytes options = {})
    {
        const Bytes t = tcp(kGuestIp, to, TcpHeader{sourcePort, toPort, sequence, ack, flags, 0xFFFF, options}, data);
        send(guestFrame(stackMac, 0x0800, ipv4(kGuestIp, to, 6, t, 7)));
    }
    // Runs the simulation until a TCP segment the test wants arrives; segments passed over are kept.
    bool next(Segment& s, double seconds = 10)
    {
        bool found = false;
        runUntil(
            [&] {
                while (seen < b.device.received.size())
                    if (segmentOf(b.device.received[seen++], s))
                        return found = true;
                return false;
            },
            seconds);
        return found;
    }
};

const Bytes kMss1460 = {2, 4, 0x05, 0xB4};

struct TcpListener
{
    int fd = -1;
    uint16_t port = 0;
    TcpListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~TcpListener() { ::close(fd); }
    int accept()
    {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return -1;
        const int c = ::accept(fd, nullptr, nullptr);
        timeval t = {10, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        return c;
    }
};

// Reads n bytes, or what came before the peer ended, while the simulation runs (10 s at most).
Bytes readSome(int fd, size_t n)
{
    Bytes out;
    bool ended = false;
    runUntil(
        [&] {
            uint8_t buffer[4096];
            while (out.size() < n) {
                const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), MSG_DONTWAIT);
                if (got == 0)
                    ended = true;
                if (got <= 0)
                    break;
                out.insert(out.end(), buffer, buffer + got);
            }
            return ended || out.size() >= n;
        },
        10);
    return out;
}

TEST(HostBridgeUserNetTcp, AGuestConnectionIsRelayedToAHostServerInBothDirectionsAndClosesCleanly)
{
    TcpListener server;
    Bridge b(mn::Params{{"userNetworking", "1"}, {"userNetOptions", "net.allow_host_loopback=1"}});
    dynamic_cast<UserNet*>(b.bridge->backend())->setResolverFile("/nonexistent");
    b.write(1);
    b.write(2);
    TcpGuest g(b);
    const uint32_t host = 0x7F000001;

    g.send(host, 40001, server.port, 1000, 0, 0x02, {}, kMss1460);
    Segment s;
    ASSERT_TRUE(g.next(s)) << "no SYN-ACK";
    EXPECT_TRUE(s.checksumGood);
    EXPECT_EQ(s.source, host);
    EXPECT_EQ(s.destination, kGuestIp);
    EXPECT_EQ(s.sourcePort, server.port);
    EXPECT_EQ(s.destinationPort, 40001);
    EXPECT_EQ(s.flags, 0x12);
    EXPECT_EQ(s.acknowledgement, 1001u);
    EXPECT_EQ(s.window, 32768u);
    EXPECT_EQ(s.options, (Bytes{2, 4, 0x05, 0xB4, 3, 3, 0, 0})) << "MSS 1460, window shift 0";
    const uint32_t isn = s.sequence;
    const int peer = server.accept();
    ASSERT_GE(peer, 0);

    // Guest to host: pushed data reaches the server's socket at once.
    const Bytes hello = {'h', 'e', 'l', 'l', 'o', ' ', 't', 'c', 'p'};
    g.send(host, 40001, server.port, 1001, isn + 1, 0x18, hello);
    EXPECT_EQ(readSome(peer, hello.size()), hello);

    // Host to guest: 5000 bytes come in segments of the guest's MSS, then the server's FIN.
    Bytes big(5000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(::send(peer, big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
    ::shutdown(peer, SHUT_WR);
    Bytes got;
    uint32_t expected = isn + 1;
    bool fin = false;
    const uint32_t guestNext = 1001 + static_cast<uint32_t>(hello.size());
    while (!fin && g.next(s)) {
        EXPECT_TRUE(s.checksumGood);
        EXPECT_LE(s.data.size(), 1460u);
        if (s.data.empty() && !(s.flags & 0x01))
            continue;  // an acknowledgement
        ASSERT_EQ(s.sequence, expected) << "data in order";
        EXPECT_EQ(s.acknowledgement, guestNext);
        got.insert(got.end(), s.data.begin(), s.data.end());
        expected += static_cast<uint32_t>(s.data.size());
        fin = (s.flags & 0x01) != 0;
        // The guest acknowledges what it has (and the FIN).
        g.send(host, 40001, server.port, guestNext, expected + (fin ? 1 : 0), 0x10);
    }
    EXPECT_TRUE(fin);
    EXPECT_EQ(got, big);

    // The guest closes its side: the server reads the end of the stream and the FIN is acknowledged.
    g.send(host, 40001, server.port, guestNext, expected + 1, 0x11);
    EXPECT_EQ(readSome(peer, 1).size(), 0u);
    bool acknowledged = false;
    while (!acknowledged && g.next(s))
        acknowledged = (s.flags & 0x10) && s.acknowledgement == guestNext + 1;
    EXPECT_TRUE(acknowledged) << "the guest's FIN";
    ::close(peer);
    b.write(1);
    b.write(1);
}

// Segments up to the largest one datagram carries: with the large buffers (offload bits 0 and 2)
// a window takes several and every byte reaches the host in order; with the small ones a segment
// larger than the window is never taken beyond it, and what is acknowledged is what the host got.
TEST(HostBridgeUserNetTcp, LargeGuestSegmentsReachTheHostWholeAndNeverPastTheWindow)
{
    struct Case
    {
        const char* offload;
        std::vector<size_t> sizes;
        bool all;  // every byte sent fits the window
    } cases[] = {{"5", {65495, 65495, 1, 65495}, true}, {"0", {65495}, false}};
    for (const Case& c : cases) {
        TcpListener server;
        Bridge b({{"userNetworking", "1"}, {"userNetOptions", "net.allow_host_loopback=1"}, {"offload", c.offload}});
        dynamic_cast<UserNet*>(b.bridge->backend())->setResolverFile("/nonexistent");
        b.write(1);
        b.write(2);
        TcpGuest g(b);
        const uint32_t host = 0x7F000001;
        g.send(host, 40002, server.port, 1000, 0, kSyn, {}, {2, 4, 0x05, 0xB4, 1, 3, 3, 7});
        Segment s;
        ASSERT_TRUE(g.next(s)) << c.offload;
        ASSERT_EQ(s.flags, kSyn | kAck) << c.offload;
        uint32_t shift = 0;
        for (size_t i = 0; i + 2 < s.options.size(); i += s.options[i] <= 1 ? 1 : s.options[i + 1])
            if (s.options[i] == 3)
                shift = s.options[i + 2];
        const uint64_t window = static_cast<uint64_t>(s.window) << shift;
        const uint32_t stackNext = s.sequence + 1;
        g.send(host, 40002, server.port, 1001, stackNext, kAck);
        const int peer = server.accept();
        ASSERT_GE(peer, 0);

        Bytes stream;
        uint32_t sequence = 1001;
        for (size_t size : c.sizes) {
            Bytes data(size);
            for (size_t i = 0; i < size; ++i)
                data[i] = static_cast<uint8_t>((stream.size() + i) * 7 + (stream.size() + i) / 251);
            g.send(host, 40002, server.port, sequence, stackNext, kAck | kPsh, data);
            sequence += static_cast<uint32_t>(size);
            stream.insert(stream.end(), data.begin(), data.end());
        }
        EXPECT_EQ(c.all, stream.size() <= window) << c.offload << ": window " << window;
        const size_t expected = c.all ? stream.size() : std::min<size_t>(stream.size(), window);
        uint32_t acked = 1001;
        while (acked - 1001 < expected && g.next(s, 5))
            if ((s.flags & kAck) && s.acknowledgement - 1001 > acked - 1001)
                acked = s.acknowledgement;
        const Bytes got = readSome(peer, expected);
        if (!c.all) {
            runUntil([] { return false; }, 0.2);
            uint8_t more;
            EXPECT_LT(::recv(peer, &more, 1, MSG_DONTWAIT), 0) << "bytes past the window reached the host";
        }
        if (c.all) {
            EXPECT_EQ(got, stream) << c.offload;
            EXPECT_EQ(acked, sequence) << c.offload;
        } else {
            EXPECT_LE(got.size(), window) << c.offload;
            EXPECT_EQ(got, Bytes(stream.begin(), stream.begin() + got.size())) << c.offload;
            EXPECT_EQ(acked - 1001, got.size()) << c.offload << ": acknowledged what the host got";
        }
        ::close(peer);
        b.write(1);
        b.write(1);
    }
}

TEST(HostBridgeUserNetTcp, ConnectionsTheHostRefusesOrTheGuestMayNotMakeAreReset)
{
    // A port nobody listens on: taken from a listener that is closed again.
    uint16_t closedPort;
    {
        TcpListener gone;
        closedPort = gone.port;
    }
    struct Case
    {
        const char* what;
        const char* options;
        uint32_t to;
        uint16_t port;
    };
    const Case cases[] = {
        {"a closed port on the host", "net.allow_host_loopback=1", 0x7F000001, closedPort},
        {"host loopback not allowed", "", 0x7F000001, closedPort},
        {"the gateway itself", "", 0xAC1433FE, 80},
        {"a listener, over the connection limit", "net.allow_host_loopback=1,tcp.max_connections=1", 0x7F000001, 0},
    };
    for (const Case& c : cases) {
        TcpListener holder;  // port 0 in a case: this listener
        Bridge b(mn::Params{{"userNetworking", "1"}, {"userNetOptions", c.options}});
        dynamic_cast<UserNet*>(b.bridge->backend())->setResolverFile("/nonexistent");
        b.write(1);
        b.write(2);
        TcpGuest g(b);
        Segment s;
        const uint16_t port = c.port ? c.port : holder.port;
        if (c.port == 0) {
            // The one connection the limit allows, to the same listener, stays open.
            g.send(c.to, 40001, port, 1, 0, 0x02, {}, kMss1460);
            ASSERT_TRUE(g.next(s)) << c.what;
            ASSERT_EQ(s.flags, 0x12) << c.what << ": the first connection is made";
        }
        g.send(c.to, 40002, port, 7000, 0, 0x02, {}, kMss1460);
        bool reset = false;
        while (!reset && g.next(s))
            reset = s.destinationPort == 40002 && (s.flags & 0x04);
        ASSERT_TRUE(reset) << c.what;
        EXPECT_TRUE(s.checksumGood) << c.what;
        EXPECT_EQ(s.flags, 0x14) << c.what;
        EXPECT_EQ(s.sequence, 0u) << c.what;
        EXPECT_EQ(s.acknowledgement, 7001u) << c.what;
        EXPECT_EQ(s.source, c.to) << c.what;
        b.write(1);
        b.write(1);
    }
}

// A host peer that has sent its FIN and then resets the connection (it closed with unread data,
// or with SO_LINGER 0) is found out when the guest's next bytes cannot be sent to it: the guest,
// which has taken the data and the FIN and may now only wait, is reset at the very sequence it
// expects, the one a synchronised guest accepts.
TEST(HostBridgeUserNetTcp, AHostPeerThatResetsAfterItsFinResetsTheGuestAtItsNextSequence)
{
    TcpListener server;
    Bridge b(mn::Params{{"userNetworking", "1"}, {"userNetOptions", "net.allow_host_loopback=1"}});
    dynamic_cast<UserNet*>(b.bridge->backend())->setResolverFile("/nonexistent");
    b.write(1);
    b.write(2);
    TcpGuest g(b);
    const uint32_t host = 0x7F000001;
    g.send(host, 40003, server.port, 1000, 0, kSyn, {}, kMss1460);
    Segment s;
    ASSERT_TRUE(g.next(s));
    ASSERT_EQ(s.flags, kSyn | kAck);
    uint32_t expected = s.sequence + 1;
    g.send(host, 40003, server.port, 1001, expected, kAck);
    const int peer = server.accept();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
    ::shutdown(peer, SHUT_WR);
    bool fin = false;
    while (!fin && g.next(s))
        if (s.destinationPort == 40003 && s.sequence == expected) {
            expected += static_cast<uint32_t>(s.data.size());
            fin = (s.flags & kFin) != 0;
        }
    ASSERT_TRUE(fin) << "the host's data and FIN";
    expected += 1;
    g.send(host, 40003, server.port, 1001, expected, kAck);
    const linger abort = {1, 0};
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(peer);
    // The guest, which still may send, sends; the relay's send meets the host's reset.
    g.send(host, 40003, server.port, 1001, expected, kAck | kPsh, {'x', 'y'});
    bool reset = false;
    while (!reset && g.next(s))
        reset = s.destinationPort == 40003 && (s.flags & kRst);
    ASSERT_TRUE(reset) << "the guest is told";
    EXPECT_TRUE(s.checksumGood);
    EXPECT_EQ(s.flags, kRst | kAck);
    EXPECT_EQ(s.sequence, expected) << "at the sequence the guest expects, past the host's FIN";
    b.write(1);
    b.write(1);
}

// The descriptors this process has open now.
size_t openDescriptors()
{
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// A guest that opens connection after connection, each used for a few bytes and closed by both
// sides, as a firmware's client does: a finished connection keeps no host descriptor while it
// waits out its close deadline, finished ones make way for new ones at the connection limit,
// and a guest port used again at once opens a new connection rather than being ignored.
TEST(HostBridgeUserNetTcp, ConnectionsClosedOneAfterAnotherFreeTheirDescriptorsTheirPlacesAndTheirPorts)
{
    TcpListener server;
    Bridge b(mn::Params{{"userNetworking", "1"},
                        {"userNetOptions", "net.allow_host_loopback=1,tcp.max_connections=4"}});
    dynamic_cast<UserNet*>(b.bridge->backend())->setResolverFile("/nonexistent");
    b.write(1);
    b.write(2);
    TcpGuest g(b);
    const uint32_t host = 0x7F000001;
    const size_t before = openDescriptors();
    // Twelve connections from ports of their own (three times the limit), then four more from
    // the first port again.
    for (int i = 0; i < 16; ++i) {
        const uint16_t port = static_cast<uint16_t>(i < 12 ? 41000 + i : 41000);
        const uint32_t first = 100000u * static_cast<uint32_t>(i + 1);
        g.send(host, port, server.port, first, 0, 0x02, {}, kMss1460);
        Segment s;
        bool answered = false;
        while (!answered && g.next(s))
            answered = s.destinationPort == port && (s.flags & 0x16);
        ASSERT_TRUE(answered) << "connection " << i << ": no answer to its SYN";
        ASSERT_EQ(s.flags, 0x12) << "connection " << i << " is made";
        ASSERT_EQ(s.acknowledgement, first + 1) << "connection " << i;
        // The worker has taken every frame before this SYN: the finished connections hold
        // nothing now, and this one only its own socket.
        EXPECT_LE(openDescriptors(), before + 1) << "connection " << i << ": descriptors held past their close";
        const uint32_t isn = s.sequence;
        const int peer = server.accept();
        ASSERT_GE(peer, 0) << "connection " << i;
        g.send(host, port, server.port, first + 1, isn + 1, 0x19, {'h', 'i'});
        EXPECT_EQ(readSome(peer, 3), (Bytes{'h', 'i'})) << "connection " << i << ": its bytes, then its end";
        ::close(peer);
        bool fin = false;
        while (!fin && g.next(s))
            fin = s.destinationPort == port && (s.flags & 0x01);
        ASSERT_TRUE(fin) << "connection " << i << ": the host's FIN";
        EXPECT_EQ(s.acknowledgement, first + 4) << "connection " << i << ": the guest's bytes and FIN";
        g.send(host, port, server.port, first + 4, s.sequence + 1, 0x10);
    }
    b.write(1);
    b.write(1);
}

TEST(HostBridgeUserNetTcp, APortForwardOpensTheHostsConnectionTowardsTheGuest)
{
    uint16_t port;
    {
        TcpListener probe;  // a port free a moment ago
        port = probe.port;
    }
    const std::string forward = std::to_string(port) + "=172.20.51.9:22";
    Bridge b({{"userNetworking", "1"}, {"userNetPorts", forward}});
    dynamic_cast<UserNet*>(b.bridge->backend())->setResolverFile("/nonexistent");
    b.write(1);
    b.write(2);
    TcpGuest g(b);
    EXPECT_EQ(b.bridge->actualUserNetPortsText(), forward);

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval t = {10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);

    Segment s;
    ASSERT_TRUE(g.next(s)) << "no SYN towards the guest";
    EXPECT_TRUE(s.checksumGood);
    EXPECT_EQ(s.flags, 0x02);
    EXPECT_EQ(s.source, 0xAC1433FDu) << "the host, as the guest knows it";
    EXPECT_EQ(s.destination, kGuestIp);
    EXPECT_EQ(s.destinationPort, 22);
    const uint16_t remotePort = s.sourcePort;
    const uint32_t isn = s.sequence;
    const uint32_t host = s.source;

    g.send(host, 22, remotePort, 9000, isn + 1, 0x12, {}, kMss1460);
    const Bytes banner = {'S', 'S', 'H', '-', '2', '.', '0'};
    g.send(host, 22, remotePort, 9001, isn + 1, 0x18, banner);
    EXPECT_EQ(readSome(client, banner.size()), banner);

    const Bytes answer = {'c', 'l', 'i', 'e', 'n', 't'};
    ASSERT_EQ(::send(client, answer.data(), answer.size(), 0), static_cast<ssize_t>(answer.size()));
    Bytes got;
    while (got.size() < answer.size() && g.next(s))
        if (!s.data.empty()) {
            EXPECT_EQ(s.sequence, isn + 1);
            got = s.data;
        }
    EXPECT_EQ(got, answer);
    ::close(client);
    b.write(1);
    b.write(1);
}

} // namespace

namespace {

// Bursts of datagrams through one UDP flow of a guest at 172.20.51.9, port 12345, to a peer on
// the host's 127.0.0.1, each datagram numbered by its first four bytes.
constexpr uint16_t kGuestUdpPort = 0x3039;

Bytes numberedPayload(uint32_t number, size_t length)
{
    Bytes p(length);
    for (size_t i = 0; i < length; ++i)
        p[i] = static_cast<uint8_t>(number * 7 + i);
    put32(p, 0, number);
    return p;
}

void sendToHost(TcpGuest& g, uint16_t peerPort, const Bytes& payload, uint16_t id)
{
    const uint32_t host = 0x7F000001;
    const Bytes datagram = udp(kGuestIp, host, kGuestUdpPort, peerPort, payload);
    g.send(guestFrame(g.stackMac, 0x0800, ipv4(kGuestIp, host, 17, datagram, id)));
}

// Runs the simulation until the device holds want frames, or none has come for two seconds.
void runUntilAllOrQuiet(Bridge& b, size_t want)
{
    size_t last = b.device.received.size();
    uint64_t since = mn::monotonicNanoseconds();
    runUntil(
        [&] {
            const size_t now = b.device.received.size();
            if (now != last) {
                last = now;
                since = mn::monotonicNanoseconds();
            }
            return now >= want || mn::monotonicNanoseconds() - since > 2000000000ull;
        },
        20);
}

// The numbers of the datagrams from the peer that reached the guest's port, in the order they came.
std::vector<uint32_t> numbersAtTheGuest(const Bridge& b, size_t from, uint16_t peerPort)
{
    std::vector<uint32_t> numbers;
    for (size_t i = from; i < b.device.received.size(); ++i) {
        const Bytes& f = b.device.received[i];
        if (f.size() >= 46 && get16(f, 12) == 0x0800 && f[23] == 17 && get16(f, 34) == peerPort &&
            get16(f, 36) == kGuestUdpPort)
            numbers.push_back(get32(f, 42));
    }
    return numbers;
}

std::vector<uint32_t> upTo(uint32_t n)
{
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

std::vector<std::string> flowLossWarnings(const Bridge& b)
{
    std::vector<std::string> said;
    for (const std::string& t : b.log->texts(devicetest::Warning))
        if (t.find("UDP flow") != std::string::npos)
            said.push_back(t);
    return said;
}

struct UdpBridge
{
    Bridge b{mn::Params{{"userNetworking", "1"}, {"userNetOptions", "net.allow_host_loopback=1"}}};
    UdpBridge()
    {
        dynamic_cast<UserNet*>(b.bridge->backend())->setResolverFile("/nonexistent");
        b.write(1);
        b.write(2);
    }
    ~UdpBridge()
    {
        b.write(1);
        b.write(1);
    }
};

// The host's limit on a socket's receive buffer, or 0 when it cannot be read: below 1 MiB the
// flows' sockets cannot hold the bursts of these tests.
uint64_t hostReceiveBufferLimit()
{
    std::ifstream in("/proc/sys/net/core/rmem_max");
    uint64_t limit = 0;
    in >> limit;
    return limit;
}

// A guest that sends a long burst at once (a resolver asking for many names) draws as many
// replies, which arrive while the network is still taking the burst from the guest.
TEST(HostBridgeUserNetUdp, EveryReplyToALongBurstFromTheGuestReachesIt)
{
    if (hostReceiveBufferLimit() < (1u << 20))
        GTEST_SKIP() << "the host caps socket receive buffers below the burst (net.core.rmem_max)";
    EchoServer server;
    UdpBridge u;
    TcpGuest g(u.b);
    const size_t start = g.seen;
    constexpr uint32_t kBurst = 8000;
    for (uint32_t i = 0; i < kBurst; ++i)
        sendToHost(g, server.port, numberedPayload(i, 200), static_cast<uint16_t>(i));
    runUntilAllOrQuiet(u.b, start + kBurst);
    EXPECT_EQ(server.echoed.load(), kBurst) << "the peer's own count";
    EXPECT_EQ(numbersAtTheGuest(u.b, start, server.port), upTo(kBurst)) << "every reply, once, in order";
    EXPECT_EQ(flowLossWarnings(u.b), std::vector<std::string>{});
}

// A flow the guest opens with a datagram to a peer on the host, which then sends it numbered
// datagrams of the given length back to back.
struct FlowFromTheHost
{
    UdpBridge u;
    TcpGuest g{u.b};
    sockaddr_in flow = {};
    uint16_t peerPort = 0;
    int fd = loopbackUdpSocket(peerPort);
    size_t start = 0;  // the frames the device had before the peer sent

    FlowFromTheHost()
    {
        timeval t = {10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        sendToHost(g, peerPort, {'h', 'e', 'l', 'l', 'o'}, 1);
        uint8_t buffer[64];
        socklen_t length = sizeof flow;
        EXPECT_EQ(::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&flow), &length), 5);
        start = u.b.device.received.size();
    }
    ~FlowFromTheHost() { ::close(fd); }
    void send(uint32_t count, size_t length)
    {
        for (uint32_t i = 0; i < count; ++i) {
            const Bytes p = numberedPayload(i, length);
            ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&flow), sizeof flow);
        }
    }
    std::vector<uint32_t> numbers() const { return numbersAtTheGuest(u.b, start, peerPort); }
};

// A host peer that answers with a burst (a sensor stream catching up, a server's reply in many
// datagrams) sends faster than the network takes datagrams one by one.
TEST(HostBridgeUserNetUdp, EveryDatagramOfABurstFromTheHostReachesTheGuest)
{
    constexpr uint32_t kBurst = 1000;
    if (hostReceiveBufferLimit() < (1u << 20))
        GTEST_SKIP() << "the host caps socket receive buffers below the burst (net.core.rmem_max)";
    FlowFromTheHost f;
    f.send(kBurst, 64);
    runUntilAllOrQuiet(f.u.b, f.start + kBurst);
    EXPECT_EQ(f.numbers(), upTo(kBurst));
    EXPECT_EQ(flowLossWarnings(f.u.b), std::vector<std::string>{});
}

// A datagram of that length from the guest to the host's port, numbered 0 in its first four
// bytes; its checksum is left 0, so the number can be patched in place (put32 at 42).
Bytes numberedDatagramToHost(TcpGuest& g, uint16_t port, size_t length)
{
    Bytes frame = guestFrame(g.stackMac, 0x0800,
                             ipv4(kGuestIp, 0x7F000001, 17, udp(kGuestIp, 0x7F000001, kGuestUdpPort, port,
                                                                numberedPayload(0, length)), 1));
    put16(frame, 14 + 20 + 6, 0);
    return frame;
}

// A guest that sends datagrams faster than the network takes them (here each frame costs the
// device a copy, the network a host socket's send) is held back while the transmit queue is full
// and goes on when told: every datagram reaches the host peer, in order, and nothing is said.
// Sent without asking while the queue is full, a frame is lost: said once with the reason, and
// the total at the end of the run.
TEST(HostBridgeUserNetUdp, AGuestFasterThanTheNetworkWaitsAndEveryDatagramArrives)
{
    uint16_t port = 0;
    const int fd = loopbackUdpSocket(port);
    std::atomic<uint32_t> arrived{0}, outOfOrder{0};
    std::atomic<bool> done{false};
    std::thread peer([&] {
        timeval t = {0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        uint8_t buffer[2048];
        while (!done) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 4)
                continue;
            const uint32_t number = uint32_t(buffer[0]) << 24 | uint32_t(buffer[1]) << 16 | buffer[2] << 8 | buffer[3];
            outOfOrder += number != arrived;
            ++arrived;
        }
    });
    UdpBridge u;
    TcpGuest g(u.b);
    constexpr uint32_t kBurst = 20000;
    Bytes frame = numberedDatagramToHost(g, port, 1472);
    uint32_t waits = 0;
    for (uint32_t i = 0; i < kBurst; ++i) {
        put32(frame, 14 + 20 + 8, i);
        if (!u.b.device.port.canSend(static_cast<uint32_t>(frame.size()))) {
            ++waits;
            const int before = u.b.device.sendReadies;
            ASSERT_TRUE(runUntil([&] { return u.b.device.sendReadies != before; }, 30)) << "at datagram " << i;
        }
        g.send(frame);
    }
    ASSERT_TRUE(runUntil([&] { return arrived == kBurst; }, 60)) << arrived << " arrived";
    done = true;
    peer.join();
    ::close(fd);
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(u.b.log->texts(devicetest::Warning), std::vector<std::string>{}) << waits << " waits";

    // Frames sent without asking (the worker stopped, so the queue fills and stays full): the
    // first lost one is said, the next two only counted.
    u.b.write(1);
    u.b.write(1);
    for (int sends = 0; u.b.log->texts(devicetest::Warning).empty() && sends < 100000; ++sends)
        g.sendWithoutAsking(frame);
    g.sendWithoutAsking(frame);
    g.sendWithoutAsking(frame);
    EXPECT_FALSE(u.b.device.port.canSend(static_cast<uint32_t>(frame.size())));
    const std::vector<std::string> first = {
        "hostbridge: A frame of 1514 bytes the guest sent was lost: the user-mode network's transmit queue had no room "
        "for it; later losses are counted and told at the end of the run"};
    EXPECT_EQ(u.b.log->texts(devicetest::Warning), first);
    u.b.bridge->controlPort().terminate();
    std::vector<std::string> all = first;
    all.push_back("hostbridge: 3 frames the guest sent (4542 bytes) were lost in all");
    EXPECT_EQ(u.b.log->texts(devicetest::Warning), all);
}

// A guest that sends and ends the run at once (a program that reports and exits) was told its
// frames went: those the network had not taken yet when the run ends still go.
TEST(HostBridgeUserNetUdp, DatagramsStillQueuedWhenTheRunEndsReachTheHost)
{
    uint16_t port = 0;
    const int fd = loopbackUdpSocket(port);
    UdpBridge u;
    TcpGuest g(u.b);
    constexpr uint32_t kBurst = 1000;
    Bytes frame = numberedDatagramToHost(g, port, 1000);
    for (uint32_t i = 0; i < kBurst; ++i) {
        put32(frame, 14 + 20 + 8, i);
        ASSERT_TRUE(u.b.device.port.canSend(static_cast<uint32_t>(frame.size())));
        g.send(frame);
    }
    u.b.bridge->controlPort().terminate();
    uint32_t arrived = 0, outOfOrder = 0;
    uint8_t buffer[2048];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 4) {
        outOfOrder += (uint32_t(buffer[0]) << 24 | uint32_t(buffer[1]) << 16 | buffer[2] << 8 | buffer[3]) != arrived;
        ++arrived;
    }
    ::close(fd);
    EXPECT_EQ(arrived, kBurst);
    EXPECT_EQ(outOfOrder, 0u);
}

// More than the guest's queue and the flow's host socket hold together, sent while the guest
// takes nothing (the simulation does not run): the queue fills, the rest waits in the host socket
// until that too is full, and what the host had to drop is said, naming the flow, a few times at
// most.
TEST(HostBridgeUserNetUdp, DatagramsTheHostSocketCouldNotHoldAreCountedAndSaidNamingTheFlow)
{
    FlowFromTheHost f;
    constexpr uint32_t kFlood = 20000;
    f.send(kFlood, 1400);
    runUntilAllOrQuiet(f.u.b, f.start + kFlood);
    const std::vector<uint32_t> numbers = f.numbers();
    ASSERT_FALSE(numbers.empty());
    ASSERT_LT(numbers.size(), kFlood) << "the flood did not overflow the host socket";
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) &&
                std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end())
        << "each at most once, in order";
    EXPECT_EQ(dynamic_cast<UserNet*>(f.u.b.bridge->backend())->receiveDrops(), 0u)
        << "nothing dropped on the way to the device: the rest waited in the host socket";
    const std::vector<std::string> said = flowLossWarnings(f.u.b);
    ASSERT_FALSE(said.empty()) << "the loss was not said";
    EXPECT_LE(said.size(), 5u) << "said at the first loss and at each power of ten, no more";
    const std::string prefix = "hostbridge: UDP flow 172.20.51.9:12345: ";
    const std::string suffix = " datagrams from the host were lost, its host socket's receive buffer was full";
    uint64_t previous = 0;
    for (const std::string& t : said) {
        ASSERT_EQ(t.compare(0, prefix.size(), prefix), 0) << t;
        ASSERT_GT(t.size(), prefix.size() + suffix.size()) << t;
        ASSERT_EQ(t.compare(t.size() - suffix.size(), suffix.size(), suffix), 0) << t;
        const uint64_t count = std::stoull(t.substr(prefix.size(), t.size() - prefix.size() - suffix.size()));
        EXPECT_GT(count, previous) << t;
        EXPECT_LE(count, kFlood - numbers.size()) << t;
        previous = count;
    }
}

} // namespace
