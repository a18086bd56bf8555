// Documents looked up in the installation's doc folders and opened through the desktop's
// opener or a viewer program; real files, and scripts on PATH standing in for the programs.
#include "GUI/utils/launch_application.h"
#include "GUI/utils/user_settings.h"
#include "debugger_test_support.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Lays out a small installation in a scratch folder: app with its docs subfolder, doc beside it,
// and bin for the recorder scripts. Tests ask for a document under app and expect it from app/docs
// or app/../doc. The environment belongs to the whole process, so what one test sets in it can
// reach the next.
class DocumentationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", (config.Path()).c_str(), 1);
        unsetenv("DISPLAY");
        // A home folder inherited from the shell could add places to search and change which
        // document is found; the lookup test sets ORIEL_HOME itself.
        for (const char* v : {"VESKAR_HOME", "ORIEL_HOME", "ZUVUV_HOME"})
            unsetenv(v);
        // Saved before Recorder changes it. A std::string must not be built from a null pointer,
        // hence the fallback for an unset PATH.
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        mkdir((root.Path() + "/bin").c_str(), 0755);
        mkdir((root.Path() + "/app").c_str(), 0755);
        mkdir((root.Path() + "/doc").c_str(), 0755);
        mkdir((root.Path() + "/app/docs").c_str(), 0755);
    }
    void TearDown() override
    {
        setenv("PATH", oldPath.c_str(), 1);
        UserSettings::Destroy();
    }
    // A program on PATH (or at a path) that writes its arguments, one a line, to a file.
    std::string Recorder(const std::string& name)
    {
        const std::string out = root.Path() + "/" + name + ".args";
        // The script writes to a .tmp file and renames it when done, so the output appears under
        // its final name only when complete and WaitFor cannot read half of it. One line per
        // argument shows how the command was split: "user guide.pdf" passed whole gives one line,
        // split at the blank it gives two.
        const std::string file = root.File("bin/" + name, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out +
                                                              ".tmp' && mv '" + out + ".tmp' '" + out + "'\n");
        chmod(file.c_str(), 0755);
        // The bin folder comes first so that the script hides an installed program of the same
        // name. Building on oldPath keeps a second call from adding the folder twice.
        setenv("PATH", (root.Path() + "/bin:" + oldPath).c_str(), 1);
        return out;
    }
    // The recorder runs as a separate process, so its output is polled for. The first file found
    // is returned at once, which means a recorder serves for one launch per test; a second launch
    // could be answered with the first one's arguments.
    static std::string WaitFor(const std::string& file)
    {
        // Stays as the result when the time runs out, so the comparison fails with a readable
        // text.
        std::string text = "(nothing)";
        kt_test::WaitUntil(
            [&] {
                std::ifstream in(file);
                if (!in)
                    return false;
                std::stringstream s;
                s << in.rdbuf();
                text = s.str();
                return true;
            },
            [] { QThread::msleep(20); });
        return text;
    }

    ScratchDir config, root;
    std::string oldPath;
};

TEST_F(DocumentationTest, DocumentsAreFoundInTheDocFoldersAroundTheirName)
{
    TestApplication app(false);
    root.File("doc/Manual_A.pdf", "a");
    root.File("doc/manual_b.pdf", "b");
    root.File("doc/notes.txt", "n");
    root.File("app/docs/help.html", "h");
    const std::string app_ = root.Path() + "/app";
    struct Case {
        std::string name;
        bool found;
        std::string result;
        bool isUrl;
        std::string extension;
    } cases[] = {
        // The last match of a pattern in name order, ignoring case.
        {app_ + "/MANUAL_*.pdf", true, root.Path() + "/app/../doc/manual_b.pdf", false, "pdf"},
        {app_ + "/help.html#intro", true, "file://" + app_ + "/docs/help.html#intro", true, "html"},
        {app_ + "/help.html", true, app_ + "/docs/help.html", false, "html"},
        {app_ + "/notes.txt#x", true, root.Path() + "/app/../doc/notes.txt", false, "txt"},
        {"http://example.invalid/x.pdf", true, "http://example.invalid/x.pdf", true, "html"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, because the lookup overwrites it.
        QString name = QString::fromStdString(c.name);
        bool isUrl = false;
        QString extension;
        EXPECT_EQ(FindDocumentation(name, isUrl, extension), c.found) << c.name;
        EXPECT_EQ(name.toStdString(), c.result) << c.name;
        EXPECT_EQ(isUrl, c.isUrl) << c.name;
        EXPECT_EQ(extension.toStdString(), c.extension) << c.name;
    }
    // An installation folder named by the environment.
    setenv("ORIEL_HOME", root.Path().c_str(), 1);
    // A bare name has no folder to search around, so the match must come from the doc folder under
    // ORIEL_HOME, and the path has no ".." in it.
    QString name = "notes.txt";
    bool isUrl = false;
    QString extension;
    ASSERT_TRUE(FindDocumentation(name, isUrl, extension));
    EXPECT_EQ(name.toStdString(), root.Path() + "/doc/notes.txt");
    unsetenv("ORIEL_HOME");
    // Not found: the folders that were searched, one a line.
    name = QString::fromStdString(app_ + "/absent.pdf");
    EXPECT_FALSE(FindDocumentation(name, isUrl, extension));
    // Each check looks for one line anywhere in the list, so the order of the folders and further
    // entries are left open.
    EXPECT_NE(name.toStdString().find(app_ + "/absent.pdf\n"), std::string::npos) << name.toStdString();
    EXPECT_NE(name.toStdString().find(app_ + "/../doc/absent.pdf\n"), std::string::npos) << name.toStdString();
    EXPECT_NE(name.toStdString().find(app_ + "/docs/absent.pdf\n"), std::string::npos) << name.toStdString();
}

TEST_F(DocumentationTest, DocumentsOpenThroughTheAssociationOrTheViewer)
{
    TestApplication app(true);
    ASSERT_TRUE(UserSettings::Create("Vistrel", true));
    root.File("doc/guide.pdf", "g");
    const std::string opened = Recorder("xdg-open");
    QString error;
    const QString guide = QString::fromStdString(root.Path() + "/app/guide.pdf");
    // The guide is asked for under app but lies in doc, so the opener must be given the path that
    // was found, not the one requested.
    ASSERT_TRUE(OpenDocument(QStringList{"", guide}, error)) << error.toStdString();
    EXPECT_EQ(WaitFor(opened), root.Path() + "/app/../doc/guide.pdf\n");

    // Associations off: a PDF goes to the PDF viewer, with the path as its one argument, blanks
    // and all; the program's environment references are expanded.
    SetUseSystemFileAssociations(false);
    const std::string viewed = Recorder("my viewer");
    setenv("KT_VIEWER_DIR", (root.Path() + "/bin").c_str(), 1);
    SetViewerForFileType("pdf", "${KT_VIEWER_DIR}/my viewer");
    // The setting keeps the reference as written; it is expanded only for the launch, so a later
    // change of the variable takes effect.
    EXPECT_EQ(ViewerForFileType("pdf", false), "${KT_VIEWER_DIR}/my viewer");
    root.File("doc/user guide.pdf", "g");
    const QString spaced = QString::fromStdString(root.Path() + "/app/user guide.pdf");
    ASSERT_TRUE(OpenDocument(QStringList{spaced}, error)) << error.toStdString();
    EXPECT_EQ(WaitFor(viewed), root.Path() + "/app/../doc/user guide.pdf\n");
    // Other types still go to the association.
    EXPECT_EQ(ViewerForFileType("odt", true), "");
    // A viewer that is not there.
    SetViewerForFileType("x.pdf", "/nonexistent/viewer");
    EXPECT_FALSE(OpenDocument(QStringList{guide}, error));
    EXPECT_EQ(error.toStdString(), "Execution failed: '/nonexistent/viewer " + root.Path() + "/app/../doc/guide.pdf'");

    // Returns true and still sets error, so a text in error does not by itself mean failure.
    EXPECT_TRUE(OpenDocument(QStringList{"", ""}, error));
    EXPECT_EQ(error, "file name is empty");
    EXPECT_FALSE(OpenDocument(QStringList{QString::fromStdString(root.Path() + "/app/none.pdf")}, error));
    // Searching backwards from position 0 can match only at the start: the message must begin with
    // this text, and whatever folders follow are not checked.
    EXPECT_EQ(error.toStdString().rfind("file not found - tried:\n" + root.Path() + "/app/none.pdf\n", 0), 0u)
        << error.toStdString();
}

TEST_F(DocumentationTest, ViewerSettingsKeepOnlyWhatDiffersFromTheDefault)
{
    TestApplication app(true);
    ASSERT_TRUE(UserSettings::Create("Vistrel", true));
    EXPECT_TRUE(UseSystemFileAssociations());
    EXPECT_EQ(ViewerForFileType("html", false), "firefox.exe");
    EXPECT_EQ(ViewerForFileType("page.html", false), "firefox.exe");
    EXPECT_EQ(ViewerForFileType("readme.txt", false), "notepad.exe");
    EXPECT_EQ(ViewerForFileType("pdf", true), ""); // the association opens it
    EXPECT_EQ(ViewerForFileType("doc", false), "");
    SetViewerForFileType("pdf", "notepad.exe");
    EXPECT_EQ(UserSettings::ReadString("/ExternalFileViewer/PdfViewer", ""), "notepad.exe");
    SetViewerForFileType("htm", "links");
    // The types htm and html share this one setting.
    EXPECT_EQ(UserSettings::ReadString("/ExternalFileViewer/HTMLBrowser", ""), "links");
    SetViewerForFileType("htm", "firefox.exe");
    // Setting the default again removes the entry: the fallback "(none)" comes back, where a
    // stored default would read "firefox.exe".
    EXPECT_EQ(UserSettings::ReadString("/ExternalFileViewer/HTMLBrowser", "(none)"), "(none)");
    SetViewerForFileType("odt", "x");
    QString error;
    // The program runs detached, yet a failure to start it must still reach the caller, with the
    // system's own error text.
    EXPECT_FALSE(SpawnDetached("/nonexistent/program", QStringList{"program"}, QString(), &error));
    EXPECT_EQ(error, "No such file or directory");
}

} // namespace
