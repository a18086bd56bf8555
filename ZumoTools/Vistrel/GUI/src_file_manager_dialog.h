// The source files the loaded application's debug information names, as a flat list and as a
// directory hierarchy, filtered by wildcard masks; they are opened, located when not found, shown
// with their properties, and the source path replacements are edited from here.
#pragma once

#include "GUI/utils/list_view_ext.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

class DebugEngineInterface;
class OrielFrame;
class QCheckBox;
class QComboBox;
class QPushButton;
class QTabWidget;
class SrcFileManager;
struct SrcFileInfo;

class SrcFileListViewItem : public ListViewItemExt
{
public:
    SrcFileListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, SrcFileInfo* file, SrcFileManager* manager,
                        bool flat);
    SrcFileListViewItem(QTreeWidgetItem* parent, QTreeWidgetItem* after, SrcFileInfo* file, SrcFileManager* manager,
                        bool flat);
    SrcFileInfo* File() const { return file; }
    virtual bool IsDirectory() const { return false; }
    // "< ignored >", the actual path, or empty while unresolved.
    QString ActualPathText() const;
    QVariant data(int column, int role) const override;
    QColor GetItemColor(int column, const QColor& text) const override;
    QString GetToolTipText() const override;

protected:
    SrcFileInfo* file;
    SrcFileManager* manager;
    bool flat;
};

class SrcDirListViewItem : public SrcFileListViewItem
{
public:
    SrcDirListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, const QString& part, const QString& path);
    SrcDirListViewItem(QTreeWidgetItem* parent, QTreeWidgetItem* after, const QString& part, const QString& path);
    bool IsDirectory() const override { return true; }
    const QString& Path() const { return path; }
    QVariant data(int column, int role) const override;
    QColor GetItemColor(int, const QColor& text) const override { return text; }
    QString GetToolTipText() const override { return "Directory: " + path; }

private:
    QString path;
};

class SrcFileManagerDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit SrcFileManagerDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                 Qt::WindowFlags flags = Qt::WindowFlags());

    QComboBox* filterCombo;
    QPushButton* buttonPaths;
    QTabWidget* tabWidget;
    QWidget* Widget8;
    ListViewExt* listView;
    QWidget* Widget9;
    ListViewExt* treeView;
    QPushButton* buttonOpen;
    QPushButton* buttonProperties;
    QPushButton* browseButton;
    QCheckBox* cbAutoClose;
    QPushButton* buttonClose;

public slots:
    virtual void SlotFileProperties();

protected slots:
    virtual void languageChange();
    virtual void SlotFilter();
    virtual void SlotBrowseForFile();
    virtual void SlotOpenFiles();
    virtual void SlotViewChanged(QWidget*);
    virtual void SlotEditSourcePaths();
};

class SrcFileManagerDlg : public SrcFileManagerDlgUI
{
    Q_OBJECT
public:
    SrcFileManagerDlg(OrielFrame* frame, QWidget* parent = nullptr, const char* name = "srcFileManagerDlg");
    ~SrcFileManagerDlg() override;
    DebugEngineInterface* GetDebugEngine() const { return engine; }
    // Whether a file passes the current filter.
    bool Matches(const SrcFileInfo& file) const;
    const QStringList& Extensions() const { return extensions; }
    ListViewExt* CurrentList() const;
    std::vector<SrcFileListViewItem*> SelectedFiles() const;

public slots:
    void SlotSetTargetColor(const QColor& colour);
    void SetDebugEngine(DebugEngineInterface* engineInterface);
    void SlotClear();
    void SlotAppLoaded();
    void SlotRefresh();
    void show();
    void reject() override;
    void SlotViewChanged(QWidget* page) override;
    void SlotFilter() override;
    void SlotFind(const QString& text);
    void SlotBrowseForFile() override;
    void SlotOpenFiles() override;
    void SlotFileProperties() override;
    void SlotEditSourcePaths() override;
    void SlotUpdateButtonState();
    void SlotDoubleClicked(QTreeWidgetItem* item, int column);
    void SlotContextMenu(QTreeWidgetItem* item, const QPoint& position, int column);

private:
    SrcFileManager* Manager() const;
    bool CanFill(ListViewExt* list) const;
    void RebuildList();
    void RebuildTree();
    bool OpenFileItem(SrcFileListViewItem* item, bool onlySelected);

    QPointer<DebugEngineInterface> engine;
    QPointer<OrielFrame> frame;
    QString filter = ":::dirty:::";
    QStringList extensions;
    std::vector<QRegularExpression> masks;
    bool allOpened = false;
};
