// How stepping one core of several moves the others: the whole simulation, the foreground core
// only, or a chosen set of cores together; cores left out are stopped through HALT_CORE.
#pragma once

#include <QDialog>
#include <QTreeWidgetItem>

class DebugEngine;
class OrielListView;
class QButtonGroup;
class QGroupBox;
class QPushButton;
class QRadioButton;

class MPSteppingListViewItem : public QTreeWidgetItem
{
public:
    MPSteppingListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, DebugEngine* engine);
    DebugEngine* Engine() const { return engine; }

private:
    DebugEngine* engine;
};

class MPSteppingDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit MPSteppingDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                             Qt::WindowFlags flags = Qt::WindowFlags());

    QGroupBox* MPSteppingGroup_2;
    QButtonGroup* behaviorGroup;
    QRadioButton* radioDefaultBehavior;
    QRadioButton* radioForegroundBehavior;
    QRadioButton* radioCustomBehavior;
    OrielListView* coreListView;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;

protected slots:
    virtual void languageChange();
    virtual void SlotBehaviorChanged();
};

class MPSteppingDlg : public MPSteppingDlgUI
{
    Q_OBJECT
public:
    explicit MPSteppingDlg(QWidget* parent = nullptr, const char* name = "MPSteppingDlg", bool modal = false,
                           Qt::WindowFlags flags = Qt::WindowFlags());

public slots:
    void accept() override;
    void SlotBehaviorChanged() override;
};
