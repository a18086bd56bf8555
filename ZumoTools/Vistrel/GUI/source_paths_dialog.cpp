/*
 * Edits an ordered list of path replacements, each a debug path paired with an actual path.
 * SourcePathsDlgUI builds the widgets and connects their signals, and SourcePathsDlg supplies the
 * working slots. While the dialog is open the rows of listView are the data: adding, applying,
 * moving and removing change rows, and accept() alone writes them back to list. The tree of known
 * debug paths feeds the debug path edit, which completes typed text from it. previousDebugText
 * links these steps: it holds the last text seen, so that deleting is not answered with a new
 * completion.
 */
#include "ZumoTools/Vistrel/GUI/source_paths_dialog.h"

#include "GUI/utils/file_dialog_ex.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/list_view_ext.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

// Makes both paths agree on the trailing slash, following the debug path, so that swapping one
// prefix for the other neither loses nor doubles a separator. For example "/build/" with
// "/home/src" gives "/home/src/", while "/build" with "/home/src//" gives "/home/src".
SourcePathReplacement NormalSourcePathReplacement(const QString& debugPath, const QString& actualPath)
{
    QString debug = debugPath.trimmed(), actual = actualPath.trimmed();
    // Gives the current directory the slash form, the same text FillTree shows for a relative
    // root. "." with "src" thus ends as "./" with "src/".
    if (debug == ".")
        debug = "./";
    if (debug.endsWith('/')) {
        if (!actual.endsWith('/'))
            actual += '/';
    } else {
        // Strips every trailing slash, so an actual path of "/" becomes empty here.
        while (actual.endsWith('/'))
            actual.chop(1);
    }
    return {debug, actual};
}

SourcePathsDlgUI::SourcePathsDlgUI(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name && *name ? name : "SourcePathsDlgUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* outer = new QVBoxLayout(this);
    auto* label3 = new QLabel(this);
    label3->setObjectName("textLabel3");
    outer->addWidget(label3);
    listView = new ListViewExt(this, "listView");
    label3->setBuddy(listView);
    outer->addWidget(listView);
    auto* moves = new QHBoxLayout;
    // Creates a button with its object name alone; languageChange() fills in the text later.
    auto button = [](const char* objectName, QWidget* parentWidget) {
        auto* b = new QPushButton(parentWidget);
        b->setObjectName(objectName);
        return b;
    };
    buttonUp = button("buttonUp", this);
    buttonDown = button("buttonDown", this);
    buttonRemove = button("buttonRemove", this);
    moves->addWidget(buttonUp);
    moves->addWidget(buttonDown);
    moves->addStretch();
    moves->addWidget(buttonRemove);
    outer->addLayout(moves);
    auto* group = new QGroupBox(this);
    group->setObjectName("groupBox1");
    auto* grid = new QGridLayout(group);
    auto* label1 = new QLabel(group);
    label1->setObjectName("textLabel1");
    debugPathEdit = new QLineEdit(group);
    debugPathEdit->setObjectName("debugPathEdit");
    label1->setBuddy(debugPathEdit);
    buttonApply = button("buttonApply", group);
    grid->addWidget(label1, 0, 0);
    grid->addWidget(debugPathEdit, 0, 1);
    grid->addWidget(buttonApply, 0, 2);
    auto* label2 = new QLabel(group);
    label2->setObjectName("textLabel2");
    treeView = new ListViewExt(group, "treeView");
    label2->setBuddy(treeView);
    buttonAdd = button("buttonAdd", group);
    // The label and the tree span grid rows 1 and 2, which is why the actual path starts at row 3.
    grid->addWidget(label2, 1, 0, 2, 1);
    grid->addWidget(treeView, 1, 1, 2, 1);
    grid->addWidget(buttonAdd, 1, 2);
    auto* label22 = new QLabel(group);
    label22->setObjectName("textLabel2_2");
    actualPathEdit = new QLineEdit(group);
    actualPathEdit->setObjectName("actualPathEdit");
    label22->setBuddy(actualPathEdit);
    buttonBrowse = button("buttonBrowse", group);
    grid->addWidget(label22, 3, 0);
    grid->addWidget(actualPathEdit, 3, 1);
    grid->addWidget(buttonBrowse, 3, 2);
    errLabel = new QLabel(group);
    errLabel->setObjectName("errLabel");
    errLabel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    grid->addWidget(errLabel, 4, 0, 1, 3);
    outer->addWidget(group);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    buttonOk = button("buttonOk", this);
    buttonOk->setDefault(true);
    buttonCancel = button("buttonCancel", this);
    bottom->addWidget(buttonOk);
    bottom->addWidget(buttonCancel);
    outer->addLayout(bottom);
    // Must come after the labels and the group box exist, because it looks them up by name, and
    // before the resize, because the minimum size depends on the texts.
    languageChange();
    resize(QSize(731, 641).expandedTo(minimumSizeHint()));
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(buttonAdd, &QPushButton::clicked, this, [this] { SlotAdd(); });
    connect(buttonDown, &QPushButton::clicked, this, [this] { SlotDown(); });
    connect(buttonRemove, &QPushButton::clicked, this, [this] { SlotRemove(); });
    connect(buttonUp, &QPushButton::clicked, this, [this] { SlotUp(); });
    connect(buttonBrowse, &QPushButton::clicked, this, [this] { SlotBrowseForActualDir(); });
    connect(debugPathEdit, &QLineEdit::textChanged, this, [this](const QString& t) { SlotDebugPathChanged(t); });
    connect(actualPathEdit, &QLineEdit::textChanged, this, [this](const QString& t) { SlotActualPathChanged(t); });
    connect(buttonApply, &QPushButton::clicked, this, [this] { SlotApplyChanges(); });
    // Each call puts the second widget right after the first, so the calls have to run as a chain
    // in the wanted order.
    setTabOrder(buttonUp, buttonDown);
    setTabOrder(buttonDown, buttonRemove);
    setTabOrder(buttonRemove, debugPathEdit);
    setTabOrder(debugPathEdit, actualPathEdit);
    setTabOrder(actualPathEdit, buttonBrowse);
    setTabOrder(buttonBrowse, buttonApply);
    setTabOrder(buttonApply, buttonAdd);
    setTabOrder(buttonAdd, buttonOk);
    setTabOrder(buttonOk, buttonCancel);
}

// Sets all visible texts, finding the labels and the group box by object name. The results are
// used without a null test, so a name changed in the constructor must be changed here too.
void SourcePathsDlgUI::languageChange()
{
    // Hides QObject::tr on purpose of this function: lookups use the context "SourcePathsDlgUI"
    // whatever the class of the object is.
    auto tr = [](const char* t) { return QApplication::translate("SourcePathsDlgUI", t); };
    setWindowTitle(tr("Source Path Replacements"));
    findChild<QLabel*>("textLabel3")->setText(tr("&Source path replacements:"));
    const struct {
        QPushButton* b;
        const char *text, *tip, *whatsThis;
    } buttons[] = {
        {buttonUp, "Move &Up", "Move up", "Move selected source path replacement up"},
        {buttonDown, "Move Do&wn", "Move down", "Move selected source path replacement down"},
        {buttonRemove, "&Remove Entry", "Delete selected source path replacement",
         "Delete selected source path replacement"},
        {buttonBrowse, "&Browse...", "Browse for directory", "Browse for actual directory"},
        {buttonAdd, "Insert as &New Entry", "Add source path replacement", "Add source path replacement"},
        {buttonApply, "&Apply Changes", "Apply changes to selected entry", "Apply changes to selected entry"},
        {buttonOk, "&OK", "", ""},
        {buttonCancel, "&Cancel", "", ""},
    };
    for (const auto& b : buttons) {
        b.b->setText(tr(b.text));
        b.b->setToolTip(tr(b.tip));
        b.b->setWhatsThis(tr(b.whatsThis));
    }
    findChild<QGroupBox*>("groupBox1")->setTitle(tr("Edit source path replacement entry"));
    findChild<QLabel*>("textLabel1")->setText(tr("&Debug path:"));
    findChild<QLabel*>("textLabel2")->setText(tr("Debug\n&info \npaths:"));
    findChild<QLabel*>("textLabel2_2")->setText(tr("Actual &path:"));
}

// The slots of this base class just log a warning; SourcePathsDlg defines the ones that do the
// work.
void SourcePathsDlgUI::SlotAdd() { qWarning("SourcePathsDlgUI::SlotAdd(): Not implemented yet"); }
void SourcePathsDlgUI::SlotRemove() { qWarning("SourcePathsDlgUI::SlotRemove(): Not implemented yet"); }
void SourcePathsDlgUI::SlotUp() { qWarning("SourcePathsDlgUI::SlotUp(): Not implemented yet"); }
void SourcePathsDlgUI::SlotDown() { qWarning("SourcePathsDlgUI::SlotDown(): Not implemented yet"); }
void SourcePathsDlgUI::SlotBrowseForActualDir()
{
    qWarning("SourcePathsDlgUI::SlotBrowseForActualDir(): Not implemented yet");
}
void SourcePathsDlgUI::SlotDebugPathChanged(const QString&)
{
    qWarning("SourcePathsDlgUI::SlotDebugPathChanged(const QString&): Not implemented yet");
}
void SourcePathsDlgUI::SlotActualPathChanged(const QString&)
{
    qWarning("SourcePathsDlgUI::SlotActualPathChanged(const QString&): Not implemented yet");
}
void SourcePathsDlgUI::SlotApplyChanges() { qWarning("SourcePathsDlgUI::SlotApplyChanges(): Not implemented yet"); }

// Works on a copy of the given list, so the caller's vector is never changed. The map is kept as a
// pointer and may be null, which leaves the tree empty.
SourcePathsDlg::SourcePathsDlg(const std::vector<SourcePathReplacement>& l, const QMap<QString, int32_t>* t,
                               QWidget* parent, bool modal, Qt::WindowFlags flags)
    : SourcePathsDlgUI(parent, "SourcePathsDlg", modal, flags), list(l), tree(t)
{
    new GeometrySettingsSaver(this, "SourcePathsDlg");
    listView->setColumnCount(2);
    listView->setHeaderLabels({"Debug Path", "Actual Path"});
    listView->setAllColumnsShowFocus(true);
    listView->header()->setStretchLastSection(true);
    listView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Row order is the order of the replacements, so the view must not sort them.
    listView->setSortingEnabled(false);
    listView->setRootIsDecorated(false);
    listView->RestoreColumnWidths("/SourcePathsDlg/ColumnWidths");
    QTreeWidgetItem* last = nullptr;
    for (const SourcePathReplacement& r : list) {
        // Passing the previous row as predecessor keeps the rows in list order.
        auto* row = new ListViewItemExt(listView, last);
        row->setText(0, r.first);
        row->setText(1, r.second);
        last = row;
    }
    treeView->setColumnCount(2);
    treeView->setHeaderLabels({"Debug Path", ""});
    // Column 0 shows just the last part of a path. The hidden column 1 holds the full prefix,
    // which completion and tree selection read.
    treeView->setColumnHidden(1, true);
    treeView->setHeaderHidden(true);
    treeView->setAllColumnsShowFocus(true);
    treeView->setSelectionMode(QAbstractItemView::SingleSelection);
    treeView->header()->setStretchLastSection(true);
    treeView->setRootIsDecorated(true);
    treeView->setSortingEnabled(false);
    treeView->SetSearchColumn(1);
    // Filled before the signals are connected, so building the tree cannot write into the debug
    // path edit.
    FillTree();
    connect(listView, &QTreeWidget::itemSelectionChanged, this, &SourcePathsDlg::SlotSelectionChanged);
    connect(treeView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) { SlotTreeViewSelectionChanged(item); });
    connect(treeView, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { SlotTreeViewItemClicked(item); });
    if (list.empty())
        debugPathEdit->setFocus();
    else
        listView->setFocus();
    // Nothing has emitted a selection change yet, so the buttons and edits get their first state
    // by hand.
    SlotSelectionChanged();
}

// Rebuilds the tree from the map, whose key is a full prefix and whose value is its depth. With
// "/" at 0, "/a/" at 1, "/a/b/" at 2 and "/c/" at 1, "b/" goes under "a/", then "c/" goes under
// "/". This relies on key order putting a parent before its children.
void SourcePathsDlg::FillTree()
{
    treeView->clear();
    if (!tree)
        return;
    // The map is walked in its order; a deeper entry goes under the last item of the level above.
    std::vector<QTreeWidgetItem*> levels; // the last item of each depth
    for (auto it = tree->cbegin(); it != tree->cend(); ++it) {
        const QString& prefix = it.key();
        // A negative depth counts as a root.
        const int depth = std::max(0, it.value());
        QString part;
        if (depth == 0) {
            part = prefix.startsWith('/') ? "/" : "./";
        } else {
            // Skipping empty parts lets "/a/b/" yield "b" rather than the empty text after its
            // last slash.
            const QStringList parts = prefix.split('/', Qt::SkipEmptyParts);
            part = (parts.isEmpty() ? QString() : parts.last()) + "/";
        }
        // Shrinking drops the items of deeper or equal levels, which belong to a finished branch.
        // Growing fills the gap with null: depth 3 after a lone depth 1 finds a null parent and is
        // skipped, and so are the entries below it.
        levels.resize(static_cast<size_t>(depth));
        QTreeWidgetItem* parentItem = depth > 0 ? levels[static_cast<size_t>(depth - 1)] : nullptr;
        QTreeWidgetItem* item;
        // For a parent without children the index is -1 and child() returns null, so the new item
        // has no predecessor.
        if (parentItem)
            item = new ListViewItemExt(parentItem, parentItem->child(parentItem->childCount() - 1));
        else if (depth == 0)
            item = new ListViewItemExt(treeView, treeView->topLevelItem(treeView->topLevelItemCount() - 1));
        else
            continue; // a prefix without its parent in the map
        item->setText(0, part);
        item->setText(1, prefix);
        levels.push_back(item);
    }
}

// Returns null when no row is selected. Single selection mode guarantees at most one, so the front
// is the whole answer.
QTreeWidgetItem* SourcePathsDlg::SelectedEntry() const
{
    const QList<QTreeWidgetItem*> selected = listView->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

// Shared by insert and apply: validates both edits, normalises the pair, then inserts a row or
// rewrites the selected one. Failed checks leave a message and change no row.
void SourcePathsDlg::AddOrApplyEntry(bool add)
{
    const QString debug = debugPathEdit->text().trimmed();
    previousDebugText = debug;
    const QString actual = actualPathEdit->text().trimmed();
    if (debug.isEmpty()) {
        errLabel->setText("ERROR: debug path cannot be empty");
        return;
    }
    if (actual.isEmpty()) {
        errLabel->setText("ERROR: actual path cannot be empty");
        return;
    }
    const SourcePathReplacement entry = NormalSourcePathReplacement(debug, actual);
    // A pair already listed is dropped without a message. The comparison uses the normalised form,
    // so "/b/" with "/h" matches a row "/b/" with "/h/". The same debug path with another actual
    // path is allowed.
    for (int i = 0; i < listView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = listView->topLevelItem(i);
        if (row->text(0) == entry.first && row->text(1) == entry.second)
            return;
    }
    QTreeWidgetItem* selected = SelectedEntry();
    if (add) {
        // Read before the new row exists, so that the row cannot shift the index. The new entry
        // takes the place of the selected one and pushes it down; without a selection it goes to
        // the top.
        const int at = selected ? listView->indexOfTopLevelItem(selected) : 0;
        auto* row = new ListViewItemExt(listView, nullptr);
        row->setText(0, entry.first);
        row->setText(1, entry.second);
        // Keeps SlotSelectionChanged from running on the half-finished move and overwriting the
        // edits.
        const QSignalBlocker block(listView);
        // Taking an item out hands it to the caller, and inserting gives it back to the list, so
        // the two calls belong together.
        listView->takeTopLevelItem(listView->indexOfTopLevelItem(row));
        listView->insertTopLevelItem(at, row);
        listView->clearSelection();
        row->setSelected(true);
        listView->setCurrentItem(row);
    } else if (selected) {
        selected->setText(0, entry.first);
        selected->setText(1, entry.second);
    }
    debugPathEdit->setFocus();
}

void SourcePathsDlg::SlotAdd()
{
    AddOrApplyEntry(true);
}

void SourcePathsDlg::SlotApplyChanges()
{
    // Without this test an apply with no selection could still report an empty path.
    if (SelectedEntry())
        AddOrApplyEntry(false);
}

void SourcePathsDlg::SlotRemove()
{
    // Deleting an item also removes it from its list, and deleting null does nothing. The refresh
    // below then works from the reduced row count.
    delete SelectedEntry();
    listView->setFocus();
    SlotSelectionChanged();
}

// Moves the selected row by one place, with offset -1 or 1, and does nothing at either end: with
// three rows, index 2 plus 1 gives 3 and returns.
void SourcePathsDlg::SwapWith(int offset)
{
    QTreeWidgetItem* row = SelectedEntry();
    if (!row)
        return;
    const int at = listView->indexOfTopLevelItem(row);
    const int to = at + offset;
    if (to < 0 || to >= listView->topLevelItemCount())
        return;
    const QSignalBlocker block(listView);
    // The target index stays right after the removal in both directions. In A B C D, taking B and
    // inserting at 2 gives A C B D; taking C and inserting at 1 gives the same. Removal loses the
    // selection, so it is set again.
    listView->takeTopLevelItem(at);
    listView->insertTopLevelItem(to, row);
    row->setSelected(true);
    listView->setCurrentItem(row);
    listView->setFocus();
}

void SourcePathsDlg::SlotUp()
{
    SwapWith(-1);
    // SwapWith blocks the list's signals until it returns, so the button states are refreshed
    // here.
    SlotSelectionChanged();
}

void SourcePathsDlg::SlotDown()
{
    SwapWith(1);
    SlotSelectionChanged();
}

// Completes the typed debug path from the tree and marks the added part, so that the next key
// replaces it.
void SourcePathsDlg::SlotDebugPathChanged(const QString& text)
{
    if (!debugPathEdit->isEnabled())
        return;
    const QString t = text.trimmed();
    // Text that is a shorter beginning of the previous text counts as a deletion: going from
    // "/usr/" to "/us" must not bring the removed end back.
    if (!t.isEmpty() && (t.length() >= previousDebugText.length() || !previousDebugText.startsWith(t))) {
        QTreeWidgetItem* hit = nullptr;
        {
            // Otherwise making the hit current would run SlotTreeViewSelectionChanged, which sets
            // the edit's text itself and would disturb the completion.
            const QSignalBlocker block(treeView);
            // The walk visits a parent before its children and stops at the first match, so the
            // shallowest fitting prefix of a branch wins.
            for (QTreeWidgetItemIterator it(treeView); *it && !hit; ++it)
                if ((*it)->text(1).startsWith(t))
                    hit = *it;
            if (hit) {
                treeView->setCurrentItem(hit);
                hit->setSelected(true);
                treeView->scrollToItem(hit);
            }
        }
        // setText below would otherwise call this slot again.
        const QSignalBlocker block(debugPathEdit);
        if (hit) {
            hit->setExpanded(true);
            const QString prefix = hit->text(1);
            // Typing "/us" with a hit "/usr/" sets the edit to "/usr/" and selects 2 characters
            // from position 3, the "r/".
            if (prefix.length() > t.length()) {
                debugPathEdit->setText(prefix);
                debugPathEdit->setSelection(t.length(), prefix.length() - t.length());
            } else {
                debugPathEdit->deselect();
            }
        } else {
            debugPathEdit->deselect();
        }
    }
    // Stores the text after completion, not the typed text, so that deleting the marked part is
    // recognised as a deletion next time.
    previousDebugText = debugPathEdit->text();
    if (!previousDebugText.isEmpty())
        errLabel->clear();
}

void SourcePathsDlg::SlotActualPathChanged(const QString& text)
{
    if (!text.trimmed().isEmpty())
        errLabel->clear();
}

void SourcePathsDlg::SlotBrowseForActualDir()
{
    QString caption = "Find replacement for path";
    if (!debugPathEdit->text().isEmpty())
        caption += " '" + debugPathEdit->text() + "'";
    const QString chosen = FileDialogEx::BrowseForDirectory(caption, actualPathEdit->text(), this, "SourceFileDialog")
                               .trimmed();
    // An empty result leaves the actual path as it was.
    if (!chosen.isEmpty())
        actualPathEdit->setText(chosen);
}

void SourcePathsDlg::SlotTreeViewSelectionChanged(QTreeWidgetItem* item)
{
    // The item is null when the tree has no current item. Setting the text runs
    // SlotDebugPathChanged, which can find this prefix in the tree and expand it.
    if (item)
        debugPathEdit->setText(item->text(1));
    errLabel->clear();
}

// Clicking the item that is already current emits no change of current item, so the click copies
// its path again, for instance after the user edited the text.
void SourcePathsDlg::SlotTreeViewItemClicked(QTreeWidgetItem* item)
{
    SlotTreeViewSelectionChanged(item);
}

// Brings buttons and edits in line with the selected row. Code that moves or removes rows calls it
// directly when it cannot rely on the list's signal.
void SourcePathsDlg::SlotSelectionChanged()
{
    QTreeWidgetItem* row = SelectedEntry();
    const int at = row ? listView->indexOfTopLevelItem(row) : -1;
    buttonRemove->setEnabled(row != nullptr);
    buttonApply->setEnabled(row != nullptr);
    // The first row cannot go up and the last cannot go down; a single row has both buttons off.
    buttonUp->setEnabled(row && at > 0);
    buttonDown->setEnabled(row && at + 1 < listView->topLevelItemCount());
    // Loading a row must not start a completion, which could lengthen the stored path. Because the
    // slot is blocked, previousDebugText is set by hand at the end. The actual path edit stays
    // unblocked, so a filled one also clears the error.
    const QSignalBlocker block(debugPathEdit);
    debugPathEdit->setText(row ? row->text(0) : QString());
    actualPathEdit->setText(row ? row->text(1) : QString());
    previousDebugText = debugPathEdit->text();
}

// Rebuilds list from the rows before the base class closes the dialog, so the result is ready for
// whoever reacts to acceptance.
void SourcePathsDlg::accept()
{
    list.clear();
    for (int i = 0; i < listView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = listView->topLevelItem(i);
        // Rows loaded by the constructor have not been normalised yet, so two spellings may become
        // equal here. The first one stays, in its place.
        const SourcePathReplacement entry = NormalSourcePathReplacement(row->text(0), row->text(1));
        if (std::find(list.begin(), list.end(), entry) == list.end())
            list.push_back(entry);
    }
    listView->SaveColumnWidths("/SourcePathsDlg/ColumnWidths");
    QDialog::accept();
}

// Leaves list as it was passed in, whatever happened to the rows. Column widths are a view setting
// and are saved on both ways out.
void SourcePathsDlg::reject()
{
    listView->SaveColumnWidths("/SourcePathsDlg/ColumnWidths");
    QDialog::reject();
}
