/*
 * Takes the program from its command line to its exit status, either with windows or as a batch
 * run. VistrelMain creates the kernel first, because the kernel's answers decide which kind of
 * application object is built, then calls RunDebugger inside the exception handlers and leaves
 * through finish(). RunDebugger opens the requested session, model, connection or system in a
 * frame, or hands over to RunWithoutGui, which opens it without one, starts the simulation and
 * waits in the event loop. The two roads share LoadStartupApplications, the kernel's start-up
 * requests and the file-level mode flag and application pointer.
 */
#include "ZumoTools/Vistrel/GUI/run_modes.h"

#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/application_ext.h"
#include "GUI/utils/busy_state.h"
#include "GUI/utils/destruction_guard.h"
#include "GUI/utils/font_settings.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/splash_screen_wrapper.h"
#include "GUI/utils/user_settings.h"
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/console_events.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/GUI/time_limit_timer.h"
#include "ZumoTools/Vistrel/GUI/vistrel_images.h"
#include "framework/host/environment.h"
#include "framework/text/string_utils.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// The final mode of this run, settled in VistrelMain before the application object exists. It can
// be false while kernel->guiMode is true, for instance when only the message classes are listed,
// so code here that touches widgets tests this flag.
bool guiMode = true;
// Created in VistrelMain and deleted in finish(). It points to an ApplicationExt in GUI mode and
// to a plain QCoreApplication otherwise.
QCoreApplication* application = nullptr;
QtMessageHandler previousHandler = nullptr;
// True only while the GUI application object is being constructed. It limits the special treatment
// in messageHandler to that moment; later fatal messages go to the previous handler.
bool constructingGui = false;

// Without a display the toolkit ends the process from inside the application object's
// constructor; this turns that into the program's own error.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && constructingGui) {
        std::fprintf(stderr, "%s\nVistrel: cannot start the GUI (no usable display); use --nogui "
                             "to run without GUI\n",
                     qPrintable(message));
        // _Exit runs no destructors or exit handlers, which suits a half-built application object,
        // but it need not flush streams either, so the text is flushed by hand first.
        std::fflush(stderr);
        std::_Exit(1);
    }
    previousHandler(type, context, message);
}

bool displayAvailable()
{
    // A platform chosen through QT_QPA_PLATFORM, such as "offscreen", may need no display server,
    // so a non-empty value is accepted unchecked. If that platform then fails to start,
    // messageHandler reports it during construction. A variable that is set but empty counts as
    // not set.
    std::string value;
    if (mn::readEnvironmentVariable("QT_QPA_PLATFORM", value) && !value.empty())
        return true;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (mn::readEnvironmentVariable(name, value) && !value.empty())
            return true;
    return false;
}

void showFatal(const QString& text)
{
    // Without a GUI there is no QApplication to show a box with; the callers have already written
    // the error to stderr.
    if (!guiMode)
        return;
    // The exception may have left a busy cursor and the splash screen in place. Both are taken
    // away before the modal box opens, so that it is visible and has a normal pointer.
    QApplication::restoreOverrideCursor();
    SplashScreenWrapper::HideSplash();
    QMessageBox::critical(nullptr, "Vistrel", text, QMessageBox::Ok);
}

std::pair<QString, QString> splitConnection(const QString& spec)
{
    // value() yields an empty string for an absent part, so no length check is needed: "a:b" gives
    // {"a", "b"}, "a" gives {"a", ""}, and in "a:b:c" the third part is ignored.
    QStringList parts = spec.split(':');
    return {parts.value(0), parts.value(1)};
}

void reportLoadFailure(const std::string& file)
{
    // Used both when the load returns false and when it throws. The flush makes the line appear at
    // once even if stdout is redirected and therefore fully buffered.
    std::printf("error while loading application '%s'!\n", file.c_str());
    std::fflush(stdout);
}

} // namespace

// Turns an instance pattern into the names to load into. Only a trailing '*' is a wildcard: "cpu*"
// matches "cpu0" and "cpu1", while "*cpu" is taken literally. An empty pattern means "*", whose
// empty prefix matches every target that executes software.
std::vector<std::string> ExpandInstancePattern(const std::string& pattern, const TargetList* targets)
{
    std::string p = pattern.empty() ? "*" : pattern;
    // A literal name is returned without looking at the target list, so it may not exist.
    // LoadStartupApplications finds that out when it looks the name up and reports error 1003.
    if (p.back() != '*')
        return {p};
    const std::string prefix = p.substr(0, p.size() - 1);
    std::vector<std::string> names;
    // Null entries are skipped, and a null list gives no names for a wildcard pattern.
    if (targets)
        for (const TargetInfo* t : targets->targets)
            if (t && t->ExecutesSoftware() && t->instanceName.compare(0, prefix.size(), prefix) == 0)
                names.push_back(t->instanceName);
    return names;
}

// Loads each requested application into each instance its pattern names and stops at the first
// problem, so earlier loads stay in place when a later one fails. A result of 1 means a failure
// that has been reported; the batch run ends on it, while the GUI run ignores the result and keeps
// its window. defaultInterface is used only for a target whose name is empty.
int LoadStartupApplications(DebugEngineInterface* defaultInterface)
{
    OrielKernel* kernel = theOrielKernel;
    // A copy is walked, so that a change to kernel->applications while a load or a message box is
    // running cannot invalidate the loop.
    const auto applications = kernel->applications;
    for (const auto& entry : applications) {
        const std::string& file = entry.second;
        for (const std::string& name : ExpandInstancePattern(entry.first, kernel->targetList)) {
            DebugEngineInterface* target = defaultInterface;
            if (!name.empty()) {
                target = kernel->FindDebugEngineInterface(name);
                if (!target) {
                    MsgBox::Msg::ShowOk(
                        MsgBox::Msg::Error("1003",
                                           "Loading application into instance '%s' failed: target not "
                                           "connected (either connect to instance '%s' or load the "
                                           "application into another instance)\n",
                                           name.c_str(), name.c_str()),
                        nullptr);
                    return 1;
                }
                VerboseMessages::Message("Vistrel", "loading application '%s' into instance '%s'",
                                         file.c_str(), name.c_str());
            } else {
                VerboseMessages::Message("Vistrel", "loading application '%s'", file.c_str());
            }
            if (!target || !target->Engine()) {
                MsgBox::Msg::ShowOk(MsgBox::Msg::Error("Error Loading Application", "%s",
                                                       "Error loading application file:\nNo target "
                                                       "executing software"),
                                    nullptr);
                return 0;
            }
            const QString path = QString::fromStdString(file);
            // A directory passes exists() but not isFile(), which is why the message below
            // distinguishes the two cases.
            if (!QFileInfo::exists(path) || !QFileInfo(path).isFile()) {
                MsgBox::Msg::ShowOk(MsgBox::Msg::Error("1002", "Cannot open application '%s':\n%s", file.c_str(),
                                                       QFileInfo::exists(path) ? "not a regular file"
                                                                               : "file not found"),
                                    nullptr);
                return 1;
            }
            // User settings are opened only for GUI runs, so a batch run does not read the switch
            // and always uses true.
            const bool allCores = kernel->guiMode
                                      ? UserSettings::ReadBool("OtherSettings/EnableSMPApplicationLoading", true)
                                      : true;
            DebugEngine* engine = target->Engine();
            try {
                bool ok = true;
                // A connected engine is first asked to adopt the application the remote side
                // already has. Result 0 leads to a normal load, 8 counts as success, and any other
                // value, such as 4, is a failure. An unconnected engine that already has an
                // application is left as it is, and ok stays true.
                if (engine->connected) {
                    int adopted = engine->AdoptRemoteApplication();
                    if (adopted == 0)
                        ok = engine->LoadApplication(path, true, allCores, false);
                    else
                        ok = adopted == 8; // 4: the engine is not ready
                } else if (!engine->applicationLoaded) {
                    ok = engine->LoadApplication(path, false, allCores, false);
                }
                if (!ok) {
                    reportLoadFailure(file);
                    return 1;
                }
            } catch (const std::runtime_error&) {
                reportLoadFailure(file);
                return 1;
            }
        }
    }
    return 0;
}

// Opens one source, loads the applications, starts the simulation and runs the event loop; the
// return value becomes the exit status. Sources are tried in a fixed order and the first one named
// wins: a session beats a model file, which beats a bare connection, and so on down the chain.
// Every road must leave an interface in engine, or the run ends with status 1.
int RunWithoutGui()
{
    OrielKernel* kernel = theOrielKernel;
    DebugEngineInterface* engine = nullptr;
    bool sessionPath = false;
    int result = 0;
    bool failed = false;
    if (!kernel->projectFile.isEmpty()) {
        sessionPath = true;
        if (!kernel->OpenSession(kernel->projectFile, true, nullptr) || kernel->debugEngineInterfaces.isEmpty())
            failed = true;
        else
            engine = kernel->debugEngineInterfaces.first();
    } else if (!kernel->modelFile.isEmpty()) {
        QByteArray model = kernel->modelFile.toLocal8Bit();
        VerboseMessages::Message("Vistrel", "loading model '%s'", model.constData());
        if (!QFileInfo::exists(kernel->modelFile)) {
            QByteArray absolute = QFileInfo(kernel->modelFile).absoluteFilePath().toLocal8Bit();
            MsgBox::Msg::ShowOk(MsgBox::Msg::Error("1001", "Cannot open model '%s':\n%s",
                                                   absolute.constData(), "file not found"),
                                nullptr);
            return 1;
        }
        try {
            engine = kernel->connect ? kernel->OpenModel(QString(), true, QString(), nullptr, true)
                                     : kernel->OpenModel(kernel->modelFile, false, QString(), nullptr, true);
        } catch (const std::runtime_error& e) {
            QByteArray absolute = QFileInfo(kernel->modelFile).absoluteFilePath().toLocal8Bit();
            MsgBox::Msg::ShowOk(MsgBox::Msg::Error("1001", "Cannot open model '%s':\n%s",
                                                   absolute.constData(), e.what()),
                                nullptr);
            return 1;
        }
    } else if (kernel->connect) {
        auto spec = splitConnection(kernel->connectionSpec);
        engine = kernel->OpenModel(spec.first, true, spec.second, nullptr, true);
    } else if (!kernel->debugCorvaneExecutable.isEmpty()) {
        // A non-zero result is passed on unchanged and so becomes the exit status of the process.
        int rc = kernel->StartCorvaneSystem(kernel->debugCorvaneExecutable, &engine, nullptr);
        if (rc != 0)
            return rc;
    } else if (!kernel->debugSystemC.isEmpty()) {
        const int rc = kernel->StartSystemC(kernel->debugSystemC, nullptr);
        if (rc != 0)
            return rc;
        // StartSystemC has no output argument for an interface, unlike the calls for the other two
        // systems, so the first one registered in the kernel is taken.
        if (!kernel->debugEngineInterfaces.isEmpty())
            engine = kernel->debugEngineInterfaces.first();
    } else if (!kernel->runnerModelFile.isEmpty()) {
        result = kernel->StartModelInRunner(kernel->runnerModelFile, &engine, nullptr);
        (void)result; // reported by the runner; without an engine the run ends below
    }

    // The time limit holds for every road above, the session's included.
    if (vistrel::timeLimitSeconds > 0)
        new TimeLimitTimer(vistrel::timeLimitSeconds, kernel, SLOT(SlotExitAfterTimeout()), kernel);
    if (failed || !engine) {
        const bool named = sessionPath || !kernel->modelFile.isEmpty() || kernel->connect
                           || !kernel->debugCorvaneExecutable.isEmpty()
                           || !kernel->runnerModelFile.isEmpty() || !kernel->debugSystemC.isEmpty();
        // The hint is printed only if no source was given at all. If one was named but gave no
        // engine, telling the user to name one would mislead.
        if (!named)
            std::fprintf(stderr, "%s\n", "Vistrel: nothing to run without GUI: name a session, a model or a connection");
        return 1;
    }
    // An application named on the command line that cannot be loaded has been reported; a batch
    // run without it would run something else, so it ends here with status 1.
    if (!sessionPath && LoadStartupApplications(engine) != 0)
        return 1;

    // The limit is shown in four units, each rounded on its own: 5400 seconds prints as 5400s (=
    // 90.0m = 1.5h = 0.1d).
    const double t = vistrel::timeLimitSeconds;
    if (t > 0)
        VerboseMessages::Message("Vistrel", "time limit is %.0fs (= %.1fm = %.1fh = %.1fd)", t, t / 60,
                                 t / 3600, t / 86400);
    else
        VerboseMessages::Message("Vistrel", "no time limit set)");
    if (vistrel::cycleLimit != 0) {
        // The count is stepped from a stop: a target that is already running (a simulation
        // connected to that another client or its own start runs) would refuse the step, and
        // the batch run would then wait for a stop that never comes.
        const DebugEngine* e = engine->Engine();
        if (e && (e->IsSimRunning() || e->simIsRunning)) {
            std::fprintf(stderr, "Vistrel: cannot run %llu cycles: the target is already running\n",
                         static_cast<unsigned long long>(vistrel::cycleLimit));
            return 1;
        }
        VerboseMessages::Message("Vistrel", "running simulation for %llu cycles ...",
                                 static_cast<unsigned long long>(vistrel::cycleLimit));
        engine->StepNCycles(vistrel::cycleLimit, false);
    } else {
        VerboseMessages::Message("Vistrel", "running simulation ...");
        engine->Run();
    }
    // The simulation has been asked to start before this loop is entered. The call blocks until
    // something quits the application, and a non-zero code from it is kept as it is by the check
    // below.
    int status = QCoreApplication::exec();
    VerboseMessages::Message("Vistrel", "done");
    // Lost session items, refused steps and application output that did not reach its file end a
    // batch run with status 1.
    if (status == 0 && (kernel->sessionLosses != 0 || kernel->refusedSteps != 0 || kernel->applicationOutput.Failed()))
        status = 1;
    return status;
}

// Runs the session in either mode and reports through exitStatus instead of a return value, so the
// caller's initial value survives if an exception leaves before the assignment. In GUI mode a
// failed start-up request does not end the run: the frame stays open for the user to try something
// else.
void RunDebugger(int* exitStatus)
{
    OrielKernel* kernel = theOrielKernel;
    if (!guiMode) {
        ConnectMessageTextSignal(kernel, SLOT(SlotStatusBarMessage(const QString&)));
        *exitStatus = RunWithoutGui();
        return;
    }
    SetApplicationIcon(VistrelIconXpm());
    AppearanceSettings::Create(true, true);
    FontSettings::Create();
    auto* splash = new SplashScreenWrapper(kernel->pellanEdition ? PellanSplashXpm() : StandardSplashXpm(),
                                           SplashScreenWrapper::kDestructiveClose);
    splash->show();

    // Ctrl+Q taken while a start-up dialog runs its own loop closes the window, which deletes itself.
    QPointer<OrielFrame> frame;
    // Applications are not loaded separately when a session is opened; RunWithoutGui makes the
    // same distinction with sessionPath.
    if (!kernel->projectFile.isEmpty()) {
        // This marker goes in through the argument that otherwise carries the layout file name, as
        // in the other branch.
        frame = new OrielFrame("DO_NOT_SETUP_VIEWS");
        splash->finish(frame);
        frame->OpenSession(kernel->projectFile, 1);
    } else {
        QByteArray layout = kernel->layoutFile.toLocal8Bit();
        frame = new OrielFrame(layout.constData());
        splash->finish(frame);
        if (!kernel->modelFile.isEmpty() || kernel->connect) {
            if (kernel->connect) {
                auto spec = splitConnection(kernel->connectionSpec);
                kernel->OpenModelFromUser(true, spec.first, spec.second, frame);
            } else {
                kernel->OpenModelFromUser(false, kernel->modelFile, kernel->instanceName, frame);
            }
        } else if (!kernel->debugCorvaneExecutable.isEmpty()) {
            DebugEngineInterface* unused = nullptr;
            kernel->StartCorvaneSystem(kernel->debugCorvaneExecutable, &unused, frame);
        } else if (!kernel->debugSystemC.isEmpty()) {
            kernel->StartSystemC(kernel->debugSystemC, frame);
        } else if (!kernel->runnerModelFile.isEmpty()) {
            DebugEngineInterface* unused = nullptr;
            kernel->StartModelInRunner(kernel->runnerModelFile, &unused, frame);
        }
        // The frame can be gone by now, because the calls above may run dialogs. The QPointer is
        // then null and the loading is skipped.
        if (DebugEngineInterface* i = frame ? frame->GetDebugEngineInterface() : nullptr)
            LoadStartupApplications(i);
    }
    // Later actions (opening another session, say) must not repeat the start-up requests.
    kernel->debugCorvaneExecutable.clear();
    kernel->debugSystemC.clear();
    kernel->modelFile.clear();
    kernel->projectFile.clear();
    kernel->applications.clear();
    kernel->parameters.clear();
    kernel->connectionSpec.clear();
    kernel->layoutFile = "";

    if (frame)
        frame->show();
    delete splash;
    QObject::connect(application, SIGNAL(lastWindowClosed()), application, SLOT(quit()));
    // Pending events are handled before the windows are counted, so a close that one of them
    // causes is already seen by the visibility check below.
    QCoreApplication::processEvents();
    kernel->mainLoopStarted = true;
    // An exit taken before here (Ctrl+Q in a start-up dialog or the moment the window shows) closed
    // every window while no main loop ran to take the quit: waiting in one now would never end.
    bool windowShown = false;
    // The toolkit's list also contains hidden top-level widgets, so existence alone does not prove
    // that the user has a window left to close.
    for (QWidget* w : QApplication::topLevelWidgets())
        windowShown = windowShown || (w->isWindow() && w->isVisible());
    *exitStatus = windowShown ? QCoreApplication::exec() : 0;
    // Frames go here, while the kernel and the application object still exist; finish() removes
    // those only after this function has returned.
    for (OrielFrame* f : OrielFrame::Frames())
        delete f;
}

namespace {

// The end of every run: targets closed, kernel gone, settings written, application deleted.
int finish(int exitStatus)
{
    // The order matters: events stop arriving before the targets are closed, the targets are
    // closed while the kernel still exists, suppressed messages are saved before the settings are
    // closed, and the application object goes last. Both modes come through here, including runs
    // that never started the relay.
    ConsoleEventRelay::Stop();
    if (theOrielKernel)
        theOrielKernel->CloseAllTargets();
    OrielKernel::Destroy();
    MsgBox::Msg::SaveSuppressed();
    UserSettings::Close();
    VerboseMessages::Message("Vistrel", "exiting with exit status=%d", exitStatus);
    delete application;
    application = nullptr;
    return exitStatus;
}

} // namespace

// Sets up the process, runs the debugger and returns the exit status. The kernel comes before the
// application object because it reads the arguments that decide between GUI and batch mode. Once
// the application object exists, every normal return goes through finish().
int VistrelMain(int argc, char** argv)
{
    // A write past the file size limit fails with an error the writer reports (a session or a
    // settings file that cannot be saved) instead of ending the debugger and its unsaved work.
    std::signal(SIGXFSZ, SIG_IGN);
    const bool goOn = OrielKernel::Create(argc, argv, true);
    OrielKernel* kernel = theOrielKernel;
    const std::string verboseClasses = kernel->enableVerboseClasses;
    // Both words print the class list and end with status 0, even if Create returned false, since
    // the listing is handled before goOn is tested. "hhelp" passes true to PrintClasses, "help"
    // passes false.
    const bool listClasses = verboseClasses == "help" || verboseClasses == "hhelp";
    // A window is shown only when the run goes on in GUI mode; only then is a display needed.
    guiMode = kernel->guiMode && goOn && !listClasses;
    if (guiMode && !displayAvailable()) {
        std::fprintf(stderr, "Vistrel: cannot start the GUI: no display (DISPLAY is not set); use "
                             "--nogui to run without GUI\n");
        // Neither the settings nor the application object exist yet, so only the kernel has to be
        // removed and finish() is not used.
        OrielKernel::Destroy();
        return 1;
    }
    if (guiMode)
        UserSettings::Init("Vistrel", true);
    // Has to be installed before the application object is built, since the missing-display
    // message is issued from inside that constructor.
    previousHandler = qInstallMessageHandler(messageHandler);
    constructingGui = guiMode;
    application = guiMode ? new ApplicationExt(argc, argv, true) : new QCoreApplication(argc, argv);
    constructingGui = false;
    // The toolkit takes the user's locale; numbers in files and on the command line are C.
    std::setlocale(LC_NUMERIC, "C");

    // Done before the listing and the name checks below, so that both work on the registered
    // classes.
    OrielKernel::RegisterVerboseClasses(false);
    if (listClasses) {
        VerboseMessages::PrintClasses(verboseClasses == "hhelp");
        return finish(0);
    }
    // Empty items are skipped, so "a,,b" enables a and b. An unknown name only gives a warning and
    // the run goes on.
    for (const std::string& item : mn::splitQuoted(verboseClasses, ',', true, true)) {
        if (item.empty())
            continue;
        if (VerboseMessages::HasClass(item.c_str()))
            VerboseMessages::ForceEnabled(item.c_str(), true);
        else
            std::fprintf(stderr, "--enable-verbose: ignoring unknown message class '%s'\n", item.c_str());
    }
    if (!goOn)
        return finish(1);
    if (guiMode) {
        QApplication::setStyle("windows");
        // The SIGNAL form finds the signal by name at run time on the actual object, so it works
        // although the pointer is typed as QCoreApplication. It belongs in the GUI branch, where
        // that object is an ApplicationExt.
        QObject::connect(kernel, SIGNAL(SignalSimShutDown()), application, SIGNAL(SignalCloseModalDialogs()));
        ConsoleEventRelay::Start();
    }
    VerboseMessages::AnnounceEnabled();

    int exitStatus = 0;
    // With the variable set, an exception is not caught here and ends the process at once, which
    // lets a debugger or core dump show where it was thrown. finish() is not reached in that case.
    if (mn::isEnvironmentVariableSet("DISABLE_CPP_EXCEPTION_HANDLERS")) {
        RunDebugger(&exitStatus);
    } else {
        try {
            RunDebugger(&exitStatus);
        } catch (const DestructionGuard::DestructionException&) {
            // This exception is treated as a quiet end, not an error: no message appears and
            // exitStatus keeps its value, which is 0 unless RunDebugger had already set it. Only
            // the busy cursor is undone, and that exists only with a GUI.
            if (guiMode)
                QApplication::restoreOverrideCursor();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "main(): std::exception caught: %s\n", e.what());
            showFatal(QString("Fatal Internal Error:\n") + QString::fromLocal8Bit(e.what()));
            exitStatus = 1;
        } catch (...) {
            std::fprintf(stderr, "main(): unknown exception caught\n");
            showFatal("Fatal Internal Error");
            exitStatus = 1;
        }
    }
    return finish(exitStatus);
}
