// A parameter tree shown as rows of a list view: every value parameter in one flat list, the
// whole tree, or only the categories (and parameters with sub-parameters) that own a property
// page. In the list and tree the value column is edited in place by the same parameter control
// a page would show; boolean rows carry a check box bound to the value. Changed values are red.
#pragma once

#include "GUI/utils/list_view_ext.h"

#include <QString>

#include <string>

class QoParameter;
class QoParameterControl;
class QoParameterRoot;
class QoParameterTabWidget;

// The part both row kinds share: the row's parameter, remembered by name so the row can follow
// a tree that replaces the one it was made for.
class QoParameterListItemData
{
public:
    QoParameterListItemData(QoParameter* parameter, bool showId, bool showMode, bool showValues);
    virtual ~QoParameterListItemData() = default;

    QString GetText(int column) const;
    QColor ItemColor(int column, const QColor& color) const;
    QString ToolTipText() const;
    bool ColumnEditable(int column) const;
    // Binds the row to another node (or none); the label follows.
    void Rebind(QoParameter* node);

    QoParameter* parameter;
    QString displayName;
    std::string idName;
    bool isRoot;
    int format = 0;
    bool showId, showMode, showValues;
};

class QoParameterListViewItem : public ListViewItemExt, public QoParameterListItemData
{
public:
    QoParameterListViewItem(QTreeWidget* view, QTreeWidgetItem* parent, QTreeWidgetItem* after,
                            QoParameter* parameter, bool showId, bool showMode, bool showValues);
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;
    QColor GetItemColor(int column, const QColor& color) const override { return ItemColor(column, color); }
    QString GetToolTipText() const override { return ToolTipText(); }
    int GetEditColumn() const override { return 1; }
    bool IsColumnEditable(int column) const override { return ColumnEditable(column); }
};

class QoParameterCheckListItem : public CheckListItemExt, public QoParameterListItemData
{
public:
    QoParameterCheckListItem(QTreeWidget* view, QTreeWidgetItem* parent, QTreeWidgetItem* after,
                             QoParameter* parameter, bool showId, bool showMode, bool showValues);
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;
    QColor GetItemColor(int column, const QColor& color) const override { return ItemColor(column, color); }
    QString GetToolTipText() const override { return ToolTipText(); }
    int GetEditColumn() const override { return 1; }
    bool IsColumnEditable(int column) const override { return ColumnEditable(column); }
    // The box shows the parameter's edited truth value (its own, not its switches').
    void SyncCheckState();
};

class QoParameterListView : public ListViewExt
{
    Q_OBJECT
public:
    enum Mode { ListMode = 0, TreeMode = 1, CategoryMode = 2 };

    QoParameterListView(int viewMode, QoParameter* shown, QWidget* parent, const char* name,
                        QoParameterTabWidget* tabWidget, bool showId, bool showMode, bool showValues);
    ~QoParameterListView() override;

    int ViewMode() const { return viewMode; }
    QoParameter* Shown() const { return shown; }
    int Format() const { return format; }
    QoParameterControl* EditControl() const { return editControl; }
    // The first row of that parameter, or null.
    QTreeWidgetItem* FindParameterItem(const QoParameter* parameter) const;
    // Tells the tab widget (or whoever listens) that a row changed the parameter.
    void NotifyParameterChanged(QoParameter* parameter) { emit SignalParameterChanged(parameter); }

    bool CanEditColumn(int column) const override;
    int GetEditColumn() const override { return 1; }
    QWidget* CreateItemEditor(QWidget* box, QTreeWidgetItem* item, int column) override;
    void NotifyCheckListItemStateChanged(QTreeWidgetItem* item, bool on) override;

public slots:
    void SetParameter(QoParameter* node);
    void SlotRefresh();
    void SetFormat(int radix);
    void SetHexFormat(bool on) { SetFormat(on ? 16 : 10); }
    void SlotParameterChanged(QoParameter* parameter);
    void SlotParameterSelected(QoParameter* parameter, QWidget* sender);
    void SlotCurrentChanged(QTreeWidgetItem* current) override;
    void SlotItemDoubleClicked(QTreeWidgetItem* item, int column) override;
    void SlotCurrentTabChanged(QWidget* page);
    void OkEdit() override;
    void CancelEdit() override;
    void CreateEditWidget(int column) override;
    void DeleteEditWidget() override;
    void UpdateEditWidgetSize(int column) override;

signals:
    void SignalParameterChanged(QoParameter* parameter);
    void SignalParameterSelected(QoParameter* parameter, QWidget* view);
    void SignalHighlightParameterControl(QoParameter* parameter);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // place false: the row is made outside the view, for the caller to add.
    QTreeWidgetItem* CreateItem(QoParameter* parameter, QTreeWidgetItem* parent, QTreeWidgetItem* after,
                                bool place = true);
    void FillList();
    void FillTree(QoParameter* node, QTreeWidgetItem* parent);
    void FillCategoryTree(QoParameter* node, QTreeWidgetItem* parent);
    void Rebind();
    void SyncCheckRows();
    void Repaint();

    int viewMode;
    QoParameter* shown = nullptr;
    QoParameterTabWidget* tabWidget;
    QoParameterControl* editControl = nullptr;
    std::string savedValue;
    bool savedChanged = false;
    int format = 0;
    bool showId, showMode, showValues;
};

QoParameterListItemData* ParameterDataOf(QTreeWidgetItem* item);
// The node whose property page shows the parameter: itself when it is not a group and has
// children or has no owner above it, else the nearest ancestor that is not a group.
QoParameter* PageOwnerOf(QoParameter* parameter);
