// What a bound engine says about its model, its block of a session file, the switch that clocks
// the core and the run-time parameters read from and written to the target.
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/model_parameters.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <QTextStream>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace rezoza;
using debugger_test::MessageCapture;
using debugger_test::TestApplication;

// A real adapter with a small parameter table of our own and a count of register writes.
class ParameterTarget : public ZumoCrashGuard
{
public:
    explicit ParameterTarget(Zumo* real) : ZumoCrashGuard(real) {}

    // Hands out the table in pages: at most `desired` entries from index `start` on, with the
    // number handed out in `actual`. A start past the end still gives OK with a count of zero, so
    // a caller can ask until nothing more comes.
    ZumoReturn_t ZumoGetParameters(uint32_t start, uint32_t desired, uint32_t* actual, ZumoParameterInfo_t* p) override
    {
        *actual = 0;
        // With three entries, start 2 and desired 10, one entry is copied and `actual` ends at 1.
        for (uint32_t i = start; i < infos.size() && *actual < desired; ++i)
            p[(*actual)++] = infos[i];
        return ZUMO_STATUS_OK;
    }
    // Fills in the values in request order and stops at the failing id. Entries before it are
    // already filled and counted in `actual`, so a failed call can leave a partly read array.
    ZumoReturn_t ZumoGetParameterValues(uint32_t count, uint32_t* actual, ZumoParameterValue_t* v) override
    {
        *actual = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (v[i].parameterID == failingId)
                return ZUMO_STATUS_GeneralError;
            // An id without an entry in the map gets one here with the value 0.
            v[i].intValue = values[v[i].parameterID];
            ++*actual;
        }
        return ZUMO_STATUS_OK;
    }
    // Stores values in order until the failing id. What came before it stays stored and recorded,
    // since nothing is rolled back.
    ZumoReturn_t ZumoSetParameters(uint32_t count, ZumoParameterValue_t* v, ZumoFactoryErrorMessage_t* e) override
    {
        for (uint32_t i = 0; i < count; ++i) {
            if (v[i].parameterID == failingId)
                return ZUMO_STATUS_IllegalArgument;
            values[v[i].parameterID] = v[i].intValue;
            written.push_back(v[i].parameterID);
        }
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegWrite(uint32_t count, ZumoReg_t* regs, uint32_t* written, int8_t sideEffects) override
    {
        // Counted before the call is passed on, so an attempt that the real adapter refuses counts
        // too. The parameter `written` hides the member of that name here.
        ++registerWrites;
        return ZumoCrashGuard::ZumoRegWrite(count, regs, written, sideEffects);
    }

    std::vector<ZumoParameterInfo_t> infos;
    std::map<uint32_t, int64_t> values;
    // Ids in the order they were stored. The list grows over calls until a test clears it.
    std::vector<uint32_t> written;
    // The default matches no id used in these tests, so nothing fails until a test sets another
    // one.
    uint32_t failingId = 0xFFFFFFFFu;
    int registerWrites = 0;
};

class ModelInformationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    std::string SessionEntry(DebugEngine& e, uint32_t indent)
    {
        QString text;
        QTextStream out(&text);
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns a string.
        EXPECT_TRUE(e.WriteSessionEntry(out, indent));
        out.flush();
        return text.toStdString();
    }

    TestApplication app{false};
    // The target wraps this core's adapter, so the core has to be declared first. It is then built
    // before the target and destroyed after it.
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    ParameterTarget target{&core.adapter()};
};

TEST_F(ModelInformationTest, InformationTextNamesThePcRegisterOrItsAbsence)
{
    DebugEngine e(nullptr, "top.cpu0");
    e.SetZumo(&target);
    e.targetName = "TestCore";
    e.BuildModelInfoText();
    const std::string text = e.modelInfoText.toStdString();
    // A search from the end limited to position 0 is a test for a prefix. The text stops after
    // "Version: ", which leaves the version itself open.
    EXPECT_EQ(text.rfind("Model name: TestCore\nInstance: top.cpu0\nFilename: \nVersion: ", 0), 0u) << text;
    EXPECT_NE(text.find("PC register: 4 ('PC')\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Program breakpoints supported: Yes\nMemory breakpoints supported: No\n"), std::string::npos);
    EXPECT_NE(text.find("Number of hardware threads: 1\n"), std::string::npos);
    EXPECT_EQ(text.find("Using Zumo"), std::string::npos) << "no target list";
    e.SetZumo(nullptr);

    // Changed while no engine is bound to the target, so the second engine meets the new number
    // from the start. All bits set means no PC register, and the text prints it unsigned as
    // 4294967295.
    core.adapter().features().nPCRegNum = 0xFFFFFFFFu;
    DebugEngine none(nullptr, "top.cpu0");
    none.SetZumo(&target);
    none.BuildModelInfoText();
    EXPECT_NE(none.modelInfoText.indexOf("PC register: 4294967295 (PC register is not available)\n"), -1)
        << none.modelInfoText.toStdString();
    EXPECT_EQ(none.GetLoadedApplicationInfo().toStdString(),
              "Loaded Application:\n------------------\nNo application loaded");
    none.SetZumo(nullptr);
}

TEST_F(ModelInformationTest, SessionEntryOfATargetWithoutApplication)
{
    DebugEngine e(nullptr, "top.cpu0");
    e.SetZumo(&target);
    e.targetName = "TestCore";
    e.modelFile = "/models/m.so";
    // Without this breakpoint on the target the entry would have no breakpoint to write, and both
    // halves of the test need one.
    ASSERT_NE(e.breakpointManager->AddBreakpoint(Breakpoint(0, 0x20, false)), BreakpointManager::kNone);
    // The indent is that of the outermost line, and each nested block adds four: Model at 4, its
    // settings at 8, Breakpoint at 12, its fields at 16. No application was set, and the entry has
    // no line for one.
    const std::string text = SessionEntry(e, 4);
    EXPECT_EQ(text, "    Model \"TestCore\"\n"
                    "    (\n"
                    "        filename = \"/models/m.so\";\n"
                    "        instance_name = \"top.cpu0\";\n"
                    "        Breakpoints\n"
                    "        (\n"
                    "            Breakpoint \"Disassembly\"\n"
                    "            (\n"
                    "                enabled = 1;\n"
                    "                address = \"0x20\";\n"
                    "                size = 1;\n"
                    "                condition_operator = 0;\n"
                    "                condition_value = \"0x0\";\n"
                    "                ignoreCount = 0;\n"
                    "                originWidgetClass = \"DisassemblyWindow\";\n"
                    "            );\n"
                    "        );\n"
                    "    );\n");

    // Read back into an engine on a fresh target: the breakpoint is set there.
    cfg_block* root = cfg_parse_string(text.c_str(), nullptr);
    ASSERT_NE(root, nullptr);
    // A second core, so the breakpoint counted below can come from the text alone and not from
    // what the first engine set on its own target.
    kt_test::ZumoTestCore other("top.cpu0", nullptr);
    ZumoCrashGuard guard(&other.adapter());
    DebugEngine again(nullptr, "top.cpu0");
    again.SetZumo(&guard);
    // A null block is refused with false, and the same engine can still read a real one
    // afterwards.
    EXPECT_FALSE(again.ReadSessionEntry(nullptr));
    EXPECT_TRUE(again.ReadSessionEntry(cfg_first_block(root)));
    // The parse tree goes before the checks, so what the engine took from it has to stand without
    // it.
    cfg_free(root);
    ASSERT_EQ(again.breakpointManager->CountBreakpoints(), 1u);
    EXPECT_EQ(BreakpointManager::GetAllTargetBreakpoints(&guard).size(), 1u);
    again.SetZumo(nullptr);
    e.SetZumo(nullptr);
}

TEST_F(ModelInformationTest, SessionEntryPathsAreRelativeToTheSessionFile)
{
    ASSERT_TRUE(OrielKernel::Create(1, debugger_test::CommandLine({"vistrel", "--nogui"}).argv(), false));
    // The folder of this file, /work/sessions/a, is what the three paths are made relative to. The
    // file itself is not opened by the test.
    theOrielKernel->SetSessionFile("/work/sessions/a/run.vts");
    DebugEngine e(nullptr, "top.cpu0");
    e.kernel = theOrielKernel;
    e.SetZumo(&target);
    e.targetName = "TestCore";
    e.modelFile = "/work/models/m.so";
    e.applicationFile = "/work/sessions/a/app/hello.elf";
    e.debugInfoFile = "/work/sessions/hello.dbg";
    const std::string text = SessionEntry(e, 4);
    // From /work/sessions/a the model lies two folders up, the debug file one up, and the
    // application below it, which therefore needs no dots.
    EXPECT_NE(text.find("        filename = \"../../models/m.so\";\n"
                        "        app     = \"app/hello.elf\";\n"
                        "        debug_info  = \"../hello.dbg\";\n"),
              std::string::npos)
        << text;
    e.SetZumo(nullptr);
    // The engine lives until the end of the scope, longer than the kernel, so its pointer is
    // cleared before the kernel is destroyed.
    e.kernel = nullptr;
    OrielKernel::Destroy();
}

TEST_F(ModelInformationTest, CoreClockSwitchWritesOnlyWhenTheValueDiffers)
{
    DebugEngine e(nullptr, "top.cpu0");
    e.SetZumo(&target);
    EXPECT_FALSE(e.SetCoreClocked(true)) << "no halt register";
    e.haltRegister = 1; // R1 stands in for the halt register
    // In this register 0 means clocked and 1 halted. The core is clocked already, so the call
    // below succeeds without a write.
    core.regs[1] = 0;
    EXPECT_TRUE(e.SetCoreClocked(true));
    EXPECT_EQ(target.registerWrites, 0);
    EXPECT_TRUE(e.SetCoreClocked(false));
    EXPECT_GT(target.registerWrites, 0);
    EXPECT_EQ(core.regs[1], 1u);
    // The register was changed since it was first read. Dropping cached values keeps the next
    // comparison from resting on an old one.
    e.InvalidateTargetCaches();
    EXPECT_TRUE(e.SetCoreClocked(true));
    EXPECT_EQ(core.regs[1], 0u);
    e.haltRegister = 77;
    EXPECT_FALSE(e.SetCoreClocked(true)) << "not in the register map";
    e.SetZumo(nullptr);
}

TEST_F(ModelInformationTest, RunTimeParametersFoundByFullOrShortName)
{
    // The fifth argument tells run-time parameters (1) from init-time ones (0), so "size" is the
    // init-time one here. The eighth is the default.
    target.infos = {ZumoParameterInfo_t(10, "speed", ZUMO_PARAM_INT, "", 1, 0, 0, 5, ""),
                    ZumoParameterInfo_t(11, "size", ZUMO_PARAM_INT, "", 0, 0, 0, 7, ""),
                    ZumoParameterInfo_t(12, "gain", ZUMO_PARAM_INT, "", 1, 0, 0, 1, "")};
    // These differ from the defaults 5, 7 and 1, so a value that was read can be told from one
    // that was left alone.
    target.values = {{10, 50}, {11, 70}, {12, 3}};
    TargetInfo info("top.cpu0", true);
    // The model's own names carry the instance prefix; "missing" is not on the target.
    info.modelParameters = new ModelParameters(
        std::vector<ZumoParameterInfo_t>{ZumoParameterInfo_t(0, "top.cpu0.speed", ZUMO_PARAM_INT, "", 1, 0, 0, 5, ""),
                                         ZumoParameterInfo_t(1, "top.cpu0.size", ZUMO_PARAM_INT, "", 0, 0, 0, 7, ""),
                                         ZumoParameterInfo_t(2, "missing", ZUMO_PARAM_INT, "", 1, 0, 0, 0, ""),
                                         ZumoParameterInfo_t(3, "gain", ZUMO_PARAM_INT, "", 1, 0, 0, 1, "")},
        "");
    DebugEngine e(nullptr, "top.cpu0");
    e.SetZumo(&target);
    e.targetInfo = &info;
    ModelParameters& p = *info.modelParameters;
    p.ResetValuesToDefaults();

    // With true, init-time parameters are left out. Entries are matched by name and not by id:
    // model id 0, "top.cpu0.speed", takes the value of target id 10, "speed". The missing one does
    // not make the read fail.
    EXPECT_TRUE(e.ReadModelParameters(true));
    EXPECT_EQ(p.GetParameterValue(0)->intValue, 50);
    EXPECT_EQ(p.GetParameterValue(1)->intValue, 7) << "init-time parameters are skipped";
    EXPECT_EQ(p.GetParameterValue(3)->intValue, 3);
    EXPECT_TRUE(e.ReadModelParameters(false));
    EXPECT_EQ(p.GetParameterValue(1)->intValue, 70);

    target.failingId = 12;
    // Neither the target's 3 nor the default 1, so any overwriting by the failed read would show.
    p.GetParameterValue(3)->intValue = 9;
    EXPECT_FALSE(e.ReadModelParameters(true));
    EXPECT_EQ(p.GetParameterValue(3)->intValue, 9) << "a value that could not be read stays";

    target.failingId = 0xFFFFFFFFu;
    p.GetParameterValue(0)->intValue = 60;
    {
        MessageCapture messages;
        // A parameter that the target lacks gives a message but no failure, unlike one that the
        // target refuses further down.
        EXPECT_TRUE(e.SetModelParameters());
        EXPECT_TRUE(messages.Contains("Could not set parameter 'missing' of target top.cpu0: Not found in parameter list"));
    }
    // Id 11 is init-time and "missing" has no id on the target, which leaves 10 and 12, in the
    // model's order.
    EXPECT_EQ(target.written, (std::vector<uint32_t>{10, 12}));
    EXPECT_EQ(target.values[10], 60);
    // Id 10 comes first in the model's list, so its refusal must keep 12 from being written as
    // well. The list is cleared because it still holds the ids of the successful call.
    target.failingId = 10;
    target.written.clear();
    EXPECT_FALSE(e.SetModelParameters());
    EXPECT_TRUE(target.written.empty()) << "writing stops at the failing parameter";
    e.targetInfo = nullptr;
    e.SetZumo(nullptr);
}

} // namespace
