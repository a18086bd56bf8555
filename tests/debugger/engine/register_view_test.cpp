// The register window over an engine bound to the small test core with two more groups: a
// pseudo group the window leaves out and a group with a register made of two halves. Rows show
// what the core holds, follow the thread factor the target answers, take breakpoints on a
// double click, copy as the blocks the watch view reads and come back from a saved layout.
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/register_view.h"
#include "ZumoTools/Vistrel/GUI/select_memory_space_dialog.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "GUI/utils/best_signal_receiver.h"
#include "GUI/utils/search_options.h"
#include "tests/debugger/context_menu_pick.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/quiet_frame.h"
#include "tests/tools/zumo_test_core.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTimer>
#include <QComboBox>
#include <QCoreApplication>
#include <QMenu>
#include <QStackedWidget>

#include <cstring>
#include <map>
#include <memory>

using namespace rezoza;
using debugger_test::TestApplication;

namespace {

// Answers the thread factor the test asks for; everything else goes to the core.
class FactorTarget : public ZumoCrashGuard
{
public:
    FactorTarget(Zumo* real, uint32_t factor) : ZumoCrashGuard(real), factor(factor) {}
    ZumoReturn_t ZumoXfaceBypass(uint32_t length, const char* command, uint32_t max, char* answer) override
    {
        const std::string c(command, strnlen(command, length));
        const uint32_t threads = 2;
        const std::map<std::string, std::string> answers = {
            {"GetThreadNrToRegisterIdFactor", std::string(reinterpret_cast<const char*>(&factor), 4)},
            {"GetNumberOfThreads", std::string(reinterpret_cast<const char*>(&threads), 4)},
            {"GetThreadInfo:0", std::string("T0\0", 3)},
            {"GetThreadInfo:1", std::string("T1\0", 3)},
        };
        auto found = answers.find(c);
        if (found != answers.end() && max >= found->second.size()) {
            std::memcpy(answer, found->second.data(), found->second.size());
            return ZUMO_STATUS_OK;
        }
        return ZumoCrashGuard::ZumoXfaceBypass(length, command, max, answer);
    }
    uint32_t factor;
};

class RegisterViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        mn::ZumoBase& a = core.adapter();
        a.features().handledBreakpoints |= ZUMO_TARGET_FEATURE_BPT_MEMORY | ZUMO_TARGET_FEATURE_BPT_REGISTER;
        // Register 5: a second thread's R0 in the core group.
        Add("T1R0", "Core", 50, &thread1, 0);
        // Register 6 with its halves 7 and 8.
        Add("STATUS", "Flags", 100, &status, 0);
        a.AddCompoundComponent("LO", 100, 16, ZUMO_REGTYPE_HEX, "low half", 0, 0, nullptr, 0, nullptr);
        a.AddCompoundComponent("HI", 100, 16, ZUMO_REGTYPE_HEX, "high half", 16, 0, nullptr, 0, nullptr);
        // Register 9 in a pseudo group.
        Add("DBG", "Debug", 200, &debug, 1);
    }
    void Add(const char* name, const char* group, uint32_t id, uint64_t* storage, uint8_t pseudo)
    {
        mn::RegisterTableEntry e;
        e.name = name;
        e.groups = group;
        e.registerId = id;
        e.bitsWide = 32;
        e.display = ZUMO_REGTYPE_HEX;
        e.description = "test register";
        e.groupIsPseudo = pseudo;
        mn::RegisterAccessFunctions f;
        f.storage = storage;
        ASSERT_TRUE(core.adapter().AddRegister(e, f));
    }
    void Bind(Zumo* target)
    {
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(target);
        iface = engine->CreateInterface();
    }
    void TearDown() override
    {
        window.reset();
        engine.reset();
    }
    static std::vector<std::string> Names(QTreeWidget* view)
    {
        std::vector<std::string> names;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            names.push_back(view->topLevelItem(i)->text(0).toStdString());
        return names;
    }
    RegisterView* View(size_t i) { return window->Views().at(i); }
    ViewItem* Row(RegisterView* view, int i) { return dynamic_cast<ViewItem*>(view->topLevelItem(i)); }

    TestApplication app{true};
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    uint64_t thread1 = 0, status = 0x12345678, debug = 0;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* iface = nullptr;
    std::unique_ptr<RegisterWindow> window;
};

TEST_F(RegisterViewTest, GroupsViewsAndRowsFollowTheTarget)
{
    Bind(&core.adapter());
    window.reset(new RegisterWindow);
    // Unbound: the single empty placeholder.
    ASSERT_EQ(window->Views().size(), 1u);
    EXPECT_EQ(View(0)->objectName(), "Registers");
    EXPECT_EQ(View(0)->GetGroupIndex(), -1);
    EXPECT_EQ(View(0)->topLevelItemCount(), 0);
    EXPECT_EQ(window->GroupCombo()->itemText(0), "Registers");

    window->SetDebugEngine(iface);
    // The pseudo group is left out; combo rows, views and stack pages agree.
    ASSERT_EQ(window->Views().size(), 2u);
    EXPECT_EQ(window->GroupCombo()->count(), 2);
    EXPECT_EQ(window->GroupCombo()->itemText(0), "Core");
    EXPECT_EQ(window->GroupCombo()->itemText(1), "Flags");
    EXPECT_EQ(View(1)->objectName(), "Flags");
    EXPECT_EQ(window->Stack()->currentWidget(), View(0));
    EXPECT_EQ(window->GroupToolTip(1).toStdString(), "Register group: Flags\nDescription: Flags\nNumber of registers: 3");
    EXPECT_EQ(window->GroupToolTip(2), QString());

    // Binding the same interface again keeps the views.
    RegisterView* first = View(0);
    window->SetDebugEngine(iface);
    EXPECT_EQ(View(0), first);

    core.regs[2] = 0xABCD;
    EXPECT_EQ(Names(View(0)), (std::vector<std::string>{"R0", "R1", "R2", "R3", "PC", "T1R0"}));
    EXPECT_EQ(Row(View(0), 2)->text(1).toStdString(), engine->FindRegisterWatchElement(2)->GetColumnText(1, false));
    EXPECT_TRUE(Row(View(0), 2)->text(1).contains("abcd", Qt::CaseInsensitive));

    // The halves are rows under their register, not of their own.
    EXPECT_EQ(Names(View(1)), (std::vector<std::string>{"STATUS"}));
    QTreeWidgetItem* statusRow = View(1)->topLevelItem(0);
    ASSERT_EQ(statusRow->childCount(), 2);
    EXPECT_EQ(statusRow->child(0)->text(0), "LO");
    EXPECT_EQ(statusRow->child(1)->text(0), "HI");
    EXPECT_TRUE(statusRow->text(1).contains("12345678")) << statusRow->text(1).toStdString();

    // A format from the selection and an edit in that format reach the core.
    View(0)->setCurrentItem(Row(View(0), 1));
    Row(View(0), 1)->setSelected(true);
    View(0)->SlotSetFormat(value_format::kUnsignedDecimal);
    core.regs[1] = 41;
    engine->InvalidateTargetCaches();
    Row(View(0), 1)->Refresh();
    EXPECT_EQ(Row(View(0), 1)->text(1), "41");
    EXPECT_TRUE(Row(View(0), 1)->WriteText(1, "1000"));
    EXPECT_EQ(core.regs[1], 1000u);

    // Choosing a group raises its view; a row outside the list changes nothing.
    window->SlotSetGroup(1);
    EXPECT_EQ(window->Stack()->currentWidget(), View(1));
    window->SlotSetGroup(7);
    EXPECT_EQ(window->CurrentGroup(), 1);
}

TEST_F(RegisterViewTest, WithAThreadFactorOnlyTheFirstThreadsRegistersAreListed)
{
    FactorTarget target(&core.adapter(), 5);
    Bind(&target);
    ASSERT_EQ(engine->GetThreadNrToRegisterIdFactor(), 5);
    window.reset(new RegisterWindow);
    window->SetDebugEngine(iface);
    // T1R0 is register 5: thread 1's R0.
    EXPECT_EQ(Names(View(0)), (std::vector<std::string>{"R0", "R1", "R2", "R3", "PC"}));
}

TEST_F(RegisterViewTest, DoubleClickOnTheNameTogglesTheRegisterBreakpoint)
{
    Bind(&core.adapter());
    window.reset(new RegisterWindow);
    window->SetDebugEngine(iface);
    BreakpointManager* manager = engine->GetBreakpointManager();
    ViewItem* r3 = Row(View(0), 3);
    ASSERT_TRUE(r3->CanHaveBreakpoint());

    // The value column leaves the breakpoints alone.
    View(0)->SlotDoubleClicked(r3, 1);
    EXPECT_TRUE(manager->FindRegisterBreakpoints(3).empty());

    View(0)->SlotDoubleClicked(r3, 0);
    const std::vector<uint32_t> rows = manager->FindRegisterBreakpoints(3);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(manager->GetBreakpoint(rows[0])->type, 2u);
    EXPECT_TRUE(manager->FindRegisterBreakpoints(2).empty());

    View(0)->SlotDoubleClicked(r3, 0);
    EXPECT_TRUE(manager->FindRegisterBreakpoints(3).empty());

    // The compound row opens and closes on a double click in either column.
    QTreeWidgetItem* statusRow = View(1)->topLevelItem(0);
    EXPECT_FALSE(statusRow->isExpanded());
    View(1)->SlotDoubleClicked(statusRow, 1);
    EXPECT_TRUE(statusRow->isExpanded());
}

TEST_F(RegisterViewTest, CopyGivesTheBlocksOfTheSelectedRowsOnlyFromTheActiveWindow)
{
    Bind(&core.adapter());
    window.reset(new RegisterWindow);
    window->SetDebugEngine(iface);
    EXPECT_EQ(View(0)->CopyText(), QString());
    Row(View(0), 3)->setSelected(true);
    Row(View(0), 1)->setSelected(true);
    Row(View(0), 1)->SetFormat(16);
    EXPECT_EQ(View(0)->CopyText().toStdString(), "RegisterViewItem \"Register View Item\"\n(\n    regNum = 1;\n"
                                                 "    format = 16;\n);\n"
                                                 "RegisterViewItem \"Register View Item\"\n(\n    regNum = 3;\n);\n");
    // The blocks read back as the registers they came from.
    cfg_block* parsed = cfg_parse_string(View(0)->CopyText().toUtf8().constData(), nullptr);
    ASSERT_NE(parsed, nullptr);
    std::vector<int32_t> numbers;
    for (cfg_block* b = cfg_first_block(parsed); b; b = cfg_next_block(b))
        numbers.push_back(cfg_find_item(cfg_first_list(b), "regNum")->integer);
    cfg_free(parsed);
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 3}));

    // A register window that is not the active widget of a main window copies nothing.
    QApplication::clipboard()->setText("kept");
    EXPECT_FALSE(View(0)->SlotCopy());
    EXPECT_EQ(QApplication::clipboard()->text(), "kept");
}

TEST_F(RegisterViewTest, LayoutRoundTripKeepsFormatsOpenRowsAndTheGroup)
{
    Bind(&core.adapter());
    window.reset(new RegisterWindow);
    window->SetDebugEngine(iface);
    window->SlotSetGroup(1);
    Row(View(0), 1)->SetFormat(16);
    Row(View(0), 2)->SetShowPreviousValue(true);
    View(0)->setCurrentItem(Row(View(0), 4));
    View(1)->topLevelItem(0)->setExpanded(true);
    std::string saved;
    ASSERT_TRUE(window->SaveWindowState(saved, 2, false));
    EXPECT_EQ(saved, "  current_group = 1;\n"
                     "  Group \"Core\"\n  (\n"
                     "      item = \"R1\", format = 16;\n"
                     "      item = \"R2\", prev = 1;\n"
                     "      item = \"PC\", current = 1;\n"
                     "  );\n"
                     "  Group \"Flags\"\n  (\n"
                     "      item = \"STATUS\", open = 1;\n"
                     "  );\n");
    std::string skipped;
    window->SaveWindowState(skipped, 0, true);
    EXPECT_EQ(skipped, "");

    // Formats and previous-value switches live in the engine's rows: clear them before reading back.
    Row(View(0), 1)->SetFormat(0);
    Row(View(0), 2)->SetShowPreviousValue(false);
    std::unique_ptr<RegisterWindow> second(new RegisterWindow);
    second->SetDebugEngine(iface);
    cfg_block* parsed = cfg_parse_string(("Window\n(\n" + saved + ");\n").c_str(), nullptr);
    ASSERT_NE(parsed, nullptr);
    ASSERT_TRUE(second->RestoreWindowState(cfg_first_block(parsed)));
    cfg_free(parsed);
    EXPECT_EQ(second->CurrentGroup(), 1);
    RegisterView* core0 = second->Views()[0];
    EXPECT_EQ(engine->FindRegisterWatchElement(1)->GetFormat(), 16);
    EXPECT_TRUE(Row(core0, 2)->IsShowingPreviousValue());
    EXPECT_EQ(core0->currentItem(), core0->topLevelItem(4));
    EXPECT_TRUE(second->Views()[1]->topLevelItem(0)->isExpanded());
    std::string again;
    second->SaveWindowState(again, 2, false);
    EXPECT_EQ(again, saved);

    // Damaged layouts: a group out of range, a list without an item, a register that no longer
    // exists (the lists after it are left), a group that is not there.
    struct Case {
        const char* text;
        int group;
        int format1, format3;
    } cases[] = {
        {"current_group = 5; Group \"Core\" ( item = \"R1\", format = 10; );", 1, 10, 0},
        {"Group \"Core\" ( format = 2; item = \"R1\", format = 8; item = \"R3\", format = 2; );", 1, 8, 2},
        {"current_group = 0; Group \"Core\" ( item = \"R1\", format = -10; item = \"GONE\"; item = \"R3\", format = 8; );", 0, -10, 0},
        {"Group \"Vector\" ( item = \"R1\", format = 16; );", 1, 0, 0},
    };
    for (const Case& c : cases) {
        Row(View(0), 1)->SetFormat(0);
        Row(View(0), 3)->SetFormat(0);
        second.reset(new RegisterWindow);
        second->SetDebugEngine(iface);
        second->SlotSetGroup(1);
        parsed = cfg_parse_string((std::string("Window\n(\n") + c.text + "\n);\n").c_str(), nullptr);
        ASSERT_NE(parsed, nullptr) << c.text;
        EXPECT_TRUE(second->RestoreWindowState(cfg_first_block(parsed)));
        cfg_free(parsed);
        EXPECT_EQ(second->CurrentGroup(), c.group) << c.text;
        EXPECT_EQ(engine->FindRegisterWatchElement(1)->GetFormat(), c.format1) << c.text;
        EXPECT_EQ(engine->FindRegisterWatchElement(3)->GetFormat(), c.format3) << c.text;
    }
}

TEST_F(RegisterViewTest, AddToWatchFromTheActiveRegisterWindowPastesIntoTheWatchView)
{
    debugger_test::ScratchDir config;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path()));
    Bind(&core.adapter());
    std::unique_ptr<OrielFrame> frame;
    {
        debugger_test::MessageCapture quiet; // a frame without a kernel warns once
        frame.reset(new OrielFrame("DO_NOT_SETUP_VIEWS"));
    }
    frame->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* registers = qobject_cast<RegisterWindow*>(frame->CreateWindowByType("RegisterWindow"));
    ASSERT_NE(registers, nullptr);
    registers->SetDebugEngine(iface);
    RegisterView* shown = registers->Views().at(0);
    shown->topLevelItem(1)->setSelected(true);
    shown->topLevelItem(2)->setSelected(true);
    registers->Views().at(1)->topLevelItem(0)->setSelected(true);

    // The window made is the active one: its shown view copies, the hidden group's does not;
    // the copy key copies as the menu entry does.
    QApplication::clipboard()->setText("before");
    QTest::keyClick(shown, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), shown->CopyText());
    ASSERT_TRUE(shown->SlotCopy());
    EXPECT_EQ(QApplication::clipboard()->text(), shown->CopyText());
    EXPECT_FALSE(registers->Views().at(1)->SlotCopy());
    EXPECT_EQ(QApplication::clipboard()->text(), shown->CopyText());

    // Add to Watch opens a watch view, which pastes the rows when the event loop runs.
    ASSERT_EQ(frame->FindNamedWidget("WatchView"), nullptr);
    shown->SlotCopyToWatch();
    WatchView* watch = debugger_test::OpenedWatchView(frame.get(), iface);
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(watch->topLevelItemCount(), 3);
    EXPECT_EQ(dynamic_cast<ViewItem*>(watch->topLevelItem(0))->Element(), engine->FindRegisterWatchElement(1));
    EXPECT_EQ(dynamic_cast<ViewItem*>(watch->topLevelItem(1))->Element(), engine->FindRegisterWatchElement(2));
    EXPECT_TRUE(dynamic_cast<ViewItem*>(watch->topLevelItem(2))->Element()->IsEmpty());
    frame.reset();
}

TEST_F(RegisterViewTest, SearchGoesOnThroughTheOtherGroupsAndWraps)
{
    Bind(&core.adapter());
    window.reset(new RegisterWindow);
    window->SetDebugEngine(iface);
    SearchOptions options;
    options.reportNotFound = false;
    // From the first group on into the second.
    ASSERT_TRUE(window->Find("HI", &options, false));
    EXPECT_EQ(window->CurrentGroup(), 1);
    EXPECT_EQ(View(1)->currentItem()->text(0), "HI");
    // Nothing after it in the last group: the search wraps to the first group.
    ASSERT_TRUE(window->Find("R2", &options, false));
    EXPECT_EQ(window->CurrentGroup(), 0);
    EXPECT_EQ(View(0)->currentItem()->text(0), "R2");
    EXPECT_EQ(options.message, "Search passed the end of the register views");
    // Forward from R2 in the same group: R3 comes before anything in the other group.
    ASSERT_TRUE(window->Find("R3", &options, false));
    EXPECT_EQ(View(0)->currentItem()->text(0), "R3");
    EXPECT_EQ(options.message, "");
    // Backwards from R3: R1.
    options.forward = false;
    ASSERT_TRUE(window->Find("R1", &options, false));
    EXPECT_EQ(View(0)->currentItem()->text(0), "R1");
    EXPECT_FALSE(window->Find("NOWHERE", &options, false));
    EXPECT_EQ(window->CurrentGroup(), 0);
}

TEST_F(RegisterViewTest, RegisterBreakpointsBidByGroupAndVisibilityAndShowTheirRow)
{
    Bind(&core.adapter());
    window.reset(new RegisterWindow);
    window->SetDebugEngine(iface);
    BreakpointManager* manager = engine->GetBreakpointManager();
    // Breakpoints on R1 (the shown group) and on STATUS (the other group), one on memory.
    View(0)->SlotDoubleClicked(Row(View(0), 1), 0);
    View(1)->SlotDoubleClicked(Row(View(1), 0), 0);
    const uint32_t onR1 = manager->FindRegisterBreakpoints(1).at(0);
    const uint32_t onStatus =
        manager->FindRegisterBreakpoints(engine->FindRegisterInfoByName("STATUS")->GetRegNumber()).at(0);
    const uint32_t onMemory = manager->AddBreakpoint(Breakpoint(0, 0x100, 1, 4));
    struct Case {
        uint32_t row;
        bool visible;
        int bid;
    } cases[] = {{onStatus, false, 25}, {onR1, false, 50}, {onStatus, true, 75}, {onR1, true, 100}, {onMemory, true, 0}};
    for (const Case& c : cases) {
        window->setVisible(c.visible);
        BestSignalReceiver receiver;
        window->SlotShowBreakpoint(receiver, c.row);
        EXPECT_EQ(receiver.priority, c.bid) << c.row << " " << c.visible;
        EXPECT_EQ(receiver.receiver, c.bid ? window.get() : nullptr);
    }
    // A higher bid already made is left alone.
    BestSignalReceiver taken(nullptr, 90);
    window->SlotShowBreakpoint(taken, onStatus);
    EXPECT_EQ(taken.receiver, nullptr);

    // Chosen: the group of the register is shown with its row current.
    window->hide();
    BestSignalReceiver receiver;
    window->SlotShowBreakpoint(receiver, onStatus);
    receiver.round = 1;
    window->SlotShowBreakpoint(receiver, onStatus);
    EXPECT_EQ(window->CurrentGroup(), 1);
    EXPECT_EQ(View(1)->currentItem(), View(1)->topLevelItem(0));
    EXPECT_TRUE(window->isVisible());
}


// A register window in a main window, bound to the fixture's target.
class RegisterViewMenuTest : public RegisterViewTest
{
protected:
    void SetUp() override
    {
        RegisterViewTest::SetUp();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path()));
        Bind(&core.adapter());
        frame = debugger_test::QuietFrame();
        registers = qobject_cast<RegisterWindow*>(frame->CreateWindowByType("RegisterWindow"));
        ASSERT_NE(registers, nullptr);
        registers->SetDebugEngine(iface);
        ASSERT_EQ(registers->Views().size(), 2u);
        frame->resize(900, 700);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get(), kt_test::ProgramBoundLeftMs()));
    }
    void TearDown() override
    {
        frame.reset();
        RegisterViewTest::TearDown();
    }
    QAction* Action(const char* name) const { return frame->findChild<QAction*>(name); }
    static void SelectOnly(RegisterView* view, QTreeWidgetItem* row) { debugger_test::SelectOnly(view, row); }

    debugger_test::ScratchDir config;
    std::unique_ptr<OrielFrame> frame;
    RegisterWindow* registers = nullptr;
};

TEST_F(RegisterViewMenuTest, ThePopupHoldsTheRegisterEntriesInOrder)
{
    RegisterView* view = registers->Views().at(0);
    QMenu* popup = view->GetPopupMenu(nullptr);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), "ctxMenuRegisterView");
    EXPECT_EQ(popup, view->GetPopupMenu(view->topLevelItem(1)));
    EXPECT_EQ(debugger_test::MenuEntries(popup),
              "actionContextCopyToClipboard actionContextCopyToWatch - actionContextBreakpoint "
              "actionContextBreakpointEnable actionContextBreakpointProp actionContextValueEdit "
              "actionContextJumpToAddress actionContextShowMemory - &Format[actionFormatDefault actionFormatDec "
              "actionFormatDecSigned actionFormatHex actionFormatBin actionFormatFloat actionFormatASCII] - "
              "actionContextShowPreviousValues - actionContextSelectAll");
}

TEST_F(RegisterViewMenuTest, EntriesAreEnabledByTheClickedRow)
{
    RegisterView* core0 = registers->Views().at(0);
    RegisterView* flags = registers->Views().at(1);
    QTreeWidgetItem* status = flags->topLevelItem(0);
    ASSERT_EQ(status->childCount(), 2);
    struct Case {
        const char* what;
        RegisterView* view;
        QTreeWidgetItem* row;
        bool breakpoint, edit, memory, previous;
    } cases[] = {
        {"no row", core0, nullptr, false, false, false, false},
        {"register row", core0, core0->topLevelItem(1), true, true, true, true},
        {"compound register row", flags, status, true, true, true, true},
        {"part row", flags, status->child(0), true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SelectOnly(c.view, c.row);
        c.view->PrepareContextActions(c.row);
        EXPECT_EQ(frame->GetActiveWidget(), registers);
        EXPECT_TRUE(Action("actionContextCopyToClipboard")->isEnabled());
        EXPECT_TRUE(Action("actionContextCopyToWatch")->isEnabled());
        EXPECT_EQ(Action("actionContextBreakpoint")->isEnabled(), c.breakpoint);
        EXPECT_EQ(Action("actionContextValueEdit")->isEnabled(), c.edit);
        EXPECT_EQ(Action("actionContextShowMemory")->isEnabled(), c.memory);
        EXPECT_EQ(Action("actionContextJumpToAddress")->isEnabled(), c.memory);
        EXPECT_EQ(Action("actionContextShowPreviousValues")->isEnabled(), c.previous);
        if (c.memory) {
            const QString value = c.row->text(1);
            EXPECT_EQ(Action("actionContextJumpToAddress")->text(), "Show Memory at " + value);
            EXPECT_EQ(Action("actionContextShowMemory")->text(), "Select and Show Memory at " + value + " ...");
        }
        c.view->DisconnectContextActions();
        EXPECT_EQ(Action("actionContextShowMemory")->text(), "Show &Memory");
        EXPECT_FALSE(Action("actionContextJumpToAddress")->isEnabled());
    }
    // Two rows take no edit; a running target takes none either.
    SelectOnly(core0, core0->topLevelItem(1));
    core0->topLevelItem(2)->setSelected(true);
    core0->PrepareContextActions(core0->topLevelItem(1));
    EXPECT_FALSE(Action("actionContextValueEdit")->isEnabled());
    core0->DisconnectContextActions();
    // Without register breakpoints no row takes one.
    engine->features.handledBreakpoints &= ~ZUMO_TARGET_FEATURE_BPT_REGISTER;
    SelectOnly(core0, core0->topLevelItem(1));
    core0->PrepareContextActions(core0->topLevelItem(1));
    EXPECT_FALSE(Action("actionContextBreakpoint")->isEnabled());
    core0->DisconnectContextActions();
}

TEST_F(RegisterViewMenuTest, TheEntriesActOnTheRowsOnlyWhileTheMenuIsOpen)
{
    RegisterView* view = registers->Views().at(0);
    auto* r1 = dynamic_cast<ViewItem*>(view->topLevelItem(1));
    auto at = [view](QTreeWidgetItem* row) { return view->visualItemRect(row).center(); };

    // The format chosen while the menu is prepared reaches the selected row; afterwards not.
    // (The frame has no target here, so its format entries stay disabled: its signal stands in.)
    SelectOnly(view, r1);
    view->PrepareContextActions(r1);
    emit frame->SignalFormatSelected(value_format::kHexadecimal);
    EXPECT_EQ(r1->Element()->GetFormat(), value_format::kHexadecimal);
    view->DisconnectContextActions();
    emit frame->SignalFormatSelected(value_format::kUnsignedDecimal);
    EXPECT_EQ(r1->Element()->GetFormat(), value_format::kHexadecimal);

    // Through the real menu: previous values are switched on, the editor opens.
    SelectOnly(view, r1);
    debugger_test::MenuShown shown =
        debugger_test::PickFromContextMenu(view->viewport(), at(r1), "actionContextShowPreviousValues");
    ASSERT_TRUE(shown.count("actionContextShowPreviousValues"));
    EXPECT_TRUE(r1->IsShowingPreviousValue());
    SelectOnly(view, r1);
    debugger_test::PickFromContextMenu(view->viewport(), at(r1), "actionContextValueEdit");
    EXPECT_EQ(view->EditItem(), r1);
    view->DeleteEditWidget();
    // The menu closed: edit and previous values no longer reach the view.
    Action("actionContextValueEdit")->setEnabled(true);
    Action("actionContextValueEdit")->trigger();
    EXPECT_EQ(view->EditItem(), nullptr);
    Action("actionContextShowPreviousValues")->setEnabled(true);
    Action("actionContextShowPreviousValues")->trigger();
    EXPECT_TRUE(r1->IsShowingPreviousValue());

    // Add to Watch from the menu opens a watch view that pastes the row.
    SelectOnly(view, r1);
    debugger_test::PickFromContextMenu(view->viewport(), at(r1), "actionContextCopyToWatch");
    WatchView* watch = debugger_test::OpenedWatchView(frame.get(), iface);
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(watch->topLevelItemCount(), 2);
    EXPECT_EQ(dynamic_cast<ViewItem*>(watch->topLevelItem(0))->Element(), engine->FindRegisterWatchElement(1));
    // Afterwards Add to Watch does not reach the register view.
    Action("actionContextCopyToWatch")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(watch->topLevelItemCount(), 2);
}


TEST_F(RegisterViewMenuTest, ShowMemoryAsksForTheSpaceOfTheRegistersValue)
{
    RegisterView* view = registers->Views().at(0);
    core.regs[1] = 0x40;
    engine->InvalidateTargetCaches();
    auto* r1 = dynamic_cast<ViewItem*>(view->topLevelItem(1));
    r1->Refresh();
    SelectOnly(view, r1);
    debugger_test::MenuShown shown;
    bool asked = false;
    {
        debugger_test::AnswerModal<SelectMemorySpaceDialog> cancel([](SelectMemorySpaceDialog* d) { d->SlotCancel(); });
        shown = debugger_test::PickFromContextMenu(view->viewport(), view->visualItemRect(r1).center(),
                                                   "actionContextShowMemory");
        asked = cancel.Answered();
    }
    ASSERT_TRUE(shown.count("actionContextShowMemory"));
    EXPECT_EQ(shown.at("actionContextShowMemory").first, "Select and Show Memory at " + r1->text(1).toStdString() + " ...");
    EXPECT_TRUE(asked);
}

} // namespace
