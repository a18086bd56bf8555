/*
 * Shows a target's registers in a window: one tree view for each register group that is not a
 * pseudo group, kept in a stack and chosen by a combo box. Binding a debug engine interface
 * deletes the views and builds them again from the engine's groups, because their rows stand on
 * the engine's watch elements. Combo rows, stack pages and the list of views are filled in step,
 * so one position names the same group in each. Layout saving and restoring, text search and the
 * display of a register breakpoint work on that position and then on the rows of the view found
 * there.
 */
#include "ZumoTools/Vistrel/GUI/register_view.h"

#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/utils/best_signal_receiver.h"
#include "GUI/utils/main_window_ext.h"
#include "GUI/utils/search_options.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/select_memory_space_dialog.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QStackedWidget>
#include <QStyle>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

using namespace rezoza;

namespace {

// A negative count gives an empty string: cast to size_t unclamped, -1 would ask for a huge one.
std::string Spaces(int n)
{
    return std::string(static_cast<size_t>(n < 0 ? 0 : n), ' ');
}

// The integer of an item; false when the item is not a number.
bool ItemInteger(const cfg_item* item, int64_t* value)
{
    // On false the output keeps its old value, so callers may read it only after true.
    if (!item || item->type != CFG_INTEGER)
        return false;
    *value = item->integer;
    return true;
}

// The register window that holds a view in its stack, or null.
RegisterWindow* WindowOfView(const QWidget* view)
{
    // Relies on the nesting built by RegisterWindow: view, then stacked widget, then window. A
    // view placed elsewhere gives null, and SlotCopy then does nothing.
    QWidget* stack = view ? view->parentWidget() : nullptr;
    if (!qobject_cast<QStackedWidget*>(stack))
        return nullptr;
    return qobject_cast<RegisterWindow*>(stack->parentWidget());
}

// A row's register name as the layout names it (without the previous-value line).
std::string RowName(QTreeWidgetItem* item)
{
    // SaveState writes this name and RestoreState compares against it, so both must go through
    // here. A row without an element, or whose element has an empty name, falls back to the text
    // of its first column.
    auto* row = dynamic_cast<ViewItem*>(item);
    std::string name = row && row->Element() ? row->Element()->GetName(false) : std::string();
    return name.empty() ? item->text(0).toStdString() : name;
}

} // namespace

// The group is an index into the engine's register groups, not a combo box row. It is -1 for the
// placeholder view that a window without usable groups shows.
RegisterView::RegisterView(int group, QWidget* parent, const char* name)
    : ValueDisplayListView(parent, name), groupIndex(group)
{
    // Rows must stay in the order SlotInit adds them: RestoreState walks them once, forward, in
    // the order in which they were saved.
    setSortingEnabled(false);
    setRootIsDecorated(true);
    setColumnCount(2);
    setHeaderLabels({"Register", "Value"});
    header()->setStretchLastSection(true);
    SetFontClass("Register Window", false);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &RegisterView::SlotDoubleClicked);
    OrielFrame* f = OrielFrame::FrameOfWidget(parent);
    // Without a frame around the parent the view starts with no engine and no copy action; a later
    // SetDebugEngine call can still bind it.
    if (f) {
        SetDebugEngine(f->GetDebugEngineInterface());
        if (QAction* copy = f->findChild<QAction*>("actionContextCopyToClipboard"))
            connect(copy, &QAction::triggered, this, &RegisterView::SlotCopy);
    }
}

RegisterView::~RegisterView()
{
    // The rows of the engine's registers leave with the view; a copied text of them may not.
    if (QClipboard* clipboard = QApplication::clipboard())
        if (clipboard->ownsClipboard() && clipboard->mimeData() && clipboard->mimeData()->hasFormat("application/x-view-items"))
            clipboard->clear();
}

void RegisterView::SetDebugEngine(DebugEngineInterface* i)
{
    // Only a repeated non-null interface is skipped. Null goes on, so that the old interface is
    // let go.
    if (i && i == GetDebugEngine())
        return;
    // Has to come before the base class call, while GetDebugEngine() still returns the old
    // interface.
    if (GetDebugEngine())
        disconnect(GetDebugEngine(), &DebugEngineInterface::SignalCallStackLevelChanged, this,
                   &RegisterView::SlotCallStackLevelChanged);
    ValueDisplayListView::SetDebugEngine(i);
    if (!i)
        return;
    connect(i, &DebugEngineInterface::SignalCallStackLevelChanged, this, &RegisterView::SlotCallStackLevelChanged);
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if (auto* row = dynamic_cast<ViewItem*>(*it))
            row->AttachEngine(i);
    // Rows may stand on the engine's own elements: they leave with the interface.
    if (i)
        connect(i, &QObject::destroyed, this, [this] { clear(); });
}

void RegisterView::SlotInit()
{
    clear();
    DebugEngineInterface* i = GetDebugEngine();
    DebugEngine* engine = i ? i->Engine() : nullptr;
    // The placeholder's group -1 ends here, after the rows were cleared, and so does an index
    // beyond the groups of a newly bound engine.
    if (!engine || groupIndex < 0 || static_cast<size_t>(groupIndex) >= engine->GetNumRegisterGroups())
        return;
    const ZumoRegGroup_t* group = engine->GetRegisterGroup(static_cast<size_t>(groupIndex));
    // Register numbers at or above the factor are left out below. With a factor of 1000, register
    // 5 gets a row and register 1005 does not; a factor of 0 turns the filter off.
    const int64_t factor = engine->GetThreadNrToRegisterIdFactor();
    QTreeWidgetItem* after = nullptr;
    for (uint32_t n = 0; group && n < group->numRegsInGroup; ++n) {
        const ZumoRegInfo_t* info = engine->GetRegisterInGroup(static_cast<size_t>(groupIndex), n);
        if (!info)
            continue;
        // With hardware threads the numbers of thread 0 stand for every thread.
        if (factor != 0 && static_cast<int64_t>(info->regNumber) >= factor)
            continue;
        RegisterWatchElement* element = engine->FindRegisterWatchElement(info->regNumber);
        if (!element)
            continue;
        // Done before the parent test, so that the elements of nested parts get the interface too,
        // although they get no top-level row.
        element->SetView(i);
        // Parts of a compound register are shown under it.
        if (element->HasParent())
            continue;
        // Handing over the row added last keeps the rows in the group's order; skipped registers
        // do not move it.
        auto* row = new ViewItem(element, this, after);
        row->AttachEngine(i);
        after = row;
        BuildChildRows(row, element);
    }
}

void RegisterView::SlotDoubleClicked(QTreeWidgetItem* item, int column)
{
    auto* row = dynamic_cast<ViewItem*>(item);
    if (!row)
        return;
    row->setExpanded(!row->isExpanded());
    ToggleBreakpointsOnDoubleClick(row, column);
}

void RegisterView::SlotCallStackLevelChanged()
{
    // Another call stack level can change register values but not which registers the group has,
    // so the rows are updated and not built again.
    SlotUpdate();
}

QString RegisterView::CopyText() const
{
    // The text follows the order of the tree, not the order in which rows were selected. The
    // const_cast is needed because the iterator takes a non-const widget.
    QString text;
    for (QTreeWidgetItemIterator it(const_cast<RegisterView*>(this)); *it; ++it) {
        auto* row = dynamic_cast<ViewItem*>(*it);
        if (row && row->isSelected() && row->Element())
            text += QString::fromStdString(row->Element()->GetSessionText());
    }
    return text;
}

bool RegisterView::SlotCopy()
{
    // Every register view of the window hears the shortcut; only the shown view of the active
    // register window answers it.
    RegisterWindow* window = WindowOfView(this);
    // False from here on means that the clipboard was left as it was. The active widget may be the
    // register window itself or a widget around it, so both cases count as active.
    MainWindowExt* main = window ? MainWindowExt::GetMainWindow(window) : nullptr;
    QWidget* active = main ? main->GetActiveWidget() : nullptr;
    if (!active || (active != window && !active->isAncestorOf(window)))
        return false;
    if (window->Stack()->currentWidget() != this)
        return false;
    const QString text = CopyText();
    // An empty selection must not wipe what the user copied before.
    if (text.isEmpty())
        return false;
    // The clipboard takes ownership of the data, so it is not deleted here. The private format
    // beside the plain text is the mark by which the destructor recognises copied rows.
    auto* data = new QMimeData;
    data->setText(text);
    data->setData("application/x-view-items", text.toUtf8());
    QApplication::clipboard()->setMimeData(data);
    return true;
}

void RegisterView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        SlotCopy();
        // Accepted even when SlotCopy copied nothing, so the key press does not go on to the base
        // class or a parent widget.
        event->accept();
        return;
    }
    ValueDisplayListView::keyPressEvent(event);
}

void RegisterView::SlotCopyToWatch()
{
    // The signal sent at the end has no arguments; the selected rows are put on the clipboard
    // first.
    SlotCopy();
    MainWindowExt* main = MainWindowExt::GetMainWindow(this);
    if (auto* qo = qobject_cast<QoWfwMainWindow*>(main))
        if (!qo->FindNamedWidget("WatchView"))
            qo->CreateWindowByType("WatchView");
    if (DebugEngineInterface* i = GetDebugEngine()) {
        QPointer<DebugEngineInterface> target(i);
        // A zero timer fires only after control is back in the event loop, so a watch window
        // created just above is complete by then. The interface may be gone at that point, hence
        // the guarded pointer.
        QTimer::singleShot(0, i, [target] {
            if (target)
                emit target->SignalCopyToWatch();
        });
    }
}

void RegisterView::SlotContextJumpToAddress()
{
    uint32_t space = 0, size = 1;
    uint64_t address = 0;
    // Only the first selected row in tree order that has a memory location counts; further
    // selected rows are ignored.
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        auto* row = dynamic_cast<ViewItem*>(*it);
        if (row && row->isSelected() && row->HasMemoryLocation()) {
            row->GetMemoryLocation(&space, &address, &size);
            break;
        }
    }
    ShowMemoryInCurrentSpace(space, address, size);
}

void RegisterView::SlotContextShowMemory()
{
    if (!Frame())
        return;
    // The dialog's exec() runs an event loop of its own, in which this view can be deleted. The
    // guarded pointer is therefore tested before the engine is asked for again.
    QPointer<RegisterView> self(this);
    for (OrielListViewItem* row : ContextRows()) {
        if (!row->HasMemoryLocation())
            continue;
        uint32_t space = 0, size = 1;
        uint64_t address = 0;
        row->GetMemoryLocation(&space, &address, &size);
        SelectMemorySpaceDialog dialog(address, GetDebugEngine(), this, "SelectMemorySpaceDialog");
        dialog.exec();
        break;
    }
    // The views are updated whether or not a dialog was opened, and its result is not looked at.
    if (self && GetDebugEngine() && GetDebugEngine()->Engine())
        GetDebugEngine()->Engine()->UpdateViews(true);
}

QMenu* RegisterView::GetPopupMenu(QTreeWidgetItem*)
{
    // The menu is found by object name in the frame and stays the frame's; without a frame there
    // is none. The clicked item plays no part.
    return Frame() ? Frame()->findChild<QMenu*>("ctxMenuRegisterView") : nullptr;
}

void RegisterView::PrepareContextActions(QTreeWidgetItem* item)
{
    OrielFrame* f = Frame();
    if (!f) {
        ValueDisplayListView::PrepareContextActions(item);
        return;
    }
    // SlotCopy answers only in the active register window, so opening the menu has to make this
    // window the active one.
    if (RegisterWindow* window = WindowOfView(this))
        f->SetActiveWidget(window);
    // The actions belong to the frame and outlive the menu. The unique connection keeps a second
    // opening from running the slot twice for one click.
    if (QAction* a = f->findChild<QAction*>("actionContextCopyToWatch"))
        connect(a, &QAction::triggered, this, &RegisterView::SlotCopyToWatch, Qt::UniqueConnection);
    if (QAction* a = f->findChild<QAction*>("actionContextJumpToAddress"))
        connect(a, &QAction::triggered, this, &RegisterView::SlotContextJumpToAddress, Qt::UniqueConnection);
    ValueDisplayListView::PrepareContextActions(item);
    // Follows the base class call, so that the breakpoint action ends up disabled whatever state
    // that call gave it. Targets that do not report register breakpoints, and views without an
    // engine, get it disabled.
    DebugEngine* e = GetDebugEngine() ? GetDebugEngine()->Engine() : nullptr;
    if (!e || !(e->features.handledBreakpoints & rezoza::ZUMO_TARGET_FEATURE_BPT_REGISTER))
        if (QAction* a = f->findChild<QAction*>("actionContextBreakpoint"))
            a->setEnabled(false);
    NameMemoryActionsAfterValue();
}

void RegisterView::DisconnectContextActions()
{
    // Undoes the connections made in PrepareContextActions. The copy action must stay out of this
    // list: the constructor connects it once for the life of the view, and this disconnect would
    // cut that too.
    if (OrielFrame* f = Frame())
        for (const char* name : {"actionContextCopyToWatch", "actionContextJumpToAddress"})
            if (QAction* a = f->findChild<QAction*>(name))
                disconnect(a, nullptr, this, nullptr);
    RestoreMemoryActionTexts();
    ValueDisplayListView::DisconnectContextActions();
}

bool RegisterView::SaveState(std::string& out, int indent, bool skip) const
{
    // Having nothing to write counts as success.
    if (!GetDebugEngine() || skip)
        return true;
    const std::string s = Spaces(indent), t = Spaces(indent + 4);
    out += s + "Group \"" + objectName().toStdString() + "\"\n" + s + "(\n";
    for (QTreeWidgetItemIterator it(const_cast<RegisterView*>(this)); *it; ++it) {
        auto* row = dynamic_cast<ViewItem*>(*it);
        if (!row || !row->Element())
            continue;
        WatchElement* e = row->Element();
        const bool current = row == currentItem();
        // Rows in their default state are left out to keep the layout short. A row is written if
        // it has a format, shows its previous value, is open or is the current one, for example:
        // item = "r3", format = 16, open = 1;
        if (e->GetFormat() == 0 && !row->IsShowingPreviousValue() && !row->isExpanded() && !current)
            continue;
        std::string line = t + "item = \"" + RowName(row) + "\"";
        if (e->GetFormat() != 0)
            line += ", format = " + std::to_string(e->GetFormat());
        if (row->IsShowingPreviousValue())
            line += ", prev = 1";
        if (row->isExpanded())
            line += ", open = 1";
        if (current)
            line += ", current = 1";
        out += line + ";\n";
    }
    out += s + ");\n";
    return true;
}

bool RegisterView::RestoreState(const cfg_block* block)
{
    if (!block || !GetDebugEngine())
        return true;
    // One cursor serves the whole block and never goes back, which matches the tree order used by
    // SaveState. If r1 and r5 were saved, the search for r5 starts just behind r1.
    QTreeWidgetItemIterator cursor(this);
    QTreeWidgetItem* current = nullptr;
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list)) {
        const cfg_item* name = cfg_find_item(list, "item");
        if (!name || name->type != CFG_STRING || name->text.empty())
            continue;
        // Rows were saved in list order: the search goes on from the last match.
        while (*cursor && RowName(*cursor) != name->text)
            ++cursor;
        // The cursor has run to the end without a match, so no rows are left for later entries
        // either; rows matched before keep what was restored.
        if (!*cursor)
            break;
        auto* row = dynamic_cast<ViewItem*>(*cursor);
        int64_t v = 0;
        if (row && ItemInteger(cfg_find_item(list, "format"), &v))
            row->SetFormat(static_cast<int>(v));
        if (row && ItemInteger(cfg_find_item(list, "prev"), &v))
            row->SetShowPreviousValue(v != 0);
        if (ItemInteger(cfg_find_item(list, "open"), &v))
            (*cursor)->setExpanded(v != 0);
        // The presence of the key decides here and its value is not read, unlike "prev" and
        // "open", where 0 switches off.
        if (cfg_find_item(list, "current"))
            current = *cursor;
        ++cursor;
    }
    // Left until the loop is done, because rows opened later would move the position just scrolled
    // to.
    if (current) {
        setCurrentItem(current);
        scrollToItem(current);
    }
    viewport()->update();
    return true;
}

RegisterWindow::RegisterWindow(QWidget* parent, const char* name) : QWidget(parent)
{
    setObjectName(name ? name : "RegisterWindow");
    setWindowTitle("Registers");
    auto* column = new QVBoxLayout(this);
    column->setObjectName("RegisterWindowUILayout");
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setObjectName("layout1");
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    column->addLayout(row);
    groupCombo = new QComboBox(this);
    groupCombo->setObjectName("registerGroupCombo");
    groupCombo->setEditable(false);
    groupCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    groupCombo->setToolTip("Register group");
    groupCombo->setWhatsThis("Select register group to display");
    row->addWidget(groupCombo);
    closeButton = new QToolButton(this);
    closeButton->setObjectName("closeButton");
    closeButton->setMaximumSize(16, 16);
    closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    closeButton->setAutoRaise(true);
    closeButton->setToolTip("Close window");
    closeButton->setWhatsThis("Close window");
    row->addWidget(closeButton);
    stack = new QStackedWidget(this);
    stack->setObjectName("widgetStack");
    stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(stack);
    resize(QSize(238, 308).expandedTo(minimumSizeHint()));
    // The activated signal comes only from the user's choice. SlotSetGroup can therefore set the
    // combo box index, and SlotInit can fill the box, without calling this slot again.
    connect(groupCombo, qOverload<int>(&QComboBox::activated), this, &RegisterWindow::SlotSetGroup);
    connect(closeButton, &QToolButton::clicked, this, &RegisterWindow::SlotClose);
    DebugEngineInterface* initial = nullptr;
    if (OrielFrame* f = OrielFrame::FrameOfWidget(parent)) {
        connect(f, &OrielFrame::SignalDebugEngineInterfaceChanged, this, &RegisterWindow::SetDebugEngine);
        // The main window's breakpoint broadcast, where the frame has one.
        if (f->metaObject()->indexOfSignal("SignalShowBreakpoint(BestSignalReceiver&,QoU32)") >= 0)
            connect(f, SIGNAL(SignalShowBreakpoint(BestSignalReceiver&, QoU32)), this,
                    SLOT(SlotShowBreakpoint(BestSignalReceiver&, QoU32)));
        initial = f->GetDebugEngineInterface();
    }
    // Called with null as well, since this is what creates the placeholder view; without it the
    // stack would be empty.
    SetDebugEngine(initial);
}

RegisterWindow::~RegisterWindow()
{
    // The views are also children of the stack. Deleting them here takes them out of it, so Qt
    // does not delete them a second time.
    for (RegisterView* v : views)
        delete v;
    views.clear();
}

void RegisterWindow::SlotClose()
{
    // The call comes from the click signal of a child button, so the window may go only after that
    // signal has been handled.
    deleteLater();
}

void RegisterWindow::SetDebugEngine(DebugEngineInterface* i)
{
    // Binding the same interface again keeps the views with their selection and open rows. Null is
    // not stopped here and leads to a rebuild with the placeholder.
    if (bound && i && engineInterface == i)
        return;
    // Cuts the destroyed connection of the old interface too; otherwise its later end would unbind
    // the new one.
    if (engineInterface)
        disconnect(engineInterface, nullptr, this, nullptr);
    engineInterface = i;
    bound = true;
    // The rows stand on the engine's registers: they go with the interface.
    if (i)
        connect(i, &QObject::destroyed, this, [this] { SetDebugEngine(nullptr); });
    SlotInit();
}

void RegisterWindow::SlotInit()
{
    for (RegisterView* v : views)
        delete v;
    views.clear();
    groupCombo->clear();
    // Has to be reset, or SlotSetGroup(0) at the end would see no change when row 0 was shown
    // before and would return early.
    currentGroup = -1;
    DebugEngine* engine = engineInterface ? engineInterface->Engine() : nullptr;
    for (size_t g = 0; engine && g < engine->GetNumRegisterGroups(); ++g) {
        const ZumoRegGroup_t* group = engine->GetRegisterGroup(g);
        // Skipped groups make the position of a view differ from its group index: if group 1 of
        // three is a pseudo group, the second view stands for group 2. GetGroupIndex() leads back
        // to the engine's index.
        if (!group || group->isPseudoRegister)
            continue;
        auto* view = new RegisterView(static_cast<int>(g), stack, group->name);
        view->SetDebugEngine(engineInterface);
        views.push_back(view);
        groupCombo->addItem(QString::fromUtf8(group->name));
        // GroupToolTip looks the group up through the list of views, so the view must be in it
        // already.
        groupCombo->setItemData(groupCombo->count() - 1, GroupToolTip(groupCombo->count() - 1), Qt::ToolTipRole);
        stack->addWidget(view);
    }
    // Keeps at least one page and one combo row, which SlotSetGroup(0), NeededExtent and Find
    // need.
    if (views.empty()) {
        auto* view = new RegisterView(-1, stack, "Registers");
        view->SetDebugEngine(engineInterface);
        views.push_back(view);
        groupCombo->addItem("Registers");
        stack->addWidget(view);
    }
    SlotSetGroup(0);
}

QSize RegisterWindow::NeededExtent() const
{
    auto* shown = qobject_cast<RegisterView*>(stack->currentWidget());
    if (!shown)
        return QSize();
    // Only top-level rows count, so opened compound registers do not enlarge the window. A group
    // of 40 registers asks for 16 rows, and a very small one for kNewListViewRows.
    const int rows = std::clamp(shown->topLevelItemCount(), kNewListViewRows, 16);
    // A 64-bit value of the font's widest hexadecimal digit: values change at every stop.
    const QFontMetrics fm(shown->font());
    // In a proportional font the digits differ in width. The sample is "0x" and 16 times the
    // widest digit, since 64 bits at 4 bits a digit make 16 digits.
    QChar widest = '0';
    for (QChar digit : QString("0123456789ABCDEF"))
        if (fm.horizontalAdvance(digit) > fm.horizontalAdvance(widest))
            widest = digit;
    const QSize list = shown->NeededExtent("0x" + QString(16, widest), rows);
    const QMargins m = layout()->contentsMargins();
    // The header's height and the layout spacing come on top of the list; for the width, the wider
    // of list and combo box decides.
    const int top = groupCombo->sizeHint().height() + layout()->spacing();
    return QSize(std::max(list.width(), groupCombo->sizeHint().width()) + m.left() + m.right(),
                 list.height() + top + m.top() + m.bottom());
}

void RegisterWindow::SlotSetGroup(int row)
{
    // This test lets callers pass a row unchecked: the current row and rows out of range change
    // nothing.
    if (row == currentGroup || row < 0 || static_cast<size_t>(row) >= views.size())
        return;
    currentGroup = row;
    groupCombo->setCurrentIndex(row);
    stack->setCurrentWidget(views[static_cast<size_t>(row)]);
}

QString RegisterWindow::GroupToolTip(int row) const
{
    DebugEngine* engine = engineInterface ? engineInterface->Engine() : nullptr;
    if (!engine || row < 0 || static_cast<size_t>(row) >= views.size())
        return QString();
    // Turns the combo row into the engine's group index. The placeholder's -1 ends in an empty
    // tip.
    const int index = views[static_cast<size_t>(row)]->GetGroupIndex();
    const ZumoRegGroup_t* group = index < 0 ? nullptr : engine->GetRegisterGroup(static_cast<size_t>(index));
    if (!group)
        return QString();
    QString tip = QString("Register group: ") + QString::fromUtf8(group->name);
    if (group->description[0])
        tip += QString("\nDescription: ") + QString::fromUtf8(group->description);
    // This is the engine's count. It can exceed the top-level rows, since SlotInit nests parts of
    // compound registers and leaves out registers of further threads.
    tip += QString("\nNumber of registers: %1").arg(group->numRegsInGroup);
    return tip;
}

bool RegisterWindow::SaveWindowState(std::string& out, int indent, bool skip) const
{
    if (!engineInterface || skip)
        return true;
    // The saved number is the combo row, not the engine's group index, and RestoreWindowState
    // reads it as such.
    out += Spaces(indent) + "current_group = " + std::to_string(groupCombo->currentIndex()) + ";\n";
    for (RegisterView* v : views)
        v->SaveState(out, indent, false);
    return true;
}

bool RegisterWindow::RestoreWindowState(const cfg_block* block)
{
    if (!block || !engineInterface)
        return false;
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list))
        for (cfg_item* item = list->first; item; item = item->next)
            if (item->hasKey && item->key == "current_group" && item->type == CFG_INTEGER &&
                item->integer >= 0 && static_cast<size_t>(item->integer) < views.size())
                SlotSetGroup(item->integer);
    for (cfg_block* group = cfg_first_block(block); group; group = cfg_next_block(group)) {
        if (group->name != "Group" || !group->hasLabel)
            continue;
        // Groups are matched by name and not by position, so a view gets its state back even if
        // the groups come in another order. The first view with the name takes the block.
        for (RegisterView* v : views)
            if (v->objectName().toStdString() == group->label) {
                v->RestoreState(group);
                break;
            }
    }
    return true;
}

bool RegisterWindowFactory::SaveWindowState(QWidget* window, QTextStream& out, int indent, bool flag)
{
    auto* w = qobject_cast<RegisterWindow*>(window);
    // False tells only that the widget is no register window; a skipped or unbound window still
    // reports success.
    if (!w)
        return false;
    std::string text;
    w->SaveWindowState(text, indent, flag);
    out << QString::fromStdString(text);
    return true;
}

bool RegisterWindowFactory::RestoreWindowState(QWidget* window, const cfg_block* block)
{
    auto* w = qobject_cast<RegisterWindow*>(window);
    return w && w->RestoreWindowState(block);
}

bool RegisterWindow::Find(const QString& text, SearchOptions* options, bool incremental)
{
    if (!options || views.empty() || currentGroup < 0 || !qobject_cast<RegisterView*>(stack->currentWidget()))
        return false;
    options->message.clear();
    const int n = static_cast<int>(views.size());
    const int step = options->forward ? 1 : -1;
    // Brings the view of the hit to the front before selecting the row, since the hit may lie in a
    // group that is not shown.
    auto show = [&](int k, QTreeWidgetItem* hit) {
        RegisterView* v = views[static_cast<size_t>(k)];
        SlotSetGroup(k);
        v->setCurrentItem(hit);
        v->scrollToItem(hit);
    };
    // A view searched whole starts at its first (last) row.
    auto whole = [&](RegisterView* v) {
        // Messages from within a single view are dropped, because only passing the end of the
        // whole series of views is reported from these searches.
        QTreeWidgetItem* hit = v->FindItem(text, *options, incremental, false, true);
        options->message.clear();
        return hit;
    };
    // First pass, from the shown view to the last one in search direction. Only the shown view
    // starts at its current row; the others, and a shown view without a current row, are searched
    // whole.
    for (int k = currentGroup; k >= 0 && k < n; k += step) {
        RegisterView* v = views[static_cast<size_t>(k)];
        QTreeWidgetItem* hit = k == currentGroup && v->currentItem()
                                   ? v->FindItem(text, *options, incremental, true, false)
                                   : whole(v);
        if (hit) {
            show(k, hit);
            return true;
        }
    }
    // Second pass, from the far end over the views again. With four views and view 2 shown, a
    // forward search visits 2, 3 and then 0, 1, 2, 3. The shown view has to come again, because a
    // hit may lie before its current row.
    for (int k = options->forward ? 0 : n - 1; k >= 0 && k < n; k += step)
        if (QTreeWidgetItem* hit = whole(views[static_cast<size_t>(k)])) {
            show(k, hit);
            options->message = "Search passed the end of the register views";
            return true;
        }
    options->message.clear();
    return false;
}

bool RegisterWindowFactory::FindText(QWidget* window, const QString& text, SearchOptions* options, bool flag)
{
    auto* w = qobject_cast<RegisterWindow*>(window);
    return w && w->Find(text, options, flag);
}

void RegisterWindow::SlotShowBreakpoint(BestSignalReceiver& receiver, QoU32 row)
{
    DebugEngine* engine = engineInterface ? engineInterface->Engine() : nullptr;
    BreakpointManager* manager = engine ? engine->GetBreakpointManager() : nullptr;
    const Breakpoint* bp = manager ? manager->GetBreakpoint(row) : nullptr;
    if (!bp || bp->deleted || bp->type != ZUMO_BPT_REGISTER)
        return;
    RegisterInfo* reg = engine->FindRegisterInfo(bp->regNumber);
    const ZumoRegGroup_t* group = reg ? engine->GetRegisterGroup(reg->GetGroupIndex()) : nullptr;
    auto* shown = qobject_cast<RegisterView*>(stack->currentWidget());
    // Registers of pseudo groups have no view in this window, so it makes no offer for them.
    if (!group || group->isPseudoRegister || !shown)
        return;
    const int groupIndex = static_cast<int>(reg->GetGroupIndex());
    // The broadcast runs in rounds: in round 0 the windows only bid, and in a later one the window
    // stored as receiver shows the breakpoint.
    if (receiver.round == 0) {
        // Being visible outweighs showing the right group: a visible window on another group bids
        // 75, a hidden one on the right group 50. Both together make 100, neither 25. On a tie the
        // earlier bid stays.
        const int priority = 25 + (groupIndex == shown->GetGroupIndex() ? 25 : 0) + (isVisible() ? 50 : 0);
        if (receiver.priority < priority)
            receiver.Offer(this, priority);
        return;
    }
    if (receiver.receiver != this)
        return;
    for (size_t k = 0; k < views.size(); ++k) {
        if (views[k]->GetGroupIndex() != groupIndex)
            continue;
        SlotSetGroup(static_cast<int>(k));
        for (QTreeWidgetItemIterator it(views[k]); *it; ++it) {
            auto* item = dynamic_cast<OrielListViewItem*>(*it);
            if (!item)
                continue;
            // A row can stand for several breakpoints, so the wanted one is looked up in its list.
            // The first row that has it becomes current.
            const std::vector<uint32_t> rows = item->BreakpointRows(manager);
            if (std::find(rows.begin(), rows.end(), row) != rows.end()) {
                views[k]->setCurrentItem(item);
                views[k]->scrollToItem(item);
                break;
            }
        }
        // A group has at most one view here, so the search ends even if no row matched.
        break;
    }
    if (!isVisible())
        show();
}

QSize RegisterWindowFactory::GetViewExtent(QWidget* view) const
{
    auto* window = qobject_cast<RegisterWindow*>(view);
    // A widget of another kind gets an invalid size.
    return window ? window->NeededExtent() : QSize();
}
