// The file dialog's memory: where dialogs start, the directory history, the recent files, the
// filter that turns it into a directory chooser, and a save into a directory.
#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/file_dialog_ex.h"
#include "GUI/utils/user_settings.h"
#include "debugger_test_support.h"

#include <QDir>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Each test builds dialogs on the stack, drives them through calls instead of user input, and
// checks their state or the lists stored in the user settings. The settings and the last accepted
// directory outlive a single dialog, so the order in which dialogs are built and accepted decides
// what later ones show.
class FileDialogExTest : public testing::Test
{
protected:
    FileDialogExTest()
    {
        // Set before the settings are created, so a lookup of the config folder finds the scratch
        // directory. The 1 overwrites a value already in the environment.
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        UserSettings::Create("Vistrel", true);
        AppearanceSettings::Create(false, true);
        // This state is static and outlives a fixture, so it is set again for each test.
        FileDialogEx::UseCurrentDirectoryOnce(true);
    }
    ~FileDialogExTest() override { UserSettings::Destroy(); }

    // Returns the path without a trailing slash, while the history stores one, hence the "/" added
    // in the expectations. Repeated calls with one name are harmless.
    QString Dir(const char* name) const
    {
        const QString d = QString::fromStdString(work.Path()) + "/" + name;
        QDir().mkpath(d);
        return QDir(d).absolutePath();
    }

    // Members are built in this order before the constructor body runs, so the scratch path and
    // the application exist when the settings are created.
    ScratchDir config;
    ScratchDir work;
    TestApplication app{true};
};

TEST_F(FileDialogExTest, FirstDialogStartsHereLaterOnesWhereTheLastWasAccepted)
{
    const QString models = Dir("models");
    const QString file = QString::fromStdString(work.File("models/a.elf", "x"));
    {
        FileDialogEx first("Open", QString(), nullptr, "OpenModel");
        EXPECT_EQ(first.directory().absolutePath(), QDir::currentPath());
        first.setFileMode(QFileDialog::ExistingFile);
        first.setDirectory(models);
        first.selectFile(file);
        first.accept();
        EXPECT_EQ(first.result(), QDialog::Accepted);
    }
    FileDialogEx later("Open", QString(), nullptr, "OpenModel");
    EXPECT_EQ(later.directory().absolutePath(), models);
    // The accepted file is in the dialog's recent list, and the button shows now.
    QStringList recent;
    UserSettings::ReadStringList("OpenModel/RecentFiles", recent, false);
    EXPECT_EQ(recent, QStringList{QDir::cleanPath(file)});
    EXPECT_FALSE(later.RecentFilesButton()->isHidden());

    // A start path naming a file starts in its directory; one whose directory is missing starts
    // where the last dialog was accepted.
    FileDialogEx named("Open", Dir("y") + "/b.elf", nullptr, "Other");
    // Only the folder has to exist: b.elf is never created.
    EXPECT_EQ(named.directory().absolutePath(), Dir("y"));
    FileDialogEx missing("Open", Dir("x") + "/nothing/here.elf", nullptr, "Other");
    // No dialog named "Other" was accepted, so this directory comes from memory shared between
    // dialog names.
    EXPECT_EQ(missing.directory().absolutePath(), models);
}

TEST_F(FileDialogExTest, DirectoryHistoryIsBoundedAndStored)
{
    // With a limit of 3, start, one and two fill the history exactly.
    AppearanceSettings::SetNumberRecentDirs(3);
    QStringList kept;
    {
        FileDialogEx dialog("Open", Dir("start"), nullptr, "Hist", "/Models");
        EXPECT_EQ(dialog.DirectoryHistory().first(), Dir("start") + "/");
        dialog.AddToRecentDirs(Dir("one"));
        dialog.AddToRecentDirs(Dir("two") + "/");
        EXPECT_EQ(dialog.DirectoryHistory(),
                  (QStringList{Dir("two") + "/", Dir("one") + "/", Dir("start") + "/"}));
        const QStringList full = dialog.DirectoryHistory();
        dialog.AppendToRecentDirs(Dir("three")); // on a full history: dropped again
        EXPECT_EQ(dialog.DirectoryHistory(), full);
        // The order goes from two, one, start to one, two, start.
        dialog.AddToRecentDirs(Dir("one")); // moves to the front, no duplicate
        EXPECT_EQ(dialog.DirectoryHistory().first(), Dir("one") + "/");
        EXPECT_EQ(dialog.DirectoryHistory().size(), 3);
        kept = dialog.DirectoryHistory();
    }
    QStringList stored;
    // Read after the dialog is destroyed; the key ends in the "/Models" passed to its constructor.
    UserSettings::ReadStringList("/DirectoryHistory/Models", stored, false);
    EXPECT_EQ(stored, kept);
}

TEST_F(FileDialogExTest, SavingOntoADirectoryEntersIt)
{
    const QString sub = Dir("sub");
    FileDialogEx dialog("Save", Dir("base"), nullptr, "SaveLayout");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(sub);
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.directory().absolutePath(), sub);
}

TEST_F(FileDialogExTest, DirectoriesFilterTurnsItIntoADirectoryChooserAndBack)
{
    FileDialogEx dialog("Open", Dir("f"), nullptr, "Filters");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"Programs (*.elf)", "Directories"});
    dialog.SetOkButtonText("&Load");
    // Emitting the signal stands in for the user picking the filter.
    emit dialog.filterSelected("Directories");
    EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
    emit dialog.filterSelected("Programs (*.elf)");
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    // The custom label has to survive the round trip through directory mode.
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "&Load");
}

} // namespace
