/*
 * Extends Qt's file dialog with a directory history, a menu of recent files and a remembered
 * filter, all kept in the user settings. The static functions build a dialog on the stack, set its
 * mode and then its filter, run it and return the trimmed choice. The constructor picks the start
 * directory and loads the history, setVisible picks the first filter, accept records what was
 * chosen, and the destructor writes the directory history. The object name is the settings group
 * of the last filter, so dialogs of the same name share it.
 */
#include "GUI/utils/file_dialog_ex.h"

#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/application_ext.h"
#include "GUI/utils/environment_references.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/recent_popup_menu.h"
#include "GUI/utils/user_settings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>

namespace {

// Shared by all dialogs. The constructor clears it even when a start path decided the directory,
// so it holds for the next dialog made and no further.
bool useCurrentDirectoryOnce = true;

// Gives a directory one spelling, so that "/a" and "/a/" are a single history entry. A blank text
// stays empty and does not become the root directory.
QString WithSlash(QString directory)
{
    directory = directory.trimmed();
    if (!directory.isEmpty() && !directory.endsWith('/'))
        directory += '/';
    return directory;
}

QString HistoryKey(const QString& key)
{
    return UserSettings::JoinKeys("/DirectoryHistory", key);
}

} // namespace

void FileDialogEx::UseCurrentDirectoryOnce(bool on)
{
    useCurrentDirectoryOnce = on;
}

FileDialogEx::FileDialogEx(const QString& caption, const QString& startPath, QWidget* parent,
                           const char* name, const QString& historyKey,
                           const QString& recentFilesKey, bool modal)
    : QFileDialog(parent, caption)
{
    // The widget form of the dialog: its directory and filter combo boxes are ours to fill.
    setOption(QFileDialog::DontUseNativeDialog, true);
    // Set before anything below reads objectName(): without a key of its own, a dialog named "Open
    // file" keeps its recent files under "Open file/RecentFiles".
    setObjectName(name ? QString(name) : caption);
    setModal(modal);
    if (const char* const* icon = GetApplicationIcon())
        setWindowIcon(QPixmap(icon));
    new GeometrySettingsSaver(this);

    const QString recentKey =
        recentFilesKey.isEmpty() ? objectName() + "/RecentFiles" : recentFilesKey;
    recentMenu = new RecentPopupMenu(this, recentKey.toUtf8().constData());
    recentMenu->SetOpenText("&Select");
    recentFileBtn = new QToolButton(this);
    recentFileBtn->setObjectName("recentFileBtn");
    recentFileBtn->setToolTip("Recently selected files");
    recentFileBtn->setText("...");
    recentFileBtn->setAutoRaise(true);
    recentFileBtn->setMenu(recentMenu);
    recentFileBtn->setPopupMode(QToolButton::InstantPopup);
    // The button is looked up by the name Qt gives it inside its own dialog. If it is not found,
    // or its row has another kind of layout, the recent files button is not put into a row.
    if (auto* last = findChild<QToolButton*>("detailModeButton"))
        if (auto* row = qobject_cast<QHBoxLayout*>(last->parentWidget()->layout())) {
            for (int i = 0; i < row->count(); ++i)
                if (row->itemAt(i)->widget() == last) {
                    row->insertWidget(i + 1, recentFileBtn);
                    break;
                }
        }
    QStringList recent;
    UserSettings::ReadStringList(recentKey, recent, false);
    recentFileBtn->setVisible(!recent.isEmpty());
    connect(recentMenu, SIGNAL(SignalActivated(const QString&)), this,
            SLOT(RecentFileActivated(const QString&)));
    // Besides the user's choice in the filter box, SetPresetFilter and setVisible emit this signal
    // themselves, so that a filter chosen by the program passes through the same slot.
    connect(this, SIGNAL(filterSelected(const QString&)), this,
            SLOT(SlotFilterSelected(const QString&)));

    QString directory, file;
    SplitStartPath(startPath, directory, file);
    // A usable start path wins, then the current directory if the flag is set, then the last
    // directory accepted in any of these dialogs.
    if (directory.isEmpty()) {
        if (useCurrentDirectoryOnce)
            directory = QDir::currentPath();
        else
            directory = UserSettings::ReadString("/RecentDirectory", QDir::currentPath().toUtf8().constData());
    }
    useCurrentDirectoryOnce = false;
    // Texts with "://" are remote places that cannot be checked on the local disk. Any other
    // directory that no longer exists gives way to the current one.
    if (!directory.contains("://") && !QFileInfo(directory).isDir())
        directory = QDir::currentPath();
    setDirectory(directory);
    // Each call puts its directory in front, so the start directory ends up first and the current
    // one second. The stored history is merged afterwards and goes behind both.
    AddToRecentDirs(QDir::currentPath());
    AddToRecentDirs(directory);
    SetDirHistoryKey(historyKey);
    if (!file.isEmpty())
        selectFile(file);
}

// Runs for cancelled dialogs too, so the history is written whatever the outcome, under the key in
// use at the end.
FileDialogEx::~FileDialogEx()
{
    UserSettings::WriteStringList(HistoryKey(dirHistoryKey), directoryHistory);
}

// Leaves both results empty when the path is blank or lies in no existing directory, and the
// constructor then chooses a directory. The file itself need not exist: with HOME set to /home/u,
// "$HOME/new.txt" gives directory "/home/u" and file "new.txt", provided that directory exists. An
// address that is not local goes whole into the directory.
void FileDialogEx::SplitStartPath(const QString& startPath, QString& directory,
                                  QString& file) const
{
    const QString text = startPath.trimmed();
    if (text.isEmpty())
        return;
    const QString expanded = QString::fromStdString(ExpandEnvironmentReferences(text.toStdString()));
    const QUrl url = QUrl::fromUserInput(expanded);
    if (!url.isLocalFile()) {
        directory = url.toString();
        return;
    }
    const QFileInfo info(url.toLocalFile());
    if (info.isDir()) {
        directory = info.filePath();
    } else if (info.dir().exists()) {
        directory = info.path();
        file = info.fileName();
    }
}

// A blank key keeps the present one. Stored entries are added behind those already held, without
// duplicates.
void FileDialogEx::SetDirHistoryKey(const QString& key)
{
    if (!key.trimmed().isEmpty())
        dirHistoryKey = key.trimmed();
    QStringList stored;
    UserSettings::ReadStringList(HistoryKey(dirHistoryKey), stored, false);
    for (const QString& d : stored)
        if (!directoryHistory.contains(d))
            directoryHistory.append(d);
    QStringList shown;
    const int max = AppearanceSettings::GetNumberRecentDirs();
    // Directories missing from the disk are left out of the list shown but stay in the history, so
    // they show again once they are back. With a limit of 2 and three existing entries, the first
    // two are shown.
    for (const QString& d : directoryHistory) {
        if (shown.size() >= max)
            break;
        if (QFileInfo(d).isDir())
            shown << d;
    }
    // Added on top of the limit, so these two places can be reached even with an empty history.
    for (auto place : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation}) {
        const QString d = WithSlash(QStandardPaths::writableLocation(place));
        if (!d.isEmpty() && !shown.contains(d))
            shown << d;
    }
    setHistory(shown);
}

// Moves a known directory to the front instead of listing it twice, then trims from the old end.
// With a limit of 3, adding "/c" to /a/, /b/, /c/ gives /c/, /a/, /b/. A limit of zero or less
// empties the list.
void FileDialogEx::AddToRecentDirs(const QString& directory)
{
    const QString d = WithSlash(directory);
    if (d.isEmpty())
        return;
    directoryHistory.removeAll(d);
    directoryHistory.prepend(d);
    const int max = qMax(0, AppearanceSettings::GetNumberRecentDirs());
    while (directoryHistory.size() > max)
        directoryHistory.removeLast();
}

// Puts the directory at the old end, which is also where the list is trimmed: with the limit
// already reached, a new directory does not stay.
void FileDialogEx::AppendToRecentDirs(const QString& directory)
{
    const QString d = WithSlash(directory);
    if (d.isEmpty())
        return;
    directoryHistory.removeAll(d);
    directoryHistory.append(d);
    const int max = qMax(0, AppearanceSettings::GetNumberRecentDirs());
    while (directoryHistory.size() > max)
        directoryHistory.removeLast();
}

void FileDialogEx::AddToRecentFiles(const QString& file)
{
    recentMenu->AddEntry(file);
}

void FileDialogEx::RecentFileActivated(const QString& file)
{
    // The directory is changed first because selectFile gets the bare name, which is taken
    // relative to the directory then shown.
    const QFileInfo info(file);
    if (info.dir().exists())
        setDirectory(info.path());
    selectFile(info.fileName());
}

void FileDialogEx::SetOkButtonText(const QString& text)
{
    if (text.isEmpty())
        return;
    okButtonText = text;
    setLabelText(QFileDialog::Accept, text);
}

// Filters starting with "Directories" switch the dialog to choosing directories; any other filter
// brings back the mode it had before. That mode is noted on the first call, so the dialog's own
// mode must be set before a filter is announced.
void FileDialogEx::SlotFilterSelected(const QString& filter)
{
    auto* combo = findChild<QComboBox*>("fileTypeCombo");
    if (!combo)
        return;
    if (savedMode < 0)
        savedMode = fileMode();
    // Copied once, before the first switch to directory mode, as the filter box is refilled from
    // this copy afterwards.
    if (filterList.isEmpty())
        for (int i = 0; i < combo->count(); ++i)
            filterList << combo->itemText(i);
    if (filter.startsWith("Directories")) {
        if (fileMode() != QFileDialog::Directory)
            setFileMode(QFileDialog::Directory);
        // Signals are blocked so that clearing and refilling the box does not count as another
        // choice of filter. The box is enabled again so that the user can pick a file filter and
        // leave directory mode.
        const bool blocked = combo->blockSignals(true);
        combo->clear();
        combo->addItems(filterList);
        combo->setCurrentText(filter);
        combo->setEnabled(true);
        combo->blockSignals(blocked);
    } else {
        if (fileMode() != FileMode(savedMode))
            setFileMode(FileMode(savedMode));
        // The accept button may carry another label after directory mode, so the caller's text is
        // set again.
        if (!okButtonText.isEmpty())
            setLabelText(QFileDialog::Accept, okButtonText);
    }
}

void FileDialogEx::SetPresetFilter(const QString& filters, QString* selectedFilter)
{
    if (!filters.trimmed().isEmpty())
        setNameFilter(filters.trimmed());
    if (selectedFilter && !selectedFilter->isEmpty()) {
        presetFilter = *selectedFilter;
        selectNameFilter(presetFilter);
        // Emitted by hand because selectNameFilter changes the filter without this signal, which
        // Qt sends for a choice made by the user.
        emit filterSelected(presetFilter);
    }
}

void FileDialogEx::show()
{
    QFileDialog::show();
}

void FileDialogEx::setVisible(bool visible)
{
    // Reached by show() and exec() alike: the filter to start with is chosen first.
    if (visible && !isVisible() && fileMode() != QFileDialog::Directory) {
        // The caller's filter comes before the one remembered from the last accepted dialog of
        // this name.
        QString filter = presetFilter;
        if (filter.isEmpty()) {
            UserSettings::BeginGroup(objectName());
            filter = UserSettings::ReadString("/RecentFilter", "");
            UserSettings::EndGroup();
        }
        if (!filter.isEmpty()) {
            QStringList filters = nameFilters();
            // A remembered filter may not be among those given this time; it is added so that it
            // can be selected.
            if (!filters.contains(filter)) {
                filters << filter;
                setNameFilters(filters);
            }
            selectNameFilter(filter);
            emit filterSelected(filter);
        }
    }
    QFileDialog::setVisible(visible);
}

void FileDialogEx::accept()
{
    // When saving, a blank name leaves the dialog open, and the name of a directory opens that
    // directory instead of being returned.
    if (acceptMode() == QFileDialog::AcceptSave) {
        const QStringList files = selectedFiles();
        const QString file = files.isEmpty() ? QString() : files.first().trimmed();
        if (file.isEmpty())
            return;
        if (QFileInfo(file).isDir()) {
            setDirectory(file);
            return;
        }
        // The question whether to overwrite an existing file is the dialog's own.
    }
    const QString directory = this->directory().absolutePath().trimmed();
    AddToRecentDirs(directory);
    // Written outside the dialog's group, which makes it common to all dialogs. The filter below
    // goes inside the group, under the same name and key that setVisible reads.
    if (!directory.isEmpty())
        UserSettings::WriteString("/RecentDirectory", directory);
    if (fileMode() != QFileDialog::Directory)
        for (const QString& f : selectedFiles())
            AddToRecentFiles(f);
    UserSettings::BeginGroup(objectName());
    UserSettings::WriteString("/RecentFilter", selectedNameFilter());
    UserSettings::EndGroup();
    QFileDialog::accept();
}

// The filter argument works both ways: its text is preselected, and on success it receives the
// filter in use. After a cancel it is unchanged and the result is a null string.
QString FileDialogEx::GetOpenFileName(const QString& startPath, const QString& filters,
                                      QWidget* parent, const QString& caption,
                                      QString* selectedFilter, const char* name,
                                      const QString& historyKey, const QString& recentKey)
{
    FileDialogEx dialog(caption.isEmpty() ? QString("Open file") : caption, startPath, parent,
                        name, historyKey, recentKey, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.SetPresetFilter(filters, selectedFilter);
    if (ExecModalDialog(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().first().trimmed();
}

// Takes the filters before the start path, unlike GetOpenFileName. Both are strings, so the
// compiler does not notice when they are swapped.
QStringList FileDialogEx::GetOpenFileNames(const QString& filters, const QString& startPath,
                                           QWidget* parent, const QString& caption,
                                           QString* selectedFilter, const char* name,
                                           const QString& historyKey, const QString& recentKey)
{
    FileDialogEx dialog(caption.isEmpty() ? QString("Open Files") : caption, startPath, parent,
                        name, historyKey, recentKey, true);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.SetPresetFilter(filters, selectedFilter);
    if (ExecModalDialog(&dialog) != QDialog::Accepted)
        return QStringList();
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    QStringList files;
    for (const QString& f : dialog.selectedFiles())
        files << f.trimmed();
    return files;
}

// Has no key for recent files, so the list belongs to the dialog's name, or to its caption when no
// name is given.
QString FileDialogEx::GetSaveFileName(const QString& startPath, const QString& filters,
                                      QWidget* parent, const QString& caption,
                                      QString* selectedFilter, const char* name,
                                      const QString& historyKey)
{
    FileDialogEx dialog(caption.isEmpty() ? QString("Save as") : caption, startPath, parent, name,
                        historyKey, QString(), true);
    // Save mode is also what turns on the checks for blank names and directories in accept().
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.SetPresetFilter(filters, selectedFilter);
    if (ExecModalDialog(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().first().trimmed();
}

QString FileDialogEx::BrowseForDirectory(const QString& caption, const QString& startDirectory,
                                         QWidget* parent, const QString& historyKey,
                                         const char* name, bool directoryOnly)
{
    FileDialogEx dialog(caption.isEmpty() ? QString("Browse for Directory") : caption,
                        startDirectory, parent, name, historyKey, QString(), true);
    // In this mode setVisible applies no remembered filter and accept() adds nothing to the recent
    // files.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, directoryOnly);
    if (ExecModalDialog(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first().trimmed();
}
