// The local and global variables windows: the program's variables at the selected call-stack
// frame (or all globals) from the debug information, one row each with name, type and value.
// Rows are rebuilt at every refresh; what the user opened, selected and asked previous values
// for is kept by the variable's key (the window context and the variable's path), and values
// that changed since the program last moved are drawn red. Values are edited in place, set as
// register or memory breakpoints, copied as text and added to the watch view.
#pragma once

#include "ZumoTools/Vistrel/GUI/oriel_list_view.h"
#include "ZumoTools/Vistrel/GUI/value_display_list_view.h"
#include "ZumoTools/Vistrel/GUI/variables.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

class VariablesListItem;
struct BestSignalReceiver;

class VariablesWindow : public ValueDisplayListView
{
    Q_OBJECT
public:
    VariablesWindow(bool global, QWidget* parent = nullptr, const char* name = nullptr);

    bool IsGlobal() const { return global; }
    int GetValueColumn() const override { return 2; }
    // "(global)", or the name of the function that holds the program counter.
    const std::string& Context() const { return context; }
    std::string KeyOf(const VariableInfo& node) const;
    bool HasPrevious(const std::string& key) const { return previousValues.count(key) != 0; }
    std::string Previous(const std::string& key) const;
    std::string Current(const std::string& key) const;
    void SetOpen(const std::string& key, bool open);
    void SetPreviousShown(const std::string& key, bool on);
    // The copy blocks of the selected rows in list order.
    QString CopyText() const;
    // The frame's variables popup, whatever row was clicked.
    QMenu* GetPopupMenu(QTreeWidgetItem* item) override;
    // Marks the window active for the copy, connects Add to Watch for this menu.
    void PrepareContextActions(QTreeWidgetItem* item) override;
    void DisconnectContextActions() override;
    // Rows for the nodes under parent (null: top level), each after the previous one.
    void BuildRows(const VariableList& nodes, VariablesListItem* parent);

public slots:
    void SetDebugEngine(DebugEngineInterface* engineInterface) override;
    void SlotInit() override;
    void SlotUpdate() override;
    void SlotSimStopped(bool stopped) override;
    void SlotCallStackLevelChanged();
    void SlotDoubleClicked(QTreeWidgetItem* item, int column);
    bool SlotCopy();
    void SlotCopyToWatch();
    // A breakpoint set on a variable of this window's context: bids 50 in the first round and,
    // chosen, opens the rows down to the variable and scrolls to it.
    void SlotShowBreakpoint(BestSignalReceiver& receiver, uint32_t row) override;

protected:
    // The copy key copies the selected rows as blocks, as the context menu's Copy does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::map<std::string, std::string> previousValues, currentValues;
    uint64_t lastPc = ~0ull;
    std::set<std::string> openKeys, selectedKeys, previousShownKeys;
    std::string context;
    bool global;
    bool updating = false;
};

class LocalVariablesWindow : public VariablesWindow
{
    Q_OBJECT
public:
    explicit LocalVariablesWindow(QWidget* parent = nullptr, const char* name = nullptr)
        : VariablesWindow(false, parent, name ? name : "LocalVariablesWindow")
    {}
};

class GlobalVariablesWindow : public VariablesWindow
{
    Q_OBJECT
public:
    explicit GlobalVariablesWindow(QWidget* parent = nullptr, const char* name = nullptr)
        : VariablesWindow(true, parent, name ? name : "GlobalVariablesWindow")
    {}
};

class VariablesListItem : public ValueDisplayListViewItem
{
public:
    VariablesListItem(QTreeWidget* parent, QTreeWidgetItem* after, const VariableRef& node);
    VariablesListItem(QTreeWidgetItem* parent, QTreeWidgetItem* after, const VariableRef& node);

    const VariableRef& Node() const { return node; }
    VariablesWindow* Window() const { return qobject_cast<VariablesWindow*>(treeWidget()); }
    std::string Key() const;
    // Builds the member rows of a lazily opened node the first time it opens.
    void Open(bool open);
    // Sets the texts from the node and the window's previous values.
    void SetTexts();

    bool CanEditValue() override;
    bool IsColumnEditable(int column) const override;
    void SetShowPreviousValue(bool on) override;
    bool WriteValue(int column, const QString& text) override;
    QWidget* CreateEditor(QWidget* parent, int column) override;
    QColor GetItemColor(int column, const QColor& text) const override;
    QString GetToolTipText() const override;

    bool CanHaveBreakpoint() const override;
    uint32_t SetBreakpoint(BreakpointManager* manager) override;
    std::vector<uint32_t> BreakpointRows(BreakpointManager* manager) const override;
    bool HasMemoryLocation() const override;
    void GetMemoryLocation(uint32_t* space, uint64_t* address, uint32_t* size) const override;

private:
    void Init();

    VariableRef node;
};

class LocalVariablesWindowFactory : public OrielListViewFactory
{
public:
    LocalVariablesWindowFactory() : OrielListViewFactory("LocalVariablesWindow", "Local Variables Window") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        return new LocalVariablesWindow(parent, name);
    }
    int GetDefaultDock() const override { return DockBottom; }
    int GetDockArea() const override { return DockBottom; }
    QSize GetViewExtent(QWidget* view) const override { return NewListViewExtent(view); }
};

class GlobalVariablesWindowFactory : public OrielListViewFactory
{
public:
    GlobalVariablesWindowFactory() : OrielListViewFactory("GlobalVariablesWindow", "Global Variables Window") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        return new GlobalVariablesWindow(parent, name);
    }
    int GetDefaultDock() const override { return DockBottom; }
    int GetDockArea() const override { return DockBottom; }
    QSize GetViewExtent(QWidget* view) const override { return NewListViewExtent(view); }
};
