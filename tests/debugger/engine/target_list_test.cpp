// Target lists over the test model library (loaded with the host's loader), the crash guard,
// model parameters, the configuration-file reader and the match of a started simulator.
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/core/config_file.h"
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/model_parameters.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <memory>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace {

using namespace rezoza;
using debugger_test::MessageCapture;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Most of these tests drive a TargetList through one path: OpenLibrary loads a model library,
// SetParametersByInstance stores values under instance names, and
// TargetInfo::CreateZumo2TargetInfos then builds the simulation and swaps the list's entries for
// its cores. That order matters, because a value such as cores decides how many entries the last
// step yields. The remaining tests call the crash guard, ModelParameters, ParseConfigText and the
// process id match directly, without a library. Error texts are compared literally, so rewording a
// message means changing its test as well. The fixture resets process-wide switches and verbose
// classes before each test, so that none inherits the state of the one before.
class TargetListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    // gtest builds a new fixture object for each test, so the application exists before SetUp runs
    // and outlives the lists and engines that are local to a test body.
    TestApplication app{false};
};

// Follows the list through its two states: what the library describes before anything runs, and
// what the simulation holds once it has been built with the parameters given here.
TEST_F(TargetListTest, ALibraryIsGroupedByInstanceAndInstantiatedWithItsParameters)
{
    TargetList list(false);
    ASSERT_TRUE(list.OpenLibrary(KT_TEST_MODEL));
    // Before instantiation: the top-level component, then cpu0, in byte order of their names.
    ASSERT_EQ(list.targets.size(), 2u);
    EXPECT_EQ(list.targets[0]->instanceName, "");
    EXPECT_EQ(list.targets[1]->instanceName, "cpu0");
    EXPECT_EQ(list.targets[0]->modelParameters->Count(), 3u);
    EXPECT_TRUE(list.HasParameters());
    // A name without a dot belongs to the top-level instance, whose name is empty; "cpu0.note"
    // goes to cpu0. The result is true when a changed value needs a new simulation, so here it
    // comes from cores alone: the next call changes only the note and returns false.
    EXPECT_TRUE(list.SetParametersByInstance({{"cores", "3"}, {"cpu0.note", "hello"}}));
    EXPECT_FALSE(list.SetParametersByInstance({{"cpu0.note", "again"}})); // a run-time value
    ASSERT_TRUE(TargetInfo::CreateZumo2TargetInfos(&list, false, 0));
    // The simulation has three cores; the top level has no target and leaves the live list.
    ASSERT_EQ(list.targets.size(), 3u);
    EXPECT_EQ(list.targets[0]->instanceName, "cpu0");
    EXPECT_EQ(list.targets[2]->instanceName, "cpu2");
    // allTargets keeps the entry that the live list drops: the top level plus cpu0, cpu1 and cpu2
    // makes 4, against 3 in targets.
    EXPECT_EQ(list.allTargets.size(), 4u);
    EXPECT_TRUE(list.targets[0]->ExecutesSoftware());
    EXPECT_STREQ(list.targets[0]->targetInfo.targetName, "TestCore");
    EXPECT_EQ(list.FindExecutingTarget(), list.targets[0]);
}

// A guard is made on the first GetTarget, handed out again on later calls, and deleted when the
// engine bound to it goes away. A cached pointer that survived that deletion would be used by the
// second engine.
TEST_F(TargetListTest, GuardsAreCachedUntilTheEngineReleasesThem)
{
    TargetList list(false);
    list.OpenLibrary(KT_TEST_MODEL);
    TargetInfo::CreateZumo2TargetInfos(&list, false, 0);
    // No parameter is set in this test, so it relies on the model's default core count being at
    // least two; with a single core there would be no cpu1.
    TargetInfo* cpu1 = list.FindTarget("cpu1");
    ASSERT_NE(cpu1, nullptr);
    Zumo* first = cpu1->GetTarget();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cpu1->GetTarget(), first);
    // An engine binds, unbinds (deleting the guard) and a second engine binds again: the second
    // gets a guard of its own, not the freed one.
    {
        // The inner scope matters: the engine's destructor at its end is what unbinds the target,
        // deletes the guard and clears connected. From then on, first dangles and must not be
        // dereferenced.
        DebugEngine engine(nullptr, "cpu1");
        engine.LoadModel(cpu1);
        EXPECT_EQ(engine.BoundTarget(), first);
        EXPECT_TRUE(cpu1->connected);
        EXPECT_EQ(engine.registerMap.size(), 5u);
    }
    EXPECT_FALSE(cpu1->connected);
    DebugEngine again(nullptr, "cpu1");
    again.LoadModel(cpu1);
    ASSERT_NE(again.zumo, nullptr);
    // Reading the pc through the new guard shows that it works. Comparing its address with first
    // would prove nothing, since the allocator may hand out the same address again. The value is 0
    // because the core has not run.
    EXPECT_EQ(again.FindRegisterInfo(kt_test::ZumoTestCore::kPcRegister)->GetValue(), 0u);
    EXPECT_EQ(again.targetName, "TestCore");
    // The engine was constructed with "cpu1", but loading the model gives it the target's own
    // name.
    EXPECT_EQ(again.objectName(), "TestCore");
}

// Each block provokes a different failure and pins its text. An unexpected success reaches
// ADD_FAILURE, and an exception that is not a runtime_error escapes the handler, which gtest also
// reports as a failure.
TEST_F(TargetListTest, OpeningFailuresSayWhy)
{
    {
        TargetList list(false);
        try {
            list.OpenLibrary(KT_SIBLING_MAIN);
            ADD_FAILURE() << "a library without the broker entry opened";
        } catch (const std::runtime_error& e) {
            // rfind with position 0 can match only at the start, so this is a prefix test. What
            // follows the prefix is left open, and printed if the check fails.
            EXPECT_EQ(std::string(e.what()).rfind("Could not find entry symbol 'CreateZumoBroker' in model lib\n", 0), 0u)
                << e.what();
        }
    }
    {
        ScratchDir dir;
        // The file exists but is no shared object, so the failure comes from the loader rejecting
        // its contents and not from a missing path.
        const std::string bad = dir.File("bad.so", "no library");
        TargetList list(false);
        try {
            list.OpenLibrary(bad.c_str());
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Error while loading lib:\n", 0), 0u) << e.what();
        }
    }
    {
        // The model reports the value it refuses; the list raises its text.
        TargetList list(false);
        list.OpenLibrary(KT_TEST_MODEL);
        // Storing 9 succeeds, as the list does not know the model's range. The model refuses it
        // only while it is being instantiated, which is why the call that throws is the next one.
        list.SetParametersByInstance({{"cores", "9"}});
        try {
            TargetInfo::CreateZumo2TargetInfos(&list, false, 0);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error: Parameter value out of range:\ncores must lie in 1..4");
        }
    }
    {
        TargetList list(false);
        list.OpenLibrary(KT_TEST_MODEL);
        try {
            list.SetParametersByInstance({{"nowhere.x", "1"}});
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            // The instances listed are those known before instantiation, hence '' and 'cpu0' only,
            // however many cores the simulation would get.
            EXPECT_STREQ(e.what(), "Error: could not set parameter 'nowhere.x' - reason: instance not found\n"
                                   "Model contains the following instances:\n - ''\n - 'cpu0'\n");
        }
    }
    {
        // A list for a simulation that runs has no instances when the command line's parameters
        // come (vistrel --debug-sysc SIM -a APP -C ...): the error says where they go instead.
        TargetList list(true);
        try {
            list.SetParametersByInstance({{"bp.ku101_uart0.out_file", "-"}});
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error: could not set parameter 'bp.ku101_uart0.out_file' - reason: instance not "
                                   "found\nModel contains the following instances:\n (none: -C and --config-file "
                                   "set the parameters of a model library that Vistrel loads; give a simulation's "
                                   "parameters on its own command line and connect to it)\n");
        }
    }
}

// The text is put together from the severity, the code and the message. With a message it ends in
// a colon, a line break and the message, as severity 2 with code 9 and "bad" shows; with a null
// message it ends in a full stop. Numbers outside the known ranges get a fallback text.
TEST_F(TargetListTest, ErrorCallbackTexts)
{
    struct Case {
        uint32_t severity, code;
        const char* message;
        const char* text;
    } cases[] = {
        {2, 9, "bad", "Error: Parameter value invalid:\nbad"},
        {5, 99, nullptr, "Unknown Severity:Unknown error code."},
        {0, 0, nullptr, "OK: OK."},
    };
    for (const Case& c : cases) {
        TargetList list(false);
        list.Error(c.severity, c.code, 0, c.message);
        EXPECT_EQ(list.errorText, c.text);
        EXPECT_EQ(list.errorSeverity, c.severity);
    }
    // Severity 1 is a warning: it goes to warnings, where an identical text is kept once, and
    // leaves errorText empty.
    TargetList list(false);
    list.Error(1, 13, 0, "careful");
    list.Error(1, 13, 0, "careful");
    EXPECT_EQ(list.warnings.size(), 1u);
    EXPECT_TRUE(list.errorText.empty());
}

// Checks the guard in front of a real core, where it must be transparent, and with a null target,
// where it must answer by itself without crashing.
TEST_F(TargetListTest, CrashGuardForwardsNamesAndAnswersWithoutTarget)
{
    // The names cover 0 to 11; 12 and -1 test both sides of the range check that keeps the lookup
    // inside its table.
    const std::pair<int, const char*> names[] = {
        {0, "ZUMO_STATUS_OK"}, {7, "ZUMO_STATUS_TargetNotResponding"}, {11, "ZUMO_STATUS_PermissionDenied"},
        {12, "Status value out of range"}, {-1, "Status value out of range"}};
    for (const auto& n : names)
        EXPECT_STREQ(ZumoCrashGuard::StatusName(static_cast<ZumoReturn_t>(n.first)), n.second) << n.first;

    kt_test::ZumoTestCore core("top.cpu0", nullptr);
    ZumoCrashGuard guard(&core.adapter());
    uint32_t revision = 99;
    // Asked for the main interface at revision 0, the guard returns itself, so that callers do not
    // get past it to the bare target. Starting revision at 99 shows that the 0 is really written;
    // the next call shows that the pointer may be null.
    EXPECT_EQ(guard.ObtainInterface("rezoza.Zumo2", 0, &revision), &guard);
    EXPECT_EQ(revision, 0u);
    EXPECT_EQ(guard.ObtainInterface("rezoza.Zumo2", 0, nullptr), &guard);
    EXPECT_NE(guard.ObtainInterface("rezoza.Zumo2", 1, nullptr), &guard);
    // Other interfaces come from the wrapped target, so the guard must return the very pointer
    // that the adapter gives.
    EXPECT_EQ(guard.ObtainInterface("rezoza.ZumoDisassembler2", 0, nullptr),
              core.adapter().ObtainInterface("rezoza.ZumoDisassembler2", 0, nullptr));
    // The id was never set, so both calls meet the same state. With an existing breakpoint the
    // first call would remove it and the second could return another status.
    EXPECT_EQ(guard.ZumoBptClear(12345), core.adapter().ZumoBptClear(12345));
    guard.ZumoGetPC();
    EXPECT_EQ(guard.ZumoGetDisassembler(), core.adapter().ZumoGetDisassembler());

    ZumoCrashGuard empty(nullptr);
    EXPECT_EQ(empty.ZumoExecContinue(), ZUMO_STATUS_TargetNotResponding);
    EXPECT_EQ(empty.ZumoGetPC(), 0u);
    EXPECT_EQ(empty.ZumoGetDisassembler(), nullptr);
    EXPECT_EQ(empty.ObtainInterface("rezoza.ZumoProfiling2", 0, nullptr), nullptr);
    // Nonzero input makes the check meaningful: a guard that handed its argument back would return
    // overlay 3 and address 0x99. ORing the fields gives 0 only if each of them is 0.
    ZumoAddress_t a{};
    a.overlay = 3;
    a.location.addr = 0x99;
    const ZumoAddress_t z = empty.ZumoVirtualToPhysical(a);
    EXPECT_EQ(z.overlay | z.location.spaceId | z.location.addr, 0u);
}

// Every call with a status is traced in the class ZUMO under the guard's name with the status it
// returned, "target not responding" without a target; the calls without a status pass untraced.
TEST_F(TargetListTest, CrashGuardTracesTheStatusOfEveryCall)
{
    kt_test::ZumoTestCore core("top.cpu0", nullptr);
    ZumoCrashGuard guard(&core.adapter());
    ZumoCrashGuard empty(nullptr);
    uint32_t n = 0, id = 0;
    uint64_t count = 0;
    // The row for loaded applications uses this buffer as two halves of 16 bytes, so shrinking it
    // means changing the sizes passed there too.
    char text[32] = {};
    uint8_t bytes[16] = {}, tags[2] = {};
    bool flags[2] = {};
    ZumoTargetFeatures_t features{};
    ZumoTargetInfo_t info{};
    ZumoParameterInfo_t params[2];
    ZumoParameterValue_t values[1] = {};
    ZumoExecMode_t modes[8];
    ZumoResetLevel_t levels[4];
    ZumoException_t exceptions[2];
    ZumoPipeStage_t stages[2];
    ZumoPipeStageField_t fields[2];
    ZumoRegGroup_t groups[4];
    ZumoRegInfo_t regInfos[4];
    ZumoReg_t regs[1] = {};
    uint64_t pcs[2];
    ZumoMemSpaceInfo_t spaces[2];
    ZumoMemBlockInfo_t blocks[2];
    ZumoBptDescription_t bpts[2];
    ZumoBptRequest_t bpt{};
    ZumoCacheInfo_t cache{};
    const ZumoAddress_t at{};
    const ZumoLocation_t line{};
    // Each row takes a Zumo reference, so the same lambda runs on the guard with a core and on the
    // empty one. The arrays above are at least as long as the counts passed here; keep the two in
    // step, since the core writes into them.
    const std::pair<const char*, std::function<ZumoReturn_t(Zumo&)>> calls[] = {
        {"ZumoXfaceGetFeatures", [&](Zumo& z) { return z.ZumoXfaceGetFeatures(&features); }},
        {"ZumoXfaceGetError", [&](Zumo& z) { return z.ZumoXfaceGetError(sizeof text, &n, text); }},
        {"ZumoXfaceAddCallback", [&](Zumo& z) { return z.ZumoXfaceAddCallback(nullptr, nullptr); }},
        {"ZumoXfaceRemoveCallback", [&](Zumo& z) { return z.ZumoXfaceRemoveCallback(nullptr); }},
        {"ZumoXfaceBypass", [&](Zumo& z) { return z.ZumoXfaceBypass(4, "xyz", sizeof text, text); }},
        {"ZumoGetTargetInfo", [&](Zumo& z) { return z.ZumoGetTargetInfo(&info); }},
        {"ZumoGetParameters", [&](Zumo& z) { return z.ZumoGetParameters(0, 2, &n, params); }},
        {"ZumoGetParameterInfo", [&](Zumo& z) { return z.ZumoGetParameterInfo("speed", params); }},
        {"ZumoGetParameterValues", [&](Zumo& z) { return z.ZumoGetParameterValues(1, &n, values); }},
        {"ZumoSetParameters", [&](Zumo& z) { return z.ZumoSetParameters(0, values, nullptr); }},
        {"ZumoExecGetModes", [&](Zumo& z) { return z.ZumoExecGetModes(0, 8, &n, modes); }},
        {"ZumoExecGetResetLevels", [&](Zumo& z) { return z.ZumoExecGetResetLevels(0, 4, &n, levels); }},
        {"ZumoExecSetMode", [&](Zumo& z) { return z.ZumoExecSetMode(99); }},
        {"ZumoExecGetMode", [&](Zumo& z) { return z.ZumoExecGetMode(&n); }},
        {"ZumoExecSingleStep", [&](Zumo& z) { return z.ZumoExecSingleStep(1, 0, 0); }},
        {"ZumoExecReset", [&](Zumo& z) { return z.ZumoExecReset(99); }},
        {"ZumoExecContinue", [&](Zumo& z) { return z.ZumoExecContinue(); }},
        {"ZumoExecStop", [&](Zumo& z) { return z.ZumoExecStop(); }},
        {"ZumoExecGetExceptions", [&](Zumo& z) { return z.ZumoExecGetExceptions(0, 2, &n, exceptions); }},
        {"ZumoExecAssertException", [&](Zumo& z) { return z.ZumoExecAssertException(0, 0); }},
        {"ZumoExecGetPipeStages", [&](Zumo& z) { return z.ZumoExecGetPipeStages(0, 2, &n, stages); }},
        {"ZumoExecGetPipeStageFields", [&](Zumo& z) { return z.ZumoExecGetPipeStageFields(0, 2, &n, fields); }},
        {"ZumoExecLoadApplication", [&](Zumo& z) { return z.ZumoExecLoadApplication("none", true, false, ""); }},
        {"ZumoExecUnloadApplication", [&](Zumo& z) { return z.ZumoExecUnloadApplication("none"); }},
        {"ZumoExecGetLoadedApplications",
         [&](Zumo& z) { return z.ZumoExecGetLoadedApplications(0, 1, &n, text, 16, text + 16, 16); }},
        {"ZumoGetInstructionCount", [&](Zumo& z) { return z.ZumoGetInstructionCount(count); }},
        {"ZumoGetCycleCount", [&](Zumo& z) { return z.ZumoGetCycleCount(count, true); }},
        {"ZumoRegGetGroups", [&](Zumo& z) { return z.ZumoRegGetGroups(0, 4, &n, groups); }},
        {"ZumoRegGetMap", [&](Zumo& z) { return z.ZumoRegGetMap(0, 0, 4, &n, regInfos); }},
        {"ZumoRegGetCompound", [&](Zumo& z) { return z.ZumoRegGetCompound(0, 0, 1, &n, &id); }},
        {"ZumoRegWrite", [&](Zumo& z) { return z.ZumoRegWrite(1, regs, &n, 0); }},
        {"ZumoRegRead", [&](Zumo& z) { return z.ZumoRegRead(1, regs, &n, 0); }},
        {"ZumoGetCommitedPCs", [&](Zumo& z) { return z.ZumoGetCommitedPCs(0, 2, &n, pcs); }},
        {"ZumoMemGetSpaces", [&](Zumo& z) { return z.ZumoMemGetSpaces(0, 2, &n, spaces); }},
        {"ZumoMemGetBlocks", [&](Zumo& z) { return z.ZumoMemGetBlocks(0, 0, 2, &n, blocks); }},
        {"ZumoMemWrite", [&](Zumo& z) { return z.ZumoMemWrite(at, 4, 1, bytes, &n, 0); }},
        {"ZumoMemRead", [&](Zumo& z) { return z.ZumoMemRead(at, 4, 1, bytes, &n, 0); }},
        {"ZumoMemGetOverlays", [&](Zumo& z) { return z.ZumoMemGetOverlays(0, 1, &n, &id); }},
        {"ZumoBptGetList", [&](Zumo& z) { return z.ZumoBptGetList(0, 2, &n, bpts); }},
        {"ZumoBptRead", [&](Zumo& z) { return z.ZumoBptRead(77, &bpt); }},
        {"ZumoBptSet", [&](Zumo& z) { return z.ZumoBptSet(&bpt, &id); }},
        {"ZumoBptClear", [&](Zumo& z) { return z.ZumoBptClear(77); }},
        {"ZumoBptConfigure", [&](Zumo& z) { return z.ZumoBptConfigure(77, ZUMO_BPT_Enable); }},
        {"ZumoGetCacheInfo", [&](Zumo& z) { return z.ZumoGetCacheInfo(0, &cache); }},
        {"ZumoCacheRead", [&](Zumo& z) { return z.ZumoCacheRead(line, 1, bytes, tags, flags, flags, &n, 0); }},
        {"ZumoCacheWrite", [&](Zumo& z) { return z.ZumoCacheWrite(line, 1, bytes, tags, flags, flags, &n, 0); }},
    };
    // The switch is static and would stay on for later tests, so it is turned off again below once
    // the output has been fetched. No ASSERT may stand in between, as its early return would leave
    // both the switch on and stdout captured.
    VerboseMessages::ForceEnabled("ZUMO", true);
    testing::internal::CaptureStdout();
    std::string expected;
    for (const auto& call : calls) {
        const std::string prefix = std::string("ZUMO: Zumo::ZumoCrashGuard::") + call.first + "(..) = ";
        // The guard with the core is called first and the empty one second, so each row adds two
        // lines to expected in that order. The final comparison is sensitive to order as well as
        // to content.
        expected += prefix + ZumoCrashGuard::StatusName(call.second(guard)) + "\n";
        EXPECT_EQ(call.second(empty), ZUMO_STATUS_TargetNotResponding) << call.first;
        expected += prefix + "ZUMO_STATUS_TargetNotResponding\n";
    }
    bool isVirtual = false;
    // These calls add nothing to expected, so a single trace line from any of them makes the
    // comparison at the end fail.
    for (ZumoCrashGuard* g : {&guard, &empty}) {
        g->ZumoGetPC(&isVirtual);
        g->ZumoGetPC();
        g->ZumoGetDisassembler();
        g->ZumoVirtualToPhysical(at);
        g->ZumoPhysicalToVirtual(at);
    }
    // The core runs without an engine: what its unbound ports print is not the trace.
    std::istringstream printed(testing::internal::GetCapturedStdout());
    VerboseMessages::ForceEnabled("ZUMO", false);
    std::string traced;
    // Only lines that begin with the class prefix are kept. getline strips the line break, so it
    // is put back to match expected.
    for (std::string line; std::getline(printed, line);)
        if (line.rfind("ZUMO: ", 0) == 0)
            traced += line + "\n";
    EXPECT_EQ(traced, expected);
}

// Covers name lookup, conversion from text, and what SetParameterValue returns: true only if the
// value changed and the change calls for a new simulation.
TEST_F(TargetListTest, ModelParameterValuesFromText)
{
    // "cpu0.foo" comes before "foo" on purpose: a lookup that took the first dotted ending would
    // return 0 for "foo" instead of the exact match at 1.
    const std::vector<ZumoParameterInfo_t> infos = {
        {0, "cpu0.foo", ZUMO_PARAM_INT, "", 0, 0, 0, 5, ""},
        {1, "foo", ZUMO_PARAM_INT, "", 0, 0, 0, 7, ""},
        {2, "cpu0.flag", ZUMO_PARAM_BOOL, "", 0, 0, 0, 0, ""},
        {3, "cpu0.live", ZUMO_PARAM_BOOL, "", 1, 0, 0, 0, ""},
        {4, "cpu0.text", ZUMO_PARAM_STRING, "", 0, 0, 0, 0, "abc"},
    };
    ModelParameters p(infos, "cpu0");
    p.ResetValuesToDefaults();
    EXPECT_EQ(p.GetParameterIndex("foo"), 1);       // the exact name first
    EXPECT_EQ(p.GetParameterIndex("flag"), 2);      // then a dotted ending
    // "oo" ends both "foo" and "cpu0.foo" but does not follow a dot, so it matches neither.
    EXPECT_EQ(p.GetParameterIndex("oo"), -1);       // not a whole name part
    // Five parameters fill entries 0 to 4; one more entry with this id follows them and marks the
    // end of the array.
    EXPECT_EQ(p.Values()[5].parameterID, 0xFFFFFFFFu);
    // The rows share one object and build on each other, so their order matters. "0x10" gives 16,
    // "1k" gives 1024 and returns true, and the same "1k" again returns false because nothing
    // changed. "live" does take the value 1 although the call returns false.
    struct Case {
        const char* name;
        const char* value;
        bool changed;
        int64_t number;
    } cases[] = {
        {"cpu0.foo", "0x10", true, 16}, {"cpu0.foo", "1k", true, 1024}, {"cpu0.foo", "1k", false, 1024},
        {"flag", "TRUE", true, 1},       {"flag", "0", true, 0},        {"flag", "1", true, 1},
        {"live", "true", false, 1}, // run-time: no new simulation
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.SetParameterValue(c.name, c.value), c.changed) << c.name << "=" << c.value;
        EXPECT_EQ(p.GetParameterValue(static_cast<size_t>(p.GetParameterIndex(c.name)))->intValue, c.number)
            << c.name << "=" << c.value;
    }
    // A text the parameter cannot take is refused with the parameter's name, the value unchanged.
    const struct {
        const char* name;
        const char* value;
        const char* error;
    } refused[] = {
        {"cpu0.foo", "12abc", "parameter \"cpu0.foo\" needs a number, got '12abc'"},
        {"cpu0.foo", "3 trailing words", "needs a number, got '3 trailing words'"},
        {"cpu0.foo", "", "needs a number, got ''"},
        {"flag", "True", "parameter \"cpu0.flag\" needs true or false (or 1 or 0), got 'True'"},
        {"flag", "maybe", "got 'maybe'"},
    };
    for (const auto& r : refused) {
        try {
            p.SetParameterValue(r.name, r.value);
            ADD_FAILURE() << r.name << "=" << r.value << " was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << e.what();
        }
    }
    // Still the values left by the last accepted rows, "1k" for cpu0.foo and "1" for the flag, so
    // no refused text was stored in part.
    EXPECT_EQ(p.GetParameterValue(0)->intValue, 1024);
    EXPECT_EQ(p.GetParameterValue(2)->intValue, 1);
    // "abc" is the default that ResetValuesToDefaults stored, so setting it changes nothing.
    EXPECT_FALSE(p.SetParameterValue("text", "abc"));
    EXPECT_TRUE(p.SetParameterValue("text", std::string(1023, 'x').c_str()));
    // A text that does not fit its record is refused, and the value stays as it was.
    try {
        p.SetParameterValue("text", std::string(1024, 'y').c_str());
        ADD_FAILURE() << "a 1024-character text was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("1024 characters long; at most 1023 fit"), std::string::npos) << e.what();
    }
    EXPECT_EQ(std::string(p.GetParameterValue(4)->stringValue), std::string(1023, 'x'));
    std::string errors;
    // Unlike SetParameterValue, the map form does not throw: it collects messages in errors and
    // carries on after a bad entry, which is why both the unknown name and the overlong text are
    // reported.
    EXPECT_FALSE(p.ApplyParameterMap({{"missing", "1"}, {"text", std::string(2000, 'z')}}, errors));
    EXPECT_NE(errors.find("Error: Parameter of name \"missing\" not found.\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Error: value of parameter \"cpu0.text\""), std::string::npos) << errors;
    EXPECT_THROW(p.GetParameterIndex(nullptr), std::invalid_argument);
    // Without parameters there is no value array at all, not even the end entry, so callers must
    // test Values() for null before walking it.
    ModelParameters none(std::vector<ZumoParameterInfo_t>{}, "x");
    EXPECT_EQ(none.GetParameterInfo(0), nullptr);
    EXPECT_EQ(none.Values(), nullptr);
}

TEST_F(TargetListTest, ConfigurationFileLines)
{
    std::map<std::string, std::string> map;
    std::string errors;
    // A # starts a comment outside quotes but is kept inside them, as in q2. A value must be
    // closed by the same kind of quote that opened it, so q3 fails. An empty pair of quotes is a
    // valid empty value, whereas nothing after the = is an error.
    ParseConfigText("  a.b =  1 \n# only a comment\nq1 = 'x y'\nq2 = \"x # y\" # note\nq3 = 'x\"\n"
                    "= 5\nnovalue =\nnoequals\na.b = 2 # later wins\n\ncores = \"3\ncores = \"3\" words\n"
                    "words = 3 trailing words\nempty = ''\n# x = 1\n",
                    "f.cfg", map, errors);
    // The words of an unquoted value stay one value, which a number parameter then refuses.
    const std::map<std::string, std::string> expected = {
        {"a.b", "2"}, {"q1", "x y"}, {"q2", "x # y"}, {"words", "3 trailing words"}, {"empty", ""}};
    EXPECT_EQ(map, expected);
    // Messages are appended without a separator. Comment and blank lines count towards the
    // numbers, so the first bad cores line is number 11. Neither cores line yields a value, which
    // is why the map has no such key.
    EXPECT_EQ(errors, "f.cfg:5: missing closing quote in (q3 = 'x\")"
                      "f.cfg:6: missing lvalue, ignoring line (= 5)"
                      "f.cfg:7: missing rvalue, ignoring line (novalue =)"
                      "f.cfg:8: missing '='."
                      "f.cfg:11: missing closing quote in (cores = \"3)"
                      "f.cfg:12: unexpected text after the closing quote in (cores = \"3\" words)");
}

// The number must match as a whole: 12 is only the beginning of 123 and 23 only its end. "ppid =
// 12" contains "pid = 12" but as part of a longer word. The last case has the number at the very
// end, with no comma after it.
TEST_F(TargetListTest, AStartedSimulatorIsFoundByItsWholeProcessId)
{
    const char* description = "pid = 123, pwd = /tmp, nr. targets = 2";
    EXPECT_TRUE(OrielKernel::DescriptionNamesPid(description, 123));
    EXPECT_FALSE(OrielKernel::DescriptionNamesPid(description, 12));
    EXPECT_FALSE(OrielKernel::DescriptionNamesPid(description, 23));
    EXPECT_FALSE(OrielKernel::DescriptionNamesPid("ppid = 12, x", 12));
    EXPECT_TRUE(OrielKernel::DescriptionNamesPid("x, pid = 12", 12));
}

} // namespace

namespace {

TEST_F(TargetListTest, SessionLibraryBlockHoldsTheExplicitlySetParameters)
{
    // Returns whether a block was written along with its text. The base folder is a made-up
    // subfolder of the library's own, so the relative file name has to begin with "../".
    auto write = [](const TargetList& list) {
        QString text;
        QTextStream out(&text);
        const bool written = list.WriteSessionLibrary(out, 2, QFileInfo(KT_TEST_MODEL).absolutePath() + "/sub");
        out.flush();
        return std::make_pair(written, text.toStdString());
    };
    TargetList list(false);
    list.OpenLibrary(KT_TEST_MODEL);
    const std::string file = QFileInfo(KT_TEST_MODEL).fileName().toStdString();
    auto plain = write(list);
    EXPECT_TRUE(plain.first);
    // With no parameter set explicitly, the block holds the file name alone and leaves out both
    // the count and the Parameters part, so defaults are not frozen into a session.
    EXPECT_EQ(plain.second, "  Library\n  (\n       filename = \"../" + file + "\";\n  );\n");
    list.SetParametersByInstance({{"cores", "3"}, {"cpu0.note", "x y"}});
    auto set = write(list);
    // Values are written in quotes even when they are numbers, and the run-time note is saved
    // along with cores.
    EXPECT_NE(set.second.find("      parameter_count = 2;\n      Parameters\n      (\n"
                              "          cores = \"3\";\n          cpu0.note = \"x y\";\n      )\n  );\n"),
              std::string::npos)
        << set.second;
    // The tree carries the values back.
    std::unique_ptr<QoParameterRoot> tree(list.BuildParameterTree(nullptr, true, false));
    ASSERT_NE(tree, nullptr);
    QoParameter* cores = tree->FindByName("cores", true);
    ASSERT_NE(cores, nullptr);
    EXPECT_TRUE(cores->readOnly);
    EXPECT_FALSE(tree->FindByName("cpu0.note", true)->readOnly); // run-time
    // readOnly does not stop SetValue: the 4 is stored in the tree and reaches the model's
    // parameters when the tree is applied. Index 0 of the top level is cores.
    cores->SetValue("4");
    EXPECT_TRUE(list.ApplyParameterTree(tree.get()));
    EXPECT_EQ(list.targets[0]->modelParameters->GetParameterValue(0)->intValue, 4);
    // A list that connects to a running simulation has no library file to name, so no block is
    // written.
    TargetList connection(true);
    connection.OpenLibrary(nullptr);
    EXPECT_FALSE(write(connection).first);
}

} // namespace

#include "ZumoTools/Vistrel/GUI/core/structured_text.h"

namespace {

// Saves a block, alters it, parses it and applies it to a second list that has the library open
// but is not instantiated.
TEST_F(TargetListTest, SessionParametersComeBackFromTheLibraryBlock)
{
    TargetList saved(false);
    saved.OpenLibrary(KT_TEST_MODEL);
    saved.SetParametersByInstance({{"cores", "3"}, {"cpu0.note", "x y"}});
    QString text;
    QTextStream out(&text);
    ASSERT_TRUE(saved.WriteSessionLibrary(out, 0, QFileInfo(KT_TEST_MODEL).absolutePath()));
    out.flush();
    // What a user may have edited by hand: an unknown name, a value the parameter refuses and a
    // number written without quotes are left out; the rest is applied.
    std::string session = text.toStdString();
    // The unknown name goes in front of the valid ones, so they are restored only if applying
    // continues past an entry it cannot place.
    session.insert(session.find("cores = "), "nosuch.param = \"1\";\n        ");
    cfg_block* parsed = cfg_parse_string(session.c_str(), nullptr);
    ASSERT_NE(parsed, nullptr) << session;
    cfg_block* library = cfg_find_block(parsed, "Library", nullptr);
    ASSERT_NE(library, nullptr);

    TargetList restored(false);
    restored.OpenLibrary(KT_TEST_MODEL);
    std::string error;
    // True means that the block was processed, not that each entry was taken: the unknown name is
    // dropped without a word in error.
    EXPECT_TRUE(restored.ApplySessionParameters(library, error));
    EXPECT_TRUE(error.empty());
    ModelParameters* top = restored.FindTarget("")->modelParameters;
    ModelParameters* cpu = restored.FindTarget("cpu0")->modelParameters;
    ASSERT_NE(top, nullptr);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(top->GetParameterValue(0)->intValue, 3);
    EXPECT_STREQ(cpu->GetParameterValue(cpu->GetParameterIndex("cpu0.note"))->stringValue, "x y");
    // The block found by cfg_find_block belongs to the parsed tree, so only the root is freed, and
    // library must not be used afterwards.
    cfg_free(parsed);

    cfg_block* odd = cfg_parse_string("Library ( Parameters ( cores = 5; cpu0.note = \"z\"; ) );", nullptr);
    ASSERT_NE(odd, nullptr);
    EXPECT_TRUE(restored.ApplySessionParameters(cfg_find_block(odd, "Library", nullptr), error));
    EXPECT_EQ(top->GetParameterValue(0)->intValue, 3); // not a string
    EXPECT_STREQ(cpu->GetParameterValue(cpu->GetParameterIndex("cpu0.note"))->stringValue, "z");
    cfg_free(odd);

    cfg_block* bad = cfg_parse_string("Library ( Parameters ( cores = \"many\"; ) );", nullptr);
    // "many" is a string but not a number, so cores keeps its 3 while the call still succeeds.
    EXPECT_TRUE(restored.ApplySessionParameters(cfg_find_block(bad, "Library", nullptr), error));
    EXPECT_EQ(top->GetParameterValue(0)->intValue, 3);
    cfg_free(bad);

    // Nothing to apply to: a list without a model, or no block at all.
    EXPECT_FALSE(restored.ApplySessionParameters(nullptr, error));
    EXPECT_EQ(error, "Model library is not initialized yet");
    TargetList empty(false);
    cfg_block* any = cfg_parse_string("Library ( Parameters ( cores = \"2\"; ) );", nullptr);
    // Cleared so that the same message from the call above cannot pass for the one expected from
    // the next call.
    error.clear();
    EXPECT_FALSE(empty.ReadSessionEntry(cfg_find_block(any, "Library", nullptr), error));
    EXPECT_EQ(error, "Model library is not initialized yet");
    cfg_free(any);
}

} // namespace
