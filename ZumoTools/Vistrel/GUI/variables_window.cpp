#include "ZumoTools/Vistrel/GUI/variables_window.h"

#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/utils/best_signal_receiver.h"
#include "GUI/utils/main_window_ext.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/variable_watch_element.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace {

bool IsPlainRow(const VariableInfo& n)
{
    return !n.isMessage && !n.isNote;
}

} // namespace

VariablesWindow::VariablesWindow(bool isGlobal, QWidget* parent, const char* name)
    : ValueDisplayListView(parent, name), global(isGlobal)
{
    if (objectName().isEmpty())
        setObjectName(isGlobal ? "GlobalVariablesWindow" : "LocalVariablesWindow");
    setColumnCount(3);
    setHeaderLabels({isGlobal ? tr("Global Variable") : tr("Local Variable/Parameter"), tr("Type"), tr("Value")});
    header()->setStretchLastSection(true);
    setRootIsDecorated(true);
    setSortingEnabled(false);
    SetFontClass(isGlobal ? "Global Variables Window" : "Local Variables Window", false);
    SetUseCloseButton(true);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &VariablesWindow::SlotDoubleClicked);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (auto* row = dynamic_cast<VariablesListItem*>(item); row && !updating)
            row->Open(true);
    });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (auto* row = dynamic_cast<VariablesListItem*>(item); row && !updating)
            row->Open(false);
    });
    if (OrielFrame* f = Frame()) {
        SetDebugEngine(f->GetDebugEngineInterface());
        if (QAction* copy = f->findChild<QAction*>("actionContextCopyToClipboard"))
            connect(copy, &QAction::triggered, this, &VariablesWindow::SlotCopy);
    }
    SlotUpdate();
}

void VariablesWindow::SetDebugEngine(DebugEngineInterface* i)
{
    if (i == GetDebugEngine())
        return;
    if (GetDebugEngine())
        disconnect(GetDebugEngine(), nullptr, this, nullptr);
    ValueDisplayListView::SetDebugEngine(i);
    if (i)
        connect(i, &DebugEngineInterface::SignalCallStackLevelChanged, this,
                &VariablesWindow::SlotCallStackLevelChanged);
    // Rows may stand on the engine's own elements: they leave with the interface.
    if (i)
        connect(i, &QObject::destroyed, this, [this] { clear(); });
}

void VariablesWindow::SlotInit()
{
    SlotUpdate();
}

void VariablesWindow::SlotSimStopped(bool)
{
    SlotUpdate();
}

void VariablesWindow::SlotCallStackLevelChanged()
{
    SlotUpdate();
}

std::string VariablesWindow::KeyOf(const VariableInfo& node) const
{
    return context + "." + node.FullName();
}

std::string VariablesWindow::Previous(const std::string& key) const
{
    auto it = previousValues.find(key);
    return it == previousValues.end() ? std::string() : it->second;
}

std::string VariablesWindow::Current(const std::string& key) const
{
    auto it = currentValues.find(key);
    return it == currentValues.end() ? std::string() : it->second;
}

void VariablesWindow::SetOpen(const std::string& key, bool open)
{
    if (open)
        openKeys.insert(key);
    else
        openKeys.erase(key);
}

void VariablesWindow::SetPreviousShown(const std::string& key, bool on)
{
    if (on)
        previousShownKeys.insert(key);
    else
        previousShownKeys.erase(key);
}

void VariablesWindow::SlotUpdate()
{
    DebugEngineInterface* i = GetDebugEngine();
    DebugEngine* engine = i ? i->Engine() : nullptr;
    if (!engine) {
        clear();
        return;
    }
    updating = true;
    setUpdatesEnabled(false);
    const int scroll = verticalScrollBar()->value();
    selectedKeys.clear();
    for (QTreeWidgetItem* item : selectedItems())
        if (auto* row = dynamic_cast<VariablesListItem*>(item))
            selectedKeys.insert(row->Key());
    clear();

    // Previous values move on only when the program has moved.
    const uint64_t livePc = engine->GetPC(i->SelectedThread());
    if (livePc != lastPc) {
        previousValues = currentValues;
        lastPc = livePc;
    }
    // The variables of the selected call-stack frame.
    const uint64_t pc = i->GetPC();
    context = global ? "(global)" : i->GetFunctionNameAtPC();

    VariableList nodes;
    if (global)
        engine->GetGlobalVariables(i, nodes, false, pc);
    else
        engine->GetLocalVariables(i, nodes, false, pc);
    BuildRows(nodes, nullptr);

    verticalScrollBar()->setValue(scroll);
    setUpdatesEnabled(true);
    updating = false;
    viewport()->update();
}

void VariablesWindow::BuildRows(const VariableList& nodes, VariablesListItem* parent)
{
    QTreeWidgetItem* after = nullptr;
    const bool wasUpdating = updating;
    updating = true;
    for (const VariableRef& node : nodes) {
        if (!node)
            continue;
        auto* row = parent ? new VariablesListItem(parent, after, node) : new VariablesListItem(this, after, node);
        after = row;
        if (!node->needsExpansion && !node->children.empty())
            BuildRows(node->children, row);
        const std::string key = row->Key();
        currentValues[key] = node->valueText;
        if (openKeys.count(key))
            row->Open(true);
        if (selectedKeys.count(key))
            row->setSelected(true);
        if (previousShownKeys.count(key))
            row->SetShowPreviousValue(true);
        row->SetTexts();
    }
    updating = wasUpdating;
}

void VariablesWindow::SlotDoubleClicked(QTreeWidgetItem* item, int column)
{
    auto* row = dynamic_cast<VariablesListItem*>(item);
    if (!row)
        return;
    row->Open(!row->isExpanded());
    ToggleBreakpointsOnDoubleClick(row, column);
}

QString VariablesWindow::CopyText() const
{
    QString text;
    for (QTreeWidgetItemIterator it(const_cast<VariablesWindow*>(this)); *it; ++it) {
        auto* row = dynamic_cast<VariablesListItem*>(*it);
        if (!row || !row->isSelected() || !row->Node() || !IsPlainRow(*row->Node()))
            continue;
        text += "VariableItem \"Variable Item\"\n(\nvarName = \"" + QString::fromStdString(row->Node()->name) +
                "\";\nisGlobal = " + (global ? "1" : "0") + ";\n);\n";
    }
    return text;
}

bool VariablesWindow::SlotCopy()
{
    MainWindowExt* main = MainWindowExt::GetMainWindow(this);
    QWidget* active = main ? main->GetActiveWidget() : nullptr;
    if (!active || (active != this && !active->isAncestorOf(this)))
        return false;
    const QString text = CopyText();
    if (text.isEmpty())
        return false;
    auto* data = new QMimeData;
    data->setText(text);
    QApplication::clipboard()->setMimeData(data);
    return true;
}

void VariablesWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        SlotCopy();
        event->accept();
        return;
    }
    ValueDisplayListView::keyPressEvent(event);
}

void VariablesWindow::SlotCopyToWatch()
{
    SlotCopy();
    if (auto* main = qobject_cast<QoWfwMainWindow*>(MainWindowExt::GetMainWindow(this)))
        if (!main->FindNamedWidget("WatchView"))
            main->CreateWindowByType("WatchView");
    if (DebugEngineInterface* i = GetDebugEngine()) {
        QPointer<DebugEngineInterface> target(i);
        QTimer::singleShot(0, i, [target] {
            if (target)
                emit target->SignalCopyToWatch();
        });
    }
}

QMenu* VariablesWindow::GetPopupMenu(QTreeWidgetItem*)
{
    return Frame() ? Frame()->findChild<QMenu*>("ctxMenuVariablesWindow") : nullptr;
}

void VariablesWindow::PrepareContextActions(QTreeWidgetItem* item)
{
    OrielFrame* f = Frame();
    if (f) {
        f->SetActiveWidget(this);
        // The frame opens the load-module dialog itself; its action needs no link here.
        if (QAction* a = f->findChild<QAction*>("actionContextCopyToWatch"))
            connect(a, &QAction::triggered, this, &VariablesWindow::SlotCopyToWatch, Qt::UniqueConnection);
    }
    ValueDisplayListView::PrepareContextActions(item);
}

void VariablesWindow::DisconnectContextActions()
{
    if (OrielFrame* f = Frame())
        if (QAction* a = f->findChild<QAction*>("actionContextCopyToWatch"))
            disconnect(a, nullptr, this, nullptr);
    ValueDisplayListView::DisconnectContextActions();
}

void VariablesWindow::SlotShowBreakpoint(BestSignalReceiver& receiver, uint32_t row)
{
    BreakpointManager* manager = GetBreakpointManager();
    const Breakpoint* bp = manager ? manager->GetBreakpoint(row) : nullptr;
    if (!bp || bp->deleted)
        return;
    const QStringList parts = QString::fromStdString(bp->variableName).split('.');
    if (parts.size() < 2 || parts[0].toStdString() != (global ? std::string("(global)") : context))
        return;
    if (receiver.round == 0) {
        if (receiver.priority < 50)
            receiver.Offer(this, 50);
        return;
    }
    if (receiver.receiver != this)
        return;
    QTreeWidgetItem* parent = nullptr;
    for (int p = 1; p < parts.size(); ++p) {
        QTreeWidgetItem* match = nullptr;
        const int count = parent ? parent->childCount() : topLevelItemCount();
        for (int i = 0; i < count && !match; ++i) {
            QTreeWidgetItem* item = parent ? parent->child(i) : topLevelItem(i);
            if (item->text(0).section('\n', 0, 0) == parts[p])
                match = item;
        }
        if (!match)
            return;
        if (p + 1 == parts.size()) {
            setCurrentItem(match);
            scrollToItem(match);
            return;
        }
        if (auto* r = dynamic_cast<VariablesListItem*>(match))
            r->Open(true);
        parent = match;
    }
}

// Rows

VariablesListItem::VariablesListItem(QTreeWidget* parent, QTreeWidgetItem* after, const VariableRef& n)
    : ValueDisplayListViewItem(parent, after), node(n)
{
    Init();
}

VariablesListItem::VariablesListItem(QTreeWidgetItem* parent, QTreeWidgetItem* after, const VariableRef& n)
    : ValueDisplayListViewItem(parent, after), node(n)
{
    Init();
}

void VariablesListItem::Init()
{
    SetRenameEnabled(2, true);
    if (node && (node->needsExpansion || !node->children.empty()))
        setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    if (!parent())
        setFlags(flags() | Qt::ItemIsDragEnabled);
}

std::string VariablesListItem::Key() const
{
    VariablesWindow* w = Window();
    return w && node ? w->KeyOf(*node) : std::string();
}

void VariablesListItem::SetTexts()
{
    if (!node)
        return;
    if (node->isMessage || node->isNote) {
        // The engine puts the text of a message or note in its name.
        setText(0, node->isMessage ? "error:" : "");
        setText(1, QString());
        setText(2, QString::fromStdString(node->valueText.empty() ? node->name : node->valueText));
        return;
    }
    const QString name = QString::fromStdString(node->name);
    const QString value = QString::fromStdString(node->valueText);
    setText(1, QString::fromStdString(node->typeName));
    if (IsShowingPreviousValue()) {
        VariablesWindow* w = Window();
        setText(0, name + "\nprv:");
        setText(2, value + "\n" + QString::fromStdString(w ? w->Previous(Key()) : std::string()));
    } else {
        setText(0, name);
        setText(2, value);
    }
}

void VariablesListItem::Open(bool open)
{
    VariablesWindow* w = Window();
    if (open && node && node->needsExpansion && childCount() == 0 && node->expander) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        node->expander->ExpandNode(*node, false);
        node->needsExpansion = false;
        if (w)
            w->BuildRows(node->children, this);
        QApplication::restoreOverrideCursor();
    }
    if (w)
        w->SetOpen(Key(), open);
    setExpanded(open);
}

bool VariablesListItem::CanEditValue()
{
    return node && IsPlainRow(*node) && node->IsWritable();
}

bool VariablesListItem::IsColumnEditable(int column) const
{
    return ValueDisplayListViewItem::IsColumnEditable(column) && const_cast<VariablesListItem*>(this)->CanEditValue();
}

void VariablesListItem::SetShowPreviousValue(bool on)
{
    ValueDisplayListViewItem::SetShowPreviousValue(on);
    if (VariablesWindow* w = Window())
        w->SetPreviousShown(Key(), on);
    SetTexts();
}

QWidget* VariablesListItem::CreateEditor(QWidget* parent, int column)
{
    if (column == 2 && node) {
        // The list's filter takes the editor's Return, Enter and Escape, which apply or drop it.
        auto* line = new QLineEdit(QString::fromStdString(node->GetValueText()), parent);
        if (treeWidget())
            line->installEventFilter(treeWidget());
        return line;
    }
    return ValueDisplayListViewItem::CreateEditor(parent, column);
}

bool VariablesListItem::WriteValue(int column, const QString& text)
{
    auto* view = qobject_cast<ValueDisplayListView*>(treeWidget());
    if (column != 2 || !view || !view->CanEditNow() || !CanEditValue())
        return false;
    if (!node->ParseValue(text.toStdString()))
        return false;
    node->WriteValue();
    return true;
}

QColor VariablesListItem::GetItemColor(int column, const QColor& text) const
{
    VariablesWindow* w = Window();
    if (column != 2 || !w || !node)
        return text;
    const std::string key = Key();
    if (w->HasPrevious(key) && w->Previous(key) != w->Current(key))
        return QColor(Qt::red);
    return text;
}

QString VariablesListItem::GetToolTipText() const
{
    if (!node)
        return QString();
    const std::string description = node->GetLocationText();
    if (!IsShowingPreviousValue())
        return QString::fromStdString(node->name + " " + node->typeName + " " + node->valueText + "\n" + description);
    VariablesWindow* w = Window();
    return QString::fromStdString(node->name + "\ncur: " + node->typeName + " " + node->valueText + "\nprv: " +
                                  node->typeName + " " + (w ? w->Previous(Key()) : std::string()) + "\n" +
                                  description);
}

bool VariablesListItem::CanHaveBreakpoint() const
{
    if (!node || !IsPlainRow(*node) || node->noValue || node->constant)
        return false;
    if (node->valueClass == VariableValueClass_Unknown || node->valueClass == VariableValueClass_Struct ||
        node->valueClass == VariableValueClass_Array)
        return false;
    return std::all_of(node->pieces.begin(), node->pieces.end(),
                       [](const LocationPiece& p) { return !p.fromCallStack && (p.isRegister || p.readFromMemory); });
}

uint32_t VariablesListItem::SetBreakpoint(BreakpointManager* manager)
{
    if (!manager || !CanHaveBreakpoint())
        return BreakpointManager::kNone;
    VariablesWindow* w = Window();
    DebugEngine* engine = w && w->GetDebugEngine() ? w->GetDebugEngine()->Engine() : nullptr;
    uint32_t first = BreakpointManager::kNone;
    for (const LocationPiece& p : node->pieces) {
        const uint32_t row = AddLocationPieceBreakpoint(*manager, engine, p, node->Width());
        if (row == BreakpointManager::kNone)
            continue;
        manager->SetVariableName(row, Key());
        manager->SetOriginWidgetClass(row, w && w->IsGlobal() ? "GlobalVariablesWindow" : "LocalVariablesWindow");
        if (first == BreakpointManager::kNone)
            first = row;
    }
    return first;
}

std::vector<uint32_t> VariablesListItem::BreakpointRows(BreakpointManager* manager) const
{
    std::vector<uint32_t> rows;
    if (!manager || !node || !IsPlainRow(*node))
        return rows;
    for (const LocationPiece& p : node->pieces) {
        const std::vector<uint32_t> found = p.isRegister ? manager->FindRegisterBreakpoints(p.targetId)
                                                         : manager->FindMemoryBreakpoints(p.targetId, p.location);
        for (uint32_t r : found)
            if (std::find(rows.begin(), rows.end(), r) == rows.end())
                rows.push_back(r);
    }
    return rows;
}

bool VariablesListItem::HasMemoryLocation() const
{
    return node && IsPlainRow(*node) && node->IsInMemory();
}

void VariablesListItem::GetMemoryLocation(uint32_t* space, uint64_t* address, uint32_t* size) const
{
    if (!HasMemoryLocation())
        return;
    *space = node->GetAddressSpace();
    *address = node->GetAddress();
    *size = node->GetSizeInUnits();
}
