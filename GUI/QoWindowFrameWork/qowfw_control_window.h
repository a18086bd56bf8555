// The layout control window: two trees over a main window's arrangement. "Layout" lists the
// dock areas, the splitters and the views inside them, with a check box that shows or hides
// each splitter and view; "Category" lists every kind of view with its open views. Dragging a
// kind or a view onto a dock area, splitter or view of the Layout tree creates, copies or moves
// a view there.
#pragma once

#include <QTabWidget>
#include <QTreeWidget>

class QoWfwDragObject;
class QoWfwFactory;
class QoWfwMainWindow;
class QoWfwSplitter;

class QoWfwListViewItem : public QTreeWidgetItem
{
public:
    QoWfwListViewItem(QTreeWidgetItem* parent, bool checkBox);
    QoWfwListViewItem(QTreeWidget* parent, bool checkBox);

    // The view or splitter the row stands for.
    virtual QWidget* GetWidget() const { return nullptr; }
    virtual QoWfwSplitter* GetSplitter() const { return nullptr; }
    virtual QoWfwFactory* GetFactory() const { return nullptr; }
    virtual QoWfwDragObject* CreateDragObject(QWidget* source) { return nullptr; }
    // The name of the context menu that fits the row, or null.
    virtual const char* ContextMenu() { return nullptr; }

    void setData(int column, int role, const QVariant& value) override;
    bool IsDragEnabled() const { return flags() & Qt::ItemIsDragEnabled; }
    bool IsDropEnabled() const { return flags() & Qt::ItemIsDropEnabled; }

protected:
    void SetDragDrop(bool drag, bool drop);
    // The user checked or cleared the row.
    virtual void CheckChanged(bool on) {}
    QoWfwMainWindow* MainWindow() const;
    // After a check box showed or hid a window.
    void VisibilityChanged();
};

class QoWfwDockAreaItem : public QoWfwListViewItem
{
public:
    QoWfwDockAreaItem(QTreeWidget* parent, int dock);
    const char* ContextMenu() override;
    int Dock() const { return dock; }

private:
    int dock;
};

class QoWfwSplitterItem : public QoWfwListViewItem
{
public:
    QoWfwSplitterItem(QTreeWidgetItem* parent, QoWfwSplitter* splitter);
    QoWfwSplitterItem(QTreeWidget* parent, QoWfwSplitter* splitter);
    QWidget* GetWidget() const override;
    QoWfwSplitter* GetSplitter() const override { return splitter; }
    const char* ContextMenu() override;

protected:
    void CheckChanged(bool on) override;

private:
    void Init();
    QoWfwSplitter* splitter;
};

class QoWfwWidgetItem : public QoWfwListViewItem
{
public:
    QoWfwWidgetItem(QTreeWidgetItem* parent, QWidget* widget);
    QWidget* GetWidget() const override { return widget; }
    QoWfwSplitter* GetSplitter() const override;
    QoWfwFactory* GetFactory() const override;
    QoWfwDragObject* CreateDragObject(QWidget* source) override;
    const char* ContextMenu() override { return "ctxMenuWidgetItem"; }

protected:
    void CheckChanged(bool on) override;

private:
    QWidget* widget;
};

class QoWfwFactoryItem : public QoWfwListViewItem
{
public:
    QoWfwFactoryItem(QTreeWidget* parent, QoWfwFactory* factory);
    QoWfwFactory* GetFactory() const override { return factory; }
    QoWfwDragObject* CreateDragObject(QWidget* source) override;
    const char* ContextMenu() override;

private:
    QoWfwFactory* factory;
};

class QoWfwListView : public QTreeWidget
{
    Q_OBJECT
public:
    QoWfwListView(QoWfwMainWindow* mainWindow, QWidget* parent, const char* name);
    QoWfwMainWindow* MainWindow() const { return mainWindow; }
    bool Refreshing() const { return refreshing; }

public slots:
    virtual void SlotUpdate();
    virtual void SlotRefreshStates();
    virtual void SetActiveWidget(QWidget* widget);
    virtual void SlotSelectionChanged();
    virtual void SlotContextMenu(const QPoint& position);

protected:
    void startDrag(Qt::DropActions actions) override;

    QoWfwMainWindow* mainWindow;
    bool refreshing = false;
};

class QoWfwLayoutListView : public QoWfwListView
{
    Q_OBJECT
public:
    QoWfwLayoutListView(QoWfwMainWindow* mainWindow, QWidget* parent, const char* name);
    // Whether a drop of the current drag with this action onto the row would act.
    static bool AcceptsDrop(QTreeWidgetItem* item, Qt::DropAction action);
    // Carries out that drop; false when nothing was done.
    bool Drop(QTreeWidgetItem* item, Qt::DropAction action);

public slots:
    void SlotUpdate() override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void AddSplitterTree(QTreeWidgetItem* parent, QoWfwSplitter* splitter);
};

class QoWfwCategoryListView : public QoWfwListView
{
    Q_OBJECT
public:
    QoWfwCategoryListView(QoWfwMainWindow* mainWindow, QWidget* parent, const char* name);

public slots:
    void SlotUpdate() override;
};

class QoWfwControlWindow : public QTabWidget
{
    Q_OBJECT
public:
    explicit QoWfwControlWindow(QWidget* parent = nullptr, const char* name = nullptr);
    QoWfwLayoutListView* LayoutView() const { return layoutView; }
    QoWfwCategoryListView* CategoryView() const { return categoryView; }

private:
    QoWfwLayoutListView* layoutView;
    QoWfwCategoryListView* categoryView;
};
