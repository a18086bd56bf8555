// The extended list view on the offscreen platform: natural sort, search with wrap, in-place
// editing, column widths in a scratch settings folder, tool tips and check rows; and the
// pixmap store the rows take their icons from.
#include "GUI/utils/list_view_ext.h"
#include "GUI/utils/pixmap_manager.h"
#include "GUI/utils/user_settings.h"
#include "debugger_test_support.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeWidgetItemIterator>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Members are built before the constructor body and destroyed after the destructor body. The
// settings therefore exist only while both the scratch folder and the application do. Keep the
// folder and the application as members, so that this order holds for each test.
class ListViewExtTest : public testing::Test
{
protected:
    ListViewExtTest()
    {
        // The folder has to be set before Create runs, so that the settings go to the scratch
        // folder and not to that of the user running the tests. The last argument, 1, overwrites a
        // value already in the environment.
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        UserSettings::Create("Vistrel", true);
    }
    ~ListViewExtTest() override { UserSettings::Destroy(); }

    ScratchDir config;
    TestApplication app{true};
};

// A row whose second column is edited with a line edit that follows the typing.
class EditableRow : public ListViewItemExt
{
public:
    using ListViewItemExt::ListViewItemExt;
    bool IsColumnEditable(int column) const override { return column == 1; }
    int GetEditColumn() const override { return 1; }
    // The line edit gets the cell's text in its constructor, before the signal is connected, so
    // filling it does not count as typing. The view filters its events and thus sees Return, Enter
    // and Escape before the edit does. The cast to ListViewExt holds only because these rows are
    // put in no other kind of tree.
    QWidget* CreateEditor(QWidget* parent, int column) override
    {
        auto* edit = new QLineEdit(item->text(column), parent);
        auto* view = static_cast<ListViewExt*>(item->treeWidget());
        edit->installEventFilter(view);
        // The connection is made by name at run time. A misspelt signature still compiles and only
        // prints a warning; the check in EditsOneCellInPlace that the cell follows the typing
        // would then fail.
        QObject::connect(edit, SIGNAL(textChanged(const QString&)), view, SLOT(SlotEditTextChanged(const QString&)));
        return edit;
    }
};

// Each row is inserted after the one before it, so top-level index i is rows[i] until something
// sorts the list, and tests address rows by that index. The parent widget owns the view, which is
// why callers never delete it.
ListViewExt* MakeList(QWidget* parent, const std::vector<std::pair<QString, QString>>& rows)
{
    auto* view = new ListViewExt(parent, "testList");
    view->setColumnCount(2);
    view->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    QTreeWidgetItem* last = nullptr;
    for (const auto& row : rows) {
        last = new EditableRow(view, last);
        last->setText(0, row.first);
        last->setText(1, row.second);
    }
    return view;
}

// Reads the top-level rows in their present order. Sorting a tree widget moves the items
// themselves, so this shows the result of a sort directly; child rows are not included.
QStringList Column(QTreeWidget* view, int column)
{
    QStringList texts;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        texts << view->topLevelItem(i)->text(column);
    return texts;
}

// No fixture is needed, as the comparison works on plain strings. Runs of digits compare as
// numbers: 9 is below 10, so a9 comes before a10, although character by character it would come
// after. Blanks around the text do not count, so two blanks equal an empty cell, and B sorts
// before a because case is not folded.
TEST(CellOrderTest, NaturalOrderWithEmptyCellsFirst)
{
    struct Row {
        const char* a;
        const char* b;
        int sign;
    };
    const Row rows[] = {
        {"", "a9", -1}, {"a9", "", 1}, {"", "  ", 0}, {"a9", "a10", -1}, {"r2", "r10", -1}, {"r10", "r10", 0},
        {" x1 ", "x1", 0}, {"B", "a", -1}, {"item100", "item20", 1}, {"0x10", "0x9", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        const int got = CompareCellTexts(QString::fromLatin1(row.a), QString::fromLatin1(row.b));
        // Only the sign is part of the contract. The expression reduces any result to -1, 0 or 1;
        // a result of -7, for example, gives 0 - 1 = -1.
        EXPECT_EQ((got > 0) - (got < 0), row.sign);
    }
}

TEST_F(ListViewExtTest, SortsAndSearchesWithWrap)
{
    QWidget window;
    ListViewExt* view = MakeList(&window, {{"a10", "x"}, {"", "y"}, {"a9", "z"}, {"b2", "alpha"}, {"b10", "beta"}});
    view->setSortingEnabled(true);
    view->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(Column(view, 0), (QStringList{"", "a9", "a10", "b2", "b10"}));
    view->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(Column(view, 0), (QStringList{"b10", "b2", "a10", "a9", ""}));
    view->sortByColumn(0, Qt::AscendingOrder);
    // A cell edited after a sort sorts by its new text; another column sorts by its own.
    view->topLevelItem(1)->setText(0, QStringLiteral("c1"));
    view->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(Column(view, 0), (QStringList{"", "a10", "b2", "b10", "c1"}));
    view->sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(Column(view, 1), (QStringList{"alpha", "beta", "x", "y", "z"}));
    // The value z belongs to the row that was renamed to c1, and it is last in this order. Naming
    // that row a9 again restores the five names which the searches below are written for.
    view->topLevelItem(4)->setText(0, QStringLiteral("a9"));
    view->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(Column(view, 0), (QStringList{"", "a9", "a10", "b2", "b10"}));

    FindOptions options;
    options.caseSensitive = false;
    view->setCurrentItem(view->topLevelItem(0));
    struct Row {
        const char* text;
        bool incremental;
        bool wholeWords;
        int searchColumn;
        const char* found; // column 0 of the match, null for none
        const char* message;
    };
    // The cases depend on their order, since each search starts at the row the one before it left
    // current. The list is now empty, a9, a10, b2, b10. The fifth case, for example, starts at b2,
    // finds no a in column 0 of b2 or b10, and reaches a9 only by wrapping, hence its message. A
    // new case in the middle shifts the start of those after it.
    const Row rows[] = {
        {"a", false, false, -1, "a9", ""},           // steps past the current row
        {"a", true, false, -1, "a9", ""},            // typing: the current row again
        {"a", false, false, -1, "a10", ""},
        {"a", false, false, -1, "b2", ""},           // "alpha" in the second column
        {"a", false, false, 0, "a9", "Search passed the end of the list"},
        {"BETA", false, false, 1, "b10", ""},
        {"bet", false, true, 1, nullptr, ""},        // whole cells only
        {"bet", true, true, 1, "b10", ""},           // typing: a cell that begins with it
        {"z", false, false, 0, nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        view->SetSearchColumn(row.searchColumn);
        options.wholeWordMatch = row.wholeWords;
        options.message.clear(); // as the main window does before each search
        const bool found = view->FindText(QString::fromLatin1(row.text), options, row.incremental);
        EXPECT_EQ(found, row.found != nullptr);
        if (row.found) {
            EXPECT_EQ(view->currentItem()->text(0), QString::fromLatin1(row.found));
            EXPECT_EQ(view->selectedItems().size(), 1);
        }
        // A search that finds nothing leaves the message empty, even though it has been through
        // the whole list; the message is expected only with a match found after wrapping.
        EXPECT_EQ(options.message, QString::fromLatin1(row.message));
    }
    // Backwards from a9 there is only the empty row before the top, so the search wraps to the
    // bottom and meets b10 first, not b2. The message is the same in both directions. Case and
    // whole-word settings carry over from the table, whose last row left whole words off.
    options.forward = false;
    view->SetSearchColumn(0);
    view->setCurrentItem(view->topLevelItem(1));
    EXPECT_TRUE(view->FindText(QStringLiteral("b"), options, false));
    EXPECT_EQ(view->currentItem()->text(0), QStringLiteral("b10"));
    EXPECT_EQ(options.message, QStringLiteral("Search passed the end of the list"));

    // Typing in the list searches from the current row and wraps; keys typed together add up.
    view->SetSearchColumn(0);
    view->setCurrentItem(view->topLevelItem(4));
    view->keyboardSearch(QStringLiteral("a"));
    EXPECT_EQ(view->currentItem()->text(0), QStringLiteral("a9"));
    // The second key extends the text to a1. The current row a9 no longer matches it, so the
    // search moves on to a10; had the key started a new text, TypedText would be just 1.
    view->keyboardSearch(QStringLiteral("1"));
    EXPECT_EQ(view->TypedText(), QStringLiteral("a1"));
    EXPECT_EQ(view->currentItem()->text(0), QStringLiteral("a10"));

    // A list without rows has no current row to start from. The stale message is planted to show
    // that FindItem clears it even when there is nothing to search. For ExpandAllItems it is
    // enough that the call returns.
    ListViewExt empty(&window);
    options.message = QStringLiteral("stale");
    EXPECT_EQ(empty.FindItem(QStringLiteral("a"), options, false, true, true), nullptr);
    EXPECT_TRUE(options.message.isEmpty());
    empty.ExpandAllItems();
}

// Opening every row gives what opening them one by one with Qt gives: the same rows open (leaves
// included), the same rows reported opened in the same order, the same places on screen and
// the view scrolled back to the first row. The tree mixes depths, rows already open, a hidden
// branch and a view scrolled away from the top, all laid out before the rows are opened.
TEST_F(ListViewExtTest, ExpandAllItemsOpensEveryRowAsQtRowByRow)
{
    QWidget window;
    window.resize(600, 400);
    // Builds the same tree at a given x, so that two views of equal size lie side by side and
    // their row positions can be compared as they are. Each of the 40 groups has three members,
    // the middle one with two leaves, which makes 6 rows a group and 240 in all. Groups 3, 10, 17,
    // 24, 31 and 38 start open.
    auto build = [&window](int x) {
        auto* view = new ListViewExt(&window, "expandList");
        view->setGeometry(x, 0, 300, 200);
        view->setColumnCount(1);
        for (int g = 0; g < 40; ++g) {
            auto* group = new QTreeWidgetItem(view, {QStringLiteral("g%1").arg(g)});
            for (int m = 0; m < 3; ++m) {
                auto* member = new QTreeWidgetItem(group, {QStringLiteral("g%1.%2").arg(g).arg(m)});
                if (m == 1)
                    for (int l = 0; l < 2; ++l)
                        new QTreeWidgetItem(member, {QStringLiteral("g%1.%2.%3").arg(g).arg(m).arg(l)});
            }
            if (g % 7 == 3)
                group->setExpanded(true);
            if (g == 5)
                group->child(1)->setHidden(true);
        }
        return view;
    };
    ListViewExt* oracle = build(0);
    ListViewExt* view = build(300);
    window.show();
    QApplication::processEvents();
    for (ListViewExt* v : {oracle, view}) {
        v->setCurrentItem(v->topLevelItem(30));
        v->scrollToItem(v->topLevelItem(39));
        QApplication::processEvents();
        // This is a precondition of the test. If the views were not scrolled away from the top
        // here, the later check that the scroll bar is back at 0 would hold without ExpandAllItems
        // doing anything.
        ASSERT_GT(v->verticalScrollBar()->value(), 0);
    }
    // The spies are attached after the trees are built, so the groups opened while building are
    // not among the recorded signals.
    QSignalSpy oracleOpened(oracle, &QTreeWidget::itemExpanded);
    QSignalSpy viewOpened(view, &QTreeWidget::itemExpanded);
    // The iterator visits a parent before its children and includes hidden rows, so this order is
    // the reference for the order of signals expected from ExpandAllItems.
    for (QTreeWidgetItemIterator it(oracle); *it; ++it)
        (*it)->setExpanded(true);
    oracle->scrollToItem(oracle->topLevelItem(0));
    view->ExpandAllItems();
    QApplication::processEvents();

    // Describes each row as one string of name, open mark, hidden mark and position. The two trees
    // hold different item objects, so they can only be compared by such values, and a mismatch
    // then names the row.
    auto rows = [](ListViewExt* v) {
        std::vector<std::string> out;
        for (QTreeWidgetItemIterator it(v); *it; ++it) {
            const QRect r = v->visualItemRect(*it);
            out.push_back(QStringLiteral("%1 %2 %3 %4,%5")
                              .arg((*it)->text(0))
                              .arg((*it)->isExpanded())
                              .arg((*it)->isHidden())
                              .arg(r.x())
                              .arg(r.y())
                              .toStdString());
        }
        return out;
    };
    // Turns the recorded item pointers into row names, keeping their order, because the pointers
    // differ between the two trees.
    auto opened = [](const QSignalSpy& spy) {
        std::vector<std::string> out;
        for (const QList<QVariant>& args : spy)
            out.push_back(args.at(0).value<QTreeWidgetItem*>()->text(0).toStdString());
        return out;
    };
    EXPECT_EQ(rows(view), rows(oracle));
    EXPECT_EQ(opened(viewOpened), opened(oracleOpened));
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(view->verticalScrollBar()->maximum(), oracle->verticalScrollBar()->maximum());
    EXPECT_TRUE(view->topLevelItem(0)->child(0)->isExpanded()); // a leaf is marked open too
    // Group 0 takes up 6 rows once open: itself, three members and two leaves. Group 1 must
    // therefore start 6 row heights below it.
    EXPECT_EQ(view->visualItemRect(view->topLevelItem(1)).y(),
              view->visualItemRect(view->topLevelItem(0)).y() + 6 * view->visualItemRect(view->topLevelItem(0)).height());
}

TEST_F(ListViewExtTest, EditsOneCellInPlace)
{
    QWidget window;
    ListViewExt* view = MakeList(&window, {{"r1", "one"}, {"r2", "two"}});
    window.resize(300, 200);
    view->resize(300, 200);
    window.show();
    QApplication::processEvents();
    QTreeWidgetItem* row = view->topLevelItem(0);
    view->setCurrentItem(row);

    // A click on a cell that cannot be edited opens nothing.
    view->SlotItemClicked(row, 0);
    EXPECT_EQ(view->EditWidget(), nullptr);

    struct Case {
        const char* typed;
        int key;
        const char* result;
    };
    // The cases run on one cell and build on each other. Escape in the second case brings back
    // ONE, the text the first case applied, and not the original one.
    const Case cases[] = {{"ONE", Qt::Key_Return, "ONE"}, {"uno", Qt::Key_Escape, "ONE"}, {"1", Qt::Key_Enter, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        view->SlotItemClicked(row, 1);
        auto* edit = qobject_cast<QLineEdit*>(view->EditWidget());
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(view->itemWidget(row, 1)->objectName(), QStringLiteral("editWidgetBox"));
        edit->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(row->text(1), QString::fromLatin1(c.typed)); // the cell follows the typing
        QTest::keyClick(edit, static_cast<Qt::Key>(c.key));
        EXPECT_EQ(view->EditWidget(), nullptr);
        EXPECT_EQ(row->text(1), QString::fromLatin1(c.result));
        // The view must forget its editor as soon as the key is handled, but the widget in the
        // cell may stay until events have run, so it is looked up only after this call.
        QApplication::processEvents();
        EXPECT_EQ(view->itemWidget(row, 1), nullptr);
    }
    // F2 edits the current row; moving to another row drops the editor unapplied.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F2);
    ASSERT_NE(view->EditWidget(), nullptr);
    qobject_cast<QLineEdit*>(view->EditWidget())->setText(QStringLiteral("moved"));
    view->setCurrentItem(view->topLevelItem(1));
    EXPECT_EQ(view->EditWidget(), nullptr);

    // With editing off nothing opens and check rows cannot be toggled.
    auto* check = new CheckListItemExt(view, view->topLevelItem(1), QStringLiteral("check"));
    // The count is never reset, so each expected number below is a running total. Setting the
    // state from code reports a change just as a click does: 1 for the first set, 2 for the click,
    // 3 for setting it again.
    QSignalSpy toggled(view, SIGNAL(SignalCheckListItemStateChanged(QTreeWidgetItem*, bool)));
    check->setCheckState(0, Qt::Checked);
    EXPECT_EQ(toggled.count(), 1);
    // A click on the check box toggles it while editing is on ...
    const QRect cell = view->visualItemRect(check);
    // Item views take mouse events on their viewport, and visualItemRect gives viewport
    // coordinates, so the point can be used unchanged. Ten pixels from the left edge is meant to
    // fall on the check box and not on the text.
    const QPoint box(cell.left() + 10, cell.center().y());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(check->checkState(0), Qt::Unchecked);
    EXPECT_EQ(toggled.count(), 2);
    check->setCheckState(0, Qt::Checked);
    EXPECT_EQ(toggled.count(), 3);
    // ... and changes nothing while it is off, when the program can still set it.
    view->SetEditEnabled(false, true);
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::NoSelection);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(check->checkState(0), Qt::Checked);
    EXPECT_EQ(toggled.count(), 3);
    check->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(toggled.count(), 4);
    view->SetEditEnabled(true, true);
    EXPECT_TRUE(check->flags() & Qt::ItemIsUserCheckable);
    view->SetEditEnabled(false, true);
    view->setCurrentItem(row);
    // The same call opened an editor in the loop above, so it is the switch, not the column, that
    // keeps the cell closed here.
    view->SlotItemClicked(row, 1);
    EXPECT_EQ(view->EditWidget(), nullptr);
}

TEST_F(ListViewExtTest, KeepsColumnWidths)
{
    QWidget window;
    ListViewExt* view = MakeList(&window, {});
    // A stretched last column takes whatever width is left over, so the width read back for column
    // 1 would not be the one that was set.
    view->header()->setStretchLastSection(false);
    view->setColumnWidth(0, 50);
    view->setColumnWidth(1, 60);
    struct Row {
        QStringList stored;
        int width0, width1;
    };
    // Widths carry over from case to case, starting at 50 and 60. Entries that are not positive
    // numbers leave a column as it was, so the second and third cases still show 120 and 80. A
    // short list leaves the remaining columns alone: 70 changes column 0, and column 1 keeps the
    // 44 of the case before.
    const Row rows[] = {
        {{"120", "80"}, 120, 80},
        {{"0", "-5"}, 120, 80},
        {{"abc", " 7x"}, 120, 80},
        {{"33", "44", "55", "66"}, 33, 44}, // longer than the column count
        {{"70"}, 70, 44},
    };
    for (const Row& row : rows) {
        UserSettings::WriteStringList(QStringLiteral("/TestDlg/ColumnWidths"), row.stored);
        view->RestoreColumnWidths("/TestDlg/ColumnWidths");
        EXPECT_EQ(view->columnWidth(0), row.width0) << row.stored.join(',').toStdString();
        EXPECT_EQ(view->columnWidth(1), row.width1) << row.stored.join(',').toStdString();
    }
    view->setColumnWidth(1, 91);
    view->SaveColumnWidths("/TestDlg/ColumnWidths");
    // Dropping the settings and creating them again makes the value below come from disk and not
    // from memory. The new settings are also the ones the fixture's destructor destroys.
    UserSettings::Destroy();
    // Read back from the file the settings wrote.
    UserSettings::Create("Vistrel", true);
    QStringList stored;
    UserSettings::ReadStringList(QStringLiteral("/TestDlg/ColumnWidths"), stored, false);
    EXPECT_EQ(stored, (QStringList{"70", "91"}));
}

TEST_F(ListViewExtTest, RowTipsAndColours)
{
    QWidget window;
    ListViewExt* view = MakeList(&window, {{"pc", "0x<10>"}});
    // The part is a base class beside the tree item and not derived from it, so only a dynamic
    // cast gets from one to the other. It gives null for a row without a part.
    auto* part = dynamic_cast<ListViewItemExtBase*>(view->topLevelItem(0));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetToolTipText(),
              QStringLiteral("<TABLE><TR><TD><b>Name:</b></TD><TD>pc</TD></TR>"
                             "<TR><TD><b>Value:</b></TD><TD>0x&lt;10&gt;</TD></TR></TABLE>"));
    // The second colour is lighter on dark rows and darker on light ones.
    view->SetBgColors(QColor(20, 20, 20), SecondBgColor(QColor(20, 20, 20)));
    EXPECT_GT(view->BgColor2().value(), view->BgColor1().value());
    EXPECT_EQ(part->bgColor2, view->BgColor2());
    // Swapping must reach three places: the view's own two colours, the copies held in each row's
    // part, and the palette's alternate base, which follows the second colour.
    view->SwapBgColors();
    EXPECT_EQ(part->bgColor1, SecondBgColor(QColor(20, 20, 20)));
    EXPECT_EQ(view->BgColor1(), SecondBgColor(QColor(20, 20, 20)));
    EXPECT_EQ(view->BgColor2(), QColor(20, 20, 20));
    EXPECT_EQ(part->bgColor2, QColor(20, 20, 20));
    EXPECT_EQ(view->palette().color(QPalette::AlternateBase), QColor(20, 20, 20));
    EXPECT_LT(SecondBgColor(QColor(250, 250, 250)).value(), 250);
    view->SetVerLinePenStyle(Qt::SolidLine);
    EXPECT_EQ(part->GetVerLinePenStyle(), Qt::SolidLine);
}

// A row whose part lies further from its tree item than a plain row's, painted in its own colour.
struct Padding {
    virtual ~Padding() = default;
    char bytes[40] = {};
};
// The padding sits between the tree item and the part, so the distance from one to the other is at
// least 40 bytes more than without it. Code that measured this distance on one kind of row and
// applied it to another would miss the part here.
class PaddedRow : public QTreeWidgetItem, public Padding, public ListViewItemExtBase
{
public:
    // Bases are built in the order of the class head, so the tree item is complete when the part
    // receives its pointer. It also means the item enters the view before its part exists; a
    // dynamic cast to the part during that insertion gives null.
    PaddedRow(QTreeWidget* view, QTreeWidgetItem* after) : QTreeWidgetItem(view, after), ListViewItemExtBase(this) {}
    explicit PaddedRow(QTreeWidgetItem* parent) : QTreeWidgetItem(parent), ListViewItemExtBase(this) {}
    QColor GetBgColor(int, const QColor&) override { return kColour; }
    static inline const QColor kColour{200, 30, 40};
};

// Rows of several kinds in one list, interleaved (children too, and a plain tree item without a
// part): a colour change reaches the part of every row, and each row is painted by its own part.
TEST_F(ListViewExtTest, RowsOfMixedKindsEachGetTheirOwnColours)
{
    QWidget window;
    auto* view = new ListViewExt(&window, "mixedList");
    view->setColumnCount(2);
    view->setUniformRowHeights(true);
    std::vector<QTreeWidgetItem*> rows;
    // Two rows of each kind alternate, so that neighbouring rows always differ in kind. Rows 3 and
    // 7 are plain tree items; the other six have a part, and with the padded child added below
    // that makes the 7 parts counted later.
    for (int i = 0; i < 8; ++i) {
        QTreeWidgetItem* after = rows.empty() ? nullptr : rows.back();
        QTreeWidgetItem* row = i % 4 == 0   ? static_cast<QTreeWidgetItem*>(new EditableRow(view, after))
                               : i % 4 == 1 ? static_cast<QTreeWidgetItem*>(new PaddedRow(view, after))
                               : i % 4 == 2 ? static_cast<QTreeWidgetItem*>(new CheckListItemExt(view, after, "check"))
                                            : new QTreeWidgetItem(view, after);
        row->setText(1, QString::number(i));
        rows.push_back(row);
    }
    auto* child = new PaddedRow(rows[0]);
    child->setText(1, "child");
    rows[0]->setExpanded(true);
    // Keeps a null entry for each row without a part, so callers have to test every pointer before
    // using it.
    auto parts = [&] {
        std::vector<ListViewItemExtBase*> out;
        for (QTreeWidgetItemIterator it(view); *it; ++it)
            out.push_back(dynamic_cast<ListViewItemExtBase*>(*it));
        return out;
    };
    const QColor first(10, 120, 10), second(240, 240, 100);
    view->SetBgColors(first, second);
    for (ListViewItemExtBase* part : parts())
        if (part) {
            EXPECT_EQ(part->bgColor1, first);
            EXPECT_EQ(part->bgColor2, second);
        }
    view->SwapBgColors();
    size_t reached = 0;
    for (ListViewItemExtBase* part : parts())
        if (part) {
            ++reached;
            EXPECT_EQ(part->bgColor1, second);
            EXPECT_EQ(part->bgColor2, first);
        }
    EXPECT_EQ(reached, 7u);

    window.resize(300, 400);
    view->resize(300, 400);
    window.show();
    const QImage image = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    for (QTreeWidgetItemIterator it(view); *it; ++it) {
        const QRect rect = view->visualItemRect(*it);
        ASSERT_TRUE(rect.isValid());
        // The sample is taken 6 pixels inside the right edge, away from the short text at the left
        // of the cell. Positions are in logical pixels while the image is in device pixels, hence
        // the factor: at a ratio of 2, y = 10 is read at 20.
        const QColor shown = image.pixel(int((view->viewport()->width() - 6) * ratio), int(rect.center().y() * ratio));
        if (dynamic_cast<PaddedRow*>(*it))
            EXPECT_EQ(shown, PaddedRow::kColour) << (*it)->text(1).toStdString();
        else if (dynamic_cast<ListViewItemExtBase*>(*it)) {
            // Either colour is accepted, as the check is about which part paints the row and not
            // about the alternation. Rows without a part are only required to have a valid
            // rectangle.
            EXPECT_TRUE(shown == first || shown == second) << (*it)->text(1).toStdString();
        }
    }
}

// Pixmaps need a running GUI application, which the fixture supplies. Most checks compare pointers
// and not images: the store has to hand out the same stored object for the same request.
TEST_F(ListViewExtTest, PixmapStore)
{
    EXPECT_EQ(PixmapManager::GetDockAreaPixmap(0), nullptr);
    EXPECT_EQ(PixmapManager::GetDockAreaPixmap(6), nullptr);
    for (int area = 1; area <= 5; ++area)
        EXPECT_EQ(PixmapManager::GetDockAreaPixmap(area)->size(), QSize(16, 16));
    EXPECT_NE(PixmapManager::GetSplitterPixmap(0), PixmapManager::GetSplitterPixmap(1));
    EXPECT_EQ(PixmapManager::GetPixmap(1, 1)->size(), QSize(16, 14));
    // An enabled disc under no arrow is red at its centre; the green arrow lies over it.
    EXPECT_EQ(PixmapManager::GetPixmap(0, 1)->toImage().pixelColor(7, 6), QColor(0xC0, 0x00, 0x40));
    EXPECT_EQ(PixmapManager::GetPixmap(1, 1)->toImage().pixelColor(7, 6), QColor(0x23, 0xBC, 0x0F));
    EXPECT_EQ(PixmapManager::GetMarkerPixmap(false, false, true, false), PixmapManager::GetPixmap(0, 1));
    EXPECT_EQ(PixmapManager::GetMarkerPixmap(true, true, false, false), PixmapManager::GetPixmap(0, 2));

    static const char* const broken[] = {"not an image"};
    EXPECT_EQ(PixmapManager::GetNamedPixmap(QStringLiteral("Broken_xpm"), broken), nullptr);
    // With null data the call is a lookup by name. It gives null here because the failed load just
    // before must not leave an entry under that name.
    EXPECT_EQ(PixmapManager::GetNamedPixmap(QStringLiteral("Broken_xpm"), nullptr), nullptr);
    // The header string gives width 4, height 2, one colour and one character per pixel.
    static const char* const square[] = {"4 2 1 1", "a c #0000FF", "aaaa", "aaaa"};
    const QPixmap* blue = PixmapManager::GetNamedPixmap(QStringLiteral("Square_xpm"), square);
    ASSERT_NE(blue, nullptr);
    EXPECT_EQ(PixmapManager::GetNamedPixmap(QStringLiteral("Square_xpm"), nullptr), blue);

    // Unregistered names give the bare mark; registered ones a cached composite.
    EXPECT_EQ(PixmapManager::GetNamedMarkerPixmap(QStringLiteral("Nothing_xpm"), true, false, true, false),
              PixmapManager::GetMarkerPixmap(true, false, true, false));
    const QPixmap* composite = PixmapManager::GetNamedMarkerPixmap(QStringLiteral("Square_xpm"), true, false, true, false);
    ASSERT_NE(composite, nullptr);
    // The mark is placed to the right of the named pixmap and adds 16 to its width of 4. The
    // height stays that of the named pixmap, 2, although a mark is 14 high.
    EXPECT_EQ(composite->size(), QSize(4 + 16, 2));
    EXPECT_EQ(composite->toImage().pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(PixmapManager::GetNamedMarkerPixmap(QStringLiteral("Square_xpm"), true, false, true, false), composite);
    // Changing a single flag must give another object, so the cache has to tell composites apart
    // by the flags as well as by the name.
    EXPECT_NE(PixmapManager::GetNamedMarkerPixmap(QStringLiteral("Square_xpm"), true, false, true, true), composite);

    // Rows show the pixmap named for their column.
    QWidget window;
    ListViewExt* view = MakeList(&window, {{"r", "v"}});
    auto* part = dynamic_cast<ListViewItemExtBase*>(view->topLevelItem(0));
    // The name is written straight into the part, with no call to refresh the row; the icon must
    // be found when it is next asked for. Column 0 has no name and so keeps a null icon.
    part->columnPixmapNames[1] = QStringLiteral("Square_xpm");
    EXPECT_FALSE(view->topLevelItem(0)->icon(1).isNull());
    EXPECT_TRUE(view->topLevelItem(0)->icon(0).isNull());
}

} // namespace
