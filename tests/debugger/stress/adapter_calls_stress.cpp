// A core's adapter asked by its own simulation thread and, at the same time, by a debugger over
// the export layer's server on 127.0.0.1: the running core reads its breakpoint list before every
// instruction while the client's list calls reach the same adapter on the server's thread. No
// Qt and no SystemC kernel, so the ThreadSanitizer build runs it too (which reports a write that
// either side makes to the adapter's shared state).
#include "ZumoTools/Vistrel/GUI/connection/zumo_wire.h"
#include "tests/debugger/connection/connection_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace rezoza;

uint32_t le32(const std::vector<uint8_t>& v, size_t at)
{
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

struct Client
{
    explicit Client(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~Client() { ::close(fd); }
    bool read(void* to, size_t n)
    {
        auto* p = static_cast<uint8_t*>(to);
        while (n) {
            const ssize_t got = ::recv(fd, p, n, 0);
            if (got <= 0)
                return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    bool frame(std::vector<uint8_t>& payload)
    {
        uint8_t count[4];
        if (!read(count, 4))
            return false;
        payload.resize(uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16 | uint32_t(count[3]) << 24);
        return read(payload.data(), payload.size());
    }
    bool sendFrame(const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> out = connection_test::words({static_cast<uint32_t>(payload.size())});
        connection_test::append(out, payload);
        return ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
    }
    bool select(const char* instance)
    {
        std::vector<uint8_t> f;
        if (!frame(f) || f.size() != 8)
            return false;
        std::vector<uint8_t> request = connection_test::words({ZUMO_PACKET_INSTANCE_CONNECT});
        request.insert(request.end(), instance, instance + std::strlen(instance) + 1);
        return sendFrame(request) && frame(f) && f == connection_test::words({ZUMO_PACKET_INSTANCE_CONNECT, 0});
    }
    int fd = -1;
    bool connected = false;
};

struct NoOwner : hob::zumo_server_owner
{
    void end_simulation() override {}
};

TEST(AdapterCallsStress, BreakpointListsReadBySimulationAndServerThreadsAtOnce)
{
    connection_test::TestEngine engine;
    kt_test::ZumoTestCore core("top.cpu0", &engine);
    // A loop of nothing and a jump back to 0; the breakpoint sits outside it, so the core never
    // stops and reads its list before each instruction.
    const uint32_t jump = 0x05;
    std::memcpy(core.ram.data() + 0x40, &jump, 4);
    ZumoBptRequest_t request{};
    request.type = ZUMO_BPT_PROGRAM;
    request.enabled = 1;
    request.address.location.addr = 0x800;
    uint32_t id = 0;
    ASSERT_EQ(core.adapter().ZumoBptSet(&request, &id), ZUMO_STATUS_OK);
    // One instruction before the server's threads exist, as a simulation runs its cores before a
    // debugger's first call: the adapter's ports have resolved their bindings by then.
    ASSERT_EQ(core.step(), kt_test::ZumoTestCore::Step::next);

    hob::zumo_server_target target;
    target.instance_name = "top.cpu0";
    target.zumo = &core.adapter();
    target.info = ZumoTargetInfo_t(0, "TestCore", "top.cpu0", "1.0", "a test core", "Core", 0, true, 0,
                                   "Dorn_Kestr_Plxv8R", 0, "", false);
    hob::zumo_server_options options;
    options.first_port = options.last_port = 0;
    NoOwner owner;
    hob::zumo_server server(options, {target}, &owner);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    Client client(server.port());
    ASSERT_TRUE(client.connected && client.select("top.cpu0"));

    std::atomic<bool> stop{false};
    std::atomic<long> steps{0}, stopped{0};
    std::thread simulation([&] {
        while (!stop.load()) {
            if (core.step() != kt_test::ZumoTestCore::Step::next)
                ++stopped;
            ++steps;
        }
    });

    const uint32_t calls = 3000;
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < calls && wrong == 0; ++i) {
        ASSERT_TRUE(client.sendFrame(connection_test::words({ZUMO_PACKET_CALL, QODI_BPT_GETLIST, 0, 8})));
        std::vector<uint8_t> answer;
        ASSERT_TRUE(client.frame(answer)) << "answer " << i << " did not come";
        // [call][type][count][one description][status]
        if (answer.size() < 16 || le32(answer, 0) != ZUMO_PACKET_CALL || le32(answer, 4) != QODI_BPT_GETLIST
            || le32(answer, 8) != 1 || le32(answer, answer.size() - 4) != ZUMO_STATUS_OK)
            ++wrong;
    }
    stop = true;
    simulation.join();
    EXPECT_EQ(wrong, 0u) << "a list call answered other than the one breakpoint";
    EXPECT_GT(steps.load(), 0);
    EXPECT_EQ(stopped.load(), 0) << "the core stopped although its breakpoint is outside the loop";
    server.stop();
}

} // namespace
