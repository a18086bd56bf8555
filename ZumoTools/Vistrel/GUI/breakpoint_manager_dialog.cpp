/*
 * Shows the target's breakpoints as a sortable table and lets the user remove, enable, disable,
 * locate and edit the selected ones. A UI base class builds the widgets and wires the buttons to
 * virtual slots, which the derived dialog overrides with calls on the engine's breakpoint manager.
 * List items hold only a row number and look the breakpoint up again on use, so a null or deleted
 * breakpoint has to be expected at each lookup. Changes go to the manager first, then the views
 * are updated, then the list is rebuilt from the manager. Rebuilding deletes the items, so row
 * numbers must be read out before anything that may trigger it.
 */
#include "ZumoTools/Vistrel/GUI/breakpoint_manager_dialog.h"

#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/pixmap_manager.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_properties_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSpacerItem>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

BreakpointListItem::BreakpointListItem(QTreeWidget* parent, QTreeWidgetItem* after, uint32_t row)
    : OrielListViewItem(parent, after), row(row)
{
}

// Gives an empty vector when there is no manager or the breakpoint has gone since the list was
// built; otherwise a single entry, for example {4} for row 4.
std::vector<uint32_t> BreakpointListItem::BreakpointRows(BreakpointManager* manager) const
{
    const Breakpoint* bp = manager ? manager->GetBreakpoint(row) : nullptr;
    if (!bp || bp->deleted)
        return {};
    return {row};
}

// Leaves the cells as they are when the breakpoint can't be found. Deleted breakpoints are not
// filtered here; SlotUpdate skips them before it creates an item.
void BreakpointListItem::Fill(DebugEngine* e)
{
    BreakpointManager* m = e ? e->GetBreakpointManager() : nullptr;
    const Breakpoint* bp = m ? m->GetBreakpoint(row) : nullptr;
    if (!bp)
        return;
    setText(0, QString::number(row));
    // The marker reflects both the enabled state and whether a condition is set (operator 0 means
    // none). A null pixmap leaves the item without an icon.
    if (const QPixmap* p = PixmapManager::GetMarkerPixmap(true, true, bp->enabled != 0, bp->GetConditionOperator() != 0))
        setIcon(0, QIcon(*p));
    setText(1, QString::fromStdString(m->GetKindText(bp)));
    setText(2, QString::fromStdString(m->GetLocationText(bp)));
    setText(3, QString::fromStdString(BreakpointManager::GetTriggerText(bp)));
    setText(4, QString::fromStdString(BreakpointManager::GetConditionText(bp)));
    // The space id is read from address.location only for these three types; the other types get
    // an empty Memory Space cell.
    const bool addressed = bp->type == rezoza::ZUMO_BPT_PROGRAM || bp->type == rezoza::ZUMO_BPT_MEMORY ||
                           bp->type == rezoza::ZUMO_BPT_PROGRAM_RANGE;
    setText(5, addressed ? QString::fromStdString(e->GetMemorySpaceName(bp->address.location.spaceId)) : QString());
    setText(6, QString::fromStdString(m->GetDetailsText(bp)));
}

// Builds the layout with plain widgets and no engine knowledge. Captions are set in
// languageChange, so a new button needs an entry there as well as a connection here.
BreakpointManagerDialogUI::BreakpointManagerDialogUI(QWidget* parent, const char* name, bool modal,
                                                     Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name && *name ? name : "BreakpointManagerDialogUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* grid = new QGridLayout(this);
    grid->setObjectName("BreakpointManagerDialogUILayout");
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);
    breakpointList = new OrielListView(this, "breakpointList");
    breakpointList->setFocusPolicy(Qt::WheelFocus);
    grid->addWidget(breakpointList, 0, 0);
    auto* side = new QVBoxLayout;
    side->setObjectName("layout9");
    side->setSpacing(6);
    auto button = [this](const char* objectName) {
        auto* b = new QPushButton(this);
        b->setObjectName(objectName);
        return b;
    };
    removeButton = button("removeButton");
    enableButton = button("enableButton");
    disableButton = button("disableButton");
    locateButton = button("locateButton");
    propertiesButton = button("propertiesButton");
    side->addWidget(removeButton);
    side->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));
    side->addWidget(enableButton);
    side->addWidget(disableButton);
    side->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));
    side->addWidget(locateButton);
    side->addWidget(propertiesButton);
    side->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    grid->addLayout(side, 0, 1);
    auto* bottom = new QHBoxLayout;
    bottom->setObjectName("layout7");
    bottom->setSpacing(6);
    selectAllButton = button("selectAllButton");
    closeButton = button("closeButton");
    // Enter closes the dialog unless another button has the focus.
    closeButton->setDefault(true);
    bottom->addWidget(selectAllButton);
    bottom->addItem(new QSpacerItem(107, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bottom->addWidget(closeButton);
    grid->addLayout(bottom, 1, 0, 1, 2);
    // The captions must be in place before the resize below, because minimumSizeHint depends on
    // their widths.
    languageChange();
    resize(QSize(615, 386).expandedTo(minimumSizeHint()));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    // These lambdas make virtual calls, so a click ends up in the override of the derived dialog
    // rather than in the warning stubs of this class.
    connect(removeButton, &QPushButton::clicked, this, [this] { SlotRemove(); });
    connect(enableButton, &QPushButton::clicked, this, [this] { SlotEnable(); });
    connect(disableButton, &QPushButton::clicked, this, [this] { SlotDisable(); });
    connect(locateButton, &QPushButton::clicked, this, [this] { SlotLocate(); });
    connect(selectAllButton, &QPushButton::clicked, this, [this] { SlotSelectAll(); });
    connect(propertiesButton, &QPushButton::clicked, this, [this] { SlotProperties(); });
    setTabOrder(breakpointList, closeButton);
    setTabOrder(closeButton, selectAllButton);
    setTabOrder(selectAllButton, removeButton);
    setTabOrder(removeButton, enableButton);
    setTabOrder(enableButton, disableButton);
    setTabOrder(disableButton, locateButton);
    setTabOrder(locateButton, propertiesButton);
}

void BreakpointManagerDialogUI::languageChange()
{
    // Looks the strings up under a fixed context name; the table below holds the untranslated
    // source texts and the loop translates them.
    auto tr = [](const char* text) { return QApplication::translate("BreakpointManagerDialogUI", text); };
    setWindowTitle(tr("Vistrel - Breakpoint Manager"));
    const struct {
        QPushButton* button;
        const char* text;
        const char* tip;
    } texts[] = {
        {removeButton, "&Remove", "Remove selected breakpoints"},
        {enableButton, "&Enable", "Enable selected breakpoints"},
        {disableButton, "&Disable", "Disable selected breakpoints"},
        {locateButton, "&Locate", "Locate selected breakpoint in corresponding view"},
        {propertiesButton, "&Properties", "Edit properties of selected breakpoint"},
        {selectAllButton, "Select &All", "Select all breakpoints"},
        {closeButton, "&Close", ""},
    };
    for (const auto& t : texts) {
        t.button->setText(tr(t.text));
        t.button->setToolTip(tr(t.tip));
        t.button->setWhatsThis(tr(t.tip));
    }
}

// The base versions of the button slots only log a warning; BreakpointManagerDialog overrides each
// of them.
void BreakpointManagerDialogUI::SlotRemove() { qWarning("BreakpointManagerDialogUI::SlotRemove(): Not implemented yet"); }
void BreakpointManagerDialogUI::SlotEnable() { qWarning("BreakpointManagerDialogUI::SlotEnable(): Not implemented yet"); }
void BreakpointManagerDialogUI::SlotDisable() { qWarning("BreakpointManagerDialogUI::SlotDisable(): Not implemented yet"); }
void BreakpointManagerDialogUI::SlotLocate() { qWarning("BreakpointManagerDialogUI::SlotLocate(): Not implemented yet"); }
void BreakpointManagerDialogUI::SlotSelectAll()
{
    qWarning("BreakpointManagerDialogUI::SlotSelectAll(): Not implemented yet");
}
void BreakpointManagerDialogUI::SlotProperties()
{
    qWarning("BreakpointManagerDialogUI::SlotProperties(): Not implemented yet");
}

BreakpointManagerDialog::BreakpointManagerDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : BreakpointManagerDialogUI(parent, name, modal, flags)
{
    OrielListView* list = breakpointList;
    list->setColumnCount(7);
    list->setHeaderLabels({"ID", "Type", "Location", "Trigger Type", "Condition", "Memory Space", "Details"});
    const QFontMetrics fm(list->font());
    // Sample texts whose pixel width in the list's font gives the starting column width. Entry 0
    // is unused because the ID column is sized from "00" plus 20 pixels, and the last column has
    // no entry because it stretches.
    const char* widths[] = {nullptr, "XGlobal Var.X", "XXXXXXXXXXXX", "read/write/modify/",
                            "greater than or equals XXXXXXXX", "XMemory SpaceX"};
    list->header()->setSectionResizeMode(QHeaderView::Interactive);
    list->header()->resizeSection(0, fm.horizontalAdvance("00") + 20);
    for (int c = 1; c < 6; ++c)
        list->header()->resizeSection(c, fm.horizontalAdvance(widths[c]));
    list->header()->setStretchLastSection(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setRootIsDecorated(false);
    list->SetToolTipDelimiter("\n");
    list->SetShowColumnNamesInToolTip(true);
    // Picks the Type column as the initial sort order; enabling sorting afterwards keeps new sorts
    // on that indicator until the user clicks another header.
    list->sortItems(1, Qt::AscendingOrder);
    list->setSortingEnabled(true);
    list->header()->setSortIndicatorShown(true);
    connect(list, &QTreeWidget::itemSelectionChanged, this, &BreakpointManagerDialog::SlotSelectionChanged);
    connect(list, &QTreeWidget::itemDoubleClicked, this, &BreakpointManagerDialog::SlotDoubleClicked);
    new GeometrySettingsSaver(this);
    // An empty list sends no selection signal, so the initial button states are worked out by
    // hand.
    SlotSelectionChanged();
}

// Null until the list has been given an interface that has an engine. Callers ask again each time
// instead of storing the pointer.
DebugEngine* BreakpointManagerDialog::Engine() const
{
    DebugEngineInterface* i = breakpointList->GetDebugEngine();
    return i ? i->Engine() : nullptr;
}

// The returned pointers belong to the list and dangle after the next SlotUpdate, which clears it.
std::vector<BreakpointListItem*> BreakpointManagerDialog::SelectedRows() const
{
    // In list order, whatever the order of selecting.
    std::vector<BreakpointListItem*> rows;
    for (QTreeWidgetItemIterator it(breakpointList, QTreeWidgetItemIterator::Selected); *it; ++it)
        if (auto* row = dynamic_cast<BreakpointListItem*>(*it))
            rows.push_back(row);
    return rows;
}

void BreakpointManagerDialog::SlotUpdate()
{
    DebugEngine* e = Engine();
    BreakpointManager* m = e ? e->GetBreakpointManager() : nullptr;
    if (!m)
        return;
    // Reset only once a manager was found, so a rebuild that could not happen stays due for the
    // next showEvent.
    rowsStale = false;
    OrielListView* list = breakpointList;
    const int scroll = list->verticalScrollBar()->value();
    // The selection is remembered by breakpoint row, since clear() deletes the items. With rows 2
    // and 5 selected and 2 now deleted, only 5 is selected again.
    QSet<uint32_t> selected;
    for (BreakpointListItem* row : SelectedRows())
        selected.insert(row->Row());
    list->setUpdatesEnabled(false);
    // Without blocking, clearing the list and reselecting items would run SlotSelectionChanged on
    // a half-built list.
    const bool blocked = list->blockSignals(true);
    // Sorting stays off while filling; otherwise items could move each time a cell in the sort
    // column is set.
    list->setSortingEnabled(false);
    list->clear();
    QTreeWidgetItem* last = nullptr;
    for (uint32_t r = 0; r < m->RowCount(); ++r) {
        const Breakpoint* bp = m->GetBreakpoint(r);
        // Deleted breakpoints still occupy a row in the manager, so item positions and row numbers
        // differ: with rows 0 to 2 and row 1 deleted, the items carry 0 and 2.
        if (!bp || bp->deleted)
            continue;
        auto* row = new BreakpointListItem(list, last, r);
        row->Fill(e);
        row->setSelected(selected.contains(r));
        last = row;
    }
    list->setSortingEnabled(true);
    // Puts back the earlier blocking state instead of plain false, so a caller that had already
    // blocked the signals keeps them blocked.
    list->blockSignals(blocked);
    list->verticalScrollBar()->setValue(scroll);
    list->setUpdatesEnabled(true);
    // Stands in for the selection signals that were blocked above.
    SlotSelectionChanged();
}

void BreakpointManagerDialog::SetDebugEngine(DebugEngineInterface* i)
{
    breakpointList->SetDebugEngine(i);
    if (i) {
        // Loading an application is handled by SlotUpdate alone. This comes after the list
        // received the interface, so a SlotInit connection made there is dropped too.
        disconnect(i, &DebugEngineInterface::SignalAppLoaded, breakpointList, &OrielListView::SlotInit);
        // The unique connection keeps a repeated call with the same interface from causing several
        // rebuilds per signal.
        connect(i, &DebugEngineInterface::SignalAppLoaded, this, &BreakpointManagerDialog::SlotUpdate,
                Qt::UniqueConnection);
        connect(i, &DebugEngineInterface::SignalSimStopped, this, &BreakpointManagerDialog::SlotSimStopped,
                Qt::UniqueConnection);
    }
    SlotUpdate();
}

// A held step key stops the target many times a second: a dialog nobody sees is not rebuilt
// for each stop, only once it is shown again.
void BreakpointManagerDialog::SlotSimStopped()
{
    // Ten stops while hidden only set the flag ten times and cost one rebuild at the next show.
    if (isVisible())
        SlotUpdate();
    else
        rowsStale = true;
}

void BreakpointManagerDialog::showEvent(QShowEvent* event)
{
    // Done before the base handler, so the rows are current by the time the dialog is painted.
    if (rowsStale)
        SlotUpdate();
    BreakpointManagerDialogUI::showEvent(event);
}

// Derives the button states from the live breakpoints, not from the cell texts. One enabled and
// one disabled row give rows 2, enabled 1, disabled 1: Remove, Enable and Disable are available,
// Locate and Properties are not. If one of them is an exception breakpoint, Remove is unavailable
// too.
void BreakpointManagerDialog::SlotSelectionChanged()
{
    DebugEngine* e = Engine();
    BreakpointManager* m = e ? e->GetBreakpointManager() : nullptr;
    int rows = 0, disabled = 0, enabled = 0, exceptions = 0;
    if (m)
        for (BreakpointListItem* row : SelectedRows()) {
            const Breakpoint* bp = m->GetBreakpoint(row->Row());
            if (!bp || bp->deleted)
                continue;
            ++rows;
            (bp->enabled ? enabled : disabled) += 1;
            exceptions += bp->type == rezoza::ZUMO_BPT_EXCEPTION ? 1 : 0;
        }
    removeButton->setEnabled(m && rows > 0 && exceptions == 0);
    enableButton->setEnabled(m && disabled > 0);
    disableButton->setEnabled(m && enabled > 0);
    locateButton->setEnabled(m && rows == 1);
    propertiesButton->setEnabled(m && rows == 1);
}

// The argument selects the action: 0 removes, 1 enables, 2 disables. Breakpoints deleted in the
// meantime are skipped, and the views are refreshed once after the loop, not per row.
void BreakpointManagerDialog::ApplyToSelection(int what)
{
    DebugEngine* e = Engine();
    BreakpointManager* m = e ? e->GetBreakpointManager() : nullptr;
    if (m) {
        m->RemoveAllHilites();
        // The rows are read first: updating the views rebuilds the list.
        std::vector<uint32_t> rows;
        for (BreakpointListItem* row : SelectedRows())
            rows.push_back(row->Row());
        int handled = 0;
        for (uint32_t r : rows) {
            const Breakpoint* bp = m->GetBreakpoint(r);
            if (!bp || bp->deleted)
                continue;
            // Exception breakpoints can't be removed, only switched on or off; with action 0 they
            // match none of the branches and stay untouched.
            if (what == 0 && bp->type != rezoza::ZUMO_BPT_EXCEPTION)
                m->DeleteBreakpoint(r);
            else if (what == 1)
                m->EnableBreakpoint(r);
            else if (what == 2)
                m->DisablePhysBreakpoint(r);
            ++handled;
        }
        if (handled) {
            // Updating the views may run code that destroys this dialog. The guarded pointer turns
            // null then, and no member may be touched any more, not even to set the focus.
            QPointer<BreakpointManagerDialog> self(this);
            e->UpdateViews(true);
            if (!self)
                return;
            SlotUpdate();
        }
    }
    breakpointList->setFocus();
}

void BreakpointManagerDialog::SlotRemove()
{
    ApplyToSelection(0);
}

void BreakpointManagerDialog::SlotEnable()
{
    ApplyToSelection(1);
}

void BreakpointManagerDialog::SlotDisable()
{
    ApplyToSelection(2);
}

void BreakpointManagerDialog::SlotLocate()
{
    DebugEngine* e = Engine();
    BreakpointManager* m = e ? e->GetBreakpointManager() : nullptr;
    if (!m)
        return;
    m->RemoveAllHilites();
    const std::vector<BreakpointListItem*> rows = SelectedRows();
    if (!rows.empty()) {
        // Read before the signal goes out, because a receiver may rebuild the list and delete the
        // item.
        const uint32_t row = rows.front()->Row();
        m->HiliteBreakpoint(row, true);
        emit breakpointList->GetDebugEngine()->SignalShowBreakpoint(row);
        // The main window passes it on to its views.
        if (OrielFrame* f = qobject_cast<OrielFrame*>(parentWidget()))
            f->SlotShowBreakpoint(row);
    }
    // The engine is fetched again, since the handlers called above may have changed it.
    if (DebugEngine* now = Engine())
        now->UpdateViews(true);
}

void BreakpointManagerDialog::SlotProperties()
{
    DebugEngine* e = Engine();
    BreakpointManager* m = e ? e->GetBreakpointManager() : nullptr;
    if (!m)
        return;
    m->RemoveAllHilites();
    const std::vector<BreakpointListItem*> rows = SelectedRows();
    // The highlights are already gone at this point, so the views need a refresh even though there
    // is nothing to edit.
    if (rows.empty()) {
        e->UpdateViews(true);
        SlotSelectionChanged();
        breakpointList->setFocus();
        return;
    }
    const uint32_t row = rows.front()->Row();
    if (const Breakpoint* bp = m->GetBreakpoint(row); bp && !bp->deleted)
        EditBreakpoint(e, row, this);
}

void BreakpointManagerDialog::SlotSelectAll()
{
    breakpointList->selectAll();
    breakpointList->setFocus();
}

void BreakpointManagerDialog::SlotDoubleClicked(QTreeWidgetItem* item, int)
{
    // With extended selection, other rows could still be selected, and SlotProperties edits the
    // first selected one. Clearing first makes that the double-clicked row.
    breakpointList->clearSelection();
    if (!item)
        return;
    item->setSelected(true);
    // Editing can rebuild the list and delete the clicked item, so it starts from the event loop,
    // after the list has finished handling the double click. The timer does not fire if the dialog
    // is destroyed first.
    QTimer::singleShot(0, this, &BreakpointManagerDialog::SlotProperties);
}
