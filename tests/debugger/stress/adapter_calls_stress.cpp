// A core's adapter asked by its own simulation thread and, at the same time, by a debugger over
// the export layer's server on 127.0.0.1: the running core reads its breakpoint list before every
// instruction while the client's list calls reach the same adapter on the server's thread. No
// Qt and no SystemC kernel, so the ThreadSanitizer build runs it too (which reports a write that
// either side makes to the adapter's shared state).
#include "debug/zumo/zumo_wire.h"
#include "tests/debugger/connection/connection_test_support.h"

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

    connection_test::RawClient client(server.port(), 0, 30);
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
