// The debugger's application kernel: the one coordinator from the start of main to its end.
// It holds the command-line settings, the targets of the opened model or connection with
// their engines and GUI facades, the simulator the debugger started, and the session
// bookkeeping; it relays messages to the main windows and turns shutdown notifications into
// an orderly close. Everything here runs on the GUI thread.
#pragma once

#include "ZumoTools/Vistrel/GUI/core/getopt.h"
#include "framework/records/zumo_types.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class DebugEngine;
class DebugEngineInterface;
class LaunchApplication;
class OrielFrame;
class QWidget;
class TargetInfo;
class TargetList;
struct cfg_block;

// The engines of the targets that execute software, and whether multi-processor stepping is
// active for them.
class DebugEngineListExecutingSoftware : public QObject
{
    Q_OBJECT
public:
    DebugEngineListExecutingSoftware() : QObject(nullptr) {}
    QList<DebugEngine*> engines; // not owned, in creation order
    bool mpStepping = false;
};

// The file of --stdout-to-file: opened while the command line is parsed, so that a file that
// cannot be opened is an error before the run; emptied at the first output.
class ApplicationOutputFile
{
public:
    ~ApplicationOutputFile();
    // false (nothing changes, errno says why) when the file cannot be opened for writing.
    bool Open(const std::string& path);
    bool IsOpen() const { return file != nullptr; }
    // Any thread; the first write truncates the file. The first write that fails (a full disk,
    // a size limit) is reported on standard error, naming the file and the reason.
    void Write(const std::string& text);
    // Some output did not reach the file.
    bool Failed() const { return failed.load(); }

private:
    std::FILE* file = nullptr;
    std::string path;
    std::once_flag truncated;
    std::mutex writing;
    std::atomic<bool> failed{false};
};

class OrielKernel : public QObject
{
    Q_OBJECT
public:
    // Creates the kernel and parses the command line: false to stop (status 1), and false at
    // once when a kernel exists.
    static bool Create(int argc, char** argv, bool standalone);
    static bool Destroy();
    explicit OrielKernel(bool standalone);
    ~OrielKernel() override;

    // Command line.
    bool ParseCommandLine(int argc, char** argv);
    // The debugger's option list: the shared options it uses, then its own table.
    static QoGetOptOptionList OptionList();
    void PrintUsage(bool versionOnly, const char* programName, bool showHidden);
    static void RegisterVerboseClasses(bool showHidden);
    // true when written to standard output or the output file.
    bool WriteApplicationOutput(const std::string& text);

private:
    // The command line's parts: one option (command_line_options.cpp), false when the command
    // line ends there; the words after the options and what the model file named is
    // (command_line_words.cpp), false when it does not exist.
    bool TakeOption(int code, const char* arg, const std::string& program);
    bool ConnectFromEnvironment();
    void TakeWords(int argc, char** argv);
    bool ClassifyModelFile();

public:

    // Engines and their interfaces.
    void AddDebugEngineInterface(QObject* engineInterface);
    bool CreateDebugEngine(const std::string& instanceName, DebugEngine*& engine,
                           DebugEngineInterface*& engineInterface);
    DebugEngineInterface* FindDebugEngineInterface(const std::string& instanceName) const;
    unsigned ConnectedTargetCount() const;
    // The part of an instance name before its last "." (the whole name without one).
    static std::string ParentPath(const std::string& instanceName);
    // Another software-executing target under the same parent path as instanceName.
    static bool IsSiblingCore(const TargetInfo* target, const std::string& instanceName);
    bool HasSiblingCores(const std::string& instanceName) const;
    // Gives the application's debug information to every sibling core of engine's target
    // (creating their engines), sets the pc to the entry unless keepPC, and records the file as
    // the sibling targets' loaded application. Stops at the first sibling that fails; false
    // then, and when there is no sibling.
    bool LoadApplicationOnSiblingCores(DebugEngine* engine, const QString& file, bool keepPC);
    void CloseEngineWindows(DebugEngine* engine);
    void CloseDebugEngine(DebugEngine* engine);
    int CloseAllTargets();
    void CloseDebugEngineInterface(DebugEngineInterface* engineInterface);

    // Multi-processor stepping.
    bool IsMPSteppingActive() const;
    void SetMPSteppingActive(bool on);
    const QList<DebugEngine*>& GetExecutingSoftwareEngines() const;
    void ClockAllCores();
    void ClockForegroundCoreOnly(DebugEngine* engine);

    // Session bookkeeping.
    void SetSessionFile(const QString& path);
    QString DefaultSessionFileName(DebugEngineInterface* engineInterface, bool withDirectory) const;
    const QString& ModelStateFileName(const QString& sessionFileName);
    void SetModelStateFile(const QString& path);
    bool IsSessionSaveNeeded() const;
    static int ReportSessionParseError(void* context, const char* text);

    // Messages.
    void CriticalMessage(const QString& severity, const QString& messageId,
                         const QString& messageFormat, const QString& messageParam);
    void LogMessage(const QString& text);

    // Version texts.
    static QString VersionNumberText();
    static QString VersionText();
    static QString LegalNoticeText();

    // Opening sessions, models, connections and simulators.
    DebugEngineInterface* OpenModel(const QString& nameOrConnection, bool connectionMode,
                                    const QString& target, OrielFrame* window, bool onlySelected);
    int OpenModelFromUser(bool connection, const QString& path, const QString& instance,
                          OrielFrame* window);
    DebugEngineInterface* OpenModelLibrary(const QString& nameOrConnection, const QString& target,
                                           OrielFrame* window, bool onlySelected);
    TargetList* CreateTargetList(const QString& file, QWidget* parent);
    void PrepareTargets(TargetList* list, const QString& target);
    DebugEngineInterface* ConnectToTargets(bool onlySelected, OrielFrame* window);
    void ConnectSelectedTargets(OrielFrame* window);
    int StartCorvaneSystem(const QString& executable, DebugEngineInterface** out, QWidget* parent);
    int StartAndConnect(const QString& program, QStringList arguments, DebugEngineInterface** out);
    DebugEngineInterface* StartRemoteApplication(const QString& program, const QStringList& arguments);
    // The id of the simulation the started simulator serves, 0 when none turns up.
    uint32_t FindNewConnection();
    // Whether a simulation's description names that process id in its "pid = N," field.
    static bool DescriptionNamesPid(const QString& description, qint64 pid);
    // Asks the batch model runner for the model's parameters and appends "-C NAME=VALUE" for
    // those the user changed (or the configuration file names); false after a message.
    bool QueryModelParameters(const QString& model, bool is64Bit, QStringList& arguments, QWidget* parent);
    int RunToolAndPrint(const QStringList& arguments);
    QString FirstApplicationFile() const;
    // Reads --config-file into a map, and applies it to list when one is given (which may throw
    // std::runtime_error).
    std::map<std::string, std::string> ReadConfigFile(TargetList* list);
    int StartModelInRunner(const QString& model, DebugEngineInterface** out, QWidget* parent);
    int StartSystemC(const QString& executable, QWidget* parent);
    bool OpenSession(const QString& path, bool fromCommandLine, OrielFrame* window);
    bool SaveSession(const QString& path, OrielFrame* window);
    bool WriteSessionText(QString& text);
    bool LoadSessionBlocks(const cfg_block* top, QString& error, bool fromCommandLine, OrielFrame* window);
    // windowIsItsOwn: the window is the one the session wrote for this core; else it shows the
    // core only when the core must be opened anew. Without setBreakpoints the target's
    // breakpoints and the block's own entries are left alone (a session about to be refused).
    DebugEngineInterface* LoadSessionTarget(const cfg_block* block, DebugEngineInterface* offered,
                                            bool fromCommandLine, OrielFrame* window, bool windowIsItsOwn = true,
                                            bool setBreakpoints = true);
    bool LoadSessionLibrary(const cfg_block* block, OrielFrame* window);
    // Prints the running simulations (--list-connections); false: the command line ends here.
    bool ListConnections();
    // The running simulations as the client broker lists them; throws std::runtime_error.
    std::vector<rezoza::ZumoSimulationInfo_t> GetSimulationInfos();
    // The name the simulation this debugger started is listed under; empty when none runs
    // connected.
    QString StartedSimulationName();

    // Engines by instance name (the empty name is the top-level component).
    std::map<std::string, DebugEngine*> debugEngines;
    QList<DebugEngineInterface*> debugEngineInterfaces;
    DebugEngineListExecutingSoftware* executingSoftware;
    TargetList* targetList = nullptr;
    LaunchApplication* remoteApplication = nullptr;
    // Set while a session of the simulation this debugger started closes the targets it
    // replaces: the simulation stays for the session's targets.
    bool keepStartedSimulation = false;
    bool closingAll = false;
    bool destroying = false;
    // Set by the GUI run just before its main event loop. A signal's close that comes before,
    // or while a nested loop (a modal dialog, a menu) runs, ends those loops and waits for the
    // main loop: the code that ran them still holds the windows the close would delete.
    bool mainLoopStarted = false;
    // A batch run's end was asked for because every core was stopped and idle.
    bool stopEndedRun = false;
    bool standalone;
    bool guiMode = true;
    // Breakpoints and applications of opened sessions that could not be set or loaded (each
    // reported); a batch run with any ends with status 1.
    int sessionLosses = 0;
    // Steps of a batch run that a target refused (each reported): the run ends with status 1.
    int refusedSteps = 0;
    bool pellanEdition = false;
    QString sessionFile;
    QString sessionDirectory;
    bool sessionModified = false;
    bool saveModelState = false;
    QString modelStateFile;
    bool connect = false;
    uint32_t simulationId = 0xFFFFFFFFu;
    bool configFileGiven = false;
    std::string configFile;
    std::string commandLine;
    QString debugCorvaneExecutable;
    QString debugSystemC;
    QString modelFile;
    QString runnerModelFile;
    QString instanceName;
    QString projectFile;
    std::vector<std::pair<std::string, std::string>> applications;
    std::map<std::string, std::string> parameters;
    QString connectionSpec;
    QString layoutFile;
    bool stdoutToFile = false;
    QString stdoutFile;
    bool stdoutToStdout = false;
    bool listInstances = false;
    bool listParams = false;
    bool listConnections = false;
    std::string enableVerboseClasses;
    bool ownConsole = false;
    bool keepConsole = false;
    bool combinedParametersBuilt = false;
    ApplicationOutputFile applicationOutput;

public slots:
    void SlotRemoveDebugEngineInterface(QObject* pDebugEngineInterface);
    void SlotStatusBarMessage(const QString& message);
    void SlotStatusBarMessage(const QString& message, int ms);
    void SlotStatusBarClear();
    void SetSessionModified(bool modified);
    void PrepareToDestroy();
    void SlotExit();
    void SlotExitAfterTimeout();
    void SlotMPSteppingConfigurationChanged();
    void SlotReadFromRemoteApplicationStdout(const QString& output);
    void SlotReadFromRemoteApplicationStderr(const QString& output);
    void SlotRemoteApplicationCompleted(bool normalExit);

signals:
    void SignalDestroying();
    void Log(const QString&);
    void SignalStatusBarMessage(const QString& message);
    void SignalStatusBarMessage(const QString& message, int ms);
    void SignalStatusBarClear();
    void SignalCoresChanged();
    void SignalMPSteppingConfigurationChanged();
    void SignalCriticalMessage(const QString& severity, const QString& messageId,
                               const QString& messageFormat, const QString& messageParam);
    void SignalConfigureParameters(TargetList* pTargetList, bool* bCanceled);
    void SignalSelectTargets(TargetList* pTargetList);
    void SignalSimShutDown();

protected:
    void customEvent(QEvent* event) override;

private:
    void EndBatchRunWhenNoTargets();
    void WaitForRemoteApplication();
    bool InNestedLoop() const;
    void EndNestedLoops();
    void CloseFromMainLoop();
    // The dialogs and menus already asked to end, each asked once.
    QList<QPointer<QWidget>> endedLoopWidgets;
    // While a close waits for the main loop: the event dispatcher's call before each wait.
    QMetaObject::Connection closeWhenLoopWaits;
};

// The current kernel, null before Create and after Destroy.
extern OrielKernel* theOrielKernel;
