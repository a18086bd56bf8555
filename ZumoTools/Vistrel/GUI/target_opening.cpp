// The kernel's roads to a target (a model library in the process, a running simulation, a
// simulator the debugger starts) and its session files, as far as this build goes: the checks
// and messages before a target is reached. Reaching one needs the target connection and the
// debug engine; until then each road ends with its own error message.
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include "GUI/utils/busy_state.h"
#include "GUI/utils/destruction_guard.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/splash_screen_wrapper.h"
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/core/executable_probe.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"

#include <QFileInfo>
#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

const char* const kNoConnection = "connecting to simulations is not available in this build yet";

QByteArray local8(const QString& s)
{
    return s.toLocal8Bit();
}

QByteArray local8(const char* s)
{
    return QByteArray(s);
}

template <typename... Args>
void showError(QWidget* parent, const char* key, const char* format, const Args&... args)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    MsgBox::Msg::ShowOk(MsgBox::Msg::Error(key, format, local8(args).constData()...), parent);
#pragma GCC diagnostic pop
}

bool isStartableProgram(const QString& file)
{
    QFileInfo info(file);
    return info.exists() && info.isExecutable() && !info.isDir();
}

// A TargetList for the library (or, without one, the connection), or null after the message.
TargetList* createTargetList(const QString& file, QWidget* parent)
{
    if (!file.isEmpty() && !QFileInfo::exists(file))
        return nullptr;
    TargetList* list = new TargetList(file.isEmpty());
    try {
        QByteArray path = QFileInfo(file).absoluteFilePath().toLocal8Bit();
        list->Open(file.isEmpty() ? nullptr : path.constData());
    } catch (const std::runtime_error& e) {
        showError(parent, "Cannot Open Model Library", "Cannot load model library '%s':\n%s", file,
                  QString::fromLocal8Bit(e.what()));
        delete list;
        return nullptr;
    }
    return list;
}

} // namespace

DebugEngineInterface* OrielKernel::OpenModel(const QString& text, bool connectionMode,
                                             const QString& target, OrielFrame* window, bool)
{
    if (vistrel::debugVerbose)
        qWarning("OrielKernel::OpenModel(): connectToTamsin=%d, fileNameOrConnection='%s', target='%s'",
                 connectionMode ? 1 : 0, qPrintable(text), qPrintable(target));
    if (guiMode) {
        if (!window)
            window = OrielFrame::GetActiveFrame();
        if (!window)
            window = new OrielFrame;
    } else {
        window = nullptr;
    }
    if (!connectionMode && !QFileInfo::exists(text)) {
        showError(window, "Model File Not Found", "Cannot load model library '%s':\n%s",
                  QFileInfo(text).absoluteFilePath(), "file not found");
        return nullptr;
    }
    DebugEngineInterface* result = nullptr;
    {
        WaitCursor wait;
        modelStateFile.clear();
        saveModelState = false;
        const bool hadInterfaces = !debugEngineInterfaces.isEmpty();
        if (window) {
            SplashScreenWrapper::HideSplash();
            window->DetachTarget();
            QObject::disconnect(window, SIGNAL(SignalWindowClosing(QWidget*)), nullptr, nullptr);
        }
        if (!connectionMode) {
            if (hadInterfaces)
                CloseAllTargets();
            if (window)
                OrielFrame::CloseOtherFrames(window);
        }
        DestructionGuard::AddAliveObject(this);
        connect = connectionMode;
        // Opening the library: its file, then the target list that the library describes.
        if (!connectionMode && text.isEmpty()) {
            showError(window, "Empty Model Filename", "Cannot load model library - filename is empty");
        } else if (connectionMode && text.isEmpty()) {
            showError(window, "No connection selected",
                      "Cannot load model library - no connection was selected");
        } else {
            if (connectionMode)
                simulationId = static_cast<uint32_t>(std::strtoul(text.toLocal8Bit().constData(), nullptr, 0));
            TargetList* list = createTargetList(connectionMode ? QString() : text, window);
            if (!list)
                VerboseMessages::Message("Debug", "OpenModelLibrary(): not having target list, returning 0");
            delete list; // choosing and connecting its targets needs the debug engine
        }
        DestructionGuard::RemoveAliveObject(this, "theOrielKernel->OpenModel()");
        sessionModified = true;
    }
    emit SignalCoresChanged();
    return result;
}

int OrielKernel::OpenModelFromUser(bool connection, const QString& path, const QString& instance,
                                   OrielFrame* window)
{
    if (!connection && IsLibrary32Bit(path.toLocal8Bit().toStdString()))
        return StartModelInRunner(path, nullptr, nullptr);
    DebugEngineInterface* target = OpenModel(path, connection, instance, window, true);
    if (!target)
        return 1;
    for (DebugEngineInterface* i : debugEngineInterfaces)
        if (i->Engine() && !i->Engine()->applicationLoaded && applications.empty())
            emit i->SignalPromptLoadApplication();
    if (window)
        window->UpdateCaption();
    return 0;
}

int OrielKernel::StartCorvaneSystem(const QString& executable, DebugEngineInterface**, QWidget* parent)
{
    if (!isStartableProgram(executable)) {
        showError(parent, "Error starting system", "Error starting system '%s'", executable);
        return 1;
    }
    showError(parent, "Cannot connect to remote Target", "Cannot connect to remote Target: %s",
              kNoConnection);
    return 1;
}

namespace {

// Runs the program of the list and copies its output lines to standard output; its exit
// status, 1 when it cannot be started.
int runToolAndPrint(const QStringList& arguments)
{
    QProcess process;
    process.start(arguments.value(0), arguments.mid(1));
    if (!process.waitForStarted()) {
        std::fprintf(stderr, "cannot start '%s': %s\n", qPrintable(arguments.value(0)),
                     qPrintable(process.errorString()));
        return 1;
    }
    process.waitForFinished(-1);
    for (const QByteArray& text : {process.readAllStandardOutput(), process.readAllStandardError()})
        for (const QByteArray& line : text.split('\n'))
            if (!line.isEmpty())
                std::printf("%s\n", line.constData());
    std::fflush(stdout);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
}

} // namespace

int OrielKernel::StartModelInRunner(const QString& model, DebugEngineInterface**, QWidget* parent)
{
    QFileInfo info(model);
    if (!info.exists() || info.isDir()) {
        showError(parent, "Error starting model", "Error starting model '%s'", model);
        return 1;
    }
    QStringList arguments;
    arguments << (GetLibraryBitness(model.toLocal8Bit().toStdString()) == 64 ? "Tarrow64" : "Tarrow");
    if (vistrel::quiet)
        arguments << "--quiet";
    arguments << model;
    if (listParams || listInstances) {
        arguments << (listParams ? "--list-params" : "--list-instances") << "-m" << model;
        return runToolAndPrint(arguments);
    }
    showError(parent, "Cannot connect to remote Target", "Cannot connect to remote Target: %s",
              kNoConnection);
    return 1;
}

int OrielKernel::StartSystemC(const QString& executable, QWidget* parent)
{
    if (!isStartableProgram(executable)) {
        showError(parent, "Error starting system", "Error starting system '%s'", executable);
        return 1;
    }
    if (!applications.empty() && !applications.front().second.empty()) {
        QString application = QString::fromStdString(applications.front().second);
        if (!QFileInfo::exists(application)) {
            showError(parent, "Error finding application", "Error finding application '%s'", application);
            return 1;
        }
    }
    if (!configFile.empty()) {
        qWarning("Warning: Parameter file will be ignored");
        configFile.clear();
    }
    showError(parent, "Cannot connect to remote Target", "Cannot connect to remote Target: %s",
              kNoConnection);
    return 1;
}

bool OrielKernel::OpenSession(const QString& path, bool, OrielFrame* window)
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
        showError(window, "Cannot Open Session", "Cannot open session file '%s':\n%s", path,
                  "file not found");
        return false;
    }
    WaitCursor wait;
    cfg_block* root = cfg_parse_file(path.toLocal8Bit().constData(), ReportSessionParseError);
    if (!root)
        return false;
    cfg_block* top = cfg_first_block(root);
    if (!top || (qstricmp(top->Name(), "Session") != 0 && qstricmp(top->Name(), "Project") != 0)) {
        showError(window, "Error Opening Session", "Error loading session file '%s':\n%s", path,
                  "bad file format");
        cfg_free(root);
        return false;
    }
    const char* label = top->Label();
    if (!label || (qstricmp(label, "Vistrel") != 0 && qstricmp(label, "Oriel") != 0)) {
        showError(window, "Error Opening Session",
                  "Error loading session file '%s':\nFile is not saved by Vistrel application", path);
        cfg_free(root);
        return false;
    }
    if (window) {
        QObject::disconnect(window, SIGNAL(SignalWindowClosing(QWidget*)), nullptr, nullptr);
        OrielFrame::CloseOtherFrames(window);
    }
    CloseAllTargets();
    modelStateFile.clear();
    saveModelState = false;
    sessionModified = false;
    SetSessionFile(QFileInfo(path).absoluteFilePath());
    // The session's targets: each Library, Model or Connection block needs a road to a target.
    QString error = "bad file format";
    bool ok = false;
    for (cfg_block* b = cfg_first_block(top); b; b = cfg_next_block(b)) {
        if (qstricmp(b->Name(), "Library") == 0 || qstricmp(b->Name(), "Model") == 0
            || qstricmp(b->Name(), "Connection") == 0) {
            error = QString("cannot open or connect to model '") + (b->Label() ? b->Label() : "") + "'";
            ok = false;
            break;
        }
    }
    if (!ok) {
        SetSessionFile(QString());
        showError(window, "Error Opening Session", "Error loading session file '%s':\n%s", path, error);
    }
    cfg_free(root);
    return ok;
}
