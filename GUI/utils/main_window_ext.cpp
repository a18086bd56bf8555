/*
 * Gives a main window its actions, menus, menu-bar search tools, find dialog and context-menu
 * handling, and keeps a process-wide list of open windows. CreateActions has to run first, because
 * ConnectActions, CreateMenus and AddMenuBarTools look actions and groups up by object name and
 * silently skip those they don't find. A search starts in the menu-bar combo or the find dialog,
 * passes through SlotFind or SlotFindIncrementally, and reaches the active widget if that
 * implements FindableView. The find dialog works on the window's own searchOptions through a
 * pointer, while incremental searches use a copy.
 */
#include "GUI/utils/main_window_ext.h"

#include "GUI/utils/action_ext.h"
#include "GUI/utils/active_widget.h"
#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/find_dialog.h"
#include "GUI/utils/launch_application.h"
#include "GUI/utils/menu_bar_ext.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/search_combo.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStatusBar>
#include <QToolButton>
#include <QWhatsThis>

#include <sys/utsname.h>

namespace {

// The list is built on first use and kept in creation order, so its first entry is the oldest
// window still alive. Windows add themselves in the constructor and leave in the destructor.
QList<MainWindowExt*>& WindowList()
{
    static QList<MainWindowExt*> windows;
    return windows;
}

// Finds the lowest number no listed window holds, so numbers of destroyed windows are used again:
// with 0 and 2 open the result is 1.
int FreeInstanceNumber()
{
    int n = 0;
    // The list is not sorted by number, so each increase of n restarts the scan. With windows
    // numbered 1 and 0 in that order, n goes 0, 1, 2, and a third pass finds no match; a single
    // pass would stop at 1, which is taken.
    for (bool taken = true; taken; ) {
        taken = false;
        for (MainWindowExt* w : WindowList())
            if (w->GetInstanceNumber() == n) {
                taken = true;
                ++n;
                break;
            }
    }
    return n;
}

// Every text of a row given to Describe must be non-null, as the optional ones are tested by their
// first character. An empty string there means the property is not set.
struct ActionRow {
    const char* name;
    const char* text;
    const char* menuText;
    const char* accelerator;
    const char* toolTip;
    const char* statusTip;
};

// Qt 6 actions have one text: the menu text (with its mnemonic); the short text becomes the
// icon text, which tool buttons show.
void Describe(QAction* a, const ActionRow& row)
{
    a->setObjectName(row.name);
    a->setIconText(row.text);
    a->setText(row.menuText);
    if (*row.accelerator)
        a->setShortcut(QKeySequence(row.accelerator));
    if (*row.toolTip)
        a->setToolTip(row.toolTip);
    // The status tip doubles as the What's This text, so an action without one gets neither.
    if (*row.statusTip) {
        a->setStatusTip(row.statusTip);
        a->setWhatsThis(row.statusTip);
    }
}

} // namespace

// The instance number is picked in the initialiser list, before the window joins WindowList, so
// the scan never meets this half-built object.
MainWindowExt::MainWindowExt(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), instanceNumber(FreeInstanceNumber())
{
    activeWidgetHelper = ActiveWidgetHelper::GetHelper(this);
    connect(activeWidgetHelper, SIGNAL(SignalActiveWidgetChanged(QWidget*)), this,
            SLOT(SlotActiveWidgetChanged(QWidget*)));
    // CreateMenuBarTools casts the menu bar back to MenuBarExt and does nothing if another kind is
    // installed.
    setMenuBar(new MenuBarExt(this, "MenuBarExt"));

    progressDlg = new QProgressDialog(this);
    progressDlg->setObjectName("progressDlg");
    progressDlg->setModal(false);
    auto* bar = new QProgressBar(progressDlg);
    bar->setObjectName("progressBar");
    progressDlg->setBar(bar);
    progressDlg->setAutoClose(true);
    // A new progress dialog would show itself after its minimum duration; it waits for work.
    progressDlg->reset();
    progressDlg->hide();

    searchOptions.Load();
    // The number keeps object names apart between windows of one kind: name "Main" gives "Main0",
    // then "Main1". A null name leaves just the number.
    setObjectName(QString(name ? name : "") + QString::number(instanceNumber));
    WindowList().append(this);

    setToolButtonStyle(AppearanceSettings::GetShowToolBarLabels() ? Qt::ToolButtonTextUnderIcon
                                                                   : Qt::ToolButtonIconOnly);
    // Passing this as the connection's context ends the connection with the window, so the lambda
    // can't run on a destroyed one.
    if (AppearanceSettings* appearance = AppearanceSettings::Instance())
        connect(appearance, &AppearanceSettings::SignalShowToolBarLabels, this, [this](bool on) {
            setToolButtonStyle(on ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
        });
    activeWidgetHelper->SetActiveWidget(nullptr);
}

MainWindowExt::~MainWindowExt()
{
    searchOptions.Save();
    // The dialog holds a pointer to searchOptions, a member of this window. Left to Qt's
    // parent-child cleanup, it would be deleted in the base destructor, after that member is gone.
    delete findDialog;
    WindowList().removeAll(this);
}

// This is the live list, not a snapshot; a caller whose loop may create or destroy windows should
// iterate over a copy.
const QList<MainWindowExt*>& MainWindowExt::MainWindows()
{
    return WindowList();
}

void MainWindowExt::CreateActions()
{
    (new QAction(this))->setObjectName("actionFileExit");
    auto* file = new ActionGroupExt(this, "File");
    file->SetText("File");
    file->SetMenuText("&File");

    auto* search = new ActionGroupExt(this, "actionGroupSearch", false);
    search->SetText("Serach");
    search->SetMenuText("&Search");
    const ActionRow searchRows[] = {
        {"actionSearchFind", "Find", "&Find...", "Ctrl+F", "Find (Ctrl+F)",
         "Find specified text"},
        {"actionSearchFindNext", "FindNext", "Find &Next", "F3", "Find Next (F3)",
         "Find the next occurrence of the specified text"},
        {"actionSearchFindPrev", "FindPrev", "Find &Previous", "Shift+F3",
         "Find Previous (Shift+F3)", "Find the previous occurrence of the specified text"},
    };
    for (const ActionRow& row : searchRows)
        Describe(new ActionExt(search, row.name), row);

    auto* window = new ActionGroupExt(this, "actionGroupWindow");
    window->SetText("Window");
    window->SetMenuText("&Window");
    auto* newMain = new QAction(window);
    Describe(newMain, {"actionWindowNewMain", "NewMainWindow", "New &Main Window", "",
                       "Open new main window", "Open new main window"});
    window->AddEntry(newMain);

    auto* help = new ActionGroupExt(this, "actionGroupHelp");
    help->SetText("Help");
    help->SetMenuText("&Help");
    const ActionRow helpRows[] = {
        {"actionHelpOnline", "Help", "&Help...", "F1", "Help (F1)", "Show online help"},
        {"actionHelpTipOfTheDay", "Tip", "&Tip of the Day...", "", "Tip of the day",
         "Show tip of the day"},
        {"actionHelpWhatsThis", "Info", "&What's This", "Shift+F1", "What's This mode",
         "Enters 'Whats's This' help mode"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"actionHelpAbout", "About", "&About...", "", "About", "Show about dialog"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"actionHelpAboutSystem", "Info", "&System Information...", "",
         "Extended System Information",
         "Show extended information about the tool and loaded models"},
    };
    for (const ActionRow& row : helpRows) {
        // A row with a null name stands for a separator. It must be caught before Describe, which
        // dereferences the texts.
        if (!row.name) {
            help->AddSeparator();
            continue;
        }
        auto* a = new QAction(help);
        Describe(a, row);
        help->AddEntry(a);
    }

    // The two context actions are children of the window rather than of a group, so CreateMenus,
    // which takes its entries from groups, doesn't pick them up.
    Describe(new QAction(this), {"actionContextNewWindow", "Duplicate", "&Duplicate Window", "",
                                 "Create new window of the same type",
                                 "Create new window of the same type"});
    auto* wrap = new QAction(this);
    wrap->setCheckable(true);
    Describe(wrap, {"actionContextWordWrap", "Wrap", "&Word Wrap", "", "Word Wrap",
                    "Enable/disable word wrapping in the window"});
}

// Run this once per window: these are plain connections, so a second call would make each slot run
// twice per trigger. Find Next and Find Previous are absent here because they are wired to the
// search combo in AddMenuBarTools.
void MainWindowExt::ConnectActions()
{
    const struct {
        const char* action;
        const char* slot;
    } links[] = {
        {"actionSearchFind", SLOT(SlotSearchFind())},
        {"actionWindowNewMain", SLOT(SlotWindowNewMain())},
        {"actionHelpAbout", SLOT(SlotHelpAbout())},
        {"actionHelpAboutSystem", SLOT(SlotHelpAboutSystem())},
        {"actionHelpTipOfTheDay", SLOT(SlotHelpTipOfTheDay())},
        {"actionHelpOnline", SLOT(SlotHelpOnline())},
    };
    for (const auto& link : links)
        if (QAction* a = findChild<QAction*>(link.action))
            connect(a, SIGNAL(triggered()), this, link.slot);
    if (QAction* a = findChild<QAction*>("actionHelpWhatsThis"))
        connect(a, &QAction::triggered, this, [] { QWhatsThis::enterWhatsThisMode(); });
}

void MainWindowExt::CreateToolBars() {}

void MainWindowExt::CreateMenus()
{
    // The menu is passed as a reference to its QPointer, which turns null when the menu is
    // deleted. A repeated CreateMenus therefore leaves existing menus alone and rebuilds only
    // those that are gone.
    auto addGroup = [this](QPointer<QMenu>& menu, const char* name, const char* title,
                           const char* group) {
        if (menu)
            return;
        menu = new QMenu(title, this);
        menu->setObjectName(name);
        menuBar()->addMenu(menu);
        // The menu receives the actions the group has at this moment; ones added to the group
        // later don't appear by themselves.
        if (auto* g = findChild<ActionGroupExt*>(group))
            menu->addActions(g->actions());
    };
    addGroup(menuWindow, "menuWindow", "&Window", "actionGroupWindow");
    addGroup(menuHelp, "menuHelp", "&Help", "actionGroupHelp");
}

// Call this after ConnectActions: AddMenuBarTools removes the direct link from Find to
// SlotSearchFind, and connecting later would bring it back beside the new route.
void MainWindowExt::CreateMenuBarTools()
{
    auto* bar = qobject_cast<MenuBarExt*>(menuBar());
    if (!bar)
        return;
    auto* box = new QWidget(bar);
    box->setObjectName("menuBox");
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A result of zero or less means there is nothing to show, and the box is deleted instead of
    // being handed to the menu bar.
    if (AddMenuBarTools(box) > 0) {
        bar->SetMinimumWidgetWidth(320);
        bar->SetMenuBarWidget(box);
    } else {
        delete box;
    }
}

int MainWindowExt::AddMenuBarTools(QWidget* box)
{
    if (!box)
        return 0;
    // Without a box layout row is null; the tools are still created as children of box but are not
    // arranged by it.
    QBoxLayout* row = qobject_cast<QBoxLayout*>(box->layout());
    auto add = [row](QWidget* w) {
        if (row)
            row->addWidget(w);
    };
    const struct {
        const char* button;
        const char* action;
    } buttons[] = {{"FindMenuButton", "actionSearchFind"},
                   {"FindNextMenuButton", "actionSearchFindNext"},
                   {"FindPrevMenuButton", "actionSearchFindPrev"}};
    for (const auto& b : buttons) {
        auto* button = new QToolButton(box);
        button->setObjectName(b.button);
        button->setAutoRaise(true);
        if (auto* action = findChild<ActionExt*>(b.action))
            action->SetButton(button);
        add(button);
    }
    searchCombo = new SearchCombo(box, "searchCombo");
    // The ignored policy disregards the combo's width hint and lets it take whatever room is left;
    // the minimum of 80 pixels keeps it from shrinking away.
    searchCombo->setSizePolicy(QSizePolicy::Ignored, searchCombo->sizePolicy().verticalPolicy());
    searchCombo->setMinimumWidth(80);
    searchCombo->setToolTip("String or address to search for\n");
    searchCombo->setStatusTip("String or address to search for");
    add(searchCombo);
    auto* separator = new QFrame(box);
    separator->setObjectName("separator");
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setLineWidth(1);
    separator->setMidLineWidth(3);
    add(separator);

    connect(searchCombo, SIGNAL(SignalSearch(const QString&)), this, SLOT(SlotFind(const QString&)));
    connect(searchCombo, SIGNAL(SignalSearchInc(const QString&)), this,
            SLOT(SlotFindIncrementally(const QString&)));
    connect(searchCombo, SIGNAL(SignalSearchNext(const QString&)), this,
            SLOT(SlotFindNext(const QString&)));
    connect(searchCombo, SIGNAL(SignalSearchPrev(const QString&)), this,
            SLOT(SlotFindPrev(const QString&)));
    if (QAction* a = findChild<QAction*>("actionSearchFindNext"))
        connect(a, SIGNAL(triggered()), searchCombo, SLOT(SlotFindNext()));
    if (QAction* a = findChild<QAction*>("actionSearchFindPrev"))
        connect(a, SIGNAL(triggered()), searchCombo, SLOT(SlotFindPrev()));
    // Find is rerouted through the combo, whose SignalSearchDlg opens the dialog by the connection
    // below. Without the disconnect, one trigger would also call SlotSearchFind directly.
    if (QAction* a = findChild<QAction*>("actionSearchFind")) {
        disconnect(a, SIGNAL(triggered()), this, SLOT(SlotSearchFind()));
        connect(a, SIGNAL(triggered()), searchCombo, SLOT(SlotFindDlg()));
    }
    connect(searchCombo, SIGNAL(SignalSearchDlg()), this, SLOT(SlotSearchFind()));
    return 3;
}

// The most recently active widget of the class wins; FindNamedWidget is asked only if there is
// none, and its version here answers null for any name.
QWidget* MainWindowExt::FindWidget(const QString& className)
{
    if (activeWidgetHelper)
        if (QWidget* w = activeWidgetHelper->FindLastActive(className))
            return w;
    return FindNamedWidget(className);
}

QWidget* MainWindowExt::GetActiveWidget()
{
    return activeWidgetHelper ? activeWidgetHelper->GetActiveWidget() : nullptr;
}

QWidget* MainWindowExt::FindNamedWidget(const QString&)
{
    return nullptr;
}

void MainWindowExt::StatusMessage(const QString& text)
{
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text);
}

// The old message is cleared before the search because the view reports back through
// searchOptions.message, and leftover text would look like its answer. An empty expression thus
// still wipes the status bar, but searches nothing.
void MainWindowExt::SlotFind(const QString& expression)
{
    searchOptions.message.clear();
    StatusMessage(QString());
    if (expression.isEmpty())
        return;
    const bool found = FindInWidget(GetActiveWidget(), expression, &searchOptions, false);
    if (!found) {
        const QString suffix =
            searchOptions.message.isEmpty() ? QString() : ":\n" + searchOptions.message;
        StatusMessage(searchOptions.message);
        // Both arguments are filled in by one arg call, so a "%2" typed in the expression stays
        // literal. Expression "foo" with the view's message "bad pattern" gives "Expression 'foo'
        // not found:" and "bad pattern" on the next line.
        searchOptions.message = QString("Expression '%1' not found%2").arg(expression, suffix);
        StatusMessage(searchOptions.message);
        // The text goes in through "%s" because it contains what the user typed, and a percent
        // sign there must not act as a format.
        if (searchOptions.reportNotFound)
            MsgBox::Msg::ShowOk(
                MsgBox::Msg::Information("Entered expression not found", "%s",
                                         searchOptions.message.toUtf8().constData()),
                this);
    } else if (!searchOptions.message.isEmpty()) {
        StatusMessage(searchOptions.message);
    }
}

// The direction is stored in the shared options and stays, so a later plain SlotFind, such as one
// from the find dialog, goes the same way unless something changes it.
void MainWindowExt::SlotFindNext(const QString& expression)
{
    searchOptions.forward = true;
    SlotFind(expression);
}

void MainWindowExt::SlotFindPrev(const QString& expression)
{
    searchOptions.forward = false;
    SlotFind(expression);
}

void MainWindowExt::SlotFindIncrementally(const QString& expression)
{
    if (expression.isEmpty())
        return;
    // The copy keeps the case rule below from overwriting the user's own setting; only a message
    // is carried back. The search result is ignored, so a miss while typing raises no box.
    SearchOptions copy = searchOptions;
    copy.message.clear();
    // A capital letter makes the search case-sensitive: "main" also finds "Main", while "Main"
    // finds only that spelling. The range covers A to Z alone, so an accented capital doesn't
    // count.
    copy.caseSensitive = expression.contains(QRegularExpression("[A-Z]"));
    searchOptions.message.clear();
    StatusMessage(QString());
    FindInWidget(GetActiveWidget(), expression, &copy, true);
    if (!copy.message.isEmpty()) {
        searchOptions.message = copy.message;
        StatusMessage(copy.message);
    }
}

void MainWindowExt::SetActiveWidget(QWidget* widget)
{
    if (activeWidgetHelper)
        activeWidgetHelper->SetActiveWidget(widget);
}

void MainWindowExt::AddToRecentFiles(const QString& key, const QString& file)
{
    AddToRecentList(key, file);
}

void MainWindowExt::SlotHelpOnline() {}

// Signals are cut before the menu is closed, so closing it can't call back into this window. If
// ExecContextMenu is waiting on the menu, closing ends that wait.
void MainWindowExt::RemoveCurrentContextMenu()
{
    if (currentContextMenu) {
        disconnect(currentContextMenu, nullptr, this, nullptr);
        currentContextMenu->close();
    }
    currentContextMenu = nullptr;
}

void MainWindowExt::SlotSearchFind()
{
    ShowFindDialog();
    // One dialog is kept and shown again, so the replace controls are switched off at every
    // opening rather than once at creation.
    if (findDialog)
        findDialog->SlotEnableReplaceControls(false);
}

void MainWindowExt::SlotWindowNewMain()
{
    qWarning("Virtual slot 'SlotWindowNewMain()' is not implemented");
}

void MainWindowExt::SlotHelpAbout()
{
    qWarning("Virtual slot 'SlotHelpAbout()' is not implemented");
}

void MainWindowExt::SlotHelpAboutSystem()
{
    qWarning("Virtual slot 'SlotHelpAboutSystem()' is not implemented");
}

void MainWindowExt::SlotHelpTipOfTheDay() {}

void MainWindowExt::AdjustElementSizes() {}

void MainWindowExt::SlotActiveWidgetChanged(QWidget*)
{
    SlotUpdateActions();
}

void MainWindowExt::SlotUpdateActions() {}

void MainWindowExt::show()
{
    QMainWindow::show();
}

void MainWindowExt::CloseWindow()
{
    // The window stays open while a modal dialog below it is visible, since deleting it would
    // destroy the dialog during its own event loop. The progress dialog is modeless and doesn't
    // block closing.
    for (QDialog* dialog : findChildren<QDialog*>())
        if (dialog->isModal() && dialog->isVisible())
            return;
    // close() returns false when the close event is refused, and the window then lives on.
    // Deletion is deferred to the event loop, so callers may still use the pointer and the window
    // stays in WindowList until then.
    if (close())
        deleteLater();
}

bool MainWindowExt::FindInWidget(QWidget* widget, const QString& expression,
                                 SearchOptions* options, bool incremental)
{
    // FindableView is separate from QWidget, so this is a cross-cast that succeeds for classes
    // deriving from both, such as ListViewExt. A null widget also ends up as false, which SlotFind
    // reports as not found.
    if (auto* view = dynamic_cast<FindableView*>(widget))
        return view->Find(expression, options, incremental);
    return false;
}

void MainWindowExt::CreateFindDialog()
{
    if (findDialog)
        return;
    // The dialog gets the address of searchOptions, so both sides see the same settings at once
    // and nothing needs copying back.
    findDialog = new FindDialog(&searchOptions, this, "FindDialog");
    connect(findDialog, SIGNAL(SignalSearch(const QString&)), this, SLOT(SlotFind(const QString&)));
    connect(findDialog, SIGNAL(SignalSearchInc(const QString&)), this,
            SLOT(SlotFindIncrementally(const QString&)));
}

void MainWindowExt::ShowFindDialog()
{
    CreateFindDialog();
    // An already open dialog may lie behind other windows, hence raise and activate after show.
    // Focus goes to the search field last, ready for typing.
    findDialog->show();
    findDialog->raise();
    findDialog->activateWindow();
    findDialog->searchCombo->setFocus();
}

void MainWindowExt::CloseOtherMainWindows(QObject* spare)
{
    // Closing can run event handlers that destroy other windows, so the loop walks a copy and
    // checks each pointer against the live list before using it. A null spare asks every window to
    // close.
    const QList<MainWindowExt*> windows = WindowList();
    for (MainWindowExt* w : windows)
        if (w != spare && WindowList().contains(w))
            w->CloseWindow();
}

// If the active window is a dialog or belongs to another program, no entry matches and the oldest
// open window is returned. The result is null only when the list is empty.
MainWindowExt* MainWindowExt::GetActiveMainWindow()
{
    QWidget* active = QApplication::activeWindow();
    for (MainWindowExt* w : WindowList())
        if (w == active)
            return w;
    return WindowList().isEmpty() ? nullptr : WindowList().first();
}

MainWindowExt* MainWindowExt::GetMainWindow(QWidget* widget)
{
    // A dialog is a window of its own, so the climb goes on through its parent: a field in the
    // find dialog leads to the dialog, then to the main window that owns it.
    for (QWidget* w = widget ? widget->window() : nullptr; w; w = w->parentWidget())
        if (auto* m = qobject_cast<MainWindowExt*>(w))
            return m;
    return nullptr;
}

// Returns the position of the chosen action among the menu's own actions, separators included: in
// a menu of A, separator, B, choosing B gives 2. Dismissing the menu gives -1, and so does an
// action from a submenu, as it isn't in this list. The menu must still exist after exec, because
// it is read again.
int MainWindowExt::ExecContextMenu(QMenu* menu, const QPoint& position)
{
    if (!menu)
        return -1;
    // exec blocks, so the pointer is set first to let RemoveCurrentContextMenu close the menu
    // meanwhile.
    currentContextMenu = menu;
    QAction* chosen = menu->exec(position);
    currentContextMenu = nullptr;
    if (!chosen)
        return -1;
    return menu->actions().indexOf(chosen);
}

void MainWindowExt::LaunchHelp(const QString& document)
{
    QString error;
    if (!OpenDocument(QStringList{document}, error))
        MsgBox::Msg::ShowOk(MsgBox::Msg::Error("Help launch failed", "Execution failed: '%s'",
                                               error.toUtf8().constData()),
                            this);
}

// Builds a line such as: Linux 6.1.0 #1 SMP machine "x86_64". If uname fails the structure is not
// read and a fixed text is returned.
QString GetOsVersionText()
{
    struct utsname name;
    if (uname(&name) != 0)
        return "LINUX UNKNOWN";
    return QString("%1 %2 %3 machine \"%4\"").arg(name.sysname, name.release, name.version,
                                                   name.machine);
}
