/*
 * Provides the list behaviour shared by views that show editable values. It deals with two kinds
 * of row, told apart by dynamic casts: rows whose cells the view fills itself, and ViewItem rows,
 * which ask a WatchElement for text, colour and tooltip on demand. An edit runs from CreateEditor
 * through ApplyEdit to OkEdit, which then has the engine update its views. The context menu works
 * on actions owned by the main frame, so they are connected for this view when the menu is
 * prepared and released again in DisconnectContextActions.
 */
#include "ZumoTools/Vistrel/GUI/value_display_list_view.h"

#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/memory_space_view.h"
#include "ZumoTools/Vistrel/GUI/memory_window.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"

#include <QAction>
#include <QDrag>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <vector>

namespace {

// Every row of the tree, parents before their children.
template <typename F>
void ForEachRow(QTreeWidget* tree, F f)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        f(*it);
}

QPixmap DragIcon()
{
    QPixmap icon(16, 12);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setPen(Qt::darkBlue);
    // An outline drawn with a pen ends one pixel beyond the given width and height, so 15 by 11
    // just fits the 16 by 12 icon.
    painter.drawRect(0, 0, 15, 11);
    painter.drawText(icon.rect(), Qt::AlignCenter, QStringLiteral("1"));
    return icon;
}

} // namespace

// The view

ValueDisplayListView::ValueDisplayListView(QWidget* parent, const char* name) : OrielListView(parent, name)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
}

bool ValueDisplayListView::CanEditNow() const
{
    // The context menu's edit action and IsColumnEditable of both row kinds depend on this answer,
    // so values stay read-only while the simulation runs or when there is no engine.
    return debugEngine && debugEngine->Engine() && !debugEngine->Engine()->IsSimRunning();
}

int ValueDisplayListView::SelectionFormat() const
{
    // Stays kMixed when nothing is selected, the same answer as for rows that differ;
    // SlotSetFormat ignores that value. A selected row of neither kind counts as kDefault.
    int common = value_format::kMixed;
    bool first = true;
    for (QTreeWidgetItem* item : selectedItems()) {
        int format = value_format::kDefault;
        if (auto* row = dynamic_cast<ValueDisplayListViewItem*>(item))
            format = row->GetFormat();
        else if (auto* row = dynamic_cast<ViewItem*>(item))
            format = row->Element() ? row->Element()->GetFormat() : value_format::kDefault;
        if (first)
            common = format;
        else if (format != common)
            return value_format::kMixed;
        first = false;
    }
    return common;
}

QMimeData* ValueDisplayListView::CreateDragData() const
{
    // The texts are joined in tree order, whatever the order of selection. The caller receives an
    // object it must pass on or delete, or null when the selection yields no text.
    QString text;
    ForEachRow(const_cast<ValueDisplayListView*>(this), [&](QTreeWidgetItem* item) {
        auto* row = dynamic_cast<ViewItem*>(item);
        if (!row || !item->isSelected())
            return;
        if (QMimeData* data = row->CreateDragObject()) {
            text += data->text();
            // The row's object is needed for its text alone and has no other owner.
            delete data;
        }
    });
    if (text.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setObjectName(QStringLiteral("viewItemDrag"));
    data->setText(text);
    return data;
}

void ValueDisplayListView::BuildChildRows(QTreeWidgetItem* parent, WatchElement* element)
{
    if (!parent || !element || element->GetChildCount() == 0)
        return;
    // after keeps the rows in the element's order; a null child is skipped without breaking the
    // chain. The recursion builds the whole subtree, so the element's children must be in place
    // before the call.
    QTreeWidgetItem* after = nullptr;
    for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
        WatchElement* child = element->GetChildElement(i);
        if (!child)
            continue;
        auto* row = new ViewItem(child, parent, after, -1);
        after = row;
        BuildChildRows(row, child);
    }
}

void ValueDisplayListView::SlotSetFormat(int format)
{
    // kMixed describes a selection whose formats differ and is not a format a row can take.
    if (format == value_format::kMixed)
        return;
    for (QTreeWidgetItem* item : selectedItems()) {
        if (auto* row = dynamic_cast<ValueDisplayListViewItem*>(item))
            row->SetFormat(format);
        else if (auto* row = dynamic_cast<ViewItem*>(item))
            row->SetFormat(format);
    }
    viewport()->update();
}

void ValueDisplayListView::SlotSetShowPreviousValues(bool on)
{
    for (QTreeWidgetItem* item : selectedItems()) {
        if (auto* row = dynamic_cast<ValueDisplayListViewItem*>(item))
            row->SetShowPreviousValue(on);
        else if (auto* row = dynamic_cast<ViewItem*>(item))
            row->SetShowPreviousValue(on);
    }
    viewport()->update();
}

void ValueDisplayListView::SlotContextValueEdit()
{
    if (!contextItem)
        return;
    // An evaluator row is edited in column 0, where its expression stands, and this must agree
    // with the renameColumn that ViewItem::Init picks.
    int column = GetValueColumn();
    if (auto* row = dynamic_cast<ViewItem*>(contextItem); row && row->Element() && row->Element()->IsEvaluator())
        column = 0;
    setCurrentItem(contextItem);
    CreateEditWidget(column);
}

void ValueDisplayListView::PrepareContextActions(QTreeWidgetItem* item)
{
    contextItem = item;
    if (!frame) {
        OrielListView::PrepareContextActions(item);
        return;
    }
    int selected = 0, showingPrevious = 0;
    bool topLevelOnly = true;
    ForEachRow(this, [&](QTreeWidgetItem* it) {
        if (!it->isSelected())
            return;
        auto* own = dynamic_cast<ValueDisplayListViewItem*>(it);
        auto* viewItem = dynamic_cast<ViewItem*>(it);
        if (!own && !viewItem)
            return;
        ++selected;
        if (own ? own->IsShowingPreviousValue() : viewItem->IsShowingPreviousValue())
            ++showingPrevious;
        // Only rows the view fills itself count here: a selected child of that kind turns the two
        // copy actions off below, while a nested ViewItem row leaves them on.
        if (own && it->parent())
            topLevelOnly = false;
    });
    bool editable = false;
    if (auto* own = dynamic_cast<ValueDisplayListViewItem*>(item))
        editable = own->CanEditValue();
    else if (auto* viewItem = dynamic_cast<ViewItem*>(item))
        editable = viewItem->Element() && viewItem->Element()->IsEditable();
    // Editing needs exactly one selected row, while the format and previous-value choices apply to
    // the whole selection.
    const bool canEdit = CanEditNow() && selected == 1 && editable;
    auto action = [this](const char* name) { return frame->findChild<QAction*>(name); };
    if (QAction* a = action("actionContextValueEdit")) {
        a->setEnabled(canEdit);
        // This method runs again for later menus; without the unique connection a repeated connect
        // would make one choice call the slot several times.
        connect(a, &QAction::triggered, this, &ValueDisplayListView::SlotContextValueEdit, Qt::UniqueConnection);
    }
    frame->SlotSetFormat(SelectionFormat(), canEdit || selected > 0);
    if (QAction* a = action("actionContextShowPreviousValues")) {
        a->setEnabled(selected > 0);
        // Checked only if every selected row shows its previous value: 3 of 3 gives a check mark,
        // 2 of 3 does not.
        a->setChecked(selected > 0 && showingPrevious == selected);
        // triggered(): only the user's choice acts, not the state set here.
        connect(a, &QAction::triggered, this, &ValueDisplayListView::SlotSetShowPreviousValues, Qt::UniqueConnection);
    }
    for (const char* name : {"actionContextCopyToWatch", "actionContextCopyToClipboard"})
        if (QAction* a = action(name))
            a->setEnabled(topLevelOnly);
    connect(frame, &OrielFrame::SignalFormatSelected, this, &ValueDisplayListView::SlotSetFormat, Qt::UniqueConnection);
    OrielListView::PrepareContextActions(item);
}

void ValueDisplayListView::DisconnectContextActions()
{
    if (frame) {
        // The actions are the frame's, so a connection left behind would let a choice made from
        // another view's menu act on this one. The wildcard disconnect drops every connection from
        // the action to this view, including one a subclass made.
        for (const char* name : {"actionContextValueEdit", "actionContextShowPreviousValues"})
            if (QAction* a = frame->findChild<QAction*>(name))
                disconnect(a, nullptr, this, nullptr);
        disconnect(frame, &OrielFrame::SignalFormatSelected, this, &ValueDisplayListView::SlotSetFormat);
    }
    OrielListView::DisconnectContextActions();
}

void ValueDisplayListView::NameMemoryActionsAfterValue()
{
    // Putting the default texts back first means that an early return below cannot leave the
    // address of an earlier row in the menu. The enabled state of the show action must be settled
    // before this call, as it decides whether the texts change at all.
    RestoreMemoryActionTexts();
    QAction* show = frame ? frame->findChild<QAction*>("actionContextShowMemory") : nullptr;
    QAction* jump = frame ? frame->findChild<QAction*>("actionContextJumpToAddress") : nullptr;
    if (!show || !jump || !show->isEnabled())
        return;
    // The first selected row in tree order that has a memory location names both actions from its
    // column 1: a value of 0x1000 gives "Show Memory at 0x1000". The jump action is enabled only
    // here.
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        auto* row = dynamic_cast<OrielListViewItem*>(*it);
        if (!row || !row->isSelected() || !row->HasMemoryLocation())
            continue;
        const QString value = row->text(1);
        show->setText("Select and Show Memory at " + value + " ...");
        jump->setText("Show Memory at " + value);
        jump->setEnabled(true);
        return;
    }
}

void ValueDisplayListView::RestoreMemoryActionTexts()
{
    if (!frame)
        return;
    if (QAction* show = frame->findChild<QAction*>("actionContextShowMemory"))
        show->setText("Show &Memory");
    if (QAction* jump = frame->findChild<QAction*>("actionContextJumpToAddress")) {
        jump->setText("Show Memory in current memory space");
        jump->setEnabled(false);
    }
}

void ValueDisplayListView::ShowMemoryInCurrentSpace(uint32_t space, uint64_t address, uint32_t size)
{
    if (!frame)
        return;
    // The space passed in is just the fallback. If the memory window shows a page with a space,
    // that one is used, and the address is taken over unchanged.
    if (auto* memory = qobject_cast<MemoryWindow*>(frame->FindNamedWidget("MemoryWindow")))
        if (MemorySpaceView* page = memory->ShownPage(); page && page->GetSpace())
            space = page->GetSpace()->GetMemSpaceId();
    frame->SlotShowMemory(space, address, size);
}

void ValueDisplayListView::SlotSimStopped(bool stopped)
{
    // Nothing is refreshed when the simulation starts, so the rows keep the values of the last
    // stop until the next one.
    if (!stopped)
        return;
    ForEachRow(this, [](QTreeWidgetItem* item) {
        if (auto* row = dynamic_cast<ViewItem*>(item))
            row->Refresh();
    });
    viewport()->update();
}

void ValueDisplayListView::OkEdit()
{
    // The row is noted before the base class completes the edit, because it is needed afterwards
    // to decide whether to remove it.
    QTreeWidgetItem* item = EditItem();
    OrielListView::OkEdit();
    // An expression row emptied by the edit is gone.
    if (auto* row = dynamic_cast<ViewItem*>(item);
        row && row->Element() && row->Element()->IsEvaluator() && row->Element()->IsEmpty())
        delete row;
    // Comes last so that the views are updated when an emptied row has already left the tree.
    if (debugEngine && debugEngine->Engine())
        debugEngine->Engine()->UpdateViews(true);
}

void ValueDisplayListView::DeleteEditWidget()
{
    // Clears the mark CreateEditor set, for edits that end without ApplyEdit. It has to come
    // before the base call, while EditItem() still names the row.
    if (auto* row = dynamic_cast<ViewItem*>(EditItem()); row && row->Element())
        row->Element()->SetEditing(false);
    OrielListView::DeleteEditWidget();
}

void ValueDisplayListView::startDrag(Qt::DropActions actions)
{
    std::vector<QTreeWidgetItem*> dragged;
    for (QTreeWidgetItem* item : selectedItems())
        if (dynamic_cast<ViewItem*>(item))
            dragged.push_back(item);
    QMimeData* data = CreateDragData();
    if (!data)
        return;
    // exec() runs an event loop of its own, in which this view may be destroyed; the guarded
    // pointer is checked before any member is used again.
    QPointer<ValueDisplayListView> self(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(DragIcon());
    drag->setHotSpot(QPoint(-9, -2));
    // Copy is the proposed default, so rows are removed only if the drop really ends as a move.
    const Qt::DropAction done = drag->exec(actions, Qt::CopyAction);
    // Expressions moved elsewhere leave the watch view.
    if (self && done == Qt::MoveAction && IsWatchView())
        for (QTreeWidgetItem* item : dragged)
            delete item;
}

// Rows the view fills

ValueDisplayListViewItem::ValueDisplayListViewItem(QTreeWidget* parent, QTreeWidgetItem* after)
    : OrielListViewItem(parent, after)
{
}

ValueDisplayListViewItem::ValueDisplayListViewItem(QTreeWidgetItem* parent, QTreeWidgetItem* after)
    : OrielListViewItem(parent, after)
{
}

void ValueDisplayListViewItem::SetRenameEnabled(int column, bool on)
{
    // Each column has one bit in renameColumns: columns 1 and 3 use the bits worth 2 and 8. A
    // column outside 0 to 31 is ignored, as shifting by it would be undefined.
    if (column < 0 || column >= 32)
        return;
    if (on)
        renameColumns |= 1u << column;
    else
        renameColumns &= ~(1u << column);
}

bool ValueDisplayListViewItem::RenameEnabled(int column) const
{
    return column >= 0 && column < 32 && (renameColumns & (1u << column));
}

bool ValueDisplayListViewItem::WriteValue(int column, const QString& text)
{
    // This version changes just the shown text and therefore cannot refuse; nothing is sent to the
    // engine from here.
    setText(column, text);
    return true;
}

bool ValueDisplayListViewItem::IsColumnEditable(int column) const
{
    auto* view = qobject_cast<ValueDisplayListView*>(treeWidget());
    return RenameEnabled(column) && view && view->CanEditNow();
}

int ValueDisplayListViewItem::GetEditColumn() const
{
    auto* view = qobject_cast<ValueDisplayListView*>(treeWidget());
    // A row outside such a view gets -1, which RenameEnabled rejects. The answer rests on the
    // column's bit alone, so a column can be named here that IsColumnEditable still refuses while
    // the simulation runs.
    const int column = view ? view->GetValueColumn() : -1;
    return RenameEnabled(column) ? column : -1;
}

namespace {

// A value's editor: the list's filter takes its Return, Enter and Escape, which apply or drop the
// typed text.
QLineEdit* ValueEditor(const QString& text, QWidget* parent, QTreeWidget* list)
{
    auto* line = new QLineEdit(text, parent);
    if (list)
        line->installEventFilter(list);
    return line;
}

} // namespace

QWidget* ValueDisplayListViewItem::CreateEditor(QWidget* parent, int column)
{
    return ValueEditor(text(column), parent, treeWidget());
}

void ValueDisplayListViewItem::ApplyEdit(QWidget* editor, int column)
{
    // An editor of another type, or a column whose bit is off, changes nothing. The confirming
    // mark is set just for the length of the write, and the result of WriteValue is not used, so
    // the cell shows whatever that call left there.
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line || !RenameEnabled(column))
        return;
    // A refused write leaves the old text; the row that writes names the failure.
    confirming = true;
    WriteValue(column, line->text());
    confirming = false;
}

// Rows over watch elements

ViewItem::ViewItem(WatchElement* e, QTreeWidget* parent, QTreeWidgetItem* after, int fieldIndex)
    : OrielListViewItem(parent, after), element(e)
{
    Init(fieldIndex);
}

ViewItem::ViewItem(WatchElement* e, QTreeWidgetItem* parent, QTreeWidgetItem* after, int fieldIndex)
    : OrielListViewItem(parent, after), element(e)
{
    Init(fieldIndex);
}

void ViewItem::Init(int fieldIndex)
{
    // The row's destructor deletes the element unless it is a register or pipeline element.
    // Whoever creates a row over any other element hands it over and must not delete it as well.
    ownsElement = element && !element->IsRegister() && !element->IsPipeline();
    setFlags(flags() | Qt::ItemIsDragEnabled);
    if (!element)
        return;
    // Chooses the one column that can be edited: none (-1) for a pipeline element's opcode and
    // disassembly, 0 for an evaluator's expression, 1 for everything else. fieldIndex matters to
    // pipeline elements only, so other callers can pass -1.
    if (element->IsPipeline()) {
        element->SetRow(fieldIndex);
        const std::string name = element->GetName(false);
        renameColumn = name == "opcode" || name == "disassembly" ? -1 : 1;
    } else if (element->IsEvaluator()) {
        renameColumn = 0;
    } else {
        renameColumn = 1;
    }
}

ViewItem::~ViewItem()
{
    if (ownsElement)
        delete element;
}

void ViewItem::AttachEngine(DebugEngineInterface* engineInterface)
{
    if (element)
        element->SetView(engineInterface);
}

void ViewItem::SetFormat(int format)
{
    if (element && format != value_format::kMixed) {
        element->SetFormat(format);
        // The cell text is computed in data() and not stored in the item, so the view learns of a
        // new format only through this announcement.
        emitDataChanged();
    }
}

void ViewItem::SetShowPreviousValue(bool on)
{
    if (!element)
        return;
    element->SetShowPrevious(on);
    // The previous value takes a second line of the row.
    emitDataChanged();
}

bool ViewItem::IsShowingPreviousValue() const { return element && element->GetShowPrevious(); }

QMimeData* ViewItem::CreateDragObject() const { return element ? element->CreateDragObject() : nullptr; }

bool ViewItem::SaveState(std::string& out, int indent) const { return element && element->WriteSession(out, indent); }

bool ViewItem::WriteText(int column, const QString& text)
{
    if (!element)
        return false;
    // This check does not look at renameColumn: an opcode row opens no editor, yet a direct call
    // with column 1 still reaches its element. The return value is the element's own verdict on
    // the text.
    const int valueColumn = element->IsEvaluator() ? 0 : 1;
    if (column != valueColumn)
        return false;
    return element->SetValueText(text.toStdString());
}

void ViewItem::Refresh()
{
    if (!element)
        return;
    // The element is updated before the announcement, so that the view reads the new value when it
    // asks for the text again.
    element->Update();
    emitDataChanged();
}

QVariant ViewItem::data(int column, int role) const
{
    // The element supplies these texts on every request, which means that a setText() on such a
    // row would not show.
    if (element && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        const ValueDisplayListView* view = ValueView();
        return QString::fromStdString(element->GetColumnText(column, view && view->IsWatchView()));
    }
    return OrielListViewItem::data(column, role);
}

QColor ViewItem::GetItemColor(int column, const QColor& text) const
{
    return element ? element->GetHighlightColor(column, text) : text;
}

QString ViewItem::GetToolTipText() const
{
    return element ? QString::fromStdString(element->GetToolTip()) : QString();
}

bool ViewItem::IsColumnEditable(int column) const
{
    const ValueDisplayListView* view = ValueView();
    // The test for column >= 0 matters because renameColumn is -1 on rows without an editable
    // column, and a column of -1 would otherwise match it.
    return element && column >= 0 && column == renameColumn && element->IsEditable() && view && view->CanEditNow();
}

QWidget* ViewItem::CreateEditor(QWidget* parent, int column)
{
    if (!element)
        return nullptr;
    // Memory values are edited without their decoration.
    const std::string start = element->IsMemory() ? element->GetEditText() : element->GetColumnText(column, false);
    // The mark stays on the element until ApplyEdit or the view's DeleteEditWidget clears it.
    element->SetEditing(true);
    return ValueEditor(QString::fromStdString(start), parent, treeWidget());
}

void ViewItem::ApplyEdit(QWidget* editor, int column)
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!element || !line || column != renameColumn)
        return;
    // The committing mark encloses the write alone. The result of WriteText is ignored: the
    // announcement at the end makes the view read the element's text again, so after a refused
    // write the cell shows what the element holds and not what was typed.
    element->SetCommitting(true);
    WriteText(column, line->text());
    element->SetCommitting(false);
    element->SetEditing(false);
    emitDataChanged();
}

bool ViewItem::CanHaveBreakpoint() const { return element && element->CanSetBreakpoint(); }

uint32_t ViewItem::SetBreakpoint(BreakpointManager*)
{
    if (!CanHaveBreakpoint())
        return BreakpointManager::kNone;
    element->AddBreakpoint();
    // The list is read back after the addition, and its first entry is returned; kNone means that
    // the row cannot have a breakpoint or that the list is still empty. The manager argument is
    // not used.
    const std::vector<uint32_t> rows = element->GetBreakpoints();
    return rows.empty() ? BreakpointManager::kNone : rows.front();
}

std::vector<uint32_t> ViewItem::BreakpointRows(BreakpointManager*) const
{
    return element ? element->GetBreakpoints() : std::vector<uint32_t>();
}

bool ViewItem::HasMemoryLocation() const { return element && element->HasMemoryLocation(); }

void ViewItem::GetMemoryLocation(uint32_t* space, uint64_t* address, uint32_t* size) const
{
    // Without an element the outputs stay untouched, so callers should ask HasMemoryLocation()
    // first or initialise them.
    if (element)
        element->GetMemoryLocation(space, address, size);
}

void ValueDisplayListView::ToggleBreakpointsOnDoubleClick(OrielListViewItem* row, int column)
{
    DebugEngineInterface* i = GetDebugEngine();
    BreakpointManager* manager = GetBreakpointManager();
    // row must not be null, since it is used as soon as the other tests pass. Only a double-click
    // in column 0 toggles.
    if (!i || !manager || column != 0 || !row->CanHaveBreakpoint())
        return;
    if (row->HasBreakpoints(manager))
        row->DeleteBreakpoints(manager);
    else
        row->InsertBreakpoint(manager);
    QPointer<DebugEngineInterface> target(i);
    // The refresh is sent from the event loop after the double-click has been handled, so slots
    // that rebuild the rows do not pull this one away while it is in use.
    QTimer::singleShot(0, i, [target] {
        if (target)
            emit target->SignalRefreshViews();
    });
}
