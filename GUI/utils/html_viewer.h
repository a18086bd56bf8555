// A small window for HTML reports: a read-only browser with history, a home page, a base
// directory for relative names, a history of file names and a delayed reload.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QTextBrowser>

class QAction;
class QActionGroup;
class QComboBox;
class QTimer;
class QToolBar;

// Reads local files by their extension: "html" and "htm" as HTML, "txt", "xml" and "parl" as
// text shown as it is.
class ReportBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override;
};

class HTMLViewerUI : public QMainWindow
{
    Q_OBJECT
public:
    HTMLViewerUI(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

    ReportBrowser* browser;
    QComboBox* fileNameCombo;
    QToolBar* toolBar;
    QActionGroup* actionGroupFile;
    QAction* actionHome;
    QAction* actionOpen;
    QAction* actionClose;
    QAction* actionBackward;
    QAction* actionForward;
    QAction* actionReload;
    QAction* actionHelp;

    // Links to files of these extensions are reported, not followed.
    QStringList registeredExtensions;
    QString homePath;
    QString baseDir;

public slots:
    virtual void init() {}
    virtual void FileNameLineEditChangedSlot();
    virtual void LoadFile(const char* name);
    virtual void FileNameLineEditChangedSlot(const QString& name);
    virtual void BrowseFileNameSlot();
    virtual void HelpSlot();
    virtual void SetBaseDir(const char* directory);
    virtual void SetHome(const char* name);
    virtual void Home();
    virtual void Reload();
    virtual void TriggerReload();
    virtual void Forward();
    virtual void Backward();
    virtual void LinkClicked(const QString& link);

signals:
    void RegisteredLinkClicked(const char* file, int line);
    void HelpRequested(const char* topic);
    void AboutToReload();

protected slots:
    virtual void languageChange();
    virtual void SetFileName(const QString& name);

private:
    static void NotImplemented(const char* slot);
};

class HTMLViewer : public HTMLViewerUI
{
    Q_OBJECT
public:
    HTMLViewer(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

    const QString& BaseDirectory() const { return baseDir; }
    QTimer* ReloadTimer() const { return reloadTimer; }

public slots:
    void FileNameLineEditChangedSlot() override;
    void LoadFile(const char* name) override;
    void FileNameLineEditChangedSlot(const QString& name) override;
    void BrowseFileNameSlot() override;
    void HelpSlot() override;
    void SetBaseDir(const char* directory) override;
    void SetHome(const char* name) override;
    void Home() override;
    void Reload() override;
    void TriggerReload() override;
    void Forward() override;
    void Backward() override;
    void LinkClicked(const QString& link) override;

protected slots:
    void SetFileName(const QString& name) override;

private slots:
    void AnchorClicked(const QUrl& url);

private:
    QString Resolve(const QString& name) const;

    QTimer* reloadTimer;
};
