// The list window the debugger's list-shaped views stand on: a ListViewExt bound to its main
// window's debug engine, with the target colour on its header and an optional close button
// above the vertical scroll bar; its rows and the factory base of the list windows.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/utils/list_view_ext.h"

#include <QColor>
#include <QPointer>

#include <cstdint>
#include <vector>

class BreakpointManager;
struct BestSignalReceiver;
class DebugEngineInterface;
class OrielFrame;
class OrielListViewItem;
class QMenu;
class QToolButton;

class OrielListView : public ListViewExt
{
    Q_OBJECT
public:
    explicit OrielListView(QWidget* parent = nullptr, const char* name = nullptr);

    DebugEngineInterface* GetDebugEngine() const { return debugEngine; }
    QToolButton* CloseButton() const { return closeButton; }
    OrielFrame* Frame() const { return frame; }
    // The room the view needs to show a number of rows whole, with its last column as wide as
    // its title and as the widest text given; the other columns as wide as they are.
    QSize NeededExtent(const QString& widest, int rows) const;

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
    // The frame's breakpoint broadcast: in the action round every list brings the first row
    // that owns the breakpoint into view; the base does not bid.
    virtual void SlotShowBreakpoint(BestSignalReceiver& receiver, uint32_t row);
    // The frame shows the memory of each selected row and the context row that has a location.
    virtual void SlotContextShowMemory();

    // The breakpoint commands of the context menu, over the selected rows and the context row.
    void SlotContextMenu(QTreeWidgetItem* item, const QPoint& position, int column);
    void SlotContextBreakpoint(bool insert);
    void SlotContextBreakpointEnable(bool enable);
    void SlotContextBreakpointProperties();
    void SlotContextSelectAll();

public:
    // Sets the frame's breakpoint actions for the rows the context menu acts on and connects them.
    virtual void PrepareContextActions(QTreeWidgetItem* contextItem);
    virtual void DisconnectContextActions();
    BreakpointManager* GetBreakpointManager() const;

protected:
    // The popup for a row; the base offers the breakpoint commands for rows that take breakpoints.
    virtual QMenu* GetPopupMenu(QTreeWidgetItem* item);
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The selected rows and the context row, each once.
    std::vector<OrielListViewItem*> ContextRows() const;

    QPointer<QMenu> popup;
    QTreeWidgetItem* contextItem = nullptr;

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

    // Rows that stand for a place in a memory space: its id, address and size in that space's units.
    virtual bool HasMemoryLocation() const { return false; }
    virtual void GetMemoryLocation(uint32_t*, uint64_t*, uint32_t*) const {}
    // Rows that stand for a location a breakpoint can be set on override these.
    virtual bool CanHaveBreakpoint() const { return false; }
    // Sets the row's breakpoint; the manager's row, or BreakpointManager::kNone.
    virtual uint32_t SetBreakpoint(BreakpointManager* manager);
    // The manager's rows of this row's breakpoints.
    virtual std::vector<uint32_t> BreakpointRows(BreakpointManager* manager) const;

    bool HasBreakpoints(BreakpointManager* manager) const { return !BreakpointRows(manager).empty(); }
    // Exception breakpoints stay; they are switched on and off only.
    bool MayRemoveBreakpoints(BreakpointManager* manager) const;
    bool InsertBreakpoint(BreakpointManager* manager);
    void DeleteBreakpoints(BreakpointManager* manager);
    void EnableBreakpoints(BreakpointManager* manager, bool enable);
    bool FirstBreakpointEnabled(BreakpointManager* manager) const;
    bool FirstBreakpointHasCondition(BreakpointManager* manager) const;
    bool BreakpointHighlighted(BreakpointManager* manager) const;
    QColor GetBgColor(int column, const QColor& base) override;
};

// A factory of list windows: their columns are kept with the layout.
// The room of a list view just made: the rows a view of values shows at first, its value column
// as wide as a word's value in hexadecimal and decimal; invalid for another widget.
constexpr int kNewListViewRows = 6;
QSize NewListViewExtent(QWidget* view, const QString& widest = "0x00000000 (-2147483648)");

class OrielListViewFactory : public QoWfwFactory
{
public:
    OrielListViewFactory(const char* typeName, const char* description) : QoWfwFactory(typeName, description) {}
    QWidget* CreateWindow(QWidget*, const char*, Qt::WindowFlags) override { return nullptr; }
};
