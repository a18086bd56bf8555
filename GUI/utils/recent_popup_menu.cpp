#include "GUI/utils/recent_popup_menu.h"

#include "GUI/utils/action_ext.h"
#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/user_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>

RecentPopupMenu::RecentPopupMenu(QWidget* parent, const char* name) : QMenu(parent)
{
    settingsKey = name && *name ? QString(name) : QString("RecentFiles");
    setObjectName(settingsKey);
    contextMenu = new QMenu(this);
    contextMenu->setObjectName("contextMenu");
    openAction = new QAction("Open", this);
    openAction->setObjectName("actionOpen");
    openAction->setText("&Open\tEnter");
    removeAction = new QAction("Remove", this);
    removeAction->setObjectName("actionRemove");
    removeAction->setText("&Remove from list\tDel");
    contextMenu->addAction(openAction);
    contextMenu->addAction(removeAction);
    connect(openAction, SIGNAL(triggered()), this, SLOT(SlotOpen()));
    connect(removeAction, SIGNAL(triggered()), this, SLOT(SlotRemove()));
    connect(this, SIGNAL(aboutToHide()), contextMenu, SLOT(hide()));
    connect(this, SIGNAL(aboutToShow()), this, SLOT(SetupMenu()));
    connect(this, SIGNAL(triggered(QAction*)), this, SLOT(SlotActivated(QAction*)));
    connect(this, SIGNAL(hovered(QAction*)), this, SLOT(SlotHighlighted(QAction*)));
}

void RecentPopupMenu::SetOpenText(const QString& text)
{
    openAction->setText(text);
}

QString RecentPopupMenu::PathOf(const QAction* item)
{
    if (!item)
        return QString();
    const QString text = item->text();
    const int blank = text.indexOf(' ');
    const QString path = (blank < 0 ? QString() : text.mid(blank + 1)).trimmed();
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

void RecentPopupMenu::AddEntry(const QString& path)
{
    AddToRecentList(settingsKey, path);
}

void RecentPopupMenu::RemoveEntry(const QString& path)
{
    RemoveFromRecentList(settingsKey, path);
}

void RecentPopupMenu::SetupMenu()
{
    clear();
    QStringList list;
    UserSettings::ReadStringList(settingsKey, list, false);
    const int max = AppearanceSettings::GetNumberRecentFiles();
    const bool autoRemove = AppearanceSettings::GetAutoRemoveMRU();
    int i = 1;
    for (const QString& path : list) {
        if (i > max)
            break;
        if (autoRemove && !QFileInfo::exists(path)) {
            RemoveEntry(path);
            continue;
        }
        const QString number = QString::number(i, 16);
        // "&" only while the number is one hex digit: 1-9 and a-f carry accelerators.
        QAction* item = addAction((i < 16 ? "&" : "") + number + " " + path);
        item->setObjectName(number);
        ++i;
    }
}

void RecentPopupMenu::SlotActivated(QAction* item)
{
    if (!item || item->parent() != this || item == openAction || item == removeAction)
        return;
    if (contextMenuActive) {
        contextMenuActive = false;
        return;
    }
    contextItem = nullptr;
    emit SignalActivated(PathOf(item));
}

void RecentPopupMenu::SlotHighlighted(QAction* item)
{
    highlightedItem = item;
    emit SignalHighlighted(PathOf(item));
}

void RecentPopupMenu::SlotOpen()
{
    contextMenu->hide();
    contextMenuActive = false;
    if (contextItem) {
        QAction* item = contextItem;
        contextItem = nullptr;
        emit SignalActivated(PathOf(item));
    }
    close();
}

void RecentPopupMenu::SlotRemove()
{
    contextMenu->hide();
    if (contextItem) {
        RemoveEntry(PathOf(contextItem));
        contextItem->setVisible(false);
    }
    contextMenuActive = false;
    contextItem = nullptr;
}

void RecentPopupMenu::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Delete) {
        QMenu::keyPressEvent(event);
        return;
    }
    QAction* item = activeAction() ? activeAction() : highlightedItem.data();
    contextMenu->hide();
    if (item) {
        const QList<QAction*> all = actions();
        QList<QAction*> visible;
        for (QAction* a : all)
            if (a->isVisible())
                visible.append(a);
        const int at = visible.indexOf(item);
        RemoveEntry(PathOf(item));
        item->setVisible(false);
        QAction* next = nullptr;
        if (at > 0)
            next = visible[at - 1];
        else if (at == 0 && visible.size() > 1)
            next = visible[1];
        if (next)
            setActiveAction(next);
    }
    contextItem = nullptr;
    contextMenuActive = false;
    event->accept();
}

void RecentPopupMenu::mousePressEvent(QMouseEvent* event)
{
    contextItem = highlightedItem;
    if (contextMenu->isVisible())
        contextMenu->hide();
    QMenu::mousePressEvent(event);
}

void RecentPopupMenu::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        contextItem = actionAt(event->position().toPoint());
        contextMenuActive = true;
        contextMenu->popup(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    if (contextMenuActive) {
        contextMenuActive = false;
        event->accept();
        return;
    }
    QMenu::mouseReleaseEvent(event);
}

void RecentPopupMenu::mouseMoveEvent(QMouseEvent* event)
{
    if (contextMenu->isVisible())
        return;
    QMenu::mouseMoveEvent(event);
}
