// The report viewer over real files: names against the base directory, the file-name history,
// the error page, text kinds shown as text, history actions, reported links and the delayed
// reload that coalesces triggers.
#include "GUI/utils/html_viewer.h"
#include "debugger_test_support.h"
#include "tests/tools/program_bound.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Loads small pages from a scratch directory into a real viewer and checks the browser text, the
// file-name box and the actions afterwards. The fixture supplies the directory, the application
// object that widgets need, and helpers to read the box and to let time pass. Loading and link
// clicks are checked at once, while the delayed reload needs a running event loop. Most tests set
// the base directory first, because the short names they load are resolved against it.
class HTMLViewerTest : public testing::Test
{
protected:
    static QStringList Items(const QComboBox* combo)
    {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i)
            list << combo->itemText(i);
        return list;
    }

    // Runs the event loop instead of sleeping, since timers fire only while events are processed.
    // It returns after at least ms milliseconds.
    static void Wait(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    ScratchDir dir;
    // Built before the test body, so a viewer local to a test is created after the application and
    // destroyed before it, as Qt requires.
    TestApplication app{true};
};

TEST_F(HTMLViewerTest, NamesResolveAgainstTheBaseAndMissingFilesShowTheErrorPage)
{
    dir.File("main.html", "<html><body><p>Profile <b>main</b></p><a href=\"sub.html\">sub</a></body></html>");
    dir.File("sub.html", "<html><body>Sub page</body></html>");
    dir.File("notes.txt", "<b>not bold</b> & kept");
    const QString base = QString::fromStdString(dir.Path());
    HTMLViewer viewer(nullptr, "HTMLViewer");
    const QString elsewhere = QDir::currentPath();
    // If both directories were the same, a name resolved against the working directory would pass
    // unnoticed.
    ASSERT_NE(QDir(elsewhere).canonicalPath(), QDir(base).canonicalPath());
    viewer.SetBaseDir(dir.Path().c_str());
    viewer.SetHome("main.html");
    viewer.Home();
    EXPECT_EQ(viewer.browser->toPlainText().trimmed(), "Profile main\nsub");
    EXPECT_EQ(viewer.fileNameCombo->currentText(), base + "/main.html");

    viewer.LoadFile("notes.txt");
    EXPECT_EQ(viewer.browser->toPlainText().trimmed(), "<b>not bold</b> & kept") << "text shown as it is";

    viewer.LoadFile("missing.html");
    EXPECT_EQ(viewer.browser->toPlainText(), "Error: File does not exist.");
    // A name that could not be loaded still enters the box, at the front like the others.
    EXPECT_EQ(viewer.fileNameCombo->currentText(), base + "/missing.html");
    EXPECT_EQ(Items(viewer.fileNameCombo),
              (QStringList{base + "/missing.html", base + "/notes.txt", base + "/main.html"}));
}

TEST_F(HTMLViewerTest, HistoryKeepsTheNewNameAndSixteenOldOnes)
{
    HTMLViewer viewer;
    QStringList old;
    for (int i = 0; i < 20; ++i)
        old << QString("/r/old%1.html").arg(i);
    // Filled directly, past the viewer's own limit, so that the next load has something to cut.
    // The /r files need not exist, as missing names are recorded too.
    viewer.fileNameCombo->addItems(old);
    viewer.LoadFile("/r/new.html");
    QStringList expected{"/r/new.html"};
    // One new name and old0 to old15 make 17 entries.
    expected << old.mid(0, 16);
    EXPECT_EQ(Items(viewer.fileNameCombo), expected);
    // An old name comes to the front; it counts among the 16 it is taken from.
    viewer.LoadFile("/r/old3.html");
    expected = QStringList{"/r/old3.html", "/r/new.html"};
    // The first 16 entries were new and old0 to old14. Taking old3 out leaves 15 behind the front
    // one, 16 in all, so old15 drops out.
    for (int i = 0; i < 15; ++i)
        if (i != 3)
            expected << old[i];
    EXPECT_EQ(Items(viewer.fileNameCombo), expected);
}

TEST_F(HTMLViewerTest, HistoryActionsFollowTheBrowser)
{
    dir.File("a.html", "<html><body><a href=\"b.html\">to b</a></body></html>");
    dir.File("b.html", "<html><body>page b</body></html>");
    dir.File("code.c", "int x;\n");
    dir.File("c.html", "<html><body><a href=\"code.c#12\">line</a></body></html>");
    HTMLViewer viewer;
    // Links to files with this extension are reported by the signal instead of being opened.
    viewer.registeredExtensions << "c";
    QSignalSpy reported(&viewer, SIGNAL(RegisteredLinkClicked(const char*, int)));
    viewer.SetBaseDir(dir.Path().c_str());
    viewer.LoadFile("a.html");
    EXPECT_FALSE(viewer.actionBackward->isEnabled());
    EXPECT_FALSE(viewer.actionForward->isEnabled());
    // Emitted by hand in place of a mouse click; the relative name must still find the page in the
    // scratch directory.
    emit viewer.browser->anchorClicked(QUrl("b.html"));
    EXPECT_EQ(viewer.browser->toPlainText().trimmed(), "page b");
    EXPECT_TRUE(viewer.actionBackward->isEnabled());
    viewer.Backward();
    EXPECT_EQ(viewer.browser->toPlainText().trimmed(), "to b");
    EXPECT_TRUE(viewer.actionForward->isEnabled());
    // Going back must update the name box as well as the page.
    EXPECT_EQ(viewer.fileNameCombo->currentText(), QString::fromStdString(dir.Path()) + "/a.html");
    viewer.Forward();
    EXPECT_EQ(viewer.browser->toPlainText().trimmed(), "page b");

    viewer.LoadFile("c.html");
    emit viewer.browser->anchorClicked(QUrl("code.c#12"));
    ASSERT_EQ(reported.count(), 1);
    // The second signal argument is the number after '#', 12 for "code.c#12".
    EXPECT_EQ(reported[0][1].toInt(), 12);
    EXPECT_EQ(viewer.browser->toPlainText().trimmed(), "line") << "a reported link is not followed";

    // Close and help have no button but their keys.
    EXPECT_TRUE(viewer.actions().contains(viewer.actionClose));
    EXPECT_TRUE(viewer.actions().contains(viewer.actionHelp));
    EXPECT_EQ(viewer.actionHelp->shortcut(), QKeySequence("F1"));
    QSignalSpy help(&viewer, SIGNAL(HelpRequested(const char*)));
    viewer.actionHelp->trigger();
    EXPECT_EQ(help.count(), 1);
}

TEST_F(HTMLViewerTest, ThreeTriggersGiveOneReloadAndAHiddenViewerNone)
{
    std::string body = "<html><body>";
    // Enough rows to give the scroll bar the range of more than 100 that is asserted below.
    for (int i = 0; i < 300; ++i)
        body += "<p>row " + std::to_string(i) + "</p>";
    body += "</body></html>";
    dir.File("long.html", body);
    HTMLViewer viewer;
    QSignalSpy reloads(&viewer, SIGNAL(AboutToReload()));
    viewer.SetBaseDir(dir.Path().c_str());
    viewer.LoadFile("long.html");

    viewer.TriggerReload();
    Wait(700);
    EXPECT_EQ(reloads.count(), 0) << "hidden";

    viewer.show();
    // Lets the shown window be laid out before the scroll range is read.
    QApplication::processEvents();
    QScrollBar* bar = viewer.browser->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    bar->setValue(bar->maximum() / 2);
    const int position = bar->value();
    // The report changes on disk before the reload.
    dir.File("long.html", body + "<p>appended</p>");
    // Each trigger starts the delay again; the toolkit has its turn between them, however long
    // the machine takes, and the last one's delay is the one that counts.
    QElapsedTimer sinceLast;
    for (int i = 0; i < 3; ++i) {
        viewer.TriggerReload();
        // Started just after the trigger, so it can read slightly less than the reload's real
        // delay; the bound below leaves room for that.
        sinceLast.start();
        QApplication::processEvents();
    }
    EXPECT_EQ(reloads.count(), 0) << "still within the delay";
    ASSERT_TRUE(reloads.wait(kt_test::ProgramBoundLeftMs()));
    EXPECT_GE(sinceLast.elapsed(), 450) << "reloaded before the delay after the last trigger";
    // wait() returns at the first reload. This extra time lets a second one show up if the three
    // triggers were not merged.
    Wait(800);
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_TRUE(viewer.browser->toPlainText().endsWith("appended"));
    // The reloaded page is longer, yet the reader's place must stay.
    EXPECT_EQ(bar->value(), position);

    viewer.TriggerReload();
    viewer.LoadFile("long.html");
    Wait(700);
    EXPECT_EQ(reloads.count(), 1) << "navigation stops a pending reload";
}

}  // namespace
