// The register window: a combo box of the target's listable register groups over a stack of
// register views, one per group. A view lists its group's registers (compound registers as
// trees of their parts) over the engine's register value rows; rows are edited, formatted,
// given breakpoints by a double click on the name and copied as text for the watch view.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "ZumoTools/Vistrel/GUI/value_display_list_view.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QStackedWidget;
class QToolButton;
struct BestSignalReceiver;
struct SearchOptions;
using QoU32 = uint32_t;
struct cfg_block;

class RegisterView : public ValueDisplayListView
{
    Q_OBJECT
public:
    // groupIndex is the engine's group number; -1 makes the empty placeholder view.
    RegisterView(int groupIndex, QWidget* parent = nullptr, const char* name = nullptr);
    ~RegisterView() override;

    int GetGroupIndex() const { return groupIndex; }
    int GetValueColumn() const override { return 1; }

    // The transfer blocks of the selected rows in list order.
    QString CopyText() const;
    // The "Group" block: rows whose format, previous-value switch, open state or currency
    // differ from the defaults. Nothing without an engine or with skip set.
    bool SaveState(std::string& out, int indent, bool skip) const;
    bool RestoreState(const cfg_block* block);

public slots:
    void SetDebugEngine(DebugEngineInterface* engineInterface) override;
    void SlotInit() override;
    void SlotDoubleClicked(QTreeWidgetItem* item, int column);
    void SlotCallStackLevelChanged();
    // Copies the selected rows when this view's register window is the active one.
    bool SlotCopy();
    // Copies and asks the watch views to paste.
    void SlotCopyToWatch();
    // The frame shows memory at the first selected register row's value, in the current space.
    void SlotContextJumpToAddress();
    // The memory space for the first row's value (a selected row or the context row) is chosen
    // in the Select Memory Space dialog.
    void SlotContextShowMemory() override;

public:
    // The frame's register popup, whatever row was clicked.
    QMenu* GetPopupMenu(QTreeWidgetItem* item) override;
    void PrepareContextActions(QTreeWidgetItem* item) override;
    void DisconnectContextActions() override;

protected:
    // The copy key copies the selected rows as blocks, as the context menu's Copy does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int groupIndex;
};

class RegisterWindow : public QWidget
{
    Q_OBJECT
public:
    explicit RegisterWindow(QWidget* parent = nullptr, const char* name = nullptr);
    ~RegisterWindow() override;

    DebugEngineInterface* GetDebugEngine() const { return engineInterface; }
    QComboBox* GroupCombo() const { return groupCombo; }
    QStackedWidget* Stack() const { return stack; }
    const std::vector<RegisterView*>& Views() const { return views; }
    int CurrentGroup() const { return currentGroup; }
    // The description of the group shown at a combo row; empty for no row.
    QString GroupToolTip(int row) const;
    // The room the window needs to show the shown group's registers and 64-bit values whole.
    QSize NeededExtent() const;

    bool SaveWindowState(std::string& out, int indent, bool skip) const;
    bool RestoreWindowState(const cfg_block* block);
    // Searches the shown group from its current row on, then the groups after it (before it when
    // searching backwards), then all groups again from the first (last); a hit shows its group.
    bool Find(const QString& text, SearchOptions* options, bool incremental);

public slots:
    void SlotClose();
    void SetDebugEngine(DebugEngineInterface* engineInterface);
    void SlotInit();
    void SlotSetGroup(int row);
    // The main window's two rounds for a breakpoint to show: this window bids for register
    // breakpoints (more when visible, more when the register's group is shown) and, chosen,
    // shows the group and the register's row.
    void SlotShowBreakpoint(BestSignalReceiver& receiver, QoU32 row);

private:
    QPointer<DebugEngineInterface> engineInterface;
    bool bound = false;
    std::vector<RegisterView*> views;
    int currentGroup = -1;
    QComboBox* groupCombo;
    QToolButton* closeButton;
    QStackedWidget* stack;
};

class RegisterWindowFactory : public QoWfwFactory
{
public:
    RegisterWindowFactory() : QoWfwFactory("RegisterWindow", "Register Window") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        return new RegisterWindow(parent, name);
    }
    int GetDefaultDock() const override { return DockRight; }
    int GetDockArea() const override { return DockRight; }
    QSize GetDockExtent() const override { return QSize(150, 150); }
    QSize GetViewExtent(QWidget* view) const override;
    bool SaveWindowState(QWidget* window, QTextStream& out, int indent, bool flag) override;
    bool RestoreWindowState(QWidget* window, const cfg_block* block) override;
    bool FindText(QWidget* window, const QString& text, SearchOptions* options, bool flag) override;
};
