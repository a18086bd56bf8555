// User settings in a temporary configuration folder, appearance and font preferences.
#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/font_settings.h"
#include "GUI/utils/user_settings.h"
#include "debugger_test_support.h"

#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <vector>
#include <sys/stat.h>

namespace {

using debugger_test::MessageCapture;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// A GUI application whose settings live in a scratch folder.
class UserSettingsTest : public testing::Test
{
protected:
    // Runs before the test body, so the variables are in place before the body constructs its
    // TestApplication and opens a store. Setting them after Create would leave the store at the
    // caller's own configuration folder.
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        // FontsPerDisplay expects a font key that contains localhost:0.0, the name used when no
        // display is set. A DISPLAY inherited from the desktop that starts the tests could change
        // that key.
        unsetenv("DISPLAY");
    }
    // The store is reached through static calls and would outlive a test, so it is dropped here
    // while the scratch folder still exists: googletest destroys the fixture's members only after
    // TearDown. Destroy also runs where a test made no store or has destroyed it already.
    void TearDown() override { UserSettings::Destroy(); }
    std::string IniFile() const { return config.Path() + "/QEL/Vistrel.ini"; }

    // Googletest builds a new fixture for each test, so no test sees a value that another one
    // wrote.
    ScratchDir config;
};

TEST_F(UserSettingsTest, WithoutGuiNothingIsStored)
{
    TestApplication app(false);
    EXPECT_FALSE(UserSettings::Create("Vistrel", false));
    EXPECT_EQ(UserSettings::Instance(), nullptr); // no lazy store for a batch application
    // With no store a read hands back the caller's default, here 10, and the writes below report
    // false instead of failing loudly.
    EXPECT_EQ(UserSettings::ReadInt("Appearance/NumberRecentFiles", 10), 10);
    EXPECT_FALSE(UserSettings::WriteInt("Appearance/NumberRecentFiles", 3));
    EXPECT_FALSE(UserSettings::Sync());
    EXPECT_EQ(UserSettings::GetDirectory(), "");
    struct stat st;
    EXPECT_NE(stat((config.Path() + "/QEL").c_str(), &st), 0); // no folder made
}

TEST_F(UserSettingsTest, KeysGroupsAndIdentification)
{
    {
        TestApplication app(true);
        ASSERT_TRUE(UserSettings::Create("Vistrel", true));
        EXPECT_EQ(UserSettings::GetDirectory().toStdString(), config.Path() + "/QEL/Vistrel");
        // A normalized key starts with one slash, and spaces and equal signs become underscores.
        // Both spellings of a key therefore reach the same entry, as the reads and writes below
        // rely on.
        EXPECT_EQ(UserSettings::NormalizeKey("Base fixed font"), "/Base_fixed_font");
        EXPECT_EQ(UserSettings::NormalizeKey("a=b"), "/a_b");
        EXPECT_EQ(UserSettings::JoinKeys("Fonts", "/x y"), "/Fonts/x_y");
        EXPECT_TRUE(UserSettings::WriteBool("Appearance/ShowToolTips", false));
        // The default passed is the opposite of the value written, so a lookup that missed the
        // entry would return true and show up.
        EXPECT_FALSE(UserSettings::ReadBool("/Appearance/ShowToolTips", true)); // one entry
        EXPECT_TRUE(UserSettings::WriteString("odd key=1", "v"));
        EXPECT_EQ(UserSettings::ReadString("/odd_key_1", nullptr), "v");
        EXPECT_EQ(UserSettings::ReadString("missing", nullptr), "");
        EXPECT_FALSE(UserSettings::ReadString("missing", nullptr).isNull());

        QStringList list{"a", "b"};
        // A missing key gives -1, which tells it apart from a stored list, and leaves the two
        // entries already in the list.
        EXPECT_EQ(UserSettings::ReadStringList("Recent", list, true), -1);
        UserSettings::WriteStringList("Recent", {"b", "c"});
        // With true as the last argument the stored entries are merged into the list: {a, b} with
        // the stored {b, c} gives {a, b, c}. The b is not doubled, and the result is the new
        // length, 3.
        EXPECT_EQ(UserSettings::ReadStringList("Recent", list, true), 3);
        EXPECT_EQ(list, (QStringList{"a", "b", "c"}));
        QStringList empty;
        EXPECT_EQ(UserSettings::ReadStringList("Recent", empty, true), 2);
        // Destroyed here and not left to TearDown, so that the values have gone out to the ini
        // file before a separate QSettings opens it below.
        UserSettings::Destroy();
    }
    // Read as a plain ini file, the entries sit under the application's name: the key /odd_key_1
    // is found as Vistrel/odd_key_1. The product's identification has a group of its own beside
    // it.
    QSettings ini(QString::fromStdString(IniFile()), QSettings::IniFormat);
    EXPECT_EQ(ini.value("0_QEL_0/Product").toString(), "Vistrel");
    EXPECT_FALSE(ini.value("0_QEL_0/Notice").toString().isEmpty());
    EXPECT_EQ(ini.value("Vistrel/Appearance/ShowToolTips").toBool(), false);
    EXPECT_EQ(ini.value("Vistrel/odd_key_1").toString(), "v");
}

// Writing what a key holds already leaves the file as it is (a dialog that saves its unchanged
// state on every close would otherwise rewrite it each time); any other value is written. Both
// while the values wait in the store and once read back from the file as text.
TEST_F(UserSettingsTest, WritingTheHeldValueLeavesTheFileAlone)
{
    TestApplication app(true);
    struct Value {
        const char* key;
        std::function<void()> same, other;
        QString otherText; // as the settings then hold it
    };
    // Several pairs are close on purpose. "x y" and "x  y" differ by one space, and a leading @ is
    // a character QSettings escapes in ini files. A list of one entry comes back from the file as
    // a plain string. The text "yes" converts to true as a bool, so comparing it that way with the
    // stored true would wrongly skip the write.
    const std::vector<Value> values = {
        {"flag", [] { UserSettings::WriteBool("flag", true); }, [] { UserSettings::WriteBool("flag", false); }, "false"},
        {"count", [] { UserSettings::WriteInt("count", 7); }, [] { UserSettings::WriteInt("count", 8); }, "8"},
        {"text", [] { UserSettings::WriteString("text", QStringLiteral("x y")); },
         [] { UserSettings::WriteString("text", QStringLiteral("x  y")); }, "x  y"},
        {"at", [] { UserSettings::WriteString("at", QStringLiteral("@at")); },
         [] { UserSettings::WriteString("at", QStringLiteral("@At")); }, "@At"},
        {"list", [] { UserSettings::WriteStringList("list", {"a", "b"}); },
         [] { UserSettings::WriteStringList("list", {"a", "b", "c"}); }, "a, b, c"},
        {"one", [] { UserSettings::WriteStringList("one", {"only"}); },
         [] { UserSettings::WriteStringList("one", {"only", "more"}); }, "only, more"},
        {"yes", [] { UserSettings::WriteBool("yes", true); }, [] { UserSettings::WriteString("yes", "yes"); }, "yes"},
    };
    const std::string ini = IniFile();
    // Whole seconds are enough because ageFile first moves the time years back, so a rewrite at
    // the present time cannot land on the same second. The inode shows a file that was replaced by
    // a new one.
    auto fileTime = [&ini] {
        struct stat st {};
        EXPECT_EQ(stat(ini.c_str(), &st), 0);
        return std::make_pair(st.st_mtim.tv_sec, st.st_ino);
    };
    auto ageFile = [&ini] {
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, ini.c_str(), past, 0), 0);
    };
    ASSERT_TRUE(UserSettings::Create("Vistrel", true));
    for (const Value& v : values)
        v.same();
    // The file has to exist with its first contents before ageFile and fileTime can work on it.
    ASSERT_TRUE(UserSettings::Sync());
    for (bool reread : {false, true}) {
        SCOPED_TRACE(reread ? "read back from the file" : "held by the store");
        // The second round opens the store anew, so the 7 of "count" is then held as the text "7"
        // and WriteInt must still recognise it as the same value.
        if (reread) {
            UserSettings::Destroy();
            ASSERT_TRUE(UserSettings::Create("Vistrel", true));
        }
        // The order matters: age the file, note its state, write, then sync. Without the sync a
        // pending write could reach the file after the comparison and go unnoticed.
        ageFile();
        const auto before = fileTime();
        for (const Value& v : values)
            v.same();
        ASSERT_TRUE(UserSettings::Sync());
        EXPECT_EQ(fileTime(), before);
    }
    for (const Value& v : values) {
        SCOPED_TRACE(v.key);
        // Aged again for each key, so a change of the file belongs to this key's write and not to
        // the one before.
        ageFile();
        const auto before = fileTime();
        v.other();
        ASSERT_TRUE(UserSettings::Sync());
        EXPECT_NE(fileTime(), before);
        QSettings file(QString::fromStdString(ini), QSettings::IniFormat);
        const QVariant stored = file.value(QStringLiteral("Vistrel/") + v.key);
        // Text with several comma-separated entries comes back from an ini file as a string list,
        // which toString would turn into an empty string. Such a value is joined again to compare
        // with otherText, as in "a, b, c".
        const bool list = stored.metaType() == QMetaType::fromType<QStringList>();
        EXPECT_EQ(list ? stored.toStringList().join(QStringLiteral(", ")) : stored.toString(), v.otherText);
    }
}

TEST_F(UserSettingsTest, LazyStoreWithAGuiApplication)
{
    TestApplication app(true);
    // Instance makes the store itself when a GUI application exists and Create was not called, and
    // takes the name from the application.
    ASSERT_NE(UserSettings::Instance(), nullptr);
    EXPECT_EQ(UserSettings::GetApplicationName(), "test_debugger"); // the application's name
}

TEST_F(UserSettingsTest, DirectoryThatCannotBeMadeIsReported)
{
    TestApplication app(true);
    // A regular file stands where the configuration folder should be, so no folder can be made
    // below it. The second setenv replaces the path from SetUp.
    std::string blocker = config.File("file", "x");
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    MessageCapture warnings;
    // Create still returns true here: the failure is reported by a warning alone, so callers
    // cannot detect it from the result.
    EXPECT_TRUE(UserSettings::Create("Vistrel", true));
    EXPECT_TRUE(warnings.Contains("QSettings: error creating"));
}

TEST_F(UserSettingsTest, AppearanceCountsAndOptions)
{
    TestApplication app(true);
    UserSettings::Create("Vistrel", true);
    // Written straight to the store, past the setter and before AppearanceSettings exists, to get
    // a value there that the setters' limits have not touched.
    UserSettings::WriteInt("Appearance/NumberRecentDirs", 50);
    AppearanceSettings::Create(false, true);
    EXPECT_EQ(AppearanceSettings::GetNumberRecentDirs(), 50); // not clamped on reading
    // The setter limits the count to 1 through 32 and stores the limited value: 0 becomes 1, and
    // 100 below becomes 32.
    AppearanceSettings::SetNumberRecentFiles(0);
    EXPECT_EQ(UserSettings::ReadInt("Appearance/NumberRecentFiles", -1), 1);
    AppearanceSettings::SetNumberRecentFiles(100);
    EXPECT_EQ(AppearanceSettings::GetNumberRecentFiles(), 32);
    AppearanceSettings::SetShowSplashScreen(true); // no splash option: nothing changes
    EXPECT_FALSE(AppearanceSettings::GetShowSplashScreen());
    EXPECT_EQ(UserSettings::ReadBool("Appearance/ShowSplashScreen", false), false);
    QSignalSpy labels(AppearanceSettings::Instance(), SIGNAL(SignalShowToolBarLabels(bool)));
    AppearanceSettings::SetShowToolBarLabels(false);
    EXPECT_EQ(labels.count(), 1);
    EXPECT_FALSE(UserSettings::ReadBool("Appearance/ShowToolBarLabels", true));
}

TEST_F(UserSettingsTest, FontsPerDisplay)
{
    TestApplication app(true);
    UserSettings::Create("Vistrel", true);
    FontSettings* fonts = FontSettings::Create();
    QFont first("Serif", 10);
    QFont second("Sans", 12);
    QFont got;
    // The first use of a name registers its default font. The second call offers Sans for the same
    // name and must not replace the Serif default.
    FontSettings::UseFont(got, "Source", first, nullptr, nullptr);
    FontSettings::UseFont(got, "Source", second, nullptr, nullptr);
    EXPECT_EQ(FontSettings::GetDefaultFont("Source").family(), "Serif"); // the first default stays

    QSignalSpy changed(fonts, SIGNAL(SignalFontChanged(const QString&, const QFont&)));
    // Giving an entry the font it already has emits nothing when the last argument is false, while
    // true forces the signal. A name that no UseFont call registered stays silent even when
    // forced.
    fonts->ChangeFontEntry("Source", FontSettings::GetFont("Source"), false);
    EXPECT_EQ(changed.count(), 0);
    fonts->ChangeFontEntry("Source", FontSettings::GetFont("Source"), true);
    EXPECT_EQ(changed.count(), 1);
    fonts->ChangeFontEntry("Unregistered", second, true);
    EXPECT_EQ(changed.count(), 1);

    FontSettings::SetFont("Base fixed font", second);
    // Looks at the raw keys of the live store. These have no Vistrel/ prefix, unlike the keys read
    // from the ini file in the tests above.
    QSettings* store = static_cast<QSettings*>(static_cast<UserSettings*>(UserSettings::Instance()));
    EXPECT_TRUE(store->contains("Fonts/localhost:0.0/Base_fixed_font"));
    // Without display awareness the key loses its display part:
    // Fonts/localhost:0.0/Base_fixed_font becomes Fonts/Base_fixed_font, and GetBaseFixedFont then
    // reads that entry.
    FontSettings::SetDisplayAware(false);
    FontSettings::SetFont("Base fixed font", first);
    EXPECT_TRUE(store->contains("Fonts/Base_fixed_font"));
    EXPECT_EQ(FontSettings::GetBaseFixedFont().family(), first.family());
}

} // namespace
