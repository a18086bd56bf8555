// The targets of an opened model or connection, each with a check box and, for a target that
// runs software, the application file to load into it.
#pragma once

#include "GUI/utils/list_view_ext.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;
class QSplitter;
class TargetInfo;
class TargetList;

class SelectTargetsDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit SelectTargetsDlgUI(QWidget* parent = nullptr, const char* name = "SelectTargetsDlgUI", bool modal = false);

    QSplitter* verticalSplitter;
    QGroupBox* groupBoxTarget;
    ListViewExt* listView;
    QLabel* textLabel2;
    QLabel* statusLabel;
    QPushButton* selectAllButton;
    QPushButton* deselectAllButton;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;

public slots:
    virtual void SlotSelectAll() {}
    virtual void SlotDeselectAll() {}

protected slots:
    virtual void languageChange();
};

class TargetInfoListViewItem : public CheckListItemExt
{
public:
    TargetInfoListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, TargetInfo* target);
    TargetInfo* Target() const { return target; }
    const QString& ApplicationText() const { return application; }
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;
    bool operator<(const QTreeWidgetItem& other) const override;
    bool IsColumnEditable(int column) const override;
    int GetEditColumn() const override { return 6; }
    // The application column is edited in a file control that browses for the file.
    QWidget* CreateEditor(QWidget* parent, int column) override;
    QString GetToolTipText() const override;
    // The text of a column: 0 to 6 as shown, 7 the description.
    QString ColumnText(int column) const;

private:
    TargetInfo* target;
    QString application;
};

class SelectTargetsDlg : public SelectTargetsDlgUI
{
    Q_OBJECT
public:
    SelectTargetsDlg(TargetList* list, bool caption, QWidget* parent = nullptr, bool modal = true);
    ~SelectTargetsDlg() override;

public slots:
    void SlotSelectAllTargets(bool on);
    void SlotSelectAll() override { SlotSelectAllTargets(true); }
    void SlotDeselectAll() override { SlotSelectAllTargets(false); }

protected slots:
    void accept() override;
    void reject() override;

private:
    TargetList* list;
};
