// The main frame's File flows: opening and saving sessions with the question that guards
// unsaved work, the model state files, the recent lists, and opening models, launching a
// simulation and loading applications.
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include "GUI/utils/application_ext.h"
#include "GUI/utils/busy_state.h"
#include "GUI/utils/file_dialog_ex.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/recent_popup_menu.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/connection_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_corvane_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/load_file_dialogs.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/other_settings.h"
#include "ZumoTools/Vistrel/GUI/output_window.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QStatusBar>

#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

// A .vtp session can be opened but is not offered for saving: SaveSessionAsSteps turns that ending
// into .vts, the one session ending kSaveFilter lists.
const char* const kOpenFilter = "Vistrel session files (*.vts *.vtp);;All files (*)";
const char* const kSaveFilter = "Vistrel session files (*.vts);;All files (*)";
const char* const kStateFilter = "Veskar model state files (*.model_state);;All files (*)";
// Marks an application entry that was loaded for its debug information alone. LoadApplicationFile
// appends this text to what it stores in the settings and StripDebugInfoSuffix looks for the same
// text, so with a changed wording the entries stored earlier would no longer be recognised and the
// mark would be taken as part of the file name.
const char* const kDebugInfoOnly = "(debug info only)";

// The file of a remembered application entry; *debugOnly tells whether the entry carried the
// debug-information suffix.
QString StripDebugInfoSuffix(QString entry, bool* debugOnly = nullptr)
{
    const bool suffix = entry.endsWith(kDebugInfoOnly);
    // The mark has 17 characters. "a.elf (debug info only)" has 23, so the first 6 are kept, and
    // trimming drops the blank that joined the two parts.
    if (suffix)
        entry = entry.left(entry.size() - int(strlen(kDebugInfoOnly))).trimmed();
    if (debugOnly)
        *debugOnly = suffix;
    return entry;
}

bool IsWritable(const QString& path)
{
    // A file that does not exist yet counts as writable. Its directory is not looked at, so the
    // save itself can still fail.
    const QFileInfo info(path);
    return !info.exists() || info.isWritable();
}

} // namespace

void OrielFrame::CreateRecentMenus()
{
    // The search for an existing RecentPopupMenu makes a second call do nothing instead of adding
    // the three menus again.
    if (!menuFile || menuFile->findChild<RecentPopupMenu*>())
        return;
    QAction* before = Action("actionFileExit");
    // SLOT() yields plain strings, so the handlers can sit in a table and be connected in a loop.
    // They are matched by name at run time: renaming a handler without changing its row still
    // compiles, but the connection is not made.
    const struct {
        const char* key;
        const char* title;
        const char* activated;
        const char* highlighted;
        bool separatorAfter;
    } menus[] = {
        {"/RecentModels", "&Recently Opened Models", SLOT(RecentModelMenuActivated(const QString&)),
         SLOT(RecentModelMenuHighlighted(const QString&)), false},
        {"/RecentApplications", "Recently Loaded &Applications", SLOT(RecentAppMenuActivated(const QString&)),
         SLOT(RecentAppMenuHighlighted(const QString&)), true},
        {"/RecentProjects", "Recently Opened Sess&ions", SLOT(RecentSessionMenuActivated(const QString&)),
         SLOT(RecentSessionMenuHighlighted(const QString&)), true},
    };
    for (const auto& m : menus) {
        auto* menu = new RecentPopupMenu(menuFile, m.key);
        menu->setTitle(m.title);
        connect(menu, SIGNAL(SignalActivated(const QString&)), this, m.activated);
        connect(menu, SIGNAL(SignalHighlighted(const QString&)), this, m.highlighted);
        // Inserting before the Exit item keeps the order of the rows: models, applications,
        // separator, sessions, separator, Exit. Without an Exit item Qt appends at the end of the
        // menu.
        QAction* item = menuFile->insertMenu(before, menu);
        if (QString(m.key) == "/RecentApplications")
            recentAppItem = item;
        if (m.separatorAfter)
            menuFile->insertSeparator(before);
    }
}

// Tells the caller whether it may go on with a step that drops the current session. False comes
// from Cancel, or from a save that was itself cancelled or failed; SlotFileOpenSession and
// SlotFileCloseModel then stop before they change anything.
bool OrielFrame::PromptSaveSession()
{
    OrielKernel* k = theOrielKernel;
    if (!k || !k->IsSessionSaveNeeded())
        return true;
    int engines = 0;
    for (DebugEngineInterface* i : k->debugEngineInterfaces)
        if (i && i->Engine())
            ++engines;
    // No question is asked when connect is set or more than one target has an engine. The caller
    // goes on, and the session keeps its modified mark.
    if (k->connect || engines > 1)
        return true;
    const QString file = k->sessionFile;
    const MsgBox::Msg question =
        file.isEmpty()
            ? MsgBox::Msg::Question("Create session file", "Do you want to save your session in a new file?")
            : MsgBox::Msg::Question("Save session file", "Session '%s' was modified.\nDo you want to save changes?",
                                    qPrintable(file));
    // Yes 2, No 4, Cancel 8; Yes and No may be remembered.
    const int answer = MsgBox::Msg::Exec(question, 2 | 4 | 8, 2, 8, 2 | 4, this);
    if (answer == 8)
        return false;
    if (answer == 2) {
        // The modified mark goes only after a save that succeeded, so after a failed one the
        // question comes up again next time.
        const bool saved = SaveSessionSteps();
        if (saved)
            k->SetSessionModified(false);
        return saved;
    }
    // Declining clears the mark too, so the same changes do not raise the question twice; it
    // returns once something marks the session as modified again.
    k->SetSessionModified(false);
    return true;
}

void OrielFrame::SlotFileOpenSession()
{
    const QString file = FileDialogEx::GetOpenFileName(QString(), kOpenFilter, this, "Open Session", nullptr,
                                                       "SessionFileDialog", "/ProjectFiles");
    // The file is chosen before the question about unsaved work, so a cancelled file dialog ends
    // the command without that question.
    if (file.isEmpty() || !PromptSaveSession())
        return;
    OpenSessionFile(file);
}

bool OrielFrame::OpenSessionFile(const QString& file)
{
    if (file.isEmpty())
        return false;
    SlotStatusBarMessage("Loading session '" + file + "'");
    const bool ok = theOrielKernel && theOrielKernel->OpenSession(file, false, this);
    // Only a session that really opened enters the recent list.
    if (ok)
        AddToRecentFiles("/RecentProjects", file);
    UpdateTitle();
    SlotStatusBarMessage("Ready");
    return true;
}

bool OrielFrame::OpenSession(const QString& file, int)
{
    if (file.isEmpty())
        return false;
    SlotStatusBarMessage("Loading session '" + file + "'");
    // Passes true where OpenSessionFile passes false, and does not add the file to the recent
    // sessions.
    const bool opened = theOrielKernel && theOrielKernel->OpenSession(file, true, this);
    // A window made for the session's own views that the session never gave any gets the usual
    // ones, its output window showing the log, where the reason was written.
    if (!opened && !setUpViews && !findChild<OutputWindow*>()) {
        // The condition above found no output window, so one can exist only once RestoreLayout has
        // run; that is why it is searched for again before its log page is brought forward.
        SetCurrentLayoutFile(QString());
        RestoreLayout(false);
        if (auto* output = findChild<OutputWindow*>())
            output->setCurrentWidget(output->LogPage());
    }
    UpdateTitle();
    SlotStatusBarMessage("Ready");
    return true;
}

void OrielFrame::SlotFileSaveSession()
{
    SaveSessionSteps();
}

bool OrielFrame::SaveSessionSteps()
{
    if (!engineInterface || !theOrielKernel)
        return true;
    const QString file = theOrielKernel->sessionFile;
    // Saves in place only under a known name that ends in .vts and can be written. No name yet, an
    // opened "run.vtp" or a write-protected "run.vts" leads to the Save As dialog instead.
    if (!file.isEmpty() && file.endsWith(".vts") && IsWritable(file))
        return theOrielKernel->SaveSession(file, this);
    return SaveSessionAsSteps();
}

void OrielFrame::SlotFileSaveSessionAs()
{
    SaveSessionAsSteps();
}

bool OrielFrame::SaveSessionAsSteps()
{
    OrielKernel* k = theOrielKernel;
    if (!engineInterface || !k)
        return true;
    QString start = k->sessionFile;
    if (start.isEmpty())
        start = k->DefaultSessionFileName(engineInterface, true);
    // "run.vtp" becomes "run.vts" here, and a bare "run" gets the ending below. This test has to
    // come first, otherwise the second one would turn "run.vtp" into "run.vtp.vts".
    if (start.endsWith(".vtp"))
        start = start.left(start.size() - 4) + ".vts";
    if (!start.endsWith(".vts"))
        start += ".vts";
    const QString chosen = FileDialogEx::GetSaveFileName(start, kSaveFilter, this, "Save Session", nullptr,
                                                         "SessionFileDialog", "/RecentProjects")
                               .trimmed();
    // A cancelled dialog counts as not saved. Through SaveSessionSteps this false reaches
    // PromptSaveSession, which then holds back the opening or closing that asked for the save.
    if (chosen.isEmpty())
        return false;
    DebugEngine* e = engineInterface->Engine();
    // Has to be settled before SaveSession runs: without an engine that can save and restore its
    // state, the session is written with saveModelState switched off.
    if (!(e && e->CanSaveRestoreState()))
        k->saveModelState = false;
    if (!k->SaveSession(chosen, this))
        return false;
    AddToRecentFiles("/RecentProjects", chosen);
    return true;
}

void OrielFrame::SlotDebugSaveState()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    OrielKernel* k = theOrielKernel;
    // Nothing is saved while either kind of simulation is running; the slot then returns without a
    // message.
    if (!e || !k || !e->CanSaveRestoreState() || e->simIsRunning || e->highlevelSimIsRunning)
        return;
    // Proposes a file beside the model. "/m/core.v2.so" gives "/m/core.v2.model_state", since
    // completeBaseName cuts just the last suffix. The proposal stays remembered even if the dialog
    // is then cancelled.
    if (k->modelStateFile.isEmpty()) {
        const QFileInfo model(e->modelFile);
        QString directory = model.absolutePath();
        directory.replace('\\', '/');
        if (directory.isEmpty())
            directory = "./";
        if (!directory.endsWith('/'))
            directory += '/';
        k->SetModelStateFile(directory + model.completeBaseName() + ".model_state");
    }
    const QString file = FileDialogEx::GetSaveFileName(k->modelStateFile, kStateFilter, this, "Save Model State",
                                                       nullptr, "ModelStateFileDialog");
    if (file.isEmpty())
        return;
    // The chosen name is stored before the save is tried and cleared if it fails, so the next
    // attempt proposes the name derived from the model again.
    k->SetModelStateFile(file);
    QString reason;
    if (!e->SaveState(file, &reason)) {
        MsgBox::Msg::Error("Error Saving Model State", "Error saving state of the model '%s' to file '%s'\n%s",
                           e->targetName.c_str(), qPrintable(file), qPrintable(reason))
            .ShowOk(this);
        k->SetModelStateFile(QString());
    }
}

void OrielFrame::SlotDebugRestoreState()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    OrielKernel* k = theOrielKernel;
    if (!e || !k || !e->CanSaveRestoreState())
        return;
    const QString file = FileDialogEx::GetOpenFileName(k->modelStateFile, kStateFilter, this,
                                                       "Restore Model State", nullptr, "ModelStateFileDialog");
    if (file.isEmpty())
        return;
    // Qt keeps override cursors on a stack, so this call needs its matching restore. That comes
    // before the error box, which would otherwise appear under the wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = e->RestoreState(file);
    QApplication::restoreOverrideCursor();
    if (ok) {
        k->SetModelStateFile(file);
        return;
    }
    MsgBox::Msg::Error("Error Restore Model State", "Error restoring state of the model '%s' from file '%s'\n",
                       e->targetName.c_str(), qPrintable(file))
        .ShowOk(this);
    k->SetModelStateFile(QString());
}

void OrielFrame::RecentModelMenuActivated(const QString& entry)
{
    if (theOrielKernel && !entry.isEmpty())
        theOrielKernel->OpenModelFromUser(false, entry.trimmed(), QString(), this);
}

void OrielFrame::RecentAppMenuActivated(const QString& entry)
{
    bool debugOnly = false;
    // The mark in the entry decides how the file is loaded, so picking it from the menu repeats
    // the kind of load that put it there.
    const QString file = StripDebugInfoSuffix(entry.trimmed(), &debugOnly);
    LoadApplicationFile(file, debugOnly, OtherSettings::GetEnableSMPApplicationLoading());
    UpdateTitle();
}

void OrielFrame::RecentSessionMenuActivated(const QString& entry)
{
    OpenSessionFile(entry);
}

void OrielFrame::RecentModelMenuHighlighted(const QString& entry)
{
    SlotStatusBarMessage("Load model: '" + entry + "'");
}

void OrielFrame::RecentAppMenuHighlighted(const QString& entry)
{
    SlotStatusBarMessage("Load application file: '" + entry + "'");
}

void OrielFrame::RecentSessionMenuHighlighted(const QString& entry)
{
    SlotStatusBarMessage("Open session file: '" + entry + "'");
}

void OrielFrame::SlotFileOpen()
{
    // One command with three meanings: with an application loaded it opens source files, with a
    // target but no application it loads one, and without a target it opens a model.
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (engineInterface && e && e->applicationLoaded)
        SlotFileOpenSource();
    else if (engineInterface)
        SlotLoadApplication(false);
    else
        SlotFileOpenModel();
}

void OrielFrame::SlotFileOpenModel()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    const QString start = e ? e->modelDirectory : QString();
    LoadModelFileDialog dialog(start, this, true);
    if (ExecModalDialog(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().first().trimmed();
    if (!file.isEmpty() && theOrielKernel)
        theOrielKernel->OpenModelFromUser(false, file, QString(), this);
}

void OrielFrame::SlotFileConnect()
{
    connectionDialog->show();
    connectionDialog->raise();
    connectionDialog->SlotUpdateList();
}

void OrielFrame::SlotConnect(const QString& connection)
{
    if (!theOrielKernel)
        return;
    try {
        // A nonzero result ends the slot without a message or a new title; a std::runtime_error is
        // what brings up the error box.
        if (theOrielKernel->OpenModelFromUser(true, connection, QString(), this) != 0)
            return;
    } catch (const std::runtime_error& e) {
        MsgBox::Msg::Error("1001", "Cannot connect remote:\n%s", e.what()).ShowOk(this);
        return;
    }
    UpdateTitle();
}

void OrielFrame::SlotFileCloseModel()
{
    // The question must come while the targets are still open and bound, because SaveSessionSteps
    // writes nothing without a bound interface.
    if (!PromptSaveSession() || !theOrielKernel)
        return;
    theOrielKernel->CloseAllTargets();
    SetDebugEngineInterface(nullptr);
}

void OrielFrame::SlotFileDebugCorvane()
{
    LaunchSimulation(true);
}

void OrielFrame::SlotFileDebugSysC()
{
    LaunchSimulation(false);
}

// Serves both launch slots. With corvane set, the parameter file is passed on and the user may be
// prompted for an application at the end; otherwise the steps are the same.
void OrielFrame::LaunchSimulation(bool corvane)
{
    if (!theOrielKernel)
        return;
    DebugCorvaneDlg dialog(corvane, this, "DebugCorvaneDlg", true);
    if (ExecModalDialog(&dialog) != QDialog::Accepted)
        return;
    const QString system = dialog.GetSystem().trimmed();
    // The system itself leads the list. System "sim", application "a.elf" and extra arguments "-x
    // 1" give: sim -S -a a.elf -x 1.
    QStringList arguments{system, "-S"};
    const QString application = dialog.GetApplication().trimmed();
    if (!application.isEmpty())
        arguments << "-a" << application;
    const QString parameters = dialog.GetParameterFile().trimmed();
    if (corvane && !parameters.isEmpty())
        arguments << "-f" << parameters;
    // Repeated blanks leave no empty arguments. Quotes mean nothing to this split, so a quoted
    // argument with a blank in it arrives as two.
    arguments << dialog.GetArguments().split(' ', Qt::SkipEmptyParts);
    DebugEngineInterface* started = nullptr;
    if (theOrielKernel->StartAndConnect(system, arguments, &started) != 0 || !started)
        return;
    // Binds the new target here only if no frame shows it yet, so that it does not end up in two
    // frames.
    if (!FindFrameForInterface(started))
        SetDebugEngineInterface(started);
    // The simulation holds the application it was given; its debug information is read from
    // the same file, as when the command line names it.
    if (!application.isEmpty())
        for (DebugEngineInterface* i : theOrielKernel->debugEngineInterfaces)
            if (DebugEngine* e = i->Engine())
                if (e->connected && !e->applicationLoaded && e->ExecutesSoftware() &&
                    e->AdoptRemoteApplication() == 0)
                    e->LoadApplication(application, true, false, true);
    // The list of applications is read anew for each interface, so once an answer to one prompt
    // has filled it, the remaining targets are not asked.
    if (corvane)
        for (DebugEngineInterface* i : theOrielKernel->debugEngineInterfaces)
            if (i->Engine() && !i->Engine()->applicationLoaded && theOrielKernel->applications.empty())
                emit i->SignalPromptLoadApplication();
    UpdateTitle();
}

void OrielFrame::SlotFileLoadAppCode()
{
    SlotLoadApplication(false);
}

void OrielFrame::SlotFileLoadAppCodeOnlyDebug()
{
    SlotLoadApplication(true);
}

void OrielFrame::SlotLoadApplication(bool debugInfoOnly)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (!e || !e->pcRegisterKnown || !e->ExecutesSoftware())
        return;
    QString start = e->applicationLoaded ? e->applicationFile
                                         : UserSettings::ReadString("/MostRecentApp", e->modelDirectory.toLocal8Bit().constData());
    // The setting may hold an entry with the debug information mark, which LoadApplicationFile
    // writes; the dialog needs the bare file name.
    start = StripDebugInfoSuffix(start);
    // Kept in a variable because the dialog is handed a pointer into these bytes. An empty name is
    // passed as null.
    const QByteArray instance = e->instanceName.toUtf8();
    LoadAppFileDialog dialog(start, QString::fromStdString(e->loadFileExtension),
                             instance.isEmpty() ? nullptr : instance.constData(), debugInfoOnly,
                             OtherSettings::GetEnableSMPApplicationLoading(), this, true);
    if (!debugInfoOnly)
        dialog.SetSMPAvailable(theOrielKernel && theOrielKernel->HasSiblingCores(e->instanceName.toStdString()));
    if (ExecModalDialog(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().first().trimmed();
    if (file.isEmpty())
        return;
    // Both choices are read back from the dialog, since the user may have changed what it was
    // opened with.
    LoadApplicationFile(file, dialog.IsDebugInfoOnly(), dialog.IsSMPLoading());
    UpdateTitle();
}

bool OrielFrame::LoadApplicationFile(const QString& file, bool debugInfoOnly, bool smp)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (!e || file.isEmpty() || !e->pcRegisterKnown)
        return false;
    if (!QFileInfo::exists(file)) {
        MsgBox::Msg::Error("1002", "Cannot open application '%s':\n%s", qPrintable(file), "file not found")
            .ShowOk(this);
        return false;
    }
    bool ok = false;
    QString error;
    {
        // The inner block ends the busy state before an error box can appear, also when
        // LoadApplication throws.
        GlobalBusyStateSetter busy;
        try {
            ok = e->LoadApplication(file, debugInfoOnly, smp, false);
        } catch (const std::exception& ex) {
            error = QString::fromLocal8Bit(ex.what());
        }
    }
    if (ok) {
        // A debug information load of "a.elf" is remembered as "a.elf (debug info only)", under
        // the engine's debug info file if it names one. The same entry goes to the menu and to
        // /MostRecentApp, and StripDebugInfoSuffix takes it apart again.
        const QString entry = debugInfoOnly
                                  ? (e->debugInfoFile.isEmpty() ? file : e->debugInfoFile) + " " + kDebugInfoOnly
                                  : e->applicationFile;
        AddToRecentFiles("/RecentApplications", entry);
        UserSettings::WriteString("/MostRecentApp", entry);
        // The loaded application counts as a change to the session, so PromptSaveSession can ask
        // about it later.
        if (theOrielKernel)
            theOrielKernel->SetSessionModified(true);
        SlotUpdateActions();
        return true;
    }
    if (error.isEmpty())
        error = "the application could not be loaded";
    // Puts the file name in front unless the message already has it, so the box names the file
    // once.
    if (!error.contains(file))
        error = file + " " + error;
    MsgBox::Msg::Error("Error Loading Application", "Error loading application file:\n%s\n", qPrintable(error))
        .ShowOk(this);
    return false;
}
