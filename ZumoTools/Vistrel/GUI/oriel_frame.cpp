#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include "GUI/utils/application_ext.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QStatusBar>

namespace {
const char* const kNoViews = "DO_NOT_SETUP_VIEWS";
}

OrielFrame::OrielFrame(const char* name, QWidget* parent, void*, int)
    : QoWfwMainWindow(parent, "OrielFrame"), setUpViews(!name || QString(name) != kNoViews)
{
    QString n = name ? QString::fromLocal8Bit(name) : QString();
    if (setUpViews && !n.isEmpty())
        layoutFile = n;
    setAttribute(Qt::WA_DeleteOnClose);
    if (const char* const* icon = GetApplicationIcon())
        setWindowIcon(QIcon(QPixmap(icon)));
    resize(800, 600);
    statusBar();
    UpdateCaption();
    if (OrielKernel* k = theOrielKernel) {
        connect(k, SIGNAL(SignalStatusBarMessage(const QString&)), this,
                SLOT(SlotStatusBarMessage(const QString&)));
        connect(k, SIGNAL(SignalStatusBarMessage(const QString&, int)), this,
                SLOT(SlotStatusBarMessage(const QString&, int)));
        connect(k, SIGNAL(SignalStatusBarClear()), this, SLOT(SlotStatusBarClear()));
        connect(k, SIGNAL(SignalCriticalMessage(const QString&, const QString&, const QString&, const QString&)),
                this, SLOT(SlotCriticalMessage(const QString&, const QString&, const QString&, const QString&)));
        connect(k, SIGNAL(SignalConfigureParameters(TargetList*, bool*)), this,
                SLOT(SlotConfigureParameters(TargetList*, bool*)));
        connect(k, SIGNAL(SignalSelectTargets(TargetList*)), this, SLOT(SlotSelectTargets(TargetList*)));
        connect(k, SIGNAL(SignalCoresChanged()), this, SLOT(SlotCoresChanged()));
        connect(k, SIGNAL(SignalMPSteppingConfigurationChanged()), this,
                SLOT(SlotMPSteppingConfigurationChanged()));
    }
    CreateActions();
    CreateMenus();
    ConnectActions();
    CreateMenuBarTools();
    SlotUpdateActions();
    SetCurrentLayoutFile(setUpViews ? layoutFile : QString(kNoViews));
    RestoreLayout(false);
}

OrielFrame::~OrielFrame() = default;

QList<OrielFrame*> OrielFrame::Frames()
{
    QList<OrielFrame*> frames;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<OrielFrame*>(w))
            frames.append(f);
    return frames;
}

DebugEngineInterface* OrielFrame::GetDebugEngineInterface() const
{
    return engineInterface.data();
}

void OrielFrame::SetDebugEngineInterface(DebugEngineInterface* i)
{
    engineInterface = i;
    UpdateCaption();
}

void OrielFrame::DetachTarget()
{
    DebugEngineInterface* i = engineInterface.data();
    engineInterface = nullptr;
    if (i && theOrielKernel)
        theOrielKernel->CloseDebugEngineInterface(i);
    UpdateCaption();
}

bool OrielFrame::OpenSession(const QString& file, int)
{
    if (file.isEmpty())
        return false;
    SlotStatusBarMessage("Loading session '" + file + "'");
    if (theOrielKernel)
        theOrielKernel->OpenSession(file, true, this);
    SlotStatusBarMessage("Ready");
    return true;
}

void OrielFrame::UpdateCaption()
{
    QString caption = "Vistrel";
    if (DebugEngineInterface* i = engineInterface.data())
        if (DebugEngine* e = i->Engine())
            caption += " - " + QString::fromStdString(e->targetName);
    setWindowTitle(caption);
}

OrielFrame* OrielFrame::GetActiveFrame()
{
    return qobject_cast<OrielFrame*>(QApplication::activeWindow());
}

OrielFrame* OrielFrame::FindFrameForInterface(DebugEngineInterface* i)
{
    if (!i || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    for (OrielFrame* f : Frames())
        if (f->engineInterface == i)
            return f;
    return nullptr;
}

void OrielFrame::CloseOtherFrames(QWidget* keep)
{
    for (OrielFrame* f : Frames())
        if (f != keep)
            f->close();
}

void OrielFrame::SlotFileLoadAppCode() {}

void OrielFrame::SlotStatusBarMessage(const QString& message)
{
    statusBar()->showMessage(message);
}

void OrielFrame::SlotStatusBarMessage(const QString& message, int ms)
{
    statusBar()->showMessage(message, ms);
}

void OrielFrame::SlotStatusBarClear()
{
    statusBar()->clearMessage();
}

void OrielFrame::SlotCriticalMessage(const QString& severity, const QString& messageId,
                                     const QString& messageFormat, const QString& messageParam)
{
    QString text = messageFormat;
    text.replace("%s", messageParam);
    statusBar()->showMessage(severity + " (" + messageId + ") " + text);
}

void OrielFrame::SlotSelectTargets(TargetList*) {}

void OrielFrame::SlotCoresChanged() {}

void OrielFrame::SlotMPSteppingConfigurationChanged() {}

void OrielFrame::closeEvent(QCloseEvent* event)
{
    emit SignalWindowClosing(this);
    QoWfwMainWindow::closeEvent(event);
}
