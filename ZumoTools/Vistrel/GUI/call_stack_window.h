// The call stack of the bound engine's selected thread, one row per level: level, address and
// function with its source position. A click selects a level for every view of the target; a
// double click on the marker column sets or removes the breakpoint of the row's line or address.
#pragma once

#include "ZumoTools/Vistrel/GUI/oriel_list_view.h"

class CallStackListItem : public OrielListViewItem
{
public:
    static constexpr uint64_t kErrorAddress = ~0ull;

    CallStackListItem(QTreeWidget* parent, QTreeWidgetItem* after, uint64_t address, const QString& file,
                      uint32_t line, int level);
    uint64_t Address() const { return address; }
    const QString& File() const { return file; }
    uint32_t Line() const { return line; }
    int Level() const { return level; }
    bool IsErrorRow() const { return address == kErrorAddress; }

    bool CanHaveBreakpoint() const override { return !IsErrorRow(); }
    uint32_t SetBreakpoint(BreakpointManager* manager) override;
    std::vector<uint32_t> BreakpointRows(BreakpointManager* manager) const override;
    bool operator<(const QTreeWidgetItem& other) const override;
    QColor GetBgColor(int column, const QColor& base) override;
    QVariant data(int column, int role) const override;

private:
    DebugEngineInterface* Interface() const;
    bool IsShownLevel(DebugEngineInterface* i) const;

    uint64_t address;
    QString file;
    uint32_t line;
    int level;
};

class CallStackWindow : public OrielListView
{
    Q_OBJECT
public:
    explicit CallStackWindow(QWidget* parent = nullptr, const char* name = nullptr);

    void SetDebugEngine(DebugEngineInterface* engineInterface) override;

public slots:
    void SlotInit() override;
    void SlotUpdate() override;
    void SlotFontChanged(const QString& fontClass, const QFont& font) override;
    virtual void SlotClicked(QTreeWidgetItem* item, int column);
    virtual void SlotDoubleClicked(QTreeWidgetItem* item, int column);

protected:
    QMenu* GetPopupMenu(QTreeWidgetItem* item) override;
};

class CallStackWindowFactory : public OrielListViewFactory
{
public:
    CallStackWindowFactory() : OrielListViewFactory("CallStackWindow", "Call Stack Window") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        return new CallStackWindow(parent, name);
    }
    int GetDefaultDock() const override { return DockBottom; }
    int GetDockArea() const override { return DockBottom; }
    // A level's function with its arguments and the file and line it stands on.
    QSize GetViewExtent(QWidget* view) const override
    {
        return NewListViewExtent(view, "function(argument=1) at source.c:100");
    }
};
