// Session and project files: what the debugger had open (model library or running simulation,
// the application of each target, its breakpoints and settings, optionally a saved target
// state), written as structured text and read back through the structured-text reader.
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include "GUI/utils/busy_state.h"
#include "GUI/utils/launch_application.h"
#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "framework/host/replacement_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr const char* kTopLevelName = "<top level component>";

void sessionError(QWidget* parent, const char* key, const char* format, const QString& a,
                  const QString& b = QString())
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    MsgBox::Msg::ShowOk(MsgBox::Msg::Error(key, format, a.toLocal8Bit().constData(), b.toLocal8Bit().constData()),
                        parent);
#pragma GCC diagnostic pop
}

// A relative name joined to the session directory; other names as they stand.
QString sessionRelative(const QString& text, const QString& directory)
{
    if (text.isEmpty() || directory.isEmpty() || QFileInfo(text).isAbsolute())
        return text;
    return QDir::cleanPath(directory + text);
}

// Whether a file that exists may be written; a missing one can be made.
bool usable(const QString& path)
{
    const QFileInfo info(path);
    return !info.exists() || info.isWritable();
}

// Whether the next block a session is read from after this one is a Connection block: a
// connection's window is written before its core.
bool windowOfNextConnection(const cfg_block* block)
{
    for (const cfg_block* b = cfg_next_block(block); b; b = cfg_next_block(b)) {
        if (b->name == "Connection")
            return true;
        if (b->name == "Library" || b->name == "Model" || b->name == "MainWindow")
            return false;
    }
    return false;
}

// Whether a window block lays out views (a splitter or a dock window of its own).
bool laysOutViews(const cfg_block* window)
{
    for (const cfg_block* b = cfg_first_block(window); b; b = cfg_next_block(b))
        if (b->name == "QoWfwSplitter" || b->name == "QoWfwDockWindow")
            return true;
    return false;
}

// Whether a Connection block of the session names the simulation of that name.
bool namesSimulation(const cfg_block* top, const QString& name)
{
    for (const cfg_block* b = cfg_first_block(top); b; b = cfg_next_block(b)) {
        if (b->name != "Connection")
            continue;
        for (cfg_list* list = cfg_first_list(b); list; list = cfg_next_list(list))
            for (cfg_item* item = cfg_next_item(list); item; item = cfg_next_item(item))
                if (item->hasKey && item->key == "instance" && QString::fromLocal8Bit(item->Text()) == name)
                    return true;
    }
    return false;
}

} // namespace

QString OrielKernel::StartedSimulationName()
{
    if (!remoteApplication || !targetList || !targetList->connection)
        return QString();
    try {
        for (const rezoza::ZumoSimulationInfo_t& s : GetSimulationInfos())
            if (s.id == simulationId)
                return QString::fromLocal8Bit(s.name);
    } catch (const std::runtime_error& e) {
        qWarning("\n%s\n", e.what());
    }
    return QString();
}

bool OrielKernel::OpenSession(const QString& path, bool fromCommandLine, OrielFrame* window)
{
    sessionModified = false;
    if (guiMode) {
        if (!window)
            window = OrielFrame::GetActiveFrame();
        if (!window)
            window = new OrielFrame;
    } else {
        window = nullptr;
    }
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        sessionError(window, "Cannot Open Session", "Cannot open session file '%s':\n%s", path, "file not found");
        return false;
    }
    WaitCursor wait;
    cfg_block* root = cfg_parse_file(path.toLocal8Bit().constData(), ReportSessionParseError);
    if (!root) {
        // The parser says nothing of a file it cannot read or that holds nothing.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            sessionError(window, "Error Opening Session", "Error loading session file '%s':\n%s", path,
                         file.errorString());
        else if (file.size() == 0)
            sessionError(window, "Error Opening Session", "Error loading session file '%s':\n%s", path,
                         "the file is empty");
        return false;
    }
    cfg_block* top = cfg_first_block(root);
    if (!top || (top->name != "Session" && top->name != "Project")) {
        sessionError(window, "Error Opening Session", "Error loading session file '%s':\n%s", path, "bad file format");
        cfg_free(root);
        return false;
    }
    const char* label = top->Label();
    if (!label || (std::strcmp(label, "Vistrel") != 0 && std::strcmp(label, "Oriel") != 0)) {
        sessionError(window, "Error Opening Session",
                     "Error loading session file '%s':\nFile is not saved by Vistrel application", path);
        cfg_free(root);
        return false;
    }
    if (window) {
        QObject::disconnect(window, SIGNAL(SignalWindowClosing(QWidget*)), nullptr, nullptr);
        OrielFrame::CloseOtherFrames(window);
    }
    // A session of the simulation this debugger started goes back to that simulation: it is
    // neither shut down nor waited for while the targets it replaces close.
    const QString started = StartedSimulationName();
    const bool kept = !started.isEmpty() && namesSimulation(top, started);
    if (kept)
        targetList->shutdownOnRelease = false;
    keepStartedSimulation = kept;
    CloseAllTargets();
    keepStartedSimulation = false;
    modelStateFile.clear();
    saveModelState = false;
    sessionModified = false;
    SetSessionFile(QFileInfo(path).absoluteFilePath());
    QString error = "bad file format";
    const bool ok = LoadSessionBlocks(top, error, fromCommandLine, window);
    // Kept for targets the session could not open: it ends as the last target's close ends it.
    if (kept && !targetList)
        WaitForRemoteApplication();
    if (!ok) {
        SetSessionFile(QString());
        sessionError(window, "Error Opening Session", "Error loading session file '%s':\n%s", path, error);
    }
    cfg_free(root);
    return ok;
}

bool OrielKernel::LoadSessionBlocks(const cfg_block* top, QString& error, bool fromCommandLine, OrielFrame* window)
{
    int windows = guiMode && window ? 1 : 0;
    modelStateFile.clear();
    saveModelState = false;
    for (cfg_list* list = cfg_first_list(top); list; list = cfg_next_list(list))
        for (cfg_item* item = cfg_next_item(list); item; item = cfg_next_item(item))
            if (item->hasKey && item->key == "model_state_file") {
                modelStateFile = QString::fromLocal8Bit(item->Text());
                if (!modelStateFile.isEmpty() && !sessionDirectory.isEmpty()) {
                    modelStateFile = sessionRelative(modelStateFile, sessionDirectory);
                    saveModelState = true;
                }
            }
    DebugEngineInterface* firstTarget = nullptr;
    DebugEngineInterface* lastTarget = nullptr;
    bool mainWindowSeen = false;
    bool result = false;
    bool targetFailed = false;
    OrielFrame* current = window;
    // The window of the Connection block that comes next, and whether the given window shows
    // the core its own block names (a core without a window then leaves it alone).
    OrielFrame* ownWindow = nullptr;
    bool windowClaimed = false;
    // The GUI refuses a session without a window layout: decided before any target is touched,
    // so that its targets keep their breakpoints and get none of the session's.
    bool refused = guiMode;
    for (const cfg_block* block = cfg_first_block(top); block && refused; block = cfg_next_block(block))
        refused = block->name != "MainWindow";
    for (cfg_block* block = cfg_first_block(top); block; block = cfg_next_block(block)) {
        const QString label = QString::fromLocal8Bit(block->Label() ? block->Label() : "");
        if (block->name == "Library") {
            result = LoadSessionLibrary(block, window);
            if (!result) {
                error = "cannot open or connect to model '" + label + "'";
                CloseAllTargets();
                return false;
            }
        } else if (block->name == "Model" || block->name == "Connection") {
            DebugEngineInterface* offered = nullptr;
            if (windows == 1 && window && !fromCommandLine) {
                DebugEngineInterface* shown = window->GetDebugEngineInterface();
                if (shown && shown->Engine() && QString::fromStdString(shown->Engine()->targetName) == label)
                    offered = shown;
            }
            OrielFrame* into = offered ? nullptr : window;
            bool intoIsItsOwn = true;
            if (guiMode && !offered && block->name == "Connection") {
                if (ownWindow)
                    into = ownWindow;
                else
                    intoIsItsOwn = !windowClaimed;
            }
            ownWindow = nullptr;
            DebugEngineInterface* loaded =
                LoadSessionTarget(block, offered, fromCommandLine, into, intoIsItsOwn, !refused);
            if (!loaded) {
                error = "cannot open or connect to model '" + label + "'";
                result = false;
                targetFailed = true;
                break;
            }
            result = true;
            lastTarget = loaded;
            if (!firstTarget && loaded->Engine() && loaded->Engine()->CanSaveRestoreState())
                firstTarget = loaded;
        } else if (block->name == "MainWindow" && guiMode) {
            mainWindowSeen = true;
            if (windows != 1 || !current)
                current = new OrielFrame("DO_NOT_SETUP_VIEWS");
            ++windows;
            if (current == window)
                windowClaimed = true;
            if (windowOfNextConnection(block)) {
                ownWindow = current;
            } else if (current->GetDebugEngineInterface() != lastTarget) {
                current->DetachTarget();
                current->SetDebugEngineInterface(lastTarget);
            }
            // The session's views take the place of the ones the window has: restored beside
            // them, a window reopening its own session would show each view twice.
            if (laysOutViews(block))
                current->CloseAllWidgets();
            current->RestoreMainWindow(block);
            result = true;
        }
    }
    bool restored = false;
    if (!guiMode || mainWindowSeen) {
        if (result && !modelStateFile.isEmpty() && firstTarget && firstTarget->Engine()
            && firstTarget->Engine()->CanSaveRestoreState()) {
            QString reason;
            restored = firstTarget->Engine()->RestoreState(modelStateFile, &reason);
            // The target runs on from its reset instead of the saved state: say so, and a batch
            // run counts it as a loss. The file itself stays as it is.
            if (!restored) {
                sessionError(window, "Cannot Restore Model State", "Cannot restore the model state from '%s':\n%s",
                             modelStateFile, reason.isEmpty() ? QString("the target refused it") : reason);
                ++sessionLosses;
            }
        }
    } else {
        CloseAllTargets();
        result = false;
        if (!targetFailed)
            error = "Cannot open session. Session was saved in non-GUI mode.";
    }
    saveModelState = restored;
    if (!saveModelState)
        modelStateFile.clear();
    return result;
}

DebugEngineInterface* OrielKernel::LoadSessionTarget(const cfg_block* block, DebugEngineInterface* offered,
                                                     bool fromCommandLine, OrielFrame* window, bool windowIsItsOwn,
                                                     bool setBreakpoints)
{
    const bool isConnection = block->name == "Connection";
    if (!isConnection && block->name != "Model")
        return nullptr;
    QString connection, instance, model, application, debugInfo;
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list)) {
        for (cfg_item* item = cfg_next_item(list); item; item = cfg_next_item(item)) {
            if (!item->hasKey)
                continue;
            const QString text = QString::fromLocal8Bit(item->Text());
            if (item->key == "instance" && isConnection) {
                connection.clear();
                if (!text.isEmpty()) {
                    try {
                        for (const rezoza::ZumoSimulationInfo_t& s : GetSimulationInfos())
                            if (text == QString::fromLocal8Bit(s.name)) {
                                connection = QString::number(s.id);
                                break;
                            }
                    } catch (const std::runtime_error& e) {
                        qWarning("\n%s\n", e.what());
                    }
                }
                if (connection.isEmpty())
                    return nullptr;
            } else if (item->key == "instance_name") {
                instance = text;
            } else if (item->key == "filename" && !isConnection) {
                model = sessionRelative(text, sessionDirectory);
            } else if (item->key == "app") {
                application = sessionRelative(text, sessionDirectory);
            } else if (item->key == "debug_info") {
                debugInfo = sessionRelative(text, sessionDirectory);
            }
        }
    }
    if (fromCommandLine) {
        if (!modelFile.isEmpty()) {
            model = modelFile;
            modelFile.clear();
        }
        const QString first = FirstApplicationFile();
        if (!first.isEmpty()) {
            application = first;
            applications.clear();
        }
    }
    DebugEngineInterface* result = offered;
    try {
        if (!result && !isConnection) {
            if (!targetList) {
                TargetList* list = CreateTargetList(model, nullptr);
                if (!list)
                    return nullptr;
                targetList = list;
            }
            if (targetList->broker)
                TargetInfo::CreateZumo2TargetInfos(targetList, connect, simulationId);
            TargetInfo* target = nullptr;
            if (instance.isEmpty()) {
                target = targetList->GetTarget(0);
            } else {
                target = targetList->FindTarget(instance.toStdString());
                if (!target && instance == kTopLevelName)
                    target = targetList->FindTarget("");
            }
            if (!target)
                return nullptr;
            if (targetList->targets.size() > 1)
                combinedParametersBuilt = true;
            if (model.isEmpty())
                return nullptr;
            DebugEngine* engine = nullptr;
            std::string name = target->instanceName;
            if (!CreateDebugEngine(name, engine, result) || !result)
                return nullptr;
            target->connected = true;
        } else if (!result) {
            // A further core of the simulation already open joins its target list: opening it
            // anew would take the window over and close the core shown there.
            TargetInfo* open = nullptr;
            if (guiMode && connect && targetList && targetList->connection && targetList->AnyConnected()
                && !instance.isEmpty() && connection == QString::number(simulationId))
                open = targetList->FindTarget(instance.toStdString());
            if (open) {
                DebugEngine* created = nullptr;
                if (!CreateDebugEngine(open->instanceName, created, result) || !result || !result->Engine())
                    return nullptr;
                open->connected = true;
                if (window && windowIsItsOwn && !OrielFrame::FindFrameForInterface(result)) {
                    window->SetDebugEngineInterface(nullptr);
                    window->SetDebugEngineInterface(result);
                    QObject::connect(result, SIGNAL(SignalPromptLoadApplication()), window,
                                     SLOT(SlotFileLoadAppCode()));
                }
                sessionModified = true;
                emit SignalCoresChanged();
            } else {
                result = OpenModel(connection, true, instance, window, true);
            }
            if (!result || !result->Engine())
                return nullptr;
            // Only the session's breakpoints remain.
            if (setBreakpoints && result->Engine()->breakpointManager)
                result->Engine()->breakpointManager->DeleteBreakpointsOfType(BPT_TYPE_ALL);
        }
    } catch (const std::runtime_error& e) {
        qWarning("\n%s\n", e.what());
        return nullptr;
    }
    DebugEngine* engine = result->Engine();
    if (!engine)
        return nullptr;
    if (!application.isEmpty()) {
        bool loaded = false;
        const QByteArray file = application.toLocal8Bit();
        if (!QFileInfo::exists(application) || !QFileInfo(application).isFile()) {
            MsgBox::Msg::ShowOk(MsgBox::Msg::Error("1002", "Cannot open application '%s' of the session:\n%s",
                                                   file.constData(),
                                                   QFileInfo::exists(application) ? "not a regular file"
                                                                                  : "file not found"),
                                nullptr);
        } else {
            try {
                // The running simulation holds its image: a connection reads only its debug
                // information, the pc staying where the simulation has it.
                loaded = isConnection ? engine->LoadAppDebugInfoAndSetPC(application, true)
                                      : engine->LoadApplication(application, false, false, false);
            } catch (const std::runtime_error& e) {
                MsgBox::Msg::ShowOk(MsgBox::Msg::Error("1002", "Cannot load application '%s' of the session:\n%s",
                                                       file.constData(), e.what()),
                                    nullptr);
            }
        }
        if (!loaded)
            ++sessionLosses;
    } else if (!engine->applicationLoaded)
        engine->AdoptRemoteApplication();
    if (!engine->applicationLoaded && !debugInfo.isEmpty())
        engine->LoadApplication(debugInfo, true, false, false);
    if (setBreakpoints)
        engine->ReadSessionEntry(block);
    return result;
}

bool OrielKernel::LoadSessionLibrary(const cfg_block* block, OrielFrame* window)
{
    if (block->name != "Library")
        return false;
    QString model;
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list))
        for (cfg_item* item = cfg_next_item(list); item; item = cfg_next_item(item))
            if (item->hasKey && item->key == "filename")
                model = sessionRelative(QString::fromLocal8Bit(item->Text()), sessionDirectory);
    TargetList* list = CreateTargetList(model, window);
    if (!list)
        return false;
    targetList = list;
    std::string reason;
    if (!list->ReadSessionEntry(block, reason)) {
        if (!reason.empty())
            qWarning("\n%s\n", reason.c_str());
        return false;
    }
    if (vistrel::showParametersDialog && guiMode) {
        bool cancelled = false;
        emit SignalConfigureParameters(list, &cancelled);
        if (cancelled) {
            list->SetAllSelected(false);
            return false;
        }
    }
    return true;
}

bool OrielKernel::WriteSessionText(QString& text)
{
    QTextStream out(&text);
    out << "Project \"Vistrel\"\n(\n";
    out << "    version = \"" << VersionNumberText() << "\";\n";
    if (!modelStateFile.isEmpty())
        out << "    model_state_file = \"" << modelStateFile << "\";\n";
    if (targetList && !targetList->connection)
        targetList->WriteSessionLibrary(out, 4, sessionDirectory);
    bool ok = true;
    for (DebugEngineInterface* i : debugEngineInterfaces) {
        DebugEngine* engine = i ? i->Engine() : nullptr;
        if (!engine)
            continue;
        // A shown target is followed by its window's layout with the views' session state (the flag
        // clear), which a reader binds to the target read before it; for a connection the layout
        // goes first, and the reader binds it to the Connection block after it.
        OrielFrame* frame = guiMode ? OrielFrame::FindFrameForInterface(i) : nullptr;
        if (frame && connect && !frame->SaveMainWindow(out, 4, false)) {
            ok = false;
            break;
        }
        if (!engine->WriteSessionEntry(out, 4) || (frame && !connect && !frame->SaveMainWindow(out, 4, false))) {
            ok = false;
            break;
        }
    }
    out << ");\n";
    out.flush();
    return ok;
}

bool OrielKernel::SaveSession(const QString& path, OrielFrame* window)
{
    if (guiMode) {
        if (!window)
            window = OrielFrame::GetActiveFrame();
    } else {
        window = nullptr;
    }
    if (path.isEmpty() || !usable(path)) {
        sessionError(window, "Cannot Save Session", "Cannot create session file '%s':\n%s", path, "access denied");
        return false;
    }
    // A directory, a pipe or a device is never replaced by the session file (renamed over, a
    // device such as /dev/null would be gone for every user of it).
    if (QFileInfo(path).exists() && !QFileInfo(path).isFile()) {
        sessionError(window, "Cannot Save Session", "Cannot create session file '%s':\n%s", path,
                     "not a regular file");
        return false;
    }
    DebugEngineInterface* stateTarget = window ? window->GetDebugEngineInterface()
                                               : (debugEngineInterfaces.isEmpty() ? nullptr : debugEngineInterfaces.first());
    const QString keptStateFile = modelStateFile;
    modelStateFile.clear();
    const QFileInfo info(path);
    if (saveModelState && stateTarget && stateTarget->Engine() && stateTarget->Engine()->CanSaveRestoreState()) {
        QString directory = info.absolutePath();
        directory.replace('\\', '/');
        if (directory.isEmpty())
            directory = "./";
        if (!directory.endsWith('/'))
            directory += '/';
        const QString stateFile = directory + info.completeBaseName() + ".model_state";
        QString reason;
        saveModelState = stateTarget->Engine()->SaveState(stateFile, &reason);
        if (saveModelState) {
            modelStateFile = MakeRelativePath(info.path(), stateFile);
        } else {
            // The session then names no state: a file an earlier save left there is not the
            // target's state now, and opening the session would restore it without a word.
            MsgBox::Msg::ShowOk(MsgBox::Msg::Error("Error Saving Model State",
                                                   "Error saving state of the model '%s' to file '%s'\n%s",
                                                   stateTarget->Engine()->targetName.c_str(),
                                                   stateFile.toLocal8Bit().constData(),
                                                   (reason.isEmpty() ? QString("the target refused it") : reason)
                                                       .toLocal8Bit()
                                                       .constData()),
                                window);
        }
    }
    const QString keptSessionFile = sessionFile;
    SetSessionFile(info.absoluteFilePath());
    // Written beside the file and renamed over it once complete: a failed save (a full disk, a
    // size limit) leaves the old file whole, and a symbolic link keeps naming the saved file.
    mn::host::ReplacementFile file;
    const int fd = file.open(QFile::encodeName(info.absoluteFilePath()).toStdString());
    if (fd < 0) {
        sessionError(window, "Cannot Save Session", "Cannot create session file '%s':\n%s", info.absoluteFilePath(),
                     QString::fromStdString(file.error()));
        SetSessionFile(keptSessionFile);
        modelStateFile = keptStateFile;
        return false;
    }
    QString text;
    bool ok = WriteSessionText(text);
    QString reason = "the session could not be written";
    if (ok) {
        const QByteArray bytes = text.toLocal8Bit();
        qint64 done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                reason = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
                ok = false;
            } else {
                done += n;
            }
        }
    }
    if (ok && !file.commit()) {
        reason = QString::fromStdString(file.error());
        ok = false;
    }
    if (!ok) {
        // The part written goes; the old file stays whole.
        file.discard();
        sessionError(window, "Error Saving Session", "Error saving session file '%s':\n%s", info.absoluteFilePath(),
                     reason);
    }
    if (ok)
        sessionModified = false;
    else
        SetSessionFile(keptSessionFile);
    modelStateFile = keptStateFile;
    return ok;
}
