// The application object, modal dialogs and the splash screen on the offscreen platform.
#include "GUI/utils/application_ext.h"
#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/splash_screen_wrapper.h"
#include "GUI/utils/user_settings.h"
#include "GUI/utils/xpm_image.h"
#include "debugger_test_support.h"

#include <QDialog>
#include <QMainWindow>
#include <QSplashScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using debugger_test::ScratchDir;

// Each test gets a fresh application object on the offscreen platform, with the configuration home
// moved to a scratch directory so that the user's own settings stay out of it. Timers queued
// before a modal run fire inside its nested event loop; that is how a single-threaded test looks
// at a running dialog and ends it. The splash test is about lifetimes instead: wrapper, splash and
// window go in different orders, and the current wrapper has to follow.
class ApplicationExtTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Both variables must be set before the application is constructed, because Qt chooses its
        // platform plugin there.
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app.reset(new ApplicationExt(argc, argv, true));
    }
    void TearDown() override
    {
        // The settings go while the application still exists; tests that never created them pass
        // through here too.
        UserSettings::Destroy();
        app.reset();
    }

    ScratchDir config;
    // Qt needs argc and argv for as long as the application object lives, so they are members
    // declared before app.
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<ApplicationExt> app;
};

TEST_F(ApplicationExtTest, ModalDialogLiftsAndRestoresOverrideCursors)
{
    QApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
    // Two cursors are stacked, busy above cross, so that a restore in the wrong order would show.
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    QDialog dialog;
    // A marker that is never dereferenced: it tells a timer that did not run from one that found
    // no override cursor.
    const QCursor* during = reinterpret_cast<const QCursor*>(1);
    QTimer::singleShot(0, [&] {
        during = QApplication::overrideCursor();
        dialog.accept();
    });
    EXPECT_EQ(ExecModalDialog(&dialog), QDialog::Accepted);
    EXPECT_EQ(during, nullptr);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    QApplication::restoreOverrideCursor();
    // With the busy cursor popped the cross appears, so the whole stack came back and not just its
    // top.
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(ExecModalDialog(nullptr), 0);
}

TEST_F(ApplicationExtTest, CloseModalDialogsRejectsTheRunningDialog)
{
    QMainWindow parent;
    QDialog dialog(&parent);
    QTimer::singleShot(0, app.get(), SLOT(EmitCloseModalDialogs()));
    EXPECT_EQ(ExecModalDialog(&dialog), QDialog::Rejected);
    EXPECT_TRUE(parent.isVisible()); // a hidden parent is shown first
    // The connection is gone after the run.
    dialog.show();
    app->EmitCloseModalDialogs();
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ApplicationExtTest, RefusedModalDialogsAreRejectedUnshownUntilAllowedAgain)
{
    struct Counted : QDialog
    {
        explicit Counted(QWidget* parent) : QDialog(parent) {}
        int rejects = 0;
        // Counts the virtual call, so a refusal that merely returned Rejected without going
        // through the dialog would be noticed.
        void reject() override
        {
            ++rejects;
            QDialog::reject();
        }
    };
    QMainWindow parent;
    Counted dialog(&parent);
    bool shown = false;
    QTimer watch; // would see the dialog up, and end it so that a failure does not hang
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (dialog.isVisible()) {
            shown = true;
            dialog.accept();
        }
    });
    // A zero interval fires on each pass of the event loop, so the watch need not know when the
    // dialog opens.
    watch.start(0);
    SetModalDialogsRefused(true);
    EXPECT_EQ(ExecModalDialog(&dialog), QDialog::Rejected);
    EXPECT_EQ(dialog.rejects, 1); // the dialog's own cancel ran
    EXPECT_FALSE(shown);
    // A refused run leaves the hidden parent hidden, unlike a real run, which shows it first.
    EXPECT_FALSE(parent.isVisible());
    SetModalDialogsRefused(false);
    EXPECT_EQ(ExecModalDialog(&dialog), QDialog::Accepted);
    EXPECT_TRUE(shown);
    // Still 1 from the refused run: accepting does not pass through reject.
    EXPECT_EQ(dialog.rejects, 1);
}

TEST_F(ApplicationExtTest, SplashFollowsTheSettingAndTheWindow)
{
    UserSettings::Create("Vistrel", true);
    XpmImage picture(8, 8, {{'a', "#ff0000"}}, [](int, int) { return 'a'; });
    {
        // Written before the appearance settings are created, so that they start with the splash
        // switched off.
        UserSettings::WriteBool("Appearance/ShowSplashScreen", false);
        AppearanceSettings::Create(true, true);
        SplashScreenWrapper off(picture.Data(), 0);
        EXPECT_EQ(off.Splash(), nullptr);
        off.finish(nullptr, 10); // does nothing
    }
    AppearanceSettings::SetShowSplashScreen(true);
    // Not deleted in this test: making the second wrapper below deletes it, so this pointer must
    // not be used after that.
    auto* wrapper = new SplashScreenWrapper(picture.Data(), SplashScreenWrapper::kDestructiveClose);
    ASSERT_NE(wrapper->Splash(), nullptr);
    wrapper->show();
    EXPECT_TRUE(wrapper->Splash()->isVisible());
    auto* window = new QMainWindow;
    wrapper->finish(window);
    EXPECT_TRUE(wrapper->Splash()->isVisible()); // until the window shows
    window->show();
    QCoreApplication::processEvents();
    // Objects given to deleteLater are not removed by a plain processEvents call at this level, so
    // their delete events are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(wrapper->Splash(), nullptr); // closed and, destructive, deleted

    auto* second = new SplashScreenWrapper(picture.Data(), 0);
    EXPECT_EQ(SplashScreenWrapper::Current(), second);
    auto* other = new QMainWindow;
    second->finish(other);
    delete other; // the window goes first: the splash goes at once
    EXPECT_EQ(second->Splash(), nullptr);
    // A wrapper outlives its splash; deleting it also clears the current one.
    delete second;
    EXPECT_EQ(SplashScreenWrapper::Current(), nullptr);
    delete window; // the first wrapper went when the second was made
}

} // namespace
