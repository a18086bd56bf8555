/*
 * Lists the compile units of the loaded application and loads the debug information of those the
 * user ticks. The constructor keeps all units sorted by name and a second list with one unit per
 * name; a row in the view stands for one name, and RunOf() maps it back to every unit that shares
 * it. Apply and Load All call GetChildren() on units still flagged as not loaded, rebuild the rows
 * from the flags and then ask the views to refresh. Rows already loaded are ticked and disabled,
 * which is how Apply tells them from the user's ticks.
 */
#include "ZumoTools/Vistrel/GUI/load_module_dialog.h"

#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "loaders/debuginfo/debug_info_root.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

using DebugInfoDB::DWARFInfoTreeNode;

LoadModuleDlgUI::LoadModuleDlgUI(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name && *name ? name : "LoadModuleDlgUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("LoadModuleDlgUILayout");
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    auto* group = new QGroupBox(this);
    group->setObjectName("groupBox2");
    auto* inside = new QVBoxLayout(group);
    inside->setContentsMargins(11, 11, 11, 11);
    inside->setSpacing(6);
    inside->setAlignment(Qt::AlignTop);
    modulesListView = new ListViewExt(group, "modulesListView");
    modulesListView->setColumnCount(1);
    modulesListView->header()->setStretchLastSection(true);
    modulesListView->setSelectionMode(QAbstractItemView::MultiSelection);
    modulesListView->setRootIsDecorated(false);
    inside->addWidget(modulesListView);
    layout->addWidget(group);
    auto* row = new QHBoxLayout;
    row->setObjectName("layout3");
    row->setSpacing(6);
    auto button = [this](const char* objectName, bool autoDefault) {
        auto* b = new QPushButton(this);
        b->setObjectName(objectName);
        b->setAutoDefault(autoDefault);
        return b;
    };
    AllButton = button("AllButton", false);
    ApplyButton = button("ApplyButton", false);
    OKButton = button("OKButton", true);
    CancelButton = button("CancelButton", false);
    row->addWidget(AllButton);
    row->addItem(new QSpacerItem(91, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(ApplyButton);
    row->addWidget(OKButton);
    row->addWidget(CancelButton);
    layout->addLayout(row);
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(488, 590)));
}

void LoadModuleDlgUI::languageChange()
{
    // This local tr hides the inherited one and fixes the translation context to the base class's
    // name.
    auto tr = [](const char* t) { return QApplication::translate("LoadModuleDlgUI", t); };
    setWindowTitle(tr("Load Debug Info for Modules"));
    // Finds the group box by the object name given in the constructor; the two names must match,
    // as the result is used without a null test.
    findChild<QGroupBox*>("groupBox2")->setTitle(tr("Select Modules from List"));
    modulesListView->setHeaderLabels({tr("Modules")});
    AllButton->setText(tr("&Load All"));
    ApplyButton->setText(tr("&Apply"));
    OKButton->setText(tr("&OK"));
    CancelButton->setText(tr("&Cancel"));
}

// A null unit counts as loaded, so nobody tries to load it.
bool LoadModuleDlg::IsLoaded(DWARFInfoTreeNode* unit)
{
    return !unit || (unit->nodeFlags & DWARFInfoTreeNode::kNotLoaded) == 0;
}

LoadModuleDlg::LoadModuleDlg(DebugEngineInterface* i, QWidget* parent, const char* name, bool modal,
                             Qt::WindowFlags flags)
    : LoadModuleDlgUI(parent, name, modal, flags), engine(i)
{
    // Rows must keep the order in which FillList() adds them, which is the order of distinct.
    modulesListView->setSortingEnabled(false);
    modulesListView->installEventFilter(this);
    modulesListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    DebugEngine* e = i ? i->Engine() : nullptr;
    DebugInfoDB::DebugInfoRoot* root = e ? e->GetDebugInfo() : nullptr;
    if (root && root->dwarfInfo) {
        // Null children are left out here, so the comparisons below can use each unit directly.
        for (const auto& unit : root->dwarfInfo->root.children)
            if (unit)
                units.push_back(unit);
        // RunOf() searches this list by bisection and relies on exactly this strcmp order. Units
        // with equal names keep their order from the tree.
        std::stable_sort(units.begin(), units.end(), [](const auto& a, const auto& b) {
            return std::strcmp(a->GetName(), b->GetName()) < 0;
        });
        // Equal names are neighbours after the sort, so comparing with the last one kept is
        // enough: a.c, a.c, b.c gives a.c, b.c.
        for (const auto& unit : units)
            if (distinct.empty() || std::strcmp(distinct.back()->GetName(), unit->GetName()) != 0)
                distinct.push_back(unit);
        FillList();
    }
    connect(OKButton, &QPushButton::clicked, this, &LoadModuleDlg::SlotOK);
    connect(CancelButton, &QPushButton::clicked, this, &LoadModuleDlg::SlotCancel);
    connect(ApplyButton, &QPushButton::clicked, this, &LoadModuleDlg::SlotApply);
    connect(AllButton, &QPushButton::clicked, this, &LoadModuleDlg::SlotLoadAll);
    connect(modulesListView, &QTreeWidget::itemDoubleClicked, this, &LoadModuleDlg::SlotDoubleClicked);
}

std::pair<size_t, size_t> LoadModuleDlg::RunOf(const std::string& name) const
{
    auto less = [](const auto& node, const std::string& n) { return std::strcmp(node->GetName(), n.c_str()) < 0; };
    auto greater = [](const std::string& n, const auto& node) { return std::strcmp(n.c_str(), node->GetName()) < 0; };
    const auto first = std::lower_bound(units.begin(), units.end(), name, less);
    const auto last = std::upper_bound(first, units.end(), name, greater);
    return {static_cast<size_t>(first - units.begin()), static_cast<size_t>(last - units.begin())};
}

void LoadModuleDlg::FillList()
{
    // Clearing the view loses the scroll position, so it is saved here and restored at the end.
    const int scroll = modulesListView->verticalScrollBar()->value();
    modulesListView->clear();
    QTreeWidgetItem* last = nullptr;
    for (size_t row = 0; row < distinct.size(); ++row) {
        const std::string name = distinct[row]->GetName();
        // A name counts as loaded only if all its units are. An unnamed row skips the test and
        // shows as loaded, so only Load All reaches its units.
        bool loaded = true;
        if (!name.empty()) {
            const auto run = RunOf(name);
            for (size_t k = run.first; k < run.second; ++k)
                loaded = loaded && IsLoaded(units[k].get());
        }
        // The empty name sorts first and occurs once in distinct, so this label can only be
        // "CompileUnit 0".
        const QString text = name.empty() ? "CompileUnit " + QString::number(row) : QString::fromStdString(name);
        auto* item = new LoadModuleListViewItem(modulesListView, last, text);
        // SlotApply() reads this index back to find the row's name in distinct.
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(row));
        item->setCheckState(0, loaded ? Qt::Checked : Qt::Unchecked);
        if (loaded)
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        const QColor colour = row % 2 ? QColor(230, 230, 230) : QColor(Qt::white);
        item->SetBgColors(colour, colour);
        last = item;
    }
    modulesListView->verticalScrollBar()->setValue(scroll);
}

// The zero timer fires from the event loop, after the calling slot has returned. The lambda holds
// a guarded pointer to the engine and not the dialog, since either may be gone by then.
void LoadModuleDlg::RefreshViewsLater()
{
    if (!engine)
        return;
    QPointer<DebugEngineInterface> i(engine);
    QTimer::singleShot(0, [i] {
        if (i)
            emit i->SignalRefreshViews();
    });
}

void LoadModuleDlg::SlotCancel()
{
    reject();
}

void LoadModuleDlg::SlotOK()
{
    SlotApply();
    accept();
}

void LoadModuleDlg::SlotApply()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (int i = 0; i < modulesListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = modulesListView->topLevelItem(i);
        // Skips rows the user left unticked and rows that are disabled because they are loaded.
        if (item->checkState(0) != Qt::Checked || !(item->flags() & Qt::ItemIsEnabled))
            continue;
        const size_t row = static_cast<size_t>(item->data(0, Qt::UserRole).toULongLong());
        if (row >= distinct.size())
            continue;
        const auto run = RunOf(distinct[row]->GetName());
        // A name may be partly loaded, so each unit of the run is tested on its own.
        for (size_t k = run.first; k < run.second; ++k)
            if (!IsLoaded(units[k].get()))
                units[k]->GetChildren();
    }
    // The rows are rebuilt only after the loop, because FillList() deletes the items the loop
    // walks through.
    FillList();
    RefreshViewsLater();
    QApplication::restoreOverrideCursor();
}

void LoadModuleDlg::SlotLoadAll()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Walks all units rather than the rows, so ticks do not matter here.
    for (const auto& unit : units)
        if (!IsLoaded(unit.get()))
            unit->GetChildren();
    FillList();
    RefreshViewsLater();
    QApplication::restoreOverrideCursor();
}

void LoadModuleDlg::SlotDoubleClicked(QTreeWidgetItem* item, int)
{
    if (item && (item->flags() & Qt::ItemIsEnabled))
        item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    // Applies every ticked row, not just the one double-clicked.
    SlotApply();
}

bool LoadModuleDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == modulesListView && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // Each selected row flips its own state, so a mixed selection stays mixed.
        for (QTreeWidgetItem* item : modulesListView->selectedItems())
            if (item->flags() & Qt::ItemIsEnabled)
                item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        // The key is consumed so that the view does not also toggle the current row, which would
        // undo the change.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
