// Asks in which memory space of the target an address (a register's or watch row's value) is to
// be shown, and shows it there in the memory window.
#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>

class DebugEngineInterface;
class QGroupBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class SelectMemorySpaceDialogUI : public QDialog
{
    Q_OBJECT
public:
    explicit SelectMemorySpaceDialogUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = true,
                                       Qt::WindowFlags flags = {});

    QGroupBox* groupBox2;
    QTreeWidget* memorySpaceList;
    QPushButton* OKButton;
    QPushButton* CancelButton;

protected slots:
    virtual void languageChange();
};

class SelectMemorySpaceDialog : public SelectMemorySpaceDialogUI
{
    Q_OBJECT
public:
    SelectMemorySpaceDialog(uint64_t address, DebugEngineInterface* engine, QWidget* parent = nullptr,
                            const char* name = nullptr, bool modal = true, Qt::WindowFlags flags = {});

    // Shows the address in the selected row's space; false when nothing was shown.
    bool ShowSelected();

public slots:
    void SlotCancel();
    void SlotOK();
    void SlotApply();
    void SlotDoubleClicked(QTreeWidgetItem* item, int column);

private:
    QPointer<DebugEngineInterface> engine;
    uint64_t address;
};
