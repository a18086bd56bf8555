// The kernel's roads to a target: a model library loaded into the process, a running
// simulation reached by its id, and a simulator the debugger starts and then connects to. All
// three end in a target list whose chosen targets get a debug engine each.
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include "GUI/utils/busy_state.h"
#include "GUI/utils/destruction_guard.h"
#include "GUI/utils/launch_application.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/splash_screen_wrapper.h"
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/core/config_file.h"
#include "ZumoTools/Vistrel/GUI/core/executable_probe.h"
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/model_parameters.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

const unsigned long kStartSettleMs = 1000;
const int kFindConnectionAttempts = 120;
const int kFindConnectionStepMs = 1000;
const int kRemoteKillWaitMs = 5000;

QByteArray local8(const QString& s)
{
    return s.toLocal8Bit();
}

QByteArray local8(const char* s)
{
    return QByteArray(s);
}

QByteArray local8(const std::string& s)
{
    return QByteArray::fromStdString(s);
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

void processEvents()
{
    QCoreApplication::processEvents();
}

} // namespace

DebugEngineInterface* OrielKernel::OpenModel(const QString& text, bool connectionMode,
                                             const QString& target, OrielFrame* window, bool onlySelected)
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
        try {
            result = OpenModelLibrary(text, target, window, onlySelected);
        } catch (const std::runtime_error& e) {
            if (connectionMode)
                showError(window, "Cannot connect to remote Target", "Cannot connect to remote Target: %s", e.what());
            else
                showError(window, "Cannot load model library", "Cannot load model library '%s':\n%s", text, e.what());
            CloseAllTargets();
            DestructionGuard::RemoveAliveObject(this, "theOrielKernel->OpenModel()");
            return nullptr;
        }
        DestructionGuard::RemoveAliveObject(this, "theOrielKernel->OpenModel()");
        sessionModified = true;
    }
    emit SignalCoresChanged();
    return result;
}

DebugEngineInterface* OrielKernel::OpenModelLibrary(const QString& text, const QString& target, OrielFrame* window,
                                                    bool onlySelected)
{
    if (vistrel::debugVerbose)
        qWarning("OrielKernel::OpenModelLibrary(): filename='%s', target='%s'", qPrintable(text),
                 target.isNull() ? "(NULL)" : qPrintable(target));
    if (!connect) {
        if (text.isEmpty()) {
            showError(window, "Empty Model Filename", "Cannot load model library - filename is empty");
            return nullptr;
        }
        if (!QFileInfo::exists(text)) {
            showError(window, "Model File Not Found", "Cannot load model library '%s':\n%s", text, "file not found");
            return nullptr;
        }
    }
    TargetList* list = nullptr;
    {
        WaitCursor wait;
        QString file = text;
        if (connect) {
            if (text.isNull()) {
                showError(window, "No connection selected", "Cannot load model library - no connection was selected");
                return nullptr;
            }
            simulationId = static_cast<uint32_t>(std::strtoul(text.toLocal8Bit().constData(), nullptr, 0));
            file.clear();
        }
        list = CreateTargetList(file, window);
    }
    if (!list) {
        VerboseMessages::Message("Debug", "OpenModelLibrary(): not having target list, returning 0");
        return nullptr;
    }
    // A simulation the debugger started ends with the debugger's release of it.
    list->shutdownOnRelease = remoteApplication != nullptr;
    if (listParams) {
        list->PrintParameters();
        if (!listInstances) {
            delete list;
            return nullptr;
        }
    }
    try {
        PrepareTargets(list, target);
    } catch (...) {
        delete list;
        throw;
    }
    targetList = list;
    processEvents();
    auto forget = [this]() {
        delete targetList;
        targetList = nullptr;
    };
    if (targetList->cancelled) {
        forget();
        return nullptr;
    }
    if (listInstances) {
        targetList->PrintInstances(listParams);
        forget();
        return nullptr;
    }
    if (!targetList->AnySelected()) {
        VerboseMessages::Message("Debug", "OpenModelLibrary(): no target selected, returning 0");
        forget();
        if (remoteApplication) {
            remoteApplication->kill();
            remoteApplication->waitForFinished(kRemoteKillWaitMs);
            delete remoteApplication;
            remoteApplication = nullptr;
        }
        return nullptr;
    }
    DebugEngineInterface* result = nullptr;
    {
        WaitCursor wait;
        result = ConnectToTargets(onlySelected, window);
    }
    if (targetList && targetList->cancelled) {
        forget();
        return nullptr;
    }
    sessionModified = true;
    return result;
}

TargetList* OrielKernel::CreateTargetList(const QString& file, QWidget* parent)
{
    if (!file.isEmpty() && !QFileInfo::exists(file))
        return nullptr;
    auto* list = new TargetList(file.isEmpty());
    try {
        const QByteArray path = QFileInfo(file).absoluteFilePath().toLocal8Bit();
        list->Open(file.isEmpty() ? nullptr : path.constData());
    } catch (const std::runtime_error& e) {
        showError(parent, "Cannot Open Model Library", "Cannot load model library '%s':\n%s", file, e.what());
        delete list;
        return nullptr;
    }
    return list;
}

void OrielKernel::PrepareTargets(TargetList* list, const QString& targetName)
{
    if (!list || list->cancelled)
        return;
    ReadConfigFile(list);
    list->ApplyParameterSettings(parameters);
    if (!configFileGiven && guiMode && list->HasConfigurableParameters()) {
        bool cancel = false;
        emit SignalConfigureParameters(list, &cancel);
        if (cancel) {
            list->SetAllSelected(false);
            return;
        }
    }
    if (list->broker)
        TargetInfo::CreateZumo2TargetInfos(list, connect, simulationId);
    if (list->targets.empty())
        return;
    list->SelectSoftwareTargets();
    // Connected with the GUI and no application named: the first core is offered, as on the
    // road that loads one; each core chosen gets a main window of its own.
    if (guiMode && connect && applications.empty())
        if (TargetInfo* first = list->FindFirstSoftwareTarget()) {
            list->SetAllSelected(false);
            first->selected = true;
        }
    TargetInfo* byDefault = nullptr;
    if (!targetName.isEmpty()) {
        if (TargetInfo* t = list->FindTarget(targetName.toStdString())) {
            list->SetAllSelected(false);
            t->selected = true;
            return;
        }
    } else if (!instanceName.isEmpty()) {
        if (TargetInfo* t = list->FindTarget(instanceName.toStdString())) {
            list->SetAllSelected(false);
            byDefault = t;
        }
    } else if (list->targets.size() == 1) {
        byDefault = list->targets.front();
        if (byDefault)
            byDefault->selected = true;
    } else if (!list->AnySelected()) {
        byDefault = list->FindTarget("Core");
        if (!byDefault)
            byDefault = list->FindTarget("core");
        if (!byDefault)
            byDefault = list->GetTarget(0);
    }
    for (const auto& application : applications) {
        if (application.second.empty())
            continue;
        TargetInfo* t = application.first.empty() ? list->FindFirstSoftwareTarget() : list->FindTarget(application.first);
        if (!t)
            continue;
        t->selected = true;
        t->SetApplicationFile(QString::fromStdString(application.second));
        byDefault = nullptr;
    }
    if (!guiMode) {
        if (!byDefault) {
            for (TargetInfo* t : list->targets)
                if (t && t->selected) {
                    byDefault = t;
                    break;
                }
            if (!byDefault)
                byDefault = list->GetTarget(0);
        }
        if (!list->AnySelected() && byDefault)
            byDefault->selected = true;
    }
    if (byDefault && !byDefault->modelParameters && list->targets.size() < 2) {
        if (!list->AnySelected())
            byDefault->selected = true;
        return;
    }
    if (guiMode && !list->targets.empty() && !list->cancelled)
        emit SignalSelectTargets(list);
}

DebugEngineInterface* OrielKernel::ConnectToTargets(bool onlySelected, OrielFrame* window)
{
    DebugEngineInterface* result = nullptr;
    stopEndedRun = false;
    // A batch run that ends before its cores are bound says why (the shut-down, kill and time
    // limit ends say it themselves).
    auto ended = [this]() -> DebugEngineInterface* {
        if (!guiMode && stopEndedRun)
            std::fprintf(stderr, "%s\n",
                         "Vistrel: the run ended while its cores were being bound: the simulation's cores were "
                         "stopped (by another debugger of the simulation)");
        return nullptr;
    };
    try {
        int windows = 0;
        QPointer<OrielFrame> firstFrame;
        for (size_t k = 0; targetList && k < targetList->targets.size(); ++k) {
            processEvents();
            if (!targetList || targetList->cancelled)
                return ended();
            TargetInfo* target = targetList->targets[k];
            if (!target || target->connected)
                continue;
            if (onlySelected && !target->selected) {
                if (!target->applicationFile.isEmpty())
                    target->LoadApplication();
                continue;
            }
            DebugEngine* engine = nullptr;
            DebugEngineInterface* engineInterface = nullptr;
            if (!CreateDebugEngine(target->instanceName, engine, engineInterface))
                continue;
            target->connected = true;
            if (guiMode) {
                OrielFrame* frame = (windows > 0 || !window) ? new OrielFrame : window;
                // The windows of several cores lie cascaded, not one on top of the other.
                if (windows == 0)
                    firstFrame = frame;
                else if (firstFrame)
                    frame->move(firstFrame->pos() + QPoint(32, 32) * windows);
                ++windows;
                frame->SetDebugEngineInterface(engineInterface);
                QObject::connect(engineInterface, SIGNAL(SignalPromptLoadApplication()), frame,
                                 SLOT(SlotFileLoadAppCode()));
            }
            if (!target->applicationFile.isEmpty()) {
                QString mine = engine->applicationFile;
                QString theirs = target->applicationFile;
                mine.replace('\\', '/');
                theirs.replace('\\', '/');
                if (!engine->applicationLoaded || mine != theirs)
                    engine->LoadApplication(target->applicationFile, target->loaded, true, connect && target->loaded);
            }
            processEvents();
            // The events may have ended the run (a batch run whose cores another debugger
            // stopped): the targets, their engines and this interface are gone with the list.
            if (!targetList || targetList->cancelled)
                return ended();
            if (!result && target->ExecutesSoftware())
                result = engineInterface;
            if (onlySelected && target->selected)
                result = engineInterface;
        }
        if (targetList)
            targetList->SetAllSelected(false);
        if (!result && !debugEngineInterfaces.isEmpty())
            result = debugEngineInterfaces.first();
    } catch (const std::runtime_error& e) {
        CloseAllTargets();
        if (vistrel::debugVerbose)
            qWarning("OrielKernel::ConnectToTargets(): runtime_error: %s", e.what());
        throw std::runtime_error(e.what());
    }
    return result;
}

void OrielKernel::ConnectSelectedTargets(OrielFrame*)
{
    DebugEngineInterface* result = ConnectToTargets(true, nullptr);
    if (result && result->Engine() && !result->Engine()->applicationLoaded)
        emit result->SignalPromptLoadApplication();
    sessionModified = true;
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

// ---- simulators the debugger starts ---------------------------------------------------------

int OrielKernel::StartCorvaneSystem(const QString& executable, DebugEngineInterface** out, QWidget* parent)
{
    if (!isStartableProgram(executable)) {
        showError(parent, "Error starting system", "Error starting system '%s'", executable);
        return 1;
    }
    return StartAndConnect(executable, QStringList{executable, "-S"}, out);
}

int OrielKernel::StartModelInRunner(const QString& model, DebugEngineInterface** out, QWidget* parent)
{
    QFileInfo info(model);
    if (!info.exists() || info.isDir()) {
        showError(parent, "Error starting model", "Error starting model '%s'", model);
        return 1;
    }
    QStringList arguments;
    const bool is64Bit = GetLibraryBitness(model.toLocal8Bit().toStdString()) == 64;
    arguments << (is64Bit ? "Tarrow64" : "Tarrow");
    if (guiMode && !QueryModelParameters(model, is64Bit, arguments, parent))
        return 1;
    if (vistrel::quiet)
        arguments << "--quiet";
    arguments << model;
    if (listParams || listInstances) {
        arguments << (listParams ? "--list-params" : "--list-instances") << "-m" << model;
        return RunToolAndPrint(arguments);
    }
    arguments << "-S";
    return StartAndConnect(arguments.front(), arguments, out);
}

int OrielKernel::StartSystemC(const QString& executable, QWidget* parent)
{
    if (!isStartableProgram(executable)) {
        showError(parent, "Error starting system", "Error starting system '%s'", executable);
        return 1;
    }
    QStringList arguments{executable, "-d"};
    const QString application = FirstApplicationFile();
    if (!application.isEmpty()) {
        if (!QFileInfo::exists(application)) {
            showError(parent, "Error finding application", "Error finding application '%s'", application);
            return 1;
        }
        arguments << application;
    }
    // The simulator reads the parameter file itself, as a started program named as the model
    // does; before -d, whose image is optional.
    if (!configFile.empty()) {
        arguments.insert(1, "-f");
        arguments.insert(2, QString::fromStdString(configFile));
        configFile.clear();
    }
    if (!StartRemoteApplication(executable, arguments))
        return 1;
    if (applications.empty())
        for (DebugEngineInterface* i : debugEngineInterfaces)
            if (i->Engine() && !i->Engine()->applicationLoaded)
                emit i->SignalPromptLoadApplication();
    return 0;
}

int OrielKernel::StartAndConnect(const QString& program, QStringList arguments, DebugEngineInterface** out)
{
    if (!configFile.empty()) {
        const QString file = QString::fromStdString(configFile);
        if (!QFileInfo::exists(file)) {
            showError(nullptr, "Error finding parameter file", "Error finding parameter file '%s'", file);
            return 1;
        }
        arguments << "-f" << file;
        configFile.clear();
    }
    for (const auto& p : parameters)
        arguments << "-C" << QString::fromStdString(p.first + "=" + p.second);
    parameters.clear();
    DebugEngineInterface* result = StartRemoteApplication(program, arguments);
    if (out)
        *out = result;
    return result ? 0 : 1;
}

DebugEngineInterface* OrielKernel::StartRemoteApplication(const QString& program, const QStringList& arguments)
{
    CloseAllTargets();
    QThread::msleep(kStartSettleMs);
    if (vistrel::verbose) {
        std::printf("starting remote application: %s\n", qPrintable(arguments.join(' ')));
        std::fflush(stdout);
    }
    remoteApplication = new LaunchApplication(program, arguments, QString(), false);
    QObject::connect(remoteApplication, SIGNAL(StdOutMessage(const QString&)), this,
                     SLOT(SlotReadFromRemoteApplicationStdout(const QString&)));
    QObject::connect(remoteApplication, SIGNAL(StdErrMessage(const QString&)), this,
                     SLOT(SlotReadFromRemoteApplicationStderr(const QString&)));
    auto drop = [this]() {
        remoteApplication->kill();
        remoteApplication->waitForFinished(kRemoteKillWaitMs);
        delete remoteApplication;
        remoteApplication = nullptr;
    };
    remoteApplication->start();
    if (!remoteApplication->waitForStarted()) {
        drop();
        showError(nullptr, "Cannot start remote Target", "Cannot start remote Target: %s", program);
        return nullptr;
    }
    const uint32_t id = FindNewConnection();
    if (id == 0) {
        drop();
        showError(nullptr, "Cannot connect to remote Target", "Cannot connect remote Target: %s", program);
        return nullptr;
    }
    try {
        DebugEngineInterface* result = OpenModel(QString::number(id), true, QString(), nullptr, true);
        if (!result && remoteApplication && !targetList)
            drop();
        return result;
    } catch (const std::runtime_error& e) {
        drop();
        showError(nullptr, "Cannot connect remote", "%s", std::string("Cannot connect remote:\n") + e.what());
        return nullptr;
    }
}

uint32_t OrielKernel::FindNewConnection()
{
    if (!remoteApplication)
        return 0;
    const qint64 pid = remoteApplication->processId();
    for (int attempt = 0; attempt < kFindConnectionAttempts; ++attempt) {
        if (remoteApplication->state() == QProcess::NotRunning)
            return 0;
        std::vector<rezoza::ZumoSimulationInfo_t> infos;
        try {
            infos = GetSimulationInfos();
        } catch (const std::runtime_error& e) {
            qWarning("%s", e.what());
            return 0;
        }
        for (const rezoza::ZumoSimulationInfo_t& info : infos) {
            const QString description =
                QString::fromLocal8Bit(info.description, static_cast<int>(strnlen(info.description, sizeof info.description)));
            if (DescriptionNamesPid(description, pid))
                return info.id;
        }
        if (vistrel::debugVerbose)
            qWarning("OrielKernel::FindNewConnection waiting for new connection");
        // Waits for the simulator to serve, but not beyond its end.
        remoteApplication->waitForFinished(kFindConnectionStepMs);
    }
    return 0;
}

bool OrielKernel::DescriptionNamesPid(const QString& description, qint64 pid)
{
    // The description holds "pid = N," among other fields: N must be the whole number, so that
    // the simulator of pid 12 is not taken for the one of pid 123.
    const QRegularExpression field("(^|[^0-9A-Za-z_])pid = " + QString::number(pid) + "(,|$)");
    return field.match(description).hasMatch();
}

QString OrielKernel::FirstApplicationFile() const
{
    return applications.empty() ? QString() : QString::fromStdString(applications.front().second);
}

bool OrielKernel::QueryModelParameters(const QString& model, bool is64Bit, QStringList& arguments, QWidget* parent)
{
    QStringList query{"-m", model, "--list-params"};
    for (const auto& p : parameters)
        query << "-C" << QString::fromStdString(p.first + "=" + p.second);
    parameters.clear();
    QProcess process(this);
    process.start(is64Bit ? "Tarrow64" : "Tarrow", query);
    if (!process.waitForStarted()) {
        showError(parent, "Error starting Tarrow",
                  "Error starting Tarrow to get parameters for model '%s'.\nCheck that Tarrow is in PATH", model);
        return false;
    }
    QByteArray out;
    QString collected;
    auto take = [&](bool all) {
        for (int end; (end = out.indexOf('\n')) >= 0;) {
            collected += QString::fromLocal8Bit(out.left(end)) + "\n";
            out.remove(0, end + 1);
        }
        if (all && !out.isEmpty()) {
            collected += QString::fromLocal8Bit(out) + "\n";
            out.clear();
        }
    };
    while (!process.waitForFinished(100)) {
        out += process.readAllStandardOutput();
        take(false);
    }
    out += process.readAllStandardOutput();
    take(true);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QString text = "Error getting parameters for model '" + model + "'";
        const QList<QByteArray> lines = process.readAllStandardError().split('\n');
        bool first = true;
        for (const QByteArray& line : lines) {
            if (line.isEmpty())
                continue;
            if (first)
                text += "\nTarrow reported:";
            first = false;
            text += "\n" + QString::fromLocal8Bit(line);
        }
        showError(parent, "Error getting parameters for model", "%s", text);
        return false;
    }
    const QFileInfo info(model);
    QoParameterRoot root(model.toStdString(), (info.fileName().isEmpty() ? model : info.fileName()).toStdString(),
                         "Model Path: " + model.toStdString());
    std::vector<std::string> errors;
    std::istringstream text(collected.toLocal8Bit().toStdString());
    root.ReadParameterStream(text, errors, model.toStdString());
    for (const std::string& e : errors)
        showError(parent, "Error processing model parameters", "Error processing model parameters '%s'", e);
    const std::map<std::string, std::string> fromFile = ReadConfigFile(nullptr);
    for (const auto& entry : root.registry) {
        QoParameter* node = entry.second;
        if (node == &root || !node->HasValue())
            continue;
        // The file lists every value; those that differ from their defaults were set.
        auto named = fromFile.find(node->label);
        if (named == fromFile.end() && node->value == node->defaultValue)
            continue;
        arguments << "-C" << QString::fromStdString(node->label + "=" + (named != fromFile.end() ? named->second : node->value));
    }
    return true;
}

int OrielKernel::RunToolAndPrint(const QStringList& arguments)
{
    QProcess process(this);
    process.start(arguments.value(0), arguments.mid(1));
    if (!process.waitForStarted()) {
        std::fprintf(stderr, "cannot start '%s': %s\n", qPrintable(arguments.value(0)), qPrintable(process.errorString()));
        return 1;
    }
    QByteArray out, err;
    auto flush = [](QByteArray& buffer, bool all) {
        for (int end; (end = buffer.indexOf('\n')) >= 0;) {
            std::printf("%s\n", buffer.left(end).constData());
            buffer.remove(0, end + 1);
        }
        if (all && !buffer.isEmpty()) {
            std::printf("%s\n", buffer.constData());
            buffer.clear();
        }
        std::fflush(stdout);
    };
    while (!process.waitForFinished(100)) {
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        flush(out, false);
        flush(err, false);
    }
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    flush(out, true);
    flush(err, true);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
}

std::map<std::string, std::string> OrielKernel::ReadConfigFile(TargetList* list)
{
    std::map<std::string, std::string> map;
    if (!configFileGiven || configFile.empty())
        return map;
    std::ifstream in(configFile, std::ios::binary);
    if (!in || QFileInfo(QString::fromStdString(configFile)).isDir()) {
        showError(nullptr, "Error loading config file", "Cannot open file '%s'", configFile);
        return map;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string errors;
    ParseConfigText(text.str(), configFile, map, errors);
    for (const auto& entry : map)
        VerboseMessages::Message("Debug", "Setting parameter '%s' = '%s'", entry.first.c_str(), entry.second.c_str());
    if (!errors.empty())
        showError(nullptr, "Error parsing config file", "Parse errors found\n%s", errors);
    if (list)
        list->ApplyParameterSettings(map);
    return map;
}
