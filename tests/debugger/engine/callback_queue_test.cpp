// Target callbacks from another thread reach the engine on the GUI thread in order: a target
// thread hammers the callback object while the GUI thread drains its queue.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "tests/debugger/debugger_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

namespace {

using namespace rezoza;

// Counts the mode changes and output that reach the GUI thread.
class CountingEngine : public DebugEngine
{
public:
    CountingEngine() : DebugEngine(nullptr, "top.cpu0") {}
    void CallBackModeChange(uint32_t mode, uint32_t bpt) override
    {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        modes.push_back(mode);
        bpts.push_back(bpt);
    }
    void Refresh(uint32_t) override { ++refreshes; }
    std::vector<uint32_t> modes, bpts;
    int refreshes = 0;
};

class CallbackQueueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    debugger_test::TestApplication app{false};
};

TEST_F(CallbackQueueTest, ModeChangesFromATargetThreadArriveInOrder)
{
    CountingEngine engine;
    constexpr uint32_t rounds = 20000;
    std::atomic<bool> done{false};
    std::thread target([&] {
        for (uint32_t i = 0; i < rounds; ++i) {
            engine.callbacks.modeChange(i % 2 ? ZUMO_EXECMODE_Stop : ZUMO_EXECMODE_Run, i);
            engine.callbacks.cycleTick();
        }
        done = true;
    });
    while (!done || engine.modes.size() < rounds)
        QCoreApplication::processEvents();
    target.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(engine.modes.size(), rounds);
    for (uint32_t i = 0; i < rounds; ++i)
        ASSERT_EQ(engine.bpts[i], i);
}

TEST_F(CallbackQueueTest, AnsweredCallbacksWaitForTheGuiThread)
{
    CountingEngine engine;
    std::atomic<int> answered{0};
    std::thread target([&] {
        char answer[16];
        for (int i = 0; i < 200; ++i) {
            // Refresh is answered at once and handled later; any other command is answered by
            // the GUI thread while the target thread waits.
            EXPECT_EQ(engine.callbacks.bypass(8, "refresh", sizeof answer, answer), ZUMO_STATUS_OK);
            EXPECT_EQ(engine.callbacks.bypass(6, "other", sizeof answer, answer), ZUMO_STATUS_CmdNotSupported);
            EXPECT_EQ(engine.callbacks.lookupSymbol(5, "main", sizeof answer, answer), ZUMO_STATUS_CmdNotSupported);
            ++answered;
        }
    });
    while (answered < 200)
        QCoreApplication::processEvents();
    target.join();
    QCoreApplication::processEvents();
    // Every "refresh" is a stop for the engine.
    EXPECT_EQ(engine.modes.size(), 200u);
    // From the GUI thread itself the answers come at once.
    char answer[16];
    EXPECT_EQ(engine.callbacks.bypass(8, "refresh", sizeof answer, answer), ZUMO_STATUS_TargetNotResponding);
    EXPECT_EQ(engine.callbacks.bypass(6, "other", sizeof answer, answer), ZUMO_STATUS_CmdNotSupported);
}

TEST_F(CallbackQueueTest, AfterTheInterfaceIsKilledNothingIsQueued)
{
    CountingEngine engine;
    engine.modelDirectory = "/models";
    std::thread target([&] {
        engine.callbacks.reset(0);
        engine.callbacks.modeChange(ZUMO_EXECMODE_Stop, 0); // dropped: a reset is newest
        engine.callbacks.killInterface();
        engine.callbacks.modeChange(ZUMO_EXECMODE_Run, 1);
    });
    target.join();
    char answer[32] = {};
    EXPECT_EQ(engine.callbacks.bypass(13, "GetModelPath", sizeof answer, answer), ZUMO_STATUS_OK);
    EXPECT_STREQ(answer, "/models");
    EXPECT_EQ(engine.callbacks.bypass(6, "other", sizeof answer, answer), ZUMO_STATUS_TargetNotResponding);
    QCoreApplication::processEvents();
    EXPECT_TRUE(engine.killed);
    EXPECT_TRUE(engine.modes.empty());
}

} // namespace
