// The watch view over an engine bound to the small test core, with a second memory space whose
// block lies above 4 GiB. Rows come from pasted and restored text blocks (those the register,
// memory and expression rows write), show what the core holds, follow a stop, and are deleted
// with the empty expression row always kept at the end.
#include "GUI/utils/best_signal_receiver.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"
#include "ZumoTools/Vistrel/GUI/register_view.h"
#include "ZumoTools/Vistrel/GUI/select_memory_space_dialog.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "tests/debugger/context_menu_pick.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/quiet_frame.h"
#include "tests/tools/zumo_test_core.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

#include <memory>

using namespace rezoza;
using debugger_test::TestApplication;

namespace {

// 2 to the power 32, or 4294967296, the first address that does not fit in 32 bits. The addresses
// 4294967300 and 4294967400 in the blocks below are this base plus 4 and plus 104.
constexpr uint64_t kHighBase = 0x100000000ull;

// Holds a bound engine and one watch view that stands alone, without a main window. The rows refer
// to elements and the elements to the engine, so the order in which these objects are made and
// destroyed matters.
class WatchViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        mn::ZumoBase& a = core.adapter();
        a.features().handledBreakpoints |= ZUMO_TARGET_FEATURE_BPT_MEMORY | ZUMO_TARGET_FEATURE_BPT_REGISTER;
        // The second space gets index 1, which the blocks below name as memorySpaceIndex; RAM is
        // index 0. Space and block are added before SetZumo, so that they are there when the
        // engine is bound.
        a.AddMemorySpace("high", "window above 4 GiB", 1, 8, kHighBase + 0xFFFF, 0, 1, 0, 0, 0);
        const uint32_t sizes[32] = {1};
        // 0x10000 bytes from kHighBase, so the block ends at kHighBase + 0xFFFF, the top address
        // given to the space above.
        a.AddMemoryBlock(1, "hi", "above 4 GiB", 0, kHighBase, 0x10000, 1, 3, sizes, nullptr, 1, 0);
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(&a);
        iface = engine->CreateInterface();
        view.reset(new WatchView);
        view->SetDebugEngine(iface);
        view->show();
    }
    void TearDown() override
    {
        // The view goes before the engine, so that its rows are removed while their elements still
        // exist. The opposite order has a test of its own,
        // ALostTargetEmptiesTheViewsWithoutTouchingWhatItFreed.
        view.reset();
        engine.reset();
    }
    // Texts of the name column from top to bottom. The empty row at the end is included and
    // appears as "".
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            names.push_back(view->topLevelItem(i)->text(0).toStdString());
        return names;
    }
    // Gives null for an index past the end, as topLevelItem does. Indexes shift with each
    // insertion and deletion, so a row has to be looked up again afterwards.
    ViewItem* Row(int i) const { return dynamic_cast<ViewItem*>(view->topLevelItem(i)); }
    // The same text that a register row writes when its format is the default.
    static std::string RegisterBlock(int n) { return "RegisterViewItem \"Register View Item\"\n(\n    regNum = " + std::to_string(n) + ";\n);\n"; }
    // The name with its group in front, as the watch view shows it, taken from the engine's own
    // element so that the tests need not spell it out.
    std::string Qualified(uint32_t reg) const { return engine->FindRegisterWatchElement(reg)->GetColumnText(0, true); }

    TestApplication app{true};
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* iface = nullptr;
    std::unique_ptr<WatchView> view;
};

TEST_F(WatchViewTest, PastedBlocksBecomeRowsBeforeTheEmptyRow)
{
    // Binding the view is enough to create the empty row; nothing has been inserted yet.
    ASSERT_EQ(view->topLevelItemCount(), 1);
    EXPECT_TRUE(Row(0)->Element()->IsEvaluator() && Row(0)->Element()->IsEmpty());

    core.regs[1] = 0x11;
    core.regs[2] = 0x22;
    QApplication::clipboard()->setText(QString::fromStdString(RegisterBlock(1) + RegisterBlock(2)));
    ASSERT_TRUE(view->SlotPaste());
    EXPECT_EQ(Names(), (std::vector<std::string>{Qualified(1), Qualified(2), ""}));
    EXPECT_NE(Qualified(1).find("R1"), std::string::npos) << Qualified(1);
    // After a paste the selection is on the last row inserted, here register 2, and not on all the
    // new rows.
    EXPECT_FALSE(Row(0)->isSelected());
    EXPECT_TRUE(Row(1)->isSelected());
    EXPECT_TRUE(Row(1)->text(1).contains("22")) << Row(1)->text(1).toStdString();

    // A register, an expression, memory above 4 GiB and RAM, in that order, after the first row.
    core.ram[0x40] = 0x5A;
    const std::string mixed = RegisterBlock(3) +
                              "EvaluatorItem \"Evaluator Item\"\n(\n    expression = \"*(QoU8 *)ram:64\";\n);\n"
                              "MemoryViewItem \"Memory View Item\"\n(\n    address = 4294967300;\n    addressValid = 1;\n"
                              "    numBytes = 4;\n    memorySpaceIndex = 1;\n);\n"
                              "MemoryViewItem \"Memory View Item\"\n(\n    address = 64;\n    addressValid = 1;\n"
                              "    numBytes = 1;\n    memorySpaceIndex = 0;\n    format = 16;\n);\n";
    // The second argument is the row after which the blocks go. Four new rows join the three
    // present, which makes 7; they take the places 1 to 4, and register 2 moves from 1 to 5.
    ASSERT_TRUE(view->InsertText(QString::fromStdString(mixed), Row(0)));
    ASSERT_EQ(view->topLevelItemCount(), 7);
    // The same pointer: a register row in the watch view uses the element that the engine keeps
    // and does not make another.
    EXPECT_EQ(Row(1)->Element(), engine->FindRegisterWatchElement(3));
    EXPECT_EQ(Row(2)->Element()->GetExpression(), "*(QoU8 *)ram:64");
    auto* high = dynamic_cast<MemoryWatchElement*>(Row(3)->Element());
    ASSERT_NE(high, nullptr);
    // 4294967300 less 4294967296 is 4. An address cut to 32 bits would be 4, which lies in RAM and
    // not in this block.
    EXPECT_EQ(high->GetAddress(), kHighBase + 4);
    EXPECT_EQ(high->GetNumUnits(), 4u);
    // The text gives a space and an address but no block; the view found the block that holds the
    // address.
    EXPECT_EQ(high->GetBlock()->GetStartAddress(), kHighBase);
    auto* ram = dynamic_cast<MemoryWatchElement*>(Row(4)->Element());
    ASSERT_NE(ram, nullptr);
    EXPECT_EQ(ram->GetAddress(), 0x40u);
    EXPECT_TRUE(Row(4)->text(1).contains("5a", Qt::CaseInsensitive)) << Row(4)->text(1).toStdString();
    EXPECT_EQ(Row(5)->Element(), engine->FindRegisterWatchElement(2));
    EXPECT_TRUE(Row(4)->isSelected());
    // The high block is written back with its whole address.
    std::string back;
    // Writes the row as text again, which shows that the address survives both reading and
    // writing.
    Row(3)->SaveState(back, 0);
    EXPECT_NE(back.find("address = 4294967300;"), std::string::npos) << back;
}

// The paste key pastes the clipboard's blocks as the Paste entry does; while a row is edited the
// key stays the editor's.
TEST_F(WatchViewTest, ThePasteKeyPastesTheClipboard)
{
    core.regs[1] = 0x11;
    QApplication::clipboard()->setText(QString::fromStdString(RegisterBlock(1) + RegisterBlock(2)));
    view->show();
    // The view has no main window around it here, so there is no Paste action whose shortcut could
    // take the key: the view has to handle it by itself.
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Names(), (std::vector<std::string>{Qualified(1), Qualified(2), ""}));
    EXPECT_TRUE(Row(0)->text(1).contains("11")) << Row(0)->text(1).toStdString();
}

TEST_F(WatchViewTest, BadTextAndUnknownThingsInsertNothingAfterThem)
{
    // InsertText returns true for each of these texts, even when it adds nothing, so the number of
    // rows is what tells the cases apart.
    struct Case {
        std::string text;
        // Rows added before the reading stops. It stops at the first block that cannot become a
        // row: register 99 followed by register 1 gives 0, and register 1, an unknown block and
        // register 2 give 1.
        int inserted;
    } cases[] = {
        {"this is ( not a block", 0},
        {"", 0},
        {RegisterBlock(99) + RegisterBlock(1), 0},                     // no register 99: stops there
        {RegisterBlock(1) + "Other \"Unknown Item\" ( a = 1; );" + RegisterBlock(2), 1},
        {"EvaluatorItem \"Evaluator Item\" ( expression = \"\"; );", 0}, // empty expression
        {"EvaluatorItem \"Evaluator Item\" ( expression = \"#\"; );", 1},
        // Memory: no such space, an address outside every block, no count, a count past the block.
        {"MemoryViewItem \"Memory View Item\" ( address = 0; numBytes = 1; memorySpaceIndex = 7; );", 0},
        {"MemoryViewItem \"Memory View Item\" ( address = 4294967295; numBytes = 1; memorySpaceIndex = 0; );", 0},
        {"MemoryViewItem \"Memory View Item\" ( address = 0; memorySpaceIndex = 0; );", 0},
        {"MemoryViewItem \"Memory View Item\" ( address = 0; numBytes = -1; memorySpaceIndex = 0; );", 0},
        {"MemoryViewItem \"Memory View Item\" ( address = 65535; numBytes = 2; memorySpaceIndex = 0; );", 0},
        {"MemoryViewItem \"Memory View Item\" ( address = 65535; numBytes = 1; memorySpaceIndex = 0; );", 1},
        {"PipelineDetailListViewItem \"Pipeline Detail Item\" ( row = 4; zumoPipeStageId = 0; registerId = 3; );", 0},
    };
    for (const Case& c : cases) {
        // A new binding keeps the rows: each case starts from an empty list.
        view->clear();
        // clear() has removed the empty row as well. SlotInit puts it back, and it is the 1 in the
        // count below.
        view->SlotInit();
        EXPECT_TRUE(view->InsertText(QString::fromStdString(c.text), nullptr)) << c.text;
        EXPECT_EQ(view->topLevelItemCount(), 1 + c.inserted) << c.text;
    }
    // The clipboard without text pastes nothing.
    QApplication::clipboard()->clear();
    EXPECT_FALSE(view->SlotPaste());
}

TEST_F(WatchViewTest, DeleteKeepsOneEmptyRowAndAStopRefreshesTheRows)
{
    // Expression rows are evaluated again at a stop, not while the target runs.
    core.ram[0x40] = 5;
    // Gives registers 1 to 3 in rows 0 to 2, the expression in row 3 and the empty row in row 4.
    ASSERT_TRUE(view->InsertText(QString::fromStdString(RegisterBlock(1) + RegisterBlock(2) + RegisterBlock(3) +
                                                        "EvaluatorItem \"Evaluator Item\" ( expression = \"*(QoU8 *)ram:64\"; );"),
                                 nullptr));
    ASSERT_EQ(view->topLevelItemCount(), 5);
    Row(3)->SetFormat(10);
    EXPECT_EQ(Row(3)->text(1), "5");
    core.ram[0x40] = 6;
    engine->InvalidateTargetCaches();
    // The caches are already dropped, so the 5 is kept because the argument says that there was no
    // stop, not because of an old read.
    view->SlotSimStopped(false);
    EXPECT_EQ(Row(3)->text(1), "5");
    view->SlotSimStopped(true);
    EXPECT_EQ(Row(3)->text(1), "6");
    // Deleting an item takes it out of its tree, so the empty row moves up to index 3.
    delete Row(3);

    view->clearSelection();
    Row(1)->setSelected(true);
    Row(3)->setSelected(true); // the empty row: a new one takes its place
    // Two rows are selected, but the list shrinks only from 4 to 3, because the view has an empty
    // row at its end afterwards too.
    EXPECT_TRUE(view->SlotDelete());
    EXPECT_EQ(Names(), (std::vector<std::string>{Qualified(1), Qualified(3), ""}));
    // The Delete key does the same.
    view->clearSelection();
    Row(0)->setSelected(true);
    // Sent directly to the view, so the test depends on neither the focus nor a shortcut of a main
    // window.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
    EXPECT_EQ(Names(), (std::vector<std::string>{Qualified(3), ""}));
    // A row being edited stops the deletion.
    Row(0)->Element()->SetEditing(true);
    Row(0)->setSelected(true);
    // Returns false and removes nothing, although the row is selected; deleting it would take the
    // row away from under its open editor.
    EXPECT_FALSE(view->SlotDelete());
    EXPECT_EQ(view->topLevelItemCount(), 2);
    Row(0)->Element()->SetEditing(false);
}

// A click on an expression opens its editor over the cell; a click or a double click on a value,
// which has no editor, closes it. The view lays out the widgets of its cells at every change
// (here a resize and a row opened): the closed editor is no longer among them, and every click on
// an expression shows the one editor of that cell with its text.
TEST_F(WatchViewTest, AnEditorClosedByAClickElsewhereLeavesTheView)
{
    ASSERT_TRUE(view->InsertText("EvaluatorItem \"Evaluator Item\" ( expression = \"1 + 2\"; );"
                                 "EvaluatorItem \"Evaluator Item\" ( expression = \"3 * 4\"; );",
                                 nullptr));
    ASSERT_EQ(view->topLevelItemCount(), 3);
    view->resize(400, 200);
    // The clicks below go to the native window, so it must be on the screen before positions in it
    // mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QWindow* window = view->windowHandle();
    ASSERT_TRUE(window);
    // Turns a cell into a point in the window. The rectangle of a row is in viewport coordinates,
    // which start below the header, so it is mapped to the view, which is the window itself. The
    // 30 pixels move the point away from the left edge of the column.
    auto cell = [&](int row, int column) {
        const QRect r = view->visualItemRect(Row(row));
        return view->viewport()->mapTo(view.get(), QPoint(view->header()->sectionViewportPosition(column) + 30,
                                                         r.center().y()));
    };
    // Row 0 closes its editor with a single click on the value and row 1 with a double click,
    // since the two take different paths through Qt's events.
    for (int row : {0, 1}) {
        SCOPED_TRACE("row " + std::to_string(row));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, cell(row, 0));
        QApplication::processEvents();
        QWidget* editor = view->itemWidget(Row(row), 0);
        ASSERT_NE(editor, nullptr);
        auto* line = editor->findChild<QLineEdit*>();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(), row == 0 ? "1 + 2" : "3 * 4");
        if (row == 0)
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, cell(row, 1));
        else
            QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, cell(row, 1));
        QApplication::processEvents();
        // The view must give up the widget at once. An entry left in its list would point to freed
        // memory after the deferred deletion that follows.
        EXPECT_EQ(view->itemWidget(Row(row), 0), nullptr);
        // processEvents alone does not run deletions posted with deleteLater at this level, so
        // they are sent here. The layout changes below then happen with the old editor really
        // gone.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The size differs in each pass, 420 and then 430, because a resize to the present size
        // would cause no new layout.
        view->resize(420 + 10 * row, 220);
        QApplication::processEvents();
        Row(1 - row)->setExpanded(true);
        QApplication::processEvents();
    }
    // Opening and closing the editors without typing has left both expressions as they were.
    EXPECT_EQ(Names(), (std::vector<std::string>{"1 + 2", "3 * 4", ""}));
}

TEST_F(WatchViewTest, LayoutRoundTripKeepsRowsAndTheirOrder)
{
    const std::string text = RegisterBlock(1) +
                             "MemoryViewItem \"Memory View Item\" ( address = 4294967400; addressValid = 1; numBytes = 2;"
                             " memorySpaceIndex = 1; );"
                             "EvaluatorItem \"Evaluator Item\" ( expression = \"1 + 2\"; );" +
                             RegisterBlock(4);
    ASSERT_TRUE(view->InsertText(QString::fromStdString(text), nullptr));
    ASSERT_EQ(view->topLevelItemCount(), 5);
    // Gives one row a format other than the default, so that the saved text has a format line to
    // carry through the round trip.
    Row(0)->SetFormat(16);
    std::string saved;
    ASSERT_TRUE(view->SaveState(saved, 0, false));
    std::string skipped;
    // With the last argument true the view writes nothing at all.
    view->SaveState(skipped, 0, true);
    EXPECT_EQ(skipped, "");

    // Restores the text into a second view on the same engine and saves that view again. The
    // checks inside are EXPECT, because the fatal ASSERT forms need a function that returns
    // nothing.
    auto roundTrip = [&](const std::string& layout) {
        WatchView second;
        second.SetDebugEngine(iface);
        // The saved text holds just the rows, so it is wrapped in a WatchView block, the block
        // that RestoreState is given.
        cfg_block* parsed = cfg_parse_string(("WatchView\n(\n" + layout + ");\n").c_str(), nullptr);
        EXPECT_NE(parsed, nullptr);
        EXPECT_TRUE(second.RestoreState(cfg_first_block(parsed)));
        // Freed before the second view saves, so the rows must have taken what they need out of
        // the parsed tree and may not point into it.
        cfg_free(parsed);
        std::string again;
        second.SaveState(again, 0, false);
        return again;
    };
    EXPECT_EQ(roundTrip(saved), saved);
    EXPECT_NE(saved.find("address = 4294967400;"), std::string::npos) << saved;
    EXPECT_NE(saved.find("format = 16;"), std::string::npos) << saved;

    // A block naming a register the target lacks drops out; the others keep their order.
    const std::string gone = RegisterBlock(77);
    std::string damaged = saved;
    // Puts the block for register 77 between the memory row and the expression, with the header
    // line taken from RegisterBlock and the indent that the saved rows have.
    damaged.insert(damaged.find("    EvaluatorItem"), "    " + gone.substr(0, gone.find('\n') + 1) + "    (\n        regNum = 77;\n    );\n");
    // Restoring goes on after a block it cannot use, while InsertText stops there: the expression
    // and register 4 stand behind the bad block and must still appear. The result equals the
    // undamaged text.
    EXPECT_EQ(roundTrip(damaged), saved);
}

TEST_F(WatchViewTest, ALostTargetEmptiesTheViewsWithoutTouchingWhatItFreed)
{
    ASSERT_TRUE(view->InsertText(QString::fromStdString(RegisterBlock(1) + RegisterBlock(2)), nullptr));
    RegisterWindow registers;
    registers.SetDebugEngine(iface);
    ASSERT_EQ(registers.Views().size(), 1u);
    ASSERT_GT(registers.Views()[0]->topLevelItemCount(), 0);
    // The engine goes first here, with both views still bound. `iface` and the register elements
    // are freed with it, so nothing below may use them, and the views must drop their rows without
    // reading the elements.
    engine.reset(); // the engine and its interfaces, with their register rows, are gone
    EXPECT_EQ(view->topLevelItemCount(), 0);
    // The register window keeps one view under the name "Registers", now without rows, instead of
    // removing it.
    ASSERT_EQ(registers.Views().size(), 1u);
    EXPECT_EQ(registers.Views()[0]->objectName(), "Registers");
    EXPECT_EQ(registers.Views()[0]->topLevelItemCount(), 0);
    // These calls come after the loss and must not reach for the engine that the view was bound
    // to.
    view->SlotUpdate();
    EXPECT_FALSE(view->SlotPaste());
}

TEST_F(WatchViewTest, RegisterBreakpointsAreShownOnTheirRow)
{
    ASSERT_TRUE(view->InsertText(QString::fromStdString(RegisterBlock(1) + RegisterBlock(2)), nullptr));
    BreakpointManager* manager = engine->GetBreakpointManager();
    // A double click on the name column sets the row's breakpoint.
    view->SlotDoubleClicked(Row(1), 0);
    // Row 1 shows register 2, so the breakpoint is looked up by the register's number and not by
    // the row's index.
    const std::vector<uint32_t> rows = manager->FindRegisterBreakpoints(2);
    ASSERT_EQ(rows.size(), 1u);
    // A breakpoint on memory for comparison; the view has no row for it.
    const uint32_t onMemory = manager->AddBreakpoint(Breakpoint(0, 0x100, 1, 4));
    // Puts the current row on the other register, so that the move to row 1 can be seen at the
    // end.
    view->setCurrentItem(Row(0));

    BestSignalReceiver memory;
    view->SlotShowBreakpoint(memory, onMemory);
    // The view leaves the receiver empty for a breakpoint that none of its rows can show, so
    // another view can take it.
    EXPECT_EQ(memory.receiver, nullptr);
    view->hide();
    BestSignalReceiver hidden;
    view->SlotShowBreakpoint(hidden, rows[0]);
    // A hidden view still offers itself, but with 50 against the 100 of a visible one, so a
    // visible view that has the row is preferred.
    EXPECT_EQ(hidden.priority, 50);
    view->show();
    BestSignalReceiver shown;
    view->SlotShowBreakpoint(shown, rows[0]);
    EXPECT_EQ(shown.priority, 100);
    EXPECT_EQ(shown.receiver, view.get());
    // In round 1 the receiver chosen before is asked to act: the view makes the row of the
    // breakpoint its current one.
    shown.round = 1;
    view->SlotShowBreakpoint(shown, rows[0]);
    EXPECT_EQ(view->currentItem(), Row(1));
    // A second double click removes it.
    view->SlotDoubleClicked(Row(1), 0);
    EXPECT_TRUE(manager->FindRegisterBreakpoints(2).empty());
}

TEST_F(WatchViewTest, DroppedTextGoesBeforeTheRowDroppedOn)
{
    ASSERT_TRUE(view->InsertText(QString::fromStdString(RegisterBlock(1) + RegisterBlock(2)), nullptr));
    // Plays a whole drag as Qt delivers it, with enter, move and drop, all sent to the viewport,
    // which is where an item view gets its mouse and drag events. The data lives on the stack and
    // must outlast the three events.
    auto drop = [&](const std::string& text, const QPoint& at) {
        QMimeData data;
        data.setText(QString::fromStdString(text));
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        // Holds for "just words" as well: text is accepted while it is dragged, and it is read as
        // blocks only when it is dropped.
        EXPECT_TRUE(move.isAccepted());
        QDropEvent event(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    };
    // On the second row: the new one goes between the two.
    drop(RegisterBlock(3), view->visualItemRect(Row(1)).center());
    // The drop point decides the place: at the centre of register 2's row the new row goes in
    // front of it, so 3 lands between 1 and 2.
    EXPECT_EQ(Names(), (std::vector<std::string>{Qualified(1), Qualified(3), Qualified(2), ""}));
    // Below every row: before the empty row.
    drop(RegisterBlock(4), QPoint(5, view->viewport()->height() - 2));
    EXPECT_EQ(Names(), (std::vector<std::string>{Qualified(1), Qualified(3), Qualified(2), Qualified(4), ""}));
    // Text that is no block adds nothing.
    drop("just words", view->visualItemRect(Row(0)).center());
    EXPECT_EQ(view->topLevelItemCount(), 5);
}

TEST_F(WatchViewTest, ByteCountsOfSelectedMemoryRowsGrowAndShrinkToOne)
{
    core.ram[0x80] = 0x12;
    core.ram[0x81] = 0x34;
    ASSERT_TRUE(view->InsertText("MemoryViewItem \"Memory View Item\" ( address = 128; addressValid = 1; numBytes = 1;"
                                 " memorySpaceIndex = 0; format = 16; );" +
                                     QString::fromStdString(RegisterBlock(1)),
                                 nullptr));
    auto* memory = dynamic_cast<MemoryWatchElement*>(Row(0)->Element());
    ASSERT_NE(memory, nullptr);
    view->clearSelection();
    Row(0)->setSelected(true);
    Row(1)->setSelected(true); // a register row is left alone
    // Takes the row from one byte to two, so it now covers 0x80 and 0x81 and shows the 34 beside
    // the 12.
    view->SlotIncrementNumberOfBytes();
    EXPECT_EQ(memory->GetNumUnits(), 2u);
    EXPECT_TRUE(Row(0)->text(1).contains("12") && Row(0)->text(1).contains("34")) << Row(0)->text(1).toStdString();
    view->SlotDecrementNumberOfBytes();
    // The second call finds the count at 1 and leaves it there: 2, 1, 1.
    view->SlotDecrementNumberOfBytes();
    EXPECT_EQ(memory->GetNumUnits(), 1u);
    EXPECT_FALSE(Row(0)->text(1).contains("34")) << Row(0)->text(1).toStdString();
}


// A main window holding two watch views over the fixture's target; the first gets three rows:
// register 1, one byte of RAM at 0x80 and the expression "1+2", then the empty row.
class WatchViewMenuTest : public WatchViewTest
{
protected:
    void SetUp() override
    {
        // The base part comes first, because it makes the interface that both views of the frame
        // are bound to.
        WatchViewTest::SetUp();
        // Set before the frame is made, so that settings looked up through this variable come from
        // the scratch directory and not from the user's own.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path()));
        frame = debugger_test::QuietFrame();
        watch = qobject_cast<WatchView*>(frame->CreateWindowByType("WatchView"));
        other = qobject_cast<WatchView*>(frame->CreateWindowByType("WatchView"));
        ASSERT_TRUE(watch && other && watch != other);
        // The base fixture's `view` is not in the frame. These two are, and share its actions, so
        // a test can see whether a command reaches the wrong one.
        watch->SetDebugEngine(iface);
        other->SetDebugEngine(iface);
        ASSERT_TRUE(watch->InsertText(QString::fromStdString(RegisterBlock(1)) +
                                          "MemoryViewItem \"Memory View Item\" ( address = 128; addressValid = 1;"
                                          " numBytes = 1; memorySpaceIndex = 0; );"
                                          "EvaluatorItem \"Evaluator Item\" ( expression = \"1+2\"; );",
                                      nullptr));
        // Register 1, the memory row, the expression and the empty row; the tests below refer to
        // them as 0 to 3.
        ASSERT_EQ(watch->topLevelItemCount(), 4);
        frame->resize(900, 700);
        frame->show();
        // The context menus are opened at positions in the window, so it has to be on the screen
        // first. The wait is limited to the time the test program has left.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get(), kt_test::ProgramBoundLeftMs()));
    }
    void TearDown() override
    {
        // Destroys the frame and both its views while the engine still exists; the base TearDown
        // then frees the engine that their rows refer to.
        frame.reset();
        WatchViewTest::TearDown();
    }
    // The counterpart of Row() for the view in the frame; Row() looks at the base fixture's
    // `view`.
    ViewItem* WatchRow(int i) const { return dynamic_cast<ViewItem*>(watch->topLevelItem(i)); }
    // The actions belong to the frame and are shared by its views, so a view has to connect to
    // them when its menu opens and let go of them afterwards.
    QAction* Action(const char* name) const { return frame->findChild<QAction*>(name); }
    void SelectOnly(QTreeWidgetItem* row) { debugger_test::SelectOnly(watch, row); }

    // Declared before the frame, so the directory outlives it and is still there if the frame
    // writes on its way out.
    debugger_test::ScratchDir config;
    std::unique_ptr<OrielFrame> frame;
    WatchView* watch = nullptr;
    WatchView* other = nullptr;
};

TEST_F(WatchViewMenuTest, ThePopupHoldsTheWatchEntriesInOrder)
{
    QMenu* popup = watch->GetPopupMenu(nullptr);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), "ctxMenuWatchView");
    // One popup serves all rows. The kind of row changes which entries are enabled, not which are
    // present.
    EXPECT_EQ(popup, watch->GetPopupMenu(WatchRow(2)));
    // MenuEntries gives the object names in order, with a dash for a separator and a submenu's
    // entries in brackets after its title, so a moved or added entry changes this string.
    EXPECT_EQ(debugger_test::MenuEntries(popup),
              "actionContextPasteFromClipboard actionContextDelete - actionContextBreakpoint "
              "actionContextBreakpointEnable actionContextBreakpointProp actionContextValueEdit "
              "actionContextJumpToAddress actionContextShowMemory - &Format[actionFormatDefault actionFormatDec "
              "actionFormatDecSigned actionFormatHex actionFormatBin actionFormatFloat actionFormatASCII] "
              "actionContextIncrementNumberOfBytes actionContextDecrementNumberOfBytes - actionContextSelectAll");
    EXPECT_EQ(Action("actionContextPasteFromClipboard")->text(), "&Paste");
    EXPECT_EQ(Action("actionContextPasteFromClipboard")->shortcut(), QKeySequence("Ctrl+V"));
    EXPECT_EQ(Action("actionContextDelete")->text(), "&Delete");
    EXPECT_EQ(Action("actionContextDelete")->shortcut(), QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(Action("actionContextValueEdit")->text(), "Edit &Value");
    // An action of the frame that is not among the popup's entries above.
    EXPECT_EQ(Action("actionContextShowPreviousValues")->text(), "Sho&w Previous Values");
    EXPECT_TRUE(Action("actionContextShowPreviousValues")->isCheckable());
}

TEST_F(WatchViewMenuTest, EntriesAreEnabledByTheKindOfTheClickedRow)
{
    // Text on the clipboard keeps Paste enabled in each of the cases, also with no row clicked, so
    // the cases differ only in the other entries.
    QApplication::clipboard()->setText(QString::fromStdString(RegisterBlock(2)));
    struct Case {
        const char* what;
        int row; // -1: the empty area
        // What each row allows: a register has no byte count to change, an expression has no fixed
        // place for a breakpoint or a memory view, and the empty row offers deletion alone.
        bool del, breakpoint, showMemory, bytes, edit, jump;
    } cases[] = {
        {"no row", -1, false, false, false, false, false, false},
        {"register", 0, true, true, true, false, true, true},
        {"memory", 1, true, true, true, true, true, true},
        {"expression", 2, true, false, false, false, true, false},
        {"empty expression row", 3, true, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTreeWidgetItem* row = c.row < 0 ? nullptr : watch->topLevelItem(c.row);
        SelectOnly(row);
        // Sets the enabled state and the texts from the clicked row. In the last case the empty
        // row was the one to select, and it is still expected to be unselected below.
        watch->PrepareContextActions(row);
        EXPECT_TRUE(Action("actionContextPasteFromClipboard")->isEnabled());
        EXPECT_EQ(Action("actionContextDelete")->isEnabled(), c.del);
        EXPECT_EQ(Action("actionContextBreakpoint")->isEnabled(), c.breakpoint);
        EXPECT_EQ(Action("actionContextShowMemory")->isEnabled(), c.showMemory);
        EXPECT_EQ(Action("actionContextIncrementNumberOfBytes")->isEnabled(), c.bytes);
        EXPECT_EQ(Action("actionContextDecrementNumberOfBytes")->isEnabled(), c.bytes);
        EXPECT_EQ(Action("actionContextValueEdit")->isEnabled(), c.edit);
        EXPECT_EQ(Action("actionContextJumpToAddress")->isEnabled(), c.jump);
        if (c.jump) {
            // `jump` is false for the case without a row, so `row` is not null here. The texts
            // carry the value as the row shows it, in the row's own format.
            const QString value = row->text(1);
            EXPECT_EQ(Action("actionContextJumpToAddress")->text(), "Show Memory at " + value);
            EXPECT_EQ(Action("actionContextShowMemory")->text(), "Select and Show Memory at " + value + " ...");
        }
        // The empty row is never among the rows a command acts on.
        EXPECT_FALSE(watch->topLevelItem(3)->isSelected());
        watch->DisconnectContextActions();
        // The shared actions get their general texts back, and the jump is disabled, so that no
        // value of this row stays visible in the menu of another view.
        EXPECT_EQ(Action("actionContextShowMemory")->text(), "Show &Memory");
        EXPECT_EQ(Action("actionContextJumpToAddress")->text(), "Show Memory in current memory space");
        EXPECT_FALSE(Action("actionContextJumpToAddress")->isEnabled());
    }
    // Paste is offered only with text on the clipboard.
    QApplication::clipboard()->clear();
    watch->PrepareContextActions(nullptr);
    EXPECT_FALSE(Action("actionContextPasteFromClipboard")->isEnabled());
    watch->DisconnectContextActions();
    // Without register breakpoints a register row takes none.
    engine->features.handledBreakpoints &= ~ZUMO_TARGET_FEATURE_BPT_REGISTER;
    SelectOnly(WatchRow(0));
    watch->PrepareContextActions(WatchRow(0));
    // The flag was cleared after the view was bound, and the entry was enabled for this same row
    // above, so the features are looked at each time the menu is prepared.
    EXPECT_FALSE(Action("actionContextBreakpoint")->isEnabled());
    watch->DisconnectContextActions();
}

TEST_F(WatchViewMenuTest, TheEntriesOfTheMenuActOnTheRowsAndLeaveTheViewWhenItCloses)
{
    // Kept for the whole test: the element stays with its row, also when the row moves from index
    // 1 to 0 after the deletion at the end.
    auto* memory = dynamic_cast<MemoryWatchElement*>(WatchRow(1)->Element());
    ASSERT_NE(memory, nullptr);
    // Works out the position at each call, because pasting and deleting rows shift the ones below.
    auto at = [this](int row) { return watch->visualItemRect(watch->topLevelItem(row)).center(); };

    // A right click on the memory row, as the user gives it: Increment adds a byte.
    SelectOnly(WatchRow(1));
    debugger_test::MenuShown shown =
        debugger_test::PickFromContextMenu(watch->viewport(), at(1), "actionContextIncrementNumberOfBytes");
    ASSERT_TRUE(shown.count("actionContextIncrementNumberOfBytes"));
    // The helper returns the entries that the menu showed, by name; the second part of each tells
    // whether the entry was enabled when the menu was open.
    EXPECT_TRUE(shown.at("actionContextIncrementNumberOfBytes").second);
    EXPECT_EQ(memory->GetNumUnits(), 2u);
    // The menu closed: the byte-count and jump actions no longer reach this view.
    Action("actionContextIncrementNumberOfBytes")->trigger();
    Action("actionContextDecrementNumberOfBytes")->trigger();
    EXPECT_EQ(memory->GetNumUnits(), 2u);
    Action("actionContextDecrementNumberOfBytes")->setEnabled(true);
    SelectOnly(WatchRow(1));
    debugger_test::PickFromContextMenu(watch->viewport(), at(1), "actionContextDecrementNumberOfBytes");
    EXPECT_EQ(memory->GetNumUnits(), 1u);

    // Edit Value opens the editor on the value of the clicked row.
    SelectOnly(WatchRow(1));
    debugger_test::PickFromContextMenu(watch->viewport(), at(1), "actionContextValueEdit");
    EXPECT_EQ(watch->EditItem(), WatchRow(1));
    // Closes the editor, so that the paste and the deletion below start with no row being edited.
    watch->DeleteEditWidget();

    // Paste adds the clipboard's rows before the empty row of this view only.
    QApplication::clipboard()->setText(QString::fromStdString(RegisterBlock(2)));
    debugger_test::PickFromContextMenu(watch->viewport(), at(0), "actionContextPasteFromClipboard");
    // Four rows and the pasted one. It takes index 3, and the empty row moves to 4.
    ASSERT_EQ(watch->topLevelItemCount(), 5);
    EXPECT_EQ(WatchRow(3)->Element(), engine->FindRegisterWatchElement(2));
    // Delete removes the selected rows.
    SelectOnly(WatchRow(0));
    debugger_test::PickFromContextMenu(watch->viewport(), at(0), "actionContextDelete");
    ASSERT_EQ(watch->topLevelItemCount(), 4);
    // Register 1 is gone, so the memory row is now the first, with the element it had before.
    EXPECT_EQ(WatchRow(0)->Element(), memory);
}

TEST_F(WatchViewMenuTest, ThePasteAndDeleteKeysWorkBesideTheFramesActions)
{
    // Shortcuts work only in the active window, and the key has to reach the view that has the
    // focus, so both are set before typing.
    QApplication::setActiveWindow(frame.get());
    watch->setFocus();
    QApplication::clipboard()->setText(QString::fromStdString(RegisterBlock(2)));
    const int others = other->topLevelItemCount();
    QTest::keyClick(watch, Qt::Key_V, Qt::ControlModifier);
    // The frame's Paste action has the same key as its shortcut. Exactly 5 rows show that the key
    // pasted once and not through both paths.
    ASSERT_EQ(watch->topLevelItemCount(), 5);
    EXPECT_EQ(WatchRow(3)->Element(), engine->FindRegisterWatchElement(2));
    EXPECT_EQ(other->topLevelItemCount(), others) << "the key went to the view it was typed in";
    SelectOnly(WatchRow(0));
    QTest::keyClick(watch, Qt::Key_Delete);
    ASSERT_EQ(watch->topLevelItemCount(), 4);
    EXPECT_TRUE(WatchRow(0)->Element()->IsMemory());
}


TEST_F(WatchViewMenuTest, ShowMemoryAsksForTheSpaceOfARegisterOrMemoryRow)
{
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        SelectOnly(WatchRow(i));
        // Made before the entry is picked, because the modal dialog holds up the call that opens
        // it until it is closed. Cancelling ends it without a choice of memory space.
        debugger_test::AnswerModal<SelectMemorySpaceDialog> cancel([](SelectMemorySpaceDialog* d) { d->SlotCancel(); });
        debugger_test::PickFromContextMenu(watch->viewport(), watch->visualItemRect(WatchRow(i)).center(),
                                           "actionContextShowMemory");
        // Shows that the dialog did appear for this row; without it the pick would return just as
        // quietly.
        EXPECT_TRUE(cancel.Answered());
    }
}

} // namespace
