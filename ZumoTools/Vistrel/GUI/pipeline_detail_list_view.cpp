/*
 * Shows one pipeline stage as a two-column list, field name beside value, and lets the user hide
 * fields, set breakpoints, copy rows and reshape the surrounding table. SlotInit rebuilds the rows
 * from the debug engine for the current stage; fieldVisibility, keyed by row name, decides which
 * rows stay hidden, and visibleChars holds the first column's width in characters. Table requests
 * leave as signals carrying the parent PipelineWindow. SaveState and RestoreStageState turn
 * header, row formats, visibility and column widths into configuration text and back; restoring
 * matches names against existing rows, so SlotInit has to run first.
 */
#include "ZumoTools/Vistrel/GUI/pipeline_detail_list_view.h"

#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/utils/application_ext.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/pipeline_properties_dialog.h"
#include "ZumoTools/Vistrel/GUI/pipeline_table.h"
#include "ZumoTools/Vistrel/GUI/pipeline_window.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QTreeWidgetItemIterator>

namespace {

// A negative count gives an empty string, because the cast to size_t would otherwise turn it into
// a huge length.
std::string Spaces(int n)
{
    return std::string(static_cast<size_t>(n < 0 ? 0 : n), ' ');
}

// The main window's action of that name, or null.
QAction* FrameAction(OrielFrame* frame, const char* name)
{
    return frame ? frame->findChild<QAction*>(name) : nullptr;
}

// PrepareContextActions enables these whatever was clicked, even without a stage or an item, since
// they act on the table and not on the list's content.
const char* const kTableActions[] = {"actionContextRowAbove",    "actionContextRowBelow",
                                     "actionContextColumnLeft",  "actionContextColumnRight",
                                     "actionContextRemoveRow",   "actionContextRemoveColumn"};

} // namespace

PipelineDetailListView::PipelineDetailListView(int stage, QWidget* parent, const char* name, Qt::WindowFlags)
    : ValueDisplayListView(parent, name), stageIndex(stage)
{
    // Both scroll bars are off, so rows beyond the widget's height cannot be reached by scrolling:
    // the list has to be given the size that ContentHeight and PreferredWidth report.
    setColumnCount(2);
    setHeaderLabels({"Field", "Value"});
    SetVerLinePenStyle(Qt::SolidLine);
    header()->setStretchLastSection(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSortingEnabled(false);
    setRootIsDecorated(false);
    setIndentation(0);
    setHeaderHidden(true);
    SetFontClass("Pipeline Table", false);
    SetEditEnabled(false);
    setMouseTracking(true);
    // The list filters its own events, so eventFilter sees focus changes and key presses before
    // the tree widget's handlers do.
    installEventFilter(this);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &PipelineDetailListView::SlotDoubleClicked);
    connect(header(), &QHeaderView::sectionResized, this, &PipelineDetailListView::SlotSetVisChar);
    if (frame) {
        SetDebugEngine(frame->GetDebugEngineInterface());
        // The copy action belongs to the frame and is shared, so a trigger reaches each list
        // connected to it. SlotCopy therefore decides for itself whether this list has anything to
        // copy.
        if (QAction* copy = FrameAction(frame, "actionContextCopyToClipboard"))
            connect(copy, &QAction::triggered, this, &PipelineDetailListView::SlotCopy);
    }
}

PipelineDetailListView::~PipelineDetailListView()
{
    // Copied rows may name this list's own elements.
    if (QClipboard* clipboard = QApplication::clipboard())
        if (clipboard->ownsClipboard())
            clipboard->clear();
    ClearRows();
}

// The rows go first because they point at watch elements, some of which are held in ownElements.
// Elements handed to the engine are not in that container and are left alone.
void PipelineDetailListView::ClearRows()
{
    clear();
    ownElements.clear();
}

// Stage numbers count from 1, so stageIndex 3 reads stages[2]. Zero, a negative number, a number
// past the end or a missing engine gives null, and callers have to check for it.
StageInfo* PipelineDetailListView::Stage() const
{
    DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr;
    if (!e || stageIndex < 1 || static_cast<size_t>(stageIndex) > e->stages.size())
        return nullptr;
    return e->stages[static_cast<size_t>(stageIndex - 1)];
}

QString PipelineDetailListView::StageName() const
{
    StageInfo* s = Stage();
    return s ? QString::fromStdString(s->name) : QString();
}

// Null when the parent is not a PipelineWindow. The slots that need a window then do nothing.
PipelineWindow* PipelineDetailListView::Window() const
{
    return qobject_cast<PipelineWindow*>(parentWidget());
}

// The text of column 0 identifies a row: it is the key in fieldVisibility and the name written to
// and looked up from saved settings.
QString PipelineDetailListView::RowName(QTreeWidgetItem* row)
{
    return row ? row->text(0) : QString();
}

// Rows and the list's own elements each hold the engine interface, so both are switched along with
// the base class. The rows are not rebuilt here; SlotInit does that.
void PipelineDetailListView::SetDebugEngine(DebugEngineInterface* i)
{
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if (auto* row = dynamic_cast<ViewItem*>(*it))
            row->AttachEngine(i);
    for (auto& e : ownElements)
        e->SetView(i);
    ValueDisplayListView::SetDebugEngine(i);
}

void PipelineDetailListView::SetStage(int index)
{
    if (index == stageIndex)
        return;
    // Visibility choices belong to the fields of the old stage. With the map empty, SlotInit
    // starts the new stage with its fields shown; asking for the current stage again returns early
    // and keeps the choices.
    stageIndex = index;
    fieldVisibility.clear();
    SlotInit();
}

// Rebuilds the rows in one of two ways: a stage with field elements gets one row per known
// register, another stage gets three rows made from its program counter. An existing visibility
// map is respected, and only an empty one is filled with defaults.
void PipelineDetailListView::SlotInit()
{
    ClearRows();
    DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr;
    // Without an engine the list falls back to its starting look: no rows, no header and a
    // three-character first column. The return also skips the show() at the end.
    if (!e) {
        fieldVisibility.clear();
        setHeaderHidden(true);
        visibleChars = 3;
        return;
    }
    StageInfo* s = Stage();
    if (s && s->HasFieldElements()) {
        // Pairs each known register with its position in the stage's field list. Fields without a
        // register are dropped but the positions are kept: for fields A, unknown, C the pairs are
        // 0 and 2, and the rows are created with those indexes.
        std::vector<std::pair<int, RegisterInfo*>> known;
        for (size_t f = 0; f < s->fields.size(); ++f)
            if (RegisterInfo* r = e->FindRegisterInfo(s->fields[f]))
                known.emplace_back(static_cast<int>(f), r);
        if (fieldVisibility.empty())
            for (const auto& k : known)
                fieldVisibility[QString::fromLatin1(k.second->GetName())] = true;
        fieldNames.clear();
        for (const auto& k : known)
            fieldNames << QString::fromLatin1(k.second->GetName());
        QTreeWidgetItem* last = nullptr;
        for (const auto& k : known) {
            // The field's row in the stage's own list: what the element reads its register by.
            auto* row = new ViewItem(e->FindPipelineWatchElement(s->fields[static_cast<size_t>(k.first)]), this, last,
                                     k.first);
            row->AttachEngine(debugEngine);
            const auto shown = fieldVisibility.find(QString::fromLatin1(k.second->GetName()));
            // A field absent from a map that is not empty counts as hidden here, whereas
            // ApplyFieldVisibility leaves such a row as it is.
            row->setHidden(shown == fieldVisibility.end() || !shown->second);
            last = row;
        }
    } else if (s) {
        RegisterInfo* pc = e->FindRegisterInfo(s->PcRegisterId());
        if (pc) {
            const QString pcName = QString::fromLatin1(pc->GetName());
            if (fieldVisibility.empty()) {
                fieldVisibility[pcName] = true;
                fieldVisibility["opcode"] = true;
                fieldVisibility["disassembly"] = true;
            }
            fieldNames = QStringList{pcName, "opcode", "disassembly"};
            std::vector<WatchElement*> elements;
            // Row 0 is the program counter itself; -2 and -3 select the opcode and the
            // disassembly. The same numbers appear in the rows array below and in
            // ApplyFieldVisibility, and their order has to match fieldNames, so the three places
            // must change together.
            for (int row : {0, -2, -3})
                elements.push_back(new PipelineWatchElement(debugEngine, s, s->PcRegisterId(), row));
            if (s->fields.empty()) {
                // The engine keeps these up to date from now on; later fills bring their own.
                s->fields.push_back(s->PcRegisterId());
                for (WatchElement* w : elements)
                    e->AddWatchElement(w);
            } else {
                for (WatchElement* w : elements)
                    ownElements.emplace_back(w);
            }
            QTreeWidgetItem* last = nullptr;
            const int rows[3] = {0, -2, -3};
            for (int k = 0; k < 3; ++k) {
                auto* row = new ViewItem(elements[static_cast<size_t>(k)], this, last, rows[k]);
                row->AttachEngine(debugEngine);
                const auto shown = fieldVisibility.find(fieldNames[k]);
                row->setHidden(shown == fieldVisibility.end() || !shown->second);
                last = row;
            }
        }
    }
    show();
}

bool PipelineDetailListView::HeaderHidden() const
{
    return isHeaderHidden();
}

void PipelineDetailListView::SetHeaderShown(bool shown)
{
    setHeaderHidden(!shown);
}

int PipelineDetailListView::XWidth() const
{
    return QFontMetrics(font()).horizontalAdvance('X');
}

// Allows 16 characters for the value beside the first column: with visibleChars at 3 the list asks
// for 19 widths of the letter X.
int PipelineDetailListView::PreferredWidth() const
{
    return XWidth() * (visibleChars + 16);
}

// Adds up the visible rows and the header if shown; hidden rows count nothing. A list without a
// stage reports 0. The font height is the lower limit for a row whose size hint is smaller.
int PipelineDetailListView::ContentHeight() const
{
    if (stageIndex <= 0)
        return 0;
    int height = 0;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = topLevelItem(i);
        if (!row->isHidden())
            height += std::max(sizeHintForRow(i), QFontMetrics(font()).height());
    }
    if (!isHeaderHidden())
        height += header()->sizeHint().height();
    return height;
}

// Turns visibleChars into pixels. With an X of 8 pixels and 3 characters, the first column gets 24
// + 4 + 2 = 30 pixels, and the second takes the rest of the viewport, but not less than 0.
void PipelineDetailListView::UpdateColumnWidths()
{
    const QFontMetrics fm(font());
    const int x = fm.horizontalAdvance('X');
    const int first = fm.horizontalAdvance(QString(visibleChars, 'X')) + static_cast<int>(0.6 * x) + 2;
    header()->setSectionResizeMode(0, QHeaderView::Interactive);
    // Blocking the header keeps SlotSetVisChar from deriving visibleChars again from the padded
    // pixel width just computed from it. The resize of section 1 needs no such guard, as that slot
    // ignores other sections.
    const bool blocked = header()->blockSignals(true);
    header()->resizeSection(0, first);
    header()->blockSignals(blocked);
    header()->resizeSection(1, std::max(0, viewport()->width() - first));
    ApplyFieldVisibility();
    viewport()->update();
}

// Finds each row's name from its element's row number: 0 and above use the column text, -2 and -3
// the fixed names. A row without an element counts as -1 and is hidden. A name missing from the
// map leaves the row's state unchanged.
void PipelineDetailListView::ApplyFieldVisibility()
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* row = dynamic_cast<ViewItem*>(topLevelItem(i));
        if (!row)
            continue;
        WatchElement* e = row->Element();
        const int n = e ? e->GetRow() : -1;
        QString name;
        if (n >= 0)
            name = RowName(row);
        else if (n == -2)
            name = "opcode";
        else if (n == -3)
            name = "disassembly";
        else {
            row->setHidden(true);
            continue;
        }
        const auto shown = fieldVisibility.find(name);
        if (shown != fieldVisibility.end())
            row->setHidden(!shown->second);
    }
}

void PipelineDetailListView::SetFieldVisibility(const std::map<QString, bool>& map)
{
    fieldVisibility = map;
    ApplyFieldVisibility();
}

void PipelineDetailListView::SlotSetFirstColumnSize(int chars)
{
    if (chars == visibleChars)
        return;
    visibleChars = chars;
    UpdateColumnWidths();
}

// Follows a column drag by the user: the new width is cut down to whole characters, so 30 pixels
// at 8 per character gives 3. The check on x avoids a division by zero.
void PipelineDetailListView::SlotSetVisChar(int section, int, int newSize)
{
    const int x = XWidth();
    if (section == 0 && x > 0)
        visibleChars = newSize / x;
}

void PipelineDetailListView::SlotFontChanged(const QString& fontClass, const QFont& font)
{
    // The height is measured on both sides of the base call, so the list resizes and announces a
    // font size only when the change really altered its height.
    const int before = ContentHeight();
    ValueDisplayListView::SlotFontChanged(fontClass, font);
    UpdateColumnWidths();
    const int after = ContentHeight();
    if (after != before) {
        resize(PreferredWidth(), after);
        emit SignalFontChanged(this->font().pointSize());
    }
}

void PipelineDetailListView::SlotDoubleClicked(QTreeWidgetItem* item, int column)
{
    auto* row = dynamic_cast<ViewItem*>(item);
    if (!row)
        return;
    // Qt emits this signal before a double click expands or collapses the item by default.
    // Toggling here first makes the two changes cancel out, so a double click leaves the row as it
    // was.
    row->setExpanded(!row->isExpanded());
    DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr;
    BreakpointManager* m = e ? e->GetBreakpointManager() : nullptr;
    // Only a double click on the field name toggles a breakpoint; one on the value column stops
    // here.
    if (!m || column != 0 || !row->CanHaveBreakpoint())
        return;
    if (row->HasBreakpoints(m))
        row->DeleteBreakpoints(m);
    else
        row->InsertBreakpoint(m);
    // The refresh waits until the double click has been handled, because it may affect the row
    // being processed. The QPointer covers an interface that is deleted before the timer fires.
    QPointer<DebugEngineInterface> i(debugEngine);
    QTimer::singleShot(0, [i] {
        if (i)
            emit i->SignalRefreshViews();
    });
}

void PipelineDetailListView::SlotOpenPropertiesDialog()
{
    if (!debugEngine)
        return;
    PipelineViewPropertiesDlg dialog(this, this, "PipePropDlg", true);
    ExecModalDialog(&dialog);
}

void PipelineDetailListView::SlotInsertTableRowAbove()
{
    if (PipelineWindow* w = Window())
        emit SignalInsertTableRowAbove(w);
}

void PipelineDetailListView::SlotInsertTableRowBelow()
{
    if (PipelineWindow* w = Window())
        emit SignalInsertTableRowBelow(w);
}

void PipelineDetailListView::SlotInsertTableColumnLeft()
{
    if (PipelineWindow* w = Window())
        emit SignalInsertTableColumnLeft(w);
}

void PipelineDetailListView::SlotInsertTableColumnRight()
{
    if (PipelineWindow* w = Window())
        emit SignalInsertTableColumnRight(w);
}

// These may delete this list's window: they run once the menu action has returned.
void PipelineDetailListView::SlotRemoveRowFromTable()
{
    // With this list as the timer's context, Qt drops the call if the list is destroyed first. The
    // matching SlotSend method looks up the window again when it runs.
    QTimer::singleShot(0, this, &PipelineDetailListView::SlotSendRemoveRowFromTable);
}

void PipelineDetailListView::SlotRemoveColumnFromTable()
{
    QTimer::singleShot(0, this, &PipelineDetailListView::SlotSendRemoveColumnFromTable);
}

void PipelineDetailListView::SlotShowAllSelected()
{
    QTimer::singleShot(0, this, &PipelineDetailListView::SlotSendShowAllSelected);
}

void PipelineDetailListView::SlotSavePipelineTableLayout()
{
    QTimer::singleShot(0, this, &PipelineDetailListView::SlotSendSavePipelineTableLayout);
}

void PipelineDetailListView::SlotLoadPipelineTableLayout()
{
    QTimer::singleShot(0, this, &PipelineDetailListView::SlotSendLoadPipelineTableLayout);
}

void PipelineDetailListView::SlotSendRemoveRowFromTable()
{
    if (PipelineWindow* w = Window())
        emit SignalRemoveRowFromTable(w);
}

void PipelineDetailListView::SlotSendRemoveColumnFromTable()
{
    if (PipelineWindow* w = Window())
        emit SignalRemoveColumnFromTable(w);
}

void PipelineDetailListView::SlotSendShowAllSelected()
{
    emit SignalShowAllSelected();
}

void PipelineDetailListView::SlotSendLoadPipelineTableLayout()
{
    if (PipelineWindow* w = Window())
        emit SignalLoadPipelineTableLayout(w);
}

void PipelineDetailListView::SlotSendSavePipelineTableLayout()
{
    if (PipelineWindow* w = Window())
        emit SignalSavePipelineTableLayout(w);
}

// Puts the selected rows on the clipboard and returns whether it did. It refuses unless the active
// widget is a pipeline table or contains one, so the shared copy action has no effect here while
// another kind of view is active.
bool PipelineDetailListView::SlotCopy()
{
    MainWindowExt* main = MainWindowExt::GetMainWindow(this);
    QWidget* active = main ? main->GetActiveWidget() : nullptr;
    if (!qobject_cast<PipelineTable*>(active) && !(active && active->findChild<PipelineTable*>()))
        return false;
    QString text;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* row = dynamic_cast<ViewItem*>(topLevelItem(i));
        if (!row || !row->isSelected())
            continue;
        if (QMimeData* data = row->CreateDragObject()) {
            text += data->text();
            // CreateDragObject hands over an object that is used only for its text, so it is
            // deleted at once.
            delete data;
        }
    }
    // Leaving the clipboard alone when nothing is selected matters: other lists receive the same
    // trigger, and an empty one must not wipe out what its neighbour has just copied.
    if (text.isEmpty())
        return false;
    auto* data = new QMimeData;
    data->setObjectName("ViewItems");
    data->setText(text);
    // The same text goes out twice, as plain text for other programs and under a private type. The
    // clipboard takes ownership of the object.
    data->setData("application/x-view-items", text.toUtf8());
    QApplication::clipboard()->setMimeData(data);
    return true;
}

void PipelineDetailListView::SlotCopyToWatch()
{
    // The order counts: the rows are on the clipboard and a watch view has been requested before
    // the signal goes out, and the timer lets the event loop run once in between.
    SlotCopy();
    if (auto* qo = qobject_cast<QoWfwMainWindow*>(MainWindowExt::GetMainWindow(this)))
        if (!qo->FindNamedWidget("WatchView"))
            qo->CreateWindowByType("WatchView");
    QPointer<DebugEngineInterface> i(debugEngine);
    QTimer::singleShot(0, [i] {
        if (i)
            emit i->SignalCopyToWatch();
    });
}

QMenu* PipelineDetailListView::GetPopupMenu(QTreeWidgetItem*)
{
    return frame ? frame->findChild<QMenu*>("ctxMenuPipelineDetailView") : nullptr;
}

// Prepares the frame's shared actions for this list just before its menu is used: it sets what is
// enabled and connects the triggers here. DisconnectContextActions is the counterpart, and an
// action added to one belongs in the other too.
void PipelineDetailListView::PrepareContextActions(QTreeWidgetItem* item)
{
    if (!frame)
        return;
    // The window's parent becomes the active widget when there is one, which is what SlotCopy
    // later examines to decide whether a pipeline table is active.
    if (QWidget* w = Window())
        frame->SetActiveWidget(w->parentWidget() ? w->parentWidget() : w);
    const bool staged = stageIndex >= 1;
    auto enable = [this](const char* name, bool on) {
        if (QAction* a = FrameAction(frame, name))
            a->setEnabled(on);
    };
    enable("actionContextPipelineStageProperties", staged);
    enable("actionContextSelectAll", staged);
    if (QActionGroup* g = frame->findChild<QActionGroup*>("actionGroupFormat"))
        g->setEnabled(staged);
    enable("actionContextShowAllStages", debugEngine != nullptr);
    enable("actionContextCopyToClipboard", item != nullptr);
    enable("actionContextCopyToWatch", item != nullptr);
    for (const char* name : kTableActions)
        enable(name, true);
    auto link = [this](const char* name, auto slot) {
        // UniqueConnection keeps a second call without a disconnect in between from running the
        // slot twice for one click.
        if (QAction* a = FrameAction(frame, name))
            connect(a, &QAction::triggered, this, slot, Qt::UniqueConnection);
    };
    link("actionContextPipelineStageProperties", &PipelineDetailListView::SlotOpenPropertiesDialog);
    if (PipelineWindow* w = Window())
        if (QAction* a = FrameAction(frame, "actionContextClosePipelineStage"))
            connect(a, &QAction::triggered, w, &PipelineWindow::SlotClose, Qt::UniqueConnection);
    link("actionContextShowAllStages", &PipelineDetailListView::SlotShowAllSelected);
    link("actionContextRowAbove", &PipelineDetailListView::SlotInsertTableRowAbove);
    link("actionContextRowBelow", &PipelineDetailListView::SlotInsertTableRowBelow);
    link("actionContextColumnLeft", &PipelineDetailListView::SlotInsertTableColumnLeft);
    link("actionContextColumnRight", &PipelineDetailListView::SlotInsertTableColumnRight);
    link("actionContextRemoveRow", &PipelineDetailListView::SlotRemoveRowFromTable);
    link("actionContextRemoveColumn", &PipelineDetailListView::SlotRemoveColumnFromTable);
    link("actionContextCopyToWatch", &PipelineDetailListView::SlotCopyToWatch);
    link("actionContextSavePipelineTableLayout", &PipelineDetailListView::SlotSavePipelineTableLayout);
    link("actionContextLoadPipelineTableLayout", &PipelineDetailListView::SlotLoadPipelineTableLayout);
    ValueDisplayListView::PrepareContextActions(item);
    DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr;
    // Placed after the base call so that it has the last word: a target that does not handle
    // register breakpoints gets the action disabled whatever was set before.
    if (e && !(e->features.handledBreakpoints & rezoza::ZUMO_TARGET_FEATURE_BPT_REGISTER))
        enable("actionContextBreakpoint", false);
}

void PipelineDetailListView::DisconnectContextActions()
{
    if (frame) {
        // actionContextCopyToClipboard is not in this list because its connection is made once in
        // the constructor and has to outlast the menu.
        for (const char* name :
             {"actionContextPipelineStageProperties", "actionContextClosePipelineStage", "actionContextShowAllStages",
              "actionContextRowAbove", "actionContextRowBelow", "actionContextColumnLeft", "actionContextColumnRight",
              "actionContextRemoveRow", "actionContextRemoveColumn", "actionContextCopyToWatch",
              "actionContextSavePipelineTableLayout", "actionContextLoadPipelineTableLayout"})
            if (QAction* a = FrameAction(frame, name)) {
                disconnect(a, nullptr, this, nullptr);
                if (PipelineWindow* w = Window())
                    disconnect(a, nullptr, w, nullptr);
            }
    }
    ValueDisplayListView::DisconnectContextActions();
}

bool PipelineDetailListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this) {
        switch (event->type()) {
        case QEvent::FocusOut:
            // Opening a popup also takes the focus. The selection is kept in that case, since the
            // context menu's copy actions work on the selected rows.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                clearSelection();
            break;
        case QEvent::FocusIn: {
            const Qt::FocusReason r = static_cast<QFocusEvent*>(event)->reason();
            // Only focus gained by a click or by tabbing counts as the user choosing this list;
            // focus set by code or returning from a popup sends no signal.
            if (r == Qt::MouseFocusReason || r == Qt::TabFocusReason || r == Qt::BacktabFocusReason)
                if (PipelineWindow* w = Window())
                    emit SignalListSelected(w);
            break;
        }
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            PipelineWindow* w = Window();
            QWidget* tableViewport = w ? w->parentWidget() : nullptr;
            // Insert and Delete are meant for the table, so a copy of the event goes to the
            // window's parent, and returning true keeps the list from handling the key as well.
            if (key->key() != Qt::Key_Tab && tableViewport && (key->key() == Qt::Key_Insert || key->key() == Qt::Key_Delete)) {
                QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text());
                QApplication::sendEvent(tableViewport, &copy);
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return ValueDisplayListView::eventFilter(watched, event);
}

// Writes a nested block with a line such as "column = 0, width = 30;". The index is added only for
// a column that was moved from its natural place.
void PipelineDetailListView::WriteColumns(std::string& out, int indent) const
{
    if (columnCount() < 2)
        return;
    const std::string s = Spaces(indent);
    out += s + "Columns \"Columns\"\n" + s + "(\n";
    // A stretched last column takes what the list's width leaves: its width is no choice to keep.
    const int columns = header()->stretchLastSection() ? columnCount() - 1 : columnCount();
    for (int c = 0; c < columns; ++c) {
        out += Spaces(indent + 4) + "column = " + std::to_string(c) + ", width = " + std::to_string(header()->sectionSize(c));
        if (header()->visualIndex(c) != c)
            out += ", index = " + std::to_string(header()->visualIndex(c));
        out += ";\n";
    }
    out += s + ");\n";
}

// Entries with a missing, wrongly typed or out-of-range column or width are skipped, and the rest
// still apply. Resizing column 0 also updates visibleChars through SlotSetVisChar.
void PipelineDetailListView::ReadColumns(const cfg_block* block)
{
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list)) {
        const cfg_item* column = cfg_find_item(list, "column");
        const cfg_item* width = cfg_find_item(list, "width");
        if (!column || column->type != CFG_INTEGER || column->integer < 0 || column->integer >= columnCount())
            continue;
        if (width && width->type == CFG_INTEGER && width->integer > 0 && width->integer <= 100000)
            header()->resizeSection(column->integer, width->integer);
    }
}

// Appends one "Stage" block to the text. With skip set nothing is written, and that still counts
// as success.
bool PipelineDetailListView::SaveState(std::string& out, int indent, bool skip) const
{
    if (skip)
        return true;
    const std::string s = Spaces(indent), t = Spaces(indent + 4);
    out += s + "Stage \"" + StageName().toStdString() + "\"\n" + s + "(\n";
    out += t + "header = \"" + (isHeaderHidden() ? "0" : "1") + "\";\n";
    auto* self = const_cast<PipelineDetailListView*>(this);
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* row = dynamic_cast<ViewItem*>(topLevelItem(i));
        if (!row)
            continue;
        const QString name = RowName(row);
        const int format = row->Element() ? row->Element()->GetFormat() : 0;
        auto shownAt = self->fieldVisibility.find(name);
        // A row the map does not know is recorded as hidden, which changes the map although the
        // method is const; hence the cast.
        if (shownAt == self->fieldVisibility.end())
            shownAt = self->fieldVisibility.emplace(name, false).first;
        const bool shown = shownAt->second;
        const bool current = row == currentItem();
        // A hidden row with default format that is not current has nothing worth saving.
        // RestoreStageState treats unnamed rows as hidden, so leaving it out loses nothing.
        if (format == 0 && !shown && !current)
            continue;
        std::string line = t + "item = \"" + name.toStdString() + "\"";
        if (format != 0)
            line += ", format = " + std::to_string(format);
        if (shown)
            line += ", show = 1";
        if (current)
            line += ", current = 1";
        out += line + ";\n";
    }
    WriteColumns(out, indent + 4);
    out += s + ");\n";
    return true;
}

// Applies a block written by SaveState to the rows now in the list. It returns false, with nothing
// changed, if there is no block, engine or stage; unknown field names do not make it fail.
bool PipelineDetailListView::RestoreStageState(const cfg_block* block, bool report, QString* sink)
{
    DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr;
    if (!block || !e || e->stages.empty())
        return false;
    fieldVisibility.clear();
    cfg_list* list = cfg_first_list(block);
    if (list) {
        const cfg_item* h = nullptr;
        for (cfg_item* item = list->first; item; item = item->next)
            if (item->hasKey && QString::fromStdString(item->key).compare("header", Qt::CaseInsensitive) == 0)
                h = item;
        // The first entry is consumed only if it carries the header setting as a string. Otherwise
        // the header is hidden and the same entry is read below as a field.
        if (h && h->type == CFG_STRING) {
            if (h->text == "1")
                setHeaderHidden(false);
            list = cfg_next_list(list);
        } else {
            setHeaderHidden(true);
        }
    }
    QString missing;
    QTreeWidgetItem* candidate = nullptr;
    bool namedAny = false;
    auto find = [](const cfg_list* l, const char* key) -> const cfg_item* {
        for (const cfg_item* item = l->first; item; item = item->next)
            if (item->hasKey && QString::fromStdString(item->key).compare(key, Qt::CaseInsensitive) == 0)
                return item;
        return nullptr;
    };
    for (; list; list = cfg_next_list(list)) {
        const cfg_item* name = find(list, "item");
        if (!name || name->type != CFG_STRING)
            continue;
        namedAny = true;
        ViewItem* row = nullptr;
        for (int i = 0; i < topLevelItemCount() && !row; ++i) {
            auto* r = dynamic_cast<ViewItem*>(topLevelItem(i));
            if (r && RowName(r).toStdString() == name->text)
                row = r;
        }
        if (!row) {
            // Without report the first unknown name ends the reading of fields, though the steps
            // after the loop still run. With report the name is collected for the sink and reading
            // goes on.
            if (!report)
                break;
            missing += QString::fromStdString(name->text) + ", ";
            continue;
        }
        const cfg_item* format = find(list, "format");
        if (format && format->type == CFG_INTEGER)
            row->SetFormat(format->integer);
        const QString key = RowName(row);
        // For a field named twice the first entry decides visibility, while a later format
        // replaces the earlier one. The mere presence of "show" means visible; its value is not
        // read.
        if (!fieldVisibility.count(key))
            fieldVisibility[key] = find(list, "show") != nullptr;
        if (find(list, "current"))
            candidate = row;
    }
    // Every shown field is written: a block that names fields hides the ones it leaves out, so
    // that a saved choice comes back as it was.
    if (namedAny)
        for (int i = 0; i < topLevelItemCount(); ++i)
            fieldVisibility.emplace(RowName(topLevelItem(i)), false);
    if (candidate) {
        setCurrentItem(candidate);
        scrollToItem(candidate);
    }
    for (const cfg_block* b = cfg_first_block(block); b; b = cfg_next_block(b))
        if (b->name == "Columns") {
            ReadColumns(b);
            break;
        }
    // Derives the character count from the first column's actual width, whether or not a Columns
    // block was found, and keeps it at 1 or more so the column cannot vanish at the next
    // UpdateColumnWidths.
    if (font().pointSize() > 0 && XWidth() > 0)
        visibleChars = std::max(1, header()->sectionSize(0) / XWidth());
    ApplyFieldVisibility();
    if (!missing.isEmpty() && sink)
        *sink += QString::fromStdString(block->label) + ": " + missing + "\n";
    return true;
}
