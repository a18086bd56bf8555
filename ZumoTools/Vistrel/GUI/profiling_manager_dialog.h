// The switches of one target's profiling: whether it is enabled and which views show results.
#pragma once

#include <QDialog>
#include <QPointer>

class ProfilingManager;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QPushButton;

// Holds widgets and texts only and knows no manager; ProfilingManagerDlg fills the boxes and reads
// them.
class ProfilingManagerDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit ProfilingManagerDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                   Qt::WindowFlags flags = Qt::WindowFlags());

    // The widgets are children of the dialog or of viewGroup, so Qt deletes them along with it.
    QCheckBox* enableCheck;
    QGroupBox* viewGroup;
    QCheckBox* registerCheck;
    QCheckBox* memoryCheck;
    QCheckBox* dsmCheck;
    QCheckBox* srcCheck;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;

protected slots:
    virtual void languageChange();
};

class ProfilingManagerDlg : public ProfilingManagerDlgUI
{
    Q_OBJECT
public:
    explicit ProfilingManagerDlg(ProfilingManager* manager, QWidget* parent = nullptr,
                                 Qt::WindowFlags flags = Qt::WindowFlags());

protected slots:
    void accept() override;

private:
    // Guarded because the engine owns the manager and may delete it while the dialog is open;
    // accept then stores nothing.
    QPointer<ProfilingManager> manager;
};
