// Source breakpoints against gdb on the same ELF: a program built at test time is read as the
// debugger reads an application's debug information, and the address of each breakpoint set
// on a file:line, on a line without code and on a function's lines equals what gdb's `break`
// and `info line` answer.
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/debuginfo/line_info_db.h"
#include "loaders/object_loader.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace rezoza;
using Shell = std::string (*)(const std::string&, int*);
const Shell shell = debugger_test::Run;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;

const char kMain[] = "extern int helper(int);\n"         // 1
                     "volatile int sink;\n"              // 2
                     "\n"                                // 3
                     "int fold(int n)\n"                 // 4
                     "{\n"                               // 5
                     "  int s = 0;\n"                    // 6
                     "  for (int i = 0; i < n; ++i) {\n" // 7
                     "    s += helper(i);\n"             // 8
                     "  }\n"                             // 9
                     "\n"                                // 10
                     "  return s;\n"                     // 11
                     "}\n"                               // 12
                     "\n"                                // 13
                     "void _start(void)\n"               // 14
                     "{\n"                               // 15
                     "  for (;;)\n"                      // 16
                     "    sink = fold(sink & 7);\n"      // 17
                     "}\n";                              // 18
const char kHelper[] = "int helper(int x)\n"
                       "{\n"
                       "  return x * 3 + 1;\n"
                       "}\n";

// The debug information only; the memory image is not wanted here.
class NoImage : public ObjectLoaderInterface
{
public:
    void putPacket(uint32_t, uint64_t, const unsigned char*, uint32_t, int32_t, int32_t) override {}
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, int32_t, int32_t) override {}
    void putProgramExecutionStartAddress(uint64_t) override {}
    void putSourceReference(uint32_t, uint64_t, const char*, int32_t) override {}
};

struct GdbBreak {
    uint64_t address = 0;
    std::string file;
    uint32_t line = 0;
};

// gdb's "Breakpoint N at 0x...: file F, line L." lines, in command order.
std::vector<GdbBreak> gdbBreaks(const std::string& output)
{
    std::vector<GdbBreak> found;
    const std::regex re("Breakpoint [0-9]+ at 0x([0-9a-f]+): file ([^,]+), line ([0-9]+)\\.");
    for (std::sregex_iterator m(output.begin(), output.end(), re), end; m != end; ++m)
        found.push_back({std::stoull((*m)[1], nullptr, 16), (*m)[2], static_cast<uint32_t>(std::stoul((*m)[3]))});
    return found;
}

struct Build {
    const char* name;
    const char* compiler;
};

class SourceBreakpointTest : public testing::TestWithParam<Build>
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    TestApplication app{false};
};

TEST_P(SourceBreakpointTest, AddressesEqualGdbsBreak)
{
    ScratchDir dir;
    dir.File("main.c", kMain);
    dir.File("helper.c", kHelper);
    const std::string image = dir.Path() + "/prog.elf";
    int status = 0;
    const std::string built =
        shell("cd '" + dir.Path() + "' && " + GetParam().compiler
                + " -g -O0 -gdwarf-3 -fno-asynchronous-unwind-tables -nostdlib -static -no-pie -Wl,-Ttext=0x1000"
                  " main.c helper.c -o prog.elf 2>&1",
            &status);
    ASSERT_EQ(status, 0) << built;

    // What gdb answers: file:line for the statement lines and one without code, then the
    // functions (after their prologue) and the lines they start on.
    const std::vector<uint32_t> lines = {6, 7, 8, 11, 10, 17};
    const std::vector<std::string> functions = {"fold", "helper", "_start"};
    std::string command = "gdb -batch -nx";
    for (uint32_t n : lines)
        command += " -ex 'break main.c:" + std::to_string(n) + "'";
    for (const std::string& f : functions)
        command += " -ex 'break " + f + "'";
    for (const std::string& f : functions)
        command += " -ex 'info line " + f + "'";
    const std::string answer = shell(command + " '" + image + "' 2>&1", nullptr);
    const std::vector<GdbBreak> gdb = gdbBreaks(answer);
    ASSERT_EQ(gdb.size(), lines.size() + functions.size()) << answer;

    kt_test::ZumoTestCore core("top.cpu0", nullptr);
    ZumoCrashGuard guard(&core.adapter());
    DebugEngine engine(nullptr, "top.cpu0");
    engine.SetZumo(&guard);
    NoImage sink;
    ObjectLoader loader(nullptr, &sink);
    loader.setDebugInfoRoot(engine.debugInfoDB.get());
    loader.load(image.c_str());
    DebugInfoDB::LineInfoDB* table = engine.debugInfoDB->lineInfo;
    ASSERT_NE(table, nullptr);
    auto fullName = [&](const std::string& base) {
        const uint32_t index = table->FindSourceFile(base, true);
        return index == 0xFFFFFFFFu ? std::string() : table->GetSourceFileName(index);
    };
    const std::string mainFile = fullName("main.c");
    ASSERT_FALSE(mainFile.empty());
    BreakpointManager& m = *engine.breakpointManager;
    auto source = [](const std::string& file, uint32_t line) {
        Breakpoint bp;
        bp.type = BPT_TYPE_SOURCE;
        bp.file = file;
        bp.line = static_cast<uint16_t>(line);
        return bp;
    };

    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("main.c:" + std::to_string(lines[i]));
        uint32_t row = m.AddBreakpoint(source(mainFile, lines[i]));
        if (gdb[i].line != lines[i]) {
            // No code on that line: gdb takes the next line with code, as a moved breakpoint does.
            EXPECT_EQ(row, BreakpointManager::kNone);
            row = m.MoveSourceBreakpoint(m.StoreBreakpoint(source(mainFile, lines[i])), "prog.elf");
        }
        ASSERT_NE(row, BreakpointManager::kNone);
        const Breakpoint* bp = m.GetBreakpoint(row);
        EXPECT_EQ(bp->line, gdb[i].line);
        EXPECT_EQ(bp->address.location.addr, gdb[i].address);
        // Line 10 moves onto line 11, which has a row of its own.
        const std::vector<uint32_t> expected =
            lines[i] == 10 ? std::vector<uint32_t>{row - 1, row} : std::vector<uint32_t>{row};
        EXPECT_EQ(m.FindCodeBreakpoints(gdb[i].address, 0), expected);
        EXPECT_EQ(m.FindSourceBreakpoints(mainFile, gdb[i].line), expected);
        EXPECT_EQ(m.GetLocationText(bp), mainFile + ":" + std::to_string(gdb[i].line));
    }
    EXPECT_TRUE(m.CheckConsistency());

    // Where gdb's `info line F` says the function's first line starts.
    std::map<std::string, uint64_t> starts;
    const std::regex re("Line ([0-9]+) of \"([^\"]+)\" starts at address 0x([0-9a-f]+) <([A-Za-z_]+)>");
    for (std::sregex_iterator it(answer.begin(), answer.end(), re), end; it != end; ++it)
        starts[(*it)[4]] = std::stoull((*it)[3], nullptr, 16);
    for (size_t k = 0; k < functions.size(); ++k) {
        SCOPED_TRACE(functions[k]);
        const GdbBreak& g = gdb[lines.size() + k];
        // After the prologue: a source breakpoint on the line gdb names.
        const uint32_t body = m.AddBreakpoint(source(fullName(g.file), g.line));
        ASSERT_NE(body, BreakpointManager::kNone);
        EXPECT_EQ(m.GetBreakpoint(body)->address.location.addr, g.address);
        // The function's own entry, as running to a function sets it: the line of its start.
        const int64_t index = engine.debugInfoDB->functionInfo->FindFunctionIndex(functions[k]);
        ASSERT_GE(index, 0);
        const uint64_t entry = engine.debugInfoDB->functionInfo->GetFunction(static_cast<uint64_t>(index))->GetStart();
        const DebugInfoDB::LineInfo* at = table->GetLineInfoForAddress(entry);
        ASSERT_NE(at, nullptr);
        const uint32_t head = m.AddBreakpoint(source(table->GetSourceFileName(at->file), at->line));
        ASSERT_NE(head, BreakpointManager::kNone);
        ASSERT_TRUE(starts.count(functions[k])) << answer;
        EXPECT_EQ(m.GetBreakpoint(head)->address.location.addr, starts[functions[k]]);
    }

    // Every physical breakpoint is on the target, and deleting every row leaves none there.
    EXPECT_EQ(BreakpointManager::GetAllTargetBreakpoints(&guard).size(), m.PhysicalBreakpoints().size());
    m.DeleteBreakpointsOfType(BPT_TYPE_ALL);
    EXPECT_TRUE(BreakpointManager::GetAllTargetBreakpoints(&guard).empty());
    engine.SetZumo(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Compilers, SourceBreakpointTest,
                         testing::Values(Build{"gcc", "gcc"}, Build{"clang", "clang-14"}),
                         [](const testing::TestParamInfo<Build>& p) { return std::string(p.param.name); });

} // namespace
