// The debug engine's binding to a target: the handshake's order and what each answer sets,
// registers and memory spaces as the engine sees them against the adapter's own (in process
// and over a real connection), and the register cache's chunked reads.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "tests/debugger/connection/remote_session.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace rezoza;
using debugger_test::MessageCapture;
using debugger_test::TestApplication;

// A target that forwards to a real adapter and lets a test answer chosen calls itself; it keeps
// the order of the bypass commands and the call counts.
class ScriptedTarget : public ZumoCrashGuard
{
public:
    // Each override below falls back to the guard built on real, so a call the test does not
    // script is answered by that adapter.
    explicit ScriptedTarget(Zumo* real) : ZumoCrashGuard(real) {}

    // Looks the whole command up in bypass. A scripted answer is copied as raw bytes, at most max
    // of them, and nothing is appended: a text answer has to bring its own terminating zero, while
    // a binary one such as u32(2) is just four bytes.
    ZumoReturn_t ZumoXfaceBypass(uint32_t length, const char* command, uint32_t max, char* answer) override
    {
        // The search for the zero stops at length, so a command without a terminator is not read
        // past its end. The stored text leaves the zero out, which is why lengths is kept beside
        // it.
        commands.emplace_back(command, strnlen(command, length));
        lengths.push_back(length);
        auto found = bypass.find(commands.back());
        if (found != bypass.end()) {
            std::memcpy(answer, found->second.data(), std::min<size_t>(max, found->second.size()));
            return ZUMO_STATUS_OK;
        }
        return ZumoCrashGuard::ZumoXfaceBypass(length, command, max, answer);
    }
    ZumoReturn_t ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f) override
    {
        // The real adapter fills the structure first, so a test changes only the fields it cares
        // about and the rest stays valid.
        const ZumoReturn_t s = ZumoCrashGuard::ZumoXfaceGetFeatures(f);
        if (editFeatures)
            editFeatures(*f);
        return s;
    }
    ZumoReturn_t ZumoGetParameters(uint32_t start, uint32_t desired, uint32_t* actual, ZumoParameterInfo_t* p) override
    {
        // Recorded before the choice below, so a call that goes on to the real adapter shows up in
        // the list as well.
        parameterStarts.push_back(start);
        if (parameterAnswers.empty())
            return ZumoCrashGuard::ZumoGetParameters(start, desired, actual, p);
        // Answers are used up from the front, one per call. Once the list is empty the next call
        // reaches the real adapter.
        const uint32_t n = parameterAnswers.front();
        parameterAnswers.erase(parameterAnswers.begin());
        // The loop stops at desired to stay inside the caller's array, yet the raw n is what gets
        // reported. With n = 17 and desired = 16, sixteen entries are written and seventeen are
        // claimed.
        for (uint32_t i = 0; i < std::min(n, desired); ++i)
            p[i] = ZumoParameterInfo_t(start + i, ("p" + std::to_string(start + i)).c_str(), ZUMO_PARAM_INT, "", 0, 0,
                                       0, 0, "");
        *actual = n;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegGetGroups(uint32_t i, uint32_t d, uint32_t* a, ZumoRegGroup_t* g) override
    {
        return groups ? groups(i, d, a, g) : ZumoCrashGuard::ZumoRegGetGroups(i, d, a, g);
    }
    ZumoReturn_t ZumoRegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, ZumoRegInfo_t* r) override
    {
        return map ? map(g, s, d, a, r) : ZumoCrashGuard::ZumoRegGetMap(g, s, d, a, r);
    }
    ZumoReturn_t ZumoRegRead(uint32_t c, ZumoReg_t* r, uint32_t* n, int8_t s) override
    {
        // The size of each request is noted whoever answers it, which lets a test check how the
        // register cache splits its reads.
        readCounts.push_back(c);
        return read ? read(c, r, n) : ZumoCrashGuard::ZumoRegRead(c, r, n, s);
    }

    // Entry i here belongs to entry i of lengths; the two grow together, so a test that clears one
    // must clear the other.
    std::vector<std::string> commands;
    std::vector<uint32_t> lengths;
    // Keyed by the complete command text, arguments included, as in "GetThreadInfo:0".
    std::map<std::string, std::string> bypass;
    // The function members may stay empty; an empty one means the real adapter's answer stands as
    // it is.
    std::function<void(ZumoTargetFeatures_t&)> editFeatures;
    std::vector<uint32_t> parameterAnswers;
    std::vector<uint32_t> parameterStarts;
    std::function<ZumoReturn_t(uint32_t, uint32_t, uint32_t*, ZumoRegGroup_t*)> groups;
    std::function<ZumoReturn_t(uint32_t, uint32_t, uint32_t, uint32_t*, ZumoRegInfo_t*)> map;
    std::function<ZumoReturn_t(uint32_t, ZumoReg_t*, uint32_t*)> read;
    std::vector<uint32_t> readCounts;
};

std::string u32(uint32_t v)
{
    // The explicit size of 4 keeps the zero bytes, which a plain C string would cut off. The bytes
    // are in the host's order.
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

class EngineBindingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The switches and the verbose classes belong to the process and not to the fixture, so
        // they are put back before every test. The members app and core already exist when this
        // runs.
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    // An engine bound to target without kernel or target list.
    std::unique_ptr<DebugEngine> Bind(Zumo* target)
    {
        // The handshake runs inside SetZumo, so the target must be scripted before Bind is called.
        // Tests declare the target ahead of the engine, which makes the engine go first at the end
        // of the scope.
        std::unique_ptr<DebugEngine> e(new DebugEngine(nullptr, "top.cpu0"));
        e->SetZumo(target);
        return e;
    }

    // Declared before core so that the application is there first and goes last.
    TestApplication app{false};
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
};

TEST_F(EngineBindingTest, HandshakeSendsItsCommandsInOrderWithTheirLengths)
{
    ScriptedTarget target(&core.adapter());
    auto engine = Bind(&target);
    // GetThreadInfo and GetThreadNrToRegisterIdFactor are absent here because they follow only
    // when GetNumberOfThreads gets an answer.
    const std::vector<std::string> expected = {
        "DebuggerIdentity:Oriel:" + OrielKernel::VersionNumberText().toStdString(),
        "GetFeatures",
        "GetNumberOfThreads",
        "SetDebugScheduler",
        "SupportsSaveRestore",
        "SupportsStepBack",
        "GetFramePointer",
        "LoadFileExtension",
    };
    // Comparing the whole list catches an extra, a lost and a swapped command alike.
    EXPECT_EQ(target.commands, expected);
    // Lengths count the terminating zero.
    for (size_t i = 0; i < target.commands.size(); ++i)
        EXPECT_EQ(target.lengths[i], target.commands[i].size() + 1) << target.commands[i];
    // Nothing answered: one default thread, no flags, the adapter's registers and spaces.
    ASSERT_EQ(engine->threads.size(), 1u);
    EXPECT_EQ(engine->threads[0].first, "Default");
    EXPECT_FALSE(engine->pipelineProfiling || engine->hasCurrentThread || engine->stepBackSupported);
    EXPECT_EQ(engine->disassemblyAddressShift, 0u);
    EXPECT_TRUE(engine->pcRegisterKnown);
    EXPECT_EQ(engine->targetName, "top.cpu0"); // the object name comes from the target list only
}

TEST_F(EngineBindingTest, FeatureTokensSetExactlyTheirFlags)
{
    struct Case {
        std::string text;
        bool pipeline, currentThread, resource;
        uint32_t shift;
    } cases[] = {
        {":SUPPORTS_PIPELINE_PROFILING::HAS_CURRENT_THREAD:", true, true, false, 0},
        {"x:DISASSEMBLY_ADDRESS_SHIFT=0x10:y", false, false, false, 16},
        {":SUPPORTS_RESOURCE_PROFILING:", false, false, true, 0},
        {"", false, false, false, 0},
    };
    // Each case gets its own target and engine, so no flag can carry over from the case before.
    for (const Case& c : cases) {
        ScriptedTarget target(&core.adapter());
        // An empty text leaves the command unscripted, which covers a target that gives no feature
        // answer. Otherwise the appended zero ends the text, since the bypass copies only what is
        // stored.
        if (!c.text.empty())
            target.bypass["GetFeatures"] = c.text + std::string(1, '\0');
        auto engine = Bind(&target);
        EXPECT_EQ(engine->featuresText, c.text);
        EXPECT_EQ(engine->pipelineProfiling, c.pipeline) << c.text;
        EXPECT_EQ(engine->hasCurrentThread, c.currentThread) << c.text;
        EXPECT_EQ(engine->resourceProfiling, c.resource) << c.text;
        // Neither flag is named by a token in the cases, so both must stay off in all of them.
        EXPECT_FALSE(engine->applicationProfiling || engine->instructionProfiling) << c.text;
        // The shift is parsed with its 0x prefix and stops at the next colon: "0x10:y" gives 16.
        EXPECT_EQ(engine->disassemblyAddressShift, c.shift) << c.text;
    }
}

TEST_F(EngineBindingTest, ThreadListFromTheTargetsAnswers)
{
    struct Case {
        std::string count;
        // The byte 1 separates the fields of an answer. The first is the thread's name, the second
        // its register prefix, and what follows is dropped: "T1\001P1_\001rest" becomes {"T1",
        // "P1_"}.
        std::vector<std::string> infos; // per thread index
        std::vector<std::pair<std::string, std::string>> threads;
        bool warned;
    } cases[] = {
        // Written as text, "2" and a zero read as 50: one thread and a warning.
        {std::string("2\0\0\0", 4), {"Alpha\001A_"}, {{"Alpha", "A_"}}, true},
        {u32(2), {"T0", "T1\001P1_\001rest"}, {{"T0", ""}, {"T1", "P1_"}}, false},
        // A thread the target cannot describe leaves the default thread.
        {u32(2), {"T0"}, {{"Default", ""}}, false},
    };
    for (const Case& c : cases) {
        ScriptedTarget target(&core.adapter());
        target.bypass["GetNumberOfThreads"] = c.count;
        for (size_t i = 0; i < c.infos.size(); ++i)
            target.bypass["GetThreadInfo:" + std::to_string(i)] = c.infos[i] + std::string(1, '\0');
        // Scripted for every case, although a target that ends up with the default thread has no
        // use for it.
        target.bypass["GetThreadNrToRegisterIdFactor"] = u32(100);
        MessageCapture warnings;
        auto engine = Bind(&target);
        EXPECT_EQ(engine->threads, c.threads);
        EXPECT_EQ(warnings.Contains("ridiculoulsy large number of threads (50)"), c.warned);
        // The factor is checked only where the target's own threads were taken. The first case has
        // a single thread too, but its name "Alpha" tells it from the default one.
        if (c.threads.size() > 1 || c.threads[0].first != "Default") {
            EXPECT_EQ(engine->threadNrToRegisterIdFactor, 100);
        }
    }
    // 47 threads are taken as they are.
    ScriptedTarget target(&core.adapter());
    target.bypass["GetNumberOfThreads"] = u32(47);
    for (int i = 0; i < 47; ++i)
        target.bypass["GetThreadInfo:" + std::to_string(i)] = "t" + std::to_string(i) + std::string(1, '\0');
    target.bypass["GetThreadNrToRegisterIdFactor"] = u32(0);
    // The engine is a temporary that lives to the end of this statement, long enough for its
    // thread list to be counted.
    EXPECT_EQ(Bind(&target)->threads.size(), 47u);
}

TEST_F(EngineBindingTest, ParametersAreReadInChunksOfSixteen)
{
    // A full chunk makes the engine ask again and a short one ends the reading. Answers of 16 and
    // 15 give calls at 0 and 16 and 31 parameters; a first answer of 15 needs no second call.
    struct Case {
        std::vector<uint32_t> answers;
        std::vector<uint32_t> starts;
        size_t kept;
    } cases[] = {
        {{16, 15}, {0, 16}, 31},
        {{17, 0}, {0, 16}, 16}, // more than asked for counts as sixteen
        {{15}, {0}, 15},
    };
    for (const Case& c : cases) {
        ScriptedTarget target(&core.adapter());
        target.parameterAnswers = c.answers;
        auto engine = Bind(&target);
        // A call beyond the scripted answers would go to the real adapter but still be listed, so
        // this also proves that the reading stopped in time.
        EXPECT_EQ(target.parameterStarts, c.starts);
        EXPECT_EQ(engine->parameterIds.size(), c.kept);
        // The smallest case keeps p0 to p14, so p3 exists in all of them, and its id is its index.
        EXPECT_EQ(engine->parameterIds.at("p3"), 3u);
    }
}

TEST_F(EngineBindingTest, RegisterGroupsBeyondTheLimitLeaveNoRegisters)
{
    // One above the limit and exactly on it, to pin down that 256 is still accepted.
    for (uint32_t groups : {257u, 256u}) {
        ScriptedTarget target(&core.adapter());
        target.editFeatures = [&](ZumoTargetFeatures_t& f) { f.nrRegisterGroups = groups; };
        // Delivers a single group however many the features announce. The announced number alone
        // decides whether the engine reads registers at all.
        target.groups = [](uint32_t, uint32_t d, uint32_t* a, ZumoRegGroup_t* g) {
            std::memset(g, 0, sizeof *g);
            copyZumoText(g->name, sizeof g->name, "G");
            g->numRegsInGroup = 1;
            *a = std::min(d, 1u);
            return ZUMO_STATUS_OK;
        };
        target.map = [](uint32_t, uint32_t, uint32_t, uint32_t* a, ZumoRegInfo_t* r) {
            std::memset(static_cast<void*>(r), 0, sizeof *r);
            copyZumoText(r->name, sizeof r->name, "X");
            r->regNumber = 9;
            r->bitsWide = 32;
            *a = 1;
            return ZUMO_STATUS_OK;
        };
        MessageCapture warnings;
        auto engine = Bind(&target);
        if (groups == 257) {
            EXPECT_TRUE(engine->registerMap.empty());
            EXPECT_TRUE(warnings.Contains("targetFeatures.nrRegisterGroups is 0x00000101 (257), max is 256"));
        } else {
            ASSERT_EQ(engine->registerMap.size(), 1u);
            EXPECT_STREQ(engine->registerMap.begin()->second->GetName(), "X");
        }
    }
}

// A target with many registers in one group, answering reads as a test says.
class ManyRegisters : public EngineBindingTest
{
protected:
    // Sets up one group of count registers named R0, R1 and so on, numbered from 100. A register's
    // number is therefore its position plus 100, which shows up any mix-up of the two.
    void Make(ScriptedTarget& target, uint32_t count)
    {
        target.editFeatures = [](ZumoTargetFeatures_t& f) { f.nrRegisterGroups = 1; };
        // The count is captured by value because the function runs during Bind, when Make has long
        // returned.
        target.groups = [count](uint32_t, uint32_t, uint32_t* a, ZumoRegGroup_t* g) {
            std::memset(g, 0, sizeof *g);
            g->groupID = 7;
            g->numRegsInGroup = count;
            *a = 1;
            return ZUMO_STATUS_OK;
        };
        // The start position is ignored and numbering begins at 0 on every call, so this fits a
        // caller that fetches the whole group in one go.
        target.map = [](uint32_t group, uint32_t, uint32_t d, uint32_t* a, ZumoRegInfo_t* r) {
            // The map must be asked for by the group's id, 7, and not by its position, 0.
            EXPECT_EQ(group, 7u);
            for (uint32_t i = 0; i < d; ++i) {
                std::memset(static_cast<void*>(&r[i]), 0, sizeof r[i]);
                std::snprintf(r[i].name, sizeof r[i].name, "R%u", i);
                r[i].regNumber = 100 + i;
                r[i].bitsWide = 32;
            }
            *a = d;
            return ZUMO_STATUS_OK;
        };
    }
};

TEST_F(ManyRegisters, TwentyFiveThousandRegistersAreReadInThreeCalls)
{
    ScriptedTarget target(&core.adapter());
    Make(target, 25000);
    // Each register answers with its own number, so a value stored in the wrong place of a later
    // chunk would not match.
    target.read = [](uint32_t c, ZumoReg_t* r, uint32_t* n) {
        for (uint32_t i = 0; i < c; ++i)
            std::memcpy(r[i].bytes, &r[i].regNumber, 4);
        *n = c;
        return ZUMO_STATUS_OK;
    };
    auto engine = Bind(&target);
    // Drops whatever was read while binding, so that only the reads caused below are counted.
    target.readCounts.clear();
    // Register 24099 is at position 23999 and so in the third chunk. The first value asked for
    // fills the cache for all 25000 registers, and the second lookup costs no read.
    EXPECT_EQ(engine->FindRegisterInfo(24099)->GetValue(), 24099u); // none: numbers start at 100
    EXPECT_EQ(engine->FindRegisterInfo(25099)->GetValue(), 25099u);
    EXPECT_EQ(target.readCounts, (std::vector<uint32_t>{10000, 10000, 5000}));
    // Valid until invalidated.
    engine->FindRegisterInfo(100)->GetValue();
    EXPECT_EQ(target.readCounts.size(), 3u);
}

TEST_F(ManyRegisters, AFailedChunkFlagsExactlyTheRegisterThatFailed)
{
    ScriptedTarget target(&core.adapter());
    Make(target, 8);
    int call = 0;
    target.read = [&](uint32_t c, ZumoReg_t* r, uint32_t* n) {
        ++call;
        for (uint32_t i = 0; i < c; ++i) {
            // The bytes are filled in on failure too, so the error text can come only from the
            // status and the count. Numbers 100 to 107 fit into the one byte set here.
            std::memset(r[i].bytes, 0, sizeof r[i].bytes);
            r[i].bytes[0] = static_cast<uint8_t>(r[i].regNumber);
        }
        // Three of eight registers are read, 100 to 102. Register 103 takes the error and the next
        // chunk starts behind it at 104, with four left.
        if (call == 1) {
            *n = 3;
            return ZUMO_STATUS_GeneralError;
        }
        if (call == 2) {
            *n = c; // an illegal count with an error status: the first register is flagged
            return ZUMO_STATUS_GeneralError;
        }
        *n = c;
        return ZUMO_STATUS_OK;
    };
    auto engine = Bind(&target);
    // Only the list is cleared, not the call counter. The script therefore relies on binding
    // reading no registers, or the first failure would be spent before the checks.
    target.readCounts.clear();
    MessageCapture warnings;
    EXPECT_EQ(engine->FindRegisterInfo(100)->GetValueString(10), "100");
    EXPECT_EQ(engine->FindRegisterInfo(102)->GetValueString(10), "102");
    EXPECT_EQ(engine->FindRegisterInfo(103)->GetValueString(10), "(register read error)");
    EXPECT_EQ(engine->FindRegisterInfo(104)->GetValueString(10), "(register read error)");
    EXPECT_EQ(engine->FindRegisterInfo(105)->GetValueString(10), "105");
    // After 104 is flagged as well, the third read covers the last three registers, 105 to 107.
    EXPECT_EQ(target.readCounts, (std::vector<uint32_t>{8, 4, 3}));
    EXPECT_TRUE(warnings.Contains("reported an illegal numRead of 4 (>= chunkSize=4) for status 1"));
}

// What the engine sees of a test core equals the core's own state, in process and remote.
void ExpectEngineSeesTheCore(DebugEngine& engine, kt_test::ZumoTestCore& core)
{
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(engine.registerMap.size(), 5u);
    const char* names[] = {"R0", "R1", "R2", "R3", "PC"};
    for (uint32_t i = 0; i < 5; ++i) {
        RegisterInfo* r = engine.FindRegisterInfo(i);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->GetName(), names[i]);
        EXPECT_EQ(r->GetBitsWide(), 64u);
        // Number 4 is the program counter, which the core keeps outside its regs array.
        EXPECT_EQ(r->GetValue(), i == 4 ? core.pc : core.regs[i]) << names[i];
    }
    // This value comes from Prepare, which the caller must have run before the engine reads its
    // registers.
    EXPECT_EQ(engine.FindRegisterInfo(1)->GetValueString(16), "0x1122334455667788");
    ASSERT_EQ(engine.memorySpaces.size(), 1u);
    MemorySpaceInfo& ram = *engine.memorySpaces[0];
    EXPECT_STREQ(ram.GetName(), "ram");
    EXPECT_EQ(ram.GetMemSpaceId(), kt_test::ZumoTestCore::kRamSpace);
    // The end address is inclusive, hence the size less one.
    EXPECT_EQ(ram.GetEndAddress(), kt_test::ZumoTestCore::kRamSize - 1);
    ASSERT_EQ(ram.Blocks().size(), 1u);
    std::vector<uint8_t> bytes(64);
    // One status per byte, not per unit: 16 units of 4 bytes make 64. The start value -5 would
    // give away an entry that the read left untouched.
    std::vector<int32_t> status(64, -5);
    EXPECT_TRUE(ram.Read(0x100, 16, bytes.data(), 4, status.data()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), core.ram.begin() + 0x100));
    EXPECT_EQ(status, std::vector<int32_t>(64, 0));
    // Writes reach the core.
    EXPECT_TRUE(engine.FindRegisterInfo(2)->SetValueFromString("0xABC", 16));
    EXPECT_EQ(core.regs[2], 0xABCu);
    const uint8_t data[4] = {9, 8, 7, 6};
    // No status array is passed; the caller may leave it out. The lowest address gets the 9, so
    // the core's little-endian word reads 0x06070809.
    EXPECT_TRUE(ram.Write(0x200, 1, data, 4, nullptr));
    EXPECT_EQ(core.word(0x200), 0x06070809u);
    // The RAM holds the program: program space 0.
    EXPECT_EQ(engine.programSpaceNames, std::vector<std::string>{"ram"});
    EXPECT_EQ(engine.programSpaceToId.at(0), kt_test::ZumoTestCore::kRamSpace);
}

// Gives the core values that can be told apart. Neighbouring RAM bytes differ by 7 modulo 256, so
// data read from a shifted address does not match.
void Prepare(kt_test::ZumoTestCore& core)
{
    core.regs[1] = 0x1122334455667788ull;
    core.regs[3] = 3;
    core.pc = 0x40;
    for (size_t i = 0; i < core.ram.size(); ++i)
        core.ram[i] = static_cast<uint8_t>(i * 7 + 1);
}

TEST_F(EngineBindingTest, RegistersAndMemoryEqualTheCoresOwnInProcess)
{
    Prepare(core);
    // The same guard class as in the connection test below stands between engine and adapter, so
    // the two tests differ only in what lies behind it.
    ZumoCrashGuard guard(&core.adapter());
    auto engine = Bind(&guard);
    ExpectEngineSeesTheCore(*engine, core);
}

TEST_F(EngineBindingTest, RegistersAndMemoryEqualTheCoresOwnOverAConnection)
{
    connection_test::RemoteSession session;
    // The connection has to stand before the session's target is wrapped.
    session.connect();
    Prepare(session.rig->core(0));
    ZumoCrashGuard guard(session.target);
    std::unique_ptr<DebugEngine> engine(new DebugEngine(nullptr, "top.cpu0"));
    // Set before SetZumo, so that binding already runs as it does for a simulation.
    engine->connectedToSimulation = true; // register reads in chunks of 100 then
    engine->SetZumo(&guard);
    ExpectEngineSeesTheCore(*engine, session.rig->core(0));
    // The engine goes while the guard and the session still exist, since it holds a pointer to the
    // guard.
    engine.reset();
}

} // namespace
