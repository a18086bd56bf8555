/*
 * Runs the lifetime of the debugger's one kernel object, from parsing the command line to tearing
 * down engines, targets and the remote application. Engines are created on request by instance
 * name and kept in a map beside the target list. Closing an engine only disconnects its target
 * until none is connected; then all engines and the list go together. Endings asked for by the
 * simulation, a timeout or the console arrive as posted events in customEvent, which removes the
 * simulation callback where there is a target list and closes the targets. Counters keep nested
 * event processing from closing twice, and guiMode selects windows or stdout for messages.
 */
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include "GUI/utils/application_ext.h"
#include "GUI/utils/busy_state.h"
#include "GUI/utils/destruction_guard.h"
#include "GUI/utils/launch_application.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/kernel_events.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

// Set by the constructor and cleared by the destructor when it still points to that object. Create
// refuses to work while it is set.
OrielKernel* theOrielKernel = nullptr;

namespace {
// Keep nested event processing inside the closing operations from re-entering them.
int closeAllCounter = 0;
int shutdownCounter = 0;
int killCounter = 0;

// Diagnostics of the class "Debug", once the classes are registered.
void debugMessage(const char* text)
{
    if (VerboseMessages::IsKnownClass("Debug"))
        VerboseMessages::Message("Debug", "%s", text);
}

// Applies twice in WaitForRemoteApplication: once for a voluntary exit and again after kill(), so
// closing can block for about 10 seconds in all.
const int kRemoteWaitMs = 5000;
const int kRemoteWaitStepMs = 100;
} // namespace

// ---- application output file ------------------------------------------------------------

ApplicationOutputFile::~ApplicationOutputFile()
{
    if (file)
        std::fclose(file);
}

bool ApplicationOutputFile::Open(const std::string& path)
{
    // O_TRUNC is left out on purpose: the old content survives until the first Write, so a run
    // that puts out nothing does not empty the file. O_CLOEXEC keeps the descriptor from programs
    // started by this process.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        // close() may overwrite errno, and the caller should see why fdopen failed.
        const int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    // The former file is given up only now that the new one is open, so a failed Open leaves the
    // object as it was.
    if (file)
        std::fclose(file);
    file = f;
    this->path = path;
    failed = false;
    return true;
}

// Takes a lock, so messages written from several threads do not mix. The first call empties the
// file, and each call flushes, which makes a full disk show up here and not at the closing of the
// file.
void ApplicationOutputFile::Write(const std::string& text)
{
    std::lock_guard<std::mutex> lock(writing);
    // After a failed write the file ends where the output stopped reaching it: nothing more is
    // written into it that would leave a gap in the middle.
    if (!file || failed)
        return;
    int error = 0;
    // The flag lets one call do the truncation; the result comes back through the local variable,
    // since the lambda has no other way to report it. An error here also skips the write below.
    std::call_once(truncated, [this, &error] {
        if (::ftruncate(::fileno(file), 0) != 0 && errno != EINVAL)  // EINVAL: a device or a pipe
            error = errno;
    });
    if (!error && (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0))
        error = errno;
    // As failed makes later calls return early, the message appears once and not for every piece
    // of output.
    if (error) {
        failed = true;
        std::fprintf(stderr, "error: cannot write the application output to '%s': %s\n", path.c_str(),
                     std::strerror(error));
        std::fflush(stderr);
    }
}

// ---- creation and destruction -----------------------------------------------------------

OrielKernel::OrielKernel(bool isStandalone)
    : QObject(nullptr), executingSoftware(new DebugEngineListExecutingSoftware),
      standalone(isStandalone)
{
    setObjectName("theOrielKernel");
    RegisterKernelEventTypes();
    // A second instance is only warned about: it takes over the global pointer, and the first one
    // then leaves that pointer alone when it is destroyed.
    if (theOrielKernel)
        qWarning("OrielKernel::OrielKernel(): warning: only one instance is allowed at a time but "
                 "creating a second instance");
    theOrielKernel = this;
}

// Returns false both when a kernel exists already and when ParseCommandLine says not to go on. In
// the second case nothing is deleted here: the kernel stays reachable through theOrielKernel, and
// Destroy removes it.
bool OrielKernel::Create(int argc, char** argv, bool isStandalone)
{
    if (theOrielKernel)
        return false;
    OrielKernel* kernel = new OrielKernel(isStandalone);
    bool goOn = kernel->ParseCommandLine(argc, argv);
    // Done after the whole command line is parsed, so quiet wins over the verbose and trace
    // switches whatever their order.
    if (vistrel::quiet)
        vistrel::verbose = vistrel::debugVerbose = vistrel::zumoTrace =
            vistrel::zumoDisassemblyTrace = false;
    return goOn;
}

bool OrielKernel::Destroy()
{
    debugMessage("OrielKernel::Destroy(); enter");
    if (!theOrielKernel) {
        debugMessage("OrielKernel::Destroy(); leave (nothign to destroy)");
        return false;
    }
    delete theOrielKernel;
    theOrielKernel = nullptr;
    debugMessage("OrielKernel::Destroy(); leave (theOrielKernel deleted)");
    return true;
}

// The order matters: statistics need living engines, engines go before the target list their
// targetInfo points into, and executingSoftware goes late because CloseDebugEngine still writes to
// it. With destroying set first, no new interface is accepted and no session save is asked for
// during the teardown.
OrielKernel::~OrielKernel()
{
    debugMessage("OrielKernel::~OrielKernel(); enter");
    destroying = true;
    for (DebugEngineInterface* i : debugEngineInterfaces)
        if (DebugEngine* e = i->Engine())
            e->ReportStatistics();
    // Targets still marked connected would keep the engines alive: close them all first.
    if (!debugEngines.empty())
        CloseAllTargets();
    // Handles the interfaces that CloseAllTargets left in the list. The engine's targetInfo is
    // nulled first, so CloseDebugEngine does not reach a target through it.
    while (!debugEngineInterfaces.isEmpty()) {
        DebugEngineInterface* first = debugEngineInterfaces.first();
        if (DebugEngine* e = first->Engine()) {
            e->targetInfo = nullptr;
            CloseDebugEngine(e);
        }
        // Closing the engine may already have destroyed the interface, and
        // SlotRemoveDebugEngineInterface then took it off the list. Without the comparison its
        // successor would be dropped unhandled; without the removal an interface that stays would
        // keep the loop running forever.
        if (!debugEngineInterfaces.isEmpty() && debugEngineInterfaces.first() == first)
            debugEngineInterfaces.removeFirst();
    }
    debugEngineInterfaces.clear();
    for (auto& entry : debugEngines)
        delete entry.second;
    debugEngines.clear();
    delete targetList;
    targetList = nullptr;
    // Receivers find the engines and the target list already gone, but the kernel object,
    // remoteApplication and executingSoftware still there.
    emit SignalDestroying();
    // A console close request clears ownConsole in customEvent, so that way of ending does not
    // stop here for a key.
    if (ownConsole && keepConsole) {
        std::fputs("\nOriel has ended\n", stdout);
        std::fputs("\nPress <ENTER> to continue...", stdout);
        std::fflush(stdout);
        (void)std::getchar();
    }
    delete remoteApplication;
    remoteApplication = nullptr;
    delete executingSoftware;
    executingSoftware = nullptr;
    if (theOrielKernel == this)
        theOrielKernel = nullptr;
    debugMessage("OrielKernel::~OrielKernel(); leave");
}

void OrielKernel::PrepareToDestroy()
{
    // From here on AddDebugEngineInterface ignores new interfaces and IsSessionSaveNeeded answers
    // false, though the kernel itself lives on.
    destroying = true;
}

// ---- engines ----------------------------------------------------------------------------

void OrielKernel::AddDebugEngineInterface(QObject* object)
{
    // The cast gives null for a null object or one of another class; both are ignored without a
    // message.
    auto* i = qobject_cast<DebugEngineInterface*>(object);
    if (!i || destroying)
        return;
    debugEngineInterfaces.append(i);
    // The list holds plain pointers, so it relies on this signal to drop an interface that is
    // deleted elsewhere.
    QObject::connect(i, SIGNAL(destroyed(QObject*)), this,
                     SLOT(SlotRemoveDebugEngineInterface(QObject*)));
}

void OrielKernel::SlotRemoveDebugEngineInterface(QObject* object)
{
    if (!object)
        return;
    // Compares addresses only: destroyed() is emitted from the QObject destructor, when the
    // derived part is gone and qobject_cast would no longer recognise the object.
    for (int k = 0; k < debugEngineInterfaces.size(); ++k)
        if (static_cast<QObject*>(debugEngineInterfaces[k]) == object) {
            debugEngineInterfaces.removeAt(k);
            return;
        }
}

// Gives back the engine already registered under the name or builds one from the target of that
// name. For a registered engine the result is true even if no interface is found, and
// engineInterface is then null. On failure engineInterface is not set, so callers must look at the
// result first. Exceptions from LoadModel pass through after the new engine is deleted.
bool OrielKernel::CreateDebugEngine(const std::string& name, DebugEngine*& engine,
                                    DebugEngineInterface*& engineInterface)
{
    auto found = debugEngines.find(name);
    if (found != debugEngines.end()) {
        engine = found->second;
        engineInterface = FindDebugEngineInterface(name);
        return true;
    }
    if (!targetList)
        return false;
    engine = new DebugEngine(this, name);
    TargetInfo* target = nullptr;
    for (TargetInfo* t : targetList->targets)
        if (t && t->instanceName == name) {
            target = t;
            break;
        }
    if (!target) {
        delete engine;
        engine = nullptr;
        return false;
    }
    try {
        engine->LoadModel(target);
    } catch (...) {
        delete engine;
        engine = nullptr;
        throw;
    }
    if (!engine->targetInfo)
        engine->targetInfo = target; // a target the kernel keeps without a model behind it
    engineInterface = engine->CreateInterface();
    // Registered only after the model has loaded, so a failed load leaves no half-built engine in
    // the map for the next call to find.
    debugEngines[name] = engine;
    // This second list serves stepping and clocking and does not own its engines; CloseDebugEngine
    // takes each one out before deleting it.
    if (target->ExecutesSoftware())
        executingSoftware->engines.append(engine);
    return true;
}

DebugEngineInterface* OrielKernel::FindDebugEngineInterface(const std::string& name) const
{
    const QString n = QString::fromStdString(name);
    for (DebugEngineInterface* i : debugEngineInterfaces)
        if (DebugEngine* e = i->Engine())
            if (e->instanceName == n)
                return i;
    return nullptr;
}

unsigned OrielKernel::ConnectedTargetCount() const
{
    unsigned n = 0;
    if (targetList)
        for (TargetInfo* t : targetList->targets)
            if (t && t->connected)
                ++n;
    return n;
}

// Cuts the last component: "top.cpu0.core1" gives "top.cpu0". A name without a dot is its own
// parent, so "cpu0" and "cpu1" do not count as siblings.
std::string OrielKernel::ParentPath(const std::string& instanceName)
{
    const size_t dot = instanceName.rfind('.');
    return dot == std::string::npos ? instanceName : instanceName.substr(0, dot);
}

bool OrielKernel::IsSiblingCore(const TargetInfo* target, const std::string& instanceName)
{
    return target && target->ExecutesSoftware() && target->instanceName != instanceName
           && ParentPath(target->instanceName) == ParentPath(instanceName);
}

bool OrielKernel::HasSiblingCores(const std::string& name) const
{
    if (!targetList)
        return false;
    for (TargetInfo* t : targetList->targets)
        if (IsSiblingCore(t, name))
            return true;
    return false;
}

// Loads the file on the cores that share the engine's parent path, not on the engine itself,
// creating their engines where needed. The walk stops at the first load that fails, and cores
// loaded before it keep what they have. With no sibling at all the result is false.
bool OrielKernel::LoadApplicationOnSiblingCores(DebugEngine* engine, const QString& file, bool keepPC)
{
    if (!engine || !targetList)
        return false;
    // A copy, because the engine may be deleted while a sibling loads and the name is compared
    // again on every turn.
    const std::string name = engine->instanceName.toStdString();
    bool result = false;
    // By index: the list is the kernel's, and creating an engine may process events.
    for (size_t k = 0; targetList && k < targetList->targets.size(); ++k) {
        TargetInfo* target = targetList->targets[k];
        if (!IsSiblingCore(target, name))
            continue;
        // Also copied for the warning below: the target may no longer exist when an exception
        // arrives there.
        const std::string siblingName = target->instanceName;
        try {
            DebugEngine* sibling = nullptr;
            DebugEngineInterface* siblingInterface = nullptr;
            if (CreateDebugEngine(siblingName, sibling, siblingInterface)) {
                result = sibling->LoadAppDebugInfoAndSetPC(file, keepPC);
                // Loading lets the GUI process events, and a simulation that ended meanwhile
                // took the targets with it.
                if (!targetList || k >= targetList->targets.size() || targetList->targets[k] != target)
                    return false;
                target->SetApplicationFile(file);
                target->loaded = true;
            }
        } catch (const DestructionGuard::DestructionException&) {
            // The model was closed while the core loaded: nothing is left to load on.
            return false;
        } catch (const std::exception& e) {
            // The walk ends here; say why, since the caller only learns that it failed.
            qWarning("Cannot load the debug information of '%s' on %s: %s", qPrintable(file), siblingName.c_str(),
                     e.what());
            result = false;
        }
        if (!result)
            break;
    }
    return result;
}

void OrielKernel::CloseEngineWindows(DebugEngine* engine)
{
    if (!engine)
        return;
    // The end of the simulation may come before the program's last output was taken: it goes
    // to the windows while they still show the target.
    engine->HandleOutputLeft();
    // Iterates over a copy, since detaching a frame may change the engine's own list of
    // interfaces.
    const auto interfaces = engine->interfaces;
    for (const auto& i : interfaces) {
        OrielFrame* frame = OrielFrame::FindFrameForInterface(i.data());
        if (!frame)
            continue;
        frame->SetDebugEngineInterface(nullptr);
        // The active frame and the last remaining one stay open with no interface, so the user
        // keeps a main window after debugging has ended.
        if (frame != OrielFrame::GetActiveFrame() && OrielFrame::Frames().size() > 1)
            frame->close();
    }
}

// Marks the engine's target as disconnected and tears everything down once no target is connected.
// With two connected targets the first call only detaches windows and clears a flag; the second
// deletes both engines and the list. Callers must therefore not use the engine pointer afterwards.
void OrielKernel::CloseDebugEngine(DebugEngine* engine)
{
    if (!engine)
        return;
    if (guiMode)
        CloseEngineWindows(engine);
    if (targetList && targetList->AnyConnected()) {
        std::string name = engine->instanceName.toStdString();
        auto found = debugEngines.find(name);
        if (found == debugEngines.end() && name == "<top level component>")
            found = debugEngines.find(std::string());
        if (found != debugEngines.end() && found->second->targetInfo)
            found->second->targetInfo->connected = false;
    }
    if (targetList && !targetList->AnyConnected()) {
        // Each engine leaves the map and the stepping list before it is deleted, so code reached
        // from its destructor cannot look it up there. Taking begin() anew on each pass holds up
        // even if the map changes meanwhile.
        while (!debugEngines.empty()) {
            DebugEngine* e = debugEngines.begin()->second;
            debugEngines.erase(debugEngines.begin());
            executingSoftware->engines.removeAll(e);
            delete e;
        }
        delete targetList;
        targetList = nullptr;
        // With the name cleared, ModelStateFileName derives a new one for the next session and
        // does not reuse this one's.
        modelStateFile.clear();
        executingSoftware->mpStepping = false;
        if (!keepStartedSimulation)
            WaitForRemoteApplication();
    }
    sessionModified = true;
}

void OrielKernel::WaitForRemoteApplication()
{
    if (!remoteApplication)
        return;
    if (remoteApplication->state() != QProcess::NotRunning) {
        std::printf("waiting (max %dms) for remote app to come down ...\n", kRemoteWaitMs);
        std::fflush(stdout);
        // waitForFinished returns false when its 100 ms are over, which leads to the next round:
        // 5000 / 100 makes at most 50 rounds before the process is killed.
        for (int waited = 0; waited < kRemoteWaitMs
                             && !remoteApplication->waitForFinished(kRemoteWaitStepMs);
             waited += kRemoteWaitStepMs) {
        }
        if (remoteApplication->state() != QProcess::NotRunning) {
            remoteApplication->kill();
            remoteApplication->waitForFinished(kRemoteWaitMs);
        }
    }
    delete remoteApplication;
    remoteApplication = nullptr;
}

// Returns 0 after doing the work, or the nonzero counter when called from within itself, in which
// case nothing is done. While it runs, closingAll keeps IsSessionSaveNeeded false.
int OrielKernel::CloseAllTargets()
{
    if (closeAllCounter)
        return closeAllCounter;
    ++closeAllCounter;
    closingAll = true;
    // Emitted before anything changes, so receivers still find the engines and their targets
    // connected.
    emit SignalSimShutDown();
    for (auto& entry : debugEngines) {
        // Only the flag is cleared inside the loop. Calling CloseDebugEngine here could erase
        // entries from the map being walked.
        if (entry.second->targetInfo)
            entry.second->targetInfo->connected = false;
        if (guiMode)
            CloseEngineWindows(entry.second);
    }
    // One call is enough: with the engines' targets disconnected above, closing any one engine
    // deletes them all, provided no other target is still connected.
    if (!debugEngines.empty())
        CloseDebugEngine(debugEngines.begin()->second);
    GlobalBusyState::Reset();
    --closeAllCounter;
    closingAll = false;
    return 0;
}

void OrielKernel::CloseDebugEngineInterface(DebugEngineInterface* i)
{
    if (i && i->Engine())
        CloseDebugEngine(i->Engine());
}

// ---- multi-processor stepping -------------------------------------------------------------

bool OrielKernel::IsMPSteppingActive() const { return executingSoftware->mpStepping; }
void OrielKernel::SetMPSteppingActive(bool on) { executingSoftware->mpStepping = on; }
const QList<DebugEngine*>& OrielKernel::GetExecutingSoftwareEngines() const
{
    return executingSoftware->engines;
}

void OrielKernel::ClockAllCores()
{
    for (DebugEngine* e : executingSoftware->engines)
        e->SetCoreClocked(true);
}

// Clocks the given engine and stops the others. An engine outside the list, or null, leaves every
// listed core unclocked; ClockAllCores undoes the effect.
void OrielKernel::ClockForegroundCoreOnly(DebugEngine* engine)
{
    for (DebugEngine* e : executingSoftware->engines)
        e->SetCoreClocked(e == engine);
}

void OrielKernel::SlotMPSteppingConfigurationChanged()
{
    emit SignalMPSteppingConfigurationChanged();
}

// ---- session bookkeeping ------------------------------------------------------------------

void OrielKernel::SetSessionFile(const QString& path)
{
    // Backslashes are turned first, because cleanPath works on forward slashes:
    // "C:\work\a\..\s.vts" becomes "C:/work/s.vts" with the directory "C:/work/". A bare file name
    // gives an empty directory, and an empty path clears both.
    QString p = path;
    p.replace('\\', '/');
    sessionFile = p.isEmpty() ? QString() : QDir::cleanPath(p);
    int slash = static_cast<int>(sessionFile.lastIndexOf('/'));
    sessionDirectory = slash < 0 ? QString() : sessionFile.left(slash + 1);
}

// Prefers the model library: "/w/chip.v2.so" gives "/w/chip.v2.vts", as only the last suffix is
// cut. Otherwise the target name is used with blanks and colons replaced, so "My Core: A" becomes
// "My_Core__A.vts". Without either, the name is "untitled.vts".
QString OrielKernel::DefaultSessionFileName(DebugEngineInterface* i, bool withDirectory) const
{
    QString name = "untitled";
    QString directory;
    if (targetList && !targetList->libraryPath.isEmpty()) {
        QFileInfo library(targetList->libraryPath);
        directory = library.absolutePath();
        name = library.completeBaseName();
    } else if (i && i->Engine()) {
        DebugEngine* e = i->Engine();
        name = QString::fromStdString(e->targetName);
        name.replace(' ', '_');
        name.replace(':', '_');
        // A connected engine contributes no directory, so the result is then a bare file name even
        // if withDirectory is set.
        if (!e->connected)
            directory = e->modelDirectory;
    }
    if (!directory.isEmpty() && withDirectory) {
        directory.replace('\\', '/');
        if (!directory.endsWith('/'))
            directory += '/';
        name = directory + name;
    }
    if (!name.endsWith(".vts"))
        name += ".vts";
    return name;
}

// The first nonempty session name decides: "/w/run.a.vts" gives "/w/run.a.model_state", and later
// calls return that whatever they pass. It holds until SetModelStateFile replaces it or the last
// target is closed. The result refers to the member, so it changes along with it.
const QString& OrielKernel::ModelStateFileName(const QString& sessionFileName)
{
    if (!modelStateFile.isEmpty())
        return modelStateFile;
    QString f = sessionFileName;
    f.replace('\\', '/');
    if (f.isEmpty())
        return modelStateFile;
    QFileInfo info(f);
    QString dir = info.absolutePath();
    if (dir.isEmpty())
        dir = "./";
    if (!dir.endsWith('/'))
        dir += '/';
    modelStateFile = dir + info.completeBaseName() + ".model_state";
    return modelStateFile;
}

void OrielKernel::SetModelStateFile(const QString& path)
{
    // An empty path is allowed and makes ModelStateFileName derive the name again.
    modelStateFile = path;
    modelStateFile.replace('\\', '/');
}

bool OrielKernel::IsSessionSaveNeeded() const
{
    return !destroying && !closingAll && !debugEngineInterfaces.isEmpty() && sessionModified;
}

void OrielKernel::SetSessionModified(bool modified)
{
    sessionModified = modified;
}

int OrielKernel::ReportSessionParseError(void*, const char* text)
{
    MsgBox::Msg::ShowOk(MsgBox::Msg::Error("Error Loading Session", "Error loading session file:\n%s\n",
                                           text ? text : ""),
                        nullptr);
    return 1;
}

// ---- messages -----------------------------------------------------------------------------

void OrielKernel::CriticalMessage(const QString& severity, const QString& messageId,
                                  const QString& messageFormat, const QString& messageParam)
{
    if (vistrel::debugVerbose)
        qWarning("OrielKernel::CriticalMessage(%s,%s,%s,%s)", qPrintable(severity),
                 qPrintable(messageId), qPrintable(messageFormat), qPrintable(messageParam));
    emit SignalCriticalMessage(severity, messageId, messageFormat, messageParam);
}

void OrielKernel::LogMessage(const QString& text)
{
    emit Log(text);
}

// In a GUI run even an empty message is passed on. In a batch run it is dropped, and other text
// goes to stdout with a line end added if it lacks one.
void OrielKernel::SlotStatusBarMessage(const QString& message)
{
    if (guiMode) {
        emit SignalStatusBarMessage(message);
        return;
    }
    if (message.isEmpty())
        return;
    QByteArray text = message.toLocal8Bit();
    if (!text.endsWith('\n'))
        text += '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
}

void OrielKernel::SlotStatusBarMessage(const QString& message, int ms)
{
    // A message limited in time has no counterpart on stdout, so a batch run drops it.
    if (guiMode)
        emit SignalStatusBarMessage(message, ms);
}

void OrielKernel::SlotStatusBarClear()
{
    if (guiMode)
        emit SignalStatusBarClear();
}

// ---- ending the program -------------------------------------------------------------------

void OrielKernel::SlotExit()
{
    QCoreApplication::exit(0);
}

void OrielKernel::SlotExitAfterTimeout()
{
    if (!vistrel::quiet)
        qWarning("%s", "Vistrel shutdown after time limit exceeded\n");
    // Posted, not handled on the spot: the targets are then closed from customEvent and not
    // underneath the caller of this slot. Qt deletes the event after delivery.
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(LeaveApplicationEvent)));
}

void OrielKernel::SlotReadFromRemoteApplicationStdout(const QString& output)
{
    if (output.isEmpty())
        return;
    // Written exactly as received, with no line end added, because a piece of output may stop in
    // the middle of a line.
    QByteArray text = output.toLocal8Bit();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
}

void OrielKernel::SlotReadFromRemoteApplicationStderr(const QString& output)
{
    SlotReadFromRemoteApplicationStdout(output);
}

void OrielKernel::SlotRemoteApplicationCompleted(bool normalExit)
{
    if (vistrel::verbose)
        std::printf("remote application exited\n");
    delete remoteApplication;
    // The null pointer tells a later WaitForRemoteApplication that there is no process left to
    // wait for.
    remoteApplication = nullptr;
    if (normalExit)
        MsgProxy::PostMessage(MsgBox::Msg::Information("Remote application ended", "%s",
                                                       "process completed successfully"));
    else
        MsgProxy::PostMessage(MsgBox::Msg::Information("Remote application aborted", "%s",
                                                       "process terminated abnormally"));
}

// A batch run has nothing left to wait for once its last target is closed.
void OrielKernel::EndBatchRunWhenNoTargets()
{
    if (!guiMode && debugEngineInterfaces.isEmpty())
        QCoreApplication::exit(0);
}

// Before the main loop has started, any event processing counts as nested. Afterwards level 1 is
// the main loop alone, and a dialog running its own loop raises it to 2 or more.
bool OrielKernel::InNestedLoop() const
{
    return !mainLoopStarted || QThread::currentThread()->loopLevel() > 1;
}

void OrielKernel::EndNestedLoops()
{
    if (ApplicationExt* application = ApplicationExt::Instance())
        application->EmitCloseModalDialogs();
    // Dialogs run without ExecModalDialog and menus end as they close, the top one first.
    for (;;) {
        QWidget* w = QApplication::activePopupWidget();
        if (!w)
            w = QApplication::activeModalWidget();
        // A widget that stays up after being asked to close is met a second time here, and the
        // function returns. Without this memory the loop would never end.
        if (!w || endedLoopWidgets.contains(w))
            return;
        endedLoopWidgets.append(w);
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
    }
}

// The main loop about to wait has nothing of ours above it on the stack: the close posted from
// here is handled by that loop, as a signal that comes while it waits is.
void OrielKernel::CloseFromMainLoop()
{
    // The dispatcher is shared by all loops of the thread, so a nested loop about to wait gets
    // here too. It is asked to end, and the connection stays for the next wait.
    if (InNestedLoop()) {
        EndNestedLoops();
        return;
    }
    QObject::disconnect(closeWhenLoopWaits);
    // The emptied handle lets a later ConsoleControlEvent connect again, as that branch tests it
    // first.
    closeWhenLoopWaits = {};
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(ConsoleControlEvent)));
}

void OrielKernel::customEvent(QEvent* event)
{
    switch (static_cast<int>(event->type())) {
    case ConsoleControlEvent:
        if (!guiMode)
            return;
        // Keeps the destructor from waiting for a key, and the next line keeps IsSessionSaveNeeded
        // from asking for a save.
        ownConsole = false;
        sessionModified = false;
        // From here on no dialog waits for an answer.
        SetModalDialogsRefused(true);
        // Windows are closed only from the main loop. Inside a nested one the dialogs are ended
        // first, and CloseFromMainLoop posts this same event again once the main loop is about to
        // wait; that second delivery passes this test.
        if (InNestedLoop()) {
            EndNestedLoops();
            QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
            if (dispatcher && !closeWhenLoopWaits)
                closeWhenLoopWaits = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                                                      [this] { CloseFromMainLoop(); });
            return;
        }
        destroying = true;
        QApplication::closeAllWindows();
        return;
    case SimulationKilledEvent: // a killed simulation ends debugging as a shut-down one does
    case SimShutdownAnnouncedEvent:
        // The cancelled flag is also set by the other ways of ending below, so a shutdown
        // announced after one of them finds its work done and shows no second message.
        if (shutdownCounter || !targetList || targetList->cancelled)
            return;
        ++shutdownCounter;
        targetList->cancelled = true;
        // Has to come before CloseAllTargets, which may delete the list that this call goes
        // through.
        targetList->RemoveSimulationCallback();
        CloseAllTargets();
        if (!vistrel::quiet)
            MsgProxy::PostMessage(MsgBox::Msg::Information(
                "Sim Shutdown", "%s", "Debugging is terminated.\nReason: Simulation requested shutdown"));
        --shutdownCounter;
        EndBatchRunWhenNoTargets();
        return;
    case LeaveApplicationEvent:
        if (targetList) {
            targetList->cancelled = true;
            targetList->RemoveSimulationCallback();
        }
        CloseAllTargets();
        QCoreApplication::quit();
        return;
    case KillInterfaceEventType:
    case SimAskedShutdownEvent: {
        // Several interfaces may report the same end. The counter lets the first event through and
        // ignores those delivered while its message is posted and the targets are closed.
        auto* kill = dynamic_cast<KillInterfaceEvent*>(event);
        if (!kill || killCounter)
            return;
        ++killCounter;
        const char* reason = static_cast<int>(event->type()) != KillInterfaceEventType
                                 ? "Simulation requested shutdown"
                             : kill->connectionLost ? "The connection to the simulation was lost"
                                                    : "Simulation has sent kill interface signal";
        // Every target's debugging ends here, whichever one's interface told first: each window's
        // log names them all, its own among them, in the order they were bound.
        QStringList names;
        // Collected before CloseAllTargets, which may delete these engines. An engine with several
        // interfaces is named once.
        for (DebugEngineInterface* i : debugEngineInterfaces)
            if (i && i->Engine() && !names.contains("'" + i->Engine()->instanceName + "'"))
                names << "'" + i->Engine()->instanceName + "'";
        if (names.isEmpty())
            names << "'" + kill->instanceName + "'";
        // Taking the last name off serves the wording: three targets give "'a', 'b' and 'c'",
        // while a single one leaves the list empty, which also selects "target" over "targets".
        const QString last = names.takeLast();
        const QByteArray list = (names.isEmpty() ? last : names.join(", ") + " and " + last).toLocal8Bit();
        MsgProxy::PostMessage(MsgBox::Msg::Information(
            "Debugging Terminated", "Debugging of %s %s is terminated.\nReason: %s ",
            names.isEmpty() ? "target" : "targets", list.constData(), reason));
        if (targetList) {
            targetList->cancelled = true;
            targetList->RemoveSimulationCallback();
        }
        CloseAllTargets();
        --killCounter;
        EndBatchRunWhenNoTargets();
        return;
    }
    case SimulationMessageEvent: {
        auto* m = dynamic_cast<SimulationCallbackMessageEvent*>(event);
        if (!m)
            return;
        QString text = m->text;
        if (text.endsWith('\n'))
            text.chop(1);
        // Standard output and the output file get the message as it came.
        const std::string raw = m->text.toLocal8Bit().toStdString();
        // Remembers that the text has been printed, so a batch run with stdoutToStdout set does
        // not print it twice. Without that switch a batch run still prints it below.
        bool onStdout = false;
        if (stdoutToStdout) {
            std::fwrite(raw.data(), 1, raw.size(), stdout);
            std::fflush(stdout);
            onStdout = true;
        }
        if (stdoutToFile)
            applicationOutput.Write(raw);
        if (guiMode) {
            emit SignalStatusBarMessage(text);
            emit Log(text);
        } else if (!onStdout) {
            std::fwrite(raw.data(), 1, raw.size(), stdout);
            std::fflush(stdout);
        }
        return;
    }
    default:
        return;
    }
}
