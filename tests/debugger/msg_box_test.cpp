// Messages, their answers without and with the dialog, the proxy and the saved answers.
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/user_settings.h"
#include "debugger_test_support.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using debugger_test::MessageCapture;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Runs message boxes through static calls and reads back the returned answer, the text sent out by
// the message proxy and the entries stored in the user settings. The switch for dialogs, the table
// of remembered answers, the proxy and the settings are shared by the whole process, so the tests
// that need a clean state rely on the teardown to reset them. The dialog tests point the settings
// at a scratch folder, create an application and the settings, and then turn dialogs on. Each
// dialog is answered by a timer queued before the blocking call.
class MsgBoxTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // The order matters: saving the remembered answers goes through the settings, so the
        // settings are destroyed last.
        MsgBox::dialogsEnabled = false;
        MsgBox::Msg::SaveSuppressed(); // empties the table, deletes the proxy
        UserSettings::Destroy();
    }

    // Where a test points the settings: it outlives TearDown, which saves them.
    ScratchDir config;
};

// No dialog asked anyone: the published text claims no answer ("<Yes>", "<Ok>") that nobody gave.
TEST_F(MsgBoxTest, AnswersWithTheDefaultWhileDialogsAreOff)
{
    // The application and the spies are locals of the test body, so they are gone before TearDown
    // deletes the proxy.
    TestApplication app(false);
    QSignalSpy msg(MsgProxy::Instance(), SIGNAL(SignalMsg(const MsgBox::Msg&)));
    QSignalSpy text(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
    MsgBox::Msg last;
    QObject::connect(MsgProxy::Instance(), &MsgProxy::SignalMsg, [&last](const MsgBox::Msg& m) { last = m; });
    // The answers are bits: 14 offers 2, 4 and 8 together. The next number, 2, is the default and
    // comes back here because no dialog is shown; the one after it is what Escape would give.
    int answer = MsgBox::Msg::Exec(MsgBox::Msg::Question("Save session file", "Session '%s' was modified.\nDo you want to save changes?", "a"),
                                   14, 2, 8, 6, nullptr);
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(msg.count(), 1);
    ASSERT_EQ(text.count(), 1);
    EXPECT_EQ(text[0][0].toString(),
              "Question (Save session file) Session 'a' was modified.\nDo you want to save changes?");
    // The message object still carries the name of the default answer, although the published text
    // leaves it out.
    EXPECT_EQ(last.answerStr, "Yes");
    // Rich text folds the line break of the message into a space, while the plain text above keeps
    // it.
    EXPECT_EQ(last.ToRichText(),
              "<font color=darkgreen><b>Question</b></font> (Save session file) Session 'a' was modified. Do you "
              "want to save changes?");
    EXPECT_EQ(MsgBox::Msg::ExecWithButtons(MsgBox::Msg::Error("E", "%s", "x"), 1, 2, 3, nullptr, "&Continue", "&Abort"), 1);
    EXPECT_EQ(text.last()[0].toString(), "Error (E) x");
    EXPECT_EQ(MsgBox::Msg::ShowOk(MsgBox::Msg::Error("E", "%s", "y"), nullptr), 1);
    EXPECT_EQ(text.last()[0].toString(), "Error (E) y");
    EXPECT_EQ(MsgBox::TypePixmap(1), nullptr);
}

TEST_F(MsgBoxTest, TextsAndFormatting)
{
    TestApplication app(false);
    MsgBox::Msg e = MsgBox::Msg::Error("K", "%s", "a\nb");
    EXPECT_EQ(e.ToRichText(), "<font color=red><b>Error</b></font> (K) a b");
    EXPECT_EQ(MsgBox::Msg::Information("K", "t").ToText(), "Information (K) t");
    MsgBox::Msg plain = MsgBox::Msg::Information("K", "t");
    // With type 0 the text loses its leading type word and starts at the key in brackets.
    plain.type = 0;
    EXPECT_EQ(plain.ToText(), "(K) t");
    // Long enough to show that formatting does not cut the text at a small fixed buffer.
    std::string long1500(1500, 'L');
    EXPECT_EQ(MsgBox::Msg::Warning("K", "%s", long1500.c_str()).text.size(), 1500);
    // The capture has to exist before the call, since the warning is issued while the message is
    // being built.
    MessageCapture warnings;
    MsgBox::Msg::Information("", "x");
    EXPECT_TRUE(warnings.Contains("Empty message: non-empty key and format should be given"));
}

TEST_F(MsgBoxTest, ProxyImplementsProgressAndMessages)
{
    TestApplication app(false);
    MsgProxy* proxy = MsgProxy::Instance();
    // Asking for the instance has also registered it as the current proxy, so code that knows just
    // the base class reaches it.
    EXPECT_EQ(MessageProxy::Current(), proxy);
    QSignalSpy plain(proxy, SIGNAL(SignalPlainText(const QString&)));
    QSignalSpy finished(proxy, SIGNAL(SignalFinished()));
    // The listener answers through the pointer: writing false makes Progress(50) return false.
    // ProgressIncrement(1) still returns true with the same listener connected.
    QObject::connect(proxy, &MsgProxy::SignalProgress, [](int, bool* go) { *go = false; });
    MessageProxy* base = proxy;
    EXPECT_FALSE(base->Progress(50));
    EXPECT_TRUE(base->ProgressIncrement(1));
    base->PlainText("");
    base->PlainText("line");
    base->Finished("done");
    base->Started(100, "");
    // Four calls above pass a text, two of them empty, and two plain texts come out.
    EXPECT_EQ(plain.count(), 2);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(base->Error("stop?")); // default "&Continue"
    // Replacing the registration deletes the earlier proxy.
    MessageProxy::SetCurrent(new MessageProxy("x"));
    // Existing() reports the proxy without making a new one, so null here proves that the old one
    // is gone.
    EXPECT_EQ(MsgProxy::Existing(), nullptr);
    MessageProxy::SetCurrent(nullptr);
}

// With the dialog on: a ticked box remembers the answer; Escape never does; a remembered
// answer for another format is dropped and the dialog shows again.
TEST_F(MsgBoxTest, DialogAndRememberedAnswers)
{
    // Must come before the settings are created, so that they are stored in the scratch folder and
    // not in the user's own.
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    TestApplication app(true);
    UserSettings::Create("Vistrel", true);
    MsgBox::dialogsEnabled = true;
    int shown = 0;
    // Exec blocks in the dialog's own event loop, so the answer is queued first and the zero timer
    // fires once that loop runs. The tick and the button name are captured by value because this
    // lambda has returned by then; the counter is captured by reference so the test can see how
    // many dialogs opened.
    auto answerNext = [&shown](bool tick, const char* button) {
        QTimer::singleShot(0, [tick, button, &shown] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<MsgBox*>(w)) {
                    ++shown;
                    box->findChild<QCheckBox*>("suppressCheck")->setChecked(tick);
                    // A null button name stands for Escape, which is delivered as a rejection of
                    // the dialog.
                    if (button)
                        box->findChild<QPushButton*>(button)->click();
                    else
                        static_cast<QDialog*>(box)->reject();
                }
        });
    };
    MsgBox::Msg q = MsgBox::Msg::Question("Keep", "%s", "keep it?");
    QSignalSpy text(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
    answerNext(true, nullptr); // Escape with the box ticked: nothing remembered
    EXPECT_EQ(MsgBox::Msg::Exec(q, 6, 2, 4, 6, nullptr), 4);
    answerNext(true, "button3");
    // Escape and the third button both give 4, so the answer alone cannot tell them apart. The
    // count of two dialogs is what proves that the first answer was not remembered.
    EXPECT_EQ(MsgBox::Msg::Exec(q, 6, 2, 4, 6, nullptr), 4);
    EXPECT_EQ(shown, 2);
    // The user's answer is part of what the log tells, from the dialog and from the table.
    EXPECT_EQ(text.last()[0].toString(), "Question (Keep) keep it? <No>");
    // No answer is queued here: if the table failed to supply one, the dialog would open and wait
    // for input.
    EXPECT_EQ(MsgBox::Msg::Exec(q, 6, 2, 4, 6, nullptr), 4); // answered from the table
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(text.last()[0].toString(), "Question (Keep) keep it? <No>");
    answerNext(false, "button2");
    // Same key but another format string, so the stored 4 does not apply and the second button's 2
    // is returned. The box is unticked, so nothing is stored in its place.
    EXPECT_EQ(MsgBox::Msg::Exec(MsgBox::Msg::Question("Keep", "other %s", "format"), 6, 2, 4, 6, nullptr), 2);
    EXPECT_EQ(shown, 3);
    ASSERT_NE(MsgBox::TypePixmap(4), nullptr);
    EXPECT_EQ(MsgBox::TypePixmap(4)->width(), 16);

    // Saving: an earlier run's entries are replaced by this run's.
    MsgBox::Msg a = MsgBox::Msg::Information("A", "%s", "a");
    answerNext(true, "button1");
    MsgBox::Msg::ShowOk(a, nullptr);
    // Also deletes the proxy, so the text spy receives nothing after this point.
    MsgBox::Msg::SaveSuppressed();
    UserSettings::BeginGroup("/SuppressedMessages");
    // The count of 1 covers "A" alone, which confirms that the "Keep" entry was dropped earlier.
    // The fallback of -1 tells a missing count from a stored zero.
    EXPECT_EQ(UserSettings::ReadInt("/Count", -1), 1);
    EXPECT_EQ(UserSettings::ReadString("/Msg0/key", nullptr), "A");
    EXPECT_EQ(UserSettings::ReadString("/Msg0/answerStr", nullptr), "Ok");
    UserSettings::EndGroup();
    // The first save emptied the table, so this one writes a count of 0 and removes the entry just
    // stored.
    MsgBox::Msg::SaveSuppressed();
    UserSettings::BeginGroup("/SuppressedMessages");
    EXPECT_EQ(UserSettings::ReadInt("/Count", -1), 0);
    EXPECT_EQ(UserSettings::ReadString("/Msg0/key", "gone"), "gone");
    UserSettings::EndGroup();
}

// Saving drops the entries an earlier file holds by what is there, not by its count, which may
// be anything: a huge one once kept the debugger removing entries for ever at exit.
TEST_F(MsgBoxTest, SavingDropsTheStoredEntriesWhateverCountTheFileGives)
{
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    TestApplication app(true);
    UserSettings::Create("Vistrel", true);
    // Each count disagrees with the two entries below: 1 would miss Msg7, -5 would cover nothing,
    // and the largest int would make a loop over the count run for billions of steps.
    for (int count : {1, -5, 2147483647}) {
        SCOPED_TRACE(count);
        UserSettings::BeginGroup("/SuppressedMessages");
        UserSettings::WriteInt("/Count", count);
        UserSettings::WriteString("/Msg0/key", "old0");
        // The gap between 0 and 7 means that a search stopping at the first missing number would
        // leave this entry behind.
        UserSettings::WriteString("/Msg7/key", "old7");
        UserSettings::WriteInt("/Msg7/answer", 2);
        // Shares the first letters with the numbered entries but has no number, so a match on the
        // prefix "Msg" alone would wrongly delete it.
        UserSettings::WriteString("/Msgs/key", "not ours");
        UserSettings::WriteString("/Other/key", "not ours either");
        UserSettings::EndGroup();
        MsgBox::Msg::SaveSuppressed();
        UserSettings::BeginGroup("/SuppressedMessages");
        EXPECT_EQ(UserSettings::ReadInt("/Count", -1), 0);
        EXPECT_EQ(UserSettings::ReadString("/Msg0/key", "gone"), "gone");
        EXPECT_EQ(UserSettings::ReadString("/Msg7/key", "gone"), "gone");
        EXPECT_EQ(UserSettings::ReadInt("/Msg7/answer", -1), -1);
        EXPECT_EQ(UserSettings::ReadString("/Msgs/key", nullptr), "not ours");
        EXPECT_EQ(UserSettings::ReadString("/Other/key", nullptr), "not ours either");
        UserSettings::EndGroup();
    }
}

TEST_F(MsgBoxTest, BareFormHasItsNamesSizeAndButtonPlaces)
{
    TestApplication app(true);
    MsgBoxUI form;
    EXPECT_EQ(form.objectName(), "MsgBoxUI");
    EXPECT_EQ(form.windowTitle(), "Message");
    // Lower bounds, since fonts and style may make the form larger.
    EXPECT_GE(form.width(), 372);
    EXPECT_GE(form.height(), 216);
    EXPECT_EQ(form.textEdit->toPlainText(), "message");
    EXPECT_FALSE(form.iconLabel->pixmap().isNull());
    const char* const names[] = {"button1", "button2", "button3", "button4"};
    for (int i = 0; i < 4; ++i) {
        auto* b = form.findChild<QPushButton*>(names[i]);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), QString::number(i + 1));
        // Names and captions count from 1 but the group's ids from 0: "button1" shows 1 and has id
        // 0. A button outside the group would give -1.
        EXPECT_EQ(form.buttonGroup->id(b), i);
    }
    EXPECT_EQ(form.suppressCheck->text(), "&Do not show this message again");
    EXPECT_EQ(form.buttonMoreInfo->text(), "&More info ...");
    // Keeps Enter from triggering this button merely because it has the focus.
    EXPECT_FALSE(form.buttonMoreInfo->autoDefault());
    EXPECT_EQ(form.button4->nextInFocusChain(), form.suppressCheck);
    MessageCapture warnings;
    form.button3->click(); // the form alone only warns
    EXPECT_TRUE(warnings.Contains("MsgBoxUI::SlotButtonClicked(int): Not implemented yet"));
    // The click works on a form that was never shown, and it does not make the form appear.
    EXPECT_FALSE(form.isVisible());
}

} // namespace
