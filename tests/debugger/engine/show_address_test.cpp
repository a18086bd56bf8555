// The main window brings its views to an address, offscreen over the test core: memory through a
// memory window (opened when there is none), code through a disassembly window, both through the
// views' breakpoint broadcast with a row that is gone again afterwards; and a list row's "Show
// Memory", offered for exactly one row that stands for memory.
#include "GUI/utils/busy_state.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/disassembly_list_view.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/memory_space_view.h"
#include "ZumoTools/Vistrel/GUI/memory_table_view.h"
#include "ZumoTools/Vistrel/GUI/memory_window.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/GUI/value_display_list_view.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>

#include <memory>

using namespace rezoza;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;

namespace {

class ShowAddressTest : public testing::Test
{
protected:
    void Start(bool memoryBreakpoints)
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        GlobalBusyState::Reset();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path()));
        if (memoryBreakpoints)
            core.adapter().features().handledBreakpoints |= ZUMO_TARGET_FEATURE_BPT_MEMORY;
        else
            core.adapter().features().handledBreakpoints &= ~uint32_t(ZUMO_TARGET_FEATURE_BPT_MEMORY);
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(&core.adapter());
        engine->targetInfo = &info;
        {
            debugger_test::MessageCapture quiet;
            frame.reset(new OrielFrame("DO_NOT_SETUP_VIEWS"));
        }
        frame->setAttribute(Qt::WA_DeleteOnClose, false);
        iface = engine->CreateInterface();
        frame->SetDebugEngineInterface(iface);
        frame->resize(900, 600);
        frame->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        list.reset();
        if (frame)
            frame->SetDebugEngineInterface(nullptr);
        frame.reset();
        engine.reset();
    }
    BreakpointManager* Manager() const { return engine->GetBreakpointManager(); }
    QList<MemoryWindow*> MemoryWindows() const { return frame->findChildren<MemoryWindow*>(); }
    static uint64_t Top(MemoryWindow* w) { return w->ShownPage()->ShownPage()->Table()->TopAddress(); }

    ScratchDir config;
    TestApplication app{true};
    TargetInfo info{"TestCore", true};
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* iface = nullptr;
    std::unique_ptr<OrielFrame> frame;
    std::unique_ptr<ValueDisplayListView> list;
};

}

// The first request opens a memory window at the address, the next one moves that same window,
// and the user's own breakpoint is all that stays in the manager.
TEST_F(ShowAddressTest, ShowMemoryOpensAMemoryWindowAtTheAddressAndLeavesNoBreakpoint)
{
    Start(true);
    const uint32_t own = Manager()->AddBreakpoint(Breakpoint(0, 0x40, false));
    ASSERT_NE(own, BreakpointManager::kNone);
    const uint32_t rowsBefore = Manager()->RowCount();
    ASSERT_TRUE(MemoryWindows().empty());

    frame->SlotShowMemory(0, 0x8000, 4);
    ASSERT_EQ(MemoryWindows().size(), 1);
    MemoryWindow* w = MemoryWindows().front();
    EXPECT_EQ(Top(w), 0x8000u);
    EXPECT_EQ(w->AddressEdit()->text(), "0x00008000");
    EXPECT_TRUE(w->ShownPage()->ShownPage()->IsAddressShown(0x8000));

    // A size beyond what a breakpoint takes is cut to it, not refused.
    frame->SlotShowMemory(0, 0xC010, 100000);
    ASSERT_EQ(MemoryWindows().size(), 1);
    EXPECT_EQ(Top(w), 0xC010u);
    EXPECT_EQ(w->AddressEdit()->text(), "0x0000C010");

    EXPECT_EQ(Manager()->CountBreakpoints(), 1u);
    const Breakpoint* kept = Manager()->GetBreakpoint(own);
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->deleted);
    for (uint32_t r = rowsBefore; r < Manager()->RowCount(); ++r) {
        const Breakpoint* bp = Manager()->GetBreakpoint(r);
        EXPECT_TRUE(!bp || bp->deleted) << "row " << r << " stayed";
    }
}

// A user's breakpoint row: with no view to bid, a window of the class the row came from is opened
// and brought to it, and the row stays.
TEST_F(ShowAddressTest, ShowingABreakpointOpensTheWindowItCameFrom)
{
    Start(true);
    const uint32_t row = Manager()->AddBreakpoint(Breakpoint(0, 0x7000, 2, 4));
    ASSERT_NE(row, BreakpointManager::kNone);
    Manager()->SetOriginWidgetClass(row, "MemoryWindow");
    ASSERT_TRUE(MemoryWindows().empty());
    frame->SlotShowBreakpoint(row);
    ASSERT_EQ(MemoryWindows().size(), 1);
    EXPECT_EQ(Top(MemoryWindows().front()), 0x7000u);
    EXPECT_EQ(Manager()->CountBreakpoints(), 1u);

    // A row the manager does not have moves nothing and opens nothing.
    MemoryWindows().front()->ShownPage()->SlotShowAddress(0x100);
    frame->SlotShowBreakpoint(row + 100);
    EXPECT_EQ(MemoryWindows().size(), 1);
    EXPECT_EQ(Top(MemoryWindows().front()), 0x100u);
}

// Code: a disassembly window is opened and brought to the address; an existing one that does
// not show it is scrolled there; the address combo names it.
TEST_F(ShowAddressTest, ShowDisassemblyScrollsTheDisassemblyWindowAndLeavesNoBreakpoint)
{
    Start(true);
    ASSERT_TRUE(frame->findChildren<DisassemblyWindow*>().empty());
    frame->SlotShowDisassembly(0x4000);
    auto windows = frame->findChildren<DisassemblyWindow*>();
    ASSERT_EQ(windows.size(), 1);
    DisassemblyListView* view = windows.front()->View()->List();
    EXPECT_TRUE(view->IsRealAddressShown(0x4000));
    EXPECT_FALSE(view->IsRealAddressShown(0x100));

    frame->SlotShowDisassembly(0x100);
    EXPECT_EQ(frame->findChildren<DisassemblyWindow*>().size(), 1);
    EXPECT_TRUE(view->IsRealAddressShown(0x100));
    EXPECT_EQ(windows.front()->findChild<QComboBox*>("addressCombo")->currentText(), "0x00000100");
    EXPECT_EQ(Manager()->CountBreakpoints(), 0u);
    for (uint32_t r = 0; r < Manager()->RowCount(); ++r) {
        const Breakpoint* bp = Manager()->GetBreakpoint(r);
        EXPECT_TRUE(!bp || bp->deleted) << "row " << r << " stayed";
    }
}

// The frame's "Show Memory" over a list: enabled for exactly one row with a memory location;
// choosing it opens a memory window at the row's address.
TEST_F(ShowAddressTest, ShowMemoryOfAListRowOpensTheMemoryWindowAtIt)
{
    Start(true);
    auto* holder = new QWidget(frame.get());
    frame->setCentralWidget(holder);
    list.reset(new ValueDisplayListView(holder));
    list->setColumnCount(2);
    list->SetDebugEngine(iface);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->show();
    MemoryBlockInfo* block = engine->GetMemorySpace(0)->Blocks().front().get();
    auto* reg = new ViewItem(engine->FindRegisterWatchElement(1), list.get());
    reg->AttachEngine(iface);
    auto* mem = new ViewItem(new MemoryWatchElement(iface, block, 0x9000, true, 2, 16), list.get(), reg);
    auto* other = new ViewItem(new MemoryWatchElement(iface, block, 0xA000, true, 1, 16), list.get(), mem);
    QAction* show = frame->findChild<QAction*>("actionContextShowMemory");
    ASSERT_NE(show, nullptr);

    const struct Case {
        std::vector<QTreeWidgetItem*> selected;
        QTreeWidgetItem* context;
        bool enabled;
    } cases[] = {
        {{}, mem, true},
        {{reg}, reg, true},          // a register's value is an address of the first space
        {{mem, reg}, reg, false},    // two places: not one to show
        {{mem, other}, mem, false},
        {{other}, other, true},
        {{other}, mem, false},       // the context row counts with the selection
    };
    for (const Case& c : cases) {
        list->clearSelection();
        for (QTreeWidgetItem* s : c.selected)
            s->setSelected(true);
        list->PrepareContextActions(c.context);
        EXPECT_EQ(show->isEnabled(), c.enabled) << &c - cases;
        list->DisconnectContextActions();
    }

    list->clearSelection();
    list->PrepareContextActions(mem);
    show->trigger();
    list->DisconnectContextActions();
    ASSERT_EQ(MemoryWindows().size(), 1);
    MemoryWindow* w = MemoryWindows().front();
    EXPECT_EQ(Top(w), 0x9000u);
    EXPECT_EQ(Manager()->CountBreakpoints(), 0u);

    // A register row: its value is the address.
    core.regs[1] = 0xB000;
    engine->UpdateViews(true);
    list->clearSelection();
    list->PrepareContextActions(reg);
    show->trigger();
    list->DisconnectContextActions();
    EXPECT_EQ(MemoryWindows().size(), 1);
    EXPECT_EQ(Top(w), 0xB000u);

    // Once the menu is gone the action no longer reaches the list: the window stays put.
    w->ShownPage()->SlotShowAddress(0x100);
    ASSERT_EQ(Top(w), 0x100u);
    show->trigger();
    EXPECT_EQ(Top(w), 0x100u);
}
