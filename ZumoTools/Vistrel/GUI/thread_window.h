// The hardware threads of the target: number, name and program counter with its source line;
// a click makes a thread the one every view of the main window shows.
#pragma once

#include "ZumoTools/Vistrel/GUI/oriel_list_view.h"

class ThreadListItem : public OrielListViewItem
{
public:
    ThreadListItem(QTreeWidget* parent, QTreeWidgetItem* after, int thread)
        : OrielListViewItem(parent, after), threadIndex(thread)
    {
    }
    int ThreadIndex() const { return threadIndex; }
    QColor GetBgColor(int column, const QColor& base) override;
    QVariant data(int column, int role) const override;
    // The pc column's text. A new pc comes with every stop, and a cell's new text has the tree
    // measure the whole row again, shaping the text of every cell; a one-line text after a
    // one-line text leaves the row as tall as it was, so the tree only repaints the row then.
    void SetPcText(const QString& text);

private:
    int threadIndex; // -1: the row of the target's current thread
};

class ThreadWindow : public OrielListView
{
    Q_OBJECT
public:
    explicit ThreadWindow(QWidget* parent = nullptr, const char* name = "ThreadWindow");

public slots:
    void SlotInit() override;
    void SlotUpdate() override;
    virtual void SlotClicked(QTreeWidgetItem* item, int column);
    virtual void SlotDoubleClicked(QTreeWidgetItem* item, int column);
};

class ThreadWindowFactory : public OrielListViewFactory
{
public:
    ThreadWindowFactory() : OrielListViewFactory("ThreadWindow", "Thread Window") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        return new ThreadWindow(parent, name ? name : "ThreadWindow");
    }
    int GetDefaultDock() const override { return DockBottom; }
    int GetDockArea() const override { return DockBottom; }
};

// "0x" and the address in as many hexadecimal digits as the target's addresses have, at least
// eight; then the source position in parentheses.
QString ThreadPcText(uint64_t pc, uint64_t maxAddress, const QString& position);
