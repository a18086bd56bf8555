// The window framework's main window: the central splitter tree and the dock windows, views
// created through the factories and placed centrally, docked or floating, the window commands,
// the repair after every change, and the layout files the arrangement is kept in.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/utils/main_window_ext.h"

#include <QByteArray>
#include <QDockWidget>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

class QTextStream;
class QoWfwCentralSplitter;
class QoWfwDockWindow;
class QoWfwSplitter;
struct cfg_block;

class QoWfwMainWindow : public MainWindowExt
{
    Q_OBJECT
public:
    // The layout file name that asks for no views at all (a session fills the window).
    static constexpr const char* noViews = "DO_NOT_SETUP_VIEWS";

    QoWfwMainWindow(QWidget* parent = nullptr, const char* name = nullptr,
                    Qt::WindowFlags flags = {});
    ~QoWfwMainWindow() override;

    QWidget* FindNamedWidget(const QString& className) override;
    bool FindInWidget(QWidget* widget, const QString& text, SearchOptions* options,
                      bool incremental) override;

    virtual void CollectWidgetsByClass(QList<QWidget*>& list, const QString& className);
    virtual bool LoadLayout(const QString& fileName, bool reportMissing);
    virtual bool RestoreMainWindow(const cfg_block* block);
    virtual bool SaveLayout(const QString& fileName);
    virtual bool SaveMainWindow(QTextStream& out, int indent, bool flag);
    virtual void RestoreLayout(bool fromSettings);
    virtual void SetupDefaultLayout();
    virtual void SetupControlWindow();
    virtual bool RestoreLayoutItem(const cfg_block* block);
    virtual void SaveLayoutToSettings();
    virtual bool SaveMainWindowContents(QTextStream& out, int indent, bool flag);
    bool AskSaveLayoutChanges();
    bool SaveLayoutAs();

    void RegisterDockWindow(QoWfwDockWindow* dock);
    void UnregisterDockWindow(QoWfwDockWindow* dock);
    const QList<QoWfwDockWindow*>& DockWindows() const { return dockWindows; }
    // The central splitter while it is the window's central widget; null once a widget set in
    // its place took it away.
    QoWfwCentralSplitter* GetCentralSplitter() const;
    static QoWfwMainWindow* GetActiveMainWindow();
    static QoWfwMainWindow* MainWindowOf(QWidget* widget);
    bool CanCloseWidget(QWidget* widget) const;
    QoWfwSplitter* GetActiveSplitter();
    QWidget* GetActiveContainer();
    QWidget* OpenWindow(const QString& typeName);
    QWidget* CreateWindowByType(const QString& typeName);
    QWidget* CreateInDock(QoWfwFactory* factory, int dock);
    QWidget* CreateInDockLike(QWidget* widget, int dock);
    void MoveWidget(QWidget* widget, int dock);

    const QString& CurrentLayoutFile() const { return currentLayoutFile; }
    void SetCurrentLayoutFile(const QString& file) { currentLayoutFile = file; }
    bool IsModified() const { return modified; }
    int GetActiveDock() const { return activeDock; }
    // The name a layout is saved under when the window closes.
    QString CloseTimeLayoutFile() const;
    static QString LayoutExtension();
    QMenu* GetDockWindowContextMenu() const { return dockContextMenu; }
    // The dock window of the layout control window, once set up.
    QDockWidget* GetControlDock() const { return controlDock; }

public slots:
    void show();
    void SetActiveDock(int dock);
    void SetActiveFactory(QoWfwFactory* factory);
    void UpdateStructure();
    void SetStructureVisibilityChanged();
    void SlotDeleteWidget(QWidget* widget);
    void CloseAllWidgets();
    void SetActiveWidget(QWidget* widget) override;

protected slots:
    void SlotActiveWidgetChanged(QWidget* widget) override;
    void SlotWindowNew(const QString& typeName);
    void SlotContextNewWindow();
    void SlotLayoutLoad();
    void SlotLayoutSave();
    void SlotLayoutRestoreDefault();
    void SlotLayoutLoadRecent();
    void SlotWindowClose();
    void SlotWindowHide();
    void SlotWindowShow();
    void SlotWindowShowAll();
    void SlotWindowArrangeHorz();
    void SlotWindowArrangeVert();
    void SlotWindowMoveCentral();
    void SlotWindowMoveFloat();
    void SlotWindowMoveLeft();
    void SlotWindowMoveRight();
    void SlotWindowMoveTop();
    void SlotWindowMoveBottom();

public slots:
    void SlotUpdateActions() override;

signals:
    void SignalStructureToBeModified();
    void SignalStructureModified();
    void SignalStructureVisibilityChanged();

public:
    // The base's common actions, then the framework's layout and window actions.
    void CreateActions();
    void ConnectActions() override;
    void CreateMenus() override;
    int AddMenuBarTools(QWidget* box) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QoWfwDockWindow* NewDockWindow(QoWfwFactory* factory, bool applyBothExtents);
    void DefaultArrangement();
    void ShowLayoutError(const char* key, const QString& text);
    // Marks the file as unread and copies it beside under ".bad": the copy's name, or empty.
    QString KeepUnread(const QString& fileName);
    void WriteDockAreaText(QTextStream& out, int indent, int code, const char* key,
                           QList<QoWfwDockWindow*>& inArea);
    void ApplyDockAreaText(int code, const QString& text);

    // The splitter that takes central views, made anew when the central area is empty; null
    // when a widget not of the framework holds the central area.
    QoWfwCentralSplitter* CentralForPlacement();
    // The child of that name and class, remembered while it keeps its name under this window:
    // the window commands are enabled at every start and stop of a target, and a search of the
    // whole widget tree for each name cost more than the rest of that enabling.
    template <class T>
    T* NamedChild(const char* name);

    // Qt deletes it (later) when another widget becomes the central widget.
    QPointer<QoWfwCentralSplitter> centralSplitter;
    QList<QoWfwDockWindow*> dockWindows;
    int activeDock = DockCentral;
    QoWfwFactory* activeFactory = nullptr;
    QString currentLayoutFile;
    // The layout file that failed to load here: the save at close leaves it as the user wrote it.
    QString unreadLayoutFile;
    bool modified = false;
    bool savedOnClose = false;
    // Dock state of the layout control window as a layout file gave it, written back as read.
    QString controlWindowName = "Layout Control Window";
    QList<QPair<QString, int>> controlWindowState;
    QPointer<QDockWidget> controlDock;
    void AddDockedViews(QMenu* menu);

    QPointer<QMenu> dockContextMenu;
    QPointer<QMenu> menuLayout;
    QPointer<QMenu> menuNewView;
    QPointer<QMenu> menuMove;
    QAction* contextNewWindow = nullptr;
    QAction* contextWordWrap = nullptr;
    QHash<QByteArray, QPointer<QObject>> namedChildren;
};
