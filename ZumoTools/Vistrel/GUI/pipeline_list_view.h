// The whole pipeline at a glance: one row per stage with the address, opcode and disassembly of
// the instruction it holds; values changed since the last stop are red.
#pragma once

#include "ZumoTools/Vistrel/GUI/value_display_list_view.h"

class DebugEngine;
class StageInfo;

class PipelineListViewItem : public ValueDisplayListViewItem
{
public:
    PipelineListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, StageInfo* stage);
    StageInfo* Stage() const { return stage; }
    // The cell's text, read from the engine each time.
    QString CellText(int column) const;
    QVariant data(int column, int role) const override;
    QColor GetItemColor(int column, const QColor& text) const override;
    QString GetToolTipText() const override;

private:
    DebugEngine* Engine() const;

    StageInfo* stage;
};

class PipelineListView : public ValueDisplayListView
{
    Q_OBJECT
public:
    explicit PipelineListView(QWidget* parent = nullptr, const char* name = nullptr);

public slots:
    void SlotInit() override;
};

class PipelineListViewFactory : public OrielListViewFactory
{
public:
    PipelineListViewFactory() : OrielListViewFactory("PipelineListView", "Pipeline Overview Window") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        return new PipelineListView(parent, name);
    }
};
