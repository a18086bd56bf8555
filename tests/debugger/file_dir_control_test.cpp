// Path entry fields: the 32-entry history in the user settings, browse modes and keys, with a
// dialog stand-in that answers as a user would.
#include "GUI/utils/file_dir_control.h"
#include "GUI/utils/user_settings.h"
#include "debugger_test_support.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

class FileDirControlTest : public testing::Test
{
protected:
    FileDirControlTest()
    {
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        UserSettings::Create("Vistrel", true);
    }
    ~FileDirControlTest() override { UserSettings::Destroy(); }

    static QStringList Stored()
    {
        QStringList list;
        UserSettings::ReadStringList(QStringLiteral("/TestPaths"), list, false);
        return list;
    }

    ScratchDir config;
    TestApplication app{true};
};

// The dialog is replaced by a list of answers; each browse records its caption and start.
class AnsweredControl : public FileDirControl
{
public:
    using FileDirControl::FileDirControl;
    QStringList answer;
    int dialogs = 0;
    QString lastCaption;
    QString lastStart;

protected:
    QStringList RunDialog(const QString& caption, const QString& start) override
    {
        ++dialogs;
        lastCaption = caption;
        lastStart = start;
        return answer;
    }
};

TEST_F(FileDirControlTest, HistoryKeepsTheNewest32)
{
    {
        FileDirControl control(1, nullptr, "paths", "/TestPaths");
        for (int i = 1; i <= 33; ++i)
            control.SetText(QStringLiteral("  /src/file%1.c ").arg(i));
        EXPECT_EQ(control.History().size(), 32);
        EXPECT_EQ(control.History().first(), QStringLiteral("/src/file33.c"));
        EXPECT_EQ(control.History().last(), QStringLiteral("/src/file2.c"));
        EXPECT_EQ(control.ComboBox()->count(), 32);
        EXPECT_EQ(Stored(), control.History());
        EXPECT_EQ(control.GetText(), QStringLiteral("/src/file33.c"));

        // An entry used again moves to the front; the first entry again writes nothing.
        control.SetText(QStringLiteral("/src/file10.c"));
        EXPECT_EQ(Stored().first(), QStringLiteral("/src/file10.c"));
        EXPECT_EQ(Stored().size(), 32);
        UserSettings::WriteStringList(QStringLiteral("/TestPaths"), {QStringLiteral("marker")});
        control.SetText(QStringLiteral("/src/file10.c"));
        EXPECT_EQ(Stored(), QStringList{QStringLiteral("marker")});
        control.SetText(QString());
        EXPECT_EQ(Stored(), QStringList{QStringLiteral("marker")});
        // Typed and never confirmed: remembered when the field goes away.
        control.LineEdit()->setText(QStringLiteral("/typed/only.c"));
    }
    EXPECT_EQ(Stored().first(), QStringLiteral("/typed/only.c"));
    FileDirControl again(1, nullptr, "paths", "/TestPaths");
    EXPECT_EQ(again.History(), Stored());
    EXPECT_EQ(again.ComboBox()->itemText(0), QStringLiteral("/typed/only.c"));
}

// The history's refill restores the text it found: a text set is heard once, as itself, and a
// typed text remembered when the field goes away is not heard at all (an owner listening to its
// field is half destroyed by then).
TEST_F(FileDirControlTest, FillingTheHistoryChangesNoTextThatIsHeard)
{
    QStringList heard;
    QObject listener;
    {
        FileDirControl control(1, nullptr, "paths", "/TestPaths");
        QObject::connect(&control, &FileDirControl::SignalTextChanged, &listener,
                         [&](const QString& text) { heard << text; });
        control.SetText(QStringLiteral("/src/set.c"));
        EXPECT_EQ(heard, QStringList{QStringLiteral("/src/set.c")});
        control.LineEdit()->setText(QStringLiteral("/typed/only.c"));
        EXPECT_EQ(heard, (QStringList{QStringLiteral("/src/set.c"), QStringLiteral("/typed/only.c")}));
    }
    EXPECT_EQ(heard, (QStringList{QStringLiteral("/src/set.c"), QStringLiteral("/typed/only.c")}));
    EXPECT_EQ(Stored(), (QStringList{QStringLiteral("/typed/only.c"), QStringLiteral("/src/set.c")}));
}

TEST_F(FileDirControlTest, BrowseModesAndKeys)
{
    AnsweredControl control(0, nullptr, "edit");
    struct Row {
        int mode;
        const char* filters;
        const char* tip;
        const char* caption;
    };
    const Row rows[] = {
        {0, "*.c", "Browse for file (Ctrl+B)", "Select File"},
        {1, "*", "Browse for file (Ctrl+B)", "Select File"},
        {3, "*", "Browse for file(s) (Ctrl+B)", "Select File(s)"},
        {4, "*", "Browse for directory (Ctrl+B)", "Select Directory"},
        {0, "Directories (*)", "Browse for directory (Ctrl+B)", "Select Directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tip);
        control.SetMode(row.mode);
        control.SetFileFilters(QString::fromLatin1(row.filters));
        EXPECT_EQ(control.BrowseButton()->toolTip(), QString::fromLatin1(row.tip));
        control.SlotBrowse();
        EXPECT_EQ(control.lastCaption, QString::fromLatin1(row.caption));
    }
    // Several files joined by the separator; the start of a browse is the first of them.
    control.SetMode(3);
    control.answer = {QStringLiteral("/a/one.c"), QStringLiteral("/b/two.c")};
    control.SlotBrowse();
    EXPECT_EQ(control.GetText(), QStringLiteral("/a/one.c /b/two.c"));
    control.SlotBrowse();
    EXPECT_EQ(control.lastStart, QStringLiteral("/a/one.c"));
    // Cancelled: the text stays.
    control.answer.clear();
    control.SlotBrowse();
    EXPECT_EQ(control.GetText(), QStringLiteral("/a/one.c /b/two.c"));
    // Appending inserts at the cursor with a separator.
    control.SetMode(0);
    control.appendMode = true;
    control.LineEdit()->setText(QStringLiteral("x"));
    control.answer = {QStringLiteral("/c/three.c")};
    control.SlotBrowse();
    EXPECT_EQ(control.LineEdit()->text(), QStringLiteral("x/c/three.c "));

    // Ctrl+B browses; a read-only field has no button and ignores it.
    const int before = control.dialogs;
    QTest::keyClick(control.LineEdit(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(control.dialogs, before + 1);
    control.setReadOnly(true);
    EXPECT_TRUE(control.BrowseButton()->isHidden());
    QTest::keyClick(control.LineEdit(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(control.dialogs, before + 1);
}

} // namespace

