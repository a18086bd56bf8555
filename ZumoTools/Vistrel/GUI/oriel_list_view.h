// The list window the debugger's list-shaped views stand on: a ListViewExt bound to its main
// window's debug engine, with the target colour on its header and an optional close button
// above the vertical scroll bar; its rows and the factory base of the list windows.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/utils/list_view_ext.h"

#include <QColor>
#include <QPointer>

class DebugEngineInterface;
class OrielFrame;
class QToolButton;

class OrielListView : public ListViewExt
{
    Q_OBJECT
public:
    explicit OrielListView(QWidget* parent = nullptr, const char* name = nullptr);

    DebugEngineInterface* GetDebugEngine() const { return debugEngine; }
    QToolButton* CloseButton() const { return closeButton; }
    OrielFrame* Frame() const { return frame; }

public slots:
    void SlotClose();
    virtual void SetDebugEngine(DebugEngineInterface* engineInterface);
    virtual void SlotUpdate();
    virtual void SlotInit();
    virtual void SlotSimStopped(bool stopped);
    void SlotSetTargetColor(const QColor& colour);
    void SetUseCloseButton(bool use);
    void SetShowCloseButton(bool show);
    void SlotUpdateCloseButton();

protected:
    QPointer<DebugEngineInterface> debugEngine;
    QPointer<OrielFrame> frame;
    QToolButton* closeButton = nullptr;
};

class OrielListViewItem : public ListViewItemExt
{
public:
    OrielListViewItem(QTreeWidget* parent, QTreeWidgetItem* after = nullptr) : ListViewItemExt(parent, after) {}
    OrielListViewItem(QTreeWidgetItem* parent, QTreeWidgetItem* after = nullptr) : ListViewItemExt(parent, after)
    {
    }
    OrielListView* ListView() const { return qobject_cast<OrielListView*>(treeWidget()); }
};

// A factory of list windows: their columns are kept with the layout.
class OrielListViewFactory : public QoWfwFactory
{
public:
    OrielListViewFactory(const char* typeName, const char* description) : QoWfwFactory(typeName, description) {}
    QWidget* CreateWindow(QWidget*, const char*, Qt::WindowFlags) override { return nullptr; }
};
