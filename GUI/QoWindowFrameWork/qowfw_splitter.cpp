/*
 * Keeps a tree of nested splitters in which a node normally holds either one view or a list of
 * child splitters, and lets views be added, dragged, saved and restored in it. A drop goes through
 * DropWidget, which has ChooseInsertTarget pick the node to change and InsertNear do the change,
 * with AddWidget and SetWidget hanging the view in place. The children list and parentSplitter are
 * kept by hand beside Qt's own parent links and pane order, so a change to one needs the matching
 * change to the others. Moves leave emptied splitters behind: Collapse lifts lone views up the
 * tree and PruneEmpty deletes the empty nodes. SignalStructureModified tells the main window that
 * the tree has changed.
 */
#include "GUI/QoWindowFrameWork/qowfw_splitter.h"

#include "GUI/QoWindowFrameWork/qowfw_drag_object.h"
#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/utils/active_widget.h"
#include "GUI/utils/main_window_ext.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QPixmap>
#include <QTextStream>

namespace {

// Logs a broken assumption and returns; the callers carry on after it, so they still have to cope
// with the bad state themselves.
void Consistency(const char* condition, int line)
{
    qWarning("ASSERT: \"%s\" in %s (%d)", condition, "GUI\\QoWindowFrameWork\\QoWfwSplitter", line);
}

// Any position other than top and bottom counts as horizontal, DockFloat included.
bool IsVertical(int position)
{
    return position == DockTop || position == DockBottom;
}

bool IsAfter(int position)
{
    return position == DockBottom || position == DockRight;
}

} // namespace

QoWfwSplitter::QoWfwSplitter(QWidget* parent, const char* name) : QSplitter(parent)
{
    if (name)
        setObjectName(name);
    // This sets the upward link alone. Whoever creates a child splitter must also put it in the
    // parent's children list, or the tree walks will not see it.
    parentSplitter = qobject_cast<QoWfwSplitter*>(parent);
    indicator = new ActiveWidgetIndicator(this);
    setOpaqueResize(true);
    QSplitter::setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAcceptDrops(true);
    setFrameStyle(QFrame::NoFrame);
    setChildrenCollapsible(false);
    if (MainWindowExt* main = MainWindowExt::GetMainWindow(this))
        connect(this, SIGNAL(SignalStructureModified()), main, SLOT(UpdateStructure()));

    // The label is a child of the main window because QSplitter turns a child widget into a pane.
    // As a child of the window it can also lie over the splitter's contents.
    QWidget* labelParent = MainWindowExt::GetMainWindow(this);
    placeLabel = new QLabel(labelParent);
    placeLabel->setObjectName("placeWidget");
    placeLabel->setAcceptDrops(true);
    placeLabel->setAlignment(Qt::AlignCenter);
    placeLabel->setWordWrap(true);
    placeLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    placeLabel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    placeLabel->setLineWidth(1);
    placeLabel->setMidLineWidth(2);
    // While shown, the label covers the place under the cursor and receives the drag events
    // itself; the filter passes them on to this splitter.
    placeLabel->installEventFilter(this);
    placeLabel->hide();
}

QoWfwSplitter::~QoWfwSplitter()
{
    if (!destroying)
        ReleaseView();
    destroying = true;
    // Qt deletes the child widgets after this body has run. With their upward link cleared, their
    // destructors do not call RemoveChild on a splitter that is already half destroyed.
    for (QoWfwSplitter* child : children)
        child->parentSplitter = nullptr;
    children.clear();
    if (parentSplitter)
        parentSplitter->RemoveChild(this);
    // The label is not a child of this splitter, so it would outlive it without this.
    delete placeLabel;
}

// Cuts the links to the view without deleting or reparenting it; the caller decides what becomes
// of the widget. The pointer is cleared last of the view's own links, as the calls before it still
// need it.
void QoWfwSplitter::ReleaseView()
{
    if (!view)
        return;
    disconnect(view, nullptr, this, nullptr);
    view->removeEventFilter(this);
    view = nullptr;
    indicator->SetWidget(nullptr);
}

// The requested size is ignored and the minimum stays at one pixel, so that nested panes can be
// squeezed freely.
void QoWfwSplitter::setMinimumSize(const QSize&)
{
    QSplitter::setMinimumSize(1, 1);
}

void QoWfwSplitter::setMinimumSize(int, int)
{
    QSplitter::setMinimumSize(1, 1);
}

QSize QoWfwSplitter::minimumSizeHint() const
{
    return QSize(1, 1);
}

void QoWfwSplitter::setOrientation(Qt::Orientation o)
{
    setMinimumWidth(1);
    setMinimumHeight(1);
    QSplitter::setOrientation(o);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QoWfwSplitter* QoWfwSplitter::SplitterOf(QObject* object)
{
    for (; object; object = object->parent())
        if (auto* s = qobject_cast<QoWfwSplitter*>(object))
            return s;
    return nullptr;
}

// A splitter under destruction counts as not empty, which keeps PruneEmpty from deleting it a
// second time. Child splitters that hold no view anywhere below them do not make the tree
// non-empty.
bool QoWfwSplitter::IsEmptyTree() const
{
    if (view || destroying)
        return false;
    for (QoWfwSplitter* child : children)
        if (!child->IsEmptyTree())
            return false;
    return true;
}

void QoWfwSplitter::RemoveChild(QoWfwSplitter* child)
{
    children.removeAll(child);
}

// The class name must match exactly, so a view of a derived class is not found under its base's
// name. The first match wins, depth first.
QWidget* QoWfwSplitter::FindWidgetByClass(const QString& className) const
{
    if (view && className == view->metaObject()->className())
        return view;
    for (QoWfwSplitter* child : children)
        if (QWidget* w = child->FindWidgetByClass(className))
            return w;
    return nullptr;
}

void QoWfwSplitter::CollectWidgetsByClass(QList<QWidget*>& list, const QString& className) const
{
    for (QoWfwSplitter* child : children)
        child->CollectWidgetsByClass(list, className);
    if (view && className == view->metaObject()->className())
        list.append(view);
}

// Finds the nearest splitter, starting with this one, that has at least two children, as fewer
// leave nothing to arrange. Null when there is none up to the root.
QoWfwSplitter* QoWfwSplitter::ArrangeTarget()
{
    for (QoWfwSplitter* s = this; s; s = s->parentSplitter)
        if (s->children.size() >= 2)
            return s;
    return nullptr;
}

void QoWfwSplitter::setFocus()
{
    if (view) {
        view->setFocus();
        if (MainWindowExt* main = MainWindowExt::GetMainWindow(this))
            main->SetActiveWidget(view);
    } else if (!children.isEmpty()) {
        children.first()->setFocus();
    }
}

void QoWfwSplitter::show()
{
    if (view)
        view->show();
    QSplitter::show();
}

void QoWfwSplitter::Show()
{
    Show(true);
}

// Works from the children up to this splitter and then its view. isHidden() tells whether a widget
// itself was hidden, not whether a parent hides it, so a state equal to "on" means a change is
// due. When showing, hidden ancestors are shown too, since a widget inside a hidden parent would
// stay invisible.
void QoWfwSplitter::Show(bool on)
{
    for (QoWfwSplitter* child : children)
        child->Show(on);
    if (isVisibleTo(parentWidget()) != on && (on ? isHidden() : !isHidden()))
        setVisible(on);
    if (view && view->isHidden() == on)
        view->setVisible(on);
    if (on)
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (w->isHidden())
                w->show();
}

void QoWfwDockSplitter::Show(bool on)
{
    QoWfwSplitter::Show(on);
    if (QWidget* dock = parentWidget())
        dock->setVisible(on);
}

// Gives the splitter that holds w as its view, not merely one that is its Qt parent. This tells a
// pane that can be moved whole from a widget that still needs a leaf of its own.
QoWfwSplitter* QoWfwSplitter::LeafOf(QWidget* w)
{
    auto* leaf = w ? qobject_cast<QoWfwSplitter*>(w->parentWidget()) : nullptr;
    return leaf && leaf->view == w ? leaf : nullptr;
}

void QoWfwSplitter::MoveToPlace(QWidget* w, bool last)
{
    if (last)
        addWidget(w);
    else
        insertWidget(0, w);
}

// Puts w in as the view and deletes the view that was there. A caller that wants to keep the old
// view must call ReleaseView first, as AddWidget does.
void QoWfwSplitter::SetWidget(QWidget* w)
{
    if (destroying || w == view || w == this)
        return;
    QWidget* old = view;
    if (old) {
        ReleaseView();
        delete old;
    }
    view = w;
    if (w) {
        connect(w, SIGNAL(destroyed(QObject*)), this, SLOT(WidgetDestroyed(QObject*)));
        w->installEventFilter(this);
    }
    indicator->SetWidget(w);
    if (!w)
        return;
    if (w->parentWidget() != this) {
        QWidget* former = w->parentWidget();
        w->setParent(this, Qt::WindowFlags());
        w->move(0, 0);
        MoveToPlace(w, true);
        // The former splitter still has w as its view, with its own filter and connection.
        // RemoveWidget cuts those and leaves the ones just made here; the emptied splitter stays
        // in the tree.
        if (auto* formerSplitter = qobject_cast<QoWfwSplitter*>(former))
            formerSplitter->RemoveWidget(w);
    }
    w->show();
    setFrameStyle(QFrame::Box | QFrame::Sunken);
    setLineWidth(1);
    QSplitter::show();
}

void QoWfwSplitter::RemoveWidget(QWidget* w)
{
    if (!destroying && w && w == view)
        ReleaseView();
}

// The signal comes from the QObject destructor, when the widget part of the view is already gone.
// The pointer comparison also drops a late signal from a view that has been replaced.
void QoWfwSplitter::WidgetDestroyed(QObject* object)
{
    if (destroying || !object || object == this || object != view)
        return;
    ReleaseView();
    // The dying view is still this splitter's child: a repair run now could delete this
    // splitter and the view a second time. The repair runs once the view is gone.
    QMetaObject::invokeMethod(this, "SignalStructureModified", Qt::QueuedConnection);
}

void QoWfwSplitter::AddWidget(QWidget* w)
{
    AddWidget(w, true);
}

// Turns a splitter with a view into a container when a second widget arrives. An empty splitter
// simply takes w as its view; one holding view A gets a leaf for A first and then a leaf for w,
// before or after it.
void QoWfwSplitter::AddWidget(QWidget* w, bool atEnd)
{
    if (destroying || !w || w == this || w == view)
        return;
    // A row inside a row would be a needless level, so the widget goes to the end of the parent's
    // row instead.
    if (parentSplitter && parentSplitter->orientation() == orientation()) {
        parentSplitter->AddWidget(w, true);
        return;
    }
    if (view) {
        QWidget* own = view;
        auto* leaf = new QoWfwSplitter(this, "Splitter");
        // Released before the leaf takes it, so that this splitter no longer counts as the holder
        // when the view changes its parent.
        ReleaseView();
        leaf->SetWidget(own);
        leaf->QSplitter::show();
        children.append(leaf);
    } else if (children.isEmpty()) {
        SetWidget(w);
        emit SignalStructureModified();
        return;
    }
    // A view that already sits in a leaf is moved together with that leaf, which keeps its filter
    // and connection intact. The leaf leaves its old list first, so it never stands in two lists,
    // or twice in this one.
    QoWfwSplitter* leaf = LeafOf(w);
    if (leaf && leaf->parentSplitter) {
        QoWfwSplitter* from = leaf->parentSplitter;
        from->RemoveChild(leaf);
        if (from != this) {
            leaf->setParent(this);
            leaf->move(0, 0);
            leaf->parentSplitter = this;
        }
    } else {
        leaf = new QoWfwSplitter(this, "Splitter");
        leaf->SetWidget(w);
    }
    if (atEnd)
        children.append(leaf);
    else
        children.prepend(leaf);
    MoveToPlace(leaf, atEnd);
    const int n = children.size();
    // Equal shares: 800 pixels wide with a 5 pixel handle and two children gives (800 - 5) / 2 =
    // 397 each. QSplitter scales the sizes by their ratio, so equal numbers give equal panes in a
    // vertical splitter as well.
    const int size = (width() - handleWidth() * (n - 1)) / n;
    setSizes(QList<int>(count(), size));
    leaf->QSplitter::show();
    emit SignalStructureModified();
}

void QoWfwSplitter::InsertWidget(QWidget* w)
{
    InsertWidget(w, true);
}

void QoWfwSplitter::InsertWidget(QWidget* w, bool after)
{
    int position;
    if (orientation() == Qt::Vertical)
        position = after ? DockBottom : DockTop;
    else
        position = after ? DockRight : DockLeft;
    DropWidget(w, position);
}

void QoWfwSplitter::DropWidget(QWidget* w, int position)
{
    if (destroying || !w || w == this || w == view)
        return;
    InsertNear(ChooseInsertTarget(this, position, w), w, this, position);
}

// Picks the node that can take w without needless nesting. A drop along the parent's direction
// goes into the parent, beside s. A drop across it splits s itself, unless w is already a sibling
// and the parent has fewer than three children: with A and B side by side, dropping B on the top
// of A just turns the parent vertical.
QoWfwSplitter* QoWfwSplitter::ChooseInsertTarget(QoWfwSplitter* s, int position, QWidget* w)
{
    QoWfwSplitter* parent = s->parentSplitter;
    if (!parent)
        return s;
    if (IsVertical(position) == (parent->orientation() == Qt::Vertical))
        return parent;
    if (!w)
        return s;
    QoWfwSplitter* leaf = LeafOf(w);
    if (leaf && leaf->parentSplitter == parent && parent->children.size() < 3)
        return parent;
    return s;
}

// Inserts w into t at the side of r that the position names. When r is a child of t, the new leaf
// goes next to it in the list; otherwise t itself is split by AddWidget.
void QoWfwSplitter::InsertNear(QoWfwSplitter* t, QWidget* w, QoWfwSplitter* r, int position)
{
    if (!t || t->destroying || !w || w == t || w == t->view)
        return;
    const Qt::Orientation o = IsVertical(position) ? Qt::Vertical : Qt::Horizontal;
    const bool after = IsAfter(position);
    if (t->IsEmpty()) {
        t->AddWidget(w, true);
        return;
    }
    if (r && r != t && t->children.size() != 1) {
        if (t->view)
            Consistency("widget == NULL", __LINE__);
        QoWfwSplitter* c = LeafOf(w);
        if (c && c->parentSplitter) {
            if (c == r)
                return;
            QoWfwSplitter* from = c->parentSplitter;
            from->RemoveChild(c);
            if (from != t) {
                c->setParent(t);
                c->move(0, 0);
                c->parentSplitter = t;
            }
        } else {
            c = new QoWfwSplitter(t, "Splitter");
            c->SetWidget(w);
        }
        // Looked up after the moved leaf has left the list, so the index fits the shortened list.
        // Moving A behind B in [A, B, C] leaves [B, C], finds B at 0 and inserts at 1, giving [B,
        // A, C].
        const int at = t->children.indexOf(r);
        if (at < 0)
            t->children.append(c);
        else
            t->children.insert(after ? at + 1 : at, c);
        t->setOrientation(o);
        // Adding a widget that is already a pane moves it to the end, so going through the whole
        // list brings the panes into the order of children.
        for (QoWfwSplitter* child : t->children)
            t->addWidget(child);
        c->QSplitter::show();
        t->refresh();
        emit t->SignalStructureModified();
        return;
    }
    // The orientation must be set before AddWidget, which compares it with the parent's and hands
    // the widget upwards when they are equal.
    t->setOrientation(o);
    t->AddWidget(w, after);
}

void QoWfwSplitter::PruneEmpty(QoWfwSplitter* s)
{
    if (!s)
        return;
    // Deleting a child makes it call RemoveChild on s, so the loop runs over a copy. The list is
    // copied again below because only the survivors may be visited.
    const QList<QoWfwSplitter*> list = s->children;
    for (QoWfwSplitter* c : list) {
        if (!c->view && !c->destroying && c->IsEmptyTree())
            delete c;
    }
    const QList<QoWfwSplitter*> rest = s->children;
    for (QoWfwSplitter* c : rest)
        PruneEmpty(c);
}

// Follows a chain of single children down to the first splitter that has a view or branches. The
// result may therefore be a container, and callers must check its view.
QoWfwSplitter* QoWfwSplitter::FirstLeaf(QoWfwSplitter* s)
{
    while (s && !s->view && s->children.size() == 1)
        s = s->children.first();
    if (s && !s->view && s->children.isEmpty()) {
        Consistency("false", __LINE__);
        return nullptr;
    }
    return s;
}

// Lifts a view out of a chain of single children: when s holds a, a holds b and b holds view V, V
// becomes the view of s. The emptied a and b stay in the tree until PruneEmpty deletes them.
void QoWfwSplitter::Collapse(QoWfwSplitter* s)
{
    if (!s || s->view || s->children.isEmpty())
        return;
    QoWfwSplitter* f = FirstLeaf(s);
    if (f && f != s && f->view)
        s->SetWidget(f->view);
    const QList<QoWfwSplitter*> list = s->children;
    for (QoWfwSplitter* c : list)
        Collapse(c);
}

// The outer thirds mean left and right, and the middle is split by height into top and bottom. At
// a width of 300, x below 100 is left, x above 200 is right, and corners thus go to the sides. An
// empty splitter answers DockFloat, for which PlaceRect marks the whole area.
int QoWfwSplitter::DropPosition(const QPoint& p) const
{
    if (IsEmpty())
        return DockFloat;
    const int w = width(), h = height();
    const int third = (w + 1) / 3;
    if (p.x() < third)
        return DockLeft;
    if (p.x() > w - third)
        return DockRight;
    return p.y() >= h / 2 ? DockBottom : DockTop;
}

QRect QoWfwSplitter::PlaceRect(int position) const
{
    const int w = width(), h = height();
    switch (position) {
    case DockTop:
        return QRect(0, 0, w, (h + 1) / 3);
    case DockBottom:
        return QRect(0, h - (h + 1) / 3, w, (h + 1) / 3);
    case DockRight:
        return QRect(w - (w + 1) / 3, 0, (w + 1) / 3, h);
    case DockLeft:
        return QRect(0, 0, (w + 1) / 3, h);
    default:
        return QRect(0, 0, w, h);
    }
}

void QoWfwSplitter::ShowPlaceRect(bool on)
{
    if (on)
        ShowPlaceRect();
    else
        HidePlaceRect();
}

void QoWfwSplitter::ShowPlaceRect()
{
    // A visible label is left where it is, so a change of place needs HidePlaceRect first.
    if (placeLabel->isVisible())
        return;
    QWidget* labelParent = placeLabel->parentWidget();
    QPoint topLeft = mapToGlobal(placeRect.topLeft());
    if (labelParent)
        topLeft = labelParent->mapFromGlobal(topLeft);
    placeLabel->resize(placeRect.size());
    placeLabel->move(topLeft);
    placeLabel->show();
    placeLabel->raise();
}

void QoWfwSplitter::HidePlaceRect()
{
    if (placeLabel->isVisible())
        placeLabel->hide();
}

void QoWfwSplitter::StartDrag()
{
    if (!view)
        return;
    QoWfwFactory* factory = QoWfwFactory::FactoryOf(view);
    if (!factory)
        return;
    auto* drag = new QoWfwDragObject(view, view, nullptr);
    if (QPixmap* pixmap = factory->GetPixmap(view)) {
        drag->setPixmap(*pixmap);
        // A negative hot spot puts the picture 16 pixels right of and below the cursor, so it does
        // not cover the point being aimed at.
        drag->setHotSpot(QPoint(-16, -16));
    }
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    delete drag;
}

void QoWfwSplitter::HandleDragEnter(QDragEnterEvent* event)
{
    QoWfwDragObject* drag = QoWfwDragObject::Current();
    if (!drag || !AcceptsDrags()) {
        event->ignore();
        return;
    }
    if (!placeLabel->isVisible()) {
        dropPosition = 0;
        // Hides the label even if the drag ends without a leave or a drop arriving here. Enter
        // events can repeat during one drag, hence the unique connection.
        connect(drag, SIGNAL(destroyed()), placeLabel, SLOT(hide()), Qt::UniqueConnection);
    }
    QWidget* carried = drag->GetView();
    const bool candidate = drag->GetFactory() || (carried && carried != this && carried != view);
    const bool move = event->dropAction() == Qt::MoveAction && carried != view;
    const bool copy = event->dropAction() == Qt::CopyAction;
    // Accepting the enter keeps the move events coming; the move events decide on the drop.
    event->setAccepted(true);
    if (!(candidate && (move || copy)))
        event->setDropAction(Qt::IgnoreAction);
}

void QoWfwSplitter::HandleDragMove(QDragMoveEvent* event, const QPoint& point)
{
    QoWfwDragObject* drag = QoWfwDragObject::Current();
    if (!drag || !AcceptsDrags()) {
        event->ignore();
        return;
    }
    QWidget* carried = drag->GetView();
    if (!drag->GetFactory() && !(carried && carried != this)) {
        event->ignore();
        return;
    }
    QString prefix;
    // Dragging a view over its own splitter is no move. It can still count as creating a new one
    // if the drag has a factory or asks for a copy; otherwise the drop is refused.
    if (carried && event->dropAction() == Qt::MoveAction && carried != view)
        prefix = "Move ";
    else if (drag->GetFactory() || event->dropAction() == Qt::CopyAction)
        prefix = "Create new ";
    else {
        HidePlaceRect();
        dropPosition = 0;
        event->ignore();
        return;
    }
    const int position = DropPosition(point);
    if (position != dropPosition) {
        dropPosition = position;
        HidePlaceRect();
        placeRect = PlaceRect(position);
        ShowPlaceRect();
    }
    const QString what = drag->GetFactory() ? QString(drag->GetFactory()->GetDescription(nullptr))
                                            : carried->objectName();
    placeLabel->setText(prefix + what + " here");
    event->accept();
}

void QoWfwSplitter::HandleDragLeave(const QPoint& globalCursor)
{
    // Showing the label under the cursor makes Qt report a leave from the widget below it. Hiding
    // the label then would bring the enter back and make it flicker, so a leave with the cursor
    // still over the label is ignored.
    if (placeLabel->isVisible() &&
        placeLabel->rect().contains(placeLabel->mapFromGlobal(globalCursor)))
        return;
    if (QoWfwDragObject* drag = QoWfwDragObject::Current())
        disconnect(drag, nullptr, placeLabel, nullptr);
    dropPosition = 0;
    HidePlaceRect();
}

void QoWfwSplitter::HandleDrop(QDropEvent* event, const QPoint& point)
{
    QoWfwDragObject* drag = QoWfwDragObject::Current();
    if (!drag || !AcceptsDrags()) {
        event->ignore();
        return;
    }
    disconnect(drag, nullptr, placeLabel, nullptr);
    QWidget* carried = drag->GetView();
    QoWfwFactory* factory = drag->GetFactory();
    if (!factory && !(carried && carried != this)) {
        event->ignore();
        return;
    }
    HidePlaceRect();
    const int position = DropPosition(point);
    dropPosition = 0;
    // A move takes the carried view itself. Everything below makes a new one: a clone when a view
    // is carried, otherwise a fresh window from the factory.
    if (event->dropAction() == Qt::MoveAction && carried && carried != view) {
        DropWidget(carried, position);
        event->acceptProposedAction();
        return;
    }
    if (!factory && event->dropAction() != Qt::CopyAction) {
        event->ignore();
        return;
    }
    QWidget* made = nullptr;
    if (carried)
        made = QoWfwFactory::CloneWindow(carried, nullptr, nullptr, Qt::WindowFlags());
    else
        made = factory->CreateWindow(this, factory->GetDescription(nullptr), Qt::WindowFlags());
    if (!made) {
        event->ignore();
        return;
    }
    if (!destroying && made != this && made != view)
        InsertNear(ChooseInsertTarget(this, position, made), made, this, position);
    event->accept();
}

void QoWfwSplitter::dragEnterEvent(QDragEnterEvent* event)
{
    HandleDragEnter(event);
}

void QoWfwSplitter::dragMoveEvent(QDragMoveEvent* event)
{
    HandleDragMove(event, event->position().toPoint());
}

void QoWfwSplitter::dragLeaveEvent(QDragLeaveEvent*)
{
    HandleDragLeave(QCursor::pos());
}

void QoWfwSplitter::dropEvent(QDropEvent* event)
{
    HandleDrop(event, event->position().toPoint());
}

// Watches the view and the place label, which lie over the splitter and get its events first. Drag
// events are taken over only while a drag of the framework is running, with their points mapped to
// this splitter's coordinates.
bool QoWfwSplitter::eventFilter(QObject* watched, QEvent* event)
{
    if (destroying || !watched->isWidgetType())
        return QSplitter::eventFilter(watched, event);
    auto* source = static_cast<QWidget*>(watched);
    auto toHere = [this, source](const QPointF& p) {
        return mapFromGlobal(source->mapToGlobal(p.toPoint()));
    };
    if (QoWfwDragObject::Current()) {
        switch (event->type()) {
        case QEvent::DragEnter:
            HandleDragEnter(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove: {
            auto* move = static_cast<QDragMoveEvent*>(event);
            HandleDragMove(move, toHere(move->position()));
            return true;
        }
        case QEvent::DragLeave:
            HandleDragLeave(QCursor::pos());
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            HandleDrop(drop, toHere(drop->position()));
            return true;
        }
        default:
            break;
        }
    } else if (event->type() == QEvent::KeyRelease &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_F9 && view &&
               !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
        StartDrag();
        return true;
    }
    return QSplitter::eventFilter(watched, event);
}

void QoWfwSplitter::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    if (!view)
        return;
    const QSize now = event->size(), before = event->oldSize();
    const bool grown = now.width() > before.width() || now.height() > before.height();
    if (!grown)
        return;
    const QSize hint = view->minimumSizeHint();
    const int handle = handleWidth();
    // Repaints the view and its descendants when it grows while at or near its minimum size. With
    // a hint width of 200, growing from 190 to 300 repaints, because the view was cut off before.
    if (hint.width() >= now.width() - handle || hint.height() >= now.height() - handle ||
        hint.width() >= before.width() || hint.height() >= before.height()) {
        view->update();
        for (QWidget* w : view->findChildren<QWidget*>())
            w->update();
    }
}

QString QoWfwSplitter::SizesText() const
{
    // A splitter that was never laid out (inside a hidden dock window) keeps the sizes it was
    // given.
    if (!isVisible() && !restoredSizes.isEmpty())
        return restoredSizes;
    QStringList parts;
    const QList<int> list = sizes();
    for (int i = 0; i < list.size() && i < count(); ++i)
        parts << QString::number(list[i]) + (widget(i)->isHidden() ? "h" : "");
    return parts.join(',');
}

// Applies all the sizes or none: a part that is no number, a negative one or a count that differs
// from the panes leaves the splitter unchanged. The "h" mark is dropped, as visibility is restored
// from the "visible" entries.
bool QoWfwSplitter::ApplySizesText(const QString& text)
{
    QList<int> list;
    for (QString part : text.split(',', Qt::SkipEmptyParts)) {
        part = part.trimmed();
        if (part.endsWith('h'))
            part.chop(1);
        bool ok = false;
        const int size = part.toInt(&ok);
        if (!ok || size < 0)
            return false;
        list << size;
    }
    if (list.size() != count())
        return false;
    setSizes(list);
    return true;
}

// Writes the splitter as a nested block in the form RestoreLayout reads. A view without a factory
// is left out without failing. On false, the part written so far remains in the stream.
bool QoWfwSplitter::SaveLayout(QTextStream& out, int indent, bool flag)
{
    const QString pad = Indentation(indent);
    const QString inner = Indentation(indent + 4);
    out << pad << "QoWfwSplitter \"" << objectName() << "\"\n" << pad << "(\n";
    out << inner << "visible = " << (isHidden() ? 0 : 1) << ";\n";
    out << inner << "vertical = " << (orientation() == Qt::Vertical ? 1 : 0) << ";\n";
    out << inner << "sizes = \"" << SizesText() << "\";\n";
    if (view)
        if (QoWfwFactory* factory = QoWfwFactory::FactoryOf(view))
            if (!factory->SaveWindow(view, out, indent + 4, flag))
                return false;
    for (QoWfwSplitter* child : children)
        if (!child->SaveLayout(out, indent + 4, flag))
            return false;
    out << pad << ");\n";
    return true;
}

// Rebuilds the subtree from a layout block, going down one level per nested splitter. On false,
// the splitters and views made so far stay in place, so the caller is left with a partial tree.
bool QoWfwSplitter::RestoreLayout(const cfg_block* block, int depth)
{
    if (!block || block->name != "QoWfwSplitter")
        return false;
    // The depth comes from the file, so a limit keeps the recursion from exhausting the stack.
    if (depth > maxLayoutDepth) {
        qWarning("QoWfwSplitter::RestoreLayout: splitters nested deeper than %d", maxLayoutDepth);
        return false;
    }
    setObjectName(QString::fromStdString(block->label));
    // The value -1 means the file gave no orientation, and the current one is kept.
    int visible = 1, vertical = -1;
    QString sizesText;
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list))
        for (cfg_item* item = cfg_next_item(list); item; item = cfg_next_item(item)) {
            if (!item->hasKey)
                continue;
            if (item->key == "visible" && item->type == CFG_INTEGER)
                visible = item->integer;
            else if (item->key == "vertical" && item->type == CFG_INTEGER)
                vertical = item->integer;
            else if (item->key == "sizes" && item->type == CFG_STRING)
                sizesText = QString::fromStdString(item->text);
        }
    if (vertical >= 0)
        setOrientation(vertical ? Qt::Vertical : Qt::Horizontal);
    for (cfg_block* child = cfg_first_block(block); child; child = cfg_next_block(child)) {
        if (child->name == "QoWfwSplitter") {
            auto* s = new QoWfwSplitter(this, nullptr);
            children.append(s);
            if (!s->RestoreLayout(child, depth + 1))
                return false;
            continue;
        }
        QoWfwFactory* factory = QoWfwFactory::FindFactory(QString::fromStdString(child->name));
        // Blocks without a factory are skipped, and so is a further view, since a splitter holds
        // just one.
        if (view || !factory)
            continue;
        const QByteArray label = QByteArray::fromStdString(child->label);
        QWidget* made = factory->CreateWindow(this, label.constData(), Qt::WindowFlags());
        if (!made)
            return false;
        // Linked by hand because SetWidget would show the view and this splitter at once, while
        // here the "visible" entry decides.
        view = made;
        connect(made, SIGNAL(destroyed(QObject*)), this, SLOT(WidgetDestroyed(QObject*)));
        made->installEventFilter(this);
        indicator->SetWidget(made);
        factory->RestoreWindowState(made, child);
        made->setVisible(visible != 0);
    }
    // Sizes come after the children, because their number must match the panes. The text is
    // remembered only once it has been applied, so SizesText cannot write back a rejected one.
    if (!sizesText.isEmpty() && ApplySizesText(sizesText))
        restoredSizes = sizesText;
    else if (!sizesText.isEmpty())
        qWarning("QoWfwSplitter::RestoreLayout: skipping unreadable sizes \"%s\" of '%s'",
                 qPrintable(sizesText), qPrintable(objectName()));
    setVisible(visible != 0);
    return true;
}
