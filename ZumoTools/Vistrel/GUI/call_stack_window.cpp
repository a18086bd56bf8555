/*
 * Unwound frames become rows when SlotUpdate rebuilds the whole list, and each row keeps its
 * frame's address, source position and level. The marker column is not stored: data and GetBgColor
 * work it out from the engine and its breakpoint manager whenever a row is painted, so a level
 * change needs a repaint and no rebuild. Rows reach the engine through their list view and hold no
 * pointer to it. Clicks go the other way, into the engine's level or the breakpoint manager, and
 * the views then follow.
 */
#include "ZumoTools/Vistrel/GUI/call_stack_window.h"

#include "GUI/utils/pixmap_manager.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include <QHeaderView>
#include <QMenu>
#include <QStyle>

namespace {

// Rows keep the sort key in their own role; the texts stay what the user reads.
QString LevelText(int level, int width)
{
    // The width is a minimum: level 7 gives " 7" at width 2, while level 100 still prints in full.
    return QString::asprintf("%*d", width, level);
}

} // namespace

CallStackListItem::CallStackListItem(QTreeWidget* parent, QTreeWidgetItem* after, uint64_t address,
                                     const QString& file, uint32_t line, int level)
    : OrielListViewItem(parent, after), address(address), file(file), line(line), level(level)
{
}

// Null while the row is in no view or the view has no engine, so callers test the result before
// using it.
DebugEngineInterface* CallStackListItem::Interface() const
{
    OrielListView* view = ListView();
    return view ? view->GetDebugEngine() : nullptr;
}

std::vector<uint32_t> CallStackListItem::BreakpointRows(BreakpointManager* manager) const
{
    if (!manager || IsErrorRow())
        return {};
    // A row with a source position is matched by line, so it also finds breakpoints set elsewhere
    // on that line; without one, the match is by address in the PC's memory space. SetBreakpoint
    // makes the same choice, which lets a row find what it set.
    if (!file.isEmpty())
        return manager->FindSourceBreakpoints(file.toStdString(), line);
    DebugEngineInterface* i = Interface();
    DebugEngine* e = i ? i->Engine() : nullptr;
    return e ? manager->FindCodeBreakpoints(address, e->GetPCMemorySpace()) : std::vector<uint32_t>();
}

uint32_t CallStackListItem::SetBreakpoint(BreakpointManager* manager)
{
    DebugEngineInterface* i = Interface();
    DebugEngine* e = i ? i->Engine() : nullptr;
    if (!manager || !e || IsErrorRow())
        return BreakpointManager::kNone;
    if (!file.isEmpty()) {
        Breakpoint bp;
        bp.type = BPT_TYPE_SOURCE;
        bp.file = file.toStdString();
        bp.line = static_cast<uint16_t>(line);
        bp.application = e->applicationFile.toStdString();
        bp.address.location.spaceId = e->GetPCMemorySpace();
        bp.originWidgetClass = "SourceWindow";
        return manager->AddBreakpoint(bp);
    }
    return manager->AddBreakpoint(Breakpoint(e->GetPCMemorySpace(), address, false));
}

// The level the views show: a recursion's levels share their return address, and only the
// selected one is current.
bool CallStackListItem::IsShownLevel(DebugEngineInterface* i) const
{
    return i && !IsErrorRow() && level >= 0 && static_cast<uint32_t>(level) == i->CallStackLevel() && address == i->PC();
}

// Levels and addresses compare as numbers, since as text "100" would sort before "99". Error rows
// hold the highest address and so come last when addresses ascend.
bool CallStackListItem::operator<(const QTreeWidgetItem& other) const
{
    const auto* row = dynamic_cast<const CallStackListItem*>(&other);
    const int column = treeWidget() ? treeWidget()->sortColumn() : 1;
    if (row && column == 1)
        return level < row->level;
    if (row && column == 2)
        return address < row->address;
    return OrielListViewItem::operator<(other);
}

QColor CallStackListItem::GetBgColor(int column, const QColor& base)
{
    DebugEngineInterface* i = Interface();
    if (column == 0 && i && IsShownLevel(i))
        return QColor(190, 255, 190);
    return OrielListViewItem::GetBgColor(column, base);
}

QVariant CallStackListItem::data(int column, int role) const
{
    if (column != 0 || role != Qt::DecorationRole)
        return OrielListViewItem::data(column, role);
    DebugEngineInterface* i = Interface();
    DebugEngine* e = i ? i->Engine() : nullptr;
    if (!e)
        return QVariant();
    int arrow = 0;
    // Arrow 1 is for the innermost level while it still matches the selected thread's own PC; a
    // selected caller gets arrow 2.
    if (IsShownLevel(i))
        arrow = level == 0 && address == e->GetPC(i->SelectedThread()) ? 1 : 2;
    int mark = 0;
    if (BreakpointManager* m = e->GetBreakpointManager(); m && HasBreakpoints(m))
        mark = FirstBreakpointEnabled(m) ? 1 : 2;
    if (arrow == 0 && mark == 0)
        return QVariant();
    const QPixmap* p = PixmapManager::GetPixmap(arrow, mark);
    return p ? QVariant(*p) : QVariant();
}

CallStackWindow::CallStackWindow(QWidget* parent, const char* name)
    : OrielListView(parent, name && *name ? name : "CallStackWindow")
{
    SetUseCloseButton(true);
    setColumnCount(4);
    setHeaderLabels({"", "Level", "Address", "Call Stack"});
    headerItem()->setIcon(0, style()->standardIcon(QStyle::SP_FileDialogListView));
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->resizeSection(0, 24);
    header()->setStretchLastSection(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setRootIsDecorated(false);
    setIndentation(0);
    SetFontClass("Call Stack Window", true);
    // Descending by level puts the outermost caller on top and level 0 at the bottom.
    sortItems(1, Qt::DescendingOrder);
    setSortingEnabled(true);
    connect(this, &QTreeWidget::itemClicked, this, &CallStackWindow::SlotClicked);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &CallStackWindow::SlotDoubleClicked);
    if (frame)
        SetDebugEngine(frame->GetDebugEngineInterface());
    SlotUpdate();
}

void CallStackWindow::SetDebugEngine(DebugEngineInterface* i)
{
    if (i == debugEngine)
        return;
    // This has to run while debugEngine still names the old engine. The null slot drops every
    // connection of this signal to the window, including the lambda below, which can't be named
    // here.
    if (debugEngine)
        disconnect(debugEngine, &DebugEngineInterface::SignalCallStackLevelChanged, this, nullptr);
    OrielListView::SetDebugEngine(i);
    // Another view may select a level: the markers follow it.
    if (i)
        connect(i, &DebugEngineInterface::SignalCallStackLevelChanged, this, [this] { viewport()->update(); });
}

QMenu* CallStackWindow::GetPopupMenu(QTreeWidgetItem* item)
{
    // With the frame's own menu present, a click beside the rows opens nothing; the base class
    // decides only when that menu isn't found.
    if (QMenu* menu = frame ? frame->findChild<QMenu*>("ctxMenuCallStackWindow") : nullptr)
        return dynamic_cast<CallStackListItem*>(item) ? menu : nullptr;
    return OrielListView::GetPopupMenu(item);
}

void CallStackWindow::SlotInit()
{
    SlotUpdate();
}

void CallStackWindow::SlotUpdate()
{
    // Clearing comes before the engine check, so a window that lost its engine shows no stale
    // frames.
    clear();
    if (!debugEngine || !debugEngine->Engine())
        return;
    const std::vector<CallStackFrame> frames = debugEngine->GetCallStackWithSource();
    // Ten entries number 0 to 9 and fit one digit; an eleventh can bring level 10.
    const int width = frames.size() > 10 ? 2 : 1;
    const int sortColumnWas = sortColumn();
    const Qt::SortOrder orderWas = header()->sortIndicatorOrder();
    // With sorting on, each new row would move to its sorted place while the list is being filled.
    // The user's column and order are saved above and put back after the loop.
    setSortingEnabled(false);
    QTreeWidgetItem* last = nullptr;
    int level = 0;
    for (const CallStackFrame& f : frames) {
        const QString function = QString::fromStdString(f.function);
        CallStackListItem* row;
        if (f.isError) {
            row = new CallStackListItem(this, last, CallStackListItem::kErrorAddress, QString(), 0, 0);
            row->setText(2, "error:");
            row->setText(3, function);
        } else {
            const QString file = f.line != 0 ? QString::fromStdString(f.file) : QString();
            row = new CallStackListItem(this, last, f.pc, file, f.line, level);
            row->setText(2, QString::asprintf("0x%08llX", static_cast<unsigned long long>(f.pc)));
            row->setText(3, file.isEmpty() ? function : function + " at " + file + ":" + QString::number(f.line));
        }
        row->setText(1, LevelText(level, width));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // An error entry shows the running number but doesn't use it up: frame, error, frame are
        // shown as 0, 1, 1.
        if (!f.isError)
            ++level;
        last = row;
    }
    sortItems(sortColumnWas, orderWas);
    setSortingEnabled(true);
    OrielListView::SlotUpdate();
}

void CallStackWindow::SlotFontChanged(const QString& fontClass, const QFont& font)
{
    if (fontClass != "Call Stack Window")
        return;
    ListViewExt::SlotFontChanged(fontClass, font);
    // Measured after the base class has handled the change, so that the column fits "0x" and eight
    // digits in the font now in use.
    header()->resizeSection(2, QFontMetrics(this->font()).horizontalAdvance("0XFFFFFFFF ") + 2);
}

void CallStackWindow::SlotClicked(QTreeWidgetItem* item, int)
{
    auto* row = dynamic_cast<CallStackListItem*>(item);
    if (!row || row->IsErrorRow() || !debugEngine)
        return;
    // This only schedules a repaint, which runs once control returns to the event loop and so
    // already sees the level set below.
    viewport()->update();
    debugEngine->SetCallStackLevel(row->Address(), static_cast<uint32_t>(row->Level()));
}

void CallStackWindow::SlotDoubleClicked(QTreeWidgetItem* item, int column)
{
    auto* row = dynamic_cast<CallStackListItem*>(item);
    DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr;
    BreakpointManager* m = e ? e->GetBreakpointManager() : nullptr;
    // Double clicks outside the marker column change no breakpoints.
    if (column != 0 || !row || row->IsErrorRow() || !m)
        return;
    if (row->HasBreakpoints(m))
        row->DeleteBreakpoints(m);
    else
        row->InsertBreakpoint(m);
    e->UpdateViews(true);
}
