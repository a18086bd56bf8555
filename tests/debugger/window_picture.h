// What the window system shows of a widget, against what the widget paints now.
#pragma once

#include "tests/tools/program_bound.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace debugger_test {

// Whether the window's picture of the widget comes to show what the widget paints now. The window
// paints at most once a screen frame: a paint asked for soon after the last one comes when that
// frame ends, so the window is given as long as the test program may run. An empty picture is no
// match.
inline bool ShownAsPainted(QWidget* widget)
{
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    QImage shown, painted;
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        shown = window->screen()
                    ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
        painted = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    } while (shown != painted && kt_test::WithinProgramBound());
    return !shown.isNull() && shown.size() == painted.size() && shown == painted;
}

} // namespace debugger_test
