/*
 * Shows source files as a stack of read-only editor pages and keeps them in step with the debug
 * engine. Engine signals reach both the frame, which picks the file to show, and its pages, which
 * refresh their own editors. An address or debug name is resolved to a path, SlotOpenFile reuses
 * or creates the page for it, and SlotShowFile brings it to the front and loads its text. The
 * views vector and fileCombo share one index, so they must change together. The factory at the end
 * creates windows, searches them and saves or restores their open files.
 */
#include "ZumoTools/Vistrel/GUI/source_frame.h"

#include "GUI/utils/launch_application.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/search_options.h"
#include "GUI/utils/text_edit_ext.h"
#include "GUI/utils/best_signal_receiver.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStyle>
#include <QTextStream>
#include <QToolButton>

namespace {

QString Translate(const char* text)
{
    // Without an application object the text comes back untranslated, read as Latin-1.
    return qApp ? QApplication::translate("SrcFrameUI", text) : QString::fromLatin1(text);
}

// The pc of the thread the views show and the target's cycle count (instructions without one).
void PcAndCounter(DebugEngineInterface* i, uint64_t* pc, uint64_t* counter)
{
    // Both outputs are zeroed before the engine is tested, so a caller without an engine gets
    // zeros and not its previous values.
    DebugEngine* e = i ? i->Engine() : nullptr;
    *pc = 0;
    *counter = 0;
    if (!e)
        return;
    *pc = e->GetPC(i->SelectedThread());
    bool valid = false;
    *counter = e->GetCycleCount(&valid);
    // An invalid or zero cycle count gives way to the instruction count: 0 cycles and 500
    // instructions yield 500.
    if (!valid || *counter == 0)
        *counter = e->GetInstructionCount(&valid);
}

} // namespace

// ---- one page ----------------------------------------------------------------------------------

SourceView::SourceView(const QString& debug, const QString& path, DebugEngineInterface* engine, SrcFrame* frame,
                       const char* name)
    : QWidget(frame)
{
    setObjectName(name ? name : "SourceView");
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    editor = new OrielSourceEditor(this, "sourceViewer", QString(), QString(), engine);
    editor->setReadOnly(true);
    editor->SetFontClass("Source Window", true);
    box->addWidget(editor);
    // Focus given to the page lands in the editor, which SrcFrame::setFocus relies on.
    setFocusProxy(editor);
    // The editor must exist by now, because SetDebugEngine hands it the interface and refreshes it
    // through SlotInit.
    SetDebugEngine(engine);
    if (frame)
        connect(frame, SIGNAL(SignalResetMarkedLine(const QString&)), this, SLOT(SlotResetMarkedLine(const QString&)));
    SetFile(debug, path);
}

void SourceView::SetDebugEngine(DebugEngineInterface* i)
{
    // Besides saving work, this return prevents a second set of connections to the same interface,
    // which would run each slot twice per signal.
    if (engineInterface == i)
        return;
    // Null for signal and slot removes all connections from the old interface to this page, so one
    // added below needs no matching line here.
    if (engineInterface)
        disconnect(engineInterface, nullptr, this, nullptr);
    engineInterface = i;
    if (i) {
        connect(i, SIGNAL(SignalAppLoaded()), this, SLOT(SlotApplicationLoaded()));
        connect(i, SIGNAL(SignalSimStopped(bool)), this, SLOT(SlotSimStopped(bool)));
        connect(i, SIGNAL(SignalRefreshViews()), this, SLOT(SlotRefreshView()));
        connect(i, SIGNAL(SignalCallStackLevelChanged()), this, SLOT(SlotCallStackLevelChanged()));
    }
    editor->SetDebugEngine(i);
    // Runs for a null interface too, which sets the recorded pc and counter back to zero.
    SlotInit();
}

void SourceView::SetFile(const QString& debug, const QString& path)
{
    // A null loadedTime makes the next SlotUpdateFile read the file whatever its time stamp. No
    // text is loaded here.
    if (debug != debugName || path != actualPath)
        loadedTime = QDateTime();
    debugName = debug;
    actualPath = path;
    editor->SetFile(debug, path);
}

// Leaves loadedTime alone, unlike SetFile with a new name, so a rename by itself does not make
// SlotUpdateFile read the file again.
void SourceView::SetDebugName(const QString& debug)
{
    debugName = debug;
    editor->SetFile(debug, actualPath);
}

bool SourceView::Find(const QString& text, SearchOptions* options, bool incremental)
{
    return editor->Find(text, options, incremental);
}

void SourceView::SlotInit()
{
    SlotUpdate();
    editor->SlotUpdateShowProfiling();
}

// The page's file under the name the new application's debug information gives it, if any.
void SourceView::SlotApplicationLoaded()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    SrcFileInfo* info = e && e->srcFileManager && !actualPath.isEmpty()
                            ? e->srcFileManager->GetSrcFileInfoByActualPath(actualPath)
                            : nullptr;
    // Stays empty when the manager does not know the file. The empty name is applied below, so the
    // page drops a name that belonged to the previous application but keeps its path.
    const QString debug = info ? info->debugPathname : QString();
    // A name that is the same file keeps the spelling the page was opened under.
    if (debug.isEmpty() || SrcFileManager::MakeKey(debug) != SrcFileManager::MakeKey(debugName))
        SetDebugName(debug);
    SlotUpdate();
    editor->SlotUpdateShowProfiling();
}

void SourceView::SlotRefreshView() { editor->SlotRefreshView(); }

void SourceView::SlotEnableUpdate(bool on) { editor->SlotEnableUpdate(on); }

void SourceView::SlotShowBreakpointLine(int line)
{
    lastBreakpointLine = line;
    editor->HighlightBreakpointLine(line);
    editor->SlotShowLine(line);
}

void SourceView::SlotShowLastBreakpointLine() { SlotShowBreakpointLine(lastBreakpointLine); }

// Records the pc and counter the editor was refreshed for; SlotSimStopped compares the next stop
// with them.
void SourceView::SlotUpdate()
{
    editor->SlotUpdate();
    PcAndCounter(engineInterface, &lastPc, &lastCounter);
}

void SourceView::SlotSimStopped(bool stopped)
{
    if (!stopped || !engineInterface)
        return;
    uint64_t pc = 0, counter = 0;
    PcAndCounter(engineInterface, &pc, &counter);
    // The pc alone is not enough, since a loop can stop at the same place again: pc 0x100 at count
    // 20 and then at count 35 differs only in the counter, yet needs a refresh.
    if (pc != lastPc || counter != lastCounter)
        SlotUpdate();
}

void SourceView::SlotUpdateFile()
{
    if (actualPath.isEmpty())
        return;
    editor->SlotEnableUpdate(true);
    const QDateTime modified = QFileInfo(actualPath).lastModified();
    // Reads the file on its first showing and again when the copy on disk is newer: loaded with
    // time 10:00 and saved at 10:05, it is read again. A missing file has an invalid time, so no
    // load is tried and only the update below runs.
    if (modified.isValid() && (loadedTime.isNull() || loadedTime < modified)) {
        // Recorded before the load, so the same time stamp does not trigger another attempt,
        // whatever LoadFile returns.
        loadedTime = modified;
        bool truncated = false;
        if (editor->LoadFile(actualPath, truncated) && truncated)
            MsgBox::Msg::Warning("2003", "Source file '%s' is too large and will be truncated.",
                                 qPrintable(actualPath))
                .ShowOk(this);
    }
    SlotUpdate();
}

void SourceView::SlotResetMarkedLine(const QString& debug)
{
    // The page whose debug name was sent keeps its mark; pages with another name clear theirs.
    if (debug == debugName)
        return;
    editor->SetMarkedLine(-1);
    editor->LineList()->viewport()->update();
}

void SourceView::SlotCallStackLevelChanged() { SlotUpdate(); }

void SourceView::SlotShowLine(int line) { editor->SlotShowLine(line); }

void SourceView::SlotMarkAndShowLine(int line)
{
    editor->SetMarkedLine(line);
    editor->MarkLine(line);
    editor->SlotShowLine(line);
}

// ---- the form ----------------------------------------------------------------------------------

SrcFrameUI::SrcFrameUI(QWidget* parent, const char* name, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setObjectName(name ? name : "SrcFrameUI");
    SrcFrameUILayout = new QGridLayout(this);
    SrcFrameUILayout->setObjectName("SrcFrameUILayout");
    SrcFrameUILayout->setContentsMargins(0, 0, 0, 0);
    SrcFrameUILayout->setSpacing(0);
    sourceStack = new QStackedWidget(this);
    sourceStack->setObjectName("sourceStack");
    dummyPage = new QWidget(sourceStack);
    dummyPage->setObjectName("dummyPage");
    // Gives the stack something to show until a file is opened. SrcFrame deletes this page with
    // the first file and makes a new one when the files are closed.
    sourceStack->addWidget(dummyPage);
    // The stack takes both columns of row 1; row 0 holds the view buttons on the left and the tool
    // row on the right.
    SrcFrameUILayout->addWidget(sourceStack, 1, 0, 1, 2);

    auto* group = new QWidget(this);
    group->setObjectName("viewTypeGroup");
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(0);
    groupLayout->setAlignment(Qt::AlignTop);
    viewTypeGroup = new QButtonGroup(group);
    viewTypeGroup->setExclusive(true);
    sourceButton = new QToolButton(group);
    sourceButton->setObjectName("sourceButton");
    sourceButton->setAutoRaise(true);
    sourceButton->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    viewTypeGroup->addButton(sourceButton);
    groupLayout->addWidget(sourceButton);
    SrcFrameUILayout->addWidget(group, 0, 0);

    layout2 = new QHBoxLayout();
    layout2->setObjectName("layout2");
    layout2->setSpacing(6);
    btnGoToCurrentPos = new QToolButton(this);
    btnGoToCurrentPos->setObjectName("btnGoToCurrentPos");
    btnGoToCurrentPos->setAutoRaise(true);
    btnGoToCurrentPos->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    layout2->addWidget(btnGoToCurrentPos);
    lineBtn = new QToolButton(this);
    lineBtn->setObjectName("lineBtn");
    lineBtn->setAutoRaise(true);
    layout2->addWidget(lineBtn);
    lineCombo = new QComboBox(this);
    lineCombo->setObjectName("lineCombo");
    lineCombo->setEditable(true);
    lineCombo->setInsertPolicy(QComboBox::InsertAtTop);
    lineCombo->setDuplicatesEnabled(false);
    lineCombo->setMinimumWidth(48);
    lineCombo->setMaximumWidth(64);
    layout2->addWidget(lineCombo, 1);
    fileLabel = new QLabel(this);
    fileLabel->setObjectName("fileLabel");
    layout2->addWidget(fileLabel);
    fileCombo = new QComboBox(this);
    fileCombo->setObjectName("fileCombo");
    fileCombo->setMaxVisibleItems(20);
    fileCombo->setMinimumWidth(32);
    fileLabel->setBuddy(fileCombo);
    layout2->addWidget(fileCombo, 3);
    browseButton = new QToolButton(this);
    browseButton->setObjectName("browseButton");
    browseButton->setAutoRaise(true);
    browseButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    layout2->addWidget(browseButton);
    closeButton = new QToolButton(this);
    closeButton->setObjectName("closeButton");
    closeButton->setMaximumSize(16, 16);
    closeButton->setAutoRaise(true);
    closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    layout2->addWidget(closeButton);
    SrcFrameUILayout->addLayout(layout2, 0, 1);
    setTabOrder(lineCombo, fileCombo);

    // Must follow the creation of the widgets, because it sets texts on them through the member
    // pointers.
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(732, 468)));
    connect(closeButton, SIGNAL(clicked()), this, SLOT(SlotClose()));
    connect(btnGoToCurrentPos, SIGNAL(clicked()), this, SLOT(SlotGoToCurrentPosition()));
    // QComboBox emits activated only for a user's choice, so the setCurrentIndex call in
    // SrcFrame::SlotShowFile does not come back through this connection.
    connect(fileCombo, SIGNAL(activated(int)), this, SLOT(SlotShowFile(int)));
}

void SrcFrameUI::languageChange()
{
    setWindowTitle(Translate("Source"));
    sourceButton->setToolTip(Translate("Source"));
    sourceButton->setWhatsThis(Translate("Source window"));
    btnGoToCurrentPos->setToolTip(Translate("Scroll to current position"));
    btnGoToCurrentPos->setWhatsThis(Translate("Scroll view to the currenc program counter position"));
    lineBtn->setText(Translate("&Line:"));
    lineBtn->setShortcut(QKeySequence(Translate("Alt+L")));
    lineCombo->setToolTip(Translate("Enter line number to go to"));
    lineCombo->setWhatsThis(Translate("Enter line number to go to"));
    fileLabel->setText(Translate("File:"));
    browseButton->setToolTip(Translate("Open file manager dialog..."));
    browseButton->setWhatsThis(Translate("Press this button to open file manager dialog"));
    closeButton->setToolTip(Translate("Close window"));
    closeButton->setWhatsThis(Translate("Close this window"));
}

void SrcFrameUI::SlotClose() { qWarning("SrcFrameUI::SlotClose(): Not implemented yet"); }
void SrcFrameUI::SlotGoToCurrentPosition() { qWarning("SrcFrameUI::SlotGoToCurrentPosition(): Not implemented yet"); }
void SrcFrameUI::SlotShowFile(int) { qWarning("SrcFrameUI::SlotShowFile(int): Not implemented yet"); }

// ---- the frame ---------------------------------------------------------------------------------

SrcFrame::SrcFrame(QWidget* parent, const char* name, Qt::WindowFlags flags) : SrcFrameUI(parent, name, flags)
{
    fileCombo->setEditable(false);
    // Typed text and the button both go through SlotLineEntered, which reads the box; the combo's
    // own activation passes its text straight to SlotGoToLine.
    connect(lineCombo->lineEdit(), SIGNAL(returnPressed()), this, SLOT(SlotLineEntered()));
    connect(lineBtn, SIGNAL(clicked()), this, SLOT(SlotLineEntered()));
    connect(lineCombo, &QComboBox::textActivated, this, &SrcFrame::SlotGoToLine);
    // A frame whose parent belongs to no OrielFrame gets none of these connections, and no engine
    // until SetDebugEngine is called on it.
    if (OrielFrame* main = OrielFrame::FrameOfWidget(parent)) {
        connect(main, SIGNAL(SignalDebugEngineInterfaceChanged(DebugEngineInterface*)), this,
                SLOT(SetDebugEngine(DebugEngineInterface*)));
        connect(main, SIGNAL(SignalMarkSourceLinesForExtendedAddress(QoU64)), this,
                SLOT(SlotMarkSourceLinesForExtendedAddress(QoU64)));
        connect(main, SIGNAL(SignalMarkInstructionsForSourceLine(const QString&, QoU32)), this,
                SLOT(SlotMarkInstructionsForSourceLine(const QString&, QoU32)));
        connect(main, SIGNAL(SignalShowBreakpoint(BestSignalReceiver&, QoU32)), this,
                SLOT(SlotShowBreakpoint(BestSignalReceiver&, QoU32)));
        connect(main, SIGNAL(SignalStructureModified()), this, SLOT(SlotUpdateCloseButton()));
        // A string-based connect to a slot the main window lacks would fail at run time with a
        // warning, so the slot is looked up first.
        if (main->metaObject()->indexOfSlot("SlotBrowseForDebugFile(SrcFileInfo*)") >= 0)
            connect(this, SIGNAL(SignalBrowseForDebugFile(SrcFileInfo*)), main, SLOT(SlotBrowseForDebugFile(SrcFileInfo*)));
        if (main->metaObject()->indexOfSlot("SlotFileManager()") >= 0)
            connect(browseButton, SIGNAL(clicked()), main, SLOT(SlotFileManager()));
        SlotUpdateCloseButton();
        // The signal connected above reports later changes only; the engine already in use is
        // taken over here.
        SetDebugEngine(main->GetDebugEngineInterface());
    }
}

// Null while the dummy page is in front, because qobject_cast rejects a plain QWidget. Callers
// have to test for it.
SourceView* SrcFrame::VisibleView() const { return qobject_cast<SourceView*>(sourceStack->currentWidget()); }

void SrcFrame::setFocus()
{
    if (SourceView* v = VisibleView())
        v->setFocus();
    else
        QWidget::setFocus();
}

void SrcFrame::SlotClose()
{
    // A frame with a parent closes that parent, the window around it, and not just itself.
    QWidget* window = parentWidget() ? parentWidget() : this;
    window->close();
}

void SrcFrame::SlotUpdateCloseButton()
{
    if (OrielFrame* main = OrielFrame::FrameOfWidget(this))
        closeButton->setVisible(main->CanCloseWidget(this));
}

void SrcFrame::SetDebugEngine(DebugEngineInterface* i)
{
    if (engineInterface == i)
        return;
    if (engineInterface)
        disconnect(engineInterface, nullptr, this, nullptr);
    // These two connections start at the source file manager, so the disconnect from the interface
    // does not reach them. Their handles are kept for this purpose, and disconnecting an empty
    // handle does nothing.
    disconnect(filesModified);
    disconnect(filesCleared);
    if (!i) {
        fileCombo->clear();
        lineCombo->clear();
    }
    engineInterface = i;
    DebugEngine* e = i ? i->Engine() : nullptr;
    if (i) {
        connect(i, SIGNAL(SignalAppLoaded()), this, SLOT(SlotAppLoaded()));
        connect(i, SIGNAL(SignalResetDone()), this, SLOT(SlotResetDone()));
        connect(i, SIGNAL(SignalSimStopped(bool)), this, SLOT(SlotSimStopped(bool)));
        connect(i, SIGNAL(SignalCallStackLevelChanged()), this, SLOT(SlotCallStackLevelChanged()));
        if (e && e->srcFileManager) {
            filesModified = connect(e->srcFileManager, &SrcFileManager::SignalModified, this,
                                    &SrcFrame::SlotRefreshFiles);
            filesCleared = connect(e->srcFileManager, &SrcFileManager::SignalCleared, this,
                                   &SrcFrame::SlotRefreshFiles);
        }
        // Open pages move over to the new interface instead of being closed; SlotAppLoaded below
        // may still rebuild them when an application is loaded.
        for (SourceView* v : views)
            v->SetDebugEngine(i);
    } else {
        CloseAllFiles();
    }
    // An application loaded before the connections above were made has already sent its signal, so
    // the slot is called directly.
    if (e && e->applicationLoaded)
        SlotAppLoaded();
    else if (i)
        SlotOpenCurrentFile();
}

void SrcFrame::CloseAllFiles()
{
    for (SourceView* v : views) {
        sourceStack->removeWidget(v);
        // The page may be hearing the signal that closes it: it goes once that is done.
        if (engineInterface)
            disconnect(engineInterface, nullptr, v, nullptr);
        v->hide();
        v->deleteLater();
    }
    // Views and combo are emptied together to keep their indexes matched.
    views.clear();
    fileCombo->clear();
    // The dummy page is null only once a file has replaced it, so a second call in a row does not
    // add another.
    if (!dummyPage) {
        dummyPage = new QWidget(sourceStack);
        dummyPage->setObjectName("dummyPage");
        sourceStack->addWidget(dummyPage);
    }
    sourceStack->setCurrentWidget(dummyPage);
}

// After a load the pages start again from the pc's file; a reload of the same application
// keeps the files that were open.
void SrcFrame::SlotAppLoaded()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (!e)
        return;
    // Names are copied out as strings, because CloseAllFiles below empties views and schedules the
    // pages for deletion.
    std::vector<std::pair<QString, QString>> reopen; // debug name, actual path
    // The file whose debug information was read: a load of debug information alone counts.
    const QString loaded = !e->lastLoadedFile.isEmpty() ? e->lastLoadedFile : e->applicationFile;
    // The first load of a.elf finds lastApplication empty, stores the name and reopens nothing.
    // Loading a.elf again collects the open pages, while loading b.elf stores the new name and
    // lets the old pages go.
    if (!lastApplication.isEmpty() && loaded == lastApplication) {
        for (const SourceView* v : views)
            if (!v->ActualPath().isEmpty())
                reopen.emplace_back(v->DebugName(), v->ActualPath());
    } else {
        lastApplication = loaded;
    }
    CloseAllFiles();
    // Must come after CloseAllFiles, or the page opened for the pc would be closed as well. Each
    // file opened in the loop below also comes to the front, so the last one that opens is the one
    // left showing.
    SlotInit();
    for (const auto& file : reopen) {
        if (!file.first.isEmpty())
            SlotOpenDebugFile(file.first);
        else
            SlotOpenPhysicalFile(file.second);
    }
}

// Unlike a reload of the same application, a reset reopens no earlier files: only the file at the
// pc comes back, if it has one.
void SrcFrame::SlotResetDone()
{
    CloseAllFiles();
    SlotOpenCurrentFile();
}

void SrcFrame::SlotShowFile(int index)
{
    // The size is cast to int so that the comparison is signed; -1, Qt's index for no entry, is
    // turned away by the first test.
    if (index < 0 || index >= int(views.size()))
        return;
    sourceStack->setCurrentWidget(views[size_t(index)]);
    fileCombo->setCurrentIndex(index);
    // Text is loaded when a page is shown, not when it is created, so each showing also picks up a
    // file changed on disk.
    views[size_t(index)]->SlotUpdateFile();
}

// Returns the source line of the address, or 0 when there is no engine or no line information. It
// brings up the file but neither marks nor scrolls to the line, which is left to the caller.
int SrcFrame::OpenFileOfAddress(uint64_t address)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    QString file;
    uint32_t line = 0;
    if (!e || !e->GetSourceFileLineForAddress(address, &file, &line))
        return 0;
    SourceView* visible = VisibleView();
    // Keys are compared instead of raw names, so another spelling of the visible file's name does
    // not open it again.
    if (!visible || SrcFileManager::MakeKey(visible->DebugName()) != SrcFileManager::MakeKey(file))
        SlotOpenDebugFile(file);
    return int(line);
}

void SrcFrame::SlotOpenCurrentFile()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (!e)
        return;
    OpenFileOfAddress(e->GetPC(engineInterface->SelectedThread()));
}

void SrcFrame::SlotOpenDebugFile(const QString& debugName)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    SrcFileInfo* info = e && e->srcFileManager ? e->srcFileManager->GetSrcFileInfoByDebugName(debugName) : nullptr;
    if (!info) {
        qWarning("SrcFrame::SlotOpenDebugFile(): cannot get SrcFileInfo for '%s'", qPrintable(debugName));
        return;
    }
    if (info->actualPathname.isEmpty() && !browsing) {
        // The main window asks the user to find it; guarded against a second ask meanwhile.
        browsing = true;
        emit SignalBrowseForDebugFile(info);
        browsing = false;
    }
    // Tested a second time because a directly connected slot runs inside the emit and may have
    // filled in the path through info.
    if (info->actualPathname.isEmpty())
        return;
    // The page keeps the name as the debug information writes it, which the line tables and
    // breakpoints use.
    openingName = debugName;
    SlotOpenFile(info->actualPathname, info);
    // Left set, the name would take precedence in a later SlotOpenPhysicalFile and be given to a
    // different file.
    openingName.clear();
}

void SrcFrame::SlotOpenPhysicalFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return;
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    SrcFileInfo* info = e && e->srcFileManager ? e->srcFileManager->GetSrcFileInfoByActualPath(path) : nullptr;
    // Made absolute because SlotOpenFile looks for an open page by exact comparison of paths. A
    // null info is allowed and gives a page without a debug name.
    SlotOpenFile(QFileInfo(path).absoluteFilePath(), info);
}

void SrcFrame::SlotOpenFile(const QString& actualPath, SrcFileInfo* info)
{
    // The name being opened wins over the manager's own spelling; with neither, the page is known
    // by its path alone.
    const QString debug = !openingName.isEmpty() ? openingName : info ? info->debugPathname : QString();
    // There is one page per actual path. Opening the same path under another debug name renames
    // the existing page instead of adding a second, and an empty name leaves the old one in place.
    for (size_t i = 0; i < views.size(); ++i)
        if (views[i]->ActualPath() == actualPath) {
            if (!debug.isEmpty() && views[i]->DebugName() != debug)
                views[i]->SetDebugName(debug);
            SlotShowFile(int(i));
            return;
        }
    auto* view = new SourceView(debug, actualPath, engineInterface, this);
    views.push_back(view);
    sourceStack->addWidget(view);
    // Removed only after the new page has joined the stack, so the stack does not become empty in
    // between.
    if (dummyPage) {
        sourceStack->removeWidget(dummyPage);
        delete dummyPage;
        dummyPage = nullptr;
    }
    // Appended at the end, as in views, so the new entry has the index of its page. The full path
    // goes in as item data, since the visible text is only the file name.
    fileCombo->addItem(QFileInfo(actualPath).fileName(), actualPath);
    SlotShowFile(int(views.size() - 1));
}

// Pages follow the source-file manager: names the debug information now gives their files.
void SrcFrame::SlotRefreshFiles()
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    // Without a loaded application the manager is not consulted, so pages lose their debug names
    // but stay open under their paths.
    SrcFileManager* manager = e && e->applicationLoaded ? e->srcFileManager : nullptr;
    for (size_t i = 0; i < views.size(); ++i) {
        SourceView* v = views[i];
        SrcFileInfo* info = manager ? manager->GetSrcFileInfoByActualPath(v->ActualPath()) : nullptr;
        const QString debug = info ? info->debugPathname : QString();
        // The page keeps its own spelling of a name that is the same file.
        if (debug.isEmpty() || SrcFileManager::MakeKey(debug) != SrcFileManager::MakeKey(v->DebugName()))
            v->SetDebugName(debug);
    }
    fileCombo->update();
}

void SrcFrame::SlotInit() { SlotOpenCurrentFile(); }

void SrcFrame::SlotSimStopped(bool stopped)
{
    // Only the choice of file is made here; a page refreshes itself through its own connection to
    // the same signal.
    if (stopped)
        SlotOpenCurrentFile();
}

void SrcFrame::SlotMarkInstructionsForSourceLine(const QString& debugName, QoU32)
{
    // The line number is not used. Passing the name on lets the pages of other files drop their
    // marks while this file's page keeps its own.
    emit SignalResetMarkedLine(debugName);
}

void SrcFrame::SlotMarkSourceLinesForExtendedAddress(QoU64 address)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (!e)
        return;
    // The address arrives scaled up by the engine's shift and is scaled back for the lookup: with
    // a shift of 4, 0x1230 becomes 0x123. A result of 0 means no source line, so nothing is
    // marked.
    const int line = OpenFileOfAddress(address >> e->DisassemblyAddressShift());
    if (line > 0)
        if (SourceView* v = VisibleView())
            v->SlotMarkAndShowLine(line);
}

void SrcFrame::SlotGoToCurrentPosition()
{
    if (VisibleView())
        SlotOpenCurrentFile();
    // Asked for again, since SlotOpenCurrentFile may have put a different page in front.
    if (SourceView* v = VisibleView())
        v->SlotUpdate();
}

void SrcFrame::SlotCallStackLevelChanged()
{
    // Takes the pc from the interface, where SlotOpenCurrentFile asks the engine for the selected
    // thread's pc.
    if (engineInterface)
        OpenFileOfAddress(engineInterface->PC());
}

// Source-line breakpoints only: the bid is higher when a page shows the file, higher still when
// that page is the visible one; the winner shows the line.
void SrcFrame::SlotShowBreakpoint(BestSignalReceiver& receiver, QoU32 row)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    const Breakpoint* bp = e && e->breakpointManager ? e->breakpointManager->GetBreakpoint(row) : nullptr;
    if (!bp || bp->deleted || bp->type != BPT_TYPE_SOURCE)
        return;
    const QString file = QString::fromStdString(bp->file);
    SourceView* visible = VisibleView();
    // Round 0 only collects bids. In any other round, only the frame recorded as the receiver
    // opens the file and shows the line.
    if (receiver.round == 0) {
        SrcFileInfo* info = e->srcFileManager ? e->srcFileManager->GetSrcFileInfoByDebugName(file) : nullptr;
        // A visible frame with the file on its current page bids 100 + 10 = 110, and one with it
        // on a page behind bids 80. Without the file, a visible frame bids 50 and a hidden one 40,
        // so some frame can still open it.
        int priority = 40;
        if (info && !info->actualPathname.isEmpty())
            for (SourceView* v : views)
                if (v->ActualPath() == info->actualPathname) {
                    priority = v == visible ? 100 : 70;
                    break;
                }
        if (isVisible())
            priority += 10;
        // Strictly greater, so on a tie the earlier bidder keeps its place.
        if (priority > receiver.priority)
            receiver.Offer(this, priority);
    } else if (receiver.receiver == this) {
        if (!visible || SrcFileManager::MakeKey(visible->DebugName()) != SrcFileManager::MakeKey(file))
            SlotOpenDebugFile(file);
        if (SourceView* v = VisibleView())
            v->SlotShowBreakpointLine(int(bp->line));
    }
}

void SrcFrame::SlotLineEntered() { SlotGoToLine(lineCombo->currentText()); }

void SrcFrame::SlotGoToLine(const QString& text)
{
    bool ok = false;
    const int line = text.trimmed().toInt(&ok);
    SourceView* v = VisibleView();
    if (!ok || line <= 0 || !v) {
        lineCombo->lineEdit()->selectAll();
        return;
    }
    v->SlotMarkAndShowLine(line);
}

// ---- open files in session files -----------------------------------------------------------------

QString SrcFrame::SessionDirectory() const
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    return e && e->kernel ? e->kernel->sessionDirectory : QString();
}

void SrcFrame::SaveFiles(QTextStream& out, int indent) const
{
    const QString pad(indent, ' ');
    const QString directory = SessionDirectory();
    const SourceView* visible = VisibleView();
    for (const SourceView* v : views) {
        if (v->ActualPath().isEmpty() && v->DebugName().isEmpty())
            continue; // the empty page
        // A debug name is written as it stands. Only a page without one is saved by path, made
        // relative to the session directory when that is known.
        const bool byDebugName = !v->DebugName().isEmpty();
        QString name = byDebugName ? v->DebugName() : v->ActualPath();
        if (!byDebugName && !directory.isEmpty())
            name = MakeRelativePath(directory, name);
        // The session format ends a string at a quote or a line end.
        if (name.contains('"') || name.contains('\n') || name.contains('\r')) {
            qWarning("SrcFrame: source file '%s' cannot be written to the session, skipped", qPrintable(name));
            continue;
        }
        // A visible page named main.c with an indent of 2 gives two spaces and then: file =
        // "main.c", debug = 1, current = 1;
        out << pad << "file = \"" << name << "\"";
        if (byDebugName)
            out << ", debug = 1";
        if (v == visible)
            out << ", current = 1";
        out << ";\n";
    }
}

void SrcFrame::RestoreFiles(const cfg_block* block)
{
    if (!block)
        return;
    const QString directory = SessionDirectory();
    QString current;
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list)) {
        const cfg_item* first = list->first;
        // Lists that do not begin with a string item named file, in upper or lower case, are
        // passed over, so the block may hold other settings too.
        if (!first || !first->Key() || QString(first->Key()).compare("file", Qt::CaseInsensitive) != 0 ||
            first->type != CFG_STRING)
            continue;
        const QString name = QString::fromStdString(first->text);
        if (cfg_find_item(list, "debug")) {
            SlotOpenDebugFile(name);
        } else {
            QString path = name;
            if (QDir::isRelativePath(path) && !directory.isEmpty())
                path = directory + "/" + path;
            path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
            if (!QFileInfo(path).isFile())
                continue; // gone since the session was saved
            SlotOpenPhysicalFile(path);
        }
        // The presence of the item counts and its value is not read. The path is noted for the end
        // of the loop, because each file opened later brings its own page to the front.
        if (cfg_find_item(list, "current"))
            if (SourceView* v = VisibleView())
                current = v->ActualPath();
    }
    if (current.isEmpty())
        return;
    for (size_t i = 0; i < views.size(); ++i)
        if (views[i]->ActualPath() == current)
            SlotShowFile(int(i));
}

// ---- the factory -------------------------------------------------------------------------------

QWidget* SourceWindowFactory::CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags flags)
{
    return new SourceWindow(parent, name ? name : "SourceWindow", flags);
}

bool SourceWindowFactory::FindText(QWidget* window, const QString& text, SearchOptions* options, bool incremental)
{
    // The window may be the frame itself or a container with a frame somewhere inside, so the
    // children are searched second.
    auto* frame = qobject_cast<SrcFrame*>(window);
    if (!frame && window)
        frame = window->findChild<SrcFrame*>();
    SourceView* v = frame ? frame->VisibleView() : nullptr;
    return v && options && v->Find(text, options, incremental);
}

bool SourceWindowFactory::SaveWindowState(QWidget* window, QTextStream& out, int indent, bool layoutOnly)
{
    auto* frame = qobject_cast<SrcFrame*>(window);
    if (!frame)
        return false;
    // A layout-only save, or a frame without an engine, writes no files yet still counts as
    // handled; false is kept for windows that are not source frames.
    if (!layoutOnly && frame->engineInterface && frame->engineInterface->Engine())
        frame->SaveFiles(out, indent);
    return true;
}

bool SourceWindowFactory::RestoreWindowState(QWidget* window, const cfg_block* block)
{
    // A null block needs no test here, because RestoreFiles returns at once for it.
    if (auto* frame = qobject_cast<SrcFrame*>(window))
        frame->RestoreFiles(block);
    return true;
}
