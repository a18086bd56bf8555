/*
 * Fills the thread list from the debug engine and marks the selected thread. SlotInit throws the
 * rows away, builds one per thread and then calls SlotUpdate, which rewrites the number and pc
 * cells of the rows already there. A click passes the row's index to the engine interface. The
 * rows keep no selection of their own: they compare their index with SelectedThread() whenever
 * their colour or icon is asked for, so a repaint is enough to move the marks.
 */
#include "ZumoTools/Vistrel/GUI/thread_window.h"

#include "GUI/utils/pixmap_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include <QAccessible>
#include <QHeaderView>
#include <QSignalBlocker>

namespace {
constexpr int kPcColumn = 3;

bool OneLine(const QString& text)
{
    for (QChar c : text)
        if (c == '\n' || c == '\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    return !text.isEmpty();
}
} // namespace

QString ThreadPcText(uint64_t pc, uint64_t maxAddress, const QString& position)
{
    // Each hexadecimal digit covers 4 bits, so a digit is added while bits remain above those
    // covered: a maxAddress of 0xFFFFFFFFFF needs 10 digits, and pc 0x1234 then reads
    // 0x0000001234. Stopping at 16 also keeps the shift below 64, where it would be undefined.
    int digits = 8;
    while (digits < 16 && (maxAddress >> (digits * 4)) != 0)
        ++digits;
    // A pc beyond what the address space names is shown whole all the same.
    while (digits < 16 && (pc >> (digits * 4)) != 0)
        ++digits;
    return "0x" + QString::number(pc, 16).toUpper().rightJustified(digits, '0') + " (" + position + ")";
}

QColor ThreadListItem::GetBgColor(int column, const QColor& base)
{
    auto* view = qobject_cast<OrielListView*>(treeWidget());
    DebugEngineInterface* i = view ? view->GetDebugEngine() : nullptr;
    if (i && i->SelectedThread() == threadIndex)
        return QColor(190, 255, 190);
    return OrielListViewItem::GetBgColor(column, base);
}

QVariant ThreadListItem::data(int column, int role) const
{
    if (column == 0 && role == Qt::DecorationRole) {
        auto* view = qobject_cast<OrielListView*>(treeWidget());
        DebugEngineInterface* i = view ? view->GetDebugEngine() : nullptr;
        DebugEngine* e = i ? i->Engine() : nullptr;
        if (!e)
            return QVariant();
        // s is the selection as stored, where -1 means "follow the current thread"; r is the
        // thread it stands for. With s = -1 and current = 2, rows -1 and 2 both get kind 1. With s
        // = 1 and current = 2, row 1 gets kind 1, rows 2 and -1 get kind 4, and the others 3. The
        // -2 used when there is no current thread matches no row.
        const int s = i->SelectedThread();
        const int threads = int(e->threads.size());
        const int current = e->hasCurrentThread ? e->GetCurrentThread() : -2;
        const int r = s == -1 ? current : (s >= 0 && s < threads ? s : 0);
        int kind = 3;
        if (threadIndex == s || threadIndex == r)
            kind = 1;
        else if (e->hasCurrentThread && (threadIndex == current || threadIndex == -1))
            kind = 4;
        if (const QPixmap* p = PixmapManager::GetPixmap(kind, 0))
            return *p;
        return QVariant();
    }
    return OrielListViewItem::data(column, role);
}

void ThreadListItem::SetPcText(const QString& text)
{
    QTreeWidget* tree = treeWidget();
    const QString old = this->text(kPcColumn);
    if (old == text)
        return;
    // The model announces the change in full (the row measured, itemChanged emitted) when someone
    // may need to hear of it: a sort by this column, or assistive technology.
    const bool sorted = tree && tree->isSortingEnabled() && tree->sortColumn() == kPcColumn;
    // The first text of a new row takes this path too, because OneLine is false for the empty old
    // text; that is how the row gets its height before the quiet path relies on it.
    if (!tree || sorted || QAccessible::isActive() || !OneLine(old) || !OneLine(text)) {
        setText(kPcColumn, text);
        return;
    }
    {
        const QSignalBlocker quiet(tree->model());
        setText(kPcColumn, text);
    }
    // The row keeps its place and its height: a repaint shows the new text.
    tree->viewport()->update();
}

ThreadWindow::ThreadWindow(QWidget* parent, const char* name) : OrielListView(parent, name)
{
    SetUseCloseButton(true);
    setColumnCount(4);
    setHeaderLabels({"", "ID", "Thread Name", "Thread PC"});
    header()->resizeSection(0, 24);
    header()->setStretchLastSection(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setSortingEnabled(false);
    setRootIsDecorated(false);
    connect(this, &QTreeWidget::itemClicked, this, &ThreadWindow::SlotClicked);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &ThreadWindow::SlotDoubleClicked);
    SetFontClass("Thread Window", true);
    // The engine interface is set before SlotInit runs, since SlotInit leaves the list empty when
    // it finds no engine.
    if (frame)
        SetDebugEngine(frame->GetDebugEngineInterface());
    SlotInit();
}

void ThreadWindow::SlotInit()
{
    clear();
    DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr;
    if (!e)
        return;
    QTreeWidgetItem* last = nullptr;
    for (size_t t = 0; t < e->threads.size(); ++t) {
        // Passing the previous row as the predecessor keeps the rows in thread order, with the -1
        // row last. Names are written only in this method, so a renamed thread shows after the
        // next SlotInit.
        auto* row = new ThreadListItem(this, last, int(t));
        row->setText(2, QString::fromStdString(e->threads[t].first));
        last = row;
    }
    if (e->hasCurrentThread) {
        auto* row = new ThreadListItem(this, last, -1);
        row->setText(2, "Current Thread");
    }
    SlotUpdate();
}

void ThreadWindow::SlotUpdate()
{
    DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr;
    if (!e)
        return;
    // Without a target the limit is 32 bits wide, which gives the minimum of eight digits.
    const uint64_t maxAddress = e->HasTarget() ? e->GetPCMemorySpaceMaxAddress() : 0xFFFFFFFFull;
    for (int r = 0; r < topLevelItemCount(); ++r) {
        auto* row = dynamic_cast<ThreadListItem*>(topLevelItem(r));
        if (!row)
            continue;
        const int t = row->ThreadIndex();
        // The -1 row shows the number of the thread that is current now, so its ID can change from
        // one update to the next.
        row->setText(1, QString::number(t == -1 ? e->GetCurrentThread() : t));
        const uint64_t pc = e->GetPC(t);
        QString file;
        uint32_t line = 0;
        const QString position = e->GetSourceFileLineForAddress(pc, &file, &line)
                                     ? file + ":" + QString::number(line)
                                     : QString("???");
        row->SetPcText(ThreadPcText(pc, maxAddress, position));
    }
    OrielListView::SlotUpdate();
}

void ThreadWindow::SlotClicked(QTreeWidgetItem* item, int)
{
    auto* row = dynamic_cast<ThreadListItem*>(item);
    if (row && debugEngine)
        debugEngine->SelectThread(uint32_t(row->ThreadIndex()));
    viewport()->update();
}

void ThreadWindow::SlotDoubleClicked(QTreeWidgetItem*, int) {}
