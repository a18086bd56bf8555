/*
 * Runs the main window of a docking framework: it creates views through factories, puts them into
 * the central splitter or into dock windows, moves, hides and closes them, and saves and restores
 * the arrangement as a text layout file. Closing and rearranging end in UpdateStructure, which
 * drops emptied splitters and dock windows, tells listeners and marks the layout modified. Loading
 * checks the file before it closes the current windows, and bulk changes block signals so that
 * listeners do not see a half-built window. Actions must be created before the control window and
 * the menus, which look them up by name.
 */
#include "GUI/QoWindowFrameWork/qowfw_main_window.h"

#include "GUI/QoWindowFrameWork/qowfw_control_window.h"
#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"
#include "GUI/QoWindowFrameWork/qowfw_splitter.h"
#include "GUI/utils/action_ext.h"
#include "GUI/utils/active_widget.h"
#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/file_dialog_ex.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBoxLayout>
#include <QFrame>
#include <QIcon>
#include <QMenuBar>
#include <QToolButton>
#include <QSaveFile>
#include <QScreen>
#include <QTextStream>

#include <cstring>

namespace {

// The parse outcome travels from the reporter function to LoadLayout through these two file-wide
// variables. LoadLayout resets them before each parse and reads them right after; parseReported
// tells a reported error from a file that merely yields no blocks.
bool parseReported = false;
QString parseMessages;

// The parser's reporter for layout files: its text, for message 9005 once the file is kept.
int LayoutParseError(void*, const char* messages)
{
    parseReported = true;
    parseMessages = QString::fromLocal8Bit(messages ? messages : "");
    return 1;
}

// The reason for a failed load, with where the unread file is kept when a copy could be made.
QString WithKept(const QString& reason, const QString& kept)
{
    return kept.isEmpty() ? reason : reason + "; the file is kept as '" + kept + "'";
}

QString ApplicationName()
{
    QString name = UserSettings::GetApplicationName();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    return name;
}

struct AreaKey {
    int code;
    const char* key;
};
// The order here is the order in which the areas are written to a layout file. RestoreMainWindow
// uses the index into this table for its array of four texts, so a new row needs that array and
// its loops widened too.
const AreaKey areaKeys[] = {{DockLeft, "qt_left_dock"},
                            {DockRight, "qt_right_dock"},
                            {DockTop, "qt_top_dock"},
                            {DockBottom, "qt_bottom_dock"}};

} // namespace

QoWfwMainWindow::QoWfwMainWindow(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : MainWindowExt(parent, name, flags)
{
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                   QMainWindow::AllowTabbedDocks);
    centralSplitter = new QoWfwCentralSplitter(this, "Central Splitter");
    setCentralWidget(centralSplitter);
    // A window that filters its own events sees Close before its closeEvent handler runs, while
    // the dock windows are still in place to be saved.
    installEventFilter(this);
}

QoWfwMainWindow::~QoWfwMainWindow()
{
    // The dock windows go with the window's children, after this part of it is gone.
    for (QoWfwDockWindow* dock : dockWindows)
        dock->ForgetMainWindow();
    dockWindows.clear();
    // The base destructors still delete the children; whatever that sets off must not reach
    // listeners through this window's own signals.
    blockSignals(true);
}

// The pointer alone is not enough: the window may have been given a different central widget, or
// the splitter may be gone. Callers read null as a central area that is not the framework's and
// leave it out of searching and saving.
QoWfwCentralSplitter* QoWfwMainWindow::GetCentralSplitter() const
{
    return centralSplitter && centralWidget() == centralSplitter ? centralSplitter.data() : nullptr;
}

// Makes a new splitter only when the central area is empty. A foreign central widget yields null,
// because setCentralWidget would dispose of it; CreateInDock then falls back to a dock area, while
// moves to the centre do nothing.
QoWfwCentralSplitter* QoWfwMainWindow::CentralForPlacement()
{
    if (QoWfwCentralSplitter* central = GetCentralSplitter())
        return central;
    if (centralWidget())
        return nullptr;
    centralSplitter = new QoWfwCentralSplitter(this, "Central Splitter");
    setCentralWidget(centralSplitter);
    return centralSplitter;
}

QString QoWfwMainWindow::LayoutExtension()
{
    return ApplicationName() + "_layout";
}

// This one path is both where closing saves and what SaveLayoutToSettings compares with
// unreadLayoutFile. For an application named "Dbg" and a window named "main" it ends in
// "/main.Dbg_layout".
QString QoWfwMainWindow::CloseTimeLayoutFile() const
{
    return UserSettings::GetDirectory() + "/" + objectName() + "." + LayoutExtension();
}

void QoWfwMainWindow::RegisterDockWindow(QoWfwDockWindow* dock)
{
    if (dock && !dockWindows.contains(dock))
        dockWindows.append(dock);
}

void QoWfwMainWindow::UnregisterDockWindow(QoWfwDockWindow* dock)
{
    dockWindows.removeAll(dock);
}

QoWfwMainWindow* QoWfwMainWindow::GetActiveMainWindow()
{
    return qobject_cast<QoWfwMainWindow*>(MainWindowExt::GetActiveMainWindow());
}

QoWfwMainWindow* QoWfwMainWindow::MainWindowOf(QWidget* widget)
{
    return qobject_cast<QoWfwMainWindow*>(MainWindowExt::GetMainWindow(widget));
}

bool QoWfwMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The flag keeps a repeated close event from writing the layout again. The event is handed on
    // to the base filter whether or not the save succeeded.
    if (watched == this && event->type() == QEvent::Close && !savedOnClose) {
        SaveLayoutToSettings();
        savedOnClose = true;
    }
    return MainWindowExt::eventFilter(watched, event);
}

void QoWfwMainWindow::show()
{
    MainWindowExt::show();
    UpdateStructure();
}

// Looks in the central splitter first and then in the dock windows in list order, so among several
// views of one class the central one wins.
QWidget* QoWfwMainWindow::FindNamedWidget(const QString& className)
{
    if (QoWfwCentralSplitter* central = GetCentralSplitter())
        if (QWidget* w = central->FindWidgetByClass(className))
            return w;
    for (QoWfwDockWindow* dock : dockWindows)
        if (QWidget* w = dock->FindWidgetByClass(className))
            return w;
    return nullptr;
}

// Narrows the widget to what can be active: the view held by its leaf splitter, or the leaf itself
// when it holds none. A widget for which no splitter is found leaves the active one as it is,
// while null passes through and clears it.
void QoWfwMainWindow::SetActiveWidget(QWidget* widget)
{
    if (widget) {
        QoWfwSplitter* leaf = QoWfwSplitter::SplitterOf(widget);
        if (!leaf)
            return;
        widget = leaf->GetWidget() ? leaf->GetWidget() : leaf;
    }
    MainWindowExt::SetActiveWidget(widget);
}

void QoWfwMainWindow::SlotActiveWidgetChanged(QWidget* widget)
{
    if (widget) {
        // Moving the focus when it already sits somewhere in the same splitter would take it from
        // a child the user is working in, such as an edit field inside the view.
        QWidget* focus = QApplication::focusWidget();
        if (QoWfwSplitter::SplitterOf(focus) != QoWfwSplitter::SplitterOf(widget))
            widget->setFocus();
    }
    MainWindowExt::SlotActiveWidgetChanged(widget);
}

bool QoWfwMainWindow::FindInWidget(QWidget* widget, const QString& text, SearchOptions* options,
                                   bool incremental)
{
    // A one-shot search ignores the options passed in and uses the window's own searchOptions; an
    // incremental one uses the caller's. Widgets without a factory go to the base class.
    if (QoWfwFactory* factory = QoWfwFactory::FactoryOf(widget))
        return factory->FindText(widget, text, incremental ? options : &searchOptions, incremental);
    return MainWindowExt::FindInWidget(widget, text, options, incremental);
}

void QoWfwMainWindow::CollectWidgetsByClass(QList<QWidget*>& list, const QString& className)
{
    if (QoWfwCentralSplitter* central = GetCentralSplitter())
        central->CollectWidgetsByClass(list, className);
    for (QoWfwDockWindow* dock : dockWindows)
        dock->CollectWidgetsByClass(list, className);
}

bool QoWfwMainWindow::CanCloseWidget(QWidget* widget) const
{
    // The last child of a dock window's splitter may not be closed on its own. With two children
    // the answer turns to true, and for a widget outside a dock window it is true as well.
    QoWfwDockWindow* dock = QoWfwDockWindow::DockWindowOf(widget);
    return !(dock && dock->GetSplitter()->ChildCount() <= 1);
}

QoWfwSplitter* QoWfwMainWindow::GetActiveSplitter()
{
    return QoWfwSplitter::SplitterOf(GetActiveWidget());
}

// Gives the active item as something that can be closed or moved as a whole: a dock's root
// splitter stands for its dock window, a view or an inner splitter for itself, and the central
// splitter for nothing. SlotUpdateActions disables the close and move actions on null.
QWidget* QoWfwMainWindow::GetActiveContainer()
{
    QWidget* active = GetActiveWidget();
    if (!active)
        return nullptr;
    auto* s = qobject_cast<QoWfwSplitter*>(active);
    if (s && s->IsCentral())
        return nullptr;
    if (s && s->IsDock())
        return s->parentWidget();
    return active;
}

void QoWfwMainWindow::SetActiveDock(int dock)
{
    activeDock = dock;
}

void QoWfwMainWindow::SetActiveFactory(QoWfwFactory* factory)
{
    activeFactory = factory;
}

QWidget* QoWfwMainWindow::CreateWindowByType(const QString& typeName)
{
    QoWfwFactory* factory = QoWfwFactory::FindFactory(typeName);
    if (!factory)
        return nullptr;
    QWidget* w = nullptr;
    // With a context menu open the view goes where the menu belongs: into the active splitter, or
    // into the activeDock area when no splitter is active. Without one the factory's default dock
    // decides.
    if (GetCurrentContextMenu()) {
        if (QoWfwSplitter* s = GetActiveSplitter()) {
            w = factory->CreateWindow(this, factory->GetDescription(nullptr), Qt::WindowFlags());
            if (!w)
                return nullptr;
            s->AddWidget(w, true);
            s->Show();
        } else {
            w = CreateInDock(factory, activeDock);
        }
    } else {
        w = CreateInDock(factory, factory->GetDefaultDock());
    }
    if (w) {
        w->setFocus();
        SetActiveWidget(w);
    }
    return w;
}

// Creates a dock window already placed in its factory's area, still without a view. The flag picks
// how the wanted extent is taken: with it both components or neither, without it each positive one
// by itself. Starting from (-1, -1), a factory extent of (-1, 100) gives (-1, -1) with the flag
// and (-1, 100) without it.
QoWfwDockWindow* QoWfwMainWindow::NewDockWindow(QoWfwFactory* factory, bool applyBothExtents)
{
    auto* dock = new QoWfwDockWindow(this, factory->GetDescription(nullptr));
    dock->setWindowTitle(factory->GetDescription(nullptr));
    dock->SetNewLine(factory->StartsNewLine());
    const QSize extent = factory->GetDockExtent();
    QSize fixed = dock->FixedExtent();
    if (applyBothExtents) {
        if (extent.width() >= 0 && extent.height() >= 0)
            fixed = extent;
    } else {
        if (extent.width() > 0)
            fixed.setWidth(extent.width());
        if (extent.height() > 0)
            fixed.setHeight(extent.height());
    }
    dock->SetFixedExtent(fixed);
    PlaceDockWindow(this, dock, factory->GetDockArea(), dock->NewLine());
    return dock;
}

QWidget* QoWfwMainWindow::CreateInDock(QoWfwFactory* factory, int dock)
{
    if (!factory)
        return nullptr;
    if (dock == DockCentral) {
        if (QoWfwCentralSplitter* central = CentralForPlacement()) {
            QWidget* w = factory->CreateWindow(this, factory->GetDescription(nullptr), Qt::WindowFlags());
            if (!w)
                return nullptr;
            central->AddWidget(w, true);
            w->setFocus();
            return w;
        }
        // Another widget holds the central area: the view goes to its factory's dock area.
        dock = factory->GetDockArea() == DockCentral ? DockFloat : factory->GetDockArea();
    }
    // The order from here on matters: the dock window must exist to be the view's parent, hold the
    // view before it is shown, and be shown before the extents are applied, so that they work on a
    // window that is part of the layout. A factory that makes no view costs the dock window too,
    // and the result is null.
    QoWfwDockWindow* d = NewDockWindow(factory, false);
    if (dock != factory->GetDockArea())
        PlaceDockWindow(this, d, dock, d->NewLine());
    QWidget* w = factory->CreateWindow(d, factory->GetDescription(nullptr), Qt::WindowFlags());
    if (!w) {
        delete d;
        return nullptr;
    }
    // The helper has to hear of the view's destruction, or it could keep a dead pointer as its
    // active widget.
    if (activeWidgetHelper)
        connect(w, SIGNAL(destroyed(QObject*)), activeWidgetHelper, SLOT(SlotWidgetDestroyed(QObject*)));
    d->AddView(w);
    const QSize size = factory->GetDefaultSize();
    // The default size is for floating windows only, and the base factory's (-1, -1) leaves the
    // size alone.
    if (d->DockPosition() == DockFloat && size.width() >= 0 && size.height() >= 0)
        d->resize(size);
    d->show();
    ApplyDockExtent(this, d);
    ApplyViewExtent(this, d, w, factory->GetViewExtent(w));
    if (QoWfwSplitter* leaf = QoWfwSplitter::SplitterOf(w))
        leaf->Show();
    return w;
}

QWidget* QoWfwMainWindow::CreateInDockLike(QWidget* widget, int dock)
{
    return CreateInDock(QoWfwFactory::FactoryOf(widget), dock);
}

// Sorts out what x stands for. A dock window, or the root splitter of one, moves as a whole and
// ignores a request for the centre; any other splitter stays where it is; a view goes into the
// central splitter or into a new dock window of its own. Unlike CreateInDock, this takes the
// factory's dock extent all or nothing and does not grow the window to the view's needs.
void QoWfwMainWindow::MoveWidget(QWidget* x, int dock)
{
    if (!x)
        return;
    auto* s = qobject_cast<QoWfwSplitter*>(x);
    QoWfwDockWindow* d = nullptr;
    if (s && s->IsDock())
        d = QoWfwDockWindow::DockWindowOf(s);
    else if (!s && !QoWfwSplitter::SplitterOf(x))
        d = qobject_cast<QoWfwDockWindow*>(x);
    if (d) {
        if (dock != DockCentral) {
            PlaceDockWindow(this, d, dock, d->NewLine());
            d->show();
        }
        return;
    }
    if (s)
        return;
    if (dock == DockCentral) {
        if (QoWfwCentralSplitter* central = CentralForPlacement())
            central->AddWidget(x, true);
        return;
    }
    QoWfwFactory* factory = QoWfwFactory::FactoryOf(x);
    if (!factory)
        return;
    QoWfwDockWindow* nd = NewDockWindow(factory, true);
    if (dock != factory->GetDockArea())
        PlaceDockWindow(this, nd, dock, nd->NewLine());
    nd->AddView(x);
    const QSize size = factory->GetDefaultSize();
    if (nd->DockPosition() == DockFloat && size.width() >= 0 && size.height() >= 0)
        nd->resize(size);
    nd->show();
    ApplyDockExtent(this, nd);
    if (QoWfwSplitter* leaf = QoWfwSplitter::SplitterOf(x))
        leaf->Show();
}

QWidget* QoWfwMainWindow::OpenWindow(const QString& typeName)
{
    // An existing view of the type is reused, so repeated calls do not pile up copies; a new one
    // is made only when none is found.
    QWidget* w = FindWidget(typeName);
    if (!w)
        w = CreateWindowByType(typeName);
    if (!w) {
        qWarning("Cannot create window of type '%s'", qPrintable(typeName));
        return nullptr;
    }
    if (QoWfwSplitter* leaf = QoWfwSplitter::SplitterOf(w))
        leaf->Show();
    w->show();
    w->setFocus();
    return w;
}

void QoWfwMainWindow::SlotWindowNew(const QString& typeName)
{
    CreateWindowByType(typeName);
}

void QoWfwMainWindow::SlotContextNewWindow()
{
    if (!GetCurrentContextMenu())
        return;
    if (QWidget* active = GetActiveWidget()) {
        QoWfwSplitter* s = QoWfwSplitter::SplitterOf(active);
        // When the splitter found is the active item itself, there is no view to copy. The null
        // parent and name make CloneWindow take the original's parent, and its object name if it
        // has one; AddWidget then gives the copy its place.
        if (s && s != active)
            if (QWidget* copy = QoWfwFactory::CloneWindow(active, nullptr, nullptr, Qt::WindowFlags()))
                s->AddWidget(copy, true);
    } else if (activeFactory) {
        CreateInDock(activeFactory, activeFactory->GetDefaultDock());
    }
}

void QoWfwMainWindow::SlotDeleteWidget(QWidget* widget)
{
    if (!widget)
        return;
    // The active widget is cleared first, also when it lies inside the one to be deleted. A dock
    // window leaves the list before its delete, because UpdateStructure walks that list and calls
    // into each entry.
    QWidget* active = GetActiveWidget();
    if (active && (widget == active || widget->isAncestorOf(active)))
        SetActiveWidget(nullptr);
    if (auto* dock = qobject_cast<QoWfwDockWindow*>(widget))
        dockWindows.removeAll(dock);
    delete widget;
    UpdateStructure();
}

void QoWfwMainWindow::SlotWindowClose()
{
    QWidget* active = GetActiveWidget();
    if (!active)
        return;
    auto* s = qobject_cast<QoWfwSplitter*>(active);
    if (s && s->IsCentral())
        return;
    // As in GetActiveContainer, a dock's root splitter closes its whole dock window. Both the
    // helper and this window drop their active widget before the delete, so that neither is left
    // pointing at a destroyed object.
    QWidget* target = s && s->IsDock() ? s->parentWidget() : active;
    if (activeWidgetHelper)
        activeWidgetHelper->SetActiveWidget(nullptr);
    if (target == active || target->isAncestorOf(active))
        SetActiveWidget(nullptr);
    if (auto* dock = qobject_cast<QoWfwDockWindow*>(target))
        dockWindows.removeAll(dock);
    delete target;
    UpdateStructure();
}

void QoWfwMainWindow::SlotWindowHide()
{
    QoWfwSplitter* s = GetActiveSplitter();
    if (!s || s->IsCentral())
        return;
    // A dock's root splitter is hidden by hiding the dock window around it. hide() is not virtual,
    // so through this QWidget pointer the plain QWidget one runs; the modified mark and the signal
    // are given below for both cases.
    if (s->IsDock())
        s->parentWidget()->hide();
    else
        s->hide();
    modified = true;
    emit SignalStructureVisibilityChanged();
}

void QoWfwMainWindow::SlotWindowShow()
{
    if (QoWfwSplitter* s = GetActiveSplitter())
        s->Show();
    else if (QWidget* w = GetActiveWidget())
        w->show();
    modified = true;
    emit SignalStructureVisibilityChanged();
}

void QoWfwMainWindow::SlotWindowShowAll()
{
    for (QoWfwDockWindow* dock : dockWindows)
        dock->Show();
    if (QoWfwCentralSplitter* central = GetCentralSplitter())
        central->Show();
    modified = true;
    emit SignalStructureVisibilityChanged();
}

void QoWfwMainWindow::SlotWindowArrangeHorz()
{
    QoWfwSplitter* s = GetActiveSplitter();
    // ArrangeTarget decides which splitter the command turns. Null leaves everything alone and
    // also skips UpdateStructure, which would mark the layout modified.
    QoWfwSplitter* target = s ? s->ArrangeTarget() : nullptr;
    if (!target)
        return;
    target->setOrientation(Qt::Horizontal);
    UpdateStructure();
}

void QoWfwMainWindow::SlotWindowArrangeVert()
{
    QoWfwSplitter* s = GetActiveSplitter();
    QoWfwSplitter* target = s ? s->ArrangeTarget() : nullptr;
    if (!target)
        return;
    target->setOrientation(Qt::Vertical);
    UpdateStructure();
}

void QoWfwMainWindow::SlotWindowMoveCentral()
{
    QWidget* active = GetActiveWidget();
    // Only a view can go to the centre; whole splitters and dock windows are refused.
    if (!active || qobject_cast<QoWfwSplitter*>(active) || qobject_cast<QoWfwDockWindow*>(active))
        return;
    if (QoWfwCentralSplitter* central = CentralForPlacement())
        central->AddWidget(active, true);
}

void QoWfwMainWindow::SlotWindowMoveFloat()
{
    MoveWidget(GetActiveWidget(), DockFloat);
}
void QoWfwMainWindow::SlotWindowMoveLeft()
{
    MoveWidget(GetActiveWidget(), DockLeft);
}
void QoWfwMainWindow::SlotWindowMoveRight()
{
    MoveWidget(GetActiveWidget(), DockRight);
}
void QoWfwMainWindow::SlotWindowMoveTop()
{
    MoveWidget(GetActiveWidget(), DockTop);
}
void QoWfwMainWindow::SlotWindowMoveBottom()
{
    MoveWidget(GetActiveWidget(), DockBottom);
}

void QoWfwMainWindow::UpdateStructure()
{
    emit SignalStructureToBeModified();
    // The central tree is pruned before Collapse and once more after it, so that Collapse starts
    // without empty splitters and one that is empty afterwards does not stay.
    QoWfwSplitter::PruneEmpty(GetCentralSplitter());
    for (QoWfwDockWindow* dock : dockWindows)
        dock->Cleanup();
    QoWfwSplitter::PruneEmpty(GetCentralSplitter());
    QoWfwSplitter::Collapse(GetCentralSplitter());
    QoWfwSplitter::PruneEmpty(GetCentralSplitter());
    // Walks a copy, since empty dock windows are taken out of dockWindows on the way. They go
    // before SignalStructureModified, so a listener that reads the structure finds it already
    // tidied.
    const QList<QoWfwDockWindow*> docks = dockWindows;
    for (QoWfwDockWindow* dock : docks)
        if (dock->IsEmpty()) {
            dockWindows.removeAll(dock);
            delete dock;
        }
    emit SignalStructureModified();
    if (activeWidgetHelper)
        activeWidgetHelper->NotifyActiveWidgetChanged();
    // Set on each pass, whether or not anything was removed, so code that sets up or restores a
    // layout has to clear the mark afterwards.
    modified = true;
}

void QoWfwMainWindow::SetStructureVisibilityChanged()
{
    modified = true;
    emit SignalStructureVisibilityChanged();
}

// Leaves an empty but usable window, with the dock windows deleted and a fresh central splitter in
// place. The control window is a plain QDockWidget outside dockWindows and survives. The list is
// cleared before the deletes, so code that runs meanwhile does not find a deleted entry in it, and
// a null central pointer is no obstacle to the delete.
void QoWfwMainWindow::CloseAllWidgets()
{
    emit SignalStructureToBeModified();
    const bool blocked = blockSignals(true);
    const QList<QoWfwDockWindow*> docks = dockWindows;
    dockWindows.clear();
    for (QoWfwDockWindow* dock : docks)
        delete dock;
    delete centralSplitter.data();
    if (activeWidgetHelper)
        activeWidgetHelper->Clear();
    centralSplitter = new QoWfwCentralSplitter(this, "Central Splitter");
    setCentralWidget(centralSplitter);
    // Shown at once: dock windows placed while it waits to be shown would take its room.
    if (isVisible())
        centralSplitter->show();
    // Puts back the earlier state instead of simply unblocking, so a caller that already blocks
    // signals stays silent.
    blockSignals(blocked);
    emit SignalStructureModified();
}

// Builds the control window once and keeps it, hidden until its action is toggled. CreateActions
// has to come first: without the toggle action the connections are left out, and the early return
// bars a second try.
void QoWfwMainWindow::SetupControlWindow()
{
    if (controlDock)
        return;
    controlDock = new QDockWidget(tr("Layout Control Window"), this);
    controlDock->setObjectName(controlWindowName);
    controlDock->setWidget(new QoWfwControlWindow(controlDock, "Window Control"));
    PlaceDockWindow(this, controlDock, DockLeft, false);
    resizeDocks({controlDock}, {250}, Qt::Horizontal);
    controlDock->hide();
    if (QAction* toggle = findChild<QAction*>("actionLayoutControl")) {
        toggle->setCheckable(true);
        toggle->setChecked(false);
        connect(toggle, SIGNAL(toggled(bool)), controlDock, SLOT(setVisible(bool)));
        QDockWidget* dock = controlDock;
        // The signal's argument is ignored because visibilityChanged also reports false when the
        // dock is merely covered by another tab, while isHidden stays false then. Setting a check
        // state that is already set emits no toggled, so the two connections do not chase each
        // other.
        connect(controlDock, &QDockWidget::visibilityChanged, toggle,
                [dock, toggle](bool) { toggle->setChecked(!dock->isHidden()); });
    }
    if (activeWidgetHelper) {
        auto* control = static_cast<QoWfwControlWindow*>(controlDock->widget());
        connect(activeWidgetHelper, SIGNAL(SignalActiveWidgetChanged(QWidget*)), control->LayoutView(),
                SLOT(SetActiveWidget(QWidget*)));
    }
}

void QoWfwMainWindow::SetupDefaultLayout()
{
    SetupControlWindow();
    modified = false;
}

void QoWfwMainWindow::DefaultArrangement()
{
    CloseAllWidgets();
    // CloseAllWidgets has already announced the emptied window; the default layout is built
    // silently and announced once at the end.
    const bool blocked = blockSignals(true);
    SetupDefaultLayout();
    blockSignals(blocked);
    if (QoWfwCentralSplitter* central = GetCentralSplitter())
        central->setFocus();
    emit SignalStructureModified();
}

// QFile::copy refuses to overwrite, so an older ".bad" copy is removed first. The name is
// remembered in unreadLayoutFile even when the copy fails, which makes SaveLayoutToSettings leave
// that file alone. An empty result means no copy was made.
QString QoWfwMainWindow::KeepUnread(const QString& fileName)
{
    unreadLayoutFile = fileName;
    const QString bad = fileName + ".bad";
    QFile::remove(bad);
    return QFile::copy(fileName, bad) ? bad : QString();
}

void QoWfwMainWindow::ShowLayoutError(const char* key, const QString& text)
{
    MsgBox::Msg::ShowOk(MsgBox::Msg::Error(key, "%s", text.toLocal8Bit().constData()), this);
}

// Returns true only when the file was restored. Failures up to and including the application check
// leave the open windows untouched; once CloseAllWidgets has run, a failure is answered here with
// the default layout or, if the user declines, with the windows as they are.
bool QoWfwMainWindow::LoadLayout(const QString& fileName, bool reportMissing)
{
    if (!QFileInfo::exists(fileName)) {
        if (reportMissing)
            ShowLayoutError("9001", QString("Cannot open layout file '%1':\n%2")
                                        .arg(fileName, "file not found"));
        return false;
    }
    parseReported = false;
    parseMessages.clear();
    cfg_block* root = cfg_parse_file(QFile::encodeName(fileName).constData(), LayoutParseError);
    // A file that cannot be read stays as it is (the default arrangement that follows is not
    // saved over it at close) and is copied beside under ".bad".
    if (!root && parseReported) {
        const QString kept = KeepUnread(fileName);
        const QString text =
            kept.isEmpty() ? parseMessages : parseMessages + "the file is kept as '" + kept + "'";
        MsgBox::Msg::ShowOk(MsgBox::Msg::Error("9005", "Error loading layout file:\n%s\n",
                                               text.toLocal8Bit().constData()),
                            QApplication::activeWindow());
        return false;
    }
    cfg_block* layout = root ? cfg_first_block(root) : nullptr;
    // This also catches a parse that gave no blocks without reporting an error.
    if (!layout || layout->name != "Layout") {
        ShowLayoutError("9002", QString("Error loading layout file '%1':\n%2\n")
                                    .arg(fileName, WithKept("bad file format", KeepUnread(fileName))));
        cfg_free(root);
        return false;
    }
    const QString app = ApplicationName();
    // The label is compared without regard to case, so a file of "DBG" opens in "Dbg". A file of
    // another application has the right format, so no ".bad" copy is made, but it is marked so
    // that closing does not save over it.
    if (QString::fromStdString(layout->label).toLower() != app.toLower()) {
        unreadLayoutFile = fileName;
        ShowLayoutError("9004", QString("Error loading layout file '%1':\n\nFile is not saved by "
                                        "'%2' application")
                                    .arg(fileName, app));
        cfg_free(root);
        return false;
    }
    CloseAllWidgets();
    emit SignalStructureToBeModified();
    const bool blocked = blockSignals(true);
    // A file without a MainWindow block leaves this false and counts as badly formatted; with
    // several such blocks, the first that fails ends the loop.
    bool ok = false;
    for (cfg_block* b = cfg_first_block(layout); b; b = cfg_next_block(b)) {
        if (b->name != "MainWindow")
            continue;
        ok = RestoreMainWindow(b);
        if (!ok)
            break;
    }
    blockSignals(blocked);
    // Building the windows may have set the mark, but a layout just loaded has no changes to save.
    modified = false;
    if (ok) {
        if (QoWfwCentralSplitter* central = GetCentralSplitter())
            central->show();
        currentLayoutFile = fileName;
        // The file has proved readable, so closing may write it again.
        if (unreadLayoutFile == fileName)
            unreadLayoutFile.clear();
    } else {
        ShowLayoutError("9006", QString("Error loading layout file '%1':\n%2\nDefault layout will "
                                        "be restored")
                                    .arg(fileName, WithKept("bad file format", KeepUnread(fileName))));
        if (modified && !AskSaveLayoutChanges()) {
            cfg_free(root);
            return false;
        }
        CloseAllWidgets();
        const bool b = blockSignals(true);
        SetupDefaultLayout();
        blockSignals(b);
        // fileName can be a reference to currentLayoutFile, as RestoreLayout passes it, and is
        // then empty after this line. The error text is therefore made earlier, and nothing below
        // may read the name.
        currentLayoutFile.clear();
        if (QoWfwCentralSplitter* central = GetCentralSplitter())
            central->setFocus();
    }
    emit SignalStructureModified();
    cfg_free(root);
    return ok;
}

bool QoWfwMainWindow::RestoreMainWindow(const cfg_block* block)
{
    if (!block)
        return false;
    // Keys with a value of the wrong type are passed over, so x and y fall back to 0, and a
    // missing width or height skips the resize.
    int x = 0, y = 0, w = 0, h = 0;
    QString areas[4];
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list))
        for (cfg_item* item = cfg_next_item(list); item; item = cfg_next_item(item)) {
            if (!item->hasKey)
                continue;
            const std::string& key = item->key;
            if (item->type == CFG_INTEGER) {
                if (key == "x")
                    x = item->integer;
                else if (key == "y")
                    y = item->integer;
                else if (key == "w")
                    w = item->integer;
                else if (key == "h")
                    h = item->integer;
            } else if (item->type == CFG_STRING) {
                for (int i = 0; i < 4; ++i)
                    if (key == areaKeys[i].key)
                        areas[i] = QString::fromStdString(item->text);
            }
        }
    // Fits the saved geometry to the present screen. On one of 1920 by 1080, a saved width of 2560
    // becomes 1920 with x = 0. An x of 1910 lies beyond 1904 and becomes 0 as well, while 1900
    // stays and leaves 20 pixels in view; an x of -50 becomes 0.
    if (w > 0 && h > 0) {
        QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->geometry() : QRect(0, 0, w, h);
        const int sw = available.width(), sh = available.height();
        resize(qMin(w, sw), qMin(h, sh));
        if (w > sw || x > sw - 16)
            x = 0;
        if (h > sh || y > sh - 16)
            y = 0;
        x = qMax(0, x);
        y = qMax(0, y);
    }
    move(x, y);
    // The base class's show is used, since this class's own would run UpdateStructure on a window
    // whose children are not restored yet.
    MainWindowExt::show();
    for (cfg_block* child = cfg_first_block(block); child; child = cfg_next_block(child))
        if (!RestoreLayoutItem(child))
            return false;
    // The area sizes come last: their entries are matched to dock windows by name and area, so the
    // dock windows must have been restored and placed before.
    for (int i = 0; i < 4; ++i)
        if (!areas[i].isEmpty())
            ApplyDockAreaText(areaKeys[i].code, areas[i]);
    if (QoWfwCentralSplitter* central = GetCentralSplitter())
        central->setFocus();
    return true;
}

// False stops the whole load. A block of an unknown name counts as restored, so a file with extra
// blocks still loads.
bool QoWfwMainWindow::RestoreLayoutItem(const cfg_block* block)
{
    if (!block)
        return false;
    if (block->name == "QoWfwSplitter") {
        QoWfwCentralSplitter* central = CentralForPlacement();
        return central && central->RestoreLayout(block);
    }
    if (block->name == "QoWfwDockWindow") {
        auto* dock = new QoWfwDockWindow(this);
        return dock->RestoreLayout(block);
    }
    if (block->name == "QoWfwControlWindow") {
        // With the control window present, the state is applied to it. Otherwise its name and ten
        // values are kept and SaveMainWindowContents writes them back, so loading and saving
        // without that window does not lose its place.
        if (controlDock)
            return ReadDockState(block, this, controlDock);
        controlWindowName = QString::fromStdString(block->label);
        controlWindowState.clear();
        const DockState s = DockState::Read(block);
        // Values and names run in parallel, in the order of the DockState members.
        const int values[] = {s.visible, s.dock, s.x, s.y, s.w, s.h, s.extw, s.exth, s.vertical,
                              s.newline};
        const char* const names[] = {"visible", "dock", "x",    "y",        "w",
                                     "h",       "extw", "exth", "vertical", "newline"};
        for (int i = 0; i < 10; ++i)
            controlWindowState.append({names[i], values[i]});
        return true;
    }
    return true;
}

// A dock area's line: per dock window in the area's order its name (percent-encoded), its
// line in the area, its place in the line and its extent across the area, as
// "name,line,order,extent" entries joined by ";".
void QoWfwMainWindow::WriteDockAreaText(QTextStream& out, int indent, int code, const char* key,
                                        QList<QoWfwDockWindow*>& inArea)
{
    // In the left and right areas a line is a column, told apart by x, with y giving the place in
    // it; in the top and bottom areas the two swap roles.
    const bool columns = code == DockLeft || code == DockRight;
    // The list is also a result: the caller saves the dock windows in the sorted order, so their
    // blocks follow each other line by line in the file.
    for (QoWfwDockWindow* d : dockWindows)
        if (d->DockPosition() == code)
            inArea.append(d);
    std::stable_sort(inArea.begin(), inArea.end(), [columns](QoWfwDockWindow* a, QoWfwDockWindow* b) {
        const QPoint pa = a->pos(), pb = b->pos();
        return columns ? (pa.x() != pb.x() ? pa.x() < pb.x() : pa.y() < pb.y())
                       : (pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x());
    });
    QStringList entries;
    int line = -1, order = 0, lineStart = INT_MIN;
    for (QoWfwDockWindow* d : inArea) {
        const int start = columns ? d->x() : d->y();
        if (start != lineStart) {
            ++line;
            order = 0;
            lineStart = start;
        }
        const int extent = columns ? d->width() : d->height();
        // Percent-encoding hides commas, semicolons and quotes in a name that would break the
        // line, and leaves plain ASCII, which survives SaveLayout's conversion to Latin-1.
        entries << QString("%1,%2,%3,%4")
                       .arg(QString::fromLatin1(d->objectName().toUtf8().toPercentEncoding()))
                       .arg(line)
                       .arg(order++)
                       .arg(extent);
    }
    out << Indentation(indent) << key << " = \"" << entries.join(';') << "\";\n";
}

// Uses the name and the extent of each entry; its line and order numbers are not read here. For
// "Regs,0,1,240" in the left area and a window restored at 240 by 300, the first resizeDocks asks
// for 240 across and the second for 300 along. An entry without exactly four fields, or with a
// negative or non-numeric extent, is skipped with a warning and the others still apply.
void QoWfwMainWindow::ApplyDockAreaText(int code, const QString& text)
{
    const bool columns = code == DockLeft || code == DockRight;
    QList<QDockWidget*> docks, lined;
    QList<int> extents, alongs;
    for (const QString& entry : text.split(';', Qt::SkipEmptyParts)) {
        const QStringList f = entry.split(',');
        bool ok = f.size() == 4;
        int extent = ok ? f[3].toInt(&ok) : 0;
        if (!ok || extent < 0) {
            qWarning("QoWfwMainWindow: skipping unreadable dock area entry \"%s\"",
                     qPrintable(entry));
            continue;
        }
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(f[0].toLatin1()));
        // The contains test lets two windows of the same name take one entry each, in list order,
        // instead of the first one taking both.
        for (QoWfwDockWindow* d : dockWindows)
            if (d->objectName() == name && d->DockPosition() == code && !docks.contains(d)) {
                docks << d;
                extents << extent;
                const int along = columns ? d->RestoredSize().height() : d->RestoredSize().width();
                if (along > 0) {
                    lined << d;
                    alongs << along;
                }
                break;
            }
    }
    if (!docks.isEmpty())
        resizeDocks(docks, extents, columns ? Qt::Horizontal : Qt::Vertical);
    // The windows that share a line keep the share of it each was saved with.
    if (!lined.isEmpty())
        resizeDocks(lined, alongs, columns ? Qt::Vertical : Qt::Horizontal);
}

bool QoWfwMainWindow::SaveLayout(const QString& fileName)
{
    // Written beside the file and renamed over it only once complete, so a failed save leaves
    // the last layout whole.
    QSaveFile file(fileName);
    // Unbuffered: a short write (a full disk) shows in write()'s count; a buffered one would
    // only fail in the flush at commit, which still renames the cut file into place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        ShowLayoutError("9003", QString("Cannot create layout file '%1':\n%2")
                                    .arg(fileName, "no such path or access denied"));
        return false;
    }
    const bool blocked = blockSignals(true);
    // The whole layout is put together in memory first, so a tree that fails to save halfway
    // writes nothing, and the text goes out in a single write whose count can be checked.
    QString text;
    QTextStream out(&text);
    out << "Layout \"" << ApplicationName() << "\"\n(\n";
    bool ok = SaveMainWindow(out, 4, true);
    out << ");\n";
    out.flush();
    blockSignals(blocked);
    if (ok) {
        const QByteArray bytes = text.toLatin1();
        // A short write skips commit, and the QSaveFile then throws its temporary file away when
        // it is destroyed.
        ok = file.write(bytes) == bytes.size() && file.commit();
    } else {
        file.cancelWriting();
    }
    if (!ok) {
        ShowLayoutError("9004", QString("Error saving layout file '%1'").arg(fileName));
        return false;
    }
    modified = false;
    currentLayoutFile = fileName;
    // The file now holds a layout this window has written itself, so the guard against overwriting
    // it ends.
    if (unreadLayoutFile == fileName)
        unreadLayoutFile.clear();
    return true;
}

bool QoWfwMainWindow::SaveMainWindow(QTextStream& out, int indent, bool flag)
{
    const QString pad = Indentation(indent);
    out << pad << "MainWindow \"" << objectName() << "\"\n" << pad << "(\n";
    if (!SaveMainWindowContents(out, indent + 4, flag))
        return false;
    out << pad << ");\n";
    return true;
}

// Writes each dock window once: the docked ones area by area, behind the line of their area, and
// after the central tree those that float or have no area (position 0). The first tree that fails
// ends the writing, and SaveLayout then discards the text.
bool QoWfwMainWindow::SaveMainWindowContents(QTextStream& out, int indent, bool flag)
{
    const QString pad = Indentation(indent);
    out << pad << "x = " << x() << ";\n";
    out << pad << "y = " << y() << ";\n";
    out << pad << "w = " << width() << ";\n";
    out << pad << "h = " << height() << ";\n";
    for (const AreaKey& area : areaKeys) {
        QList<QoWfwDockWindow*> inArea;
        WriteDockAreaText(out, indent, area.code, area.key, inArea);
        for (QoWfwDockWindow* d : inArea)
            if (!d->SaveLayout(out, indent, flag))
                return false;
    }
    // Without a central splitter the central area is not the framework's and is not kept.
    if (QoWfwCentralSplitter* central = GetCentralSplitter())
        if (!central->SaveLayout(out, indent, flag))
            return false;
    for (QoWfwDockWindow* d : dockWindows)
        if (d->DockPosition() == DockFloat || d->DockPosition() == DockCentral)
            if (!d->SaveLayout(out, indent, flag))
                return false;
    out << pad << "QoWfwControlWindow \"" << controlWindowName << "\"\n" << pad << "(\n";
    if (controlDock) {
        WriteDockState(this, controlDock, out, indent + 4);
    } else if (controlWindowState.isEmpty()) {
        // With neither a control window nor a remembered state, the defaults go out, so the block
        // is still written. They match what SetupControlWindow builds: hidden, docked left, 250
        // wide.
        DockState s;
        s.visible = 0;
        s.dock = DockLeft;
        s.extw = 250;
        s.exth = -1;
        s.vertical = 1;
        s.newline = 0;
        s.Write(out, indent + 4);
    } else {
        for (const auto& entry : controlWindowState)
            out << Indentation(indent + 4) << entry.first << " = " << entry.second << ";\n";
    }
    out << pad << ");\n";
    return true;
}

// True means the caller may go on and replace the windows, which is the answer at once when
// nothing was modified. Answer 4 stops the caller and 2 drops the changes; another answer leads to
// SaveLayoutAs, where a dismissed file dialog gives false and so stops the caller too.
bool QoWfwMainWindow::AskSaveLayoutChanges()
{
    if (!modified)
        return true;
    const int answer = MsgBox::Msg::ExecWithButtons(
        MsgBox::Msg::Warning("9015", "All current windows will be closed.\nWould you like to save "
                                     "current layout?"),
        1, 4, 3, this, "&Save", "&Discard", "&Cancel");
    if (answer == 4)
        return false;
    if (answer == 2) {
        modified = false;
        return true;
    }
    return SaveLayoutAs();
}

// A dismissed dialog returns false just as a failed save does. While no layout file is current, a
// file named Custom in the settings directory is proposed.
bool QoWfwMainWindow::SaveLayoutAs()
{
    if (currentLayoutFile.isEmpty())
        currentLayoutFile = UserSettings::GetDirectory() + "/Custom." + LayoutExtension();
    const QString filter =
        ApplicationName() + " Layout Files (*." + LayoutExtension() + ");;All files (*)";
    const QString file =
        FileDialogEx::GetSaveFileName(currentLayoutFile, filter, this, "Save Layout").trimmed();
    return !file.isEmpty() && SaveLayout(file);
}

void QoWfwMainWindow::SlotLayoutLoad()
{
    const QString filter =
        ApplicationName() + " Layout Files (*." + LayoutExtension() + ");;All files (*)";
    const QString file =
        FileDialogEx::GetOpenFileName(UserSettings::GetDirectory(), filter, this, "Load Layout")
            .trimmed();
    if (!file.isEmpty() && AskSaveLayoutChanges())
        LoadLayout(file, true);
    modified = false;
}

void QoWfwMainWindow::SlotLayoutSave()
{
    SaveLayoutAs();
}

// Unlike DefaultArrangement, this asks about unsaved changes first and forgets the current layout
// file, so the next save proposes the Custom name instead of the file loaded before.
void QoWfwMainWindow::SlotLayoutRestoreDefault()
{
    if (!AskSaveLayoutChanges())
        return;
    CloseAllWidgets();
    const bool blocked = blockSignals(true);
    SetupDefaultLayout();
    blockSignals(blocked);
    currentLayoutFile.clear();
    if (QoWfwCentralSplitter* central = GetCentralSplitter())
        central->setFocus();
    emit SignalStructureModified();
}

void QoWfwMainWindow::SlotLayoutLoadRecent()
{
    if (AskSaveLayoutChanges())
        RestoreLayout(true);
}

void QoWfwMainWindow::RestoreLayout(bool fromSettings)
{
    // A file already named in currentLayoutFile wins unless the caller asks for the stored one.
    // With none named, the stored name is read only if the setting for loading the recent layout
    // is on.
    if (fromSettings || (currentLayoutFile.isEmpty() && AppearanceSettings::GetLoadRecentLayout())) {
        UserSettings::BeginGroup(objectName());
        currentLayoutFile = UserSettings::ReadString("/LayoutFile", "");
        UserSettings::EndGroup();
    }
    if (!currentLayoutFile.isEmpty()) {
        // Comes before LoadLayout so that the control window's block in the file finds its dock
        // and is applied to it.
        SetupControlWindow();
        // noViews takes the place of a file name: nothing is loaded and no default arrangement is
        // made. It is cleared so that it is not taken for a path later.
        if (currentLayoutFile == noViews) {
            currentLayoutFile.clear();
            return;
        }
        if (LoadLayout(currentLayoutFile, false))
            return;
    }
    DefaultArrangement();
}

void QoWfwMainWindow::SaveLayoutToSettings()
{
    // If that file could not be loaded, saving over it would destroy what the user may still want
    // to recover.
    if (unreadLayoutFile == CloseTimeLayoutFile())
        return;
    currentLayoutFile = CloseTimeLayoutFile();
    if (SaveLayout(currentLayoutFile)) {
        // The name is stored only after a complete save, so a failed one does not change which
        // layout is loaded next time.
        UserSettings::BeginGroup(objectName());
        UserSettings::WriteString("/LayoutFile", currentLayoutFile);
        UserSettings::EndGroup();
    }
}

// findChild walks the object tree, which SlotUpdateActions would otherwise repeat for each action,
// so finds are cached by name. A cached object counts only while it still has the wanted type and
// name and has this window among its ancestors; otherwise the search is made anew.
template <class T>
T* QoWfwMainWindow::NamedChild(const char* name)
{
    // Refers to the caller's characters without copying them, which is enough for the lookup. The
    // insert below makes its own copy, because the cache outlives the argument.
    const QByteArray key = QByteArray::fromRawData(name, qsizetype(std::strlen(name)));
    const auto known = namedChildren.constFind(key);
    if (known != namedChildren.cend()) {
        if (T* o = qobject_cast<T*>(known.value().data())) {
            const QObject* up = o->parent();
            while (up && up != this)
                up = up->parent();
            if (up && o->objectName() == QLatin1String(key))
                return o;
        }
    }
    // A search without result is not cached and drops a stale entry, so an action created later is
    // still found.
    T* found = findChild<T*>(QString::fromLatin1(key));
    if (found)
        namedChildren.insert(QByteArray(name), found);
    else
        namedChildren.remove(key);
    return found;
}

void QoWfwMainWindow::SlotUpdateActions()
{
    // The two differ for the central splitter: its container is null, so closing, showing and
    // moving are disabled, while the splitter is there and arranging stays enabled.
    QWidget* w = GetActiveContainer();
    QoWfwSplitter* splitter = GetActiveSplitter();
    const struct {
        QAction* action;
        bool on;
    } states[] = {
        {NamedChild<QAction>("actionWindowClose"), w != nullptr},
        {NamedChild<QAction>("actionWindowShow"), w != nullptr},
        {menuMove ? menuMove->menuAction() : nullptr, w != nullptr},
        {NamedChild<QAction>("actionWindowHide"), splitter && !splitter->IsCentral()},
        {NamedChild<QAction>("actionWindowArrangeHorz"), splitter != nullptr},
        {NamedChild<QAction>("actionWindowArrangeVert"), splitter != nullptr},
    };
    for (const auto& s : states)
        if (s.action)
            s.action->setEnabled(s.on);
    for (const char* group : {"actionGroupWindowMove", "actionGroupWindowMoveDock"})
        if (auto* g = NamedChild<ActionGroupExt>(group))
            g->setEnabled(w != nullptr);
}

namespace {

struct Row {
    const char* name;
    const char* text;
    const char* menuText;
    const char* tip;
};

// The parent owns the action. A null group gives an action that is listed in no group, like the
// two context actions.
QAction* MakeAction(ActionGroupExt* group, QObject* parent, const Row& row, bool toggle = false)
{
    auto* a = new QAction(parent);
    a->setObjectName(row.name);
    a->setIconText(row.text);
    a->setText(row.menuText);
    a->setToolTip(row.tip);
    a->setStatusTip(row.tip);
    a->setWhatsThis(row.tip);
    a->setCheckable(toggle);
    if (group)
        group->AddEntry(a);
    return a;
}

ActionGroupExt* MakeGroup(QObject* parent, const char* name, const char* text, const char* menuText)
{
    auto* g = new ActionGroupExt(parent, name, false);
    g->SetText(text);
    g->SetMenuText(menuText);
    return g;
}

// A menu of a group's entries, a separator for each null entry.
void AddEntries(QMenu* menu, const QList<QAction*>& entries)
{
    for (QAction* a : entries) {
        if (a)
            menu->addAction(a);
        else
            menu->addSeparator();
    }
}

} // namespace

void QoWfwMainWindow::CreateActions()
{
    MainWindowExt::CreateActions();
    // The layout group marks an earlier call; without this return a second call would make all the
    // actions below again under the same names.
    if (findChild<ActionGroupExt*>("actionGroupLayout"))
        return;
    auto* layout = MakeGroup(this, "actionGroupLayout", "Layout", "&Layout");
    MakeAction(layout, layout, {"actionLayoutControl", "LayoutControl", "Layout &Control Window",
                                "Show/hide layout control window"},
               true);
    layout->AddSeparator();
    MakeAction(layout, layout, {"actionLayoutLoad", "Load layout", "&Load Layout...",
                                "Load saved window layout"});
    MakeAction(layout, layout, {"actionLayoutSave", "Save layout", "&Save Layout...",
                                "Save current window layout"});
    MakeAction(layout, layout, {"actionLayoutLoadRecent", "Load recent layout",
                                "Load &Recent Layout", "Load recent window layout"});
    MakeAction(layout, layout, {"actionLayoutRestoreDefault", "Restore layout",
                                "Restore &Default Layout", "Restore default window layout"});

    // This group is looked up and not made, so it must exist once the base class's CreateActions
    // has run; the window actions below are added to it.
    auto* window = findChild<ActionGroupExt*>("actionGroupWindow");
    window->AddSeparator();
    auto* views = MakeGroup(this, "actionGroupWindowNew", "New", "&New View");
    for (QoWfwFactory* f : QoWfwFactory::FactoryList()) {
        if (!f) {
            views->AddSeparator();
            continue;
        }
        auto* a = new ActionExt(views, qPrintable(f->GetTypeName()));
        a->setIconText(f->GetTypeName());
        a->setText(QString("New ") + f->GetDescription(nullptr));
        const QString tip = QString("Create new ") + f->GetDescription(nullptr);
        a->setToolTip(tip);
        a->setStatusTip(tip);
        a->setWhatsThis(tip);
        if (QPixmap* p = f->GetPixmap(nullptr))
            a->setIcon(QIcon(*p));
        // The action carries the type name and not the factory, so one triggered after DestroyAll
        // finds no factory and creates nothing.
        a->setData(f->GetTypeName());
        connect(a, &QAction::triggered, this, [this, a] { SlotWindowNew(a->data().toString()); });
    }
    menuNewView = new QMenu("&New View", this);
    menuNewView->setObjectName("menuNewView");
    menuNewView->menuAction()->setToolTip("Select window category to create");
    AddEntries(menuNewView, views->Entries());
    window->AddEntry(menuNewView->menuAction());
    window->AddSeparator();
    MakeAction(window, window, {"actionWindowHide", "Hide", "&Hide", "Hide active window"});
    MakeAction(window, window, {"actionWindowShow", "Show", "&Show", "Show active window"});
    MakeAction(window, window, {"actionWindowShowAll", "Show All", "Show &All",
                                "Show all hidden windows"});
    window->AddSeparator();
    MakeAction(window, window, {"actionWindowClose", "Close", "&Close", "Close active window"});
    window->AddSeparator();
    MakeAction(window, window, {"actionWindowArrangeHorz", "Horz", "Arrange &Horizontally",
                                "Arrange windows in selected splitter horizontally"});
    MakeAction(window, window, {"actionWindowArrangeVert", "Vert", "Arrange &Vertically",
                                "Arrange windows in selected splitter vertically"});
    window->AddSeparator();

    auto* move = MakeGroup(this, "actionGroupWindowMove", "Move", "&Move");
    MakeAction(move, move, {"actionWindowMoveCentral", "Central", "To &Central Splitter",
                            "Move current window to central splitter"});
    move->AddSeparator();
    auto* dock = MakeGroup(this, "actionGroupWindowMoveDock", "Move", "&Move");
    MakeAction(dock, dock, {"actionWindowMoveLeft", "Left", "Dock &Left",
                            "Dock current window to the left dock"});
    MakeAction(dock, dock, {"actionWindowMoveRight", "Right", "Dock &Right",
                            "Dock current window to the right dock"});
    MakeAction(dock, dock, {"actionWindowMoveTop", "Top", "Dock &Top",
                            "Dock current window to the top dock"});
    MakeAction(dock, dock, {"actionWindowMoveBottom", "Bottom", "Dock &Bottom",
                            "Dock current window to the bottom dock"});
    dock->AddSeparator();
    MakeAction(dock, dock, {"actionWindowMoveFloat", "Undock", "&Undock (make floating)",
                            "Undock current window (make it floating)"});
    menuMove = new QMenu("&Move", this);
    menuMove->setObjectName("menuMove");
    menuMove->menuAction()->setToolTip("Move active window");
    menuMove->menuAction()->setStatusTip("Move active window to another location");
    // One menu takes the entries of both groups; the separator added after the central entry
    // divides them.
    AddEntries(menuMove, move->Entries());
    AddEntries(menuMove, dock->Entries());
    window->AddEntry(menuMove->menuAction());
    window->AddSeparator();

    // The framework's own pair of context actions, the ones its context menus hold.
    contextNewWindow = MakeAction(nullptr, this, {"actionContextNewWindow", "Duplicate",
                                                  "&Duplicate Window",
                                                  "Create new window of the same type"});
    contextWordWrap = MakeAction(nullptr, this, {"actionContextWordWrap", "Wrap", "&Word Wrap",
                                                 "Enable/disable word wrapping in the window"},
                                 true);
    // Replaces the tip that MakeAction set; the status tip and the What's This text keep the
    // longer wording.
    contextWordWrap->setToolTip("Word Wrap");
}

// Actions are found by object name, so a name here must equal the one given in CreateActions; one
// not found is passed over. UniqueConnection keeps a second call from connecting a slot twice. The
// layout control action and the New View actions are wired elsewhere, in SetupControlWindow and
// CreateActions.
void QoWfwMainWindow::ConnectActions()
{
    const struct {
        const char* action;
        const char* slot;
    } links[] = {
        {"actionLayoutLoad", SLOT(SlotLayoutLoad())},
        {"actionLayoutSave", SLOT(SlotLayoutSave())},
        {"actionLayoutLoadRecent", SLOT(SlotLayoutLoadRecent())},
        {"actionLayoutRestoreDefault", SLOT(SlotLayoutRestoreDefault())},
        {"actionWindowClose", SLOT(SlotWindowClose())},
        {"actionWindowHide", SLOT(SlotWindowHide())},
        {"actionWindowShow", SLOT(SlotWindowShow())},
        {"actionWindowShowAll", SLOT(SlotWindowShowAll())},
        {"actionWindowArrangeHorz", SLOT(SlotWindowArrangeHorz())},
        {"actionWindowArrangeVert", SLOT(SlotWindowArrangeVert())},
        {"actionWindowMoveCentral", SLOT(SlotWindowMoveCentral())},
        {"actionWindowMoveFloat", SLOT(SlotWindowMoveFloat())},
        {"actionWindowMoveLeft", SLOT(SlotWindowMoveLeft())},
        {"actionWindowMoveRight", SLOT(SlotWindowMoveRight())},
        {"actionWindowMoveTop", SLOT(SlotWindowMoveTop())},
        {"actionWindowMoveBottom", SLOT(SlotWindowMoveBottom())},
    };
    for (const auto& link : links)
        if (QAction* a = findChild<QAction*>(link.action))
            connect(a, SIGNAL(triggered()), this, link.slot, Qt::UniqueConnection);
    if (contextNewWindow)
        connect(contextNewWindow, SIGNAL(triggered()), this, SLOT(SlotContextNewWindow()),
                Qt::UniqueConnection);
    MainWindowExt::ConnectActions();
}

// Returns the base class's count plus one for the button; the separator is not counted. If the box
// has no box layout, both widgets are still created as its children but are not laid out.
int QoWfwMainWindow::AddMenuBarTools(QWidget* box)
{
    if (!box)
        return 0;
    const int count = MainWindowExt::AddMenuBarTools(box);
    auto* button = new QToolButton(box);
    button->setObjectName("actionGroupWindowMenuButton");
    button->setAutoRaise(true);
    if (auto* views = findChild<ActionGroupExt*>("actionGroupWindowNew"))
        views->SetPopupButton(button);
    auto* separator = new QFrame(box);
    separator->setObjectName("separator");
    separator->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    if (auto* row = qobject_cast<QBoxLayout*>(box->layout())) {
        row->addWidget(button);
        row->addWidget(separator);
    }
    return count + 1;
}

void QoWfwMainWindow::CreateMenus()
{
    // Each menu is looked up by name first, so one that already exists is filled instead of
    // doubled. The filling happens only while the member is null, so a second call does not repeat
    // the entries.
    if (!menuLayout) {
        menuLayout = findChild<QMenu*>("menuLayout");
        if (!menuLayout) {
            menuLayout = new QMenu("&Layout", this);
            menuLayout->setObjectName("menuLayout");
            menuBar()->addMenu(menuLayout);
        }
        if (auto* g = findChild<ActionGroupExt*>("actionGroupLayout"))
            AddEntries(menuLayout, g->Entries());
    }
    if (!menuWindow) {
        menuWindow = findChild<QMenu*>("menuWindow");
        if (!menuWindow) {
            menuWindow = new QMenu("&Window", this);
            menuWindow->setObjectName("menuWindow");
            menuBar()->addMenu(menuWindow);
        }
        if (auto* g = findChild<ActionGroupExt*>("actionGroupWindow"))
            AddEntries(menuWindow, g->Entries());
        AddDockedViews(menuWindow);
    }
    // These lookups need CreateActions to have run: an action not found stays null, and AddEntries
    // turns a null into a separator.
    auto* close = findChild<QAction*>("actionWindowClose");
    auto* show = findChild<QAction*>("actionWindowShow");
    auto* hide = findChild<QAction*>("actionWindowHide");
    auto* left = findChild<QAction*>("actionWindowMoveLeft");
    auto* right = findChild<QAction*>("actionWindowMoveRight");
    auto* top = findChild<QAction*>("actionWindowMoveTop");
    auto* bottom = findChild<QAction*>("actionWindowMoveBottom");
    auto* undock = findChild<QAction*>("actionWindowMoveFloat");
    auto* horz = findChild<QAction*>("actionWindowArrangeHorz");
    auto* vert = findChild<QAction*>("actionWindowArrangeVert");
    QAction* newView = menuNewView ? menuNewView->menuAction() : nullptr;
    QAction* moveMenu = menuMove ? menuMove->menuAction() : nullptr;
    // null: a separator.
    const struct {
        const char* name;
        QList<QAction*> entries;
    } contexts[] = {
        {"ctxMenuWidgetItem", {close, nullptr, contextNewWindow, nullptr, moveMenu, nullptr, show, hide}},
        {"ctxMenuDockSplitterItem", {close, nullptr, newView, nullptr, left, right, top, bottom, nullptr,
                                     undock, nullptr, horz, vert, nullptr, show, hide}},
        {"ctxMenuSplitterItem", {close, nullptr, newView, nullptr, horz, vert, nullptr, show, hide}},
        {"ctxMenuDockAreaItem", {newView}},
        {"ctxMenuFactoryItem", {contextNewWindow}},
        {"ctxMenuDockWindow", {close, nullptr, newView, nullptr, left, right, top, bottom, nullptr,
                               undock, nullptr, horz, vert, nullptr, hide, nullptr}},
    };
    // One of the six context menus stands for all: if it exists, the whole set has been made.
    if (!findChild<QMenu*>("ctxMenuWidgetItem"))
        for (const auto& c : contexts) {
            auto* menu = new QMenu(this);
            menu->setObjectName(c.name);
            AddEntries(menu, c.entries);
            // The table row of this menu ends in a separator because the submenu of docked views
            // follows here.
            if (QString(c.name) == "ctxMenuDockWindow") {
                AddDockedViews(menu);
                dockContextMenu = menu;
            }
        }
    MainWindowExt::CreateMenus();
}

void QoWfwMainWindow::AddDockedViews(QMenu* menu)
{
    // The dock windows come and go: the submenu lists those present when it opens.
    QMenu* docked = menu->addMenu("Docked Vie&ws");
    docked->setObjectName("menuDockedViews");
    connect(docked, &QMenu::aboutToShow, this, [this, docked] {
        // clear() removes the actions of the last opening without deleting them, since each
        // belongs to its dock window and not to the menu. Hidden dock windows are listed as well,
        // so the submenu can bring them back.
        docked->clear();
        for (QoWfwDockWindow* d : dockWindows)
            docked->addAction(d->toggleViewAction());
    });
}
