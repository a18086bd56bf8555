// Callbacks from adapters through the export layer's server to a client's callback object:
// mode changes after a continue, output, console input through call 107, the other kinds,
// the end of the simulation, and registrations withdrawn when a client goes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ZumoTools/Vistrel/GUI/connection/client_broker.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "debug/zumo/zumo_base.h"
#include "debug/zumo/zumo_wire.h"
#include "connection_test_support.h"
#include "tests/tools/program_bound.h"

namespace {

using namespace rezoza;
using connection_test::Recorder;
using connection_test::ServerRig;

class SimulationEvents : public ZumoSimulationCallback
{
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void simMessage(const char* text) override { recorder.doString(text); }
    void simShutdown() override { recorder.doString("simShutdown"); }
    void simKilled() override { recorder.doString("simKilled"); }
    Recorder recorder;
};

class Callbacks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A call waits for its answer however loaded the machine: the program's bound ends a hang.
        ::setenv("CLIENT_ZUMO_TIMEOUT", std::to_string(3600 * 1000).c_str(), 1);
        rig.reset(new ServerRig(2, true));
        broker = CreateZumoClientBroker();
        auto* remote = static_cast<ZumoRemoteBroker*>(broker->ObtainInterface("rezoza.ZumoRemoteBroker2", 0, nullptr));
        remote->SetURL(("zumoclient://127.0.0.1:" + std::to_string(rig->port())).c_str());
        const uint8_t enable[3] = {1, 1, 1};
        simulation = broker->SelectSimulation(static_cast<uint32_t>(rig->port()), nullptr, &events, enable);
        ASSERT_NE(simulation, nullptr);
        ZumoTargetInfo_t infos[2];
        uint32_t n = 0;
        ASSERT_EQ(simulation->GetTargetInfos(0, 2, infos, &n), ZUMO_STATUS_OK);
        CAInterface* chosen = simulation->GetTarget(infos[0].id);
        ASSERT_NE(chosen, nullptr);
        target = static_cast<Zumo*>(chosen->ObtainInterface("rezoza.Zumo2", 0, nullptr));
        ASSERT_NE(target, nullptr);
        const std::string all(16, '\1');
        ASSERT_EQ(target->ZumoXfaceAddCallback(&recorder, all.data()), ZUMO_STATUS_OK);
    }
    void TearDown() override
    {
        if (simulation)
            simulation->Release(false);
        if (broker)
            broker->Release();
        rig.reset();
        ::unsetenv("CLIENT_ZUMO_TIMEOUT");
    }
    // What the simulation thread does: callbacks come from a thread other than the client's.
    template <class F> void fromSimulation(F&& f)
    {
        std::thread simulationThread(f);
        simulationThread.join();
    }
    mn::ZumoBase::CallbackObj& adapterCallbacks() { return rig->core(0).adapter().getCallbackObj(); }

    Recorder recorder;
    SimulationEvents events;
    std::unique_ptr<ServerRig> rig;
    ZumoBroker* broker = nullptr;
    ZumoSimulation* simulation = nullptr;
    Zumo* target = nullptr;
};

TEST_F(Callbacks, ContinueAndStopAreReportedAsModeChanges)
{
    ASSERT_EQ(target->ZumoExecContinue(), ZUMO_STATUS_OK);
    EXPECT_TRUE(recorder.waitFor("modeChange 1 0"));
    ASSERT_EQ(target->ZumoExecStop(), ZUMO_STATUS_OK);
    EXPECT_TRUE(recorder.waitFor("modeChange 0 0"));
    fromSimulation([&] { rig->core(0).adapter().signalBreakpointHit(3); });
    EXPECT_TRUE(recorder.waitFor("modeChange 2 3"));
}

TEST_F(Callbacks, OutputAndTheKindsWithAnswersReachTheCallbackObject)
{
    uint32_t actual = 0, opened = 0, closed = 0;
    ZumoReturn_t bypassed = ZUMO_STATUS_GeneralError, looked = ZUMO_STATUS_GeneralError;
    char response[32] = {}, symbol[16] = {};
    // Output longer than a callback buffer arrives whole.
    const std::string big(70000, 'x');
    uint32_t bigActual = 0;
    fromSimulation([&] {
        auto& c = adapterCallbacks();
        c.appliOutput(1, 5, &actual, "hello");
        c.appliOutput(2, static_cast<uint32_t>(big.size()), &bigActual, big.data());
        opened = c.appliOpen("log.txt", "w");
        closed = c.appliClose(3);
        bypassed = c.bypass(5, "ping", sizeof response, response);
        looked = c.lookupSymbol(5, "main", sizeof symbol, symbol);
        c.doString("a message");
        c.reset(1);
        c.refresh(4);
        c.cycleTick();
    });
    EXPECT_EQ(actual, 5u);
    EXPECT_EQ(bigActual, big.size());
    EXPECT_EQ(opened, 42u);
    EXPECT_EQ(closed, 7u);
    EXPECT_EQ(bypassed, ZUMO_STATUS_OK);
    EXPECT_STREQ(response, "done ping");
    EXPECT_EQ(looked, ZUMO_STATUS_OK);
    EXPECT_STREQ(symbol, "0x1000");
    for (const char* line : {"appliOutput 1 hello", "appliOpen log.txt w", "appliClose 3", "bypass ping",
                             "lookupSymbol main", "doString a message", "reset 1", "refresh 4", "cycleTick"})
        EXPECT_TRUE(recorder.waitFor(line)) << line;
    size_t received = 0;
    for (const std::string& l : recorder.lines())
        if (l.rfind("appliOutput 2 ", 0) == 0)
            received += l.size() - 14;
    EXPECT_EQ(received, big.size());
}

TEST_F(Callbacks, ConsoleInputComesBackAfterCall107)
{
    char buffer[8] = {};
    uint32_t actual = 0;
    std::thread simulationThread([&] { adapterCallbacks().appliInput(0, sizeof buffer, &actual, buffer); });
    // The client answers the first request with nothing and reads the user's input meanwhile:
    // the user types only once the client asks for it.
    ASSERT_TRUE(recorder.waitUntilInputIsWanted());
    recorder.type("hi");
    simulationThread.join();
    EXPECT_EQ(actual, 2u);
    EXPECT_EQ(std::string(buffer, actual), "hi");
    EXPECT_TRUE(recorder.waitFor("appliInput 0 8"));
}

TEST_F(Callbacks, TheEndOfTheSimulationIsAnnounced)
{
    rig->server->announce_end();
    EXPECT_TRUE(recorder.waitFor("modeChange 222 0"));
    EXPECT_TRUE(recorder.waitFor("killInterface"));
    EXPECT_TRUE(events.recorder.waitFor("doString simShutdown"));
    uint32_t mode = 0;
    kt_test::WaitUntil([&] { return target->ZumoExecGetMode(&mode) == ZUMO_STATUS_TargetNotResponding; });
    EXPECT_EQ(target->ZumoExecGetMode(&mode), ZUMO_STATUS_TargetNotResponding);
}

TEST_F(Callbacks, AClientThatGoesAwayLeavesNoRegistration)
{
    EXPECT_EQ(adapterCallbacks().registrationCount(), 1u);
    simulation->Release(false);
    simulation = nullptr;
    kt_test::WaitUntil([&] { return adapterCallbacks().registrationCount() == 0; });
    EXPECT_EQ(adapterCallbacks().registrationCount(), 0u);
    // The proxy told its callback object of its end; callbacks after that reach nobody.
    EXPECT_TRUE(recorder.waitFor("killInterface"));
    uint32_t actual = 9;
    adapterCallbacks().appliOutput(1, 1, &actual, "x");
    EXPECT_EQ(recorder.lines(), std::vector<std::string>({"killInterface"}));
}

// The program prints without a pause while the client withdraws its callback object, as a
// debugger does when it leaves a running simulation: each write is either taken whole by the
// object or, once the target has let the client go, reaches no client (and goes where output goes
// without a debugger); none is refused by a client that is still registered, which would lose it.
TEST_F(Callbacks, OutputWhileTheClientWithdrawsIsTakenOrLeftToTheSimulation)
{
    constexpr uint32_t kUntouched = 0xFFFFFFFFu;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            const std::string all(16, '\1');
            ASSERT_EQ(target->ZumoXfaceAddCallback(&recorder, all.data()), ZUMO_STATUS_OK);
        }
        std::atomic<bool> withdrawn{false};
        std::atomic<int> writes{0};
        std::vector<uint32_t> refused;
        std::thread simulationThread([&] {
            // A few writes after the withdrawal returned: they must reach no client.
            for (int after = 0; after < 20; after += withdrawn.load() ? 1 : 0) {
                uint32_t actual = kUntouched;
                adapterCallbacks().appliOutput(1, 4, &actual, "line");
                writes.fetch_add(1);
                if (actual != 4 && actual != kUntouched)
                    refused.push_back(actual);
            }
        });
        kt_test::WaitUntil([&] { return writes.load() >= 5; });
        EXPECT_EQ(target->ZumoXfaceRemoveCallback(&recorder), ZUMO_STATUS_OK);
        withdrawn.store(true);
        simulationThread.join();
        EXPECT_EQ(refused.size(), 0u) << "writes refused while the client was still registered";
        EXPECT_EQ(adapterCallbacks().registrationCount(), 0u);
    }
}

// The simulation thread sends callbacks while one client calls and registers and withdraws its
// callback object, and other clients come, register and go: nothing is used after it went, every
// wait ends, and what stays registered at the end is exactly the first client's object.
TEST_F(Callbacks, CallbacksRegistrationsAndClientsComingAndGoingAtOnce)
{
    std::atomic<bool> done{false};
    std::thread simulationThread([&] {
        while (!done.load()) {
            uint32_t actual = 0;
            adapterCallbacks().appliOutput(1, 3, &actual, "abc");
            adapterCallbacks().modeChange(ZUMO_EXECMODE_Stop, 0);
        }
    });
    std::thread other([&] {
        for (int i = 0; i < 15; ++i) {
            Recorder own;
            ZumoBroker* b = CreateZumoClientBroker();
            auto* r = static_cast<ZumoRemoteBroker*>(b->ObtainInterface("rezoza.ZumoRemoteBroker2", 0, nullptr));
            r->SetURL(("zumoclient://127.0.0.1:" + std::to_string(rig->port())).c_str());
            const uint8_t enable[3] = {1, 1, 1};
            ZumoSimulation* s = b->SelectSimulation(static_cast<uint32_t>(rig->port()), nullptr, nullptr, enable);
            ASSERT_NE(s, nullptr);
            ZumoTargetInfo_t infos[2];
            uint32_t n = 0;
            ASSERT_EQ(s->GetTargetInfos(0, 2, infos, &n), ZUMO_STATUS_OK);
            CAInterface* chosen = s->GetTarget(infos[0].id);
            ASSERT_NE(chosen, nullptr) << i;
            auto* t = static_cast<Zumo*>(chosen->ObtainInterface("rezoza.Zumo2", 0, nullptr));
            ASSERT_NE(t, nullptr) << i;
            const std::string all(16, '\1');
            EXPECT_EQ(t->ZumoXfaceAddCallback(&own, all.data()), ZUMO_STATUS_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            s->Release(false);
            b->Release();
        }
    });
    const std::string all(16, '\1');
    for (int i = 0; i < 150; ++i) {
        EXPECT_EQ(target->ZumoXfaceRemoveCallback(&recorder), ZUMO_STATUS_OK) << i;
        uint8_t data[16];
        uint32_t read = 0;
        EXPECT_EQ(target->ZumoMemRead(ZumoAddress_t{}, 16, 1, data, &read, 0), ZUMO_STATUS_OK) << i;
        EXPECT_EQ(target->ZumoXfaceAddCallback(&recorder, all.data()), ZUMO_STATUS_OK) << i;
    }
    other.join();
    done.store(true);
    simulationThread.join();
    kt_test::WaitUntil([&] { return adapterCallbacks().registrationCount() == 1; });
    EXPECT_EQ(adapterCallbacks().registrationCount(), 1u);
    // Output sent during the loop may all meet the object withdrawn on the client's side, so the
    // one left registered is shown live by output sent after it: the client answers only once its
    // object took the output.
    uint32_t actual = 0;
    fromSimulation([&] { adapterCallbacks().appliOutput(1, 3, &actual, "end"); });
    EXPECT_EQ(actual, 3u);
    const std::vector<std::string> lines = recorder.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "appliOutput 1 end"), lines.end());
}

// Raw sockets: with 1023 channels open that have all asked something, the 1024th gets the
// refusal, the constant plus one, and is closed; with 1023 that never sent a thing, the one idle
// longest is closed to make room for the newcomer.
TEST(ServerLimits, TheChannelAfterTheLastIsRefusedUnlessAnIdleOneMakesRoom)
{
    ServerRig rig(1, true);
    auto open = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(rig.port()));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        return fd;
    };
    auto receive = [](int fd, uint8_t* bytes, size_t size) {
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::recv(fd, bytes + got, size - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        return got;
    };
    auto handshake = [&](int fd) {
        uint8_t bytes[12] = {};
        receive(fd, bytes, sizeof bytes);
        return uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    };
    // The features request of discovery, [0][9], and the first word of its answer.
    auto ask = [&](int fd) {
        const uint8_t request[12] = {8, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0};
        EXPECT_EQ(::send(fd, request, sizeof request, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request));
        uint8_t count[4] = {};
        EXPECT_EQ(receive(fd, count, 4), 4u);
        std::vector<uint8_t> body(uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16);
        EXPECT_EQ(receive(fd, body.data(), body.size()), body.size());
    };
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "idle clients" : "clients that asked");
        std::vector<int> fds;
        for (int i = 0; i < 1023; ++i) {
            fds.push_back(open());
            ASSERT_EQ(handshake(fds.back()), kZumoHandshakeConstant) << i;
            if (!idle)
                ask(fds.back());
        }
        const int last = open();
        uint8_t byte;
        if (idle) {
            EXPECT_EQ(handshake(last), kZumoHandshakeConstant);
            ask(last);
            EXPECT_EQ(::recv(fds.front(), &byte, 1, 0), 0); // the oldest idle one went
        } else {
            EXPECT_EQ(handshake(last), kZumoHandshakeConstant + 1);
            EXPECT_EQ(::recv(last, &byte, 1, 0), 0); // and closed
        }
        ::close(last);
        for (int fd : fds)
            ::close(fd);
        // The server sees the closes in its own time: wait until a newcomer is served again.
        for (int i = 0; i < 2000; ++i) {
            const int probe = open();
            const uint32_t answer = handshake(probe);
            ::close(probe);
            if (answer == kZumoHandshakeConstant)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// A server for the one target "top.cpu0", answered by adapter; not started.
struct OneTargetServer
{
    static hob::zumo_server_options options()
    {
        hob::zumo_server_options o;
        o.first_port = o.last_port = 0; // an ephemeral port
        return o;
    }
    static hob::zumo_server_target target(mn::ZumoBase* adapter, const char* kind, const char* description)
    {
        hob::zumo_server_target t;
        t.instance_name = "top.cpu0";
        t.zumo = adapter;
        t.info = ZumoTargetInfo_t(0, kind, "top.cpu0", "1.0", description, "Core", 0, true, 0, "Dorn_Kestr_Plxv8R",
                                  0, "", false);
        return t;
    }
    OneTargetServer(mn::ZumoBase* adapter, const char* kind, const char* description,
                    const hob::zumo_server_options& o)
        : server(o, {target(adapter, kind, description)}, &owner)
    {
    }
    struct Owner : hob::zumo_server_owner
    {
        void end_simulation() override {}
    } owner;
    hob::zumo_server server;
};

// A call that waits (here for the test, in a simulation for its thread) does not keep the
// server from its sockets: a new client gets its handshake meanwhile.
TEST(ServerLimits, ACallThatWaitsLeavesTheSocketsServed)
{
    struct WaitingAdapter : mn::ZumoBase
    {
        WaitingAdapter() : mn::ZumoBase("top.cpu0", nullptr) {}
        ZumoReturn_t ZumoExecStop() override
        {
            entered.set_value();
            release.wait();
            return ZUMO_STATUS_OK;
        }
        std::promise<void> entered;
        std::shared_future<void> release;
    } adapter;
    std::promise<void> release;
    adapter.release = release.get_future().share();
    OneTargetServer rig(&adapter, "Waiting", "a core that waits", OneTargetServer::options());
    hob::zumo_server& server = rig.server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    ZDIClientEnh proxy;
    ASSERT_TRUE(proxy.Initialize(static_cast<uint32_t>(server.port()), "127.0.0.1", "top.cpu0"));
    std::future<ZumoReturn_t> stopped = std::async(std::launch::async, [&] { return proxy.ZumoExecStop(); });
    ASSERT_EQ(adapter.entered.get_future().wait_for(kt_test::ProgramBoundLeft()), std::future_status::ready);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(server.port()));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    uint8_t bytes[12] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::recv(fd, bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, sizeof bytes) << "no handshake while the call waits";
    ::close(fd);

    release.set_value();
    EXPECT_EQ(stopped.get(), ZUMO_STATUS_OK);
    server.stop();
}

using connection_test::RawClient;

// A client that breaks its framing is dropped, and the server goes on serving the others: a
// count past the limit, a frame begun and never finished (past the stall limit), or one the
// client ends inside.
TEST(ServerLimits, AClientThatBreaksItsFramingIsDropped)
{
    mn::ZumoBase adapter("top.cpu0", nullptr);
    hob::zumo_server_options options = OneTargetServer::options();
    options.stall_ms = 200;
    OneTargetServer rig(&adapter, "Bare", "a bare adapter", options);
    hob::zumo_server& server = rig.server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool endsWriting;
    };
    const Case cases[] = {
        {"a count past the limit", connection_test::words({kZumoMaxFrameBytes + 1}), false},
        {"a frame begun, then silence", connection_test::words({100, 0}), false},
        {"a frame begun, then the client's end", connection_test::words({100, 0}), true},
    };
    RawClient bystander(server.port());
    ASSERT_TRUE(bystander.connected && bystander.select("top.cpu0"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RawClient hostile(server.port());
        ASSERT_TRUE(hostile.connected && hostile.select("top.cpu0"));
        EXPECT_TRUE(hostile.send(k.bytes));
        if (k.endsWriting)
            ::shutdown(hostile.fd, SHUT_WR);
        EXPECT_TRUE(hostile.closedByServer());
        // The other client is still answered.
        EXPECT_TRUE(bystander.sendFrame(connection_test::words({ZUMO_PACKET_CALL, QODI_EXEC_GETMODE})));
        std::vector<uint8_t> answer;
        ASSERT_TRUE(bystander.frame(answer));
        ASSERT_GE(answer.size(), 8u);
        EXPECT_EQ(std::vector<uint8_t>(answer.begin(), answer.begin() + 8),
                  connection_test::words({ZUMO_PACKET_CALL, QODI_EXEC_GETMODE}));
    }
    kt_test::WaitUntil([&] { return server.connection_count() == 1; });
    EXPECT_EQ(server.connection_count(), 1u);
    server.stop();
}

// A client that registered for callbacks and then neither reads nor answers holds up neither the
// simulation nor the clients behind it: once a callback that needs its answer has waited past the
// stall limit, that client is dropped, and the output still reaches the client that answers.
TEST(ServerLimits, AClientThatLeavesACallbackUnansweredIsDropped)
{
    mn::ZumoBase adapter("top.cpu0", nullptr);
    hob::zumo_server_options options = OneTargetServer::options();
    options.stall_ms = 200;
    OneTargetServer rig(&adapter, "Bare", "a bare adapter", options);
    hob::zumo_server& server = rig.server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    auto registerAll = [](RawClient& client) {
        std::vector<uint8_t> call = connection_test::words({ZUMO_PACKET_CALL, QODI_XFACE_ADDCALLBACK});
        call.insert(call.end(), 16, 1);
        EXPECT_TRUE(client.sendFrame(call));
        std::vector<uint8_t> answer;
        return client.frame(answer) && answer == connection_test::words({ZUMO_PACKET_CALL, QODI_XFACE_ADDCALLBACK, 0});
    };
    // The silent client registers first, so the output comes to it before the other.
    RawClient silent(server.port());
    ASSERT_TRUE(silent.connected && silent.select("top.cpu0") && registerAll(silent));
    RawClient answering(server.port());
    ASSERT_TRUE(answering.connected && answering.select("top.cpu0") && registerAll(answering));

    // The answering client takes every output callback and says it took all of it; it waits as
    // long as the output does.
    timeval forever{0, 0};
    ::setsockopt(answering.fd, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
    std::mutex lock;
    std::string received;
    std::thread reader([&] {
        std::vector<uint8_t> f;
        while (answering.frame(f)) {
            if (f.size() < 16 || f[0] != ZUMO_PACKET_CALLBACK || f[4] != ZUMO_CB_AppliOutput)
                continue;
            const uint32_t count = uint32_t(f[12]) | uint32_t(f[13]) << 8 | uint32_t(f[14]) << 16 | uint32_t(f[15]) << 24;
            {
                std::lock_guard<std::mutex> guard(lock);
                received.append(reinterpret_cast<const char*>(f.data() + 16), std::min<size_t>(count, f.size() - 16));
            }
            EXPECT_TRUE(answering.sendFrame(connection_test::words({ZUMO_PACKET_CALLBACK_ANSWER, ZUMO_CB_AppliOutput, count})));
        }
    });

    // What the simulation thread does: output, twice.
    std::future<std::pair<uint32_t, uint32_t>> printed = std::async(std::launch::async, [&] {
        uint32_t first = 0, second = 0;
        adapter.getCallbackObj().appliOutput(1, 3, &first, "abc");
        adapter.getCallbackObj().appliOutput(1, 3, &second, "def");
        return std::make_pair(first, second);
    });
    const bool done = printed.wait_for(kt_test::ProgramBoundLeft()) == std::future_status::ready;
    EXPECT_TRUE(done) << "the output waits for the silent client";
    EXPECT_TRUE(silent.closedByServer());
    if (!done)
        ::shutdown(silent.fd, SHUT_RDWR); // lets the waiting output go, so the test ends
    const std::pair<uint32_t, uint32_t> counts = printed.get();
    EXPECT_EQ(counts.first, 3u);
    EXPECT_EQ(counts.second, 3u);
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(received, "abcdef");
    }
    kt_test::WaitUntil([&] { return server.connection_count() == 1; });
    EXPECT_EQ(server.connection_count(), 1u);
    ::shutdown(answering.fd, SHUT_RDWR);
    reader.join();
    server.stop();
}

// This process's resident memory in KiB.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Clients that announce the largest frame there is and send only its start (a garbled count, or
// a peer that stops) hold the server to what they sent, not to what they announced; a frame much
// larger than one read, sent in pieces, is still served whole.
TEST(ServerLimits, AnAnnouncedFrameTakesOnlyTheMemoryOfWhatCame)
{
    mn::ZumoBase adapter("top.cpu0", nullptr);
    OneTargetServer rig(&adapter, "Bare", "a bare adapter", OneTargetServer::options());
    hob::zumo_server& server = rig.server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    RawClient bystander(server.port());
    ASSERT_TRUE(bystander.connected && bystander.select("top.cpu0"));
    const std::vector<uint8_t> getMode = connection_test::words({ZUMO_PACKET_CALL, QODI_EXEC_GETMODE});
    auto answered = [&](RawClient& c) {
        std::vector<uint8_t> answer;
        return c.frame(answer) && answer.size() >= 8 && std::equal(getMode.begin(), getMode.end(), answer.begin());
    };

    const long before = ResidentKiB();
    constexpr int kClients = 8;
    std::vector<std::unique_ptr<RawClient>> started;
    for (int i = 0; i < kClients; ++i) {
        started.emplace_back(new RawClient(server.port()));
        ASSERT_TRUE(started.back()->connected && started.back()->select("top.cpu0")) << i;
        std::vector<uint8_t> bytes = connection_test::words({kZumoMaxFrameBytes});
        bytes.resize(bytes.size() + 64 * 1024, 0);
        EXPECT_TRUE(started.back()->send(bytes));
    }
    // The server has read them meanwhile; its memory grew by far less than one announced frame.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(bystander.sendFrame(getMode));
        ASSERT_TRUE(answered(bystander));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_LT(ResidentKiB() - before, long(kZumoMaxFrameBytes / 1024 / 2))
        << kClients << " frames of " << kZumoMaxFrameBytes << " bytes announced, 64 KiB of each sent";
    started.clear();

    // 3 MiB of arguments behind a call, in pieces with pauses: the answer comes once all is there.
    RawClient big(server.port());
    ASSERT_TRUE(big.connected && big.select("top.cpu0"));
    std::vector<uint8_t> frame = connection_test::words({3u << 20});
    connection_test::append(frame, getMode);
    frame.resize(4 + (3u << 20), 0);
    const size_t piece = frame.size() / 5;
    for (size_t at = 0; at < frame.size(); at += piece) {
        EXPECT_TRUE(big.send(std::vector<uint8_t>(frame.begin() + long(at), frame.begin() + long(std::min(frame.size(), at + piece)))));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(answered(big));
    kt_test::WaitUntil([&] { return server.connection_count() == 2; });
    EXPECT_EQ(server.connection_count(), 2u);
    server.stop();
}

// A client that sends many calls before it reads an answer: what the socket does not take waits
// in the server (up to the 4 MiB after which a client that reads nothing is dropped) and goes out
// as the client reads, every answer whole and in the order asked.
TEST(ServerLimits, AClientThatReadsLateGetsEveryAnswer)
{
    ServerRig rig(1, true);
    RawClient client(rig.port(), 4096);
    ASSERT_TRUE(client.connected && client.select("top.cpu0"));
    ZumoWire codec;
    const uint32_t calls = 60, bytes = 60000;
    for (uint32_t i = 0; i < calls; ++i) {
        WireOut req;
        ZumoWire::WriteU32(req, ZUMO_PACKET_CALL);
        ZumoWire::WriteU32(req, QODI_MEM_READ);
        ZumoAddress_t at{};
        at.location.addr = i % 16;
        codec.WriteAddress(req, at);
        ZumoWire::WriteU32(req, bytes);
        ZumoWire::WriteU32(req, 1);
        ZumoWire::WriteU8(req, 0);
        EXPECT_TRUE(client.sendFrame(std::vector<uint8_t>(req.data(), req.data() + req.size())));
    }
    // The answers of the first call and of the last, read from the adapter itself.
    std::vector<uint8_t> answer;
    for (uint32_t i = 0; i < calls; ++i) {
        ASSERT_TRUE(client.frame(answer)) << "answer " << i << " did not come";
        ASSERT_GE(answer.size(), size_t(bytes) + 8) << i;
        EXPECT_EQ(std::vector<uint8_t>(answer.begin(), answer.begin() + 8),
                  connection_test::words({ZUMO_PACKET_CALL, QODI_MEM_READ}))
            << i;
        std::vector<uint8_t> expected(bytes);
        ZumoAddress_t at{};
        at.location.addr = i % 16;
        uint32_t read = 0;
        ASSERT_EQ(rig.core(0).adapter().ZumoMemRead(at, bytes, 1, expected.data(), &read, 0), ZUMO_STATUS_OK);
        // The bytes read sit right after the count of units in the answer.
        const auto found = std::search(answer.begin() + 8, answer.end(), expected.begin(), expected.end());
        EXPECT_NE(found, answer.end()) << "answer " << i << " is not the read it was asked for";
    }
}

} // namespace
