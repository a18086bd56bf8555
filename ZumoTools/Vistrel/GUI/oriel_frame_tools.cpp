// The main window's source file commands, its tool dialogs, the About and system information
// boxes, and the context commands the list windows share.
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include "GUI/utils/application_ext.h"
#include "GUI/utils/about_system_dialog.h"
#include "GUI/utils/file_dialog_ex.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/html_viewer.h"
#include "GUI/utils/launch_application.h"
#include "GUI/utils/main_window_ext.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/pref_dialog.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/about_oriel_dialog.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_window.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/profiling_manager_dialog.h"
#include "ZumoTools/Vistrel/GUI/mp_stepping_dialog.h"
#include "ZumoTools/Vistrel/GUI/load_module_dialog.h"
#include "ZumoTools/Vistrel/GUI/other_settings_page.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager_dialog.h"
#include "ZumoTools/Vistrel/GUI/vistrel_images.h"

#include <QAction>
#include <QActionGroup>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPixmap>

#include <unistd.h>
#include <vector>

namespace {

// The entries are joined by ";;". The last one, "All files (*)", is also the text AskForSourceFile
// preselects, so the two have to stay the same.
const char* const kSourceFilter =
    "Source files (*.c *.cpp *.cxx *.C *.h *.hpp *.hxx *.H *.asm *.s *.S *.inc);;"
    "C/C++ files (*.c *.cpp *.cxx *.C *.h *.hpp *.hxx *.H);;C/C++ source files (*.c *.cpp *.cxx *.C);;"
    "C/C++ header files (*.h *.hpp *.hxx *.H);;Assembler files(*.asm *.s *.S *.inc);;All files (*)";

// The document number the online help is found by.
const char* const kHelpDocumentPattern = "*VT-0101*";

// A source view is any window that opens a file with its source-file record.
bool IsSourceView(QWidget* w)
{
    // The slot is looked up by its normalized signature in the meta-object, so source windows need
    // no common base class known here; indexOfSlot gives -1 where it is missing. The signature has
    // to agree with the arguments OpenSourceFile passes when it invokes the slot by name.
    return w && w->metaObject()->indexOfSlot("SlotOpenFile(QString,SrcFileInfo*)") >= 0;
}

bool HasDebugInfoName(const DebugEngine* e)
{
    // Decides whether the recent source list is used: without a loaded application, or with an
    // empty debug info name, opened files are not recorded and the file dialog gets no start
    // directory.
    return e && e->applicationLoaded && !e->debugInfoBaseName.isEmpty();
}

int AskSourceNotFound(const QString& requested, QWidget* parent)
{
    // The answers are numbered as in PromptSaveSession, 2 for Yes and 4 for No. The callers search
    // for the file only on 2, so whatever else comes back counts as a refusal.
    return MsgBox::Msg::Exec(MsgBox::Msg::Warning("2001",
                                                  "Source file '%s' not found.\n"
                                                  "Do you want to search for the file manually?",
                                                  qPrintable(requested)),
                             2 | 4, 2, 4, 2 | 4, parent);
}

} // namespace

void OrielFrame::SlotFileOpenSource()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    QString start;
    if (HasDebugInfoName(e)) {
        QStringList recent;
        UserSettings::ReadStringList("/RecentSrcFiles", recent, false);
        // The debug information directory is proposed only while no recent source file is
        // recorded; after that the start stays empty and the dialog has the /RecentSrcFiles list
        // to go by.
        if (recent.isEmpty())
            start = e->debugInfoDirectory;
    }
    const QStringList files = FileDialogEx::GetOpenFileNames(kSourceFilter, start, this, "Open Source Files",
                                                             nullptr, "SourceFileDialog", "/RecentSrcFiles");
    for (const QString& path : files) {
        SrcFileInfo* info = nullptr;
        // A file picked by hand may belong to the loaded application. Its record, if the manager
        // has one, goes along to the view; without an application the file is opened with a null
        // record.
        if (e && e->applicationLoaded && e->srcFileManager)
            info = e->srcFileManager->GetSrcFileInfoByActualPath(path);
        OpenSourceFile(path, info);
    }
}

// The last step for a source file, whether picked by hand or reached through its debug record: it
// finds a view and hands it the path. False means that the path was empty or that no source view
// could be had.
bool OrielFrame::OpenSourceFile(const QString& path, SrcFileInfo* info)
{
    if (path.isEmpty())
        return false;
    // An active source view is reused, so opening several files at once can send them to the same
    // view one after another. With another kind of window active, a SourceWindow is opened.
    QWidget* view = GetActiveWidget();
    if (!IsSourceView(view))
        view = OpenWindow("SourceWindow");
    // Checked again because OpenWindow may not have delivered a source view; IsSourceView also
    // turns down null.
    if (!IsSourceView(view))
        return false;
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (HasDebugInfoName(e))
        AddToRecentFiles("/RecentSrcFiles", path);
    // Called by name because the view is known here only as a widget with that slot. The direct
    // connection runs it before this method returns, so the caller's record is in use only during
    // the call.
    QMetaObject::invokeMethod(view, "SlotOpenFile", Qt::DirectConnection, Q_ARG(QString, path),
                              Q_ARG(SrcFileInfo*, info));
    return true;
}

// Opens the file behind a debug record. A record not found yet goes through two stages: the
// manager tries to resolve its path, and only if that fails is the user asked and given the chance
// to locate the file. Refusing the question or cancelling the search returns false and opens
// nothing.
bool OrielFrame::OpenDebugFile(SrcFileInfo* info)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    // An index of -1 is still accepted; smaller ones are turned down, here as in SlotOpenDebugFile
    // and LocateSourceFile.
    if (!e || !info || info->index < -1 || !e->srcFileManager)
        return false;
    if (!info->isFound) {
        e->srcFileManager->ResolveActualPath(info);
        // The order of the conditions carries the flow: the question appears only if resolving
        // failed, and the file dialog only after a Yes.
        if (!info->isFound && (AskSourceNotFound(info->debugPathname, this) != 2 || !LocateSourceFile(info)))
            return false;
    }
    return OpenSourceFile(info->actualPathname, info);
}

void OrielFrame::SlotOpenDebugFile(SrcFileInfo* info)
{
    if (!info || info->index < -1)
        return;
    // Unlike OpenDebugFile, this goes to the file dialog without first asking whether to search,
    // and a cancelled dialog ends it.
    if (!info->isFound && !LocateSourceFile(info))
        return;
    OpenDebugFile(info);
}

// Records the outcome in isIgnored. Answering No and cancelling the file dialog both set it, and a
// record that has it set is not asked about here again; a file that was located leaves it cleared.
void OrielFrame::SlotBrowseForDebugFile(SrcFileInfo* info)
{
    if (!info || info->isIgnored)
        return;
    if (AskSourceNotFound(info->debugPathname, this) != 2)
        info->isIgnored = true;
    else
        info->isIgnored = !LocateSourceFile(info);
}

// Lets the user choose the file for a record and enters the choice with the manager. The dialog
// appears even if resolving has just found a path, which then serves as its starting point, so
// this can also replace a path already known.
bool OrielFrame::LocateSourceFile(SrcFileInfo* info)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (!e || !info || info->index < -1 || !e->srcFileManager)
        return false;
    if (!info->isFound)
        e->srcFileManager->ResolveActualPath(info);
    const QString chosen = AskForSourceFile(this, info->debugPathname, info->actualPathname);
    if (chosen.isEmpty())
        return false;
    // The choice is entered twice: as the path of this record, and as a replacement pair built
    // from the record and the chosen file. A cancelled dialog returns above and leaves both
    // untouched.
    e->srcFileManager->SetActualPath(info, chosen);
    e->srcFileManager->AddReplacementFromPair(info, chosen);
    return true;
}

// Repeats the file dialog until the user picks a file of the requested name, confirms one with
// another name, or cancels. An empty string means cancelled.
QString OrielFrame::AskForSourceFile(QWidget* parent, const QString& requested, const QString& start)
{
    const QFileInfo wanted(requested);
    // For "src/fir.c" this puts "Requested file ( fir.c )" and "File of same type (*.c)" in front
    // of the usual entries. completeSuffix takes everything after the first dot, so "fir.gen.c"
    // gives "*.gen.c".
    QString filters = "Requested file ( " + wanted.fileName() + " );;File of same type (*." +
                      wanted.completeSuffix() + ");;" + kSourceFilter;
    QString selected = "All files (*)";
    const QString caption = "Find source file \"" + requested + "\" manually";
    QString path = start;
    for (;;) {
        const QString chosen = FileDialogEx::GetOpenFileName(path, filters, parent, caption, &selected,
                                                             "SourceFileDialog", "/RecentSrcFiles");
        if (chosen.isEmpty())
            return QString();
        // The next round starts from the file just picked, so a user who turns it down does not
        // have to find the directory again.
        path = chosen;
        // Only the file names are compared, upper and lower case being different; the directory
        // may be another one. Asked for "src/fir.c", a pick of "/work/old/fir.c" is taken without
        // a question.
        if (QFileInfo(chosen).fileName() == wanted.fileName())
            return chosen;
        const int answer = MsgBox::Msg::Exec(
            MsgBox::Msg::Warning("2002",
                                 "The name of selected file (%s) differs from the one requested (%s)\n"
                                 "Are you sure this is the right source file ?",
                                 qPrintable(chosen), qPrintable(requested)),
            2 | 4, 2, 4, 2 | 4, parent);
        if (answer == 2)
            return chosen;
    }
}

void OrielFrame::SlotDebugBreakPointManager()
{
    // Refreshes the list before the dialog shows, since breakpoints may have changed while it was
    // hidden.
    breakpointManagerDialog->SlotUpdate();
    breakpointManagerDialog->show();
    breakpointManagerDialog->raise();
    breakpointManagerDialog->activateWindow();
}

void OrielFrame::SlotControlConfigureMPStepping()
{
    MPSteppingDlg dialog(this, "MPSteppingDlg", true);
    ExecModalDialog(&dialog);
}

void OrielFrame::SlotDebugProfilingManager()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (!e || !e->IsProfilingSupported())
        return;
    // The dialog gets a plain pointer to the engine's profiling manager, so the engine has to
    // outlive the dialog.
    ProfilingManagerDlg dialog(e->profilingManager.get(), this);
    dialog.exec();
}

void OrielFrame::SlotDebugViewProfiling()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (!e || !e->IsProfilingSupported())
        return;
    // The viewer is kept between calls. The cast also yields null for a null pointer, so the first
    // call and a later one without a viewer both create a new one.
    auto* viewer = qobject_cast<HTMLViewer*>(profilingViewer.data());
    const bool isNew = !viewer;
    if (isNew) {
        viewer = new HTMLViewer(this, "ProfilingResults", Qt::Dialog);
        connect(viewer, SIGNAL(AboutToReload()), engineInterface.data(), SLOT(UpdateProfilingFiles()));
        profilingViewer = viewer;
    }
    const QString directory = QFileInfo(QString::fromStdString(e->profilingResultsDirectory)).absoluteFilePath();
    // A new viewer, or results now in another directory, needs the full setup. The files are
    // updated before LoadFile reads main.html. The other branch makes no such call itself; there
    // the AboutToReload connection ties an update to the viewer's reload.
    if (isNew || viewer->BaseDirectory() != directory) {
        engineInterface->UpdateProfilingFiles();
        viewer->SetBaseDir(directory.toLocal8Bit().constData());
        viewer->LoadFile((directory + "/main.html").toLocal8Bit().constData());
        viewer->SetHome((directory + "/main.html").toLocal8Bit().constData());
    } else {
        viewer->Reload();
    }
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

void OrielFrame::SlotDebugLoadModule()
{
    LoadModuleDlg dialog(engineInterface.data(), this, "loadModulDlg", true);
    dialog.exec();
}

void OrielFrame::SlotFilePreferences()
{
    PrefDlg dialog(this, "Preferences", true);
    // The page is created as a child of the dialog on the stack and is destroyed together with it.
    dialog.AddPage(new OtherSettingsPage(&dialog, "OtherSettings"), "OtherSettings");
    dialog.AddVerboseMessagesPage();
    dialog.AddSuppressedMessagesPage();
    dialog.AddFontsPage();
    dialog.AddExternalToolsPage();
    dialog.AddAppearancePage();
    dialog.exec();
}

void OrielFrame::SlotHelpAbout()
{
    AboutOrielUI about(this, "AboutDialog", true);
    const bool pellan = theOrielKernel && theOrielKernel->pellanEdition;
    about.pixmapLabel->setPixmap(QPixmap(pellan ? PellanSplashXpm() : StandardSplashXpm()));
    about.VersionInformation->setText(OrielKernel::VersionText());
    about.notice->setText(OrielKernel::LegalNoticeText());
    char host[101] = {};
    // gethostname may leave a name it had to cut without an ending zero. It is told of 100 of the
    // 101 bytes, so the last one stays zero and the text is terminated. On failure or with an
    // empty name the label is hidden.
    if (gethostname(host, sizeof host - 1) == 0 && host[0])
        about.hostName->setText(QString("Machine host name: ") + QString::fromLocal8Bit(host));
    else
        about.hostName->hide();
    new GeometrySettingsSaver(&about, "AboutDialog");
    ExecModalDialog(&about);
}

// Puts the whole report together as plain text. It also works without a kernel or a target: the
// command line is then empty and the model part reads "no model loaded".
QString SystemInformationText(DebugEngineInterface* engineInterface)
{
    QString text = "Vistrel Extended Information\n===================================\n\n";
    // The line breaks in the version text become blanks so that it stays on one line under its
    // heading.
    text += "Tool Information:\n-----------------\n" + OrielKernel::VersionText().replace('\n', ' ') + "\n\n";
    text += "Executable and command-line arguments:\n" +
            QString::fromStdString(theOrielKernel ? theOrielKernel->commandLine : std::string()) + "\n\n";
    text += "Environment:\n------------\nOperating System: " + GetOsVersionText() + "\n";
    for (const char* name : {"ORIEL_HOME", "PATH"}) {
        text += QString("$") + name + " = ";
        // A variable that is not set still gets its line, with nothing after the equals sign, and
        // so looks the same as one set to an empty value.
        if (qEnvironmentVariableIsSet(name))
            text += qEnvironmentVariable(name);
        text += "\n";
    }
    text += "\n\nModel:\n------\n";
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (e)
        text += e->modelInfoText + "\n" + e->GetLoadedApplicationInfo();
    else
        text += "no model loaded";
    return text + "\n===================================\n";
}

void OrielFrame::SlotHelpAboutSystem()
{
    AboutSystemDlg dialog(SystemInformationText(engineInterface.data()), this, "AboutModelDlg", true);
    dialog.setWindowTitle("About Model");
    ExecModalDialog(&dialog);
}

void OrielFrame::SlotHelpOnline()
{
    // The help is an HTML page beside the program: it opens in the debugger's own viewer, which
    // needs no program the desktop associates with HTML.
    QString name = kHelpDocumentPattern, extension;
    bool isUrl = false;
    // name goes in as the search pattern and is used below as the path that was found. Only a
    // local HTML page is shown in the viewer; a URL, another format or a failed search falls
    // through to OpenDocument, which starts from the pattern again.
    if (FindDocumentation(name, isUrl, extension) && !isUrl &&
        (extension.endsWith("html", Qt::CaseInsensitive) || extension.endsWith("htm", Qt::CaseInsensitive))) {
        auto* viewer = qobject_cast<HTMLViewer*>(helpViewer.data());
        if (!viewer) {
            viewer = new HTMLViewer(this, "OnlineHelp", Qt::Dialog);
            viewer->setWindowTitle(tr("Vistrel Help"));
            viewer->resize(800, 700);
            helpViewer = viewer;
        }
        // The encoded path is kept in a variable because both LoadFile and SetHome are handed a
        // pointer into it. encodeName gives the bytes the file system expects, so a directory with
        // letters outside ASCII can be opened.
        const QByteArray path = QFile::encodeName(QFileInfo(name).absoluteFilePath());
        viewer->SetBaseDir(QFile::encodeName(QFileInfo(name).absolutePath()).constData());
        // The page is loaded on every call, also in a viewer that is still open, so the command
        // leads back to the start of the help.
        viewer->LoadFile(path.constData());
        viewer->SetHome(path.constData());
        viewer->show();
        viewer->raise();
        viewer->activateWindow();
        return;
    }
    QString error;
    if (!OpenDocument({kHelpDocumentPattern}, error))
        MsgBox::Msg::Error("Help launch failed", "Execution failed: '%s'", qPrintable(error)).ShowOk(this);
}

// Ties actions to their slots by object name. Actions that do not exist are passed over without a
// message, so they have to be created before this runs. It is meant for a single call: Qt would
// add a second set of connections, and one trigger would then run its slot twice.
void OrielFrame::ConnectToolActions()
{
    const struct {
        const char* action;
        const char* slot;
    } links[] = {
        {"actionFileOpenSource", SLOT(SlotFileOpenSource())},
        {"actionFilePreferences", SLOT(SlotFilePreferences())},
        {"actionBreakPointManager", SLOT(SlotDebugBreakPointManager())},
        {"actionControlConfigureMPStepping", SLOT(SlotControlConfigureMPStepping())},
        {"actionProfilingManager", SLOT(SlotDebugProfilingManager())},
        {"actionViewProfiling", SLOT(SlotDebugViewProfiling())},
        {"actionContextLoadModule", SLOT(SlotDebugLoadModule())},
        {"actionFileManager", SLOT(SlotFileManager())},
    };
    for (const auto& link : links)
        if (QAction* a = findChild<QAction*>(link.action))
            connect(a, SIGNAL(triggered()), this, link.slot);
}

// Works in two steps whose order matters: first the actions, then the popup menus that look them
// up by name. Actions and menus that already exist under their names are kept, so a repeated call
// adds no duplicates.
void OrielFrame::CreateContextActions()
{
    // The strings are, in order, the object name, the icon text, the menu text, the tool tip and
    // the status tip, which also serves as the "What's This" text. A tab in a menu text, as in
    // "Select &All\tCtrl+A", makes Qt show the rest in the shortcut column without binding the
    // key.
    const struct {
        bool toggle;
        const char* name;
        const char* text;
        const char* menuText;
        const char* toolTip;
        const char* statusTip;
        // Shown in the popups; the views take the key themselves.
        const char* key = nullptr;
    } rows[] = {
        {true, "actionContextBreakpoint", "Bkpt", "Insert/Remove &Breakpoint", "Insert/Remove breakpoint",
         "Insert or remove a breakpoint"},
        {true, "actionContextBreakpointEnable", "BkptEnDis", "Enable/Disable Break&point", "Enable/Disable Breakpoint",
         "Enable or disable a breakpoint"},
        {false, "actionContextBreakpointProp", "BkptProp", "Breakpoint Pr&operties", "Set Breakpoint Properties",
         "Open breakpoint properties dialog to set condition"},
        {false, "actionContextShowMemory", "Show Memory", "Show &Memory", "Show Memory",
         "Open memory window at the given address"},
        {false, "actionContextSelectAll", "SelectAll", "Select &All\tCtrl+A", "Select All", "Select all lines in a view"},
        {false, "actionContextDisassemblyBreakpoints", "BkptAll", "Breakpoints for all Program Memories",
         "Breakpoints for all program memories", "Insert or remove a breakpoint in every program memory"},
        {false, "actionContextRunToHere", "RunToHere", "&Run to Here", "Run to here",
         "Run the target until it reaches this location"},
        {false, "actionContextShowDecimalPC", "DecimalPC", "Show Decimal PC", "Show decimal PC",
         "Switch the addresses between decimal and hexadecimal"},
        {false, "actionSourceFileProperties", "FileProp", "File &Properties", "File properties",
         "Show where the source file was found"},
        {false, "actionContextCopyToClipboard", "Copy", "&Copy", "Copy", "Copy the selected rows"},
        {false, "actionContextCopyToWatch", "AddToWatch", "Add to Watch", "Add to watch",
         "Copy the selected rows to the watch window"},
        {false, "actionContextClosePipelineStage", "CloseStage", "&Close Pipeline Stage", "Close pipeline stage",
         "Close the pipeline stage window"},
        {false, "actionContextPipelineStageProperties", "StageProp", "Pipeline &Stage Properties",
         "Pipeline stage properties", "Choose the fields a pipeline stage window shows"},
        {false, "actionContextNewPipelineWindow", "NewStage", "&New Pipeline Stage", "New pipeline stage",
         "Put a new pipeline stage window into the cell"},
        {false, "actionContextShowAllStages", "ResetStages", "Reset to &default", "Reset to default",
         "One window per pipeline stage"},
        {false, "actionContextRowAbove", "RowAbove", "Insert Row &Above", "Insert row above", "Insert a row above"},
        {false, "actionContextRowBelow", "RowBelow", "Insert Row &Below", "Insert row below", "Insert a row below"},
        {false, "actionContextColumnLeft", "ColumnLeft", "Insert Column &Left", "Insert column left",
         "Insert a column to the left"},
        {false, "actionContextColumnRight", "ColumnRight", "Insert Column &Right", "Insert column right",
         "Insert a column to the right"},
        {false, "actionContextRemoveRow", "RemoveRow", "Remove Ro&w", "Remove row", "Remove the row"},
        {false, "actionContextRemoveColumn", "RemoveColumn", "Remove &Column", "Remove column", "Remove the column"},
        {false, "actionContextSavePipelineTableLayout", "SaveLayout", "Save Pipeline Table Layout",
         "Save pipeline table layout", "Save the pipeline table layout to a file"},
        {false, "actionContextLoadPipelineTableLayout", "LoadLayout", "Load Pipeline Table Layout",
         "Load pipeline table layout", "Load a pipeline table layout from a file"},
        {false, "actionContextOpenSourceFile", "Open", "&Open", "Open", "Open the selected files"},
        {false, "actionContextFindSourceFile", "Find", "&Find File...", "Find file",
         "Find the actual path of the selected file"},
        {false, "actionContextValueEdit", "EditValue", "Edit &Value", "Edit value", "Edit the value in place"},
        {true, "actionContextShowPreviousValues", "PrevValues", "Sho&w Previous Values", "Show previous values",
         "Show the value of the previous stop below the value"},
        {false, "actionContextPasteFromClipboard", "Paste", "&Paste", "Paste", "Paste the rows on the clipboard",
         "Ctrl+V"},
        {false, "actionContextDelete", "Delete", "&Delete", "Delete", "Delete the selected rows", "Delete"},
        {false, "actionContextJumpToAddress", "JumpToAddress", "Show address in current memory space",
         "Show address in current memory space", "Open the memory window at the value in its current memory space"},
        {false, "actionContextShowDisassemblyForAddress", "DisasmAddress", "Show &Disassembly for Address",
         "Show disassembly for address", "Open the disassembly window at the address"},
        {false, "actionContextShowDisassemblyForValue", "DisasmValue", "Show Disassembly for Val&ue",
         "Show disassembly for value", "Open the disassembly window at the value"},
        {false, "actionContextIncrementNumberOfBytes", "IncBytes", "Increment Number of Bytes",
         "Increment number of bytes", "Watch one byte more"},
        {false, "actionContextDecrementNumberOfBytes", "DecBytes", "Decrement Number of Bytes",
         "Decrement number of bytes", "Watch one byte less"},
    };
    for (const auto& row : rows) {
        if (findChild<QAction*>(row.name))
            continue;
        auto* a = new QAction(this);
        a->setObjectName(row.name);
        a->setIconText(row.text);
        a->setText(row.menuText);
        a->setToolTip(row.toolTip);
        a->setStatusTip(row.statusTip);
        a->setWhatsThis(row.statusTip);
        a->setCheckable(row.toggle);
        // Rows that leave out the last value have a null key from its default and get no shortcut.
        if (row.key)
            a->setShortcut(QKeySequence(QString::fromLatin1(row.key)));
    }
    // The views enable it for a row whose value is an address.
    if (QAction* jump = findChild<QAction*>("actionContextJumpToAddress"))
        jump->setEnabled(false);
    // The popup menus the views run over these actions; a null name is a separator, kFormats the
    // format submenu without octal.
    static const char* const kFormats = "&Format";
    // A name without an action is left out of its menu without a message. "actionContextWordWrap"
    // and "actionContextLoadModule" have no row in the table above, so they appear only if
    // something else has created them before this point.
    const struct {
        const char* name;
        std::vector<const char*> actions;
    } menus[] = {
        {"ctxMenuDisassemblyView",
         {"actionContextBreakpoint", "actionContextDisassemblyBreakpoints", "actionContextBreakpointEnable",
          "actionContextBreakpointProp", "actionContextShowMemory", nullptr, "actionContextRunToHere",
          "actionContextShowDecimalPC"}},
        {"ctxMenuSourceView",
         {"actionContextBreakpoint", "actionContextBreakpointEnable", "actionContextBreakpointProp",
          "actionContextRunToHere", nullptr, "actionContextWordWrap", nullptr, "actionSourceFileProperties"}},
        {"ctxMenuSourceViewListView",
         {"actionContextBreakpoint", "actionContextBreakpointEnable", "actionContextBreakpointProp",
          "actionContextRunToHere"}},
        {"ctxMenuPipelineTable",
         {"actionContextNewPipelineWindow", "actionContextShowAllStages", nullptr, "actionContextRowAbove",
          "actionContextRowBelow", "actionContextColumnLeft", "actionContextColumnRight", nullptr,
          "actionContextRemoveRow", "actionContextRemoveColumn", nullptr, "actionContextSavePipelineTableLayout",
          "actionContextLoadPipelineTableLayout"}},
        {"ctxMenuCallStackWindow",
         {"actionContextBreakpoint", "actionContextBreakpointEnable", "actionContextBreakpointProp"}},
        {"ctxMenuSourceFileManager",
         {"actionContextOpenSourceFile", "actionContextFindSourceFile", "actionSourceFileProperties"}},
        {"ctxMenuVariablesWindow",
         {"actionContextCopyToClipboard", "actionContextCopyToWatch", nullptr, "actionContextBreakpoint",
          "actionContextBreakpointEnable", "actionContextBreakpointProp", "actionContextValueEdit",
          "actionContextShowMemory", nullptr, "actionContextShowPreviousValues", nullptr, "actionContextSelectAll",
          nullptr, "actionContextLoadModule"}},
        {"ctxMenuRegisterView",
         {"actionContextCopyToClipboard", "actionContextCopyToWatch", nullptr, "actionContextBreakpoint",
          "actionContextBreakpointEnable", "actionContextBreakpointProp", "actionContextValueEdit",
          "actionContextJumpToAddress", "actionContextShowMemory", nullptr, kFormats, nullptr,
          "actionContextShowPreviousValues", nullptr, "actionContextSelectAll"}},
        {"ctxMenuWatchView",
         {"actionContextPasteFromClipboard", "actionContextDelete", nullptr, "actionContextBreakpoint",
          "actionContextBreakpointEnable", "actionContextBreakpointProp", "actionContextValueEdit",
          "actionContextJumpToAddress", "actionContextShowMemory", nullptr, kFormats,
          "actionContextIncrementNumberOfBytes", "actionContextDecrementNumberOfBytes", nullptr,
          "actionContextSelectAll"}},
    };
    for (const auto& m : menus) {
        if (findChild<QMenu*>(m.name))
            continue;
        auto* menu = new QMenu(this);
        menu->setObjectName(m.name);
        // The null test has to come first, since a null name stands for a separator. The format
        // marker is then recognised by its address, not its text, so a row must use kFormats
        // itself; another "&Format" literal would be looked up as an action.
        for (const char* name : m.actions) {
            if (!name) {
                menu->addSeparator();
            } else if (name == kFormats) {
                QMenu* formats = menu->addMenu(kFormats);
                // The submenu gets a name of its own, such as "ctxMenuRegisterViewFormat", so that
                // it can be found apart from the other format submenus.
                formats->setObjectName(QString::fromLatin1(m.name) + "Format");
                for (const char* f : {"actionFormatDefault", "actionFormatDec", "actionFormatDecSigned",
                                      "actionFormatHex", "actionFormatBin", "actionFormatFloat", "actionFormatASCII"})
                    if (QAction* a = findChild<QAction*>(f))
                        formats->addAction(a);
            } else if (QAction* a = findChild<QAction*>(name)) {
                menu->addAction(a);
            }
        }
    }
    // Built apart from the table because its format submenu is filled from an action group and it
    // has a second submenu for the pipeline table.
    if (!findChild<QMenu*>("ctxMenuPipelineDetailView")) {
        auto* menu = new QMenu(this);
        menu->setObjectName("ctxMenuPipelineDetailView");
        auto add = [this](QMenu* to, const char* name) {
            if (!name)
                to->addSeparator();
            else if (QAction* a = findChild<QAction*>(name))
                to->addAction(a);
        };
        // The cast is needed: a braced list in a range-for must have one element type, and a bare
        // nullptr beside the strings would not compile. The vectors in the table above name their
        // type, so there it does.
        for (const char* name : {"actionContextClosePipelineStage", "actionContextCopyToClipboard",
                                 "actionContextCopyToWatch", (const char*)nullptr, "actionContextBreakpoint",
                                 "actionContextBreakpointEnable", "actionContextBreakpointProp"})
            add(menu, name);
        add(menu, "actionContextValueEdit");
        add(menu, "actionContextShowMemory");
        menu->addSeparator();
        // Takes over what the group holds, in the group's order, except for the dummy action; the
        // fixed list used for the other menus can therefore differ from it. Without the group
        // there is no submenu, and the two separators around it then meet, which QMenu shows as
        // one by default.
        if (QActionGroup* g = findChild<QActionGroup*>("actionGroupFormat")) {
            QMenu* formats = menu->addMenu("&Format");
            for (QAction* a : g->actions())
                if (a->objectName() != "actionFormatDummy")
                    formats->addAction(a);
        }
        menu->addSeparator();
        add(menu, "actionContextSelectAll");
        menu->addSeparator();
        add(menu, "actionContextPipelineStageProperties");
        QMenu* table = menu->addMenu("Pipeline &Table");
        table->setObjectName("ctxMenuPipelineDetailTable");
        for (const char* name : {"actionContextShowAllStages", (const char*)nullptr, "actionContextRowAbove",
                                 "actionContextRowBelow", "actionContextColumnLeft", "actionContextColumnRight",
                                 (const char*)nullptr, "actionContextRemoveRow", "actionContextRemoveColumn",
                                 (const char*)nullptr, "actionContextSavePipelineTableLayout",
                                 "actionContextLoadPipelineTableLayout"})
            add(table, name);
    }
}

// Brings a breakpoint into view in the window best suited to it. The views are asked first; if
// none answers, the kind of window the breakpoint came from is opened and asked as well, and a
// last emit in round 1 follows in either case. A missing or deleted row ends the call before the
// frame is raised.
void OrielFrame::SlotShowBreakpoint(QoU32 row)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    BreakpointManager* manager = e ? e->GetBreakpointManager() : nullptr;
    const Breakpoint* bp = manager ? manager->GetBreakpoint(row) : nullptr;
    if (!bp || bp->deleted)
        return;
    // Views may change the manager while they answer: only the class name is kept.
    const QString origin = QString::fromStdString(bp->originWidgetClass);
    // The framework's show() rebuilds the layout structure: only a hidden frame needs it.
    if (!isVisible())
        show();
    activateWindow();
    raise();
    // Travels by way of the signal through the connected views and collects their answer. The same
    // object serves all the emits, so what was found in the first ones is still there in the last.
    BestSignalReceiver receiver;
    emit SignalShowBreakpoint(receiver, row);
    // A window is opened only if no view has answered and a factory exists for the breakpoint's
    // class. The new window was not there for the first emit, so the signal is sent again for it.
    if (!receiver.receiver && !origin.isEmpty() && QoWfwFactory::FindFactory(origin)) {
        OpenWindow(origin);
        emit SignalShowBreakpoint(receiver, row);
    }
    // The change of round is how the views can tell this emit from the earlier ones, and receiver
    // by now holds the outcome of those.
    receiver.round = 1;
    emit SignalShowBreakpoint(receiver, row);
}

// Shows a place by means of the breakpoint machinery: it adds a temporary breakpoint there, lets
// SlotShowBreakpoint find a view for it and deletes it again. False means that there is no manager
// or that it refused the breakpoint, and then no window has been opened. The breakpoint is passed
// by value, so the caller's own is not marked as temporary.
bool OrielFrame::ShowTemporaryBreakpoint(Breakpoint bp)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    BreakpointManager* manager = e ? e->GetBreakpointManager() : nullptr;
    if (!manager)
        return false;
    bp.temporary = 1;
    const QString origin = QString::fromStdString(bp.originWidgetClass);
    const uint32_t row = manager->AddBreakpoint(bp);
    if (row == BreakpointManager::kNone)
        return false;
    // Opens the wanted kind of window before the views are asked, so that one of that kind can be
    // among those that answer.
    if (QoWfwFactory::FindFactory(origin))
        OpenWindow(origin);
    SlotShowBreakpoint(row);
    // The target may have been dropped meanwhile; then its rows are gone with it.
    DebugEngine* now = engineInterface ? engineInterface->Engine() : nullptr;
    // The row belongs to the manager it was added to. The engine is compared first and the manager
    // second, so the row is deleted only if both are still the ones from the start. The engine
    // cannot be null here if it equals the first one, since a manager was obtained from that.
    if (now == e && now->GetBreakpointManager() == manager)
        manager->DeleteBreakpoint(row);
    return true;
}

// Tries the route through a temporary breakpoint first, because it picks a fitting view, and turns
// to the memory windows themselves only if the target will not take the breakpoint.
void OrielFrame::SlotShowMemory(QoU32 spaceId, QoU64 address, QoU32 size)
{
    // The size is held between 1 and 16: a request for 0 gives 1, 4 stays 4, and 64 gives 16. The
    // lower limit is applied first, so an empty range still covers the address.
    Breakpoint bp(spaceId, address, std::min<QoU32>(std::max<QoU32>(size, 1), 16), 4);
    bp.originWidgetClass = "MemoryWindow";
    // Without a bound target there is nothing for the memory windows to read, so the fallback
    // below is skipped.
    if (ShowTemporaryBreakpoint(bp) || !engineInterface)
        return;
    // A target without memory breakpoints: the memory windows are asked directly.
    OpenWindow("MemoryWindow");
    MemoryWindow::ShowMemory(engineInterface, spaceId, address);
}

void OrielFrame::SlotShowDisassembly(QoU64 address)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (!e)
        return;
    // The address is taken to lie in the memory space of the program counter, so no space has to
    // be passed in.
    Breakpoint bp(e->GetPCMemorySpace(), address, false);
    bp.originWidgetClass = "DisassemblyWindow";
    // There is no other route here as there is for memory, so a refusal is reported in the status
    // bar.
    if (!ShowTemporaryBreakpoint(bp))
        SlotStatusBarMessage(tr("The target refused the breakpoint needed to show this address."), 5000);
}

void OrielFrame::SlotFileManager()
{
    // The dialog may not exist, and then the command does nothing. Otherwise the same dialog is
    // shown again and brought to the front, also when it is already open behind another window.
    if (!srcFileManagerDialog)
        return;
    srcFileManagerDialog->show();
    srcFileManagerDialog->raise();
    srcFileManagerDialog->activateWindow();
}
