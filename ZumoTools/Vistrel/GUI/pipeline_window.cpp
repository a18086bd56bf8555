/*
 * Builds one table cell and keeps its stage number the same in the combo box, the properties
 * button and the detail list. Stage numbers start at 1: 0 is the blank combo entry, and number n
 * is element n - 1 of the engine's stages. SetDebugEngine and SlotInit refill the combo through
 * FillSelector, while a user's choice arrives through SlotComboSelectionChanged. WriteLayout and
 * DragText produce the same layout text, which RestoreLayout can read back. The engine and the
 * table are held through QPointer and tested before use, since both may be absent.
 */
#include "ZumoTools/Vistrel/GUI/pipeline_window.h"

#include "GUI/utils/application_ext.h"
#include "GUI/utils/best_signal_receiver.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/pipeline_detail_list_view.h"
#include "ZumoTools/Vistrel/GUI/pipeline_properties_dialog.h"
#include "ZumoTools/Vistrel/GUI/pipeline_table.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"

#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A negative count gives an empty string; cast straight to size_t it would turn into a huge
// length.
std::string Spaces(int n)
{
    return std::string(static_cast<size_t>(n < 0 ? 0 : n), ' ');
}

QString Tr(const char* text)
{
    return QApplication::translate("PipelineWindow", text);
}

} // namespace

PipelineWindow::PipelineWindow(int stage, QWidget* parent, const char* name, Qt::WindowFlags flags,
                               PipelineTable* t)
    : QFrame(parent, flags), table(t), currentStage(stage)
{
    setObjectName(name && *name ? name : "PipelineWindow");
    setFrameStyle(QFrame::Box | QFrame::Plain);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    titleRow = new QWidget(this);
    titleRow->setObjectName("PipelineStageCombo");
    auto* row = new QHBoxLayout(titleRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    anchorLabel = new QLabel(titleRow);
    anchorLabel->setObjectName("anchorLabel");
    anchorLabel->setPixmap(style()->standardIcon(QStyle::SP_ArrowRight).pixmap(14, 14));
    anchorLabel->setToolTip(Tr("Drag and Drop"));
    anchorLabel->setMaximumSize(14, 14);
    propertiesButton = new QToolButton(titleRow);
    propertiesButton->setObjectName("PropertiesButton");
    propertiesButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    propertiesButton->setToolTip(Tr("Set Pipeline Stage Properties"));
    propertiesButton->setMaximumSize(16, 16);
    propertiesButton->setAutoRaise(true);
    // Stage 0 is the blank entry, so there is nothing to set properties for until a stage is
    // chosen.
    propertiesButton->setEnabled(stage >= 1);
    stageCombo = new QComboBox(titleRow);
    stageCombo->setObjectName("stageCombo");
    // Lets eventFilter see the combo's key presses before the combo handles them.
    stageCombo->installEventFilter(this);
    closeButton = new QToolButton(titleRow);
    closeButton->setObjectName("CloseButton");
    closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    closeButton->setToolTip(Tr("Close window"));
    closeButton->setFixedSize(16, 16);
    closeButton->setAutoRaise(true);
    row->addWidget(anchorLabel);
    row->addWidget(propertiesButton);
    row->addWidget(stageCombo, 1);
    row->addWidget(closeButton);
    layout->addWidget(titleRow);
    detailList = new PipelineDetailListView(0, this, "Pipeline Detail Window", flags);
    layout->addWidget(detailList, 1);
    // The table filters the events of the list's viewport, and mouse tracking makes moves arrive
    // there without a pressed button.
    if (table) {
        detailList->setMouseTracking(true);
        detailList->viewport()->installEventFilter(table);
        detailList->viewport()->setMouseTracking(true);
    }
    // The window filters its own events too, so a press or focus change on the cell itself can
    // select it in eventFilter.
    installEventFilter(this);
    setMouseTracking(true);
    OrielFrame* frame = OrielFrame::FrameOfWidget(parent);
    if (frame)
        connect(frame, &OrielFrame::SignalDebugEngineInterfaceChanged, this, &PipelineWindow::SetDebugEngine);
    // The activated signal fires for user choices, not for setCurrentIndex. FillSelector and
    // RestoreLayout therefore don't re-enter the slot and must update the button and the list
    // themselves.
    connect(stageCombo, QOverload<int>::of(&QComboBox::activated), this, &PipelineWindow::SlotComboSelectionChanged);
    connect(detailList, &PipelineDetailListView::SignalFontChanged, this, &PipelineWindow::SlotListFontChanged);
    connect(propertiesButton, &QToolButton::clicked, this, &PipelineWindow::SlotOpenPropertiesDialog);
    connect(closeButton, &QToolButton::clicked, this, &PipelineWindow::SlotClose);
    if (table) {
        PipelineTable* tb = table;
        connect(this, &PipelineWindow::SignalWindowFontChanged, tb, &PipelineTable::SlotResizeTable);
        connect(detailList, &PipelineDetailListView::SignalShowAllSelected, tb, &PipelineTable::SlotShowAllStages);
        connect(detailList, &PipelineDetailListView::SignalInsertTableRowAbove, tb,
                &PipelineTable::SlotInsertRowAboveWindow);
        connect(detailList, &PipelineDetailListView::SignalInsertTableRowBelow, tb,
                &PipelineTable::SlotInsertRowBelowWindow);
        connect(detailList, &PipelineDetailListView::SignalInsertTableColumnLeft, tb,
                &PipelineTable::SlotInsertColumnLeftWindow);
        connect(detailList, &PipelineDetailListView::SignalInsertTableColumnRight, tb,
                &PipelineTable::SlotInsertColumnRightWindow);
        connect(detailList, &PipelineDetailListView::SignalRemoveRowFromTable, tb,
                &PipelineTable::SlotRemoveRowWithWindow);
        connect(detailList, &PipelineDetailListView::SignalRemoveColumnFromTable, tb,
                &PipelineTable::SlotRemoveColumnWithWindow);
        connect(detailList, &PipelineDetailListView::SignalListSelected, tb, &PipelineTable::SlotSetSelectedCell);
        connect(detailList, &PipelineDetailListView::SignalSavePipelineTableLayout, tb,
                &PipelineTable::SlotSavePipelineTableLayout);
        connect(detailList, &PipelineDetailListView::SignalLoadPipelineTableLayout, tb,
                &PipelineTable::SlotLoadPipelineTableLayout);
    }
    // A frame decides alone, even when its engine is null; the table is asked only if there is no
    // frame. With no engine the requested stage is kept for a later SetDebugEngine.
    DebugEngineInterface* i = frame ? frame->GetDebugEngineInterface() : (table ? table->GetDebugEngine() : nullptr);
    if (i)
        SetDebugEngine(i);
}

PipelineWindow::~PipelineWindow() = default;

// Combo index 3 names stages[2]. An empty combo (index -1), the blank entry and an index beyond
// the stages all give an empty string.
QString PipelineWindow::GetStageName() const
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    const int index = stageCombo->currentIndex();
    if (!e || index < 1 || static_cast<size_t>(index) > e->stages.size())
        return QString();
    return QString::fromStdString(e->stages[static_cast<size_t>(index - 1)]->name);
}

void PipelineWindow::FocusStageSelector()
{
    stageCombo->setFocus();
}

void PipelineWindow::ShowBreakpoint(BestSignalReceiver& receiver, uint32_t row)
{
    detailList->SlotShowBreakpoint(receiver, row);
}

// A list 60 pixels high gives 100, one of 300 gives 324.
int PipelineWindow::PreferredHeight() const
{
    return std::max(100, detailList->ContentHeight() + 24);
}

int PipelineWindow::PreferredWidth() const
{
    return detailList->PreferredWidth();
}

// The engine already in use is ignored, so the combo isn't rebuilt for nothing. Null after a live
// engine also forgets the stage, whereas going straight from one engine to another keeps the
// number if the new engine has that many stages.
void PipelineWindow::SetDebugEngine(DebugEngineInterface* i)
{
    if (i == engine)
        return;
    if (!i) {
        engine = nullptr;
        currentStage = 0;
        stageCombo->clear();
        propertiesButton->setEnabled(false);
        detailList->SetStage(0);
        detailList->SetDebugEngine(nullptr);
        return;
    }
    engine = i;
    // The list gets the engine before FillSelector sets its stage, so that the stage is applied
    // with the new engine in place.
    detailList->SetDebugEngine(i);
    FillSelector();
}

void PipelineWindow::SlotInit()
{
    if (engine)
        FillSelector();
}

void PipelineWindow::FillSelector()
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    stageCombo->clear();
    // The blank entry shifts the stages by one, which makes the combo index equal to the stage
    // number.
    stageCombo->addItem(QString());
    // A null stage still gets an entry, with an empty name; skipping it would shift the numbers of
    // the stages after it.
    if (e)
        for (StageInfo* s : e->stages)
            stageCombo->addItem(QString::fromStdString(s ? s->name : std::string()));
    // With four stages the combo has five entries: a kept stage 4 stays, a kept stage 5 falls back
    // to the blank entry.
    if (currentStage >= stageCombo->count())
        currentStage = 0;
    stageCombo->setCurrentIndex(currentStage);
    propertiesButton->setEnabled(currentStage >= 1);
    detailList->SetStage(currentStage);
    // Comes after SetStage because both preferred sizes are taken from the list.
    resize(PreferredWidth(), PreferredHeight());
}

void PipelineWindow::SlotComboSelectionChanged(int index)
{
    currentStage = index;
    propertiesButton->setEnabled(index >= 1);
    detailList->SetStage(index);
}

void PipelineWindow::SlotOpenPropertiesDialog()
{
    if (!engine)
        return;
    PipelineViewPropertiesDlg dialog(detailList, this, "PipePropDlg", true);
    ExecModalDialog(&dialog);
    // Tested only after the modal dialog has ended, since the table may have gone while it was
    // open.
    if (table)
        table->SlotSetSelectedCell(this);
}

// Adds this window to the list's signal, so that the receiver knows which cell changed its font.
void PipelineWindow::SlotListFontChanged(int size)
{
    emit SignalWindowFontChanged(this, size);
}

void PipelineWindow::SlotClose()
{
    if (table) {
        table->SlotSetSelectedCell(this);
        table->setFocus();
    }
    // The zero timer runs SlotDoClose from the event loop, after the close button's click has been
    // handled. A receiver that deletes this window then doesn't pull it away from under its own
    // button.
    QTimer::singleShot(0, this, &PipelineWindow::SlotDoClose);
}

// Only announces the closing; removing the window is left to whoever receives the signal.
void PipelineWindow::SlotDoClose()
{
    emit SignalPipelineWindowClosing(this);
}

// With indent 4 and stage 2 this appends "    current_stage = 2;" and then the list's state. No
// engine or skip writes nothing and still returns true. Stage 0 is written as well, but
// RestoreLayout passes over values below 1.
bool PipelineWindow::WriteLayout(std::string& out, int indent, bool skip) const
{
    if (!engine || skip)
        return true;
    out += Spaces(indent) + "current_stage = " + std::to_string(currentStage) + ";\n";
    detailList->SaveState(out, indent, false);
    return true;
}

// Needs a block and an engine with stages, else it returns false and changes nothing. The report
// flag is only handed on to the list.
bool PipelineWindow::RestoreLayout(const cfg_block* block, bool report, QString* sink)
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    if (!block || !e || e->stages.empty())
        return false;
    const cfg_block* stageBlock = cfg_first_block(block);
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list))
        for (cfg_item* item = list->first; item; item = item->next) {
            if (!item->hasKey || item->key != "current_stage" || item->type != CFG_INTEGER || item->integer < 1)
                continue;
            // With four stages, 4 is accepted and 5 ends the restore; the label of the nested
            // block is then added to sink, if there is one.
            if (static_cast<size_t>(item->integer) > e->stages.size()) {
                if (sink)
                    *sink += "Stage " + QString::fromStdString(stageBlock ? stageBlock->label : std::string()) + "\n";
                return false;
            }
            currentStage = item->integer;
            // Setting the index from code doesn't run SlotComboSelectionChanged, so the button and
            // the list follow here.
            stageCombo->setCurrentIndex(currentStage);
            propertiesButton->setEnabled(true);
            detailList->SetStage(currentStage);
        }
    // Runs after the loop, so the list already shows the restored stage when its own state is
    // applied.
    detailList->RestoreStageState(stageBlock, report, sink);
    return true;
}

QString PipelineWindow::DragText() const
{
    if (!table)
        return QString();
    std::string text = "PipelineWindow \"Pipeline Detail Window\"\n(\n";
    if (engine) {
        text += "    current_stage = " + std::to_string(currentStage) + ";\n";
        detailList->SaveState(text, 4, false);
    }
    text += "\n);";
    return QString::fromStdString(text);
}

// The caller owns the result; mouseMoveEvent passes it on to the QDrag. Null means the window
// can't be dragged.
QMimeData* PipelineWindow::DragObject() const
{
    if (!table)
        return nullptr;
    auto* data = new QMimeData;
    data->setObjectName("PipelineWindowDrag");
    data->setText(DragText());
    return data;
}

void PipelineWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        if (QMimeData* data = DragObject()) {
            auto* drag = new QDrag(table ? static_cast<QObject*>(table.data()) : this);
            drag->setMimeData(data);
            drag->setPixmap(grab().scaled(64, 48, Qt::KeepAspectRatio));
            drag->setHotSpot(QPoint(0, 0));
            // exec returns once the drop is over. A move closes this cell, after the mouse handler
            // has returned; a copy or a cancelled drag leaves it open.
            if (drag->exec(Qt::MoveAction | Qt::CopyAction) == Qt::MoveAction)
                QTimer::singleShot(0, this, &PipelineWindow::SlotDoClose);
            return;
        }
    }
    // Moves that start no drag go on to the table's viewport, so the table can follow the mouse
    // over its cells.
    if (table)
        QApplication::sendEvent(table->viewport(), event);
}

bool PipelineWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == stageCombo && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Tab, Up and Down stay with the combo for moving through it. Other keys send the focus to
        // the table, but the key press itself still reaches the combo, as nothing here returns
        // true.
        if (key != Qt::Key_Tab && key != Qt::Key_Up && key != Qt::Key_Down && table)
            table->setFocus();
    }
    if (event->type() == QEvent::MouseButtonPress && table)
        table->SlotSetSelectedCell(this);
    if (event->type() == QEvent::FocusIn && table) {
        // Only a click or tabbing selects the cell. Focus set from code, as in FocusStageSelector,
        // carries another reason and leaves the selection alone.
        const Qt::FocusReason r = static_cast<QFocusEvent*>(event)->reason();
        if (r == Qt::MouseFocusReason || r == Qt::TabFocusReason || r == Qt::BacktabFocusReason)
            table->SlotSetSelectedCell(this);
    }
    return QFrame::eventFilter(watched, event);
}
