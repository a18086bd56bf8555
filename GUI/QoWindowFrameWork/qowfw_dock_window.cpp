#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"

#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLayout>
#include <QMap>
#include <QMainWindow>
#include <QMenu>
#include <QResizeEvent>
#include <QStyle>
#include <QTextStream>
#include <QTreeView>
#include <functional>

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
    default:
        return Qt::NoDockWidgetArea;
    }
}

} // namespace

int GetDockPosition(QMainWindow* main, QDockWidget* dock)
{
    if (!main || !dock)
        return 0;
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

void PlaceDockWindow(QMainWindow* main, QDockWidget* dock, int code, bool newLine)
{
    if (!main || !dock || code == DockCentral)
        return;
    const bool visible = !dock->isHidden();
    if (code == DockFloat) {
        if (main->dockWidgetArea(dock) == Qt::NoDockWidgetArea)
            main->addDockWidget(Qt::BottomDockWidgetArea, dock);
        dock->setFloating(true);
        dock->setVisible(visible);
        return;
    }
    const Qt::DockWidgetArea area = AreaOf(code);
    // The last dock window already in that area, to line up beside.
    QDockWidget* previous = nullptr;
    for (QDockWidget* other : main->findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly))
        if (other != dock && !other->isFloating() && main->dockWidgetArea(other) == area &&
            !other->isHidden())
            previous = other;
    dock->setFloating(false);
    main->removeDockWidget(dock);
    // Left and right areas run their lines as columns, top and bottom as rows.
    const bool columns = area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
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
    const int extent = columns ? own->FixedExtent().width() : own->FixedExtent().height();
    if (extent > 0)
        main->resizeDocks({dock}, {extent}, columns ? Qt::Horizontal : Qt::Vertical);
}

QSize ViewContentExtent(QWidget* view)
{
    if (!view)
        return QSize();
    QSize want = view->sizeHint();
    // The largest list of the view sets its extent: every column as wide as its title and texts
    // ask (one column at most 400 pixels), and eight rows below the header.
    QTreeView* list = qobject_cast<QTreeView*>(view);
    if (!list) {
        for (QTreeView* t : view->findChildren<QTreeView*>())
            if (!list || t->sizeHint().width() * t->sizeHint().height() >
                             list->sizeHint().width() * list->sizeHint().height())
                list = t;
    }
    if (!list || !list->header())
        return want;
    QHeaderView* header = list->header();
    // The view's own column hint looks at the rows in view only, and a new view has few in view:
    // the first 200 rows, those of open parents included, are measured instead.
    QVector<int> widths(header->count(), 0);
    QStyleOptionViewItem option;
    option.initFrom(list);
    // Changed values are shown in bold: the widths are those of bold text.
    option.font = list->font();
    option.font.setBold(true);
    option.fontMetrics = QFontMetrics(option.font);
    int seen = 0;
    std::function<void(const QModelIndex&, int)> measure = [&](const QModelIndex& parent, int depth) {
        QAbstractItemModel* model = list->model();
        for (int r = 0; model && r < model->rowCount(parent) && seen < 200; ++r, ++seen) {
            for (int c = 0; c < header->count(); ++c) {
                const QModelIndex index = model->index(r, c, parent);
                QAbstractItemDelegate* delegate = list->itemDelegateForIndex(index);
                int w = delegate ? delegate->sizeHint(option, index).width() : 0;
                if (c == header->logicalIndex(0))
                    w += list->indentation() * (depth + (list->rootIsDecorated() ? 1 : 0));
                widths[c] = qMax(widths[c], w);
            }
            const QModelIndex first = model->index(r, 0, parent);
            if (list->isExpanded(first))
                measure(first, depth + 1);
        }
    };
    measure(list->rootIndex(), 0);
    // The columns keep the widths they were given where those are wider than their texts; the
    // last one, which takes what is left, its texts' width.
    int columns = 0;
    const int last = header->logicalIndex(header->count() - 1);
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c))
            columns += qMin(400, qMax(c == last ? header->sectionSizeHint(c) : header->sectionSize(c), widths[c]));
    const int frame = 2 * list->frameWidth();
    const int bar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    const int row = list->model() && list->model()->rowCount() > 0 ? list->sizeHintForRow(0)
                                                                   : list->fontMetrics().height() + 4;
    const int headerHeight = header->isHidden() ? 0 : header->sizeHint().height();
    const QSize listWant(columns + frame + bar, headerHeight + 8 * qMax(row, 1) + frame + bar);
    // Whatever the view holds beside its list (a group box, a line of controls) comes on top.
    const QSize around = list == view ? QSize(0, 0) : (view->sizeHint() - list->sizeHint()).expandedTo(QSize(0, 0));
    return want.expandedTo(listWant + around);
}

namespace {

// What a dock window's first view asks for, with the window's title and frame.
QSize DockContentExtent(QDockWidget* dock, QWidget* view)
{
    if (!view)
        if (auto* own = qobject_cast<QoWfwDockWindow*>(dock))
            if (QoWfwSplitter* leaf = QoWfwSplitter::FirstLeaf(own->GetSplitter()))
                view = leaf->GetWidget();
    const QSize chrome =
        (dock->sizeHint() - (dock->widget() ? dock->widget()->sizeHint() : QSize())).expandedTo(QSize(0, 0));
    return ViewContentExtent(view) + chrome;
}

} // namespace

void ApplyViewExtent(QMainWindow* main, QDockWidget* dock, QWidget* view)
{
    auto* own = qobject_cast<QoWfwDockWindow*>(dock);
    const int code = GetDockPosition(main, dock);
    if (!own || !view || code == DockCentral)
        return;
    const QSize want = DockContentExtent(dock, view);
    if (code == DockFloat) {
        // A floating window without a size of its factory's shows what its view holds.
        if (dock->width() < want.width() || dock->height() < want.height())
            dock->resize(dock->size().expandedTo(want).boundedTo(main->size()));
        return;
    }
    const bool columns = code == DockLeft || code == DockRight;
    const Qt::Orientation acrossArea = columns ? Qt::Horizontal : Qt::Vertical;
    const Qt::Orientation alongLine = columns ? Qt::Vertical : Qt::Horizontal;
    auto alongOf = [columns](const QSize& s) { return columns ? s.height() : s.width(); };
    auto acrossOf = [columns](const QSize& s) { return columns ? s.width() : s.height(); };
    const int length = alongOf(main->size()), depth = acrossOf(main->size());
    const Qt::DockWidgetArea where = main->dockWidgetArea(dock);
    auto others = [&] {
        QList<QDockWidget*> list;
        for (QDockWidget* other : main->findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly))
            if (other != dock && !other->isFloating() && !other->isHidden() && main->dockWidgetArea(other) == where)
                list << other;
        return list;
    };
    // The line it joined (that of the window it was put beside) shares its length by what each
    // view asks for; a view that does not fit there any more starts a line of its own.
    if (!own->NewLine()) {
        const QList<QDockWidget*> before = others();
        if (!before.isEmpty()) {
            QDockWidget* previous = before.last();
            QList<QDockWidget*> line{dock};
            QList<int> lengths{qMax(1, qMin(alongOf(want), length / 2))};
            int total = lengths.first();
            for (QDockWidget* other : before)
                if (columns ? other->x() == previous->x() : other->y() == previous->y()) {
                    const int asks = qMax(1, qMin(alongOf(DockContentExtent(other, nullptr)), length / 2));
                    line << other;
                    lengths << asks;
                    total += asks;
                }
            if (total <= length) {
                main->resizeDocks(line, lengths, alongLine);
            } else {
                own->SetNewLine(true);
                PlaceDockWindow(main, dock, code, true);
            }
        }
    }
    // Across the area every line gets what its views ask for, the factory's extent at least,
    // and all lines together at most half the main window, so that the central views keep
    // their place.
    if (QLayout* layout = main->layout())
        layout->activate();
    QMap<int, QDockWidget*> lines; // one window of each line, by the line's place
    QMap<int, int> asks;
    QList<QDockWidget*> area = others();
    area << dock;
    for (QDockWidget* d : area) {
        const int place = columns ? d->x() : d->y();
        auto* o = qobject_cast<QoWfwDockWindow*>(d);
        const int fixed = o ? acrossOf(o->FixedExtent()) : -1;
        const int a = qMax(fixed, acrossOf(d == dock ? want : DockContentExtent(d, nullptr)));
        if (!lines.contains(place) || d == dock)
            lines[place] = d;
        asks[place] = qMax(asks.value(place), a);
    }
    const int share = lines.isEmpty() ? depth / 2 : depth / 2 / lines.size();
    QList<QDockWidget*> heads;
    QList<int> extents;
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        heads << it.value();
        extents << qMax(1, qMin(asks.value(it.key()), share));
    }
    main->resizeDocks(heads, extents, acrossArea);
}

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
    if (own && s.newline >= 0)
        own->SetNewLine(s.newline != 0);
    const bool newLine = own ? own->NewLine() : false;
    const int mw = main->width(), mh = main->height();
    if (own) {
        QSize extent = own->FixedExtent();
        const int ew = s.dock == DockFloat ? s.extw : s.w;
        const int eh = s.dock == DockFloat ? s.exth : s.h;
        if (qMin(ew, mw) > 0)
            extent.setWidth(qMin(ew, mw));
        if (qMin(eh, mh) > 0)
            extent.setHeight(qMin(eh, mh));
        own->SetFixedExtent(extent);
    }
    if (s.dock != DockCentral) {
        PlaceDockWindow(main, dock, s.dock, newLine);
        // A hidden docked window is not laid out; it keeps the geometry it was saved with.
        if (s.dock == DockFloat || !s.visible) {
            if (s.w > 0 && s.h > 0)
                dock->resize(s.w, s.h);
            dock->move(s.x, s.y);
        }
        if (s.dock == DockFloat)
            s.visible = 1;
    }
    if (s.vertical > 0 && own)
        own->setOrientation(Qt::Vertical);
    if (s.visible) {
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
    splitter = new QoWfwDockSplitter(this, "Dock Splitter");
    setWidget(splitter);
    if (main) {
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
    QDockWidget::show();
    if (view)
        view->setFocus();
    hasHeldView = true;
}

int QoWfwDockWindow::DockPosition() const
{
    return GetDockPosition(mainWindow, const_cast<QoWfwDockWindow*>(this));
}

QoWfwDockWindow* QoWfwDockWindow::DockWindowOf(QObject* object)
{
    for (; object; object = object->parent())
        if (auto* d = qobject_cast<QoWfwDockWindow*>(object))
            return d;
    return nullptr;
}

bool QoWfwDockWindow::IsEmpty()
{
    if (!hasHeldView) {
        hasHeldView = !splitter->IsEmpty();
        return false;
    }
    return splitter->IsEmpty();
}

void QoWfwDockWindow::Cleanup()
{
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
    if (fixedExtent.width() >= 0)
        hint.setWidth(fixedExtent.width());
    if (fixedExtent.height() >= 0)
        hint.setHeight(fixedExtent.height());
    return hint;
}

QSize QoWfwDockWindow::minimumSizeHint() const
{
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
    if (!focus || !isAncestorOf(focus)) {
        splitter->QSplitter::setFocus();
        if (mainWindow)
            mainWindow->MainWindowExt::SetActiveWidget(splitter);
    }
    if (mainWindow)
        if (QMenu* menu = mainWindow->GetDockWindowContextMenu())
            mainWindow->ExecContextMenu(menu, event->globalPos());
}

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
    if (!block || block->name != "QoWfwDockWindow")
        return true;
    const QString label = QString::fromStdString(block->label);
    setWindowTitle(label);
    setObjectName(label);
    bool ok = true;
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
    hasHeldView = !splitter->IsEmpty();
    return ok;
}
