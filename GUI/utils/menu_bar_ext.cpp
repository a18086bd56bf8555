/*
 * Holds one widget in the top right corner of a menu bar and recomputes its width whenever a
 * widget is set or the bar is resized.
 */
#include "GUI/utils/menu_bar_ext.h"

#include <QResizeEvent>

MenuBarExt::MenuBarExt(QWidget* parent, const char* name) : QMenuBar(parent)
{
    if (name)
        setObjectName(name);
}

void MenuBarExt::SetMenuBarWidget(QWidget* widget)
{
    if (menuBarWidget && menuBarWidget != widget) {
        QWidget* old = menuBarWidget;
        setCornerWidget(nullptr, Qt::TopRightCorner);
        old->hide();
    }
    menuBarWidget = widget;
    if (widget) {
        setCornerWidget(widget, Qt::TopRightCorner);
        widget->show();
        AdjustMenuBarWidgetSize();
    }
}

void MenuBarExt::AdjustMenuBarWidgetSize()
{
    if (!menuBarWidget)
        return;
    const QList<QAction*> items = actions();
    int right = -1;
    for (int i = items.size() - 1; i >= 0; --i) {
        QRect r = actionGeometry(items[i]);
        if (items[i]->isVisible() && r.isValid()) {
            right = r.right();
            break;
        }
    }
    // With width 800, right 299 and gap 10, free is 488; a preferred width of 200 and a minimum of
    // 300 then give w 300, placed at x 500. With no visible menu, right stays -1.
    const int free = width() - gap - right - 3;
    const int preferred = menuBarWidget->sizeHint().width();
    if (preferred >= free)
        return;
    const int w = qMin(qMax(minimumWidth, preferred), free);
    const QRect own = menuBarWidget->geometry();
    menuBarWidget->setGeometry(width() - w, own.top(), w, own.height() > 0 ? own.height() : height());
}

void MenuBarExt::resizeEvent(QResizeEvent* event)
{
    if (!menuBarWidget) {
        QMenuBar::resizeEvent(event);
        return;
    }
    // The base lays out the corner widget first, so the width set afterwards is the one that
    // lasts.
    QMenuBar::resizeEvent(event);
    AdjustMenuBarWidgetSize();
}
