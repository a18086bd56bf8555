/*
 * Gives the debugger's lists their common behaviour: following the engine interface shown by the
 * surrounding frame, running a context menu on rows, and working out how large a new list should
 * be. When the frame announces another engine interface, the list drops its old connections, makes
 * new ones and empties itself; application loads empty it too, while refreshes and stops repaint
 * it. The context menu borrows actions owned by the frame, so they are prepared for this list,
 * shown, and disconnected again, in that order. The breakpoint commands reach the manager through
 * the rows, whose operations rest on the breakpoint numbers each row reports.
 */
#include "ZumoTools/Vistrel/GUI/oriel_list_view.h"

#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_properties_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include <QAction>
#include <algorithm>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidgetItemIterator>
#include <QToolButton>

// The frame is looked up from the parent, and a list outside a frame simply stays unconnected. No
// engine interface is taken here; it arrives later through SetDebugEngine.
OrielListView::OrielListView(QWidget* parent, const char* name) : ListViewExt(parent, name)
{
    frame = OrielFrame::FrameOfWidget(parent);
    if (frame) {
        connect(frame, &OrielFrame::SignalDebugEngineInterfaceChanged, this, &OrielListView::SetDebugEngine);
        connect(frame, &OrielFrame::SignalTargetColorChanged, this, &OrielListView::SlotSetTargetColor);
        // Through a lambda, so that a list's own version of the slot is the one that answers.
        connect(frame, &OrielFrame::SignalShowBreakpoint, this,
                [this](BestSignalReceiver& receiver, uint32_t row) { SlotShowBreakpoint(receiver, row); });
        // The signal reports later changes, so the present colour has to be fetched once by hand.
        SlotSetTargetColor(frame->TargetColor());
    }
}

void OrielListView::SlotClose()
{
    // The click comes from a button that is a child of this list. Deleting the list directly would
    // destroy the button while it is still emitting, so deletion waits for the event loop.
    deleteLater();
}

// Null is accepted and leaves the list empty and unconnected. Passing the current interface again
// returns early, which keeps the rows that a second SlotInit would clear.
void OrielListView::SetDebugEngine(DebugEngineInterface* i)
{
    if (debugEngine == i)
        return;
    // With null for both signal and slot this removes all connections from the old interface to
    // this list, including ones made outside this method.
    if (debugEngine)
        disconnect(debugEngine, nullptr, this, nullptr);
    debugEngine = i;
    if (i) {
        connect(i, &DebugEngineInterface::SignalAppLoaded, this, &OrielListView::SlotInit);
        connect(i, &DebugEngineInterface::SignalRefreshViews, this, &OrielListView::SlotUpdate);
        connect(i, &DebugEngineInterface::SignalSimStopped, this, &OrielListView::SlotSimStopped);
    }
    SlotInit();
}

void OrielListView::SlotUpdate()
{
    // Repaints the rows that exist without rebuilding them. The viewport is the widget the rows
    // are drawn on, so it is the one to update.
    viewport()->update();
}

void OrielListView::SlotInit()
{
    clear();
}

void OrielListView::SlotSimStopped(bool stopped)
{
    // A start of the simulation changes nothing here; the rows are repainted once it stops.
    if (stopped)
        SlotUpdate();
}

void OrielListView::SlotSetTargetColor(const QColor& colour)
{
    // Starting from the header's present palette keeps its other colour roles, such as the text
    // colour.
    QPalette p = header()->palette();
    p.setColor(QPalette::Button, colour);
    p.setColor(QPalette::Window, colour);
    header()->setPalette(p);
    header()->setAutoFillBackground(true);
}

// The first call with true builds the button; later calls just show or hide it. A call with false
// before that has no effect.
void OrielListView::SetUseCloseButton(bool use)
{
    if (use && !closeButton) {
        // The button lives beside the scroll bar in the same container, so a bar that hid itself
        // when the rows fit would take the button with it.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        closeButton = new QToolButton(this);
        closeButton->setObjectName("CloseButton");
        closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
        closeButton->setToolTip("Close window");
        closeButton->setAutoRaise(true);
        connect(closeButton, &QToolButton::clicked, this, &OrielListView::SlotClose);
        // The button sits above the vertical scroll bar, a square of its width.
        addScrollBarWidget(closeButton, Qt::AlignTop);
        // This connection is made by name and resolved at run time: renaming the signal or the
        // slot without changing the text here still compiles, but the connection fails.
        if (frame)
            connect(frame, SIGNAL(SignalStructureModified()), this, SLOT(SlotUpdateCloseButton()));
        SlotUpdateCloseButton();
        return;
    }
    SetShowCloseButton(use);
}

void OrielListView::SetShowCloseButton(bool show)
{
    if (closeButton)
        closeButton->setVisible(show);
}

void OrielListView::SlotUpdateCloseButton()
{
    // Without a frame there is nobody to ask, and the button is shown.
    SetShowCloseButton(!frame || frame->CanCloseWidget(this));
}

// Null when there is no interface, no engine behind it, or no manager in the engine. The engine
// keeps ownership of the manager.
BreakpointManager* OrielListView::GetBreakpointManager() const
{
    DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr;
    return e ? e->breakpointManager.get() : nullptr;
}

// The selected rows plus the row the menu was opened on, without duplicates. With A and B
// selected, opening the menu on B gives A, B; on an unselected C it gives A, B, C. Items of other
// types, and a null contextItem, fail the cast and are left out.
std::vector<OrielListViewItem*> OrielListView::ContextRows() const
{
    std::vector<OrielListViewItem*> rows;
    auto add = [&rows](QTreeWidgetItem* item) {
        auto* row = dynamic_cast<OrielListViewItem*>(item);
        if (row && std::find(rows.begin(), rows.end(), row) == rows.end())
            rows.push_back(row);
    };
    for (QTreeWidgetItem* item : selectedItems())
        add(item);
    add(contextItem);
    return rows;
}

// Sets the shared actions to suit all context rows together. Take two rows, one with a removable
// breakpoint and one that can take one: allAllow is true and allHave false, so the action reads
// "Insert" and is unchecked. Triggering a checkable action flips it and passes true to
// SlotContextBreakpoint, which then skips the row that already has a breakpoint.
void OrielListView::PrepareContextActions(QTreeWidgetItem* item)
{
    contextItem = item;
    if (!frame)
        return;
    BreakpointManager* m = GetBreakpointManager();
    const std::vector<OrielListViewItem*> rows = ContextRows();
    // Without a manager or rows both allAllow and allHave start false. The flags that start true
    // are harmless with no breakpoints, because the enable action also asks for someHave.
    bool allAllow = m && !rows.empty(), allHave = allAllow, allRemovable = true, someHave = false;
    bool allEnabled = true;
    int withBreakpoints = 0;
    for (OrielListViewItem* row : rows) {
        const bool has = m && row->HasBreakpoints(m);
        // A row that can take no new breakpoint still counts if it has one, so that the command
        // can remove it.
        allAllow = allAllow && (row->CanHaveBreakpoint() || has);
        allHave = allHave && has;
        if (has) {
            someHave = true;
            ++withBreakpoints;
            allRemovable = allRemovable && row->MayRemoveBreakpoints(m);
            allEnabled = allEnabled && row->FirstBreakpointEnabled(m);
        }
    }
    auto action = [this](const char* name) { return frame->findChild<QAction*>(name); };
    if (QAction* a = action("actionContextBreakpoint")) {
        a->setEnabled(allAllow && allRemovable);
        a->setChecked(allHave);
        a->setText(allHave ? "Remove &Breakpoint" : "Insert &Breakpoint");
        // A unique connection keeps a second preparation before the disconnect from making one
        // trigger run the slot twice.
        connect(a, &QAction::triggered, this, &OrielListView::SlotContextBreakpoint, Qt::UniqueConnection);
    }
    if (QAction* a = action("actionContextBreakpointEnable")) {
        a->setEnabled(someHave);
        a->setChecked(someHave && allEnabled);
        a->setText(someHave && allEnabled ? "Disabl&e Breakpoint" : "Enabl&e Breakpoint");
        connect(a, &QAction::triggered, this, &OrielListView::SlotContextBreakpointEnable, Qt::UniqueConnection);
    }
    if (QAction* a = action("actionContextBreakpointProp")) {
        // withBreakpoints counts rows, not breakpoints: a single row with two breakpoints still
        // enables this action.
        a->setEnabled(rows.size() == 1 && withBreakpoints == 1);
        connect(a, &QAction::triggered, this, &OrielListView::SlotContextBreakpointProperties, Qt::UniqueConnection);
    }
    if (QAction* a = action("actionContextShowMemory")) {
        int withMemory = 0;
        for (OrielListViewItem* row : rows)
            withMemory += row->HasMemoryLocation() ? 1 : 0;
        // Exactly one row with a location is needed, whatever the others are: three rows of which
        // one has memory enable the action, two with memory disable it.
        a->setEnabled(withMemory == 1 && debugEngine);
        connect(a, &QAction::triggered, this, &OrielListView::SlotContextShowMemory, Qt::UniqueConnection);
    }
    if (QAction* a = action("actionContextSelectAll"))
        connect(a, &QAction::triggered, this, &OrielListView::SlotContextSelectAll, Qt::UniqueConnection);
}

// Does nothing in round 0. In later rounds it scrolls to the first row, in tree order and
// including child items, that reports the given breakpoint number.
void OrielListView::SlotShowBreakpoint(BestSignalReceiver& receiver, uint32_t row)
{
    BreakpointManager* m = GetBreakpointManager();
    if (receiver.round == 0 || !m)
        return;
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        auto* item = dynamic_cast<OrielListViewItem*>(*it);
        if (!item)
            continue;
        const std::vector<uint32_t> rows = item->BreakpointRows(m);
        if (std::find(rows.begin(), rows.end(), row) != rows.end()) {
            scrollToItem(item);
            return;
        }
    }
}

void OrielListView::SlotContextShowMemory()
{
    if (!frame)
        return;
    struct Location {
        uint32_t space, size;
        uint64_t address;
    };
    // The locations are read first: showing them updates the views, which may rebuild the rows.
    std::vector<Location> locations;
    for (OrielListViewItem* row : ContextRows())
        if (row->HasMemoryLocation()) {
            // The order is space, size, address, so the starting values are space 0, size 1 and
            // address 0.
            Location l{0, 1, 0};
            row->GetMemoryLocation(&l.space, &l.address, &l.size);
            locations.push_back(l);
        }
    QPointer<OrielListView> self(this);
    for (const Location& l : locations)
        if (frame)
            frame->SlotShowMemory(l.space, l.address, l.size);
    if (self && debugEngine && debugEngine->Engine())
        debugEngine->Engine()->UpdateViews(true);
}

// The actions belong to the frame and are found by name, so a connection left behind would make
// this list act when the same action is triggered elsewhere. The names must cover those connected
// in PrepareContextActions.
void OrielListView::DisconnectContextActions()
{
    if (!frame)
        return;
    for (const char* name : {"actionContextBreakpoint", "actionContextBreakpointEnable", "actionContextBreakpointProp",
                             "actionContextShowMemory", "actionContextSelectAll"})
        if (QAction* a = frame->findChild<QAction*>(name))
            disconnect(a, nullptr, this, nullptr);
}

// Null means this list has no menu for the item: no frame, not one of its rows, or a row that
// neither has nor can take a breakpoint. The menu is built once and kept; it holds the frame's own
// action objects, so later changes to their text and state show up in it.
QMenu* OrielListView::GetPopupMenu(QTreeWidgetItem* item)
{
    auto* row = dynamic_cast<OrielListViewItem*>(item);
    BreakpointManager* m = GetBreakpointManager();
    if (!frame || !row || !(row->CanHaveBreakpoint() || (m && row->HasBreakpoints(m))))
        return nullptr;
    if (!popup) {
        popup = new QMenu(this);
        popup->setObjectName("OrielListViewPopup");
        // The null entry marks the separator. Its cast gives all entries one type, without which
        // the loop's list could not be deduced.
        for (const char* name : {"actionContextBreakpoint", "actionContextBreakpointEnable",
                                 "actionContextBreakpointProp", "actionContextShowMemory", (const char*)nullptr,
                                 "actionContextSelectAll"}) {
            if (!name)
                popup->addSeparator();
            else if (QAction* a = frame->findChild<QAction*>(name))
                popup->addAction(a);
        }
    }
    return popup;
}

void OrielListView::SlotContextMenu(QTreeWidgetItem* item, const QPoint& position, int)
{
    contextItem = item;
    QMenu* menu = GetPopupMenu(item);
    if (!menu)
        return;
    PrepareContextActions(item);
    // exec blocks until the menu closes, and a chosen action's slot runs within it, so
    // disconnecting afterwards does not lose the command.
    menu->exec(position);
    DisconnectContextActions();
}

void OrielListView::contextMenuEvent(QContextMenuEvent* event)
{
    // itemAt expects viewport coordinates, so the global position is mapped there first. Where no
    // menu applies, the event goes on to the base class.
    QTreeWidgetItem* item = itemAt(viewport()->mapFromGlobal(event->globalPos()));
    if (GetPopupMenu(item)) {
        SlotContextMenu(item, event->globalPos(), currentColumn());
        event->accept();
        return;
    }
    ListViewExt::contextMenuEvent(event);
}

// The argument is the action's new check state. Inserting passes over rows that already have a
// breakpoint, and removing passes over rows that hold an exception breakpoint.
void OrielListView::SlotContextBreakpoint(bool insert)
{
    BreakpointManager* m = GetBreakpointManager();
    if (!m)
        return;
    for (OrielListViewItem* row : ContextRows()) {
        if (insert && !row->HasBreakpoints(m))
            row->InsertBreakpoint(m);
        else if (!insert && row->MayRemoveBreakpoints(m))
            row->DeleteBreakpoints(m);
    }
    // Updating once after the loop matters: it may rebuild the rows, and the loop holds plain
    // pointers to them.
    if (DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr)
        e->UpdateViews(true);
}

void OrielListView::SlotContextBreakpointEnable(bool enable)
{
    BreakpointManager* m = GetBreakpointManager();
    if (!m)
        return;
    for (OrielListViewItem* row : ContextRows())
        if (row->HasBreakpoints(m))
            row->EnableBreakpoints(m, enable);
    if (DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr)
        e->UpdateViews(true);
}

void OrielListView::SlotContextBreakpointProperties()
{
    auto* row = dynamic_cast<OrielListViewItem*>(contextItem);
    BreakpointManager* m = GetBreakpointManager();
    if (!row || !m)
        return;
    const std::vector<uint32_t> rows = row->BreakpointRows(m);
    // Edits the row's first breakpoint. The interface needs no check here, since a manager can
    // only have been found through it.
    if (!rows.empty())
        EditBreakpoint(debugEngine->Engine(), rows.front(), this);
}

void OrielListView::SlotContextSelectAll()
{
    selectAll();
}

// By default a row sets nothing and reports no breakpoints. InsertBreakpoint then returns false,
// and deleting or enabling has nothing to act on.
uint32_t OrielListViewItem::SetBreakpoint(BreakpointManager*)
{
    return BreakpointManager::kNone;
}

std::vector<uint32_t> OrielListViewItem::BreakpointRows(BreakpointManager*) const
{
    return {};
}

// One exception breakpoint is enough to keep the whole row from removal, even beside ordinary
// ones. A row without breakpoints gives true.
bool OrielListViewItem::MayRemoveBreakpoints(BreakpointManager* m) const
{
    for (uint32_t r : BreakpointRows(m))
        if (const Breakpoint* bp = m->GetBreakpoint(r); bp && bp->type == rezoza::ZUMO_BPT_EXCEPTION)
            return false;
    return true;
}

// The order of the tests matters: SetBreakpoint is reached only with a manager and a row without
// breakpoints, so a repeated insert adds no duplicate.
bool OrielListViewItem::InsertBreakpoint(BreakpointManager* m)
{
    return m && !HasBreakpoints(m) && SetBreakpoint(m) != BreakpointManager::kNone;
}

void OrielListViewItem::DeleteBreakpoints(BreakpointManager* m)
{
    for (uint32_t r : BreakpointRows(m))
        m->DeleteBreakpoint(r);
}

void OrielListViewItem::EnableBreakpoints(BreakpointManager* m, bool enable)
{
    for (uint32_t r : BreakpointRows(m)) {
        if (enable)
            m->EnableBreakpoint(r);
        else
            m->DisablePhysBreakpoint(r);
    }
}

// The first breakpoint speaks for the row: one enabled followed by one disabled counts as enabled.
// No breakpoint, or a number the manager does not know, gives false.
bool OrielListViewItem::FirstBreakpointEnabled(BreakpointManager* m) const
{
    const std::vector<uint32_t> rows = BreakpointRows(m);
    const Breakpoint* bp = rows.empty() ? nullptr : m->GetBreakpoint(rows.front());
    return bp && bp->enabled;
}

bool OrielListViewItem::FirstBreakpointHasCondition(BreakpointManager* m) const
{
    const std::vector<uint32_t> rows = BreakpointRows(m);
    const Breakpoint* bp = rows.empty() ? nullptr : m->GetBreakpoint(rows.front());
    return bp && bp->GetConditionOperator() != 0;
}

bool OrielListViewItem::BreakpointHighlighted(BreakpointManager* m) const
{
    for (uint32_t r : BreakpointRows(m))
        if (m->IsHilited(r))
            return true;
    return false;
}

// A highlighted breakpoint overrides the base colour in all columns. An item that is in no list
// has no manager to ask and keeps the usual colour.
QColor OrielListViewItem::GetBgColor(int column, const QColor& base)
{
    OrielListView* view = ListView();
    BreakpointManager* m = view ? view->GetBreakpointManager() : nullptr;
    if (m && BreakpointHighlighted(m))
        return QColor(255, 150, 96);
    return ListViewItemExt::GetBgColor(column, base);
}

// The size at which the given number of rows and the widest text fit without scrolling. With a
// frame of 1, a vertical bar of 16, a first column of 80, a title hint of 60 for the last, a text
// of 100 and a margin of 6, the last column needs max(60, 107) = 107 and the width is 2 + 16 + 80
// + 107 = 205. Without columns the result is an invalid size.
QSize OrielListView::NeededExtent(const QString& widest, int rows) const
{
    const QHeaderView* h = header();
    const int last = columnCount() - 1;
    if (last < 0)
        return QSize();
    const QFontMetrics fm(font());
    // An item's text keeps a focus margin and a pixel on either side.
    const int textMargin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < last; ++c)
        width += h->isSectionHidden(c) ? 0 : h->sectionSize(c);
    int text = fm.horizontalAdvance(widest);
    for (int n = 0; n < topLevelItemCount(); ++n)
        text = std::max(text, fm.horizontalAdvance(topLevelItem(n)->text(last)));
    // A pixel more for the parts of a pixel the text's advance leaves out.
    int lastWidth = std::max(h->sectionSizeHint(last), text + textMargin + 1);
    // A single column is also the tree column, where the branch decoration takes space before the
    // text.
    if (last == 0 && rootIsDecorated())
        lastWidth += indentation();
    width += lastWidth;
    int row = fm.height() + 2 * (style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, this) + 1);
    // Real rows can be taller than the font asks for, so the first one is measured when there is
    // one; an empty list relies on the estimate.
    if (topLevelItemCount() > 0)
        row = std::max(row, sizeHintForRow(0));
    const int height = 2 * frameWidth() + h->sizeHint().height() + rows * row
                       + horizontalScrollBar()->sizeHint().height();
    return QSize(width, height);
}

QSize NewListViewExtent(QWidget* view, const QString& widest)
{
    auto* list = qobject_cast<OrielListView*>(view);
    if (!list)
        return QSize();
    // A new view's columns start as wide as their titles.
    QHeaderView* h = list->header();
    // The widening must come before NeededExtent, which adds up the present widths of these
    // columns. The last column is left out because NeededExtent takes its title into account
    // itself; columns already wide enough are kept.
    for (int c = 0; c + 1 < list->columnCount(); ++c)
        if (h->sectionSize(c) < h->sectionSizeHint(c))
            h->resizeSection(c, h->sectionSizeHint(c));
    return list->NeededExtent(widest, kNewListViewRows);
}
