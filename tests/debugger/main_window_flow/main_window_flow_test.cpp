// The main window as its user drives it: our simulator launched through the launch dialog with
// a RISC-V program, a breakpoint, then Run, source steps, an instruction step and an n-step by
// their keys; each stop's pc as the thread window shows it against gdb-multiarch's breakpoint
// and line table and objdump's next instruction; at the end the simulator is killed mid-run
// and the window falls back to no model, its layout kept.
#include "GUI/utils/busy_state.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/connection_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_corvane_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/line_info_db.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_source_editor.h"
#include "ZumoTools/Vistrel/GUI/source_frame.h"
#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"
#include "GUI/utils/launch_application.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/output_window.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/select_targets_dialog.h"
#include "ZumoTools/Vistrel/GUI/thread_window.h"
#include "GUI/utils/file_dir_control.h"
#include "GUI/utils/text_edit_ext.h"
#include "tests/debugger/context_menu_pick.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/main_window_session.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <map>
#include <set>
#include <memory>
#include <regex>
#include <sstream>

namespace {

using debugger_test::ScratchDir;

std::string Gdb(const std::string& elf, const std::string& command)
{
    return debugger_test::Gdb(KT_GDB_MULTIARCH, elf, command);
}

// Where "break sum_table" puts its breakpoint.
uint64_t GdbBreak(const std::string& elf, const std::string& function)
{
    return debugger_test::GdbBreak(KT_GDB_MULTIARCH, elf, function);
}

// The line of an address, and whether a line starts there, by gdb's "info line".
bool GdbLineStartsAt(const std::string& elf, uint64_t pc, int* line)
{
    char address[32];
    std::snprintf(address, sizeof address, "*0x%llx", static_cast<unsigned long long>(pc));
    const std::string out = Gdb(elf, std::string("info line ") + address);
    std::smatch m;
    static const std::regex lineRe("Line ([0-9]+) of");
    if (!std::regex_search(out, m, lineRe))
        return false;
    *line = std::stoi(m[1]);
    char starts[64];
    std::snprintf(starts, sizeof starts, "starts at address 0x%llx", static_cast<unsigned long long>(pc));
    return out.find(starts) != std::string::npos;
}

struct Instruction {
    uint64_t address = 0, next = 0;
    std::string mnemonic, operands;
};

// objdump's instruction at an address and the address after it.
Instruction ObjdumpAt(const std::string& elf, uint64_t pc)
{
    const std::string out = debugger_test::Run(std::string(KT_RISCV_OBJDUMP) + " -d --no-show-raw-insn '" + elf + "'");
    std::istringstream lines(out);
    std::string line;
    Instruction found;
    bool have = false;
    static const std::regex row("^\\s*([0-9a-f]+):\\s+(\\S+)\\s*(.*)$");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, row))
            continue;
        const uint64_t a = std::stoull(m[1], nullptr, 16);
        if (have) {
            found.next = a;
            return found;
        }
        if (a == pc) {
            found.address = a;
            found.mnemonic = m[2];
            found.operands = m[3];
            have = true;
        }
    }
    return found;
}

// The address objdump gives a function's first instruction ("ADDRESS <name>:").
uint64_t ObjdumpSymbol(const std::string& elf, const std::string& name)
{
    const std::string out = debugger_test::Run(std::string(KT_RISCV_OBJDUMP) + " -d --no-show-raw-insn '" + elf + "'");
    std::smatch m;
    const std::regex entry("(^|\n)([0-9a-f]+) <" + name + ">:");
    return std::regex_search(out, m, entry) ? std::stoull(m[2], nullptr, 16) : 0;
}

// Whether readelf's decoded line table starts a statement of FILE:LINE at an address.
bool ReadelfStatementAt(const std::string& elf, const std::string& file, int line, uint64_t address)
{
    const std::string out = debugger_test::Run("readelf --debug-dump=decodedline '" + elf + "'");
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(address));
    const std::regex row("(^|\\n)" + file + "\\s+" + std::to_string(line) + "\\s+" + hex + "\\s+\\d+\\s+x");
    return std::regex_search(out, row);
}

// objdump's instructions without pseudo-instructions: address → mnemonic.
std::map<uint64_t, std::string> ObjdumpListing(const std::string& elf)
{
    const std::string out =
        debugger_test::Run(std::string(KT_RISCV_OBJDUMP) + " -d -M no-aliases --no-show-raw-insn '" + elf + "'");
    std::istringstream lines(out);
    std::string line;
    std::map<uint64_t, std::string> listing;
    static const std::regex row("^\\s*([0-9a-f]+):\\s+(\\S+)\\s*(.*)$");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            listing[std::stoull(m[1], nullptr, 16)] = m[2];
    }
    return listing;
}

// Every row inside the listed code (rows before it show memory objdump does not list) is an instruction objdump lists there, with its mnemonic,
// and is followed by objdump's next instruction.
void CheckRowsAgainst(DisassemblyListView* list, const std::map<uint64_t, std::string>& listing, const char* where)
{
    ASSERT_GT(list->RowCount(), 4) << where;
    const uint64_t first = listing.begin()->first, last = listing.rbegin()->first;
    for (int i = 0; i < list->RowCount(); ++i) {
        DisassemblyListItem* row = list->Row(i);
        if (row->realAddress > last)
            break;
        if (row->realAddress < first)
            continue;
        auto at = listing.find(row->realAddress);
        ASSERT_NE(at, listing.end()) << where << ": row " << i << std::hex << " at 0x" << row->realAddress;
        EXPECT_EQ(row->text(3).section(' ', 0, 0).toStdString(), at->second) << where << std::hex << " 0x" << at->first;
        if (DisassemblyListItem* next = list->Row(i + 1); next && std::next(at) != listing.end()) {
            EXPECT_EQ(next->realAddress, std::next(at)->first) << where << ": row " << i;
        }
    }
}

// The instructions (objdump's addresses) that readelf's decoded line table gives a line of a file.
std::set<uint64_t> ReadelfLineInstructions(const std::string& elf, const std::string& file, int line,
                                           const std::map<uint64_t, std::string>& listing)
{
    const std::string out = debugger_test::Run("readelf --debug-dump=decodedline '" + elf + "'");
    std::istringstream lines(out);
    std::string text;
    struct Row {
        std::string file;
        int line;
        uint64_t address;
    };
    std::vector<Row> rows;
    static const std::regex row("^(\\S+)\\s+(\\d+|-)\\s+0x([0-9a-f]+).*$");
    while (std::getline(lines, text)) {
        std::smatch m;
        if (std::regex_match(text, m, row))
            rows.push_back({m[1], m[2] == "-" ? -1 : std::stoi(m[2]), std::stoull(m[3], nullptr, 16)});
    }
    std::set<uint64_t> out_;
    for (size_t i = 0; i + 1 < rows.size(); ++i)
        if (rows[i].line == line && rows[i].file == file)
            for (auto a = listing.lower_bound(rows[i].address); a != listing.end() && a->first < rows[i + 1].address; ++a)
                out_.insert(a->first);
    return out_;
}

// The shown pc of the thread window's first row.
uint64_t ShownPc(ThreadWindow* w)
{
    if (!w || w->topLevelItemCount() == 0)
        return 0;
    const QString text = w->topLevelItem(0)->text(3);
    bool ok = false;
    const uint64_t pc = text.section(' ', 0, 0).toULongLong(&ok, 16);
    return ok ? pc : 0;
}

uint64_t ShownCount(OrielFrame* f)
{
    QString text = f->findChild<QLabel*>("instuctionCountIndicator")->text();
    text.remove("I:").remove(' ');
    return text.toULongLong();
}

class MainWindowFlowTest : public debugger_test::MainWindowSessionTest
{
protected:
    // Lets the engine handle what its target reported until it no longer runs.
    static void Settle(DebugEngine* engine)
    {
        QPointer<DebugEngine> watched(engine);
        PumpWhile([&] { return watched && (watched->StateCount() != 0 || watched->highlevelSimIsRunning); }, 20);
    }
    static void Key(OrielFrame* f, const QKeySequence& key)
    {
        QApplication::setActiveWindow(f);
        QTest::keySequence(f, key);
    }
};

TEST_F(MainWindowFlowTest, LaunchStepAndLoseTheSimulation)
{
    const std::string elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
    const uint64_t breakAt = GdbBreak(elf, "sum_table");
    ASSERT_NE(breakAt, 0u) << Gdb(elf, "break sum_table");

    auto* f = new OrielFrame;
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f, kt_test::ProgramBoundLeftMs()));
    auto* threads = f->findChild<ThreadWindow*>();
    ASSERT_TRUE(threads) << "the default layout shows the thread window";
    ASSERT_TRUE(f->findChild<OutputWindow*>());

    // Nothing runs yet: the connection dialog says so.
    ConnectionDialog* connections = f->GetConnectionDialog();
    ASSERT_TRUE(connections);
    f->findChild<QAction*>("actionFileConnect")->trigger();
    EXPECT_TRUE(connections->isVisible());
    EXPECT_EQ(connections->connectionList->topLevelItemCount(), 0);
    EXPECT_EQ(connections->statusLabel->text(),
              "No connections found" + connections->HostSuffix() + ". Is a simulator really running?");
    EXPECT_FALSE(connections->connectButton->isEnabled());
    connections->hide();

    bool dialogSeen = false, targetsSeen = false;
    Launch(f, elf, dialogSeen, targetsSeen);
    ASSERT_TRUE(dialogSeen);
    EXPECT_TRUE(targetsSeen) << "a simulation of several cores asks which to debug";
    DebugEngineInterface* view = f->GetDebugEngineInterface();
    ASSERT_TRUE(view) << "the launched simulation is bound to the window";
    DebugEngine* engine = view->Engine();
    ASSERT_TRUE(engine);
    Settle(engine);
    EXPECT_TRUE(f->windowTitle().contains("remote connection")) << f->windowTitle().toStdString();
    ASSERT_TRUE(engine->applicationLoaded) << f->windowTitle().toStdString();

    // The running simulation is listed once, by the id the kernel connected to.
    connections->SlotUpdateList();
    ASSERT_EQ(connections->connectionList->topLevelItemCount(), 1);
    EXPECT_EQ(connections->connectionList->topLevelItem(0)->text(0), QString::number(kernel->simulationId));
    EXPECT_TRUE(connections->statusLabel->text().startsWith("1 connection found: "));
    connections->connectionList->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(connections->connectButton->isEnabled());
    connections->hide();
    f->SlotUpdateActions();
    ASSERT_TRUE(f->findChild<QAction*>("actionControlRun")->isEnabled());

    // Break at sum_table and run to it with F5.
    engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), breakAt, false));
    Key(f, QKeySequence("F5"));
    Settle(engine);
    EXPECT_EQ(ShownPc(threads), breakAt);
    // A disassembly window opened as from the view menu: objdump's instructions around the
    // stop, the pc's row green; page down and up land on instruction starts and come back.
    auto* code = qobject_cast<DisassemblyWindow*>(f->OpenWindow("DisassemblyWindow"));
    ASSERT_TRUE(code);
    code->show();
    QCoreApplication::processEvents();
    code->SlotGoToCurrentPosition();
    DisassemblyListView* list = code->View()->List();
    const std::map<uint64_t, std::string> listing = ObjdumpListing(elf);
    ASSERT_FALSE(listing.empty());
    CheckRowsAgainst(list, listing, "at the stop");
    // The pc's row is on screen: the third row when the window moved to it, or where it already
    // was when the window followed the run and the stop fell inside what it showed.
    int pcRow = -1;
    for (int i = 0; i < list->RowCount(); ++i)
        if (list->Row(i)->realAddress == breakAt)
            pcRow = i;
    ASSERT_GE(pcRow, 0) << "the stop's row is shown";
    const QRect pcRect = list->visualItemRect(list->Row(pcRow));
    EXPECT_TRUE(pcRect.top() >= 0 && pcRect.bottom() < list->viewport()->height()) << "row " << pcRow;
    EXPECT_EQ(list->Row(pcRow)->GetBgColor(3, Qt::white), QColor(190, 255, 190));
    const uint64_t top = list->Row(0)->realAddress;
    for (int i = 0; i < 3; ++i) {
        code->View()->ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        CheckRowsAgainst(list, listing, "page down");
    }
    for (int i = 0; i < 3; ++i) {
        code->View()->ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        CheckRowsAgainst(list, listing, "page up");
    }
    EXPECT_EQ(list->Row(0)->realAddress, top);
    // The stop's source line marks its instructions: those of readelf's decoded line table.
    {
        DebugInfoDB::LineInfoDB* table = engine->GetDebugInfo() ? engine->GetDebugInfo()->lineInfo : nullptr;
        ASSERT_TRUE(table);
        const DebugInfoDB::LineInfo* at = table->GetStatementLineInfoForAddress(breakAt);
        ASSERT_TRUE(at);
        const std::string file = table->GetSourceFileName(at->file);
        list->SlotMarkInstructionsForSourceLine(QString::fromStdString(file), at->line);
        const std::set<uint64_t> want =
            ReadelfLineInstructions(elf, QFileInfo(QString::fromStdString(file)).fileName().toStdString(), at->line, listing);
        ASSERT_FALSE(want.empty()) << file << ":" << at->line;
        for (int i = 0; i < list->RowCount(); ++i) {
            const uint64_t a = list->Row(i)->realAddress;
            if (listing.count(a)) {
                EXPECT_EQ(list->MarkedAddresses().count(a) != 0, want.count(a) != 0) << std::hex << "0x" << a;
            }
        }
        EXPECT_TRUE(list->IsRealAddressShown(*want.begin()));

        // The source file of the stop: the statement highlighted is gdb's "info line *$pc"; a
        // click on a line number marks it and asks for its instructions; a double click a few
        // lines on sets the breakpoint gdb's "break FILE:LINE" sets.
        const QString path = QString::fromStdString(file);
        ASSERT_TRUE(QFileInfo::exists(path)) << file;
        auto* source = new OrielSourceEditor(f, "sourceViewer", path, path, f->GetDebugEngineInterface());
        source->resize(600, 400);
        source->show();
        bool truncated = false;
        ASSERT_TRUE(source->LoadFile(path, truncated));
        QCoreApplication::processEvents();
        source->SlotUpdate();
        int gdbLine = 0;
        ASSERT_TRUE(GdbLineStartsAt(elf, breakAt, &gdbLine));
        EXPECT_EQ(source->CurrentLine(), gdbLine);
        EXPECT_EQ(source->Highlight(OrielSourceEditor::kCurrent).first, gdbLine);
        QSignalSpy asked(source, SIGNAL(SignalMarkInstructionsForSourceLine(const QString&, QoU32)));
        QTreeWidget* numbers = source->LineList();
        SourceViewListItem* row = nullptr;
        for (int i = 0; i < numbers->topLevelItemCount() && !row; ++i)
            if (auto* r = dynamic_cast<SourceViewListItem*>(numbers->topLevelItem(i)); r && r->number == gdbLine + 3)
                row = r;
        ASSERT_TRUE(row) << "line " << gdbLine + 3 << " is shown";
        source->SlotClicked(row, 0);
        ASSERT_EQ(asked.count(), 1);
        EXPECT_EQ(asked.at(0).at(1).toUInt(), uint32_t(gdbLine + 3));
        EXPECT_EQ(source->Highlight(OrielSourceEditor::kMarked), std::make_pair(gdbLine + 3, gdbLine + 3));
        const std::string gdbOut = Gdb(elf, "break " + QFileInfo(path).fileName().toStdString() + ":" +
                                                std::to_string(gdbLine + 3));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(gdbOut, m, std::regex("Breakpoint 1 at 0x([0-9a-f]+): file [^,]+, line ([0-9]+)")))
            << gdbOut;
        source->SlotDoubleClicked(row, 0);
        const int gdbBreakLine = std::stoi(m[2]);
        const std::vector<uint32_t> rows = source->BreakpointRows(gdbBreakLine);
        ASSERT_FALSE(rows.empty()) << "line " << gdbBreakLine;
        const Breakpoint* bp = engine->breakpointManager->GetBreakpoint(rows.front());
        ASSERT_TRUE(bp);
        EXPECT_EQ(bp->address.location.addr, std::stoull(m[1], nullptr, 16));
        EXPECT_EQ(int(bp->line), gdbBreakLine);
        source->SlotDoubleClicked(row, 0);
        EXPECT_TRUE(source->BreakpointRows(gdbBreakLine).empty());
        delete source;
    }
    code->SlotGoToCurrentPosition();
    // A source window opened as from the view menu shows the file of the stop with its
    // statement highlighted where gdb's "info line *$pc" puts it.
    auto* sources = qobject_cast<SourceWindow*>(f->OpenWindow("SourceWindow"));
    ASSERT_TRUE(sources);
    sources->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(sources->VisibleView());
    int stopLine = 0;
    ASSERT_TRUE(GdbLineStartsAt(elf, breakAt, &stopLine));
    EXPECT_EQ(sources->VisibleView()->Editor()->CurrentLine(), stopLine);
    EXPECT_EQ(sources->VisibleView()->Editor()->Highlight(OrielSourceEditor::kCurrent).first, stopLine);
    {
        // Through the main window: a click on a line number of the source window marks the
        // line's instructions in the disassembly window (readelf's line table), and a click on
        // an instruction row marks its line in the source window (gdb's "info line").
        OrielSourceEditor* editor = sources->VisibleView()->Editor();
        const QString file = sources->VisibleView()->DebugName();
        SourceViewListItem* clicked = nullptr;
        for (int i = 0; i < editor->LineList()->topLevelItemCount() && !clicked; ++i)
            if (auto* r = dynamic_cast<SourceViewListItem*>(editor->LineList()->topLevelItem(i)); r && r->number == stopLine)
                clicked = r;
        ASSERT_TRUE(clicked) << "line " << stopLine << " is shown";
        list->SlotGoToRealAddress(breakAt, 0);
        editor->SlotClicked(clicked, 0);
        const std::set<uint64_t> marked = ReadelfLineInstructions(
            elf, QFileInfo(file).fileName().toStdString(), stopLine, listing);
        ASSERT_FALSE(marked.empty());
        ASSERT_TRUE(list->IsRealAddressShown(*marked.begin()));
        for (int i = 0; i < list->RowCount(); ++i) {
            const uint64_t a = list->Row(i)->realAddress;
            if (listing.count(a)) {
                EXPECT_EQ(list->MarkedAddresses().count(a) != 0, marked.count(a) != 0) << std::hex << "0x" << a;
            }
        }
        // An instruction of another line, a few rows on.
        DisassemblyListItem* row = nullptr;
        int rowLine = 0;
        for (int i = 0; i < list->RowCount() && !row; ++i) {
            DisassemblyListItem* r = list->Row(i);
            int at = 0;
            GdbLineStartsAt(elf, r->realAddress, &at);
            if (listing.count(r->realAddress) && at > 0 && at != stopLine) {
                row = r;
                rowLine = at;
            }
        }
        ASSERT_TRUE(row) << "a shown instruction of another line";
        list->SlotClicked(row, 0);
        EXPECT_EQ(sources->VisibleView()->Editor()->Highlight(OrielSourceEditor::kMarked), std::make_pair(rowLine, rowLine));
        EXPECT_EQ(list->MarkedAddresses(), std::set<uint64_t>{row->extendedAddress});
        code->SlotGoToCurrentPosition();
    }
    {
        // Hover values: core 0 reaches the table only once the three other cores checked in
        // (the program waits on "while (checked_in != CORES - 1)"); the table the function
        // sums is an array, whose value text is empty, as the variables windows show it.
        OrielSourceEditor* editor = sources->VisibleView()->Editor();
        QTextDocument* document = editor->TextView()->document();
        auto tipOver = [&](const QString& lineText, const QString& word) {
            const QTextBlock block = document->find(lineText).block();
            EXPECT_TRUE(block.isValid()) << lineText.toStdString();
            editor->SlotShowLine(block.blockNumber() + 1);
            QCoreApplication::processEvents();
            QTextCursor c(block);
            c.setPosition(block.position() + int(block.text().indexOf(word)) + 1);
            return editor->HoverTip(editor->TextView()->cursorRect(c).center() + QPoint(1, 0));
        };
        EXPECT_EQ(tipOver("while (checked_in", "checked_in").toStdString(), "checked_in = 0x0000000000000003");
        EXPECT_EQ(tipOver("i < sizeof table", "table").toStdString(), "table = ");
        QTextBlock loop = document->find("i < sizeof table").block();
        // Over "sizeof", which names no variable: no tip.
        QTextCursor k(loop);
        k.setPosition(loop.position() + loop.text().indexOf("sizeof") + 2);
        EXPECT_TRUE(editor->HoverTip(editor->TextView()->cursorRect(k).center() + QPoint(1, 0)).isEmpty());
    }
    QCoreApplication::processEvents();
    QPixmap shot = f->grab();
    if (qEnvironmentVariableIsSet("KT_SCREENSHOT"))
        shot.save(qEnvironmentVariable("KT_SCREENSHOT"));

    // Source steps stop where a line begins, on another line.
    int line = 0;
    ASSERT_TRUE(GdbLineStartsAt(elf, breakAt, &line));
    for (const char* key : {"F11", "F10"}) {
        Key(f, QKeySequence(key));
        Settle(engine);
        const uint64_t pc = ShownPc(threads);
        int next = 0;
        EXPECT_TRUE(GdbLineStartsAt(elf, pc, &next)) << key << std::hex << " 0x" << pc;
        EXPECT_NE(next, line) << key;
        // Both code views follow: the statement of the new pc, and its row in the list.
        ASSERT_TRUE(sources->VisibleView());
        EXPECT_EQ(sources->VisibleView()->Editor()->CurrentLine(), next) << key;
        EXPECT_EQ(sources->VisibleView()->Editor()->Highlight(OrielSourceEditor::kCurrent).first, next) << key;
        EXPECT_TRUE(list->IsRealAddressShown(pc)) << key;
        EXPECT_EQ(list->ColouredPC(), pc) << key;
        line = next;
    }

    // An instruction step lands where objdump says the next instruction is, or at its target.
    const uint64_t before = ShownPc(threads);
    const Instruction insn = ObjdumpAt(elf, before);
    ASSERT_EQ(insn.address, before);
    Key(f, QKeySequence("Shift+F11"));
    Settle(engine);
    const uint64_t after = ShownPc(threads);
    char target[32];
    std::snprintf(target, sizeof target, "%llx", static_cast<unsigned long long>(after));
    EXPECT_TRUE(after == insn.next || insn.operands.find(target) != std::string::npos)
        << insn.mnemonic << " " << insn.operands << std::hex << " at 0x" << before << " went to 0x" << after;

    // "0x11" instruction steps: the counter moves by 17, and the pc stays off add_to's entry,
    // where the loop's calls go, for the run to there below.
    const uint64_t counted = ShownCount(f);
    f->StepCountEdit()->setText("0x11");
    f->findChild<QAction*>("actionControlInstStepN")->trigger();
    Settle(engine);
    EXPECT_EQ(ShownCount(f), counted + 17);
    // "-5" steps nothing.
    f->StepCountEdit()->setText("-5");
    f->findChild<QAction*>("actionControlInstStepN")->trigger();
    Settle(engine);
    EXPECT_EQ(ShownCount(f), counted + 17);
    EXPECT_EQ(f->StepCountEdit()->selectedText(), "-5");

    // Run to here from the code views' menus, as the user picks it: first on the disassembly row
    // of add_to's first instruction (the loop ahead of the pc calls it), then on the source line
    // after the loop. The core stops at objdump's address, then at gdb's address for that line,
    // where readelf's line table starts a statement of it; neither run leaves a breakpoint behind.
    {
        const uint32_t breakpoints = engine->breakpointManager->RowCount();
        const uint64_t entry = ObjdumpSymbol(elf, "add_to");
        ASSERT_NE(entry, 0u);
        ASSERT_NE(ShownPc(threads), entry);
        list->SlotShowRealAddress(entry);
        QCoreApplication::processEvents();
        QPoint rowAt;
        for (int i = 0; i < list->RowCount(); ++i)
            if (list->Row(i)->realAddress == entry)
                rowAt = list->visualItemRect(list->Row(i)).center();
        ASSERT_FALSE(rowAt.isNull()) << std::hex << "no row at 0x" << entry;
        debugger_test::MenuShown shown =
            debugger_test::PickFromContextMenu(list->viewport(), rowAt, "actionContextRunToHere");
        EXPECT_TRUE(shown["actionContextRunToHere"].second);
        Settle(engine);
        engine->InvalidateTargetCaches();
        EXPECT_EQ(engine->GetPC(-1), entry);
        EXPECT_EQ(ShownPc(threads), entry);
        EXPECT_EQ(list->ColouredPC(), entry);
        EXPECT_EQ(engine->breakpointManager->RowCount(), breakpoints);

        ASSERT_TRUE(sources->VisibleView());
        OrielSourceEditor* editor = sources->VisibleView()->Editor();
        const QTextBlock returned = editor->TextView()->document()->find("return sum;").block();
        ASSERT_TRUE(returned.isValid());
        const int line = returned.blockNumber() + 1;
        const std::string file = QFileInfo(editor->GetFileName()).fileName().toStdString();
        const std::string gdbOut = Gdb(elf, "break " + file + ":" + std::to_string(line));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(gdbOut, m, std::regex("Breakpoint 1 at 0x([0-9a-f]+): file [^,]+, line ([0-9]+)")))
            << gdbOut;
        const uint64_t lineAt = std::stoull(m[1], nullptr, 16);
        editor->SlotShowLine(line);
        QCoreApplication::processEvents();
        const QPoint textAt = editor->TextView()->cursorRect(QTextCursor(returned)).center() + QPoint(4, 0);
        shown = debugger_test::PickFromContextMenu(editor->TextView()->viewport(), textAt, "actionContextRunToHere");
        EXPECT_TRUE(shown["actionContextRunToHere"].second);
        Settle(engine);
        engine->InvalidateTargetCaches();
        const uint64_t pc = engine->GetPC(-1);
        EXPECT_EQ(pc, lineAt);
        EXPECT_TRUE(ReadelfStatementAt(elf, file, line, pc)) << std::hex << "0x" << pc;
        EXPECT_EQ(editor->CurrentLine(), line);
        EXPECT_EQ(engine->breakpointManager->RowCount(), breakpoints);
    }

    // The simulator dies mid-run (sum_table is behind; the program holds on counting): the
    // window loses its target and keeps its views.
    Key(f, QKeySequence("F5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->simIsRunning; }, kt_test::ProgramBoundLeftMs()))
        << "the run did not begin";
    ASSERT_TRUE(kernel->remoteApplication);
    const qint64 pid = kernel->remoteApplication->processId();
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
    while (f->GetDebugEngineInterface() && kt_test::WithinProgramBound())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(f->GetDebugEngineInterface());
    EXPECT_EQ(f->windowTitle(), "Vistrel -  no model loaded");
    EXPECT_FALSE(f->findChild<QAction*>("actionControlRun")->isEnabled());
    EXPECT_TRUE(f->findChild<ThreadWindow*>());
    EXPECT_TRUE(f->findChild<OutputWindow*>());
    // The code views lose their target with it: the list is emptied, moves do nothing.
    EXPECT_EQ(list->RowCount(), 0);
    code->View()->ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    code->SlotGoToCurrentPosition();
    EXPECT_EQ(list->RowCount(), 0);
    sources->SlotGoToCurrentPosition();
    EXPECT_TRUE(f->findChild<SourceWindow*>());
    EXPECT_EQ(sources->ViewCount(), 0) << "the source window drops its pages with the target";
    EXPECT_FALSE(sources->VisibleView());
    EXPECT_FALSE(f->findChild<LogProxy*>("LogProxy")->Lines().isEmpty());
}

// The entry point readelf's file header gives.
uint64_t ReadelfEntry(const std::string& elf)
{
    std::string readelf = KT_RISCV_OBJDUMP;
    readelf.replace(readelf.rfind("objdump"), 7, "readelf");
    std::smatch m;
    const std::string out = debugger_test::Run(readelf + " -h '" + elf + "'");
    static const std::regex entry("Entry point address:\\s+0x([0-9a-f]+)");
    return std::regex_search(out, m, entry) ? std::stoull(m[1], nullptr, 16) : 0;
}

// Reset and Goto Main by their keys on the simulator: the reset completes (the frame is idle, no
// refusal), the core stands at the image's entry and runs the program again from there to the
// breakpoint it passed before; Goto Main stops at gdb's "break main".
TEST_F(MainWindowFlowTest, ResetAndGotoMainStartTheProgramOverOnTheSimulator)
{
    const std::string elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
    const uint64_t breakAt = GdbBreak(elf, "sum_table");
    const uint64_t mainAt = GdbBreak(elf, "main");
    const uint64_t entry = ReadelfEntry(elf);
    ASSERT_NE(breakAt, 0u);
    ASSERT_NE(mainAt, 0u);
    ASSERT_NE(entry, 0u);
    ASSERT_NE(entry, mainAt);

    auto* f = new OrielFrame;
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f, kt_test::ProgramBoundLeftMs()));
    auto* threads = f->findChild<ThreadWindow*>();
    ASSERT_TRUE(threads);
    bool dialogSeen = false, targetsSeen = false;
    Launch(f, elf, dialogSeen, targetsSeen);
    DebugEngineInterface* view = f->GetDebugEngineInterface();
    ASSERT_TRUE(view);
    DebugEngine* engine = view->Engine();
    ASSERT_TRUE(engine);
    Settle(engine);
    ASSERT_TRUE(engine->applicationLoaded);
    engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), breakAt, false));
    Key(f, QKeySequence("F5"));
    Settle(engine);
    ASSERT_EQ(ShownPc(threads), breakAt);

    auto* log = f->findChild<LogProxy*>("LogProxy");
    ASSERT_TRUE(log);
    auto refused = [&] { return log->Lines().join("\n").contains("Cannot reset the target"); };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        debugger_test::MessageCapture warnings;
        Key(f, QKeySequence("Ctrl+Shift+R"));
        Settle(engine);
        EXPECT_FALSE(refused()) << log->Lines().join("\n").toStdString();
        EXPECT_FALSE(warnings.Contains("Cannot reset")) << warnings.Text();
        EXPECT_FALSE(GlobalBusyState::IsBusy());
        EXPECT_EQ(engine->StateCount(), 0u);
        engine->InvalidateTargetCaches();
        EXPECT_EQ(engine->GetPC(-1), entry) << std::hex << "0x" << engine->GetPC(-1);
        EXPECT_EQ(ShownPc(threads), entry);
        EXPECT_TRUE(engine->applicationLoaded) << "the reset keeps the program";
        f->SlotUpdateActions();
        ASSERT_TRUE(f->findChild<QAction*>("actionControlRun")->isEnabled());
        // The program runs again from its start, to the breakpoint it passed before.
        Key(f, QKeySequence("F5"));
        Settle(engine);
        engine->InvalidateTargetCaches();
        EXPECT_EQ(engine->GetPC(-1), breakAt) << std::hex << "0x" << engine->GetPC(-1);
    }

    debugger_test::MessageCapture warnings;
    Key(f, QKeySequence("Ctrl+Shift+M"));
    Settle(engine);
    EXPECT_FALSE(refused()) << log->Lines().join("\n").toStdString();
    EXPECT_FALSE(GlobalBusyState::IsBusy());
    engine->InvalidateTargetCaches();
    EXPECT_EQ(engine->GetPC(-1), mainAt) << std::hex << "0x" << engine->GetPC(-1);
    EXPECT_EQ(ShownPc(threads), mainAt);
}

// A program that prints, launched and run from the window: its lines are on the output window's
// StdIO page, standard error's among them.
TEST_F(MainWindowFlowTest, TheProgramsOwnOutputIsOnTheStdIOPage)
{
    const std::string elf = QFileInfo(KT_PRINT_PROGRAM).absoluteFilePath().toStdString();
    auto* f = new OrielFrame;
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f, kt_test::ProgramBoundLeftMs()));
    auto* output = f->findChild<OutputWindow*>();
    ASSERT_TRUE(output) << "the default layout shows the output window";
    bool dialogSeen = false, targetsSeen = false;
    Launch(f, elf, dialogSeen, targetsSeen);
    ASSERT_TRUE(dialogSeen);
    DebugEngineInterface* view = f->GetDebugEngineInterface();
    ASSERT_TRUE(view);
    Settle(view->Engine());
    EXPECT_TRUE(output->StdIOPage()->toPlainText().isEmpty()) << "nothing runs before the user says so";

    Key(f, QKeySequence("F5"));
    // Whole lines as written; standard error's among them (the two streams are queued apart, so
    // where it lands is not fixed). The line written a character at a time arrives in pieces
    // whose joins the page may break: its characters are checked in order, not its breaks.
    auto text = [&] { return output->StdIOPage()->toPlainText(); };
    while (!text().contains("every byte written") && kt_test::WithinProgramBound())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QStringList shown = text().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(shown.removeAll("a line to standard error"), 1) << text().toStdString();
    ASSERT_GE(shown.size(), 3) << text().toStdString();
    EXPECT_EQ(shown.first(), "hello from the program");
    EXPECT_EQ(shown.last(), "every byte written");
    EXPECT_EQ(shown.mid(1, shown.size() - 2).join(""), "one char at a time") << text().toStdString();
    EXPECT_TRUE(output->AllPage()->toPlainText().contains("hello from the program"));
}

// The same program run on every core of the cluster, to its end: whichever core's connection
// reports the end first, the window shows every byte core 0 wrote before it.
TEST_F(MainWindowFlowTest, TheLastOutputIsShownWhenTheSimulationEnds)
{
    const std::string elf = QFileInfo(KT_PRINT_PROGRAM).absoluteFilePath().toStdString();
    auto* f = new OrielFrame;
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f, kt_test::ProgramBoundLeftMs()));
    bool dialogSeen = false, targetsSeen = false;
    Launch(f, elf, dialogSeen, targetsSeen, true);
    ASSERT_TRUE(dialogSeen);
    ASSERT_TRUE(targetsSeen);
    ASSERT_EQ(kernel->debugEngines.size(), 4u) << "the four cores chosen in the dialog are bound";
    DebugEngineInterface* view = f->GetDebugEngineInterface();
    ASSERT_TRUE(view);
    Settle(view->Engine());
    Key(f, QKeySequence("F5"));
    while (!kernel->debugEngines.empty() && kt_test::WithinProgramBound())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(kernel->debugEngines.empty()) << "the simulation did not end";
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QString shown;
    for (OrielFrame* frame : OrielFrame::Frames())
        if (auto* output = frame->findChild<OutputWindow*>())
            shown += output->StdIOPage()->toPlainText() + "\n";
    EXPECT_TRUE(shown.contains("hello from the program")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("every byte written")) << shown.toStdString();
}

} // namespace
