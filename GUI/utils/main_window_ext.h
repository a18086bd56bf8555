// The base of every debugger main window: a number telling windows apart, the common search,
// window and help actions with their menus, the search tools in the menu bar, searches routed
// to the active view, the active-view tracking, a progress dialog and the process-wide list of
// main windows.
#pragma once

#include "GUI/utils/active_widget.h"
#include "GUI/utils/find_dialog.h"
#include "GUI/utils/search_combo.h"
#include "GUI/utils/search_options.h"

#include <QList>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>

class ActionExt;
class ActionGroupExt;

class QProgressDialog;

class MainWindowExt : public QMainWindow
{
    Q_OBJECT
public:
    MainWindowExt(QWidget* parent = nullptr, const char* name = nullptr,
                  Qt::WindowFlags flags = {});
    ~MainWindowExt() override;

    virtual QWidget* FindWidget(const QString& className);
    virtual QWidget* GetActiveWidget();
    virtual QWidget* FindNamedWidget(const QString& className);
    virtual void CloseWindow();
    virtual bool FindInWidget(QWidget* widget, const QString& expression, SearchOptions* options,
                              bool incremental);
    virtual void CreateFindDialog();
    virtual void ShowFindDialog();
    virtual void ConnectActions();
    virtual void CreateToolBars();
    virtual void CreateMenus();
    virtual void CreateMenuBarTools();
    virtual int AddMenuBarTools(QWidget* box);
    void CreateMenuBarBox() { CreateMenuBarTools(); }
    int AddMenuBarWidgets(QWidget* box) { return AddMenuBarTools(box); }

    void CreateActions();
    static void CloseOtherMainWindows(QObject* spare);
    static MainWindowExt* GetActiveMainWindow();
    static MainWindowExt* GetMainWindow(QWidget* widget);
    static const QList<MainWindowExt*>& MainWindows();
    int ExecContextMenu(QMenu* menu, const QPoint& position);
    void LaunchHelp(const QString& document);

    int GetInstanceNumber() const { return instanceNumber; }
    SearchOptions& GetSearchOptions() { return searchOptions; }
    ActiveWidgetHelper* GetActiveWidgetHelper() const { return activeWidgetHelper; }
    FindDialog* GetFindDialog() const { return findDialog; }
    SearchCombo* GetSearchCombo() const { return searchCombo; }
    QProgressDialog* GetProgressDialog() const { return progressDlg; }
    QMenu* GetCurrentContextMenu() const { return currentContextMenu; }

public slots:
    void show();
    virtual void SlotFind(const QString& expression);
    virtual void SlotFindNext(const QString& expression);
    virtual void SlotFindPrev(const QString& expression);
    virtual void SlotFindIncrementally(const QString& expression);
    virtual void SetActiveWidget(QWidget* widget);
    virtual void AddToRecentFiles(const QString& key, const QString& file);
    virtual void SlotHelpOnline();
    virtual void SlotUpdateActions();

protected slots:
    virtual void RemoveCurrentContextMenu();
    virtual void SlotSearchFind();
    virtual void SlotWindowNewMain();
    virtual void SlotHelpAbout();
    virtual void SlotHelpAboutSystem();
    virtual void SlotHelpTipOfTheDay();
    virtual void AdjustElementSizes();
    virtual void SlotActiveWidgetChanged(QWidget* widget);

protected:
    // Shows a text in the status bar (the status bar is made on first use).
    void StatusMessage(const QString& text);

    int instanceNumber;
    QPointer<ActiveWidgetHelper> activeWidgetHelper;
    QProgressDialog* progressDlg;
    SearchOptions searchOptions;
    QPointer<FindDialog> findDialog;
    QPointer<QMenu> currentContextMenu;
    QPointer<QMenu> menuWindow;
    QPointer<QMenu> menuHelp;
    QPointer<SearchCombo> searchCombo;
};

// The operating system's name and version for the system information text.
QString GetOsVersionText();
