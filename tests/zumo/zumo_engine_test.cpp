// A debug adapter connected to a simulation engine: the hand-over of work to the simulation
// thread, engine events turned into callbacks, execution control, and the component's own
// implementations on the user port.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "debug/zumo/zumo_base.h"
#include "framework/component/simulation_engine.h"
#include "zumo_test_support.h"

namespace {

using namespace rezoza;

// The least an engine offers: "zumoExec" beside the "simExec" of the framework's engine. Work
// handed over runs on a thread of its own, as it would on the simulation thread.
class TestEngine : public mn::SimulationEngine
{
public:
    // Binds just the operations these tests need and replaces stop and simShutdown of the
    // framework's own port by counters, so no simulation has to run.
    TestEngine() : mn::SimulationEngine("engine", nullptr)
    {
        publishPort("zumoExec", &zumoExec);
        zumoExec.run.bindBehaviour<&TestEngine::run>(this);
        zumoExec.stop.bindBehaviour<&TestEngine::stop>(this);
        zumoExec.reset.bindBehaviour<&TestEngine::reset>(this);
        zumoExec.getExecMode.bindBehaviour<&TestEngine::getExecMode>(this);
        zumoExec.getProxyingOK.bindBehaviour<&TestEngine::getProxyingOK>(this);
        zumoExec.runRunnable.bindBehaviour<&TestEngine::runRunnable>(this);
        zumoExec.getTargetInfo.bindBehaviour<&TestEngine::getTargetInfo>(this);
        simExecPort().stop.bindBehaviour<&TestEngine::simStop>(this);
        simExecPort().simShutdown.bindBehaviour<&TestEngine::simShutdown>(this);
    }
    // The port is a member of this class and is destroyed before the base class, so it has to be
    // taken out while it still exists; otherwise the base would be left with a pointer to a dead
    // port.
    ~TestEngine() override { unpublishPort(&zumoExec); }

    ZumoReturn_t run()
    {
        ++runs;
        return runResult;
    }
    ZumoReturn_t stop()
    {
        ++stops;
        // Answers a failure on purpose, so a test can tell whether the adapter passes the engine's
        // answer on or makes up its own.
        return ZUMO_STATUS_GeneralError;
    }
    ZumoReturn_t reset(uint32_t level)
    {
        lastReset = level;
        return ZUMO_STATUS_OK;
    }
    uint32_t getExecMode() { return mode; }
    bool getProxyingOK() { return proxy; }
    ZumoReturn_t runRunnable(mn::Runnable& work)
    {
        // A refusal returns without touching the work, which lets the tests check that the
        // caller's buffers stay as they were.
        if (refuse != ZUMO_STATUS_OK)
            return refuse;
        // The work is passed by reference and may use the caller's locals, so the thread is joined
        // before returning. The join also makes ranOn readable afterwards without a lock.
        std::thread simulation([&] {
            ranOn = std::this_thread::get_id();
            work.run();
        });
        simulation.join();
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t getTargetInfo(Zumo* who, ZumoTargetInfo_t* info)
    {
        asked = who;
        info->id = 42;
        return ZUMO_STATUS_OK;
    }
    void simStop() { ++simStops; }
    void simShutdown() { ++shutdowns; }

    mn::ZumoExecutionControlProtocolMandrel zumoExec;
    uint32_t mode = ZUMO_EXECMODE_Stop;
    bool proxy = true;
    ZumoReturn_t refuse = ZUMO_STATUS_OK;
    ZumoReturn_t runResult = ZUMO_STATUS_OK;
    int runs = 0, stops = 0, simStops = 0, shutdowns = 0;
    // Starts at a value no test passes, so a reset with level 0 can be told from no reset at all.
    uint32_t lastReset = 99;
    Zumo* asked = nullptr;
    std::thread::id ranOn;
};

// The engine is declared before the adapter because the adapter is built with its address and,
// with members destroyed in reverse order, is gone before the engine is.
class Engine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mn::RegisterAccessFunctions f;
        f.storage = &value;
        ASSERT_TRUE(adapter.AddRegister(reg("R", 0), f));
        adapter.ZumoXfaceAddCallback(&client, zumo_test::allFlags().data());
    }
    static mn::RegisterTableEntry reg(const char* name, uint32_t id)
    {
        mn::RegisterTableEntry e;
        e.name = name;
        e.groups = "core";
        e.registerId = id;
        e.bitsWide = 32;
        return e;
    }
    TestEngine engine;
    mn::ZumoBase adapter{"top.cpu", &engine};
    uint32_t value = 0x1234;
    zumo_test::RecordingCallback client{"c"};
};

TEST_F(Engine, AccessesRunOnTheSimulationThreadWhenTheEngineAsks)
{
    ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    uint32_t n = 0;
    ASSERT_EQ(adapter.ZumoRegRead(1, &r, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 1u);
    // Register values are laid out lowest byte first: 0x1234 gives 0x34 in byte 0.
    EXPECT_EQ(r.bytes[0], 0x34);
    EXPECT_NE(engine.ranOn, std::this_thread::get_id());

    engine.refuse = ZUMO_STATUS_TargetBusy;
    // Fills the value bytes with a pattern the register does not hold, so that a read which ran in
    // spite of the refusal would be seen.
    std::memset(r.bytes, 0xEE, 16);
    n = 77;
    EXPECT_EQ(adapter.ZumoRegRead(1, &r, &n, 0), ZUMO_STATUS_TargetBusy);
    EXPECT_EQ(r.bytes[0], 0xEE); // the work did not run
    EXPECT_EQ(n, 77u);

    engine.refuse = ZUMO_STATUS_OK;
    engine.proxy = false;
    // A default thread id stands for no thread. If it is still there after the read, the engine
    // was not asked to run anything.
    engine.ranOn = std::thread::id();
    ASSERT_EQ(adapter.ZumoRegRead(1, &r, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(engine.ranOn, std::thread::id()); // ran here, no hand-over
}

TEST_F(Engine, MemoryHandOverKeepsItsOwnCopyOfTheAddress)
{
    std::vector<uint8_t> ram(16, 0);
    struct Fns
    {
        // The counterpart of a read function: each 64-bit element carries one byte, so it is
        // narrowed on its way into the vector.
        static AccessFuncResult w(void* self, uint32_t, uint32_t, uint64_t off, uint32_t count, void* buf, bool,
                                  mn::MemoryAccessRequest*)
        {
            auto* v = static_cast<std::vector<uint8_t>*>(self);
            for (uint32_t i = 0; i < count; ++i)
                v->at(off + i) = static_cast<uint8_t>(static_cast<uint64_t*>(buf)[i]);
            return 0;
        }
    };
    adapter.AddMemorySpace("m", "", 0, 8, 15, 0, 0, 0, 0, 0);
    mn::MemoryBlockEntry* b = adapter.AddMemoryBlock(0, "b", "", 0xFFFF, 0, 16, 0, ZUMO_MEM_ReadWrite, nullptr, nullptr, 0, 0);
    b->writeMaus = {&ram, Fns::w};
    const uint8_t data[1] = {0x77};
    uint32_t n = 0;
    ZumoAddress_t addr{};
    addr.location.addr = 5;
    // The block starts at address 0, so address 5 of the space is also offset 5 of the vector.
    ASSERT_EQ(adapter.ZumoMemWrite(addr, 1, 1, data, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(ram[5], 0x77);
    // A successful write tells clients to refresh memory, and it gets through because the engine's
    // mode is still Stop.
    EXPECT_EQ(client.calls.back(), "refresh 1");
}

TEST_F(Engine, EngineEventsBecomeCallbacks)
{
    engine.zumoExec.callbackModeChangeRun();
    engine.zumoExec.callbackModeChangeStop();
    engine.zumoExec.callbackReset(0);
    engine.zumoExec.callbackMessage("note");
    engine.zumoExec.callbackKillInterface();
    // The engine's reset event arrives as mode change 5 and not as the reset callback, although
    // this client has enabled both.
    EXPECT_EQ(client.calls, std::vector<std::string>({"modeChange 1 0", "modeChange 0 0", "modeChange 5 0",
                                                      "doString note", "killInterface"}));
}

TEST_F(Engine, ExecutionControlGoesToTheEngine)
{
    uint32_t mode = 9;
    ASSERT_EQ(adapter.ZumoExecGetMode(&mode), ZUMO_STATUS_OK);
    EXPECT_EQ(mode, uint32_t(ZUMO_EXECMODE_Stop));
    EXPECT_EQ(adapter.ZumoExecContinue(), ZUMO_STATUS_OK);
    EXPECT_EQ(engine.runs, 1);
    engine.mode = ZUMO_EXECMODE_Run;
    // A request to run is refused while the engine already runs, and it does not reach the engine:
    // the run counter stays at 1.
    EXPECT_EQ(adapter.ZumoExecSetMode(ZUMO_EXECMODE_Run), ZUMO_STATUS_TargetBusy);
    EXPECT_EQ(engine.runs, 1);
    // The engine's own answer comes back unchanged.
    EXPECT_EQ(adapter.ZumoExecStop(), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(adapter.ZumoExecReset(0), ZUMO_STATUS_OK);
    EXPECT_EQ(engine.lastReset, 0u);
    ZumoTargetInfo_t info{};
    ASSERT_EQ(adapter.ZumoGetTargetInfo(&info), ZUMO_STATUS_OK);
    EXPECT_EQ(info.id, 42u);
    EXPECT_EQ(engine.asked, static_cast<Zumo*>(&adapter));
    // Stopping through this interface ends in simStop and answers OK, while stopping through the
    // adapter itself ends in the engine's stop and returns its failure.
    Zumo* forwarder = static_cast<Zumo*>(adapter.ObtainInterface("rezoza.SZumo2", 0, nullptr));
    EXPECT_EQ(forwarder->ZumoExecStop(), ZUMO_STATUS_OK); // stops the simulation, whatever it answers
    EXPECT_EQ(engine.simStops, 1);
    adapter.parameterPort().simShutdown();
    EXPECT_EQ(engine.shutdowns, 1);
}

TEST_F(Engine, RefreshesReachClientsOnlyWhileStopped)
{
    // The engine starts out in mode Stop, so this one is delivered. The one sent after the switch
    // to Run is dropped.
    adapter.parameterPort().zumoRefresh(8);
    engine.mode = ZUMO_EXECMODE_Run;
    adapter.parameterPort().zumoRefresh(4);
    EXPECT_EQ(client.calls, std::vector<std::string>({"refresh 8"}));
}

// A component that implements some debug operations itself.
struct OwnImplementation
{
    mn::UserZumoImplementationProtocol port;
    std::vector<std::string> modes;
    OwnImplementation()
    {
        port.ZumoModifyTargetFeatures.bindBehaviour<&OwnImplementation::modify>(this);
        port.callbackModeChange.bindBehaviour<&OwnImplementation::modeChange>(this);
        port.ZumoGetInstructionCount.bindBehaviour<&OwnImplementation::count>(this);
    }
    ZumoReturn_t modify(ZumoTargetFeatures_t* f)
    {
        // Depends on the registers already known to the adapter, so the same call fails before a
        // register is added and succeeds afterwards.
        if (f->nrRegisterGroups == 0)
            throw std::runtime_error("no registers yet");
        f->nrBreakpointsAvailable = 3;
        return ZUMO_STATUS_OK;
    }
    void modeChange(uint32_t m, uint32_t b) { modes.push_back(std::to_string(m) + "/" + std::to_string(b)); }
    ZumoReturn_t count(uint64_t& c)
    {
        c = 1234;
        return ZUMO_STATUS_OK;
    }
};

TEST(ZumoUserPort, ComponentImplementationsTakePrecedence)
{
    mn::ZumoBase adapter("top.core", nullptr);
    OwnImplementation own;
    adapter.userImplementationPort().connect(&own.port);
    ZumoTargetFeatures_t f;
    // The exception must not cross the debugger interface: it turns into a failure status, and its
    // message becomes the last-error text.
    EXPECT_EQ(adapter.ZumoXfaceGetFeatures(&f), ZUMO_STATUS_GeneralError);
    char text[64] = {};
    uint32_t n = 0;
    adapter.ZumoXfaceGetError(sizeof text, &n, text);
    EXPECT_STREQ(text, "no registers yet");
    uint32_t v = 0;
    mn::RegisterTableEntry e;
    e.name = "R";
    e.groups = "g";
    e.bitsWide = 32;
    mn::RegisterAccessFunctions fn;
    fn.storage = &v;
    adapter.AddRegister(e, fn);
    // The register added above brings the group g, so modify no longer throws and its breakpoint
    // count replaces the adapter's.
    ASSERT_EQ(adapter.ZumoXfaceGetFeatures(&f), ZUMO_STATUS_OK);
    EXPECT_EQ(f.nrBreakpointsAvailable, 3u);
    adapter.signalBreakpointHit(4); // no client registered: the component still hears it
    EXPECT_EQ(own.modes, std::vector<std::string>({"2/4"}));
    uint64_t count = 0;
    ASSERT_EQ(adapter.ZumoGetInstructionCount(count), ZUMO_STATUS_OK);
    EXPECT_EQ(count, 1234u);
    // The component does not bind this operation, and without an engine there is nobody else to
    // answer it.
    EXPECT_EQ(adapter.ZumoGetCycleCount(count, false), ZUMO_STATUS_CmdNotSupported);
}

} // namespace
