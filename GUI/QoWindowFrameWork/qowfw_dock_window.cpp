/*
 * Places dock windows in a main window's areas, sizes them for their views, and saves and restores
 * that arrangement. PlaceDockWindow puts a window into an area and ApplyDockExtent then applies
 * its fixed extent, while ApplyViewExtent makes room for one view and may move its dock to a line
 * of its own. WriteDockState and ReadDockState carry the geometry through DockState;
 * QoWfwDockWindow calls them from SaveLayout and RestoreLayout and hands its contents to one dock
 * splitter. The fixed extent, a size whose negative sides count as unset, is the state these steps
 * share, so it has to be set before a window is placed.
 */
#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"

#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QMainWindow>
#include <QMenu>
#include <QResizeEvent>
#include <QStyle>
#include <QTextStream>

#include <algorithm>

namespace {

Qt::DockWidgetArea AreaOf(int code)
{
    switch (code) {
    case DockTop:
        return Qt::TopDockWidgetArea;
    case DockBottom:
        return Qt::BottomDockWidgetArea;
    case DockRight:
        return Qt::RightDockWidgetArea;
    case DockLeft:
        return Qt::LeftDockWidgetArea;
    // Floating and central codes have no Qt area and end here.
    default:
        return Qt::NoDockWidgetArea;
    }
}

} // namespace

int GetDockPosition(QMainWindow* main, QDockWidget* dock)
{
    if (!main || !dock)
        return 0;
    // Floating is tested first because Qt still reports a dock area for a floating window that was
    // docked before.
    if (dock->isFloating())
        return DockFloat;
    switch (main->dockWidgetArea(dock)) {
    case Qt::LeftDockWidgetArea:
        return DockLeft;
    case Qt::RightDockWidgetArea:
        return DockRight;
    case Qt::TopDockWidgetArea:
        return DockTop;
    case Qt::BottomDockWidgetArea:
        return DockBottom;
    default:
        return 0;
    }
}

namespace {

// The last dock window other than this one shown in an area, which a new one lines up beside.
QDockWidget* LastInArea(QMainWindow* main, QDockWidget* dock, Qt::DockWidgetArea area)
{
    // "Last" follows the order of the main window's children, not the position on screen.
    QDockWidget* last = nullptr;
    for (QDockWidget* other : main->findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly))
        if (other != dock && !other->isFloating() && main->dockWidgetArea(other) == area &&
            !other->isHidden())
            last = other;
    return last;
}

} // namespace

void PlaceDockWindow(QMainWindow* main, QDockWidget* dock, int code, bool newLine)
{
    if (!main || !dock || code == DockCentral)
        return;
    // Remembered because removeDockWidget below hides the window; without restoring it, moving a
    // shown window would make it vanish.
    const bool visible = !dock->isHidden();
    if (code == DockFloat) {
        // A window the main window does not manage yet is added to an area first, so that it has
        // one to dock back to.
        if (main->dockWidgetArea(dock) == Qt::NoDockWidgetArea)
            main->addDockWidget(Qt::BottomDockWidgetArea, dock);
        dock->setFloating(true);
        dock->setVisible(visible);
        return;
    }
    const Qt::DockWidgetArea area = AreaOf(code);
    QDockWidget* previous = LastInArea(main, dock, area);
    dock->setFloating(false);
    // Taking the window out first lets it be inserted afresh, even when it stays in the same area.
    main->removeDockWidget(dock);
    // Left and right areas run their lines as columns, top and bottom as rows.
    const bool columns = area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
    // With DockLeft and a window A already there, newLine false splits A's column and puts the
    // window below A, while newLine true opens a new column beside it.
    if (newLine || !previous)
        main->addDockWidget(area, dock, columns ? Qt::Horizontal : Qt::Vertical);
    else
        main->splitDockWidget(previous, dock, columns ? Qt::Vertical : Qt::Horizontal);
    dock->setVisible(visible);
    if (visible)
        ApplyDockExtent(main, dock);
}

void ApplyDockExtent(QMainWindow* main, QDockWidget* dock)
{
    auto* own = qobject_cast<QoWfwDockWindow*>(dock);
    const int code = GetDockPosition(main, dock);
    if (!own || code == DockFloat || code == DockCentral)
        return;
    // The window takes its extent across the area, as far as the main window lets it.
    const bool columns = code == DockLeft || code == DockRight;
    // Only the side across the area matters: for DockLeft with an extent of 250 x -1, the width
    // becomes 250. Zero or a negative value leaves the size to Qt.
    const int extent = columns ? own->FixedExtent().width() : own->FixedExtent().height();
    if (extent > 0)
        main->resizeDocks({dock}, {extent}, columns ? Qt::Horizontal : Qt::Vertical);
}

// Enlarges the dock window so that the view gets the needed size, then shares the line it stands
// in with its neighbours. QDockWidget's own size hint is used to measure the surroundings, since
// the override would return the fixed extent instead.
void ApplyViewExtent(QMainWindow* main, QoWfwDockWindow* dock, QWidget* view, QSize needed)
{
    if (!main || !dock || !view || !needed.isValid() || dock->isHidden())
        return;
    // What the dock window lays around the view: its title bar, frame and splitter.
    QSize around = (dock->QDockWidget::sizeHint() - view->sizeHint()).expandedTo(QSize(0, 0));
    // Each frame between the view and the dock window adds its width on both sides, so one of
    // width 1 adds 2 to both dimensions.
    for (QWidget* w = view->parentWidget(); w && w != dock; w = w->parentWidget())
        if (auto* frame = qobject_cast<QFrame*>(w))
            around += 2 * QSize(frame->frameWidth(), frame->frameWidth());
    needed += around;
    const int code = GetDockPosition(main, dock);
    if (code == DockCentral)
        return;
    if (code == DockFloat) {
        // A floating window only grows: 300 x 200 with 250 x 400 needed becomes 300 x 400.
        dock->resize(dock->size().expandedTo(needed));
        return;
    }
    // "Across" is the thickness of the area, "along" the direction in which the windows of one
    // line share space: width and height for left and right areas, the reverse for top and bottom.
    const bool columns = code == DockLeft || code == DockRight;
    const Qt::Orientation across = columns ? Qt::Horizontal : Qt::Vertical;
    const Qt::Orientation along = columns ? Qt::Vertical : Qt::Horizontal;
    auto alongOf = [columns](const QSize& s) { return columns ? s.height() : s.width(); };
    const int wantedAlong = alongOf(needed);
    const QWidget* central = main->centralWidget();
    // Columns get the height of the central widget, or the main window's when there is none; rows
    // get the main window's full width.
    const int room = columns ? (central ? central->height() : main->height()) : main->width();
    const int separator = main->style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, main);
    // The others of the line it joined: those whose views asked for room, with that room, and
    // the rest, with their least size.
    QList<QDockWidget*> asked, plain;
    QList<int> needs, least;
    const Qt::DockWidgetArea area = main->dockWidgetArea(dock);
    // A window marked as starting a new line has no neighbours to gather, so the lists stay empty.
    if (QDockWidget* previous = dock->NewLine() ? nullptr : LastInArea(main, dock, area)) {
        for (QDockWidget* other : main->findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly)) {
            // Windows count as one line when they have the same x in a column, or the same y in a
            // row, as the last window in the area.
            if (other == dock || other->isFloating() || other->isHidden() || main->dockWidgetArea(other) != area
                || (columns ? other->x() != previous->x() : other->y() != previous->y()))
                continue;
            auto* own = qobject_cast<QoWfwDockWindow*>(other);
            if (own && own->NeededExtent().isValid()) {
                asked << other;
                needs << alongOf(own->NeededExtent());
            } else {
                plain << other;
                least << alongOf(other->minimumSizeHint());
            }
        }
    }
    // Lays a line out: the docks that asked get their room, the rest share what is left.
    auto share = [&] {
        // The lists are captured by reference, so each call works on their contents at that
        // moment. With no window that asked for room, Qt's sizes stay.
        if (asked.isEmpty())
            return;
        int left = room;
        for (int n : needs)
            left -= n + separator;
        QList<QDockWidget*> docks = asked;
        QList<int> sizes = needs;
        // With room 800, separators of 4, one need of 300 and two plain windows, 496 is left and
        // each plain one gets 496 / 2 - 4 = 244, or its least size if that is larger.
        for (int k = 0; k < plain.size(); ++k) {
            docks << plain[k];
            sizes << std::max(least[k], left / static_cast<int>(plain.size()) - separator);
        }
        main->resizeDocks(docks, sizes, along);
    };
    // Adds up the least the whole line takes: a wanted 300 with a need of 200, a least size of 100
    // and separators of 4 comes to 608, which does not fit in a room of 600.
    int taken = wantedAlong;
    for (int n : needs + least)
        taken += n + separator;
    // Where they would not all keep that room, the view starts a line of its own.
    if (taken > room && taken > wantedAlong) {
        // The lines there keep their extents across the area: a line Qt makes anew would take
        // its size hint's.
        QList<QDockWidget*> kept;
        QList<int> extents;
        for (QDockWidget* other : main->findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly))
            if (other != dock && !other->isFloating() && !other->isHidden() && main->dockWidgetArea(other) == area) {
                kept << other;
                extents << (columns ? other->width() : other->height());
            }
        // The flag is stored as well as passed on, so that later calls and the saved layout keep
        // the window on its own line.
        dock->SetNewLine(true);
        PlaceDockWindow(main, dock, code, true);
        main->resizeDocks(kept, extents, across);
        // The line it left gives back what it took of its docks' room.
        share();
        // The old neighbours no longer share a line with this window, so the final share() must
        // not include them.
        asked.clear();
        needs.clear();
        plain.clear();
        least.clear();
    }
    // Recorded so that a view added to this line later counts this window among those that asked
    // for room.
    dock->SetNeededExtent(needed);
    // The extent across is kept as the window's own, so that docks placed later beside it in
    // the area do not take it back to the factory's.
    QSize fixed = dock->FixedExtent();
    const int wantedAcross = columns ? needed.width() : needed.height();
    // The extent across only grows; a window already thicker than needed keeps its thickness.
    if (wantedAcross > (columns ? fixed.width() : fixed.height())) {
        (columns ? fixed.rwidth() : fixed.rheight()) = wantedAcross;
        dock->SetFixedExtent(fixed);
        main->resizeDocks({dock}, {wantedAcross}, across);
    }
    asked << dock;
    needs << wantedAlong;
    share();
}

// Fills a DockState from the block's integer entries, matching them by name. Unknown keys are
// skipped, a missing key keeps the initial value of its field, and the last of several equal keys
// wins.
DockState DockState::Read(const cfg_block* block)
{
    DockState s;
    const struct {
        const char* key;
        int DockState::*value;
    } keys[] = {{"visible", &DockState::visible}, {"dock", &DockState::dock},
                {"x", &DockState::x},             {"y", &DockState::y},
                {"w", &DockState::w},             {"h", &DockState::h},
                {"extw", &DockState::extw},       {"exth", &DockState::exth},
                {"vertical", &DockState::vertical}, {"newline", &DockState::newline}};
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list))
        for (cfg_item* item = cfg_next_item(list); item; item = cfg_next_item(item)) {
            // Only the inner loop ends here; the block's next list is still read.
            if (item->type != CFG_INTEGER)
                break; // a value of another kind ends this list
            if (!item->hasKey)
                continue;
            for (const auto& k : keys)
                if (item->key == k.key)
                    s.*(k.value) = item->integer;
        }
    return s;
}

void DockState::Write(QTextStream& out, int indent) const
{
    const QString pad = Indentation(indent);
    // The two arrays run in parallel and the loop counts to 10, so a new field needs an entry in
    // both, a higher count and a line in the table in Read.
    const int values[] = {visible, dock, x, y, w, h, extw, exth, vertical, newline};
    const char* const names[] = {"visible", "dock", "x",    "y",        "w",
                                 "h",       "extw", "exth", "vertical", "newline"};
    for (int i = 0; i < 10; ++i)
        out << pad << names[i] << " = " << values[i] << ";\n";
}

bool WriteDockState(QMainWindow* main, QDockWidget* dock, QTextStream& out, int indent)
{
    if (!main || !dock)
        return false;
    DockState s;
    s.visible = dock->isVisible() ? 1 : 0;
    s.dock = GetDockPosition(main, dock);
    s.x = dock->x();
    s.y = dock->y();
    s.w = dock->width();
    s.h = dock->height();
    auto* own = qobject_cast<QoWfwDockWindow*>(dock);
    // A dock window of another class has no fixed extent and is saved with -1 for both sides, and
    // with 0 for vertical and newline.
    QSize extent = own ? own->FixedExtent() : QSize(-1, -1);
    // A window shown in an area has the extent the area gives it.
    if (own && !dock->isFloating() && dock->isVisible() && s.dock != DockCentral)
        extent = dock->size();
    s.extw = extent.width();
    s.exth = extent.height();
    s.vertical = own ? (own->Orientation() == Qt::Vertical ? 1 : 0) : 0;
    s.newline = own ? (own->NewLine() ? 1 : 0) : 0;
    s.Write(out, indent);
    return true;
}

bool ReadDockState(const cfg_block* block, QMainWindow* main, QDockWidget* dock)
{
    if (!block || !main || !dock)
        return false;
    DockState s = DockState::Read(block);
    auto* own = qobject_cast<QoWfwDockWindow*>(dock);
    // A negative value leaves the window's own flag alone. The flag must be set before
    // PlaceDockWindow, which gets it as an argument.
    if (own && s.newline >= 0)
        own->SetNewLine(s.newline != 0);
    const bool newLine = own ? own->NewLine() : false;
    const int mw = main->width(), mh = main->height();
    if (own) {
        QSize extent = own->FixedExtent();
        // For a floating window w and h are the size of the float, so its docked extent comes from
        // extw and exth; a docked window's extent is its saved size.
        const int ew = s.dock == DockFloat ? s.extw : s.w;
        const int eh = s.dock == DockFloat ? s.exth : s.h;
        // The extent is capped at the main window: a saved 1400 in a window 1000 wide gives 1000.
        // Zero or less keeps the earlier value.
        if (qMin(ew, mw) > 0)
            extent.setWidth(qMin(ew, mw));
        if (qMin(eh, mh) > 0)
            extent.setHeight(qMin(eh, mh));
        own->SetFixedExtent(extent);
        // A size to restore is kept only for a shown, docked window; otherwise an invalid size
        // clears it.
        own->SetRestoredSize(s.dock != DockFloat && s.dock != DockCentral && s.visible ? QSize(s.w, s.h) : QSize());
    }
    if (s.dock != DockCentral) {
        // Comes after SetFixedExtent, because placing a visible window applies that extent at
        // once.
        PlaceDockWindow(main, dock, s.dock, newLine);
        // A hidden docked window is not laid out; it keeps the geometry it was saved with.
        if (s.dock == DockFloat || !s.visible) {
            if (s.w > 0 && s.h > 0)
                dock->resize(s.w, s.h);
            dock->move(s.x, s.y);
        }
        // A floating window is shown whatever visibility was saved.
        if (s.dock == DockFloat)
            s.visible = 1;
    }
    // Only a positive value changes the orientation; zero leaves the splitter as it is.
    if (s.vertical > 0 && own)
        own->setOrientation(Qt::Vertical);
    if (s.visible) {
        // Through a QDockWidget pointer this is Qt's show, not the one QoWfwDockWindow declares,
        // so the content is shown separately.
        dock->show();
        if (dock->widget())
            dock->widget()->show();
    } else {
        dock->hide();
    }
    return true;
}

QoWfwDockWindow::QoWfwDockWindow(QoWfwMainWindow* main, const char* name, Qt::WindowFlags flags)
    : QDockWidget(main, flags), mainWindow(main)
{
    if (name)
        setObjectName(name);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);
    // The splitter is created first, because the connections below and most methods use it without
    // a null test.
    splitter = new QoWfwDockSplitter(this, "Dock Splitter");
    setWidget(splitter);
    if (main) {
        // Registration is undone in the destructor. The connections use slot names as text, so a
        // renamed slot fails at run time and not when compiling.
        main->RegisterDockWindow(this);
        connect(this, SIGNAL(visibilityChanged(bool)), main, SLOT(SetStructureVisibilityChanged()));
        connect(splitter, SIGNAL(SignalStructureModified()), main, SLOT(UpdateStructure()),
                Qt::UniqueConnection);
        connect(this, SIGNAL(topLevelChanged(bool)), main, SLOT(UpdateStructure()));
        connect(this, SIGNAL(dockLocationChanged(Qt::DockWidgetArea)), main,
                SLOT(UpdateStructure()));
    }
}

QoWfwDockWindow::~QoWfwDockWindow()
{
    if (mainWindow)
        mainWindow->UnregisterDockWindow(this);
}

Qt::Orientation QoWfwDockWindow::Orientation() const
{
    return splitter->orientation();
}

void QoWfwDockWindow::AddView(QWidget* view)
{
    splitter->AddWidget(view, true);
    // Qt's show is called directly, without the extra visibilityChanged signal that this class's
    // show emits.
    QDockWidget::show();
    if (view)
        view->setFocus();
    // From here on IsEmpty may report the window as empty once its views are gone.
    hasHeldView = true;
}

int QoWfwDockWindow::DockPosition() const
{
    // The cast is needed because GetDockPosition takes a non-const pointer, though it only reads
    // from the window.
    return GetDockPosition(mainWindow, const_cast<QoWfwDockWindow*>(this));
}

QoWfwDockWindow* QoWfwDockWindow::DockWindowOf(QObject* object)
{
    // The search starts with the object itself, so a dock window finds itself; null or an object
    // outside any dock window gives null.
    for (; object; object = object->parent())
        if (auto* d = qobject_cast<QoWfwDockWindow*>(object))
            return d;
    return nullptr;
}

bool QoWfwDockWindow::IsEmpty()
{
    // A new window that has not held a view yet is reported as not empty, so that it is not taken
    // for one whose views have gone. The call that first sees content sets the flag, and later
    // calls give the real answer.
    if (!hasHeldView) {
        hasHeldView = !splitter->IsEmpty();
        return false;
    }
    return splitter->IsEmpty();
}

void QoWfwDockWindow::Cleanup()
{
    // Pruning runs again after Collapse to cover whatever the collapsing left empty. The dock's
    // own splitter stays in use, and if it ends up empty the window is hidden, not deleted.
    QoWfwSplitter::PruneEmpty(splitter);
    QoWfwSplitter::Collapse(splitter);
    QoWfwSplitter::PruneEmpty(splitter);
    if (splitter->IsEmpty())
        QDockWidget::hide();
}

QWidget* QoWfwDockWindow::FindWidgetByClass(const QString& className) const
{
    return splitter->FindWidgetByClass(className);
}

void QoWfwDockWindow::CollectWidgetsByClass(QList<QWidget*>& list, const QString& className) const
{
    splitter->CollectWidgetsByClass(list, className);
}

QSize QoWfwDockWindow::sizeHint() const
{
    QSize hint = QDockWidget::sizeHint();
    // A negative side is unset and leaves Qt's hint: 250 x -1 changes the width alone. Zero counts
    // as set.
    if (fixedExtent.width() >= 0)
        hint.setWidth(fixedExtent.width());
    if (fixedExtent.height() >= 0)
        hint.setHeight(fixedExtent.height());
    return hint;
}

QSize QoWfwDockWindow::minimumSizeHint() const
{
    // The fixed extent is left out of the minimum, so the user can still drag the window smaller
    // than it.
    return QDockWidget::minimumSizeHint();
}

void QoWfwDockWindow::SlotClose()
{
    if (mainWindow)
        QMetaObject::invokeMethod(mainWindow, "SlotDeleteWidget", Qt::QueuedConnection,
                                  Q_ARG(QWidget*, this));
}

void QoWfwDockWindow::closeEvent(QCloseEvent* event)
{
    // The title bar's close control deletes the dock window with its views.
    QDockWidget::closeEvent(event);
    SlotClose();
}

// Resizes while floating or hidden do not touch the fixed extent, so the window keeps its docked
// extent for its return to an area.
void QoWfwDockWindow::resizeEvent(QResizeEvent* event)
{
    QDockWidget::resizeEvent(event);
    // A docked window's extent follows what its area gives it, as the user drags the border.
    if (!isFloating() && isVisible() && mainWindow)
        fixedExtent = size();
}

void QoWfwDockWindow::hide()
{
    QDockWidget::hide();
    // Emitted by hand so that the main window hears of the change even when Qt sends no signal
    // itself. Qt may send one too, so receivers have to cope with hearing it twice.
    emit visibilityChanged(false);
}

void QoWfwDockWindow::show()
{
    QDockWidget::show();
    splitter->show();
    emit visibilityChanged(true);
}

void QoWfwDockWindow::Show()
{
    Show(true);
}

void QoWfwDockWindow::Show(bool on)
{
    // Content and window are switched together. setVisible is Qt's, so the signal emitted by this
    // class's show and hide is not added here.
    splitter->Show(on);
    setVisible(on);
}

void QoWfwDockWindow::setOrientation(Qt::Orientation o)
{
    splitter->setOrientation(o);
}

void QoWfwDockWindow::contextMenuEvent(QContextMenuEvent* event)
{
    QWidget* focus = QApplication::focusWidget();
    // If the focus is outside this window, its splitter becomes the active widget first, so that
    // the menu refers to the window clicked. A focused view inside keeps its place.
    if (!focus || !isAncestorOf(focus)) {
        splitter->QSplitter::setFocus();
        if (mainWindow)
            mainWindow->MainWindowExt::SetActiveWidget(splitter);
    }
    if (mainWindow)
        if (QMenu* menu = mainWindow->GetDockWindowContextMenu())
            mainWindow->ExecContextMenu(menu, event->globalPos());
}

// Writes a block labelled with the window title that holds a DockState block labelled with the
// object name, followed by the splitter's layout. If the splitter fails, false is returned and the
// outer block stays unclosed, so the caller must discard the text.
bool QoWfwDockWindow::SaveLayout(QTextStream& out, int indent, bool flag)
{
    const QString pad = Indentation(indent);
    out << pad << "QoWfwDockWindow \"" << windowTitle() << "\"\n" << pad << "(\n";
    const QString inner = Indentation(indent + 4);
    out << inner << "DockState \"" << objectName() << "\"\n" << inner << "(\n";
    WriteDockState(mainWindow, this, out, indent + 8);
    out << inner << ");\n";
    if (!splitter->SaveLayout(out, indent + 4, flag))
        return false;
    out << pad << ");\n";
    return true;
}

bool QoWfwDockWindow::RestoreLayout(const cfg_block* block)
{
    // A null block or one of another kind is not an error: nothing changes and the result is true.
    if (!block || block->name != "QoWfwDockWindow")
        return true;
    const QString label = QString::fromStdString(block->label);
    setWindowTitle(label);
    // The title serves as the object name until a DockState block supplies the saved one.
    setObjectName(label);
    bool ok = true;
    // Children are applied in the order they stand in the block, unknown ones are skipped, and the
    // first failure ends the loop.
    for (cfg_block* child = cfg_first_block(block); child && ok; child = cfg_next_block(child)) {
        if (child->name == "QoWfwSplitter") {
            ok = splitter->RestoreLayout(child);
        } else if (child->name == "DockState") {
            setObjectName(QString::fromStdString(child->label));
            ok = ReadDockState(child, mainWindow, this);
        }
    }
    if (!isHidden())
        splitter->show();
    // A window restored with views counts as having held one, so it can be reported empty as soon
    // as they close.
    hasHeldView = !splitter->IsEmpty();
    return ok;
}
