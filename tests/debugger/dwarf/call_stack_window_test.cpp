// The call stack window over a host program stopped deep in a recursion, read by the engine from
// a core file of that moment, against gdb's "bt" and "frame N" on the same core: levels,
// addresses, functions and source positions row by row; a clicked row selects its level for the
// views and the markers follow; a double click on the marker column toggles the breakpoint of
// the row's source line.
#include "GUI/utils/pixmap_manager.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/call_stack_window.h"
#include "ZumoTools/Vistrel/GUI/core/string_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "debug/zumo/zumo_base.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/core_file_target.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPixmap>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Twelve levels of walk put more than ten rows in the window.
const char kProgram[] = R"(volatile int sink;
__attribute__((noinline)) int leaf(int x)
{
  sink += x; /* stop here */
  return sink;
}
__attribute__((noinline)) int walk(int depth, int x)
{
  if (depth > 0) {
    int r = walk(depth - 1, x + 1);
    return r + 1;
  }
  return leaf(x);
}
int main(void)
{
  return walk(11, 1) & 1;
}
)";

struct GdbFrame {
    int level = -1;
    uint64_t pc = 0;
    std::string function, file;
    uint32_t line = 0;
    uint32_t selectedLine = 0; // the line "frame N" shows
};

// "#3  0x0000000000401176 in walk (depth=2, x=10) at walk.c:10" and "#0  leaf (x=12) at walk.c:4";
// the innermost frame's pc comes from "pc0 0x...", and "frame N" answers "=== frame N" blocks.
std::vector<GdbFrame> ParseGdb(const std::string& output)
{
    std::vector<GdbFrame> frames;
    const std::regex frameLine("^#([0-9]+) +(?:0x([0-9a-f]+) in )?([A-Za-z_][A-Za-z_0-9]*) \\(.*\\) at ([^:]+):([0-9]+)$");
    const std::regex pc0("^pc0 0x([0-9a-f]+)$"), mark("^=== frame ([0-9]+)$"), sourceLine("^([0-9]+)\t.*$");
    std::istringstream in(output);
    std::string line;
    std::smatch m;
    uint64_t innermost = 0;
    int selecting = -1;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, mark)) {
            selecting = std::stoi(m[1]);
        } else if (std::regex_match(line, m, pc0)) {
            innermost = std::stoull(m[1], nullptr, 16);
        } else if (selecting >= 0 && std::regex_match(line, m, sourceLine)) {
            if (selecting < static_cast<int>(frames.size()))
                frames[static_cast<size_t>(selecting)].selectedLine = static_cast<uint32_t>(std::stoul(m[1]));
            selecting = -1;
        } else if (selecting < 0 && std::regex_match(line, m, frameLine)) {
            GdbFrame f;
            f.level = std::stoi(m[1]);
            f.pc = m[2].matched ? std::stoull(m[2], nullptr, 16) : 0;
            f.function = m[3];
            f.file = m[4];
            f.line = static_cast<uint32_t>(std::stoul(m[5]));
            if (f.level == static_cast<int>(frames.size()))
                frames.push_back(f);
        }
    }
    if (!frames.empty())
        frames.front().pc = innermost;
    return frames;
}

class CallStackWindowTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new ScratchDir;
        dir->File("walk.c", kProgram);
        int status = 0;
        buildLog = debugger_test::Run("cd '" + dir->Path() + "' && gcc -O0 -gdwarf-3 -gstrict-dwarf "
                                      "-fno-asynchronous-unwind-tables -no-pie walk.c -o walk 2>&1",
                                      &status);
        if (status != 0)
            return;
        std::string script = "break leaf\nrun\ngcore walk.core\nbt\nprintf \"pc0 0x%lx\\n\", $pc\n";
        for (int f = 0; f < 14; ++f)
            script += "echo === frame " + std::to_string(f) + "\\n\nframe " + std::to_string(f) + "\n";
        script += "kill\n";
        dir->File("commands.gdb", script);
        gdbAnswer = debugger_test::Run("cd '" + dir->Path() + "' && gdb -nx -batch -x commands.gdb ./walk 2>&1");
        gdb = ParseGdb(gdbAnswer);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(dir->Path() + "/walk.core"))) << buildLog << gdbAnswer;
        std::string error;
        ASSERT_TRUE(target.Load(dir->Path() + "/walk.core", &error)) << error;
        static_cast<mn::ZumoBase&>(target.adapter()).features().handledBreakpoints |= rezoza::ZUMO_TARGET_FEATURE_BPT_PROGRAM;
        engine = dwarf_test::BindEngine(&target.adapter());
        dwarf_test::LoadDebugInfo(*engine, dir->Path() + "/walk");
        view = engine->CreateInterface();
        window.reset(new CallStackWindow);
        window->SetDebugEngine(view);
    }
    void TearDown() override
    {
        window.reset();
        engine.reset();
    }
    // The rows in the order the window shows them.
    std::vector<CallStackListItem*> Rows() const
    {
        std::vector<CallStackListItem*> rows;
        for (int i = 0; i < window->topLevelItemCount(); ++i)
            rows.push_back(dynamic_cast<CallStackListItem*>(window->topLevelItem(i)));
        return rows;
    }
    static CallStackListItem* RowOfLevel(const std::vector<CallStackListItem*>& rows, int level)
    {
        for (CallStackListItem* r : rows)
            if (r && !r->IsErrorRow() && r->Level() == level)
                return r;
        return nullptr;
    }
    static qint64 MarkerKey(QTreeWidgetItem* row)
    {
        const QVariant v = row->data(0, Qt::DecorationRole);
        return v.isValid() ? v.value<QPixmap>().cacheKey() : 0;
    }
    static qint64 PixmapKey(int arrow, int mark)
    {
        const QPixmap* p = PixmapManager::GetPixmap(arrow, mark);
        return p ? p->cacheKey() : -1;
    }

    static ScratchDir* dir;
    static std::string buildLog, gdbAnswer;
    static std::vector<GdbFrame> gdb;
    TestApplication app{true};
    kt_test::CoreFileTarget target;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* view = nullptr;
    std::unique_ptr<CallStackWindow> window;
};

ScratchDir* CallStackWindowTest::dir = nullptr;
std::string CallStackWindowTest::buildLog, CallStackWindowTest::gdbAnswer;
std::vector<GdbFrame> CallStackWindowTest::gdb;

TEST_F(CallStackWindowTest, RowsEqualGdbBacktrace)
{
    // leaf, twelve walks, main.
    ASSERT_EQ(gdb.size(), 14u) << gdbAnswer;
    EXPECT_EQ(window->objectName(), "CallStackWindow");
    EXPECT_EQ(window->headerItem()->text(1), "Level");
    EXPECT_EQ(window->headerItem()->text(2), "Address");
    EXPECT_EQ(window->headerItem()->text(3), "Call Stack");
    const std::vector<CallStackListItem*> rows = Rows();
    // gdb stops at main; the engine goes on to main's caller, which has no debug information.
    ASSERT_GE(rows.size(), gdb.size());
    // Sorted by level, descending: the outermost frame first.
    for (size_t i = 0; i + 1 < rows.size(); ++i)
        if (!rows[i]->IsErrorRow() && !rows[i + 1]->IsErrorRow()) {
            EXPECT_GT(rows[i]->Level(), rows[i + 1]->Level());
        }
    const int width = rows.size() > 10 ? 2 : 1;
    for (const GdbFrame& f : gdb) {
        SCOPED_TRACE("frame " + std::to_string(f.level) + " " + f.function);
        CallStackListItem* row = RowOfLevel(rows, f.level);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(1).toStdString(), QString::asprintf("%*d", width, f.level).toStdString());
        EXPECT_EQ(row->Address(), f.pc);
        EXPECT_EQ(row->text(2).toStdString(), QString::asprintf("0x%08llX", (unsigned long long)f.pc).toStdString());
        EXPECT_EQ(QFileInfo(row->File()).fileName().toStdString(), f.file);
        EXPECT_EQ(row->Line(), f.line);
        EXPECT_EQ(row->text(3).toStdString(),
                  f.function + "() at " + row->File().toStdString() + ":" + std::to_string(f.line));
    }
    // Past main: a row without source position.
    CallStackListItem* outer = RowOfLevel(rows, static_cast<int>(gdb.size()));
    ASSERT_NE(outer, nullptr);
    EXPECT_TRUE(outer->File().isEmpty());
    EXPECT_EQ(outer->text(3).toStdString().find(" at "), std::string::npos);
    EXPECT_EQ(rows.front()->text(1), QString::number(rows.front()->Level()).rightJustified(width));
}

TEST_F(CallStackWindowTest, AClickedLevelIsTheViewsFrameAndTheMarkersFollow)
{
    ASSERT_EQ(gdb.size(), 14u) << gdbAnswer;
    std::vector<CallStackListItem*> rows = Rows();
    CallStackListItem* innermost = RowOfLevel(rows, 0);
    ASSERT_NE(innermost, nullptr);
    EXPECT_EQ(MarkerKey(innermost), PixmapKey(1, 0)); // the pc: green arrow
    EXPECT_EQ(innermost->GetBgColor(0, Qt::white), QColor(190, 255, 190));
    int changes = 0;
    QObject::connect(view, &DebugEngineInterface::SignalCallStackLevelChanged, [&changes] { ++changes; });
    for (int level : {3, 1, 12}) {
        SCOPED_TRACE("level " + std::to_string(level));
        CallStackListItem* row = RowOfLevel(rows, level);
        ASSERT_NE(row, nullptr);
        window->SlotClicked(row, 3);
        EXPECT_EQ(view->CallStackLevel(), static_cast<uint32_t>(level));
        EXPECT_EQ(view->PC(), gdb[static_cast<size_t>(level)].pc);
        // What gdb's "frame N" shows is the line of the selected row.
        EXPECT_EQ(row->Line(), gdb[static_cast<size_t>(level)].selectedLine) << gdbAnswer;
        EXPECT_EQ(view->GetFileLineText(view->PC() - (level ? 1 : 0)).toStdString(),
                  row->File().toStdString() + ":" + std::to_string(row->Line()));
        // The white arrow moves to the selected row; the innermost row loses its arrow.
        EXPECT_EQ(MarkerKey(row), PixmapKey(2, 0));
        EXPECT_EQ(MarkerKey(innermost), 0);
        EXPECT_EQ(row->GetBgColor(0, Qt::white), QColor(190, 255, 190));
    }
    EXPECT_EQ(changes, 3);
    window->SlotClicked(innermost, 1);
    EXPECT_EQ(view->CallStackLevel(), 0u);
    EXPECT_EQ(MarkerKey(innermost), PixmapKey(1, 0));
}

TEST_F(CallStackWindowTest, DoubleClickOnTheMarkerColumnTogglesTheLineBreakpoint)
{
    BreakpointManager* m = engine->GetBreakpointManager();
    ASSERT_NE(m, nullptr);
    std::vector<CallStackListItem*> rows = Rows();
    CallStackListItem* row = RowOfLevel(rows, 2);
    ASSERT_NE(row, nullptr);
    const std::string file = row->File().toStdString();
    const uint32_t line = row->Line();
    // Outside the marker column nothing happens.
    window->SlotDoubleClicked(row, 3);
    EXPECT_TRUE(m->FindSourceBreakpoints(file, line).empty());
    window->SlotDoubleClicked(row, 0);
    const std::vector<uint32_t> set = m->FindSourceBreakpoints(file, line);
    ASSERT_EQ(set.size(), 1u);
    const Breakpoint* bp = m->GetBreakpoint(set.front());
    EXPECT_EQ(bp->type, BPT_TYPE_SOURCE);
    EXPECT_EQ(bp->originWidgetClass, "SourceWindow");
    // Every row on that line shows the mark: the recursion returns to it at levels 2 to 11.
    rows = Rows();
    int marked = 0;
    for (CallStackListItem* r : rows)
        if (r && !r->IsErrorRow() && r->File().toStdString() == file && r->Line() == line) {
            ++marked;
            EXPECT_TRUE(r->HasBreakpoints(m));
        }
    EXPECT_GE(marked, 1);
    row = RowOfLevel(rows, 2);
    EXPECT_EQ(MarkerKey(row), PixmapKey(0, 1));
    m->DisablePhysBreakpoint(set.front());
    EXPECT_EQ(MarkerKey(row), PixmapKey(0, 2));
    window->SlotDoubleClicked(row, 0);
    EXPECT_TRUE(m->FindSourceBreakpoints(file, line).empty());
}

} // namespace
