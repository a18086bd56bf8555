// The list of simulations running on this host, from which the user picks the one to connect
// to; the dialog only names the chosen simulation's id to whoever listens.
#pragma once

#include "GUI/utils/list_view_ext.h"

#include <QDialog>

class QLabel;
class QPushButton;

class ConnectionDialogUI : public QDialog
{
    Q_OBJECT
public:
    explicit ConnectionDialogUI(QWidget* parent = nullptr, const char* name = "ConnectionDialogUI", bool modal = false);

    ListViewExt* connectionList;
    QLabel* statusLabel;
    QPushButton* connectButton;
    QPushButton* updateListButton;
    QPushButton* cancelButton;

protected slots:
    virtual void languageChange();
};

class ConnectionListItem : public ListViewItemExt
{
public:
    using ListViewItemExt::ListViewItemExt;
};

class ConnectionDialog : public ConnectionDialogUI
{
    Q_OBJECT
public:
    explicit ConnectionDialog(QWidget* parent = nullptr, const char* name = "ConnectionDialog", bool modal = false);
    const QString& HostSuffix() const { return hostSuffix; }

public slots:
    void SlotConnect();
    void SlotUpdateList();
    void SlotSelectionChanged();
    void SlotDoubleClicked(QTreeWidgetItem* item, int column);

signals:
    void SignalConnect(const QString& connection);

private:
    QString hostSuffix;
};
