// The system information dialog: the text as given, never wrapped or interpreted, copied whole
// to the clipboard with no selection left, and Return in the text closing it as OK does.
#include "GUI/utils/about_system_dialog.h"
#include "GUI/utils/font_settings.h"
#include "GUI/utils/user_settings.h"
#include "debugger_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Gives each test its own settings directory and application. Members are constructed before the
// constructor body and destroyed after the destructor body, so the settings are created and
// destroyed while both exist.
class AboutSystemDlgTest : public testing::Test
{
protected:
    AboutSystemDlgTest()
    {
        // Must come before UserSettings::Create, so that the settings are looked up in the scratch
        // directory and not in the user's own configuration.
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        UserSettings::Create("Vistrel", true);
    }
    ~AboutSystemDlgTest() override { UserSettings::Destroy(); }

    ScratchDir config;
    TestApplication app{true};
};

// Environment values may hold markup characters and long paths; they show as they are.
const QString kInfo = "Tool: Vistrel\n"
                      "Command line: vistrel --model <lib> & more\n"
                      "PATH=" + QString(600, 'p') + "\n"
                      "Model: <b>not bold</b>\n";

TEST_F(AboutSystemDlgTest, ShowsTheTextAsItIsAndCopiesItWhole)
{
    AboutSystemDlg dlg(kInfo, nullptr, "AboutSystemDlg");
    EXPECT_EQ(dlg.windowTitle(), "About System");
    // Text taken as HTML would lose its tags here and fail the comparison.
    EXPECT_EQ(dlg.infoTextEdit->toPlainText(), kInfo);
    EXPECT_TRUE(dlg.infoTextEdit->isReadOnly());
    EXPECT_EQ(dlg.infoTextEdit->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_EQ(dlg.infoTextEdit->font(), FontSettings::GetBaseFixedFont());
    dlg.show();
    // The scroll range is known only once the dialog has been laid out, so it is shown and its
    // events processed first.
    QApplication::processEvents();
    EXPECT_GT(dlg.infoTextEdit->horizontalScrollBar()->maximum(), 0) << "long lines scroll";

    // A known value beforehand, so that a button that copies nothing fails the test.
    QApplication::clipboard()->setText("before");
    dlg.buttonCopy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), kInfo);
    EXPECT_FALSE(dlg.infoTextEdit->textCursor().hasSelection());
}

TEST_F(AboutSystemDlgTest, ReturnInTheTextAndOkAccept)
{
    for (const char* how : {"return", "enter", "ok"}) {
        SCOPED_TRACE(how);
        AboutSystemDlg dlg(kInfo, nullptr, "AboutSystemDlg");
        dlg.show();
        QApplication::processEvents();
        // Converted to std::string because comparing two const char* would compare addresses.
        if (std::string(how) == "ok")
            dlg.buttonOk->click();
        else
            QTest::keyClick(dlg.infoTextEdit, std::string(how) == "return" ? Qt::Key_Return : Qt::Key_Enter);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_FALSE(dlg.isVisible());
    }
    AboutSystemDlg dlg(kInfo, nullptr, "AboutSystemDlg");
    dlg.show();
    // The key goes to the same widget as Return did, yet Escape must keep its usual meaning of
    // cancelling the dialog.
    QTest::keyClick(dlg.infoTextEdit, Qt::Key_Escape);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

}  // namespace
