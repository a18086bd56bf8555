// The value tree views over an engine bound to the small test core: rows over register, memory
// and expression elements show what the core holds, take formats from the selection, write
// confirmed edits to the core, follow the core at a stop and are dragged as text.
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/value_display_list_view.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QMimeData>

#include <memory>

using namespace rezoza;
using debugger_test::TestApplication;

namespace {

class WatchListView : public ValueDisplayListView
{
public:
    int GetValueColumn() const override { return 1; }
    bool IsWatchView() const override { return true; }
};

class ValueDisplayListViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        core.adapter().features().handledBreakpoints |=
            ZUMO_TARGET_FEATURE_BPT_MEMORY | ZUMO_TARGET_FEATURE_BPT_REGISTER;
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(&core.adapter());
        iface = engine->CreateInterface();
        block = engine->GetMemorySpace(0)->Blocks().front().get();
        list.reset(new WatchListView);
        list->setColumnCount(2);
        list->SetDebugEngine(iface);
        list->show();
    }
    void TearDown() override
    {
        list.reset();
        engine.reset();
    }
    ViewItem* RegisterRow(uint32_t n, QTreeWidgetItem* after = nullptr)
    {
        auto* row = new ViewItem(engine->FindRegisterWatchElement(n), list.get(), after);
        row->AttachEngine(iface);
        return row;
    }
    QLineEdit* Editor(QTreeWidgetItem* row, int column)
    {
        QWidget* box = list->itemWidget(row, column);
        return box ? box->findChild<QLineEdit*>() : nullptr;
    }
    // Edits the row's column through the view's editor, as a user typing the text and Enter.
    void Edit(QTreeWidgetItem* row, int column, const QString& text)
    {
        list->setCurrentItem(row);
        list->CreateEditWidget(column);
        QLineEdit* line = Editor(row, column);
        ASSERT_NE(line, nullptr) << "no editor on column " << column;
        line->setText(text);
        list->OkEdit();
    }

    TestApplication app{true};
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* iface = nullptr;
    MemoryBlockInfo* block = nullptr;
    std::unique_ptr<WatchListView> list;
};

TEST_F(ValueDisplayListViewTest, FormatsGoToEverySelectedRowOfBothKinds)
{
    core.regs[1] = 200;
    core.regs[2] = 0x1234;
    ViewItem* r1 = RegisterRow(1);
    ViewItem* r2 = RegisterRow(2, r1);
    auto* plain = new ValueDisplayListViewItem(list.get(), r2);
    r1->SetFormat(10);
    r2->SetFormat(16);
    EXPECT_EQ(r1->text(1), "200");

    r1->setSelected(true);
    r2->setSelected(true);
    EXPECT_EQ(list->SelectionFormat(), value_format::kMixed); // 10 and 16
    list->SlotSetFormat(value_format::kMixed);
    EXPECT_EQ(engine->FindRegisterWatchElement(1)->GetFormat(), 10);

    plain->setSelected(true);
    list->SlotSetFormat(16);
    EXPECT_EQ(list->SelectionFormat(), 16);
    EXPECT_EQ(plain->GetFormat(), 16);
    // The rows show the core's registers in the new format.
    const std::string shown = engine->FindRegisterWatchElement(1)->GetColumnText(1, false);
    EXPECT_EQ(r1->text(1).toStdString(), shown);
    EXPECT_TRUE(r1->text(1).contains("c8", Qt::CaseInsensitive)) << r1->text(1).toStdString();
    EXPECT_TRUE(r2->text(1).contains("1234")) << r2->text(1).toStdString();
    list->clearSelection();
    EXPECT_EQ(list->SelectionFormat(), value_format::kMixed); // nothing selected

    // Previous values go to the selected rows only.
    r2->setSelected(true);
    list->SlotSetShowPreviousValues(true);
    EXPECT_TRUE(r2->IsShowingPreviousValue());
    EXPECT_FALSE(r1->IsShowingPreviousValue());
    EXPECT_TRUE(r2->text(1).contains('\n'));
    list->SlotSetShowPreviousValues(false);
}

// The editor's own keys: Return and Enter write the typed value, Escape drops it; the editor
// closes either way. Register and memory rows alike.
TEST_F(ValueDisplayListViewTest, TheEditorsKeysWriteOrDropTheTypedValue)
{
    core.regs[3] = 7;
    ViewItem* reg = RegisterRow(3);
    reg->SetFormat(10);
    core.ram[0x80] = 0x11;
    auto* mem = new ViewItem(new MemoryWatchElement(iface, block, 0x80, true, 1, 16), list.get(), reg);
    struct Case {
        ViewItem* row;
        const char* typed;
        Qt::Key key;
        uint64_t register3;
        uint8_t byte;
    } cases[] = {
        {reg, "99", Qt::Key_Return, 99, 0x11},
        {reg, "55", Qt::Key_Escape, 99, 0x11},
        {reg, "42", Qt::Key_Enter, 42, 0x11},
        {mem, "0x5a", Qt::Key_Return, 42, 0x5a},
        {mem, "0x66", Qt::Key_Escape, 42, 0x5a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.key));
        list->setCurrentItem(c.row);
        list->CreateEditWidget(1);
        QLineEdit* line = Editor(c.row, 1);
        ASSERT_NE(line, nullptr);
        line->setText(c.typed);
        QTest::keyClick(line, c.key);
        EXPECT_EQ(list->EditWidget(), nullptr);
        EXPECT_EQ(core.regs[3], c.register3);
        EXPECT_EQ(core.ram[0x80], c.byte);
        QApplication::processEvents();
    }
}

TEST_F(ValueDisplayListViewTest, ConfirmedEditsReachTheCoreAndBadTextChangesNothing)
{
    core.regs[3] = 7;
    ViewItem* reg = RegisterRow(3);
    reg->SetFormat(10);
    EXPECT_EQ(reg->RenameColumn(), 1);
    EXPECT_FALSE(reg->IsColumnEditable(0));
    Edit(reg, 1, "99");
    EXPECT_EQ(core.regs[3], 99u);
    EXPECT_EQ(reg->text(1), "99");
    EXPECT_FALSE(engine->FindRegisterWatchElement(3)->IsEditing());

    // Text that is no value writes nothing and says so, naming the text and the register.
    {
        QSignalSpy said(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
        Edit(reg, 1, "not a number");
        ASSERT_EQ(said.count(), 1);
        const QString text = said.at(0).at(0).toString();
        EXPECT_TRUE(text.contains("'not a number'") && text.contains(engine->FindRegisterInfo(3)->GetName()))
            << text.toStdString();
    }
    EXPECT_EQ(core.regs[3], 99u);
    EXPECT_EQ(reg->text(1), "99");

    // A memory row starts from the plain value and writes every byte.
    core.ram[0x80] = 0x11;
    core.ram[0x81] = 0x22;
    auto* mem = new ViewItem(new MemoryWatchElement(iface, block, 0x80, true, 2, 16), list.get(), reg);
    list->setCurrentItem(mem);
    list->CreateEditWidget(1);
    QLineEdit* line = Editor(mem, 1);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().remove(' '), "0x2211");
    line->setText("0xbeef");
    list->OkEdit();
    EXPECT_EQ(core.ram[0x80], 0xef);
    EXPECT_EQ(core.ram[0x81], 0xbe);
    {
        QSignalSpy said(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
        Edit(mem, 1, "0x10zz");
        ASSERT_EQ(said.count(), 1);
        EXPECT_TRUE(said.at(0).at(0).toString().contains("'0x10zz'")) << said.at(0).at(0).toString().toStdString();
    }
    EXPECT_EQ(core.ram[0x80], 0xef);

    // Without an engine nothing is editable.
    list->SetDebugEngine(nullptr);
    auto* loose = new ViewItem(engine->FindRegisterWatchElement(3), list.get());
    EXPECT_FALSE(loose->IsColumnEditable(1));
}

TEST_F(ValueDisplayListViewTest, ExpressionRowsAreRenamedAndAnEmptiedOneIsRemoved)
{
    core.ram[0x40] = 5;
    core.ram[0x41] = 9;
    auto* expr = new ViewItem(new EvaluatorWatchElement(iface, "*(QoU8 *)ram:64"), list.get());
    expr->SetFormat(10);
    EXPECT_EQ(expr->RenameColumn(), 0);
    EXPECT_EQ(expr->text(1), "5");
    Edit(expr, 0, "*(QoU8 *)ram:65");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(expr->text(0).toStdString(), "*(QoU8 *)ram:65");
    EXPECT_EQ(expr->text(1), "9");
    // The value column of an expression row is not its edit column.
    EXPECT_FALSE(expr->WriteText(1, "3"));

    // Emptied: the row and its element are gone (the sanitizer sees a leak or a double free).
    Edit(expr, 0, "");
    EXPECT_EQ(list->topLevelItemCount(), 0);
}

TEST_F(ValueDisplayListViewTest, AStopRefreshesTheRowsFromTheCore)
{
    core.regs[1] = 5;
    core.ram[0x40] = 1;
    ViewItem* reg = RegisterRow(1);
    reg->SetFormat(10);
    auto* expr = new ViewItem(new EvaluatorWatchElement(iface, "*(QoU8 *)ram:64"), list.get(), reg);
    expr->SetFormat(10);
    EXPECT_EQ(reg->text(1), "5");
    EXPECT_EQ(expr->text(1), "1");

    core.regs[1] = 6;
    core.ram[0x40] = 2;
    engine->InvalidateTargetCaches();
    list->SlotSimStopped(false); // not a stop
    EXPECT_EQ(expr->text(1), "1");
    list->SlotSimStopped(true);
    EXPECT_EQ(reg->text(1), "6");
    EXPECT_EQ(expr->text(1), "2");
}

TEST_F(ValueDisplayListViewTest, DraggedRowsCarryTheirBlocksInListOrderAndBreakpointsAreTheElements)
{
    ViewItem* reg = RegisterRow(2);
    auto* plain = new ValueDisplayListViewItem(list.get(), reg);
    auto* mem = new ViewItem(new MemoryWatchElement(iface, block, 0x123456789ull, true, 4, 16), list.get(), plain);

    plain->setSelected(true);
    EXPECT_EQ(list->CreateDragData(), nullptr); // rows of the other kind give no drag

    mem->setSelected(true);
    reg->setSelected(true);
    std::unique_ptr<QMimeData> data(list->CreateDragData());
    ASSERT_NE(data, nullptr);
    std::string expected = engine->FindRegisterWatchElement(2)->GetSessionText();
    expected += mem->Element()->GetSessionText();
    EXPECT_EQ(data->text().toStdString(), expected);
    EXPECT_NE(expected.find("4886718345"), std::string::npos) << expected; // 0x123456789 whole

    // Breakpoints of a row are its element's, in the engine's manager.
    ViewItem* low = new ViewItem(new MemoryWatchElement(iface, block, 0x100, true, 2, 16), list.get(), mem);
    EXPECT_TRUE(low->CanHaveBreakpoint());
    BreakpointManager* manager = engine->GetBreakpointManager();
    const uint32_t first = low->SetBreakpoint(manager);
    ASSERT_NE(first, BreakpointManager::kNone);
    EXPECT_EQ(low->BreakpointRows(manager).size(), 2u);
    EXPECT_EQ(low->BreakpointRows(manager).front(), first);
    uint32_t space = 99, size = 0;
    uint64_t address = 0;
    ASSERT_TRUE(low->HasMemoryLocation());
    low->GetMemoryLocation(&space, &address, &size);
    EXPECT_EQ(address, 0x100u);
}

} // namespace
