// The compile units ("modules") of the application's debug information, whose contents are read
// only when asked: the chosen ones, or all, are read now and the views refresh.
#pragma once

#include "GUI/utils/list_view_ext.h"
#include "loaders/debuginfo/dwarf_info_db.h"

#include <QDialog>
#include <QPointer>

#include <vector>

class DebugEngineInterface;
class QPushButton;

class LoadModuleListViewItem : public CheckListItemExt
{
public:
    LoadModuleListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, const QString& text)
        : CheckListItemExt(parent, after, text)
    {
    }
    QColor GetBgColor(int, const QColor&) override { return colour; }
    void SetBgColors(const QColor& first, const QColor&) override { colour = first; }

private:
    QColor colour = Qt::white;
};

class LoadModuleDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit LoadModuleDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = true,
                             Qt::WindowFlags flags = Qt::WindowFlags());

    ListViewExt* modulesListView;
    QPushButton* AllButton;
    QPushButton* ApplyButton;
    QPushButton* OKButton;
    QPushButton* CancelButton;

protected slots:
    virtual void languageChange();
};

class LoadModuleDlg : public LoadModuleDlgUI
{
    Q_OBJECT
public:
    LoadModuleDlg(DebugEngineInterface* engineInterface, QWidget* parent = nullptr, const char* name = "loadModulDlg",
                  bool modal = true, Qt::WindowFlags flags = Qt::WindowFlags());

    // The compile units of a row's name, loaded or not.
    static bool IsLoaded(DebugInfoDB::DWARFInfoTreeNode* unit);

public slots:
    void SlotCancel();
    void SlotOK();
    void SlotApply();
    void SlotLoadAll();
    void SlotDoubleClicked(QTreeWidgetItem* item, int column);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillList();
    void RefreshViewsLater();
    // The run of units named name in the sorted list.
    std::pair<size_t, size_t> RunOf(const std::string& name) const;

    QPointer<DebugEngineInterface> engine;
    std::vector<DebugInfoDB::RCPtr<DebugInfoDB::DWARFInfoTreeNode>> units;    // sorted by name
    std::vector<DebugInfoDB::RCPtr<DebugInfoDB::DWARFInfoTreeNode>> distinct; // one per name
};
