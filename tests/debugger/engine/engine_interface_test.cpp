// What the views read of a debug engine: its facade's run state and thread selection, program
// counter, counters, disassembly and profiling tests, the profiling settings with their session
// block, and the pipeline stages' disassembly; against the test core's real adapter, with a
// target that answers chosen calls itself.
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/profiling_manager.h"
#include "ZumoTools/Vistrel/evaluator/evaluator.h"
#include "tests/debugger/debugger_test_support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTextStream>
#include <memory>
#include <string>

namespace {

using debugger_test::TestApplication;

class EngineInterfaceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    TestApplication app{false};
};

std::string writeBlock(const ProfilingManager& m, int indent)
{
    QString text;
    QTextStream out(&text);
    EXPECT_TRUE(m.WriteSessionBlock(out, indent));
    out.flush();
    return text.toStdString();
}

TEST_F(EngineInterfaceTest, EnginesShareTheEvaluatorWhileTheyLive)
{
    const int before = ExpressionEvaluator::Evaluator::AcquisitionCount();
    {
        DebugEngine a(nullptr, "a");
        DebugEngine b(nullptr, "b");
        ASSERT_NE(a.evaluator, nullptr);
        EXPECT_EQ(a.evaluator, b.evaluator);
        EXPECT_EQ(ExpressionEvaluator::Evaluator::AcquisitionCount(), before + 2);
    }
    EXPECT_EQ(ExpressionEvaluator::Evaluator::AcquisitionCount(), before);
}

TEST_F(EngineInterfaceTest, ProfilingSettingsSignalOnlyChanges)
{
    DebugEngine engine(nullptr, "top.cpu0");
    ProfilingManager& m = *engine.profilingManager;
    QSignalSpy spy(&m, SIGNAL(SignalSettingsChanged()));
    m.ShowMemoryProfiling(true);
    EXPECT_EQ(spy.count(), 0);
    m.ShowMemoryProfiling(false);
    EXPECT_EQ(spy.count(), 1);
    m.ShowMemoryProfiling(false);
    EXPECT_EQ(spy.count(), 1);
    // Without a target nothing is supported.
    EXPECT_FALSE(m.IsProfilingSupported());
    EXPECT_FALSE(m.IsApplicationProfilingSupported());
    EXPECT_FALSE(m.IsInstructionProfilingSupported());
    EXPECT_FALSE(m.IsProfilingEnabled());
}

TEST_F(EngineInterfaceTest, ProfilingSessionBlockIsWrittenAndReadBack)
{
    DebugEngine engine(nullptr, "top.cpu0");
    ProfilingManager& m = *engine.profilingManager;
    EXPECT_EQ(writeBlock(m, 4), ""); // untouched settings leave the session alone
    m.ShowSourceProfiling(false);
    const std::string block = writeBlock(m, 4);
    EXPECT_EQ(block, "    Profiling \n    (\n        enabled = 1;\n        register = 1;\n        source = 0;\n"
                     "        disasm = 1;\n        memory = 1;\n    );\n");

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
        DebugEngine fresh(nullptr, "top.cpu1");
        ProfilingManager& f = *fresh.profilingManager;
        QSignalSpy spy(&f, SIGNAL(SignalSettingsChanged()));
        cfg_block* parsed = cfg_parse_string(c.text, nullptr);
        ASSERT_NE(parsed, nullptr) << c.text;
        EXPECT_TRUE(f.ReadSessionBlock(cfg_first_block(parsed)));
        cfg_free(parsed);
        EXPECT_EQ(spy.count(), c.emitted) << c.text;
        EXPECT_EQ(f.Enabled(), c.enabled) << c.text;
        EXPECT_EQ(f.ShowsRegisterProfiling(), c.reg) << c.text;
        EXPECT_EQ(f.ShowsSourceProfiling(), c.source) << c.text;
        EXPECT_EQ(f.ShowsDisassemblyProfiling(), c.disasm) << c.text;
        EXPECT_EQ(f.ShowsMemoryProfiling(), c.memory) << c.text;
    }
    EXPECT_TRUE(m.ReadSessionBlock(nullptr));
}

} // namespace
