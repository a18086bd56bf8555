// The main window's source file commands, its tool dialogs, the About and system information
// boxes, and the context commands the list windows share.
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include "GUI/utils/application_ext.h"
#include "GUI/utils/about_system_dialog.h"
#include "GUI/utils/file_dialog_ex.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/launch_application.h"
#include "GUI/utils/main_window_ext.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/pref_dialog.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/about_oriel_dialog.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_window.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/other_settings_page.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"
#include "ZumoTools/Vistrel/GUI/vistrel_images.h"

#include <QAction>
#include <algorithm>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPixmap>

#include <unistd.h>
#include <vector>

namespace {

const char* const kSourceFilter =
    "Source files (*.c *.cpp *.cxx *.C *.h *.hpp *.hxx *.H *.asm *.s *.S *.inc);;"
    "C/C++ files (*.c *.cpp *.cxx *.C *.h *.hpp *.hxx *.H);;C/C++ source files (*.c *.cpp *.cxx *.C);;"
    "C/C++ header files (*.h *.hpp *.hxx *.H);;Assembler files(*.asm *.s *.S *.inc);;All files (*)";

// The document number the online help is found by.
const char* const kHelpDocumentPattern = "*VT-0101*";

// A source view is any window that opens a file with its source-file record.
bool IsSourceView(QWidget* w)
{
    return w && w->metaObject()->indexOfSlot("SlotOpenFile(QString,SrcFileInfo*)") >= 0;
}

bool HasDebugInfoName(const DebugEngine* e)
{
    return e && e->applicationLoaded && !e->debugInfoBaseName.isEmpty();
}

int AskSourceNotFound(const QString& requested, QWidget* parent)
{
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
        if (recent.isEmpty())
            start = e->debugInfoDirectory;
    }
    const QStringList files = FileDialogEx::GetOpenFileNames(kSourceFilter, start, this, "Open Source Files",
                                                             nullptr, "SourceFileDialog", "/RecentSrcFiles");
    for (const QString& path : files) {
        SrcFileInfo* info = nullptr;
        if (e && e->applicationLoaded && e->srcFileManager)
            info = e->srcFileManager->GetSrcFileInfoByActualPath(path);
        OpenSourceFile(path, info);
    }
}

bool OrielFrame::OpenSourceFile(const QString& path, SrcFileInfo* info)
{
    if (path.isEmpty())
        return false;
    QWidget* view = GetActiveWidget();
    if (!IsSourceView(view))
        view = OpenWindow("SourceWindow");
    if (!IsSourceView(view))
        return false;
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (HasDebugInfoName(e))
        AddToRecentFiles("/RecentSrcFiles", path);
    QMetaObject::invokeMethod(view, "SlotOpenFile", Qt::DirectConnection, Q_ARG(QString, path),
                              Q_ARG(SrcFileInfo*, info));
    return true;
}

bool OrielFrame::OpenDebugFile(SrcFileInfo* info)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (!e || !info || info->index < -1 || !e->srcFileManager)
        return false;
    if (!info->isFound) {
        e->srcFileManager->ResolveActualPath(info);
        if (!info->isFound && (AskSourceNotFound(info->debugPathname, this) != 2 || !LocateSourceFile(info)))
            return false;
    }
    return OpenSourceFile(info->actualPathname, info);
}

void OrielFrame::SlotOpenDebugFile(SrcFileInfo* info)
{
    if (!info || info->index < -1)
        return;
    if (!info->isFound && !LocateSourceFile(info))
        return;
    OpenDebugFile(info);
}

void OrielFrame::SlotBrowseForDebugFile(SrcFileInfo* info)
{
    if (!info || info->isIgnored)
        return;
    if (AskSourceNotFound(info->debugPathname, this) != 2)
        info->isIgnored = true;
    else
        info->isIgnored = !LocateSourceFile(info);
}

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
    e->srcFileManager->SetActualPath(info, chosen);
    e->srcFileManager->AddReplacementFromPair(info, chosen);
    return true;
}

QString OrielFrame::AskForSourceFile(QWidget* parent, const QString& requested, const QString& start)
{
    const QFileInfo wanted(requested);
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
        path = chosen;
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

namespace {

// The tool dialogs come with their own views; until then their commands say so.
void ToolNotAvailable(QWidget* parent, const char* slot, const char* what)
{
    qWarning("OrielFrame::%s: Not implemented yet", slot);
    MsgBox::Msg::Information("Not available", "The %s is not available in this version.", what).ShowOk(parent);
}

} // namespace

void OrielFrame::SlotDebugBreakPointManager()
{
    ToolNotAvailable(this, "SlotDebugBreakPointManager()", "breakpoint manager");
}

void OrielFrame::SlotControlConfigureMPStepping()
{
    ToolNotAvailable(this, "SlotControlConfigureMPStepping()", "multi-processor stepping configuration");
}

void OrielFrame::SlotDebugProfilingManager()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (e && e->IsProfilingSupported())
        ToolNotAvailable(this, "SlotDebugProfilingManager()", "profiling manager");
}

void OrielFrame::SlotDebugViewProfiling()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (e && e->IsProfilingSupported())
        ToolNotAvailable(this, "SlotDebugViewProfiling()", "profiling results viewer");
}

void OrielFrame::SlotDebugLoadModule()
{
    ToolNotAvailable(this, "SlotDebugLoadModule()", "module loading dialog");
}

void OrielFrame::SlotFilePreferences()
{
    PrefDlg dialog(this, "Preferences", true);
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
    if (gethostname(host, sizeof host - 1) == 0 && host[0])
        about.hostName->setText(QString("Machine host name: ") + QString::fromLocal8Bit(host));
    else
        about.hostName->hide();
    new GeometrySettingsSaver(&about, "AboutDialog");
    ExecModalDialog(&about);
}

QString SystemInformationText(DebugEngineInterface* engineInterface)
{
    QString text = "Vistrel Extended Information\n===================================\n\n";
    text += "Tool Information:\n-----------------\n" + OrielKernel::VersionText().replace('\n', ' ') + "\n\n";
    text += "Executable and command-line arguments:\n" +
            QString::fromStdString(theOrielKernel ? theOrielKernel->commandLine : std::string()) + "\n\n";
    text += "Environment:\n------------\nOperating System: " + GetOsVersionText() + "\n";
    for (const char* name : {"ORIEL_HOME", "PATH"}) {
        text += QString("$") + name + " = ";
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
    QString error;
    if (!OpenDocument({kHelpDocumentPattern}, error))
        MsgBox::Msg::Error("Help launch failed", "Execution failed: '%s'", qPrintable(error)).ShowOk(this);
}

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
    };
    for (const auto& link : links)
        if (QAction* a = findChild<QAction*>(link.action))
            connect(a, SIGNAL(triggered()), this, link.slot);
}

void OrielFrame::CreateContextActions()
{
    const struct {
        bool toggle;
        const char* name;
        const char* text;
        const char* menuText;
        const char* toolTip;
        const char* statusTip;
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
    }
    // The popup menus the code views run over these actions; a null name is a separator.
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
    };
    for (const auto& m : menus) {
        if (findChild<QMenu*>(m.name))
            continue;
        auto* menu = new QMenu(this);
        menu->setObjectName(m.name);
        for (const char* name : m.actions) {
            if (!name)
                menu->addSeparator();
            else if (QAction* a = findChild<QAction*>(name))
                menu->addAction(a);
        }
    }
}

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
    BestSignalReceiver receiver;
    emit SignalShowBreakpoint(receiver, row);
    if (!receiver.receiver && !origin.isEmpty() && QoWfwFactory::FindFactory(origin)) {
        OpenWindow(origin);
        emit SignalShowBreakpoint(receiver, row);
    }
    receiver.round = 1;
    emit SignalShowBreakpoint(receiver, row);
}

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
    if (QoWfwFactory::FindFactory(origin))
        OpenWindow(origin);
    SlotShowBreakpoint(row);
    // The target may have been dropped meanwhile; then its rows are gone with it.
    DebugEngine* now = engineInterface ? engineInterface->Engine() : nullptr;
    if (now == e && now->GetBreakpointManager() == manager)
        manager->DeleteBreakpoint(row);
    return true;
}

void OrielFrame::SlotShowMemory(QoU32 spaceId, QoU64 address, QoU32 size)
{
    Breakpoint bp(spaceId, address, std::min<QoU32>(std::max<QoU32>(size, 1), 16), 4);
    bp.originWidgetClass = "MemoryWindow";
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
    Breakpoint bp(e->GetPCMemorySpace(), address, false);
    bp.originWidgetClass = "DisassemblyWindow";
    if (!ShowTemporaryBreakpoint(bp))
        SlotStatusBarMessage(tr("The target refused the breakpoint needed to show this address."), 5000);
}
