// The variables of a RISC-V program that the platform's simulator runs, stopped at a breakpoint
// over the debug connection: the engine's locals of every frame, access paths, array elements
// and globals against gdb-multiarch on an ELF core written from the stopped target's registers
// and memory; then values typed into the engine (a bit field, a float, a character literal,
// negative hexadecimal) are written to the target, and gdb reads them from a second core.
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/call_stack_window.h"
#include "ZumoTools/Vistrel/GUI/core/string_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/evaluator/expressions.h"
#include "tests/debugger/batch_kernel_test.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/gdb_variables.h"
#include "tests/tools/stop_core.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;
using namespace gdb_variables;

uint64_t SymbolAddress(const std::string& elf, const std::string& name)
{
    std::istringstream lines(debugger_test::Run(std::string(KT_RISCV_NM) + " --defined-only '" + elf + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string address, type, symbol;
        if ((words >> address >> type >> symbol) && symbol == name)
            return std::stoull(address, nullptr, 16);
    }
    return 0;
}

// Lets the engine handle what its target reported until it no longer runs.
void Settle(DebugEngine* engine)
{
    QPointer<DebugEngine> watched(engine);
    auto busy = [&] { return watched && (watched->StateCount() != 0 || watched->highlevelSimIsRunning); };
    auto handle = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    handle();
    kt_test::WaitUntil([&] { return !busy(); }, handle);
    ASSERT_FALSE(watched.isNull()) << "the simulation ended";
    ASSERT_FALSE(busy()) << "the run did not stop";
}

struct Build {
    const char* name;
    const char* image;
};

class RiscvVariablesTest : public debugger_test::BatchKernelTest, public testing::WithParamInterface<Build>
{
protected:
    // gui: a QApplication, for tests that make widgets.
    explicit RiscvVariablesTest(bool gui = false) : app(gui) {}
    void TearDown() override
    {
        kernel->guiMode = false;
        kernel->CloseAllTargets();
        BatchKernelTest::TearDown();
    }
    DebugEngine* FirstCore()
    {
        const std::string tail = ".cluster0.cpu0";
        for (TargetInfo* t : kernel->targetList ? kernel->targetList->targets : std::vector<TargetInfo*>())
            if (t && t->instanceName.size() > tail.size() &&
                t->instanceName.compare(t->instanceName.size() - tail.size(), tail.size(), tail) == 0) {
                auto found = kernel->debugEngines.find(t->instanceName);
                return found == kernel->debugEngines.end() ? nullptr : found->second;
            }
        return nullptr;
    }
    // The image on the platform, its first core run to stop_here: that core's engine and a view
    // of it.
    void RunToStopHere(const std::string& elf, DebugEngine** engine, DebugEngineInterface** view)
    {
        *engine = nullptr;
        *view = nullptr;
        const uint64_t stopHere = SymbolAddress(elf, "stop_here");
        ASSERT_NE(stopHere, 0u);
        kernel->applications = {{"", elf}};
        ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
        DebugEngine* e = FirstCore();
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(e->applicationLoaded);
        e->breakpointManager->AddBreakpoint(Breakpoint(e->GetPCMemorySpace(), stopHere, false));
        kernel->guiMode = true;
        e->Run();
        Settle(e);
        DebugEngineInterface* v = e->CreateInterface();
        ASSERT_EQ(v->GetPC(), stopHere);
        *engine = e;
        *view = v;
    }
    // The stopped core's registers and the image's memory as an ELF core file.
    void WriteCore(DebugEngineInterface* view, const std::string& image, const std::string& path)
    {
        std::string error;
        ASSERT_TRUE(kt_test::WriteStopCore(view, image, path, &error)) << error;
    }
    // The test's image run to stop_here, and a core of the stop written to stop.core.
    void StopWithCore(std::string* elf, DebugEngine** engine, DebugEngineInterface** view, std::string* core)
    {
        *elf = QFileInfo(GetParam().image).absoluteFilePath().toStdString();
        ASSERT_NO_FATAL_FAILURE(RunToStopHere(*elf, engine, view));
        *core = dir.Path() + "/stop.core";
        WriteCore(*view, *elf, *core);
    }
    std::string AskGdb(const std::string& image, const std::string& core, const std::string& script)
    {
        dir.File("scope.py", script);
        return debugger_test::Run(std::string(KT_GDB_MULTIARCH) + " -nx -batch -ex 'set osabi GNU/Linux' -ex 'file " +
                                  image + "' -ex 'core " + core + "' -x '" + dir.Path() + "/scope.py' 2>&1");
    }

    TestApplication app;
    ScratchDir dir;
};

TEST_P(RiscvVariablesTest, EqualGdbOnACoreOfTheStoppedTarget)
{
    const std::string elf = QFileInfo(GetParam().image).absoluteFilePath().toStdString();
    DebugEngine* engine = nullptr;
    DebugEngineInterface* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(RunToStopHere(elf, &engine, &view));

    const std::string core = dir.Path() + "/stop.core";
    WriteCore(view, elf, core);
    const std::vector<std::string> paths = {"o->a->b", "o->in.b", "o->flag", "o->level", "o->col", "o->f",
                                            "o->d", "o->tag", "p.y", "copy.b", "g_outer.a->b", "g_point.x",
                                            "g_mix.f", "g_mix.i", "g_matrix[1][2]", "g_inner.c[2]", "*g_ptr",
                                            "g_bits.a", "g_bits.b", "g_bits.c", "g_bits.d", "g_outer.flag"};
    const std::vector<std::string> globals = {"g_inner", "g_outer", "g_matrix", "g_text", "g_chars", "g_mix",
                                              "g_point", "g_color", "g_double", "g_ptr", "sink", "g_mask",
                                              "g_wide", "g_byte", "g_small", "g_flag"};
    const std::string answer = AskGdb(elf, core, ScopeScript(paths, globals, "g_text", 1));
    const GdbView gdb = Parse(answer);
    // stop_here, leaf, the levels of the recursion (at -O2 one call is folded), main, _start
    ASSERT_GE(gdb.pcs.size(), 5u) << answer;
    ASSERT_EQ(gdb.frames[1].size(), 11u) << answer; // leaf's three arguments and eight locals
    Variables& vars = view->GetVariables();

    ExpectFramesEqualGdb(engine, view, gdb, answer, gdb.pcs.size() - 1);

    // Paths at leaf's frame, and the globals.
    view->SetCallStackLevel(gdb.pcs[1], 1);
    for (const std::string& path : paths) {
        if (path.find_first_of("[*") != std::string::npos)
            continue; // indices and dereferences are the expression evaluator's
        VariableRef node;
        engine->ExpandVariable(view, node, false, view->PC(), path);
        ASSERT_TRUE(node) << path;
        const auto theirs = gdb.paths.find(path);
        ASSERT_NE(theirs, gdb.paths.end()) << path << "\n" << answer;
        ExpectSame(path, theirs->second, node->valueText == "???" ? Seen{"OPT", "???"} : Ours(*node));
    }
    VariableList list;
    engine->GetGlobalVariables(view, list, false, view->PC());
    std::map<std::string, VariableInfo*> global;
    for (const VariableRef& v : list)
        if (!v->isNote)
            global[v->name] = v.get();
    for (const auto& theirs : gdb.globals) {
        auto found = global.find(theirs.first);
        ASSERT_NE(found, global.end()) << theirs.first;
        ExpectSame(theirs.first, theirs.second, Ours(*found->second));
        const std::string& type = gdb.types.at(theirs.first);
        // gdb names the base type its own way (unsigned long for long unsigned int).
        if (theirs.first != "g_point" && theirs.first != "g_wide") {
            EXPECT_EQ(found->second->typeName, type.substr(0, type.find('|'))) << theirs.first;
        }
    }
    const VariableInfo* element = Child(vars, *global.at("g_matrix"), "g_matrix[1][2]");
    ASSERT_TRUE(element);
    ExpectSame("g_matrix[1][2]", gdb.paths.at("g_matrix[1][2]"), Ours(*element));
    ExpectSame("*g_ptr", gdb.paths.at("*g_ptr"), Ours(*global.at("g_ptr")->children.at(0)));
    const std::string text = StringUnescape(gdb.text);
    ASSERT_GT(text.size(), 20u);
    EXPECT_NE(global.at("g_text")->valueText.find("-> \"" + EscapeCString(text.substr(0, 20)) + "\"..."),
              std::string::npos)
        << global.at("g_text")->valueText;

    // Typed-in values written through the engine, read back by gdb from a core written after.
    struct Write {
        const char* path;
        const char* text;
    };
    const Write writes[] = {{"g_outer.level", "-0x2"}, {"g_outer.flag", "6"},       {"g_outer.f", "2.5"},
                            {"g_outer.tag", "'\\n'"},  {"g_point.x", "-0x10"},     {"g_outer.col", "RED"},
                            {"g_double", "1e-3"},      {"g_mix.bytes", "1"}};
    std::vector<std::string> written;
    for (const Write& w : writes) {
        VariableRef node;
        engine->ExpandVariable(view, node, false, view->PC(), w.path);
        ASSERT_TRUE(node) << w.path;
        if (node->valueClass == VariableValueClass_Array) {
            EXPECT_FALSE(node->IsWritable()) << w.path; // an array takes no single value
            continue;
        }
        ASSERT_TRUE(node->IsWritable()) << w.path;
        ASSERT_TRUE(node->ParseValue(w.text)) << w.path << " = " << w.text;
        node->WriteValue();
        written.push_back(w.path);
    }
    const std::string after = dir.Path() + "/after.core";
    WriteCore(view, elf, after);
    // Both bit fields share a storage unit: each write kept the other's new value.
    const GdbView back = Parse(AskGdb(elf, after, ScopeScript(written, {}, "g_text", 1)));
    const std::map<std::string, std::string> expected = {{"g_outer.level", "-2"}, {"g_outer.flag", "6"},
                                                         {"g_outer.f", "2.5"},     {"g_outer.tag", "10"},
                                                         {"g_point.x", "-16"},     {"g_outer.col", "0"},
                                                         {"g_double", "0.001"}};
    for (const auto& e : expected) {
        const auto theirs = back.paths.find(e.first);
        ASSERT_NE(theirs, back.paths.end()) << e.first;
        if (theirs->second.kind == "F")
            EXPECT_DOUBLE_EQ(std::stod(theirs->second.number), std::stod(e.second)) << e.first;
        else
            EXPECT_EQ(theirs->second.number, e.second) << e.first;
    }
}

// Watch rows of the stopped program, evaluated at every refresh through the engine's read cache
// over the connection: each value equals what the target itself holds (read past the cache)
// after a write through the debugger, after each instruction step and after a run.
TEST_P(RiscvVariablesTest, WatchRowsFollowWritesStepsAndRuns)
{
    const std::string elf = QFileInfo(GetParam().image).absoluteFilePath().toStdString();
    const uint64_t park = SymbolAddress(elf, "park");
    const uint64_t sink = SymbolAddress(elf, "sink"), point = SymbolAddress(elf, "g_point"),
                   matrix = SymbolAddress(elf, "g_matrix");
    ASSERT_TRUE(park && sink && point && matrix);
    DebugEngine* engine = nullptr;
    DebugEngineInterface* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(RunToStopHere(elf, &engine, &view));
    const uint32_t spaceId = view->GetDebugInterface().GetStackMemSpaceId();
    MemorySpaceInfo* space = engine->FindMemorySpace(spaceId);
    ASSERT_NE(space, nullptr);
    ASSERT_NE(engine->ReadCache(), nullptr);

    // The target's own word, not through the engine.
    auto word = [&](uint64_t address) {
        rezoza::ZumoAddress_t at;
        std::memset(&at, 0, sizeof at);
        at.location.spaceId = spaceId;
        at.location.addr = address;
        int32_t value = 0;
        uint32_t done = 0;
        EXPECT_EQ(engine->BoundTarget()->ZumoMemRead(at, 1, 4, reinterpret_cast<uint8_t*>(&value), &done, 0),
                  rezoza::ZUMO_STATUS_OK);
        return std::to_string(value);
    };
    struct Row {
        const char* text;
        uint64_t address;
    };
    const Row rows[] = {{"sink", sink},
                        {"g_point.x", point},
                        {"g_matrix[0]", matrix},
                        {"*g_ptr", matrix + 5 * 4},
                        {"g_outer.a->b", SymbolAddress(elf, "g_inner")}};
    std::vector<std::unique_ptr<ExpressionEvaluator::Expression>> trees;
    for (const Row& r : rows)
        trees.emplace_back(engine->ParseExpression(r.text));
    auto refresh = [&] {
        std::vector<std::string> texts;
        for (auto& tree : trees)
            texts.push_back(engine->EvaluateExpressionText(tree.get(), view, -10));
        return texts;
    };
    auto expectTarget = [&](const std::vector<std::string>& texts) {
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i], word(rows[i].address)) << rows[i].text;
    };
    expectTarget(refresh());
    // A second refresh of the stopped target is served by the cache.
    const uint64_t trips = engine->ReadCache()->ForwardedReads();
    expectTarget(refresh());
    EXPECT_EQ(engine->ReadCache()->ForwardedReads(), trips);

    {
        SCOPED_TRACE("writes through the debugger");
        VariableRef node;
        engine->ExpandVariable(view, node, false, view->PC(), "g_point.x");
        ASSERT_TRUE(node);
        ASSERT_TRUE(node->ParseValue("1234"));
        node->WriteValue();
        const int32_t value = -98765;
        ASSERT_TRUE(space->Write(matrix, 1, reinterpret_cast<const uint8_t*>(&value), 4, nullptr));
        const std::vector<std::string> texts = refresh();
        expectTarget(texts);
        EXPECT_EQ(texts[1], "1234");
        EXPECT_EQ(texts[2], "-98765");
    }
    {
        SCOPED_TRACE("instruction steps");
        const std::string before = refresh()[0];
        bool changed = false;
        for (int i = 0; i < 20 && !changed; ++i) {
            engine->InstStep();
            Settle(engine);
            const std::vector<std::string> texts = refresh();
            expectTarget(texts);
            changed = texts[0] != before;
        }
        EXPECT_TRUE(changed) << "sink kept " << before;
    }
    {
        SCOPED_TRACE("a run");
        const std::string before = refresh()[0];
        engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), park, false));
        engine->Run();
        Settle(engine);
        ASSERT_EQ(view->GetPC(), park);
        const std::vector<std::string> texts = refresh();
        expectTarget(texts);
        EXPECT_NE(texts[0], before);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, RiscvVariablesTest,
                         testing::Values(Build{"O0", KT_VARIABLES_PROGRAM}, Build{"O2", KT_VARIABLES_PROGRAM_O2}),
                         [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

// Values wider than 64 bits and enumerations of unsigned type at a stop, against gdb's print on
// a core of it: 128-bit integers whole, long doubles (16 bytes on this target) by their value,
// an unsigned enumeration's decimal as gdb prints it, a local the optimiser made a constant by
// its name; watch expressions over a plain char (unsigned here) and a negative enumeration; then
// 128-bit values typed in are written whole, as gdb reads them back.
const char kWideScript[] = R"(import gdb
probe = gdb.newest_frame().older()
probe.select()
for path in PATHS:
    try:
        v = gdb.parse_and_eval(path)
        if v.is_optimized_out:
            print("WIDE %s OPT" % path)
            continue
        code = v.type.strip_typedefs().code
        if code == gdb.TYPE_CODE_FLT:
            print("WIDE %s F %s" % (path, str(v)))
            continue
        # gdb prints integers past 64 bits in decimal; int() takes 64 bits at most.
        d = str(int(v)) if v.type.sizeof <= 8 else str(v)
        print("WIDE %s %s %s %s" % (path, "E" if code == gdb.TYPE_CODE_ENUM else "I", d, str(v)))
    except gdb.error:
        print("WIDE %s OPT" % path)
)";

using RiscvWideValuesTest = RiscvVariablesTest;

TEST_P(RiscvWideValuesTest, EqualGdbOnACoreOfTheStoppedTarget)
{
    std::string elf, core;
    DebugEngine* engine = nullptr;
    DebugEngineInterface* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(StopWithCore(&elf, &engine, &view, &core));
    const std::vector<std::string> globals = {"g_s128", "g_u128",        "g_third",     "g_huge",    "g_top",
                                              "g_mode", "g_holder.wide", "g_holder.ld", "g_holder.f"};
    const std::vector<std::string> locals = {"a", "q", "chosen", "twice", "third", "top"};
    std::vector<std::string> paths = globals;
    paths.insert(paths.end(), locals.begin(), locals.end());
    auto script = [](const std::vector<std::string>& list) {
        std::string text = "PATHS = [";
        for (const std::string& path : list)
            text += "\"" + path + "\", ";
        return text + "]\n" + kWideScript;
    };
    const std::string answer = AskGdb(elf, core, script(paths));
    // gdb's answer by path: its kind (I, E, F or OPT) and the rest of the line.
    auto parse = [](const std::string& text) {
        std::map<std::string, std::pair<std::string, std::string>> seen;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string tag, path, kind, rest;
            if (!(words >> tag >> path >> kind) || tag != "WIDE")
                continue;
            std::getline(words, rest);
            seen[path] = {kind, StringTrim(rest)};
        }
        return seen;
    };
    const auto gdb = parse(answer);
    ASSERT_EQ(gdb.size(), paths.size()) << answer;

    // The stop is in stop_here; probe's frame is the one above it.
    const std::vector<CallStackFrame> frames = view->GetCallStack();
    ASSERT_GE(frames.size(), 2u);
    view->SetCallStackLevel(frames[1].pc, 1);
    size_t valued = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        VariableRef node;
        engine->ExpandVariable(view, node, false, view->PC(), path);
        ASSERT_TRUE(node);
        const auto& theirs = gdb.at(path);
        if (theirs.first == "OPT") {
            EXPECT_TRUE(node->noValue) << node->valueText;
            continue;
        }
        ASSERT_FALSE(node->noValue) << node->valueText << "\n" << answer;
        ++valued;
        const std::string& text = node->valueText;
        if (theirs.first == "F") {
            const long double ours = std::strtold(text.c_str(), nullptr);
            const long double expected = std::strtold(theirs.second.c_str(), nullptr);
            EXPECT_LE(std::fabs(ours - expected), std::fabs(expected) * 1e-17L) << text << " against " << theirs.second;
            continue;
        }
        // The decimal in parentheses, and for an enumeration the name before the hexadecimal.
        const size_t open = text.find('('), close = text.find(')', open);
        ASSERT_NE(close, std::string::npos) << text;
        std::istringstream words(theirs.second);
        std::string decimal, shown;
        words >> decimal >> shown;
        EXPECT_EQ(text.substr(open + 1, close - open - 1), decimal) << text;
        if (theirs.first == "E") {
            EXPECT_EQ(text.substr(0, text.find(' ')), shown) << text;
        }
    }
    // Every global has a value, and at least one local at each build.
    EXPECT_GT(valued, globals.size()) << answer;

    // Ours and gdb's spelling: gdb shows a char with its character, an enumeration by name.
    const std::vector<std::pair<std::string, std::string>> expressions = {
        {"g_plain", "(int)g_plain"}, {"g_plain + 1", "g_plain + 1"}, {"g_plain >> 1", "g_plain >> 1"},
        {"g_mode", "(int)g_mode"},   {"g_mode + 1", "g_mode + 1"}};
    std::string printing = "import gdb\n";
    for (const auto& e : expressions)
        printing += "print('EXPR ' + gdb.execute('print " + e.second +
                    "', to_string=True).split(' = ', 1)[1].strip())\n";
    std::istringstream printed(AskGdb(elf, core, printing));
    std::vector<std::string> results;
    for (std::string line; std::getline(printed, line);)
        if (line.rfind("EXPR ", 0) == 0)
            results.push_back(line.substr(5));
    ASSERT_EQ(results.size(), expressions.size());
    for (size_t i = 0; i < expressions.size(); ++i) {
        std::unique_ptr<ExpressionEvaluator::Expression> tree(engine->ParseExpression(expressions[i].first));
        EXPECT_EQ(engine->EvaluateExpressionText(tree.get(), view, -10), results[i]) << expressions[i].first;
    }

    // Typed in: a negative value fills the high half with its sign, a positive one clears it.
    const std::map<std::string, std::pair<std::string, std::string>> writes = {
        {"g_s128", {"-5", "-5"}},
        {"g_u128", {"0x10", "16"}},
        {"g_holder.wide", {"-1", "340282366920938463463374607431768211455"}}};
    for (const auto& w : writes) {
        VariableRef node;
        engine->ExpandVariable(view, node, false, view->PC(), w.first);
        ASSERT_TRUE(node) << w.first;
        ASSERT_TRUE(node->IsWritable()) << w.first;
        ASSERT_TRUE(node->ParseValue(w.second.first)) << w.first;
        node->WriteValue();
    }
    const std::string after = dir.Path() + "/after.core";
    WriteCore(view, elf, after);
    const auto back = parse(AskGdb(elf, after, script({"g_s128", "g_u128", "g_holder.wide", "g_holder.ld"})));
    for (const auto& w : writes) {
        ASSERT_TRUE(back.count(w.first)) << w.first;
        EXPECT_EQ(back.at(w.first).second.substr(0, back.at(w.first).second.find(' ')), w.second.second) << w.first;
    }
    // The member after the one written keeps its value.
    ASSERT_TRUE(back.count("g_holder.ld"));
    EXPECT_EQ(back.at("g_holder.ld").second, "2.5");
}

INSTANTIATE_TEST_SUITE_P(Builds, RiscvWideValuesTest,
                         testing::Values(Build{"O0", KT_WIDE_PROGRAM}, Build{"O2", KT_WIDE_PROGRAM_O2}),
                         [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

// The call stack window at the same stop, against gdb-multiarch's frames on the same core:
// levels, addresses, functions and lines; a clicked level's line is the one gdb's "frame N" gives.
const char kFramesScript[] = R"(import gdb
f = gdb.newest_frame()
level = 0
while f is not None:
    sal = f.find_sal()
    print("FRAME %d %x %s %d" % (level, f.pc(), f.name() or "??", sal.line))
    f = f.older()
    level += 1
)";

class RiscvCallStackTest : public RiscvVariablesTest
{
protected:
    RiscvCallStackTest() : RiscvVariablesTest(true) {}
};

TEST_P(RiscvCallStackTest, TheWindowsLevelsEqualGdbOnACoreOfTheStoppedTarget)
{
    const std::string elf = QFileInfo(GetParam().image).absoluteFilePath().toStdString();
    DebugEngine* engine = nullptr;
    DebugEngineInterface* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(RunToStopHere(elf, &engine, &view));
    const std::string core = dir.Path() + "/stop.core";
    WriteCore(view, elf, core);
    const std::string answer = AskGdb(elf, core, kFramesScript);
    struct Frame {
        uint64_t pc;
        std::string name;
        uint32_t line;
    };
    std::vector<Frame> gdb;
    std::istringstream in(answer);
    std::string word;
    while (in >> word)
        if (word == "FRAME") {
            int level = 0;
            Frame f;
            in >> level >> std::hex >> f.pc >> std::dec >> f.name >> f.line;
            gdb.push_back(f);
        }
    ASSERT_GE(gdb.size(), 4u) << answer;

    CallStackWindow window;
    window.SetDebugEngine(view);
    std::map<int, CallStackListItem*> rows;
    for (int i = 0; i < window.topLevelItemCount(); ++i)
        if (auto* row = dynamic_cast<CallStackListItem*>(window.topLevelItem(i)); row && !row->IsErrorRow())
            rows[row->Level()] = row;
    // gdb goes on to _start, which has no line; every frame it gives a line has a row.
    for (size_t level = 0; level < gdb.size(); ++level) {
        if (gdb[level].line == 0 || gdb[level].name == "??")
            continue;
        SCOPED_TRACE("frame " + std::to_string(level) + " " + gdb[level].name);
        ASSERT_TRUE(rows.count(static_cast<int>(level))) << answer;
        CallStackListItem* row = rows[static_cast<int>(level)];
        EXPECT_EQ(row->Address(), gdb[level].pc);
        EXPECT_EQ(row->Line(), gdb[level].line);
        EXPECT_EQ(row->text(3).toStdString().rfind(gdb[level].name + "() at ", 0), 0u) << row->text(3).toStdString();
        window.SlotClicked(row, 3);
        EXPECT_EQ(view->CallStackLevel(), static_cast<uint32_t>(level));
        EXPECT_EQ(view->PC(), gdb[level].pc);
    }

    // An outer level chosen, then Step Out: the stop shows the innermost frame of the new stack,
    // and the window marks that level alone, the one the other views show.
    ASSERT_TRUE(rows.count(2));
    window.SlotClicked(rows[2], 3);
    ASSERT_EQ(view->CallStackLevel(), 2u);
    engine->SourceStepOut(view);
    ASSERT_NO_FATAL_FAILURE(Settle(engine));
    EXPECT_EQ(view->CallStackLevel(), 0u);
    EXPECT_EQ(view->PC(), view->GetPC());
    window.SlotUpdate();
    std::vector<int> marked;
    for (int i = 0; i < window.topLevelItemCount(); ++i)
        if (auto* row = dynamic_cast<CallStackListItem*>(window.topLevelItem(i));
            row && row->GetBgColor(0, Qt::white) != QColor(Qt::white) && !row->data(0, Qt::DecorationRole).isNull())
            marked.push_back(row->Level());
    EXPECT_EQ(marked, std::vector<int>{0});
}

INSTANTIATE_TEST_SUITE_P(Builds, RiscvCallStackTest,
                         testing::Values(Build{"O0", KT_VARIABLES_PROGRAM}, Build{"O2", KT_VARIABLES_PROGRAM_O2}),
                         [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

// Firmware data at the same kind of stop: every frame's locals (at -O2 a union passed by value
// lives in a register that gcc marks as not yet initialised at the call, and a function's
// constant table has no storage), members of anonymous structures and unions named through
// their parent, and the text of character arrays that hold no terminating zero.
const char kBytesScript[] = R"(
for path in BYTES:
    v = gdb.parse_and_eval(path)
    print("BYTES %s %s %s" % (path, "N" if v.address is None else "A",
                              " ".join(str(int(v[i]) & 0xff) for i in range(v.type.sizeof))))
)";

class RiscvFirmwareTest : public RiscvVariablesTest
{
};

TEST_P(RiscvFirmwareTest, EqualGdbOnACoreOfTheStoppedTarget)
{
    const std::string elf = QFileInfo(GetParam().image).absoluteFilePath().toStdString();
    DebugEngine* engine = nullptr;
    DebugEngineInterface* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(RunToStopHere(elf, &engine, &view));

    const std::string core = dir.Path() + "/stop.core";
    WriteCore(view, elf, core);
    // At walk's deepest level: the anonymous members of a parameter, a structure's and a union's.
    const std::vector<std::string> paths = {"tag",      "w.lo",       "w.hi",       "w.raw",      "d->ival",
                                            "g_word.lo", "g_word.hi", "g_dev.ival", "g_dev.fval", "g_dev2.ival",
                                            "g_dev.pos.x", "g_dev.r.offs", "g_dev.r.wide", "g_ids.after"};
    const std::vector<std::string> arrays = {"tag", "g_ids.id", "g_ids.next", "g_ids.code", "g_word.b"};
    std::string script = ScopeScript(paths, {"g_mode", "hw_reg"}, "", 1) + "BYTES = [";
    for (const std::string& a : arrays)
        script += "\"" + a + "\", ";
    const std::string answer = AskGdb(elf, core, script + "]\n" + kBytesScript);
    const GdbView gdb = Parse(answer);
    // stop_here, three levels of walk, main, _start
    ASSERT_GE(gdb.pcs.size(), 5u) << answer;
    ExpectFramesEqualGdb(engine, view, gdb, answer, gdb.pcs.size() - 1, {"tag"});

    view->SetCallStackLevel(gdb.pcs[1], 1);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        VariableRef node;
        engine->ExpandVariable(view, node, false, view->PC(), path);
        ASSERT_TRUE(node);
        const auto theirs = gdb.paths.find(path);
        ASSERT_NE(theirs, gdb.paths.end()) << answer;
        ExpectSame(path, theirs->second, node->valueText == "???" ? Seen{"OPT", "???"} : Ours(*node));
    }

    // A character array reads as text up to its first zero, within its own elements; one the
    // compiler made a constant shows its bytes.
    std::istringstream lines(answer);
    std::string line;
    size_t seen = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string tag, path, where;
        if (!(words >> tag >> path >> where) || tag != "BYTES")
            continue;
        SCOPED_TRACE(path);
        ++seen;
        std::string bytes;
        for (int b; words >> b;)
            bytes += static_cast<char>(b);
        VariableRef node;
        engine->ExpandVariable(view, node, false, view->PC(), path);
        ASSERT_TRUE(node);
        ASSERT_EQ(node->valueClass, VariableValueClass_Array) << node->valueText;
        if (where == "N") {
            while (!bytes.empty() && bytes.back() == '\0')
                bytes.pop_back();
            EXPECT_TRUE(node->composite) << node->valueText;
            EXPECT_EQ(node->valueText, "(constant) \"" + EscapeCString(bytes) + "\"");
            EXPECT_FALSE(node->IsWritable());
        } else {
            const std::string text = bytes.substr(0, std::min(bytes.find('\0'), size_t(20)));
            const std::string suffix = "\"" + EscapeCString(text) + "\"" + (text.size() < bytes.size() &&
                                       text.size() == 20 ? "..." : "");
            const std::string shown = StringTrim(node->valueText);
            ASSERT_GT(shown.size(), suffix.size()) << shown;
            EXPECT_EQ(shown.substr(shown.size() - suffix.size() - 1), " " + suffix);
        }
    }
    EXPECT_EQ(seen, arrays.size()) << answer;
}

INSTANTIATE_TEST_SUITE_P(Builds, RiscvFirmwareTest,
                         testing::Values(Build{"O0", KT_FIRMWARE_PROGRAM}, Build{"O2", KT_FIRMWARE_PROGRAM_O2}),
                         [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

} // namespace

