// The local and global variables windows over a host program stopped in a recursion, read by
// the engine from a core file of that moment, against gdb's "info args", "info locals" and
// "print" on the same core: names and values per frame, a structure opened into its members
// and kept open and selected across refreshes, an edited value written to the target, a
// breakpoint on a variable in memory, and the copy text the watch view reads back as rows that
// follow the selected frame. The register window's rows against gdb's "info registers" there.
#include "GUI/utils/best_signal_receiver.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/string_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/register_view.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/variables.h"
#include "ZumoTools/Vistrel/GUI/variable_watch_element.h"
#include "ZumoTools/Vistrel/GUI/variables_window.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "debug/zumo/zumo_base.h"
#include "tests/debugger/context_menu_pick.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/quiet_frame.h"
#include "tests/debugger/dwarf/core_file_target.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QTest>
#include <QLineEdit>
#include <QMenu>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Called as walk(2), the program reaches the marked line first at depth 0, because the deeper
// calls are still waiting inside the if. The stop so has three walk frames with distinct values:
// mine is 1, 11 and 21 and local.a is 11, 12 and 13 for frames 0, 1 and 2. The variable r exists
// just in frames 1 and 2, whose pc lies in the inner block.
const char kProgram[] = R"(struct pair { int a; short b[2]; };
struct pair g_pair = {11, {22, -33}};
int g_count = 4;
volatile int sink;

__attribute__((noinline)) int walk(int depth, struct pair *p)
{
  int mine = depth * 10 + 1;
  struct pair local = *p;
  int arr[3] = {depth, depth + 1, depth + 2};
  local.a += depth;
  if (depth > 0) {
    int r = walk(depth - 1, p);
    sink += r;
    return r + mine;
  }
  sink = mine + local.a + arr[1]; /* stop here */
  return sink;
}

int main(void)
{
  return walk(2, &g_pair) & 1;
}
)";

// "name = value" lines of gdb's answers, by frame (-1: the globals printed).
std::map<int, std::map<std::string, std::string>> GdbFrames(const std::string& output)
{
    // The parser keys on the marks that the gdb script echoes before each section, so the marks
    // written in SetUpTestSuite and the patterns here have to change together.
    std::map<int, std::map<std::string, std::string>> frames;
    // -2 stands for "no section yet": breakpoint and startup messages before the first mark match
    // neither the frame >= 0 nor the frame == -1 branches and are dropped.
    int frame = -2;
    std::istringstream in(output);
    std::string line;
    // The assignment pattern is anchored to the start of the line, so gdb's frame headers ("#1
    // ...") and source lines with a leading line number are not taken for variables. A print
    // answer has the form "$1 = 4" and carries no name, which is why it needs a pattern of its
    // own.
    const std::regex frameMark("^=== frame (-?[0-9]+)$"), assignment("^([A-Za-z_][A-Za-z_0-9]*) = (.*)$"),
        printed("^\\$[0-9]+ = (.*)$");
    std::smatch m;
    // Remembers the expression announced by the last "=== print" mark until its answer arrives:
    // "=== print g_count" followed by "$1 = 4" is stored as frames[-1]["g_count"] = "4".
    std::string lastGlobal;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, frameMark)) {
            frame = std::stoi(m[1]);
        } else if (frame >= 0 && std::regex_match(line, m, assignment)) {
            frames[frame][m[1]] = m[2];
        } else if (frame == -1 && line.rfind("=== print ", 0) == 0) {
            // Ten is the length of "=== print ", so the key is the whole expression, dots and
            // brackets included, as in "g_pair.b[1]".
            lastGlobal = line.substr(10);
        } else if (frame == -1 && std::regex_match(line, m, printed)) {
            frames[-1][lastGlobal] = m[1];
        }
    }
    return frames;
}

// The decimal of a value text "0x0000000b (11) ", or the text itself.
std::string Decimal(const QString& text)
{
    // The whole text has to match, and the number must stand alone in parentheses. Text without
    // such a number comes back unchanged, so a failed comparison shows what the window really
    // displayed.
    static const std::regex number(".*\\((-?[0-9]+)\\).*");
    std::smatch m;
    const std::string t = text.toStdString();
    return std::regex_match(t, m, number) ? m[1].str() : t;
}

// Text for failure messages: the names of a row's direct children, as in "[a][b]". A null row
// gives an empty string, so it can be streamed when a lookup has failed.
std::string ChildNames(QTreeWidgetItem* row)
{
    // The null test sits in the loop condition, ahead of childCount(), so that a missing row is
    // never dereferenced.
    std::string names;
    for (int i = 0; row && i < row->childCount(); ++i)
        names += "[" + row->child(i)->text(0).toStdString() + "]";
    return names;
}

// Shares one build, one core file and one gdb transcript between the cases, while each case gets
// its own target, engine and interface. A case that writes to memory or registers changes its own
// loaded copy, so the expected values in gdb stay valid for the others.
class VariablesWindowTest : public testing::Test
{
protected:
    // The program is built, run to its stop and dumped once for all the cases.
    static void SetUpTestSuite()
    {
        dir = new ScratchDir;
        const std::string source = dir->File("walk.c", kProgram);
        int status = 0;
        // Without optimisation the variables keep their places in the stack frame, which the edit
        // and breakpoint cases rely on. With -no-pie the addresses in the executable are the
        // run-time ones, so debug information loaded from the file fits the core without
        // relocation.
        buildLog = debugger_test::Run("cd '" + dir->Path() + "' && gcc -O0 -gdwarf-3 -gstrict-dwarf "
                                      "-fno-asynchronous-unwind-tables -no-pie walk.c -o walk 2>&1",
                                      &status);
        // Returning early leaves no walk.core behind. The check in SetUp then fails for every case
        // and prints buildLog, which is where the compiler's message is seen.
        if (status != 0)
            return;
        // Finding the line by its marker keeps the breakpoint right when lines are added to
        // kProgram. As the text stands grep answers 17, giving "break walk.c:17".
        const std::string stopLine = StringTrim(debugger_test::Run("grep -n 'stop here' '" + source + "' | cut -d: -f1"));
        // The core is written before anything is queried and the process is not resumed
        // afterwards, so gdb's answers and the core describe the same moment.
        std::string script = "break walk.c:" + stopLine + "\nrun\ngcore walk.core\n";
        // The doubled backslash reaches gdb as \n and makes echo end its line; the plain newline
        // after it ends the command. Without the former, the next answer would be glued to the
        // mark and GdbFrames would miss it.
        for (int f = 0; f < 3; ++f)
            script += "echo === frame " + std::to_string(f) + "\\n\nframe " + std::to_string(f) +
                      "\ninfo args\ninfo locals\n";
        // Frame 0 is selected again first: the loop above ends in frame 2, where gdb would show
        // the registers as unwound for that caller instead of those of the stop.
        script += "echo === registers\\n\nframe 0\ninfo registers\n";
        // This mark both switches GdbFrames to the globals and ends the register section that
        // GdbRegisters reads, so it has to follow the registers directly.
        script += "echo === frame -1\\n\n";
        for (const char* g : {"g_count", "g_pair.a", "g_pair.b[1]"})
            script += std::string("echo === print ") + g + "\\n\nprint " + g + "\n";
        script += "kill\n";
        dir->File("commands.gdb", script);
        // -nx keeps a user's gdb start-up files from altering the output format, and running
        // inside the scratch directory puts walk.core where SetUp looks for it.
        gdbAnswer = debugger_test::Run("cd '" + dir->Path() + "' && gdb -nx -batch -x commands.gdb ./walk 2>&1");
        gdb = GdbFrames(gdbAnswer);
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
        // A fatal failure here makes gtest skip the test body, so the cases can use target, engine
        // and view without checking them again.
        ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(dir->Path() + "/walk.core"))) << buildLog << gdbAnswer;
        std::string error;
        ASSERT_TRUE(target.Load(dir->Path() + "/walk.core", &error)) << error;
        // Adds the memory and register kinds to the breakpoints this target says it handles,
        // keeping the flags already set. The cases check how breakpoints are recorded and found; a
        // core file cannot run into one.
        static_cast<mn::ZumoBase&>(target.adapter()).features().handledBreakpoints |=
            rezoza::ZUMO_TARGET_FEATURE_BPT_MEMORY | rezoza::ZUMO_TARGET_FEATURE_BPT_REGISTER;
        // The order matters: the core is loaded before the engine is bound to its adapter, and the
        // debug information of the same executable is in place before a window reads variables
        // through view.
        engine = dwarf_test::BindEngine(&target.adapter());
        dwarf_test::LoadDebugInfo(*engine, dir->Path() + "/walk");
        view = engine->CreateInterface();
    }
    void TearDown() override
    {
        // The widgets go before the engine because they were given view, which came from it. The
        // frame also goes before the directory that held its settings.
        frame.reset();
        frameConfig.reset();
        locals.reset();
        globals.reset();
        engine.reset();
    }
    // Maps the text of column 0 to its row; of two rows with the same text the later one wins. The
    // pointers are good just until the window rebuilds its rows, so the cases call this again
    // after a refresh or an edit.
    static std::map<std::string, QTreeWidgetItem*> TopRows(QTreeWidget* w)
    {
        std::map<std::string, QTreeWidgetItem*> rows;
        for (int i = 0; i < w->topLevelItemCount(); ++i)
            rows[w->topLevelItem(i)->text(0).toStdString()] = w->topLevelItem(i);
        return rows;
    }
    // Looks among the direct children that exist at the moment, so a structure has to be opened
    // before its members are found. Returns null for a null row or an unknown name, which lets
    // calls be nested.
    static QTreeWidgetItem* Child(QTreeWidgetItem* row, const std::string& name)
    {
        for (int i = 0; row && i < row->childCount(); ++i)
            if (row->child(i)->text(0).toStdString() == name)
                return row->child(i);
        return nullptr;
    }
    // A main window (its settings in a scratch folder) with a Local Variables window over the
    // stop; null when the main window makes none.
    VariablesWindow* OpenLocalsInFrame()
    {
        frameConfig.reset(new ScratchDir);
        // Has to be set before the frame is created, so that it finds the scratch folder and not
        // the settings of the user running the tests.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(frameConfig->Path()));
        frame = debugger_test::QuietFrame();
        auto* window = qobject_cast<VariablesWindow*>(frame->CreateWindowByType("LocalVariablesWindow"));
        if (window) {
            window->SetDebugEngine(view);
            window->SlotUpdate();
        }
        return window;
    }
    // The pc of each frame of the stop, innermost first.
    std::vector<uint64_t> FramePcs()
    {
        std::vector<uint64_t> pcs;
        for (const CallStackFrame& f : view->GetCallStack())
            pcs.push_back(f.pc);
        return pcs;
    }

    static ScratchDir* dir;
    static std::string buildLog, gdbAnswer;
    static std::map<int, std::map<std::string, std::string>> gdb;
    // Members are destroyed in reverse order. Being declared first, the application outlives the
    // widgets below it, and target outlives the engine bound to its adapter.
    TestApplication app{true};
    kt_test::CoreFileTarget target;
    std::unique_ptr<DebugEngine> engine;
    // A plain pointer obtained from engine. A case that replaces engine must fetch view again
    // before it makes a window.
    DebugEngineInterface* view = nullptr;
    std::unique_ptr<VariablesWindow> locals, globals;
    std::unique_ptr<ScratchDir> frameConfig;
    std::unique_ptr<OrielFrame> frame;
};

ScratchDir* VariablesWindowTest::dir = nullptr;
std::string VariablesWindowTest::buildLog, VariablesWindowTest::gdbAnswer;
std::map<int, std::map<std::string, std::string>> VariablesWindowTest::gdb;

TEST_F(VariablesWindowTest, RowsOfEveryFrameEqualGdb)
{
    locals.reset(new LocalVariablesWindow);
    locals->SetDebugEngine(view);
    EXPECT_EQ(locals->objectName(), "LocalVariablesWindow");
    EXPECT_EQ(locals->headerItem()->text(0), "Local Variable/Parameter");
    const std::vector<uint64_t> pcs = FramePcs();
    ASSERT_GE(pcs.size(), 3u);
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // Moving the engine to another frame is one step and telling the window is another: the
        // case calls the window's slot itself, and reads the rows after that.
        view->SetCallStackLevel(pcs[static_cast<size_t>(f)], static_cast<uint32_t>(f));
        locals->SlotCallStackLevelChanged();
        EXPECT_EQ(locals->Context(), "walk");
        const auto rows = TopRows(locals.get());
        const auto& theirs = gdb[f];
        // gdb's lines include the two printed members; every argument and local is a row.
        for (const char* name : {"depth", "p", "mine", "local", "arr"}) {
            ASSERT_TRUE(rows.count(name)) << name << "\n" << gdbAnswer;
            ASSERT_TRUE(theirs.count(name)) << name << "\n" << gdbAnswer;
        }
        // r must be listed exactly where gdb lists it: in frames 1 and 2, which wait inside the
        // if, and not in frame 0. This covers variables of an inner block without fixing the frame
        // numbers here.
        EXPECT_EQ(rows.count("r"), theirs.count("r"));
        for (const char* scalar : {"depth", "mine"}) {
            // Column 2 shows hexadecimal with the decimal in parentheses while gdb prints the
            // decimal alone, so Decimal brings both to one form. For mine the three frames give 1,
            // 11 and 21.
            EXPECT_EQ(Decimal(rows.at(scalar)->text(2)), theirs.at(scalar)) << scalar;
            EXPECT_EQ(rows.at(scalar)->text(1), "int");
        }
        // The structure opens into its members, with gdb's values.
        QTreeWidgetItem* local = rows.at("local");
        auto* localRow = dynamic_cast<VariablesListItem*>(local);
        ASSERT_NE(localRow, nullptr);
        localRow->Open(true);
        ASSERT_NE(Child(local, "a"), nullptr) << ChildNames(local);
        ASSERT_NE(Child(local, "b"), nullptr) << ChildNames(local);
        dynamic_cast<VariablesListItem*>(Child(local, "b"))->Open(true);
        ASSERT_EQ(Child(local, "b")->childCount(), 2) << ChildNames(Child(local, "b"));
        QTreeWidgetItem* b = Child(local, "b");
        // Rebuilds gdb's one-line form from the separate member rows. In frame 2 this is "{a = 13,
        // b = {22, -33}}": 11 from g_pair plus the depth of 2, and the array as copied.
        EXPECT_EQ("{a = " + Decimal(Child(local, "a")->text(2)) + ", b = {" + Decimal(b->child(0)->text(2)) + ", " +
                      Decimal(b->child(1)->text(2)) + "}}",
                  theirs.at("local"));
    }
}

TEST_F(VariablesWindowTest, OpenAndSelectedRowsAreKeptAcrossRefreshes)
{
    locals.reset(new LocalVariablesWindow);
    locals->SetDebugEngine(view);
    auto rows = TopRows(locals.get());
    ASSERT_TRUE(rows.count("local"));
    dynamic_cast<VariablesListItem*>(rows.at("local"))->Open(true);
    QTreeWidgetItem* a = Child(rows.at("local"), "a");
    ASSERT_NE(a, nullptr);
    a->setSelected(true);
    const std::string mineValue = rows.at("mine")->text(2).toStdString();
    // With this on, the refreshed row carries "prv:" as a second line in its name, so the row is
    // looked up below as "mine\nprv:" and no longer as "mine".
    dynamic_cast<VariablesListItem*>(rows.at("mine"))->SetShowPreviousValue(true);

    locals->SlotUpdate();
    rows = TopRows(locals.get());
    ASSERT_TRUE(rows.count("local"));
    EXPECT_TRUE(rows.at("local")->isExpanded());
    ASSERT_NE(Child(rows.at("local"), "a"), nullptr);
    EXPECT_TRUE(Child(rows.at("local"), "a")->isSelected());
    ASSERT_TRUE(rows.count("mine\nprv:")) << "previous values kept";
    // The program has not moved since the window first read it: no previous value yet.
    EXPECT_EQ(rows.at("mine\nprv:")->text(2).toStdString(), mineValue + "\n");
    auto* mine = dynamic_cast<VariablesListItem*>(rows.at("mine\nprv:"));
    // The colour passed in comes back when the value has not changed. The watch case below shows
    // the other outcome, red after a change.
    EXPECT_EQ(mine->GetItemColor(2, QColor(Qt::black)), QColor(Qt::black));

    // Frame 1 of the same function keeps the same keys, so the structure is open there too.
    const std::vector<uint64_t> pcs = FramePcs();
    view->SetCallStackLevel(pcs[1], 1);
    locals->SlotCallStackLevelChanged();
    rows = TopRows(locals.get());
    ASSERT_TRUE(rows.count("local"));
    EXPECT_TRUE(rows.at("local")->isExpanded());
}

TEST_F(VariablesWindowTest, EditsReachTheTargetAndBadTextWritesNothing)
{
    // A target whose memory takes writes, over the same core.
    kt_test::CoreFileTarget writable;
    writable.writable = true;
    std::string error;
    ASSERT_TRUE(writable.Load(dir->Path() + "/walk.core", &error)) << error;
    // Assigning engine destroys the one made in SetUp, so the debug information is loaded and view
    // fetched anew for the writable target.
    engine = dwarf_test::BindEngine(&writable.adapter());
    dwarf_test::LoadDebugInfo(*engine, dir->Path() + "/walk");
    view = engine->CreateInterface();
    locals.reset(new LocalVariablesWindow);
    locals->SetDebugEngine(view);
    locals->show();
    auto rows = TopRows(locals.get());
    auto* mine = dynamic_cast<VariablesListItem*>(rows.at("mine"));
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->IsColumnEditable(2));
    EXPECT_FALSE(mine->IsColumnEditable(1));
    EXPECT_FALSE(dynamic_cast<VariablesListItem*>(rows.at("local"))->IsColumnEditable(2)); // a structure
    uint32_t space = 0, size = 0;
    uint64_t address = 0;
    mine->GetMemoryLocation(&space, &address, &size);
    // The bytes of the variable in the target's memory.
    auto targetValue = [&]() -> int64_t {
        for (const auto& s : writable.segments)
            if (address >= s.address && address + 4 <= s.address + s.bytes.size()) {
                int32_t v = 0;
                std::memcpy(&v, s.bytes.data() + (address - s.address), 4);
                return v;
            }
        return -1;
    };
    ASSERT_EQ(std::to_string(targetValue()), gdb[0].at("mine"));

    // CreateEditWidget is given a column and no row, so the row to be edited is made the current
    // one first.
    locals->setCurrentItem(mine);
    locals->CreateEditWidget(2);
    QWidget* box = locals->itemWidget(mine, 2);
    auto* line = box ? box->findChild<QLineEdit*>() : nullptr;
    ASSERT_NE(line, nullptr);
    // The edit starts from the value in a form the parser takes back.
    EXPECT_EQ(std::to_string(std::stoll(line->text().toStdString(), nullptr, 0)), gdb[0].at("mine"))
        << line->text().toStdString();
    line->setText("-1234");
    locals->OkEdit(); // the views are read again: the rows are new
    EXPECT_EQ(targetValue(), -1234);
    rows = TopRows(locals.get());
    EXPECT_EQ(Decimal(rows.at("mine")->text(2)), "-1234");

    // As the user confirms it: Return writes the typed value, Escape drops it.
    for (const auto& key : {std::make_pair(Qt::Key_Return, "77"), std::make_pair(Qt::Key_Escape, "55"),
                            std::make_pair(Qt::Key_Enter, "-9")}) {
        // Looked up afresh on each pass, because a confirmed edit rebuilds the rows and leaves the
        // previous pointer stale.
        mine = dynamic_cast<VariablesListItem*>(TopRows(locals.get()).at("mine"));
        locals->setCurrentItem(mine);
        locals->CreateEditWidget(2);
        box = locals->itemWidget(mine, 2);
        line = box ? box->findChild<QLineEdit*>() : nullptr;
        ASSERT_NE(line, nullptr);
        line->setText(key.second);
        QTest::keyClick(line, key.first);
        EXPECT_EQ(targetValue(), key.first == Qt::Key_Escape ? 77 : std::stoll(key.second)) << key.second;
    }
    rows = TopRows(locals.get());
    EXPECT_EQ(Decimal(rows.at("mine")->text(2)), "-9");

    mine = dynamic_cast<VariablesListItem*>(rows.at("mine"));
    // Both refusals are checked twice, by the return value and by the target's memory: text that
    // is no number, and a valid number aimed at the type column.
    EXPECT_FALSE(mine->WriteValue(2, "twelve"));
    EXPECT_EQ(targetValue(), -9);
    EXPECT_FALSE(mine->WriteValue(1, "7"));
    EXPECT_EQ(targetValue(), -9);
}

TEST_F(VariablesWindowTest, DoubleClickSetsAMemoryBreakpointNamedByTheKeyThatTheWindowShows)
{
    locals.reset(new LocalVariablesWindow);
    locals->SetDebugEngine(view);
    BreakpointManager* manager = engine->GetBreakpointManager();
    auto* mine = dynamic_cast<VariablesListItem*>(TopRows(locals.get()).at("mine"));
    ASSERT_TRUE(mine->CanHaveBreakpoint());
    EXPECT_FALSE(dynamic_cast<VariablesListItem*>(TopRows(locals.get()).at("local"))->CanHaveBreakpoint());
    ASSERT_TRUE(mine->HasMemoryLocation());
    uint32_t space = 99, size = 0;
    uint64_t address = 0;
    mine->GetMemoryLocation(&space, &address, &size);
    EXPECT_EQ(size, 4u);

    locals->SlotDoubleClicked(mine, 2); // the value column: no breakpoint
    EXPECT_TRUE(manager->FindMemoryBreakpoints(space, address).empty());
    locals->SlotDoubleClicked(mine, 0);
    // address + 3 is the last byte of the four-byte int. Finding the breakpoint from there shows
    // that the lookup covers the whole range and not just the start address.
    const std::vector<uint32_t> rows = manager->FindMemoryBreakpoints(space, address + 3);
    ASSERT_EQ(rows.size(), 1u);
    const Breakpoint* bp = manager->GetBreakpoint(rows[0]);
    EXPECT_EQ(bp->address.location.addr, address);
    EXPECT_EQ(bp->sizeOfAddressRange, 4u);
    EXPECT_EQ(bp->triggerType, 4u);
    // The name is the window's context, here the function, followed by the variable.
    // SlotShowBreakpoint depends on such names to find the row again, also for the member
    // "walk.local.a" below.
    EXPECT_EQ(bp->variableName, "walk.mine");
    EXPECT_EQ(bp->originWidgetClass, "LocalVariablesWindow");
    // The rebuilt row finds it; a second double click removes it.
    locals->SlotUpdate();
    mine = dynamic_cast<VariablesListItem*>(TopRows(locals.get()).at("mine"));
    EXPECT_TRUE(mine->HasBreakpoints(manager));
    // A breakpoint on a member, named by its path: the local window opens down to it; the
    // global window does not bid for it.
    QTreeWidgetItem* localRow = TopRows(locals.get()).at("local");
    uint32_t memberSpace = 0, memberSize = 0;
    uint64_t memberAddress = 0;
    dynamic_cast<VariablesListItem*>(localRow)->Open(true);
    auto* member = dynamic_cast<VariablesListItem*>(Child(localRow, "a"));
    ASSERT_NE(member, nullptr);
    member->GetMemoryLocation(&memberSpace, &memberAddress, &memberSize);
    locals->SlotDoubleClicked(member, 0);
    const std::vector<uint32_t> onMember = manager->FindMemoryBreakpoints(memberSpace, memberAddress);
    ASSERT_EQ(onMember.size(), 1u);
    EXPECT_EQ(manager->GetBreakpoint(onMember[0])->variableName, "walk.local.a");
    locals->SlotDoubleClicked(localRow, 1); // closed again
    // The refresh must keep the structure closed. Otherwise the later check that showing the
    // breakpoint opens it would pass without any work being done.
    locals->SlotUpdate();
    ASSERT_FALSE(TopRows(locals.get()).at("local")->isExpanded());
    globals.reset(new GlobalVariablesWindow);
    globals->SetDebugEngine(view);
    // Showing a breakpoint takes two rounds over the same windows. In the first a window that can
    // show it enters itself with a priority; in the second the one entered in receiver acts.
    BestSignalReceiver receiver;
    globals->SlotShowBreakpoint(receiver, onMember[0]);
    EXPECT_EQ(receiver.receiver, nullptr);
    locals->SlotShowBreakpoint(receiver, onMember[0]);
    EXPECT_EQ(receiver.receiver, locals.get());
    EXPECT_EQ(receiver.priority, 50);
    // In this round both windows are called again, the globals included, and the one chosen before
    // has to open local and make its member a the current row.
    receiver.round = 1;
    globals->SlotShowBreakpoint(receiver, onMember[0]);
    locals->SlotShowBreakpoint(receiver, onMember[0]);
    QTreeWidgetItem* reopened = TopRows(locals.get()).at("local");
    EXPECT_TRUE(reopened->isExpanded());
    EXPECT_EQ(locals->currentItem(), Child(reopened, "a"));

    locals->SlotDoubleClicked(TopRows(locals.get()).at("mine"), 0);
    EXPECT_TRUE(manager->FindMemoryBreakpoints(space, address).empty());
}

TEST_F(VariablesWindowTest, GlobalsEqualGdbAndCopyAsWatchBlocks)
{
    // The engine lists the globals of the compilation units read so far: with nothing read yet
    // the window shows the engine's note as a row of its own.
    globals.reset(new GlobalVariablesWindow);
    globals->SetDebugEngine(view);
    ASSERT_EQ(globals->topLevelItemCount(), 1);
    EXPECT_EQ(globals->topLevelItem(0)->text(0), "");
    EXPECT_TRUE(globals->topLevelItem(0)->text(2).startsWith("(only displaying global variables"));
    EXPECT_FALSE(dynamic_cast<VariablesListItem*>(globals->topLevelItem(0))->CanHaveBreakpoint());
    // The locals of the stop read the unit in.
    locals.reset(new LocalVariablesWindow);
    locals->SetDebugEngine(view);
    // The globals window has to be refreshed by hand: the unit was read in on behalf of the other
    // window, after this one had filled its rows.
    globals->SlotUpdate();
    EXPECT_EQ(globals->Context(), "(global)");
    auto rows = TopRows(globals.get());
    std::string names;
    for (const auto& r : rows)
        names += "[" + r.first + "]";
    ASSERT_TRUE(rows.count("g_count") && rows.count("g_pair")) << names;
    EXPECT_EQ(Decimal(rows.at("g_count")->text(2)), gdb[-1].at("g_count"));
    dynamic_cast<VariablesListItem*>(rows.at("g_pair"))->Open(true);
    ASSERT_NE(Child(rows.at("g_pair"), "a"), nullptr) << ChildNames(rows.at("g_pair"));
    EXPECT_EQ(Decimal(Child(rows.at("g_pair"), "a")->text(2)), gdb[-1].at("g_pair.a"));
    QTreeWidgetItem* b = Child(rows.at("g_pair"), "b");
    ASSERT_NE(b, nullptr);
    dynamic_cast<VariablesListItem*>(b)->Open(true);
    ASSERT_EQ(b->childCount(), 2);
    EXPECT_EQ(Decimal(b->child(1)->text(2)), gdb[-1].at("g_pair.b[1]"));

    EXPECT_EQ(globals->CopyText(), QString());
    rows.at("g_pair")->setSelected(true);
    rows.at("g_count")->setSelected(true);
    // The order in which the engine lists the globals is left open, so the expected order is taken
    // from the rows. It is the row order that counts, not the order in which the two were
    // selected.
    const std::string first = globals->indexOfTopLevelItem(rows.at("g_pair")) <
                                      globals->indexOfTopLevelItem(rows.at("g_count"))
                                  ? "g_pair"
                                  : "g_count";
    const std::string second = first == "g_pair" ? "g_count" : "g_pair";
    EXPECT_EQ(globals->CopyText().toStdString(),
              "VariableItem \"Variable Item\"\n(\nvarName = \"" + first + "\";\nisGlobal = 1;\n);\n" +
                  "VariableItem \"Variable Item\"\n(\nvarName = \"" + second + "\";\nisGlobal = 1;\n);\n");
    // Not the active widget of a main window: nothing is copied.
    EXPECT_FALSE(globals->SlotCopy());
}

// In a main window, the copy key of the active variables window copies its selected rows as the
// menu entry does.
TEST_F(VariablesWindowTest, TheCopyKeyOfTheActiveWindowCopiesTheSelectedRows)
{
    VariablesWindow* window = OpenLocalsInFrame();
    ASSERT_NE(window, nullptr);
    ASSERT_GE(window->topLevelItemCount(), 2);
    window->topLevelItem(0)->setSelected(true);
    window->topLevelItem(1)->setSelected(true);
    // NoUpdate moves the current item without touching the selection; the usual form of the call
    // could reduce the two selected rows to one.
    window->setCurrentItem(window->topLevelItem(1), 2, QItemSelectionModel::NoUpdate);
    ASSERT_EQ(window->CopyText().count("VariableItem"), 2) << window->CopyText().toStdString();
    // A known text in the clipboard makes the check fail if the key does nothing, instead of
    // passing on something left there earlier.
    QApplication::clipboard()->setText("before");
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), window->CopyText());
    frame.reset();
}


TEST_F(VariablesWindowTest, TheContextMenuOffersTheVariableEntriesAndActsOnTheClickedRows)
{
    VariablesWindow* window = OpenLocalsInFrame();
    ASSERT_NE(window, nullptr);
    frame->resize(900, 700);
    frame->show();
    // The menu is later opened by position, so the frame has to be on screen and laid out. The
    // wait is limited to the time the test program has left.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get(), kt_test::ProgramBoundLeftMs()));
    // The actions are looked up by name in the main window and not in the menu. Their enabled
    // state is therefore shared, and is set anew by PrepareContextActions for each case.
    auto action = [this](const char* name) { return frame->findChild<QAction*>(name); };

    QMenu* popup = window->GetPopupMenu(nullptr);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), "ctxMenuVariablesWindow");
    EXPECT_EQ(debugger_test::MenuEntries(popup),
              "actionContextCopyToClipboard actionContextCopyToWatch - actionContextBreakpoint "
              "actionContextBreakpointEnable actionContextBreakpointProp actionContextValueEdit "
              "actionContextShowMemory - actionContextShowPreviousValues - actionContextSelectAll - "
              "actionContextLoadModule");

    auto rows = TopRows(window);
    ASSERT_TRUE(rows.count("mine") && rows.count("local"));
    dynamic_cast<VariablesListItem*>(rows.at("local"))->Open(true);
    QTreeWidgetItem* member = Child(rows.at("local"), "a");
    ASSERT_NE(member, nullptr);
    auto selectOnly = [window](QTreeWidgetItem* row) {
        window->clearSelection();
        if (row) {
            row->setSelected(true);
            window->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
        }
    };
    // What each kind of row should enable. A member can be edited, watched by a breakpoint and
    // shown in memory like a variable, but is not offered for copying, while the copy entries stay
    // enabled with no row at all.
    struct Case {
        const char* what;
        QTreeWidgetItem* row;
        bool copy, breakpoint, edit, memory, previous;
    } cases[] = {
        {"no row", nullptr, true, false, false, false, false},
        {"variable in memory", rows.at("mine"), true, true, true, true, true},
        {"structure member", member, false, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        selectOnly(c.row);
        window->PrepareContextActions(c.row);
        EXPECT_EQ(frame->GetActiveWidget(), window);
        EXPECT_EQ(action("actionContextCopyToClipboard")->isEnabled(), c.copy);
        EXPECT_EQ(action("actionContextCopyToWatch")->isEnabled(), c.copy);
        EXPECT_EQ(action("actionContextBreakpoint")->isEnabled(), c.breakpoint);
        EXPECT_EQ(action("actionContextValueEdit")->isEnabled(), c.edit);
        EXPECT_EQ(action("actionContextShowMemory")->isEnabled(), c.memory);
        EXPECT_EQ(action("actionContextShowPreviousValues")->isEnabled(), c.previous);
        // Undoes the connections of this case, so that the next PrepareContextActions starts
        // without them and an action does not stay bound to the window.
        window->DisconnectContextActions();
    }

    // Through the real menu: Edit Value opens the editor on the value column.
    rows = TopRows(window);
    QTreeWidgetItem* mine = rows.at("mine");
    // visualItemRect answers in viewport coordinates, which is why the menu is requested on
    // window->viewport() and not on the window.
    auto at = [window](QTreeWidgetItem* row) { return window->visualItemRect(row).center(); };
    selectOnly(mine);
    debugger_test::MenuShown shown = debugger_test::PickFromContextMenu(window->viewport(), at(mine), "actionContextValueEdit");
    ASSERT_TRUE(shown.count("actionContextValueEdit"));
    EXPECT_EQ(window->EditItem(), mine);
    window->DeleteEditWidget();

    // Add to Watch opens a watch view, which pastes the variable.
    rows = TopRows(window);
    mine = rows.at("mine");
    selectOnly(mine);
    debugger_test::PickFromContextMenu(window->viewport(), at(mine), "actionContextCopyToWatch");
    WatchView* watch = debugger_test::OpenedWatchView(frame.get(), view);
    ASSERT_NE(watch, nullptr);
    // One row for the pasted variable and one further row after it; pasting three variables below
    // gives four rows in the same way.
    ASSERT_EQ(watch->topLevelItemCount(), 2);
    EXPECT_EQ(watch->topLevelItem(0)->text(0), "mine");
    // The menu closed: Add to Watch and Edit Value no longer reach the window.
    action("actionContextCopyToWatch")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(watch->topLevelItemCount(), 2);
    // Enabled by hand so that a disabled action cannot be the reason why no editor opens. What is
    // checked is that the window is no longer connected.
    action("actionContextValueEdit")->setEnabled(true);
    action("actionContextValueEdit")->trigger();
    EXPECT_EQ(window->EditItem(), nullptr);
    frame.reset();
}

TEST_F(VariablesWindowTest, CopiedVariablesBecomeWatchRowsThatFollowTheFrame)
{
    kt_test::CoreFileTarget writable;
    writable.writable = true;
    std::string error;
    ASSERT_TRUE(writable.Load(dir->Path() + "/walk.core", &error)) << error;
    engine = dwarf_test::BindEngine(&writable.adapter());
    dwarf_test::LoadDebugInfo(*engine, dir->Path() + "/walk");
    view = engine->CreateInterface();
    const std::vector<uint64_t> pcs = FramePcs();
    ASSERT_GE(pcs.size(), 3u);
    // Frame 1 holds r, which the innermost frame lacks.
    view->SetCallStackLevel(pcs[1], 1);
    locals.reset(new LocalVariablesWindow);
    locals->SetDebugEngine(view);
    auto rows = TopRows(locals.get());
    ASSERT_TRUE(rows.count("r") && rows.count("mine") && rows.count("local"));
    for (const char* name : {"mine", "local", "r"})
        rows.at(name)->setSelected(true);

    WatchView watch;
    watch.SetDebugEngine(view);
    watch.show();
    ASSERT_TRUE(watch.InsertText(locals->CopyText(), nullptr));
    ASSERT_EQ(watch.topLevelItemCount(), 4) << locals->CopyText().toStdString();
    // These pointers are used again after watch.SlotUpdate(), so the watch view must keep its row
    // objects over a refresh, unlike the variables window, whose rows are looked up again each
    // time.
    std::map<std::string, ViewItem*> watched;
    for (int i = 0; i < 3; ++i) {
        auto* row = dynamic_cast<ViewItem*>(watch.topLevelItem(i));
        watched[row->text(0).toStdString()] = row;
    }
    ASSERT_EQ(watched.size(), 3u);
    EXPECT_EQ(Decimal(watched.at("mine")->text(1)), gdb[1].at("mine"));
    EXPECT_EQ(Decimal(watched.at("r")->text(1)), gdb[1].at("r"));
    // Variable rows are not dragged and write nothing into the layout.
    EXPECT_EQ(watched.at("mine")->CreateDragObject(), nullptr);
    std::string layout;
    watch.SaveState(layout, 0, false);
    EXPECT_EQ(layout.find("Variable"), std::string::npos) << layout;

    // The structure opens into its members; they stay open across a refresh.
    watched.at("local")->setExpanded(true);
    ASSERT_EQ(watched.at("local")->childCount(), 2);
    EXPECT_EQ(watched.at("local")->child(0)->text(0), "a");
    // Compares gdb's text up to the brace that opens the array. For frame 1 this is "{a = 12, b =
    // {", found by searching for a brace from position 1 on, past the outer one.
    EXPECT_EQ("{a = " + Decimal(watched.at("local")->child(0)->text(1)) + ", b = {" , gdb[1].at("local").substr(0, gdb[1].at("local").find('{', 1) + 1));
    watched.at("local")->child(1)->setExpanded(true);
    ASSERT_EQ(watched.at("local")->child(1)->childCount(), 2);
    watch.SlotUpdate();
    ASSERT_EQ(watched.at("local")->childCount(), 2);
    EXPECT_TRUE(watched.at("local")->child(1)->isExpanded());
    EXPECT_EQ(watched.at("local")->child(1)->childCount(), 2);

    // An edit through the row reaches the target.
    EXPECT_TRUE(watched.at("mine")->WriteText(1, "77"));
    // The row wrote to the target. Dropping the engine's cached data makes the refresh read memory
    // again, so the 77 shown is the stored value.
    engine->InvalidateTargetCaches();
    watch.SlotUpdate();
    EXPECT_EQ(Decimal(watched.at("mine")->text(1)), "77");

    // At the innermost frame r is not there: the row stays and says so; mine is frame 0's.
    view->SetCallStackLevel(pcs[0], 0);
    watch.SlotUpdate();
    EXPECT_EQ(watched.at("r")->text(1), "Variable r is not valid");
    // The watched name is looked up in the selected frame: mine goes from the 77 written in frame
    // 1 to frame 0's own 1, and that difference is what colours the cell red.
    EXPECT_EQ(Decimal(watched.at("mine")->text(1)), gdb[0].at("mine"));
    EXPECT_EQ(watched.at("mine")->GetItemColor(1, QColor(Qt::black)), QColor(Qt::red)); // 77 before

    // A name the frame lacks makes no row.
    EXPECT_TRUE(watch.InsertText("VariableItem \"Variable Item\" ( varName = \"r\"; isGlobal = 0; );", nullptr));
    EXPECT_EQ(watch.topLevelItemCount(), 4);
    EXPECT_TRUE(watch.InsertText("VariableItem \"Variable Item\" ( varName = \"g_count\"; isGlobal = 1; );", nullptr));
    ASSERT_EQ(watch.topLevelItemCount(), 5);
    // Inserted with a null position, the new row comes first, ahead of the rows pasted earlier.
    EXPECT_EQ(Decimal(watch.topLevelItem(0)->text(1)), gdb[-1].at("g_count"));
}

// gdb's "info registers" of the stop: name and hexadecimal value.
std::map<std::string, uint64_t> GdbRegisters(const std::string& output)
{
    std::map<std::string, uint64_t> regs;
    const size_t start = output.find("=== registers");
    if (start == std::string::npos)
        return regs;
    std::istringstream in(output.substr(start));
    std::string line;
    const std::regex row("^([a-z0-9_]+)\\s+0x([0-9a-f]+)\\s.*$");
    std::smatch m;
    // Skips the mark itself, which would otherwise end the loop below at once, since that stops at
    // a line starting with "===".
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("===", 0) != 0)
        if (std::regex_match(line, m, row))
            regs[m[1]] = std::stoull(m[2], nullptr, 16);
    return regs;
}

TEST_F(VariablesWindowTest, RegisterRowsEqualGdbAndEditsReachTheCore)
{
    const auto theirs = GdbRegisters(gdbAnswer);
    ASSERT_GE(theirs.size(), 18u) << gdbAnswer;
    RegisterWindow window;
    window.SetDebugEngine(view);
    ASSERT_EQ(window.Views().size(), 1u);
    RegisterView* core = window.Views()[0];
    size_t compared = 0;
    for (int i = 0; i < core->topLevelItemCount(); ++i) {
        auto* row = dynamic_cast<ViewItem*>(core->topLevelItem(i));
        const std::string name = row->text(0).toStdString();
        if (!theirs.count(name))
            continue;
        // 16 is hexadecimal, 10 unsigned and -10 signed decimal. The last two part when the top
        // bit is set: 0xfffffffffffffffe reads 18446744073709551614 in one and -2 in the other.
        for (int format : {16, 10, -10}) {
            row->SetFormat(format);
            const std::string shown = row->text(1).toStdString();
            const uint64_t expected = theirs.at(name);
            if (format == 16)
                EXPECT_EQ(std::stoull(shown, nullptr, 16), expected) << name << " " << shown;
            else if (format == 10)
                EXPECT_EQ(shown, std::to_string(expected)) << name;
            else
                EXPECT_EQ(shown, std::to_string(static_cast<int64_t>(expected))) << name;
        }
        row->SetFormat(0);
        ++compared;
    }
    // Rows whose name gdb does not list are skipped above, so the count is needed to show that the
    // comparison really covered all the expected registers.
    EXPECT_EQ(compared, 18u); // rax .. r15, rip and eflags
    // An edit of rbx in signed decimal reaches the core's register.
    for (int i = 0; i < core->topLevelItemCount(); ++i) {
        auto* row = dynamic_cast<ViewItem*>(core->topLevelItem(i));
        if (row->text(0) != "rbx")
            continue;
        row->SetFormat(-10);
        EXPECT_TRUE(row->WriteText(1, "-2"));
        // rbx has index 3, as in the DWARF numbering for x86-64. All bits set minus one is
        // 0xfffffffffffffffe, the 64-bit pattern of -2.
        EXPECT_EQ(target.regs[3], ~uint64_t(0) - 1);
        // A valid start is not enough: "0x1g" must be refused as a whole, and the register must
        // still hold -2 and not 1.
        EXPECT_FALSE(row->WriteText(1, "0x1g"));
        EXPECT_EQ(target.regs[3], ~uint64_t(0) - 1);
        row->SetFormat(0);
    }
}

} // namespace
