// Execution control through a debug adapter: a core running on a real SystemC kernel stopped by
// a breakpoint and single-stepped, steps that end, reset of the watched values, the bypass
// commands and application loading, also carried to the simulation thread.
#include <gtest/gtest.h>

#include <systemc>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "debug/zumo/zumo_base.h"
#include "framework/component/simulation_engine.h"
#include "zumo_test_support.h"

// The SystemC library asks for sc_main; these tests drive the kernel from the test body.
__attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

// The kernel's threads run on stacks of their own, which ASan's fake stacks cannot follow.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    // AddressSanitizer calls this function at startup to get its default options, so the setting
    // holds without an environment variable.
    return "detect_stack_use_after_return=0";
}

namespace {

using namespace rezoza;
using sc_core::SC_NS;

// The simulation engine's side of "zumoExec": run and stop change the mode and tell the
// adapter, as the export layer's engine does.
class Engine : public mn::SimulationEngine
{
public:
    // Nothing is bound for target information or single instructions; the adapter has to build
    // instruction steps out of run, stop and breakpoints.
    Engine() : mn::SimulationEngine("engine", nullptr)
    {
        publishPort("zumoExec", &zumoExec);
        zumoExec.run.bindBehaviour<&Engine::run>(this);
        zumoExec.stop.bindBehaviour<&Engine::stop>(this);
        zumoExec.reset.bindBehaviour<&Engine::reset>(this);
        zumoExec.stepCycle.bindBehaviour<&Engine::stepCycle>(this);
        zumoExec.getExecMode.bindBehaviour<&Engine::getExecMode>(this);
        zumoExec.getProxyingOK.bindBehaviour<&Engine::getProxyingOK>(this);
        zumoExec.runRunnable.bindBehaviour<&Engine::runRunnable>(this);
        zumoExec.getSystemProperty.bindBehaviour<&Engine::getSystemProperty>(this);
    }
    // The port is destroyed as a member before the base class, so it is withdrawn here while it is
    // still valid.
    ~Engine() override { unpublishPort("zumoExec"); }

    ZumoReturn_t run()
    {
        ++runs;
        // A failing run returns before the mode changes and before anyone is told, so the engine
        // counts as stopped and clients see no run.
        if (runResult != ZUMO_STATUS_OK)
            return runResult;
        // Set before the callback, so that whoever asks for the mode while handling it already
        // sees Run.
        mode = ZUMO_EXECMODE_Run;
        // The zero-time notification wakes the core in the next delta cycle, not at once. The
        // debugger's thread can therefore make further calls, with the mode already at Run, before
        // any instruction executes. The pointer is null in tests without a core.
        if (go)
            go->notify(sc_core::SC_ZERO_TIME);
        zumoExec.callbackModeChangeRun();
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t stop()
    {
        mode = ZUMO_EXECMODE_Stop;
        zumoExec.callbackModeChangeStop();
        // The debugger wakes one delta cycle later, after the core has seen the new mode, left its
        // loop and gone back to waiting on go. A run started then finds the core ready for the
        // event.
        if (stopped)
            stopped->notify(sc_core::SC_ZERO_TIME);
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t reset(uint32_t) { return resetResult; }
    ZumoReturn_t stepCycle(uint64_t cycles)
    {
        steppedCycles = cycles;
        return ZUMO_STATUS_OK;
    }
    uint32_t getExecMode() { return mode; }
    // Answers false on the simulation thread itself, so work already running there that makes
    // another debug call is carried out directly and not handed over a second time.
    bool getProxyingOK() { return proxy && std::this_thread::get_id() != simulationThread; }
    ZumoReturn_t runRunnable(mn::Runnable& work)
    {
        std::thread simulation([&] {
            // Has to be stored before the work runs, because getProxyingOK compares against it for
            // calls made from inside the work.
            simulationThread = std::this_thread::get_id();
            work.run();
        });
        // Waiting here keeps the work and the caller's arguments alive until the thread has
        // finished with them.
        simulation.join();
        ++handedOver;
        return ZUMO_STATUS_OK;
    }
    std::string getSystemProperty(const std::string& name) { return "sys:" + name; }

    mn::ZumoExecutionControlProtocolMandrel zumoExec;
    uint32_t mode = ZUMO_EXECMODE_Stop;
    ZumoReturn_t runResult = ZUMO_STATUS_OK;
    ZumoReturn_t resetResult = ZUMO_STATUS_OK;
    uint64_t steppedCycles = 0;
    // Off by default: on the kernel everything runs in one operating system thread, and only the
    // application loading test asks for a hand-over.
    bool proxy = false;
    int runs = 0;
    int handedOver = 0;
    std::thread::id simulationThread;
    sc_core::sc_event* go = nullptr;
    sc_core::sc_event* stopped = nullptr;
};

// A core executing one 4-byte instruction every 10 ns while the engine runs. It watches the
// breakpoints its adapter keeps, as a model with breakpoint support does.
SC_MODULE(Core)
{
    // Needed because the constructor takes an engine besides the module name, so SC_CTOR cannot be
    // used, and SC_THREAD needs the type this macro declares.
    SC_HAS_PROCESS(Core);
    Core(sc_core::sc_module_name name, Engine& e) : sc_core::sc_module(name), engine(e), adapter("core", &e)
    {
        mn::RegisterTableEntry pcEntry;
        pcEntry.name = "PC";
        pcEntry.groups = "core";
        pcEntry.bitsWide = 64;
        mn::RegisterAccessFunctions f;
        f.storage = &pc;
        adapter.AddRegister(pcEntry, f);
        // Names the first register, PC, as the program counter. The adapter reads it to answer
        // ZumoGetPC and to place a step's breakpoint.
        adapter.features().nPCRegNum = 0;
        adapter.features().handledBreakpoints = (1u << ZUMO_BPT_PROGRAM) | (1u << ZUMO_BPT_INST_STEP);
        adapter.AddMemorySpace("memory", "", 0, 8, 0xFFFF, 1, 0, 0, 0, 0);
        adapter.AddMemoryBlock(0, "code", "", 0xFFFF, 0x1000, 0x100, 0, ZUMO_MEM_ReadWrite, nullptr, nullptr, 0, 0);
        engine.go = &go;
        SC_THREAD(execute);
    }

    void execute()
    {
        for (;;) {
            // Entered again after each stop. The core sleeps here until the next run, so no
            // simulated time passes while the debugger works.
            sc_core::wait(go);
            while (engine.mode == ZUMO_EXECMODE_Run) {
                sc_core::wait(10, SC_NS);
                // Kept because the two kinds of breakpoint are compared with different addresses:
                // a step with the instruction just executed, a program breakpoint with the one
                // about to execute.
                const uint64_t from = pc;
                pc += 4;
                ++instructions;
                // Zero can stand for no hit, since ids start at 1. If several breakpoints match,
                // the last one in the list is reported.
                uint32_t hit = 0;
                ZumoBptDescription_t list[8];
                uint32_t n = 0;
                adapter.ZumoBptGetList(0, 8, &n, list);
                for (uint32_t i = 0; i < n; ++i) {
                    const ZumoBptRequest_t& r = list[i].bptInfo;
                    if (!r.enabled)
                        continue;
                    // With the counter at 0x100C, executing moves it to 0x1010 and a program
                    // breakpoint at 0x1010 stops before that instruction runs. A step from there
                    // matches on the old address 0x1010 and stops at 0x1014; the program
                    // breakpoint does not match again, as the counter has already left it.
                    if ((r.type == ZUMO_BPT_INST_STEP && r.address.location.addr == from) ||
                        (r.type == ZUMO_BPT_PROGRAM && r.address.location.addr == pc))
                        hit = list[i].bptNumber;
                }
                if (hit) {
                    // The hit is signalled before the stop, so clients learn the reason first and
                    // then the stop. Turned round, the expected order of mode changes would not
                    // hold.
                    adapter.signalBreakpointHit(hit);
                    engine.stop();
                }
            }
        }
    }

    Engine& engine;
    mn::ZumoBase adapter;
    uint64_t pc = 0x1000;
    uint64_t instructions = 0;
    sc_core::sc_event go;
};

// Plays the debugger as a second kernel thread beside the core. It acts while the core sleeps and
// waits on an event for each stop, so both sides take turns without locks.
SC_MODULE(Debugger)
{
    SC_HAS_PROCESS(Debugger);
    Debugger(sc_core::sc_module_name name, Core& c) : sc_core::sc_module(name), core(c)
    {
        // Has to be in place before the simulation starts, otherwise the engine would have no
        // event to notify and the session would never wake.
        c.engine.stopped = &stopped;
        SC_THREAD(session);
    }

    std::vector<ZumoBptDescription_t> breakpoints()
    {
        std::vector<ZumoBptDescription_t> out(8);
        uint32_t n = 0;
        core.adapter.ZumoBptGetList(0, 8, &n, out.data());
        out.resize(n);
        return out;
    }

    void session()
    {
        Zumo& zumo = core.adapter;
        zumo.ZumoXfaceAddCallback(&client, zumo_test::flags({ZUMO_CB_ModeChange}).data());
        ZumoBptRequest_t at;
        std::memset(&at, 0, sizeof at);
        at.type = ZUMO_BPT_PROGRAM;
        at.enabled = 1;
        at.address.location.addr = 0x1010;
        uint32_t bpt = 0;
        EXPECT_EQ(zumo.ZumoBptSet(&at, &bpt), ZUMO_STATUS_OK);

        EXPECT_EQ(zumo.ZumoExecContinue(), ZUMO_STATUS_OK);
        // No wait lies between these calls, so the core has not executed anything yet; the mode
        // alone makes both the second run and the step busy.
        EXPECT_EQ(zumo.ZumoExecContinue(), ZUMO_STATUS_TargetBusy);
        EXPECT_EQ(zumo.ZumoExecSingleStep(1, 0, 0), ZUMO_STATUS_TargetBusy);
        sc_core::wait(stopped);
        // Four instructions, at 0x1000, 0x1004, 0x1008 and 0x100C, bring the counter here without
        // executing the one at the breakpoint.
        EXPECT_EQ(core.pc, 0x1010u);
        EXPECT_EQ(client.calls, std::vector<std::string>({"modeChange 1 0", "modeChange 2 " + std::to_string(bpt),
                                                          "modeChange 0 0"}));
        EXPECT_EQ(zumo.ZumoGetPC(), 0x1010u);

        // Each step places a temporary breakpoint at the program counter and ends at the next
        // instruction; the next step is accepted again.
        for (uint64_t expected = 0x1014; expected <= 0x101C; expected += 4) {
            client.calls.clear();
            ASSERT_EQ(zumo.ZumoExecSingleStep(1, 0, 0), ZUMO_STATUS_OK);
            // Looked up before any wait, while the step's breakpoint is still in place. The list
            // holds the permanent breakpoint first and the step's one second.
            std::vector<ZumoBptDescription_t> during = breakpoints();
            ASSERT_EQ(during.size(), 2u);
            EXPECT_EQ(during[1].bptInfo.type, uint32_t(ZUMO_BPT_INST_STEP));
            EXPECT_EQ(during[1].bptInfo.temporary, 1u);
            // The counter's value before the step: for the first step 0x1014 - 4 = 0x1010.
            EXPECT_EQ(during[1].bptInfo.address.location.addr, expected - 4);
            sc_core::wait(stopped);
            EXPECT_EQ(core.pc, expected);
            // -1 means no step is pending. If it were left set after a stop, the next step would
            // be refused as busy.
            EXPECT_EQ(core.adapter.stepMarker(), -1);
            EXPECT_EQ(breakpoints().size(), 1u);
            // No breakpoint stop for the step's own breakpoint, only the stop.
            EXPECT_EQ(client.calls, std::vector<std::string>({"modeChange 1 0", "modeChange 0 0"}));
        }
        // Four instructions up to the breakpoint and one for each of the three steps.
        EXPECT_EQ(core.instructions, 7u);
        sc_core::sc_stop();
    }

    Core& core;
    sc_core::sc_event stopped;
    zumo_test::RecordingCallback client{"debugger"};
};

TEST(ZumoExecution, BreakpointStopAndSingleStepsOnTheKernel)
{
    // The core keeps a reference to the engine and the debugger one to the core, so they have to
    // be declared in this order.
    Engine engine;
    Core core("core", engine);
    Debugger debugger("debugger", core);
    // The session needs 7 instructions of 10 ns and then stops the kernel itself. The limit of 1
    // us ends the test if a stop never comes.
    sc_core::sc_start(1, sc_core::SC_US);
    EXPECT_EQ(core.pc, 0x101Cu);
}

TEST(ZumoExecution, StepArgumentsAndStepsThatCannotStart)
{
    Engine engine;
    mn::ZumoBase adapter("a", &engine);
    EXPECT_EQ(adapter.ZumoExecSingleStep(1, 0, 1), ZUMO_STATUS_ArgNotSupported);
    // Instruction steps are accepted one at a time; a count of 2 is refused, not split up.
    EXPECT_EQ(adapter.ZumoExecSingleStep(2, 0, 0), ZUMO_STATUS_ArgNotSupported);
    // The second argument selects cycles, and there a count above one is fine: it goes to the
    // engine's stepCycle as it is.
    EXPECT_EQ(adapter.ZumoExecSingleStep(5, 1, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(engine.steppedCycles, 5u);

    // A run that fails takes the step breakpoint away again and reports the failure.
    engine.runResult = ZUMO_STATUS_GeneralError;
    EXPECT_EQ(adapter.ZumoExecSingleStep(1, 0, 0), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(adapter.stepMarker(), -1);
    ZumoBptDescription_t list[2];
    uint32_t n = 9;
    ASSERT_EQ(adapter.ZumoBptGetList(0, 2, &n, list), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 0u);

    // A step counted in instructions ends with the stop that follows it.
    uint64_t count = 41;
    // Gives the adapter an instruction count to ask for. The lambda captures nothing and gets its
    // data through the first argument, as the binding takes a plain function and a context
    // pointer.
    adapter.parameterPort().GetInstructionCount.bindFunction(&count, [](void* c, uint64_t& out) {
        out = *static_cast<uint64_t*>(c);
        return ZUMO_STATUS_OK;
    });
    engine.runResult = ZUMO_STATUS_OK;
    ASSERT_EQ(adapter.ZumoExecSingleStep(0, 0, 0), ZUMO_STATUS_OK);
    // Zero is a pending step as well; -1 alone stands for none.
    EXPECT_EQ(adapter.stepMarker(), 0);
    // Changes the mode without the stop callback. The refusal that follows therefore comes from
    // the pending step and not from a running engine.
    engine.mode = ZUMO_EXECMODE_Stop; // the engine has not told the adapter yet
    EXPECT_EQ(adapter.ZumoExecSingleStep(1, 0, 0), ZUMO_STATUS_TargetBusy);
    engine.stop();
    EXPECT_EQ(adapter.stepMarker(), -1);
    EXPECT_EQ(adapter.ZumoExecSingleStep(1, 0, 0), ZUMO_STATUS_OK);
    // The failed run, the counted step and the last step. The refused step never reached the
    // engine.
    EXPECT_EQ(engine.runs, 3);
}

TEST(ZumoExecution, ResetRereadsTheWatchedValues)
{
    Engine engine;
    mn::ZumoBase adapter("a", &engine);
    struct Mem
    {
        // Switched off later in the test to make a value unreadable after its breakpoint was set.
        bool readable = true;
        static AccessFuncResult read(void* self, uint32_t, uint32_t, uint64_t, uint32_t count, void* buffer, bool,
                                     mn::MemoryAccessRequest*)
        {
            if (!static_cast<Mem*>(self)->readable)
                return ZUMO_STATUS_GeneralError;
            // The buffer holds one 64-bit element for each unit, so the size in bytes is eight
            // times the count.
            std::memset(buffer, 0, count * sizeof(uint64_t));
            return 0;
        }
    } mem;
    adapter.AddMemorySpace("m", "", 0, 8, 0xFF, 0, 0, 0, 0, 0);
    adapter.AddMemoryBlock(0, "b", "", 0xFFFF, 0, 0x10, 0, ZUMO_MEM_ReadWrite, nullptr, nullptr, 0, 0)->readMaus = {
        &mem, Mem::read};
    adapter.features().handledBreakpoints = 1u << ZUMO_BPT_MEMORY;
    ZumoBptRequest_t r;
    std::memset(&r, 0, sizeof r);
    r.type = ZUMO_BPT_MEMORY;
    r.triggerType = ZUMO_BPT_TRIGGER_ON_WRITE;
    r.address.location.addr = 4;
    uint32_t id = 0;
    ASSERT_EQ(adapter.ZumoBptSet(&r, &id), ZUMO_STATUS_OK);
    char text[200];
    uint32_t n = 0;
    adapter.ZumoXfaceGetError(sizeof text, &n, text);
    // Setting the breakpoint read its value without trouble, so a text found later must come from
    // the reset.
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(adapter.ZumoExecReset(1), ZUMO_STATUS_ArgNotSupported);
    engine.resetResult = ZUMO_STATUS_TargetBusy;
    // The engine's refusal is passed on to the debugger.
    EXPECT_EQ(adapter.ZumoExecReset(0), ZUMO_STATUS_TargetBusy);
    engine.resetResult = ZUMO_STATUS_OK;
    mem.readable = false;
    // The failing read shows that a reset reads the watched value again. It does not make the
    // reset fail; the last-error text is the one sign of it.
    EXPECT_EQ(adapter.ZumoExecReset(0), ZUMO_STATUS_OK);
    adapter.ZumoXfaceGetError(sizeof text, &n, text);
    EXPECT_STREQ(text, "Error in Zumo: Breakpoint::GetCurrentValue: Could not read memory value");
}

TEST(ZumoExecution, BypassCommands)
{
    Engine engine;
    mn::ZumoBase adapter("a", &engine);
    for (uint32_t i = 0; i < 10; ++i) {
        mn::RegisterTableEntry e;
        e.name = "R";
        e.groups = "g";
        e.registerId = 0x10 + i;
        e.bitsWide = 32;
        // The registers have ids 0x10 to 0x19. The first gets index -2 to check a negative answer,
        // the others 101 to 109.
        e.dwarfIndex = i == 0 ? -2 : static_cast<int32_t>(100 + i);
        adapter.AddRegister(e, mn::RegisterAccessFunctions());
    }
    std::string asked;
    adapter.parameterPort().GetProperty.bindFunction(&asked, [](void* a, const std::string& name, std::string& value) {
        *static_cast<std::string*>(a) = name;
        value = "12345";
        return ZUMO_STATUS_OK;
    });

    struct Case
    {
        std::string command;
        // Set by hand where the exact length matters: 15 for GetProfiledRegs leaves out the zero
        // byte and is not recognised, 16 includes it.
        uint32_t length; // 0: the text's length with its zero byte
        uint32_t room;
        ZumoReturn_t status;
        std::string answer; // bytes expected at the start of the response
    };
    // Most pairs sit on either side of a size limit. The property 12345 needs 6 bytes with its
    // zero byte, so room for 5 gives 1234, cut but still terminated, and a BufferSize status.
    // Register number 0x11 has index 101, which is 0x65, lowest byte first; number 16 is 0x10 in
    // decimal and answers -2 as FE FF FF FF. Ten registers need 44 bytes of profile data, so 43
    // are refused.
    const std::vector<Case> cases = {
        {"GetProperty:version", 0, 64, ZUMO_STATUS_OK, std::string("12345", 6)},
        {"GetProperty:version", 0, 6, ZUMO_STATUS_OK, std::string("12345", 6)},
        {"GetProperty:version", 0, 5, ZUMO_STATUS_BufferSize, std::string("1234", 5)},
        {"getSystemProperty:clock", 0, 64, ZUMO_STATUS_OK, std::string("sys:clock", 10)},
        {"getsystemProperty:clock", 0, 64, ZUMO_STATUS_UnknownCommand, ""},
        {"GetProfiledRegs", 15, 64, ZUMO_STATUS_UnknownCommand, ""},
        {"GetProfiledRegs", 16, 44, ZUMO_STATUS_OK, std::string(4, '\0')},
        {"GetProfiledRegs", 16, 43, ZUMO_STATUS_BufferSize, ""},
        {"GetDWARFIndexForRegNumber:0x11", 0, 8, ZUMO_STATUS_OK, std::string("\x65\0\0\0\0", 5)},
        {"GetDWARFIndexForRegNumber:16", 0, 8, ZUMO_STATUS_OK, std::string("\xFE\xFF\xFF\xFF\0", 5)},
        {"GetDWARFIndexForRegNumber:0x11", 0, 4, ZUMO_STATUS_BufferSize, ""},
        {"GetDWARFIndexForRegNumber:abc", 0, 8, ZUMO_STATUS_ArgNotSupported, ""}, // id 0: no such register
        {"LoadApp:", 8, 8, ZUMO_STATUS_UnknownCommand, ""},
        {"Nonsense", 0, 8, ZUMO_STATUS_UnknownCommand, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " / " + std::to_string(c.room));
        // One byte larger than the largest room used, so the guard byte checked below exists for
        // every case.
        char response[65];
        std::memset(response, 'x', sizeof response);
        const uint32_t length = c.length ? c.length : static_cast<uint32_t>(c.command.size() + 1);
        EXPECT_EQ(adapter.ZumoXfaceBypass(length, c.command.c_str(), c.room, response), c.status);
        // Compares as many bytes as the case expects; with an empty answer it checks nothing.
        EXPECT_EQ(std::string(response, c.answer.size()), c.answer);
        EXPECT_EQ(response[c.room], 'x'); // nothing past the room given
    }
    // The adapter passes on just the part after the colon.
    EXPECT_EQ(asked, "version");

    // A command whose text does not end within its length is refused before it is read.
    const char unterminated[] = {'G', 'e', 't', 'P', 'r', 'o', 'p', 'e', 'r', 't', 'y', ':', 'v', 'e', 'r'};
    char response[8];
    // The first 13 characters end with the v of the name, and no zero byte lies among them.
    EXPECT_EQ(adapter.ZumoXfaceBypass(13, unterminated, sizeof response, response), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(adapter.ZumoXfaceBypass(0, "x", 8, response), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(adapter.ZumoXfaceBypass(5, nullptr, 8, response), ZUMO_STATUS_IllegalArgument);

    const char* rest = nullptr;
    // The name has 11 characters, so 12 is the smallest length that takes in its zero byte. The
    // rest pointer is set behind the matched name, here at that zero byte.
    EXPECT_TRUE(mn::ZumoBase::matchBypassCommand(12, "GetFeatures", "GetFeatures", &rest));
    EXPECT_EQ(*rest, '\0');
    EXPECT_FALSE(mn::ZumoBase::matchBypassCommand(11, "GetFeatures", "GetFeatures", &rest));
    EXPECT_TRUE(mn::ZumoBase::matchBypassCommand(12, "GetFeatures", "GetFeatures", nullptr));
    EXPECT_FALSE(mn::ZumoBase::matchBypassCommand(12, "GetFeaturex", "GetFeatures", nullptr));
}

TEST(ZumoExecution, ApplicationsLoadOnTheSimulationThreadWhenTheEngineSaysSo)
{
    Engine engine;
    mn::ZumoBase adapter("a", &engine);
    EXPECT_EQ(adapter.ZumoExecLoadApplication("app.elf", false, false, nullptr), ZUMO_STATUS_ArgNotSupported);
    EXPECT_EQ(adapter.ZumoExecLoadApplication("app.elf", true, false, "-v"), ZUMO_STATUS_ArgNotSupported);
    EXPECT_EQ(adapter.ZumoExecLoadApplication(nullptr, true, false, nullptr), ZUMO_STATUS_IllegalArgument);
    // Nothing is bound to load a file yet. The calls above fail on their arguments although no
    // loader exists for them either, so the arguments are checked first.
    EXPECT_EQ(adapter.ZumoExecLoadApplication("app.elf", true, false, nullptr), ZUMO_STATUS_CmdNotSupported);

    struct Loader
    {
        std::vector<std::string> files;
        // Records the thread of the latest load, to be compared with the one the engine started.
        std::thread::id on;
    } loader;
    adapter.parameterPort().LoadApplicationFile.bindFunction(&loader, [](void* l, const std::string& f) {
        static_cast<Loader*>(l)->files.push_back(f);
        static_cast<Loader*>(l)->on = std::this_thread::get_id();
    });
    engine.proxy = true;
    EXPECT_EQ(adapter.ZumoExecLoadApplication("first.elf", true, false, nullptr), ZUMO_STATUS_OK);
    EXPECT_EQ(loader.on, engine.simulationThread);
    const std::string command = "LoadApp:second.elf";
    char response[4];
    EXPECT_EQ(adapter.ZumoXfaceBypass(uint32_t(command.size() + 1), command.c_str(), 4, response), ZUMO_STATUS_OK);
    // The bypass command runs on the simulation thread, where getProxyingOK answers false, so the
    // load inside it adds no hand-over. One from the first load and one from the command make 2.
    EXPECT_EQ(engine.handedOver, 2); // the command went over once; its load ran there directly
    engine.mode = ZUMO_EXECMODE_Run;
    EXPECT_EQ(adapter.ZumoExecLoadApplication("third.elf", true, false, nullptr), ZUMO_STATUS_TargetBusy);
    // The third file is missing because a running engine refuses the load before the loader is
    // called.
    EXPECT_EQ(loader.files, std::vector<std::string>({"first.elf", "second.elf"}));
}

} // namespace
