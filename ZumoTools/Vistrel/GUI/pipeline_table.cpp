/*
 * Arranges pipeline stage windows in the cells of a table, one window per cell, and saves and
 * restores that arrangement as text. Windows come from NewWindow and enter the grid through
 * SetWindow, after which the table owns them; ClearCell takes them out again. A new engine refills
 * the grid with all stages, while menu actions, keys, drops and layout files change it piece by
 * piece. Many slots act on the current cell, so callers that mean a certain window make its cell
 * current first. Mouse events pass through eventFilter, which keeps the border dragging state
 * between calls, and most changes of size end in ResizeDock.
 */
#include "ZumoTools/Vistrel/GUI/pipeline_table.h"

#include "framework/host/replacement_file.h"
#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"
#include "GUI/QoWindowFrameWork/qowfw_splitter.h"
#include "GUI/utils/best_signal_receiver.h"
#include "GUI/utils/file_dialog_ex.h"
#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/pipeline_detail_list_view.h"
#include "ZumoTools/Vistrel/GUI/pipeline_window.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <unistd.h>
#include <cstring>

namespace {

// Used when the table has no columns yet; a table that already has some keeps its count unless
// there are fewer stages than columns.
constexpr int kDefaultColumns = 5;
constexpr int kInsertedRowHeight = 150;
constexpr int kInsertedColumnWidth = 130;
// How long a drag must stay beyond the last row or column before the table grows by one.
constexpr int kGrowMs = 500;
// How near a cell border the pointer grabs it, in pixels.
constexpr int kBorderGrip = 3;

// A negative count gives an empty string; cast to size_t unchecked, it would turn into a huge
// length.
std::string Spaces(int n)
{
    return std::string(static_cast<size_t>(n < 0 ? 0 : n), ' ');
}

const char kFilter[] = "Pipeline Layout Files (*.pipe_layout);;All files (*)";

} // namespace

// "cpu" becomes "cpu.pipe_layout", while a name that holds the ending anywhere stays as typed
// apart from trimming. A blank name gives an empty result, which SaveLayoutFile takes as nothing
// to save.
QString PipelineLayoutFileName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(".pipe_layout"))
        return trimmed;
    return trimmed + ".pipe_layout";
}

PipelineTable::PipelineTable(int rows, int columns, QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QTableWidget(rows, columns, parent)
{
    setObjectName(name && *name ? name : "PipelineTable");
    // Kept hidden while it is being set up; the end of the constructor shows it if the grid has at
    // least one cell.
    hide();
    if (flags)
        setWindowFlags(windowFlags() | flags);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setShowGrid(true);
    SetUseCloseButton(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    viewport()->setMouseTracking(true);
    // Both the viewport and the table are filtered, since mouse events arrive at the viewport and
    // keys can arrive at either.
    viewport()->installEventFilter(this);
    installEventFilter(this);
    rowTimer = new QTimer(this);
    rowTimer->setObjectName("rowTimer");
    rowTimer->setSingleShot(true);
    colTimer = new QTimer(this);
    colTimer->setObjectName("colTimer");
    colTimer->setSingleShot(true);
    connect(rowTimer, &QTimer::timeout, this, &PipelineTable::SlotRowTimerDone);
    connect(colTimer, &QTimer::timeout, this, &PipelineTable::SlotColTimerDone);
    // The headers are shrunk to nothing and hidden, so cell borders are dragged by eventFilter
    // instead of by header sections.
    verticalHeader()->setFixedWidth(0);
    verticalHeader()->hide();
    horizontalHeader()->setFixedHeight(0);
    horizontalHeader()->hide();
    // Allows rows and columns to reach size 0, which AdjustRowHeight sets for a row without
    // windows and a border drag can reach.
    verticalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setMinimumSectionSize(0);
    OrielFrame* frame = Frame();
    connect(this, &QTableWidget::currentCellChanged, this,
            [this](int row, int column, int, int) { SlotCurrentChanged(row, column); });
    // Without a frame the table stays without an engine until SetDebugEngine is called from
    // elsewhere. The signals are connected before the present engine is taken over, so a later
    // change is also seen.
    if (frame) {
        SlotSetTargetColor(frame->TargetColor());
        connect(frame, &OrielFrame::SignalDebugEngineInterfaceChanged, this, &PipelineTable::SetDebugEngine);
        connect(frame, &OrielFrame::SignalTargetColorChanged, this, &PipelineTable::SlotSetTargetColor);
        connect(frame, &OrielFrame::SignalShowBreakpoint, this,
                [this](BestSignalReceiver& receiver, uint32_t row) { SlotShowBreakpoint(receiver, row); });
        SetDebugEngine(frame->GetDebugEngineInterface());
    }
    if (rowCount() > 0 && columnCount() > 0)
        show();
}

PipelineTable::~PipelineTable() = default;

// Searched anew on each call, so callers have to expect null and a different frame if the table
// moves. The cast only serves the lookup's non-const parameter.
OrielFrame* PipelineTable::Frame() const
{
    return OrielFrame::FrameOfWidget(const_cast<PipelineTable*>(this));
}

// 0 without an engine. Stage indexes run from 1 to this count, and 0 stands for a window without a
// stage.
int PipelineTable::StageCount() const
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    return e ? static_cast<int>(e->stages.size()) : 0;
}

// Null for an empty cell, a cell outside the grid, or a cell holding some other kind of widget.
PipelineWindow* PipelineTable::WindowAt(int row, int column) const
{
    return qobject_cast<PipelineWindow*>(cellWidget(row, column));
}

// Sets both results to -1 when the window is null or in no cell. The insert slots rely on this: -1
// is clamped to 0, so an unknown window means the first row or column.
void PipelineTable::FindWindow(const PipelineWindow* window, int* row, int* column) const
{
    *row = *column = -1;
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c)
            if (window && cellWidget(r, c) == window) {
                *row = r;
                *column = c;
                return;
            }
}

int PipelineTable::CountWindows() const
{
    int n = 0;
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c)
            n += WindowAt(r, c) ? 1 : 0;
    return n;
}

// The window starts as a child of the viewport but in no cell, so the caller must pass it to
// SetWindow or delete it. The closing signal is connected here, which lets a window leave the grid
// however it got there.
PipelineWindow* PipelineTable::NewWindow(int stage, const char* name)
{
    auto* w = new PipelineWindow(stage, viewport(), name, Qt::WindowFlags(), this);
    connect(w, &PipelineWindow::SignalPipelineWindowClosing, this, &PipelineTable::SlotChildWindowClosing);
    // The engine is set only if the window has not found one by itself, which spares a second
    // initialisation.
    if (engine && !w->GetDebugEngine())
        w->SetDebugEngine(engine);
    return w;
}

// Replaces what the cell held and hands the new window to the table, which deletes it along with
// the cell.
void PipelineTable::SetWindow(int row, int column, PipelineWindow* window)
{
    ClearCell(row, column);
    setCellWidget(row, column, window);
}

// Qt defers the deletion to the event loop, so this may be called from a signal of the very window
// being removed, as SlotChildWindowClosing does.
void PipelineTable::ClearCell(int row, int column)
{
    if (cellWidget(row, column))
        removeCellWidget(row, column); // deletes the window
}

// A size of 0 in either direction hides the table. A table without a parent that is not visible
// stays hidden, so this call does not make it pop up as a window of its own.
void PipelineTable::SetGrid(int rows, int columns)
{
    setRowCount(rows);
    setColumnCount(columns);
    setVisible(rows > 0 && columns > 0 && (isVisible() || parentWidget()));
}

void PipelineTable::SlotInit()
{
    if (engine)
        SlotShowAllStages();
    else
        SetGrid(0, 0);
}

// Null empties the grid and hides the table. The engine already in use is ignored, which keeps the
// user's arrangement; another one rebuilds the grid with all its stages.
void PipelineTable::SetDebugEngine(DebugEngineInterface* i)
{
    if (!i) {
        clearContents();
        engine = nullptr;
        SetGrid(0, 0);
        return;
    }
    if (i == engine)
        return;
    // Must be set before the stages are shown, because StageCount and NewWindow read it.
    engine = i;
    SlotShowAllStages();
}

void PipelineTable::SlotChildWindowClosing(PipelineWindow* window)
{
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c)
            if (cellWidget(r, c) == window)
                ClearCell(r, c);
}

// Fills the grid row by row in stage order and replaces the windows already there. Seven stages in
// a table without columns give 5 columns: stages 1 to 5 in the first row, 6 and 7 in the second,
// and three empty cells. With no stages the table is left untouched.
void PipelineTable::SlotShowAllStages()
{
    const int n = StageCount();
    if (n == 0)
        return;
    if (columnCount() == 0)
        setColumnCount(kDefaultColumns);
    // Fewer stages than columns would leave empty columns, so three stages give three columns.
    if (n < columnCount())
        setColumnCount(n);
    const int columns = columnCount();
    // The division rounds down, so a last, partly filled row is not counted here; the loop inserts
    // it when it gets there.
    if (rowCount() > 0 && rowCount() < n / columns)
        setRowCount(n / columns);
    int stage = 1;
    for (int r = 0; stage <= n; ++r) {
        if (r >= rowCount())
            insertRow(r);
        for (int c = 0; c < columns; ++c) {
            // Past the last stage the rest of the row is emptied, since windows of an earlier
            // arrangement may still be there.
            if (stage > n) {
                ClearCell(r, c);
                continue;
            }
            PipelineWindow* w = NewWindow(stage, "PipelineWindow");
            SetWindow(r, c, w);
            // Set once per row, so the lowest window in a column decides its width.
            setColumnWidth(c, w->PreferredWidth());
            ++stage;
        }
        AdjustRowHeight(r);
        if (stage > n) {
            // Rows below the last stage are removed from the bottom up, which leaves the indexes
            // of the rows above unchanged.
            while (rowCount() > r + 1)
                removeRow(rowCount() - 1);
            break;
        }
    }
    setVisible(rowCount() > 0 && columnCount() > 0);
    ResizeDock();
}

// Fits the row to its tallest window. A row without windows gets height 0 and disappears from
// view.
void PipelineTable::AdjustRowHeight(int row)
{
    int height = 0;
    for (int c = 0; c < columnCount(); ++c)
        if (PipelineWindow* w = WindowAt(row, c))
            height = std::max(height, w->PreferredHeight());
    setRowHeight(row, height);
}

// Fits the surrounding dock window to the sum of the cells plus some room for scroll bars. Nothing
// happens if the table lies in no dock window or has no frame to measure against.
void PipelineTable::ResizeDock()
{
    if (!engine && rowCount() == 0 && columnCount() == 0)
        return;
    OrielFrame* frame = Frame();
    QoWfwDockWindow* dock = nullptr;
    // Takes the nearest dock window among the ancestors, however deep the table is nested.
    for (QWidget* w = parentWidget(); w && !dock; w = w->parentWidget())
        dock = qobject_cast<QoWfwDockWindow*>(w);
    if (!frame || !dock)
        return;
    int width = 2 * verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < columnCount(); ++c)
        width += columnWidth(c);
    int height = 3 * horizontalScrollBar()->sizeHint().height();
    for (int r = 0; r < rowCount(); ++r)
        height += rowHeight(r);
    // In a frame of 1200 by 900 the limits are 800 and 600: a width of 1000 becomes 800 and one of
    // 60 becomes 100. The minimum of 100 applies only to a size that was not cut.
    const int maxWidth = 2 * frame->width() / 3, maxHeight = 2 * frame->height() / 3;
    width = width > maxWidth ? maxWidth : std::max(width, 100);
    height = height > maxHeight ? maxHeight : std::max(height, 100);
    dock->resize(width, height);
}

// Takes any index: a negative one means the top, one past the end means the bottom. The slots can
// therefore pass the current row, which is -1 when there is none, without checking it.
void PipelineTable::InsertRowAt(int row)
{
    row = std::max(0, row);
    row = std::min(row, rowCount());
    insertRow(row);
    setRowHeight(row, kInsertedRowHeight);
    setVisible(rowCount() > 0 && columnCount() > 0);
    ResizeDock();
    if (currentColumn() >= 0)
        scrollToItem(item(row, currentColumn()));
}

// Clamps like InsertRowAt, from the left end to the right end of the table.
void PipelineTable::InsertColumnAt(int column)
{
    column = std::max(0, column);
    column = std::min(column, columnCount());
    insertColumn(column);
    setColumnWidth(column, kInsertedColumnWidth);
    setVisible(rowCount() > 0 && columnCount() > 0);
    ResizeDock();
}

// Puts an empty window into the current cell and moves the focus to its stage selector, so that
// the user can pick a stage at once. Without a valid current row or column a new one is added at
// the end.
void PipelineTable::SlotNewPipelineWindow()
{
    PipelineWindow* w = NewWindow(0, "DefaultPipelineWindow");
    // Both are read before anything is inserted, since inserting can move the current cell.
    int row = currentRow(), column = currentColumn();
    if (row < 0 || row >= rowCount()) {
        // The count before the insertion is the index of the added row: with two rows the new one
        // is row 2.
        row = rowCount();
        InsertRowAt(row);
    }
    if (column < 0 || column >= columnCount()) {
        column = columnCount();
        InsertColumnAt(column);
    }
    SetWindow(row, column, w);
    setCurrentCell(row, column);
    w->setFocus();
    w->FocusStageSelector();
}

void PipelineTable::SlotInsertRowAboveWindow(PipelineWindow* window)
{
    int r, c;
    FindWindow(window, &r, &c);
    InsertRowAt(r);
}

// An unknown window gives -1 + 1 = 0 and so inserts at the top, just like the slot above.
void PipelineTable::SlotInsertRowBelowWindow(PipelineWindow* window)
{
    int r, c;
    FindWindow(window, &r, &c);
    InsertRowAt(r + 1);
}

void PipelineTable::SlotInsertColumnLeftWindow(PipelineWindow* window)
{
    int r, c;
    FindWindow(window, &r, &c);
    InsertColumnAt(c);
}

void PipelineTable::SlotInsertColumnRightWindow(PipelineWindow* window)
{
    int r, c;
    FindWindow(window, &r, &c);
    InsertColumnAt(c + 1);
}

// Makes the window's cell current because SlotRemoveRow works on the current row. An unknown
// window removes nothing, unlike the insert slots, which fall back to the first row.
void PipelineTable::SlotRemoveRowWithWindow(PipelineWindow* window)
{
    int r, c;
    FindWindow(window, &r, &c);
    if (r < 0)
        return;
    setCurrentCell(r, c);
    SlotRemoveRow();
}

void PipelineTable::SlotRemoveColumnWithWindow(PipelineWindow* window)
{
    int r, c;
    FindWindow(window, &r, &c);
    if (r < 0)
        return;
    setCurrentCell(r, c);
    SlotRemoveColumn();
}

// Moves the current cell to the window without selecting it. NoUpdate leaves the selection empty,
// and updates are held back during the change, then put back to what they were.
void PipelineTable::SlotSetSelectedCell(PipelineWindow* window)
{
    int r, c;
    FindWindow(window, &r, &c);
    clearSelection();
    if (r < 0)
        return;
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    setCurrentCell(r, c, QItemSelectionModel::NoUpdate);
    setUpdatesEnabled(updates);
}

void PipelineTable::SlotInsertRowAbove()
{
    InsertRowAt(currentRow());
}

void PipelineTable::SlotInsertRowBelow()
{
    InsertRowAt(currentRow() + 1);
}

void PipelineTable::SlotInsertColumnRight()
{
    // Without a current cell this is -1 + 1 = 0, so the column goes to the left end.
    InsertColumnAt(currentColumn() + 1);
}

void PipelineTable::SlotInsertColumnLeft()
{
    InsertColumnAt(currentColumn());
}

// Empties the cells before the row goes, so each window is released through ClearCell. Without a
// current row nothing happens.
void PipelineTable::SlotRemoveRow()
{
    const int r = currentRow();
    if (r < 0 || r >= rowCount())
        return;
    for (int c = 0; c < columnCount(); ++c)
        ClearCell(r, c);
    removeRow(r);
    ResizeDock();
}

void PipelineTable::SlotRemoveColumn()
{
    const int c = currentColumn();
    if (c < 0 || c >= columnCount())
        return;
    for (int r = 0; r < rowCount(); ++r)
        ClearCell(r, c);
    removeColumn(c);
    ResizeDock();
}

// Clears the flag before growing, so a drag that is still below the last row can start the timer
// again for another row.
void PipelineTable::SlotRowTimerDone()
{
    rowTimerRunning = false;
    InsertRowAt(rowCount());
}

void PipelineTable::SlotColTimerDone()
{
    colTimerRunning = false;
    InsertColumnAt(columnCount());
}

// Colours the headers only; the cells keep their palette.
void PipelineTable::SlotSetTargetColor(const QColor& colour)
{
    for (QHeaderView* h : {horizontalHeader(), verticalHeader()}) {
        QPalette p = h->palette();
        p.setColor(QPalette::Button, colour);
        p.setColor(QPalette::Window, colour);
        h->setPalette(p);
    }
}

// The first call with true creates the button, later calls only show or hide it. With a frame, the
// frame decides on that first call whether the button is visible; without one, the argument does.
void PipelineTable::SetUseCloseButton(bool use)
{
    if (use && !closeButton) {
        // The button is placed with the vertical scroll bar, so the bars have to stay visible even
        // when everything fits.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        closeButton = new QToolButton(this);
        closeButton->setObjectName("CloseButton");
        closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
        closeButton->setAutoRaise(true);
        closeButton->setToolTip("Close window");
        connect(closeButton, &QToolButton::clicked, this, &PipelineTable::SlotClose);
        // The button sits above the vertical scroll bar, a square of its width.
        addScrollBarWidget(closeButton, Qt::AlignTop);
        if (OrielFrame* frame = Frame()) {
            // Connected by name and resolved at run time: a misspelt signal or slot gives a
            // warning from Qt, not a compile error.
            connect(frame, SIGNAL(SignalStructureModified()), this, SLOT(SlotUpdateCloseButton()));
            SetShowCloseButton(frame->CanCloseWidget(this));
            // Leaves here so that the call at the end does not override the frame's answer with
            // true.
            return;
        }
    }
    SetShowCloseButton(use);
}

void PipelineTable::SetShowCloseButton(bool show)
{
    if (closeButton)
        closeButton->setVisible(show);
}

// Asks the frame again after its structure changed. Without a frame the button is hidden.
void PipelineTable::SlotUpdateCloseButton()
{
    OrielFrame* frame = Frame();
    if (closeButton)
        SetShowCloseButton(frame && frame->CanCloseWidget(this));
}

void PipelineTable::SlotClose()
{
    // Deferred because the call comes from a click on a button that is a child of this table;
    // deleting at once would destroy the sender in the middle of its signal.
    deleteLater();
}

void PipelineTable::SlotCurrentChanged(int, int)
{
    // No cell is ever shown selected: the windows are the content.
    if (selectionModel())
        selectionModel()->clearSelection();
}

// Refits all rows and columns to a new font size. Only the call for the last occupied cell in
// reading order does the work, so when several windows report the same change the table is laid
// out once. Calls for other windows return without recording the size.
void PipelineTable::SlotResizeTable(PipelineWindow* window, int fontSize)
{
    if (fontSize == lastFontSize)
        return;
    PipelineWindow* last = nullptr;
    for (int r = rowCount() - 1; r >= 0 && !last; --r)
        for (int c = columnCount() - 1; c >= 0 && !last; --c)
            last = WindowAt(r, c);
    if (!last || last != window)
        return;
    int widest = 0;
    for (int r = 0; r < rowCount(); ++r) {
        // Stays -1 for a row without windows, which then keeps its height; AdjustRowHeight would
        // set it to 0.
        int tallest = -1;
        for (int c = 0; c < columnCount(); ++c)
            if (PipelineWindow* w = WindowAt(r, c)) {
                tallest = std::max(tallest, w->PreferredHeight());
                widest = std::max(widest, w->PreferredWidth());
            }
        if (tallest >= 0)
            setRowHeight(r, tallest);
    }
    // All columns get the width of the widest window, also those that hold none.
    for (int c = 0; c < columnCount(); ++c)
        setColumnWidth(c, widest);
    ResizeDock();
    lastFontSize = fontSize;
}

// Answers a search for the best place to show a breakpoint, which runs in rounds. In round 0 the
// table only makes an offer; in a later round it acts if it was chosen. Only register breakpoints
// that are not deleted, belong to a pseudo register group and name a stage shown here count.
void PipelineTable::SlotShowBreakpoint(BestSignalReceiver& receiver, uint32_t row)
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    BreakpointManager* m = e ? e->GetBreakpointManager() : nullptr;
    const Breakpoint* bp = m ? m->GetBreakpoint(row) : nullptr;
    if (!bp || bp->deleted || bp->type != rezoza::ZUMO_BPT_REGISTER)
        return;
    RegisterInfo* reg = e->FindRegisterInfo(bp->regNumber);
    const rezoza::ZumoRegGroup_t* group = reg ? e->GetRegisterGroup(reg->GetGroupIndex()) : nullptr;
    if (!group || !group->isPseudoRegister)
        return;
    int foundRow = -1, foundColumn = -1;
    // Goes column by column and stops at the first window with the stage's name. The test for an
    // empty name keeps windows without a stage from matching a breakpoint without one.
    for (int c = 0; c < columnCount() && foundRow < 0; ++c)
        for (int r = 0; r < rowCount() && foundRow < 0; ++r)
            if (PipelineWindow* w = WindowAt(r, c))
                if (w->GetStageName().toStdString() == bp->PipelineStageName && !bp->PipelineStageName.empty()) {
                    foundRow = r;
                    foundColumn = c;
                }
    if (foundRow < 0)
        return;
    if (receiver.round == 0) {
        // A visible table offers 100 and a hidden one 50, so a visible one wins between the two.
        // An equal offer made earlier is kept.
        const int priority = isVisible() ? 100 : 50;
        if (receiver.priority < priority)
            receiver.Offer(this, priority);
        return;
    }
    if (receiver.receiver != this)
        return;
    scrollToItem(item(foundRow, foundColumn));
    WindowAt(foundRow, foundColumn)->ShowBreakpoint(receiver, row);
    // Brings the nearest enclosing splitter to the front, so that the window is not left behind
    // others.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* splitter = qobject_cast<QoWfwSplitter*>(w)) {
            splitter->activateWindow();
            splitter->raise();
            splitter->show();
            splitter->update();
            break;
        }
}

// Writes the counts, then the sizes, then one block per occupied cell; skip leaves out the blocks.
// RestoreLayout checks indexes against the grid as built so far, so the counts must come before
// the sizes.
bool PipelineTable::WriteLayout(std::string& out, int indent, bool skip) const
{
    const std::string s = Spaces(indent);
    out += s + "numberOfColumns = " + std::to_string(columnCount()) + ";\n";
    out += s + "numberOfRows = " + std::to_string(rowCount()) + ";\n";
    // Index and size share one list, as in "column = 0, width = 130;", because the reader looks
    // for the size in the item right after the index.
    for (int c = 0; c < columnCount(); ++c)
        out += s + "column = " + std::to_string(c) + ", width = " + std::to_string(columnWidth(c)) + ";\n";
    for (int r = 0; r < rowCount(); ++r)
        out += s + "row = " + std::to_string(r) + ", height = " + std::to_string(rowHeight(r)) + ";\n";
    if (skip)
        return true;
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c) {
            PipelineWindow* w = WindowAt(r, c);
            // Empty cells are not written; the counts alone bring them back.
            if (!w)
                continue;
            const std::string t = Spaces(indent + 4);
            out += s + "PipelineTableItem \"Pipeline Table Item\"\n" + s + "(\n";
            // rowNo and colNo must be the first two lists of the block, in this order, or the
            // reader skips the cell.
            out += t + "rowNo = " + std::to_string(r) + ";\n";
            out += t + "colNo = " + std::to_string(c) + ";\n";
            out += t + "PipelineWindow \"Pipeline Detail Window\"\n" + t + "(\n";
            w->WriteLayout(out, indent + 8, false);
            out += t + ");\n" + s + ");\n";
        }
    return true;
}

// Rebuilds the grid from a layout block in two passes: first counts and sizes, then the cells.
// Entries that do not fit are left out and noted in sink if there is one, and the result is still
// true. Only a null block gives false, and it leaves the present grid as it was.
bool PipelineTable::RestoreLayout(const cfg_block* block, bool report, QString* sink)
{
    if (!block)
        return false;
    clearContents();
    setRowCount(0);
    setColumnCount(0);
    // Counts and indexes are checked before they reach the grid: a hostile file must neither
    // exhaust memory nor reach cells that do not exist.
    auto refuse = [sink](const QString& what) {
        if (sink)
            *sink += what + "\n";
    };
    // Accepts whole numbers from 0 to kMaxLayoutCount. A value of another type is reported as -1,
    // since its integer member says nothing.
    auto count = [&](const cfg_item* item, const char* what, int* out) {
        if (item->type != CFG_INTEGER || item->integer < 0 || item->integer > kMaxLayoutCount) {
            refuse(QString("%1 %2 out of range 0 to %3").arg(what).arg(item->type == CFG_INTEGER ? item->integer : -1).arg(kMaxLayoutCount));
            return false;
        }
        *out = item->integer;
        return true;
    };
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list))
        for (cfg_item* item = list->first; item; item = item->next) {
            if (!item->hasKey)
                continue;
            int v = 0;
            if (item->key == "numberOfColumns") {
                if (count(item, "numberOfColumns", &v))
                    setColumnCount(v);
            } else if (item->key == "numberOfRows") {
                if (count(item, "numberOfRows", &v))
                    setRowCount(v);
            } else if ((item->key == "column" || item->key == "row") && item->next && item->next->hasKey &&
                       item->next->key == (item->key == "column" ? "width" : "height")) {
                const bool isColumn = item->key == "column";
                const cfg_item* size = item->next;
                // The limit is the grid built so far: after "numberOfColumns = 2" the entry
                // "column = 2, width = 80" is refused, because the last column is 1.
                const int limit = isColumn ? columnCount() : rowCount();
                if (item->type != CFG_INTEGER || item->integer < 0 || item->integer >= limit) {
                    refuse(QString("%1 %2 outside the table").arg(QString::fromStdString(item->key)).arg(item->type == CFG_INTEGER ? item->integer : -1));
                } else if (size->type != CFG_INTEGER || size->integer < 0 || size->integer > 100000) {
                    refuse(QString("%1 %2 out of range").arg(QString::fromStdString(size->key)).arg(size->integer));
                } else if (isColumn) {
                    setColumnWidth(item->integer, size->integer);
                } else {
                    setRowHeight(item->integer, size->integer);
                }
                // The size was used up together with its index, so the loop must step over it,
                // also when the pair was refused.
                item = item->next;
            }
        }
    // The cells come second because their positions are checked against the finished grid.
    for (cfg_block* b = cfg_first_block(block); b; b = cfg_next_block(b)) {
        cfg_list* first = cfg_first_list(b);
        cfg_list* second = first ? cfg_next_list(first) : nullptr;
        if (!first || !second || !first->first || !second->first || !first->first->hasKey ||
            first->first->key != "rowNo" || !second->first->hasKey || second->first->key != "colNo")
            continue;
        const cfg_item* r = first->first;
        const cfg_item* c = second->first;
        // The window is created before its position is checked, so it must end up either in a cell
        // or deleted. RestoreLayout is told the stage later, hence index 0 here.
        PipelineWindow* w = NewWindow(0, "PipelineWindow");
        const bool loaded = w->RestoreLayout(cfg_first_block(b), report, sink);
        const bool inside = r->type == CFG_INTEGER && c->type == CFG_INTEGER && r->integer >= 0 &&
                            r->integer < rowCount() && c->integer >= 0 && c->integer < columnCount();
        if (loaded && inside) {
            SetWindow(r->integer, c->integer, w);
        } else {
            if (loaded)
                refuse(QString("Cell %1, %2 outside the table").arg(r->integer).arg(c->integer));
            // It was never put into a cell, so nothing else would remove it before the table
            // itself goes.
            delete w;
        }
    }
    // Decides on visibility as SetGrid does: an empty grid hides the table, and a hidden one
    // without a parent stays hidden.
    setVisible(rowCount() > 0 && columnCount() > 0 && (isVisible() || parentWidget()));
    ResizeDock();
    return true;
}

// Wraps the table in the outer block whose name "Layout" and label "PipelineTable" LoadLayoutFile
// checks. The 8 spaces are the depth inside the two opened blocks.
std::string PipelineTable::LayoutFileText() const
{
    std::string text = "Layout \"PipelineTable\"\n(\n    PipelineTable \"Pipeline Table\"\n    (\n";
    WriteLayout(text, 8, false);
    text += "    );\n);\n";
    return text;
}

// Returns the path written, with the ending added where it was missing, or an empty string for a
// blank name or a failure. Failures are shown to the user here, so callers need not report them.
QString PipelineTable::SaveLayoutFile(const QString& name)
{
    const QString path = PipelineLayoutFileName(name);
    if (path.isEmpty())
        return QString();
    // The former blocking state is put back, not simply switched off, in case the caller had
    // blocked signals already.
    const bool blocked = blockSignals(true);
    const std::string text = LayoutFileText();
    blockSignals(blocked);
    // The old layout stays whole until the new one is written out completely.
    mn::host::ReplacementFile file;
    QString reason;
    const int fd = file.open(path.toLocal8Bit().toStdString());
    if (fd < 0) {
        reason = "no such path or access denied";
    } else {
        size_t done = 0;
        // write may take only part of the text, so the loop goes on from done. If 4096 of 10000
        // bytes were taken, the next call starts at byte 4096.
        while (done < text.size()) {
            // An interrupted call wrote nothing and is repeated. A result of 0 sets no errno, so
            // it is reported as a full device instead of looping forever.
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                reason = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
                break;
            }
            done += static_cast<size_t>(n);
        }
        // The new file replaces the old one only when every byte was written; otherwise it is
        // discarded.
        if (done == text.size()) {
            if (file.commit())
                return path;
            reason = QString::fromStdString(file.error());
        } else {
            file.discard();
        }
    }
    MsgBox::Msg::Error("9003", "Cannot create layout file '%s':\n%s", qPrintable(path), qPrintable(reason))
        .ShowOk(this);
    return QString();
}

// Checks the file step by step and touches the grid only when all checks have passed. True means
// that the layout was read, even if some of its entries were left out and reported. A file that
// cannot be parsed gives false with no message from here.
bool PipelineTable::LoadLayoutFile(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        MsgBox::Msg::Error("9001", "Cannot open layout file '%s':\n%s", qPrintable(path), "file not found").ShowOk(this);
        return false;
    }
    cfg_block* root = cfg_parse_file(path.toLocal8Bit().constData(), nullptr);
    if (!root)
        return false;
    const cfg_block* layout = cfg_first_block(root);
    bool ok = false;
    if (!layout || layout->name != "Layout") {
        MsgBox::Msg::Error("9002", "Error loading layout file '%s':\n%s\n", qPrintable(path), "bad file format")
            .ShowOk(this);
    } else if (!layout->hasLabel || layout->label != "PipelineTable") {
        MsgBox::Msg::Error("9004", "Error loading layout file '%s':\n\nFile is not saved correctly", qPrintable(path))
            .ShowOk(this);
    } else if (StageCount() == 0) {
        if (theOrielKernel)
            theOrielKernel->CriticalMessage("Warning", "Cannot display pipeline stages and fields",
                                            "Cannot find debug information for pipeline", "");
    } else {
        QString report;
        const bool blocked = blockSignals(true);
        // Problems are collected in report and shown together afterwards, not one message per
        // entry.
        ok = RestoreLayout(cfg_first_block(layout), true, &report);
        blockSignals(blocked);
        if (!report.isEmpty() && theOrielKernel)
            theOrielKernel->CriticalMessage("Warning", "Cannot display pipeline stages and fields",
                                            "Stages and fields from layout file that are not in the pipeline table:\n%s",
                                            report);
        lastReport = report;
    }
    // All branches after parsing meet here, so the tree is freed once. layout points into it and
    // must not be used afterwards.
    cfg_free(root);
    return ok;
}

void PipelineTable::SlotSaveLayout()
{
    const QString name = FileDialogEx::GetSaveFileName(QString(), kFilter, this, "Save Pipeline Layout As");
    // A blank name counts as nothing chosen, so no message appears.
    if (!name.trimmed().isEmpty())
        SaveLayoutFile(name);
}

void PipelineTable::SlotLoadLayout()
{
    const QString name = FileDialogEx::GetOpenFileName(QString(), kFilter, this, "Load Pipeline Layout");
    if (!name.trimmed().isEmpty())
        LoadLayoutFile(name.trimmed());
}

// The window that sent the request does not matter, since a layout covers the whole table.
void PipelineTable::SlotSavePipelineTableLayout(PipelineWindow*)
{
    SlotSaveLayout();
}

void PipelineTable::SlotLoadPipelineTableLayout(PipelineWindow*)
{
    SlotLoadLayout();
}

// The actions belong to the frame and are found by object name; a name that is not found is passed
// over. They are linked to this table only while its menu is open, and DisconnectContextActions
// has to undo it, or a later trigger would reach this table too.
void PipelineTable::ConnectContextActions(int row, int column)
{
    OrielFrame* frame = Frame();
    if (!frame)
        return;
    auto action = [frame](const char* name) { return frame->findChild<QAction*>(name); };
    // With setEnabled false the action keeps the state it has, and enable is ignored.
    // UniqueConnection keeps a repeated call from running the slot twice per click.
    auto link = [this, &action](const char* name, bool enable, bool setEnabled, void (PipelineTable::*slot)()) {
        if (QAction* a = action(name)) {
            if (setEnabled)
                a->setEnabled(enable);
            connect(a, &QAction::triggered, this, slot, Qt::UniqueConnection);
        }
    };
    // A new window is offered only where there is none, or outside all cells.
    const bool empty = row < 0 || column < 0 || !cellWidget(row, column);
    link("actionContextNewPipelineWindow", empty, true, &PipelineTable::SlotNewPipelineWindow);
    link("actionContextShowAllStages", StageCount() > 0, true, &PipelineTable::SlotShowAllStages);
    link("actionContextRowAbove", row >= 0, true, &PipelineTable::SlotInsertRowAbove);
    link("actionContextRemoveRow", row >= 0, true, &PipelineTable::SlotRemoveRow);
    link("actionContextRowBelow", true, true, &PipelineTable::SlotInsertRowBelow);
    link("actionContextColumnRight", true, true, &PipelineTable::SlotInsertColumnRight);
    link("actionContextColumnLeft", column >= 0, true, &PipelineTable::SlotInsertColumnLeft);
    link("actionContextRemoveColumn", column >= 0, true, &PipelineTable::SlotRemoveColumn);
    link("actionContextSavePipelineTableLayout", false, false, &PipelineTable::SlotSaveLayout);
    link("actionContextLoadPipelineTableLayout", false, false, &PipelineTable::SlotLoadLayout);
}

// Its list of names must match the one in ConnectContextActions, or a link would outlive the menu.
// Only connections from the action to this table are cut; those to other receivers stay.
void PipelineTable::DisconnectContextActions()
{
    OrielFrame* frame = Frame();
    if (!frame)
        return;
    for (const char* name : {"actionContextNewPipelineWindow", "actionContextShowAllStages", "actionContextRowAbove",
                             "actionContextRemoveRow", "actionContextRowBelow", "actionContextColumnRight",
                             "actionContextColumnLeft", "actionContextRemoveColumn",
                             "actionContextSavePipelineTableLayout", "actionContextLoadPipelineTableLayout"})
        if (QAction* a = frame->findChild<QAction*>(name))
            disconnect(a, nullptr, this, nullptr);
}

void PipelineTable::SlotContextMenu(int row, int column, const QPoint& position)
{
    OrielFrame* frame = Frame();
    QMenu* menu = frame ? frame->findChild<QMenu*>("ctxMenuPipelineTable") : nullptr;
    if (!menu)
        return;
    // The linked slots work on the current cell, so the clicked cell has to become current before
    // the menu runs.
    if (row >= 0 && column >= 0)
        setCurrentCell(row, column);
    ConnectContextActions(row, column);
    // Returns only when the menu is closed, which makes it possible to cut the links right after
    // it.
    menu->exec(position);
    DisconnectContextActions();
}

void PipelineTable::contextMenuEvent(QContextMenuEvent* event)
{
    // rowAt and columnAt expect viewport coordinates, so the position is taken from the global
    // one. Outside the cells they return -1.
    const QPoint p = viewport()->mapFromGlobal(event->globalPos());
    SlotContextMenu(rowAt(p.y()), columnAt(p.x()), event->globalPos());
    event->accept();
}

// Steps through the cells in reading order and wraps at the end. In a table of 2 rows and 3
// columns, (0, 2) leads to (1, 0) and (1, 2) back to (0, 0).
void PipelineTable::ActivateNextCell()
{
    clearSelection();
    int r = currentRow(), c = currentColumn() + 1;
    if (c >= columnCount()) {
        c = 0;
        ++r;
    }
    if (r >= rowCount())
        r = 0;
    if (rowCount() > 0 && columnCount() > 0)
        setCurrentCell(r, c);
}

// Finds the row whose lower edge is near y. With row 0 at the top and 150 high, y from 147 to 153
// gives 0. If several edges are that close, the upper row wins; -1 means no edge.
int PipelineTable::RowBorderAt(int y) const
{
    for (int r = 0; r < rowCount(); ++r) {
        const int edge = rowViewportPosition(r) + rowHeight(r);
        if (std::abs(y - edge) <= kBorderGrip)
            return r;
    }
    return -1;
}

int PipelineTable::ColumnBorderAt(int x) const
{
    for (int c = 0; c < columnCount(); ++c) {
        const int edge = columnViewportPosition(c) + columnWidth(c);
        if (std::abs(x - edge) <= kBorderGrip)
            return c;
    }
    return -1;
}

// Handles keys for the grid and mouse events for dragging borders. Moving without dragging marks
// the border under the pointer, a press on a marked border starts the drag, moves resize, and the
// release ends it. True stops an event here; the rest goes on to its widget or to the base class.
bool PipelineTable::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == this || watched == viewport())) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int r = currentRow(), c = currentColumn();
        if (key->key() == Qt::Key_Delete && r >= 0 && c >= 0 && cellWidget(r, c)) {
            // Deleting the window may take the focus with it, so the table takes the focus and the
            // same cell becomes current again, ready for the next key.
            ClearCell(r, c);
            setFocus();
            clearSelection();
            setCurrentCell(r, c);
            return true;
        }
        // Insert works only on an empty cell, because SlotNewPipelineWindow would replace a window
        // already there.
        if (key->key() == Qt::Key_Insert && r >= 0 && c >= 0 && !cellWidget(r, c)) {
            SlotNewPipelineWindow();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            ActivateNextCell();
            return true;
        }
        return QTableWidget::eventFilter(watched, event);
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
        return QTableWidget::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return QTableWidget::eventFilter(watched, event);
    // Over a stage window itself no border is marked, and the pointer shape set for a border is
    // taken back.
    if (qobject_cast<PipelineWindow*>(widget)) {
        viewport()->unsetCursor();
        rowBorderDrag = colBorderDrag = false;
        return QTableWidget::eventFilter(watched, event);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The watched widget may be other than the viewport, so the position goes through global
    // coordinates to compare with the cell borders.
    const QPoint p = viewport()->mapFromGlobal(mouse->globalPosition().toPoint());
    if (type == QEvent::MouseMove && dragging) {
        // The size comes from the start of the drag, not from the last move, so no rounding adds
        // up. A column 130 wide, grabbed at x 200 and moved to 230, becomes 160; moving far left
        // stops at 0.
        const int delta = (colBorderDrag ? p.x() : p.y()) - dragStart;
        const int size = std::max(0, dragStartSize + delta);
        if (colBorderDrag)
            setColumnWidth(dragBorder, size);
        else
            setRowHeight(dragBorder, size);
        return true;
    }
    if (type == QEvent::MouseMove) {
        const int column = ColumnBorderAt(p.x());
        // Where a column border and a row border cross, the column wins, so at most one of the two
        // flags is set.
        const int row = column < 0 ? RowBorderAt(p.y()) : -1;
        colBorderDrag = column >= 0;
        rowBorderDrag = row >= 0;
        dragBorder = column >= 0 ? column : row;
        widget->setCursor(colBorderDrag ? Qt::SplitHCursor : rowBorderDrag ? Qt::SplitVCursor : Qt::ArrowCursor);
        // A move over a detail list with the left button held drags its window.
        if (!colBorderDrag && !rowBorderDrag && (mouse->buttons() & Qt::LeftButton) && watched != viewport())
            for (QWidget* w = widget; w; w = w->parentWidget())
                if (auto* window = qobject_cast<PipelineWindow*>(w)) {
                    // The move is sent on in the window's own coordinates, since the original
                    // position refers to the watched widget. The copy may live on the stack
                    // because sendEvent returns after it was handled.
                    QMouseEvent copy(QEvent::MouseMove, window->mapFromGlobal(mouse->globalPosition()),
                                     mouse->globalPosition(), Qt::NoButton, Qt::LeftButton, mouse->modifiers());
                    QApplication::sendEvent(window, &copy);
                    return true;
                }
        return watched == viewport() ? QTableWidget::eventFilter(watched, event) : false;
    }
    // Relies on the flags left by the last move: without one over a border, a press is passed on
    // as usual.
    if (type == QEvent::MouseButtonPress && (colBorderDrag || rowBorderDrag) && dragBorder >= 0) {
        dragging = true;
        dragStart = colBorderDrag ? p.x() : p.y();
        dragStartSize = colBorderDrag ? columnWidth(dragBorder) : rowHeight(dragBorder);
        return true;
    }
    if (type == QEvent::MouseButtonRelease && dragging) {
        dragging = false;
        rowBorderDrag = colBorderDrag = false;
        widget->setCursor(Qt::ArrowCursor);
        // The dock is fitted once at the end of the drag, not at each move.
        ResizeDock();
        return true;
    }
    return QTableWidget::eventFilter(watched, event);
}

void PipelineTable::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Accepts the drag over an empty cell only, and grows the table when the pointer rests below or to
// the right of the cells.
void PipelineTable::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint p = event->position().toPoint();
    const int row = rowAt(p.y()), column = columnAt(p.x());
    const bool ok = event->mimeData()->hasText() && row >= 0 && column >= 0 && !cellWidget(row, column);
    if (ok)
        event->acceptProposedAction();
    else
        event->ignore();
    int height = 0, width = 0;
    for (int r = 0; r < rowCount(); ++r)
        height += rowHeight(r);
    for (int c = 0; c < columnCount(); ++c)
        width += columnWidth(c);
    // The scroll offset turns the pointer position into one within the whole table. Two rows of
    // 150 end at 300, so unscrolled, y 310 lies below them and y 290 does not.
    const bool below = rowAt(p.y()) < 0 && p.y() + verticalOffset() >= height;
    const bool right = columnAt(p.x()) < 0 && p.x() + horizontalOffset() >= width;
    // Move events keep coming during a drag. The flag lets only the first start the timer;
    // restarting it at each one would put off the growth as long as the pointer moves.
    if (below && !rowTimerRunning) {
        rowTimer->start(kGrowMs);
        rowTimerRunning = true;
    } else if (!below && rowTimerRunning) {
        rowTimer->stop();
        rowTimerRunning = false;
    }
    if (right && !colTimerRunning) {
        colTimer->start(kGrowMs);
        colTimerRunning = true;
    } else if (!right && colTimerRunning) {
        colTimer->stop();
        colTimerRunning = false;
    }
}

// Places a window described by layout text into an empty cell, and returns null if the cell is
// taken or outside the table. Text that cannot be parsed still gives a window, just without a
// stage.
PipelineWindow* PipelineTable::DropText(const QString& text, int row, int column)
{
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount() || cellWidget(row, column))
        return nullptr;
    PipelineWindow* w = NewWindow(0, "PipelineWindow");
    if (cfg_block* root = cfg_parse_string(text.toUtf8().constData(), nullptr)) {
        w->RestoreLayout(cfg_first_block(root), false, nullptr);
        cfg_free(root);
    }
    SetWindow(row, column, w);
    setCurrentCell(row, column);
    // Only a window with a stage changes the row height; one without keeps the height the row has.
    if (w->StageIndex() >= 1) {
        AdjustRowHeight(row);
        ResizeDock();
    }
    return w;
}

// Stops both timers first, so the table does not grow after the drop. rowAt and columnAt give -1
// outside the cells, which DropText refuses.
void PipelineTable::dropEvent(QDropEvent* event)
{
    rowTimer->stop();
    colTimer->stop();
    rowTimerRunning = colTimerRunning = false;
    const QPoint p = event->position().toPoint();
    if (DropText(event->mimeData()->text(), rowAt(p.y()), columnAt(p.x()))) {
        // Set explicitly and followed by accept, because acceptProposedAction would put the
        // proposed action back in its place.
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// False for a null window or one that is no PipelineTable. No sink is passed, so entries left out
// go unreported.
bool PipelineTableFactory::RestoreWindowState(QWidget* window, const cfg_block* block)
{
    auto* table = qobject_cast<PipelineTable*>(window);
    return table && table->RestoreLayout(block, false, nullptr);
}

// Writes nothing when the window is no PipelineTable. The flag is passed as skip: when set, only
// counts and sizes are written, not the windows.
bool PipelineTableFactory::SaveWindowState(QWidget* window, QTextStream& out, int indent, bool flag)
{
    auto* table = qobject_cast<PipelineTable*>(window);
    if (!table)
        return false;
    std::string text;
    table->WriteLayout(text, indent, flag);
    out << QString::fromStdString(text);
    return true;
}
