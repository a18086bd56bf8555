// The debugger's file dialog: remembers per dialog the directories worked in and the files
// recently chosen, the last directory of all dialogs and each dialog's last filter. The static
// functions are what the rest of the debugger calls.
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QStringList>

class QToolButton;
class RecentPopupMenu;

class FileDialogEx : public QFileDialog
{
    Q_OBJECT
public:
    // Without a name the caption becomes the object name, and with it the group of the stored
    // filter. Two dialogs that should remember separately need different names or captions.
    FileDialogEx(const QString& caption, const QString& startPath, QWidget* parent = nullptr,
                 const char* name = nullptr, const QString& dirHistoryKey = QString(),
                 const QString& recentFilesKey = QString(), bool modal = true);
    ~FileDialogEx() override;

    // An empty text is ignored, so a label once set cannot be taken back here.
    void SetOkButtonText(const QString& text);
    // Newest first, and it may hold directories that no longer exist.
    const QStringList& DirectoryHistory() const { return directoryHistory; }
    QToolButton* RecentFilesButton() const { return recentFileBtn; }
    // Whether the next dialog made without a start directory starts in the current directory.
    static void UseCurrentDirectoryOnce(bool on);

    // The result is null when the dialog is cancelled.
    static QString GetOpenFileName(const QString& startPath = QString(),
                                   const QString& filters = QString(), QWidget* parent = nullptr,
                                   const QString& caption = QString(),
                                   QString* selectedFilter = nullptr, const char* name = nullptr,
                                   const QString& dirHistoryKey = QString(),
                                   const QString& recentFilesKey = QString());
    static QStringList GetOpenFileNames(const QString& filters = QString(),
                                        const QString& startPath = QString(),
                                        QWidget* parent = nullptr,
                                        const QString& caption = QString(),
                                        QString* selectedFilter = nullptr,
                                        const char* name = nullptr,
                                        const QString& dirHistoryKey = QString(),
                                        const QString& recentFilesKey = QString());
    static QString GetSaveFileName(const QString& startPath = QString(),
                                   const QString& filters = QString(), QWidget* parent = nullptr,
                                   const QString& caption = QString(),
                                   QString* selectedFilter = nullptr, const char* name = nullptr,
                                   const QString& dirHistoryKey = QString());
    // With directoryOnly false, files are listed as well, but a directory is still what is chosen.
    static QString BrowseForDirectory(const QString& caption = QString(),
                                      const QString& startDirectory = QString(),
                                      QWidget* parent = nullptr,
                                      const QString& dirHistoryKey = QString(),
                                      const char* name = nullptr, bool directoryOnly = true);

public slots:
    void SetDirHistoryKey(const QString& key);
    // Connected by its text signature, as is SlotFilterSelected: a changed name or parameter list
    // still compiles, and the connection then fails at run time.
    virtual void RecentFileActivated(const QString& file);
    virtual void SlotFilterSelected(const QString& filter);
    void accept() override;
    void AddToRecentFiles(const QString& file);
    void AddToRecentDirs(const QString& directory);
    void AppendToRecentDirs(const QString& directory);
    void show();

public:
    // Chooses the starting filter only on the change from hidden to visible, so a repeated call
    // does not override the user's choice.
    void setVisible(bool visible) override;

private:
    void SplitStartPath(const QString& startPath, QString& directory, QString& file) const;
    // Call after setFileMode, because the filter it announces makes SlotFilterSelected note the
    // current mode as the one to return to.
    void SetPresetFilter(const QString& filters, QString* selectedFilter);

    // Used until a key that is not blank is set.
    QString dirHistoryKey = "/DirectoryHistory";
    QString presetFilter;
    // Kept so that the label can be restored after directory mode.
    QString okButtonText;
    QStringList filterList;
    // Entries end in a slash; AddToRecentDirs and AppendToRecentDirs compare them in that form.
    QStringList directoryHistory;
    // The menu and the button are children of the dialog and are deleted with it.
    RecentPopupMenu* recentMenu;
    QToolButton* recentFileBtn;
    // The file mode to return to from directory mode; -1 until SlotFilterSelected first runs.
    int savedMode = -1;
};
