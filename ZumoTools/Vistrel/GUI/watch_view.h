// The watch window: the user's list of expressions, registers, memory locations and pipeline
// fields of one target, refreshed at every stop. Rows come from typing into the empty row at
// the end, from the clipboard, from drops and from "Add to Watch" in the other views; all of
// these carry the rows' text blocks, which the layout file keeps too.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "ZumoTools/Vistrel/GUI/value_display_list_view.h"

#include <set>
#include <string>

struct BestSignalReceiver;
struct cfg_block;

class WatchView : public ValueDisplayListView
{
    Q_OBJECT
public:
    explicit WatchView(QWidget* parent = nullptr, const char* name = nullptr);
    ~WatchView() override;

    int GetValueColumn() const override { return 1; }
    bool IsWatchView() const override { return true; }

    // Makes rows for the blocks of the text after anchor (null: at the top), each new row the
    // anchor of the next; stops at the first block no row can be made of. False when the text
    // is not in the block format.
    bool InsertText(const QString& text, QTreeWidgetItem* anchor);
    // The row a block describes, after anchor; null when the target has nothing it names.
    ViewItem* ReadBlock(const cfg_block* block, QTreeWidgetItem* anchor);

    // Member rows of a variable row, the listed member paths opened again.
    void ExpandItem(QTreeWidgetItem* item, const std::set<std::string>& openMembers = {},
                    const std::string& path = std::string());

    bool SaveState(std::string& out, int indent, bool skip) const;
    bool RestoreState(const cfg_block* block);

public slots:
    void SetDebugEngine(DebugEngineInterface* engineInterface) override;
    void SlotInit() override;
    void SlotSimStopped(bool stopped) override;
    void SlotUpdate() override;
    bool SlotPaste();
    bool SlotDelete();
    void SlotDoubleClicked(QTreeWidgetItem* item, int column);
    void SlotIncrementNumberOfBytes();
    void SlotDecrementNumberOfBytes();
    // The frame shows memory in the current space: at a register row's value, or at the value a
    // memory row watches (a pointer held in memory).
    void SlotContextJumpToAddress();
    // The first register or memory row among the selected rows and the context row has its
    // memory space chosen in the Select Memory Space dialog; rows of other kinds met before it
    // are shown where they are.
    void SlotContextShowMemory() override;
    // Register breakpoints: bids 100 when visible, 50 otherwise; every watch view then shows the
    // first row the breakpoint belongs to.
    void SlotShowBreakpoint(BestSignalReceiver& receiver, uint32_t row) override;

public:
    // The frame's watch popup, whatever row was clicked.
    QMenu* GetPopupMenu(QTreeWidgetItem* item) override;
    // Enables the entries by the kind of the clicked row and connects them for this menu.
    void PrepareContextActions(QTreeWidgetItem* item) override;
    void DisconnectContextActions() override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // An empty expression row ends the list.
    void EnsureEmptyRow();
    QTreeWidgetItem* RowAboveLast() const;
    ViewItem* MakeRow(WatchElement* element, QTreeWidgetItem* anchor, int fieldIndex = -1);
    std::set<std::string> OpenMembers(QTreeWidgetItem* row) const;
    // The rows as the blocks they are saved as, and made again from them (for the engine bound
    // now): the watch list outlives a change of target or application.
    std::string RowsText() const;
    // The variable blocks of the text that no row could be made of, as text.
    std::string MakeRows(const std::string& text);
    // The waiting rows made for the target bound now; those that name what its application
    // brings wait for it.
    void MakePendingRows();
    bool HasTarget() const;
    // Expression rows show the open mark when they name something with members.
    void UpdateChildIndicators();

    bool expanding = false;
    // Row blocks read while no target was bound, or before its application: saved as they are.
    std::string pendingRows;
};

class WatchViewFactory : public QoWfwFactory
{
public:
    WatchViewFactory() : QoWfwFactory("WatchView", "Watch Window") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        return new WatchView(parent, name ? name : "WatchView");
    }
    QSize GetViewExtent(QWidget* view) const override { return NewListViewExtent(view); }
    // Docked with the register window, whose column has room for its rows: a floating one opened
    // over the menus and went behind the main window at its first click.
    int GetDefaultDock() const override { return DockRight; }
    int GetDockArea() const override { return DockRight; }
    bool SaveWindowState(QWidget* window, QTextStream& out, int indent, bool flag) override;
    bool RestoreWindowState(QWidget* window, const cfg_block* block) override;
};
