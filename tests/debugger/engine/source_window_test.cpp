// The source window in a main window over a replayed run of a host program that gdb recorded:
// its bids for showing a source breakpoint and the line the winner shows, the breakpoint marks
// the pages show again after a change of breakpoints, and the pages kept across a reload of
// the same application and dropped for another one.
#include "GUI/utils/best_signal_receiver.h"
#include "GUI/utils/busy_state.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/text_edit_ext.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager_dialog.h"
#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"
#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/oriel_source_editor.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/source_frame.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/engine/stepi_replay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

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

// The program with a long tail of comment lines: its page is taller than the window, so a line
// can be scrolled out of sight. Its statements keep their lines.
std::string LongProgram()
{
    std::string text = kProgram;
    for (int i = 0; i < 200; ++i)
        text += "/* padding line " + std::to_string(i) + " */\n";
    return text;
}

// The recording is made on the first call and shared by the tests of this process, since stepping
// a program through gdb is slow. Its scratch directory lives as long as the recording, so the ELF
// and prog.c stay on disk for later tests.
replay::Recording& Recorded()
{
    static const std::unique_ptr<replay::Recording> r = replay::RecordProgram(LongProgram().c_str(), {"main", "twice"});
    return *r;
}

// Handling one event can post another, so a single pass may leave work undone. The fixed count of
// 50 rounds also ends the wait when something keeps posting.
void Settle()
{
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Each test gets its own target, engine and main window over the shared recording. The engine
// holds raw pointers to `target` and `core`, and the frame works through the engine, so the order
// in which they go away matters.
class SourceWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        GlobalBusyState::Reset();
        MsgBox::dialogsEnabled = false;
        // This has to be set before the frame is made, so that settings kept under the XDG
        // configuration directory land in the scratch directory and not in the user's own.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path()));
        replay::Recording& r = Recorded();
        // A failed build or gdb session shows up here as a trace that is empty or too short, and
        // the log tells which of the two it was.
        ASSERT_GT(r.trace.size(), 50u) << r.log;
        // The trace is passed by value, so this target starts at the first recorded step whatever
        // an earlier test ran.
        target.reset(new replay::ReplayTarget(r.trace, r.elf));
        engine.reset(new DebugEngine(nullptr, "replay"));
        engine->SetZumo(target.get());
        // The replay target reports its mode changes through this one callback. Without it the
        // engine would not hear that a run has started or stopped.
        ASSERT_EQ(target->ZumoXfaceAddCallback(&engine->callbacks, nullptr), rezoza::ZUMO_STATUS_OK);
        engine->targetInfo = &core;
        // The program is in the target already; its relative source names are found beside it.
        engine->applicationFile = QString::fromStdString(r.elf);
        ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(r.elf), true, false, false));
        {
            debugger_test::MessageCapture quiet; // a frame in a kernel-less process warns once
            frame.reset(new OrielFrame("DO_NOT_SETUP_VIEWS"));
        }
        // The unique_ptr owns the frame. With delete-on-close set, closing the window would free
        // it a second time.
        frame->setAttribute(Qt::WA_DeleteOnClose, false);
        frame->SetDebugEngineInterface(engine->CreateInterface());
        frame->resize(900, 600);
        path = QString::fromStdString(r.dir.Path() + "/prog.c");
        // A second file which the debug information does not name, for pages that do not hold the
        // program's source.
        notes = QString::fromStdString(config.Path() + "/notes.txt");
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a source of the program\n");
    }
    void TearDown() override
    {
        // The frame goes first because it uses the engine, then the engine, which still points to
        // the target and to `core`. Both of those are destroyed later, with the members.
        frame.reset();
        engine.reset();
    }
    // A source window of the frame; it opens the pc's file as it is made.
    SourceWindow* Window()
    {
        auto* w = new SourceWindow(frame.get(), "SourceWindow");
        Settle();
        return w;
    }
    // The page paths in the order of the views, so a comparison checks the order as well as the
    // set of open files.
    static QStringList Paths(const SrcFrame* w)
    {
        QStringList paths;
        for (int i = 0; i < w->ViewCount(); ++i)
            paths << w->View(i)->ActualPath();
        return paths;
    }
    // Adds a source breakpoint on a line of the pc's file and returns its row. The file name is
    // asked of the debug information for the current pc, not taken from `path`, so the breakpoint
    // carries the spelling the line table uses. The check is an EXPECT because an ASSERT cannot be
    // used in a function that returns a value.
    uint32_t SourceBreakpoint(int line)
    {
        QString debugName;
        uint32_t pcLine = 0;
        EXPECT_TRUE(engine->GetSourceFileLineForAddress(engine->GetPC(-1), &debugName, &pcLine));
        Breakpoint bp;
        bp.type = BPT_TYPE_SOURCE;
        bp.enabled = 1;
        bp.file = debugName.toStdString();
        bp.line = static_cast<uint16_t>(line);
        bp.originWidgetClass = "SourceWindow";
        return engine->breakpointManager->AddBreakpoint(bp);
    }

    ScratchDir config;
    TargetInfo core{"replay", true};
    TestApplication app{true};
    std::unique_ptr<replay::ReplayTarget> target;
    std::unique_ptr<DebugEngine> engine;
    std::unique_ptr<OrielFrame> frame;
    QString path, notes;
};

TEST_F(SourceWindowTest, ABreakpointIsShownByTheWindowThatHoldsItsFile)
{
    // Three windows for the three situations: `shows` has prog.c in front, `behind` has prog.c
    // covered by the notes, and `other` has the notes alone.
    SourceWindow* shows = Window();
    ASSERT_TRUE(shows->VisibleView());
    ASSERT_EQ(shows->VisibleView()->ActualPath(), QFileInfo(path).absoluteFilePath());
    SourceWindow* behind = Window();
    behind->SlotOpenPhysicalFile(notes);
    ASSERT_EQ(behind->ViewCount(), 2);
    ASSERT_EQ(behind->VisibleView()->ActualPath(), QFileInfo(notes).absoluteFilePath());
    SourceWindow* other = Window();
    other->CloseAllFiles();
    other->SlotOpenPhysicalFile(notes);
    ASSERT_EQ(other->ViewCount(), 1);

    const uint32_t row = SourceBreakpoint(9);
    const uint32_t program =
        engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), engine->GetPC(-1), false));
    // The bids follow a pattern: 100 for the file on the visible page, 70 for a page behind
    // another, 40 for no page, and 10 more when the window is shown. A covered page in a shown
    // window thus bids 70 + 10 = 80. A program breakpoint draws no bid from a source window.
    struct Case {
        const char* name;
        SourceWindow* window;
        bool shown;
        uint32_t row;
        int bid; // 0: no offer
    } cases[] = {
        {"visible page of the file", shows, false, row, 100},
        {"visible page, window shown", shows, true, row, 110},
        {"page of the file behind another", behind, false, row, 70},
        {"page behind, window shown", behind, true, row, 80},
        {"no page of the file", other, false, row, 40},
        {"no page, window shown", other, true, row, 50},
        {"a program breakpoint", shows, true, program, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A child widget counts as visible only while its parent is, so the frame has to be shown
        // before the per-window visibility means anything.
        frame->show();
        for (SourceWindow* w : {shows, behind, other})
            w->setVisible(w == c.window && c.shown);
        BestSignalReceiver receiver;
        // The receiver is still in its first round here, so the window only enters its bid and
        // shows nothing yet.
        c.window->SlotShowBreakpoint(receiver, c.row);
        EXPECT_EQ(receiver.receiver, c.bid ? c.window : nullptr);
        EXPECT_EQ(receiver.priority, c.bid);
        // A higher offer on the record is left alone.
        BestSignalReceiver higher(frame.get(), 200);
        c.window->SlotShowBreakpoint(higher, c.row);
        EXPECT_EQ(higher.receiver, frame.get());
    }

    // The winner of the deciding round brings its page of the file forward and shows the line.
    BestSignalReceiver won(behind, 80);
    won.round = 1;
    behind->SlotShowBreakpoint(won, row);
    ASSERT_TRUE(behind->VisibleView());
    EXPECT_EQ(behind->VisibleView()->ActualPath(), QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(behind->VisibleView()->LastBreakpointLine(), 9);
    EXPECT_EQ(behind->VisibleView()->Editor()->Highlight(OrielSourceEditor::kBreakpointLine), std::make_pair(9, 9));
    // `shows` has bid several times by now, so a 0 here also proves that bidding leaves the page
    // unmarked.
    EXPECT_EQ(shows->VisibleView()->LastBreakpointLine(), 0) << "only the winner acts";

    // Through the main window's broadcast: of the two shown windows the one whose visible page
    // holds the file wins.
    for (SourceWindow* w : {shows, behind, other})
        w->setVisible(true);
    // The round above brought prog.c forward in `behind`, so the notes are put in front again. The
    // bids are then 110 for `shows`, 80 for `behind` and 50 for `other`.
    behind->SlotOpenPhysicalFile(notes);
    frame->SlotShowBreakpoint(row);
    EXPECT_EQ(shows->VisibleView()->LastBreakpointLine(), 9);
    EXPECT_EQ(behind->VisibleView()->ActualPath(), QFileInfo(notes).absoluteFilePath()) << "the loser keeps its page";
}

TEST_F(SourceWindowTest, LocateInTheBreakpointManagerBringsTheScrolledAwayLineBack)
{
    SourceWindow* w = Window();
    frame->show();
    w->setVisible(true);
    Settle();
    ASSERT_TRUE(w->VisibleView());
    OrielSourceEditor* editor = w->VisibleView()->Editor();
    // Block numbers count from 0 and source lines from 1, hence the + 1 here and the - 1 in the
    // next helper.
    auto firstVisible = [editor] { return editor->TextView()->FirstVisibleBlock().blockNumber() + 1; };
    // A line is in view when its whole block lies inside the viewport; one pixel of slack at the
    // bottom allows for rounding.
    auto lineInView = [editor](int line) {
        const QTextBlock block = editor->TextView()->document()->findBlockByNumber(line - 1);
        const QRectF r = editor->TextView()->BlockRect(block);
        return r.top() >= 0 && r.bottom() <= editor->TextView()->viewport()->height() + 1;
    };
    const uint32_t row = SourceBreakpoint(9);
    editor->ScrollToLine(150);
    Settle();
    ASSERT_FALSE(lineInView(9)) << "first visible line " << firstVisible();

    BreakpointManagerDialog* dialog = frame->GetBreakpointManagerDialog();
    ASSERT_TRUE(dialog);
    frame->SlotDebugBreakPointManager();
    Settle();
    ASSERT_TRUE(dialog->isVisible());
    BreakpointListItem* item = nullptr;
    // The dialog's order need not be that of the rows, so the item is found by its row number.
    for (int i = 0; i < dialog->breakpointList->topLevelItemCount() && !item; ++i)
        if (auto* it = dynamic_cast<BreakpointListItem*>(dialog->breakpointList->topLevelItem(i)); it && it->Row() == row)
            item = it;
    ASSERT_TRUE(item);
    // Leaves the wanted breakpoint as the sole selection, so Locate has one row to act on.
    dialog->breakpointList->clearSelection();
    item->setSelected(true);
    ASSERT_TRUE(dialog->locateButton->isEnabled());
    QTest::mouseClick(dialog->locateButton, Qt::LeftButton);
    Settle();
    EXPECT_TRUE(lineInView(9)) << "first visible line " << firstVisible();
    EXPECT_EQ(firstVisible(), 7) << "the line is shown two below the top";
    EXPECT_EQ(editor->Highlight(OrielSourceEditor::kBreakpointLine), std::make_pair(9, 9));
    dialog->hide();
}

// The mark follows the breakpoint's highlight state and is brought up to date by UpdateViews,
// which is why each change is followed by that call. A range of (0, 0) means that no line is
// marked.
TEST_F(SourceWindowTest, HighlightedSourceBreakpointsAreMarkedAgainOnARefresh)
{
    SourceWindow* w = Window();
    ASSERT_TRUE(w->VisibleView());
    OrielSourceEditor* editor = w->VisibleView()->Editor();
    const uint32_t row = SourceBreakpoint(9);
    engine->UpdateViews(true);
    EXPECT_EQ(editor->Highlight(OrielSourceEditor::kBreakpointLine), std::make_pair(0, 0)) << "not highlighted";
    engine->breakpointManager->HiliteBreakpoint(row, true);
    engine->UpdateViews(true);
    EXPECT_EQ(editor->Highlight(OrielSourceEditor::kBreakpointLine), std::make_pair(9, 9));
    engine->breakpointManager->HiliteBreakpoint(row, false);
    engine->UpdateViews(true);
    EXPECT_EQ(editor->Highlight(OrielSourceEditor::kBreakpointLine), std::make_pair(0, 0));
    // A deleted breakpoint marks nothing, even when it was highlighted.
    engine->breakpointManager->HiliteBreakpoint(row, true);
    // The row is deleted while highlighted, so a mark left over from the earlier state would show
    // here.
    engine->breakpointManager->DeleteBreakpoint(row);
    engine->UpdateViews(true);
    EXPECT_EQ(editor->Highlight(OrielSourceEditor::kBreakpointLine), std::make_pair(0, 0));
}

TEST_F(SourceWindowTest, AReloadKeepsTheOpenFilesAndAnotherApplicationLeavesThePcsFile)
{
    SourceWindow* w = Window();
    w->SlotOpenPhysicalFile(notes);
    ASSERT_EQ(w->ViewCount(), 2);
    const QString program = QFileInfo(path).absoluteFilePath();
    const QString elf = QString::fromStdString(Recorded().elf);

    // The same path is loaded again, so both pages have to survive, in their old order.
    ASSERT_TRUE(engine->LoadApplication(elf, true, false, false));
    Settle();
    EXPECT_EQ(Paths(w), (QStringList{program, QFileInfo(notes).absoluteFilePath()}));

    // The same program under another name is another application.
    const QString copy = QString::fromStdString(config.Path() + "/copy.elf");
    // The copy has the same contents and debug information and differs in its path alone. It
    // stands in a directory without a prog.c, yet the page expected below is the original source.
    ASSERT_TRUE(QFile::copy(elf, copy));
    ASSERT_TRUE(engine->LoadApplication(copy, true, false, false));
    Settle();
    // The notes page belonged to the previous application's session and is gone; the file of the
    // pc is open again.
    EXPECT_EQ(Paths(w), QStringList{program});
    ASSERT_TRUE(w->VisibleView());
    EXPECT_GT(w->VisibleView()->Editor()->CurrentLine(), 0) << "the pc's statement is marked";

    // A reset starts again from the pc's file alone.
    w->SlotOpenPhysicalFile(notes);
    ASSERT_EQ(w->ViewCount(), 2);
    w->SlotResetDone();
    Settle();
    EXPECT_EQ(Paths(w), QStringList{program});
}

// The close button of the code windows shows exactly where the main window lets the window
// close: in the central area, and in a dock window that holds other views besides.
TEST_F(SourceWindowTest, CloseButtonsShowWhereTheWindowMayClose)
{
    frame->show();
    QoWfwFactory* sourceFactory = QoWfwFactory::FindFactory("SourceWindow");
    QoWfwFactory* codeFactory = QoWfwFactory::FindFactory("DisassemblyWindow");
    ASSERT_TRUE(sourceFactory && codeFactory);
    // The casts give null when the factory makes a window of another class, which the check below
    // catches before any button is touched.
    auto* central = qobject_cast<SrcFrame*>(frame->CreateInDock(sourceFactory, DockCentral));
    auto* docked = qobject_cast<SrcFrame*>(frame->CreateInDock(sourceFactory, DockBottom));
    auto* code = qobject_cast<DisassemblyFrame*>(frame->CreateInDock(codeFactory, DockLeft));
    ASSERT_TRUE(central && docked && code);
    // The buttons are compared after the frame has worked out its structure; a change of docking
    // is followed by this call both here and below.
    frame->UpdateStructure();
    Settle();
    // isHidden() tells whether the button itself was hidden. isVisible() would also depend on its
    // parents, and a covered dock window would spoil the result.
    EXPECT_FALSE(central->closeButton->isHidden());
    EXPECT_TRUE(docked->closeButton->isHidden()) << "the only view of its dock window";
    EXPECT_TRUE(code->closeButton->isHidden()) << "the only view of its dock window";
    QoWfwDockWindow* dock = QoWfwDockWindow::DockWindowOf(docked);
    ASSERT_TRUE(dock);
    // A plain widget is enough, since it is the number of views that decides. The disassembly
    // window's dock is left alone and serves as the control.
    dock->AddView(new QWidget);
    frame->UpdateStructure();
    Settle();
    EXPECT_FALSE(docked->closeButton->isHidden()) << "a dock window of two views";
    EXPECT_TRUE(code->closeButton->isHidden());
}

} // namespace
