// Every breakpoint of the main window's target in one table: removed, enabled, disabled,
// located in the view that shows it, and edited. The rows stand for the engine's breakpoint rows;
// the dialog keeps nothing else.
#pragma once

#include "ZumoTools/Vistrel/GUI/oriel_list_view.h"

#include <QDialog>

class DebugEngine;
class QPushButton;

class BreakpointListItem : public OrielListViewItem
{
public:
    BreakpointListItem(QTreeWidget* parent, QTreeWidgetItem* after, uint32_t row);
    uint32_t Row() const { return row; }
    std::vector<uint32_t> BreakpointRows(BreakpointManager* manager) const override;
    // Fills the cells from the breakpoint of the row.
    void Fill(DebugEngine* engine);

private:
    uint32_t row;
};

class BreakpointManagerDialogUI : public QDialog
{
    Q_OBJECT
public:
    explicit BreakpointManagerDialogUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                       Qt::WindowFlags flags = Qt::WindowFlags());

    OrielListView* breakpointList;
    QPushButton* removeButton;
    QPushButton* enableButton;
    QPushButton* disableButton;
    QPushButton* locateButton;
    QPushButton* propertiesButton;
    QPushButton* selectAllButton;
    QPushButton* closeButton;

public slots:
    virtual void SlotRemove();
    virtual void SlotEnable();
    virtual void SlotDisable();
    virtual void SlotLocate();
    virtual void SlotSelectAll();
    virtual void SlotProperties();

protected slots:
    virtual void languageChange();
};

class BreakpointManagerDialog : public BreakpointManagerDialogUI
{
    Q_OBJECT
public:
    explicit BreakpointManagerDialog(QWidget* parent = nullptr, const char* name = "BreakpointManagerDialog",
                                     bool modal = false, Qt::WindowFlags flags = Qt::WindowFlags());
    DebugEngineInterface* GetDebugEngine() const { return breakpointList->GetDebugEngine(); }

public slots:
    void SlotUpdate();
    void SetDebugEngine(DebugEngineInterface* engineInterface);
    void SlotRemove() override;
    void SlotEnable() override;
    void SlotDisable() override;
    void SlotLocate() override;
    void SlotProperties() override;
    void SlotSelectAll() override;
    void SlotSelectionChanged();
    void SlotDoubleClicked(QTreeWidgetItem* item, int column);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // At a stop: rebuilt now when shown, else when next shown.
    void SlotSimStopped();
    DebugEngine* Engine() const;
    std::vector<BreakpointListItem*> SelectedRows() const;
    // Remove, enable or disable every selected row.
    void ApplyToSelection(int what);
    bool rowsStale = false;
};
