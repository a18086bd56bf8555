// The debugger's main window: a main window of the window framework bound to at most one
// target's engine interface, with the File, Control and Debug commands, the main tool bar with
// its step count, the counters and run indicator in the status bar, and the enabling of every
// command by the target's state. Its views are kept in layout files.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/utils/best_signal_receiver.h"

#include <QActionGroup>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QPointer>
#include <QStyle>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>

class Breakpoint;
class BreakpointManagerDialog;
class HTMLViewer;
class SrcFileManagerDlg;
class ConnectionDialog;
class DebugEngine;
class LogProxy;
class StdIOProxy;
class DebugEngineInterface;
class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QTimer;
class QToolBar;
class RunStatusIndicator;
struct SrcFileInfo;
class TargetList;

using QoU32 = uint32_t;
using QoU64 = uint64_t;

// The count of an "n" step: a number of the kernel's syntax that is at least 1 and fits in 64
// bits, nothing else after it. Otherwise 0, and *badStart / *badLength name the characters to
// select (the left-over text, or the whole text for a count that is no count).
uint64_t ParseStepCount(const QString& text, int* badStart, int* badLength);
// 1234567 as "1 234 567"; negative values keep their sign.
QString FormatCounter(int64_t value);
// The extended tool, environment and model information of the system information box.
QString SystemInformationText(DebugEngineInterface* engineInterface);
// The colour of a target for the byte sum of its instance name.
QColor TargetColorForName(const char* name);

class OrielFrame : public QoWfwMainWindow
{
    Q_OBJECT
public:
    // name "DO_NOT_SETUP_VIEWS": no default views; another non-empty name: the layout file to
    // load; empty: the stored layout.
    explicit OrielFrame(const char* name = nullptr, QWidget* parent = nullptr,
                        void* reserved = nullptr, int flag = 1);
    ~OrielFrame() override;

    DebugEngineInterface* GetDebugEngineInterface() const;
    // Detaches the shown target and has the kernel close it.
    void DetachTarget();
    void ReleaseTarget() { DetachTarget(); }
    // false only for an empty name.
    bool OpenSession(const QString& file, int flag);
    void UpdateCaption() { UpdateTitle(); }
    const QString& LayoutFile() const { return layoutFile; }
    const QColor& TargetColor() const { return targetColor; }
    QLineEdit* StepCountEdit() const { return editNSteps; }
    // Turns the named command on or off the way the frame's own enabling does.
    void SetEnabled(const char* name, bool on) const;
    // Labels Pause/Continue for a target that runs (active: "Pause") or not ("Cont"), the way the
    // frame's own enabling does at each start and stop.
    void ShowPauseCommandAs(bool active);
    ConnectionDialog* GetConnectionDialog() const { return connectionDialog; }
    BreakpointManagerDialog* GetBreakpointManagerDialog() const { return breakpointManagerDialog; }
    SrcFileManagerDlg* GetSrcFileManagerDialog() const { return srcFileManagerDialog; }
    QWidget* GetProfilingViewer() const { return profilingViewer; }
    QWidget* GetHelpViewer() const { return helpViewer; }
    QToolBar* MainToolBar() const { return mainToolBar; }
    // The session question; false when the user cancels.
    bool PromptSaveSession();
    // Opens a session without asking first; false for an empty name.
    bool OpenSessionFile(const QString& file);
    bool LoadApplicationFile(const QString& file, bool debugInfoOnly, bool smp);
    // The step count field's value; 0 (with the bad part selected) when it is no count.
    uint64_t StepCount();

    // Source files (the source views open them; a missing one is located by hand).
    bool OpenSourceFile(const QString& path, SrcFileInfo* info);
    bool OpenDebugFile(SrcFileInfo* info);
    bool LocateSourceFile(SrcFileInfo* info);
    static QString AskForSourceFile(QWidget* parent, const QString& requested, const QString& start);

    static OrielFrame* GetActiveFrame();
    static OrielFrame* ActiveFrame() { return GetActiveFrame(); }
    static OrielFrame* FrameOfWidget(QWidget* widget);
    static OrielFrame* FindFrameForInterface(DebugEngineInterface* engineInterface);
    static void CloseOtherFrames(QWidget* keep);
    static QList<OrielFrame*> Frames();

public slots:
    void SetDebugEngineInterface(DebugEngineInterface* engineInterface);
    void SlotFileOpenSource();
    void SlotOpenDebugFile(SrcFileInfo* info);
    void SlotBrowseForDebugFile(SrcFileInfo* info);
    void SlotDebugBreakPointManager();
    void SlotControlConfigureMPStepping();
    void SlotDebugProfilingManager();
    void SlotDebugViewProfiling();
    void SlotDebugLoadModule();
    void SlotFileManager();
    void SlotFilePreferences();
    void SlotHelpOnline() override;
    void SlotHelpAbout() override;
    void SlotHelpAboutSystem() override;
    void SlotAppLoaded();
    void SlotSimStopped(bool stopped);
    void UpdateIndicators();
    void UpdateTitle();
    void WriteToLog(const QString& text);
    void ChangeIndicatorTimer(int ms);
    void SlotControlInstStepN();
    void SlotControlCycleStepN();
    void SlotControlStepBackEnable(bool on);
    void SlotControlStepBackN();
    void SlotSetCycleCounterVisible(bool visible);
    void SlotUnloadTarget();
    void SlotSetTargetColorFromInstanceName(const char* name);
    void SlotCriticalMessage(const QString& severity, const QString& title,
                             const QString& text, const QString& details);
    void SlotConfigureParameters(TargetList* pTargetList, bool* bCanceled);
    void SlotSelectTargets(TargetList* pTargetList);
    void SlotDebugModelTargets();
    void SlotDebugModelParameters();
    void SlotFileExit();
    void SlotFileLoadAppCode();
    void SlotFileLoadAppCodeOnlyDebug();
    void SlotLoadApplication(bool debugInfoOnly);
    void SlotFileOpen();
    void SlotFileOpenModel();
    void SlotFileConnect();
    void SlotConnect(const QString& connection);
    void SlotFileCloseModel();
    void SlotFileDebugCorvane();
    void SlotFileDebugSysC();
    void SlotFileOpenSession();
    void SlotFileSaveSession();
    void SlotFileSaveSessionAs();
    void SlotDebugSaveState();
    void SlotDebugRestoreState();
    void SlotDebugLogClear();
    void SlotDebugStdIOClear();
    void SlotDebugAllClear();
    void RecentModelMenuActivated(const QString& entry);
    void RecentAppMenuActivated(const QString& entry);
    void RecentSessionMenuActivated(const QString& entry);
    void RecentModelMenuHighlighted(const QString& entry);
    void RecentAppMenuHighlighted(const QString& entry);
    void RecentSessionMenuHighlighted(const QString& entry);
    void SlotAppInput(uint32_t size, uint32_t* count, char* buffer);
    void AdjustElementSizes() override;
    void FixPauseButtonSize();
    void SlotUpdateActions() override;
    void SlotEnableControlCommands(bool enable);
    void SlotSetFormat(int format) { SlotSetFormat(format, true); }
    void SlotSetFormat(int format, bool enable);
    void SlotSetEndian(int endian) { SlotSetEndian(endian, true); }
    void SlotSetEndian(int endian, bool enable);
    void FormatSelected(QAction* action);
    void EndianSelected(QAction* action);
    void SlotStatusBarMessage(const QString& message);
    void SlotStatusBarMessage(const QString& message, int ms);
    void SlotStatusBarClear();
    void SlotCoresChanged();
    void SlotMPSteppingConfigurationChanged();
    // Brings the views to a breakpoint row of the bound engine: the views bid for it, one of the
    // row's window class is opened when none did, and the winner shows it.
    void SlotShowBreakpoint(QoU32 row);
    // A memory window, or a disassembly window, brought to an address through the same
    // broadcast with a breakpoint row that lives only for the call.
    void SlotShowMemory(QoU32 spaceId, QoU64 address, QoU32 size);
    void SlotShowDisassembly(QoU64 address);

signals:
    void SignalDebugEngineInterfaceChanged(DebugEngineInterface*);
    void SignalTargetColorChanged(const QColor&);
    void SignalFormatSelected(int);
    void SignalEndianSelected(int);
    void SignalWindowClosing(QWidget*);
    // Emitted in an offer round and then an action round with one record (its round field).
    void SignalShowBreakpoint(BestSignalReceiver&, QoU32);
    // A clicked instruction row asks the source windows to mark its line; a clicked source line
    // asks the disassembly and source windows to mark its instructions.
    void SignalMarkSourceLinesForExtendedAddress(QoU64);
    void SignalMarkInstructionsForSourceLine(const QString&, QoU32);

protected:
    void CreateActions();
    void CreateContextActions();
    void ConnectToolActions();
    void CreateToolBars() override;
    void CreateMenus() override;
    void ConnectActions() override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void SetupDefaultLayout() override;

private:
    QAction* Action(const char* name) const;
    QActionGroup* Group(const char* name) const;
    void SetVisible(const char* name, bool on) const;
    // ShowPauseCommandAs() for the Pause/Continue command already at hand.
    void ShowPauseAs(QAction* pause, bool active);
    // SlotEnableControlCommands; cyclesByCount: called by the whole enabling, whose cycle steps
    // follow only whether the cycle count is valid, so they are left so rather than set twice.
    void EnableControlCommands(bool enable, bool cyclesByCount);
    void ConnectRunControl(DebugEngineInterface* engineInterface);
    void BuildStatusBar();
    void CreateRecentMenus();
    bool SaveSessionSteps();
    bool SaveSessionAsSteps();
    void LaunchSimulation(bool corvane);
    bool ShowTemporaryBreakpoint(Breakpoint bp);
    // The parameter dialog over the list (at run time over the bound target, whose changed
    // run-time values are then written to it); false when nothing could be shown or written.
    bool ConfigureModelParameters(TargetList* list, bool runTime, bool* cancelled, bool force);

    QPointer<DebugEngineInterface> engineInterface;
    QList<QMetaObject::Connection> engineConnections;
    QString layoutFile;
    bool setUpViews;
    RunStatusIndicator* runStatusIndicator = nullptr;
    QLabel* cycleCountIndicator = nullptr;
    QLabel* instuctionCountIndicator = nullptr;
    QTimer* indicatorUpdateTimer = nullptr;
    int indicatorInterval = 500;
    QColor targetColor{248, 244, 215};
    QToolBar* mainToolBar = nullptr;
    QWidget* spinNStepsBox = nullptr;
    QLineEdit* editNSteps = nullptr;
    ConnectionDialog* connectionDialog = nullptr;
    BreakpointManagerDialog* breakpointManagerDialog = nullptr;
    SrcFileManagerDlg* srcFileManagerDialog = nullptr;
    QPointer<QWidget> profilingViewer; // an HTMLViewer
    QPointer<QWidget> helpViewer;      // an HTMLViewer showing the help page
    LogProxy* logProxy = nullptr;
    StdIOProxy* stdIOProxy = nullptr;
    QAction* recentAppItem = nullptr;
    QPointer<QMenu> menuFile, menuControl, menuDebug;
    // The frame's actions by name: the enabling runs at every start and stop of the target, and a
    // search of the whole widget tree for each name made most of a short step's cost.
    mutable QHash<QByteArray, QPointer<QAction>> actionsByName;
    mutable QHash<QByteArray, QPointer<QActionGroup>> groupsByName;
    // The same by the address of the name asked with, with the name's text to check it against.
    mutable QHash<const char*, std::pair<QByteArray, QPointer<QAction>>> actionsByAddress;
    mutable QHash<const char*, std::pair<QByteArray, QPointer<QActionGroup>>> groupsByAddress;
    // The Pause/Cont button's icons, made once per style rather than read at every start and stop.
    QPointer<QStyle> pauseIconStyle;
    QIcon pauseIcon, continueIcon;
};
