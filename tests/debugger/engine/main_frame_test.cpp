// The debugger's main window: its caption, counters and target colour, the enabling of its
// commands by the target's state, the step count field, the keys of its commands and the
// application input dialog; against a replayed run of a host program that gdb recorded.
#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"
#include "GUI/utils/busy_state.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "tests/tools/program_bound.h"
#include "GUI/utils/text_edit_ext.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/appli_input_dialog.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager_dialog.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/line_info_db.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/disassembly_list_view.h"
#include "ZumoTools/Vistrel/GUI/source_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/oriel_source_editor.h"
#include "ZumoTools/Vistrel/GUI/profiling_manager.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_view.h"
#include "ZumoTools/Vistrel/GUI/run_status_indicator.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "tests/debugger/connection/connection_test_support.h"
#include "tests/debugger/context_menu_pick.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/engine/refusing_profiling.h"
#include "tests/debugger/engine/stepi_replay.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextStream>
#include <QComboBox>
#include <QDir>
#include <QDialog>
#include <QTimer>
#include <QImage>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>

#include <QFile>
#include <QHeaderView>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <memory>
#include <thread>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// What an icon draws at the tool bar's size.
QImage IconImage(const QIcon& icon)
{
    return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}

const char* const kProgram = R"(static int twice(int x)
{
    return x + x;
}
int main(void)
{
    int s = 0;
    for (int i = 0; i < 40; ++i)
        s += twice(i);
    return s == 1560 ? 0 : 1;
}
)";

using replay::Recording;

// The program built once for every test, with its recorded run.
Recording& Recorded()
{
    static const std::unique_ptr<Recording> r = replay::RecordProgram(kProgram, {"main", "twice"});
    return *r;
}

void Settle()
{
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class MainFrameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        GlobalBusyState::Reset();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path()));
    }
    // A frame in a kernel-less process warns once; the warning is expected here.
    OrielFrame* NewFrame()
    {
        debugger_test::MessageCapture quiet;
        auto* f = new OrielFrame("DO_NOT_SETUP_VIEWS");
        f->setAttribute(Qt::WA_DeleteOnClose, false);
        frames.emplace_back(f);
        return f;
    }
    std::unique_ptr<DebugEngine> Bind(rezoza::Zumo* target, const char* name = "replay")
    {
        std::unique_ptr<DebugEngine> e(new DebugEngine(nullptr, name));
        e->SetZumo(target);
        EXPECT_EQ(target->ZumoXfaceAddCallback(&e->callbacks, nullptr), rezoza::ZUMO_STATUS_OK);
        e->targetInfo = &core;
        return e;
    }
    static uint64_t Pc(DebugEngine& e)
    {
        e.InvalidateTargetCaches();
        return e.GetPC(-1);
    }
    static QAction* A(OrielFrame* f, const char* name) { return f->findChild<QAction*>(name); }

    ScratchDir config;
    TargetInfo core{"replay", true}; // a core that runs software
    TestApplication app{true};
    std::vector<std::unique_ptr<OrielFrame>> frames;
};

TEST_F(MainFrameTest, CountersAndTargetColoursFollowTheirTables)
{
    const struct {
        int64_t value;
        const char* text;
    } counters[] = {{0, "0"},           {999, "999"},          {1000, "1 000"},
                    {1234567, "1 234 567"}, {-1234, "-1 234"}, {INT64_MIN, "-9 223 372 036 854 775 808"}};
    for (const auto& c : counters)
        EXPECT_EQ(FormatCounter(c.value), c.text) << c.value;

    EXPECT_EQ(TargetColorForName(nullptr), QColor(248, 244, 215));
    EXPECT_EQ(TargetColorForName("a"), QColor(240, 240, 208)); // 97: index 1
    EXPECT_EQ(TargetColorForName(""), QColor(248, 244, 215));
    // Bytes count as signed: 0xff is -1, so 0xff 0x10 sums to 15, the last entry.
    EXPECT_EQ(TargetColorForName("\xff\x10"), QColor(148, 148, 148));
    // 'c'+'p'+'u'+'0' = 99+112+117+48 = 376, low four bits 8.
    EXPECT_EQ(TargetColorForName("cpu0"), QColor(180, 228, 180));
}

TEST_F(MainFrameTest, ParsesTheStepCountAndRefusesWhatIsNoCount)
{
    const struct {
        const char* text;
        uint64_t count;
        int badStart, badLength;
    } rows[] = {
        {"1000", 1000, -1, -1},
        {"0x10", 16, -1, -1},
        {"12k", 12288, -1, -1},
        {"0b101", 5, -1, -1},
        {"017", 15, -1, -1},
        {"9223372036854775807", 9223372036854775807ull, -1, -1},
        {"12q", 0, 2, 1},          // letters that are no suffix stay selected
        {"0x1fz", 0, 4, 1},
        {"-5", 0, 0, 2},           // a negative count would reach the engine as a huge one
        {"0", 0, 0, 1},
        {"-0x1", 0, 0, 4},
        {"0xFFFFFFFFFFFFFFFF", 0, 0, 18}, // -1 as a signed count
        {"18446744073709551616", 0, 0, 20}, // beyond 64 bits
        {"99999999999999999999999", 0, 0, 23},
        {"", 0, 0, 0},
        {"abc", 0, 0, 3},
    };
    for (const auto& r : rows) {
        int start = 7, length = 7;
        EXPECT_EQ(ParseStepCount(r.text, &start, &length), r.count) << r.text;
        if (r.count == 0) {
            EXPECT_EQ(start, r.badStart) << r.text;
            EXPECT_EQ(length, r.badLength) << r.text;
        }
    }
    int start = 0, length = 0;
    EXPECT_EQ(ParseStepCount(QString("12") + QChar(0x263A), &start, &length), 0u);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(ParseStepCount(QString("12") + QChar(0) + "3", &start, &length), 0u);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(length, 2);
}

TEST_F(MainFrameTest, AFrameWithoutTargetOffersOnlyWhatNeedsNone)
{
    OrielFrame* f = NewFrame();
    EXPECT_EQ(f->windowTitle(), "Vistrel -  no model loaded");
    EXPECT_EQ(f->findChild<QLabel*>("cycleCountIndicator")->text(), "C:");
    EXPECT_EQ(f->findChild<QLabel*>("instuctionCountIndicator")->text(), "I:");
    EXPECT_EQ(f->findChild<RunStatusIndicator*>("RunStatusIndicator")->StatusText(), "no model loaded");
    EXPECT_EQ(A(f, "actionFileOpen")->toolTip(), "Load Model Library (Ctrl+O)");
    for (const char* on : {"actionFileOpenModel", "actionFileConnect", "actionFileOpenSession", "actionFileExit"})
        EXPECT_TRUE(A(f, on)->isEnabled()) << on;
    for (const char* off : {"actionFileCloseModel", "actionFileSaveSession", "actionFileSaveSessionAs",
                            "actionControlRun", "actionControlInstStep", "actionBreakPointManager",
                            "actionFileLoadAppCode", "actionModelTargets", "actionDebugSaveState"})
        EXPECT_FALSE(A(f, off)->isEnabled()) << off;
    EXPECT_FALSE(f->StepCountEdit()->isEnabled());
    // Menus: File, Control and Debug come first; the frame's own File group fills its menu.
    QStringList titles;
    for (QAction* m : f->menuBar()->actions())
        titles << m->text();
    ASSERT_GE(titles.size(), 3);
    EXPECT_EQ(titles.mid(0, 3), QStringList({"&File", "&Control", "&Debug"}));
    auto* file = f->findChild<QMenu*>("menuFile");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->actions().contains(A(f, "actionFileOpenModel")));
    EXPECT_EQ(file->actions().last(), A(f, "actionFileExit"));
    EXPECT_FALSE(A(f, "actionHelpTipOfTheDay"));
    EXPECT_FALSE(A(f, "actionWindowNewMain")->isVisible());
    // Clearing the output needs no target; the rest of the Debug group does.
    EXPECT_TRUE(A(f, "actionDebugLogClear")->isEnabled());
    EXPECT_FALSE(A(f, "actionProfilingManager")->isEnabled());
}

TEST_F(MainFrameTest, BindingSetsCaptionColourAndCommandsAndUnbindingTakesThemBack)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target, "top.a");
    engine->instanceName = "top.a";
    DebugEngineInterface* view = engine->CreateInterface();
    OrielFrame* f = NewFrame();
    QSignalSpy bound(f, &OrielFrame::SignalDebugEngineInterfaceChanged);
    QSignalSpy coloured(f, &OrielFrame::SignalTargetColorChanged);
    f->SetDebugEngineInterface(view);
    ASSERT_EQ(bound.count(), 1);
    ASSERT_EQ(coloured.count(), 1);
    EXPECT_EQ(f->TargetColor(), QColor(240, 240, 208)); // "a" after the dot
    EXPECT_EQ(f->windowTitle(), "Vistrel - top.a  [no application loaded]");
    EXPECT_EQ(A(f, "actionFileOpen")->toolTip(), "Load Application Code (Ctrl+O)");
    f->SetDebugEngineInterface(view); // the same binding again: nothing
    EXPECT_EQ(bound.count(), 1);
    EXPECT_EQ(coloured.count(), 1);

    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
    Settle();
    EXPECT_EQ(f->windowTitle().toStdString(), "Vistrel - top.a  [" + r.elf + "]");
    EXPECT_EQ(A(f, "actionFileOpen")->toolTip(), "Open Source (Ctrl+O)");
    EXPECT_EQ(f->findChild<QLabel*>("instuctionCountIndicator")->text().left(3), "I: ");

    // Stopped: Run and the steps, the count field; not Stop; Pause/Continue reads "Cont".
    for (const char* on : {"actionControlRun", "actionControlInstStep", "actionControlInstStepN",
                           "actionControlInstStepOut", "actionControlReset", "actionControlHardReset",
                           "actionFileLoadAppCode", "actionFileCloseModel", "actionFileSaveSession",
                           "actionBreakPointManager", "actionControlSourceStep", "actionControlGotoMain"})
        EXPECT_TRUE(A(f, on)->isEnabled()) << on;
    EXPECT_FALSE(A(f, "actionControlStop")->isEnabled());
    EXPECT_EQ(A(f, "actionControlPauseContinue")->iconText(), "Cont");
    EXPECT_EQ(IconImage(A(f, "actionControlPauseContinue")->icon()), IconImage(f->style()->standardIcon(QStyle::SP_MediaPlay)));
    EXPECT_FALSE(A(f, "actionControlPauseContinue")->isEnabled());
    EXPECT_TRUE(f->StepCountEdit()->isEnabled());
    EXPECT_EQ(f->findChild<RunStatusIndicator*>("RunStatusIndicator")->StatusText(), "stopped");
    // This target has no link register: Instruction Step Over hides, Step Out stays.
    EXPECT_FALSE(A(f, "actionControlInstStepOver")->isVisible());
    EXPECT_TRUE(A(f, "actionControlInstStepOut")->isVisible());
    // A local target that supports step back shows its group; a remote one does not.
    EXPECT_FALSE(A(f, "actionControlStepEnable")->isVisible());
    engine->stepBackSupported = true;
    f->SlotUpdateActions();
    EXPECT_TRUE(A(f, "actionControlStepEnable")->isVisible());
    engine->connected = true;
    f->SlotUpdateActions();
    EXPECT_FALSE(A(f, "actionControlStepEnable")->isVisible());
    engine->connected = false;
    engine->stepBackSupported = false;

    // Running: Pause and Stop only.
    engine->highlevelSimIsRunning = engine->simIsRunning = true;
    f->SlotSimStopped(false);
    EXPECT_EQ(A(f, "actionControlPauseContinue")->iconText(), "Pause");
    EXPECT_EQ(IconImage(A(f, "actionControlPauseContinue")->icon()), IconImage(f->style()->standardIcon(QStyle::SP_MediaPause)));
    EXPECT_TRUE(A(f, "actionControlPauseContinue")->isEnabled());
    EXPECT_TRUE(A(f, "actionControlStop")->isEnabled());
    for (const char* off : {"actionControlRun", "actionControlInstStep", "actionControlSourceStep",
                            "actionControlInstStepN", "actionControlReset", "actionFileLoadAppCode",
                            "actionModelTargets"})
        EXPECT_FALSE(A(f, off)->isEnabled()) << off;
    EXPECT_FALSE(f->StepCountEdit()->isEnabled());
    EXPECT_TRUE(f->findChild<QTimer*>("indicatorUpdateTimer")->isActive());
    EXPECT_EQ(f->findChild<QTimer*>("indicatorUpdateTimer")->interval(), 500);
    f->ChangeIndicatorTimer(50);
    EXPECT_EQ(f->findChild<QTimer*>("indicatorUpdateTimer")->interval(), 50);
    engine->highlevelSimIsRunning = engine->simIsRunning = false;
    f->SlotSimStopped(true);
    EXPECT_FALSE(f->findChild<QTimer*>("indicatorUpdateTimer")->isActive());
    engine->highlevelSimIsRunning = engine->simIsRunning = true;
    f->SlotSimStopped(false);
    EXPECT_EQ(f->findChild<QTimer*>("indicatorUpdateTimer")->interval(), 500);
    engine->highlevelSimIsRunning = engine->simIsRunning = false;
    f->SlotSimStopped(true);

    // Busy: nothing starts.
    GlobalBusyState::Enter();
    EXPECT_FALSE(A(f, "actionControlRun")->isEnabled());
    GlobalBusyState::Leave();
    EXPECT_TRUE(A(f, "actionControlRun")->isEnabled());

    f->SlotUnloadTarget();
    EXPECT_EQ(bound.count(), 2);
    EXPECT_EQ(f->windowTitle(), "Vistrel -  no model loaded");
    EXPECT_EQ(f->TargetColor(), QColor(248, 244, 215));
    EXPECT_FALSE(A(f, "actionControlRun")->isEnabled());
    EXPECT_FALSE(A(f, "actionFileSaveSession")->isEnabled());
    EXPECT_EQ(f->findChild<QLabel*>("cycleCountIndicator")->text(), "C:");
}

// A busy signal leaves a command that it keeps as it was without turning it off and on again on
// the way, its tool bar button too: the cycle steps of a target that counts cycles, which stay on
// while busy, and the model commands of a connected target.
TEST_F(MainFrameTest, ABusySignalChangesNoCommandThatItKeeps)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    const struct {
        const char* what;
        bool countsCycles, connected;
        std::vector<const char*> kept;
    } cases[] = {
        {"counts cycles", true, false, {"actionControlCycleStep", "actionControlCycleStepN"}},
        {"connected", false, true, {"actionModelParameters", "actionModelTargets"}},
    };
    for (const auto& c : cases) {
        replay::ReplayTarget target(r.trace, r.elf);
        auto engine = Bind(&target);
        engine->cycleCountKnown = c.countsCycles;
        engine->connected = c.connected;
        OrielFrame* f = NewFrame();
        f->SetDebugEngineInterface(engine->CreateInterface());
        QToolBar* bar = f->MainToolBar();
        std::vector<std::unique_ptr<QSignalSpy>> changes;
        std::vector<QToolButton*> buttons;
        for (const char* name : c.kept) {
            QAction* a = A(f, name);
            ASSERT_NE(a, nullptr) << name;
            ASSERT_TRUE(a->isEnabled()) << c.what << ": " << name;
            changes.emplace_back(new QSignalSpy(a, &QAction::enabledChanged));
            buttons.push_back(qobject_cast<QToolButton*>(bar->widgetForAction(a)));
        }
        for (bool busy : {true, false, true, false}) {
            busy ? GlobalBusyState::Enter() : GlobalBusyState::Leave();
            for (size_t k = 0; k < c.kept.size(); ++k) {
                EXPECT_TRUE(A(f, c.kept[k])->isEnabled()) << c.what << ": " << c.kept[k] << " busy " << busy;
                EXPECT_EQ(changes[k]->count(), 0) << c.what << ": " << c.kept[k] << " busy " << busy;
                if (buttons[k]) {
                    EXPECT_TRUE(buttons[k]->isEnabled()) << c.what << ": " << c.kept[k] << " busy " << busy;
                }
            }
            // What the busy state does change still changes.
            EXPECT_EQ(A(f, "actionControlRun")->isEnabled(), !busy) << c.what;
        }
        f->SetDebugEngineInterface(nullptr);
    }
}

// The step count box of a core that runs no software stays off through busy signals and stops,
// its line edit and label with it, without coming on for a moment on the way.
TEST_F(MainFrameTest, TheStepCountBoxOfACoreWithoutSoftwareStaysOffThroughBusySignals)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf);
    TargetInfo hardware{"replay", false};
    auto engine = Bind(&target);
    engine->targetInfo = &hardware;
    OrielFrame* f = NewFrame();
    f->SetDebugEngineInterface(engine->CreateInterface());
    auto* box = f->findChild<QWidget*>("spinNStepsBox");
    ASSERT_NE(box, nullptr);
    // Every change of enabling that reaches the box or a widget in it.
    struct Changes : QObject
    {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            count += e->type() == QEvent::EnabledChange;
            return false;
        }
    } changes;
    std::vector<QWidget*> widgets{box};
    for (QWidget* w : box->findChildren<QWidget*>())
        widgets.push_back(w);
    ASSERT_GE(widgets.size(), 3u); // the box, its line edit and its label
    for (QWidget* w : widgets) {
        ASSERT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        w->installEventFilter(&changes);
    }
    for (int round = 0; round < 2; ++round) {
        GlobalBusyState::Enter();
        GlobalBusyState::Leave();
        f->SlotSimStopped(true);
        EXPECT_TRUE(A(f, "actionControlRun")->isEnabled());
    }
    for (QWidget* w : widgets)
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(changes.count, 0);
    // A core that runs software turns the box on at its stop, its line edit with it.
    engine->targetInfo = &core;
    f->SlotSimStopped(true);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(f->StepCountEdit()->isEnabled());
    f->SetDebugEngineInterface(nullptr);
}

// The frame remembers its commands by name: the enabling reaches the one that has the name now,
// not one renamed away nor a deleted one, and a renamed group is left alone in the same way.
TEST_F(MainFrameTest, TheEnablingReachesTheCommandThatHasTheNameNow)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    OrielFrame* f = NewFrame();
    f->SetDebugEngineInterface(engine->CreateInterface());
    QAction* former = A(f, "actionControlRun");
    ASSERT_TRUE(former->isEnabled());

    GlobalBusyState::Enter();
    ASSERT_FALSE(former->isEnabled());
    former->setObjectName("formerControlRun");
    auto* fresh = new QAction("Run", f);
    fresh->setObjectName("actionControlRun");
    fresh->setEnabled(false);
    GlobalBusyState::Leave();
    EXPECT_TRUE(fresh->isEnabled());
    EXPECT_FALSE(former->isEnabled());

    GlobalBusyState::Enter();
    EXPECT_FALSE(fresh->isEnabled());
    delete fresh;
    auto* again = new QAction("Run", f);
    again->setObjectName("actionControlRun");
    again->setEnabled(false);
    GlobalBusyState::Leave();
    EXPECT_TRUE(again->isEnabled());
    EXPECT_FALSE(former->isEnabled());

    // Unbound, the control group goes off: the one of that name, not the one renamed away.
    auto* group = f->findChild<QActionGroup*>("actionGroupControl");
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(group->isEnabled());
    group->setObjectName("formerGroupControl");
    auto* freshGroup = new QActionGroup(f);
    freshGroup->setObjectName("actionGroupControl");
    f->SetDebugEngineInterface(nullptr);
    EXPECT_FALSE(freshGroup->isEnabled());
    EXPECT_TRUE(group->isEnabled());
}

// The tool bar takes a command that the frame only turns off or on by its enabling alone, but a
// change that someone makes to the command meanwhile, in answer to its enabling, reaches the
// button all the same; Pause/Continue's new icon and text reach it together.
TEST_F(MainFrameTest, ToolBarButtonsShowChangesMadeWhileTheFrameSwitchesCommands)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    OrielFrame* f = NewFrame();
    f->SetDebugEngineInterface(engine->CreateInterface());
    f->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    f->show();
    Settle();
    QToolBar* bar = f->MainToolBar();
    auto button = [&](const char* name) { return qobject_cast<QToolButton*>(bar->widgetForAction(A(f, name))); };
    QAction* run = A(f, "actionControlRun");
    QToolButton* runButton = button("actionControlRun");
    ASSERT_NE(runButton, nullptr);
    ASSERT_TRUE(runButton->isEnabled());
    const QString runText = run->iconText();
    // Renamed as it goes off, from within the change of its enabling, and back as it comes on.
    const struct {
        const char* signal;
    } listeners[] = {{"enabledChanged"}, {"changed"}};
    for (const auto& l : listeners) {
        QMetaObject::Connection c = std::strcmp(l.signal, "changed") == 0
            ? QObject::connect(run, &QAction::changed, f, [run, runText] {
                  const QString want = run->isEnabled() ? runText : "Busy";
                  if (run->iconText() != want)
                      run->setIconText(want);
              })
            : QObject::connect(run, &QAction::enabledChanged, f,
                               [run, runText](bool on) { run->setIconText(on ? runText : "Busy"); });
        GlobalBusyState::Enter();
        EXPECT_FALSE(runButton->isEnabled()) << l.signal;
        EXPECT_EQ(runButton->text().toStdString(), "Busy") << l.signal;
        GlobalBusyState::Leave();
        EXPECT_TRUE(runButton->isEnabled()) << l.signal;
        EXPECT_EQ(runButton->text(), runText) << l.signal;
        QObject::disconnect(c);
    }
    // Pause/Continue at each start and stop: the button has the action's text and icon at once.
    QAction* pause = A(f, "actionControlPauseContinue");
    QToolButton* pauseButton = button("actionControlPauseContinue");
    ASSERT_NE(pauseButton, nullptr);
    const QImage pauseImage = IconImage(f->style()->standardIcon(QStyle::SP_MediaPause));
    const QImage continueImage = IconImage(f->style()->standardIcon(QStyle::SP_MediaPlay));
    for (bool running : {true, false, true, false}) {
        engine->highlevelSimIsRunning = engine->simIsRunning = running;
        f->SlotSimStopped(!running);
        EXPECT_EQ(pause->iconText().toStdString(), running ? "Pause" : "Cont") << running;
        EXPECT_EQ(pauseButton->text(), pause->iconText()) << running;
        EXPECT_EQ(IconImage(pauseButton->icon()), running ? pauseImage : continueImage) << running;
        EXPECT_EQ(pauseButton->isEnabled(), pause->isEnabled()) << running;
        EXPECT_EQ(button("actionControlStop")->isEnabled(), running) << running;
    }
    f->SetDebugEngineInterface(nullptr);
}

TEST_F(MainFrameTest, StepsOfTheToolBarReachTheTargetAndABadCountStepsNothing)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
    OrielFrame* f = NewFrame();
    f->SetDebugEngineInterface(engine->CreateInterface());
    ASSERT_EQ(Pc(*engine), r.trace[0].regs[replay::kPc]);

    A(f, "actionControlInstStep")->trigger();
    Settle();
    EXPECT_EQ(Pc(*engine), r.trace[1].regs[replay::kPc]);

    QLineEdit* edit = f->StepCountEdit();
    for (const char* bad : {"-5", "0", "0xFFFFFFFFFFFFFFFF", "3x"}) {
        edit->setText(bad);
        const unsigned runs = target.runs;
        A(f, "actionControlInstStepN")->trigger();
        Settle();
        EXPECT_EQ(target.runs, runs) << bad;
        EXPECT_EQ(Pc(*engine), r.trace[1].regs[replay::kPc]) << bad;
        EXPECT_TRUE(edit->hasSelectedText()) << bad;
        EXPECT_EQ(edit->selectedText(), QString(bad) == "3x" ? "x" : bad) << bad;
    }
    edit->setText("0x10");
    A(f, "actionControlInstStepN")->trigger();
    Settle();
    EXPECT_EQ(Pc(*engine), r.trace[17].regs[replay::kPc]);
    // The counters show the new count after the stop.
    bool valid = false;
    const uint64_t n = engine->GetInstructionCount(&valid);
    ASSERT_TRUE(valid);
    EXPECT_EQ(f->findChild<QLabel*>("instuctionCountIndicator")->text(), "I: " + FormatCounter(int64_t(n)));
}

TEST_F(MainFrameTest, EveryKeyFiresItsCommandOnce)
{
    OrielFrame* f = NewFrame();
    // Commands that would open dialogs or close the window are taken off their slots here.
    for (QAction* a : f->findChildren<QAction*>())
        QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
    f->show();
    QApplication::setActiveWindow(f);
    ASSERT_TRUE(QTest::qWaitForWindowActive(f, kt_test::ProgramBoundLeftMs()));
    const std::map<QString, const char*> keys = {
        {"Ctrl+O", "actionFileOpen"},
        {"Ctrl+Shift+O", "actionFileLoadAppCode"},
        {"Ctrl+Shift+D", "actionFileLoadAppCodeOnlyDebug"},
        {"Ctrl+Shift+L", "actionFileOpenModel"},
        {"Ctrl+Shift+C", "actionFileConnect"},
        {"Ctrl+W", "actionFileCloseModel"},
        {"Ctrl+S", "actionFileSaveSession"},
        {"Ctrl+U", "actionFilePreferences"},
        {"Ctrl+Q", "actionFileExit"},
        {"Ctrl+R", "actionControlHardReset"},
        {"Ctrl+Shift+R", "actionControlReset"},
        {"Ctrl+Shift+M", "actionControlGotoMain"},
        {"F5", "actionControlRun"},
        {"Ctrl+Shift+P", "actionControlPauseContinue"},
        {"Shift+F5", "actionControlStop"},
        {"F11", "actionControlSourceStep"},
        {"F10", "actionControlSourceStepOver"},
        {"Ctrl+F10", "actionControlSourceStepOut"},
        {"Shift+F11", "actionControlInstStep"},
        {"Shift+F10", "actionControlInstStepOver"},
        {"Ctrl+Shift+F11", "actionControlInstStepOut"},
        {"Ctrl+F11", "actionControlCycleStep"},
        {"Alt+Shift+F11", "actionControlStep"},
        {"Ctrl+M", "actionControlConfigureMPStepping"},
        {"Ctrl+B", "actionBreakPointManager"},
        {"Ctrl+P", "actionModelParameters"},
        {"Ctrl+T", "actionModelTargets"},
    };
    // Everything on, so that only the keys decide.
    for (QActionGroup* g : f->findChildren<QActionGroup*>())
        g->setEnabled(true);
    std::map<QAction*, std::unique_ptr<QSignalSpy>> spies;
    for (QAction* a : f->findChildren<QAction*>()) {
        a->setEnabled(true);
        a->setVisible(true);
        if (!a->objectName().isEmpty())
            spies[a] = std::make_unique<QSignalSpy>(a, &QAction::triggered);
    }
    for (const auto& k : keys) {
        QAction* a = A(f, k.second);
        ASSERT_TRUE(a) << k.second;
        EXPECT_EQ(a->shortcut(), QKeySequence(k.first)) << k.second;
        const QKeySequence seq(k.first);
        QTest::keySequence(f, seq);
        QCoreApplication::processEvents();
        for (auto& s : spies) {
            const int expected = s.first == a ? 1 : 0;
            EXPECT_EQ(s.second->count(), expected)
                << k.first.toStdString() << " fired " << s.first->objectName().toStdString();
            s.second->clear();
        }
    }
    // The step count's two other users keep their menu entries without a key.
    EXPECT_TRUE(A(f, "actionControlCycleStepN")->shortcut().isEmpty());
    f->hide();
}

TEST_F(MainFrameTest, ResetAndGotoMainKeysReachTheTargetAndARefusedResetLeavesTheFrameIdle)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf); // it runs forward only: a reset is refused
    auto engine = Bind(&target);
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
    OrielFrame* f = NewFrame();
    f->SetDebugEngineInterface(engine->CreateInterface());
    f->show();
    QApplication::setActiveWindow(f);
    ASSERT_TRUE(QTest::qWaitForWindowActive(f, kt_test::ProgramBoundLeftMs()));
    A(f, "actionControlInstStep")->trigger();
    Settle();
    const uint64_t pc = Pc(*engine);
    ASSERT_EQ(pc, r.trace[1].regs[replay::kPc]);
    for (const char* key : {"Ctrl+Shift+R", "Ctrl+Shift+M"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(A(f, "actionControlRun")->isEnabled());
        QSignalSpy fired(key == std::string("Ctrl+Shift+R") ? A(f, "actionControlReset") : A(f, "actionControlGotoMain"),
                         &QAction::triggered);
        debugger_test::MessageCapture warnings;
        QTest::keySequence(f, QKeySequence(key));
        Settle();
        EXPECT_EQ(fired.count(), 1);
        EXPECT_TRUE(warnings.Contains("Cannot reset the target")) << warnings.Text();
        // Nothing ran, and the frame takes commands again.
        EXPECT_FALSE(GlobalBusyState::IsBusy());
        EXPECT_EQ(Pc(*engine), pc);
        EXPECT_TRUE(A(f, "actionControlRun")->isEnabled());
        EXPECT_TRUE(A(f, "actionControlReset")->isEnabled());
    }
    A(f, "actionControlInstStep")->trigger();
    Settle();
    EXPECT_EQ(Pc(*engine), r.trace[2].regs[replay::kPc]) << "a step after the refused reset runs";
    f->hide();
}

TEST_F(MainFrameTest, ApplicationInputIsCutToTheBufferAndCounted)
{
    OrielFrame* f = NewFrame();
    struct Case {
        uint32_t size;
        QString typed;
        bool ok;
        QByteArray buffer; // size bytes
        uint32_t count;
    };
    const Case cases[] = {
        {4, "abcdef", true, QByteArray("abcd", 4), 4}, // the line takes four, no newline fits
        {4, "ab", true, QByteArray("ab\n\0", 4), 3},
        {4, "", true, QByteArray("\n\0\0\0", 4), 1},
        {8, "xyz", false, QByteArray("########", 8), 99},
    };
    for (const Case& c : cases) {
        QByteArray buffer(int(c.size), '#');
        uint32_t count = 99;
        QTimer::singleShot(0, [&] {
            auto* dialog = f->findChild<AppliInputDlgUI*>("AppliInputDlg");
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->appInput->maxLength(), int(c.size));
            QTest::keyClicks(dialog->appInput, c.typed);
            (c.ok ? dialog->buttonOk : dialog->cancelButton)->click();
        });
        f->SlotAppInput(c.size, &count, buffer.data());
        EXPECT_EQ(buffer, c.buffer) << c.typed.toStdString();
        EXPECT_EQ(count, c.count) << c.typed.toStdString();
    }
    // Nothing to fill: no dialog.
    f->SlotAppInput(0, nullptr, nullptr);
}


// The recorded run as a core that profiles the program: the execution count of an address is how
// often the recorded run executed the instruction there up to the replay's present position.
class TraceProfiler : public RefusingProfiling
{
public:
    explicit TraceProfiler(const replay::ReplayTarget& target, const std::vector<replay::Step>& trace)
        : target(target), trace(trace)
    {
    }
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    rezoza::ZumoReturn_t ProfileGetAddrExecutionFrequency(uint64_t address, uint32_t n, uint64_t* counts,
                                                          uint32_t* count) override
    {
        if (refuse)
            return rezoza::ZUMO_STATUS_GeneralError;
        for (uint32_t i = 0; i < n; ++i) {
            counts[i] = 0;
            for (size_t k = 0; k < target.Index(); ++k)
                counts[i] += trace[k].regs[replay::kPc] == address + i;
        }
        *count = n;
        return rezoza::ZUMO_STATUS_OK;
    }
    bool refuse = false;

private:
    const replay::ReplayTarget& target;
    const std::vector<replay::Step>& trace;
};

class ProfilingReplay : public replay::ReplayTarget
{
public:
    ProfilingReplay(const std::vector<replay::Step>& trace, const std::string& elf)
        : ReplayTarget(trace, elf), profiler(*this, trace)
    {
    }
    rezoza::CAInterface* ObtainInterface(const char* name, uint32_t revision, uint32_t* actual) override
    {
        if (name && std::strcmp(name, rezoza::ZumoProfiling::IFNAME()) == 0)
            return &profiler;
        return ReplayTarget::ObtainInterface(name, revision, actual);
    }
    rezoza::ZumoReturn_t ZumoXfaceBypass(uint32_t, const char* command, uint32_t capacity, char* answer) override
    {
        if (!command || std::strcmp(command, "GetFeatures") != 0 || !answer || capacity == 0)
            return rezoza::ZUMO_STATUS_CmdNotSupported;
        std::snprintf(answer, capacity, "%s", ":SUPPORTS_APPLICATION_PROFILING:");
        return rezoza::ZUMO_STATUS_OK;
    }
    rezoza::ZumoReturn_t ZumoXfaceGetFeatures(rezoza::ZumoTargetFeatures_t* features) override
    {
        const rezoza::ZumoReturn_t status = ReplayTarget::ZumoXfaceGetFeatures(features);
        features->fProfilingAvailable = 1;
        return status;
    }
    TraceProfiler profiler;
};

// The source editor's profiling columns over the recorded run, against the program itself and
// the toolchain: after the loop the line of twice was passed 40 times and executed 40 times the
// instructions objdump lists in the range gdb's "info line prog.c:3" gives; the columns follow
// the display setting; a count the core refuses leaves the last text on screen.
TEST_F(MainFrameTest, SourceProfilingColumnsCountPassesAndInstructionsOfALine)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    const std::string info = debugger_test::Run("gdb -nx -batch -ex 'info line prog.c:3' '" + r.elf + "' 2>&1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("starts at address (0x[0-9a-f]+).*and ends at (0x[0-9a-f]+)")))
        << info;
    const std::string listing = debugger_test::Run("objdump -d --start-address=" + m[1].str() +
                                                   " --stop-address=" + m[2].str() + " '" + r.elf + "'");
    int perPass = 0;
    std::istringstream lines(listing);
    for (std::string l; std::getline(lines, l);)
        perPass += std::regex_search(l, std::regex("^ +[0-9a-f]+:\t"));
    ASSERT_GT(perPass, 0) << listing;

    ProfilingReplay target(r.trace, r.elf);
    auto engine = Bind(&target);
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
    ASSERT_TRUE(engine->IsApplicationProfilingSupported());
    OrielFrame* f = NewFrame();
    DebugEngineInterface* view = engine->CreateInterface();
    f->SetDebugEngineInterface(view);
    QString debugName;
    uint32_t line = 0;
    ASSERT_TRUE(engine->GetSourceFileLineForAddress(Pc(*engine), &debugName, &line));
    const QString path = QString::fromStdString(r.dir.Path() + "/prog.c");
    auto* editor = new OrielSourceEditor(f, "sourceViewer", debugName, path, view);
    f->setCentralWidget(editor);
    f->resize(700, 500);
    f->show();
    bool truncated = false;
    ASSERT_TRUE(editor->LoadFile(path, truncated));
    ASSERT_TRUE(editor->ProfilingShown());
    QTreeWidget* numbers = editor->LineList();
    ASSERT_EQ(numbers->columnCount(), 5);
    EXPECT_EQ(numbers->headerItem()->text(2), "Pass");
    EXPECT_EQ(numbers->headerItem()->text(3), "Instr.");
    EXPECT_EQ(numbers->headerItem()->text(4), " % ");

    view->RunToSourceLine(debugName, 10);
    Settle();
    ASSERT_EQ(engine->GetSourceFileLineForAddress(Pc(*engine), &debugName, &line), true);
    ASSERT_EQ(line, 10u) << "the loop is over";
    editor->SlotShowLine(3);
    QCoreApplication::processEvents();
    SourceViewListItem* three = nullptr;
    for (int i = 0; i < numbers->topLevelItemCount(); ++i)
        if (auto* row = dynamic_cast<SourceViewListItem*>(numbers->topLevelItem(i)); row && row->number == 3)
            three = row;
    ASSERT_TRUE(three);
    ASSERT_TRUE(three->hasCode);
    EXPECT_EQ(three->text(2), "40");
    EXPECT_EQ(three->text(3), QString::number(40 * perPass));
    bool valid = false;
    const uint64_t total = engine->GetInstructionCount(&valid);
    ASSERT_TRUE(valid);
    EXPECT_EQ(three->text(4), QString::asprintf("%6.2f", double(float(40 * perPass) * 100.0f / float(total))));
    EXPECT_EQ(three->GetToolTipText(),
              QString("Line: 3\nTimes passed: 40\nInstructions executed: %1\n% total instructions executed: %2")
                  .arg(40 * perPass)
                  .arg(three->text(4)));

    // Counts refused: the last texts stay.
    target.profiler.refuse = true;
    engine->ClearProfilingCache();
    EXPECT_EQ(three->text(2), "40");
    EXPECT_EQ(three->text(3), QString::number(40 * perPass));
    target.profiler.refuse = false;

    // The source display switched off and on: the columns go and come back behind the marker.
    engine->profilingManager->ShowSourceProfiling(false);
    EXPECT_FALSE(editor->ProfilingShown());
    EXPECT_EQ(numbers->columnCount(), 2);
    engine->profilingManager->ShowSourceProfiling(true);
    EXPECT_EQ(numbers->columnCount(), 5);
    EXPECT_EQ(numbers->headerItem()->text(2), "Pass");
    f->SetDebugEngineInterface(nullptr);
}

// The source editor's context menus over the replayed run: run to here from the text over the
// line of twice stops where gdb stops for "tbreak prog.c:3" then "continue"; the breakpoint the
// line numbers' menu sets on the return's line stops the next run where gdb's "break prog.c:10"
// stops it, and the same menu removes it.
TEST_F(MainFrameTest, SourceContextMenuRunsToALineAndSetsItsBreakpoint)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    std::string gdbLog;
    const std::vector<uint64_t> toTwice = replay::GdbStops(r.elf, {"tbreak prog.c:3", "continue"}, &gdbLog);
    ASSERT_EQ(toTwice.size(), 2u) << gdbLog;
    const std::vector<uint64_t> toLoop = replay::GdbStops(r.elf, {"break prog.c:10", "continue"}, &gdbLog);
    ASSERT_EQ(toLoop.size(), 2u) << gdbLog;
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
    OrielFrame* f = NewFrame();
    f->SetDebugEngineInterface(engine->CreateInterface());
    QString debugName;
    uint32_t line = 0;
    ASSERT_TRUE(engine->GetSourceFileLineForAddress(Pc(*engine), &debugName, &line));
    ASSERT_TRUE(debugName.endsWith("prog.c")) << debugName.toStdString();
    const QString path = QString::fromStdString(r.dir.Path() + "/prog.c");
    auto* editor = new OrielSourceEditor(f, "sourceViewer", debugName, path, f->GetDebugEngineInterface());
    f->setCentralWidget(editor);
    f->resize(700, 500);
    f->show();
    bool truncated = false;
    ASSERT_TRUE(editor->LoadFile(path, truncated));
    QCoreApplication::processEvents();
    editor->SlotShowLine(1);
    QCoreApplication::processEvents();
    auto numberAt = [&](int n) -> QPoint {
        QTreeWidget* numbers = editor->LineList();
        for (int i = 0; i < numbers->topLevelItemCount(); ++i)
            if (auto* row = dynamic_cast<SourceViewListItem*>(numbers->topLevelItem(i)); row && row->number == n)
                return numbers->visualItemRect(row).center();
        ADD_FAILURE() << "line " << n << " is not shown";
        return QPoint();
    };
    auto textAt = [&](int n) {
        QTextCursor c(editor->TextView()->document()->findBlockByNumber(n - 1));
        return editor->TextView()->cursorRect(c).center() + QPoint(4, 0);
    };

    // The text's menu holds the text entries too; run to here over line 3.
    debugger_test::MenuShown shown =
        debugger_test::PickFromContextMenu(editor->TextView()->viewport(), textAt(3), "actionContextRunToHere");
    EXPECT_TRUE(shown["actionContextRunToHere"].second);
    EXPECT_EQ(shown["actionContextBreakpoint"], std::make_pair(std::string("Insert &Breakpoint"), true));
    EXPECT_FALSE(shown["actionContextBreakpointEnable"].second);
    EXPECT_EQ(shown.count("actionContextWordWrap"), 1u);
    EXPECT_EQ(shown.count("actionSourceFileProperties"), 1u);
    Settle();
    EXPECT_EQ(Pc(*engine), toTwice[1]);
    EXPECT_TRUE(editor->BreakpointRows(3).empty()) << "run to here leaves no breakpoint";

    // The line numbers' menu: no text entries; a breakpoint on line 10 that a run stops at.
    shown = debugger_test::PickFromContextMenu(editor->LineList()->viewport(), numberAt(10), "actionContextBreakpoint");
    EXPECT_EQ(shown.count("actionContextWordWrap"), 0u);
    EXPECT_EQ(shown["actionContextBreakpoint"], std::make_pair(std::string("Insert &Breakpoint"), true));
    const std::vector<uint32_t> rows = editor->BreakpointRows(10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(engine->breakpointManager->GetBreakpoint(rows.front())->address.location.addr, toLoop[1]);
    // No source window here bids for the hit: one is opened beside the editor, which keeps the
    // central area; it asks for a file it cannot place, and the question is declined.
    QTimer decline;
    QObject::connect(&decline, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    decline.start(50);
    A(f, "actionControlRun")->trigger();
    Settle();
    decline.stop();
    EXPECT_EQ(Pc(*engine), toLoop[1]);
    EXPECT_EQ(f->centralWidget(), editor);
    EXPECT_EQ(f->findChildren<SourceWindow*>().size(), 1);
    shown = debugger_test::PickFromContextMenu(editor->LineList()->viewport(), numberAt(10), "actionContextBreakpoint");
    EXPECT_EQ(shown["actionContextBreakpoint"], std::make_pair(std::string("Remove &Breakpoint"), true));
    EXPECT_EQ(shown["actionContextBreakpointEnable"], std::make_pair(std::string("Disabl&e Breakpoint"), true));
    EXPECT_TRUE(editor->BreakpointRows(10).empty());
}

// A breakpoint hit during a run brings the main window's views to it: with no disassembly
// window, the one the breakpoint was set from is opened at gdb's stop for "break twice"; after
// it was scrolled away, the next hit brings it back; the breakpoint manager's Locate does the
// same while the target stands.
TEST_F(MainFrameTest, BreakpointHitDuringARunBringsItsViewForward)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    std::string gdbLog;
    const std::vector<uint64_t> stops = replay::GdbStops(r.elf, {"break twice", "continue", "continue"}, &gdbLog);
    ASSERT_EQ(stops.size(), 3u) << gdbLog;
    ASSERT_EQ(stops[1], stops[2]) << gdbLog;
    const uint64_t at = stops[1];
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
    OrielFrame* f = NewFrame();
    f->SetDebugEngineInterface(engine->CreateInterface());
    f->resize(900, 600);
    f->show();
    Settle();
    BreakpointManager* manager = engine->breakpointManager.get();
    const uint32_t row = manager->AddBreakpoint(Breakpoint(0, at, false));
    ASSERT_NE(row, BreakpointManager::kNone);
    manager->SetOriginWidgetClass(row, "DisassemblyWindow");
    ASSERT_TRUE(f->findChildren<DisassemblyWindow*>().empty());
    const QString shownText = QString::asprintf("0x%08llX", static_cast<unsigned long long>(at));

    A(f, "actionControlRun")->trigger();
    Settle();
    ASSERT_EQ(Pc(*engine), at);
    QList<DisassemblyWindow*> windows = f->findChildren<DisassemblyWindow*>();
    ASSERT_EQ(windows.size(), 1) << "the hit opened the window the breakpoint came from";
    DisassemblyListView* list = windows.front()->View()->List();
    EXPECT_TRUE(list->IsRealAddressShown(at));
    EXPECT_EQ(windows.front()->findChild<QComboBox*>("addressCombo")->currentText(), shownText);

    list->SlotShowRealAddress(at + 0x4000);
    ASSERT_FALSE(list->IsRealAddressShown(at));
    A(f, "actionControlRun")->trigger();
    Settle();
    ASSERT_EQ(Pc(*engine), at);
    EXPECT_EQ(f->findChildren<DisassemblyWindow*>().size(), 1);
    EXPECT_TRUE(list->IsRealAddressShown(at)) << "the second hit brings the same window back";

    list->SlotShowRealAddress(at + 0x4000);
    ASSERT_FALSE(list->IsRealAddressShown(at));
    BreakpointManagerDialog* dialog = f->GetBreakpointManagerDialog();
    dialog->SlotUpdate();
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < dialog->breakpointList->topLevelItemCount(); ++i)
        if (dialog->breakpointList->topLevelItem(i)->text(0) == QString::number(row))
            item = dialog->breakpointList->topLevelItem(i);
    ASSERT_NE(item, nullptr);
    dialog->breakpointList->clearSelection();
    item->setSelected(true);
    dialog->SlotLocate();
    EXPECT_TRUE(list->IsRealAddressShown(at)) << "Locate shows the breakpoint in the window";
    EXPECT_EQ(f->findChildren<DisassemblyWindow*>().size(), 1);
}

} // namespace

namespace {

std::string ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll().toStdString();
}

// A kernel in GUI mode over the test model; frames are made by the tests and go first.
class MainFrameSessionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.Path() + "/config"));
        kernel = new OrielKernel(true);
        kernel->guiMode = true;
        OrielKernel::RegisterVerboseClasses(false);
        MsgBox::dialogsEnabled = false;
        // The model's parameters are not asked for while a session opens it.
        vistrel::showParametersDialog = false;
    }
    void TearDown() override
    {
        for (OrielFrame* f : OrielFrame::Frames()) {
            f->setAttribute(Qt::WA_DeleteOnClose, false);
            delete f;
        }
        OrielKernel::Destroy();
        delete MsgProxy::Existing();
        MsgBox::dialogsEnabled = true;
    }
    QString Session(const char* name, int width)
    {
        const QString model = QFileInfo(KT_TEST_MODEL).absoluteFilePath();
        const std::string text = "Project \"Vistrel\"\n(\n    version = \"0\";\n"
                                 "    Model \"TestCore\"\n    (\n"
                                 "        filename = \"" + model.toStdString() + "\";\n"
                                 "        instance_name = \"cpu1\";\n"
                                 "        Breakpoints\n        (\n"
                                 "            Breakpoint \"Code\" ( enabled = 1; address = \"0x40\"; size = 1; );\n"
                                 "        );\n    );\n"
                                 "    MainWindow \"OrielFrame0\"\n    (\n        x = 0;\n        y = 0;\n"
                                 "        w = " + std::to_string(width) + ";\n        h = 480;\n    );\n);\n";
        return QString::fromStdString(dir.File(name, text));
    }
    // A session of the running simulation with a window for each of the cores top.cpuN given.
    static std::string WindowsOfCores(const std::string& simulation, std::initializer_list<int> cores)
    {
        std::string text = "Project \"Vistrel\"\n(\n    version = \"0\";\n";
        int window = 0;
        for (int n : cores)
            text += "    MainWindow \"OrielFrame" + std::to_string(window++)
                    + "\"\n    (\n        x = 0;\n        y = 0;\n        w = 640;\n        h = 480;\n    );\n"
                    + "    Connection \"TestCore\"\n    (\n        instance = \"" + simulation
                    + "\";\n        instance_name = \"top.cpu" + std::to_string(n) + "\";\n    );\n";
        return text + ");\n";
    }
    // The texts of the messages shown while the call runs.
    template <class F>
    QStringList Shown(F call)
    {
        QSignalSpy text(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
        call();
        QStringList shown;
        for (const QList<QVariant>& args : text)
            shown << args.at(0).toString();
        return shown;
    }

    // The check, given a session file of one window: over the test model library, then over a
    // running simulation of two cores, the window showing the second.
    template <class Check>
    void OnBothRoads(Check check)
    {
        {
            SCOPED_TRACE("a model library");
            check(Session("first.vts", 640));
        }
        SCOPED_TRACE("a running simulation");
        connection_test::ServerRig rig(2, true);
        qputenv("ZUMO_TARGET_MACHINE", QByteArray("127.0.0.1:") + QByteArray::number(rig.port()));
        const std::vector<rezoza::ZumoSimulationInfo_t> infos = kernel->GetSimulationInfos();
        ASSERT_EQ(infos.size(), 1u);
        check(QString::fromStdString(dir.File("connection.vts", WindowsOfCores(infos[0].name, {1}))));
        qunsetenv("ZUMO_TARGET_MACHINE");
    }

    ScratchDir dir;
    TestApplication app{true};
    OrielKernel* kernel = nullptr;
};

TEST_F(MainFrameSessionTest, ASavedSessionKeepsTheWindowAndReadsBackTheSame)
{
    auto* f = new OrielFrame("DO_NOT_SETUP_VIEWS");
    ASSERT_TRUE(f->OpenSessionFile(Session("first.vts", 640)));
    ASSERT_TRUE(f->GetDebugEngineInterface());
    EXPECT_EQ(f->width(), 640);
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(f->windowTitle().startsWith("Vistrel - cpu1")) << f->windowTitle().toStdString();
    f->resize(720, 500); // the user changes the layout
    const QString first = QString::fromStdString(dir.Path() + "/a.vts");
    ASSERT_TRUE(kernel->SaveSession(first, f));
    const std::string saved = ReadAll(first);
    const size_t model = saved.find("    Model \"TestCore\"");
    const size_t window = saved.find("    MainWindow \"OrielFrame0\"\n    (\n        x = ");
    ASSERT_NE(model, std::string::npos) << saved;
    ASSERT_NE(window, std::string::npos) << saved;
    EXPECT_LT(model, window) << "the window follows its target";
    EXPECT_NE(saved.find("        w = 720;\n        h = 500;\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("address = \"0x40\""), std::string::npos);

    // Closed and opened in a new window: saving again changes nothing.
    f->DetachTarget();
    delete f;
    auto* g = new OrielFrame("DO_NOT_SETUP_VIEWS");
    ASSERT_TRUE(g->OpenSessionFile(first));
    ASSERT_TRUE(g->GetDebugEngineInterface());
    EXPECT_EQ(g->size(), QSize(720, 500));
    const QString second = QString::fromStdString(dir.Path() + "/b.vts");
    ASSERT_TRUE(kernel->SaveSession(second, g));
    EXPECT_EQ(ReadAll(second), saved);
    // The recent sessions list names what was opened.
    QStringList recent;
    UserSettings::ReadStringList("/RecentProjects", recent, false);
    EXPECT_TRUE(recent.contains(first)) << recent.join(",").toStdString();
}

TEST_F(MainFrameSessionTest, ACorruptSessionLeavesTheOpenOneAndItsFileAlone)
{
    auto* f = new OrielFrame("DO_NOT_SETUP_VIEWS");
    ASSERT_TRUE(f->OpenSessionFile(Session("first.vts", 640)));
    DebugEngineInterface* bound = f->GetDebugEngineInterface();
    ASSERT_TRUE(bound);
    const QString open = kernel->sessionFile;
    for (const char* corrupt : {"Project \"Vistrel\" ( a = ; )\n", "Project \"Vistrel\" (\n", "\x01\x02garbage",
                                "Project \"Other\" ( );\n"}) {
        const QString path = QString::fromStdString(dir.File("bad.vts", corrupt));
        const QStringList shown = Shown([&] { f->OpenSessionFile(path); });
        EXPECT_FALSE(shown.isEmpty()) << corrupt;
        EXPECT_EQ(f->GetDebugEngineInterface(), bound) << corrupt;
        EXPECT_EQ(kernel->sessionFile, open) << corrupt;
        EXPECT_EQ(ReadAll(path), corrupt);
    }
}

TEST_F(MainFrameSessionTest, AFailedSaveKeepsTheOldFileWhole)
{
    auto* f = new OrielFrame("DO_NOT_SETUP_VIEWS");
    ASSERT_TRUE(f->OpenSessionFile(Session("first.vts", 640)));
    const QString path = QString::fromStdString(dir.Path() + "/keep.vts");
    ASSERT_TRUE(kernel->SaveSession(path, f));
    const std::string before = ReadAll(path);
    f->resize(900, 700);
    // A file size limit below the session's size: the write fails as on a full disk.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 64;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QStringList shown;
    bool ok = true;
    shown = Shown([&] { ok = kernel->SaveSession(path, f); });
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.join("\n").contains("Error saving session file '" + path + "':\n")) << shown.join("|").toStdString();
    EXPECT_EQ(ReadAll(path), before);
    // Nothing of the failed write is left beside it.
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList({"keep.vts*"}, QDir::Files), QStringList{"keep.vts"});
}

TEST_F(MainFrameSessionTest, CancelAtTheSaveQuestionKeepsTheWindowAndItsTarget)
{
    auto* f = new OrielFrame("DO_NOT_SETUP_VIEWS");
    ASSERT_TRUE(f->OpenSessionFile(Session("first.vts", 640)));
    ASSERT_TRUE(f->GetDebugEngineInterface());
    kernel->SetSessionModified(true);
    MsgBox::dialogsEnabled = true;
    QString asked;
    auto answer = [&](const char* button) {
        QTimer::singleShot(0, [&asked, button] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_TRUE(box);
            for (QTextEdit* t : box->findChildren<QTextEdit*>())
                asked += t->toPlainText();
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->text() == button) {
                    b->click();
                    return;
                }
            ADD_FAILURE() << "no button " << button;
        });
    };
    answer("&Cancel");
    EXPECT_FALSE(f->close());
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(f->GetDebugEngineInterface());
    EXPECT_TRUE(asked.contains("was modified")) << asked.toStdString();
    EXPECT_TRUE(kernel->sessionModified);
    asked.clear();
    answer("&Cancel");
    f->SlotFileCloseModel();
    EXPECT_TRUE(f->GetDebugEngineInterface());
    // No: the session is left unsaved and the model closes.
    answer("&No");
    f->SlotFileCloseModel();
    EXPECT_FALSE(f->GetDebugEngineInterface());
    EXPECT_TRUE(kernel->debugEngineInterfaces.isEmpty());
    EXPECT_EQ(f->windowTitle(), "Vistrel -  no model loaded");
}

} // namespace

#include "ZumoTools/Vistrel/GUI/output_window.h"
#include "ZumoTools/Vistrel/GUI/thread_window.h"
#include "tests/tools/zumo_test_core.h"

namespace {

QStringList Paragraphs(const QPlainTextEdit* page)
{
    QStringList out;
    for (QTextBlock b = page->document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    if (out == QStringList{""})
        out.clear();
    return out;
}

TEST_F(MainFrameTest, OutputPagesJoinCharactersIntoLines)
{
    const struct {
        QStringList pieces;
        QStringList paragraphs;
    } rows[] = {
        {{"a", "b", "\n", "c"}, {"ab", "c"}},
        {{"first line\n", "second"}, {"first line", "second"}},
        {{"h", "i", "\n", "\n", "x"}, {"hi", "", "x"}},
        {{"log message", "another"}, {"log message", "another"}},
    };
    for (const auto& r : rows) {
        BufferTextEditExt page, whole;
        for (const QString& piece : r.pieces)
            page.append(piece);
        EXPECT_EQ(Paragraphs(&page), r.paragraphs) << r.pieces.join("|").toStdString();
        // A window filled from the stored lines at once shows the same.
        whole.AppendAll(r.pieces);
        EXPECT_EQ(Paragraphs(&whole), r.paragraphs) << r.pieces.join("|").toStdString();
        whole.AppendAll({"z"});
        page.append("z");
        EXPECT_EQ(Paragraphs(&whole), Paragraphs(&page)) << r.pieces.join("|").toStdString();
    }
}

TEST_F(MainFrameTest, OutputWindowsFollowTheWindowsProxies)
{
    OrielFrame* f = NewFrame();
    auto* log = f->findChild<LogProxy*>("LogProxy");
    auto* stdIO = f->findChild<StdIOProxy*>("StdIOProxy");
    ASSERT_TRUE(log && stdIO);
    for (int n = 0; n < 70000; ++n)
        log->Append("line " + QString::number(n));
    stdIO->Append("hello\n");
    auto* w = new OutputWindow(f, "OutputWindow");
    const QStringList logged = Paragraphs(w->LogPage());
    ASSERT_EQ(logged.size(), LogOutputProxy::kMaxLines);
    EXPECT_EQ(logged.first(), "line " + QString::number(70000 - LogOutputProxy::kMaxLines));
    EXPECT_EQ(logged.last(), "line 69999");
    EXPECT_TRUE(Paragraphs(w->AllPage()).isEmpty());
    EXPECT_EQ(Paragraphs(w->StdIOPage()), QStringList{"hello"});
    EXPECT_EQ(w->currentWidget(), w->AllPage());

    // What comes later reaches both its own page and All.
    stdIO->Append("o");
    stdIO->Append("k");
    stdIO->Append("\n");
    f->WriteToLog("a message");
    EXPECT_EQ(Paragraphs(w->AllPage()), QStringList({"ok", "a message"}));
    EXPECT_EQ(Paragraphs(w->StdIOPage()), QStringList({"hello", "ok"}));
    // The summary clears All only; Clear Log the log and its page only.
    A(f, "actionDebugAllClear")->trigger();
    EXPECT_TRUE(Paragraphs(w->AllPage()).isEmpty());
    EXPECT_EQ(Paragraphs(w->StdIOPage()).size(), 2);
    // A page keeps as many lines as its proxy: the oldest went for the message.
    const QStringList kept = Paragraphs(w->LogPage());
    ASSERT_EQ(kept.size(), LogOutputProxy::kMaxLines);
    EXPECT_EQ(kept.first(), "line " + QString::number(70000 - LogOutputProxy::kMaxLines + 1));
    EXPECT_EQ(kept.last(), "a message");
    A(f, "actionDebugLogClear")->trigger();
    EXPECT_TRUE(Paragraphs(w->LogPage()).isEmpty());
    EXPECT_TRUE(log->Lines().isEmpty());
    EXPECT_EQ(Paragraphs(w->StdIOPage()).size(), 2);

    // The layout keeps the current page by name.
    w->setCurrentWidget(w->StdIOPage());
    QString text;
    QTextStream out(&text);
    QoWfwFactory* factory = QoWfwFactory::FindFactory("OutputWindow");
    ASSERT_TRUE(factory);
    ASSERT_TRUE(factory->SaveWindowState(w, out, 4, true));
    out.flush();
    EXPECT_EQ(text, "    current_view = \"stdIO\";\n");

    // A proxy that belongs to no main window drops what it is given.
    LogOutputProxy loose;
    loose.Append("x");
    EXPECT_TRUE(loose.Lines().isEmpty());
}

// A program that writes for a long time: each page of an open output window keeps the newest
// lines, as many as the proxy that feeds it, so the debugger's memory levels off; lines still
// join as before once the oldest go.
TEST_F(MainFrameTest, OutputPagesKeepTheNewestLinesOfALongRun)
{
    OrielFrame* f = NewFrame();
    auto* stdIO = f->findChild<StdIOProxy*>("StdIOProxy");
    ASSERT_TRUE(stdIO);
    auto* w = new OutputWindow(f, "OutputWindow");
    const int written = LogOutputProxy::kMaxLines + 5000;
    for (int n = 0; n < written; ++n)
        stdIO->Append("out " + QString::number(n) + "\n");
    for (const char* piece : {"o", "k", "\n"})
        stdIO->Append(piece);
    for (BufferTextEditExt* page : {w->StdIOPage(), w->AllPage()}) {
        const QStringList shown = Paragraphs(page);
        ASSERT_EQ(shown.size(), LogOutputProxy::kMaxLines) << page->objectName().toStdString();
        EXPECT_EQ(shown.first(), "out " + QString::number(written + 1 - LogOutputProxy::kMaxLines));
        EXPECT_EQ(shown[shown.size() - 2], "out " + QString::number(written - 1));
        EXPECT_EQ(shown.last(), "ok");
    }
    EXPECT_TRUE(Paragraphs(w->LogPage()).isEmpty());
}

// A session named on the command line goes to a window without views of its own; when the file
// is not there or not a session, the window gets its usual views and shows why, on the page in
// front, rather than staying empty and silent.
TEST_F(MainFrameSessionTest, ACommandLineSessionThatFailsLeavesAWindowThatSaysWhy)
{
    const std::string truncated = ReadAll(Session("whole.vts", 640)).substr(0, 60);
    struct Case {
        const char* name;
        const char* text; // null: no file
        const char* said;
    };
    const Case cases[] = {
        {"missing", nullptr, "file not found"},
        {"truncated", truncated.c_str(), "Error loading session file"},
        {"garbage", "\x01\x02garbage", "Error loading session file"},
        {"another program's", "Project \"Other\" ( );\n", "File is not saved by Vistrel application"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/bad.vts";
        std::remove(path.c_str());
        if (c.text)
            dir.File("bad.vts", c.text);
        auto* f = new OrielFrame("DO_NOT_SETUP_VIEWS");
        f->OpenSession(QString::fromStdString(path), 1);
        EXPECT_FALSE(f->GetDebugEngineInterface());
        auto* output = f->findChild<OutputWindow*>();
        ASSERT_TRUE(output) << "the window has no output window";
        EXPECT_TRUE(f->findChild<ThreadWindow*>()) << "the usual views";
        auto* front = qobject_cast<QPlainTextEdit*>(output->currentWidget());
        ASSERT_TRUE(front);
        EXPECT_TRUE(Paragraphs(front).join("\n").contains(c.said)) << Paragraphs(front).join("|").toStdString();
        f->setAttribute(Qt::WA_DeleteOnClose, false);
        delete f;
    }
}

// Sessions of a running simulation, over a server on 127.0.0.1 with three cores: a window's
// layout is written before its core, and the cores no window shows come after or before them.
// Each window comes back on its own core with that core's breakpoints, and every core of the
// session keeps its engine and its breakpoints.
TEST_F(MainFrameSessionTest, AConnectionSessionBindsEachWindowToItsOwnCore)
{
    struct Case {
        const char* name;
        const char* blocks; // W: a window; 0, 1, 2: the core top.cpuN, breakpoint at 0x40 + 4 N
        std::vector<int> shown; // the core each window shows, in the order of the layouts
    };
    const Case cases[] = {
        {"one window, then the cores without one", "W0 1 2", {0}},
        {"a core without a window first", "1 W0 2", {0}},
        {"two windows", "W0 W2 1", {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connection_test::ServerRig rig(3, true);
        qputenv("ZUMO_TARGET_MACHINE", QByteArray("127.0.0.1:") + QByteArray::number(rig.port()));
        const std::vector<rezoza::ZumoSimulationInfo_t> infos = kernel->GetSimulationInfos();
        ASSERT_EQ(infos.size(), 1u);
        const std::string simulation = infos[0].name;
        std::string text = "Project \"Vistrel\"\n(\n    version = \"0\";\n";
        std::vector<int> cores;
        int windows = 0;
        for (const char* b = c.blocks; *b; ++b) {
            if (*b == 'W') {
                text += "    MainWindow \"OrielFrame" + std::to_string(windows++)
                        + "\"\n    (\n        x = 0;\n        y = 0;\n        w = 640;\n        h = 480;\n    );\n";
            } else if (*b >= '0' && *b <= '2') {
                const int n = *b - '0';
                cores.push_back(n);
                text += "    Connection \"TestCore\"\n    (\n        instance = \"" + simulation
                        + "\";\n        instance_name = \"top.cpu" + std::to_string(n)
                        + "\";\n        Breakpoints\n        (\n            Breakpoint \"Code\" ( enabled = 1; address = \""
                        + "0x" + QString::number(0x40 + 4 * n, 16).toStdString() + "\"; size = 1; );\n        );\n    );\n";
            }
        }
        text += ");\n";
        auto* f = new OrielFrame("DO_NOT_SETUP_VIEWS");
        ASSERT_TRUE(f->OpenSessionFile(QString::fromStdString(dir.File("connection.vts", text)))) << text;
        EXPECT_EQ(kernel->sessionFile, QString::fromStdString(dir.Path() + "/connection.vts"));
        auto coreOf = [](OrielFrame* w) {
            DebugEngineInterface* i = w->GetDebugEngineInterface();
            DebugEngine* e = i ? i->Engine() : nullptr;
            return e && e->instanceName.startsWith("top.cpu") ? e->instanceName.mid(7).toInt() : -1;
        };
        // The given window takes the first layout; the others are made for the later ones.
        EXPECT_EQ(coreOf(f), c.shown.front());
        std::vector<int> shown, wanted = c.shown;
        for (OrielFrame* w : OrielFrame::Frames())
            shown.push_back(coreOf(w));
        std::sort(shown.begin(), shown.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(shown, wanted) << text;
        // A core's failed check leaves the case, not the table.
        auto check = [&](int n) {
            const std::string name = "top.cpu" + std::to_string(n);
            const uint64_t address = 0x40 + 4 * static_cast<uint64_t>(n);
            DebugEngineInterface* i = kernel->FindDebugEngineInterface(name);
            ASSERT_TRUE(i && i->Engine()) << name << " has no engine";
            BreakpointManager* m = i->Engine()->GetBreakpointManager();
            ASSERT_TRUE(m) << name;
            ASSERT_EQ(m->CountBreakpoints(), 1u) << name;
            rezoza::ZumoBptDescription_t list[4];
            uint32_t held = 0;
            rig.core(static_cast<size_t>(n)).adapter().ZumoBptGetList(0, 4, &held, list);
            ASSERT_EQ(held, 1u) << name;
            EXPECT_EQ(list[0].bptInfo.address.location.addr, address) << name;
        };
        for (int n : cores)
            check(n);
        // Saved again and reopened: the writer's order reads back to the same windows.
        const QString again = QString::fromStdString(dir.Path() + "/again.vts");
        ASSERT_TRUE(kernel->SaveSession(again, f));
        ASSERT_TRUE(f->OpenSessionFile(again));
        EXPECT_EQ(coreOf(f), c.shown.front()) << ReadAll(again);
        shown.clear();
        for (OrielFrame* w : OrielFrame::Frames())
            shown.push_back(coreOf(w));
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, wanted) << ReadAll(again);
        for (int n : cores)
            check(n);
        for (OrielFrame* w : OrielFrame::Frames()) {
            w->setAttribute(Qt::WA_DeleteOnClose, false);
            delete w;
        }
        kernel->CloseAllTargets();
        qunsetenv("ZUMO_TARGET_MACHINE");
    }
}

// A session of a running simulation records the application the user gave on the connect road:
// opened again, its debug information is back, and with it the source breakpoint, which a save
// after that keeps; the window it opens into keeps one set of views.
TEST_F(MainFrameSessionTest, AConnectionSessionKeepsItsApplicationAndSourceBreakpoints)
{
#ifndef KT_LINES_PROGRAM
    GTEST_SKIP() << "no RISC-V compiler: no image at the test core's addresses";
#else
    const std::string image = QFileInfo(KT_LINES_PROGRAM).absoluteFilePath().toStdString();
    connection_test::ServerRig rig(1, true);
    qputenv("ZUMO_TARGET_MACHINE", QByteArray("127.0.0.1:") + QByteArray::number(rig.port()));
    const std::vector<rezoza::ZumoSimulationInfo_t> infos = kernel->GetSimulationInfos();
    ASSERT_EQ(infos.size(), 1u);
    const std::string text = WindowsOfCores(infos[0].name, {0});
    auto* f = new OrielFrame("DO_NOT_SETUP_VIEWS");
    ASSERT_TRUE(f->OpenSessionFile(QString::fromStdString(dir.File("connection.vts", text)))) << text;
    auto engineOf = [&] {
        DebugEngineInterface* i = f->GetDebugEngineInterface();
        return i ? i->Engine() : nullptr;
    };
    ASSERT_TRUE(engineOf());
    // The image the user gives on the connect road, as a core of the simulation takes it.
    const QString elf = QString::fromStdString(image);
    ASSERT_TRUE(engineOf()->LoadAppDebugInfoAndSetPC(elf, true));
    DebugInfoDB::LineInfoDB* lines = engineOf()->GetDebugInfo() ? engineOf()->GetDebugInfo()->lineInfo : nullptr;
    ASSERT_TRUE(lines);
    QString source;
    for (size_t n = 0; n < lines->GetSourceFileCount() && source.isEmpty(); ++n)
        if (QString::fromStdString(lines->GetSourceFileName(n)).endsWith("/lines.c"))
            source = QString::fromStdString(lines->GetSourceFileName(n));
    ASSERT_FALSE(source.isEmpty());
    Breakpoint line;
    line.type = BPT_TYPE_SOURCE;
    line.file = source.toStdString();
    line.line = 20; // total += arr[i] * 2;
    line.address.location.spaceId = engineOf()->GetPCMemorySpace();
    line.originWidgetClass = "SourceWindow";
    ASSERT_NE(engineOf()->GetBreakpointManager()->AddBreakpoint(line), BreakpointManager::kNone);
    const QString saved = QString::fromStdString(dir.Path() + "/saved.vts");
    ASSERT_TRUE(kernel->SaveSession(saved, f));
    const std::string first = ReadAll(saved);
    // The image is named as the session names files: relative to the session's folder where it
    // can be, so wherever the tree and the folder lie it must lead back to the image.
    const QRegularExpressionMatch named = QRegularExpression("app\\s*=\\s*\"([^\"]*)\";")
                                              .match(QString::fromStdString(first));
    ASSERT_TRUE(named.hasMatch()) << first;
    EXPECT_EQ(QFileInfo(QDir(QString::fromStdString(dir.Path())).absoluteFilePath(named.captured(1)))
                  .canonicalFilePath(),
              QFileInfo(elf).canonicalFilePath())
        << first;

    const size_t outputs = f->findChildren<OutputWindow*>().size();
    kernel->sessionLosses = 0;
    ASSERT_TRUE(f->OpenSessionFile(saved)) << first;
    ASSERT_TRUE(engineOf());
    EXPECT_EQ(engineOf()->applicationFile, elf);
    EXPECT_EQ(kernel->sessionLosses, 0);
    BreakpointManager* m = engineOf()->GetBreakpointManager();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetSourceBreakpoints().size(), 1u) << first;
    EXPECT_EQ(f->findChildren<OutputWindow*>().size(), outputs) << "the session's views were added to the window's";
    ASSERT_TRUE(kernel->SaveSession(saved, f));
    EXPECT_EQ(ReadAll(saved), first);
    kernel->CloseAllTargets();
    qunsetenv("ZUMO_TARGET_MACHINE");
#endif
}

// A session's text without the lines that place windows and docks.
std::string WithoutGeometry(const std::string& session)
{
    static const std::regex placing(R"(^ *(x|y|w|h|extw|exth|sizes|qt_\w+_dock) = .*\n)",
                                    std::regex::multiline);
    return std::regex_replace(session, placing, "");
}

// A session saved from a window with its usual views and a few more, opened again into that
// window while it shows the session's target: the window has the views the session names, once;
// saving again writes the same file. On the library road and on the connect road.
TEST_F(MainFrameSessionTest, ASessionOpenedIntoItsBoundWindowKeepsOneSetOfViews)
{
    struct Views {
        int frames = 0, docks = 0, sources = 0, outputs = 0, watches = 0;
        bool operator==(const Views& o) const
        {
            return frames == o.frames && docks == o.docks && sources == o.sources && outputs == o.outputs
                   && watches == o.watches;
        }
    };
    auto count = [] {
        Views v;
        for (OrielFrame* w : OrielFrame::Frames()) {
            ++v.frames;
            v.docks += static_cast<int>(w->findChildren<QoWfwDockWindow*>().size());
            v.sources += static_cast<int>(w->findChildren<SourceWindow*>().size());
            v.outputs += static_cast<int>(w->findChildren<OutputWindow*>().size());
            v.watches += static_cast<int>(w->findChildren<WatchView*>().size());
        }
        return v;
    };
    auto text = [](const Views& v) {
        return std::to_string(v.frames) + " windows, " + std::to_string(v.docks) + " docks, "
               + std::to_string(v.sources) + " source, " + std::to_string(v.outputs) + " output, "
               + std::to_string(v.watches) + " watch views";
    };
    auto check = [&](const QString& first) {
        auto* f = new OrielFrame; // the usual views
        ASSERT_TRUE(f->findChild<OutputWindow*>());
        ASSERT_TRUE(f->OpenSessionFile(first));
        ASSERT_TRUE(f->GetDebugEngineInterface());
        for (const char* type : {"SourceWindow", "WatchView"})
            ASSERT_TRUE(f->CreateWindowByType(type)) << type;
        Settle();
        const Views before = count();
        EXPECT_EQ(before.outputs, 1);
        EXPECT_EQ(before.sources, 1);
        const QString saved = QString::fromStdString(dir.Path() + "/saved.vts");
        ASSERT_TRUE(kernel->SaveSession(saved, f));
        const std::string written = ReadAll(saved);
        ASSERT_TRUE(f->OpenSessionFile(saved));
        Settle();
        ASSERT_TRUE(f->GetDebugEngineInterface());
        EXPECT_EQ(count(), before) << text(count()) << " instead of " << text(before) << "\n" << written;
        // The same views, targets and breakpoints; where the window's docks lie is not compared.
        ASSERT_TRUE(kernel->SaveSession(saved, f));
        EXPECT_EQ(WithoutGeometry(ReadAll(saved)), WithoutGeometry(written));
        for (OrielFrame* w : OrielFrame::Frames()) {
            w->setAttribute(Qt::WA_DeleteOnClose, false);
            delete w;
        }
        kernel->CloseAllTargets();
    };
    OnBothRoads(check);
}

// A session without its windows' places: where a window or a dock lies on the screen.
std::string WithoutPositions(const std::string& session)
{
    static const std::regex placing(R"(^ *(x|y) = .*\n)", std::regex::multiline);
    return std::regex_replace(session, placing, "");
}

// The view of that kind in the window, opened from the Window menu's New View as a user does.
QWidget* NewViewFromMenu(OrielFrame* f, const char* type)
{
    auto* menu = f->findChild<QMenu*>("menuNewView");
    if (!menu)
        return nullptr;
    for (QAction* a : menu->actions())
        if (a->data().toString() == type) {
            a->trigger();
            Settle();
            return f->FindNamedWidget(type);
        }
    return nullptr;
}

// The texts of the watch view's rows, column by column.
std::vector<std::string> WatchRows(QWidget* view, int column)
{
    std::vector<std::string> rows;
    if (auto* watch = qobject_cast<WatchView*>(view))
        for (int n = 0; n < watch->topLevelItemCount(); ++n)
            rows.push_back(watch->topLevelItem(n)->text(column).toStdString());
    return rows;
}

// A session saved with its watches and with docks sized by the user, opened again into the bound
// window (File > Open Session), into a new window (the connect road, whose layout comes before
// its target) and from the command line, on the library road and on the connect road: every
// watch is back with its value, each dock has the size it was saved with along its line and
// across it, and saving at once writes the file that was opened, apart from the windows' places.
TEST_F(MainFrameSessionTest, ASessionGivesBackItsWatchesAndDockSizesOnEveryRoad)
{
    const std::string rows = "EvaluatorItem \"Evaluator Item\" ( expression = \"2 * 21\"; );\n"
                             "EvaluatorItem \"Evaluator Item\" ( expression = \"(3 << 4) - 1\"; );\n"
                             "EvaluatorItem \"Evaluator Item\" ( expression = \"0x10 + 1\"; );\n";
    const std::vector<std::string> expressions = {"2 * 21", "(3 << 4) - 1", "0x10 + 1", ""};
    const std::vector<std::string> values = {"0x0000002A", "0x0000002F", "0x00000011", ""};
    auto closeAll = [&] {
        for (OrielFrame* w : OrielFrame::Frames()) {
            w->setAttribute(Qt::WA_DeleteOnClose, false);
            delete w;
        }
        kernel->CloseAllTargets();
        Settle();
    };
    auto check = [&](const QString& first) {
        auto* f = new OrielFrame; // the usual views
        ASSERT_TRUE(f->OpenSessionFile(first));
        ASSERT_TRUE(f->GetDebugEngineInterface());
        f->resize(790, 760); // within the screen, which a restored window never exceeds
        Settle();
        QWidget* locals = NewViewFromMenu(f, "LocalVariablesWindow");
        QWidget* calls = NewViewFromMenu(f, "CallStackWindow");
        QWidget* watch = NewViewFromMenu(f, "WatchView");
        QWidget* memory = NewViewFromMenu(f, "MemoryWindow");
        ASSERT_TRUE(locals && calls && watch && memory);
        // The new watch and memory windows dock, the watch in the right area's column with the
        // registers, the memory window in the bottom area's rows.
        const std::pair<QWidget*, Qt::DockWidgetArea> docked[] = {{watch, Qt::RightDockWidgetArea},
                                                                  {memory, Qt::BottomDockWidgetArea}};
        for (const auto& [v, area] : docked) {
            QoWfwDockWindow* d = QoWfwDockWindow::DockWindowOf(v);
            ASSERT_TRUE(d);
            EXPECT_FALSE(d->isFloating()) << v->objectName().toStdString();
            EXPECT_EQ(f->dockWidgetArea(d), area) << v->objectName().toStdString();
        }
        auto* watchView = qobject_cast<WatchView*>(watch);
        ASSERT_TRUE(watchView->InsertText(QString::fromStdString(rows), nullptr));
        Settle();
        ASSERT_EQ(WatchRows(watch, 0), expressions);
        // The user widens the variables and narrows the call stack along the bottom line.
        QoWfwDockWindow* localsDock = QoWfwDockWindow::DockWindowOf(locals);
        QoWfwDockWindow* callsDock = QoWfwDockWindow::DockWindowOf(calls);
        ASSERT_TRUE(localsDock && callsDock);
        ASSERT_FALSE(localsDock->isFloating());
        f->resizeDocks({localsDock, callsDock}, {300, 136}, Qt::Horizontal);
        Settle();
        const QSize localsSize = localsDock->size(), callsSize = callsDock->size();
        const QString saved = QString::fromStdString(dir.Path() + "/watches.vts");
        ASSERT_TRUE(kernel->SaveSession(saved, f));
        const std::string written = ReadAll(saved);
        ASSERT_NE(written.find("expression = \"(3 << 4) - 1\""), std::string::npos) << written;

        enum Road { IntoTheBoundWindow, IntoANewWindow, FromTheCommandLine };
        for (Road road : {IntoTheBoundWindow, IntoANewWindow, FromTheCommandLine}) {
            SCOPED_TRACE(road == IntoTheBoundWindow ? "into the bound window"
                         : road == IntoANewWindow   ? "into a new window"
                                                    : "from the command line");
            OrielFrame* g = nullptr;
            if (road == IntoTheBoundWindow) {
                g = OrielFrame::Frames().front();
                ASSERT_TRUE(g->OpenSessionFile(saved));
            } else if (road == IntoANewWindow) {
                closeAll();
                g = new OrielFrame("DO_NOT_SETUP_VIEWS");
                ASSERT_TRUE(g->OpenSessionFile(saved));
            } else {
                closeAll();
                ASSERT_TRUE(kernel->OpenSession(saved, true, nullptr));
                ASSERT_EQ(OrielFrame::Frames().size(), 1u);
                g = OrielFrame::Frames().front();
            }
            Settle();
            ASSERT_TRUE(g->GetDebugEngineInterface() && g->GetDebugEngineInterface()->Engine());
            QWidget* w = g->FindNamedWidget("WatchView");
            ASSERT_TRUE(w);
            EXPECT_EQ(WatchRows(w, 0), expressions);
            EXPECT_EQ(WatchRows(w, 1), values);
            QoWfwDockWindow* l = QoWfwDockWindow::DockWindowOf(g->FindNamedWidget("LocalVariablesWindow"));
            QoWfwDockWindow* c = QoWfwDockWindow::DockWindowOf(g->FindNamedWidget("CallStackWindow"));
            ASSERT_TRUE(l && c);
            EXPECT_EQ(l->size(), localsSize);
            EXPECT_EQ(c->size(), callsSize);
            const QString again = QString::fromStdString(dir.Path() + "/again.vts");
            ASSERT_TRUE(kernel->SaveSession(again, g));
            EXPECT_EQ(WithoutPositions(ReadAll(again)), WithoutPositions(written));
        }
        closeAll();
    };
    OnBothRoads(check);
}

// The views a user opens first, from the Window menu into a window with its usual views, one
// after the other: each shows its column titles and values whole and several rows, where they
// were slivers that cut the register values.
TEST_F(MainFrameSessionTest, NewViewsOpenWithRoomForWhatTheyShow)
{
    auto* f = new OrielFrame;
    ASSERT_TRUE(f->OpenSessionFile(Session("first.vts", 1000)));
    ASSERT_TRUE(f->GetDebugEngineInterface());
    f->resize(1000, 700);
    Settle();
    auto* menu = f->findChild<QMenu*>("menuNewView");
    ASSERT_TRUE(menu);
    const char* const types[] = {"LocalVariablesWindow", "RegisterWindow", "CallStackWindow", "WatchView"};
    for (const char* type : types) {
        QAction* open = nullptr;
        for (QAction* a : menu->actions())
            if (a->data().toString() == type)
                open = a;
        ASSERT_TRUE(open) << type;
        open->trigger();
        Settle();
    }
    // The value a word holding the least int shows, in hexadecimal and decimal.
    const QString word = "0x80000000 (-2147483648)";
    for (const char* type : types) {
        SCOPED_TRACE(type);
        QWidget* view = f->FindNamedWidget(type);
        ASSERT_TRUE(view);
        auto* list = qobject_cast<QTreeWidget*>(view);
        if (auto* registers = qobject_cast<RegisterWindow*>(view))
            list = qobject_cast<QTreeWidget*>(registers->Stack()->currentWidget());
        ASSERT_TRUE(list);
        ASSERT_TRUE(list->isVisible());
        // Registers show their own width, read row by row; the call stack shows no values.
        const bool values = std::string(type) != "CallStackWindow" && std::string(type) != "RegisterWindow";
        EXPECT_EQ(debugger_test::CutInView(list, values ? word : QString(), 5), "");
    }
}

// The simulation's end can reach the debugger before the program's last output has been taken
// from its core's engine (they come on different channels of the connection): the windows are
// closed with that output still waiting. Each window shows it on its StdIO page all the same,
// the window that stays open and the one of a second core, before it closes.
TEST_F(MainFrameSessionTest, OutputWaitingAtTheEndReachesTheWindowsBeforeTheyClose)
{
    connection_test::ServerRig rig(2, true);
    qputenv("ZUMO_TARGET_MACHINE", QByteArray("127.0.0.1:") + QByteArray::number(rig.port()));
    const std::vector<rezoza::ZumoSimulationInfo_t> infos = kernel->GetSimulationInfos();
    ASSERT_EQ(infos.size(), 1u);
    const std::string text = WindowsOfCores(infos[0].name, {0, 1});
    auto* f = new OrielFrame;
    ASSERT_TRUE(f->OpenSessionFile(QString::fromStdString(dir.File("two.vts", text)))) << text;
    ASSERT_EQ(OrielFrame::Frames().size(), 2);
    Settle();
    std::map<int, OutputWindow*> outputs;
    for (OrielFrame* w : OrielFrame::Frames()) {
        DebugEngineInterface* i = w->GetDebugEngineInterface();
        ASSERT_TRUE(i && i->Engine());
        if (!w->findChild<OutputWindow*>())
            w->CreateWindowByType("OutputWindow");
        outputs[i->Engine()->instanceName.mid(7).toInt()] = w->findChild<OutputWindow*>();
        // Kept once closed, to read what it showed.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    ASSERT_TRUE(outputs[0] && outputs[1]);
    Settle();
    f->activateWindow();
    QApplication::setActiveWindow(f);
    // Each core writes its last line; the connection's receiver has handed it to the engine when
    // the call returns, and the GUI thread has taken none of it.
    std::thread simulation([&] {
        for (int n = 0; n < 2; ++n) {
            const std::string line = "last words of core " + std::to_string(n) + "\n";
            uint32_t actual = 0;
            rig.core(static_cast<size_t>(n)).adapter().getCallbackObj().appliOutput(1, static_cast<uint32_t>(line.size()),
                                                                                   &actual, line.data());
        }
    });
    simulation.join();
    kernel->CloseAllTargets();
    Settle();
    EXPECT_NE(outputs[0]->window()->isVisible(), outputs[1]->window()->isVisible()) << "one window stays open";
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const QString page = Paragraphs(outputs[n]->StdIOPage()).join("\n");
        EXPECT_TRUE(page.contains("last words of core " + QString::number(n))) << page.toStdString();
    }
    for (OrielFrame* w : OrielFrame::Frames())
        delete w;
    qunsetenv("ZUMO_TARGET_MACHINE");
}

// A session without a window layout, named on the command line with a running simulation: the
// GUI refuses it before it changes the target, whose own breakpoint stays and gets none of the
// session's, and the window shows why on the page in front.
TEST_F(MainFrameSessionTest, ASessionTheWindowRefusesLeavesTheTargetAsItWas)
{
    connection_test::ServerRig rig(2, true);
    qputenv("ZUMO_TARGET_MACHINE", QByteArray("127.0.0.1:") + QByteArray::number(rig.port()));
    const std::vector<rezoza::ZumoSimulationInfo_t> infos = kernel->GetSimulationInfos();
    ASSERT_EQ(infos.size(), 1u);
    rezoza::ZumoBptRequest_t own{};
    own.address.location.spaceId = kt_test::ZumoTestCore::kRamSpace;
    own.address.location.addr = 0x50;
    own.enabled = 1;
    own.type = rezoza::ZUMO_BPT_PROGRAM;
    uint32_t id = 0;
    ASSERT_EQ(rig.core(0).adapter().ZumoBptSet(&own, &id), rezoza::ZUMO_STATUS_OK);
    const std::string text = std::string("Session \"Vistrel\"\n(\n    Connection \"TestCore\"\n    (\n")
                             + "        instance = \"" + infos[0].name + "\";\n"
                             + "        instance_name = \"top.cpu0\";\n        Breakpoints\n        (\n"
                             + "            Breakpoint \"Code\" ( enabled = 1; address = \"0x40\"; size = 1; );\n"
                             + "        );\n    );\n);\n";
    auto* f = new OrielFrame("DO_NOT_SETUP_VIEWS");
    f->OpenSession(QString::fromStdString(dir.File("batch.vts", text)), 1);
    EXPECT_FALSE(f->GetDebugEngineInterface());
    EXPECT_TRUE(kernel->debugEngineInterfaces.isEmpty());
    rezoza::ZumoBptDescription_t list[4];
    uint32_t held = 0;
    rig.core(0).adapter().ZumoBptGetList(0, 4, &held, list);
    std::vector<uint64_t> addresses;
    for (uint32_t k = 0; k < held && k < 4; ++k)
        addresses.push_back(list[k].bptInfo.address.location.addr);
    EXPECT_EQ(addresses, std::vector<uint64_t>{0x50});
    auto* output = f->findChild<OutputWindow*>();
    ASSERT_TRUE(output) << "the window has no output window";
    auto* front = qobject_cast<QPlainTextEdit*>(output->currentWidget());
    ASSERT_TRUE(front);
    EXPECT_TRUE(Paragraphs(front).join("\n").contains("Session was saved in non-GUI mode"))
        << Paragraphs(front).join("|").toStdString();
    // Again through File > Open Session, in the window that now has its views.
    output->setCurrentWidget(output->AllPage());
    output->AllPage()->clear();
    f->OpenSessionFile(QString::fromStdString(dir.Path() + "/batch.vts"));
    EXPECT_FALSE(f->GetDebugEngineInterface());
    held = 0;
    rig.core(0).adapter().ZumoBptGetList(0, 4, &held, list);
    addresses.clear();
    for (uint32_t k = 0; k < held && k < 4; ++k)
        addresses.push_back(list[k].bptInfo.address.location.addr);
    EXPECT_EQ(addresses, std::vector<uint64_t>{0x50});
    front = qobject_cast<QPlainTextEdit*>(output->currentWidget());
    ASSERT_TRUE(front);
    EXPECT_TRUE(Paragraphs(front).join("\n").contains("Session was saved in non-GUI mode"))
        << Paragraphs(front).join("|").toStdString();
    qunsetenv("ZUMO_TARGET_MACHINE");
}

TEST_F(MainFrameTest, ProgramOutputAndTypedInputReachStdIOAndAll)
{
    OrielFrame* f = NewFrame();
    auto* w = new OutputWindow(f, "OutputWindow");
    auto* stdIO = f->findChild<StdIOProxy*>("StdIOProxy");
    stdIO->Append("Name? ");
    char buffer[16];
    uint32_t count = 0;
    QTimer::singleShot(0, [&] {
        auto* dialog = f->findChild<AppliInputDlgUI*>("AppliInputDlg");
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->appOutput->toPlainText(), "Name? ");
        QTest::keyClicks(dialog->appInput, "Ada");
        dialog->buttonOk->click();
    });
    f->SlotAppInput(sizeof buffer, &count, buffer);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, count), "Ada\n");
    EXPECT_EQ(Paragraphs(w->StdIOPage()), QStringList({"Name? ", "Ada"}));
    EXPECT_EQ(Paragraphs(w->AllPage()), QStringList({"Name? ", "Ada"}));
}

TEST_F(MainFrameTest, ThreadPcShowsTheWholeAddress)
{
    const struct {
        uint64_t pc, max;
        const char* text;
    } rows[] = {
        {0x40, 0xFFFF, "0x00000040 (f.c:3)"},
        {0x80001234, 0xFFFFFFFF, "0x80001234 (f.c:3)"},
        {0x123456789, 0xFFFFFFFF, "0x123456789 (f.c:3)"},      // beyond the space: still whole
        {0x40, 0xFFFFFFFFFFFFull, "0x000000000040 (f.c:3)"},   // a 48-bit space
        {0xFFFFFFFF80000000ull, ~0ull, "0xFFFFFFFF80000000 (f.c:3)"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ThreadPcText(r.pc, r.max, "f.c:3"), r.text);
}

TEST_F(MainFrameTest, ThreadWindowListsThreadsAndSelectsOne)
{
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    std::unique_ptr<DebugEngine> engine(new DebugEngine(nullptr, "top.cpu0"));
    engine->SetZumo(&core.adapter());
    engine->targetInfo = &this->core;
    ASSERT_FALSE(engine->threads.empty());
    OrielFrame* f = NewFrame();
    f->SetDebugEngineInterface(engine->CreateInterface());
    auto* w = new ThreadWindow(f);
    ASSERT_EQ(w->topLevelItemCount(), int(engine->threads.size() + (engine->hasCurrentThread ? 1 : 0)));
    QTreeWidgetItem* first = w->topLevelItem(0);
    EXPECT_EQ(first->text(1), "0");
    EXPECT_EQ(first->text(2), QString::fromStdString(engine->threads[0].first));
    core.pc = 0x40;
    engine->InvalidateTargetCaches();
    w->SlotUpdate();
    EXPECT_EQ(first->text(3), "0x00000040 (??\?)");
    // A pc above 4 GiB keeps its high bits.
    core.pc = 0x100000040ull;
    engine->InvalidateTargetCaches();
    w->SlotUpdate();
    EXPECT_EQ(first->text(3), "0x100000040 (??\?)");
    EXPECT_EQ(first->data(0, Qt::DecorationRole).isNull(), false);
    EXPECT_EQ(static_cast<ListViewItemExt*>(first)->GetBgColor(1, Qt::white), QColor(190, 255, 190));
    f->SetDebugEngineInterface(nullptr);
    EXPECT_EQ(w->topLevelItemCount(), 0);
}

// The texts the view painted, by row and column, painted through the view's own delegate.
class PaintedCells : public QStyledItemDelegate
{
public:
    PaintedCells(QAbstractItemDelegate* inner, QObject* parent) : QStyledItemDelegate(parent), inner(inner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        texts[{index.row(), index.column()}] = index.data().toString();
        inner->paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return inner->sizeHint(option, index);
    }
    mutable std::map<std::pair<int, int>, QString> texts;

private:
    QAbstractItemDelegate* inner;
};

// Each new pc is painted in its row. The rows are as tall as the first row needs: a text there
// that may change its height (more lines, fewer lines) has the rows laid out anew; rows sorted by
// the pc column are sorted again.
TEST_F(MainFrameTest, TheThreadWindowShowsEachNewPcAndLaysOutRowsWhenTheTextNeedsIt)
{
    ThreadWindow w;
    std::vector<ThreadListItem*> rows;
    for (int t = 0; t < 3; ++t) {
        rows.push_back(new ThreadListItem(&w, rows.empty() ? nullptr : rows.back(), t));
        rows.back()->setText(2, QString("thread %1").arg(t));
        rows.back()->SetPcText(QString("0x%1 (a.c:1)").arg(t));
    }
    auto* painted = new PaintedCells(w.itemDelegate(), &w);
    w.setItemDelegate(painted);
    w.resize(500, 300);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, kt_test::ProgramBoundLeftMs()));
    const int oneLine = w.visualItemRect(rows[0]).height();
    ASSERT_GT(oneLine, 0);
    const struct {
        int row;
        const char* text;
        bool tall; // the rows afterwards, as the first row's text makes them
    } changes[] = {
        {0, "0x00000040 (a.c:3)", false},
        {0, "0x00000044 (a.c:4)", false},
        {1, "0x00000048 (b.c:2)", false},
        {0, "0x0000004C (a.c:5\nb.c:6)", true}, // a line break in a file name
        {0, "0x00000050 (b.c:7\nb.c:8)", true},
        {2, "0x00000054 (a.c:9)", true},
        {0, "0x00000058 (a.c:9)", false},
        {0, "0x0000005C (a.c:9\u2028b.c:1)", true},
        {0, "0x00000060 (a.c:10)", false},
    };
    for (const auto& c : changes) {
        const QString text = QString::fromUtf8(c.text);
        rows[size_t(c.row)]->SetPcText(text);
        EXPECT_EQ(rows[size_t(c.row)]->text(3), text) << c.text;
        const auto cell = std::make_pair(c.row, 3);
        EXPECT_TRUE(QTest::qWaitFor([&] { return painted->texts[cell] == text; }, kt_test::ProgramBoundLeftMs()))
            << c.text << ": painted " << painted->texts[cell].toStdString();
        for (size_t r = 0; r < rows.size(); ++r) {
            const QRect at = w.visualItemRect(rows[r]);
            EXPECT_EQ(at.height() > oneLine, c.tall) << c.text << " row " << r;
            if (r > 0) {
                EXPECT_EQ(at.top(), w.visualItemRect(rows[r - 1]).bottom() + 1) << c.text << " row " << r;
            }
        }
    }
    // Sorted by the pc column, a row whose pc passes another's moves past it.
    w.setSortingEnabled(true);
    w.sortByColumn(3, Qt::AscendingOrder);
    rows[0]->SetPcText("0x00000010 (a.c:1)");
    rows[1]->SetPcText("0x00000020 (a.c:1)");
    rows[2]->SetPcText("0x00000030 (a.c:1)");
    EXPECT_EQ(w.topLevelItem(0), rows[0]);
    rows[0]->SetPcText("0x00000040 (a.c:1)");
    EXPECT_EQ(w.topLevelItem(0), rows[1]);
    EXPECT_EQ(w.topLevelItem(2), rows[0]);
}

} // namespace

namespace {

TEST_F(MainFrameTest, EveryTargetBoundOnceFeedsTheLogOnceInPlainText)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget targetA(r.trace, r.elf), targetB(r.trace, r.elf);
    auto a = Bind(&targetA, "a");
    auto b = Bind(&targetB, "b");
    DebugEngineInterface* ia = a->CreateInterface();
    DebugEngineInterface* ib = b->CreateInterface();
    OrielFrame* f = NewFrame();
    auto* log = f->findChild<LogProxy*>("LogProxy");
    for (DebugEngineInterface* i : {ia, ib, ia, static_cast<DebugEngineInterface*>(nullptr), ib})
        f->SetDebugEngineInterface(i);
    log->Clear();
    emit ia->SignalMessage("<b>Breakpoint is hit</b> -  address: 0x40");
    emit ib->SignalMessage("from b &lt;2&gt;");
    EXPECT_EQ(log->Lines(), QStringList({"Breakpoint is hit -  address: 0x40", "from b <2>"}));
}

} // namespace

namespace {

TEST_F(MainFrameTest, LoadingAnApplicationRemembersItOnlyWhenItLoads)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    OrielFrame* f = NewFrame();
    f->SetDebugEngineInterface(engine->CreateInterface());
    ASSERT_TRUE(engine->pcRegisterKnown);
    MsgBox::dialogsEnabled = false;
    auto shown = [](auto call) {
        QSignalSpy text(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
        call();
        QStringList all;
        for (const QList<QVariant>& args : text)
            all << args.at(0).toString();
        return all.join("\n");
    };
    auto recent = [] {
        QStringList list;
        UserSettings::ReadStringList("/RecentApplications", list, false);
        return list;
    };
    const QString missing = QString::fromStdString(config.Path() + "/none.elf");
    QString said = shown([&] { EXPECT_FALSE(f->LoadApplicationFile(missing, true, false)); });
    EXPECT_TRUE(said.contains("1002")) << said.toStdString();
    EXPECT_TRUE(said.contains("file not found")) << said.toStdString();
    const QString junk = QString::fromStdString(config.File("junk.elf", "not an image"));
    said = shown([&] { EXPECT_FALSE(f->LoadApplicationFile(junk, false, false)); });
    EXPECT_TRUE(said.contains("Error loading application file:")) << said.toStdString();
    EXPECT_TRUE(said.contains(junk)) << said.toStdString();
    EXPECT_TRUE(recent().isEmpty());
    EXPECT_EQ(UserSettings::ReadString("/MostRecentApp", ""), QString());

    // A debug-information load is remembered with its suffix, and the recent entry loads the same.
    const QString elf = QString::fromStdString(r.elf);
    ASSERT_TRUE(f->LoadApplicationFile(elf, true, false));
    EXPECT_EQ(UserSettings::ReadString("/MostRecentApp", ""), elf + " (debug info only)");
    EXPECT_EQ(recent(), QStringList{elf + " (debug info only)"});
    EXPECT_TRUE(engine->applicationLoaded);
    engine->applicationLoaded = false;
    f->RecentAppMenuActivated(elf + " (debug info only)");
    EXPECT_TRUE(engine->applicationLoaded);
    EXPECT_EQ(recent().size(), 1);
    MsgBox::dialogsEnabled = true;
}

} // namespace

#include "ZumoTools/Vistrel/GUI/select_targets_dialog.h"

namespace {

// A list of targets made by hand: a core that runs software, a connected one, a top level.
struct HandList {
    HandList() : list(false)
    {
        auto add = [this](const char* instance, bool software, const char* type) {
            auto* t = new TargetInfo(instance, software);
            t->targetInfo.id = uint32_t(list.targets.size() + 1);
            std::strcpy(t->targetInfo.targetName, "RV64");
            std::strcpy(t->targetInfo.componentType, type);
            std::strcpy(t->targetInfo.version, "1.0");
            list.targets.push_back(t);
            return t;
        };
        cpu0 = add("top.cpu0", true, "Core");
        cpu1 = add("top.cpu1", true, "Core");
        top = add("", false, "System");
        cpu1->connected = true;
        std::strcpy(cpu0->targetInfo.description, "<b>first</b> & core");
    }
    TargetList list;
    TargetInfo *cpu0, *cpu1, *top;
};

TEST_F(MainFrameTest, TargetSelectionStoresChoicesOnlyWhenTheyHold)
{
    HandList h;
    h.cpu0->selected = true;
    {
        SelectTargetsDlg dialog(&h.list, false, nullptr, false);
        EXPECT_EQ(dialog.windowTitle(), "Select Targets");
        ListViewExt* rows = dialog.listView;
        ASSERT_EQ(rows->topLevelItemCount(), 3);
        auto* first = static_cast<TargetInfoListViewItem*>(rows->topLevelItem(0));
        auto* second = static_cast<TargetInfoListViewItem*>(rows->topLevelItem(1));
        auto* third = static_cast<TargetInfoListViewItem*>(rows->topLevelItem(2));
        EXPECT_EQ(first->text(0), "top.cpu0");
        EXPECT_EQ(first->text(1), "1 ");
        EXPECT_EQ(first->text(3), "yes");
        EXPECT_EQ(third->text(0), "<top level component>");
        EXPECT_EQ(third->text(3), "");
        EXPECT_EQ(first->checkState(0), Qt::Checked);
        EXPECT_EQ(second->checkState(0), Qt::Checked); // connected
        EXPECT_TRUE(second->isDisabled());
        EXPECT_TRUE(first->IsColumnEditable(6));
        EXPECT_FALSE(third->IsColumnEditable(6));
        EXPECT_FALSE(first->IsColumnEditable(2));
        // The model's texts are shown, never taken as markup.
        EXPECT_TRUE(first->GetToolTipText().contains("&lt;b&gt;first&lt;/b&gt; &amp; core"))
            << first->GetToolTipText().toStdString();
        first->setText(2, "renamed");
        EXPECT_EQ(first->text(2), "RV64");

        // Deselect all: the connected row keeps its mark; OK refuses while nothing is chosen.
        dialog.SlotDeselectAll();
        EXPECT_EQ(second->checkState(0), Qt::Checked);
        EXPECT_EQ(first->checkState(0), Qt::Unchecked);
        h.cpu1->selected = false;
        second->setCheckState(0, Qt::Unchecked); // as if it were not connected
        dialog.buttonOk->click();
        EXPECT_EQ(dialog.statusLabel->text(), "No target instance selected");
        EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
        first->setCheckState(0, Qt::Checked);
        EXPECT_TRUE(dialog.statusLabel->text().isEmpty()) << "a check box change clears the message";

        // A missing application keeps the dialog open; the rows above already took their marks.
        const std::string missing = config.Path() + "/missing.elf";
        second->setText(6, QString::fromStdString(missing));
        dialog.buttonOk->click();
        EXPECT_EQ(dialog.statusLabel->text().toStdString(), "Application file '" + missing + "' does not exist");
        EXPECT_TRUE(h.cpu0->selected);
        const std::string present = config.File("app.elf", "x");
        second->setText(6, QString::fromStdString(present));
        first->setText(6, "");
        h.cpu0->applicationFile = "old.elf";
        dialog.buttonOk->click();
        EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
        EXPECT_EQ(h.cpu1->applicationFile.toStdString(), present);
        EXPECT_EQ(h.cpu0->applicationFile, ""); // an empty text needs no file
    }
    // Cancel leaves nothing selected, whatever was selected before.
    h.cpu0->selected = h.cpu1->selected = true;
    SelectTargetsDlg dialog(&h.list, true, nullptr, false);
    EXPECT_EQ(dialog.windowTitle(), "Target Selection");
    dialog.buttonCancel->click();
    EXPECT_FALSE(h.list.AnySelected());
}

} // namespace

#include "ZumoTools/Vistrel/GUI/load_file_dialogs.h"

#include <QCheckBox>

namespace {

TEST_F(MainFrameTest, TheApplicationDialogLoadsWithTheOptionsChosenInIt)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    OrielFrame* f = NewFrame();
    f->SetDebugEngineInterface(engine->CreateInterface());
    ASSERT_TRUE(engine->pcRegisterKnown);
    const QString elf = QString::fromStdString(r.elf);
    QString caption;
    bool smpOffered = true;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<LoadAppFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        caption = d->windowTitle();
        smpOffered = d->enableSMPAppLoadingCheckBox->isEnabled();
        d->RecentFileActivated(elf + " (debug info only)");
        d->accept();
    });
    f->SlotFileLoadAppCode();
    EXPECT_EQ(caption, "Load Application - Instance name: replay");
    EXPECT_FALSE(smpOffered) << "a single core offers no SMP loading";
    EXPECT_TRUE(engine->applicationLoaded);
    EXPECT_EQ(UserSettings::ReadString("/MostRecentApp", ""), elf + " (debug info only)");

    // Cancel loads nothing and remembers nothing new.
    engine->applicationLoaded = false;
    UserSettings::WriteString("/MostRecentApp", "unchanged");
    QTimer::singleShot(0, [] {
        if (QWidget* d = QApplication::activeModalWidget())
            static_cast<QDialog*>(d)->reject();
    });
    f->SlotFileLoadAppCode();
    EXPECT_FALSE(engine->applicationLoaded);
    EXPECT_EQ(UserSettings::ReadString("/MostRecentApp", ""), "unchanged");
}

TEST_F(MainFrameTest, SystemInformationAndToolCommandsWithoutTheirDialogs)
{
    const QString text = SystemInformationText(nullptr);
    EXPECT_TRUE(text.startsWith("Vistrel Extended Information\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Model:\n------\nno model loaded\n===")) << text.toStdString();
    EXPECT_EQ(text.contains("$PATH = " + qEnvironmentVariable("PATH") + "\n"), true);
    OrielFrame* f = NewFrame();
    MsgBox::dialogsEnabled = false;
    QSignalSpy said(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
    debugger_test::MessageCapture warnings;
    f->SlotDebugBreakPointManager();
    EXPECT_TRUE(f->GetBreakpointManagerDialog()->isVisible());
    EXPECT_EQ(f->GetBreakpointManagerDialog()->objectName(), "BreakpointManagerDialog");
    // The module dialog runs modally: the first modal window that comes up is closed.
    QStringList modal;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            modal << d->objectName();
            d->reject();
        }
    });
    closer.start(5);
    f->SlotDebugLoadModule();
    closer.stop();
    EXPECT_EQ(modal.join(",").toStdString(), "loadModulDlg");
    f->SlotDebugProfilingManager(); // no target: nothing at all
    f->SlotDebugViewProfiling();
    EXPECT_EQ(f->GetProfilingViewer(), nullptr);
    EXPECT_EQ(said.count(), 0);
    EXPECT_FALSE(warnings.Contains("Not implemented yet")) << warnings.Text();
    MsgBox::dialogsEnabled = true;
}

} // namespace

namespace {

// What the frame shows of the target at one moment: the tool bar's buttons as drawn (not only
// their actions), the counter and the thread window's pc.
struct Shown
{
    bool stepButton = false, stopButton = false, runButton = false;
    QString pauseText;
    QImage pauseImage;
    QString instructions, threadPc;
};

Shown Look(OrielFrame* f, ThreadWindow* w)
{
    Shown s;
    auto* bar = f->findChild<QToolBar*>();
    auto button = [&](const char* name) -> QToolButton* {
        QAction* a = f->findChild<QAction*>(name);
        return a && bar ? qobject_cast<QToolButton*>(bar->widgetForAction(a)) : nullptr;
    };
    if (QToolButton* b = button("actionControlInstStep"))
        s.stepButton = b->isEnabled();
    if (QToolButton* b = button("actionControlStop"))
        s.stopButton = b->isEnabled();
    if (QToolButton* b = button("actionControlRun"))
        s.runButton = b->isEnabled();
    if (QToolButton* b = button("actionControlPauseContinue")) {
        s.pauseText = b->text();
        s.pauseImage = IconImage(b->icon());
    }
    s.instructions = f->findChild<QLabel*>("instuctionCountIndicator")->text();
    if (w->topLevelItemCount() > 0)
        s.threadPc = w->topLevelItem(0)->text(3);
    return s;
}

// The texts a label had whenever it was painted.
class PaintedTexts : public QObject
{
public:
    explicit PaintedTexts(QLabel* label) : label(label) { label->installEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == label && e->type() == QEvent::Paint)
            texts << label->text();
        return false;
    }

private:
    QLabel* label;
};

// The frame paints at most once per screen refresh: a change after a quiet moment is painted at
// once, and of changes that come faster than that the last one is painted, none lost.
TEST_F(MainFrameTest, PaintsShowTheLastChangeAndAFirstChangeAtOnce)
{
    OrielFrame* f = NewFrame();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f, kt_test::ProgramBoundLeftMs()));
    auto* counter = f->findChild<QLabel*>("instuctionCountIndicator");
    ASSERT_NE(counter, nullptr);
    // The counters keep one size whatever they show, a size that holds their text in the bar.
    const QSize size = counter->size();
    EXPECT_GE(size.height(), counter->fontMetrics().height());
    EXPECT_LE(size.height(), f->statusBar()->height());
    EXPECT_GE(size.width(), counter->fontMetrics().horizontalAdvance("I: 99 999 999 999 999 999 999"));
    PaintedTexts painted(counter);
    const struct {
        int changes;
    } bursts[] = {{1}, {2}, {40}};
    int turn = 0;
    for (const auto& b : bursts) {
        QTest::qWait(100); // quiet: well over a screen refresh since the last paint
        painted.texts.clear();
        const QString first = QString("I: %1 000").arg(++turn);
        counter->setText(first);
        Settle();
        ASSERT_FALSE(painted.texts.isEmpty()) << b.changes;
        EXPECT_EQ(painted.texts.first().toStdString(), first.toStdString()) << b.changes;
        QString last = first;
        for (int k = 1; k < b.changes; ++k) {
            last = QString("I: %1 %2").arg(turn).arg(k);
            counter->setText(last);
            Settle();
        }
        // The last change is painted when its screen refresh comes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !painted.texts.isEmpty() && painted.texts.last() == last; },
                                    kt_test::ProgramBoundLeftMs()));
        EXPECT_EQ(counter->size(), size) << b.changes;
        ASSERT_FALSE(painted.texts.isEmpty()) << b.changes;
        EXPECT_EQ(painted.texts.last().toStdString(), last.toStdString()) << b.changes;
    }
}

// Pause/Continue reads "Pause" while the target runs and "Cont" at a stop. Its button keeps one
// size through both, room for the wider text, so no button of the bar moves; without labels it
// is as small as its icon lets it be, and with them again it has room for both texts.
TEST_F(MainFrameTest, ThePauseButtonKeepsItsPlaceWithRoomForBothTexts)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    OrielFrame* f = NewFrame();
    f->SetDebugEngineInterface(engine->CreateInterface());
    f->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f, kt_test::ProgramBoundLeftMs()));
    Settle();
    QToolBar* bar = f->MainToolBar();
    QAction* pause = A(f, "actionControlPauseContinue");
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(pause));
    ASSERT_NE(button, nullptr);
    // What a button of this look needs for a text, from a bar of its own.
    auto needs = [&](const QString& text) {
        QMainWindow probe;
        probe.setFont(f->font());
        probe.setToolButtonStyle(f->toolButtonStyle());
        QToolBar* b = probe.addToolBar("probe");
        b->setIconSize(bar->iconSize());
        return b->widgetForAction(b->addAction(pause->icon(), text))->sizeHint();
    };
    auto places = [&] {
        std::vector<std::pair<std::string, QRect>> at;
        for (QAction* a : bar->actions())
            if (QWidget* w = bar->widgetForAction(a); w && w->isVisible())
                at.emplace_back(a->objectName().toStdString(), w->geometry());
        return at;
    };
    const QSize room = needs("Pause").expandedTo(needs("Cont"));
    ASSERT_NE(needs("Pause").width(), needs("Cont").width()); // else nothing here could move
    ASSERT_EQ(button->text(), "Cont");
    EXPECT_EQ(button->size(), room);
    const auto stopped = places();
    for (bool running : {true, false, true, false}) {
        engine->highlevelSimIsRunning = engine->simIsRunning = running;
        f->SlotSimStopped(!running);
        Settle();
        EXPECT_EQ(button->text().toStdString(), running ? "Pause" : "Cont");
        EXPECT_EQ(button->size(), room) << running;
        EXPECT_EQ(places(), stopped) << running;
    }
    f->setToolButtonStyle(Qt::ToolButtonIconOnly);
    Settle();
    EXPECT_EQ(button->size(), needs("Cont"));
    EXPECT_LT(button->width(), room.width());
    f->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    Settle();
    EXPECT_EQ(button->size(), room);
    // A larger font: room for the larger texts.
    QFont larger = f->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    f->setFont(larger);
    Settle();
    const QSize largerRoom = needs("Pause").expandedTo(needs("Cont"));
    EXPECT_GT(largerRoom.width(), room.width());
    EXPECT_EQ(button->size(), largerRoom);
}

// Shift+F11 pressed again and again: after every stop the buttons, the counter and the thread
// window show that stop, and while the target ran its buttons showed it running.
TEST_F(MainFrameTest, EveryHeldStepLeavesTheFrameShowingItsStop)
{
    Recording& r = Recorded();
    ASSERT_GT(r.trace.size(), 50u) << r.log;
    replay::ReplayTarget target(r.trace, r.elf);
    auto engine = Bind(&target);
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
    OrielFrame* f = NewFrame();
    DebugEngineInterface* view = engine->CreateInterface();
    f->SetDebugEngineInterface(view);
    auto* w = new ThreadWindow(f);
    f->show();
    QApplication::setActiveWindow(f);
    ASSERT_TRUE(QTest::qWaitForWindowActive(f, kt_test::ProgramBoundLeftMs()));
    Settle();
    ASSERT_NE(f->findChild<QToolBar*>(), nullptr);
    const QImage pause = IconImage(f->style()->standardIcon(QStyle::SP_MediaPause));

    // The frame as it was whenever the target's state or the busy state changed during each step.
    std::vector<std::vector<Shown>> during(1);
    auto look = [&] { during.back().push_back(Look(f, w)); };
    QObject::connect(view, &DebugEngineInterface::SignalSimStopped, f, look);
    QObject::connect(GlobalBusyState::Instance(), &GlobalBusyState::SignalStateChanged, f, look);
    QAction* step = A(f, "actionControlInstStep");
    const int steps = 30;
    for (int k = 1; k <= steps; ++k) {
        ASSERT_TRUE(step->isEnabled()) << k;
        during.emplace_back();
        QTest::keySequence(f, QKeySequence("Shift+F11"));
        Settle();
        const uint64_t pc = r.trace[k].regs[replay::kPc];
        ASSERT_EQ(Pc(*engine), pc) << k;
        bool valid = false;
        const uint64_t n = engine->GetInstructionCount(&valid);
        ASSERT_TRUE(valid);
        const Shown s = Look(f, w);
        EXPECT_TRUE(s.stepButton) << k;
        EXPECT_TRUE(s.runButton) << k;
        EXPECT_FALSE(s.stopButton) << k;
        EXPECT_EQ(s.pauseText, "Cont") << k;
        EXPECT_EQ(s.instructions, "I: " + FormatCounter(int64_t(n))) << k;
        const QRegularExpression shownPc("^0x0*" + QString::number(pc, 16).toUpper() + "( |$)");
        EXPECT_TRUE(shownPc.match(s.threadPc).hasMatch()) << k << " " << s.threadPc.toStdString();
    }
    // Each step showed the running target at least once: steps off, Stop on, the Pause icon.
    ASSERT_EQ(during.size(), size_t(steps + 1));
    for (int k = 1; k <= steps; ++k) {
        const auto ran = std::find_if(during[k].begin(), during[k].end(), [&](const Shown& s) {
            return !s.stepButton && !s.runButton && s.stopButton && s.pauseText == "Pause" && s.pauseImage == pause;
        });
        EXPECT_NE(ran, during[k].end()) << k << ": " << during[k].size() << " changes, none showed it running";
    }
    // A button follows every other change of its action too: hidden, shown, renamed, turned off.
    QToolBar* bar = f->findChild<QToolBar*>();
    QAction* open = A(f, "actionFileOpen");
    auto* openButton = qobject_cast<QToolButton*>(bar->widgetForAction(open));
    ASSERT_NE(openButton, nullptr);
    const QString name = open->iconText();
    open->setVisible(false);
    Settle();
    EXPECT_FALSE(openButton->isVisible());
    open->setVisible(true);
    open->setIconText("Other");
    Settle();
    EXPECT_TRUE(openButton->isVisible());
    EXPECT_EQ(openButton->text(), "Other");
    open->setEnabled(false);
    Settle();
    EXPECT_FALSE(openButton->isEnabled());
    open->setEnabled(true);
    open->setIconText(name);
    Settle();
    EXPECT_TRUE(openButton->isEnabled());
    EXPECT_EQ(openButton->text(), name);
    f->SetDebugEngineInterface(nullptr);
}

} // namespace
