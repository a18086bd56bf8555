#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/source_frame.h"

#include "GUI/utils/application_ext.h"
#include "GUI/utils/busy_state.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/appli_input_dialog.h"
#include "ZumoTools/Vistrel/GUI/connection_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/other_settings.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/select_targets_dialog.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/GUI/memory_window.h"
#include "ZumoTools/Vistrel/GUI/output_window.h"
#include "ZumoTools/Vistrel/GUI/register_view.h"
#include "ZumoTools/Vistrel/GUI/variables_window.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager_dialog.h"
#include "GUI/utils/html_viewer.h"
#include "ZumoTools/Vistrel/GUI/call_stack_window.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager_dialog.h"
#include "ZumoTools/Vistrel/GUI/pipeline_list_view.h"
#include "ZumoTools/Vistrel/GUI/pipeline_table.h"
#include "ZumoTools/Vistrel/GUI/thread_window.h"
#include "ZumoTools/Vistrel/GUI/run_status_indicator.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {
const char* const kNoViews = "DO_NOT_SETUP_VIEWS";
const QColor kDefaultTargetColor(248, 244, 215);

// A factory joins the registry unless one of its type is there already (a test's or a plug-in's):
// then nobody would own it, so it goes at once.
void AddFactory(QoWfwFactory* factory)
{
    if (QoWfwFactory::FindFactory(factory->GetTypeName()) != factory)
        delete factory;
}
// Paints the frame's window at most once per screen refresh. A held step key stops the target
// far more often than the screen can show: each stop would repaint the tool bar, the status bar
// and the views once for the start and once for the stop. A paint asked for within a frame of
// the last one waits for that frame's end and then shows everything that changed meanwhile, so
// the user sees the last stop one frame late at most; one after a quiet moment goes out at once.
class PaintPacer : public QObject
{
public:
    static constexpr int kFrameMs = 16;

    explicit PaintPacer(QWidget* window) : QObject(window), window(window)
    {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, &PaintPacer::PaintNow);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o != window || e->type() != QEvent::UpdateRequest || passing)
            return false;
        if (!lastPaint.isValid() || lastPaint.elapsed() >= kFrameMs) {
            timer.stop();
            lastPaint.start();
            return false;
        }
        // The window's backing store still counts its request as sent: nothing is lost while
        // the request waits, and no second one is posted before the timer sends this one.
        if (!timer.isActive())
            timer.start(int(std::max<qint64>(1, kFrameMs - lastPaint.elapsed())));
        return true;
    }

private:
    void PaintNow()
    {
        lastPaint.start();
        QEvent request(QEvent::UpdateRequest);
        passing = true;
        QCoreApplication::sendEvent(window, &request);
        passing = false;
    }

    QWidget* const window;
    QTimer timer;
    QElapsedTimer lastPaint;
    bool passing = false;
};
} // namespace

QString FormatCounter(int64_t value)
{
    const bool negative = value < 0;
    // The magnitude of the most negative value does not fit a signed number.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    QString digits = QString::number(magnitude);
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, ' ');
    return negative ? "-" + digits : digits;
}

QColor TargetColorForName(const char* name)
{
    static const QColor table[16] = {
        {240, 208, 208}, {240, 240, 208}, {240, 208, 240}, {208, 255, 208}, {208, 240, 240}, {148, 148, 180},
        {240, 208, 176}, {240, 176, 208}, {180, 228, 180}, {176, 240, 208}, {208, 176, 240}, {176, 208, 240},
        {208, 176, 176}, {148, 180, 148}, {148, 148, 212}, {148, 148, 148}};
    if (!name || !*name)
        return kDefaultTargetColor;
    int sum = 0;
    for (const char* c = name; *c; ++c)
        sum += static_cast<signed char>(*c);
    return table[sum & 15];
}

OrielFrame::OrielFrame(const char* name, QWidget* parent, void*, int)
    : QoWfwMainWindow(parent, "OrielFrame"), setUpViews(!name || QString(name) != kNoViews)
{
    if (!theOrielKernel || !theOrielKernel->guiMode)
        qWarning("ASSERT: \"theOrielKernel && theOrielKernel->guiMode\" in OrielFrame::OrielFrame");
    QString n = name ? QString::fromLocal8Bit(name) : QString();
    if (setUpViews && !n.isEmpty())
        layoutFile = n;
    setAttribute(Qt::WA_DeleteOnClose);
    if (const char* const* icon = GetApplicationIcon())
        setWindowIcon(QIcon(QPixmap(icon)));
    UpdateTitle();
    resize(800, 600);
    // The first frame makes the views' factories, in the order of the New View menu; they
    // live as long as the application object.
    if (!QoWfwFactory::FindFactory("ThreadWindow")) {
        AddFactory(new ThreadWindowFactory);
        AddFactory(new SourceWindowFactory);
        AddFactory(new DisassemblyWindowFactory);
        AddFactory(new RegisterWindowFactory);
        AddFactory(new WatchViewFactory);
        AddFactory(new LocalVariablesWindowFactory);
        AddFactory(new GlobalVariablesWindowFactory);
        AddFactory(new CallStackWindowFactory);
        QoWfwFactory::AddSeparator();
        AddFactory(new MemoryWindowFactory);
        AddFactory(new OutputWindowFactory);
        QoWfwFactory::AddSeparator();
        AddFactory(new PipelineListViewFactory);
        AddFactory(new PipelineTableFactory);
        qAddPostRoutine(QoWfwFactory::DestroyAll);
    }
    logProxy = new LogProxy(this, "LogProxy");
    stdIOProxy = new StdIOProxy(this, "StdIOProxy");
    breakpointManagerDialog = new BreakpointManagerDialog(this, "BreakpointManagerDialog");
    srcFileManagerDialog = new SrcFileManagerDlg(this, this, "srcFileManagerDlg");
    CreateActions();
    CreateToolBars();
    CreateMenus();
    ConnectActions();
    CreateMenuBarTools();
    if (QAction* a = Action("actionWindowNewMain"))
        a->setVisible(false);
    BuildStatusBar();
    SlotUpdateActions();
    SetCurrentLayoutFile(setUpViews ? layoutFile : QString(kNoViews));
    RestoreLayout(false);
    indicatorUpdateTimer = new QTimer(this);
    indicatorUpdateTimer->setObjectName("indicatorUpdateTimer");
    connect(indicatorUpdateTimer, &QTimer::timeout, this, &OrielFrame::UpdateIndicators);
    connectionDialog = new ConnectionDialog(this, "ConnectionDialog");
    connect(connectionDialog, &ConnectionDialog::SignalConnect, this, &OrielFrame::SlotConnect);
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
    if (GlobalBusyState* busy = GlobalBusyState::Instance())
        connect(busy, &GlobalBusyState::SignalStateChanged, this, &OrielFrame::SlotUpdateActions);
    new PaintPacer(this);
}

OrielFrame::~OrielFrame()
{
    if (indicatorUpdateTimer)
        indicatorUpdateTimer->stop();
}

void OrielFrame::BuildStatusBar()
{
    cycleCountIndicator = new QLabel(this);
    cycleCountIndicator->setObjectName("cycleCountIndicator");
    cycleCountIndicator->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    cycleCountIndicator->setToolTip("Cycle count");
    instuctionCountIndicator = new QLabel(this);
    instuctionCountIndicator->setObjectName("instuctionCountIndicator");
    instuctionCountIndicator->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    instuctionCountIndicator->setToolTip("Instruction count");
    runStatusIndicator = new RunStatusIndicator(this);
    statusBar()->addPermanentWidget(cycleCountIndicator);
    statusBar()->addPermanentWidget(instuctionCountIndicator);
    statusBar()->addPermanentWidget(runStatusIndicator);
    AdjustElementSizes();
    UpdateIndicators();
}

void OrielFrame::AdjustElementSizes()
{
    if (!cycleCountIndicator)
        return;
    const int width = fontMetrics().horizontalAdvance("C: 99 999 999 999 999 999 999") +
                      2 * cycleCountIndicator->frameWidth() + 6;
    // Fixed in both directions, as tall as the bar's row: a new count repaints the label alone
    // instead of laying out the status bar and then the whole window with its docks.
    const QString text = cycleCountIndicator->text();
    if (text.isEmpty())
        cycleCountIndicator->setText("C:");
    int height = cycleCountIndicator->sizeHint().height();
    cycleCountIndicator->setText(text);
    if (runStatusIndicator)
        height = std::max(height, runStatusIndicator->sizeHint().height());
    for (QSizeGrip* grip : statusBar()->findChildren<QSizeGrip*>())
        height = std::max(height, grip->sizeHint().height());
    for (QLabel* counter : {cycleCountIndicator, instuctionCountIndicator})
        counter->setFixedSize(width, height);
}

void OrielFrame::changeEvent(QEvent* event)
{
    QoWfwMainWindow::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        AdjustElementSizes();
        // Once every widget of the window has the new font or style, the button's among them.
        QTimer::singleShot(0, this, &OrielFrame::FixPauseButtonSize);
    }
}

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

void OrielFrame::ConnectRunControl(DebugEngineInterface* i)
{
    auto link = [this, i](const char* name, auto&& call) {
        if (QAction* a = Action(name))
            engineConnections << connect(a, &QAction::triggered, i, [i, call] {
                if (DebugEngine* e = i->Engine())
                    call(e, i);
            });
    };
    link("actionControlHardReset", [](DebugEngine* e, DebugEngineInterface*) { e->HardReset(); });
    link("actionControlReset", [](DebugEngine* e, DebugEngineInterface*) { e->Reset(); });
    link("actionControlGotoMain", [](DebugEngine* e, DebugEngineInterface*) { e->GotoMain(); });
    link("actionControlRun", [](DebugEngine*, DebugEngineInterface* v) { v->Run(); });
    link("actionControlPauseContinue", [](DebugEngine* e, DebugEngineInterface*) {
        if (e->highlevelSimIsRunning || e->simIsRunning)
            e->Pause();
        else
            e->Continue();
    });
    link("actionControlStop", [](DebugEngine* e, DebugEngineInterface*) { e->Stop(); });
    link("actionControlSourceStepOver", [](DebugEngine* e, DebugEngineInterface* v) { e->SourceStepOver(v); });
    link("actionControlSourceStep", [](DebugEngine* e, DebugEngineInterface* v) { e->SourceStep(v); });
    link("actionControlSourceStepOut", [](DebugEngine* e, DebugEngineInterface* v) { e->SourceStepOut(v); });
    link("actionControlInstStepOver", [](DebugEngine* e, DebugEngineInterface* v) { e->InstStepOver(v); });
    link("actionControlInstStep", [](DebugEngine* e, DebugEngineInterface*) { e->InstStep(); });
    link("actionControlInstStepOut", [](DebugEngine* e, DebugEngineInterface* v) { e->InstStepOut(v); });
    link("actionControlCycleStep", [](DebugEngine* e, DebugEngineInterface*) { e->CycleStep(); });
    link("actionControlStep", [](DebugEngine* e, DebugEngineInterface*) { e->StepBack(); });
}

void OrielFrame::SetDebugEngineInterface(DebugEngineInterface* i)
{
    if (i == engineInterface.data())
        return;
    if (i && engineInterface)
        qWarning("ASSERT: \"!(debugEngineInterface && engineInterface)\" in OrielFrame::SetDebugEngineInterface");
    if (indicatorUpdateTimer)
        indicatorUpdateTimer->stop();
    for (const QMetaObject::Connection& c : engineConnections)
        disconnect(c);
    engineConnections.clear();
    if (engineInterface)
        disconnect(engineInterface.data(), nullptr, this, nullptr);
    engineInterface = i;
    if (i) {
        engineConnections << connect(i, &DebugEngineInterface::SignalShowBreakpoint, this,
                                     &OrielFrame::SlotShowBreakpoint)
                          << connect(i, &DebugEngineInterface::SignalAppLoaded, this, &OrielFrame::SlotAppLoaded)
                          << connect(i, &DebugEngineInterface::SignalSimStopped, this, &OrielFrame::SlotSimStopped)
                          << connect(i, &DebugEngineInterface::SignalUnloadTarget, this,
                                     &OrielFrame::SlotUnloadTarget)
                          << connect(i, &DebugEngineInterface::SignalAppInput, this, &OrielFrame::SlotAppInput)
                          << connect(i, &DebugEngineInterface::SignalLoadApplication, this,
                                     &OrielFrame::SlotLoadApplication)
                          << connect(i, &DebugEngineInterface::SignalRefreshViews, breakpointManagerDialog,
                                     &BreakpointManagerDialog::SlotUpdate);
        ConnectRunControl(i);
    }
    SlotUpdateActions();
    logProxy->SetDebugEngine(i);
    breakpointManagerDialog->SetDebugEngine(i);
    srcFileManagerDialog->SetDebugEngine(i);
    delete profilingViewer.data();
    runStatusIndicator->SetDebugEngineInterface(i);
    UpdateIndicators();
    const bool blocked = signalsBlocked();
    blockSignals(false);
    emit SignalDebugEngineInterfaceChanged(i);
    blockSignals(blocked);
    DebugEngine* e = i ? i->Engine() : nullptr;
    const QString engineName = e ? e->instanceName : QString();
    if (!engineName.isEmpty()) {
        const int dot = engineName.indexOf('.');
        if (dot >= 0)
            SlotSetTargetColorFromInstanceName(engineName.mid(dot + 1).toLatin1().constData());
        UpdateTitle();
        return;
    }
    targetColor = kDefaultTargetColor;
    emit SignalTargetColorChanged(targetColor);
    UpdateTitle();
}

void OrielFrame::DetachTarget()
{
    DebugEngineInterface* i = engineInterface.data();
    if (i) {
        SetDebugEngineInterface(nullptr);
        if (theOrielKernel)
            theOrielKernel->CloseDebugEngineInterface(i);
    }
    UpdateTitle();
}

void OrielFrame::UpdateTitle()
{
    QString caption = "Vistrel - ";
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (!engineInterface) {
        caption += " no model loaded";
    } else if (e) {
        if (e->connected) {
            caption += "  (remote connection: " + e->instanceName + ")";
        } else {
            caption += e->instanceName.isEmpty() ? QString::fromStdString(e->targetName) : e->instanceName;
            if (!e->modelFile.isEmpty())
                caption += "  (" + e->modelFile + ")";
        }
        caption += "  [";
        if (e->applicationLoaded) {
            const QString app = e->applicationFile;
            const QString debug = e->debugInfoFile.isEmpty() ? e->lastLoadedFile : e->debugInfoFile;
            caption += app.isEmpty() ? debug : app;
            if (!app.isEmpty() && app != debug)
                caption += " (" + (debug.isEmpty() ? QString("no debug info") : debug) + ")";
        } else {
            caption += "no application loaded";
        }
        caption += "]";
    }
    setWindowTitle(caption);
}

void OrielFrame::UpdateIndicators()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    QString cycles = "C:", instructions = "I:";
    if (e && e->HasTarget()) {
        // At a stop the engine has read both counters already; while it runs they are read anew.
        bool valid = false;
        const uint64_t c = e->CountAtStop(true, &valid);
        if (valid)
            cycles = "C: " + FormatCounter(int64_t(c));
        const uint64_t n = e->CountAtStop(false, &valid);
        if (valid)
            instructions = "I: " + FormatCounter(int64_t(n));
    }
    cycleCountIndicator->setText(cycles);
    instuctionCountIndicator->setText(instructions);
    runStatusIndicator->update();
}

void OrielFrame::ChangeIndicatorTimer(int ms)
{
    indicatorUpdateTimer->start(ms);
}

void OrielFrame::SlotAppLoaded()
{
    // The results of another application are not this one's.
    delete profilingViewer.data();
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (e && e->HasTarget())
        SlotEnableControlCommands(!(e->highlevelSimIsRunning || e->simIsRunning));
    UpdateIndicators();
    UpdateTitle();
}

void OrielFrame::SlotSimStopped(bool stopped)
{
    if (stopped)
        if (auto* viewer = qobject_cast<HTMLViewer*>(profilingViewer.data()))
            viewer->TriggerReload();
    indicatorUpdateTimer->stop();
    UpdateIndicators();
    if (!stopped)
        indicatorUpdateTimer->start(indicatorInterval);
    SlotEnableControlCommands(stopped);
}

void OrielFrame::SlotSetCycleCounterVisible(bool visible)
{
    cycleCountIndicator->setVisible(visible);
}

void OrielFrame::SlotUnloadTarget()
{
    SetDebugEngineInterface(nullptr);
}

void OrielFrame::SlotSetTargetColorFromInstanceName(const char* name)
{
    targetColor = TargetColorForName(name);
    emit SignalTargetColorChanged(targetColor);
}

OrielFrame* OrielFrame::GetActiveFrame()
{
    if (auto* f = qobject_cast<OrielFrame*>(QApplication::activeWindow()))
        return f;
    const QList<MainWindowExt*>& windows = MainWindowExt::MainWindows();
    return windows.isEmpty() ? nullptr : qobject_cast<OrielFrame*>(windows.first());
}

OrielFrame* OrielFrame::FrameOfWidget(QWidget* widget)
{
    for (QWidget* w = widget ? widget->window() : nullptr; w; w = w->parentWidget())
        if (auto* f = qobject_cast<OrielFrame*>(w))
            return f;
    return nullptr;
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

void OrielFrame::SlotAppInput(uint32_t size, uint32_t* count, char* buffer)
{
    if (!buffer || size == 0)
        return;
    AppliInputDlgUI dialog(this, "AppliInputDlg", true);
    GeometrySettingsSaver saver(&dialog);
    dialog.appOutput->setPlainText(stdIOProxy->Lines().join(QString()));
    dialog.appOutput->moveCursor(QTextCursor::End);
    dialog.appInput->setMaxLength(int(std::min<uint32_t>(size, 32767)));
    if (ExecModalDialog(&dialog) != QDialog::Accepted)
        return;
    std::memset(buffer, 0, size);
    const QString entered = dialog.appInput->text();
    stdIOProxy->Append(entered);
    const QByteArray line = (entered + "\n").toLocal8Bit();
    const uint32_t copied = uint32_t(std::min<qsizetype>(line.size(), size));
    std::memcpy(buffer, line.constData(), copied);
    if (count)
        *count = copied;
}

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

void OrielFrame::SlotCriticalMessage(const QString& severity, const QString& title, const QString& text,
                                     const QString& details)
{
    if (ActiveFrame() != this)
        return;
    show();
    raise();
    int type = MsgBox::Error;
    if (severity == "Warning")
        type = MsgBox::Warning;
    else if (severity == "Info")
        type = MsgBox::Information;
    else if (severity != "Error")
        qWarning("OrielFrame::SlotCriticalMessage(): warning: unknown severity class '%s'", qPrintable(severity));
    QString shown = text;
    shown.replace("%s", details);
    MsgBox::Msg::Exec(type == MsgBox::Warning ? MsgBox::Msg::Warning(qPrintable(title), "%s", qPrintable(shown))
                      : type == MsgBox::Information
                          ? MsgBox::Msg::Information(qPrintable(title), "%s", qPrintable(shown))
                          : MsgBox::Msg::Error(qPrintable(title), "%s", qPrintable(shown)),
                      1, 1, 1, 0, this);
}

void OrielFrame::SlotSelectTargets(TargetList* list)
{
    if (!list || list->cancelled || !vistrel::showTargetDialog || !OtherSettings::GetShowTargetDialogAtStartup())
        return;
    SelectTargetsDlg dialog(list, false, this);
    ExecModalDialog(&dialog);
}

void OrielFrame::SlotDebugModelTargets()
{
    OrielKernel* k = theOrielKernel;
    TargetList* list = k ? k->targetList : nullptr;
    if (!list || list->cancelled)
        return;
    SelectTargetsDlg dialog(list, true, this);
    ExecModalDialog(&dialog);
    if (list->AnySelected() && !list->cancelled)
        k->ConnectSelectedTargets(this);
}

void OrielFrame::SlotCoresChanged()
{
    SlotUpdateActions();
}

void OrielFrame::SlotMPSteppingConfigurationChanged()
{
    SlotUpdateActions();
}

void OrielFrame::SlotFileExit()
{
    if (!PromptSaveSession())
        return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isWindow() && w->isVisible())
            w->close();
}

void OrielFrame::closeEvent(QCloseEvent* event)
{
    QPointer<OrielFrame> alive(this);
    const bool go = PromptSaveSession();
    if (!alive)
        return;
    if (!go) {
        event->ignore();
        return;
    }
    emit SignalWindowClosing(this);
    QoWfwMainWindow::closeEvent(event);
}

void OrielFrame::WriteToLog(const QString& text)
{
    if (logProxy)
        logProxy->Append(text);
}

void OrielFrame::SlotDebugLogClear()
{
    logProxy->Clear();
}

void OrielFrame::SlotDebugStdIOClear()
{
    stdIOProxy->Clear();
}

void OrielFrame::SlotDebugAllClear()
{
    logProxy->ClearSummary();
}

void OrielFrame::SetupDefaultLayout()
{
    QoWfwMainWindow::SetupDefaultLayout();
    for (const char* type : {"OutputWindow", "ThreadWindow"})
        if (QoWfwFactory* factory = QoWfwFactory::FindFactory(type))
            CreateInDock(factory, factory->GetDefaultDock());
}
