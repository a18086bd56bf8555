/*
 * Shows one source file beside a list of its lines and ties both to a debug engine: where
 * execution stands, which lines have breakpoints or code, and how often they ran. The list rows
 * hold a few flags but ask the editor for the rest each time they are drawn, so a repaint of the
 * list is enough to show new engine state. Highlights in the text are kept in numbered slots that
 * are filled or emptied first and become visible only with Apply. Engine queries use the debug
 * name of the file, and names from elsewhere are compared through SrcFileManager::MakeKey. Line
 * numbers are one-based while text blocks are zero-based, so conversions happen wherever the two
 * meet. The context menu borrows actions owned by the frame and connects them only while the menu
 * is open.
 */
#include "ZumoTools/Vistrel/GUI/oriel_source_editor.h"

#include "GUI/utils/pixmap_manager.h"
#include "GUI/utils/text_edit_ext.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_properties_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/file_properties_dialog.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/profiling_manager.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"
#include "ZumoTools/Vistrel/GUI/variables.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/line_info_db.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QHelpEvent>
#include <QToolTip>
#include <QTextBlock>

namespace {

// Background per highlight slot, indexed by the number passed to Select, which must therefore stay
// within 0 to 3. Entry 0 is an invalid colour.
const QColor kSelectionColours[4] = {QColor(), QColor(190, 255, 190), QColor(255, 150, 96), QColor(176, 226, 255)};

} // namespace

// ---- rows --------------------------------------------------------------------------------------

QString SourceViewListItem::GetToolTipText() const
{
    DebugEngine* e = editor ? editor->Engine() : nullptr;
    if (!e || !hasCode || number <= 0 || !e->IsApplicationProfilingSupported() || !e->GetDebugInfo() ||
        !editor->KnownFile())
        return QString();
    const OrielSourceEditor::LineCounts c = editor->CountLine(number);
    if (!c.hasRows)
        return QString();
    // An unknown or zero total becomes 1 so that the division below is defined. With 50
    // instructions on the line and a total of 200 the share reads 25.00.
    bool valid = false;
    uint64_t total = e->GetInstructionCount(&valid);
    if (!valid || total == 0)
        total = 1;
    // Counts that are not valid show as 0 here, unlike the profiling columns, which keep their
    // last good text.
    const uint64_t passes = c.passesValid ? c.passes : 0, instructions = c.instructionsValid ? c.instructions : 0;
    return QString("Line: %1\nTimes passed: %2\nInstructions executed: %3\n% total instructions executed: %4")
        .arg(number)
        .arg(passes)
        .arg(instructions)
        .arg(QString::asprintf("%6.2f", double(float(instructions) * 100.0f / float(total))));
}

// Gives 0 for no breakpoint, 1 for an enabled one and 2 otherwise. When several breakpoints share
// the line, the first row alone decides the icon.
int SourceViewListItem::BreakpointState() const
{
    const std::vector<uint32_t> rows = editor ? editor->BreakpointRows(number) : std::vector<uint32_t>();
    if (rows.empty())
        return 0;
    // The engine and its manager need no check here: BreakpointRows returns an empty list when
    // either is absent, and that case has already left.
    const Breakpoint* bp = editor->Engine()->breakpointManager->GetBreakpoint(rows.front());
    return bp && bp->enabled ? 1 : 2;
}

// The order of the tests is the priority of the markers, since a row can show just one: the
// current line wins over the current thread, then another thread, then a caller's frame. The
// values select the pixmap in data().
int SourceViewListItem::PositionKind() const
{
    if (!editor || number <= 0)
        return 0;
    if (number == editor->CurrentLine())
        return 1;
    if (currentThread)
        return 4;
    if (thread)
        return 3;
    if (callerFrame)
        return 2;
    return 0;
}

QVariant SourceViewListItem::data(int column, int role) const
{
    // Profile texts are worked out on each request instead of being stored as item text, so they
    // follow the engine's counters without a separate refresh of the rows.
    if (column >= OrielSourceEditor::kPassColumn && column <= OrielSourceEditor::kShareColumn) {
        if (role == Qt::DisplayRole)
            return editor ? editor->ProfileText(this, column) : QString();
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (column == 1 && role == Qt::DecorationRole) {
        if (!editor || editor->DebugName().isEmpty() || number <= 0)
            return QVariant();
        const int kind = PositionKind(), state = BreakpointState();
        // A line with code still asks for a pixmap when it has neither a marker nor a breakpoint;
        // only a line without code as well is left bare.
        if (kind == 0 && state == 0 && !hasCode)
            return QVariant();
        if (const QPixmap* p = PixmapManager::GetPixmap(kind, state))
            return *p;
        return QVariant();
    }
    return SourceEditorListItem::data(column, role);
}

// ---- the editor --------------------------------------------------------------------------------

QString OrielSourceEditor::HoverExpression(const QString& text, int n)
{
    const int length = int(text.size());
    if (n < 0 || n >= length || !IsIdentifierChar(text[n]))
        return QString();
    auto at = [&](int i) { return i >= 0 && i < length ? text[i] : QChar(); };
    // Back to the start of the member path.
    int p = n;
    // True once an identifier has been passed and a connector is expected. A second identifier
    // without one in between ends the path, so "int foo" yields "foo" and not "int foo".
    bool afterIdentifier = false;
    while (p > 0) {
        while (p > 0 && at(p).isSpace())
            --p;
        if (IsIdentifierChar(at(p))) {
            if (afterIdentifier) {
                ++p;
                break;
            }
            while (p > 0 && IsIdentifierChar(at(p)))
                --p;
            afterIdentifier = true;
        } else if (!afterIdentifier) {
            // A connector without an identifier before it: for "a[1].x" the scan meets ']' and
            // steps back onto the '.', so the start test below rejects the text and no expression
            // is offered.
            ++p;
            break;
        } else if (at(p) == '.') {
            --p;
            afterIdentifier = false;
        } else if (at(p) == '>' && p >= 1 && at(p - 1) == '-') {
            p -= 2;
            afterIdentifier = false;
        } else {
            break;
        }
    }
    // The word of a preprocessor directive, such as "define" after '#', is not an expression.
    if (at(p) == '#')
        return QString();
    int start;
    // The scan may have stopped on the character before the path or on its first one. A '-' that
    // is not part of "->" is a minus sign, so "a-b" hovered on b starts after it.
    if (at(p) == '-' && at(p + 1) != '>')
        start = p + 1;
    else if (at(p).isLetterOrNumber() || QString("_ ->.").contains(at(p)))
        start = p;
    else
        start = p + 1;
    while (start < length && at(start).isSpace())
        ++start;
    if (!(at(start).isLetter() || at(start) == '_'))
        return QString();
    // Starting from n rather than from the path's start is what leaves out members to the right of
    // the hovered one.
    int end = n;
    while (end < length && IsIdentifierChar(at(end)))
        ++end;
    return end > start ? text.mid(start, end - start) : QString();
}

QString OrielSourceEditor::HoverTip(const QPoint& point) const
{
    DebugEngine* e = Engine();
    if (!e)
        return QString();
    const QTextCursor cursor = TextView()->cursorForPosition(point);
    const QTextBlock block = cursor.block();
    // The character under the point: the cursor stands before the nearer edge.
    int n = cursor.positionInBlock();
    const QRect caret = TextView()->cursorRect(cursor);
    if (point.x() < caret.x())
        --n;
    const QString expression = HoverExpression(block.text(), n);
    if (expression.isEmpty())
        return QString();
    VariableRef node;
    // The expression is resolved at the selected thread's PC, not at the address of the stack
    // level being viewed.
    e->ExpandVariable(engineInterface, node, false, e->GetPC(engineInterface->SelectedThread()),
                      expression.toStdString());
    if (!node || node->name.empty())
        return QString();
    QString value = QString::fromStdString(node->GetValueText());
    value.replace("<", "&lt;").replace(">", "&gt;");
    return QString::fromStdString(node->name) + " = " + value;
}

bool OrielSourceEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu && (watched == TextView() || watched == TextView()->viewport())) {
        // The line at that height of the text; the list's rows stand level with the text's lines.
        const QPoint global = static_cast<QContextMenuEvent*>(event)->globalPos();
        // Mapping through global coordinates accounts for the list and the text having different
        // origins. The fixed x of 5 only has to fall inside the list, as the height alone picks
        // the row.
        const QPoint inList = LineList()->viewport()->mapFromGlobal(global);
        contextItem = FirstRowWithCode(LineList()->itemAt(5, inList.y()));
        // The column -2 stands for the text view. QTreeWidget::columnAt gives -1 when it finds no
        // column, so a click in the list cannot be mistaken for it.
        ShowContextMenu(global, -2);
        return true;
    }
    if (event->type() == QEvent::ToolTip && watched == TextView()->viewport()) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = HoverTip(help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, TextView()->viewport());
        return true;
    }
    return SourceEditor::eventFilter(watched, event);
}

OrielSourceEditor::OrielSourceEditor(QWidget* parent, const char* name, const QString& debug, const QString& path,
                                     DebugEngineInterface* engine)
    : SourceEditor(parent, name), engineInterface(engine)
{
    maxFileSize = 10000000;
    AddColumn(QString(), 20);
    QPalette p = LineList()->palette();
    p.setColor(QPalette::Base, QColor(230, 230, 230));
    LineList()->setPalette(p);
    LineList()->setSelectionMode(QAbstractItemView::NoSelection);
    SetFile(debug, path);
    SetDebugEngine(engine);
    TextView()->viewport()->installEventFilter(this);
    LineList()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LineList(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidget* list = LineList();
        SlotContextMenu(list->itemAt(at), list->viewport()->mapToGlobal(at), list->columnAt(at.x()));
    });
    connect(this, SIGNAL(Clicked(QTreeWidgetItem*, int)), this, SLOT(SlotClicked(QTreeWidgetItem*, int)));
    connect(this, SIGNAL(DoubleClicked(QTreeWidgetItem*, int)), this, SLOT(SlotDoubleClicked(QTreeWidgetItem*, int)));
    if (OrielFrame* frame = OrielFrame::FrameOfWidget(parent))
        if (frame->metaObject()->indexOfSignal("SignalMarkInstructionsForSourceLine(QString,QoU32)") >= 0)
            connect(this, SIGNAL(SignalMarkInstructionsForSourceLine(const QString&, QoU32)), frame,
                    SIGNAL(SignalMarkInstructionsForSourceLine(const QString&, QoU32)));
}

// The debug name is the one used for engine and breakpoint lookups; the path serves for the header
// and for choosing highlighting by its suffix, with case ignored. Profiling columns are
// re-evaluated because they depend on whether the engine knows this file.
void OrielSourceEditor::SetFile(const QString& debug, const QString& path)
{
    debugName = debug;
    actualPath = path;
    static const QStringList cLike = {"cpp", "c", "cc", "hpp", "h", "hh", "parl"};
    SetSyntaxHighlighting(cLike.contains(QFileInfo(path).suffix().toLower()));
    SetHeaderText(path);
    SlotUpdateShowProfiling();
}

void OrielSourceEditor::SetDebugEngine(DebugEngineInterface* i)
{
    engineInterface = i;
    // Drops the link to the previous engine's profiling manager; without this its setting changes
    // would go on updating this editor. On the first call the connection is empty and this does
    // nothing.
    disconnect(profilingSettings);
    if (DebugEngine* e = Engine(); e && e->profilingManager)
        profilingSettings = connect(e->profilingManager.get(), &ProfilingManager::SignalSettingsChanged, this,
                                    &OrielSourceEditor::SlotUpdateShowProfiling);
    SlotUpdateShowProfiling();
}

DebugEngineInterface* OrielSourceEditor::Interface() const { return engineInterface; }

DebugEngine* OrielSourceEditor::Engine() const { return engineInterface ? engineInterface->Engine() : nullptr; }

QTreeWidgetItem* OrielSourceEditor::CreateLineItem(int paragraph)
{
    return new SourceViewListItem(this, LineHeight(), paragraph + 1);
}

// The manager's rows of the source breakpoints on a one-based line. A non-empty result implies
// that the engine and its manager exist, which callers rely on.
std::vector<uint32_t> OrielSourceEditor::BreakpointRows(int line) const
{
    DebugEngine* e = Engine();
    if (!e || !e->breakpointManager || line <= 0 || debugName.isEmpty())
        return {};
    return e->breakpointManager->FindSourceBreakpoints(debugName.toStdString(), uint32_t(line));
}

void OrielSourceEditor::Select(int number, int startLine, int startColumn, int endLine, int endColumn)
{
    QTextDocument* document = TextView()->document();
    QTextBlock first = document->findBlockByNumber(startLine);
    if (!first.isValid())
        return;
    QTextCursor cursor(first);
    // A block's length counts its separator, so length minus 1 is the position after the last
    // character. Larger columns are clamped there and cannot run into the next line.
    cursor.setPosition(first.position() + qMin(startColumn, first.length() - 1));
    QTextBlock last = document->findBlockByNumber(endLine);
    if (last.isValid())
        cursor.setPosition(last.position() + qMin(endColumn, last.length() - 1), QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    QTextEdit::ExtraSelection s;
    s.cursor = cursor;
    s.format.setBackground(kSelectionColours[number]);
    s.format.setProperty(QTextFormat::FullWidthSelection, startLine == endLine);
    selections[number] = s;
}

void OrielSourceEditor::Remove(int number) { selections.erase(number); }

// Hands over the complete set of highlights, because setExtraSelections replaces everything set
// before.
void OrielSourceEditor::Apply()
{
    QList<QTextEdit::ExtraSelection> list;
    for (const auto& s : selections)
        list.append(s.second);
    TextView()->setExtraSelections(list);
    LineList()->viewport()->update();
}

std::pair<int, int> OrielSourceEditor::Highlight(int number) const
{
    auto it = selections.find(number);
    if (it == selections.end())
        return {0, 0};
    const QTextCursor& c = it->second.cursor;
    QTextDocument* document = TextView()->document();
    const int first = document->findBlock(c.selectionStart()).blockNumber() + 1;
    int last = document->findBlock(c.selectionEnd()).blockNumber() + 1;
    if (last > first && document->findBlock(c.selectionEnd()).position() == c.selectionEnd())
        --last; // a range that ends at the start of a line ends on the line before
    return {first, last};
}

// The breakpoint, marked and current-line highlights displace one another: showing this one
// removes the other two. The current line's highlight comes back with a SlotUpdate that finds the
// PC in this file.
void OrielSourceEditor::HighlightBreakpointLine(int line)
{
    Remove(kCurrent);
    Remove(kMarked);
    Select(kBreakpointLine, line - 1, 0, line, 0);
    Apply();
}

void OrielSourceEditor::MarkLine(int line)
{
    Remove(kCurrent);
    Remove(kBreakpointLine);
    Select(kMarked, line - 1, 0, line, 0);
    Apply();
}

void OrielSourceEditor::ClearLineHighlights()
{
    Remove(kBreakpointLine);
    Remove(kMarked);
    Apply();
}

void OrielSourceEditor::SlotClicked(QTreeWidgetItem* item, int column)
{
    auto* row = dynamic_cast<SourceViewListItem*>(item);
    if (!row || column != 0 || row->number <= 0)
        return;
    markedLine = row->number;
    MarkLine(row->number);
    emit SignalMarkInstructionsForSourceLine(debugName, QoU32(row->number));
}

SourceViewListItem* OrielSourceEditor::FirstRowWithCode(QTreeWidgetItem* from) const
{
    DebugEngine* e = Engine();
    if (!e || !from || debugName.isEmpty())
        return nullptr;
    QTreeWidget* list = LineList();
    for (int i = list->indexOfTopLevelItem(from); i >= 0 && i < list->topLevelItemCount(); ++i) {
        auto* row = dynamic_cast<SourceViewListItem*>(list->topLevelItem(i));
        if (row && row->number > 0 && e->HasSourceLine(debugName, uint32_t(row->number)))
            return row;
    }
    return nullptr;
}

// Inserting does nothing when the line already has a breakpoint, which prevents duplicates;
// removing deletes all breakpoints of the line. The views are updated in either case.
void OrielSourceEditor::SetLineBreakpoint(int line, bool insert)
{
    DebugEngine* e = Engine();
    if (!e || !e->breakpointManager)
        return;
    const std::vector<uint32_t> rows = BreakpointRows(line);
    if (insert && rows.empty()) {
        Breakpoint bp;
        bp.type = BPT_TYPE_SOURCE;
        bp.enabled = 1;
        bp.file = debugName.toStdString();
        bp.line = static_cast<uint16_t>(line);
        bp.originWidgetClass = "SourceWindow";
        e->breakpointManager->AddBreakpoint(bp);
    } else if (!insert) {
        // The row numbers were collected before the loop, so deleting one breakpoint must not
        // renumber the others.
        for (uint32_t r : rows)
            e->breakpointManager->DeleteBreakpoint(r);
    }
    e->UpdateViews(true);
}

// Toggles the breakpoint of the first line with code from the double-clicked one on.
void OrielSourceEditor::SlotDoubleClicked(QTreeWidgetItem* item, int)
{
    DebugEngine* e = Engine();
    if (!e || !e->breakpointManager)
        return;
    if (SourceViewListItem* row = FirstRowWithCode(item))
        SetLineBreakpoint(row->number, BreakpointRows(row->number).empty());
}

void OrielSourceEditor::SlotContextMenu(QTreeWidgetItem* item, const QPoint& globalPosition, int column)
{
    contextItem = FirstRowWithCode(item);
    ShowContextMenu(globalPosition, column);
}

// Expects contextItem to be set by the caller, with null meaning no line with code. The item is
// valid for the slots only while the menu runs and is cleared on each way out.
void OrielSourceEditor::ShowContextMenu(const QPoint& globalPosition, int column)
{
    OrielFrame* frame = OrielFrame::FrameOfWidget(this);
    if (!frame) {
        contextItem = nullptr;
        return;
    }
    DebugEngine* e = Engine();
    BreakpointManager* m = e ? e->breakpointManager.get() : nullptr;
    const bool hasCode = contextItem != nullptr;
    const std::vector<uint32_t> rows = hasCode ? BreakpointRows(contextItem->number) : std::vector<uint32_t>();
    const bool hasBreakpoint = m && !rows.empty();
    const Breakpoint* first = hasBreakpoint ? m->GetBreakpoint(rows.front()) : nullptr;
    const bool enabled = hasBreakpoint && first && first->enabled;
    auto action = [frame](const char* name) { return frame->findChild<QAction*>(name); };
    // Setting the check marks must not reach the slots: they are connected afterwards.
    std::vector<QMetaObject::Connection> links;
    if (QAction* a = action("actionContextBreakpoint")) {
        a->setEnabled(hasCode && m);
        a->setChecked(hasBreakpoint);
        a->setText(hasBreakpoint ? "Remove &Breakpoint" : "Insert &Breakpoint");
        links.push_back(connect(a, &QAction::toggled, this, &OrielSourceEditor::SlotContextBreakpoint));
    }
    if (QAction* a = action("actionContextBreakpointEnable")) {
        a->setEnabled(hasBreakpoint);
        a->setChecked(enabled);
        a->setText(enabled ? "Disabl&e Breakpoint" : "Enabl&e Breakpoint");
        links.push_back(connect(a, &QAction::toggled, this, &OrielSourceEditor::SlotContextBreakpointEnable));
    }
    if (QAction* a = action("actionContextBreakpointProp")) {
        a->setEnabled(hasBreakpoint);
        links.push_back(
            connect(a, &QAction::triggered, this, &OrielSourceEditor::SlotContextBreakpointProperties));
    }
    if (QAction* a = action("actionContextRunToHere")) {
        // SlotRunToHere repeats these conditions, since the state of the target can change while
        // the menu is open.
        a->setEnabled(engineInterface && e && e->HasTarget() && !e->IsSimRunning() && hasCode);
        links.push_back(connect(a, &QAction::triggered, this, &OrielSourceEditor::SlotRunToHere));
    }
    if (QAction* a = action("actionSourceFileProperties")) {
        a->setEnabled(true);
        links.push_back(connect(a, &QAction::triggered, this, &OrielSourceEditor::SlotFileProperties));
    }
    if (QAction* a = action("actionContextWordWrap")) {
        a->setChecked(TextView()->lineWrapMode() != QPlainTextEdit::NoWrap);
        links.push_back(connect(a, &QAction::toggled, this, &SourceEditor::SetWordWrap));
    }
    // The action belongs to the frame, so it could still be enabled from use elsewhere.
    if (QAction* a = action("actionContextShowMemory"))
        a->setEnabled(false);
    const char* menuName = column == -2 ? "ctxMenuSourceView" : "ctxMenuSourceViewListView";
    // exec blocks until the menu closes, and a chosen action reaches its slot before it returns.
    // That is why the connections and contextItem can be dropped right after it.
    if (QMenu* menu = frame->findChild<QMenu*>(menuName))
        menu->exec(globalPosition);
    for (const QMetaObject::Connection& link : links)
        disconnect(link);
    contextItem = nullptr;
}

void OrielSourceEditor::SlotFileProperties()
{
    FilePropertiesDlg dialog(debugName, actualPath, OrielFrame::FrameOfWidget(this), this, false);
    dialog.exec();
    TextView()->setFocus();
}

// Null when the source file manager has no entry for this file. The manager keeps ownership, so
// the pointer should not be held beyond the call.
const SrcFileInfo* OrielSourceEditor::KnownFile() const
{
    DebugEngine* e = Engine();
    if (!e || !e->srcFileManager || debugName.isEmpty())
        return nullptr;
    const auto& files = e->srcFileManager->SourceFiles();
    const auto found = files.find(SrcFileManager::MakeKey(debugName).toStdString());
    return found == files.end() ? nullptr : found->second.get();
}

void OrielSourceEditor::SlotUpdateShowProfiling()
{
    DebugEngine* e = Engine();
    const bool want = e && KnownFile() && e->profilingManager && e->profilingManager->Enabled() &&
                      e->IsApplicationProfilingSupported() && e->profilingManager->ShowsSourceProfiling();
    // Columns are added or removed only on a real change; repeated calls would otherwise append
    // the three columns again.
    if (want == profilingShown)
        return;
    profilingShown = want;
    QTreeWidget* list = LineList();
    if (want) {
        const QFontMetrics metrics(list->font());
        // Widths are measured from a longer word than the title to leave room for the figures.
        AddColumn("Pass", metrics.horizontalAdvance("Passes") + 2);
        AddColumn("Instr.", metrics.horizontalAdvance("Instructs") + 2);
        AddColumn(" % ", metrics.horizontalAdvance("% Total") + 2);
        for (int c = kPassColumn; c <= kShareColumn; ++c)
            list->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    } else if (list->columnCount() > kPassColumn) {
        const int removed = list->columnCount() - kPassColumn;
        list->setColumnCount(kPassColumn);
        // Keeps the base class's column count in step with the columns just removed.
        fixedColumns -= removed;
    }
    ShowHeaders(want);
    AdjustListWidth(true);
    list->viewport()->update();
}

// Adds up how often a line was entered and how many instructions it executed. Passes sum the
// execution counts at the address of each table row of the line: two rows run 3 and 5 times give
// 8. Instructions sum the counts over all addresses its runs cover.
OrielSourceEditor::LineCounts OrielSourceEditor::CountLine(int line) const
{
    LineCounts c;
    DebugEngine* e = Engine();
    const SrcFileInfo* file = KnownFile();
    DebugInfoDB::LineInfoDB* table = e && e->GetDebugInfo() ? e->GetDebugInfo()->lineInfo : nullptr;
    if (!table || !file || file->index < 0 || line <= 0)
        return c;
    const uint16_t index = static_cast<uint16_t>(file->index);
    for (const DebugInfoDB::LineInfo* row : table->GetLineInfosOfLine(index, uint32_t(line))) {
        c.hasRows = true;
        bool valid = false;
        c.passes += e->GetInstructionExecutionCount(row->address, &valid);
        c.passesValid = c.passesValid && valid;
    }
    // Each row of the line's runs covers the addresses up to the next row of the table.
    const std::vector<const DebugInfoDB::LineInfo*> runs = table->GetLineInfoRunsForLine(index, uint32_t(line));
    const uint64_t rows = table->GetLineInfoCount();
    const DebugInfoDB::LineInfo* first = rows ? table->GetLineInfo(0) : nullptr;
    for (const DebugInfoDB::LineInfo* row : runs) {
        // The row's index comes from pointer distance, so the table's rows must lie in one
        // contiguous array that starts at row 0.
        const uint64_t k = uint64_t(row - first);
        // The last row of the table has no successor to mark where its code ends, so the
        // instruction count cannot be completed.
        if (!first || k + 1 >= rows) {
            c.instructionsValid = false;
            continue;
        }
        // The range excludes its end: a row at 0x100 followed by one at 0x108 covers 0x100 to
        // 0x107.
        const uint64_t end = table->GetLineInfo(uint32_t(k + 1))->address;
        // Rows at one address (a statement and a column change) cover nothing of their own.
        for (uint64_t a = row->address; a < end; ++a) {
            bool valid = false;
            c.instructions += e->GetInstructionExecutionCount(a, &valid);
            if (a + 1 == end)
                c.instructionsValid = c.instructionsValid && valid;
        }
    }
    return c;
}

QString OrielSourceEditor::ProfileText(const SourceViewListItem* item, int column) const
{
    DebugEngine* e = Engine();
    if (!profilingShown || !item->hasCode || item->number <= 0 || !e || !e->GetDebugInfo() || !KnownFile())
        return QString();
    const LineCounts c = CountLine(item->number);
    // The last valid text of each cell is kept in the row and shown again while the counts are
    // invalid, so figures do not disappear. The index runs from 0 for the pass column to 2 for the
    // share.
    QString& stored = item->profileTexts[column - kPassColumn];
    if (!c.hasRows)
        return QString();
    if (column == kPassColumn) {
        if (!c.passesValid)
            return stored;
        stored = QString::number(c.passes);
    } else {
        if (!c.instructionsValid)
            return stored;
        if (column == kInstructionColumn) {
            stored = QString::number(c.instructions);
        } else {
            bool valid = false;
            uint64_t total = e->GetInstructionCount(&valid);
            if (!valid || total == 0)
                total = 1;
            stored = QString::asprintf("%6.2f", double(float(c.instructions) * 100.0f / float(total)));
        }
    }
    return stored;
}

void OrielSourceEditor::SlotRunToHere()
{
    DebugEngine* e = Engine();
    if (!engineInterface || !e || !e->HasTarget() || e->IsSimRunning() || !contextItem || contextItem->number <= 0 ||
        !e->HasSourceLine(debugName, uint32_t(contextItem->number)))
        return;
    engineInterface->RunToSourceLine(debugName, uint32_t(contextItem->number));
}

void OrielSourceEditor::SlotContextBreakpoint(bool insert)
{
    if (contextItem)
        SetLineBreakpoint(contextItem->number, insert);
}

// Acts on the first breakpoint of the line only, the same one that decides the row's icon and the
// menu's check mark.
void OrielSourceEditor::SlotContextBreakpointEnable(bool enable)
{
    DebugEngine* e = Engine();
    if (!contextItem || !e || !e->breakpointManager)
        return;
    const std::vector<uint32_t> rows = BreakpointRows(contextItem->number);
    if (rows.empty())
        return;
    if (enable)
        e->breakpointManager->EnableBreakpoint(rows.front());
    else
        e->breakpointManager->DisablePhysBreakpoint(rows.front());
    e->UpdateViews(true);
}

void OrielSourceEditor::SlotContextBreakpointProperties()
{
    DebugEngine* e = Engine();
    if (!contextItem || !e || !e->breakpointManager)
        return;
    const std::vector<uint32_t> rows = BreakpointRows(contextItem->number);
    if (!rows.empty())
        EditBreakpoint(e, rows.front(), LineList());
}

// Follows the engine to its present position. The viewed stack level decides which line is brought
// up, while the selected thread's PC decides the current-line highlight, so the two may be in
// different files.
void OrielSourceEditor::SlotUpdate()
{
    DebugEngine* e = Engine();
    if (e && updateEnabled && !debugName.isEmpty()) {
        const uint64_t pc = e->GetPC(engineInterface->SelectedThread());
        const uint64_t level = engineInterface->PC();
        QString levelFile, pcFile;
        uint32_t levelLine = 0, pcLine = 0;
        // A level that differs from the PC is treated as a return address, which may already
        // belong to the next line. If the call's line ends at 0x207 and the level is 0x208,
        // looking up 0x207 finds the call.
        const bool levelKnown = e->GetSourceFileLineForAddress(level != pc ? level - 1 : level, &levelFile, &levelLine);
        const bool pcKnown = e->GetSourceFileLineForAddress(pc, &pcFile, &pcLine);
        const QString key = SrcFileManager::MakeKey(debugName);
        if (levelKnown && SrcFileManager::MakeKey(levelFile) == key)
            SlotShowLine(int(levelLine));
        else
            SlotUpdatePropertiesOfVisibleItems();
        if (pcKnown && SrcFileManager::MakeKey(pcFile) == key) {
            Remove(kBreakpointLine);
            Remove(kMarked);
            // The caller owns the returned range, and the unique_ptr frees it.
            std::unique_ptr<DebugEngineInterface::SourceRange> range(engineInterface->GetSourceRangeForAddress(pc));
            if (range) {
                int endLine = int(range->endLine), endColumn = int(range->endColumn);
                if (endLine == int(range->line) && endColumn <= 1) {
                    ++endLine;
                    endColumn = 1;
                }
                Select(kCurrent, int(range->line) - 1, range->column ? int(range->column) - 1 : 0, endLine - 1,
                       endColumn ? endColumn - 1 : 0);
            } else {
                Select(kCurrent, int(pcLine) - 1, 0, int(pcLine), 0);
            }
            currentLine = int(pcLine);
            Apply();
            return;
        }
    }
    // Reached when the PC is outside this file, updates are off, or there is no engine or debug
    // name. All highlights go, marks included, and -1 matches no row.
    currentLine = -1;
    selections.clear();
    Apply();
}

// Rebuilds the breakpoint highlight from the manager's highlighted breakpoints. They share one
// slot, so if several in this file are highlighted, the last row in the manager's order is the one
// shown.
void OrielSourceEditor::SlotRefreshView()
{
    Remove(kBreakpointLine);
    Remove(kMarked);
    Apply();
    DebugEngine* e = Engine();
    if (e && e->breakpointManager && !debugName.isEmpty()) {
        const QString key = SrcFileManager::MakeKey(debugName);
        for (uint32_t row = 0; row < e->breakpointManager->RowCount(); ++row) {
            const Breakpoint* bp = e->breakpointManager->GetBreakpoint(row);
            if (bp && !bp->deleted && bp->hilited && bp->type == BPT_TYPE_SOURCE &&
                SrcFileManager::MakeKey(QString::fromStdString(bp->file)) == key)
                HighlightBreakpointLine(int(bp->line));
        }
    }
    LineList()->viewport()->update();
}

// Recomputes the flags of every row in the list, visible or not. The icons, the tool tip and the
// profile texts depend on hasCode as set here.
void OrielSourceEditor::SlotUpdatePropertiesOfVisibleItems()
{
    DebugEngine* e = Engine();
    QTreeWidget* list = LineList();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (auto* row = dynamic_cast<SourceViewListItem*>(list->topLevelItem(i))) {
            row->callerFrame = false;
            row->thread = false;
            row->currentThread = false;
            row->hasCode = e && !debugName.isEmpty() && row->number > 0 &&
                           e->HasSourceLine(debugName, uint32_t(row->number));
            // Marks the line of the call in the viewed caller's frame. The current line is left
            // out because its own marker has priority. The lookup comes last so that it runs only
            // once the pointers have been checked.
            row->callerFrame = engineInterface && row->number > 0 && row->number != currentLine && e &&
                               [&] {
                                   QString f;
                                   uint32_t l = 0;
                                   const uint64_t level = engineInterface->PC();
                                   const uint64_t pc = e->GetPC(engineInterface->SelectedThread());
                                   return level != pc && e->GetSourceFileLineForAddress(level - 1, &f, &l) &&
                                          SrcFileManager::MakeKey(f) == SrcFileManager::MakeKey(debugName) &&
                                          int(l) == row->number;
                               }();
        }
    list->viewport()->update();
}
