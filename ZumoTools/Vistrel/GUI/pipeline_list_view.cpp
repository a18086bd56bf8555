/*
 * Builds one row per non-null stage of the engine and gives the row just the stage pointer; texts
 * are fetched from the engine whenever the view asks for them. SlotInit clears and refills the
 * list, data sends display requests to CellText, and colour and tooltip follow the same path from
 * the stage's field ids to the register info. Rows keep plain pointers, so SlotInit has to run
 * again once the engine's stages are replaced.
 */
#include "ZumoTools/Vistrel/GUI/pipeline_list_view.h"

#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"

#include <QHeaderView>

namespace {

// Indexed by view column. Entry 0 is null because the stage name is no field, so column 0 must be
// ruled out before a std::string is compared with an entry.
const char* const kFieldOfColumn[4] = {nullptr, "PC", "opcode", "disassembly"};

} // namespace

PipelineListViewItem::PipelineListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, StageInfo* s)
    : ValueDisplayListViewItem(parent, after), stage(s)
{
}

// Looked up through the owning view on each call, so a row keeps no engine pointer of its own.
// Null when the row sits in no OrielListView or the view has no engine.
DebugEngine* PipelineListViewItem::Engine() const
{
    auto* view = qobject_cast<OrielListView*>(treeWidget());
    DebugEngineInterface* i = view ? view->GetDebugEngine() : nullptr;
    return i ? i->Engine() : nullptr;
}

QString PipelineListViewItem::CellText(int column) const
{
    DebugEngine* e = Engine();
    if (!e || !stage)
        return QString();
    if (column == 0)
        return QString::fromStdString(stage->name);
    if (column < 1 || column > 3)
        return QString();
    // With field elements, the cell is the value of the field whose name matches the column. A
    // content info of 0 blanks these cells but leaves the stage name in column 0.
    if (stage->HasFieldElements()) {
        if (stage->GetStageContentInfo() == 0)
            return QString();
        for (uint32_t id : stage->fields) {
            RegisterInfo* r = e->FindRegisterInfo(id);
            if (r && std::string(r->GetName()) == kFieldOfColumn[column])
                return QString::fromStdString(r->GetValueString(GetFormat()));
        }
        return QString();
    }
    if (column == 1)
        return QString::fromStdString(stage->GetPcString(GetFormat()));
    // Opcode and disassembly are read after this update; the PC column has returned before it and
    // does without.
    stage->UpdateDisassembly();
    return QString::fromStdString(column == 2 ? stage->GetOpcode() : stage->GetDisassembly());
}

QVariant PipelineListViewItem::data(int column, int role) const
{
    if (role == Qt::DisplayRole)
        return CellText(column);
    return ValueDisplayListViewItem::data(column, role);
}

QColor PipelineListViewItem::GetItemColor(int column, const QColor& text) const
{
    DebugEngine* e = Engine();
    if (!e || !stage || column < 1 || column > 3)
        return text;
    // A column without a matching field keeps the colour passed in.
    for (uint32_t id : stage->fields) {
        RegisterInfo* r = e->FindRegisterInfo(id);
        if (r && std::string(r->GetName()) == kFieldOfColumn[column])
            return r->HasChanged() ? QColor(Qt::red) : text;
    }
    return text;
}

QString PipelineListViewItem::GetToolTipText() const
{
    DebugEngine* e = Engine();
    if (!e || !stage)
        return QString();
    QString tip = QString::fromStdString(stage->name);
    if (stage->HasFieldElements()) {
        if (stage->GetStageContentInfo() == 0)
            return tip;
        // Lines follow the order of the stage's field ids, not of the columns, and empty values
        // get no line.
        for (uint32_t id : stage->fields) {
            RegisterInfo* r = e->FindRegisterInfo(id);
            if (!r)
                continue;
            const std::string name = r->GetName();
            const QString value = QString::fromStdString(r->GetValueString(GetFormat()));
            if (value.isEmpty())
                continue;
            if (name == "PC")
                tip += "\npc: " + value;
            else if (name == "opcode")
                tip += "\nopcode: " + value;
            else if (name == "disassembly")
                tip += "\ndisassembly: " + value;
        }
        return tip;
    }
    tip += "\n";
    stage->UpdateDisassembly();
    const QString pc = QString::fromStdString(stage->GetPcString(GetFormat()));
    const QString opcode = QString::fromStdString(stage->GetOpcode());
    const QString text = QString::fromStdString(stage->GetDisassembly());
    if (!pc.isEmpty())
        tip += pc + "\n";
    if (!opcode.isEmpty())
        tip += opcode + "\n";
    if (!text.isEmpty())
        tip += text;
    return tip;
}

PipelineListView::PipelineListView(QWidget* parent, const char* name)
    : ValueDisplayListView(parent, name && *name ? name : "PipelineListView")
{
    setColumnCount(4);
    setHeaderLabels({"StageName", "PC", "Opcode", "Disassembly"});
    header()->setStretchLastSection(true);
    SetUseCloseButton(true);
    SetVerLinePenStyle(Qt::SolidLine);
    setSortingEnabled(false);
    setRootIsDecorated(false);
    SetFontClass("Pipeline Overview Window", true);
    if (frame)
        SetDebugEngine(frame->GetDebugEngineInterface());
}

void PipelineListView::SlotInit()
{
    clear();
    DebugEngine* e = debugEngine ? debugEngine->Engine() : nullptr;
    if (!e)
        return;
    // Each new row is given the one before it, which keeps the rows in stage order.
    QTreeWidgetItem* last = nullptr;
    for (StageInfo* s : e->stages)
        if (s)
            last = new PipelineListViewItem(this, last, s);
}
