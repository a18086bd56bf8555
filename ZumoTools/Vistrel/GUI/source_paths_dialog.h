// The ordered list of source path replacements (a debug path prefix and the host directory that
// stands for it), edited beside a tree of the debug information's directories.
#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

#include <utility>
#include <vector>

class ListViewExt;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidgetItem;

using SourcePathReplacement = std::pair<QString, QString>; // debug path prefix, actual path

// Both trimmed; "." becomes "./"; a debug path ending in "/" gives the actual path one, any
// other loses the actual path's trailing ones.
SourcePathReplacement NormalSourcePathReplacement(const QString& debugPath, const QString& actualPath);

class SourcePathsDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit SourcePathsDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                              Qt::WindowFlags flags = Qt::WindowFlags());

    ListViewExt* listView;
    QPushButton* buttonUp;
    QPushButton* buttonDown;
    QPushButton* buttonRemove;
    QLineEdit* debugPathEdit;
    ListViewExt* treeView;
    QLineEdit* actualPathEdit;
    QPushButton* buttonBrowse;
    QPushButton* buttonAdd;
    QPushButton* buttonApply;
    QLabel* errLabel;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;

protected slots:
    virtual void languageChange();
    virtual void SlotAdd();
    virtual void SlotRemove();
    virtual void SlotUp();
    virtual void SlotDown();
    virtual void SlotBrowseForActualDir();
    virtual void SlotDebugPathChanged(const QString&);
    virtual void SlotActualPathChanged(const QString&);
    virtual void SlotApplyChanges();
};

class SourcePathsDlg : public SourcePathsDlgUI
{
    Q_OBJECT
public:
    SourcePathsDlg(const std::vector<SourcePathReplacement>& list, const QMap<QString, int32_t>* tree,
                   QWidget* parent = nullptr, bool modal = true, Qt::WindowFlags flags = Qt::WindowFlags());
    // The list as the dialog holds it: after OK the edited one, in normal form, each pair once.
    const std::vector<SourcePathReplacement>& List() const { return list; }

public slots:
    void accept() override;
    void reject() override;
    void SlotAdd() override;
    void SlotApplyChanges() override;
    void SlotRemove() override;
    void SlotUp() override;
    void SlotDown() override;
    void SlotDebugPathChanged(const QString& text) override;
    void SlotActualPathChanged(const QString& text) override;
    void SlotBrowseForActualDir() override;
    void SlotTreeViewSelectionChanged(QTreeWidgetItem* item);
    void SlotTreeViewItemClicked(QTreeWidgetItem* item);
    void SlotSelectionChanged();

private:
    void AddOrApplyEntry(bool add);
    void FillTree();
    QTreeWidgetItem* SelectedEntry() const;
    void SwapWith(int offset);

    std::vector<SourcePathReplacement> list;
    const QMap<QString, int32_t>* tree;
    QString previousDebugText;
};
