/*
 * Shows watched expressions, registers, pipeline fields, variables and memory as tree rows, and
 * converts rows to text blocks and back. Paste, drops, restored layouts and a change of target all
 * pass through ReadBlock, which looks up what a block names in the bound engine and has MakeRow
 * place the row after an anchor; the new row is then the anchor for the next block. Blocks that
 * arrive before there is an engine wait as text in pendingRows, and MakePendingRows turns them
 * into rows later. At a stop SlotUpdate refreshes the top rows and rebuilds the member rows under
 * variables and expressions, reopening those that were open. The list is meant to end in an empty
 * expression row: RowAboveLast counts on it when it picks the insertion point, and EnsureEmptyRow
 * puts it back.
 */
#include "ZumoTools/Vistrel/GUI/watch_view.h"

#include "GUI/utils/best_signal_receiver.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/select_memory_space_dialog.h"
#include "ZumoTools/Vistrel/GUI/variable_watch_element.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstdlib>

namespace {

// Held in 64 bits so that it stays positive. ReadBlock masks the value it reads to 32 bits before
// comparing, so 0xF0FFFFFF and the same bits written as -251658241 both match.
constexpr int64_t kNoRegisterId = 0xF0FFFFFF;

int ReportParseError(void*, const char* messages)
{
    // The messages go through "%s" because they can quote the parsed text, where a percent sign
    // would otherwise be read as a format.
    std::fprintf(stderr, "%s", messages);
    return 0;
}

// A number item of a block, as wide as it was written: the parser keeps 32 bits in the item's
// integer and the literal in its text.
int64_t Number(const cfg_block* block, const char* key, int64_t fallback)
{
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list))
        for (cfg_item* item = list->first; item; item = item->next) {
            // Items without a key, or with the right key but another type, are passed over; the
            // first integer item with the key decides.
            if (!item->hasKey || item->key != key || item->type != CFG_INTEGER)
                continue;
            // Without a literal, or with a binary one, the parser's own 32-bit integer is the
            // answer, as base 0 below is not relied on to read binary notation.
            if (item->text.empty() || item->base == CFG_BINARY)
                return item->integer;
            const char* p = item->text.c_str();
            // The sign is taken off first and put back at the end, so strtoull sees only the
            // magnitude: "-1" gives magnitude 1 and the result -1.
            const bool negative = *p == '-';
            if (*p == '-' || *p == '+')
                ++p;
            // strtoull reports overflow only through errno and leaves it alone on success, so an
            // old ERANGE has to be cleared before the call.
            errno = 0;
            char* end = nullptr;
            // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. A literal
            // such as 0xF0FFFFFF comes out as the positive 4043309055, which a signed 32-bit
            // integer could not hold.
            const unsigned long long magnitude = std::strtoull(p, &end, 0);
            if (errno == ERANGE || end == p)
                return item->integer;
            return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        }
    return fallback;
}

// Quoted strings and bare words are both accepted. An empty text still counts as found, so callers
// test for it themselves; when the key is missing, out keeps its old content.
bool Text(const cfg_block* block, const char* key, std::string* out)
{
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list))
        for (cfg_item* item = list->first; item; item = item->next)
            if (item->hasKey && item->key == key && (item->type == CFG_STRING || item->type == CFG_WORD)) {
                *out = item->text;
                return true;
            }
    return false;
}

// A row block as the elements write it (items of numbers, texts and words), so that a block read
// before its target can be made into a row later, or saved again as it was.
std::string BlockText(const cfg_block* block)
{
    std::string out = block->name;
    if (block->hasLabel)
        out += " \"" + block->label + "\"";
    out += "\n(\n";
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list))
        for (cfg_item* item = list->first; item; item = item->next) {
            // Items with no key cannot be looked up by Number or Text, so nothing is lost for a
            // row by leaving them out.
            if (!item->hasKey)
                continue;
            std::string value;
            if (item->type == CFG_STRING)
                value = "\"" + item->text + "\"";
            else if (item->type == CFG_INTEGER)
                value = item->text.empty() ? std::to_string(item->integer) : item->text;
            else if (item->type == CFG_WORD)
                value = item->text;
            else
                continue;
            // An integer is written with its original literal where there is one, so 0xF0FFFFFF
            // goes out as it came in and Number reads the same value from it the next time.
            out += "    " + item->key + " = " + value + ";\n";
        }
    return out + ");\n";
}

// Puts indent spaces before each line: "a\nb\n" with 4 becomes "    a\n    b\n". Empty text stays
// empty, a last line without a newline gets none, and a negative indent counts as 0.
std::string Indented(const std::string& text, int indent)
{
    std::string out;
    const std::string pad(static_cast<size_t>(std::max(indent, 0)), ' ');
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        const size_t stop = end == std::string::npos ? text.size() : end + 1;
        out += pad + text.substr(from, stop - from);
        from = stop;
    }
    return out;
}

// True just for a row holding an expression element with nothing typed in it. Plain tree items and
// rows without an element answer false.
bool IsEmptyExpressionRow(QTreeWidgetItem* item)
{
    auto* row = dynamic_cast<ViewItem*>(item);
    return row && row->Element() && row->Element()->IsEvaluator() && row->Element()->IsEmpty();
}

} // namespace

WatchView::WatchView(QWidget* parent, const char* name) : ValueDisplayListView(parent, name ? name : "WatchView")
{
    setColumnCount(2);
    setHeaderLabels({"Name", "Value"});
    header()->setStretchLastSection(true);
    setSortingEnabled(false);
    setRootIsDecorated(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    SetFontClass("Watch Window", false);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragEnabled(true);
    SetUseCloseButton(true);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &WatchView::SlotDoubleClicked);
    // Member rows are made on first opening, so this handler builds them when the user opens a
    // row. ExpandItem itself calls setExpanded, which emits the same signal, and the flag keeps
    // that from starting another build.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!expanding)
            ExpandItem(item);
    });
    // A view without a frame starts with no engine and no paste or delete actions; SetDebugEngine
    // can still bind one later.
    if (OrielFrame* f = Frame()) {
        SetDebugEngine(f->GetDebugEngineInterface());
        if (QAction* paste = f->findChild<QAction*>("actionContextPasteFromClipboard"))
            connect(paste, &QAction::triggered, this, &WatchView::SlotPaste);
        if (QAction* del = f->findChild<QAction*>("actionContextDelete"))
            connect(del, &QAction::triggered, this, &WatchView::SlotDelete);
    }
    // Both are filtered because Qt delivers key presses to the focused view but mouse presses to
    // its viewport; eventFilter handles the two kinds.
    installEventFilter(this);
    viewport()->installEventFilter(this);
}

WatchView::~WatchView() = default;

void WatchView::SetDebugEngine(DebugEngineInterface* i)
{
    // Binding the same interface again would add a second connection to its destroyed signal
    // further down, as Qt cannot recognise a repeated lambda. A null goes on, so that the old
    // engine is unbound.
    if (i && i == GetDebugEngine())
        return;
    // GetDebugEngine still returns the old interface here. The disconnect has to come before the
    // base class takes over the new one.
    if (GetDebugEngine())
        disconnect(GetDebugEngine(), &DebugEngineInterface::SignalCopyToWatch, this, &WatchView::SlotPaste);
    if (i)
        connect(i, &DebugEngineInterface::SignalCopyToWatch, this, &WatchView::SlotPaste, Qt::UniqueConnection);
    ValueDisplayListView::SetDebugEngine(i);
    // Rows may stand on the engine's own elements: they leave with the interface.
    if (i)
        connect(i, &QObject::destroyed, this, [this] { clear(); });
}

void WatchView::SlotInit()
{
    // A new target or application: the same expressions, registers and variables are watched
    // there, as far as it has them; with no target yet they wait for one.
    pendingRows = RowsText() + pendingRows;
    // The rows' text was taken just above because clearing destroys the rows it is made from. It
    // stands in front of what was already waiting, so the visible rows come first again.
    clear();
    MakePendingRows();
}

bool WatchView::HasTarget() const
{
    return GetDebugEngine() && GetDebugEngine()->Engine();
}

// Does nothing without an engine, which leaves the text waiting for the next call from SlotInit or
// RestoreState.
void WatchView::MakePendingRows()
{
    if (!HasTarget())
        return;
    const std::string text = pendingRows;
    // MakeRows hands back only variable blocks it could not place; blocks of the other kinds that
    // name nothing in this target are dropped here.
    pendingRows = MakeRows(text);
    // A variable row the target lacks waits for its application, and goes once it has one.
    if (GetDebugEngine()->Engine()->applicationLoaded)
        pendingRows.clear();
    // Comes after the rows are made: they go above the last row if there is one, and after a clear
    // the list has no empty row yet.
    EnsureEmptyRow();
}

std::string WatchView::RowsText() const
{
    std::string out;
    for (int n = 0; n < topLevelItemCount(); ++n)
        if (auto* row = dynamic_cast<ViewItem*>(topLevelItem(n)))
            row->SaveState(out, 0);
    return out;
}

// Unlike InsertText, this goes on past a block that yields no row, so one missing register does
// not cost the rows saved after it.
std::string WatchView::MakeRows(const std::string& text)
{
    std::string unmade;
    if (text.empty())
        return unmade;
    cfg_block* root = cfg_parse_string(text.c_str(), ReportParseError);
    if (!root)
        return unmade;
    // With a, b and the empty row in the list the anchor is b, and new rows land between b and the
    // empty row. In an empty list it is null and the first new row goes to the top.
    QTreeWidgetItem* anchor = RowAboveLast();
    for (cfg_block* b = cfg_first_block(root); b; b = cfg_next_block(b)) {
        if (b->name == "Columns")
            continue;
        // A block naming something the target lacks leaves the order of the others as saved; a
        // variable may be one that only the application's debug information brings.
        if (ViewItem* row = ReadBlock(b, anchor)) {
            row->setFlags(row->flags() | Qt::ItemIsDragEnabled);
            // Moving the anchor on keeps the blocks' order; with a fixed anchor they would end up
            // reversed.
            anchor = row;
        } else if (b->hasLabel && b->label == "Variable Item") {
            unmade += BlockText(b);
        }
    }
    cfg_free(root);
    // Rows made from expressions have no children yet, so their open mark has to be set
    // explicitly.
    UpdateChildIndicators();
    return unmade;
}

// Nothing is read while the target runs; the rows keep the values of the last stop.
void WatchView::SlotSimStopped(bool stopped)
{
    if (stopped)
        SlotUpdate();
}

void WatchView::SlotUpdate()
{
    for (int n = 0; n < topLevelItemCount(); ++n) {
        auto* row = dynamic_cast<ViewItem*>(topLevelItem(n));
        if (!row)
            continue;
        row->Refresh();
        // Member rows stand on the nodes of the last lookup: they are made again from the new one.
        if (dynamic_cast<VariableWatchElement*>(row->Element()) ||
            dynamic_cast<EvaluatorWatchElement*>(row->Element())) {
            // Both the row's own state and the open paths below it must be read before the
            // children are deleted on the next line.
            const bool open = row->isExpanded();
            const std::set<std::string> openMembers = OpenMembers(row);
            qDeleteAll(row->takeChildren());
            // A closed row is left without children. The itemExpanded handler makes them, from the
            // then current nodes, when the user opens it.
            if (open)
                ExpandItem(row, openMembers);
        }
    }
    UpdateChildIndicators();
    viewport()->update();
}

// Only childless rows are touched: once there are member rows Qt shows the mark by itself. The
// policy is set again at each update because an expression may name a structure at one stop and
// nothing at the next.
void WatchView::UpdateChildIndicators()
{
    for (int n = 0; n < topLevelItemCount(); ++n)
        if (auto* row = dynamic_cast<ViewItem*>(topLevelItem(n)))
            if (auto* e = dynamic_cast<EvaluatorWatchElement*>(row->Element()); e && row->childCount() == 0)
                row->setChildIndicatorPolicy(e->HasChildren() ? QTreeWidgetItem::ShowIndicator
                                                              : QTreeWidgetItem::DontShowIndicator);
}

// Collects the paths of open member rows. With member pos open and its member x open as well, the
// result is ".pos" and ".pos.x". Closed members are not entered, so what was open beneath them is
// forgotten.
std::set<std::string> WatchView::OpenMembers(QTreeWidgetItem* row) const
{
    std::set<std::string> open;
    std::function<void(QTreeWidgetItem*, const std::string&)> walk = [&](QTreeWidgetItem* item, const std::string& path) {
        for (int c = 0; c < item->childCount(); ++c) {
            QTreeWidgetItem* child = item->child(c);
            // ExpandItem builds the same path from member->name, so the text in column 0 has to
            // equal the member's name for the row to be reopened.
            const std::string p = path + "." + child->text(0).toStdString();
            if (child->isExpanded()) {
                open.insert(p);
                walk(child, p);
            }
        }
    };
    walk(row, std::string());
    return open;
}

void WatchView::ExpandItem(QTreeWidgetItem* item, const std::set<std::string>& openMembers, const std::string& path)
{
    // A row that already has children is left alone. This makes repeated calls harmless and means
    // that SlotUpdate must remove the old children before it calls here.
    auto* row = dynamic_cast<ViewItem*>(item);
    if (!row || row->childCount() > 0)
        return;
    // A variable row, or an expression that names a structure or an array.
    VariableRef node;
    bool global = true;
    if (auto* element = dynamic_cast<VariableWatchElement*>(row->Element()); element && element->HasVariable()) {
        // Called before the node's children are walked below, so that the element can fill them in
        // first.
        element->ExpandChildren();
        node = element->GetVariable();
        global = element->IsGlobal();
    } else if (auto* expression = dynamic_cast<EvaluatorWatchElement*>(row->Element());
               expression && expression->HasChildren()) {
        expression->ExpandChildren();
        node = expression->GetVariable();
    }
    // Registers, memory rows and expressions without members end here and get no child rows.
    if (!node)
        return;
    QTreeWidgetItem* after = nullptr;
    expanding = true;
    for (const VariableRef& member : node->children) {
        // A skipped member gets no row and does not become the predecessor of the next one.
        if (!member || member->typeName == "asm_fake_type")
            continue;
        auto* childElement = new VariableWatchElement(GetDebugEngine(), member, global, true);
        auto* child = new ViewItem(childElement, row, after);
        child->AttachEngine(GetDebugEngine());
        // Each new child is placed after the one before, which keeps the rows in the order of the
        // node's children.
        after = child;
        if (childElement->HasChildren())
            child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        const std::string p = path + "." + member->name;
        // The member's own rows are made first and the member opened afterwards, so the opening
        // finds them in place. The path passed down is the prefix for the next level.
        if (openMembers.count(p)) {
            ExpandItem(child, openMembers, p);
            child->setExpanded(true);
        }
    }
    row->setExpanded(true);
    expanding = false;
}

// Places the row after anchor, or as the first top row when anchor is null. The engine is attached
// once the row is in the tree, whichever way it got there; fieldIndex matters for pipeline rows
// and is -1 for the others.
ViewItem* WatchView::MakeRow(WatchElement* element, QTreeWidgetItem* anchor, int fieldIndex)
{
    ViewItem* row = anchor ? new ViewItem(element, this, anchor, fieldIndex) : nullptr;
    if (!row) {
        // No anchor: the row goes to the top.
        row = new ViewItem(element, static_cast<QTreeWidget*>(nullptr), nullptr, fieldIndex);
        insertTopLevelItem(0, row);
    }
    row->AttachEngine(GetDebugEngine());
    return row;
}

ViewItem* WatchView::ReadBlock(const cfg_block* block, QTreeWidgetItem* anchor)
{
    DebugEngineInterface* i = GetDebugEngine();
    DebugEngine* engine = i ? i->Engine() : nullptr;
    // Rows can only be looked up in a live engine, so without one every block is refused.
    if (!block || !block->hasLabel || !engine)
        return nullptr;
    const std::string& label = block->label;
    if (label == "Register View Item") {
        const int64_t regNum = Number(block, "regNum", -1);
        const int64_t format = Number(block, "format", -1);
        // A missing regNum reads as -1 and is refused as well; what passes fits the 32-bit cast
        // below.
        if (regNum < 0 || regNum > 0xFFFFFFFF)
            return nullptr;
        // Register and pipeline elements are looked up in the engine and not created here, while
        // expression, variable and memory rows get a new element each.
        RegisterWatchElement* element = engine->FindRegisterWatchElement(static_cast<uint32_t>(regNum));
        if (!element)
            return nullptr;
        element->SetView(i);
        ViewItem* row = MakeRow(element, anchor);
        // Here a missing format is -1 and a saved 0 is applied. In the pipeline block a missing
        // format is 0, and 0 leaves the row's format as it is.
        if (format >= 0)
            row->SetFormat(static_cast<int>(format));
        BuildChildRows(row, element);
        return row;
    }
    if (label == "Pipeline Detail Item") {
        const int64_t fieldRow = Number(block, "row", -1);
        const int64_t stageId = Number(block, "zumoPipeStageId", -1);
        const int64_t registerId = Number(block, "registerId", kNoRegisterId) & 0xFFFFFFFF;
        const int64_t format = Number(block, "format", 0);
        // The stage id must be present and not negative, but the lookup below goes by the register
        // id alone.
        if (stageId < 0 || fieldRow == -1 || registerId == kNoRegisterId)
            return nullptr;
        // The stage's own rows are not in the engine's list of field elements.
        PipelineWatchElement* element = engine->FindPipelineWatchElement(static_cast<uint32_t>(registerId));
        if (!element)
            return nullptr;
        element->SetView(i);
        ViewItem* row = MakeRow(element, anchor, static_cast<int>(fieldRow));
        if (format != 0)
            row->SetFormat(static_cast<int>(format));
        return row;
    }
    if (label == "Evaluator Item") {
        std::string expression;
        if (!Text(block, "expression", &expression) || expression.empty())
            return nullptr;
        // A single "#" stands for the empty expression, since a block with a truly empty text was
        // refused just above.
        if (expression == "#")
            expression.clear();
        ViewItem* row = MakeRow(new EvaluatorWatchElement(i, expression), anchor);
        row->Refresh();
        return row;
    }
    if (label == "Variable Item") {
        std::string varName;
        if (!Text(block, "varName", &varName) || varName.empty())
            return nullptr;
        const bool global = Number(block, "isGlobal", 0) != 0;
        // Both lists are asked for at the current PC, so a local variable is found only while the
        // target stands where it is listed. Otherwise the result is null, and MakeRows keeps the
        // block for its caller.
        VariableList list;
        if (global)
            engine->GetGlobalVariables(i, list, false, i->GetPC());
        else
            engine->GetLocalVariables(i, list, false, i->GetPC());
        // The list can also hold messages and notes, which are no variables even if their name
        // matches. When several variables share the name, the first in the list wins.
        for (const VariableRef& v : list)
            if (v && !v->isMessage && !v->isNote && v->name == varName) {
                auto* element = new VariableWatchElement(i, v, global);
                ViewItem* row = MakeRow(element, anchor);
                // The members are not made yet, so the mark has to be forced or the user could not
                // open the row.
                if (element->HasChildren())
                    row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
                return row;
            }
        return nullptr;
    }
    if (label == "Memory View Item") {
        const int64_t address = Number(block, "address", 0xFFFFFFFF);
        const int64_t addressValid = Number(block, "addressValid", 0);
        const int64_t numBytes = Number(block, "numBytes", -1);
        const int64_t spaceIndex = Number(block, "memorySpaceIndex", -1);
        const int64_t format = Number(block, "format", 0);
        // A missing index reads as -1 and is refused before the cast to unsigned.
        if (spaceIndex < 0 || static_cast<uint64_t>(spaceIndex) >= engine->GetNumMemorySpaces())
            return nullptr;
        MemorySpaceInfo* space = engine->GetMemorySpace(static_cast<size_t>(spaceIndex));
        const uint64_t at = static_cast<uint64_t>(address);
        MemoryBlockInfo* found = nullptr;
        // The end address belongs to the block, so a location on the very last byte still matches.
        for (const auto& b : space->Blocks())
            if (b->GetStartAddress() <= at && b->GetEndAddress() >= at) {
                found = b.get();
                break;
            }
        // A count that does not fit in the block would read far past it.
        if (!found || numBytes < 1 || static_cast<uint64_t>(numBytes) - 1 > found->GetEndAddress() - at)
            return nullptr;
        // The count was compared with the distance to the block's end, so that address plus count
        // is never formed and cannot wrap. In a block from 0x1000 to 0x1FFF, address 0x1FFC is 3
        // from the end: 4 bytes pass, as 4 - 1 is 3, and 5 are refused.
        auto* element = new MemoryWatchElement(i, found, at, addressValid != 0, static_cast<uint32_t>(numBytes),
                                               static_cast<int32_t>(format));
        ViewItem* row = MakeRow(element, anchor);
        // Reads the value at once, so the new row does not wait for the next stop to show it.
        row->Refresh();
        return row;
    }
    return nullptr;
}

bool WatchView::InsertText(const QString& text, QTreeWidgetItem* anchor)
{
    const QByteArray bytes = text.toUtf8();
    cfg_block* root = cfg_parse_string(bytes.constData(), ReportParseError);
    if (!root)
        return true;
    for (cfg_block* block = cfg_first_block(root); block; block = cfg_next_block(block)) {
        ViewItem* row = ReadBlock(block, anchor);
        if (!row)
            break;
        row->setFlags(row->flags() | Qt::ItemIsDragEnabled);
        // Cleared for each block, so after a paste of several rows only the last one stays
        // selected.
        clearSelection();
        scrollToItem(row);
        row->setSelected(true);
        setFocus();
        anchor = row;
    }
    cfg_free(root);
    return true;
}

// The insertion point that keeps the empty row last: with three rows it is the second. With one
// row or none it is null, which MakeRow takes as the top of the list.
QTreeWidgetItem* WatchView::RowAboveLast() const
{
    const int n = topLevelItemCount();
    return n >= 2 ? topLevelItem(n - 2) : nullptr;
}

// The engine's copy-to-watch signal ends here too: the rows' text is taken from the clipboard, not
// from the signal.
bool WatchView::SlotPaste()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return false;
    return InsertText(data->text(), RowAboveLast());
}

// Deletes selected top rows only; a selected member row stays, as it belongs to its variable.
bool WatchView::SlotDelete()
{
    for (int i = 0; i < topLevelItemCount();) {
        QTreeWidgetItem* item = topLevelItem(i);
        if (!item->isSelected()) {
            // The index moves on only past a row that is kept. After a delete the next row has
            // slid into the same index.
            ++i;
            continue;
        }
        auto* row = dynamic_cast<ViewItem*>(item);
        // While a row is being edited the Delete key belongs to its text. The false makes
        // eventFilter pass the key on to the base class.
        if (row && row->Element() && row->Element()->IsEditing())
            return false;
        delete item;
    }
    EnsureEmptyRow();
    return true;
}

// Adds nothing if the last row is already empty, so it can be called after any key or mouse press
// without piling up rows.
void WatchView::EnsureEmptyRow()
{
    const int n = topLevelItemCount();
    if (n > 0 && IsEmptyExpressionRow(topLevelItem(n - 1)))
        return;
    auto* row = new ViewItem(new EvaluatorWatchElement(GetDebugEngine(), std::string()), this,
                             n > 0 ? topLevelItem(n - 1) : nullptr);
    row->AttachEngine(GetDebugEngine());
}

void WatchView::SlotDoubleClicked(QTreeWidgetItem* item, int column)
{
    auto* row = dynamic_cast<ViewItem*>(item);
    if (!row)
        return;
    // Opening the row emits itemExpanded, and the handler connected in the constructor makes the
    // member rows.
    row->setExpanded(!row->isExpanded());
    ToggleBreakpointsOnDoubleClick(row, column);
}

void WatchView::SlotIncrementNumberOfBytes()
{
    for (QTreeWidgetItem* item : selectedItems())
        if (auto* row = dynamic_cast<ViewItem*>(item))
            if (row->Element() && row->Element()->IsMemory())
                row->Element()->Grow();
    // Updates the rows after all sizes have changed, so that the values are read once with the new
    // byte counts.
    SlotUpdate();
}

void WatchView::SlotDecrementNumberOfBytes()
{
    for (QTreeWidgetItem* item : selectedItems())
        if (auto* row = dynamic_cast<ViewItem*>(item))
            if (row->Element() && row->Element()->IsMemory())
                row->Element()->Shrink();
    SlotUpdate();
}

void WatchView::SlotContextJumpToAddress()
{
    uint32_t space = 0, size = 1;
    uint64_t address = 0;
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        auto* row = dynamic_cast<ViewItem*>(*it);
        // The walk is in list order, so the topmost selected row with a memory location decides
        // and later ones are ignored.
        if (!row || !row->isSelected() || !row->HasMemoryLocation())
            continue;
        if (WatchElement* e = row->Element(); e && e->IsRegister())
            row->GetMemoryLocation(&space, &address, &size);
        else if (e && e->IsMemory())
            address = static_cast<uint64_t>(e->GetValue());
        break;
    }
    ShowMemoryInCurrentSpace(space, address, size);
}

void WatchView::SlotContextShowMemory()
{
    OrielFrame* f = Frame();
    if (!f)
        return;
    // The dialog runs its own event loop and showing memory updates other views, so this view may
    // be gone afterwards. The guarded pointer is tested before each use of a member.
    QPointer<WatchView> self(this);
    std::vector<OrielListViewItem*> rows = ContextRows();
    // The walk is in list order: the context row takes its place among the selected ones.
    std::vector<OrielListViewItem*> ordered;
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if (auto* row = dynamic_cast<OrielListViewItem*>(*it); std::find(rows.begin(), rows.end(), row) != rows.end())
            ordered.push_back(row);
    struct Location {
        uint32_t space = 0, size = 1;
        uint64_t address = 0;
        bool choose = false;
    };
    // The locations are read first: showing memory updates the views, which may change the rows.
    std::vector<Location> locations;
    for (OrielListViewItem* row : ordered) {
        if (!row->HasMemoryLocation())
            continue;
        Location l;
        row->GetMemoryLocation(&l.space, &l.address, &l.size);
        auto* viewItem = dynamic_cast<ViewItem*>(row);
        WatchElement* e = viewItem ? viewItem->Element() : nullptr;
        // A register or memory row supplies an address whose space the user has to pick. Other
        // rows carry their own space and are shown directly.
        l.choose = e && (e->IsRegister() || e->IsMemory());
        locations.push_back(l);
        // One dialog is enough: rows after the first one that needs a choice are not shown.
        if (l.choose)
            break;
    }
    for (const Location& l : locations) {
        if (!self || !f)
            return;
        if (l.choose) {
            SelectMemorySpaceDialog dialog(l.address, GetDebugEngine(), this, "SelectMemorySpaceDialog");
            dialog.exec();
        } else {
            f->SlotShowMemory(l.space, l.address, l.size);
        }
    }
    if (self && GetDebugEngine() && GetDebugEngine()->Engine())
        GetDebugEngine()->Engine()->UpdateViews(true);
}

QMenu* WatchView::GetPopupMenu(QTreeWidgetItem*)
{
    return Frame() ? Frame()->findChild<QMenu*>("ctxMenuWatchView") : nullptr;
}

void WatchView::PrepareContextActions(QTreeWidgetItem* item)
{
    OrielFrame* f = Frame();
    if (!f) {
        ValueDisplayListView::PrepareContextActions(item);
        return;
    }
    auto action = [f](const char* name) { return f->findChild<QAction*>(name); };
    auto enable = [&action](const char* name, bool on) {
        if (QAction* a = action(name))
            a->setEnabled(on);
    };
    // The empty row is only a place for typing. Taken out of the selection, it is not hit by
    // actions that work on selected rows, such as Delete.
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if (auto* row = dynamic_cast<ViewItem*>(*it); row && row->Element() && row->Element()->IsEvaluator() &&
                                                      row->Element()->IsEmpty())
            row->setSelected(false);
    enable("actionContextDelete", item != nullptr);
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    enable("actionContextPasteFromClipboard", clip && clip->hasText());
    // The menu is prepared each time it opens; the unique connection keeps one click from running
    // the slot twice.
    if (QAction* a = action("actionContextJumpToAddress"))
        connect(a, &QAction::triggered, this, &WatchView::SlotContextJumpToAddress, Qt::UniqueConnection);
    // The base class sets its entries first, so that the choices by row kind below have the last
    // word.
    ValueDisplayListView::PrepareContextActions(item);

    auto* row = dynamic_cast<ViewItem*>(item);
    WatchElement* e = row ? row->Element() : nullptr;
    const bool memory = e && e->IsMemory();
    if (e && e->IsEvaluator()) {
        for (const char* name : {"actionContextBreakpoint", "actionContextBreakpointEnable",
                                 "actionContextBreakpointProp", "actionContextShowMemory"})
            enable(name, false);
    } else if (memory) {
        enable("actionContextIncrementNumberOfBytes", true);
        enable("actionContextDecrementNumberOfBytes", true);
        if (QAction* a = action("actionContextIncrementNumberOfBytes"))
            connect(a, &QAction::triggered, this, &WatchView::SlotIncrementNumberOfBytes, Qt::UniqueConnection);
        if (QAction* a = action("actionContextDecrementNumberOfBytes"))
            connect(a, &QAction::triggered, this, &WatchView::SlotDecrementNumberOfBytes, Qt::UniqueConnection);
    } else if (dynamic_cast<VariableWatchElement*>(e)) {
        // The whole format group is switched off for variable rows, not its single entries.
        if (QActionGroup* g = f->findChild<QActionGroup*>("actionGroupFormat"))
            g->setEnabled(false);
        enable("actionContextBreakpoint", row->CanHaveBreakpoint());
        enable("actionContextShowMemory", row->HasMemoryLocation());
    } else if (e && e->IsRegister()) {
        DebugEngine* engine = GetDebugEngine() ? GetDebugEngine()->Engine() : nullptr;
        // A register can take a breakpoint only if the target's feature bits say so. Without an
        // engine the entry is off.
        enable("actionContextBreakpoint",
               engine && (engine->features.handledBreakpoints & rezoza::ZUMO_TARGET_FEATURE_BPT_REGISTER));
        enable("actionContextShowMemory", row->HasMemoryLocation());
    }
    NameMemoryActionsAfterValue();
    // Done last and for every other kind, also when no row was clicked, since the entries may
    // still be enabled from an earlier menu.
    if (!memory) {
        enable("actionContextIncrementNumberOfBytes", false);
        enable("actionContextDecrementNumberOfBytes", false);
    }
}

void WatchView::DisconnectContextActions()
{
    // The actions are found in the frame and outlive this menu. A connection left behind would let
    // a later click on the same action reach this view as well.
    ValueDisplayListView::DisconnectContextActions();
    // Paste and Delete stay connected: the view answers them for its whole life.
    if (OrielFrame* f = Frame())
        for (const char* name : {"actionContextIncrementNumberOfBytes", "actionContextDecrementNumberOfBytes",
                                 "actionContextJumpToAddress"})
            if (QAction* a = f->findChild<QAction*>(name))
                disconnect(a, nullptr, this, nullptr);
    RestoreMemoryActionTexts();
}

void WatchView::SlotShowBreakpoint(BestSignalReceiver& receiver, uint32_t row)
{
    BreakpointManager* manager = GetBreakpointManager();
    const Breakpoint* bp = manager ? manager->GetBreakpoint(row) : nullptr;
    // Only live register breakpoints concern this view; for others it neither bids nor shows
    // anything.
    if (!GetDebugEngine() || !bp || bp->deleted || bp->type != rezoza::ZUMO_BPT_REGISTER)
        return;
    if (receiver.round == 0) {
        const int priority = isVisible() ? 100 : 50;
        // Only a higher bid replaces the standing one: a visible view's 100 beats 50, while among
        // equal bids the first stays.
        if (receiver.priority < priority)
            receiver.Offer(this, priority);
        return;
    }
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        auto* item = dynamic_cast<OrielListViewItem*>(*it);
        if (!item)
            continue;
        // A row can belong to several breakpoints, so the wanted one is searched for among all of
        // the row's.
        const std::vector<uint32_t> rows = item->BreakpointRows(manager);
        if (std::find(rows.begin(), rows.end(), row) == rows.end())
            continue;
        scrollToItem(item);
        setCurrentItem(item);
        if (QWidget* top = window()) {
            top->show();
            top->raise();
        }
        viewport()->update();
        return;
    }
}

// Watches keys and mouse presses for the view and its viewport. Delete and Paste are taken here
// only while no row is being edited, so that an open editor gets them for its text.
bool WatchView::eventFilter(QObject* object, QEvent* event)
{
    const bool keyPress = event->type() == QEvent::KeyPress;
    const bool mousePress = event->type() == QEvent::MouseButtonPress;
    if (keyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && EditItem() == nullptr) {
        if (SlotDelete())
            return true;
        return ValueDisplayListView::eventFilter(object, event);
    }
    if (keyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) && EditItem() == nullptr) {
        SlotPaste();
        return true;
    }
    // A press anywhere but in a line edit ends editing in all rows, member rows included.
    if (mousePress && !qobject_cast<QLineEdit*>(object))
        for (QTreeWidgetItemIterator it(this); *it; ++it)
            if (auto* row = dynamic_cast<ViewItem*>(*it))
                if (row->Element())
                    row->Element()->SetEditing(false);
    // The base class handles the event before the last row is checked, because the event itself
    // may end an edit that filled the empty row. A new empty row is then added below it.
    const bool answer = ValueDisplayListView::eventFilter(object, event);
    if ((keyPress || mousePress) && GetDebugEngine())
        EnsureEmptyRow();
    return answer;
}

void WatchView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void WatchView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void WatchView::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    QTreeWidgetItem* at = itemAt(event->position().toPoint());
    // Rows are inserted at the top level only, so a drop on a member row counts as a drop on the
    // row that owns it.
    while (at && at->parent())
        at = at->parent();
    // The new rows go above the row under the pointer. On the first row there is nothing above,
    // the anchor is null and they go to the top; on blank space they go above the last row, so the
    // empty one stays at the end.
    QTreeWidgetItem* anchor = at ? itemAbove(at) : RowAboveLast();
    // The item above can be a member of an open row. Climbing to its owner places the new rows
    // after that whole group.
    while (anchor && anchor->parent())
        anchor = anchor->parent();
    InsertText(event->mimeData()->text(), anchor);
    event->acceptProposedAction();
}

bool WatchView::SaveState(std::string& out, int indent, bool skip) const
{
    if (skip)
        return true;
    // The top rows only: a row's member and part rows are made from it again.
    for (int n = 0; n < topLevelItemCount(); ++n)
        if (auto* row = dynamic_cast<ViewItem*>(topLevelItem(n)))
            row->SaveState(out, indent + 4);
    // Blocks still waiting for a target are saved too, so closing the window before connecting
    // does not lose them. BlockText writes them without indentation, hence the padding here.
    out += Indented(pendingRows, indent + 4);
    return true;
}

bool WatchView::RestoreState(const cfg_block* block)
{
    if (!block)
        return true;
    // Read before the window has its target (a connection lays out its window first): the rows
    // are made once it has one.
    for (cfg_block* b = cfg_first_block(block); b; b = cfg_next_block(b))
        if (b->name != "Columns")
            pendingRows += BlockText(b);
    // Makes the rows at once if an engine is bound; otherwise SlotInit does so later from the same
    // text.
    MakePendingRows();
    return true;
}

// Answers false for a window that is no watch view, and writes nothing then. A set flag reaches
// SaveState as skip: the text stays empty, and the result is still true.
bool WatchViewFactory::SaveWindowState(QWidget* window, QTextStream& out, int indent, bool flag)
{
    auto* w = qobject_cast<WatchView*>(window);
    if (!w)
        return false;
    std::string text;
    w->SaveState(text, indent, flag);
    out << QString::fromStdString(text);
    return true;
}

// The cast gives null for a window of another class, which makes the answer false without touching
// the block.
bool WatchViewFactory::RestoreWindowState(QWidget* window, const cfg_block* block)
{
    auto* w = qobject_cast<WatchView*>(window);
    return w && w->RestoreState(block);
}
