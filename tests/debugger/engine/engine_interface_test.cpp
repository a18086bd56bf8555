// What the views read of a debug engine: its facade's run state and thread selection, program
// counter, counters, disassembly and profiling tests, the profiling settings with their session
// block, and the pipeline stages' disassembly; against the test core's real adapter, with a
// target that answers chosen calls itself.
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/profiling_manager.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "ZumoTools/Vistrel/evaluator/evaluator.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"
#include "tests/tools/zumo_test_core.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <regex>
#include <set>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace rezoza;
using debugger_test::MessageCapture;
using debugger_test::TestApplication;

// A disassembler that delivers the lines a test gives it.
class ListedDisassembler : public ZumoDisassembler
{
public:
    // Returns itself for any interface name, so the fake serves directly as the object a target
    // hands out.
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    uint32_t GetType() override { return 1; }
    uint32_t GetModeCount() override { return 1; }
    void GetModeNames(ZumoDisassemblerCB* cb) override { cb->ReceiveModeName(0, "plain"); }
    uint32_t GetCurrentMode() override { return currentMode; }
    uint32_t GetSourceReferenceForAddress(ZumoDisassemblerCB*, ZumoLocation_t) override { return 1; }
    uint32_t GetAddressForSourceReference(const char*, uint32_t, ZumoLocation_t*) override { return 1; }
    // Delivers every listed address whatever start and count were asked for. Keeping to the count
    // and spotting addresses out of order is thus left to the engine.
    uint32_t GetDisassembly(ZumoDisassemblerCB* cb, ZumoLocation_t at, ZumoLocation_t* next, uint32_t,
                            uint32_t) override
    {
        for (uint64_t a : addresses) {
            at.addr = a;
            // A generated text is a temporary that is gone once this call returns, so the receiver
            // has to copy it.
            cb->ReceiveDisassembly(at, opcodes.c_str(),
                                   text.empty() ? ("insn at " + std::to_string(a)).c_str() : text.c_str());
        }
        next->addr = nextAddress;
        // Zero is the success answer; the tests see it as ZUMO_STATUS_OK.
        return 0;
    }
    uint32_t GetInstructionType(ZumoLocation_t, uint32_t*) override { return 1; }

    std::vector<uint64_t> addresses;
    // An empty text asks for a generated one that names its address, which ties each line to its
    // place in the list.
    std::string text, opcodes = "op";
    // Handed out as the address after the listing, independent of the addresses listed.
    uint64_t nextAddress = 0;
    uint32_t currentMode = 0;
};

// A profiling interface that answers execution counts address + 1000, 32 at a time.
class CountingProfiler : public ZumoProfiling
{
public:
// Completes a declaration into an override that refuses the call, so the class can be instantiated
// with only one call that works.
#define KT_UNSUPPORTED(...) override { return ZUMO_STATUS_CmdNotSupported; }
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    ZumoReturn_t ProfileSetup(uint32_t, uint32_t, const ZumoProfileSetup_t*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileControl(uint32_t) KT_UNSUPPORTED()
    ZumoReturn_t ProfileTraceControl(uint32_t, uint32_t, uint32_t) KT_UNSUPPORTED()
    ZumoReturn_t ProfileGetExecution(uint32_t*, uint32_t, uint32_t, uint32_t*, ZumoProfileExecution_t*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileGetMemory(uint32_t*, uint32_t, uint32_t, uint32_t*, ZumoProfileExecution_t*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileGetTrace(uint32_t, uint32_t, uint32_t*, ZumoProfileTraceEntry_t*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileGetRegAccesses(uint32_t, uint32_t, ZumoProfileRegAccess_t*, uint32_t*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileSetRegAccesses(uint32_t, uint32_t, const ZumoProfileRegAccess_t*, uint32_t*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileGetMemAccesses(ZumoAddress_t, uint32_t, ZumoProfileMemAccess_t*, uint32_t*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileSetMemAccesses(ZumoAddress_t, uint32_t, const ZumoProfileMemAccess_t*,
                                       uint32_t*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileSetAddrExecutionFrequency(uint64_t, uint32_t, const uint64_t*, uint32_t*) KT_UNSUPPORTED()
    ZumoReturn_t GetNumberOfInstructions(uint32_t*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileInitInstructionResultArray(uint32_t, ZumoProfileInstructionResult_t*,
                                                   uint32_t*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileGetInstructionExecutionFrequency(uint32_t, ZumoProfileInstructionResult_t*,
                                                         uint32_t*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileSetInstructionExecutionFrequency(uint32_t, const ZumoProfileInstructionResult_t*,
                                                         uint32_t*) KT_UNSUPPORTED()
    ZumoReturn_t RegisterProfileResourceAccess(CAInterface*, uint32_t) KT_UNSUPPORTED()
    ZumoReturn_t UnregisterProfileResourceAccess(CAInterface*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileRegisterCallBack(CAInterface*) KT_UNSUPPORTED()
    ZumoReturn_t ProfileUnregisterCallBack(CAInterface*) KT_UNSUPPORTED()
#undef KT_UNSUPPORTED
    ZumoReturn_t ProfileGetAddrExecutionFrequency(uint64_t address, uint32_t value, uint64_t* counts,
                                                  uint32_t* count) override
    {
        // One entry per request, not per count, which is what shows how many fetches the engine
        // made.
        queries.push_back(address);
        // Fills as many counts as the caller wants; the step of 32 is the engine's. The added 1000
        // keeps a count apart from its address and from a zero that means nothing was read.
        for (uint32_t i = 0; i < value; ++i)
            counts[i] = address + i + 1000;
        *count = value;
        return ZUMO_STATUS_OK;
    }
    std::vector<uint64_t> queries;
};

// The test core's adapter behind a guard that lets a test answer chosen calls and counts them.
class ScriptedTarget : public ZumoCrashGuard
{
public:
    // The tests set the public members to choose which calls are scripted; a member left empty or
    // null passes its call on to the real adapter.
    explicit ScriptedTarget(Zumo* real) : ZumoCrashGuard(real) {}
    // The pointers are looked at on every request, so a test can put in a disassembler after
    // binding, as the disassembly test does.
    CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev) override
    {
        if (disassembler && std::strcmp(name, ZumoDisassembler::IFNAME()) == 0)
            return disassembler;
        if (profiler && std::strcmp(name, ZumoProfiling::IFNAME()) == 0)
            return profiler;
        return ZumoCrashGuard::ObtainInterface(name, minRev, actualRev);
    }
    ZumoReturn_t ZumoXfaceBypass(uint32_t length, const char* command, uint32_t max, char* answer) override
    {
        // Every command is logged, whether scripted or not, and the search for its end is bounded
        // by length.
        const std::string c(command, strnlen(command, length));
        commands.push_back(c);
        auto found = bypass.find(c);
        if (found != bypass.end()) {
            // Bytes are copied even when the scripted status is an error, up to max and without a
            // terminator.
            std::memcpy(answer, found->second.second.data(), std::min<size_t>(max, found->second.second.size()));
            return found->second.first;
        }
        return ZumoCrashGuard::ZumoXfaceBypass(length, command, max, answer);
    }
    ZumoReturn_t ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f) override
    {
        const ZumoReturn_t s = ZumoCrashGuard::ZumoXfaceGetFeatures(f);
        if (editFeatures)
            editFeatures(*f);
        return s;
    }
    ZumoReturn_t ZumoRegRead(uint32_t c, ZumoReg_t* r, uint32_t* n, int8_t s) override
    {
        // Holds the number of registers of each read, so a read of the pc alone appears as a
        // single 1.
        regReads.push_back(c);
        return ZumoCrashGuard::ZumoRegRead(c, r, n, s);
    }
    ZumoReturn_t ZumoGetInstructionCount(uint64_t& count) override
    {
        // The value stored has no meaning; only the length of the list is used, as a call count.
        instructionCalls.push_back(0);
        if (instructionStatuses.empty())
            return ZumoCrashGuard::ZumoGetInstructionCount(count);
        // Each scripted status serves one call, after which the core's real count is returned
        // again.
        const ZumoReturn_t s = instructionStatuses.front();
        instructionStatuses.pop_front();
        // Written for failing statuses too. The tests never expect 77, so an engine that took the
        // count in spite of the status would be caught.
        count = 77;
        return s;
    }
    ZumoReturn_t ZumoExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                       ZumoPipeStage_t* out) override
    {
        if (stages.empty())
            return ZumoCrashGuard::ZumoExecGetPipeStages(start, desired, actual, out);
        *actual = 0;
        // Serves the stages in pages: it starts at the requested position and stops at the end of
        // the list or after desired entries.
        for (size_t i = start; i < stages.size() && *actual < desired; ++i)
            out[(*actual)++] = stages[i];
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoExecGetPipeStageFields(uint32_t, uint32_t, uint32_t* actual, ZumoPipeStageField_t*) override
    {
        *actual = 0;
        // No stage has any fields here, which keeps the pipeline tests to the pc and the
        // instruction.
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, ZumoRegInfo_t* r) override
    {
        // The real map is fetched first and then edited, and only the entries that were really
        // delivered are touched.
        const ZumoReturn_t status = ZumoCrashGuard::ZumoRegGetMap(g, s, d, a, r);
        for (uint32_t i = 0; editRegister && i < *a; ++i)
            editRegister(r[i]);
        return status;
    }
    ZumoReturn_t ZumoRegGetCompound(uint32_t reg, uint32_t, uint32_t desired, uint32_t* actual,
                                    uint32_t* children) override
    {
        // Writes what the test says, however many the caller asked for.
        for (size_t i = 0; i < compoundChildren.size(); ++i)
            children[i] = compoundChildren[i];
        *actual = desired;
        // Only register 0 has children. The count reported is the count asked for, even when the
        // loop above wrote more.
        return reg == 0 ? ZUMO_STATUS_OK : ZUMO_STATUS_GeneralError;
    }
    ZumoReturn_t ZumoGetCycleCount(uint64_t& count, bool systemCycles) override
    {
        cycleCalls.push_back(systemCycles);
        // The count is set on refusal as well, so the engine has to go by the status.
        count = 500;
        return systemCycles ? ZUMO_STATUS_ArgNotSupported : ZUMO_STATUS_OK;
    }

    std::vector<std::string> commands;
    // Command text to status and answer bytes, so unlike a plain text map it can also script a
    // refusal.
    std::map<std::string, std::pair<ZumoReturn_t, std::string>> bypass;
    std::function<void(ZumoTargetFeatures_t&)> editFeatures;
    std::vector<uint32_t> regReads;
    // Consumed from the front by ZumoGetInstructionCount; assigning a new list replaces what is
    // left.
    std::deque<ZumoReturn_t> instructionStatuses;
    std::vector<int> instructionCalls;
    std::vector<bool> cycleCalls;
    ZumoDisassembler* disassembler = nullptr;
    ZumoProfiling* profiler = nullptr;
    std::vector<ZumoPipeStage_t> stages;
    std::function<void(ZumoRegInfo_t&)> editRegister;
    std::vector<uint32_t> compoundChildren;
};

// Builds a binary answer with the lowest byte first, whatever the host's order. le(0x123456789, 8)
// gives the bytes 89 67 45 23 01 00 00 00.
std::string le(uint64_t v, size_t bytes)
{
    std::string s;
    for (size_t i = 0; i < bytes; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

class EngineInterfaceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    // An engine bound to the scripted target, without kernel or target list.
    std::unique_ptr<DebugEngine> Bind()
    {
        // Each call makes a new engine on the same target, so the script and the call logs carry
        // over from one engine to the next within a test.
        std::unique_ptr<DebugEngine> e(new DebugEngine(nullptr, "top.cpu0"));
        e->SetZumo(&target);
        return e;
    }
    // The order matters: the target is built from the core's adapter, so core has to come before
    // it.
    TestApplication app{false};
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    ScriptedTarget target{&core.adapter()};
};

std::string writeBlock(const ProfilingManager& m, int indent)
{
    QString text;
    QTextStream out(&text);
    // Success is expected even when the block is left out and the text stays empty.
    EXPECT_TRUE(m.WriteSessionBlock(out, indent));
    out.flush();
    return text.toStdString();
}

TEST_F(EngineInterfaceTest, EnginesShareTheEvaluatorWhileTheyLive)
{
    // The counter belongs to the process, so the test compares with its value at the start instead
    // of with zero.
    const int before = ExpressionEvaluator::Evaluator::AcquisitionCount();
    {
        DebugEngine a(nullptr, "a");
        DebugEngine b(nullptr, "b");
        ASSERT_NE(a.evaluator, nullptr);
        EXPECT_EQ(a.evaluator, b.evaluator);
        // The evaluator is one object, but each engine counts as a holder of its own. Leaving the
        // scope gives both back.
        EXPECT_EQ(ExpressionEvaluator::Evaluator::AcquisitionCount(), before + 2);
    }
    EXPECT_EQ(ExpressionEvaluator::Evaluator::AcquisitionCount(), before);
}

TEST_F(EngineInterfaceTest, ProfilingSettingsSignalOnlyChanges)
{
    DebugEngine engine(nullptr, "top.cpu0");
    ProfilingManager& m = *engine.profilingManager;
    // The signal is named by text and matched at run time, so a changed signature shows up as a
    // spy that counts nothing.
    QSignalSpy spy(&m, SIGNAL(SignalSettingsChanged()));
    // Memory profiling is on from the start, so switching it on is no change and must not signal.
    m.ShowMemoryProfiling(true);
    EXPECT_EQ(spy.count(), 0);
    m.ShowMemoryProfiling(false);
    EXPECT_EQ(spy.count(), 1);
    m.ShowMemoryProfiling(false);
    EXPECT_EQ(spy.count(), 1);
    // Without a target nothing is supported.
    EXPECT_FALSE(m.IsProfilingSupported());
    // The three questions of support and the enabled state are all answered with no, without a
    // target having to be there.
    EXPECT_FALSE(m.IsApplicationProfilingSupported());
    EXPECT_FALSE(m.IsInstructionProfilingSupported());
    EXPECT_FALSE(m.IsProfilingEnabled());
}

TEST_F(EngineInterfaceTest, ProfilingSessionBlockIsWrittenAndReadBack)
{
    DebugEngine engine(nullptr, "top.cpu0");
    ProfilingManager& m = *engine.profilingManager;
    // The defaults, all five on, write nothing at all.
    EXPECT_EQ(writeBlock(m, 4), ""); // untouched settings leave the session alone
    // One setting off its default is enough to write the whole block with all five values.
    m.ShowSourceProfiling(false);
    const std::string block = writeBlock(m, 4);
    // The indent of 4 applies to the block's frame, and its values sit 4 deeper.
    EXPECT_EQ(block, "    Profiling \n    (\n        enabled = 1;\n        register = 1;\n        source = 0;\n"
                     "        disasm = 1;\n        memory = 1;\n    );\n");

    // The signal comes once per value that changes, not once per block. Turning enabled and source
    // off gives 2; in the second text only register differs, since colour is unknown and memory is
    // on already, which gives 1. A block of another name changes nothing.
    struct Case {
        const char* text;
        int emitted;
        bool enabled, reg, source, disasm, memory;
    } cases[] = {
        {"Profiling ( enabled = 0; source = 0; );", 2, false, true, false, true, true},
        {"Profiling ( register = 0; colour = 0; memory = 1; );", 1, true, false, true, true, true},
        {"Profiler ( enabled = 0; );", 0, true, true, true, true, true},
        {block.c_str(), 1, true, true, false, true, true},
    };
    for (const Case& c : cases) {
        // A new engine starts from the defaults, which is what the expected numbers of signals are
        // counted from.
        DebugEngine fresh(nullptr, "top.cpu1");
        ProfilingManager& f = *fresh.profilingManager;
        QSignalSpy spy(&f, SIGNAL(SignalSettingsChanged()));
        cfg_block* parsed = cfg_parse_string(c.text, nullptr);
        ASSERT_NE(parsed, nullptr) << c.text;
        // A block that is not meant for the manager is no error either: the "Profiler" text is
        // also answered with true.
        EXPECT_TRUE(f.ReadSessionBlock(cfg_first_block(parsed)));
        // The parsed tree is released right after reading; the checks below use only the manager's
        // own values.
        cfg_free(parsed);
        EXPECT_EQ(spy.count(), c.emitted) << c.text;
        EXPECT_EQ(f.Enabled(), c.enabled) << c.text;
        EXPECT_EQ(f.ShowsRegisterProfiling(), c.reg) << c.text;
        EXPECT_EQ(f.ShowsSourceProfiling(), c.source) << c.text;
        EXPECT_EQ(f.ShowsDisassemblyProfiling(), c.disasm) << c.text;
        EXPECT_EQ(f.ShowsMemoryProfiling(), c.memory) << c.text;
    }
    // A session without any block is accepted.
    EXPECT_TRUE(m.ReadSessionBlock(nullptr));
}

TEST_F(EngineInterfaceTest, ViewsHearOfARunOnlyWhenItLastsHalfASecond)
{
    auto engine = Bind();
    DebugEngineInterface* view = engine->CreateInterface();
    QSignalSpy stopped(view, SIGNAL(SignalSimStopped(bool)));
    QSignalSpy bids(view, SIGNAL(SignalFindBestDisassemblyViewForSetSimStopped(BestSignalReceiver&, bool)));
    // Set by hand because no kernel is there to run anything. The delayed notice below reports
    // that the engine is still running.
    engine->highlevelSimIsRunning = true;
    view->SetSimStopped(false);
    // A short run, stopped before the toolkit had a turn however slow the machine: only the
    // stop is shown, and nothing more once the half second is over.
    view->SetSimStopped(true);
    // Longer than the half second, so a notice still pending from the short run would have arrived
    // by now.
    QTest::qWait(600);
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_TRUE(stopped.at(0).at(0).toBool());
    // Two bids go with each state shown: 2 here after the first and 4 at the end after the second.
    EXPECT_EQ(bids.count(), 2);

    view->SetSimStopped(false);
    QElapsedTimer clock;
    clock.start();
    // Returns as soon as the signal comes; the limit is the time the test program has left, so a
    // slow machine does not fail here.
    EXPECT_TRUE(stopped.wait(kt_test::ProgramBoundLeftMs()));
    // The bound is 50 ms under the half second because a timer may fire slightly early.
    EXPECT_GE(clock.elapsed(), 450);
    ASSERT_EQ(stopped.count(), 2);
    EXPECT_FALSE(stopped.at(1).at(0).toBool()); // the engine still runs
    EXPECT_EQ(bids.count(), 4);
}

TEST_F(EngineInterfaceTest, ThreadSelection)
{
    // Thread count, factor and current thread are binary 32-bit answers; the thread descriptions
    // are text.
    target.bypass["GetNumberOfThreads"] = {ZUMO_STATUS_OK, le(2, 4)};
    // The string is split after \x01 because a hex escape takes every hex digit that follows:
    // "\x01A_" would start with the single character 0x1A.
    target.bypass["GetThreadInfo:0"] = {ZUMO_STATUS_OK, std::string("t0\x01") + "A_"};
    target.bypass["GetThreadInfo:1"] = {ZUMO_STATUS_OK, std::string("t1\x01") + "B_"};
    // With a factor of 0 the register numbers do not shift from thread to thread, so thread 1
    // reads the core's own pc.
    target.bypass["GetThreadNrToRegisterIdFactor"] = {ZUMO_STATUS_OK, le(0, 4)};
    target.bypass["GetCurrentThread"] = {ZUMO_STATUS_OK, le(1, 4)};
    auto engine = Bind();
    ASSERT_EQ(engine->threads.size(), 2u);
    DebugEngineInterface* view = engine->CreateInterface();
    DebugEngineInterface* other = engine->CreateInterface();
    QSignalSpy refresh(view, SIGNAL(SignalRefreshViews()));
    QSignalSpy otherRefresh(other, SIGNAL(SignalRefreshViews()));
    view->SelectThread(0); // already selected
    EXPECT_EQ(refresh.count(), 0);
    {
        MessageCapture warnings;
        // There are threads 0 and 1, so 2 is the first number out of range. The selection stays as
        // it was.
        view->SelectThread(2);
        EXPECT_TRUE(warnings.Contains("DebugEngineInterface::SelectThread(thread=0x00000002): invalid thread id"));
    }
    EXPECT_EQ(view->SelectedThread(), 0);
    // Changed before thread 1 is first looked at, since a pc once read is kept until the caches
    // are invalidated.
    core.pc = 0x40;
    view->SelectThread(0xFFFFFFFFu); // the target's current thread
    // The view keeps the wish for the current thread as -1 and not the number it stands for; the
    // engine resolves it to 1.
    EXPECT_EQ(view->SelectedThread(), -1);
    EXPECT_EQ(engine->GetCurrentThread(), 1);
    EXPECT_EQ(view->PC(), 0x40u);
    EXPECT_EQ(refresh.count(), 1);
    // Selecting a thread in one view refreshes the other views of the same engine too.
    EXPECT_EQ(otherRefresh.count(), 1);
    // The current thread is asked once per target state; a bad answer falls back to thread 0.
    const auto asked = std::count(target.commands.begin(), target.commands.end(), "GetCurrentThread");
    engine->GetCurrentThread();
    EXPECT_EQ(std::count(target.commands.begin(), target.commands.end(), "GetCurrentThread"), asked);
    target.bypass["GetCurrentThread"] = {ZUMO_STATUS_OK, le(7, 4)};
    // Without this the engine would go on returning the 1 it has kept and never see the new
    // answer.
    engine->InvalidateTargetCaches();
    MessageCapture warnings;
    EXPECT_EQ(engine->GetCurrentThread(), 0);
    EXPECT_TRUE(warnings.Contains("returned invalid thread id 0x00000007, using 0 instead"));
}

TEST_F(EngineInterfaceTest, TheProgramCounterIsReadAloneAndKeptPerThread)
{
    // An odd value, used again further down to tell a core that keeps bit 0 from one that clears
    // it.
    core.pc = 0x8001;
    auto engine = Bind();
    // Forgets the reads made while binding.
    target.regReads.clear();
    EXPECT_EQ(engine->GetPC(0), 0x8001u);
    EXPECT_EQ(target.regReads, std::vector<uint32_t>{1}); // the pc alone, not the whole cache
    core.pc = 0x9000;
    EXPECT_EQ(engine->GetPC(0), 0x8001u); // until the target state changes
    EXPECT_EQ(engine->GetPC(5), 0x8001u); // no such thread: thread 0
    // Drops the kept pc values, so the next question goes to the target and finds 0x9000.
    engine->InvalidateTargetCaches();
    // There is only the default thread, so -1 for the current one comes out at thread 0.
    EXPECT_EQ(engine->GetPC(-1), 0x9000u);
    // A new view starts at the pc of its thread, on the innermost frame.
    DebugEngineInterface* view = engine->CreateInterface();
    EXPECT_EQ(view->PC(), 0x9000u);
    EXPECT_EQ(view->CallStackLevel(), 0u);

    // On a core of the QEL family bit 0 of a pc read from the target is cleared.
    ScriptedTarget qel(&core.adapter());
    // The family is recognised by the target name in the features, which is read while binding, so
    // the edit has to be in place before SetZumo.
    qel.editFeatures = [](ZumoTargetFeatures_t& f) { std::strcpy(f.targetName, "QEL-R52"); };
    DebugEngine q(nullptr, "top.cpu0");
    q.SetZumo(&qel);
    core.pc = 0x8001;
    EXPECT_EQ(q.GetPC(0), 0x8000u);
    // Without a pc register there is nothing to read.
    ScriptedTarget nopc(&core.adapter());
    // A pc register number of -1 says that the target has none, and the pc is then given as 0.
    nopc.editFeatures = [](ZumoTargetFeatures_t& f) { f.nPCRegNum = -1; };
    DebugEngine n(nullptr, "top.cpu0");
    n.SetZumo(&nopc);
    EXPECT_EQ(n.GetPC(0), 0u);
}

TEST_F(EngineInterfaceTest, CountersFallBackAndRememberWhatTheTargetLacks)
{
    auto engine = Bind();
    bool valid = false;
    // Cycles: asked for system cycles, refused, asked again at once without, and never again with.
    EXPECT_EQ(engine->GetCycleCount(&valid), 500u);
    EXPECT_TRUE(valid);
    EXPECT_EQ(engine->GetCycleCount(&valid), 500u);
    // The first question makes two calls, with system cycles and without; the second makes only
    // the latter. Both return the 500 of the call that succeeded.
    EXPECT_EQ(target.cycleCalls, (std::vector<bool>{true, false, false}));

    // Instructions: a target that lacks the call is asked through the bypass from then on.
    core.instructions = 5;
    EXPECT_EQ(engine->GetInstructionCount(&valid), 5u);
    EXPECT_TRUE(valid);
    // One scripted status for one call. The scripted call also sets its count to 77, so getting 5
    // shows that the earlier value was kept.
    target.instructionStatuses = {ZUMO_STATUS_TargetBusy};
    EXPECT_EQ(engine->GetInstructionCount(&valid), 5u); // busy: the last value, still valid
    EXPECT_TRUE(valid);
    // A general error makes this one answer invalid but does not give up the call, which is tried
    // again next time.
    target.instructionStatuses = {ZUMO_STATUS_GeneralError};
    engine->GetInstructionCount(&valid);
    EXPECT_FALSE(valid);
    // This status does give it up. The same question is then answered through the bypass, where
    // the count comes as eight bytes.
    target.instructionStatuses = {ZUMO_STATUS_CmdNotSupported};
    target.bypass["Instruction"] = {ZUMO_STATUS_OK, le(0x123456789ull, 8)};
    EXPECT_EQ(engine->GetInstructionCount(&valid), 0x123456789ull);
    EXPECT_TRUE(valid);
    // Taken after the switch to the bypass, so any later direct call would make the list longer.
    const size_t calls = target.instructionCalls.size();
    // The bypass now refuses as well, which leaves the engine with no way to get a count.
    target.bypass["Instruction"] = {ZUMO_STATUS_UnknownCommand, ""};
    engine->GetInstructionCount(&valid);
    EXPECT_FALSE(valid);
    const auto bypasses = std::count(target.commands.begin(), target.commands.end(), "Instruction");
    // From here on neither way is tried again: the last good value is returned and marked invalid,
    // as the two unchanged call counts below confirm.
    EXPECT_EQ(engine->GetInstructionCount(&valid), 0x123456789ull);
    EXPECT_FALSE(valid);
    EXPECT_EQ(target.instructionCalls.size(), calls);
    EXPECT_EQ(std::count(target.commands.begin(), target.commands.end(), "Instruction"), bypasses);
}

TEST_F(EngineInterfaceTest, DisassemblyFromTheTargetsDisassembler)
{
    // The bytes 4 and 3 form the little-endian word 0x00000304. The low byte is the operation and
    // the next one its operand, hence "op4 3", and a word of 4 bytes puts the next address at 12.
    core.ram[8] = 0x04;
    core.ram[9] = 0x03; // add 3
    auto engine = Bind();
    std::string opcodes, text;
    uint64_t next = 0;
    EXPECT_EQ(engine->getDisassembly(8, 0, 0, &opcodes, &text, &next), ZUMO_STATUS_OK);
    EXPECT_EQ(opcodes, "00000304");
    EXPECT_EQ(text, "op4 3");
    EXPECT_EQ(next, 12u);
    EXPECT_EQ(engine->GetDisassemblyModeNames(), (std::vector<std::string>{"words", "bytes"}));
    EXPECT_EQ(engine->GetDisassemblyCurrentMode(), 0u);

    // Lines that go backwards end the listing.
    ListedDisassembler listed;
    // The third address lies before the second, which is the fault the listing has to notice.
    listed.addresses = {0x100, 0x104, 0x102};
    listed.nextAddress = 0x108;
    // Put in after the core's own disassembler has been used; the engine fetches the interface
    // again and gets this one.
    target.disassembler = &listed;
    std::vector<DebugEngine::DisassemblyLine> lines;
    EXPECT_EQ(engine->DisassembleLines(0x100, 0, 0, 10, &next, &lines), ZUMO_STATUS_OK);
    // The line that goes backwards is kept as the last one and marked by its state 3, while lines
    // in order have state 0.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].endAddress, 0x104u);
    EXPECT_EQ(lines[1].endAddress, 0x108u);
    EXPECT_EQ(lines[0].state, 0);
    EXPECT_EQ(lines[2].state, 3);
    EXPECT_EQ(next, 0x108u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].disassembly, "insn at " + std::to_string(listed.addresses[i])) << i;
        EXPECT_EQ(lines[i].opcodes, "op") << i;
    }
    // Texts longer than a short string holds in place come whole, each call's lines its own.
    listed.text = std::string(40, 'x') + " long";
    // Both texts are too long for a string's internal buffer, so a pointer kept to the
    // disassembler's temporary would show here.
    listed.opcodes = std::string(24, '7');
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(engine->DisassembleLines(0x100, 0, 0, 10, &next, &lines), ZUMO_STATUS_OK);
        ASSERT_EQ(lines.size(), 3u);
        for (const auto& line : lines) {
            EXPECT_EQ(line.disassembly, listed.text) << call;
            EXPECT_EQ(line.opcodes, listed.opcodes) << call;
        }
        // The second round expects a different text, so lines left over from the first would be
        // noticed.
        listed.text += "!";
    }
    // Back to generated texts that carry the address.
    listed.text.clear();
    listed.opcodes = "op";
    // The disassembler delivers four lines although two are asked for, so the engine has to cut
    // the list itself.
    listed.addresses = {0x0, 0x4, 0x8, 0xC};
    EXPECT_EQ(engine->DisassembleLines(0, 0, 0, 2, &next, &lines), ZUMO_STATUS_OK);
    ASSERT_EQ(lines.size(), 2u); // at most the count asked for
    EXPECT_EQ(lines[0].disassembly, "insn at 0");
    // Only mode 0 exists, so 4 is out of range; the engine warns and falls back to 0.
    listed.currentMode = 4;
    {
        MessageCapture warnings;
        EXPECT_EQ(engine->GetDisassemblyCurrentMode(), 0u);
        EXPECT_TRUE(warnings.Contains("getCurrentMode() (4)"));
    }

    // Without any disassembler a view can still step on.
    ScriptedTarget none(nullptr);
    DebugEngine bare(nullptr, "x");
    bare.SetZumo(&none);
    // The next address is the given one plus 1, so a caller that walks through memory still moves
    // forward. The two strings held texts from the first call above, so finding them empty shows
    // that they are cleared on failure.
    EXPECT_EQ(bare.getDisassembly(0x20, 0, 0, &opcodes, &text, &next), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(next, 0x21u);
    EXPECT_TRUE(opcodes.empty() && text.empty());
}

TEST_F(EngineInterfaceTest, ExecutionCountsAreFetchedThirtyTwoAtATime)
{
    CountingProfiler profiler;
    target.profiler = &profiler;
    auto engine = Bind();
    bool valid = false;
    // Fetches the counts for 0x200 to 0x21F in one request.
    EXPECT_EQ(engine->GetInstructionExecutionCount(0x200, &valid), 0x200u + 1000);
    EXPECT_TRUE(valid);
    // Emptied so that the next two lookups, which fall inside the block just fetched, can be shown
    // to cause no request.
    profiler.queries.clear();
    EXPECT_EQ(engine->GetInstructionExecutionCount(0x201, &valid), 0x201u + 1000);
    EXPECT_EQ(engine->GetInstructionExecutionCount(0x21F, &valid), 0x21Fu + 1000);
    EXPECT_TRUE(profiler.queries.empty());
    // The first address behind the block, 0x200 + 32, so a second block is requested that starts
    // right there.
    EXPECT_EQ(engine->GetInstructionExecutionCount(0x220, &valid), 0x220u + 1000);
    EXPECT_EQ(profiler.queries, std::vector<uint64_t>{0x220});
    engine->InvalidateTargetCaches();
    // Invalidating dropped both blocks, so an address that was served before has to be fetched
    // anew: the second entry in the list.
    engine->GetInstructionExecutionCount(0x201, &valid);
    EXPECT_EQ(profiler.queries.size(), 2u);
    // Without a profiling interface nothing is valid.
    auto plain = std::unique_ptr<DebugEngine>(new DebugEngine(nullptr, "p"));
    EXPECT_EQ(plain->GetInstructionExecutionCount(0x200, &valid), 0u);
    EXPECT_FALSE(valid);
}

TEST_F(EngineInterfaceTest, LookupsOfMemorySpacesAndRegisters)
{
    auto engine = Bind();
    ASSERT_EQ(engine->GetNumMemorySpaces(), 1u);
    EXPECT_EQ(engine->GetMemorySpaceName(0), "ram");
    // A number without a memory space gives a placeholder name and, in the next check, a null
    // pointer instead of an error.
    EXPECT_EQ(engine->GetMemorySpaceName(9), "(unknown)");
    EXPECT_EQ(engine->GetMemorySpace(1), nullptr);
    EXPECT_EQ(engine->FindMemorySpace(0), engine->GetMemorySpace(0));
    EXPECT_EQ(engine->GetPCMemorySpace(), 0u);
    EXPECT_EQ(engine->GetPCMemorySpaceMaxAddress(), kt_test::ZumoTestCore::kRamSize - 1);
    ASSERT_GE(engine->GetNumRegisterGroups(), 1u);
    EXPECT_STREQ(engine->GetRegisterGroup(0)->name, "Core");
    EXPECT_EQ(engine->GetRegisterGroup(99), nullptr);
    // The pc is at position 4 of its group and also has register number 4, so position and number
    // lead to the same object.
    EXPECT_STREQ(engine->GetRegisterInGroup(0, 4)->name, "PC");
    EXPECT_EQ(engine->GetRegisterInGroup(0, 99), nullptr);
    EXPECT_EQ(engine->GetRegisterInfoInGroup(0, 4), engine->FindRegisterInfo(4));
    EXPECT_EQ(engine->FindRegisterInfoByName("Core", "R2"), engine->FindRegisterInfo(2));
    // An empty group name searches all groups, while a name that matches no group finds nothing
    // even if the register exists.
    EXPECT_EQ(engine->FindRegisterInfoByName("", "R2"), engine->FindRegisterInfo(2));
    EXPECT_EQ(engine->FindRegisterInfoByName("Other", "R2"), nullptr);
    EXPECT_FALSE(engine->IsCoreHalted());
    EXPECT_FALSE(engine->ExecutesSoftware()); // no target list behind it
    EXPECT_TRUE(engine->HasTarget());
}

TEST_F(EngineInterfaceTest, GroupedNumbers)
{
    // Digits are grouped from the right, so the first group may be shorter: 1234567 in twos is
    // 1.23.45.67. The last value is the largest of 64 bits, and zero must still give a digit.
    const struct {
        uint64_t value;
        char separator;
        int group;
        const char* text;
    } cases[] = {{999, ',', 3, "999"},   {1000, ',', 3, "1,000"}, {0, ',', 3, "0"},
                 {1234567, ',', 3, "1,234,567"}, {1234567, '.', 2, "1.23.45.67"},
                 {18446744073709551615ull, '\'', 3, "18'446'744'073'709'551'615"}};
    for (const auto& c : cases)
        EXPECT_EQ(DebugEngine::FormatGroupedNumber(c.value, c.separator, c.group).toStdString(), c.text) << c.value;
}

TEST_F(EngineInterfaceTest, StepBackIsSwitchedOnlyOnTargetsThatOfferIt)
{
    // This engine is bound before the target offers step back, and what it learned in the
    // handshake stays with it.
    auto engine = Bind();
    engine->StepBackEnable(true);
    EXPECT_EQ(std::count(target.commands.begin(), target.commands.end(), "DisableStepBack"), 0);
    // Has to be set before the second Bind, because support is asked for only in the handshake.
    target.bypass["SupportsStepBack"] = {ZUMO_STATUS_OK, "1"};
    // Leaves only the second engine's commands, so the last one in the list is the one a switch
    // has just sent.
    target.commands.clear();
    auto able = Bind();
    ASSERT_TRUE(able->stepBackSupported);
    DebugEngineInterface* view = able->CreateInterface();
    view->StepBackEnable(true);
    ASSERT_FALSE(target.commands.empty());
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    // The rest of the command carries a directory for the states.
    EXPECT_EQ(target.commands.back().rfind("EnableStepBack:", 0), 0u);
    EXPECT_NE(target.commands.back().find("/stepbackstates/"), std::string::npos);
    // While the simulation runs the request is dropped, not put off: nothing is sent until the
    // view asks again after the stop.
    able->highlevelSimIsRunning = true; // not while running
    view->StepBackEnable(false);
    EXPECT_NE(target.commands.back(), "DisableStepBack");
    able->highlevelSimIsRunning = false;
    view->StepBackEnable(false);
    EXPECT_EQ(target.commands.back(), "DisableStepBack");
}

// Builds a stage description from zeroed memory, so the fields not set here are 0. The name must
// fit the structure's array, as it is copied without a limit.
ZumoPipeStage_t stage(uint32_t id, const char* name, uint32_t pcRegister)
{
    ZumoPipeStage_t st;
    std::memset(static_cast<void*>(&st), 0, sizeof st);
    st.id = id;
    std::strcpy(st.name, name);
    // The number of the stage's pc register travels in the reserved field, and
    // StageInfo::PcRegisterId gives it back.
    st.reserved = pcRegister;
    st.contentInfoRegisterId = 0xF0FFFFFFu;
    return st;
}

TEST_F(EngineInterfaceTest, PipelineStagesShowTheirInstructionTidied)
{
    ListedDisassembler listed;
    listed.addresses = {0x10};
    listed.nextAddress = 0x14;
    target.disassembler = &listed;
    // The announced number of stages makes the engine read the list while binding, so both have to
    // be set before Bind.
    target.editFeatures = [](ZumoTargetFeatures_t& f) { f.nrPipeStages = 1; };
    target.stages = {stage(7, "EX", kt_test::ZumoTestCore::kPcRegister)};
    core.pc = 0x10;
    auto engine = Bind();
    ASSERT_EQ(engine->stages.size(), 1u);
    StageInfo* ex = engine->stages[0];
    EXPECT_EQ(ex->PcRegisterId(), kt_test::ZumoTestCore::kPcRegister);
    EXPECT_EQ(ex->GetPcString(16), engine->FindRegisterInfo(4)->GetValueString(16));

    // The two texts are tidied differently. In the instruction a run of blanks vanishes, a single
    // one stays, a bar gets a blank on each side and a line break between instructions becomes " &
    // ". In the opcodes line breaks vanish, and three blanks shrink to two.
    const struct {
        const char* text;
        const char* opcodes;
        const char* disassembly;
        const char* opcodeShown;
    } cases[] = {
        // A label line goes, the instruction stays; runs of blanks go.
        {"loop:\nadd    r0, r1", "e0  80\n0001", "addr0, r1", "e0  800001"},
        {"  mov  r0,r1  ", "11   22", "movr0,r1", "11  22"},
        {"a:\nb:\nldr r0| r1\nstr r2", "x", "ldr r0 | r1 & str r2", "x"},
    };
    uint64_t pc = 0x10;
    for (const auto& c : cases) {
        listed.text = c.text;
        listed.opcodes = c.opcodes;
        // Moves the stage to 0x14, 0x18 and 0x1C in turn. An instruction is fetched again only
        // when the pc has moved, so without this every case would show the first text.
        pc += 4; // a new instruction in the stage
        core.pc = pc;
        listed.addresses = {pc};
        // The kept registers are dropped and read again so that the stage sees the new pc.
        engine->InvalidateTargetCaches();
        engine->UpdateRegValuesIfNecessary();
        EXPECT_EQ(ex->GetDisassembly(), c.disassembly) << c.text;
        EXPECT_EQ(ex->GetOpcode(), c.opcodeShown) << c.text;
    }
    // The pc did not move: the target is not asked again.
    listed.text = "other";
    EXPECT_EQ(ex->GetDisassembly(), "ldr r0 | r1 & str r2");
    // A stage whose pc has not moved since binding still shows its instruction the first time.
    core.pc = 0;
    listed.addresses = {0};
    listed.text = "nop";
    // A second engine has stages of its own that have not fetched anything yet.
    auto fresh = Bind();
    EXPECT_EQ(fresh->stages[0]->GetDisassembly(), "nop");
    DebugEngine none(nullptr, "n");
    // An engine without a target has no registers, so the stage cannot find its pc and shows an
    // empty text.
    StageInfo lone(&none, stage(1, "IF", 4));
    EXPECT_EQ(lone.GetDisassembly(), ""); // no such register
}

TEST_F(EngineInterfaceTest, CompoundRegistersKeepTheirGuardWords)
{
    // R0 is made a compound of R1 and R2.
    target.editRegister = [](ZumoRegInfo_t& r) {
        // Only R0 is changed; the other registers stay plain and can serve as its children.
        if (r.regNumber == 0) {
            r.details.type = ZUMO_REGTYPE_Compound;
            r.details.count = 2;
        }
    };
    target.compoundChildren = {1, 2};
    {
        MessageCapture warnings;
        auto engine = Bind();
        RegisterInfo* r0 = engine->FindRegisterInfo(0);
        ASSERT_NE(r0, nullptr);
        EXPECT_EQ(r0->GetChildCount(), 2u);
        EXPECT_EQ(r0->GetChildRegNum(0), 1u);
        EXPECT_EQ(r0->GetChildRegNum(1), 2u);
        // A position behind the last child gives all ones instead of reading past the list.
        EXPECT_EQ(r0->GetChildRegNum(2), 0xFFFFFFFFu);
        EXPECT_EQ(engine->FindRegisterInfo(2)->GetParent(), r0);
        // The registers check themselves when they are destroyed, so the engine has to go while
        // the messages are still being captured.
        engine.reset();
        EXPECT_FALSE(warnings.Contains("SelfCheck"));
    }
    // A target that writes one child number more than asked overwrites the guard word behind
    // the list, not the heap, and the register says so when it goes.
    target.compoundChildren = {1, 2, 3};
    MessageCapture warnings;
    auto engine = Bind();
    // The surplus number lands behind the list and leaves the two real children intact.
    EXPECT_EQ(engine->FindRegisterInfo(0)->GetChildRegNum(1), 2u);
    engine.reset();
    // The 3 in the message is the third child number, found where the guard word should be.
    EXPECT_TRUE(warnings.Contains("RegisterInfo::SelfCheck(): Warning: check failed: "
                                  "childRegNums[GetChildCount()] == MAGIC2 (0x00000003 != 0x622D633D)"))
        << warnings.Text();
}

// Source lines of a program built here, against what gdb says of the same image.
TEST_F(EngineInterfaceTest, SourceLinesAgreeWithGdb)
{
    debugger_test::ScratchDir dir;
    dir.File("m.c", "int g;\nint work(int a)\n{\n    int b = a + 1; g = b;\n    return b * 2;\n}\n\n"
                    "int main(void)\n{\n    g = work(3);\n    return 0;\n}\n");
    int status = 0;
    // Error output is merged in, so a failed build shows the compiler's messages in the assertion.
    const std::string built = debugger_test::Run("cd '" + dir.Path() + "' && gcc -O0 -gdwarf-3 m.c -o m 2>&1", &status);
    ASSERT_EQ(status, 0) << built;
    const std::string image = dir.Path() + "/m";
    // gdb's ranges of line 4, one "info line" after another while they stay on the line.
    auto gdbRange = [&](const std::string& where, uint64_t* start, uint64_t* end) {
        const std::string answer =
            debugger_test::Run("gdb -nx -batch -ex 'info line " + where + "' '" + image + "' 2>&1");
        std::smatch m;
        // Matches only the wording for a line that has code. Any other answer returns 0, which
        // also ends the loop below.
        static const std::regex range("Line ([0-9]+) of \"[^\"]*\" starts at address (0x[0-9a-f]+) .*and ends at "
                                      "(0x[0-9a-f]+)");
        if (!std::regex_search(answer, m, range))
            return 0;
        *start = std::stoull(m[2], nullptr, 16);
        *end = std::stoull(m[3], nullptr, 16);
        return std::stoi(m[1]);
    };
    // The set is sorted, so its last element is the highest address of the line; that is used for
    // the last statement further down.
    std::set<uint64_t> expected;
    uint64_t start = 0, end = 0, first = 0;
    ASSERT_EQ(gdbRange("m.c:4", &start, &end), 4);
    // Kept aside because the loop overwrites start with every range.
    first = start;
    for (int line = 4; line == 4; line = gdbRange("*" + std::to_string(end), &start, &end))
        for (uint64_t a = start; a < end; ++a)
            expected.insert(a);

    // Besides a line table the engine needs this bit before it offers source steps; the plain
    // target at the end leaves it as the core has it.
    target.editFeatures = [](ZumoTargetFeatures_t& f) { f.handledBreakpoints |= 0x10; };
    auto engine = Bind();
    EXPECT_FALSE(engine->CanSourceStep()); // no line table yet
    dwarf_test::LoadDebugInfo(*engine, image);
    EXPECT_TRUE(engine->CanSourceStep());
    QString file;
    uint32_t line = 0;
    // The file name is taken from the engine, so the lookups below use the spelling that its line
    // table has.
    ASSERT_TRUE(engine->GetSourceFileLineForAddress(first, &file, &line));
    EXPECT_EQ(engine->GetAddressesOfSourceLine(file, 4), expected);
    EXPECT_TRUE(engine->HasSourceLine(file, 4));
    EXPECT_FALSE(engine->HasSourceLine(file, 7)); // a blank line
    EXPECT_FALSE(engine->HasSourceLine(file, 0));
    EXPECT_FALSE(engine->HasSourceLine("nosuch.c", 4));
    EXPECT_TRUE(engine->GetAddressesOfSourceLine("nosuch.c", 4).empty());
    // A line without code gives an empty set, the same as an unknown file.
    EXPECT_TRUE(engine->GetAddressesOfSourceLine(file, 7).empty());

    DebugEngineInterface* view = engine->CreateInterface();
    EXPECT_EQ(view->GetFileLineText(first), file + ":4");
    // The address 0x10 lies outside the program, so there is no line to show.
    EXPECT_EQ(view->GetFileLineText(0x10), "???");
    // Moves the view to an address without running anything; the function name then follows from
    // that pc.
    view->SetCallStackLevel(first, 0);
    EXPECT_EQ(view->GetFunctionNameAtPC(), "work");
    view->SetCallStackLevel(0x10, 0);
    EXPECT_EQ(view->GetFunctionNameAtPC(), "???");
    // Two statements on line 4: the first one's source ends where the second begins.
    std::unique_ptr<DebugEngineInterface::SourceRange> range(view->GetSourceRangeForAddress(first));
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->line, 4u);
    EXPECT_EQ(range->endLine, 4u);
    // Both statements share the line, so only the columns can show where the first one ends.
    EXPECT_GT(range->endColumn, range->column);
    std::unique_ptr<DebugEngineInterface::SourceRange> last(view->GetSourceRangeForAddress(*expected.rbegin()));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->line, 4u);
    EXPECT_EQ(last->endLine, 5u); // the last statement of the line runs to the next line
    EXPECT_EQ(last->endColumn, 0u);
    EXPECT_EQ(view->GetSourceRangeForAddress(0x10), nullptr);

    // Without program-range breakpoints there are no source steps.
    ScriptedTarget plain(&core.adapter());
    DebugEngine other(nullptr, "o");
    other.SetZumo(&plain);
    // The same debug information as before, so the answer below depends on the breakpoint bit
    // alone.
    dwarf_test::LoadDebugInfo(other, image);
    EXPECT_FALSE(other.CanSourceStep());
}

} // namespace
