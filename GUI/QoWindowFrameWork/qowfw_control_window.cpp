/*
 * Builds two trees of rows from a main window's splitters, dock windows and factories, and turns
 * checks, selections, menus and drops on those rows into calls on the main window and its
 * splitters. Rows hold plain pointers to widgets, so a tree is cleared on
 * SignalStructureToBeModified and rebuilt by SlotUpdate on SignalStructureModified. A check passes
 * from setData to CheckChanged and then VisibilityChanged, while SlotRefreshStates copies real
 * visibility back into the boxes under the refreshing flag. A drag starts in startDrag; the Layout
 * tree finds it through QoWfwDragObject::Current() and asks AcceptsDrop before Drop acts.
 */
#include "GUI/QoWindowFrameWork/qowfw_control_window.h"

#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"
#include "GUI/QoWindowFrameWork/qowfw_drag_object.h"
#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/QoWindowFrameWork/qowfw_splitter.h"
#include "GUI/utils/pixmap_manager.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPixmap>
#include <QTabBar>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace {

// The result is null for a null item, an item in no tree and an item in some other kind of tree,
// so callers test it before use.
QoWfwListView* ListOf(const QTreeWidgetItem* item)
{
    return item ? qobject_cast<QoWfwListView*>(item->treeWidget()) : nullptr;
}

void SetPixmap(QTreeWidgetItem* item, const QPixmap* pixmap)
{
    if (pixmap && !pixmap->isNull())
        item->setIcon(0, QIcon(*pixmap));
}

// isVisibleTo leaves out whether the main window itself is on screen, so boxes stay checked while
// it is hidden; a hidden parent between the two still gives false. Without a main window the
// widget's own hidden flag decides.
bool ShownIn(QWidget* widget, QoWfwMainWindow* main)
{
    return widget && (main ? widget->isVisibleTo(main) : !widget->isHidden());
}

} // namespace

// Rows

QoWfwListViewItem::QoWfwListViewItem(QTreeWidgetItem* parent, bool checkBox) : QTreeWidgetItem(parent)
{
    // Qt gives a new item the drag, drop and check flags by default. They are taken away here, and
    // subclasses grant back what their row supports.
    SetDragDrop(false, false);
    setFlags(checkBox ? flags() | Qt::ItemIsUserCheckable : flags() & ~Qt::ItemIsUserCheckable);
}

QoWfwListViewItem::QoWfwListViewItem(QTreeWidget* parent, bool checkBox) : QTreeWidgetItem(parent)
{
    SetDragDrop(false, false);
    setFlags(checkBox ? flags() | Qt::ItemIsUserCheckable : flags() & ~Qt::ItemIsUserCheckable);
}

void QoWfwListViewItem::SetDragDrop(bool drag, bool drop)
{
    // Both bits are cleared first so that nothing lingers from an earlier call: (true, false)
    // followed by (false, true) leaves just the drop flag.
    Qt::ItemFlags f = flags() & ~(Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    if (drag)
        f |= Qt::ItemIsDragEnabled;
    if (drop)
        f |= Qt::ItemIsDropEnabled;
    setFlags(f);
}

// Looked up through the tree at each call, so it is null for a row outside a QoWfwListView or in a
// tree that has no main window.
QoWfwMainWindow* QoWfwListViewItem::MainWindow() const
{
    QoWfwListView* list = ListOf(this);
    return list ? list->MainWindow() : nullptr;
}

void QoWfwListViewItem::VisibilityChanged()
{
    // Both trees and the layout's modified mark follow; this row may be gone afterwards.
    if (QoWfwMainWindow* main = MainWindow())
        main->SetStructureVisibilityChanged();
    else if (QoWfwListView* list = ListOf(this))
        list->SlotRefreshStates();
}

// Clicks on a box and setCheckState both arrive here. Other roles, other columns and rows without
// a check box go straight to Qt.
void QoWfwListViewItem::setData(int column, int role, const QVariant& value)
{
    if (role != Qt::CheckStateRole || column != 0 || !(flags() & Qt::ItemIsUserCheckable)) {
        QTreeWidgetItem::setData(column, role, value);
        return;
    }
    // The state is read back on both sides of the base call to detect a real change: Checked to
    // Unchecked calls CheckChanged(false), Checked to Checked calls nothing. An invalid earlier
    // value means the box is getting its first state. CheckChanged comes last because it may lead
    // to this row being deleted.
    const QVariant before = data(0, Qt::CheckStateRole);
    QTreeWidgetItem::setData(column, role, value);
    const QVariant after = data(0, Qt::CheckStateRole);
    QoWfwListView* list = ListOf(this);
    // Setting a state the row already has is no change, and the refresh from the windows'
    // visibility shows what is, it asks for nothing.
    if (before.isValid() && before != after && list && !list->Refreshing())
        CheckChanged(after.toInt() == Qt::Checked);
}

QoWfwDockAreaItem::QoWfwDockAreaItem(QTreeWidget* parent, int code) : QoWfwListViewItem(parent, false), dock(code)
{
    // The dock code is the index, so the order must match the codes: 4 gives "Right dock", while 0
    // or 6 falls outside the tested range and gives an empty label.
    static const char* const names[] = {"", "Float windows", "Top dock", "Bottom dock", "Right dock", "Left dock"};
    setText(0, QString::fromLatin1(code >= 1 && code <= 5 ? names[code] : ""));
    SetPixmap(this, PixmapManager::GetDockAreaPixmap(code));
    SetDragDrop(false, true);
}

const char* QoWfwDockAreaItem::ContextMenu()
{
    QoWfwMainWindow* main = MainWindow();
    if (!main)
        return nullptr;
    // The menu name does not tell which area was clicked, so the area is recorded in the main
    // window before the menu opens.
    main->SetActiveDock(dock);
    return "ctxMenuDockAreaItem";
}

// The central splitter and a null one get no check box, so their rows cannot hide anything.
QoWfwSplitterItem::QoWfwSplitterItem(QTreeWidgetItem* parent, QoWfwSplitter* s)
    : QoWfwListViewItem(parent, s && !s->IsCentral()), splitter(s)
{
    Init();
}

QoWfwSplitterItem::QoWfwSplitterItem(QTreeWidget* parent, QoWfwSplitter* s)
    : QoWfwListViewItem(parent, s && !s->IsCentral()), splitter(s)
{
    Init();
}

void QoWfwSplitterItem::Init()
{
    SetDragDrop(false, splitter != nullptr);
    if (!splitter)
        return;
    // A top-level splitter is told apart by its object name; nested ones are labelled by
    // orientation alone, so several rows may read the same.
    if (splitter->IsTopLevel())
        setText(0, splitter->objectName());
    else
        setText(0, splitter->orientation() == Qt::Vertical ? QStringLiteral("Vertical Splitter")
                                                           : QStringLiteral("Horizontal Splitter"));
    SetPixmap(this, PixmapManager::GetSplitterPixmap(splitter->orientation() == Qt::Vertical ? 1 : 0));
    // The base class setData is called directly so that the first state does not count as a user's
    // check. The row is already in its tree here, which is what lets MainWindow() find the window.
    if (flags() & Qt::ItemIsUserCheckable)
        QTreeWidgetItem::setData(0, Qt::CheckStateRole, ShownIn(splitter, MainWindow()) ? Qt::Checked : Qt::Unchecked);
}

QWidget* QoWfwSplitterItem::GetWidget() const { return splitter; }

const char* QoWfwSplitterItem::ContextMenu()
{
    if (!splitter || !MainWindow())
        return nullptr;
    return splitter->IsDock() ? "ctxMenuDockSplitterItem" : "ctxMenuSplitterItem";
}

void QoWfwSplitterItem::CheckChanged(bool on)
{
    if (splitter)
        splitter->Show(on);
    // Stays the last statement, since the tree may be rebuilt and this row deleted during the
    // call.
    VisibilityChanged();
}

QoWfwWidgetItem::QoWfwWidgetItem(QTreeWidgetItem* parent, QWidget* w) : QoWfwListViewItem(parent, true), widget(w)
{
    // A view outside a splitter can be neither dragged nor dropped on, because Drop works on the
    // splitter that holds the target view.
    const bool inSplitter = QoWfwSplitter::SplitterOf(widget ? widget->parentWidget() : nullptr) != nullptr;
    SetDragDrop(inSplitter, inSplitter);
    QoWfwFactory* factory = GetFactory();
    setText(0, QString::fromLatin1(factory ? factory->GetDescription(widget) : ""));
    setText(1, widget ? widget->objectName() : QString());
    setToolTip(0, widget ? widget->objectName() : QString());
    if (factory)
        SetPixmap(this, factory->GetPixmap(widget));
    QTreeWidgetItem::setData(0, Qt::CheckStateRole, ShownIn(widget, MainWindow()) ? Qt::Checked : Qt::Unchecked);
}

QoWfwSplitter* QoWfwWidgetItem::GetSplitter() const
{
    return QoWfwSplitter::SplitterOf(widget ? widget->parentWidget() : nullptr);
}

QoWfwFactory* QoWfwWidgetItem::GetFactory() const { return QoWfwFactory::FactoryOf(widget); }

QoWfwDragObject* QoWfwWidgetItem::CreateDragObject(QWidget* source)
{
    return widget ? new QoWfwDragObject(widget, source, nullptr) : nullptr;
}

void QoWfwWidgetItem::CheckChanged(bool on)
{
    // The box shows or hides the splitter around the view, not the view itself. A view in no
    // splitter is left alone, and the refresh that follows sets its box back to what is really
    // shown.
    if (QoWfwSplitter* s = GetSplitter())
        s->Show(on);
    VisibilityChanged();
}

QoWfwFactoryItem::QoWfwFactoryItem(QTreeWidget* parent, QoWfwFactory* f) : QoWfwListViewItem(parent, false), factory(f)
{
    SetDragDrop(factory != nullptr, false);
    if (factory) {
        // The null argument stands for the kind as a whole, where QoWfwWidgetItem passes its own
        // view.
        setText(0, QString::fromLatin1(factory->GetDescription(nullptr)));
        SetPixmap(this, factory->GetPixmap(nullptr));
    }
}

QoWfwDragObject* QoWfwFactoryItem::CreateDragObject(QWidget* source)
{
    return factory ? new QoWfwDragObject(factory, source) : nullptr;
}

const char* QoWfwFactoryItem::ContextMenu()
{
    QoWfwMainWindow* main = MainWindow();
    if (!main)
        return nullptr;
    // As with dock areas, the clicked kind is recorded first because the returned name does not
    // identify it.
    main->SetActiveFactory(factory);
    return "ctxMenuFactoryItem";
}

// Trees

QoWfwListView::QoWfwListView(QoWfwMainWindow* main, QWidget* parent, const char* name)
    : QTreeWidget(parent), mainWindow(main)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setSelectionMode(SingleSelection);
    setAllColumnsShowFocus(true);
    header()->setStretchLastSection(true);
    header()->setSectionsClickable(false);
    setSortingEnabled(false);
    setRootIsDecorated(true);
    // Drops are off in the common base, and QoWfwLayoutListView turns them on again; the Category
    // tree is a drag source only.
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    setDragEnabled(true);
    setDragDropMode(DragOnly);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // SlotUpdate and SlotRefreshStates are virtual, so these connections reach the subclass
    // versions. Clearing before a modification drops the rows while the widgets they point to
    // still exist.
    if (mainWindow) {
        connect(mainWindow, SIGNAL(SignalStructureModified()), this, SLOT(SlotUpdate()));
        connect(mainWindow, SIGNAL(SignalStructureToBeModified()), this, SLOT(clear()));
        connect(mainWindow, SIGNAL(SignalStructureVisibilityChanged()), this, SLOT(SlotRefreshStates()));
    }
    connect(this, SIGNAL(itemSelectionChanged()), this, SLOT(SlotSelectionChanged()));
    connect(this, SIGNAL(customContextMenuRequested(const QPoint&)), this, SLOT(SlotContextMenu(const QPoint&)));
}

// The base has nothing to list. Subclasses call their own version from their constructors, since a
// virtual call in the base constructor would end here.
void QoWfwListView::SlotUpdate() { clear(); }

void QoWfwListView::SlotRefreshStates()
{
    if (refreshing)
        return;
    // While the flag is set, setData does not pass state changes on to CheckChanged; otherwise
    // copying visibility into the boxes would show or hide windows again. It also stops a nested
    // refresh.
    refreshing = true;
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        auto* item = dynamic_cast<QoWfwListViewItem*>(*it);
        QWidget* widget = item ? item->GetWidget() : nullptr;
        if (widget && (item->flags() & Qt::ItemIsUserCheckable))
            item->setCheckState(0, ShownIn(widget, mainWindow) ? Qt::Checked : Qt::Unchecked);
    }
    refreshing = false;
    viewport()->update();
}

void QoWfwListView::SetActiveWidget(QWidget* widget)
{
    // Signals are blocked so that this selection does not go back to the main window through
    // SlotSelectionChanged. The former blocking state is put back at the end, which keeps nested
    // use correct.
    const bool blocked = blockSignals(true);
    bool found = false;
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        auto* item = dynamic_cast<QoWfwListViewItem*>(*it);
        // The first matching row is selected and the others are deselected; a null widget, or one
        // without a row, leaves nothing selected.
        if (!found && widget && item && item->GetWidget() == widget) {
            setCurrentItem(item);
            item->setSelected(true);
            scrollToItem(item);
            found = true;
        } else {
            (*it)->setSelected(false);
        }
    }
    blockSignals(blocked);
}

void QoWfwListView::SlotSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    auto* item = selected.isEmpty() ? nullptr : dynamic_cast<QoWfwListViewItem*>(selected.first());
    // Dock area and kind rows have no widget, so selecting one leaves the active widget as it was.
    if (mainWindow && item && item->GetWidget())
        mainWindow->SetActiveWidget(item->GetWidget());
}

void QoWfwListView::SlotContextMenu(const QPoint& position)
{
    auto* item = dynamic_cast<QoWfwListViewItem*>(itemAt(position));
    if (!item || !mainWindow)
        return;
    // Making the row current first lets the selection handler set the active widget before the
    // menu opens.
    setCurrentItem(item);
    const char* name = item->ContextMenu();
    // Menus are found by object name among the main window's descendants, so renaming a menu there
    // makes it silently stop appearing here.
    QMenu* menu = name ? mainWindow->findChild<QMenu*>(QString::fromLatin1(name)) : nullptr;
    if (menu)
        mainWindow->ExecContextMenu(menu, viewport()->mapToGlobal(position));
}

// Replaces Qt's own item drag, so that the drop side gets a QoWfwDragObject carrying a view or
// factory instead of encoded tree items.
void QoWfwListView::startDrag(Qt::DropActions)
{
    auto* item = dynamic_cast<QoWfwListViewItem*>(currentItem());
    if (!item || !item->IsDragEnabled())
        return;
    QoWfwDragObject* drag = item->CreateDragObject(viewport());
    if (!drag)
        return;
    const QIcon icon = item->icon(0);
    if (!icon.isNull()) {
        drag->setPixmap(icon.pixmap(16, 16));
        // The negative hot spot puts the icon 16 pixels below and to the right of the pointer,
        // leaving the target row readable.
        drag->setHotSpot(QPoint(-16, -16));
    }
    // A drop on the Layout tree is handled inside this call and may rebuild the rows, so item must
    // not be used after it.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
    delete drag;
}

QoWfwLayoutListView::QoWfwLayoutListView(QoWfwMainWindow* main, QWidget* parent, const char* name)
    : QoWfwListView(main, parent, name)
{
    setHeaderLabels({QStringLiteral("Layout Control Window")});
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(DragDrop);
    SlotUpdate();
}

// Adds rows for a splitter and, by recursion, for those inside it. A null parent means the top of
// the tree.
void QoWfwLayoutListView::AddSplitterTree(QTreeWidgetItem* parent, QoWfwSplitter* splitter)
{
    if (!splitter)
        return;
    QTreeWidgetItem* under = parent;
    // A nested splitter with at most one child gets no row, and its contents go under the parent's
    // row. One with two children gets a row with both beneath it.
    if (splitter->IsTopLevel() || splitter->ChildCount() > 1) {
        under = parent ? static_cast<QTreeWidgetItem*>(new QoWfwSplitterItem(parent, splitter))
                       : new QoWfwSplitterItem(this, splitter);
        under->setExpanded(true);
    }
    if (QWidget* view = splitter->GetWidget()) {
        auto* item = new QoWfwWidgetItem(under ? under : invisibleRootItem(), view);
        (void)item;
        if (under)
            under->setExpanded(true);
    }
    for (QoWfwSplitter* child : splitter->Children())
        AddSplitterTree(under, child);
}

void QoWfwLayoutListView::SlotUpdate()
{
    clear();
    if (!mainWindow)
        return;
    AddSplitterTree(nullptr, mainWindow->GetCentralSplitter());
    // An area gets its row even when it has no dock window, so that it can still be a drop target.
    // Dock windows whose position matches none of these codes are not listed.
    for (int code : {DockLeft, DockRight, DockTop, DockBottom, DockFloat}) {
        auto* area = new QoWfwDockAreaItem(this, code);
        for (QoWfwDockWindow* dock : mainWindow->DockWindows())
            if (dock->DockPosition() == code)
                AddSplitterTree(area, dock->GetSplitter());
        area->setExpanded(true);
    }
}

// Decides from the drag in progress and the row alone, changing nothing, so it can be called for
// each mouse move as well as by Drop.
bool QoWfwLayoutListView::AcceptsDrop(QTreeWidgetItem* target, Qt::DropAction action)
{
    QoWfwDragObject* drag = QoWfwDragObject::Current();
    auto* item = dynamic_cast<QoWfwListViewItem*>(target);
    if (!drag || !item || !item->IsDropEnabled() || (!drag->GetView() && !drag->GetFactory()))
        return false;
    // A dock area takes any action, links included; Drop then does nothing for a linked view.
    if (dynamic_cast<QoWfwDockAreaItem*>(item))
        return true;
    // A kind creates a new view whatever the action, and a copy leaves its source in place, so
    // neither can clash with the target.
    if (drag->GetFactory() || action == Qt::CopyAction)
        return true;
    if (action != Qt::MoveAction)
        return false;
    // Moving a view onto itself, or onto the splitter that already holds it, is refused.
    QWidget* view = drag->GetView();
    if (auto* s = dynamic_cast<QoWfwSplitterItem*>(item))
        return s->GetSplitter() && s->GetSplitter()->GetWidget() != view;
    return item->GetWidget() != view;
}

bool QoWfwLayoutListView::Drop(QTreeWidgetItem* target, Qt::DropAction action)
{
    // The check also guarantees that the current drag and the row are not null, which the lines
    // below rely on.
    if (!mainWindow || !AcceptsDrop(target, action))
        return false;
    QoWfwDragObject* drag = QoWfwDragObject::Current();
    QoWfwFactory* factory = drag->GetFactory();
    QWidget* view = drag->GetView();
    auto* item = dynamic_cast<QoWfwListViewItem*>(target);
    if (auto* area = dynamic_cast<QoWfwDockAreaItem*>(item)) {
        if (factory)
            return mainWindow->CreateInDock(factory, area->Dock()) != nullptr;
        if (action == Qt::MoveAction) {
            mainWindow->MoveWidget(view, area->Dock());
            return true;
        }
        if (action == Qt::CopyAction)
            return mainWindow->CreateInDockLike(view, area->Dock()) != nullptr;
        return false; // a link drop is taken and ignored
    }
    // For a splitter row this is the splitter itself, for a view row the one around that view.
    QoWfwSplitter* splitter = item->GetSplitter();
    if (!splitter)
        return false;
    const bool onView = dynamic_cast<QoWfwWidgetItem*>(item) != nullptr;
    QWidget* added = nullptr;
    if (factory) {
        const QString name = QString::fromLatin1(factory->GetDescription(nullptr));
        added = factory->CreateWindow(splitter, name.toLatin1().constData(), {});
    } else if (action == Qt::CopyAction) {
        // The copy is first made beside its source, under the same parent and name; AddWidget
        // below then takes it to the target splitter.
        added = QoWfwFactory::CloneWindow(view, view->parentWidget(), view->objectName().toLatin1().constData(), {});
    } else if (action == Qt::MoveAction) {
        // A move onto a view's row uses InsertWidget, one onto a splitter's row AddWidget.
        if (onView)
            splitter->InsertWidget(view, true);
        else
            splitter->AddWidget(view, true);
        return true;
    }
    if (!added)
        return false;
    splitter->AddWidget(added, true);
    return true;
}

void QoWfwLayoutListView::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags that carry neither a view nor a factory, such as text or files from elsewhere, are
    // turned away at the border.
    QoWfwDragObject* drag = QoWfwDragObject::Current();
    if (drag && (drag->GetView() || drag->GetFactory()))
        event->accept();
    else
        event->ignore();
}

void QoWfwLayoutListView::dragMoveEvent(QDragMoveEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    if (AcceptsDrop(item, event->dropAction())) {
        // If the proposed action is refused but a move would work, the drag is switched to a move,
        // provided the source allows one. A view linked onto another view's row becomes a move
        // this way.
        event->accept();
    } else if (AcceptsDrop(item, Qt::MoveAction) && (event->possibleActions() & Qt::MoveAction)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QoWfwLayoutListView::dropEvent(QDropEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    // The structure may be rebuilt under the drop: act once the drag has ended.
    if (AcceptsDrop(item, event->dropAction())) {
        event->acceptProposedAction();
        Drop(item, event->dropAction());
    } else {
        event->ignore();
    }
}

QoWfwCategoryListView::QoWfwCategoryListView(QoWfwMainWindow* main, QWidget* parent, const char* name)
    : QoWfwListView(main, parent, name)
{
    setHeaderLabels({QStringLiteral("Category List")});
    SlotUpdate();
}

void QoWfwCategoryListView::SlotUpdate()
{
    clear();
    // Null entries are left out because the sort and the loop below dereference each factory.
    QList<QoWfwFactory*> factories;
    for (QoWfwFactory* f : QoWfwFactory::FactoryList())
        if (f)
            factories.append(f);
    // Kinds by their type names, the last first.
    std::sort(factories.begin(), factories.end(),
              [](QoWfwFactory* a, QoWfwFactory* b) { return a->GetTypeName() > b->GetTypeName(); });
    for (QoWfwFactory* factory : factories) {
        auto* kind = new QoWfwFactoryItem(this, factory);
        // Without a main window there are no open views to collect, so the kinds are listed alone.
        if (!mainWindow)
            continue;
        QList<QWidget*> views;
        mainWindow->CollectWidgetsByClass(views, factory->GetTypeName());
        for (QWidget* view : views)
            new QoWfwWidgetItem(kind, view);
        kind->setExpanded(true);
    }
    viewport()->update();
}

QoWfwControlWindow::QoWfwControlWindow(QWidget* parent, const char* name) : QTabWidget(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setTabPosition(South);
    // A kind dragged from the Category tree reaches the Layout tree over its tab.
    tabBar()->setChangeCurrentOnDrag(true);
    tabBar()->setAcceptDrops(true);
    // Both trees get the main window found from the parent. If it is null, the Layout tree stays
    // empty and the Category tree shows kinds without views.
    QoWfwMainWindow* main = QoWfwMainWindow::MainWindowOf(parent);
    layoutView = new QoWfwLayoutListView(main, this, "LayoutWidgetView");
    categoryView = new QoWfwCategoryListView(main, this, "CategoryWidgetView");
    addTab(layoutView, tr("Layout"));
    addTab(categoryView, tr("Category"));
    setCurrentIndex(0);
}
