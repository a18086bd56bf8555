// A debugger session used as a firmware engineer uses it, on a real X display, driven by keys and
// clicks through the X server (xdotool): our simulator runs the variables program, reached over
// a connection to a simulator started with -S or launched by the debugger. Two source
// breakpoints set by double clicks on line numbers, three watches typed in, the call stack's
// outer level chosen and Step Out: the call stack marks level 0 and Locals show the frame where
// gdb-multiarch's "finish" lands, every watch shows what gdb's "print" gives (both on ELF cores
// written from the target). The variables and call stack docks resized by dragging the
// separator between them, the session saved through the File menu, then opened again through
// File > Open Session into the bound window and as "Vistrel --connect PORT s1.vts" on the command
// line: every watch is back with its value, the docks have their saved widths, and a session
// saved right after opening is the one opened, apart from the windows' places. Pictures are kept
// in the test's folder of the build tree (session_roads_gui/).
#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/call_stack_window.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/oriel_source_editor.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/select_targets_dialog.h"
#include "ZumoTools/Vistrel/GUI/source_frame.h"
#include "ZumoTools/Vistrel/GUI/variables_window.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/display_input.h"
#include "tests/debugger/window_teardown.h"
#include "tests/tools/stop_core.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QProcess>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using debugger_test::Click;
using debugger_test::Drain;
using debugger_test::Keys;
using debugger_test::MarkedLevels;
using debugger_test::OpenFromMenu;
using debugger_test::ScratchDir;
using debugger_test::Settle;
using debugger_test::Shown;
using debugger_test::Spin;
using debugger_test::Type;
using debugger_test::Xdotool;

const char* const kCore0 = "Dorn_Kestr_Plxv8R.cluster0.cpu0";
// The program's lines the breakpoints go to: the statement of stop_here, and the one recurse
// runs once its inner call returned.
const int kStopLine = 42;
const int kReturnLine = 64;
// What a firmware engineer watches here: a counter the program writes, an element of a global
// array in an expression, a pointer.
const QStringList kWatches{"sink", "g_chars[2] * 2", "g_ptr"};

std::string ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A session without its windows' places: where a window or a dock lies on the screen.
std::string WithoutPositions(const std::string& session)
{
    static const std::regex placing(R"(^ *(x|y) = .*\n)", std::regex::multiline);
    return std::regex_replace(session, placing, "");
}

// The value a watch or gdb shows as a number: a hexadecimal word read in the width of its digits
// (8 digits are an int, 16 a long) unless the decimal follows in parentheses; gdb's decimal, or
// the first hexadecimal number of a pointer it prints.
std::optional<int64_t> NumberShown(const std::string& text)
{
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(\(\s*(-?[0-9]+)\))")))
        return std::stoll(m[1]);
    if (std::regex_search(text, m, std::regex(R"(0x([0-9a-fA-F]+))"))) {
        const uint64_t v = std::stoull(m[1], nullptr, 16);
        if (m[1].length() == 8)
            return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)));
        return static_cast<int64_t>(v);
    }
    if (std::regex_search(text, m, std::regex(R"((-?[0-9]+))")))
        return std::stoll(m[1]);
    return std::nullopt;
}

// The frames gdb names on a core: level, pc, function, one a line.
struct GdbFrame {
    int level = -1;
    uint64_t pc = 0;
    std::string function;
};

class SessionRoadsTest : public testing::TestWithParam<bool>
{
protected:
    bool Launched() const { return GetParam(); }

    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.Path() + "/config"));
        qputenv("SDL_VIDEODRIVER", "dummy");
        // The program's own style: this window and the one of the command line's Vistrel lay their
        // rows out alike.
        QApplication::setStyle("windows");
        kernel = new OrielKernel(true);
        kernel->guiMode = true;
        OrielKernel::RegisterVerboseClasses(false);
        MsgBox::dialogsEnabled = false;
        elf = dir.Path() + "/variables.elf";
        QFile::copy(KT_VARIABLES_PROGRAM, QString::fromStdString(elf));
        QFile::copy(KT_VARIABLES_SOURCE, QString::fromStdString(dir.Path() + "/variables.c"));
        answers.setInterval(100);
        QObject::connect(&answers, &QTimer::timeout, [this] { Answer(); });
        answers.start();
    }
    void TearDown() override
    {
        answers.stop();
        if (commandLine) {
            commandLine->kill();
            commandLine->waitForFinished(10000);
        }
        debugger_test::CloseTheWindows(kernel);
        if (simulator) {
            simulator->kill();
            simulator->waitForFinished(10000);
        }
    }

    // The modal dialogs the roads show, answered as the user answers them: the targets offered
    // (the chosen core), the application asked for (the image), a file asked for (fileAnswer).
    void Answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == answered)
            return;
        if (qobject_cast<SelectTargetsDlg*>(modal)) {
            answered = modal;
            Shown(modal);
            Keys(modal, "Return");
        } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            const QString file = files->windowTitle().startsWith("Load Application") ? QString::fromStdString(elf)
                                                                                      : fileAnswer;
            if (file.isEmpty())
                return;
            answered = modal;
            Shown(modal);
            Keys(modal, "ctrl+a");
            Type(modal, file);
            Keys(modal, "Return");
        } else if (modal->windowTitle().startsWith("Load Application")) {
            answered = modal;
            Shown(modal);
            Keys(modal, "ctrl+a");
            Type(modal, QString::fromStdString(elf));
            Keys(modal, "Return");
        }
    }

    // The window bound to core 0: over a connection to a simulator started with -S (as
    // "Vistrel --connect PORT"), or with a simulator the debugger starts (as "Vistrel
    // --debug-sysc SIMULATOR -a variables.elf").
    OrielFrame* Bind()
    {
        auto* f = new OrielFrame("");
        f->resize(1100, 800);
        f->show();
        Spin([f] { return f->isVisible(); });
        if (Launched()) {
            kernel->applications = {{"", elf}};
            kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), f);
        } else {
            simulator.reset(new QProcess);
            simulator->setProcessChannelMode(QProcess::MergedChannels);
            simulator->start(KT_SIMULATOR, {"-S", "-p", "-a", QString::fromStdString(elf), "-C",
                                            "bp.vis.disable_visualisation=1"});
            QByteArray said;
            Spin([&] {
                said += simulator->readAll();
                const QRegularExpressionMatch m = QRegularExpression("listening on port (\\d+)").match(QString(said));
                port = m.hasMatch() ? m.captured(1) : QString();
                return !port.isEmpty() || simulator->state() == QProcess::NotRunning;
            });
            EXPECT_FALSE(port.isEmpty()) << said.toStdString();
            kernel->OpenModelFromUser(true, port, QString(), f);
        }
        OrielFrame* bound = nullptr;
        Spin([&] {
            for (OrielFrame* frame : OrielFrame::Frames())
                if (DebugEngine* e = EngineOf(frame); e && e->instanceName == kCore0 && e->applicationLoaded)
                    bound = frame;
            return bound != nullptr;
        });
        if (bound) {
            Settle(EngineOf(bound));
            if (Launched())
                port = DebugPort();
        }
        return bound;
    }
    // The launched simulator's debug port: the one listener of the test's network besides its
    // terminals, on 127.0.0.1:70NN.
    static QString DebugPort()
    {
        QString found;
        Spin([&] {
            const QRegularExpressionMatch m =
                QRegularExpression("127\\.0\\.0\\.1:(70[0-9][0-9])\\s")
                    .match(QString::fromStdString(debugger_test::Run("ss -ltnH 2>/dev/null")));
            found = m.hasMatch() ? m.captured(1) : QString();
            return !found.isEmpty();
        });
        return found;
    }

    static DebugEngine* EngineOf(OrielFrame* f)
    {
        return f && f->GetDebugEngineInterface() ? f->GetDebugEngineInterface()->Engine() : nullptr;
    }

    // Saved or opened through the File menu's entries, by their mnemonics, with the file
    // dialog's answer typed in. Saving waits for the file; opening for the window's target.
    void SaveThroughFileMenu(OrielFrame* f, const QString& path)
    {
        QFile::remove(path);
        fileAnswer = path;
        Keys(f, "alt+f v");
        EXPECT_TRUE(Spin([&] { return QFileInfo::exists(path) && !QApplication::activeModalWidget(); }))
            << "File > Save Session As wrote no " << path.toStdString();
        fileAnswer.clear();
        Drain();
    }
    // Opening ends with the status bar's "Ready" after its "Loading session" message.
    bool OpenThroughFileMenu(OrielFrame* f, const QString& path)
    {
        bool loading = false, done = false;
        const QMetaObject::Connection said =
            QObject::connect(f->statusBar(), &QStatusBar::messageChanged, [&](const QString& message) {
                loading = loading || message.startsWith("Loading session '" + path);
                done = done || (loading && message == "Ready");
            });
        fileAnswer = path;
        Keys(f, "alt+f e");
        EXPECT_TRUE(Spin([&] { return done && !QApplication::activeModalWidget(); }))
            << "File > Open Session did not open " << path.toStdString();
        QObject::disconnect(said);
        fileAnswer.clear();
        DebugEngine* e = EngineOf(f);
        if (!e || !e->applicationLoaded)
            return false;
        Settle(e);
        return true;
    }

    // gdb-multiarch on an ELF core of the stopped core 0, written from its registers and the
    // image's memory: one answer per command, each after a line of its own.
    std::vector<std::string> GdbOnCore(DebugEngineInterface* view, const std::vector<std::string>& commands)
    {
        const std::string core = dir.Path() + "/now.core";
        std::string error;
        EXPECT_TRUE(kt_test::WriteStopCore(view, elf, core, &error)) << error;
        std::string script = std::string(KT_GDB_MULTIARCH) + " -nx -batch -ex 'set osabi GNU/Linux' -ex 'file " + elf +
                             "' -ex 'core " + core + "'";
        for (const std::string& c : commands)
            script += " -ex 'echo @@\\n' -ex '" + c + "'";
        const std::string out = debugger_test::Run(script + " 2>/dev/null");
        std::vector<std::string> answers;
        size_t at = out.find("@@\n");
        while (at != std::string::npos) {
            const size_t next = out.find("@@\n", at + 3);
            answers.push_back(out.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3));
            at = next;
        }
        answers.resize(commands.size());
        return answers;
    }

    static std::vector<GdbFrame> Frames(const std::string& backtrace)
    {
        std::vector<GdbFrame> frames;
        std::istringstream lines(backtrace);
        static const std::regex frame(R"(^#([0-9]+)\s+(?:0x([0-9a-f]+) in )?(\w+) )");
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, frame))
                frames.push_back({std::stoi(m[1]), m[2].matched ? std::stoull(m[2], nullptr, 16) : 0, m[3]});
        }
        return frames;
    }

    // The watch view's rows: expression and value.
    static std::vector<std::pair<std::string, std::string>> Rows(WatchView* w)
    {
        std::vector<std::pair<std::string, std::string>> rows;
        for (int n = 0; w && n < w->topLevelItemCount(); ++n)
            rows.emplace_back(w->topLevelItem(n)->text(0).toStdString(), w->topLevelItem(n)->text(1).toStdString());
        return rows;
    }
    // Each watch's value equals gdb's print of its expression on a core of the stop.
    void WatchesEqualGdb(WatchView* w, DebugEngineInterface* view, const char* where)
    {
        SCOPED_TRACE(where);
        std::vector<std::string> prints;
        for (const QString& e : kWatches)
            prints.push_back("print " + e.toStdString());
        const std::vector<std::string> printed = GdbOnCore(view, prints);
        const auto rows = Rows(w);
        ASSERT_EQ(rows.size(), static_cast<size_t>(kWatches.size()) + 1) << "the watches and the empty row";
        for (int i = 0; i < kWatches.size(); ++i) {
            EXPECT_EQ(rows[static_cast<size_t>(i)].first, kWatches[i].toStdString());
            const std::optional<int64_t> shown = NumberShown(rows[static_cast<size_t>(i)].second);
            const size_t equals = printed[static_cast<size_t>(i)].find(" = ");
            const std::optional<int64_t> gdb =
                equals == std::string::npos ? std::nullopt : NumberShown(printed[static_cast<size_t>(i)].substr(equals + 3));
            EXPECT_TRUE(shown && gdb && *shown == *gdb)
                << kWatches[i].toStdString() << " shows '" << rows[static_cast<size_t>(i)].second << "', gdb prints "
                << printed[static_cast<size_t>(i)];
        }
    }

    // The window of the other Vistrel that shows core 0 with the image: its X window id, once the
    // program shows one; empty when the program ended first.
    static QString BoundWindowOf(QProcess& other)
    {
        QString id;
        Spin([&] {
            id = QString::fromStdString(debugger_test::Run(
                     "xdotool search --all --onlyvisible --pid " + std::to_string(other.processId()) +
                     " --name '^Vistrel - .*cpu0.*variables\\.elf' 2>/dev/null | head -n 1"))
                     .trimmed();
            return !id.isEmpty() || other.state() == QProcess::NotRunning;
        });
        return id;
    }
    // The text the other program's copy key puts on the clipboard after a click at the point of
    // its window (given the focus first: with no window manager a click moves it only once
    // answered): a cell's text. A mark of this program's own is put there first, so that a copy
    // alike to the last one is still seen to come; a click or key missed is sent again. Copied
    // until the text is the one expected, for a few seconds.
    static QString CopiedCell(const QString& window, QPoint at, const QString& expected)
    {
        static int marks = 0;
        auto clipboard = [] { return QString::fromStdString(debugger_test::Run("xclip -o -selection clipboard 2>/dev/null")); };
        QString text;
        QElapsedTimer copying;
        copying.start();
        while (kt_test::WithinProgramBound() && copying.elapsed() < 10000) {
            const QString mark = QString("kt-mark-%1").arg(++marks);
            QProcess holder;
            holder.start("xclip", {"-i", "-quiet", "-selection", "clipboard"});
            holder.write(mark.toUtf8());
            holder.closeWriteChannel();
            Spin([&] { return clipboard() == mark || holder.state() == QProcess::NotRunning; });
            Xdotool({"windowfocus", "--sync", window});
            Xdotool({"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()), "click", "1"});
            // A click on a cell may open its editor: Escape closes it and leaves the cell current.
            Xdotool({"key", "--delay", "20", "Escape", "ctrl+c"});
            QElapsedTimer waiting;
            waiting.start();
            Spin([&] {
                text = clipboard();
                return text != mark || waiting.elapsed() > 2000;
            });
            holder.kill();
            holder.waitForFinished();
            if (text == expected)
                break;
        }
        return text;
    }
    // Saved by the other program through its File menu's Save Session As, its dialog answered by
    // keys; the keys go again when no dialog came (a menu closing as it came).
    bool SaveFromOtherWindow(const QString& window, const QString& path)
    {
        QFile::remove(path);
        while (kt_test::WithinProgramBound() && commandLine->state() != QProcess::NotRunning) {
            Xdotool({"windowfocus", "--sync", window, "key", "--delay", "20", "alt+f", "v"});
            QString dialog;
            QElapsedTimer waiting;
            waiting.start();
            Spin([&] {
                dialog = QString::fromStdString(debugger_test::Run(
                             "xdotool search --all --onlyvisible --pid " + std::to_string(commandLine->processId()) +
                             " --name '^Save Session$' 2>/dev/null | head -n 1"))
                             .trimmed();
                return !dialog.isEmpty() || waiting.elapsed() > 3000;
            });
            if (dialog.isEmpty()) {
                Xdotool({"key", "Escape", "Escape"});
                continue;
            }
            Xdotool({"windowfocus", "--sync", dialog, "key", "ctrl+a"});
            Xdotool({"type", "--delay", "8", path});
            Xdotool({"key", "Return"});
            return Spin([&] { return QFileInfo::exists(path) || commandLine->state() == QProcess::NotRunning; }) &&
                   QFileInfo::exists(path);
        }
        return false;
    }

    void Keep(QWidget* w, const std::string& name)
    {
        QDir().mkpath("session_roads_gui");
        w->window()->grab().save(QString::fromStdString("session_roads_gui/" + std::string(Launched() ? "launch-" : "connect-") +
                                                        name + ".png"));
    }

    ScratchDir dir;
    std::unique_ptr<QApplication> app{[] {
        static int argc = 1;
        static char name[] = "test_session_roads";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }()};
    OrielKernel* kernel = nullptr;
    std::unique_ptr<QProcess> simulator;
    std::unique_ptr<QProcess> commandLine;
    std::string elf;
    QString port;
    QTimer answers;
    QPointer<QWidget> answered;
    QString fileAnswer;
};

// A drag with the left button from one point of the window to another, until done() says the
// window followed it; dragged again when it did not within a few seconds (a press that came
// while the window was still laying out).
bool Drag(QWidget* f, QPoint from, QPoint to, const std::function<bool()>& done)
{
    const QString id = QString::number(f->window()->winId());
    while (kt_test::WithinProgramBound()) {
        Xdotool({"windowfocus", "--sync", id});
        Xdotool({"mousemove", "--window", id, QString::number(from.x()), QString::number(from.y())});
        Xdotool({"mousedown", "1"});
        for (int step = 1; step <= 8; ++step) {
            const QPoint p = from + (to - from) * step / 8;
            Xdotool({"mousemove", "--window", id, QString::number(p.x()), QString::number(p.y())});
        }
        Xdotool({"mouseup", "1"});
        QElapsedTimer waiting;
        waiting.start();
        Spin([&] { return done() || waiting.elapsed() > 3000; });
        if (done())
            return true;
    }
    return false;
}

// The number of a source line double-clicked, as the user sets its breakpoint: the view is first
// brought to the line.
void DoubleClickLineNumber(OrielSourceEditor* editor, int line)
{
    editor->SlotShowLine(line);
    Drain();
    QTreeWidget* numbers = editor->LineList();
    SourceViewListItem* row = nullptr;
    Spin([&] {
        for (int i = 0; i < numbers->topLevelItemCount() && !row; ++i)
            if (auto* r = dynamic_cast<SourceViewListItem*>(numbers->topLevelItem(i)); r && r->number == line)
                row = r;
        return row != nullptr;
    });
    ASSERT_TRUE(row) << "line " << line << " is not shown";
    Click(numbers->viewport(), numbers->visualItemRect(row).center(), 2);
}

TEST_P(SessionRoadsTest, ASessionGivesBackItsWatchesAndDocksOnEveryRoad)
{
    OrielFrame* f = Bind();
    ASSERT_TRUE(f) << "a window shows core 0 with the program loaded";
    ASSERT_FALSE(port.isEmpty());
    DebugEngine* engine = EngineOf(f);
    DebugEngineInterface* view = f->GetDebugEngineInterface();
    Keys(f, "ctrl+shift+m");
    Settle(engine);

    // The views a firmware engineer opens, from the Window menu.
    auto* source = qobject_cast<SrcFrame*>(OpenFromMenu(f, "SourceWindow"));
    auto* locals = qobject_cast<VariablesWindow*>(OpenFromMenu(f, "LocalVariablesWindow"));
    auto* stack = qobject_cast<CallStackWindow*>(OpenFromMenu(f, "CallStackWindow"));
    auto* watch = qobject_cast<WatchView*>(OpenFromMenu(f, "WatchView"));
    ASSERT_TRUE(source && locals && stack && watch);
    // Each docks beside the others: a floating one lies over the main window and takes its clicks.
    for (QWidget* v : {static_cast<QWidget*>(locals), static_cast<QWidget*>(stack), static_cast<QWidget*>(watch)}) {
        QoWfwDockWindow* dock = QoWfwDockWindow::DockWindowOf(v);
        ASSERT_TRUE(dock && !dock->isFloating()) << v->objectName().toStdString() << " opened floating";
    }
    Settle(engine);

    // Two breakpoints by double clicks on the line numbers of the program's source.
    ASSERT_TRUE(Spin([&] { return source->VisibleView() && source->VisibleView()->Editor(); }));
    OrielSourceEditor* editor = source->VisibleView()->Editor();
    for (int line : {kStopLine, kReturnLine}) {
        ASSERT_NO_FATAL_FAILURE(DoubleClickLineNumber(editor, line));
        EXPECT_TRUE(Spin([&] { return !editor->BreakpointRows(line).empty(); })) << "no breakpoint on line " << line;
    }
    EXPECT_EQ(engine->breakpointManager->GetSourceBreakpoints().size(), 2u);

    // Three watches typed into the empty last row.
    for (const QString& e : kWatches) {
        // A click below the rows gives the view the focus (one on a row opens its editor).
        Click(watch->viewport(), QPoint(20, watch->viewport()->height() - 4));
        Keys(watch, "End F2");
        Type(watch, e);
        Keys(watch, "Return");
        Settle(engine);
        EXPECT_TRUE(Spin([&] {
            for (const auto& row : Rows(watch))
                if (row.first == e.toStdString())
                    return true;
            return false;
        })) << e.toStdString();
    }
    Keys(f, "F5");
    Settle(engine);
    const uint64_t atStop = debugger_test::GdbBreak(KT_GDB_MULTIARCH, elf, "variables.c:" + std::to_string(kStopLine));
    ASSERT_EQ(view->GetPC(), atStop) << "the run stopped at the breakpoint of line " << kStopLine;
    WatchesEqualGdb(watch, view, "at the breakpoint");

    // An outer level chosen in the call stack, then Step Out: where gdb's "finish" of the
    // innermost frame returns to.
    const std::vector<GdbFrame> before = Frames(GdbOnCore(view, {"bt"})[0]);
    ASSERT_GE(before.size(), 4u);
    ASSERT_EQ(before[0].function, "stop_here");
    CallStackListItem* outer = nullptr;
    for (int r = 0; r < stack->topLevelItemCount(); ++r)
        if (auto* row = dynamic_cast<CallStackListItem*>(stack->topLevelItem(r)); row && row->Level() == 2)
            outer = row;
    ASSERT_TRUE(outer);
    stack->scrollToItem(outer);
    Click(stack->viewport(), stack->visualItemRect(outer).center());
    EXPECT_TRUE(Spin([&] { return view->CallStackLevel() == 2u && MarkedLevels(stack) == std::vector<int>{2}; }));
    Keys(f, "ctrl+F10");
    Settle(engine);
    Drain();
    EXPECT_EQ(view->GetPC(), before[1].pc) << "Step Out stops where finish returns to";
    EXPECT_EQ(view->CallStackLevel(), 0u);
    EXPECT_EQ(MarkedLevels(stack), std::vector<int>{0}) << "the call stack marks the level the views show";
    const std::vector<std::string> after = GdbOnCore(view, {"bt", "info locals", "info args"});
    const std::vector<GdbFrame> frames = Frames(after[0]);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].function, before[1].function) << "Step Out left stop_here for its caller";
    EXPECT_EQ(locals->Context(), frames[0].function);
    // The Locals rows are gdb's locals and arguments of that frame, the numbers gdb prints.
    std::map<std::string, std::string> gdbValues, shown;
    for (const std::string& answer : {after[1], after[2]}) {
        std::istringstream lines(answer);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex(R"(^(\w+) = (.*)$)")))
                gdbValues[m[1]] = m[2];
        }
    }
    for (int r = 0; r < locals->topLevelItemCount(); ++r)
        shown[locals->topLevelItem(r)->text(0).toStdString()] = locals->topLevelItem(r)->text(2).toStdString();
    std::set<std::string> gdbNames, shownNames;
    for (const auto& v : gdbValues)
        gdbNames.insert(v.first);
    for (const auto& v : shown)
        shownNames.insert(v.first);
    EXPECT_EQ(shownNames, gdbNames);
    int compared = 0;
    for (const auto& v : gdbValues) {
        // Integers, characters and pointers; structures, floats and enumerators are left out.
        if (!std::regex_match(v.second, std::regex(R"((-?[0-9]+( '.*')?)|(\(.*\) )?0x[0-9a-f]+)")) || !shown.count(v.first))
            continue;
        ++compared;
        EXPECT_EQ(NumberShown(shown[v.first]), NumberShown(v.second))
            << v.first << " shows '" << shown[v.first] << "', gdb prints " << v.second;
    }
    EXPECT_GE(compared, 4);
    WatchesEqualGdb(watch, view, "after Step Out");
    Keep(f, "stepped-out");

    // The user drags the separator left of the variables along their line, and the one above the
    // call stack's line.
    QoWfwDockWindow* localsDock = QoWfwDockWindow::DockWindowOf(locals);
    QoWfwDockWindow* stackDock = QoWfwDockWindow::DockWindowOf(stack);
    ASSERT_TRUE(localsDock && stackDock);
    ASSERT_FALSE(localsDock->isFloating() || stackDock->isFloating());
    const QRect l = localsDock->geometry(), c = stackDock->geometry();
    ASSERT_GT(c.top(), l.bottom()) << "the call stack has a line of its own below the variables";
    ASSERT_TRUE(Drag(f, QPoint(l.left() - 2, l.center().y()), QPoint(l.left() - 152, l.center().y()),
                     [&] { return localsDock->width() >= l.width() + 120; }))
        << "the variables are " << localsDock->width() << " px wide";
    ASSERT_TRUE(Drag(f, QPoint(c.center().x(), c.top() - 2), QPoint(c.center().x(), c.top() - 62),
                     [&] { return stackDock->height() >= c.height() + 40; }))
        << "the call stack is " << stackDock->height() << " px high";
    Keep(f, "resized");
    const QSize localsSize = localsDock->size(), stackSize = stackDock->size();

    const QString s1 = QString::fromStdString(dir.Path() + "/s1.vts");
    SaveThroughFileMenu(f, s1);
    const std::string saved = ReadAll(s1);
    for (const QString& e : kWatches)
        EXPECT_NE(saved.find("expression = \"" + e.toStdString() + "\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("expression = \"\""), std::string::npos) << "the empty row is no watch";
    const auto rowsSaved = Rows(watch);

    // Opened again into the bound window: the watches, the docks' sizes, the same file saved.
    ASSERT_TRUE(OpenThroughFileMenu(f, s1)) << "the window is bound again";
    auto* w = qobject_cast<WatchView*>(f->FindNamedWidget("WatchView"));
    ASSERT_TRUE(w);
    EXPECT_EQ(Rows(w), rowsSaved);
    WatchesEqualGdb(w, f->GetDebugEngineInterface(), "opened into the bound window");
    QoWfwDockWindow* ld = QoWfwDockWindow::DockWindowOf(f->FindNamedWidget("LocalVariablesWindow"));
    QoWfwDockWindow* sd = QoWfwDockWindow::DockWindowOf(f->FindNamedWidget("CallStackWindow"));
    ASSERT_TRUE(ld && sd);
    for (const auto& [dock, size] : {std::pair{ld, localsSize}, std::pair{sd, stackSize}}) {
        EXPECT_NEAR(dock->width(), size.width(), 3) << dock->objectName().toStdString();
        EXPECT_NEAR(dock->height(), size.height(), 3) << dock->objectName().toStdString();
    }
    Keep(f, "reopened");
    const QString s2 = QString::fromStdString(dir.Path() + "/s2.vts");
    SaveThroughFileMenu(f, s2);
    const std::string again = ReadAll(s2);
    EXPECT_EQ(WithoutPositions(again), WithoutPositions(saved));

    // The same file as "Vistrel --connect PORT s1.vts": a debugger of its own, beside this one.
    // Its watch rows, read through its copy key cell by cell where this window shows them (the
    // same layout on the same screen, taken before the other debugger comes and changes what
    // this one shows), are this window's; what it saves is the file.
    std::vector<std::pair<QPoint, QString>> cells;
    ASSERT_GT(w->topLevelItemCount(), kWatches.size()) << "this window shows the watches";
    for (int r = 0; r < kWatches.size(); ++r)
        for (int column : {0, 1}) {
            const QRect row = w->visualItemRect(w->topLevelItem(r));
            const QPoint at(w->header()->sectionViewportPosition(column) + 30, row.center().y());
            cells.emplace_back(w->viewport()->mapTo(f, at), w->topLevelItem(r)->text(column));
        }
    // This window goes out of the way: every key and click now reaches the other one only.
    f->hide();
    Drain();
    commandLine.reset(new QProcess);
    commandLine->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.Path() + "/command-line"));
    // The window system's leak at exit inside the system bus library, as for the other window tests.
    environment.insert("LSAN_OPTIONS", "suppressions=" KT_LSAN_SUPPRESSIONS ":print_suppressions=0");
    commandLine->setProcessEnvironment(environment);
    commandLine->start(KT_VISTREL, {"--connect", port, s1});
    const QString other = BoundWindowOf(*commandLine);
    ASSERT_FALSE(other.isEmpty()) << "no window of the command line's Vistrel shows core 0:\n"
                                  << commandLine->readAll().toStdString();
    for (const auto& [at, text] : cells)
        EXPECT_EQ(CopiedCell(other, at, text), text) << "at " << at.x() << "," << at.y();
    const QString s3 = QString::fromStdString(dir.Path() + "/s3.vts");
    ASSERT_TRUE(SaveFromOtherWindow(other, s3)) << commandLine->readAll().toStdString();
    EXPECT_EQ(WithoutPositions(ReadAll(s3)), WithoutPositions(saved));
    commandLine->terminate();
    EXPECT_TRUE(Spin([&] { return commandLine->state() == QProcess::NotRunning; }));
    const std::string said = commandLine->readAll().toStdString();
    EXPECT_EQ(commandLine->exitCode(), 0) << said;
    EXPECT_FALSE(std::regex_search(said, std::regex("AddressSanitizer|runtime error:|LeakSanitizer"))) << said;
    commandLine.reset();
}

INSTANTIATE_TEST_SUITE_P(Roads, SessionRoadsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Launched" : "Connected"; });

} // namespace
