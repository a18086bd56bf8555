// The breakpoint manager dialog over a test core's breakpoints: its rows against the engine's
// breakpoint rows and the target's own breakpoint list, removing, enabling and disabling from the
// dialog as the target sees it, the selection kept across a rebuild, gaps in the IDs, Locate and
// the buttons' states.
#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>

#include <map>
#include <memory>

namespace {

using debugger_test::TestApplication;

// Each test starts with four enabled breakpoints set on the test core through the engine's manager
// and a dialog that was never shown. The tests press a button by calling its slot, then compare
// the tree with the core's own list, so a change that reached only one of the two is noticed.
class BreakpointManagerDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        MsgBox::dialogsEnabled = false;
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(&core.adapter());
        view = engine->CreateInterface();
        manager = engine->GetBreakpointManager();
        ASSERT_NE(manager, nullptr);
        // The rows are added before the dialog exists, so its first fill already has all four.
        // rows[i] is the manager's number for address 0x10 * (i + 1): rows[2] stands for 0x30.
        for (uint64_t a : {0x10, 0x20, 0x30, 0x40})
            rows.push_back(manager->AddBreakpoint(Breakpoint(kt_test::ZumoTestCore::kRamSpace, a, false)));
        // A fatal failure in SetUp keeps googletest from running the test body, so no test works
        // with kNone as a row number.
        for (uint32_t r : rows)
            ASSERT_NE(r, BreakpointManager::kNone);
        dialog.reset(new BreakpointManagerDialog(nullptr));
        dialog->SetDebugEngine(view);
    }
    void TearDown() override
    {
        // The dialog was handed the engine's interface, so it has to go before the engine.
        dialog.reset();
        engine.reset();
    }
    // Address to enabled flag, as the target lists its breakpoints.
    std::map<uint64_t, bool> OnTarget()
    {
        // Keyed by address, which works because the fixture's four addresses differ; two
        // breakpoints at one address would show as one entry.
        std::map<uint64_t, bool> out;
        rezoza::ZumoBptDescription_t list[16];
        uint32_t n = 0;
        core.adapter().ZumoBptGetList(0, 16, &n, list);
        for (uint32_t i = 0; i < n; ++i)
            out[list[i].bptInfo.address.location.addr] = list[i].bptInfo.enabled != 0;
        return out;
    }
    // Searches by the manager's row number and not by position in the tree, since the two differ
    // once a row is removed. Returns nullptr when no item shows the row. A rebuild may replace the
    // items, so the tests look them up anew after each change.
    BreakpointListItem* RowOf(uint32_t row)
    {
        for (int i = 0; i < dialog->breakpointList->topLevelItemCount(); ++i)
            if (auto* item = dynamic_cast<BreakpointListItem*>(dialog->breakpointList->topLevelItem(i));
                item && item->Row() == row)
                return item;
        return nullptr;
    }
    // Replaces the whole selection. Each row given must be in the tree, because the result of
    // RowOf is used without a check.
    void Select(std::initializer_list<uint32_t> which)
    {
        dialog->breakpointList->clearSelection();
        for (uint32_t r : which)
            RowOf(r)->setSelected(true);
    }

    // Members are built in this order and destroyed in reverse: the application and the core come
    // first, so they are there for the engine and the dialog and outlive both.
    TestApplication app{true};
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* view = nullptr;
    BreakpointManager* manager = nullptr;
    std::vector<uint32_t> rows;
    std::unique_ptr<BreakpointManagerDialog> dialog;
};

TEST_F(BreakpointManagerDialogTest, RowsAreTheEnginesBreakpoints)
{
    EXPECT_EQ(dialog->windowTitle(), "Vistrel - Breakpoint Manager");
    QTreeWidget* list = dialog->breakpointList;
    ASSERT_EQ(list->columnCount(), 7);
    const char* titles[] = {"ID", "Type", "Location", "Trigger Type", "Condition", "Memory Space", "Details"};
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(list->headerItem()->text(c).toStdString(), titles[c]);
    ASSERT_EQ(list->topLevelItemCount(), 4);
    for (uint32_t r : rows) {
        SCOPED_TRACE(r);
        BreakpointListItem* item = RowOf(r);
        ASSERT_NE(item, nullptr);
        // The expected texts come from the manager, so this checks that the dialog passes them on
        // unchanged; their wording is not fixed here.
        const Breakpoint* bp = manager->GetBreakpoint(r);
        EXPECT_EQ(item->text(0), QString::number(r));
        EXPECT_EQ(item->text(1).toStdString(), manager->GetKindText(bp));
        EXPECT_EQ(item->text(2).toStdString(), manager->GetLocationText(bp));
        EXPECT_EQ(item->text(5).toStdString(), engine->GetMemorySpaceName(kt_test::ZumoTestCore::kRamSpace));
        EXPECT_EQ(item->text(6).toStdString(), manager->GetDetailsText(bp));
    }
    EXPECT_EQ(OnTarget().size(), 4u);
}

TEST_F(BreakpointManagerDialogTest, RemoveEnableAndDisableReachTheTarget)
{
    // Both rows are enabled, so there is something to disable and nothing to enable.
    Select({rows[1], rows[2]});
    EXPECT_TRUE(dialog->removeButton->isEnabled());
    EXPECT_TRUE(dialog->disableButton->isEnabled());
    EXPECT_FALSE(dialog->enableButton->isEnabled());
    EXPECT_FALSE(dialog->locateButton->isEnabled()); // two rows
    dialog->SlotDisable();
    // rows[1] and rows[2] are 0x20 and 0x30. Both are still listed by the target, with their flag
    // off.
    EXPECT_EQ(OnTarget(), (std::map<uint64_t, bool>{{0x10, true}, {0x20, false}, {0x30, false}, {0x40, true}}));
    // The rebuild kept the selection.
    ASSERT_NE(RowOf(rows[1]), nullptr);
    EXPECT_TRUE(RowOf(rows[1])->isSelected());
    EXPECT_TRUE(RowOf(rows[2])->isSelected());
    EXPECT_FALSE(RowOf(rows[0])->isSelected());
    // The kept selection now holds only disabled rows, so the two buttons have swapped states.
    EXPECT_TRUE(dialog->enableButton->isEnabled());
    EXPECT_FALSE(dialog->disableButton->isEnabled());
    Select({rows[2]});
    dialog->SlotEnable();
    EXPECT_EQ(OnTarget(), (std::map<uint64_t, bool>{{0x10, true}, {0x20, false}, {0x30, true}, {0x40, true}}));
    // One disabled row (0x20) and one enabled row (0x40): removal has to take both whatever their
    // state.
    Select({rows[1], rows[3]});
    dialog->SlotRemove();
    EXPECT_EQ(OnTarget(), (std::map<uint64_t, bool>{{0x10, true}, {0x30, true}}));
    // The remaining rows keep their numbers: the IDs have gaps.
    ASSERT_EQ(dialog->breakpointList->topLevelItemCount(), 2);
    EXPECT_NE(RowOf(rows[0]), nullptr);
    EXPECT_NE(RowOf(rows[2]), nullptr);
    EXPECT_EQ(RowOf(rows[1]), nullptr);
    EXPECT_FALSE(dialog->removeButton->isEnabled()); // nothing selected
}

TEST_F(BreakpointManagerDialogTest, LocateHighlightsTheRowAndAsksTheViews)
{
    // The spy must be connected before SlotLocate, as it records only signals sent after its
    // construction.
    QSignalSpy shown(view, &DebugEngineInterface::SignalShowBreakpoint);
    Select({rows[2]});
    EXPECT_TRUE(dialog->locateButton->isEnabled());
    EXPECT_TRUE(dialog->propertiesButton->isEnabled());
    dialog->SlotLocate();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).at(0).toUInt(), rows[2]);
    EXPECT_TRUE(manager->IsHilited(rows[2]));
    EXPECT_FALSE(manager->IsHilited(rows[0]));
    // A stop rebuilds the rows; one the engine no longer has is gone. Hidden, the dialog is
    // rebuilt once it is shown; shown, at the stop.
    manager->DeleteBreakpoint(rows[0]);
    ASSERT_FALSE(dialog->isVisible());
    // Sending the signal by hand stands for a stop, without having to run the core.
    emit view->SignalSimStopped(true);
    EXPECT_NE(RowOf(rows[0]), nullptr); // not rebuilt while nobody sees it
    dialog->show();
    EXPECT_EQ(dialog->breakpointList->topLevelItemCount(), 3);
    EXPECT_EQ(RowOf(rows[0]), nullptr);
    // The same steps with the dialog visible: now the signal alone has to bring the tree up to
    // date.
    manager->DeleteBreakpoint(rows[1]);
    emit view->SignalSimStopped(true);
    EXPECT_EQ(dialog->breakpointList->topLevelItemCount(), 2);
    EXPECT_EQ(RowOf(rows[1]), nullptr);
    // A double click selects only that row.
    Select({rows[2], rows[3]});
    dialog->SlotDoubleClicked(RowOf(rows[3]), 2);
    EXPECT_FALSE(RowOf(rows[2])->isSelected());
    EXPECT_TRUE(RowOf(rows[3])->isSelected());
}

TEST_F(BreakpointManagerDialogTest, WithoutAnEngineEveryButtonIsOff)
{
    // This second dialog never gets SetDebugEngine, while the fixture's engine with its four
    // breakpoints exists beside it.
    BreakpointManagerDialog alone(nullptr);
    for (QPushButton* b : {alone.removeButton, alone.enableButton, alone.disableButton, alone.locateButton,
                           alone.propertiesButton})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // Calling the slots directly gets past the disabled buttons, so the slots themselves have to
    // cope with having no engine.
    alone.SlotRemove();
    alone.SlotLocate();
    EXPECT_EQ(OnTarget().size(), 4u);
}

} // namespace
