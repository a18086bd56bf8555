// The program's output reaches the output window through the engine whole, however far the GUI
// thread is behind the simulation: output that the target wrote before its interface went away
// (the simulation ended, or its server vanished) is still shown after that.
#include "ZumoTools/Vistrel/GUI/connection/client_broker.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "debug/zumo/zumo_base.h"
#include "tests/debugger/batch_kernel_test.h"
#include "tests/debugger/connection/connection_test_support.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace rezoza;
using connection_test::ServerRig;

// An engine that keeps what it would show on the StdIO page, and stays when told to shut down.
class ShowingEngine : public DebugEngine
{
public:
    explicit ShowingEngine(OrielKernel* k) : DebugEngine(k, "top.cpu0")
    {
        connect(this, &DebugEngine::SignalOutput, [this](const QString& text) { shown += text; });
    }
    void SimShutdown() override { ++shutdowns; }
    QString shown;
    int shutdowns = 0;
};

// How the target's interface goes away.
struct Ending {
    const char* name;
    std::function<void(ServerRig&)> end;
};

void PrintTo(const Ending& ending, std::ostream* os)
{
    *os << ending.name;
}

// The debugger's view of one target of a server on 127.0.0.1, its callbacks going to the engine.
class ProgramOutputTest : public debugger_test::BatchKernelTest, public testing::WithParamInterface<Ending>
{
protected:
    void SetUp() override
    {
        BatchKernelTest::SetUp();
        kernel->guiMode = true;
        rig.reset(new ServerRig(1, true));
        broker = CreateZumoClientBroker();
        auto* remote = static_cast<ZumoRemoteBroker*>(broker->ObtainInterface("rezoza.ZumoRemoteBroker2", 0, nullptr));
        remote->SetURL(("zumoclient://127.0.0.1:" + std::to_string(rig->port())).c_str());
        const uint8_t enable[3] = {0, 0, 0};
        simulation = broker->SelectSimulation(static_cast<uint32_t>(rig->port()), nullptr, nullptr, enable);
        ASSERT_NE(simulation, nullptr);
        ZumoTargetInfo_t info;
        uint32_t n = 0;
        ASSERT_EQ(simulation->GetTargetInfos(0, 1, &info, &n), ZUMO_STATUS_OK);
        CAInterface* chosen = simulation->GetTarget(info.id);
        ASSERT_NE(chosen, nullptr);
        target = static_cast<Zumo*>(chosen->ObtainInterface("rezoza.Zumo2", 0, nullptr));
        ASSERT_NE(target, nullptr);
    }
    void TearDown() override
    {
        if (simulation)
            simulation->Release(false);
        if (broker)
            broker->Release();
        rig.reset();
        BatchKernelTest::TearDown();
    }

    debugger_test::TestApplication app{false};
    std::unique_ptr<ServerRig> rig;
    ZumoBroker* broker = nullptr;
    ZumoSimulation* simulation = nullptr;
    Zumo* target = nullptr;
};

TEST_P(ProgramOutputTest, OutputWrittenBeforeTheInterfaceWentIsShown)
{
    ShowingEngine engine(kernel);
    const std::string all(16, '\1');
    ASSERT_EQ(target->ZumoXfaceAddCallback(&engine.callbacks, all.data()), ZUMO_STATUS_OK);
    const std::string line = "one char at a time\n", last = "every byte written\n";
    // The simulation thread writes a line a character at a time, and a whole one, each answered
    // by the connection's receiver thread; the GUI thread takes none of it meanwhile.
    std::thread simulationThread([&] {
        mn::ZumoBase::CallbackObj& out = rig->core(0).adapter().getCallbackObj();
        uint32_t actual = 0;
        for (char ch : line)
            out.appliOutput(1, 1, &actual, &ch);
        out.appliOutput(1, static_cast<uint32_t>(last.size()), &actual, last.data());
    });
    simulationThread.join();
    GetParam().end(*rig);
    kt_test::WaitUntil([&] { return bool(engine.killed); });
    ASSERT_TRUE(engine.killed);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(engine.shown.toStdString(), line + last);
    EXPECT_GE(engine.shutdowns, 1);
    target->ZumoXfaceRemoveCallback(&engine.callbacks);
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramOutputTest,
                         testing::Values(Ending{"TheSimulationAnnouncesItsEnd",
                                                [](ServerRig& r) { r.server->announce_end(); }},
                                         Ending{"ItsServerGoesAway", [](ServerRig& r) { r.server->stop(); }}),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

} // namespace
