#include "ZumoTools/Vistrel/GUI/oriel_list_view.h"

#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include <QHeaderView>
#include <QStyle>
#include <QToolButton>

OrielListView::OrielListView(QWidget* parent, const char* name) : ListViewExt(parent, name)
{
    frame = OrielFrame::FrameOfWidget(parent);
    if (frame) {
        connect(frame, &OrielFrame::SignalDebugEngineInterfaceChanged, this, &OrielListView::SetDebugEngine);
        connect(frame, &OrielFrame::SignalTargetColorChanged, this, &OrielListView::SlotSetTargetColor);
        SlotSetTargetColor(frame->TargetColor());
    }
}

void OrielListView::SlotClose()
{
    deleteLater();
}

void OrielListView::SetDebugEngine(DebugEngineInterface* i)
{
    if (debugEngine == i)
        return;
    if (debugEngine)
        disconnect(debugEngine, nullptr, this, nullptr);
    debugEngine = i;
    if (i) {
        connect(i, &DebugEngineInterface::SignalAppLoaded, this, &OrielListView::SlotInit);
        connect(i, &DebugEngineInterface::SignalRefreshViews, this, &OrielListView::SlotUpdate);
        connect(i, &DebugEngineInterface::SignalSimStopped, this, &OrielListView::SlotSimStopped);
    }
    SlotInit();
}

void OrielListView::SlotUpdate()
{
    viewport()->update();
}

void OrielListView::SlotInit()
{
    clear();
}

void OrielListView::SlotSimStopped(bool stopped)
{
    if (stopped)
        SlotUpdate();
}

void OrielListView::SlotSetTargetColor(const QColor& colour)
{
    QPalette p = header()->palette();
    p.setColor(QPalette::Button, colour);
    p.setColor(QPalette::Window, colour);
    header()->setPalette(p);
    header()->setAutoFillBackground(true);
}

void OrielListView::SetUseCloseButton(bool use)
{
    if (use && !closeButton) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        closeButton = new QToolButton(this);
        closeButton->setObjectName("CloseButton");
        closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
        closeButton->setToolTip("Close window");
        closeButton->setAutoRaise(true);
        connect(closeButton, &QToolButton::clicked, this, &OrielListView::SlotClose);
        // The button sits above the vertical scroll bar, a square of its width.
        addScrollBarWidget(closeButton, Qt::AlignTop);
        if (frame)
            connect(frame, SIGNAL(SignalStructureModified()), this, SLOT(SlotUpdateCloseButton()));
        SlotUpdateCloseButton();
        return;
    }
    SetShowCloseButton(use);
}

void OrielListView::SetShowCloseButton(bool show)
{
    if (closeButton)
        closeButton->setVisible(show);
}

void OrielListView::SlotUpdateCloseButton()
{
    SetShowCloseButton(!frame || frame->CanCloseWidget(this));
}
