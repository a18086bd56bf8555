/*
 * Paints whether a target runs and gives the same state in words as its tool tip. Painting and
 * text both ask the engine through the guarded interface pointer at that moment, so nothing is
 * cached but the arrow's position. No timer runs here: the arrow moves on when something else
 * causes a repaint.
 */
#include "ZumoTools/Vistrel/GUI/run_status_indicator.h"

#include "ZumoTools/Vistrel/GUI/debug_engine.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPolygon>
#include <QToolTip>

RunStatusIndicator::RunStatusIndicator(QWidget* parent, const char* name) : QFrame(parent)
{
    setObjectName(name);
    setMinimumSize(64, 16);
    setFrameStyle(QFrame::Box | QFrame::Sunken);
}

void RunStatusIndicator::SetDebugEngineInterface(QObject* i)
{
    engineInterface = qobject_cast<DebugEngineInterface*>(i);
    update();
}

bool RunStatusIndicator::Running() const
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    return e && (e->highlevelSimIsRunning || e->simIsRunning);
}

QString RunStatusIndicator::StatusText() const
{
    if (!engineInterface)
        return "no model loaded";
    return Running() ? "running" : "stopped";
}

bool RunStatusIndicator::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        QToolTip::showText(help->globalPos(), "Current simulation status:\t" + StatusText(), this, rect());
        return true;
    }
    return QFrame::event(e);
}

void RunStatusIndicator::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    const QRect r = contentsRect();
    const int left = r.left(), right = r.right(), top = r.top(), bottom = r.bottom();
    const int y = top + (bottom - top + 1) / 2;
    if (Running()) {
        p.setPen(Qt::green);
        p.setBrush(Qt::green);
        // With left 2 and right 61 the arrow starts at -2 and goes 3, 8 and so on to 58; as 58 is
        // not below 55, the next repaint starts again at -2.
        int x = left - 4;
        if (arrowPosition != -1000 && arrowPosition >= left - 4 && arrowPosition < right - 6)
            x = arrowPosition + 5;
        arrowPosition = x;
        p.drawPolygon(QPolygon({QPoint(x + 4, y), QPoint(x, y - 4), QPoint(x, y + 4)}));
        p.drawPolygon(QPolygon({QPoint(x + 9, y), QPoint(x + 5, y - 4), QPoint(x + 5, y + 4)}));
        return;
    }
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    // An interface whose engine has no target is grey, although StatusText() says "stopped".
    const QColor c = e && e->HasTarget() ? QColor(Qt::red) : QColor(Qt::darkGray);
    p.setPen(c);
    p.setBrush(c);
    p.drawRect(left + (right - left + 1) / 2 - 4, y - 4, 6, 7);
}
