// The first window a user meets, on a real X display, driven by keys typed through the X server
// (xdotool) as a user types them: our simulator launched with the variables program or reached
// over a connection, the views opened from the Window menu, the layout restored, the memory grid
// widened. What the window then shows is read from its widgets and held against the oracles:
// gdb-multiarch for values and the call stack, objdump for the disassembly. The pictures are kept
// in the test's folder of the build tree (first_window_gui/).
#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"
#include "GUI/QoWindowFrameWork/qowfw_splitter.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/call_stack_window.h"
#include "ZumoTools/Vistrel/GUI/connection_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/disassembly_list_view.h"
#include "ZumoTools/Vistrel/GUI/memory_table_view.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/output_window.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_view.h"
#include "ZumoTools/Vistrel/GUI/select_targets_dialog.h"
#include "ZumoTools/Vistrel/GUI/source_frame.h"
#include "ZumoTools/Vistrel/GUI/thread_window.h"
#include "ZumoTools/Vistrel/GUI/value_display_list_view.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/display_input.h"
#include "tests/debugger/window_teardown.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

using debugger_test::ScratchDir;

const char* const kCore0 = "Dorn_Kestr_Plxv8R.cluster0.cpu0";

std::string Gdb(const std::string& elf, const std::string& command)
{
    return debugger_test::Gdb(KT_GDB_MULTIARCH, elf, command);
}

uint64_t GdbBreak(const std::string& elf, const std::string& function)
{
    return debugger_test::GdbBreak(KT_GDB_MULTIARCH, elf, function);
}

using debugger_test::Click;
using debugger_test::Drain;
using debugger_test::Keys;
using debugger_test::MarkedLevels;
using debugger_test::OpenFromMenu;
using debugger_test::Settle;
using debugger_test::Shown;
using debugger_test::Spin;
using debugger_test::Type;
using debugger_test::Xdotool;

void Keep(QWidget* w, const char* name)
{
    QDir().mkpath("first_window_gui");
    w->window()->grab().save(QString("first_window_gui/") + name + ".png");
}

QStringList LogLines(OrielFrame* f)
{
    auto* log = f->findChild<LogProxy*>("LogProxy");
    return log ? log->Lines() : QStringList();
}

uint64_t ShownPc(OrielFrame* f)
{
    auto* threads = f->findChild<ThreadWindow*>();
    if (!threads || threads->topLevelItemCount() == 0)
        return 0;
    bool ok = false;
    const uint64_t pc = threads->topLevelItem(0)->text(3).section(' ', 0, 0).toULongLong(&ok, 16);
    return ok ? pc : 0;
}

// The cluster's cores in the order the list shows them.
struct TargetRows {
    bool seen = false;
    std::vector<int> checked;  // indices of the checked rows
    int current = -1;          // index of the current row
    bool currentInView = false;
    int rows = 0;
};

TargetRows ReadTargets(SelectTargetsDlg* dialog)
{
    TargetRows t;
    t.seen = true;
    QTreeWidget* list = dialog->listView;
    t.rows = list->topLevelItemCount();
    for (int r = 0; r < t.rows; ++r)
        if (list->topLevelItem(r)->checkState(0) == Qt::Checked)
            t.checked.push_back(r);
    if (QTreeWidgetItem* current = list->currentItem()) {
        t.current = list->indexOfTopLevelItem(current);
        const QRect rect = list->visualItemRect(current);
        t.currentInView = rect.isValid() && rect.top() >= 0 && rect.bottom() <= list->viewport()->height();
    }
    return t;
}

class FirstWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.Path() + "/config"));
        qputenv("SDL_VIDEODRIVER", "dummy");
        kernel = new OrielKernel(true);
        kernel->guiMode = true;
        OrielKernel::RegisterVerboseClasses(false);
        MsgBox::dialogsEnabled = false;
        elf = dir.Path() + "/variables.elf";
        QFile::copy(KT_VARIABLES_PROGRAM, QString::fromStdString(elf));
    }
    void TearDown() override
    {
        debugger_test::CloseTheWindows(kernel);
        if (simulator) {
            simulator->kill();
            simulator->waitForFinished(10000);
        }
    }

    // As "--debug-sysc SIMULATOR -a variables.elf": the targets are offered, the user takes the
    // offer with Return; the window of the core that the image went to is returned.
    OrielFrame* Launch(TargetRows* offered)
    {
        kernel->applications = {{"", elf}};
        QTimer answer;
        answer.setInterval(100);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<SelectTargetsDlg*>(QApplication::activeModalWidget());
            if (!dialog || offered->seen)
                return;
            Shown(dialog);
            *offered = ReadTargets(dialog);
            Keep(dialog, "select_targets");
            Keys(dialog, "Return");
        });
        answer.start();
        kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr);
        answer.stop();
        OrielFrame* f = nullptr;
        for (OrielFrame* frame : OrielFrame::Frames())
            if (frame->GetDebugEngineInterface() && frame->GetDebugEngineInterface()->Engine() &&
                frame->GetDebugEngineInterface()->Engine()->instanceName == kCore0)
                f = frame;
        if (f) {
            f->resize(1000, 700);
            f->show();
            Spin([f] { return f->isVisible(); });
            Settle(f->GetDebugEngineInterface()->Engine());
        }
        return f;
    }

    DebugEngine* EngineOf(OrielFrame* f) const
    {
        return f && f->GetDebugEngineInterface() ? f->GetDebugEngineInterface()->Engine() : nullptr;
    }
    // The Load Application dialog, answered as the user does: the image's path over what it offers.
    void NameTheImage(QWidget* dialog)
    {
        Shown(dialog);
        Keys(dialog, "ctrl+a");
        Type(dialog, QString::fromStdString(elf));
        Keys(dialog, "Return");
    }

    ScratchDir dir;
    std::unique_ptr<QApplication> app{[] {
        static int argc = 1;
        static char name[] = "test_first_window";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }()};
    OrielKernel* kernel = nullptr;
    std::unique_ptr<QProcess> simulator;
    std::string elf;
};

// The launch road: the offered cores are in view and the one the image goes to is current; new
// views open with room for what they show; Restore Default Layout leaves the central area to the
// code views; the memory grid's rows are a power of two long at any width; and the log tells no
// answer that nobody gave.
TEST_F(FirstWindowTest, ViewsOpenReadableAndTheLayoutKeepsItsCentre)
{
    TargetRows offered;
    OrielFrame* f = Launch(&offered);
    ASSERT_TRUE(offered.seen) << "the targets were offered";
    ASSERT_TRUE(f) << "a window shows core 0";
    // Hundreds of components: the chosen ones come first, the current row among them and in view.
    EXPECT_GT(offered.rows, 100);
    ASSERT_FALSE(offered.checked.empty());
    for (size_t i = 0; i < offered.checked.size(); ++i)
        EXPECT_EQ(offered.checked[i], static_cast<int>(i)) << "chosen row " << i << " lies among the others";
    EXPECT_EQ(offered.current, 0);
    EXPECT_TRUE(offered.currentInView);

    DebugEngine* engine = EngineOf(f);
    ASSERT_TRUE(engine);
    Keys(f, "ctrl+shift+m");
    Settle(engine);

    // Each view of the Window menu gets a dock window that shows its columns whole and rows.
    for (const char* type : {"LocalVariablesWindow", "RegisterWindow", "CallStackWindow", "WatchView"}) {
        QWidget* view = OpenFromMenu(f, type);
        ASSERT_TRUE(view) << type;
        Settle(engine);
    }
    Drain();
    Keep(f, "views");
    // Not the call stack: its rows name the source files with their folders.
    for (const char* type : {"LocalVariablesWindow", "RegisterWindow"}) {
        QWidget* view = f->FindNamedWidget(type);
        auto* list = qobject_cast<QTreeWidget*>(view);
        if (auto* registers = qobject_cast<RegisterWindow*>(view))
            list = qobject_cast<QTreeWidget*>(registers->Stack()->currentWidget());
        ASSERT_TRUE(list) << type;
        EXPECT_EQ(debugger_test::CutInView(list, QString(), 5), "") << type;
    }

    // Restore Default Layout: the question is answered by its default (save the layout first),
    // the file dialog gets a name; then the code views the user opens share the central area.
    const QString saved = QString::fromStdString(dir.Path() + "/before.Vistrel_layout");
    bool asked = false;
    QTimer answer;
    answer.setInterval(100);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || asked)
            return;
        asked = true;
        Shown(dialog);
        Keys(dialog, "ctrl+a");
        Type(dialog, saved);
        Keys(dialog, "Return");
    });
    answer.start();
    Keys(f, "alt+l Up Return");
    Spin([&] { return asked && !QApplication::activeModalWidget(); });
    answer.stop();
    EXPECT_TRUE(asked) << "Restore Default Layout asked where to save the layout";
    EXPECT_TRUE(QFileInfo::exists(saved));
    Drain();
    for (const char* type : {"SourceWindow", "DisassemblyWindow"})
        ASSERT_TRUE(OpenFromMenu(f, type)) << type;
    Settle(engine);
    Drain();
    Keep(f, "restored_layout");
    int bottom = 0;
    for (QoWfwDockWindow* d : f->findChildren<QoWfwDockWindow*>())
        if (d->isVisible() && d->DockPosition() == DockBottom)
            bottom = std::max(bottom, d->height());
    EXPECT_LE(bottom, f->height() / 2) << "the bottom docks take " << bottom << " of " << f->height() << " px";
    for (const char* type : {"SourceWindow", "DisassemblyWindow"}) {
        QWidget* view = f->FindNamedWidget(type);
        ASSERT_TRUE(view) << type;
        EXPECT_TRUE(view->isVisible()) << type;
        EXPECT_GE(view->height(), f->height() / 3) << type << " is " << view->height() << " px high";
        EXPECT_GE(view->width(), f->width() / 4) << type << " is " << view->width() << " px wide";
    }
    // The log holds the question, not an answer that no dialog asked for.
    const QStringList log = LogLines(f);
    EXPECT_TRUE(log.join("\n").contains("(9015)")) << log.join("\n").toStdString();
    for (const QString& line : log)
        EXPECT_FALSE(line.contains("&lt;Save&gt;") || line.contains("&lt;Ok&gt;") || line.contains("<Save>") ||
                     line.contains("<Ok>"))
            << line.toStdString();

    // The memory grid, floating, widened by the user: every row is a power of two of bytes long,
    // as many as fit.
    QWidget* memory = OpenFromMenu(f, "MemoryWindow");
    ASSERT_TRUE(memory);
    Settle(engine);
    auto* table = memory->findChild<MemoryTableView*>();
    ASSERT_TRUE(table);
    QoWfwDockWindow* floating = QoWfwDockWindow::DockWindowOf(memory);
    ASSERT_TRUE(floating);
    for (int width : {400, 530, 700, 930}) {
        Xdotool({"windowsize", QString::number(floating->winId()), QString::number(width), "240"});
        Spin([&] { return floating->width() == width && table->rowCount() >= 2; });
        Drain();
        ASSERT_GE(table->rowCount(), 2) << width;
        bool ok0 = false, ok1 = false;
        const uint64_t a0 = table->verticalHeaderItem(0)->text().toULongLong(&ok0, 16);
        const uint64_t a1 = table->verticalHeaderItem(1)->text().toULongLong(&ok1, 16);
        ASSERT_TRUE(ok0 && ok1) << table->verticalHeaderItem(0)->text().toStdString();
        const uint64_t row = a1 - a0;
        EXPECT_TRUE(row != 0 && (row & (row - 1)) == 0)
            << "rows of 0x" << std::hex << row << " bytes at " << std::dec << width << " px";
        const int cell = table->columnCount() > 0 ? table->columnWidth(0) : 1;
        EXPECT_GT(2 * table->columnCount() * cell, table->viewport()->width() + 1)
            << "a row of twice the bytes fits too at " << width << " px";
    }
    Keep(floating, "memory");
}

// Stopped inside a recursion: one call stack level is current, the one shown; a watched
// structure opens into gdb's members and an enumeration shows its enumerator; the watches stay
// when the application is loaded again; branch and jump targets read as objdump writes them.
TEST_F(FirstWindowTest, CallStackWatchesAndDisassemblyAsTheToolsShowThem)
{
    TargetRows offered;
    OrielFrame* f = Launch(&offered);
    ASSERT_TRUE(f);
    DebugEngine* engine = EngineOf(f);
    ASSERT_TRUE(engine);
    const uint64_t stop = GdbBreak(elf, "stop_here");
    ASSERT_NE(stop, 0u);
    engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), stop, false));
    Keys(f, "F5");
    Settle(engine);
    ASSERT_EQ(ShownPc(f), stop);

    auto* stack = qobject_cast<CallStackWindow*>(OpenFromMenu(f, "CallStackWindow"));
    ASSERT_TRUE(stack);
    Settle(engine);
    auto arrows = [&](int* level) {
        const std::vector<int> marked = MarkedLevels(stack);
        if (!marked.empty())
            *level = marked.back();
        return static_cast<int>(marked.size());
    };
    // Levels that share a return address: the recursion's calls of itself.
    std::map<uint64_t, std::vector<int>> byAddress;
    for (int r = 0; r < stack->topLevelItemCount(); ++r)
        if (auto* row = dynamic_cast<CallStackListItem*>(stack->topLevelItem(r)); row && !row->IsErrorRow())
            byAddress[row->Address()].push_back(row->Level());
    int shared = -1;
    for (const auto& a : byAddress)
        if (a.second.size() > 1)
            shared = *std::max_element(a.second.begin(), a.second.end());
    ASSERT_GE(shared, 0) << "the recursion's levels share a return address";
    int level = -1;
    EXPECT_EQ(arrows(&level), 1);
    EXPECT_EQ(level, 0);
    CallStackListItem* target = nullptr;
    for (int r = 0; r < stack->topLevelItemCount(); ++r)
        if (auto* row = dynamic_cast<CallStackListItem*>(stack->topLevelItem(r)); row && row->Level() == shared)
            target = row;
    ASSERT_TRUE(target);
    stack->scrollToItem(target);
    Click(stack->viewport(), stack->visualItemRect(target).center());
    Spin([&] {
        level = -1;
        return f->GetDebugEngineInterface()->CallStackLevel() == static_cast<uint32_t>(shared) && arrows(&level) == 1
               && level == shared;
    });
    Drain();
    level = -1;
    EXPECT_EQ(arrows(&level), 1) << "levels with the current one's return address";
    EXPECT_EQ(level, shared);
    Keep(f, "call_stack");
    Click(stack->viewport(), stack->visualItemRect(stack->topLevelItem(stack->topLevelItemCount() - 1)).center());
    Drain();

    // Watches typed in: the structure's members are gdb's, the enumeration is gdb's enumerator.
    auto* watch = qobject_cast<WatchView*>(OpenFromMenu(f, "WatchView"));
    ASSERT_TRUE(watch);
    Settle(engine);
    const QStringList expressions{"g_outer", "g_color", "g_outer.col"};
    for (const QString& e : expressions) {
        // A click below the rows gives the view the focus (one on a row opens its editor).
        Click(watch->viewport(), QPoint(20, watch->viewport()->height() - 4));
        Keys(watch, "End F2");
        Type(watch, e);
        Keys(watch, "Return");
        Settle(engine);
    }
    auto rowOf = [&](const QString& expression) -> QTreeWidgetItem* {
        for (int r = 0; r < watch->topLevelItemCount(); ++r)
            if (watch->topLevelItem(r)->text(0) == expression)
                return watch->topLevelItem(r);
        return nullptr;
    };
    Keep(watch, "watches");
    QTreeWidgetItem* outer = rowOf("g_outer");
    QStringList rows;
    for (int r = 0; r < watch->topLevelItemCount(); ++r)
        rows << watch->topLevelItem(r)->text(0) + " = " + watch->topLevelItem(r)->text(1);
    ASSERT_TRUE(outer) << "the typed expression is a row: " << rows.join("; ").toStdString();
    watch->setCurrentItem(outer);
    watch->expandItem(outer);
    Spin([&] { return outer->childCount() > 0; });
    Drain();
    std::vector<std::string> members;
    for (int c = 0; c < outer->childCount(); ++c)
        members.push_back(outer->child(c)->text(0).toStdString());
    // gdb's "ptype": one "TYPE NAME;" line per member, in order.
    std::vector<std::string> gdbMembers;
    {
        std::istringstream lines(Gdb(elf, "ptype g_outer"));
        std::string line;
        static const std::regex member(R"(^\s+[^{}]*?\b(\w+)(\s*:\s*\d+)?;\s*$)");
        while (std::getline(lines, line)) {
            std::smatch m;
            if (std::regex_match(line, m, member))
                gdbMembers.push_back(m[1]);
        }
    }
    ASSERT_FALSE(gdbMembers.empty()) << Gdb(elf, "ptype g_outer");
    EXPECT_EQ(members, gdbMembers);
    for (const char* e : {"g_color", "g_outer.col"}) {
        QTreeWidgetItem* row = rowOf(e);
        ASSERT_TRUE(row) << e;
        std::smatch m;
        const std::string printed = Gdb(elf, std::string("print ") + e);
        ASSERT_TRUE(std::regex_search(printed, m, std::regex(R"(\$1 = (\w+))"))) << printed;
        EXPECT_TRUE(row->text(1).contains(QString::fromStdString(m[1])))
            << e << " shows '" << row->text(1).toStdString() << "', gdb prints " << m[1];
    }
    Keep(watch, "watches");

    // The application loaded again through its dialog: the watches stay.
    QStringList before;
    for (int r = 0; r < watch->topLevelItemCount(); ++r)
        if (!watch->topLevelItem(r)->text(0).isEmpty())
            before << watch->topLevelItem(r)->text(0);
    bool loaded = false;
    QTimer answer;
    answer.setInterval(100);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || loaded || !dialog->windowTitle().startsWith("Load Application"))
            return;
        loaded = true;
        NameTheImage(dialog);
    });
    answer.start();
    QSignalSpy appLoaded(f->GetDebugEngineInterface(), SIGNAL(SignalAppLoaded()));
    Keys(f, "ctrl+shift+o");
    Spin([&] { return appLoaded.count() > 0 && !QApplication::activeModalWidget(); });
    answer.stop();
    Settle(engine);
    ASSERT_GT(appLoaded.count(), 0) << "the application was loaded again";
    QStringList after;
    for (int r = 0; r < watch->topLevelItemCount(); ++r)
        if (!watch->topLevelItem(r)->text(0).isEmpty())
            after << watch->topLevelItem(r)->text(0);
    EXPECT_EQ(after, before);

    // The disassembly of recurse and main: every target objdump names is there, with its symbol.
    auto* code = qobject_cast<DisassemblyWindow*>(OpenFromMenu(f, "DisassemblyWindow"));
    ASSERT_TRUE(code);
    Settle(engine);
    DisassemblyListView* list = code->View()->List();
    const std::string objdump = debugger_test::Run(std::string(KT_RISCV_OBJDUMP) + " -d -M no-aliases '" + elf + "'");
    std::map<uint64_t, std::string> annotated; // address → "352 <park+0x6>"
    {
        std::istringstream lines(objdump);
        std::string line;
        static const std::regex row(R"(^\s*([0-9a-f]+):\s+[0-9a-f]+\s+\S+\s+(.*?)\s*$)");
        static const std::regex target(R"(([0-9a-f]+) (<[^>]+>))");
        while (std::getline(lines, line)) {
            std::smatch m, t;
            if (!std::regex_match(line, m, row))
                continue;
            const std::string operands = m[2];
            // Loads and address computations name data objects: this is about code.
            const bool controlTransfer = line.find("\tj") != std::string::npos || line.find("\tb") != std::string::npos ||
                                         line.find("\tc.j") != std::string::npos || line.find("\tc.b") != std::string::npos;
            // A jalr is annotated from the auipc before it, which a view may have read in another batch.
            const bool registerJump = line.find("\tjalr") != std::string::npos;
            if (operands.find('<') == std::string::npos || !controlTransfer || registerJump)
                continue;
            if (std::regex_search(operands, t, target))
                annotated[std::stoull(m[1], nullptr, 16)] = std::string(t[1]) + " " + std::string(t[2]);
        }
    }
    ASSERT_GT(annotated.size(), 3u) << objdump;
    int compared = 0;
    for (const auto& a : annotated) {
        list->SlotGoToRealAddress(a.first, 2);
        DisassemblyListItem* shown = nullptr;
        Spin([&] {
            for (int i = 0; i < list->RowCount() && !shown; ++i)
                if (list->Row(i)->realAddress == a.first)
                    shown = list->Row(i);
            return shown != nullptr;
        });
        ASSERT_TRUE(shown) << std::hex << "0x" << a.first << " is not shown";
        ++compared;
        EXPECT_TRUE(shown->text(3).contains(QString::fromStdString("0x" + a.second)))
            << std::hex << "0x" << a.first << ": '" << shown->text(3).toStdString() << "', objdump names " << a.second;
    }
    EXPECT_GE(compared, 3);
    Keep(f, "disassembly");
}

// A simulation reached over its connection: the first core is offered alone and gets the one
// window; with the four cores chosen the windows lie apart; when the simulation is killed each
// window's log names its own core. Another debugger that loads the image while the window's
// core is stopped moves it: the window shows the new pc and says so.
TEST_F(FirstWindowTest, ConnectedWindowsNameTheirOwnCores)
{
    simulator.reset(new QProcess);
    simulator->setProcessChannelMode(QProcess::MergedChannels);
    simulator->start(KT_SIMULATOR, {"-S", "-p", "-a", QString::fromStdString(elf), "-C",
                                    "bp.vis.disable_visualisation=1"});
    QString port;
    QByteArray said;
    ASSERT_TRUE(Spin([&] {
        said += simulator->readAll();
        const QRegularExpressionMatch m = QRegularExpression("listening on port (\\d+)").match(QString(said));
        port = m.hasMatch() ? m.captured(1) : QString();
        return !port.isEmpty();
    })) << said.toStdString();

    auto* f = new OrielFrame;
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    f->resize(900, 600);
    f->show();
    ASSERT_TRUE(Spin([f] { return f->isVisible(); }));
    Drain();
    TargetRows offered;
    auto connectWith = [&](const QString& choose) {
        offered = TargetRows();
        QPointer<QWidget> answered;
        QTimer answer;
        answer.setInterval(100);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<SelectTargetsDlg*>(modal); dialog && !offered.seen) {
                Shown(dialog);
                offered = ReadTargets(dialog);
                Keep(dialog, "select_targets_connected");
                Keys(dialog, choose + " Return");
            } else if (modal && modal != answered && modal->windowTitle().startsWith("Load Application")) {
                // This road asks each bound core for its application: the user names the image.
                answered = modal;
                NameTheImage(modal);
            }
        });
        answer.start();
        // File, Connect: the dialog lists the simulation; the user picks it and connects.
        Keys(f, "ctrl+shift+c");
        ConnectionDialog* connections = f->GetConnectionDialog();
        EXPECT_TRUE(Spin([&] { return connections->isVisible() && connections->connectionList->topLevelItemCount() > 0; }));
        Keep(connections, "connections");
        // One row: the arrow keys would not move off it, so it is taken as a click takes it.
        connections->connectionList->setFocus();
        connections->connectionList->setCurrentItem(connections->connectionList->topLevelItem(0));
        Keys(connections, "alt+o");
        Spin([&] { return offered.seen && !QApplication::activeModalWidget(); });
        answer.stop();
        for (OrielFrame* frame : OrielFrame::Frames())
            if (DebugEngine* e = EngineOf(frame))
                Settle(e);
    };
    connectWith("");
    ASSERT_TRUE(offered.seen) << "the targets were offered";
    ASSERT_EQ(offered.checked.size(), 1u) << "the first core is offered, alone";
    EXPECT_EQ(offered.checked.front(), 0);
    EXPECT_TRUE(offered.currentInView);
    int bound = 0;
    for (OrielFrame* frame : OrielFrame::Frames())
        bound += EngineOf(frame) ? 1 : 0;
    EXPECT_EQ(bound, 1) << "one window for the one core chosen";
    ASSERT_TRUE(EngineOf(f));
    EXPECT_EQ(EngineOf(f)->instanceName, kCore0);

    // Stopped at main; a batch debugger of the same simulation loads the image into core 0 and
    // steps once: the window is told, and shows the pc the target has.
    DebugEngine* engine = EngineOf(f);
    Keys(f, "ctrl+shift+m");
    Settle(engine);
    const uint64_t atMain = ShownPc(f);
    ASSERT_NE(atMain, 0u);
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.Path() + "/other"));
    environment.remove("DISPLAY");
    other.setProcessEnvironment(environment);
    other.start(KT_VISTREL, {"--nogui", "--connect", port, "-a", QString::fromStdString(elf), "--cyclelimit", "1"});
    ASSERT_TRUE(Spin([&] { return other.state() == QProcess::NotRunning; }));
    const std::string otherSaid = other.readAll().toStdString();
    EXPECT_EQ(other.exitCode(), 0) << otherSaid;
    const std::string state = debugger_test::Run(std::string("python3 ") + KT_RAW_CLIENT + " state " +
                                                 port.toStdString() + " " + kCore0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(state, m, std::regex("0 0x([0-9a-f]+)"))) << state;
    const uint64_t now = std::stoull(m[1], nullptr, 16);
    EXPECT_NE(now, atMain) << "the other debugger moved the core";
    EXPECT_TRUE(Spin([&] { return ShownPc(f) == now; }))
        << std::hex << "the window shows 0x" << ShownPc(f) << ", the target is at 0x" << now;
    EXPECT_TRUE(Spin([&] { return LogLines(f).join("\n").contains("another debugger"); }))
        << LogLines(f).join("\n").toStdString();
    Keep(f, "moved_by_another_debugger");

    // The four cores chosen (the first already is): windows of their own, apart.
    kernel->CloseAllTargets();
    Drain();
    connectWith("Down space Down space Down space");
    std::map<std::string, OrielFrame*> windows;
    for (OrielFrame* frame : OrielFrame::Frames())
        if (DebugEngine* e = EngineOf(frame))
            windows[e->instanceName.toStdString()] = frame;
    ASSERT_EQ(windows.size(), 4u);
    std::set<std::pair<int, int>> places;
    for (const auto& w : windows)
        places.insert({w.second->x(), w.second->y()});
    EXPECT_EQ(places.size(), 4u) << "the windows lie one on top of the other";

    // The simulation goes: each window's log names its own core among the ended ones. The
    // windows other than the active one close with their cores: their lines are taken as they come.
    std::map<std::string, QString> told;
    for (const auto& w : windows) {
        const std::string name = w.first;
        QObject::connect(w.second->findChild<LogProxy*>("LogProxy"), &LogOutputProxy::SignalAppended,
                         [&told, name](const QString& text) {
                             if (text.contains("is terminated"))
                                 told[name] = text;
                         });
    }
    simulator->kill();
    EXPECT_TRUE(Spin([&] { return told.size() == windows.size(); })) << told.size() << " windows told";
    for (const auto& t : told)
        EXPECT_TRUE(t.second.contains(QString::fromStdString("'" + t.first + "'")))
            << "the window of " << t.first << " says: " << t.second.toStdString();
}

} // namespace
